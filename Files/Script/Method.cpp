// Method objects and the method call path.
#include "Files/Script/Method.h"
#include "Files/Script/ScriptValueRun.h"
#include "Files/Script/VMInternal.h"
#include "Files/Script/ScriptLookup.h"
#include "Files/Script/Error.h"
#include "Files/Script/Convert.h"
#include "Files/Script/Args.h"
#include "Files/Script/VarNames.h"
#include "Files/Script/Roots.h"
#include "Files/Script/VariableAccess.h"
#include "Platform/MemoryManager.h"

#include <cstring>
#include <unordered_map>

namespace {
// Makes method values, binds them to a self and runs them, whether the body is script code, a
// built-in handler or a native taking argument pointers. Creation starts in Method_New; the index
// and copy routes fill in the body, and Bind fixes the self. The value-level callers choose self
// and other, then mostly hand over to Method_Call, which picks the kind of body. Property
// accessors take a parallel, simpler route through RunAccessor. The rooted prototype, the cache of
// unbound methods and the "length" slot are shared state, which Method_Shutdown forgets.
CScriptObject* g_MethodPrototype = nullptr;
int32_t g_MethodPrototypeIndex = -1;
// Negative until LengthSlot first asks for it, and again after Method_Shutdown.
int g_LengthSlot = -1;

int LengthSlot()
{
    if (g_LengthSlot < 0) g_LengthSlot = Variable_GetOrAddSlot("length");
    return g_LengthSlot;
}

} // namespace

// Expects self to be the method being printed. A script's name wins over a built-in's; a method
// with neither, such as one with an index of 100000 or more and no script, prints as plain
// "function".
void Function_ToString(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    auto* o = reinterpret_cast<CScriptObject*>(self);
    const char* name = nullptr;
    if (o && o->m_kind == OBJKIND_METHOD) {
        auto* m = static_cast<CScriptMethod*>(o);
        if (m->m_script) name = m->m_script->name;
        else if (m->m_functionIndex >= 0 && m->m_functionIndex < 100000) {
            const BuiltinFunction* fn = Function_Get(m->m_functionIndex);
            name = fn ? fn->name : nullptr;
        }
    }
    if (!name) { RValue_SetString(&result, "function"); return; }
    // Nine characters for "function " plus the terminating zero: a name of 3 characters needs 13
    // bytes.
    size_t n = strlen(name) + 10;
    char* buf = (char*)MemMgr_AllocNoClear(n);
    snprintf(buf, n, "function %s", name);
    RValue_SetString(&result, buf);
    MemMgr_Free(buf);
}

namespace {

// One unbound method per function index, made on first use and rooted for
// the rest of the run.
std::unordered_map<int32_t, CScriptMethod*> g_MethodCache;

// A weak reference no script sees: it keeps no prototype or members, only
// its place in the target's list, which the target's destruction clears.
WeakRef* WeakLink_New(CScriptObject* target)
{
    WeakRef* link = new WeakRef();
    link->m_target = nullptr;
    link->InitAllocated(0, VALUE_UNSET, OBJKIND_WEAKREF);
    // A link that got no table index is discarded; the null return makes Bind fall back to an
    // ordinary reference.
    if (link->m_tableIndex < 0) {
        delete link;
        return nullptr;
    }
    Object_AddWeakRef(target, link);
    return link;
}

// The method's bound self becomes the object (undefined for none). The
// world deletes its instances itself, whoever still refers to them: an
// instance is reached through a weak link, so a method that outlives it
// neither marks nor runs on freed memory.
void Bind(CScriptMethod* m, CScriptObject* self)
{
    // The old link must go first: Method_BoundSelf and Mark prefer m_bindExtra to m_boundSelf, so
    // a leftover link would hide the new self.
    m->m_bindExtra = nullptr;
    if (!self) {
        m->m_boundSelf = RValue_Undefined();
        return;
    }
    // The raw pointer is stored for an instance too, so read the bound self through
    // Method_BoundSelf, which follows the weak link when there is one.
    m->m_boundSelf.obj = self;
    m->m_boundSelf.flags = 0;
    m->m_boundSelf.kind = VALUE_OBJECT;
    if (self->m_kind == OBJKIND_INSTANCE) {
        if (WeakRef* link = WeakLink_New(self)) {
            m->m_bindExtra = link;
            GC_WriteBarrier(m, link);
            return;
        }
    }
    // Reached for structs and for an instance without a link: the method then holds a strong
    // reference, which Mark follows.
    GC_WriteBarrier(m, self);
}

// Releases what result held before overwriting it, so result must already be an initialised value.
void SetMethodResult(RValue& result, CScriptMethod* m)
{
    ValueRelease(&result);
    result.obj = m;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// The method for function index f (built-in, script by code or table index,
// extension), unbound; null when f names none of them.
CScriptMethod* MakeForFunction(int32_t f)
{
    if (f == -1) return nullptr;
    // The low 24 bits carry the index and 0x1000000 is a flag above them. 0x1000005 gives k = 5
    // and still finds built-in 5, but a flagged number past the built-ins gives null below.
    const int32_t k = f & 0xFFFFFF;
    if (k < g_FunctionCount) {
        CScriptMethod* m = Function_CreateNative(g_Functions[k].handler, g_Functions[k].argc);
        if (m) m->m_functionIndex = k;
        return m;
    }
    if (f & 0x1000000) return nullptr;
    int scriptIndex = -1;
    // Numbers between the built-ins and 100000 are code indices and are translated to a script
    // table position; from 100000 up the position is the remainder, so 100007 means script 7.
    if (k < 100000) {
        if (const CScript* byCode = Script_FindByCode(k)) scriptIndex = Script_IndexOf(byCode);
    }
    else if (k - 100000 < Script_Count()) scriptIndex = k - 100000;
    RValue made;
    if (scriptIndex >= 0) Method_MakeForIndex(&made, 100000 + scriptIndex);
    else if (k >= 500001) Method_MakeForIndex(&made, k);
    else return nullptr;
    return static_cast<CScriptMethod*>(made.obj);
}
} // namespace

// With fewer than two arguments, an object that is not a method, or a number that names no
// function, the result stays as ValueFree left it.
void F_Method(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    ValueFree(&result);
    if (argc < 2) return;
    // The target: undefined leaves the method unbound; an id is resolved as
    // a variable target is (-16 also leaves it unbound).
    CScriptObject* target = nullptr;
    const uint32_t k = args[0].Kind();
    if (k == VALUE_OBJECT) target = args[0].obj;
    else if (k != VALUE_UNDEFINED) {
        const int32_t id = RValue_ToInt32(&args[0]);
        target = Variable_FirstTargetInstance(id, reinterpret_cast<CScriptObject*>(self),
                                              reinterpret_cast<CScriptObject*>(other));
        if (!target && id != -16) {
            Error_Raise("Unable to find instance for id %d", id);
            return;
        }
    }
    const RValue* function = &args[1];
    if (function->Kind() == VALUE_OBJECT) {
        if (!function->obj || function->obj->m_kind != OBJKIND_METHOD) return;
        auto* given = static_cast<CScriptMethod*>(function->obj);
        // A script's method is made anew (bound when there is a target); a
        // built-in's function value is the answer itself, never rebound.
        if (given->m_script) Method_MakeBound(&result, target, function);
        else ValueInitCopy(&result, function);
        return;
    }
    const int32_t f = RValue_ToInt32(function);
    // Only unbound methods are shared through the cache; a bound one carries its own target and is
    // made anew for each call.
    if (!target) {
        auto it = g_MethodCache.find(f);
        // An entry counts only while its method is still rooted. After a reset of the object layer
        // the cached pointer may be stale, so it is looked up among the roots before anything
        // reads through it.
        if (it != g_MethodCache.end() && GCRoots_Contains(it->second)) {
            SetMethodResult(result, it->second);
            return;
        }
    }
    CScriptMethod* m = MakeForFunction(f);
    if (!m) return;
    if (target) Bind(m, target);
    else {
        // The key is the number as given, not the masked one, so 5 and 0x1000005 have separate
        // entries.
        g_MethodCache[f] = m;
        // The cache holds a bare pointer that the collector does not see; the root keeps the
        // method alive.
        GCRoots_Add(m);
    }
    SetMethodResult(result, m);
}

// Finds the index by searching the tables for the method's body instead of trusting
// m_functionIndex. Script table position 7 comes back as 100007; a value that is not a method, or
// a body found in no table, gives -1.
int32_t Method_GetFunctionIndex(const RValue* value)
{
    if (value->Kind() != VALUE_OBJECT || !value->obj || value->obj->m_kind != OBJKIND_METHOD) return -1;
    const auto* m = static_cast<const CScriptMethod*>(value->obj);
    if (!m->m_script && !m->m_ptrNative) {
        // Built-ins are matched by handler address from the end, so of several entries sharing a
        // handler the highest index is returned.
        for (int i = g_FunctionCount - 1; i >= 0; --i)
            if (m->m_native && g_Functions[i].handler == m->m_native) return i;
        return -1;
    }
    for (int i = Script_Count() - 1; i >= 0; --i) {
        const CScript* s = Script_Get(i);
        if (!s) continue;
        // An entry with code must be the very same script; one without code matches when its
        // native function is the method's.
        if (s->code ? s == m->m_script
                    : (s->native && m->m_ptrNative && reinterpret_cast<void*>(s->native->function) == reinterpret_cast<void*>(m->m_ptrNative)))
            return 100000 + i;
    }
    return -1;
}


CScriptMethod::CScriptMethod()
{
    m_env = RValue_Unset();
    m_boundSelf = RValue_Unset();
}

CScriptMethod::~CScriptMethod() = default;

// Adds the references kept in fields outside the object's variables. Another field that refers to
// a collected object has to be queued here too, or its target can be freed while the method still
// uses it.
bool CScriptMethod::Mark(uint32_t* bitmap, int capacity)
{
    if (!CScriptObject::Mark(bitmap, capacity)) return false;
    // A bound instance is the world's to keep: only its weak link is marked.
    const RValue* bound = m_bindExtra ? nullptr : &m_boundSelf;
    if (m_bindExtra) GC_QueueMark(static_cast<WeakRef*>(m_bindExtra), false);
    for (const RValue* v : {static_cast<const RValue*>(&m_env), bound}) {
        if (!v) continue;
        uint32_t k = v->kind & VALUE_KIND_MASK;
        // An array is not queued itself; its holder object stands for it.
        if (k == VALUE_ARRAY && v->arr) GC_QueueMark(v->arr->holder, false);
        else if (k == VALUE_OBJECT && v->obj) GC_QueueMark(v->obj, false);
    }
    if (m_ctorPrototype) GC_QueueMark(m_ctorPrototype, false);
    return true;
}

// Ends with delete this, so the method must come from new and must not be touched after the call.
void CScriptMethod::Free(bool keepSmallMap)
{
    CScriptObject::Free(keepSmallMap);
    delete this;
}

void CScriptMethod::ThreadFree(bool keepSmallMap, GCFreeBatch* batch)
{
    FreeVariables(keepSmallMap, batch);
    delete this;
}

CScriptObject* Method_GetPrototype()
{
    // Rooted while it exists; a reset of the object layer (which forgets the
    // root holder) makes a new one.
    if (!g_MethodPrototype || !GCRoots_Contains(g_MethodPrototype)) {
        g_MethodPrototype = CScriptObject::Alloc(1, VALUE_UNSET, OBJKIND_STRUCT);
        g_MethodPrototype->m_className = "[[Method]]";
        // Built by hand because Method_New asks for this prototype, which is not rooted yet at
        // this point; calling it here would recurse without end.
        auto* ts = new CScriptMethod();
        ts->InitAllocated(0, VALUE_UNSET, OBJKIND_METHOD);
        ts->m_className = "Function";
        ts->m_native = Function_ToString;
        g_MethodPrototype->SetSlotObject(Variable_GetOrAddSlot("toString"), ts, 0);
        g_MethodPrototypeIndex = g_MethodPrototype->m_tableIndex;
        GCRoots_Add(g_MethodPrototype);
    }
    return g_MethodPrototype;
}

// The new method has no body and no bound self; the caller fills in a script, a handler or a
// function index before it can run anything.
CScriptMethod* Method_New()
{
    auto* m = new CScriptMethod();
    m->InitAllocated(0, VALUE_UNSET, OBJKIND_METHOD);
    m->m_className = "method";
    m->m_prototype = Method_GetPrototype();
    return m;
}

// Returns the bare table position, without the 100000 that function indices add; -1 when the
// script is not in the table.
int Script_IndexOf(const CScript* script)
{
    for (int i = 0, n = Script_Count(); i < n; ++i)
        if (Script_Get(i) == script) return i;
    return -1;
}


// Does not check fi: a number without a script or handler still yields a method that carries only
// the index, so callers test it first. The value is overwritten without a release and must own
// nothing beforehand.
void Method_MakeForIndex(RValue* value, int fi)
{
    CScriptMethod* m = Method_New();
    if (fi >= 100000 && fi < 500000) m->m_script = Script_Get(fi - 100000);
    else if (fi >= 0 && fi < 100000) {
        const BuiltinFunction* fn = Function_Get(fi);
        m->m_native = fn ? fn->handler : nullptr;
    }
    m->m_functionIndex = fi;
    m->m_boundSelf = RValue_Undefined();
    value->obj = m;
    value->flags = 0;
    value->kind = VALUE_OBJECT;
}

// Binds a fresh copy and leaves the given method as it was, so others holding it keep their own
// self. An invalid index raises and leaves value unchanged.
void Method_MakeBound(RValue* value, CScriptObject* self, const RValue* function)
{
    RValue made;
    if ((function->kind & VALUE_KIND_MASK) == VALUE_OBJECT && function->obj && function->obj->m_kind == OBJKIND_METHOD) {
        auto* src = static_cast<CScriptMethod*>(function->obj);
        CScriptMethod* m = Method_New();
        m->m_script = src->m_script;
        m->m_native = src->m_native;
        m->m_ptrNative = src->m_ptrNative;
        // The copy keeps the captured environment, which Method_Call links behind the new locals.
        m->m_env = src->m_env;
        m->m_functionIndex = src->m_functionIndex;
        m->m_ctorPrototype = src->m_ctorPrototype;
        // Only the pointer is needed here; SetMethodResult writes the kind into the final value.
        made.obj = m;
    } else {
        int fi = RValue_ToInt32(function);
        if (!Function_IndexExists(fi)) {
            Error_Raise("attempting to call invalid function with script index %d", fi);
            return;
        }
        Method_MakeForIndex(&made, fi);
    }
    auto* m = static_cast<CScriptMethod*>(made.obj);
    Bind(m, self);
    SetMethodResult(*value, m);
}

// Null means either never bound or bound to an instance that has since been destroyed. The callers
// treat both alike and run the method on the self they were given.
CScriptObject* Method_BoundSelf(const CScriptMethod* m)
{
    if (m->m_bindExtra) return static_cast<const WeakRef*>(m->m_bindExtra)->m_target;
    return (m->m_boundSelf.kind & VALUE_KIND_MASK) == VALUE_OBJECT ? m->m_boundSelf.obj : nullptr;
}

// Rebinds in place, so everyone sharing m sees the new self; Method_MakeBound makes a copy
// instead.
void Method_SetBoundSelf(CScriptMethod* m, CScriptObject* self) { Bind(m, self); }

// The number's range decides the route: below 100000 a built-in, from 100000 to 499999 a script,
// and from FUNCTION_INDEX_EXTENSION an extension function. When nothing is found the result is
// left untouched.
void Method_CallFunctionIndex(int fi, CInstance* self, CInstance* other, RValue* result, int argc, RValue* args)
{
    if (fi >= 0 && fi < 100000) {
        const BuiltinFunction* fn = Function_Get(fi);
        if (fn && fn->handler) {
            // A handler may itself call another built-in, so the previous current function is put
            // back after it returns.
            const BuiltinFunction* saved = g_CurrentFunction;
            g_CurrentFunction = fn;
            fn->handler(*result, self, other, argc, args);
            g_CurrentFunction = saved;
        }
    } else if (fi >= 100000 && fi < 500000) {
        CScript* s = Script_Get(fi - 100000);
        if (s && s->code) VM_Execute(s->code, self, other, result, nullptr, argc, args);
    } else if (fi >= FUNCTION_INDEX_EXTENSION) {
        Function_CallExtension(self, other, fi - FUNCTION_INDEX_EXTENSION, argc, args, result);
    }
}

// Runs the first body present, in the order script, handler, pointer native, function index. It
// does not look at the bound self; callers must have resolved self and other already. Returns 2
// when an exception handler was found, else 0; the value-level callers add 1 for a value that is
// not a method.
int Method_Call(CInstance* self, CInstance* other, RValue* result, CScriptMethod* m, int argc, RValue* args)
{
    if (m->m_script && m->m_script->code) {
        CCodeEntry* code = m->m_script->code;
        CScriptObject* locals = nullptr;
        if (code->localsCount >= 1) {
            locals = Locals_Create(code->localsCount);
            // Links the captured environment behind the new locals.
            if ((m->m_env.kind & VALUE_KIND_MASK) == VALUE_OBJECT) locals->m_prev = m->m_env.obj;
        }
        // The cell is created when missing; a length that is not a plain number counts as 0 and
        // causes no padding.
        RValue* lengthCell = m->GetOrAddSlot(LengthSlot());
        double n = (lengthCell->kind & VALUE_KIND_MASK) == VALUE_NUMBER ? lengthCell->real : 0.0;
        RValue* padded = nullptr;
        // Missing arguments are filled up to the method's length. With length 3 and one argument,
        // 48 bytes are taken, the first 16 copied and entries 1 and 2 set to undefined. Lengths of
        // 65536 and more are ignored.
        if (n > argc && n < 65536) {
            int count = (int)n;
            padded = (RValue*)MemMgr_AllocNoClear((uint64_t)count * 16);
            if (!padded) Error_OutOfMemory((unsigned long long)count * 16);
            // A bitwise copy: the values still belong to the caller, so the padded block is freed
            // later without releasing its entries.
            if (argc > 0) memcpy((void*)padded, args, (size_t)argc * 16);
            for (int i = argc; i < count; ++i) padded[i] = RValue_Undefined();
            args = padded;
            argc = count;
        }
        // A script error can unwind through VM_Execute as a C++ exception; the padded block has to
        // be freed on that way out too.
        try {
            VM_Execute(code, self, other, result, locals, argc, args);
        } catch (...) {
            if (padded) MemMgr_Free(padded);
            throw;
        }
        if (padded) MemMgr_Free(padded);
        // Code with either flag may leave something behind that still refers to the locals, so
        // they are released here only when both are clear.
        if (!(code->flags & (CODE_FLAG_ARGUMENTS | CODE_FLAG_CAPTURES)) && locals) locals->Release(false);
    } else if (m->m_native) {
        OwnerStack_Push(reinterpret_cast<CScriptObject*>(self));
        m->m_native(*result, self, other, argc, args);
        OwnerStack_Pop();
    } else if (m->m_ptrNative) {
        OwnerStack_Push(reinterpret_cast<CScriptObject*>(self));
        RValue* ptrs[64];
        // Up to 64 argument pointers fit in the local array; 65 or more take a heap block. They
        // point into args itself, so the native sees the caller's values, not copies.
        RValue** argp = argc <= 64 ? ptrs : (RValue**)MemMgr_Alloc((uint64_t)argc * sizeof(RValue*));
        for (int i = 0; i < argc; ++i) argp[i] = &args[i];
        m->m_ptrNative(self, other, result, argc, argp);
        if (argp != ptrs) MemMgr_Free(argp);
        OwnerStack_Pop();
    } else if (m->m_functionIndex >= 0) {
        Method_CallFunctionIndex(m->m_functionIndex, self, other, result, argc, args);
    }
    return g_VMException.handlerFound ? 2 : 0;
}

static bool IsMethodValue(const RValue* v)
{
    return (v->kind & VALUE_KIND_MASK) == VALUE_OBJECT && v->obj && v->obj->m_kind == OBJKIND_METHOD;
}

// A bound self pushes the caller's self into other. Called from B with other C, a method bound to
// A runs with self A and other B; an unbound one runs with B and C.
int Method_CallValue(CInstance* self, CInstance* other, RValue* result, const RValue* value, int argc, RValue* args)
{
    if (!IsMethodValue(value)) return 1;
    auto* m = static_cast<CScriptMethod*>(value->obj);
    if (CScriptObject* bound = Method_BoundSelf(m)) return Method_Call(reinterpret_cast<CInstance*>(bound), self, result, m, argc, args);
    return Method_Call(self, other, result, m, argc, args);
}

// Here other is the given instance in both cases; only self changes when the method is bound.
int Method_CallValueOnSelf(CInstance* instance, RValue* result, const RValue* value, int argc, RValue* args)
{
    if (!IsMethodValue(value)) return 1;
    auto* m = static_cast<CScriptMethod*>(value->obj);
    CInstance* self = instance;
    if (CScriptObject* bound = Method_BoundSelf(m)) self = reinterpret_cast<CInstance*>(bound);
    return Method_Call(self, instance, result, m, argc, args);
}

CScriptMethod* Function_CreateNative(BuiltinHandler handler, int argc)
{
    CScriptMethod* m = Method_New();
    m->m_flags |= OBJFLAG_EXTENSIBLE;
    m->m_className = "Function";
    m->m_getOwn = g_ScriptState.plainStructGetOwn;
    m->m_deleteProperty = g_ScriptState.plainStructDelete;
    m->m_defineOwn = g_ScriptState.plainStructDefineOwn;
    m->m_native = handler;
    m->SetSlotInt(LengthSlot(), argc, 0);
    // Overwrites the integer just stored with a real, because Method_Call honours a length only
    // when its kind is VALUE_NUMBER.
    RValue* cell = m->FindOwnSlot(LengthSlot());
    if (cell) *cell = RValue_Number((double)argc);
    return m;
}

// Only method objects count: a number that names a function is not callable here, though
// RValue_IsFunction accepts it. Kinds outside the two lists, arrays among them, raise an error.
bool JS_IsCallable(const RValue* value)
{
    uint32_t k = value->kind & VALUE_KIND_MASK;
    switch (k) {
    case VALUE_NUMBER: case VALUE_STRING: case VALUE_UNDEFINED: case VALUE_INT32: case VALUE_INT64:
    case VALUE_NULL: case VALUE_BOOL: case VALUE_REF: case VALUE_UNSET:
        return false;
    case VALUE_OBJECT:
        return value->obj && value->obj->m_kind == OBJKIND_METHOD;
    default:
        Error_Raise("unhandled type for JS_IsCallable %d", (int)k);
        return false;
    }
}

// Drops the pointers without freeing the objects, which belong to the object layer. The next use
// makes the prototype and looks up the slot again.
void Method_Shutdown()
{
    g_MethodCache.clear();
    g_MethodPrototype = nullptr;
    g_LengthSlot = -1;
}

// Accepts a method, or a number or script reference whose index exists; references with another
// tag are refused even if their index would match a function.
bool RValue_IsFunction(const RValue* value)
{
    uint32_t k = value->kind & VALUE_KIND_MASK;
    switch (k) {
    case VALUE_OBJECT:
        return value->obj && value->obj->m_kind == OBJKIND_METHOD;
    case VALUE_NUMBER: case VALUE_INT32: case VALUE_INT64: case VALUE_BOOL:
        return Function_IndexExists(RValue_ToInt32(value));
    case VALUE_REF:
        return RValue_RefTag(value) == REFTAG_SCRIPT && Function_IndexExists(RValue_RefIndex(value));
    default:
        return false;
    }
}

// Takes a method, a function number or a script reference, with the arguments as pointers. The
// result is released before the arguments are copied, so it must not share storage with the
// callable or an argument.
RValue* Callable_Invoke(CInstance* self, CInstance* other, RValue* result, int n, const RValue* callable, RValue** args)
{
    uint32_t k = callable->kind & VALUE_KIND_MASK;
    RValue temp = RValue_Undefined();
    const RValue* value = callable;
    // Only a real method moves the caller's self into other. A callable given as a number or
    // reference is wrapped in a temporary unbound method and keeps both self and other as passed.
    bool wasMethod = k == VALUE_OBJECT;
    if (k == VALUE_REF && RValue_RefTag(callable) != REFTAG_SCRIPT) {
        Error_Raise("argument is not a method, unable to call");
        return result;
    }
    if (k == VALUE_NUMBER || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL || k == VALUE_REF) {
        int fi = k == VALUE_REF ? RValue_RefIndex(callable) : RValue_ToInt32(callable);
        if (!Function_IndexExists(fi)) {
            Error_Raise("attempting to call invalid function with script index %d", fi);
            return result;
        }
        Method_MakeForIndex(&temp, fi);
        value = &temp;
    }
    if (!IsMethodValue(value)) {
        Error_Raise("argument is not a method, unable to call");
        return result;
    }
    ValueFree(result);
    auto* m = static_cast<CScriptMethod*>(value->obj);
    if (CScriptObject* bound = Method_BoundSelf(m)) {
        if (wasMethod) other = self;
        self = reinterpret_cast<CInstance*>(bound);
    } else if (wasMethod) {
        other = self;
    }
    // This kind of native takes argument pointers itself, so the call needs no copies.
    if (m->m_ptrNative) {
        m->m_ptrNative(self, other, result, n, args);
        return result;
    }
    RValue local[8];
    // Eight arguments fit in the local array; a ninth moves them all to a heap block, which
    // Cleanup tells apart by comparing the pointers.
    RValue* copy = n <= 8 ? local : (RValue*)MemMgr_AllocNoClear((uint64_t)n * sizeof(RValue));
    for (int i = 0; i < n; ++i) ValueInitCopy(&copy[i], args[i]);
    // The destructor releases the copies and the block however the call ends, including when an
    // exception passes through.
    struct Cleanup {
        RValue* copy; int n; RValue* local;
        ~Cleanup()
        {
            for (int i = 0; i < n; ++i) ValueFree(&copy[i]);
            if (copy != local) MemMgr_Free(copy);
        }
    } cleanup{copy, n, local};
    if (!m->m_script && !m->m_native && m->m_functionIndex >= FUNCTION_INDEX_EXTENSION)
        Method_CallFunctionIndex(m->m_functionIndex, self, other, result, n, copy);
    else
        Method_Call(self, other, result, m, n, copy);
    return result;
}

namespace {

// Runs accessor method m on self with the given arguments; locals are made
// and linked like a method call's, and released unless the code may have
// captured them.
void RunAccessor(CScriptMethod* m, CInstance* self, RValue* result, int argc, RValue* args)
{
    if (m->m_script && m->m_script->code) {
        CCodeEntry* code = m->m_script->code;
        CScriptObject* locals = nullptr;
        if (code->localsCount >= 1) {
            locals = Locals_Create(code->localsCount);
            if ((m->m_env.kind & VALUE_KIND_MASK) == VALUE_OBJECT) locals->m_prev = m->m_env.obj;
        }
        // Both ways out of the call pop the owner again, so an error in an accessor leaves the
        // owner stack balanced.
        OwnerStack_Push(reinterpret_cast<CScriptObject*>(self));
        try {
            // The accessor's self also serves as other, and the arguments go in as given, without
            // the padding Method_Call does.
            VM_Execute(code, self, self, result, locals, argc, args);
        } catch (...) {
            OwnerStack_Pop();
            throw;
        }
        OwnerStack_Pop();
        if (!(code->flags & CODE_FLAG_CAPTURES) && locals) locals->Release(false);
    } else if (m->m_native) {
        OwnerStack_Push(reinterpret_cast<CScriptObject*>(self));
        m->m_native(*result, self, self, argc, args);
        OwnerStack_Pop();
    }
}

// Member 0 is the getter and 1 the setter. There are three outcomes: the method; null with unset
// true when the property has no such accessor; null with unset false when the value is not a
// property or the cell holds something else.
CScriptMethod* AccessorMethod(const RValue* property, int member, bool* unset)
{
    *unset = false;
    if ((property->kind & VALUE_KIND_MASK) != VALUE_OBJECT || !property->obj || property->obj->m_kind != OBJKIND_NEWPROPERTY)
        return nullptr;
    RValue* cell = property->obj->FindOwnSlot(member);
    if (!cell || cell->kind == VALUE_UNSET) { *unset = true; return nullptr; }
    // "@@NewProperty@@" stores its methods with the accessor kind (11).
    const uint32_t k = cell->kind & VALUE_KIND_MASK;
    if ((k != VALUE_OBJECT && k != VALUE_ACCESSOR) || !cell->obj || cell->obj->m_kind != OBJKIND_METHOD) return nullptr;
    return static_cast<CScriptMethod*>(cell->obj);
}

} // namespace

void ScriptProperty_Get(CInstance* self, RValue* result, const RValue* property)
{
    bool unset;
    CScriptMethod* getter = AccessorMethod(property, 0, &unset);
    // A property without a getter reads as an emptied result, while a value that is no property at
    // all leaves result as it was.
    if (unset) {
        ValueFree(result);
        return;
    }
    if (getter) RunAccessor(getter, self, result, 0, nullptr);
}

void ScriptProperty_Set(CInstance* self, const RValue* value, const RValue* property)
{
    bool unset;
    CScriptMethod* setter = AccessorMethod(property, 1, &unset);
    // Writing to a property without a setter does nothing and raises no error.
    if (!setter) return;
    RValue arg;
    // The setter gets its own copy, so changing its argument does not touch the caller's value.
    ValueInitCopy(&arg, value);
    // Takes whatever the setter returns, only to be discarded.
    RValue scratch = RValue_Undefined();
    try {
        RunAccessor(setter, self, &scratch, 1, &arg);
    } catch (...) {
        ValueFree(&arg);
        ValueFree(&scratch);
        throw;
    }
    ValueFree(&arg);
    ValueFree(&scratch);
}

// False means there was nothing to run: undefined, unset or index -1. True does not prove that
// code ran, as an object that is not a method and an index without a self also return it.
bool ScriptValue_Run(const RValue& value, CInstance* methodSelf, CInstance* (*indexSelf)(void*), void* context)
{
    // Held values, released however the call ends.
    struct Held {
        RValue v = RValue_Undefined();
        ~Held() { ValueFree(&v); }
    } callee, result;
    // The running script may overwrite the variable that value refers to; the held copy keeps the
    // callee alive until the call is over.
    ValueInitCopy(&callee.v, &value);
    const uint32_t kind = callee.v.Kind();
    if (kind == VALUE_UNDEFINED || kind == VALUE_UNSET) return false;
    if (kind == VALUE_OBJECT) {
        if (RValue_IsMethod(&callee.v)) Method_CallValue(methodSelf, methodSelf, &result.v, &callee.v, 0, nullptr);
        return true;
    }
    const int32_t index = kind == VALUE_REF ? RValue_RefIndex(&callee.v) : RValue_ToInt32(&callee.v);
    if (index == -1) return false;
    // The callback is asked for a self only on the index route, and a null answer skips the run.
    // An index below FUNCTION_INDEX_SCRIPT is a bare script number and is shifted up: 7 becomes
    // FUNCTION_INDEX_SCRIPT + 7.
    if (CInstance* self = indexSelf(context))
        Script_Execute(index < FUNCTION_INDEX_SCRIPT ? FUNCTION_INDEX_SCRIPT + index : index, self, self, 0, &result.v, nullptr);
    return true;
}
