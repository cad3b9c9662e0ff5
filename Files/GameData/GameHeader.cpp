// The game header (GEN8, and the older GEN7 and GENL read by the pre-pass),
// the options chunk (OPTN) and the language table (LANG).
#include "Files/StdLib/StdLib.h"
#include "Files/GameData/GameFileInternal.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include "Files/World/World.h"
#include "Platform/MemoryManager.h"
#include <cstdlib>

// Turns the header, options and language chunks of the loaded game image into the globals
// g_GameHeader, g_GameOptions and g_Languages, and passes some settings straight on to the save
// area, script engine and timing code. The header is read in two passes: Header_PreRead takes the
// version, names and flags, and Game_ReadHeader later adds ids, the room order and the frame rate.
// Field positions depend on the bytecode version, so lengths are checked against that version
// before its fields are read. Header_Free releases what the header and language readers allocated,
// and Header_RoomOrderAt relies on the record pointer they stored.
GameHeader g_GameHeader;
GameOptions g_GameOptions;

void GameHeader_SetSecondId(int32_t secondId) { g_GameHeader.secondId = secondId; }
// Forces the top byte to 0xFF, as Options_Load does, so 0x00123456 is stored as 0xFF123456 and
// both routes give the same form.
void Options_SetWindowColour(uint32_t rgb) { g_GameOptions.windowColour = rgb | 0xFF000000u; }
LanguageTable g_Languages;

namespace {

// Bytes of the header a version needs up to the end of its fixed fields.
uint32_t HeaderFixedLength(int version)
{
    // Each result is the matching RoomOrderCountOffset plus 4, so a header that passes this check
    // also holds its room count. For version 14 that is 128 + 4 = 132. The two tables must be
    // changed together.
    if (version >= 14) return 132;
    if (version >= 13) return 128;
    if (version >= 12) return 124;
    if (version >= 11) return 116;
    if (version >= 10) return 108;
    if (version >= 8) return 104;
    return 48;
}

// Where the room-order count sits for a version.
uint32_t RoomOrderCountOffset(int version)
{
    // The count moves back as versions add fields before it. The entries follow directly, at this
    // offset plus 4.
    if (version <= 7) return 44;
    if (version <= 9) return 100;
    if (version == 10) return 104;
    if (version == 11) return 112;
    if (version == 12) return 120;
    if (version == 13) return 124;
    return 128;
}

// Returns a copy the caller owns, or null when the reference is zero and there is no fallback. The
// word at the given offset is read unchecked, so the caller must have checked the header length
// first. ok is only ever cleared, which lets several calls share one flag and be tested once.
char* DuplicateString(const ChunkView& c, uint32_t at, const char* fallback, bool* ok)
{
    uint32_t ref = Rd32(c.body + at);
    if (ref == 0) return fallback ? MemoryManager_StrDup(fallback) : nullptr;
    const char* s = GameFile_String(ref);
    if (!s) { *ok = GameFile_Fail(c.tag, c.fileOffset() + at, "string reference 0x%x is outside the file", ref); return nullptr; }
    return MemoryManager_StrDup(s);
}

// Takes ownership of value and frees the previous text, so reading a header again does not leak
// the earlier names.
void ReplaceString(char*& field, char* value)
{
    MemMgr_Free(field);
    field = value;
}

} // namespace

// Fills the version-dependent basics that later loading needs. A failure can leave g_GameHeader
// partly filled; Header_Free clears it.
bool Header_PreRead(const ChunkView& c)
{
    if (!c.has(0, 4)) return GameFile_Fail(c.tag, c.fileOffset(), "header of %u bytes is too short", c.length);
    uint32_t word0 = Rd32(c.body);
    // The version is the second byte of the first word and the debug flag is the lowest:
    // 0x00001001 gives version 16 and flag 1.
    int version = (int)((word0 >> 8) & 0xFF);
    uint32_t need = HeaderFixedLength(version);
    if (!c.has(0, need))
        return GameFile_Fail(c.tag, c.fileOffset(), "header of %u bytes is shorter than the %u bytes of version %d",
                             c.length, need, version);
    GameHeader& h = g_GameHeader;
    g_GameFile.header = c.body;
    g_GameFile.headerLength = c.length;
    h.record = c.body;
    h.debugFlag = (uint8_t)(word0 & 0xFF);
    h.bytecodeVersion = version;
    bool ok = true;
    ReplaceString(h.gameName, DuplicateString(c, 8, "Default", &ok));
    ReplaceString(h.projectName, DuplicateString(c, 40, nullptr, &ok));
    if (!ok) return false;
    h.gameId = RdS32(c.body + 20);
    if (version >= 8) {
        uint32_t flags = Rd32(c.body + 68);
        if (flags & (1u << 12)) h.nativeCallsBanned = true;   // never switched off here
        if (flags & (1u << 16)) h.extensionFlag = true;
        // Unlike the two flags above, this one is passed on whether set or clear, so a second read
        // can also turn it off.
        SaveArea_SetUseRoaming((flags & 0x2000u) != 0);
    }
    // The project name names the game's folder in the save area.
    SaveArea_SetFolderName(h.projectName ? h.projectName : "");
    // A zero reference skips the replacement, so an existing display name stays instead of
    // becoming null.
    if (version >= 10 && Rd32(c.body + 100) != 0) {
        ReplaceString(h.displayName, DuplicateString(c, 100, nullptr, &ok));
        if (!ok) return false;
    }
    if (version >= 12) {
        h.featureMask = (uint64_t)Rd32(c.body + 112) | ((uint64_t)Rd32(c.body + 116) << 32);
        if (version >= 14) h.debuggerPort = RdS32(c.body + 124);
    } else {
        // Older headers carry no mask, so every feature bit counts as set.
        h.featureMask = ~0ull;
    }
    if (version >= 8) {
        h.windowWidth = RdS32(c.body + 60);
        h.windowHeight = RdS32(c.body + 64);
        h.windowFlags = Rd32(c.body + 68);
        if (g_GameLoadSettings.inAWindow) h.windowFlags &= ~1u;
    }
    StartupLog->Output("InitKVLFunctions\n");
    h.newFormat = version >= 15;
    // Called last, so the hook finds the version, feature mask and newFormat already set, and it
    // does not run for a header that was rejected.
    if (GameData_HostOps().registerBuiltins) GameData_HostOps().registerBuiltins();
    return true;
}

// Ids and window fields are stored before the room order is checked, so a false result does not
// mean that g_GameHeader is unchanged.
bool Game_ReadHeader(const uint8_t* body, uint32_t length)
{
    ChunkView c{"GEN8", body, length};
    if (!c.has(0, 48)) return GameFile_Fail(c.tag, c.fileOffset(), "header of %u bytes is too short", length);
    GameHeader& h = g_GameHeader;
    int version = (int)((Rd32(body) >> 8) & 0xFF);
    if (!c.has(0, HeaderFixedLength(version)))
        return GameFile_Fail(c.tag, c.fileOffset(), "header of %u bytes is shorter than the %u bytes of version %d",
                             length, HeaderFixedLength(version), version);
    h.gameId = RdS32(body + 20);
    h.lastInstanceId = RdS32(body + 12);
    h.secondId = RdS32(body + 16);
    h.record = body;
    h.bytecodeVersion = version;
    if (version >= 8) {
        h.windowWidth = RdS32(body + 60);
        h.windowHeight = RdS32(body + 64);
        h.windowFlags = Rd32(body + 68);
        // The flags have just been read afresh from the image, so the override made in the
        // pre-pass has to be applied again.
        if (g_GameLoadSettings.inAWindow) h.windowFlags &= ~1u;
    }
    uint32_t at = RoomOrderCountOffset(version);
    uint32_t count = Rd32(body + at);
    // The 64-bit product matters: a count of 0x40000000 would wrap to zero bytes in 32 bits and
    // pass the check.
    if (!c.has(at + 4, 4ull * count))
        return GameFile_Fail(c.tag, c.fileOffset() + at, "room order of %u entries runs past the header", count);
    auto* order = static_cast<int32_t*>(count ? MemMgr_Alloc(4ull * count) : nullptr);
    if (count && !order) return false;
    for (uint32_t i = 0; i < count; ++i) order[i] = RdS32(body + at + 4 + 4ull * i);
    // The old list is released only once the new one is complete, so a bad count or a failed
    // allocation leaves the previous order in place.
    MemMgr_Free(h.roomOrder);
    h.roomOrder = order;
    h.roomOrderCount = count;
    if (version >= 14) {
        // The entries start at 132 and the rate lies 40 bytes past their end. With 3 rooms they
        // fill 132 to 143 and the rate is at 184.
        uint64_t rateAt = 172 + 4ull * count;
        if (!c.has(rateAt, 4))
            return GameFile_Fail(c.tag, c.fileOffset() + at, "frame rate at 0x%llx runs past the header",
                                 (unsigned long long)rateAt);
        h.gameSpeed = (double)RdF32(body + rateAt);
    }
    return true;
}

// ---------------------------------------------------------------------------

void Options_Reset()
{
    GameOptions& o = g_GameOptions;
    o.showCursor = true;
    o.altEnterSwitches = true;
    o.pauseWhenInactive = false;
    o.errorsEndGame = false;
    o.wholePixelCollision = false;
    // These two settings are also held outside g_GameOptions, so resetting the fields alone would
    // leave the engine on the previous game's values.
    Error_SetAbortOnError(false);
    InstanceGeometry_SetInclusiveBoxes(false);
    // The error-dialog switch is left alone: "-noerrors" cleared it earlier
    // in the start-up and must keep acting after the game data loads.
}

// Options_Reset has to run first for the early returns to leave defaults behind, since they change
// nothing.
bool Options_Load(const uint8_t* body, uint32_t length)
{
    ChunkView c{"OPTN", body, length};
    if (!c.has(0, 8)) return GameFile_Fail(c.tag, c.fileOffset(), "options of %u bytes are too short", length);
    // The sign bit of the first word marks the newer form.
    if (RdS32(body) >= 0) return true;      // an older form: nothing is read
    if (Rd32(body + 4) != 2) return false;  // unknown form: every option keeps its default
    if (!c.has(0, 64)) return GameFile_Fail(c.tag, c.fileOffset(), "options of %u bytes are too short", length);
    uint32_t count = Rd32(body + 60);
    if (!c.has(64, 8ull * count))
        return GameFile_Fail(c.tag, c.fileOffset() + 60, "%u constants run past the chunk", count);
    // All constants are checked before any option is stored, so a bad reference cannot leave the
    // options half applied. Zero references are accepted here.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t nameRef = Rd32(body + 64 + 8ull * i), valueRef = Rd32(body + 68 + 8ull * i);
        if ((nameRef && !GameFile_String(nameRef)) || (valueRef && !GameFile_String(valueRef)))
            return GameFile_Fail(c.tag, c.fileOffset() + 64 + 8ull * i, "constant %u names a string outside the file", i);
    }

    GameOptions& o = g_GameOptions;
    uint64_t bits = (uint64_t)Rd32(body + 8) | ((uint64_t)Rd32(body + 12) << 32);
    // Bits 32 and up come from the second word, so bit 34 is bit 2 of the word at offset 12. Bits
    // 30 to 33 are stored negated: a clear bit turns the stricter or newer-named option field on.
    auto bit = [bits](int n) { return ((bits >> n) & 1) != 0; };
    o.bits = bits;
    o.showCursor = bit(4);
    o.altEnterSwitches = bit(9);
    o.pauseWhenInactive = bit(15);
    o.errorsEndGame = bit(21);
    o.wholePixelCollision = bit(27);
    o.sandboxOff = bit(28);
    o.copyOnWriteArrays = bit(29);
    o.jsonRejectsTrailing = !bit(30);
    o.strictNumberParse = !bit(31);
    o.methodCallerIsOther = !bit(32);
    o.audioErrorsRaised = !bit(33);
    o.instanceChangeAllowed = bit(34);
    o.primitiveOffset = bit(35) ? 1.0f : 0.0f;
    o.cursorPolling = bit(36);
    o.windowColour = Rd32(body + 20) | 0xFF000000u;
    // The script engine's switches that these bits drive.
    Error_SetAbortOnError(o.errorsEndGame);
    Value_SetCopyOnWriteArrays(o.copyOnWriteArrays);
    Json_SetRejectsTrailing(o.jsonRejectsTrailing);
    Convert_SetStrictNumberParse(o.strictNumberParse);
    InstanceGeometry_SetInclusiveBoxes(o.wholePixelCollision);
    SaveArea_SetSandbox(!o.sandboxOff);

    for (uint32_t i = 0; i < count; ++i) {
        const char* name = GameFile_String(Rd32(body + 64 + 8ull * i));
        const char* value = GameFile_String(Rd32(body + 68 + 8ull * i));
        // A pair with a zero reference passed the check above, so a missing name or value is
        // skipped here, not reported.
        if (!name || !value) continue;
        // Unknown names are ignored, and when a name repeats the last one wins. The number options
        // go through atoi, which gives 0 for text that is not a number; the colour uses base 0, so
        // "0xFF" and "255" mean the same.
        if (std::strcmp(name, "@@SleepMargin") == 0) {
            o.sleepMargin = std::atoi(value);
            Timing_SetSleepMargin(o.sleepMargin);
        }
        else if (std::strcmp(name, "@@DrawColour") == 0) o.drawColour = o.defaultDrawColour = (uint32_t)std::strtoul(value, nullptr, 0);
        else if (std::strcmp(name, "@@VersionMajor") == 0) o.versionMajor = std::atoi(value);
        else if (std::strcmp(name, "@@VersionMinor") == 0) o.versionMinor = std::atoi(value);
        else if (std::strcmp(name, "@@VersionBuild") == 0) o.versionBuild = std::atoi(value);
        else if (std::strcmp(name, "@@VersionRevision") == 0) o.versionRevision = std::atoi(value);
    }
    return true;
}

// ---------------------------------------------------------------------------

namespace {
// Frees only the arrays. The strings come from GameFile_String and are not owned by the table, so
// they must outlive it.
void Lang_Free()
{
    for (uint32_t i = 0; i < g_Languages.entryCount; ++i) MemMgr_Free(g_Languages.entries[i].texts);
    MemMgr_Free(g_Languages.entries);
    MemMgr_Free(g_Languages.languages);
    g_Languages = LanguageTable();
}
} // namespace

bool Lang_Load(const uint8_t* body, uint32_t length)
{
    ChunkView c{"LANG", body, length};
    // The old table goes first, so an empty or rejected chunk leaves no languages from an earlier
    // load.
    Lang_Free();
    if (!c.has(0, 12)) return GameFile_Fail(c.tag, c.fileOffset(), "language table of %u bytes is too short", length);
    int32_t e = RdS32(body + 4), n = RdS32(body + 8);
    if (e <= 0 || n <= 0) return true;
    // An entry is a key, a default text and one text per language, all 4-byte references. With 3
    // languages it takes 20 bytes, and entry 2 starts at 12 + 12 + 40 = 64.
    uint64_t entrySize = 8 + 4ull * (uint32_t)n;
    if (!c.has(12, 4ull * (uint32_t)n) || !c.has(12 + 4ull * (uint32_t)n, entrySize * (uint32_t)e))
        return GameFile_Fail(c.tag, c.fileOffset(), "%d entries of %d languages run past the chunk", e, n);
    auto text = [&](uint64_t at, const char** out) {
        uint32_t ref = Rd32(body + at);
        *out = GameFile_String(ref);
        // A zero reference is a valid absent text; only a nonzero one that cannot be resolved
        // fails the load.
        return ref == 0 || *out != nullptr ? true
            : GameFile_Fail(c.tag, c.fileOffset() + at, "string reference 0x%x is outside the file", ref);
    };
    LanguageTable t;
    t.languageCount = (uint32_t)n;
    t.languages = static_cast<const char**>(MemMgr_Alloc(sizeof(char*) * (uint64_t)n));
    t.entries = static_cast<LanguageEntry*>(MemMgr_Alloc(sizeof(LanguageEntry) * (uint64_t)e));
    if (!t.languages || !t.entries) { MemMgr_Free(t.languages); MemMgr_Free(t.entries); return false; }
    g_Languages = t;   // owned from here on, so a failure below frees what was built
    for (int32_t i = 0; i < n; ++i)
        if (!text(12 + 4ull * i, &g_Languages.languages[i])) { Lang_Free(); return false; }
    for (int32_t k = 0; k < e; ++k) {
        uint64_t at = 12 + 4ull * (uint32_t)n + entrySize * (uint32_t)k;
        LanguageEntry& entry = g_Languages.entries[k];
        entry.texts = static_cast<const char**>(MemMgr_Alloc(sizeof(char*) * (uint64_t)n));
        // Counted as soon as texts is assigned, even if null, because Lang_Free walks entryCount
        // entries. Counting later would leak this array on failure, and counting all entries up
        // front would free uninitialised pointers.
        g_Languages.entryCount = (uint32_t)k + 1;
        if (!entry.texts || !text(at, &entry.key) || !text(at + 4, &entry.defaultText)) { Lang_Free(); return false; }
        for (int32_t j = 0; j < n; ++j)
            if (!text(at + 8 + 4ull * j, &entry.texts[j])) { Lang_Free(); return false; }
    }
    return true;
}

void Header_Free()
{
    Lang_Free();
    MemMgr_Free(g_GameHeader.gameName);
    MemMgr_Free(g_GameHeader.projectName);
    MemMgr_Free(g_GameHeader.displayName);
    MemMgr_Free(g_GameHeader.roomOrder);
    // Drops the freed pointers along with the record pointer, which refers to the image and is not
    // owned here.
    g_GameHeader = GameHeader();
}

uint64_t Header_RoomOrderAt()
{
    const GameHeader& h = g_GameHeader;
    // Zero stands for no position, when no header has been read or no image is loaded. Otherwise a
    // version 14 header at file offset 32 gives 32 + 128 + 4 = 164.
    if (!h.record || !g_GameFile.image) return 0;
    return uint64_t(h.record - g_GameFile.image) + RoomOrderCountOffset(h.bytecodeVersion) + 4;
}
