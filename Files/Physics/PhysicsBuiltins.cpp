// The physics_* built-ins of the world, the fixture templates, binding and
// the body of self, and their registration in the module's order. Numbers
// that reach the library are checked first: a value it would refuse goes to
// the assertion hook and the call changes nothing.
#include "Files/Physics/PhysicsState.h"
#include "Files/Script/Script.h"

#include <cmath>

// Gives each handler one signature, so that it can stand in the BuiltinFunction tables beside the
// templates below. Parameters a handler does not need are cast to void in its body.
#define PHYSICS_BUILTIN(name) static void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

namespace {

const char* const kNoRoom = "No room is available to create a physics world for";
const char* const kNoWorld = "The current room does not have a physics world representation";
const char* const kNoFixture = "The physics fixture does not exist";
const char* const kNoBody = "The instance does not have an associated physics representation";
const char* const kNoBindWorld = "Cannot bind a fixture if no physics world exists for the current room";

// The current world for the settings built-ins, or null after the error.
PhysicsWorld* SettingsWorld()
{
    // The room is tested first, so that a missing room gets its own message and not the one about
    // a missing world.
    if (!Room_Current) {
        Error_Raise("%s", kNoRoom);
        return nullptr;
    }
    PhysicsWorld* w = Physics_CurrentWorld();
    if (!w) Error_Raise("%s", kNoWorld);
    return w;
}

// The current world for the built-ins marked world, or null after the error.
PhysicsWorld* ScaleWorld()
{
    // Does not test for a room separately: the callers need the world for its scale or its
    // presence, and one message covers both cases.
    PhysicsWorld* w = Physics_CurrentWorld();
    if (!w) Error_Raise("%s", kNoWorld);
    return w;
}

// Turns a script's fixture id into the template it names. An unknown id raises the error and gives
// null, so a caller must test the result before it writes to it.
PhysicsFixture* FixtureArg(const RValue* args, int index)
{
    PhysicsFixture* f = PhysicsFixture_Find(Arg_GetInt32(args, index));
    if (!f) Error_Raise("%s", kNoFixture);
    return f;
}

// Self's physics data, or null after the error.
PhysicsObject* SelfObject(CInstance* self)
{
    // An object whose body is null counts as having none. Callers may therefore use o->body
    // without a test of their own once this returns non-null.
    PhysicsObject* o = Physics_ObjectOf(self);
    if (!o || !o->body) {
        Error_Raise("%s", kNoBody);
        return nullptr;
    }
    return o;
}

// True when each value is still finite as a float. The test comes after narrowing because the
// library works in floats: 1e300 is a finite double but becomes infinite as a float, so it is
// refused here.
bool AllFinite(std::initializer_list<double> values)
{
    for (double v : values)
        if (!std::isfinite(float(v))) return false;
    return true;
}

// True when the body's world may be changed. Box2D locks its world during a step, including while
// contact callbacks run, and mass changes must not happen then. A locked world is reported to the
// assertion hook and the caller gives up.
bool Unlocked(const PhysicsObject* o)
{
    if (!o->sim->world->IsLocked()) return true;
    Physics_AssertFailed("IsLocked() == false");
    return false;
}

// ---- World ----------------------------------------------------------------------------------

PHYSICS_BUILTIN(F_PhysicsWorldCreate)
{
    (void)result; (void)self; (void)other; (void)argc;
    const float scale = Arg_GetFloat(args, 0);
    if (!Room_Current) {
        Error_Raise("%s", kNoRoom);
        return;
    }
    // Zero must be refused as well as negatives and NaN, since the debug drawing divides by this
    // scale to get back to pixels.
    if (!(std::isfinite(scale) && scale > 0)) {
        Error_Raise("physics_world_create() pixel to metre scale must be a positive number");
        return;
    }
    const double rate = BuiltinHost_FrameRate();
    // The range is tested before the cast because converting a double that does not fit an int is
    // undefined. A rate of 59.94 becomes 59; a negative, NaN or too large rate becomes 0.
    const int speed = rate >= 0 && rate < 2147483647.0 ? int(rate) : 0;
    // A world that already has a simulation is kept and only takes the new scale and speed, so
    // calling this twice in one room does not replace the simulation and its bodies. Lengths
    // converted under the old scale are not converted again here.
    if (PhysicsWorld* w = Room_Current->physicsWorld; w && w->simulation) {
        w->pixelsToMetres = scale;
        w->updateSpeed = speed;
        return;
    }
    Room_ReplacePhysicsWorld(Room_Current, scale, speed);
}

PHYSICS_BUILTIN(F_PhysicsWorldGravity)
{
    (void)result; (void)self; (void)other; (void)argc;
    const float gx = Arg_GetFloat(args, 0), gy = Arg_GetFloat(args, 1);
    PhysicsWorld* w = SettingsWorld();
    if (!w) return;
    // Checked after the world, so a call without a world raises that error and never reaches the
    // assertion hook.
    if (!std::isfinite(gx) || !std::isfinite(gy)) {
        Physics_AssertFailed("gravity.IsValid()");
        return;
    }
    PhysicsWorld_SetGravity(w, gx, gy);
}

PHYSICS_BUILTIN(F_PhysicsWorldUpdateSpeed)
{
    (void)result; (void)self; (void)other; (void)argc;
    const int32_t speed = Arg_GetInt32(args, 0);
    if (PhysicsWorld* w = SettingsWorld()) w->updateSpeed = speed;
}

PHYSICS_BUILTIN(F_PhysicsWorldUpdateIterations)
{
    (void)result; (void)self; (void)other; (void)argc;
    const int32_t iterations = Arg_GetInt32(args, 0);
    if (PhysicsWorld* w = SettingsWorld()) w->iterations = iterations;
}

PHYSICS_BUILTIN(F_PhysicsPauseEnable)
{
    (void)result; (void)self; (void)other; (void)argc;
    const bool pause = Arg_GetBool(args, 0);
    PhysicsWorld* w = Physics_CurrentWorld();
    if (!w) {
        Error_Raise("physics_pause_enable() %s", kNoWorld);
        return;
    }
    // The pause flag belongs to the simulation, while the speed and iteration settings above are
    // kept on the world itself.
    w->simulation->paused = pause;
}

PHYSICS_BUILTIN(F_PhysicsDebug)
{
    (void)result; (void)self; (void)other; (void)argc;
    Physics_SetDebugAsserts(Arg_GetBool(args, 0));
}

// ---- Fixture templates -------------------------------------------------------------------

PHYSICS_BUILTIN(F_PhysicsFixtureCreate)
{
    (void)self; (void)other; (void)argc; (void)args;
    // Scripts only hold this id. Each later call hands it back, and it is looked up again then, so
    // a deleted template is noticed and no stale pointer is kept.
    result = RValue_Number(PhysicsFixture_Create()->id);
}

PHYSICS_BUILTIN(F_PhysicsFixtureDelete)
{
    (void)result; (void)self; (void)other; (void)argc;
    PhysicsFixture_Delete(Arg_GetInt32(args, 0));
}

// One body serves nine setters. Which selects the field: 0 kinematic, 1 awake, 2 density, 3
// restitution, 4 friction, 5 collision group, 6 sensor, 7 linear damping, 8 angular damping. The
// table in Physics_InitFunctions ties these numbers to the script names, so the two must change
// together.
template <int Which>
void FixtureSetter(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    PhysicsFixture* f = FixtureArg(args, 0);
    if (!f) return;
    // The kinematic setter is registered with one argument, so it has to return before args[1] is
    // read below.
    if (Which == 0) { f->kinematic = true; return; }
    const double v = Arg_GetReal(args, 1);
    switch (Which) {
    case 1: f->awake = Arg_GetBool(args, 1); break;
    case 2: f->density = float(v); break;
    case 3: f->restitution = float(v); break;
    // Negative friction becomes 0, and so does NaN, because a comparison with NaN is false.
    case 4: f->friction = float(v) > 0 ? float(v) : 0; break;
    // Keeps the low 16 bits, as Box2D's group index is an int16. The steps through unsigned types
    // make the wrap explicit: 65535 becomes -1 and 40000 becomes -25536.
    case 5: f->groupIndex = int16_t(uint16_t(uint32_t(Arg_GetInt32(args, 1)))); break;
    case 6: f->sensor = Arg_GetBool(args, 1); break;
    case 7: f->linearDamping = float(v); break;
    case 8: f->angularDamping = float(v); break;
    default: break;
    }
}

PHYSICS_BUILTIN(F_PhysicsFixtureSetCircleShape)
{
    (void)result; (void)self; (void)other; (void)argc;
    PhysicsFixture* f = FixtureArg(args, 0);
    if (!f) return;
    const float radius = Arg_GetFloat(args, 1);
    // The template holds metres, converted with the scale in force at this call: with a scale of
    // 0.1, a radius of 16 pixels is passed on as 1.6. This is why setting a shape needs a world
    // although the template itself belongs to none.
    if (PhysicsWorld* w = ScaleWorld()) PhysicsFixture_SetCircleShape(f, radius * w->pixelsToMetres);
}

PHYSICS_BUILTIN(F_PhysicsFixtureSetBoxShape)
{
    (void)result; (void)self; (void)other; (void)argc;
    PhysicsFixture* f = FixtureArg(args, 0);
    if (!f) return;
    const float hw = Arg_GetFloat(args, 1), hh = Arg_GetFloat(args, 2);
    if (PhysicsWorld* w = ScaleWorld()) PhysicsFixture_SetBoxShape(f, hw * w->pixelsToMetres, hh * w->pixelsToMetres);
}

PHYSICS_BUILTIN(F_PhysicsFixtureSetEdgeShape)
{
    (void)result; (void)self; (void)other; (void)argc;
    PhysicsFixture* f = FixtureArg(args, 0);
    if (!f) return;
    const float x1 = Arg_GetFloat(args, 1), y1 = Arg_GetFloat(args, 2), x2 = Arg_GetFloat(args, 3), y2 = Arg_GetFloat(args, 4);
    if (PhysicsWorld* w = ScaleWorld()) {
        const float s = w->pixelsToMetres;
        PhysicsFixture_SetEdgeShape(f, x1 * s, y1 * s, x2 * s, y2 * s);
    }
}

PHYSICS_BUILTIN(F_PhysicsFixtureSetPolygonShape)
{
    (void)result; (void)self; (void)other; (void)argc;
    // No length is passed, so no world is asked for. The corners follow through
    // physics_fixture_add_point, which does need the scale.
    if (PhysicsFixture* f = FixtureArg(args, 0)) PhysicsFixture_SetPolygonShape(f);
}

PHYSICS_BUILTIN(F_PhysicsFixtureSetChainShape)
{
    (void)result; (void)self; (void)other; (void)argc;
    PhysicsFixture* f = FixtureArg(args, 0);
    if (!f) return;
    PhysicsFixture_SetChainShape(f, Arg_GetBool(args, 1));
}

PHYSICS_BUILTIN(F_PhysicsFixtureAddPoint)
{
    (void)result; (void)self; (void)other; (void)argc;
    PhysicsFixture* f = FixtureArg(args, 0);
    if (!f) return;
    const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2);
    PhysicsWorld* w = ScaleWorld();
    if (!w) return;
    // The shape rules are checked by PhysicsFixture_AddPoint; a false result is turned into the
    // script error here.
    if (!PhysicsFixture_AddPoint(f, x * w->pixelsToMetres, y * w->pixelsToMetres))
        Error_Raise("The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points");
}

// ---- Binding ---------------------------------------------------------------------------------

int32_t BindToTarget(CInstance* self, CInstance* other, int32_t fixtureId, int32_t target, float ox, float oy)
{
    PhysicsFixture* f = PhysicsFixture_Find(fixtureId);
    if (!f) {
        Error_Raise("%s", kNoFixture);
        return -1;
    }
    PhysicsWorld* w = Physics_CurrentWorld();
    if (!w) {
        Error_Raise("%s", kNoBindWorld);
        return -1;
    }
    // The targets are gathered before anything is bound, so the iterator has finished its walk by
    // the time binding starts to change the instances.
    std::vector<CInstance*> targets;
    InstanceIterator it;
    // The walk ends when the iterator has no current object. Objects that are not instances are
    // passed over, as are instances with any of the masked flag bits set.
    for (InstanceIterator_Init(&it, target, self, other, false); CScriptObject* c = InstanceIterator_Current(&it);
         InstanceIterator_Advance(&it))
        if (CInstance* inst = Instance_From(c); inst && !(inst->flags & 0x100003u)) targets.push_back(inst);
    // Stays -1 when no instance matches, which a script cannot tell from the error returns above
    // by the value alone.
    int32_t id = -1;
    // A copy of the template: a binding's error may not leave it half used.
    const PhysicsFixture copy = *f;
    // With several targets each gets its own binding, but only the id of the last one is returned:
    // binding to three instances gives the third one's id. The offsets are handed on as the script
    // gave them, without the scale applied here.
    for (CInstance* inst : targets) id = PhysicsWorld_BindFixture(w, copy, inst, ox, oy, false);
    return id;
}

PHYSICS_BUILTIN(F_PhysicsFixtureBind)
{
    (void)argc;
    const int32_t fixture = Arg_GetInt32(args, 0), target = Arg_GetInt32(args, 1);
    result = RValue_Number(BindToTarget(self, other, fixture, target, 0, 0));
}

PHYSICS_BUILTIN(F_PhysicsFixtureBindExt)
{
    (void)argc;
    const int32_t fixture = Arg_GetInt32(args, 0), target = Arg_GetInt32(args, 1);
    const float ox = Arg_GetFloat(args, 2), oy = Arg_GetFloat(args, 3);
    result = RValue_Number(BindToTarget(self, other, fixture, target, ox, oy));
}

PHYSICS_BUILTIN(F_PhysicsRemoveFixture)
{
    (void)argc;
    const int32_t target = Arg_GetInt32(args, 0), id = Arg_GetInt32(args, 1);
    // Set before the checks, so -1 remains after an error or when no target has physics data.
    result = RValue_Number(-1);
    if (!Physics_CurrentWorld()) {
        Error_Raise("%s", kNoBindWorld);
        return;
    }
    std::vector<CInstance*> targets;
    InstanceIterator it;
    // Collected first for the same reason as in BindToTarget, with the added condition that the
    // instance already has physics data.
    for (InstanceIterator_Init(&it, target, self, other, false); CScriptObject* c = InstanceIterator_Current(&it);
         InstanceIterator_Advance(&it))
        if (CInstance* inst = Instance_From(c); inst && !(inst->flags & 0x100003u) && Physics_ObjectOf(inst))
            targets.push_back(inst);
    // The data is looked up again at the moment of use, so an instance that has lost it since the
    // walk is skipped. The result is that of the last target only: 1 when its fixture was removed,
    // 0 when it was not.
    for (CInstance* inst : targets)
        if (PhysicsObject* o = Physics_ObjectOf(inst)) result = RValue_Number(PhysicsObject_RemoveFixture(o, id) ? 1 : 0);
}

// ---- The body of self -------------------------------------------------------------------------

// The apply built-ins: 0 force, 1 impulse, 2 local force, 3 local impulse.
template <int Which>
void Apply(RValue&, CInstance* self, CInstance*, int, RValue* args)
{
    const double x = Arg_GetReal(args, 0), y = Arg_GetReal(args, 1), fx = Arg_GetReal(args, 2), fy = Arg_GetReal(args, 3);
    PhysicsObject* o = SelfObject(self);
    if (!o) return;
    PhysicsWorld* w = ScaleWorld();
    // Static and kinematic bodies do not respond to forces, so the call ends quietly for them
    // without an error.
    if (!w || o->body->GetType() != b2_dynamicBody) return;
    if (!AllFinite({x, y, fx, fy})) {
        Physics_AssertFailed("force.IsValid() && point.IsValid()");
        return;
    }
    b2Body* b = o->body;
    // Only the point is a length and gets scaled. The force or impulse goes to the library in its
    // own units, unchanged.
    b2Vec2 p(float(x) * w->pixelsToMetres, float(y) * w->pixelsToMetres);
    b2Vec2 f{float(fx), float(fy)};
    // For the local variants the point takes the body's rotation and position, while the vector is
    // only rotated. For a body at (5, 0) turned by 90 degrees, the local point (1, 0) becomes (5,
    // 1) and the vector (1, 0) becomes (0, 1).
    if (Which >= 2) {
        p = b->GetWorldPoint(p);
        f = b->GetWorldVector(f);
    }
    Physics_Wake(b);
    // A force is accumulated and takes effect over the next step, so it has to be applied again
    // for each step; an impulse changes the velocity at once. Both act at a point, so one that
    // misses the centre of mass also turns the body.
    if (Which == 0 || Which == 2) b->ApplyForce(f, p, true);
    else b->ApplyLinearImpulse(f, p, true);
}

PHYSICS_BUILTIN(F_PhysicsApplyAngularImpulse)
{
    (void)result; (void)other; (void)argc;
    const double impulse = Arg_GetReal(args, 0);
    PhysicsObject* o = SelfObject(self);
    // The world is wanted only for its error, as an angular impulse is not scaled. The tests
    // short-circuit from left to right, so a missing body is reported alone and o is not used when
    // null.
    if (!o || !ScaleWorld() || o->body->GetType() != b2_dynamicBody) return;
    if (!AllFinite({impulse})) {
        Physics_AssertFailed("b2IsValid(impulse)");
        return;
    }
    Physics_Wake(o->body);
    o->body->ApplyAngularImpulse(float(impulse), true);
}

PHYSICS_BUILTIN(F_PhysicsApplyTorque)
{
    (void)result; (void)other; (void)argc;
    const double torque = Arg_GetReal(args, 0);
    PhysicsObject* o = SelfObject(self);
    // Unlike the angular impulse, torque does not ask for a current world: the body is enough.
    if (!o || o->body->GetType() != b2_dynamicBody) return;
    if (!AllFinite({torque})) {
        Physics_AssertFailed("b2IsValid(torque)");
        return;
    }
    Physics_Wake(o->body);
    o->body->ApplyTorque(float(torque), true);
}

PHYSICS_BUILTIN(F_PhysicsMassProperties)
{
    (void)result; (void)other; (void)argc;
    const double mass = Arg_GetReal(args, 0), lx = Arg_GetReal(args, 1), ly = Arg_GetReal(args, 2), inertia = Arg_GetReal(args, 3);
    PhysicsObject* o = SelfObject(self);
    if (!o) return;
    PhysicsWorld* w = ScaleWorld();
    // Unlocked stands last because it reports to the assertion hook; a body that is not dynamic
    // should return without that report.
    if (!w || o->body->GetType() != b2_dynamicBody || !Unlocked(o)) return;
    if (!AllFinite({mass, lx, ly, inertia})) {
        Physics_AssertFailed("massData->mass.IsValid()");
        return;
    }
    b2MassData md;
    md.mass = float(mass);
    md.center.Set(float(lx) * w->pixelsToMetres, float(ly) * w->pixelsToMetres);
    md.I = float(inertia);
    // SetMassData replaces a mass of zero or less with 1, so the test below has to use the same
    // substitute to predict the library's result.
    const float m = md.mass > 0 ? md.mass : 1.0f;
    // Box2D takes the inertia about the body's origin and subtracts mass times squared centre
    // distance, and the remainder must be positive. With mass 2, the centre 3 metres away and
    // inertia 10, 10 - 18 gives -8, which fails. A body of fixed rotation skips that step, so it
    // is not tested.
    if (md.I > 0 && !o->body->IsFixedRotation() && !(md.I - m * b2Dot(md.center, md.center) > 0)) {
        Physics_AssertFailed("m_I > 0.0f");
        // With zero here the library leaves the rotational inertia unset. The mass and centre
        // still apply, but torque will not turn the body.
        md.I = 0;
    }
    o->body->SetMassData(&md);
    // Has to follow SetMassData, so that the joints are dealt with once the body carries its new
    // mass.
    PhysicsJoints_MassChanged(o->body);
}

// Finds one of the object's bound fixtures by the id that binding returned. It uses find and not
// operator[], which would add an empty entry for an unknown id.
PhysicsLogicalFixture* SelfFixture(PhysicsObject* o, int32_t id)
{
    auto it = o->fixtures.find(id);
    return it == o->fixtures.end() ? nullptr : it->second.get();
}

// Getters: 0 friction, 1 density, 2 restitution.
template <int Which>
void FixtureGet(RValue& result, CInstance* self, CInstance*, int, RValue* args)
{
    const int32_t id = Arg_GetInt32(args, 0);
    // -1 is left for an instance without a body; an unknown id or a fixture without pieces gives 0
    // instead.
    result = RValue_Number(-1);
    PhysicsObject* o = SelfObject(self);
    if (!o) return;
    PhysicsLogicalFixture* f = SelfFixture(o, id);
    if (!f || f->pieces.empty()) {
        result = RValue_Number(0);
        return;
    }
    // One bound fixture may consist of several Box2D fixtures. FixtureSet writes the same value to
    // each of them, so the first can answer for the whole.
    const b2Fixture* p = f->pieces[0];
    result = RValue_Number(Which == 0 ? p->GetFriction() : Which == 1 ? p->GetDensity() : p->GetRestitution());
}

// The numbers match FixtureGet: 0 friction, 2 restitution, anything else density. Friction and
// restitution are simply written to the pieces; density also alters the body's mass and so needs
// the checks further down. The script result is 0 on each path.
template <int Which>
void FixtureSet(RValue& result, CInstance* self, CInstance*, int, RValue* args)
{
    const int32_t id = Arg_GetInt32(args, 0);
    const float v = Arg_GetFloat(args, 1);
    result = RValue_Number(0);
    PhysicsObject* o = SelfObject(self);
    if (!o) return;
    PhysicsLogicalFixture* f = SelfFixture(o, id);
    if (!f) return;
    if (Which == 0) {
        for (b2Fixture* p : f->pieces) p->SetFriction(v > 0 ? v : 0);
    } else if (Which == 2) {
        for (b2Fixture* p : f->pieces) p->SetRestitution(v);
    } else {
        // Phrased as a negation so that NaN is refused too. Zero is allowed.
        if (!(std::isfinite(v) && v >= 0)) {
            Physics_AssertFailed("b2IsValid(density) && density >= 0.0f");
            return;
        }
        if (!Unlocked(o)) return;
        // The mass is tried out before anything is written: the check receives the current pieces
        // and their shapes with the new density. A refusal therefore leaves both the pieces and
        // the body as they were.
        std::vector<const b2Fixture*> removed(f->pieces.begin(), f->pieces.end());
        std::vector<const b2Shape*> shapes;
        for (b2Fixture* p : f->pieces) shapes.push_back(p->GetShape());
        if (!Physics_MassResetSafe(o->body, o->body->IsFixedRotation(), shapes, v, nullptr, 0, removed)) {
            Physics_AssertFailed("m_I > 0.0f");
            return;
        }
        // SetDensity alone does not touch the body's mass. All pieces are written first, and then
        // a single ResetMassData recomputes it from the fixtures, which also discards values set
        // earlier through physics_mass_properties.
        for (b2Fixture* p : f->pieces) p->SetDensity(v);
        f->density = v;
        o->body->ResetMassData();
        PhysicsJoints_MassChanged(o->body);
    }
}

} // namespace


// Built-in rows, each defined by the file that handles it (as `extern const`,
// which keeps its linkage external however the sources are grouped).
extern const BuiltinFunction kPhysicsRaycastRow;
extern const BuiltinFunction kPhysicsWorldDrawDebugRow;
extern const BuiltinFunction kPhysicsDrawDebugRow;
// The array bounds are part of the type and must agree with the definitions. Function_AddTable is
// given nothing but the array, so a row added there means a new number here.
extern const BuiltinFunction kPhysicsJointRows[13];
extern const BuiltinFunction kPhysicsTestOverlapRow;
extern const BuiltinFunction kPhysicsParticleRows[42];
extern const BuiltinFunction kPhysicsParticleDrawRows[2];

void Physics_InitFunctions()
{
    // Each row gives the script name, the handler and the number of arguments, which must cover
    // every args index the handler reads. The table is static and so outlives this call. It is
    // filled on the first call, when it copies the rows defined in other source files.
    static const BuiltinFunction rows[] = {
        {"physics_world_create", F_PhysicsWorldCreate, 1},
        {"physics_world_gravity", F_PhysicsWorldGravity, 2},
        {"physics_world_update_speed", F_PhysicsWorldUpdateSpeed, 1},
        {"physics_world_update_iterations", F_PhysicsWorldUpdateIterations, 1},
        kPhysicsWorldDrawDebugRow,
        {"physics_pause_enable", F_PhysicsPauseEnable, 1},
        {"physics_fixture_create", F_PhysicsFixtureCreate, 0},
        {"physics_fixture_set_kinematic", FixtureSetter<0>, 1},
        {"physics_fixture_set_awake", FixtureSetter<1>, 2},
        {"physics_fixture_set_density", FixtureSetter<2>, 2},
        {"physics_fixture_set_restitution", FixtureSetter<3>, 2},
        {"physics_fixture_set_friction", FixtureSetter<4>, 2},
        {"physics_fixture_set_collision_group", FixtureSetter<5>, 2},
        {"physics_fixture_set_sensor", FixtureSetter<6>, 2},
        {"physics_fixture_set_linear_damping", FixtureSetter<7>, 2},
        {"physics_fixture_set_angular_damping", FixtureSetter<8>, 2},
        {"physics_fixture_set_circle_shape", F_PhysicsFixtureSetCircleShape, 2},
        {"physics_fixture_set_box_shape", F_PhysicsFixtureSetBoxShape, 3},
        {"physics_fixture_set_edge_shape", F_PhysicsFixtureSetEdgeShape, 5},
        {"physics_fixture_set_polygon_shape", F_PhysicsFixtureSetPolygonShape, 1},
        {"physics_fixture_set_chain_shape", F_PhysicsFixtureSetChainShape, 2},
        {"physics_fixture_add_point", F_PhysicsFixtureAddPoint, 3},
        {"physics_fixture_bind", F_PhysicsFixtureBind, 2},
        {"physics_fixture_bind_ext", F_PhysicsFixtureBindExt, 4},
        {"physics_fixture_delete", F_PhysicsFixtureDelete, 1},
        {"physics_apply_force", Apply<0>, 4},
        {"physics_apply_impulse", Apply<1>, 4},
        {"physics_apply_local_force", Apply<2>, 4},
        {"physics_apply_local_impulse", Apply<3>, 4},
        {"physics_apply_angular_impulse", F_PhysicsApplyAngularImpulse, 1},
        {"physics_apply_torque", F_PhysicsApplyTorque, 1},
        {"physics_mass_properties", F_PhysicsMassProperties, 4},
        kPhysicsDrawDebugRow,
        kPhysicsTestOverlapRow,
        {"physics_remove_fixture", F_PhysicsRemoveFixture, 2},
        {"physics_get_friction", FixtureGet<0>, 1},
        {"physics_get_density", FixtureGet<1>, 1},
        {"physics_get_restitution", FixtureGet<2>, 1},
        {"physics_set_friction", FixtureSet<0>, 2},
        {"physics_set_density", FixtureSet<1>, 2},
        {"physics_set_restitution", FixtureSet<2>, 2},
    };
    Function_AddTable(rows);
    Function_AddTable(kPhysicsJointRows);
    Function_AddTable(kPhysicsParticleRows);
    Function_AddTable(kPhysicsParticleDrawRows);
    // These two come after the joint and particle tables in the module's order, so they cannot
    // simply be appended to the first table.
    static const BuiltinFunction tail[] = {
        kPhysicsRaycastRow,
        {"physics_debug", F_PhysicsDebug, 1},
    };
    Function_AddTable(tail);
}
