// Every truncation of a save, carried out in one process: each load is
// refused and the running game stays as it was, its own save (the state
// dump) byte for byte the same before and after; the whole save loads and
// gives the same dump again.
#include "Files/Host/Main/SavedGame.h"
#include "Files/IO/Buffer.h"
#include "tests/support/SavedGameInProcess.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <vector>

namespace saved_game_sweep_test {
namespace {

std::vector<uint8_t> stateDump()
{
    int id = -1;
    CBuffer* b = Buffer_Create(1024, BUFFER_KIND_GROW, 1, &id);
    if (!b) return {};
    SavedGame_Save(id);
    std::vector<uint8_t> bytes(b->Data(), b->Data() + b->Used());
    Buffer_Free(id);
    return bytes;
}

// Queues the bytes as a saved game in a buffer and carries the load out.
bool load(std::vector<uint8_t> bytes)
{
    const int id = Buffer_CreateFromMemory(bytes.data(), int(bytes.size()), false, BUFFER_KIND_FIXED, 1);
    if (id < 0) return false;
    const bool loaded = SavedGame_QueueLoadBuffer(id) && SavedGame_PerformQueuedLoad();
    Buffer_Free(id);
    return loaded;
}

// The cuts are dealt out to kCutShares tests, so that ctest runs them on
// several cores: each share carries out every kCutShares-th cut, starting at
// its own, and every share loads the whole save at its end.
constexpr size_t kCutShares = 6;

class SavedGameSweep : public ::testing::TestWithParam<size_t> {};

TEST_P(SavedGameSweep, EveryTruncationIsRefusedAndChangesNothing)
{
    const size_t share = GetParam();
    std::ifstream in(VANTOR_SOURCE_DIR "/fuzz/saved_game.win", std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(image.empty());
    // Stopped before the image goes, even when a check below fails: a later
    // start in this process must not find the loader still holding it.
    struct Stop {
        ~Stop() { SavedGame_StopInProcess(); }
    } stop;
    ASSERT_TRUE(SavedGame_StartInProcess(image));
    const std::vector<uint8_t> before = stateDump();
    ASSERT_GT(before.size(), 100u);
    for (size_t cut = 1 + share; cut < before.size(); cut += kCutShares) {
        EXPECT_FALSE(load(std::vector<uint8_t>(before.begin(), before.begin() + long(cut)))) << cut;
        ASSERT_EQ(stateDump(), before) << "after the load cut at " << cut;
    }
    EXPECT_TRUE(load(before));
    EXPECT_EQ(stateDump(), before);
}

INSTANTIATE_TEST_SUITE_P(Share, SavedGameSweep, ::testing::Range(size_t(0), kCutShares));
} // namespace
} // namespace saved_game_sweep_test
