// The data structures of the script standard library: lists, maps, grids,
// stacks, queues and priority queues, their process-wide pools, the
// data-structure lock, and the result-map entry points other threads use.
//
// Scripts name a structure by a typed reference (tag << 32) | id, where id is
// the structure's slot in its kind's pool. Records own copies of the values
// they hold. A value whose kind word carries the map mark (bit 31) or the list
// mark (bit 30) is the id of a nested ds_map or ds_list the container owns:
// clearing or destroying the container destroys it too.
//
// Threads: maps and the list pool's creation are guarded by one re-entrant
// lock, because worker threads build result maps; everything else belongs to
// the main thread.
#pragma once
#include "Files/Script/Script.h"
#include <cstdint>

class CScriptObject;

// Container kinds of the collector proxy.
enum : int32_t {
    DSKIND_MAP = 1, DSKIND_LIST = 2, DSKIND_STACK = 3, DSKIND_QUEUE = 4, DSKIND_GRID = 5, DSKIND_PRIORITY = 6,
};

// Nested-structure marks in a stored value's kind word.
constexpr uint32_t DS_MARK_MAP  = 0x80000000u;
constexpr uint32_t DS_MARK_LIST = 0x40000000u;
constexpr uint32_t DS_MARKS     = DS_MARK_MAP | DS_MARK_LIST;

// ---------------------------------------------------------------------------
// The data-structure lock (re-entrant).
void DS_LockEnter();
void DS_LockLeave();
template <typename T> inline T DS_Lock(T p) { DS_LockEnter(); return p; }
inline void DS_Unlock() { DS_LockLeave(); }
struct DsLockGuard {
    DsLockGuard() { DS_LockEnter(); }
    ~DsLockGuard() { DS_LockLeave(); }
    DsLockGuard(const DsLockGuard&) = delete;
    DsLockGuard& operator=(const DsLockGuard&) = delete;
};

// ---------------------------------------------------------------------------
// Pools: one per kind; a slot is null when free; ids are reused.
template <typename T>
struct DataStructurePool {
    int32_t count = 0;       // slots handed out so far
    int32_t capacity = 0;
    T**     slots = nullptr;

    // First free slot below count, else a new slot at the end (the slot array
    // grows by 16). -1 only when the slot array could not grow.
    int AllocSlot();
    // The record of id, or null for an id out of range or a free slot.
    T* Get(int id) const { return (id >= 0 && id < count) ? slots[id] : nullptr; }
    // Stores a new record in a fresh slot; returns its id (-1 on failure).
    int Add(T* record);
};

// ---------------------------------------------------------------------------
// Collector proxies: a record that holds arrays, structs or accessors gets a
// companion collector object, so the collector sees what the record holds.
inline bool DsValueNeedsProxy(const RValue* v) { return ((1u << (v->kind & 31)) & 0x844u) != 0; }
CScriptObject* DsProxy_Create(int32_t containerKind, void* container);
// Lets go of the proxy: the collector frees it later.
void DsProxy_LetGo(CScriptObject*& proxy);
// Copies a value into a slot of a record. Arrays, structs and accessors make
// the record's proxy first (kind, record) and are stored with it as the
// write-barrier owner.
inline void DsProxy_Store(RValue* slot, const RValue* value, CScriptObject*& proxy, int32_t kind, void* record)
{
    if (DsValueNeedsProxy(value)) {
        if (!proxy) proxy = DsProxy_Create(kind, record);
        OwnerStack_Push(proxy);
        ValueCopy(slot, value);
        OwnerStack_Pop();
    } else {
        ValueCopy(slot, value);
    }
}

// ---------------------------------------------------------------------------
class CDsList {
public:
    int32_t        count = 0;
    int32_t        capacity = 0;
    RValue*        values = nullptr;
    CScriptObject* proxy = nullptr;
    bool           clearing = false;   // being cleared: nested destruction leaves it alone

    ~CDsList();                        // Clear (destroying nested structures), free the array
    void Add(const RValue* value);
    void Insert(int index, const RValue* value);
    // A negative index raises "DS_LIST index is negative (%d)\n". An index at
    // or past the end extends the list (new slots hold the number 0).
    void Set(int index, const RValue* value, RValue* previous);
    // Outside 0 .. count - 1 raises the out-of-bounds error.
    void Replace(int index, const RValue* value);
    void Delete(int index);            // nothing outside the list
    int  FindIndex(const RValue* value) const;
    RValue* At(int index) { return (index >= 0 && index < count) ? &values[index] : nullptr; }
    // Stable merge sort: safe for any comparison result.
    void Sort(bool ascending);
    void Shuffle();
    void Copy(const CDsList* source);  // null clears
    void Clear();                      // under the lock, destroying nested structures
    // Text form: upper-case hex of the structure's stream. The writer's text
    // is new (memory manager, caller frees). The reader refuses (false, the
    // structure unchanged) a text of another kind or version, or one whose
    // shape or values do not hold together.
    char* WriteToString() const;
    bool  ReadFromString(const char* text, bool legacy);
};

class CDsStack {
public:
    int32_t        count = 0;
    int32_t        capacity = 0;
    RValue*        values = nullptr;
    CScriptObject* proxy = nullptr;

    ~CDsStack();
    void Push(const RValue* value);
    bool Pop(RValue* result);          // moves the top into result; false (result undefined) when empty
    bool Top(RValue* result) const;    // copy of the top
    void Copy(const CDsStack* source);
    void Clear();
    // Text form: upper-case hex of the structure's stream. The writer's text
    // is new (memory manager, caller frees). The reader refuses (false, the
    // structure unchanged) a text of another kind or version, or one whose
    // shape or values do not hold together.
    char* WriteToString() const;
    bool  ReadFromString(const char* text, bool legacy);
};

class CDsQueue {
public:
    int32_t        tail = 0;
    int32_t        head = 0;
    int32_t        capacity = 0;
    RValue*        values = nullptr;
    CScriptObject* proxy = nullptr;

    ~CDsQueue();
    int  Size() const { return tail - head; }
    void Enqueue(const RValue* value);
    // The slot of the dequeued value (the caller moves the value out of it and
    // leaves the number 0), or null when empty.
    RValue* Dequeue();
    bool DequeueInto(RValue* result);  // Dequeue moving the value into result
    bool Head(RValue* result) const;
    bool Tail(RValue* result) const;
    void Copy(const CDsQueue* source);
    void Clear();
    // Text form: upper-case hex of the structure's stream. The writer's text
    // is new (memory manager, caller frees). The reader refuses (false, the
    // structure unchanged) a text of another kind or version, or one whose
    // shape or values do not hold together.
    char* WriteToString() const;
    bool  ReadFromString(const char* text, bool legacy);
};

class CDsPriority {
public:
    int32_t        count = 0;
    int32_t        valueCapacity = 0;
    RValue*        values = nullptr;
    int32_t        priorityCapacity = 0;
    RValue*        priorities = nullptr;
    CScriptObject* proxy = nullptr;

    ~CDsPriority();
    void Add(const RValue* value, const RValue* priority);
    void ChangePriority(const RValue* value, const RValue* priority);
    void DeleteValue(const RValue* value);
    void DeleteMin(RValue* result);    // result: the value of the lowest priority (first of ties), or 0
    void DeleteMax(RValue* result);
    int  FindMin() const;              // index of the entry DeleteMin would take, -1 when empty
    int  FindMax() const;
    int  FindValue(const RValue* value) const;   // first entry whose value compares 0, -1 none
    void Copy(const CDsPriority* source);
    void Clear();
    // Text form: upper-case hex of the structure's stream. The writer's text
    // is new (memory manager, caller frees). The reader refuses (false, the
    // structure unchanged) a text of another kind or version, or one whose
    // shape or values do not hold together.
    char* WriteToString() const;
    bool  ReadFromString(const char* text, bool legacy);
};

// Cell operations.
enum : int { DSGRID_SET = 1, DSGRID_ADD = 2, DSGRID_MULTIPLY = 3 };

class CDsGrid {
public:
    RValue*        cells = nullptr;    // cell (x, y) at x + y * width
    int32_t        width = 0;
    int32_t        height = 0;
    CScriptObject* proxy = nullptr;

    ~CDsGrid();
    RValue* Cell(int x, int y) { return &cells[size_t(x) + size_t(y) * size_t(width)]; }
    bool InBounds(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    void SetSize(int w, int h);
    void Resize(int w, int h);
    void Copy(const CDsGrid* source);
    void Clear(const RValue* value);
    void SetCell(int x, int y, const RValue* value);   // no bounds check
    void ApplyCell(int gridId, int op, int x, int y, const RValue* value);
    void ApplyRegion(int op, int x1, int y1, int x2, int y2, const RValue* value);
    void ApplyDisk(int op, double xm, double ym, double r, const RValue* value);
    void ApplyGridRegion(int op, CDsGrid* source, int x1, int y1, int x2, int y2, int xpos, int ypos);
    void GetMax(RValue* result, int x1, int y1, int x2, int y2);
    void GetMin(RValue* result, int x1, int y1, int x2, int y2);
    void GetDiskMax(RValue* result, double xm, double ym, double r);
    void GetDiskMin(RValue* result, double xm, double ym, double r);
    void GetDiskSum(RValue* result, double xm, double ym, double r);
    void GetDiskMean(RValue* result, double xm, double ym, double r);
    void Shuffle();
    void Sort(int column, bool ascending);
    // Text form: upper-case hex of the structure's stream. The writer's text
    // is new (memory manager, caller frees). The reader refuses (false, the
    // structure unchanged) a text of another kind or version, or one whose
    // shape or values do not hold together.
    char* WriteToString() const;
    bool  ReadFromString(const char* text, bool legacy);
};
// Applies one cell operation: set, add or multiply.
void DsGrid_ApplyOp(CDsGrid* grid, int op, RValue* cell, const RValue* value);

// ---------------------------------------------------------------------------
// Maps: a chained hash table from value to value, hashed by Compare_Hash and
// matched by Compare_Values under the data-structure epsilon. Chains keep
// insertion order; iteration walks buckets 0 .. mask, each chain in order.
struct DsMapEntry {
    DsMapEntry* prev;
    DsMapEntry* next;
    uint32_t    hash;
    RValue      key;
    RValue      value;
};

class CValueHashMap {
public:
    struct Bucket { DsMapEntry* first; DsMapEntry* last; };

    // A count that is not a positive power of two is rounded up to one (at
    // least 1, at most 2^20). Once the map holds at least 256 entries and as
    // many entries as buckets, the bucket array grows (a power of two above
    // the entry count), so lookups stay short at any size.
    explicit CValueHashMap(int bucketCount);
    ~CValueHashMap();
    CValueHashMap(const CValueHashMap&) = delete;
    CValueHashMap& operator=(const CValueHashMap&) = delete;

    DsMapEntry* Find(const RValue* key) const;
    DsMapEntry* FindHashed(const RValue* key, uint32_t hash) const;
    // Appends a new entry holding copies of key and value (no duplicate test).
    DsMapEntry* Insert(uint32_t hash, const RValue* key, const RValue* value);
    void Remove(DsMapEntry* entry);    // releases key and value
    void Clear();                      // every entry released; buckets stay
    DsMapEntry* First() const;
    DsMapEntry* Last() const;
    DsMapEntry* Next(const DsMapEntry* entry) const;
    DsMapEntry* Prev(const DsMapEntry* entry) const;
    int Count() const { return count; }
    int BucketCount() const { return mask + 1; }

private:
    friend class CDsMap;
    DsMapEntry* NewEntry();
    void Grow();

    Bucket*     buckets;
    int32_t     mask;
    int32_t     count;
    DsMapEntry* freeList = nullptr;
    struct Chunk;
    Chunk*      chunks = nullptr;
    int32_t     chunkUsed = 0;         // entries used in the newest chunk
    int32_t     chunkSize = 0;
};

class CDsMap {
public:
    CValueHashMap  table;
    CScriptObject* proxy = nullptr;
    bool           clearing = false;

    explicit CDsMap(int bucketCount = 256) : table(bucketCount) {}
    ~CDsMap();                         // Clear (destroying nested structures)

    int  Count() const { return table.Count(); }
    DsMapEntry* Find(const RValue* key) const { return table.Find(key); }
    // False, and nothing changes, when the key is present.
    bool Add(const RValue* key, const RValue* value);
    // Illegal key kinds raise "Illegal key type for ds_map". previous (when
    // given) receives the old value, or the new one when the key was absent.
    void Set(const RValue* key, const RValue* value, RValue* previous);
    // Adds when absent (returning false), else overwrites the value (true).
    bool Replace(const RValue* key, const RValue* value);
    bool Delete(const RValue* key);    // removes the entry; false when absent
    bool AddNumberOrString(const char* key, double number, const char* text);
    DsMapEntry* FindNext(const RValue* key) const;
    DsMapEntry* FindPrevious(const RValue* key) const;
    void Copy(const CDsMap& source);   // nested structures of the old contents are not destroyed
    void Clear();                      // under the lock, destroying nested structures
    char* WriteToString() const;
    // Empties the map first (destroying nested structures), then adds what the
    // text holds; false when the text is not a map's (the map stays empty).
    bool  ReadFromString(const char* text);
};

// ---------------------------------------------------------------------------
// The pools of the six kinds, one record.
struct DataStructurePools {
    DataStructurePool<CDsList>     lists;
    DataStructurePool<CDsMap>      maps;
    DataStructurePool<CDsGrid>     grids;
    DataStructurePool<CDsQueue>    queues;
    DataStructurePool<CDsStack>    stacks;
    DataStructurePool<CDsPriority> priorities;
};
extern DataStructurePools g_Ds;

int  DsList_AllocSlot();               // caller holds the lock where needed
int  DsMap_AllocSlot();                // takes the lock

// Result maps: any thread. The new map is filled outside the lock; only the
// id allocation and the store in the pool are locked.
// DsMap_CreateFromPairs(count, key, number, text-or-null, key, number, ...)
int  DsMap_CreateFromPairs(int count, ...);
struct DsMapPair { const char* key; double number; const char* text; };
int  DsMap_CreateFromPairList(int count, const DsMapPair* pairs);
CDsMap* DsMap_Get(int id);
bool DsMap_AddNumberChecked(int id, const char* key, double number);
bool DsMap_AddNumber(int id, const char* key, double number);
bool DsMap_AddString(int id, const char* key, const char* text);

// Destroys a structure and empties its slot (the slot is emptied first, so a
// nested reference back to it finds it gone). False when the id names none.
bool DsMap_Destroy(int id);
bool DsList_Destroy(int id);
// Destroys the structure a marked value names (map mark first), when it
// exists and is not being cleared already.
void DS_DestroyNested(const RValue* value);
// Destroys every structure of every kind; the pools keep their counts.
void DS_FreeAll();

// The text-form value encoding, shared by the structure writers and readers.
class CMemoryStream;
void DsText_WriteValue(CMemoryStream* stream, const RValue* value);

// ds_grid_create's work (also the CSV loader's): result becomes the reference
// to a new width x height grid of zeros; a negative size raises "ds_grid_create
// :: invalid ds_grid size (%d, %d)" and leaves the reference with index -1.
void DsGrid_Create(RValue* result, int width, int height);
