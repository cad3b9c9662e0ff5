// Interpreter internals shared by its .cpp files (not for other modules).
#pragma once
#include <cstdint>
#include <cstring>
#include "Files/Script/Interpreter.h"
#include "Files/Script/Bytecode.h"
#include "Files/Script/Object.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Internal operations chosen by the pre-decoder: the instruction set's
// opcodes, split into fast forms by their static types.
enum VMOp : uint16_t {
#define VM_OPS(X) \
    X(END) X(BADINSTR) X(BADJUMP) \
    X(PUSH_D) X(PUSH_F) X(PUSH_I) X(PUSH_L) X(PUSH_B) X(PUSH_S) X(PUSH_DS) X(PUSH_E) X(PUSH_V) X(PUSH_ARG) \
    X(PUSH_NONE) X(PUSHLOC) X(PUSHGLB) X(PUSHBLTN) X(PUSHI) \
    X(POP) X(POP_LOCAL) X(POP_NONE) X(DUP) X(CONV) X(CONV_IV) \
    X(ARITH) X(ADD_II) X(ADD_DD) X(ADD_VV) X(ADD_VI) X(SUB_II) X(SUB_DD) X(SUB_VV) X(SUB_VI) \
    X(MUL_II) X(MUL_DD) X(MUL_VV) X(MUL_VI) \
    X(NEG) X(NOT) X(SET) X(SET_VI) X(SET_VV) X(SET_II) X(SET_DD) \
    X(B) X(BT) X(BF) X(CALL_BUILTIN) X(CALL_SCRIPT) X(CALL) X(CALLV) X(PUSHENV) X(POPENV) \
    X(RET) X(EXIT) X(POPZ) X(EXT) \
    X(CMPBR_LOC_I) X(INC_LOC) X(LOC_ARITH_LOC) X(PUSHLOC_INDEXED) \
    X(CMPBR_ARG_I) X(ARG_ARITH_I) X(PUSH_MEMBER) X(POP_MEMBER) X(POP_LOCAL_INDEXED) X(CONV_VI) X(LOC_ELEM) X(LOC_STORE_ELEM) \
    X(ADD_VD) X(SUB_VD) X(MUL_VD) X(DIV_VD) X(ADD_DV) X(SUB_DV) X(MUL_DV) X(DIV_DV) \
    X(ADD_IV) X(SUB_IV) X(MUL_IV) X(DIV_IV) X(ADD_DI) X(SUB_DI) X(MUL_DI) X(DIV_DI) \
    X(ADD_ID) X(SUB_ID) X(MUL_ID) X(DIV_ID) X(DIV_VV) X(DIV_VI) X(DIV_DD) X(SET_VD) X(SET_DV) \
    X(PUSH_STACKTOP_MEMBER) X(POP_STACKTOP_MEMBER) \
    X(LOC_ADD_K) X(LOC_SUB_K) X(LOC_MUL_K) X(LOC_DIV_K) X(TOP_ADD_K) X(TOP_SUB_K) X(TOP_MUL_K) X(TOP_DIV_K) \
    X(TOP_ADD_K_POPLOC) X(TOP_SUB_K_POPLOC) X(TOP_MUL_K_POPLOC) X(TOP_DIV_K_POPLOC) X(VV_K_POPLOC) \
    X(INC_LOC_B) X(INC_LOC_CMPBR) X(LOC_MEMBER) X(LOC_MEMBER_STORE) X(ARITH_NUM) X(TOP_NUM_K) X(VV_POPLOC) X(TOP_NUM_K_POPLOC) X(LOC_LOC_OP) X(VV_NUMK_POPLOC) X(SET_VV_BRANCH) X(LOC_METHOD_CALL) \
    X(LOC_MEMBER_POPLOC) X(LOC_SET_BRANCH) X(LOC_LOC_STORE_ELEM) X(LOC_READ_OP_POPLOC) X(LOC_K_STORE_ELEM) \
    X(BREAK) X(STEPCHECK)
#define VM_OP_ENUM(name) VMOP_##name,
    VM_OPS(VM_OP_ENUM)
#undef VM_OP_ENUM
    VMOP_COUNT
};

struct VMInstr {
    uint16_t op;
    uint16_t baseOp;      // a fused instruction's own operation (its fallback)
    uint8_t  t1, t2;
    uint32_t word;
    int32_t  offset;      // byte offset of the instruction
    int32_t  target;      // branches: instruction index; calls: function index
    // Inline cache of a local variable's cell, valid while the frame's
    // locals epoch matches (cells never move while their object lives);
    // member instructions keep a slot-map entry position here instead
    // (VM_MemberCell). The epoch sits here to pack the record into 48 bytes.
    mutable uint32_t cacheEpoch;
    union {
        double   d;
        float    f;
        int32_t  i;
        int64_t  l;
        uint32_t u;
    } operand;
    mutable RValue*  cacheCell;
    // Fused "variable op constant" forms: the constant as a double.
    double           k;
};
static_assert(sizeof(VMInstr) == 48, "instruction records stay packed");

RValue* VM_LocalsFind(CScriptObject* locals, int slot);

// The debugger's hooks in force (the profiler's around built-in calls).
const VMDebugHooks& VM_DebugHooks();

struct VMDecoded {
    const uint8_t* bytes;
    int32_t        length;
    int32_t        count;        // instructions; instrs[count] is the END sentinel
    VMInstr*       instrs;
    int32_t*       offsetMap;    // length / 4 + 1 entries; -1 where no instruction starts
    // Stack-type check per start offset (VMVerify.cpp); the last one is kept
    // in the fields, every one in the list.
    int32_t        checkedStart;     // byte offset, -1 none yet
    const char*    checkError;       // null: the check passed
    int32_t        checkErrorOffset;
    bool           checkComplete;    // every path was followed
    void*          checkList;
};

// Checks the stack types of a body from a start instruction (null: fine).
const char* VM_VerifyBody(const VMDecoded* d, int startIndex, int* badOffset, bool* complete);
// Makes the body's check for a start offset current (runs it once per start).
void VM_CheckStart(VMDecoded* d, int startOffset);
void VM_ForgetChecks(VMDecoded* d);

// Try record (one per entered try block, newest first per call record).
struct VMTry {
    VMTry*     next;
    CInstance* self;
    CInstance* other;
    int32_t    stackPos;      // stack position before the hook's arguments (from the block end)
    int32_t    catchOffset;   // -1 none
    int32_t    finallyOffset; // -1 none
    int32_t    argc;
    int32_t    argsPos;       // frame args (from the block end)
    int32_t    ownerDepth;
};

// Script-exception state (Exception.cpp).
struct VMExceptionState {
    RValue   pending;
    bool     pendingSet;
    bool     handlerFound;
    VMFrame* catchingFrame;
    int32_t  resumePos;       // from the block end
    int32_t  resumeArgc;
    int32_t  resumeArgsPos;
    int32_t  resumeOwnerDepth;
};
extern VMExceptionState g_VMException;

inline uint32_t VM_NextLocalsEpoch()
{
    if (++g_ScriptState.localsEpoch == 0) ++g_ScriptState.localsEpoch;
    return g_ScriptState.localsEpoch;
}

// The cell of the local variable an instruction names, through its inline cache.
inline RValue* VM_LocalCell(const VMFrame* f, const VMInstr* in)
{
    if (__builtin_expect(in->cacheEpoch == f->localsEpoch, 1)) return in->cacheCell;
    CScriptObject* l = f->locals;
    RValue* c = VM_LocalsFind(l, (int)(in->operand.u & VREF_SLOT_MASK));
    if (c) { in->cacheEpoch = f->localsEpoch; in->cacheCell = c; }
    return c;
}

// The own member cell of an object for a slot id, through the instruction's
// inline cache of where that member's entry sat in the last slot map seen
// (cacheEpoch holds the entry position for member instructions). The cached
// position is only a hint: it is used when the entry there in this object's
// map carries the slot's hash, so a member added or removed (entries move), a
// map grown, or another object reaching the instruction simply miss and look
// the slot up again.
inline RValue* VM_MemberCell(const CScriptObject* o, const VMInstr* in, int slot)
{
    const SlotMap* m = o->m_members;
    if (!m) return nullptr;
    const uint32_t at = in->cacheEpoch;
    if (at < (uint32_t)m->capacity && m->entries[at].hash == SlotMap_HashOf(slot)) return m->entries[at].cell;
    const int i = SlotMap_FindIndex(m, slot);
    if (i < 0) return nullptr;
    in->cacheEpoch = (uint32_t)i;
    return m->entries[i].cell;
}

// Whether an object cached by the interpreter is still the live object it
// registered as (the object table is emptied when every object is released).
inline bool VM_CachedObjectLive(const CScriptObject* o, int32_t index)
{
    return o && g_GCObjects.objects && index >= 0 && index < g_GCObjects.capacity && g_GCObjects.objects[index] == o;
}

// Positions counted back from the end of a frame's block.
inline int32_t VM_Pos(const VMFrame* f, const void* p)
{
    return (int32_t)((f->block + f->blockSize) - (const uint8_t*)p);
}
inline uint8_t* VM_At(const VMFrame* f, int32_t pos)
{
    return (f->block + f->blockSize) - pos;
}

// Unaligned value access on the byte stack.
inline RValue VM_LoadV(const uint8_t* p) { RValue v; memcpy(&v, p, 16); return v; }
inline void   VM_StoreV(uint8_t* p, const RValue& v) { memcpy(p, &v, 16); }

// Stores the number value d (flags and kind zero) as one 16-byte write. A
// value written in parts and then read whole waits for the parts to reach
// the cache; one write is forwarded to any later read of the value or of a
// part, which keeps a variable updated every iteration of a loop off the
// memory round trip.
static_assert(VALUE_NUMBER == 0, "a number value's flags and kind words are zero");
inline void VM_StoreNumber(void* p, double d)
{
#if defined(__SSE2__)
    _mm_storeu_pd(static_cast<double*>(p), _mm_set_sd(d));
#else
    const RValue v = RValue_Number(d);
    memcpy(p, &v, 16);
#endif
}

// A finished call's stack: its argc arguments at args released and the
// result stored in the slot of the first one pushed; the new stack top.
inline uint8_t* VM_ReplaceArgs(uint8_t* args, int argc, const RValue& result)
{
    for (int i = 0; i < argc; ++i) {
        RValue a = VM_LoadV(args + 16 * i);
        ValueRelease(&a);
    }
    uint8_t* dst = args + 16 * argc - 16;
    VM_StoreV(dst, result);
    return dst;
}

// Fused a[i] instructions: the plain element at idx when the fast path may
// read it (in range, not counted, not unset, not an object), else null; the
// caller then falls back to the instruction's general handler. Reading an
// array marks it as owned by the current owner when nobody owns it yet.
inline __attribute__((always_inline)) const RValue* VM_FastElementLoad(ScriptArray* arr, int32_t idx)
{
    if (idx < 0 || idx >= arr->length) return nullptr;
    const RValue* e = &arr->elements[idx];
    if (RValue_IsCounted(e->kind) || e->kind == VALUE_UNSET || (e->kind & VALUE_KIND_MASK) == VALUE_OBJECT)
        return nullptr;
    if (arr->owner == 0) arr->owner = g_Arrays.ownerToken;
    return e;
}

// Fused a[i] = v instructions: stores a plain value in place when the array
// may be written without copying (mutable, not shared under copy-on-write,
// slot not an accessor) and without reallocating (within the capacity, or
// past it while the storage reserved behind the capacity holds the capacity
// the write gives); false sends the instruction to its general handler,
// which clones or grows as needed.
inline __attribute__((always_inline)) bool VM_FastElementStore(ScriptArray* arr, int32_t idx, const RValue& v)
{
    if (idx < 0 || idx >= arr->reserved || (arr->flags & ARRAY_FLAG_IMMUTABLE)
        || (g_Arrays.copyOnWrite && arr->refCount != 1) || RValue_IsCounted(v.kind))
        return false;
    if (idx >= arr->capacity) {
        // Slots past the capacity are zero: nothing to release, no accessor.
        const int cap = Array_CapacityForWrite(arr, idx);
        if (cap > arr->reserved) return false;
        arr->capacity = cap;
    } else if (RValue_IsAccessorObject(&arr->elements[idx])) {
        return false;
    }
    RValue* e = &arr->elements[idx];
    if (arr->owner == 0) arr->owner = g_Arrays.ownerToken;
    if (idx >= arr->length) arr->length = idx + 1;
    ValueCopy(e, &v);
    return true;
}

// Doubles truncated to integers as the arithmetic instructions do: a value
// outside the range (or NaN) becomes the most negative integer.
inline int32_t VM_TruncI32(double d)
{
    if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
    return (int32_t)d;
}
inline int64_t VM_TruncI64(double d)
{
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return INT64_MIN;
    return (int64_t)d;
}
// 64-bit quotient; the most negative integer by -1 wraps instead of trapping.
inline int64_t VM_Div64(int64_t a, int64_t b) { return (b == -1) ? (int64_t)(0ull - (uint64_t)a) : a / b; }

// An arithmetic instruction (its word) on two doubles, second op first, as
// the general handler computes a double pair (a number variable and a double
// or 32-bit integer constant as the first operand give the same result).
// False where the general handler raises (a divisor that truncates to zero):
// the caller then runs the general handler, which raises.
inline __attribute__((always_inline)) bool VM_NumberOp(uint32_t word, double a, double b, double* r)
{
    switch (Bytecode_Opcode(word)) {
    case OPC_ADD: *r = a + b; return true;
    case OPC_SUB: *r = a - b; return true;
    case OPC_MUL: *r = a * b; return true;
    case OPC_DIV: *r = a / b; return true;
    case OPC_REM: {
        const int64_t y = VM_TruncI64(b);
        if (VM_TruncI32(__builtin_fabs(b)) == 0 || y == 0) return false;
        *r = (double)VM_Div64(VM_TruncI64(a), y);
        return true;
    }
    case OPC_MOD: {
        if (__builtin_fabs(b) < 1e-10) return false;
        // Whole numbers below 2^53 divide exactly as integers; the remainder
        // keeps the dividend's sign, a zero one included.
        if (__builtin_fabs(a) < 9007199254740992.0 && __builtin_fabs(b) < 9007199254740992.0) {
            const int64_t ia = (int64_t)a, ib = (int64_t)b;
            if ((double)ia == a && (double)ib == b) {
                const double m = (double)(ia % ib);
                *r = m != 0 ? m : __builtin_copysign(0.0, a);
                return true;
            }
        }
        *r = __builtin_fmod(a, b);
        return true;
    }
    case OPC_AND: *r = (double)(VM_TruncI64(a) & VM_TruncI64(b)); return true;
    case OPC_OR: *r = (double)(VM_TruncI64(a) | VM_TruncI64(b)); return true;
    case OPC_XOR: *r = (double)(VM_TruncI64(a) ^ VM_TruncI64(b)); return true;
    case OPC_SHL: *r = (double)(int64_t)((uint64_t)VM_TruncI64(a) << ((uint64_t)VM_TruncI64(b) & 63)); return true;
    case OPC_SHR: {
        int64_t v = VM_TruncI64(a) >> ((uint64_t)VM_TruncI64(b) & 63);
        if (word & 0x8000) v &= INT64_MAX;   // the unsigned form clears the sign
        *r = (double)(uint64_t)v;
        return true;
    }
    default: return false;
    }
}

// Frame operations shared by the loop, calls and exception dispatch.
uint8_t* VM_ScriptCallInline(VMFrame* f, int scriptIndex, int argc, uint8_t* sp, CScriptObject* locals);
// Returns from the innermost script call of the frame (depth > 0); the value
// at sp (type by its type byte, or none) becomes the call's result. Returns
// the caller's stack pointer.
uint8_t* VM_ReturnFromCall(VMFrame* f, uint8_t* sp, uint32_t resultType, bool hasResult);
void     VM_SwitchToCode(VMFrame* f, CCodeEntry* code);
void     VM_GrowStack(VMFrame* f, uint8_t** sp, int minExtra);
void     VM_ReleaseLocals(CScriptObject* locals);
// Errors with the frame's position.
[[noreturn]] void VM_Fail(VMFrame* f, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Slow paths of the loop (VMOps.cpp); each returns the new stack pointer.
uint8_t* VMOp_Arith(VMFrame* f, const VMInstr* in, uint8_t* sp);
uint8_t* VMOp_Neg(VMFrame* f, const VMInstr* in, uint8_t* sp);
uint8_t* VMOp_Not(VMFrame* f, const VMInstr* in, uint8_t* sp);
uint8_t* VMOp_Conv(VMFrame* f, const VMInstr* in, uint8_t* sp);
uint8_t* VMOp_Set(VMFrame* f, const VMInstr* in, uint8_t* sp);
uint8_t* VMOp_Pop(VMFrame* f, const VMInstr* in, uint8_t* sp);
uint8_t* VMOp_PopZ(VMFrame* f, const VMInstr* in, uint8_t* sp);
uint8_t* VMOp_Dup(VMFrame* f, const VMInstr* in, uint8_t* sp);
uint8_t* VMOp_PushLocal(VMFrame* f, const VMInstr* in, uint8_t* sp);
uint8_t* VMOp_PushGlobal(VMFrame* f, const VMInstr* in, uint8_t* sp);
uint8_t* VMOp_PushBuiltin(VMFrame* f, const VMInstr* in, uint8_t* sp);
uint8_t* VMOp_PushString(VMFrame* f, const VMInstr* in, uint8_t* sp);
uint8_t* VMOp_CallBuiltin(VMFrame* f, const VMInstr* in, uint8_t* sp, int index, int argc);
uint8_t* VMOp_CallV(VMFrame* f, const VMInstr* in, uint8_t* sp);
uint8_t* VMOp_Extended(VMFrame* f, const VMInstr* in, uint8_t* sp);
// With-blocks (VMWith.cpp): they set the frame's next instruction index.
uint8_t* VMOp_PushEnv(VMFrame* f, const VMInstr* in, uint8_t* sp);
uint8_t* VMOp_PopEnv(VMFrame* f, const VMInstr* in, uint8_t* sp);
// pushac, pushaf, popaf, savearef, restorearef.
uint8_t* VMOp_ArrayExtended(VMFrame* f, int imm, uint8_t* sp);
void     VM_ResetArrayOwners();
// Ends the frame after an error that was raised while errors are suppressed
// (the error was already reported; nothing after it may use its operands).
[[noreturn]] void VM_EndFrame(VMFrame* f);

// Exception dispatch (Exception.cpp).
void Exception_Dispatch();
void Exception_PendNative(const RValue* exception);
bool VM_HasActiveTry();
void Exception_InitFunctions();
void Exception_FreeTryList(VMTry* list);

