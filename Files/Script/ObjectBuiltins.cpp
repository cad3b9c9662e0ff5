// The built-ins that compiled code calls for language constructs: new, struct
// and array literals, self, other, global, typeof, instanceof, delete,
// properties with accessors, statics of constructors, and the test helpers.
#include "Files/Script/ObjectBuiltins.h"
#include "Files/Script/Args.h"
#include "Files/Script/Code.h"
#include "Files/Script/Error.h"
#include "Files/Script/Functions.h"
#include "Files/Script/Interpreter.h"
#include "Files/Script/Method.h"
#include "Files/Script/Property.h"
#include "Files/Script/ScriptLookup.h"
#include "Files/Script/VariableAccess.h"
#include "Files/Script/VarNames.h"
#include "Files/Host/Host.h"
#include "Files/Script/Roots.h"
#include "Platform/MemoryManager.h"

#include <cstring>


namespace {

// Handlers receive CInstance pointers while the object functions take CScriptObject, and these two
// casts bridge them. They change the type only, so a null self or other stays null.
inline CScriptObject* Obj(CInstance* p) { return reinterpret_cast<CScriptObject*>(p); }
inline CInstance* Inst(CScriptObject* p) { return reinterpret_cast<CInstance*>(p); }

void SetObject(RValue& result, CScriptObject* o)
{
    // The old value is released first, because once the fields are overwritten nothing in result
    // leads to it. A null o is allowed and gives an object value without an object, which
    // F_NullObject relies on.
    ValueFree(&result);
    result.obj = o;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

void SetText(RValue& result, const char* text)
{
    ValueFree(&result);
    result.flags = 0;
    RValue_InitString(&result, text);
}

// Owner-stack bracket that holds even when a script exception passes.
struct OwnerScope {
    // The destructor does the pop, so a handler may return early or let an exception through and
    // the owner stack still balances.
    explicit OwnerScope(CScriptObject* o) { OwnerStack_Push(o); }
    ~OwnerScope() { OwnerStack_Pop(); }
};

// Calls a method on self with copies of args (references taken), releasing
// the copies afterwards.
void CallWithCopies(CScriptMethod* m, CScriptObject* self, CScriptObject* other, int argc, RValue* args)
{
    RValue scratch = RValue_Undefined();
    // Native methods take an array of pointers, so they work on the caller's own arguments, not on
    // copies. Up to 64 pointers fit on the stack; from 65 on the array comes from the heap.
    if (m->m_ptrNative) {
        RValue* ptrs[64];
        RValue** p = argc <= 64 ? ptrs : (RValue**)MemMgr_Alloc((uint64_t)argc * sizeof(RValue*));
        for (int i = 0; i < argc; ++i) p[i] = &args[i];
        m->m_ptrNative(Inst(self), Inst(other), &scratch, argc, p);
        if (p != ptrs) MemMgr_Free(p);
        ValueFree(&scratch);
        return;
    }
    RValue local[16];
    RValue* copies = argc <= 16 ? local : (RValue*)MemMgr_Alloc((uint64_t)argc * sizeof(RValue));
    for (int i = 0; i < argc; ++i) ValueInitCopy(&copies[i], &args[i]);
    // This is set up only after the copy loop has filled the n values that its destructor frees.
    // Standing before Method_Call, it runs on a normal return as well as when the method throws.
    struct Release {
        RValue* c; int n; RValue* local; RValue* s;
        ~Release()
        {
            for (int i = 0; i < n; ++i) ValueFree(&c[i]);
            if (c != local) MemMgr_Free(c);
            ValueFree(s);
        }
    } release{copies, argc, local, &scratch};
    Method_Call(Inst(self), Inst(other), &scratch, m, argc, copies);
}

} // namespace


CScriptObject* StaticStruct_Create(CCodeEntry* code, bool named)
{
    if (!code) return nullptr;
    // The struct is built once per code entry, so its values outlast a single call. A first
    // request with named false may be followed by one with named true, since the naming step below
    // also runs on an existing struct.
    if (!code->statics) {
        CScriptObject* st = CScriptObject::Alloc(0, VALUE_UNSET, OBJKIND_STRUCT);
        st->m_prototype = StructPrototype_Create();
        st->m_flags |= OBJFLAG_EXTENSIBLE;
        st->m_className = "[[Method]]";
        st->m_getOwn = StructHook_GetOwn;
        // Statics live for the whole run; only the code entry holds them.
        GCRoots_Add(st);
        code->statics = st;
    }
    CScriptObject* st = code->statics;
    if (named) {
        if (code->name) st->m_className = code->name;
        const int n = Script_Count();
        for (int i = 0; i < n; ++i) {
            CScript* s = Script_Get(i);
            if (s && s->code == code) { s->statics = st; break; }
        }
    }
    return st;
}

// ---------------------------------------------------------------------------
// Handlers

void F_NewKVLObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    (void)other;
    // The struct exists before the constructor is looked up, so result already holds it when the
    // constructor runs. A call without arguments ends with this empty struct.
    Struct_Create(&result);
    CScriptObject* made = result.obj;
    if (argc <= 0) return;
    RValue c = RValue_Undefined();
    const RValue* a0 = &args[0];
    if (a0->Kind() == VALUE_OBJECT) {
        c = *a0;
    } else if (a0->kind == VALUE_UNSET) {
        ReferenceError("Trying to find a constructor which does not exist");
    } else {
        const int fi = Arg_GetInt32(args, 0);
        // Script references start at 100000: with 50 scripts, 100007 selects Script_Get(7), while
        // 100050 is out of range and gives null. Such a number stays in c and is refused by the
        // method test below.
        CScript* script = (fi >= 100000 && fi < 100000 + Script_Count()) ? Script_Get(fi - 100000) : nullptr;
        if (script && script->name && g_GlobalInstance) {
            // The prefix is 11 characters long, so "kvl_Script_Foo" is looked up in the global
            // struct as "Foo".
            const char* bare = std::strncmp(script->name, "kvl_Script_", 11) == 0 ? script->name + 11 : script->name;
            const int slot = Variable_FindSlot(bare);
            RValue* member = slot >= 0 ? g_GlobalInstance->FindOwnSlot(slot) : nullptr;
            if (member && member->kind != VALUE_UNSET) {
                c = *member;
            } else {
                // The first use stores the new method as a global member, so the next construction
                // finds the same method and with it the same m_ctorPrototype. The name may have
                // had no slot before SetMember, hence the second slot lookup.
                RValue m = RValue_Undefined();
                Method_MakeForIndex(&m, fi);
                g_GlobalInstance->SetMember(bare, &m, 0);
                ValueFree(&m);
                const int s2 = Variable_FindSlot(bare);
                RValue* cell = s2 >= 0 ? g_GlobalInstance->FindOwnSlot(s2) : nullptr;
                if (cell) c = *cell;
            }
        } else {
            c = *a0;
        }
    }
    if (!RValue_IsMethod(&c)) {
        Error_Raise("Trying to construct something that isn't a function");
        return;
    }
    auto* m = static_cast<CScriptMethod*>(c.obj);
    // A method made for a constructor script carries the constructor flag;
    // methods made before that flag was kept are recognised by their code.
    const bool ctorCode = m->m_script && m->m_script->code && (m->m_script->code->flags & CODE_FLAG_CONSTRUCTOR);
    if (!(m->m_flags & 0x4) && !ctorCode) {
        Error_Raise("target function for 'new' must be a constructor");
        return;
    }
    // The prototype is made at the first construction and kept on the method, so structs built
    // later by the same method share it.
    if (!m->m_ctorPrototype) {
        RValue proto = RValue_Undefined();
        Struct_Create(&proto);
        m->m_ctorPrototype = proto.obj;
        GC_WriteBarrier(m, proto.obj);
    }
    if (m->m_ctorPrototype) {
        made->m_prototype = m->m_ctorPrototype;
        GC_WriteBarrier(made, m->m_ctorPrototype);
    }
    OwnerScope owner(made);
    CScriptObject* newOther;
    // A bound method gets its bound struct as other. Without one, the caller's self becomes other,
    // which is how a constructor body reaches the object that ran the construction.
    if (CScriptObject* bound = Method_BoundSelf(m)) {
        newOther = bound;
    } else {
        GC_WriteBarrier(m, made);
        newOther = Obj(self);
    }
    if (m->m_script && m->m_script->name) {
        made->m_className = m->m_script->name;
        // The shared root prototype is left out, because a new class name on it would show up for
        // unrelated structs whose chains end there.
        if (made->m_prototype && made->m_prototype != StructPrototype_Create()) made->m_prototype->m_className = m->m_script->name;
    }
    // The old flag is saved because constructors nest. With an inner construction the counter goes
    // 0, 1, 2, 1, 0, and the flag stays true until the outer one ends. The destructor restores
    // both when an exception passes.
    struct Constructing {
        bool saved;
        Constructing() : saved(g_ScriptState.constructing) { g_ScriptState.constructing = true; ++g_ScriptState.constructingCalls; }
        ~Constructing() { g_ScriptState.constructing = saved; --g_ScriptState.constructingCalls; }
    } constructing;
    // The constructor itself is args[0], so argc 3 passes two arguments on. Its return value lands
    // in the scratch value of CallWithCopies and is dropped, so result remains the new struct.
    CallWithCopies(m, made, newOther, argc - 1, args + 1);
}

void F_NewKVLArray(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    ValueFree(&result);
    RValue_InitArray(&result);
    const intptr_t savedToken = g_Arrays.ownerToken;
    g_Arrays.ownerToken = 0;
    OwnerScope owner(Obj(self));
    // Running downwards, the first write reaches the highest index and the later ones stay below
    // it. With no arguments the loop is skipped and the array stays empty.
    for (int i = argc - 1; i >= 0; --i) RValue_ArrayWrite(&result, &args[i], self, i);
    g_Arrays.ownerToken = savedToken;
}

void F_NewObject(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Struct_Create(&result);
    CScriptObject* o = result.obj;
    OwnerScope owner(o);
    // Pairs of name and value; a trailing name without a value is ignored
    // (there is nothing to store under it).
    for (int i = 0; i + 1 < argc; i += 2) {
        const char* name = args[i].Kind() == VALUE_STRING ? RValue_StringText(&args[i]) : nullptr;
        // A pair whose name is not a string is skipped together with its value. A repeated name
        // finds the same slot, so the later value replaces the earlier one.
        if (!name) continue;
        RValue* cell = o->GetOrAddSlot(Variable_GetOrAddSlot(name));
        ValueCopy(cell, &args[i + 1]);
        // The value 7 covers the writable, enumerable and configurable bits, so Object_Put may
        // change the member later and StructHook_Delete may remove it.
        cell->flags = 7;
    }
}

void F_NewProperty(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    CScriptObject* p = CScriptObject::Alloc(2, VALUE_UNSET, OBJKIND_NEWPROPERTY);
    for (int which = 0; which < 2; ++which) {
        const int argIndex = which == 0 ? 1 : 0;   // member 0 getter (argument 1), member 1 setter (argument 0)
        // The cell numbers matter to the readers: Object_Get expects the getter in member 0 and
        // Object_CanPut the setter in member 1. A side that was not given is stored as undefined,
        // which both treat as absent.
        RValue* cell = p->GetOrAddSlot(which);
        if (argIndex < argc && args[argIndex].Kind() == VALUE_OBJECT && args[argIndex].obj) {
            cell->obj = args[argIndex].obj;
            cell->flags = 0;
            cell->kind = VALUE_ACCESSOR;
            GC_WriteBarrier(p, cell->obj);
        } else {
            *cell = RValue_Undefined();
        }
    }
    SetObject(result, p);
}

void F_This(RValue& result, CInstance* self, CInstance*, int, RValue*) { SetObject(result, Obj(self)); }
void F_Other(RValue& result, CInstance*, CInstance* other, int, RValue*) { SetObject(result, Obj(other)); }
void F_Global(RValue& result, CInstance*, CInstance*, int, RValue*) { SetObject(result, g_GlobalInstance); }
void F_GlobalScope(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    SetObject(result, g_ScriptState.globalScope ? g_ScriptState.globalScope : g_GlobalInstance);
}
void F_Null(RValue& result, CInstance*, CInstance*, int, RValue*) { ValueFree(&result); result = RValue_Null(); }
// F_TypeOf answers "object" for this value and for the one from F_Null, but conversion differs:
// RValue_ParseNumber turns null into 0, while an object value without an object ends in the error
// of F_JS_ToPrimitive.
void F_NullObject(RValue& result, CInstance*, CInstance*, int, RValue*) { SetObject(result, nullptr); }

void F_GetInstance(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    CScriptObject* found = nullptr;
    const auto firstTarget = VariableAccess_WorldHooks().firstTargetInstance;
    if (argc > 0 && firstTarget) found = firstTarget(Arg_GetInt32(args, 0), Obj(self), Obj(other));
    SetObject(result, found);
}

void F_Print(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc > 0) {
        const char* text = Arg_GetString(args, 0);
        // The text is an argument of "%s" and not the format itself, so percent signs in it print
        // as they are.
        DebugConsole.Output("%s", text ? text : "");
    }
    ValueFree(&result);
}

void F_Fail(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ValueFree(&result);
    const char* text = argc > 0 ? Arg_GetString(args, 0) : "";
    Error_Raise("%s", text ? text : "");
}

void F_TypeOf(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const char* t = "undefined";
    if (argc > 0) {
        const RValue* v = &args[0];
        // An unset value gives a plain answer here, whereas F_New and F_InstanceOf throw a
        // ReferenceError for it.
        if (v->kind == VALUE_UNSET) t = "undefined";
        else switch (v->Kind()) {
        case VALUE_NUMBER: case VALUE_INT32: case VALUE_INT64: case VALUE_REF: t = "number"; break;
        case VALUE_STRING: t = "string"; break;
        case VALUE_UNDEFINED: t = "undefined"; break;
        case VALUE_OBJECT: t = (v->obj && v->obj->m_kind == OBJKIND_METHOD) ? "function" : "object"; break;
        case VALUE_NULL: t = "object"; break;
        case VALUE_BOOL: t = "boolean"; break;
        default: t = "[[unknown]]"; break;
        }
    }
    SetText(result, t);
}

void F_New(RValue& result, CInstance*, CInstance* other, int argc, RValue* args)
{
    if (argc > 0 && args[0].Kind() == VALUE_OBJECT) {
        if (!RValue_IsMethod(&args[0])) {
            Error_Raise("Trying to construct something that isn't a function");
            return;
        }
        auto* m = static_cast<CScriptMethod*>(args[0].obj);
        if (!m->m_construct) {
            Error_Raise("Trying to construct something that does not have a constructor");
            return;
        }
        OwnerScope owner(m);
        // The method goes in as self, so the construct hook can tell which function it builds for,
        // and the arguments move up by one.
        m->m_construct(result, Inst(m), other, argc - 1, args + 1);
        return;
    }
    // ReferenceError throws, so the general message below is left for a call without arguments or
    // a value that exists but is not an object.
    if (argc > 0 && args[0].kind == VALUE_UNSET) ReferenceError("Trying to find a constructor which does not exist");
    Error_Raise("Trying to construct something which isn't an object");
}

void F_Delete(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc > 0) ValueFree(&args[0]);
    ValueFree(&result);
}

void F_InstanceOf(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // The operands arrive reversed: args[0] is the right-hand side, the function, and args[1] the
    // left-hand value.
    if (argc < 2 || args[1].kind == VALUE_UNSET) ReferenceError("lhs of instanceof does not exist");
    if (args[0].kind == VALUE_UNSET) ReferenceError("rhs of instanceof does not exist");
    ValueFree(&result);
    // False is stored before the tests, so the early returns below leave a valid answer behind.
    result = RValue_Bool(false);
    if (args[0].Kind() != VALUE_OBJECT) {
        Error_Raise("Trying to look for instances of something which isn't an object");
        return;
    }
    CScriptObject* c = args[0].obj;
    if (!c) return;
    if (c->m_kind != OBJKIND_METHOD) {
        Error_Raise("Trying to find instances of something which isn't a function (2)");
        return;
    }
    auto* m = static_cast<CScriptMethod*>(c);
    if (!m->m_hasInstance) {
        Error_Raise("Trying to find instances of something which isn't a function (1)");
        return;
    }
    const int r = m->m_hasInstance(m, &args[1]);
    if (r == 2) Error_Raise("Left-hand side of instanceof is not an object");
    else if (r == 1) result = RValue_Bool(true);
}

void F_SetStatic(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    ValueFree(&result);
    VMFrame* f = g_CurrentFrame;
    if (!f || !f->code) return;
    CScriptObject* st = StaticStruct_Create(f->code, true);
    // With the static struct as its prototype, self finds statics through the chain walk of
    // Object_GetProperty.
    if (self && st) Obj(self)->m_prototype = st;
}

void F_CopyStatic(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ValueFree(&result);
    VMFrame* f = g_CurrentFrame;
    if (argc < 1 || !f || !f->code) return;
    int index = Arg_GetInt32(args, 0);
    // Both forms of a script number are accepted: 100007 and 7 each select script 7.
    if (index > 99999) index -= 100000;
    CScriptObject* mine = StaticStruct_Create(f->code, true);
    CScript* parent = Script_Get(index);
    // The parent's static struct is not created here; if the parent has none yet, no link is made.
    // Once linked, a lookup goes from the instance to its own statics and then to the parent's.
    if (!parent || !parent->code || !parent->code->statics || !mine) return;
    mine->m_prototype = parent->code->statics;
    GC_WriteBarrier(mine, parent->code->statics);
}

int Function_HasInstance(CScriptObject* method, const RValue* value)
{
    // This test comes first, so a plain number gives 0 even when the method has no usable
    // prototype in member 0, the case that gives 2.
    if (value->Kind() != VALUE_OBJECT || !value->obj) return 0;
    RValue* proto = method->FindOwnSlot(0);
    if (!proto || proto->Kind() != VALUE_OBJECT || !proto->obj) return 2;
    // The walk starts at the value's prototype and not at the value, so an object does not count
    // as an instance merely by being the prototype itself.
    for (CScriptObject* p = value->obj->m_prototype; p; p = p->m_prototype) {
        GC_WriteBarrier(value->obj, p);
        if (p == proto->obj) return 1;
    }
    return 0;
}

void ScriptObjects_InitFunctions()
{
    // The try/catch built-ins and exception_unhandled_handler belong to the
    // exception module, which registers them itself.
    Function_Add("@@NewKVLObject@@", F_NewKVLObject, 0);
    Function_Add("@@NewKVLArray@@", F_NewKVLArray, 0);
    Function_Add("@@This@@", F_This, 0);
    Function_Add("@@Global@@", F_Global, 0);
    Function_Add("$PRINT", F_Print, 1);
    // Four names lead to F_Fail, so each of them raises its first argument as the error text.
    Function_Add("$FAIL", F_Fail, 1);
    Function_Add("$ERROR", F_Fail, 1);
    Function_Add("ERROR", F_Fail, 1);
    Function_Add("testFailed", F_Fail, 1);
    Function_Add("@@typeof@@", F_TypeOf, 1);
    Function_Add("@@new@@", F_New, 1);
    Function_Add("@@delete@@", F_Delete, 1);
    Function_Add("@@instanceof@@", F_InstanceOf, 2);
    Function_Add("@@Null@@", F_Null, 0);
    Function_Add("@@NullObject@@", F_NullObject, 0);
    Function_Add("@@Other@@", F_Other, 0);
    Function_Add("@@GetInstance@@", F_GetInstance, 1);
    Function_Add("@@GlobalScope@@", F_GlobalScope, 0);
    Function_Add("@@NewObject@@", F_NewObject, 0);
    Function_Add("@@NewProperty@@", F_NewProperty, 0);
    Function_Add("@@CopyStatic@@", F_CopyStatic, 1);
    Function_Add("@@SetStatic@@", F_SetStatic, 1);
}
