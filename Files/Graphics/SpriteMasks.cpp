// Boxes and collision masks that scripts choose: a manual box, and masks
// rebuilt from the frames' alpha above a tolerance or from a shape (ellipse,
// diamond) that fills the box.
#include "Files/Graphics/Sprite.h"
#include "Files/IO/Files.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr float kFarEdge = 3.4028235e38f;
// Shape boxes may reach past the frame; beyond this they would only make
// masks no budget allows (and their edges would not convert to integers).
constexpr float kShapeReach = 16777216.0f;

bool HasPixels(const FrameBitmap* b) { return b && b->pixelKind == 1 && b->pixels && b->width > 0 && b->height > 0; }

uint32_t PixelWord(const FrameBitmap* b, int64_t x, int64_t y)
{
    uint32_t v;
    std::memcpy(&v, b->pixels + (y * b->width + x) * 4, 4);
    return v;
}

float Clamped(float v, float lo, float hi)
{
    if (std::isnan(v)) return lo;
    return std::max(lo, std::min(v, hi));
}

// One mask over the sprite's mask box: precise from the bitmap's alpha above
// the tolerance (the bitmap read within its own size), or the ellipse or
// diamond inscribed in the box. A rectangle needs no mask bits.
void MakeFrameMask(const CSprite& s, uint8_t* out, const FrameBitmap* b, int32_t maskKind, uint32_t tolerance)
{
    const int64_t w = s.MaskWidth(), h = s.MaskHeight(), rowBytes = s.MaskRowBytes();
    const int64_t left = int64_t(s.maskBox[0]), top = int64_t(s.maskBox[1]);
    auto set = [&](int64_t r, int64_t c) { out[r * rowBytes + c / 8] |= uint8_t(0x80 >> (c & 7)); };
    if (maskKind == MASK_KIND_PRECISE) {
        if (!HasPixels(b)) return;
        for (int64_t r = 0; r < h; ++r) {
            const int64_t y = top + r;
            if (y < 0 || y >= b->height) continue;
            for (int64_t c = 0; c < w; ++c) {
                const int64_t x = left + c;
                if (x >= 0 && x < b->width && (PixelWord(b, x, y) & 0xFF000000u) > tolerance) set(r, c);
            }
        }
        return;
    }
    if (maskKind != MASK_KIND_ELLIPSE && maskKind != MASK_KIND_DIAMOND) return;
    const double cx = (double(s.maskBox[0]) + s.maskBox[2]) / 2, cy = (double(s.maskBox[1]) + s.maskBox[3]) / 2;
    const double rx = cx - s.maskBox[0] + 0.5, ry = cy - s.maskBox[1] + 0.5;
    if (!(rx > 0 && ry > 0)) return;
    for (int64_t r = 0; r < h; ++r)
        for (int64_t c = 0; c < w; ++c) {
            const double dx = (double(left + c) - cx) / rx, dy = (double(top + r) - cy) / ry;
            if (maskKind == MASK_KIND_ELLIPSE ? dx * dx + dy * dy < 1 : std::fabs(dx) + std::fabs(dy) < 1) set(r, c);
        }
}

// Crops an owned frame entry to the frame's pixels with any alpha. The
// entry's page position is taken back to the frame's corner first, so a
// second crop starts from the whole frame again.
void CropEntry(TexturePageEntry& e, const int32_t opaque[4], bool any)
{
    const int32_t baseX = e.Get(TexturePageEntry::X) - e.Get(TexturePageEntry::X_OFFSET);
    const int32_t baseY = e.Get(TexturePageEntry::Y) - e.Get(TexturePageEntry::Y_OFFSET);
    const int32_t mx = any ? opaque[0] : 0, my = any ? opaque[1] : 0;
    const int32_t w = any ? opaque[2] - opaque[0] + 1 : 1, h = any ? opaque[3] - opaque[1] + 1 : 1;
    e.Set(TexturePageEntry::X, baseX + mx);
    e.Set(TexturePageEntry::Y, baseY + my);
    e.Set(TexturePageEntry::X_OFFSET, mx);
    e.Set(TexturePageEntry::Y_OFFSET, my);
    e.Set(TexturePageEntry::WIDTH, w);
    e.Set(TexturePageEntry::CROP_WIDTH, w);
    e.Set(TexturePageEntry::HEIGHT, h);
    e.Set(TexturePageEntry::CROP_HEIGHT, h);
}

} // namespace

void CSprite::SetBoundingBox(const float box[4])
{
    if (bboxMode != BBOX_MODE_MANUAL) return;
    if (std::equal(box, box + 4, bbox)) return;
    std::memcpy(bbox, box, sizeof bbox);
    // Masks stored in the game file keep the box they were laid out for.
    if (bitmapCount > 0 && (!frameEntries || ownsFrameEntries)) RebuildMasks();
}

void CSprite::SetCollisionMask(bool separate, int32_t mode, const float box[4], int32_t maskKind, uint32_t tolerance)
{
    if (kind != SPRITE_KIND_BITMAP) return;
    FreeMasks();
    // A sprite drawn from the game file's pages keeps its stored masks and box.
    if (frameEntries && !ownsFrameEntries) return;
    // Stored masks shared by a copy belong to the box they were built for.
    fileMasks = nullptr;
    fileMaskCount = 0;
    if (mode < BBOX_MODE_AUTOMATIC || mode > BBOX_MODE_MANUAL) mode = bboxMode;
    const int32_t frames = std::max(numFrames, 0);
    const bool own = bitmapCount > 0;
    std::vector<const FrameBitmap*> source(size_t(frames), nullptr);
    std::vector<std::unique_ptr<FrameBitmap>> readBack;
    if (own) {
        for (int32_t f = 0; f < std::min(frames, bitmapCount); ++f) source[size_t(f)] = frameBitmaps[f];
    } else if (mode == BBOX_MODE_AUTOMATIC || maskKind != MASK_KIND_RECTANGLE) {
        for (int32_t f = 0; f < frames; ++f) {
            readBack.emplace_back(GenerateBitmapDataForFrame(this, f));
            source[size_t(f)] = readBack.back().get();
        }
    }
    bboxMode = mode;
    const float right = float(width - 1), bottom = float(height - 1);
    float b[4] = {0, 0, 0, 0};
    if (mode == BBOX_MODE_FULL) {
        b[2] = right;
        b[3] = bottom;
    } else if (mode == BBOX_MODE_MANUAL) {
        const bool shape = maskKind == MASK_KIND_ELLIPSE || maskKind == MASK_KIND_DIAMOND;
        for (int k = 0; k < 4; ++k)
            b[k] = shape ? Clamped(box[k], -kShapeReach, kShapeReach) : Clamped(box[k], 0, std::max(k % 2 ? bottom : right, 0.0f));
    } else {
        float acc[4] = {kFarEdge, kFarEdge, -kFarEdge, -kFarEdge};
        bool any = false;
        for (int32_t f = 0; f < frames; ++f) {
            const FrameBitmap* bm = source[size_t(f)];
            int32_t opaque[4] = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
            bool seen = false;
            if (HasPixels(bm)) {
                for (int32_t y = 0; y < std::min(height, bm->height); ++y)
                    for (int32_t x = 0; x < std::min(width, bm->width); ++x) {
                        const uint32_t word = PixelWord(bm, x, y);
                        if ((word & 0xFF000000u) > tolerance) {
                            acc[0] = std::min(acc[0], float(x));
                            acc[1] = std::min(acc[1], float(y));
                            acc[2] = std::max(acc[2], float(x));
                            acc[3] = std::max(acc[3], float(y));
                            any = true;
                        }
                        if (word >> 24) {
                            opaque[0] = std::min(opaque[0], x);
                            opaque[1] = std::min(opaque[1], y);
                            opaque[2] = std::max(opaque[2], x);
                            opaque[3] = std::max(opaque[3], y);
                            seen = true;
                        }
                    }
            }
            if (own && ownsFrameEntries && size_t(f) < ownedEntries.size()) CropEntry(ownedEntries[size_t(f)], opaque, seen);
        }
        if (any) std::memcpy(b, acc, sizeof b);
    }
    std::memcpy(bbox, b, sizeof bbox);
    std::memcpy(maskBox, bbox, sizeof maskBox);
    ComputeRadius();
    if (maskKind == MASK_KIND_RECTANGLE || frames == 0) return;
    const int64_t w = MaskWidth(), h = MaskHeight(), rowBytes = MaskRowBytes();
    // A box too large for an image of its size gets no masks (its box alone collides).
    if (w <= 0 || h <= 0 || !Image_SizeAllowed(w, h)) return;
    masks = new Mask[size_t(frames)];
    maskCount = frames;
    for (int32_t j = 0; j < frames; ++j) {
        masks[j].size = rowBytes * h;
        masks[j].bytes = static_cast<uint8_t*>(MemoryManager_Alloc(uint64_t(masks[j].size), __FILE__, __LINE__, true));
        if (masks[j].bytes) MakeFrameMask(*this, masks[j].bytes, source[size_t(j)], maskKind, tolerance);
    }
    if (separate) return;
    // One mask for every frame: the union of all frames' shapes, whichever
    // frame the collision code asks for.
    for (int32_t j = 1; j < frames; ++j)
        for (int64_t k = 0; masks[0].bytes && masks[j].bytes && k < masks[0].size; ++k) masks[0].bytes[k] |= masks[j].bytes[k];
    for (int32_t j = 1; j < frames; ++j)
        if (masks[0].bytes && masks[j].bytes) std::memcpy(masks[j].bytes, masks[0].bytes, size_t(masks[0].size));
}
