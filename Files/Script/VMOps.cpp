// The slow paths of the interpreter loop: the full rules of arithmetic,
// conversion, comparison, push, pop, dup and the calls of built-ins and
// method values. Each takes the frame, the instruction and the stack pointer
// and returns the new stack pointer.
#include "Files/Script/VMInternal.h"
#include "Files/Script/Property.h"
#include "Files/Script/PushPop.h"
#include "Files/Script/ScriptLookup.h"
#include "Files/Script/Method.h"
#include "Files/Script/Error.h"
#include "Files/Script/Object.h"
#include "Files/Script/Functions.h"
#include "Files/Script/Convert.h"
#include "Files/Script/VarNames.h"
#include "Files/Script/VariableAccess.h"
#include "Platform/MemoryManager.h"

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

// Handlers decode typed operands from a stack that grows downward, apply the run-time rules and
// write the result so that it ends where the consumed operands ended. Arithmetic flows from
// ReadSlot through ResolveVar and StringToNumber to Compute and StoreResult, with ReleaseOperand
// run between the last two. Stack slots own the references they hold, so a handler that consumes a
// string or variable must release it or move it into its result. Errors leave through VM_Fail,
// which does not return. The call handlers also share the current function, the owner stack and
// the current frame, which must be put back after a nested call.
double g_MathEpsilon = 0.00001;
// VMOp_Set reads the tolerance afresh at each comparison, so a change applies from the next one.
// With 0 the difference tests become exact.
void VM_SetMathEpsilon(double epsilon) { g_MathEpsilon = epsilon; }

namespace {

// Effective operand types after resolution.
enum ET : int { ET_D = 0, ET_F = 1, ET_I = 2, ET_L = 3, ET_B = 4, ET_S = 6, ET_P = 10, ET_U = 11, ET_BAD = 15 };

// A decoded operand, where et tells which field is live: d for ET_D and ET_F, i for ET_I and ET_B,
// l for ET_L and s for ET_S. The other fields may be uninitialised, so test et before reading one.
struct Operand {
    int           et;
    double        d;
    int32_t       i;
    int64_t       l;
    ScriptString* s;
    // A raw copy of the stack bits that takes no reference of its own. It stands for the slot's
    // reference, so releasing it gives up what the slot held.
    RValue        v;        // the full value when the static type is variable
    // Chooses the release path: ValueRelease on v when true, StringRelease on s when false. It
    // records the static slot type and stays true after ResolveVar has filled in et.
    bool          isVar;
};

inline int32_t TruncI32(double d) { return VM_TruncI32(d); }
inline int64_t TruncI64(double d) { return VM_TruncI64(d); }

// Reads a typed stack slot into an operand (no resolution of variables).
const uint8_t* ReadSlot(const uint8_t* p, uint32_t type, Operand& o)
{
    o.isVar = false;
    o.s = nullptr;
    switch (type) {
    // Slots are 4, 8 or 16 bytes wide, so an 8-byte value above a 4-byte one need not be 8-byte
    // aligned. memcpy reads it at whatever address it has.
    case VT_DOUBLE: memcpy(&o.d, p, 8); o.et = ET_D; return p + 8;
    // The value is widened to double exactly, but the tag stays ET_F. IsNum rejects that tag, so
    // float slots take no part in Compute's arithmetic.
    case VT_FLOAT: { float f; memcpy(&f, p, 4); o.d = f; o.et = ET_F; return p + 4; }
    case VT_INT: memcpy(&o.i, p, 4); o.et = ET_I; return p + 4;
    case VT_LONG: memcpy(&o.l, p, 8); o.et = ET_L; return p + 8;
    case VT_BOOL: memcpy(&o.i, p, 4); o.et = ET_B; return p + 4;
    // The type stays ET_BAD until ResolveVar, or the handler's own switch on the kind, has looked
    // at the value.
    case VT_VAR: memcpy(&o.v, p, 16); o.isVar = true; o.et = ET_BAD; return p + 16;
    case VT_STRING: case VT_DSTRING: memcpy(&o.s, p, 8); o.et = ET_S; return p + 8;
    // An unknown type consumes no bytes, so the returned pointer is of use only after the caller
    // has tested for ET_BAD.
    default: o.et = ET_BAD; return p;
    }
}

// A null record and a record without text both read as the empty string, so callers can pass the
// result straight to strlen or a parser.
const char* StringOf(const ScriptString* s) { return (s && s->text) ? s->text : ""; }

void ReleaseStr(ScriptString* s) { if (s) StringRelease(s); }

// Makes a string record that owns text (allocated with the memory manager).
ScriptString* NewStringOwned(char* text, size_t length)
{
    // Takes over text in both outcomes: the new record owns it, or it is freed here when the
    // record cannot be allocated. Callers must not free it afterwards.
    auto* rec = (ScriptString*)MemoryManager_Alloc(sizeof(ScriptString), __FILE__, __LINE__, true);
    if (!rec) {
        MemMgr_Free(text);
        Error_OutOfMemory((unsigned long long)sizeof(ScriptString));
        return nullptr;
    }
    rec->text = text;
    // The single reference belongs to the caller, which normally moves it into a stack slot. The
    // length below excludes the terminator.
    rec->refCount = 1;
    rec->length = (int32_t)length;
    return rec;
}

ScriptString* NewString(const char* text, size_t length)
{
    // One extra byte is for the terminator added below. The source itself need not be terminated,
    // because just length bytes are read from it.
    char* buf = (char*)MemMgr_AllocNoClear(length + 1);
    if (!buf) {
        Error_OutOfMemory((unsigned long long)(length + 1));
        return nullptr;
    }
    memcpy(buf, text, length);
    buf[length] = 0;
    return NewStringOwned(buf, length);
}



struct OpNames {
    const char* name;        // "DoAdd"
    const char* execError;   // "DoAdd :: Execution Error"
    // Null for operations that do not divide. DivZero is reached from the DIV, REM and MOD cases
    // alone, whose rows have a text.
    const char* divZero;     // "DoDiv :: Divide by zero" or null
};

const OpNames& NamesOf(uint32_t opc)
{
    // Rows are found by opcode number, so their order must match the OPC_ values: eight empty rows
    // put DoMul at 8, and DoShr ends up at 20. Rows after that are zero-filled and have null
    // names.
    static const OpNames names[32] = {
        {}, {}, {}, {}, {}, {}, {}, {},
        {"DoMul", "DoMul :: Execution Error", nullptr},
        {"DoDiv", "DoDiv :: Execution Error", "DoDiv :: Divide by zero"},
        {"DoRem", "DoRem :: Execution Error", "DoRem :: Divide by zero"},
        {"DoMod", "DoMod :: Execution Error", "DoMod :: Divide by zero"},
        {"DoAdd", "DoAdd :: Execution Error", nullptr},
        {"DoSub", "DoSub:: Execution Error", nullptr},
        {"DoAnd", "DoAnd :: Execution Error", nullptr},
        {"DoOr", "DoOr :: Execution Error", nullptr},
        {"DoXor", "DoXor :: Execution Error", nullptr},
        {"DoNeg", "DoNeg :: Execution Error", nullptr},
        {"DoNot", "DoNot :: Execution Error", nullptr},
        {"DoShl", "DoShl :: Execution Error", nullptr},
        {"DoShr", "DoShr :: Execution Error", nullptr},
    };
    // The mask keeps the index inside the 32 rows whatever opcode is passed.
    return names[opc & 31];
}

// Resolves a variable operand to its effective type, or raises the handler's
// kind error. which is 1 for the top operand, 2 for the one below.
void ResolveVar(VMFrame* f, uint32_t opc, Operand& o, int which)
{
    // Fills in et and the matching field for number, bool, string, int32 and int64 kinds, and
    // returns. Any other kind ends in one of the VM_Fail calls below, so a normal return means the
    // operand is usable.
    const RValue& v = o.v;
    uint32_t k = v.kind & VALUE_KIND_MASK;
    switch (k) {
    // A bool variable keeps its value in real, so in arithmetic it acts as the number 1.0 or 0.0.
    // A static VT_BOOL slot stays ET_B instead and is rejected by most operations.
    case VALUE_NUMBER: case VALUE_BOOL: o.et = ET_D; o.d = v.real; return;
    // The string pointer is borrowed from v, which still carries the reference. That is why
    // release goes through v when isVar is set.
    case VALUE_STRING: o.et = ET_S; o.s = v.str; return;
    case VALUE_INT32: o.et = ET_I; o.i = v.i32; return;
    case VALUE_INT64: o.et = ET_L; o.l = v.i64; return;
    default: break;
    }
    const char* what;
    if (k == VALUE_ARRAY) what = "illegal array use";
    else if (k == VALUE_PTR) what = "illegal pointer use";
    else if (k == VALUE_UNDEFINED) what = "undefined value";
    else if (opc == OPC_NEG && k == VALUE_REF) what = "illegal reference use";
    else what = nullptr;
    // Multiplication words its errors without the handler name. The first call does not return, so
    // the second is reached with a non-null text.
    if (opc == OPC_MUL) {
        if (!what || (k == VALUE_ARRAY && which == 2)) VM_Fail(f, "Variable is malformed");
        VM_Fail(f, "%s", what);
    }
    if (opc == OPC_SHL) {
        if (which == 1) VM_Fail(f, "DoShl :: %s", what ? what : "Malformed variable");
        VM_Fail(f, "DoShl :2: %s", what ? what : "Malformed variable");
    }
    if (opc == OPC_NOT) {
        if (k == VALUE_ARRAY) VM_Fail(f, "DoNot :: illegal array use");
        VM_Fail(f, "DoNot :: Malformed variable");
    }
    // The general form gives handler, operand position and reason: an undefined top operand of an
    // addition yields "DoAdd :1: undefined value".
    VM_Fail(f, "%s :%d: %s", NamesOf(opc).name, which, what ? what : "Malformed variable");
}

// Strings in every handler but add and mul are parsed as numbers.
void StringToNumber(VMFrame* f, uint32_t opc, Operand& o, int which)
{
    // Operands that are not strings pass through untouched, so callers can run both operands
    // through here without testing them first.
    if (o.et != ET_S) return;
    const char* text = StringOf(o.s);
    double d = 0.0;
    if (!String_ParseReal(text, &d)) {
        Error_Raise("unable to convert string \"%s\" to float", text);
        // Only DIV and REM name the position, and then just for a variable on top. The other cases
        // use the form without a number below.
        if ((opc == OPC_DIV || opc == OPC_REM) && which == 1 && o.isVar)
            VM_Fail(f, "%s :1: Execution Engine - Cannot operate on string type", NamesOf(opc).name);
        VM_Fail(f, "%s :: Execution Engine - Cannot operate on string type", NamesOf(opc).name);
    }
    // The release must follow the parse, because text points into the record. For a plain string
    // slot the new type ET_D then stops ReleaseOperand from releasing it again.
    if (!o.isVar) ReleaseStr(o.s);
    else ValueRelease(&o.v);
    o.s = nullptr;
    o.et = ET_D;
    o.d = d;
}

// Int64 values beyond 2^53 in size may be rounded. The 0.0 for other types is no conversion rule:
// Compute checks IsNum before it calls this.
double AsDouble(const Operand& o)
{
    switch (o.et) {
    case ET_D: case ET_F: return o.d;
    case ET_I: case ET_B: return (double)o.i;
    case ET_L: return (double)o.l;
    default: return 0.0;
    }
}
// Doubles lose their fraction here, so 6.9 takes part in the bitwise operations as 6.
int64_t AsI64(const Operand& o)
{
    switch (o.et) {
    case ET_D: case ET_F: return TruncI64(o.d);
    case ET_I: case ET_B: return o.i;
    case ET_L: return o.l;
    default: return 0;
    }
}

// Result of an operation before it is stored.
struct Result {
    int           et;   // ET_D, ET_I, ET_L, ET_B, ET_S
    double        d;
    int32_t       i;
    int64_t       l;
    // Carries one reference, which StoreResult moves into the stack slot without changing the
    // count.
    ScriptString* s;
};

Result RD(double d) { Result r{}; r.et = ET_D; r.d = d; return r; }
Result RI(int32_t i) { Result r{}; r.et = ET_I; r.i = i; return r; }
Result RL(int64_t l) { Result r{}; r.et = ET_L; r.l = l; return r; }
Result RB(bool b) { Result r{}; r.et = ET_B; r.i = b ? 1 : 0; return r; }

// The divisor must not be 0. Division by -1 is done as an unsigned negation, because INT32_MIN /
// -1 overflows, which is undefined and traps on some processors. Here it wraps back to INT32_MIN.
int32_t Div32(int32_t a, int32_t b) { return (b == -1) ? (int32_t)(0u - (uint32_t)a) : a / b; }
// The remainder by -1 is 0 for any dividend, and returning it directly avoids the same overflow
// for INT32_MIN. Rem64 does likewise.
int32_t Rem32(int32_t a, int32_t b) { return (b == -1) ? 0 : a % b; }
int64_t Div64(int64_t a, int64_t b) { return VM_Div64(a, b); }
int64_t Rem64(int64_t a, int64_t b) { return (b == -1) ? 0 : a % b; }

// Being noreturn, this can end Compute without a return value and serve as a default case in the
// switches.
[[noreturn]] void ExecError(VMFrame* f, uint32_t opc) { VM_Fail(f, "%s", NamesOf(opc).execError); }
[[noreturn]] void DivZero(VMFrame* f, uint32_t opc) { VM_Fail(f, "%s", NamesOf(opc).divZero); }

// Floats, bools and strings are left out. An operation that accepts them has to test for them
// before its IsNum check, otherwise they end in ExecError.
bool IsNum(int et) { return et == ET_D || et == ET_I || et == ET_L; }

Result Compute(VMFrame* f, uint32_t opc, uint32_t word, Operand& a /*second*/, Operand& b /*first*/)
{
    // Operand a is the left one and b the right one, though b lies on top of the stack. For 7 - 2
    // the top slot holds 2. A break from any case below lands in ExecError at the end.
    int pa = a.et, pb = b.et;
    switch (opc) {
    case OPC_ADD:
        if (pa == ET_S && pb == ET_S) {
            const char* x = StringOf(a.s);
            // A null string operand adds nothing: its text reads as empty and its length comes out
            // as 0.
            const char* y = StringOf(b.s);
            // Records own their text's length; borrowed texts are measured.
            size_t lx = (a.s && a.s->text && a.s->length >= 0) ? (size_t)a.s->length : strlen(x);
            size_t ly = (b.s && b.s->text && b.s->length >= 0) ? (size_t)b.s->length : strlen(y);
            // A left operand that only this stack slot holds (the result of
            // the previous concatenation, say) grows in place: its text is
            // resized, where the heap can without a copy, and takes the
            // right one behind it; the record becomes the result.
            if (a.isVar && a.s && a.s != b.s && a.s->refCount == 1 && a.s->text && a.s->length >= 0) {
                char* grown = (char*)MemMgr_Realloc(a.s->text, lx + ly + 1);
                if (!grown) Error_OutOfMemory((unsigned long long)(lx + ly + 1));
                // For "ab" + "cde", lx is 2 and ly is 3: six bytes are requested, the right text
                // is copied to offset 2 and the terminator goes to offset 5.
                memcpy(grown + lx, y, ly);
                grown[lx + ly] = 0;
                a.s->text = grown;
                a.s->length = (int32_t)(lx + ly);
                Result r{}; r.et = ET_S; r.s = a.s;
                a.isVar = false;   // the reference moves to the result
                // Together with isVar being false this makes ReleaseOperand skip a. Otherwise the
                // record would lose its reference before StoreResult has written it to the stack.
                a.et = ET_D;
                a.s = nullptr;
                return r;
            }
            // The general path copies both texts into a new buffer and leaves the operands alone.
            // VMOp_Arith releases them afterwards.
            char* buf = (char*)MemMgr_AllocNoClear(lx + ly + 1);
            if (!buf) Error_OutOfMemory((unsigned long long)(lx + ly + 1));
            memcpy(buf, x, lx);
            memcpy(buf + lx, y, ly);
            buf[lx + ly] = 0;
            Result r{}; r.et = ET_S; r.s = NewStringOwned(buf, lx + ly);
            return r;
        }
        // A number on the left makes the string on the right count as a number. The reverse, a
        // string on the left and a number on the right, matches no rule here and ends in
        // ExecError.
        if (pb == ET_S && (pa == ET_D || pa == ET_I || pa == ET_L)) {
            const char* text = StringOf(b.s);
            if (pa == ET_D) {
                double d = 0.0;
                if (!String_ParseReal(text, &d)) Error_Raise("unable to convert string \"%s\" to float", text);
                // The parsed value loses its fraction before the sum, so 0.5 + "2.9" gives 2.5.
                return RD((double)TruncI32(d) + a.d);
            }
            int64_t v = 0;
            if (!String_ParseInt64(text, &v)) Error_Raise("unable to convert string \"%s\" to int64", text);
            // The sum is made in unsigned arithmetic because signed overflow is undefined in C++.
            // The result wraps: INT32_MAX + 1 becomes INT32_MIN. The other integer sums,
            // differences and products use the same method.
            if (pa == ET_I) return RI((int32_t)((uint32_t)a.i + (uint32_t)v));
            return RL((int64_t)((uint64_t)a.l + (uint64_t)v));
        }
        // The order of the tests sets the result type: one double makes it double, two int32 stay
        // int32, and the remaining integer mixes become int64.
        if (pa == ET_D || pb == ET_D) {
            if (IsNum(pa) && IsNum(pb)) return RD(AsDouble(a) + AsDouble(b));
            break;
        }
        if (pa == ET_I && pb == ET_I) return RI((int32_t)((uint32_t)a.i + (uint32_t)b.i));
        if (IsNum(pa) && IsNum(pb)) return RL((int64_t)((uint64_t)AsI64(a) + (uint64_t)AsI64(b)));
        break;
    case OPC_SUB:
    case OPC_MUL:
        // A number times a string repeats the text. For 3 * "ab", len is 2 and total is 6, with
        // copies at offsets 0, 2 and 4. A zero or negative count gives an empty string.
        if (opc == OPC_MUL && pb == ET_S && (pa == ET_D || pa == ET_I)) {
            int32_t count = pa == ET_D ? TruncI32(a.d) : a.i;
            const char* text = StringOf(b.s);
            size_t len = strlen(text);
            size_t total = count > 0 ? (size_t)count * len : 0;
            char* buf = (char*)MemMgr_AllocNoClear(total + 1);
            if (!buf) Error_OutOfMemory((unsigned long long)(total + 1));
            for (int32_t i = 0; i < count && len; ++i) memcpy(buf + (size_t)i * len, text, len);
            buf[total] = 0;
            Result r{}; r.et = ET_S; r.s = NewStringOwned(buf, total);
            return r;
        }
        if (!IsNum(pa) || !IsNum(pb)) break;
        if (pa == ET_D || pb == ET_D) {
            double x = AsDouble(a), y = AsDouble(b);
            return RD(opc == OPC_SUB ? x - y : x * y);
        }
        if (pa == ET_I && pb == ET_I)
            return RI((int32_t)(opc == OPC_SUB ? (uint32_t)a.i - (uint32_t)b.i : (uint32_t)a.i * (uint32_t)b.i));
        {
            uint64_t x = (uint64_t)AsI64(a), y = (uint64_t)AsI64(b);
            return RL((int64_t)(opc == OPC_SUB ? x - y : x * y));
        }
    case OPC_DIV:
        if (!IsNum(pa) || !IsNum(pb)) break;
        // Doubles have no zero check: 1.0 / 0.0 follows IEEE rules and gives infinity. The integer
        // paths below must check, since integer division by zero is undefined.
        if (pa == ET_D || pb == ET_D) return RD(AsDouble(a) / AsDouble(b));
        if (pa == ET_I && pb == ET_I) {
            if (b.i == 0) DivZero(f, opc);
            // Integer division drops the fraction toward zero, so 7 / 2 gives 3 and -7 / 2 gives
            // -3.
            return RI(Div32(a.i, b.i));
        }
        if (AsI64(b) == 0) DivZero(f, opc);
        return RL(Div64(AsI64(a), AsI64(b)));
    // This case yields the whole quotient, not the remainder, which is MOD's work. Both operands
    // are truncated before dividing: 7.9 by 2.5 becomes 7 / 2 and gives 3.
    case OPC_REM:
        if (!IsNum(pa) || !IsNum(pb)) break;
        if (pa == ET_D && pb == ET_D) {
            // A divisor between -1 and 1 truncates to 0, so 0.5 is reported as division by zero.
            // The second test on y guards the integer that is really divided by.
            if (TruncI32(std::fabs(b.d)) == 0) DivZero(f, opc);
            int64_t y = TruncI64(b.d);
            if (y == 0) DivZero(f, opc);
            return RD((double)Div64(TruncI64(a.d), y));
        }
        if (pa == ET_D && pb == ET_I) { if (b.i == 0) DivZero(f, opc); return RD((double)Div64(TruncI64(a.d), b.i)); }
        // With an int64 divisor the quotient stays int64, while a double divided by an int32 or a
        // double comes back as a double.
        if (pa == ET_D && pb == ET_L) { if (b.l == 0) DivZero(f, opc); return RL(Div64(TruncI64(a.d), b.l)); }
        if (pa == ET_I && pb == ET_D) {
            if (TruncI32(std::fabs(b.d)) == 0) DivZero(f, opc);
            int32_t y = TruncI32(b.d);
            if (y == 0) DivZero(f, opc);
            // An int32 dividend keeps the division in 32 bits, and just the result is turned into
            // a double.
            return RD((double)Div32(a.i, y));
        }
        if (pa == ET_L && pb == ET_D) {
            if (TruncI32(std::fabs(b.d)) == 0) DivZero(f, opc);
            int64_t y = TruncI64(b.d);
            if (y == 0) DivZero(f, opc);
            return RD((double)Div64(a.l, y));
        }
        if (pa == ET_I && pb == ET_I) { if (b.i == 0) DivZero(f, opc); return RI(Div32(a.i, b.i)); }
        if (AsI64(b) == 0) DivZero(f, opc);
        return RL(Div64(AsI64(a), AsI64(b)));
    case OPC_MOD:
        if (!IsNum(pa) || !IsNum(pb)) break;
        if (pb == ET_D) {
            // A tolerance is used in place of an exact zero test, so a divisor such as 1e-11 also
            // counts as zero.
            if (std::fabs(b.d) < 1e-10) DivZero(f, opc);
            return RD(std::fmod(AsDouble(a), b.d));
        }
        if (pa == ET_D) {
            if (AsI64(b) == 0) DivZero(f, opc);
            return RD(std::fmod(a.d, AsDouble(b)));
        }
        // The remainder takes the sign of the dividend, as fmod does on the double paths: -7 and 3
        // give -1.
        if (pa == ET_I && pb == ET_I) { if (b.i == 0) DivZero(f, opc); return RI(Rem32(a.i, b.i)); }
        if (AsI64(b) == 0) DivZero(f, opc);
        return RL(Rem64(AsI64(a), AsI64(b)));
    case OPC_AND: case OPC_OR: case OPC_XOR: {
        auto bop = [opc](int64_t x, int64_t y) -> int64_t {
            return opc == OPC_AND ? (x & y) : opc == OPC_OR ? (x | y) : (x ^ y);
        };
        // Two bools combine by truth, not by bits. Slots holding 2 and 1 are both true, so AND
        // gives true where a bitwise AND of the two would give 0.
        if (pa == ET_B && pb == ET_B) {
            bool x = a.i != 0, y = b.i != 0;
            return RB(opc == OPC_AND ? (x && y) : opc == OPC_OR ? (x || y) : (x != y));
        }
        // A double may meet a bool in AND and OR. XOR is excluded and falls to the IsNum test,
        // which rejects the bool.
        if (opc != OPC_XOR && pa == ET_D && pb == ET_B) {
            if (opc == OPC_AND) return RD((double)bop(TruncI64(a.d), b.i));
            return RD((double)((int64_t)(b.i == 1 ? 1 : 0) | TruncI64(a.d)));
        }
        if (opc != OPC_XOR && pa == ET_B && pb == ET_D) {
            if (opc == OPC_AND) return RD((double)bop(a.i, TruncI64(b.d)));
            return RD((double)((int64_t)(a.i == 1 ? 1 : 0) | TruncI64(b.d)));
        }
        if (!IsNum(pa) || !IsNum(pb)) break;
        if (pa == ET_I && pb == ET_I) return RI((int32_t)bop(a.i, b.i));
        // One int64 operand makes the result int64, even beside a double. A double with a double
        // or an int32 gives a double: 6.9 AND 3 is 6 & 3, stored as 2.0.
        if (pa == ET_L || pb == ET_L) return RL(bop(AsI64(a), AsI64(b)));
        return RD((double)bop(AsI64(a), AsI64(b)));
    }
    case OPC_SHL: {
        if (!IsNum(pa) || !IsNum(pb)) break;
        // The count is reduced to 0 to 31, since shifting a 32-bit value by 32 or more is
        // undefined. A shift of 1 by 33 therefore moves one place and gives 2. The unsigned cast
        // also lets negative values be shifted.
        if (pa == ET_I && pb == ET_I) return RI((int32_t)((uint32_t)a.i << ((uint32_t)b.i & 31)));
        if (pa == ET_I && pb == ET_D) return RD((double)(int32_t)((uint32_t)a.i << ((uint64_t)TruncI64(b.d) & 31)));
        // Apart from the two int32 forms above, shifts work on 64 bits and take the count modulo
        // 64.
        if (pa == ET_D || pb == ET_D)
            return RD((double)(int64_t)((uint64_t)AsI64(a) << ((uint64_t)AsI64(b) & 63)));
        return RL((int64_t)((uint64_t)AsI64(a) << ((uint64_t)AsI64(b) & 63)));
    }
    case OPC_SHR: {
        if (!IsNum(pa) || !IsNum(pb)) break;
        // Bit 15 of the instruction word asks for the sign bit of the shifted value to be cleared.
        bool clearSign = (word & 0x8000) != 0;
        if (pa == ET_I && (pb == ET_I || pb == ET_D)) {
            uint32_t count = (uint32_t)(pb == ET_I ? b.i : (int32_t)TruncI64(b.d)) & 31;
            int32_t r = a.i >> count;
            // Just the top bit is cleared, not the copies of the sign shifted in below it: -8
            // shifted by 1 is -4, which becomes 2147483644.
            if (clearSign) r &= 0x7FFFFFFF;
            if (pb == ET_I) return RI(r);
            return RD((double)(uint32_t)r);
        }
        uint64_t count = (uint64_t)AsI64(b) & 63;
        int64_t r = AsI64(a) >> count;
        if (clearSign) r &= INT64_MAX;
        if (pa == ET_D || pb == ET_D) return RD((double)(uint64_t)r);
        return RL(r);
    }
    default: break;
    }
    ExecError(f, opc);
}

// Writes a result into a slot of 4, 8 or 16 bytes ending at top (the slot
// starts at the returned pointer).
uint8_t* StoreResult(VMFrame* f, uint32_t opc, uint8_t* top, int slot, const Result& r)
{
    // The result ends where the lower operand ended, so what lies above it in memory stays in
    // place. The slot width comes from the caller, and a result type that does not fit it is an
    // execution error.
    uint8_t* p = top - slot;
    if (slot == 16) {
        RValue v;
        v.flags = 0;
        switch (r.et) {
        case ET_D: v.real = r.d; v.kind = VALUE_NUMBER; break;
        // The whole payload is zeroed before the low half is set, because VMOp_Conv and VMOp_Set
        // read this kind through i64.
        case ET_I: v.i64 = 0; v.i32 = r.i; v.kind = VALUE_INT32; break;
        case ET_L: v.i64 = r.l; v.kind = VALUE_INT64; break;
        case ET_B: v.real = r.i ? 1.0 : 0.0; v.kind = VALUE_BOOL; break;
        // The reference moves from the result into the slot, so the count is left unchanged.
        case ET_S: v.str = r.s; v.kind = VALUE_STRING; break;
        default: ExecError(f, opc);
        }
        VM_StoreV(p, v);
    } else if (slot == 8) {
        switch (r.et) {
        case ET_D: memcpy(p, &r.d, 8); break;
        case ET_L: memcpy(p, &r.l, 8); break;
        case ET_S: memcpy(p, &r.s, 8); break;
        case ET_I: { double d = r.i; memcpy(p, &d, 8); break; }
        default: ExecError(f, opc);
        }
    } else {
        switch (r.et) {
        case ET_I: case ET_B: memcpy(p, &r.i, 4); break;
        default: ExecError(f, opc);
        }
    }
    return p;
}

void ReleaseOperand(Operand& o)
{
    // A variable is released through its full value and a plain string through its record. Other
    // operands own nothing.
    if (o.isVar) ValueRelease(&o.v);
    else if (o.et == ET_S) ReleaseStr(o.s);
}

} // namespace

// ---------------------------------------------------------------------------

uint8_t* VMOp_Arith(VMFrame* f, const VMInstr* in, uint8_t* sp)
{
    uint32_t opc = Bytecode_Opcode(in->word);
    Operand b, a;   // b: operand 1 (top), a: operand 2
    const uint8_t* p = ReadSlot(sp, in->t1, b);
    const uint8_t* top = ReadSlot(p, in->t2, a);
    // The top operand is resolved first, so when both are unusable the error names operand 1.
    if (b.isVar) ResolveVar(f, opc, b, 1);
    if (a.isVar) ResolveVar(f, opc, a, 2);
    // Variables have been resolved by now, so ET_BAD here comes from a static slot type that
    // ReadSlot does not know.
    if (b.et == ET_BAD || a.et == ET_BAD) ExecError(f, opc);
    // ADD and MUL give strings a meaning of their own, concatenation and repetition, so Compute
    // must still see them as strings.
    if (opc != OPC_ADD && opc != OPC_MUL) {
        StringToNumber(f, opc, b, 1);
        StringToNumber(f, opc, a, 2);
    }
    int slot;
    // The result width follows from the static types, not from the values met, so the stack layout
    // after an instruction does not depend on its data. A variable on either side gives 16 bytes
    // and two ints give 4.
    if (in->t1 == VT_VAR || in->t2 == VT_VAR) slot = 16;
    else if (in->t1 == VT_INT && in->t2 == VT_INT) slot = 4;
    else if (in->t1 == VT_BOOL && in->t2 == VT_BOOL && (opc == OPC_AND || opc == OPC_OR || opc == OPC_XOR || opc == OPC_SHL || opc == OPC_SHR)) slot = 4;
    else if (opc == OPC_ADD && in->t2 == VT_INT && (in->t1 == VT_STRING || in->t1 == VT_DSTRING)) slot = 4;
    else slot = 8;
    Result r = Compute(f, opc, in->word, a, b);
    // Operands are released after the result is made (a string result has its own record).
    ReleaseOperand(a);
    ReleaseOperand(b);
    // A double on top of an int spans 12 bytes, so an 8-byte result starts at sp + 4. A double on
    // top of a variable spans 24, and the 16-byte result starts at sp + 8.
    return StoreResult(f, opc, (uint8_t*)top, slot, r);
}

uint8_t* VMOp_Neg(VMFrame* f, const VMInstr* in, uint8_t* sp)
{
    switch (in->t1) {
    // Flipping the sign bit negates zero and NaN too, so 0.0 becomes -0.0.
    case VT_DOUBLE: { uint64_t u; memcpy(&u, sp, 8); u ^= 1ull << 63; memcpy(sp, &u, 8); return sp; }
    case VT_FLOAT: { uint32_t u; memcpy(&u, sp, 4); u ^= 1u << 31; memcpy(sp, &u, 4); return sp; }
    // Negating as unsigned makes INT32_MIN wrap to itself. A bool is negated as a plain integer,
    // so 1 becomes -1.
    case VT_INT: case VT_BOOL: { uint32_t u; memcpy(&u, sp, 4); u = 0u - u; memcpy(sp, &u, 4); return sp; }
    case VT_LONG: { uint64_t u; memcpy(&u, sp, 8); u = 0ull - u; memcpy(sp, &u, 8); return sp; }
    case VT_STRING: case VT_DSTRING: {
        Operand o; ReadSlot(sp, VT_STRING, o);
        StringToNumber(f, OPC_NEG, o, 1);
        // The 8-byte string slot is replaced by a 16-byte variable with the same end, so the stack
        // pointer moves down by 8.
        sp -= 8;
        VM_StoreV(sp, RValue_Number(-o.d));
        return sp;
    }
    case VT_VAR: {
        RValue v = VM_LoadV(sp);
        uint32_t k = v.kind & VALUE_KIND_MASK;
        if (k == VALUE_NUMBER || k == VALUE_BOOL) { v.real = -v.real; }
        else if (k == VALUE_INT32) { v.i32 = (int32_t)(0u - (uint32_t)v.i32); }
        else if (k == VALUE_INT64) { v.i64 = (int64_t)(0ull - (uint64_t)v.i64); }
        else if (k == VALUE_STRING) {
            Operand o; o.isVar = true; o.v = v; o.et = ET_S; o.s = v.str;
            StringToNumber(f, OPC_NEG, o, 1);
            v = RValue_Number(-o.d);
        } else {
            Operand o; o.isVar = true; o.v = v;
            // The kinds ResolveVar accepts have been handled above, so this call ends in its error
            // path and the store below is not reached from here.
            ResolveVar(f, OPC_NEG, o, 1);
        }
        VM_StoreV(sp, v);
        return sp;
    }
    default: ExecError(f, OPC_NEG);
    }
}

uint8_t* VMOp_Not(VMFrame* f, const VMInstr* in, uint8_t* sp)
{
    switch (in->t1) {
    // The complement is taken on the truncated integer: 5.7 becomes 5, and ~5 gives -6.0. The
    // float case does the same through 32 bits.
    case VT_DOUBLE: { double d; memcpy(&d, sp, 8); d = (double)~TruncI64(d); memcpy(sp, &d, 8); return sp; }
    case VT_FLOAT: { float x; memcpy(&x, sp, 4); x = (float)~TruncI32(x); memcpy(sp, &x, 4); return sp; }
    case VT_INT: { int32_t i; memcpy(&i, sp, 4); i = ~i; memcpy(sp, &i, 4); return sp; }
    case VT_LONG: { int64_t l; memcpy(&l, sp, 8); l = ~l; memcpy(sp, &l, 8); return sp; }
    // A bool slot is inverted logically, so any non-zero value becomes 0. The integer slots get a
    // bitwise complement.
    case VT_BOOL: { int32_t i; memcpy(&i, sp, 4); i = i == 0 ? 1 : 0; memcpy(sp, &i, 4); return sp; }
    case VT_STRING: case VT_DSTRING: {
        Operand o; ReadSlot(sp, VT_STRING, o);
        StringToNumber(f, OPC_NOT, o, 1);
        // As in VMOp_Neg, the 8-byte string gives way to a 16-byte variable, which needs 8 bytes
        // more.
        sp -= 8;
        VM_StoreV(sp, RValue_Number((double)~TruncI64(o.d)));
        return sp;
    }
    case VT_VAR: {
        RValue v = VM_LoadV(sp);
        uint32_t k = v.kind & VALUE_KIND_MASK;
        if (k == VALUE_NUMBER || k == VALUE_BOOL) v.real = (double)~TruncI64(v.real);
        else if (k == VALUE_INT32) v.i32 = ~v.i32;
        else if (k == VALUE_INT64) v.i64 = ~v.i64;
        else if (k == VALUE_STRING) {
            Operand o; o.isVar = true; o.v = v; o.et = ET_S; o.s = v.str;
            StringToNumber(f, OPC_NOT, o, 1);
            v = RValue_Number((double)~TruncI64(o.d));
        } else {
            Operand o; o.isVar = true; o.v = v;
            ResolveVar(f, OPC_NOT, o, 1);
        }
        VM_StoreV(sp, v);
        return sp;
    }
    default: ExecError(f, OPC_NOT);
    }
}

// ---------------------------------------------------------------------------
// conv

uint8_t* VMOp_Conv(VMFrame* f, const VMInstr* in, uint8_t* sp)
{
    uint32_t src = in->t1, dst = in->t2;
    Operand o;
    const uint8_t* after = ReadSlot(sp, src, o);
    // Points just past the source. The cases below step back from here by the width of the new
    // type: int to double starts at sp - 4, double to int at sp + 4.
    uint8_t* top = (uint8_t*)after;
    int eff = o.et;
    uint64_t ptr = 0;
    if (o.isVar) {
        uint32_t kw = o.v.kind;
        uint32_t k = kw & VALUE_KIND_MASK;
        // The whole kind word is compared, so a value with bits set above the kind mask is refused
        // before its kind is looked at.
        if (kw > VALUE_KIND_MASK) VM_Fail(f, "DoConv :1: Malformed variable");
        switch (k) {
        case VALUE_UNSET: VM_Fail(f, "DoConv :1: Could not find variable");
        case VALUE_NUMBER: case VALUE_BOOL: eff = ET_D; o.d = o.v.real; break;
        case VALUE_STRING: eff = ET_S; o.s = o.v.str; break;
        case VALUE_ARRAY: VM_Fail(f, "DoConv :1: illegal array use");
        case VALUE_PTR: case VALUE_OBJECT: eff = ET_P; ptr = (uint64_t)o.v.i64; break;
        case VALUE_UNDEFINED: case VALUE_NULL:
            // Undefined and null convert to bool alone, where a non-zero payload counts as true.
            // Any other target type is an error.
            if (dst == VT_BOOL) { eff = ET_B; o.i = o.v.i64 != 0; break; }
            VM_Fail(f, "DoConv :1: illegal undefined/null use");
        case VALUE_INT32: case VALUE_REF: eff = ET_I; o.i = (int32_t)o.v.i64; break;
        case VALUE_INT64: eff = ET_L; o.l = o.v.i64; break;
        default: VM_Fail(f, "DoConv :1: Malformed variable");
        }
        // This comes after the kind checks, so an unset or array variable still fails even when no
        // conversion is asked for.
        if (dst == VT_VAR) {
            // variable to variable: unchanged
            return sp;
        }
    }
    if (eff == ET_BAD) VM_Fail(f, "DoConv :: Execution Error");
    auto parseReal = [&](double* d) {
        const char* t = StringOf(o.s);
        if (!String_ParseReal(t, d)) Error_Raise("unable to convert string \"%s\" to float", t);
    };
    auto parseI64 = [&](int64_t* l) {
        const char* t = StringOf(o.s);
        if (!String_ParseInt64(t, l)) Error_Raise("unable to convert string \"%s\" to int64", t);
    };
    // Called in the string cases once the number or bool has been read, since the parsers work on
    // text inside the record. The numeric kinds own nothing that needs releasing.
    auto releaseSrc = [&]() {
        if (o.isVar) ValueRelease(&o.v);
        else if (eff == ET_S) ReleaseStr(o.s);
    };
    switch (dst) {
    case VT_DOUBLE: {
        double d = 0.0;
        switch (eff) {
        case ET_D: d = o.d; break;
        case ET_F: d = o.d; break;          // the float's exact value
        case ET_I: d = o.i; break;
        case ET_L: d = (double)o.l; break;
        case ET_B: d = o.i ? 1.0 : 0.0; break;
        case ET_P: d = (double)ptr; break;
        case ET_S: parseReal(&d); releaseSrc(); break;
        default: VM_Fail(f, "DoConv :: Execution Error");
        }
        top -= 8; memcpy(top, &d, 8); return top;
    }
    case VT_FLOAT: {
        float x = 0;
        switch (eff) {
        case ET_D: case ET_F: x = (float)o.d; break;
        case ET_I: x = (float)o.i; break;
        case ET_L: x = (float)o.l; break;
        case ET_B: x = o.i ? 1.0f : 0.0f; break;
        case ET_P: x = (float)ptr; break;
        case ET_S: { double d = 0; parseReal(&d); releaseSrc(); x = (float)d; break; }
        default: VM_Fail(f, "DoConv :: Execution Error");
        }
        top -= 4; memcpy(top, &x, 4); return top;
    }
    case VT_INT: {
        int32_t i = 0;
        switch (eff) {
        case ET_D: case ET_F: i = TruncI32(o.d); break;
        case ET_I: i = o.i; break;
        case ET_L: i = (int32_t)o.l; break;
        case ET_P: i = (int32_t)ptr; break;
        case ET_B: i = o.i != 0; break;
        // Text is read as an int64 and cut to its low 32 bits, so "4294967297" becomes 1.
        case ET_S: { int64_t l = 0; parseI64(&l); releaseSrc(); i = (int32_t)l; break; }
        default: VM_Fail(f, "DoConv :: Execution Error");
        }
        top -= 4; memcpy(top, &i, 4); return top;
    }
    case VT_LONG: {
        int64_t l = 0;
        switch (eff) {
        case ET_D: case ET_F: l = TruncI64(o.d); break;
        case ET_I: l = o.i; break;
        case ET_B: l = o.i ? 1 : 0; break;
        case ET_L: l = o.l; break;
        case ET_S: parseI64(&l); releaseSrc(); break;
        default: VM_Fail(f, "DoConv :: Execution Error");
        }
        top -= 8; memcpy(top, &l, 8); return top;
    }
    case VT_BOOL: {
        int32_t b = 0;
        switch (eff) {
        // Doubles are true above 0.5 and integers above 0, so 0.5 and -1 both give false. A bool
        // source needs only to be non-zero.
        case ET_D: case ET_F: b = o.d > 0.5; break;
        case ET_I: b = o.i > 0; break;
        case ET_L: b = o.l > 0; break;
        case ET_B: b = o.i != 0; break;
        case ET_P: b = ptr != 0; break;
        case ET_S: {
            bool failed = false;
            b = String_ToBool(StringOf(o.s), true, &failed) ? 1 : 0;
            releaseSrc();
            break;
        }
        default: VM_Fail(f, "DoConv :: Execution Error");
        }
        top -= 4; memcpy(top, &b, 4); return top;
    }
    case VT_VAR: {
        RValue v;
        v.flags = 0;
        switch (eff) {
        case ET_D: case ET_F: v.real = o.d; v.kind = VALUE_NUMBER; break;
        // An int32 becomes an ordinary number, because a double holds such values exactly. An
        // int64 keeps its own kind so that no digits are lost.
        case ET_I: v.real = o.i; v.kind = VALUE_NUMBER; break;
        case ET_L: v.i64 = o.l; v.kind = VALUE_INT64; break;
        case ET_P: v.i64 = (int64_t)ptr; v.kind = VALUE_INT64; break;
        case ET_B: v.real = o.i ? 1.0 : 0.0; v.kind = VALUE_BOOL; break;
        case ET_S: v.str = o.s; v.kind = VALUE_STRING; break;   // the reference moves
        default: VM_Fail(f, "DoConv :: Execution Error");
        }
        top -= 16; VM_StoreV(top, v); return top;
    }
    case VT_STRING: {
        if (eff == ET_S) {
            // The reference passes from the 16-byte variable to the 8-byte slot at its upper end,
            // with no change of count.
            if (o.isVar) { top -= 8; memcpy(top, &o.s, 8); return top; }
            return sp;
        }
        char buf[64];
        switch (eff) {
        // The %g form keeps six significant digits, so 1234567.0 becomes "1.23457e+06".
        case ET_D: case ET_F: snprintf(buf, sizeof buf, "%g", o.d); break;
        case ET_I: snprintf(buf, sizeof buf, "%d", o.i); break;
        case ET_L: snprintf(buf, sizeof buf, "%lld", (long long)o.l); break;
        case ET_P: snprintf(buf, sizeof buf, "%lld", (long long)ptr); break;
        case ET_B: snprintf(buf, sizeof buf, "%s", o.i ? "true" : "false"); break;
        default: VM_Fail(f, "DoConv :: Execution Error");
        }
        ScriptString* s = NewString(buf, strlen(buf));
        top -= 8; memcpy(top, &s, 8); return top;
    }
    default:
        VM_Fail(f, "DoConv :: Execution Error");
    }
}

// ---------------------------------------------------------------------------
// set

namespace {

// One side of a comparison in reduced form. It owns no reference: s and rec point into the Operand
// it was made from, which must be released after the comparison.
struct CmpOperand {
    int     et;      // ET_D, ET_F, ET_I, ET_L, ET_B, ET_S, ET_P, ET_U
    double  d;
    int64_t l;
    int32_t i;
    const char* s;
    // Kept beside the text so that two slots sharing one record compare equal without reading it.
    ScriptString* rec;
    uint64_t p;
};

// Compares through the difference a - b with tolerance e. With e at 0.00001 and a difference of
// 0.000005, EQ, LE and GE hold while LT and GT do not. NaN has to be handled before the call.
bool CmpFromDiff(int cmp, double diff, double e)
{
    switch (cmp) {
    case CMP_LT: return diff < -e;
    case CMP_LE: return diff <= e;
    case CMP_EQ: return diff >= -e && diff <= e;
    case CMP_NE: return diff < -e || diff > e;
    case CMP_GE: return diff >= -e;
    case CMP_GT: return diff > e;
    default: return false;
    }
}

// Exact comparison without a tolerance, used for strcmp results against 0 and for unsigned pointer
// values.
template <typename T>
bool CmpOrdered(int cmp, T a, T b)
{
    switch (cmp) {
    case CMP_LT: return a < b;
    case CMP_LE: return a <= b;
    case CMP_EQ: return a == b;
    case CMP_NE: return a != b;
    case CMP_GE: return a >= b;
    case CMP_GT: return a > b;
    default: return false;
    }
}

// Floats are left out because VMOp_Set treats them in a branch of its own.
bool IsNumberish(int et) { return et == ET_D || et == ET_I || et == ET_L || et == ET_B; }

} // namespace

uint8_t* VMOp_Set(VMFrame* f, const VMInstr* in, uint8_t* sp)
{
    // Bits 8 to 11 of the instruction word hold the comparison.
    int cmp = (in->word >> 8) & 15;
    bool eqne = cmp == CMP_EQ || cmp == CMP_NE;
    Operand ob, oa;
    const uint8_t* p = ReadSlot(sp, in->t1, ob);
    const uint8_t* top = ReadSlot(p, in->t2, oa);
    if ((!ob.isVar && ob.et == ET_BAD) || (!oa.isVar && oa.et == ET_BAD)) VM_Fail(f, "DoSet :: Execution Error");
    CmpOperand x[2];
    // Operand 2 lies deeper and is the left side, so it goes first; LT then means operand 2 less
    // than operand 1.
    Operand* ops[2] = {&oa, &ob};   // x[0]: operand 2, x[1]: operand 1
    for (int n = 0; n < 2; ++n) {
        Operand& o = *ops[n];
        CmpOperand& c = x[n];
        c = CmpOperand{};
        if (o.isVar) {
            uint32_t k = o.v.kind & VALUE_KIND_MASK;
            switch (k) {
            case VALUE_NUMBER: case VALUE_BOOL: c.et = ET_D; c.d = o.v.real; break;
            case VALUE_STRING: c.et = ET_S; c.rec = o.v.str; c.s = StringOf(o.v.str); break;
            case VALUE_INT32: case VALUE_REF: c.et = ET_I; c.i = (int32_t)o.v.i64; break;
            case VALUE_INT64: c.et = ET_L; c.l = o.v.i64; break;
            case VALUE_PTR: case VALUE_OBJECT: c.et = ET_P; c.p = (uint64_t)o.v.i64; break;
            // Undefined has its own type so that it can match another undefined. Against any other
            // type it falls to the last branch, where just NE holds.
            case VALUE_UNDEFINED: c.et = ET_U; c.p = (uint64_t)o.v.i64; break;
            case VALUE_ARRAY:
                // Arrays compare for equality by address, not by content. Ordering two arrays has
                // no meaning and raises the error below.
                if (eqne) { c.et = ET_P; c.p = (uint64_t)o.v.i64; break; }
                VM_Fail(f, "illegal array use");
            default:
                VM_Fail(f, "DoSet :%d: Malformed variable", n == 0 ? 2 : 1);
            }
        } else {
            switch (o.et) {
            case ET_D: c.et = ET_D; c.d = o.d; break;
            case ET_F: c.et = ET_F; c.d = o.d; break;
            case ET_I: c.et = ET_I; c.i = o.i; break;
            case ET_L: c.et = ET_L; c.l = o.l; break;
            case ET_B: c.et = ET_B; c.i = o.i; break;
            case ET_S: c.et = ET_S; c.rec = o.s; c.s = StringOf(o.s); break;
            default: c.et = ET_BAD; break;
            }
        }
    }
    CmpOperand& a = x[0];
    CmpOperand& b = x[1];
    double e = g_MathEpsilon;
    bool r = false;

    // A string against a number: parse it by the number's type.
    auto parseAgainst = [&](CmpOperand& s, const CmpOperand& num) -> bool {
        if (num.et == ET_D || num.et == ET_F) {
            double d;
            if (!String_ParseReal(s.s, &d)) {
                if (eqne) return false;
                Error_Raise("unable to convert string \"%s\" to float", s.s);
                return false;
            }
            s.et = ET_D; s.d = d;
            return true;
        }
        if (num.et == ET_I || num.et == ET_L) {
            int64_t l;
            if (!String_ParseInt64(s.s, &l)) {
                if (eqne) return false;
                Error_Raise("unable to convert string \"%s\" to int64", s.s);
                return false;
            }
            // Parsed integers are held as int64 even against an int32, so text outside the 32-bit
            // range is not cut before it is compared.
            s.et = ET_L; s.l = l;
            return true;
        }
        bool failed = false;
        bool bv = String_ToBool(s.s, false, &failed);
        if (failed) {
            if (eqne) return false;
            Error_Raise("unable to convert string \"%s\" to bool", s.s);
            return false;
        }
        s.et = ET_B; s.i = bv ? 1 : 0;
        return true;
    };

    bool decided = false;
    if (a.et == ET_S && b.et == ET_S) {
        if (eqne) {
            // The same record is equal at once, and texts of different length are unequal without
            // comparing their bytes.
            bool same = a.rec == b.rec || (strlen(a.s) == strlen(b.s) && strcmp(a.s, b.s) == 0);
            r = cmp == CMP_EQ ? same : !same;
        } else {
            int c = strcmp(a.s, b.s);   // unsigned byte comparison
            r = CmpOrdered(cmp, c, 0);
        }
        decided = true;
    } else if (a.et == ET_S && (IsNumberish(b.et) || b.et == ET_F)) {
        if (!parseAgainst(a, b)) { r = cmp == CMP_NE; decided = true; }
    } else if (b.et == ET_S && (IsNumberish(a.et) || a.et == ET_F)) {
        if (!parseAgainst(b, a)) { r = cmp == CMP_NE; decided = true; }
    }
    if (!decided) {
        if (a.et == ET_F || b.et == ET_F) {
            // A float compares only with a string (parsed above into a number).
            if ((a.et == ET_F && b.et == ET_D && ops[1]->et == ET_S) || (b.et == ET_F && a.et == ET_D && ops[0]->et == ET_S)) {
                double diff = a.d - b.d;
                r = std::isnan(diff) ? cmp == CMP_NE : CmpFromDiff(cmp, diff, e);
            } else {
                r = cmp == CMP_NE;
            }
        } else if (IsNumberish(a.et) && IsNumberish(b.et)) {
            double diff;
            // Subtracting as integers keeps small differences between large values. 2^53 + 1 and
            // 2^53 differ by 1 here, while both would round to the same double.
            if (a.et == ET_L && b.et == ET_L) diff = (double)(int64_t)((uint64_t)a.l - (uint64_t)b.l);
            else {
                double da = a.et == ET_D ? a.d : a.et == ET_L ? (double)a.l : (double)a.i;
                double db = b.et == ET_D ? b.d : b.et == ET_L ? (double)b.l : (double)b.i;
                diff = da - db;
            }
            if (std::isnan(diff)) {
                if (a.et == ET_D && b.et == ET_D) {
                    // Infinity minus infinity is NaN, so two infinities of the same sign are
                    // compared as if their difference were 0 and count as equal. A real NaN
                    // satisfies NE alone.
                    if (std::isinf(a.d) && std::isinf(b.d) && (a.d > 0) == (b.d > 0)) r = CmpFromDiff(cmp, 0.0, e);
                    else r = cmp == CMP_NE;
                } else if ((a.et == ET_D && (b.et == ET_I || b.et == ET_L)) || (b.et == ET_D && (a.et == ET_I || a.et == ET_L))) {
                    r = false;
                } else {
                    r = cmp == CMP_NE;   // a NaN double against a bool
                }
            } else {
                r = CmpFromDiff(cmp, diff, e);
            }
        } else if (a.et == ET_P && b.et == ET_P) {
            r = CmpOrdered(cmp, a.p, b.p);
        } else if (a.et == ET_U && b.et == ET_U) {
            r = CmpOrdered(cmp, a.p, b.p);
        } else {
            // Types with no common ground, such as a pointer and a number, are unequal, and the
            // ordering tests give false.
            r = cmp == CMP_NE;
        }
    }
    // The releases wait until here because a.s and b.s may point into these records. Strings that
    // parseAgainst turned into numbers are released here as well.
    ReleaseOperand(oa);
    ReleaseOperand(ob);
    // The answer is a 4-byte value that ends where operand 2 ended: for two variables it lies at
    // sp + 28.
    uint8_t* out = (uint8_t*)top - 4;
    int32_t rv = r ? 1 : 0;
    memcpy(out, &rv, 4);
    return out;
}

// ---------------------------------------------------------------------------
// Strings

uint8_t* VMOp_PushString(VMFrame* f, const VMInstr* in, uint8_t* sp)
{
    ScriptString* s = nullptr;
    if (in->t1 == VT_DSTRING) {
        const char* text = Code_GetDebugString(in->operand.i);
        // A missing debug text leaves a null record on the stack, which StringOf reads as an empty
        // string. A missing entry in the ordinary string table is an error instead.
        if (text) s = NewString(text, strlen(text));
    } else {
        uint32_t len = 0;
        const char* text = Code_GetString(in->operand.i, &len);
        if (!text) VM_Fail(f, "Push :: Execution Error - string index %d out of range [%d]", in->operand.i, Code_StringCount());
        // The copy stops at len bytes or at the first zero byte, whichever comes first. Each push
        // makes a new record, whose reference the stack slot owns.
        s = NewString(text, strnlen(text, len));
    }
    sp -= 8;
    memcpy(sp, &s, 8);
    return sp;
}

// ---------------------------------------------------------------------------
// popz, dup

uint8_t* VMOp_PopZ(VMFrame* f, const VMInstr* in, uint8_t* sp)
{
    switch (in->t1) {
    case VT_DOUBLE: case VT_LONG: return sp + 8;
    case VT_FLOAT: case VT_INT: case VT_BOOL: return sp + 4;
    case VT_STRING: case VT_DSTRING: { ScriptString* s; memcpy(&s, sp, 8); ReleaseStr(s); return sp + 8; }
    case VT_VAR: {
        RValue v = VM_LoadV(sp);
        if (v.kind == VALUE_UNSET) VM_Fail(f, "DoPopNull : Could not find variable");
        ValueRelease(&v);
        // The vacated slot is overwritten with undefined, so no released reference stays behind in
        // the memory below the new stack pointer.
        v = RValue_Undefined();
        VM_StoreV(sp, v);
        return sp + 16;
    }
    default: return sp;
    }
}

uint8_t* VMOp_Dup(VMFrame* f, const VMInstr* in, uint8_t* sp)
{
    int imm = in->word & 0xFFFF;
    uint32_t typeByte = (in->word >> 16) & 0xFF;
    uint32_t t = in->t1;
    if (!(imm & 0x8000)) {
        if (typeByte > 6) return sp;
        // The count is stored less one, so 0 duplicates a single item.
        int count = (imm & 0x7FFF) + 1;
        int size = (t == VT_DOUBLE || t == VT_LONG) ? 8 : t == VT_VAR ? 16 : t == VT_STRING ? 8 : 4;
        int64_t bytes = (int64_t)count * size;
        // The stack must have 1024 bytes to spare beyond the copy: two variables need 32 + 1024.
        // Growing takes the address of sp and may change it, so dst has to be computed afterwards.
        if (sp - f->block < bytes + 1024) VM_GrowStack(f, &sp, (int)bytes);
        uint8_t* dst = sp - bytes;
        memcpy(dst, sp, (size_t)bytes);
        // The raw copy above duplicated pointers without taking references. Variables are copied
        // again through ValueInitCopy, so that both slots can be released separately.
        if (t == VT_VAR) {
            for (int i = 0; i < count; ++i) {
                RValue v = VM_LoadV(sp + 16 * i), c;
                ValueInitCopy(&c, &v);
                VM_StoreV(dst + 16 * i, c);
            }
        } else if (t == VT_STRING) {
            for (int i = 0; i < count; ++i) {
                ScriptString* s; memcpy(&s, sp + 8 * i, 8);
                // Strings get a new record with their own text instead of sharing the old one. A
                // null record stays null.
                ScriptString* c = s ? NewString(StringOf(s), strlen(StringOf(s))) : nullptr;
                memcpy(dst + 8 * i, &c, 8);
            }
        }
        return dst;
    }
    // Swap mode.
    int m = imm & 0x7FF, k = (imm >> 11) & 15;
    int unit;
    int topCount, belowCount;
    if (typeByte == VT_VAR) { unit = 16; topCount = m; belowCount = k; }
    else if (typeByte == VT_INT) { unit = 4; topCount = m; belowCount = k; }
    else if (typeByte == VT_ERROR) { unit = 16; topCount = k; belowCount = m; }
    else if ((typeByte >= 7 && typeByte <= 14) || typeByte > 15) return sp;
    else VM_Fail(f, "Argument type %d currently unhandled by DoDup swap mode", typeByte);
    size_t tb = (size_t)topCount * unit, bb = (size_t)belowCount * unit;
    // The limit matches the size of the temporary buffer below, which has to hold the upper block.
    if (tb + bb > 65536) VM_Fail(f, "Argument type %d currently unhandled by DoDup swap mode", typeByte);
    uint8_t tmp[65536];
    memcpy(tmp, sp, tb);
    // With A on top of B and C, A is saved, B and C move up to sp, and A is written behind them.
    // memmove is needed because the ranges may overlap. References just change place, so no counts
    // are touched.
    memmove(sp, sp + tb, bb);
    memcpy(sp + bb, tmp, tb);
    return sp;
}

// ---------------------------------------------------------------------------
// Variables (the forms this interpreter needs; the full scope machinery
// plugs in here)

namespace {

CScriptObject* AsObject(CInstance* p) { return reinterpret_cast<CScriptObject*>(p); }



const char* VarName(int slot)
{
    const char* n = VM_VariableName(slot);
    return n ? n : "<unknown variable>";
}


int ArgumentNumber(int slot, int index)
{
    // The argument slots follow this mark: mark + 1 takes its number from the index, and mark + 2
    // to mark + 17 stand for arguments 0 to 15. Slot mark + 5 is therefore argument 3, and slots
    // outside the range give -1.
    int mark = g_VarNames.builtinGlobalMark > 0 ? g_VarNames.builtinGlobalMark : VM_GLOBAL_MARK;
    if (slot == mark + 1) return index;
    if (slot >= mark + 2 && slot < mark + 18) return slot - (mark + 2);
    return -1;
}

CScriptObject* StaticsOf(VMFrame* f)
{
    if (!f->code) return nullptr;
    // Statics are made on first use and kept on the code entry, so frames running the same code
    // share them. Without a code entry the result is null and callers must test for it.
    if (!f->code->statics) f->code->statics = MethodPrototype_Create();
    return f->code->statics;
}

// Pops a full value target of code -9 and gives its object.
CScriptObject* StackTopObject(VMFrame* f, const RValue& v, int slot, int index)
{
    uint32_t k = v.kind & VALUE_KIND_MASK;
    // The object is borrowed from v, so VMOp_Pop must hold on to v until the store is done. For
    // other kinds an error is raised and the null result leaves the store marked as failed.
    if (k == VALUE_OBJECT || k == VALUE_PTR) return v.obj;
    if (k == VALUE_STRING) Error_Raise("Unable to use string \"%s\" as struct", StringOf(v.str));
    else if (k == VALUE_UNDEFINED || v.kind == VALUE_UNSET)
        Error_Raise("Variable %s.%s(%d, %d) cannot be resolved.", "<unknown_object>", VarName(slot), slot, index);
    else
        Error_Raise("Unable to find instance for object index %d", RValue_ToInt32(&v));
    (void)f;
    return nullptr;
}

} // namespace

uint8_t* VMOp_PushLocal(VMFrame* f, const VMInstr* in, uint8_t* sp)
{
    int slot = (int)(in->operand.u & VREF_SLOT_MASK);
    RValue* cell = VM_LocalsFind(f->locals, slot);
    // A cell that does not exist and one that exists but is unset are the same error. Reading does
    // not create the local.
    if (!cell || cell->kind == VALUE_UNSET)
        VM_Fail(f, "local variable %s(%d) not set before reading it.", VarName(slot), slot);
    RValue v;
    // The cell keeps its value, so the pushed one is made with ValueInitCopy and can be released
    // separately when it is popped.
    ValueInitCopy(&v, cell);
    sp -= 16;
    VM_StoreV(sp, v);
    return sp;
}

uint8_t* VMOp_PushGlobal(VMFrame* f, const VMInstr* in, uint8_t* sp)
{
    int slot = (int)(in->operand.u & VREF_SLOT_MASK);
    // Before the global instance or its member table exists, a read counts as an unset variable.
    RValue* cell = (g_GlobalInstance && g_GlobalInstance->m_members) ? SlotMap_Find(g_GlobalInstance->m_members, slot) : nullptr;
    if (!cell || cell->kind == VALUE_UNSET)
        VM_Fail(f, "global variable name '%s' index (%d) not set before reading it.", VarName(slot), slot);
    RValue v;
    ValueInitCopy(&v, cell);
    sp -= 16;
    VM_StoreV(sp, v);
    return sp;
}

uint8_t* VMOp_PushBuiltin(VMFrame* f, const VMInstr* in, uint8_t* sp)
{
    int slot = (int)(in->operand.u & VREF_SLOT_MASK);
    if (slot >= g_VarNames.builtinCount)
        VM_Fail(f, "DoPushBuiltin :: variable index is out of range %d max is %d", slot, g_VarNames.builtinCount);
    // This 0 is what gets pushed when the row has no getter.
    RValue v = RValue_Number(0.0);
    const BuiltinVariable& row = g_VarNames.builtins[slot];
    CScriptObject* self = AsObject(f->self);
    // Getters receive an instance or null. When self is some other kind of object it is not passed
    // on as an instance.
    CInstance* inst = (self && self->m_kind == OBJKIND_INSTANCE) ? f->self : nullptr;
    if (row.getter) row.getter(inst, ARRAY_INDEX_NONE, &v);
    sp -= 16;
    VM_StoreV(sp, v);
    return sp;
}

uint8_t* VMOp_Pop(VMFrame* f, const VMInstr* in, uint8_t* sp)
{
    uint32_t t1 = in->t1, t2 = in->t2;
    if (t1 != VT_INT && t1 != VT_VAR && t1 != VT_ERROR) VM_Fail(f, "Pop :: Execution Error - Instruction malformed");
    if (t1 == VT_ERROR) {
        // Swap form.
        int size = Bytecode_StackSize(t2);
        int imm = in->word & 0xFFFF;
        // The low byte is a signed distance in 4-byte words. Two neighbours are exchanged only
        // when it equals the size of t2: for a 16-byte type it has to be 4. The high byte, also in
        // words, tells how far to move the stack pointer.
        int d = (int8_t)(imm & 0xFF) * 4;
        if (size > 0 && d == size) {
            uint8_t tmp[16];
            memcpy(tmp, sp, (size_t)size);
            memmove(sp, sp + size, (size_t)size);
            memcpy(sp + size, tmp, (size_t)size);
        }
        return sp + (int8_t)(imm >> 8) * 4;
    }
    bool hasOperand = (in->word & BC_OPERAND) != 0;
    // Without an operand word the target counts as immediate and without an index, so popTarget
    // takes nothing from the stack.
    uint32_t ref = hasOperand ? in->operand.u : (VREF_IMMEDIATE | VREF_NO_INDEX | VREF_SLOT_MASK);
    int slot = hasOperand ? (int)(ref & VREF_SLOT_MASK) : -1;
    int code = Bytecode_Imm(in->word);
    int index = ARRAY_INDEX_NONE;

    // Takes the value off the stack as raw bits, so its reference moves into the returned value.
    // The release near the end of the method balances it.
    auto popValue = [&](bool keepInt64) -> RValue {
        RValue v = RValue_Undefined();
        switch (t2) {
        case VT_DOUBLE: memcpy(&v.real, sp, 8); v.kind = VALUE_NUMBER; sp += 8; break;
        case VT_INT: { int32_t i; memcpy(&i, sp, 4); v.real = i; v.kind = VALUE_NUMBER; sp += 4; break; }
        case VT_LONG: {
            int64_t l; memcpy(&l, sp, 8); sp += 8;
            // An int64 keeps its kind in the form that pops the target first. In the other form it
            // becomes a double, which may round values beyond 2^53.
            if (keepInt64) { v.i64 = l; v.kind = VALUE_INT64; } else { v.real = (double)l; v.kind = VALUE_NUMBER; }
            break;
        }
        case VT_BOOL: { int32_t i; memcpy(&i, sp, 4); v.real = i ? 1.0 : 0.0; v.kind = VALUE_BOOL; sp += 4; break; }
        case VT_VAR: v = VM_LoadV(sp); sp += 16; break;
        case VT_STRING: case VT_DSTRING: memcpy(&v.str, sp, 8); v.kind = VALUE_STRING; sp += 8; break;
        case VT_NONE: case VT_UNUSED: break;
        default: VM_Fail(f, "Pop :: Execution Engine");
        }
        return v;
    };
    auto popTarget = [&]() {
        if (!(ref & VREF_IMMEDIATE)) {
            // The index lies above the target code, so it has to be read first.
            if (!(ref & VREF_NO_INDEX)) { memcpy(&index, sp, 4); sp += 4; }
            memcpy(&code, sp, 4); sp += 4;
        } else if (!(ref & VREF_NO_INDEX)) {
            memcpy(&index, sp, 4); sp += 4;
        }
        // Applies to immediate and popped codes alike: 5 becomes 100005.
        if (ref & VREF_ADD_100000) code += 100000;
    };

    RValue value;
    RValue targetValue = RValue_Undefined();
    // The first type gives the order on the stack. With VT_INT the value is on top of the target,
    // otherwise the target is on top of the value. Reading them in the wrong order would decode
    // the bytes with the wrong widths.
    if (t1 == VT_INT) {
        value = popValue(false);
        popTarget();
        // This code means that the object itself follows on the stack as a 16-byte variable, which
        // must be taken off even if the store fails later.
        if (code == INST_STACKTOP) { targetValue = VM_LoadV(sp); sp += 16; }
    } else {
        popTarget();
        if (code == INST_STACKTOP) { targetValue = VM_LoadV(sp); sp += 16; }
        value = popValue(true);
    }
    if (t2 == VT_NONE || t2 == VT_UNUSED) {
        // delete / no store: nothing is written here.
        ValueRelease(&targetValue);
        return sp;
    }
    if (ref & VREF_REFERENCE) value.flags &= ~VALUE_FLAG_CONFIGURABLE;
    // The flag is read after the store to detect a bad index, so one left over from earlier work
    // would make this store look failed.
    g_Arrays.indexError.pending = false;

    bool ok = false;
    switch (code) {
    case INST_LOCAL:
        if (f->locals) {
            RValue* cell = f->locals->GetOrAddSlot(slot);
            // The locals object is the owner while its cell is written, and the push must be
            // matched by the pop after the store. The cell must exist first, because its address
            // gives the stored slot.
            OwnerStack_Push(f->locals, Object_StoreSlot(cell, slot));
            RValue_ArraySet(cell, &value, reinterpret_cast<CInstance*>(f->locals), index);
            OwnerStack_Pop();
        }
        ok = true;
        break;
    case INST_ARGUMENT: {
        // Arguments outside 0 to g_VMArgc - 1 leave ok false, so they end in the error after the
        // switch. The store passes no index, since an index on the array form has already been
        // used to choose the argument.
        int n = ArgumentNumber(slot, index);
        if (n >= 0 && n < g_VMArgc) {
            RValue_ArraySet(&g_VMArgs[n], &value, nullptr, ARRAY_INDEX_NONE);
            ok = true;
        }
        break;
    }
    case INST_GLOBAL:
        Variable_SetGlobal(slot, index, &value);
        ok = true;
        break;
    case INST_BUILTIN: case INST_LOCAL_SELF:
        // The order matters: global slots are tried first, then built-ins that belong to no
        // instance, which go through their table row, and what remains is a variable of self.
        if (Variable_IsGlobalSlot(slot)) {
            Variable_SetGlobal(slot, index, &value);
            ok = true;
        } else if (code == INST_BUILTIN && slot < g_VarNames.builtinCount && VarNames_IsGlobalBuiltinId(slot)) {
            const BuiltinVariable& row = g_VarNames.builtins[slot];
            if (row.settable && row.setter) ok = row.setter(f->self, index, &value);
            else Error_Raise("unable to set built in variable %s\n", row.name ? row.name : "");
        } else if (f->self) {
            ok = VariableAccess_SetVariable(AsObject(f->self), slot, index, &value);
        }
        break;
    case INST_SELF: case INST_OTHER: {
        CScriptObject* o = AsObject(code == INST_OTHER ? f->other : f->self);
        if (o) ok = VariableAccess_SetVariable(o, slot, index, &value);
        break;
    }
    case INST_STATIC: {
        CScriptObject* st = StaticsOf(f);
        if (st) ok = VariableAccess_SetVariable(st, slot, index, &value);
        break;
    }
    case INST_STACKTOP: {
        CScriptObject* target = StackTopObject(f, targetValue, slot, index);
        if (target) ok = VariableAccess_SetVariable(target, slot, index, &value);
        break;
    }
    case INST_ALL: case INST_NOONE: case INST_STACKTOP_INDEX: case INST_OUTER_ARG:
        // VM_Fail does not return, so the popped references are given up before it is called.
        ValueRelease(&value);
        ValueRelease(&targetValue);
        VM_Fail(f, "Pop :: Execution Error - Variable references invalid object (%d).%s", code, VarName(slot));
    default:
        // Negative codes that name no known target are refused here. The others are passed on with
        // the slot and index.
        if (code >= 0) ok = Variable_SetForTarget(code, slot, index, &value);
        else {
            ValueRelease(&value);
            VM_Fail(f, "Pop :: Execution Error - Variable references invalid object (%d).%s", code, VarName(slot));
        }
        break;
    }
    ValueRelease(&targetValue);
    // Releasing here means that a store which keeps the value must have taken its own reference by
    // now.
    ValueRelease(&value);
    if (!ok || g_Arrays.indexError.pending) {
        // The index error is reported ahead of the general failure because it carries the index
        // and length. Clearing the flag first keeps a later store from seeing it again.
        if (g_Arrays.indexError.pending) {
            g_Arrays.indexError.pending = false;
            VM_Fail(f, "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                    g_Arrays.indexError.index, g_Arrays.indexError.length, code, VarName(slot), slot, index);
        }
        VM_Fail(f, "Pop :: Execution Error - Variable set failed %s - read only variable?", VarName(slot));
    }
    return sp;
}

// ---------------------------------------------------------------------------
// Calls

uint8_t* VMOp_CallBuiltin(VMFrame* f, const VMInstr* in, uint8_t* sp, int index, int argc)
{
    int extension = -1;   // the id of an extension function called
    if (index < 0) {
        // General form: the indirect script call and extension functions.
        int32_t fi = in->operand.i;
        if (Bytecode_Type1(in->word) != VT_INT || !(in->word & BC_OPERAND)) VM_Fail(f, "DoCall :: Execution Engine type error");
        // For this number the function to call lies on the stack above the arguments. It is
        // counted in argc, so both the stack pointer and the count are adjusted before the real
        // arguments are used.
        if (fi == 499999) {
            RValue top = VM_LoadV(sp);
            fi = RValue_ToInt32(&top);
            ValueRelease(&top);
            sp += 16;
            argc -= 1;
        }
        // Numbers from 100000 up to 499999 name scripts: 100003 is script 3. The call is set up in
        // the frame, and the new stack pointer goes straight back to the interpreter.
        if (fi >= 100000 && fi < 500000) return VM_ScriptCallInline(f, fi - 100000, argc, sp, nullptr);
        if (fi >= FUNCTION_INDEX_EXTENSION) extension = fi - FUNCTION_INDEX_EXTENSION;
        else if (fi >= 0 && fi < 100000) index = fi;
        else VM_Fail(f, "attempting to call invalid function with script index %d", fi);
    }
    // An extension function runs as a built-in does, with no built-in current.
    const BuiltinFunction* fn = extension < 0 ? Function_Get(index) : nullptr;
    if (extension < 0 && (!fn || !fn->handler)) VM_Fail(f, "attempting to call invalid function with script index %d", index);
    RValue result = RValue_Undefined();
    // The frame's stack top while the built-in runs: its arguments in place,
    // even when the built-in is handed a copy of them.
    f->sp = sp;
    // Built-ins see their arguments in place; a misaligned run is copied.
    RValue* args = (RValue*)sp;
    RValue local[16];
    RValue* heap = nullptr;
    bool copied = false;
    if (((uintptr_t)sp & 7) && argc > 0) {
        // Up to 16 arguments fit in the local buffer, so the heap is needed just for longer runs.
        args = argc <= 16 ? local : (heap = (RValue*)MemMgr_AllocNoClear((uint64_t)argc * 16));
        // The bits are moved without taking references, so stack and copy stand for the same ones.
        // They are copied back afterwards, so that values the built-in replaced are the ones left
        // on the stack.
        memcpy((void*)args, sp, (size_t)argc * 16);
        copied = true;
    }
    // Built-ins can be nested, so the outer one is remembered and put back on both the normal and
    // the exception path.
    const BuiltinFunction* savedFn = g_CurrentFunction;
    g_CurrentFunction = fn;
    int depth = OwnerStack_Push(nullptr);
    (void)depth;
    const VMDebugHooks& debug = VM_DebugHooks();
    const bool profiled = fn && debug.profilerEnter != nullptr;
    if (profiled) debug.profilerEnter(0, index);
    try {
        if (fn) fn->handler(result, f->self, f->other, argc, args);
        else Function_CallExtension(f->self, f->other, extension, argc, args, &result);
    } catch (...) {
        if (profiled && debug.profilerExit) debug.profilerExit();
        g_CurrentFunction = savedFn;
        OwnerStack_Pop();
        if (copied) { memcpy(sp, (void*)args, (size_t)argc * 16); if (heap) MemMgr_Free(heap); }
        throw;
    }
    if (profiled && debug.profilerExit) debug.profilerExit();
    OwnerStack_Pop();
    g_CurrentFunction = savedFn;
    // Set again in case the built-in ran script code that left another frame current.
    g_CurrentFrame = f;
    if (copied) { memcpy(sp, (void*)args, (size_t)argc * 16); if (heap) MemMgr_Free(heap); }
    // Once an exception has found its handler, the result is dropped and the stack pointer is
    // returned with the arguments still in place.
    if (g_VMException.handlerFound) {
        ValueRelease(&result);
        return sp;
    }
    return VM_ReplaceArgs(sp, argc, result);
}

namespace {
// The script table's index of a script record, through a small cache of the
// indices found before (each checked against the table before use): a
// method value names its script by record, and the table is long.
int ScriptIndexOf(const CScript* script)
{
    static struct { const CScript* script; int index; } s_seen[64];
    // The low four address bits are skipped, and the next six choose one of 64 entries. Two
    // records that share an entry replace each other, which costs a new search but gives no wrong
    // index.
    auto& seen = s_seen[((uintptr_t)script >> 4) & 63];
    // The table is asked again because a remembered index may have gone stale if scripts were
    // added or removed.
    if (seen.script == script && Script_Get(seen.index) == script) return seen.index;
    const int index = Script_IndexOf(script);
    // A failed search is not remembered, so a script added later can still be found.
    if (index >= 0) seen = {script, index};
    return index;
}
} // namespace

uint8_t* VMOp_CallV(VMFrame* f, const VMInstr* in, uint8_t* sp)
{
    int argc = in->word & 0xFFFF;
    // The callee lies at sp, the target 16 bytes above it and the arguments from sp + 32. Both
    // values are read as raw bits, without taking references.
    RValue callee = VM_LoadV(sp);
    RValue target = VM_LoadV(sp + 16);
    uint8_t* args = sp + 32;
    uint32_t ck = callee.kind & VALUE_KIND_MASK;
    RValue temp = RValue_Undefined();
    // Recorded before a plain function number is wrapped in a method below. It later decides
    // whether the caller's self or the frame's present other becomes the other of the call.
    bool calleeWasMethod = ck == VALUE_OBJECT;
    if (ck == VALUE_NUMBER || ck == VALUE_INT32 || ck == VALUE_INT64 || ck == VALUE_BOOL
        || (ck == VALUE_REF && RValue_RefTag(&callee) == REFTAG_SCRIPT)) {
        int fi = RValue_ToInt32(&callee);
        if (!Function_IndexExists(fi)) VM_Fail(f, "attempting to call invalid function with script index %d", fi);
        Method_MakeForIndex(&temp, fi);
        callee = temp;
        ck = VALUE_OBJECT;
    }
    if (ck != VALUE_OBJECT || !callee.obj || callee.obj->m_kind != OBJKIND_METHOD) {
        if (callee.kind == VALUE_UNSET) ReferenceError("Invalid callv target");
        if (!g_ScriptState.vmBadRefsIgnored) VM_Fail(f, "Invalid callv target #2");
        // Bad references ignored: the call gives undefined in place of the
        // callee, the target and the arguments, so the stack stays balanced.
        ValueRelease(&callee);
        ValueRelease(&target);
        return VM_ReplaceArgs(args, argc, RValue_Undefined());
    }
    auto* m = static_cast<CScriptMethod*>(callee.obj);
    CScriptObject* callerSelf = AsObject(f->self);
    uint32_t tk = target.kind & VALUE_KIND_MASK;
    CScriptObject* targetObj = nullptr;
    bool targetIsObject = tk == VALUE_OBJECT || tk == VALUE_PTR;
    // An object or pointer target is used directly, and a numeric target stands for the caller's
    // self. Other kinds leave it null.
    if (targetIsObject) targetObj = target.obj;
    else if (tk == VALUE_NUMBER || tk == VALUE_INT32 || tk == VALUE_INT64) targetObj = callerSelf;
    CScriptObject* self;
    CScriptObject* other;
    // A bound self wins over the target. The target is not lost: for a real method value it
    // becomes other. An unbound method runs on the target, with the caller's self as other.
    if (CScriptObject* bound = Method_BoundSelf(m)) {
        self = bound;
        other = AsObject(f->other);
        if (calleeWasMethod && (targetIsObject || tk == VALUE_NUMBER || tk == VALUE_INT32 || tk == VALUE_INT64)) other = targetObj;
    } else {
        self = targetObj;
        other = calleeWasMethod ? callerSelf : AsObject(f->other);
    }
    if (m->m_script && m->m_script->code) {
        CCodeEntry* code = m->m_script->code;
        CScriptObject* locals = nullptr;
        if (!(code->flags & CODE_FLAG_NO_LOCALS)) {
            locals = Locals_Create(code->localsCount);
            // Linking the method's stored environment behind the new locals ties the call to the
            // scope the method was made with.
            if (locals && (m->m_env.kind & VALUE_KIND_MASK) == VALUE_OBJECT) locals->m_prev = m->m_env.obj;
        }
        ValueRelease(&target);
        const int script = ScriptIndexOf(m->m_script);
        uint8_t* nsp = VM_ScriptCallInline(f, script, argc, args, locals);
        // Self and other are set after the call has been set up, since VM_ScriptCallInline
        // receives neither and works while f still holds the caller's values. The array owner
        // token must follow the new self.
        f->self = reinterpret_cast<CInstance*>(self);
        f->other = reinterpret_cast<CInstance*>(other);
        g_Arrays.ownerToken = (intptr_t)f->self;
        if (locals) f->localsBorrowed = (code->flags & CODE_FLAG_CAPTURES) ? 1 : 0;
        return nsp;
    }
    if (!m->m_native && m->m_functionIndex < 0 && !(m->m_script)) VM_Fail(f, "Invalid callv target #1");
    RValue result = RValue_Undefined();
    int depth = OwnerStack_Push(nullptr);
    (void)depth;
    if (m->m_native) {
        m->m_native(result, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other), argc, (RValue*)args);
    } else if (m->m_script && m->m_script->native && m->m_script->native->function) {
        RValue* ptrs[64];
        // The pointer table has 64 entries, so at most 64 arguments are passed on. VM_ReplaceArgs
        // below still gets the full argc.
        int n = argc < 64 ? argc : 64;
        for (int i = 0; i < n; ++i) ptrs[i] = (RValue*)(args + 16 * i);
        m->m_script->native->function(reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other), &result, n, ptrs);
    } else if (m->m_functionIndex >= 0) {
        Method_CallFunctionIndex(m->m_functionIndex, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other),
                                 &result, argc, (RValue*)args);
    }
    OwnerStack_Pop();
    g_CurrentFrame = f;
    if (g_VMException.handlerFound) { ValueRelease(&result); return sp; }
    ValueRelease(&target);
    // Passing args instead of sp also drops the callee and target slots that lie below the
    // arguments.
    return VM_ReplaceArgs(args, argc, result);
}

// ---------------------------------------------------------------------------
// Extended instructions (the forms without nested arrays)

uint8_t* VMOp_Extended(VMFrame* f, const VMInstr* in, uint8_t* sp)
{
    int imm = Bytecode_Imm(in->word);
    switch (imm) {
    case EXT_CHKINDEX: {
        // The index is looked at but left on the stack for the instruction that uses it. Values
        // from 0 to 31999 pass.
        int32_t i; memcpy(&i, sp, 4);
        if (i < 0) VM_Fail(f, "Array index must be positive");
        if (i > 31999) VM_Fail(f, "Array index must be < %d", 32000);
        return sp;
    }
    case EXT_SETOWNER: {
        int32_t i; memcpy(&i, sp, 4);
        g_Arrays.ownerToken = (intptr_t)i;
        return sp + 4;
    }
    case EXT_ISSTATICOK: {
        CScriptObject* st = f->code ? StaticsOf(f) : nullptr;
        // Member 99999 of the statics object marks that initialisation has been done. Its presence
        // is what counts, and EXT_SETSTATIC creates it by storing 1.0.
        int32_t r = (st && st->m_members && st->FindOwnSlot(99999)) ? 1 : 0;
        sp -= 4; memcpy(sp, &r, 4);
        return sp;
    }
    case EXT_SETSTATIC: {
        CScriptObject* st = StaticsOf(f);
        if (st) st->SetSlotReal(99999, 1.0);
        return sp;
    }
    case EXT_SAVEAREF: case EXT_RESTOREAREF:
    case EXT_PUSHAF: case EXT_POPAF: case EXT_PUSHAC:
        return VMOp_ArrayExtended(f, imm, sp);
    case EXT_ISNULLISH: {
        RValue v = VM_LoadV(sp);
        uint32_t k = v.kind & VALUE_KIND_MASK;
        // The tested value stays on the stack and the 4-byte answer goes on top of it. A null
        // pointer counts as nullish along with undefined.
        int32_t r = (k == VALUE_UNDEFINED || (k == VALUE_PTR && !v.ptr)) ? 1 : 0;
        sp -= 4; memcpy(sp, &r, 4);
        return sp;
    }
    case EXT_PUSHREF: {
        uint32_t w = in->operand.u;
        uint32_t kind = w >> 24;
        // The top 8 bits of the operand give the kind and the low 24 the number. Kinds 14 and 15
        // have tags of their own, while 0x05000007 becomes tag 0x1000005 with number 7.
        int32_t tag = kind == 14 ? REFTAG_INSTANCE : kind == 15 ? REFTAG_PARTICLE_SYSTEM_INSTANCE : (int32_t)(0x1000000 + kind);
        sp -= 16;
        VM_StoreV(sp, RValue_Ref(tag, (int32_t)(w & 0xFFFFFF)));
        return sp;
    }
    case EXT_BREAK:
        // No debugger here: the covered instruction cannot be found; stop.
        VM_Fail(f, "Unhandled break instruction %08x", (uint32_t)imm);
    default:
        VM_Fail(f, "Unhandled break instruction %08x", (uint32_t)(imm & 0xFFFF));
    }
}
