// Rooms and instances in saved games: the record of one instance, the view
// and room blocks, and putting the rooms read from a save in place of the
// running ones. Reading never touches the running game: a room is read into
// a fresh record whose instances join no map, list or layer, so a save that
// does not read through is thrown away whole.
#include "Files/World/Room.h"
#include "Files/Layers/Structure/LayerStructure.h"
#include "Files/IO/Files.h"
#include "Files/Script/Script.h"
#include "Files/World/Instance.h"
#include "Files/World/InstanceTree.h"
#include "Platform/MemoryManager.h"
#include "Files/World/WorldState.h"

#include <algorithm>
#include <vector>

namespace {

// Bits of a saved flags word that describe the instance itself; the rest
// say which list, tree, layer or sequence holds it, and those are set again
// as the instance is placed.
constexpr uint32_t kSavedFlagBits =
    INSTANCE_DEACTIVATED | INSTANCE_CREATED | INSTANCE_BBOX_DIRTY | INSTANCE_VISIBLE | INSTANCE_SOLID |
    INSTANCE_PERSISTENT | INSTANCE_PRECISE | INSTANCE_TIMELINE_RUNNING | INSTANCE_TIMELINE_LOOP |
    INSTANCE_OUTSIDE_ROOM | INSTANCE_SIMPLE_DRAW | INSTANCE_MANAGED | INSTANCE_DRAWN_BY_SEQUENCE;

// Smallest instance record: 44 fixed fields, the path flag, the layer id and
// the member count, 4 bytes each.
constexpr int kInstanceRecordMinBytes = 47 * 4;
// A view block is 17 values of 4 bytes.
constexpr int kViewBlockBytes = 17 * 4;

// Throws away a room read from a save (or replaced by one): its instances go
// without events, then the room.
void DiscardRoom(CRoom* room)
{
    if (!room) return;
    CRoom_DeleteActiveInstances(room, false);
    CRoom_DeleteInactiveInstances(room, false);
    CRoom_Delete(room);
}

bool ReadInstances(CRoom* room, SaveReader& in, bool inactive)
{
    const int32_t count = in.Count(kInstanceRecordMinBytes);
    const int hidden = ObjectType_Count() - 1;
    for (int32_t n = 0; n < count && in.Ok(); ++n) {
        auto* inst = new CInstance(0, 0, 0, hidden, false);
        if (inactive) Room_AppendInactive(room, inst);
        else Room_AppendActive(room, inst);
        if (!inst->ReadState(in)) return false;
    }
    return in.Ok();
}

} // namespace

// ---- Instance record ----------------------------------------------------

void CInstance::WriteState(CBufferBase* b)
{
    if (flags & INSTANCE_BBOX_DIRTY) Instance_ComputeBoundingBox(this, false);
    SaveWrite_S32(b, id);
    SaveWrite_U32(b, flags);
    SaveWrite_S32(b, objectIndex);
    SaveWrite_S32(b, spriteIndex);
    for (float f : {imageIndex, imageSpeed, imageXScale, imageYScale, imageAngle, imageAlpha}) SaveWrite_F32(b, f);
    SaveWrite_U32(b, imageBlend);
    SaveWrite_S32(b, maskIndex);
    for (float f : {depth, x, y, xstart, ystart, xprevious, yprevious, direction, speed, friction, gravityDirection,
                    gravity, hspeed, vspeed, bboxLeft, bboxRight, bboxTop, bboxBottom})
        SaveWrite_F32(b, f);
    SaveWrite_S32(b, (flags & INSTANCE_PERSISTENT) ? 1 : 0);
    SaveWrite_S32(b, (flags & INSTANCE_VISIBLE) ? 1 : 0);
    for (int a : alarm) SaveWrite_S32(b, a);
    const InstancePathState* p = pathState;
    SaveWrite_S32(b, p ? 1 : 0);
    if (p) {
        SaveWrite_S32(b, p->pathIndex);
        for (float f : {p->pathPosition, p->pathPositionPrevious, p->pathSpeed, p->pathScale, p->pathOrientation})
            SaveWrite_F32(b, f);
        SaveWrite_S32(b, p->pathEndAction);
        SaveWrite_F32(b, p->pathOriginX);
        SaveWrite_F32(b, p->pathOriginY);
        SaveWrite_S32(b, p->timelineIndex);
        for (float f : {p->timelinePositionPrevious, p->timelinePosition, p->timelineSpeed}) SaveWrite_F32(b, f);
    }
    SaveWrite_S32(b, layer);
    int members = 0;
    if (m_members)
        for (int i = 0; i < m_members->capacity; ++i)
            if (m_members->entries[i].hash != 0 && m_members->entries[i].cell) ++members;
    SaveWrite_S32(b, members);
    if (!members) return;
    for (int i = 0; i < m_members->capacity; ++i) {
        const SlotMapEntry& e = m_members->entries[i];
        if (e.hash == 0 || !e.cell) continue;
        SaveWrite_S32(b, e.id);
        RValue_Serialise(e.cell, b);
    }
}

bool CInstance::ReadState(SaveReader& in)
{
    id = in.S32();
    const uint32_t stored = in.U32();
    const int32_t object = in.S32();
    // An object index that names no object type cannot be linked anywhere.
    if (!in.Ok() || !ObjectType_Find(object)) {
        in.Fail();
        return false;
    }
    flags = (flags & ~kSavedFlagBits) | (stored & kSavedFlagBits);
    SetObjectIndex(object, false);
    frameCountCache = -1;
    spriteIndex = in.S32();
    for (float* f : {&imageIndex, &imageSpeed, &imageXScale, &imageYScale, &imageAngle, &imageAlpha}) *f = in.F32();
    imageBlend = in.U32();
    maskIndex = in.S32();
    for (float* f : {&depth, &x, &y, &xstart, &ystart, &xprevious, &yprevious, &direction, &speed, &friction,
                     &gravityDirection, &gravity, &hspeed, &vspeed, &bboxLeft, &bboxRight, &bboxTop, &bboxBottom})
        *f = in.F32();
    flags = in.Flag() ? flags | INSTANCE_PERSISTENT : flags & ~uint32_t(INSTANCE_PERSISTENT);
    flags = in.Flag() ? flags | INSTANCE_VISIBLE : flags & ~uint32_t(INSTANCE_VISIBLE);
    for (int& a : alarm) a = in.S32();
    if (in.Flag()) {
        SetPathIndex(in.S32());
        SetPathPosition(std::clamp(in.F32(), 0.0f, 1.0f));
        SetPathPositionPrevious(std::clamp(in.F32(), 0.0f, 1.0f));
        SetPathSpeed(in.F32());
        SetPathScale(in.F32());
        SetPathOrientation(in.F32());
        SetPathEndAction(in.S32());
        SetPathOriginX(in.F32());
        SetPathOriginY(in.F32());
        SetTimelineIndex(in.S32());
        SetTimelinePrevPosition(in.F32());
        SetTimelinePosition(in.F32());
        SetTimelineSpeed(in.F32());
    }
    layer = in.S32();
    // A member is at least its slot id and a kind word.
    const int32_t members = in.Count(8);
    for (int32_t n = 0; n < members && in.Ok(); ++n) {
        const int32_t slot = in.S32();
        // Only variables this game knows by name can be members: its own, and
        // the built-in variables an instance keeps as members (those past the
        // instance built-ins, which live in the instance's fields).
        const bool user = slot >= VARIABLE_USER_BASE && slot - VARIABLE_USER_BASE < g_VarNames.table.length;
        const bool builtinMember = VarNames_IsGlobalBuiltinId(slot) && slot < g_VarNames.builtinCount;
        if (!user && !builtinMember) in.Fail();
        RValue value;
        if (!in.Value(&value)) break;
        SetSlot(slot, &value);
        ValueFree(&value);
    }
    return in.Ok();
}

// ---- Views and rooms ------------------------------------------------------

namespace {

// A view's record in the room's block.
void View_WriteState(const RoomView& v, CBufferBase* b)
{
    SaveWrite_S32(b, v.visible ? 1 : 0);
    for (float f : {v.viewX, v.viewY, v.viewW, v.viewH}) SaveWrite_S32(b, int32_t(f));
    for (int32_t i : {v.portX, v.portY, v.portW, v.portH}) SaveWrite_S32(b, i);
    SaveWrite_F32(b, v.angle);
    for (int32_t i : {v.borderH, v.borderV, v.speedH, v.speedV, v.object, v.surface, v.camera}) SaveWrite_S32(b, i);
}

void View_ReadState(RoomView& v, SaveReader& in)
{
    v.visible = in.Flag();
    for (float* f : {&v.viewX, &v.viewY, &v.viewW, &v.viewH}) *f = float(in.S32());
    for (int32_t* i : {&v.portX, &v.portY, &v.portW, &v.portH}) *i = in.S32();
    v.angle = in.F32();
    for (int32_t* i : {&v.borderH, &v.borderV, &v.speedH, &v.speedV, &v.object, &v.surface, &v.camera}) *i = in.S32();
}

} // namespace

void Room_WriteState(CRoom* room, CBufferBase* b)
{
    if (room->physicsWorld) Error_Raise("ERROR: game_save unavailable for rooms using physics");
    b->WriteString(room->caption);
    SaveWrite_S32(b, room->width);
    SaveWrite_S32(b, room->height);
    SaveWrite_S32(b, room->speed);
    SaveWrite_S32(b, room->persistent ? 1 : 0);
    // The room's creation code is kept by index with the room's template;
    // its text is not part of a running room.
    b->WriteString(nullptr);
    SaveWrite_S32(b, room->viewsEnabled ? 1 : 0);
    for (const RoomView& v : room->views) View_WriteState(v, b);
    Layers_WriteState(room, b);
    SaveWrite_S32(b, room->activeCount);
    for (CInstance* i = room->activeFirst; i; i = i->roomNext) i->WriteState(b);
    SaveWrite_S32(b, room->inactiveCount);
    for (CInstance* i = room->inactiveFirst; i; i = i->roomNext) i->WriteState(b);
}

CRoom* Room_ReadState(SaveReader& in)
{
    CRoom* room = CRoom_New();
    room->caption = in.Text();
    room->width = in.S32();
    room->height = in.S32();
    room->speed = in.S32();
    room->persistent = in.Flag();
    MemMgr_Free(in.Text());
    room->viewsEnabled = in.Flag();
    if (in.Ok() && in.Buffer()->BytesLeft() < 8 * kViewBlockBytes) in.Fail();
    for (RoomView& v : room->views) View_ReadState(v, in);
    if (in.Ok() && !Layers_ReadState(room, in)) in.Fail();
    if (in.Ok()) ReadInstances(room, in, false);
    if (in.Ok()) ReadInstances(room, in, true);
    if (in.Ok()) return room;
    Room_DiscardSaved(room);
    return nullptr;
}

void Room_DiscardSaved(CRoom* room) { DiscardRoom(room); }

int32_t Room_HighestInstanceId(CRoom* const* rooms, int count)
{
    int32_t highest = -1;
    for (int r = 0; r < count; ++r)
        if (rooms[r])
            for (int list = 0; list < 2; ++list)
                for (CInstance* i = list ? rooms[r]->inactiveFirst : rooms[r]->activeFirst; i; i = i->roomNext)
                    highest = std::max(highest, int32_t(i->id));
    return highest;
}

void Room_InstallSaved(CRoom* const* rooms, int count, int current)
{
    // The rooms of the old state go without events.
    std::vector<CRoom*>& running = Room_RunningTable();
    for (CRoom*& r : running) {
        if (!r) continue;
        for (RoomView& v : r->views) v.camera = -1;
        if (r == Room_Current) Room_Current = nullptr;
        DiscardRoom(r);
        r = nullptr;
    }
    for (int i = 0; i < g_WorldState.persistentCount; ++i) {
        InstanceIdMap_Remove(g_WorldState.persistent[i]);
        delete g_WorldState.persistent[i];
    }
    g_WorldState.persistentCount = 0;
    InstanceTree_ResetAll();
    running.assign(rooms, rooms + count);
    Room_Current = (current >= 0 && current < count) ? running[size_t(current)] : nullptr;
    Room_CurrentIndex = Room_Current ? current : -1;
    CRoom* room = Room_Current;
    if (!room) return;
    for (int list = 0; list < 2; ++list)
        for (CInstance* i = list ? room->inactiveFirst : room->activeFirst; i; i = i->roomNext) {
            if (i->id >= 0 && Instance_Find(i->id)) continue;
            InstanceIdMap_Add(i);
            if (list) continue;
            if (i->objectType && !(i->flags & INSTANCE_DEACTIVATED)) CObjectType::AddInstance(i->objectType, i);
            Instance_ComputeBoundingBox(i, false);
            Instance_MarkForCollision(i);
        }
    // The layer maps are rebuilt and every instance goes on the layer it
    // names, or on a layer at its depth.
    Room_LayersStarted(room);
    InstanceTree_RebuildAll(true);
}
