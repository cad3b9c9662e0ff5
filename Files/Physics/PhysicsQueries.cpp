// Ray casts and overlap tests against the fixtures of chosen instances,
// shape by shape with the library's shape operations (no broad phase).
#include "Files/Physics/PhysicsState.h"
#include "Files/Script/Script.h"
#include <box2d/b2_distance.h>

#include <cmath>

namespace {

// Each target instance is tested on its own against body positions as they stand. The ray cast
// turns its end points from pixels into metres once, lets CastInstance find one instance's nearest
// hit, and either reports it at once or holds the best until all targets are done. The overlap
// test converts pixels and degrees to metres and radians, then Physics_TestOverlap poses the
// caller's fixtures at the trial place without moving its body and measures distances to the
// fixtures of each candidate.
struct RayHit {
    float fraction = 2;
    b2Vec2 normal{0, 0};
    bool hit = false;
};

// The nearest hit of the ray on an instance's fixtures (every piece, every
// child edge of a chain); a later equal fraction does not replace it.
RayHit CastInstance(const PhysicsObject* o, const b2RayCastInput& input)
{
    RayHit best;
    const b2Transform& xf = o->body->GetTransform();
    // Neither the sensor flag nor the collision bits are looked at, so a sensor can be hit like a
    // solid fixture.
    for (const auto& [id, logical] : o->fixtures)
        for (const b2Fixture* f : logical->pieces) {
            const b2Shape* shape = f->GetShape();
            for (int32 child = 0; child < shape->GetChildCount(); ++child) {
                b2RayCastOutput out;
                // The library reports no hit for a ray that starts inside a circle or a convex
                // polygon, so such a shape is passed over here.
                if (!shape->RayCast(&out, input, xf, child)) continue;
                if (!best.hit || out.fraction < best.fraction) {
                    best.hit = true;
                    best.fraction = out.fraction;
                    best.normal = out.normal;
                }
            }
        }
    return best;
}

void AddResult(RValue* result, int* count, double x1, double y1, double x2, double y2, const RayHit& hit, int id, CInstance* self)
{
    CScriptObject* s = Struct_New();
    // Without a struct the count stays as it was, so the next hit takes this index and the array
    // has no gap.
    if (!s) return;
    s->SetMemberReal("normalX", hit.normal.x);
    s->SetMemberReal("normalY", hit.normal.y);
    // The fraction has no unit, so it is applied to the pixel end points and nothing is scaled
    // back from metres: from 100 to 300, a fraction of 0.25 gives 150.
    s->SetMemberReal("hitpointX", x1 + (x2 - x1) * double(hit.fraction));
    s->SetMemberReal("hitpointY", y1 + (y2 - y1) * double(hit.fraction));
    s->SetMemberReal("fraction", hit.fraction);
    s->SetMemberReal("instance", id);
    RValue v = RValue_Undefined();
    v.obj = s;
    v.kind = VALUE_OBJECT;
    RValue_ArraySet(result, &v, self, (*count)++);
}

void PhysicsRaycast(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // After this only AddResult writes the result, so a refused call and a ray that hits nothing
    // both leave it undefined.
    result = RValue_Undefined();
    PhysicsWorld* w = Physics_CurrentWorld();
    if (!w) {
        Error_Raise("physics_raycast() The current room does not have a physics world representation");
        return;
    }
    if (argc < 5) {
        Error_Raise("physics_raycast() :: must have at least 5 parameters");
        return;
    }
    const double x1 = Arg_GetReal(args, 0), y1 = Arg_GetReal(args, 1), x2 = Arg_GetReal(args, 2), y2 = Arg_GetReal(args, 3);
    // An undefined argument counts as one left out, so a script can give the maximum fraction and
    // still skip the all-hits flag.
    const bool allHits = argc > 5 && args[5].Kind() != VALUE_UNDEFINED ? Arg_GetBool(args, 5) : false;
    const double maxFraction = argc > 6 && args[6].Kind() != VALUE_UNDEFINED ? Arg_GetReal(args, 6) : 1.0;
    std::vector<int32_t> targets;
    if (args[4].Kind() == VALUE_ARRAY) {
        const ScriptArray* a = Arg_GetArray(args, 4);
        // An id listed twice is cast twice, and with allHits its instances are then reported
        // twice.
        for (int i = 0; a && i < a->length; ++i) targets.push_back(Arg_GetInt32(a->elements, i));
    } else {
        targets.push_back(Arg_GetInt32(args, 4));
    }
    b2RayCastInput input;
    const float s = w->pixelsToMetres;
    input.p1.Set(float(x1) * s, float(y1) * s);
    input.p2.Set(float(x2) * s, float(y2) * s);
    // The limit is a multiple of the given segment: with 2, a ray from 0 to 100 reaches on to 200,
    // and a hit at fraction 1.5 is reported at 150.
    input.maxFraction = float(maxFraction);
    // The library's shape casts take finite points and a fraction of at least 0.
    if (!Physics_Finite(input.p1) || !Physics_Finite(input.p2) || !Physics_Finite(input.p2 - input.p1) ||
        !std::isfinite(input.maxFraction)) {
        Physics_AssertFailed("input.p1.IsValid() && input.p2.IsValid() && b2IsValid(input.maxFraction)");
        return;
    }
    if (input.maxFraction < 0) return;
    int count = 0;
    RayHit best;
    int bestId = 0;
    for (int32_t target : targets) {
        InstanceIterator it;
        for (InstanceIterator_Init(&it, target, self, other, false); CScriptObject* c = InstanceIterator_Current(&it);
             InstanceIterator_Advance(&it)) {
            CInstance* inst = Instance_From(c);
            PhysicsObject* o = Physics_ObjectOf(inst);
            if (!o || !o->body) continue;
            const RayHit hit = CastInstance(o, input);
            if (!hit.hit) continue;
            // One entry goes in per instance hit, in the order the targets are walked, not by
            // distance.
            if (allHits) AddResult(&result, &count, x1, y1, x2, y2, hit, inst->id, self);
            else if (!best.hit || hit.fraction < best.fraction) {
                best = hit;
                bestId = inst->id;
            }
        }
    }
    // The single nearest hit is also stored as an array element, at index 0, so both modes give
    // the same form of result.
    if (!allHits && best.hit) AddResult(&result, &count, x1, y1, x2, y2, best, bestId, self);
}

} // namespace

namespace {
// Whether the fixture stands in the overlap test: of a chain, made as two
// chains of opposite vertex order, only the first, whose first edge is the
// chain's own.
bool OverlapPiece(b2Fixture* f)
{
    const auto* logical = reinterpret_cast<const PhysicsLogicalFixture*>(f->GetUserData().pointer);
    // The pieces of a polygon fan cover different parts of the hull, so each of them has to count.
    return f->GetType() != b2Shape::e_chain || !logical || logical->pieces.empty() || logical->pieces[0] == f;
}
} // namespace

// x and y are metres and the angle is radians; they stand in for the transform of self's body,
// while other is taken where its body is now.
bool Physics_TestOverlap(CInstance* self, CInstance* other, float x, float y, float angle)
{
    const PhysicsObject* a = Physics_ObjectOf(self);
    const PhysicsObject* b = Physics_ObjectOf(other);
    if (!a || !b || !a->body || !b->body || !a->body->GetFixtureList()) return false;
    const b2Transform xfA(b2Vec2(x, y), b2Rot(angle));
    const b2Transform& xfB = b->body->GetTransform();
    for (b2Fixture* fa = a->body->GetFixtureList(); fa; fa = fa->GetNext())
        for (b2Fixture* fb = b->body->GetFixtureList(); fb; fb = fb->GetNext()) {
            if (!OverlapPiece(fa) || !OverlapPiece(fb)) continue;
            b2DistanceInput input;
            // Child 0 is the whole of a circle or polygon but a single edge of a chain.
            input.proxyA.Set(fa->GetShape(), 0);
            input.proxyB.Set(fb->GetShape(), 0);
            input.transformA = xfA;
            input.transformB = xfB;
            // A circle's proxy is just its centre point, so without the radii it would overlap
            // only where that point does. Polygons and edges carry a thin skin radius too, so a
            // gap smaller than the two radii together counts as an overlap.
            input.useRadii = true;
            b2SimplexCache cache;
            // b2Distance reads the cache as a starting guess; a count of 0 tells it there is none.
            cache.count = 0;
            b2DistanceOutput out;
            b2Distance(&out, &cache, &input);
            if (out.distance < 10.0f * 1.1920929e-7f) return true;
        }
    return false;
}

namespace {

void PhysicsTestOverlap(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    const double x = Arg_GetReal(args, 0), y = Arg_GetReal(args, 1), angle = Arg_GetReal(args, 2);
    int32_t target = Arg_GetInt32(args, 3);
    result = RValue_Bool(false);
    if (!Physics_ObjectOf(self)) {
        Error_Raise("The instance does not have an associated physics representation");
        return;
    }
    PhysicsWorld* w = Physics_CurrentWorld();
    if (!w) {
        Error_Raise("The current room does not have a physics world representation");
        return;
    }
    // With -1 the trial place is tested against the caller's own fixtures where they are now.
    if (target == -1) target = self->id;
    const float px = float(x) * w->pixelsToMetres, py = float(y) * w->pixelsToMetres;
    // The sign is kept, so the angle turns the way the body's does: 90 becomes about 1.57. The
    // image angle written by the world's update has the opposite sign.
    const float a = float(angle) * kPhysicsPi / 180.0f;
    if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(a)) {
        Physics_AssertFailed("transform.IsValid()");
        return;
    }
    std::vector<CInstance*> candidates;
    InstanceIterator it;
    for (InstanceIterator_Init(&it, target, self, other, false); CScriptObject* c = InstanceIterator_Current(&it);
         InstanceIterator_Advance(&it))
        if (CInstance* inst = Instance_From(c); inst && !(inst->flags & 0x100003u)) candidates.push_back(inst);
    // The first overlap settles the answer; a candidate without a body just tests false.
    for (CInstance* inst : candidates)
        if (Physics_TestOverlap(self, inst, px, py, a)) {
            result = RValue_Bool(true);
            return;
        }
}

} // namespace

// The ray cast has optional arguments and checks argc itself; the overlap function ignores argc
// and reads four arguments, the number in its row.
extern const BuiltinFunction kPhysicsRaycastRow = {"physics_raycast", PhysicsRaycast, -1};
extern const BuiltinFunction kPhysicsTestOverlapRow = {"physics_test_overlap", PhysicsTestOverlap, 4};
