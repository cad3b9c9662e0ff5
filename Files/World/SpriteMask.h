// The side of a sprite the world sees: its size, origin, mask rectangle,
// collision mode, frame count, per-frame collision masks (one byte per
// pixel, non-zero where the frame is solid) and the playback speed its
// instances animate at. The instance code reads these records from the
// table below; the sprite code fills it as sprites are loaded, added or
// changed. The table sits with the world, whose collisions are its
// only reader, so that the sprite code above fills it by a plain downward
// call.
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

// A box in room or sprite units: left, top, right, bottom.
struct MaskBox {
    double left = 0, top = 0, right = 0, bottom = 0;
};

// Where an instance holds a sprite's mask: its frame, position, scales and
// angle (degrees), and its bounding box in room units.
struct MaskPose {
    int    image = 0;
    double x = 0, y = 0;
    float  xScale = 1, yScale = 1, angle = 0;
    MaskBox box;
};

struct SpriteMask {
    int width = 0, height = 0;
    int originX = 0, originY = 0;
    // Mask rectangle in frame pixels, right and bottom inclusive.
    int left = 0, top = 0, right = -1, bottom = -1;
    int collisionMode = SPRITE_COLLISION_BOX;
    int frameCount = 0;
    // Images a game frame when speedType is 1, else images a second.
    float playbackSpeed = 30;
    int   speedType = 0;
    // Either one mask shared by every frame or one per frame, each
    // width * height bytes, row-major.
    std::vector<std::vector<uint8_t>> masks;
    // Nine-slice borders; when on, the sprite stretches its middle parts and
    // keeps the borders, which the box and the mask probe follow.
    bool nineSlice = false;
    int  sliceLeft = 0, sliceTop = 0, sliceRight = 0, sliceBottom = 0;
    // A skeleton sprite: its instances collide through the bounding polygons
    // of their poses (InstanceHooks), not through this record.
    bool skeleton = false;

    // Whether the mask pixel at sprite point (u, v) is set: a missing mask
    // is set everywhere; outside the mask rectangle, or with a zero or NaN
    // scale, nothing is. The point is taken back through the nine-slice
    // stretch of the given scales first.
    bool MaskCollision(double u, double v, const uint8_t* mask, float xScale, float yScale) const;

    // Shape samplers: whether the mask held as `pose` has a set pixel inside
    // the shape. They sample only where the shape overlaps the pose's box
    // and stop at the first set pixel. A frame without a mask is set
    // everywhere; a sprite without frames meets nothing.
    bool PointInMask(const MaskPose& pose, double px, double py) const;
    bool RectInMask(const MaskPose& pose, double x1, double y1, double x2, double y2) const;
    // Whole-pixel forms: integer positions and shapes, inclusive edges.
    bool RectInMaskWholePixel(const MaskPose& pose, double x1, double y1, double x2, double y2) const;
    bool EllipseInMask(const MaskPose& pose, double x1, double y1, double x2, double y2) const;
    bool LineInMask(const MaskPose& pose, double x1, double y1, double x2, double y2) const;
    bool LineInMaskWholePixel(const MaskPose& pose, double x1, double y1, double x2, double y2) const;

    // The mask rectangle under the scales, relative to the instance
    // position; whole pixels make right and bottom inclusive.
    MaskBox ScaledBounds(float xScale, float yScale, bool wholePixel) const;
};

// Room point to sprite point: the offset from a reference point turned back
// by the pose's angle (when asked), divided by its scales, plus the origin.
struct MaskMap {
    double rx, ry, c = 1, s = 0, xs, ys, ox, oy;
    MaskMap(const SpriteMask& m, const MaskPose& pose, double refX, double refY, bool rotate);
    double U(double px, double py) const { return ((px - rx) * c + (py - ry) * s) / xs + ox; }
    double V(double px, double py) const { return ((py - ry) * c - (px - rx) * s) / ys + oy; }
};

// One side of a mask-against-mask test: a sprite's mask frame (null: set
// everywhere) held through a room-to-sprite map; a side that is not
// precise is solid over its whole mask rectangle.
struct MaskSide {
    const SpriteMask* m;
    const uint8_t*    frame;
    bool              precise;
    MaskMap           map;
    float             xScale, yScale;
};

// Whether some sample point of the room region [l, r] x [t, bottom] is solid on
// both sides: integer points with whole pixels, else pixel centres with r
// and bottom excluded. However far the sides are scaled up, the cost stays
// within a few probes per pair of overlapping mask pixels.
bool SpriteMask_SidesMeet(const MaskSide& a, const MaskSide& b, double l, double t, double r, double bottom, bool whole);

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

// Wrap of value into [0, period) unless period <= 0 or value is already
// inside: a frame index taken into a sprite's frames, a head into a
// sequence's length.
float FloatWrap(float value, float period);

// The process-wide table of sprite masks, indexed by sprite number. The table
// owns its records. Main thread only, like the collisions that read it.
void              SpriteMask_Set(int index, SpriteMask* sprite);
const SpriteMask* SpriteMask_Get(int index);
// A record made on its first read: the index holds no record until
// SpriteMask_Get asks for it, which calls the builder once (the builder sets
// the record through SpriteMask_Set). A game file holds thousands of sprites
// whose mask grids most games never probe, so the loader defers them instead
// of building them all before the first frame. SpriteMask_Set, and
// SpriteMask_FreeAll, cancel a pending builder.
typedef void (*SpriteMaskBuilder)(int index);
void              SpriteMask_SetDeferred(int index, SpriteMaskBuilder builder);
void              SpriteMask_FreeAll();
