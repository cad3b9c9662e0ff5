// Type tests, typeof, instanceof and method values.
#include "Files/StdLib/TypeBuiltins.h"

#include "Files/Script/Script.h"
#include "Files/StdLib/ArrayCommon.h"
#include "Files/StdLib/StringBuiltins.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The old value is released before the new one is written, since a plain overwrite would drop
// whatever it still held. Calling this twice on the same result is therefore fine, and
// F_IsInstanceOf does so.
void SetBool(RValue& result, bool b)
{
    ValueFree(&result);
    result = RValue_Bool(b);
}


// The kind tests: on the whole kind word, or on its low 24 bits (the kind).
template <uint32_t Word>
void F_IsKindWord(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // The whole word must match, so a value with anything set above the low 24 bits fails here
    // even where a test on Kind() would accept it.
    SetBool(result, args[0].kind == Word);
}

// Bools and references count as numbers here, pointers do not. This is wider than is_real, which
// takes VALUE_NUMBER alone.
void F_IsNumeric(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const uint32_t k = args[0].Kind();
    SetBool(result, k == VALUE_NUMBER || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL || k == VALUE_REF);
}

void F_IsHandle(RValue& result, CInstance*, CInstance*, int, RValue* args) { SetBool(result, args[0].Kind() == VALUE_REF); }

// True for any object that is not an instance, so methods, weak references and accessors pass as
// well as plain structs. The null test has to come before m_kind is read.
void F_IsStruct(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    SetBool(result, args[0].kind == VALUE_OBJECT && args[0].obj && args[0].obj->m_kind != OBJKIND_INSTANCE);
}

// A kind-6 value without an object is no method here (the callable test
// would read the missing object).
bool IsMethodObject(const RValue* v) { return v->kind == VALUE_OBJECT && v->obj && JS_IsCallable(v); }

void F_IsMethod(RValue& result, CInstance*, CInstance*, int, RValue* args) { SetBool(result, IsMethodObject(&args[0])); }
void F_IsCallable(RValue& result, CInstance*, CInstance*, int, RValue* args) { SetBool(result, RValue_IsFunction(&args[0])); }

// The argument as a real with runtime errors suppressed (0 when it has none).
double QuietReal(RValue* args)
{
    // The guard is a local object, so it stays in force until the conversion on the next line has
    // returned.
    ErrorSuppression quiet(true);
    return Arg_GetReal(args, 0);
}

void F_IsNan(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // Strings are judged by whether they parse: a null, empty or unparsable text gives true, "12"
    // gives false. Arrays, undefined and objects are true without any conversion; other kinds go
    // through QuietReal and are tested as reals.
    switch (args[0].Kind()) {
    case VALUE_STRING: {
        const char* text = RValue_StringText(&args[0]);
        double d = 0;
        SetBool(result, !text || !*text || !String_ParseReal(text, &d));
        return;
    }
    case VALUE_ARRAY: case VALUE_UNDEFINED: case VALUE_OBJECT: SetBool(result, true); return;
    default: SetBool(result, std::isnan(QuietReal(args)));
    }
}

void F_IsInfinity(RValue& result, CInstance*, CInstance*, int, RValue* args) { SetBool(result, std::isinf(QuietReal(args))); }

void F_TypeOf(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    if (args[0].kind == VALUE_UNSET) {
        Error_Raise("typeof : argument is unset");
        return;
    }
    StringBuiltins_SetResultText(result, RValue_KindName(&args[0]));
}

// The class name a struct reports: its prototype's (or its own without
// one), without the script prefix.
void F_InstanceOf(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc != 1) {
        Error_Raise("too many arguments to instanceof");
        return;
    }
    // Freed up front, so the returns below that find no name leave the result in its released
    // state.
    ValueFree(&result);
    if (args[0].Kind() != VALUE_OBJECT || !args[0].obj) return;
    const CScriptObject* o = args[0].obj;
    switch (o->m_kind) {
    case OBJKIND_INSTANCE: StringBuiltins_SetResultText(result, "instance"); return;
    case OBJKIND_NEWPROPERTY: StringBuiltins_SetResultText(result, "accessor"); return;
    case OBJKIND_METHOD: StringBuiltins_SetResultText(result, "function"); return;
    case OBJKIND_WEAKREF: StringBuiltins_SetResultText(result, "weakref"); return;
    case OBJKIND_STRUCT: break;
    default: return;
    }
    const char* name = (o->m_prototype ? o->m_prototype : o)->m_className;
    if (!name) {
        StringBuiltins_SetResultText(result, o == g_GlobalInstance ? "global" : "<unknown>");
        return;
    }
    // The script prefix goes first, because the struct marker is looked for at the start of what
    // remains: "kvl_Script_Foo" gives "Foo", and a name with "___struct___" right after the prefix
    // gives "struct". Both numbers are the literals' lengths and must change with them.
    if (std::strncmp(name, "kvl_Script_", 11) == 0) name += 11;
    StringBuiltins_SetResultText(result, std::strncmp(name, "___struct___", 12) == 0 ? "struct" : name);
}

const char* ScriptName(const CScript* s) { return s ? s->name : nullptr; }

// The name a constructor argument stands for; null when it names none.
const char* ConstructorName(const RValue* c)
{
    // A method object names its script directly or, failing that, the script that owns its native
    // function. Other values are read as a function index below.
    if (c->Kind() == VALUE_OBJECT) {
        if (!c->obj || c->obj->m_kind != OBJKIND_METHOD) return nullptr;
        const auto* m = static_cast<const CScriptMethod*>(c->obj);
        if (m->m_script) return m->m_script->name;
        return m->m_ptrNative ? ScriptName(Script_FindByFunction(reinterpret_cast<ScriptNativeFunc>(m->m_ptrNative))) : nullptr;
    }
    const int32_t f = RValue_ToInt32(c);
    if (f == -1) return nullptr;
    // The mask leaves k non-negative, so the table lookup needs only an upper bound. The order of
    // tests matters: built-in functions win, then bit 24 rules out a script, then values below
    // 100000 are looked up as code and the rest as script numbers, so 100005 asks for script 5.
    const int32_t k = f & 0xFFFFFF;
    if (k < g_FunctionCount) return g_Functions[k].name;
    if (f & 0x1000000) return nullptr;
    if (k < 100000) return ScriptName(Script_FindByCode(k));
    return ScriptName(Script_Get(k - 100000));
}

void F_IsInstanceOf(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // False is stored first, so each early return below already has its answer.
    SetBool(result, false);
    const char* name = ConstructorName(&args[1]);
    if (!name || args[0].Kind() != VALUE_OBJECT || !args[0].obj) return;
    const CScriptObject* o = args[0].obj;
    auto same = [name](const char* other) { return other && std::strcmp(other, name) == 0; };
    switch (o->m_kind) {
    case OBJKIND_STRUCT:
        // The walk starts at the prototype, not at the object's own class name, and goes on to the
        // end of the chain, so a struct also matches the constructors it inherits from. Names are
        // compared in full, with the script prefix that instanceof strips.
        for (const CScriptObject* p = o->m_prototype; p; p = p->m_prototype)
            if (same(p->m_className)) {
                SetBool(result, true);
                return;
            }
        return;
    case OBJKIND_INSTANCE: {
        const VariableWorldHooks& world = VariableAccess_WorldHooks();
        // Without the hook an instance cannot be tied to an object name, and the answer stays
        // false.
        if (world.objectIndexOf) SetBool(result, same(Variable_ObjectName(world.objectIndexOf(args[0].obj))));
        return;
    }
    case OBJKIND_NEWPROPERTY: SetBool(result, same("accessor")); return;
    case OBJKIND_METHOD: SetBool(result, same("function")); return;
    case OBJKIND_WEAKREF: SetBool(result, same("weakref")); return;
    default: return;
    }
}

void F_MethodGetIndex(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    ValueFree(&result);
    // The missing object has to be caught before JS_IsCallable, which would read it. The result is
    // already released, so a value that is no method yields no index.
    if (args[0].kind == VALUE_OBJECT && !args[0].obj) return;
    if (!JS_IsCallable(&args[0])) return;
    result = RValue_Ref(REFTAG_SCRIPT, Method_GetFunctionIndex(&args[0]));
}

void F_MethodGetSelf(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    ValueFree(&result);
    if (args[0].kind == VALUE_OBJECT && !args[0].obj) return;
    if (!JS_IsCallable(&args[0])) return;
    CScriptObject* bound = Method_BoundSelf(static_cast<const CScriptMethod*>(args[0].obj));
    if (!bound) return;
    // A bound instance is handed out as a reference by id, any other bound object as the object
    // itself.
    if (bound->m_kind == OBJKIND_INSTANCE) {
        result = RValue_Ref(REFTAG_INSTANCE, Object_InstanceId(bound));
    } else {
        result.obj = bound;
        result.flags = 0;
        result.kind = VALUE_OBJECT;
    }
}

// method_call(m, [args], [offset], [count]): m called with a run of the
// array's elements, forwards for a count of 0 or more, backwards otherwise.
// The elements are passed as copies, so the callee may change the array.
void F_MethodCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (argc < 1) {
        Error_Raise("method_call : wrong number of arguments");
        return;
    }
    int64_t n = 0;
    const ScriptArray* array = nullptr;
    if (argc >= 2) {
        if (args[1].Kind() != VALUE_ARRAY) {
            Error_Raise("method_call : argument 1 must be an array");
            return;
        }
        array = args[1].arr;
        n = array ? array->length : 0;
    }
    // Held in 64 bits, so adding the length or negating the lowest 32-bit count cannot overflow. A
    // negative offset counts from the end: -1 in an array of 5 becomes 4.
    int64_t offset = argc > 2 ? Arg_GetInt32(args, 2) : 0;
    const int64_t count = argc > 3 ? Arg_GetInt32(args, 3) : n;
    if (offset < 0) offset += n;
    // An offset before the first element starts at it.
    const int64_t start = std::clamp<int64_t>(offset, 0, n);
    const int step = count >= 0 ? 1 : -1;
    // Forwards, at most the n - start elements up to the end are taken; backwards, at most start +
    // 1, down to element 0. With 5 elements, offset 3 and count 10 pass elements 3 and 4, while
    // offset 4 and count -3 pass 4, 3 and 2.
    const int64_t taken = std::max<int64_t>(count >= 0 ? std::min(count, n - start) : std::min(-count, start + 1), 0);
    std::vector<RValue> copies(size_t(taken), RValue_Undefined());
    for (int64_t i = 0; i < taken; ++i) {
        const int64_t at = start + i * step;
        // An offset at or past the end is clamped to n, where there is no element. A backward run
        // from there keeps the undefined already in that slot: with 3 elements, offset 3 and count
        // -2 pass undefined, then element 2.
        if (at < n) ValueInitCopy(&copies[size_t(i)], &array->elements[at]);
    }
    std::vector<RValue*> pointers;
    // These point into copies, which must not grow from here on, or a reallocation would leave
    // them dangling.
    for (RValue& c : copies) pointers.push_back(&c);
    // Releasing in a destructor covers the normal return as well as an exception passing through
    // the call.
    struct Release {
        std::vector<RValue>& v;
        ~Release()
        {
            for (RValue& c : v) ValueFree(&c);
        }
    } release{copies};
    RValue callable;
    // The callable gets its own copy before result is released, so the call does not depend on
    // args[0] staying as it was.
    ValueInitCopy(&callable, &args[0]);
    struct ReleaseOne {
        RValue* v;
        ~ReleaseOne() { ValueFree(v); }
    } releaseCallable{&callable};
    ValueFree(&result);
    Callable_Invoke(self, other, &result, int(pointers.size()), &callable, pointers.data());
}

} // namespace

// Each row gives the script name, the function and its argument count; method_call has -1 and
// checks argc itself. A new kind test needs only a row with F_IsKindWord, unless it must ignore
// the upper bits.
BuiltinRows TypeBuiltins_Rows()
{
    static const BuiltinFunction kBuiltins[] = {
        {"is_bool", F_IsKindWord<VALUE_BOOL>, 1},
        {"is_real", F_IsKindWord<VALUE_NUMBER>, 1},
        {"is_numeric", F_IsNumeric, 1},
        {"is_string", F_IsKindWord<VALUE_STRING>, 1},
        {"is_array", F_IsKindWord<VALUE_ARRAY>, 1},
        {"is_undefined", F_IsKindWord<VALUE_UNDEFINED>, 1},
        {"is_int32", F_IsKindWord<VALUE_INT32>, 1},
        {"is_int64", F_IsKindWord<VALUE_INT64>, 1},
        {"is_ptr", F_IsKindWord<VALUE_PTR>, 1},
        {"is_struct", F_IsStruct, 1},
        {"is_callable", F_IsCallable, 1},
        {"is_handle", F_IsHandle, 1},
        {"method", F_Method, 2},
        {"method_get_index", F_MethodGetIndex, 1},
        {"method_get_self", F_MethodGetSelf, 1},
        {"method_call", F_MethodCall, -1},
        {"is_method", F_IsMethod, 1},
        {"is_nan", F_IsNan, 1},
        {"is_infinity", F_IsInfinity, 1},
        {"typeof", F_TypeOf, 1},
        {"instanceof", F_InstanceOf, 1},
        {"is_instanceof", F_IsInstanceOf, 2},
    };
    return kBuiltins;
}
