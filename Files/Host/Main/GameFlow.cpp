// Game start and end and room switches over the room module; saved games do
// not exist yet, so there is nothing to load.
#include "Files/Host/Main/GameFlow.h"
#include "Files/Host/Log.h"
#include "Files/World/Room.h"

int32_t g_PendingRoom = kPendingNone;
char* g_QueuedSaveFile = nullptr;

void StartGame(bool)
{
    g_PendingRoom = kPendingNone;
    Room_FirstRoomStarted = false;
    const int first = Room_OrderFirst();
    if (Room_Exists(first)) Room_Start(first, true);
}

void EndGame() { Room_EndGame(); }

void Room_Switch(int32_t room)
{
    g_PendingRoom = kPendingNone;
    if (!Room_Exists(room)) return;
    ReleaseConsole.Output("Room switch from %s to %s\n", Room_GetName(Room_CurrentIndex), Room_GetName(room));
    Room_End();
    Room_Start(room, false);
}

void Game_PerformQueuedLoad() {}
void Game_Load(const char*) {}
