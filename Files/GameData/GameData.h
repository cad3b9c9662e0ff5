// The game-file loader: the image of data.win in memory, its two walks (the
// pre-pass that sets up strings, code, variables and the header, and the
// chunk pass that hands every chunk to its reader), the header, options and
// language tables, reference patching of the bytecode, and the script table.
//
// Nothing read from the file is trusted: every offset, count, length and
// reference chain is checked against the image before use. A malformed file
// ends the load with an error naming the chunk and the offset
// (GameFile_LastError), never with a read or write outside the image.
#pragma once
#include "Files/Host/Host.h"
#include <cstddef>
#include <cstdint>

// The module's public header: other modules include this one, and through it
// what they use of the module's own headers below.
#include "Files/GameData/Backgrounds.h"
#include "Files/GameData/EffectDefinitions.h"
#include "Files/GameData/MotionPlanning.h"
#include "Files/GameData/Paths.h"
#include "Files/GameData/RoomInfo.h"
#include "Files/GameData/Tags.h"
#include "Files/GameData/Timelines.h"

// ---------------------------------------------------------------------------
// The image and the loader state (process-wide, kept for the run).

struct GameFileState {
    uint8_t*  image = nullptr;        // the whole file; patched in place
    size_t    size = 0;
    uint8_t*  end = nullptr;
    bool      ownsImage = false;      // read by VantorLoadGame (freed by GameFile_Release)

    const uint8_t* header = nullptr;  // GEN8 body
    uint32_t  headerLength = 0;

    uint32_t  stringCount = 0;        // STRG
    const uint8_t* stringList = nullptr;

    bool      codePresent = false;    // CODE
    uint32_t  codeCount = 0;
    const uint8_t* codeList = nullptr;
    const uint8_t* codeBody = nullptr;   // the CODE chunk body and its length:
    uint32_t  codeBodyLength = 0;        // every bytecode block lies inside it

    uint32_t  globCount = 0;          // GLOB: code indices of the global initialisers
    const uint8_t* globList = nullptr;
    uint32_t  twenCount = 0;          // TWEN: code indices of the game-end scripts
    const uint8_t* twenList = nullptr;

    const uint8_t* tpag = nullptr;    // TPAG body (for the TXTR reader)
    uint32_t  tpagLength = 0;

    struct EmbeddedImage { const char* name; const uint8_t* data; };
    EmbeddedImage* embedded = nullptr;   // EMBI (version 1)
    uint32_t  embeddedCount = 0;
    const EmbeddedImage* fallbackTexture = nullptr;

    const char** features = nullptr;     // FEAT
    uint32_t  featureCount = 0;

    bool      chunkResult = false;
};
extern GameFileState g_GameFile;

// The last load error ("" when none): the text names the chunk and the offset.
const char* GameFile_LastError();
void        GameFile_ClearError();

// Puts an image in place for the walks (VantorLoadGame does this after reading
// the file). The image must stay valid and writable for the run.
void GameFile_SetImage(uint8_t* image, size_t size, bool owned);
// Frees what the loader owns (shutdown).
void GameFile_Release();

// Checked access for chunk readers: a string reference (offset of the first
// character, preceded by its u32 length and followed by a NUL), null for 0
// and for a reference that does not name a whole string inside the image.
const char* GameFile_String(uint32_t offset);
// True when [offset, offset + length) lies inside the image.
bool GameFile_InImage(uint64_t offset, uint64_t length);
// Text of STRG entry i (the characters of its record), or null out of range.
const char* GameFile_StringAt(uint32_t index);
// Code record i of the CODE list (checked when the pre-pass met CODE), or null.
const uint8_t* GameFile_CodeRecord(uint32_t index);
// The bytecode block of code record i: start, length in bytes and the first
// instruction's offset inside it. False when the record has no valid block.
bool GameFile_CodeBytecode(uint32_t index, const uint8_t** bytes, uint32_t* length, uint32_t* start);

// ---------------------------------------------------------------------------
// Settings the host hands to the loader before VantorLoadGame (its command
// line and start-up switches).

struct GameLoadSettings : RuntimeSettings {
    const char* gameName = nullptr;   // "-game", or the default data.win beside the program
};
extern GameLoadSettings g_GameLoadSettings;

// ---------------------------------------------------------------------------
// Hooks registered by higher modules at start-up (the loader sits below them).

typedef void (*GameHook)();
typedef bool (*ChunkReader)(const uint8_t* body, uint32_t length, uint8_t* image, size_t imageSize);
struct ChunkHandlers {
    ChunkReader read = nullptr;      // called with the body for a non-empty chunk
    GameHook    reset = nullptr;     // run by the chunk pass before the walk
};
// Records the first load error of a chunk reader: "Error: <tag> chunk at
// offset 0x%x: <text>", also printed on the release console. Returns false.
bool GameFile_Fail(const char* tag, uint64_t fileOffset, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Registers the reader of a chunk tag ("SPRT", "ROOM", ...) that the chunk pass
// knows. A known tag without a reader is skipped.
void GameData_SetChunkReader(const char tag[4], ChunkHandlers handlers);
// Ends the process on a fatal load error (exit code 1 by default). When the
// hook returns, the load stops with false.
typedef void (*GameExitHook)(int code);

// Names the loader resolves in code references. The script engine's variable
// and function tables answer them unless the host operations name others.
struct CodeNameResolvers {
    // VarNames_Init (global capacity, instance capacity).
    void (*initVariables)(uint32_t globalCapacity, uint32_t instanceCapacity) = nullptr;
    // Variable_FindOrAdd: a slot id, never failing.
    int  (*findOrAddVariable)(const char* name) = nullptr;
    // Old format: a built-in's id, else 100000 + the name's place in the
    // list of old-format names (appended when new).
    int  (*findOrAddOldVariable)(const char* name) = nullptr;
    void (*resetOldVariables)() = nullptr;
    // Function_FindIndex: built-ins, 100000 + script, 500000 + extension; -1.
    int  (*findFunction)(const char* name) = nullptr;
    // Old format: an extension function's id, or -1.
    int  (*findExtensionFunction)(const char* name) = nullptr;
    // Old format: a built-in's index, or -1.
    int  (*findBuiltinFunction)(const char* name) = nullptr;
};

// ---------------------------------------------------------------------------
// The two walks and the load.

bool VantorLoadGame();                       // chooses and reads the game file
bool Game_PreLoad();                         // false: the load cannot go on (error set)
bool Game_LoadChunks(uint8_t* image, size_t size);
bool PrepareGame();

// ---------------------------------------------------------------------------
// Header (GEN8), options (OPTN) and languages (LANG).

struct GameHeader {
    const uint8_t* record = nullptr;
    uint8_t  debugFlag = 0;        // non-zero: built with debugging disabled
    int      bytecodeVersion = 0;
    bool     newFormat = false;    // bytecode version 15 or later
    char*    gameName = nullptr;
    char*    projectName = nullptr;
    char*    displayName = nullptr;
    int32_t  lastInstanceId = 0;
    int32_t  secondId = 0;
    int32_t  gameId = 0;
    int32_t  windowWidth = 0, windowHeight = 0;
    uint32_t windowFlags = 0;
    uint64_t featureMask = ~0ull;
    int32_t  debuggerPort = 0;
    int32_t* roomOrder = nullptr;
    uint32_t roomOrderCount = 0;
    double   gameSpeed = 0.0;      // frames per second (version 14 and later)
    bool     nativeCallsBanned = false;
    bool     extensionFlag = false;
};
extern GameHeader g_GameHeader;
bool Game_ReadHeader(const uint8_t* body, uint32_t length);
// The header's second id as a loaded saved game restores it.
void GameHeader_SetSecondId(int32_t secondId);

struct GameOptions {
    uint64_t bits = 0;
    bool showCursor = true;
    bool altEnterSwitches = true;
    bool pauseWhenInactive = false;
    bool errorsEndGame = false;
    bool wholePixelCollision = false;
    bool sandboxOff = false;
    bool copyOnWriteArrays = true;
    bool jsonRejectsTrailing = true;
    bool strictNumberParse = true;
    bool methodCallerIsOther = true;
    bool audioErrorsRaised = true;
    bool instanceChangeAllowed = true;
    float primitiveOffset = 1.0f;
    bool cursorPolling = false;
    uint32_t windowColour = 0xFF000000u;
    int  sleepMargin = 10;
    uint32_t drawColour = 0xFFFFFFFFu;
    uint32_t defaultDrawColour = 0xFFFFFFFFu;
    int  versionMajor = 0, versionMinor = 0, versionBuild = 0, versionRevision = 0;
};
extern GameOptions g_GameOptions;
// window_set_colour: the colour kept opaque (alpha byte 0xFF).
void Options_SetWindowColour(uint32_t rgb);
void Options_Reset();
bool Options_Load(const uint8_t* body, uint32_t length);

struct LanguageEntry { const char* key; const char* defaultText; const char** texts; };
struct LanguageTable {
    uint32_t languageCount = 0;
    const char** languages = nullptr;
    uint32_t entryCount = 0;
    LanguageEntry* entries = nullptr;
};
extern LanguageTable g_Languages;
bool Lang_Load(const uint8_t* body, uint32_t length);

// ---------------------------------------------------------------------------
// Strings, code and reference patching.

// Counts the variable chunk declares (used to size the global object, new
// instances' variable maps and each call's locals).
struct VariableCounts { uint32_t globals = 0, instances = 0, maxLocals = 0; };
extern VariableCounts g_VariableCounts;

// Rewrites every reference chain of VARI (pre-pass) and FUNC (chunk pass) and
// translates old instruction words (chunk pass). Exposed for tests.
bool Variables_Patch(const uint8_t* body, uint32_t length);
bool Functions_Patch(const uint8_t* body, uint32_t length);
bool GameCode_TranslateOldFormat();
// The current opcode of an old (version 14 and older) instruction word.
uint32_t GameCode_TranslateOldWord(uint32_t word);

// ---------------------------------------------------------------------------
// Scripts (SCPT), the GLOB list and preparation.

class CCodeEntry;
// One slot of the SCPT list: the script's name in the image and the index of
// its code in the CODE list. The script engine's own table (Script_Add) holds
// the running records; this keeps what the loader read.
struct GameScript {
    bool        empty = true;        // an offset of 0 in the list
    const char* name = nullptr;
    int32_t     codeIndex = -1;
    CCodeEntry* code = nullptr;      // made by GameScripts_Prepare
};
struct GameScriptTable {
    GameScript*  scripts = nullptr;
    uint32_t     count = 0;
    const char** names = nullptr;    // one per index; "Missing Func" for an empty slot
};
extern GameScriptTable g_GameScripts;

// What preparation needs of the engines around it, bound at start-up: code
// entries and their run (script engine), audio, gamepads, sequences, the GPU
// state stack. An unbound operation is skipped.
struct PrepareHooks {
    CCodeEntry* (*createCode)(int codeIndex) = nullptr;
    void (*destroyCode)(CCodeEntry* code) = nullptr;
    bool (*runGlobalInit)(CCodeEntry* code) = nullptr;   // Code_Run with the global object
    const char* (*lastError)() = nullptr;
    void (*reportLastError)() = nullptr;                 // raise and clear the last error
    bool (*gameEnded)() = nullptr;                       // pending room code is -100
    void (*audioInit)() = nullptr;                       // the audio module's start-up
    void (*gamepadInit)() = nullptr;
    void (*gameValues)() = nullptr;                      // score, lives, cursor, speed ...
    bool (*sequencesPrepare)() = nullptr;
    void (*gpuStatePush)() = nullptr;
};

// What the loader needs of the modules above it, in one table the host's
// entry registers at start-up. An unset operation is skipped.
struct GameDataHostOps {
    // Every module's built-ins (Builtins_RegisterAll), at the end of the
    // header pre-pass.
    GameHook registerBuiltins = nullptr;
    // A fatal load error; without it the process ends with exit code 1.
    GameExitHook exit = nullptr;
    // Extensions initialised before graphics start ("PreGraphicsInitFile" in
    // options.ini).
    void (*preGraphics)(const char* file, const char* argument) = nullptr;
    // The game's preparation; code creation, removal and the global
    // initialisers' run default to the script engine's own.
    PrepareHooks prepare;
    // The names of code references; unset members fall back to the script
    // engine's tables.
    CodeNameResolvers resolvers;
};
void GameData_SetHostOps(const GameDataHostOps& ops);
// The table registered, with the defaults filled in (a module that fills
// one entry reads it back, sets the entry and registers it again).
const GameDataHostOps& GameData_HostOps();
bool GameScripts_Prepare();
// The object built-ins (existence, name, sprite, mask, flags, parent, ancestry).
void Objects_InitFunctions();
// The room built-ins (existence, name, description, size, views, the room
// list's operations).
void Rooms_InitFunctions();

bool        Scripts_Load(const uint8_t* body, uint32_t length);
void        Scripts_Free();
// Index i, 100000 + i or 200000 + i; false out of range and for an empty slot.
bool        GameScripts_Exists(int index);
// The script's name without a leading "kvl_Script_", or "<undefined>".
const char* GameScripts_GetAssetName(int index);
int         GameScripts_FindIndexByName(const char* name);   // script index, or -1

// The debug file (".qvdebug") tables, offsets counted from its own start.
struct DebugFileTables {
    uint8_t* image = nullptr;
    size_t   size = 0;
    uint32_t lineMapCount = 0;  const uint8_t* lineMap = nullptr;    // DBGI a, s32 each
    uint32_t lineTableCount = 0; const uint8_t* lineTables = nullptr; // DBGI b, u32 offsets
    const uint8_t* sources = nullptr;  uint32_t sourceCount = 0;      // SCPT
    uint32_t instCount = 0; const uint8_t* inst = nullptr;            // INST
};
extern DebugFileTables g_DebugFile;
bool DebugFile_Load(uint8_t* image, size_t size);
// The n-th name of the INST list, the debugger's names of instance creation
// code: the entry is the offset of a record whose first word, when not 0, is
// the offset of the name's text. Null when the list has no such entry or
// the record or its text does not lie inside the debug file.
const char* DebugFile_InstanceName(uint32_t n);

// options.ini values the loader reads.
struct OptionsIniValues {
    bool     found = false;
    bool     debugMode = false;
    uint32_t diagnosticMask = 0;
    bool     scriptTrace = false;
    char     debugAddress[256] = {};
    int      debugPort = 0;
    bool     manualVsync = false;
    int      sleepMargin = 10;
};
extern OptionsIniValues g_OptionsIni;
// Reads an options.ini text (null: there is none) into the settings.
void OptionsIni_Apply(const char* text, size_t length);

// Paths VantorLoadGame derived.
const char* Game_GetFilePath();
const char* Game_GetDirectory();

// ---------------------------------------------------------------------------
// What the host's start-up needs from the loader.

// Reads the chosen game file whole (with "options.ini" beside it and the
// debug file when present). False when the file cannot be read.
bool VantorLoadGame(const char* gameFileName);
// Walks the loaded game file's chunks. False when the file is not a game file.
bool Game_LoadChunks();
// The game's window size from the header (640 x 480 until a header is read).
void Game_GetWindowSize(int* width, int* height);
// Drops the loaded game file (end of a start-up pass).
void GameData_Release();
// The loader's record: its shutdown drops the game file.
const ModuleRecord& GameData_Module();
