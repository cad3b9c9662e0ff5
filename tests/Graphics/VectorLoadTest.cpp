// Vector sprites read from the SPRT chunk and from ".qvs" files: the header
// variants of each form's versions, fills and items, masks from runs, the
// gradient colours, and damaged data refused with the offset it went wrong at.
#include "Files/Graphics/Sprite.h"
#include "Files/Graphics/Vector.h"
#include "Files/GameData/GameData.h"
#include "tests/GameData/GameFilePeer.h"
#include "tests/Graphics/ObjectLayer.h"
#include "tests/support/SaveAreaSandbox.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/TestFolder.h"
#include "tests/support/VectorWriter.h"
#include <gtest/gtest.h>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>

namespace vector_load_test {
namespace {

const std::vector<float> kSquare = {0, 0, 10, 0, 10, 10, 0, 10};

WriterSprite VectorSprite(int32_t kind, uint32_t word, std::vector<uint8_t> data, int32_t frameEntries = 0)
{
    WriterSprite s;
    s.name = "s_vec";
    s.layout = LAYOUT_V1;
    s.kind = kind;
    s.vectorWord = word;
    s.vectorData = std::move(data);
    s.width = 7;
    s.height = 9;
    s.right = 6;
    s.bottom = 8;
    for (int i = 0; i < frameEntries; ++i) {
        WriterPageEntry p;
        p.width = p.cropWidth = p.fullWidth = 4;
        p.height = p.cropHeight = p.fullHeight = 4;
        s.frames.push_back(p);
    }
    return s;
}

WrittenChunk Build(const WriterSprite& s)
{
    CGameWriter writer;
    SpriteWriter_Write(writer, {s});
    return GameWriter_BuildChunk(writer, "SPRT");
}

bool Load(WrittenChunk& l)
{
    GameFile_ClearError();
    return Sprites_Load(l.image.data() + l.body, l.length, l.image.data(), l.image.size());
}

// A shape with a solid square, a stroke around it, a gradient and a bitmap fill.
WriterVectorShape RichShape(int32_t gradientEntry, int32_t bitmapId)
{
    WriterVectorShape s = VectorWriter_SolidShape(kSquare, 0xFF0000FF);
    WriterVectorSubshape& sub = s.subshapes[0];
    WriterVectorFill gradient;
    gradient.kind = 2;
    gradient.pageEntry = gradientEntry;
    gradient.stops = {{0, 0xFF000000}, {255, 0xFFFFFFFF}};
    WriterVectorFill bitmap;
    bitmap.kind = 3;
    bitmap.bitmapId = bitmapId;
    WriterVectorFill unknown;
    unknown.kind = 9;
    sub.fills.insert(sub.fills.end(), {gradient, bitmap, unknown});
    sub.lineColours = {0xFF00FF00};
    sub.meshes.push_back(VectorWriter_Stroke(kSquare, 2));
    return s;
}

class VectorLoadTest : public ::testing::Test {
protected:
    void TearDown() override { Sprites_FreeAll(); }
    ObjectLayerUp objects;
};

// Each SWF version's header: 4 has no version word and meshes without fringe
// counts; 5 adds the fill fringes, 6 the stroke fringes; 8 adds page entries
// and drops the bitmaps' pixel data.
TEST_F(VectorLoadTest, SwfVersionsReadTheirHeaderVariants)
{
    struct Case {
        int32_t version;
        size_t edges, lineEdges;
        int32_t gradientEntry;
        bool bitmapTexture;
    };
    // The square: 2 triangles, 4 outline edges; the stroke: 8 triangles and
    // 8 fringe edges (both rings).
    const Case cases[] = {{4, 0, 0, -1, true}, {5, 8, 0, -1, true}, {6, 8, 16, -1, true}, {8, 8, 16, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        WriterSWF swf = VectorWriter_OneShapeSWF(RichShape(c.version >= 8 ? 0 : -1, 5), 3);
        swf.version = c.version;
        WriterVectorItem bitmap;
        bitmap.type = 2;
        bitmap.id = 5;
        bitmap.bitmap.width = bitmap.bitmap.height = 2;
        bitmap.bitmap.pageEntry = 0;
        bitmap.bitmap.image.assign(16, 0x80);
        WriterVectorItem other;
        other.type = 7;
        other.id = 9;
        swf.items.insert(swf.items.begin(), {bitmap, other});
        for (WriterVectorFrame& f : swf.frames) f.objects[0].item = 2;
        WrittenChunk l = Build(VectorSprite(1, uint32_t(c.version), VectorWriter_SWF(swf), c.version >= 8 ? 1 : 0));
        ASSERT_TRUE(Load(l)) << GameFile_LastError();
        const CSprite* s = Sprite_Get(0);
        ASSERT_NE(s, nullptr);
        ASSERT_NE(s->vector, nullptr);
        const SpriteVector& v = *s->vector;
        EXPECT_EQ(v.version, c.version);
        ASSERT_EQ(v.items.size(), 3u);
        EXPECT_EQ(v.items[0].type, VECTOR_ITEM_BITMAP);
        EXPECT_EQ(v.items[0].bitmap.pageEntry, c.version >= 8 ? 0 : -1);
        EXPECT_EQ(v.items[0].bitmap.texture >= 0, c.bitmapTexture);
        EXPECT_EQ(v.items[1].type, 0);   // an unknown item is the empty record
        EXPECT_EQ(v.items[1].id, 0);
        const VectorShape& shape = *v.items[2].shape;
        const VectorSubshape& sub = shape.subshapes[0];
        ASSERT_EQ(sub.fills.size(), 4u);
        EXPECT_EQ(sub.fills[1]->pageEntry, c.gradientEntry);
        EXPECT_EQ(sub.fills[1]->stops.size(), 2u);
        // The ramp texture is made in the SWF form for a gradient.
        EXPECT_GE(sub.fills[1]->texture, 0);
        EXPECT_EQ(sub.fills[2]->bitmapItem, 0);
        EXPECT_EQ(sub.fills[3], nullptr);
        EXPECT_EQ(sub.meshes[0].edges.size() + sub.meshes[1].edges.size(), c.edges);
        EXPECT_EQ(sub.meshes[1].lineEdges.size(), c.lineEdges);
        const uint32_t triangles = 2 + 8, fringes = uint32_t((c.edges + c.lineEdges) / 2);
        EXPECT_EQ(shape.vertexCount, 3 * triangles);
        EXPECT_EQ(shape.vertexCountAA, 3 * triangles + 6 * fringes);
        EXPECT_FALSE(shape.hasTexturedFill);   // no mesh uses the gradient or bitmap fill
        ASSERT_NE(v.timeline, nullptr);
        EXPECT_EQ(s->numFrames, 3);
        EXPECT_EQ(s->kind, SPRITE_KIND_SWF);
        // A game-file sprite keeps its entry's box.
        EXPECT_EQ(s->bbox[2], 6.0f);
        EXPECT_EQ(s->bbox[3], 8.0f);
    }
}

// A bitmap fill finds the first item read before it with the id; one that
// comes later is not found. A mesh on a gradient without vertex colours, or
// on a bitmap, makes the shape textured.
TEST_F(VectorLoadTest, BitmapFillsFindOnlyEarlierItems)
{
    const auto load = [&](bool bitmapFirst, int32_t meshFill) {
        WriterVectorShape shape = RichShape(-1, 5);
        shape.subshapes[0].meshes[0].fillIndex = meshFill;
        WriterSWF swf = VectorWriter_OneShapeSWF(shape);
        swf.version = 6;
        WriterVectorItem bitmap;
        bitmap.type = 2;
        bitmap.id = 5;
        bitmap.bitmap.format = 12;   // no decoder: no texture
        if (bitmapFirst) {
            swf.items.insert(swf.items.begin(), bitmap);
            swf.frames[0].objects[0].item = 1;
        } else {
            swf.items.push_back(bitmap);
        }
        WrittenChunk l = Build(VectorSprite(1, 6, VectorWriter_SWF(swf)));
        EXPECT_TRUE(Load(l)) << GameFile_LastError();
        const SpriteVector& v = *Sprite_Get(0)->vector;
        const VectorShape& s = *v.items[bitmapFirst ? 1 : 0].shape;
        EXPECT_EQ(v.items[bitmapFirst ? 0 : 1].bitmap.texture, -1);
        return std::make_pair(s.subshapes[0].fills[2]->bitmapItem, s.hasTexturedFill);
    };
    EXPECT_EQ(load(true, 0), std::make_pair(0, false));
    EXPECT_EQ(load(false, 0), std::make_pair(-1, false));
    EXPECT_EQ(load(true, 1), std::make_pair(0, true));
    EXPECT_EQ(load(true, 2), std::make_pair(0, true));
}

// SVG version 3 holds exactly one shape for one frame; version 4 a table of
// frame shapes. Width and height are the largest shape's, the box and radius
// (rounded up) come from the shapes for a sprite made at run time.
TEST_F(VectorLoadTest, SvgFormsAndTheirSizes)
{
    WriterSVG three;
    three.version = 3;
    three.shapes = {VectorWriter_SolidShape({2, 1, 12, 1, 12, 5}, 0xFFFFFFFF)};
    WrittenChunk l = Build(VectorSprite(3, 3, VectorWriter_SVG(three), 3));
    ASSERT_TRUE(Load(l)) << GameFile_LastError();
    const CSprite* s = Sprite_Get(0);
    EXPECT_EQ(s->numFrames, 1);
    EXPECT_EQ(s->vector->shapes.size(), 1u);
    EXPECT_EQ(s->vector->frameShapes, std::vector<int32_t>{0});
    EXPECT_EQ(s->width, 10);
    EXPECT_EQ(s->height, 4);
    EXPECT_EQ(s->frameEntryCount, 3);

    WriterSVG four;
    four.version = 4;
    four.shapes = {VectorWriter_SolidShape({0, 0, 5, 0, 5, 3}, 0xFFFFFFFF), VectorWriter_SolidShape({-4, -2, 8, -2, 8, 6}, 0xFF00FF00)};
    four.frameShapes = {1, 0, 1, 1};
    CSprite run;
    VectorLoadError error;
    const std::vector<uint8_t> blob = VectorWriter_SVG(four);
    ASSERT_TRUE(Vector_LoadSVG(&run, blob.data(), blob.size(), 3, 4, 4, &error)) << error.text;
    EXPECT_EQ(run.numFrames, 4);
    EXPECT_EQ(run.vector->frameShapes, (std::vector<int32_t>{1, 0, 1, 1}));
    EXPECT_EQ(run.width, 12);
    EXPECT_EQ(run.height, 8);
    const float box[4] = {-4, -2, 8, 6};
    EXPECT_EQ(std::vector<float>(run.bbox, run.bbox + 4), std::vector<float>(box, box + 4));
    EXPECT_EQ(run.xOrigin, 3);
    EXPECT_EQ(run.collisionKind, SPRITE_COLLISION_BOX);
    // Farthest corner from (3, 4): (-4, -2) at sqrt(49 + 36) = 9.22, rounded up.
    EXPECT_EQ(run.radius, 10);
}

// Runs fill the box's rows bit after bit, padding bits included: 0x85 is six
// 1-bits, 0x00 one 0-bit; a stream longer than the mask stops at its end.
TEST_F(VectorLoadTest, MasksFromRuns)
{
    struct Case {
        std::vector<uint8_t> runs;
        float right, bottom;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {{0x85}, 7, 0, {0xFC}},
        {{0x00, 0x85, 0x00, 0x80}, 7, 0, {0x7E}},
        {{0x00, 0x85, 0x00, 0x80}, 7, 1, {0x7E, 0x80}},
        {{0xFF, 0xFF, 0xFF}, 3, 2, {0xFF, 0xFF, 0xFF}},   // 384 bits for 24: stops
        {{0x87, 0x07, 0x83}, 9, 0, {0xFF, 0x00}},
    };
    for (const Case& c : cases) {
        CSprite s;
        s.bbox[2] = c.right;
        s.bbox[3] = c.bottom;
        Vector_BuildMasksFromRuns(&s, {c.runs.data()}, {uint32_t(c.runs.size())});
        ASSERT_EQ(s.maskCount, 1);
        ASSERT_EQ(s.masks[0].size, int64_t(c.bytes.size()));
        EXPECT_EQ(std::vector<uint8_t>(s.masks[0].bytes, s.masks[0].bytes + c.bytes.size()), c.bytes);
    }
    // A box under one pixel makes no masks; nor does a collision kind other than 1.
    CSprite empty;
    empty.bbox[2] = -1;
    const uint8_t run = 0x85;
    Vector_BuildMasksFromRuns(&empty, {&run}, {1});
    EXPECT_EQ(empty.maskCount, 0);
    CSprite box;
    box.collisionKind = SPRITE_COLLISION_BOX;
    Vector_BuildMasksFromRuns(&box, {&run}, {1});
    EXPECT_EQ(box.maskCount, 0);
}

// Masks in the data, through the chunk: the sprite's size is the mask size
// and the masks follow the runs.
TEST_F(VectorLoadTest, MasksInTheDataSizeTheSprite)
{
    WriterSVG svg;
    svg.shapes = {VectorWriter_SolidShape(kSquare, 0xFFFFFFFF)};
    svg.frameShapes = {0};
    const std::vector<std::vector<bool>> grid = {{true, false, true, true, false, false, true}, {false, true, true, true, true, true, true}};
    svg.masks = {31, 17, {VectorWriter_Runs(grid)}};
    WriterSprite w = VectorSprite(3, 4, VectorWriter_SVG(svg));
    w.right = 6;
    w.bottom = 1;
    WrittenChunk l = Build(w);
    ASSERT_TRUE(Load(l)) << GameFile_LastError();
    const CSprite* s = Sprite_Get(0);
    EXPECT_EQ(s->width, 31);
    EXPECT_EQ(s->height, 17);
    ASSERT_EQ(s->maskCount, 1);
    const uint8_t* m = s->GetCollisionMask(0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(((m[y] >> (7 - x)) & 1) != 0, grid[size_t(y)][size_t(x)]) << x << "," << y;
}

// Gradient colours: below the first stop its colour, past the last the
// last's, between two stops f = (ratio - lo) * 256 / (hi - lo) and each
// channel lo * (256 - f) / 256 + hi * f / 256, each product truncated.
TEST_F(VectorLoadTest, GradientColours)
{
    VectorFill f;
    f.kind = VECTOR_FILL_GRADIENT;
    EXPECT_EQ(VectorGradient_ColourAt(f, 100), 0u);
    f.stops = {{0, 0x10FF2000}, {255, 0xF000E0FF}};
    // f = 128: 0x10 * 128 / 256 + 0xF0 * 128 / 256 = 8 + 120; 0xFF -> 127;
    // 0x20 -> 16 + 112; 0x00 -> 127.
    EXPECT_EQ(VectorGradient_ColourAt(f, 128), (128u << 24) | (127u << 16) | (128u << 8) | 127u);
    EXPECT_EQ(VectorGradient_ColourAt(f, -5), 0x10FF2000u);
    EXPECT_EQ(VectorGradient_ColourAt(f, 999), 0xF000E0FFu);
    f.stops = {{50, 0xFF0000FF}, {100, 0xFF00FF00}, {100, 0xFFFF0000}};
    EXPECT_EQ(VectorGradient_ColourAt(f, 10), 0xFF0000FFu);
    EXPECT_EQ(VectorGradient_ColourAt(f, 100), 0xFF00FF00u);   // the first stop at or past 100
    EXPECT_EQ(VectorGradient_ColourAt(f, 200), 0xFFFF0000u);
    // f = (75 - 50) * 256 / 50 = 128: red 255 * 128 / 256 = 127, green 127,
    // alpha 127 + 127 = 254 (each product truncated).
    EXPECT_EQ(VectorGradient_ColourAt(f, 75), 0xFE007F7Fu);

    int32_t w = 0, h = 0;
    f.stops = {{0, 0xFF000000}, {255, 0xFFFFFFFF}};
    f.gradientKind = 0;
    std::vector<uint32_t> ramp = VectorGradient_RampPixels(f, &w, &h);
    ASSERT_EQ(ramp.size(), 256u);
    for (int i = 0; i < 256; i += 51) EXPECT_EQ(ramp[size_t(i)], VectorGradient_ColourAt(f, i));
    f.gradientKind = 1;
    ramp = VectorGradient_RampPixels(f, &w, &h);
    ASSERT_EQ(w, 64);
    ASSERT_EQ(ramp.size(), 64u * 64u);
    // Texel (63, 63) is at (32, 32): distance 45.25, ratio 372, clamped: the last stop.
    EXPECT_EQ(ramp.back(), 0xFFFFFFFFu);
    // Texel (31, 31) is the centre (0, 0): the first stop.
    EXPECT_EQ(ramp[31 * 64 + 31], 0xFF000000u);
    f.gradientKind = 2;
    EXPECT_TRUE(VectorGradient_RampPixels(f, &w, &h).empty());
}

// Bitmap pixels: 4-byte data is blue, green, red, alpha; palette entries
// likewise; short data and indices past the palette are transparent black.
TEST_F(VectorLoadTest, BitmapFormatsDecodeTheirPixels)
{
    int32_t w, h;
    const std::vector<uint8_t> bgra = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};   // 2 whole pixels of 4
    for (int32_t format : {6, 7, 9}) {
        const std::vector<uint8_t> px = VectorBitmap_Decode(format, 2, 2, bgra.data(), int64_t(bgra.size()), nullptr, 0, nullptr, 0,
                                                            nullptr, 0, &w, &h);
        EXPECT_EQ(px, (std::vector<uint8_t>{3, 2, 1, 4, 7, 6, 5, 8, 0, 0, 0, 0, 0, 0, 0, 0})) << format;
    }
    // Rows of 3 indices padded to 4 bytes; the palette has 2 entries.
    const std::vector<uint8_t> indices = {0, 1, 2, 99, 1};
    const std::vector<uint8_t> palette = {10, 20, 30, 40, 50, 60, 70, 80};
    const std::vector<uint8_t> px = VectorBitmap_Decode(5, 3, 2, indices.data(), 5, nullptr, 0, palette.data(), 8, nullptr, 0, &w, &h);
    EXPECT_EQ(px, (std::vector<uint8_t>{30, 20, 10, 40, 70, 60, 50, 80, 0, 0, 0, 0, 70, 60, 50, 80, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(VectorBitmap_Decode(10, 2, 2, bgra.data(), 11, nullptr, 0, nullptr, 0, nullptr, 0, &w, &h).empty());
    EXPECT_TRUE(VectorBitmap_Decode(1, 2, 2, bgra.data(), 11, nullptr, 0, nullptr, 0, nullptr, 0, &w, &h).empty());
}

// Damaged data fails the chunk with the offset of the bad word; no cut of a
// good blob is read past.
TEST_F(VectorLoadTest, DamagedDataIsRefusedWithItsOffset)
{
    WriterSWF swf = VectorWriter_OneShapeSWF(RichShape(-1, 5), 2);
    swf.version = 6;
    const std::vector<uint8_t> good = VectorWriter_SWF(swf);
    struct Case {
        const char* name;
        std::function<void(WriterSWF&)> damage;
        const char* text;
    };
    const Case cases[] = {
        {"triangle index", [](WriterSWF& s) { s.items[0].shape.subshapes[0].meshes[0].triangles[1] = 4; }, "triangle index 4"},
        {"fill index", [](WriterSWF& s) { s.items[0].shape.subshapes[0].meshes[0].fillIndex = 4; }, "fill index 4"},
        {"line index", [](WriterSWF& s) { s.items[0].shape.subshapes[0].meshes[1].lineIndex = 1; }, "line index 1"},
        {"offsets short", [](WriterSWF& s) { s.items[0].shape.subshapes[0].meshes[0].edgeOffsets.resize(6); }, "offsets for 4 points"},
        {"colours short", [](WriterSWF& s) { s.items[0].shape.subshapes[0].meshes[0].vertexColours = {1, 2}; }, "2 vertex colours"},
        {"line edge", [](WriterSWF& s) { s.items[0].shape.subshapes[0].meshes[1].lineEdges[0] = 8; }, "line fringe edge index 8"},
        {"object item", [](WriterSWF& s) { s.frames[1].objects[0].item = 1; }, "names item 1 of 1"},
        {"page entry", [](WriterSWF& s) {
             s.version = 8;
             s.items[0].shape.subshapes[0].fills[1].pageEntry = 0;
         }, "page entry 0 is not one of the sprite's 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriterSWF bad = swf;
        c.damage(bad);
        WrittenChunk l = Build(VectorSprite(1, uint32_t(bad.version), VectorWriter_SWF(bad)));
        EXPECT_FALSE(Load(l));
        const std::string error = GameFile_LastError();
        EXPECT_EQ(error.rfind("Error: SPRT chunk at offset 0x", 0), 0u) << error;
        EXPECT_NE(error.find("vector data of sprite s_vec"), std::string::npos) << error;
        EXPECT_NE(error.find(c.text), std::string::npos) << error;
    }
    // Every cut of the blob is refused at or before its end.
    for (size_t cut = 0; cut < good.size(); cut += 3) {
        CSprite s;
        VectorLoadError error;
        EXPECT_FALSE(Vector_LoadSWF(&s, good.data(), cut, 0, 0, &error)) << cut;
        EXPECT_LE(error.offset, cut);
        EXPECT_EQ(s.vector, nullptr);
    }
    CSprite s;
    VectorLoadError error;
    EXPECT_TRUE(Vector_LoadSWF(&s, good.data(), good.size(), 0, 0, &error)) << error.text;
}

// A ".qvs" file from the game's folder through sprite_add's road: kind 1, the
// box and size from the timeline, automatic box, no mask; a damaged one gives
// -1 and no new sprite.
TEST_F(VectorLoadTest, QvsFilesAddSprites)
{
    const std::string dir = TestFolder_Make("qvs");
    ASSERT_FALSE(dir.empty());
    SaveAreaSandbox_Enter(dir);
    WriterSWF swf = VectorWriter_OneShapeSWF(VectorWriter_SolidShape({2, 3, 40, 3, 40, 25}, 0xFFFFFFFF), 2);
    const std::vector<uint8_t> blob = VectorWriter_SWF(swf);
    std::ofstream(dir + "/star.qvs", std::ios::binary).write(reinterpret_cast<const char*>(blob.data()), long(blob.size()));
    std::ofstream(dir + "/cut.qvs", std::ios::binary).write(reinterpret_cast<const char*>(blob.data()), long(blob.size() / 2));
    const int32_t i = Sprite_Add((dir + "/star.qvs").c_str(), 1, false, false, 5, 6);
    ASSERT_GE(i, 0);
    const CSprite* s = Sprite_Get(i);
    EXPECT_EQ(s->kind, SPRITE_KIND_SWF);
    EXPECT_EQ(s->numFrames, 2);
    EXPECT_EQ(s->collisionKind, SPRITE_COLLISION_BOX);
    EXPECT_EQ(s->bboxMode, BBOX_MODE_AUTOMATIC);
    const float box[4] = {2, 3, 40, 25};
    EXPECT_EQ(std::vector<float>(s->bbox, s->bbox + 4), std::vector<float>(box, box + 4));
    EXPECT_EQ(s->width, 40);
    EXPECT_EQ(s->height, 25);
    EXPECT_EQ(s->xOrigin, 5);
    const int32_t count = Sprite_Count();
    EXPECT_EQ(Sprite_Add((dir + "/cut.qvs").c_str(), 1, false, false, 0, 0), -1);
    EXPECT_EQ(Sprite_Add((dir + "/none.qvs").c_str(), 1, false, false, 0, 0), -1);
    EXPECT_EQ(Sprite_Count(), count);
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace vector_load_test
