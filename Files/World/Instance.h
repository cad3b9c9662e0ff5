// Instances: CInstance, one object instance living in a room. A script object
// of object kind 1 whose built-in variables are fixed fields and whose user
// variables are members. Also the instance-id map, the pending lists of the
// step (activation changes, object changes, depth changes) and the small
// seams to the physics and skeleton modules, which register their hooks.
#pragma once
#include "Files/Script/Script.h"
#include "Files/World/ObjectType.h"
#include <cstdint>

class CObjectType;
class CBufferBase;
class SaveReader;

// Instance flag bits.
enum : uint32_t {
    INSTANCE_DESTROYED         = 0x1,
    INSTANCE_DEACTIVATED       = 0x2,
    INSTANCE_CREATED           = 0x4,
    INSTANCE_BBOX_DIRTY        = 0x8,
    INSTANCE_VISIBLE           = 0x10,
    INSTANCE_SOLID             = 0x20,
    INSTANCE_PERSISTENT        = 0x40,
    INSTANCE_BEING_DESTROYED   = 0x80,
    INSTANCE_CARRIED           = 0x100,
    INSTANCE_PRECISE           = 0x200,
    INSTANCE_ON_LAYER          = 0x400,
    INSTANCE_TIMELINE_RUNNING  = 0x800,
    INSTANCE_TIMELINE_LOOP     = 0x1000,
    INSTANCE_OUTSIDE_ROOM      = 0x2000,
    INSTANCE_SIMPLE_DRAW       = 0x4000,
    INSTANCE_IN_TREE           = 0x8000,
    INSTANCE_SEQUENCE_CREATED  = 0x10000,
    INSTANCE_IN_SEQUENCE       = 0x20000,
    INSTANCE_OBJECT_CHANGED    = 0x40000,
    INSTANCE_IN_INACTIVE_LIST  = 0x80000,
    INSTANCE_DELAYED_DESTROY   = 0x100000,
    INSTANCE_MANAGED           = 0x200000,
    INSTANCE_DELAYED_RUNS_DESTROY = 0x400000,   // the purge of a delayed destruction runs Destroy
    INSTANCE_SEQUENCE_OWNED    = 0x800000,
    INSTANCE_DRAWN_BY_SEQUENCE = 0x1000000,
    INSTANCE_UI_SPACE1         = 0x2000000,
    INSTANCE_UI_SPACE2         = 0x4000000,
};
// Every walk over instances skips these together.
// What says where an instance is drawn: on a layer, in either UI space.
constexpr uint32_t INSTANCE_LAYER_STATE_MASK = INSTANCE_ON_LAYER | INSTANCE_UI_SPACE1 | INSTANCE_UI_SPACE2;
constexpr uint32_t INSTANCE_SKIP_MASK   = INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_DELAYED_DESTROY;
// A lookup by id refuses these.
constexpr uint32_t INSTANCE_LOOKUP_MASK = INSTANCE_DESTROYED | INSTANCE_DELAYED_DESTROY;

// Node of a process-wide circular instance list (collision candidates, moved
// instances, with-iteration): self-linked with no owner while on none.
struct InstanceLink {
    InstanceLink* next;
    InstanceLink* prev;
    void*         owner;
    CInstance*    self;   // the instance this node belongs to (null for a list head)
};

// Path and timeline state, made on the first write of one of its fields.
struct InstancePathState {
    int   pathIndex;
    float pathPosition;
    float pathPositionPrevious;
    float pathSpeed;
    float pathScale;
    float pathOrientation;
    int   pathEndAction;
    float pathOriginX;
    float pathOriginY;
    int   timelineIndex;
    float timelinePositionPrevious;
    float timelinePosition;
    float timelineSpeed;
};

class CInstance : public CScriptObject {
public:
    CInstance(float x, float y, int id, int objectIndex, bool addToLists);
    ~CInstance() override;

    bool Mark(uint32_t* bitmap, int capacity) override;
    void Free(bool keepSmallMap) override;
    void ThreadFree(bool keepSmallMap, GCFreeBatch* batch) override;
    void PreFree() override;

    void SetObjectIndex(int objectIndex, bool addToLists);
    void ChangeObject(int objectIndex);
    void CopyFrom(CInstance* source, bool addToLists);
    void Activate();
    void Deactivate();
    void UpdateSimpleDrawFlag();
    void SetSpriteIndex(int sprite);

    InstancePathState* PathState();   // made on demand
    void SetPathIndex(int v);
    void SetPathPosition(float v);
    void SetPathPositionPrevious(float v);
    void SetPathSpeed(float v);
    void SetPathScale(float v);
    void SetPathOrientation(float v);
    void SetPathEndAction(int v);
    void SetPathOriginX(float v);
    void SetPathOriginY(float v);
    void SetTimelineIndex(int v);
    void SetTimelinePrevPosition(float v);
    void SetTimelinePosition(float v);
    void SetTimelineSpeed(float v);

    // The instance's record in a saved game. ReadState fills a blank
    // instance that is on no list (its object's lists are joined when it is
    // placed); false when the record is cut short, names no object type or
    // a member no variable of the game.
    void WriteState(CBufferBase* buffer);
    bool ReadState(SaveReader& in);

    int64_t        creationStamp;
    int32_t        registryIndex = -1;   // place in the list of every instance (Instance_MarkAll)
    CObjectType*   objectType = nullptr;
    void*          physicsBody = nullptr;
    void*          skeleton = nullptr;
    void*          maskSkeleton = nullptr;
    CScriptObject* sequenceInstance = nullptr;
    // The code-table slots of the pre-creation and creation code that room
    // start runs for an instance no room entry describes (-1 none).
    int32_t        preCreateCode = -1, creationCode = -1;
    uint32_t       flags = INSTANCE_DRAWN_BY_SEQUENCE;
    int            id;
    int            objectIndex;
    int            spriteIndex = -1;
    float          sequenceFrame = 0, sequenceFramePrevious = 0, sequenceSpeedScale = 1;
    float          imageIndex = 0, pendingImageAdvance = 0, imageSpeed = 1;
    float          imageXScale = 1, imageYScale = 1, imageAngle = 0, imageAlpha = 1;
    uint32_t       imageBlend = 0xFFFFFF;
    float          x, y, xstart, ystart, xprevious, yprevious;
    float          direction = 0, speed = 0, friction = 0, gravityDirection = 270, gravity = 0;
    float          hspeed = 0, vspeed = 0;
    float          bboxLeft = 0, bboxTop = 0, bboxRight = 0, bboxBottom = 0;
    int            alarm[12];
    int64_t        destroyFrame = -1;
    InstancePathState* pathState = nullptr;
    void*          attached[2] = {nullptr, nullptr};
    CObjectType*   firstObjectOfStep = nullptr;
    int            layer = -1;
    int            maskIndex = -1;
    int16_t        mouseOver = 2;
    CInstance*     roomPrev = nullptr;
    CInstance*     roomNext = nullptr;
    InstanceLink   collisionLink;
    InstanceLink   movedLink;
    InstanceLink   withLink;
    float          depth = 0;
    float          frameCountCache = -1;
    int            collisionStamp = -1;
};

// ---- Process-wide state ------------------------------------------------

extern int64_t Instance_EventPassCounter;   // stamped into every new instance
// Starts an event pass over the instances: returns the stamp of the pass
// (instances made during it have a later creation stamp and are passed
// over) and advances the counter.
int64_t Instance_TakeEventPass();
extern int     Instance_IdCounter;          // last id handed out
// The ids handed out from now on start above last (a loaded file's or a
// saved game's highest id).
void Instance_SetIdCounter(int last);

int        Instance_NextId();               // counter + 1, stored back

// Instance-id map: chained buckets (512), id -> instance.
void       InstanceIdMap_Add(CInstance* instance);
void       InstanceIdMap_Remove(CInstance* instance);
CInstance* Instance_Find(int id);
// A remembered look-up: what Instance_Find gave for the id, kept while no
// entry joined or left that id's bucket since.
struct InstanceIdCache {
    CInstance* instance = nullptr;
    uint64_t   stamp = 0;
    int        id = -1;   // -1: nothing remembered yet
};
// Instance_Find's answer, from the cache while it still holds.
CInstance* Instance_FindCached(int id, InstanceIdCache* cache);
void       InstanceIdMap_Free();            // deletes every instance in it

// Pending changes of the step.
struct InstanceArray {
    CInstance** items;
    int         count;
    int         capacity;
};
extern InstanceArray Instance_ChangedObjects;
extern InstanceArray Instance_DeferredDepth;
bool InstanceArray_Contains(const InstanceArray* array, CInstance* instance);
void InstanceArray_Add(InstanceArray* array, CInstance* instance);
bool InstanceArray_RemoveValue(InstanceArray* array, CInstance* instance);
void InstanceArray_Free(InstanceArray* array);

// The activation-change set, in insertion order (removal swaps the last in).
int        ActivationSet_Count();
CInstance* ActivationSet_At(int position);
void       ActivationSet_Add(CInstance* instance);
bool       ActivationSet_Remove(CInstance* instance);
void       ActivationSet_Clear();

// Applies the object changes of the step: each changed instance leaves the
// lists of the object it had at the start of the step and joins its new one.
void Instance_ApplyObjectChanges();
// Forgets an instance in every pending list (activation, object, depth).
void Instance_ForgetPending(CInstance* instance);

// Process-wide lists of the collision pass.
void Instance_MarkMoved(CInstance* instance);
void Instance_MarkForCollision(CInstance* instance);
InstanceLink* Instance_MovedList();
InstanceLink* Instance_CollisionList();
void InstanceLink_Init(InstanceLink* link);
void InstanceLink_Unlink(InstanceLink* link);

// Seams to modules above this one; each registers its hooks at start-up.
struct InstanceHooks {
    void  (*treeRemove)(CInstance* instance);           // collision tree
    void  (*removePhysicsBody)(CInstance* instance);    // physics: remove and free the body
    void  (*createPhysicsBody)(CInstance* instance);    // physics: body for the new object
    void* (*copySkeleton)(void* source);                // skeletal animation
    void  (*freeSkeleton)(void* state);
    // The frames of the instance's skeleton animation on track 0, made on
    // first use; -1 when its sprite is not a skeleton sprite.
    float (*skeletonFrames)(CInstance* instance);
    // An instance whose sprite is a skeleton sprite collides through the
    // bounding polygons of its pose. skeletonBox poses it at its image_index,
    // scale and angle and gives the polygons' box in room space (1), or 0
    // when the pose has no polygon; skeletonPoint and skeletonSegment test a
    // room point and segment against the polygons as last posed (1 hit,
    // 0 miss). All three give -1 for an instance of any other sprite.
    int (*skeletonBox)(CInstance* instance, float box[4]);
    int (*skeletonPoint)(CInstance* instance, double x, double y);
    int (*skeletonSegment)(CInstance* instance, double x1, double y1, double x2, double y2);
    // The step's image advance of an instance whose sprite carries a
    // sequence with a sprite-frames track first (the sequence frame moves,
    // image_index follows it); false for any other sprite.
    bool (*advanceSequenceAnimation)(CInstance* instance);
};
void InstanceHooks_Set(const InstanceHooks* hooks);
// The table as registered: a module that fills part of it reads it back,
// sets its entries and registers the whole table again.
InstanceHooks InstanceHooks_Get();
// The phy_* variables in their registration order.
enum PhysicsVariable {
    PHY_ROTATION, PHY_POSITION_X, PHY_POSITION_Y, PHY_ANGULAR_VELOCITY, PHY_LINEAR_VELOCITY_X, PHY_LINEAR_VELOCITY_Y,
    PHY_SPEED_X, PHY_SPEED_Y, PHY_ANGULAR_DAMPING, PHY_LINEAR_DAMPING, PHY_BULLET, PHY_FIXED_ROTATION, PHY_ACTIVE,
    PHY_MASS, PHY_INERTIA, PHY_COM_X, PHY_COM_Y, PHY_SPEED, PHY_DYNAMIC, PHY_KINEMATIC, PHY_SLEEPING,
    PHY_POSITION_XPREVIOUS, PHY_POSITION_YPREVIOUS, PHY_COLLISION_X, PHY_COLLISION_Y, PHY_COL_NORMAL_X, PHY_COL_NORMAL_Y,
};
// What the phy_* variables ask of the physics module about an instance's
// body (the instance has one) and the current collision; the variables
// check the room, the world and the body themselves.
struct PhysicsVariableOps {
    double (*get)(CInstance* instance, PhysicsVariable variable);
    void   (*set)(CInstance* instance, PhysicsVariable variable, double value);
    // A contact point's coordinate or normal (variable PHY_COLLISION_X ..
    // PHY_COL_NORMAL_Y) of the current collision; false when there is none.
    bool   (*contact)(CInstance* instance, PhysicsVariable variable, int index, double* out);
    int    (*collisionPoints)(CInstance* instance);
};
// Null puts back none: no world is then reachable and no body answers.
void PhysicsVariables_SetOps(const PhysicsVariableOps* ops);
// The body of a new instance in the current room's physics world, when its
// object uses physics (through the physics module's hook).
void Instance_CreatePhysicsBody(CInstance* instance);
void InstanceTree_Remove(CInstance* instance);

// The shared "[[Instance]]" prototype, made on first use; forgotten when the
// object layer is shut down (the next use makes a new one).
CScriptObject* Instance_Prototype();
// Pushes every instance that exists (and the shared instance prototype) as a
// root of the collection in progress: the world deletes its instances
// itself, so the collector must never free one.
void Instance_MarkAll();
void           Instance_ForgetPrototype();

inline CInstance* Instance_From(CScriptObject* object)
{
    return (object && object->m_kind == OBJKIND_INSTANCE) ? static_cast<CInstance*>(object) : nullptr;
}
inline bool Instance_MatchesObject(const CInstance* instance, int objectIndex)
{
    for (const CObjectType* t = instance->objectType; t; t = t->parent)
        if (t->objectIndex == objectIndex) return true;
    return false;
}
