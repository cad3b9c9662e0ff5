// With-blocks (pushenv / popenv) and the nested-array extended instructions.
//
// A with-block keeps its state on the value stack, under the block body's own
// stack use: a record {saved self, saved other, target count, next target}
// and, above it, the targets still to run in run order. Keeping the target
// list on the stack (rather than in an allocated array) means an exception
// that unwinds the block through a try record loses nothing: the try record's
// stack position simply drops it, and self and other come back from the try
// record. Positions move with the stack block when it grows.
#include "Files/Script/VMInternal.h"
#include "Files/Script/VariableAccess.h"
#include "Files/Script/Convert.h"
#include "Files/Script/Error.h"
#include "Files/Script/Object.h"

#include <cstring>

namespace {

constexpr uint32_t WITH_MARKER = 0x57495448;   // "WITH": catches a popenv without its pushenv

struct WithRecord {
    CInstance* savedSelf;
    CInstance* savedOther;
    int32_t    total;     // targets stored above the record
    int32_t    next;      // index of the next target to run
    uint32_t   marker;
    uint32_t   spare;
};
static_assert(sizeof(WithRecord) == 32, "with record keeps the stack 16-byte sized");


inline size_t RecordBytes(int total) { return sizeof(WithRecord) + (((size_t)total * 8 + 15) & ~(size_t)15); }

inline CInstance** TargetsOf(uint8_t* sp) { return (CInstance**)(sp + sizeof(WithRecord)); }

// Pushes a record with the given targets (already in run order); the first
// becomes self. Returns the new stack pointer.
uint8_t* PushRecord(VMFrame* f, uint8_t* sp, CInstance* const* order, int count)
{
    size_t bytes = RecordBytes(count > 1 ? count - 1 : 0);
    if ((int64_t)(sp - f->block) < (int64_t)bytes + 2048) VM_GrowStack(f, &sp, (int)bytes + 2048);
    sp -= bytes;
    WithRecord rec{};
    rec.savedSelf = f->self;
    rec.savedOther = f->other;
    rec.total = count > 1 ? count - 1 : 0;
    rec.next = 0;
    rec.marker = WITH_MARKER;
    memcpy(sp, &rec, sizeof rec);
    if (count > 1) memcpy(TargetsOf(sp), order + 1, (size_t)(count - 1) * sizeof(CInstance*));
    return sp;
}

} // namespace


namespace {
uint8_t* PushEnv(VMFrame* f, const VMInstr* in, uint8_t* sp, bool* skip)
{
    *skip = false;
    CInstance* oldSelf = f->self;
    if (in->word & (1u << 23)) {
        // Struct form: the top value must be a struct.
        RValue v = VM_LoadV(sp);
        if (v.Kind() != VALUE_OBJECT || !v.obj) VM_Fail(f, "FOo");
        sp += 16;
        CInstance* target = reinterpret_cast<CInstance*>(v.obj);
        ValueRelease(&v);
        sp = PushRecord(f, sp, &target, 1);
        f->self = target;
        f->other = oldSelf;
        return sp;
    }

    int32_t code;
    memcpy(&code, sp, 4);
    sp += 4;
    CInstance* one = nullptr;
    bool haveOne = false;
    if (code == INST_STACKTOP) {
        RValue v = VM_LoadV(sp);
        sp += 16;
        uint32_t k = v.Kind();
        if (k == VALUE_UNDEFINED) {
            sp = PushRecord(f, sp, nullptr, 0);
            *skip = true;
            return sp;
        }
        if (k == VALUE_OBJECT) {
            one = reinterpret_cast<CInstance*>(v.obj);
            haveOne = true;
            ValueRelease(&v);
            if (!one) {
                sp = PushRecord(f, sp, nullptr, 0);
                *skip = true;
                return sp;
            }
        } else if (k == VALUE_NUMBER || k == VALUE_STRING || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL
                   || k == VALUE_REF) {
            code = RValue_ToInt32(&v);
            ValueRelease(&v);
        } else {
            ValueRelease(&v);
            Error_Raise("invalid with reference");
            // Errors are suppressed: the value is not an object, so it is never
            // used as one; the block is skipped.
            sp = PushRecord(f, sp, nullptr, 0);
            *skip = true;
            return sp;
        }
    }
    if (haveOne) {
        sp = PushRecord(f, sp, &one, 1);
        f->self = one;
        f->other = oldSelf;
        return sp;
    }
    switch (code) {
    case INST_SELF:
    case INST_BUILTIN:
        sp = PushRecord(f, sp, &oldSelf, 1);
        f->other = oldSelf;
        return sp;
    case INST_OTHER: {
        CInstance* o = f->other;
        sp = PushRecord(f, sp, &o, 1);
        f->self = o;
        f->other = oldSelf;
        return sp;
    }
    case INST_GLOBAL:
        VM_Fail(f, "Cannot use global in with statement");
    case INST_LOCAL:
        VM_Fail(f, "Cannot use local in with statement");
    default:
        break;
    }
    CInstance** list = nullptr;
    int count = 0;
    const auto withTargets = VariableAccess_WorldHooks().withTargets;
    if ((code == INST_ALL || code >= 0) && withTargets) count = withTargets(code, f->self, f->other, &list);
    if (count <= 0) {
        sp = PushRecord(f, sp, nullptr, 0);
        *skip = true;
        return sp;
    }
    // One or two targets run in list order; three or more run from the last
    // to the first.
    if (count >= 3) {
        for (int a = 0, b = count - 1; a < b; ++a, --b) {
            CInstance* t = list[a];
            list[a] = list[b];
            list[b] = t;
        }
    }
    CInstance* first = list[0];
    sp = PushRecord(f, sp, list, count);
    f->self = first;
    f->other = oldSelf;
    return sp;
}

} // namespace

uint8_t* VMOp_PushEnv(VMFrame* f, const VMInstr* in, uint8_t* sp)
{
    bool skip = false;
    const int32_t here = (int32_t)(in - f->decoded->instrs);
    uint8_t* r = PushEnv(f, in, sp, &skip);
    f->next = (skip && !(in->word & (1u << 23))) ? in->target : here + 1;
    return r;
}

uint8_t* VMOp_PopEnv(VMFrame* f, const VMInstr* in, uint8_t* sp)
{
    const int32_t here = (int32_t)(in - f->decoded->instrs);
    f->next = here + 1;
    WithRecord rec;
    memcpy(&rec, sp, sizeof rec);
    if (rec.marker != WITH_MARKER) VM_Fail(f, "popenv without a with-block record");
    bool leave = ((in->word >> 16) & 0xFF) == 0xF0;
    if (!leave && rec.next < rec.total) {
        CInstance* t = TargetsOf(sp)[rec.next];
        rec.next += 1;
        memcpy(sp, &rec, sizeof rec);
        f->self = t;
        f->next = in->target;
        return sp;
    }
    f->self = rec.savedSelf;
    f->other = rec.savedOther;
    return sp + RecordBytes(rec.total);
}

// ---------------------------------------------------------------------------
// Nested arrays: pushac, pushaf, popaf, savearef, restorearef.

namespace {
CScriptObject* g_CurrentArrayOwner = nullptr;
CScriptObject* g_SavedArrayOwner = nullptr;

// The cell an array reference names, with the live-wallpaper marker test.
RValue* ReferencedCell(const RValue& v)
{
    if (v.Kind() != VALUE_PTR || !v.ptr) return nullptr;
    return (RValue*)v.ptr;
}

[[noreturn]] void IndexFailed(VMFrame* f, uint8_t* slot, int index, int length)
{
    // The slot holds the number 0 whatever the error path does next.
    VM_StoreV(slot, RValue_Number(0));
    Error_Raise("Variable Index [%d] out of range [%d]", index, length);
    // Suppressed: the frame ends rather than go on with a bad index.
    VM_EndFrame(f);
}
} // namespace

void VM_ResetArrayOwners()
{
    g_CurrentArrayOwner = nullptr;
    g_SavedArrayOwner = nullptr;
}

uint8_t* VMOp_ArrayExtended(VMFrame* f, int imm, uint8_t* sp)
{
    switch (imm) {
    case EXT_SAVEAREF:
        g_SavedArrayOwner = g_CurrentArrayOwner;
        return sp;
    case EXT_RESTOREAREF:
        g_CurrentArrayOwner = g_SavedArrayOwner;
        g_SavedArrayOwner = nullptr;
        return sp;
    case EXT_PUSHAC: {
        int32_t i;
        memcpy(&i, sp, 4);
        uint8_t* slot = sp + 4;
        RValue c = VM_LoadV(slot);
        RValue* cell = ReferencedCell(c);
        RValue* container = cell ? cell : &c;
        if (container->Kind() != VALUE_ARRAY) {
            if (!cell) { ValueRelease(&c); VM_StoreV(slot, RValue_Number(0)); }
            Error_Raise("variable is not an array");
            VM_EndFrame(f);
        }
        if (container->arr && container->arr->owner == 0) container->arr->owner = g_Arrays.ownerToken;
        if (i < 0) {
            int len = container->arr ? container->arr->length : 0;
            if (!cell) ValueRelease(&c);
            IndexFailed(f, slot, i, len);
        }
        RValue ref = RValue_Undefined();
        const ArrayIndexError before = g_Arrays.indexError;
        g_Arrays.indexError.pending = false;
        // Taking the reference unshares an array that another owner holds
        // before growing it or replacing the element.
        RValue_ArrayGet(&ref, container, reinterpret_cast<CInstance*>(f->self), i, true, true);
        bool failed = g_Arrays.indexError.pending || ref.Kind() != VALUE_PTR;
        ArrayIndexError err = g_Arrays.indexError;
        if (!failed) g_Arrays.indexError = before;
        CScriptObject* holder = container->Kind() == VALUE_ARRAY && container->arr ? container->arr->holder : nullptr;
        // A temporary container gives up its count; its elements live while
        // the array's holder does, which the collector cannot take before the
        // store that follows.
        if (!cell) ValueRelease(&c);
        if (failed) IndexFailed(f, slot, err.index, err.length);
        VM_StoreV(slot, ref);
        g_CurrentArrayOwner = holder;
        return slot;
    }
    case EXT_PUSHAF: {
        int32_t i;
        memcpy(&i, sp, 4);
        uint8_t* slot = sp + 4;
        RValue c = VM_LoadV(slot);
        RValue* cell = ReferencedCell(c);
        RValue* container = cell ? cell : &c;
        RValue out = RValue_Undefined();
        const ArrayIndexError before = g_Arrays.indexError;
        g_Arrays.indexError.pending = false;
        if (container->Kind() != VALUE_ARRAY && i != ARRAY_INDEX_NONE && !RValue_IsAccessorObject(container)) {
            if (!cell) ValueRelease(&c);
            VM_StoreV(slot, RValue_Number(0));
            g_CurrentArrayOwner = nullptr;
            Error_Raise("trying to index a variable which is not an array");
            VM_EndFrame(f);
        }
        RValue_ArrayGet(&out, container, reinterpret_cast<CInstance*>(f->self), i, false, false);
        ArrayIndexError err = g_Arrays.indexError;
        if (!err.pending) g_Arrays.indexError = before;
        if (!cell) ValueRelease(&c);
        g_CurrentArrayOwner = nullptr;
        if (err.pending) {
            ValueRelease(&out);
            IndexFailed(f, slot, err.index, err.length);
        }
        VM_StoreV(slot, out);
        return slot;
    }
    case EXT_POPAF: {
        int32_t i;
        memcpy(&i, sp, 4);
        RValue r = VM_LoadV(sp + 4);
        RValue v = VM_LoadV(sp + 20);
        uint8_t* after = sp + 36;
        RValue* cell = ReferencedCell(r);
        if (!cell) {
            ValueRelease(&r);
            ValueRelease(&v);
            g_CurrentArrayOwner = nullptr;
            Error_Raise("Array setup incorrect");
            VM_EndFrame(f);
        }
        bool pushed = g_CurrentArrayOwner != nullptr;
        if (pushed) OwnerStack_Push(g_CurrentArrayOwner);
        const ArrayIndexError before = g_Arrays.indexError;
        g_Arrays.indexError.pending = false;
        try {
            RValue_ArraySet(cell, &v, nullptr, i);
        } catch (...) {
            if (pushed) OwnerStack_Pop();
            g_CurrentArrayOwner = nullptr;
            ValueRelease(&v);
            throw;
        }
        if (pushed) OwnerStack_Pop();
        g_CurrentArrayOwner = nullptr;
        ValueRelease(&v);
        ArrayIndexError err = g_Arrays.indexError;
        if (!err.pending) {
            g_Arrays.indexError = before;
        } else {
            g_Arrays.indexError.pending = false;
            Error_Raise("Variable Index [%d] out of range [%d]", err.index, err.length);
            VM_EndFrame(f);
        }
        return after;
    }
    default:
        return sp;
    }
}
