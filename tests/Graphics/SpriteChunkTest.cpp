// The SPRT reader over chunks made by the test writer: layouts, versions,
// kinds, masks in place, and damaged chunks failing with the loader's line.
#include "Files/Graphics/Sprite.h"
#include "Files/GameData/GameData.h"
#include "tests/GameData/GameFilePeer.h"
#include "tests/Graphics/ObjectLayer.h"
#include "tests/Graphics/SpriteChecks.h"
#include "tests/support/SpriteWriter.h"
#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace sprite_chunk_test {
namespace {

using Loaded = WrittenChunk;

// Wraps the sprites in a chunk image for Load: body is where the chunk's contents start inside the
// image and length is their size.
Loaded BuildFile(const std::vector<WriterSprite>& sprites)
{
    CGameWriter writer;
    SpriteWriter_Write(writer, sprites);
    return GameWriter_BuildChunk(writer, "SPRT");
}

// Clears the last error first, so the line a test reads afterwards belongs to this load. Masks are
// used where they lie in l.image, so l has to outlive any probe of a loaded mask.
bool Load(Loaded& l)
{
    GameFile_ClearError();
    return Sprites_Load(l.image.data() + l.body, l.length, l.image.data(), l.image.size());
}

// Width, crop width and full width are equal, and likewise the heights, so the entry describes an
// image with nothing trimmed off.
WriterPageEntry Page(int16_t w, int16_t h)
{
    WriterPageEntry p;
    p.width = p.cropWidth = p.fullWidth = w;
    p.height = p.cropHeight = p.fullHeight = h;
    return p;
}

// One random bit per pixel, indexed [row][column] from the box's top left, not the sprite's. The
// same seed gives the same grid on each run, and different seeds tell the masks of different
// frames apart.
std::vector<std::vector<bool>> Grid(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<std::vector<bool>> g(size_t(h), std::vector<bool>(size_t(w), false));
    for (auto& row : g)
        for (size_t c = 0; c < row.size(); ++c) row[c] = (rng() & 1) != 0;
    return g;
}

// The sprite table is global, so each test empties it on the way out. GoogleTest calls TearDown
// before it destroys the fixture's members, so the nine-slices are freed while the object layer
// still exists.
class SpriteChunkTest : public ::testing::Test {
protected:
    void TearDown() override { Sprites_FreeAll(); }
    ObjectLayerUp objects;   // nine-slices are script objects
};

TEST_F(SpriteChunkTest, EmptyChunkAndEmptySlots)
{
    Loaded none = BuildFile({});
    ASSERT_TRUE(Load(none));
    EXPECT_EQ(Sprite_Count(), 0);
    EXPECT_EQ(Sprite_Get(0), nullptr);

    WriterSprite a;
    a.name = "s_a";
    a.frames = {Page(4, 4)};
    WriterSprite gap;
    gap.empty = true;
    // With a gap on either side, the sprite's index has to be its slot, 1, and not its rank among
    // the sprites present. The gaps still count, which makes the total 3.
    Loaded l = BuildFile({gap, a, gap});
    ASSERT_TRUE(Load(l));
    EXPECT_EQ(Sprite_Count(), 3);
    EXPECT_EQ(Sprite_Get(0), nullptr);
    EXPECT_STREQ(Sprite_GetName(0), "<undefined>");
    EXPECT_STREQ(Sprite_GetName(-1), "<undefined>");
    EXPECT_STREQ(Sprite_GetName(3), "<undefined>");
    ASSERT_NE(Sprite_Get(1), nullptr);
    EXPECT_STREQ(Sprite_GetName(1), "s_a");
    EXPECT_EQ(Sprite_Find("s_a"), 1);
    EXPECT_EQ(Sprite_Get(1)->index, 1);
    EXPECT_TRUE(Sprite_Delete(1));
    // The first delete has emptied the slot, so a second one reports failure and the name is no
    // longer found.
    EXPECT_FALSE(Sprite_Delete(1));
    EXPECT_EQ(Sprite_Find("s_a"), -1);
}

TEST_F(SpriteChunkTest, LayoutsAndVersionsReadTheirFields)
{
    const struct { WriterSpriteLayout layout; bool sequence, nine; } cases[] = {
        {LAYOUT_PLAIN_56, false, false}, {LAYOUT_PLAIN_60, false, false}, {LAYOUT_V1, false, false},
        {LAYOUT_V2, true, false}, {LAYOUT_V3, true, true}, {LAYOUT_V3, false, false},
    };
    for (const auto& c : cases) {
        // The trace number tells the cases apart: the last digit is 0 for neither extra, 1 for a
        // sequence alone and 3 for both.
        SCOPED_TRACE(int(c.layout) * 10 + c.sequence + 2 * c.nine);
        WriterSprite s;
        s.name = "s";
        s.layout = c.layout;
        s.width = 20;
        s.height = 10;
        s.left = 1; s.right = 18; s.bottom = 8; s.top = 2;
        s.xOrigin = 5; s.yOrigin = 3;
        s.bboxMode = 2;
        s.collisionKind = 0;
        s.speed = 12.5f;
        s.speedType = 1;
        s.frames = {Page(20, 10), Page(20, 10), Page(20, 10)};
        // A missing frame keeps its place: the count below stays 3 and frame 1 has a null entry.
        s.frames[1].missing = true;
        s.sequence = c.sequence;
        s.hasNineSlice = c.nine;
        // The words are left, top, right, bottom, enabled, then five tile modes. That is why right
        // is read back as 3 and tilemode[4] as 4.
        const int32_t nine[10] = {1, 2, 3, 4, 1, 0, 1, 2, 3, 4};
        memcpy(s.nineSlice, nine, sizeof nine);
        Loaded l = BuildFile({s});
        ASSERT_TRUE(Load(l)) << GameFile_LastError();
        const CSprite* sp = Sprite_Get(0);
        ASSERT_NE(sp, nullptr);
        // Box words are left, right, bottom, top.
        SpriteChecks_Expect(sp, 3, 20, 10, 5, {1, 2, 18, 8});
        EXPECT_EQ(sp->bboxMode, 2);
        EXPECT_EQ(sp->collisionKind, 0);
        EXPECT_TRUE(sp->fromGameFile);
        const bool plain = c.layout == LAYOUT_PLAIN_56 || c.layout == LAYOUT_PLAIN_60;
        // The plain layouts do not carry the speed, so the 12.5 and type 1 set above are lost and
        // the defaults 30 and 0 appear.
        EXPECT_EQ(sp->playbackSpeed, plain ? 30.0f : 12.5f);
        EXPECT_EQ(sp->playbackSpeedType, plain ? 0 : 1);
        EXPECT_EQ(sp->GetFrameEntry(1), nullptr);
        ASSERT_NE(sp->GetFrameEntry(2), nullptr);
        EXPECT_EQ(sp->GetFrameEntry(2)->Get(TexturePageEntry::FULL_WIDTH), 20);
        // Frame numbers wrap round: -1 with three frames is frame 2.
        EXPECT_EQ(sp->GetFrameEntry(-1), sp->GetFrameEntry(2));
        EXPECT_EQ(sp->sequenceOffset != 0, c.sequence);
        ASSERT_EQ(sp->nineSlice != nullptr, c.nine);
        if (c.nine) {
            EXPECT_EQ(sp->nineSlice->right, 3);
            EXPECT_TRUE(sp->nineSlice->enabled);
            EXPECT_EQ(sp->nineSlice->tilemode[4], 4);
        }
        // The radius reaches the farthest corner, rounded up: (20,10) from (5,3).
        EXPECT_EQ(sp->radius, 17);
    }
}

TEST_F(SpriteChunkTest, MasksAreUsedInPlaceAndChosenPerFrameOnlyWhenThereIsOneEach)
{
    // An off-origin box whose width (11) is not a multiple of 8.
    WriterSprite s;
    s.name = "s";
    s.width = 16;
    s.height = 9;
    // Both ends belong to the box: 13 - 3 + 1 = 11 columns and 6 - 2 + 1 = 5 rows, the size of the
    // grids below.
    s.left = 3; s.right = 13; s.top = 2; s.bottom = 6;
    s.frames = {Page(16, 9), Page(16, 9), Page(16, 9), Page(16, 9)};
    // Four frames with no mask, one shared mask, or one mask each. separateMasks is false only for
    // the shared one, so it is also true when there is no mask at all.
    for (int masks : {0, 1, 4}) {
        SCOPED_TRACE(masks);
        s.masks.clear();
        for (int m = 0; m < masks; ++m) s.masks.push_back(Grid(11, 5, unsigned(m + 1)));
        Loaded l = BuildFile({s});
        ASSERT_TRUE(Load(l)) << GameFile_LastError();
        const CSprite* sp = Sprite_Get(0);
        ASSERT_NE(sp, nullptr);
        EXPECT_EQ(sp->fileMaskCount, masks);
        EXPECT_EQ(sp->separateMasks, masks != 1);
        const SpriteMask* view = SpriteMask_Get(0);
        ASSERT_NE(view, nullptr);
        if (masks == 0) {
            EXPECT_EQ(sp->fileMasks, nullptr);
            EXPECT_EQ(sp->GetCollisionMask(0), nullptr);
            EXPECT_TRUE(sp->MaskCollision(7, 4, nullptr, 1, 1, false));
            // Without a mask the box alone decides.
            EXPECT_EQ(view->collisionMode, SPRITE_COLLISION_BOX);
            continue;
        }
        // In place: the mask bytes lie inside the file image.
        EXPECT_GE(sp->fileMasks, l.image.data());
        EXPECT_LT(sp->fileMasks, l.image.data() + l.image.size());
        for (int frame = -1; frame < 5; ++frame) {
            // The remainder of -1 by 4 is -1 in C++, so 4 is added before the second remainder:
            // frame -1 uses mask 3 and frame 4 uses mask 0. A single mask serves all frames.
            const auto& grid = s.masks[size_t(masks == 1 ? 0 : ((frame % 4) + 4) % 4)];
            const uint8_t* mask = sp->GetCollisionMask(frame);
            // The probe runs one pixel past the sprite on each side, where the answer must be no
            // hit and not a read outside the mask.
            for (int y = -1; y <= 9; ++y)
                for (int x = -1; x <= 16; ++x) {
                    const bool inBox = x >= 3 && x <= 13 && y >= 2 && y <= 6;
                    // inBox comes first so that the grid is indexed only within its range. Pixel
                    // (13, 6) reads grid[4][10], its last cell.
                    const bool want = inBox && grid[size_t(y - 2)][size_t(x - 3)];
                    ASSERT_EQ(sp->MaskCollision(float(x) + 0.5f, float(y) + 0.25f, mask, 1, 1, false), want) << frame << " " << x << "," << y;
                    // The instance code's view probes the same pixels.
                    if (x >= 0 && y >= 0 && x < 16 && y < 9) {
                        ASSERT_EQ(SpriteMask_Probe(view, frame, x, y), want);
                    }
                }
        }
        EXPECT_FALSE(sp->MaskCollision(5, 4, sp->GetCollisionMask(0), 0, 1, false));
        EXPECT_FALSE(sp->MaskCollision(5, 4, sp->GetCollisionMask(0), 1, std::nanf(""), false));
    }
}

TEST_F(SpriteChunkTest, SkeletonEntriesReportTheKitsErrorAndStaySkeletons)
{
    WriterSprite s;
    s.name = "s_skel";
    s.kind = SPRITE_KIND_SKELETON;
    s.frames = {Page(8, 8)};
    s.masks = {};
    WriterSprite next;
    next.name = "s_after";
    next.frames = {Page(4, 4)};
    Loaded l = BuildFile({s, next});
    testing::internal::CaptureStdout();
    ASSERT_TRUE(Load(l)) << GameFile_LastError();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Spine Error Detected: s_skel - "), std::string::npos) << out;
    ASSERT_NE(Sprite_Get(0), nullptr);
    EXPECT_EQ(Sprite_Get(0)->kind, SPRITE_KIND_SKELETON);
    // The count is the largest signed 32-bit value although one page was written, so numFrames is
    // no bound for walking a skeleton's stored entries.
    EXPECT_EQ(Sprite_Get(0)->numFrames, 2147483647);
    ASSERT_NE(Sprite_Get(1), nullptr);   // loading went on
}

// Every offset, count and length that points outside the file fails the load
// with the loader's line naming SPRT and an offset.
TEST_F(SpriteChunkTest, DamagedChunksFailWithTheLoadersLine)
{
    // One sprite with two frames, two masks, a sequence and a nine-slice, so that each field
    // damaged below is really present in the entry.
    WriterSprite s;
    s.name = "s";
    s.width = 16;
    s.height = 8;
    s.right = 15;
    s.bottom = 7;
    s.layout = LAYOUT_V3;
    s.frames = {Page(16, 8), Page(16, 8)};
    s.masks = {Grid(16, 8, 3), Grid(16, 8, 4)};
    s.hasNineSlice = true;
    s.sequence = true;
    const Loaded good = BuildFile({s});
    {
        // The undamaged chunk has to load, or the failures below would prove nothing about the
        // damage.
        Loaded l = good;
        ASSERT_TRUE(Load(l)) << GameFile_LastError();
    }
    // The word after the sprite count is the first entry's offset. It counts from the start of the
    // image, not of the chunk, so it indexes the image directly.
    uint32_t entry;
    memcpy(&entry, good.image.data() + good.body + 4, 4);
    const uint32_t huge = 0x7FFFFFF0u;
    // Each case overwrites one 32-bit word. The mask count follows the frame offsets, so its place
    // depends on the two frames: 88 + 2 x 4 = 96. A frame count of 0x40000000 times 4 bytes is
    // 2^32, which would wrap to 0 in a size check done in 32 bits.
    const struct { const char* what; uint64_t at; uint32_t value; } cases[] = {
        {"sprite count", good.body, 1000000},
        {"entry offset", good.body + 4, huge},
        {"name offset", entry, huge},
        {"version", entry + 60, 9},
        {"kind", entry + 64, 7},
        {"sequence offset", entry + 76, huge},
        {"nine-slice offset", entry + 80, huge},
        {"frame count", entry + 84, 0x40000000u},
        {"frame entry offset", entry + 88, huge},
        {"mask count", entry + 96, 5000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case keeps the damage to a single word.
        Loaded l = good;
        memcpy(l.image.data() + c.at, &c.value, 4);
        EXPECT_FALSE(Load(l));
        // rfind with position 0 tests for a prefix; the offset's digits are left open.
        EXPECT_EQ(std::string(GameFile_LastError()).rfind("Error: SPRT chunk at offset 0x", 0), 0u) << GameFile_LastError();
    }
    // A box that makes the stored masks larger than the file.
    Loaded l = good;
    // The mask's row count comes from the box, so a bottom of 100000 in place of 7 asks for about
    // 100000 rows per mask.
    const uint32_t bottom = 100000;
    memcpy(l.image.data() + entry + 20, &bottom, 4);
    EXPECT_FALSE(Load(l));
    EXPECT_NE(std::string(GameFile_LastError()).find("masks"), std::string::npos) << GameFile_LastError();
    // Every cut of the file: no read outside it.
    for (size_t cut = good.body; cut < good.image.size(); ++cut) {
        // The copy is exactly cut bytes long, so a read past the cut also leaves the buffer and a
        // memory checker can notice it.
        std::vector<uint8_t> part(good.image.begin(), good.image.begin() + long(cut));
        GameFile_ClearError();
        // The chunk length is cut down too, so that it never reaches past the end of the shortened
        // file.
        const uint32_t length = uint32_t(std::min<size_t>(good.length, cut - good.body));
        // The result is ignored on purpose, since the point here is what the reader touches, not
        // whether it succeeds.
        Sprites_Load(part.data() + good.body, length, part.data(), part.size());
    }
}

// The result lies from 0 up to but not including the period: 4 in a period of 4 becomes 0, and
// -0.5 becomes 3.5. A period of 0 returns the value unchanged.
TEST(FloatWrapTest, WrapsIntoThePeriod)
{
    EXPECT_FLOAT_EQ(FloatWrap(-0.5f, 4), 3.5f);
    EXPECT_FLOAT_EQ(FloatWrap(5, 0), 5);
    EXPECT_FLOAT_EQ(FloatWrap(4, 4), 0);
    EXPECT_FLOAT_EQ(FloatWrap(2, 4), 2);
}

} // namespace
} // namespace sprite_chunk_test

namespace sprite_chunk_test {
namespace {

// Takes the text after the 11 characters of the key up to the last closing brace, so "sprites" has
// to be the last key of the peer's object. Without the key the whole output is returned, and a
// failed comparison then shows what the peer said.
std::string PeerSprites(const std::vector<uint8_t>& file)
{
    const std::string out = GameFilePeer_Run(file);
    const size_t at = out.find("\"sprites\": ");
    return at == std::string::npos ? out : out.substr(at + 11, out.rfind('}') - at - 11);
}

// The same JSON from what our reader loaded (version: as the writer laid it out).
std::string OurSprites(const std::vector<int>& versions)
{
    // The result is compared with the peer's as plain text, so key order, spaces and separators
    // have to match it exactly.
    std::ostringstream o;
    o << "[";
    for (int32_t i = 0; i < Sprite_Count(); ++i) {
        if (i) o << ", ";
        const CSprite* s = Sprite_Get(i);
        if (!s) { o << "null"; continue; }
        o << "{\"name\": \"" << s->name << "\", \"width\": " << s->width << ", \"height\": " << s->height
          << ", \"bbox\": [" << s->bbox[0] << ", " << s->bbox[1] << ", " << s->bbox[2] << ", " << s->bbox[3]
          << "], \"collisionKind\": " << s->collisionKind << ", \"origin\": [" << s->xOrigin << ", " << s->yOrigin
          << "], \"kind\": " << s->kind;
        // Zero stands for a layout without a version, and the key is then left out. versions is
        // indexed by slot, so empty slots need an entry as well.
        if (versions[size_t(i)]) o << ", \"version\": " << versions[size_t(i)];
        if (s->nineSlice) {
            const NineSlice& n = *s->nineSlice;
            o << ", \"nineSlice\": [" << n.left << ", " << n.top << ", " << n.right << ", " << n.bottom << ", " << int(n.enabled);
            for (int m : n.tilemode) o << ", " << m;
            o << "]";
        }
        o << ", \"frames\": [";
        // Walks the stored entries by frameEntryCount, because numFrames can be far larger, as it
        // is for skeletons.
        for (int32_t f = 0; f < s->frameEntryCount; ++f) {
            if (f) o << ", ";
            const TexturePageEntry* e = s->frameEntries[f];
            if (!e) { o << "null"; continue; }
            o << "[";
            for (int k = 0; k < 11; ++k) o << (k ? ", " : "") << e->Get(TexturePageEntry::Field(k));
            o << "]";
        }
        o << "], \"masks\": [";
        for (int32_t m = 0; m < s->fileMaskCount; ++m) {
            if (m) o << ", ";
            // Masks lie one after another, each MaskHeight() x MaskRowBytes() bytes. Widening m
            // first keeps the product in 64 bits.
            const uint8_t* bytes = s->fileMasks + int64_t(m) * s->MaskHeight() * s->MaskRowBytes();
            o << "\"";
            for (int64_t k = 0; k < s->MaskHeight() * s->MaskRowBytes(); ++k) {
                char hex[3];
                snprintf(hex, sizeof hex, "%02x", bytes[k]);
                o << hex;
            }
            o << "\"";
        }
        o << "]}";
    }
    o << "]";
    return o.str();
}

TEST_F(SpriteChunkTest, IndependentPeerReadsWhatOurReaderReads)
{
    std::vector<WriterSprite> sprites(5);
    const WriterSpriteLayout layouts[] = {LAYOUT_PLAIN_56, LAYOUT_PLAIN_60, LAYOUT_V1, LAYOUT_V2, LAYOUT_V3};
    for (size_t i = 0; i < sprites.size(); ++i) {
        WriterSprite& s = sprites[i];
        s.name = "s_" + std::to_string(i);
        s.layout = layouts[i];
        s.width = 12 + int(i);
        s.height = 7;
        // The box is 11 - i columns by 5 rows, matching the grids below. The widths run from 11
        // down to 7, so rows are longer than, exactly and shorter than 8 pixels.
        s.left = int(i); s.right = 10; s.top = 1; s.bottom = 5;
        s.xOrigin = int(i) * 2; s.yOrigin = -1;
        s.collisionKind = int(i) % 3;
        for (size_t f = 0; f <= i; ++f) {
            WriterPageEntry p = Page(int16_t(s.width), 7);
            p.x = int16_t(f * 20);
            p.texture = int16_t(i);
            p.missing = f == 1;
            s.frames.push_back(p);
        }
        // Odd sprites get a mask for each frame, two for sprite 1 and four for sprite 3; even ones
        // share a single mask.
        for (size_t m = 0; m < (i % 2 ? s.frames.size() : 1); ++m) s.masks.push_back(Grid(11 - int(i), 5, unsigned(i * 10 + m)));
        s.hasNineSlice = i == 4;
        for (int k = 0; k < 10; ++k) s.nineSlice[k] = k == 4 ? 1 : k + 1;   // word 4: enabled
    }
    WriterSprite gap;
    gap.empty = true;
    // Inserted after the layouts are dealt out, the gap takes slot 2 and moves the last three
    // sprites to slots 3 to 5. The version list at the end therefore has its third zero for the
    // gap.
    sprites.insert(sprites.begin() + 2, gap);
    CGameWriter writer;
    SpriteWriter_Write(writer, sprites);
    const std::vector<uint8_t> file = writer.Build();
    const size_t at = writer.chunkOffsets.at("SPRT");
    uint32_t length;
    memcpy(&length, file.data() + at + 4, 4);
    // The reader works on a copy, so the peer gets the bytes just as they were written.
    std::vector<uint8_t> image = file;
    // The chunk's offset points at its 8-byte header, whose second word is the length; the
    // contents start after it.
    ASSERT_TRUE(Sprites_Load(image.data() + at + 8, length, image.data(), image.size())) << GameFile_LastError();
    EXPECT_EQ(OurSprites({0, 0, 0, 1, 2, 3}), PeerSprites(file));
}

} // namespace
} // namespace sprite_chunk_test
