// The diagnosis of a library file that failed to load, over arbitrary
// bytes: from memory, and from a file holding them (the reads the runtime
// makes of a file it could not load).
#include "Files/Extensions/ExtensionLibraries.h"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::string path = [] {
        char name[] = "/tmp/library_inspect_XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        return std::string(name);
    }();
    if (size > (1u << 20)) return 0;
    const std::string fromMemory = Dll_InspectBytes(data, size);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
        const std::string fromFile = Dll_Inspect(path.c_str());
        if (fromFile != fromMemory) std::abort();
    }
    return 0;
}
