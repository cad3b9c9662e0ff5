// The EXTN reader over chunks made by the test writer: the table it builds,
// its lookups and option values, and damaged chunks failing the load with
// the offset of the bad bytes, never reading outside the file.
#include "Files/Extensions/ExtensionLifecycle.h"
#include "Files/Extensions/ExtensionRecords.h"
#include "Files/GameData/GameData.h"
#include "tests/support/ExtensionWriter.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <string>

namespace extension_records_test {
namespace {

// Builds EXTN chunks in memory, loads them through Extension_LoadChunk and checks what the global
// extension table then holds. Build writes the records and keeps the finished image in the member
// file; Load registers that image and parses it, so Build has to come first. Tests that need
// damage overwrite words of file.image between the two and compare the start of GameFile_LastError
// with the expected offset. The table, the library bindings and the registered image are
// process-wide, which is why TearDown resets them after each test.
class ExtensionRecordsTest : public ::testing::Test {
protected:
    WrittenChunk file;

    void Build(const std::vector<WriterExtension>& extensions)
    {
        CGameWriter writer;
        ExtensionWriter_Write(writer, extensions);
        file = GameWriter_BuildChunk(writer, "EXTN");
    }
    // Clears the old error first, so a text found after a failure belongs to this load. The reader
    // gets the chunk body with its length and also the whole image with its size, because the
    // offsets stored in the chunk count from the start of the file, not from the chunk.
    bool Load()
    {
        GameFile_ClearError();
        GameFile_SetImage(file.image.data(), file.image.size(), false);
        return Extension_LoadChunk(file.image.data() + file.body, file.length, file.image.data(), file.image.size());
    }
    // Goes through memcpy because the offset need not be aligned for a uint32_t. There is no range
    // check: at + 4 must lie within the image, so call it on an undamaged image.
    uint32_t Word(size_t at) const
    {
        uint32_t v;
        std::memcpy(&v, file.image.data() + at, 4);
        return v;
    }
    // Runs after a failed ASSERT too. Bindings go before the table they were made from, and the
    // image pointer is withdrawn while the vector behind it still exists, since file is destroyed
    // after TearDown.
    void TearDown() override
    {
        Extension_Unbind();
        Extension_ClearTable();
        GameFile_SetImage(nullptr, 0, false);
    }
};

// Makes a slot that is present in a list but has no record. In the loaded data such a slot keeps
// its position: an extension becomes a null table entry, a function a record with default fields.
template <class T>
T Empty()
{
    T item;
    item.empty = true;
    return item;
}

// What a script sees of an option: "bool:1", "number:12", "string:abc", "undefined".
std::string OptionText(const char* extension, const char* option)
{
    // The result of Extension_Find goes on unchecked, so an unknown extension arrives as index -1
    // and has to come back as undefined.
    RValue v = RValue_Undefined();
    // As extension_get_option_value looks it up.
    Extension_GetOptionValue(Extension_Find(extension), option, &v);
    std::string text;
    char number[64];
    switch (v.Kind()) {
    case VALUE_BOOL: text = std::string("bool:") + (v.real != 0 ? "1" : "0"); break;
    case VALUE_NUMBER:
        // Fifteen significant digits show the precision a number was read in: 0.1 parsed as float
        // prints 0.100000001490116, while 0.1 parsed as double would print 0.1.
        std::snprintf(number, sizeof number, "number:%.15g", v.real);
        text = number;
        break;
    case VALUE_STRING: text = std::string("string:") + (RValue_StringText(&v) ? RValue_StringText(&v) : "(null)"); break;
    case VALUE_UNDEFINED: text = "undefined"; break;
    default: text = "kind " + std::to_string(v.Kind()); break;
    }
    // Comes after the text was copied into a std::string, as the value may own the characters.
    ValueFree(&v);
    return text;
}

TEST_F(ExtensionRecordsTest, EdgeCasesOfTheChunk)
{
    WriterExtension a;
    a.name = "ext_a";
    a.version = "2.5.1";
    WriterExtensionFile f1;
    f1.fileName = "one.dll";
    f1.initName = "one_init";
    WriterExternalFunction wide;
    wide.name = "wide";
    wide.externalName = "wide_c";
    wide.id = 3;
    // Kinds 0 to 15 alternate 0 and 1 and the last four are 1, so both a shifted copy and a wrong
    // cut at 16 would show.
    for (int i = 0; i < 20; ++i) wide.argKinds.push_back(i < 16 ? i % 2 : 1);
    // Named by its external name "shared": found before the later file's
    // function whose script-visible name is "shared".
    WriterExternalFunction byExternal;
    byExternal.name = "first_visible";
    byExternal.externalName = "shared";
    byExternal.id = 4;
    f1.functions = {wide, byExternal};
    WriterExtensionFile f2;
    f2.fileName = "two.dll";
    WriterExternalFunction byName;
    byName.name = "shared";
    byName.externalName = "other_c";
    byName.id = 5;
    WriterExternalFunction hidden;
    // An empty script-visible name with a real id: this function cannot be found by name, yet id 7
    // must exist once the libraries are bound.
    hidden.name = "";
    hidden.externalName = "nameless";
    hidden.id = 7;
    f2.functions = {byName, hidden, Empty<WriterExternalFunction>()};
    a.files = {f1, f2};
    // The third argument is the option's kind: 0 reads as bool, 1 as number, 2 as string, and 7
    // stands for a kind the reader does not know. The duplicate pair shows that the first match
    // wins.
    a.options = {ExtensionWriter_Option("flag_true", "True", 0),   ExtensionWriter_Option("flag_lower", "true", 0),
                 ExtensionWriter_Option("num_letters", "12abc", 1), ExtensionWriter_Option("num_tenth", "0.1", 1),
                 ExtensionWriter_Option("dup", "first", 2),         ExtensionWriter_Option("dup", "second", 2),
                 ExtensionWriter_Option("odd_kind", "x", 7),        Empty<WriterExtensionOption>()};
    WriterExtension b;
    b.name = "ext_b";
    Build({a, Empty<WriterExtension>(), b});
    ASSERT_TRUE(Load()) << GameFile_LastError();

    const auto& table = Extension_Table();
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[1], nullptr);
    EXPECT_EQ(Extension_Find("ext_a"), 0);
    EXPECT_EQ(Extension_Find("ext_b"), 2);   // the empty slot in between is skipped
    EXPECT_EQ(Extension_Find("EXT_A"), -1);
    EXPECT_EQ(Extension_Find(nullptr), -1);
    const CExtension& e = *table[0];
    EXPECT_EQ(*e.version, "2.5.1");
    ASSERT_EQ(e.files.size(), 2u);
    EXPECT_EQ(*e.files[0].initName, "one_init");
    EXPECT_FALSE(e.files[0].finalName.has_value());
    ASSERT_EQ(e.files[1].functions.size(), 3u);
    // The empty slot keeps a fresh record: count -1, kinds and result 2.
    EXPECT_EQ(e.files[1].functions[2].argCount, -1);
    EXPECT_EQ(e.files[1].functions[2].resultKind, 2);
    EXPECT_EQ(e.files[1].functions[2].argKinds[15], 2);

    // 20 kinds stored: the count stays 20, the first 16 are kept.
    const CExternalFunction& w = e.files[0].functions[0];
    EXPECT_EQ(w.argCount, 20);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(w.argKinds[i], i % 2) << i;

    // FindFunction accepts either name and takes the first match in file order, so "shared" gives
    // id 4 from one.dll through its external name. Extension_FindFunctionId below looks at
    // script-visible names and gives 5 for the same text.
    const CExternalFunction* found = e.FindFunction("shared");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->id, 4);
    ASSERT_NE(e.FindFunction("other_c"), nullptr);
    EXPECT_EQ(e.FindFunction("other_c")->id, 5);
    EXPECT_EQ(e.FindFunction("nothing"), nullptr);

    // The ids a script reaches by name (as function lookups by name ask):
    // the script-visible name counts, not the external one.
    const struct {
        const char* name;
        int id;
    } ids[] = {
        {"wide", 3}, {"first_visible", 4}, {"shared", 5}, {"nameless", -1},
        {"", -1},   // an empty name does not count
        {"nothing", -1},
    };
    for (const auto& c : ids) EXPECT_EQ(Extension_FindFunctionId(c.name), c.id) << c.name;
    // Bound (the libraries are not there), the ids that calls by id reach.
    Extension_BindLibraries();
    EXPECT_TRUE(Extension_IdExists(3));
    EXPECT_TRUE(Extension_IdExists(7));
    // Id 6 falls in the gap between the used ids 5 and 7, and 99 lies above them all, so neither a
    // range check nor a highest-id check would pass here.
    EXPECT_FALSE(Extension_IdExists(6));
    EXPECT_FALSE(Extension_IdExists(99));

    const struct {
        const char* extension;
        const char* option;
        const char* expected;
    } options[] = {
        {"ext_a", "flag_true", "bool:1"},
        {"ext_a", "flag_lower", "bool:0"},
        {"ext_a", "num_letters", "number:12"},
        // Read in single precision, then widened.
        {"ext_a", "num_tenth", "number:0.100000001490116"},
        {"ext_a", "dup", "string:first"},
        {"ext_a", "odd_kind", "undefined"},
        {"ext_a", "missing", "undefined"},
        {"ext_b", "flag_true", "undefined"},
        {"no_such", "flag_true", "undefined"},
    };
    for (const auto& c : options) EXPECT_EQ(OptionText(c.extension, c.option), c.expected) << c.extension << "." << c.option;
    // Starts as a number so that the check proves the call wrote undefined. Index 3 is the first
    // one past the three slots.
    RValue outside = RValue_Number(5);
    Extension_GetOptionValue(3, "flag_true", &outside);
    EXPECT_EQ(outside.Kind(), VALUE_UNDEFINED);
}

TEST_F(ExtensionRecordsTest, NoExtensions)
{
    Build({});
    ASSERT_TRUE(Load()) << GameFile_LastError();
    EXPECT_TRUE(Extension_Table().empty());
    EXPECT_EQ(Extension_Find("ext"), -1);
    EXPECT_EQ(Extension_Find(""), -1);
}

TEST_F(ExtensionRecordsTest, DamagedChunksFailNamingTheBadBytes)
{
    WriterExtension e;
    WriterExtensionFile f;
    WriterExternalFunction fn;
    fn.argKinds = {0, 1};
    f.functions = {fn};
    e.files = {f};
    e.options = {ExtensionWriter_Option("o", "v", 2)};
    Build({e});
    ASSERT_TRUE(Load()) << GameFile_LastError();
    // The untouched copy from which each case starts. The offsets below are taken from it once and
    // stay valid because damage overwrites bytes without moving any.
    const std::vector<uint8_t> good = file.image;
    const size_t body = file.body;
    const uint32_t record = Word(body + 4);
    // A list is a count followed by one file offset per entry, so the first entry sits 4 bytes
    // after the list's start. The extension record holds its file list at 16 and its option list
    // at 20.
    const uint32_t files = Word(record + 16);
    const uint32_t fileRecord = Word(files + 4);
    const uint32_t function = Word(fileRecord + 20);
    const uint32_t options = Word(record + 20);
    const uint32_t size = uint32_t(good.size());
    const struct {
        const char* what;
        size_t at;
        // 0x40000000 entries of 4 bytes come to 0 in 32-bit arithmetic, so a size check must not
        // multiply in 32 bits.
        uint32_t value;
        // A bad count or text offset is reported where the word itself sits, a bad record or list
        // offset where it points: writing size - 8 at body + 4 must name size - 8.
        size_t reported;
    } cases[] = {
        {"extension count past the chunk", body, 0x40000000u, body},
        {"extension record outside the file", body + 4, size - 8, size - 8},
        {"text offset naming no string", record + 4, record + 2, record + 4},
        {"text offset outside the file", record + 8, 0xFFFFFFF0u, record + 8},
        {"file list outside the file", record + 16, size, size},
        {"file count past the file", files, 0x10000000u, files},
        {"file record outside the file", files + 4, size - 4, size - 4},
        {"function count past the file", fileRecord + 16, 0x3FFFFFFFu, fileRecord + 16},
        {"argument kinds past the file", function + 20, 16, function + 20},
        {"function record outside the file", fileRecord + 20, size - 10, size - 10},
        {"option list outside the file", record + 20, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"option record outside the file", options + 4, size - 2, size - 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        file.image = good;
        std::memcpy(file.image.data() + c.at, &c.value, 4);
        // This case needs more than one patched word and has its own expected offset, so the
        // table's reported value is not used. The std::string makes the comparison go by text, not
        // by pointer.
        if (c.what == std::string("argument kinds past the file")) {
            // The function record moved to the file's last 24 bytes with 16 kinds after it.
            const uint32_t last = size - 24;
            // Twenty bytes of fields plus the 4-byte count fill the last 24 bytes exactly, so the
            // 16 kinds would begin at the end of the file.
            std::memcpy(file.image.data() + last, good.data() + function, 20);
            std::memcpy(file.image.data() + last + 20, &c.value, 4);
            std::memcpy(file.image.data() + fileRecord + 20, &last, 4);
            EXPECT_FALSE(Load());
            char head[64];
            std::snprintf(head, sizeof head, "Error: EXTN chunk at offset 0x%llx:", (unsigned long long)(last + 20));
            EXPECT_EQ(std::string(GameFile_LastError()).rfind(head, 0), 0u) << GameFile_LastError();
            continue;
        }
        EXPECT_FALSE(Load());
        char head[64];
        std::snprintf(head, sizeof head, "Error: EXTN chunk at offset 0x%llx:", (unsigned long long)c.reported);
        // rfind from position 0 is a prefix test. The colon closing the prefix keeps offset 0x12
        // from matching 0x123.
        EXPECT_EQ(std::string(GameFile_LastError()).rfind(head, 0), 0u) << GameFile_LastError();
        // The undamaged chunk was loaded before the loop, so this also shows that a failed load
        // does not leave older extensions behind.
        EXPECT_TRUE(Extension_Table().empty());
    }
    // Every cut of the chunk body: a clean failure or a load.
    for (uint32_t cut = 0; cut < file.length; ++cut) {
        file.image = good;
        GameFile_ClearError();
        GameFile_SetImage(file.image.data(), file.image.size(), false);
        // Called directly, not through Load, to pass the shortened length. The image keeps its
        // full size, so the bytes after the cut are still there and the chunk length alone marks
        // the end.
        if (!Extension_LoadChunk(file.image.data() + body, cut, file.image.data(), file.image.size())) {
            EXPECT_EQ(std::string(GameFile_LastError()).rfind("Error: EXTN chunk", 0), 0u) << cut;
        }
    }
}

} // namespace
} // namespace extension_records_test
