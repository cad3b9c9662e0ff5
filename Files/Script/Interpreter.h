// The bytecode interpreter: VMFrame, VM_Execute, the value-stack pool, and
// the process-wide state that built-ins and the error path read.
//
// One VMFrame per native entry into the interpreter (events, methods,
// callbacks), linked newest first. Script-to-script calls do not start a
// frame: they push a call record on the frame's value stack and switch the
// frame to the callee, so deep script recursion costs value-stack memory and
// never native stack.
#pragma once
#include <cstdint>
#include "Files/Script/Value.h"
#include "Files/Script/Code.h"

struct VMInstr;
struct VMDecoded;
struct VMTry;

// Marker at the start of every call record.
constexpr uint32_t VM_CALL_MARKER = 0xAABBCCDD;
constexpr int VM_BLOCK_SIZE = 32768;

// Built-in variable rows the interpreter knows itself: the first global row,
// "argument" (the argument array) and "argument0" .. "argument15".
constexpr int VM_GLOBAL_MARK    = 93;
constexpr int VM_SLOT_ARGUMENT  = VM_GLOBAL_MARK + 1;
constexpr int VM_SLOT_ARGUMENT0 = VM_GLOBAL_MARK + 2;

// A call record on the value stack (script calls inside one frame).
// Places on the stack are kept as byte distances from the record itself: the
// block moves whole when it grows, so they stay valid.
struct VMCallRecord {
    uint32_t        marker;
    int32_t         callerArgc;
    int32_t         callerRecord;    // distance to the caller's record; 0: none
    int32_t         callerBorrowed;
    int32_t         callerArgs;      // distance to the caller's arguments
    const VMInstr*  returnAt;        // the caller's next instruction, in its code's decoded body
    CInstance*      callerSelf;
    CInstance*      callerOther;
    CCodeEntry*     callerCode;      // null: the frame's outermost record
    // The caller's body, line table, source text and name are its code entry's.
    VMTry*          tryList;         // newest try record of this call
    CScriptObject*  callerLocals;
    uint32_t        callerEpoch;     // the caller's locals epoch
    int32_t         resultPos;       // distance to where the call's result goes
};

// The record of the call that made rec; null for the frame's outermost one.
inline VMCallRecord* VM_CallerRecord(const VMCallRecord* rec)
{
    return rec->callerRecord ? (VMCallRecord*)((uint8_t*)rec + rec->callerRecord) : nullptr;
}

struct VMFrame {
    VMFrame*        child;
    VMFrame*        parent;
    uint8_t*        block;
    int32_t         localsBorrowed;
    CScriptObject*  locals;
    CInstance*      self;
    CInstance*      other;
    CCodeEntry*     code;
    RValue*         args;
    int32_t         argc;
    VMCallRecord*   record;
    int32_t         blockSize;
    int32_t         next;            // instruction index of the next instruction
    int32_t         depth;
    // The running code's body, name, line table and source text are read
    // from code when needed; decoded is its body's pre-decoded form.
    VMDecoded*      decoded;
    const VMInstr*  pc;              // instruction being executed (null before the first)
    uint8_t*        sp;              // stack pointer while the loop is not running
    bool            blockFromPool;
    int32_t         endRequested;    // set when the frame must end (suppressed VM error)
    uint32_t        localsEpoch;     // changes whenever locals changes (inline caches)
    int32_t         noResult;        // the code ended without a full value on top
};

// The current frame (newest), the current call's arguments, and the owner token.
extern VMFrame* g_CurrentFrame;
extern RValue*  g_VMArgs;
extern int      g_VMArgc;

// Runs code for self and other; the result receives the value the code leaves.
void VM_Execute(CCodeEntry* code, CInstance* self, CInstance* other, RValue* result,
                CScriptObject* locals, int argc, RValue* args);

// Byte offset of the instruction the frame is executing (for errors, debugger).
int  VM_CurrentOffset(const VMFrame* frame);
// Source line of the frame's current instruction; -1 without a line table.
int  VM_CurrentLine(const VMFrame* frame, char** outName);

// Pre-decoding (shared per bytecode address); false with an error raised
// when the body cannot be decoded.
VMDecoded* Code_Predecode(CodeBody* body);
int        Predecode_InstructionIndex(const VMDecoded* decoded, int byteOffset);   // -1: none

// Stack blocks.
void* StackPool_Alloc();
bool  StackPool_Free(void* block);
int   StackPool_FreeCount();
int   StackPool_InUse();

// Locals object of a call; null when slotCount <= 0.
CScriptObject* Locals_Create(int slotCount);
// Static struct of a script function (function index); null below 100000.
CScriptObject* Script_GetStatics(int functionIndex);
CScriptObject* MethodPrototype_Create();

// Name of a variable slot for listings and messages ("argument0", user names).
const char* VM_VariableName(int slot);

// Limits that turn runaway recursion into a runtime error.
// Script calls nested inside one frame (call records), and native entries.
void VM_SetLimits(int maxScriptDepth, int maxNativeDepth);

// Hooks of higher rungs.
struct VMHooks {
    void (*profilerEnter)(int kind, int index) = nullptr;
    void (*profilerExit)() = nullptr;
    void (*processMessages)() = nullptr;     // every 4096 branches
    bool (*traceOn)() = nullptr;             // "-trace"
};
void VM_SetHooks(const VMHooks* hooks);

// The debugger's hooks (a higher rung). The interpreter reaches them from
// its branch count (service, about every 4096 branches), from the break
// operation armed at an instruction, and, only while step checking is on,
// before every instruction: the loop dispatches through a table that sends
// each instruction to the check first. Nothing else in the loop changes.
struct VMDebugHooks {
    void (*service)() = nullptr;
    // The frame stands at a break operation (its pc the instruction).
    void (*breakStop)(VMFrame* f) = nullptr;
    // Before the frame's instruction at pc; true when it stopped there.
    bool (*stepCheck)(VMFrame* f) = nullptr;
    // The profiler, while it profiles: runs of script and event code (kind
    // 1, the code index) and built-in calls (kind 0, the function index)
    // enter, and exit when they end.
    void (*profilerEnter)(int kind, int index) = nullptr;
    void (*profilerExit)() = nullptr;
};
void VM_SetDebugHooks(const VMDebugHooks* hooks);
void VM_SetStepChecking(bool on);
// Whether a reference to a missing instance or struct reads as nothing
// instead of raising.
void VM_SetBadRefsIgnored(bool on);
// Break operations: the pre-decoded instruction that starts at a bytecode
// address of a loaded code body (decoded first when it never ran) takes the
// break operation; fused groups around it fall back to their own
// operations. False when no instruction of a loaded body starts there.
bool VM_BreakArm(uint64_t address);
// Every armed instruction back to its own operation.
void VM_BreakDisarmAll();
// One place of the call chain: a frame's running code, or a script call
// saved inside the frame (its caller's code at the call).
struct VMCallSite {
    const CCodeEntry* code;
    int32_t           offset;     // the instruction running, or the call
    CInstance*        self;
    CInstance*        other;
    const RValue*     args;
    int32_t           argc;
    CScriptObject*    locals;
    bool              saved;
};
// The chain from the current frame outward: each frame's own place, then
// the script calls saved inside it, innermost first (at most maxSaved per
// frame; a saved call without code ends its frame's list). Stops when
// visit returns false.
void VM_WalkCallSites(int maxSaved, bool (*visit)(const VMCallSite& site, void* user), void* user);
// The source line of an instruction of the code; -1 without a line table.
int  VM_CodeLine(const CCodeEntry* code, int offset);
// The sum over the chain of frames of each frame's script calls plus one.
int VM_CallDepth();

// The comparison epsilon of set, read by every comparison instruction;
// math_set_epsilon changes it through VM_SetMathEpsilon.
extern double g_MathEpsilon;
void VM_SetMathEpsilon(double epsilon);


// Start-up: registers the interpreter's built-ins (try/catch hooks, throw,
// exception_unhandled_handler, method, the weak references) and its hooks
// into the value layer.
void Interpreter_InitFunctions();
// Forgets the interpreter's cached objects and exception state (game end,
// tests: before the objects themselves are released).
void Interpreter_Shutdown();
