/*
 * Checks the OS layer against the real system: the monotonic clock and the sleeps, thread names as
 * pthread reads them back, and files opened by UTF-8 path. No test uses what another leaves
 * behind. Names are set on short-lived threads, and files go into a directory named after the
 * process id, so parallel runs don't collide.
 */
#include "Platform/OS/OS.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace os_test {
namespace {

TEST(OSClock, MonotonicNanosAdvanceAndSleepsLastAtLeastTheirTime)
{
    const int64_t t0 = OS_MonotonicNanos();
    OS_SleepFor(2000000);
    const int64_t t1 = OS_MonotonicNanos();
    EXPECT_GE(t1 - t0, 2000000);
    OS_SleepFor(0);
    OS_SleepFor(-5);
    OS_SleepUntil(t1 - 1000);   // a deadline in the past returns at once
    EXPECT_LT(OS_MonotonicNanos() - t1, 100000000);   // generous: the machine may be busy
    EXPECT_TRUE(OS_SetFineTimerSlack());
    OS_SpinPause();
}

TEST(OSThreads, NamesAreCutToFifteenBytesOnACharacterBoundary)
{
    struct Case { const char* in; const char* out; };
    // The limit counts bytes, not characters: 13 letters and a two-byte é make exactly 15, so the
    // é stays and only the z goes.
    const Case cases[] = {
        {"worker", "worker"},
        {"JobWorker-0123456789", "JobWorker-01234"},
        {"abcdefghijklmn\xC3\xA9z", "abcdefghijklmn"},   // the second byte of é would be byte 16
        {"abcdefghijklm\xC3\xA9z", "abcdefghijklm\xC3\xA9"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string got;
        // A new thread for each name leaves the test runner's own name alone; the join makes got
        // readable here.
        std::thread([&] {
            OS_SetThreadName(c.in);
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            got = name;
        }).join();
        EXPECT_EQ(got, c.out) << c.in;
    }
}

TEST(OSFiles, OpensByUtf8Path)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("vantor_os_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "gr\xC3\xBC\xC3\x9F" ".txt").string();
    FILE* f = OS_FileOpenUtf8(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("hello", f);
    std::fclose(f);
    EXPECT_EQ(fs::file_size(fs::u8path(path)), 5u);
    // The directory "missing" was never created, so the open must fail with null.
    EXPECT_EQ(OS_FileOpenUtf8((dir / "missing" / "x").c_str(), "r"), nullptr);
    EXPECT_EQ(OS_FileOpenUtf8(nullptr, "r"), nullptr);
    fs::remove_all(dir);
}

} // namespace
} // namespace os_test
