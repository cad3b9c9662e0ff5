#include "Platform/OS/CrashReport.h"

#include "Platform/OS/CrashHandler.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <execinfo.h>
#include <sys/mman.h>
#include <sys/random.h>

namespace {
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kAltStackBytes = 256 * 1024;
bool s_installed = false;

// One thread's alternate signal stack. When the thread ends the stack it
// had before (a runtime library's own, or none) is put back.
struct AltStack {
    void* memory = nullptr;
    stack_t before{};
    void Take()
    {
        if (memory) return;
        void* m = mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (m == MAP_FAILED) return;
        stack_t ss{};
        ss.ss_sp = m;
        ss.ss_size = kAltStackBytes;
        if (sigaltstack(&ss, &before) != 0) {
            munmap(m, kAltStackBytes);
            return;
        }
        memory = m;
    }
    ~AltStack()
    {
        if (!memory) return;
        before.ss_flags &= SS_DISABLE;
        sigaltstack(&before, nullptr);
        munmap(memory, kAltStackBytes);
    }
};
thread_local AltStack t_altStack;

// A version-4 UUID in its 36-character form, from the kernel's random bytes.
void newUuid(char out[37])
{
    uint8_t b[16] = {};
    size_t got = 0;
    while (got < sizeof b) {
        const ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n <= 0) break;
        got += size_t(n);
    }
    b[6] = uint8_t((b[6] & 0x0F) | 0x40);
    b[8] = uint8_t((b[8] & 0x3F) | 0x80);
    char* p = out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
        *p++ = "0123456789abcdef"[b[i] >> 4];
        *p++ = "0123456789abcdef"[b[i] & 15];
    }
    *p = 0;
}

// The report path in folder, without a doubled separator.
void preparePath(const char* folder)
{
    CrashReportState& s = g_CrashReport;
    const size_t n = std::strlen(folder);
    s.pathFits = n < sizeof s.folder;
    std::snprintf(s.folder, sizeof s.folder, "%s", folder);
    const bool separated = n > 0 && (folder[n - 1] == '/' || folder[n - 1] == '\\');
    const int written = std::snprintf(s.path, sizeof s.path, "%s%s%s.dmp", folder, separated ? "" : "/", s.uuid);
    s.pathFits = s.pathFits && written > 0 && size_t(written) < sizeof s.path;
}
} // namespace

void CrashReport_Install(bool full, const char* utf8Folder, bool keepFolder, CrashStackWriter stackWriter)
{
    CrashReportState& s = g_CrashReport;
    s.full = full;
    s.keepFolder = keepFolder;
    s.stackWriter = stackWriter;
    newUuid(s.uuid);
    preparePath(utf8Folder ? utf8Folder : "");
    t_crashInstallThread = true;
    // The first backtrace loads the unwinder, which allocates; the handler's
    // then does not.
    void* frame[1];
    backtrace(frame, 1);
    t_altStack.Take();
    struct sigaction action{};
    action.sa_sigaction = CrashHandler_OnSignal;
    // SA_NODEFER: a fault inside the handler enters it again and ends there.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (const int signal : kFatalSignals) sigaction(signal, &action, nullptr);
    s_installed = true;
}

void CrashReport_SetSaveArea(const char* utf8Folder)
{
    if (!s_installed || g_CrashReport.keepFolder || !utf8Folder || !*utf8Folder) return;
    preparePath(utf8Folder);
}

void CrashReport_ThreadStart()
{
    if (s_installed) t_altStack.Take();
}
