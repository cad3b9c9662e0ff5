// What the instance built-in families share: the handler shape, the caller's
// instance and collision space, instance references, the ds_list argument
// and the walk over a collision target (a number, a reference or an array).
#pragma once
#include "Files/World/CollisionQueries.h"
#include "Files/World/InstanceTree.h"
#include "Files/World/Instance.h"
#include "Files/World/InstanceBuiltins.h"
#include "Files/Script/Script.h"

class CDsList;

#define INSTANCE_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

inline RValue InstanceRef(const CInstance* inst) { return RValue_Ref(REFTAG_INSTANCE, inst ? inst->id : -4); }
inline RValue NoOne() { return RValue_Ref(REFTAG_INSTANCE, -4); }

// The caller's collision space: self's, else the running frame's self's, else 0.
int InstanceBuiltins_CallerSpace(CInstance* self);
// self as an instance; otherwise the message is raised and the result is null.
CInstance* InstanceBuiltins_Self(CInstance* self, const char* message);
// The ds_list an argument names; "Data structure with index does not exist."
// otherwise.
CDsList* InstanceBuiltins_List(const RValue* args, int index);

// Hits of a target walk: instances and tilemap references in the order found.
struct TargetHit {
    CInstance* instance;   // null for a tilemap
    int        element;
    float      key;
};

// Walks a collision target. number(target, hits) is the core for a number
// (the first instance, or null after appending to hits); tile(element) the
// tilemap test. Without gather the first hit goes to first and the walk
// stops (true); with gather every hit is kept (InstanceBuiltins_Gathered).
// A reference of another family raises "<name> being called with handle
// that isn't a tilemap, instance or object <tag>".
template <class Number, class Tile>
bool InstanceBuiltins_WalkTarget(const RValue* target, const char* name, bool gather, Number&& number, Tile&& tile,
                                 RValue* first);
void       InstanceBuiltins_BeginGather();
void       InstanceBuiltins_GatherInstance(CInstance* instance);
void       InstanceBuiltins_GatherTilemap(int element);
CollisionHits* InstanceBuiltins_Scratch();
// Appends the gathered hits to the list (ordered by the squared distance of
// each hit's position from (x, y), ties kept in gathering order) and
// returns their number.
int InstanceBuiltins_AppendGathered(CDsList* list, bool ordered, float x, float y);

// The place test against a target value (number, reference or array): true
// when self placed at (x, y) meets something; met receives its reference.
bool Instance_PlaceMeeting(CInstance* self, float x, float y, const RValue* target, RValue* met);

// The handlers, registered by Instance_InitFunctions.
INSTANCE_BUILTIN(F_InstanceFind);
INSTANCE_BUILTIN(F_InstanceExists);
INSTANCE_BUILTIN(F_InstanceNumber);
INSTANCE_BUILTIN(F_InstanceNearest);
INSTANCE_BUILTIN(F_InstanceFurthest);
INSTANCE_BUILTIN(F_InstancePosition);
INSTANCE_BUILTIN(F_InstancePositionList);
INSTANCE_BUILTIN(F_InstancePlace);
INSTANCE_BUILTIN(F_InstancePlaceList);
INSTANCE_BUILTIN(F_CollisionPoint);
INSTANCE_BUILTIN(F_CollisionPointList);
INSTANCE_BUILTIN(F_CollisionRectangle);
INSTANCE_BUILTIN(F_CollisionRectangleList);
INSTANCE_BUILTIN(F_CollisionCircle);
INSTANCE_BUILTIN(F_CollisionCircleList);
INSTANCE_BUILTIN(F_CollisionEllipse);
INSTANCE_BUILTIN(F_CollisionEllipseList);
INSTANCE_BUILTIN(F_CollisionLine);
INSTANCE_BUILTIN(F_CollisionLineList);
INSTANCE_BUILTIN(F_PlaceFree);
INSTANCE_BUILTIN(F_PlaceEmpty);
INSTANCE_BUILTIN(F_PlaceMeeting);
INSTANCE_BUILTIN(F_PlaceSnapped);
INSTANCE_BUILTIN(F_MoveRandom);
INSTANCE_BUILTIN(F_MoveSnap);
INSTANCE_BUILTIN(F_MoveTowardsPoint);
INSTANCE_BUILTIN(F_MoveContactSolid);
INSTANCE_BUILTIN(F_MoveContactAll);
INSTANCE_BUILTIN(F_MoveOutsideSolid);
INSTANCE_BUILTIN(F_MoveOutsideAll);
INSTANCE_BUILTIN(F_MoveBounceSolid);
INSTANCE_BUILTIN(F_MoveBounceAll);
INSTANCE_BUILTIN(F_MoveAndCollide);
INSTANCE_BUILTIN(F_MoveWrap);
INSTANCE_BUILTIN(F_MotionSet);
INSTANCE_BUILTIN(F_MotionAdd);
INSTANCE_BUILTIN(F_DistanceToPoint);
INSTANCE_BUILTIN(F_DistanceToObject);
INSTANCE_BUILTIN(F_PathStart);
INSTANCE_BUILTIN(F_PathEnd);
INSTANCE_BUILTIN(F_InstanceCreateDepth);
INSTANCE_BUILTIN(F_InstanceCreateLayer);
INSTANCE_BUILTIN(F_InstanceCopy);
INSTANCE_BUILTIN(F_InstanceDestroy);
INSTANCE_BUILTIN(F_InstanceChange);
INSTANCE_BUILTIN(F_InstanceIdGet);
INSTANCE_BUILTIN(F_PositionDestroy);
INSTANCE_BUILTIN(F_PositionChange);
INSTANCE_BUILTIN(F_PositionEmpty);
INSTANCE_BUILTIN(F_PositionMeeting);
INSTANCE_BUILTIN(F_InstanceDeactivateAll);
INSTANCE_BUILTIN(F_InstanceDeactivateObject);
INSTANCE_BUILTIN(F_InstanceDeactivateRegion);
INSTANCE_BUILTIN(F_InstanceActivateAll);
INSTANCE_BUILTIN(F_InstanceActivateObject);
INSTANCE_BUILTIN(F_InstanceActivateRegion);
INSTANCE_BUILTIN(F_PointInRectangle);
INSTANCE_BUILTIN(F_PointInTriangle);
INSTANCE_BUILTIN(F_PointInCircle);
INSTANCE_BUILTIN(F_RectangleInRectangle);
INSTANCE_BUILTIN(F_RectangleInTriangle);
INSTANCE_BUILTIN(F_RectangleInCircle);
INSTANCE_BUILTIN(F_RoomGoto);
INSTANCE_BUILTIN(F_RoomGotoPrevious);
INSTANCE_BUILTIN(F_RoomGotoNext);
INSTANCE_BUILTIN(F_RoomPrevious);
INSTANCE_BUILTIN(F_RoomNext);
INSTANCE_BUILTIN(F_RoomRestart);

template <class Number, class Tile>
bool InstanceBuiltins_WalkTarget(const RValue* target, const char* name, bool gather, Number&& number, Tile&& tile,
                                 RValue* first)
{
    auto one = [&](const RValue* v, bool inArray) -> bool {
        int index;
        if (v->Kind() == VALUE_REF) {
            const int tag = RValue_RefTag(v);
            if (tag == REFTAG_TILEMAP) {
                if (!tile(RValue_RefIndex(v))) return false;
                if (gather) {
                    InstanceBuiltins_GatherTilemap(RValue_RefIndex(v));
                    return false;
                }
                *first = *v;
                return true;
            }
            if (tag != REFTAG_OBJECT && tag != REFTAG_INSTANCE && !inArray) {
                Error_Raise("%s being called with handle that isn't a tilemap, instance or object %d\n", name, tag);
                return true;
            }
            index = RValue_RefIndex(v);
        } else {
            index = RValue_ToInt32(v);
        }
        if (gather) {
            CollisionHits* hits = InstanceBuiltins_Scratch();
            hits->Clear();
            number(index, hits);
            for (int i = 0; i < hits->count; ++i) InstanceBuiltins_GatherInstance(hits->items[i]);
            return false;
        }
        CInstance* found = number(index, nullptr);
        if (!found) return false;
        *first = InstanceRef(found);
        return true;
    };
    if (target->Kind() == VALUE_ARRAY) {
        const ScriptArray* a = target->arr;
        const int n = a && a->elements ? a->length : 0;
        for (int i = 0; i < n; ++i)
            if (one(&a->elements[i], true)) return true;
        return false;
    }
    return one(target, false);
}
