// Collision queries over the current room: which instances of a target (all,
// an object with its descendants, or one instance id) touch a point, a
// rectangle, an ellipse, a line or the calling instance placed elsewhere; the
// placement tests movement uses; snapping and bouncing.
//
// A query either answers with the first instance that passes or, given a
// hit list, appends every instance that passes and answers null. Queries
// over objects with many instances go through the instance trees (which
// start tracking a target from its first query on); small targets, single
// instances and managed objects during a rollback game are scanned.
#pragma once
#include <cstdint>

class CInstance;
class CObjectType;

// Hits of a _list query, in the order found. The storage is kept between
// queries, so a steady caller allocates nothing.
struct CollisionHits {
    CInstance** items = nullptr;
    int         count = 0;
    int         capacity = 0;
    void Add(CInstance* instance);
    void Clear() { count = 0; }
    ~CollisionHits();
};

enum : int {
    COLLISION_PLAN_NONE = -1,   // nothing can match
    COLLISION_PLAN_TREE = 1,    // the instance trees answer
    COLLISION_PLAN_SCAN = 2,    // the candidates are tested one by one
};
constexpr int COLLISION_TARGET_ALL = -3;
constexpr int COLLISION_FIRST_INSTANCE_ID = 100000;

// Chooses how a target is answered and starts tracking it in the trees when
// the trees are to answer. type receives the target's object type, if any.
int Collision_PrepareTarget(int target, CObjectType** type);

// Whether a found instance belongs to the target: all, its id, its object or
// an ancestor of its object.
bool Collision_MatchesTarget(const CInstance* instance, int target);

// The shape queries. self is the calling instance (null when the caller is
// not one); notme skips it. Point and ellipse ignore collision spaces;
// rectangle and line search the given space.
CInstance* Collision_Point(CInstance* self, float x, float y, int target, bool precise, bool notme, CollisionHits* hits);
CInstance* Collision_Rectangle(CInstance* self, float x1, float y1, float x2, float y2, int space, int target,
                               bool precise, bool notme, CollisionHits* hits);
CInstance* Collision_Ellipse(CInstance* self, float x1, float y1, float x2, float y2, int target, bool precise,
                             bool notme, CollisionHits* hits);
CInstance* Collision_Line(CInstance* self, float x1, float y1, float x2, float y2, int space, int target,
                          bool precise, bool notme, CollisionHits* hits);
// The first instance of the space whose precise shape holds the point.
CInstance* Collision_InstancePosition(float x, float y, int space, int target, CollisionHits* hits);
// The number of live instances of a target, pending object and activation
// changes included.
int Instance_Count(int target);

// Placement tests: self (an instance) is moved to (x, y) for the test and
// moved back, also when a script error unwinds out of the test. InstancePlace
// puts self's box back as it was; the other two leave it stale.
CInstance* Instance_InstancePlace(CInstance* self, float x, float y, int target, CollisionHits* hits);
bool       Instance_PlaceEmpty(CInstance* self, float x, float y);
bool       Instance_PlaceFree(CInstance* self, float x, float y);

// Moves self for a placement test and back on every exit, a script error's
// unwinding included; with keepBox the box and its stale flag are put back
// as they were.
struct ProbeMove {
    CInstance* self;
    float      x, y, l, t, r, b;
    uint32_t   dirty;
    bool       keepBox;
    ProbeMove(CInstance* s, float px, float py, bool box);
    ~ProbeMove();
    ProbeMove(const ProbeMove&) = delete;
    ProbeMove& operator=(const ProbeMove&) = delete;
};

// Snaps the position to a grid (a snap of 0 or less keeps that axis).
void Instance_MoveSnap(CInstance* self, float hsnap, float vsnap);
// Turns self's motion away from what blocks it: solid instances, or every
// instance with againstAll.
void Instance_MoveBounce(CInstance* self, bool advanced, bool againstAll);

// A script number as an int: saturated at the int range, NaN as nanValue.
int Collision_SaturateInt(double value, int nanValue);
