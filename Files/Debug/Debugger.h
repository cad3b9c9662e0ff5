// The debugger link's state and the functions its files share (private to
// the debugging module). One record per process: the link to the IDE, the
// pause, the breakpoint table and the notices for the status reply.
#pragma once
#include "Files/Debug/DebugWire.h"

#include <cstdint>
#include <string>
#include <vector>

struct CThread;

constexpr uint32_t kDebugReplyHeader = 12;
constexpr int kBreakpointSlots = 256;
constexpr uint64_t kBreakpointFree = 0xFFFFFFFFu;
constexpr int kDebugMessageLimit = 4096;

struct VMFrame;

struct BreakpointEntry {
    uint64_t address = kBreakpointFree;
    uint32_t savedWord = 0;
    std::vector<uint8_t> condition;
};

struct DebugMessage {
    int32_t kind;
    std::string text;
};

// Where replies go: the link's client, or memory in the tests and the fuzz
// target.
typedef void (*DebugReplySink)(const uint8_t* data, size_t size);

struct DebuggerState {
    bool exists = false;              // a link was made and not torn down
    bool connected = false;
    bool paused = false;
    bool startupWait = false;
    bool breakpointsReceived = false;
    bool quitRequested = false;
    bool restartPending = false;
    bool pacingOff = false;           // status flag bit 1
    bool profilerHooks = false;       // the interpreter reports to the profiler
    int32_t port = 6502;
    int32_t pickedInstance = -1;
    uint8_t pickButton = 0;           // the left button as the last pick saw it
    int64_t lastService = 0;
    std::string ideAddress;
    int32_t idePort = 0;
    int32_t pingSlot = -1;
    bool pingEnabled = false;
    int64_t lastPing = 0;
    int64_t lastSample = 0;
    std::vector<float> samples;       // frame-rate samples, at most 128
    std::vector<DebugMessage> messages;
    int32_t stepMode = -1;
    // Where the step began: code, source line, self and call depth.
    const void* stepCode = nullptr;
    int32_t stepLine = -1;
    const void* stepSelf = nullptr;
    int32_t stepDepth = 0;
    // User variables below it go out by slot id, others by name (set by
    // the state dump).
    int32_t firstUnnamedSlot = 0;
    BreakpointEntry breakpoints[kBreakpointSlots];
    std::string errorText;            // a runtime error holding the game
    // A watch or condition running: the frame it runs over, and the time
    // by which it must have ended.
    const VMFrame* evalOver = nullptr;
    int64_t evalDeadline = 0;
    DebugReplySink sink = nullptr;
    std::vector<uint8_t> reply;
    // The thread serving the link while a modal dialog holds the main
    // thread; only the main thread reads or sets it.
    CThread* pollThread = nullptr;
};

DebuggerState& Debugger_State();

// One packet from the IDE, whole (the framing checked its length): acts on
// it and sends any reply to the sink. False when it could not be read: the
// reason is logged as "Debugger: malformed packet (kind %d): %s - link
// closed" and the caller lets the link go.
bool ProcessDebugPacket(const uint8_t* data, size_t size);

// Reply building: the header (magic, length to patch, kind), then the
// length patched and the bytes sent.
void DebugReply_Begin(DebugWriter& w, uint32_t kind);
void DebugReply_Send(DebugWriter& w);

// One inspection command read from the request and answered into the
// reply; false for a number that is no command (nothing read or written).
bool Debug_ReadCommand(int32_t command, DebugReader& in, DebugWriter& out);

// Kind 2: the layout of the loaded code; kind 21: the debug file's bytes.
void Debugger_SendStateDump(DebugWriter& out);
void Debugger_SendDebugData(DebugWriter& out);

struct RValue;
// A value: its kind word, then the payload its kind has.
void Debug_WriteValue(DebugWriter& out, const RValue* value);
// Commands 13 and 17.
void Debug_ReadDataStructures(DebugReader& in, DebugWriter& out);
void Debug_SetDsValue(DebugReader& in, DebugWriter& out);

class CScriptObject;
class CInstance;
class CCodeEntry;
struct SlotMapEntry;
struct SlotMap;
// Where the code's bytecode lives in this run's memory (the addresses the
// IDE places breakpoints by); 0 without a body.
uint64_t Debug_CodeAddress(const CCodeEntry* code);
// Each member of the map whose entry keep() accepts (an entry always has a
// cell): its name as writeName() puts it, then its value. Returns how many
// were written.
uint32_t Debug_WriteMembers(DebugWriter& out, const SlotMap* map, bool (*keep)(const SlotMapEntry& e),
                            void (*writeName)(DebugWriter& out, int32_t id));
// The variables of an object by slot id (nothing unless on).
void Debug_WriteObjectVars(DebugWriter& out, const CScriptObject* object, bool on);
// The instance record: the fixed fields, then its variables.
void Debug_WriteInstance(DebugWriter& out, CInstance* instance);
void Debug_WriteStruct(DebugWriter& out, const CScriptObject* object);
// Commands 7, 8 and 12.
void Debug_ReadInstances(DebugReader& in, DebugWriter& out);
void Debug_ReadStructs(DebugReader& in, DebugWriter& out);
void Debug_ReadArrays(DebugReader& in, DebugWriter& out);

void Debugger_SetPaused(bool paused);
// While paused: a press of the left mouse button picks the first instance
// of the room under the pointer (-1 when none).
void Debugger_PickInstance();
// Kind 6: the step begins where the current frame stands.
void Debugger_BeginStep(int32_t mode);
// The interpreter's break operations at the used breakpoints' addresses
// (none while a restart is pending).
void Breakpoints_Write();
// Holds the caller while the IDE has the game paused: 1 when a step
// request let it go, 0 when resumed (or the link went away).
int Debugger_WaitWhilePaused();
// The interpreter's hooks of a run with a link, and none.
void Debugger_InstallVMHooks(bool on);
// A runtime error while an IDE is connected: held until the IDE resumes;
// false without an IDE (the error dialog then shows).
bool Debugger_HoldError(const char* text);
struct VMFrame;
// The interpreter's break operation and step check.
void Debugger_BreakStop(VMFrame* f);
bool Debugger_StepCheck(VMFrame* f);
// A breakpoint's condition (a linked expression record) for the frame
// standing at it: true when it holds or could not be evaluated.
bool Debugger_ConditionHolds(const std::vector<uint8_t>& condition);
// Command 10.
void Debug_ReadWatches(DebugReader& in, DebugWriter& out);
// Command 11.
void Debug_WriteState(DebugReader& in, DebugWriter& out);
// The memory figures of the status record.
void Debug_WriteMemory(DebugWriter& out);
// The IDE went away (or was let go): breakpoints freed, game resumed,
// pacing and IDE profiling back to normal.
void Debugger_OnDisconnect();
void Debugger_QueueMessage(int32_t kind, const char* text);
// An IDE is connected to the link.
bool Debugger_IsConnected();
// The main thread is about to wait in a modal dialog: the profiler stands
// still and a thread of its own polls the link (packets are then handled
// there) until Debugger_StopPollThread, which the main thread calls after
// the dialog: it stops the thread, waits for its end and frees it.
void Debugger_StartPollThread();
void Debugger_StopPollThread();
// The poll thread's body (its CThread record is the argument).
int Debugger_PollThreadMain(void* thread);
