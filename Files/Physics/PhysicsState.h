// The physics module's own records: a room's simulation (the Box2D world
// with the contacts, categories and callbacks kept beside it), the physics
// data of an instance, the logical fixtures that stand for one or more
// Box2D fixtures and fixture templates. The process-wide tables (templates,
// joints) and the debug switch are each kept by the file that works them,
// reached through the functions below.
#pragma once
#include "Files/Physics/Particles/ParticleSystem.h"
#include "Files/Physics/Physics.h"
#include "Files/World/World.h"

#include <box2d/box2d.h>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

struct PhysicsObject;
struct PhysicsSimulation;

// One fixture as scripts see it: the Box2D fixtures it was made of (a
// polygon of more than 8 hull points is a fan of convex pieces, a chain is
// two chains of opposite vertex order), its 32-bit collision bits and its
// group. Every piece's user data points here.
struct PhysicsLogicalFixture {
    PhysicsObject* owner = nullptr;
    std::vector<b2Fixture*> pieces;
    uint32_t categoryBits = 0, maskBits = 0;
    int16_t groupIndex = 0;
    bool sensor = false;
    float density = 0, friction = 0.2f, restitution = 0;
    std::vector<b2Vec2> hull;   // a polygon made of several pieces: its outline (body frame)
};

// A contact kept during a step: one per logical fixture pair, with what the
// contact queries read of each manifold it gathered (its points in world
// terms, the normal and the number of points), the first beside the pair.
constexpr int kPhysicsMaxManifolds = 8;
struct PhysicsContactManifold {
    b2WorldManifold world;
    int32_t pointCount;
};
// The instances are those of the fixtures' bodies, taken when the record is
// made: while a fixture is kept here its body and instance are alive (their
// removal forgets the fixture first).
struct PhysicsContact {
    int32_t manifoldCount = 0;
    PhysicsLogicalFixture* fixtureA = nullptr;
    PhysicsLogicalFixture* fixtureB = nullptr;
    CInstance* instanceA = nullptr;
    CInstance* instanceB = nullptr;
    PhysicsContactManifold manifolds[kPhysicsMaxManifolds];
};

struct CollisionCategory {
    int32_t objectIndex = -1;
    uint32_t categoryBits = 0, maskBits = 0;
};

// Applies the 32-bit category rule in place of Box2D's 16-bit one.
class PhysicsContactFilter : public b2ContactFilter {
public:
    bool ShouldCollide(b2Fixture* a, b2Fixture* b) override;
};

class PhysicsContactListener : public b2ContactListener {
public:
    explicit PhysicsContactListener(PhysicsSimulation* sim) : m_sim(sim) {}
    void BeginContact(b2Contact* contact) override;
    void PostSolve(b2Contact* contact, const b2ContactImpulse* impulse) override;
private:
    PhysicsSimulation* m_sim;
};

// The physics data of an instance with a body.
struct PhysicsObject {
    CInstance* instance = nullptr;
    PhysicsSimulation* sim = nullptr;
    b2Body* body = nullptr;
    float offsetX = 0, offsetY = 0;       // pixels
    float previousX = 0, previousY = 0;   // metres
    int32_t category = -1;
    int32_t nextFixtureId = 0;
    std::map<int32_t, std::unique_ptr<PhysicsLogicalFixture>> fixtures;
};

struct PhysicsSimulation {
    PhysicsWorld* settings = nullptr;     // the room's record holding this simulation
    std::unique_ptr<b2World> world;
    std::vector<PhysicsContact> contacts; // grown geometrically, never shrunk
    int32_t contactCount = 0;
    // The records of the frame by logical pair: an open-addressed table of
    // indices into contacts (-1 empty), a power of two at least twice the
    // records, probed from the pair's hash; emptied with the records.
    std::vector<int32_t> contactSlots;
    // The record whose collision events run now and its two instances, taken
    // when the events start: the event may remove either fixture or body,
    // and the contact variables still read the pair as it touched.
    const PhysicsContact* currentContact = nullptr;
    const CInstance* currentA = nullptr;
    const CInstance* currentB = nullptr;
    bool paused = false;
    CollisionCategory categories[32];
    PhysicsContactFilter filter;
    std::unique_ptr<PhysicsContactListener> listener;
    std::vector<PhysicsObject*> objects;  // every instance with a body here
    // Liquid particles: the system, the group table scripts name groups by
    // (a free slot is null), and the group being built.
    std::unique_ptr<ParticleSystem> particles;
    std::vector<ParticleGroup*> particleGroups;
    ParticleGroupDef groupDef;
    std::unique_ptr<ParticleShape> groupShape;
};

// A fixture template.
enum PhysicsShapeKind { PHYSICS_SHAPE_NONE, PHYSICS_SHAPE_CIRCLE, PHYSICS_SHAPE_BOX, PHYSICS_SHAPE_EDGE,
                        PHYSICS_SHAPE_POLYGON, PHYSICS_SHAPE_CHAIN };
struct PhysicsFixture {
    float linearDamping = 0, angularDamping = 0;
    bool awake = true;
    bool kinematic = false;
    bool chainLoop = false;
    int32_t id = 0;
    PhysicsShapeKind kind = PHYSICS_SHAPE_NONE;
    float radius = 0;                     // circle
    b2Vec2 centre{0, 0};                  // circle
    float halfWidth = 0, halfHeight = 0;  // box
    b2Vec2 boxOffset{0, 0};               // box moved by a translation
    std::vector<b2Vec2> points;           // edge, polygon, chain (metres)
    bool hasPointList = false;
    float friction = 0.2f, restitution = 0, density = 0;
    bool sensor = false;
    int16_t groupIndex = 0;
};

// A joint named by its id; the Box2D joint's user data points here.
struct PhysicsJoint {
    PhysicsSimulation* sim = nullptr;
    b2Joint* joint = nullptr;
    int32_t id = 0;
    int32_t kind = 0;                     // the script's kind number (10: rope)
    float frequency = 0, dampingRatio = 0;  // springs of distance, wheel and weld joints
};


// Records named by ids that rise from 1 and are never reused; each table is
// kept by the file that works it.
template <class Record>
class PhysicsIdTable {
public:
    // Files the record under the next id and returns it.
    Record* Add(std::unique_ptr<Record> record, int32_t* id)
    {
        *id = ++m_lastId;
        Record* raw = record.get();
        m_byId[*id] = std::move(record);
        return raw;
    }
    Record* Find(int32_t id) const
    {
        auto it = m_byId.find(id);
        return it == m_byId.end() ? nullptr : it->second.get();
    }
    bool Erase(int32_t id) { return m_byId.erase(id) != 0; }
    void Clear() { m_byId.clear(); }
    // Calls f(id, record) for every record, in id order.
    template <class F>
    void ForEach(F&& f) const
    {
        for (const auto& [id, record] : m_byId) f(id, record.get());
    }
private:
    int32_t m_lastId = 0;
    std::map<int32_t, std::unique_ptr<Record>> m_byId;
};

// π in single precision, as every angle conversion of the module takes it.
constexpr float kPhysicsPi = 3.1415927f;
inline bool Physics_Finite(b2Vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// ---- Shared helpers (PhysicsWorld.cpp) ------------------------------------------------
PhysicsSimulation* Physics_Simulation(const PhysicsWorld* world);
// The current room's world with a simulation, or null.
PhysicsWorld* Physics_CurrentWorld();
// A library precondition that does not hold: told to the assertion hook
// (which raises only under physics_debug(true)); the caller then refuses.
void Physics_AssertFailed(const char* text);
// physics_debug: whether a failed check raises its text.
void Physics_SetDebugAsserts(bool on);
// Wakes a body as the library does (sleep time 0, awake).
inline void Physics_Wake(b2Body* body) { body->SetAwake(true); }

// ---- Bodies (PhysicsBodies.cpp) -------------------------------------------------------
PhysicsObject* Physics_ObjectOf(const CInstance* instance);
int32_t PhysicsWorld_BindFixture(PhysicsWorld* world, const PhysicsFixture& fixture, CInstance* instance, float ox, float oy,
                                 bool keep);
void Physics_RemoveInstanceBody(PhysicsObject* object);
// Removes and frees the instance's physics data and clears its link.
void Physics_ReleaseInstance(CInstance* instance);
void PhysicsWorld_RefreshFilters(PhysicsSimulation* sim);
bool PhysicsObject_RemoveFixture(PhysicsObject* object, int32_t id);
void Physics_CreateInstanceBody(CInstance* instance);
// Whether the body's mass can be recomputed (the library insists on a
// positive inertia about the centre).
// fixedRotation: the flag the body will have; extra: shapes about to be
// added with extraDensity; changed: a fixture about to take changedDensity;
// removed: fixtures about to go.
bool Physics_MassResetSafe(b2Body* body, bool fixedRotation, const std::vector<const b2Shape*>& extra = {},
                           float extraDensity = 0, const b2Fixture* changed = nullptr, float changedDensity = 0,
                           const std::vector<const b2Fixture*>& removed = {});
int32_t Physics_AssignCollisionCategory(PhysicsSimulation* sim, int objectIndex);
void PhysicsBody_SetPosition(PhysicsObject* object, float x, float y);
void PhysicsBody_SetLinearVelocity(PhysicsObject* object, float vx, float vy);

// ---- Step (PhysicsStep.cpp) --------------------------------------------------------
void PhysicsContacts_Store(PhysicsSimulation* sim, b2Contact* contact);
// Removes a logical fixture from the kept contacts (its records raise no event).
void PhysicsContacts_Forget(PhysicsSimulation* sim, const PhysicsLogicalFixture* fixture);
bool PhysicsContact_GetPoint(PhysicsSimulation* sim, const CInstance* instance, int index, float* x, float* y);
bool PhysicsContact_GetNormal(PhysicsSimulation* sim, const CInstance* instance, int index, float* nx, float* ny);
int  PhysicsContact_PointCount(PhysicsSimulation* sim, const CInstance* instance);

// ---- Templates (PhysicsFixtures.cpp) -------------------------------------------------
PhysicsFixture* PhysicsFixture_Create();
PhysicsFixture* PhysicsFixture_Find(int32_t id);
bool PhysicsFixture_Delete(int32_t id);
void PhysicsFixture_SetCircleShape(PhysicsFixture* f, float radius);
void PhysicsFixture_SetBoxShape(PhysicsFixture* f, float halfWidth, float halfHeight);
void PhysicsFixture_SetEdgeShape(PhysicsFixture* f, float x1, float y1, float x2, float y2);
void PhysicsFixture_SetPolygonShape(PhysicsFixture* f);
void PhysicsFixture_SetChainShape(PhysicsFixture* f, bool loop);
bool PhysicsFixture_AddPoint(PhysicsFixture* f, float x, float y);
// Frees every template (the ids go on rising).
void PhysicsFixtures_Clear();

// ---- Shapes (PhysicsShapes.cpp) -------------------------------------------------------
// The convex hull the library would make of the points (welded, gift
// wrapped), in its order; empty when it would refuse them. Non-finite
// points are refused.
std::vector<b2Vec2> PhysicsShapes_Hull(const std::vector<b2Vec2>& points, const char** failure);
// Convex pieces of at most 8 points covering the hull (one piece when it
// fits); empty with the failed check's text when one cannot be made.
std::vector<std::vector<b2Vec2>> PhysicsShapes_Pieces(const std::vector<b2Vec2>& hull, const char** failure);
// Whether a chain of these points can be made (count, spacing, finite).
bool PhysicsShapes_ChainOk(const std::vector<b2Vec2>& points, bool loop, const char** failure);

// ---- Joints (PhysicsJoints.cpp) ------------------------------------------------------
PhysicsJoint* PhysicsJoint_Find(int32_t id);
bool PhysicsJoint_IsRope(const b2Joint* joint);
float PhysicsJoint_GetValue(PhysicsJoint* joint, int32_t code);
void PhysicsJoint_SetValue(PhysicsJoint* joint, int32_t code, float value);
bool PhysicsWorld_DeleteJoint(int32_t id);
// Whether a gear joint reads the body as the ground of a joint it couples
// (the library steps the gear with its two moving bodies only, so that
// ground must stay enabled while the gear is).
bool PhysicsJoints_GearGround(const b2Body* body);
// Deletes every joint of the body (before the body goes).
void PhysicsJoints_RemoveBodyJoints(b2Body* body);
// Forgets the records of a world's joints (the world takes the joints).
void PhysicsJoints_ForgetWorld(PhysicsSimulation* sim);
// Springs follow the masses of their bodies.
void PhysicsJoints_MassChanged(b2Body* body);
// Forgets every joint record (the ids go on rising).
void PhysicsJoints_Clear();

// ---- Particles (Particles/ParticleBuiltins.cpp) ---------------------------------------
// One sub-step of the world's particles (before the bodies' step).
void PhysicsParticles_Step(PhysicsSimulation* sim, float h);
// Deletes the group in the slot (its particles go at the next step) and
// frees the slot.
void PhysicsWorld_DeleteParticleGroup(PhysicsSimulation* sim, int32_t id);
