// A room's simulation: made when the room's physics settings are made or
// copied, re-aimed when its gravity changes, ended with the room; the
// assertion hook; the module's record and its registrations.
#include "Files/Physics/PhysicsState.h"
#include "Files/Script/Script.h"

#include <algorithm>

namespace {
// Keeps a Box2D world behind each room's physics settings and gives instance variables access to
// the bodies in it. physicsInit installs function tables; through them the room code reaches
// Construct, Copy, ApplyGravity and Destroy, and the variable code reaches Get, Set, Contact and
// CollisionPoints. Construct hangs a PhysicsSimulation on the settings record and lists the record
// in s_worlds; Destroy undoes both. Get and Set convert between the library's metres, radians and
// seconds and the pixels, degrees and frames of the variables. physicsShutdown ends what is still
// listed before it takes the tables away.
bool s_debugAsserts = false;   // physics_debug: failed checks raise
// Every record holding a simulation: the module's shutdown ends those the
// rooms still hold (the rooms are freed after it, without its hooks).
std::vector<PhysicsWorld*> s_worlds;
} // namespace

PhysicsSimulation* Physics_Simulation(const PhysicsWorld* world) { return world ? world->simulation : nullptr; }

// Gives null unless the room, its settings and their simulation all exist, so a caller that gets a
// world need not check its simulation again.
PhysicsWorld* Physics_CurrentWorld()
{
    if (!Room_Current || !Room_Current->physicsWorld || !Room_Current->physicsWorld->simulation) return nullptr;
    return Room_Current->physicsWorld;
}

// With checks off a failed check passes silently, so callers must still refuse the operation or
// use a fallback, as Set does.
void Physics_AssertFailed(const char* text)
{
    if (s_debugAsserts) Error_Raise("%s", text);
}

void Physics_SetDebugAsserts(bool on) { s_debugAsserts = on; }

namespace {

// Box2D does not move a sleeping body, so one at rest under the old gravity would hang there under
// the new one.
void WakeSleepers(PhysicsSimulation* sim)
{
    for (b2Body* b = sim->world->GetBodyList(); b; b = b->GetNext())
        if (b->GetType() == b2_dynamicBody && !b->IsAwake()) Physics_Wake(b);
}

// The gravity of the settings, as the library takes it.
void ApplyGravity(PhysicsWorld* world)
{
    PhysicsSimulation* sim = world->simulation;
    if (!sim) return;
    sim->world->SetGravity(b2Vec2(world->gravityX, world->gravityY));
    // One nonzero component is enough: (0, 10) wakes the sleepers, (0, 0) leaves them because
    // nothing would start them moving.
    if (!(world->gravityX == 0 && world->gravityY == 0)) WakeSleepers(sim);
}

// Expects settings without a simulation, since the pointer is overwritten and not released.
// Listener, filter, particles and world are tied together by raw pointers, so they have to live
// and end together inside this one heap object.
void Construct(PhysicsWorld* world)
{
    auto sim = std::make_unique<PhysicsSimulation>();
    sim->settings = world;
    sim->world = std::make_unique<b2World>(b2Vec2(world->gravityX, world->gravityY));
    sim->contacts.resize(10);
    sim->listener = std::make_unique<PhysicsContactListener>(sim.get());
    sim->world->SetContactListener(sim->listener.get());
    sim->world->SetContactFilter(&sim->filter);
    sim->particles = std::make_unique<ParticleSystem>(sim->world.get());
    // Listed while sim still owns the simulation: if push_back throws, everything is freed and the
    // settings stay unchanged.
    s_worlds.push_back(world);
    world->simulation = sim.release();
}

void Copy(PhysicsWorld* destination, const PhysicsWorld*)
{
    // The settings, gravity included, are the source's already.
    Construct(destination);
}

// Does nothing when the simulation is already gone. The order matters: instance links go first,
// then joints and particle groups while the world still exists, then the particle system built on
// that world, then the world itself.
void Destroy(PhysicsWorld* world)
{
    PhysicsSimulation* sim = world->simulation;
    if (!sim) return;
    // Every instance with a body here loses it: its joints and body go with
    // the world, its link is cleared.
    std::vector<PhysicsObject*> objects = sim->objects;
    for (PhysicsObject* o : objects) {
        if (o->instance) o->instance->physicsBody = nullptr;
        o->body = nullptr;   // the world's end takes the body
        delete o;
    }
    sim->objects.clear();
    PhysicsJoints_ForgetWorld(sim);
    for (int32_t id = 0; id < int32_t(sim->particleGroups.size()); ++id) PhysicsWorld_DeleteParticleGroup(sim, id);
    sim->particles.reset();
    sim->world->SetContactListener(nullptr);
    sim->world.reset();
    delete sim;
    world->simulation = nullptr;
    // Keeps the rule that a listed record holds a simulation; the loop in physicsShutdown needs it
    // to end.
    s_worlds.erase(std::remove(s_worlds.begin(), s_worlds.end(), world), s_worlds.end());
}

const RoomPhysicsHooks kRoomHooks = {Construct, Copy, ApplyGravity, Destroy};

} // namespace

// ---- phy_* variables ----------------------------------------------------------------

namespace {

double Get(CInstance* instance, PhysicsVariable v);
void Set(CInstance* instance, PhysicsVariable v, double value);
bool Contact(CInstance* instance, PhysicsVariable v, int index, double* out);
int CollisionPoints(CInstance* instance);
const PhysicsVariableOps kVariableOps = {Get, Set, Contact, CollisionPoints};

float Scale()
{
    const PhysicsWorld* w = Physics_CurrentWorld();
    return w ? w->pixelsToMetres : 1.0f;
}

float FrameRate() { return float(BuiltinHost_FrameRate()); }

// Reads 0 for an instance without a body and for variables without a case. With a scale of 0.1, a
// body at x = 3.2 metres reads as 32 pixels; an angle of pi / 2 reads as 90 degrees.
double Get(CInstance* instance, PhysicsVariable v)
{
    PhysicsObject* o = Physics_ObjectOf(instance);
    if (!o || !o->body) return 0;
    b2Body* b = o->body;
    const float s = Scale();
    switch (v) {
    case PHY_ROTATION: return b->GetAngle() * 180.0f / kPhysicsPi;
    case PHY_POSITION_X: return b->GetPosition().x / s;
    case PHY_POSITION_Y: return b->GetPosition().y / s;
    case PHY_ANGULAR_VELOCITY: return b->GetAngularVelocity() * 180.0f / kPhysicsPi;
    case PHY_LINEAR_VELOCITY_X: return b->GetLinearVelocity().x / s;
    case PHY_LINEAR_VELOCITY_Y: return b->GetLinearVelocity().y / s;
    // Velocity is per second, speed per frame: 6 m/s at scale 0.1 is 60 pixels per second, which
    // at 60 frames per second reads as 1.
    case PHY_SPEED_X: return b->GetLinearVelocity().x / s / FrameRate();
    case PHY_SPEED_Y: return b->GetLinearVelocity().y / s / FrameRate();
    case PHY_ANGULAR_DAMPING: return b->GetAngularDamping();
    case PHY_LINEAR_DAMPING: return b->GetLinearDamping();
    case PHY_BULLET: return b->IsBullet() ? 1 : 0;
    case PHY_FIXED_ROTATION: return b->IsFixedRotation() ? 1 : 0;
    case PHY_ACTIVE: return b->IsEnabled() ? 1 : 0;
    case PHY_MASS: return b->GetMass();
    case PHY_INERTIA: return b->GetInertia();
    case PHY_COM_X: return b->GetWorldCenter().x / s;
    case PHY_COM_Y: return b->GetWorldCenter().y / s;
    case PHY_SPEED: {
        const float sx = b->GetLinearVelocity().x / s / FrameRate(), sy = b->GetLinearVelocity().y / s / FrameRate();
        return std::sqrt(sx * sx + sy * sy);
    }
    case PHY_DYNAMIC: return b->GetType() == b2_dynamicBody ? 1 : 0;
    case PHY_KINEMATIC: return b->GetType() == b2_kinematicBody ? 1 : 0;
    case PHY_SLEEPING: return b->IsAwake() ? 0 : 1;
    case PHY_POSITION_XPREVIOUS: return o->previousX / s;
    case PHY_POSITION_YPREVIOUS: return o->previousY / s;
    default: return 0;
    }
}

// 0.5 itself, negative numbers and NaN all count as off.
bool FlagRule(double value) { return value > 0.5; }

// Ignores an instance without a body and variables without a case, such as PHY_MASS.
void Set(CInstance* instance, PhysicsVariable v, double value)
{
    PhysicsObject* o = Physics_ObjectOf(instance);
    if (!o || !o->body) return;
    b2Body* b = o->body;
    const float s = Scale();
    const float f = float(value);
    // Box2D locks its world during a step, so a write from inside a contact callback is dropped
    // here instead of changing a body in mid-solve.
    if (o->sim->world->IsLocked()) {
        Physics_AssertFailed("IsLocked() == false");
        return;
    }
    switch (v) {
    case PHY_ANGULAR_VELOCITY: {
        const float w = f * kPhysicsPi / 180.0f;
        if (!std::isfinite(w)) { Physics_AssertFailed("b2IsValid(w)"); return; }
        // A static body takes no velocity. The separate wake matters for 0, because
        // SetAngularVelocity wakes a body only for a nonzero value.
        if (b->GetType() != b2_staticBody) b->SetAngularVelocity(w);
        Physics_Wake(b);
        return;
    }
    case PHY_ROTATION: {
        const float a = f * kPhysicsPi / 180.0f;
        if (!std::isfinite(a)) { Physics_AssertFailed("b2IsValid(angle)"); return; }
        b->SetTransform(b->GetPosition(), a);
        Physics_Wake(b);
        return;
    }
    // Only one axis is given; the other is read back from the body, already in metres, and so is
    // not scaled.
    case PHY_POSITION_X: PhysicsBody_SetPosition(o, f * s, b->GetPosition().y); return;
    case PHY_POSITION_Y: PhysicsBody_SetPosition(o, b->GetPosition().x, f * s); return;
    case PHY_LINEAR_VELOCITY_X: PhysicsBody_SetLinearVelocity(o, f * s, b->GetLinearVelocity().y); return;
    case PHY_LINEAR_VELOCITY_Y: PhysicsBody_SetLinearVelocity(o, b->GetLinearVelocity().x, f * s); return;
    // Inverse of the reading: 2 pixels per frame at scale 0.1 and 60 frames per second become 12
    // m/s.
    case PHY_SPEED_X: PhysicsBody_SetLinearVelocity(o, f * s * FrameRate(), b->GetLinearVelocity().y); return;
    case PHY_SPEED_Y: PhysicsBody_SetLinearVelocity(o, b->GetLinearVelocity().x, f * s * FrameRate()); return;
    case PHY_ANGULAR_DAMPING:
        // Bad damping (negative, infinite or NaN) does not keep the old value, as a bad angle
        // does, but sets 0.
        if (!(std::isfinite(f) && f >= 0)) { Physics_AssertFailed("b2IsValid(angularDamping) && angularDamping >= 0.0f"); b->SetAngularDamping(0); return; }
        b->SetAngularDamping(f);
        return;
    case PHY_LINEAR_DAMPING:
        if (!(std::isfinite(f) && f >= 0)) { Physics_AssertFailed("b2IsValid(linearDamping) && linearDamping >= 0.0f"); b->SetLinearDamping(0); return; }
        b->SetLinearDamping(f);
        return;
    case PHY_BULLET: b->SetBullet(FlagRule(value)); return;
    case PHY_FIXED_ROTATION: {
        const bool fixed = FlagRule(value);
        if (fixed == b->IsFixedRotation()) return;
        // Freeing the rotation recomputes the inertia: it must come out positive.
        if (!fixed && !Physics_MassResetSafe(b, false)) {
            Physics_AssertFailed("m_I > 0.0f");
            return;
        }
        b->SetFixedRotation(fixed);
        // Changing the flag makes Box2D recompute the body's mass data, so the joint code is told
        // afterwards.
        PhysicsJoints_MassChanged(b);
        return;
    }
    case PHY_ACTIVE: {
        const bool on = FlagRule(value);
        if (!on && b->IsEnabled() && PhysicsJoints_GearGround(b)) {
            Physics_AssertFailed("m_bodyC->IsEnabled() && m_bodyD->IsEnabled()");
            return;
        }
        if (on != b->IsEnabled()) b->SetEnabled(on);
        return;
    }
    default: return;
    }
}

// Returns false and leaves *out untouched without a simulation or when the lookup finds nothing at
// index. Either lookup fills both x and y; the variable then picks one.
bool Contact(CInstance* instance, PhysicsVariable v, int index, double* out)
{
    PhysicsSimulation* sim = Physics_Simulation(Physics_CurrentWorld());
    if (!sim) return false;
    float x = 0, y = 0;
    const bool normal = v == PHY_COL_NORMAL_X || v == PHY_COL_NORMAL_Y;
    const bool found = normal ? PhysicsContact_GetNormal(sim, instance, index, &x, &y)
                              : PhysicsContact_GetPoint(sim, instance, index, &x, &y);
    if (!found) return false;
    *out = (v == PHY_COLLISION_X || v == PHY_COL_NORMAL_X) ? x : y;
    return true;
}

int CollisionPoints(CInstance* instance)
{
    PhysicsSimulation* sim = Physics_Simulation(Physics_CurrentWorld());
    return sim ? PhysicsContact_PointCount(sim, instance) : 0;
}

void RemoveBody(CInstance* instance) { Physics_ReleaseInstance(instance); }
void CreateBody(CInstance* instance) { Physics_CreateInstanceBody(instance); }

// The instance hooks are read, changed and written back whole, so entries other than these two are
// kept.
void physicsInit(const RuntimeSettings&)
{
    Room_SetPhysicsHooks(&kRoomHooks);
    InstanceHooks hooks = InstanceHooks_Get();
    hooks.removePhysicsBody = RemoveBody;
    hooks.createPhysicsBody = CreateBody;
    InstanceHooks_Set(&hooks);
    PhysicsVariables_SetOps(&kVariableOps);
}

void physicsGameEnd() {}

// Each Destroy takes its record out of s_worlds, which is what ends the loop. The simulations go
// before PhysicsJoints_Clear because Destroy still calls into the joint code.
void physicsShutdown()
{
    while (!s_worlds.empty()) Destroy(s_worlds.back());
    PhysicsVariables_SetOps(nullptr);
    InstanceHooks hooks = InstanceHooks_Get();
    hooks.removePhysicsBody = nullptr;
    hooks.createPhysicsBody = nullptr;
    InstanceHooks_Set(&hooks);
    Room_SetPhysicsHooks(nullptr);
    PhysicsFixtures_Clear();
    PhysicsJoints_Clear();
    Physics_SetDebugAsserts(false);
}

} // namespace

const ModuleRecord& Physics_Module()
{
    static const ModuleRecord record{"Physics", kRungFrame, physicsInit, nullptr, nullptr, physicsGameEnd, physicsShutdown};
    return record;
}
