// Method values: CScriptMethod (object kind 3) and the single call path
// Method_Call that every caller of a method goes through.
#pragma once
#include "Files/Script/Object.h"
#include "Files/Script/Functions.h"

struct CScript;

// A native function taking pointers to its arguments.
typedef void (*PtrArgHandler)(CInstance* self, CInstance* other, RValue* result, int argc, RValue** args);
typedef int  (*HasInstanceHook)(CScriptObject* method, const RValue* value);

class CScriptMethod : public CScriptObject {
public:
    CScriptMethod();
    ~CScriptMethod() override;
    bool Mark(uint32_t* bitmap, int capacity) override;
    void Free(bool keepSmallMap) override;
    void ThreadFree(bool keepSmallMap, GCFreeBatch* batch) override;

    CScript*        m_script = nullptr;        // script function (bytecode of its code entry)
    BuiltinHandler  m_native = nullptr;        // built-in handler form
    PtrArgHandler   m_ptrNative = nullptr;     // pointer-argument form
    RValue          m_env;                     // closure environment (unset when made)
    RValue          m_boundSelf;               // bound self (unset when made)
    CScriptObject*  m_ctorPrototype = nullptr; // prototype of structs made by new
    HasInstanceHook m_hasInstance = nullptr;
    BuiltinHandler  m_construct = nullptr;
    void*           m_bindExtra = nullptr;     // the weak link to a bound instance (a WeakRef)
    int32_t         m_functionIndex = -1;      // built-in, script or extension function
};

// Makes a new method object (registered, prototype "[[Method]]").
CScriptMethod* Method_New();
// The shared "[[Method]]" prototype (toString member).
CScriptObject* Method_GetPrototype();

// method(target, function): a method of the function (an index or a method
// value) bound to the target (a struct, an instance id or undefined). Unbound
// methods of a function index are made once and kept for the run.
void F_Method(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The built-in (0 up) or script (100000 up) index a method runs; -1 when none.
int32_t Method_GetFunctionIndex(const RValue* value);

// Returns 2 when a script handler was found and frames must unwind, else 0.
int  Method_Call(CInstance* self, CInstance* other, RValue* result, CScriptMethod* method, int argc, RValue* args);
// 1 without a call when value is not a method.
int  Method_CallValue(CInstance* self, CInstance* other, RValue* result, const RValue* value, int argc, RValue* args);
int  Method_CallValueOnSelf(CInstance* instance, RValue* result, const RValue* value, int argc, RValue* args);
CScriptMethod* Function_CreateNative(BuiltinHandler handler, int argc);
bool JS_IsCallable(const RValue* value);

// value becomes a method that calls the function index (built-in, script or
// extension); bound self undefined.
void Method_MakeForIndex(RValue* value, int functionIndex);
// value becomes a method bound to self (an object or null) for a function
// index or an existing method value.
void Method_MakeBound(RValue* value, CScriptObject* self, const RValue* function);
// The object a method runs on when bound: its bound self, or null when it
// has none. A method bound to an instance holds it weakly: once the world
// deletes the instance the method is unbound.
CScriptObject* Method_BoundSelf(const CScriptMethod* method);
// Binds the method to self (null: unbound), with the write barrier.
void Method_SetBoundSelf(CScriptMethod* method, CScriptObject* self);
// Runs a function index from native code (built-in handler or script).
void Method_CallFunctionIndex(int functionIndex, CInstance* self, CInstance* other, RValue* result, int argc, RValue* args);

// True for a method object, and for a number, int32, int64, bool or script
// reference naming an existing built-in, script or extension function.
bool RValue_IsFunction(const RValue* value);
// The built-ins' way to call a callable value with n arguments given as
// pointers; returns result.
RValue* Callable_Invoke(CInstance* self, CInstance* other, RValue* result, int n, const RValue* callable, RValue** args);

// Getter and setter calls of a property object (object kind 2): member 0 is
// the getter, member 1 the setter (method values).
void ScriptProperty_Get(CInstance* self, RValue* result, const RValue* property);
void ScriptProperty_Set(CInstance* self, const RValue* value, const RValue* property);
// The native "toString" of methods: "function" or "function <name>".
void Function_ToString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The pointer a one-pointer handle holds.
inline void* Handle_Get(void* const* handle) { return handle ? *handle : nullptr; }

int  Script_IndexOf(const CScript* script);
