// The sprite draw operations on lavapipe, read from the vertex batch: which
// frame each picks (floor then wrap, truncation, an instance's frame), the
// culling against the view, the quads of stretched, part, general, tiled and
// four-corner draws on cropped page entries, and the built-ins' refusals and
// log lines.
#include "Files/Graphics/Sprite.h"
#include "Files/Host/Log.h"
#include "Files/Script/Error.h"
#include "Files/Script/Functions.h"
#include "Files/Script/Object.h"
#include "Files/Script/Script.h"
#include "Files/Script/Value.h"
#include "Files/Script/VarNames.h"
#include "tests/Graphics/ObjectLayer.h"
#include "tests/Graphics_API/DirectX11/GraphicsFixture.h"
#include "tests/support/LogCapture.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sprite_draw_test {
namespace {

// Global, because KeepLine is handed to LogCapture_Set as a plain function with no fixture to
// write to. SetUp empties it, and the tests that count lines empty it again before each case.
std::vector<std::string> g_lines;
// Pushing into a vector of strings copies the text, so the logger's buffer need not outlive the
// call.
void KeepLine(const char* line) { g_lines.push_back(line); }

// One drawn quad: its four corners in drawing order (the batch holds them
// as the triangles 0 1 2 and 2 3 0), texture coordinates and colours.
struct Quad {
    // Positions are in view units. Texture coordinates are fractions of the page, so the checks
    // multiply them by the page's size to get pixels.
    float x[4], y[4], u[4], v[4];
    // The alpha sits in the top byte: a blend of 0x123456 at half alpha is expected as 0x7F123456.
    uint32_t colour[4];
};

// Builds sprites by hand over one small page, runs a draw and reads the vertices still pending in
// the batch. Nothing has to be presented or read back, so a test can state exact positions, page
// pixels and colours.
class SpriteDrawTest : public GraphicsFixture {
protected:
    // ExpectBox repeats these sizes as 64 and 32 to turn texture coordinates back into pixels, so
    // the two must change together.
    static constexpr int kPageW = 64, kPageH = 32;
    // The page of the sprite made last. Drawn grows the batch on this texture, and skips the
    // growth when there is none.
    int lastPage = -1;
    void SetUp() override
    {
        GraphicsFixture::SetUp();
        // Culling is a global switch that one test turns off and on. It is set here and again in
        // TearDown, so a test that stops at a failed ASSERT cannot leave it off for the next.
        Graphics_SetSpriteCull(true);
        g_lines.clear();
        // Capturing starts after the base fixture is up and the list is empty, so start-up lines
        // do not count against a test.
        LogCapture_Set(KeepLine);
    }
    void TearDown() override
    {
        // Capturing stops before anything is freed, so lines logged during the teardown are not
        // collected.
        LogCapture_Set(nullptr);
        Graphics_SetSpriteCull(true);
        // Sprites and functions go before the base fixture, the reverse of the order in which they
        // came up.
        Sprites_FreeAll();
        Function_ClearAll();
        GraphicsFixture::TearDown();
    }

    // A sprite of `frames` frames of w x h with its origin at (ox, oy); frame
    // k's entry holds the whole frame at (8k, 0) of one 64 x 32 page.
    CSprite* Make(const char* name, int frames, int w, int h, int ox, int oy)
    {
        CSprite* s = Sprite_Get(Sprite_CreateNew(name));
        // Opaque white throughout: the tests using this page look at vertices and not at pixels,
        // so only its size matters to them.
        std::vector<uint32_t> px(size_t(kPageW * kPageH), 0xFFFFFFFF);
        const int page = Texture_CreateFromData(kPageW, kPageH, px.data(), int64_t(px.size() * 4), 6);
        s->textures.assign(1, page);
        lastPage = page;
        s->numFrames = frames;
        s->width = w;
        s->height = h;
        s->xOrigin = ox;
        s->yOrigin = oy;
        // Sized once, before any pointer is taken: frameEntries points into this vector, and a
        // later resize that reallocates would leave those pointers dangling.
        s->ownedEntries.assign(size_t(frames), TexturePageEntry{});
        // A raw array from new[], so whoever replaces it must use delete[], as the test of the
        // sprite without entries does.
        s->frameEntries = new const TexturePageEntry*[size_t(frames)];
        s->frameEntryCount = frames;
        for (int k = 0; k < frames; ++k) {
            TexturePageEntry& e = s->ownedEntries[size_t(k)];
            // The step is 8 pixels whatever w is: frames 0 to 3 start at u 0, 8, 16 and 24.
            // Several frames wider than 8 would overlap on the page, so the wider sprites here
            // have a single frame.
            e.Set(TexturePageEntry::X, 8 * k);
            // Page, crop and full size start out equal, so the frame is neither trimmed nor scaled
            // until Crop changes the first two.
            for (auto f : {TexturePageEntry::WIDTH, TexturePageEntry::CROP_WIDTH, TexturePageEntry::FULL_WIDTH}) e.Set(f, w);
            for (auto f : {TexturePageEntry::HEIGHT, TexturePageEntry::CROP_HEIGHT, TexturePageEntry::FULL_HEIGHT}) e.Set(f, h);
            e.Set(TexturePageEntry::TEXTURE, page);
            s->frameEntries[k] = &e;
        }
        // The radius comes from the size and origin, so this has to follow them; culling uses it
        // to decide whether a draw is in view.
        s->ComputeRadius();
        return s;
    }
    // Frame k cropped: the page holds the part (ox, oy, cw, ch) of the frame
    // at (px, py).
    static void Crop(CSprite* s, int k, int ox, int oy, int cw, int ch, int px, int py)
    {
        // Changes the entry in place, so the pointer in frameEntries stays valid. The full size is
        // left alone, which keeps the frame 8 x 8 for placement, and the page size equals the crop
        // size, so the crop is drawn at 1:1.
        TexturePageEntry& e = s->ownedEntries[size_t(k)];
        e.Set(TexturePageEntry::X_OFFSET, ox);
        e.Set(TexturePageEntry::Y_OFFSET, oy);
        e.Set(TexturePageEntry::CROP_WIDTH, cw);
        e.Set(TexturePageEntry::CROP_HEIGHT, ch);
        e.Set(TexturePageEntry::WIDTH, cw);
        e.Set(TexturePageEntry::HEIGHT, ch);
        e.Set(TexturePageEntry::X, px);
        e.Set(TexturePageEntry::Y, py);
    }

    // The quads a draw adds to the batch. The batch is first grown (a
    // reservation handed back) on the page the sprites share, so that no
    // growth flushes part of the draw away.
    std::vector<Quad> Drawn(const std::function<void()>& draw)
    {
        // Sends out whatever earlier calls left, so that the pending vertices afterwards belong to
        // this draw alone.
        Graphics_FlushBatch();
        if (GPUTexture* t = Texture_Get(lastPage)) {
            // The same primitive and vertex format that are expected below, so the draw can go on
            // in this batch. 6000 vertices hold 1000 quads, far more than a case here draws.
            Graphics_AllocVerts(4, t, 24, 6000);
            // The whole reservation is handed back, so the draw's own vertices are the first in
            // the batch.
            Graphics_ReturnVerts(6000);
        }
        draw();
        const void* data = nullptr;
        int primitive = -1;
        uint32_t format = 0;
        // The count is in vertices, six to a quad.
        const int n = VertexBatch_Pending(&data, &primitive, nullptr, &format);
        std::vector<Quad> quads;
        // A culled or refused draw leaves nothing pending. That is a valid result, so it returns
        // before the primitive and format are checked.
        if (n == 0) return quads;
        EXPECT_EQ(primitive, 4);
        EXPECT_EQ(format, 24u);
        EXPECT_EQ(n % 6, 0);
        const TexturedVertex* v = static_cast<const TexturedVertex*>(data);
        // The bound keeps an incomplete last quad from being read past the end; the check on n % 6
        // has already reported it.
        for (int q = 0; q + 6 <= n; q += 6) {
            Quad out;
            // Of the six vertices, number 3 repeats corner 2 and number 5 repeats corner 0, so the
            // fourth corner is found at vertex 4.
            const int corner[4] = {0, 1, 2, 4};
            for (int k = 0; k < 4; ++k) {
                const TexturedVertex& c = v[q + corner[k]];
                out.x[k] = c.x, out.y[k] = c.y, out.u[k] = c.u, out.v[k] = c.v, out.colour[k] = c.colour;
            }
            quads.push_back(out);
        }
        // Only now, since data points at the batch's own vertices: the quads had to be copied out
        // before the flush.
        Graphics_FlushBatch();
        return quads;
    }
};

// An axis-aligned quad: corners (x0, y0) .. (x1, y1), page pixels (u0, v0) .. (u1, v1).
struct Box {
    float x0, y0, x1, y1, u0, v0, u1, v1;
};

// Compares corner 0, the top left, and corner 2, the bottom right. These two fix an axis-aligned
// quad; turned quads are checked corner by corner in their own tests.
void ExpectBox(const Quad& q, const Box& b, const std::string& what)
{
    const float w = 64, h = 32;
    EXPECT_FLOAT_EQ(q.x[0], b.x0) << what;
    EXPECT_FLOAT_EQ(q.y[0], b.y0) << what;
    EXPECT_FLOAT_EQ(q.x[2], b.x1) << what;
    EXPECT_FLOAT_EQ(q.y[2], b.y1) << what;
    EXPECT_FLOAT_EQ(q.u[0] * w, b.u0) << what;
    EXPECT_FLOAT_EQ(q.v[0] * h, b.v0) << what;
    EXPECT_FLOAT_EQ(q.u[2] * w, b.u1) << what;
    EXPECT_FLOAT_EQ(q.v[2] * h, b.v1) << what;
}

TEST_F(SpriteDrawTest, EachOperationPicksItsFrameAndPlacesItsQuad)
{
    // Four 8 x 8 frames, origin (4, 4): frame k lies at u 8k .. 8k + 8.
    CSprite* s = Make("s_four", 4, 8, 8, 4, 4);
    // Stands at (20, 20), where the direct draws also go, so the instance draws are expected to
    // give the same 16 .. 24 box.
    CInstance* inst = new CInstance(20, 20, 100001, 0, false);
    struct Case {
        const char* what;
        // Kept as a function so that Drawn can empty and grow the batch before the draw runs.
        std::function<void()> draw;
        std::vector<Box> want;
    };
    // With the origin at 4, a draw at 20 covers 16 .. 24. Scaled by 2 and 0.5 the origin scales
    // too: x runs from 20 - 8 = 12 to 28 and y from 20 - 2 = 18 to 22. Frame 5.9 floors to 5, and
    // 5 wraps to 1 of 4; -4.5 floors to -5, and -5 + 8 is 3. The part (2, 3, 4 x 2) of frame 1
    // starts at u 8 + 2 = 10 and, scaled by 2, covers 8 x 4 from (40, 30).
    const Case cases[] = {
        {"Draw, frame -1 of 4 is frame 3", [&] { s->Draw(-1, 20, 20, 1, 1, 0, 0xFFFFFF, 1); }, {{16, 16, 24, 24, 24, 0, 32, 8}}},
        {"Draw, frame 5.9 is frame 1", [&] { s->Draw(5.9f, 20, 20, 1, 1, 0, 0xFFFFFF, 1); }, {{16, 16, 24, 24, 8, 0, 16, 8}}},
        {"Draw, scaled about the origin", [&] { s->Draw(0, 20, 20, 2, 0.5f, 0, 0xFFFFFF, 1); }, {{12, 18, 28, 22, 0, 0, 8, 8}}},
        {"DrawSimple, frame -4.5 floors to -5: frame 3", [&] { s->DrawSimple(-4.5f, 10, 10); }, {{6, 6, 14, 14, 24, 0, 32, 8}}},
        {"DrawForInstanceSimple, image index -0.5 truncates to frame 0",
         [&] { inst->imageIndex = -0.5f; s->DrawForInstanceSimple(inst); }, {{16, 16, 24, 24, 0, 0, 8, 8}}},
        {"DrawForInstance, image index -0.5 floors to frame 3",
         [&] { inst->imageIndex = -0.5f; s->DrawForInstance(inst); }, {{16, 16, 24, 24, 24, 0, 32, 8}}},
        {"DrawStretched to 16 x 4, top left at (x, y)", [&] { s->DrawStretched(2, 30, 10, 16, 4, 0xFFFFFF, 1); },
         {{30, 10, 46, 14, 16, 0, 24, 8}}},
        {"DrawStretched of width 0 draws nothing", [&] { s->DrawStretched(0, 30, 10, 0, 4, 0xFFFFFF, 1); }, {}},
        {"DrawPart, the part's top left at (x, y)", [&] { s->DrawPart(1, 2, 3, 4, 2, 40, 30, 2, 2, 0xFFFFFF, 1); },
         {{40, 30, 48, 34, 10, 3, 14, 5}}},
    };
    for (const Case& c : cases) {
        const std::vector<Quad> got = Drawn(c.draw);
        // An ASSERT, because the loop below indexes both lists by the same i.
        ASSERT_EQ(got.size(), c.want.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) ExpectBox(got[i], c.want[i], c.what);
    }
    // Tiled across a 20 x 12 area from (3, 5), the origin ignored: whole
    // frames on the grid through (3, 5), abutting, covering the area.
    const std::vector<Quad> tiles = Drawn([&] { s->DrawTiled(3, 3, 5, 1, 1, true, true, 0, 0, 20, 12, 0xFFFFFF, 1); });
    // Without a tile the extents below would keep their starting values of 1e9 and mean nothing.
    ASSERT_FALSE(tiles.empty());
    float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
    for (const Quad& q : tiles) {
        EXPECT_FLOAT_EQ(q.x[2] - q.x[0], 8);
        EXPECT_FLOAT_EQ(q.y[2] - q.y[0], 8);
        // fmod keeps the sign of its first operand. Adding 800, a multiple of 8, keeps it positive
        // for tiles left of the start without moving the grid: a tile at -5 gives 792, which
        // leaves 0.
        EXPECT_FLOAT_EQ(std::fmod(q.x[0] - 3 + 800, 8.0f), 0);
        EXPECT_FLOAT_EQ(std::fmod(q.y[0] - 5 + 800, 8.0f), 0);
        // Frame 3 starts at 3 * 8 = 24 on the page, so every tile must show that frame.
        EXPECT_FLOAT_EQ(q.u[0] * kPageW, 24);
        minX = std::min(minX, q.x[0]), minY = std::min(minY, q.y[0]);
        maxX = std::max(maxX, q.x[2]), maxY = std::max(maxY, q.y[2]);
    }
    // Tiles may overhang the area but may not fall short of it. On the grid through 3 the first
    // column therefore starts at or before -5.
    EXPECT_LE(minX, 0);
    EXPECT_LE(minY, 0);
    EXPECT_GE(maxX, 20);
    EXPECT_GE(maxY, 12);
    // Every tile of the grid inside the covered span is there, once.
    EXPECT_EQ(tiles.size(), size_t((maxX - minX) / 8 * ((maxY - minY) / 8)));
    // The message calls front() on the list, which is evaluated only when the check fails, that
    // is, when there is a line to show.
    EXPECT_TRUE(g_lines.empty()) << g_lines.front();
    delete inst;
}

TEST_F(SpriteDrawTest, ColoursAlphaAndTurnsReachTheVertices)
{
    CSprite* s = Make("s_one", 1, 8, 4, 0, 0);
    // 128 is 0x80, the alpha expected from DrawSimple, which takes no alpha of its own. Draw and
    // DrawGeneral use their argument instead: 0.5 * 255 = 127.5 is cut to 0x7F, and 1 gives 0xFF.
    Draw_State().alpha = 128;
    struct Case {
        const char* what;
        std::function<void()> draw;
        // In the quad's corner order, clockwise from the top left, which shows that DrawGeneral's
        // four colours go to the right corners.
        uint32_t colours[4];
    } cases[] = {
        {"Draw: blend and alpha", [&] { s->Draw(0, 0, 0, 1, 1, 0, 0x123456, 0.5f); }, {0x7F123456, 0x7F123456, 0x7F123456, 0x7F123456}},
        {"DrawSimple: white, the drawing alpha", [&] { s->DrawSimple(0, 0, 0); }, {0x80FFFFFF, 0x80FFFFFF, 0x80FFFFFF, 0x80FFFFFF}},
        {"DrawGeneral: four corner colours", [&] { s->DrawGeneral(0, 0, 0, 8, 4, 0, 0, 1, 1, 0, 0x1, 0x2, 0x3, 0x4, 1); },
         {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004}},
    };
    for (const auto& c : cases) {
        const std::vector<Quad> got = Drawn(c.draw);
        ASSERT_EQ(got.size(), 1u) << c.what;
        for (int k = 0; k < 4; ++k) EXPECT_EQ(got[0].colour[k], c.colours[k]) << c.what << " corner " << k;
    }
    // Turned by 90 degrees (anticlockwise on screen) about (x, y): the frame's
    // right edge points up.
    const std::vector<Quad> turned = Drawn([&] { s->DrawGeneral(0, 0, 0, 8, 4, 20, 20, 1, 1, 90, 0, 0, 0, 0, 1); });
    ASSERT_EQ(turned.size(), 1u);
    // The 8 x 4 part turns about its top left at (20, 20). The corner 8 to the right goes 8 up, to
    // (20, 12), and the corner 4 below goes 4 to the right, to (24, 20).
    const float want[4][2] = {{20, 20}, {20, 12}, {24, 12}, {24, 20}};
    for (int k = 0; k < 4; ++k) {
        // A tolerance rather than equality, since the sine and cosine of 90 degrees need not come
        // out as exact 1 and 0 in floating point.
        EXPECT_NEAR(turned[0].x[k], want[k][0], 1e-4) << k;
        EXPECT_NEAR(turned[0].y[k], want[k][1], 1e-4) << k;
    }
}

TEST_F(SpriteDrawTest, CroppedEntriesPlaceTheCropButDrawPosMapsTheWholePageRectangle)
{
    // An 8 x 8 frame whose page image is its part (2, 1, 4 x 5) at (40, 8).
    CSprite* s = Make("s_crop", 1, 8, 8, 4, 4);
    Crop(s, 0, 2, 1, 4, 5, 40, 8);
    std::vector<Quad> q = Drawn([&] { s->Draw(0, 20, 20, 1, 1, 0, 0xFFFFFF, 1); });
    ASSERT_EQ(q.size(), 1u);
    // The whole frame would start at 20 - 4 = 16. The crop lies (2, 1) inside it, so the quad
    // starts at (18, 17) and covers only the crop's 4 x 5 pixels.
    ExpectBox(q[0], {18, 17, 22, 22, 40, 8, 44, 13}, "Draw of the cropped frame");
    q = Drawn([&] { s->DrawPos(0, 0, 0, 30, 2, 28, 20, 3, 18, 0.5f); });
    ASSERT_EQ(q.size(), 1u);
    // The corners are expected exactly as they were passed: neither the origin of (4, 4) nor the
    // crop's offset moves them.
    const float corners[8] = {0, 0, 30, 2, 28, 20, 3, 18};
    // The page rectangle (40, 8) .. (44, 13), corner by corner in the same clockwise order as the
    // positions.
    const float uv[8] = {40, 8, 44, 8, 44, 13, 40, 13};
    for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(q[0].x[k], corners[2 * k]);
        EXPECT_FLOAT_EQ(q[0].y[k], corners[2 * k + 1]);
        EXPECT_FLOAT_EQ(q[0].u[k] * kPageW, uv[2 * k]);
        EXPECT_FLOAT_EQ(q[0].v[k] * kPageH, uv[2 * k + 1]);
        // DrawPos takes an alpha but no colour, so the blend is white; 0.5 becomes 0x7F by
        // truncation.
        EXPECT_EQ(q[0].colour[k], 0x7FFFFFFFu);
    }
}

TEST_F(SpriteDrawTest, CullingDropsSpheresWhollyOutsideTheViewUnlessSwitchedOff)
{
    // The view is 64 x 48; the sprite's radius is ceil(hypot(4, 4)) = 6.
    CSprite* s = Make("s_cull", 1, 8, 8, 4, 4);
    // Every edge case below is worked out from this radius, so the test stops if it differs.
    ASSERT_EQ(s->radius, 6);
    // At x = -7 the sphere ends at -7 + 6 = -1, just outside the left edge.
    CInstance* inst = new CInstance(-7, 20, 100002, 0, false);
    struct Case {
        const char* what;
        std::function<void()> draw;
        // The number of quads expected with culling on and with it off, not the number dropped.
        size_t culled, unculled;
    } cases[] = {
        {"Draw just past the left edge", [&] { s->Draw(0, -6.5f, 20, 1, 1, 0, 0xFFFFFF, 1); }, 0, 1},
        {"Draw touching the left edge", [&] { s->Draw(0, -5.5f, 20, 1, 1, 0, 0xFFFFFF, 1); }, 1, 1},
        {"Draw scaled 2: the radius doubles", [&] { s->Draw(0, -11, 20, 2, 1, 0, 0xFFFFFF, 1); }, 1, 1},
        {"Draw below the view", [&] { s->Draw(0, 20, 55, 1, 1, 0, 0xFFFFFF, 1); }, 0, 1},
        {"DrawSimple past the right edge", [&] { s->DrawSimple(0, 70.5f, 20); }, 0, 1},
        {"DrawForInstance", [&] { s->DrawForInstance(inst); }, 0, 1},
        {"DrawForInstanceSimple", [&] { s->DrawForInstanceSimple(inst); }, 0, 1},
        // The sphere round the part: centre x + 4, radius hypot(8, 8) / 2.
        {"DrawGeneral wholly left", [&] { s->DrawGeneral(0, 0, 0, 8, 8, -12, 20, 1, 1, 0, 0, 0, 0, 0, 1); }, 0, 1},
        {"DrawGeneral reaching in", [&] { s->DrawGeneral(0, 0, 0, 8, 8, -9, 20, 1, 1, 0, 0, 0, 0, 0, 1); }, 1, 1},
        {"DrawStretched is never culled", [&] { s->DrawStretched(0, -40, 20, 8, 8, 0xFFFFFF, 1); }, 1, 1},
    };
    // The draw at -6.5 reaches -0.5 and is dropped, while the one at -5.5 reaches 0.5 and stays.
    // At scale 2 the radius is 12, so -11 reaches 1. Below, 55 - 6 = 49 is past 48; on the right,
    // 70.5 - 6 = 64.5 is past 64. DrawGeneral's part at -12 has its centre at -8 and a radius of
    // about 5.66, so it ends at -2.34; at -9 it ends at about 0.66 and is drawn.
    for (const auto& c : cases) {
        Graphics_SetSpriteCull(true);
        EXPECT_EQ(Drawn(c.draw).size(), c.culled) << c.what << ", culling on";
        // The second run shows that the quad was missing because of culling and not for another
        // reason.
        Graphics_SetSpriteCull(false);
        EXPECT_EQ(Drawn(c.draw).size(), c.unculled) << c.what << ", culling off";
    }
    Graphics_SetSpriteCull(true);
    // The world matrix moves the sphere: shifted 100 right, a draw at -6.5 is in.
    float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, 0, 0, 1};
    // The translation stands in elements 12 to 14 of the matrix, so this moves x by 100.
    Graphics_SetMatrix(kMatrixWorld, world);
    // The last argument says whether the world matrix applies: with it the centre goes from -70 to
    // 30, inside the view, and without it the centre stays at -70.
    EXPECT_TRUE(Frustum_SphereVisible(-70, 20, 0, 1, true));
    EXPECT_FALSE(Frustum_SphereVisible(-70, 20, 0, 1, false));
    // Scaled by 10: the radius of 1 reaches 10 past the edge.
    float scaled[16] = {10, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Graphics_SetMatrix(kMatrixWorld, scaled);
    // The centre goes to -9 and the radius to 10, so the sphere reaches 1. In the next check the
    // centre goes to -11 and the sphere ends at -1. Only x is scaled, so it is the larger axis
    // scale that widens the radius.
    EXPECT_TRUE(Frustum_SphereVisible(-0.9f, 20, 0, 1, true));
    EXPECT_FALSE(Frustum_SphereVisible(-1.1f, 20, 0, 1, true));
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Put back so that the scale does not carry over into later drawing.
    Graphics_SetMatrix(kMatrixWorld, identity);
    delete inst;
}

TEST_F(SpriteDrawTest, SequenceSpritesDrawNothingForNegativeFramesButInstanceDrawsWrap)
{
    CSprite* s = Make("s_seq", 4, 8, 8, 0, 0);
    // A nonzero offset is what sets this sprite apart from s_four, whose frame -1 wraps to 3.
    s->sequenceOffset = 1234;
    CInstance* inst = new CInstance(10, 10, 100003, 0, false);
    // A whole number, so that flooring and truncating agree on -1 and both instance draws must
    // wrap it.
    inst->imageIndex = -1;
    struct Case {
        const char* what;
        std::function<void()> draw;
        size_t quads;
    } cases[] = {
        {"Draw", [&] { s->Draw(-1, 10, 10, 1, 1, 0, 0xFFFFFF, 1); }, 0},
        {"DrawSimple", [&] { s->DrawSimple(-1, 10, 10); }, 0},
        {"DrawStretched", [&] { s->DrawStretched(-1, 10, 10, 8, 8, 0xFFFFFF, 1); }, 0},
        {"DrawPart", [&] { s->DrawPart(-1, 0, 0, 8, 8, 10, 10, 1, 1, 0xFFFFFF, 1); }, 0},
        {"DrawGeneral", [&] { s->DrawGeneral(-1, 0, 0, 8, 8, 10, 10, 1, 1, 0, 0, 0, 0, 0, 1); }, 0},
        {"DrawTiled", [&] { s->DrawTiled(-1, 10, 10, 1, 1, false, false, 0, 0, 64, 48, 0xFFFFFF, 1); }, 0},
        {"DrawPos", [&] { s->DrawPos(-1, 0, 0, 8, 0, 8, 8, 0, 8, 1); }, 0},
        {"Draw of frame 0", [&] { s->Draw(0, 10, 10, 1, 1, 0, 0xFFFFFF, 1); }, 1},
        {"DrawForInstance", [&] { s->DrawForInstance(inst); }, 1},
        {"DrawForInstanceSimple", [&] { s->DrawForInstanceSimple(inst); }, 1},
    };
    // The draws are placed inside the view and culling would not drop them, so a count of 0 comes
    // from the negative frame. Frame 0 at the same place is the counter-check.
    for (const auto& c : cases) EXPECT_EQ(Drawn(c.draw).size(), c.quads) << c.what;
    // The instance draws wrap -1 to frame 3.
    const std::vector<Quad> q = Drawn([&] { s->DrawForInstance(inst); });
    ASSERT_EQ(q.size(), 1u);
    // Frame 3 starts at 3 * 8 = 24 on the page.
    EXPECT_FLOAT_EQ(q[0].u[0] * kPageW, 24);
    delete inst;
}

TEST_F(SpriteDrawTest, MissingPagesAndTexturesLogTheirSiteLines)
{
    // Two frames, so that one can lose its page entry and the other its texture without disturbing
    // each other.
    CSprite* s = Make("s_gone", 2, 8, 8, 0, 0);
    s->frameEntries[1] = nullptr;                                     // frame 1: page not loaded
    s->ownedEntries[0].Set(TexturePageEntry::TEXTURE, 999);           // frame 0: no texture
    CInstance* inst = new CInstance(10, 10, 100004, 0, false);
    struct Case {
        const char* what;
        std::function<void()> draw;
        // The whole line with its newline. The number in brackets differs from one draw site to
        // the next, so a match also tells which site logged it.
        const char* line;
    } cases[] = {
        {"Draw, no page", [&] { s->Draw(1, 10, 10, 1, 1, 0, 0xFFFFFF, 1); }, "Error: Texture page for s_gone is not loaded\n"},
        {"Draw, no texture", [&] { s->Draw(0, 10, 10, 1, 1, 0, 0xFFFFFF, 1); }, "Error attempting to draw sprite s_gone\n"},
        {"DrawForInstance", [&] { inst->imageIndex = 0; s->DrawForInstance(inst); }, "Error attempting to draw sprite (3) s_gone\n"},
        {"DrawForInstanceSimple", [&] { s->DrawForInstanceSimple(inst); }, "Error attempting to draw sprite (9) s_gone\n"},
        {"DrawSimple", [&] { s->DrawSimple(0, 10, 10); }, "Error attempting to draw sprite (7) s_gone\n"},
        {"DrawPos", [&] { s->DrawPos(0, 0, 0, 8, 0, 8, 8, 0, 8, 1); }, "Error attempting to draw sprite (5) s_gone\n"},
        {"DrawPos, no page", [&] { s->DrawPos(1, 0, 0, 8, 0, 8, 8, 0, 8, 1); }, "Error: Texture page for s_gone is not loaded\n"},
        {"DrawStretched", [&] { s->DrawStretched(0, 0, 0, 8, 8, 0xFFFFFF, 1); }, "Error attempting to draw sprite (10) s_gone\n"},
        {"DrawPart", [&] { s->DrawPart(0, 0, 0, 8, 8, 0, 0, 1, 1, 0xFFFFFF, 1); }, "Error attempting to draw sprite (12) s_gone\n"},
        {"DrawGeneral", [&] { s->DrawGeneral(0, 0, 0, 8, 8, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1); }, "Error attempting to draw sprite (14) s_gone\n"},
        {"DrawTiled: one line for the area", [&] { s->DrawTiled(0, 0, 0, 1, 1, true, true, 0, 0, 64, 48, 0xFFFFFF, 1); },
         "Error attempting to draw sprite (16) s_gone\n"},
    };
    // The order of the cases matters once: the DrawForInstance case sets the image index to 0, and
    // DrawForInstanceSimple after it relies on that to reach frame 0.
    for (const auto& c : cases) {
        g_lines.clear();
        EXPECT_TRUE(Drawn(c.draw).empty()) << c.what;
        // Exactly one line for each call. For DrawTiled it means that the error is logged once and
        // not again for every tile of the 64 x 48 area.
        ASSERT_EQ(g_lines.size(), 1u) << c.what;
        EXPECT_EQ(g_lines[0], c.line) << c.what;
    }
    // A sprite with no entries draws its own textures: with none there, the
    // texture sites' numbers.
    CSprite* bare = Make("s_bare", 1, 8, 8, 0, 0);
    bare->FreeTextures();
    // Make allocated this array with new[]. The pointer and the count are cleared along with it,
    // so that nothing reads or frees it a second time.
    delete[] bare->frameEntries;
    bare->frameEntries = nullptr;
    bare->frameEntryCount = 0;
    // One texture slot with no texture behind it, so a draw gets as far as looking the texture up
    // and then fails there.
    bare->textures.assign(1, -1);
    const struct {
        std::function<void()> draw;
        const char* line;
    } bareCases[] = {
        {[&] { bare->DrawSimple(0, 10, 10); }, "Error attempting to draw sprite (6) s_bare\n"},
        {[&] { bare->DrawForInstanceSimple(inst); }, "Error attempting to draw sprite (8) s_bare\n"},
        {[&] { bare->DrawForInstance(inst); }, "Error attempting to draw sprite (4) s_bare\n"},
        {[&] { bare->DrawStretched(0, 0, 0, 8, 8, 0xFFFFFF, 1); }, "Error attempting to draw sprite (11) s_bare\n"},
        {[&] { bare->DrawPart(0, 0, 0, 8, 8, 0, 0, 1, 1, 0xFFFFFF, 1); }, "Error attempting to draw sprite (13) s_bare\n"},
        {[&] { bare->DrawGeneral(0, 0, 0, 8, 8, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1); }, "Error attempting to draw sprite (15) s_bare\n"},
        {[&] { bare->DrawTiled(0, 0, 0, 1, 1, true, true, 0, 0, 64, 48, 0xFFFFFF, 1); }, "Error attempting to draw sprite (17) s_bare\n"},
    };
    // The numbers differ from those of the same draws on s_gone, for instance 6 against 7 for
    // DrawSimple and 11 against 10 for DrawStretched. That shows that the path without entries was
    // taken. The instance still has image index 0 from the cases above.
    for (const auto& c : bareCases) {
        g_lines.clear();
        EXPECT_TRUE(Drawn(c.draw).empty()) << c.line;
        ASSERT_EQ(g_lines.size(), 1u) << c.line;
        EXPECT_EQ(g_lines[0], c.line);
    }
    delete inst;
}

// The draw built-ins' refusals: each call's runtime error text.
TEST_F(SpriteDrawTest, BuiltinsRefuseWhatTheyCannotDraw)
{
    // Runtime errors reach the caller as exceptions once the engine is up.
    struct ScriptEngine {
        // Kept in a constructor and destructor so that the engine also comes down when an ASSERT
        // returns from the test early.
        ScriptEngine()
        {
            Script_Module().init(RuntimeSettings{.headless = true});
            Variable_GetOrAddSlot("__test__");
            // With errors suppressed the refusals would not arrive as the exceptions that the
            // cases catch.
            g_Errors.suppressed = false;
        }
        ~ScriptEngine()
        {
            Object_ShutdownAll();
            // The last error's text is a counted string held by a global. It is released and the
            // pointer cleared, so that the next test starts without one.
            if (g_Errors.last) {
                StringRelease(g_Errors.last);
                g_Errors.last = nullptr;
            }
            VarNames_Free();
        }
    } engine;
    // Registers the built-ins that are looked up by name below; TearDown clears them again.
    Sprite_InitDrawFunctions();
    // The order of creation matters: the first four sprites get the indices 0 to 3, which v, g, k
    // and n stand for below, and the expected texts contain index numbers too.
    CSprite* vec = Make("s_vector", 1, 8, 8, 0, 0);
    vec->kind = SPRITE_KIND_SWF;
    CSprite* svg = Make("s_svg", 1, 8, 8, 0, 0);
    svg->kind = SPRITE_KIND_SVG;
    CSprite* skel = Make("s_skeleton", 1, 8, 8, 0, 0);
    skel->kind = SPRITE_KIND_SKELETON;
    CSprite* nine = Make("s_nine", 1, 8, 8, 0, 0);
    nine->SetNineSlice(NineSlice_Create());
    // The slice has to be enabled as well as set, since the refusal speaks of sprites that have
    // nine-slice drawing enabled.
    nine->nineSlice->enabled = true;
    const int v = 0, g = 1, k = 2, n = 3;
    // Takes index 4 and is deleted at once. Its slot still counts, which is why the texts say that
    // the maximum is 5 even though four sprites are left.
    const int deleted = Sprite_CreateNew("s_deleted");
    ASSERT_TRUE(Sprite_Delete(deleted));
    struct Case {
        const char* name;
        // Passed as argument 1: one of the indices above, the deleted sprite, or a number outside
        // the list.
        int sprite;
        const char* error;
    } cases[] = {
        {"draw_sprite_pos", v, "draw_sprite_pos: not supported for vector sprites"},
        {"draw_sprite_pos", g, "draw_sprite_pos: not supported for vector sprites"},
        {"draw_sprite_pos", k, "draw_sprite_pos: not supported for skeleton based sprites"},
        {"draw_sprite_pos", n, "This function can't be used to draw sprites that have nine-slice drawing enabled"},
        {"draw_sprite_stretched", k, "draw_sprite_stretched: not supported for skeleton based sprites"},
        {"draw_sprite_stretched_ext", k, "draw_sprite_stretched_ext: not supported for skeleton based sprites"},
        {"draw_sprite_part", v, "draw_sprite_part: not supported for vector sprites"},
        {"draw_sprite_part", k, "draw_sprite_part: not supported for skeleton based sprites"},
        {"draw_sprite_part", n, "This function can't be used to draw sprites that have nine-slice drawing enabled"},
        {"draw_sprite_part_ext", g, "draw_sprite_part_ext: not supported for vector sprites"},
        {"draw_sprite_part_ext", k, "draw_sprite_part_ext: not supported for skeleton based sprites"},
        {"draw_sprite_general", v, "draw_sprite_general: not supported for vector sprites"},
        {"draw_sprite_general", k, "draw_sprite_general: not supported for skeleton based sprites"},
        {"draw_sprite_general", n, "This function can't be used to draw sprites that have nine-slice drawing enabled"},
        {"draw_sprite_tiled", k, "draw_sprite_tiled: not supported for skeleton based sprites"},
        {"draw_sprite_tiled_ext", k, "draw_sprite_tiled_ext: not supported for skeleton based sprites"},
        {"draw_sprite", 77, "draw_sprite argument 1 invalid reference to (sprite) - requested 77 max is 5"},
        {"draw_sprite_ext", deleted, "draw_sprite_ext argument 1 invalid reference to (sprite) - requested 4 max is 5"},
        {"draw_sprite_pos", -1, "draw_sprite_pos argument 1 invalid reference to (sprite) - requested -1 max is 5"},
    };
    for (const Case& c : cases) {
        int index = -1;
        ASSERT_TRUE(Function_FindIndex(c.name, &index)) << c.name;
        const BuiltinFunction* fn = Function_Get(index);
        // Sixteen zeros are enough for the longest call here, the sprite plus the fifteen
        // arguments that DrawGeneral takes.
        std::vector<RValue> args(16, RValue_Number(0));
        args[0] = RValue_Number(c.sprite);
        // These are the width and height in the stretched, part and general calls, so the area
        // asked for is 8 x 8 and not empty.
        args[4] = args[5] = RValue_Number(8);
        RValue result = RValue_Undefined();
        g_CurrentFunction = fn;
        // Stays as it is when the handler returns normally, so a missing refusal shows up in the
        // comparison as this text.
        std::string got = "(no error)";
        try {
            // Called with neither self nor other, so the refusals checked here do not depend on an
            // instance.
            fn->handler(result, nullptr, nullptr, fn->argc, args.data());
        } catch (const QVKVLException& e) {
            // The message may be null, and a std::string must not be built from a null pointer.
            got = e.Message() ? e.Message() : "";
        }
        // Placed after the catch so that it is cleared whether the handler returned or threw; fn
        // must not stay current beyond its call.
        g_CurrentFunction = nullptr;
        EXPECT_EQ(got, c.error) << c.name << " on sprite " << c.sprite;
    }
    // draw_self needs an instance.
    int index = -1;
    ASSERT_TRUE(Function_FindIndex("draw_self", &index));
    RValue result = RValue_Undefined();
    try {
        Function_Get(index)->handler(result, nullptr, nullptr, 0, nullptr);
        // Reached only when the handler did not throw, which is itself the failure.
        ADD_FAILURE() << "draw_self without an instance";
    } catch (const QVKVLException& e) {
        // Unlike the texts above, this one ends in a newline.
        EXPECT_STREQ(e.Message(), "draw_self() can only be called from an instance\n");
    }
}

TEST_F(SpriteDrawTest, DrawArgsTakeAnInstancesFrameForNegativeSubimages)
{
    // The first sprite of the test, so its index is the 0 that the arguments pass and the result
    // is compared with.
    Make("s_args", 4, 8, 8, 0, 0);
    CInstance* inst = new CInstance(10, 10, 100005, 0, false);
    // A fraction, to show that the index is handed over as it is; picking a whole frame is left to
    // the draw.
    inst->imageIndex = 2.5f;
    struct Case {
        double frame;
        CInstance* self;
        float want;
    } cases[] = {{-1, inst, 2.5f}, {-0.25, inst, 2.5f}, {1, inst, 1}, {-1, nullptr, -1}, {0, inst, 0}};
    // Any frame below 0 takes the instance's index, even -0.25, which would truncate to 0. Frames
    // from 0 up are kept, and without an instance -1 is passed on unchanged.
    for (const Case& c : cases) {
        RValue args[2] = {RValue_Number(0), RValue_Number(c.frame)};
        int32_t sprite = -1;
        // A value that no case expects, so an output left unwritten fails the comparison.
        float frame = 99;
        EXPECT_TRUE(Sprite_GetDrawArgs(args, c.self, &sprite, &frame));
        EXPECT_EQ(sprite, 0);
        EXPECT_EQ(frame, c.want) << c.frame << (c.self ? " from an instance" : "");
    }
    delete inst;
}

// ---- nine-slices ---------------------------------------------------------

// One cell or tile of a nine-slice: its extent, and the texture coordinates
// (page pixels) at its left and top edges and at its right and bottom ones.
struct Cell {
    // Unlike the extent, the texture coordinates are not sorted: in a mirrored tile uL is greater
    // than uR.
    float x0, y0, x1, y1, uL, vT, uR, vB;
};

// Reads the raw vertices six at a time. The extent is the smallest and largest position among the
// six, and the texture coordinates are then taken from vertices lying on those edges.
std::vector<Cell> Cells(const std::vector<TexturedVertex>& v, float pageW, float pageH)
{
    std::vector<Cell> out;
    for (size_t q = 0; q + 6 <= v.size(); q += 6) {
        Cell c{1e9f, 1e9f, -1e9f, -1e9f, 0, 0, 0, 0};
        for (size_t k = q; k < q + 6; ++k) {
            c.x0 = std::min(c.x0, v[k].x), c.y0 = std::min(c.y0, v[k].y);
            c.x1 = std::max(c.x1, v[k].x), c.y1 = std::max(c.y1, v[k].y);
        }
        // The first vertex on the left and top edges, the last on the right
        // and bottom ones: the triangle order makes these the cell's own
        // corners even when the cell has no width or height.
        bool left = false, top = false;
        for (size_t k = q; k < q + 6; ++k) {
            // In a cell without width every vertex lies on both edges. The first match gives uL
            // and the last gives uR, so the collapsed middle of the 1 x 12 case, with both edges
            // at x = 1, still shows its 1 .. 7 on the page.
            if (v[k].x == c.x0 && !left) c.uL = v[k].u * pageW, left = true;
            if (v[k].y == c.y0 && !top) c.vT = v[k].v * pageH, top = true;
            if (v[k].x == c.x1) c.uR = v[k].u * pageW;
            if (v[k].y == c.y1) c.vB = v[k].v * pageH;
        }
        out.push_back(c);
    }
    return out;
}

// Twice the signed area of each triangle: the winding.
std::vector<int> Windings(const std::vector<TexturedVertex>& v)
{
    std::vector<int> out;
    for (size_t t = 0; t + 3 <= v.size(); t += 3) {
        // The cross product of two sides. For (0, 0), (8, 0), (8, 4) it is 8 * 4 - 8 * 0 = 32,
        // which counts as 1; swapping two corners gives -1.
        const float a = (v[t + 1].x - v[t].x) * (v[t + 2].y - v[t].y) - (v[t + 2].x - v[t].x) * (v[t + 1].y - v[t].y);
        // Triangles without area have no winding and are left out; collapsed cells of a nine-slice
        // produce them.
        if (a != 0) out.push_back(a > 0 ? 1 : -1);
    }
    return out;
}

class NineSliceTest : public SpriteDrawTest {
protected:
    // Nine-slices are script objects: the object layer runs.
    void SetUp() override
    {
        SpriteDrawTest::SetUp();
        // Comes up after the base fixture and goes down before it, so it exists only while the
        // fixture beneath it does.
        objects = std::make_unique<ObjectLayerUp>();
    }
    void TearDown() override
    {
        objects.reset();
        SpriteDrawTest::TearDown();
    }
    std::unique_ptr<ObjectLayerUp> objects;
    // Prepares the batch as Drawn does but returns the raw vertices, because Cells needs the order
    // of all six to read collapsed and mirrored cells.
    std::vector<TexturedVertex> Vertices(const std::function<void()>& draw)
    {
        Graphics_FlushBatch();
        if (GPUTexture* t = Texture_Get(lastPage)) {
            Graphics_AllocVerts(4, t, 24, 6000);
            Graphics_ReturnVerts(6000);
        }
        draw();
        const void* data = nullptr;
        const int n = VertexBatch_Pending(&data, nullptr, nullptr, nullptr);
        std::vector<TexturedVertex> out;
        // Copied before the flush below gives the batch away; a draw that left nothing gives an
        // empty list.
        if (n > 0) out.assign(static_cast<const TexturedVertex*>(data), static_cast<const TexturedVertex*>(data) + n);
        Graphics_FlushBatch();
        return out;
    }
    // Gives the sprite a new, enabled slice with its borders in the order left, top, right,
    // bottom. Of the five modes the last belongs to the centre. The default of all zeros
    // stretches, which the border test relies on.
    static NineSlice* Slice(CSprite* s, int l, int t, int r, int b, std::vector<int> modes = {0, 0, 0, 0, 0})
    {
        s->SetNineSlice(NineSlice_Create());
        s->nineSlice->left = l, s->nineSlice->top = t, s->nineSlice->right = r, s->nineSlice->bottom = b;
        s->nineSlice->enabled = true;
        // Copies exactly five modes, so a caller's list must hold at least five.
        for (int k = 0; k < 5; ++k) s->nineSlice->tilemode[k] = modes[size_t(k)];
        return s->nineSlice;
    }
};

void ExpectCells(const std::vector<Cell>& got, const std::vector<Cell>& want, const std::string& what)
{
    // In a helper an ASSERT ends only the helper: it protects the loop below, and the calling test
    // goes on with its next case.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        const float g[8] = {got[i].x0, got[i].y0, got[i].x1, got[i].y1, got[i].uL, got[i].vT, got[i].uR, got[i].vB};
        const float w[8] = {want[i].x0, want[i].y0, want[i].x1, want[i].y1, want[i].uL, want[i].vT, want[i].uR, want[i].vB};
        // The page coordinates were divided by the page's size and multiplied back, so a small
        // rounding error is allowed.
        for (int k = 0; k < 8; ++k) EXPECT_NEAR(g[k], w[k], 1e-3) << what << ", cell " << i << ", value " << k;
    }
}

TEST_F(NineSliceTest, StretchedSlicesKeepTheirBordersAndCropBordersThatDoNotFit)
{
    // A 12 x 12 frame, borders left 2, top 3, right 4, bottom 1: the middle
    // is 6 x 8 of the frame.
    CSprite* s = Make("s_nine", 1, 12, 12, 0, 0);
    Slice(s, 2, 3, 4, 1);
    struct Case {
        const char* what;
        float w, h;
        std::vector<Cell> want;   // row by row, nine cells
    } cases[] = {
        {"20 x 16: the middle stretched 14/6 x 12/8", 20, 16,
         {{0, 0, 2, 3, 0, 0, 2, 3}, {2, 0, 16, 3, 2, 0, 8, 3}, {16, 0, 20, 3, 8, 0, 12, 3},
          {0, 3, 2, 15, 0, 3, 2, 11}, {2, 3, 16, 15, 2, 3, 8, 11}, {16, 3, 20, 15, 8, 3, 12, 11},
          {0, 15, 2, 16, 0, 11, 2, 12}, {2, 15, 16, 16, 2, 11, 8, 12}, {16, 15, 20, 16, 8, 11, 12, 12}}},
        // Narrower than the left border: its leftmost pixel at 1:1, the rest empty.
        {"1 x 12", 1, 12,
         {{0, 0, 1, 3, 0, 0, 1, 3}, {1, 0, 1, 3, 1, 0, 7, 3}, {1, 0, 1, 3, 7, 0, 7, 3},
          {0, 3, 1, 11, 0, 3, 1, 11}, {1, 3, 1, 11, 1, 3, 7, 11}, {1, 3, 1, 11, 7, 3, 7, 11},
          {0, 11, 1, 12, 0, 11, 1, 12}, {1, 11, 1, 12, 1, 11, 7, 12}, {1, 11, 1, 12, 7, 11, 7, 12}}},
        // Between left and left + right: the whole left border and the right
        // border's first 3 pixels; no middle.
        {"5 x 12", 5, 12,
         {{0, 0, 2, 3, 0, 0, 2, 3}, {2, 0, 2, 3, 2, 0, 8, 3}, {2, 0, 5, 3, 8, 0, 11, 3},
          {0, 3, 2, 11, 0, 3, 2, 11}, {2, 3, 2, 11, 2, 3, 8, 11}, {2, 3, 5, 11, 8, 3, 11, 11},
          {0, 11, 2, 12, 0, 11, 2, 12}, {2, 11, 2, 12, 2, 11, 8, 12}, {2, 11, 5, 12, 8, 11, 11, 12}}},
    };
    // At 20 x 16 the borders take 6 across and 4 down, which leaves 14 x 12 for the middle. At
    // width 5 the left border keeps its 2 pixels and the right border gets the other 3, u 8 .. 11
    // instead of 8 .. 12. At width 1 the left border is cut to 1, and the remaining columns
    // collapse onto x = 1.
    for (const Case& c : cases) {
        const std::vector<TexturedVertex> v = Vertices([&] { s->DrawStretched(0, 0, 0, c.w, c.h, 0xFFFFFF, 1); });
        // Nine cells of six vertices. Stretched slices also emit the cells that have no width, so
        // the count is the same for all the sizes.
        ASSERT_EQ(v.size(), 54u) << c.what;
        ExpectCells(Cells(v, kPageW, kPageH), c.want, c.what);
    }
}

TEST_F(NineSliceTest, TileModesRepeatMirrorPlaceOnceOrHide)
{
    // A 14 x 4 frame with 2-pixel left and right borders and no top or
    // bottom: the centre slice is 10 x 4. Drawn 29 x 4, the centre covers 25.
    CSprite* s = Make("s_tiles", 1, 14, 4, 0, 0);
    // The borders are the same in every case: 2 pixels at each end of the 29, the right one taken
    // from u 12 .. 14 of the 14-pixel frame.
    const Cell left = {0, 0, 2, 4, 0, 0, 2, 4}, right = {27, 0, 29, 4, 12, 0, 14, 4};
    struct Case {
        const char* what;
        int centre;
        std::vector<Cell> want;
    } cases[] = {
        {"repeat: three tiles, the last cut to 5 with its coordinates", NINESLICE_REPEAT,
         {left, {2, 0, 12, 4, 2, 0, 12, 4}, {12, 0, 22, 4, 2, 0, 12, 4}, {22, 0, 27, 4, 2, 0, 7, 4}, right}},
        {"mirror: the second tile flipped", NINESLICE_MIRROR,
         {left, {2, 0, 12, 4, 2, 0, 12, 4}, {12, 0, 22, 4, 12, 0, 2, 4}, {22, 0, 27, 4, 2, 0, 7, 4}, right}},
        {"single: once, the rest empty", NINESLICE_SINGLE, {left, {2, 0, 12, 4, 2, 0, 12, 4}, right}},
        {"a stored 9 draws as single", 9, {left, {2, 0, 12, 4, 2, 0, 12, 4}, right}},
        {"hidden", NINESLICE_HIDDEN, {left, right}},
    };
    // The centre's 25 pixels hold two whole tiles of 10 and one of 5, whose u stops at 2 + 5 = 7.
    // In the mirrored case the second tile runs from 12 to 2 and the third is the right way round
    // again. The top and bottom rows have no height and add no cells in these modes.
    for (const Case& c : cases) {
        Slice(s, 2, 0, 2, 0, {0, 0, 0, 0, c.centre});
        const std::vector<TexturedVertex> v = Vertices([&] { s->DrawStretched(0, 0, 0, 29, 4, 0xFFFFFF, 1); });
        ExpectCells(Cells(v, kPageW, kPageH), c.want, c.what);
    }
}

TEST_F(NineSliceTest, OriginMirroringAndTheCacheKey)
{
    // The origin is the middle of the frame, so mirrored draws cover the same area as the plain
    // one and can be compared cell by cell.
    CSprite* s = Make("s_origin", 1, 14, 4, 7, 2);
    // Stretched and tiled centres give different sets of cells, so placement and mirroring are
    // checked for both.
    for (const bool tiled : {false, true}) {
        const std::string mode = tiled ? "tiled" : "stretched";
        Slice(s, 2, 0, 2, 0, {0, 0, 0, 0, tiled ? NINESLICE_REPEAT : NINESLICE_STRETCH});
        // Scaled draws put the origin, scaled to the size, on (x, y); the
        // stretched draw puts the area's top left there.
        std::vector<Cell> c = Cells(Vertices([&] { s->Draw(0, 40, 20, 2, 1, 0, 0xFFFFFF, 1); }), kPageW, kPageH);
        ASSERT_FALSE(c.empty()) << mode;
        // The origin's x of 7 is scaled by 2 to 14, so the 28 wide area runs from 26 to 54. The
        // height is not scaled, so the top is 20 - 2 = 18.
        EXPECT_FLOAT_EQ(c.front().x0, 40 - 14) << mode;
        EXPECT_FLOAT_EQ(c.front().y0, 18) << mode;
        EXPECT_FLOAT_EQ(c.back().x1, 40 + 14) << mode;
        c = Cells(Vertices([&] { s->DrawStretched(0, 40, 20, 28, 4, 0xFFFFFF, 1); }), kPageW, kPageH);
        EXPECT_FLOAT_EQ(c.front().x0, 40) << mode;
        // 40 + 28: the width is the one passed in, and the origin plays no part.
        EXPECT_FLOAT_EQ(c.back().x1, 68) << mode;
        // A negative width mirrors about the origin and keeps the winding.
        const std::vector<TexturedVertex> plain = Vertices([&] { s->Draw(0, 40, 20, 2, 1, 0, 0xFFFFFF, 1); });
        const std::vector<TexturedVertex> flipped = Vertices([&] { s->Draw(0, 40, 20, -2, 1, 0, 0xFFFFFF, 1); });
        ASSERT_EQ(plain.size(), flipped.size()) << mode;
        const std::vector<Cell> a = Cells(plain, kPageW, kPageH), b = Cells(flipped, kPageW, kPageH);
        for (size_t i = 0; i < a.size(); ++i) {
            // Mirroring about x = 40 takes x to 80 - x, so a cell's right edge becomes its left
            // one: 26 .. 28 turns into 52 .. 54. Equal indices are compared, so the cells must
            // also keep their order.
            EXPECT_FLOAT_EQ(b[i].x0, 80 - a[i].x1) << mode << " " << i;
            // The texture turns with the cell, so the new left edge shows what the right edge
            // showed before.
            EXPECT_FLOAT_EQ(b[i].uL, a[i].uR) << mode << " " << i;
        }
        // Swapping only the x positions would turn every triangle over; equal windings show that
        // the vertex order is adjusted for it.
        EXPECT_EQ(Windings(plain), Windings(flipped)) << mode;
        // Both axes negative: turned half round about the origin.
        const std::vector<Cell> turned = Cells(Vertices([&] { s->Draw(0, 40, 20, -2, -1, 0, 0xFFFFFF, 1); }), kPageW, kPageH);
        ASSERT_EQ(turned.size(), a.size());
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_FLOAT_EQ(turned[i].x0, 80 - a[i].x1) << mode;
            // The same in y about 20: y goes to 40 - y.
            EXPECT_FLOAT_EQ(turned[i].y0, 40 - a[i].y1) << mode;
        }
    }
    // One slice drawn for two sprites in turn rebuilds for each: the second
    // sprite's page position shows.
    CSprite* other = Make("s_other", 1, 14, 4, 0, 0);
    // Moves the second sprite's frame on the page, the one difference by which its geometry can be
    // told from the first sprite's.
    other->ownedEntries[0].Set(TexturePageEntry::X, 30);
    NineSlice* shared = s->nineSlice;
    Slice(s, 0, 0, 0, 0);
    NineSlice_Draw(*shared, s, 0, 0, 0, 28, 4, 0, 0xFFFFFF, 1, true);
    EXPECT_EQ(shared->geometry.spriteIndex, s->index);
    // Same frame, size, angle and colour as the draw before, so only the sprite shows that the
    // geometry kept in the slice is out of date.
    const std::vector<Cell> c = Cells(Vertices([&] { NineSlice_Draw(*shared, other, 0, 0, 0, 28, 4, 0, 0xFFFFFF, 1, true); }), kPageW, kPageH);
    EXPECT_EQ(shared->geometry.spriteIndex, other->index);
    ASSERT_FALSE(c.empty());
    EXPECT_FLOAT_EQ(c.front().uL, 30);
}

TEST_F(NineSliceTest, AStretchedNineSliceReadBackKeepsItsBorderPixels)
{
    // A 6 x 6 frame: a 1-pixel red border round a 4 x 4 green middle; drawn
    // 20 x 10 at (4, 4) the border stays one pixel, the middle fills 18 x 8.
    CSprite* s = Sprite_Get(Sprite_CreateNew("s_framed"));
    // Built by hand and not with Make, because this test reads pixels back and needs a page with
    // two colours.
    std::vector<uint32_t> px(36);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) px[size_t(y * 6 + x)] = (x == 0 || y == 0 || x == 5 || y == 5) ? 0xFF0000FFu : 0xFF00FF00u;
    const int page = Texture_CreateFromData(6, 6, px.data(), int64_t(px.size() * 4), 6);
    s->textures.assign(1, page);
    s->numFrames = 1;
    s->width = s->height = 6;
    s->ownedEntries.assign(1, TexturePageEntry{});
    // A reference into the vector whose address also goes into frameEntries, so the vector must
    // keep its single element where it is.
    TexturePageEntry& e = s->ownedEntries[0];
    for (auto f : {TexturePageEntry::WIDTH, TexturePageEntry::CROP_WIDTH, TexturePageEntry::FULL_WIDTH,
                   TexturePageEntry::HEIGHT, TexturePageEntry::CROP_HEIGHT, TexturePageEntry::FULL_HEIGHT})
        e.Set(f, 6);
    e.Set(TexturePageEntry::TEXTURE, page);
    s->frameEntries = new const TexturePageEntry*[1]{&e};
    s->frameEntryCount = 1;
    s->ComputeRadius();
    Slice(s, 1, 1, 1, 1);
    s->DrawStretched(0, 4, 4, 20, 10, 0xFFFFFF, 1);
    const std::vector<uint32_t> p = pixels();
    // Covers red and green together: 4 + 20 = 24 and 4 + 10 = 14, with the right and bottom edges
    // exclusive.
    EXPECT_EQ(bounds(p, 0xFF000000), (std::vector<int>{4, 4, 24, 14}));
    EXPECT_EQ(count(p, 0xFF00FF00), 18 * 8);
    // The frame around the middle: 200 - 144 = 56 pixels. A border stretched along with the middle
    // would give more.
    EXPECT_EQ(count(p, 0xFF0000FF), 20 * 10 - 18 * 8);
    EXPECT_EQ(at(p, 5, 5), 0xFF00FF00u);
    // The middle's last pixel, next to the border's corner at (23, 13), so the border is one pixel
    // wide on the far sides too.
    EXPECT_EQ(at(p, 22, 12), 0xFF00FF00u);
    EXPECT_EQ(at(p, 23, 13), 0xFF0000FFu);
}

} // namespace
} // namespace sprite_draw_test
