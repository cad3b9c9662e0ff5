// The property protocol: delete and define with attribute bits, accessor
// properties through getters and setters, number parsing and text
// conversions, default values, Error structs and the text of structs.
#include "VMFixture.h"
#include "Files/Script/ObjectBuiltins.h"
#include "Files/Script/Property.h"

namespace property_test {
namespace {

// Adds value builders and text helpers to the interpreter fixture. Parse and Text put the status
// code and the result into one string, so a single comparison covers both: "0:number:31" is status
// 0 with the number 31.
struct Properties : VMTest {
    CScriptObject* Make()
    {
        RValue v = RValue_Undefined();
        Struct_Create(&v);
        return v.obj;
    }
    // Fills the fields by hand, so the returned value is just another view of the object.
    static RValue Obj(CScriptObject* o) { RValue v; v.obj = o; v.flags = 0; v.kind = VALUE_OBJECT; return v; }
    std::string Parse(const RValue& v, bool int64Mode = false)
    {
        RValue out = RValue_Unset();
        int r = RValue_ParseNumber(&out, &v, int64Mode);
        std::string s = std::to_string(r) + ":" + Describe(out);
        ValueFree(&out);
        return s;
    }
    std::string Text(const RValue& v)
    {
        RValue out = RValue_Unset();
        int r = ValueToString(&out, &v);
        // The text is appended only when a string came out; any other result leaves the bare
        // status code.
        std::string s = std::to_string(r) + (out.Kind() == VALUE_STRING ? ":" + std::string(RValue_StringText(&out)) : "");
        ValueFree(&out);
        return s;
    }
};

// Deleting marks the cell as unset instead of removing the map entry, so HasMember has to treat an
// unset cell as absent even though FindOwnSlot still returns it.
TEST_F(Properties, DeleteKeepsTheEntryAndHonoursConfigurable)
{
    CScriptObject* o = Make();
    RValue seven = RValue_Number(1);
    seven.flags = 7;
    o->SetMember("a", &seven, 7);
    RValue fixed = RValue_Number(2);
    // The 4 leaves the configurable bit clear, which is why deleting b is refused while a, stored
    // with 7, can go.
    o->SetMember("b", &fixed, 4);
    RValue out;
    StructHook_Delete(o, &out, "a", false);
    EXPECT_EQ(Describe(out), "bool:true");
    RValue* cell = o->FindOwnSlot(Variable_FindSlot("a"));
    ASSERT_NE(cell, nullptr) << "the member map keeps its entry";
    EXPECT_EQ(cell->kind, VALUE_UNSET);
    EXPECT_FALSE(o->HasMember("a"));
    StructHook_Delete(o, &out, "b", false);
    EXPECT_EQ(Describe(out), "bool:false");
    EXPECT_TRUE(o->HasMember("b"));
    // The last argument decides how a refusal is reported: false yields a false result, true
    // raises a script error.
    EXPECT_EQ(Thrown([&] { StructHook_Delete(o, &out, "b", true); }),
              "Trying to delete a non-configurable variable in a strict mode script.");
    // Deleting a name the struct does not have counts as success.
    StructHook_Delete(o, &out, "never_seen_name", false);
    EXPECT_EQ(Describe(out), "bool:true");
}

// The result is 1 when the definition is accepted and 0 when it is refused. With the last argument
// true, the same refusal comes back as 2.
TEST_F(Properties, DefineOwnRules)
{
    CScriptObject* o = Make();
    RValue v = RValue_Number(3);
    v.flags = 0;   // neither writable nor configurable
    EXPECT_EQ(StructHook_DefineOwn(o, "k", &v, false), 1);
    EXPECT_EQ(StructHook_DefineOwn(o, "k", &v, false), 1) << "same value and flags";
    RValue other = RValue_Number(4);
    other.flags = 0;
    EXPECT_EQ(StructHook_DefineOwn(o, "k", &other, false), 0) << "another value is refused";
    EXPECT_EQ(StructHook_DefineOwn(o, "k", &other, true), 2);
    RValue got = RValue_Unset();
    // Both refused attempts to store 4 must have left the first value in place.
    Object_Get(o, &got, "k");
    EXPECT_EQ(Describe(got), "number:3");
    // A writable, configurable member takes any new value.
    RValue w = RValue_Number(1);
    w.flags = 7;
    EXPECT_EQ(StructHook_DefineOwn(o, "m", &w, false), 1);
    w.real = 9;
    EXPECT_EQ(StructHook_DefineOwn(o, "m", &w, false), 1);
    Object_Get(o, &got, "m");
    EXPECT_EQ(Describe(got), "number:9");
    // A struct that is not extensible refuses new members.
    o->m_flags &= ~OBJFLAG_EXTENSIBLE;
    EXPECT_EQ(StructHook_DefineOwn(o, "n", &w, false), 0);
    EXPECT_FALSE(Object_CanPut(o, "n"));
    EXPECT_FALSE(Object_CanPut(o, "k")) << "not writable";
    // The missing extensible flag blocks only new names here, so the writable m stays open.
    // SetMemberReal and SetMemberString are stricter and refuse on such a struct whatever the
    // name.
    EXPECT_TRUE(Object_CanPut(o, "m"));
}

TEST_F(Properties, AccessorPropertiesCallGetterAndSetter)
{
    // The setter stores its argument in the member stored of self, and the getter returns that
    // member times two. Writing and reading therefore give different numbers, which shows that
    // both ran.
    LoadedProgram* p = Load(R"(
.code getter
    push.v     self.$stored$
    push.i.e   2
    mul.i.v
    ret.v
.code setter args=1
    push.v     arg.$argument0$
    pop.v.v    self.$stored$
    exit.i
)");
    RValue getter = RValue_Undefined(), setter = RValue_Undefined();
    Method_MakeForIndex(&getter, p->FunctionIndex("getter"));
    Method_MakeForIndex(&setter, p->FunctionIndex("setter"));
    int index = -1;
    ASSERT_TRUE(Function_FindIndex("@@NewProperty@@", &index));
    // The built-in takes the setter first and the getter second.
    RValue args[2] = {setter, getter};
    RValue prop = RValue_Undefined();
    // The built-in is called straight through its handler, without an interpreter frame, so both
    // instance arguments are null.
    Function_Get(index)->handler(prop, nullptr, nullptr, 2, args);
    ASSERT_EQ(prop.obj->m_kind, OBJKIND_NEWPROPERTY);

    CScriptObject* o = Make();
    o->SetMember("size", &prop, 7);
    RValue v = RValue_Number(21);
    // The put must go to the setter and leave the accessor in size; otherwise the read below would
    // give 21 instead of 21 * 2 = 42.
    Object_Put(o, &v, "size");
    RValue* stored = o->FindMember("stored");
    ASSERT_NE(stored, nullptr) << "the setter ran with the struct as self";
    EXPECT_EQ(stored->real, 21.0);
    RValue got = RValue_Unset();
    Object_Get(o, &got, "size");
    EXPECT_EQ(Describe(got), "number:42");
    EXPECT_TRUE(Object_HasProperty(o, "size"));
    EXPECT_TRUE(Object_HasProperty(o, "toString")) << "found on the root prototype";
    EXPECT_FALSE(Object_HasProperty(o, "nothing_here"));

    // A property without a setter cannot be written.
    RValue none[2] = {RValue_Undefined(), getter};
    RValue readOnly = RValue_Undefined();
    Function_Get(index)->handler(readOnly, nullptr, nullptr, 2, none);
    o->SetMember("ro", &readOnly, 7);
    EXPECT_FALSE(Object_CanPut(o, "ro"));
}

TEST_F(Properties, NumberParsing)
{
    struct Case { const char* text; const char* expected; };
    // Blank text gives 0, while trailing junk, a lone sign or a bare 0x gives NaN. Hex text may
    // come back as int64, as 0xFFFFFFFF does, while 0x1F stays a number. The Unicode spaces are
    // written as UTF-8 bytes, and the literals are split after them because a hex escape would
    // otherwise swallow the digit that follows.
    const Case cases[] = {
        {"0x1F", "0:number:31"}, {"0xFFFFFFFF", "0:int64:4294967295"}, {"  12\t", "0:number:12"},
        {"12a", "0:number:NaN"}, {"", "0:number:0"}, {"   ", "0:number:0"}, {"Infinity", "0:number:Infinity"},
        {"Infinityx", "0:number:NaN"}, {"-Infinity", "0:number:-Infinity"}, {"0x", "0:number:NaN"},
        {"0xg1", "0:number:NaN"}, {"\xC2\xA0" "7\xE2\x80\xA8", "0:number:7"}, {"\xE3\x80\x80" "8", "0:number:8"},
        {"-1.5e3", "0:number:-1500"}, {".5", "0:number:0.5"}, {"abc", "0:number:NaN"}, {"+", "0:number:NaN"},
    };
    for (const Case& c : cases) {
        RValue s = Str(c.text);
        EXPECT_EQ(Parse(s), c.expected) << "'" << c.text << "'";
        ValueFree(&s);
    }
    // 16 would come back as a plain number by default; the mode flag forces int64 even for small
    // hex values.
    RValue small = Str("0x10");
    EXPECT_EQ(Parse(small, true), "0:int64:16") << "int64 mode";
    ValueFree(&small);
    // Undefined and null part ways: the first has no numeric value, the second counts as 0.
    // Integers and bools come back as the number kind, not their own.
    EXPECT_EQ(Parse(RValue_Undefined()), "0:number:NaN");
    EXPECT_EQ(Parse(RValue_Null()), "0:number:0");
    EXPECT_EQ(Parse(RValue_Int64(-5)), "0:number:-5");
    EXPECT_EQ(Parse(RValue_Int32(-5)), "0:number:-5");
    EXPECT_EQ(Parse(RValue_Bool(true)), "0:number:1");
    // A struct without valueOf gives NaN (hint number).
    EXPECT_EQ(Parse(Obj(Make())), "0:number:NaN");
}

TEST_F(Properties, TextConversions)
{
    EXPECT_EQ(Text(RValue_Number(0.1)), "0:0.1");
    // The sign of negative zero is dropped in the text.
    EXPECT_EQ(Text(RValue_Number(-0.0)), "0:0");
    EXPECT_EQ(Text(RValue_Number(1.0 / 3.0)), "0:0.3333333333333333");
    EXPECT_EQ(Text(RValue_Number(NAN)), "0:NaN");
    EXPECT_EQ(Text(RValue_Number(-INFINITY)), "0:-Infinity");
    EXPECT_EQ(Text(RValue_Int32(-7)), "0:-7") << "integers give their value, not their bits as a double";
    EXPECT_EQ(Text(RValue_Int64(1234567890123LL)), "0:1234567890123");
    EXPECT_EQ(Text(RValue_Undefined()), "0:undefined");
    EXPECT_EQ(Text(RValue_Null()), "0:null");
    EXPECT_EQ(Text(RValue_Bool(true)), "0:true");
    EXPECT_EQ(Text(RValue_Bool(false)), "0:false");
    EXPECT_EQ(Text(RValue_Ptr(nullptr)), "0:[[unknown]]");
    // A struct: its root toString.
    CScriptObject* o = Make();
    o->SetMemberReal("half", 0.5);
    o->SetMemberReal("third", 1.0 / 3.0);
    o->SetMemberString("name", "n");
    // Only the status is compared in full. The members are looked up as substrings, so the test
    // does not depend on their order or on the layout around them.
    EXPECT_EQ(Text(Obj(o)).substr(0, 2), "0:");
    std::string t = Text(Obj(o));
    EXPECT_NE(t.find("half : 0.5"), std::string::npos) << t;
    EXPECT_NE(t.find("third : 0.3333333333333333"), std::string::npos) << "shortest double text: " << t;
    EXPECT_NE(t.find("name : \"n\""), std::string::npos) << t;
}

TEST_F(Properties, StructToStringReturningAStructFails)
{
    // This toString returns a fresh struct, which is not text, so the conversion has to report
    // status 1 instead of converting the result again.
    LoadedProgram* p = Load(".code ts\n    call.i @@NewObject@@(0)\n    ret.v\n");
    RValue m = RValue_Undefined();
    Method_MakeForIndex(&m, p->FunctionIndex("ts"));
    CScriptObject* o = Make();
    o->SetMember("toString", &m, 7);
    RValue out = RValue_Unset();
    RValue value = Obj(o);
    EXPECT_EQ(ValueToString(&out, &value), 1);
    ValueFree(&m);
}

TEST_F(Properties, RecursiveStructText)
{
    CScriptObject* o = Make();
    // The struct is its own member, so a plain walk would never end. The repeated struct is
    // replaced by a warning text, and the remaining members are still written.
    o->SetMemberObject("me", o, 7);
    o->SetMemberReal("n", 2.5);
    RValue v = Obj(o);
    std::string s = ValueText_Of(v);
    EXPECT_NE(s.find("me : \"Warning: recursive struct found\""), std::string::npos) << s;
    EXPECT_NE(s.find("n : 2.5"), std::string::npos) << s;
}

TEST_F(Properties, SameValueAndErrorStructs)
{
    RValue a = Str("x"), b = Str("x"), c = Str("y");
    // The two strings are separate records, so equality is decided by their characters and not by
    // the pointer.
    EXPECT_TRUE(RValue_SameValue(&a, &b));
    EXPECT_FALSE(RValue_SameValue(&a, &c));
    RValue nan = RValue_Number(NAN);
    // NaN is not the same as itself here, so a member holding NaN never compares as unchanged.
    EXPECT_FALSE(RValue_SameValue(&nan, &nan));
    RValue u1 = RValue_Undefined(), u2 = RValue_Undefined();
    EXPECT_TRUE(RValue_SameValue(&u1, &u2));
    RValue i = RValue_Int32(3), d = RValue_Number(3);
    EXPECT_FALSE(RValue_SameValue(&i, &d)) << "kinds differ";
    ValueFree(&a); ValueFree(&b); ValueFree(&c);

    // Stays empty when nothing is thrown, so the comparison after the catch block also fails if
    // the error is missing.
    std::string caught;
    try { ReferenceError("no such thing"); }
    catch (const QVKVLException& e) {
        caught = e.Message() ? e.Message() : "";
        const RValue& v = e.Value();
        ASSERT_EQ(v.Kind(), VALUE_OBJECT);
        EXPECT_STREQ(v.obj->m_className, "Error");
        RValue* name = v.obj->FindMember("name");
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(RValue_StringText(name), "ReferenceError");
        // Slot 0 of the error struct holds its prototype as an ordinary cell with its own flags.
        RValue* proto = v.obj->FindOwnSlot(0);
        ASSERT_NE(proto, nullptr);
        EXPECT_EQ(proto->flags, 6u);
        RValue* ctor = proto->obj->FindMember("constructor");
        ASSERT_NE(ctor, nullptr);
        // The prototype's constructor points back to the very struct that was thrown, so the two
        // refer to each other.
        EXPECT_EQ(ctor->obj, v.obj);
    }
    EXPECT_EQ(caught, "no such thing");
}

// Needs no fixture, since the function looks only at the code point.
TEST(UnicodeWhiteSpace, Table)
{
    // The accepted set goes beyond ASCII and includes the zero-width 0x200B.
    for (uint32_t c : {32u, 9u, 10u, 13u, 160u, 0x2028u, 0x3000u, 0x200Bu}) EXPECT_TRUE(IsUnicodeWhiteSpace(c)) << c;
    // 133 is a control character that this function does not count as a space; 8 and 14 lie just
    // outside the range of the ASCII ones.
    for (uint32_t c : {0u, 8u, 14u, 65u, 133u, 0x4E00u}) EXPECT_FALSE(IsUnicodeWhiteSpace(c)) << c;
}

} // namespace
} // namespace property_test

namespace property_test {
namespace {

TEST_F(Properties, ArgumentsObjectReadsAndWritesItsElements)
{
    // Three declared but only two passed: element 2 therefore reads as undefined, while length
    // reports the 2 that were passed.
    CScriptMethod* m = Function_CreateNative(nullptr, 3);   // declares three arguments
    RValue args[2] = {RValue_Number(10), Str("b")};
    RValue a = RValue_Undefined();
    Arguments_Create(&a, m, 2, args);
    // The object must hold its own reference to the string, because element 1 is read after this
    // release.
    ValueFree(&args[1]);
    ASSERT_EQ(a.Kind(), VALUE_OBJECT);
    CScriptObject* o = a.obj;
    EXPECT_STREQ(o->m_className, "Arguments");
    RValue got = RValue_Unset();
    Object_Get(o, &got, "0");
    EXPECT_EQ(Describe(got), "number:10");
    Object_Get(o, &got, "1");
    EXPECT_EQ(Describe(got), "string:b");
    ValueFree(&got);
    Object_Get(o, &got, "2");
    EXPECT_EQ(Describe(got), "undefined:undefined") << "within the declared count: undefined";
    Object_Get(o, &got, "length");
    EXPECT_EQ(Describe(got), "number:2");
    EXPECT_EQ(o->FindMember("length")->flags, 6u);
    Object_Get(o, &got, "callee");
    // callee refers to the method object handed to Arguments_Create, not to a copy.
    EXPECT_EQ(got.obj, m);
    RValue v = RValue_Number(5);
    Object_Put(o, &v, "0");
    Object_Get(o, &got, "0");
    EXPECT_EQ(Describe(got), "number:5");
    Object_Get(o, &got, "length");
    EXPECT_EQ(Describe(got), "number:2") << "writes do not change the length";
    RValue out;
    StructHook_Delete(o, &out, "1", false);
    EXPECT_EQ(Describe(out), "bool:true");
    Object_Get(o, &got, "1");
    EXPECT_EQ(Describe(got), "undefined:undefined");
    // Index 7 lies past both the passed and the declared count. Unlike an unknown name on a plain
    // struct, it makes the delete report false.
    StructHook_Delete(o, &out, "7", false);
    EXPECT_EQ(Describe(out), "bool:false") << "beyond the bound";
}

} // namespace
} // namespace property_test
