// Accessors of the physics built-in variables. They read and write the
// instance's physics body in the room's physics world; an instance without
// a body reads undefined and refuses writes. Until the physics module
// registers its body operations no instance has a body, so these give
// exactly that result.
#include "Files/World/BuiltinAccessors.h"
#include "Files/World/BuiltinVariables.h"
#include "Files/World/Instance.h"
#include "Files/World/Room.h"
#include "Files/Script/Script.h"

namespace {

// The current room's physics world; rooms hold none until the physics
// module makes them.
void* RoomWorld() { return nullptr; }

const char* ObjectName(const CInstance* self)
{
    return (self && self->objectType && self->objectType->name) ? self->objectType->name : "<undefined>";
}

// Getters: a body (and, for those marked world, a room with a world) or
// undefined.
template <bool NeedsWorld>
bool GV_Physics(CInstance* self, int, RValue* out)
{
    *out = RValue_Undefined();
    if (NeedsWorld && (!Room_Current || !RoomWorld())) return true;
    if (!self || !self->physicsBody) return true;
    return true;
}

// The indexed contact values: the room and world first, then the index.
template <int Which>
bool GV_PhysicsContact(CInstance* self, int index, RValue* out)
{
    static const char* const kNames[4] = {"phy_collision_x", "phy_collision_y", "phy_col_normal_x",
                                          "phy_col_normal_y"};
    if (!Room_Current || !RoomWorld()) { *out = RValue_Undefined(); return true; }
    if (index < 0) {
        Error_Raise("Invalid index passed to %s %d", kNames[Which], index);
        return false;
    }
    (void)self;
    return true;   // no contact point: out stays as it was
}
bool GV_PhysicsCollisionPoints(CInstance*, int, RValue* out)
{
    if (!Room_Current || !RoomWorld()) { *out = RValue_Undefined(); return true; }
    *out = RValue_Number(0);
    return true;
}

bool RefuseWithoutBody(CInstance* self)
{
    if (self && self->physicsBody) return false;
    Error_Raise("Can not set the physics property for object \"%s\", as physics have not been enabled for this object.",
                ObjectName(self));
    return true;
}

template <bool NeedsWorld>
bool SV_Physics(CInstance* self, int, RValue*)
{
    if (NeedsWorld) {
        if (!Room_Current) return true;
        if (!RoomWorld()) {
            Error_Raise("Can not set any physics properties as physics has not been in this room.");
            return false;
        }
    }
    if (RefuseWithoutBody(self)) return false;
    return true;
}

constexpr bool W = true, B = false;

} // namespace

const BuiltinAccessor PhysicsVariables_Accessors[] = {
    {"phy_rotation", GV_Physics<B>, SV_Physics<B>},
    {"phy_position_x", GV_Physics<W>, SV_Physics<W>},
    {"phy_position_y", GV_Physics<W>, SV_Physics<W>},
    {"phy_angular_velocity", GV_Physics<B>, SV_Physics<B>},
    {"phy_linear_velocity_x", GV_Physics<W>, SV_Physics<W>},
    {"phy_linear_velocity_y", GV_Physics<W>, SV_Physics<W>},
    {"phy_speed_x", GV_Physics<W>, SV_Physics<W>},
    {"phy_speed_y", GV_Physics<W>, SV_Physics<W>},
    {"phy_angular_damping", GV_Physics<B>, SV_Physics<B>},
    {"phy_linear_damping", GV_Physics<B>, SV_Physics<B>},
    {"phy_bullet", GV_Physics<B>, SV_Physics<B>},
    {"phy_fixed_rotation", GV_Physics<B>, SV_Physics<B>},
    {"phy_active", GV_Physics<B>, SV_Physics<B>},
    {"phy_mass", GV_Physics<B>, nullptr},
    {"phy_inertia", GV_Physics<B>, nullptr},
    {"phy_com_x", GV_Physics<W>, nullptr},
    {"phy_com_y", GV_Physics<W>, nullptr},
    {"phy_speed", GV_Physics<W>, nullptr},
    {"phy_dynamic", GV_Physics<B>, nullptr},
    {"phy_kinematic", GV_Physics<B>, nullptr},
    {"phy_sleeping", GV_Physics<B>, nullptr},
    {"phy_position_xprevious", GV_Physics<W>, nullptr},
    {"phy_position_yprevious", GV_Physics<W>, nullptr},
    {"phy_collision_points", GV_PhysicsCollisionPoints, nullptr},
    {"phy_collision_x", GV_PhysicsContact<0>, nullptr},
    {"phy_collision_y", GV_PhysicsContact<1>, nullptr},
    {"phy_col_normal_x", GV_PhysicsContact<2>, nullptr},
    {"phy_col_normal_y", GV_PhysicsContact<3>, nullptr},
};
const int PhysicsVariables_AccessorCount = int(sizeof(PhysicsVariables_Accessors) / sizeof(PhysicsVariables_Accessors[0]));
