// Bodies of instances: binding a fixture template (a new body or one more
// fixture on the instance's body), the collision categories that decide
// which fixtures collide, removal of fixtures and bodies, the body of a new
// instance from its object's physics properties, and the body setters of the
// phy_* variables. Everything handed to the library is checked first.
#include "Files/Physics/PhysicsState.h"
#include "Files/Graphics/Graphics.h"
#include "Files/Script/Script.h"

#include <algorithm>
#include <cmath>

namespace {

const char* ObjectName(int objectIndex)
{
    CObjectType* t = ObjectType_Find(objectIndex);
    return t && t->name ? t->name : "<undefined>";
}

const char* InstanceObjectName(const CInstance* instance)
{
    return instance && instance->objectType && instance->objectType->name ? instance->objectType->name : "<undefined>";
}

// A zero vector returns before the sine and cosine, so a non-finite angle cannot turn a zero
// offset into NaN. Otherwise (1, 0) turned by pi / 2 gives about (0, 1).
b2Vec2 Rotated(b2Vec2 v, float angle)
{
    if (v.x == 0 && v.y == 0) return v;
    const float c = std::cos(angle), s = std::sin(angle);
    return b2Vec2(v.x * c - v.y * s, v.x * s + v.y * c);
}

// The library shapes of a template moved by d (metres). False, with the
// text of the failed check, when the library would refuse one; a polygon
// without three hull points raises the binding's own error.
bool MakeShapes(const PhysicsFixture& t, b2Vec2 d, const CInstance* instance, std::vector<std::unique_ptr<b2Shape>>* out,
                const char** failure, std::vector<b2Vec2>* outline)
{
    *failure = nullptr;
    // A false return with failure still null means the error was already raised here, and the
    // caller then reports no failed check of its own.
    switch (t.kind) {
    case PHYSICS_SHAPE_CIRCLE: {
        auto c = std::make_unique<b2CircleShape>();
        c->m_radius = t.radius;
        c->m_p = t.centre + d;
        if (!std::isfinite(t.radius) || t.radius < 0 || !Physics_Finite(c->m_p)) {
            *failure = "b2IsValid(m_radius) && m_radius >= 0.0f";
            return false;
        }
        out->push_back(std::move(c));
        return true;
    }
    case PHYSICS_SHAPE_BOX: {
        // The sign of a half size is dropped, so -2 by 3 builds the same box as 2 by 3.
        const float hx = std::fabs(t.halfWidth), hy = std::fabs(t.halfHeight);
        const b2Vec2 centre = t.boxOffset + d;
        const std::vector<b2Vec2> corners{centre + b2Vec2(-hx, -hy), centre + b2Vec2(hx, -hy), centre + b2Vec2(hx, hy),
                                          centre + b2Vec2(-hx, hy)};
        // A box with a zero side has no area and cannot keep four hull corners. The hull's own
        // failure text is preferred, and the area check stands in when it gave none.
        if (PhysicsShapes_Hull(corners, failure).size() != 4) {
            if (!*failure) *failure = "area > b2_epsilon";
            return false;
        }
        auto p = std::make_unique<b2PolygonShape>();
        if (centre.x == 0 && centre.y == 0) p->SetAsBox(hx, hy);
        else p->SetAsBox(hx, hy, centre, 0);
        out->push_back(std::move(p));
        return true;
    }
    case PHYSICS_SHAPE_EDGE: {
        // An edge uses the first two points and ignores later ones; the size test comes first so
        // that neither index runs past the end.
        if (t.points.size() < 2 || !Physics_Finite(t.points[0] + d) || !Physics_Finite(t.points[1] + d)) {
            *failure = "v1.IsValid() && v2.IsValid()";
            return false;
        }
        auto e = std::make_unique<b2EdgeShape>();
        e->SetTwoSided(t.points[0] + d, t.points[1] + d);
        out->push_back(std::move(e));
        return true;
    }
    case PHYSICS_SHAPE_POLYGON: {
        std::vector<b2Vec2> moved;
        // Points after the 32nd are left out before the hull is taken.
        for (size_t i = 0; i < t.points.size() && i < 32; ++i) moved.push_back(t.points[i] + d);
        const std::vector<b2Vec2> hull = PhysicsShapes_Hull(moved, failure);
        if (hull.empty()) {
            // Too few points is a script error rather than a library check. Clearing failure keeps
            // the caller from reporting a second message for it.
            if (*failure && (std::string(*failure) == "n >= 3" || std::string(*failure) == "m >= 3")) {
                *failure = nullptr;
                Error_Raise("Too few vertices in polygon shape fixture for %s", InstanceObjectName(instance));
            }
            return false;
        }
        *outline = hull;
        // One library polygon holds a limited number of vertices, so the hull may become several
        // shapes. They share one logical fixture, and the whole hull is handed back through
        // outline.
        const auto pieces = PhysicsShapes_Pieces(hull, failure);
        if (pieces.empty()) return false;
        for (const auto& piece : pieces) {
            auto p = std::make_unique<b2PolygonShape>();
            p->Set(piece.data(), int32(piece.size()));
            out->push_back(std::move(p));
        }
        return true;
    }
    case PHYSICS_SHAPE_CHAIN: {
        std::vector<b2Vec2> pts;
        for (const b2Vec2& p : t.points) pts.push_back(p + d);
        if (!PhysicsShapes_ChainOk(pts, t.chainLoop, failure)) return false;
        // Both vertex orders: the library's chain edges collide on one side.
        for (int pass = 0; pass < 2; ++pass) {
            // The chain shape copies its vertices, so reversing the array for the second pass
            // leaves the first shape intact.
            if (pass == 1) std::reverse(pts.begin(), pts.end());
            auto c = std::make_unique<b2ChainShape>();
            const int32 n = int32(pts.size());
            // A loop takes its neighbours from its own ends. An open chain needs a ghost vertex
            // beyond each end, placed by continuing the end segment: for (0, 0), (1, 0) they are
            // (-1, 0) and (2, 0).
            if (t.chainLoop) c->CreateLoop(pts.data(), n);
            else c->CreateChain(pts.data(), n, pts[0] + (pts[0] - pts[1]), pts[size_t(n) - 1] + (pts[size_t(n) - 1] - pts[size_t(n) - 2]));
            out->push_back(std::move(c));
        }
        return true;
    }
    // Succeeds with no shapes added; PhysicsWorld_BindFixture has turned PHYSICS_SHAPE_NONE away
    // before it gets here.
    default: return true;
    }
}

// Takes ownership of the logical fixture and sets its back pointer. The counter only moves up
// here, so removing a fixture does not free its id for the next one.
int32_t AddFixture(PhysicsObject* o, std::unique_ptr<PhysicsLogicalFixture> logical)
{
    const int32_t id = o->nextFixtureId++;
    logical->owner = o;
    o->fixtures[id] = std::move(logical);
    return id;
}

// Creates the pieces of one logical fixture on the body.
std::unique_ptr<PhysicsLogicalFixture> CreatePieces(b2Body* body, const PhysicsFixture& t,
                                                    std::vector<std::unique_ptr<b2Shape>>& shapes, const CollisionCategory* slot,
                                                    const std::vector<b2Vec2>& hull)
{
    auto logical = std::make_unique<PhysicsLogicalFixture>();
    // The hull is kept only when the polygon was split; a single piece already holds the whole
    // outline.
    if (shapes.size() > 1 && t.kind == PHYSICS_SHAPE_POLYGON) logical->hull = hull;
    // Category and mask bits live on the logical fixture, where PhysicsContactFilter reads them,
    // and not in the library's filter data. Without a slot both are 0, so only a shared positive
    // group can make the fixture collide.
    logical->categoryBits = slot ? slot->categoryBits : 0;
    logical->maskBits = slot ? slot->maskBits : 0;
    logical->groupIndex = t.groupIndex;
    logical->sensor = t.sensor;
    logical->density = t.density;
    logical->friction = t.friction;
    logical->restitution = t.restitution;
    // CreateFixture clones the shape, so the caller's shapes may be freed afterwards.
    for (auto& shape : shapes) {
        b2FixtureDef def;
        def.shape = shape.get();
        def.friction = t.friction;
        def.restitution = t.restitution;
        def.density = t.density;
        def.isSensor = t.sensor;
        def.filter.groupIndex = t.groupIndex;
        // Each piece points back to the heap object, whose address stays the same when the
        // unique_ptr moves into the owner's map. The logical fixture must outlive its pieces.
        def.userData.pointer = reinterpret_cast<uintptr_t>(logical.get());
        logical->pieces.push_back(body->CreateFixture(&def));
    }
    return logical;
}

// The pointers are borrowed and stay valid only while the shapes vector keeps its elements.
std::vector<const b2Shape*> Raw(const std::vector<std::unique_ptr<b2Shape>>& shapes)
{
    std::vector<const b2Shape*> raw;
    for (const auto& s : shapes) raw.push_back(s.get());
    return raw;
}

} // namespace

// physicsBody is untyped; the cast holds because PhysicsWorld_BindFixture stores a PhysicsObject
// there. Null means no instance or no body record.
PhysicsObject* Physics_ObjectOf(const CInstance* instance)
{
    return instance ? static_cast<PhysicsObject*>(instance->physicsBody) : nullptr;
}

// Foretells whether the library's mass reset would pass its check for positive inertia, before the
// body is touched. It sums the fixtures the body would have: the present ones less removed, with
// changed at its new density, plus extra at extraDensity. The body must already have its final
// type, as other types than dynamic pass at once.
bool Physics_MassResetSafe(b2Body* body, bool fixedRotation, const std::vector<const b2Shape*>& extra, float extraDensity,
                           const b2Fixture* changed, float changedDensity, const std::vector<const b2Fixture*>& removed)
{
    if (body->GetType() != b2_dynamicBody) return true;
    float mass = 0, inertia = 0;
    b2Vec2 centre(0, 0);
    auto add = [&](const b2Shape* shape, float density) {
        // The library's mass reset also skips fixtures of zero density.
        if (density == 0) return;
        b2MassData md;
        shape->ComputeMass(&md, density);
        mass += md.mass;
        centre += md.mass * md.center;
        inertia += md.I;
    };
    for (const b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
        if (std::find(removed.begin(), removed.end(), f) != removed.end()) continue;
        add(f->GetShape(), f == changed ? changedDensity : f->GetDensity());
    }
    for (const b2Shape* s : extra) add(s, extraDensity);
    // The library checks the inertia only when it is positive and rotation is free; in the other
    // cases it sets it to zero. The negated test also lets NaN through here.
    if (!(inertia > 0) || fixedRotation) return true;
    // With a mass the centre is the weighted mean; without one the library
    // may take mass 1: both must leave a positive inertia about the centre.
    if (mass > 0) {
        // Moves the inertia from the body origin to the centre of mass. A circle of radius 1 and
        // density 1 at (3, 0) has mass 3.14 and inertia 29.85; taking off 3.14 * 9 leaves 1.57. A
        // tiny shape far from the origin can lose that remainder to rounding and fail.
        const b2Vec2 c = (1.0f / mass) * centre;
        return inertia - mass * b2Dot(c, c) > 0;
    }
    return inertia - b2Dot(centre, centre) > 0 && inertia > 0;
}

// ---- Collision categories ---------------------------------------------------------------

namespace {

struct PartnerWalk {
    int objectIndex;
    std::vector<int> partners;
};

// Reads the pairs from both sides, so (a, b) and (b, a) each name b as a partner of a. A pair of a
// with itself names a, and a partner of -1 is dropped.
std::vector<int> PartnersOf(int a)
{
    PartnerWalk walk{a, {}};
    CollisionPairs_ForEach(
        [](int p, int q, void* context) {
            auto* w = static_cast<PartnerWalk*>(context);
            int partner;
            if (p == w->objectIndex) partner = q;
            else if (q == w->objectIndex) partner = p;
            else return;
            if (partner == -1) return;
            w->partners.push_back(partner);
        },
        &walk);
    return walk.partners;
}

} // namespace

// Finds or claims one of the 32 category slots for an object type and returns its index, or -1
// when the type has no partners or the slots are used up. It may widen the masks of other slots,
// so fixtures that copied those bits need PhysicsWorld_RefreshFilters.
int32_t Physics_AssignCollisionCategory(PhysicsSimulation* sim, int a)
{
    const std::vector<int> partners = PartnersOf(a);
    const size_t n = partners.size();
    if (n == 0) return -1;
    // A parent chain read from a file may loop: the climb takes at most one
    // step per object type.
    for (int steps = ObjectType_Count(); steps > 0; --steps) {
        CObjectType* t = ObjectType_Find(a);
        if (!t || t->parentIndex < 0 || !ObjectType_Find(t->parentIndex)) break;
        // Climbs while the parent has the same number of partners, so that children can share the
        // parent's slot. If types 7 and 8 have parent 3 and each has two partners, all three use
        // the slot of 3. The partner list stays that of the type passed in.
        if (PartnersOf(t->parentIndex).size() != n) break;
        a = t->parentIndex;
    }
    int slot = -1;
    for (int i = 0; i < 32 && slot < 0; ++i)
        if (sim->categories[i].objectIndex == a) slot = i;
    if (slot < 0) {
        // An objectIndex of -1 marks a free slot.
        for (int i = 0; i < 32 && slot < 0; ++i)
            if (sim->categories[i].objectIndex == -1) slot = i;
        if (slot < 0) {
            Error_Raise("Unable to assign a collision category for object %s.\nConsider using parenting to reduce collision "
                        "overheads where possible.",
                        ObjectName(a));
            return -1;
        }
        sim->categories[slot].objectIndex = a;
        // Each slot owns one bit of a 32-bit mask: slot 5 gets 32.
        sim->categories[slot].categoryBits = 1u << slot;
        sim->categories[slot].maskBits = 0;
    }
    CollisionCategory& mine = sim->categories[slot];
    // Masks are set on both sides, because the filter demands agreement both ways. With slots 0
    // and 2, the first gains bit 4 and the second bit 1. A partner without a slot is passed over;
    // a type paired with itself gains its own bit.
    for (int partner : partners)
        for (CollisionCategory& other : sim->categories)
            if (other.objectIndex == partner && other.objectIndex != -1) {
                mine.maskBits |= other.categoryBits;
                other.maskBits |= mine.categoryBits;
            }
    return slot;
}

// Two fixtures of the same non-zero group ignore the masks: group 3 with 3 collides, -3 with -3
// does not. Different groups, or group 0, need each category in the other's mask. A fixture
// without a logical fixture collides with nothing.
bool PhysicsContactFilter::ShouldCollide(b2Fixture* a, b2Fixture* b)
{
    const auto* la = reinterpret_cast<const PhysicsLogicalFixture*>(a->GetUserData().pointer);
    const auto* lb = reinterpret_cast<const PhysicsLogicalFixture*>(b->GetUserData().pointer);
    if (!la || !lb) return false;
    if (la->groupIndex == lb->groupIndex && la->groupIndex != 0) return la->groupIndex > 0;
    return (la->categoryBits & lb->maskBits) != 0 && (lb->categoryBits & la->maskBits) != 0;
}

// Logical fixtures hold copies of their slot's bits, which go stale when a later assignment widens
// the mask. This copies them anew.
void PhysicsWorld_RefreshFilters(PhysicsSimulation* sim)
{
    for (PhysicsObject* o : sim->objects) {
        if (!o->body || o->category < 0) continue;
        const CollisionCategory& slot = sim->categories[o->category];
        for (auto& [id, logical] : o->fixtures) {
            if (logical->categoryBits == slot.categoryBits && logical->maskBits == slot.maskBits) continue;
            logical->categoryBits = slot.categoryBits;
            logical->maskBits = slot.maskBits;
            // Refilter makes the library ask the contact filter again for contacts it has already
            // decided; fixtures with unchanged bits skip that work above.
            for (b2Fixture* f : logical->pieces) f->Refilter();
        }
    }
}

// ---- Binding ---------------------------------------------------------------------------------

int32_t PhysicsWorld_BindFixture(PhysicsWorld* world, const PhysicsFixture& t, CInstance* instance, float ox, float oy, bool keep)
{
    // Returns the new fixture's id, or -1 after a refusal. The offset ox, oy is in pixels. An
    // instance with a body in this world gains a fixture on it, and keep then has no effect;
    // otherwise a body and its PhysicsObject are made.
    PhysicsSimulation* sim = Physics_Simulation(world);
    if (!sim || !instance) return -1;
    const float ptm = world->pixelsToMetres;
    // A polygon needs three points before anything else.
    if (t.kind == PHYSICS_SHAPE_POLYGON && t.points.size() < 3) {
        Error_Raise("Too few vertices in polygon shape fixture for %s", InstanceObjectName(instance));
        return -1;
    }
    if (t.kind == PHYSICS_SHAPE_NONE) {
        Error_Raise("No fixture shape data present for %s", InstanceObjectName(instance));
        return -1;
    }
    // The library forbids creating bodies and fixtures while it is stepping, which includes its
    // contact callbacks.
    if (sim->world->IsLocked()) {
        Physics_AssertFailed("IsLocked() == false");
        return -1;
    }
    const int32_t k = Physics_AssignCollisionCategory(sim, instance->objectIndex);
    const CollisionCategory* slot = k >= 0 ? &sim->categories[k] : nullptr;
    // A positive density makes the body dynamic even when the template is marked kinematic; that
    // mark counts only at zero density or below.
    const b2BodyType type = t.density > 0 ? b2_dynamicBody : t.kinematic ? b2_kinematicBody : b2_staticBody;
    // Degrees become radians with the sign flipped: 90 gives about -1.571.
    const float angle = -instance->imageAngle * kPhysicsPi / 180.0f;
    const char* failure = nullptr;

    PhysicsObject* o = Physics_ObjectOf(instance);
    // A body cannot move between library worlds, so one from another simulation is released and
    // the code below builds a new one.
    if (o && o->sim != sim) {
        Physics_ReleaseInstance(instance);
        o = nullptr;
    }
    if (o) {
        b2Body* body = o->body;
        const b2Vec2 d = Rotated(b2Vec2(ox * ptm, oy * ptm), angle);
        std::vector<std::unique_ptr<b2Shape>> shapes;
        std::vector<b2Vec2> hull;
        if (!MakeShapes(t, d, instance, &shapes, &failure, &hull)) {
            if (failure) Physics_AssertFailed(failure);
            return -1;
        }
        // The first fixture decides the type of an empty body; later ones leave it alone. This
        // comes before the mass check, which depends on the type.
        if (!body->GetFixtureList()) body->SetType(type);
        if (!Physics_MassResetSafe(body, body->IsFixedRotation(), Raw(shapes), t.density)) {
            Physics_AssertFailed("m_I > 0.0f");
            return -1;
        }
        const int32_t id = AddFixture(o, CreatePieces(body, t, shapes, slot, hull));
        // CreateFixture has reset the body's mass by now, so the joints are told after the pieces
        // exist, as in PhysicsObject_RemoveFixture.
        PhysicsJoints_MassChanged(body);
        return id;
    }

    // With keep the offset moves the body and the shapes stay at its origin; without it the body
    // sits at the instance and the shapes move. For x = 100, ox = -10, angle 0 and 0.1 metres per
    // pixel, keep puts the body at 11, while the other way leaves it at 10 and shifts the shapes
    // by -1.
    const b2Vec2 r = keep ? Rotated(b2Vec2(ox, oy), angle) : b2Vec2(0, 0);
    b2BodyDef def;
    def.type = type;
    def.position.Set((instance->x - r.x) * ptm, (instance->y - r.y) * ptm);
    def.angle = angle;
    def.awake = t.awake;
    def.allowSleep = true;
    def.enabled = true;
    def.linearDamping = t.linearDamping;
    def.angularDamping = t.angularDamping;
    def.userData.pointer = reinterpret_cast<uintptr_t>(instance);
    if (!Physics_Finite(def.position)) {
        Physics_AssertFailed("bd->position.IsValid()");
        return -1;
    }
    if (!std::isfinite(def.angle)) {
        Physics_AssertFailed("b2IsValid(bd->angle)");
        return -1;
    }
    // Unlike a bad position or angle, bad damping is reported and replaced by 0, and binding goes
    // on. The negated test catches NaN as well.
    if (!(std::isfinite(def.linearDamping) && def.linearDamping >= 0)) {
        Physics_AssertFailed("b2IsValid(bd->linearDamping) && bd->linearDamping >= 0.0f");
        def.linearDamping = 0;
    }
    if (!(std::isfinite(def.angularDamping) && def.angularDamping >= 0)) {
        Physics_AssertFailed("b2IsValid(bd->angularDamping) && bd->angularDamping >= 0.0f");
        def.angularDamping = 0;
    }
    const b2Vec2 d = keep ? b2Vec2(0, 0) : Rotated(b2Vec2(ox * ptm, oy * ptm), angle);
    std::vector<std::unique_ptr<b2Shape>> shapes;
    std::vector<b2Vec2> hull;
    // The shapes are built before the body, so a refused shape leaves no empty body in the world.
    if (!MakeShapes(t, d, instance, &shapes, &failure, &hull)) {
        if (failure) Physics_AssertFailed(failure);
        return -1;
    }
    b2Body* body = sim->world->CreateBody(&def);
    // The check needs a body to look at, so a refusal here has to destroy the one just made. A new
    // body rotates freely, hence false.
    if (!Physics_MassResetSafe(body, false, Raw(shapes), t.density)) {
        sim->world->DestroyBody(body);
        Physics_AssertFailed("m_I > 0.0f");
        return -1;
    }
    auto* object = new PhysicsObject;
    object->instance = instance;
    object->sim = sim;
    object->body = body;
    // The offsets stay in pixels, unlike the previous position below, which is in metres.
    object->offsetX = keep ? ox : 0;
    object->offsetY = keep ? oy : 0;
    object->previousX = body->GetPosition().x;
    object->previousY = body->GetPosition().y;
    object->category = k;
    // The list and the instance hold plain pointers to the same object; Physics_ReleaseInstance
    // clears both and deletes it.
    sim->objects.push_back(object);
    instance->physicsBody = object;
    const int32_t id = AddFixture(object, CreatePieces(body, t, shapes, slot, hull));
    // Assigning the category may have widened the masks of partners whose fixtures were bound
    // earlier.
    PhysicsWorld_RefreshFilters(sim);
    return id;
}

// ---- Removal ------------------------------------------------------------------------------------

bool PhysicsObject_RemoveFixture(PhysicsObject* o, int32_t id)
{
    auto it = o->fixtures.find(id);
    if (it == o->fixtures.end() || !it->second) return false;
    PhysicsLogicalFixture* logical = it->second.get();
    // Must run while the logical fixture still exists, as the erase below frees it.
    PhysicsContacts_Forget(o->sim, logical);
    if (o->body && !o->sim->world->IsLocked()) {
        // The mass is checked as if the pieces were already gone. A refusal leaves the fixture in
        // place and returns false.
        std::vector<const b2Fixture*> removed(logical->pieces.begin(), logical->pieces.end());
        if (!Physics_MassResetSafe(o->body, o->body->IsFixedRotation(), {}, 0, nullptr, 0, removed)) {
            Physics_AssertFailed("m_I > 0.0f");
            return false;
        }
        for (b2Fixture* f : logical->pieces) o->body->DestroyFixture(f);
        PhysicsJoints_MassChanged(o->body);
    }
    o->fixtures.erase(it);
    return true;
}

// Drops the body and its fixtures but keeps the PhysicsObject, its place in the simulation's list
// and the instance's pointer to it.
void Physics_RemoveInstanceBody(PhysicsObject* o)
{
    if (o->body && o->sim && o->sim->world) {
        for (auto& [id, logical] : o->fixtures) PhysicsContacts_Forget(o->sim, logical.get());
        if (o->sim->world->IsLocked()) Physics_AssertFailed("IsLocked() == false");
        else {
            // Joints go first because DestroyBody itself deletes those still attached to the body.
            PhysicsJoints_RemoveBodyJoints(o->body);
            o->sim->world->DestroyBody(o->body);
        }
    }
    o->body = nullptr;
    o->fixtures.clear();
}

// Does nothing for a null instance or one without a body record. The list entry must go before the
// delete, since PhysicsWorld_RefreshFilters follows each pointer in that list.
void Physics_ReleaseInstance(CInstance* instance)
{
    PhysicsObject* o = Physics_ObjectOf(instance);
    if (!o) return;
    Physics_RemoveInstanceBody(o);
    if (o->sim) {
        auto& list = o->sim->objects;
        list.erase(std::remove(list.begin(), list.end(), o), list.end());
    }
    delete o;
    instance->physicsBody = nullptr;
}

// ---- The body of a new instance -------------------------------------------------------------

void Physics_CreateInstanceBody(CInstance* instance)
{
    // A type without physics, a missing sprite or the lack of a current world ends this silently;
    // missing shape points only leave a line in the console.
    CObjectType* type = instance ? instance->objectType : nullptr;
    if (!type || !type->usesPhysics) return;
    if (!Sprite_Get(instance->spriteIndex)) return;
    PhysicsWorld* world = Physics_CurrentWorld();
    if (!world) return;
    if (type->shapePointCount <= 0 || !type->shapePoints) {
        DebugConsole.Output("Physics data with no vertices found, ignoring\n");
        return;
    }
    const float ptm = world->pixelsToMetres;
    const float xs = instance->imageXScale, ys = instance->imageYScale;
    PhysicsFixture t;
    float ox = 0, oy = 0;
    if (type->shape == 0) {
        // A circle is stored as two points: the centre, then a point whose x is the radius.
        if (type->shapePointCount < 2) {
            Error_Raise("Corrupt shape data for %s", InstanceObjectName(instance));
            return;
        }
        // Unequal scales would make an ellipse, which a circle shape cannot hold. Written as a
        // negation, the test refuses NaN scales too.
        if (!(std::fabs(xs - ys) < 0.0001f)) {
            Error_Raise("Image scale for physics object using circle collision should not vary across axes: %s",
                        InstanceObjectName(instance));
            return;
        }
        const ObjectShapePoint c = type->shapePoints[0];
        PhysicsFixture_SetCircleShape(&t, type->shapePoints[1].x * xs * ptm);
        // BindFixture subtracts the offset from the instance's position, so the centre goes in
        // negated. A centre x of 8 at scale 2 gives ox = -16, which at angle 0 puts the body 16
        // pixels to the right of the instance.
        ox = -c.x * xs;
        oy = -c.y * xs;
    } else if (type->shape == 1 || type->shape == 2) {
        PhysicsFixture_SetPolygonShape(&t);
        const int n = type->shapePointCount;
        for (int i = 0; i < n; ++i) {
            // Mirroring one axis reverses the winding, so the points are then read backwards to
            // restore it: with four points, i = 0 takes point 3. Mirroring both axes is a half
            // turn and keeps the order.
            const ObjectShapePoint p = type->shapePoints[xs * ys < 0 ? n - 1 - i : i];
            t.points.push_back(b2Vec2(p.x * xs * ptm, p.y * ys * ptm));
        }
    }
    t.linearDamping = type->linearDamping;
    t.angularDamping = type->angularDamping;
    t.sensor = type->sensor;
    t.groupIndex = int16_t(type->collisionGroup);
    t.density = type->density;
    t.restitution = type->restitution;
    t.friction = type->friction;
    t.awake = type->awake;
    t.kinematic = type->kinematic;
    // With keep set, a circle's body origin lies at the circle's centre; a polygon has no offset,
    // so its body origin is the instance's position.
    PhysicsWorld_BindFixture(world, t, instance, ox, oy, true);
}

// ---- Body setters ------------------------------------------------------------------------------------

void PhysicsBody_SetPosition(PhysicsObject* o, float x, float y)
{
    // The position is in the library's metres and is not scaled here.
    if (!o->body) return;
    if (!std::isfinite(x) || !std::isfinite(y)) {
        Physics_AssertFailed("position.IsValid()");
        return;
    }
    o->body->SetTransform(b2Vec2(x, y), o->body->GetAngle());
    // SetTransform does not wake a sleeping body.
    Physics_Wake(o->body);
}

void PhysicsBody_SetLinearVelocity(PhysicsObject* o, float vx, float vy)
{
    b2Body* b = o->body;
    if (!b) return;
    if (!std::isfinite(vx) || !std::isfinite(vy)) {
        Physics_AssertFailed("v.IsValid()");
        return;
    }
    // The library ignores a velocity set on a static body, so a non-zero one first makes it
    // kinematic. A zero velocity leaves it static.
    if (vx * vx + vy * vy > 0 && b->GetType() == b2_staticBody) b->SetType(b2_kinematicBody);
    b->SetLinearVelocity(b2Vec2(vx, vy));
    Physics_Wake(b);
}
