// The instance section of a rollback state: the writer of the room's managed
// instances, the reader that restores them in place, and the reader of
// free-standing copies for the comparison.
#include "multiplayer/RollbackState.h"

#include "Platform/MemoryManager.h"
#include <cstring>
#include <iterator>
#include <unordered_set>

namespace {

// Masked out of the flags word when a record is written, so instances that differ only in these
// two bits give the same bytes.
constexpr uint32_t kUnsavedFlags = INSTANCE_ON_LAYER | INSTANCE_IN_TREE;

bool Saved(const CInstance* i)
{
    return (i->flags & INSTANCE_MANAGED) && !(i->flags & (INSTANCE_DESTROYED | INSTANCE_DELAYED_DESTROY));
}

// The fixed fields of an instance record, in record order.
struct InstanceRecord {
    uint32_t flags;
    int32_t objectIndex, spriteIndex;
    // Sized from the field tables, so a field added there changes writer and reader together.
    // kRollbackInstanceFixedBytes must then be changed by hand: 12 bytes up to here, 36 for these
    // nine floats, 8 for blend and mask, 72 for the eighteen after it, 4 + 48 + 4 for persistent,
    // alarms and hasPath, and 2 + 4 at the end make 190.
    float beforeBlend[std::size(kRollbackFloatsBeforeBlend)];
    uint32_t blend;
    int32_t maskIndex;
    float afterMask[std::size(kRollbackFloatsAfterMask)];
    int32_t persistent;
    int32_t alarm[12];
    int32_t hasPath;
    // Filled only when hasPath is above 0 and otherwise left uninitialised, so test hasPath before
    // using it. It adds 13 words, 52 bytes, to the record.
    InstancePathState path;
    int16_t mouseOver;
    float lastImageNumber;
};

bool ReadRecord(StateIn& in, InstanceRecord* r)
{
    // The order must match WriteInstance field for field, as the data carries no tags. After the
    // first failed read, ok keeps the later ones from running, and the record is then only partly
    // filled.
    bool ok = in.U32(&r->flags) && in.S32(&r->objectIndex) && in.S32(&r->spriteIndex);
    for (float& f : r->beforeBlend) ok = ok && in.F32(&f);
    ok = ok && in.U32(&r->blend) && in.S32(&r->maskIndex);
    for (float& f : r->afterMask) ok = ok && in.F32(&f);
    ok = ok && in.S32(&r->persistent);
    for (int32_t& a : r->alarm) ok = ok && in.S32(&a);
    ok = ok && in.S32(&r->hasPath);
    if (ok && r->hasPath > 0) {
        InstancePathState& p = r->path;
        ok = in.S32(&p.pathIndex) && in.F32(&p.pathPosition) && in.F32(&p.pathPositionPrevious) &&
             in.F32(&p.pathSpeed) && in.F32(&p.pathScale) && in.F32(&p.pathOrientation) && in.S32(&p.pathEndAction) &&
             in.F32(&p.pathOriginX) && in.F32(&p.pathOriginY) && in.S32(&p.timelineIndex) &&
             in.F32(&p.timelinePositionPrevious) && in.F32(&p.timelinePosition) && in.F32(&p.timelineSpeed);
    }
    return ok && in.S16(&r->mouseOver) && in.F32(&r->lastImageNumber);
}

// Every variable of the instance unset: what the record does not hold did
// not exist at its frame.
void UnsetVariables(CInstance* instance)
{
    SlotMap* map = instance->m_members;
    if (!map) return;
    for (int32_t i = 0; i < map->capacity; ++i) {
        SlotMapEntry& e = map->entries[i];
        // The slots and their cells stay in the table; only the values go, each released before it
        // is overwritten so that what it refers to is not leaked.
        if (e.hash == 0 || !e.cell || e.cell->Kind() == VALUE_UNSET) continue;
        ValueRelease(e.cell);
        *e.cell = RValue_Unset();
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Writer.

bool StateWriter::WriteInstance(StateOut& out, CInstance* i)
{
    // The four box edges are among the floats written below, so a box marked out of date is
    // computed first; otherwise its old edges would go into the state.
    if (i->flags & INSTANCE_BBOX_DIRTY) Instance_ComputeBoundingBox(i, true);
    out.U32(i->flags & ~kUnsavedFlags);
    out.S32(i->objectIndex);
    out.S32(i->spriteIndex);
    for (const RollbackFloatField& f : kRollbackFloatsBeforeBlend) out.F32(i->*f.field);
    out.U32(i->imageBlend);
    out.S32(i->maskIndex);
    for (const RollbackFloatField& f : kRollbackFloatsAfterMask) out.F32(i->*f.field);
    // Also present as a bit of the flags word, but the reader applies this word after the flags,
    // so this one decides.
    out.S32((i->flags & INSTANCE_PERSISTENT) ? 1 : 0);
    for (int a : i->alarm) out.S32(a);
    if (const InstancePathState* p = i->pathState) {
        out.S32(1);
        out.S32(p->pathIndex);
        for (float f : {p->pathPosition, p->pathPositionPrevious, p->pathSpeed, p->pathScale, p->pathOrientation})
            out.F32(f);
        out.S32(p->pathEndAction);
        out.F32(p->pathOriginX);
        out.F32(p->pathOriginY);
        out.S32(p->timelineIndex);
        for (float f : {p->timelinePositionPrevious, p->timelinePosition, p->timelineSpeed}) out.F32(f);
    } else {
        out.S32(0);
    }
    out.S16(i->mouseOver);
    out.F32(i->frameCountCache);
    // The number of variables is known only after they are written, so a 0 holds its place and is
    // patched afterwards. An instance without a table keeps the 0.
    const size_t countAt = out.Size();
    out.S32(0);
    if (i->m_members) {
        int32_t count = 0;
        if (!WriteVariables(out, i, i->m_members, &count)) return false;
        out.PatchS32(countAt, count);
    }
    return true;
}

bool RollbackState_WriteInstances(StateOut& out, uint8_t** ids, int32_t* idsLen, int32_t* count)
{
    // One list gives the id block, the records and the writer's positions, so record k belongs to
    // id k in all three.
    std::vector<CInstance*> saved;
    if (CRoom* room = Room_Current)
        for (CInstance* i = room->activeFirst; i; i = i->roomNext)
            if (Saved(i)) saved.push_back(i);
    const int32_t n = (int32_t)saved.size();
    // A count and then the ids, four bytes each: three instances make 16 bytes.
    const size_t blockBytes = 4 + 4 * saved.size();
    auto* block = static_cast<int32_t*>(MemMgr_Alloc(blockBytes));
    if (!block) {
        Error_OutOfMemory(blockBytes);
        return false;
    }
    block[0] = n;
    for (int32_t k = 0; k < n; ++k) block[k + 1] = saved[(size_t)k]->id;
    *ids = reinterpret_cast<uint8_t*>(block);
    *idsLen = (int32_t)blockBytes;
    *count = n;

    StateWriter writer(saved);
    out.S32(n);
    // The block already belongs to the caller by now, so it has to be freed even when a record
    // fails and the result is false.
    for (CInstance* i : saved)
        if (!writer.WriteInstance(out, i)) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Reader.

bool StateReader::ReadInstance(StateIn& in, CInstance* i, bool setObject)
{
    // The whole record is read before the instance is changed, so data cut short within the fixed
    // fields leaves the instance as it was. A failure among the variables comes after those fields
    // are applied.
    InstanceRecord r;
    if (!ReadRecord(in, &r)) return false;
    if (setObject) {
        // A detached instance gets the bare number, with no object lookup and no SetObjectIndex,
        // because it belongs to no room.
        if (m_detached) {
            i->objectIndex = r.objectIndex;
        } else {
            // A state names only objects of this game.
            if (!ObjectType_Find(r.objectIndex)) return false;
            i->SetObjectIndex(r.objectIndex, !(r.flags & INSTANCE_DEACTIVATED));
        }
    }
    if (m_detached) i->flags = r.flags;
    else Instance_RestoreFlags(i, r.flags);
    i->spriteIndex = r.spriteIndex;
    for (size_t k = 0; k < std::size(kRollbackFloatsBeforeBlend); ++k)
        i->*kRollbackFloatsBeforeBlend[k].field = r.beforeBlend[k];
    i->imageBlend = r.blend;
    i->maskIndex = r.maskIndex;
    for (size_t k = 0; k < std::size(kRollbackFloatsAfterMask); ++k)
        i->*kRollbackFloatsAfterMask[k].field = r.afterMask[k];
    // Runs after the flags have been restored, since either way of restoring them could otherwise
    // undo this bit.
    if (r.persistent > 0) i->flags |= INSTANCE_PERSISTENT;
    else i->flags &= ~uint32_t(INSTANCE_PERSISTENT);
    // The length is that of the instance's array, so both arrays must stay twelve 32-bit integers.
    std::memcpy(i->alarm, r.alarm, sizeof i->alarm);
    if (r.hasPath > 0) {
        const InstancePathState& p = r.path;
        i->SetPathIndex(p.pathIndex);
        i->SetPathPosition(p.pathPosition);
        i->SetPathPositionPrevious(p.pathPositionPrevious);
        i->SetPathSpeed(p.pathSpeed);
        i->SetPathScale(p.pathScale);
        i->SetPathOrientation(p.pathOrientation);
        i->SetPathEndAction(p.pathEndAction);
        i->SetPathOriginX(p.pathOriginX);
        i->SetPathOriginY(p.pathOriginY);
        i->SetTimelineIndex(p.timelineIndex);
        i->SetTimelinePrevPosition(p.timelinePositionPrevious);
        i->SetTimelinePosition(p.timelinePosition);
        i->SetTimelineSpeed(p.timelineSpeed);
    }
    i->mouseOver = r.mouseOver;
    i->frameCountCache = r.lastImageNumber;
    // Has to come before ReadVariables, or it would wipe the values just restored.
    UnsetVariables(i);
    return ReadVariables(in, i, i);
}

bool RollbackState_ReadInstances(StateIn& in, const uint8_t* idBlock, int32_t idsLen)
{
    CRoom* room = Room_Current;
    if (!room) return false;
    std::vector<int32_t> ids;
    // Without a block, ids stays empty and no instance is wanted: the walk below finds nothing to
    // keep, and every record is made as a new instance.
    if (idBlock) {
        int32_t n = 0;
        if (idsLen < 4) return false;
        std::memcpy(&n, idBlock, 4);
        // Checked before the resize, so a damaged count cannot ask for a huge allocation or a copy
        // past the block. A block of 16 bytes allows at most (16 - 4) / 4 = 3 ids.
        if (n < 0 || (int64_t)n > ((int64_t)idsLen - 4) / 4) return false;
        ids.resize((size_t)n);
        if (n > 0) std::memcpy(ids.data(), idBlock + 4, 4 * (size_t)n);
    }
    const std::unordered_set<int32_t> wanted(ids.begin(), ids.end());
    std::unordered_map<int32_t, CInstance*> found;
    const int64_t loaded = Room_CurrentRollbackFrame();
    for (CInstance* i = room->activeFirst; i;) {
        // Taken first, because destroying the instance may unlink it from the list being walked.
        CInstance* next = i->roomNext;
        if (i->flags & INSTANCE_MANAGED) {
            if (wanted.count(i->id)) {
                found[i->id] = i;
            } else if (!((i->flags & INSTANCE_DELAYED_DESTROY) && i->destroyFrame <= loaded)) {
                // Reached by unwanted managed instances, except those whose deferred destruction
                // dates from the loaded frame or before. With frame 100 loaded, a destroyFrame of
                // 98 is left alone and one of 103 is destroyed here.
                Instance_DestroyTargets(i, i, -1, false, true);
            }
        }
        i = next;
    }
    // Deactivated since the saved frame: taken back, not made again.
    for (CInstance* i = room->inactiveFirst; i; i = i->roomNext)
        if ((i->flags & INSTANCE_MANAGED) && wanted.count(i->id) && !found.count(i->id)) found[i->id] = i;

    StateReader reader(ids);
    int32_t count = 0;
    // The walk above has already changed the room, so a false from here on does not mean that the
    // room is as it was before the call.
    if (!in.S32(&count)) return false;
    const size_t minRecord = kRollbackInstanceFixedBytes + 4;
    if (idBlock || count == 0) {
        // Records carry no id and are matched by position alone, so a count that differs from the
        // list would give instances the wrong data.
        if (idBlock && count != (int32_t)ids.size()) return false;
        if (!in.Fits((int32_t)ids.size(), minRecord)) return false;
        for (int32_t id : ids) {
            auto it = found.find(id);
            if (it != found.end()) {
                CInstance* i = it->second;
                // Must precede ReadInstance, which replaces the flags tested here with the saved
                // ones.
                if (i->flags & (INSTANCE_DEACTIVATED | INSTANCE_IN_INACTIVE_LIST)) Room_ReactivateForRollback(room, i);
                if (!reader.ReadInstance(in, i, false)) return false;
            } else {
                CInstance* i = Instance_CreateInternal(0, 0);
                if (!i || !reader.ReadInstance(in, i, true)) return false;
            }
        }
    } else {
        if (!in.Fits(count, minRecord)) return false;
        for (int32_t k = 0; k < count; ++k) {
            CInstance* i = Instance_CreateInternal(0, 0);
            if (!i || !reader.ReadInstance(in, i, true)) return false;
        }
    }
    // Comes last because a value may name an instance whose record follows later; only now do all
    // of them exist.
    return reader.CompletePending();
}

bool RollbackState_ReadDetachedInstances(StateIn& in, std::vector<CInstance*>* out)
{
    int32_t count = 0;
    if (!in.S32(&count) || !in.Fits(count, kRollbackInstanceFixedBytes + 4)) return false;
    StateReader reader;
    reader.SetDetached(true);
    // The highest object index serves just for construction; ReadInstance then stores the record's
    // own index.
    const int hidden = ObjectType_Count() - 1;
    try {
        for (int32_t k = 0; k < count; ++k) {
            auto* i = new CInstance(0, 0, 0, hidden, false);
            // Added before it is read, so that an instance whose record fails is still in the list
            // for RollbackState_FreeDetached.
            out->push_back(i);
            if (!reader.ReadInstance(in, i, true)) return false;
        }
    } catch (const QVKVLException&) {
        // The errors the value reader raises for damaged data.
        return false;
    }
    return true;
}

// The list is emptied as well, so a second call deletes nothing twice.
void RollbackState_FreeDetached(std::vector<CInstance*>* instances)
{
    for (CInstance* i : *instances) delete i;
    instances->clear();
}
