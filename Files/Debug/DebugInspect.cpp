// Reading instances, structs and arrays for the IDE: the instance record
// (fixed built-in fields, then the instance's variables), struct members
// along the prototype chain, and array elements. Handles the IDE sends back
// are looked up among the live script objects before anything is read
// through them.
#include "Files/Debug/Debugger.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include "Files/World/World.h"

#include <cmath>
#include <cstring>

namespace {

// Answers the IDE's requests to look at instances, structs and arrays, writing what it finds into
// the reply. The three command readers at the end take a checked count, echo each id or handle,
// and send a zero flag or length when nothing live matches, so one stale item does not spoil the
// rest. Struct and array handles are raw addresses and are matched against the collector's table
// before use, while instances are found by id. Instance and struct variables go through one shared
// member walk, which differs only in its filter and in how it writes names.
constexpr uint32_t kLayerRefTag = 0x8000006;

// The live object at the address, or null: the collector's table is
// searched, nothing at the address is read first.
CScriptObject* LiveObject(uint64_t handle)
{
    if (!handle) return nullptr;
    // The scan covers the table's whole capacity and steps over null slots, so each handle costs
    // up to a full pass.
    for (int32_t i = 0; i < g_GCObjects.capacity; ++i) {
        CScriptObject* o = g_GCObjects.objects[i];
        if (o && uint64_t(reinterpret_cast<uintptr_t>(o)) == handle) return o;
    }
    return nullptr;
}

// The live array at the address, found through the holders of the table.
ScriptArray* LiveArray(uint64_t handle)
{
    if (!handle) return nullptr;
    // Arrays are not compared with table entries directly: one that no live holder points to is
    // not found, and its request is answered with length 0.
    for (int32_t i = 0; i < g_GCObjects.capacity; ++i) {
        CScriptObject* o = g_GCObjects.objects[i];
        // The kind must be checked before the cast, since other objects in the table have no
        // m_array to read.
        if (!o || o->m_kind != OBJKIND_ARRAYHOLDER) continue;
        ScriptArray* a = static_cast<ArrayHolder*>(o)->m_array;
        if (a && uint64_t(reinterpret_cast<uintptr_t>(a)) == handle) return a;
    }
    return nullptr;
}

// A user variable: its slot id while the dump named it, else -1 and its
// name.
void WriteSlotName(DebugWriter& out, int32_t id)
{
    // The bound is set by the last state dump. If it is base + 40, slot base + 39 goes out as its
    // id alone, while base + 40 goes out as -1 and its name. Built-in ids below the base also go
    // out as bare ids.
    if (id < Debugger_State().firstUnnamedSlot) {
        out.S32(id);
        return;
    }
    out.S32(-1);
    out.Text(Variable_GetName(id));
}

// Relies on the caller having checked the cell for null, which Debug_WriteMembers does before
// calling the filter.
bool IsSet(const SlotMapEntry& e) { return e.cell->Kind() != VALUE_UNSET; }

void WriteInstanceVars(DebugWriter& out, const CScriptObject* o)
{
    const size_t countAt = out.Position();
    out.U32(0);
    // The members are written while the arguments are evaluated, so the patch comes after them. A
    // null object gives a count of 0.
    out.Patch32(countAt, Debug_WriteMembers(out, o ? o->m_members : nullptr, IsSet, WriteSlotName));
}

float PathField(const CInstance* in, float InstancePathState::*field, float none)
{
    return in->pathState ? in->pathState->*field : none;
}

} // namespace

// Writes no count of its own: the caller reserves the word, and patches or sums the returned
// number. A null map returns 0.
uint32_t Debug_WriteMembers(DebugWriter& out, const SlotMap* map, bool (*keep)(const SlotMapEntry& e),
                            void (*writeName)(DebugWriter& out, int32_t id))
{
    uint32_t n = 0;
    for (int32_t i = 0; map && i < map->capacity; ++i) {
        const SlotMapEntry& e = map->entries[i];
        if (!e.hash || !e.cell || !keep(e)) continue;
        writeName(out, e.id);
        Debug_WriteValue(out, e.cell);
        ++n;
    }
    return n;
}

// Unlike the instance and struct writers, this keeps unset members too and sends bare ids whatever
// the dump named. With on false only a zero count is sent.
void Debug_WriteObjectVars(DebugWriter& out, const CScriptObject* o, bool on)
{
    const size_t countAt = out.Position();
    out.U32(0);
    out.Patch32(countAt, Debug_WriteMembers(out, o && on ? o->m_members : nullptr, [](const SlotMapEntry&) { return true; },
                                            [](DebugWriter& w, int32_t id) { w.S32(id); }));
}

// The fields carry no tags, so their order and width are the format: adding or dropping one shifts
// everything after it. The instance is not const because its bounding box may be recomputed on the
// way.
void Debug_WriteInstance(DebugWriter& out, CInstance* in)
{
    out.U32(uint32_t(in->id));
    out.U32(uint32_t(in->objectIndex));
    for (float f : {in->x, in->y, in->direction, in->friction, in->gravity, in->gravityDirection, in->hspeed, in->vspeed, in->speed,
                    in->xprevious, in->yprevious})
        out.F32(f);
    out.U32(uint32_t(in->spriteIndex));
    out.F32(in->imageAlpha);
    out.F32(in->imageAngle);
    out.U32(in->imageBlend);
    out.F32(Instance_GetImageIndex(in));
    out.U32(uint32_t(Instance_GetImageNumber(in)));
    out.F32(in->imageSpeed);
    out.F32(in->imageXScale);
    out.F32(in->imageYScale);
    // The twelve alarms are fields 23 to 34, counting the id as field 1.
    for (int a = 0; a < 12; ++a) out.U32(uint32_t(in->alarm[a]));
    // Path and timeline values share this optional state. Without it the path index is all ones,
    // the scale 1 and the other path fields 0.
    const InstancePathState* p = in->pathState;
    out.U32(p ? uint32_t(p->pathIndex) : 0xFFFFFFFFu);
    out.F32(PathField(in, &InstancePathState::pathPosition, 0));
    out.F32(PathField(in, &InstancePathState::pathPositionPrevious, 0));
    out.U32(p ? uint32_t(p->pathEndAction) : 0);
    out.F32(PathField(in, &InstancePathState::pathScale, 1));
    out.F32(PathField(in, &InstancePathState::pathSpeed, 0));
    out.F32(PathField(in, &InstancePathState::pathOrientation, 0));
    out.F32(in->xstart);
    out.F32(in->ystart);
    out.U32((in->flags & INSTANCE_PERSISTENT) ? 1 : 0);
    out.F32(in->depth);
    out.U32((in->flags & INSTANCE_VISIBLE) ? 1 : 0);
    out.S32(in->maskIndex);
    out.U32((in->flags & INSTANCE_SOLID) ? 1 : 0);
    // A box marked dirty is recomputed first, or the four edges below would describe an earlier
    // position or shape.
    if (in->flags & INSTANCE_BBOX_DIRTY) Instance_ComputeBox(in, false);
    for (float f : {in->bboxTop, in->bboxBottom, in->bboxLeft, in->bboxRight}) out.F32(f);
    const SpriteMask* sprite = InstanceGeometry_Sprite(in->spriteIndex);
    // Sizes keep the sign of the scale: a sprite 32 wide at scale -2 sends -64. Without a sprite
    // all four values are 0.
    out.F32(sprite ? float(sprite->width) * in->imageXScale : 0);
    out.F32(sprite ? float(sprite->height) * in->imageYScale : 0);
    out.F32(sprite ? float(sprite->originX) * in->imageXScale : 0);
    out.F32(sprite ? float(sprite->originY) * in->imageYScale : 0);
    // Fields 57 to 74 tell of the physics body; none is read here yet, so
    // they are the zeros an instance without a body has.
    for (int f = 57; f <= 74; ++f) out.U32(0);
    out.U32(p ? uint32_t(p->timelineIndex) : 0xFFFFFFFFu);
    out.U32((in->flags & INSTANCE_TIMELINE_RUNNING) ? 1 : 0);
    out.F32(p ? p->timelineSpeed : -1);
    out.F32(p ? p->timelinePosition : -1);
    out.U32((in->flags & INSTANCE_TIMELINE_LOOP) ? 1 : 0);
    RValue layer;
    layer.flags = 0;
    layer.kind = VALUE_REF;
    // The tag fills the upper half and the layer id the lower: layer 5 gives 0x0800000600000005.
    // An instance on no layer still sends a reference, with an all-ones lower half.
    layer.i64 = int64_t(uint64_t(kLayerRefTag) << 32 | ((in->flags & INSTANCE_ON_LAYER) && in->layer >= 0 ? uint32_t(in->layer) : 0xFFFFFFFFu));
    Debug_WriteValue(out, &layer);
    RValue sequence;
    sequence.flags = 0;
    if (in->sequenceInstance) {
        sequence.kind = VALUE_OBJECT;
        sequence.obj = in->sequenceInstance;
    } else {
        sequence.kind = VALUE_UNDEFINED;
        sequence.ptr = nullptr;
    }
    Debug_WriteValue(out, &sequence);
    out.U32((in->flags & INSTANCE_UI_SPACE1) ? 1 : 0);
    // The second flag wins: with both set, the field above is 1 and this one is 2.
    out.U32((in->flags & INSTANCE_UI_SPACE2) ? 2 : ((in->flags & INSTANCE_UI_SPACE1) ? 1 : 0));
    WriteInstanceVars(out, in);
}

void Debug_WriteStruct(DebugWriter& out, const CScriptObject* object)
{
    const size_t countAt = out.Position();
    out.U32(0);
    uint32_t n = 0;
    for (const CScriptObject* o = object; o; o = o->m_prototype) {
        const char* cls = o->m_className;
        // Only this object's own members are skipped; the loop still moves on to its prototype.
        if (cls && (std::strcmp(cls, "[[Instance]]") == 0 || std::strcmp(cls, "[[Method]]") == 0)) continue;
        // Counts add up along the chain without removing duplicates, so a name set on both an
        // object and its prototype is sent twice.
        n += Debug_WriteMembers(out, o->m_members, IsSet, [](DebugWriter& w, int32_t id) { w.Text(Variable_GetName(id)); });
    }
    out.Patch32(countAt, n);
}

// Command 7.
void Debug_ReadInstances(DebugReader& in, DebugWriter& out)
{
    const uint32_t n = in.Count("instance count", 4);
    out.U32(n);
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t id = in.S32("instance id");
        out.U32(uint32_t(id));
        // A negative id is answered as not found without a lookup.
        CInstance* instance = id >= 0 ? Instance_Find(id) : nullptr;
        if (!instance) {
            out.U32(0);
            continue;
        }
        out.U32(1);
        Debug_WriteInstance(out, instance);
    }
}

// Command 8.
void Debug_ReadStructs(DebugReader& in, DebugWriter& out)
{
    const uint32_t n = in.Count("struct count", 8);
    out.U32(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t handle = in.U64("struct handle");
        out.U64(handle);
        const CScriptObject* o = LiveObject(handle);
        if (!o || o->m_kind >= OBJKIND_COUNT) {
            out.U32(0);
            continue;
        }
        out.U32(1);
        Debug_WriteStruct(out, o);
    }
}

// Command 12.
void Debug_ReadArrays(DebugReader& in, DebugWriter& out)
{
    // Each item takes 12 bytes, an 8-byte handle and a 4-byte word.
    const uint32_t n = in.Count("array count", 12);
    out.U32(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t handle = in.U64("array handle");
        // The word is unused but must be consumed, or the next handle would be read from the wrong
        // place.
        in.S32("array word");
        out.U64(handle);
        const ScriptArray* a = LiveArray(handle);
        const uint32_t length = a && a->elements && a->length > 0 ? uint32_t(a->length) : 0;
        // Three elements send 3, 0, 3 and then the values; an array that is not found sends three
        // zeros.
        out.U32(length);
        out.U32(0);
        out.U32(length);
        for (uint32_t e = 0; e < length; ++e) Debug_WriteValue(out, &a->elements[e]);
    }
}
