// Emission and the step. Every random draw is taken from the program's one
// generator in the order written here: a seeded game repeats its particles,
// and tests/support/particle_model.py replays the same order.
#include "Files/Particles/ParticleState.h"
#include "Files/Graphics/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/Layers/Layers.h"
#include "Files/StdLib/StdLib.h"
#include "Files/World/World.h"

#include <algorithm>
#include <cmath>

namespace {

// Creates particles and advances them one step at a time. ParticleSystems_UpdateAll passes over
// the systems and hands those with autoUpdate to ParticleSystem_Update, which refreshes the matrix
// and then, for each active emitter, ages, moves and recolours its particles before its timers may
// emit more. Regions, direct creation and spawns all reserve space through MakeRoom and fill
// records through InitParticle. The live particles are the first `count` records of an emitter's
// vector, which is usually longer, and a resize moves them, so a Particle pointer must not be used
// after a spawn.
constexpr float kDegToRad = 3.1415927f / 180.0f;
constexpr double kTwoToMinus32 = 1.0 / 4294967296.0;

double Unit() { return double(Random_Next()) * kTwoToMinus32; }

// A triangle wave over 0..2: p up to 2, then back down.
float Fold(float p) { return p <= 2 ? p : 4 - p; }

int64_t DeltaMicros() { return BuiltinHost_DeltaTime(); }

} // namespace


// An empty, reversed or NaN range returns a without taking a draw, so whether a type has a real
// range affects the random sequence.
double Particles_Draw(double a, double b) { return b - a > 0 ? a + Random_Real(1) * (b - a) : a; }

// Returns a value between min and max: even for distribution 0, a bell around the middle for 1,
// and the bell split to both ends for 2. A range of 0 or less returns min and takes no draw.
float Particle_RandomDistributed(float min, float max, int32_t distribution)
{
    const float range = max - min;
    if (range <= 0) return min;
    double v;
    if (distribution == 1 || distribution == 2) {
        double h, f;
        // Rejection sampling: h lies in -3 to 3 and is kept with probability exp(-h*h/2), so h = 0
        // always passes and h = 2 about one time in seven. Each try takes two draws, so the number
        // of draws varies.
        do {
            h = (Unit() - 0.5) * 6;
            f = std::exp(-h * h / 2);
        } while (!(f > Unit()));
        // Maps h to 0..1. For distribution 1, h = 0 gives 0.5. For distribution 2, h = 0 gives 0
        // and h = -0.5 gives about 0.92, so values gather at both ends.
        if (distribution == 1) v = (h + 3) * 0.16666667;
        else v = (h < 0 ? h + 6 : h) * 0.16666667;
    } else {
        v = Random_Real(1);
    }
    return float(v * range + min);
}

namespace {

void ComputeColour(Particle* p)
{
    const int32_t* c = p->colourParams;
    // A newborn particle has age 0 and takes this branch, the only one that draws random colours.
    // The test on life also keeps the divisions below from dividing by zero.
    if (p->age < 1 || p->life < 1) {
        switch (p->colourMode) {
        case 0:
        case 1:
        case 2: p->colour = uint32_t(c[0]); break;
        case 3: {
            // Parameters are min and max pairs per channel, with red in the lowest byte: red 255,
            // green 128, blue 0 gives 0x0080FF. The mask wraps a channel beyond 255, while mode 4
            // clamps it.
            const uint32_t r = uint32_t(Particles_TruncToInt32(Particle_RandomDistributed(float(c[0]), float(c[1]), 0))) & 0xFF;
            const uint32_t g = uint32_t(Particles_TruncToInt32(Particle_RandomDistributed(float(c[2]), float(c[3]), 0))) & 0xFF;
            const uint32_t b = uint32_t(Particles_TruncToInt32(Particle_RandomDistributed(float(c[4]), float(c[5]), 0))) & 0xFF;
            p->colour = r | g << 8 | b << 16;
            break;
        }
        case 4: {
            auto ch = [](float v) { return std::clamp(v, 0.0f, 255.0f); };
            const float h = ch(Particle_RandomDistributed(float(c[0]), float(c[1]), 0));
            const float s = ch(Particle_RandomDistributed(float(c[2]), float(c[3]), 0));
            const float v = ch(Particle_RandomDistributed(float(c[4]), float(c[5]), 0));
            p->colour = Colour_FromHSV(HSVColour{h, s, v});
            break;
        }
        case 5: p->colour = Colour_Merge(uint32_t(c[0]), uint32_t(c[1]), float(Random_Real(1))); break;
        default: break;
        }
        return;
    }
    switch (p->colourMode) {
    case 0: p->colour = uint32_t(c[0]); break;
    case 1: p->colour = Colour_Merge(uint32_t(c[0]), uint32_t(c[1]), std::min(1.0f, float(p->age) / float(p->life))); break;
    case 2: {
        // t runs from 0 to 2 over the life: the first half blends colours 0 and 1, the second half
        // colours 1 and 2. Age 45 of life 60 gives 1.5, halfway between the last two.
        const float t = std::min(2.0f, 2.0f * float(p->age) / float(p->life));
        p->colour = t >= 1 ? Colour_Merge(uint32_t(c[1]), uint32_t(c[2]), t - 1) : Colour_Merge(uint32_t(c[0]), uint32_t(c[1]), t);
        break;
    }
    default: break;   // modes 3 to 5 keep their birth colour
    }
}

// Records are reused, so the fields of the previous particle are overwritten here. Age and the
// colour fields must be set before ComputeColour, which reads them and may draw.
void InitParticle(const ParticleSystem* s, float x, float y, int32_t typeIndex, const ParticleType* t, Particle* p)
{
    p->x = p->xprevious = x;
    p->y = p->yprevious = y;
    p->alive = true;
    p->type = typeIndex;
    p->speed = float(Particles_Draw(t->speed_min, t->speed_max));
    p->direction = float(Particles_Draw(t->dir_min, t->dir_max));
    p->angle = float(Particles_Draw(t->ang_min, t->ang_max));
    p->life = int32_t(Particles_Draw(t->life_min, t->life_max));
    p->age = 0;
    p->colourMode = t->colourMode;
    std::copy(t->colour, t->colour + 6, p->colourParams);
    ComputeColour(p);
    p->alpha = t->alpha1;
    // One draw serves both axes, so width and height grow together: x from 1 to 3 and y from 2 to
    // 6 with u = 0.5 give 2 and 4.
    const double u = Unit();
    p->xsize = float(t->size_xmin + (t->size_xmax - t->size_xmin) * u);
    p->ysize = float(t->size_ymin + (t->size_ymax - t->size_ymin) * u);
    p->startFrame = t->random ? int32_t(Random_Next() % 10000u) : t->frame;
    p->frame = float(p->startFrame);
    // In global space the particle no longer follows the system, so the system's rotation is added
    // to its direction at birth. At scale 1 and a rotation of 30 degrees this adds 30.
    if (s->global_space) p->direction += float(std::atan2(s->matrix[4], s->matrix[0]) * 57.295776);
    // Offsets the wiggle phase in Move, so particles born together do not swing in step.
    p->seed = int32_t(Random_Next() % 100000u);
}

// Room for `number` more particles, within the emitter's bound; the number
// that fits.
int64_t MakeRoom(ParticleSystem* s, ParticleEmitter* e, int64_t number)
{
    if (number <= 0) return 0;
    const int64_t fits = int64_t(PARTICLE_EMITTER_MAX) - e->count;
    if (number > fits) {
        // The warning is given once per system, not on each step that meets the limit.
        if (!s->capWarned) {
            DebugConsole.Output("particle system %d: an emitter holds %d particles, the limit; further particles are dropped\n", s->handle,
                                PARTICLE_EMITTER_MAX);
            s->capWarned = true;
        }
        number = std::max<int64_t>(fits, 0);
    }
    const int64_t need = int64_t(e->count) + number;
    // Grows with 100 spare records so that small emissions do not resize each time: 10 particles
    // in an empty emitter make 110 records.
    if (need >= int64_t(e->particles.size())) e->particles.resize(size_t(need + 100));
    return number;
}

} // namespace

void ParticleEmitter_CreateParticles(ParticleSystem* s, ParticleEmitter* e, float x, float y, int32_t type, int32_t number, bool fixedColour,
                                     uint32_t colour)
{
    // A type that does not exist makes nothing: no stale records counted live.
    const ParticleType* t = ParticleType_Get(type);
    if (!s || !e || !t) return;
    const int64_t n = MakeRoom(s, e, number);
    for (int64_t i = 0; i < n; ++i) {
        Particle* p = &e->particles[size_t(e->count)];
        InitParticle(s, x, y, type, t, p);
        // The colour is replaced after InitParticle has made its usual draws, so a fixed colour
        // leaves the random sequence unchanged. Mode 0 makes later steps keep it.
        if (fixedColour) {
            p->colourMode = 0;
            p->colourParams[0] = int32_t(colour);
            p->colour = colour;
        }
        e->count += 1;
    }
}

// Turns `number` into a count and scatters that many particles over the region. A whole number is
// a count, a fraction is a chance of one more, and a negative number is a chance of a single
// particle.
void ParticleEmitter_EmitInRegion(ParticleSystem* s, ParticleEmitter* e, float x, float y, float width, float height, int32_t shape,
                                  int32_t distribution, int32_t type, float number)
{
    if (!s || !e) return;
    double n = number;
    // A relative number scales with the area: 200 by 100 with number 5 gives 3 particles.
    if (e->relative) n = double(width) * height * number * 0.00003;
    if (!(n == n)) return;   // not a number: nothing to emit
    if (n < 0) {
        // -k emits one particle with a chance of 1 in k; between -1 and 0
        // there is no k, and nothing is emitted.
        const int64_t k = Particles_TruncToInt64(-n);
        if (k == 0) return;
        if (Random_Next() % uint64_t(k) != 0) return;
        n = 1;
    }
    // 2.3 gives two particles and a third with a chance of 0.3. The cap keeps the conversion in
    // range before MakeRoom cuts the count to what fits.
    int64_t whole = int64_t(std::min(n, 2.0e9));
    const double f = n - double(whole);
    if (f > 0 && f >= Unit()) whole += 1;
    if (whole == 0 || !ParticleType_Get(type)) return;
    whole = MakeRoom(s, e, whole);
    // The region is a corner c plus two edge vectors w and h, and a point is c + a*w + b*h with a
    // and b in 0..1. In global space corner and edges go through the matrix, so the region turns
    // and scales with the system.
    float cx = x, cy = y, wx = width, wy = 0, hx = 0, hy = height;
    if (s->global_space) {
        const float* m = s->matrix;
        // The matrix takes xdraw and xorigin off before scaling and adds xdraw back. Adding xdraw
        // here cancels the first part: unrotated at scale 1, x ends at x - xorigin + xdraw plus
        // the element's x.
        const float px = x + s->xdraw, py = y + s->ydraw;
        cx = px * m[0] + py * m[4] + m[12];
        cy = px * m[1] + py * m[5] + m[13];
        wx = width * m[0];
        wy = width * m[1];
        hx = height * m[4];
        hy = height * m[5];
    }
    const ParticleType* t = ParticleType_Get(type);
    for (int64_t i = 0; i < whole; ++i) {
        float a, b;
        // Points are drawn in the unit square and drawn again when outside the shape: 1 is the
        // inscribed ellipse, 2 the diamond, 3 the diagonal from corner to corner. Other values
        // keep the whole rectangle.
        for (;;) {
            a = Particle_RandomDistributed(0, 1, distribution);
            b = Particle_RandomDistributed(0, 1, distribution);
            // With both coordinates pushed to the ends, points would pile up in the corners.
            // Making one of them even, chosen at random, spreads the points along the edges. The
            // line uses only a, so it is left out.
            if (distribution == 2 && shape != 3) {
                const double g = Unit();
                const float u = float(Unit());
                if (g < 0.5) a = u;
                else b = u;
            }
            if (shape == 1 && (a - 0.5f) * (a - 0.5f) + (b - 0.5f) * (b - 0.5f) > 0.25f) continue;
            if (shape == 2 && std::fabs(a - 0.5f) + std::fabs(b - 0.5f) > 0.5f) continue;
            if (shape == 3) b = a;
            break;
        }
        Particle* p = &e->particles[size_t(e->count)];
        InitParticle(s, cx + a * wx + b * hx, cy + a * wy + b * hy, type, t, p);
        e->count += 1;
    }
}

void ParticleEmitter_Burst(int32_t system, int32_t emitter, int32_t type, float number)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    ParticleEmitter* e = ParticleEmitter_Get(system, emitter);
    if (!s || !e || !e->inUse || !e->enabled) return;
    ParticleEmitter_EmitInRegion(s, e, e->xmin, e->ymin, e->xmax - e->xmin, e->ymax - e->ymin, e->shape, e->distribution, type, number);
}

// Only stores the type and number; ParticleSystem_Update emits them when the emitter's delay or
// interval runs out.
void ParticleEmitter_Stream(int32_t system, int32_t emitter, int32_t type, float number)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (!s) {
        DebugConsole.Output("part_emitter_stream :: particle system does not exist!\n");
        return;
    }
    if (emitter < 0 || size_t(emitter) >= s->emitters.size()) {
        DebugConsole.Output("part_emitter_stream :: specified emitter does not exist\n");
        return;
    }
    s->emitters[size_t(emitter)]->parttype = type;
    s->emitters[size_t(emitter)]->number = number;
}

namespace {

double DrawTime(double a, double b, int32_t unit)
{
    // The bounds may come in either order. Equal bounds return at once and take no draw.
    const double lo = std::min(a, b), range = std::max(a, b) - lo;
    if (range == 0) return lo;
    if (unit == 1) {
        // Whole steps from lo up to lo + k; a range below one step has no
        // k to draw from and stays at lo.
        const uint64_t k = uint64_t(Particles_TruncToInt64(range));
        if (k == 0) return lo;
        return lo + double(Random_Next() % k);
    }
    return lo + Random_Real(range);
}

} // namespace

void ParticleEmitter_SetDelay(ParticleEmitter* e)
{
    if (e) e->delayLeft = DrawTime(e->delay_min, e->delay_max, e->delay_unit);
}

void ParticleEmitter_SetInterval(ParticleEmitter* e)
{
    if (e) e->intervalLeft = DrawTime(e->interval_min, e->interval_max, e->interval_unit);
}

void ParticleSystem_CreateParticlesColour(int32_t system, float x, float y, int32_t type, uint32_t colour, int32_t number)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (!s) {
        DebugConsole.Output("part_particles_create :: particle system does not exist!\n");
        return;
    }
    if (!ParticleType_Get(type)) {
        DebugConsole.Output("part_particles_create :: particle type does not exist!\n");
        return;
    }
    // Uses the first emitter that is in use and enabled, and makes one only when there is none.
    int32_t slot = -1;
    for (size_t i = 0; i < s->emitters.size() && slot < 0; ++i)
        if (s->emitters[i]->inUse && s->emitters[i]->enabled) slot = int32_t(i);
    if (slot < 0) slot = ParticleEmitter_Create(system);
    ParticleEmitter_CreateParticles(s, s->emitters[size_t(slot)], x, y, type, number, true, colour);
}

// ---- The step ---------------------------------------------------------------------

namespace {

// Builds the transform that moves the origin to zero, scales, rotates and moves to the draw
// position plus the element's offset. A point maps as x*m[0] + y*m[4] + m[12]. A system without an
// element keeps scale 1 and no extra angle or offset.
void BuildMatrix(ParticleSystem* s)
{
    float sx = 1, sy = 1, rot = 0, ox = 0, oy = 0;
    CLayer* layer = nullptr;
    CLayerElement* found = Room_Current && s->elementId != -1 ? Layers_FindElement(Room_Current, s->elementId, &layer) : nullptr;
    if (found && found->Kind() == LAYER_ELEMENT_PARTICLES) {
        auto* e = static_cast<CLayerParticleElement*>(found);
        sx = e->xScale;
        sy = e->yScale;
        rot = e->angle;
        ox = e->x;
        oy = e->y;
    }
    const float theta = (rot + s->angle) * 0.017453292f;
    const float c = std::cos(theta), sn = std::sin(theta);
    const float a = -(s->xdraw + s->xorigin), b = -(s->ydraw + s->yorigin);
    float* m = s->matrix;
    std::fill(m, m + 16, 0.0f);
    m[0] = sx * c;
    m[1] = -sx * sn;
    m[4] = sy * sn;
    m[5] = sy * c;
    m[10] = 1;
    m[15] = 1;
    // With xdraw 100, xorigin 10, scale 1 and no angle or offset this is -110 + 100 = -10, so the
    // point 110 lands on the draw position, 100.
    m[12] = sx * a * c + sy * b * sn + s->xdraw + ox;
    m[13] = -sx * a * sn + sy * b * c + s->ydraw + oy;
}

// Spawns of n (1 in -n when negative) particles of `type` at (x, y).
void Spawn(ParticleSystem* s, ParticleEmitter* e, int32_t n, int32_t type, float x, float y)
{
    if (n < 0) {
        const double r = double(Random_Next());
        // For n = -4 the product lies in 0 to 4 and truncates to 0 one time in four, which is when
        // a particle is made. An n of 0 takes no draw.
        if (int64_t(-double(n) * r * kTwoToMinus32) != 0) return;
        n = 1;
    }
    if (n > 0) ParticleEmitter_CreateParticles(s, e, x, y, type, n, false, 0);
}

// Moves the living particles down over the dead ones and keeps their order. The vector keeps its
// size for later emissions.
void Compact(ParticleEmitter* e)
{
    int32_t out = 0;
    for (int32_t i = 0; i < e->count; ++i) {
        if (!e->particles[size_t(i)].alive) continue;
        if (out != i) e->particles[size_t(out)] = e->particles[size_t(i)];
        ++out;
    }
    e->count = out;
}

void Age(ParticleSystem* s, ParticleEmitter* e)
{
    // The count is read again at each position: spawns join this pass.
    bool sameType = false;
    for (int32_t i = 0; i < e->count; ++i) {
        Particle* p = &e->particles[size_t(i)];
        const ParticleType* t = ParticleType_Get(p->type);
        p->age += 1;
        // Position and type are copied because a spawn may resize the vector and leave p dangling.
        const float x = p->x, y = p->y;
        const int32_t own = p->type;
        // A particle with life 30 dies on its 30th step. One whose type is gone still dies, but
        // spawns nothing.
        if (p->life <= p->age) {
            p->alive = false;
            if (t) Spawn(s, e, t->death_number, t->death_type, x, y);
            continue;
        }
        if (!t || t->step_number == 0) continue;
        // Since spawns join this pass, a type that spawned itself each step would keep lengthening
        // the loop, so it stops here before spawning.
        if (t->step_type == own) {
            sameType = true;
            break;
        }
        Spawn(s, e, t->step_number, t->step_type, x, y);
    }
    // The list is compacted before the error unwinds, so particles already
    // marked dead do not die (and spawn) again in the next step.
    Compact(e);
    if (sameType) Error_Raise("Error: a particle cannot spawn another of the same type");
}

void Move(ParticleEmitter* e)
{
    for (int32_t i = 0; i < e->count; ++i) {
        Particle* p = &e->particles[size_t(i)];
        const ParticleType* t = ParticleType_Get(p->type);
        if (!t) continue;
        p->xprevious = p->x;
        p->yprevious = p->y;
        p->speed += t->speed_incr;
        if (p->speed < 0) p->speed = 0;
        p->direction += t->dir_incr;
        p->angle += t->ang_incr;
        // Gravity is added to the velocity as a vector, and the sum is turned back into speed and
        // direction. Screen y grows downward, so the vertical parts carry a minus sign.
        if (t->grav_amount != 0) {
            const float d = p->direction * kDegToRad, g = t->grav_dir * kDegToRad;
            const float vx = std::cos(d) * p->speed + std::cos(g) * t->grav_amount;
            const float vy = -std::sin(d) * p->speed - std::sin(g) * t->grav_amount;
            if (vx == 0) {
                // Straight up or down; no velocity at all keeps the direction.
                if (vy > 0) p->direction = 270;
                else if (vy < 0) p->direction = 90;
            } else {
                // Converts the screen angle to degrees counted anticlockwise: right and down (1,
                // 1) gives a = 45 and direction 315, right and up (1, -1) gives 45.
                const float a = std::atan2(vy, vx) * (180.0f / 3.1415927f);
                p->direction = a > 0 ? 360 - a : -a;
            }
            // Wraps into one turn: -30 becomes 330 and 725 becomes 5.
            p->direction -= std::floor(p->direction / 360) * 360;
            p->speed = std::sqrt(vx * vx + vy * vy);
        }
        float speed = p->speed, dir = p->direction;
        // Wiggle bends only this step's movement; the stored speed and direction stay as they
        // were, so it does not build up. Fold minus 1 swings between -1 and 1, every 24 steps for
        // direction and every 20 for speed. With seed 0 and age 12 the direction gets the full
        // dir_wiggle.
        if (t->speed_wiggle != 0 || t->dir_wiggle != 0) {
            const float pd = float((p->age + 3 * p->seed) % 24) / 6.0f;
            const float ps = float((p->age + 4 * p->seed) % 20) / 5.0f;
            speed = (Fold(ps) - 1) * t->speed_wiggle + speed;
            dir = (Fold(pd) - 1) * t->dir_wiggle + dir;
        }
        const float r = dir * kDegToRad;
        p->x += std::cos(r) * speed;
        p->y -= std::sin(r) * speed;
    }
}

void UpdateColour(ParticleEmitter* e)
{
    for (int32_t i = 0; i < e->count; ++i) {
        Particle* p = &e->particles[size_t(i)];
        const ParticleType* t = ParticleType_Get(p->type);
        if (!t) continue;
        p->xsize = std::max(0.0f, p->xsize + t->size_xincr);
        p->ysize = std::max(0.0f, p->ysize + t->size_yincr);
        ComputeColour(p);
        // f runs from 0 to 2 over the life: alpha1 to alpha2 in the first half, alpha2 to alpha3
        // in the second. Age 15 of life 60 gives 0.5, the mean of alpha1 and alpha2.
        const float f = p->life < 1 ? 1.0f : 2.0f * float(p->age) / float(p->life);
        p->alpha = f < 1 ? (1 - f) * t->alpha1 + f * t->alpha2 : (f - 1) * t->alpha3 + (2 - f) * t->alpha2;
        if (t->sprite < 0) continue;
        const CSprite* sprite = Sprite_Get(t->sprite);
        if (!sprite || sprite->numFrames < 1) continue;
        if (!t->animate) p->frame = float(p->startFrame);
        else if (t->stretch) p->frame = float(p->age) * float(sprite->numFrames) / float(p->life) + float(p->startFrame);
        else p->frame += 1;
    }
}

} // namespace

void Particle_ComputeColour(Particle* p) { ComputeColour(p); }

void ParticleSystem_Update(int32_t handle)
{
    ParticleSystem* s = ParticleSystem_Get(handle);
    if (!s) return;
    // The matrix must be current before any emitter runs, since emission in global space reads it.
    // One supplied by the caller is left alone.
    if (!s->matrixFromCaller) BuildMatrix(s);
    const float dt = float(double(DeltaMicros()) * 0.000001);
    for (size_t i = 0; i < s->emitters.size(); ++i) {
        ParticleEmitter* e = s->emitters[i];
        // A draining emitter is no longer in use, but its particles still live out their time.
        // ParticleEmitter_Burst refuses it, so it gains no new stream, and draining ends once it
        // is empty.
        if (!e->enabled || !(e->inUse || e->draining)) continue;
        Age(s, e);
        Move(e);
        UpdateColour(e);
        // The delay runs out first and ends in one burst; intervals count only after that. Unit 1
        // counts steps, other units count seconds. Particle ages count steps in either case.
        if (e->delayLeft > 0) {
            e->delayLeft -= e->delay_unit == 1 ? 1.0 : double(dt);
            if (e->delayLeft <= 0) ParticleEmitter_Burst(handle, int32_t(i), e->parttype, e->number);
        } else {
            // Mode 1 stops after the delay's burst. Other modes burst at most once a step, and the
            // interval is drawn afresh without carrying the overshoot: an interval of 0.05 s with
            // steps of 0.1 s gives one burst per step.
            if (e->mode != 1) {
                e->intervalLeft -= e->interval_unit == 1 ? 1.0 : double(dt);
                if (e->intervalLeft <= 0) {
                    ParticleEmitter_Burst(handle, int32_t(i), e->parttype, e->number);
                    ParticleEmitter_SetInterval(e);
                }
            }
            if (e->count == 0) e->draining = false;
        }
    }
}

namespace {
void UpdateIfAutomatic(ParticleSystem* s, void*)
{
    if (s->autoUpdate) ParticleSystem_Update(s->handle);
}
} // namespace

void ParticleSystems_UpdateAll() { ParticleSystems_ForEach(UpdateIfAutomatic, nullptr); }
