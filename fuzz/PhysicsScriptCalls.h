// The byte form of the physics script fuzz target's inputs, shared by the
// target (which decodes it) and the seed writer (which encodes the seeds).
//
// An input is a run of operations, each one byte:
//   below kStepOps        step the world (op % 4 + 1) frames at 60, or one
//                         frame at frame rate 0 when op is 15;
//   kModeOp               the next byte sets what the collision events do
//                         (global.mode, 0 to 3);
//   kCallOps and above    a call: the row (op - kCallOps) % kPhysicsScriptCallCount
//                         of the table below, then one byte choosing the
//                         calling instance (the n-th of the room's list),
//                         then the arguments, each a tag byte (and, for raw
//                         numbers, its bytes).
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

// A row: the name called and its argument count. Names starting with "phy_"
// write that variable of the caller with one number; "phy?" reads every
// phy_* variable of the caller; "raycast_array" casts at an array of two
// targets with both optional arguments; "particle_region_poly" deletes the
// particles inside a ds_list of its five numbers; "particle_data" copies
// particle records (mask, index, group, alignment) into a new buffer by all
// three data built-ins.
struct PhysicsScriptCall {
    const char* name;
    int argc;
};

inline constexpr PhysicsScriptCall kPhysicsScriptCalls[] = {
    {"physics_world_create", 1}, {"physics_world_gravity", 2}, {"physics_world_update_speed", 1},
    {"physics_world_update_iterations", 1}, {"physics_pause_enable", 1}, {"physics_fixture_create", 0},
    {"physics_fixture_set_kinematic", 1}, {"physics_fixture_set_awake", 2}, {"physics_fixture_set_density", 2},
    {"physics_fixture_set_restitution", 2}, {"physics_fixture_set_friction", 2}, {"physics_fixture_set_collision_group", 2},
    {"physics_fixture_set_sensor", 2}, {"physics_fixture_set_linear_damping", 2}, {"physics_fixture_set_angular_damping", 2},
    {"physics_fixture_set_circle_shape", 2}, {"physics_fixture_set_box_shape", 3}, {"physics_fixture_set_edge_shape", 5},
    {"physics_fixture_set_polygon_shape", 1}, {"physics_fixture_set_chain_shape", 2}, {"physics_fixture_add_point", 3},
    {"physics_fixture_bind", 2}, {"physics_fixture_bind_ext", 4}, {"physics_fixture_delete", 1},
    {"physics_apply_force", 4}, {"physics_apply_impulse", 4}, {"physics_apply_local_force", 4},
    {"physics_apply_local_impulse", 4}, {"physics_apply_angular_impulse", 1}, {"physics_apply_torque", 1},
    {"physics_mass_properties", 4}, {"physics_test_overlap", 4}, {"physics_remove_fixture", 2},
    {"physics_get_friction", 1}, {"physics_get_density", 1}, {"physics_get_restitution", 1},
    {"physics_set_friction", 2}, {"physics_set_density", 2}, {"physics_set_restitution", 2},
    {"physics_joint_distance_create", 7}, {"physics_joint_rope_create", 8}, {"physics_joint_revolute_create", 11},
    {"physics_joint_prismatic_create", 13}, {"physics_joint_pulley_create", 12}, {"physics_joint_wheel_create", 12},
    {"physics_joint_gear_create", 5}, {"physics_joint_weld_create", 8}, {"physics_joint_friction_create", 7},
    {"physics_joint_enable_motor", 2}, {"physics_joint_get_value", 2}, {"physics_joint_set_value", 3},
    {"physics_joint_delete", 1}, {"physics_raycast", 5}, {"raycast_array", 6}, {"physics_debug", 1},
    {"phy_rotation", 1}, {"phy_position_x", 1}, {"phy_position_y", 1}, {"phy_angular_velocity", 1},
    {"phy_linear_velocity_x", 1}, {"phy_linear_velocity_y", 1}, {"phy_speed_x", 1}, {"phy_speed_y", 1},
    {"phy_angular_damping", 1}, {"phy_linear_damping", 1}, {"phy_bullet", 1}, {"phy_fixed_rotation", 1},
    {"phy_active", 1}, {"phy?", 0}, {"instance_destroy", 0}, {"instance_create_depth", 4},
    // Liquid particles.
    {"physics_particle_create", 8}, {"physics_particle_delete", 1}, {"physics_particle_delete_region_circle", 3},
    {"physics_particle_delete_region_box", 4}, {"particle_region_poly", 5}, {"physics_particle_set_flags", 2},
    {"physics_particle_set_category_flags", 2}, {"physics_particle_set_group_flags", 2},
    {"physics_particle_get_group_flags", 1}, {"physics_particle_group_begin", 12}, {"physics_particle_group_circle", 2},
    {"physics_particle_group_box", 3}, {"physics_particle_group_polygon", 1}, {"physics_particle_group_add_point", 3},
    {"physics_particle_group_end", 0}, {"physics_particle_group_join", 2}, {"physics_particle_group_delete", 1},
    {"physics_particle_count", 0}, {"particle_data", 4}, {"physics_particle_group_count", 1},
    {"physics_particle_group_get_mass", 1}, {"physics_particle_group_get_inertia", 1},
    {"physics_particle_group_get_centre_x", 1}, {"physics_particle_group_get_centre_y", 1},
    {"physics_particle_group_get_vel_x", 1}, {"physics_particle_group_get_vel_y", 1},
    {"physics_particle_group_get_ang_vel", 1}, {"physics_particle_group_get_x", 1}, {"physics_particle_group_get_y", 1},
    {"physics_particle_group_get_angle", 1}, {"physics_particle_get_max_count", 0}, {"physics_particle_get_radius", 0},
    {"physics_particle_get_density", 0}, {"physics_particle_get_damping", 0}, {"physics_particle_get_gravity_scale", 0},
    {"physics_particle_set_max_count", 1}, {"physics_particle_set_radius", 1}, {"physics_particle_set_density", 1},
    {"physics_particle_set_damping", 1}, {"physics_particle_set_gravity_scale", 1},
};
inline constexpr int kPhysicsScriptCallCount = int(sizeof kPhysicsScriptCalls / sizeof kPhysicsScriptCalls[0]);

inline constexpr uint8_t kStepOps = 16, kModeOp = 16, kCallOps = 17;

// Argument tags.
namespace physics_script_tag {
// 0..7: one of these numbers.
inline constexpr double kSpecial[8] = {0, -1, 1, 1e30, -1e30, 0.5, 100, -100};
inline constexpr uint8_t kNaN = 8, kInfinity = 9, kMinusInfinity = 10, kMinusZero = 11, kTiny = 12, kFloatMax = 13,
                         kOther = 14, kIntOverflow = 15;
inline constexpr uint8_t kInstance = 16;   // 16..31: instance id 100001 + (tag - 16) % 10
inline constexpr uint8_t kObject = 32;     // 32..47: object index (tag - 32) % 6
inline constexpr uint8_t kJoint = 48;      // 48..63: the input's joint (tag - 48) % 8 (the first made is 0)
inline constexpr uint8_t kFixture = 64;    // 64..79: the input's template (tag - 64) % 8 (the first made is 0)
inline constexpr uint8_t kSmall = 80;      // 80..111: the integer tag - 84 (-4 .. 27)
inline constexpr uint8_t kFloat = 112;     // 112..175: the next 4 bytes, a float
inline constexpr uint8_t kDouble = 176;    // 176..191: the next 8 bytes, a double
inline constexpr uint8_t kPixel = 192;     // 192..255: (tag - 192) x 10 pixels
} // namespace physics_script_tag

// The encoder of seed inputs.
class PhysicsScriptWriter {
public:
    std::vector<uint8_t> bytes;

    PhysicsScriptWriter& Step(int frames)
    {
        bytes.push_back(uint8_t((frames - 1) % 4));
        return *this;
    }
    PhysicsScriptWriter& StepAtRateZero()
    {
        bytes.push_back(15);
        return *this;
    }
    PhysicsScriptWriter& Mode(int mode)
    {
        bytes.push_back(kModeOp);
        bytes.push_back(uint8_t(mode));
        return *this;
    }
    // A call of the named row by the n-th instance, with argument tags
    // already encoded (see the Arg helpers).
    PhysicsScriptWriter& Call(const char* name, int self, const std::vector<std::vector<uint8_t>>& args)
    {
        int row = 0;
        while (row < kPhysicsScriptCallCount && std::strcmp(kPhysicsScriptCalls[row].name, name) != 0) ++row;
        bytes.push_back(uint8_t(kCallOps + row));
        bytes.push_back(uint8_t(self));
        for (int a = 0; a < kPhysicsScriptCalls[row].argc; ++a) {
            const std::vector<uint8_t>& arg = a < int(args.size()) ? args[size_t(a)] : Special(0);
            bytes.insert(bytes.end(), arg.begin(), arg.end());
        }
        return *this;
    }

    static std::vector<uint8_t> Special(int k) { return {uint8_t(k)}; }
    static std::vector<uint8_t> Tag(uint8_t t) { return {t}; }
    static std::vector<uint8_t> Instance(int n) { return {uint8_t(physics_script_tag::kInstance + n)}; }
    static std::vector<uint8_t> Object(int n) { return {uint8_t(physics_script_tag::kObject + n)}; }
    static std::vector<uint8_t> Joint(int n) { return {uint8_t(physics_script_tag::kJoint + n)}; }
    static std::vector<uint8_t> Fixture(int n) { return {uint8_t(physics_script_tag::kFixture + n)}; }
    static std::vector<uint8_t> Small(int n) { return {uint8_t(physics_script_tag::kSmall + n + 4)}; }
    static std::vector<uint8_t> Pixel(int tens) { return {uint8_t(physics_script_tag::kPixel + tens)}; }
    static std::vector<uint8_t> Float(float f)
    {
        uint8_t b[4];
        std::memcpy(b, &f, 4);
        return {physics_script_tag::kFloat, b[0], b[1], b[2], b[3]};
    }
};
