// Command-line splitting (the same text as the other platform's start-up
// code splits it), the shared block's mapping and a child started with
// only its standard descriptors and the handed-on block.
#include "Platform/OS/ChildProcess.h"

#include <chrono>
#include <gtest/gtest.h>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace child_process_test {
namespace {

TEST(CommandLineSplit, FollowsTheQuoteAndBackslashRules)
{
    const struct {
        const char* text;
        std::vector<std::string> args;
    } kCases[] = {
        {"", {}},
        {"   \t ", {}},
        {"-game child.win", {"-game", "child.win"}},
        {"  a\t\tb  ", {"a", "b"}},
        {"-game \"my game.win\"", {"-game", "my game.win"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\"", {""}},
        {"x \"\" y", {"x", "", "y"}},
        {"\\\"quoted\\\"", {"\"quoted\""}},
        {"a\\\\\"b c\"", {"a\\b c"}},
        {"a\\\\\\\"b", {"a\\\"b"}},
        {"C:\\dir\\file", {"C:\\dir\\file"}},
        {"back\\\\slashes\\\\", {"back\\\\slashes\\\\"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"\"unterminated text", {"unterminated text"}},
        {"$HOME;rm *|`x`", {"$HOME;rm", "*|`x`"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CommandLine_Split(c.text), c.args);
    }
    EXPECT_TRUE(CommandLine_Split(nullptr).empty());
}

TEST(SharedMemory, AFreshBlockIsSharedAndClosedOnExec)
{
    int fd = -1;
    auto* block = static_cast<unsigned char*>(SharedMemory_Create(136, &fd));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 136);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second mapping of the descriptor sees the same bytes.
    auto* again = static_cast<unsigned char*>(SharedMemory_MapInherited(fd, 136));
    ASSERT_NE(again, nullptr);
    block[88] = 7;
    EXPECT_EQ(again[88], 7);
    munmap(again, 136);
    munmap(block, 136);
    close(fd);
}

TEST(SharedMemory, OnlyAnOpenObjectOfTheExactSizeMaps)
{
    EXPECT_EQ(SharedMemory_MapInherited(-1, 136), nullptr);
    const int closed = open("/dev/null", O_RDONLY);
    close(closed);
    EXPECT_EQ(SharedMemory_MapInherited(closed, 136), nullptr);
    EXPECT_EQ(errno, EBADF);
    for (const off_t size : {off_t(0), off_t(10), off_t(4096)}) {
        const int fd = memfd_create("block", 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        EXPECT_EQ(SharedMemory_MapInherited(fd, 136), nullptr) << size;
        EXPECT_EQ(errno, EINVAL);
        close(fd);
    }
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    EXPECT_EQ(SharedMemory_MapInherited(pipeFds[0], 136), nullptr);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

// The child sees descriptors 0-2 and the kept one as number 3, nothing
// else (an open descriptor without close-on-exec included), and runs in the
// given folder; a folder that does not exist fails the start.
TEST(ProcessSpawn, TheChildHoldsOnlyTheStandardAndTheKeptDescriptors)
{
    int fd = -1;
    void* block = SharedMemory_Create(136, &fd);
    ASSERT_NE(block, nullptr);
    // An inheritable descriptor, numbered above the one ls opens.
    const int opened = open("/dev/null", O_RDONLY);
    const int stray = dup2(opened, 40);
    close(opened);
    ASSERT_EQ(stray, 40);
    char out[] = "/tmp/spawnXXXXXX";
    const int outFd = mkstemp(out);
    ASSERT_GE(outFd, 0);
    close(outFd);
    const std::vector<std::string> args = {"/bin/sh", "-c", std::string("pwd > ") + out + "; ls -1 /proc/self/fd >> " + out};
    pid_t pid = 0;
    ASSERT_EQ(Process_Spawn("/bin/sh", args, "/usr", fd, &pid), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(status, 0);
    char text[256] = {};
    const int in = open(out, O_RDONLY);
    ASSERT_GE(read(in, text, sizeof text - 1), 0);
    close(in);
    unlink(out);
    // ls holds the folder it lists open as one more descriptor, 4.
    const std::string listed = text;
    EXPECT_EQ(listed, "/usr\n0\n1\n2\n3\n4\n");
    EXPECT_EQ(Process_Spawn("/bin/sh", {"/bin/sh", "-c", "true"}, "/no/such/folder", fd, &pid), ENOENT);
    EXPECT_EQ(Process_Spawn("/no/such/program", {"x"}, "", -1, &pid), ENOENT);
    close(stray);
    close(fd);
    munmap(block, 136);
}
// The wait for a child's end wakes when it ends, not at the next timeout.
TEST(ProcessSpawn, TheEndOfAChildWakesItsWatcher)
{
    pid_t pid = 0;
    ASSERT_EQ(Process_Spawn("/bin/sh", {"/bin/sh", "-c", "sleep 0.3"}, "", -1, &pid), 0);
    const int watch = ChildProcess_Watch(pid);
    ASSERT_GE(watch, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ChildProcess_Ended(pid, watch, 100));
    int calls = 1;
    while (!ChildProcess_Ended(pid, watch, 5000)) ++calls;
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(250));
    EXPECT_LT(took, std::chrono::seconds(3));
    // One wait that the end cut short, one call that found it ended.
    EXPECT_LE(calls, 3);
    close(watch);
}
} // namespace
} // namespace child_process_test
