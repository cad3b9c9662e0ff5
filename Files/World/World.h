// Start-up and shutdown of the world module's process-wide tables.
#pragma once
#include "Files/Host/Host.h"

// The module's public header: other modules include this one, and through it
// what they use of the module's own headers below.
#include "Files/World/BuiltinVariables.h"
#include "Files/World/CollisionQueries.h"
#include "Files/World/EventDispatch.h"
#include "Files/World/Instance.h"
#include "Files/World/InstanceBuiltins.h"
#include "Files/World/InstanceBuiltinsCommon.h"
#include "Files/World/InstanceGeometry.h"
#include "Files/World/InstanceIterator.h"
#include "Files/World/InstanceTree.h"
#include "Files/World/ObjectType.h"
#include "Files/World/Room.h"
#include "Files/World/SpriteMask.h"

// The world's record: init and shutdown below, the collision tables at the
// game's start, the rooms' end at the game's end.
const ModuleRecord& World_Module();

// Start-up (each pass of the restart loop): the built-in variable table is
// filled again under the same row numbers, and the world's target
// operations are registered with the script engine's variable access.
void World_InitRuntime();
// Shutdown: every instance is deleted (the id map owns them), then the
// object types, the pending lists and the built-in variable table.
void World_ShutdownRuntime();
