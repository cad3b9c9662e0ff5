// The runtime's host entries as the audio library uses them: allocations,
// the log by level and thread, locks and threads; and the module's start-up
// and quit of the library.
#include "Files/Audio/Audio.h"
#include "Files/Script/ScriptState.h"
#include "QVAL/src/QVOpenAL/QVOpenAL.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {
// Shared by the tests of this file, so a test clears it before relying on its content. It has no
// lock: the line logged from a second thread is read after that thread is joined.
std::vector<std::string>& lines()
{
    static std::vector<std::string> l;
    return l;
}
void keep(const char* line) { lines().push_back(line); }
bool logged(const std::string& text)
{
    for (const std::string& l : lines())
        if (l.find(text) != std::string::npos) return true;
    return false;
}

std::atomic<int> s_rounds{0};
void* s_self = nullptr;
// Has no end of its own: it runs until the host reports a stop for the handle in s_self, and
// counts its rounds so that the test can see it running and later standing still.
int worker(void*)
{
    while (!AudioHost_ThreadStopRequested(s_self)) {
        ++s_rounds;
        AudioHost_Sleep(1);
    }
    return 0;
}
} // namespace

TEST(AudioHost, AllocationsOfNothingAndAligned)
{
    EXPECT_EQ(AudioHost_Alloc(0), nullptr);
    EXPECT_EQ(AudioHost_AllocAligned(64, 0), nullptr);
    auto* zeroed = static_cast<uint8_t*>(AudioHost_Alloc(100));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(zeroed[i], 0);
    AudioHost_Free(zeroed);
    for (uint32_t alignment : {4u, 16u, 64u, 256u, 4096u}) {
        void* p = AudioHost_AllocAligned(alignment, 1000);
        ASSERT_NE(p, nullptr) << alignment;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << alignment;
        // Filling the whole block before freeing it would expose a block carved too short, or
        // bookkeeping kept inside the caller's bytes.
        std::memset(p, 0xAB, 1000);
        AudioHost_Free(p);   // the real block behind a carved one is found
    }
}

TEST(AudioHost, LogLevelsGoToWarningsOrTheDebugChannelAndNeverRaiseOffTheMainThread)
{
    LogCapture_Set(keep);
    lines().clear();
    AudioHost_Log(4, "Decoding %s...\n");
    EXPECT_TRUE(logged("Decoding %s...")) << "the text unchanged, not a format";
    AudioHost_Log(3, "Warning: level three\n");
    EXPECT_TRUE(logged("Warning: level three"));
    // A warning from an audio thread while warnings are errors: written, not raised.
    Audio_Init();   // marks this thread as the main one
    g_ScriptState.errorOnWarning = true;
    bool threw = false;
    std::thread t([&] {
        // An exception leaving a thread's function ends the process through std::terminate, so it
        // is caught here and carried out in a flag that the test reads after the join.
        try {
            AudioHost_Log(2, "Error: from the mixer\n");
        } catch (...) {
            threw = true;
        }
    });
    t.join();
    // The switch is global, so it is reset before later tests log warnings.
    g_ScriptState.errorOnWarning = false;
    EXPECT_FALSE(threw);
    EXPECT_TRUE(logged("Error: from the mixer"));
    Audio_Module().shutdown();
    LogCapture_Set(nullptr);
}

TEST(AudioHost, LocksAreReentrantAndThreadsStopWhenJoined)
{
    void* m = AudioHost_MutexCreate();
    AudioHost_MutexLock(m);
    // A non-recursive mutex could block forever on this second lock from the same thread. Two
    // locks need two unlocks.
    AudioHost_MutexLock(m);
    AudioHost_MutexUnlock(m);
    AudioHost_MutexUnlock(m);
    AudioHost_MutexDestroy(m);
    AudioHost_MutexDestroy(nullptr);

    AudioHost_ThreadCreate(&s_self, worker, nullptr);
    ASSERT_NE(s_self, nullptr);
    while (s_rounds.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Nothing else here asks the worker to stop, so the join has to make the request itself and
    // then wait for the end.
    AudioHost_ThreadJoin(s_self);
    const int after = s_rounds.load();
    // Long enough for several of the worker's 1 ms rounds, so one still running would change the
    // count.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(s_rounds.load(), after) << "ended at the join";
}

TEST(AudioHost, TheModuleStartsTheLibraryOnceAndQuitsItAtShutdown)
{
    RuntimeSettings off;
    off.noAudio = true;
    Audio_Module().init(off);
    Audio_Init();
    EXPECT_EQ(Audio_State(), 0) << "-noaudio: nothing installed";
    EXPECT_FALSE(QVAL_IsInitialised());
    EXPECT_FALSE(Audio_EngineIsAvailable());
    Audio_Module().shutdown();

    Audio_Module().init(RuntimeSettings{});
    Audio_Init();
    // The states this test sees are 0 with nothing installed, 1 while the library runs and 2 once
    // shutdown has quit it.
    EXPECT_EQ(Audio_State(), 1);
    EXPECT_TRUE(QVAL_IsInitialised());
    EXPECT_TRUE(Audio_EngineIsAvailable());
    EXPECT_NE(Context_GetCurrent(), nullptr);
    Audio_Module().frameTick();
    Audio_Module().shutdown();
    EXPECT_FALSE(QVAL_IsInitialised());
    EXPECT_EQ(Audio_State(), 2);
}

TEST(AudioHost, ResultCodesAreReportedByKind)
{
    LogCapture_Set(keep);
    struct Case {
        int code;
        const char* text;
        bool reported;
    } cases[] = {
        {QVAL_OK, "ok text\n", false},
        {QVAL_NOTHING, "nothing text\n", false},
        {QVAL_FAILED, "failed text\n", true},
        {QVAL_INVALID_HANDLE, "handle text\n", true},
        {42, "unknown\n", true},
    };
    for (const Case& c : cases) {
        lines().clear();
        QVAL_SetLastError(c.code, "%s", c.text);
        EXPECT_EQ(Audio_CheckResult(c.code), c.code);
        // 42 is not a known code, so the fixed message is expected in place of the text set for
        // it. For QVAL_OK and QVAL_NOTHING the text must stay out of the log.
        const bool any = logged(c.code == 42 ? "Unknown qval error - please report this as a bug!" : c.text);
        EXPECT_EQ(any, c.reported) << c.code;
    }
    LogCapture_Set(nullptr);
}
