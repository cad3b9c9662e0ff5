// The built-ins compiled code calls for language constructs, against tables
// of expected results and error texts.
#include "VMFixture.h"
#include "Files/Script/ObjectBuiltins.h"
#include "Files/Script/Property.h"

namespace object_builtins_test {
namespace {

struct Builtins : VMTest {
    // Calls a registered built-in by name; returns its described result or
    // "error: <message>".
    std::string Call(const char* name, std::vector<RValue> args, CScriptObject* self = nullptr)
    {
        // Handlers are called directly, without running any script code, and self is passed for
        // both instance parameters.
        int index = -1;
        if (!Function_FindIndex(name, &index)) return "no such built-in";
        RValue result = RValue_Undefined();
        std::string out;
        // A thrown error becomes text, so results and failures can be compared in the same tables.
        try {
            auto* s = reinterpret_cast<CInstance*>(self);
            Function_Get(index)->handler(result, s, s, (int)args.size(), args.data());
            out = Describe(result);
        } catch (const QVKVLException& e) {
            out = std::string("error: ") + (e.Message() ? e.Message() : "");
        }
        ValueFree(&result);
        // Arguments are freed after success and after an error alike, so a test that needs a value
        // again passes a copy made with ValueInitCopy.
        for (auto& a : args) ValueFree(&a);
        return out;
    }
    // Fills the fields by hand around an existing pointer. A null pointer is accepted and gives an
    // object value without an object, which several cases need.
    static RValue Obj(CScriptObject* o) { RValue v; v.obj = o; v.flags = 0; v.kind = VALUE_OBJECT; return v; }
    RValue NewStruct() { RValue v = RValue_Undefined(); Struct_Create(&v); return v; }
};

TEST_F(Builtins, TypeOf)
{
    RValue method = RValue_Undefined();
    Method_MakeForIndex(&method, 0);
    RValue array = RValue_Undefined();
    Array_CreateNumbers(&array, 1, 1.0);
    struct Case { const char* name; RValue value; const char* expected; };
    // The part before the colon is the kind of the result, as written by Describe. All numeric
    // kinds and references answer "number", null answers "object" like a struct does, and arrays
    // and pointers have no name of their own.
    Case cases[] = {
        {"number", RValue_Number(1), "string:number"},
        {"int32", RValue_Int32(1), "string:number"},
        {"int64", RValue_Int64(1), "string:number"},
        {"reference", RValue_Ref(REFTAG_SPRITE, 1), "string:number"},
        {"string", Str("x"), "string:string"},
        {"undefined", RValue_Undefined(), "string:undefined"},
        {"unset", RValue_Unset(), "string:undefined"},
        {"method", method, "string:function"},
        {"struct", NewStruct(), "string:object"},
        {"null struct", Obj(nullptr), "string:object"},
        {"null", RValue_Null(), "string:object"},
        {"bool", RValue_Bool(true), "string:boolean"},
        {"array", array, "string:[[unknown]]"},
        {"pointer", RValue_Ptr(nullptr), "string:[[unknown]]"},
    };
    for (Case& c : cases) EXPECT_EQ(Call("@@typeof@@", {c.value}), c.expected) << c.name;
}

TEST_F(Builtins, LiteralsAndScopes)
{
    EXPECT_EQ(Call("@@NewKVLArray@@", {RValue_Number(1), Str("two"), RValue_Number(3)}), "array:[ 1,\"two\",3 ]");
    EXPECT_EQ(Call("@@NewKVLArray@@", {}), "array:[  ]");
    // Struct literal members carry flags 7 and show with shortest number texts.
    int index = -1;
    // The handler is called without the Call helper, which would free the struct and leave only
    // its text, while the member flags must be read from the live object.
    ASSERT_TRUE(Function_FindIndex("@@NewObject@@", &index));
    // Names and values alternate, so four arguments make two members.
    RValue args[4] = {Str("a"), RValue_Number(0.1), Str("b"), Str("t")};
    RValue s = RValue_Undefined();
    Function_Get(index)->handler(s, nullptr, nullptr, 4, args);
    ASSERT_EQ(s.Kind(), VALUE_OBJECT);
    RValue* a = s.obj->FindMember("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->flags, 7u);
    EXPECT_EQ(Describe(s), "struct:{ a : 0.1, b : \"t\" }");
    for (RValue& v : args) ValueFree(&v);
    ValueFree(&s);
    EXPECT_EQ(Call("@@NewObject@@", {Str("lonely")}), "struct:{  }") << "a trailing name without a value is ignored";

    CScriptObject* self = Struct_New();
    // Only the kind prefix is compared here, because the rest depends on what the object holds.
    EXPECT_EQ(Call("@@This@@", {}, self).substr(0, 7), "struct:");
    EXPECT_EQ(Call("@@Null@@", {}).substr(0, 5), "null:");
    EXPECT_EQ(Call("@@NullObject@@", {}), "struct:null");
    EXPECT_EQ(Call("@@Global@@", {}).substr(0, 7), "struct:");
    EXPECT_EQ(Call("@@delete@@", {NewStruct()}), "undefined:undefined");
}

TEST_F(Builtins, ErrorsOfTheTestHelpers)
{
    // The percent sign must come through unchanged: the message is passed on as text and not used
    // as a format.
    for (const char* name : {"$FAIL", "$ERROR", "ERROR", "testFailed"})
        EXPECT_EQ(Call(name, {Str("bad %s thing")}), "error: bad %s thing") << name;
}

// Point stores its argument in x and then returns 5, so a result of 5 would show that new had
// handed back the return value instead of the object. The entry named plain lacks the constructor
// word and serves the refusal case.
const char* kConstructors = R"(
.code Point constructor args=1
    push.v     arg.$argument0$
    pop.v.v    self.$x$
    push.i.e   5
    conv.i.v
    ret.v
.code plain
    exit.i
.code main args=1
    push.v     arg.$argument0$
    push.i     1
    conv.i.v
    call.i     @@NewKVLObject@@(2)
    ret.v
)";

TEST_F(Builtins, NewOfConstructorScripts)
{
    LoadedProgram* p = Load(kConstructors);
    // The index is known only after loading, so it is written into the text of the second program.
    const int point = p->FunctionIndex("Point");
    // Arguments are pushed last first: the constructor is argument 0.
    LoadedProgram* q = Load(".code make\n    push.i.e 4\n    conv.i.v\n    push.i " + std::to_string(point)
                            + "\n    conv.i.v\n    call.i @@NewKVLObject@@(2)\n    ret.v\n");
    // The constructor's own return value (5) is discarded.
    EXPECT_EQ(RunEntry(q, "make"), "struct:{ x : 4 }");
    RValue* member = g_GlobalInstance->FindMember("Point");
    ASSERT_NE(member, nullptr) << "new stores a method for the script under its name";
    // The pointer is kept so that the second run can be checked for the same method object, not
    // merely an equal one.
    CScriptObject* firstMethod = member->obj;
    EXPECT_EQ(RunEntry(q, "make"), "struct:{ x : 4 }");
    EXPECT_EQ(g_GlobalInstance->FindMember("Point")->obj, firstMethod) << "a second new reuses it";

    // A method that is not a constructor.
    RValue plain = RValue_Undefined();
    Method_MakeForIndex(&plain, p->FunctionIndex("plain"));
    EXPECT_EQ(Call("@@NewKVLObject@@", {plain}), "error: target function for 'new' must be a constructor");
    EXPECT_EQ(Call("@@NewKVLObject@@", {NewStruct()}), "error: Trying to construct something that isn't a function");
    EXPECT_EQ(Call("@@NewKVLObject@@", {RValue_Unset()}), "error: Trying to find a constructor which does not exist");
    // Without arguments there is nothing to construct from, and the result is an empty struct, not
    // an error.
    EXPECT_EQ(Call("@@NewKVLObject@@", {}), "struct:{  }");
}

TEST_F(Builtins, NewThroughConstructHooksAndInstanceOf)
{
    RValue method = RValue_Undefined();
    Method_MakeForIndex(&method, 0);
    // The table below hands the first method to Call, which frees it, so the instanceof check
    // further down needs its own copy.
    RValue method2;
    ValueInitCopy(&method2, &method);
    struct Case { const char* name; std::vector<RValue> args; const char* expected; };
    std::vector<Case> cases;
    cases.push_back({"not a function", {NewStruct()}, "error: Trying to construct something that isn't a function"});
    cases.push_back({"no construct hook", {method}, "error: Trying to construct something that does not have a constructor"});
    cases.push_back({"number", {RValue_Number(3)}, "error: Trying to construct something which isn't an object"});
    cases.push_back({"unset", {RValue_Unset()}, "error: Trying to find a constructor which does not exist"});
    for (Case& c : cases) EXPECT_EQ(Call("@@new@@", c.args), c.expected) << c.name;

    // The operands arrive in reverse: argument 0 is the right-hand side and argument 1 the left.
    // Here the unset value is argument 1, so the error names lhs.
    EXPECT_EQ(Call("@@instanceof@@", {RValue_Number(1), RValue_Unset()}), "error: lhs of instanceof does not exist");
    EXPECT_EQ(Call("@@instanceof@@", {RValue_Unset(), RValue_Number(1)}), "error: rhs of instanceof does not exist");
    EXPECT_EQ(Call("@@instanceof@@", {RValue_Number(1), RValue_Number(1)}),
              "error: Trying to look for instances of something which isn't an object");
    // A null object on the right gives false before the left side is looked at as an object; a
    // number there is an error.
    EXPECT_EQ(Call("@@instanceof@@", {Obj(nullptr), RValue_Number(1)}), "bool:false");
    // The digit in the text tells two failures apart: (2) for a plain struct, (1) for a method
    // without the has-instance hook.
    EXPECT_EQ(Call("@@instanceof@@", {NewStruct(), RValue_Number(1)}),
              "error: Trying to find instances of something which isn't a function (2)");
    EXPECT_EQ(Call("@@instanceof@@", {method2, RValue_Number(1)}),
              "error: Trying to find instances of something which isn't a function (1)");

    // A native function with the has-instance hook over its prototype member.
    CScriptMethod* fn = Function_CreateNative(nullptr, 0);
    fn->m_hasInstance = Function_HasInstance;
    RValue proto = NewStruct();
    RValue child = NewStruct();
    // Linked by hand, as construction would otherwise do it.
    child.obj->m_prototype = proto.obj;
    RValue fnv = Obj(fn);
    RValue copy;
    ValueInitCopy(&copy, &fnv);
    EXPECT_EQ(Call("@@instanceof@@", {copy, child}), "error: Left-hand side of instanceof is not an object")
        << "no prototype member yet";
    // Slot 0 is where the hook finds the prototype object. Until it is filled, even a child
    // already linked to proto gives the error above.
    fn->SetSlotObject(0, proto.obj, 6);
    // The first child was freed by the previous Call, so a new one is linked to the same
    // prototype.
    RValue child2 = NewStruct();
    child2.obj->m_prototype = proto.obj;
    ValueInitCopy(&copy, &fnv);
    EXPECT_EQ(Call("@@instanceof@@", {copy, child2}), "bool:true");
    ValueInitCopy(&copy, &fnv);
    EXPECT_EQ(Call("@@instanceof@@", {copy, NewStruct()}), "bool:false");
    ValueInitCopy(&copy, &fnv);
    // A left side that is not an object is simply no instance, once the function has its
    // prototype.
    EXPECT_EQ(Call("@@instanceof@@", {copy, RValue_Number(4)}), "bool:false");
    // proto is freed last because the function slot and both children refer to its object.
    ValueFree(&proto);
}

TEST_F(Builtins, StaticsOfConstructorsChainThroughCopyStatic)
{
    LoadedProgram* p = Load(R"(
.code Base constructor
    call.i     @@SetStatic@@(0)
    popz.v
    exit.i
.code Derived constructor
    push.i     100000
    conv.i.v
    call.i     @@CopyStatic@@(1)
    popz.v
    call.i     @@SetStatic@@(0)
    popz.v
    exit.i
)");
    CCodeEntry* base = p->Find("Base");
    CCodeEntry* derived = p->Find("Derived");
    // Derived pushes 100000 as a literal to name its parent, so the test makes sense only if Base
    // got exactly that index.
    ASSERT_EQ(p->FunctionIndex("Base"), 100000);
    CScriptObject* self = Struct_New();
    // The constructors run straight through VM_Execute and not through new, so the test sets this
    // count itself. It is global state and goes back to 0 after the second run.
    g_ScriptState.constructingCalls = 1;
    // Base runs first so that its statics exist by the time Derived copies from them.
    VM_Execute(base, reinterpret_cast<CInstance*>(self), nullptr, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(base->statics, nullptr);
    // The statics serve as the prototype of the object being constructed, which is how instances
    // reach them.
    EXPECT_EQ(self->m_prototype, base->statics);
    EXPECT_STREQ(base->statics->m_className, base->name);
    CScriptObject* other = Struct_New();
    VM_Execute(derived, reinterpret_cast<CInstance*>(other), nullptr, nullptr, nullptr, 0, nullptr);
    g_ScriptState.constructingCalls = 0;
    ASSERT_NE(derived->statics, nullptr);
    EXPECT_EQ(other->m_prototype, derived->statics);
    // Derived calls CopyStatic before SetStatic, giving the chain from the object to the Derived
    // statics and on to the Base statics.
    EXPECT_EQ(derived->statics->m_prototype, base->statics) << "the derived statics inherit the base statics";
    // An index outside the table changes nothing.
    EXPECT_EQ(Call("@@CopyStatic@@", {RValue_Number(100077)}), "undefined:undefined");
}

} // namespace
} // namespace object_builtins_test
