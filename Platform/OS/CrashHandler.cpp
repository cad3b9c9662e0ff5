// The crash handler. It runs after a fault, on the alternate signal stack,
// with the rest of the process in an unknown state: it calls only open,
// read, write, fsync, close, mkdir, readlink, getdents64, syscall (for
// rt_sigprocmask), backtrace, backtrace_symbols_fd and _exit (and reads
// errno), formats numbers itself and keeps its buffers static. It is built
// without the sanitizers.
#include "Platform/OS/CrashHandler.h"

#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

CrashReportState g_CrashReport;
__thread bool t_crashInstallThread = false;

namespace {
__thread bool t_inHandler = false;
int s_reporting = 0;

// Buffered output to one descriptor; failed writes are remembered.
class Out {
public:
    explicit Out(int fd) : fd_(fd) {}
    ~Out() { Flush(); }
    Out& Text(const char* s)
    {
        while (*s) Char(*s++);
        return *this;
    }
    Out& Bytes(const char* s, size_t n)
    {
        for (size_t i = 0; i < n; ++i) Char(s[i]);
        return *this;
    }
    Out& Hex(uint64_t v, int minDigits = 1)
    {
        char digits[16];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[v & 15];
            v >>= 4;
        } while (v);
        for (int i = n; i < minDigits; ++i) Char('0');
        while (n) Char(digits[--n]);
        return *this;
    }
    Out& Address(uint64_t v) { return Text("0x").Hex(v); }
    Out& Decimal(int64_t v)
    {
        uint64_t u = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
        if (v < 0) Char('-');
        char digits[20];
        int n = 0;
        do {
            digits[n++] = char('0' + u % 10);
            u /= 10;
        } while (u);
        while (n) Char(digits[--n]);
        return *this;
    }
    void Flush()
    {
        size_t at = 0;
        while (at < used_) {
            const ssize_t n = write(fd_, buffer_ + at, used_ - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed_ = true;
                failedError_ = n < 0 ? errno : EIO;
                break;
            }
            at += size_t(n);
        }
        used_ = 0;
    }
    bool Failed() const { return failed_; }
    int FailedError() const { return failedError_; }

private:
    void Char(char c)
    {
        if (used_ == sizeof buffer_) Flush();
        buffer_[used_++] = c;
    }
    int fd_;
    char buffer_[1024];
    size_t used_ = 0;
    bool failed_ = false;
    int failedError_ = 0;
};

uint64_t instructionAddress(const ucontext_t* uc)
{
#if defined(__x86_64__)
    return uint64_t(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return uint64_t(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

void writeRegisters(Out& out, const ucontext_t* uc)
{
    out.Text("registers\n");
#if defined(__x86_64__)
    static const struct {
        const char* name;
        int index;
    } kRegisters[] = {{"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI},
                      {"rdi", REG_RDI}, {"rbp", REG_RBP}, {"rsp", REG_RSP}, {"r8", REG_R8},   {"r9", REG_R9},
                      {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14},
                      {"r15", REG_R15}, {"rip", REG_RIP}, {"eflags", REG_EFL}};
    for (const auto& r : kRegisters) out.Text(r.name).Text(" ").Address(uint64_t(uc->uc_mcontext.gregs[r.index])).Text("\n");
#elif defined(__aarch64__)
    for (int i = 0; i < 31; ++i) out.Text("x").Decimal(i).Text(" ").Address(uc->uc_mcontext.regs[i]).Text("\n");
    out.Text("sp ").Address(uc->uc_mcontext.sp).Text("\npc ").Address(uc->uc_mcontext.pc).Text("\n");
#else
    (void)uc;
#endif
}

// The lines of /proc/self/maps: with everything, all of them; else the
// executable mappings of files (the loaded modules).
void writeMappings(Out& out, bool everything)
{
    out.Text(everything ? "mappings\n" : "modules\n");
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    static char chunk[4096];
    static char line[PATH_MAX + 256];
    size_t used = 0;
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = chunk[i];
            if (c != '\n') {
                if (used < sizeof line) line[used++] = c;
                continue;
            }
            // "start-end perms offset dev inode path": perms[2] is 'x' for
            // code; a path starts with '/'.
            size_t perms = 0;
            while (perms < used && line[perms] != ' ') ++perms;
            bool module = perms + 3 < used && line[perms + 3] == 'x';
            bool hasPath = false;
            for (size_t k = 0; k < used && !hasPath; ++k) hasPath = line[k] == '/';
            if (everything || (module && hasPath)) out.Bytes(line, used).Text("\n");
            used = 0;
        }
    }
    close(fd);
}

void writeThreads(Out& out)
{
    out.Text("threads\n");
    const int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    static char entries[4096];
    for (;;) {
        const ssize_t n = getdents64(fd, entries, sizeof entries);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const dirent64*>(entries + at);
            if (e->d_name[0] != '.') out.Text(e->d_name).Text("\n");
            at += e->d_reclen;
        }
    }
    close(fd);
}

// The report file's contents; false when a write failed (errno in *error).
bool writeReport(int fd, int signal, const siginfo_t* info, const ucontext_t* uc, int* error)
{
    Out out(fd);
    out.Text("signal ").Decimal(signal).Text("\ncode ").Decimal(info ? info->si_code : 0).Text("\naddress ");
    out.Address(info ? uint64_t(reinterpret_cast<uintptr_t>(info->si_addr)) : 0).Text("\n");
    if (uc) writeRegisters(out, uc);
    out.Text("backtrace\n");
    out.Flush();
    static void* frames[128];
    const int count = backtrace(frames, 128);
    backtrace_symbols_fd(frames, count, fd);
    writeMappings(out, false);
    if (g_CrashReport.full) {
        writeMappings(out, true);
        writeThreads(out);
    }
    out.Flush();
    *error = out.FailedError();
    return !out.Failed();
}

// Makes the folder and the folders above it that are missing (the save
// area is made only when the game first writes there).
void makeFolders(const char* folder)
{
    static char partial[PATH_MAX];
    size_t n = 0;
    for (; folder[n] && n + 1 < sizeof partial; ++n) {
        if (folder[n] == '/' && n > 0) {
            partial[n] = 0;
            mkdir(partial, 0700);
        }
        partial[n] = folder[n];
    }
    partial[n] = 0;
    mkdir(partial, 0700);
}

// Makes the folder, writes the report file and prints where it went.
void createReport(Out& console, int signal, const siginfo_t* info, const ucontext_t* uc)
{
    const CrashReportState& s = g_CrashReport;
    console.Text("CreateMiniDump called...\n").Text("minidump - ").Text(s.uuid).Text("\n");
    if (s.pathFits && s.folder[0]) makeFolders(s.folder);
    int fd = -1;
    if (s.pathFits) {
        do fd = open(s.path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) {
        const int error = s.pathFits ? errno : ENAMETOOLONG;
        console.Text("CreateFile ").Text(s.path).Text(" failed. Error: ").Decimal(error).Text(" \n");
        return;
    }
    int error = 0;
    if (writeReport(fd, signal, info, uc, &error)) console.Text("Minidump created.\n");
    else console.Text("MiniDumpWriteDump failed. Error: ").Decimal(error).Text(" \n");
    fsync(fd);
    static char link[32];
    static char finalPath[PATH_MAX];
    // "/proc/self/fd/<n>"
    const char prefix[] = "/proc/self/fd/";
    size_t at = 0;
    for (; prefix[at]; ++at) link[at] = prefix[at];
    char digits[12];
    int n = 0;
    for (int v = fd; n == 0 || v; v /= 10) digits[n++] = char('0' + v % 10);
    while (n) link[at++] = digits[--n];
    link[at] = 0;
    const ssize_t got = readlink(link, finalPath, sizeof finalPath - 1);
    if (got > 0) {
        finalPath[got] = 0;
        console.Text("Minidump filepath is ").Text(finalPath).Text(".\n");
    }
    close(fd);
}
} // namespace

void CrashHandler_OnSignal(int signal, siginfo_t* info, void* context)
{
    // A fault while reporting ends at once; a fault on another thread waits
    // for the report under way, whose end ends this thread too.
    if (t_inHandler) _exit(1);
    t_inHandler = true;
    // Whoever entered the handler may have blocked the fatal signals (a
    // sanitizer's wrapper blocks every signal around the handler it wraps);
    // a fault while one is blocked would kill the process without coming
    // back here. Straight to the kernel: no wrapper sees this call.
    const uint64_t fatal = 1ull << (SIGSEGV - 1) | 1ull << (SIGBUS - 1) | 1ull << (SIGILL - 1) | 1ull << (SIGFPE - 1) |
                           1ull << (SIGABRT - 1);
    syscall(SYS_rt_sigprocmask, SIG_UNBLOCK, &fatal, nullptr, sizeof fatal);
    if (__atomic_exchange_n(&s_reporting, 1, __ATOMIC_ACQ_REL))
        for (;;) __atomic_load_n(&s_reporting, __ATOMIC_ACQUIRE);
    const auto* uc = static_cast<const ucontext_t*>(context);
    {
        Out console(STDOUT_FILENO);
        console.Text("\nException detected during headless!\nKVL stack frame is!\n");
        console.Flush();
        if (t_crashInstallThread && g_CrashReport.stackWriter) g_CrashReport.stackWriter(STDOUT_FILENO);
        createReport(console, signal, info, uc);
        console.Text("Exception happened code=").Hex(uint32_t(signal), 8).Text(" address=");
        console.Address(uc ? instructionAddress(uc) : 0).Text("\n");
    }
    _exit(1);
}
