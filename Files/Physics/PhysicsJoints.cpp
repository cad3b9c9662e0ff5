// Joints between the bodies of two instances: the nine create built-ins,
// the process-wide table that names joints by id, the value codes, and the
// removal of joints with a body or a world. Kinds the library no longer has
// keep their behaviour: a rope is a distance joint held between the linear
// slop and its length; springs take a frequency and damping ratio, turned
// into stiffness and damping whenever they or a body's mass change.
#include "Files/Physics/PhysicsState.h"
#include "Files/Script/Script.h"

#include <cmath>

namespace {

// The kind kept in each record decides which library class the joint may be cast to. It is also
// what tells a rope from a distance joint, since both are b2DistanceJoint to the library.
enum ScriptJointKind {
    JOINT_REVOLUTE = 1, JOINT_PRISMATIC = 2, JOINT_DISTANCE = 3, JOINT_PULLEY = 4, JOINT_GEAR = 6, JOINT_WHEEL = 7,
    JOINT_WELD = 8, JOINT_FRICTION = 9, JOINT_ROPE = 10,
};

const char* const kJointNoWorld = "The current room does not have a physics world representation";
constexpr float kJointHuge = 100000.0f * b2_lengthUnitsPerMeter;   // the library's bound on lengths
const char* const kNoJoint = "A joint does not exist";
const char* const kGearGroundDisabled = "m_bodyC->IsEnabled() && m_bodyD->IsEnabled()";

// Owns the records. Each library joint points back to its record through its user data, so a
// record has to stay until its joint is destroyed.
PhysicsIdTable<PhysicsJoint> s_joints;

// Reads back the record address that CreateJoint stored in the user data; null for a null joint.
PhysicsJoint* RecordOf(const b2Joint* joint)
{
    return joint ? reinterpret_cast<PhysicsJoint*>(const_cast<b2Joint*>(joint)->GetUserData().pointer) : nullptr;
}

// The spring of a distance, wheel or weld joint from its kept frequency and
// damping ratio (the bodies' masses as they are now).
void ApplySpring(PhysicsJoint* j)
{
    b2Joint* joint = j->joint;
    float stiffness = 0, damping = 0;
    // A weld's spring resists turning and is worked out from the bodies' inertia; the other two
    // act along a line and use the masses. Two bodies of 2 kg count as 1 kg together, so 1 Hz
    // gives a stiffness of about 39.5, and a ratio of 0.5 a damping of about 6.28.
    if (j->kind == JOINT_WELD)
        b2AngularStiffness(stiffness, damping, j->frequency, j->dampingRatio, joint->GetBodyA(), joint->GetBodyB());
    else b2LinearStiffness(stiffness, damping, j->frequency, j->dampingRatio, joint->GetBodyA(), joint->GetBodyB());
    // The frequency is squared, so a huge but finite one, such as 1e20, overflows a float. Both
    // values then drop to 0 rather than reaching the solver.
    if (!std::isfinite(stiffness) || !std::isfinite(damping)) stiffness = damping = 0;
    switch (j->kind) {
    case JOINT_DISTANCE: {
        auto* d = static_cast<b2DistanceJoint*>(joint);
        if (j->frequency == 0) {
            // Rigid: held at its length.
            d->SetStiffness(0);
            d->SetDamping(0);
            // The library clamps the minimum to the present maximum, so the maximum is opened
            // first. Going from a held length of 1 to 2 without this, the minimum would stay at 1
            // and the joint would have slack.
            d->SetMaxLength(kJointHuge);
            d->SetMinLength(d->GetLength());
            d->SetMaxLength(d->GetLength());
        } else {
            // The library applies the stiffness only while the minimum is below the maximum, so a
            // sprung joint needs the range opened again after having been rigid.
            d->SetMinLength(0);
            d->SetMaxLength(kJointHuge);
            d->SetStiffness(stiffness);
            d->SetDamping(damping);
        }
        break;
    }
    // Wheel and weld have no separate rigid case here. At zero stiffness a wheel has no suspension
    // spring, while a weld holds its angle rigidly.
    case JOINT_WHEEL:
        static_cast<b2WheelJoint*>(joint)->SetStiffness(stiffness);
        static_cast<b2WheelJoint*>(joint)->SetDamping(damping);
        break;
    case JOINT_WELD:
        static_cast<b2WeldJoint*>(joint)->SetStiffness(stiffness);
        static_cast<b2WeldJoint*>(joint)->SetDamping(damping);
        break;
    default: break;
    }
}

// Finds inst1/inst2: -1 self, -2 other, an object index (its longest-listed
// instance), an instance id.
CInstance* ResolveInstance(int32_t v, CInstance* self, CInstance* other)
{
    if (v == -1) return self;
    if (v == -2) return other;
    if (v >= 0 && v < 100000) {
        CObjectType* t = ObjectType_Find(v);
        // Null when the object does not exist or has no instances; the callers turn that into an
        // error.
        return t && t->familyInstances.first ? t->familyInstances.first->instance : nullptr;
    }
    if (v >= 100000) return Instance_Find(v);
    // Negative numbers below -2 name no instance.
    return nullptr;
}

// Filled by ResolveInstances. After it succeeds a and b are set and have bodies, but world may
// still be null, which the create built-ins check separately.
struct JointBodies {
    PhysicsWorld* world = nullptr;
    PhysicsObject* a = nullptr;
    PhysicsObject* b = nullptr;
};

// Steps 1 and 2 of every create built-in: the two instances and their
// bodies; false after the error.
bool ResolveInstances(CInstance* self, CInstance* other, const RValue* args, const char* message, JointBodies* out)
{
    const int32_t v1 = Arg_GetInt32(args, 0), v2 = Arg_GetInt32(args, 1);
    CInstance* i1 = ResolveInstance(v1, self, other);
    if (!i1) {
        Error_Raise("Unable to find instance: %d", v1);
        return false;
    }
    CInstance* i2 = ResolveInstance(v2, self, other);
    if (!i2) {
        Error_Raise("Unable to find instance: %d", v2);
        return false;
    }
    out->a = Physics_ObjectOf(i1);
    out->b = Physics_ObjectOf(i2);
    out->world = Physics_CurrentWorld();
    // With no current world the missing world is reported in place of the missing body, as it is
    // the more basic cause.
    if (!out->a || !out->b || !out->a->body || !out->b->body) {
        Error_Raise("%s", out->world ? message : kJointNoWorld);
        return false;
    }
    return true;
}

// Step 3: the current world, which both bodies must belong to.
bool CurrentWorldHolds(const JointBodies& jb, const char* message)
{
    if (!jb.world) {
        Error_Raise("%s", kJointNoWorld);
        return false;
    }
    // Bodies can outlive a change of current world, so the simulations are compared. Joining
    // bodies of two different simulations would corrupt the library's lists.
    if (jb.a->sim != jb.world->simulation || jb.b->sim != jb.world->simulation) {
        Error_Raise("%s", message);
        return false;
    }
    return true;
}

// Creates the joint when the library would take the definition; its id, or
// -1 after telling the assertion hook.
int32_t CreateJoint(PhysicsWorld* world, b2JointDef* def, int kind, float frequency = 0, float dampingRatio = 0)
{
    PhysicsSimulation* sim = world->simulation;
    // The library cannot add joints during a step, for instance from a contact callback, so the
    // lock is tested before anything is made.
    if (sim->world->IsLocked()) {
        Physics_AssertFailed("IsLocked() == false");
        return -1;
    }
    // Both arguments can name the same instance, for example -1 and the caller's own id; the
    // library does not accept a joint from a body to itself.
    if (def->bodyA == def->bodyB) {
        Physics_AssertFailed("def->bodyA != def->bodyB");
        return -1;
    }
    // The record is made before the joint because its address goes into the definition's user
    // data. Handing the unique_ptr to the table later does not move the record, so that address
    // stays good.
    auto record = std::make_unique<PhysicsJoint>();
    record->sim = sim;
    record->kind = kind;
    record->frequency = frequency;
    record->dampingRatio = dampingRatio;
    def->userData.pointer = reinterpret_cast<uintptr_t>(record.get());
    record->joint = sim->world->CreateJoint(def);
    // Taken before the move that empties the unique_ptr.
    int32_t* id = &record->id;
    PhysicsJoint* raw = s_joints.Add(std::move(record), id);
    // The fills leave these kinds without a spring, since the stiffness depends on both bodies and
    // is set on the finished joint. A distance joint arrives with frequency 0 and is therefore
    // made rigid here.
    if (kind == JOINT_DISTANCE || kind == JOINT_WHEEL || kind == JOINT_WELD) ApplySpring(raw);
    return raw->id;
}

// Creating a joint does not wake its bodies in the library, so a sleeping pair would not react to
// the new joint until something else woke it.
void Wake(const JointBodies& jb)
{
    Physics_Wake(jb.a->body);
    Physics_Wake(jb.b->body);
}

// ---- The create built-ins as rows ---------------------------------------------------
//
// Each kind names its argument layout after the two instances, one letter an
// item: p a point (x, y in pixels, taken to metres), s a length in pixels
// (taken to metres), f a number, u a number its fill checks itself, b a flag;
// the last flag is always collide. Points, lengths and f numbers must be
// finite, else the row's library text goes to the assertion hook. The fill
// builds the kind's definition from them (or refuses with null after the
// hook); the bodies, collide, the wake and the creation are common.

struct JointArgs {
    // ReadJointArgs does not check these sizes, so each layout has to fit them. The prismatic and
    // wheel rows use all six numbers, and the revolute and prismatic rows all three flags.
    b2Vec2 p[3];
    float f[6] = {};
    bool b[3] = {};
    // Counts of what has been read so far, and so the next free place in each array. They must
    // start at 0, and a.flags - 1 later finds the collide flag.
    int points = 0, numbers = 0, flags = 0;
};

// Holds one definition of each type with the library's defaults. It lives in CreateFromRow, so the
// pointer a fill returns stays valid until the joint has been created.
struct JointDefs {
    b2DistanceJointDef distance;   // distance and rope
    b2RevoluteJointDef revolute;
    b2PrismaticJointDef prismatic;
    b2PulleyJointDef pulley;
    b2WheelJointDef wheel;
    b2WeldJointDef weld;
    b2FrictionJointDef friction;
};

using JointFill = b2JointDef* (*)(JointDefs& defs, const JointBodies& jb, const JointArgs& a);

// One create built-in. The argument count must agree with the layout: two instances, two for each
// p and one for each other letter. For the weld's "pfffb" that is 2 + 2 + 3 + 1 = 8.
struct JointKindRow {
    const char* name;
    int32_t argc;
    int kind;
    const char* layout;
    int spring;            // the frequency's place among the numbers (the damping ratio follows); -1 none
    const char* invalid;   // the library's text for a number it would not take
    const char* noBody;    // the message when an instance has no body
    JointFill fill;
};

// Reads the arguments after the two instances; false when one the library
// checks is not finite.
bool ReadJointArgs(const char* layout, const RValue* args, float s, JointArgs* a)
{
    // Reading goes on after a bad value, so the remaining arguments are still converted, and the
    // verdict is given once at the end.
    bool finite = true;
    int index = 2;
    for (const char* c = layout; *c; ++c) {
        switch (*c) {
        case 'p': {
            const float x = Arg_GetFloat(args, index), y = Arg_GetFloat(args, index + 1);
            index += 2;
            // With s at 0.1, the pixel point (50, 20) becomes (5, 2) metres.
            a->p[a->points] = b2Vec2(x * s, y * s);
            // Once a value has failed, the && skips the increment and a later point reuses the
            // same place. That does no harm because the caller drops the whole set.
            finite = finite && Physics_Finite(a->p[a->points++]);
            break;
        }
        case 'b': a->b[a->flags++] = Arg_GetBool(args, index++); break;
        default: {
            // Only s items are scaled here; f and u numbers keep the unit the script gave.
            const float v = Arg_GetFloat(args, index++) * (*c == 's' ? s : 1.0f);
            a->f[a->numbers++] = v;
            // A u number passes even when it is not finite, so that its fill can report it with a
            // text of its own.
            finite = finite && (*c == 'u' || std::isfinite(v));
            break;
        }
        }
    }
    return finite;
}

// Puts one world point into both bodies' frames, so the two anchors coincide when the joint is
// made and the solver has no gap to close. With body A unrotated at (1, 0), the point (3, 0)
// becomes (2, 0). The definition is returned to let a fill go on with it.
template <class Def>
Def& Anchored(Def& def, const JointBodies& jb, b2Vec2 p)
{
    def.localAnchorA = jb.a->body->GetLocalPoint(p);
    def.localAnchorB = jb.b->body->GetLocalPoint(p);
    return def;
}

// Each body has its own world point here, for joints that span a distance.
b2DistanceJointDef& TwoAnchored(b2DistanceJointDef& def, const JointBodies& jb, const JointArgs& a)
{
    def.localAnchorA = jb.a->body->GetLocalPoint(a.p[0]);
    def.localAnchorB = jb.b->body->GetLocalPoint(a.p[1]);
    return def;
}

float Radians(float degrees) { return degrees * kPhysicsPi / 180.0f; }
float ReferenceAngle(const JointBodies& jb) { return jb.b->body->GetAngle() - jb.a->body->GetAngle(); }
// The axis is fixed to body A and turns with it. Only its direction matters: (0, 10) and (0, 1)
// give the same result.
b2Vec2 LocalAxis(const JointBodies& jb, float x, float y)
{
    b2Vec2 axis = jb.a->body->GetLocalVector(b2Vec2(x, y));
    axis.Normalize();
    return axis;
}

b2JointDef* FillDistance(JointDefs& d, const JointBodies& jb, const JointArgs& a)
{
    b2DistanceJointDef& def = TwoAnchored(d.distance, jb, a);
    // Measured between the requested points, already in metres: (0, 0) and (3, 4) give 5.
    def.length = (a.p[1] - a.p[0]).Length();
    def.minLength = def.maxLength = def.length;
    return &def;
}

// A rope: a distance joint free between the linear slop and its length.
b2JointDef* FillRope(JointDefs& d, const JointBodies& jb, const JointArgs& a)
{
    b2DistanceJointDef& def = TwoAnchored(d.distance, jb, a);
    def.minLength = b2_linearSlop;
    // The floor keeps the maximum from falling below the minimum, so a length of 0 or less gives a
    // rope as long as the slop.
    def.maxLength = a.f[0] > b2_linearSlop ? a.f[0] : b2_linearSlop;
    def.length = def.maxLength;
    // Without stiffness only the two limits act, which leaves the bodies free to come closer
    // together.
    def.stiffness = 0;
    def.damping = 0;
    return &def;
}

// Numbers: lower, upper, max torque, speed; flags: limit, motor.
b2JointDef* FillRevolute(JointDefs& d, const JointBodies& jb, const JointArgs& a)
{
    b2RevoluteJointDef& def = Anchored(d.revolute, jb, a.p[0]);
    def.referenceAngle = ReferenceAngle(jb);
    // Flags do not take places among the numbers: in "pffbffbb" the limits are f[0] and f[1], and
    // the torque and speed f[2] and f[3].
    def.lowerAngle = Radians(a.f[0]);
    def.upperAngle = Radians(a.f[1]);
    def.enableLimit = a.b[0];
    def.maxMotorTorque = a.f[2];
    def.motorSpeed = a.f[3];
    def.enableMotor = a.b[1];
    return &def;
}

// Numbers: axis x, y, lower, upper (metres; the library takes lower no higher than
// upper), max force, speed; flags: limit, motor.
b2JointDef* FillPrismatic(JointDefs& d, const JointBodies& jb, const JointArgs& a)
{
    // The library asserts this order when the joint is built, so the definition is refused
    // beforehand and the script gets -1.
    if (!(a.f[2] <= a.f[3])) {
        Physics_AssertFailed("m_lowerTranslation <= m_upperTranslation");
        return nullptr;
    }
    b2PrismaticJointDef& def = Anchored(d.prismatic, jb, a.p[0]);
    def.localAxisA = LocalAxis(jb, a.f[0], a.f[1]);
    def.referenceAngle = ReferenceAngle(jb);
    def.lowerTranslation = a.f[2];
    def.upperTranslation = a.f[3];
    def.enableLimit = a.b[0];
    def.maxMotorForce = a.f[4];
    def.motorSpeed = a.f[5];
    def.enableMotor = a.b[1];
    return &def;
}

// Points: the ground anchors; numbers: the local anchors of A and B (body
// frames, metres), ratio.
b2JointDef* FillPulley(JointDefs& d, const JointBodies& jb, const JointArgs& a)
{
    const float ratio = a.f[4];
    // A negative or tiny ratio is reported but the joint is still made; only 0 is refused. A ratio
    // of -1 gives one message and a joint, 0 gives two messages and none.
    if (!(ratio > b2_epsilon)) {
        Physics_AssertFailed("ratio > b2_epsilon");
        if (ratio == 0) {
            Physics_AssertFailed("def->ratio != 0.0f");
            return nullptr;
        }
    }
    b2PulleyJointDef& def = d.pulley;
    // The script gives these anchors in body frames. They are taken to the world to measure the
    // rope against the ground anchors, then turned back for the definition.
    const b2Vec2 wa = b2Mul(jb.a->body->GetTransform(), b2Vec2(a.f[0], a.f[1]));
    const b2Vec2 wb = b2Mul(jb.b->body->GetTransform(), b2Vec2(a.f[2], a.f[3]));
    def.groundAnchorA = a.p[0];
    def.groundAnchorB = a.p[1];
    def.localAnchorA = jb.a->body->GetLocalPoint(wa);
    def.localAnchorB = jb.b->body->GetLocalPoint(wb);
    // Starting from the present distances means the pulley is satisfied when made. The library
    // keeps lengthA + ratio * lengthB constant: 3 and 4 with ratio 2 hold a total of 11.
    def.lengthA = (wa - a.p[0]).Length();
    def.lengthB = (wb - a.p[1]).Length();
    def.ratio = ratio;
    return &def;
}

// Numbers: axis x, y, max torque, speed (then the spring); flags: motor.
b2JointDef* FillWheel(JointDefs& d, const JointBodies& jb, const JointArgs& a)
{
    b2WheelJointDef& def = Anchored(d.wheel, jb, a.p[0]);
    def.localAxisA = LocalAxis(jb, a.f[0], a.f[1]);
    def.enableMotor = a.b[0];
    // The last two numbers, f[4] and f[5], are the spring; CreateFromRow takes them by the row's
    // spring place.
    def.maxMotorTorque = a.f[2];
    def.motorSpeed = a.f[3];
    return &def;
}

// Numbers: reference angle in degrees, turned as image_angle is (then the spring).
b2JointDef* FillWeld(JointDefs& d, const JointBodies& jb, const JointArgs& a)
{
    b2WeldJointDef& def = Anchored(d.weld, jb, a.p[0]);
    // The sign is turned, so 90 degrees becomes about -1.57 radians.
    def.referenceAngle = Radians(-a.f[0]);
    return &def;
}

// Numbers: max force, max torque, both finite and not negative.
b2JointDef* FillFriction(JointDefs& d, const JointBodies& jb, const JointArgs& a)
{
    const float force = a.f[0], torque = a.f[1];
    // Written as a negated test next to isfinite, so NaN, infinity and negatives all end here. The
    // two checks are separate to name the value at fault.
    if (!(std::isfinite(force) && force >= 0)) {
        Physics_AssertFailed("b2IsValid(force) && force >= 0.0f");
        return nullptr;
    }
    if (!(std::isfinite(torque) && torque >= 0)) {
        Physics_AssertFailed("b2IsValid(torque) && torque >= 0.0f");
        return nullptr;
    }
    b2FrictionJointDef& def = Anchored(d.friction, jb, a.p[0]);
    def.maxForce = force;
    def.maxTorque = torque;
    return &def;
}

constexpr const char* kAnchorsInvalid = "def->localAnchorA.IsValid() && def->localAnchorB.IsValid()";
constexpr const char* kDefInvalid = "def->IsValid()";
constexpr const char* kPulleyNoBody = "physics_joint_pulley_create: An instance does not have an associated physics representation";

// The create built-ins but the gear joint's, in their registration order.
constexpr JointKindRow kJointKinds[] = {
    {"physics_joint_distance_create", 7, JOINT_DISTANCE, "ppb", -1, kAnchorsInvalid,
     "physics_joint_distance_create: An instance does not have an associated physics representation", FillDistance},
    {"physics_joint_rope_create", 8, JOINT_ROPE, "ppsb", -1, kAnchorsInvalid,
     "physics_rope_distance_create: An instance does not have an associated physics representation", FillRope},
    {"physics_joint_revolute_create", 11, JOINT_REVOLUTE, "pffbffbb", -1, kDefInvalid,
     "physics_joint_revolute_create: An instance does not have an associated physics representation", FillRevolute},
    {"physics_joint_prismatic_create", 13, JOINT_PRISMATIC, "pffssbffbb", -1, kDefInvalid,
     "physics_joint_prismatic_create: An instance does not have an associated physics representation", FillPrismatic},
    {"physics_joint_pulley_create", 12, JOINT_PULLEY, "ppfffffb", -1, kDefInvalid, kPulleyNoBody, FillPulley},
    {"physics_joint_wheel_create", 12, JOINT_WHEEL, "pffbffffb", 4, kDefInvalid, kPulleyNoBody, FillWheel},
    {"physics_joint_weld_create", 8, JOINT_WELD, "pfffb", 1, kDefInvalid, kPulleyNoBody, FillWeld},
    {"physics_joint_friction_create", 7, JOINT_FRICTION, "puub", -1, kDefInvalid, kPulleyNoBody, FillFriction},
};

// Runs one create call in a fixed order: instances, world, arguments, fill, wake, creation. Each
// stage relies on the one before, and a failing stage ends the call.
void CreateFromRow(const JointKindRow& row, RValue& result, CInstance* self, CInstance* other, const RValue* args)
{
    // Set first, so each early return leaves -1 as the result.
    result = RValue_Number(-1);
    JointBodies jb;
    // The second check runs only after the first has succeeded, so one error at most is raised and
    // the body pointers it reads are set.
    if (!ResolveInstances(self, other, args, row.noBody, &jb) || !CurrentWorldHolds(jb, row.noBody)) return;
    JointArgs a;
    if (!ReadJointArgs(row.layout, args, jb.world->pixelsToMetres, &a)) {
        Physics_AssertFailed(row.invalid);
        return;
    }
    JointDefs defs;
    b2JointDef* def = row.fill(defs, jb, a);
    if (!def) return;
    // Comes after the fill, so a refused definition does not disturb sleeping bodies.
    Wake(jb);
    def->bodyA = jb.a->body;
    def->bodyB = jb.b->body;
    // The last flag in the layout: a revolute joint reads three, so this is b[2].
    def->collideConnected = a.b[a.flags - 1];
    // For the weld the numbers are angle, frequency and damping ratio, and its spring place of 1
    // picks f[1] and f[2]. Rows with -1 pass zeros.
    const float frequency = row.spring >= 0 ? a.f[row.spring] : 0, dampingRatio = row.spring >= 0 ? a.f[row.spring + 1] : 0;
    result = RValue_Number(CreateJoint(jb.world, def, row.kind, frequency, dampingRatio));
}

// A built-in is a plain function pointer with no room for data, so the row number is a template
// argument and each row gets a function of its own.
template <int Row>
void KindCreate(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    CreateFromRow(kJointKinds[Row], result, self, other, args);
}

// Name and argument count come from the row, so the registration cannot drift from what
// CreateFromRow reads.
template <int Row>
constexpr BuiltinFunction KindBuiltin()
{
    return {kJointKinds[Row].name, KindCreate<Row>, kJointKinds[Row].argc};
}

// Kept apart from the rows because it takes two joint ids and a ratio rather than points, and has
// to check the coupled joints as well as the bodies.
void GearCreate(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    result = RValue_Number(-1);
    JointBodies jb;
    if (!ResolveInstances(self, other, args, "physics_joint_gear_create: An instance does not have an associated physics representation", &jb))
        return;
    PhysicsJoint* j1 = PhysicsJoint_Find(Arg_GetInt32(args, 2));
    PhysicsJoint* j2 = PhysicsJoint_Find(Arg_GetInt32(args, 3));
    if (!j1 || !j2) { Error_Raise("%s", kNoJoint); return; }
    if (!jb.world) { Error_Raise("%s", kJointNoWorld); return; }
    PhysicsWorld* world = jb.world;
    const float ratio = Arg_GetFloat(args, 4);
    auto geared = [](const PhysicsJoint* j) { return j->kind == JOINT_REVOLUTE || j->kind == JOINT_PRISMATIC; };
    // The library can gear only turning and sliding joints. Other kinds end with -1 and no
    // message.
    if (!geared(j1) || !geared(j2)) return;
    // Both joints and both instances must belong to the current simulation, as the gear is created
    // there and keeps pointers to the joints.
    if (j1->sim != world->simulation || j2->sim != world->simulation || jb.a->sim != world->simulation || jb.b->sim != world->simulation)
        return;
    if (!std::isfinite(ratio)) {
        Physics_AssertFailed("b2IsValid(def->ratio)");
        return;
    }
    // The library takes the bodies of the two joints: each joint's second
    // body moves, its first is the ground; they must differ, and the moving
    // ones must be dynamic.
    if (j1->joint->GetBodyB() == j1->joint->GetBodyA() || j2->joint->GetBodyB() == j2->joint->GetBodyA()) return;
    if (j1->joint->GetBodyB()->GetType() != b2_dynamicBody) {
        Physics_AssertFailed("m_bodyA->m_type == b2_dynamicBody");
        return;
    }
    if (j2->joint->GetBodyB()->GetType() != b2_dynamicBody) {
        Physics_AssertFailed("m_bodyB->m_type == b2_dynamicBody");
        return;
    }
    // The grounds of both joints take part in the gear's steps: a disabled
    // one is outside every island the gear is solved in.
    if (!j1->joint->GetBodyA()->IsEnabled() || !j2->joint->GetBodyA()->IsEnabled()) {
        Physics_AssertFailed(kGearGroundDisabled);
        return;
    }
    Wake(jb);
    b2GearJointDef def;
    // These are the instances' bodies, which CreateJoint still requires to differ. The gear itself
    // works on the second bodies of joint1 and joint2.
    def.bodyA = jb.a->body;
    def.bodyB = jb.b->body;
    def.collideConnected = false;
    def.joint1 = j1->joint;
    def.joint2 = j2->joint;
    // The library keeps the first joint's coordinate plus ratio times the second's constant. With
    // ratio 2, a turn of 0.5 radians in joint2 is matched by -1 in joint1.
    def.ratio = ratio;
    result = RValue_Number(CreateJoint(world, &def, JOINT_GEAR));
}

// Looks up the joint named by the first argument and raises the error itself, so a caller that
// gets null just returns.
PhysicsJoint* JointArg(const RValue* args)
{
    PhysicsJoint* j = PhysicsJoint_Find(Arg_GetInt32(args, 0));
    if (!j) Error_Raise("%s", kNoJoint);
    return j;
}

// The solver skips sleeping bodies, so a new motor setting would have no visible effect until they
// woke.
void WakeJoint(PhysicsJoint* j)
{
    Physics_Wake(j->joint->GetBodyA());
    Physics_Wake(j->joint->GetBodyB());
}

void EnableMotor(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    PhysicsJoint* j = JointArg(args);
    if (!j) return;
    const bool on = Arg_GetBool(args, 1);
    // The record's kind guards each cast; kinds without a motor are ignored silently.
    switch (j->kind) {
    case JOINT_REVOLUTE: WakeJoint(j); static_cast<b2RevoluteJoint*>(j->joint)->EnableMotor(on); break;
    case JOINT_PRISMATIC: WakeJoint(j); static_cast<b2PrismaticJoint*>(j->joint)->EnableMotor(on); break;
    case JOINT_WHEEL: WakeJoint(j); static_cast<b2WheelJoint*>(j->joint)->EnableMotor(on); break;
    default: break;
    }
}

// Metres in a pixel. Dividing a library length by it gives pixels: 5 m at 0.1 is 50. Without
// settings it is 1, which leaves lengths unchanged.
float Scale(const PhysicsJoint* j) { return j->sim && j->sim->settings ? j->sim->settings->pixelsToMetres : 1.0f; }
float InvDt(const PhysicsJoint* j) { return 1.0f / float(j->sim && j->sim->settings ? j->sim->settings->updateSpeed : 0); }

} // namespace

// Answers a value code by the record's kind, which must be tested before each cast. A code that is
// unknown, or has no meaning for the kind, gives 0.
float PhysicsJoint_GetValue(PhysicsJoint* j, int32_t code)
{
    b2Joint* joint = j->joint;
    const float s = Scale(j), invDt = InvDt(j);
    const int k = j->kind;
    auto rev = [joint] { return static_cast<b2RevoluteJoint*>(joint); };
    auto pri = [joint] { return static_cast<b2PrismaticJoint*>(joint); };
    auto whe = [joint] { return static_cast<b2WheelJoint*>(joint); };
    switch (code) {
    case 0: return joint->GetAnchorA().x / s;
    case 1: return joint->GetAnchorA().y / s;
    case 2: return joint->GetAnchorB().x / s;
    case 3: return joint->GetAnchorB().y / s;
    case 4: return joint->GetReactionForce(invDt).x;
    case 5: return joint->GetReactionForce(invDt).y;
    case 6: return joint->GetReactionTorque(invDt);
    case 7:
        if (k == JOINT_REVOLUTE) return rev()->GetMotorSpeed();
        if (k == JOINT_PRISMATIC) return pri()->GetMotorSpeed();
        if (k == JOINT_WHEEL) return whe()->GetMotorSpeed();
        return 0;
    case 8:
        // Both angles are in radians as the library holds them, unlike the limits under codes 19
        // and 20, which are turned into degrees.
        if (k == JOINT_REVOLUTE) return rev()->GetJointAngle();
        if (k == JOINT_WELD) return static_cast<b2WeldJoint*>(joint)->GetReferenceAngle();
        return 0;
    case 9:
        if (k == JOINT_REVOLUTE) return rev()->GetMotorTorque(invDt);
        if (k == JOINT_WHEEL) return whe()->GetMotorTorque(invDt);
        return 0;
    case 10:
        if (k == JOINT_REVOLUTE) return rev()->GetMaxMotorTorque();
        if (k == JOINT_WHEEL) return whe()->GetMaxMotorTorque();
        return 0;
    case 11:
        if (k == JOINT_PRISMATIC) return pri()->GetJointTranslation() / s;
        if (k == JOINT_WHEEL) return whe()->GetJointTranslation() / s;
        return 0;
    case 12:
        if (k == JOINT_PRISMATIC) return pri()->GetJointSpeed();
        // The wheel answers with its spin, the difference of the two angular velocities: B at 5
        // and A at 2 give 3. The prismatic speed above is along the axis and is not scaled to
        // pixels.
        if (k == JOINT_WHEEL) return joint->GetBodyB()->GetAngularVelocity() - joint->GetBodyA()->GetAngularVelocity();
        return 0;
    case 13: return k == JOINT_PRISMATIC ? pri()->GetMotorForce(invDt) : 0;
    case 14: return k == JOINT_PRISMATIC ? pri()->GetMaxMotorForce() : 0;
    case 15:
        // This is the length the joint is set to, not the present distance between the anchors;
        // the pulley's lengths are likewise those it was made with.
        if (k == JOINT_DISTANCE) return static_cast<b2DistanceJoint*>(joint)->GetLength() / s;
        if (k == JOINT_PULLEY) return static_cast<b2PulleyJoint*>(joint)->GetLengthA() / s;
        return 0;
    case 16: return k == JOINT_PULLEY ? static_cast<b2PulleyJoint*>(joint)->GetLengthB() / s : 0;
    // Read from the record, since the library joint holds only the stiffness and damping derived
    // from it.
    case 17: return k == JOINT_DISTANCE || k == JOINT_WHEEL || k == JOINT_WELD ? j->dampingRatio : 0;
    case 18: return k == JOINT_DISTANCE || k == JOINT_WHEEL || k == JOINT_WELD ? j->frequency : 0;
    case 19: return k == JOINT_REVOLUTE ? rev()->GetLowerLimit() * 180.0f / kPhysicsPi : 0;
    case 20: return k == JOINT_REVOLUTE ? rev()->GetUpperLimit() * 180.0f / kPhysicsPi : 0;
    case 21: return k == JOINT_REVOLUTE ? (rev()->IsLimitEnabled() ? 1 : 0) : 0;
    // A rope answers here and not under code 15, although the library sees a distance joint in
    // both cases.
    case 22: return k == JOINT_ROPE ? static_cast<b2DistanceJoint*>(joint)->GetMaxLength() / s : 0;
    case 23: return k == JOINT_FRICTION ? static_cast<b2FrictionJoint*>(joint)->GetMaxTorque() : 0;
    case 24: return k == JOINT_FRICTION ? static_cast<b2FrictionJoint*>(joint)->GetMaxForce() : 0;
    default: return 0;
    }
}

// Changes one value by the same codes as PhysicsJoint_GetValue. Codes that can only be read, and
// codes that do not fit the kind, are ignored.
void PhysicsJoint_SetValue(PhysicsJoint* j, int32_t code, float value)
{
    b2Joint* joint = j->joint;
    const int k = j->kind;
    auto rev = [joint] { return static_cast<b2RevoluteJoint*>(joint); };
    auto pri = [joint] { return static_cast<b2PrismaticJoint*>(joint); };
    auto whe = [joint] { return static_cast<b2WheelJoint*>(joint); };
    // Tested ahead of the code, so a value that is not finite is reported even when the code would
    // have been ignored.
    if (!std::isfinite(value)) {
        Physics_AssertFailed("b2IsValid(value)");
        return;
    }
    switch (code) {
    case 7:
        if (k == JOINT_REVOLUTE) { WakeJoint(j); rev()->SetMotorSpeed(value); }
        else if (k == JOINT_PRISMATIC) { WakeJoint(j); pri()->SetMotorSpeed(value); }
        else if (k == JOINT_WHEEL) { WakeJoint(j); whe()->SetMotorSpeed(value); }
        return;
    case 10:
        if (k == JOINT_REVOLUTE) { WakeJoint(j); rev()->SetMaxMotorTorque(value); }
        else if (k == JOINT_WHEEL) { WakeJoint(j); whe()->SetMaxMotorTorque(value); }
        return;
    case 14:
        if (k == JOINT_PRISMATIC) { WakeJoint(j); pri()->SetMaxMotorForce(value); }
        return;
    case 15:
        if (k == JOINT_DISTANCE) {
            auto* d = static_cast<b2DistanceJoint*>(joint);
            d->SetLength(value);
            // SetLength leaves the minimum and maximum alone. With frequency 0, ApplySpring moves
            // both to the new length; otherwise the joint would still be held at the old one.
            ApplySpring(j);
        }
        return;
    case 17:
        if (k == JOINT_DISTANCE || k == JOINT_WHEEL || k == JOINT_WELD) {
            j->dampingRatio = value;
            ApplySpring(j);
        }
        return;
    case 18:
        if (k == JOINT_DISTANCE || k == JOINT_WHEEL || k == JOINT_WELD) {
            // The record is changed first because ApplySpring works from it. Setting 0 turns a
            // sprung distance joint back into a rigid one.
            j->frequency = value;
            ApplySpring(j);
        }
        return;
    case 19:
    case 20:
        if (k == JOINT_REVOLUTE) {
            // Both limits are read and one is replaced, so the pair is judged as it would stand.
            // To go from -10..10 to 20..30 degrees, the upper limit must be set first: a lower
            // limit of 20 against an upper of 10 is refused and nothing changes.
            float lower = rev()->GetLowerLimit(), upper = rev()->GetUpperLimit();
            (code == 19 ? lower : upper) = value * kPhysicsPi / 180.0f;
            if (!(lower <= upper)) {
                Physics_AssertFailed("lower <= upper");
                return;
            }
            rev()->SetLimits(lower, upper);
        }
        return;
    case 21:
        if (k == JOINT_REVOLUTE) {
            // Flags arrive as numbers: 1 is on, while 0 and 0.5 are off.
            const bool on = value > 0.5f;
            // Setting the present state again leaves sleeping bodies asleep.
            if (on != rev()->IsLimitEnabled()) {
                WakeJoint(j);
                rev()->EnableLimit(on);
            }
        }
        return;
    case 22:
        if (k == JOINT_ROPE) {
            auto* d = static_cast<b2DistanceJoint*>(joint);
            // The same floor as in FillRope, keeping the maximum at or above the minimum set
            // there.
            const float length = value > b2_linearSlop ? value : b2_linearSlop;
            d->SetMaxLength(length);
            d->SetLength(length);
        }
        return;
    case 23:
        if (k == JOINT_FRICTION) {
            // Negative limits are refused as they are at creation, and the old value stays.
            if (!(value >= 0)) {
                Physics_AssertFailed("b2IsValid(torque) && torque >= 0.0f");
                return;
            }
            static_cast<b2FrictionJoint*>(joint)->SetMaxTorque(value);
        }
        return;
    case 24:
        if (k == JOINT_FRICTION) {
            if (!(value >= 0)) {
                Physics_AssertFailed("b2IsValid(force) && force >= 0.0f");
                return;
            }
            static_cast<b2FrictionJoint*>(joint)->SetMaxForce(value);
        }
        return;
    default: return;
    }
}

PhysicsJoint* PhysicsJoint_Find(int32_t id)
{
    return s_joints.Find(id);
}

// False for a null joint or one without a record. The library's own joint type cannot answer this,
// as it reports a distance joint.
bool PhysicsJoint_IsRope(const b2Joint* joint)
{
    const PhysicsJoint* j = RecordOf(joint);
    return j && j->kind == JOINT_ROPE;
}

// Destroys the library joint and then its record; false when the id is unknown or the world is
// locked. If the simulation has no world any more, just the record is dropped.
bool PhysicsWorld_DeleteJoint(int32_t id)
{
    PhysicsJoint* j = s_joints.Find(id);
    if (!j) return false;
    if (j->sim && j->sim->world) {
        // The record is kept in this case, so the id still works and the deletion can be tried
        // again after the step.
        if (j->sim->world->IsLocked()) {
            Physics_AssertFailed("IsLocked() == false");
            return false;
        }
        // A gear joint holds the joints it couples: it goes first.
        std::vector<int32_t> gears;
        // The ids are gathered first, because deleting inside the walk would change the table
        // being walked.
        s_joints.ForEach([&](int32_t gid, const PhysicsJoint* g) {
            if (g->kind == JOINT_GEAR && g->joint &&
                (static_cast<b2GearJoint*>(g->joint)->GetJoint1() == j->joint || static_cast<b2GearJoint*>(g->joint)->GetJoint2() == j->joint))
                gears.push_back(gid);
        });
        // The recursion goes one level deep: gears couple only revolute and prismatic joints, so
        // no gear holds another gear.
        for (int32_t gid : gears) PhysicsWorld_DeleteJoint(gid);
        j->sim->world->DestroyJoint(j->joint);
    }
    // Erased last, since the joint's user data points to this record until the joint is destroyed.
    s_joints.Erase(id);
    return true;
}

// Tells whether the body is the first body of a joint coupled by some gear, the same grounds that
// GearCreate requires to be enabled.
bool PhysicsJoints_GearGround(const b2Body* body)
{
    bool found = false;
    s_joints.ForEach([&](int32_t, const PhysicsJoint* g) {
        if (g->kind != JOINT_GEAR || !g->joint) return;
        auto* gear = static_cast<b2GearJoint*>(g->joint);
        if (gear->GetJoint1()->GetBodyA() == body || gear->GetJoint2()->GetBodyA() == body) found = true;
    });
    return found;
}

void PhysicsJoints_RemoveBodyJoints(b2Body* body)
{
    for (;;) {
        // The head of the list is read afresh each time. Deleting one joint can also delete gears
        // from this list, so a saved next pointer might point to a freed edge.
        b2JointEdge* e = body->GetJointList();
        if (!e) return;
        PhysicsJoint* j = RecordOf(e->joint);
        // Stops at a joint without a record or one that cannot be deleted, as in a locked world;
        // going on would meet the same head for ever.
        if (!j || !PhysicsWorld_DeleteJoint(j->id)) return;
    }
}

// Drops the records of one simulation without destroying the library joints, which belong to its
// world. Their ids are no longer found afterwards.
void PhysicsJoints_ForgetWorld(PhysicsSimulation* sim)
{
    std::vector<int32_t> ids;
    s_joints.ForEach([&](int32_t id, const PhysicsJoint* j) {
        if (j->sim == sim) ids.push_back(id);
    });
    for (int32_t id : ids) s_joints.Erase(id);
}

// Clears records only, like PhysicsJoints_ForgetWorld, but for all simulations at once.
void PhysicsJoints_Clear() { s_joints.Clear(); }

// Stiffness grows with mass, so the kept frequency needs a new one: when both masses double, so
// does a linear spring's stiffness. The other kinds have no spring to renew.
void PhysicsJoints_MassChanged(b2Body* body)
{
    for (b2JointEdge* e = body->GetJointList(); e; e = e->next) {
        PhysicsJoint* j = RecordOf(e->joint);
        if (j && (j->kind == JOINT_DISTANCE || j->kind == JOINT_WHEEL || j->kind == JOINT_WELD)) ApplySpring(j);
    }
}

namespace {

void GetValue(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // Stands as the answer when JointArg has raised the error for an unknown id.
    result = RValue_Number(0);
    PhysicsJoint* j = JointArg(args);
    if (!j) return;
    result = RValue_Number(PhysicsJoint_GetValue(j, Arg_GetInt32(args, 1)));
}

void SetValue(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    PhysicsJoint* j = JointArg(args);
    if (!j) return;
    PhysicsJoint_SetValue(j, Arg_GetInt32(args, 1), Arg_GetFloat(args, 2));
}

void DeleteJoint(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    const int32_t id = Arg_GetInt32(args, 0);
    // A current world is required even though the joint is found by id alone and may belong to
    // another simulation.
    if (!Physics_CurrentWorld()) {
        Error_Raise("%s", kJointNoWorld);
        return;
    }
    // The result is ignored, so an unknown id passes without the error the other joint built-ins
    // raise.
    PhysicsWorld_DeleteJoint(id);
}

} // namespace

// The numbers are places in kJointKinds, so moving a row there changes what is registered here.
// The gear stands between rows 5 and 6 to keep the registration order. The extern is needed
// because a const at namespace scope is otherwise private to its source file.
extern const BuiltinFunction kPhysicsJointRows[13] = {
    KindBuiltin<0>(), KindBuiltin<1>(), KindBuiltin<2>(), KindBuiltin<3>(), KindBuiltin<4>(), KindBuiltin<5>(),
    {"physics_joint_gear_create", GearCreate, 5},
    KindBuiltin<6>(), KindBuiltin<7>(),
    {"physics_joint_enable_motor", EnableMotor, 2},
    {"physics_joint_get_value", GetValue, 2},
    {"physics_joint_set_value", SetValue, 3},
    {"physics_joint_delete", DeleteJoint, 1},
};
