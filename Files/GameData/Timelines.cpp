// TMLN, the timeline table and the timeline and script built-ins.
#include "Files/GameData/Timelines.h"
#include "Files/GameData/WorldChunks.h"
#include "Files/GameData/GameFileInternal.h"
#include "Files/Script/Script.h"
#include "Files/World/World.h"
#include "Platform/MemoryManager.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
// Reads timelines from the TMLN chunk, lets scripts add, change and delete them, and calls scripts
// and built-ins by index. s_timelines and s_names share one index, and a deleted timeline leaves
// null in both, so the other indexes keep their meaning. Within a timeline, times and actions run
// in step, sorted by time; an action word is a CEvent pointer or a script index with the low bit
// set. The timeline built-ins turn their first argument into an index and reach the timeline
// through Timeline_Get. script_execute and script_execute_ext meet in CallFunction.
std::vector<CTimeline*> s_timelines;
std::vector<char*>      s_names;   // owned copies (the image may be released first)

char* Copy(const char* text)
{
    // Null passes through and stands for a timeline without a name.
    if (!text) return nullptr;
    size_t n = std::strlen(text);
    auto* p = static_cast<char*>(MemMgr_Alloc(n + 1));
    if (p) std::memcpy(p, text, n + 1);
    return p;
}

void ReleaseAction(uintptr_t action)
{
    // A script word holds an index, not an address, so it must not reach delete; 0 is a moment the
    // loader has not filled yet.
    if (!action || CTimeline::IsScript(action)) return;
    // The code entry belongs to the code table.
    delete reinterpret_cast<CEvent*>(action);
}
}

void CTimeline::Clear()
{
    // The events are released while their words are still there; then both lists are emptied to
    // keep their lengths equal.
    for (uintptr_t a : actions) ReleaseAction(a);
    actions.clear();
    times.clear();
}

int Timeline_Count() { return (int)s_timelines.size(); }
CTimeline* Timeline_Get(int i) { return (i >= 0 && i < Timeline_Count()) ? s_timelines[size_t(i)] : nullptr; }

const char* Timeline_GetName(int i)
{
    // Timeline_Get also checks the range, so it has to come before s_names is indexed.
    if (!Timeline_Get(i) || !s_names[size_t(i)]) return "<undefined>";
    return s_names[size_t(i)];
}

int Timeline_Add()
{
    // A deleted slot is not used again: with four slots, one of them deleted, the new timeline
    // gets index 4 and the name "__newtimeline4".
    const int n = Timeline_Count();
    char name[40];
    std::snprintf(name, sizeof name, "__newtimeline%d", n);
    s_names.push_back(Copy(name));
    s_timelines.push_back(new CTimeline());
    return n;
}

bool Timeline_Delete(int i)
{
    CTimeline* t = Timeline_Get(i);
    if (!t) return false;
    delete t;
    s_timelines[size_t(i)] = nullptr;
    MemMgr_Free(s_names[size_t(i)]);
    s_names[size_t(i)] = nullptr;
    return true;
}

void Timeline_MomentAddScript(CTimeline* t, int time, int script)
{
    auto& times = t->times;
    // A moment that already exists keeps its action; the new script is not stored.
    if (std::find(times.begin(), times.end(), time) != times.end()) return;
    // After the last moment whose time is not later.
    size_t at = 0;
    // With times 10, 20, 30 and a new time 25, the last match is 20 at position 1, so at becomes 2
    // and the order holds.
    for (size_t i = 0; i < times.size(); ++i)
        if (double(times[i]) <= double(time)) at = i + 1;
    times.insert(times.begin() + long(at), time);
    // Inserted at the same position as the time. Script 7 is stored as 15, and the low bit tells
    // it from an event pointer.
    t->actions.insert(t->actions.begin() + long(at), (uintptr_t(uint32_t(script)) << 1) | 1);
}

void Timeline_MomentClear(CTimeline* t, int time)
{
    auto& times = t->times;
    // Without this, times[i] below would read from an empty vector.
    if (times.empty()) return;
    size_t i = 0;
    while (i + 1 < times.size() && times[i] < time) ++i;
    // The walk stops at the first time not earlier, or at the last moment: looking for 25 in 10,
    // 20, 30 stops at 30, and nothing is removed.
    if (times[i] != time) return;
    // Has to precede the erase, which drops the word that leads to the event.
    ReleaseAction(t->actions[i]);
    t->actions.erase(t->actions.begin() + long(i));
    times.erase(times.begin() + long(i));
}

void Timelines_FreeAll()
{
    // Deleted slots hold null, which delete accepts.
    for (CTimeline* t : s_timelines) delete t;
    for (char* n : s_names) MemMgr_Free(n);
    s_timelines.clear();
    s_names.clear();
}

// The first reset of the world's chunks: the code table that their events
// and creation code use is emptied with it.
void Timelines_Reset()
{
    // Timelines go first because their events point at entries of the code table.
    Timelines_FreeAll();
    CodeTable_Clear();
}

bool Timelines_LoadChunk(const uint8_t* body, uint32_t length, uint8_t*, size_t)
{
    ChunkView c{"TMLN", body, length};
    if (!c.has(0, 4)) return GameFile_Fail(c.tag, c.fileOffset(), "body too short for its count");
    const uint32_t count = Rd32(body);
    if (!c.has(4, 4ull * count))
        return GameFile_Fail(c.tag, c.fileOffset(), "count %u does not fit in a body of %u bytes", count, length);
    // Frees the timelines without touching the code table, unlike Timelines_Reset. A chunk that
    // fails the count checks above leaves the old table standing.
    Timelines_FreeAll();
    s_timelines.assign(count, nullptr);
    s_names.assign(count, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t off = Rd32(body + 4 + 4ull * i);
        // Offset 0 leaves the slot null, so later timelines keep the index they have in the file.
        if (!off) continue;
        if (!GameFile_InImage(off, 8))
            return GameFile_Fail(c.tag, c.fileOffset() + 4 + 4ull * i, "timeline %u lies outside the file", i);
        const uint8_t* e = g_GameFile.image + off;
        // An entry is a name offset and a moment count, then 8 bytes for each moment: its time and
        // the offset of its event data.
        const int32_t moments = RdS32(e + 4);
        if (moments < 0 || !GameFile_InImage(uint64_t(off) + 8, 8ull * uint64_t(moments)))
            return GameFile_Fail(c.tag, off, "timeline %u: %d moments do not fit in the file", i, moments);
        const char* name = GameFile_String(Rd32(e));
        // Name offset 0 is allowed and means no name; a nonzero one must lead to a text.
        if (Rd32(e) && !name) return GameFile_Fail(c.tag, off, "timeline %u: name lies outside the file", i);
        auto* t = new CTimeline();
        // Put into the table before its moments are read, so that Timelines_FreeAll can reach it
        // if a check below fails.
        s_timelines[i] = t;
        s_names[i] = Copy(name);
        t->times.resize(size_t(moments));
        // The zeros let a half-read timeline be freed, since ReleaseAction skips them.
        t->actions.resize(size_t(moments), 0);
        for (int32_t j = 0; j < moments; ++j) {
            const uint8_t* m = e + 8 + 8ull * uint64_t(j);
            const int32_t time = RdS32(m);
            // Moments must stay sorted and unique: the timeline phase relies on it.
            if (j > 0 && time <= t->times[size_t(j) - 1])
                return GameFile_Fail(c.tag, uint64_t(off) + 8 + 8ull * uint64_t(j), "timeline %u: moment %d is not after the one before", i, time);
            t->times[size_t(j)] = time;
            int32_t codeIndex = -1;
            if (!Actions_FirstCode(Rd32(m + 4), &codeIndex))
                return GameFile_Fail(c.tag, uint64_t(off) + 12 + 8ull * uint64_t(j), "timeline %u: event data of moment %d lies outside the file", i, time);
            CCodeEntry* code = nullptr;
            // With index -1, or in a game without code, the moment still gets an event, with a
            // null code.
            if (codeIndex != -1 && g_GameFile.codePresent) {
                if (codeIndex < 0 || uint32_t(codeIndex) >= g_GameFile.codeCount)
                    return GameFile_Fail(c.tag, Rd32(m + 4), "timeline %u: code index %d names no code", i, codeIndex);
                code = CodeTable_Get(CodeTable_Add(codeIndex));
            }
            t->actions[size_t(j)] = reinterpret_cast<uintptr_t>(new CEvent{code, -1});
        }
    }
    return true;
}

// ---- Built-ins -----------------------------------------------------------------

namespace {

// The timeline argument: a number or a timeline reference; out of range (or
// an empty slot where asked) raises the reference error.
bool TimelineArg(RValue* args, int* index)
{
    *index = Arg_GetRefIndexChecked(args, 0, TIMELINE_REF_TAG, Timeline_Count());
    // A deleted slot lies within the count and can pass, so the callers test Timeline_Get for null
    // as well.
    return *index >= 0;
}

// An index of the tag's family without errors: a reference of that family
// or a number; -1 for anything else.
int SilentIndex(const RValue& v, int32_t tag)
{
    switch (v.kind & VALUE_KIND_MASK) {
    case VALUE_REF: return RValue_RefTag(&v) == tag ? RValue_RefIndex(&v) : -1;
    case VALUE_NUMBER: case VALUE_INT32: case VALUE_INT64: case VALUE_BOOL:
        return Arg_GetInt32(&v, 0);
    default: return -1;
    }
}

void F_TimelineExists(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    // argc is tested before args[0] is read, and the -1 of an unsuitable value makes Timeline_Get
    // answer null.
    r = RValue_Number(argc > 0 && Timeline_Get(SilentIndex(args[0], TIMELINE_REF_TAG)) ? 1.0 : 0.0);
}

void F_TimelineGetName(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_SetString(&r, Timeline_GetName(argc > 0 ? SilentIndex(args[0], TIMELINE_REF_TAG) : -1));
}

void F_TimelineAdd(RValue& r, CInstance*, CInstance*, int, RValue*) { r = RValue_Ref(TIMELINE_REF_TAG, Timeline_Add()); }

void F_TimelineDelete(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    int i;
    if (!TimelineArg(args, &i)) return;
    if (!Timeline_Get(i)) {
        r = RValue_Number(0);
        Error_Raise("Trying to delete non-existing timeline.");
        return;
    }
    Timeline_Delete(i);
    r = RValue_Number(1);
}

void F_TimelineClear(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    int i;
    // Removes the moments but keeps the timeline, its index and its name.
    if (TimelineArg(args, &i))
        if (CTimeline* t = Timeline_Get(i)) t->Clear();
}

void F_TimelineSize(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    r = RValue_Number(-1);
    int i;
    if (!TimelineArg(args, &i)) return;
    if (CTimeline* t = Timeline_Get(i)) r = RValue_Number(double(t->actions.size()));
}

void F_TimelineMaxMoment(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    r = RValue_Number(-1);
    int i;
    if (!TimelineArg(args, &i)) return;
    // The times are sorted, so the last is the greatest. A timeline without moments gives 0, a
    // deleted one leaves -1.
    if (CTimeline* t = Timeline_Get(i)) r = RValue_Number(t->actions.empty() ? 0.0 : double(t->times.back()));
}

void F_TimelineMomentClear(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    int i;
    if (!TimelineArg(args, &i)) return;
    if (CTimeline* t = Timeline_Get(i)) Timeline_MomentClear(t, Arg_GetInt32(args, 1));
}

// A script argument: a method's function index, else a number or script reference.
int ScriptIndexArg(RValue* args, int n)
{
    const RValue& v = args[n];
    if ((v.kind & VALUE_KIND_MASK) == VALUE_OBJECT && v.obj && v.obj->m_kind == OBJKIND_METHOD)
        return static_cast<CScriptMethod*>(v.obj)->m_functionIndex;
    // Script reference 7 becomes FUNCTION_INDEX_SCRIPT + 7, which CallFunction takes as a script;
    // the index of another reference stays as it is.
    if ((v.kind & VALUE_KIND_MASK) == VALUE_REF) return RValue_RefIndex(&v) + (RValue_RefTag(&v) == REFTAG_SCRIPT ? FUNCTION_INDEX_SCRIPT : 0);
    return Arg_GetInt32(args, n);
}

void F_TimelineMomentAddScript(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    int i;
    if (!TimelineArg(args, &i)) return;
    if (CTimeline* t = Timeline_Get(i)) Timeline_MomentAddScript(t, Arg_GetInt32(args, 1), ScriptIndexArg(args, 2));
}

// ---- Script built-ins ---------------------------------------------------------

void F_ScriptExists(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    r = RValue_Number(argc > 0 && GameScripts_Exists(SilentIndex(args[0], REFTAG_SCRIPT)) ? 1.0 : 0.0);
}

void F_ScriptGetName(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    const RValue& v = args[0];
    if ((v.kind & VALUE_KIND_MASK) == VALUE_OBJECT && v.obj && v.obj->m_kind == OBJKIND_METHOD) {
        auto* m = static_cast<CScriptMethod*>(v.obj);
        if (m->m_script && m->m_script->name) {
            const char* n = m->m_script->name;
            // 11 is the length of the prefix: "kvl_Script_jump" is reported as "jump".
            if (std::strncmp(n, "kvl_Script_", 11) == 0) n += 11;
            RValue_SetString(&r, n);
        }
        return;
    }
    int index = ScriptIndexArg(args, 0);
    // The ranges are tried in order: negative, script, built-in; an index no built-in answers to
    // ends as "<unknown>".
    if (index < 0) {
        RValue_SetString(&r, "<undefined>");
    } else if (index >= FUNCTION_INDEX_SCRIPT) {
        RValue_SetString(&r, GameScripts_GetAssetName(index));
    } else if (const BuiltinFunction* f = Function_Get(index)) {
        RValue_SetString(&r, f->name);
    } else {
        RValue_SetString(&r, "<unknown>");
    }
}

bool g_CalledFromBuiltin;

void CallFunction(RValue& r, CInstance* self, CInstance* other, int function, int count, RValue* values)
{
    struct Flag {
        bool saved = g_CalledFromBuiltin;
        Flag() { g_CalledFromBuiltin = true; }
        ~Flag() { g_CalledFromBuiltin = saved; }
    } flag;
    // An index past the built-in table goes this way too, and the table index is checked before
    // the script runs.
    if (function >= FUNCTION_INDEX_SCRIPT || function >= g_FunctionCount) {
        const int n = GameScripts_TableIndex(function);
        if (n < 0 || n >= Script_Count() || !Script_Get(n)) {
            Error_Raise("Trying to execute non-existing script.");
            return;
        }
        // The script writes to a local value, and what r held is released only after the script
        // has finished.
        RValue result = RValue_Undefined();
        Script_Execute(FUNCTION_INDEX_SCRIPT + n, self, other, count, &result, values);
        ValueRelease(&r);
        r = result;
        return;
    }
    // Negative indexes pass the test above and would read in front of g_Functions.
    if (function < 0) {
        Error_Raise("Trying to execute non-existing script.");
        return;
    }
    const BuiltinFunction* saved = g_CurrentFunction;
    g_CurrentFunction = &g_Functions[function];
    // The destructor puts the former function back however the handler is left, so a nested call
    // does not change what its caller sees.
    struct Restore { const BuiltinFunction* f; ~Restore() { g_CurrentFunction = f; } } restore{saved};
    g_Functions[function].handler(r, self, other, count, values);
}

void F_ScriptExecute(RValue& r, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (argc < 1) return;
    // The remaining arguments are passed in place, starting behind the function argument.
    CallFunction(r, self, other, ScriptIndexArg(args, 0), argc - 1, args + 1);
}

void F_ScriptExecuteExt(RValue& r, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (argc < 1) return;
    ScriptArray* array = nullptr;
    int count = 0, offset = 0;
    if (argc > 1) {
        if ((args[1].kind & VALUE_KIND_MASK) != VALUE_ARRAY) {
            Error_Raise("script_execute_ext : argument 2 is not an array");
            return;
        }
        array = args[1].arr;
        count = array ? int(array->length) : 0;
    }
    if (argc > 2) {
        offset = Arg_GetInt32(args, 2);
        // An offset equal to the length passes and leaves no arguments.
        if (offset < 0 || offset > count) {
            Error_Raise("array base offset %d is out of range 0..%d", offset, count);
            return;
        }
        count -= offset;
    }
    // With 5 elements, offset 2 and a requested 4, count is 5 - 2 = 3 and stays 3, so elements 2
    // to 4 are passed.
    if (argc > 3) count = std::min(count, Arg_GetInt32(args, 3));
    // A negative count from the script would otherwise turn into a huge vector size.
    if (count < 0) count = 0;
    std::vector<RValue> block(static_cast<size_t>(count));
    // Arguments go into a separate block because the called script may change the array meanwhile.
    // With count 0 the loop does not run, so a null array is not read.
    for (int i = 0; i < count; ++i) {
        block[size_t(i)] = RValue_Undefined();
        ValueCopy(&block[size_t(i)], &array->elements[offset + i]);
    }
    CallFunction(r, self, other, ScriptIndexArg(args, 0), count, block.data());
    for (RValue& v : block) ValueRelease(&v);
}

} // namespace

void Timeline_InitFunctions()
{
    static const BuiltinFunction kBuiltins[] = {
        {"timeline_exists", F_TimelineExists, 1},
        {"timeline_get_name", F_TimelineGetName, 1},
        {"timeline_add", F_TimelineAdd, 0},
        {"timeline_delete", F_TimelineDelete, 1},
        {"timeline_moment_clear", F_TimelineMomentClear, 2},
        {"timeline_clear", F_TimelineClear, 1},
        {"timeline_moment_add_script", F_TimelineMomentAddScript, 3},
        {"timeline_size", F_TimelineSize, 1},
        {"timeline_max_moment", F_TimelineMaxMoment, 1},
    };
    Function_AddTable(kBuiltins);
}

void Timeline_InitScriptFunctions()
{
    // The two execute built-ins are entered with -1 in place of an argument count; their handlers
    // test argc themselves.
    static const BuiltinFunction kBuiltins[] = {
        {"script_exists", F_ScriptExists, 1},
        {"script_get_name", F_ScriptGetName, 1},
        {"script_execute", F_ScriptExecute, -1},
        {"script_execute_ext", F_ScriptExecuteExt, -1},
    };
    Function_AddTable(kBuiltins);
}
