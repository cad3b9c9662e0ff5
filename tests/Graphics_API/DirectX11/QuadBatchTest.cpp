// Quads in the vertex batch: four vertices each, drawn through the device's
// shared quad indices. Whatever plain triangle lists of the same texture they
// are mixed with, the frame gets exactly the pixels of the same quads written
// as six-vertex triangle lists, in one draw.
#include "tests/Graphics_API/DirectX11/GraphicsFixture.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace quad_batch_test {
namespace {

struct Quad {
    TexturedVertex corner[4];   // in order around the quad
};

// Turned, overlapping quads of four corner colours (the split along the
// 0-2 diagonal shows in the blend of the colours) over a 4 x 4 texture,
// translucent so that the order of drawing shows too.
std::vector<Quad> MakeQuads(int count, uint32_t seed)
{
    std::vector<Quad> quads;
    for (int i = 0; i < count; ++i) {
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return seed >> 8;
        };
        const float cx = float(next() % 64), cy = float(next() % 48), r = 2.0f + float(next() % 14);
        const float turn = float(next() % 628) / 100.0f;
        Quad q;
        for (int k = 0; k < 4; ++k) {
            const float a = turn + float(k) * 1.5707964f;
            q.corner[k].x = cx + r * std::cos(a) * (k % 2 ? 0.6f : 1.0f);
            q.corner[k].y = cy + r * std::sin(a);
            q.corner[k].z = 0;
            q.corner[k].u = k == 1 || k == 2 ? 1.0f : 0.0f;
            q.corner[k].v = k >= 2 ? 1.0f : 0.0f;
            q.corner[k].colour = 0x80000000u | (next() & 0xFFFFFF);
        }
        quads.push_back(q);
    }
    return quads;
}

// One quad to each pixel in turn, opaque, one colour each, sampling texel
// (2, 2): with more quads than pixels, every pixel shows the last quad that
// reached it.
std::vector<Quad> PixelQuads(int count, int width, int height)
{
    std::vector<Quad> quads;
    for (int i = 0; i < count; ++i) {
        const float x = float(i % (width * height) % width), y = float(i % (width * height) / width);
        const uint32_t colour = 0xFF000000u | (uint32_t(i) * 2654435761u >> 8);
        Quad q;
        const float xs[4] = {x, x + 1, x + 1, x}, ys[4] = {y, y, y + 1, y + 1};
        for (int k = 0; k < 4; ++k) q.corner[k] = TexturedVertex{0.6f, 0.6f, colour, xs[k], ys[k], 0};
        quads.push_back(q);
    }
    return quads;
}

void WriteTriangles(TexturedVertex* out, const Quad* quads, int count)
{
    static const int order[6] = {0, 1, 2, 2, 3, 0};
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < 6; ++k) *out++ = quads[i].corner[order[k]];
}

class QuadBatchTest : public GraphicsFixture {
protected:
    GPUTexture* texture = nullptr;
    void SetUp() override
    {
        GraphicsFixture::SetUp();
        uint32_t texels[16];
        for (int i = 0; i < 16; ++i) texels[i] = 0xFF000000u | (0x3F1F0Fu * uint32_t(i + 1));
        // Where the one-pixel quads sample: white, so they show their colour.
        texels[2 * 4 + 2] = 0xFFFFFFFFu;
        texture = Texture_Get(Texture_CreateFromData(4, 4, texels, sizeof texels, 6));
        ASSERT_NE(texture, nullptr);
    }

    // Draws the quads in pieces, each piece "q" (a quad reservation) or "t"
    // (the same quads as a plain triangle list), all of the one texture;
    // "Q" is a quad reservation of twice the piece's quads, half of them
    // handed back unwritten. Gives the frame and the draws it took.
    std::vector<uint32_t> draw(const std::vector<Quad>& quads, const std::string& pieces, uint64_t* draws)
    {
        Graphics_ClearColour(0xFF000000);
        Graphics_FlushBatch();
        const uint64_t before = Gpu_Stats().draws;
        const int per = int(quads.size() / pieces.size());
        for (size_t p = 0; p < pieces.size(); ++p) {
            const int first = int(p) * per, n = p + 1 == pieces.size() ? int(quads.size()) - first : per;
            if (pieces[p] == 't') {
                auto* out = static_cast<TexturedVertex*>(Graphics_AllocVerts(4, texture, 24, 6 * n));
                EXPECT_NE(out, nullptr);
                if (out) WriteTriangles(out, &quads[size_t(first)], n);
            } else {
                const int reserved = pieces[p] == 'Q' ? 2 * n : n;
                auto* out = static_cast<TexturedVertex*>(Graphics_AllocQuads(texture, 24, reserved));
                EXPECT_NE(out, nullptr);
                if (!out) continue;
                for (int i = 0; i < n; ++i)
                    for (int k = 0; k < 4; ++k) *out++ = quads[size_t(first + i)].corner[k];
                if (reserved > n) Graphics_ReturnVerts(4 * (reserved - n));
            }
        }
        Graphics_FlushBatch();
        *draws = Gpu_Stats().draws - before;
        return pixels();
    }
};

TEST_F(QuadBatchTest, QuadsDrawTheTrianglesOfTheirCornersInOneBatchWhateverTheyAreMixedWith)
{
    struct Case {
        const char* what;
        int quads;
        std::string pieces;
        bool pixelQuads;
    };
    const Case cases[] = {
        {"quads alone", 60, "q", false},
        {"triangles after quads", 60, "qt", false},
        {"quads after triangles", 60, "tq", false},
        {"quads, triangles, quads", 60, "qtq", false},
        {"triangles, quads, triangles", 60, "tqt", false},
        {"quads after triangles, half of the reservation handed back", 60, "tQ", false},
        {"quads, half of the reservation handed back, then triangles", 60, "Qt", false},
        {"one piece of quads per quad", 24, std::string(24, 'q'), false},
        // Past the 16,384 quads one run of the shared indices reaches.
        {"more quads than one run of indices", 17000, "q", true},
        {"as many quads after triangles", 17000, "tq", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Quad> quads = c.pixelQuads ? PixelQuads(c.quads, W, H) : MakeQuads(c.quads, 11);
        uint64_t draws = 0, referenceDraws = 0;
        const std::vector<uint32_t> got = draw(quads, c.pieces, &draws);
        const std::vector<uint32_t> want = draw(quads, "t", &referenceDraws);
        EXPECT_EQ(draws, 1u);
        EXPECT_EQ(referenceDraws, 1u);
        EXPECT_LT(count(want, 0xFF000000), W * H / 2) << "the quads cover too little to tell";
        int wrong = 0;
        for (size_t i = 0; i < got.size(); ++i) wrong += got[i] != want[i];
        EXPECT_EQ(wrong, 0);
        if (c.pixelQuads) {
            // Each pixel shows the last quad that reached it.
            for (int p = 0; p < W * H; p += 97) {
                int last = p;
                while (last + W * H < c.quads) last += W * H;
                EXPECT_EQ(got[size_t(p)], quads[size_t(last)].corner[0].colour) << "pixel " << p;
            }
        }
    }
}

// The pending vertices of a quad batch read as the triangle list it draws.
TEST_F(QuadBatchTest, PendingQuadsReadAsTheirTriangles)
{
    const std::vector<Quad> quads = MakeQuads(5, 3);
    // A batch that runs out of room is drawn and starts again, which would
    // split the pieces; its memory is grown first so that they all fit, as
    // they do once a frame or two have been drawn.
    Graphics_FlushBatch();
    ASSERT_NE(Graphics_AllocVerts(4, texture, 24, 600), nullptr);
    Graphics_ReturnVerts(600);
    for (const std::string pieces : {"q", "tq", "qt"}) {
        SCOPED_TRACE(pieces);
        Graphics_FlushBatch();
        for (size_t p = 0; p < pieces.size(); ++p) {
            if (pieces[p] == 't') {
                WriteTriangles(static_cast<TexturedVertex*>(Graphics_AllocVerts(4, texture, 24, 6 * 5)), quads.data(), 5);
                continue;
            }
            auto* out = static_cast<TexturedVertex*>(Graphics_AllocQuads(texture, 24, 5));
            ASSERT_NE(out, nullptr);
            for (const Quad& q : quads)
                for (const TexturedVertex& v : q.corner) *out++ = v;
        }
        std::vector<TexturedVertex> want(6 * 5 * pieces.size());
        for (size_t p = 0; p < pieces.size(); ++p) WriteTriangles(&want[30 * p], quads.data(), 5);
        const void* data = nullptr;
        int primitive = -1;
        const int n = VertexBatch_Pending(&data, &primitive, nullptr, nullptr);
        ASSERT_EQ(n, int(want.size()));
        EXPECT_EQ(primitive, 4);
        EXPECT_EQ(std::memcmp(data, want.data(), want.size() * sizeof(TexturedVertex)), 0);
        Graphics_FlushBatch();
    }
}

} // namespace
} // namespace quad_batch_test
