// Opening addresses and files in the user's browser (xdg-open, started
// without a shell with the address as its one argument), and the cloud and
// store names that touch no service here.
#include "Files/Extensions/ExtensionsInternal.h"

#include "Files/Host/Host.h"
#include "Platform/MemoryManager.h"
#include "Platform/OS/ChildProcess.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

struct UrlState {
    bool wallpaperMode = false;
};
UrlState s_url;

bool RefusedInWallpaper(const char* name)
{
    if (!s_url.wallpaperMode) return false;
    Error_Raise("Error :: %s invalid in a Live Wallpaper\n", name);
    return true;
}

// The program of that name in a folder of PATH; empty when none.
std::string FindOnPath(const char* program)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= folders.size()) {
        size_t end = folders.find(':', at);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(at, end - at);
        at = end + 1;
        if (folder.empty()) continue;
        const std::string candidate = folder + "/" + program;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// Starts the browser on the address: 0 when it started, 1 when it could not.
double OpenURL(const std::string& address)
{
    const std::string program = FindOnPath("xdg-open");
    pid_t pid = 0;
    const int error = program.empty() ? ENOENT : Process_Spawn(program.c_str(), {"xdg-open", address}, "", -1, &pid);
    if (error) {
        DebugConsole.Output("OpenURL: xdg-open could not be started (%s)\n", std::strerror(error));
        return 1;
    }
    // The child is collected by a worker of its own; only a failure is told.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            DebugConsole.Output("OpenURL: xdg-open exited with %d\n", WEXITSTATUS(status));
    }).detach();
    return 0;
}

// Backslashes become slashes; a doubled slash is made single unless it
// follows the scheme's ':'.
std::string Normalise(const std::string& address)
{
    std::string out;
    for (char c : address) {
        if (c == '\\') c = '/';
        if (c == '/' && !out.empty() && out.back() == '/' && (out.size() < 2 || out[out.size() - 2] != ':')) continue;
        out += c;
    }
    return out;
}

// A scheme is a letter followed by letters, digits, '+', '-' or '.'.
bool ValidScheme(const std::string& address, size_t colon)
{
    if (colon == 0 || !std::isalpha(static_cast<unsigned char>(address[0]))) return false;
    for (size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(address[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

std::string PercentEncoded(const std::string& path)
{
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// The absolute path of a file the name names: in the save area, else
// beside the game; empty when neither exists.
std::string ExistingFile(const char* name)
{
    char path[kFilePathCapacity];
    std::string found;
    if (FileSystem_ResolveSavePath(path, name, sizeof path) == 0 && path[0] && FileSystem_Exists(path)) found = path;
    else if (FileSystem_FullPath(path, name, sizeof path) == 0 && path[0] && FileSystem_Exists(path)) found = path;
    if (found.empty()) return found;
    char physical[kFilePathCapacity];
    return FileSystem_PhysicalPath(physical, found.c_str(), sizeof physical) ? std::string(physical) : found;
}

// The checks url_open and the cloud saves share: exactly `wanted`
// arguments, at least one of them a string. False after the error.
bool ArgumentsFit(int argc, const RValue* args, int wanted)
{
    if (argc != wanted) {
        Error_Raise("Illegal argument count");
        return false;
    }
    for (int i = 0; i < wanted; ++i)
        if (args[i].Kind() == VALUE_STRING) return true;
    Error_Raise("Illegal argument type");
    return false;
}

void F_UrlOpen(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (RefusedInWallpaper("url_open")) return;
    result = RValue_Number(0);
    if (!ArgumentsFit(argc, args, 1)) return;
    const char* text = Arg_GetString(args, 0);
    const std::string address = text ? text : "";
    const size_t colon = address.find(':');
    if (colon == std::string::npos || colon == 1) {
        const std::string file = ExistingFile(address.c_str());
        if (file.empty()) {
            Error_Raise("Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or included file.");
            return;
        }
        result = RValue_Number(OpenURL("file://" + PercentEncoded(file)));
        return;
    }
    // Only a well-formed scheme is handed on: an address starting with '-'
    // would reach the opener as an option.
    if (!ValidScheme(address, colon) || strncasecmp(address.c_str(), "file:", 5) == 0 ||
        strncasecmp(address.c_str(), "javascript:", 11) == 0) {
        Error_Raise("Requested URI protocol is not supported.");
        return;
    }
    result = RValue_Number(OpenURL(Normalise(address)));
}

// The variants use only the address.
void F_UrlOpenExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (RefusedInWallpaper("url_open_ext")) return;
    F_UrlOpen(result, self, other, argc > 0 ? 1 : argc, args);
}

void F_UrlOpenFull(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (RefusedInWallpaper("url_open_full")) return;
    F_UrlOpen(result, self, other, argc > 0 ? 1 : argc, args);
}

void F_UrlGetDomain(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_SetString(&result, "localhost"); }

// The id the next asynchronous request will get.
double NextRequestId() { return double(*AsyncRequests_NextIdAddress()); }

void F_CloudFileSave(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(0);
    if (!ArgumentsFit(argc, args, 2)) return;
    const char* name = Arg_GetString(args, 0);
    const std::string file = ExistingFile(name ? name : "");
    if (file.empty()) {
        DebugConsole.Output("ERROR!!! :: Failed to open file: %s\n", name ? name : "");
        return;
    }
    uint32_t size = 0;
    char* bytes = FileSystem_ReadAll(file.c_str(), &size);
    if (!bytes) {
        DebugConsole.Output("ERROR!!! :: Failed to open file: %s\n", file.c_str());
        return;
    }
    (void)Arg_GetString(args, 1);
    result = RValue_Number(NextRequestId());
    MemMgr_Free(bytes);
}

void F_CloudStringSave(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(0);
    if (!ArgumentsFit(argc, args, 2)) return;
    (void)Arg_GetString(args, 1);
    (void)Arg_GetString(args, 0);
    result = RValue_Number(NextRequestId());
}

void F_CloudSynchronise(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Number(NextRequestId()); }

void F_ShopLeaveRating(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    for (int i = 3; i >= 0; --i) (void)Arg_GetString(args, i);
    result = RValue_Undefined();
}

} // namespace

void UrlBuiltins_InitFunctions(bool wallpaperMode)
{
    s_url.wallpaperMode = wallpaperMode;
    static const BuiltinFunction kRows[] = {
        {"cloud_file_save", F_CloudFileSave, 2},
        {"cloud_string_save", F_CloudStringSave, 2},
        {"cloud_synchronise", F_CloudSynchronise, 0},
        {"url_open", F_UrlOpen, 1},
        {"url_open_ext", F_UrlOpenExt, 2},
        {"url_open_full", F_UrlOpenFull, 3},
        {"url_get_domain", F_UrlGetDomain, 1},
        {"shop_leave_rating", F_ShopLeaveRating, 4},
    };
    Function_AddTable(kRows);
}
