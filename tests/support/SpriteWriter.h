// The SPRT chunk for the game-file writer: every entry layout (frame count at
// word 56 or 60, versions 1 to 3), all kinds, texture-page entries, masks
// from grids of bools, nine-slices and sequence offsets.
#pragma once
#include "tests/support/GameWriter.h"
#include "tests/support/SequenceWriter.h"
#include <cstdint>
#include <string>
#include <vector>

struct WriterPageEntry {
    bool missing = false;    // an offset of 0 in the frame list
    // A frame's entry in the TPAG chunk at this offset of its body
    // (SpriteWriter_TpagEntryAt) instead of one written into SPRT.
    int32_t tpagAt = -1;
    int16_t x = 0, y = 0, width = 0, height = 0, xOffset = 0, yOffset = 0, cropWidth = 0, cropHeight = 0,
            fullWidth = 0, fullHeight = 0, texture = 0;
};

enum WriterSpriteLayout { LAYOUT_PLAIN_56, LAYOUT_PLAIN_60, LAYOUT_V1, LAYOUT_V2, LAYOUT_V3 };

struct WriterSprite {
    bool empty = false;
    std::string name;
    int32_t width = 1, height = 1;
    int32_t left = 0, right = 0, bottom = 0, top = 0;
    bool transparent = true, smooth = false, preload = true;
    int32_t bboxMode = 0, collisionKind = 1, xOrigin = 0, yOrigin = 0;
    WriterSpriteLayout layout = LAYOUT_V1;
    int32_t kind = 0;
    float speed = 30;
    int32_t speedType = 0;
    std::vector<WriterPageEntry> frames;
    // Each mask: rows (bottom - top + 1) of columns (right - left + 1).
    std::vector<std::vector<std::vector<bool>>> masks;
    // Version 2 and 3: the sprite's own sequence when set (an unused word,
    // then ownSequence's entry; its origin is the sprite's unless it sets one).
    bool sequence = false;
    WriterSequence ownSequence;
    // Version 3: left, top, right, bottom, enabled, five tile modes.
    bool hasNineSlice = false;
    int32_t nineSlice[10] = {};
    // Kinds 1 and 3 (versioned layouts): the body is this word V, the frame
    // list when V >= 8 (SWF form) or V > 0 (SVG form), then the vector data
    // (VectorWriter.h). Masks are not written for them.
    uint32_t vectorWord = 0;
    std::vector<uint8_t> vectorData;
    // Kind 2 (versioned layouts): the frames are the atlas pages' entries;
    // then the skeleton version (1 to 3), the JSON and atlas texts stored
    // plain, and per page {width, height, third word} (version 2 and 3) or,
    // for version 1, the one page's width and height and its image.
    int32_t skeletonVersion = 3;
    std::string skeletonJson, skeletonAtlas;
    std::vector<std::vector<uint32_t>> skeletonPages;
    std::vector<uint8_t> skeletonPageImage;
};

// Bit-packed mask bytes of a grid: rows of (W + 7) / 8 bytes, bit 7 first.
std::vector<uint8_t> SpriteWriter_PackMask(const std::vector<std::vector<bool>>& grid);
// A size x size sprite solid all over, collision by box, its origin at
// (origin, origin).
WriterSprite SpriteWriter_SolidBox(const std::string& name, int32_t size, int32_t origin = 0);
// A size x size sprite of `frames` frames, each its own page entry written
// into SPRT, in the given entry layout.
WriterSprite SpriteWriter_Frames(const std::string& name, int32_t size, int frames, WriterSpriteLayout layout);
// A size x size vector sprite (kind 1 SWF or 3 SVG) of the given SPRT word
// and vector data, collision by box.
WriterSprite SpriteWriter_Vector(const std::string& name, int32_t kind, uint32_t word, std::vector<uint8_t> data, int32_t size);
// Sets the SPRT chunk of the writer.
void SpriteWriter_Write(CGameWriter& writer, const std::vector<WriterSprite>& sprites);
// The chunk body and its fixes alone (for hand-damaged variants).
std::vector<uint8_t> SpriteWriter_Body(const std::vector<WriterSprite>& sprites, std::vector<CGameWriter::ChunkFix>& fixes);

// A TXTR page: an encoded image held in the file, or an external page (no
// data) of the given size.
struct WriterTexturePage {
    std::vector<uint8_t> image;
    bool external = false;
    int32_t width = 0, height = 0;
    uint32_t flags = 0, mipLimit = 0;
    uint32_t groupPage = 0;   // the page's number in its texture group (its file's number)
};
// Offset of entry k of n inside the TPAG body.
inline int32_t SpriteWriter_TpagEntryAt(size_t n, size_t k) { return int32_t(4 + 4 * n + 22 * k); }
// Sets TPAG (the entries; their texture field is the TXTR page number) and
// TXTR (the pages, images after the entry records), in that order.
void SpriteWriter_WritePages(CGameWriter& writer, const std::vector<WriterPageEntry>& entries,
                             const std::vector<WriterTexturePage>& pages);
// SPRT, TPAG and TXTR of one size x size sprite whose only frame is the
// whole of its one page.
void SpriteWriter_WriteOnePageSprite(CGameWriter& writer, const std::string& name, int16_t size, const WriterTexturePage& page);
