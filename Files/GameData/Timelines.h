// Timelines: moments (times in steps, ascending, unique) each with an action
// that is either an event made from the game file (owned) or a script added
// at run time, stored tagged as (function index * 2) | 1; the timeline table
// and its names; the timeline built-ins.
#pragma once
#include <cstdint>
#include <vector>

struct CEvent;

class CTimeline {
public:
    CTimeline() : self(this) {}
    virtual ~CTimeline() { Clear(); }
    CTimeline(const CTimeline&) = delete;
    CTimeline& operator=(const CTimeline&) = delete;

    void Clear();   // releases every moment (tagged scripts are only dropped)
    static bool IsScript(uintptr_t action) { return action & 1; }
    static int  ScriptOf(uintptr_t action) { return int(action >> 1); }

    CTimeline*             self;
    std::vector<uintptr_t> actions;   // CEvent* or (script << 1) | 1
    std::vector<int32_t>   times;
};

constexpr int32_t TIMELINE_REF_TAG = 0x1000007;

int         Timeline_Count();                // the table's length
CTimeline*  Timeline_Get(int index);         // null out of range or empty
const char* Timeline_GetName(int index);     // "<undefined>" when none
int         Timeline_Add();                  // appends "__newtimeline<n>"
bool        Timeline_Delete(int index);
void        Timeline_MomentAddScript(CTimeline* timeline, int time, int script);
void        Timeline_MomentClear(CTimeline* timeline, int time);
void        Timelines_FreeAll();

// Registers the timeline_* built-ins.
void Timeline_InitFunctions();
// script_exists, script_get_name, script_execute and script_execute_ext.
void Timeline_InitScriptFunctions();
