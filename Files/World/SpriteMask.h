// The collision side of a sprite: its size, origin, mask rectangle,
// collision mode, frame count and per-frame collision masks (one byte per
// pixel, non-zero where the frame is solid). The instance code reads these
// records through the lookup it is given at start-up; the sprite code fills
// the table as sprites are loaded or added. The table sits with the world,
// whose collisions are its only reader, so that the sprite code above fills
// it by a plain downward call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

enum : int {
    SPRITE_COLLISION_BOX      = 0,   // the bounding box is the shape
    SPRITE_COLLISION_PRECISE  = 1,   // per-pixel masks
    SPRITE_COLLISION_ROTATED  = 2,   // the rectangle turns with the instance
    SPRITE_COLLISION_SKELETON = 3,
};

struct SpriteMask {
    int width = 0, height = 0;
    int originX = 0, originY = 0;
    // Mask rectangle in frame pixels, right and bottom inclusive.
    int left = 0, top = 0, right = -1, bottom = -1;
    int collisionMode = SPRITE_COLLISION_BOX;
    int frameCount = 0;
    // Either one mask shared by every frame or one per frame, each
    // width * height bytes, row-major.
    std::vector<std::vector<uint8_t>> masks;
};

// The mask of a frame (frames wrap; a sprite with one mask shares it).
inline const uint8_t* SpriteMask_Frame(const SpriteMask* sprite, int frame)
{
    if (!sprite || sprite->masks.empty()) return nullptr;
    const int n = int(sprite->masks.size());
    frame %= n;
    if (frame < 0) frame += n;
    const std::vector<uint8_t>& m = sprite->masks[std::size_t(frame)];
    return m.size() >= std::size_t(sprite->width) * std::size_t(sprite->height) ? m.data() : nullptr;
}

// Whether local pixel (lx, ly) of the frame is solid; outside the frame or
// without a mask: no.
inline bool SpriteMask_Probe(const SpriteMask* sprite, int frame, int lx, int ly)
{
    if (lx < 0 || ly < 0 || lx >= sprite->width || ly >= sprite->height) return false;
    const uint8_t* m = SpriteMask_Frame(sprite, frame);
    return m && m[std::size_t(ly) * std::size_t(sprite->width) + std::size_t(lx)] != 0;
}

// The process-wide table of sprite masks, indexed by sprite number. The table
// owns its records.
void              SpriteMask_Set(int index, SpriteMask* sprite);
const SpriteMask* SpriteMask_Get(int index);
int               SpriteMask_Count();
void              SpriteMask_FreeAll();
