// Layer-effect definitions: info texts read into definitions (kinds, names,
// parameters with their defaults, limits and sampler options, malformed
// entries), the map's replacement and growth, the lookup's fallbacks, and
// the FEDS reader over chunks made by the test writer, in the loader and in
// the program.
#include "Files/GameData/GameData.h"
#include "Files/Host/Log.h"
#include "Files/Script/Script.h"
#include "Platform/Bytes.h"
#include "Platform/MemoryManager.h"
#include "tests/support/EffectWriter.h"
#include "tests/support/LogCapture.h"
#include "tests/GameData/SampleGame.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Log lines in the order they arrived, shared by the tests through Capture and Count. SetUp
// empties it, and loops over cases empty it again before a case whose lines are counted, so that a
// figure belongs to one case alone.
std::vector<std::string> s_lines;
// The line is copied into a std::string here, so it may be read after the logger has reused its
// own buffer.
void Capture(const char* line) { s_lines.push_back(line); }

// Counts the lines that contain the text, not its occurrences: a line holding it twice adds one.
// The match is a plain substring, so a pattern that ends early also matches longer lines.
int Count(const std::string& what)
{
    int n = 0;
    for (const std::string& l : s_lines) n += l.find(what) != std::string::npos;
    return n;
}

// A buffer of components as text: "-" for none, else the components joined
// by commas (samplers: the text or "null").
std::string Components(const void* buffer, const EffectParameterInfo& p)
{
    // No buffer and a buffer of zeros must stay apart in the results: the first gives "-", while a
    // two-component bool limit left at zero gives "0,0".
    if (!buffer) return "-";
    std::string s;
    char t[64];
    // The component count covers the array as well as the elements: 2 elements with an array size
    // of 2 print four values, and an array size of 0 counts as one set of elements, so 4 elements
    // print four.
    for (int64_t i = 0, n = EffectParameter_Components(p); i < n; ++i) {
        switch (p.type) {
        case EFFECT_PARAM_FLOAT: std::snprintf(t, sizeof t, "%g", double(static_cast<const float*>(buffer)[i])); break;
        case EFFECT_PARAM_INT: std::snprintf(t, sizeof t, "%d", static_cast<const int32_t*>(buffer)[i]); break;
        // Bools take one byte per component, so reading them with the int32_t step above would
        // merge neighbours and run past the buffer.
        case EFFECT_PARAM_BOOL: std::snprintf(t, sizeof t, "%d", static_cast<const uint8_t*>(buffer)[i]); break;
        // Everything that is not a float, int or bool is read as an array of text pointers. A
        // parameter of EFFECT_PARAM_NONE would also land here, but the tables expect it to have no
        // buffers, so it returns at the top.
        default: {
            const char* text = static_cast<char* const*>(buffer)[i];
            // A missing text is spelled out, because passing a null pointer to %s is undefined.
            std::snprintf(t, sizeof t, "%s", text ? text : "null");
        }
        }
        // The comma goes before a component and is left out for the first, so there is none at the
        // end.
        s += (i ? "," : "") + std::string(t);
    }
    return s;
}

// What one parameter should look like after parsing. The three buffers are given in the notation
// of Components, so "-" demands a null buffer. The members with initializers can be left off a
// row, which then demands that the options and the period are zero.
struct ParamExpect {
    const char* name;
    int32_t type, elements, arraySize;
    const char *defaults, *min, *max;
    int repeat = 0, filter = 0;
    float period = 0;
};

// Sends the log to Capture for the length of a test and clears the definition map afterwards. The
// map is reached through free functions and outlives a test, so entries left in it would be found
// by the next one.
class EffectDefinitionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        s_lines.clear();
        LogCapture_Set(Capture);
    }
    void TearDown() override
    {
        // The hook goes first, so nothing logged while the map is destroyed reaches s_lines. Tests
        // that insert definitions leave them to this call and must not free them themselves.
        LogCapture_Set(nullptr);
        EffectDefinitionMap_Destroy();
    }
};

// The reader's rules, one info text each: kinds and the shader-or-script
// name, parameters kept and skipped, type names, defaults from arrays and
// single values, limits, options, and sizes that cannot be honoured.
TEST_F(EffectDefinitionsTest, InfoTextsBecomeDefinitions)
{
    // One row is one info text and the definition it must give. params lists the entries that
    // survive, in their order, and malformed is the number of log lines for those that do not. The
    // "sizes" row has six entries: two are kept and four are reported. There 4 x 16384 = 65536
    // components pass and 4 x 70000 = 280000 do not, and 4294967297 is 2^32 + 1, which would pass
    // for 1 if it were cut to 32 bits.
    const struct Case {
        const char* label;
        const char* info;
        const char* name;             // null: no name
        int32_t kind;
        const char* shaderOrScript;   // null: none
        std::vector<ParamExpect> params;
        int malformed;
    } cases[] = {
        {"filter", R"({"name":"f_glow","displayname":"Glow","type":"filter"})", "f_glow", EFFECT_KIND_FILTER, "f_glow_shader", {}, 0},
        {"effect with script", R"({"name":"e_wave","type":"effect","scriptname":"WaveMaker"})", "e_wave", EFFECT_KIND_EFFECT,
         "WaveMaker", {}, 0},
        {"kind text differs in case", R"({"name":"x","type":"Filter","scriptname":"s"})", "x", EFFECT_KIND_NONE, "x_shader", {}, 0},
        {"no name", R"({"type":"filter"})", "", EFFECT_KIND_FILTER, "_shader", {}, 0},
        {"array, not object", "[1,2]", nullptr, EFFECT_KIND_NONE, nullptr, {}, 0},
        {"literal null", "null", nullptr, EFFECT_KIND_NONE, nullptr, {}, 0},
        {"number then object",
         R"({"name":"m","type":"filter","parameters":[5,{"name":"amount","type":"float","elements":1}]})", "m",
         EFFECT_KIND_FILTER, "m_shader", {{"amount", EFFECT_PARAM_FLOAT, 1, 0, "-", "-", "-"}}, 1},
        {"type name in the wrong case keeps counts only",
         R"({"name":"t","parameters":[{"name":"a","type":"Float","elements":2,"arraysize":3,"defaults":[1,2],"min":[0],"max":[9]}]})",
         "t", EFFECT_KIND_NONE, "t_shader", {{"a", EFFECT_PARAM_NONE, 2, 3, "-", "-", "-"}}, 0},
        {"short and long default arrays",
         R"({"name":"d","parameters":[{"name":"s","type":"float","elements":4,"defaults":[1,2]},
                                      {"name":"l","type":"float","elements":4,"defaults":[1,2,3,4,5]}]})",
         "d", EFFECT_KIND_NONE, "d_shader",
         {{"s", EFFECT_PARAM_FLOAT, 4, 0, "1,2,0,0", "-", "-"}, {"l", EFFECT_PARAM_FLOAT, 4, 0, "1,2,3,4", "-", "-"}}, 0},
        {"single defaults: one element only",
         R"({"name":"s","parameters":[{"name":"one","type":"float","elements":1,"default":0.5},
                                      {"name":"two","type":"float","elements":2,"default":0.5},
                                      {"name":"arr","type":"float","elements":1,"arraysize":2,"default":0.5},
                                      {"name":"plural","type":"int","elements":1,"defaults":7}]})",
         "s", EFFECT_KIND_NONE, "s_shader",
         {{"one", EFFECT_PARAM_FLOAT, 1, 0, "0.5", "-", "-"},
          {"two", EFFECT_PARAM_FLOAT, 2, 0, "-", "-", "-"},
          {"arr", EFFECT_PARAM_FLOAT, 1, 2, "-", "-", "-"},
          {"plural", EFFECT_PARAM_INT, 1, 0, "7", "-", "-"}}, 0},
        {"an array under default, and conversions by type",
         R"({"name":"c","parameters":[{"name":"v","type":"int","elements":2,"arraysize":2,"default":[3.9,-4.2,"12"]},
                                      {"name":"b","type":"bool","elements":3,"defaults":[true,0,0.7]}]})",
         "c", EFFECT_KIND_NONE, "c_shader",
         {{"v", EFFECT_PARAM_INT, 2, 2, "3,-4,12,0", "-", "-"}, {"b", EFFECT_PARAM_BOOL, 3, 0, "1,0,1", "-", "-"}}, 0},
        {"limits convert for numbers only",
         R"({"name":"l","parameters":[{"name":"f","type":"float","elements":1,"min":-1,"max":[2.5]},
                                      {"name":"b","type":"bool","elements":2,"min":[1,1],"max":1},
                                      {"name":"o","type":"bool","elements":1,"min":1}]})",
         "l", EFFECT_KIND_NONE, "l_shader",
         {{"f", EFFECT_PARAM_FLOAT, 1, 0, "-", "-1", "2.5"},
          {"b", EFFECT_PARAM_BOOL, 2, 0, "-", "0,0", "-"},
          {"o", EFFECT_PARAM_BOOL, 1, 0, "-", "-", "-"}}, 0},
        {"sampler options and texts",
         R"({"name":"o","parameters":[{"name":"tex","type":"sampler","elements":2,"defaults":["s_noise"],"options":"repeat|filter"},
                                      {"name":"amt","type":"float","elements":1,"options":"repeat|filter","convertValueToTimeModulated":2},
                                      {"name":"one","type":"sampler","elements":1,"default":"s_a","options":"clamp|filter"}]})",
         "o", EFFECT_KIND_NONE, "o_shader",
         {{"tex", EFFECT_PARAM_SAMPLER, 2, 0, "s_noise,null", "-", "-", 1, 1},
          {"amt", EFFECT_PARAM_FLOAT, 1, 0, "-", "-", "-", 0, 0, 2.0f},
          {"one", EFFECT_PARAM_SAMPLER, 1, 0, "s_a", "-", "-", 0, 1}}, 0},
        // Sizes: none (N = 0) makes no buffers; negative, beyond what any
        // shader holds, or wrapping past 32 bits make the entry malformed.
        {"sizes",
         R"({"name":"z","parameters":[{"name":"none","type":"float","elements":0,"defaults":[1],"min":[0]},
                                      {"name":"neg","type":"float","elements":-1,"defaults":[1]},
                                      {"name":"wide","type":"float","elements":4,"arraysize":70000},
                                      {"name":"wrap","type":"float","elements":4294967297,"defaults":[1]},
                                      {"name":"huge","type":"float","elements":1,"arraysize":1e300},
                                      {"name":"ok","type":"float","elements":4,"arraysize":16384}]})",
         "z", EFFECT_KIND_NONE, "z_shader",
         {{"none", EFFECT_PARAM_FLOAT, 0, 0, "-", "-", "-"}, {"ok", EFFECT_PARAM_FLOAT, 4, 16384, "-", "-", "-"}}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        s_lines.clear();
        EffectDefinition* d = EffectDefinition_New();
        // Parsing succeeds for the array and the literal null too: they are valid JSON, and merely
        // leave the definition without name, kind or parameters.
        ASSERT_TRUE(EffectInfo_Parse(d, c.info));
        // A null name and an empty one are different results: an object without a name gives "",
        // while a value that is not an object leaves the pointer null.
        if (c.name) { EXPECT_STREQ(d->name, c.name); } else { EXPECT_EQ(d->name, nullptr); }
        EXPECT_EQ(d->kind, c.kind);
        if (c.shaderOrScript) { EXPECT_STREQ(d->shaderOrScript, c.shaderOrScript); } else { EXPECT_EQ(d->shaderOrScript, nullptr); }
        // This has to stop the test on a mismatch, since the loop below indexes the parsed
        // parameters by the expected count and would read past them.
        ASSERT_EQ(d->parameterCount, int32_t(c.params.size()));
        for (size_t i = 0; i < c.params.size(); ++i) {
            const ParamExpect& e = c.params[i];
            const EffectParameterInfo& p = d->parameters[i];
            SCOPED_TRACE(e.name);
            EXPECT_STREQ(p.name, e.name);
            EXPECT_EQ(p.type, e.type);
            EXPECT_EQ(p.elements, e.elements);
            EXPECT_EQ(p.arraySize, e.arraySize);
            // Components returns a std::string, so these three comparisons are by content,
            // although the expected side is a char pointer.
            EXPECT_EQ(Components(p.defaults, p), e.defaults);
            EXPECT_EQ(Components(p.min, p), e.min);
            EXPECT_EQ(Components(p.max, p), e.max);
            EXPECT_EQ(p.repeat, e.repeat);
            EXPECT_EQ(p.filter, e.filter);
            EXPECT_EQ(p.period, e.period);
        }
        // For a row without a name the pattern ends after the space and so matches a malformed
        // line for whatever name, which makes the expected zero stricter.
        EXPECT_EQ(Count("Malformed parameter in filter/effect " + std::string(c.name ? c.name : "")), c.malformed);
        EffectDefinition_Free(d);
    }
}

TEST_F(EffectDefinitionsTest, TextThatIsNotJsonIsRefusedAndLeavesTheDefinitionEmpty)
{
    // An object cut off after a colon, a bare word, an empty text, and a whole object followed by
    // a stray brace. The last is the one that parses.
    for (const char* text : {"{\"name\": ", "filter", "", "{\"name\":\"a\"} }"}) {
        SCOPED_TRACE(text);
        EffectDefinition* d = EffectDefinition_New();
        const bool trailingOnly = std::strcmp(text, "{\"name\":\"a\"} }") == 0;
        // Trailing text after a whole value is not checked, as in the other
        // JSON readers of the runtime.
        EXPECT_EQ(EffectInfo_Parse(d, text), trailingOnly);
        // A refused text must not leave half a definition behind: no name and no parameters. The
        // object still belongs to the test, which frees it below in both outcomes.
        if (!trailingOnly) {
            EXPECT_EQ(d->name, nullptr);
            EXPECT_EQ(d->parameterCount, 0);
        }
        EffectDefinition_Free(d);
    }
}

// Makes a definition with nothing but a name. The name is a heap copy because the definition gives
// it back when it is freed; a literal must not be put there.
EffectDefinition* Named(const char* name)
{
    EffectDefinition* d = EffectDefinition_New();
    d->name = String_Duplicate(name);
    return d;
}

// The map is a NameMap (its growth is tested with NameMap's own tests): an
// equal key replaces and frees the old entry, and six keys, past the first
// growth, are all found.
TEST_F(EffectDefinitionsTest, SameKeyReplacesAndFreesAndKeysPastTheFirstGrowthAreFound)
{
    // The map takes over both the key and the definition, which is why the key is a fresh copy and
    // neither is freed here.
    EffectDefinitionMap_Insert(String_Duplicate("dup"), Named("first"));
    // Taken after the first insertion, so the storage of the map itself is already in the figure.
    // The replacement adds a key, a definition and its name, and must release the same three; a
    // leak of one of them would leave the count higher.
    const int64_t blocks = MemoryManager_TrackedFigures().blocks;
    EffectDefinitionMap_Insert(String_Duplicate("dup"), Named("secnd"));
    // The new key and definition took the place of the old ones, which were freed.
    EXPECT_EQ(MemoryManager_TrackedFigures().blocks, blocks);
    EXPECT_STREQ(EffectDefinitionMap_Find("dup")->name, "secnd");
    // Together with "dup" these make six keys. That one is looked up again after them, because
    // growth has to carry over the entries that were there before.
    for (const char* n : {"a", "b", "c", "d", "e"}) EffectDefinitionMap_Insert(String_Duplicate(n), Named(n));
    for (const char* n : {"a", "b", "c", "d", "e"}) EXPECT_STREQ(EffectDefinitionMap_Find(n)->name, n);
    EXPECT_STREQ(EffectDefinitionMap_Find("dup")->name, "secnd");
    // A key that was never inserted gives null from the map itself; the fallbacks belong to
    // EffectDefinitions_Find.
    EXPECT_EQ(EffectDefinitionMap_Find("f"), nullptr);
}

// The lookup: the map, then a global "<name>_info" text, then the name alone.
class EffectLookupTest : public EffectDefinitionsTest {
protected:
    // Stands in as the global object of the script runtime, in which the lookup searches for the
    // "_info" texts. SetUp publishes it through g_GlobalInstance.
    CScriptObject* global = nullptr;
    void SetUp() override
    {
        EffectDefinitionsTest::SetUp();
        Script_Module().init(RuntimeSettings{.headless = true});
        // The table of variable names has to exist before a test registers a name or gives the
        // global a member; TearDown frees it again.
        VarNames_Init(0, 64);
        global = CScriptObject::Alloc(16);
        g_GlobalInstance = global;
    }
    void TearDown() override
    {
        // The base class runs first, so the definitions are gone before the global and the name
        // table are taken away.
        EffectDefinitionsTest::TearDown();
        g_GlobalInstance = nullptr;
        VarNames_Free();
    }
};

TEST_F(EffectLookupTest, MapThenInfoGlobalThenTheNameAlone)
{
    // The key "glow" differs from the definition's own name, and the pointer is kept, so the check
    // below shows that a map hit returns this very object and goes by the key.
    EffectDefinition* stored = Named("from_file");
    EffectDefinitionMap_Insert(String_Duplicate("glow"), stored);
    global->SetMemberString("ripple_info", R"({"name":"ripple","type":"filter","parameters":[{"name":"k","type":"int","elements":1}]})");
    Variable_GetOrAddSlot("unset_info");   // a known name the global lacks

    // Rows for names the map does not hold yet. Without an info text the prefix decides: "effect_"
    // or "_effect_" gives an effect whose script is the name itself, and other names give a filter
    // whose shader is the name plus "_shader". The underscore after the word counts, so plain
    // "effect" becomes a filter with "effect_shader".
    const struct Case {
        const char* lookup;
        const char* name;
        int32_t kind;
        const char* shaderOrScript;
        int params;
    } cases[] = {
        {"ripple", "ripple", EFFECT_KIND_FILTER, "ripple_shader", 1},
        {"unset", "unset", EFFECT_KIND_FILTER, "unset_shader", 0},
        {"effect_wave", "effect_wave", EFFECT_KIND_EFFECT, "effect_wave", 0},
        {"_effect_wave", "_effect_wave", EFFECT_KIND_EFFECT, "_effect_wave", 0},
        {"filter_blur", "filter_blur", EFFECT_KIND_FILTER, "filter_blur_shader", 0},
        {"_filter_blur", "_filter_blur", EFFECT_KIND_FILTER, "_filter_blur_shader", 0},
        {"effect", "effect", EFFECT_KIND_FILTER, "effect_shader", 0},
    };
    EXPECT_EQ(EffectDefinitions_Find("glow"), stored);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lookup);
        s_lines.clear();
        EffectDefinition* d = EffectDefinitions_Find(c.lookup);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->name, c.name);
        EXPECT_EQ(d->kind, c.kind);
        EXPECT_STREQ(d->shaderOrScript, c.shaderOrScript);
        EXPECT_EQ(d->parameterCount, c.params);
        // The line is logged when an info global supplied the definition. The parameter count
        // doubles as the marker for that, since "ripple" is the one row with such a text and the
        // one with a parameter.
        EXPECT_EQ(Count("Info string found for filter/effect \"" + std::string(c.lookup) + "\":"), c.params ? 1 : 0);
        // Resolved once: the second lookup finds the same definition in the map.
        EXPECT_EQ(EffectDefinitions_Find(c.lookup), d);
        // Asking the map directly shows that the result was stored under the looked-up name. The
        // map therefore owns it, and TearDown frees it.
        EXPECT_EQ(EffectDefinitionMap_Find(c.lookup), d);
    }
}

// ---------------------------------------------------------------------------
// The FEDS chunk.

std::vector<WriterEffect> Entries()
{
    // The order matters to the tests that use this list. Entry 1 is the empty one, written with
    // offset 0; entry 2 is the one the damage cases and the broken game alter; entry 3 repeats the
    // key of entry 0 with another name and no parameters.
    return {{"f_glow", R"({"name":"f_glow","type":"filter","parameters":[{"name":"g_Strength","type":"float","elements":1,"default":0.5}]})"},
            {"", "", true},
            {"e_wave", R"({"name":"e_wave","type":"effect","scriptname":"Wave"})"},
            {"f_glow", R"({"name":"f_glow2","type":"filter"})"}};
}

// A written chunk with access to its parts. In the body the entry count is at 4 and the entry
// offsets start at 8, four bytes apart, so entry(2) reads the word at body + 16 and returns an
// offset into the whole file.
struct Loaded : WrittenChunk {
    uint32_t entry(int i) const { return Rd32(image.data() + body + 8 + 4 * i); }
    // Takes an offset into the whole file, not into the body, and copies by bytes because that
    // offset need not be aligned.
    void set(size_t at, uint32_t v) { std::memcpy(image.data() + at, &v, 4); }
};

// Writes the effects into a new game file and keeps the bytes together with the place of the FEDS
// chunk in them.
Loaded Build(const std::vector<WriterEffect>& effects)
{
    CGameWriter writer;
    EffectWriter_Write(writer, effects);
    Loaded l;
    // The builder returns the base type, so only the base part is assigned; Loaded adds functions
    // and no data, and nothing is left unset.
    static_cast<WrittenChunk&>(l) = GameWriter_BuildChunk(writer, "FEDS");
    return l;
}

// Runs the reader over the chunk. The length is a separate argument so that a test can claim a
// shorter body than was written.
bool Load(Loaded& l, uint32_t length)
{
    // Cleared first, so that GameFile_LastError afterwards speaks of this load and not of an
    // earlier one.
    GameFile_ClearError();
    GameFile_SetImage(l.image.data(), l.image.size(), false);
    const bool ok = EffectDefinitions_Load(l.image.data() + l.body, length, l.image.data(), l.image.size());
    // The image belongs to the caller's Loaded and dies with it, so it must not stay registered
    // after the call.
    GameFile_SetImage(nullptr, 0, false);
    return ok;
}

TEST_F(EffectDefinitionsTest, ChunkEntriesAreReadInOrderAndALaterDuplicateWins)
{
    Loaded l = Build(Entries());
    ASSERT_TRUE(Load(l, l.length)) << GameFile_LastError();
    // The entry of offset 0 made none.
    EXPECT_EQ(EffectDefinitionMap_Find(""), nullptr);
    const EffectDefinition* glow = EffectDefinitionMap_Find("f_glow");
    ASSERT_NE(glow, nullptr);
    EXPECT_STREQ(glow->name, "f_glow2");   // the key is the entry's name, not the info's
    // The first "f_glow" had one parameter, so zero shows that the later entry replaced it whole
    // and was not merged into it.
    EXPECT_EQ(glow->parameterCount, 0);
    const EffectDefinition* wave = EffectDefinitionMap_Find("e_wave");
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(wave->kind, EFFECT_KIND_EFFECT);
    EXPECT_STREQ(wave->shaderOrScript, "Wave");
}

TEST_F(EffectDefinitionsTest, DamagedChunksFailNamingTheChunkAndTheOffset)
{
    // The offset an error names depends on what is wrong: for an entry that does not fit it is the
    // entry's offset, for a bad text reference it is the place of the reference, and for text that
    // is not JSON it is the text itself.
    const struct Case {
        const char* label;
        // Damages the file; returns the body length to read and the offset the error names.
        std::pair<uint32_t, uint64_t> (*damage)(Loaded& l);
    } cases[] = {
        {"shorter than its count", [](Loaded& l) { return std::pair<uint32_t, uint64_t>(6, l.body); }},
        {"count past the chunk", [](Loaded& l) { l.set(l.body + 4, 0x40000000u); return std::pair<uint32_t, uint64_t>(l.length, l.body + 4); }},
        {"entry outside the file", [](Loaded& l) { l.set(l.body + 8, 0xFFFFFFF0u); return std::pair<uint32_t, uint64_t>(l.length, 0xFFFFFFF0u); }},
        {"entry at the file's end", [](Loaded& l) {
             // An entry is two words, the name's offset and the info's offset. Four bytes before
             // the end the first still fits and the second does not, so a check of the start alone
             // would let it through.
             const uint32_t at = uint32_t(l.image.size() - 4);
             // This is the slot of entry 1, which held 0 and was skipped; with an offset in it the
             // reader has to look at the entry.
             l.set(l.body + 12, at);
             return std::pair<uint32_t, uint64_t>(l.length, at);
         }},
        {"name not a string", [](Loaded& l) { l.set(l.entry(0), 2); return std::pair<uint32_t, uint64_t>(l.length, l.entry(0)); }},
        {"info not a string", [](Loaded& l) {
             // The file size is the first offset past the last byte, the smallest value that lies
             // outside. The error names the word that holds it, at entry + 4.
             l.set(l.entry(2) + 4, uint32_t(l.image.size()));
             return std::pair<uint32_t, uint64_t>(l.length, l.entry(2) + 4);
         }},
        {"info text not JSON", [](Loaded& l) {
             // The reference leads straight to the characters of the text, so the next line turns
             // the opening brace into a question mark while the reference itself stays good.
             const uint32_t info = Rd32(l.image.data() + l.entry(2) + 4);
             l.image[info] = '?';
             return std::pair<uint32_t, uint64_t>(l.length, info);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Built anew for each case, because the damage is written into the image.
        Loaded l = Build(Entries());
        const auto [length, at] = c.damage(l);
        EXPECT_FALSE(Load(l, length));
        char prefix[64];
        std::snprintf(prefix, sizeof prefix, "Error: FEDS chunk at offset 0x%llx: ", (unsigned long long)at);
        // Searching backwards from position 0 can match only there, so this asks whether the error
        // starts with the prefix and leaves the wording after the offset free.
        EXPECT_EQ(std::string(GameFile_LastError()).rfind(prefix, 0), 0u) << GameFile_LastError();
        // Entries are read in order, so those before the damaged one may already be in the map
        // when the load fails. The next case has to start without them.
        EffectDefinitionMap_Destroy();
    }
}

// The program reads FEDS in its chunk pass: good definitions load and the
// game runs; an info text that is not JSON ends the load with the loader's
// line and exit code 1.
TEST(EffectDefinitionsGame, TheProgramReadsTheChunkAndRefusesInfoThatIsNotJson)
{
    const std::string dir = TestFolder_Make("feds");
    ASSERT_FALSE(dir.empty());
    for (const bool broken : {false, true}) {
        SCOPED_TRACE(broken ? "broken" : "good");
        CGameWriter w = SampleGame(17);
        std::vector<WriterEffect> effects = Entries();
        // The object is cut off after a comma. It is entry 2, whose name "e_wave" the message
        // looked for below must contain.
        if (broken) effects[2].info = "{\"name\":\"e_wave\",";
        EffectWriter_Write(w, effects);
        Vantor_AddOneRoom(w, {WriterObject{}});
        const VantorRunResult r = Vantor_Run(dir, {"-headless", "-game", Vantor_WriteFile(dir, "game.win", w.Build())});
        // Kept apart from the exit code, so that a crash is not taken for an orderly refusal.
        EXPECT_FALSE(r.signalled) << r.output;
        EXPECT_EQ(r.exitCode, broken ? 1 : 0) << r.output;
        const bool refused = r.output.find("Error: FEDS chunk at offset 0x") != std::string::npos &&
                             r.output.find("info text of \"e_wave\" is not JSON") != std::string::npos;
        // Compared in both directions: the broken game must print the two texts, and the good one
        // must not.
        EXPECT_EQ(refused, broken) << r.output;
    }
    std::filesystem::remove_all(dir);
}

} // namespace

#include "tests/support/FuzzSeeds.h"
namespace {
// The seed corpus of the FEDS fuzz target is the writer's output: game files
// with definitions of every parameter type, and one info text alone.
TEST(EffectFuzzSeeds, MatchTheWriter)
{
    // Returns a complete game file around the effects, since that is the form of input two of the
    // three seeds have.
    auto image = [](const std::vector<WriterEffect>& effects) {
        CGameWriter writer;
        EffectWriter_Write(writer, effects);
        return writer.Build();
    };
    // Adjacent literals are joined without anything between them, so this is one line of JSON. The
    // bare 7 at the end of the array is a malformed entry, which puts that path into the corpus as
    // well.
    const std::string all =
        R"({"name":"f_all","displayname":"All","type":"filter","parameters":[)"
        R"({"name":"f","type":"float","elements":4,"defaults":[1,2],"min":[0],"max":1,"convertValueToTimeModulated":2},)"
        R"({"name":"i","type":"int","elements":1,"arraysize":3,"default":[1,2,3]},)"
        R"({"name":"b","type":"bool","elements":1,"default":true},)"
        R"({"name":"s","type":"sampler","elements":1,"default":"s_noise","options":"repeat|filter"},7]})";
    const std::string text = all;
    // The second effect of "all_types" has no name in its info text and is known by its key alone.
    // "info_text" is the bare characters without a terminating zero, so its length is that of the
    // text.
    FuzzSeeds_CheckOrWrite("feds", {{"entries", image(Entries())},
                                    {"all_types", image({{"f_all", all}, {"e_x", R"({"type":"effect","scriptname":"X"})"}})},
                                    {"info_text", std::vector<uint8_t>(text.begin(), text.end())}});
}
} // namespace
