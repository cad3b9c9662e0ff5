// The stack-type check of a pre-decoded body.
//
// The interpreter trusts the static types written into each instruction:
// they say how many bytes to pop and how to read them, and a string slot is
// dereferenced as a string record. Bytecode comes from the game file, so
// before a body runs from a start offset its stack is followed through every
// path: the types on the stack must match what each instruction reads, no
// instruction may pop below the call's own stack, and where paths meet the
// stacks must have the same layout. A body that breaks these rules is
// refused with an error instead of running.
//
// Some forms pop a runtime-dependent amount (an instance code popped from
// the stack that turns out to be -9 or -10, with-blocks, the byte-distance
// swaps): a path through them is not followed further and the body counts as
// not fully checked (it still runs, as compiled code always did).
#include "Files/Script/VMInternal.h"
#include "Files/Script/Functions.h"

#include <cstdio>
#include <vector>

namespace {

// Stack element classes. Raw4/Raw8 hold plain numbers of that size (their
// exact type does not matter to memory safety); Str holds a string record;
// Var a full value.
enum Cls : uint8_t { C_RAW4 = 1, C_RAW8 = 2, C_STR = 3, C_VAR = 4 };

struct Elem {
    uint8_t cls;
    bool    isConst;
    int32_t value;
};

struct State {
    bool known = false;
    bool handlerOnly = false;   // reached so far only as a try handler entry
    std::vector<Elem> stack;
};

int ClassOf(uint32_t type)
{
    switch (type) {
    case VT_DOUBLE: case VT_LONG: return C_RAW8;
    case VT_FLOAT: case VT_INT: case VT_BOOL: return C_RAW4;
    case VT_VAR: return C_VAR;
    case VT_STRING: case VT_DSTRING: return C_STR;
    default: return 0;
    }
}

struct Verifier {
    const VMDecoded* d;
    std::vector<State> states;
    std::vector<int> work;
    const char* error = nullptr;
    int errorOffset = 0;
    bool complete = true;
    int tryHook = -1;

    bool Fail(const VMInstr& in, const char* why)
    {
        if (!error) { error = why; errorOffset = in.offset; }
        return false;
    }

    // A handler entry that disagrees with the other paths into the block is
    // not followed (soft): code after a throw may abandon its stack.
    bool Merge(int target, const std::vector<Elem>& stack, const VMInstr& from, bool soft = false)
    {
        if (target < 0 || target > d->count) return Fail(from, "branch outside the code");
        State& s = states[(size_t)target];
        if (soft && s.known && !SameLayout(s.stack, stack)) {
            complete = false;
            return true;
        }
        if (!s.known || (!soft && s.handlerOnly && !SameLayout(s.stack, stack))) {
            if (s.known) complete = false;   // the handler's own layout is not followed
            s.known = true;
            s.handlerOnly = soft;
            s.stack = stack;
            work.push_back(target);
            return true;
        }
        if (!soft) s.handlerOnly = false;
        if (s.stack.size() != stack.size()) return Fail(from, "paths meet with different stack depths");
        bool changed = false;
        for (size_t i = 0; i < stack.size(); ++i) {
            Elem& a = s.stack[i];
            const Elem& b = stack[i];
            if (a.cls != b.cls) return Fail(from, "paths meet with different stack types");
            if (a.isConst && (!b.isConst || a.value != b.value)) { a.isConst = false; changed = true; }
        }
        if (changed) work.push_back(target);
        return true;
    }

    static bool SameLayout(const std::vector<Elem>& a, const std::vector<Elem>& b)
    {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].cls != b[i].cls) return false;
        return true;
    }

    static bool Pop(std::vector<Elem>& st, int cls, Elem* out = nullptr)
    {
        if (st.empty() || st.back().cls != cls) return false;
        if (out) *out = st.back();
        st.pop_back();
        return true;
    }

    // Pops the variable operand's index and instance; false when the layout
    // depends on a value only known at run time (or the types are wrong).
    bool PopOperand(std::vector<Elem>& st, uint32_t ref, bool push, bool* dynamic, int* code)
    {
        bool byRef = (ref & VREF_REFERENCE) != 0;
        bool index = !(ref & VREF_NO_INDEX) || (push && byRef);
        if (index && !Pop(st, C_RAW4)) return false;
        if (!(ref & VREF_IMMEDIATE)) {
            Elem e;
            if (!Pop(st, C_RAW4, &e)) return false;
            if (!e.isConst) { *dynamic = true; return true; }
            *code = e.value + ((ref & VREF_ADD_100000) ? 100000 : 0);
        }
        return true;
    }

    bool Step(int i)
    {
        const VMInstr& in = d->instrs[i];
        std::vector<Elem> st = states[(size_t)i].stack;
        uint32_t opc = Bytecode_Opcode(in.word);
        uint32_t t1 = in.t1, t2 = in.t2;
        int imm = Bytecode_Imm(in.word);
        auto push = [&](int cls, bool isConst = false, int32_t v = 0) { st.push_back({(uint8_t)cls, isConst, v}); };
        auto need = [&](int cls) { return Pop(st, cls); };
        auto next = [&]() { return Merge(i + 1, st, in); };
        auto stop = [&]() { complete = false; return true; };

        if (in.op == VMOP_END || in.baseOp == VMOP_EXIT || (in.baseOp == VMOP_RET && Bytecode_StackSize(t1) == 0)) {
            // Where a frame ends without ret.v, its result is the top value
            // only when that is a full value.
            auto& flag = const_cast<VMInstr&>(in).target;
            bool topIsValue = !st.empty() && st.back().cls == C_VAR;
            if (!topIsValue) flag = 0;
            else if (flag != 0) flag = 1;
            if (in.op == VMOP_END || in.baseOp == VMOP_EXIT || in.baseOp == VMOP_RET) return true;
        }
        if (in.op == VMOP_BADINSTR || in.op == VMOP_BADJUMP) return true;   // raise when reached
        // Follow the pre-decoder's choice: opcodes 30 and 31 share one
        // handler, the high byte 0xFF selects the extended instructions.
        bool extended = in.baseOp == VMOP_EXT;
        if (!extended && opc == OPC_BREAK) opc = OPC_POPZ;
        if (extended) {
            switch (imm) {
            case EXT_CHKINDEX: if (st.empty() || st.back().cls != C_RAW4) return Fail(in, "chkindex needs an integer"); return next();
            case EXT_SETOWNER: if (!need(C_RAW4)) return Fail(in, "setowner needs an integer"); return next();
            case EXT_ISSTATICOK: push(C_RAW4); return next();
            case EXT_SETSTATIC: case EXT_SAVEAREF: case EXT_RESTOREAREF: return next();
            case EXT_ISNULLISH: if (st.empty() || st.back().cls != C_VAR) return Fail(in, "isnullish needs a value"); push(C_RAW4); return next();
            case EXT_PUSHREF: push(C_VAR); return next();
            case EXT_PUSHAF: case EXT_PUSHAC:
                if (!need(C_RAW4) || !need(C_VAR)) return Fail(in, "array access needs an index and a value");
                push(C_VAR);
                return next();
            case EXT_POPAF:
                if (!need(C_RAW4) || !need(C_VAR) || !need(C_VAR)) return Fail(in, "array store needs an index, a reference and a value");
                return next();
            default: return true;   // raises when reached
            }
        }
        switch (opc) {
        case OPC_PUSH: {
            // Mirrors the pre-decoder's choice of form.
            bool operand = (in.word & BC_OPERAND) && Bytecode_OperandSize(in.word) > 0;
            if (operand && t1 != VT_VAR) {
                switch (t1) {
                case VT_DOUBLE: case VT_LONG: push(C_RAW8); return next();
                case VT_FLOAT: case VT_BOOL: push(C_RAW4); return next();
                case VT_INT: push(C_RAW4, true, in.operand.i); return next();
                default: push(C_STR); return next();
                }
            }
            if (!operand && t1 == VT_ERROR) { push(C_RAW4, true, imm); return next(); }
            uint32_t ref = (in.word & BC_OPERAND) ? in.operand.u : (VREF_IMMEDIATE | VREF_NO_INDEX);
            bool dynamic = false;
            int code = imm;
            if (!PopOperand(st, ref, true, &dynamic, &code)) return Fail(in, "variable operand needs integers");
            if (dynamic) return stop();
            if (code == INST_STACKTOP && !need(C_VAR)) return Fail(in, "stack-top access needs a value");
            if (code == INST_STACKTOP_INDEX && (!need(C_VAR) || !need(C_VAR))) return Fail(in, "indexed access needs two values");
            push(C_VAR);
            return next();
        }
        case OPC_PUSHLOC: case OPC_PUSHGLB: case OPC_PUSHBLTN:
            push(C_VAR);
            return next();
        case OPC_PUSHI:
            push(C_RAW4, true, imm);
            return next();
        case OPC_POP: {
            if (t1 == VT_ERROR) return stop();   // byte-distance swap
            if (t1 != VT_INT && t1 != VT_VAR) return true;   // raises
            uint32_t ref = (in.word & BC_OPERAND) ? in.operand.u : (VREF_IMMEDIATE | VREF_NO_INDEX);
            bool noValue = t1 == VT_VAR && (t2 == VT_NONE || t2 == VT_UNUSED);
            int vcls = ClassOf(t2);
            if (!noValue && !vcls) return true;   // raises
            if (t1 == VT_INT && !need(vcls)) return Fail(in, "stored value has the wrong type");
            bool dynamic = false;
            int code = imm;
            if (!PopOperand(st, ref, false, &dynamic, &code)) return Fail(in, "variable operand needs integers");
            if (dynamic) return stop();
            if (code == INST_STACKTOP && !need(C_VAR)) return Fail(in, "stack-top store needs a value");
            if (code == INST_STACKTOP_INDEX && (!need(C_VAR) || !need(C_VAR))) return Fail(in, "indexed store needs two values");
            if (noValue) {
                if (t2 == VT_NONE) {
                    if (code == INST_LOCAL || code == INST_OUTER_ARG) push(C_VAR);
                    else if (code == INST_STACKTOP_INDEX) return stop();   // a result only for structs
                }
                return next();
            }
            if (t1 == VT_VAR && !need(vcls)) return Fail(in, "stored value has the wrong type");
            return next();
        }
        case OPC_DUP: {
            uint32_t typeByte = (in.word >> 16) & 0xFF;
            if (imm & 0x8000) {
                int m = imm & 0x7FF, k = (imm >> 11) & 15;
                int cls, top, below;
                if (typeByte == VT_VAR) { cls = C_VAR; top = m; below = k; }
                else if (typeByte == VT_INT) { cls = C_RAW4; top = m; below = k; }
                else if (typeByte == VT_ERROR) { cls = C_VAR; top = k; below = m; }
                else if ((typeByte >= 7 && typeByte <= 14) || typeByte > 15) return next();
                else return true;   // raises
                if ((int)st.size() < top + below) return Fail(in, "dup swaps more than the stack holds");
                for (int q = 0; q < top + below; ++q)
                    if (st[st.size() - 1 - (size_t)q].cls != cls) return Fail(in, "dup swaps values of the wrong type");
                std::vector<Elem> part(st.end() - (top + below), st.end());
                st.resize(st.size() - (size_t)(top + below));
                // The top items go below the others.
                st.insert(st.end(), part.end() - top, part.end());
                st.insert(st.end(), part.begin(), part.end() - top);
                return next();
            }
            if (typeByte > 6) return next();
            int count = (imm & 0x7FFF) + 1;
            int cls = (t1 == VT_DOUBLE || t1 == VT_LONG) ? C_RAW8 : t1 == VT_VAR ? C_VAR : t1 == VT_STRING ? C_STR : C_RAW4;
            if ((int)st.size() < count) return Fail(in, "dup copies more than the stack holds");
            for (int q = 0; q < count; ++q)
                if (st[st.size() - 1 - (size_t)q].cls != cls) return Fail(in, "dup copies values of the wrong type");
            std::vector<Elem> part(st.end() - count, st.end());
            st.insert(st.end(), part.begin(), part.end());
            return next();
        }
        case OPC_CONV: {
            int s = ClassOf(t1), t = ClassOf(t2);
            if (!s || !t) return true;   // raises
            Elem e;
            if (!Pop(st, s, &e)) return Fail(in, "conv reads a value of the wrong type");
            bool keep = e.isConst && t1 == VT_INT && (t2 == VT_VAR || t2 == VT_INT);
            push(t, keep, e.value);
            return next();
        }
        case OPC_NEG: case OPC_NOT: {
            int c = ClassOf(t1);
            if (!c) return true;
            if (!need(c)) return Fail(in, "operand has the wrong type");
            push(c == C_STR ? C_VAR : c);
            return next();
        }
        case OPC_SET: {
            int a = ClassOf(t1), b = ClassOf(t2);
            if (!a || !b) return true;
            if (!need(a) || !need(b)) return Fail(in, "comparison reads values of the wrong type");
            push(C_RAW4);
            return next();
        }
        case OPC_B:
            return Merge(in.target, st, in);
        case OPC_BT: case OPC_BF:
            if (!need(C_RAW4)) return Fail(in, "conditional branch needs a bool");
            return Merge(in.target, st, in) && next();
        case OPC_CALL: {
            int n = imm & 0xFFFF;
            if (t1 == VT_VAR) {
                if (!need(C_VAR) || !need(C_VAR)) return Fail(in, "callv needs a callee and a target");
            } else if (t1 == VT_INT && (in.word & BC_OPERAND)) {
                int fi = in.operand.i;
                if (fi == 499999) {
                    if (!need(C_VAR)) return Fail(in, "indirect call needs a script index");
                    n -= 1;
                }
                if (fi == tryHook && n == 2 && st.size() >= 2) {
                    const Elem& c = st[st.size() - 1];
                    const Elem& fo = st[st.size() - 2];
                    if (c.cls != C_VAR || fo.cls != C_VAR) return Fail(in, "try hook needs two values");
                    if (!c.isConst || !fo.isConst) {
                        complete = false;
                    } else {
                        std::vector<Elem> entry(st.begin(), st.end() - 2);
                        entry.push_back({C_VAR, false, 0});
                        for (int32_t off : {c.value, fo.value}) {
                            if (off == -1) continue;
                            int t = (off >= 0 && off <= d->length && !(off & 3)) ? d->offsetMap[off >> 2] : -1;
                            if (t < 0) return Fail(in, "try handler offset names no instruction");
                            if (!Merge(t, entry, in, true)) return false;
                        }
                    }
                }
            } else {
                return true;   // raises
            }
            if (n < 0) return Fail(in, "negative argument count");
            for (int q = 0; q < n; ++q)
                if (!need(C_VAR)) return Fail(in, "call arguments must be values");
            push(C_VAR);
            return next();
        }
        case OPC_PUSHENV: case OPC_POPENV:
            return stop();
        case OPC_RET: {
            int c = ClassOf(t1);
            if (c && (st.empty() || st.back().cls != c)) return Fail(in, "ret returns a value of the wrong type");
            return true;
        }
        case OPC_EXIT:
            return true;
        case OPC_POPZ: {
            if (t1 > VT_DSTRING) return next();
            int c = ClassOf(t1);
            if (!need(c)) return Fail(in, "popz drops a value of the wrong type");
            return next();
        }
        default:
            break;
        }
        // Two-operand arithmetic.
        if ((opc >= OPC_MUL && opc <= OPC_XOR) || opc == OPC_SHL || opc == OPC_SHR) {
            int a = ClassOf(t1), b = ClassOf(t2);
            if (!a || !b) return true;
            if (!need(a) || !need(b)) return Fail(in, "arithmetic reads values of the wrong type");
            int r;
            if (t1 == VT_VAR || t2 == VT_VAR) r = C_VAR;
            else if (t1 == VT_INT && t2 == VT_INT) r = C_RAW4;
            else if (t1 == VT_BOOL && t2 == VT_BOOL && (opc == OPC_AND || opc == OPC_OR || opc == OPC_XOR || opc == OPC_SHL || opc == OPC_SHR)) r = C_RAW4;
            else if (opc == OPC_ADD && t2 == VT_INT && (t1 == VT_STRING || t1 == VT_DSTRING)) r = C_RAW4;
            else if (opc == OPC_ADD && a == C_STR && b == C_STR) r = C_STR;
            else if (opc == OPC_MUL && a == C_STR && (t2 == VT_DOUBLE || t2 == VT_INT)) r = C_STR;
            else r = C_RAW8;
            push(r);
            return next();
        }
        return true;
    }
};

} // namespace

// Checks the body from the instruction at startIndex. Returns null when the
// stack types hold on every path followed, else the reason (and the offset).
const char* VM_VerifyBody(const VMDecoded* d, int startIndex, int* badOffset, bool* complete)
{
    Verifier v;
    v.d = d;
    v.states.resize((size_t)d->count + 1);
    int hook = -1;
    if (Function_FindIndex("@@try_hook@@", &hook)) v.tryHook = hook;
    v.states[(size_t)startIndex].known = true;
    v.work.push_back(startIndex);
    // Each instruction's state only loses constants when revisited, so the
    // walk ends; the visit bound guards against pathological inputs.
    long visits = 0;
    long limit = 64L * (d->count + 1) + 1024;
    while (!v.work.empty() && !v.error) {
        int i = v.work.back();
        v.work.pop_back();
        if (++visits > limit) { v.complete = false; break; }
        if (!v.Step(i) && !v.error) v.error = "malformed";
    }
    if (badOffset) *badOffset = v.errorOffset;
    if (complete) *complete = v.complete && !v.error;
    return v.error;
}
