// What the walks write on the log channels.
#include "Files/Host/Log.h"
#include "tests/GameData/LoaderFixture.h"
#include "tests/GameData/SampleGame.h"
#include "tests/support/LogCapture.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

namespace log_test {
namespace {

std::vector<std::string> s_lines;
// Copies the text, so it can be searched after the load has returned.
void Capture(const char* line) { s_lines.emplace_back(line); }

// Matches a part of a single captured line; text spread over two calls is not found.
bool Logged(const std::string& text)
{
    for (const std::string& l : s_lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// Has to exist before the load whose lines are wanted. The destructor takes the hook away and
// turns the startup log off, even when a test returns early.
struct LogCapture {
    LogCapture() { s_lines.clear(); LogCapture_Set(Capture); Log_EnableStartupLog(true); }
    ~LogCapture() { LogCapture_Set(nullptr); Log_EnableStartupLog(false); }
};

TEST(Log, ChunkPassLinesNameEveryChunk)
{
    CGameWriter w = SampleGame(17);
    w.SetChunk("ZZZZ", {1, 2, 3, 4});
    w.SetChunk("NINE", {0, 0, 0, 0});
    // 1u << 20 is 1048576 bytes, which the log line must show as 1.00MB.
    w.SetChunk("TXTR", std::vector<uint8_t>(1u << 20, 7));
    std::vector<uint8_t> f = w.Build();
    LogCapture capture;
    // The load fails with these chunks, yet the lines below must have been written all the same.
    EXPECT_FALSE(LoadImage(f));
    EXPECT_TRUE(Logged("ID_STRG\n"));
    EXPECT_TRUE(Logged("Code_Load()\n"));
    EXPECT_TRUE(Logged("VARI_Load()\n"));
    EXPECT_TRUE(Logged("Get Header Information\n"));
    EXPECT_TRUE(Logged("InitKVLFunctions\n"));
    EXPECT_TRUE(Logged("initialise everything!"));
    EXPECT_TRUE(Logged("Process Chunk: GEN8   "));
    EXPECT_TRUE(Logged("Process Chunk: TXTR   1048576  (1.00MB)\n"));
    // The number is the tag read as a 32-bit integer: four times 'Z' (0x5A) is 0x5A5A5A5A, or
    // 1515870810.
    EXPECT_TRUE(Logged("unknown Chunk ZZZZ:1515870810\n"));
    EXPECT_TRUE(Logged("Nine-slice resource type not handled yet\n"));
    GameFile_Release();
}

TEST(Log, WrongFormLengthIsReportedWithBothSizes)
{
    std::vector<uint8_t> f = SampleGame(17).Build();
    // The right length is the size minus 8, so this is one too many.
    uint32_t wrong = (uint32_t)f.size() - 7;
    std::memcpy(f.data() + 4, &wrong, 4);
    LogCapture capture;
    EXPECT_FALSE(LoadImage(f));
    EXPECT_TRUE(Logged("Error attempting to load wad file with unexpected size " + std::to_string(f.size()) +
                       " szFORM " + std::to_string(wrong) + "\n"));
    GameFile_Release();
}

TEST(Log, ZeroLengthUnknownChunkIsNotReported)
{
    CGameWriter w = SampleGame(17);
    w.SetChunk("QQQQ", {});
    std::vector<uint8_t> f = w.Build();
    LogCapture capture;
    EXPECT_TRUE(LoadImage(f)) << GameFile_LastError();
    EXPECT_TRUE(Logged("Process Chunk: QQQQ   0  (0.00MB)\n"));
    // With no content the chunk is listed but not reported, unlike the four-byte ZZZZ above.
    EXPECT_FALSE(Logged("unknown Chunk"));
    GameFile_Release();
}

} // namespace
} // namespace log_test
