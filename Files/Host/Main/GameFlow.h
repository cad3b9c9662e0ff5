// Game start and end, room switches and saved-game loads as the frame loop
// and the restart loop call them.
#pragma once
#include <cstdint>

// Pending-room code: a room index, or one of these.
enum : int32_t {
    kPendingNone = -1,
    kPendingGameEnd = -100,
    kPendingRestart = -200,
    kPendingLoad = -300,
    kPendingGameEndAfterError = -400,
};
extern int32_t g_PendingRoom;
extern char* g_QueuedSaveFile;

// Readies a loaded game and starts its first room (restart: after EndGame).
void StartGame(bool restart);
// Ends the current room as a game end and drops every room; resets the
// drawing, instance and collector state between runs.
void EndGame();
// "Room switch from %s to %s": the current room ends, the new one starts.
void Room_Switch(int32_t room);
void Game_PerformQueuedLoad();
void Game_Load(const char* name);
// Registers game_end until the room module registers its own.
void Game_InitFunctions();
