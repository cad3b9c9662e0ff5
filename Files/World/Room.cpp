#include "Files/World/Room.h"
#include "Files/World/Instance.h"

CRoom* Room_Current;

static void Link_Head(CInstance*& first, CInstance*& last, int& count, CInstance* inst)
{
    inst->roomPrev = nullptr;
    inst->roomNext = first;
    if (first) first->roomPrev = inst;
    else last = inst;
    first = inst;
    count += 1;
}

static void Link_Remove(CInstance*& first, CInstance*& last, int& count, CInstance* inst)
{
    if (inst->roomPrev) inst->roomPrev->roomNext = inst->roomNext;
    else if (first == inst) first = inst->roomNext;
    else return;   // not on this list
    if (inst->roomNext) inst->roomNext->roomPrev = inst->roomPrev;
    else last = inst->roomPrev;
    inst->roomPrev = inst->roomNext = nullptr;
    count -= 1;
}

void Room_LinkActive(CRoom* room, CInstance* inst)
{
    Link_Head(room->activeFirst, room->activeLast, room->activeCount, inst);
    inst->flags &= ~uint32_t(INSTANCE_IN_INACTIVE_LIST);
}

void Room_LinkInactive(CRoom* room, CInstance* inst)
{
    Link_Head(room->inactiveFirst, room->inactiveLast, room->inactiveCount, inst);
    inst->flags |= INSTANCE_IN_INACTIVE_LIST;
}

void Room_Unlink(CRoom* room, CInstance* inst)
{
    if (inst->flags & INSTANCE_IN_INACTIVE_LIST)
        Link_Remove(room->inactiveFirst, room->inactiveLast, room->inactiveCount, inst);
    else
        Link_Remove(room->activeFirst, room->activeLast, room->activeCount, inst);
}

void Room_ApplyActivation()
{
    CRoom* room = Room_Current;
    for (int i = 0; room && i < ActivationSet_Count(); ++i) {
        CInstance* inst = ActivationSet_At(i);
        const bool inactiveList = inst->flags & INSTANCE_IN_INACTIVE_LIST;
        const bool deactivated = inst->flags & INSTANCE_DEACTIVATED;
        if (deactivated && !inactiveList) {
            Room_Unlink(room, inst);
            Room_LinkInactive(room, inst);
            // Deactivated instances leave their object's lists; iteration
            // finds them through the inactive list when asked to.
            if (inst->objectType) CObjectType::RemoveInstance(inst->objectType, inst);
        } else if (!deactivated && inactiveList) {
            Room_Unlink(room, inst);
            Room_LinkActive(room, inst);
            if (inst->objectType) CObjectType::AddInstance(inst->objectType, inst);
        }
    }
    ActivationSet_Clear();
}

CInstance* Room_AddNewInstance(CRoom* room, float x, float y, int objectIndex)
{
    auto* inst = new CInstance(x, y, Instance_NextId(), objectIndex, true);
    InstanceIdMap_Add(inst);
    if (room) Room_LinkActive(room, inst);
    return inst;
}

void Room_DeleteInstance(CRoom* room, CInstance* inst)
{
    if (room) Room_Unlink(room, inst);
    InstanceIdMap_Remove(inst);
    delete inst;
}
