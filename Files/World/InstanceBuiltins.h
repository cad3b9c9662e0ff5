// The instance built-ins: movement and placement, collision queries,
// instance queries, creation, destruction and activation, room and game
// control, and the geometry tests. Instance_InitFunctions registers them from
// one table, first of all built-ins.
#pragma once
#include "Files/Script/Script.h"

class CInstance;

// The game-control built-ins belong to the host, which owns the exit code,
// saved games and the timer; it hands its handlers over before registration.
// A handler left null leaves its built-in out of the table.
struct GameControlHandlers {
    BuiltinHandler gameEnd, gameRestart, gameLoad, gameSave, gameSaveBuffer, gameLoadBuffer, gameChange;
    BuiltinHandler sleep, schedulerResolutionSet, schedulerResolutionGet;
};
void InstanceBuiltins_SetGameControl(const GameControlHandlers* handlers);

// The motion-planning run (mp_*) belongs to the paths module, as rows in
// their order.
void InstanceBuiltins_SetMotionPlanning(const BuiltinFunction* rows, int count);

void Instance_InitFunctions();
