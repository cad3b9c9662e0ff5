// One pass of the program's restart loop over a game image, as the program
// runs it: InitRuntime, the frame modules, the pre-pass and LoadGameData
// (the chunk pass, preparation, the start of the first room), a few frames
// of the game on the null graphics device, then the game's end and the
// shutdown of every module.
#pragma once
#include "Files/GameData/GameData.h"
#include "Files/Host/Main/CommandLine.h"
#include "Files/Host/Main/GameFlow.h"
#include "Files/Host/Main/HostMainState.h"
#include "Files/Host/Main/MainLoop.h"
#include "Files/Host/Main/Modules.h"
#include "Files/Host/Main/Startup.h"
#include "Files/Host/Main/WinMain.h"
#include "Files/Input/Input.h"
#include "Files/Script/Error.h"
#include "Files/Script/Exception.h"
#include "Files/Script/Functions.h"

#include <cstdint>
#include <vector>

// The game's own unhandled exceptions (its code may throw) end the program
// through the exit hook; here the frames stop and the run goes on to the
// shutdown, then the next input.
inline bool g_FuzzGameUnhandled = false;

// Runs the image for at most frames frames; loaded, when given, runs after
// the frames of a game that loaded, before its end.
inline void Fuzz_RunGame(const uint8_t* data, size_t size, int frames, void (*loaded)() = nullptr)
{
    static bool once = [] {
        Host_MarkMainThread();
        // No dialogs, no audio device, the null graphics device; the frames
        // are run below, not by the program's main loop.
        CommandLine_Switches().headless = true;
        CommandLine_Switches().audioOff = true;
        g_HostMain.skipMainLoop = 1;
        Exception_SetExitHook([](int) { g_FuzzGameUnhandled = true; });
        return true;
    }();
    (void)once;

    // The loader patches the image in place, so it gets its own copy.
    std::vector<uint8_t> image(data, data + size);
    g_HostMain.exitCode = 0;
    g_Errors.aborting = false;
    g_FuzzGameUnhandled = false;
    InitRuntime();
    Script_SetMainThread();
    Error_Init();
    // The frame modules and the host entry start without a window or a
    // device, registering their hooks and chunk readers.
    Modules_Init(kRungFrame, kRungHostEntry, Startup_Settings());
    GameFile_SetImage(image.data(), image.size(), false);
    if (Game_PreLoad() && LoadGameData() && !g_FuzzGameUnhandled) {
        // The main loop's own steps; frames are not paced to the game's
        // speed, so a slow game costs no sleeping.
        for (int frame = 0; frame < frames && g_HostMain.runState == 1 && !g_FuzzGameUnhandled; ++frame) {
            FrameRate_SetControl(false);
            Input_SavePreviousPointers();
            MainLoop_RunFrame();
            ProcessMessages();
        }
        if (loaded) loaded();
    }
    EndGame();
    ShutdownRuntime();
}
