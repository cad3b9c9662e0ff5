// Path texts, directories and the run's temporary directory, with the
// filename_* and directory_* built-ins.
//
// Recursive deletion walks with openat/unlinkat and O_NOFOLLOW: a symbolic
// link inside the tree is removed as a link, never followed, so nothing
// outside the tree can be reached through one.
#include "Files/Host/Host.h"
#include "Files/IO/BufferBuiltins.h"
#include "Files/IO/Files.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include "Platform/MemoryManager.h"
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Splits path texts, creates and deletes directory trees, keeps one temporary directory for the
// run and offers the path functions to scripts. Splitting at a directory accepts both '/' and
// '\\', and creation and deletion turn '\\' into '/' for the system. TempDirectory_Create sets the
// two statics here, and TempDirectory_Remove relies on this flag to delete only a directory that
// was really made. The directory handlers resolve a script's name to a real path before they act
// on it.
bool s_tempCreated = false;
std::string s_tempDirectory;
} // namespace

// "a/b/c.txt" gives "a/b", or "a/b/" with the separator. A name without a separator gives an empty
// text, and so does "/x" unless the separator is wanted.
std::string File_GetDirectory(const char* path, bool withSeparator)
{
    if (!path) return std::string();
    const char* last = Utf8_FindLastOf(path, '\\', '/');
    if (!last) return std::string();
    if (last == path && !withSeparator) return std::string();
    return std::string(path, (size_t)(last - path) + (withSeparator ? 1 : 0));
}

std::string File_GetExtension(const char* name)
{
    if (!name) return std::string();
    const char* dot = std::strrchr(name, '.');
    return dot ? std::string(dot) : std::string();
}

bool Directory_Exists(const char* path)
{
    struct stat st;
    // stat follows links, so a symbolic link to a directory counts as one.
    return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The path must not be null and the parent must exist. A directory already there gives false,
// which is why the recursive form tests for existence around this call.
bool Directory_CreateSingle(const char* path)
{
    std::string p(path);
    for (char& c : p)
        if (c == '\\') c = '/';
    return mkdir(p.c_str(), 0777) == 0;
}

// Makes the parents first: with only "a" present, "a/b/c" makes "a/b" and then itself. The
// recursion ends at an existing directory or at a name without a parent.
bool Directory_CreateRecursive(const char* path)
{
    if (!path || !*path) return false;
    if (Directory_Exists(path)) return true;
    const std::string parent = File_GetDirectory(path, false);
    if (!parent.empty() && parent != path && !Directory_CreateRecursive(parent.c_str())) return false;
    // For "a/b/" the parent step has already made the directory, so the first test finds it. The
    // last test accepts one that another process made in the meantime.
    if (!Directory_Exists(path) && !Directory_CreateSingle(path) && !Directory_Exists(path)) {
        DebugConsole.Output("Error creating directory %s (error code %u)\n", path, (unsigned)errno);
        return false;
    }
    return true;
}

namespace {
// Empties the directory open as fd (closed here) and removes its entries.
bool DeleteContents(int fd)
{
    // On success the stream owns fd and closedir closes it; on failure it must be closed by hand.
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return false;
    }
    // A read-only folder must become writable before its entries can go.
    struct stat self;
    if (fstat(fd, &self) == 0 && !(self.st_mode & S_IWUSR)) fchmod(fd, self.st_mode | S_IWUSR | S_IXUSR);
    bool ok = true;
    while (dirent* e = readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        struct stat st;
        // The entry itself is examined, not a link's target. The first failure ends the walk, and
        // entries removed before it stay removed.
        if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) { ok = false; break; }
        if (S_ISDIR(st.st_mode)) {
            const int child = openat(fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // The recursive call closes child on each of its paths. The entry's name can go only
            // after that, once the directory is empty.
            if (child < 0 || !DeleteContents(child) || unlinkat(fd, e->d_name, AT_REMOVEDIR) != 0) { ok = false; break; }
        } else if (unlinkat(fd, e->d_name, 0) != 0) {
            ok = false;
            break;
        }
    }
    closedir(d);
    return ok;
}
} // namespace

bool Directory_DeleteRecursive(const char* path)
{
    if (!path || !*path) return false;
    // Works on a copy with trailing separators dropped, as a final '/' would make open follow a
    // symbolic link in spite of O_NOFOLLOW. A lone "/" is kept.
    std::string p(path);
    for (char& c : p)
        if (c == '\\') c = '/';
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    if (!DeleteContents(fd)) return false;
    return rmdir(p.c_str()) == 0;
}

void Directory_Destroy(const char* path)
{
    if (path) Directory_DeleteRecursive(path);
}

// Returns 0 on success and 1 on failure. The flag makes the check and the rename one step, so a
// file that appears in between is not overwritten.
int File_Rename(const char* oldPath, const char* newPath)
{
    // An existing destination is refused, as the system's rename does.
    return renameat2(AT_FDCWD, oldPath, AT_FDCWD, newPath, RENAME_NOREPLACE) == 0 ? 0 : 1;
}

void TempDirectory_Create(const char* gameName)
{
    const char* base = std::getenv("TMPDIR");
    std::string root = base && *base ? base : P_tmpdir;
    if (root.empty() || root.back() != '/') root += '/';
    std::string name = gameName && *gameName ? gameName : "Tarnwick";
    // Separators and leading dots would leave the temporary folder.
    for (char& c : name)
        if (c == '/' || c == '\\') c = '_';
    // Only the leading run of dots is replaced: "..x" becomes "__x", and later dots stay.
    for (size_t i = 0; i < name.size() && name[i] == '.'; ++i) name[i] = '_';
    // The time in seconds is only a starting number. When mkdir reports that the name is taken the
    // next number is tried, up to 1000 times; another error ends the search.
    long long n = (long long)std::time(nullptr);
    for (int tries = 0; tries < 1000; ++tries, ++n) {
        char path[1024];
        std::snprintf(path, sizeof path, "%s%s.%lld/", root.c_str(), name.c_str(), n);
        // mkdir is itself the test for a free name, so two runs cannot both take the same one.
        // Mode 0700 keeps other users out.
        if (mkdir(path, 0700) == 0) {
            // The stored text ends in '/', so a file name can be appended directly. Both allow
            // lists get the same path, for reading and writing.
            s_tempDirectory = path;
            s_tempCreated = true;
            PathList_Add(g_ReadAllowList, path, true);
            PathList_Add(g_WriteAllowList, path, true);
            return;
        }
        if (errno != EEXIST) {
            DebugConsole.Output("Unable to create temporary directory %s (%u)\n", path, (unsigned)errno);
            return;
        }
    }
}

// An empty text until creation succeeds. The text is kept after removal, so it does not show that
// the directory still exists.
const char* TempDirectory_Get() { return s_tempDirectory.c_str(); }

void TempDirectory_Remove()
{
    if (!s_tempCreated) return;
    Directory_Destroy(s_tempDirectory.c_str());
    // Cleared even if some entries could not be deleted, so a second call does nothing.
    s_tempCreated = false;
}

// ---------------------------------------------------------------------------
namespace {
bool IsSeparator(char c) { return c == '/' || c == '\\'; }
} // namespace

// "a/b.txt" gives "b.txt", and a name ending in a separator gives an empty text.
IO_HANDLER(F_FilenameName)
{
    const char* name = Arg_GetString(args, 0);
    const char* last = name ? Utf8_FindLastOf(name, '\\', '/') : nullptr;
    IO_SetString(result, last ? last + 1 : name);
}

IO_HANDLER(F_FilenamePath)
{
    const char* name = Arg_GetString(args, 0);
    if (!name || !*name) { IO_SetString(result, ""); return; }
    std::string d = File_GetDirectory(name, true);
    // A bare name says nothing about its folder, so the file is looked up and the folder it was
    // found in is used, with '\\' added.
    if (d.empty()) {
        char found[kFilePathCapacity];
        if (File_LookupRead(name, found, sizeof found)) {
            d = File_GetDirectory(found, false);
            if (!d.empty() && !IsSeparator(d.back())) d += '\\';
        }
    }
    IO_SetString(result, d.c_str());
}

// Like F_FilenamePath but without the closing separator; a bare name that is not found gives an
// empty text.
IO_HANDLER(F_FilenameDir)
{
    const char* name = Arg_GetString(args, 0);
    std::string d = File_GetDirectory(name, false);
    if (d.empty() && name && *name) {
        char found[kFilePathCapacity];
        if (File_LookupRead(name, found, sizeof found)) d = File_GetDirectory(found, false);
    }
    if (d.size() > 1 && IsSeparator(d.back())) d.pop_back();
    IO_SetString(result, d.c_str());
}

IO_HANDLER(F_FilenameDrive)
{
    const char* name = Arg_GetString(args, 0);
    char drive[3] = {0, 0, 0};
    // The cast matters: isalpha is undefined for negative char values, which bytes of UTF-8 text
    // can be. "C:\\x" gives "C:".
    if (name && std::isalpha((unsigned char)name[0]) && name[1] == ':') {
        drive[0] = name[0];
        drive[1] = ':';
    }
    IO_SetString(result, drive);
}

IO_HANDLER(F_FilenameExt)
{
    IO_SetString(result, File_GetExtension(Arg_GetString(args, 0)).c_str());
}

IO_HANDLER(F_FilenameChangeExt)
{
    const char* name = Arg_GetString(args, 0);
    const char* ext = Arg_GetString(args, 1);
    std::string n = name ? name : "", e = ext ? ext : "";
    // With ".bak", "a.txt" and "a" both become "a.bak"; an empty extension strips the last one,
    // leaving "a". A name without a dot gets one added when the extension lacks it.
    const size_t dot = n.rfind('.');
    if (dot != std::string::npos) n = n.substr(0, dot) + e;
    else if (!e.empty() && e[0] != '.') n += "." + e;
    else n += e;
    IO_SetString(result, n.c_str());
}

IO_HANDLER(F_DirectoryExists)
{
    const char* name = Arg_GetString(args, 0);
    char path[kFilePathCapacity];
    // The save location is tried first, and the full path only if no directory was found there.
    bool exists = FileSystem_ResolveSavePath(path, name, sizeof path) == 0 && Directory_Exists(path);
    if (!exists && FileSystem_FullPath(path, name, sizeof path) == 0 && path[0]) exists = Directory_Exists(path);
    result = RValue_Number(exists ? 1 : 0);
}

IO_HANDLER(F_DirectoryCreate)
{
    const char* name = Arg_GetString(args, 0);
    char path[kFilePathCapacity];
    // Created only under the resolved save path. An empty resolved path counts as a failure and
    // makes nothing.
    result = RValue_Bool(FileSystem_ResolveSavePath(path, name, sizeof path) == 0 && path[0] && Directory_CreateRecursive(path));
}

IO_HANDLER(F_DirectoryDestroy)
{
    const char* name = Arg_GetString(args, 0);
    char path[kFilePathCapacity];
    // The empty path is tested before the recursive delete, and a failed deletion is not reported
    // to the script.
    if (FileSystem_ResolveSavePath(path, name, sizeof path) == 0 && path[0]) Directory_Destroy(path);
}
