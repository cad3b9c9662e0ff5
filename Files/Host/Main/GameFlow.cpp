// Game start and end and room switches over the room module: the first room
// of the room order starts the game, a pending room index switches rooms, and
// the game's end ends the current room as a game end and drops every room.
#include "Files/Host/Main/GameFlow.h"

#include "Files/GameData/GameData.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/Host/Main/CommandLine.h"
#include "Files/Host/Main/GameChange.h"
#include "Files/Host/Main/Modules.h"
#include "Files/Host/Main/SavedGame.h"
#include "Files/Host/Main/WinMain.h"
#include "Files/Host/TimeSource/TimeSource.h"
#include "Files/Input/Input.h"
#include "Files/Script/Script.h"
#include "Files/World/World.h"
#include "Platform/MemoryManager.h"
#include "Files/Host/Main/HostMainState.h"

#include <string>


namespace {
const char* roomName(int32_t index)
{
    const char* name = Room_Exists(index) ? Room_GetName(index) : nullptr;
    return name ? name : "<undefined>";
}

// A room start begins with no change pending.
void startRoom(int32_t room, bool gameStart)
{
    Room_SetPending(ROOM_PENDING_NONE);
    Input_Clear();
    Room_Start(room, gameStart);
}

// game_end([exit code]): the exit code is what the process returns.
void F_GameEnd(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    if (argc > 0) g_HostMain.exitCode = Arg_GetInt32(args, 0);
    // Called from the game-end scripts themselves: only the exit code changes.
    if (Room_GameEnding) return;
    Room_RunGameEnd();
    ReleaseConsole.Output("###game_end###%d\n", g_HostMain.exitCode);
}

void F_GameRestart(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Undefined();
    Room_SetPending(ROOM_PENDING_RESTART);
}

// game_change(working folder, parameters); refused in a live wallpaper.
void F_GameChangeBuiltin(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    if (CommandLine_Switches().wallpaperMode) {
        Error_Raise("Error :: %s invalid in a Live Wallpaper\n", "game_change");
        return;
    }
    const std::string folder = Arg_GetString(args, 0);
    F_GameChange(Arg_GetString(args, 1), folder.c_str());
}

void F_Sleep(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    const int ms = Arg_GetInt32(args, 0);
    if (ms > 0) Timing_Sleep(int64_t(ms) * 1000, false);
}

void F_SchedulerResolutionSet(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    SetSchedulerResolution(Arg_GetInt32(args, 0));
}

void F_SchedulerResolutionGet(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    const int32_t period = SchedulerResolution_Current();
    result = RValue_Number(period > 0 ? period : -1);
}
} // namespace

void GameFlow_HandOverGameControl()
{
    static const GameControlHandlers handlers{F_GameEnd,        F_GameRestart,       F_GameLoad,
                                              F_GameSave,       F_GameSaveBuffer,    F_GameLoadBuffer,
                                              F_GameChangeBuiltin, F_Sleep,          F_SchedulerResolutionSet,
                                              F_SchedulerResolutionGet};
    InstanceBuiltins_SetGameControl(&handlers);
}

void StartGame(bool restart)
{
    g_EffectsManager.Init();
    ReleaseConsole.Output("Done g_EffectsManager.Init()\n");
    ReleaseConsole.Output("Done RenderStateManager\n");
    Modules_GameStart();
    ReleaseConsole.Output("Done ObjectLists\n");
    ReleaseConsole.Output("Done Extension_Initialize\n");
    (void)restart;
    switch (Room_Pending()) {
    case ROOM_PENDING_NONE:
    case ROOM_PENDING_RESTART:
        Room_SetPending(Room_OrderFirst());
        break;
    case ROOM_PENDING_GAME_END:
    case ROOM_PENDING_GAME_END_AFTER_ERROR:
        DebugConsole.Output("Game ended before loading first room\n");
        g_HostMain.runState = 0;
        return;
    default:
        break;
    }
    ReleaseConsole.Output("About to startroom\n");
    startRoom(Room_Pending(), true);
    // A room asked for by the first room's scripts is switched to at once.
    if (Room_Pending() >= 0) GameFlow_SwitchRoom(Room_Pending());
    MemoryManager_DumpUsage(nullptr, nullptr, false);
}

void EndGame()
{
    try {
        // The rooms end as a game end, then the call_later sources go, then
        // a collection of every generation takes what they left.
        Modules_GameEnd();
        g_EffectsManager.Shutdown();
        SavedGame_ClearQueuedLoad();
    } catch (const QVKVLException& e) {
        Exception_Unhandled(&e.Value());
    }
}

void GameFlow_SwitchRoom(int32_t room)
{
    // The IDE's log of room changes; without a debugger link it goes to the
    // debug console.
    DebugConsole.Output("Room switch from %s to %s\n", roomName(Room_CurrentIndex), roomName(room));
    Room_End(false);
    VirtualKeys_DeleteAll();
    startRoom(room, false);
}

