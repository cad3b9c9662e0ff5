#include "Files/Host/Timing.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <ctime>
#include <sys/resource.h>
#include <random>
#include <string>
#include <vector>

namespace timing_test {
namespace {

int64_t ThreadCpuMicros()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

TEST(Clock, StartsNearZeroAndNeverGoesBack)
{
    Timing_Init();
    int64_t first = Timing_Now();
    EXPECT_GE(first, 0);
    EXPECT_LT(first, 100000);
    int64_t prev = first;
    for (int i = 0; i < 100000; ++i) {
        int64_t now = Timing_Now();
        ASSERT_GE(now, prev);
        prev = now;
    }
}

TEST(Sleeping, NothingForZeroOrLess)
{
    int64_t t0 = Timing_Now();
    Timing_Sleep(0, false);
    Timing_Sleep(-5000, true);
    Timing_Sleep(-1, false);
    EXPECT_LT(Timing_Now() - t0, 50000);   // no sleep at all; generous for a busy machine
}

TEST(Sleeping, PlainSleepIsCappedAtThreeSeconds)
{
    int64_t t0 = Timing_Now();
    Timing_Sleep(5000000, false);
    int64_t slept = Timing_Now() - t0;
    EXPECT_GE(slept, 3000000);
    EXPECT_LT(slept, 3500000);
}

struct ThreadUsage { int64_t cpuUs, waits, preemptions; };
ThreadUsage Usage()
{
    rusage ru;
    getrusage(RUSAGE_THREAD, &ru);
    return {ThreadCpuMicros(), ru.ru_nvcsw, ru.ru_nivcsw};
}

// Precise mode waits all but the margin and spins the rest. A timed wait shows
// as a voluntary context switch of the sleeping thread; the spin as processor
// time (unless other processes preempted it).
TEST(Sleeping, PreciseSleepWaitsAllButTheMarginThenSpins)
{
    ASSERT_EQ(Timing_GetSleepMargin(), 10);
    struct Case { int64_t us; bool waits; int64_t spinUs; };   // spinUs: at most this much is spun
    const Case cases[] = {{8000, false, 8000}, {16000, true, 10000}, {25000, true, 10000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.us);
        ThreadUsage u0 = Usage();
        int64_t t0 = Timing_Now();
        Timing_Sleep(c.us, true);
        int64_t wall = Timing_Now() - t0;
        ThreadUsage u1 = Usage();
        // A spin the host preempted may count its stolen time as processor
        // time, up to the wall time: the processor-time bound below is taken
        // from the best of three sleeps. A sleep that spun whole spends its
        // whole time on the processor in every one of them.
        for (int attempt = 1; c.waits && attempt < 3 && u1.cpuUs - u0.cpuUs >= c.spinUs + 5000; ++attempt) {
            u0 = Usage();
            t0 = Timing_Now();
            Timing_Sleep(c.us, true);
            wall = Timing_Now() - t0;
            u1 = Usage();
        }
        EXPECT_GE(wall, c.us);
        EXPECT_LT(wall, c.us + 50000);
        if (c.waits) {
            // A sleep within the margin spins whole, so only a longer one
            // shows that the part before the margin is not spun (a 5 ms
            // allowance covers a busy machine).
            EXPECT_LT(u1.cpuUs - u0.cpuUs, c.spinUs + 5000) << "only the margin is spun";
            EXPECT_GE(u1.waits - u0.waits, 1) << "the part before the margin is a timed wait";
        } else {
            EXPECT_EQ(u1.waits - u0.waits, 0) << "within the margin nothing waits";
            // Never blocked: the thread spun all along unless it was preempted.
            if (u1.preemptions == u0.preemptions) {
                EXPECT_GT(u1.cpuUs - u0.cpuUs, c.spinUs / 2);
            }
        }
    }
    Timing_SetSleepMargin(2);
    const ThreadUsage u0 = Usage();
    const int64_t t0 = Timing_Now();
    Timing_Sleep(12000, true);
    EXPECT_GE(Timing_Now() - t0, 12000);
    const ThreadUsage u1 = Usage();
    // Spinning the whole 12 ms would show as about 12000 us; on a virtual
    // machine time the host takes from a spinning processor is counted as the
    // thread's, so the bound only tells a 2 ms spin from a whole one.
    EXPECT_LT(u1.cpuUs - u0.cpuUs, 10000);
    EXPECT_GE(u1.waits - u0.waits, 1);
    Timing_SetSleepMargin(10);
}

// A negative margin (a script may set any int32) counts as none: a 5 ms
// precise sleep under a margin of -1000 ms ends near 5 ms, not a second on.
TEST(Sleeping, ANegativeMarginCountsAsNone)
{
    Timing_SetSleepMargin(-1000);
    const int64_t t0 = Timing_Now();
    Timing_Sleep(5000, true);
    const int64_t wall = Timing_Now() - t0;
    Timing_SetSleepMargin(10);
    EXPECT_GE(wall, 5000);
    EXPECT_LT(wall, 500000);
}

TEST(Environment, ReadsVariablesAsNewTexts)
{
    ::setenv("VANTOR_TEST_EMPTY", "", 1);
    ::setenv("VANTOR_TEST_TEXT", "sm\xC3\xB6rg\xC3\xA5sbord", 1);
    ::unsetenv("VANTOR_TEST_UNSET");
    char* empty = Environment_GetVariable("VANTOR_TEST_EMPTY");
    ASSERT_NE(empty, nullptr) << "set to nothing is not unset";
    EXPECT_STREQ(empty, "");
    char* text = Environment_GetVariable("VANTOR_TEST_TEXT");
    EXPECT_STREQ(text, "sm\xC3\xB6rg\xC3\xA5sbord");
    EXPECT_EQ(Environment_GetVariable("VANTOR_TEST_UNSET"), nullptr);
    MemoryManager_Free(empty);
    MemoryManager_Free(text);
}

TEST(Crc32, TableMatchesZlib)
{
    Crc32_BuildTable();
    Crc32_BuildTable();   // later calls change nothing
    EXPECT_TRUE(Crc32_TableBuilt());
    EXPECT_EQ(Crc32_Table[0], 0u);
    EXPECT_EQ(Crc32_Table[1], 0x77073096u);
    const z_crc_t* zt = get_crc_table();
    for (int i = 0; i < 256; ++i) ASSERT_EQ(Crc32_Table[i], uint32_t(zt[i])) << i;
}

TEST(Crc32, UpdateLoopMatchesZlibCrc32)
{
    std::vector<std::string> inputs = {"", "a", "123456789", "The quick brown fox jumps over the lazy dog",
                                       std::string(1, '\0'), std::string(1000, '\xFF')};
    std::mt19937 rng(7);
    for (size_t n : {3u, 64u, 255u, 4096u, 100001u}) {
        std::string s(n, '\0');
        for (char& ch : s) ch = char(rng());
        inputs.push_back(s);
    }
    EXPECT_EQ(Crc32_Checksum(0, "123456789", 9), 0xCBF43926u);
    for (const std::string& s : inputs) {
        SCOPED_TRACE(s.size());
        uint32_t z = uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(s.data()), uInt(s.size())));
        EXPECT_EQ(Crc32_Checksum(0, s.data(), s.size()), z);
        // Fed in two pieces, the result is the same.
        size_t half = s.size() / 3;
        EXPECT_EQ(Crc32_Checksum(Crc32_Checksum(0, s.data(), half), s.data() + half, s.size() - half), z);
    }
}

} // namespace
} // namespace timing_test
