/*
 * Sets scheduling priorities and timer slack, and looks up the processor count, the executable's
 * path and the user's data folders. The nice value of the process class is shared state: setting
 * the class stores it, and thread priorities are computed as offsets from it. A thread must enter
 * round-robin scheduling through Process_RegisterMultimediaTask before
 * Process_SetMultimediaPriority accepts it, and Process_ResetThreadScheduling takes it out again.
 */
#include "Platform/OS/ProcessServices.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// The nice value of the last class that was accepted for the whole process. It changes only after
// no thread refused the new value, so later thread priorities never build on a refused class.
int s_classNice = 0;

int classNice(ProcessPriorityClass cls)
{
    switch (cls) {
    case PROCESS_PRIORITY_HIGH: return -10;
    case PROCESS_PRIORITY_ABOVE_NORMAL: return -5;
    default: return 0;
    }
}

pid_t currentTid() { return pid_t(syscall(SYS_gettid)); }
} // namespace

bool Process_SetPriorityClass(ProcessPriorityClass cls, uint32_t* error)
{
    const int nice = classNice(cls);
    // Linux keeps the nice value per thread; a process class is every thread's.
    DIR* dir = opendir("/proc/self/task");
    if (!dir) {
        if (error) *error = uint32_t(errno);
        return false;
    }
    bool ok = true;
    uint32_t firstError = 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const pid_t tid = pid_t(std::atoi(e->d_name));
        // On Linux, PRIO_PROCESS with a thread id changes that one thread. ESRCH means the thread
        // ended after the folder was read, which is no failure.
        if (setpriority(PRIO_PROCESS, id_t(tid), nice) != 0 && errno != ESRCH) {
            // Later calls can overwrite errno, so the first refusal is kept for the caller while
            // the remaining threads are still tried.
            if (ok) firstError = uint32_t(errno);
            ok = false;
        }
    }
    closedir(dir);
    if (!ok) {
        // Leave the process as it was before the refused request.
        setpriority(PRIO_PROCESS, id_t(currentTid()), s_classNice);
        if (error) *error = firstError;
        return false;
    }
    s_classNice = nice;
    return true;
}

int Process_PriorityClassNice() { return s_classNice; }

bool Process_SetThreadPriority(int level, uint32_t* error)
{
    if (level < -2) level = -2;
    if (level > 2) level = 2;
    // A lower nice value means more processor time, hence the minus. In the high class (-10),
    // level 2 gives -14 and level -2 gives -6.
    if (setpriority(PRIO_PROCESS, id_t(currentTid()), s_classNice - 2 * level) != 0) {
        if (error) *error = uint32_t(errno);
        return false;
    }
    return true;
}

bool Process_DisablePowerThrottling(uint32_t* error)
{
    if (error) *error = ENOSYS;
    return false;
}

bool Process_RegisterMultimediaTask(const char*, uint32_t* error)
{
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    // The pthread calls return their error number instead of setting errno, so rc itself is what
    // the caller receives.
    const int rc = pthread_setschedparam(pthread_self(), SCHED_RR, &param);
    if (rc != 0) {
        if (error) *error = uint32_t(rc);
        return false;
    }
    return true;
}

bool Process_SetMultimediaPriority(int level, uint32_t* error)
{
    int policy = 0;
    sched_param param{};
    int rc = pthread_getschedparam(pthread_self(), &policy, &param);
    // Without this check the call below would move an ordinary thread into real-time scheduling.
    if (rc == 0 && policy != SCHED_RR) rc = EINVAL;   // not registered
    if (rc == 0) {
        if (level < MULTIMEDIA_PRIORITY_LOW) level = MULTIMEDIA_PRIORITY_LOW;
        if (level > MULTIMEDIA_PRIORITY_CRITICAL) level = MULTIMEDIA_PRIORITY_CRITICAL;
        // The lowest round-robin priority on Linux is 1, so levels 0 to 3 become priorities 1 to
        // 4.
        param.sched_priority = sched_get_priority_min(SCHED_RR) + level;
        rc = pthread_setschedparam(pthread_self(), SCHED_RR, &param);
    }
    if (rc != 0) {
        if (error) *error = uint32_t(rc);
        return false;
    }
    return true;
}

void Process_ResetThreadScheduling()
{
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) != 0 || policy == SCHED_OTHER) return;
    // SCHED_OTHER accepts no static priority but 0.
    param.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
}

void Process_GetTimerCaps(uint32_t* minPeriod, uint32_t* maxPeriod)
{
    // The finest period a program may ask for is 1 ms; the coarsest is the
    // 1,000,000 ms that the period type allows.
    if (minPeriod) *minPeriod = 1;
    if (maxPeriod) *maxPeriod = 1000000;
}

bool Process_BeginTimerPeriod(uint32_t periodMs)
{
    // Zero is refused; every other period gets the same slack.
    if (periodMs == 0) return false;
    // 1 ns is the smallest slack the kernel accepts (0 means "default").
    return prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
}

void Process_EndTimerPeriod(uint32_t)
{
    // A slack of 0 tells the kernel to go back to the thread's default value.
    prctl(PR_SET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
}

int Process_LogicalProcessorCount()
{
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf answers -1 when the count is unknown.
    return n > 0 ? int(n) : 1;
}

const char* Process_ExecutablePath()
{
    static char path[PATH_MAX + 1];
    static bool done = false;
    if (!done) {
        // readlink adds no terminator, so one byte of the buffer is held back for it. A failure
        // returns -1 and leaves "", and that result is cached too.
        const ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
        path[n > 0 ? n : 0] = 0;
        done = true;
    }
    return path;
}

bool Process_UserDataFolder(bool roaming, char* out, size_t outSize)
{
    if (!out || outSize == 0) return false;
    out[0] = 0;
    const char* xdg = std::getenv(roaming ? "XDG_CONFIG_HOME" : "XDG_DATA_HOME");
    int n;
    // An empty or relative XDG value is invalid and must be ignored.
    if (xdg && xdg[0] == '/') {
        n = std::snprintf(out, outSize, "%s", xdg);
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') return false;
        n = std::snprintf(out, outSize, "%s/%s", home, roaming ? ".config" : ".local/share");
    }
    // snprintf returns the length the whole text needs, so a value of outSize or more means it was
    // cut. A cut path would name another folder, so out is emptied instead.
    if (n < 0 || size_t(n) >= outSize) {
        out[0] = 0;
        return false;
    }
    // No trailing separator (except for "/" itself).
    while (n > 1 && out[n - 1] == '/') out[--n] = 0;
    return true;
}
