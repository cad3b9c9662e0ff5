// Script file names through the save-area gate (the working directory is
// wherever the run starts): whatever the name, a path
// that is let through lies inside the save area (no allow-list entries
// here), and a read path lies inside the game's folder.
#include "Files/Host/FileSystem.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::string s_prefix, s_gameDir, s_root;

void removeRoot() { std::system(("rm -rf '" + s_root + "'").c_str()); }

void setUp()
{
    char pattern[] = "/tmp/vantor-fuzz-savepath-XXXXXX";
    const char* root = mkdtemp(pattern);
    if (!root) std::abort();
    const std::string r = root;
    s_root = r;
    std::atexit(removeRoot);
    for (const char* d : {"/data", "/data/Fuzz", "/data/Fuzz/inner", "/prog"})
        mkdir((r + d).c_str(), 0777);
    // A link out of the save area and one that stays inside it.
    symlink(r.c_str(), (r + "/data/Fuzz/out").c_str());
    symlink((r + "/data/Fuzz/inner").c_str(), (r + "/data/Fuzz/in").c_str());
    setenv("XDG_DATA_HOME", (r + "/data").c_str(), 1);
    FileSystem_SetProgramDirectory((r + "/prog/").c_str());
    FileSystem_SetGameFile((r + "/prog/game.win").c_str());
    SaveArea_SetFolderName("Fuzz");
    s_prefix = SavePrePend_Get();
    s_gameDir = FileSystem_GameDirectory();
    // Refusals are printed for every name; keep the run quiet.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        setUp();
        ready = true;
    }
    std::string name(reinterpret_cast<const char*>(data), size);
    name = name.c_str();   // names are NUL-terminated texts
    char out[kFilePathCapacity];
    if (FileSystem_ResolveSavePath(out, name.c_str(), sizeof out) == 0) {
        if (std::strncmp(out, s_prefix.c_str(), s_prefix.size()) != 0) std::abort();
        // Nothing after the prefix may climb back out.
        if (std::strstr(out + s_prefix.size(), "..") && std::strstr(out, "/../")) std::abort();
    } else if (out[0] != 0) {
        std::abort();
    }
    if (FileSystem_FullPath(out, name.c_str(), sizeof out) == 0 && out[0] &&
        std::strncmp(out, s_gameDir.c_str(), s_gameDir.size()) != 0)
        std::abort();
    return 0;
}
