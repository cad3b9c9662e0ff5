#include "Files/Host/Main/GameChange.h"

#include "Files/Audio/Audio.h"

#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/Host/Main/MainWindow.h"
#include "Files/IO/Files.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include "Platform/OS/ChildProcess.h"
#include "Platform/OS/ProcessServices.h"
#include "Files/Host/Main/HostMainState.h"

#include <SDL2/SDL.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#ifdef VANTOR_TEST_BUILD
#include <dirent.h>
#endif

namespace {
constexpr const char* kBlockVariable = "TARNWICK_VANTOR_BLOCK_HANDLE";
// The block's descriptor; -1 while the block is the process's own copy.
int s_blockFd = -1;

// The variable's text as a descriptor number: hexadecimal digits only.
int parseDescriptor(const char* text)
{
    char copy[32];
    std::snprintf(copy, sizeof copy, "%s", text);
    if (!copy[0]) return -1;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(copy, &end, 16);
    if (errno || *end || value > unsigned(INT_MAX) || copy[0] == '-' || copy[0] == '+' || copy[0] == ' ') return -1;
    return int(value);
}

#ifdef VANTOR_TEST_BUILD
// Test builds: VANTOR_TEST_DESCRIPTORS names a file that receives the
// descriptors a process started with an inherited block holds at start-up.
void writeStartDescriptors()
{
    const char* file = std::getenv("VANTOR_TEST_DESCRIPTORS");
    if (!file || !*file) return;
    std::string list;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.' && std::atoi(e->d_name) != dirfd(d)) list += std::string(e->d_name) + "\n";
        closedir(d);
    }
    if (FILE* f = std::fopen(file, "w")) {
        std::fputs(list.c_str(), f);
        std::fclose(f);
    }
}
#endif

// The block as the child takes it over: the live window's client size and
// place, its kept windowed size and its styles.
void updateBlockFromWindow()
{
    SharedVantorBlock& b = *g_SharedBlock;
    if (!MainWindow_Get()) return;
    int x = 0, y = 0;
    if (SDL_Window* w = static_cast<SDL_Window*>(Window_NativeHandle(MainWindow_Get()))) SDL_GetWindowPosition(w, &x, &y);
    b.outerWidth = b.clientWidth;
    b.outerHeight = b.clientHeight;
    b.x = x;
    b.y = y;
    b.createStyle = b.fullscreen ? kStyleFullscreen : b.windowedStyle;
}

// Waits for the child's first frame: exit code 0 once the present counter
// moved, 1 as soon as the child has ended. The child's end wakes the wait at
// once; the counter is read every 10 ms, since waking every millisecond
// costs several per cent of a processor.
[[noreturn]] void waitForChild(pid_t child, int32_t shownBefore)
{
    const int watch = ChildProcess_Watch(child);
    for (;;) {
        if (__atomic_load_n(&g_SharedBlock->presentCounter, __ATOMIC_ACQUIRE) != shownBefore) {
            std::fflush(nullptr);
            _exit(0);
        }
        if (ChildProcess_Ended(child, watch, 10)) {
            DebugConsole.Output("game_change(): the new process ended before it showed a frame\n");
            std::fflush(nullptr);
            _exit(1);
        }
    }
}
} // namespace

void SharedBlock_Init()
{
    // Restart passes keep the block of the first.
    static bool s_done = false;
    if (s_done) return;
    s_done = true;
    if (const char* text = std::getenv(kBlockVariable)) {
        const int fd = parseDescriptor(text);
        void* block = fd >= 0 ? SharedMemory_MapInherited(fd, sizeof(SharedVantorBlock)) : nullptr;
        if (!block) {
            const unsigned error = fd >= 0 ? unsigned(errno) : unsigned(EBADF);
            DebugConsole.Output("Unable to map inherited SharedVantorBlock (error %u)!\n", error);
            std::fflush(nullptr);
            std::exit(1);
        }
#ifdef VANTOR_TEST_BUILD
        writeStartDescriptors();
#endif
        g_SharedBlock = static_cast<SharedVantorBlock*>(block);
        g_HostMain.sharedBlockInherited = true;
        s_blockFd = fd;
        unsetenv(kBlockVariable);
        return;
    }
    int fd = -1;
    if (void* block = SharedMemory_Create(sizeof(SharedVantorBlock), &fd)) {
        g_SharedBlock = static_cast<SharedVantorBlock*>(block);
        s_blockFd = fd;
    } else {
        DebugConsole.Output("Unable to create file mapping for SharedVantorBlock (error %u), game_change() will be unavailable\n",
                            unsigned(errno));
    }
    SharedBlock_SetDefaults();
}

void F_GameChange(const char* parameters, const char* workingDirectory)
{
    const char* program = Process_ExecutablePath();
    if (!*program) return;
    char current[PATH_MAX];
    if (!getcwd(current, sizeof current)) current[0] = 0;
    const std::string folder = std::string(current) + (workingDirectory ? workingDirectory : "");
    DebugConsole.Output("Setting workingdir to %s\n", folder.c_str());
    updateBlockFromWindow();
    SharedVantorBlock& b = *g_SharedBlock;
    if (s_blockFd >= 0) {
        char number[32];
        std::snprintf(number, sizeof number, "%llX", static_cast<unsigned long long>(kSpawnKeptFd));
        setenv(kBlockVariable, number, 1);
    }
    const int32_t shownBefore = __atomic_load_n(&b.presentCounter, __ATOMIC_ACQUIRE);
    std::vector<std::string> args = CommandLine_Split(parameters);
    args.insert(args.begin(), program);
    pid_t child = 0;
    const int error = Process_Spawn(program, args, folder.c_str(), s_blockFd, &child);
    unsetenv(kBlockVariable);
    if (error) {
        DebugConsole.Output("CreateProcess() failed with error code: 0x%x\n", unsigned(error));
        return;
    }
    b.childThreadId = uint32_t(child);
    if (b.fullscreen && !b.borderlessFullscreen)
        DebugConsole.Output("WARNING: game_change() called while in full-screen mode! This will not transition cleanly due to "
                            "mode switching. Use of windowed/borderless full-screen is suggested instead.\n");
    // Audio stops first: its voices read script buffers in place, and its
    // device and decoding threads would keep waking while this process only
    // waits. What the new process needs most (the graphics device's memory)
    // is given back before the wait.
    Audio_Quit();
    Graphics_Shutdown();
    Buffer_FreeAll();
    GC_ReleaseRoots();
    DS_FreeAll();
    GC_CollectFull();
    GC_Reset();
    waitForChild(child, shownBefore);
}
