/*
 * Walks the instances a target stands for, one candidate per Current and Advance pair. Init turns
 * a single target, the room list or an object's family list into a starting mode. An object target
 * then runs through the modes in order: family list, changed objects, activation changes and, on
 * request, the room's inactive list. Current does the searching and leaves the iterator on its
 * match; Advance steps past it. FirstEligible makes a similar search without an iterator and
 * applies the skip mask itself.
 */
#include "Files/World/InstanceIterator.h"
#include "Files/World/Room.h"

InstanceIterator* InstanceIterator_Init(InstanceIterator* it, int target, CScriptObject* self,
                                        CScriptObject* other, bool includeInactive)
{
    *it = InstanceIterator{};
    it->target = target;
    // The default is a single null candidate, so a target that no branch below takes, such as -4,
    // gives an empty walk.
    it->mode = -1;
    it->includeInactive = includeInactive;
    if (target == -1) it->single = self;
    else if (target == -2) it->single = other;
    else if (target == -3) {
        if (Room_Current) {
            it->mode = -2;
            it->roomInstance = Room_Current->activeFirst;
        }
    } else if (target == -5) it->single = g_GlobalInstance;
    else if (target > 99999) it->single = Instance_Find(target);
    else if (target >= 0) {
        it->mode = 0;
        it->objectType = ObjectType_Find(target);
        if (it->objectType) {
            it->node = it->objectType->familyInstances.first;
            it->endNode = it->objectType->familyInstances.last;
        }
        // An unknown index or an object without instances goes straight to the changed objects,
        // since the pending lists can still hold matches.
        if (!it->node || !it->node->instance) it->mode = 1;
    }
    return it;
}

static void Iterator_EnterInactive(InstanceIterator* it)
{
    it->mode = 3;
    it->position = 0;
    it->inactiveInstance = (it->includeInactive && Room_Current) ? Room_Current->inactiveFirst : nullptr;
}

CScriptObject* InstanceIterator_Current(InstanceIterator* it)
{
    switch (it->mode) {
    case -1: return it->single;
    case -2: return it->roomInstance;
    case 0: return it->node ? it->node->instance : nullptr;
    case 1:
        // The position stays on the match, so calling Current again gives the same instance until
        // Advance moves on.
        for (; it->position < Instance_ChangedObjects.count; ++it->position) {
            CInstance* inst = Instance_ChangedObjects.items[it->position];
            if (Instance_MatchesObject(inst, it->target)) return inst;
        }
        it->mode = 2;
        it->position = 0;
        [[fallthrough]];
    case 2:
        for (; it->position < ActivationSet_Count(); ++it->position) {
            CInstance* inst = ActivationSet_At(it->position);
            // An entry counts only while its flag still says it is in the inactive list.
            if ((inst->flags & INSTANCE_IN_INACTIVE_LIST) && Instance_MatchesObject(inst, it->target)) return inst;
        }
        Iterator_EnterInactive(it);
        [[fallthrough]];
    case 3:
        // The match is stored back, so Advance continues from its roomNext instead of repeating
        // the search.
        for (CInstance* inst = it->inactiveInstance; inst; inst = inst->roomNext)
            if (Instance_MatchesObject(inst, it->target)) return it->inactiveInstance = inst;
        it->inactiveInstance = nullptr;
        return nullptr;
    default: return nullptr;
    }
}

void InstanceIterator_Advance(InstanceIterator* it)
{
    switch (it->mode) {
    case 0:
        // Instances created while the walk runs join the list after the node
        // that was last when it began: they are not visited, so a body that
        // makes instances of the object it walks still ends.
        if (!it->node || it->node == it->endNode) it->node = nullptr;
        else it->node = it->node->next;
        if (!it->node || !it->node->instance) {
            it->mode = 1;
            it->position = 0;
        }
        break;
    case 1:
        if (it->position + 1 < Instance_ChangedObjects.count) it->position += 1;
        else {
            it->mode = 2;
            it->position = 0;
        }
        break;
    case 2:
        if (it->position + 1 < ActivationSet_Count()) it->position += 1;
        else Iterator_EnterInactive(it);
        break;
    case 3:
        if (it->inactiveInstance) it->inactiveInstance = it->inactiveInstance->roomNext;
        break;
    case -2:
        // The link is read after the loop body has run, so the current instance must still be in
        // the room list by then.
        if (it->roomInstance) it->roomInstance = it->roomInstance->roomNext;
        break;
    case -1: it->single = nullptr; break;
    default: break;
    }
}

CInstance* InstanceIterator_FirstEligible(int objectIndex)
{
    if (CObjectType* t = ObjectType_Find(objectIndex))
        for (InstanceListNode* n = t->familyInstances.first; n; n = n->next)
            if (n->instance && !(n->instance->flags & INSTANCE_SKIP_MASK)) return n->instance;
    for (int i = 0; i < Instance_ChangedObjects.count; ++i) {
        CInstance* inst = Instance_ChangedObjects.items[i];
        if (!(inst->flags & INSTANCE_SKIP_MASK) && Instance_MatchesObject(inst, objectIndex)) return inst;
    }
    // Unlike mode 2 of the iterator, this takes entries whether or not they are flagged as in the
    // inactive list.
    for (int i = 0; i < ActivationSet_Count(); ++i) {
        CInstance* inst = ActivationSet_At(i);
        if (!(inst->flags & INSTANCE_SKIP_MASK) && Instance_MatchesObject(inst, objectIndex)) return inst;
    }
    return nullptr;
}
