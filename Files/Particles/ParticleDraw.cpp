// Drawing particles: sprite frames, the embedded shape images, or the
// runtime's own 64 x 64 shape textures as quads of the vertex batch; and
// the shapes themselves, drawn by code at start-up.
#include "Files/Particles/ParticleState.h"
#include "Files/GameData/GameData.h"
#include "Files/Graphics/Graphics.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/Layers/Layers.h"
#include "Files/World/World.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// ---- The fallback shapes ---------------------------------------------------------------

namespace {

// Pixel indices run 0 to 63, so the middle of the image falls between pixels 31 and 32. Measured
// from 31.5, the outer pixels sit at -31.5 and +31.5 and a shape comes out symmetrical.
constexpr int kSide = 64;
constexpr float kCentre = 31.5f;

// The index is the shape number, so the order must match the cases of ShapeAlpha and the slots of
// shapeEntries, shapeNames and shapeTextures. ParticleShapes_Load looks for these as substrings of
// the embedded names.
const char* const kShapeNames[PARTICLE_SHAPE_COUNT] = {
    "pt_shape_pixel",  "pt_shape_disk",  "pt_shape_square", "pt_shape_line",  "pt_shape_star",
    "pt_shape_circle", "pt_shape_ring",  "pt_shape_sphere", "pt_shape_flare", "pt_shape_spark",
    "pt_shape_explosion", "pt_shape_cloud", "pt_shape_smoke", "pt_shape_snow",
};

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// A smooth edge one pixel wide: 1 inside d < 0, 0 outside d > 1.
float Edge(float d) { return Clamp01(0.5f - d); }

// A repeatable value noise in 0..1, for the mottled shapes.
float Noise(int x, int y, uint32_t salt)
{
    // Hashes a lattice point to one fixed value. The unsigned arithmetic wraps by definition, and
    // the low 16 bits over 65535 give 0 to 1 inclusive. The salt gives each shape its own pattern.
    auto hash = [salt](int xi, int yi) {
        uint32_t h = uint32_t(xi) * 374761393u + uint32_t(yi) * 668265263u + salt * 2246822519u;
        h = (h ^ (h >> 13)) * 1274126177u;
        return float((h ^ (h >> 16)) & 0xFFFF) / 65535.0f;
    };
    // Lattice points lie 8 pixels apart and the value between them is blended linearly, first
    // along x and then along y. For x = 20 the cell is 2 and fx is 0.5, halfway between the hashes
    // of columns 2 and 3. Coordinates must not be negative, as the division truncates towards
    // zero.
    const int cell = 8;
    const int cx = x / cell, cy = y / cell;
    const float fx = float(x % cell) / cell, fy = float(y % cell) / cell;
    const float a = hash(cx, cy), b = hash(cx + 1, cy), c = hash(cx, cy + 1), d = hash(cx + 1, cy + 1);
    const float top = a + (b - a) * fx, bottom = c + (d - c) * fx;
    return top + (bottom - top) * fy;
}

// Distance from (px, py) to the segment (ax, ay)-(bx, by).
float SegmentDistance(float px, float py, float ax, float ay, float bx, float by)
{
    const float dx = bx - ax, dy = by - ay;
    // t is how far along the segment the nearest point lies, clamped so that a pixel past either
    // end measures to that end. The division needs a segment of non-zero length; the callers use
    // lengths of 29, 28 and 9.
    const float t = Clamp01(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy));
    const float ex = px - (ax + t * dx), ey = py - (ay + t * dy);
    return std::sqrt(ex * ex + ey * ey);
}

// Inside test of a star with `points` points (outer radius ro, inner ri),
// one point straight up: the even-odd rule over its outline.
bool InStar(float x, float y, int points, float ro, float ri)
{
    const float pi = 3.14159265f;
    const int n = 2 * points;
    bool inside = false;
    // j trails i by one vertex and starts at the last, so the closing edge is tested too. Even
    // vertices take the outer radius and odd ones the inner.
    for (int i = 0, j = n - 1; i < n; j = i++) {
        const float ri_ = (i % 2) ? ri : ro, rj = (j % 2) ? ri : ro;
        const float ai = -pi / 2 + float(i) * pi / float(points), aj = -pi / 2 + float(j) * pi / float(points);
        const float xi = ri_ * std::cos(ai), yi = ri_ * std::sin(ai), xj = rj * std::cos(aj), yj = rj * std::sin(aj);
        // The first test lets through only edges whose ends lie on different sides of y, which
        // also keeps yj - yi from being zero in the division. Each crossing to the right of the
        // point flips the result.
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
}

// Gives the opacity of one pixel, from 0 to 1, worked out from its offset and distance r to the
// centre. MakeImage turns it into the alpha byte.
float ShapeAlpha(int shape, int ix, int iy)
{
    const float x = float(ix) - kCentre, y = float(iy) - kCentre;
    const float r = std::sqrt(x * x + y * y);
    switch (shape) {
    // A soft dot: the larger of the two offsets sets the fade, and the radius test cuts the
    // corners. An offset of 2.5 gives 1 - 0.833 + 0.2 = 0.367, and 3.5 leaves only about 0.03.
    case 0: return Clamp01(1.0f - std::max(std::fabs(x), std::fabs(y)) / 3.0f + 0.2f) * (r < 3.6f ? 1.0f : 0.0f);
    // Fully opaque up to r = 28, half at 28.5 and clear from 29.
    case 1: return Edge(r - 28.5f);
    case 2: return (ix >= 3 && ix < 61 && iy >= 3 && iy < 61) ? 1.0f : 0.0f;
    case 3: return (ix >= 4 && ix < 60 && iy >= 27 && iy < 38) ? 1.0f : 0.0f;
    case 4: {
        // Four samples a quarter pixel off the pixel centre smooth the outline, since InStar only
        // answers yes or no. With three of them inside, the alpha is 0.8 * 3 / 4 = 0.6.
        int inside = 0;
        for (int sy = 0; sy < 2; ++sy)
            for (int sx = 0; sx < 2; ++sx) inside += InStar(x - 0.25f + 0.5f * float(sx), y - 0.25f + 0.5f * float(sy), 5, 30, 12);
        return 0.8f * float(inside) / 4.0f;
    }
    // Taking the distance from radius 28 makes a thin band: opaque within 0.5 of it, half at 27
    // and 29, clear beyond 1.5.
    case 5: return Edge(std::fabs(r - 28.0f) - 1.0f);
    // The reverse of a disk, clear in the middle and stronger towards the rim: 0.5 at r = 15.
    case 6: return r > 30.5f ? 0.0f : Clamp01(r / 30.0f) * Edge(r - 30.0f);
    case 7: return r >= 30 ? 0.0f : 0.95f * std::sqrt(Clamp01(1 - r / 30.0f));
    case 8: return Clamp01(std::exp(-r / 3.0f) + 0.35f * Clamp01(1 - r / 32.0f));
    case 9: {
        // A small glowing core, then eight spokes 45 degrees apart that fade out by r = 30. Taking
        // the maximum rather than the sum keeps the place where the spokes meet from building up.
        float a = Clamp01(1 - r / 5.0f);
        for (int k = 0; k < 8; ++k) {
            const float ang = float(k) * 3.14159265f / 4;
            const float d = SegmentDistance(x, y, 0, 0, 29 * std::cos(ang), 29 * std::sin(ang));
            a = std::max(a, Edge(d - 0.5f) * Clamp01(1 - r / 30.0f));
        }
        return a;
    }
    case 10: return Edge(r - 28.0f) * (0.45f + 0.55f * Noise(ix, iy, 10));
    case 11: return Edge(r - 30.0f) * Clamp01(1 - r / 31.0f) * (92.0f / 255) * (0.5f + 0.5f * Noise(ix, iy, 11));
    case 12: return (206.0f / 255) * Clamp01(1 - r / 30.0f);
    case 13: {
        float a = 0;
        // Six arms, 60 degrees apart. Each carries two branches that start at 0.6 of its length,
        // are 9 pixels long and lean 0.7 radians to either side.
        for (int k = 0; k < 6; ++k) {
            const float ang = float(k) * 3.14159265f / 3;
            const float ex = 28 * std::cos(ang), ey = 28 * std::sin(ang);
            a = std::max(a, Edge(SegmentDistance(x, y, 0, 0, ex, ey) - 1.0f));
            // Two small branches on each arm.
            const float mx = 0.6f * ex, my = 0.6f * ey;
            for (int side = -1; side <= 1; side += 2) {
                const float b = ang + float(side) * 0.7f;
                a = std::max(a, Edge(SegmentDistance(x, y, mx, my, mx + 9 * std::cos(b), my + 9 * std::sin(b)) - 0.7f));
            }
        }
        return a;
    }
    default: return 0;
    }
}

// Builds the image in the layout handed to GPUTexture_CreateFromImage: a 4-byte tag, three 32-bit
// words (width, height, zero), then 4 bytes per pixel by rows. That is 16 + 64 * 64 * 4 = 16400
// bytes.
std::vector<uint8_t> MakeImage(int shape)
{
    std::vector<uint8_t> out(16 + size_t(kSide * kSide * 4));
    std::memcpy(out.data(), "RAW ", 4);
    // The words are written a byte at a time, lowest first, so the layout doesn't depend on the
    // byte order of the machine.
    const uint32_t header[3] = {kSide, kSide, 0};
    for (int i = 0; i < 3; ++i)
        for (int b = 0; b < 4; ++b) out[size_t(4 + 4 * i + b)] = uint8_t(header[i] >> (8 * b));
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            uint8_t* p = &out[16 + size_t((y * kSide + x) * 4)];
            // All pixels are white and only alpha carries the shape, which leaves the tint to the
            // vertex colours.
            p[0] = p[1] = p[2] = 255;
            p[3] = uint8_t(std::lround(Clamp01(ShapeAlpha(shape, x, y)) * 255));
        }
    return out;
}

} // namespace

// Builds an image on its first request and keeps it, so the returned reference stays valid until
// the program ends. MakeImage never returns an empty vector, so empty means not built yet. An
// out-of-range shape gets an empty image.
const std::vector<uint8_t>& ParticleShape_FallbackImage(int32_t shape)
{
    static std::vector<uint8_t> images[PARTICLE_SHAPE_COUNT];
    static const std::vector<uint8_t> none;
    if (shape < 0 || shape >= PARTICLE_SHAPE_COUNT) return none;
    if (images[shape].empty()) images[shape] = MakeImage(shape);
    return images[shape];
}

// Matches each shape with an image embedded in the game file. The game file must be loaded first,
// and its image must outlive the result, because entries and names point straight into it.
void ParticleShapes_Load()
{
    for (int s = 0; s < PARTICLE_SHAPE_COUNT; ++s) {
        g_Particles.shapeEntries[s] = nullptr;
        g_Particles.shapeNames[s] = nullptr;
        for (uint32_t i = 0; i < g_GameFile.embeddedCount; ++i) {
            const auto& e = g_GameFile.embedded[i];
            // Entries without a name or data are passed over before strstr reads the name. The
            // match is a substring, so a name with a prefix or suffix counts too.
            if (!e.name || !e.data || !std::strstr(e.name, kShapeNames[s])) continue;
            // The first entry of the name decides. The loader checked one byte
            // of it; it is read as a whole texture-page entry, so all of it
            // must lie in the file, else the shape draws its own image.
            const bool inFile = g_GameFile.image && e.data >= g_GameFile.image &&
                                GameFile_InImage(uint64_t(e.data - g_GameFile.image), sizeof(TexturePageEntry));
            if (inFile) {
                g_Particles.shapeEntries[s] = reinterpret_cast<const TexturePageEntry*>(e.data);
                g_Particles.shapeNames[s] = e.name;
            }
            break;
        }
    }
}

const char* ParticleShape_EmbeddedName(int32_t shape)
{
    return shape >= 0 && shape < PARTICLE_SHAPE_COUNT ? g_Particles.shapeNames[shape] : nullptr;
}

// Makes a texture for every shape, even those with an embedded image, because EmbeddedShape can
// still turn an entry down when drawing.
void ParticleShapes_CreateTextures()
{
    for (int s = 0; s < PARTICLE_SHAPE_COUNT; ++s) {
        const std::vector<uint8_t>& image = ParticleShape_FallbackImage(s);
        g_Particles.shapeTextures[s] = GPUTexture_CreateFromImage(image.data(), int64_t(image.size()), false);
    }
}

// ---- Drawing -------------------------------------------------------------------------

namespace {

// The four blend factors in force when DrawParticles began, and whether additive blending is on at
// the moment.
struct BlendSave {
    int32_t src, dst, srcAlpha, dstAlpha;
    bool additive = false;
};

// Switches between additive blending and the saved factors. It does nothing when the mode already
// fits, so a run of particles of the same kind costs no state changes.
void SetAdditive(BlendSave& b, bool on)
{
    if (on == b.additive) return;
    if (on) {
        RenderStateManager::SetRenderState(kSrcBlend, 5);
        RenderStateManager::SetRenderState(kDestBlend, 2);
        RenderStateManager::SetRenderState(kSrcBlendAlpha, 5);
        RenderStateManager::SetRenderState(kDestBlendAlpha, 2);
    } else {
        RenderStateManager::SetRenderState(kSrcBlend, b.src);
        RenderStateManager::SetRenderState(kDestBlend, b.dst);
        RenderStateManager::SetRenderState(kSrcBlendAlpha, b.srcAlpha);
        RenderStateManager::SetRenderState(kDestBlendAlpha, b.dstAlpha);
    }
    b.additive = on;
}

// Draws a shape texture as two triangles, centred on the position. The shape must already be in
// range, which DrawParticles checks for particles without a sprite. Without a texture or room for
// vertices nothing is drawn.
void DrawFallback(int32_t shape, float x, float y, float xs, float ys, float angleDeg, uint32_t colour, float alpha)
{
    GPUTexture* texture = g_Particles.shapeTextures[shape];
    if (!texture) return;
    // Six vertices of 24 bytes: two texture coordinates, a colour, x, y and z at 4 bytes each, as
    // filled in below.
    auto* v = static_cast<TexturedVertex*>(Graphics_AllocVerts(4, texture, 24, 6));
    if (!v) return;
    // The centre snaps to a whole pixel, towards zero: 10.7 becomes 10 and -10.7 becomes -10.
    const float cx = std::trunc(x), cy = std::trunc(y);
    const float hx = 32 * xs, hy = 32 * ys;
    const float a = angleDeg * 0.017453292f;
    const bool turned = std::fabs(a) >= 0.0001f;
    const float c = std::cos(a), s = std::sin(a);
    auto corner = [&](float dx, float dy, float* ox, float* oy) {
        // Screen y grows downwards, so the signs here make a positive angle turn anticlockwise: at
        // 90 degrees the offset (h, 0) lands at (0, -h), straight up.
        if (turned) {
            *ox = cx + c * dx + s * dy;
            *oy = cy - s * dx + c * dy;
        } else {
            *ox = cx + dx;
            *oy = cy + dy;
        }
    };
    uint32_t colours[4];
    Draw_GetQuadColours(int64_t(colour), alpha, colours);
    float xy[4][2];
    corner(-hx, -hy, &xy[0][0], &xy[0][1]);
    corner(hx, -hy, &xy[1][0], &xy[1][1]);
    corner(hx, hy, &xy[2][0], &xy[2][1]);
    corner(-hx, hy, &xy[3][0], &xy[3][1]);
    static const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Corners run clockwise from the top left. The two triangles share the diagonal from corner 0
    // to corner 2.
    static const int order[6] = {0, 1, 2, 2, 3, 0};
    const float z = Draw_State().depth;
    for (int i = 0; i < 6; ++i) {
        const int k = order[i];
        v[i] = TexturedVertex{uv[k][0], uv[k][1], colours[k], xy[k][0], xy[k][1], z};
    }
}

void DrawEmbedded(const TexturePageEntry* entry, float x, float y, float xs, float ys, float angleDeg, uint32_t colour, float alpha)
{
    uint32_t colours[4];
    Draw_GetQuadColours(int64_t(colour), alpha, colours);
    const float a = angleDeg * 0.017453292f;
    const float sn = std::sin(a), cs = std::cos(a);
    // Origin (32, 32): the top left sits that far back along the turned axes.
    const float ox = 32 * xs, oy = 32 * ys;
    // Unturned this is x - 32 * xs and y - 32 * ys. At 90 degrees it is x - oy and y + ox, the
    // same corner DrawFallback gets for its top left.
    const float left = x - ox * cs - oy * sn, top = y + ox * sn - oy * cs;
    TexturePageEntry_DrawPart(entry, 0, 0, entry->Get(TexturePageEntry::FULL_WIDTH), entry->Get(TexturePageEntry::FULL_HEIGHT), left, top, xs,
                              ys, sn, cs, colours);
}

// The embedded image a shape draws, when its entry is one of the file's
// texture-page entries: only those name texture slots (the page reader turns
// their page numbers into slots), so any other entry draws the fallback.
const TexturePageEntry* EmbeddedShape(int32_t shape)
{
    const TexturePageEntry* entry = g_Particles.shapeEntries[shape];
    return entry && TexturePages_HoldsEntry(entry) ? entry : nullptr;
}

// Draws the particles of one emitter from first up to but not including end. Going backwards over
// 5 particles means first 4, end -1, step -1.
void DrawParticles(const ParticleSystem* s, const ParticleEmitter* e, int32_t first, int32_t end, int32_t step, uint32_t colour, float alpha)
{
    const float ox = s->global_space ? 0 : s->xdraw, oy = s->global_space ? 0 : s->ydraw;
    // Read once before the loop, so whatever the particles switch, the last SetAdditive can put
    // the caller's blending back.
    BlendSave blend{RenderStateManager::GetRenderState(kSrcBlend), RenderStateManager::GetRenderState(kDestBlend),
                    RenderStateManager::GetRenderState(kSrcBlendAlpha), RenderStateManager::GetRenderState(kDestBlendAlpha)};
    for (int32_t i = first; i != end; i += step) {
        const Particle& p = e->particles[size_t(i)];
        if (p.life < 1) continue;
        const ParticleType* t = ParticleType_Get(p.type);
        if (!t) continue;
        const CSprite* sprite = t->sprite >= 0 ? Sprite_Get(t->sprite) : nullptr;
        // A sprite needs at least one frame. A type whose sprite is unset or not found falls back
        // to its shape, which must be a valid index for the arrays used below.
        if (sprite ? sprite->numFrames < 1 : (t->shape < 0 || t->shape >= PARTICLE_SHAPE_COUNT)) continue;
        float a = p.angle;
        if (t->ang_relative) a += p.direction;
        // A triangle wave with a period of 16 steps: the phase climbs from 0 to 2 and back, and
        // minus 1 that swings between -1 and 1. With seed 0, age 0 gives -1, age 4 gives 0 and age
        // 8 gives 1. The seed shifts the phase so particles don't wiggle in unison.
        const float pa = float((p.age + 2 * p.seed) % 16) * 0.25f;
        a += ((pa <= 2 ? pa : 4 - pa) - 1) * t->ang_wiggle;
        // The same wave for the size, but with the seed counted once, so size and angle are
        // generally out of step.
        const float ps = float((p.age + p.seed) % 16) * 0.25f;
        const float fs = ps <= 2 ? ps : 4 - ps;
        const float xs = ((fs - 1) * t->size_xwiggle + p.xsize) * t->xscale;
        const float ys = ((fs - 1) * t->size_ywiggle + p.ysize) * t->yscale;
        SetAdditive(blend, t->additive);
        uint32_t c = 0;
        // Multiplies particle, caller and system colour per channel, with 255 as one and fractions
        // dropped: 200 by 128 gives 25600 / 255 = 100. The top byte stays zero.
        for (int shift = 0; shift < 24; shift += 8) {
            uint32_t ch = ((p.colour >> shift) & 0xFF) * ((colour >> shift) & 0xFF) / 255;
            ch = ch * ((s->color >> shift) & 0xFF) / 255;
            c |= ch << shift;
        }
        const float al = s->alpha * p.alpha * alpha;
        const float x = ox + p.x, y = oy + p.y;
        if (sprite) sprite->Draw(p.frame, x, y, xs, ys, a, c, al);
        else if (const TexturePageEntry* entry = EmbeddedShape(t->shape)) DrawEmbedded(entry, x, y, xs, ys, a, c, al);
        else DrawFallback(t->shape, x, y, xs, ys, a, c, al);
    }
    // Ends additive blending, so the next thing drawn gets the caller's factors.
    SetAdditive(blend, false);
}

} // namespace

// Draws all enabled emitters of a system under the current world matrix, or under the identity
// matrix for a global-space system. An unknown handle draws nothing.
void ParticleSystem_Draw(int32_t handle, uint32_t colour, float alpha)
{
    ParticleSystem* s = ParticleSystem_Get(handle);
    if (!s) return;
    const bool device = Graphics_HasDevice();
    Matrix saved{};
    const bool swap = s->global_space && device;
    if (swap) {
        // World-space particles hold world coordinates already.
        Graphics_FlushBatch();
        saved = Graphics_GetMatrix(kMatrixWorld);
        Matrix identity;
        Matrix_Identity(&identity);
        Graphics_SetMatrix(kMatrixWorld, identity.m);
    }
    for (const ParticleEmitter* e : s->emitters) {
        if (!e->enabled || e->count == 0) continue;
        // The flag picks the direction through the array, and so which particles end up on top:
        // index 0 is drawn first when it is set, last when it isn't.
        if (s->oldtonew) DrawParticles(s, e, 0, e->count, 1, colour, alpha);
        else DrawParticles(s, e, e->count - 1, -1, -1, colour, alpha);
    }
    if (swap) {
        Graphics_FlushBatch();
        Graphics_SetMatrix(kMatrixWorld, saved.m);
    }
}

// Draws the system of a layer element with the element's colour and alpha, under the system's own
// matrix. Systems with autoDraw off are skipped here, though ParticleSystem_Draw still draws them
// when called directly.
void ParticleElement_Draw(CLayerParticleElement* element)
{
    if (!element) return;
    ParticleSystem* s = ParticleSystem_Get(element->systemHandle);
    if (!s || !s->autoDraw) return;
    const bool device = Graphics_HasDevice();
    Matrix saved{};
    if (device) {
        Graphics_FlushBatch();
        saved = Graphics_GetMatrix(kMatrixWorld);
        // A global-space system swaps this for the identity inside ParticleSystem_Draw and puts it
        // back there, so the two saves nest.
        Graphics_SetMatrix(kMatrixWorld, s->matrix);
    }
    ParticleSystem_Draw(element->systemHandle, element->colour, element->alpha);
    if (device) {
        Graphics_FlushBatch();
        Graphics_SetMatrix(kMatrixWorld, saved.m);
    }
}
