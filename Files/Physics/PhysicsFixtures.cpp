// Fixture templates: the process-wide table of them by id, their shapes and
// points. A template holds its shape as a description; the library shapes
// are made from it when it is bound.
#include "Files/Physics/PhysicsState.h"
#include "Files/Script/Script.h"

namespace {
// Owns the templates. The functions below hand out raw pointers to them, which must not be kept
// past a delete or a clear.
PhysicsIdTable<PhysicsFixture> s_templates;
} // namespace

PhysicsFixture* PhysicsFixture_Create()
{
    auto f = std::make_unique<PhysicsFixture>();
    // The field's address is taken before the move, because f is null afterwards; the template
    // itself stays where it is on the heap.
    int32_t* id = &f->id;
    return s_templates.Add(std::move(f), id);
}

PhysicsFixture* PhysicsFixture_Find(int32_t id) { return s_templates.Find(id); }

bool PhysicsFixture_Delete(int32_t id) { return s_templates.Erase(id); }

void PhysicsFixtures_Clear() { s_templates.Clear(); }

namespace {
// Run first by each shape setter, so that a box's half sizes or a polygon's points do not stay
// behind under a new kind.
void ClearShape(PhysicsFixture* f)
{
    f->kind = PHYSICS_SHAPE_NONE;
    f->points.clear();
    f->hasPointList = false;
    f->radius = 0;
    f->centre = b2Vec2(0, 0);
    f->halfWidth = f->halfHeight = 0;
    f->boxOffset = b2Vec2(0, 0);
}
} // namespace

void PhysicsFixture_SetCircleShape(PhysicsFixture* f, float radius)
{
    ClearShape(f);
    f->kind = PHYSICS_SHAPE_CIRCLE;
    f->radius = radius;
}

void PhysicsFixture_SetBoxShape(PhysicsFixture* f, float halfWidth, float halfHeight)
{
    ClearShape(f);
    f->kind = PHYSICS_SHAPE_BOX;
    f->halfWidth = halfWidth;
    f->halfHeight = halfHeight;
}

void PhysicsFixture_SetEdgeShape(PhysicsFixture* f, float x1, float y1, float x2, float y2)
{
    ClearShape(f);
    f->kind = PHYSICS_SHAPE_EDGE;
    f->points = {b2Vec2(x1, y1), b2Vec2(x2, y2)};
    f->hasPointList = true;
}

void PhysicsFixture_SetPolygonShape(PhysicsFixture* f)
{
    ClearShape(f);
    f->kind = PHYSICS_SHAPE_POLYGON;
    f->hasPointList = true;
}

void PhysicsFixture_SetChainShape(PhysicsFixture* f, bool loop)
{
    ClearShape(f);
    f->kind = PHYSICS_SHAPE_CHAIN;
    f->chainLoop = loop;
    f->hasPointList = true;
}

bool PhysicsFixture_AddPoint(PhysicsFixture* f, float x, float y)
{
    if (f->kind == PHYSICS_SHAPE_NONE) {
        Error_Raise("physics_fixture_add_point called without shape having been set");
        return false;
    }
    if (f->kind == PHYSICS_SHAPE_POLYGON && f->hasPointList) {
        // A polygon holds 32 points at most; the 33rd is refused without an error.
        if (f->points.size() >= 32) return false;
        f->points.push_back(b2Vec2(x, y));
        const size_t n = f->points.size();
        if (n >= 3) {
            // For each edge a to b, the last one closing the outline, the cross product must put
            // the other points on one side. With a (0, 0) and b (1, 0), p (1, 1) gives 1 and
            // passes, while p (1, -1) gives -1 and fails. A point in line gives 0 and passes. All
            // edges are tested again at each call, since a new point replaces the closing edge.
            for (size_t i = 0; i < n; ++i) {
                const b2Vec2 a = f->points[i], b = f->points[(i + 1) % n];
                for (size_t j = 0; j < n; ++j) {
                    if (j == i || j == (i + 1) % n) continue;
                    const b2Vec2 p = f->points[j];
                    if (!((p.y - a.y) * (b.x - a.x) - (p.x - a.x) * (b.y - a.y) > -0.00001f)) {
                        Error_Raise("ERROR: The polygon shape for fixture %d is concave or ordered anti-clockwise", f->id);
                        return false;
                    }
                }
            }
        }
        return true;
    }
    if (f->kind == PHYSICS_SHAPE_CHAIN && f->hasPointList) {
        f->points.push_back(b2Vec2(x, y));
        return true;
    }
    // Circles, boxes and edges take no further points.
    return false;
}
