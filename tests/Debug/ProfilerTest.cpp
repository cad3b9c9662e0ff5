// The profiler's call tree, its block for the IDE and its text report,
// driven through its own entry points with the frame loop's sections.
#include "Files/Debug/Profiler.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace debug_profiler {

struct Node {
    uint32_t id, calls, total;
    int32_t child, sibling;
};

// The block's frame count and nodes (none when it sent 0).
int32_t ReadBlock(const std::vector<uint8_t>& b, std::vector<Node>* nodes)
{
    auto word = [&b](size_t at) {
        uint32_t w;
        std::memcpy(&w, b.data() + at, 4);
        return w;
    };
    const int32_t frames = int32_t(word(0));
    if (frames == 0) return 0;
    const int32_t count = int32_t(word(16));
    for (int32_t i = 0; count > 1 && i < count; ++i) {
        const size_t at = 20 + 20 * size_t(i);
        nodes->push_back({word(at), word(at + 4), word(at + 8), int32_t(word(at + 12)), int32_t(word(at + 16))});
    }
    return frames;
}

// Sends the profile block into `block` and reads it back.
int32_t SendBlock(std::vector<uint8_t>* block, std::vector<Node>* nodes)
{
    block->clear();
    DebugWriter out(block);
    Profiler_SendToDebugger(out);
    return ReadBlock(*block, nodes);
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int Count(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Profiling with a report file (interval 0) in a folder of its own, removed
// afterwards.
class ProfilerReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = TestFolder_Make("profiler");
        ASSERT_FALSE(folder.empty());
        path = folder + "/profile.txt";
        Profiler_Start(path.c_str(), 0);
    }
    void TearDown() override
    {
        std::remove(path.c_str());
        rmdir(folder.c_str());
    }
    std::string folder, path;
};

TEST_F(ProfilerReport, OneSectionUnderTwoParentsIsTwoNodesAndOneReportLine)
{
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(Profiler_BeginFrame());
        for (int parent : {4, 12}) {
            Profiler_Enter(6, parent);
            Profiler_Enter(6, 15);
            Profiler_Exit();
            Profiler_Exit();
        }
        Profiler_EndFrame();
    }
    // Interval 0: nothing written during the run.
    EXPECT_FALSE(std::ifstream(path).good());
    Profiler_DumpToFile();
    const std::string report = ReadAll(path);
    EXPECT_EQ(Count(report, "[SpriteDraw]"), 1) << report;
    EXPECT_EQ(Count(report, "[HandleStep]"), 1) << report;
    EXPECT_NE(report.find("Frame Count:                   3\n"), std::string::npos) << report;
    EXPECT_NE(report.find("(Linux)\n"), std::string::npos) << report;
    // The block: the root, both parents and the child under each, with the
    // calls of three frames.
    std::vector<uint8_t> block;
    std::vector<Node> nodes;
    EXPECT_EQ(SendBlock(&block, &nodes), 3);
    ASSERT_EQ(nodes.size(), 5u);
    int children = 0;
    for (const Node& n : nodes) {
        if (n.id == 600015) {
            ++children;
            EXPECT_EQ(n.calls, 3u);
        }
    }
    EXPECT_EQ(children, 2);
    EXPECT_EQ(nodes[0].id, 0u);
    // Sent once: the next block is empty until a frame ends.
    std::vector<Node> none;
    EXPECT_EQ(SendBlock(&block, &none), 0);
    EXPECT_EQ(block.size(), 4u);
}

TEST(Profiler, HeldFrameIsNotProfiledAndAnUnmatchedExitIsIgnored)
{
    Profiler_Start(nullptr, 0);
    // Not enabled without a file until the IDE asks.
    EXPECT_FALSE(Profiler_BeginFrame());
    Profiler_SetEnabled(true);
    ASSERT_TRUE(Profiler_BeginFrame());
    Profiler_Exit();
    Profiler_Enter(6, 21);
    Profiler_SetSuspended(true);
    Profiler_Exit();
    Profiler_EndFrame();
    EXPECT_FALSE(Profiler_BeginFrame());
    Profiler_SetSuspended(false);
    ASSERT_TRUE(Profiler_BeginFrame());
    Profiler_Enter(6, 20);
    Profiler_Exit();
    Profiler_EndFrame();
    std::vector<uint8_t> block;
    std::vector<Node> nodes;
    // The held frame is not counted, nor the section left while held.
    EXPECT_EQ(SendBlock(&block, &nodes), 1);
    for (const Node& n : nodes)
        if (n.id == 600021) EXPECT_EQ(n.calls, 0u);
}

// Times reach the block and the report in microseconds, inclusive of
// nested entries: a section that sleeps 20 ms inside a run of code that a
// recursion entered three times, with a built-in call at the bottom. The
// bounds are wide (a loaded machine); a count of processor ticks or
// nanoseconds passed off as microseconds exceeds them.
TEST_F(ProfilerReport, TimesAreMicrosecondsInclusiveOfNestedEntries)
{
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(Profiler_BeginFrame());
        Profiler_Enter(6, 4);
        for (int level = 0; level < 3; ++level) Profiler_Enter(1, 7);
        Profiler_Enter(0, 3);
        Profiler_Exit();
        Profiler_Enter(6, 15);
        usleep(20000);
        Profiler_Exit();
        for (int level = 0; level < 3; ++level) Profiler_Exit();
        Profiler_Exit();
        Profiler_EndFrame();
    }
    Profiler_DumpToFile();
    std::vector<uint8_t> block;
    std::vector<Node> nodes;
    ASSERT_EQ(SendBlock(&block, &nodes), 2);
    float frameMs;
    std::memcpy(&frameMs, block.data() + 4, 4);
    EXPECT_GE(frameMs, 40.0f);
    EXPECT_LT(frameMs, 10000.0f);
    // Root, the Step section, three levels of the recursion, the built-in
    // and the sleeping section under the deepest level.
    ASSERT_EQ(nodes.size(), 7u);
    const uint32_t chain[] = {0, 600004, 100007, 100007, 100007, 3, 600015};
    uint32_t sleeping = 0;
    for (size_t i = 1; i < nodes.size(); ++i) {
        EXPECT_EQ(nodes[i].id, chain[i]) << i;
        EXPECT_EQ(nodes[i].calls, 2u) << i;
        if (nodes[i].id == 600015) sleeping = nodes[i].total;
    }
    EXPECT_GE(sleeping, 40000u);
    EXPECT_LT(sleeping, 10000000u);
    // Every enclosing entry holds the sleep; the built-in does not.
    for (size_t i = 1; i <= 4; ++i) EXPECT_GE(nodes[i].total, 40000u) << i;
    EXPECT_LT(nodes[5].total, 20000u);
    // The report: one line for the recursion's three nodes (six calls in two
    // frames), the sleep at about 20 ms a call.
    const std::string report = ReadAll(path);
    const size_t at = report.find("[SpriteDraw]");
    ASSERT_NE(at, std::string::npos) << report;
    float perFrame = 0, perCall = 0, callsPerFrame = 0;
    ASSERT_EQ(std::sscanf(report.c_str() + at, "[SpriteDraw] %f %f %f", &perFrame, &perCall, &callsPerFrame), 3) << report;
    EXPECT_GE(perCall, 20.0f) << report;
    EXPECT_LT(perCall, 5000.0f) << report;
    EXPECT_EQ(callsPerFrame, 1.0f) << report;
    EXPECT_EQ(Count(report, " 3.000\n"), 1) << report;
}

} // namespace debug_profiler
