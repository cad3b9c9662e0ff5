// The physics script fuzz target's seeds are the encoder's output: every
// call with everyday arguments, then with each of the numbers the library
// refuses, the joints' value codes, the collision events' modes, and shapes
// and joints at the edge of what the library takes. This
// test checks that the committed seeds still equal what the encoder makes;
// with VANTOR_WRITE_FUZZ_SEEDS=1 it writes them anew.
#include "fuzz/PhysicsScriptCalls.h"

#include <cmath>
#include "tests/support/FuzzSeeds.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace physics_fuzz_seed_test {
namespace {

using W = PhysicsScriptWriter;

// Arguments a script would pass to the row: templates, instances, joints,
// positions near the bodies, small numbers.
std::vector<std::vector<uint8_t>> EverydayArgs(const PhysicsScriptCall& row, int k)
{
    const std::string name = row.name;
    std::vector<std::vector<uint8_t>> args;
    for (int a = 0; a < row.argc; ++a) {
        if (name.find("fixture_bind") != std::string::npos) args.push_back(a == 0 ? W::Fixture(k % 4) : a == 1 ? W::Instance(k % 8) : W::Small(a));
        else if (name.find("fixture") != std::string::npos) args.push_back(a == 0 ? W::Fixture(k % 4) : W::Small(2 + a));
        else if (name == "physics_joint_gear_create") args.push_back(a < 2 ? W::Instance(1 + a) : a < 4 ? W::Joint(a - 2) : W::Small(1));
        else if (name.find("joint") != std::string::npos && name.find("create") != std::string::npos)
            args.push_back(a < 2 ? W::Instance((k + a * 3) % 7) : W::Pixel(10 + (a * 7) % 20));
        else if (name.find("joint") != std::string::npos) args.push_back(a == 0 ? W::Joint(k % 4) : W::Small(a == 1 ? k % 26 : 2));
        else if (name == "physics_raycast" || name == "raycast_array")
            args.push_back(a < 2 && name == "raycast_array" ? W::Object(a) : W::Pixel(a % 2 ? 30 : 5 + 20 * a));
        else if (name == "instance_create_depth") args.push_back(a == 3 ? W::Object(k % 5) : W::Pixel(10 + a * 5));
        else if (name.find("remove_fixture") != std::string::npos) args.push_back(a == 0 ? W::Instance(k % 8) : W::Small(0));
        else if (name.find("test_overlap") != std::string::npos) args.push_back(a == 3 ? W::Object(k % 5) : W::Pixel(10 + a));
        else if (name == "physics_particle_create")
            args.push_back(a == 1 ? W::Pixel(10 + k % 20) : a == 2 ? W::Pixel(25) : a == 6 ? W::Small(1) : W::Small(0));
        else if (name == "physics_particle_group_begin")
            args.push_back(a == 2 ? W::Pixel(15) : a == 3 ? W::Pixel(25) : a == 0 ? W::Small(k % 2 ? 8 : 16) : W::Small(a % 3));
        else if (name.find("physics_particle_group_circle") != std::string::npos ||
                 name.find("physics_particle_group_box") != std::string::npos)
            args.push_back(W::Pixel(2));
        else if (name.find("physics_particle") != std::string::npos || name.find("particle_") == 0)
            args.push_back(name == "physics_particle_set_radius" ? W::Small(3) : W::Small(a == 0 ? 2 + k % 3 : 1 + a));
        else args.push_back(W::Small(1 + a));
    }
    return args;
}

// Every row once, by instances in turn, with a step after every fourth.
std::vector<uint8_t> EveryCall(const std::function<std::vector<std::vector<uint8_t>>(const PhysicsScriptCall&, int)>& args)
{
    W w;
    for (int k = 0; k < kPhysicsScriptCallCount; ++k) {
        const PhysicsScriptCall& row = kPhysicsScriptCalls[k];
        if (std::string(row.name) == "instance_destroy") continue;
        w.Call(row.name, k % 8, args(row, k));
        if (k % 4 == 3) w.Step(1);
    }
    return w.Step(4).bytes;
}

// Every row with every argument one tag.
std::vector<uint8_t> EveryCallWith(uint8_t tag)
{
    return EveryCall([tag](const PhysicsScriptCall& row, int) { return std::vector<std::vector<uint8_t>>(size_t(row.argc), W::Tag(tag)); });
}

// Every row with its everyday arguments but one taking the tag, in turn.
std::vector<uint8_t> EveryCallOneArgument(uint8_t tag)
{
    return EveryCall([tag](const PhysicsScriptCall& row, int k) {
        auto args = EverydayArgs(row, k);
        if (!args.empty()) args[size_t(k) % args.size()] = W::Tag(tag);
        return args;
    });
}

// Every value code read and written on each starting joint, with a step
// between the joints.
std::vector<uint8_t> JointCodes()
{
    namespace tag = physics_script_tag;
    W w;
    const uint8_t values[] = {2, 0, 1, tag::kNaN, 3, tag::kMinusInfinity};
    for (int j = 0; j < 4; ++j) {
        for (int code = -1; code <= 25; ++code) {
            w.Call("physics_joint_get_value", 0, {W::Joint(j), W::Small(code)});
            w.Call("physics_joint_set_value", 0, {W::Joint(j), W::Small(code), W::Tag(values[size_t(code + 1) % 6])});
        }
        w.Call("physics_joint_enable_motor", 0, {W::Joint(j), W::Special(2)}).Step(2);
    }
    return w.Call("physics_joint_delete", 0, {W::Joint(0)}).Step(2).bytes;
}

// Bodies thrown together under each event mode.
std::vector<uint8_t> EventModes()
{
    W w;
    for (int mode = 0; mode < 4; ++mode) {
        w.Mode(mode);
        for (int n = 0; n < 5; ++n) w.Call("phy_linear_velocity_y", n, {W::Pixel(30)});
        w.Step(4).Step(4).StepAtRateZero();
    }
    return w.bytes;
}

// Shapes at the edge of what the library takes: a zero-length edge and a
// one-point-wide box bound to a body that falls on them, a polygon of three
// collinear points, a chain of two equal points.
std::vector<uint8_t> EdgeShapes()
{
    W w;
    w.Call("physics_fixture_set_edge_shape", 0, {W::Fixture(0), W::Pixel(0), W::Pixel(0), W::Pixel(0), W::Pixel(0)})
        .Call("physics_fixture_bind_ext", 0, {W::Fixture(0), W::Instance(5), W::Float(-70), W::Float(-45)})
        .Call("physics_fixture_set_box_shape", 0, {W::Fixture(1), W::Small(0), W::Small(10)})
        .Call("physics_fixture_bind", 0, {W::Fixture(1), W::Instance(5)})
        .Call("physics_fixture_set_polygon_shape", 0, {W::Fixture(2)});
    for (int x : {0, 1, 2}) w.Call("physics_fixture_add_point", 0, {W::Fixture(2), W::Pixel(x), W::Pixel(0)});
    w.Call("physics_fixture_bind", 0, {W::Fixture(2), W::Instance(2)})
        .Call("physics_fixture_set_chain_shape", 0, {W::Fixture(3), W::Small(0)})
        .Call("physics_fixture_add_point", 0, {W::Fixture(3), W::Pixel(1), W::Pixel(1)})
        .Call("physics_fixture_add_point", 0, {W::Fixture(3), W::Pixel(1), W::Pixel(1)})
        .Call("physics_fixture_bind", 0, {W::Fixture(3), W::Instance(2)});
    return w.Step(4).Step(4).Step(4).bytes;
}

// A pool of particles poured onto the floor and stepped, then built on:
// groups of every shape (a polygon of 33 points among them), joins,
// deletions by index, region and group, flags, data copies and settings at
// their edges (radius 0, a maximum below the count).
std::vector<uint8_t> ParticleScenes()
{
    W w;
    w.Call("physics_particle_set_radius", 0, {W::Small(3)});
    for (int shape = 0; shape < 3; ++shape) {
        w.Call("physics_particle_group_begin", 0, {shape == 0 ? W::Float(32) : W::Small(shape == 1 ? 8 : 16), W::Small(shape == 2 ? 1 : 0),
                                                    W::Pixel(15 + 5 * shape), W::Pixel(25), W::Small(0), W::Small(0), W::Small(0),
                                                    W::Small(0), W::Small(0), W::Small(1), W::Small(1), W::Small(shape)});
        if (shape == 0) w.Call("physics_particle_group_circle", 0, {W::Pixel(2)});
        if (shape == 1) w.Call("physics_particle_group_box", 0, {W::Pixel(2), W::Pixel(1)});
        if (shape == 2) {
            w.Call("physics_particle_group_polygon", 0, {});
            for (int p = 0; p < 33; ++p) w.Call("physics_particle_group_add_point", 0, {W::Float(float(20 * std::cos(p * 0.19))), W::Float(float(20 * std::sin(p * 0.19)))});
        }
        w.Call("physics_particle_group_end", 0, {}).Step(2);
    }
    w.Call("physics_particle_group_join", 0, {W::Small(0), W::Small(1)})
        .Call("physics_particle_delete", 0, {W::Small(3)})
        .Call("physics_particle_delete_region_circle", 0, {W::Pixel(15), W::Pixel(25), W::Pixel(1)})
        .Call("physics_particle_delete_region_box", 0, {W::Pixel(25), W::Pixel(25), W::Pixel(1), W::Pixel(1)})
        .Call("particle_region_poly", 0, {W::Pixel(10), W::Pixel(20), W::Pixel(30), W::Pixel(20), W::Pixel(20)})
        .Call("physics_particle_set_category_flags", 0, {W::Small(0), W::Small(4)})
        .Call("particle_data", 0, {W::Small(27), W::Small(0), W::Small(2), W::Small(1)})
        .Step(4)
        .Call("physics_particle_group_delete", 0, {W::Small(2)})
        .Call("physics_particle_set_max_count", 0, {W::Small(2)})
        .Call("physics_particle_create", 0, {W::Small(0), W::Pixel(20), W::Pixel(20), W::Small(0), W::Small(0), W::Small(0), W::Small(1), W::Small(0)})
        .Call("physics_particle_set_radius", 0, {W::Small(0)})
        .Call("physics_particle_set_density", 0, {W::Tag(physics_script_tag::kNaN)})
        .Step(4);
    return w.bytes;
}

// Joints the library would refuse: a prismatic joint whose lower limit lies
// above its upper, and a gear of two joints whose moving bodies are static.
std::vector<uint8_t> RefusedJoints()
{
    W w;
    w.Call("physics_joint_prismatic_create", 0, {W::Instance(0), W::Instance(1), W::Pixel(11), W::Pixel(30), W::Small(1),
                                                 W::Small(0), W::Small(20), W::Small(5), W::Small(1), W::Small(1), W::Small(1),
                                                 W::Small(1), W::Small(0)});
    for (int body : {0, 1})
        w.Call("physics_joint_revolute_create", 0, {W::Instance(body), W::Instance(5), W::Pixel(11 + body), W::Pixel(30), W::Small(-1),
                                                    W::Small(5), W::Small(1), W::Small(1), W::Small(1), W::Small(1), W::Small(0)});
    return w.Call("physics_joint_gear_create", 0, {W::Instance(0), W::Instance(1), W::Joint(4), W::Joint(5), W::Small(1)}).Step(4).bytes;
}

TEST(PhysicsFuzzSeeds, ScriptSeedsAreTheEncodersOutput)
{
    namespace tag = physics_script_tag;
    FuzzSeeds_CheckOrWrite("physics_script", {
        {"every_call", EveryCall(EverydayArgs)},
        {"every_call_nan", EveryCallWith(tag::kNaN)},
        {"every_call_infinity", EveryCallWith(tag::kInfinity)},
        {"every_call_zero", EveryCallWith(0)},
        {"every_call_minus_one", EveryCallWith(1)},
        {"every_call_1e30", EveryCallWith(3)},
        {"one_nan_each", EveryCallOneArgument(tag::kNaN)},
        {"one_minus_infinity_each", EveryCallOneArgument(tag::kMinusInfinity)},
        {"one_minus_1e30_each", EveryCallOneArgument(4)},
        {"joint_codes", JointCodes()},
        {"event_modes", EventModes()},
        {"edge_shapes", EdgeShapes()},
        {"refused_joints", RefusedJoints()},
        {"particle_scenes", ParticleScenes()},
    });
}

} // namespace
} // namespace physics_fuzz_seed_test
