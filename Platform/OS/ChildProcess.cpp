/*
 * Shares a block of memory with a child process, and starts, watches and collects that child. The
 * parent creates the block and passes its descriptor to the spawn, which gives it a fixed number
 * in the child; the child must map it with the same size. The parent then opens a watch on the
 * process id and repeats the end check until it answers true, which is also what reaps the child.
 */
#include "Platform/OS/ChildProcess.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <ctime>
#include <unistd.h>

extern char** environ;

void* SharedMemory_Create(size_t size, int* fd)
{
    *fd = -1;
    int made = -1;
    // A name already taken gives EEXIST and a new random one is tried, eight in all; another error
    // gives up at once.
    for (int attempt = 0; attempt < 8 && made < 0; ++attempt) {
        uint64_t bits = 0;
        if (getrandom(&bits, sizeof bits, 0) != ssize_t(sizeof bits)) return nullptr;
        char name[40];
        std::snprintf(name, sizeof name, "/vantor-%016llx", static_cast<unsigned long long>(bits));
        // O_EXCL: a name another process made is never opened; the name is
        // removed at once, so only descriptors reach the object.
        made = shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (made >= 0) shm_unlink(name);
        else if (errno != EEXIST) return nullptr;
    }
    if (made < 0) return nullptr;
    void* block = MAP_FAILED;
    if (ftruncate(made, off_t(size)) == 0) block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, made, 0);
    if (block == MAP_FAILED) {
        // close may overwrite errno, and the caller needs the reason of the step that failed.
        const int error = errno;
        close(made);
        errno = error;
        return nullptr;
    }
    *fd = made;
    return block;
}

void* SharedMemory_MapInherited(int fd, size_t size)
{
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        errno = EBADF;
        return nullptr;
    }
    if (!S_ISREG(st.st_mode) || st.st_size != off_t(size)) {
        errno = EINVAL;
        return nullptr;
    }
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (block == MAP_FAILED) return nullptr;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return block;
}

std::vector<std::string> CommandLine_Split(const char* text)
{
    std::vector<std::string> args;
    if (!text) return args;
    const char* p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) break;
        std::string arg;
        bool quoted = false;
        // Blanks end the argument only outside quotes: a"b c"d gives the single argument ab cd. A
        // lone pair of quotes still yields an empty argument.
        while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
            if (*p == '\\') {
                size_t slashes = 0;
                while (*p == '\\') ++slashes, ++p;
                if (*p == '"') {
                    // Three backslashes and a quote give one backslash and a literal quote. With
                    // two, the quote is left in place for the next pass, which handles it as a
                    // plain quote.
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2) {
                        arg += '"';
                        ++p;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
            } else if (*p == '"') {
                if (quoted && p[1] == '"') {
                    arg += '"';
                    p += 2;
                } else {
                    quoted = !quoted;
                    ++p;
                }
            } else {
                arg += *p++;
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

int Process_Spawn(const char* program, const std::vector<std::string>& args, const char* workingDirectory, int keepFd,
                  pid_t* pid)
{
    posix_spawn_file_actions_t actions;
    if (int error = posix_spawn_file_actions_init(&actions)) return error;
    // The kept descriptor is copied to its number first (a copy onto itself
    // clears its close-on-exec flag), then everything above is closed.
    int error = 0;
    // With keepFd 7, descriptor 7 is copied to 3, and closing from 4 up then removes the original
    // in the child.
    if (keepFd >= 0) error = posix_spawn_file_actions_adddup2(&actions, keepFd, kSpawnKeptFd);
    if (!error) error = posix_spawn_file_actions_addclosefrom_np(&actions, keepFd >= 0 ? kSpawnKeptFd + 1 : kSpawnKeptFd);
    // The directory changes before the program is executed, so a relative program path is looked
    // up from workingDirectory.
    if (!error && workingDirectory && *workingDirectory)
        error = posix_spawn_file_actions_addchdir_np(&actions, workingDirectory);
    if (!error) {
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        error = posix_spawn(pid, program, &actions, nullptr, argv.data(), environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

int ChildProcess_Watch(pid_t pid) { return int(syscall(SYS_pidfd_open, pid, 0)); }

bool ChildProcess_Ended(pid_t pid, int watchFd, int timeoutMs)
{
    int status = 0;
    const pid_t gone = waitpid(pid, &status, WNOHANG);
    // ECHILD means the child was already collected, so a call repeated after the end still answers
    // true.
    if (gone == pid || (gone < 0 && errno == ECHILD)) return true;
    if (watchFd >= 0) {
        pollfd ended{watchFd, POLLIN, 0};
        poll(&ended, 1, timeoutMs);
    } else {
        const timespec pause{timeoutMs / 1000, long(timeoutMs % 1000) * 1000000};
        nanosleep(&pause, nullptr);
    }
    // The answer is false even when the wait was cut short by the child's end; the next call
    // collects it.
    return false;
}
