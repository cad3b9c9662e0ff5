// One frame of a room's world: path motion of instances, the library steps
// of the frame, positions and angles handed back to the instances, and the
// collision events of the fixture pairs that touched, with the contact
// queries that those events make.
#include "Files/Debug/DebugTools.h"
#include "Files/Physics/PhysicsState.h"
#include "Files/Script/Script.h"

#include <algorithm>
#include <cmath>

namespace {

// Contacts are gathered while the library steps and become script events only after the last step.
// The listener hands them to PhysicsContacts_Store, which merges the contacts of one logical pair
// into one record found through the slot table. PhysicsWorld_Update then copies body poses to the
// instances and works through the records, naming the current one around its two events so that
// the contact queries can answer. An event may remove fixtures, so PhysicsContacts_Forget blanks
// their pointers in the waiting records, which the update then skips.
PhysicsLogicalFixture* LogicalOf(b2Fixture* f)
{
    return f ? reinterpret_cast<PhysicsLogicalFixture*>(f->GetUserData().pointer) : nullptr;
}

uint64_t PairKey(const PhysicsLogicalFixture* a, const PhysicsLogicalFixture* b)
{
    uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    // Ordering the addresses gives (a, b) and (b, a) the same hash, which SamePair's either-way
    // match relies on.
    if (x > y) std::swap(x, y);
    // Logical fixtures are heap records: the pair's hash only finds a
    // candidate, which is then compared by its two pointers.
    const uint64_t h = (uint64_t(x) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(y) * 0xC2B2AE3D27D4EB4Full);
    // Multiplying by an odd number keeps trailing zero bits: for addresses that are multiples of
    // 16, the low 4 bits of h are zero, and a table of 64 slots would start its probes at just 4
    // places. Folding high bits down spreads them.
    return h ^ (h >> 29);
}

bool SamePair(const PhysicsContact& c, const PhysicsLogicalFixture* a, const PhysicsLogicalFixture* b)
{
    return (c.fixtureA == a && c.fixtureB == b) || (c.fixtureA == b && c.fixtureB == a);
}

// The slot of the pair's record, or of the empty slot where it goes.
size_t FindSlot(const PhysicsSimulation* sim, const PhysicsLogicalFixture* a, const PhysicsLogicalFixture* b)
{
    // The mask works only for a size that is a power of two, and the probe ends only if a slot is
    // empty or the pair is present, so GrowSlots must have run first.
    const size_t mask = sim->contactSlots.size() - 1;
    for (size_t i = size_t(PairKey(a, b)) & mask;; i = (i + 1) & mask) {
        const int32_t index = sim->contactSlots[i];
        if (index < 0 || SamePair(sim->contacts[size_t(index)], a, b)) return i;
    }
}

// Room for one more record: the table kept at most half full.
void GrowSlots(PhysicsSimulation* sim)
{
    // With 64 slots the 32nd record still fits (32 * 2 = 64); the 33rd makes the table grow to
    // 128.
    if (size_t(sim->contactCount + 1) * 2 <= sim->contactSlots.size()) return;
    sim->contactSlots.assign(sim->contactSlots.empty() ? 64 : sim->contactSlots.size() * 2, -1);
    // A record's slot depends on the table size, so after growing each index is placed afresh.
    for (int32_t i = 0; i < sim->contactCount; ++i) {
        const PhysicsContact& c = sim->contacts[size_t(i)];
        sim->contactSlots[FindSlot(sim, c.fixtureA, c.fixtureB)] = i;
    }
}

void ClearRecords(PhysicsSimulation* sim)
{
    // The records keep their storage and old contents; it is the count that makes them dead. The
    // slots must be emptied with it, or a later probe would compare against stale pairs.
    sim->contactCount = 0;
    std::fill(sim->contactSlots.begin(), sim->contactSlots.end(), -1);
}

CInstance* InstanceOfBody(b2Body* body) { return reinterpret_cast<CInstance*>(body->GetUserData().pointer); }

// The profiler's section of the world's update, left however the update
// ends (a collision event's script exception included).
constexpr int kSectionPhysicsWorldUpdate = 6;

class ProfilerScope {
public:
    ProfilerScope() : m_tools(DebugTools_Selected()) { m_tools.profilerEnter(kSectionPhysicsWorldUpdate); }
    ~ProfilerScope() { m_tools.profilerExit(); }
    // A copy would leave the profiler section a second time for a single enter.
    ProfilerScope(const ProfilerScope&) = delete;
    ProfilerScope& operator=(const ProfilerScope&) = delete;

private:
    const DebugTools& m_tools;
};

} // namespace

void PhysicsContactListener::BeginContact(b2Contact* contact)
{
    // The solver skips sensors, so PostSolve does not come for them and they are recorded when the
    // overlap begins. The library gives sensor contacts no manifold points, so their point count
    // is 0.
    if (contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor()) PhysicsContacts_Store(m_sim, contact);
}

// This comes for each step in which a solid contact is solved, so a frame of two steps can add two
// manifolds to one pair's record.
void PhysicsContactListener::PostSolve(b2Contact* contact, const b2ContactImpulse*) { PhysicsContacts_Store(m_sim, contact); }

void PhysicsContacts_Store(PhysicsSimulation* sim, b2Contact* contact)
{
    PhysicsLogicalFixture* a = LogicalOf(contact->GetFixtureA());
    PhysicsLogicalFixture* b = LogicalOf(contact->GetFixtureB());
    if (!a || !b) return;
    // Growing moves the slots, so it has to come before the slot is looked up.
    GrowSlots(sim);
    const size_t slot = FindSlot(sim, a, b);
    PhysicsContactManifold* m;
    if (const int32_t index = sim->contactSlots[slot]; index >= 0) {
        PhysicsContact& c = sim->contacts[size_t(index)];
        // From the ninth manifold on, the pair's contacts are dropped with a warning; the record
        // and its first eight stay, so its events still run.
        if (c.manifoldCount >= kPhysicsMaxManifolds) {
            DebugConsole.Output("WARNING: Too many manifolds in collision\n");
            return;
        }
        m = &c.manifolds[c.manifoldCount++];
    } else {
        // Doubling needs a starting size above zero, so the array must have been given one before
        // the first contact. The resize can move the records, which the slots survive because they
        // hold indices.
        if (size_t(sim->contactCount) == sim->contacts.size()) sim->contacts.resize(sim->contacts.size() * 2);
        PhysicsContact& c = sim->contacts[size_t(sim->contactCount)];
        c.manifoldCount = 1;
        c.fixtureA = a;
        c.fixtureB = b;
        c.instanceA = InstanceOfBody(contact->GetFixtureA()->GetBody());
        c.instanceB = InstanceOfBody(contact->GetFixtureB()->GetBody());
        m = &c.manifolds[0];
        sim->contactSlots[slot] = sim->contactCount;
        ++sim->contactCount;
    }
    // The contact belongs to the library, which may destroy it in a later step, so the points and
    // normal are copied out now.
    contact->GetWorldManifold(&m->world);
    m->pointCount = contact->GetManifold()->pointCount;
}

void PhysicsContacts_Forget(PhysicsSimulation* sim, const PhysicsLogicalFixture* fixture)
{
    if (!sim) return;
    // Blanking leaves the other records at their indices. The record whose events are running lies
    // past the count already, so it keeps its pointers.
    for (int32_t i = 0; i < sim->contactCount; ++i) {
        PhysicsContact& c = sim->contacts[size_t(i)];
        if (c.fixtureA == fixture) c.fixtureA = nullptr;
        if (c.fixtureB == fixture) c.fixtureB = nullptr;
    }
}

namespace {

// The walk of a contact's points: the manifold holding point n and the
// point's place in it.
bool FindPoint(const PhysicsContact* c, int n, int* manifold, int* point)
{
    int counted = 0;
    for (int i = 0; i < c->manifoldCount; ++i) {
        const int points = c->manifolds[i].pointCount;
        // With manifolds of 2 and 1 points, n = 2 passes the first (0 + 2 is not above 2) and
        // stops at the second (2 + 1 is), as its point 0. A manifold without points is stepped
        // over.
        if (counted + points > n) {
            *manifold = i;
            *point = n - counted;
            return true;
        }
        counted += points;
    }
    return false;
}

// The current record when the instance is one of its pair.
const PhysicsContact* CurrentFor(const PhysicsSimulation* sim, const CInstance* instance)
{
    const PhysicsContact* c = sim->currentContact;
    // Outside a collision event there is no current record, so the queries then fail or count 0.
    return c && instance && (sim->currentA == instance || sim->currentB == instance) ? c : nullptr;
}

} // namespace

bool PhysicsContact_GetPoint(PhysicsSimulation* sim, const CInstance* instance, int index, float* x, float* y)
{
    const PhysicsContact* c = CurrentFor(sim, instance);
    if (!c || index < 0) return false;
    int m = 0, p = 0;
    if (!FindPoint(c, index, &m, &p)) return false;
    const float inv = 1.0f / sim->settings->pixelsToMetres;
    *x = c->manifolds[m].world.points[p].x * inv;
    *y = c->manifolds[m].world.points[p].y * inv;
    return true;
}

bool PhysicsContact_GetNormal(PhysicsSimulation* sim, const CInstance* instance, int index, float* nx, float* ny)
{
    const PhysicsContact* c = CurrentFor(sim, instance);
    if (!c || index < 0) return false;
    int m = 0, p = 0;
    if (!FindPoint(c, index, &m, &p)) return false;
    // One normal serves all points of a manifold, so indices that fall in the same manifold give
    // the same answer.
    b2Vec2 n = c->manifolds[m].world.normal;
    // The normal points from A to B: B reads it turned round.
    if (sim->currentB == instance && sim->currentA != instance) n = -n;
    *nx = n.x;
    *ny = n.y;
    return true;
}

int PhysicsContact_PointCount(PhysicsSimulation* sim, const CInstance* instance)
{
    const PhysicsContact* c = CurrentFor(sim, instance);
    if (!c) return 0;
    int n = 0;
    // The sum spans the indices FindPoint accepts: a total of 3 means 0 to 2.
    for (int i = 0; i < c->manifoldCount; ++i) n += c->manifolds[i].pointCount;
    return n;
}

void PhysicsWorld_Update(PhysicsWorld* world, int frameRate, bool paths)
{
    PhysicsSimulation* sim = Physics_Simulation(world);
    if (!sim || frameRate <= 0) return;
    const ProfilerScope profiled;
    const float ptm = world->pixelsToMetres;

    if (paths && Room_Current) {
        for (CInstance* inst = Room_Current->activeFirst; inst;) {
            // The next instance is read first because the end-of-path event runs script that may
            // change the list.
            CInstance* next = inst->roomNext;
            if (inst->pathState) {
                PhysicsObject* o = Physics_ObjectOf(inst);
                const bool ended = Instance_AdvancePath(inst);
                if (ended) Instance_PerformEvent(inst, inst, EVENT_OTHER, OTHER_END_OF_PATH);
                // The event may have released or replaced the physics data, so it is looked up
                // again.
                o = Physics_ObjectOf(inst);
                // A path carries static and kinematic bodies; dynamic ones are left to the
                // simulation. The library does not allow SetTransform while its world is locked.
                if (o && o->body && o->body->GetType() != b2_dynamicBody && !sim->world->IsLocked()) {
                    const b2Vec2 p(inst->x * ptm, inst->y * ptm);
                    if (std::isfinite(p.x) && std::isfinite(p.y)) {
                        o->body->SetTransform(p, o->body->GetAngle());
                        Physics_Wake(o->body);
                    }
                }
            }
            inst = next;
        }
    }
    // The pause is tested after the paths, so instances on paths go on moving, and carrying their
    // bodies, while the simulation stands still.
    if (sim->paused) return;

    for (b2Body* b = sim->world->GetBodyList(); b;) {
        // Releasing the instance destroys b, so its successor has to be read beforehand.
        b2Body* next = b->GetNext();
        auto* inst = reinterpret_cast<CInstance*>(b->GetUserData().pointer);
        PhysicsObject* o = inst ? Physics_ObjectOf(inst) : nullptr;
        if (o && o->body == b) {
            // Bodies of destroyed instances go before the steps, so they cannot push anything or
            // raise contacts this frame.
            if (inst->flags & INSTANCE_DESTROYED) Physics_ReleaseInstance(inst);
            else {
                o->previousX = b->GetPosition().x;
                o->previousY = b->GetPosition().y;
            }
        }
        b = next;
    }

    // An exception out of a collision event skips the clearing at the end of that update, so
    // records may be left over.
    ClearRecords(sim);
    float r = float(world->updateSpeed) / float(frameRate);
    const float h = 1.0f / float(world->updateSpeed);
    const int32 iterations = world->iterations;
    while (r > 0) {
        // Whole steps are followed by the remainder, so the times add up to one frame: 60 updates
        // at 40 frames give r = 1.5, a step of 1/60 and one of 0.5/60, together 1/40 second.
        const float dt = r > 1 ? h : r * h;
        PhysicsParticles_Step(sim, dt);
        sim->world->Step(dt, iterations, iterations);
        r -= 1;
    }
    sim->world->ClearForces();

    const float inv = 1.0f / ptm;
    for (b2Body* b = sim->world->GetBodyList(); b; b = b->GetNext()) {
        auto* inst = reinterpret_cast<CInstance*>(b->GetUserData().pointer);
        PhysicsObject* o = inst ? Physics_ObjectOf(inst) : nullptr;
        if (!o || o->body != b) continue;
        const float a = b->GetAngle();
        float ox = o->offsetX, oy = o->offsetY;
        // The offset turns with the body: (10, 0) at a quarter turn becomes (0, 10).
        if (ox != 0 || oy != 0) {
            const float c = std::cos(a), s = std::sin(a);
            const float rx = ox * c - oy * s, ry = ox * s + oy * c;
            ox = rx;
            oy = ry;
        }
        inst->x = b->GetPosition().x * inv + ox;
        inst->y = b->GetPosition().y * inv + oy;
        const float angle = -a * 180.0f / kPhysicsPi;
        // A NaN equals nothing, so it enters this branch and reaches the check inside.
        if (!(angle == inst->imageAngle)) {
            if (std::isnan(angle)) {
                // The remaining bodies are not handed back and the frame's collision events are
                // dropped.
                ClearRecords(sim);
                Error_Raise("Attempting to set image angle to NaN");
                return;
            }
            inst->imageAngle = angle;
            inst->UpdateSimpleDrawFlag();
        }
        inst->flags |= INSTANCE_BBOX_DIRTY;
        Instance_MarkMoved(inst);
    }

    while (sim->contactCount > 0) {
        // Counting down before the events takes this record out of the reach of
        // PhysicsContacts_Forget while they run. Pairs are handled from the newest to the oldest.
        --sim->contactCount;
        const PhysicsContact* c = &sim->contacts[size_t(sim->contactCount)];
        if (!c->fixtureA || !c->fixtureB) continue;
        CInstance* a = c->instanceA;
        CInstance* b = c->instanceB;
        if (!a || !b) continue;
        constexpr uint32_t kGone = INSTANCE_DESTROYED | INSTANCE_DELAYED_DESTROY;
        // The flags are read for each pair in turn because an earlier pair's event may have
        // destroyed one of these instances.
        if ((a->flags & kGone) || (b->flags & kGone)) continue;
        sim->currentContact = c;
        sim->currentA = a;
        sim->currentB = b;
        // Each side gets the event for the other's object, with itself as the first instance.
        Instance_PerformEvent(a, b, EVENT_COLLIDE, b->objectIndex);
        Instance_PerformEvent(b, a, EVENT_COLLIDE, a->objectIndex);
        sim->currentContact = nullptr;
        sim->currentA = sim->currentB = nullptr;
    }
    // The count is 0 by now, but the slots still hold the old indices and must be emptied.
    ClearRecords(sim);
}
