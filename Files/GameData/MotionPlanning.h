// Motion planning: step planners that move the calling instance towards a
// goal (straight, or along a potential field turning away from obstacles),
// path builders that run a planner on the instance and record its positions
// into a path, and grids of free and blocked cells searched breadth first
// for a route written into a path.
#pragma once
#include <cstdint>

// Hands the mp_* built-ins to the instance built-ins' table.
void MotionPlanning_Bind();
// Gives ds_grid_to_mp_grid, registered in its place among the
// data-structure built-ins (DS_InitFunctions), the planners' conversion.
void MotionPlanning_InitDsFunctions();
// Destroys every grid (the game data's shutdown).
void MPGrid_FreeAll();
// The grids in use, the highest id in use (-1 when none) and the ids the
// table has room for.
void MPGrid_Figures(int32_t* count, int32_t* maxIndex, int32_t* allocated);
