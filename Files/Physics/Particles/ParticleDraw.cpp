// Drawing the world's particles as sprite quads straight into the vertex
// batch: the particles a flag and a category filter select, one frame of a
// sprite each, two triangles a particle, in their own colours or (the
// extended form) scaled, turned and in one colour.
#include "Files/Graphics/Graphics.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Physics/PhysicsState.h"
#include "Files/Script/Script.h"

#include <algorithm>
#include <cmath>

namespace {

// 16380 is a multiple of six, so a full batch ends on a whole particle: 2730 quads of six vertices
// each.
constexpr int32_t kBatchParticles = 16380 / 6;   // 2730

// A particle with no flags passes whatever mask is given; otherwise one shared bit is enough.
// Category 0 turns the category test off, so particles whose userData is 0 can't be picked out
// alone. Emit asks this once while counting and again while writing, and both passes must get the
// same answers.
bool Selected(const ParticleSystem& ps, size_t i, uint32_t typeFlags, int32_t category)
{
    const uint32_t f = ps.flags[i];
    return (f == 0 || (typeFlags & f) != 0) && (category == 0 || int32_t(ps.userData[i]) == category);
}

// What a quad takes from the sprite's frame.
struct Frame {
    GPUTexture* texture = nullptr;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    float left = 0, top = 0, width = 0, height = 0;   // room pixels from the particle, unscaled
};

// Writes to out only once nothing can fail any more, so a false return leaves the caller's Frame
// as it was.
bool FrameOf(const CSprite* sprite, int32_t subimg, Frame* out)
{
    if (!sprite || sprite->numFrames <= 0 || !sprite->frameEntries) return false;
    int32_t f = subimg % sprite->numFrames;
    // The remainder keeps the sign of subimg, so a negative one is brought back into range: with 4
    // frames, -1 becomes 3, and 9 has already become 1.
    if (f < 0) f += sprite->numFrames;
    const TexturePageEntry* e = sprite->FrameEntry(f);
    if (!e) return false;
    GPUTexture* tex = Texture_Get(e->Get(TexturePageEntry::TEXTURE));
    if (!tex || tex->width <= 0 || tex->height <= 0) return false;
    // Page pixels become fractions of the texture: on a page 1024 wide, X 256 with WIDTH 64 gives
    // u0 0.25 and u1 0.3125.
    const float tw = 1.0f / float(tex->width), th = 1.0f / float(tex->height);
    const float px = e->Get(TexturePageEntry::X), py = e->Get(TexturePageEntry::Y);
    out->texture = tex;
    out->u0 = px * tw;
    out->u1 = (px + float(e->Get(TexturePageEntry::WIDTH))) * tw;
    out->v0 = py * th;
    out->v1 = (py + float(e->Get(TexturePageEntry::HEIGHT))) * th;
    // A cropped image of no size counts as one pixel.
    const int16_t cw = e->Get(TexturePageEntry::CROP_WIDTH), ch = e->Get(TexturePageEntry::CROP_HEIGHT);
    out->width = cw == 0 ? 1 : cw;
    out->height = ch == 0 ? 1 : ch;
    // Taking the origin away puts the sprite's origin on the particle: an offset of 2 with an
    // origin of 16 starts the quad 14 pixels to the left.
    out->left = float(e->Get(TexturePageEntry::X_OFFSET)) - float(sprite->xOrigin);
    out->top = float(e->Get(TexturePageEntry::Y_OFFSET)) - float(sprite->yOrigin);
    return true;
}

// The quads of the selected particles in batches of at most 2730. corners
// gives a particle's four corner offsets (top-left, top-right, bottom-right,
// bottom-left); colours its four corner colours.
template <class Corners, class Colours>
void Emit(const ParticleSystem& ps, float inverse, uint32_t typeFlags, int32_t category, const Frame& fr, Corners&& corners,
          Colours&& colours)
{
    const size_t n = size_t(ps.Count());
    int64_t selected = 0;
    // The count comes first because each batch asks for its exact number of vertices, and because
    // it is what ends the writing below.
    for (size_t i = 0; i < n; ++i)
        if (Selected(ps, i, typeFlags, category)) ++selected;
    const float z = Draw_State().depth;
    size_t next = 0;
    while (selected > 0) {
        const int32_t batch = int32_t(std::min<int64_t>(selected, kBatchParticles));
        auto* v = static_cast<TexturedVertex*>(Graphics_AllocVerts(4, fr.texture, 24, 6 * batch));
        // Without vertices the rest of the draw is dropped; batches already written stay.
        if (!v) return;
        // next carries on from one batch to the next. It needs no bound of its own, since the
        // count guarantees that batch more selected particles lie ahead.
        for (int32_t written = 0; written < batch; ++next) {
            if (!Selected(ps, next, typeFlags, category)) continue;
            // From physics units to room pixels: with pixelsToMetres 0.1, inverse is 10 and a
            // position of 3.2 lands on pixel 32.
            const b2Vec2 p = inverse * ps.position[next];
            b2Vec2 c[4];
            corners(p, c);
            uint32_t col[4];
            colours(next, col);
            // The four corners are built once and written as six vertices, tl tr br and br bl tl,
            // so the two triangles share the diagonal from tl to br.
            const TexturedVertex tl{fr.u0, fr.v0, col[0], c[0].x, c[0].y, z}, tr{fr.u1, fr.v0, col[1], c[1].x, c[1].y, z},
                br{fr.u1, fr.v1, col[2], c[2].x, c[2].y, z}, bl{fr.u0, fr.v1, col[3], c[3].x, c[3].y, z};
            *v++ = tl;
            *v++ = tr;
            *v++ = br;
            *v++ = br;
            *v++ = bl;
            *v++ = tl;
            ++written;
        }
        selected -= batch;
    }
}

// The arguments both forms share; false (nothing to draw) after an error or
// when the sprite has nothing to give.
bool Common(const RValue* args, PhysicsSimulation** sim, uint32_t* typeFlags, int32_t* category, Frame* frame)
{
    *typeFlags = Arg_GetUInt32(args, 0);
    *category = Arg_GetInt32(args, 1);
    const int32_t sprite = Arg_GetRefIndex(args, 2, REFTAG_SPRITE);
    const int32_t subimg = Arg_GetInt32(args, 3);
    PhysicsWorld* w = Physics_CurrentWorld();
    if (!w) {
        Error_Raise("physics_particles_draw() The current room does not have a physics world representation");
        return false;
    }
    // The range is tested before Sprite_Get is asked for the sprite.
    if (sprite < 0 || sprite >= Sprite_Count() || !Sprite_Get(sprite)) {
        Arg_RaiseInvalidRef(2, REFTAG_SPRITE, sprite, Sprite_Count());
        return false;
    }
    *sim = w->simulation;
    // A sprite without a usable frame gives false with no error raised here, unlike the two cases
    // above.
    return FrameOf(Sprite_Get(sprite), subimg, frame);
}

void DrawParticles(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    PhysicsSimulation* sim = nullptr;
    uint32_t typeFlags = 0;
    int32_t category = 0;
    Frame fr;
    if (!Common(args, &sim, &typeFlags, &category, &fr)) return;
    const ParticleSystem& ps = *sim->particles;
    const float l = fr.left, t = fr.top, r = fr.left + fr.width, b = fr.top + fr.height;
    Emit(
        ps, 1.0f / sim->settings->pixelsToMetres, typeFlags, category, fr,
        [&](b2Vec2 p, b2Vec2* c) {
            c[0] = b2Vec2(p.x + l, p.y + t);
            c[1] = b2Vec2(p.x + r, p.y + t);
            c[2] = b2Vec2(p.x + r, p.y + b);
            c[3] = b2Vec2(p.x + l, p.y + b);
        },
        [&](size_t i, uint32_t* col) {
            const ParticleColour& pc = ps.colour[i];
            // Red takes the lowest byte and alpha the highest: r 255, g 128, b 0, a 255 packs to
            // 0xFF0080FF.
            const uint32_t word = uint32_t(pc.r) | uint32_t(pc.g) << 8 | uint32_t(pc.b) << 16 | uint32_t(pc.a) << 24;
            for (int k = 0; k < 4; ++k) col[k] = word;
            Draw_MarkCorners(col);
        });
}

void DrawParticlesExt(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    PhysicsSimulation* sim = nullptr;
    uint32_t typeFlags = 0;
    int32_t category = 0;
    Frame fr;
    const float xscale = Arg_GetFloat(args, 4), yscale = Arg_GetFloat(args, 5);
    const float angle = Arg_GetFloat(args, 6) * kPhysicsPi / 180.0f;
    const int32_t colour = Arg_GetInt32(args, 7);
    const float alpha = Arg_GetFloat(args, 8);
    if (!Common(args, &sim, &typeFlags, &category, &fr)) return;
    uint32_t quad[4];
    // One colour serves the whole call, so the corner colours are worked out once and copied for
    // each particle.
    Draw_GetQuadColours(colour, alpha, quad);
    // Scaling works on offsets from the particle, which stays the fixed point. A negative scale
    // mirrors the quad: left -8, width 16 and xscale -1 give l 8 and r -8.
    const float l = fr.left * xscale, r = l + fr.width * xscale, t = fr.top * yscale, b = t + fr.height * yscale;
    // Angles under 0.001 radians, about 0.06 degrees, skip the rotation. The negated test sends a
    // NaN angle down the turned path.
    const bool turned = !(std::fabs(angle) < 0.001f);
    const float cs = std::cos(angle), sn = std::sin(angle);
    Emit(
        *sim->particles, 1.0f / sim->settings->pixelsToMetres, typeFlags, category, fr,
        [&](b2Vec2 p, b2Vec2* c) {
            const float dx[4] = {l, r, r, l}, dy[4] = {t, t, b, b};
            // With y growing downwards a positive angle turns anticlockwise: at 90 degrees the
            // offset (10, 0) becomes (0, -10), above the particle.
            for (int k = 0; k < 4; ++k)
                c[k] = turned ? b2Vec2(p.x + cs * dx[k] + sn * dy[k], p.y - sn * dx[k] + cs * dy[k]) : b2Vec2(p.x + dx[k], p.y + dy[k]);
        },
        [&](size_t, uint32_t* col) { std::copy(quad, quad + 4, col); });
}

} // namespace

// The number is how many arguments the function reads: indices 0 to 3, and 0 to 8. Without extern
// a const array at namespace scope would be private to this file.
extern const BuiltinFunction kPhysicsParticleDrawRows[2] = {
    {"physics_particle_draw", DrawParticles, 4},
    {"physics_particle_draw_ext", DrawParticlesExt, 9},
};
