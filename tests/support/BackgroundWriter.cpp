/*
 * Serializes background entries into a chunk body and gives it to the game writer. The per-entry
 * callback appends words and records in the shared fixes list where a texture-page offset must go,
 * so body and fixes travel together to SetChunkWithFixes.
 */
#include "tests/support/BackgroundWriter.h"
#include "tests/support/BytePut.h"

std::vector<uint8_t> BackgroundWriter_Body(const std::vector<WriterBackgroundAsset>& backgrounds,
                                           std::vector<CGameWriter::ChunkFix>& fixes)
{
    return GameWriter_NamedList(backgrounds, fixes, [&fixes](std::vector<uint8_t>& b, const WriterBackgroundAsset& g) {
        for (bool f : {g.flagA, g.flagB, g.preload}) Put32(b, f ? 1 : 0);
        // Recorded before the zero is appended, so b.size() is the offset of that placeholder
        // word; with a negative tpagAt the zero stays.
        if (g.tpagAt >= 0) fixes.push_back({uint32_t(b.size()), false, "", uint32_t(g.tpagAt), "TPAG"});
        Put32(b, 0);
        Put32(b, uint32_t(g.formVersion));
        if (g.formVersion <= 1) return;
        for (int32_t v : {g.tileWidth, g.tileHeight, g.tileHorizontalSeparator, g.tileVerticalSeparator, g.tileBorderX, g.tileBorderY,
                          g.tileColumns, g.frameCount, g.tileCount, g.spriteIndex})
            Put32(b, uint32_t(v));
        Put32(b, uint32_t(uint64_t(g.frameLength)));
        Put32(b, uint32_t(uint64_t(g.frameLength) >> 32));
        // No count directly precedes them, so the list must hold tileCount x frameCount words: 6
        // for 2 tiles of 3 frames.
        for (uint32_t f : g.frames) Put32(b, f);
    });
}

void BackgroundWriter_Write(CGameWriter& writer, const std::vector<WriterBackgroundAsset>& backgrounds)
{
    std::vector<CGameWriter::ChunkFix> fixes;
    std::vector<uint8_t> body = BackgroundWriter_Body(backgrounds, fixes);
    writer.SetChunkWithFixes("BGND", std::move(body), std::move(fixes));
}

WriterBackgroundAsset BackgroundWriter_TileSet(const std::string& name, int32_t tileSize, int32_t columns, int32_t spriteIndex,
                                               const std::vector<uint32_t>& frames)
{
    WriterBackgroundAsset set;
    set.name = name;
    set.tileWidth = set.tileHeight = tileSize;
    set.tileColumns = columns;
    // One frame per tile keeps tileCount x frameCount equal to frames.size().
    set.frameCount = 1;
    set.tileCount = int32_t(frames.size());
    set.spriteIndex = spriteIndex;
    set.frames = frames;
    return set;
}
