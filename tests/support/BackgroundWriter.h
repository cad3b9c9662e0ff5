// The BGND chunk for the game-file writer: entries of form version 1 (no
// tile set) and 2 (tile-set words, frame length and the tiles' frames),
// their texture-page entries in the TPAG chunk.
#pragma once
#include "tests/support/GameWriter.h"
#include <cstdint>
#include <string>
#include <vector>

struct WriterBackgroundAsset {
    bool empty = false;
    std::string name;
    bool flagA = false, flagB = false, preload = false;
    int32_t tpagAt = -1;   // its page entry at this offset of the TPAG body (SpriteWriter_TpagEntryAt); -1 none
    int32_t formVersion = 2;
    int32_t tileWidth = 0, tileHeight = 0, tileHorizontalSeparator = 0, tileVerticalSeparator = 0, tileBorderX = 0,
            tileBorderY = 0, tileColumns = 0, frameCount = 0, tileCount = 0, spriteIndex = -1;
    int64_t frameLength = 0;
    std::vector<uint32_t> frames;   // tileCount x frameCount, row per tile
};

std::vector<uint8_t> BackgroundWriter_Body(const std::vector<WriterBackgroundAsset>& backgrounds,
                                           std::vector<CGameWriter::ChunkFix>& fixes);
// A tile set of square tiles, one frame each, in columns: frames[i] is the
// image tile i shows (tileCount = frames.size()).
WriterBackgroundAsset BackgroundWriter_TileSet(const std::string& name, int32_t tileSize, int32_t columns, int32_t spriteIndex,
                                               const std::vector<uint32_t>& frames);
// Sets the BGND chunk of the writer.
void BackgroundWriter_Write(CGameWriter& writer, const std::vector<WriterBackgroundAsset>& backgrounds);
