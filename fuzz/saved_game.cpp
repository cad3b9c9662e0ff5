// Saved games over arbitrary bytes. A small game (fuzz/saved_game.win: two
// objects, one room) is started once as the program starts it; then each
// input is queued as a saved game in a buffer and the load is carried out as
// the next step would. A refused load must leave the game as it was; a
// crash, a sanitizer report or an escaping exception is a finding. The
// corpus holds saves the game wrote, whole and damaged.
#include "Files/Host/Main/SavedGame.h"
#include "Files/IO/Buffer.h"
#include "tests/support/SavedGameInProcess.h"

#include <cstdint>
#include <vector>

namespace {
std::vector<uint8_t> s_image;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = (SavedGame_StartFileOrAbort(SAVED_GAME_FILE, s_image), true);
    (void)once;
    if (size > 1 << 20) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    const int id = Buffer_CreateFromMemory(bytes.data(), int(size), false, BUFFER_KIND_FIXED, 1);
    if (id < 0) return 0;
    if (SavedGame_QueueLoadBuffer(id)) SavedGame_PerformQueuedLoad();
    Buffer_Free(id);
    return 0;
}
