/*
 * Turns the names a game uses into real paths, and checks, reads, writes and deletes files. A name
 * has its backslashes turned, is joined to a base folder and has its symbolic links followed; only
 * then is it compared with the known folders and allow-lists. Writing and deleting pass through
 * FileSystem_ResolveSavePath, which redirects into the save folder, while opening and reading use
 * the path they are given. The folders and switches are plain file-level state without a lock, and
 * the save prefix is cached once built, so the folder name and roaming switch must be set before
 * the first lookup that builds it.
 */
#include "Files/Host/FileSystem.h"

#include "Files/Host/Log.h"
#include "Platform/MemoryManager.h"
#include "Platform/OS/CrashReport.h"
#include "Platform/OS/ProcessServices.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Both lists are linked newest first and hold canonical paths. FileSystem_FullPath consults the
// read list, FileSystem_ResolveSavePath the write list.
PathListEntry* g_ReadAllowList = nullptr;
PathListEntry* g_WriteAllowList = nullptr;

namespace {
std::string s_prefix;        // cached "<data folder>/<save folder>/"
std::string s_folderName;    // from the game header
bool s_roaming = false;
bool s_sandbox = true;
bool s_wallpaper = false;
std::string s_programDirectory;
bool s_programDirectorySet = false;
std::string s_gameFile;
std::string s_gameDirectory;
// A flag of its own, because an empty directory is a valid computed result.
bool s_gameDirectoryDone = false;

// Symbolic links followed before a path counts as unresolvable.
constexpr int kMaxLinkHops = 40;

// Text must not be null, so callers test for that first.
std::string withSlashes(const char* text)
{
    std::string s(text);
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

// Empty when the system cannot tell; below() then matches nothing against it.
std::string currentDirectory()
{
    char buffer[PATH_MAX];
    if (!getcwd(buffer, sizeof buffer)) return std::string();
    return buffer;
}

// Appends to parts without clearing it, and drops empty parts: "/a//b/" adds "a" and "b".
void splitInto(const std::string& path, std::vector<std::string>& parts)
{
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        if (j > i) parts.emplace_back(path, i, j - i);
        i = j + 1;
    }
}

// Joins a name to an absolute base (an absolute name replaces the base) and
// resolves "." and ".." parts lexically; ".." stops at the root.
std::string combine(const std::string& base, const std::string& name)
{
    // Base "/a/b" with name "../c" gives the parts a, b, .., c; the ".." removes b, and the result
    // is "/a/c".
    std::vector<std::string> in;
    if (name.empty() || name[0] != '/') splitInto(base, in);
    splitInto(name, in);
    std::vector<std::string> out;
    for (std::string& p : in) {
        if (p == ".") continue;
        if (p == "..") {
            if (!out.empty()) out.pop_back();
            continue;
        }
        out.push_back(std::move(p));
    }
    std::string r;
    for (const std::string& p : out) r += "/" + p;
    return r.empty() ? "/" : r;
}

// The path the system would really open: every symbolic link on the way is
// followed (a dangling one too, since creating the file would follow it).
// Parts below the first missing one are taken as they are. Empty when the
// links loop.
std::string physical(const std::string& absolute)
{
    // A stack with the next part at the back, so that the parts of a link's target can be pushed
    // in front of what is still to be walked.
    std::vector<std::string> pending;
    {
        std::vector<std::string> parts;
        splitInto(absolute, parts);
        pending.assign(parts.rbegin(), parts.rend());
    }
    std::string resolved;
    bool missing = false;
    int hops = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.back());
        pending.pop_back();
        if (part.empty() || part == ".") continue;
        // The cut is made in the path resolved so far, so a ".." from a link's target counts from
        // the folder that really holds the link.
        if (part == "..") {
            const size_t cut = resolved.rfind('/');
            resolved.resize(cut == std::string::npos ? 0 : cut);
            continue;
        }
        std::string next = resolved + "/" + part;
        if (missing) {
            resolved = std::move(next);
            continue;
        }
        struct stat st;
        if (lstat(next.c_str(), &st) != 0) {
            missing = true;
            resolved = std::move(next);
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            // Hops are counted over the whole path, not per link, so two links pointing at each
            // other end here.
            if (++hops > kMaxLinkHops) return std::string();
            char target[PATH_MAX];
            // readlink adds no terminator; one byte is kept back for it.
            const ssize_t n = readlink(next.c_str(), target, sizeof target - 1);
            if (n <= 0) return std::string();
            target[n] = 0;
            // An absolute target starts again at the root. A relative one goes on from resolved,
            // which does not yet contain the link's own name. With "/a/l/x" and l pointing to
            // "../b", resolved goes from "/a" to empty, then "/b", then "/b/x".
            if (target[0] == '/') resolved.clear();
            std::vector<std::string> parts;
            splitInto(target, parts);
            for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_back(*it);
            continue;
        }
        resolved = std::move(next);
    }
    return resolved.empty() ? "/" : resolved;
}

std::string stripTrailingSlash(std::string s)
{
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// True when path is dir itself or lies below it; rest is what follows the
// separator after dir. Whole folder names only: "/a/bc" is not below "/a/b".
bool below(const std::string& path, const std::string& dir, std::string* rest)
{
    // An unknown folder must match nothing: an empty dir would pass the comparisons below for
    // every absolute path.
    if (dir.empty()) return false;
    // The root already ends in its separator, so the test for a slash after dir would fail for
    // "/a".
    if (dir == "/") {
        if (rest) *rest = path.substr(1);
        return true;
    }
    if (path.compare(0, dir.size(), dir) != 0) return false;
    if (path.size() == dir.size()) {
        if (rest) rest->clear();
        return true;
    }
    if (path[dir.size()] != '/') return false;
    if (rest) *rest = path.substr(dir.size() + 1);
    return true;
}

// A text that does not fit with its terminator is refused, not shortened, since a shortened path
// would name another file. Out is then left empty.
bool copyOut(char* out, size_t outSize, const std::string& text)
{
    if (!out || outSize == 0) return false;
    if (text.size() >= outSize) {
        out[0] = 0;
        return false;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

// Gives allow-list entries the same form, links followed, as the paths later compared with them.
// Relative paths count from the working directory of the moment.
std::string canonicalEntry(const char* path)
{
    return physical(combine(currentDirectory(), withSlashes(path)));
}
} // namespace

// ---------------------------------------------------------------- allow-lists

bool PathList_Contains(PathListEntry* list, const char* path)
{
    // The comparison is plain text, so path must already be in physical form. A prefix entry
    // covers its folder and what lies below it, any other entry one exact path.
    if (!path) return false;
    const std::string p(path);
    for (PathListEntry* e = list; e; e = e->next) {
        if (e->prefix ? below(p, e->path, nullptr) : p == e->path) return true;
    }
    return false;
}

// Returns the head from before the call, also when nothing was added. Links are followed once,
// here; a link changed later does not change the entry.
PathListEntry* PathList_Add(PathListEntry*& list, const char* path, bool prefix)
{
    PathListEntry* previous = list;
    if (!path || !*path) return previous;
    auto* e = static_cast<PathListEntry*>(MemMgr_Alloc(sizeof(PathListEntry)));
    if (!e) return previous;
    const std::string canonical = stripTrailingSlash(canonicalEntry(path));
    e->path = MemoryManager_StrDup(canonical.c_str());
    e->prefix = prefix;
    e->next = previous;
    list = e;
    return previous;
}

// ---------------------------------------------------------------- save area

void SaveArea_SetFolderName(const char* name)
{
    // The name comes from the game file: it names one folder, never a path.
    std::string n = name ? name : "";
    for (char& c : n)
        if (c == '/' || c == '\\') c = '_';
    // With the separators gone, these two names would still lead to the data folder itself or its
    // parent.
    if (n == "." || n == "..") n = "_";
    // A prefix already built stays in use until SaveArea_Reset clears it.
    s_folderName = n;
}

void SaveArea_SetUseRoaming(bool roaming) { s_roaming = roaming; }
void SaveArea_SetSandbox(bool on) { s_sandbox = on; }
void SaveArea_SetWallpaperMode(bool on) { s_wallpaper = on; }
// Wallpaper mode keeps the sandbox on even when the sandbox switch is off.
bool SaveArea_SandboxOn() { return s_sandbox || s_wallpaper; }

void SaveArea_Reset()
{
    s_prefix.clear();
    s_folderName.clear();
}

// Data folder "/d" and name "Game" give "/d/Game/"; callers append to it directly, so the final
// slash matters. A failed folder lookup is not cached, and the next call tries again. The pointer
// is into s_prefix and does not outlast a reset.
const char* SavePrePend_Get()
{
    if (!s_prefix.empty() || s_folderName.empty()) return s_prefix.c_str();
    char folder[PATH_MAX];
    if (!Process_UserDataFolder(s_roaming, folder, sizeof folder)) return s_prefix.c_str();
    s_prefix = std::string(folder) + "/" + s_folderName + "/";
    CrashReport_SetSaveArea(s_prefix.c_str());
    StartupLog->Output("SavePrePend = %s\n", s_prefix.c_str());
    return s_prefix.c_str();
}

// Returns 0 with the path to use in out, or -1. With the prefix "/d/Game/" and the working
// directory "/w", both "x\a.txt" and "/w/x/a.txt" become "/d/Game/x/a.txt".
int FileSystem_ResolveSavePath(char* out, const char* name, size_t outSize)
{
    if (out && outSize) out[0] = 0;
    if (!name || !*name) return -1;

    const std::string cwd = currentDirectory();
    const std::string prefix = SavePrePend_Get();
    const std::string prefixDir = stripTrailingSlash(prefix);
    // Before the save folder is known names resolve against the working
    // directory (and are handed back relative to it).
    const std::string combined = combine(prefix.empty() ? cwd : prefixDir, withSlashes(name));
    // Decisions are made on real, where the file would truly lie; combined serves only the
    // messages.
    const std::string real = physical(combined);
    const bool allowed = !real.empty() && PathList_Contains(g_WriteAllowList, real.c_str());

    // Without a save area yet there is nothing to redirect absolute paths to.
    const bool absoluteName = name[0] == '/' || name[0] == '\\';
    if (prefix.empty() && absoluteName && SaveArea_SandboxOn() && !allowed) {
        DebugConsole.Output("Error! not allowing file operation with filename '%s'.\n", combined.c_str());
        return -1;
    }
    if (!real.empty() && SaveArea_SandboxOn()) {
        std::string rest;
        // The save folder is tried first. If it lay below the working directory, say "/d/Game" in
        // "/d", the file "/d/Game/a" would otherwise leave the rest "Game/a" and end up as
        // "/d/Game/Game/a". The test for an empty prefix is needed because physical() turns an
        // empty path into "/", which contains everything.
        bool inside = !prefix.empty() && below(real, physical(prefixDir), &rest);
        // getcwd reports a path without symbolic links, so cwd needs no physical() here.
        if (!inside) inside = below(real, cwd, &rest);
        if (!inside && s_programDirectorySet)
            inside = below(real, physical(stripTrailingSlash(s_programDirectory)), &rest);
        if (inside) {
            if (!copyOut(out, outSize, prefix + rest)) {
                DebugConsole.Output("Error! not allowing file operation with filename '%s'.\n", combined.c_str());
                return -1;
            }
            // Redirection wins over the write allow-list: a listed path inside these folders is
            // still moved, with a warning.
            if (allowed) DebugConsole.Output("Warning! Save location - redirected to: '%s'\n", out);
            return 0;
        }
    }
    // Reached with the sandbox off, or for a path outside the three folders. Relative names were
    // joined to the save folder above, so they land there even without the sandbox.
    if (!real.empty() && (!SaveArea_SandboxOn() || allowed) && copyOut(out, outSize, real)) return 0;
    DebugConsole.Output("Error! not allowing file operation with filename '%s'.\n", combined.c_str());
    return -1;
}

// Returns -1 only for a null path. A refused path, looping links or a result too long for out give
// 0 with out empty, so callers must look at out itself.
int FileSystem_FullPath(char* out, const char* path, size_t outSize)
{
    if (out && outSize) out[0] = 0;
    if (!path) return -1;
    const std::string cwd = currentDirectory();
    const std::string full = physical(combine(cwd, withSlashes(path)));
    const std::string gameDir = FileSystem_GameDirectory();
    std::string rest;
    if (full.empty()) return 0;
    if (below(full, cwd, &rest)) {
        // A file already below the game directory keeps its path; others move to the same place
        // under it. With "/g" as working directory and "/g/data/" as game directory, "/g/x"
        // becomes "/g/data/x", while "/g/data/x" stays and does not gain a second "data".
        if (!gameDir.empty() && below(full, physical(stripTrailingSlash(gameDir)), nullptr))
            copyOut(out, outSize, full);
        else
            copyOut(out, outSize, gameDir + rest);
    } else if (s_programDirectorySet && below(full, physical(stripTrailingSlash(s_programDirectory)), &rest)) {
        copyOut(out, outSize, gameDir + rest);
    } else if (!SaveArea_SandboxOn() || PathList_Contains(g_ReadAllowList, full.c_str())) {
        copyOut(out, outSize, full);
    }
    return 0;
}

// Consults neither sandbox nor allow-lists. Out is left untouched when the path is null or cannot
// be resolved, so the result must be tested first.
bool FileSystem_PhysicalPath(char* out, const char* path, size_t outSize)
{
    const std::string physicalPath = path ? canonicalEntry(path) : std::string();
    return !physicalPath.empty() && copyOut(out, outSize, physicalPath);
}

// ---------------------------------------------------------------- folders

void FileSystem_SetProgramDirectory(const char* directory)
{
    s_programDirectorySet = directory && *directory;
    s_programDirectory = s_programDirectorySet ? withSlashes(directory) : std::string();
    if (s_programDirectorySet && s_programDirectory.back() != '/') s_programDirectory += '/';
}

void FileSystem_SetGameFile(const char* path)
{
    s_gameFile = path ? withSlashes(path) : std::string();
    s_gameDirectoryDone = false;
}

// "/games/a/g.bin" gives "/games/a/"; a file name without a slash gives an empty string. The text
// is worked out again after FileSystem_SetGameFile.
const char* FileSystem_GameDirectory()
{
    if (!s_gameDirectoryDone) {
        const size_t cut = s_gameFile.rfind('/');
        s_gameDirectory = cut == std::string::npos ? std::string() : s_gameFile.substr(0, cut + 1);
        s_gameDirectoryDone = true;
    }
    return s_gameDirectory.c_str();
}

const char* FileSystem_ExecutableFile() { return Process_ExecutablePath(); }

// ---------------------------------------------------------------- files

bool FileSystem_Exists(const char* path)
{
    if (!path || !*path) return false;
    struct stat st;
    // stat follows links, so a dangling link does not exist here, and anything but a folder counts
    // as a file.
    return stat(withSlashes(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FileSystem_ExistsFullPath(const char* path)
{
    char full[kFilePathCapacity];
    // The return value can be ignored: a refused or null path leaves full empty, which
    // FileSystem_Exists answers with false.
    FileSystem_FullPath(full, path, sizeof full);
    return FileSystem_Exists(full);
}

FILE* FileSystem_OpenUtf8(const char* name, const char* mode)
{
    if (!name || !*name || !mode) return nullptr;
    return std::fopen(withSlashes(name).c_str(), mode);
}

// The caller owns the returned MemMgr block. It holds one zero byte past the data, so text can be
// used as a C string; an empty file gives a block with size 0, a failure gives null.
char* FileSystem_ReadAll(const char* path, uint32_t* outSize)
{
    if (outSize) *outSize = 0;
    FILE* f = FileSystem_OpenUtf8(path, "rb");
    if (!f) return nullptr;
    // Must come before any other operation on the stream.
    std::setvbuf(f, nullptr, _IOFBF, 32 * 1024);
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    // Sizes are 32-bit counts; larger (or unseekable) files are not read.
    if (size < 0 || uint64_t(size) >= 0xFFFFFFFFull || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return nullptr;
    }
    char* data = static_cast<char*>(MemMgr_AllocNoClear(uint64_t(size) + 1));
    if (!data) {
        std::fclose(f);
        return nullptr;
    }
    // A short read is no failure: the terminator and the reported size follow what was really
    // read.
    const size_t got = std::fread(data, 1, size_t(size), f);
    std::fclose(f);
    data[got] = 0;
    if (outSize) *outSize = uint32_t(got);
    return data;
}

bool FileSystem_CreateDirectories(const char* path)
{
    if (!path || !*path) return false;
    std::string p = withSlashes(path);
    // Starting at 1 skips the leading slash: "/a/b" makes "/a", then "/a/b".
    for (size_t i = 1; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '/') {
            const std::string part = p.substr(0, i);
            if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
        }
    }
    // EEXIST is also reported when a plain file has the name, so the end result is checked for
    // being a folder.
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileSystem_WriteAll(const char* name, const void* data, size_t size)
{
    char path[kFilePathCapacity];
    if (FileSystem_ResolveSavePath(path, name, sizeof path) != 0) return false;
    if (char* cut = std::strrchr(path, '/')) {
        if (cut != path) {
            *cut = 0;
            // The result is not needed: if the folder is missing, mkstemp below fails.
            FileSystem_CreateDirectories(path);
            *cut = '/';
        }
    }
    // Written beside the target and renamed over it: a full disk or a crash
    // part-way leaves the old file whole.
    std::string temporary = std::string(path) + ".XXXXXX";
    // mkstemp writes the chosen name into the string itself, which the later rename and unlink
    // use. Being in the target's folder keeps the rename within one file system.
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return false;
    // mkstemp creates the file readable by its owner alone.
    fchmod(fd, 0644);
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        // Only here is the descriptor closed by hand; once fdopen succeeds, fclose closes it.
        close(fd);
        unlink(temporary.c_str());
        return false;
    }
    // With size 0 data is not touched and may be null.
    const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
    // The order matters: fsync covers only what fflush has already handed to the system.
    const bool flushed = std::fflush(f) == 0 && fsync(fd) == 0;
    // Runs whatever failed before, so the stream is released on every path.
    const bool closed = std::fclose(f) == 0;
    if (!(written && flushed && closed) || std::rename(temporary.c_str(), path) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool FileSystem_Delete(const char* name)
{
    char path[kFilePathCapacity];
    // The path can be empty with success, when no save folder is known and the name is the working
    // directory itself, such as ".".
    if (FileSystem_ResolveSavePath(path, name, sizeof path) != 0 || !path[0]) return false;
    return unlink(path) == 0;
}

