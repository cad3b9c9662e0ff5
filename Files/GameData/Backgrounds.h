// Backgrounds (asset kind 2): images that background layers and tilemaps
// draw from. Each record names its texture-page entry in the game file and,
// in the current form of the BGND chunk, describes the image as a tile set:
// tile size, separators, borders, columns and the animated frames of every
// tile.
#pragma once
#include <cstddef>
#include <cstdint>

struct CBackground {
    int32_t width = 0, height = 0;      // the full frame of the page entry
    bool flagA = false, flagB = false, preload = false;
    const uint8_t* pageEntry = nullptr; // 22-byte texture-page entry in the game file; null for none
    int32_t tileWidth = 0, tileHeight = 0;
    int32_t tileHorizontalSeparator = 0, tileVerticalSeparator = 0;
    int32_t tileBorderX = 0, tileBorderY = 0;
    int32_t tileColumns = 0;
    int32_t frameCount = 0;             // frames per animated tile
    int32_t tileCount = 0;
    int32_t spriteIndex = -1;
    int64_t frameLength = 0;            // microseconds per tile frame
    const uint8_t* frames = nullptr;    // tileCount x frameCount u32 tile images, row per tile, in the file
    const char* name = nullptr;         // in the game file

    // The image tile `tile` shows in animation frame `frame`; 0 (nothing)
    // for a tile or frame outside the table.
    uint32_t TileImage(int64_t tile, int64_t frame) const;
};

// The record in slot index; null for an index out of range or an empty slot.
const CBackground* Backgrounds_Get(int32_t index);
// The number of slots, empty ones included.
int32_t Backgrounds_Count();

// The BGND chunk reader: every entry, name, page entry and frame table is
// checked against the chunk and the file; a damaged entry fails the load
// naming BGND and the offset.
bool Backgrounds_Load(const uint8_t* body, uint32_t length, uint8_t* image, size_t imageSize);
// Empties the table (before a chunk pass, at shutdown).
void Backgrounds_Reset();

// tileset_get_name and tileset_get_info, registered in the layer built-ins'
// run.
struct RValue;
class CInstance;
void F_TilesetGetName(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TilesetGetInfo(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
