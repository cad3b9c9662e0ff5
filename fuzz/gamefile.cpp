// The whole load path over arbitrary bytes, and the start-up that follows it,
// as the program runs them: the pre-pass (strings, code list, variable
// patching, header, built-in registration), then LoadGameData (chunk pass,
// preparation with the global initialisers, the start of the first room),
// then the game's end and the shutdown of every module. A script exception
// that escapes any of it ends the process and is a finding. The debug-file
// and options.ini readers run over the same bytes.
#include "Files/GameData/GameData.h"
#include "Files/Host/Main/CommandLine.h"
#include "Files/Host/Main/GameFlow.h"
#include "Files/Host/Main/Startup.h"
#include "Files/Host/Main/WinMain.h"
#include "Files/Script/Error.h"
#include "Files/Script/Exception.h"
#include "Files/Script/Functions.h"
#include "Files/Host/Main/HostMainState.h"
#include <cstdint>
#include <cstring>
#include <vector>

namespace {
// The game's own unhandled exceptions (its code may throw) end the program
// through this hook; here the run just goes on with the next input.
void KeepRunning(int) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = [] {
        Host_MarkMainThread();
        // No dialogs, no audio device, no main loop: start-up only.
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
    g_ErrorAborting = false;
    InitRuntime();
    Script_SetMainThread();
    Error_Init();
    Startup_BindHooks();
    GameFile_SetImage(image.data(), image.size(), false);
    if (Game_PreLoad()) LoadGameData();
    EndGame();
    ShutdownRuntime();

    std::vector<uint8_t> debug(data, data + size);
    DebugFile_Load(debug.data(), debug.size());
    g_DebugFile = DebugFileTables();

    OptionsIni_Apply(reinterpret_cast<const char*>(data), size);
    return 0;
}
