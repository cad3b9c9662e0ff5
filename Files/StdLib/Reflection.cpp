// Variables by name or slot id: globals, instance variables and struct
// members, the statics of structs and functions, and struct_foreach.
#include "Files/StdLib/Reflection.h"

#include "Files/Script/Script.h"
#include "Files/StdLib/ArrayCommon.h"
#include "Files/StdLib/StringBuiltins.h"

#include <cstring>
#include <vector>

namespace {

inline CScriptObject* Obj(CInstance* p) { return reinterpret_cast<CScriptObject*>(p); }

// The fields are written one by one, so the flags are cleared here too; otherwise those of the old
// value would stay with the new object.
void SetObject(RValue& result, CScriptObject* o)
{
    ValueFree(&result);
    if (!o) {
        result = RValue_Undefined();
        return;
    }
    result.obj = o;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}


// A cell can exist and still be unset. Reads below turn that state into undefined, and existence
// tests turn it into false.
bool IsUnset(const RValue& v) { return v.Kind() == VALUE_UNSET; }

// The object a first argument names: a kind-6 value is the object itself,
// anything else is a target of the instance iterator.
CScriptObject* Target(const RValue* args, CInstance* self, CInstance* other)
{
    if (args[0].Kind() == VALUE_OBJECT) return args[0].obj;
    // Only the first matching instance is taken, so a get or set by object index touches one
    // instance, while Exists asks whether any match has the variable.
    return Variable_FirstTargetInstance(Arg_GetInt32(args, 0), Obj(self), Obj(other));
}

// Answers -1 when the built-in table is not there yet, when the name is not in it, and when its
// entry holds a negative value.
int BuiltinId(const char* name)
{
    NameMapEntry* e = g_VarNames.builtinNameMap ? NameMap_Find(g_VarNames.builtinNameMap, name) : nullptr;
    return e && e->value >= 0 ? e->value : -1;
}

// Reads never add a name.
int ReadId(const char* name)
{
    // Built-ins are looked up first, here and in WriteId, so a name that is both a built-in and a
    // user slot gives the same id for reading and writing.
    if (int id = BuiltinId(name); id >= 0) return id;
    NameMapEntry* e = g_VarNames.map ? VarNameMap_Find(name) : nullptr;
    return e ? e->value : -1;
}

// Unlike ReadId, an unknown name gets a slot here, so calling this has a lasting effect even if
// the write that follows is dropped.
int WriteId(const char* name)
{
    if (int id = BuiltinId(name); id >= 0) return id;
    return Variable_GetOrAddSlot(name);
}

// Ids below builtinGlobalMark are the instance built-ins. The global get and set refuse them, and
// StoreOwn leaves them to the ordinary write rule.
bool IsInstanceBuiltin(int id) { return id >= 0 && id < g_VarNames.builtinGlobalMark; }

// The name checks of every write by name; false after raising.
bool WritableName(const char* name, const char* emptyMessage)
{
    // The second character is read only when the first is '@', so an empty name is never read past
    // its terminating zero.
    if (name[0] == '@' && name[1] == '@') {
        Error_Raise("illegal to use internal names (names that start with @@)");
        return false;
    }
    if (!name[0]) {
        Error_Raise("%s", emptyMessage);
        return false;
    }
    return true;
}

// The one path for reads by id: whatever goes wrong, a null target, a negative id, a failed read
// or an unset cell, the answer is undefined and no error is raised here.
void Read(CScriptObject* target, int id, RValue& result)
{
    ValueFree(&result);
    result = RValue_Undefined();
    if (!target || id < 0) return;
    // Starting from unset means that a read which reports success but stores nothing still counts
    // as missing.
    RValue v = RValue_Unset();
    if (VariableAccess_GetVariable(target, id, ARRAY_INDEX_NONE, &v, false, false) && !IsUnset(v)) {
        // The value passes to the result as it is, without a counted copy, so v must not be freed
        // on this path.
        result = v;
        return;
    }
    ValueFree(&v);
    result = RValue_Undefined();
}

void Write(CScriptObject* target, int id, RValue* value)
{
    // A null target or a negative id drops the write silently; callers rely on this and do not
    // test for themselves.
    if (target && id >= 0) VariableAccess_SetVariable(target, id, ARRAY_INDEX_NONE, value);
}

// Existence on one object: an instance reads the variable; any other object
// takes the first entry along its prototype chain.
bool HasSlot(CScriptObject* object, int id)
{
    if (!object || id < 0) return false;
    if (object->m_kind == OBJKIND_INSTANCE) {
        RValue v = RValue_Unset();
        // Only the presence of a value matters, so it is fetched into a local and released
        // straight away.
        const bool ok = VariableAccess_GetVariable(object, id, ARRAY_INDEX_NONE, &v, false, false) && !IsUnset(v);
        ValueFree(&v);
        return ok;
    }
    // The guard ends the walk after 4096 objects, so a prototype chain that loops cannot hang the
    // test.
    int guard = 0;
    // The first cell found decides. An unset cell on the object itself hides a set one further up
    // the chain and answers false.
    for (CScriptObject* o = object; o && guard < 4096; o = o->m_prototype, ++guard)
        if (RValue* cell = o->FindOwnSlot(id)) return !IsUnset(*cell);
    return false;
}

// Fits HasSlot to the callback shape of the instance iterator; id points to the local of Exists,
// which lives through the whole iteration.
bool HasSlotTest(CScriptObject* instance, void* id) { return HasSlot(instance, *static_cast<int*>(id)); }

bool Exists(const RValue* args, CInstance* self, CInstance* other, int id)
{
    if (id < 0) return false;
    // An object value is tested directly, and HasSlot answers false if its pointer is null.
    if (args[0].Kind() == VALUE_OBJECT) return HasSlot(args[0].obj, id);
    return Variable_AnyTargetInstance(Arg_GetInt32(args, 0), Obj(self), Obj(other), HasSlotTest, &id);
}

// Removes the object's own member id: value released, cell returned.
bool RemoveOwn(CScriptObject* object, int id)
{
    if (!object->m_members || id < 0) return false;
    // The map gives up its cell here, so this function must release the value first and then
    // return the cell to the pool. The prototype chain is not touched: a static of the same name
    // becomes visible again.
    RValue* cell = SlotMap_Remove(object->m_members, id);
    if (!cell) return false;
    ValueFree(cell);
    RValuePool_Free(cell);
    return true;
}

// An entry that names: used, set, and its id has a name.
bool Names(const SlotMapEntry& e)
{
    // The hash is tested first because the cell is read only for entries in use. The compared text
    // is the one that stands for an id without a name.
    return e.hash > 0 && !IsUnset(*e.cell) && std::strcmp(Variable_GetName(e.id), "<unknown variable>") != 0;
}

void F_GlobalExists(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int id = ReadId(Arg_GetString(args, 0));
    // Only the global object's own cells are searched. A built-in id takes the same route, and no
    // getter is run.
    RValue* cell = id >= 0 && g_GlobalInstance ? g_GlobalInstance->FindOwnSlot(id) : nullptr;
    ArrayCommon_SetBool(result, cell && !IsUnset(*cell));
}

void F_GlobalGet(RValue& result, CInstance* self, CInstance*, int, RValue* args)
{
    const int id = ReadId(Arg_GetString(args, 0));
    ValueFree(&result);
    result = RValue_Undefined();
    // The result is already undefined at this point, so unknown names and instance built-ins need
    // no answer of their own.
    if (id < 0 || IsInstanceBuiltin(id)) return;
    if (VarNames_IsGlobalBuiltinId(id)) {
        // The id is checked against the table's size before it is used as an index; an id beyond
        // it leaves the result undefined.
        if (id < g_VarNames.builtinCount) g_VarNames.builtins[id].getter(self, ARRAY_INDEX_NONE, &result);
        return;
    }
    Read(g_GlobalInstance, id, result);
}

void F_GlobalSet(RValue& result, CInstance* self, CInstance*, int, RValue* args)
{
    ValueFree(&result);
    result = RValue_Undefined();
    const char* name = Arg_GetString(args, 0);
    // The name is given a slot before the value is stored, so a first write to a new global
    // creates it.
    const int id = WriteId(name);
    if (id < 0 || IsInstanceBuiltin(id)) return;
    // A global built-in runs its setter, as an assignment in code does.
    if (VarNames_IsGlobalBuiltinId(id)) {
        // Both an id beyond the table and a built-in that is not settable end in the error below,
        // and the setter is not run.
        if (id < g_VarNames.builtinCount && g_VarNames.builtins[id].settable)
            g_VarNames.builtins[id].setter(self, ARRAY_INDEX_NONE, &args[1]);
        else
            Error_Raise("unable to set built in variable %s\n", name);
        return;
    }
    Variable_SetGlobal(id, ARRAY_INDEX_NONE, &args[1]);
}

void F_Exists(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    // A name never seen before gives -1, which Exists answers with false, so asking does not
    // create the variable.
    ArrayCommon_SetBool(result, Exists(args, self, other, ReadId(Arg_GetString(args, 1))));
}

// The hash is the slot id itself, as F_GetHash answers it, so the name lookup is skipped.
void F_ExistsFromHash(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    ArrayCommon_SetBool(result, Exists(args, self, other, Arg_GetInt32(args, 1)));
}

void F_Get(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    CScriptObject* target = Target(args, self, other);
    // With no matching target, or a name that is unknown, Read leaves undefined as the answer.
    Read(target, ReadId(Arg_GetString(args, 1)), result);
}

void F_GetFromHash(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    CScriptObject* target = Target(args, self, other);
    Read(target, Arg_GetInt32(args, 1), result);
}

void F_Set(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    ValueFree(&result);
    result = RValue_Undefined();
    const char* name = Arg_GetString(args, 1);
    // The name is checked before WriteId runs, so a refused name never takes up a slot.
    if (!WritableName(name, "variable_struct_set: illegal to use empty names")) return;
    Write(Target(args, self, other), WriteId(name), &args[2]);
}

void F_SetFromHash(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    ValueFree(&result);
    result = RValue_Undefined();
    // An id of -1, which F_GetHash answers for "@@Dispose@@", is dropped by Write.
    Write(Target(args, self, other), Arg_GetInt32(args, 1), &args[2]);
}

// The own slot of a struct-like target for a user or global built-in id,
// stored as a whole value with the target as the barrier's owner; returns
// false when the write rule applies instead.
template <bool Post>
bool StoreOwn(CScriptObject* target, int id, RValue* value, RValue& result)
{
    // The global object and the instance built-ins are sent back to the caller, which then goes
    // through Read and Write.
    if (target == g_GlobalInstance || id < g_VarNames.builtinGlobalMark) return false;
    // The target is owner while its cell is made and filled. Push and pop must stay paired, so a
    // new early return between them would have to pop as well.
    OwnerStack_Push(target);
    RValue* cell = target->GetOrAddOwnSlot(id);
    // With a member holding 3 and a write of 5, Post copies the 3 out here, before the store;
    // without Post the 5 is copied afterwards.
    if (Post) ValueCopy(&result, cell);
    RValue_ArraySet(cell, value, reinterpret_cast<CInstance*>(target), ARRAY_INDEX_NONE);
    if (!Post) ValueCopy(&result, cell);
    OwnerStack_Pop();
    return true;
}

// variable_struct_set_post answers the value before the write,
// variable_struct_set_pre the value written.
template <bool Post>
void F_SetKeeping(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    ValueFree(&result);
    result = RValue_Undefined();
    const char* name = Arg_GetString(args, 1);
    if (!WritableName(name, Post ? "variable_struct_set: illegal to use empty names" : "illegal to use empty names")) return;
    CScriptObject* target = Target(args, self, other);
    // The target is tested before WriteId here, so a call that finds no object adds no name.
    if (!target) return;
    const int id = WriteId(name);
    if (id < 0 || StoreOwn<Post>(target, id, &args[2], result)) return;
    // The old value has to be read before the write below replaces it.
    if (Post) Read(target, id, result);
    Write(target, id, &args[2]);
    if (!Post) ValueCopy(&result, &args[2]);
}

void F_Remove(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    ValueFree(&result);
    result = RValue_Undefined();
    CScriptObject* target = Target(args, self, other);
    const char* name = Arg_GetString(args, 1);
    const int id = ReadId(name);
    if (!target || id < 0 || !target->m_members) return;
    // ReadId prefers a built-in id. If the object has no own member under that id, the user slot
    // of the same name is tried; a negative slot is refused by RemoveOwn.
    if (!RemoveOwn(target, id)) RemoveOwn(target, Variable_FindSlot(name));
}

void F_RemoveFromHash(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    ValueFree(&result);
    result = RValue_Undefined();
    CScriptObject* target = Target(args, self, other);
    if (target) RemoveOwn(target, Arg_GetInt32(args, 1));
}

void F_NamesCount(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    CScriptObject* target = Target(args, self, other);
    // The count tells two cases apart: -1 means no target was found, 0 means a target without
    // named members.
    int n = -1;
    if (target) {
        n = 0;
        if (const SlotMap* map = target->m_members)
            for (int i = 0; i < map->capacity; ++i) n += Names(map->entries[i]);
    }
    ArrayCommon_SetReal(result, n);
}

void F_GetNames(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    CScriptObject* target = Target(args, self, other);
    const SlotMap* map = target ? target->m_members : nullptr;
    // The array is made before the early return, so a missing target or an object without members
    // answers an empty array.
    ScriptArray* names = ArrayCommon_NewResult(result, map ? map->used + 1 : 0);
    if (!names || !map) return;
    for (int i = 0; i < map->capacity; ++i) {
        const SlotMapEntry& e = map->entries[i];
        // Used entries lie scattered over the whole capacity, so each one is tested. Id 99999 is
        // left out even when it has a name.
        if (!Names(e) || e.id == 99999) continue;
        // The local starts as undefined so that setting its text has a valid old value to release.
        RValue name = RValue_Undefined();
        StringBuiltins_SetResultText(name, Variable_GetName(e.id));
        ArrayCommon_Append(names, &name);
        ValueFree(&name);
    }
}

void F_GetHash(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const char* name = Arg_GetString(args, 0);
    // Asking for the hash of a new name gives that name a slot, so the id can be used at once with
    // the set-from-hash form. The -1 makes the hash functions do nothing.
    ArrayCommon_SetReal(result, std::strcmp(name, "@@Dispose@@") == 0 ? -1 : WriteId(name));
}

void F_StaticGet(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const RValue& v = args[0];
    // Three cases: a method answers the statics of its function, any other struct its prototype,
    // and the rest, instances included, are read as a function index further down.
    if (v.kind == VALUE_OBJECT && v.obj && v.obj->m_kind != OBJKIND_INSTANCE) {
        if (v.obj->m_kind == OBJKIND_METHOD) SetObject(result, Script_GetStatics(Method_GetFunctionIndex(&v)));
        else SetObject(result, v.obj->m_prototype);
        return;
    }
    SetObject(result, Script_GetStatics(Arg_GetInt32(args, 0)));
}

void F_StaticSet(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    ValueFree(&result);
    result = RValue_Undefined();
    CScriptObject* target = Arg_GetStruct(args, 0);
    CScriptObject* statics = Arg_GetStruct(args, 1);
    if (!target || !statics) return;
    int guard = 0;
    // The walk starts at the new statics and climbs. Meeting the target means the assignment would
    // close a loop, and static_set(a, a) is caught at the first step.
    for (CScriptObject* p = statics; p; p = p->m_prototype) {
        // The count also ends the walk on a chain that already loops without passing through the
        // target; it raises the same error.
        if (p == target || ++guard > 4096) {
            Error_Raise("static_set :: infinite loop detected, unable to set");
            return;
        }
    }
    target->m_prototype = statics;
    // The collector has to be told of the new link from target to statics, as the prototype was
    // stored directly.
    GC_WriteBarrier(target, statics);
}

// The callback may add and remove members: the ids are taken first, and each
// call gets its own counted copies of the name and the value.
void F_StructForeach(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    ValueFree(&result);
    result = RValue_Undefined();
    if (args[0].kind != VALUE_OBJECT || !args[0].obj) {
        Error_Raise("struct_foreach :: argument 0 should be of type struct");
        return;
    }
    RValue* callable = Arg_GetCallable(args, 1, self, other);
    if (!callable) return;
    RValue keep[2];
    // The struct and the callback are held by copies of their own, so they stay alive even if the
    // callback drops the last other reference to either.
    ValueInitCopy(&keep[0], &args[0]);
    ValueInitCopy(&keep[1], callable);
    // Releases both copies on every way out. It is declared after both are filled, so its
    // destructor never meets an uninitialised value.
    struct Release {
        RValue* v;
        ~Release() { ValueFree(&v[0]); ValueFree(&v[1]); }
    } release{keep};
    CScriptObject* object = keep[0].obj;
    std::vector<int> ids;
    if (const SlotMap* map = object->m_members) {
        ids.reserve(size_t(map->used));
        for (int i = 0; i < map->capacity; ++i)
            if (map->entries[i].hash > 0) ids.push_back(map->entries[i].id);
    }
    for (int id : ids) {
        // The cell is looked up again for each id, as an earlier call may have removed the member;
        // it is then skipped. Members added during the loop are not visited, since the id list is
        // fixed.
        RValue* cell = object->FindOwnSlot(id);
        if (!cell) continue;
        // Every value starts as undefined, so Drop can free all three however far the step got.
        RValue call[2] = {RValue_Undefined(), RValue_Undefined()};
        RValue ignored = RValue_Undefined();
        struct Drop {
            RValue* a;
            RValue* r;
            ~Drop() { ValueFree(&a[0]); ValueFree(&a[1]); ValueFree(r); }
        } drop{call, &ignored};
        StringBuiltins_SetResultText(call[0], Variable_GetName(id));
        ValueCopy(&call[1], cell);
        // The cell pointer is not used after this call, which may change the object's members.
        // Whatever the callback returns is discarded.
        ArrayCommon_Call(self, other, &keep[1], &ignored, 2, call);
    }
}

} // namespace

void Reflection_InitFunctions()
{
    // The instance and struct forms share handlers (exists, get, set, names,
    // count, remove); the Misc registration takes the names in this order.
    static const BuiltinFunction kBuiltins[] = {
        {"variable_global_exists", F_GlobalExists, 1},
        {"variable_global_get", F_GlobalGet, 1},
        {"variable_global_set", F_GlobalSet, 2},
        {"variable_instance_exists", F_Exists, 2},
        {"variable_instance_get", F_Get, 2},
        {"variable_instance_set", F_Set, 3},
        {"variable_instance_get_names", F_GetNames, 1},
        {"variable_instance_names_count", F_NamesCount, 1},
        {"variable_struct_exists", F_Exists, 2},
        {"variable_struct_get", F_Get, 2},
        {"variable_struct_set", F_Set, 3},
        {"variable_struct_set_pre", F_SetKeeping<false>, 3},
        {"variable_struct_set_post", F_SetKeeping<true>, 3},
        {"variable_struct_get_names", F_GetNames, 1},
        {"variable_struct_names_count", F_NamesCount, 1},
        {"variable_struct_remove", F_Remove, 2},
        {"variable_clone", F_VariableClone, -1},
        {"variable_get_hash", F_GetHash, 1},
        {"struct_exists", F_Exists, 2},
        {"struct_exists_from_hash", F_ExistsFromHash, 2},
        {"struct_get", F_Get, 2},
        {"struct_get_from_hash", F_GetFromHash, 2},
        {"struct_set", F_Set, 3},
        {"struct_set_from_hash", F_SetFromHash, 3},
        {"struct_get_names", F_GetNames, 1},
        {"struct_names_count", F_NamesCount, 1},
        {"struct_remove", F_Remove, 2},
        {"struct_remove_from_hash", F_RemoveFromHash, 2},
        {"struct_foreach", F_StructForeach, 2},
        {"static_get", F_StaticGet, 1},
        {"static_set", F_StaticSet, 2},
    };
    Function_AddTable(kBuiltins);
    // Registering variable_clone in the table is not enough by itself: this call installs the
    // member copy it uses.
    Clone_Init();
}
