// Service threads: start, signal, join; a thread started from the real-time
// main thread runs time-shared.
#include "Files/Host/Threads.h"
#include "Platform/OS/ProcessServices.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

namespace {
// Starts real threads and checks what their routine receives, how they end and which scheduling
// policy they run under. probeMain records its own policy and a run count in a Probe, while
// untilSignalled sleeps until a stop is requested; both return a distinct exit code that is read
// after the join. The priority tests change the scheduling of the test's own thread and reset it.
struct Probe {
    int policy = -1;
    int ran = 0;
};

int probeMain(void* argument)
{
    auto* probe = static_cast<Probe*>(argument);
    sched_param p{};
    pthread_getschedparam(pthread_self(), &probe->policy, &p);
    ++probe->ran;
    return 7;
}

int untilSignalled(void* argument)
{
    auto* self = static_cast<CThread*>(argument);
    // The lock is held across both the stop check and the wait. The loop checks again after each
    // wake, so a timeout alone does not end the thread.
    std::unique_lock<std::recursive_mutex> held(self->wait->lock);
    while (!Thread_StopRequested(self)) Thread_WaitHeld(self, held, 10000000);
    return 3;
}
} // namespace

TEST(Threads, StartPassesUserDataOrTheThreadAndJoins)
{
    Probe probe;
    CThread* t = new CThread;
    Thread_Construct(t);
    // With passSelf off the routine receives &probe; the signalling test leaves it alone and its
    // routine receives the CThread itself.
    t->passSelf = false;
    ASSERT_TRUE(Thread_Start(t, probeMain, &probe));
    EXPECT_TRUE(Thread_Join(t));
    EXPECT_EQ(probe.ran, 1);
    EXPECT_EQ(t->exitCode, 7);
    EXPECT_FALSE(t->running.load());
    Thread_Destroy(t);
}

TEST(Threads, SignalWakesASleepingThread)
{
    CThread* t = new CThread;
    Thread_Construct(t);
    ASSERT_TRUE(Thread_Start(t, untilSignalled, nullptr));
    Thread_Signal(t);   // before or during its sleep: it must end either way
    EXPECT_TRUE(Thread_Join(t));
    EXPECT_EQ(t->exitCode, 3);
    Thread_Destroy(t);
}

TEST(Threads, ThreadsOfAMultimediaTaskRunTimeShared)
{
    uint32_t error = 0;
    if (!Process_RegisterMultimediaTask("Games", &error)) GTEST_SKIP() << "real-time scheduling refused: " << error;
    ASSERT_TRUE(Process_SetMultimediaPriority(MULTIMEDIA_PRIORITY_CRITICAL, &error));
    int policy = 0;
    sched_param p{};
    pthread_getschedparam(pthread_self(), &policy, &p);
    EXPECT_EQ(policy, SCHED_RR);
    EXPECT_EQ(p.sched_priority, sched_get_priority_min(SCHED_RR) + MULTIMEDIA_PRIORITY_CRITICAL);

    Probe probe;
    CThread* t = new CThread;
    Thread_Construct(t);
    t->passSelf = false;
    ASSERT_TRUE(Thread_Start(t, probeMain, &probe));
    Thread_Join(t);
    // A new POSIX thread normally inherits its creator's policy, so SCHED_OTHER here shows that
    // the start sets it explicitly.
    EXPECT_EQ(probe.policy, SCHED_OTHER);
    Thread_Destroy(t);
    Process_ResetThreadScheduling();
}

TEST(Threads, MultimediaPriorityNeedsARegisteredTask)
{
    // Clears a registration an earlier test may have left, which would let the priority call
    // succeed.
    Process_ResetThreadScheduling();
    uint32_t error = 0;
    EXPECT_FALSE(Process_SetMultimediaPriority(MULTIMEDIA_PRIORITY_CRITICAL, &error));
    EXPECT_NE(error, 0u);
    EXPECT_FALSE(Process_DisablePowerThrottling(&error));
}
