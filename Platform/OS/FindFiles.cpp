// Directory listings and attribute bits for the file built-ins.
#include "Platform/OS/OS.h"
#include <cctype>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>

namespace {
// Case-insensitive wildcard match without recursion blow-up (greedy '*' with
// one backtrack point).
bool Matches(const char* mask, const char* name)
{
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*mask == '*') {
            // A star first matches nothing, and its place is kept for a retry. A later star
            // replaces it, since only the newest one ever needs widening.
            star = mask++;
            resume = name;
        } else if (*mask == '?' || std::tolower((unsigned char)*mask) == std::tolower((unsigned char)*name)) {
            ++mask;
            ++name;
        } else if (star) {
            // The star takes one more character and the rest of the mask starts again. With "*ab"
            // and "aab", 'b' fails against the second 'a', so resume moves to 1 and "ab" then
            // matches.
            mask = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*mask == '*') ++mask;
    return *mask == 0;
}

uint32_t AttributesOf(const struct stat& st, const char* name)
{
    uint32_t a = 0;
    // Anything but a directory or a regular file gives 0, which both callers treat as nothing
    // found.
    if (S_ISDIR(st.st_mode)) a |= 16;
    else if (S_ISREG(st.st_mode)) a |= 32;
    else return 0;
    if (!(st.st_mode & S_IWUSR)) a |= 1;
    if (name[0] == '.') a |= 2;
    return a;
}

const char* BaseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}
} // namespace

uint32_t Platform_FileAttributes(const char* utf8Path)
{
    struct stat st;
    if (!utf8Path || !*utf8Path || stat(utf8Path, &st) != 0) return 0;
    return AttributesOf(st, BaseName(utf8Path));
}

void Platform_FindFiles(const char* utf8Folder, const char* mask, int attributes, PlatformFoundFile found, void* user)
{
    if (!utf8Folder || !*utf8Folder || !mask) return;
    DIR* d = opendir(utf8Folder);
    if (!d) return;
    // Matches would demand a dot for this mask and miss a name such as "README", so it bypasses
    // the matcher.
    const bool all = !std::strcmp(mask, "*.*");
    std::string path = utf8Folder;
    if (path.back() != '/') path += '/';
    const size_t base = path.size();
    while (dirent* e = readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        if (!all && !Matches(mask, e->d_name)) continue;
        // Cuts the previous entry's name off, leaving the folder and its slash.
        path.resize(base);
        path += e->d_name;
        struct stat st;
        // stat follows symbolic links, so a link counts as its target and a dangling one is
        // skipped.
        if (stat(path.c_str(), &st) != 0) continue;
        const uint32_t a = AttributesOf(st, e->d_name);
        if (!a) continue;
        if (a & 16) {
            if (!(attributes & 16)) continue;
        } else if (!(attributes == 0 || attributes == 16 || (a & 0x37 & (uint32_t)attributes))) {
            continue;
        }
        // The name lies in readdir's buffer, which the next read may overwrite; a callback that
        // keeps it must copy it.
        found(user, e->d_name);
    }
    closedir(d);
}
