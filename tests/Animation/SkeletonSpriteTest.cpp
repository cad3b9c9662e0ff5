// A skeleton sprite's record from its game-file body: pages past the page
// records take the last record's entry and size; texts that are not stored
// plain are refused as scrambled; refusals of the reader come back as the
// reason the loader reports.
#include "Files/Animation/SkeletonSprite.h"
#include "tests/support/SkeletonWriter.h"
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Owns the bytes a chunk body refers to. The view holds raw pointers into json, atlas and records,
// so a Body must outlive each use of its view, and a copied Body's view would still point into the
// original.
struct Body {
    std::string json, atlas;
    std::vector<uint8_t> records;
    SkeletonChunkBody view;

    Body(std::string j, std::string a, const std::vector<std::vector<uint32_t>>& pages) : json(std::move(j)), atlas(std::move(a))
    {
        // Flattens the page records into consecutive 4-byte values in the host's byte order: {64,
        // 32, 0} becomes 12 bytes.
        for (const auto& p : pages)
            for (uint32_t v : p) {
                uint8_t b[4];
                std::memcpy(b, &v, 4);
                records.insert(records.end(), b, b + 4);
            }
        // The view is filled last because inserting into records can reallocate it, which would
        // leave an earlier pointer dangling.
        view.version = 3;
        view.json = json.data();
        view.jsonLength = uint32_t(json.size());
        view.atlas = atlas.data();
        view.atlasLength = uint32_t(atlas.size());
        view.pages = records.data();
        view.pageCount = uint32_t(pages.size());
    }
};

TEST(SkeletonSprite, PagesPastTheRecordsReuseTheLastEntry)
{
    // Two pages added to the sample's one make three, while only two records and two frame entries
    // are supplied, so the third page has to fall back.
    std::vector<AtlasPageSpec> pages = SkeletonSample_Atlas();
    pages.push_back({"second.png", 8, 8, false, {{"extra", 0, 0, 8, 8}}});
    pages.push_back({"third.png", 8, 8, false, {{"more", 0, 0, 4, 4}}});
    Body body(SkeletonSample_Json(), AtlasText(pages), {{64, 32, 0}, {16, 16, 0}});
    TexturePageEntry entries[2] = {};
    const TexturePageEntry* frames[2] = {&entries[0], &entries[1]};
    CSprite sprite;
    sprite.frameEntries = frames;
    sprite.frameEntryCount = 2;
    CSkeletonSprite record;
    std::string error;
    ASSERT_TRUE(record.LoadFromChunk(&sprite, body.view, &error)) << error;
    ASSERT_EQ(record.pages.size(), 3u);
    EXPECT_EQ(record.pages[0].entry, &entries[0]);
    EXPECT_EQ(record.pages[1].entry, &entries[1]);
    EXPECT_EQ(record.pages[2].entry, &entries[1]);
    // The atlas text gives both added pages as 8 x 8, so 16 shows that the record's size wins. The
    // third page has no record and takes 16 from the second, which makes u2 4 / 16 = 0.25 rather
    // than 4 / 8 = 0.5.
    EXPECT_EQ(record.atlas.pages[1].width, 16);
    EXPECT_EQ(record.atlas.pages[2].height, 16);
    // Region coordinates follow the record's page size.
    EXPECT_FLOAT_EQ(record.atlas.FindRegion("more")->u2, 4.0f / 16);
    ASSERT_TRUE(record.data);
    sprite.frameEntries = nullptr;   // the entries are this test's
    sprite.frameEntryCount = 0;
}

TEST(SkeletonSprite, TextsNotStoredPlainAreRefusedAsScrambled)
{
    // expect is matched as a substring of the error, so the full message may say more.
    struct Case {
        const char* what;
        std::string json, atlas;
        const char* expect;
    };
    const std::string json = SkeletonSample_Json(), atlas = AtlasText(SkeletonSample_Atlas());
    // Each case spoils one text and keeps the other good, so the refusal can only come from the
    // spoiled one. The last case begins with blanks and a brace, passes as plain text and is
    // refused for its version instead.
    const Case cases[] = {
        {"json", "\x93\x11" + json, atlas, "skeleton text is stored scrambled"},
        {"atlas", json, "\x01\x02\x03" + atlas, "skeleton text is stored scrambled"},
        {"atlas field first", json, "size: 4,4\n" + atlas, "skeleton text is stored scrambled"},
        {"empty json", "", atlas, "skeleton text is stored scrambled"},
        {"plain but wrong", "  {\"bones\":[]}", atlas, "is not 4.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Body body(c.json, c.atlas, {{64, 32, 0}});
        CSprite sprite;
        CSkeletonSprite record;
        std::string error;
        EXPECT_FALSE(record.LoadFromChunk(&sprite, body.view, &error));
        EXPECT_NE(error.find(c.expect), std::string::npos) << error;
    }
    // White space before either text is fine.
    Body body("\n\t " + json, "\n\n" + atlas, {{64, 32, 0}});
    // A new sprite and record keep the refused loads above from influencing this one.
    CSprite sprite;
    CSkeletonSprite record;
    std::string error;
    EXPECT_TRUE(record.LoadFromChunk(&sprite, body.view, &error)) << error;
}

} // namespace
