// The particle step, emission and tables without a device: single steps
// against hand-worked values, emission counts and places over many bursts,
// delays and intervals in steps and seconds, global space, slot reuse and
// the sorted handle list.
#include "Files/Particles/Particles.h"
#include "Files/StdLib/Random.h"
#include "Files/World/World.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace particle_step_test {
namespace {

int64_t g_delta = 1000000 / 60;
int64_t Delta() { return g_delta; }

class ParticleStep : public ::testing::Test {
protected:
    int32_t ps = -1, em = -1, ty = -1;
    BuiltinHostHooks hooks{.deltaTime = Delta};
    void SetUp() override
    {
        ParticleSystems_DestroyAll();
        ParticleTypes_FreeAll();
        BuiltinVariables_SetHostHooks(&hooks);
        g_delta = 1000000 / 60;
        Random_SetSeed(7);
        ty = ParticleType_Create();
        ParticleType_Reset(ty);
        ps = ParticleSystem_Create(-1, true, nullptr, -1);
        em = ParticleEmitter_Create(ps);
    }
    void TearDown() override
    {
        ParticleSystems_DestroyAll();
        ParticleTypes_FreeAll();
        BuiltinVariables_SetHostHooks(nullptr);
    }
    ParticleType* T() { return ParticleType_Get(ty); }
    ParticleSystem* S() { return ParticleSystem_Get(ps); }
    ParticleEmitter* E() { return ParticleEmitter_Get(ps, em); }
    Particle& P(int i = 0) { return E()->particles[size_t(i)]; }
    void One(float x = 0, float y = 0) { ParticleEmitter_CreateParticles(S(), E(), x, y, ty, 1, false, 0); }
};

TEST_F(ParticleStep, SingleStepsAgainstHandWorkedValues)
{
    // Speed 2 along 0 under gravity 1 at 270: velocity (2, 1) on screen.
    T()->speed_min = T()->speed_max = 2;
    T()->grav_amount = 1;
    One();
    ParticleSystem_Update(ps);
    EXPECT_NEAR(P().direction, 333.43, 0.01);
    EXPECT_NEAR(P().speed, std::sqrt(5.0), 1e-5);
    EXPECT_NEAR(P().x, 2, 1e-4);
    EXPECT_NEAR(P().y, 1, 1e-4);

    // Gravity that cancels the motion exactly keeps the old direction.
    ParticleSystem_ClearParticles(ps);
    T()->dir_min = T()->dir_max = 30;
    T()->grav_dir = 30;
    T()->grav_amount = -2;
    One(5, 5);
    ParticleSystem_Update(ps);
    EXPECT_EQ(P().speed, 0);
    EXPECT_EQ(P().direction, 30);
    EXPECT_EQ(P().x, 5);
    EXPECT_EQ(P().y, 5);
    T()->dir_min = T()->dir_max = 0;
    T()->grav_dir = 270;

    // A negative speed increment stops at 0; sizes clamp at 0.
    ParticleSystem_ClearParticles(ps);
    T()->grav_amount = 0;
    T()->speed_min = T()->speed_max = 0.5f;
    T()->speed_incr = -2;
    T()->size_xincr = T()->size_yincr = -3;
    One(10, 10);
    ParticleSystem_Update(ps);
    EXPECT_EQ(P().speed, 0);
    EXPECT_EQ(P().x, 10);
    EXPECT_EQ(P().xsize, 0);
    EXPECT_EQ(P().ysize, 0);
}

TEST_F(ParticleStep, WigglePhasesMoveButKeepTheStoredMotion)
{
    struct Case {
        int32_t seed;
        float speedWiggle, dirWiggle;
        float dx, dy;   // displacement of the first step (age 1)
    } cases[] = {
        // ps = (1 + 4 seed) mod 20 / 5, folded; speed' = (t - 1) w + 2.
        {0, 1, 0, 2 + (0.2f - 1), 0},
        {1, 1, 0, 2 + (1.0f - 1), 0},
        {2, 1, 0, 2 + (1.8f - 1), 0},
        // (1 + 12) mod 20 / 5 = 2.6 folds back to 1.4.
        {3, 1, 0, 2 + (1.4f - 1), 0},
        // pd = (1 + 3 seed) mod 24 / 6: seed 3 gives 10/6, so the
        // direction turns by (10/6 - 1) * 90 = 60 degrees.
        {3, 0, 90, 2 * std::cos(60 * 3.1415927f / 180), -2 * std::sin(60 * 3.1415927f / 180)},
    };
    T()->speed_min = T()->speed_max = 2;
    for (const Case& c : cases) {
        ParticleSystem_ClearParticles(ps);
        T()->speed_wiggle = c.speedWiggle;
        T()->dir_wiggle = c.dirWiggle;
        One();
        P().seed = c.seed;
        ParticleSystem_Update(ps);
        EXPECT_NEAR(P().x, c.dx, 1e-4) << c.seed;
        EXPECT_NEAR(P().y, c.dy, 1e-4) << c.seed;
        EXPECT_EQ(P().speed, 2) << c.seed;
        EXPECT_EQ(P().direction, 0) << c.seed;
    }
}

TEST_F(ParticleStep, AlphaAndColourOverLife)
{
    // alphas 1, 0.5, 0: life 20 at age 15 is life 10 at age 7.5; near
    // the end of a long life the alpha nears 0.
    struct AlphaCase {
        int32_t life, age;
        float alpha;
    } alphas[] = {{10, 5, 0.5f}, {20, 15, 0.25f}, {1000, 999, 0.001f}, {10, 1, 0.9f}};
    T()->alpha1 = 1;
    T()->alpha2 = 0.5f;
    T()->alpha3 = 0;
    for (const AlphaCase& c : alphas) {
        ParticleSystem_ClearParticles(ps);
        One();
        P().life = c.life;
        P().age = c.age - 1;   // the step ages it first
        ParticleSystem_Update(ps);
        ASSERT_EQ(E()->count, 1) << c.life << " " << c.age;
        EXPECT_NEAR(P().alpha, c.alpha, 1e-6) << c.life << " " << c.age;
    }
    // Mode 2 over a life of 10: c1, c2, c3 at ages 0, 5, 10.
    Particle p;
    p.colourMode = 2;
    p.colourParams[0] = 0x0000FF;
    p.colourParams[1] = 0x00FF00;
    p.colourParams[2] = 0xFF0000;
    p.life = 10;
    const std::pair<int32_t, uint32_t> mode2[] = {{0, 0x0000FF}, {5, 0x00FF00}, {10, 0xFF0000}};
    for (const auto& [age, colour] : mode2) {
        p.age = age;
        Particle_ComputeColour(&p);
        EXPECT_EQ(p.colour, colour) << age;
    }
    // Modes 3 to 5 draw at birth and keep that colour.
    for (int mode = 3; mode <= 5; ++mode) {
        Particle q;
        q.colourMode = mode;
        const int32_t params[6] = {0, 255, 0, 255, 0, 255};
        std::copy(params, params + 6, q.colourParams);
        if (mode == 5) {
            q.colourParams[0] = 0x000000;
            q.colourParams[1] = 0xFFFFFF;
        }
        q.life = 10;
        q.age = 0;
        Particle_ComputeColour(&q);
        const uint32_t birth = q.colour;
        for (q.age = 1; q.age <= 10; ++q.age) {
            Particle_ComputeColour(&q);
            EXPECT_EQ(q.colour, birth) << mode;
        }
    }
}

TEST_F(ParticleStep, LivesSpawnsAndTheBound)
{
    // A life of 1 ends at the first update.
    T()->life_min = T()->life_max = 1;
    One();
    ParticleSystem_Update(ps);
    EXPECT_EQ(E()->count, 0);

    // Death number -1: exactly one particle of the death type per death.
    const int32_t child = ParticleType_Create();
    ParticleType_Get(child)->life_min = ParticleType_Get(child)->life_max = 1000;
    T()->death_type = child;
    T()->death_number = -1;
    ParticleEmitter_CreateParticles(S(), E(), 0, 0, ty, 50, false, 0);
    ParticleSystem_Update(ps);
    EXPECT_EQ(E()->count, 50);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(P(i).type, child);

    // Step number -3: about one step particle in three per particle.
    ParticleSystem_ClearParticles(ps);
    T()->death_number = 0;
    T()->life_min = T()->life_max = 1000;
    T()->step_type = child;
    T()->step_number = -3;
    ParticleEmitter_CreateParticles(S(), E(), 0, 0, ty, 300, false, 0);
    for (int k = 0; k < 10; ++k) ParticleSystem_Update(ps);
    const int spawned = E()->count - 300;
    EXPECT_NEAR(spawned, 1000, 120);

    // A type that dies into itself with a life of 1 grows within its pass
    // until the emitter's bound, then stops.
    // One console line says so, once per system however often it is hit.
    static std::vector<std::string> lines;
    lines.clear();
    LogCapture_Set([](const char* line) { lines.push_back(line); });
    ParticleSystem_ClearParticles(ps);
    T()->step_number = 0;
    T()->life_min = T()->life_max = 0;
    T()->death_type = ty;
    T()->death_number = 2;
    One();
    ParticleSystem_Update(ps);
    EXPECT_EQ(E()->count, 0);   // every one dies in the same pass
    EXPECT_TRUE(S()->capWarned);
    One();
    ParticleSystem_Update(ps);
    LogCapture_Set(nullptr);
    const std::string bound = "particle system " + std::to_string(ps) + ": an emitter holds 1000000 particles, the limit; further particles are dropped\n";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), bound), 1) << (lines.empty() ? std::string("no lines") : lines.front());

    // Emitting a type that does not exist makes nothing.
    ParticleSystem_ClearParticles(ps);
    ParticleEmitter_CreateParticles(S(), E(), 0, 0, 999, 5, false, 0);
    EXPECT_EQ(E()->count, 0);
}

TEST_F(ParticleStep, DelaysAndIntervals)
{
    T()->life_min = T()->life_max = 1000;
    E()->parttype = ty;
    E()->number = 1;
    E()->mode = 0;
    E()->delay_min = E()->delay_max = 3;
    ParticleEmitter_SetDelay(E());
    std::vector<int> counts;
    for (int k = 0; k < 5; ++k) {
        ParticleSystem_Update(ps);
        counts.push_back(E()->count);
    }
    EXPECT_EQ(counts, (std::vector<int>{0, 0, 1, 2, 3}));

    // Half a second in seconds: twice a second at 60 and at 30 steps a second.
    for (int rate : {60, 30}) {
        ParticleSystem_ClearParticles(ps);
        g_delta = 1000000 / rate;
        E()->delay_min = E()->delay_max = 0;
        ParticleEmitter_SetDelay(E());
        E()->interval_unit = 0;
        E()->interval_min = E()->interval_max = 0.5;
        ParticleEmitter_SetInterval(E());
        for (int k = 0; k < rate * 2; ++k) ParticleSystem_Update(ps);
        EXPECT_NEAR(E()->count, 4, 1) << rate;
    }

    // Whole steps from 10 to 19 for a delay of 10 to 20; a range below one
    // step takes its lower bound.
    int lo = 100, hi = -1;
    E()->delay_unit = 1;
    E()->delay_min = 10;
    E()->delay_max = 20;
    for (int k = 0; k < 400; ++k) {
        ParticleEmitter_SetDelay(E());
        lo = std::min(lo, int(E()->delayLeft));
        hi = std::max(hi, int(E()->delayLeft));
        ASSERT_EQ(E()->delayLeft, std::floor(E()->delayLeft));
    }
    EXPECT_EQ(lo, 10);
    EXPECT_EQ(hi, 19);
    E()->delay_min = 4;
    E()->delay_max = 4.5;
    ParticleEmitter_SetDelay(E());
    EXPECT_EQ(E()->delayLeft, 4);
}

TEST_F(ParticleStep, EmissionCountsAndPlaces)
{
    T()->life_min = 5;
    T()->life_max = 10;
    struct Case {
        const char* label;
        float number;
        bool relative;
        float w, h;
        double mean, tolerance;
    } cases[] = {
        {"2.5", 2.5f, false, 10, 10, 2.5, 0.15},
        {"-4", -4, false, 10, 10, 0.25, 0.05},
        {"-1", -1, false, 10, 10, 1, 0},
        {"-0.5", -0.5f, false, 10, 10, 0, 0},
        {"relative", 1, true, 200, 50, 0.3, 0.05},
    };
    for (const Case& c : cases) {
        E()->relative = c.relative;
        int64_t total = 0;
        int minimum = 1 << 30, maximum = 0;
        for (int k = 0; k < 1000; ++k) {
            ParticleSystem_ClearParticles(ps);
            ParticleEmitter_EmitInRegion(S(), E(), 0, 0, c.w, c.h, 0, 0, ty, c.number);
            total += E()->count;
            minimum = std::min(minimum, E()->count);
            maximum = std::max(maximum, E()->count);
        }
        EXPECT_NEAR(double(total) / 1000, c.mean, c.tolerance + 1e-9) << c.label;
        if (std::string(c.label) == "2.5") {
            EXPECT_EQ(minimum, 2);
            EXPECT_EQ(maximum, 3);
        }
    }
    E()->relative = false;

    // A line region: every particle on the diagonal; lives 5 to 9.
    ParticleSystem_ClearParticles(ps);
    ParticleEmitter_EmitInRegion(S(), E(), 10, 20, 100, 50, 3, 0, ty, 200);
    int lifeLo = 100, lifeHi = 0;
    for (int i = 0; i < E()->count; ++i) {
        EXPECT_NEAR((P(i).x - 10) / 100, (P(i).y - 20) / 50, 1e-5);
        lifeLo = std::min(lifeLo, P(i).life);
        lifeHi = std::max(lifeHi, P(i).life);
    }
    EXPECT_EQ(lifeLo, 5);
    EXPECT_EQ(lifeHi, 9);

    // Gaussian spreads crowd the middle, inverse gaussian the edges.
    const std::pair<int32_t, std::pair<double, double>> spreads[] = {{0, {0.45, 0.55}}, {1, {0.75, 1.0}}, {2, {0.0, 0.25}}};
    for (const auto& [distribution, band] : spreads) {
        ParticleSystem_ClearParticles(ps);
        ParticleEmitter_EmitInRegion(S(), E(), 0, 0, 1, 1, 3, distribution, ty, 2000);
        int middle = 0;
        for (int i = 0; i < E()->count; ++i) middle += std::fabs(P(i).x - 0.5) < 0.25;
        const double share = double(middle) / E()->count;
        EXPECT_GE(share, band.first) << distribution;
        EXPECT_LE(share, band.second) << distribution;
    }
}

TEST_F(ParticleStep, GlobalSpaceTurnsAndMapsThroughTheSystem)
{
    T()->life_min = T()->life_max = 100;
    S()->global_space = true;
    S()->angle = 90;
    S()->xdraw = 100;
    S()->ydraw = 50;
    ParticleSystem_Update(ps);   // builds the matrix
    ParticleEmitter_EmitInRegion(S(), E(), 10, 0, 0, 0, 0, 0, ty, 1);
    ASSERT_EQ(E()->count, 1);
    // (10, 0) of the system turned a quarter about its position.
    EXPECT_NEAR(P().x, 100, 1e-3);
    EXPECT_NEAR(P().y, 40, 1e-3);
    EXPECT_NEAR(P().direction, 90, 1e-3);
}

TEST_F(ParticleStep, TablesReuseSlotsAndKeepTheHandleListSorted)
{
    ParticleTypes_FreeAll();
    const int32_t a = ParticleType_Create(), b = ParticleType_Create(), c = ParticleType_Create();
    EXPECT_EQ(std::vector<int32_t>({a, b, c}), std::vector<int32_t>({0, 1, 2}));
    ParticleType_Destroy(1);
    EXPECT_EQ(ParticleType_Create(), 1);
    EXPECT_EQ(ParticleTypes_Count(), 3);

    // Reset keeps the blend and the last three colour parameters.
    ParticleType_Get(0)->additive = true;
    ParticleType_Get(0)->colour[4] = 77;
    ParticleType_Get(0)->colourMode = 3;
    ParticleType_Reset(0);
    EXPECT_TRUE(ParticleType_Get(0)->additive);
    EXPECT_EQ(ParticleType_Get(0)->colour[4], 77);
    EXPECT_EQ(ParticleType_Get(0)->colourMode, 0);
    EXPECT_EQ(ParticleType_Get(0)->colour[0], 0xFFFFFF);

    for (int32_t h : {0x900000, 0x800000, 0xA00000}) EXPECT_EQ(ParticleSystem_Create(-1, true, nullptr, h), h);
    EXPECT_EQ(ParticleSystems_ListCapacity(), 4);
    EXPECT_EQ(ParticleSystem_Get(0x800000)->handle, 0x800000);
    EXPECT_EQ(ParticleSystem_Get(0x7FFFFF), nullptr);
    EXPECT_EQ(ParticleSystem_Get(-1), nullptr);
    // A handle the list holds already, or one below its base, goes to the
    // index table instead.
    const int32_t again = ParticleSystem_Create(-1, true, nullptr, 0x900000);
    EXPECT_LT(again, 0x800000);
    EXPECT_EQ(ParticleSystem_Create(-1, true, nullptr, 5) < 0x800000, true);
    ParticleSystem_Destroy(0x900000);
    ParticleSystem_Destroy(0xA00000);
    EXPECT_EQ(ParticleSystems_ListCount(), 1);
    EXPECT_EQ(ParticleSystems_ListCapacity(), 2);

    // A draining emitter's slot is not handed out again.
    ParticleEmitter_Destroy(ps, em);
    EXPECT_EQ(ParticleEmitter_Create(ps), 1);
    ParticleSystem_Update(ps);   // slot 0 holds no particles: free again
    EXPECT_EQ(ParticleEmitter_Create(ps), 0);
    EXPECT_EQ(ParticleEmitters_Live(), 2 + 0);
}

} // namespace
} // namespace particle_step_test
