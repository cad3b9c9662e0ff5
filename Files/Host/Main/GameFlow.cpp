// Game start and end. Until the room module exists a game has no first room:
// starting settles the pending-room code and ending resets what the host owns.
#include "Files/Host/Main/GameFlow.h"

#include "Files/GameData/GameData.h"
#include "Files/Host/Log.h"
#include "Files/Host/TimeSource/TimeSource.h"
#include "Files/Host/Main/WinMain.h"
#include "Files/Script/Args.h"
#include "Files/Script/Error.h"
#include "Files/Script/Exception.h"
#include "Files/Script/Functions.h"
#include "Files/Script/HostSeams.h"
#include "Platform/MemoryManager.h"

int32_t g_PendingRoom = kPendingNone;
char* g_QueuedSaveFile = nullptr;

namespace {
bool s_gameEnding = false;

int32_t firstRoom()
{
    return g_GameHeader.roomOrder && g_GameHeader.roomOrderCount > 0 ? g_GameHeader.roomOrder[0] : kPendingNone;
}

// game_end([exit code]): the exit code is what the process returns.
void F_GameEnd(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    if (argc > 0) g_ExitCode = Arg_GetInt32(args, 0);
    if (s_gameEnding) return;
    g_PendingRoom = kPendingGameEnd;
    ReleaseConsole.Output("###game_end###%d\n", g_ExitCode);
}
} // namespace

void Game_InitFunctions()
{
    int index = -1;
    if (!Function_FindIndex("game_end", &index)) Function_Add("game_end", F_GameEnd, -1);
}

void StartGame(bool)
{
    ReleaseConsole.Output("Done g_EffectsManager.Init()\n");
    ReleaseConsole.Output("Done RenderStateManager\n");
    ReleaseConsole.Output("Done ObjectLists\n");
    ReleaseConsole.Output("Done Extension_Initialize\n");
    switch (g_PendingRoom) {
    case kPendingNone:
    case kPendingRestart:
        g_PendingRoom = firstRoom();
        break;
    case kPendingGameEnd:
    case kPendingGameEndAfterError:
        DebugConsole.Output("Game ended before loading first room\n");
        g_RunState = 0;
        return;
    default:
        break;
    }
    ReleaseConsole.Output("About to startroom\n");
    // No room module yet: the first room is not built, nothing is pending.
    g_PendingRoom = kPendingNone;
    MemoryManager_DumpUsage(nullptr, nullptr, false);
}

void EndGame()
{
    try {
        // The call_later sources end with the game.
        TimeSources_DestroyCallLater();
        // A collection of every generation.
        GC_Collect(4);
    } catch (const QVKVLException& e) {
        Exception_Unhandled(&e.Value());
    }
}

void Room_Switch(int32_t) { g_PendingRoom = kPendingNone; }
void Game_PerformQueuedLoad() {}
void Game_Load(const char*) {}
