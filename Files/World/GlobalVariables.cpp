// Accessors of the global built-in variables that do not read the room:
// the running call's arguments, constants, score, lives and health, game
// identity and folders, instance counts, input, captions, time and calendar,
// the last error. The values kept here are reset at every start-up.
#include "Files/IO/Files.h"
#include "Files/World/BuiltinAccessors.h"
#include "Files/World/BuiltinVariables.h"
#include "Files/World/Instance.h"
#include "Files/World/EventDispatch.h"
#include "Files/World/Room.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include "Platform/MemoryManager.h"
#include "Files/World/WorldState.h"
#include <iterator>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>

namespace {
// Implements the readers (GV_) and writers (SV_) behind global built-in variables and lists them
// by name in kGlobalAccessors, which GlobalVariables_AccessorTable hands out. Values come from
// s_state, from the current room and its views, from the running call's arguments, or from the
// host through the optional hooks in s_host. An accessor returns true when the access is done,
// even if a write was ignored, and false after raising an error. GlobalVariables_Reset must run
// before GlobalVariables_SetGame, because it replaces the game's identity along with the other
// values.
int32_t s_asyncLoadMap = -1;
// Both map ids lie outside GlobalState, so GlobalVariables_Reset leaves them as they are.
int32_t s_eventDataMap = -1;
} // namespace
int32_t BuiltinVariables_AsyncLoadMap() { return s_asyncLoadMap; }
int32_t BuiltinVariables_EventDataMap() { return s_eventDataMap; }
void BuiltinVariables_SetAsyncLoadMap(int32_t mapId) { s_asyncLoadMap = mapId; }
void BuiltinVariables_SetEventDataMap(int32_t mapId) { s_eventDataMap = mapId; }

namespace {

// A copy of the host's hooks, all null until BuiltinVariables_SetHostHooks is called. Any hook may
// be missing, so test it before the call and give a fallback.
BuiltinHostHooks s_host{};

// The initialisers are the start-up values, since GlobalVariables_Reset assigns a fresh
// GlobalState. The caption pointers each own one reference that no destructor releases, so release
// them before overwriting the structure.
struct GlobalState {
    int32_t transitionKind = 0;
    int32_t score = 0;
    // Starting below zero means that a first write of 0 does not count as losing the last life in
    // SV_Lives.
    int32_t lives = -1;
    double  health = 100;
    int32_t gameId = 0;
    bool    debugBuild = false;
    bool    showScore = true, showLives = false, showHealth = false;
    // Set by a write to show_score even if the value stays the same; it travels with the score
    // values.
    bool    showScoreWasSet = false;
    ScriptString* captionScore = nullptr;
    ScriptString* captionLives = nullptr;
    ScriptString* captionHealth = nullptr;
    int32_t cursorSprite = -1;
    int32_t fontTexturePageSize = 1024;
    std::string displayName = "Made with Tarnwick";
    std::string projectName;
    std::string workingDirectory;
    // Kept apart from the string because a program path without a separator leaves the folder
    // empty but still settled.
    bool        workingDirectorySet = false;
    // Holds a usable path only once cacheDirectoryMade is true; a failed attempt may leave text
    // here.
    char        cacheDirectory[260] = {};
    bool        cacheDirectoryMade = false;
};
GlobalState s_state;

void SetNumber(RValue* out, double d) { *out = RValue_Number(d); }

// The host's hook takes the place of the room broadcast; the two do not both run.
void Broadcast(int type, int number)
{
    if (s_host.broadcastEvent) s_host.broadcastEvent(type, number);
    else Room_BroadcastEvent(type, number);
}

// A counted text record holding its own copy of text.
ScriptString* NewRecord(const char* text)
{
    RValue v = RValue_Undefined();
    RValue_SetString(&v, text);
    return v.str;   // the value's reference passes to the caller
}
// The slot takes its own reference to the record; a null record just clears the slot.
void ReplaceRecord(ScriptString*& slot, ScriptString* record)
{
    // Counting up before releasing keeps the record alive when it is already the one in the slot.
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
    // A null text reads as an empty string.
    RValue_SetString(out, text ? text : "");
}

// A folder as a string with its trailing separator.
void SetDirectory(RValue* out, const char* path)
{
    std::string p = path ? path : "";
    // Either kind of slash counts as the ending, but a backslash is what gets added. An empty path
    // stays empty, so it is not turned into a root folder.
    if (!p.empty() && p.back() != '/' && p.back() != '\\') p += '\\';
    SetText(out, p.c_str());
}

// ---- Arguments ---------------------------------------------------------------

bool GV_ArgumentRelative(CInstance*, int, RValue* out) { SetNumber(out, g_WorldState.argumentRelative ? 1 : 0); return true; }
// Here index is the argument's number. A number outside the passed arguments raises an error and
// returns false, unlike argument0 to argument15, which tolerate a missing argument.
bool GV_Argument(CInstance*, int index, RValue* out)
{
    if (index < 0 || index >= g_VMArgc || !g_VMArgs) {
        Error_Raise("illegal access of argument, argument is not provided to script");
        return false;
    }
    // out may still hold a counted value, which must be released before the copy overwrites it.
    ValueFree(out);
    ValueCopy(out, &g_VMArgs[index]);
    return true;
}
bool SV_Argument(CInstance*, int index, RValue* v)
{
    // A number outside 0 to 15 falls back to argument 0: a write to argument[20] lands in the
    // first argument.
    const int k = (index >= 0 && index < 16) ? index : 0;
    // Writes stay inside the arguments the interpreter passed.
    if (k < g_VMArgc && g_VMArgs) RValue_ArraySet(&g_VMArgs[k], v, nullptr, int(ARRAY_INDEX_NONE));
    return true;
}
// K is the argument's number and index a subscript into it: argument3[2] arrives as K = 3, index =
// 2. If the call passed too few arguments, out is just freed and the read still succeeds.
template <int K>
bool GV_ArgumentK(CInstance*, int index, RValue* out)
{
    ValueFree(out);
    if (g_VMArgc > K && g_VMArgs) {
        // Without a subscript the argument is copied whole; with one, a single element is read
        // from it.
        if (index == int(ARRAY_INDEX_NONE)) ValueCopy(out, &g_VMArgs[K]);
        else RValue_ArrayGet(out, &g_VMArgs[K], nullptr, index, false, false);
    }
    return true;
}
// A write to an argument that was not passed is dropped without an error.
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
// The given value is ignored: a write logs the message and leaves the kind at 0.
bool SV_TransitionKind(CInstance*, int, RValue*)
{
    DebugConsole_Printf("BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn "
                        "SV_TransitionKind() .\n");
    s_state.transitionKind = 0;
    return true;
}
// Reads as 0 and accepts writes without storing them.
bool GV_TransitionSteps(CInstance*, int, RValue* out) { SetNumber(out, 0); return true; }
bool SV_TransitionSteps(CInstance*, int, RValue*) { return true; }
bool GV_Score(CInstance*, int, RValue* out) { SetNumber(out, s_state.score); return true; }
bool SV_Score(CInstance*, int, RValue* v) { s_state.score = BuiltinValue_Rounded(v); return true; }
bool GV_Lives(CInstance*, int, RValue* out) { SetNumber(out, s_state.lives); return true; }
bool SV_Lives(CInstance*, int, RValue* v)
{
    // The old value decides whether this write crosses zero: 3 to 0 fires the event, 0 to -1 does
    // not. The new value is stored before the broadcast, so handlers already read it.
    const int32_t old = s_state.lives;
    s_state.lives = BuiltinValue_Rounded(v);
    // Other event 6 (no more lives) when the last life goes.
    if (old > 0 && s_state.lives < 1) Broadcast(7, 6);
    return true;
}
bool GV_Health(CInstance*, int, RValue* out) { SetNumber(out, s_state.health); return true; }
bool SV_Health(CInstance*, int, RValue* v)
{
    // Health is not rounded as lives are, so 0.5 still counts as alive: 100 to 0.5 fires nothing,
    // and 0.5 to 0 fires the event.
    const double old = s_state.health;
    s_state.health = BuiltinValue_Number(v);
    // Other event 9 (no more health).
    if (old > 0 && s_state.health <= 0) Broadcast(7, 9);
    return true;
}
bool GV_GameId(CInstance*, int, RValue* out) { SetNumber(out, s_state.gameId); return true; }
bool GV_GameDisplayName(CInstance*, int, RValue* out) { SetText(out, s_state.displayName.c_str()); return true; }
bool GV_GameProjectName(CInstance*, int, RValue* out) { SetText(out, s_state.projectName.c_str()); return true; }
bool GV_GameSaveId(CInstance*, int, RValue* out) { SetDirectory(out, SavePrePend_Get()); return true; }
bool GV_WorkingDirectory(CInstance*, int, RValue* out) { SetDirectory(out, s_state.workingDirectory.c_str()); return true; }
bool GV_TempDirectory(CInstance*, int, RValue* out) { SetDirectory(out, TempDirectory_Get()); return true; }
// Makes the folder on the first successful read and returns the stored path afterwards. A failure
// leaves out freed, still returns true, and is tried again at the next read.
bool GV_CacheDirectory(CInstance*, int, RValue* out)
{
    ValueFree(out);
    if (s_state.cacheDirectoryMade) { SetText(out, s_state.cacheDirectory); return true; }
    // Without a project name the path would name the temporary folder itself and open all of it
    // through the lists below.
    if (s_state.projectName.empty()) return true;
    // An unset or empty TMPDIR falls back to /tmp.
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp && *tmp) ? tmp : "/tmp";
    if (base.back() != '/') base += '/';
    // The 2 covers the closing slash and the terminator. With "/tmp/" (5 characters) a name of 253
    // makes exactly 260 and fits; 254 is refused.
    if (base.size() + s_state.projectName.size() + 2 > sizeof s_state.cacheDirectory) {
        DebugConsole_Printf("Unable to create cache directory - buffer too short for GetTempPath() path\n");
        return true;
    }
    std::snprintf(s_state.cacheDirectory, sizeof s_state.cacheDirectory, "%s%s/", base.c_str(),
                  s_state.projectName.c_str());
    // A folder left by an earlier run counts as made. Mode 0700 keeps other users out of a new
    // one.
    if (mkdir(s_state.cacheDirectory, 0700) == 0 || errno == EEXIST) {
        // Scripts need the folder on both lists to read and write there. The early return above
        // keeps it from being added again at later reads.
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
    // The executable's path can be null. A path without a separator gives an empty folder.
    std::string exe = FileSystem_ExecutableFile() ? FileSystem_ExecutableFile() : "";
    const size_t cut = exe.find_last_of("/\\");
    SetDirectory(out, cut == std::string::npos ? "" : exe.substr(0, cut).c_str());
    return true;
}

// Active instances of the current room in list order.
bool GV_InstanceCount(CInstance*, int, RValue* out)
{
    // No current room reads as -1, which a script can tell from an empty room's 0.
    if (!Room_Current) { SetNumber(out, -1); return true; }
    int n = 0;
    // The list is counted afresh at each read, so the cost grows with the number of instances.
    for (CInstance* i = Room_Current->activeFirst; i; i = i->roomNext) ++n;
    SetNumber(out, n);
    return true;
}
bool GV_InstanceId(CInstance*, int index, RValue* out)
{
    // Stays at this value without a room, for a negative index, or for one past the end of the
    // list.
    int id = -4;   // noone
    if (Room_Current && index >= 0) {
        // Walks from the head to the wanted position, so a script loop over instance_id[0..n-1]
        // costs about n squared steps. Positions shift when the active list changes.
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
// Without a host hook the reference names surface -1.
bool GV_ApplicationSurface(CInstance*, int, RValue* out)
{
    *out = RValue_Ref(REF_TAG_SURFACE, s_host.applicationSurface ? s_host.applicationSurface() : -1);
    return true;
}

// ---- Time ------------------------------------------------------------------------

bool GV_Fps(CInstance*, int, RValue* out) { SetNumber(out, s_host.fps ? s_host.fps() : 0); return true; }
bool GV_FpsReal(CInstance*, int, RValue* out) { SetNumber(out, s_host.fpsReal ? s_host.fpsReal() : 0.0f); return true; }
// Timing_Now counts microseconds; the integer division drops a part millisecond, so 1999 reads as
// 1.
bool GV_CurrentTime(CInstance*, int, RValue* out) { SetNumber(out, double(Timing_Now() / 1000)); return true; }

// Field picks the part at compile time. The clock is read anew at each access, so a script reading
// several parts can straddle a change of second.
template <int Field>
bool GV_Calendar(CInstance*, int, RValue* out)
{
    std::tm t{};
    Date_TakeApart(int64_t(std::time(nullptr)), &t);
    int v = 0;
    switch (Field) {
    // std::tm counts years from 1900 and months from 0: tm_year 125 with tm_mon 0 reads as year
    // 2025, month 1.
    case 0: v = t.tm_year + 1900; break;
    case 1: v = t.tm_mon + 1; break;
    case 2: v = t.tm_mday; break;
    // The weekday is passed on as std::tm has it, with Sunday as 0.
    case 3: v = t.tm_wday; break;
    case 4: v = t.tm_hour; break;
    case 5: v = t.tm_min; break;
    default: v = t.tm_sec; break;
    }
    SetNumber(out, v);
    return true;
}

// ---- Errors ----------------------------------------------------------------------

bool GV_ErrorOccurred(CInstance*, int, RValue* out) { SetNumber(out, g_Errors.occurred ? 1 : 0); return true; }
bool SV_ErrorOccurred(CInstance*, int, RValue* v)
{
    // The payload is read as a double whatever the kind.
    Error_SetOccurred(v->real >= 0.5);
    return true;
}
bool GV_ErrorLast(CInstance*, int, RValue* out) { RecordGetter(g_Errors.last, out); return true; }
// A value that is not a string clears the last error text.
bool SV_ErrorLast(CInstance*, int, RValue* v)
{
    Error_SetLast((v->kind & VALUE_KIND_MASK) == VALUE_STRING ? v->str : nullptr);
    return true;
}
bool GV_EventAction(CInstance*, int, RValue* out) { SetNumber(out, 0); return true; }


// ---- Mouse and keyboard ------------------------------------------------------------

BuiltinInputState* Input() { return s_host.inputState ? s_host.inputState() : nullptr; }

template <bool Y>
bool GV_Mouse(CInstance* self, int, RValue* out)
{
    // Both coordinates stay 0 when the host supplies no position. self may be null, which asks for
    // the ordinary coordinates.
    double x = 0, y = 0;
    // Instances on a user-interface layer of the GUI kind see GUI coordinates.
    if (s_host.mousePosition) s_host.mousePosition(self && (self->flags & INSTANCE_UI_SPACE2), &x, &y);
    SetNumber(out, Y ? y : x);
    return true;
}
bool GV_MouseButton(CInstance*, int, RValue* out) { SetNumber(out, Input() ? *Input()->mouseButton : 0); return true; }
bool SV_MouseButton(CInstance*, int, RValue* v)
{
    // Values outside 1 to 5 are ignored, so a script cannot clear the button by writing 0.
    const int32_t b = BuiltinValue_Rounded(v);
    if (Input() && b >= 1 && b <= 5) *Input()->mouseButton = b;
    return true;
}
bool GV_MouseLastbutton(CInstance*, int, RValue* out) { SetNumber(out, Input() ? *Input()->mouseLastButton : 0); return true; }
bool SV_MouseLastbutton(CInstance*, int, RValue* v)
{
    const int32_t b = BuiltinValue_Rounded(v);
    if (Input() && b >= 1 && b <= 5) *Input()->mouseLastButton = b;
    return true;
}
bool GV_KeyboardKey(CInstance*, int, RValue* out) { SetNumber(out, Input() ? *Input()->key : 0); return true; }
bool SV_KeyboardKey(CInstance*, int, RValue* v)
{
    // Key codes outside 0 to 255 are ignored; 0 is accepted and clears the key.
    const int32_t k = BuiltinValue_Rounded(v);
    if (Input() && k >= 0 && k <= 255) *Input()->key = k;
    return true;
}
bool GV_KeyboardLastkey(CInstance*, int, RValue* out) { SetNumber(out, Input() ? *Input()->lastKey : 0); return true; }
bool SV_KeyboardLastkey(CInstance*, int, RValue* v)
{
    // The window keeps its own last key, which must be set along with the shared one or the two
    // would disagree. Its current key is cleared as well. No range is checked here, unlike
    // keyboard_key.
    if (BuiltinInputState* in = Input()) {
        *in->lastKey = *in->windowLastKey = BuiltinValue_Rounded(v);
        *in->windowKey = 0;
    }
    return true;
}

// One code point as UTF-8.
void AppendUtf8(std::string& s, uint32_t c)
{
    // The ranges decide the length, from one to four bytes, with six bits in each byte after the
    // first. U+20AC takes three: 0x20AC >> 12 is 2, giving E2, then 82 and AC.
    if (c < 0x80) {
        s += char(c);
    } else if (c < 0x800) {
        s += char(0xC0 | (c >> 6)); s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += char(0xE0 | (c >> 12)); s += char(0x80 | ((c >> 6) & 0x3F)); s += char(0x80 | (c & 0x3F));
    } else {
        s += char(0xF0 | ((c >> 18) & 0x7)); s += char(0x80 | ((c >> 12) & 0x3F));
        s += char(0x80 | ((c >> 6) & 0x3F)); s += char(0x80 | (c & 0x3F));
    }
}
bool GV_KeyboardLastchar(CInstance*, int, RValue* out)
{
    std::string s;
    // A last character of 0 means there is none and reads as an empty string.
    if (Input() && *Input()->lastChar) AppendUtf8(s, uint32_t(*Input()->lastChar));
    SetText(out, s.c_str());
    return true;
}
bool SV_KeyboardLastchar(CInstance*, int, RValue* v)
{
    // Another kind of value, or an empty string, leaves the last character as it was.
    const char* text = (v->kind & VALUE_KIND_MASK) == VALUE_STRING ? RValue_StringText(v) : nullptr;
    if (text && *text && Input()) *Input()->lastChar = *Input()->windowLastChar = int32_t(int8_t(text[0]));
    return true;
}
bool GV_KeyboardString(CInstance*, int, RValue* out)
{
    std::string s;
    // The buffer holds one code point per entry and ends at a zero; the limit of 1024 keeps the
    // walk inside it.
    if (BuiltinInputState* in = Input())
        for (int i = 0; i < 1024 && in->keyboardString[i]; ++i) AppendUtf8(s, in->keyboardString[i]);
    SetText(out, s.c_str());
    return true;
}
// Replaces the typed text by decoding the string's UTF-8 into code points, then copies the result
// to the window's buffer.
bool SV_KeyboardString(CInstance*, int, RValue* v)
{
    BuiltinInputState* in = Input();
    if (!in) return true;
    // A value that is not a string gives null here, and so empties the typed text.
    const char* text = (v->kind & VALUE_KIND_MASK) == VALUE_STRING ? RValue_StringText(v) : nullptr;
    int n = 0;
    if (text) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
        // Stops at 1024 characters so that the last of the 1025 entries is left for the ending
        // zero; longer text is cut.
        while (*p && n < 1024) {
            uint32_t c = *p;
            int extra = 0;
            // The lead byte gives its payload bits and how many bytes follow. The four-byte test
            // must precede the 0x20 test, because F0 to F7 have that bit set too. For C3 A9, C3
            // leaves 3 with one byte to come, and (3 << 6) | 0x29 gives 0xE9.
            if (c < 0x80) extra = 0;
            else if (c >= 0xF0 && c <= 0xF7) { c &= 0x07; extra = 3; }
            else if (c & 0x20) { c &= 0x0F; extra = 2; }
            else { c &= 0x1F; extra = 1; }
            ++p;
            // A text cut short inside a character ends at its terminator.
            for (int k = 0; k < extra && *p; ++k, ++p) c = (c << 6) | (*p & 0x3F);
            in->keyboardString[n++] = c;
        }
    }
    in->keyboardString[n] = 0;
    *in->keyboardStringLength = n;
    // The window's copy is kept equal to the shared one, ending zero included.
    std::memcpy(in->windowKeyboardString, in->keyboardString, 1025 * sizeof(uint32_t));
    return true;
}

// ---- Room speed and audio ------------------------------------------------------------

bool GV_RoomSpeed(CInstance*, int, RValue* out) { SetNumber(out, BuiltinHost_FrameRate()); return true; }
bool SV_RoomSpeed(CInstance*, int, RValue* v)
{
    const double d = BuiltinValue_Number(v);
    // The rounded value is what gets tested, so a small fraction that rounds to 0 is refused as
    // well. The host receives the unrounded rate: 59.94 is passed on as it is.
    if (BuiltinValue_Round(d) <= 0) {
        Error_Raise("Trying to set the room speed to a value <= 0.");
        return false;
    }
    // Without the hook the write succeeds but changes nothing.
    if (s_host.frameRateSetOverride) s_host.frameRateSetOverride(d);
    return true;
}
bool GV_AudioBusMain(CInstance*, int, RValue* out)
{
    // A missing hook or a null bus reads as undefined.
    CScriptObject* bus = s_host.audioBusMain ? s_host.audioBusMain() : nullptr;
    if (!bus) { *out = RValue_Undefined(); return true; }
    out->obj = bus;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
    return true;
}

// ---- Room -------------------------------------------------------------------------

bool GV_Room(CInstance*, int, RValue* out) { *out = RValue_Ref(REF_TAG_ROOM, Room_CurrentIndex); return true; }
bool SV_Room(CInstance*, int, RValue* v) { Room_Goto(Arg_GetInt32(v, 0)); return true; }
bool GV_RoomFirst(CInstance*, int, RValue* out) { *out = RValue_Ref(REF_TAG_ROOM, Room_OrderFirst()); return true; }
bool GV_RoomLast(CInstance*, int, RValue* out) { *out = RValue_Ref(REF_TAG_ROOM, Room_OrderLast()); return true; }

// What 0 is the width, any other value the height; no room reads as -1.
template <int What>
bool GV_RoomSize(CInstance*, int, RValue* out)
{
    SetNumber(out, Room_Current ? (What == 0 ? Room_Current->width : Room_Current->height) : -1);
    return true;
}
template <int What>
bool SV_RoomSize(CInstance*, int, RValue* v)
{
    // Both members have the same type, so the conditional is an lvalue and the assignment writes
    // straight into the chosen one.
    if (Room_Current) (What == 0 ? Room_Current->width : Room_Current->height) = BuiltinValue_Rounded(v);
    return true;
}
bool GV_RoomCaption(CInstance*, int, RValue* out)
{
    SetText(out, Room_Current && Room_Current->caption ? Room_Current->caption : "");
    return true;
}
bool SV_RoomCaption(CInstance*, int, RValue* v)
{
    if (!Room_Current) return true;
    const char* text = (v->kind & VALUE_KIND_MASK) == VALUE_STRING ? RValue_StringText(v) : nullptr;
    // The room owns its caption as an allocated block, so it gets a copy of the script's text, and
    // the old block is freed after that copy is made.
    char* copy = String_Duplicate(text);
    MemMgr_Free(Room_Current->caption);
    Room_Current->caption = copy;
    return true;
}
// What 0 is the persistent flag, any other value the one that enables views. Without a room the
// read gives -1, not false.
template <int What>
bool GV_RoomFlag(CInstance*, int, RValue* out)
{
    if (!Room_Current) { SetNumber(out, -1); return true; }
    SetNumber(out, (What == 0 ? Room_Current->persistent : Room_Current->viewsEnabled) ? 1 : 0);
    return true;
}
template <int What>
bool SV_RoomFlag(CInstance*, int, RValue* v)
{
    if (Room_Current) (What == 0 ? Room_Current->persistent : Room_Current->viewsEnabled) = BuiltinValue_Flag(v);
    return true;
}
bool GV_ViewCurrent(CInstance*, int, RValue* out)
{
    // -1 means no room; 0 stands in when the host does not say which view is current.
    SetNumber(out, Room_Current ? (s_host.viewCurrent ? s_host.viewCurrent() : 0) : -1);
    return true;
}

// ---- Views: the index picks one of the room's eight; any other means view 0.

RoomView* View(int index)
{
    // The lack of a room is the one case that gives null, which is why the view accessors test the
    // result even though a bad index is already handled.
    if (!Room_Current) return nullptr;
    return &Room_Current->views[(index >= 0 && index < 8) ? index : 0];
}
bool GV_ViewVisible(CInstance*, int i, RValue* out) { RoomView* w = View(i); SetNumber(out, w ? (w->visible ? 1 : 0) : -1); return true; }
bool SV_ViewVisible(CInstance*, int i, RValue* v) { if (RoomView* w = View(i)) w->visible = BuiltinValue_Flag(v); return true; }

// Defines a reader and writer pair for one float field of a view. A written double is narrowed, so
// 0.1 reads back as about 0.1000000015.
#define VIEW_FLOAT(Name, field) \
    bool GV_##Name(CInstance*, int i, RValue* out) { RoomView* w = View(i); SetNumber(out, w ? double(w->field) : -1); return true; } \
    bool SV_##Name(CInstance*, int i, RValue* v) { if (RoomView* w = View(i)) w->field = float(BuiltinValue_Number(v)); return true; }
// The same pair for integer fields: writes are rounded, so a fraction is lost.
#define VIEW_INT(Name, field) \
    bool GV_##Name(CInstance*, int i, RValue* out) { RoomView* w = View(i); SetNumber(out, w ? double(w->field) : -1); return true; } \
    bool SV_##Name(CInstance*, int i, RValue* v) { if (RoomView* w = View(i)) w->field = BuiltinValue_Rounded(v); return true; }
// The first name of each row forms the GV_ and SV_ names that kGlobalAccessors refers to, so a new
// row here also needs an entry there.
VIEW_FLOAT(ViewXview, viewX)
VIEW_FLOAT(ViewYview, viewY)
VIEW_FLOAT(ViewWview, viewW)
VIEW_FLOAT(ViewHview, viewH)
VIEW_INT(ViewXport, portX)
VIEW_INT(ViewYport, portY)
VIEW_INT(ViewWport, portW)
VIEW_INT(ViewHport, portH)
VIEW_FLOAT(ViewAngle, angle)
VIEW_INT(ViewHborder, borderH)
VIEW_INT(ViewVborder, borderV)
VIEW_INT(ViewHspeed, speedH)
VIEW_INT(ViewVspeed, speedV)
VIEW_INT(ViewObject, object)
#undef VIEW_FLOAT
#undef VIEW_INT
// Without a room the surface reads as a surface reference to -1 and the
// camera as 0; writes without a room do nothing.
bool GV_ViewSurfaceId(CInstance*, int i, RValue* out)
{
    RoomView* w = View(i);
    *out = RValue_Ref(REF_TAG_SURFACE, w ? w->surface : -1);
    return true;
}
bool SV_ViewSurfaceId(CInstance*, int i, RValue* v)
{
    // The argument is converted before the room is looked at, so that conversion happens even when
    // the write is then dropped.
    const int32_t id = Arg_GetRefIndex(v, 0, REF_TAG_SURFACE);
    if (RoomView* w = View(i)) w->surface = id;
    return true;
}
bool GV_ViewCamera(CInstance*, int i, RValue* out) { RoomView* w = View(i); SetNumber(out, w ? w->camera : 0); return true; }
bool SV_ViewCamera(CInstance*, int i, RValue* v) { if (RoomView* w = View(i)) w->camera = BuiltinValue_Rounded(v); return true; }

// ---- Current event -------------------------------------------------------------------

bool GV_EventType(CInstance*, int, RValue* out) { SetNumber(out, Event_Current.type); return true; }
bool GV_EventNumber(CInstance*, int, RValue* out) { SetNumber(out, Event_Current.number); return true; }
bool GV_EventObject(CInstance*, int, RValue* out) { *out = RValue_Ref(REF_TAG_OBJECT, Event_Current.object); return true; }

} // namespace

// ---- Seams ---------------------------------------------------------------------------

void BuiltinVariables_SetHostHooks(const BuiltinHostHooks* hooks) { s_host = hooks ? *hooks : BuiltinHostHooks{}; }
const BuiltinHostHooks& BuiltinHost_Hooks() { return s_host; }
// Without a hook the rate is 30. A hook may return 0, so code dividing by the rate must test for
// it, as AdvanceImage does.
double  BuiltinHost_FrameRate() { return s_host.frameRateGet ? s_host.frameRateGet() : 30.0; }
void    BuiltinHost_SetFrameRateOverride(double rate)
{
    if (s_host.frameRateSetOverride) s_host.frameRateSetOverride(rate);
}
int64_t BuiltinHost_DeltaTime() { return s_host.deltaTime ? s_host.deltaTime() : 0; }
int32_t BuiltinHost_Fps() { return s_host.fps ? s_host.fps() : 0; }
int32_t BuiltinHost_DisplayAA() { return s_host.displayAA ? s_host.displayAA() : 0; }

int32_t GlobalVariables_FontTexturePageSize() { return s_state.fontTexturePageSize; }

// Puts the values in s_state back to their defaults with fresh captions. The working folder and
// the flag that settles it are carried over; the hooks in s_host are not touched.
void GlobalVariables_Reset()
{
    ScriptString* score = NewRecord("Score: '");
    ScriptString* lives = NewRecord("Lives: ");
    ScriptString* health = NewRecord("Health: ");
    // The old captions must be released by hand, because the assignment below overwrites the plain
    // pointers without dropping their references.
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

// Takes a snapshot of the score values. The caption texts are borrowed from the records in s_state
// and last only as long as those records, so copy them if they must outlive a caption change or a
// reset.
ScoreValues GlobalVariables_GetScoreValues()
{
    ScoreValues v;
    v.gameId = s_state.gameId;
    v.transitionKind = s_state.transitionKind;
    v.score = s_state.score;
    v.lives = s_state.lives;
    v.cursorSprite = s_state.cursorSprite;
    v.showScore = s_state.showScore;
    v.showScoreSet = s_state.showScoreWasSet;
    v.showLives = s_state.showLives;
    v.showHealth = s_state.showHealth;
    v.health = s_state.health;
    const ScriptString* captions[3] = {s_state.captionScore, s_state.captionLives, s_state.captionHealth};
    for (int i = 0; i < 3; ++i) v.captions[i] = captions[i] ? captions[i]->text : nullptr;
    return v;
}

// Writes the fields directly rather than through SV_Lives and SV_Health, so restoring zero lives
// or health fires no event.
void GlobalVariables_SetScoreValues(const ScoreValues& v)
{
    // The game's identity stays the game file's.
    s_state.transitionKind = v.transitionKind;
    s_state.score = v.score;
    s_state.lives = v.lives;
    s_state.cursorSprite = v.cursorSprite;
    s_state.showScore = v.showScore;
    s_state.showScoreWasSet = v.showScoreSet;
    s_state.showLives = v.showLives;
    s_state.showHealth = v.showHealth;
    s_state.health = v.health;
    ScriptString** slots[3] = {&s_state.captionScore, &s_state.captionLives, &s_state.captionHealth};
    for (int i = 0; i < 3; ++i) {
        // The new record is made before the old one is released, because v may come from
        // GlobalVariables_GetScoreValues and point into the old record's text. A null caption
        // clears the slot.
        ScriptString* record = v.captions[i] ? NewRecord(v.captions[i]) : nullptr;
        if (*slots[i]) StringRelease(*slots[i]);
        *slots[i] = record;   // the new record's reference passes to the slot
    }
}

// A null name keeps the one already stored, while the id and the debug flag are replaced
// regardless.
void GlobalVariables_SetGame(int32_t gameId, bool debugBuild, const char* displayName, const char* projectName)
{
    s_state.gameId = gameId;
    s_state.debugBuild = debugBuild;
    if (displayName) s_state.displayName = displayName;
    if (projectName) s_state.projectName = projectName;
}

void GlobalVariables_SetProgramDirectory(const char* path)
{
    // The first call with a path settles the folder for the run; later calls and null paths change
    // nothing.
    if (s_state.workingDirectorySet || !path) return;
    std::string p = path;
    // A backslash is looked for only when the path has no forward slash.
    size_t cut = p.find_last_of('/');
    if (cut == std::string::npos) cut = p.find_last_of('\\');
    // Set before the return below, so a path without a separator also counts as settled.
    s_state.workingDirectorySet = true;
    if (cut == std::string::npos) return;   // no separator: an empty folder, nothing printed
    // The separator is kept: "/opt/game/run" gives "/opt/game/", and SetDirectory then has nothing
    // to add.
    s_state.workingDirectory = p.substr(0, cut + 1);
    static const char* rule = "#########################################################################\n";
    StartupLog->Output("%s", rule);
    StartupLog->Output("####!!!!$$$$$$ pwd - %s\n", s_state.workingDirectory.c_str());
    StartupLog->Output("%s", rule);
}

// The # turns the number into text, so ARGK(3) becomes {"argument3", GV_ArgumentK<3>,
// SV_ArgumentK<3>}.
#define ARGK(k) {"argument" #k, GV_ArgumentK<k>, SV_ArgumentK<k>}
namespace {
// A row holds the script name, the reader and the writer. A null writer means there is no way to
// set the variable through this table.
const BuiltinAccessor kGlobalAccessors[] = {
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
    {"room", GV_Room, SV_Room},
    {"room_first", GV_RoomFirst, nullptr},
    {"room_last", GV_RoomLast, nullptr},
    {"room_width", GV_RoomSize<0>, SV_RoomSize<0>},
    {"room_height", GV_RoomSize<1>, SV_RoomSize<1>},
    {"room_caption", GV_RoomCaption, SV_RoomCaption},
    {"room_speed", GV_RoomSpeed, SV_RoomSpeed},
    {"room_persistent", GV_RoomFlag<0>, SV_RoomFlag<0>},
    {"view_enabled", GV_RoomFlag<1>, SV_RoomFlag<1>},
    {"view_current", GV_ViewCurrent, nullptr},
    {"view_visible", GV_ViewVisible, SV_ViewVisible},
    {"view_xview", GV_ViewXview, SV_ViewXview},
    {"view_yview", GV_ViewYview, SV_ViewYview},
    {"view_wview", GV_ViewWview, SV_ViewWview},
    {"view_hview", GV_ViewHview, SV_ViewHview},
    {"view_xport", GV_ViewXport, SV_ViewXport},
    {"view_yport", GV_ViewYport, SV_ViewYport},
    {"view_wport", GV_ViewWport, SV_ViewWport},
    {"view_hport", GV_ViewHport, SV_ViewHport},
    {"view_angle", GV_ViewAngle, SV_ViewAngle},
    {"view_hborder", GV_ViewHborder, SV_ViewHborder},
    {"view_vborder", GV_ViewVborder, SV_ViewVborder},
    {"view_hspeed", GV_ViewHspeed, SV_ViewHspeed},
    {"view_vspeed", GV_ViewVspeed, SV_ViewVspeed},
    {"view_object", GV_ViewObject, SV_ViewObject},
    {"view_surface_id", GV_ViewSurfaceId, SV_ViewSurfaceId},
    {"view_camera", GV_ViewCamera, SV_ViewCamera},
    {"mouse_x", GV_Mouse<false>, nullptr},
    {"mouse_y", GV_Mouse<true>, nullptr},
    {"mouse_button", GV_MouseButton, SV_MouseButton},
    {"mouse_lastbutton", GV_MouseLastbutton, SV_MouseLastbutton},
    {"keyboard_key", GV_KeyboardKey, SV_KeyboardKey},
    {"keyboard_lastkey", GV_KeyboardLastkey, SV_KeyboardLastkey},
    {"keyboard_lastchar", GV_KeyboardLastchar, SV_KeyboardLastchar},
    {"keyboard_string", GV_KeyboardString, SV_KeyboardString},
    {"event_type", GV_EventType, nullptr},
    {"event_number", GV_EventNumber, nullptr},
    {"event_object", GV_EventObject, nullptr},
    {"audio_bus_main", GV_AudioBusMain, nullptr},
    {"event_action", GV_EventAction, nullptr},
    {"error_occurred", GV_ErrorOccurred, SV_ErrorOccurred},
    {"error_last", GV_ErrorLast, SV_ErrorLast},
    {"application_surface", GV_ApplicationSurface, nullptr},
    {"font_texture_page_size", GV_FontTexturePageSize, SV_FontTexturePageSize},
};
#undef ARGK
} // namespace

// Points at the static table without copying it; the length comes from the array itself, so added
// rows are counted.
BuiltinAccessorTable GlobalVariables_AccessorTable() { return {kGlobalAccessors, int(std::size(kGlobalAccessors))}; }
