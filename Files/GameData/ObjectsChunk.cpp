// OBJT: the object-type table.
#include "Files/GameData/WorldChunks.h"
#include "Files/GameData/GameFileInternal.h"
#include "Files/Script/Script.h"
#include "Files/World/World.h"
#include "Platform/MemoryManager.h"
#include <cstdio>

// Loads the object types of the OBJT chunk into the object-type table and gives scripts the
// object_* functions that read and change them. Objects_LoadChunk prepares the table, has
// ObjectsChunk_ReadEntry build a type for each non-zero offset, lets ObjectType_FinishLoad
// complete the table, then marks collision events and adds the hidden object. Offsets in the chunk
// are positions in the whole file image, so the blocks they lead to are range-tested before they
// are read. Events are tied to code by index, so g_GameFile's code count and code flag must be set
// before this chunk loads.
bool Actions_FirstCode(uint32_t listOffset, int32_t* codeIndex)
{
    *codeIndex = -1;
    if (!GameFile_InImage(listOffset, 4)) return false;
    const uint32_t count = Rd32(g_GameFile.image + listOffset);
    // The sums are done in 64 bits: a count of 0x40000000 asks for 4 GB here, where 32-bit
    // arithmetic would wrap to 0 and pass the test.
    if (!GameFile_InImage(uint64_t(listOffset) + 4, 4ull * count)) return false;
    // An empty list or a zero first action is valid and leaves the index at -1, meaning no code.
    // Later actions in the list are not looked at.
    if (count == 0) return true;
    const uint32_t action = Rd32(g_GameFile.image + listOffset + 4);
    if (action == 0) return true;
    // The code index is the last word read, at offset 32, so the action needs 36 bytes inside the
    // image.
    if (!GameFile_InImage(action, 36)) return false;
    *codeIndex = RdS32(g_GameFile.image + action + 32);
    return true;
}

static bool Game_CarriesCode() { return g_GameFile.codePresent; }

// A code entry for an event, or null (no code, or a game without code). An
// index that names no code record fails the load.
static bool ObjectsChunk_MakeEventCode(int32_t codeIndex, CCodeEntry** code)
{
    *code = nullptr;
    // In a game without code the index is not range-tested at all; whatever its value, the event
    // simply gets a null entry.
    if (codeIndex == -1 || !Game_CarriesCode()) return true;
    if (codeIndex < 0 || uint32_t(codeIndex) >= g_GameFile.codeCount) return false;
    *code = CodeTable_Get(CodeTable_Add(codeIndex));   // the code table owns it
    return true;
}

namespace {
uint32_t s_declaredObjects = 0;   // the OBJT chunk's count (the hidden object not included)
} // namespace

// The hidden object sits at index s_declaredObjects, so the range test leaves it out. An index in
// range still needs the lookup, because a zero offset in the chunk leaves its slot empty.
bool Objects_Declared(int32_t index)
{
    return index >= 0 && uint32_t(index) < s_declaredObjects && ObjectType_Find(index);
}

// Loading an entry only ever turns the managed mark on, so it has to be turned off here before
// another game's objects are read.
void Objects_Reset()
{
    s_declaredObjects = 0;
    ObjectTable_Init();
    ObjectType_SetSomeManaged(false);
}

// Builds one type from its record and hands it to the table as the last step. Until that insertion
// the type belongs to this method, so each failure after the allocation must delete it before
// returning.
static bool ObjectsChunk_ReadEntry(const ChunkView& c, uint32_t entry, int index)
{
    const int version = g_GameHeader.bytecodeVersion;
    const uint64_t at = entry;
    if (!GameFile_InImage(at, 36))
        return GameFile_Fail(c.tag, at, "object %d: entry runs past the end of the file", index);
    const uint8_t* e = g_GameFile.image + entry;
    auto* t = new CObjectType(index);
    // For example 0x80000005 has bits 28-30 clear and becomes sprite 5, while 0xFFFFFFFF has them
    // set and stays -1.
    uint32_t sprite = Rd32(e + 4);
    // Bit 31 is a marker unless bits 28-30 say the value is negative.
    if ((sprite & 0x70000000u) == 0) sprite &= 0x7FFFFFFFu;
    t->spriteIndex = int32_t(sprite);
    t->flags = 0;
    if (RdS32(e + 8)) t->flags |= OBJECT_VISIBLE;
    if (RdS32(e + 12)) { t->flags |= OBJECT_MANAGED; ObjectType_SetSomeManaged(true); }
    if (RdS32(e + 16)) t->flags |= OBJECT_SOLID;
    t->depth = RdS32(e + 20);
    if (RdS32(e + 24)) t->flags |= OBJECT_PERSISTENT;
    t->parentIndex = RdS32(e + 28);
    t->maskIndex = RdS32(e + 32);
    uint64_t cursor = at + 36;
    // Records below version 6 have no physics block; their event lists follow the 36-byte head
    // directly.
    if (version >= 6) {
        // Nine words make 36 bytes; friction, awake and kinematic add three more from version 9,
        // which makes 48.
        const uint64_t fixed = version >= 9 ? 48 : 36;   // physics words from offset 36
        if (!GameFile_InImage(cursor, fixed)) {
            delete t;
            return GameFile_Fail(c.tag, at, "object %d: physics block runs past the end of the file", index);
        }
        const uint8_t* p = g_GameFile.image + cursor;
        t->usesPhysics = RdS32(p) != 0;
        t->sensor = RdS32(p + 4) != 0;
        t->shape = RdS32(p + 8);
        t->density = RdF32(p + 12);
        t->restitution = RdF32(p + 16);
        t->collisionGroup = RdS32(p + 20);
        t->linearDamping = RdF32(p + 24);
        t->angularDamping = RdF32(p + 28);
        const int32_t points = RdS32(p + 32);
        if (version >= 9) {
            t->friction = RdF32(p + 36);
            t->awake = RdS32(p + 40) != 0;
            t->kinematic = RdS32(p + 44) != 0;
        } else {
            // Older records lack these three fields, so they get fixed values instead of file
            // data.
            t->friction = 0.2f;
            t->awake = true;
            t->kinematic = false;
        }
        cursor += fixed;
        // The sign is tested before the cast, since a negative count would turn into a huge
        // unsigned one. The reported position, at + 68, is the count's own word: 36 bytes of head
        // plus 32 into the block.
        if (points < 0 || !GameFile_InImage(cursor, 8ull * uint64_t(points))) {
            delete t;
            return GameFile_Fail(c.tag, at + 68, "object %d: %d shape points do not fit in the file", index, points);
        }
        if (points > 0) {
            // The points are copied raw from the file, so ObjectShapePoint must stay 8 bytes with
            // the file's layout.
            t->shapePoints = static_cast<ObjectShapePoint*>(MemMgr_Alloc(8ull * uint64_t(points)));
            if (!t->shapePoints) {
                delete t;
                return false;
            }
            std::memcpy(t->shapePoints, g_GameFile.image + cursor, 8ull * uint64_t(points));
            t->shapePointCount = points;
        }
        cursor += 8ull * uint64_t(points);
    }
    // Event lists: one list per event type.
    if (!GameFile_InImage(cursor, 4)) {
        delete t;
        return GameFile_Fail(c.tag, cursor, "object %d: event lists run past the end of the file", index);
    }
    const uint32_t types = Rd32(g_GameFile.image + cursor);
    if (!GameFile_InImage(cursor + 4, 4ull * types)) {
        delete t;
        return GameFile_Fail(c.tag, cursor, "object %d: %u event types do not fit in the file", index, types);
    }
    // A list's position is its event type, so the fifth list holds type 4. Each list holds offsets
    // of events, and an event is its subtype followed at ev + 4 by its action list.
    for (uint32_t k = 0; k < types; ++k) {
        const uint32_t list = Rd32(g_GameFile.image + cursor + 4 + 4ull * k);
        if (!GameFile_InImage(list, 4)) {
            delete t;
            return GameFile_Fail(c.tag, cursor + 4 + 4ull * k, "object %d: event list %u lies outside the file", index, k);
        }
        const uint32_t n = Rd32(g_GameFile.image + list);
        if (!GameFile_InImage(uint64_t(list) + 4, 4ull * n)) {
            delete t;
            return GameFile_Fail(c.tag, list, "object %d: %u events of type %u do not fit in the file", index, n, k);
        }
        for (uint32_t j = 0; j < n; ++j) {
            const uint32_t ev = Rd32(g_GameFile.image + list + 4 + 4ull * j);
            int32_t codeIndex = -1;
            if (!GameFile_InImage(ev, 8) || !Actions_FirstCode(ev + 4, &codeIndex)) {
                delete t;
                return GameFile_Fail(c.tag, uint64_t(list) + 4 + 4ull * j, "object %d: event %u of type %u lies outside the file", index, j, k);
            }
            const int32_t subtype = RdS32(g_GameFile.image + ev);
            CCodeEntry* code = nullptr;
            if (!ObjectsChunk_MakeEventCode(codeIndex, &code)) {
                delete t;
                return GameFile_Fail(c.tag, ev, "object %d: event code index %d names no code", index, codeIndex);
            }
            // An event without code is added too, with a null entry, so the type still lists it.
            t->AddEvent(int(k), subtype, new CEvent{code, index});
        }
    }
    // A zero reference means the object has no stored name and is accepted; only a non-zero one
    // that finds no string fails the load.
    const uint32_t nameRef = Rd32(e);
    const char* name = GameFile_String(nameRef);
    if (nameRef && !name) {
        delete t;
        return GameFile_Fail(c.tag, at, "object %d: name lies outside the file", index);
    }
    if (name && *name) t->SetName(name);
    ObjectTable_Insert(index, t);
    return true;
}

bool Objects_LoadChunk(const uint8_t* body, uint32_t length, uint8_t*, size_t)
{
    ChunkView c{"OBJT", body, length};
    if (!c.has(0, 4)) return GameFile_Fail(c.tag, c.fileOffset(), "body too short for its count");
    const uint32_t count = Rd32(body);
    // The has test bounds the count by the chunk, and the fixed limit bounds the loops below even
    // for a large chunk.
    if (!c.has(4, 4ull * count) || count > 100000)
        return GameFile_Fail(c.tag, c.fileOffset(), "count %u does not fit in a body of %u bytes", count, length);
    ObjectTable_Init();
    s_declaredObjects = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t off = Rd32(body + 4 + 4ull * i);
        // A zero offset skips the slot but still uses up its index: offsets {a, 0, b} load objects
        // 0 and 2. The first entry that fails ends the load, with earlier ones already inserted.
        if (off && !ObjectsChunk_ReadEntry(c, off, int(i))) return false;
    }
    // Set only after the loop, so if an entry fails Objects_Declared answers false for every
    // index.
    s_declaredObjects = count;
    // The table's count covers every index the chunk declared.
    char error[256] = {};
    if (!ObjectType_FinishLoad(error, sizeof error))
        return GameFile_Fail(c.tag, c.fileOffset(), "%s", error);
    // Both object types of every collision event take part in collision events.
    for (uint32_t i = 0; i < count; ++i) {
        CObjectType* t = ObjectType_Find(int(i));
        if (!t) continue;
        for (int s = 0; s < t->events.capacity; ++s) {
            const EventMapSlot& slot = t->events.slots[s];
            // Slots whose hash is zero or negative as a signed value are passed over. The key
            // holds the event type in its upper half and the subtype in its lower half, which for
            // a collision is the other object's index: an event of object 3 with subtype 7 flags
            // both 3 and 7.
            if (int32_t(slot.hash) <= 0 || int(slot.key >> 32) != EVENT_COLLISION) continue;
            t->flags |= OBJECT_COLLISION_EVENTS;
            if (CObjectType* o = ObjectType_Find(int(uint32_t(slot.key)))) o->flags |= OBJECT_COLLISION_EVENTS;
        }
    }
    // The hidden object takes the index after the last declared one (the
    // table's own count may be lower when the last slots are empty).
    ObjectType_AddInternal(int(count));
    return true;
}

// ---- Object built-ins -------------------------------------------------------

namespace {

// Argument n as an object index, range-tested against the object count; the
// object type, or null when the index names none.
CObjectType* ObjectArg(RValue* args, int n, int* index)
{
    *index = Arg_GetRefIndexChecked(args, n, REFTAG_OBJECT, ObjectType_Count(), nullptr);
    // An index inside the range can still name an empty slot, so callers must test for null.
    return ObjectType_Find(*index);
}

void F_ObjectExists(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    // ObjectArg is not used here, because asking about a missing object is a normal question and
    // should answer false.
    const int index = Arg_GetRefIndex(args, 0, REFTAG_OBJECT, true);
    r = RValue_Bool(index >= 0 && ObjectType_Find(index) != nullptr);
}

void F_ObjectGetName(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    RValue_SetString(&r, ObjectType_GetName(Arg_GetRefIndex(args, 0, REFTAG_OBJECT)));
}

// The object's sprite, mask or parent as a reference of the tag's family.
template <int CObjectType::*Field, int32_t Tag>
void F_ObjectGetRef(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    int index;
    const CObjectType* t = ObjectArg(args, 0, &index);
    // A missing object gives -1, still tagged as a reference of the same family.
    r = RValue_Ref(Tag, t ? t->*Field : -1);
}

// One body serves each flag getter; a missing object reads as 0.
template <uint32_t Flag>
void F_ObjectGetFlag(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    int index;
    const CObjectType* t = ObjectArg(args, 0, &index);
    r = RValue_Number(t && (t->flags & Flag) ? 1.0 : 0.0);
}

// Changes the flag on the object type only; no instance is touched here, and a missing object is
// ignored.
template <uint32_t Flag>
void F_ObjectSetFlag(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    int index;
    if (CObjectType* t = ObjectArg(args, 0, &index)) {
        if (Arg_GetBool(args, 1)) t->flags |= Flag;
        else t->flags &= ~Flag;
    }
}

void F_ObjectGetPhysics(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    int index;
    const CObjectType* t = ObjectArg(args, 0, &index);
    r = RValue_Number(t && t->usesPhysics ? 1.0 : 0.0);
}

void F_ObjectIsAncestor(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    // The answer is set first so that the early return for a missing object leaves 0.
    r = RValue_Number(0);
    int index;
    const CObjectType* t = ObjectArg(args, 0, &index);
    if (!t) return;
    int ancestor;
    // Only the index of the second argument is needed; going through ObjectArg gives it the same
    // range test as the first.
    ObjectArg(args, 1, &ancestor);
    r = RValue_Number(ObjectType_IsAncestor(t, ancestor) ? 1.0 : 0.0);
}

// The sprite and mask setters store what they are given: no test that the
// sprite exists.
template <int CObjectType::*Field>
void F_ObjectSetIndex(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    int index;
    if (CObjectType* t = ObjectArg(args, 0, &index)) t->*Field = Arg_GetInt32(args, 1);
}
} // namespace

// The last column is the argument count. The table is static, so its rows stay valid after this
// call returns. The parent has a getter but no setter, so these functions cannot change the
// hierarchy.
void Objects_InitFunctions()
{
    static const BuiltinFunction kBuiltins[] = {
        {"object_exists", F_ObjectExists, 1},
        {"object_get_name", F_ObjectGetName, 1},
        {"object_get_sprite", F_ObjectGetRef<&CObjectType::spriteIndex, REFTAG_SPRITE>, 1},
        {"object_get_solid", F_ObjectGetFlag<OBJECT_SOLID>, 1},
        {"object_get_visible", F_ObjectGetFlag<OBJECT_VISIBLE>, 1},
        {"object_get_persistent", F_ObjectGetFlag<OBJECT_PERSISTENT>, 1},
        {"object_get_mask", F_ObjectGetRef<&CObjectType::maskIndex, REFTAG_SPRITE>, 1},
        {"object_get_parent", F_ObjectGetRef<&CObjectType::parentIndex, REFTAG_OBJECT>, 1},
        {"object_get_physics", F_ObjectGetPhysics, 1},
        {"object_is_ancestor", F_ObjectIsAncestor, 2},
        {"object_set_sprite", F_ObjectSetIndex<&CObjectType::spriteIndex>, 2},
        {"object_set_solid", F_ObjectSetFlag<OBJECT_SOLID>, 2},
        {"object_set_visible", F_ObjectSetFlag<OBJECT_VISIBLE>, 2},
        {"object_set_persistent", F_ObjectSetFlag<OBJECT_PERSISTENT>, 2},
        {"object_set_mask", F_ObjectSetIndex<&CObjectType::maskIndex>, 2},
    };
    Function_AddTable(kBuiltins);
}
