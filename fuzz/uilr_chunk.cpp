// Game files with UI layers over arbitrary bytes (seeded with games whose
// UILR chunk the tests' writer made): the load path with the chunk's
// checks, the start that builds the UI layers, every layer's tree laid out
// at a few sizes and written back as a struct, a frame, the game's end and
// the shutdown of every module.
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
#include "Files/UI/UILayers/UILayers.h"
#include "fuzz/CallBuiltin.h"
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {
// Frames run after a load that succeeded; the game may end sooner.
constexpr int kFrames = 1;

// Lays the tree of a root node out at a few sizes and reads it back,
// through the built-ins a script would call.
void LayOut(int32_t handle)
{
    RValue node = RValue_Ref(REFTAG_FLEXPANEL, handle);
    for (const double size : {320.0, 0.0, 1e6}) {
        RValue args[4] = {node, RValue_Number(size), RValue_Number(size / 2), RValue_Number(1)};
        RValue r = Fuzz_CallBuiltin("flexpanel_calculate_layout", 4, args);
        ValueFree(&r);
    }
    RValue st = Fuzz_CallBuiltin("flexpanel_node_get_struct", 1, &node);
    ValueFree(&st);
}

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
        // Every root node: the UI layers' trees.
        for (int32_t i = 0; i < FlexPanel_NodeCount() && i < 4096; ++i) {
            FlexNode* node = FlexPanel_NodeAt(i);
            if (node && !FlexLayout_GetParent(node)) LayOut(i);
        }
    }
    EndGame();
    ShutdownRuntime();

    return 0;
}
