// Until rooms and saved games exist a game has no first room, nothing to end
// and nothing to load: starting only clears the pending-room code.
#include "Files/Host/Main/GameFlow.h"

int32_t g_PendingRoom = kPendingNone;
char* g_QueuedSaveFile = nullptr;

void StartGame(bool) { g_PendingRoom = kPendingNone; }
void EndGame() {}
void Room_Switch(int32_t) { g_PendingRoom = kPendingNone; }
void Game_PerformQueuedLoad() {}
void Game_Load(const char*) {}
