// Breakpoints and stepping: the interpreter's break operations at the
// addresses the IDE names, the stop that holds the game until the IDE lets
// it go, the step rule checked before each instruction while a step is
// pending, and runtime errors held for the IDE.
#include "Files/Debug/Debugger.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/Network/Network.h"
#include "Files/Script/Script.h"

namespace {

constexpr int64_t kWaitPoll = 2000;

const BreakpointEntry* EntryAt(uint64_t address)
{
    for (const BreakpointEntry& e : Debugger_State().breakpoints)
        if (e.address == address) return &e;
    return nullptr;
}

} // namespace

void Breakpoints_Write()
{
    DebuggerState& d = Debugger_State();
    VM_BreakDisarmAll();
    if (d.restartPending) return;
    for (const BreakpointEntry& e : d.breakpoints)
        if (e.address != kBreakpointFree) VM_BreakArm(e.address);
}

void Debugger_BeginStep(int32_t mode)
{
    DebuggerState& d = Debugger_State();
    const VMFrame* f = g_CurrentFrame;
    d.stepCode = f ? f->code : nullptr;
    d.stepSelf = f ? f->self : nullptr;
    d.stepLine = f ? VM_CodeLine(f->code, VM_CurrentOffset(f)) : -1;
    d.stepDepth = f ? VM_CallDepth() : 0;
    d.stepMode = mode;
    d.paused = false;
    VM_SetStepChecking(mode >= 0);
}

int Debugger_WaitWhilePaused()
{
    DebuggerState& d = Debugger_State();
    d.paused = true;
    Profiler_SetSuspended(true);
    VM_SetStepChecking(false);
    for (;;) {
        Debugger_PickInstance();
        d.lastService = Timing_Now();
        if (Graphics_Host().processMessages) Graphics_Host().processMessages();
        DebugLinkServer_Poll();
        if (d.stepMode >= 0) {
            VM_SetStepChecking(true);
            Profiler_SetSuspended(false);
            return 1;
        }
        if (!d.exists || !d.paused) {
            Profiler_SetSuspended(false);
            return 0;
        }
        Timing_Sleep(kWaitPoll, false);
    }
}

// The break operation: a breakpoint's stop (its condition holding, or none).
void Debugger_BreakStop(VMFrame* f)
{
    DebuggerState& d = Debugger_State();
    // Code a watch runs does not stop: the IDE is waiting for its reply.
    if (!d.exists || d.evalDeadline || !f->decoded || !f->pc) return;
    const uint64_t address = uint64_t(reinterpret_cast<uintptr_t>(f->code->body->data)) + uint64_t(VM_CurrentOffset(f));
    const BreakpointEntry* e = EntryAt(address);
    if (e && !e->condition.empty() && !Debugger_ConditionHolds(e->condition)) return;
    d.stepMode = -1;
    Debugger_WaitWhilePaused();
}

// Before each instruction while a step is pending: stops at the first
// instruction of another line (mode 0), of another line no deeper than the
// origin (mode 1), or back at the origin's depth or shallower in another
// code or self (mode 2).
bool Debugger_StepCheck(VMFrame* f)
{
    DebuggerState& d = Debugger_State();
    if (d.stepMode < 0) {
        VM_SetStepChecking(false);
        return false;
    }
    if (!f->code || d.evalDeadline) return false;
    // Deeper than the origin never stops over or out: the line is not
    // looked up for each instruction of the calls stepped over.
    const int depth = VM_CallDepth();
    if (d.stepMode != 0 && depth > d.stepDepth) return false;
    const int line = VM_CodeLine(f->code, VM_CurrentOffset(f));
    if (f->code == d.stepCode && line == d.stepLine && f->self == d.stepSelf) return false;
    if (d.stepMode == 2 && f->code == d.stepCode && f->self == d.stepSelf) return false;
    d.stepMode = -1;
    Debugger_WaitWhilePaused();
    return true;
}

bool Debugger_HoldError(const char* text)
{
    DebuggerState& d = Debugger_State();
    if (!d.exists || !d.connected) return false;
    d.errorText = text ? text : "";
    d.stepMode = -1;
    Debugger_WaitWhilePaused();
    d.errorText.clear();
    return true;
}
