// The collision_* built-ins and the instance queries: instance_find,
// instance_exists, instance_number, instance_nearest, instance_furthest,
// instance_position and instance_place with their _list forms; and the place
// test against a target value that place_meeting and the movers share.
#include "Files/World/InstanceBuiltinsCommon.h"
#include "Files/World/InstanceIterator.h"
#include "Files/World/Room.h"
#include "Files/Layers/Structure/LayerStructure.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include <algorithm>
#include <vector>

namespace {


// The hits of a _list built-in. Kept between calls (queries do not nest),
// cleared at the start of each gathering.
std::vector<TargetHit> s_gathered;
// One buffer for all callers of InstanceBuiltins_Scratch, so hits left in it last only until the
// next caller fills it.
CollisionHits s_scratch;

// Matches an instance reference with index -4; a plain number -4 does not match.
bool IsNoOne(const RValue& v) { return v.Kind() == VALUE_REF && RValue_RefTag(&v) == REFTAG_INSTANCE && RValue_RefIndex(&v) == -4; }

// One collision_* call: its shape, flags and reference point.
enum Shape { SHAPE_POINT, SHAPE_RECTANGLE, SHAPE_CIRCLE, SHAPE_ELLIPSE, SHAPE_LINE };
// An ellipse is held as its bounding box. targetArg is the position of the target among the script
// arguments, and the prec and notme arguments follow it directly.
struct ShapeCall {
    Shape      shape;
    float      x1, y1, x2, y2;
    float      refX, refY;   // ordered lists measure from here
    int        targetArg;
};

// Reads a collision_* call's shape arguments.
ShapeCall ReadShape(Shape shape, RValue* args)
{
    ShapeCall c{shape, 0, 0, 0, 0, 0, 0, 0};
    if (shape == SHAPE_POINT) {
        c.x1 = c.x2 = c.refX = Arg_GetFloat(args, 0);
        c.y1 = c.y2 = c.refY = Arg_GetFloat(args, 1);
        c.targetArg = 2;
    } else if (shape == SHAPE_CIRCLE) {
        const float x = Arg_GetFloat(args, 0), y = Arg_GetFloat(args, 1), r = Arg_GetFloat(args, 2);
        // A circle becomes the ellipse of its bounding box: centre (100, 50) with radius 10 gives
        // corners (90, 40) and (110, 60), measured from (100, 50). It takes three shape arguments,
        // so the target is argument 3.
        c = ShapeCall{SHAPE_ELLIPSE, x - r, y - r, x + r, y + r, x, y, 3};
    } else {
        c.x1 = Arg_GetFloat(args, 0);
        c.y1 = Arg_GetFloat(args, 1);
        c.x2 = Arg_GetFloat(args, 2);
        c.y2 = Arg_GetFloat(args, 3);
        c.targetArg = 4;
        // Distances for a line are measured from its start, while rectangles and ellipses use
        // their centre.
        if (shape == SHAPE_LINE) {
            c.refX = c.x1;
            c.refY = c.y1;
        } else {
            c.refX = (c.x1 + c.x2) / 2;
            c.refY = (c.y1 + c.y2) / 2;
        }
    }
    return c;
}

// Runs a collision_* call, plain or _list.
void CollisionCall(RValue& result, CInstance* self, RValue* args, Shape shape, const char* errorName, bool list)
{
    CDsList* out = nullptr;
    // The list follows target, prec and notme, three places after the target: 2 + 3 for a point, 3
    // + 3 for a circle, 4 + 3 for the other shapes. It is worked out from the shape passed in,
    // since ReadShape turns a circle into an ellipse.
    const int listArg = shape == SHAPE_POINT ? 5 : shape == SHAPE_CIRCLE ? 6 : 7;
    if (list) out = InstanceBuiltins_List(args, listArg);
    result = NoOne();
    const ShapeCall c = ReadShape(shape, args);
    const bool prec = Arg_GetBool(args, c.targetArg + 1);
    CInstance* caller = Instance_From(self);
    // Without a calling instance there is nobody to leave out, so the argument is not even read.
    const bool notme = caller && Arg_GetBool(args, c.targetArg + 2);
    const int space = InstanceBuiltins_CallerSpace(self);
    // The two lambdas are the tests WalkTarget is given: this one takes a target number and looks
    // for instances, the next takes a tilemap element and answers yes or no.
    auto number = [&](int target, CollisionHits* hits) -> CInstance* {
        switch (c.shape) {
        case SHAPE_POINT: return Collision_Point(caller, c.x1, c.y1, target, prec, notme, hits);
        case SHAPE_RECTANGLE:
            return Collision_Rectangle(caller, c.x1, c.y1, c.x2, c.y2, space, target, prec, notme, hits);
        case SHAPE_CIRCLE:
        case SHAPE_ELLIPSE: return Collision_Ellipse(caller, c.x1, c.y1, c.x2, c.y2, target, prec, notme, hits);
        case SHAPE_LINE: return Collision_Line(caller, c.x1, c.y1, c.x2, c.y2, space, target, prec, notme, hits);
        }
        return nullptr;
    };
    auto tile = [&](int element) {
        switch (c.shape) {
        case SHAPE_POINT: return Tilemap_CollidePoint(c.x1, c.y1, element);
        case SHAPE_RECTANGLE: return Tilemap_CollideRectangle(c.x1, c.y1, c.x2, c.y2, prec, element);
        case SHAPE_CIRCLE:
        case SHAPE_ELLIPSE: return Tilemap_CollideEllipse(c.x1, c.y1, c.x2, c.y2, prec, element);
        case SHAPE_LINE: return Tilemap_CollideLine(c.x1, c.y1, c.x2, c.y2, prec, element);
        }
        return false;
    };
    if (!list) {
        InstanceBuiltins_WalkTarget(&args[c.targetArg], errorName, false, number, tile, &result);
        return;
    }
    const bool ordered = Arg_GetBool(args, listArg + 1);
    // Gathering must be emptied before the walk fills it, and AppendGathered must come after the
    // walk. The count then replaces whatever the walk left in result.
    InstanceBuiltins_BeginGather();
    InstanceBuiltins_WalkTarget(&args[c.targetArg], errorName, true, number, tile, &result);
    result = RValue_Number(InstanceBuiltins_AppendGathered(out, ordered, c.refX, c.refY));
}

#define COLLISION_BUILTIN(fn, shape, errorName, list) \
    INSTANCE_BUILTIN(fn) { (void)other; (void)argc; CollisionCall(result, self, args, shape, errorName, list); }

constexpr const char* kCollisionTest = "Collision test";

} // namespace

// ---- Shared pieces ------------------------------------------------------------


int InstanceBuiltins_CallerSpace(CInstance* self)
{
    // When self is not an instance, the self of the running script frame is tried, and without
    // either the space is 0.
    CInstance* inst = Instance_From(self);
    if (!inst && g_CurrentFrame) inst = Instance_From(g_CurrentFrame->self);
    return inst ? Instance_CollisionSpace(inst) : 0;
}

// Raises the message and returns null when self is not an instance, so callers must test the
// result. The text goes through "%s", which keeps percent signs in it from being read as formats.
CInstance* InstanceBuiltins_Self(CInstance* self, const char* message)
{
    CInstance* inst = Instance_From(self);
    if (!inst) Error_Raise("%s", message);
    return inst;
}

CDsList* InstanceBuiltins_List(const RValue* args, int index)
{
    const RValue* v = &args[index];
    // A reference supplies its index directly; other values are converted to an integer id.
    const int id = v->Kind() == VALUE_REF ? RValue_RefIndex(v) : RValue_ToInt32(v);
    CDsList* list = g_Ds.lists.Get(id);
    if (!list) Error_Raise("Data structure with index does not exist.");
    return list;
}

CollisionHits* InstanceBuiltins_Scratch() { return &s_scratch; }
void InstanceBuiltins_BeginGather() { s_gathered.clear(); }
// A set instance pointer marks an instance hit; tilemap hits carry null and their element number,
// and AppendGathered tells them apart by that.
void InstanceBuiltins_GatherInstance(CInstance* instance) { s_gathered.push_back({instance, 0, 0}); }
void InstanceBuiltins_GatherTilemap(int element) { s_gathered.push_back({nullptr, element, 0}); }

int InstanceBuiltins_AppendGathered(CDsList* list, bool ordered, float x, float y)
{
    const int n = int(s_gathered.size());
    // With a null list nothing is appended, but the number of hits is still returned. Hits left
    // behind here are dropped by the next BeginGather.
    if (n == 0 || !list) return n;
    if (ordered) {
        for (TargetHit& h : s_gathered) {
            float hx = 0, hy = 0;
            if (h.instance) {
                hx = h.instance->x;
                hy = h.instance->y;
            } else if (!Tilemap_Position(h.element, &hx, &hy)) {
                // A tilemap without a position gets key 0 and so sorts with the nearest hits.
                h.key = 0;
                continue;
            }
            const float dx = hx - x, dy = hy - y;
            // The squared distance is enough for ordering: from (0, 0), a hit at (0, 2) has key 4
            // and comes before one at (3, 4) with key 25.
            h.key = dx * dx + dy * dy;
        }
        // The stable sort leaves hits at equal distance in the order they were gathered.
        std::stable_sort(s_gathered.begin(), s_gathered.end(),
                         [](const TargetHit& a, const TargetHit& b) { return a.key < b.key; });
    }
    for (const TargetHit& h : s_gathered) {
        const RValue v = h.instance ? InstanceRef(h.instance) : RValue_Ref(REFTAG_TILEMAP, h.element);
        list->Add(&v);
    }
    s_gathered.clear();
    return n;
}

// Tests self as if it stood at x, y. The answer is read back from met, which starts as no one, so
// callers get both the yes or no and the value that was hit.
bool Instance_PlaceMeeting(CInstance* self, float x, float y, const RValue* target, RValue* met)
{
    *met = NoOne();
    InstanceBuiltins_WalkTarget(
        target, kCollisionTest, false,
        [&](int t, CollisionHits* hits) { return Instance_InstancePlace(self, x, y, t, hits); },
        [&](int element) { return Tilemap_InstancePlace(self, x, y, element); }, met);
    return !IsNoOne(*met);
}

// ---- collision_* ------------------------------------------------------------------

COLLISION_BUILTIN(F_CollisionPoint, SHAPE_POINT, "collision_point", false)
COLLISION_BUILTIN(F_CollisionPointList, SHAPE_POINT, "collision_point_list", true)
COLLISION_BUILTIN(F_CollisionRectangle, SHAPE_RECTANGLE, "collision_rectangle", false)
COLLISION_BUILTIN(F_CollisionRectangleList, SHAPE_RECTANGLE, "collision_rectangle_list", true)
COLLISION_BUILTIN(F_CollisionCircle, SHAPE_CIRCLE, kCollisionTest, false)
COLLISION_BUILTIN(F_CollisionCircleList, SHAPE_CIRCLE, kCollisionTest, true)
COLLISION_BUILTIN(F_CollisionEllipse, SHAPE_ELLIPSE, kCollisionTest, false)
COLLISION_BUILTIN(F_CollisionEllipseList, SHAPE_ELLIPSE, kCollisionTest, true)
COLLISION_BUILTIN(F_CollisionLine, SHAPE_LINE, "collision_line", false)
COLLISION_BUILTIN(F_CollisionLineList, SHAPE_LINE, "collision_line_list", true)

// ---- Instance queries -------------------------------------------------------------

namespace {
// Any one bit of the mask is enough to leave an instance out of a query.
bool Live(const CInstance* i) { return !(i->flags & INSTANCE_SKIP_MASK); }

// Stops at the first live instance the iterator yields, so an object whose instances are all
// skipped counts as absent.
bool ExistsTarget(CInstance* self, CInstance* other, int target)
{
    InstanceIterator it;
    for (InstanceIterator_Init(&it, target, self, other, false); CScriptObject* c = InstanceIterator_Current(&it);
         InstanceIterator_Advance(&it)) {
        CInstance* i = Instance_From(c);
        if (i && Live(i)) return true;
    }
    return false;
}

// instance_nearest and instance_furthest: the kept instance, by a strict
// comparison so that ties go to the first met.
CInstance* NearestOrFurthest(float x, float y, int obj, bool furthest)
{
    if (!Room_Current || obj > 99999) return nullptr;
    CInstance* kept = nullptr;
    // Squared distances are never below 0, so starting at -1 lets an instance exactly on the point
    // count as furthest. The nearest search starts from the largest float instead.
    float best = furthest ? -1.0f : 3.4028235e38f;
    auto consider = [&](CInstance* i) {
        if (!Live(i)) return;
        const float dx = i->x - x, dy = i->y - y;
        const float d = dx * dx + dy * dy;
        if (furthest ? d > best : d < best) {
            best = d;
            kept = i;
        }
    };
    if (obj == COLLISION_TARGET_ALL) {
        for (CInstance* i = Room_Current->activeFirst; i; i = i->roomNext) consider(i);
    } else if (CObjectType* t = obj >= 0 ? ObjectType_Find(obj) : nullptr) {
        // The family list includes instances of descendants, so asking for a parent object covers
        // its children.
        for (InstanceListNode* n = t->familyInstances.first; n; n = n->next) consider(n->instance);
    }
    return kept;
}

// instance_position and instance_position_list share their walk.
void PositionCall(RValue& result, CInstance* self, int argc, RValue* args, bool list, const char* name)
{
    // The list is argument 3 and the optional ordered flag argument 4, which is read only when the
    // script passed it.
    CDsList* out = list ? InstanceBuiltins_List(args, 3) : nullptr;
    const float x = Arg_GetFloat(args, 0), y = Arg_GetFloat(args, 1);
    const int space = InstanceBuiltins_CallerSpace(self);
    auto number = [&](int t, CollisionHits* hits) { return Collision_InstancePosition(x, y, space, t, hits); };
    auto tile = [&](int element) { return Tilemap_CollidePoint(x, y, element); };
    result = NoOne();
    if (!list) {
        InstanceBuiltins_WalkTarget(&args[2], name, false, number, tile, &result);
        return;
    }
    InstanceBuiltins_BeginGather();
    InstanceBuiltins_WalkTarget(&args[2], name, true, number, tile, &result);
    result = RValue_Number(InstanceBuiltins_AppendGathered(out, argc > 4 && Arg_GetBool(args, 4), x, y));
}
} // namespace

INSTANCE_BUILTIN(F_InstanceFind)
{
    (void)argc;
    result = NoOne();
    const int obj = Arg_GetInt32(args, 0), n = Arg_GetInt32(args, 1);
    // Counts live instances from 0, so n = 0 gives the first one. A negative n or one past the end
    // matches nothing, and result stays no one.
    int counter = -1;
    InstanceIterator it;
    for (InstanceIterator_Init(&it, obj, self, other, false); CScriptObject* c = InstanceIterator_Current(&it);
         InstanceIterator_Advance(&it)) {
        CInstance* i = Instance_From(c);
        if (!i || !Live(i)) continue;
        if (++counter == n) {
            result = InstanceRef(i);
            return;
        }
    }
}

INSTANCE_BUILTIN(F_InstanceExists)
{
    (void)argc;
    const RValue* v = &args[0];
    bool exists = false;
    switch (v->Kind()) {
    case VALUE_OBJECT: {
        // An object value that is not an instance gives false; an instance is looked up by its id
        // like any other target.
        CInstance* i = Instance_From(v->obj);
        exists = i && ExistsTarget(self, other, i->id);
        break;
    }
    case VALUE_REF: {
        const int tag = RValue_RefTag(v);
        // References of other kinds are false without a search, even if their index equals that of
        // an existing object.
        exists = (tag == REFTAG_OBJECT || tag == REFTAG_INSTANCE) && ExistsTarget(self, other, RValue_RefIndex(v));
        break;
    }
    case VALUE_UNDEFINED:
    // Undefined and arrays answer false here, so they do not reach the integer conversion below.
    case VALUE_ARRAY: break;
    default: exists = ExistsTarget(self, other, RValue_ToInt32(v));
    }
    result = RValue_Number(exists ? 1 : 0);
}

INSTANCE_BUILTIN(F_InstanceNumber)
{
    (void)argc;
    const int obj = Arg_GetInt32(args, 0);
    int n;
    // -1 stands for self and -2 for other. Both name a single instance, so the answer is 1 when it
    // is live and 0 otherwise.
    if (obj == -1 || obj == -2) {
        CInstance* i = Instance_From(obj == -1 ? self : other);
        n = i && Live(i) ? 1 : 0;
    } else {
        n = Instance_Count(obj);
    }
    result = RValue_Number(n);
}

INSTANCE_BUILTIN(F_InstanceNearest)
{
    (void)self; (void)other; (void)argc;
    result = InstanceRef(NearestOrFurthest(Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), Arg_GetInt32(args, 2), false));
}

INSTANCE_BUILTIN(F_InstanceFurthest)
{
    (void)self; (void)other; (void)argc;
    result = InstanceRef(NearestOrFurthest(Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), Arg_GetInt32(args, 2), true));
}

INSTANCE_BUILTIN(F_InstancePosition)
{
    (void)other;
    PositionCall(result, self, argc, args, false, "instance_position");
}

INSTANCE_BUILTIN(F_InstancePositionList)
{
    (void)other;
    PositionCall(result, self, argc, args, true, "instance_position_list");
}

INSTANCE_BUILTIN(F_InstancePlace)
{
    (void)other; (void)argc;
    result = NoOne();
    CInstance* inst = InstanceBuiltins_Self(self, "current self is not an instance");
    if (!inst) return;
    // The returned bool is not needed, because the call has already put the hit or no one into
    // result.
    Instance_PlaceMeeting(inst, Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), &args[2], &result);
}

INSTANCE_BUILTIN(F_InstancePlaceList)
{
    (void)other;
    CDsList* out = InstanceBuiltins_List(args, 3);
    CInstance* inst = InstanceBuiltins_Self(self, "current self is not an instance");
    // Set before the self test, so a call without an instance gives a count of 0 and leaves the
    // list alone.
    result = RValue_Number(0);
    if (!inst) return;
    const float x = Arg_GetFloat(args, 0), y = Arg_GetFloat(args, 1);
    // Takes the single value the walk writes; the list form reports the gathered count instead.
    RValue first = NoOne();
    InstanceBuiltins_BeginGather();
    InstanceBuiltins_WalkTarget(
        &args[2], "instance_place_list", true,
        [&](int t, CollisionHits* hits) { return Instance_InstancePlace(inst, x, y, t, hits); },
        [&](int element) { return Tilemap_InstancePlace(inst, x, y, element); },
        &first);
    // Ordered hits are measured from the tested place x, y and not from where the instance stands
    // now.
    result = RValue_Number(InstanceBuiltins_AppendGathered(out, argc > 4 && Arg_GetBool(args, 4), x, y));
}
