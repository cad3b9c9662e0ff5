// Job manager: placement, rings, task tokens and dependencies, the
// main-thread ring, and a stress run (also under ThreadSanitizer).
#include "Files/Host/Jobs.h"
#include "Files/Host/Timing.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {
// Held while a line is added, so that reports from several threads cannot damage the list.
std::mutex g_errorsLock;
std::vector<std::string> g_errors;
void captureError(const char* text)
{
    std::lock_guard<std::mutex> g(g_errorsLock);
    g_errors.emplace_back(text);
}

class JobsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_errors.clear();
        // Static, so that the pointer handed over stays valid after SetUp has returned.
        static const JobManagerHooks hooks{.error = captureError};
        JobManager_SetHooks(&hooks);
    }
    // Runs after the test body has ended, and so after the manager local to it has been destroyed.
    void TearDown() override { JobManager_SetHooks(nullptr); }

    // Waits (bounded) until the predicate holds.
    template <class F> static bool waitFor(F done, int seconds = 20)
    {
        // The steady clock does not jump when the system time is set, so the limit holds. The
        // predicate is tested before the deadline, so it is asked at least once; a timeout returns
        // false and leaves the failure to the caller.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
};

// The argument points at a pair of the target list and the number to add. The list has no lock, so
// this job belongs on a ring that one thread runs.
void appendIndex(void* p)
{
    auto* pair = static_cast<std::pair<std::vector<int>*, int>*>(p);
    pair->first->push_back(pair->second);
}
} // namespace

TEST_F(JobsTest, WorkerCountIsProcessorsLessTwoAtLeastOne)
{
    // One and two processors would give -1 and 0 without the lower limit; 12 give 10.
    const struct { int processors, workers; } cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {12, 10}, {64, 62}};
    for (auto c : cases) EXPECT_EQ(JobManager::WorkerCountFor(c.processors), c.workers) << c.processors;
}

TEST_F(JobsTest, NullCallbackIsRefused)
{
    JobManager jm;
    jm.Init(2);
    EXPECT_EQ(jm.AddJob(nullptr, nullptr), -1);
    // The long form takes the group token (-1 for none), the tokens to wait for with their count,
    // and whether the job goes to the main-thread ring.
    EXPECT_EQ(jm.AddJob(nullptr, nullptr, -1, nullptr, 0, true), -1);
}

TEST_F(JobsTest, JobIdsRiseByOne)
{
    JobManager jm;
    jm.Init(1);
    auto nothing = [](void*) {};
    const int64_t a = jm.AddJob(nothing, nullptr, -1, nullptr, 0, true);
    const int64_t b = jm.AddJob(nothing, nullptr, -1, nullptr, 0, true);
    // Accepted jobs have ids from 0 up, which keeps them apart from the -1 of a refusal.
    EXPECT_GE(a, 0);
    EXPECT_EQ(b, a + 1);
    jm.RunMainThreadJobs(100000);
}

TEST_F(JobsTest, MainThreadRingRunsOnlyInsideRunMainThreadJobsAtLeastOnePerCall)
{
    JobManager jm;
    jm.Init(1);
    // The job is a lambda without captures so that it can be passed as a plain function, and it
    // can therefore reach only statics. They outlive the test and are reset at the start of each
    // run.
    static std::atomic<int> ran;
    ran = 0;
    static std::thread::id runner;
    auto job = [](void*) {
        runner = std::this_thread::get_id();
        ++ran;
        // Each job takes 2 ms, so a zero budget allows one job per call.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    for (int i = 0; i < 3; ++i) jm.AddJob(job, nullptr, -1, nullptr, 0, true);
    // Gives the worker time to take a job it should leave alone; the count must still be 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(jm.RunMainThreadJobs(0), 0);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(runner, std::this_thread::get_id());
    // The two jobs left fit the budget easily, and the unspent part comes back.
    const int64_t left = jm.RunMainThreadJobs(1000000);
    EXPECT_EQ(ran.load(), 3);
    EXPECT_GT(left, 0);
    EXPECT_LE(left, 1000000);
}

TEST_F(JobsTest, RingGrowsBeforeItFillsAndKeepsOrderAcrossTheWrap)
{
    JobManager jm;
    jm.Init(1);
    JobWorker* ring = jm.MainThreadRing();
    std::vector<int> order;
    std::vector<std::pair<std::vector<int>*, int>> args;
    args.reserve(64);
    // All arguments are built before a job takes the address of one, since a vector that grew
    // later could move them.
    for (int i = 0; i < 64; ++i) args.push_back({&order, i});

    for (int i = 0; i < 7; ++i) jm.AddJob(appendIndex, &args[i], -1, nullptr, 0, true);
    EXPECT_EQ(ring->capacity, 8);   // 7 jobs still fit a ring of 8
    for (int i = 0; i < 5; ++i) ring->RunOne();
    // Head is now 5: the next pushes wrap round the end of the ring, and the
    // push that finds 7 queued grows it first.
    for (int i = 7; i < 20; ++i) jm.AddJob(appendIndex, &args[i], -1, nullptr, 0, true);
    // Two jobs left over and thirteen new ones make 15 queued. The ring doubles once, on the push
    // that finds 7, and 15 still fit in 16.
    EXPECT_EQ(ring->capacity, 16);
    EXPECT_EQ(ring->highWater, 15);
    while (ring->jobCount.load() > 0) ring->RunOne();
    ASSERT_EQ(order.size(), 20u);
    // Growing must also unwrap the queued jobs in their order, or the numbers would jump here.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(JobsTest, FollowUpRunsAfterEveryJobOfItsGroup)
{
    JobManager jm;
    jm.Init(4);
    static std::atomic<int> done;
    static std::atomic<int> seenByFollowUp;
    static std::atomic<bool> followUpRan;
    done = 0;
    // -1 means the follow-up has not run, which no real count can be mistaken for.
    seenByFollowUp = -1;
    followUpRan = false;
    auto work = [](void*) {
        // The pause keeps the group busy while the follow-up is queued, so the token is what holds
        // it back.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        ++done;
    };
    auto followUp = [](void*) {
        // The count is stored before the flag, so a waiter that sees the flag also sees the count.
        seenByFollowUp = done.load();
        followUpRan = true;
    };
    // The creator's reference keeps the token in being while jobs are added. Without it, early
    // jobs could finish and drop the last reference before the rest had joined.
    const int32_t token = jm.CreateTaskToken();
    for (int i = 0; i < 12; ++i) jm.AddJob(work, nullptr, token);
    jm.ReleaseTaskToken(token);   // the creator's own reference
    // If the whole group has already finished, the token is gone and the follow-up may run at
    // once; the count is 12 either way.
    jm.AddJob(followUp, nullptr, -1, &token, 1);
    ASSERT_TRUE(waitFor([] { return followUpRan.load(); }));
    EXPECT_EQ(seenByFollowUp.load(), 12);
    EXPECT_FALSE(jm.TokenExists(token));
    EXPECT_TRUE(g_errors.empty());
}

TEST_F(JobsTest, MainThreadFollowUpWaitsForWorkerGroup)
{
    JobManager jm;
    jm.Init(2);
    static std::atomic<int> done;
    // A plain int is enough, as the job that writes it runs inside RunMainThreadJobs on this same
    // thread.
    static int seen;
    done = 0;
    seen = -1;
    auto work = [](void*) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++done;
    };
    const int32_t token = jm.CreateTaskToken();
    for (int i = 0; i < 4; ++i) jm.AddJob(work, nullptr, token);
    jm.ReleaseTaskToken(token);
    jm.AddJob([](void*) { seen = done.load(); }, nullptr, -1, &token, 1, true);
    // The blocked main-thread job keeps being checked until the deadline.
    for (int i = 0; i < 200 && seen < 0; ++i) jm.RunMainThreadJobs(5000);
    EXPECT_EQ(seen, 4);
}

TEST_F(JobsTest, DependencyOnAbsentTokenRunsAtOnce)
{
    JobManager jm;
    jm.Init(1);
    static bool ran;
    ran = false;
    // This manager has handed out neither id. An absent token counts as finished work, so both
    // dependencies are met from the start.
    const int32_t missing[] = {4711, 4712};
    jm.AddJob([](void*) { ran = true; }, nullptr, -1, missing, 2, true);
    jm.RunMainThreadJobs(0);
    EXPECT_TRUE(ran);
}

TEST_F(JobsTest, TokenMisuseIsReported)
{
    JobManager jm;
    jm.Init(1);
    const int32_t token = jm.CreateTaskToken();
    // The token starts with one reference and now has two, so the first release must leave it in
    // place.
    jm.AcquireTaskToken(token);
    jm.ReleaseTaskToken(token);
    EXPECT_TRUE(jm.TokenExists(token));
    jm.ReleaseTaskToken(token);   // the last reference: the token leaves the map
    EXPECT_FALSE(jm.TokenExists(token));
    jm.ReleaseTaskToken(token);
    jm.AcquireTaskToken(token + 1000);
    // Only the last two calls are faults; the balanced ones before them must report nothing.
    ASSERT_EQ(g_errors.size(), 2u);
    EXPECT_EQ(g_errors[0], "JobManager::ReleaseTaskToken() - token " + std::to_string(token) + " doesn't exist\n");
    EXPECT_EQ(g_errors[1], "JobManager::AcquireTaskToken() - token " + std::to_string(token + 1000) + " doesn't exist\n");
}

TEST_F(JobsTest, TokenIdsAreFreshAndDistinct)
{
    JobManager jm;
    jm.Init(1);
    const int32_t a = jm.CreateTaskToken();
    const int32_t b = jm.CreateTaskToken();
    EXPECT_EQ(b, a + 1);
    EXPECT_TRUE(jm.TokenExists(a));
    EXPECT_TRUE(jm.TokenExists(b));
}

TEST_F(JobsTest, TokenMapMatchesAReferenceMapThroughGrowthAndDeletion)
{
    TaskTokenMap map;
    std::map<int32_t, int32_t> reference;
    // A fixed seed repeats the same sequence on every run.
    std::mt19937 rng(7);
    for (int step = 0; step < 20000; ++step) {
        // With 600 keys over 20000 steps, keys are overwritten, removed and inserted again many
        // times. Two steps in three insert, so the map grows while removals go on.
        const int32_t key = int32_t(rng() % 600);
        if (rng() % 3) {
            const int32_t v = int32_t(rng() % 1000);
            map.Insert(key, v);
            reference[key] = v;
        } else {
            EXPECT_EQ(map.Remove(key), reference.erase(key) == 1);
        }
    }
    EXPECT_EQ(map.Size(), int32_t(reference.size()));
    for (int32_t key = 0; key < 600; ++key) {
        // Find gives a pointer to the stored value, or null for a key that is absent.
        int32_t* found = map.Find(key);
        auto it = reference.find(key);
        ASSERT_EQ(found != nullptr, it != reference.end()) << key;
        if (found) {
            EXPECT_EQ(*found, it->second);
        }
    }
}

TEST_F(JobsTest, IdleWorkerIsWokenByANewJob)
{
    JobManager jm;
    jm.Init(1);
    static std::atomic<int> ran;
    ran = 0;
    jm.AddJob([](void*) { ++ran; }, nullptr);
    ASSERT_TRUE(waitFor([] { return ran.load() == 1; }));
    JobWorker* w = jm.Worker(0);
    // Without this wait the second job could arrive while the worker was still awake, and no
    // wake-up would be tested.
    ASSERT_TRUE(waitFor([&] { return w->state.load() == JobWorker::Idle; }));
    jm.AddJob([](void*) { ++ran; }, nullptr);
    EXPECT_TRUE(waitFor([] { return ran.load() == 2; }, 5));
}

TEST_F(JobsTest, WorkerEndsAfterTenIdleSecondsAndNextJobStartsANewThread)
{
    JobManager jm;
    jm.Init(1);
    static std::atomic<int> ran;
    ran = 0;
    JobWorker* w = jm.Worker(0);
    jm.AddJob([](void*) { ++ran; }, nullptr);
    ASSERT_TRUE(waitFor([] { return ran.load() == 1; }));
    EXPECT_NE(w->thread.load(), nullptr);
    // The limit of 25 seconds leaves ample room beyond the idle time before the worker stops.
    ASSERT_TRUE(waitFor([&] { return w->state.load() == JobWorker::Stopped; }, 25));
    // The frame's reaping turn joins the stopped thread.
    jm.RunMainThreadJobs(0);
    EXPECT_EQ(w->state.load(), JobWorker::NotStarted);
    EXPECT_EQ(w->thread.load(), nullptr);
    jm.AddJob([](void*) { ++ran; }, nullptr);
    // AddJob itself must start the new thread, so the pointer is set as soon as the call returns.
    EXPECT_NE(w->thread.load(), nullptr);
    EXPECT_TRUE(waitFor([] { return ran.load() == 2; }, 5));
}

// Many submitters, groups joined by tokens, follow-ups that must see their
// whole group finished, some follow-ups on the main-thread ring.
TEST_F(JobsTest, StressGroupsWithTokensFromManyThreads)
{
    JobManager jm;
    jm.Init(6);
    constexpr int kGroups = 120, kPerGroup = 8, kSubmitters = 4;
    struct Group {
        std::atomic<int> done{0};
        std::atomic<int> followUpSaw{-1};
    };
    // Jobs hold pointers to these groups, so they are static and reset by hand.
    static Group groups[kGroups];
    for (Group& g : groups) {
        g.done = 0;
        g.followUpSaw = -1;
    }
    static std::atomic<int> followUps;
    followUps = 0;
    auto work = [](void* p) { static_cast<Group*>(p)->done.fetch_add(1); };
    auto followUp = [](void* p) {
        auto* g = static_cast<Group*>(p);
        g->followUpSaw = g->done.load();
        followUps.fetch_add(1);
    };
    std::vector<std::thread> submitters;
    for (int s = 0; s < kSubmitters; ++s) {
        submitters.emplace_back([&, s] {
            // Each submitter takes every fourth group, 30 in all, so no two threads submit for the
            // same group.
            for (int gi = s; gi < kGroups; gi += kSubmitters) {
                const int32_t token = jm.CreateTaskToken();
                for (int j = 0; j < kPerGroup; ++j) jm.AddJob(work, &groups[gi], token);
                jm.ReleaseTaskToken(token);
                // Groups 0, 10, 20 and so on up to 110 put their follow-up on the main-thread
                // ring, 12 of the 120.
                jm.AddJob(followUp, &groups[gi], -1, &token, 1, gi % 10 == 0);
            }
        });
    }
    // The main thread serves its ring while the others submit.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (followUps.load() < kGroups && std::chrono::steady_clock::now() < until) jm.RunMainThreadJobs(1000);
    // The joins come before the assertion below, because an early return with a joinable thread
    // would end the process.
    for (std::thread& t : submitters) t.join();
    while (followUps.load() < kGroups && std::chrono::steady_clock::now() < until) jm.RunMainThreadJobs(1000);
    ASSERT_EQ(followUps.load(), kGroups);
    for (int gi = 0; gi < kGroups; ++gi) EXPECT_EQ(groups[gi].followUpSaw.load(), kPerGroup) << gi;
    EXPECT_TRUE(g_errors.empty());
    jm.Shutdown();
}
