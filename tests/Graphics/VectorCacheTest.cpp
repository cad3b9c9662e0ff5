// The vector render cache on lavapipe: which draws build an entry and which
// reuse one, the bytes it counts, eviction by trim, limit and the frame
// prune, and pixels drawn from cached buffers equal to the vertex batch's.
#include "Files/Graphics/Sprite.h"
#include "Files/Graphics/Vector.h"
#include "tests/Graphics_API/DirectX11/GraphicsFixture.h"
#include "Files/Script/Functions.h"
#include "tests/support/LogCapture.h"
#include "tests/support/VectorWriter.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <iterator>
#include <utility>
#include <vector>

namespace vector_cache_test {
namespace {

constexpr int32_t kDefaultLimit = 33554432;
const int32_t kUnit[4] = {256, 256, 256, 256}, kNoAdd[4] = {0, 0, 0, 0};

class VectorCacheTest : public GraphicsFixture {
protected:
    void TearDown() override
    {
        VectorSpriteCache_ReleaseAll();
        VectorSpriteCache_SetLimit(kDefaultLimit);
        GraphicsFixture::TearDown();
    }
    static void Load(CSprite& s, const WriterSVG& svg)
    {
        const std::vector<uint8_t> blob = VectorWriter_SVG(svg);
        VectorLoadError error;
        ASSERT_TRUE(Vector_LoadSVG(&s, blob.data(), blob.size(), 0, 0, svg.version, &error)) << error.text;
    }
    static WriterSVG Shapes(std::vector<WriterVectorShape> shapes)
    {
        WriterSVG svg;
        for (size_t i = 0; i < shapes.size(); ++i) svg.frameShapes.push_back(int32_t(i));
        svg.shapes = std::move(shapes);
        return svg;
    }
    static VectorAffine At(float x, float y, float scale = 1)
    {
        VectorAffine m;
        m.w[0] = m.w[4] = scale;
        m.w[2] = x;
        m.w[5] = y;
        return m;
    }
    static void Tick(int frames)
    {
        for (int i = 0; i < frames; ++i) VectorSpriteCache_FrameTick();
    }
};

const std::vector<float> kSquare = {0, 0, 10, 0, 10, 10, 0, 10};

// A draw builds an entry only when no entry of the shape has its colour
// transform, vertex size and a fringe width within 0.8..1.25 of the one
// asked; one entry serves any placement.
TEST_F(VectorCacheTest, DrawsReuseAnEntryOfTheSameTransformSizeAndWidth)
{
    CSprite s;
    Load(s, Shapes({VectorWriter_SolidShape(kSquare, 0xFF0000FF), VectorWriter_SolidShape(kSquare, 0xFF00FF00)}));
    const VectorShape* first = s.vector->shapes[0].get();
    const VectorShape* second = s.vector->shapes[1].get();
    GPUTexture* white = Graphics_WhiteTexture();
    struct Case {
        const char* what;
        const VectorShape* shape;
        VectorAffine m;
        float w;
        bool aa, textured;
        uint32_t blend;
        int triangles;
        int64_t built;      // entries built by this draw
        int64_t bytes;      // what it adds to the bytes used
    } cases[] = {
        {"first draw", first, At(2, 2), 1, false, false, 0xFFFFFFFF, 2, 1, 6 * 16 + 72},
        {"the same again", first, At(2, 2), 1, false, false, 0xFFFFFFFF, 2, 0, 0},
        {"moved and scaled, no fringes", first, At(20, 5, 2), 1, false, false, 0xFFFFFFFF, 2, 0, 0},
        {"fringes of width 2", first, At(2, 2), 2.0f, true, false, 0xFFFFFFFF, 10, 1, 30 * 16 + 72},
        {"width 2.4: within 1.25 x 2", first, At(2, 2), 2.4f, true, false, 0xFFFFFFFF, 10, 0, 0},
        {"width 2.6: beyond", first, At(2, 2), 2.6f, true, false, 0xFFFFFFFF, 10, 1, 30 * 16 + 72},
        {"no fringes again: the entry of width 0", first, At(2, 2), 2.6f, false, false, 0xFFFFFFFF, 2, 0, 0},
        {"another blend colour: another key", first, At(2, 2), 1, false, false, 0xFF808080, 2, 1, 6 * 16 + 72},
        {"textured vertices: another key", first, At(2, 2), 1, false, true, 0xFFFFFFFF, 2, 1, 6 * 24 + 72},
        {"another shape", second, At(2, 2), 1, false, false, 0xFFFFFFFF, 2, 1, 6 * 16 + 72},
        {"the first shape's first entry still there", first, At(40, 30), 1, false, false, 0xFFFFFFFF, 2, 0, 0},
    };
    for (const Case& c : cases) {
        const VectorSpriteCacheInfo before = VectorSpriteCache_Info();
        const int64_t batches = Graphics_BatchCounts().batches;
        EXPECT_EQ(VectorShape_Draw(&s, c.shape, c.m, c.w, c.aa, c.textured, c.blend, kUnit, kNoAdd, white, 0, 0), c.triangles) << c.what;
        // The buffer's draw is one batch of the frame.
        EXPECT_EQ(Graphics_BatchCounts().batches - batches, 1) << c.what;
        const VectorSpriteCacheInfo after = VectorSpriteCache_Info();
        EXPECT_EQ(after.built - before.built, c.built) << c.what;
        EXPECT_EQ(after.used - before.used, c.bytes) << c.what;
        EXPECT_EQ(after.maxUsed, after.used) << c.what;
        // A cached draw leaves nothing in the vertex batch.
        EXPECT_EQ(VertexBatch_Pending(nullptr, nullptr, nullptr, nullptr), 0) << c.what;
    }
    EXPECT_EQ(VectorSpriteCache_Info().entries, 6);

    // Through the frame draw: the same frame at the same scale builds nothing
    // more, nor does another scale without fringes; another frame builds.
    VectorSpriteCache_ReleaseAll();
    const int64_t built = VectorSpriteCache_Info().built;
    Vector_DrawSVGFrame(&s, 0, 0, 0, 5, 5, 1, 1, 0, 0xFFFFFF, 1);
    Vector_DrawSVGFrame(&s, 0, 0, 0, 5, 5, 1, 1, 0, 0xFFFFFF, 1);
    Vector_DrawSVGFrame(&s, 0, 0, 0, 30, 5, 2, 2, 45, 0xFFFFFF, 1);
    EXPECT_EQ(VectorSpriteCache_Info().built - built, 1);
    Vector_DrawSVGFrame(&s, 1, 0, 0, 5, 30, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(VectorSpriteCache_Info().built - built, 2);
}

// A green 20 x 20 square whose mesh has `points` points (the square's four
// first) or `colours` vertex colours, then a red 10 x 10 square at (30, 0).
WriterVectorShape TwoSquares(size_t points, size_t colours)
{
    WriterVectorShape shape = VectorWriter_SolidShape({0, 0, 40, 0, 40, 20, 0, 20}, 0xFF0000FF);
    WriterVectorSubshape& sub = shape.subshapes[0];
    WriterVectorFill green;
    green.colour = 0xFF00FF00;
    if (colours > 0) {
        green.kind = 2;
        green.stops = {{0, 0xFF000000}, {255, 0xFFFFFFFF}};
    }
    sub.fills = {green, sub.fills[0]};
    WriterVectorMesh big;
    big.fillIndex = 0;
    big.points = {0, 0, 20, 0, 20, 20, 0, 20};
    big.points.resize(2 * std::max<size_t>(points, 4), 0.0f);
    big.triangles = {0, 1, 2, 0, 2, 3};
    big.vertexColours.assign(colours, 0xFF00FF00);
    sub.meshes = {big, VectorWriter_Polygon({30, 0, 40, 0, 40, 10, 30, 10}, 1)};
    return shape;
}

std::string g_Log;
void KeepLog(const char* line) { g_Log += line; }

// Meshes over 65,536 points or vertex colours are left out with the log line
// on both roads, and the next mesh is drawn; 65,536 are drawn. An entry
// holds, draws and counts the vertices its build wrote, not the shape's
// vertex count (which includes the mesh left out).
TEST_F(VectorCacheTest, MeshesOverTheScratchAreLeftOutOnBothRoadsAndCountNothing)
{
    const struct {
        const char* what;
        size_t points, colours;
        bool left;
    } kCases[] = {
        {"65,537 points", 65537, 0, true},
        {"65,536 points", 65536, 0, false},
        {"65,537 vertex colours", 4, 65537, true},
        {"65,536 vertex colours", 4, 65536, false},
    };
    for (const auto& k : kCases) {
        CSprite s;
        Load(s, Shapes({TwoSquares(k.points, k.colours)}));
        const VectorShape* v = s.vector->shapes[0].get();
        ASSERT_EQ(v->vertexCount, 12u) << k.what;
        for (bool cached : {false, true}) {
            SCOPED_TRACE(std::string(k.what) + (cached ? ", render cache" : ", vertex batch"));
            VectorSpriteCache_ReleaseAll();
            VectorSpriteCache_SetLimit(cached ? kDefaultLimit : 0);
            Graphics_ClearColour(0xFF000000);
            g_Log.clear();
            LogCapture_Set(KeepLog);
            VectorShape_Draw(&s, v, At(0, 0), 1, false, false, 0xFFFFFFFF, kUnit, kNoAdd, nullptr, 0, 0);
            LogCapture_Set(nullptr);
            const std::vector<uint32_t> p = pixels();
            EXPECT_EQ(count(p, 0xFF0000FF), 100);
            EXPECT_EQ(bounds(p, 0xFF000000), k.left ? (std::vector<int>{30, 0, 40, 10}) : (std::vector<int>{0, 0, 40, 20}));
            EXPECT_EQ(count(p, 0xFF00FF00), k.left ? 0 : 400);
            EXPECT_EQ(g_Log.find("SWF/Vector subshape has too many verts!!") != std::string::npos, k.left) << g_Log;
            if (cached) { EXPECT_EQ(VectorSpriteCache_Info().used, (k.left ? 6 : 12) * 16 + 72); }
        }
    }
}

// The same shapes drawn from the vertex batch (limit 0) and from cached
// buffers give the same pixels, up to 1 per channel: solid fills with and
// without fringes at several scales, a vertex-coloured gradient, a stroke, a
// colour transform, and a clip layer through the stencil.
TEST_F(VectorCacheTest, CachedAndImmediateRoadsDrawTheSamePixels)
{
    WriterVectorShape star = VectorWriter_SolidShape(VectorWriter_Star(12, 12, 12, 5, 5), 0xFF20C040);
    star.subshapes[0].lineColours = {0xFFFFFFFF};
    star.subshapes[0].meshes.push_back(VectorWriter_Stroke({2, 2, 22, 2, 22, 22, 2, 22}, 1.5f));
    WriterVectorShape shaded = VectorWriter_SolidShape(kSquare, 0xFF0000FF);
    WriterVectorFill gradient;
    gradient.kind = 2;
    gradient.stops = {{0, 0xFF000000}, {255, 0xFFFFFFFF}};
    shaded.subshapes[0].fills = {gradient};
    shaded.subshapes[0].meshes[0].vertexColours = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF};
    CSprite s;
    Load(s, Shapes({star, shaded}));
    const int32_t strong[4] = {512, 128, 256, 200}, shift[4] = {-40, 30, 0, 0};
    const auto drawAll = [&]() {
        const VectorShape* a = s.vector->shapes[0].get();
        const VectorShape* b = s.vector->shapes[1].get();
        VectorShape_Draw(&s, a, At(1, 1), 1, false, false, 0xFFFFFFFF, kUnit, kNoAdd, nullptr, 0, 0);
        VectorShape_Draw(&s, a, At(27, 1, 0.75f), 1.0f / 0.75f, true, false, 0xFFFFFFFF, kUnit, kNoAdd, nullptr, 0, 0);
        VectorShape_Draw(&s, a, At(44, 1, 0.8f), 1.25f, true, false, 0xC0FFFFFF, strong, shift, nullptr, 0, 0);
        VectorShape_Draw(&s, b, At(2, 28, 1.7f), 1 / 1.7f, true, false, 0xFFFFFFFF, kUnit, kNoAdd, nullptr, 0, 0);
        // The square at (30, 26) scaled 2, turned 30 degrees.
        Vector_DrawSVGFrame(&s, 1, 5, 5, 40, 36, 1.2f, 1.2f, 30, 0x80FF80, 0.75f);
    };
    VectorSpriteCache_SetLimit(0);
    drawAll();
    const std::vector<uint32_t> immediate = pixels();
    EXPECT_EQ(VectorSpriteCache_Info().built, 0);
    Graphics_ClearColour(0xFF000000);
    VectorSpriteCache_SetLimit(kDefaultLimit);
    drawAll();
    EXPECT_EQ(VectorSpriteCache_Info().built, 5);
    const std::vector<uint32_t> cached = pixels();
    int covered = 0, apart = 0;
    for (size_t i = 0; i < cached.size(); ++i) {
        covered += immediate[i] != 0xFF000000;
        for (int k = 0; k < 32; k += 8)
            if (std::abs(int((immediate[i] >> k) & 0xFF) - int((cached[i] >> k) & 0xFF)) > 1) {
                ++apart;
                break;
            }
    }
    EXPECT_GT(covered, 1000);
    EXPECT_EQ(apart, 0);
}

// The cache's buffers go with the device: shut down and started again, or
// made anew as after a loss, the cache is empty and the next draw builds
// and draws anew (the validation layer, watching, sees no buffer outlive
// its device).
TEST_F(VectorCacheTest, TheCacheIsDroppedWhenTheDeviceGoes)
{
    CSprite s;
    Load(s, Shapes({VectorWriter_SolidShape(kSquare, 0xFF0000FF)}));
    const VectorShape* v = s.vector->shapes[0].get();
    const struct {
        const char* what;
        void (*restart)();
    } cases[] = {
        {"shut down and started again",
         [] {
             Graphics_EndFrame(false);
             Graphics_Shutdown();
             ASSERT_TRUE(GR_D3D_Init()) << Graphics_LastError();
             ASSERT_TRUE(Graphics_StartFrame());
         }},
        {"made anew between frames, as after a loss",
         [] {
             Graphics_EndFrame(false);
             Graphics_RecreateDevice();
             ASSERT_TRUE(Graphics_StartFrame());
         }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VectorShape_Draw(&s, v, At(2, 2), 1, false, false, 0xFFFFFFFF, kUnit, kNoAdd, nullptr, 0, 0), 2) << c.what;
        ASSERT_EQ(VectorSpriteCache_Info().entries, 1) << c.what;
        c.restart();
        EXPECT_EQ(VectorSpriteCache_Info().entries, 0) << c.what;
        EXPECT_EQ(VectorSpriteCache_Info().used, 0) << c.what;
        const int64_t built = VectorSpriteCache_Info().built;
        Graphics_ClearColour(0xFF000000);
        EXPECT_EQ(VectorShape_Draw(&s, v, At(2, 2), 1, false, false, 0xFFFFFFFF, kUnit, kNoAdd, nullptr, 0, 0), 2) << c.what;
        EXPECT_EQ(VectorSpriteCache_Info().built, built + 1) << c.what;
        const std::vector<uint32_t> p = pixels();
        EXPECT_EQ(bounds(p, 0xFF000000), (std::vector<int>{2, 2, 12, 12})) << c.what;
        EXPECT_EQ(count(p, 0xFF0000FF), 100) << c.what;
        VectorSpriteCache_ReleaseAll();
    }
}

// Eviction never takes what was drawn in the last three frames; a trim that
// must free one byte takes a whole entry and succeeds.
TEST_F(VectorCacheTest, TrimsSpareTheLastThreeFramesAndEvictWholeEntries)
{
    CSprite s;
    Load(s, Shapes({VectorWriter_SolidShape(kSquare, 0xFF0000FF)}));
    const VectorShape* v = s.vector->shapes[0].get();
    VectorShape_Draw(&s, v, At(0, 0), 1, false, false, 0xFFFFFFFF, kUnit, kNoAdd, nullptr, 0, 0);
    const int64_t oneByte = kDefaultLimit - VectorSpriteCache_Info().used + 1;
    for (int frames = 0; frames < 3; ++frames) {
        EXPECT_FALSE(VectorSpriteCache_Trim(oneByte, nullptr, -1)) << frames;
        EXPECT_EQ(VectorSpriteCache_Info().entries, 1) << frames;
        EXPECT_EQ(VectorSpriteCache_Info().oldestAge, frames);
        Tick(1);
    }
    EXPECT_TRUE(VectorSpriteCache_Trim(oneByte, nullptr, -1));
    EXPECT_EQ(VectorSpriteCache_Info().entries, 0);
    EXPECT_EQ(VectorSpriteCache_Info().used, 0);
    EXPECT_EQ(VectorSpriteCache_Info().oldestAge, -1);
    // Nothing to free succeeds at once.
    EXPECT_TRUE(VectorSpriteCache_Trim(0, nullptr, -1));
    // The key outlived its entry: the next draw builds anew and draws.
    const int64_t built = VectorSpriteCache_Info().built;
    EXPECT_EQ(VectorShape_Draw(&s, v, At(0, 0), 1, false, false, 0xFFFFFFFF, kUnit, kNoAdd, nullptr, 0, 0), 2);
    EXPECT_EQ(VectorSpriteCache_Info().built, built + 1);
}

// A limit of 0 evicts entries older than three frames and detaches the rest:
// they are never drawn again, draws take the vertex batch, and the frame
// prune evicts the detached ones once they are old enough.
TEST_F(VectorCacheTest, ALimitOfZeroEvictsTheOldAndDetachesTheRecent)
{
    CSprite s;
    Load(s, Shapes({VectorWriter_SolidShape(kSquare, 0xFF0000FF), VectorWriter_SolidShape(kSquare, 0xFF00FF00)}));
    const VectorShape* old = s.vector->shapes[0].get();
    const VectorShape* recent = s.vector->shapes[1].get();
    VectorShape_Draw(&s, old, At(0, 0), 1, false, false, 0xFFFFFFFF, kUnit, kNoAdd, nullptr, 0, 0);
    Tick(4);
    VectorShape_Draw(&s, recent, At(0, 0), 1, false, false, 0xFFFFFFFF, kUnit, kNoAdd, nullptr, 0, 0);
    ASSERT_EQ(VectorSpriteCache_Info().entries, 2);
    VectorSpriteCache_SetLimit(0);
    EXPECT_EQ(VectorSpriteCache_Info().entries, 1);
    EXPECT_EQ(VectorSpriteCache_Info().used, 6 * 16 + 72);
    EXPECT_EQ(VectorSpriteCache_Info().maxUsed, 0);
    // Limit 0: into the vertex batch.
    Graphics_FlushBatch();
    VectorShape_Draw(&s, recent, At(0, 0), 1, false, false, 0xFFFFFFFF, kUnit, kNoAdd, nullptr, 0, 0);
    EXPECT_EQ(VertexBatch_Pending(nullptr, nullptr, nullptr, nullptr), 6);
    Graphics_FlushBatch();
    Tick(3);
    EXPECT_EQ(VectorSpriteCache_Info().entries, 1);
    Tick(1);
    EXPECT_EQ(VectorSpriteCache_Info().entries, 0);
    EXPECT_EQ(VectorSpriteCache_Info().used, 0);
    // The detached entry is not found once the cache is back on: a new one is built.
    VectorSpriteCache_SetLimit(kDefaultLimit);
    const int64_t built = VectorSpriteCache_Info().built;
    VectorShape_Draw(&s, recent, At(0, 0), 1, false, false, 0xFFFFFFFF, kUnit, kNoAdd, nullptr, 0, 0);
    EXPECT_EQ(VectorSpriteCache_Info().built, built + 1);
}

// Age pruning: nothing in the first prune-age frames after an entry's last
// draw; then, at a limit of 16,800 bytes and the fraction 0.01, 168 bytes a
// frame, that is one 6-vertex entry (96 + 72 bytes) per frame.
TEST_F(VectorCacheTest, TheFramePruneTakesOldEntriesAShareOfTheLimitPerFrame)
{
    CSprite s;
    std::vector<WriterVectorShape> shapes;
    for (int i = 0; i < 5; ++i) shapes.push_back(VectorWriter_SolidShape(kSquare, 0xFF000000u | uint32_t(i * 40)));
    Load(s, Shapes(shapes));
    VectorSpriteCache_SetLimit(16800);
    for (const auto& v : s.vector->shapes) VectorShape_Draw(&s, v.get(), At(0, 0), 1, false, false, 0xFFFFFFFF, kUnit, kNoAdd, nullptr, 0, 0);
    ASSERT_EQ(VectorSpriteCache_Info().entries, 5);
    const int64_t drawnAt = VectorSpriteCache_Info().frameClock;
    // The prune at clock c takes entries last drawn at c - 1800 or before.
    Tick(1800);
    EXPECT_EQ(VectorSpriteCache_Info().entries, 5);
    EXPECT_EQ(VectorSpriteCache_Info().frameClock, drawnAt + 1800);
    for (int left = 4; left >= 0; --left) {
        Tick(1);
        EXPECT_EQ(VectorSpriteCache_Info().entries, left);
        EXPECT_EQ(VectorSpriteCache_Info().used, int64_t(left) * 168);
    }
}

} // namespace
} // namespace vector_cache_test

namespace vector_cache_test {
namespace {

// The anti-aliasing and cache built-ins, each once with its count, in one run.
TEST(VectorBuiltinsRegistration, EachNameOnceWithItsCount)
{
    Function_ClearAll();
    Vector_InitFunctions();
    const std::pair<const char*, int> names[] = {
        {"draw_enable_swf_aa", 1}, {"draw_set_swf_aa_level", 1}, {"draw_get_swf_aa_level", 0}, {"draw_enable_svg_aa", 1},
        {"draw_set_svg_aa_level", 1}, {"draw_get_svg_aa_level", 0}, {"vector_sprite_cache_limit", 1},
        {"vector_sprite_cache_prune_fraction", 1}, {"vector_sprite_cache_prune_age", 1}, {"vector_sprite_cache_get_limit", 0},
        {"vector_sprite_cache_get_prune_fraction", 0}, {"vector_sprite_cache_get_prune_age", 0}, {"vector_sprite_cache_get_used", 0},
        {"vector_sprite_cache_get_max_used", 0}, {"vector_sprite_cache_get_oldest_entry_age", 0},
    };
    ASSERT_EQ(g_FunctionCount, int32_t(std::size(names)));
    for (size_t i = 0; i < std::size(names); ++i) {
        int index = -1;
        ASSERT_TRUE(Function_FindIndex(names[i].first, &index)) << names[i].first;
        EXPECT_EQ(index, int(i)) << names[i].first;
        EXPECT_EQ(g_Functions[index].argc, names[i].second) << names[i].first;
    }
    Function_ClearAll();
}

} // namespace
} // namespace vector_cache_test
