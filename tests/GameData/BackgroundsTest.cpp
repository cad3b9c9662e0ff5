// The BGND reader over chunks made by the test writer: both form versions,
// empty slots, and damaged chunks failing the load naming BGND and the
// offset of the bad bytes, never reading outside the file.
#include "Files/GameData/Backgrounds.h"
#include "Files/GameData/GameData.h"
#include "tests/support/BackgroundWriter.h"
#include "tests/support/BytePut.h"
#include "tests/support/SpriteWriter.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace backgrounds_test {
namespace {

// Builds a game image in memory with the test writer, loads its BGND chunk and compares what
// Backgrounds_Get returns with what was written. Build fills the fixture's file, a test may then
// overwrite bytes in it, and Load hands those same bytes to the reader, so Build has to come
// first. The loaded table and the image pointer are global state, which TearDown clears between
// tests.
class BackgroundsTest : public ::testing::Test {
protected:
    WrittenChunk file;

    void Build(const std::vector<WriterBackgroundAsset>& backgrounds)
    {
        CGameWriter writer;
        WriterPageEntry page;
        page.width = page.cropWidth = page.fullWidth = 48;
        page.height = page.cropHeight = page.fullHeight = 32;
        SpriteWriter_WritePages(writer, {page}, {});
        BackgroundWriter_Write(writer, backgrounds);
        file = GameWriter_BuildChunk(writer, "BGND");
    }
    bool Load()
    {
        // Drops the text of an earlier load, so that GameFile_LastError after a failure belongs to
        // this one.
        GameFile_ClearError();
        GameFile_SetImage(file.image.data(), file.image.size(), false);
        return Backgrounds_Load(file.image.data() + file.body, file.length, file.image.data(), file.image.size());
    }
    // Copies the bytes out, so the offset need not be aligned. It is not checked: four bytes from
    // it must lie inside the image.
    uint32_t Word(size_t at) const
    {
        uint32_t v;
        std::memcpy(&v, file.image.data() + at, 4);
        return v;
    }
    // Runs after a failed assertion too, before file is destroyed, so the loader does not keep a
    // pointer to freed bytes.
    void TearDown() override
    {
        Backgrounds_Reset();
        GameFile_SetImage(nullptr, 0, false);
    }
};

WriterBackgroundAsset TileSet()
{
    WriterBackgroundAsset g;
    g.name = "ts_ground";
    // This position is worked out before any writer exists, so it relies on Build writing its
    // single page entry ahead of the backgrounds.
    g.tpagAt = SpriteWriter_TpagEntryAt(1, 0);
    g.flagB = g.preload = true;
    g.tileWidth = 16;
    g.tileHeight = 8;
    g.tileHorizontalSeparator = 2;
    g.tileVerticalSeparator = 3;
    g.tileBorderX = 1;
    g.tileBorderY = 2;
    g.tileColumns = 3;
    g.frameCount = 2;
    g.tileCount = 3;
    g.spriteIndex = 4;
    // Needs more than 32 bits: a reader keeping only the low word would give 5.
    g.frameLength = 0x100000000ll + 5;
    // Three tiles of two frames, stored tile by tile at tile * 2 + frame: tile 1 frame 0 is index
    // 2, value 1, and tile 2 frame 1 is index 5, value 4.
    g.frames = {0, 0, 1, 2, 5, 4};
    return g;
}

TEST_F(BackgroundsTest, BothFormsAndEmptySlots)
{
    // Keeps all of TileSet's tile values, so the zeros expected below come from the form version
    // and not from unset fields.
    WriterBackgroundAsset old = TileSet();
    old.name = "bg_old";
    old.formVersion = 1;
    WriterBackgroundAsset none;
    // An empty slot still takes up its index: this one is 2 and reads as null, and the next
    // background stays at 3.
    none.empty = true;
    WriterBackgroundAsset bare;
    bare.name = "bg_bare";
    bare.formVersion = 2;
    Build({TileSet(), old, none, bare});
    ASSERT_TRUE(Load()) << GameFile_LastError();
    ASSERT_NE(Backgrounds_Get(3), nullptr);
    EXPECT_EQ(Backgrounds_Get(4), nullptr);

    const CBackground* t = Backgrounds_Get(0);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->name, "ts_ground");
    // TileSet gives no size of its own; 48 by 32 comes from the page entry set up in Build.
    EXPECT_EQ(t->width, 48);
    EXPECT_EQ(t->height, 32);
    EXPECT_FALSE(t->flagA);
    EXPECT_TRUE(t->flagB);
    EXPECT_TRUE(t->preload);
    const int32_t fields[] = {t->tileWidth, t->tileHeight, t->tileHorizontalSeparator, t->tileVerticalSeparator, t->tileBorderX,
                              t->tileBorderY, t->tileColumns, t->frameCount, t->tileCount, t->spriteIndex};
    const int32_t expected[] = {16, 8, 2, 3, 1, 2, 3, 2, 3, 4};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(fields[i], expected[i]) << "field " << i;
    EXPECT_EQ(t->frameLength, 0x100000000ll + 5);
    // Row per tile; a tile or frame outside the table shows nothing.
    EXPECT_EQ(t->TileImage(1, 0), 1u);
    EXPECT_EQ(t->TileImage(2, 1), 4u);
    // Tile 0 frame 2 would compute index 2, which is inside the table and holds 1, so the frame
    // must be checked by itself and not just the final index.
    for (auto [tile, frame] : {std::pair{3, 0}, {-1, 0}, {0, 2}, {1, -1}}) EXPECT_EQ(t->TileImage(tile, frame), 0u);

    // Form 1: the tile-set fields stay cleared (sprite index -1), no frames.
    const CBackground* o = Backgrounds_Get(1);
    ASSERT_NE(o, nullptr);
    EXPECT_STREQ(o->name, "bg_old");
    EXPECT_EQ(o->width, 48);
    EXPECT_EQ(o->tileWidth, 0);
    EXPECT_EQ(o->tileColumns, 0);
    EXPECT_EQ(o->tileCount, 0);
    EXPECT_EQ(o->spriteIndex, -1);
    EXPECT_EQ(o->frames, nullptr);

    EXPECT_EQ(Backgrounds_Get(2), nullptr);
    // No page entry: size 0.
    const CBackground* b = Backgrounds_Get(3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->pageEntry, nullptr);
    EXPECT_EQ(b->width, 0);
    EXPECT_EQ(b->frames, nullptr);
    EXPECT_EQ(Backgrounds_Get(4), nullptr);
    EXPECT_EQ(Backgrounds_Get(-1), nullptr);
}

// Every count and offset of a damaged chunk fails the load naming BGND and
// the offset of the word at fault; the table is left empty.
TEST_F(BackgroundsTest, DamagedChunksFailNamingTheOffset)
{
    Build({TileSet()});
    ASSERT_TRUE(Load()) << GameFile_LastError();
    const std::vector<uint8_t> good = file.image;
    // The second word of the body is the file offset of the first entry, so the cases below can
    // address a field as entry plus its byte offset.
    const uint32_t entry = Word(file.body + 4);
    // Here at is the word overwritten and reported the offset the error must name; they differ
    // where the fault shows up at another field. For "frames past the chunk", 0x40000000 tiles * 2
    // frames * 4 bytes is 0x200000000, which wraps to 0 in 32 bits, so the size needs wider
    // arithmetic to be refused.
    const struct { const char* what; uint64_t at; uint32_t value; uint64_t reported; } cases[] = {
        {"count past the body", file.body, 1000000, file.body},
        {"entry outside the chunk", file.body + 4, 0x7FFFFFF0u, file.body + 4},
        {"entry before the chunk", file.body + 4, 8, file.body + 4},
        {"name outside the file", entry, 0x7FFFFFF0u, entry},
        {"page entry outside the file", entry + 16, uint32_t(good.size() - 10), entry + 16},
        {"negative tile count", entry + 56, 0xFFFFFFFFu, entry + 52},
        {"negative frame count", entry + 52, 0x80000000u, entry + 52},
        {"frames past the chunk", entry + 56, 0x40000000u, entry + 72},
        {"huge frame table", entry + 52, 0x7FFFFFFFu, entry + 72},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts again from the undamaged bytes, so a case tests its own change alone.
        file.image = good;
        std::memcpy(file.image.data() + c.at, &c.value, 4);
        EXPECT_FALSE(Load());
        char head[64];
        std::snprintf(head, sizeof head, "Error: BGND chunk at offset 0x%llx:", (unsigned long long)c.reported);
        // A search that may match only at position 0 is a prefix test; the wording after the colon
        // is left open.
        EXPECT_EQ(std::string(GameFile_LastError()).rfind(head, 0), 0u) << GameFile_LastError();
        // The good load before the loop filled slot 0, so null shows that a failed load does not
        // leave the earlier table in place.
        EXPECT_EQ(Backgrounds_Get(0), nullptr);
    }
    // Every cut of the chunk body: a clean failure or a load, no read past it.
    for (uint32_t cut = 0; cut < file.length; ++cut) {
        file.image = good;
        GameFile_ClearError();
        GameFile_SetImage(file.image.data(), file.image.size(), false);
        // Calls the reader directly because Load passes the full chunk length. Only the length
        // shrinks; the image keeps its size.
        if (!Backgrounds_Load(file.image.data() + file.body, cut, file.image.data(), file.image.size())) {
            EXPECT_EQ(std::string(GameFile_LastError()).rfind("Error: BGND chunk", 0), 0u) << cut;
        }
    }
}

// The game-file fuzz target's seed with backgrounds of both forms; written
// where VANTOR_SEED_DIR names (regenerating the corpus).
TEST_F(BackgroundsTest, SeedGameWithBackgroundsLoads)
{
    WriterBackgroundAsset old = TileSet();
    old.name = "bg_old";
    old.formVersion = 1;
    Build({TileSet(), old});
    ASSERT_TRUE(Load()) << GameFile_LastError();
    EXPECT_NE(Backgrounds_Get(1), nullptr);
    EXPECT_EQ(Backgrounds_Get(2), nullptr);
    // Without the variable the test only checks the load. The directory named must already exist,
    // since opening the stream does not create it.
    if (const char* dir = std::getenv("VANTOR_SEED_DIR")) {
        std::ofstream out(std::string(dir) + "/backgrounds_v17.win", std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.image.data()), std::streamsize(file.image.size()));
    }
}

} // namespace
} // namespace backgrounds_test
