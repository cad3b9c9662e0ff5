#include "Files/Host/Main/WinMain.h"

#include "Files/Audio/Audio.h"
#include "Files/Debug/DebugTools.h"
#include "Files/Host/Host.h"
#include "Files/Host/Main/CommandLine.h"
#include "Files/Host/Main/CrashHandling.h"
#include "Files/Host/Main/GameFlow.h"
#include "Files/Host/Main/MainLoop.h"
#include "Files/Host/Main/MainWindow.h"
#include "Files/Host/Main/Startup.h"
#include "Files/Input/Input.h"
#include "Files/Script/Script.h"
#include "Platform/MemoryManager.h"
#include "Platform/OS/ProcessServices.h"
#include "Platform/Window/Window.h"
#include "Files/Host/Main/HostMainState.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

HostMainState g_HostMain;


namespace {
std::thread::id s_mainThread;
bool s_mainThreadSet = false;

// Timer resolution.
uint32_t s_timerMin = 1, s_timerMax = 1000000;
bool s_periodSet = false;
uint32_t s_period = 0;
int s_savedSleepMargin = 10;

// Splash.
char* s_splashBytes = nullptr;
uint32_t s_splashSize = 0;

// The sleeping or timer-driven live wallpaper waits this long for its
// frame timer.
constexpr int64_t kSleepingWaitMicros = 33000;

// An error nothing handled ends the run wherever it happened: in the middle
// of a frame, of an event, of the start-up or of the game's end. The exit
// hook throws this to leave all of it; the pass then shuts the runtime down
// as a game end does (every module, the device and its threads, the window)
// and the process returns the exit code from here, never from deep inside a
// frame while the device's or our own threads still work.
struct RunAbandoned {};
// Set while the pass runs inside the catch of RunAbandoned.
bool s_runCaught = false;

void abandonRun(int exitCode)
{
    g_HostMain.exitCode = exitCode;
    // Another thread cannot unwind the main thread's run; it has asked the
    // main loop to stop (the error's abort) and the run ends there. A
    // destructor running during an unwinding must not throw again.
    if (!s_runCaught || !Host_IsMainThread() || std::uncaught_exceptions() > 0) return;
    throw RunAbandoned{};
}

// The shutdown of a pass. A script error inside it leaves it, and the second
// walk finishes what the first did not: modules already count as stopped,
// the device and the window are released.
void shutdownPass()
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            ShutdownRuntime();
            return;
        } catch (const RunAbandoned&) {
        }
    }
}

std::string defaultGameFile()
{
    std::string exe = Process_ExecutablePath();
    const size_t cut = exe.rfind('/');
    if (cut == std::string::npos) return std::string();
    return exe.substr(0, cut + 1) + "data.win";
}

std::string absolutePath(const char* path)
{
    if (path[0] == '/') return path;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

void setString(char*& slot, const char* value)
{
    if (slot) MemMgr_Free(slot);
    slot = value ? MemoryManager_StrDup(value) : nullptr;
}

} // namespace

void WinMain_RaisePriorities()
{
    uint32_t error = 0;
    if (Process_SetPriorityClass(PROCESS_PRIORITY_HIGH, &error)) {
        DebugConsole.Output("Set process priority to HIGH_PRIORITY_CLASS\n");
    } else {
        DebugConsole.Output("!!! Couldn't set priority class of process to HIGH_PRIORITY_CLASS (error: 0x%08x), trying ABOVE_NORMAL_PRIORITY_CLASS\n", error);
        if (Process_SetPriorityClass(PROCESS_PRIORITY_ABOVE_NORMAL, &error))
            DebugConsole.Output("Set process priority to ABOVE_NORMAL_PRIORITY_CLASS\n");
        else
            DebugConsole.Output("!!! Couldn't set priority class of process to ABOVE_NORMAL_PRIORITY_CLASS (error: 0x%08x)\n", error);
    }
    if (Process_SetThreadPriority(THREAD_PRIORITY_HIGHEST, &error))
        DebugConsole.Output("Set main thread priority to HIGHEST\n");
    else
        DebugConsole.Output("!!! Couldn't set thread priority to HIGHEST (error: 0x%08x)\n", error);
    if (!Process_DisablePowerThrottling(&error)) DebugConsole.Output("!!! Couldn't set process power settings\n");
    if (Process_RegisterMultimediaTask("Games", &error)) {
        DebugConsole.Output("Registered with MMCSS 'Games' task\n");
        if (Process_SetMultimediaPriority(MULTIMEDIA_PRIORITY_CRITICAL, &error))
            DebugConsole.Output("Set MMCSS thread priority to CRITICAL\n");
        else
            DebugConsole.Output("!!! Couldn't set MMCSS thread priority to CRITICAL (error: 0x%08x)\n", error);
    } else
        DebugConsole.Output("Couldn't set main thread characteristics with AvSetMmThreadCharacteristicsA() - error: 0x%08x\n", error);
}

namespace {
// Folder parts of an '@' name: each must name a folder inside this one.
bool splitAtName(const char* name, std::vector<std::string>& parts)
{
    std::string part;
    for (const char* p = name;; ++p) {
        if (*p == '@' || *p == 0) {
            if (part.empty() || part == "." || part == "..") return false;
            parts.push_back(part);
            part.clear();
            if (!*p) break;
        } else if (*p == '\\') {
            return false;
        } else {
            part += *p;
        }
    }
    return parts.size() > 1;
}
} // namespace

void Host_MarkMainThread()
{
    s_mainThread = std::this_thread::get_id();
    s_mainThreadSet = true;
}

bool Host_IsMainThread() { return s_mainThreadSet && std::this_thread::get_id() == s_mainThread; }

int WinMain_MoveAtFiles(const char* directory)
{
    const int dirFd = open(directory, O_RDONLY | O_DIRECTORY);
    if (dirFd < 0) return 0;
    DIR* dir = fdopendir(dup(dirFd));
    if (!dir) {
        close(dirFd);
        return 0;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;   // hidden
        if (std::strchr(e->d_name, '@')) names.emplace_back(e->d_name);
    }
    closedir(dir);

    int moved = 0;
    for (const std::string& name : names) {
        struct stat st;
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Directories, links and special files stay; so do read-only files.
        if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR)) continue;
        std::vector<std::string> parts;
        if (!splitAtName(name.c_str(), parts)) continue;
        std::string path;
        bool ok = true;
        for (size_t i = 0; i + 1 < parts.size() && ok; ++i) {
            path += parts[i];
            if (mkdirat(dirFd, path.c_str(), 0777) != 0 && errno != EEXIST) ok = false;
            // A folder on the way must be a real folder here, not a link elsewhere.
            struct stat ds;
            if (ok && (fstatat(dirFd, path.c_str(), &ds, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(ds.st_mode))) ok = false;
            path += '/';
        }
        if (!ok) continue;
        path += parts.back();
        // Moving never replaces an existing file.
        if (faccessat(dirFd, path.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) continue;
        if (renameat(dirFd, name.c_str(), dirFd, path.c_str()) == 0) ++moved;
    }
    close(dirFd);
    return moved;
}

void ProcessMessages()
{
    if (!Host_IsMainThread()) return;
    WindowMessage m;
    while (Message_Peek(&m)) {
        if (m.message == WM_QUIT) {
            // Messages behind the quit stay queued.
            g_HostMain.runState = 0;
            g_HostMain.quitRequested = 1;
            return;
        }
        if (m.window) {
            Message_Translate(m);
            Message_Dispatch(m);
        } else {
            MainWindow_HandleThreadMessage(m.message, m.wParam, m.lParam);
        }
    }
}

void SetSchedulerResolution(int32_t period)
{
    if (s_periodSet) {
        Process_EndTimerPeriod(s_period);
        s_periodSet = false;
        DebugConsole.Output("Unsetting previous scheduler resolution of %d\n", int(s_period));
        Timing_SetSleepMargin(s_savedSleepMargin);
    }
    if (period <= 0) return;
    uint32_t p = uint32_t(period);
    if (p > s_timerMax) p = s_timerMax;
    if (p < s_timerMin) p = s_timerMin;
    if (!Process_BeginTimerPeriod(p)) return;
    s_period = p;
    s_periodSet = true;
    DebugConsole.Output("Setting scheduler resolution to %d\n", int(p));
    s_savedSleepMargin = Timing_GetSleepMargin();
    if (uint32_t(s_savedSleepMargin) > p) Timing_SetSleepMargin(int(p));
}

int32_t SchedulerResolution_Current() { return s_periodSet ? int32_t(s_period) : 0; }

void Runtime_Quit()
{
    if (!Message_Post(MainWindow_Get(), WM_QUIT, 0, 0)) Message_PostQuit(0);
}

void WinMain_FinalCleanup()
{
    if (DebugTools_Selected().profilerRunning()) DebugTools_Selected().profilerDump();
    // No key the program pressed stays down.
    InputBuiltins_ReleaseProgramKeys();
}

bool SplashScreen_Available()
{
    char path[kFilePathCapacity];
    FileSystem_FullPath(path, "splash.png", sizeof path);
    return FileSystem_Exists(path);
}

void SplashScreen_Show(int32_t pass)
{
    if (pass < 0) {
        if (s_splashBytes) MemMgr_Free(s_splashBytes);
        s_splashBytes = nullptr;
        s_splashSize = 0;
        return;
    }
    if (!s_splashBytes) {
        char path[kFilePathCapacity];
        FileSystem_FullPath(path, "splash.png", sizeof path);
        s_splashBytes = FileSystem_ReadAll(path, &s_splashSize);
    }
    // Without a graphics device no texture can be made: the splash passes
    // leave the window as it is and do not hold start-up up.
}

int WinMain(int argc, char** argv)
{
    g_HostMain.exitCode = 0;
    Host_MarkMainThread();
    CommandLine_Keep(argc, argv);
    WinMain_MoveAtFiles(".");

    CommandLineSwitches& sw = CommandLine_Switches();
    for (;;) {
        sw.restart = false;

        const std::string fallback = defaultGameFile();
        if (!fallback.empty()) {
            if (FILE* f = std::fopen(fallback.c_str(), "rb")) {
                std::fclose(f);
                setString(sw.gameFileName, fallback.c_str());
            }
        }
        CommandLine_Parse();
        CrashHandling_Install();
        g_HostMain.skipMainLoop = sw.headless ? 1 : 0;
        if (sw.gameFileName && *sw.gameFileName) setString(sw.gameFileName, absolutePath(sw.gameFileName).c_str());

        Exception_SetExitHook(abandonRun);
        bool abandoned = false;
        s_runCaught = true;
        try {
            if (!InitRuntime()) return 0;

            Process_GetTimerCaps(&s_timerMin, &s_timerMax);
            SetSchedulerResolution(int32_t(s_timerMin));
            WinMain_RaisePriorities();

            Startup_Init();
            FrameTimer_Arm();

            if (!g_HostMain.skipMainLoop) {
                while (g_HostMain.runState == 1) {
                    Input_SavePreviousPointers();
                    if (g_HostMain.timerDrivenFrames) {
                        if (FrameTimer_Wait(kSleepingWaitMicros)) {
                            DesktopMouse_Poll();
                            MainLoop_RunFrame();
                            FrameTimer_Arm();
                        }
                    } else if (!g_HostMain.sleeping) {
                        MainLoop_RunFrame();
                    } else {
                        Timing_Sleep(kSleepingWaitMicros, false);
                    }
                    ProcessMessages();
                    if (g_HostMain.skipMainLoop) break;
                }
            }
            EndGame();
            WinMain_FinalCleanup();
            Audio_Quit();
        } catch (const RunAbandoned&) {
            // The error was reported and the exit code kept; no game-end
            // events run after it.
            abandoned = true;
        }
        Message_Post(MainWindow_Get(), WM_QUIT, 0, 0);
        shutdownPass();
        s_runCaught = false;
        if (!abandoned) Startup_PrepareRelaunch();

        setString(sw.gameFileName, nullptr);
        FileSystem_SetProgramDirectory(nullptr);
        FileSystem_SetGameFile(nullptr);
        if (g_HostMain.queuedSaveFile) {
            MemMgr_Free(g_HostMain.queuedSaveFile);
            g_HostMain.queuedSaveFile = nullptr;
        }

        if (!sw.headless) GC_CollectFull();

        if (sw.restart) continue;
        if (s_periodSet) {
            Process_EndTimerPeriod(s_period);
            s_periodSet = false;
            DebugConsole.Output("Unsetting previous scheduler resolution of %d\n", int(s_period));
            Timing_SetSleepMargin(s_savedSleepMargin);
        }
        return g_HostMain.exitCode;
    }
}
