// Accessors of the global built-in variables that do not read the room:
// the running call's arguments, constants, score, lives and health, game
// identity and folders, instance counts, input, captions, time and calendar,
// the last error. The values kept here are reset at every start-up.
#include "Files/World/BuiltinAccessors.h"
#include "Files/World/BuiltinVariables.h"
#include "Files/World/Instance.h"
#include "Files/World/Room.h"
#include "Files/Host/FileSystem.h"
#include "Files/Host/Log.h"
#include "Files/Host/Timing.h"
#include "Files/Script/Args.h"
#include "Files/Script/Error.h"
#include "Files/Script/Interpreter.h"
#include "Platform/MemoryManager.h"
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>

int32_t BuiltinVariables_AsyncLoadMap = -1;
int32_t BuiltinVariables_EventDataMap = -1;
bool    GlobalVariables_LocalTime = true;

namespace {

BuiltinHostHooks s_host{};

struct GlobalState {
    int32_t transitionKind = 0;
    int32_t score = 0;
    int32_t lives = -1;
    double  health = 100;
    int32_t gameId = 0;
    bool    debugBuild = false;
    bool    showScore = true, showLives = false, showHealth = false;
    bool    showScoreWasSet = false;
    ScriptString* captionScore = nullptr;
    ScriptString* captionLives = nullptr;
    ScriptString* captionHealth = nullptr;
    int32_t cursorSprite = -1;
    int32_t fontTexturePageSize = 1024;
    std::string displayName = "Made with Tarnwick";
    std::string projectName;
    std::string workingDirectory;
    bool        workingDirectorySet = false;
    char        cacheDirectory[260] = {};
    bool        cacheDirectoryMade = false;
};
GlobalState s_state;

void SetNumber(RValue* out, double d) { *out = RValue_Number(d); }

// A counted text record holding its own copy of text.
ScriptString* NewRecord(const char* text)
{
    RValue v = RValue_Undefined();
    RValue_SetString(&v, text);
    return v.str;   // the value's reference passes to the caller
}
void ReplaceRecord(ScriptString*& slot, ScriptString* record)
{
    if (record) ++record->refCount;
    if (slot) StringRelease(slot);
    slot = record;
}
void RecordSetter(ScriptString*& slot, const RValue* v)
{
    // Another kind of value clears the caption.
    ReplaceRecord(slot, (v->kind & VALUE_KIND_MASK) == VALUE_STRING ? v->str : nullptr);
}
void RecordGetter(const ScriptString* slot, RValue* out)
{
    *out = RValue_Undefined();
    RValue_SetStringRecord(out, slot);
}

void SetText(RValue* out, const char* text)
{
    *out = RValue_Undefined();
    RValue_SetString(out, text ? text : "");
}

// A folder as a string with its trailing separator.
void SetDirectory(RValue* out, const char* path)
{
    std::string p = path ? path : "";
    if (!p.empty() && p.back() != '/' && p.back() != '\\') p += '\\';
    SetText(out, p.c_str());
}

// ---- Arguments ---------------------------------------------------------------

bool GV_ArgumentRelative(CInstance*, int, RValue* out) { SetNumber(out, 0); return true; }
bool GV_Argument(CInstance*, int index, RValue* out)
{
    if (index < 0 || index >= g_VMArgc || !g_VMArgs) {
        Error_Raise("illegal access of argument, argument is not provided to script");
        return false;
    }
    ValueFree(out);
    ValueCopy(out, &g_VMArgs[index]);
    return true;
}
bool SV_Argument(CInstance*, int index, RValue* v)
{
    const int k = (index >= 0 && index < 16) ? index : 0;
    // Writes stay inside the arguments the interpreter passed.
    if (k < g_VMArgc && g_VMArgs) RValue_ArraySet(&g_VMArgs[k], v, nullptr, int(ARRAY_INDEX_NONE));
    return true;
}
template <int K>
bool GV_ArgumentK(CInstance*, int index, RValue* out)
{
    ValueFree(out);
    if (g_VMArgc > K && g_VMArgs) {
        if (index == int(ARRAY_INDEX_NONE)) ValueCopy(out, &g_VMArgs[K]);
        else RValue_ArrayGet(out, &g_VMArgs[K], nullptr, index, false, false);
    }
    return true;
}
template <int K>
bool SV_ArgumentK(CInstance*, int index, RValue* v)
{
    if (K < g_VMArgc && g_VMArgs) RValue_ArraySet(&g_VMArgs[K], v, nullptr, index);
    return true;
}
bool GV_ArgumentCount(CInstance*, int, RValue* out) { ValueFree(out); SetNumber(out, g_VMArgc); return true; }
bool GV_DebugMode(CInstance*, int, RValue* out) { SetNumber(out, s_state.debugBuild ? 1 : 0); return true; }

// ---- Game state ----------------------------------------------------------------

bool GV_TransitionKind(CInstance*, int, RValue* out) { SetNumber(out, s_state.transitionKind); return true; }
bool SV_TransitionKind(CInstance*, int, RValue*)
{
    DebugConsole_Printf("BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn "
                        "SV_TransitionKind() .\n");
    s_state.transitionKind = 0;
    return true;
}
bool GV_TransitionSteps(CInstance*, int, RValue* out) { SetNumber(out, 0); return true; }
bool SV_TransitionSteps(CInstance*, int, RValue*) { return true; }
bool GV_Score(CInstance*, int, RValue* out) { SetNumber(out, s_state.score); return true; }
bool SV_Score(CInstance*, int, RValue* v) { s_state.score = BuiltinValue_Rounded(v); return true; }
bool GV_Lives(CInstance*, int, RValue* out) { SetNumber(out, s_state.lives); return true; }
bool SV_Lives(CInstance*, int, RValue* v)
{
    const int32_t old = s_state.lives;
    s_state.lives = BuiltinValue_Rounded(v);
    // Other event 6 (no more lives) when the last life goes.
    if (old > 0 && s_state.lives < 1 && s_host.broadcastEvent) s_host.broadcastEvent(7, 6);
    return true;
}
bool GV_Health(CInstance*, int, RValue* out) { SetNumber(out, s_state.health); return true; }
bool SV_Health(CInstance*, int, RValue* v)
{
    const double old = s_state.health;
    s_state.health = BuiltinValue_Number(v);
    // Other event 9 (no more health).
    if (old > 0 && s_state.health <= 0 && s_host.broadcastEvent) s_host.broadcastEvent(7, 9);
    return true;
}
bool GV_GameId(CInstance*, int, RValue* out) { SetNumber(out, s_state.gameId); return true; }
bool GV_GameDisplayName(CInstance*, int, RValue* out) { SetText(out, s_state.displayName.c_str()); return true; }
bool GV_GameProjectName(CInstance*, int, RValue* out) { SetText(out, s_state.projectName.c_str()); return true; }
bool GV_GameSaveId(CInstance*, int, RValue* out) { SetDirectory(out, SavePrePend_Get()); return true; }
bool GV_WorkingDirectory(CInstance*, int, RValue* out) { SetDirectory(out, s_state.workingDirectory.c_str()); return true; }
bool GV_TempDirectory(CInstance*, int, RValue* out)
{
    // The run's temporary folder belongs to the file code, which makes it on demand.
    *out = RValue_Undefined();
    return true;
}
bool GV_CacheDirectory(CInstance*, int, RValue* out)
{
    ValueFree(out);
    if (s_state.cacheDirectoryMade) { SetText(out, s_state.cacheDirectory); return true; }
    if (s_state.projectName.empty()) return true;
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp && *tmp) ? tmp : "/tmp";
    if (base.back() != '/') base += '/';
    if (base.size() + s_state.projectName.size() + 2 > sizeof s_state.cacheDirectory) {
        DebugConsole_Printf("Unable to create cache directory - buffer too short for GetTempPath() path\n");
        return true;
    }
    std::snprintf(s_state.cacheDirectory, sizeof s_state.cacheDirectory, "%s%s/", base.c_str(),
                  s_state.projectName.c_str());
    if (mkdir(s_state.cacheDirectory, 0700) == 0 || errno == EEXIST) {
        PathList_Add(g_ReadAllowList, s_state.cacheDirectory, true);
        PathList_Add(g_WriteAllowList, s_state.cacheDirectory, true);
        s_state.cacheDirectoryMade = true;
        SetText(out, s_state.cacheDirectory);
        return true;
    }
    DebugConsole_Printf("Unable to create cache directory %s (%u)\n", s_state.cacheDirectory, unsigned(errno));
    return true;
}
bool GV_ProgramDirectory(CInstance*, int, RValue* out)
{
    std::string exe = Path_ExecutableFile() ? Path_ExecutableFile() : "";
    const size_t cut = exe.find_last_of("/\\");
    SetDirectory(out, cut == std::string::npos ? "" : exe.substr(0, cut).c_str());
    return true;
}

// Active instances of the current room in list order.
bool GV_InstanceCount(CInstance*, int, RValue* out)
{
    if (!Room_Current) { SetNumber(out, -1); return true; }
    int n = 0;
    for (CInstance* i = Room_Current->activeFirst; i; i = i->roomNext) ++n;
    SetNumber(out, n);
    return true;
}
bool GV_InstanceId(CInstance*, int index, RValue* out)
{
    int id = -4;   // noone
    if (Room_Current && index >= 0) {
        int n = 0;
        for (CInstance* i = Room_Current->activeFirst; i; i = i->roomNext, ++n)
            if (n == index) { id = i->id; break; }
    }
    *out = RValue_Ref(REF_TAG_INSTANCE, id);
    return true;
}

// ---- Display and captions -------------------------------------------------------

bool GV_CursorSprite(CInstance*, int, RValue* out) { SetNumber(out, s_state.cursorSprite); return true; }
bool SV_CursorSprite(CInstance*, int, RValue* v) { s_state.cursorSprite = BuiltinValue_Rounded(v); return true; }
bool GV_ShowScore(CInstance*, int, RValue* out) { SetNumber(out, s_state.showScore); return true; }
bool SV_ShowScore(CInstance*, int, RValue* v) { s_state.showScore = BuiltinValue_Flag(v); s_state.showScoreWasSet = true; return true; }
bool GV_ShowLives(CInstance*, int, RValue* out) { SetNumber(out, s_state.showLives); return true; }
bool SV_ShowLives(CInstance*, int, RValue* v) { s_state.showLives = BuiltinValue_Flag(v); return true; }
bool GV_ShowHealth(CInstance*, int, RValue* out) { SetNumber(out, s_state.showHealth); return true; }
bool SV_ShowHealth(CInstance*, int, RValue* v) { s_state.showHealth = BuiltinValue_Flag(v); return true; }
bool GV_CaptionScore(CInstance*, int, RValue* out) { RecordGetter(s_state.captionScore, out); return true; }
bool SV_CaptionScore(CInstance*, int, RValue* v) { RecordSetter(s_state.captionScore, v); return true; }
bool GV_CaptionLives(CInstance*, int, RValue* out) { RecordGetter(s_state.captionLives, out); return true; }
bool SV_CaptionLives(CInstance*, int, RValue* v) { RecordSetter(s_state.captionLives, v); return true; }
bool GV_CaptionHealth(CInstance*, int, RValue* out) { RecordGetter(s_state.captionHealth, out); return true; }
bool SV_CaptionHealth(CInstance*, int, RValue* v) { RecordSetter(s_state.captionHealth, v); return true; }
bool GV_FontTexturePageSize(CInstance*, int, RValue* out) { *out = RValue_Int64(s_state.fontTexturePageSize); return true; }
bool SV_FontTexturePageSize(CInstance*, int, RValue* v) { s_state.fontTexturePageSize = Arg_GetInt32(v, 0); return true; }
bool GV_ApplicationSurface(CInstance*, int, RValue* out)
{
    *out = RValue_Ref(REF_TAG_SURFACE, s_host.applicationSurface ? s_host.applicationSurface() : -1);
    return true;
}

// ---- Time ------------------------------------------------------------------------

bool GV_Fps(CInstance*, int, RValue* out) { SetNumber(out, s_host.fps ? s_host.fps() : 0); return true; }
bool GV_FpsReal(CInstance*, int, RValue* out) { SetNumber(out, s_host.fpsReal ? s_host.fpsReal() : 0.0f); return true; }
bool GV_CurrentTime(CInstance*, int, RValue* out) { SetNumber(out, double(Timing_Now() / 1000)); return true; }

template <int Field>
bool GV_Calendar(CInstance*, int, RValue* out)
{
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    if (GlobalVariables_LocalTime) localtime_r(&now, &t);
    else gmtime_r(&now, &t);
    int v = 0;
    switch (Field) {
    case 0: v = t.tm_year + 1900; break;
    case 1: v = t.tm_mon + 1; break;
    case 2: v = t.tm_mday; break;
    case 3: v = t.tm_wday; break;
    case 4: v = t.tm_hour; break;
    case 5: v = t.tm_min; break;
    default: v = t.tm_sec; break;
    }
    SetNumber(out, v);
    return true;
}

// ---- Errors ----------------------------------------------------------------------

bool GV_ErrorOccurred(CInstance*, int, RValue* out) { SetNumber(out, g_ErrorOccurred ? 1 : 0); return true; }
bool SV_ErrorOccurred(CInstance*, int, RValue* v)
{
    // The payload is read as a double whatever the kind.
    g_ErrorOccurred = v->real >= 0.5;
    return true;
}
bool GV_ErrorLast(CInstance*, int, RValue* out) { RecordGetter(g_ErrorLast, out); return true; }
bool SV_ErrorLast(CInstance*, int, RValue* v) { RecordSetter(g_ErrorLast, v); return true; }
bool GV_EventAction(CInstance*, int, RValue* out) { SetNumber(out, 0); return true; }

} // namespace

// ---- Seams ---------------------------------------------------------------------------

void BuiltinVariables_SetHostHooks(const BuiltinHostHooks* hooks) { s_host = hooks ? *hooks : BuiltinHostHooks{}; }
const BuiltinHostHooks& BuiltinHost_Hooks() { return s_host; }
double  BuiltinHost_FrameRate() { return s_host.frameRateGet ? s_host.frameRateGet() : 30.0; }
int64_t BuiltinHost_DeltaTime() { return s_host.deltaTime ? s_host.deltaTime() : 0; }
int32_t BuiltinHost_DisplayAA() { return s_host.displayAA ? s_host.displayAA() : 0; }
bool    BuiltinHost_LayerFind(int id, int* type) { return s_host.layerFind && s_host.layerFind(id, type); }
bool    BuiltinHost_LayerLeave(CInstance* inst) { return s_host.layerLeave && s_host.layerLeave(inst); }
void    BuiltinHost_LayerJoin(CInstance* inst, int id) { if (s_host.layerJoin) s_host.layerJoin(inst, id); }

void GlobalVariables_Reset()
{
    ScriptString* score = NewRecord("Score: '");
    ScriptString* lives = NewRecord("Lives: ");
    ScriptString* health = NewRecord("Health: ");
    if (s_state.captionScore) StringRelease(s_state.captionScore);
    if (s_state.captionLives) StringRelease(s_state.captionLives);
    if (s_state.captionHealth) StringRelease(s_state.captionHealth);
    const std::string wd = s_state.workingDirectory;
    const bool wdSet = s_state.workingDirectorySet;
    s_state = GlobalState{};
    s_state.workingDirectory = wd;   // made once per run
    s_state.workingDirectorySet = wdSet;
    s_state.captionScore = score;
    s_state.captionLives = lives;
    s_state.captionHealth = health;
}

void GlobalVariables_SetGame(int32_t gameId, bool debugBuild, const char* displayName, const char* projectName)
{
    s_state.gameId = gameId;
    s_state.debugBuild = debugBuild;
    if (displayName) s_state.displayName = displayName;
    if (projectName) s_state.projectName = projectName;
}

void Game_SetProgramDirectory(const char* path)
{
    if (s_state.workingDirectorySet || !path) return;
    std::string p = path;
    size_t cut = p.find_last_of('/');
    if (cut == std::string::npos) cut = p.find_last_of('\\');
    s_state.workingDirectorySet = true;
    if (cut == std::string::npos) return;   // no separator: an empty folder, nothing printed
    s_state.workingDirectory = p.substr(0, cut + 1);
    static const char* rule = "#########################################################################\n";
    StartupLog->Output("%s", rule);
    StartupLog->Output("####!!!!$$$$$$ pwd - %s\n", s_state.workingDirectory.c_str());
    StartupLog->Output("%s", rule);
}

#define ARGK(k) {"argument" #k, GV_ArgumentK<k>, SV_ArgumentK<k>}
const BuiltinAccessor GlobalVariables_Accessors[] = {
    {"argument_relative", GV_ArgumentRelative, nullptr},
    {"argument", GV_Argument, SV_Argument},
    ARGK(0), ARGK(1), ARGK(2), ARGK(3), ARGK(4), ARGK(5), ARGK(6), ARGK(7),
    ARGK(8), ARGK(9), ARGK(10), ARGK(11), ARGK(12), ARGK(13), ARGK(14), ARGK(15),
    {"argument_count", GV_ArgumentCount, nullptr},
    {"debug_mode", GV_DebugMode, nullptr},
    {"transition_kind", GV_TransitionKind, SV_TransitionKind},
    {"transition_steps", GV_TransitionSteps, SV_TransitionSteps},
    {"score", GV_Score, SV_Score},
    {"lives", GV_Lives, SV_Lives},
    {"health", GV_Health, SV_Health},
    {"game_id", GV_GameId, nullptr},
    {"game_display_name", GV_GameDisplayName, nullptr},
    {"game_project_name", GV_GameProjectName, nullptr},
    {"game_save_id", GV_GameSaveId, nullptr},
    {"working_directory", GV_WorkingDirectory, nullptr},
    {"temp_directory", GV_TempDirectory, nullptr},
    {"cache_directory", GV_CacheDirectory, nullptr},
    {"program_directory", GV_ProgramDirectory, nullptr},
    {"instance_count", GV_InstanceCount, nullptr},
    {"instance_id", GV_InstanceId, nullptr},
    {"cursor_sprite", GV_CursorSprite, SV_CursorSprite},
    {"show_score", GV_ShowScore, SV_ShowScore},
    {"show_lives", GV_ShowLives, SV_ShowLives},
    {"show_health", GV_ShowHealth, SV_ShowHealth},
    {"caption_score", GV_CaptionScore, SV_CaptionScore},
    {"caption_lives", GV_CaptionLives, SV_CaptionLives},
    {"caption_health", GV_CaptionHealth, SV_CaptionHealth},
    {"fps", GV_Fps, nullptr},
    {"fps_real", GV_FpsReal, nullptr},
    {"current_time", GV_CurrentTime, nullptr},
    {"current_year", GV_Calendar<0>, nullptr},
    {"current_month", GV_Calendar<1>, nullptr},
    {"current_day", GV_Calendar<2>, nullptr},
    {"current_weekday", GV_Calendar<3>, nullptr},
    {"current_hour", GV_Calendar<4>, nullptr},
    {"current_minute", GV_Calendar<5>, nullptr},
    {"current_second", GV_Calendar<6>, nullptr},
    {"event_action", GV_EventAction, nullptr},
    {"error_occurred", GV_ErrorOccurred, SV_ErrorOccurred},
    {"error_last", GV_ErrorLast, SV_ErrorLast},
    {"application_surface", GV_ApplicationSurface, nullptr},
    {"font_texture_page_size", GV_FontTexturePageSize, SV_FontTexturePageSize},
};
#undef ARGK
const int GlobalVariables_AccessorCount = int(sizeof(GlobalVariables_Accessors) / sizeof(GlobalVariables_Accessors[0]));
