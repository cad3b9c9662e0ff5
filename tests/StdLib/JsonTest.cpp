// JSON built-ins: the exact texts of json_stringify, the values json_parse
// gives, markers, filter and reviver, the ds_map / ds_list side, and python3's
// json module as the peer reading our texts and writing texts we read.
#include "DsBuiltinsFixture.h"

#include "Files/Script/Method.h"
#include "Files/Script/Property.h"
#include "Files/StdLib/Json.h"
#include "tests/support/TestFolder.h"

#include <json-c/json.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Its result is never looked at: StructsLeaveOutMethodsAndWriteCyclesAsNull only needs a function
// value to store as a struct member.
void F_Nothing(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Undefined(); }
// Reviver: the member "a" becomes undefined, numbers are doubled.
void F_Revive(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // The null check keeps strcmp off a key that has no string text.
    const char* key = RValue_StringText(&args[0]);
    if (key && std::strcmp(key, "a") == 0) { result = RValue_Undefined(); return; }
    if (args[1].Kind() == VALUE_NUMBER) { result = RValue_Number(args[1].real * 2); return; }
    // Strings, arrays and structs go through unchanged, so a container holds the results already
    // produced for its contents.
    ValueInitCopy(&result, &args[1]);
}
// Filter: strings become their key, everything else passes.
void F_Filter(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // With ["x",{"k":"t"}] the element "x" becomes its index as text, "0", and the member "t"
    // becomes "k". Arrays and structs take the copy below, so their contents are still visited.
    if (args[1].Kind() == VALUE_STRING) { ValueInitCopy(&result, &args[0]); return; }
    ValueInitCopy(&result, &args[1]);
}
// Reviver that parses again (the inner call must leave the outer reviver in place).
void F_NestedParse(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // Numbers alone trigger the inner parse; the outer array passes through by the copy at the
    // end.
    if (args[1].Kind() == VALUE_NUMBER) {
        RValue text = RValue_Undefined();
        RValue_SetString(&text, "[1]");
        int index = -1;
        Function_FindIndex("json_parse", &index);
        RValue inner = RValue_Undefined();
        // The handler is called directly with a single argument, so the inner parse is given no
        // reviver.
        g_Functions[index].handler(inner, nullptr, nullptr, 1, &text);
        ValueFree(&text);
        // The length is read before the array is freed. "[1]" has length 1, so an outer 1 becomes
        // 1 + 1 * 100 = 101; anything but an array counts as -1 and would show up as -99.
        const double n = inner.Kind() == VALUE_ARRAY ? inner.arr->length : -1;
        ValueFree(&inner);
        result = RValue_Number(args[1].real + n * 100);
        return;
    }
    ValueInitCopy(&result, &args[1]);
}
// Leaves by raising the error and never sets the result, so the parse that called it is abandoned
// midway.
void F_Throw(RValue&, CInstance*, CInstance*, int, RValue*) { Error_Raise("reviver failed"); }

// Adds the JSON built-ins to the data-structure fixture, with short forms for calling them and a
// bridge to the python3 peer. Structs and functions made here go into m_held, so they last as long
// as the fixture holds them.
class JsonTest : public DsBuiltinTest {
protected:
    void SetUp() override
    {
        DsBuiltinTest::SetUp();
        Json_InitFunctions();
        Json_SetRejectsTrailing(true);
    }
    void TearDown() override
    {
        // The switch outlives a single test, and a failed ASSERT can leave a test while it is
        // still off, so it is set again here as well as in SetUp.
        Json_SetRejectsTrailing(true);
        DsBuiltinTest::TearDown();
        // Must follow the base TearDown, which takes the objects away; a remembered prototype
        // would otherwise point at a gone object in the next test.
        StructPrototype_Forget();   // the root struct prototype went with the objects
    }
    std::string Stringify(const RValue& v) { return Text(Call("json_stringify", {v})); }
    RValue Parse(const char* text) { return Call("json_parse", {S(text)}); }
    // A native function value held by the fixture.
    RValue Fn(BuiltinHandler handler)
    {
        RValue v = RValue_Undefined();
        v.kind = VALUE_OBJECT;
        v.obj = Function_CreateNative(handler, 2);
        // The returned copy refers to the same function object as the held one, so callers need
        // not free it.
        m_held.push_back(v);
        return v;
    }
    // python3 json's verdict on pairs of lines (its own or a given text, then
    // ours): "checked <pairs>" when every pair holds equal values.
    static std::string PeerVerdict(const std::string& pairs)
    {
        const std::string file = TestFolder_TempFile("json_pairs.txt");
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // python3 opens the file.
        std::ofstream(file) << pairs;
        FILE* check = popen(("/usr/bin/python3 " + PeerScript() + " check < " + file).c_str(), "r");
        // This text never equals a "checked" line, so a peer that could not be started fails the
        // comparison in the calling test.
        if (!check) return "python3 not run";
        std::string verdict;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, check)) > 0) verdict.append(buf, n);
        pclose(check);
        return verdict;
    }
    // The path is built from the source directory given at compile time, so the tests do not
    // depend on the working directory.
    static std::string PeerScript() { return std::string(VANTOR_SOURCE_DIR) + "/tests/StdLib/json_peer.py"; }
    RValue Struct()
    {
        RValue v = RValue_Undefined();
        Struct_Create(&v);
        m_held.push_back(v);
        return v;
    }
};

} // namespace

TEST_F(JsonTest, StringifyGivesJsonCTexts)
{
    // Reals carry up to 17 significant digits, and ".0" is added when the text would otherwise
    // look like an integer. A 64-bit value above 2^53 becomes a hex marker: 2^53 + 1 is
    // 20000000000001, and INT64_MIN + 1 shows its two's complement bits, while 2^53 itself is
    // still a number. Control characters and the slash are escaped, but UTF-8 bytes pass as they
    // are.
    struct Case { RValue value; const char* text; } cases[] = {
        {N(1), "1.0"},
        {N(0.1), "0.10000000000000001"},
        {N(-2.5e-300), "-2.5e-300"},
        {N(1e21), "1e+21"},
        {N(-0.0), "-0.0"},
        {RValue_Int32(7), "7"},
        {RValue_Int64(5), "5"},
        {RValue_Int64(2147483647), "2147483647.0"},
        {RValue_Int64(-2147483647), "-2147483647"},
        {RValue_Int64((1LL << 53) + 1), "\"@i64@20000000000001$i64$\""},
        {RValue_Int64(-1), "-1"},
        {RValue_Int64(INT64_MIN + 1), "\"@i64@8000000000000001$i64$\""},
        {RValue_Int64(1LL << 53), "9007199254740992.0"},
        {N(NAN), "\"@@nan$$\""},
        {N(INFINITY), "\"@@infinity$$\""},
        {N(-INFINITY), "\"@@-infinity$$\""},
        {B(true), "true"},
        {RValue_Undefined(), "null"},
        {RValue_Ptr(nullptr), "null"},
        {S("a/b\"\x01\n\xc3\xa9"), "\"a\\/b\\\"\\u0001\\n\xc3\xa9\""},
        {RValue_Ref(REFTAG_DS_MAP, 3), "\"@ref ds_map(3)\""},
        {RValue_Ref(REFTAG_INSTANCE, 100012), "\"@ref instance(100012)\""},
        {RValue_Ref(REFTAG_SPRITE, 4), "\"@ref sprite(-1)\""},
        {A({N(1), S("x"), A({})}), "[1.0,\"x\",[]]"},
    };
    // The shown value names the failing row, since all rows share this one line.
    for (auto& c : cases) EXPECT_EQ(c.text, Stringify(c.value)) << Show(c.value);
    EXPECT_EQ("json_stringify expects a parameter", Error("json_stringify", {}));
}

// Our real text is json-c's own writer's, byte for byte: random bit patterns
// (every exponent), integral values, and the edges of the digit counts.
TEST_F(JsonTest, RealTextsEqualJsonCsWriter)
{
    std::vector<double> values = {0.0, -0.0, 1.0, 1e16, 1e17, 123456789012345678.0, 5e-324, -5e-324, 1.7976931348623157e308,
                                  2.2250738585072014e-308, 0.1, 1.0 / 3, 100.0, 1e21, 1e22, 9007199254740993.0, 0.5, 1e-7,
                                  99999999999999984.0, 1e17 - 16, -1e17, 9007199254740992.0, 4503599627370497.0};
    // A fixed seed gives the same sequence on each run, so a reported mismatch can be reproduced.
    // The xorshift step needs a seed other than zero, as zero would stay zero.
    uint64_t seed = 88172645463325252ull;
    auto next = [&seed] { seed ^= seed << 13; seed ^= seed >> 7; seed ^= seed << 17; return seed; };
    while (values.size() < 100000) {
        const uint64_t bits = next();
        double d;
        // Copying the bits, not converting the number, is what reaches subnormals and extreme
        // exponents.
        std::memcpy(&d, &bits, sizeof d);
        // NaN and the infinities are left out because json_stringify writes them as quoted
        // markers, not as json-c's real text.
        if (std::isfinite(d)) values.push_back(d);
        // The remainder is 0 to 2000000, so the value lies between -1000000 and 1000000.
        values.push_back(double(int64_t(next() % 2000001) - 1000000));
        // Whole numbers of every size, below and above 10^17.
        values.push_back(double(int64_t(next() >> (next() % 64))) * (next() % 2 ? 1 : -1));
    }
    int wrong = 0;
    for (double d : values) {
        json_object* node = json_object_new_double(d);
        // json-c owns the returned text and frees it with the node, so it is copied into a
        // std::string before the put.
        const std::string want = json_object_to_json_string_ext(node, JSON_C_TO_STRING_PLAIN);
        json_object_put(node);
        // Every mismatch is counted, but only the first five are printed, so a broad change in
        // formatting does not flood the output.
        if (Stringify(N(d)) != want && ++wrong <= 5) ADD_FAILURE() << want << " written as " << Stringify(N(d));
    }
    EXPECT_EQ(0, wrong);
}

// Own members first, then the prototype chain's that nothing nearer names.
TEST_F(JsonTest, StructsWriteUnshadowedPrototypeMembers)
{
    // The prototype gets p = 1 and q = 2 and the struct gets q = 3. The output must hold 3 for q,
    // once, and take p from the prototype.
    RValue proto = Struct(), s = Struct();
    RValue one = N(1), two = N(2), three = N(3);
    proto.obj->SetMember("p", &one, 0);
    proto.obj->SetMember("q", &two, 0);
    s.obj->SetMember("q", &three, 0);
    s.obj->m_prototype = proto.obj;
    EXPECT_EQ("{\"q\":3.0,\"p\":1.0}", Stringify(s));
    // The second argument asks for the indented form: two spaces for a level and no space after
    // the colon.
    EXPECT_EQ("{\n  \"q\":3.0,\n  \"p\":1.0\n}", Text(Call("json_stringify", {s, B(true)})));
}

TEST_F(JsonTest, StructsLeaveOutMethodsAndWriteCyclesAsNull)
{
    RValue s = Struct();
    RValue u = RValue_Undefined();
    RValue fn = Fn(F_Nothing);
    RValue one = N(1);
    // The struct holds itself here, which is the cycle the writer has to cut.
    s.obj->SetMember("me", &s, 0);
    s.obj->SetMember("m", &fn, 0);
    s.obj->SetMember("u", &u, 0);
    s.obj->SetMember("n", &one, 0);
    // The text is read back and looked up by name, so the test does not depend on member order.
    // The temporary string lives until the end of this statement, long enough for the parser.
    json_object* back = json_tokener_parse(Stringify(s).c_str());
    ASSERT_NE(nullptr, back);
    // Of the four members "me", "u" and "n" remain; "m" holds the function and is left out
    // altogether.
    EXPECT_EQ(3u, json_object_object_length(back));
    json_object* member = nullptr;
    EXPECT_TRUE(json_object_object_get_ex(back, "me", &member));
    // json-c represents a JSON null as a null pointer, so only the lookup's return value tells a
    // null member from a missing one. That is why both are checked for "me".
    EXPECT_EQ(nullptr, member);
    EXPECT_TRUE(json_object_object_get_ex(back, "u", &member));
    EXPECT_FALSE(json_object_object_get_ex(back, "m", &member));
    // Releases the whole tree; the member pointers above were borrowed from it and end with it.
    json_object_put(back);
    // The same array twice, not nested in itself, is written twice.
    RValue inner = A({N(2)});
    EXPECT_EQ("[[2.0],[2.0]]", Stringify(A({inner, inner})));
}

TEST_F(JsonTest, ParseGivesKindsAndMarkers)
{
    EXPECT_EQ(VALUE_UNDEFINED, Parse("null").Kind());
    EXPECT_EQ(VALUE_BOOL, Parse("true").Kind());
    // 3000000000 is past the 32-bit signed range (2147483647), so it must arrive as a 64-bit
    // integer with no digit lost.
    RValue big = Parse("3000000000");
    EXPECT_EQ(VALUE_INT64, big.Kind());
    EXPECT_EQ(3000000000LL, big.i64);
    EXPECT_EQ(3.0, Real(Parse("3")));
    EXPECT_TRUE(std::isnan(Real(Parse("\"@@nan$$\""))));
    EXPECT_EQ(-INFINITY, Real(Parse("\"@@-infinity$$\"")));
    // The third argument turns marker reading off, so the same kind of text that gave an infinity
    // stays a string. The undefined second argument means no reviver.
    EXPECT_EQ("@@infinity$$", Text(Call("json_parse", {S("\"@@infinity$$\""), RValue_Undefined(), B(true)})));
    RValue i64 = Parse("\"@i64@20000000000001$i64$\"");
    EXPECT_EQ(VALUE_INT64, i64.Kind());
    EXPECT_EQ((1LL << 53) + 1, i64.i64);
    // Malformed or out of range: a plain string.
    EXPECT_EQ("@i64@$i64$", Text(Parse("\"@i64@$i64$\"")));
    // The closing dollar sign is missing, so this is not a marker.
    EXPECT_EQ("@i64@1$i64", Text(Parse("\"@i64@1$i64\"")));
    EXPECT_EQ(1, Parse("\"@i64@1$i64$\"").i64);
    // Seventeen hex digits need more than 64 bits; the text is kept instead of a cut-off value.
    EXPECT_EQ("@i64@1ffffffffffffffff$i64$", Text(Parse("\"@i64@1ffffffffffffffff$i64$\"")));
    EXPECT_EQ("@i64@zz00000000$i64$", Text(Parse("\"@i64@zz00000000$i64$\"")));
    EXPECT_EQ("@other", Text(Parse("\"@other\"")));
    // References: a live map, a missing map, a dead instance, an unknown family.
    RValue map = Call("ds_map_create", {});
    char text[64];
    // The id is taken from the map just made, so the reference is to a live one whatever number it
    // got.
    std::snprintf(text, sizeof text, "\"@ref ds_map(%d)\"", Id(map));
    RValue live = Parse(text);
    EXPECT_EQ(VALUE_REF, live.Kind());
    EXPECT_EQ(REFTAG_DS_MAP, RValue_RefTag(&live));
    EXPECT_EQ(Id(map), RValue_RefIndex(&live));
    RValue missing = Parse("\"@ref ds_map(77)\"");
    EXPECT_EQ(-1, RValue_RefIndex(&missing));
    // The number does not fit a 32-bit int; it must end as -1, like a missing map, and not wrap
    // round to some valid id.
    RValue huge = Parse("\"@ref ds_map(99999999999999)\"");
    EXPECT_EQ(-1, RValue_RefIndex(&huge));
    RValue dead = Parse("\"@ref instance(5)\"");
    EXPECT_EQ(REFTAG_INSTANCE, RValue_RefTag(&dead));
    // A dead instance keeps its family but gets -4 as index, where a missing map gets -1.
    EXPECT_EQ(-4, RValue_RefIndex(&dead));
    // Text that starts as a reference but has an unknown family, or no number in brackets, gives
    // undefined. This differs from "@other" above, which stays a string.
    EXPECT_EQ(VALUE_UNDEFINED, Parse("\"@ref nosuchfamily(1)\"").Kind());
    EXPECT_EQ(VALUE_UNDEFINED, Parse("\"@ref ds_map\"").Kind());
}

TEST_F(JsonTest, ParseErrorsTrailingTextAndDepth)
{
    EXPECT_EQ("json_parse : expects a string argument", Error("json_parse", {N(1)}));
    EXPECT_NE("", Error("json_parse", {S("")}));
    // Only the prefix is compared, because the rest of the message is not fixed by this test.
    EXPECT_EQ(0u, Error("json_parse", {S("")}).find("JSON parse error : "));
    EXPECT_EQ("JSON parse error : extra characters at the end of JSON", Error("json_parse", {S("[1] word")}));
    // Blanks, line breaks and tabs after the value do not count as extra characters.
    EXPECT_EQ("", Error("json_parse", {S("[1]  \n\t")}));
    // json-c's reported end passes the text's end after a comment that runs
    // to it: nothing past the text is read.
    EXPECT_EQ("", Error("json_parse", {S("\"z\"//\xa6")}));
    EXPECT_EQ("", Error("json_parse", {S("[1] /* to the end")}));
    // With the switch off the same text that failed above parses, and " word" is dropped.
    Json_SetRejectsTrailing(false);
    RValue a = Parse("[1] word");
    ASSERT_EQ(VALUE_ARRAY, a.Kind());
    EXPECT_EQ(1, a.arr->length);
    Json_SetRejectsTrailing(true);
    // The two texts sit on either side of the limit: 128 open arrays parse and 129 raise the
    // error.
    std::string deep128 = std::string(128, '[') + std::string(128, ']');
    std::string deep129 = std::string(129, '[') + std::string(129, ']');
    EXPECT_EQ("", Error("json_parse", {S(deep128.c_str())}));
    EXPECT_EQ("JSON parse error : nesting too deep", Error("json_parse", {S(deep129.c_str())}));
}

TEST_F(JsonTest, ReviverSeesLeavesFirstAndSlotsAreRestored)
{
    // The reviver doubles 2 and 3 first and then passes the array holding 4 and 6. Undefined for
    // "a" does not remove the member: it is still found, with an undefined value.
    RValue v = Call("json_parse", {S("{\"a\":1,\"b\":[2,3]}"), Fn(F_Revive)});
    ASSERT_EQ(VALUE_OBJECT, v.Kind());
    RValue* a = v.obj->FindMember("a");
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(VALUE_UNDEFINED, a->Kind());
    RValue* b = v.obj->FindMember("b");
    ASSERT_NE(nullptr, b);
    EXPECT_EQ("[ 4,6 ]", Show(*b));
    // A reviver that parses again: the inner parse has no reviver, the outer keeps its own.
    RValue nested = Call("json_parse", {S("[1,2]"), Fn(F_NestedParse)});
    // Had the inner parse cleared the outer reviver, the second element would have stayed 2
    // instead of becoming 102.
    EXPECT_EQ("[ 101,102 ]", Show(nested));
    // A reviver that throws: the next parse runs without it.
    EXPECT_EQ("reviver failed", Error("json_parse", {S("[1]"), Fn(F_Throw)}));
    // A reviver left behind by the error would raise "reviver failed" again here.
    EXPECT_EQ("[ 1 ]", Show(Parse("[1]")));
}

TEST_F(JsonTest, FilterReplacesValuesBeforeTheirContents)
{
    RValue s = Struct();
    RValue text = S("t");
    s.obj->SetMember("k", &text, 0);
    // The second argument is the indent flag and has to be given to reach the filter in third
    // place.
    RValue out = Call("json_stringify", {A({S("x"), s}), B(false), Fn(F_Filter)});
    EXPECT_EQ("[\"0\",{\"k\":\"k\"}]", Text(out));
    // The filter is gone after the call.
    EXPECT_EQ("[\"x\"]", Stringify(A({S("x")})));
    EXPECT_EQ("[\n  1.0\n]", Text(Call("json_stringify", {A({N(1)}), B(true)})));
    // A function given by its index is called too: string_concat(key, value).
    int concat = -1;
    ASSERT_TRUE(Function_FindIndex("string_concat", &concat));
    // At the root the key adds nothing to the text, so joining key and value gives just "5",
    // written as a string.
    EXPECT_EQ("\"5\"", Text(Call("json_stringify", {N(5), B(false), N(concat)})));
    // The filter gets the whole array before its elements and turns it into one string, so no
    // elements are left to visit.
    EXPECT_EQ("\"[ 1,2 ]\"", Text(Call("json_stringify", {A({N(1), N(2)}), B(false), N(concat)})));
}

TEST_F(JsonTest, DeepValuesBecomeNullInsteadOfOverflowing)
{
    RValue top;
    RValue_InitArray(&top);
    // A plain copy used as a cursor into the nest; only top is handed to the fixture.
    RValue cur = top;
    for (int i = 0; i < 100000; ++i) {
        RValue next;
        RValue_InitArray(&next);
        Array_Push(cur.arr, &next);
        // Step into the element stored in the parent, not the local one, so the local can be freed
        // while the nest stays whole. Building in a loop also keeps the test itself from
        // recursing.
        cur = cur.arr->elements[0];
        ValueFree(&next);
    }
    m_held.push_back(top);
    const std::string text = Stringify(top);
    // A thousand arrays are written and the next one becomes null, however much deeper the value
    // goes; the brackets still balance.
    EXPECT_EQ(std::string(1000, '[') + "null" + std::string(1000, ']'), text);
}

TEST_F(JsonTest, EncodeAndDecodeMapsAndLists)
{
    RValue m = Call("json_decode", {S("{\"a\":{\"b\":[1,true,null,\"@@nan$$\"]},\"1.50\":\"@i64@$i64$\"}")});
    const int top = Id(m);
    // Ids depth first: the inner map (0) before the top map (1).
    EXPECT_EQ(1, g_Ds.lists.count);
    EXPECT_EQ(1, top);
    CDsMap* map = g_Ds.maps.Get(top);
    ASSERT_NE(nullptr, map);
    RValue key = S("a");
    DsMapEntry* e = map->Find(&key);
    ASSERT_NE(nullptr, e);
    // A nested map is stored as its id in a number, and the mark bits in the kind tell it from a
    // plain number. The id is 0 because the inner map was made first.
    EXPECT_EQ(DS_MARK_MAP, e->value.kind & DS_MARKS);
    EXPECT_EQ(0.0, e->value.real);
    // The key keeps its text: "1.50" is not turned into the number 1.5.
    RValue k150 = S("1.50");
    e = map->Find(&k150);
    ASSERT_NE(nullptr, e);
    // The marker has no digits between its ends, so it stays an ordinary string.
    EXPECT_EQ("@i64@$i64$", Text(e->value));
    CDsList* list = g_Ds.lists.Get(0);
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(4, list->count);
    // Inside a list true is stored as the number 1, which is why it is encoded as 1.0 and not as
    // true further down.
    EXPECT_EQ(VALUE_NUMBER, list->values[1].Kind());
    EXPECT_EQ(1.0, list->values[1].real);
    EXPECT_EQ(VALUE_UNDEFINED, list->values[2].Kind());
    EXPECT_TRUE(std::isnan(list->values[3].real));
    const std::string text = Text(Call("json_encode", {m}));
    json_object* back = json_tokener_parse(text.c_str());
    ASSERT_NE(nullptr, back) << text;
    // The object for "a" is borrowed from the tree, so the comparison comes before the put.
    EXPECT_STREQ("{\"b\":[1.0,1.0,null,\"@@nan$$\"]}",
                 json_object_to_json_string_ext(json_object_object_get(back, "a"), JSON_C_TO_STRING_PLAIN));
    json_object_put(back);
    // Roots that are not objects, text that is not JSON, numbers.
    struct Case { RValue arg; const char* encoded; } cases[] = {
        {S("[1,2]"), "{\"default\":[1.0,2.0]}"},
        {S("not json"), "{\"default\":\"not json\"}"},
        {S("null"), "{\"default\":\"null\"}"},
        {N(2.5), "{\"default\":2.5}"},
        {S("3"), "{\"default\":3.0}"},
    };
    for (auto& c : cases) {
        RValue r = Call("json_decode", {c.arg});
        EXPECT_EQ(c.encoded, Text(Call("json_encode", {r}))) << Show(c.arg);
    }
    // No map has the id 999; the result is an empty string, not an error.
    EXPECT_EQ(VALUE_STRING, Call("json_encode", {N(999)}).Kind());
    EXPECT_EQ("", Text(Call("json_encode", {N(999)})));
    // Keys that are not strings use the value's text; the later of two equal texts wins.
    RValue n = Call("ds_map_create", {});
    Call("ds_map_add", {n, N(1), S("number")});
    Call("ds_map_add", {n, N(2.25), S("real")});
    json_object* keys = json_tokener_parse(Text(Call("json_encode", {n})).c_str());
    ASSERT_NE(nullptr, keys);
    // The key's text is "1", not the "1.0" that json_stringify writes for a real value.
    EXPECT_STREQ("number", json_object_get_string(json_object_object_get(keys, "1")));
    EXPECT_STREQ("real", json_object_get_string(json_object_object_get(keys, "2.25")));
    json_object_put(keys);
}

TEST_F(JsonTest, MapNestedDeepRoundTrips)
{
    std::string text;
    for (int i = 0; i < 100; ++i) text += "{\"k\":";
    text += "1";
    text += std::string(100, '}');
    RValue m = Call("json_decode", {S(text.c_str())});
    // One map is made for each of the 100 nested objects.
    EXPECT_EQ(100, g_Ds.maps.count);
    // Gives an empty string only when the encoded text starts with the nested objects, so a
    // mismatch shows "not nested" in the failure.
    EXPECT_EQ("", Text(Call("json_encode", {m})).find("{\"k\":{\"k\"") == 0 ? "" : "not nested");
    json_object* back = json_tokener_parse(Text(Call("json_encode", {m})).c_str());
    json_object* want = json_tokener_parse(text.c_str());
    EXPECT_TRUE(json_object_equal(back, want));
    json_object_put(back);
    json_object_put(want);
    // Destroying the top map destroys every nested one.
    Call("ds_map_destroy", {m});
    for (int i = 0; i < g_Ds.maps.count; ++i) EXPECT_EQ(nullptr, g_Ds.maps.slots[i]);
}

TEST_F(JsonTest, Python3JsonIsThePeer)
{
    FILE* gen = popen(("/usr/bin/python3 " + PeerScript() + " gen 400 7").c_str(), "r");
    ASSERT_NE(nullptr, gen);
    std::string all;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, gen)) > 0) all.append(buf, n);
    pclose(gen);
    std::istringstream lines(all);
    std::string line, pairs;
    int count = 0;
    while (std::getline(lines, line)) {
        RValue v = Parse(line.c_str());
        pairs += line + "\n" + Stringify(v) + "\n";
        // Pretty text must read back the same too.
        std::string pretty = Text(Call("json_stringify", {v, B(true)}));
        // The peer reads pairs line by line, so the indented text must be put on one line. Line
        // breaks inside strings are escaped as \n, so only layout is changed.
        for (char& c : pretty) if (c == '\n') c = ' ';
        pairs += line + "\n" + pretty + "\n";
        ++count;
    }
    // Shows that the peer really produced its texts; with no output the loop would pass without
    // checking anything.
    EXPECT_EQ(400, count);
    // Each of the 400 lines adds two pairs, one compact and one indented.
    EXPECT_EQ("checked 800\n", PeerVerdict(pairs));
}

// Objects that repeat their keys in one order, shuffle them, leave some out,
// nest deeper than a few levels and carry many members: every member keeps
// its own name and value (python3 json compares the texts).
TEST_F(JsonTest, ParsedMembersKeepTheirNamesAcrossObjects)
{
    uint64_t seed = 1234567;
    // The high bits are used because the low bits of such a generator repeat quickly. The result
    // is 0 to n - 1.
    auto next = [&seed](int n) { seed = seed * 6364136223846793005ull + 1442695040888963407ull; return int((seed >> 33) % n); };
    auto key = [](int k) { return "\"k" + std::to_string(k) + "\""; };
    std::vector<std::string> texts;
    std::string records = "[";
    for (int r = 0; r < 200; ++r) {
        std::vector<int> keys(24);
        for (int k = 0; k < 24; ++k) keys[k] = k;
        // Records cycle through three shapes by r % 3: 0 has keys 0 to 4 in order, 1 has five keys
        // from a full shuffle, and 2 has the first 1 to 24 keys in order.
        if (r % 3 == 1)
            for (int k = 23; k > 0; --k) std::swap(keys[k], keys[next(k + 1)]);
        keys.resize(r % 3 == 2 ? 1 + next(24) : 5);
        // Each value names its record and key: record 7, key 3 holds 703.5. Keys stay below 100,
        // so a value put under the wrong name or in the wrong record cannot match by chance.
        records += r ? ",{" : "{";
        for (size_t i = 0; i < keys.size(); ++i)
            records += (i ? "," : "") + key(keys[i]) + ":" + std::to_string(r * 100 + keys[i]) + ".5";
        records += "}";
    }
    texts.push_back(records + "]");
    std::string deep = "1.0";
    // The first key is k0 to k2 and the second k3 to k7, so the two never clash within an object.
    // The first round gives {"k0":1.0,"k3":[{"k0":0.0}]}, and each later round wraps the text so
    // far.
    for (int d = 0; d < 40; ++d) deep = "{" + key(d % 3) + ":" + deep + "," + key(d % 5 + 3) + ":[{" + key(d) + ":" + std::to_string(d) + ".0}]}";
    texts.push_back(deep);
    std::string pairs;
    // Neither text contains a line break, so each makes exactly one pair.
    for (const std::string& text : texts) pairs += text + "\n" + Stringify(Parse(text.c_str())) + "\n";
    EXPECT_EQ("checked 2\n", PeerVerdict(pairs));
}
