// The legacy effects without a device or a room: the speed factor from the
// frame rate and the counted frames, kind 12 making the systems and the 35
// types but no particles, the three sizes, an explosion's speeds and lives
// at 60 steps a second, effect_clear, and rain and snow needing a room.
#include "Files/Particles/Particles.h"
#include "Files/Script/Script.h"
#include "Files/Script/VarNames.h"
#include "Files/StdLib/Random.h"
#include "Files/World/World.h"
#include "tests/support/BuiltinInvoke.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace particle_effects_test {
namespace {

double g_rate = 30;
int32_t g_fps = 30;
double Rate() { return g_rate; }
int32_t Fps() { return g_fps; }

class ParticleEffects : public ::testing::Test {
protected:
    BuiltinHostHooks hooks{};
    void SetUp() override
    {
        Script_Module().init(RuntimeSettings{.headless = true});
        VarNames_Init(0, 64);
        Script_SetMainThread();
        Function_ClearAll();
        Particle_InitFunctions();
        ParticleSystems_DestroyAll();
        ParticleTypes_FreeAll();
        hooks.frameRateGet = Rate;
        hooks.fps = Fps;
        BuiltinVariables_SetHostHooks(&hooks);
        g_rate = 30;
        g_fps = 30;
        Random_SetSeed(11);
    }
    void TearDown() override
    {
        ParticleSystems_DestroyAll();
        ParticleTypes_FreeAll();
        BuiltinVariables_SetHostHooks(nullptr);
        Function_ClearAll();
        VarNames_Free();
    }
    static std::string Call(const char* name, std::vector<RValue> args)
    {
        RValue result;
        const std::string error = Builtin_Invoke(name, args, &result);
        ValueFree(&result);
        return error;
    }
    static std::vector<RValue> Effect(double kind, double size) { return {RValue_Number(kind), RValue_Number(50), RValue_Number(60), RValue_Number(size), RValue_Number(255)}; }
};

TEST_F(ParticleEffects, KindTwelveMakesSystemsAndTypesButNoParticles)
{
    ASSERT_EQ(Call("effect_create_below", Effect(12, 1)), "");
    EXPECT_EQ(ParticleTypes_Count(), 35);
    EXPECT_EQ(ParticleSystems_IndexTableLength(), 2);
    EXPECT_EQ(ParticleSystem_CountParticles(0) + ParticleSystem_CountParticles(1), 0);
    // Without a room, rain and snow make nothing; a ring makes one.
    ASSERT_EQ(Room_Current, nullptr);
    Call("effect_create_above", Effect(10, 2));
    Call("effect_create_above", Effect(11, 2));
    EXPECT_EQ(ParticleSystem_CountParticles(1), 0);
    Call("effect_create_above", Effect(1, 2));
    EXPECT_EQ(ParticleSystem_CountParticles(1), 1);
    // effect_clear empties both.
    Call("effect_create_below", Effect(3, 0));
    EXPECT_EQ(ParticleSystem_CountParticles(0), 75);
    Call("effect_clear", {});
    EXPECT_EQ(ParticleSystem_CountParticles(0) + ParticleSystem_CountParticles(1), 0);
}

TEST_F(ParticleEffects, SizesAndTheSpeedFactor)
{
    // Fireworks: 75 / 150 / 250 particles; sizes 1, 3 and -1 are medium.
    const std::pair<double, int> sizes[] = {{0, 75}, {2, 250}, {1, 150}, {3, 150}, {-1, 150}};
    for (const auto& [size, count] : sizes) {
        Call("effect_clear", {});
        Call("effect_create_below", Effect(3, size));
        EXPECT_EQ(ParticleSystem_CountParticles(0), count) << size;
    }
    // At 60 steps a second at full speed f = 0.5: a small explosion's burst
    // moves at 1 pixel a step and lives 20 to 29 steps.
    g_rate = 60;
    g_fps = 60;
    for (const auto& [size, speed] : {std::pair<double, float>{0, 1.0f}, {1, 2.0f}, {2, 3.5f}}) {
        Call("effect_clear", {});
        Call("effect_create_below", Effect(0, size));
        const ParticleSystem* s = ParticleSystem_Get(0);
        ASSERT_NE(s, nullptr);
        const ParticleEmitter* e = s->emitters[0];
        ASSERT_EQ(e->count, 21);
        for (int i = 0; i < 20; ++i) EXPECT_FLOAT_EQ(e->particles[size_t(i)].speed, speed) << size;
        if (size == 0)
            for (int i = 0; i < 20; ++i) {
                EXPECT_GE(e->particles[size_t(i)].life, 20);
                EXPECT_LT(e->particles[size_t(i)].life, 30);
            }
        // The centre, in black, comes after the burst.
        EXPECT_EQ(e->particles[20].colour, 0u);
    }
    // Running slower than the rate asked: the factor follows the frames counted.
    g_fps = 40;
    Call("effect_clear", {});
    Call("effect_create_below", Effect(0, 0));
    EXPECT_FLOAT_EQ(ParticleSystem_Get(0)->emitters[0]->particles[0].speed, 2 * 30.0f / 40);
}

} // namespace
} // namespace particle_effects_test
