// Deep copies: variable_clone and the member copy of CScriptObject::CopyFrom.
//
// Both walks keep their own work stack, so a chain of any depth never deepens
// the native stack. A source met twice (shared, or a cycle) maps to the one
// clone made for it. Afterwards the methods of the copy that were bound to a
// copied struct are bound to that struct's copy.
#include "Files/StdLib/Reflection.h"

#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/ArrayCommon.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// Used when the script passes no depth: containers up to 128 levels below the outermost value are
// renewed, and anything deeper is shared with the source.
constexpr int kDefaultDepth = 128;

inline CInstance* Inst(CScriptObject* p) { return reinterpret_cast<CInstance*>(p); }

bool IsObject(const RValue& v) { return v.Kind() == VALUE_OBJECT; }

// Holds the state of one copy job. Clone fills m_visited (source to counted clone) and m_cloneOf
// (source object to plain pointer); Fixup reads m_cloneOf alone, so it still works after
// ClearVisited. Several Clone calls on one Cloner share both maps, so a source reached from two
// roots gets one clone, provided ClearVisited has not run in between.
class Cloner {
public:
    ~Cloner()
    {
        // Tasks remain here when a failure ended the loop early. Each holds counted copies that
        // the vector does not release by itself.
        for (Task& t : m_tasks) t.Free();
        ClearVisited();
    }

    // dest receives the clone of src (dest holds nothing).
    void Clone(RValue* dest, const RValue* src, int depth)
    {
        if (!MakeOne(dest, src, depth)) return;
        // Last in, first out: the elements of an array are filled from the highest index down, and
        // a nested container is finished before its earlier siblings. On failure dest keeps
        // whatever was built so far.
        while (!m_tasks.empty() && !m_failed) {
            Task t = m_tasks.back();
            m_tasks.pop_back();
            RValue made = RValue_Unset();
            if (MakeOne(&made, &t.src, t.depth)) Store(t, &made);
            // Store gives the parent its own copy, so the local one is released whether or not it
            // was stored.
            ValueFree(&made);
            t.Free();
        }
    }

    // The visited sources are only needed while copying.
    void ClearVisited()
    {
        for (auto& [source, clone] : m_visited) ValueFree(&clone);
        m_visited.clear();
    }

    // Methods of the copy bound to a copied object are bound to its copy.
    void Fixup(const RValue* root, int depth)
    {
        // Guards against cycles and repeated work. Arrays enter under their holder, objects under
        // their own address.
        std::unordered_set<const void*> seen;
        std::vector<std::pair<RValue, int>> stack;
        stack.push_back({*root, depth});
        while (!stack.empty()) {
            // Taken by value, since pop_back ends the element and visit may regrow the vector. The
            // stack only borrows values; the caller's root keeps them alive.
            const RValue value = stack.back().first;
            const int d = stack.back().second;
            stack.pop_back();
            // A container copied at depth 0 holds elements copied at depth -1, which are still the
            // source's own. Stopping here keeps Rebind from altering a method that the original
            // uses too.
            if (d <= 0) continue;
            auto visit = [&](const RValue& v) {
                if (RValue_IsMethod(&v)) {
                    seen.insert(v.obj);
                    Rebind(static_cast<CScriptMethod*>(v.obj));
                } else if (v.Kind() == VALUE_ARRAY || IsObject(v)) {
                    stack.push_back({v, d - 1});
                }
            };
            if (value.Kind() == VALUE_ARRAY) {
                if (!value.arr) {
                    Error_Raise("Fixup_Scriptrefs: NULL array pointer");
                    return;
                }
                if (!seen.insert(value.arr->holder).second) continue;
                for (int i = value.arr->length - 1; i >= 0; --i) visit(value.arr->elements[i]);
            } else if (IsObject(value)) {
                if (!value.obj) {
                    Error_Raise("Fixup_Scriptrefs: NULL object pointer");
                    return;
                }
                if (!seen.insert(value.obj).second) continue;
                if (const SlotMap* map = value.obj->m_members)
                    for (int i = 0; i < map->capacity; ++i)
                        if (map->entries[i].hash > 0) visit(*map->entries[i].cell);
            }
        }
    }

    std::unordered_map<CScriptObject*, CScriptObject*> m_cloneOf;

private:
    // One element or member still to copy: the source, its depth and where
    // the copy goes (an array index or a slot id of the parent copy).
    struct Task {
        // Both values are counted copies, so the source and the unfinished parent stay alive until
        // the task is done. Tasks move through the vector as plain bits, so Free must run exactly
        // once for each.
        RValue src;
        RValue parent;
        int    key;
        int    depth;
        void Free()
        {
            ValueFree(&src);
            ValueFree(&parent);
        }
    };

    void Push(const RValue& src, const RValue& parent, int key, int depth)
    {
        Task t;
        ValueInitCopy(&t.src, &src);
        ValueInitCopy(&t.parent, &parent);
        t.key = key;
        t.depth = depth;
        m_tasks.push_back(t);
    }

    void Store(const Task& t, RValue* made)
    {
        // The parent's kind decides what key means: an index for an array, a slot id for an
        // object.
        if (t.parent.Kind() == VALUE_ARRAY) ArrayCommon_Store(t.parent.arr, t.key, made);
        else if (made->Kind() != VALUE_UNSET) VariableAccess_SetVariable(t.parent.obj, t.key, ARRAY_INDEX_NONE, made);
    }

    void Remember(const void* source, const RValue* clone)
    {
        RValue kept;
        ValueInitCopy(&kept, clone);
        m_visited.emplace(source, kept);
    }

    void Rebind(CScriptMethod* m)
    {
        // An unbound method, or one bound to something that was not copied, keeps its binding.
        CScriptObject* bound = Method_BoundSelf(m);
        if (!bound) return;
        auto it = m_cloneOf.find(bound);
        if (it == m_cloneOf.end()) return;
        Method_SetBoundSelf(m, it->second);
    }

    // Makes dest the copy of src: a plain copy, a visited clone, or a new
    // container whose elements are queued. False when nothing is to be stored.
    bool MakeOne(RValue* dest, const RValue* src, int depth)
    {
        const uint32_t kind = src->Kind();
        if (kind == VALUE_ARRAY || kind == VALUE_OBJECT) {
            // Looked up before the depth test, so a source already cloned gives its clone even
            // where the limit would have shared it. Null pointers are never remembered and so
            // never match.
            auto it = m_visited.find(kind == VALUE_ARRAY ? static_cast<const void*>(src->arr) : src->obj);
            if (it != m_visited.end()) {
                ValueCopy(dest, &it->second);
                return true;
            }
        }
        // Depth counts the levels still to renew. With 0 at the root, the outer array is new while
        // its elements arrive with -1 and are plain copies, so nested arrays stay shared.
        if (depth < 0) {
            ValueCopy(dest, src);
            return true;
        }
        switch (kind) {
        case VALUE_UNSET:
            Fail("variable_clone :: argument is unset");
            return false;
        case VALUE_NUMBER: case VALUE_STRING: case VALUE_PTR: case VALUE_UNDEFINED:
        case VALUE_INT32: case VALUE_INT64: case VALUE_BOOL: case VALUE_REF:
            ValueCopy(dest, src);
            return true;
        case VALUE_ARRAY: return MakeArray(dest, src, depth);
        case VALUE_OBJECT: return MakeObject(dest, src, depth);
        // False without m_failed: this one value is skipped and the rest of the queue goes on,
        // whereas Fail stops the whole walk.
        default: return false;   // the copy holds nothing in their place
        }
    }

    bool MakeArray(RValue* dest, const RValue* src, int depth)
    {
        if (!src->arr) {
            ValueCopy(dest, src);
            return true;
        }
        const int n = src->arr->length;
        ScriptArray* copy = ArrayCommon_NewResult(*dest, n);
        if (!copy) {
            m_failed = true;
            return false;
        }
        copy->length = n;
        // Must come before the elements are handled. For an array whose element 0 is itself, the
        // queued task then finds this clone and stores it at index 0 instead of copying forever.
        Remember(src->arr, dest);
        m_cloneOf[src->arr->holder] = copy->holder;
        for (int i = 0; i < n; ++i) Push(src->arr->elements[i], *dest, i, depth - 1);
        return true;
    }

    bool MakeObject(RValue* dest, const RValue* src, int depth)
    {
        CScriptObject* source = src->obj;
        if (!source) {
            Fail("variable_clone(): Trying to clone variable of object type but object pointer is null");
            return false;
        }
        CScriptObject* copy = nullptr;
        if (source->m_kind == OBJKIND_STRUCT) {
            copy = Struct_New();
        } else if (source->m_kind == OBJKIND_METHOD) {
            copy = CopyMethod(static_cast<CScriptMethod*>(source));
        } else if (source->m_kind == OBJKIND_PROTOTYPE) {
            Fail("variable_clone(): Unable to clone a static structure");
            return false;
        } else {
            DebugConsole.Output(
                "variable_clone(): Trying to clone unsupported object type - object will only be shallow copied\n");
            ValueCopy(dest, src);
            return true;
        }
        if (!copy) {
            m_failed = true;
            return false;
        }
        // The prototype is shared, not cloned: the copy points at the same static structure as its
        // source.
        copy->m_className = source->m_className;
        copy->m_prototype = source->m_prototype;
        if (copy->m_prototype) GC_WriteBarrier(copy, copy->m_prototype);
        ValueFree(dest);
        dest->obj = copy;
        dest->flags = 0;
        dest->kind = VALUE_OBJECT;
        Remember(source, dest);
        m_cloneOf[source] = copy;
        if (const SlotMap* map = source->m_members)
            for (int i = 0; i < map->capacity; ++i) {
                const SlotMapEntry& e = map->entries[i];
                // A hash of 0 or below marks a slot without a member. Unset members are left out
                // here, while an unset array element reaches MakeOne and raises the error, unless
                // the depth limit has already been passed.
                if (e.hash > 0 && e.cell->Kind() != VALUE_UNSET) Push(*e.cell, *dest, e.id, depth - 1);
            }
        return true;
    }

    static CScriptObject* CopyMethod(const CScriptMethod* source)
    {
        CScriptMethod* m = Method_New();
        if (!m) return nullptr;
        m->m_script = source->m_script;
        m->m_native = source->m_native;
        m->m_ptrNative = source->m_ptrNative;
        ValueCopy(&m->m_env, &source->m_env);
        m->m_ctorPrototype = source->m_ctorPrototype;
        m->m_hasInstance = source->m_hasInstance;
        m->m_construct = source->m_construct;
        // Still the source's binding at this point. For a struct s holding a method bound to s,
        // Rebind later swaps s for its copy.
        Method_SetBoundSelf(m, Method_BoundSelf(source));
        m->m_functionIndex = source->m_functionIndex;
        m->m_flags = source->m_flags;
        if (m->m_env.Kind() == VALUE_OBJECT && m->m_env.obj) GC_WriteBarrier(m, m->m_env.obj);
        if (m->m_ctorPrototype) GC_WriteBarrier(m, m->m_ctorPrototype);
        return m;
    }

    void Fail(const char* message)
    {
        // Set before raising, so the loop in Clone ends even if Error_Raise returns.
        m_failed = true;
        Error_Raise("%s", message);
    }

    std::vector<Task> m_tasks;
    std::unordered_map<const void*, RValue> m_visited;
    bool m_failed = false;
};

} // namespace

void F_VariableClone(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ValueFree(&result);
    result = RValue_Undefined();
    if (argc < 1) return;
    // A negative depth counts as 0, so the outermost container is renewed whatever the script
    // passes.
    const int depth = argc > 1 ? std::max(Arg_GetInt32(args, 1), 0) : kDefaultDepth;
    RValue made = RValue_Unset();
    // Releases made on every way out, including an unwinding error; result takes its own copy at
    // the end.
    struct Drop {
        RValue* v;
        ~Drop() { ValueFree(v); }
    } drop{&made};
    Cloner cloner;
    cloner.Clone(&made, &args[0], depth);
    cloner.ClearVisited();
    cloner.Fixup(&made, depth);
    // A failed root leaves made unset, and the script then receives undefined.
    if (made.Kind() != VALUE_UNSET) ValueCopy(&result, &made);
}

namespace {

// Every member of source, copied one level deep, replaces dest's member of
// the same id; an instance's built-in variables go through their setters.
void Struct_CopyDeep(CScriptObject* dest, CScriptObject* source)
{
    if (!dest || !source || !source->m_members) return;
    if (!dest->m_members) dest->CreateSlotMap();
    Cloner cloner;
    // Lets Fixup move methods bound to source over to dest, which was not made by this Cloner.
    cloner.m_cloneOf[source] = dest;
    // Reading source's map ends before the first write, so no insert, removal or setter runs while
    // its entries are being walked.
    std::vector<std::pair<int, RValue>> members;
    const SlotMap* map = source->m_members;
    for (int i = 0; i < map->capacity; ++i)
        if (map->entries[i].hash > 0) members.push_back({map->entries[i].id, *map->entries[i].cell});
    for (auto& [id, value] : members) {
        RValue* cell = RValuePool_Alloc();
        *cell = RValue_Unset();
        // Depth 1 renews the member's container and the containers directly inside it; what those
        // hold arrives with -1 and is shared.
        cloner.Clone(cell, &value, 1);
        // Built-in ids run from 0 up to builtinGlobalMark. The setter gets the value, so the pool
        // cell is only temporary here; on the other path the slot map keeps it.
        if (dest->m_kind == OBJKIND_INSTANCE && id >= 0 && id < g_VarNames.builtinGlobalMark) {
            VariableAccess_SetVariable(dest, id, ARRAY_INDEX_NONE, cell);
            ValueFree(cell);
            RValuePool_Free(cell);
            continue;
        }
        // The old cell leaves the map before the new one enters, and both its value and its pool
        // storage are given back.
        if (RValue* old = SlotMap_Remove(dest->m_members, id)) {
            ValueFree(old);
            RValuePool_Free(old);
        }
        SlotMap_Insert(dest->m_members, id, cell);
        if (RValue_IsCounted(cell->kind)) {
            CScriptObject* child = cell->Kind() == VALUE_ARRAY ? (cell->arr ? cell->arr->holder : nullptr)
                                   : cell->Kind() == VALUE_OBJECT ? cell->obj : nullptr;
            if (child) GC_WriteBarrier(dest, child);
        }
    }
    cloner.ClearVisited();
    RValue root = RValue_Undefined();
    // Built by hand without taking a count, so it must not be freed. Depth 1 limits the fixup to
    // dest's direct members.
    root.obj = dest;
    root.kind = VALUE_OBJECT;
    cloner.Fixup(&root, 1);
}

} // namespace

void Clone_Init() { Object_SetCopyDeep(Struct_CopyDeep); }
