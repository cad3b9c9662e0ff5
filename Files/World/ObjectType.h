// Object types: the per-object record made once from the game file, with its
// defaults, parent, event map (own, inherited and expanded collision events)
// and the lists of instances that currently belong to it; the object table
// from object index to record.
#pragma once
#include <cstddef>
#include <cstdint>

struct CCodeEntry;
class CInstance;
class CObjectType;

// One event of an object: its code (null when none) and the object whose
// entry defined it. Inherited map entries share the ancestor's record.
struct CEvent {
    CCodeEntry* code;
    int         owner;
};

constexpr int EVENT_COLLISION = 4;
inline uint64_t Event_Key(int type, int subtype)
{
    return (uint64_t(uint32_t(type)) << 32) | uint32_t(subtype);
}

// ---- Event map: key (type << 32 | subtype) -> CEvent* ------------------

struct EventMapSlot {
    CEvent*  value;
    uint64_t key;
    uint32_t hash;   // 0 = empty
};

struct EventMap {
    int           capacity;       // power of two
    int           count;
    uint32_t      mask;
    int           growLimit;      // capacity * 0.6
    EventMapSlot* slots;
    void        (*replaceHook)(uint64_t* key, CEvent** value);
    int           longestProbe;
    int           crowdedLimit;   // capacity * 0.4
};

uint32_t EventMap_Hash(uint64_t key);
void     EventMap_Allocate(EventMap* map);
void     EventMap_Insert(EventMap* map, uint64_t key, CEvent* event);
int      EventMap_Find(const EventMap* map, uint64_t key);   // slot number or -1
void     EventMap_Clear(EventMap* map);                      // hook per live slot, fresh empty slots
void     EventMap_Free(EventMap* map);

// ---- Child map: object index -> direct child ---------------------------

struct ChildMapSlot {
    CObjectType* value;
    int          key;
    uint32_t     hash;
};

struct ObjectChildMap {
    int           capacity;
    int           count;
    uint32_t      mask;
    int           growLimit;
    ChildMapSlot* slots;
    int           longestProbe;
    int           crowdedLimit;
};

uint32_t      ChildMap_Hash(int key);
void          ChildMap_Allocate(ObjectChildMap* map);
void          ChildMap_Insert(ObjectChildMap* map, int key, CObjectType* child);
CObjectType*  ChildMap_Find(const ObjectChildMap* map, int key);
void          ChildMap_Free(ObjectChildMap* map);

// ---- Instance lists ----------------------------------------------------

struct InstanceListNode {
    InstanceListNode* next;
    InstanceListNode* prev;
    CInstance*        instance;
};

struct InstanceList {
    InstanceListNode* first;
    InstanceListNode* last;
    int               count;
};

void InstanceList_Append(InstanceList* list, CInstance* instance);
bool InstanceList_Remove(InstanceList* list, CInstance* instance);
void InstanceList_Clear(InstanceList* list);       // frees the nodes only
void InstanceList_DeleteAll(InstanceList* list);   // deletes the instances too

// ---- Object type -------------------------------------------------------

struct ObjectShapePoint { float x, y; };

enum : uint32_t {
    OBJECT_SOLID             = 0x1,
    OBJECT_VISIBLE           = 0x2,
    OBJECT_PERSISTENT        = 0x4,
    OBJECT_COLLISION_EVENTS  = 0x8,    // takes part in collision events
    OBJECT_COLLISION_TARGET  = 0x20,   // target of a collision query
    OBJECT_COLLISIONS_EXPANDED = 0x40,
    OBJECT_MANAGED           = 0x80,
};

class CObjectType {
public:
    explicit CObjectType(int index);
    ~CObjectType();
    CObjectType(const CObjectType&) = delete;
    CObjectType& operator=(const CObjectType&) = delete;

    void Clear();
    bool HasEvent(int type, int subtype) const;
    CEvent* FindEvent(int type, int subtype) const;
    // Inserts an own event (a key met twice keeps the later event).
    void AddEvent(int type, int subtype, CEvent* event);
    void SetName(const char* name);   // owned copy; empty or null clears

    static void AddInstance(CObjectType* type, CInstance* instance);
    static void RemoveInstance(CObjectType* type, CInstance* instance);

    void InheritParentEvents();
    void ExpandCollisionEvents();
    void AddDescendantCollisions(CEvent* event, CObjectType* target);
    void MarkCollisionTarget();

    char*             name = nullptr;
    CObjectType*      parent = nullptr;
    ObjectChildMap    children{};
    EventMap          events{};
    ObjectShapePoint* shapePoints = nullptr;
    bool              usesPhysics = false;
    bool              sensor = false;
    bool              awake = false;
    bool              kinematic = false;
    int               shape = 0;
    int               collisionGroup = 0;
    float             density = 0, restitution = 0, linearDamping = 0, angularDamping = 0, friction = 0;
    int               shapePointCount = 0;
    InstanceList      ownInstances{};
    InstanceList      familyInstances{};
    uint32_t          flags = OBJECT_VISIBLE;
    int               spriteIndex = -1;
    int               depth = 0;
    int               parentIndex = -1;
    int               maskIndex = -1;
    int               objectIndex;
    // Events made for this object's own entry; the record owns them.
    CEvent**          ownedEvents = nullptr;
    int               ownedEventCount = 0, ownedEventCapacity = 0;
};

// ---- Object table ------------------------------------------------------

// Set when a managed object is loaded.
void ObjectType_SetSomeManaged(bool some);

void         ObjectTable_Init(int buckets = 512);
void         ObjectTable_Insert(int index, CObjectType* type);
CObjectType* ObjectType_Find(int index);
int          ObjectType_Count();             // highest index present + 1
bool         ObjectType_IsAncestor(const CObjectType* type, int ancestorIndex);
const char*  ObjectType_GetName(int index);  // "<undefined>" when none
// Deletes every object type and empties the table (instances must be gone).
void         ObjectType_FreeAll();

// After every object of the game is in the table: resolves parents and child
// maps, inherits events and spreads collision events to descendants. A parent
// chain that loops back is cut at the object that closes the loop (its parent
// becomes none) and reported: returns false with the text in error.
bool ObjectType_FinishLoad(char* error = nullptr, size_t errorSize = 0);
// Adds the hidden object "__QVInternalObject__<index>" under index, the one
// after the last the game file declared.
CObjectType* ObjectType_AddInternal(int index);
