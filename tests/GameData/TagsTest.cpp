// Asset tags: the TAGS chunk (1000 tags on 1000 assets all found, another
// version, texts stored twice still one tag) and the tag built-ins' results
// and errors.
#include "tests/StdLib/BuiltinFixture.h"
#include "Files/GameData/GameData.h"
#include "Files/GameData/Tags.h"
#include "tests/support/GameWriterRooms.h"
#include "tests/support/StreamCapture.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tags_test {
namespace {

// The tests load a TAGS chunk made by the writer, or start from an empty one, and then ask for
// tags only through the script built-ins. Load leaves the written image in a member, because the
// game file is pointed at it until TearDown releases it. The tag table is shared by the process
// and is reset after each test.
class Tags : public BuiltinTest {
protected:
    // Must outlive Load, since GameFile_SetImage is given a pointer into its image.
    WrittenChunk file;
    void SetUp() override
    {
        BuiltinTest::SetUp();
        Tags_InitFunctions();
    }
    void TearDown() override
    {
        Tags_Reset();
        GameFile_Release();
        BuiltinTest::TearDown();
    }
    // Can be called again within a test; the new image then replaces the one before. The result is
    // that of Tags_Load, which is true for an unknown version as well.
    bool Load(const std::vector<std::string>& tags, const std::vector<WriterTagEntry>& entries, uint32_t version = 1,
              bool separate = false)
    {
        CGameWriter writer;
        WriterTags_Write(writer, tags, entries, version, separate);
        file = GameWriter_BuildChunk(writer, "TAGS");
        GameFile_SetImage(file.image.data(), file.image.size(), false);
        // The chunk is handed over by its body and length, together with the whole image, where
        // the texts it refers to are stored.
        return Tags_Load(file.image.data() + file.body, file.length, file.image.data(), file.image.size());
    }
    // The asset references tag_get_asset_ids gives, as {tag, index}.
    std::vector<std::pair<int, int>> Ids(const char* tag, int type)
    {
        // A type of -1 asks for assets of every kind.
        const RValue a = Call("tag_get_asset_ids", {S(tag), N(type)});
        std::vector<std::pair<int, int>> ids;
        for (int i = 0; i < a.arr->length; ++i)
            ids.push_back({RValue_RefTag(&a.arr->elements[i]), RValue_RefIndex(&a.arr->elements[i])});
        return ids;
    }
    // The kind goes in the top byte and the index in the 24 bits below: kind 1 with index 4 is
    // 0x01000004.
    static int Key(int kind, int index) { return (kind << 24) | index; }
};

TEST_F(Tags, AThousandTagsOnAThousandAssetsAreAllFound)
{
    std::vector<std::string> tags;
    std::vector<WriterTagEntry> entries;
    for (int i = 0; i < 1000; ++i) {
        tags.push_back("t" + std::to_string(i));
        // Each tag sits on just one sprite, the one with its own number.
        entries.push_back({Key(1, i), {tags.back()}});
    }
    ASSERT_TRUE(Load(tags, entries));
    int found = 0;
    for (int i = 0; i < 1000; ++i)
        found += Ids(tags[size_t(i)].c_str(), 1) == std::vector<std::pair<int, int>>{{REFTAG_SPRITE, i}};
    // Whole lists are compared, so a tag that gave an extra asset would lower the count just as a
    // lost one would.
    EXPECT_EQ(found, 1000);
}

TEST_F(Tags, AnotherVersionLeavesNoTagsAndSeparateTextsAreOneTag)
{
    // Version 2 is logged with the version expected and loads no tags.
    StreamCapture out(1, TestFolder_TempFile("tags_version.txt"));
    // An unknown version counts as a successful load without tags, so a game that has one still
    // starts.
    ASSERT_TRUE(Load({"a"}, {{Key(1, 0), {"a"}}}, 2));
    EXPECT_EQ(out.Finish(), "unknown TAGS_VERSION:2 expected:1\n");
    EXPECT_TRUE(Ids("a", 1).empty());
    // Entry texts stored apart from the tag list still match it; asked for
    // every kind, each reference names its entry's own kind.
    ASSERT_TRUE(Load({"x"}, {{Key(1, 4), {"x"}}, {Key(0, 2), {"x"}}}, 1, true));
    // The references come in the order of the entries, not sorted by kind or index.
    EXPECT_EQ(Ids("x", -1), (std::vector<std::pair<int, int>>{{REFTAG_SPRITE, 4}, {REFTAG_OBJECT, 2}}));
    EXPECT_EQ(Ids("x", 0), (std::vector<std::pair<int, int>>{{REFTAG_OBJECT, 2}}));
    EXPECT_TRUE(Ids("never", -1).empty());
}

TEST_F(Tags, BuiltinsAddRemoveQueryAndClear)
{
    // An empty chunk leaves a table without tags for the built-ins to fill.
    ASSERT_TRUE(Load({}, {}));
    const RValue sprite = N(3), type = N(1);
    EXPECT_EQ(Call("asset_add_tags", {sprite, S("a"), type}).real, 1);
    // Adding a tag the asset already has changes nothing and gives 0.
    EXPECT_EQ(Call("asset_add_tags", {sprite, S("a"), type}).real, 0);
    EXPECT_EQ(Call("asset_get_tags", {sprite, type}).arr->length, 1);
    // "a" is there already, but one new tag among several is enough for a result of 1.
    EXPECT_EQ(Call("asset_add_tags", {sprite, A({S("a"), S("b"), S("c")}), type}).real, 1);
    EXPECT_EQ(Call("asset_remove_tags", {sprite, A({S("a"), S("b")}), type}).real, 1);
    const RValue left = Call("asset_get_tags", {sprite, type});
    ASSERT_EQ(left.arr->length, 1);
    EXPECT_STREQ(RValue_StringText(&left.arr->elements[0]), "c");
    // asset_has_tags wants all the tags in the array, asset_has_any_tag just one of them.
    EXPECT_EQ(Call("asset_has_tags", {sprite, A({S("c"), S("never")}), type}).real, 0);
    EXPECT_EQ(Call("asset_has_any_tag", {sprite, A({S("c"), S("never")}), type}).real, 1);
    EXPECT_EQ(Call("asset_has_tags", {sprite, S("c"), type}).real, 1);
    EXPECT_EQ(Call("asset_clear_tags", {sprite, type}).real, 1);
    // The first clear takes away the tags but the asset stays known, so a second clear gives 1
    // again. Sprite 4 never had a tag and gives 0.
    EXPECT_EQ(Call("asset_clear_tags", {sprite, type}).real, 1);
    EXPECT_EQ(Call("asset_clear_tags", {N(4), type}).real, 0);
    // A script by its plain index is the script of 100000 + index.
    EXPECT_EQ(Call("asset_add_tags", {N(2), S("s"), N(5)}).real, 1);
    EXPECT_EQ(Ids("s", 5), (std::vector<std::pair<int, int>>{{REFTAG_SCRIPT, 100002}}));
    // Asked for by its full number, the script is the same asset that was tagged as plain index 2.
    EXPECT_EQ(Call("asset_has_tags", {N(100002), S("s"), N(5)}).real, 1);
    // A bare number does not say which kind of asset it means, so the type argument cannot be left
    // out.
    EXPECT_EQ(Error("asset_get_tags", {sprite}), "asset_get_tags() - asset type argument is required for numeric asset indexes");
    EXPECT_EQ(Error("asset_get_tags", {sprite, type, type}), "asset_get_tags() - wrong number of arguments");
    EXPECT_EQ(Error("tag_get_asset_ids", {S("a")}), "tag_get_asset_ids() - wrong number of arguments");
    EXPECT_EQ(Error("asset_has_any_tag", {sprite}), "asset_has_any_tag() - wrong number of arguments");
}

} // namespace
} // namespace tags_test
