// Fuzz target of zip extraction: the bytes are an archive in a scratch save
// area, extracted into its folder "dest"; afterwards nothing may exist in the
// scratch root but the save area, and nothing in the save area but the
// archive and "dest".
// The target changes the working directory on its first input: give the
// fuzzer absolute corpus paths.
#include "Files/Host/FileSystem.h"
#include "Files/IO/Files.h"
#include "Files/Script/Error.h"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::string s_root;

void SetUp()
{
    if (!s_root.empty()) return;
    char pattern[] = "/tmp/vantor-fuzz-zip-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    s_root = pattern;
    mkdir((s_root + "/data").c_str(), 0777);
    mkdir((s_root + "/work").c_str(), 0777);
    setenv("XDG_DATA_HOME", (s_root + "/data").c_str(), 1);
    if (chdir((s_root + "/work").c_str()) != 0) std::abort();
    SaveArea_Reset();
    SaveArea_SetSandbox(true);
    SaveArea_SetFolderName("Fuzz");
    FileSystem_CreateDirectories((s_root + "/data/Fuzz").c_str());
}

// The fuzzer's own files (slow, crashing or failing inputs), which it
// writes into the working directory unless given -artifact_prefix.
bool FuzzerArtifact(const std::string& name)
{
    for (const char* p : {"crash-", "slow-unit-", "timeout-", "oom-", "leak-"})
        if (name.rfind(p, 0) == 0) return true;
    return false;
}

// The names in a folder other than the allowed ones.
bool OnlyThese(const std::string& folder, std::initializer_list<const char*> allowed)
{
    DIR* d = opendir(folder.c_str());
    if (!d) return true;
    bool ok = true;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == ".." || FuzzerArtifact(n)) continue;
        bool found = false;
        for (const char* a : allowed) found |= n == a;
        ok &= found;
    }
    closedir(d);
    return ok;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 18)) return 0;
    SetUp();
    g_Errors.suppressed = true;
    const std::string save = s_root + "/data/Fuzz/";
    FILE* f = std::fopen((save + "in.zip").c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    Zip_Unzip((save + "in.zip").c_str(), "dest");
    if (!OnlyThese(s_root, {"data", "work"}) || !OnlyThese(s_root + "/data", {"Fuzz"}) ||
        !OnlyThese(save, {"in.zip", "dest"}) || !OnlyThese(s_root + "/work", {}))
        std::abort();
    Directory_DeleteRecursive((save + "dest").c_str());
    return 0;
}
