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

enum ScriptJointKind {
    JOINT_REVOLUTE = 1, JOINT_PRISMATIC = 2, JOINT_DISTANCE = 3, JOINT_PULLEY = 4, JOINT_GEAR = 6, JOINT_WHEEL = 7,
    JOINT_WELD = 8, JOINT_FRICTION = 9, JOINT_ROPE = 10,
};

const char* const kJointNoWorld = "The current room does not have a physics world representation";
constexpr float kJointHuge = 100000.0f * b2_lengthUnitsPerMeter;   // the library's bound on lengths
const char* const kNoJoint = "A joint does not exist";

PhysicsJoint* RecordOf(const b2Joint* joint)
{
    return joint ? reinterpret_cast<PhysicsJoint*>(const_cast<b2Joint*>(joint)->GetUserData().pointer) : nullptr;
}

bool AllFiniteF(std::initializer_list<float> values)
{
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

// The spring of a distance, wheel or weld joint from its kept frequency and
// damping ratio (the bodies' masses as they are now).
void ApplySpring(PhysicsJoint* j)
{
    b2Joint* joint = j->joint;
    float stiffness = 0, damping = 0;
    if (j->kind == JOINT_WELD)
        b2AngularStiffness(stiffness, damping, j->frequency, j->dampingRatio, joint->GetBodyA(), joint->GetBodyB());
    else b2LinearStiffness(stiffness, damping, j->frequency, j->dampingRatio, joint->GetBodyA(), joint->GetBodyB());
    if (!std::isfinite(stiffness) || !std::isfinite(damping)) stiffness = damping = 0;
    switch (j->kind) {
    case JOINT_DISTANCE: {
        auto* d = static_cast<b2DistanceJoint*>(joint);
        if (j->frequency == 0) {
            // Rigid: held at its length.
            d->SetStiffness(0);
            d->SetDamping(0);
            d->SetMaxLength(kJointHuge);
            d->SetMinLength(d->GetLength());
            d->SetMaxLength(d->GetLength());
        } else {
            d->SetMinLength(0);
            d->SetMaxLength(kJointHuge);
            d->SetStiffness(stiffness);
            d->SetDamping(damping);
        }
        break;
    }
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
        return t && t->familyInstances.first ? t->familyInstances.first->instance : nullptr;
    }
    if (v >= 100000) return Instance_Find(v);
    return nullptr;
}

struct JointBodies {
    PhysicsWorld* world = nullptr;
    PhysicsObject* a = nullptr;
    PhysicsObject* b = nullptr;
};

// Steps 1 to 3 of every create built-in; false after the error.
bool ResolveBodies(CInstance* self, CInstance* other, const RValue* args, const char* message, JointBodies* out)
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
    if (!out->a || !out->b || !out->a->body || !out->b->body) {
        Error_Raise("%s", out->world ? message : kJointNoWorld);
        return false;
    }
    if (!out->world) {
        Error_Raise("%s", kJointNoWorld);
        return false;
    }
    // Joints join bodies of the current world only.
    if (out->a->sim != out->world->simulation || out->b->sim != out->world->simulation) {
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
    if (sim->world->IsLocked()) {
        Physics_AssertFailed("IsLocked() == false");
        return -1;
    }
    if (def->bodyA == def->bodyB) {
        Physics_AssertFailed("def->bodyA != def->bodyB");
        return -1;
    }
    auto record = std::make_unique<PhysicsJoint>();
    record->sim = sim;
    record->kind = kind;
    record->frequency = frequency;
    record->dampingRatio = dampingRatio;
    def->userData.pointer = reinterpret_cast<uintptr_t>(record.get());
    record->joint = sim->world->CreateJoint(def);
    record->id = ++g_Physics.lastJointId;
    PhysicsJoint* raw = record.get();
    g_Physics.joints[raw->id] = std::move(record);
    if (kind == JOINT_DISTANCE || kind == JOINT_WHEEL || kind == JOINT_WELD) ApplySpring(raw);
    return raw->id;
}

void Wake(const JointBodies& jb)
{
    Physics_Wake(jb.a->body);
    Physics_Wake(jb.b->body);
}

b2Vec2 Scaled(const JointBodies& jb, float x, float y)
{
    const float s = jb.world->pixelsToMetres;
    return b2Vec2(x * s, y * s);
}

void DistanceCreate(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    result = RValue_Number(-1);
    JointBodies jb;
    if (!ResolveBodies(self, other, args, "physics_joint_distance_create: An instance does not have an associated physics representation", &jb))
        return;
    const float x1 = Arg_GetFloat(args, 2), y1 = Arg_GetFloat(args, 3), x2 = Arg_GetFloat(args, 4), y2 = Arg_GetFloat(args, 5);
    const bool collide = Arg_GetBool(args, 6);
    const b2Vec2 p1 = Scaled(jb, x1, y1), p2 = Scaled(jb, x2, y2);
    if (!Physics_Finite(p1) || !Physics_Finite(p2)) {
        Physics_AssertFailed("def->localAnchorA.IsValid() && def->localAnchorB.IsValid()");
        return;
    }
    Wake(jb);
    b2DistanceJointDef def;
    def.bodyA = jb.a->body;
    def.bodyB = jb.b->body;
    def.collideConnected = collide;
    def.localAnchorA = jb.a->body->GetLocalPoint(p1);
    def.localAnchorB = jb.b->body->GetLocalPoint(p2);
    def.length = (p2 - p1).Length();
    def.minLength = def.maxLength = def.length;
    result = RValue_Number(CreateJoint(jb.world, &def, JOINT_DISTANCE));
}

void RopeCreate(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    result = RValue_Number(-1);
    JointBodies jb;
    if (!ResolveBodies(self, other, args, "physics_rope_distance_create: An instance does not have an associated physics representation", &jb))
        return;
    const float x1 = Arg_GetFloat(args, 2), y1 = Arg_GetFloat(args, 3), x2 = Arg_GetFloat(args, 4), y2 = Arg_GetFloat(args, 5);
    const float maxLength = Arg_GetFloat(args, 6) * jb.world->pixelsToMetres;
    const bool collide = Arg_GetBool(args, 7);
    const b2Vec2 p1 = Scaled(jb, x1, y1), p2 = Scaled(jb, x2, y2);
    if (!Physics_Finite(p1) || !Physics_Finite(p2) || !std::isfinite(maxLength)) {
        Physics_AssertFailed("def->localAnchorA.IsValid() && def->localAnchorB.IsValid()");
        return;
    }
    Wake(jb);
    b2DistanceJointDef def;
    def.bodyA = jb.a->body;
    def.bodyB = jb.b->body;
    def.collideConnected = collide;
    def.localAnchorA = jb.a->body->GetLocalPoint(p1);
    def.localAnchorB = jb.b->body->GetLocalPoint(p2);
    def.minLength = b2_linearSlop;
    def.maxLength = maxLength > b2_linearSlop ? maxLength : b2_linearSlop;
    def.length = def.maxLength;
    def.stiffness = 0;
    def.damping = 0;
    result = RValue_Number(CreateJoint(jb.world, &def, JOINT_ROPE));
}

void RevoluteCreate(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    result = RValue_Number(-1);
    JointBodies jb;
    if (!ResolveBodies(self, other, args, "physics_joint_revolute_create: An instance does not have an associated physics representation", &jb))
        return;
    const float x = Arg_GetFloat(args, 2), y = Arg_GetFloat(args, 3), lower = Arg_GetFloat(args, 4), upper = Arg_GetFloat(args, 5);
    const bool limit = Arg_GetBool(args, 6);
    const float torque = Arg_GetFloat(args, 7), speed = Arg_GetFloat(args, 8);
    const bool motor = Arg_GetBool(args, 9), collide = Arg_GetBool(args, 10);
    const b2Vec2 p = Scaled(jb, x, y);
    if (!Physics_Finite(p) || !AllFiniteF({lower, upper, torque, speed})) {
        Physics_AssertFailed("def->IsValid()");
        return;
    }
    Wake(jb);
    b2RevoluteJointDef def;
    def.bodyA = jb.a->body;
    def.bodyB = jb.b->body;
    def.collideConnected = collide;
    def.localAnchorA = jb.a->body->GetLocalPoint(p);
    def.localAnchorB = jb.b->body->GetLocalPoint(p);
    def.referenceAngle = jb.b->body->GetAngle() - jb.a->body->GetAngle();
    def.lowerAngle = lower * kPhysicsPi / 180.0f;
    def.upperAngle = upper * kPhysicsPi / 180.0f;
    def.enableLimit = limit;
    def.maxMotorTorque = torque;
    def.motorSpeed = speed;
    def.enableMotor = motor;
    result = RValue_Number(CreateJoint(jb.world, &def, JOINT_REVOLUTE));
}

void PrismaticCreate(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    result = RValue_Number(-1);
    JointBodies jb;
    if (!ResolveBodies(self, other, args, "physics_joint_prismatic_create: An instance does not have an associated physics representation", &jb))
        return;
    const float x = Arg_GetFloat(args, 2), y = Arg_GetFloat(args, 3), ax = Arg_GetFloat(args, 4), ay = Arg_GetFloat(args, 5);
    const float lower = Arg_GetFloat(args, 6), upper = Arg_GetFloat(args, 7);
    const bool limit = Arg_GetBool(args, 8);
    const float force = Arg_GetFloat(args, 9), speed = Arg_GetFloat(args, 10);
    const bool motor = Arg_GetBool(args, 11), collide = Arg_GetBool(args, 12);
    const b2Vec2 p = Scaled(jb, x, y);
    const float s = jb.world->pixelsToMetres;
    if (!Physics_Finite(p) || !AllFiniteF({ax, ay, lower * s, upper * s, force, speed})) {
        Physics_AssertFailed("def->IsValid()");
        return;
    }
    Wake(jb);
    b2PrismaticJointDef def;
    def.bodyA = jb.a->body;
    def.bodyB = jb.b->body;
    def.collideConnected = collide;
    def.localAnchorA = jb.a->body->GetLocalPoint(p);
    def.localAnchorB = jb.b->body->GetLocalPoint(p);
    def.localAxisA = jb.a->body->GetLocalVector(b2Vec2(ax, ay));
    def.localAxisA.Normalize();
    def.referenceAngle = jb.b->body->GetAngle() - jb.a->body->GetAngle();
    def.lowerTranslation = lower * s;
    def.upperTranslation = upper * s;
    def.enableLimit = limit;
    def.maxMotorForce = force;
    def.motorSpeed = speed;
    def.enableMotor = motor;
    result = RValue_Number(CreateJoint(jb.world, &def, JOINT_PRISMATIC));
}

void PulleyCreate(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    result = RValue_Number(-1);
    JointBodies jb;
    if (!ResolveBodies(self, other, args, "physics_joint_pulley_create: An instance does not have an associated physics representation", &jb))
        return;
    float v[9];
    for (int i = 0; i < 9; ++i) v[i] = Arg_GetFloat(args, 2 + i);
    const bool collide = Arg_GetBool(args, 11);
    const b2Vec2 ga = Scaled(jb, v[0], v[1]), gb = Scaled(jb, v[2], v[3]);
    const float ratio = v[8];
    if (!Physics_Finite(ga) || !Physics_Finite(gb) || !AllFiniteF({v[4], v[5], v[6], v[7], ratio})) {
        Physics_AssertFailed("def->IsValid()");
        return;
    }
    if (!(ratio > b2_epsilon)) {
        Physics_AssertFailed("ratio > b2_epsilon");
        if (ratio == 0) {
            Physics_AssertFailed("def->ratio != 0.0f");
            return;
        }
    }
    Wake(jb);
    b2PulleyJointDef def;
    def.bodyA = jb.a->body;
    def.bodyB = jb.b->body;
    def.collideConnected = collide;
    const b2Vec2 wa = b2Mul(jb.a->body->GetTransform(), b2Vec2(v[4], v[5]));
    const b2Vec2 wb = b2Mul(jb.b->body->GetTransform(), b2Vec2(v[6], v[7]));
    def.groundAnchorA = ga;
    def.groundAnchorB = gb;
    def.localAnchorA = jb.a->body->GetLocalPoint(wa);
    def.localAnchorB = jb.b->body->GetLocalPoint(wb);
    def.lengthA = (wa - ga).Length();
    def.lengthB = (wb - gb).Length();
    def.ratio = ratio;
    result = RValue_Number(CreateJoint(jb.world, &def, JOINT_PULLEY));
}

void WheelCreate(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    result = RValue_Number(-1);
    JointBodies jb;
    if (!ResolveBodies(self, other, args, "physics_joint_pulley_create: An instance does not have an associated physics representation", &jb))
        return;
    const float x = Arg_GetFloat(args, 2), y = Arg_GetFloat(args, 3), ax = Arg_GetFloat(args, 4), ay = Arg_GetFloat(args, 5);
    const bool motor = Arg_GetBool(args, 6);
    const float torque = Arg_GetFloat(args, 7), speed = Arg_GetFloat(args, 8), freq = Arg_GetFloat(args, 9),
                ratio = Arg_GetFloat(args, 10);
    const bool collide = Arg_GetBool(args, 11);
    const b2Vec2 p = Scaled(jb, x, y);
    if (!Physics_Finite(p) || !AllFiniteF({ax, ay, torque, speed, freq, ratio})) {
        Physics_AssertFailed("def->IsValid()");
        return;
    }
    Wake(jb);
    b2WheelJointDef def;
    def.bodyA = jb.a->body;
    def.bodyB = jb.b->body;
    def.collideConnected = collide;
    def.localAnchorA = jb.a->body->GetLocalPoint(p);
    def.localAnchorB = jb.b->body->GetLocalPoint(p);
    def.localAxisA = jb.a->body->GetLocalVector(b2Vec2(ax, ay));
    def.localAxisA.Normalize();
    def.enableMotor = motor;
    def.maxMotorTorque = torque;
    def.motorSpeed = speed;
    result = RValue_Number(CreateJoint(jb.world, &def, JOINT_WHEEL, freq, ratio));
}

void GearCreate(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    result = RValue_Number(-1);
    const int32_t v1 = Arg_GetInt32(args, 0), v2 = Arg_GetInt32(args, 1);
    CInstance* i1 = ResolveInstance(v1, self, other);
    if (!i1) { Error_Raise("Unable to find instance: %d", v1); return; }
    CInstance* i2 = ResolveInstance(v2, self, other);
    if (!i2) { Error_Raise("Unable to find instance: %d", v2); return; }
    PhysicsObject* a = Physics_ObjectOf(i1);
    PhysicsObject* b = Physics_ObjectOf(i2);
    PhysicsWorld* world = Physics_CurrentWorld();
    if (!a || !b || !a->body || !b->body) {
        Error_Raise("%s", world ? "physics_joint_gear_create: An instance does not have an associated physics representation" : kJointNoWorld);
        return;
    }
    PhysicsJoint* j1 = PhysicsJoint_Find(Arg_GetInt32(args, 2));
    PhysicsJoint* j2 = PhysicsJoint_Find(Arg_GetInt32(args, 3));
    if (!j1 || !j2) { Error_Raise("%s", kNoJoint); return; }
    if (!world) { Error_Raise("%s", kJointNoWorld); return; }
    const float ratio = Arg_GetFloat(args, 4);
    auto geared = [](const PhysicsJoint* j) { return j->kind == JOINT_REVOLUTE || j->kind == JOINT_PRISMATIC; };
    if (!geared(j1) || !geared(j2)) return;
    if (j1->sim != world->simulation || j2->sim != world->simulation || a->sim != world->simulation || b->sim != world->simulation)
        return;
    if (!std::isfinite(ratio)) {
        Physics_AssertFailed("b2IsValid(def->ratio)");
        return;
    }
    // The library takes the bodies of the two joints: each joint's second
    // body moves, its first is the ground; they must differ.
    if (j1->joint->GetBodyB() == j1->joint->GetBodyA() || j2->joint->GetBodyB() == j2->joint->GetBodyA()) return;
    Physics_Wake(a->body);
    Physics_Wake(b->body);
    b2GearJointDef def;
    def.bodyA = a->body;
    def.bodyB = b->body;
    def.collideConnected = false;
    def.joint1 = j1->joint;
    def.joint2 = j2->joint;
    def.ratio = ratio;
    result = RValue_Number(CreateJoint(world, &def, JOINT_GEAR));
}

void WeldCreate(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    result = RValue_Number(-1);
    JointBodies jb;
    if (!ResolveBodies(self, other, args, "physics_joint_pulley_create: An instance does not have an associated physics representation", &jb))
        return;
    const float x = Arg_GetFloat(args, 2), y = Arg_GetFloat(args, 3), ref = Arg_GetFloat(args, 4), freq = Arg_GetFloat(args, 5),
                ratio = Arg_GetFloat(args, 6);
    const bool collide = Arg_GetBool(args, 7);
    const b2Vec2 p = Scaled(jb, x, y);
    if (!Physics_Finite(p) || !AllFiniteF({ref, freq, ratio})) {
        Physics_AssertFailed("def->IsValid()");
        return;
    }
    Wake(jb);
    b2WeldJointDef def;
    def.bodyA = jb.a->body;
    def.bodyB = jb.b->body;
    def.collideConnected = collide;
    def.localAnchorA = jb.a->body->GetLocalPoint(p);
    def.localAnchorB = jb.b->body->GetLocalPoint(p);
    def.referenceAngle = -ref * kPhysicsPi / 180.0f;
    result = RValue_Number(CreateJoint(jb.world, &def, JOINT_WELD, freq, ratio));
}

void FrictionCreate(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    result = RValue_Number(-1);
    JointBodies jb;
    if (!ResolveBodies(self, other, args, "physics_joint_pulley_create: An instance does not have an associated physics representation", &jb))
        return;
    const float x = Arg_GetFloat(args, 2), y = Arg_GetFloat(args, 3), force = Arg_GetFloat(args, 4), torque = Arg_GetFloat(args, 5);
    const bool collide = Arg_GetBool(args, 6);
    const b2Vec2 p = Scaled(jb, x, y);
    if (!Physics_Finite(p)) {
        Physics_AssertFailed("def->IsValid()");
        return;
    }
    if (!(std::isfinite(force) && force >= 0)) {
        Physics_AssertFailed("b2IsValid(force) && force >= 0.0f");
        return;
    }
    if (!(std::isfinite(torque) && torque >= 0)) {
        Physics_AssertFailed("b2IsValid(torque) && torque >= 0.0f");
        return;
    }
    Wake(jb);
    b2FrictionJointDef def;
    def.bodyA = jb.a->body;
    def.bodyB = jb.b->body;
    def.collideConnected = collide;
    def.localAnchorA = jb.a->body->GetLocalPoint(p);
    def.localAnchorB = jb.b->body->GetLocalPoint(p);
    def.maxForce = force;
    def.maxTorque = torque;
    result = RValue_Number(CreateJoint(jb.world, &def, JOINT_FRICTION));
}

PhysicsJoint* JointArg(const RValue* args)
{
    PhysicsJoint* j = PhysicsJoint_Find(Arg_GetInt32(args, 0));
    if (!j) Error_Raise("%s", kNoJoint);
    return j;
}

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
    switch (j->kind) {
    case JOINT_REVOLUTE: WakeJoint(j); static_cast<b2RevoluteJoint*>(j->joint)->EnableMotor(on); break;
    case JOINT_PRISMATIC: WakeJoint(j); static_cast<b2PrismaticJoint*>(j->joint)->EnableMotor(on); break;
    case JOINT_WHEEL: WakeJoint(j); static_cast<b2WheelJoint*>(j->joint)->EnableMotor(on); break;
    default: break;
    }
}

float Scale(const PhysicsJoint* j) { return j->sim && j->sim->settings ? j->sim->settings->pixelsToMetres : 1.0f; }
float InvDt(const PhysicsJoint* j) { return 1.0f / float(j->sim && j->sim->settings ? j->sim->settings->updateSpeed : 0); }

} // namespace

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
        if (k == JOINT_WHEEL) return joint->GetBodyB()->GetAngularVelocity() - joint->GetBodyA()->GetAngularVelocity();
        return 0;
    case 13: return k == JOINT_PRISMATIC ? pri()->GetMotorForce(invDt) : 0;
    case 14: return k == JOINT_PRISMATIC ? pri()->GetMaxMotorForce() : 0;
    case 15:
        if (k == JOINT_DISTANCE) return static_cast<b2DistanceJoint*>(joint)->GetLength() / s;
        if (k == JOINT_PULLEY) return static_cast<b2PulleyJoint*>(joint)->GetLengthA() / s;
        return 0;
    case 16: return k == JOINT_PULLEY ? static_cast<b2PulleyJoint*>(joint)->GetLengthB() / s : 0;
    case 17: return k == JOINT_DISTANCE || k == JOINT_WHEEL || k == JOINT_WELD ? j->dampingRatio : 0;
    case 18: return k == JOINT_DISTANCE || k == JOINT_WHEEL || k == JOINT_WELD ? j->frequency : 0;
    case 19: return k == JOINT_REVOLUTE ? rev()->GetLowerLimit() * 180.0f / kPhysicsPi : 0;
    case 20: return k == JOINT_REVOLUTE ? rev()->GetUpperLimit() * 180.0f / kPhysicsPi : 0;
    case 21: return k == JOINT_REVOLUTE ? (rev()->IsLimitEnabled() ? 1 : 0) : 0;
    case 22: return k == JOINT_ROPE ? static_cast<b2DistanceJoint*>(joint)->GetMaxLength() / s : 0;
    case 23: return k == JOINT_FRICTION ? static_cast<b2FrictionJoint*>(joint)->GetMaxTorque() : 0;
    case 24: return k == JOINT_FRICTION ? static_cast<b2FrictionJoint*>(joint)->GetMaxForce() : 0;
    default: return 0;
    }
}

void PhysicsJoint_SetValue(PhysicsJoint* j, int32_t code, float value)
{
    b2Joint* joint = j->joint;
    const int k = j->kind;
    auto rev = [joint] { return static_cast<b2RevoluteJoint*>(joint); };
    auto pri = [joint] { return static_cast<b2PrismaticJoint*>(joint); };
    auto whe = [joint] { return static_cast<b2WheelJoint*>(joint); };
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
            j->frequency = value;
            ApplySpring(j);
        }
        return;
    case 19:
    case 20:
        if (k == JOINT_REVOLUTE) {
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
            const bool on = value > 0.5f;
            if (on != rev()->IsLimitEnabled()) {
                WakeJoint(j);
                rev()->EnableLimit(on);
            }
        }
        return;
    case 22:
        if (k == JOINT_ROPE) {
            auto* d = static_cast<b2DistanceJoint*>(joint);
            const float length = value > b2_linearSlop ? value : b2_linearSlop;
            d->SetMaxLength(length);
            d->SetLength(length);
        }
        return;
    case 23:
        if (k == JOINT_FRICTION) {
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
    auto it = g_Physics.joints.find(id);
    return it == g_Physics.joints.end() ? nullptr : it->second.get();
}

bool PhysicsJoint_IsRope(const b2Joint* joint)
{
    const PhysicsJoint* j = RecordOf(joint);
    return j && j->kind == JOINT_ROPE;
}

bool PhysicsWorld_DeleteJoint(int32_t id)
{
    auto it = g_Physics.joints.find(id);
    if (it == g_Physics.joints.end() || !it->second) return false;
    PhysicsJoint* j = it->second.get();
    if (j->sim && j->sim->world) {
        if (j->sim->world->IsLocked()) {
            Physics_AssertFailed("IsLocked() == false");
            return false;
        }
        // A gear joint holds the joints it couples: it goes first.
        std::vector<int32_t> gears;
        for (auto& [gid, g] : g_Physics.joints)
            if (g->kind == JOINT_GEAR && g->joint &&
                (static_cast<b2GearJoint*>(g->joint)->GetJoint1() == j->joint || static_cast<b2GearJoint*>(g->joint)->GetJoint2() == j->joint))
                gears.push_back(gid);
        for (int32_t gid : gears) PhysicsWorld_DeleteJoint(gid);
        it = g_Physics.joints.find(id);
        j = it->second.get();
        j->sim->world->DestroyJoint(j->joint);
    }
    g_Physics.joints.erase(it);
    return true;
}

void PhysicsJoints_RemoveBodyJoints(b2Body* body)
{
    for (;;) {
        b2JointEdge* e = body->GetJointList();
        if (!e) return;
        PhysicsJoint* j = RecordOf(e->joint);
        if (!j || !PhysicsWorld_DeleteJoint(j->id)) return;
    }
}

void PhysicsJoints_ForgetWorld(PhysicsSimulation* sim)
{
    for (auto it = g_Physics.joints.begin(); it != g_Physics.joints.end();) {
        if (it->second->sim == sim) it = g_Physics.joints.erase(it);
        else ++it;
    }
}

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
    if (!Physics_CurrentWorld()) {
        Error_Raise("%s", kJointNoWorld);
        return;
    }
    PhysicsWorld_DeleteJoint(id);
}

} // namespace

const BuiltinFunction kPhysicsJointRows[13] = {
    {"physics_joint_distance_create", DistanceCreate, 7},
    {"physics_joint_rope_create", RopeCreate, 8},
    {"physics_joint_revolute_create", RevoluteCreate, 11},
    {"physics_joint_prismatic_create", PrismaticCreate, 13},
    {"physics_joint_pulley_create", PulleyCreate, 12},
    {"physics_joint_wheel_create", WheelCreate, 12},
    {"physics_joint_gear_create", GearCreate, 5},
    {"physics_joint_weld_create", WeldCreate, 8},
    {"physics_joint_friction_create", FrictionCreate, 7},
    {"physics_joint_enable_motor", EnableMotor, 2},
    {"physics_joint_get_value", GetValue, 2},
    {"physics_joint_set_value", SetValue, 3},
    {"physics_joint_delete", DeleteJoint, 1},
};
