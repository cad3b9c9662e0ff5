// The script table (SCPT), its name lookups, and the preparation of the game
// after the chunk pass: code entries for every script, then the global
// initialisation scripts of the GLOB list.
#include "Files/GameData/GameFileInternal.h"
#include "Files/GameData/WorldChunks.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include "Platform/MemoryManager.h"
#include <new>
#include <string>
#include <unordered_map>

GameScriptTable g_GameScripts;

namespace {

std::unordered_map<std::string, int> s_scriptNames;

// The script engine's own operations, used for whatever the host did not bind.
CCodeEntry* Engine_CreateCode(int codeIndex) { return new CCodeEntry(codeIndex); }
void Engine_DestroyCode(CCodeEntry* code) { delete code; }
bool Engine_RunGlobalInit(CCodeEntry* code)
{
    // The global object is self and other of the global initialisers.
    CInstance* global = reinterpret_cast<CInstance*>(g_GlobalInstance);
    RValue result = RValue_Undefined();
    bool ok = Code_Run(global, global, code, &result, 1);
    ValueRelease(&result);
    return ok;
}

} // namespace

PrepareHooks Prepare_WithDefaults(const PrepareHooks& h)
{
    PrepareHooks out = h;
    if (!out.createCode) out.createCode = Engine_CreateCode;
    if (!out.destroyCode) out.destroyCode = Engine_DestroyCode;
    if (!out.runGlobalInit) out.runGlobalInit = Engine_RunGlobalInit;
    return out;
}

namespace {
const PrepareHooks& prepare() { return GameData_HostOps().prepare; }
CCodeEntry** s_globalInit = nullptr;
uint32_t s_globalInitCount = 0;

const char kMissing[] = "Missing Func";
const char kPrefix[] = "kvl_Script_";

} // namespace

void Scripts_Free()
{
    // Newest first: the engine's code list keeps the newest entry at its
    // head, so each entry then leaves the list from the front.
    for (uint32_t i = s_globalInitCount; i-- > 0;)
        if (s_globalInit[i] && prepare().destroyCode) prepare().destroyCode(s_globalInit[i]);
    for (uint32_t i = g_GameScripts.count; i-- > 0;) {
        GameScript& s = g_GameScripts.scripts[i];
        if (s.code && prepare().destroyCode) prepare().destroyCode(s.code);
    }
    MemMgr_Free(g_GameScripts.scripts);
    MemMgr_Free(g_GameScripts.names);
    g_GameScripts = GameScriptTable();
    s_scriptNames.clear();
    Script_Clear();
    MemMgr_Free(s_globalInit);
    s_globalInit = nullptr;
    s_globalInitCount = 0;
}

bool Scripts_Load(const uint8_t* body, uint32_t length)
{
    ChunkView c{"SCPT", body, length};
    Scripts_Free();
    uint32_t count = Rd32(body);
    if (!c.has(4, 4ull * count))
        return GameFile_Fail(c.tag, c.fileOffset(), "%u script offsets run past the chunk", count);
    auto* scripts = static_cast<GameScript*>(count ? MemMgr_Alloc(sizeof(GameScript) * (uint64_t)count) : nullptr);
    g_GameScripts.names = static_cast<const char**>(count ? MemMgr_Alloc(sizeof(char*) * (uint64_t)count) : nullptr);
    g_GameScripts.scripts = scripts;
    if (count && (!scripts || !g_GameScripts.names)) { Scripts_Free(); return false; }
    for (uint32_t i = 0; i < count; ++i) new (&scripts[i]) GameScript();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t entry = Rd32(body + 4 + 4ull * i);
        g_GameScripts.count = i + 1;
        if (entry == 0) {
            // The script engine's table keeps the index taken, with no name and no code.
            g_GameScripts.names[i] = kMissing;
            Script_Add(nullptr, nullptr);
            continue;
        }
        if (!GameFile_InImage(entry, 8))
            return GameFile_Fail(c.tag, c.fileOffset() + 4 + 4ull * i, "script %u at 0x%x lies outside the file", i, entry);
        const uint8_t* e = g_GameFile.image + entry;
        const char* name = GameFile_String(Rd32(e));
        if (!name) return GameFile_Fail(c.tag, entry, "script %u has no name inside the file", i);
        GameScript& s = scripts[i];
        s.empty = false;
        s.name = name;
        // Without a CODE chunk the word is the offset of source text, which
        // this runtime refuses when the scripts are prepared.
        s.codeIndex = g_GameFile.codePresent ? RdS32(e + 4) : -1;
        g_GameScripts.names[i] = name;
        s_scriptNames[name] = (int)i;
        Script_Add(name, nullptr);
    }
    return true;
}

int GameScripts_TableIndex(int index)
{
    if (index >= 200000) return index - 200000;
    if (index >= 100000) return index - 100000;
    return index;
}

bool GameScripts_Exists(int index)
{
    index = GameScripts_TableIndex(index);
    return index >= 0 && (uint32_t)index < g_GameScripts.count && !g_GameScripts.scripts[index].empty;
}

const char* GameScripts_GetAssetName(int index)
{
    if (!GameScripts_Exists(index)) return "<undefined>";
    index = GameScripts_TableIndex(index);
    const char* name = g_GameScripts.names[index];
    if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) == 0) return name + sizeof kPrefix - 1;
    return name;
}

int GameScripts_FindIndexByName(const char* name)
{
    if (!name) return -1;
    auto it = s_scriptNames.find(name);
    return it == s_scriptNames.end() ? -1 : it->second;
}

// ---------------------------------------------------------------------------

bool GameScripts_Prepare()
{
    for (uint32_t i = 0; i < g_GameScripts.count; ++i) {
        GameScript* s = &g_GameScripts.scripts[i];
        if (s->empty) continue;
        if (!g_GameFile.codePresent) {
            const char* last = prepare().lastError ? prepare().lastError() : "";
            char text[1024];
            std::snprintf(text, sizeof text, "COMPILATION ERROR in Script: %s\n%s", s->name, last ? last : "");
            GameFile_Fail("SCPT", 0, "%s", text);
            return false;
        }
        if (!s->code) s->code = prepare().createCode(s->codeIndex);
        if (CScript* record = Script_Get((int)i)) record->code = s->code;
    }

    uint32_t count = g_GameFile.globCount;
    if (count == 0) return true;
    s_globalInit = static_cast<CCodeEntry**>(MemMgr_Alloc(sizeof(CCodeEntry*) * (uint64_t)count));
    if (!s_globalInit) return false;
    s_globalInitCount = count;
    for (uint32_t i = 0; i < count; ++i) {
        if (prepare().gameEnded && prepare().gameEnded()) break;
        int32_t codeIndex = RdS32(g_GameFile.globList + 4ull * i);
        if (codeIndex < 0 || (uint32_t)codeIndex >= g_GameFile.codeCount) {
            GameFile_Fail("GLOB", (uint64_t)(g_GameFile.globList - g_GameFile.image) + 4ull * i,
                          "global initialiser %u names code %d of %u", i, codeIndex, g_GameFile.codeCount);
            return false;
        }
        if (!prepare().createCode) continue;
        s_globalInit[i] = prepare().createCode(codeIndex);
        if (s_globalInit[i] && prepare().runGlobalInit && !prepare().runGlobalInit(s_globalInit[i])) {
            // The failure is reported by the engine; the remaining initialisers still run.
            if (prepare().reportLastError) prepare().reportLastError();
        }
    }
    return true;
}

bool PrepareGame()
{
    ReleaseConsole.Output("Audio_Init()\n");
    if (!g_GameLoadSettings.noAudio && prepare().audioInit) prepare().audioInit();
    if (prepare().gamepadInit) prepare().gamepadInit();

    ReleaseConsole.Output("Game_Prepare()\n");
    g_GameOptions.drawColour = g_GameOptions.defaultDrawColour;
    if (prepare().gameValues) prepare().gameValues();

    // Sprites get the sequences they carry before any script runs: the
    // global init may already ask a sprite for its origin or its timing.
    if (prepare().sequencesPrepare && !prepare().sequencesPrepare()) {
        ShowErrorMessageBox("Failed to prepare Sequences");
        return false;
    }
    // The global init may already place instances.
    WorldChunks_StartIdCounter();
    ReleaseConsole.Output("GameScripts_Prepare() \n");
    if (!GameScripts_Prepare()) {
        ShowErrorMessageBox("Failed to compile the scripts.");
        return false;
    }
    ReleaseConsole.Output("TimeLine_Prepare() \n");
    ReleaseConsole.Output("Object_Prepare() \n");
    ReleaseConsole.Output("Room_Prepare() \n");
    WorldChunks_Prepare();
    if (prepare().gpuStatePush) prepare().gpuStatePush();
    ReleaseConsole.Output("Finished PrepareGame() \n");
    return true;
}
