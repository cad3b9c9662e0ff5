// Log channels. Output takes no lock of its own: the line is formatted on the
// caller's stack and the file and standard-output writes rely on the C
// runtime's stream locks, so lines from different threads never mix within a
// line.
#include "Files/Host/Log.h"

#include "Platform/MemoryManager.h"
#include "Platform/OS/OS.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

class CStartupWriter final : public CTextWriterBase {
public:
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)))
    {
        if (!m_on.load(std::memory_order_acquire)) return;
        va_list args;
        va_start(args, format);
        ReleaseConsole.OutputV(format, args);
        va_end(args);
    }
    std::atomic<bool> m_on{false};
};
CStartupWriter s_startup;

std::atomic<const char*> s_filePath[2];   // release, debug
std::atomic<bool> s_debugString{false};
std::atomic<LogHook> s_hook{nullptr};
std::atomic<LogCaptionHook> s_captionHook{nullptr};

// Replaced paths are kept (a writer on another thread may still be opening
// one); they are chained here so they stay reachable.
struct RetiredPath { RetiredPath* next; char* path; };
std::atomic<RetiredPath*> s_retired{nullptr};

void SetPath(int channel, const char* utf8Path)
{
    char* copy = utf8Path ? MemoryManager_StrDup(utf8Path) : nullptr;
    const char* old = s_filePath[channel].exchange(copy, std::memory_order_acq_rel);
    if (!old) return;
    auto* r = static_cast<RetiredPath*>(MemoryManager_AllocRaw(sizeof(RetiredPath)));
    if (!r) return;
    r->path = const_cast<char*>(old);
    r->next = s_retired.load(std::memory_order_relaxed);
    while (!s_retired.compare_exchange_weak(r->next, r, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

// CR LF and LF CR each become one LF on standard output; the text is otherwise
// unchanged. The result is never longer than the line.
size_t FoldLineEnds(const char* in, char* out)
{
    size_t n = 0;
    for (size_t i = 0; in[i]; ++i) {
        char c = in[i];
        if ((c == '\r' && in[i + 1] == '\n') || (c == '\n' && in[i + 1] == '\r')) {
            out[n++] = '\n';
            ++i;
        } else {
            out[n++] = c;
        }
    }
    return n;
}

void MemoryPrint(const char* text) { ReleaseConsole.Output("%s", text); }
void MemoryDebug(const char* text) { DebugConsole.Output("%s", text); }
void MemoryFatal(const char* text) { ShowErrorMessageBox(text); }

bool DisplayAvailable()
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && (!std::strcmp(driver, "offscreen") || !std::strcmp(driver, "dummy"))) return false;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

} // namespace

constinit ConsoleOutput ReleaseConsole(0);
constinit ConsoleOutput DebugConsole(1);
CTextWriterBase* const StartupLog = &s_startup;

void ConsoleOutput::OutputV(const char* format, va_list args)
{
    char line[4096];
    // Longer output is cut at 4095 bytes; vsnprintf always terminates.
    if (std::vsnprintf(line, sizeof line, format, args) < 0) line[0] = '\0';

    if (LogHook hook = s_hook.load(std::memory_order_acquire)) hook(line);
    if (s_debugString.load(std::memory_order_relaxed)) {
        std::fputs(line, stderr);
        std::fflush(stderr);
    }
    if (const char* path = s_filePath[m_channel ? 1 : 0].load(std::memory_order_acquire)) {
        // Opened and closed per line, never truncated: the file grows across
        // runs. A file that cannot be opened just misses the line.
        if (FILE* f = OS_FileOpenUtf8(path, "a+")) {
            std::fprintf(f, "%s", line);
            std::fclose(f);
        }
    }
    char folded[4096];
    size_t n = FoldLineEnds(line, folded);
    std::fwrite(folded, 1, n, stdout);
    std::fflush(stdout);
}

void ConsoleOutput::Output(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    OutputV(format, args);
    va_end(args);
}

void ConsolePrintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

void Log_SetReleaseFile(const char* utf8Path) { SetPath(0, utf8Path); }
void Log_SetDebugFile(const char* utf8Path)
{
    SetPath(1, utf8Path);
    if (utf8Path) Log_EnableStartupLog(true);
}
void Log_EnableStartupLog(bool on) { s_startup.m_on.store(on, std::memory_order_release); }
void Log_SetDebugString(bool on) { s_debugString.store(on, std::memory_order_relaxed); }
void Log_SetHooks(const LogHooks* hooks)
{
    const LogHooks h = hooks ? *hooks : LogHooks{};
    s_hook.store(h.line, std::memory_order_release);
    s_captionHook.store(h.caption, std::memory_order_release);
}

LogHooks Log_GetHooks()
{
    LogHooks h;
    h.line = s_hook.load(std::memory_order_acquire);
    h.caption = s_captionHook.load(std::memory_order_acquire);
    return h;
}

void Log_InstallMemoryHooks()
{
    MemoryManagerHooks hooks = MemoryManager_GetHooks();
    hooks.print = MemoryPrint;
    hooks.debug = MemoryDebug;
    hooks.fatal = MemoryFatal;
    MemoryManager_SetHooks(&hooks);
}

// Any program that has the log channels routes the memory manager's text
// through them from its first moment on; the channels themselves need no
// set-up (they are constant-initialised), so this is safe during static
// initialisation.
static const bool s_memoryHooksInstalled = (Log_InstallMemoryHooks(), true);

int ShowErrorMessageBox(const char* utf8Text)
{
    const char* text = utf8Text ? utf8Text : "";
    LogCaptionHook captionHook = s_captionHook.load(std::memory_order_acquire);
    const char* caption = captionHook ? captionHook() : nullptr;
    if (!caption) caption = "";
    // SDL may show a message box before (and without) SDL_Init; it answers
    // with an error when no box can be shown, and the text then goes to stderr.
    if (DisplayAvailable() && SDL_ShowSimpleMessageBox(0, caption, text, nullptr) == 0) return 1;
    std::fprintf(stderr, "%s%s%s\n", caption, *caption ? ": " : "", text);
    std::fflush(stderr);
    return 1;
}
