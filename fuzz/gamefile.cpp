// The whole load path over arbitrary bytes, and the start-up that follows it,
// as the program runs them: the pre-pass (strings, code list, variable
// patching, header, built-in registration), then LoadGameData (chunk pass,
// preparation with the global initialisers, the start of the first room),
// then a few frames of the game on the null graphics device (so code that
// only fails inside a Step or Draw event runs too), then the game's end and
// the shutdown of every module. The debug-file and options.ini readers run
// over the same bytes.
#include "Files/GameData/GameData.h"
#include "Files/Host/Main/CommandLine.h"
#include "Files/Host/Main/GameFlow.h"
#include "Files/Host/Main/MainLoop.h"
#include "Files/Host/Main/Modules.h"
#include "Files/Host/Main/Startup.h"
#include "Files/Host/Main/WinMain.h"
#include "Files/Script/Error.h"
#include "Files/Script/Exception.h"
#include "Files/Script/Functions.h"
#include "Files/Host/Main/HostMainState.h"
#include "Files/Input/Input.h"
#include <cstdint>
#include <cstring>
#include <vector>

namespace {
// Frames run after a load that succeeded; the game may end sooner.
constexpr int kFrames = 3;

// The game's own unhandled exceptions (its code may throw) end the program
// through this hook; here the frames stop and the run goes on to the
// shutdown, then the next input.
bool s_unhandled = false;
void KeepRunning(int) { s_unhandled = true; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = [] {
        Host_MarkMainThread();
        // No dialogs, no audio device, the null graphics device; the frames
        // are run below, not by the program's main loop.
        CommandLine_Switches().headless = true;
        CommandLine_Switches().audioOff = true;
        g_HostMain.skipMainLoop = 1;
        Exception_SetExitHook(KeepRunning);
        return true;
    }();
    (void)once;

    // One pass of the restart loop, from InitRuntime to ShutdownRuntime, with
    // the image in place of a file read from disk. The loader patches the
    // image in place, so it gets its own copy.
    std::vector<uint8_t> image(data, data + size);
    g_HostMain.exitCode = 0;
    g_Errors.aborting = false;
    s_unhandled = false;
    InitRuntime();
    Script_SetMainThread();
    Error_Init();
    // The frame modules and the host entry start without a window or a
    // device, registering their hooks and chunk readers.
    Modules_Init(kRungFrame, kRungHostEntry, Startup_Settings());
    GameFile_SetImage(image.data(), image.size(), false);
    if (Game_PreLoad() && LoadGameData() && !s_unhandled) {
        // The main loop's own steps; frames are not paced to the game's
        // speed, so a slow game costs no sleeping.
        for (int frame = 0; frame < kFrames && g_HostMain.runState == 1 && !s_unhandled; ++frame) {
            FrameRate_SetControl(false);
            Input_SavePreviousPointers();
            MainLoop_RunFrame();
            ProcessMessages();
        }
    }
    EndGame();
    ShutdownRuntime();

    std::vector<uint8_t> debug(data, data + size);
    DebugFile_Load(debug.data(), debug.size());
    g_DebugFile = DebugFileTables();

    OptionsIni_Apply(reinterpret_cast<const char*>(data), size);
    return 0;
}
