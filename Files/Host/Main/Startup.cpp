// The steps of start-up and shutdown that exist so far, in their order; the
// modules that are still stand-ins answer from their seams.
#include "Files/World/Room.h"
#include "Files/Host/Main/Startup.h"

#include "Files/Audio/HostSeams.h"
#include "Files/GameData/GameData.h"
#include "Files/GameData/HostSeams.h"
#include "Files/Graphics_API/DirectX11/HostSeams.h"
#include "Files/Host/FileSystem.h"
#include "Files/Host/Jobs.h"
#include "Files/Host/Log.h"
#include "Files/Host/Main/CommandLine.h"
#include "Files/Host/Main/GameFlow.h"
#include "Files/Host/Main/MainLoop.h"
#include "Files/Host/Main/MainWindow.h"
#include "Files/Host/Main/WinMain.h"
#include "Files/Host/Threads.h"
#include "Files/Host/Timing.h"
#include "Files/Input/HostSeams.h"
#include "Files/Script/Error.h"
#include "Platform/MemoryManager.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {
// Each pass makes a new job manager; earlier ones stay (their idle workers
// end on their own).
std::vector<JobManager*> s_earlierJobManagers;

void raiseJobError(const char* text) { Error_Raise("%s", text); }

// Header values the host services keep (the pre-pass gives the names, the
// chunk pass the whole header): the game's frame rate, the save
// area's folder and data folder, the sandbox switch.
constexpr uint32_t kHeaderRoamingSaveArea = 0x2000;
void applyGameHeader()
{
    if (!g_GameHeader.record) return;
    if (g_GameHeader.bytecodeVersion >= 14 && g_GameHeader.gameSpeed > 0) FrameRate_SetOverride(g_GameHeader.gameSpeed);
    SaveArea_SetUseRoaming((g_GameHeader.windowFlags & kHeaderRoamingSaveArea) != 0);
    SaveArea_SetFolderName(g_GameHeader.gameName);
    SaveArea_SetSandbox(!g_GameOptions.sandboxOff);
}
} // namespace

bool InitRuntime()
{
    Timing_Init();
    Crc32_BuildTable();
    g_RunState = 0;
    g_QuitRequested = 0;
    g_PendingRoom = kPendingNone;
    Room_SetPendingSource(&g_PendingRoom);
    g_DrawnFrames = 0;
    ProcessMessages();
    return true;
}

void Startup_Init()
{
    Script_SetMainThread();
    JobManager_SetErrorHook(raiseJobError);

    if (g_pJobManager) s_earlierJobManagers.push_back(g_pJobManager);
    g_pJobManager = new JobManager;
    g_pJobManager->Init();
    MemoryManager_EnablePools();

    if (!g_GameFileName || !*g_GameFileName) {
        ReleaseConsole.Output("No game file found: no data.win beside the program and no -game given\n");
        // Headless there is nobody to ask for a file.
        if (g_Headless) g_ExitCode = 1;
        return;
    }
    g_GameLoadSettings.headless = g_Headless;
    g_GameLoadSettings.noAudio = g_AudioOff;
    if (!VantorLoadGame(g_GameFileName)) {
        ReleaseConsole.Output("Couldn't read the game file '%s'\n", g_GameFileName);
        return;
    }
    Path_SetGameFile(g_GameFileName);
    {
        std::string dir(g_GameFileName);
        const size_t cut = dir.find_last_of('/');
        File_SetProgramDirectory(cut == std::string::npos ? nullptr : dir.substr(0, cut + 1).c_str());
    }

    StartupLog->Output("Get Resolution\n");
    if (!Game_PreLoad()) return;
    applyGameHeader();

    StartupLog->Output("Create Window\n");
    int width = 0, height = 0;
    Game_GetWindowSize(&width, &height);
    MainWindow_Create(width, height);

    StartupLog->Output("Init Graphics\n");
    StartupLog->Output("GR_D3D_Init()\n");
    if (!GR_D3D_Init()) return;

    StartupLog->Output("IO Init\n");
    IO_Init();
    StartupLog->Output("Process Messages\n");
    ProcessMessages();

    StartupLog->Output("Splash!\n");
    if (!g_NoSplash && SplashScreen_Available()) {
        for (int pass = 0; pass < 5; ++pass) {
            SplashScreen_Show(pass);
            ProcessMessages();
        }
        SplashScreen_Show(-1);
    }

    StartupLog->Output("Create Load Form\n");
    StartupLog->Output("Do The Work\n");
    LoadGameData();
}

bool LoadGameData()
{
    std::srand(unsigned(std::time(nullptr)));
    Crc32_BuildTable();
    StartupLog->Output("LoadGameData()\n");
    if (!Game_LoadChunks()) {
        DebugConsole.Output("Failed to load the game\n");
        return false;
    }
    applyGameHeader();
    ReleaseConsole.Output("Variable_Global_Init()\n");
    ReleaseConsole.Output("PrepareGame()\n");
    if (!PrepareGame()) return false;
    ReleaseConsole.Output("Run_Start\n");
    if (g_RunState == 0) {
        g_RunState = 1;
        StartGame(false);
    }
    MainLoop_PrepareFirstFrame();
    ProcessMessages();
    ReleaseConsole.Output("**********************************.\n");
    ReleaseConsole.Output("Entering main loop.\n");
    ReleaseConsole.Output("**********************************.\n");
    MainLoop_PrepareFirstFrame();
    return true;
}

void ShutdownRuntime()
{
    Graphics_Shutdown();
    MainWindow_Destroy();
    GameData_Release();
}
