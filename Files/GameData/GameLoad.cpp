// Choosing the game file and reading it whole, with "options.ini" and the
// ".qvdebug" debug file beside it.
#include "Files/GameData/GameFileInternal.h"
#include "Files/Host/Host.h"
#include "Files/World/World.h"
#include "Files/IO/Files.h"
#include "Platform/MemoryManager.h"
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>

// Settles the game path first, because the folder, the options file and the debug file are all
// derived from it, then applies the options, replaces the previous debug file and finally reads
// the game image unless one is already set. The raw options text is freed once applied, while the
// debug image stays allocated, since the table pointers in g_DebugFile lead into it and
// DebugFile_InstanceName reads through them. A missing options or debug file does not fail the
// load; a missing game file does.
GameLoadSettings g_GameLoadSettings;
DebugFileTables g_DebugFile;
OptionsIniValues g_OptionsIni;

namespace {

std::string s_gamePath;
std::string s_gameDirectory;

// True for regular files only, so a folder with the wanted name does not count. stat follows
// symbolic links, so a link to a regular file does.
bool FileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string FullPath(const std::string& name)
{
    // The error_code overload reports failure without throwing, and the name is then returned
    // unchanged. Normalising works on the text alone, so "a/../b" becomes "b" under the current
    // folder even if "a" does not exist.
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(name, ec);
    return ec ? name : p.lexically_normal().string();
}

// The whole file in a memory-manager block (null when it cannot be read).
uint8_t* ReadWholeFile(const std::string& path, size_t* size)
{
    // The caller owns the returned block and releases it with MemMgr_Free. The size is set to 0 on
    // failure, so it never holds a stale value.
    uint32_t length = 0;
    char* data = FileSystem_ReadAll(path.c_str(), &length);
    *size = data ? length : 0;
    return reinterpret_cast<uint8_t*>(data);
}

// ---------------------------------------------------------------------------
// options.ini, kept for the process once read (none when there is no file).
std::unique_ptr<CIniFile> s_optionsIni;

// A key's text, or null when the options or the key are absent.
const std::string* IniFind(const char* section, const char* key)
{
    // The returned pointer leads into s_optionsIni and dies when OptionsIni_Apply replaces it, so
    // use it at once.
    const IniKey* k = s_optionsIni ? s_optionsIni->FindKey(section, key) : nullptr;
    return k ? &k->value : nullptr;
}

void OptionsIni_ReadPreGraphics()
{
    if (!s_optionsIni) return;
    // Sections are visited in order, and the host hook is called once for each section that names
    // a file. A missing argument is passed as an empty string, not as null.
    for (const IniSection* s : s_optionsIni->SectionsInOrder()) {
        auto file = s->keys.find("PreGraphicsInitFile");
        if (file == s->keys.end()) continue;
        auto argument = s->keys.find("PreGraphicsInitArg");
        if (GameData_HostOps().preGraphics)
            GameData_HostOps().preGraphics(file->second.value.c_str(), argument == s->keys.end() ? "" : argument->second.value.c_str());
    }
    // A value already given in the load settings wins over the file. An absent or empty key leaves
    // the current value alone, while text that is not a number reads as 0 and gives false.
    if (!g_GameLoadSettings.manualVsyncGiven)
        if (const std::string* v = IniFind("Windows", "AlternateSyncMethod"); v && !v->empty())
            g_OptionsIni.manualVsync = std::atoi(v->c_str()) != 0;
    if (!g_GameLoadSettings.sleepMarginGiven)
        if (const std::string* v = IniFind("Windows", "SleepMargin"); v && !v->empty()) {
            // Anything below 1 becomes 0: -5 is stored as 0, 7 stays 7. The timer is told only
            // when the key holds text.
            int margin = std::atoi(v->c_str());
            g_OptionsIni.sleepMargin = margin < 1 ? 0 : margin;
            Timing_SetSleepMargin(g_OptionsIni.sleepMargin);
        }
}

void OptionsIni_ReadDefaults()
{
    OptionsIni_ReadPreGraphics();
    if (!g_OptionsIni.found) return;
    if (const std::string* v = IniFind("DEFAULT", "Debug"); v && !v->empty()) {
        // A Debug value of 0 turns the mode off but leaves diagnosticMask as it was; only a
        // nonzero value sets the mask.
        int d = std::atoi(v->c_str());
        g_OptionsIni.debugMode = d != 0;
        if (d != 0) g_OptionsIni.diagnosticMask = 0x40000002;
    }
    // Unlike Debug, an empty Trace value is not skipped: it reads as 0 and turns tracing off.
    if (const std::string* v = IniFind("DEFAULT", "Trace"))
        g_OptionsIni.scriptTrace = std::atoi(v->c_str()) != 0;
    if (const std::string* v = IniFind("DEFAULT", "debugIP")) {
        std::string text = *v;
        // The split is at the last colon: "host:6502" gives address "host" and port 6502. Without
        // a colon the whole text is the address and debugPort keeps its value. An address too long
        // for the array is cut short but still terminated.
        size_t colon = text.rfind(':');
        std::string address = colon == std::string::npos ? text : text.substr(0, colon);
        if (colon != std::string::npos) g_OptionsIni.debugPort = std::atoi(text.c_str() + colon + 1);
        std::snprintf(g_OptionsIni.debugAddress, sizeof g_OptionsIni.debugAddress, "%s", address.c_str());
        DebugConsole.Output("debugIP=%s Port=%d\n", g_OptionsIni.debugAddress, g_OptionsIni.debugPort);
    }
}

} // namespace

// The text belongs to the static string and is valid until the next VantorLoadGame assigns a new
// path.
const char* Game_GetFilePath() { return s_gamePath.c_str(); }
const char* Game_GetDirectory() { return s_gameDirectory.c_str(); }

void OptionsIni_Apply(const char* text, size_t length)
{
    // Null text still has an effect: the options of an earlier game are dropped and found becomes
    // false.
    s_optionsIni.reset();
    if (text) s_optionsIni = std::make_unique<CIniFile>(text, length);
    g_OptionsIni.found = text != nullptr;
    OptionsIni_ReadDefaults();
}

// ---------------------------------------------------------------------------
// The debug file: chunked like the game file; its tables are kept only when
// every count and offset they hold lies inside it.

bool DebugFile_Load(uint8_t* image, size_t size)
{
    // The tables are gathered here and published at the end. Image and size are stored even when
    // the header is refused, so that the next load can free the block through g_DebugFile.
    DebugFileTables t;
    t.image = image;
    t.size = size;
    // Compares without adding the two numbers, so a huge offset cannot wrap round. With size 100,
    // 8 bytes at 96 fail because 8 is more than the 4 left.
    auto in = [size](uint64_t at, uint64_t bytes) { return at <= size && bytes <= size - at; };
    // The second word must equal the file size less the 8 header bytes, so a 100-byte file has to
    // hold 92 there.
    if (size < 8 || Rd32(image + 4) != size - 8) { g_DebugFile = t; return false; }
    uint64_t offset = 8;
    while (offset < size) {
        if (!in(offset, 8)) break;
        uint32_t tag = Rd32(image + offset), length = Rd32(image + offset + 4);
        char name[5];
        GameFile_TagText(tag, name);
        StartupLog->Output("Process Chunk: %s   %d\n", name, (int)length);
        offset += 8;
        // A chunk running past the end stops the walk, but tables already accepted are kept and
        // the load still returns true.
        if (!in(offset, length)) break;
        const uint8_t* body = image + offset;
        bool ok = true;
        if (length != 0 && tag == MakeTag("DBGI")) {
            // The body is a count a, a words, a count b, then b words. With a = 3 the second count
            // lies at byte 16 and its table at byte 20, so b = 2 needs 28 bytes. The products are
            // 64-bit because 4 times 0x40000000 would wrap to 0 in 32 bits.
            uint32_t a = length >= 4 ? Rd32(body) : 0;
            ok = length >= 4 && 4 + 4ull * a + 4 <= length;
            uint32_t b = ok ? Rd32(body + 4 + 4ull * a) : 0;
            ok = ok && 8 + 4ull * a + 4ull * b <= length;
            const uint8_t* tables = body + 8 + 4ull * a;
            for (uint32_t i = 0; ok && i < b; ++i) {
                // Offsets count from the start of the file, not of the chunk. Zero means no table;
                // otherwise the word there is a count, and that many words must follow inside the
                // file.
                uint32_t at = Rd32(tables + 4ull * i);
                ok = at == 0 || (in(at, 4) && in(at + 4ull, 4ull * Rd32(image + at)));
            }
            if (ok) { t.lineMapCount = a; t.lineMap = body + 4; t.lineTableCount = b; t.lineTables = tables; }
        } else if (length != 0 && tag == MakeTag("SCPT")) {
            uint32_t n = length >= 4 ? Rd32(body) : 0;
            ok = length >= 4 && 4 + 4ull * n <= length;
            for (uint32_t i = 0; ok && i < n; ++i) {
                // Each entry leads to a word that in turn holds the text's offset. Zero is allowed
                // at both steps, and a text needs its terminating zero before the end of the file.
                uint32_t at = Rd32(body + 4 + 4ull * i);
                if (at == 0) continue;
                ok = in(at, 4);
                uint32_t text = ok ? Rd32(image + at) : 0;
                ok = ok && (text == 0 || (in(text, 1) && std::memchr(image + text, 0, size - text) != nullptr));
            }
            if (ok) { t.sources = body + 4; t.sourceCount = n; }
        } else if (length != 0 && tag == MakeTag("INST")) {
            // Only the extent of the table is checked here; the records it points to are checked
            // at lookup by DebugFile_InstanceName.
            uint32_t n = length >= 4 ? Rd32(body) : 0;
            ok = length >= 4 && 4 + 4ull * n <= length;
            if (ok) { t.instCount = n; t.inst = body + 4; }
        }
        if (!ok) {
            ReleaseConsole.Output("Warning: debug file chunk %s at offset 0x%llx is damaged and is ignored\n",
                                  name, (unsigned long long)(offset - 8));
        }
        offset += length;
    }
    g_DebugFile = t;
    return true;
}

// Follows the INST entry to its record and the record to the text, checking both offsets against
// the file. Returns null for an index out of range, a zero offset or a text without an end; the
// result points into the debug image.
const char* DebugFile_InstanceName(uint32_t n)
{
    const DebugFileTables& f = g_DebugFile;
    if (!f.inst || n >= f.instCount) return nullptr;
    const uint32_t record = Rd32(f.inst + 4ull * n);
    if (record == 0 || uint64_t(record) + 4 > f.size) return nullptr;
    const uint32_t text = Rd32(f.image + record);
    if (text == 0 || text >= f.size || !std::memchr(f.image + text, 0, f.size - text)) return nullptr;
    return reinterpret_cast<const char*>(f.image + text);
}

// ---------------------------------------------------------------------------

bool VantorLoadGame()
{
    const char* name = g_GameLoadSettings.gameName;
    StartupLog->Output("VantorLoadGame: %s\n", name ? name : "");
    std::string path;
    if (name && *name) {
        // The name is tried as a full path, then through the save-path resolver, and is otherwise
        // kept as given. Existence is not checked again, so a wrong name shows up when the read
        // below fails.
        std::string full = FullPath(name);
        if (FileExists(full)) {
            path = full;
        } else {
            char resolved[kFilePathCapacity];
            path = FileSystem_ResolveSavePath(resolved, name, sizeof resolved) == 0 && resolved[0] ? resolved : name;
            StartupLog->Output("not in bundle\n");
        }
    } else {
        // No file dialog can be shown here: the dialog answers "cancelled".
        GameFile_Fatal("");
        return false;
    }
    s_gamePath = path;
    // The trailing separator is kept: "games/demo.bin" gives "games/". A path without a separator
    // gives an empty directory.
    size_t dirEnd = path.find_last_of("/\\");
    s_gameDirectory = dirEnd == std::string::npos ? std::string() : path.substr(0, dirEnd + 1);
    // working_directory: the chosen file's folder (set once per process).
    GlobalVariables_SetProgramDirectory(path.c_str());
    StartupLog->Output("QVG Game launching. Game file: %s\n", path.c_str());

    // options.ini beside the game.
    g_OptionsIni = OptionsIniValues();
    uint8_t* iniText = nullptr;
    size_t iniSize = 0;
    size_t sep = path.rfind('/');
    if (sep == std::string::npos) sep = path.rfind('\\');
    if (sep != std::string::npos) {
        std::string ini = path.substr(0, sep) + "/options.ini";
        StartupLog->Output("Checking if INIFile exists at %s\n", ini.c_str());
        std::string iniFull = FullPath(ini);
        if (FileExists(iniFull)) {
            StartupLog->Output("INIFile %s Exists, loading....\n", ini.c_str());
            // Read directly: the file beside the game is outside the save
            // area's gate until start-up registers the program folder.
            iniText = ReadWholeFile(iniFull, &iniSize);
        }
    }
    // Called even without a file, so that options from an earlier game are cleared. The text must
    // stay allocated until this returns.
    OptionsIni_Apply(reinterpret_cast<const char*>(iniText), iniSize);
    if (iniText) MemMgr_Free(iniText);

    // The debug file: the game path with its extension replaced by ".qvdebug".
    MemMgr_Free(g_DebugFile.image);
    // The old tables point into the block just freed, so they must be cleared with it.
    g_DebugFile = DebugFileTables();
    size_t dot = path.rfind('.');
    if (dot != std::string::npos) {
        std::string debugPath = path.substr(0, dot) + ".qvdebug";
        if (FileExists(debugPath)) {
            size_t size = 0;
            // The result can be ignored, because g_DebugFile takes the image in both cases and its
            // tables stay empty when the header is refused.
            if (uint8_t* image = ReadWholeFile(debugPath, &size)) DebugFile_Load(image, size);
        }
    }

    int64_t started = Timing_Now();
    size_t size = 0;
    // An image already set is used without reading the file again. The local size then stays 0,
    // which is why the log takes it from g_GameFile.
    uint8_t* image = g_GameFile.image;
    if (image) {
        StartupLog->Output("Loaded File %s(%d)\n", path.c_str(), (int)g_GameFile.size);
    } else {
        image = ReadWholeFile(path, &size);
        if (image) {
            StartupLog->Output("Loaded File %s(%d)\n", path.c_str(), (int)size);
            GameFile_SetImage(image, size, true);
        } else {
            ReleaseConsole.Output("FAILED to load File %s\n", path.c_str());
        }
    }
    ReleaseConsole.Output("Reading File %s took %d ms\n", path.c_str(), (int)((Timing_Now() - started) / 1000));
    if (!image) {
        char text[1200];
        std::snprintf(text, sizeof text, "Unable to find game!!: %s", name);
        ShowErrorMessageBox(text);
        GameFile_Fatal("");
        return false;
    }
    return true;
}
