// Native extension libraries: loading from the game's folder only, the
// diagnosis of a failed load, the defined-function table and the calls.
#include "Files/Extensions/ExtensionLibraries.h"
#include "Files/Extensions/Misc.h"

#include "Files/Host/Host.h"
#include "Files/StdLib/StdLib.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// One defined library function. Its index in the table is its dispatch
// index.
struct CDllFunction {
    // Compared as plain text, without resolving it again, both when a function is defined a second
    // time and when external_free looks for a library's entries.
    std::string path;          // as defined: the resolved path, or the name a script gave
    void* module = nullptr;    // null after external_free
    std::string symbol;
    void* address = nullptr;
    int convention = 0;        // 0 plain name, 1 decorated name, 2 built-in signature
    int argCount = 0;
    // A 1 marks a text argument and other values are treated as a double. Entries from argCount on
    // are zero.
    int kinds[16] = {};
    bool resultIsText = false;
};

struct LibrariesState {
    // Scripts hold indexes into this vector, so entries are not erased one by one. Each entry is
    // allocated separately, so it stays at its address if the vector grows while one of its
    // functions is running, and the call can still read it afterwards.
    std::vector<std::unique_ptr<CDllFunction>> table;
    // The last path that failed to load and its diagnosis.
    std::string inspectedPath;
    std::string inspection;
    // Not touched by ExtensionLibraries_Clear, so the switches outlive the table.
    ExtensionLibrarySwitches switches;
};
LibrariesState s_libs;

// ---------------------------------------------------------------------------
// Paths.

// The physical path of a name (the working folder's for a relative one);
// empty when it cannot be resolved.
std::string Physical(const std::string& path)
{
    char physical[kFilePathCapacity];
    return FileSystem_PhysicalPath(physical, path.c_str(), sizeof physical) ? physical : "";
}

// With its trailing separator; empty when it cannot be resolved.
std::string GameFolder()
{
    const char* dir = FileSystem_GameDirectory();
    std::string folder = Physical(dir && *dir ? dir : ".");
    // The separator matters to the prefix test in ResolvePath. With the folder "/games/foo" a
    // library in "/games/foobar" would pass as being inside, while "/games/foo/" does not match
    // it.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// ---------------------------------------------------------------------------
// Inspection.

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Serves the mismatch message alone. A machine without an entry is still reported by its number,
// with "Unknown" as the name.
const char* ElfMachineName(int machine)
{
    switch (machine) {
    case 2: return "SPARC";
    case 3: return "x86";
    case 8: return "MIPS";
    case 20: return "PowerPC";
    case 21: return "PowerPC64";
    case 22: return "S390";
    case 40: return "ARM";
    case 50: return "IA-64";
    case 62: return "x86-64";
    case 183: return "AArch64";
    case 243: return "RISC-V";
    case 258: return "LoongArch";
    default: return "Unknown";
    }
}

} // namespace

// Returns an empty string when the header gives no reason for a failed load. The size is that of
// the whole file, while bytes needs to hold just its start: nothing past byte 19 is read, and not
// even that unless the size exceeds 64.
std::string Dll_InspectBytes(const uint8_t* bytes, size_t size)
{
    if (size == 0) return "The file is empty.";
    if (size <= 64) return "The file is too small to be a valid DLL.";
    if (bytes[0] == 'M' && bytes[1] == 'Z') return "The file is a Windows DLL, which Linux cannot load.";
    if (std::memcmp(bytes, "\x7f" "ELF", 4) != 0) {
        char text[128];
        std::snprintf(text, sizeof text, "The file is not a shared library (expected an ELF signature, got 0x%02x%02x%02x%02x).",
                      bytes[0], bytes[1], bytes[2], bytes[3]);
        return text;
    }
    // e_ident[4]: 1 for 32-bit, 2 for 64-bit; e_ident[5]: 1 little-endian.
    // e_machine sits at byte 18 in both classes.
    const int elfClass = bytes[4];
    // The header's own byte order decides how the two bytes combine. Little-endian 3E 00 gives 62
    // and B7 00 gives 183, while big-endian 00 08 gives 8.
    const int machine = bytes[5] == 2 ? (bytes[18] << 8 | bytes[19]) : Le16(bytes + 18);
    if (elfClass != 2 || machine != 62) {
        char text[160];
        std::snprintf(text, sizeof text, "Machine type mismatch - library is type %d (%s), game is type 62 (x86-64).", machine,
                      ElfMachineName(machine));
        return text;
    }
    return "";
}

std::string Dll_Inspect(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0) return "File doesn't exist.";
    if (S_ISDIR(st.st_mode)) return "Path points to a directory, not a file.";
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "Couldn't open the file for inspection.";
    uint8_t head[65] = {};
    ssize_t got = 0;
    // read may return fewer bytes than asked for or be interrupted by a signal, so it is repeated
    // until the 65 bytes are there, the file ends or an error occurs.
    while (got < ssize_t(sizeof head)) {
        const ssize_t n = read(fd, head + got, sizeof head - size_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    close(fd);
    const size_t size = size_t(st.st_size);
    // Tells a failed read from a short file. A 10-byte file yielding 10 bytes goes on and is
    // called too small, but a 5000-byte file yielding 30 stops here. An empty file passes through
    // to get its own message.
    if (size > 0 && size_t(got) < std::min<size_t>(size, sizeof head)) return "Couldn't check the signature of the file.";
    return Dll_InspectBytes(head, size);
}

// Replaces the whole set, including the wallpaper switch that Extension_PreGraphicsInitialise
// sets, so the later of the two calls decides.
void ExtensionLibraries_SetSwitches(const ExtensionLibrarySwitches& switches) { s_libs.switches = switches; }

namespace {

// The absolute path a library named so is loaded from: the name inside the
// game file's folder (an absolute name only when it lies there). False,
// after the refusal line, for a name that leads outside the folder.
bool ResolvePath(const char* name, std::string* path)
{
    path->clear();
    if (!name || !*name) return false;
    const std::string folder = GameFolder();
    const bool absolute = name[0] == '/' || name[0] == '\\';
    const std::string candidate = Physical(absolute ? name : folder + name);
    // An empty folder has to be refused explicitly, since an empty prefix would match any path. A
    // name that cannot be resolved gives an empty candidate, which fails the prefix comparison and
    // ends in the same refusal.
    if (folder.empty() || candidate.compare(0, folder.size(), folder) != 0 || candidate.size() == folder.size()) {
        ReleaseConsole.Output("Extension %s refused: not in the game's folder\n", name);
        return false;
    }
    *path = candidate;
    return true;
}

// The library at a resolved path: the module already defined from it, else
// a fresh load.
void* Open(const std::string& path)
{
    for (const auto& f : s_libs.table)
        if (f && f->module && f->path == path) return f->module;
    // RTLD_NOW binds the library's undefined functions during the load, so a missing one makes
    // this call fail instead of a later script call. RTLD_LOCAL keeps its symbols from satisfying
    // those of libraries loaded afterwards.
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

// The name a library is first tried under: "x.dll" becomes "x.so".
std::string NativeName(const std::string& name)
{
    // Looks at the last dot and ignores case: "Foo.DLL" becomes "Foo.so", while "foo.dll.bak" is
    // left as it is.
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && strcasecmp(name.c_str() + dot, ".dll") == 0) return name.substr(0, dot) + ".so";
    return name;
}

} // namespace

// Tries the native form of the name, then the alternative spellings, and prints a diagnosis if
// none loads. On return path holds the resolved path of the first name, even if an alternative was
// the one that loaded, and it stays empty if that first name was refused.
void* Extension_LoadDll(const char* name, std::string* path)
{
    path->clear();
    if (s_libs.switches.wallpaper) {
        ReleaseConsole.Output("Unable to load DLL %s in Live Wallpaper\n", name ? name : "");
        return nullptr;
    }
    if (!name) return nullptr;
    const std::string first = NativeName(name);
    std::string resolved;
    if (!ResolvePath(first.c_str(), &resolved)) return nullptr;
    *path = resolved;
    if (void* module = Open(resolved)) return module;
    // Copied before the alternatives are tried, because their dlopen calls replace the stored
    // message and the report is about the first name.
    const char* firstError = dlerror();
    const std::string error = firstError ? firstError : "";
    // A name with an extension is tried under the other names too.
    const std::string given = name;
    const size_t dot = given.rfind('.');
    if (dot != std::string::npos) {
        // For "plugins/foo.dll" the base is "plugins/foo", the folder "plugins/" and the stem
        // "foo". The loop then tries plugins/libfoo.so, plugins/foo_x64.so and
        // plugins/libfoo_x64.so, so the prefix lands on the file name and not on the folder.
        const std::string base = given.substr(0, dot);
        const size_t slash = base.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : base.substr(0, slash + 1);
        const std::string stem = base.substr(folder.size());
        for (const char* pattern : {"lib%s.so", "%s_x64.so", "lib%s_x64.so"}) {
            char alternative[1024];
            std::snprintf(alternative, sizeof alternative, pattern, stem.c_str());
            std::string alternativePath;
            // An alternative has to pass the same folder test as the first name. One that is
            // refused prints its line and the loop goes on.
            if (!ResolvePath((folder + alternative).c_str(), &alternativePath)) continue;
            if (void* module = Open(alternativePath)) return module;
        }
    }
    // A script may retry a failing library many times, so the file is not inspected again while
    // the same path keeps failing. Another failing path or ExtensionLibraries_Clear drops the
    // remembered diagnosis.
    if (resolved != s_libs.inspectedPath) {
        s_libs.inspection = Dll_Inspect(resolved.c_str());
        s_libs.inspectedPath = resolved;
    }
    const bool explained = !s_libs.inspection.empty();
    ReleaseConsole.Output("dlopen(\"%s\") failed (\"%s\")%s%s\n", resolved.c_str(), error.empty() ? "?" : error.c_str(),
                          explained ? ". " : "", explained ? s_libs.inspection.c_str() : "");
    return nullptr;
}

// ---------------------------------------------------------------------------
// Symbols and definitions.

namespace {

// Looks for the plain, the decorated and the C++ name in that order, so a plain export wins if a
// library has several. The convention is written only on a hit; on failure the caller's value
// stays.
void* FindSymbol(void* module, const char* name, int* convention, int argCount, const int* kinds)
{
    if (void* address = dlsym(module, name)) {
        *convention = 0;
        return address;
    }
    int bytes = 0;
    // The decorated form counts argument bytes as 32-bit stdcall does, 4 for a text pointer and 8
    // for a double. A text and two numbers give 4 + 8 + 8, hence "_name@20". Without kinds all
    // arguments count as doubles.
    for (int i = 0; i < argCount && i < 16; ++i) bytes += kinds && kinds[i] == 1 ? 4 : 8;
    char decorated[512];
    std::snprintf(decorated, sizeof decorated, "_%s@%d", name, bytes);
    if (void* address = dlsym(module, decorated)) {
        *convention = 1;
        return address;
    }
    // void name(RValue&, CInstance*, CInstance*, int, RValue*)
    char native[512];
    // The Itanium C++ mangling of the signature above: "foo" becomes
    // "_Z3fooR6RValueP9CInstanceS2_iPS_". S2_ refers back to CInstance* and PS_ is a pointer to
    // the earlier RValue, so renaming either type or reordering the parameters requires a new
    // pattern. The return type does not appear in it.
    std::snprintf(native, sizeof native, "_Z%zu%sR6RValueP9CInstanceS2_iPS_", std::strlen(name), name);
    if (void* address = dlsym(module, native)) {
        *convention = 2;
        return address;
    }
    return nullptr;
}

void ReportMissing(const char* path, const char* name, int argCount, const int* kinds)
{
    std::string list;
    for (int i = 0; i < argCount && i < 16; ++i) {
        if (i) list += ", ";
        list += std::to_string(kinds[i]);
        if (list.size() > 511) {
            list.resize(511);
            break;
        }
    }
    ReleaseConsole.Output("Could not find function \"%s\" in \"%s\" with argument types [%s].\n", name, path, list.c_str());
}

// What RegisterCallbacks hands a library: the event post takes two
// arguments there.
void PostEvent(int mapId, int eventNumber) { AsyncEvent_Post(mapId, eventNumber); }

} // namespace

// Returns the dispatch index, or -1 on failure. The pair of path and symbol identifies a function,
// so defining it again keeps its index and replaces the argument count, kinds and result type.
int Extension_DefineFunction(void* module, const char* path, const char* name, int convention, int argCount,
                             const int* kinds, bool resultIsText)
{
    if (!module || !path || !name) return -1;
    int index = -1;
    for (size_t i = 0; i < s_libs.table.size(); ++i) {
        const CDllFunction* f = s_libs.table[i].get();
        if (f && f->path == path && f->symbol == name) {
            index = int(i);
            break;
        }
    }
    if (index < 0) {
        int found = convention;
        void* address = FindSymbol(module, name, &found, argCount, kinds);
        // Functions with the built-in signature take their arguments as an RValue array, so the
        // limits on count and kinds do not concern them.
        if (found != 2 && address) {
            if (argCount > 16) {
                DebugConsole.Output("ERROR :: Extension function %s has too many parameters (limit 16) - has %d\n", name, argCount);
                return -1;
            }
            // Calls with five or more arguments go through CallDoubles, which has shapes for
            // doubles only, so a text argument among them could not be passed.
            if (argCount > 4 && kinds)
                for (int i = 0; i < argCount; ++i)
                    if (kinds[i] == 1) {
                        DebugConsole.Output("ERROR :: Extension function %s has more than 4 parameters and they are not all numbers\n", name);
                        return -1;
                    }
        }
        if (!address) {
            if (kinds) ReportMissing(path, name, argCount, kinds);
            return -1;
        }
        auto f = std::make_unique<CDllFunction>();
        f->path = path;
        f->module = module;
        f->symbol = name;
        f->address = address;
        f->convention = found;
        // Taken before push_back, so it equals the position the new entry is about to get.
        index = int(s_libs.table.size());
        s_libs.table.push_back(std::move(f));
    }
    CDllFunction* f = s_libs.table[size_t(index)].get();
    f->argCount = argCount;
    for (int i = 0; i < 16; ++i) f->kinds[i] = kinds && i < argCount ? kinds[i] : 0;
    f->resultIsText = resultIsText;
    // Matches the text anywhere in the name. The function runs at once, during its definition and
    // again on a redefinition, and receives four pointers whatever argument count was declared:
    // event post, map creation, add number, add string.
    if (std::strstr(name, "RegisterCallbacks")) {
        using Register = void (*)(void*, void*, void*, void*);
        reinterpret_cast<Register>(f->address)(reinterpret_cast<void*>(PostEvent), reinterpret_cast<void*>(DsMap_CreateFromPairs),
                                               reinterpret_cast<void*>(DsMap_AddNumber), reinterpret_cast<void*>(DsMap_AddString));
    }
    return index;
}

void* Extension_FunctionAddress(int index)
{
    if (index < 0 || size_t(index) >= s_libs.table.size() || !s_libs.table[size_t(index)]) return nullptr;
    return s_libs.table[size_t(index)]->address;
}

// Invalidates the indexes handed out so far, as new definitions count from 0 again. The libraries
// themselves are not closed here.
void ExtensionLibraries_Clear()
{
    s_libs.table.clear();
    s_libs.inspectedPath.clear();
    s_libs.inspection.clear();
}

// ---------------------------------------------------------------------------
// Libraries an options file names to start before the window exists.

void Extension_PreGraphicsInitialise(const char* list, const char* argument, bool wallpaper)
{
    // Has to be set before the load below, because Extension_LoadDll consults it and refuses in a
    // wallpaper.
    s_libs.switches.wallpaper = wallpaper;
    const std::string files = list ? list : "";
    // The first piece of the '|'-separated list that names an existing file
    // (in the save area, else the game's folder); later pieces are not
    // tried after it, even when it fails to load.
    std::string chosen;
    // Setting start to bar + 1 steps past the end after the last piece, which stops the loop.
    // "a.so||b.so" yields "a.so", an empty piece that is skipped, and "b.so"; an empty list yields
    // one empty piece.
    for (size_t start = 0; start <= files.size() && chosen.empty();) {
        size_t bar = files.find('|', start);
        if (bar == std::string::npos) bar = files.size();
        const std::string piece = files.substr(start, bar - start);
        start = bar + 1;
        if (piece.empty()) continue;
        char mapped[kFilePathCapacity];
        // The mapped path serves just the existence test. The piece is kept as written, and
        // Extension_LoadDll resolves it anew.
        if (FileSystem_ResolveSavePath(mapped, piece.c_str(), sizeof mapped) == 0 && mapped[0] && FileSystem_Exists(mapped))
            chosen = piece;
        else if (FileSystem_FullPath(mapped, piece.c_str(), sizeof mapped) == 0 && mapped[0] && FileSystem_Exists(mapped))
            chosen = piece;
    }
    if (chosen.empty()) {
        DebugConsole.Output("Failed to initialized extension, tried files: %s.\n", files.c_str());
        return;
    }
    std::string path;
    void* module = Extension_LoadDll(chosen.c_str(), &path);
    if (!module) return;
    static const int kOneText[1] = {1};
    int convention = 0;
    void* address = FindSymbol(module, "PreGraphicsInitialisation", &convention, 1, kOneText);
    // An export with the built-in signature expects five arguments and cannot be called with a
    // single text, so it is reported as missing.
    if (!address || convention == 2) {
        ReportMissing(path.c_str(), "PreGraphicsInitialisation", 1, kOneText);
        return;
    }
    using Export = void (*)(const char*);
    reinterpret_cast<Export>(address)(argument ? argument : "");
}

// ---------------------------------------------------------------------------
// Calls: one typed function-pointer cast per shape.

namespace {

// Up to four arguments, each a double or a text pointer as its kind says.
template <typename R, int Depth, typename... A>
R CallMixed(void* fn, int n, const int* kinds, const double* d, const char* const* p, A... a)
{
    // Each level appends one argument until Depth reaches n, then casts to the type collected so
    // far. With n = 2 and kinds {1, 0} the call goes through R (*)(const char*, double). The
    // constexpr branch ends the template recursion at four, which gives 31 shapes for each result
    // type.
    if constexpr (Depth == 4) {
        return reinterpret_cast<R (*)(A...)>(fn)(a...);
    } else {
        if (Depth == n) return reinterpret_cast<R (*)(A...)>(fn)(a...);
        if (kinds[Depth] == 1) return CallMixed<R, Depth + 1>(fn, n, kinds, d, p, a..., p[Depth]);
        return CallMixed<R, Depth + 1>(fn, n, kinds, d, p, a..., d[Depth]);
    }
}

// Ignores its index, so expanding it over I... produces as many double parameters as there are
// indexes.
template <size_t>
using Double = double;

template <typename R, size_t... I>
R CallDoublesN(void* fn, const double* d, std::index_sequence<I...>)
{
    return reinterpret_cast<R (*)(Double<I>...)>(fn)(d[I]...);
}

// Five to sixteen doubles.
template <typename R>
R CallDoubles(void* fn, int n, const double* d)
{
    // The number of parameters must be a compile-time constant, hence one case per count. The
    // default stands for 16 and relies on the caller to have excluded anything outside 5 to 16.
    switch (n) {
    case 5: return CallDoublesN<R>(fn, d, std::make_index_sequence<5>());
    case 6: return CallDoublesN<R>(fn, d, std::make_index_sequence<6>());
    case 7: return CallDoublesN<R>(fn, d, std::make_index_sequence<7>());
    case 8: return CallDoublesN<R>(fn, d, std::make_index_sequence<8>());
    case 9: return CallDoublesN<R>(fn, d, std::make_index_sequence<9>());
    case 10: return CallDoublesN<R>(fn, d, std::make_index_sequence<10>());
    case 11: return CallDoublesN<R>(fn, d, std::make_index_sequence<11>());
    case 12: return CallDoublesN<R>(fn, d, std::make_index_sequence<12>());
    case 13: return CallDoublesN<R>(fn, d, std::make_index_sequence<13>());
    case 14: return CallDoublesN<R>(fn, d, std::make_index_sequence<14>());
    case 15: return CallDoublesN<R>(fn, d, std::make_index_sequence<15>());
    default: return CallDoublesN<R>(fn, d, std::make_index_sequence<16>());
    }
}

void StoreResult(const CDllFunction* f, double number, const char* text, RValue* result)
{
    if (f->resultIsText) RValue_SetString(result, text ? text : "");
    else *result = RValue_Number(number);
}

} // namespace

// The result is set to 0 before any check, so an unknown index, a freed library or a wrong
// argument count gives the script 0 without an error.
void Extension_CallDllFunction(CInstance* self, CInstance* other, int index, int argc, RValue* args, RValue* result)
{
    ValueRelease(result);
    *result = RValue_Number(0);
    if (index < 0 || size_t(index) >= s_libs.table.size()) return;
    const CDllFunction* f = s_libs.table[size_t(index)].get();
    if (!f || !f->module) return;
    // Such a function receives the raw values and writes the result itself. This branch comes
    // before the count check, so the function has to examine argc on its own.
    if (f->convention == 2) {
        using Native = void (*)(RValue&, CInstance*, CInstance*, int, RValue*);
        reinterpret_cast<Native>(f->address)(*result, self, other, argc, args);
        return;
    }
    // The function pointer type is built from the argument count, so a call with more or fewer
    // arguments than defined is dropped.
    if (argc != f->argCount || argc > 16 || argc < 0) return;
    double d[16] = {};
    const char* p[16] = {};
    // The value's own kind decides whether d or p is filled, while the defined kind decides which
    // one is read. A string passed where a number was defined therefore arrives as 0.0, and a
    // number passed for a text arrives as a null pointer.
    for (int i = 0; i < argc; ++i) {
        switch (args[i].Kind()) {
        case VALUE_NUMBER:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_BOOL:
        case VALUE_REF: d[i] = Arg_GetReal(args, i); break;
        case VALUE_PTR: p[i] = static_cast<const char*>(args[i].ptr); break;
        case VALUE_STRING: p[i] = args[i].str ? args[i].str->text : nullptr; break;
        default: break;
        }
    }
    // Leaves the result at 0. Functions with the built-in signature have already been called above
    // and are not affected by this switch.
    if (s_libs.switches.callsOff) return;
    if (argc >= 5) {
        if (f->resultIsText) StoreResult(f, 0, CallDoubles<const char*>(f->address, argc, d), result);
        else StoreResult(f, CallDoubles<double>(f->address, argc, d), nullptr, result);
        return;
    }
    if (f->resultIsText) StoreResult(f, 0, CallMixed<const char*, 0>(f->address, argc, f->kinds, d, p), result);
    else StoreResult(f, CallMixed<double, 0>(f->address, argc, f->kinds, d, p), nullptr, result);
}

// ---------------------------------------------------------------------------
// The built-ins.

namespace {

bool RefusedInWallpaper(const char* name)
{
    if (!s_libs.switches.wallpaper) return false;
    Error_Raise("Error :: %s invalid in a Live Wallpaper\n", name);
    return true;
}

void F_ExternalDefine(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    if (RefusedInWallpaper("external_define")) return;
    if (argc < 5) {
        Error_Raise("Wrong number of arguments to external_define()");
        return;
    }
    const std::string dll = Arg_GetString(args, 0) ? Arg_GetString(args, 0) : "";
    const std::string name = Arg_GetString(args, 1) ? Arg_GetString(args, 1) : "";
    const int callType = Arg_GetInt32(args, 2);
    const int resultType = Arg_GetInt32(args, 3);
    const int argCount = Arg_GetInt32(args, 4);
    // Five fixed arguments precede one kind per parameter, so a function of two parameters needs
    // an argc of 7.
    if (argCount < 0 || argc != argCount + 5) {
        Error_Raise("Wrong number of arguments to external_define()");
        return;
    }
    if (argCount > 16) {
        Error_Raise("DLL functions can have at most 16 arguments");
        return;
    }
    int kinds[16] = {};
    for (int i = 0; i < argCount; ++i) {
        const int kind = Arg_GetInt32(args, 5 + i);
        // Above four parameters any kind other than 0 is refused, while up to four a kind other
        // than 1 counts as a number. Kind 2 is thus accepted with three parameters and raises an
        // error with five.
        if (argCount > 4 && kind != 0) {
            Error_Raise("DLL functions with more than 4 arguments cannot have string arguments");
            return;
        }
        kinds[i] = kind == 1 ? 1 : 0;
    }
    std::string path;
    void* module = Extension_LoadDll(dll.c_str(), &path);
    // A failed load passes a null module, for which the definition returns -1, so both failures
    // end in the one error below. The name is stored as the script gave it so that external_free
    // can match it.
    const int index = Extension_DefineFunction(module, dll.c_str(), name.c_str(), callType, argCount, kinds, resultType == 1);
    if (index < 0) {
        Error_Raise("Error defining an external function.");
        return;
    }
    result = RValue_Number(index);
}

void F_ExternalCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    result = RValue_Number(0);
    if (RefusedInWallpaper("external_call")) return;
    if (argc < 1) return;
    const int id = Arg_GetInt32(args, 0);
    // A negative id, such as the -1 of a failed external_define, gives -1 back, while an id past
    // the end of the table gives 0.
    if (id < 0) {
        result = RValue_Number(-1);
        return;
    }
    Extension_CallDllFunction(self, other, id, argc - 1, args + 1, &result);
}

void F_ExternalFree(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    if (RefusedInWallpaper("external_free")) return;
    const char* name = Arg_GetString(args, 0);
    if (!name) return;
    // external_define keeps the name as the script gave it. A library that
    // entries of another path still use stays loaded.
    void* module = nullptr;
    // Entries stay in place with a null module, so the indexes of other functions do not shift and
    // later calls to a freed one return 0.
    for (auto& f : s_libs.table) {
        if (!f || !f->module || f->path != name) continue;
        module = f->module;
        f->module = nullptr;
    }
    if (!module) return;
    for (const auto& f : s_libs.table)
        if (f && f->module == module) return;
    dlclose(module);
}

} // namespace

void ExternalBuiltins_Init(const RuntimeSettings& settings)
{
    if (settings.steam) return;
    // The last column is the argument count, with -1 for a variable number. The first two
    // functions check argc themselves, while external_free reads its first argument unchecked and
    // depends on the 1 given here.
    static const BuiltinFunction kRows[] = {
        {"external_define", F_ExternalDefine, -1},
        {"external_call", F_ExternalCall, -1},
        {"external_free", F_ExternalFree, 1},
    };
    Function_AddTable(kRows);
}
