// Instance iteration: turns a target (self, other, all, global, an instance
// id or an object index with its descendants) into a sequence of candidates.
// Object changes and activation changes reach the room and object lists only
// between phases, so an object target also walks the pending lists.
//
// Consumers skip candidates flagged destroyed, deactivated or waiting for
// delayed destruction (INSTANCE_SKIP_MASK):
//   for (InstanceIterator_Init(&it, target, self, other, false);
//        CScriptObject* c = InstanceIterator_Current(&it); InstanceIterator_Advance(&it)) ...
#pragma once
#include "Files/World/Instance.h"

struct InstanceIterator {
    InstanceListNode* node;              // mode 0
    CInstance*        roomInstance;      // mode -2
    CInstance*        inactiveInstance;  // mode 3
    CObjectType*      objectType;
    CScriptObject*    single;            // mode -1: an instance or the global object
    int               target;
    int               mode;              // -1 single, -2 all, 0 family list, 1 changed, 2 activation, 3 inactive
    int               position;
    bool              includeInactive;
    InstanceListNode* endNode;           // last family node when the walk began
};

InstanceIterator* InstanceIterator_Init(InstanceIterator* it, int target, CScriptObject* self,
                                        CScriptObject* other, bool includeInactive);
CScriptObject*    InstanceIterator_Current(InstanceIterator* it);
void              InstanceIterator_Advance(InstanceIterator* it);

// The first eligible instance of an object (or a descendant): family list,
// then changed-object list, then activation-change set.
CInstance* InstanceIterator_FirstEligible(int objectIndex);
