// A game started inside the calling process as the program starts it, with
// no window, no audio and no main loop, for saved-game checks that queue
// and carry out many loads in one process (tests and the fuzz target).
// Header-only: the fuzz target links no test support library.
#pragma once
#include "Files/GameData/GameData.h"
#include "Files/Host/Main/CommandLine.h"
#include "Files/Host/Main/Modules.h"
#include "Files/Host/Main/Startup.h"
#include "Files/Host/Main/WinMain.h"
#include "Files/Script/Error.h"
#include "Files/Script/Exception.h"
#include "Files/Script/Functions.h"
#include "Files/Host/Main/HostMainState.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

// What starting a game in the process changes of the process's own start
// state, kept so that the stop gives it back (a later game started in the
// same process, as the program starts one, must not find it headless or
// without its main loop).
struct SavedGameInProcessPrior {
    bool headless = false, audioOff = false;
    uint8_t skipMainLoop = 0;
};
inline SavedGameInProcessPrior& SavedGame_InProcessPrior()
{
    static SavedGameInProcessPrior prior;
    return prior;
}

// Starts the game file image (which must outlive the game); false when it
// does not start. Script errors do not end the process.
inline bool SavedGame_StartInProcess(std::vector<uint8_t>& image)
{
    Host_MarkMainThread();
    SavedGame_InProcessPrior() = {CommandLine_Switches().headless, CommandLine_Switches().audioOff, g_HostMain.skipMainLoop};
    CommandLine_Switches().headless = true;
    CommandLine_Switches().audioOff = true;
    g_HostMain.skipMainLoop = 1;
    Exception_SetExitHook([](int) {});
    InitRuntime();
    Script_SetMainThread();
    Error_Init();
    // The frame modules and the host entry start without a window or a
    // device, registering their hooks and chunk readers.
    Modules_Init(kRungFrame, kRungHostEntry, Startup_Settings());
    GameFile_SetImage(image.data(), image.size(), false);
    return Game_PreLoad() && LoadGameData();
}

// Ends a game SavedGame_StartInProcess started as the end of a pass of the
// program ends it: every module is released, and the loader forgets the
// image before the caller frees it. The switches and the main-loop skip the
// start set are given back.
inline void SavedGame_StopInProcess()
{
    ShutdownRuntime();
    const SavedGameInProcessPrior& prior = SavedGame_InProcessPrior();
    CommandLine_Switches().headless = prior.headless;
    CommandLine_Switches().audioOff = prior.audioOff;
    g_HostMain.skipMainLoop = prior.skipMainLoop;
}

// A fuzz target's game: the file at path read into image and started; a file
// that cannot be read or a game that does not start ends the process.
inline void SavedGame_StartFileOrAbort(const char* path, std::vector<uint8_t>& image)
{
    std::ifstream in(path, std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (image.empty() || !SavedGame_StartInProcess(image)) {
        std::fprintf(stderr, "the fuzz game %s does not start\n", path);
        std::abort();
    }
}
