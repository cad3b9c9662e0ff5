// The BGND chunk and the background table. Records point into the game
// file (names, page entries and frame tables stay where they lie); the
// table owns only the records.
#include "Files/GameData/Backgrounds.h"
#include "Files/GameData/GameFileInternal.h"
#include <memory>
#include <vector>

namespace {

// Reads the background chunk into a table indexed by slot and answers lookups from it.
// Backgrounds_Load takes a count and that many file offsets from the body, and ReadEntry checks
// and decodes the entry behind each non-zero offset. One bad entry empties the whole table and
// fails the load. Since records keep pointers into g_GameFile.image, the image must stay in memory
// while they are used.
const char kTag[] = "BGND";
// Entry layout: six words, then (form 2 and later) ten tile-set words, the
// frame length and the frames.
constexpr uint64_t kEntryHead = 24, kTileSetFields = 48;

std::vector<std::unique_ptr<CBackground>> s_backgrounds;

bool ReadEntry(const ChunkView& c, uint32_t slot, uint64_t at, CBackground* b)
{
    const uint64_t chunkAt = c.fileOffset();
    // Offsets count from the start of the file but c.has counts from the chunk, hence the
    // subtraction. The first test keeps that unsigned subtraction from wrapping.
    if (at < chunkAt || !c.has(at - chunkAt, kEntryHead))
        return GameFile_Fail(kTag, chunkAt + 4 + 4ull * slot, "background %u at 0x%llx lies outside the chunk", slot,
                             (unsigned long long)at);
    const uint8_t* e = g_GameFile.image + at;
    b->name = GameFile_String(Rd32(e));
    if (!b->name) return GameFile_Fail(kTag, at, "background %u names no string", slot);
    b->flagA = Rd32(e + 4) != 0;
    b->flagB = Rd32(e + 8) != 0;
    b->preload = Rd32(e + 12) != 0;
    const uint32_t page = Rd32(e + 16);
    // With no page entry, pageEntry, width and height keep their defaults.
    if (page) {
        if (!GameFile_InImage(page, 22))
            return GameFile_Fail(kTag, at + 16, "background %u: texture-page entry at 0x%x lies outside the file", slot, page);
        b->pageEntry = g_GameFile.image + page;
        b->width = int16_t(Rd16(b->pageEntry + 16));
        b->height = int16_t(Rd16(b->pageEntry + 18));
    }
    // Forms up to 1 end after the 24-byte head, so nothing past it may be read for them.
    if (RdS32(e + 20) <= 1) return true;
    const uint64_t rel = at - chunkAt;
    if (!c.has(rel + kEntryHead, kTileSetFields))
        return GameFile_Fail(kTag, at + kEntryHead, "background %u: tile-set fields run past the chunk", slot);
    const uint8_t* t = e + kEntryHead;
    int32_t* fields[] = {&b->tileWidth, &b->tileHeight, &b->tileHorizontalSeparator, &b->tileVerticalSeparator, &b->tileBorderX,
                         &b->tileBorderY, &b->tileColumns, &b->frameCount, &b->tileCount, &b->spriteIndex};
    // The order of fields is the order of the words in the file, so it must not be rearranged.
    for (int i = 0; i < 10; ++i) *fields[i] = RdS32(t + 4 * i);
    std::memcpy(&b->frameLength, t + 40, 8);
    if (b->frameCount < 0 || b->tileCount < 0)
        return GameFile_Fail(kTag, at + kEntryHead + 28, "background %u: %d tiles of %d frames", slot, b->tileCount, b->frameCount);
    // Both counts are known not to be negative here, and even two counts of INT32_MAX give a
    // product that fits in 64 bits.
    const uint64_t bytes = 4ull * uint64_t(b->tileCount) * uint64_t(b->frameCount);
    if (!c.has(rel + kEntryHead + kTileSetFields, bytes))
        return GameFile_Fail(kTag, at + kEntryHead + kTileSetFields, "background %u: %d tiles of %d frames run past the chunk", slot,
                             b->tileCount, b->frameCount);
    b->frames = bytes ? t + kTileSetFields : nullptr;
    return true;
}

} // namespace

uint32_t CBackground::TileImage(int64_t tile, int64_t frame) const
{
    if (!frames || tile < 0 || tile >= tileCount || frame < 0 || frame >= frameCount) return 0;
    // The images of one tile lie together: with 3 frames per tile, tile 2 frame 1 is word 7, at
    // byte 28.
    return Rd32(frames + 4 * (tile * frameCount + frame));
}

const CBackground* Backgrounds_Get(int32_t index)
{
    // Null means either an index out of range or a slot whose offset was zero.
    return index >= 0 && size_t(index) < s_backgrounds.size() ? s_backgrounds[size_t(index)].get() : nullptr;
}

int32_t Backgrounds_Count() { return int32_t(s_backgrounds.size()); }

bool Backgrounds_Load(const uint8_t* body, uint32_t length, uint8_t*, size_t)
{
    const ChunkView c{kTag, body, length};
    Backgrounds_Reset();
    if (!c.has(0, 4)) return GameFile_Fail(kTag, c.fileOffset(), "the chunk holds no count");
    const uint32_t count = Rd32(body);
    if (!c.has(4, 4ull * count))
        return GameFile_Fail(kTag, c.fileOffset(), "%u background offsets do not fit in a body of %u bytes", count, length);
    s_backgrounds.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = Rd32(body + 4 + 4ull * i);
        // The slot stays null but keeps its place, so later backgrounds keep their indexes.
        if (!at) continue;
        auto b = std::make_unique<CBackground>();
        if (!ReadEntry(c, i, at, b.get())) {
            Backgrounds_Reset();
            return false;
        }
        s_backgrounds[i] = std::move(b);
    }
    return true;
}

void Backgrounds_Reset() { s_backgrounds.clear(); }
