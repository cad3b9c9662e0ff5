// The world's process-wide counters and switches that live outside the room,
// instance and tree records: one record.
#pragma once
#include <cstdint>

class CInstance;

// The tree skip mask outside a rollback game.
constexpr uint32_t TREE_DEFAULT_SKIP_MASK = 0x108003;

struct WorldState {
    // Events.
    int32_t eventDepth = 0;
    bool argumentRelative = false;   // the value behind argument_relative; cleared while an event's code runs

    // Instances and the trees.
    uint32_t memberHint = 0;         // instance variables the game declares
    bool roomListDirty[2] = {};
    bool keepAllInTree = false;      // a query targets all: nobody leaves the tree
    uint32_t treeSkipMask = TREE_DEFAULT_SKIP_MASK;  // rollback adds the managed bit while a game runs
    bool rollbackRunning = false;
    bool syncTestDeferral = false;   // a sync-test game defers managed destructions until it is torn down
    int32_t collisionPass = 0;
    // Game option: inclusive bounding boxes (InstanceGeometry_SetInclusiveBoxes).
    bool inclusiveBoxes = false;
    bool someManaged = false;        // a managed object was loaded (ObjectType_SetSomeManaged)

    // Rooms.
    bool firstRoomStarted = false;
    int32_t destroyedCount = 0;      // instances destroyed since the last purge
    int32_t delayedDestroyCount = 0;
    CInstance** persistent = nullptr;  // instances carried from room to room
    int32_t persistentCount = 0;
};
extern WorldState g_WorldState;
