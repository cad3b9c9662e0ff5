// The physics module: a room's physics world on Box2D, the bodies of
// instances, their collision events and the physics_* built-ins.
#pragma once
#include "Files/Host/Host.h"

struct PhysicsWorld;

// The module's record: registers the rooms' physics hooks, the instances'
// body hooks and the phy_* variables' operations.
const ModuleRecord& Physics_Module();

// One frame of the world: path motion, the steps of the frame, the
// write-back to instances and the collision events. frameRate is the room
// speed truncated to an integer; paths tells whether an instance follows a
// path.
void PhysicsWorld_Update(PhysicsWorld* world, int frameRate, bool paths);

// Registers the physics_* built-ins in their order.
void Physics_InitFunctions();
