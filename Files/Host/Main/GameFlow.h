// Game start and end, room switches and saved-game loads as the frame loop
// and the restart loop call them.
#pragma once
#include "Files/World/World.h"
#include <cstdint>

// Readies a loaded game and starts its first room (restart: after EndGame).
void StartGame(bool restart);
// Ends the current room as a game end and drops every room; resets the
// drawing, instance and collector state between runs.
void EndGame();
// "Room switch from %s to %s": the current room ends, the new one starts.
void GameFlow_SwitchRoom(int32_t room);
// Hands the game-control built-ins (game_end, game_restart, saved games,
// sleep, the scheduler resolution) to the instance built-ins' registration.
void GameFlow_HandOverGameControl();
