// The legacy effects: twelve ready-made kinds in three sizes, made from 35
// particle types of their own into the below and above systems or a
// layer's own effect system, scaled by the speed factor so they last the
// same real time at any step rate.
#include "Files/Particles/ParticleBuiltinsCommon.h"
#include "Files/Layers/Layers.h"
#include "Files/StdLib/StdLib.h"
#include "Files/World/World.h"

#include <cmath>

namespace {

// Type slots among the 35: explosion burst and centre per size, then three
// per kind from the ring to the cloud, then rain and snow.
enum { kExplosion = 0, kRing = 6, kEllipse = 9, kFirework = 12, kSmoke = 15, kRisingSmoke = 18, kStar = 21, kSpark = 24, kFlare = 27,
       // A kind with three slots is indexed as its base plus the size, 0 to 2. The explosion takes
       // two slots per size, so its medium size uses 2 and 3. Rain and snow have one slot each,
       // which brings the total to 35.
       kCloud = 30, kRain = 33, kSnow = 34 };

// Rounds to whole steps, with halves going to the even neighbour in the default rounding mode:
// 12.5 becomes 12.
int32_t Life(double v) { return int32_t(std::nearbyint(v)); }

// Effects_Init must have filled the slots first, as the setters below write straight through the
// result.
ParticleType* Type(int slot) { return ParticleType_Get(g_Particles.effectTypes[slot]); }

// The sprite has to be cleared because DrawParticles prefers a sprite to a shape.
void Shape(ParticleType* t, int32_t shape)
{
    t->sprite = -1;
    t->shape = shape;
}
// Keeps width and height alike; the flattened effects get their form from xscale and yscale
// instead.
void Size(ParticleType* t, float lo, float hi, float incr)
{
    t->size_xmin = t->size_ymin = lo;
    t->size_xmax = t->size_ymax = hi;
    t->size_xincr = t->size_yincr = incr;
    t->size_xwiggle = t->size_ywiggle = 0;
}
void Speed(ParticleType* t, float lo, float hi, float incr = 0)
{
    t->speed_min = lo;
    t->speed_max = hi;
    t->speed_incr = incr;
    t->speed_wiggle = 0;
}
void Direction(ParticleType* t, float lo, float hi, float wiggle = 0)
{
    t->dir_min = lo;
    t->dir_max = hi;
    t->dir_incr = 0;
    t->dir_wiggle = wiggle;
}
// With relative set, drawing adds the particle's direction to its angle, so the image turns with
// the path.
void Orientation(ParticleType* t, float lo, float hi, bool relative = false)
{
    t->ang_min = lo;
    t->ang_max = hi;
    t->ang_incr = t->ang_wiggle = 0;
    t->ang_relative = relative;
}
void Alphas(ParticleType* t, float a, float b, float c)
{
    t->alpha1 = a;
    t->alpha2 = b;
    t->alpha3 = c;
}
void Lives(ParticleType* t, int32_t lo, int32_t hi)
{
    t->life_min = lo;
    t->life_max = hi;
}

// Makes a system in the current room at a given depth. The element is placed first, since the
// system is created on it. Returns -1 when there is no element to take.
int32_t SystemAt(int32_t depth)
{
    CLayerParticleElement* e = Particles_TakeElement();
    if (!e) return -1;
    Particles_AddElementAtDepth(Room_Current, e, 0);
    const int32_t h = ParticleSystem_Create(-1, true, e, -1);
    ParticleSystem_SetDepth(h, float(depth));
    return h;
}

// May be called at any time: a system is made again only when its handle no longer finds one,
// while the 35 types are made once, guarded by their flag.
void Effects_Init()
{
    if (!ParticleSystem_Get(g_Particles.effectBelow)) g_Particles.effectBelow = SystemAt(50);
    if (!ParticleSystem_Get(g_Particles.effectAbove)) g_Particles.effectAbove = SystemAt(-15000);
    if (!g_Particles.effectTypesMade) {
        for (int32_t& t : g_Particles.effectTypes) t = ParticleType_Create();
        g_Particles.effectTypesMade = true;
    }
}

} // namespace

// The factor by which per-step speeds shrink and lifetimes grow above 30 steps a second. Small
// gaps between the set and the measured rate are ignored: 60 set and 58 measured gives 30 / 60 =
// 0.5, but 60 set and 40 measured is a ratio of 1.5 and gives 30 / 40 = 0.75.
float Effects_GetSpeedFactor()
{
    const int32_t r = int32_t(BuiltinHost_FrameRate());
    const int32_t fps = BuiltinHost_Fps();
    if (r <= 30 || fps <= 30) return 1;
    if (double(r) / fps < 1.2) return 30.0f / float(r);
    return 30.0f / float(fps);
}

// Sets up the particle type for the kind and size, then emits from it into the system. Types are
// shared by all effect systems, and drawing reads shape, scale and wiggle from the type, so a
// change to those also shows on particles already out. Kinds outside 0 to 11 do nothing.
void Effect_Create(int32_t system, int32_t kind, float x, float y, int32_t size, uint32_t colour)
{
    Effects_Init();
    if (kind < 0 || kind > 11) return;
    const float f = Effects_GetSpeedFactor();
    // Any size other than 0 and 2 counts as medium.
    const int z = size == 0 ? 0 : size == 2 ? 2 : 1;
    auto pick = [z](float a, float b, float c) { return z == 0 ? a : z == 1 ? b : c; };
    auto emit = [&](int slot, uint32_t c, int32_t n, float px, float py) {
        ParticleSystem_CreateParticlesColour(system, px, py, g_Particles.effectTypes[slot], c, n);
    };
    switch (kind) {
    case 0: {
        ParticleType* t = Type(kExplosion + 2 * z);
        Shape(t, 10);
        const float s = pick(0.1f, 0.3f, 0.4f);
        Size(t, s, s, pick(0.05f, 0.1f, 0.2f) * f);
        Direction(t, 0, 360);
        Orientation(t, 0, 360);
        // Speed is multiplied by the factor and life divided by it, so they offset each other: at
        // 0.5 a medium burst starts at 2 per step instead of 4, and its shortest life is 24 steps
        // instead of 12.
        const float sp = pick(2, 4, 7) * f;
        Speed(t, sp, sp, pick(-0.1f, -0.18f, -0.2f) * f);
        Alphas(t, 0.6f, 0.3f, 0);
        Lives(t, Life(pick(10, 12, 15) / f), Life(pick(15, 17, 20) / f));
        emit(kExplosion + 2 * z, colour, 20, x, y);
        ParticleType* c = Type(kExplosion + 2 * z + 1);
        Shape(c, 10);
        Size(c, s, s, pick(0.1f, 0.2f, 0.4f) * f);
        Orientation(c, 0, 360);
        Alphas(c, 0.8f, 0.4f, 0);
        const int32_t life = Life(pick(15, 17, 20) / f);
        Lives(c, life, life);
        // Colour 0 zeroes every channel when drawn, giving one dark, growing centre to the
        // coloured burst.
        emit(kExplosion + 2 * z + 1, 0, 1, x, y);
        break;
    }
    case 1:
    case 2: {
        const int slot = (kind == 1 ? kRing : kEllipse) + z;
        ParticleType* t = Type(slot);
        Shape(t, 6);
        // Starts at nothing and grows with each step. The ellipse is the same ring shape at half
        // height.
        Size(t, 0, 0, (kind == 1 ? pick(0.15f, 0.25f, 0.4f) : pick(0.2f, 0.35f, 0.6f)) * f);
        if (kind == 2) {
            t->xscale = 1;
            t->yscale = 0.5f;
        }
        Alphas(t, 1, 0.5f, 0);
        Lives(t, Life(pick(10, 13, 18) / f), Life(pick(12, 15, 20) / f));
        emit(slot, colour, 1, x, y);
        break;
    }
    case 3: {
        ParticleType* t = Type(kFirework + 1);
        Shape(t, 8);
        Size(t, 0.1f, 0.2f, 0);
        Speed(t, 0.5f * f, pick(3, 6, 8) * f);
        Direction(t, 0, 360);
        // Gravity towards 270 degrees, which is down, bends the sparks that leave in all
        // directions.
        t->grav_amount = pick(0.1f, 0.15f, 0.17f) * f;
        t->grav_dir = 270;
        Alphas(t, 1, 0.7f, 0.4f);
        Lives(t, Life(pick(15, 20, 30) / f), Life(pick(25, 30, 40) / f));
        emit(kFirework + 1, colour, int32_t(pick(75, 150, 250)), x, y);
        break;
    }
    case 4:
    case 5: {
        const int slot = (kind == 4 ? kSmoke : kRisingSmoke) + z;
        ParticleType* t = Type(slot);
        Shape(t, 10);
        Size(t, pick(0.2f, 0.4f, 0.4f), pick(0.4f, 0.7f, 1.0f), -0.01f * f);
        Alphas(t, 0.4f, 0.2f, 0);
        const int32_t life = Life(pick(25, 30, 50) / f);
        Lives(t, life, life);
        if (kind == 5) {
            Speed(t, pick(3, 5, 6) * f, pick(4, 6, 7) * f);
            Direction(t, 90, 90);
        }
        // n is the width of the square the puffs scatter over and count is how many there are. For
        // medium, n = 30 gives offsets from -15 to 14.
        const int32_t n = int32_t(pick(10, 30, 60)), count = int32_t(pick(6, 11, 16));
        for (int32_t i = 0; i < count; ++i) {
            // Both numbers are drawn before use, so the order is fixed: the first goes to y, the
            // second to x. The remainder is made signed before n / 2 comes off, or offsets to the
            // left and above would wrap.
            const uint32_t r1 = Random_Next(), r2 = Random_Next();
            emit(slot, colour, 1, x + float(int32_t(r2 % uint32_t(n)) - n / 2), y + float(int32_t(r1 % uint32_t(n)) - n / 2));
        }
        break;
    }
    case 6:
    case 7:
    case 8: {
        const int slot = (kind == 6 ? kStar : kind == 7 ? kSpark : kFlare) + z;
        ParticleType* t = Type(slot);
        Shape(t, kind == 6 ? 4 : kind == 7 ? 9 : 8);
        // The small star is the one with its bounds the wrong way round.
        const float lo = pick(0.4f, 0.75f, 1.2f), hi = z == 0 ? (kind == 6 ? 0.3f : 0.4f) : lo;
        Size(t, lo, hi, pick(-0.02f, -0.03f, -0.04f) * f);
        Orientation(t, 0, 360);
        // Life matches the shrink rate: a medium one starts at 0.75 and loses 0.03 a step for 25
        // steps, so it reaches zero as it dies. The speed factor cancels out.
        const int32_t life = Life(pick(20, 25, 30) / f);
        Lives(t, life, life);
        emit(slot, colour, 1, x, y);
        break;
    }
    case 9: {
        ParticleType* t = Type(kCloud + z);
        Shape(t, 10);
        const float s = pick(2, 4, 8);
        Size(t, s, s, 0);
        t->xscale = 1;
        t->yscale = 0.5f;
        // Fades in from nothing to 0.3 and out again, so the cloud neither pops up nor vanishes
        // abruptly.
        Alphas(t, 0, 0.3f, 0);
        const int32_t life = Life(100 / f);
        Lives(t, life, life);
        emit(kCloud + z, colour, 1, x, y);
        break;
    }
    case 10:
    case 11: {
        // Life and positions come from the room's size, so without a room there is nothing to work
        // from.
        if (!Room_Current) return;
        const bool rain = kind == 10;
        ParticleType* t = Type(rain ? kRain : kSnow);
        Shape(t, rain ? 3 : 13);
        if (rain) {
            Size(t, 0.2f, 0.3f, 0);
            // The streak is a horizontal line image; relative orientation turns it along the
            // direction of fall.
            Orientation(t, 0, 0, true);
            Speed(t, 7 * f, 7 * f);
            Direction(t, 260, 260);
            Alphas(t, 0.4f, 0.4f, 0.4f);
        } else {
            Size(t, 0.1f, 0.25f, 0);
            Alphas(t, 0.6f, 0.6f, 0.6f);
            Orientation(t, 0, 360);
            Speed(t, 2.5f * f, 3 * f);
            Direction(t, 240, 300, 20);
        }
        // Life follows the room height so that drops can cross it: at height 768 and factor 1,
        // rain lives 154 steps at 7 a step, about 1078 pixels.
        const int32_t life = Life(double(Room_Current->height) * (rain ? 0.2 : 0.5) / f);
        Lives(t, life, life);
        const int32_t count = rain ? int32_t(pick(2, 5, 9)) : int32_t(pick(1, 3, 7));
        for (int32_t i = 0; i < count; ++i) {
            const double v = double(Random_Next()) / 4294967296.0, u = double(Random_Next()) / 4294967296.0;
            // The x and y passed in are not used here. In a room 1000 wide, rain starts between 0
            // and 1200, reaching past the right edge because it drifts left, and snow between -60
            // and 1140. The height is -30 to -10, just above the top.
            const float px = float(Room_Current->width * u * 1.2) - (rain ? 0 : 60);
            emit(rain ? kRain : kSnow, colour, 1, px, float(v * 20 - 30));
        }
        break;
    }
    default: break;
    }
}

namespace {

struct EffectArgs {
    int32_t kind;
    float   x, y;
    int32_t size, colour;
};

// Reads the five values that all the create functions share, starting at first: 0 when they lead
// the arguments, 1 when a layer or depth comes before them.
EffectArgs ReadEffect(RValue* args, int first)
{
    EffectArgs e;
    e.kind = Arg_GetInt32(args, first);
    e.x = Arg_GetFloat(args, first + 1);
    e.y = Arg_GetFloat(args, first + 2);
    e.size = Arg_GetInt32(args, first + 3);
    e.colour = Arg_GetInt32(args, first + 4);
    return e;
}

// Finds the effect system of a layer through a map keyed by layer id, and makes a new one when
// there is none or the stored handle no longer finds a system. If no element can be made, -1 is
// stored and returned.
int32_t LayerSystem(CLayer* layer)
{
    auto& systems = g_Particles.layerEffects;
    const auto at = systems.find(layer->id);
    if (at != systems.end() && ParticleSystem_Get(at->second)) return at->second;
    CLayerParticleElement* e = ParticleElement_CreateOnLayer(layer->id);
    const int32_t h = e ? ParticleSystem_Create(layer->id, false, e, -1) : -1;
    systems[layer->id] = h;
    return h;
}

} // namespace

void F_EffectCreateBelow(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    const EffectArgs e = ReadEffect(args, 0);
    // Needed before the call although Effect_Create does the same: the handle is read as an
    // argument, before that function runs, and would otherwise be the old one.
    Effects_Init();
    Effect_Create(g_Particles.effectBelow, e.kind, e.x, e.y, e.size, uint32_t(e.colour));
}

void F_EffectCreateAbove(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    const EffectArgs e = ReadEffect(args, 0);
    Effects_Init();
    Effect_Create(g_Particles.effectAbove, e.kind, e.x, e.y, e.size, uint32_t(e.colour));
}

void F_EffectCreateLayer(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    CLayer* layer = Particle_GetLayerArg(args, 0);
    const EffectArgs e = ReadEffect(args, 1);
    if (!layer) Error_Raise("Specified layer does not exist");
    // Keeps a missing layer from being used below, should Error_Raise return.
    if (!layer) return;
    Effect_Create(LayerSystem(layer), e.kind, e.x, e.y, e.size, uint32_t(e.colour));
}

void F_EffectCreateDepth(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    const int32_t depth = Arg_GetInt32(args, 0);
    const EffectArgs e = ReadEffect(args, 1);
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    // Uses a layer already at that depth if there is one, so repeated effects there share one
    // system; otherwise a dynamic layer is made.
    CLayer* layer = Layers_FindLayerAtDepth(room, depth, true);
    if (!layer) layer = Layers_CreateDynamicLayer(room, depth);
    if (!layer) return;
    Effect_Create(LayerSystem(layer), e.kind, e.x, e.y, e.size, uint32_t(e.colour));
}

// Empties the below and above systems only. Effects created on a layer or at a depth live in
// systems from LayerSystem and are left alone.
void F_EffectClear(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Undefined();
    ParticleSystem_ClearParticles(g_Particles.effectBelow);
    ParticleSystem_ClearParticles(g_Particles.effectAbove);
}
