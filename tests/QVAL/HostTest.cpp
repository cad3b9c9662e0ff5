// The host tables: setters with null, partial and full tables, the log and
// the mix clock.
#include "tests/QVAL/MixFixture.h"

namespace {
// Counts plain allocations made through the test's table, so a test can tell which table is in
// force.
int s_allocs = 0;
void* countingAlloc(uint64_t n)
{
    ++s_allocs;
    return std::calloc(size_t(n), 1);
}
void* countingAligned(uint32_t, uint64_t n) { return std::calloc(size_t(n), 1); }
void countingFree(void* p) { std::free(p); }
} // namespace

class HostTest : public MixFixture {};

TEST_F(HostTest, SettersTakeNullFullOrRefuseAPartialTable)
{
    QVAL_AllocatorFunctions full{countingAlloc, countingAligned, countingFree};
    QVAL_AllocatorFunctions partial{countingAlloc, nullptr, countingFree};
    EXPECT_EQ(QVAL_SetAllocator(&full), QVAL_OK);
    // Reset after installing the table, so that allocations made up to this point do not count.
    s_allocs = 0;
    QVAL_Free(QVAL_Alloc(8));
    EXPECT_EQ(s_allocs, 1);
    EXPECT_EQ(QVAL_SetAllocator(&partial), QVAL_MISSING_PARAMETER);
    EXPECT_STREQ(QVAL_GetLastError(), "Required allocator function was not supplied\n");
    QVAL_Free(QVAL_Alloc(8));
    EXPECT_EQ(s_allocs, 2) << "the refused table changed nothing";
    EXPECT_EQ(QVAL_SetAllocator(nullptr), QVAL_OK);
    // With the built-in functions back, the count stays at 2.
    QVAL_Free(QVAL_Alloc(8));
    EXPECT_EQ(s_allocs, 2);

    QVAL_ThreadFunctions threads{};
    // Three functions are set and the others stay null, which must be refused just like an empty
    // table.
    threads.create = [](void**, QVAL_ThreadMain, void*) {};
    threads.join = [](void*) {};
    threads.sleep = [](int) {};
    const QVAL_MutexFunctions noMutex{};
    const QVAL_LoggingFunctions noLog{};
    const QVAL_FileSystemFunctions noFiles{};
    // The setters run while this array is being filled, from top to bottom, so the file system's
    // text is the last one written.
    struct Case {
        int result;
        const char* text;
    } cases[] = {
        {QVAL_SetThreadFunctions(&threads), "Required thread function was not supplied\n"},
        {QVAL_SetMutexFunctions(&noMutex), "Required mutex function was not supplied\n"},
        {QVAL_SetLogger(&noLog), "Required logging function was not supplied\n"},
        {QVAL_SetFileSystem(&noFiles), "Required filesystem function was not supplied\n"},
    };
    // Each refusal wrote its own text; the last one remains.
    for (const Case& c : cases) EXPECT_EQ(c.result, QVAL_MISSING_PARAMETER) << c.text;
    EXPECT_STREQ(QVAL_GetLastError(), cases[3].text);
}

TEST_F(HostTest, TheLogFormatsCutsAndPassesTextUnchanged)
{
    // The argument contains a %d of its own, which must come out as text and not be taken as a
    // format a second time.
    QVAL_Log(4, "%s %d", "a%d", 5);
    ASSERT_FALSE(LogLines::Get().empty());
    EXPECT_EQ(LogLines::Get().back().first, 4);
    EXPECT_EQ(LogLines::Get().back().second, "a%d 5");
    const std::string big(2000, 'x');
    QVAL_Log(2, "%s", big.c_str());
    // A message of 2000 characters is cut to its first 1023.
    EXPECT_EQ(LogLines::Get().back().second.size(), 1023u);
}

TEST_F(HostTest, FramesDueWaitsOnlyWhenShort)
{
    // Frames already due: no wait, and the fraction carries on.
    QVAL_MixClockReset(QVAL_NowNs() - 100000000);   // 100 ms ago
    const int64_t t0 = QVAL_NowNs();
    const int extra = QVAL_MixClockFramesDue(480, 48000);
    EXPECT_LT(QVAL_NowNs() - t0, 5000000);
    // 100 ms at 48 kHz are 4800 frames. Of these, 480 were asked for, so at least 4320 are
    // reported as extra.
    EXPECT_GE(extra, 4800 - 480);
    // 20 ms short: waits them out.
    QVAL_MixClockReset(QVAL_NowNs());
    const int64_t t1 = QVAL_NowNs();
    EXPECT_GE(QVAL_MixClockFramesDue(960, 48000), 0);
    // 960 frames at 48 kHz take 20 ms; the check allows 1 ms less.
    EXPECT_GE(QVAL_NowNs() - t1, 19000000);
    // The base is the block's end: frames * 1e9 / rate, not a whole-second quotient.
    QVAL_MixClockMark(1000, 480, 48000);
    EXPECT_EQ(QVAL_MixClockBase(), 1000 + 10000000);
}

TEST_F(HostTest, DeviceChangesAreTakenOnce)
{
    EXPECT_FALSE(QVAL_TakeDeviceChange());
    QVAL_NotifyDeviceChanged();
    EXPECT_FALSE(QVAL_IsFirstDevice());
    // Taking the change also clears it, so one notice leads to one reaction and the second take
    // finds nothing.
    EXPECT_TRUE(QVAL_TakeDeviceChange());
    EXPECT_FALSE(QVAL_TakeDeviceChange());
}
