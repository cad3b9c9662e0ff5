// Script objects: the base of every garbage-collected thing a script can hold
// (structs, instances, methods, accessors, array holders, weak references,
// prototypes, native structs), its member map, the pool of value cells, the
// table in which every collected object is registered, and allocation and
// recycling through per-kind free lists.
#pragma once
#include "Files/Script/Value.h"

// Object kinds: select the free list and tell the rest of the engine what an
// object is.
enum : int32_t {
    OBJKIND_STRUCT       = 0,
    OBJKIND_INSTANCE     = 1,
    OBJKIND_NEWPROPERTY  = 2,
    OBJKIND_METHOD       = 3,
    OBJKIND_ACCESSOR     = 4,
    OBJKIND_ARRAYHOLDER  = 5,
    OBJKIND_WEAKREF      = 6,
    OBJKIND_NATIVE       = 7,
    OBJKIND_NINESLICE    = 20,
    OBJKIND_FILTERHOST   = 21,
    OBJKIND_LAYEREFFECT  = 22,
    OBJKIND_SKELETONSKIN = 23,
    OBJKIND_AUDIOBUS     = 26,
    OBJKIND_AUDIORECORD  = 27,
    OBJKIND_ZIPARCHIVE   = 28,
    OBJKIND_PROTOTYPE    = 29,
    OBJKIND_COUNT        = 30,
};

// Object flag bits.
enum : uint32_t {
    OBJFLAG_EXTENSIBLE   = 0x1,
    OBJFLAG_FINALISED    = 0x2,
    OBJFLAG_GREY         = 0x10,
    OBJFLAG_REMEMBERED   = 0x20,
    OBJFLAG_OLD_OWNER    = 0x40,
    OBJFLAG_SURVIVED     = 0x80,   // generation 0, marked by one collection already
};

class WeakRef;

// The context handed to ThreadFree by the free thread: cells to give back,
// values whose release must wait for the main thread, objects to delete later.
struct GCFreeBatch {
    RValue*         cellHead;
    RValue*         cellTail;
    int32_t         cellCount;
    RValue**        deferred;
    uint8_t*        deferredMarks;
    int32_t         deferredCapacity;
    int32_t         deferredCount;
    CScriptObject** deleteLater;
    int32_t         deleteCapacity;
    int32_t         deleteCount;
};
void GCFreeBatch_AddCell(GCFreeBatch* batch, RValue* cell);
void GCFreeBatch_AddDeferred(GCFreeBatch* batch, RValue* value, uint8_t mark);
void GCFreeBatch_AddDeleteLater(GCFreeBatch* batch, CScriptObject* object);

// Property hooks of the property protocol (their contracts belong to it):
// ObjectGetOwnHook and the others, declared with the script state.

// Member map: Robin Hood hash from slot id to value cell. Cells live in the
// value-cell pool, so a cell pointer stays valid while the map grows.
struct SlotMapEntry {
    RValue* cell;
    int32_t id;
    int32_t hash;     // (id + 1) & 0x7FFFFFFF; 0 = empty
};
struct SlotMap {
    int32_t       capacity;   // power of two
    int32_t       used;
    int32_t       mask;
    int32_t       threshold;  // capacity * 0.6
    SlotMapEntry* entries;
};
SlotMap* SlotMap_Alloc(int capacity = 8);
void     SlotMap_Free(SlotMap* map);
RValue*  SlotMap_Find(const SlotMap* map, int id);
// The position of id's entry in the map (-1 when absent); valid until the
// map changes (an entry at a remembered position is checked by its hash).
int      SlotMap_FindIndex(const SlotMap* map, int id);
inline int32_t SlotMap_HashOf(int id) { return (int32_t)(((uint32_t)id + 1) & 0x7FFFFFFF); }
void     SlotMap_Insert(SlotMap* map, int id, RValue* cell);
// Removes the entry of id (back-shift); returns its cell or null.
RValue*  SlotMap_Remove(SlotMap* map, int id);

// Value cells.
RValue* RValuePool_Alloc();
void    RValuePool_Free(RValue* cell);            // main thread
int64_t RValuePool_CellsInUse();
// Puts a chain of cells (linked through their payload word) in front of the
// main-thread free list (the merge of a free-thread batch).
void    RValuePool_SpliceMain(RValue* head, RValue* tail, int32_t count);
int64_t RValuePool_MainFreeCount();

class CScriptObject {
public:
    static void* operator new(size_t size);
    static void  operator delete(void* block);

    CScriptObject();
    // 1: releases every member value, returns the cells, frees the map and the
    // weak-reference array.
    virtual ~CScriptObject();
    // 2: own cell, else along the prototype chain, else a new own cell; an
    // accessor cell gives a scratch copy of the accessor's current value.
    virtual RValue* FindSlot(int slotId);
    // 3: own cell, created when absent.
    virtual RValue* GetOrAddOwnSlot(int slotId);
    // 4-6: marking (collector).
    virtual bool Mark(uint32_t* bitmap, int capacity);
    virtual void MarkOnly(uint32_t* bitmap, int capacity);
    virtual void MarkChildrenOnly(uint32_t* bitmap, int capacity);
    // 7: PreFree, empty the members, clear the prototype.
    virtual void Free(bool keepSmallMap);
    // 8: background free (free thread).
    virtual void ThreadFree(bool keepSmallMap, GCFreeBatch* batch);
    // 9: every weak reference to this object loses its target.
    virtual void PreFree();
    // 10: the own "@@Dispose@@" member holding a struct, while the game runs.
    virtual RValue* GetDisposeMethod();

    // Construction shared by Alloc and the subclasses made with new: hints,
    // kinds, flags, registration in the object table, generation.
    void InitAllocated(uint32_t hint, uint32_t defaultKind, int32_t kind);
    static CScriptObject* Alloc(uint32_t hint = 0, uint32_t defaultKind = VALUE_UNSET, int32_t kind = OBJKIND_STRUCT);
    // The object is dead: unregister and destroy or recycle it.
    void Release(bool keepSmallMap = false);
    void FreeVariables(bool keepSmallMap, GCFreeBatch* batch);
    void CreateSlotMap();
    RValue* GetOrAddSlot(int slotId);
    RValue* FindOwnSlot(int slotId) const { return m_members ? SlotMap_Find(m_members, slotId) : nullptr; }
    bool    HasMember(const char* name) const;
    RValue* FindMember(const char* name) const;
    void    CopyFrom(CScriptObject* source, bool merge);

    RValue* SetMemberObject(const char* name, CScriptObject* object, uint32_t flags);
    RValue* SetSlotObject(int slot, CScriptObject* object, uint32_t flags);
    RValue* SetMemberBool(const char* name, bool value);
    RValue* SetSlotBool(int slot, bool value);
    RValue* SetMemberInt(const char* name, int32_t value);
    RValue* SetSlotInt(int slot, int32_t value, uint32_t flags);
    RValue* SetMemberReal(const char* name, double value);
    RValue* SetSlotReal(int slot, double value);
    RValue* SetMemberInt64(const char* name, int64_t value);
    RValue* SetMemberString(const char* name, const char* text);
    RValue* SetSlotString(int slot, const char* text);
    RValue* SetMember(const char* name, const RValue* value, uint32_t flags);
    RValue* SetSlot(int slot, const RValue* value);
    RValue* SetSlotRef(int slot, int64_t ref);

    // Fields (the object is 128 bytes, aligned to 128 by the memory
    // manager). The first cache line, with the table pointer, holds what the
    // collector reads while it marks (members, prototype, flags, epochs,
    // generation, table index, kind, weak-reference count), so that marking
    // and the write barrier touch one line of an object; the free-list links,
    // class name, property hooks and weak-reference array are in the second.
    SlotMap*            m_members;
    CScriptObject*      m_prototype;
    uint32_t            m_flags;
    int32_t             m_markEpoch;
    int32_t             m_generation;
    int32_t             m_tableIndex;
    int32_t             m_kind;
    uint32_t            m_weakRefCount;
    int32_t             m_allocEpoch;
    uint32_t            m_reserved0;
    uint32_t            m_defaultKind;
    uint32_t            m_hint;
    CScriptObject*      m_next;
    CScriptObject*      m_prev;
    const char*         m_className;
    ObjectGetOwnHook    m_getOwn;
    ObjectDeleteHook    m_deleteProperty;
    ObjectDefineOwnHook m_defineOwn;
    WeakRef**           m_weakRefs;
    uint32_t            m_largestHint;
    uint32_t            m_reserved1;
};
static_assert(sizeof(CScriptObject) == 128, "CScriptObject is 128 bytes");

// The collector's view of an array.
class ArrayHolder : public CScriptObject {
public:
    ~ArrayHolder() override;   // releases the elements and frees the array
    bool Mark(uint32_t* bitmap, int capacity) override;
    void Free(bool keepSmallMap) override;
    // Free thread: string and array elements wait in the batch for the main
    // thread; the holder (with its element block) is deleted with the next batch.
    void ThreadFree(bool keepSmallMap, GCFreeBatch* batch) override;
    ScriptArray* m_array;
};

class WeakRef : public CScriptObject {
public:
    void PreFree() override;
    void Free(bool keepSmallMap) override;
    void ThreadFree(bool keepSmallMap, GCFreeBatch* batch) override;
    // Leaves the old target's list when the target changes; joining the new
    // target's list (Object_AddWeakRef) is the caller's part.
    void SetTarget(CScriptObject* target);
    CScriptObject* m_target;
};

// Frees the records of an array whose holder dies (elements released).
void Array_FreeRecord(ScriptArray* array);
// Releases what a member or element of a dying object holds: strings and owned
// pointers. Array counts are left alone: the array may be dying in the same
// batch, and a count that stays high only costs a later extra copy.
void Value_ReleaseDying(RValue* value);

// Adds a weak reference to target's list (the weak-reference module uses it).
void Object_AddWeakRef(CScriptObject* target, WeakRef* ref);
void Object_RemoveWeakRef(CScriptObject* target, WeakRef* ref);

// The id of an object of kind 1 (an instance), as the world's variable hooks
// give it; 0 without them.
int32_t Object_InstanceId(const CScriptObject* instance);

inline bool RValue_IsInstance(const RValue* v)
{
    return (v->kind & VALUE_KIND_MASK) == VALUE_OBJECT && v->obj && v->obj->m_kind == OBJKIND_INSTANCE;
}
inline bool RValue_IsMethod(const RValue* v)
{
    return (v->kind & VALUE_KIND_MASK) == VALUE_OBJECT && v->obj && v->obj->m_kind == OBJKIND_METHOD;
}
inline bool RValue_IsAccessorObject(const RValue* v)
{
    return v->kind == VALUE_OBJECT && v->obj && v->obj->m_kind == OBJKIND_ACCESSOR;
}
// The slot to push with the owner of a store into member slot, whose cell is
// cell: an accessor's setter may write any member, so a store through one
// is of the whole owner (-1).
inline int32_t Object_StoreSlot(const RValue* cell, int slot) { return RValue_IsAccessorObject(cell) ? -1 : slot; }

// ---------------------------------------------------------------------------
// Object table: every collected object has one slot.
struct GCObjectTableState {
    CScriptObject** objects;
    int32_t         capacity;
    int32_t         live;
    uint64_t        made;          // objects ever registered (the collector paces itself by it)
    uint32_t*       bitmap;        // one bit per used slot
    uint32_t*       young;         // one bit per slot whose object was made in generation 0 and not promoted since
    int32_t         lowestFree;    // hint
    int32_t*        ranges;        // free ranges {first, last}, a stack
    int32_t         rangeCount;
    int32_t         rangeCapacity;
};
extern GCObjectTableState g_GCObjects;
int  GCObjects_Register(CScriptObject* object);
void GCObjects_FreeSlot(int index);
// Releases every registered object (game end without a collector, tests).
void GCObjects_ReleaseAll();
// Moves the object in slot `from` to the free slot `to` (compaction).
void GCObjects_Move(int from, int to);
// Per-kind free lists: head of kind's list, and splicing a chain in front of
// it (the merge of a free-thread batch; the chain is linked through m_next).
CScriptObject* Object_FreeListHead(int kind);
void Object_SpliceFreeList(int kind, CScriptObject* head, CScriptObject* tail);

// The collector's state that the object model, the write barrier and the
// allocation path read on every object made or stored, so one global rather
// than calls. The collector (GC.cpp) owns it; the object layer's shutdown
// (Object_ShutdownAll) puts it back to its start, except the epoch, which
// only grows; the script engine's init applies "-headless".
struct GCGenerationRange { int32_t lowest, highest; };
struct GCShared {
    int32_t epoch = 1;
    bool    marking = false;              // a collection is marking (write barrier greys)
    bool    forceMark = false;
    int32_t allocGeneration = 0;          // 4 while the game file loads, else 0
    int32_t markLimit = 4;                // highest generation being marked
    int32_t assistCountdown = 64;         // objects still to make before the next GC_Assist
    int32_t droppedGeneration = -1;       // highest generation of a dropped reference, -1 none
    GCGenerationRange generationRange[5] = {{0x7FFFFFFF, -1}, {0x7FFFFFFF, -1}, {0x7FFFFFFF, -1},
                                            {0x7FFFFFFF, -1}, {0x7FFFFFFF, -1}};
    // Settings.
    bool    enabled = true;               // gc_enable; "-headless" clears it
    bool    freeThreadRequested = true;   // off when the free thread cannot start; takes effect between collections
    int64_t targetFrameTime = 100;        // µs; negative: magnitude, stretched under a rate override
};
extern GCShared g_GC;
// Allocation pays the running collection's debt as it goes: every few
// objects made, GC_Assist does a bounded slice of the collection's marking,
// sweeping or freeing (the end of marking waits for the frame's call, which
// scans the roots again). Called once an object is fully registered.
void GC_Assist();
inline void GC_AfterAlloc()
{
    if (--g_GC.assistCountdown <= 0) GC_Assist();
}
// Queues an object for marking on the collector's grey stack.
void GC_QueueMark(CScriptObject* object, bool forced);
// Off the main thread: prints the thread-safety error with `what`, asserts in
// debug builds (g_ScriptState.gcAssertMainThread) and returns true.
bool GC_CheckThread(const char* what);
// Deep copy of members (the data-structure layer registers its own; the
// default copies each member as an assignment would).
typedef void (*StructCopyDeepFunc)(CScriptObject* dest, CScriptObject* source);
void Object_SetCopyDeep(StructCopyDeepFunc func);

// A new plain struct: extensible, class name "struct", the root struct
// prototype (its toString) behind it (property hooks are set by the property
// protocol when it registers them).
CScriptObject* Struct_New();

// Frees the per-kind free lists, the cell pool and the tables (process end, tests).
void Object_ShutdownAll();
