// Debug references and ref_create. A root reference keeps a weak reference
// to the instance or struct that owns its variable (rooted for the run, so
// the reference outlives its owner and then evaluates false); derived
// references name an element or member of what their parent designates,
// with a fixed index or one read from another reference each time.
#include "Files/Debug/DebugRefs.h"
#include "Files/Debug/DebugTools.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

struct DbgRef {
    const DbgRef* parent = nullptr;
    const DbgRef* indexRef = nullptr;
    WeakRef* owner = nullptr;          // root references only
    int32_t slot = -1;
    int32_t index = ARRAY_INDEX_NONE;
    std::string name;
};

namespace {

// The table: handles are positions and stay valid for the run.
std::vector<std::unique_ptr<DbgRef>>& Table()
{
    static std::vector<std::unique_ptr<DbgRef>> table;
    return table;
}

int32_t Register(std::unique_ptr<DbgRef> ref)
{
    // A full table grows by half (15 entries at the first growth): the
    // capacity is the bound the debug-view built-ins check handles against.
    auto& table = Table();
    if (table.size() == table.capacity()) table.reserve(std::max<size_t>(table.size(), 10) * 3 / 2);
    table.push_back(std::move(ref));
    return int32_t(Table().size() - 1);
}

// "@" and the index, for an index of 0 or more.
std::string IndexSuffix(int32_t index) { return index >= 0 ? "@" + std::to_string(index) : std::string(); }

int32_t CreateRoot(const char* name, CScriptObject* owner, int32_t slot, int32_t index, const DbgRef* indexRef)
{
    auto r = std::make_unique<DbgRef>();
    r->name = name ? name : "";
    r->name += indexRef ? "@" + indexRef->name : IndexSuffix(index);
    r->slot = slot;
    r->index = indexRef ? ARRAY_INDEX_NONE : index;
    r->indexRef = indexRef;
    // The weak reference lives for the run; its target may still go.
    r->owner = WeakRef_Create(owner);
    GCRoots_Add(r->owner);
    return Register(std::move(r));
}

int32_t CreateDerived(const DbgRef* parent, int32_t slot, int32_t index, const DbgRef* indexRef)
{
    auto r = std::make_unique<DbgRef>();
    r->parent = parent;
    r->slot = slot;
    r->index = indexRef ? ARRAY_INDEX_NONE : index;
    r->indexRef = indexRef;
    r->name = parent->name + (indexRef ? "@" + indexRef->name : IndexSuffix(index));
    return Register(std::move(r));
}

// The index an index reference gives now; false when it does not evaluate.
bool ReadIndex(const DbgRef* indexRef, int32_t* index)
{
    RValue v = RValue_Unset();
    if (!DbgRef_Evaluate(indexRef, &v)) return false;
    *index = RValue_ToInt32(&v);
    ValueFree(&v);
    return true;
}

// The owner a root reference reads: its weak reference's live target.
CScriptObject* Owner(const DbgRef* r) { return WeakRef_Alive(r->owner) ? r->owner->m_target : nullptr; }

// What a derived reference reads through: the parent's value, and the index
// (the index reference's value when there is one). False when either is
// missing.
bool ParentAndIndex(const DbgRef* r, RValue* parent, int32_t* index)
{
    *index = r->index;
    if (!DbgRef_Evaluate(r->parent, parent)) return false;
    if (r->indexRef && (parent->Kind() != VALUE_ARRAY || !ReadIndex(r->indexRef, index))) {
        ValueFree(parent);
        return false;
    }
    return true;
}

bool IsObject(const RValue* v) { return v->Kind() == VALUE_OBJECT && v->obj; }

// A dbgref argument's reference: raises (naming the argument) for another
// tag or a handle the table does not hold.
const DbgRef* RefArg(const RValue* args, int arg)
{
    const int32_t tag = RValue_RefTag(&args[arg]);
    if (tag != REFTAG_DBGREF) {
        Error_Raise("argument %d invalid handle, expecting dbgref got %s", arg, RefType_GetName(tag));
        return nullptr;
    }
    const int32_t handle = RValue_RefIndex(&args[arg]);
    const DbgRef* r = DbgRef_Get(handle);
    if (!r) Arg_RaiseInvalidRef(arg, REFTAG_DBGREF, handle, DbgRef_Count());
    return r;
}

bool IsRef(const RValue* v) { return v->Kind() == VALUE_REF; }

// ref_create(parent dbgref [, index | name | index dbgref [, index]]) or
// ref_create(owner, variable [, index | index dbgref]).
void F_RefCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    result = RValue_Unset();
    if (argc < 1) {
        Error_Raise("ref_create: expecting at least 1 argument");
        return;
    }
    int32_t handle = -1;
    if (IsRef(&args[0]) && RValue_RefTag(&args[0]) == REFTAG_DBGREF) {
        const DbgRef* parent = RefArg(args, 0);
        if (!parent) return;
        if (argc == 1) {
            handle = CreateDerived(parent, -1, ARRAY_INDEX_NONE, nullptr);
        } else if (IsRef(&args[1])) {
            const DbgRef* indexRef = RefArg(args, 1);
            if (!indexRef) return;
            handle = CreateDerived(parent, -1, ARRAY_INDEX_NONE, indexRef);
        } else if (args[1].Kind() == VALUE_STRING) {
            const int32_t slot = Variable_GetOrAddSlot(Arg_GetString(args, 1));
            handle = CreateDerived(parent, slot, argc >= 3 ? Arg_GetInt32(args, 2) : ARRAY_INDEX_NONE, nullptr);
        } else {
            int32_t index = Arg_GetInt32(args, 1);
            // A third argument replaces the second; a negative one is no index.
            if (argc >= 3) {
                index = Arg_GetInt32(args, 2);
                if (index < 0) index = ARRAY_INDEX_NONE;
            }
            handle = CreateDerived(parent, -1, index, nullptr);
        }
    } else {
        if (IsRef(&args[0]) && RValue_RefTag(&args[0]) != REFTAG_INSTANCE && RValue_RefTag(&args[0]) != REFTAG_OBJECT) {
            Error_Raise("argument 0 invalid handle, expecting dbgref got %s", RefType_GetName(RValue_RefTag(&args[0])));
            return;
        }
        CScriptObject* owner = IsObject(&args[0]) ? args[0].obj
                                                  : Variable_FirstTargetInstance(Arg_GetInt32(args, 0), reinterpret_cast<CScriptObject*>(self),
                                                                                 reinterpret_cast<CScriptObject*>(other));
        int32_t slot = -1;
        const char* name = nullptr;
        if (argc >= 2 && args[1].Kind() == VALUE_STRING) {
            name = Arg_GetString(args, 1);
            slot = Variable_GetOrAddSlot(name);
        } else if (argc >= 2) {
            slot = Arg_GetInt32(args, 1);
            name = Variable_GetName(slot);
        }
        if (!owner || slot < 0) {
            Error_Raise("Unable to create a ref");
            return;
        }
        const DbgRef* indexRef = nullptr;
        int32_t index = ARRAY_INDEX_NONE;
        if (argc >= 3 && IsRef(&args[2])) {
            if (!(indexRef = RefArg(args, 2))) return;
        } else if (argc >= 3) {
            index = Arg_GetInt32(args, 2);
        }
        handle = CreateRoot(name, owner, slot, index, indexRef);
    }
    result = RValue_Ref(REFTAG_DBGREF, handle);
}

int CountForReferences() { return int(DbgRef_Count()); }

} // namespace

const DbgRef* DbgRef_Get(int32_t handle)
{
    return handle >= 0 && size_t(handle) < Table().size() ? Table()[size_t(handle)].get() : nullptr;
}

int32_t DbgRef_Count() { return int32_t(Table().size()); }

int32_t DbgRef_Capacity() { return int32_t(Table().capacity()); }

int32_t DbgRef_CreateRoot(const char* name, CScriptObject* owner, int32_t slot) { return CreateRoot(name, owner, slot, ARRAY_INDEX_NONE, nullptr); }

const char* DbgRef_Name(const DbgRef* ref) { return ref->name.c_str(); }

bool DbgRef_Evaluate(const DbgRef* r, RValue* out)
{
    if (!r->parent) {
        int32_t index = r->index;
        if (r->indexRef) ReadIndex(r->indexRef, &index);
        CScriptObject* owner = Owner(r);
        return owner && VariableAccess_GetVariable(owner, r->slot, index, out, false, false);
    }
    RValue parent = RValue_Unset();
    int32_t index = 0;
    if (!ParentAndIndex(r, &parent, &index)) return false;
    bool ok = true;
    if (parent.Kind() == VALUE_ARRAY) RValue_ArrayGet(out, &parent, nullptr, index, false, false);
    else if (IsObject(&parent)) ok = VariableAccess_GetVariable(parent.obj, r->slot, index, out, false, false);
    else ok = false;
    ValueFree(&parent);
    return ok;
}

bool DbgRef_Assign(const DbgRef* r, RValue* value)
{
    if (!r->parent) {
        int32_t index = r->index;
        if (r->indexRef) ReadIndex(r->indexRef, &index);
        CScriptObject* owner = Owner(r);
        return owner && VariableAccess_SetVariable(owner, r->slot, index, value);
    }
    RValue parent = RValue_Unset();
    int32_t index = 0;
    if (!ParentAndIndex(r, &parent, &index)) return false;
    bool ok = true;
    if (parent.Kind() == VALUE_ARRAY) RValue_ArraySet(&parent, value, nullptr, index);
    else if (IsObject(&parent)) ok = VariableAccess_SetVariable(parent.obj, r->slot, index, value);
    else ok = false;
    ValueFree(&parent);
    return ok;
}

void DbgRef_InitFunctions()
{
    static const BuiltinFunction kRows[] = {{"ref_create", F_RefCreate, -1}};
    Function_AddTable(kRows);
    Reference_SetCounter(REFTAG_DBGREF, CountForReferences);
}
