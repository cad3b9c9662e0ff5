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

// Tilemap tests of the layers module, which owns tilemaps (element ids). A
// missing hook finds no tile.
struct TilemapCollisionHooks {
    bool (*point)(float x, float y, int element);
    bool (*rectangle)(float x1, float y1, float x2, float y2, bool precise, int element);
    bool (*ellipse)(float x1, float y1, float x2, float y2, bool precise, int element);
    bool (*line)(float x1, float y1, float x2, float y2, bool precise, int element);
    bool (*instancePlace)(CInstance* self, float x, float y, int element);
    // The element's own x and y, for ordered lists; false when it is no tilemap.
    bool (*position)(int element, float* x, float* y);
};
void InstanceBuiltins_SetTilemapHooks(const TilemapCollisionHooks* hooks);

// The motion-planning run (mp_*) belongs to the paths module, as rows in
// their order.
void InstanceBuiltins_SetMotionPlanning(const BuiltinFunction* rows, int count);

void Instance_InitFunctions();
