// The interpreter loop, VM_Execute, script calls and returns, pre-decoding.
//
// The loop runs over pre-decoded instructions (VMInstr): the opcode and its
// static types are turned once per body into an internal operation, branch
// targets into instruction indices, and the extra operand into a native
// value, so that the loop never decodes while it runs. Dispatch is a
// computed goto; the common typed forms (int/int, double/double, numbers held
// in variables) run inline and everything else goes to the slow paths of
// VMOps.cpp, which follow the full rules of each instruction.
#include "Files/Script/VMInternal.h"
#include "Files/Script/ScriptLookup.h"
#include "Files/Script/Method.h"
#include "Files/Script/Error.h"
#include "Files/Script/Object.h"
#include "Files/Script/VarNames.h"
#include "Files/Script/VariableAccess.h"
#include "Files/Script/PushPop.h"
#include "Files/Script/Functions.h"
#include "Files/Script/ObjectBuiltins.h"
#include "Files/Script/Property.h"
#include "Files/Script/WeakRef.h"
#include "Files/Host/Host.h"
#include "Platform/MemoryManager.h"

#include <pthread.h>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <unordered_map>
#include <vector>

// <unistd.h> (through the thread headers) keeps L_SET as an old name of
// SEEK_SET; here it is the label of the SET instruction.
#undef L_SET

VMFrame* g_CurrentFrame = nullptr;
RValue*  g_VMArgs = nullptr;
int      g_VMArgc = 0;

namespace {

VMHooks g_Hooks;
VMDebugHooks g_DebugHooks;
// The loop's dispatch table: its own operations, or, while step checking is
// on, every entry the check (filled by the first loop that runs).
void* g_Dispatch[VMOP_COUNT];
void* const* g_OwnOps = nullptr;
void* g_CheckLabel = nullptr;
bool g_StepChecking = false;

void FillDispatch()
{
    if (!g_OwnOps) return;
    for (int i = 0; i < VMOP_COUNT; ++i) g_Dispatch[i] = g_StepChecking ? g_CheckLabel : g_OwnOps[i];
}

// Every 4096 branches: the window's messages and the debugger's service.
__attribute__((noinline)) void BranchTick()
{
    if (g_Hooks.processMessages) g_Hooks.processMessages();
    if (g_DebugHooks.service) g_DebugHooks.service();
}
bool g_TraceCalls = false;   // "-trace": script calls are listed
// Something watches script calls and returns (the trace or a profiler hook):
// one test on the call path stands for all of them.
bool g_CallHooks = false;

void UpdateCallHooks()
{
    g_CallHooks = g_TraceCalls || g_Hooks.profilerEnter || g_Hooks.profilerExit || g_DebugHooks.profilerEnter;
}
int g_MaxScriptDepth = 200000;
int g_MaxNativeDepth = 4000;
int g_NativeDepth = 0;
// The message pump's branch count: a running loop counts on from it in a
// register and stores its count back when it returns.
uint32_t g_BranchCounter = 0;

// Native stack bounds of the main thread, to refuse a native entry before the
// stack runs out (events that trigger events, callbacks that recurse).
thread_local uintptr_t t_StackLow = 0;
constexpr uintptr_t kNativeStackReserve = 256 * 1024;

uintptr_t NativeStackLow()
{
    if (t_StackLow) return t_StackLow;
    pthread_attr_t attr;
    void* addr = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
    }
    t_StackLow = addr ? (uintptr_t)addr : 1;
    return t_StackLow;
}

// Thrown after a suppressed interpreter fault: the frame ends.
struct VMFrameEnd {};

} // namespace

void VM_RequestFrameEnd(VMFrame* frame)
{
    if (frame) frame->endRequested = 1;
}

void VM_SetHooks(const VMHooks* hooks)
{
    g_Hooks = hooks ? *hooks : VMHooks{};
    UpdateCallHooks();
}
void VM_SetDebugHooks(const VMDebugHooks* hooks)
{
    g_DebugHooks = hooks ? *hooks : VMDebugHooks{};
    UpdateCallHooks();
}

const VMDebugHooks& VM_DebugHooks() { return g_DebugHooks; }

void VM_SetBadRefsIgnored(bool on) { g_ScriptState.vmBadRefsIgnored = on; }

void VM_SetStepChecking(bool on)
{
    if (g_StepChecking == on) return;
    g_StepChecking = on;
    FillDispatch();
}

int VM_CallDepth()
{
    int depth = 0;
    for (const VMFrame* f = g_CurrentFrame; f; f = f->parent) depth += f->depth + 1;
    return depth;
}

void VM_SetLimits(int maxScriptDepth, int maxNativeDepth)
{
    if (maxScriptDepth > 0) g_MaxScriptDepth = maxScriptDepth;
    if (maxNativeDepth > 0) g_MaxNativeDepth = maxNativeDepth;
}

const char* VM_VariableName(int slot)
{
    static const char* const argNames[16] = {
        "argument0", "argument1", "argument2", "argument3", "argument4", "argument5", "argument6", "argument7",
        "argument8", "argument9", "argument10", "argument11", "argument12", "argument13", "argument14", "argument15"};
    if (slot >= 100000) return Variable_GetName(slot);
    if (const auto names = VariableAccess_WorldHooks().builtinVariableName) {
        const char* n = names(slot);
        if (n) return n;
    }
    if (slot == VM_SLOT_ARGUMENT) return "argument";
    if (slot >= VM_SLOT_ARGUMENT0 && slot < VM_SLOT_ARGUMENT0 + 16) return argNames[slot - VM_SLOT_ARGUMENT0];
    return nullptr;
}

void VM_Fail(VMFrame* f, const char* format, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    VMError_Raise(f, "%s", text);
    // Only reached while errors are suppressed: the frame ends.
    throw VMFrameEnd{};
}

void VM_EndFrame(VMFrame* f)
{
    if (f) f->endRequested = 1;
    throw VMFrameEnd{};
}

int VM_CurrentOffset(const VMFrame* f)
{
    if (!f) return 0;
    if (f->pc) return f->pc->offset;
    return f->code ? f->code->start : 0;
}

int VM_CurrentLine(const VMFrame* f, char** outName)
{
    if (!f || !f->code || !f->code->lines) return -1;
    const int32_t* rec = Code_FindPositionRecord(f->code->lines, VM_CurrentOffset(f));
    return Code_GetSourceLine(rec, f->code->sourceText, outName);
}

// ---------------------------------------------------------------------------
// Pre-decoding

namespace {
std::unordered_map<const uint8_t*, VMDecoded*> g_PredecodeCache;

inline bool IsArithOpcode(uint32_t opc)
{
    return (opc >= OPC_MUL && opc <= OPC_XOR) || opc == OPC_SHL || opc == OPC_SHR;
}

uint16_t ChooseOp(VMInstr& in, bool hasOperand, int operandSize, int length)
{
    uint32_t word = in.word;
    uint32_t opc = Bytecode_Opcode(word);
    uint32_t hb = word >> 24;
    uint32_t t1 = in.t1, t2 = in.t2;
    int imm = Bytecode_Imm(word);
    (void)operandSize;
    (void)length;
    switch (opc) {
    case OPC_PUSH:
        if (!hasOperand) {
            if (t1 == VT_ERROR) return VMOP_PUSH_E;
            return VMOP_PUSH_NONE;
        }
        switch (t1) {
        case VT_DOUBLE: return VMOP_PUSH_D;
        case VT_FLOAT: return VMOP_PUSH_F;
        case VT_INT: return VMOP_PUSH_I;
        case VT_LONG: return VMOP_PUSH_L;
        case VT_BOOL: return VMOP_PUSH_B;
        case VT_STRING: return VMOP_PUSH_S;
        case VT_DSTRING: return VMOP_PUSH_DS;
        case VT_VAR: {
            uint32_t ref = in.operand.u;
            int slot = (int)(ref & VREF_SLOT_MASK);
            if (imm == INST_ARGUMENT && (ref & VREF_IMMEDIATE) && (ref & VREF_NO_INDEX) && !(ref & VREF_REFERENCE)
                && !(ref & VREF_ADD_100000) && slot >= VM_SLOT_ARGUMENT0 && slot < VM_SLOT_ARGUMENT0 + 16)
                return VMOP_PUSH_ARG;
            return VMOP_PUSH_V;
        }
        default: return VMOP_PUSH_E;
        }
    case OPC_PUSHLOC: return VMOP_PUSHLOC;
    case OPC_PUSHGLB: return VMOP_PUSHGLB;
    case OPC_PUSHBLTN: return VMOP_PUSHBLTN;
    case OPC_PUSHI: return VMOP_PUSHI;
    case OPC_POP:
        if (!hasOperand && t1 != VT_ERROR) return VMOP_POP_NONE;
        if (t1 == VT_VAR && t2 == VT_VAR && hasOperand && imm == INST_LOCAL) return VMOP_POP_LOCAL;
        return VMOP_POP;
    case OPC_DUP: return VMOP_DUP;
    case OPC_CONV:
        if (((word >> 16) & 0xFF) == 0x52 && ((word >> 8) & 15) == 0) return VMOP_CONV_IV;
        if (((word >> 16) & 0xFF) == 0x25) return VMOP_CONV_VI;
        return VMOP_CONV;
    case OPC_NEG: return VMOP_NEG;
    case OPC_NOT: return VMOP_NOT;
    case OPC_SET:
        if (t1 == VT_INT && t2 == VT_VAR) return VMOP_SET_VI;
        if (t1 == VT_VAR && t2 == VT_VAR) return VMOP_SET_VV;
        if (t1 == VT_INT && t2 == VT_INT) return VMOP_SET_II;
        if (t1 == VT_DOUBLE && t2 == VT_DOUBLE) return VMOP_SET_DD;
        if (t1 == VT_DOUBLE && t2 == VT_VAR) return VMOP_SET_VD;
        if (t1 == VT_VAR && t2 == VT_DOUBLE) return VMOP_SET_DV;
        return VMOP_SET;
    case OPC_B: return VMOP_B;
    case OPC_BT: return VMOP_BT;
    case OPC_BF: return VMOP_BF;
    case OPC_CALL:
        if (t1 == VT_INT && hasOperand) {
            int32_t fi = in.operand.i;
            in.target = fi;
            if ((uint32_t)fi - 100000u >= 400000u || fi == 499999)
                return fi < 100000 && fi >= 0 ? VMOP_CALL_BUILTIN : VMOP_CALL;
            return VMOP_CALL_SCRIPT;
        }
        if (t1 == VT_VAR) return VMOP_CALLV;
        return VMOP_CALL;
    case OPC_PUSHENV: return VMOP_PUSHENV;
    case OPC_POPENV: return VMOP_POPENV;
    case OPC_RET: return VMOP_RET;
    case OPC_EXIT: return VMOP_EXIT;
    case OPC_POPZ:
        if (hb == 0xFF) return VMOP_EXT;
        return VMOP_POPZ;
    case OPC_BREAK:
        if (hb == 0xFF) return VMOP_EXT;
        return VMOP_POPZ;
    default:
        break;
    }
    if (IsArithOpcode(opc) || opc == OPC_ADD || opc == OPC_SUB) {
        // Typed forms of add, sub, mul and div over doubles, 32-bit integers
        // and variables (named by type 2 then type 1, as the pair below);
        // int/int division keeps the general path (its divide-by-zero error).
        static const struct { uint8_t pair; uint16_t ops[4]; } kForms[] = {
            {0x22, {VMOP_ADD_II, VMOP_SUB_II, VMOP_MUL_II, VMOP_ARITH}},
            {0x00, {VMOP_ADD_DD, VMOP_SUB_DD, VMOP_MUL_DD, VMOP_DIV_DD}},
            {0x55, {VMOP_ADD_VV, VMOP_SUB_VV, VMOP_MUL_VV, VMOP_DIV_VV}},
            {0x52, {VMOP_ADD_VI, VMOP_SUB_VI, VMOP_MUL_VI, VMOP_DIV_VI}},
            {0x50, {VMOP_ADD_VD, VMOP_SUB_VD, VMOP_MUL_VD, VMOP_DIV_VD}},
            {0x05, {VMOP_ADD_DV, VMOP_SUB_DV, VMOP_MUL_DV, VMOP_DIV_DV}},
            {0x25, {VMOP_ADD_IV, VMOP_SUB_IV, VMOP_MUL_IV, VMOP_DIV_IV}},
            {0x02, {VMOP_ADD_DI, VMOP_SUB_DI, VMOP_MUL_DI, VMOP_DIV_DI}},
            {0x20, {VMOP_ADD_ID, VMOP_SUB_ID, VMOP_MUL_ID, VMOP_DIV_ID}},
        };
        const uint32_t pair = t2 * 16 + t1;
        const int which = opc == OPC_ADD ? 0 : opc == OPC_SUB ? 1 : opc == OPC_MUL ? 2 : opc == OPC_DIV ? 3 : -1;
        if (which >= 0)
            for (const auto& form : kForms)
                if (form.pair == pair) return form.ops[which];
        // The other operators over a double pair, with the first operand also
        // a 32-bit integer (which they treat as its double): checked for
        // numbers when run.
        if (which < 0 && (t2 == VT_VAR || t2 == VT_DOUBLE) && (t1 == VT_VAR || t1 == VT_DOUBLE || t1 == VT_INT))
            return VMOP_ARITH_NUM;
        return VMOP_ARITH;
    }
    return VMOP_BADINSTR;
}

VMDecoded* Decode(const uint8_t* bytes, int length)
{
    auto* d = new VMDecoded;
    d->bytes = bytes;
    d->length = length;
    d->checkedStart = -1;
    d->checkError = nullptr;
    d->checkErrorOffset = 0;
    d->checkComplete = false;
    d->checkList = nullptr;
    // Count the instructions.
    int count = 0;
    for (int o = 0; o + 4 <= length;) {
        uint32_t w;
        memcpy(&w, bytes + o, 4);
        ++count;
        o += Bytecode_InstructionSize(w);
    }
    if (length % 4) ++count;   // a ragged tail decodes as a bad instruction
    d->count = count;
    d->instrs = new VMInstr[(size_t)count + 1]();
    int words = length / 4;
    d->offsetMap = new int32_t[(size_t)words + 1];
    for (int i = 0; i < words; ++i) d->offsetMap[i] = -1;
    d->offsetMap[words] = count;   // a jump to the end reaches the END sentinel

    int idx = 0;
    for (int o = 0; o < length && idx < count; ++idx) {
        VMInstr& in = d->instrs[idx];
        in.offset = o;
        if (o + 4 > length) { in.op = VMOP_BADINSTR; o = length; break; }
        memcpy(&in.word, bytes + o, 4);
        in.t1 = (uint8_t)Bytecode_Type1(in.word);
        in.t2 = (uint8_t)Bytecode_Type2(in.word);
        in.target = -1;
        d->offsetMap[o / 4] = idx;
        int opsize = Bytecode_OperandSize(in.word);
        bool hasOperand = (in.word & BC_OPERAND) != 0;
        if (o + 4 + opsize > length) {
            in.op = VMOP_BADINSTR;   // operand runs past the end
            o = length;
            continue;
        }
        if (opsize == 8) memcpy(&in.operand.l, bytes + o + 4, 8);
        else if (opsize == 4) memcpy(&in.operand.u, bytes + o + 4, 4);
        in.op = ChooseOp(in, hasOperand && opsize > 0, opsize, length);
        o += 4 + opsize;
    }
    // Branch targets become instruction indices.
    for (int i = 0; i < count; ++i) {
        VMInstr& in = d->instrs[i];
        if (in.op == VMOP_B || in.op == VMOP_BT || in.op == VMOP_BF || in.op == VMOP_PUSHENV || in.op == VMOP_POPENV) {
            if (in.op == VMOP_POPENV && ((in.word >> 16) & 0xFF) == 0xF0) continue;
            if (in.op == VMOP_PUSHENV && (in.word & (1u << 23))) continue;
            int64_t target = (int64_t)in.offset + 4 * (int64_t)Bytecode_BranchWords(in.word);
            int t = -1;
            if (target >= 0 && target <= length && (target % 4) == 0) t = d->offsetMap[target / 4];
            if (t < 0) in.op = VMOP_BADJUMP;
            else in.target = t;
        }
    }
    // Fused forms of common sequences. Only the first instruction changes:
    // the others keep their own operations, so a branch into the middle of
    // a sequence still runs correctly, and a fused form whose fast case does
    // not apply falls back to the first instruction's own operation.
    for (int i = 0; i < count; ++i) d->instrs[i].baseOp = d->instrs[i].op;
    auto intConst = [](const VMInstr& in, int32_t* v) {
        if (in.op == VMOP_PUSH_I) { *v = in.operand.i; return true; }
        if (in.op == VMOP_PUSHI || in.op == VMOP_PUSH_E) { *v = Bytecode_Imm(in.word); return true; }
        return false;
    };
    // A fused compare-and-branch keeps its constant as a double and, in
    // target, which outcomes of the comparison branch: bit 0 less, bit 1
    // equal within the epsilon, bit 2 greater (ip[3] still names the target).
    auto fuseCompareBranch = [](VMInstr& a, int32_t k, const VMInstr& set, const VMInstr& branch) {
        static const uint8_t kTrueWhen[16] = {0, /*LT*/ 1, /*LE*/ 3, /*EQ*/ 2, /*NE*/ 5, /*GE*/ 6, /*GT*/ 4};
        const uint32_t whenTrue = kTrueWhen[(set.word >> 8) & 15];
        a.k = (double)k;
        a.target = (int32_t)(branch.op == VMOP_BT ? whenTrue : ~whenTrue & 7);
    };
    auto simpleLocal = [](const VMInstr& in) {
        uint32_t ref = in.operand.u;
        return in.op == VMOP_POP_LOCAL && (ref & VREF_NO_INDEX) && (ref & VREF_IMMEDIATE) && !(ref & VREF_REFERENCE)
            && !(ref & VREF_ADD_100000);
    };
    for (int i = 0; i + 3 < count; ++i) {
        VMInstr& a = d->instrs[i];
        const VMInstr& b = d->instrs[i + 1];
        const VMInstr& c = d->instrs[i + 2];
        const VMInstr& e = d->instrs[i + 3];
        int32_t k;
        if (a.op != VMOP_PUSHLOC) continue;
        uint32_t slotA = a.operand.u & VREF_SLOT_MASK;
        if (intConst(b, &k) && c.op == VMOP_SET_VI && (e.op == VMOP_BF || e.op == VMOP_BT)) {
            a.op = VMOP_CMPBR_LOC_I;
            fuseCompareBranch(a, k, c, e);
        } else if (intConst(b, &k) && (c.op == VMOP_ADD_VI || c.op == VMOP_SUB_VI) && simpleLocal(e)
                   && (e.operand.u & VREF_SLOT_MASK) == slotA) {
            a.op = VMOP_INC_LOC;
            a.target = c.op == VMOP_ADD_VI ? k : (int32_t)(0u - (uint32_t)k);
            if (c.op == VMOP_SUB_VI && k == INT32_MIN) a.op = a.baseOp;
        } else if (b.op == VMOP_PUSHLOC && (c.op == VMOP_ADD_VV || c.op == VMOP_SUB_VV || c.op == VMOP_MUL_VV)
                   && simpleLocal(e)) {
            a.op = VMOP_LOC_ARITH_LOC;
        }
    }
    for (int i = 0; i + 2 < count; ++i) {
        VMInstr& a = d->instrs[i];
        const VMInstr& b = d->instrs[i + 1];
        const VMInstr& c = d->instrs[i + 2];
        int32_t k;
        if (a.op != VMOP_PUSH_ARG || !intConst(b, &k)) continue;
        if (i + 3 < count && c.op == VMOP_SET_VI && (d->instrs[i + 3].op == VMOP_BF || d->instrs[i + 3].op == VMOP_BT)) {
            a.op = VMOP_CMPBR_ARG_I;
            fuseCompareBranch(a, k, c, d->instrs[i + 3]);
        } else if (c.op == VMOP_ADD_VI || c.op == VMOP_SUB_VI) {
            // a - k is a + (-k) exactly, so the constant carries the sign.
            a.op = VMOP_ARG_ARITH_I;
            a.k = c.op == VMOP_ADD_VI ? (double)k : -(double)k;
        }
    }
    for (int i = 0; i < count; ++i) {
        VMInstr& a = d->instrs[i];
        int scope = Bytecode_Imm(a.word);
        uint32_t ref = a.operand.u;
        bool plain = (ref & VREF_NO_INDEX) && (ref & VREF_IMMEDIATE) && !(ref & VREF_REFERENCE) && !(ref & VREF_ADD_100000);
        if ((scope == INST_SELF || scope == INST_OTHER) && plain && (ref & VREF_SLOT_MASK) >= 100000) {
            if (a.op == VMOP_PUSH_V) a.op = VMOP_PUSH_MEMBER;
            else if (a.op == VMOP_POP && a.t1 == VT_VAR && a.t2 == VT_VAR) a.op = VMOP_POP_MEMBER;
        }
        // Member names that are also built-in variables (x, y, ...) are plain
        // members of structs; the handlers leave instances' built-ins alone.
        if (scope == INST_STACKTOP && plain) {
            if (a.op == VMOP_PUSH_V) a.op = VMOP_PUSH_STACKTOP_MEMBER;
            else if (a.op == VMOP_POP && a.t1 == VT_VAR && a.t2 == VT_VAR) a.op = VMOP_POP_STACKTOP_MEMBER;
        }
        if (a.op == VMOP_POP_LOCAL && !(ref & VREF_NO_INDEX) && (ref & VREF_IMMEDIATE) && !(ref & VREF_REFERENCE)
            && !(ref & VREF_ADD_100000))
            a.op = VMOP_POP_LOCAL_INDEXED;
        if (a.op == VMOP_PUSH_V && Bytecode_Imm(a.word) == INST_LOCAL) {
            uint32_t ref = a.operand.u;
            if (!(ref & VREF_NO_INDEX) && (ref & VREF_IMMEDIATE) && !(ref & VREF_REFERENCE) && !(ref & VREF_ADD_100000))
                a.op = VMOP_PUSHLOC_INDEXED;
        }
    }
    // o.x and o.x = v with the struct o held in a local: the member is read
    // or written through the member instruction's cache without pushing o;
    // y = o.x into a local copies the member straight into y's cell.
    for (int i = 0; i + 1 < count; ++i) {
        VMInstr& a = d->instrs[i];
        if (a.op != VMOP_PUSHLOC) continue;
        if (d->instrs[i + 1].op == VMOP_PUSH_STACKTOP_MEMBER)
            a.op = i + 2 < count && simpleLocal(d->instrs[i + 2]) ? VMOP_LOC_MEMBER_POPLOC : VMOP_LOC_MEMBER;
        else if (d->instrs[i + 1].op == VMOP_POP_STACKTOP_MEMBER) a.op = VMOP_LOC_MEMBER_STORE;
    }
    // o.m(args) with o in a local: push.l.v o; dup.v 0; push.v stacktop.m;
    // call.v #n enters the method without pushing o or the method.
    for (int i = 0; i + 3 < count; ++i) {
        VMInstr& a = d->instrs[i];
        const VMInstr& b = d->instrs[i + 1];
        if (a.op == VMOP_PUSHLOC && b.op == VMOP_DUP && ((b.word >> 16) & 0xFF) == VT_VAR && (b.word & 0xFFFF) == 0
            && d->instrs[i + 2].op == VMOP_PUSH_STACKTOP_MEMBER && d->instrs[i + 3].op == VMOP_CALLV)
            a.op = VMOP_LOC_METHOD_CALL;
    }
    // a[i] read and a[i] = v with the index in a local.
    for (int i = 0; i + 2 < count; ++i) {
        VMInstr& a = d->instrs[i];
        if (a.op != VMOP_PUSHLOC || d->instrs[i + 1].op != VMOP_CONV_VI) continue;
        if (d->instrs[i + 2].op == VMOP_PUSHLOC_INDEXED) a.op = VMOP_LOC_ELEM;
        else if (d->instrs[i + 2].op == VMOP_POP_LOCAL_INDEXED) a.op = VMOP_LOC_STORE_ELEM;
    }
    // a[i] = x with x a local too: x's value stored, never pushed.
    for (int i = 0; i + 1 < count; ++i) {
        VMInstr& a = d->instrs[i];
        if (a.op == VMOP_PUSHLOC && d->instrs[i + 1].op == VMOP_LOC_STORE_ELEM) a.op = VMOP_LOC_LOC_STORE_ELEM;
    }
    // "x op k" with a number variable and a double or integer constant:
    // add, sub, mul and div give a double whichever the constant's type
    // (the variable's number is a double), so the constant is kept as one.
    // push.l.v x; push k; op  -> the number x op k pushed;
    // push k; op               -> the number on top combined in place;
    // push k; op; pop.v.v local.y -> stored into y.
    auto constOf = [](const VMInstr& in, double* k, bool* isDouble) {
        switch (in.baseOp) {
        case VMOP_PUSH_D: *k = in.operand.d; *isDouble = true; return true;
        case VMOP_PUSH_I: *k = (double)in.operand.i; *isDouble = false; return true;
        case VMOP_PUSHI: case VMOP_PUSH_E: *k = (double)Bytecode_Imm(in.word); *isDouble = false; return true;
        default: return false;
        }
    };
    auto arithWithConst = [](const VMInstr& in, bool isDouble) -> int {
        static const uint16_t withDouble[4] = {VMOP_ADD_VD, VMOP_SUB_VD, VMOP_MUL_VD, VMOP_DIV_VD};
        static const uint16_t withInt[4] = {VMOP_ADD_VI, VMOP_SUB_VI, VMOP_MUL_VI, VMOP_DIV_VI};
        for (int n = 0; n < 4; ++n)
            if (in.baseOp == (isDouble ? withDouble[n] : withInt[n])) return n;
        return -1;
    };
    for (int i = 0; i + 1 < count; ++i) {
        VMInstr& b = d->instrs[i];
        double k;
        bool isDouble;
        int which;
        if (!constOf(b, &k, &isDouble)) continue;
        // The other operators with a constant first operand and a variable below it.
        if (d->instrs[i + 1].op == VMOP_ARITH_NUM && d->instrs[i + 1].t2 == VT_VAR && b.op == b.baseOp
            && d->instrs[i + 1].t1 == (isDouble ? VT_DOUBLE : VT_INT)) {
            b.op = i + 2 < count && simpleLocal(d->instrs[i + 2]) ? VMOP_TOP_NUM_K_POPLOC : VMOP_TOP_NUM_K;
            b.k = k;
            continue;
        }
        if ((which = arithWithConst(d->instrs[i + 1], isDouble)) < 0) continue;
        b.k = k;
        if (i + 2 < count && simpleLocal(d->instrs[i + 2])) b.op = (uint16_t)(VMOP_TOP_ADD_K_POPLOC + which);
        else b.op = (uint16_t)(VMOP_TOP_ADD_K + which);
        if (i > 0 && d->instrs[i - 1].op == VMOP_PUSHLOC) {
            d->instrs[i - 1].op = (uint16_t)(VMOP_LOC_ADD_K + which);
            d->instrs[i - 1].k = k;
        }
    }
    // a[j op k] = v with a and j locals: the index computed and converted in
    // place (target keeps which operator).
    for (int i = 0; i + 4 < count; ++i) {
        VMInstr& a = d->instrs[i];
        if (a.op < VMOP_LOC_ADD_K || a.op > VMOP_LOC_DIV_K || d->instrs[i + 3].op != VMOP_CONV_VI
            || d->instrs[i + 4].op != VMOP_POP_LOCAL_INDEXED)
            continue;
        a.target = a.op - VMOP_LOC_ADD_K;
        a.op = VMOP_LOC_K_STORE_ELEM;
    }
    // The end of a counting loop: i += k, then the jump back; when the jump
    // lands on the loop's compare-and-branch of the same local, the
    // comparison too.
    for (int i = 0; i + 4 < count; ++i) {
        VMInstr& a = d->instrs[i];
        const VMInstr& jump = d->instrs[i + 4];
        if (a.op != VMOP_INC_LOC || jump.op != VMOP_B) continue;
        const VMInstr& top = d->instrs[jump.target];
        a.op = top.op == VMOP_CMPBR_LOC_I && top.operand.u == a.operand.u ? VMOP_INC_LOC_CMPBR : VMOP_INC_LOC_B;
    }
    // "a op b op k" stored into a local (the pair of numbers on the stack,
    // then the fused constant-and-store form after it): one step, the
    // intermediate value never stored.
    for (int i = 0; i + 1 < count; ++i) {
        VMInstr& a = d->instrs[i];
        const uint16_t next = d->instrs[i + 1].op;
        if ((a.op == VMOP_ADD_VV || a.op == VMOP_SUB_VV || a.op == VMOP_MUL_VV || a.op == VMOP_DIV_VV)
            && next >= VMOP_TOP_ADD_K_POPLOC && next <= VMOP_TOP_DIV_K_POPLOC)
            a.op = VMOP_VV_K_POPLOC;
        else if ((a.op == VMOP_ADD_VV || a.op == VMOP_SUB_VV || a.op == VMOP_MUL_VV || a.op == VMOP_DIV_VV)
                 && next == VMOP_TOP_NUM_K_POPLOC)
            a.op = VMOP_VV_NUMK_POPLOC;
        // "a op b" stored into a local.
        else if ((a.op == VMOP_ADD_VV || a.op == VMOP_SUB_VV || a.op == VMOP_MUL_VV || a.op == VMOP_DIV_VV)
                 && simpleLocal(d->instrs[i + 1]))
            a.op = VMOP_VV_POPLOC;
    }
    // "x op y" of two locals pushed (any operator on numbers).
    for (int i = 0; i + 2 < count; ++i) {
        VMInstr& a = d->instrs[i];
        const VMInstr& c = d->instrs[i + 2];
        const bool numberPair = c.baseOp == VMOP_ADD_VV || c.baseOp == VMOP_SUB_VV || c.baseOp == VMOP_MUL_VV
                                || c.baseOp == VMOP_DIV_VV || (c.baseOp == VMOP_ARITH_NUM && c.t1 == VT_VAR && c.t2 == VT_VAR);
        if (a.op == VMOP_PUSHLOC && d->instrs[i + 1].baseOp == VMOP_PUSHLOC && numberPair) a.op = VMOP_LOC_LOC_OP;
    }
    // A comparison of two variables and the branch on its outcome: the
    // branch right after it, or the one that a jump right after it lands on
    // two instructions further ("a && b": set; b L; push.e 0; L: bf). The
    // fused form keeps in target which outcomes make the comparison true (as
    // the compare-and-branch above) and in its operand how far on the branch is.
    for (int i = 0; i + 1 < count; ++i) {
        VMInstr& a = d->instrs[i];
        const uint32_t cmp = (a.word >> 8) & 15;
        if (a.op != VMOP_SET_VV || cmp < 1 || cmp > 6) continue;
        int at = i + 1;
        if (d->instrs[at].op == VMOP_B && d->instrs[at].target == i + 3 && i + 3 < count) at = i + 3;
        const VMInstr& branch = d->instrs[at];
        if (branch.op != VMOP_BF && branch.op != VMOP_BT) continue;
        a.op = VMOP_SET_VV_BRANCH;
        fuseCompareBranch(a, 0, a, branch);
        a.operand.i = at - i;
    }
    // The same with a local as the second operand: the value on top compared
    // with the local, which is never pushed.
    for (int i = 0; i + 1 < count; ++i) {
        VMInstr& a = d->instrs[i];
        if (a.op == VMOP_PUSHLOC && d->instrs[i + 1].op == VMOP_SET_VV_BRANCH) a.op = VMOP_LOC_SET_BRANCH;
    }
    // x = y op o.m and x = y op a[i] with x, y, o, a and i locals: y read in
    // place, then the member or element read as its fused form does, then
    // the pair combined into x; nothing pushed.
    for (int i = 0; i + 1 < count; ++i) {
        VMInstr& a = d->instrs[i];
        if (a.op != VMOP_PUSHLOC) continue;
        const uint16_t read = d->instrs[i + 1].op;
        const int length = read == VMOP_LOC_MEMBER ? 2 : read == VMOP_LOC_ELEM ? 3 : 0;
        if (length && i + length + 2 < count && d->instrs[i + 1 + length].op == VMOP_VV_POPLOC)
            a.op = VMOP_LOC_READ_OP_POPLOC;
    }
    d->instrs[count].op = VMOP_END;
    d->instrs[count].baseOp = VMOP_END;
    d->instrs[count].offset = length;
    d->instrs[count].target = -1;
    return d;
}
} // namespace

VMDecoded* Code_Predecode(CodeBody* body)
{
    if (body->decoded) return body->decoded;
    auto it = g_PredecodeCache.find(body->data);
    if (it != g_PredecodeCache.end() && it->second->length == body->length) {
        body->decoded = it->second;
        return body->decoded;
    }
    VMDecoded* d = Decode(body->data, body->length);
    g_PredecodeCache[body->data] = d;
    body->decoded = d;
    return d;
}

namespace {
// An instruction whose operation a break changed: its own to put back.
struct ArmedOp {
    VMDecoded* decoded;
    int32_t index;
    uint16_t op;
};
std::vector<ArmedOp> g_Armed;

void KeepOwnOp(VMDecoded* d, int index)
{
    for (const ArmedOp& a : g_Armed)
        if (a.decoded == d && a.index == index) return;
    g_Armed.push_back({d, index, d->instrs[index].op});
}
} // namespace

bool VM_BreakArm(uint64_t address)
{
    for (CCodeEntry* c = Code_ListHead(); c; c = c->next) {
        CodeBody* b = c->body;
        if (!b || !b->data || b->length <= 0) continue;
        const uint64_t from = (uint64_t)(uintptr_t)b->data;
        if (address < from || address - from >= (uint64_t)b->length) continue;
        VMDecoded* d = Code_Predecode(b);
        const int index = Predecode_InstructionIndex(d, (int)(address - from));
        if (index < 0 || index >= d->count) return false;
        const uint16_t own = d->instrs[index].baseOp;
        if (own == VMOP_BADINSTR || own == VMOP_BADJUMP || own == VMOP_END) return false;
        // A fused group that holds the instruction runs as separate
        // instructions, and so does a loop end that compares on behalf of
        // the instruction it jumps back to.
        for (int k = index - 5 < 0 ? 0 : index - 5; k < index; ++k) {
            VMInstr& in = d->instrs[k];
            if (in.op != in.baseOp && in.op != VMOP_BREAK) {
                KeepOwnOp(d, k);
                in.op = in.baseOp;
            }
        }
        for (int k = 0; k + 4 < d->count; ++k) {
            VMInstr& in = d->instrs[k];
            if (in.op == VMOP_INC_LOC_CMPBR && d->instrs[k + 4].target == index) {
                KeepOwnOp(d, k);
                in.op = in.baseOp;
            }
        }
        KeepOwnOp(d, index);
        d->instrs[index].op = VMOP_BREAK;
        return true;
    }
    return false;
}

void VM_BreakDisarmAll()
{
    for (auto it = g_Armed.rbegin(); it != g_Armed.rend(); ++it) it->decoded->instrs[it->index].op = it->op;
    g_Armed.clear();
}

void Predecode_Forget(CodeBody* body)
{
    // Called when a body's bytes go away: the cache entry for that address
    // is dropped only when it belongs to this body's bytes.
    if (!body->data) return;
    auto it = g_PredecodeCache.find(body->data);
    if (it != g_PredecodeCache.end() && it->second == body->decoded) {
        VMDecoded* d = it->second;
        g_PredecodeCache.erase(it);
        std::erase_if(g_Armed, [d](const ArmedOp& a) { return a.decoded == d; });
        VM_ForgetChecks(d);
        delete[] d->instrs;
        delete[] d->offsetMap;
        delete d;
    }
    body->decoded = nullptr;
}

int Predecode_InstructionIndex(const VMDecoded* d, int byteOffset)
{
    if (!d || byteOffset < 0 || byteOffset > d->length || (byteOffset % 4)) return -1;
    return d->offsetMap[byteOffset / 4];
}

// ---------------------------------------------------------------------------
// Frames

void VM_ReleaseLocals(CScriptObject* locals)
{
    if (locals) locals->Release(false);
}

namespace {
struct CheckResult { int32_t start; const char* error; int32_t offset; bool complete; };
}

void VM_CheckStart(VMDecoded* d, int startOffset)
{
    auto* list = static_cast<std::vector<CheckResult>*>(d->checkList);
    if (!list) { list = new std::vector<CheckResult>; d->checkList = list; }
    const CheckResult* found = nullptr;
    for (const CheckResult& r : *list)
        if (r.start == startOffset) found = &r;
    CheckResult made{startOffset, nullptr, 0, false};
    if (!found) {
        int idx = (startOffset >= 0 && startOffset <= d->length && !(startOffset & 3)) ? d->offsetMap[startOffset >> 2] : -1;
        if (idx < 0) made.error = "the start offset names no instruction";
        else made.error = VM_VerifyBody(d, idx, &made.offset, &made.complete);
        list->push_back(made);
        found = &made;
    }
    d->checkedStart = found->start;
    d->checkError = found->error;
    d->checkErrorOffset = found->offset;
    d->checkComplete = found->complete;
}

void VM_ForgetChecks(VMDecoded* d)
{
    delete static_cast<std::vector<CheckResult>*>(d->checkList);
    d->checkList = nullptr;
    d->checkedStart = -1;
}

// Decodes the body and checks its stack types from the entry's start, once
// per entry; refuses code whose check fails, before the frame changes.
// Returns the start's instruction index (kept in code->startIndex).
static __attribute__((noinline)) int32_t PrepareStart(VMFrame* f, CCodeEntry* code)
{
    VMDecoded* d = code->body->decoded;
    if (!d) d = Code_Predecode(code->body);
    if (d->checkedStart != code->start) VM_CheckStart(d, code->start);
    if (d->checkError != nullptr)
        VM_Fail(f, "Malformed bytecode in %s at offset %d: %s", code->name ? code->name : "<unknown>",
                d->checkErrorOffset, d->checkError);
    // The check passed for this start offset, so it names an instruction.
    code->startIndex = d->offsetMap[code->start >> 2];
    if (code->flags & CODE_FLAG_CONSTRUCTOR) code->callKind = CODE_CALL_GENERAL;
    else if ((code->flags & CODE_FLAG_NO_LOCALS) || code->localsCount < 1) code->callKind = CODE_CALL_NO_LOCALS;
    else code->callKind = CODE_CALL_NEW_LOCALS;
    return code->startIndex;
}

static inline __attribute__((always_inline)) void CheckBody(VMFrame* f, CCodeEntry* code)
{
    if (__builtin_expect(code->startIndex < 0, 0)) PrepareStart(f, code);
}

static inline __attribute__((always_inline)) void SwitchToCode(VMFrame* f, CCodeEntry* code)
{
    f->code = code;
    if (code->body) {
        VMDecoded* d = code->body->decoded;
        if (__builtin_expect(!d, 0)) d = Code_Predecode(code->body);
        f->decoded = d;
        int start = code->start;
        int idx = (start >= 0 && start <= d->length && !(start & 3)) ? d->offsetMap[start >> 2] : -1;
        if (idx < 0) {
            f->next = f->decoded->count;
            f->pc = nullptr;
            VM_Fail(f, "Illegal start offset %d in %s", code->start, code->name ? code->name : "<unknown>");
        }
        f->next = idx;
    } else {
        f->decoded = nullptr;
        f->next = 0;
    }
    f->pc = nullptr;
}

void VM_SwitchToCode(VMFrame* f, CCodeEntry* code) { SwitchToCode(f, code); }

void VM_GrowStack(VMFrame* f, uint8_t** sp, int minExtra)
{
    // Geometric growth keeps the total copying linear in the stack depth.
    int64_t grow = f->blockSize;
    if (grow < 16384) grow = 16384;
    if (grow < (int64_t)minExtra + 1024) grow = (int64_t)minExtra + 1024;
    int64_t newSize = (int64_t)f->blockSize + grow;
    if (newSize > (int64_t)1 << 30) VM_Fail(f, "Stack overflow detected - %s", f->code && f->code->name ? f->code->name : "<unknown>");
    auto* nb = (uint8_t*)MemMgr_AllocNoClear((uint64_t)newSize);
    if (!nb) {
        Error_OutOfMemory((unsigned long long)newSize);
        throw VMFrameEnd{};
    }
    uint8_t* newStart = nb + (newSize - f->blockSize);
    memcpy(newStart, f->block, (size_t)f->blockSize);
    ptrdiff_t delta = newStart - f->block;
    uint8_t* oldBlock = f->block;
    auto inOld = [&](void* p) { return (uint8_t*)p >= oldBlock && (uint8_t*)p <= oldBlock + f->blockSize; };
    if (sp && *sp) *sp += delta;
    if (f->sp && inOld(f->sp)) f->sp += delta;
    if (f->record) f->record = (VMCallRecord*)((uint8_t*)f->record + delta);
    if (g_VMArgs && inOld(g_VMArgs)) g_VMArgs = (RValue*)((uint8_t*)g_VMArgs + delta);
    if (f->args && inOld(f->args)) f->args = (RValue*)((uint8_t*)f->args + delta);
    if (f->blockFromPool) {
        StackPool_Free(oldBlock);
    } else {
        MemMgr_Free(oldBlock);
    }
    f->block = nb;
    f->blockSize = (int32_t)newSize;
    f->blockFromPool = false;
}

namespace {

// Copies a typed stack value out as a full value (the reference moves).
RValue TypedToValue(const uint8_t* p, uint32_t type)
{
    RValue v = RValue_Undefined();
    switch (type) {
    case VT_DOUBLE: memcpy(&v.real, p, 8); v.kind = VALUE_NUMBER; break;
    case VT_FLOAT: { float fl; memcpy(&fl, p, 4); v.real = fl; v.kind = VALUE_NUMBER; break; }
    case VT_INT: { int32_t i; memcpy(&i, p, 4); v.real = i; v.kind = VALUE_NUMBER; break; }
    case VT_LONG: memcpy(&v.i64, p, 8); v.kind = VALUE_INT64; break;
    case VT_BOOL: { int32_t i; memcpy(&i, p, 4); v.real = i ? 1.0 : 0.0; v.kind = VALUE_BOOL; break; }
    case VT_VAR: memcpy(&v, p, 16); break;
    case VT_STRING: case VT_DSTRING: memcpy(&v.str, p, 8); v.kind = VALUE_STRING; break;
    default: break;
    }
    return v;
}

} // namespace

// A script call whose script has no bytecode: native script code runs with
// pointers to the arguments in place (none gives undefined); the arguments
// are released and the result replaces them.
static __attribute__((noinline)) uint8_t* CallWithoutBody(VMFrame* f, CScript* script, int n, uint8_t* sp)
{
    RValue result = RValue_Undefined();
    if (!script->code && script->native && script->native->function) {
        RValue* ptrs[64];
        RValue** argp = n <= 64 ? ptrs : (RValue**)MemMgr_Alloc((uint64_t)n * sizeof(RValue*));
        for (int i = 0; i < n; ++i) argp[i] = (RValue*)(sp + 16 * i);
        script->native->function(f->self, f->other, &result, n, argp);
        if (argp != ptrs) MemMgr_Free(argp);
        g_CurrentFrame = f;
    }
    return VM_ReplaceArgs(sp, n, result);
}

// Where the loop goes on after a call or a return: the instructions of the
// code now running and the next one.
struct VMResume { const VMInstr* base; const VMInstr* ip; };

// Room a call needs below its arguments: the record, alignment, and what
// the callee may push before the loop checks the stack again.
constexpr int64_t kCallRoom = (int64_t)sizeof(VMCallRecord) + 16 + 16384;

// Pushes the call record below the n arguments at sp (already at least the
// callee's declared count, with room below them) and switches the frame to
// the callee's code at startIndex; the callee's locals are the caller's to set.
static inline __attribute__((always_inline)) VMCallRecord* EnterCall(VMFrame* f, CCodeEntry* code, int32_t startIndex,
                                                                     int n, uint8_t* sp, uint8_t* resultAt,
                                                                     const VMInstr* returnAt, VMResume* resume)
{
    uint8_t* args = sp;
    if ((uintptr_t)args & 7) {
        memmove(args - 4, args, (size_t)n * 16);
        args -= 4;
    }
    auto* rec = (VMCallRecord*)(((uintptr_t)args - sizeof(VMCallRecord)) & ~(uintptr_t)7);
    rec->marker = VM_CALL_MARKER;
    rec->returnAt = returnAt;
    rec->callerArgc = f->argc;
    // A running frame always has a call record and an argument area.
    rec->callerRecord = (int32_t)((uint8_t*)f->record - (uint8_t*)rec);
    rec->callerBorrowed = f->localsBorrowed;
    rec->callerArgs = (int32_t)((uint8_t*)f->args - (uint8_t*)rec);
    rec->callerSelf = f->self;
    rec->callerOther = f->other;
    rec->callerCode = f->code;
    rec->tryList = nullptr;
    rec->callerLocals = f->locals;
    rec->callerEpoch = f->localsEpoch;
    rec->resultPos = (int32_t)(resultAt - (uint8_t*)rec);

    VMDecoded* const decoded = code->body->decoded;
    f->record = rec;
    f->args = (RValue*)args;
    f->argc = n;
    g_VMArgs = (RValue*)args;
    g_VMArgc = n;
    f->code = code;
    f->decoded = decoded;
    f->pc = nullptr;
    f->depth += 1;
    resume->base = decoded->instrs;
    resume->ip = decoded->instrs + startIndex;
    return rec;
}

// The callee's own locals: none (epoch 0, which no inline cache ever holds a
// cell for, so local instructions take their general paths) or new ones.
static inline __attribute__((always_inline)) void SetCalleeLocals(VMFrame* f, CCodeEntry* code, bool makeLocals)
{
    f->localsBorrowed = 0;
    if (makeLocals) {
        f->locals = Locals_Create(code->localsCount);
        f->localsEpoch = VM_NextLocalsEpoch();
    } else {
        f->locals = nullptr;
        f->localsEpoch = 0;
    }
}

// Every call the short path does not take: a script without bytecode, an
// entry not prepared yet, a constructor, given locals (methods), missing
// arguments, call hooks, a stack that must grow, the depth limit.
static __attribute__((noinline)) uint8_t* CallGeneral(VMFrame* f, CScript* script, int n, uint8_t* sp,
                                                       CScriptObject* locals, const VMInstr* returnAt,
                                                       VMResume* resume)
{
    if (!script) VM_Fail(f, "call to non-existent script\n");
    CCodeEntry* code = script->code;
    if (!code || (code->startIndex < 0 && (!code->body || code->body->length <= 0))) {
        // The caller goes on after the call.
        resume->base = f->decoded->instrs;
        resume->ip = returnAt;
        f->next = (int32_t)(returnAt - resume->base);
        return CallWithoutBody(f, script, n, sp);
    }
    if (__builtin_expect(g_TraceCalls, 0)) DebugConsole.Output("script call = %s\n", code->name ? code->name : "");
    if ((code->flags & CODE_FLAG_CONSTRUCTOR) && g_ScriptState.constructingCalls == 0)
        Error_Raise("calling a constructor directly - constructors should only be called using new");
    if (f->depth >= g_MaxScriptDepth)
        VM_Fail(f, "Stack overflow detected - %s", code->name ? code->name : "<unknown>");
    int32_t startIndex = code->startIndex;
    if (startIndex < 0) startIndex = PrepareStart(f, code);

    const int declared = code->argCount;
    const int missing = declared > n ? declared - n : 0;
    const int64_t need = (int64_t)missing * 16 + kCallRoom;
    if (sp - f->block < need) {
        uint8_t* moved = sp;
        VM_GrowStack(f, &moved, (int)need);
        sp = moved;
    }
    uint8_t* const resultAt = sp + 16 * n - 16;
    if (missing) {
        memmove(sp - 16 * missing, sp, (size_t)n * 16);
        sp -= 16 * missing;
        for (int i = n; i < declared; ++i) VM_StoreV(sp + 16 * i, RValue_Undefined());
        n = declared;
    }
    VMCallRecord* rec = EnterCall(f, code, startIndex, n, sp, resultAt, returnAt, resume);
    if (locals) {
        f->locals = locals;
        f->localsBorrowed = 1;
        f->localsEpoch = VM_NextLocalsEpoch();
    } else {
        SetCalleeLocals(f, code, !(code->flags & CODE_FLAG_NO_LOCALS) && code->localsCount >= 1);
    }
    if (__builtin_expect(g_CallHooks, 0)) {
        if (g_Hooks.profilerEnter) g_Hooks.profilerEnter(1, code->index);
        if (g_DebugHooks.profilerEnter) g_DebugHooks.profilerEnter(1, code->index);
    }
    g_Arrays.ownerToken = (intptr_t)f->self;
    return (uint8_t*)rec;
}

// Calls a script from the frame's running code; returnAt is the caller's
// instruction after the call, sp becomes the callee's stack. The short path
// takes a prepared plain entry given its declared arguments, with room on
// the stack (self and other stay); it returns true, and then nothing ran
// that could have ended the frame or grown the stack.
static inline __attribute__((always_inline)) bool CallScriptInline(VMFrame* f, CScript* script, int n, uint8_t*& sp,
                                                                   CScriptObject* locals, const VMInstr* returnAt,
                                                                   VMResume* resume)
{
    CCodeEntry* code = script ? script->code : nullptr;
    if (__builtin_expect(!code || code->callKind == CODE_CALL_GENERAL || locals || g_CallHooks || n < code->argCount
                         || sp - f->block < kCallRoom || f->depth >= g_MaxScriptDepth, 0)) {
        sp = CallGeneral(f, script, n, sp, locals, returnAt, resume);
        return false;
    }
    VMCallRecord* rec = EnterCall(f, code, code->startIndex, n, sp, sp + 16 * n - 16, returnAt, resume);
    SetCalleeLocals(f, code, code->callKind == CODE_CALL_NEW_LOCALS);
    sp = (uint8_t*)rec;
    return true;
}

static inline __attribute__((always_inline)) bool CallInline(VMFrame* f, int scriptIndex, int n, uint8_t*& sp,
                                                             CScriptObject* locals, const VMInstr* returnAt,
                                                             VMResume* resume)
{
    return CallScriptInline(f, Script_Get(scriptIndex), n, sp, locals, returnAt, resume);
}

uint8_t* VM_ScriptCallInline(VMFrame* f, int scriptIndex, int n, uint8_t* sp, CScriptObject* locals)
{
    VMResume to;
    CallInline(f, scriptIndex, n, sp, locals, f->decoded->instrs + f->next, &to);
    f->next = (int32_t)(to.ip - to.base);
    return sp;
}

// Whether a call of method m with n arguments at args takes the short
// path: a prepared plain entry given its declared arguments, with room on
// the stack, no call hooks and below the depth limit.
static inline __attribute__((always_inline)) bool MethodEntryFits(const VMFrame* f, const CScriptMethod* m, int n,
                                                                  const uint8_t* args)
{
    const CCodeEntry* const code = m->m_script ? m->m_script->code : nullptr;
    return code && code->callKind != CODE_CALL_GENERAL && !g_CallHooks && n >= code->argCount
           && args - f->block >= kCallRoom && f->depth < g_MaxScriptDepth;
}

// Enters method m (MethodEntryFits holds) on target with the n arguments at
// args: a bound method runs on its bound self with the target as other, an
// unbound one on the target with the caller's self as other. Returns the
// callee's stack.
static inline __attribute__((always_inline)) uint8_t* EnterMethod(VMFrame* f, const CScriptMethod* m,
                                                                  CScriptObject* target, int n, uint8_t* args,
                                                                  const VMInstr* returnAt, VMResume* resume)
{
    CCodeEntry* const code = m->m_script->code;
    CScriptObject* const callerSelf = reinterpret_cast<CScriptObject*>(f->self);
    CScriptObject* const bound = Method_BoundSelf(m);
    CScriptObject* const self = bound ? bound : target;
    CScriptObject* const other = bound ? target : callerSelf;
    CScriptObject* locals = nullptr;
    if (code->callKind == CODE_CALL_NEW_LOCALS) {
        locals = Locals_Create(code->localsCount);
        if ((m->m_env.kind & VALUE_KIND_MASK) == VALUE_OBJECT) locals->m_prev = m->m_env.obj;
    }
    VMCallRecord* rec = EnterCall(f, code, code->startIndex, n, args, args + 16 * n - 16, returnAt, resume);
    f->locals = locals;
    f->localsBorrowed = locals && (code->flags & CODE_FLAG_CAPTURES) ? 1 : 0;
    f->localsEpoch = locals ? VM_NextLocalsEpoch() : 0;
    f->self = reinterpret_cast<CInstance*>(self);
    f->other = reinterpret_cast<CInstance*>(other);
    g_Arrays.ownerToken = (intptr_t)f->self;
    return (uint8_t*)rec;
}

// Kinds of a returning call's arguments that need releasing: counted values
// and pointers; a kind word whose low bits only look like one of them takes
// the general release too.
constexpr uint32_t kReleasedArgumentKinds = VALUE_COUNTED_MASK | (1u << VALUE_PTR);

static __attribute__((noinline)) void ReleaseArguments(RValue* args, int argc)
{
    for (int i = 0; i < argc; ++i)
        if ((1u << (args[i].kind & 31)) & kReleasedArgumentKinds) ValueRelease(&args[i]);
}

static inline __attribute__((always_inline)) uint8_t* ReturnFromCall(VMFrame* f, uint8_t* sp, uint32_t resultType,
                                                                     bool hasResult, VMResume* resume)
{
    VMCallRecord* rec = f->record;   // a running frame always has one
    if (rec->marker != VM_CALL_MARKER) {
        fprintf(stderr, "interpreter: call record marker damaged\n");
        abort();
    }
    RValue result = RValue_Undefined();
    if (hasResult) {
        if (resultType == VT_VAR) memcpy(&result, sp, 16);
        else if (resultType != VT_ERROR) result = TypedToValue(sp, resultType);
    }
    f->depth -= 1;
    if (__builtin_expect(g_CallHooks, 0)) {
        if (g_Hooks.profilerExit) g_Hooks.profilerExit();
        if (g_DebugHooks.profilerExit) g_DebugHooks.profilerExit();
    }

    if (f->locals && !f->localsBorrowed) VM_ReleaseLocals(f->locals);
    // The callee's arguments: their kinds are gathered first, so that
    // arguments with nothing to release cost no call.
    {
        RValue* const args = f->args;
        const int argc = f->argc;
        uint32_t kinds = argc == 1 ? 1u << (args[0].kind & 31) : 0;
        if (argc != 1)
            for (int i = 0; i < argc; ++i) kinds |= 1u << (args[i].kind & 31);
        if (__builtin_expect(kinds & kReleasedArgumentKinds, 0)) ReleaseArguments(args, argc);
    }
    if (__builtin_expect(rec->tryList != nullptr, 0)) {
        Exception_FreeTryList(rec->tryList);
        rec->tryList = nullptr;
    }

    f->self = rec->callerSelf;
    f->other = rec->callerOther;
    // The caller's locals are the object they were when its epoch was taken
    // (the record kept it alive), so its inline caches stay valid.
    f->locals = rec->callerLocals;
    f->localsEpoch = rec->callerEpoch;
    f->localsBorrowed = rec->callerBorrowed;
    auto* const callerArgs = (RValue*)((uint8_t*)rec + rec->callerArgs);
    const int callerArgc = rec->callerArgc;
    f->args = callerArgs;
    f->argc = callerArgc;
    g_VMArgs = callerArgs;
    g_VMArgc = callerArgc;
    CCodeEntry* const callerCode = rec->callerCode;
    // Only the frame's outermost record has no caller, and it is never returned from.
    f->record = (VMCallRecord*)((uint8_t*)rec + rec->callerRecord);
    f->code = callerCode;
    // The caller was running its body, so that body is decoded.
    VMDecoded* const callerDecoded = callerCode->body->decoded;
    f->decoded = callerDecoded;
    resume->base = callerDecoded->instrs;
    resume->ip = rec->returnAt;
    f->pc = nullptr;
    g_Arrays.ownerToken = (intptr_t)f->self;

    uint8_t* dst = (uint8_t*)rec + rec->resultPos;
    VM_StoreV(dst, result);
    return dst;
}

uint8_t* VM_ReturnFromCall(VMFrame* f, uint8_t* sp, uint32_t resultType, bool hasResult)
{
    VMResume to;
    uint8_t* callerSp = ReturnFromCall(f, sp, resultType, hasResult, &to);
    f->next = (int32_t)(to.ip - to.base);
    return callerSp;
}

CScriptObject* Locals_Create(int slotCount)
{
    if (slotCount <= 0) return nullptr;
    CScriptObject* o = CScriptObject::Alloc((uint32_t)slotCount, VALUE_UNSET, OBJKIND_STRUCT);
    o->m_className = "Locals";
    o->m_prev = nullptr;   // the environment link of closures
    return o;
}

RValue* VM_LocalsFind(CScriptObject* locals, int slot)
{
    if (!locals || !locals->m_members) return nullptr;
    return SlotMap_Find(locals->m_members, slot);
}

// ---------------------------------------------------------------------------
// The loop

namespace {

enum LoopExit { LOOP_DONE = 0, LOOP_ABANDONED = 1 };

// The loop returns how it ended; its branch count is kept for the next loop.
inline int LeaveLoop(int how, uint32_t branches)
{
    g_BranchCounter = branches;
    return how;
}

inline bool ValueIsNumber(const RValue& v) { return (v.kind & VALUE_KIND_MASK) == VALUE_NUMBER; }

void ResumeAtHandler(VMFrame* f, uint8_t** sp)
{
    VMExceptionState& ex = g_VMException;
    uint8_t* p = VM_At(f, ex.resumePos) - 16;
    RValue v;
    ValueInitCopy(&v, &ex.pending);
    VM_StoreV(p, v);
    ex.handlerFound = false;
    f->argc = ex.resumeArgc;
    f->args = (RValue*)VM_At(f, ex.resumeArgsPos);
    g_VMArgc = f->argc;
    g_VMArgs = f->args;
    *sp = p;
}

int VM_Loop(VMFrame* f)
{
    static void* const ownOps[VMOP_COUNT] = {
#define VM_OP_LABEL(name) &&L_##name,
        VM_OPS(VM_OP_LABEL)
#undef VM_OP_LABEL
    };
    if (__builtin_expect(!g_OwnOps, 0)) {
        g_OwnOps = ownOps;
        g_CheckLabel = &&L_STEPCHECK;
        FillDispatch();
    }
    void* const* const labels = g_Dispatch;
    const VMInstr* base;
    const VMInstr* ip;
    uint8_t* sp = f->sp;
    uint8_t* limit;
    // The message pump's branch count, in a register while the loop runs
    // (a store and reload through memory on every branch would chain the
    // iterations of a loop together).
    uint32_t branches = g_BranchCounter;

#define DISPATCH() do { if (__builtin_expect(sp < limit, 0)) goto grow; goto *labels[ip->op]; } while (0)
#define NEXT() do { ++ip; DISPATCH(); } while (0)
#define SAVE() (f->pc = ip)
#define SLOW(fn) do { SAVE(); sp = fn(f, ip, sp); ++ip; DISPATCH(); } while (0)

reload:
    g_CurrentFrame = f;
    if (f->endRequested) { f->next = f->decoded ? f->decoded->count : 0; f->sp = sp; return LeaveLoop(LOOP_DONE, branches); }
    if (!f->decoded) { f->sp = sp; return LeaveLoop(LOOP_DONE, branches); }
    base = f->decoded->instrs;
    ip = base + f->next;
    limit = f->block + 1024;
    DISPATCH();

resumed:
    // After a script call or return within this frame (which leave the
    // current frame in place, base and ip set to the code now running): an
    // end asked for goes the long way round. Both leave room on the stack
    // (a call makes it, a return only pops).
    if (__builtin_expect(f->endRequested, 0)) goto reload;
    goto *labels[ip->op];

grow:
    SAVE();
    f->sp = sp;
    {
        uint8_t* moved = sp;   // sp itself never has its address taken: it stays in a register
        VM_GrowStack(f, &moved, 0);
        sp = moved;
    }
    limit = f->block + 1024;
    goto *labels[ip->op];

L_END:
    if (f->depth == 0 && ip->target == 0) f->noResult = 1;
    if (f->depth > 0) {
        // Code that ends without ret returns the number 0.
        SAVE();
        sp -= 16;
        VM_StoreNumber(sp, 0.0);
        sp = VM_ReturnFromCall(f, sp, VT_VAR, true);
        goto reload;
    }
    f->next = (int32_t)(ip - base);
    f->sp = sp;
    return LeaveLoop(LOOP_DONE, branches);
L_BADINSTR:
    SAVE();
    VM_Fail(f, "Illegal instruction %08x at offset %d", ip->word, ip->offset);
L_BADJUMP:
    SAVE();
    VM_Fail(f, "Illegal branch target in instruction %08x at offset %d", ip->word, ip->offset);

L_PUSH_D:
    sp -= 8; memcpy(sp, &ip->operand.d, 8); NEXT();
L_PUSH_F:
    sp -= 4; memcpy(sp, &ip->operand.f, 4); NEXT();
L_PUSH_I:
    sp -= 4; memcpy(sp, &ip->operand.i, 4); NEXT();
L_PUSH_L:
    sp -= 8; memcpy(sp, &ip->operand.l, 8); NEXT();
L_PUSH_B:
    sp -= 4; memcpy(sp, &ip->operand.i, 4); NEXT();
L_PUSH_S:
L_PUSH_DS:
    SLOW(VMOp_PushString);
L_PUSH_E:
L_PUSHI: {
    int32_t v = Bytecode_Imm(ip->word);
    sp -= 4; memcpy(sp, &v, 4); NEXT();
}
L_PUSH_ARG: {
    int n = (int)(ip->operand.u & VREF_SLOT_MASK) - VM_SLOT_ARGUMENT0;
    RValue v;
    if (n < g_VMArgc) {
        const RValue* a = &g_VMArgs[n];
        v.kind = a->kind; v.flags = a->flags;
        if (RValue_IsCounted(a->kind)) { v.i64 = 0; ValueAddRef(&v, a); } else v.i64 = a->i64;
    } else {
        v = RValue_Undefined();
    }
    sp -= 16; VM_StoreV(sp, v); NEXT();
}
L_PUSH_V:
L_PUSH_NONE:
    SLOW(PushPop_PushVariable);
L_PUSHLOC: {
    RValue* cell = VM_LocalCell(f, ip);
    if (__builtin_expect(cell && cell->kind != VALUE_UNSET, 1)) {
        if (__builtin_expect(!RValue_IsCounted(cell->kind), 1)) { sp -= 16; memcpy(sp, cell, 16); NEXT(); }
        // A struct copy takes no count, only the barrier of the owner on top.
        if (cell->kind == VALUE_OBJECT) {
            if (cell->obj) OwnerStack_WriteBarrier(cell->obj);
            sp -= 16; memcpy(sp, cell, 16); NEXT();
        }
        // A string or an array: the copy takes its reference.
        RValue v;
        ValueInitCopy(&v, cell);
        sp -= 16; VM_StoreV(sp, v); NEXT();
    }
    SLOW(VMOp_PushLocal);
}
L_PUSHGLB:
    SLOW(VMOp_PushGlobal);
L_PUSHBLTN:
    SLOW(VMOp_PushBuiltin);

L_POP_LOCAL: {
    uint32_t ref = ip->operand.u;
    CScriptObject* locals = f->locals;
    if (__builtin_expect((ref & VREF_NO_INDEX) && (ref & VREF_IMMEDIATE) && !(ref & VREF_REFERENCE) && locals, 1)) {
        RValue* cell = VM_LocalCell(f, ip);
        if (cell && !RValue_IsCounted(cell->kind)) {
            RValue v = VM_LoadV(sp);
            if (!RValue_IsCounted(v.kind)) {
                memcpy(cell, &v, 16);
                sp += 16;
                NEXT();
            }
        }
        // A struct into a local that holds no string, array or accessor: the
        // store's write barrier, from the locals object, is all the copy
        // takes (a struct value holds no count). Locals this call made itself
        // need none: no object refers to them and no collection marks them,
        // so they are never older than what they hold, and they are released
        // when the call returns, before a collection can end (that happens
        // only between frames). Whatever leaves a local for a place the
        // collector sees goes through that store's own barrier. Locals handed
        // in (a method's kept environment, the debugger's) can be held by
        // other objects and keep the barrier.
        if (cell && ((1u << (cell->kind & 31)) & ((1u << VALUE_STRING) | (1u << VALUE_ARRAY))) == 0
            && !RValue_IsAccessorObject(cell)) {
            RValue v = VM_LoadV(sp);
            if (v.kind == VALUE_OBJECT) {
                if (v.obj && f->localsBorrowed) GC_WriteBarrierSlot(locals, v.obj, (int)(ref & VREF_SLOT_MASK));
                memcpy(cell, &v, 16);
                sp += 16;
                NEXT();
            }
        }
    }
    SLOW(PushPop_Pop);
}
L_POP:
L_POP_NONE:
    SLOW(PushPop_Pop);
L_POPZ:
    if (ip->t1 == VT_VAR) {
        RValue v = VM_LoadV(sp);
        if (!RValue_IsCounted(v.kind) && v.kind != VALUE_UNSET && (v.kind & VALUE_KIND_MASK) != VALUE_PTR) {
            sp += 16; NEXT();
        }
    }
    SLOW(VMOp_PopZ);
L_DUP:
    if (((ip->word >> 16) & 0xFF) == VT_VAR && (ip->word & 0xFFFF) == 0) {
        RValue v = VM_LoadV(sp);
        if (!RValue_IsCounted(v.kind)) { sp -= 16; VM_StoreV(sp, v); NEXT(); }
        if (v.kind == VALUE_OBJECT) {
            // A struct copy takes no count, only the barrier of the owner on top.
            if (v.obj) OwnerStack_WriteBarrier(v.obj);
            sp -= 16; VM_StoreV(sp, v); NEXT();
        }
    }
    SLOW(VMOp_Dup);
L_CONV_IV: {
    int32_t i; memcpy(&i, sp, 4);
    sp -= 12;
    VM_StoreNumber(sp, (double)i);
    NEXT();
}
L_CONV_VI: {
    RValue v = VM_LoadV(sp);
    if (__builtin_expect(v.kind == VALUE_NUMBER && v.real > -2147483649.0 && v.real < 2147483648.0, 1)) {
        int32_t i = (int32_t)v.real;
        sp += 12;
        memcpy(sp, &i, 4);
        NEXT();
    }
    SLOW(VMOp_Conv);
}
L_CONV:
    SLOW(VMOp_Conv);

#define ARITH_II(OPEXPR) do { int32_t a, b; memcpy(&b, sp, 4); memcpy(&a, sp + 4, 4); sp += 4; \
        int32_t r = (int32_t)(OPEXPR); memcpy(sp, &r, 4); NEXT(); } while (0)
#define ARITH_DD(OPEXPR) do { double a, b; memcpy(&b, sp, 8); memcpy(&a, sp + 8, 8); sp += 8; \
        double r = (OPEXPR); memcpy(sp, &r, 8); NEXT(); } while (0)
#define ARITH_VV(OPEXPR) do { RValue vb = VM_LoadV(sp), va = VM_LoadV(sp + 16); \
        if (__builtin_expect(ValueIsNumber(va) && ValueIsNumber(vb), 1)) { double a = va.real, b = vb.real; \
            sp += 16; VM_StoreNumber(sp, OPEXPR); NEXT(); } SLOW(VMOp_Arith); } while (0)
#define ARITH_VI(OPEXPR) do { int32_t ib; memcpy(&ib, sp, 4); RValue va = VM_LoadV(sp + 4); \
        if (__builtin_expect(ValueIsNumber(va), 1)) { double a = va.real, b = (double)ib; \
            sp += 4; VM_StoreNumber(sp, OPEXPR); NEXT(); } SLOW(VMOp_Arith); } while (0)

L_ADD_II: ARITH_II((uint32_t)a + (uint32_t)b);
L_ADD_DD: ARITH_DD(a + b);
L_ADD_VV: ARITH_VV(a + b);
L_ADD_VI: ARITH_VI(a + b);
L_SUB_II: ARITH_II((uint32_t)a - (uint32_t)b);
L_SUB_DD: ARITH_DD(a - b);
L_SUB_VV: ARITH_VV(a - b);
L_SUB_VI: ARITH_VI(a - b);
L_MUL_II: ARITH_II((uint32_t)a * (uint32_t)b);
L_MUL_DD: ARITH_DD(a * b);
L_MUL_VV: ARITH_VV(a * b);
L_MUL_VI: ARITH_VI(a * b);
L_DIV_DD: ARITH_DD(a / b);
L_DIV_VV: ARITH_VV(a / b);
L_DIV_VI: ARITH_VI(a / b);

// Mixed kinds: a double or 32-bit integer slot against a variable holding a
// number gives a number value; a double against an integer gives a double.
// Any other kind in the variable takes the general path.
#define ARITH_VD(OPEXPR) do { double b; memcpy(&b, sp, 8); RValue va = VM_LoadV(sp + 8); \
        if (__builtin_expect(ValueIsNumber(va), 1)) { double a = va.real; \
            sp += 8; VM_StoreNumber(sp, OPEXPR); NEXT(); } SLOW(VMOp_Arith); } while (0)
#define ARITH_DV(OPEXPR) do { RValue vb = VM_LoadV(sp); double a; memcpy(&a, sp + 16, 8); \
        if (__builtin_expect(ValueIsNumber(vb), 1)) { double b = vb.real; \
            sp += 8; VM_StoreNumber(sp, OPEXPR); NEXT(); } SLOW(VMOp_Arith); } while (0)
#define ARITH_IV(OPEXPR) do { RValue vb = VM_LoadV(sp); int32_t ia; memcpy(&ia, sp + 16, 4); \
        if (__builtin_expect(ValueIsNumber(vb), 1)) { double a = (double)ia, b = vb.real; \
            sp += 4; VM_StoreNumber(sp, OPEXPR); NEXT(); } SLOW(VMOp_Arith); } while (0)
#define ARITH_DI(OPEXPR) do { int32_t ib; memcpy(&ib, sp, 4); double a; memcpy(&a, sp + 4, 8); \
        double b = (double)ib; sp += 4; double r = (OPEXPR); memcpy(sp, &r, 8); NEXT(); } while (0)
#define ARITH_ID(OPEXPR) do { double b; memcpy(&b, sp, 8); int32_t ia; memcpy(&ia, sp + 8, 4); \
        double a = (double)ia; sp += 4; double r = (OPEXPR); memcpy(sp, &r, 8); NEXT(); } while (0)

// The four operators of one pair of kinds, each its own label.
#define ARITH_FOUR(KINDS) \
    L_ADD_##KINDS: ARITH_##KINDS(a + b); \
    L_SUB_##KINDS: ARITH_##KINDS(a - b); \
    L_MUL_##KINDS: ARITH_##KINDS(a * b); \
    L_DIV_##KINDS: ARITH_##KINDS(a / b)

ARITH_FOUR(VD);
ARITH_FOUR(DV);
ARITH_FOUR(IV);
ARITH_FOUR(DI);
ARITH_FOUR(ID);
L_ARITH_NUM: {
    // The other operators on numbers: operand 1 a number variable, a double or
    // a 32-bit integer; operand 2 a number variable or a double.
    const uint32_t t1 = ip->t1, t2 = ip->t2;
    uint8_t* p = sp;
    double a, b;
    bool numbers = true;
    if (t1 == VT_VAR) { const RValue v = VM_LoadV(p); numbers = v.kind == VALUE_NUMBER; b = v.real; p += 16; }
    else if (t1 == VT_DOUBLE) { memcpy(&b, p, 8); p += 8; }
    else { int32_t i; memcpy(&i, p, 4); b = (double)i; p += 4; }
    if (t2 == VT_VAR) { const RValue v = VM_LoadV(p); numbers = numbers && v.kind == VALUE_NUMBER; a = v.real; p += 16; }
    else { memcpy(&a, p, 8); p += 8; }
    double r;
    if (__builtin_expect(numbers, 1) && VM_NumberOp(ip->word, a, b, &r)) {
        if (t1 == VT_VAR || t2 == VT_VAR) { p -= 16; VM_StoreNumber(p, r); }
        else { p -= 8; memcpy(p, &r, 8); }
        sp = p;
        NEXT();
    }
    SLOW(VMOp_Arith);
}
L_TOP_NUM_K: {
    // push k; op with a number variable below the constant.
    RValue va = VM_LoadV(sp);
    double r;
    if (__builtin_expect(va.kind == VALUE_NUMBER, 1) && VM_NumberOp(ip[1].word, va.real, ip->k, &r)) {
        VM_StoreNumber(sp, r);
        ip += 2;
        DISPATCH();
    }
    goto *ownOps[ip->baseOp];
}
L_TOP_NUM_K_POPLOC: {
    // push k; op; pop.v.v local.y with a number variable below the constant.
    RValue va = VM_LoadV(sp);
    RValue* cell = VM_LocalCell(f, ip + 2);
    double r;
    if (__builtin_expect(va.kind == VALUE_NUMBER && cell && !RValue_IsCounted(cell->kind), 1)
        && VM_NumberOp(ip[1].word, va.real, ip->k, &r)) {
        VM_StoreNumber(cell, r);
        sp += 16;
        ip += 3;
        DISPATCH();
    }
    goto *ownOps[ip->baseOp];
}
L_LOC_LOC_OP: {
    // push.l.v x; push.l.v y; op with two number locals: the number pushed.
    const RValue* ca = VM_LocalCell(f, ip);
    const RValue* cb = VM_LocalCell(f, ip + 1);
    double r;
    if (__builtin_expect(ca && cb && ca->kind == VALUE_NUMBER && cb->kind == VALUE_NUMBER, 1)
        && VM_NumberOp(ip[2].word, ca->real, cb->real, &r)) {
        sp -= 16;
        VM_StoreNumber(sp, r);
        ip += 3;
        DISPATCH();
    }
    goto *ownOps[ip->baseOp];
}
L_ARITH:
    SLOW(VMOp_Arith);
L_NEG:
    SLOW(VMOp_Neg);
L_NOT:
    SLOW(VMOp_Not);

#define CMP_RESULT(diff, r) do { double e = g_MathEpsilon; int cmp = (ip->word >> 8) & 15; \
        switch (cmp) { case CMP_LT: r = diff < -e; break; case CMP_LE: r = diff <= e; break; \
        case CMP_EQ: r = diff >= -e && diff <= e; break; case CMP_NE: r = diff < -e || diff > e; break; \
        case CMP_GE: r = diff >= -e; break; case CMP_GT: r = diff > e; break; default: r = 0; break; } } while (0)

L_SET_VI: {
    int32_t ib; memcpy(&ib, sp, 4);
    RValue va = VM_LoadV(sp + 4);
    if (__builtin_expect(ValueIsNumber(va) && !std::isnan(va.real), 1)) {
        double diff = va.real - (double)ib;
        int32_t r; CMP_RESULT(diff, r);
        sp += 16; memcpy(sp, &r, 4); NEXT();
    }
    SLOW(VMOp_Set);
}
L_SET_VV: {
    RValue vb = VM_LoadV(sp), va = VM_LoadV(sp + 16);
    if (__builtin_expect(ValueIsNumber(va) && ValueIsNumber(vb), 1)) {
        double diff = va.real - vb.real;
        if (__builtin_expect(!std::isnan(diff), 1)) {
            int32_t r; CMP_RESULT(diff, r);
            sp += 28; memcpy(sp, &r, 4); NEXT();
        }
    }
    SLOW(VMOp_Set);
}
L_SET_II: {
    int32_t a, b; memcpy(&b, sp, 4); memcpy(&a, sp + 4, 4);
    double diff = (double)a - (double)b;
    int32_t r; CMP_RESULT(diff, r);
    sp += 4; memcpy(sp, &r, 4); NEXT();
}
L_SET_DD: {
    double a, b; memcpy(&b, sp, 8); memcpy(&a, sp + 8, 8);
    double diff = a - b;
    if (__builtin_expect(!std::isnan(diff), 1)) {
        int32_t r; CMP_RESULT(diff, r);
        sp += 12; memcpy(sp, &r, 4); NEXT();
    }
    SLOW(VMOp_Set);
}
L_SET_VD: {
    double b; memcpy(&b, sp, 8);
    RValue va = VM_LoadV(sp + 8);
    if (__builtin_expect(ValueIsNumber(va), 1)) {
        double diff = va.real - b;
        if (__builtin_expect(!std::isnan(diff), 1)) {
            int32_t r; CMP_RESULT(diff, r);
            sp += 20; memcpy(sp, &r, 4); NEXT();
        }
    }
    SLOW(VMOp_Set);
}
L_SET_DV: {
    RValue vb = VM_LoadV(sp);
    double a; memcpy(&a, sp + 16, 8);
    if (__builtin_expect(ValueIsNumber(vb), 1)) {
        double diff = a - vb.real;
        if (__builtin_expect(!std::isnan(diff), 1)) {
            int32_t r; CMP_RESULT(diff, r);
            sp += 20; memcpy(sp, &r, 4); NEXT();
        }
    }
    SLOW(VMOp_Set);
}
L_SET:
    SLOW(VMOp_Set);

#define BRANCH_COUNT() do { if (__builtin_expect(((++branches) & 0xFFF) == 0, 0)) { SAVE(); BranchTick(); \
        if (__builtin_expect(f->endRequested, 0)) goto reload; } } while (0)
L_SET_VV_BRANCH: {
    // Two numbers compared as set.v.v does, then the branch by the outcome
    // mask (a jump on the way counts as a branch too).
    RValue vb = VM_LoadV(sp), va = VM_LoadV(sp + 16);
    if (__builtin_expect(ValueIsNumber(va) && ValueIsNumber(vb), 1)) {
        const double diff = va.real - vb.real, e = g_MathEpsilon;
        if (__builtin_expect(!std::isnan(diff), 1)) {
            const int outcome = (diff >= -e) + (diff > e);
            sp += 32;
            BRANCH_COUNT();
            if (ip->operand.i != 1) BRANCH_COUNT();
            const VMInstr* const branch = ip + ip->operand.i;
            if ((ip->target >> outcome) & 1) ip = base + branch->target; else ip = branch + 1;
            goto *labels[ip->op];
        }
    }
    goto *ownOps[ip->baseOp];
}
L_LOC_SET_BRANCH: {
    // push.l.v y; then the fused comparison and branch (ip[1]) of the value
    // on top against y.
    const RValue* cb = VM_LocalCell(f, ip);
    const RValue va = VM_LoadV(sp);
    if (__builtin_expect(cb && ValueIsNumber(*cb) && ValueIsNumber(va), 1)) {
        const double diff = va.real - cb->real, e = g_MathEpsilon;
        if (__builtin_expect(!std::isnan(diff), 1)) {
            const int outcome = (diff >= -e) + (diff > e);
            const VMInstr* const set = ip + 1;
            sp += 16;
            BRANCH_COUNT();
            if (set->operand.i != 1) BRANCH_COUNT();
            const VMInstr* const branch = set + set->operand.i;
            if ((set->target >> outcome) & 1) ip = base + branch->target; else ip = branch + 1;
            goto *labels[ip->op];
        }
    }
    goto *ownOps[ip->baseOp];
}
L_B:
    BRANCH_COUNT();
    ip = base + ip->target; DISPATCH();
L_BT: {
    BRANCH_COUNT();
    int32_t c; memcpy(&c, sp, 4); sp += 4;
    if (c) { ip = base + ip->target; DISPATCH(); }
    NEXT();
}
L_BF: {
    BRANCH_COUNT();
    int32_t c; memcpy(&c, sp, 4); sp += 4;
    if (!c) { ip = base + ip->target; DISPATCH(); }
    NEXT();
}

// A number against the fused constant, then the branch by the outcome mask
// (the stack is as it was: no room check).
#define COMPARE_JUMP(value) do { double diff = (value) - ip->k, e = g_MathEpsilon; \
        const int outcome = (diff >= -e) + (diff > e); \
        if ((ip->target >> outcome) & 1) ip = base + ip[3].target; else ip += 4; \
        goto *labels[ip->op]; } while (0)
#define COMPARE_BRANCH(value) do { BRANCH_COUNT(); COMPARE_JUMP(value); } while (0)
L_CMPBR_LOC_I: {
    RValue* cell = VM_LocalCell(f, ip);
    if (__builtin_expect(cell && cell->kind == VALUE_NUMBER && !std::isnan(cell->real), 1)) COMPARE_BRANCH(cell->real);
    goto *ownOps[ip->baseOp];
}
L_INC_LOC: {
    RValue* cell = VM_LocalCell(f, ip);
    if (__builtin_expect(cell && cell->kind == VALUE_NUMBER, 1)) {
        VM_StoreNumber(cell, cell->real + (double)ip->target);
        ip += 4;
        DISPATCH();
    }
    goto *ownOps[ip->baseOp];
}
L_INC_LOC_B:
L_INC_LOC_CMPBR: {
    RValue* cell = VM_LocalCell(f, ip);
    if (__builtin_expect(cell && cell->kind == VALUE_NUMBER, 1)) {
        const double v = cell->real + (double)ip->target;
        const bool compare = ip->op == VMOP_INC_LOC_CMPBR && __builtin_expect(!std::isnan(v), 1);
        VM_StoreNumber(cell, v);
        if (compare) {
            // The jump back and the loop's test count as two branches at once
            // (the pump runs when the count passes a multiple of 4096).
            branches += 2;
            if (__builtin_expect((branches & 0xFFF) < 2, 0)) {
                SAVE();
                BranchTick();
                if (__builtin_expect(f->endRequested, 0)) goto reload;
            }
            ip = base + ip[4].target;
            COMPARE_JUMP(v);
        }
        BRANCH_COUNT();
        ip = base + ip[4].target;
        goto *labels[ip->op];
    }
    goto *ownOps[ip->baseOp];
}
L_LOC_ARITH_LOC: {
    RValue* ca = VM_LocalCell(f, ip);
    RValue* cb = VM_LocalCell(f, ip + 1);
    RValue* cd = VM_LocalCell(f, ip + 3);
    if (__builtin_expect(ca && cb && cd && ca->kind == VALUE_NUMBER && cb->kind == VALUE_NUMBER
                         && !RValue_IsCounted(cd->kind) && cd->kind != VALUE_OBJECT, 1)) {
        double a = ca->real, b = cb->real;
        uint16_t op = ip[2].baseOp;
        double r = op == VMOP_ADD_VV ? a + b : op == VMOP_SUB_VV ? a - b : a * b;
        VM_StoreNumber(cd, r);
        ip += 4;
        DISPATCH();
    }
    goto *ownOps[ip->baseOp];
}
L_CMPBR_ARG_I: {
    int n = (int)(ip->operand.u & VREF_SLOT_MASK) - VM_SLOT_ARGUMENT0;
    if (__builtin_expect(n < g_VMArgc, 1)) {
        const RValue* a = &g_VMArgs[n];
        if (__builtin_expect(a->kind == VALUE_NUMBER && !std::isnan(a->real), 1)) COMPARE_BRANCH(a->real);
    }
    goto *ownOps[ip->baseOp];
}
L_ARG_ARITH_I: {
    int n = (int)(ip->operand.u & VREF_SLOT_MASK) - VM_SLOT_ARGUMENT0;
    if (__builtin_expect(n < g_VMArgc, 1)) {
        const RValue* a = &g_VMArgs[n];
        if (__builtin_expect(a->kind == VALUE_NUMBER, 1)) {
            sp -= 16;
            VM_StoreNumber(sp, a->real + ip->k);
            ip += 3;
            DISPATCH();
        }
    }
    goto *ownOps[ip->baseOp];
}
L_PUSH_MEMBER: {
    // A plain struct's own member holding an uncounted value.
    auto* o = reinterpret_cast<CScriptObject*>(Bytecode_Imm(ip->word) == INST_SELF ? f->self : f->other);
    if (__builtin_expect(o && o->m_kind == OBJKIND_STRUCT, 1)) {
        const RValue* cell = VM_MemberCell(o, ip, (int)(ip->operand.u & VREF_SLOT_MASK));
        if (cell && !RValue_IsCounted(cell->kind) && cell->kind != VALUE_UNSET && cell->kind != VALUE_OBJECT) {
            sp -= 16;
            memcpy(sp, cell, 16);
            NEXT();
        }
    }
    goto *ownOps[ip->baseOp];
}
L_POP_MEMBER: {
    auto* o = reinterpret_cast<CScriptObject*>(Bytecode_Imm(ip->word) == INST_SELF ? f->self : f->other);
    if (__builtin_expect(o && o->m_kind == OBJKIND_STRUCT, 1)) {
        RValue* cell = VM_MemberCell(o, ip, (int)(ip->operand.u & VREF_SLOT_MASK));
        if (cell && !RValue_IsCounted(cell->kind) && cell->kind != VALUE_OBJECT) {
            RValue v = VM_LoadV(sp);
            if (!RValue_IsCounted(v.kind)) {
                memcpy(cell, &v, 16);
                sp += 16;
                NEXT();
            }
        }
    }
    goto *ownOps[ip->baseOp];
}
#define LOC_ARITH_K(OPEXPR) do { RValue* cell = VM_LocalCell(f, ip); \
        if (__builtin_expect(cell && cell->kind == VALUE_NUMBER, 1)) { double a = cell->real, b = ip->k; \
            sp -= 16; VM_StoreNumber(sp, OPEXPR); ip += 3; DISPATCH(); } \
        goto *ownOps[ip->baseOp]; } while (0)
#define TOP_ARITH_K(OPEXPR) do { RValue va = VM_LoadV(sp); \
        if (__builtin_expect(ValueIsNumber(va), 1)) { double a = va.real, b = ip->k; \
            VM_StoreNumber(sp, OPEXPR); ip += 2; DISPATCH(); } \
        goto *ownOps[ip->baseOp]; } while (0)
#define TOP_ARITH_K_POPLOC(OPEXPR) do { RValue va = VM_LoadV(sp); RValue* cell = VM_LocalCell(f, ip + 2); \
        if (__builtin_expect(ValueIsNumber(va) && cell && !RValue_IsCounted(cell->kind) && cell->kind != VALUE_OBJECT, 1)) { \
            double a = va.real, b = ip->k; VM_StoreNumber(cell, OPEXPR); sp += 16; ip += 3; DISPATCH(); } \
        goto *ownOps[ip->baseOp]; } while (0)
L_LOC_ADD_K: LOC_ARITH_K(a + b);
L_LOC_SUB_K: LOC_ARITH_K(a - b);
L_LOC_MUL_K: LOC_ARITH_K(a * b);
L_LOC_DIV_K: LOC_ARITH_K(a / b);
L_TOP_ADD_K: TOP_ARITH_K(a + b);
L_TOP_SUB_K: TOP_ARITH_K(a - b);
L_TOP_MUL_K: TOP_ARITH_K(a * b);
L_TOP_DIV_K: TOP_ARITH_K(a / b);
L_TOP_ADD_K_POPLOC: TOP_ARITH_K_POPLOC(a + b);
L_TOP_SUB_K_POPLOC: TOP_ARITH_K_POPLOC(a - b);
L_TOP_MUL_K_POPLOC: TOP_ARITH_K_POPLOC(a * b);
L_TOP_DIV_K_POPLOC: TOP_ARITH_K_POPLOC(a / b);
L_VV_K_POPLOC: {
    RValue vb = VM_LoadV(sp), va = VM_LoadV(sp + 16);
    RValue* cell = VM_LocalCell(f, ip + 3);
    if (__builtin_expect(ValueIsNumber(va) && ValueIsNumber(vb) && cell && !RValue_IsCounted(cell->kind)
                         && cell->kind != VALUE_OBJECT, 1)) {
        const uint16_t op = ip->baseOp;
        const double a = va.real, b = vb.real;
        const double r = op == VMOP_ADD_VV ? a + b : op == VMOP_SUB_VV ? a - b : op == VMOP_MUL_VV ? a * b : a / b;
        const double k = ip[1].k;
        switch (ip[1].op) {
        case VMOP_TOP_ADD_K_POPLOC: VM_StoreNumber(cell, r + k); break;
        case VMOP_TOP_SUB_K_POPLOC: VM_StoreNumber(cell, r - k); break;
        case VMOP_TOP_MUL_K_POPLOC: VM_StoreNumber(cell, r * k); break;
        default: VM_StoreNumber(cell, r / k); break;
        }
        sp += 32;
        ip += 4;
        DISPATCH();
    }
    goto *ownOps[ip->baseOp];
}
L_VV_POPLOC: {
    // Two numbers on the stack combined and stored into a local whose cell
    // holds nothing counted.
    RValue vb = VM_LoadV(sp), va = VM_LoadV(sp + 16);
    RValue* cell = VM_LocalCell(f, ip + 1);
    if (__builtin_expect(ValueIsNumber(va) && ValueIsNumber(vb) && cell && !RValue_IsCounted(cell->kind), 1)) {
        const uint16_t op = ip->baseOp;
        const double a = va.real, b = vb.real;
        VM_StoreNumber(cell, op == VMOP_ADD_VV ? a + b : op == VMOP_SUB_VV ? a - b : op == VMOP_MUL_VV ? a * b : a / b);
        sp += 32;
        ip += 2;
        DISPATCH();
    }
    goto *ownOps[ip->baseOp];
}
L_VV_NUMK_POPLOC: {
    // "a op b op2 k" stored into a local, op2 one of the other operators.
    RValue vb = VM_LoadV(sp), va = VM_LoadV(sp + 16);
    RValue* cell = VM_LocalCell(f, ip + 3);
    double r, out;
    const bool plain = ValueIsNumber(va) && ValueIsNumber(vb) && cell && !RValue_IsCounted(cell->kind);
    if (!__builtin_expect(plain && VM_NumberOp(ip->word, va.real, vb.real, &r)
                          && VM_NumberOp(ip[2].word, r, ip[1].k, &out), 1))
        goto *ownOps[ip->baseOp];
    VM_StoreNumber(cell, out);
    sp += 32;
    ip += 4;
    DISPATCH();
}
L_PUSH_STACKTOP_MEMBER: {
    // o.x with the struct or instance o on the stack: its own member cell
    // replaces the target value (an object value, which takes no release).
    // Arrays, accessors and missing members take the general path.
    RValue t = VM_LoadV(sp);
    const int slot = (int)(ip->operand.u & VREF_SLOT_MASK);
    if (__builtin_expect((t.kind & VALUE_KIND_MASK) == VALUE_OBJECT && t.obj, 1)
        && !(slot < VARIABLE_BUILTIN_LIMIT && t.obj->m_kind == OBJKIND_INSTANCE)) {
        const RValue* cell = VM_MemberCell(t.obj, ip, slot);
        if (__builtin_expect(cell && cell->kind != VALUE_UNSET && (cell->kind & VALUE_KIND_MASK) != VALUE_ARRAY
                             && !RValue_IsAccessorObject(cell), 1)) {
            // The read runs under a null owner: a struct copy has no barrier to pass.
            if ((cell->kind & VALUE_KIND_MASK) == VALUE_STRING && cell->str) ++cell->str->refCount;
            memcpy(sp, cell, 16);
            NEXT();
        }
    }
    goto *ownOps[ip->baseOp];
}
L_POP_STACKTOP_MEMBER: {
    // o.x = v with o on top and v below it: an existing own member that is
    // neither counted nor an accessor takes an uncounted value in place.
    RValue t = VM_LoadV(sp);
    const int slot = (int)(ip->operand.u & VREF_SLOT_MASK);
    if (__builtin_expect((t.kind & VALUE_KIND_MASK) == VALUE_OBJECT && t.obj, 1)
        && !(t.obj->m_kind == OBJKIND_INSTANCE && (g_VariableAccess.managedGuardOn || slot < VARIABLE_BUILTIN_LIMIT))) {
        RValue* cell = VM_MemberCell(t.obj, ip, slot);
        RValue v = VM_LoadV(sp + 16);
        if (__builtin_expect(cell && !RValue_IsCounted(cell->kind) && (cell->kind & VALUE_KIND_MASK) != VALUE_ACCESSOR
                             && !RValue_IsCounted(v.kind) && (v.kind & VALUE_KIND_MASK) != VALUE_PTR, 1)) {
            g_Arrays.indexError.pending = false;
            memcpy(cell, &v, 16);
            sp += 32;
            NEXT();
        }
    }
    goto *ownOps[ip->baseOp];
}
L_LOC_MEMBER: {
    // push.l.v o; push.v stacktop.x with the struct or instance o in a local:
    // the member read as the stack-top read does, o never pushed.
    const RValue* local = VM_LocalCell(f, ip);
    if (__builtin_expect(local && local->kind == VALUE_OBJECT && local->obj, 1)) {
        CScriptObject* o = local->obj;
        const int slot = (int)(ip[1].operand.u & VREF_SLOT_MASK);
        if (!(slot < VARIABLE_BUILTIN_LIMIT && o->m_kind == OBJKIND_INSTANCE)) {
            const RValue* cell = VM_MemberCell(o, ip + 1, slot);
            if (__builtin_expect(cell && cell->kind != VALUE_UNSET && (cell->kind & VALUE_KIND_MASK) != VALUE_ARRAY
                                 && !RValue_IsAccessorObject(cell), 1)) {
                if ((cell->kind & VALUE_KIND_MASK) == VALUE_STRING && cell->str) ++cell->str->refCount;
                sp -= 16;
                memcpy(sp, cell, 16);
                ip += 2;
                DISPATCH();
            }
        }
    }
    goto *ownOps[ip->baseOp];
}
L_LOC_READ_OP_POPLOC: {
    // push.l.v y; a member or element read (the fused form at ip[1]); the
    // pair combined and stored into a local (the fused form after the read).
    const RValue* cy = VM_LocalCell(f, ip);
    if (__builtin_expect(cy && cy->kind == VALUE_NUMBER, 1)) {
        const VMInstr* const read = ip + 1;
        const RValue* v = nullptr;
        const VMInstr* combine;
        if (read->op == VMOP_LOC_MEMBER) {
            combine = read + 2;
            const RValue* local = VM_LocalCell(f, read);
            if (local && local->kind == VALUE_OBJECT && local->obj) {
                CScriptObject* o = local->obj;
                const int slot = (int)(read[1].operand.u & VREF_SLOT_MASK);
                if (!(slot < VARIABLE_BUILTIN_LIMIT && o->m_kind == OBJKIND_INSTANCE)) v = VM_MemberCell(o, read + 1, slot);
            }
        } else {
            combine = read + 3;
            const RValue* ci = VM_LocalCell(f, read);
            const RValue* ca = VM_LocalCell(f, read + 2);
            if (read->op == VMOP_LOC_ELEM && ci && ca && ci->kind == VALUE_NUMBER && ca->kind == VALUE_ARRAY && ca->arr) {
                const double di = ci->real;
                if (di >= 0 && di < (double)ca->arr->length) v = VM_FastElementLoad(ca->arr, (int32_t)di);
            }
        }
        RValue* cx = combine->op == VMOP_VV_POPLOC ? VM_LocalCell(f, combine + 1) : nullptr;
        if (__builtin_expect(v && v->kind == VALUE_NUMBER && cx && !RValue_IsCounted(cx->kind), 1)) {
            const uint16_t op = combine->baseOp;
            const double a = cy->real, b = v->real;
            VM_StoreNumber(cx, op == VMOP_ADD_VV ? a + b : op == VMOP_SUB_VV ? a - b : op == VMOP_MUL_VV ? a * b : a / b);
            ip = combine + 2;
            DISPATCH();
        }
    }
    goto *ownOps[ip->baseOp];
}
L_LOC_MEMBER_POPLOC: {
    // push.l.v o; push.v stacktop.x; pop.v.v local.y: o's member copied into
    // y, never pushed. Only values that take no count (a struct value holds
    // none) into a cell that holds no string, array or accessor; a struct
    // into handed-in locals passes the store's barrier, as the store does.
    const RValue* local = VM_LocalCell(f, ip);
    RValue* dst = VM_LocalCell(f, ip + 2);
    if (__builtin_expect(local && dst && local->kind == VALUE_OBJECT && local->obj, 1)) {
        CScriptObject* o = local->obj;
        const int slot = (int)(ip[1].operand.u & VREF_SLOT_MASK);
        if (!(slot < VARIABLE_BUILTIN_LIMIT && o->m_kind == OBJKIND_INSTANCE)) {
            const RValue* cell = VM_MemberCell(o, ip + 1, slot);
            if (__builtin_expect(cell != nullptr, 1)) {
                // A plain value over a plain value, or a struct over anything
                // but a string, array or accessor.
                const bool plain = !RValue_IsCounted(cell->kind) && cell->kind != VALUE_UNSET
                                   && !RValue_IsCounted(dst->kind);
                const bool strct = cell->kind == VALUE_OBJECT && !RValue_IsAccessorObject(cell)
                                   && ((1u << (dst->kind & 31)) & ((1u << VALUE_STRING) | (1u << VALUE_ARRAY))) == 0
                                   && !RValue_IsAccessorObject(dst);
                if (__builtin_expect(plain || strct, 1)) {
                    if (strct && cell->obj && f->localsBorrowed)
                        GC_WriteBarrierSlot(f->locals, cell->obj, (int)(ip[2].operand.u & VREF_SLOT_MASK));
                    memcpy(dst, cell, 16);
                    ip += 3;
                    DISPATCH();
                }
            }
        }
    }
    goto *ownOps[ip->baseOp];
}
L_LOC_MEMBER_STORE: {
    // push.l.v o; pop.v.v stacktop.x: the value on top stored into o's member
    // as the stack-top store does, o never pushed.
    const RValue* local = VM_LocalCell(f, ip);
    if (__builtin_expect(local && local->kind == VALUE_OBJECT && local->obj, 1)) {
        CScriptObject* o = local->obj;
        const int slot = (int)(ip[1].operand.u & VREF_SLOT_MASK);
        if (!(o->m_kind == OBJKIND_INSTANCE && (g_VariableAccess.managedGuardOn || slot < VARIABLE_BUILTIN_LIMIT))) {
            RValue* cell = VM_MemberCell(o, ip + 1, slot);
            const RValue v = VM_LoadV(sp);
            if (__builtin_expect(cell && !RValue_IsCounted(cell->kind) && (cell->kind & VALUE_KIND_MASK) != VALUE_ACCESSOR
                                 && !RValue_IsCounted(v.kind) && (v.kind & VALUE_KIND_MASK) != VALUE_PTR, 1)) {
                g_Arrays.indexError.pending = false;
                memcpy(cell, &v, 16);
                sp += 16;
                ip += 2;
                DISPATCH();
            }
        }
    }
    goto *ownOps[ip->baseOp];
}
L_POP_LOCAL_INDEXED: {
    // a[i] = v on a local array that nobody else holds, within its storage.
    int32_t idx;
    memcpy(&idx, sp, 4);
    RValue* cell = VM_LocalCell(f, ip);
    if (__builtin_expect(cell && cell->kind == VALUE_ARRAY && cell->arr, 1)
        && VM_FastElementStore(cell->arr, idx, VM_LoadV(sp + 4))) {
        sp += 20;
        NEXT();
    }
    goto *ownOps[ip->baseOp];
}
L_LOC_ELEM: {
    RValue* ci = VM_LocalCell(f, ip);
    RValue* ca = VM_LocalCell(f, ip + 2);
    if (__builtin_expect(ci && ca && ci->kind == VALUE_NUMBER && ca->kind == VALUE_ARRAY && ca->arr, 1)) {
        double di = ci->real;
        // The range test on the double keeps the conversion below defined.
        const RValue* e = (di >= 0 && di < (double)ca->arr->length) ? VM_FastElementLoad(ca->arr, (int32_t)di) : nullptr;
        if (e) {
            sp -= 16;
            VM_StoreV(sp, *e);
            ip += 3;
            DISPATCH();
        }
    }
    goto *ownOps[ip->baseOp];
}
L_LOC_STORE_ELEM: {
    RValue* ci = VM_LocalCell(f, ip);
    RValue* ca = VM_LocalCell(f, ip + 2);
    if (__builtin_expect(ci && ca && ci->kind == VALUE_NUMBER && ca->kind == VALUE_ARRAY && ca->arr, 1)) {
        double di = ci->real;
        if (di >= 0 && di < (double)ca->arr->reserved
            && VM_FastElementStore(ca->arr, (int32_t)di, VM_LoadV(sp))) {
            sp += 16;
            ip += 3;
            DISPATCH();
        }
    }
    goto *ownOps[ip->baseOp];
}
L_LOC_K_STORE_ELEM: {
    // push.l.v j; push k; op; conv.v.i; pop.v.v local.a[]: the value on top
    // stored at a[j op k] as the fused element store does.
    const RValue* cj = VM_LocalCell(f, ip);
    RValue* ca = VM_LocalCell(f, ip + 4);
    if (__builtin_expect(cj && ca && cj->kind == VALUE_NUMBER && ca->kind == VALUE_ARRAY && ca->arr, 1)) {
        const double a = cj->real, b = ip->k;
        const int which = ip->target;
        const double r = which == 0 ? a + b : which == 1 ? a - b : which == 2 ? a * b : a / b;
        if (r > -2147483649.0 && r < 2147483648.0 && VM_FastElementStore(ca->arr, (int32_t)r, VM_LoadV(sp))) {
            sp += 16;
            ip += 5;
            DISPATCH();
        }
    }
    goto *ownOps[ip->baseOp];
}
L_LOC_LOC_STORE_ELEM: {
    // push.l.v x; then a[i] = x as the fused element store (ip[1]) does it.
    const RValue* cv = VM_LocalCell(f, ip);
    RValue* ci = VM_LocalCell(f, ip + 1);
    RValue* ca = VM_LocalCell(f, ip + 3);
    if (__builtin_expect(cv && ci && ca && cv->kind != VALUE_UNSET && ci->kind == VALUE_NUMBER
                         && ca->kind == VALUE_ARRAY && ca->arr, 1)) {
        double di = ci->real;
        if (di >= 0 && di < (double)ca->arr->reserved && VM_FastElementStore(ca->arr, (int32_t)di, *cv)) {
            ip += 4;
            DISPATCH();
        }
    }
    goto *ownOps[ip->baseOp];
}
L_PUSHLOC_INDEXED: {
    int32_t idx;
    memcpy(&idx, sp, 4);
    RValue* cell = VM_LocalCell(f, ip);
    const RValue* e = (__builtin_expect(cell && cell->kind == VALUE_ARRAY && cell->arr, 1))
                          ? VM_FastElementLoad(cell->arr, idx) : nullptr;
    if (e) {
        sp -= 12;
        VM_StoreV(sp, *e);
        NEXT();
    }
    goto *ownOps[ip->baseOp];
}

L_CALL_SCRIPT: {
    SAVE();
    f->sp = sp;
    VMResume to;
    const bool plain = CallInline(f, ip->target - 100000, ip->word & 0xFFFF, sp, nullptr, ip + 1, &to);
    base = to.base;
    ip = to.ip;
    if (__builtin_expect(plain, 1)) goto *labels[ip->op];
    limit = f->block + 1024;   // the call may have grown the stack block
    goto resumed;
}
L_CALL_BUILTIN:
    SAVE();
    f->next = (int32_t)(ip - base) + 1;
    sp = VMOp_CallBuiltin(f, ip, sp, ip->target, ip->word & 0xFFFF);
    g_CurrentFrame = f;
    if (__builtin_expect(g_VMException.handlerFound, 0)) goto handler_found;
    if (__builtin_expect(f->endRequested, 0)) goto reload;
    ++ip; DISPATCH();
L_CALLV: {
    // A method value whose script has bytecode, called on a struct or an
    // instance: the call enters the script's code in this loop as a script
    // call does (EnterMethod). Everything else, and every call the short
    // script path would not take, goes the general way.
    const RValue callee = VM_LoadV(sp);
    const RValue target = VM_LoadV(sp + 16);
    if ((callee.kind & VALUE_KIND_MASK) == VALUE_OBJECT && callee.obj && callee.obj->m_kind == OBJKIND_METHOD
        && (target.kind & VALUE_KIND_MASK) == VALUE_OBJECT) {
        auto* const m = static_cast<CScriptMethod*>(callee.obj);
        const int n = ip->word & 0xFFFF;
        uint8_t* const args = sp + 32;
        if (__builtin_expect(MethodEntryFits(f, m, n, args), 1)) {
            SAVE();
            f->sp = sp;
            VMResume to;
            sp = EnterMethod(f, m, target.obj, n, args, ip + 1, &to);
            base = to.base;
            ip = to.ip;
            goto *labels[ip->op];
        }
    }
}
L_CALL:
    SAVE();
    f->next = (int32_t)(ip - base) + 1;
    f->sp = sp;
    sp = (ip->baseOp == VMOP_CALLV) ? VMOp_CallV(f, ip, sp) : VMOp_CallBuiltin(f, ip, sp, -1, ip->word & 0xFFFF);
    g_CurrentFrame = f;
    if (__builtin_expect(g_VMException.handlerFound, 0)) goto handler_found;
    goto reload;

L_LOC_METHOD_CALL: {
    // push.l.v o; dup.v 0; push.v stacktop.m; call.v #n with a struct or
    // instance o in a local and a method in its member m: the method entered
    // as call.v enters it, o and the method never pushed (the call's record
    // would cover them at once). The arguments are already on the stack.
    const RValue* local = VM_LocalCell(f, ip);
    if (__builtin_expect(local && local->kind == VALUE_OBJECT && local->obj, 1)) {
        CScriptObject* const o = local->obj;
        const VMInstr* const member = ip + 2;
        const int slot = (int)(member->operand.u & VREF_SLOT_MASK);
        if (!(slot < VARIABLE_BUILTIN_LIMIT && o->m_kind == OBJKIND_INSTANCE)) {
            const RValue* cell = VM_MemberCell(o, member, slot);
            if (__builtin_expect(cell && cell->kind == VALUE_OBJECT && cell->obj
                                 && cell->obj->m_kind == OBJKIND_METHOD, 1)) {
                auto* const m = static_cast<CScriptMethod*>(cell->obj);
                const int n = ip[3].word & 0xFFFF;
                if (__builtin_expect(MethodEntryFits(f, m, n, sp), 1)) {
                    f->pc = ip + 3;
                    f->sp = sp;
                    VMResume to;
                    sp = EnterMethod(f, m, o, n, sp, ip + 4, &to);
                    base = to.base;
                    ip = to.ip;
                    goto *labels[ip->op];
                }
            }
        }
    }
    goto *ownOps[ip->baseOp];
}

L_PUSHENV:
    SAVE();
    sp = VMOp_PushEnv(f, ip, sp);
    limit = f->block + 1024;
    ip = base + f->next;
    DISPATCH();
L_POPENV:
    SAVE();
    sp = VMOp_PopEnv(f, ip, sp);
    ip = base + f->next;
    DISPATCH();

L_RET:
    if (f->depth > 0) {
        SAVE();
        // ret.v, the common form, has its result type fixed.
        VMResume to;
        if (ip->t1 == VT_VAR) sp = ReturnFromCall(f, sp, VT_VAR, true, &to);
        else sp = ReturnFromCall(f, sp, ip->t1, ip->t1 != VT_ERROR && Bytecode_StackSize(ip->t1) > 0, &to);
        // The loop goes on at the caller's next instruction (the frame's
        // next index is only read when the loop is entered again, and every
        // way out of the loop sets it); a return never grows the stack block.
        base = to.base;
        ip = to.ip;
        goto resumed;
    }
    if (Bytecode_StackSize(ip->t1) == 0 && ip->target == 0) f->noResult = 1;
    if (ip->t1 != VT_VAR && Bytecode_StackSize(ip->t1) > 0) {
        // The frame's result is a full value whatever the returned type.
        RValue v = TypedToValue(sp, ip->t1);
        sp += Bytecode_StackSize(ip->t1) - 16;
        VM_StoreV(sp, v);
    }
    f->next = f->decoded->count;
    f->sp = sp;
    return LeaveLoop(LOOP_DONE, branches);
L_EXIT:
    if (f->depth > 0) {
        SAVE();
        // As ret's return, with undefined as the call's result.
        VMResume to;
        sp = ReturnFromCall(f, sp, VT_ERROR, false, &to);
        base = to.base;
        ip = to.ip;
        goto resumed;
    }
    if (ip->target == 0) f->noResult = 1;
    f->next = f->decoded->count;
    f->sp = sp;
    return LeaveLoop(LOOP_DONE, branches);
L_BREAK:
    // The debugger's stop; then the instruction's own operation runs (a
    // fused group's first operation is a whole instruction on its own).
    SAVE();
    f->next = (int32_t)(ip - base);
    f->sp = sp;
    if (g_DebugHooks.breakStop) g_DebugHooks.breakStop(f);
    g_CurrentFrame = f;
    goto *ownOps[ip->baseOp];
L_STEPCHECK:
    // Step checking: the debugger sees every instruction before it runs.
    SAVE();
    f->next = (int32_t)(ip - base);
    f->sp = sp;
    if (g_DebugHooks.stepCheck && g_DebugHooks.stepCheck(f)) {
        g_CurrentFrame = f;
        goto *ownOps[ip->baseOp];
    }
    g_CurrentFrame = f;
    goto *ownOps[ip->op];
L_EXT:
    SAVE();
    f->next = (int32_t)(ip - base) + 1;
    sp = VMOp_Extended(f, ip, sp);
    goto reload_at_next;

reload_at_next:
    // Extended instructions may not change control flow; continue after them.
    if (f->endRequested) goto reload;
    ip = base + f->next;
    DISPATCH();

handler_found:
    if (g_VMException.catchingFrame == f) {
        uint8_t* resumed = nullptr;
        ResumeAtHandler(f, &resumed);
        sp = resumed;
        goto reload;
    }
    f->sp = sp;
    return LeaveLoop(LOOP_ABANDONED, branches);

#undef DISPATCH
#undef NEXT
#undef SAVE
#undef SLOW
#undef COMPARE_JUMP
#undef COMPARE_BRANCH
}

// Runs the frame's loop until it ends; script exceptions thrown by handlers
// are dispatched to try blocks here.
bool VM_Run(VMFrame* f, RValue* result)
{
    int savedArgc = g_VMArgc;
    bool abandoned = false;
    for (;;) {
        try {
            int r = VM_Loop(f);
            abandoned = r == LOOP_ABANDONED;
            break;
        } catch (VMFrameEnd&) {
            break;
        } catch (QVKVLException& e) {
            if (!VM_HasActiveTry()) throw;
            RValue value = e.Value();
            Exception_PendNative(&value);
            if (g_VMException.handlerFound) {
                if (g_VMException.catchingFrame == f) {
                    uint8_t* sp = nullptr;
                    ResumeAtHandler(f, &sp);
                    if (g_VMException.resumeOwnerDepth >= 0 && g_VMException.resumeOwnerDepth < g_ScriptState.ownerStackDepth)
                        g_ScriptState.ownerStackDepth = g_VMException.resumeOwnerDepth;
                    f->sp = sp;
                    continue;
                }
                abandoned = true;
                break;
            }
            // No handler found: the dispatch raised nothing; go on.
            continue;
        }
    }
    g_VMArgc = savedArgc;
    if (!abandoned && !f->endRequested && !f->noResult && f->sp && (uint8_t*)f->sp < (uint8_t*)f->record) {
        RValue top = VM_LoadV(f->sp);
        if (result) {
            ValueRelease(result);
            *result = top;
        } else {
            ValueRelease(&top);
        }
    }
    return !abandoned;
}

} // namespace

void VM_Execute(CCodeEntry* code, CInstance* self, CInstance* other, RValue* result,
                CScriptObject* locals, int argc, RValue* args)
{
    if (!code || !code->body || code->body->length <= 0) return;
    char probe;
    if (g_NativeDepth >= g_MaxNativeDepth || (uintptr_t)&probe < NativeStackLow() + kNativeStackReserve) {
        Error_Raise("Stack overflow detected - %s", code->name ? code->name : "<unknown>");
        return;
    }
    // The trace switch is read once per entry; the script calls inside the
    // frame go by the copy.
    g_TraceCalls = g_Hooks.traceOn && g_Hooks.traceOn();
    UpdateCallHooks();
    if (g_TraceCalls) DebugConsole.Output("script = %s\n", code->name ? code->name : "");
    if (Code_ListingOn()) {
        for (int o = 0; o < code->body->length;) {
            int n = Code_ListInstruction(code, o);
            if (n <= o) break;
            o = n;
        }
    }

    // Copies of zeroed records rather than memset: a memset of this size
    // becomes "rep stos", whose start-up cost dominates a short event.
    static const VMFrame kZeroFrame{};
    static const VMCallRecord kZeroRecord{};
    VMFrame fr;
    memcpy(&fr, &kZeroFrame, sizeof fr);
    int n = argc > code->argCount ? argc : code->argCount;
    if (n < 0) n = 0;
    int64_t needed = (int64_t)n * 16 + 16 + (int64_t)sizeof(VMCallRecord) + 1024;
    if (needed <= VM_BLOCK_SIZE) {
        fr.block = (uint8_t*)StackPool_Alloc();
        fr.blockSize = VM_BLOCK_SIZE;
        fr.blockFromPool = true;
    } else {
        int64_t size = ((needed + 15) & ~(int64_t)15) + 16384;
        fr.block = (uint8_t*)MemMgr_AllocNoClear((uint64_t)size);
        if (!fr.block) {
            Error_OutOfMemory((unsigned long long)size);
            return;
        }
        fr.blockSize = (int32_t)size;
        fr.blockFromPool = false;
    }
    uint8_t* end = fr.block + fr.blockSize;
    auto* argArea = (RValue*)(end - 16 - 16 * (int64_t)n);
    if (argc > 0 && args) memcpy((void*)argArea, args, (size_t)argc * 16);
    for (int i = argc > 0 ? argc : 0; i < n; ++i) argArea[i] = RValue_Undefined();

    RValue* callerArgs = g_VMArgs;
    int callerArgc = g_VMArgc;
    g_VMArgs = argArea;
    g_VMArgc = n;
    g_Arrays.ownerToken = (intptr_t)self;

    auto* rec = (VMCallRecord*)(((uintptr_t)argArea - sizeof(VMCallRecord)) & ~(uintptr_t)7);
    memcpy(rec, &kZeroRecord, sizeof *rec);
    rec->marker = VM_CALL_MARKER;
    rec->callerArgc = n;

    fr.self = self;
    fr.other = other;
    fr.args = argArea;
    fr.argc = n;
    fr.record = rec;
    fr.sp = (uint8_t*)rec;
    rec->callerArgs = (int32_t)((uint8_t*)argArea - (uint8_t*)rec);

    VMFrame* parent = g_CurrentFrame;
    fr.parent = parent;
    if (parent) parent->child = &fr;
    g_CurrentFrame = &fr;
    ++g_NativeDepth;

    auto cleanup = [&]() {
        --g_NativeDepth;
        if (parent) parent->child = nullptr;
        g_CurrentFrame = parent;
        g_VMArgs = callerArgs;
        g_VMArgc = callerArgc;
        if (fr.blockFromPool) StackPool_Free(fr.block); else MemMgr_Free(fr.block);
        fr.block = nullptr;
        if (fr.locals && !fr.localsBorrowed) VM_ReleaseLocals(fr.locals);
        fr.locals = nullptr;
    };

    // The profiler sees the whole run of the code as one call.
    const bool profiled = g_DebugHooks.profilerEnter != nullptr;
    try {
        CheckBody(&fr, code);
        VM_SwitchToCode(&fr, code);
        if (locals) {
            fr.locals = locals;
            fr.localsBorrowed = 1;
        } else if (code->localsCount >= 1) {
            fr.locals = Locals_Create(code->localsCount);
            fr.localsBorrowed = 0;
        }
        fr.localsEpoch = VM_NextLocalsEpoch();
        if (profiled && g_DebugHooks.profilerEnter) g_DebugHooks.profilerEnter(1, code->index);
        VM_Run(&fr, result);
    } catch (VMFrameEnd&) {
        // suppressed fault while switching: the frame simply ends
    } catch (...) {
        if (profiled && g_DebugHooks.profilerExit) g_DebugHooks.profilerExit();
        // Inner call records own locals too; the collector reclaims them.
        cleanup();
        throw;
    }
    if (profiled && g_DebugHooks.profilerExit) g_DebugHooks.profilerExit();
    // Locals of script calls abandoned by a dispatch were released by the
    // return path; only the frame's own remain.
    cleanup();
}

// ---------------------------------------------------------------------------
// Start-up

CScriptObject* VM_CurrentStatic()
{
    VMFrame* f = g_CurrentFrame;
    return (f && f->code) ? f->code->statics : nullptr;
}

void Interpreter_InitFunctions()
{
    Property_Init();
    Exception_InitFunctions();
    ScriptObjects_InitFunctions();
}

void Method_Shutdown();
void Statics_Shutdown();
void Exception_Shutdown();

void Interpreter_Shutdown()
{
    Method_Shutdown();
    Statics_Shutdown();
    Exception_Shutdown();
    StructPrototype_Forget();
    VM_ResetArrayOwners();
    g_CurrentFrame = nullptr;
    g_VMArgs = nullptr;
    g_VMArgc = 0;
}
