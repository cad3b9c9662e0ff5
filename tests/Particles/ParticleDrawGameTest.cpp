// Particle drawing read back from surfaces on lavapipe, in one game run by
// vantor: which of two overlapping particles shows for each draw order,
// a shape outside the 14 drawing nothing, the particle's and the system's
// colours multiplied and truncated, a disabled emitter's particles left
// undrawn and unmoved, and an additive type adding to what lies below.
#include "tests/Graphics_API/DirectX11/ScriptedGame.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace particle_draw_game_test {
namespace {

class ParticleDrawGame : public ScriptedGame {};

// A square type of 12.8 pixels that stands still (a shape and a blend may
// be given), in global $name.
Script& SquareType(Script& s, const std::string& name, const std::string& shape = "2")
{
    return s.Set(name, "part_type_create", {})
        .Do("part_type_shape", {"$" + name, shape})
        .Do("part_type_size", {"$" + name, "0.2", "0.2", "0", "0"})
        .Do("part_type_life", {"$" + name, "100", "100"});
}

// A system drawn into a fresh 32 x 32 surface cleared to `background`; the
// pixel at (16, 16) is printed under `label`.
Script& DrawAndRead(Script& s, const std::string& ps, const std::string& background, const std::string& label)
{
    const std::string surface = "s_" + label;
    return s.Set(surface, "surface_create", {"32", "32"})
        .Do("surface_set_target", {"$" + surface})
        .Do("draw_clear", {background})
        .Do("part_system_drawit", {"$" + ps})
        .Do("surface_reset_target", {})
        .Print(label, "surface_getpixel", {"$" + surface, "16", "16"});
}

TEST_F(ParticleDrawGame, OrderShapesColoursAndBlends)
{
    Script s;
    SquareType(s, "t", "2");
    SquareType(s, "none", "14");
    SquareType(s, "add", "2").Do("part_type_blend", {"$add", "1"});
    // Red first, then green, at one place: the newer shows unless the order
    // is new to old.
    for (const char* order : {"1", "0"}) {
        const std::string ps = std::string("order") + order;
        s.Set(ps, "part_system_create", {})
            .Do("part_system_draw_order", {"$" + ps, order})
            .Do("part_particles_create_colour", {"$" + ps, "16", "16", "$t", "255", "1"})
            .Do("part_particles_create_colour", {"$" + ps, "16", "16", "$t", "65280", "1"});
        DrawAndRead(s, ps, "0", ps);
    }
    s.Set("shape14", "part_system_create", {}).Do("part_particles_create_colour", {"$shape14", "16", "16", "$none", "255", "1"});
    DrawAndRead(s, "shape14", "16711680", "shape14");
    // 128 of the particle times 128 of the system: 64 in each channel.
    s.Set("grey", "part_system_create", {})
        .Do("part_system_colour", {"$grey", "8421504", "1"})
        .Do("part_particles_create_colour", {"$grey", "16", "16", "$t", "8421504", "1"});
    DrawAndRead(s, "grey", "0", "grey");
    // A disabled emitter: nothing drawn, nothing moved by the updates.
    s.Set("off", "part_system_create", {})
        .Set("offem", "part_emitter_create", {"$off"})
        .Do("part_emitter_region", {"$off", "$offem", "16", "16", "16", "16", "0", "0"})
        .Do("part_emitter_burst", {"$off", "$offem", "$t", "3"})
        .Do("part_emitter_enable", {"$off", "$offem", "0"})
        .Do("part_system_update", {"$off"})
        .Do("part_system_update", {"$off"});
    DrawAndRead(s, "off", "0", "disabled");
    s.Print("disabledcount", "part_particles_count", {"$off"});
    // Red added onto dark blue.
    s.Set("adds", "part_system_create", {}).Do("part_particles_create_colour", {"$adds", "16", "16", "$add", "255", "1"});
    DrawAndRead(s, "adds", "8388608", "additive");
    Run(s);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(printed["order1"], std::to_string(0x00FF00)) << "old to new: the newer on top\n" << result.output;
    EXPECT_EQ(printed["order0"], std::to_string(0x0000FF)) << "new to old: the older on top";
    EXPECT_EQ(printed["shape14"], std::to_string(0xFF0000)) << "shape 14 draws nothing";
    EXPECT_EQ(printed["grey"], std::to_string(0x404040));
    EXPECT_EQ(printed["disabled"], "0");
    EXPECT_EQ(printed["disabledcount"], "3");
    EXPECT_EQ(printed["additive"], std::to_string(0x8000FF));
}

} // namespace
} // namespace particle_draw_game_test
