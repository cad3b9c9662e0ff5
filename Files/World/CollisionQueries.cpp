/*
 * Finds the instances that meet a point, ellipse, rectangle, line or the shape of an instance
 * tried at another place, and builds placement tests, snapping and bouncing on top. For
 * rectangles, lines and Instance_InstancePlace, Collision_PrepareTarget picks between no work, a
 * scan of candidates and a walk of the collision tree, and may add the target's instances to the
 * tree on the way. Scans and these walks end in an Answer, which either collects hits or stops at
 * the first. Moved boxes must be flushed before a tree walk, and ProbeMove shifts the tested
 * instance and puts its position back afterwards.
 */
#include "Files/World/CollisionQueries.h"
#include "Files/World/Instance.h"
#include "Files/World/InstanceGeometry.h"
#include "Files/World/InstanceTree.h"
#include "Files/World/ObjectType.h"
#include "Files/World/Room.h"
#include "Platform/MemoryManager.h"
#include "Files/Script/Script.h"
#include "Files/World/WorldState.h"
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// An instance with one of these bits can still be linked in the lists and the tree, so the walks
// have to filter it out themselves.
constexpr uint32_t kGone = INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_DELAYED_DESTROY;
constexpr float kPiF = 3.1415927f;

bool Gone(const CInstance* inst) { return (inst->flags & kGone) != 0; }

// Calls visit on each candidate of a scan: the room's active list for all,
// the one instance of an id, or the family list of an object. visit returns
// false to stop.
template <class F>
void ForEachCandidate(int target, F&& visit)
{
    CRoom* room = Room_Current;
    if (!room) return;
    if (target == COLLISION_TARGET_ALL) {
        for (CInstance* i = room->activeFirst; i;) {
            // The next link is read before the visit, so the walk does not depend on the visited
            // instance staying linked.
            CInstance* next = i->roomNext;
            if (!visit(i)) return;
            i = next;
        }
        return;
    }
    // Targets from this value up are instance ids and below it object indices, so one integer can
    // carry both.
    if (target >= COLLISION_FIRST_INSTANCE_ID) {
        if (CInstance* i = Instance_Find(target)) visit(i);
        return;
    }
    CObjectType* type = ObjectType_Find(target);
    if (!type) return;
    for (InstanceListNode* n = type->familyInstances.first; n;) {
        InstanceListNode* next = n->next;
        if (!visit(n->instance)) return;
        n = next;
    }
}

// Hands a passing instance to the hit list, or keeps it as the answer and
// stops the walk.
struct Answer {
    CollisionHits* hits;
    CInstance*     found = nullptr;
    bool Take(CInstance* inst)
    {
        // With a list the walk goes on and found stays null, so callers that pass one must read
        // the list and not the returned pointer.
        if (hits) {
            hits->Add(inst);
            return true;
        }
        found = inst;
        return false;
    }
};

// A scan over the candidates of a target with a shape test.
template <class Test>
CInstance* ScanTarget(CInstance* self, int target, bool notme, int space, CollisionHits* hits, Test&& test)
{
    Answer answer{hits};
    // The only candidate would be the caller itself, which notme excludes, so the lookup is
    // skipped.
    if (target >= COLLISION_FIRST_INSTANCE_ID && notme && self && self->id == target) return nullptr;
    ForEachCandidate(target, [&](CInstance* inst) {
        if ((notme && inst == self) || Gone(inst)) return true;
        // A negative space means that the collision space does not matter; the point and ellipse
        // queries use this.
        if (space >= 0 && Instance_CollisionSpace(inst) != space) return true;
        // The shape test comes last because the checks above are cheap and spare it for most
        // rejected candidates.
        if (!test(inst)) return true;
        return answer.Take(inst);
    });
    return answer.found;
}

// A tree walk's context: the target, the caller and the shape test.
template <class Test>
struct TreeQuery {
    Answer     answer;
    int        target;
    CInstance* self;
    bool       notme;
    Test*      test;
    // Called by the tree for instances whose boxes meet the search area. Returning true continues
    // the walk, so it stands both for "no match" and for "collected, go on"; false ends it.
    static bool Filter(CInstance* inst, void* context)
    {
        auto* q = static_cast<TreeQuery*>(context);
        if (Gone(inst) || inst->m_kind != OBJKIND_INSTANCE) return true;
        // The tree holds instances of many objects, so unlike a scan the walk has to check the
        // target for each one.
        if (!Collision_MatchesTarget(inst, q->target)) return true;
        if (q->notme && inst == q->self) return true;
        if (!(*q->test)(inst)) return true;
        return q->answer.Take(inst);
    }
};

// The rectangle and line queries: plan, then scan or tree walk.
template <class Test, class Walk>
CInstance* SpaceQuery(CInstance* self, int space, int target, bool notme, CollisionHits* hits, Test&& test, Walk&& walk)
{
    if (!Room_Current) return nullptr;
    CObjectType* type = nullptr;
    const int plan = Collision_PrepareTarget(target, &type);
    if (plan == COLLISION_PLAN_NONE) return nullptr;
    if (plan == COLLISION_PLAN_SCAN) return ScanTarget(self, target, notme, space, hits, test);
    // Without the flush the tree would still hold boxes from before recent moves, and the walk
    // could miss instances at their new places.
    Instance_FlushMovedBoxes();
    TreeQuery<std::remove_reference_t<Test>> q{{hits}, target, self, notme, &test};
    walk(InstanceTree_Get(space), &TreeQuery<std::remove_reference_t<Test>>::Filter, &q);
    return q.answer.found;
}

// The stored edges may be in reverse order, while a search needs minimum before maximum: left 10
// and right 4 become 4 to 10.
TreeBox NormalisedBox(const CInstance* inst)
{
    return {std::min(inst->bboxLeft, inst->bboxRight), std::min(inst->bboxTop, inst->bboxBottom),
            std::max(inst->bboxLeft, inst->bboxRight), std::max(inst->bboxTop, inst->bboxBottom)};
}

// The walk of a placement test: self's box in self's tree; stop(found)
// decides on each live instance other than self.
struct PlacementWalk {
    CInstance* self;
    bool       solidOnly;
    bool       met = false;
    static bool Filter(CInstance* inst, void* context)
    {
        auto* w = static_cast<PlacementWalk*>(context);
        // Self is in the tree as well and would always meet its own box, so it is left out by id.
        if (Gone(inst) || inst->m_kind != OBJKIND_INSTANCE || inst->id == w->self->id) return true;
        if (w->solidOnly && !(inst->flags & INSTANCE_SOLID)) return true;
        if (!Instance_CollidesWithInstance(inst, w->self, false)) return true;
        // One hit settles the question, so the walk ends here.
        w->met = true;
        return false;
    }
};

bool PlacementClear(CInstance* self, float x, float y, bool solidOnly)
{
    // The flush comes before the probe, so boxes still waiting from earlier moves are settled
    // while self stands at its real position.
    Instance_FlushMovedBoxes();
    ProbeMove move(self, x, y, false);
    // The search below uses self's box, which has to describe the probed position and not the one
    // self came from.
    if (self->flags & INSTANCE_BBOX_DIRTY) Instance_ComputeBoundingBox(self, true);
    PlacementWalk walk{self, solidOnly};
    const TreeBox box = NormalisedBox(self);
    InstanceTree_Get(Instance_CollisionSpace(self))->Search(box.minX, box.minY, box.maxX, box.maxY,
                                                             &PlacementWalk::Filter, &walk);
    return !walk.met;
}

struct PlaceQuery {
    Answer     answer;
    int        target;
    CInstance* self;
    static bool Filter(CInstance* inst, void* context)
    {
        auto* q = static_cast<PlaceQuery*>(context);
        if (inst == q->self || Gone(inst) || inst->m_kind != OBJKIND_INSTANCE) return true;
        if (!Collision_MatchesTarget(inst, q->target)) return true;
        if (!Instance_CollidesWithInstance(inst, q->self, false)) return true;
        return q->answer.Take(inst);
    }
};

} // namespace

// ---- Hit list ---------------------------------------------------------------

void CollisionHits::Add(CInstance* instance)
{
    if (count == capacity) {
        // Capacity goes 0, 16, 32, 64 and so on, which keeps the number of reallocations low for
        // long hit lists.
        const int grown = std::max(16, capacity * 2);
        auto* p = static_cast<CInstance**>(MemMgr_Realloc(items, uint64_t(grown) * sizeof(CInstance*)));
        // The old block and count are left untouched on failure: the hits so far remain and this
        // one is dropped.
        if (!p) {
            Error_OutOfMemory((unsigned long long)(uint64_t(grown) * sizeof(CInstance*)));
            return;
        }
        items = p;
        capacity = grown;
    }
    items[count++] = instance;
}

CollisionHits::~CollisionHits() { MemMgr_Free(items); }

// Limits are tested before the cast, since casting an out-of-range double is undefined. 3e9 gives
// 2147483647, 2.9 gives 2, and NaN gives whatever the caller chose.
int Collision_SaturateInt(double v, int nanValue)
{
    if (std::isnan(v)) return nanValue;
    if (v >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return int(v);
}

// ---- Target preparation -------------------------------------------------------

bool Collision_MatchesTarget(const CInstance* inst, int target)
{
    if (target == COLLISION_TARGET_ALL) return true;
    if (target >= COLLISION_FIRST_INSTANCE_ID) return inst->id == target;
    // An object target also covers instances of its descendants, in line with the family lists
    // that scans use.
    return inst->objectIndex == target || ObjectType_IsAncestor(inst->objectType, target);
}

int Collision_PrepareTarget(int target, CObjectType** typeOut)
{
    CObjectType* type = target >= 0 ? ObjectType_Find(target) : nullptr;
    if (typeOut) *typeOut = type;
    // An id names at most one instance, so a tree walk gains nothing. Managed objects are scanned
    // during rollback, which leaves the tree out of their result.
    if ((g_WorldState.rollbackRunning && type && (type->flags & OBJECT_MANAGED)) ||
        target >= COLLISION_FIRST_INSTANCE_ID)
        return COLLISION_PLAN_SCAN;
    constexpr uint32_t kTracked = OBJECT_COLLISION_TARGET | OBJECT_COLLISION_EVENTS;
    if (target == COLLISION_TARGET_ALL) {
        if (g_WorldState.keepAllInTree) return COLLISION_PLAN_TREE;
        // The first query for all switches the whole world over to tracking and pays for the loop
        // below once; later ones return at the line above.
        g_WorldState.keepAllInTree = true;
        const int n = ObjectType_Count();
        for (int i = 0; i < n; ++i) {
            CObjectType* t = ObjectType_Find(i);
            // Objects already tracked are skipped, as their instances were dealt with when they
            // got the flag.
            if (!t || (t->flags & kTracked)) continue;
            t->flags |= OBJECT_COLLISION_TARGET;
            if (!t->familyInstances.count || !t->ownInstances.count) continue;
            // Own instances are used here, not the family list: the outer loop visits each object,
            // so a family list would bring up a child's instances again under every parent.
            for (InstanceListNode* node = t->ownInstances.first; node; node = node->next) {
                CInstance* inst = node->instance;
                if (inst->flags & g_WorldState.treeSkipMask) continue;
                // With neither a mask nor an existing sprite the instance has no shape to collide
                // with.
                if (inst->maskIndex < 0 && !InstanceGeometry_Sprite(inst->spriteIndex)) continue;
                InstanceTree_Track(inst);
            }
        }
        return COLLISION_PLAN_TREE;
    }
    if (!type || type->familyInstances.count == 0) return COLLISION_PLAN_NONE;
    const int count = type->familyInstances.count;
    // A tree walk has to descend at least the tree's height, so very few instances are cheaper to
    // scan. With a root level of 3, two instances are scanned and three go on to the tree.
    if (count < InstanceTree_Get(0)->root->level || count < InstanceTree_Get(1)->root->level)
        return COLLISION_PLAN_SCAN;
    if ((type->flags & kTracked) || g_WorldState.keepAllInTree) return COLLISION_PLAN_TREE;
    // The first tree query for an object marks it and tracks its present family; the flag then
    // lets later queries return above without this loop.
    type->MarkCollisionTarget();
    for (InstanceListNode* node = type->familyInstances.first; node; node = node->next)
        if (!(node->instance->flags & g_WorldState.treeSkipMask)) InstanceTree_Track(node->instance);
    return COLLISION_PLAN_TREE;
}

// ---- Shape queries --------------------------------------------------------------

CInstance* Collision_Point(CInstance* self, float x, float y, int target, bool precise, bool notme, CollisionHits* hits)
{
    return ScanTarget(self, target, notme, -1, hits,
                      [&](CInstance* i) { return Instance_CollisionPoint(i, x, y, precise); });
}

CInstance* Collision_Ellipse(CInstance* self, float x1, float y1, float x2, float y2, int target, bool precise,
                             bool notme, CollisionHits* hits)
{
    return ScanTarget(self, target, notme, -1, hits,
                      [&](CInstance* i) { return Instance_CollisionEllipse(i, x1, y1, x2, y2, precise); });
}

CInstance* Collision_InstancePosition(float x, float y, int space, int target, CollisionHits* hits)
{
    // No caller is excluded here, and the test is always the precise one.
    return ScanTarget(nullptr, target, false, space, hits,
                      [&](CInstance* i) { return Instance_CollisionPoint(i, x, y, true); });
}

CInstance* Collision_Rectangle(CInstance* self, float x1, float y1, float x2, float y2, int space, int target,
                               bool precise, bool notme, CollisionHits* hits)
{
    auto test = [&](CInstance* i) { return Instance_CollisionRectangle(i, x1, y1, x2, y2, precise); };
    return SpaceQuery(self, space, target, notme, hits, test, [&](InstanceTree* tree, TreeCallback filter, void* q) {
        // The tree needs ordered corners, but the shape test still gets them as the caller gave
        // them.
        tree->Search(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2), filter, q);
    });
}

CInstance* Collision_Line(CInstance* self, float x1, float y1, float x2, float y2, int space, int target, bool precise,
                          bool notme, CollisionHits* hits)
{
    auto test = [&](CInstance* i) { return Instance_CollisionLine(i, x1, y1, x2, y2, precise); };
    return SpaceQuery(self, space, target, notme, hits, test, [&](InstanceTree* tree, TreeCallback filter, void* q) {
        // The line is turned so that its x extent is not negative: from (10, 0) to (4, 6) becomes
        // start (4, 6) with extent (6, -6). A vertical line starts at its second point with x
        // extent 0.
        const TreeLine line = x2 > x1 ? TreeLine{x1, y1, x2 - x1, y2 - y1} : TreeLine{x2, y2, x1 - x2, y1 - y2};
        tree->SearchLine(line, filter, q);
    });
}

int Instance_Count(int target)
{
    CRoom* room = Room_Current;
    if (!room) return 0;
    int n = 0;
    if (target == COLLISION_TARGET_ALL) {
        for (CInstance* i = room->activeFirst; i; i = i->roomNext) n += Gone(i) ? 0 : 1;
        return n;
    }
    if (target >= COLLISION_FIRST_INSTANCE_ID) {
        CInstance* i = Instance_Find(target);
        return i && !Gone(i) ? 1 : 0;
    }
    CObjectType* type = ObjectType_Find(target);
    if (!type) return 0;
    // Instances whose object has changed are left out because the family list may still show the
    // old object; the loop over the changed ones counts them by their current object.
    for (InstanceListNode* node = type->familyInstances.first; node; node = node->next)
        if (!(node->instance->flags & (kGone | INSTANCE_OBJECT_CHANGED))) n += 1;
    // Changes of object and activation reach the lists between phases.
    auto matches = [&](const CInstance* i) {
        return !Gone(i) && (i->objectIndex == target || ObjectType_IsAncestor(i->objectType, target));
    };
    for (int k = 0; k < Instance_ChangedObjects.count; ++k)
        if (matches(Instance_ChangedObjects.items[k])) n += 1;
    for (int k = 0; k < ActivationSet_Count(); ++k) {
        CInstance* i = ActivationSet_At(k);
        // Instances being reactivated have lost the deactivated bit but still sit in the inactive
        // list, so the family loop did not see them. The flag test keeps the others in the set
        // from being counted twice.
        if ((i->flags & INSTANCE_IN_INACTIVE_LIST) && matches(i)) n += 1;
    }
    return n;
}

// ---- Placement tests ----------------------------------------------------------------

CInstance* Instance_InstancePlace(CInstance* self, float x, float y, int target, CollisionHits* hits)
{
    if (!Room_Current) return nullptr;
    CObjectType* type = nullptr;
    const int plan = Collision_PrepareTarget(target, &type);
    if (plan == COLLISION_PLAN_NONE) return nullptr;
    if (plan == COLLISION_PLAN_TREE) {
        Instance_FlushMovedBoxes();
        // The probe saves the box and restores it with the dirty bit, so the box computed for the
        // probe does not outlive the block.
        ProbeMove move(self, x, y, true);
        if (self->flags & INSTANCE_BBOX_DIRTY) Instance_ComputeBoundingBox(self, false);
        PlaceQuery q{{hits}, target, self};
        const TreeBox box = NormalisedBox(self);
        InstanceTree_Get(Instance_CollisionSpace(self))->Search(box.minX, box.minY, box.maxX, box.maxY,
                                                                 &PlaceQuery::Filter, &q);
        return q.answer.found;
    }
    CInstance* found;
    {
        // The inner block ends the probe before the refresh below; otherwise the box would be
        // refreshed at the probed position.
        ProbeMove move(self, x, y, false);
        const int space = Instance_CollisionSpace(self);
        found = ScanTarget(nullptr, target, false, space, hits, [&](CInstance* i) {
            return i != self && Instance_CollidesWithInstance(i, self, true);
        });
    }
    // The scan moved self's box (and its tree entry) to the probe: bring
    // both back to where self stands.
    Instance_RefreshBox(self);
    return found;
}

bool Instance_PlaceEmpty(CInstance* self, float x, float y)
{
    if (!Room_Current) return true;
    // Tracks every object with a usable shape, since the tree would otherwise hold only some of
    // the instances and a place could look empty when it is not. The plan itself is not needed.
    Collision_PrepareTarget(COLLISION_TARGET_ALL, nullptr);
    return PlacementClear(self, x, y, false);
}

bool Instance_PlaceFree(CInstance* self, float x, float y)
{
    if (!Room_Current) return true;
    // No target is prepared here: solid instances reach the tree through the moved list when they
    // are made solid.
    if (!g_WorldState.rollbackRunning) return PlacementClear(self, x, y, true);
    // During a rollback game the room list's order decides, the same on
    // every machine.
    ProbeMove move(self, x, y, false);
    const int space = Instance_CollisionSpace(self);
    for (CInstance* i = Room_Current->activeFirst; i; i = i->roomNext) {
        if (Instance_CollisionSpace(i) != space || !(i->flags & INSTANCE_SOLID)) continue;
        if (Instance_CollidesWithInstance(i, self, true)) return false;
    }
    return true;
}

// ---- Snap and bounce ------------------------------------------------------------------

void Instance_MoveSnap(CInstance* self, float hsnap, float vsnap)
{
    float x = self->x, y = self->y;
    // Rounds to the nearest multiple, ties to the even one: with a snap of 16, x = 41 goes to 48
    // but x = 40 (2.5 steps) goes to 32. A snap of zero or less leaves the axis alone, which also
    // avoids dividing by zero.
    if (hsnap > 0) x = std::rint(x / hsnap) * hsnap;
    if (vsnap > 0) y = std::rint(y / vsnap) * vsnap;
    Instance_SetPosition(self, x, y);
}

void Instance_MoveBounce(CInstance* self, bool advanced, bool againstAll)
{
    auto freeAt = [&](float x, float y) {
        return againstAll ? Instance_PlaceEmpty(self, x, y) : Instance_PlaceFree(self, x, y);
    };
    bool blocked = false;
    if (!freeAt(self->x, self->y)) {
        // An instance that already overlaps something is first put back where it was on the
        // previous step, and the directions are then tried from there.
        Instance_SetPosition(self, self->xprevious, self->yprevious);
        blocked = true;
    }
    if (advanced) {
        // Directions are tried in steps of 10 degrees around the current one rounded to tens: 274
        // is tested as 270.
        const float f = 10.0f * std::rint(self->direction / 10.0f);
        auto freeToward = [&](float a) {
            const float r = a * kPiF / 180.0f;
            // Sine is subtracted because y grows downwards in a room while angles run
            // counter-clockwise.
            return freeAt(self->x + std::cos(r) * self->speed, self->y - std::sin(r) * self->speed);
        };
        // Holds when all 35 steps on this side are blocked, and equals the last angle tried.
        float low = f - 350.0f;
        for (int k = 1; k <= 35; ++k) {
            if (freeToward(f - 10.0f * float(k))) {
                low = f - 10.0f * float(k);
                break;
            }
            blocked = true;
        }
        float high = f + 350.0f;
        for (int k = 1; k <= 35; ++k) {
            if (freeToward(f + 10.0f * float(k))) {
                // Both neighbouring directions are free and self did not start inside anything, so
                // there is nothing to bounce off and the direction stays.
                if (k == 1 && !blocked) return;
                high = f + 10.0f * float(k);
                break;
            }
            blocked = true;
        }
        // The free directions on either side give the surface, and the incoming angle is mirrored
        // on it. Falling at 300 onto a flat floor finds low 180 and high 360; 360 + 180 + 180 -
        // 300 is 420, so the new direction is 60.
        float d = std::fmod(high + low + 180.0f - f, 360.0f);
        // fmod keeps the sign of its input, so a negative result is brought back into 0 to 360.
        if (d < 0) d += 360.0f;
        self->direction = d;
        Instance_UpdateHVFromSpeed(self);
        return;
    }
    const float x = self->x, y = self->y;
    // The two axes are tried separately and then together, to tell a wall from a floor and from a
    // corner.
    const bool h = freeAt(x + self->hspeed, y);
    const bool v = freeAt(x, y + self->vspeed);
    const bool d = freeAt(x + self->hspeed, y + self->vspeed);
    auto reverse = [&](float& component) {
        // True for zero, which has nothing to reverse; this also avoids storing a negative zero.
        if (component == -component) return;
        component = -component;
        Instance_UpdateSpeedFromHV(self);
    };
    if (h && v) {
        // Each axis alone is free but the diagonal step is not: self is heading straight at a
        // corner, so both components turn and it goes back the way it came.
        if (d) return;
        reverse(self->hspeed);
        reverse(self->vspeed);
    } else if (h) {
        reverse(self->vspeed);
    } else if (v) {
        reverse(self->hspeed);
    } else {
        reverse(self->hspeed);
        reverse(self->vspeed);
    }
}

// Saves position, box and dirty bit before moving self, as the move can change all of them.
ProbeMove::ProbeMove(CInstance* s, float px, float py, bool box)
    : self(s), x(s->x), y(s->y), l(s->bboxLeft), t(s->bboxTop), r(s->bboxRight), b(s->bboxBottom),
      dirty(s->flags & INSTANCE_BBOX_DIRTY), keepBox(box)
{
    Instance_SetPosition(self, px, py);
}

ProbeMove::~ProbeMove()
{
    // The position goes back first, so that the saved box and dirty bit overwrite whatever this
    // move does to them. Without keepBox the box is left to the caller or to later updates.
    Instance_SetPosition(self, x, y);
    if (!keepBox) return;
    self->bboxLeft = l;
    self->bboxTop = t;
    self->bboxRight = r;
    self->bboxBottom = b;
    // Only the dirty bit is restored; the other flags keep any changes made during the probe.
    self->flags = (self->flags & ~uint32_t(INSTANCE_BBOX_DIRTY)) | dirty;
}
