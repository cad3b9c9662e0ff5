/*
 * Carries out the script machine's variable pushes and pops: it reads a variable onto the stack or
 * stores a stack value into one. PopOperand first decodes slot, index and scope code from the
 * instruction and the stack. Code -9 then takes its target object from the stack and code -10 a
 * container with a key, while the remaining codes go to PushPop_Read for a push or to the switch
 * in PushPop_Pop for a store. The stack grows downwards and a whole value takes 16 bytes, so the
 * order of the loads must match the stack layout exactly. Failures travel in two shared flags,
 * g_Arrays.indexError and g_VariableAccess.instanceNotFound, which are cleared before an access
 * and turned into an error after it. A counted value loaded from the stack carries the stack's
 * reference, which must be released once.
 */
#include "Files/Script/PushPop.h"
#include "Files/Script/Bytecode.h"
#include "Files/Script/Convert.h"
#include "Files/Script/Error.h"
#include "Files/Script/Interpreter.h"
#include "Files/Script/Object.h"
#include "Files/Script/VMInternal.h"
#include "Files/Script/VariableAccess.h"
#include "Platform/MemoryManager.h"
#include <cmath>
#include <cstring>


namespace {

CScriptObject* Obj(CInstance* p) { return reinterpret_cast<CScriptObject*>(p); }
CInstance* Inst(CScriptObject* p) { return reinterpret_cast<CInstance*>(p); }

const char* NameOf(int slot)
{
    // The result goes straight into %s formats, so a slot without a name must still give a string.
    const char* n = Variable_GetName(slot);
    return n ? n : "<unknown variable>";
}

// The instance a getter or setter of a global built-in variable receives.
CInstance* BuiltinSelf(VMFrame* f)
{
    // When self is a struct the getter or setter gets null, because it expects an instance and not
    // just some script object.
    CScriptObject* self = Obj(f->self);
    return (self && self->m_kind == OBJKIND_INSTANCE) ? f->self : nullptr;
}

CScriptObject* StaticsOf(VMFrame* f)
{
    if (!f->code) return nullptr;
    // Statics are made on the first access and kept on the code, so later calls of the same code
    // find the same object. A frame without code has none and gives null.
    if (!f->code->statics) f->code->statics = MethodPrototype_Create();
    return f->code->statics;
}

// The errors thrown as ReferenceError structs, so scripts can catch them by class.
[[noreturn]] void ThrowReferenceError(const char* text)
{
    RValue value = RValue_Undefined();
    Error_BuildException(&value, text, text, "", -1, nullptr, 0);
    // The class name is changed before the exception is built from the value, so that the catching
    // script sees the new class. The local reference has to be dropped before the throw, as
    // nothing after it runs.
    if (value.Kind() == VALUE_OBJECT && value.obj) value.obj->m_className = "ReferenceError";
    QVKVLException e(value);
    ValueRelease(&value);
    throw e;
}

// Reads a member of a struct or instance by a name made from a value
// (array-style access on structs): own member, then the prototype chain;
// a missing member reads undefined.
void ReadNamedMember(CScriptObject* o, const RValue* key, RValue* out)
{
    char* cursor = nullptr; char* base = nullptr; int capacity = 0;
    RValue_ToText(&cursor, &base, &capacity, key);
    const char* name = base ? base : "";
    // The slot is looked up before base is freed, since name points into that buffer. The lookup
    // adds nothing: a name without a slot gives a negative number and the read ends as undefined.
    int slot = Variable_FindSlot(name);
    MemMgr_Free(base);
    ValueFree(out);
    *out = RValue_Undefined();
    if (slot < 0) return;
    // Built-in slots of an instance take the general variable access instead of the member search.
    // An unset result becomes undefined, because PushPop_PushVariable reports an unset value as a
    // variable that was not set.
    if (o->m_kind == OBJKIND_INSTANCE && slot < VARIABLE_BUILTIN_LIMIT && slot < g_VarNames.builtinGlobalMark) {
        VariableAccess_GetVariable(o, slot, ARRAY_INDEX_NONE, out, false, false);
        if (out->Kind() == VALUE_UNSET) *out = RValue_Undefined();
        return;
    }
    // The first cell found ends the search, even when it is unset: such a cell hides one of the
    // same name further up and the read stays undefined. The property read receives o, where the
    // search began, and not the prototype that holds the cell.
    for (CScriptObject* c = o; c; c = c->m_prototype) {
        if (RValue* cell = c->FindOwnSlot(slot)) {
            if (cell->Kind() != VALUE_UNSET) RValue_ReadProperty(out, cell, Inst(o), ARRAY_INDEX_NONE);
            return;
        }
    }
}

// Index value of a stack-top-with-index access: the number truncated; outside
// the 32-bit range (or NaN) there is no index. Integer kinds give their
// integer (their payload read as a double would be a meaningless tiny number).
int IndexOfValue(const RValue& v)
{
    double d;
    switch (v.Kind()) {
    case VALUE_INT32: return v.i32 == ARRAY_INDEX_NONE ? ARRAY_INDEX_NONE : v.i32;
    case VALUE_INT64: d = double(v.i64); break;
    default: std::memcpy(&d, &v.i64, 8); break;
    }
    // The range is tested before the cast because converting NaN or a double outside the int range
    // is undefined in C++. Inside it the cast cuts towards zero, so 2.9 gives 2 and -1.5 gives -1.
    if (std::isnan(d) || d < -2147483648.0 || d > 2147483647.0) return ARRAY_INDEX_NONE;
    return int(d);
}

// A value that names an instance: as a 32-bit integer.
int32_t InstanceCodeOf(const RValue& v)
{
    // Real numbers are cut towards zero, and NaN or a number outside the 32-bit range gives the
    // smallest int. 64-bit integers and references keep their low 32 bits, so 0x100000005 gives 5.
    // A string must parse as an integer, otherwise an error is raised.
    switch (v.Kind()) {
    case VALUE_NUMBER: case VALUE_BOOL: {
        double d = v.real;
        return (std::isnan(d) || d < -2147483648.0 || d > 2147483647.0) ? int32_t(0x80000000u) : int32_t(d);
    }
    case VALUE_INT32: return v.i32;
    case VALUE_INT64: case VALUE_REF: return int32_t(uint32_t(uint64_t(v.i64)));
    case VALUE_STRING: {
        int32_t out = 0;
        const char* text = RValue_StringText(&v);
        if (!text || !String_ParseInt32(text, &out)) Error_Raise("unable to convert string \"%s\" to integer", text ? text : "");
        return out;
    }
    default:
        Error_Raise("I32 argument incorrect type %d", int(v.Kind()));
        return 0;
    }
}

CScriptObject* FirstTarget(VMFrame* f, int target)
{
    return Variable_FirstTargetInstance(target, Obj(f->self), Obj(f->other));
}

// The object of a code -9 target value; null when there is none (after the
// error for the cases that have one). unresolved is set for undefined/unset.
CScriptObject* StackTopObject(VMFrame* f, const RValue& v, int slot, int index, bool* readNothing)
{
    *readNothing = false;
    switch (v.Kind()) {
    case VALUE_OBJECT: return v.obj;
    case VALUE_PTR:
        // A null pointer value reports nothing to read but raises no error here.
        if (!v.ptr) *readNothing = true;
        return static_cast<CScriptObject*>(v.ptr);
    case VALUE_STRING:
        Error_Raise("Unable to use string \"%s\" as struct", RValue_StringText(&v) ? RValue_StringText(&v) : "");
        *readNothing = true;
        return nullptr;
    case VALUE_UNDEFINED:
    case VALUE_UNSET: {
        *readNothing = true;
        // With bad references ignored, null comes back without an error and the caller turns it
        // into a read of undefined. Otherwise an unset value throws a ReferenceError struct, while
        // undefined raises an ordinary error with the same text.
        if (g_ScriptState.vmBadRefsIgnored) return nullptr;
        char text[1024];
        std::snprintf(text, sizeof text, "Variable %s.%s(%d, %d) cannot be resolved.", "<unknown_object>",
                      NameOf(slot), slot, index);
        if (v.kind == VALUE_UNSET) ThrowReferenceError(text);
        Error_Raise("%s", text);
        return nullptr;
    }
    case VALUE_NUMBER: case VALUE_INT32: case VALUE_INT64: case VALUE_BOOL: case VALUE_REF: {
        int code = InstanceCodeOf(v);
        CScriptObject* o = FirstTarget(f, code);
        if (!o) {
            Error_Raise("Unable to find instance for object index %d", code);
            *readNothing = true;
        }
        return o;
    }
    default: {
        // The kinds that reach this case are ones InstanceCodeOf does not convert, so its type
        // error is raised before the lookup.
        int code = InstanceCodeOf(v);
        CScriptObject* o = FirstTarget(f, code);
        if (!o) {
            Error_Raise("Unable to get object for index %d\n", code);
            *readNothing = true;
        }
        return o;
    }
    }
}

// Code -13: the argument of the current call, or of an enclosing call through
// the locals objects' environment links.
RValue* OuterArgument(VMFrame* f, int slot, bool raise)
{
    // The slot packs two bytes: 0x0203 means level 2, argument 3. Level 0 is the running call,
    // where a number past the argument count gives null without an error. For a higher level the
    // walk climbs m_prev that many times, takes the object in member 0 of the locals found there,
    // then that object's element store in member 1, and last the element itself. A broken link
    // anywhere gives null, and raise decides whether that is reported.
    const int level = (slot >> 8) & 0xFF, number = slot & 0xFF;
    if (level == 0) return number < g_VMArgc ? &g_VMArgs[number] : nullptr;
    CScriptObject* env = f->locals;
    for (int i = 0; env && i < level; ++i) env = env->m_prev;
    RValue* cell = env ? env->FindOwnSlot(0) : nullptr;
    CScriptObject* holder = (cell && cell->Kind() == VALUE_OBJECT) ? cell->obj : nullptr;
    cell = holder ? holder->FindOwnSlot(1) : nullptr;
    CScriptObject* args = (cell && cell->Kind() == VALUE_OBJECT) ? cell->obj : nullptr;
    RValue* arg = args ? args->FindOwnSlot(number) : nullptr;
    if (!arg && raise) Error_Raise("Unable to find any instance for argument scope '%d / %d'", level, number);
    return arg;
}

int ArgumentNumber(int slot, int index)
{
    // Slot mark + 1 is the argument list, where the index picks the argument. The sixteen slots
    // from mark + 2 name one argument each: with a mark of 500, slot 505 is argument 3. The number
    // is not checked against the argument count, so callers must do that.
    const int mark = g_VarNames.builtinGlobalMark;
    if (slot == mark + 1) return index;
    if (slot >= mark + 2 && slot < mark + 18) return slot - (mark + 2);
    return -1;
}

bool ReadLocal(VMFrame* f, int slot, int index, bool byReference, RValue* out)
{
    CScriptObject* l = f->locals;
    if (!l) return false;
    // This adds the cell when the local has none yet, so a caller that must not create locals has
    // to look first, as code -8 does.
    RValue* cell = l->GetOrAddSlot(slot);
    // A by-reference read needs an array to hand on, so any other value in the cell is released
    // and replaced by a new array. The write barrier tells the collector that the locals object
    // now reaches the array's holder.
    if (byReference && cell->Kind() != VALUE_ARRAY) {
        ValueRelease(cell);
        cell->flags = 0;
        RValue_InitArray(cell);
        if (cell->arr) GC_WriteBarrier(l, cell->arr->holder);
    }
    CScriptObject* saved = g_ScriptState.currentContainer;
    g_ScriptState.currentContainer = l;
    // The pending flag is cleared so that, after the read, a set flag can come from this read
    // alone. On success the earlier error state is put back; on failure the new one stays for the
    // caller to report.
    const ArrayIndexError before = g_Arrays.indexError;
    g_Arrays.indexError.pending = false;
    RValue_ArrayGet(out, cell, Inst(l), index, byReference, false);
    const bool ok = !g_Arrays.indexError.pending;
    if (ok) g_Arrays.indexError = before;
    g_ScriptState.currentContainer = saved;
    return ok;
}

// Code -10 read: container and index values.
bool ReadIndexed(VMFrame* f, const RValue& container, const RValue& key, int slot, int index, RValue* out)
{
    switch (container.Kind()) {
    case VALUE_ARRAY: {
        ScriptArray* a = container.arr;
        int i = IndexOfValue(key);
        // Without a usable index the whole array is the result, not an element.
        if (i == ARRAY_INDEX_NONE || !a) {
            if (a && g_Arrays.copyOnWrite && a->owner == 0) a->owner = g_Arrays.ownerToken;
            ValueCopy(out, &container);
            return true;
        }
        // An array with owner 0 is claimed for the current owner token before its element is read.
        if (a->owner == 0) a->owner = g_Arrays.ownerToken;
        if (i < 0 || i >= a->length) {
            g_Arrays.indexError = {true, i, a->length};
            ValueFree(out);
            *out = RValue_Number(0);
            return true;
        }
        RValue_ReadProperty(out, &a->elements[i], BuiltinSelf(f), i);
        return true;
    }
    case VALUE_UNDEFINED:
    case VALUE_UNSET: {
        if (g_ScriptState.vmBadRefsIgnored) {
            ValueFree(out);
            *out = RValue_Undefined();
            return true;
        }
        char text[1024];
        std::snprintf(text, sizeof text, "Variable %s.%s(%d, %d) cannot be resolved.", "<unknown_object>",
                      NameOf(slot), slot, index);
        // The same split as in StackTopObject: unset throws a struct that scripts can catch by
        // class, undefined raises a plain error.
        if (container.kind == VALUE_UNSET) ThrowReferenceError(text);
        Error_Raise("%s", text);
        return false;
    }
    case VALUE_OBJECT: {
        CScriptObject* o = container.obj;
        if (!o) return false;
        // Array structs keep their elements in the object held by member 1. The result starts as
        // undefined, so a missing store, a negative index or one past the end reads undefined
        // instead of setting an index error. The sign is tested first because the comparison with
        // m_hint is unsigned.
        if (o->m_className && std::strcmp(o->m_className, "Array") == 0) {
            ValueFree(out);
            *out = RValue_Undefined();
            RValue* inner = o->FindOwnSlot(1);
            CScriptObject* elements = (inner && inner->Kind() == VALUE_OBJECT) ? inner->obj : nullptr;
            if (key.Kind() != VALUE_UNDEFINED && elements) {
                int i = IndexOfValue(key);
                RValue* cell = (i >= 0 && elements->m_members && uint32_t(i) < elements->m_hint)
                                   ? elements->FindOwnSlot(i) : nullptr;
                if (cell) ValueCopy(out, cell);
            }
            return true;
        }
        ReadNamedMember(o, &key, out);
        return true;
    }
    default: {
        // A container of another kind is taken as the number of an instance, whose member is then
        // read by name.
        int code = InstanceCodeOf(container);
        CScriptObject* o = FirstTarget(f, code);
        if (!o) {
            Error_Raise("Unable to get object for index %d\n", code);
            return false;
        }
        ReadNamedMember(o, &key, out);
        return true;
    }
    }
}

// Decoded variable operand of push and pop.
struct Operand {
    // The slot is -1 when the instruction has no operand, and the index is ARRAY_INDEX_NONE when
    // none was given. The code is either a negative scope code or the number of an object or
    // instance.
    int  slot;
    int  index;
    int  code;
    bool byReference;
};

uint8_t* PopOperand(const VMInstr* in, uint8_t* sp, bool push, Operand* op)
{
    const bool hasOperand = (in->word & BC_OPERAND) != 0;
    const uint32_t ref = hasOperand ? in->operand.u : (VREF_IMMEDIATE | VREF_NO_INDEX);
    // Without an extra operand the instruction names slot -1 of its scope.
    op->slot = hasOperand ? int(ref & VREF_SLOT_MASK) : -1;
    op->byReference = (ref & VREF_REFERENCE) != 0;
    op->index = ARRAY_INDEX_NONE;
    op->code = Bytecode_Imm(in->word);
    // A push by reference has an index on the stack even when the operand says there is none; a
    // pop has not. Missing this difference would shift each later load by four bytes.
    const bool popIndex = !(ref & VREF_NO_INDEX) || (push && (ref & VREF_REFERENCE));
    // The index lies on top of the scope code, so it has to come off first. Each takes four bytes.
    if (popIndex) { std::memcpy(&op->index, sp, 4); sp += 4; }
    if (!(ref & VREF_IMMEDIATE)) { std::memcpy(&op->code, sp, 4); sp += 4; }
    // The flag moves small numbers into the instance id range: a code of 5 becomes 100005.
    if (ref & VREF_ADD_100000) op->code += 100000;
    return sp;
}

// Pushes an owner and takes it off in the destructor, so the owner stack stays balanced when an
// exception leaves the block.
struct OwnerScope {
    explicit OwnerScope(CScriptObject* o, int32_t slot = -1) { OwnerStack_Push(o, slot); }
    ~OwnerScope() { OwnerStack_Pop(); }
};

} // namespace

bool PushPop_Read(VMFrame* f, int code, int slot, int index, bool byReference, RValue* out)
{
    // Returns false when the variable cannot be read, leaving the reason, where there is one, in
    // the shared flags for PushPop_PushVariable to turn into an error. The out value must be
    // initialised before the call, since several paths free or overwrite what it holds.
    switch (code) {
    case -1: return VariableAccess_GetVariable(Obj(f->self), slot, index, out, byReference, false);
    case -2: return VariableAccess_GetVariable(Obj(f->other), slot, index, out, byReference, false);
    case -4:
    case -14:
        g_VariableAccess.instanceNotFound = true;
        return false;
    case -5: return Variable_GetGlobal(slot, index, out, byReference, false);
    case -6:
        // The order decides which variable wins: a global slot first, then a global built-in
        // through its getter, and last a member of self.
        if (Variable_IsGlobalSlot(slot)) return Variable_GetGlobal(slot, index, out, byReference, false);
        if (VarNames_IsGlobalBuiltinId(slot)) {
            if (slot >= g_VarNames.builtinCount) return false;
            return g_VarNames.builtins[slot].getter(BuiltinSelf(f), index, out);
        }
        return VariableAccess_GetVariable(Obj(f->self), slot, index, out, byReference, false);
    case -7: return ReadLocal(f, slot, index, byReference, out);
    case -8:
        // A local wins over a member of self, but just for user variables whose cell exists and is
        // set. The lookup comes before ReadLocal because ReadLocal would add the missing cell and
        // so create a local by reading it.
        if (slot >= VARIABLE_USER_BASE && f->locals && f->locals->FindOwnSlot(slot)) {
            RValue* cell = f->locals->FindOwnSlot(slot);
            if (cell->Kind() != VALUE_UNSET && ReadLocal(f, slot, index, byReference, out)) return true;
        }
        return f->self ? VariableAccess_GetVariable(Obj(f->self), slot, index, out, byReference, false) : false;
    case -13: {
        RValue* arg = OuterArgument(f, slot, true);
        if (!arg) return false;
        ValueCopy(out, arg);
        return true;
    }
    case -15: {
        const int n = ArgumentNumber(slot, index);
        ValueFree(out);
        if (n >= 0 && n < g_VMArgc) {
            // For the argument list the index has already chosen the argument, so the value is
            // copied whole. For a single-argument slot the index is still unused and picks an
            // element inside the argument. An argument that was not passed reads undefined and
            // counts as success.
            if (slot == g_VarNames.builtinGlobalMark + 1) ValueCopy(out, &g_VMArgs[n]);
            else {
                const ArrayIndexError before = g_Arrays.indexError;
                g_Arrays.indexError.pending = false;
                RValue_ArrayGet(out, &g_VMArgs[n], nullptr, index, byReference, false);
                const bool ok = !g_Arrays.indexError.pending;
                if (ok) g_Arrays.indexError = before;
                return ok;
            }
        } else {
            *out = RValue_Undefined();
        }
        return true;
    }
    case -16: return VariableAccess_GetVariable(StaticsOf(f), slot, index, out, byReference, false);
    default:
        // Object indices, instance ids, all, and the codes without a scope of their own.
        return Variable_GetForTarget(code, slot, index, out, byReference, false);
    }
}

namespace {

constexpr uint32_t kPlainRefMask = VREF_IMMEDIATE | VREF_NO_INDEX | VREF_REFERENCE | VREF_ADD_100000;
// All four flags are masked and must match exactly, so a by-reference access or a shifted code
// falls to the general path.
constexpr uint32_t kPlainRef = VREF_IMMEDIATE | VREF_NO_INDEX;

// The member cell a plain access (immediate scope, no index) of a user
// variable reaches directly: own members of self, other, the locals object
// and the global object. Null when the general path must decide.
inline RValue* PlainCell(VMFrame* f, int code, int slot)
{
    // Built-in slots are refused because their access can run a getter or setter. Null also covers
    // a missing object or member, so the general path can search further or report the error.
    if (slot < VARIABLE_USER_BASE) return nullptr;
    CScriptObject* o;
    switch (code) {
    case -1: o = Obj(f->self); break;
    case -2: o = Obj(f->other); break;
    case -7: o = f->locals; break;
    case -5: o = g_GlobalInstance; break;
    default: return nullptr;
    }
    return o ? o->FindOwnSlot(slot) : nullptr;
}

// Values whose copy takes no reference that the collector must see (numbers,
// strings and the other plain kinds): they need neither an owner on the
// owner stack nor the array and accessor rules of the general read.
inline bool PlainKind(uint32_t kindWord)
{
    const uint32_t k = kindWord & VALUE_KIND_MASK;
    // Unset is left out although it needs no reference, so that the general path can report the
    // variable as not set.
    return k != VALUE_ARRAY && k != VALUE_OBJECT && k != VALUE_ACCESSOR && k != VALUE_UNSET;
}

} // namespace

uint8_t* PushPop_PushVariable(VMFrame* f, const VMInstr* in, uint8_t* sp)
{
    // The common case first: a whole plain member read by an immediate scope.
    if ((in->word & BC_OPERAND) && (in->operand.u & kPlainRefMask) == kPlainRef) {
        RValue* cell = PlainCell(f, Bytecode_Imm(in->word), int(in->operand.u & VREF_SLOT_MASK));
        if (cell && PlainKind(cell->kind)) {
            sp -= 16;
            RValue copy;
            // The copy takes its own reference, for instance on a string, and that reference
            // passes to the stack with the stored bits. This is why copy is not released here.
            ValueInitCopy(&copy, cell);
            VM_StoreV(sp, copy);
            return sp;
        }
    }
    OwnerScope owner(nullptr);
    Operand op;
    sp = PopOperand(in, sp, true, &op);
    // Starting as unset lets the test further down notice a read that left the value untouched.
    RValue out = RValue_Unset();
    bool ok = false;
    g_VariableAccess.instanceNotFound = false;
    if (op.code == -9) {
        RValue target = VM_LoadV(sp);
        // The target lies below the index and the code, which PopOperand has already taken off.
        sp += 16;
        bool nothing = false;
        CScriptObject* o = StackTopObject(f, target, op.slot, op.index, &nothing);
        // Undefined is pushed just when bad references are ignored and the target itself was
        // undefined or unset.
        if (!o && nothing && g_ScriptState.vmBadRefsIgnored && (target.Kind() == VALUE_UNDEFINED || target.kind == VALUE_UNSET)) {
            out = RValue_Undefined();
            ok = true;
        } else if (o) {
            ok = VariableAccess_GetVariable(o, op.slot, op.index, &out, op.byReference, false);
        }
        ValueRelease(&target);
    } else if (op.code == -10) {
        RValue container = VM_LoadV(sp);
        // The container is on top and the key 16 bytes above it in memory, so one step of 32
        // removes both.
        RValue key = VM_LoadV(sp + 16);
        sp += 32;
        try {
            ok = ReadIndexed(f, container, key, op.slot, op.index, &out);
        } catch (...) {
            ValueRelease(&container);
            ValueRelease(&key);
            throw;
        }
        ValueRelease(&container);
        ValueRelease(&key);
    } else {
        ok = PushPop_Read(f, op.code, op.slot, op.index, op.byReference, &out);
        // This comes before the test for unset, because a missing instance leaves the value unset
        // too and would be reported as a variable that was not set.
        if (!ok && (op.code >= 0 || op.code == -3 || op.code == -11 || op.code == -12) &&
            !g_Arrays.indexError.pending && g_VariableAccess.instanceNotFound)
            VM_Fail(f, "Unable to find any instance for object index '%d' name '%s'", op.code,
                    Variable_ObjectName(op.code));
    }
    if (out.kind == VALUE_UNSET)
        VM_Fail(f, "Variable %s.%s(%d, %d) not set before reading it.",
                Variable_GetTargetName(Obj(f->self), Obj(f->other), op.code, op.slot), NameOf(op.slot), op.slot,
                op.index);
    if (!ok) {
        ValueRelease(&out);
        if (g_Arrays.indexError.pending) {
            g_Arrays.indexError.pending = false;
            VM_Fail(f, "Push :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                    g_Arrays.indexError.index, g_Arrays.indexError.length, op.code, NameOf(op.slot), op.slot, op.index);
        }
        if (g_VariableAccess.instanceNotFound)
            VM_Fail(f, "Unable to find any instance for object index '%d' name '%s'", op.code,
                    Variable_ObjectName(op.code));
        // For code -1 the message shows the object index of self, when the hook for it is set, in
        // place of the bare scope code.
        int shown = op.code;
        if (op.code == -1) {
            const VariableWorldHooks& w = VariableAccess_WorldHooks();
            if (w.objectIndexOf && f->self) shown = w.objectIndexOf(Obj(f->self));
        }
        VM_Fail(f, "Push :: Execution Error - Variable Get %d.%s(%d, %d)", shown, NameOf(op.slot), op.slot, op.index);
    }
    sp -= 16;
    VM_StoreV(sp, out);
    return sp;
}

namespace {

// Writes of code -10: container and index values.
bool WriteIndexed(const RValue& container, const RValue& key, int slot, int index, RValue* value)
{
    switch (container.Kind()) {
    case VALUE_ARRAY: {
        RValue holder = container;   // the stack's reference to the array
        // An index out of range does not show in the return value; PushPop_Pop also checks the
        // pending index error after the store.
        RValue_ArraySet(&holder, value, nullptr, IndexOfValue(key));
        return true;
    }
    case VALUE_OBJECT: {
        CScriptObject* o = container.obj;
        if (!o) return false;
        char* cursor = nullptr; char* base = nullptr; int capacity = 0;
        RValue_ToText(&cursor, &base, &capacity, &key);
        if (!base) {
            Error_Raise("could not convert array-style access key to a string");
            return false;
        }
        // Unlike a read by name, a write makes a slot for a name that has none, so new members can
        // be added through a key.
        int id = Variable_GetOrAddSlot(base);
        MemMgr_Free(base);
        return VariableAccess_SetVariable(o, id, ARRAY_INDEX_NONE, value);
    }
    default: {
        // With bad references ignored the store counts as done and the value is dropped.
        if (g_ScriptState.vmBadRefsIgnored) return true;
        char* cursor = nullptr; char* base = nullptr; int capacity = 0;
        RValue_ToText(&cursor, &base, &capacity, &key);
        char text[1024];
        std::snprintf(text, sizeof text, "Variable %s[%s](%d, %d) cannot be resolved.", "<unknown_object>",
                      base ? base : "", slot, index);
        MemMgr_Free(base);
        Error_Raise("%s", text);
        return false;
    }
    }
}

// A store into member slot of owner, whose cell is cell: value semantics of
// RValue_ArraySet.
void StoreInto(CScriptObject* owner, int slot, RValue* cell, RValue* value, int index)
{
    // The owner and the slot being written stay on the owner stack for just as long as the store
    // runs.
    OwnerScope scope(owner, Object_StoreSlot(cell, slot));
    RValue_ArraySet(cell, value, Inst(owner), index);
}

} // namespace

uint8_t* PushPop_Pop(VMFrame* f, const VMInstr* in, uint8_t* sp)
{
    const uint32_t t1 = in->t1, t2 = in->t2;
    if (t1 != VT_INT && t1 != VT_VAR && t1 != VT_ERROR) VM_Fail(f, "Pop :: Execution Error - Instruction malformed");
    if (t1 == VT_ERROR) return VMOp_Pop(f, in, sp);   // the swap form moves stack items only
    // The common case first: a plain value stored whole into an existing
    // plain member by an immediate scope.
    if (t1 == VT_VAR && t2 == VT_VAR && (in->word & BC_OPERAND) && (in->operand.u & kPlainRefMask) == kPlainRef &&
        !g_VariableAccess.managedGuardOn) {
        const int code = Bytecode_Imm(in->word);
        // Globals are kept out of this short path, so each store to them goes through
        // Variable_SetGlobal.
        RValue* cell = code == -5 ? nullptr : PlainCell(f, code, int(in->operand.u & VREF_SLOT_MASK));
        if (cell && PlainKind(cell->kind)) {
            RValue value = VM_LoadV(sp);
            // An uncounted value holds no reference, so it can leave the stack without a release.
            // If the test fails, sp has not moved and the general path loads the value again.
            if (PlainKind(value.kind) && !RValue_IsCounted(value.kind)) {
                g_Arrays.indexError.pending = false;
                ValueCopy(cell, &value);
                return sp + 16;
            }
        }
    }

    // Takes a value of type t2 off the stack and moves sp by its width: 4 bytes for int and bool,
    // 8 for double, long and strings, 16 for a whole value. A string keeps the reference the stack
    // held. A long stays a 64-bit integer just when keepInt64 is set, otherwise it becomes a
    // double.
    auto popValue = [&](bool keepInt64) -> RValue {
        RValue v = RValue_Undefined();
        switch (t2) {
        case VT_DOUBLE: std::memcpy(&v.real, sp, 8); v.kind = VALUE_NUMBER; sp += 8; break;
        case VT_INT: { int32_t i; std::memcpy(&i, sp, 4); v.real = i; v.kind = VALUE_NUMBER; sp += 4; break; }
        case VT_LONG: {
            int64_t l; std::memcpy(&l, sp, 8); sp += 8;
            if (keepInt64) { v.i64 = l; v.kind = VALUE_INT64; } else { v.real = double(l); v.kind = VALUE_NUMBER; }
            break;
        }
        case VT_BOOL: { int32_t i; std::memcpy(&i, sp, 4); v.real = i ? 1.0 : 0.0; v.kind = VALUE_BOOL; sp += 4; break; }
        case VT_VAR: v = VM_LoadV(sp); sp += 16; break;
        case VT_STRING: case VT_DSTRING: std::memcpy(&v.str, sp, 8); v.kind = VALUE_STRING; v.flags = 0; sp += 8; break;
        default: VM_Fail(f, "Pop :: Execution Engine");
        }
        return v;
    };

    Operand op;
    RValue value = RValue_Undefined();
    RValue target = RValue_Undefined(), key = RValue_Undefined();
    const bool noValue = t1 == VT_VAR && (t2 == VT_NONE || t2 == VT_UNUSED);
    // The two forms stack their parts in opposite order. With VT_INT the value lies above the
    // index, code and target; with VT_VAR it lies below them. The value must therefore be popped
    // before PopOperand in one case and after it in the other.
    if (t1 == VT_INT) value = popValue(false);
    sp = PopOperand(in, sp, false, &op);
    if (op.code == -9) { target = VM_LoadV(sp); sp += 16; }
    else if (op.code == -10) { target = VM_LoadV(sp); key = VM_LoadV(sp + 16); sp += 32; }
    if (t1 == VT_VAR && !noValue) value = popValue(true);

    // The stack's copies are released whatever happens below.
    struct Release {
        RValue *a, *b, *c;
        ~Release() { ValueFree(a); ValueFree(b); ValueFree(c); }
    } release{&value, &target, &key};

    if (noValue) {
        // VT_UNUSED just drops the operands from the stack, while VT_NONE goes on as a delete.
        if (t2 == VT_UNUSED) return sp;
        // Delete.
        if ((op.code == -9 || op.code == -10) && target.kind == VALUE_UNSET) ThrowReferenceError("Cannot find variable to delete");
        bool pushed = false, result = false;
        if (op.code == -7) {
            pushed = true;
            RValue* cell = f->locals ? f->locals->FindOwnSlot(op.slot) : nullptr;
            // Nothing is removed from the locals: the result is true just when the cell exists and
            // already holds undefined. Deleting an argument, code -13, gives false.
            result = cell && cell->Kind() == VALUE_UNDEFINED;
        } else if (op.code == -13) {
            pushed = true;
        } else if (op.code == -10 && target.Kind() == VALUE_OBJECT && target.obj && target.obj->m_deleteProperty) {
            char* cursor = nullptr; char* base = nullptr; int capacity = 0;
            RValue_ToText(&cursor, &base, &capacity, &key);
            RValue r = RValue_Bool(false);
            // The struct's own hook does the deletion and its answer is read as a truth value. The
            // result starts as false in case the hook writes nothing.
            target.obj->m_deleteProperty(target.obj, &r, base ? base : "", false);
            MemMgr_Free(base);
            pushed = true;
            result = RValue_ToBool(&r);
            ValueFree(&r);
        }
        // For the remaining codes and targets no result is put on the stack.
        if (pushed) {
            sp -= 16;
            VM_StoreV(sp, RValue_Bool(result));
        }
        return sp;
    }

    if (op.byReference) value.flags &= ~VALUE_FLAG_CONFIGURABLE;
    // Cleared so that a pending error after the switch belongs to this store.
    g_Arrays.indexError.pending = false;
    bool ok = false;
    switch (op.code) {
    case -1: ok = VariableAccess_SetVariable(Obj(f->self), op.slot, op.index, &value); break;
    case -2: ok = VariableAccess_SetVariable(Obj(f->other), op.slot, op.index, &value); break;
    case -3: case -4:
        VM_Fail(f, "Pop :: Execution Error - Variable references invalid object (%d).%s", op.code, NameOf(op.slot));
    case -5: Variable_SetGlobal(op.slot, op.index, &value); ok = true; break;
    case -6:
        if (Variable_IsGlobalSlot(op.slot)) { Variable_SetGlobal(op.slot, op.index, &value); ok = true; }
        else if (VarNames_IsGlobalBuiltinId(op.slot)) {
            // A built-in without a setter raises an error and leaves ok false.
            if (op.slot < g_VarNames.builtinCount && g_VarNames.builtins[op.slot].settable)
                ok = g_VarNames.builtins[op.slot].setter(BuiltinSelf(f), op.index, &value);
            else
                Error_Raise("unable to set built in variable %s\n", NameOf(op.slot));
        } else ok = VariableAccess_SetVariable(Obj(f->self), op.slot, op.index, &value);
        break;
    case -7:
        if (f->locals) StoreInto(f->locals, op.slot, f->locals->GetOrAddSlot(op.slot), &value, op.index);
        ok = true;
        break;
    case -8:
        if (Variable_IsGlobalSlot(op.slot)) { Variable_SetGlobal(op.slot, op.index, &value); ok = true; }
        else ok = VariableAccess_SetVariable(Obj(f->self), op.slot, op.index, &value);
        break;
    case -9:
        switch (target.Kind()) {
        case VALUE_NUMBER: case VALUE_INT32: case VALUE_INT64: case VALUE_BOOL: case VALUE_REF:
            ok = Variable_SetForTarget(InstanceCodeOf(target), op.slot, op.index, &value);
            break;
        case VALUE_PTR: case VALUE_OBJECT:
            // A null target counts as done and the value is dropped.
            ok = target.obj ? VariableAccess_SetVariable(target.obj, op.slot, op.index, &value) : true;
            break;
        default:
            if (g_ScriptState.vmBadRefsIgnored) { ok = true; break; }
            Error_Raise("Variable %s.%s(%d, %d) cannot be resolved.", "<unknown_object>", NameOf(op.slot), op.slot,
                        op.index);
            break;
        }
        break;
    case -10: ok = WriteIndexed(target, key, op.slot, op.index, &value); break;
    case -13:
        if (RValue* arg = OuterArgument(f, op.slot, true)) {
            // The current call's argument slots hold the caller's values bit
            // for bit (as for code -15): a string there takes a reference of
            // its own before the copy releases one.
            if (((op.slot >> 8) & 0xFF) == 0 && arg->Kind() == VALUE_STRING && arg->str) ++arg->str->refCount;
            ValueCopy(arg, &value);
            ok = true;
        }
        break;
    case -15: {
        const int n = ArgumentNumber(op.slot, op.index);
        // Writing an argument that was not passed fails, whereas reading one gives undefined.
        if (n >= 0 && n < g_VMArgc) {
            RValue* arg = &g_VMArgs[n];
            // Argument slots hold the caller's values bit for bit: the store
            // below releases what the slot held, so a string takes a
            // reference of its own first.
            if (arg->Kind() == VALUE_STRING && arg->str) ++arg->str->refCount;
            // As in the read, the index of the argument list has already chosen the argument, so
            // the store replaces it whole. For a single-argument slot the index goes on to pick an
            // element.
            RValue_ArraySet(arg, &value, nullptr, op.slot == g_VarNames.builtinGlobalMark + 1 ? ARRAY_INDEX_NONE : op.index);
            ok = true;
        }
        break;
    }
    case -16: {
        CScriptObject* st = StaticsOf(f);
        if (!st) break;
        // An existing static is stored into directly; one without a cell goes through the general
        // variable store.
        if (RValue* cell = st->FindOwnSlot(op.slot)) { StoreInto(st, op.slot, cell, &value, op.index); ok = true; }
        else ok = VariableAccess_SetVariable(st, op.slot, op.index, &value);
        break;
    }
    default:
        if (op.code >= 0) ok = Variable_SetForTarget(op.code, op.slot, op.index, &value);
        else VM_Fail(f, "Pop :: Execution Error - Variable references invalid object (%d).%s", op.code, NameOf(op.slot));
        break;
    }
    // The pending flag is tested even when ok is true, since the array stores report a bad index
    // through it alone.
    if (!ok || g_Arrays.indexError.pending) {
        if (g_Arrays.indexError.pending) {
            g_Arrays.indexError.pending = false;
            VM_Fail(f, "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                    g_Arrays.indexError.index, g_Arrays.indexError.length, op.code, NameOf(op.slot), op.slot, op.index);
        }
        VM_Fail(f, "Pop :: Execution Error - Variable set failed %s - read only variable?", NameOf(op.slot));
    }
    return sp;
}
