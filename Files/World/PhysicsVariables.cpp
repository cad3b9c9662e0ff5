// Accessors of the physics built-in variables. They check the room, its
// physics world and the instance's body and raise the variables' errors;
// the values themselves come from the physics module through the table it
// registers. Without the table no world is reachable: getters read
// undefined and setters refuse.
#include "Files/World/BuiltinAccessors.h"
#include "Files/World/BuiltinVariables.h"
#include "Files/World/Instance.h"
#include "Files/World/Room.h"
#include "Files/Script/Script.h"
#include <iterator>

namespace {

// Only the pointer is kept, so the registered table must stay alive while accessors can run.
const PhysicsVariableOps* s_ops = nullptr;

// The current room's physics world, when the physics module runs it.
const PhysicsWorld* RoomWorld()
{
    // A result other than null also proves that s_ops is set, which the contact getters rely on
    // when they call through it without a further test.
    if (!s_ops || !Room_Current || !Room_Current->physicsWorld) return nullptr;
    return Room_Current->physicsWorld->simulation ? Room_Current->physicsWorld : nullptr;
}

// Accepts a null instance or a type without a name, so error texts always have something to print.
const char* ObjectName(const CInstance* self)
{
    return (self && self->objectType && self->objectType->name) ? self->objectType->name : "<undefined>";
}

// Getters: a body (and, for those marked world, a room with a world) or
// undefined.
template <PhysicsVariable V, bool NeedsWorld>
bool GV_Physics(CInstance* self, int, RValue* out)
{
    *out = RValue_Undefined();
    // A missing world or body is not an error for a getter: it succeeds with undefined.
    if (NeedsWorld && !RoomWorld()) return true;
    // s_ops is tested again because variables that need no world skip RoomWorld.
    if (!s_ops || !self || !self->physicsBody) return true;
    *out = RValue_Number(s_ops->get(self, V));
    return true;
}

// The indexed contact values: the room and world first, then the index.
template <PhysicsVariable V>
bool GV_PhysicsContact(CInstance* self, int index, RValue* out)
{
    // Indexed by distance from PHY_COLLISION_X, so the four enum values must be consecutive and in
    // this order.
    static const char* const kNames[4] = {"phy_collision_x", "phy_collision_y", "phy_col_normal_x",
                                          "phy_col_normal_y"};
    if (!RoomWorld()) { *out = RValue_Undefined(); return true; }
    // Checked only once a world exists: without one, a negative index reads undefined and raises
    // nothing.
    if (index < 0) {
        Error_Raise("Invalid index passed to %s %d", kNames[V - PHY_COLLISION_X], index);
        return false;
    }
    double value = 0;
    if (self && s_ops->contact(self, V, index, &value)) *out = RValue_Number(value);
    return true;   // no contact point: out stays as it was
}
bool GV_PhysicsCollisionPoints(CInstance* self, int, RValue* out)
{
    if (!RoomWorld()) { *out = RValue_Undefined(); return true; }
    *out = RValue_Number(self ? s_ops->collisionPoints(self) : 0);
    return true;
}

// Returns true after raising the error, so a setter can stop at once; false means that both the
// table and the body are present.
bool RefuseWithoutBody(CInstance* self)
{
    if (s_ops && self && self->physicsBody) return false;
    Error_Raise("Can not set the physics property for object \"%s\", as physics have not been enabled for this object.",
                ObjectName(self));
    return true;
}

template <PhysicsVariable V, bool NeedsWorld>
bool SV_Physics(CInstance* self, int, RValue* value)
{
    // Without a current room the assignment is ignored and reported as handled. A room without a
    // running world raises an error instead, before the instance's body is looked at.
    if (NeedsWorld) {
        if (!Room_Current) return true;
        if (!RoomWorld()) {
            Error_Raise("Can not set any physics properties as physics has not been in this room.");
            return false;
        }
    }
    if (RefuseWithoutBody(self)) return false;
    // The value is converted only after the checks have passed, so a refused assignment does not
    // touch it.
    s_ops->set(self, V, BuiltinValue_Number(value));
    return true;
}

// Short names for NeedsWorld in the table below: W asks for a room with a running world and a
// body, B for the body alone.
constexpr bool W = true, B = false;

} // namespace

// Passing null takes the module away again, and the accessors fall back to undefined reads and
// refused writes.
void PhysicsVariables_SetOps(const PhysicsVariableOps* ops) { s_ops = ops; }

namespace {
// Each row ties a script name to its getter and setter; a null setter means there is none to call.
// Where both exist they must name the same variable and the same W or B, or reads and writes would
// disagree about when a world is needed.
const BuiltinAccessor kPhysicsAccessors[] = {
    {"phy_rotation", GV_Physics<PHY_ROTATION, B>, SV_Physics<PHY_ROTATION, B>},
    {"phy_position_x", GV_Physics<PHY_POSITION_X, W>, SV_Physics<PHY_POSITION_X, W>},
    {"phy_position_y", GV_Physics<PHY_POSITION_Y, W>, SV_Physics<PHY_POSITION_Y, W>},
    {"phy_angular_velocity", GV_Physics<PHY_ANGULAR_VELOCITY, B>, SV_Physics<PHY_ANGULAR_VELOCITY, B>},
    {"phy_linear_velocity_x", GV_Physics<PHY_LINEAR_VELOCITY_X, W>, SV_Physics<PHY_LINEAR_VELOCITY_X, W>},
    {"phy_linear_velocity_y", GV_Physics<PHY_LINEAR_VELOCITY_Y, W>, SV_Physics<PHY_LINEAR_VELOCITY_Y, W>},
    {"phy_speed_x", GV_Physics<PHY_SPEED_X, W>, SV_Physics<PHY_SPEED_X, W>},
    {"phy_speed_y", GV_Physics<PHY_SPEED_Y, W>, SV_Physics<PHY_SPEED_Y, W>},
    {"phy_angular_damping", GV_Physics<PHY_ANGULAR_DAMPING, B>, SV_Physics<PHY_ANGULAR_DAMPING, B>},
    {"phy_linear_damping", GV_Physics<PHY_LINEAR_DAMPING, B>, SV_Physics<PHY_LINEAR_DAMPING, B>},
    {"phy_bullet", GV_Physics<PHY_BULLET, B>, SV_Physics<PHY_BULLET, B>},
    {"phy_fixed_rotation", GV_Physics<PHY_FIXED_ROTATION, B>, SV_Physics<PHY_FIXED_ROTATION, B>},
    {"phy_active", GV_Physics<PHY_ACTIVE, B>, SV_Physics<PHY_ACTIVE, B>},
    {"phy_mass", GV_Physics<PHY_MASS, B>, nullptr},
    {"phy_inertia", GV_Physics<PHY_INERTIA, B>, nullptr},
    {"phy_com_x", GV_Physics<PHY_COM_X, W>, nullptr},
    {"phy_com_y", GV_Physics<PHY_COM_Y, W>, nullptr},
    {"phy_speed", GV_Physics<PHY_SPEED, W>, nullptr},
    {"phy_dynamic", GV_Physics<PHY_DYNAMIC, B>, nullptr},
    {"phy_kinematic", GV_Physics<PHY_KINEMATIC, B>, nullptr},
    {"phy_sleeping", GV_Physics<PHY_SLEEPING, B>, nullptr},
    {"phy_position_xprevious", GV_Physics<PHY_POSITION_XPREVIOUS, W>, nullptr},
    {"phy_position_yprevious", GV_Physics<PHY_POSITION_YPREVIOUS, W>, nullptr},
    {"phy_collision_points", GV_PhysicsCollisionPoints, nullptr},
    {"phy_collision_x", GV_PhysicsContact<PHY_COLLISION_X>, nullptr},
    {"phy_collision_y", GV_PhysicsContact<PHY_COLLISION_Y>, nullptr},
    {"phy_col_normal_x", GV_PhysicsContact<PHY_COL_NORMAL_X>, nullptr},
    {"phy_col_normal_y", GV_PhysicsContact<PHY_COL_NORMAL_Y>, nullptr},
};
} // namespace

// The length is taken from the array, so a new row needs no count changed elsewhere.
BuiltinAccessorTable PhysicsVariables_AccessorTable() { return {kPhysicsAccessors, int(std::size(kPhysicsAccessors))}; }
