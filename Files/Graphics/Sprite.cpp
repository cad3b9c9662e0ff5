// The sprite record, the sprite table, frame bitmaps, bounding boxes and
// collision masks.
#include "Files/Graphics/Sprite.h"
#include "Files/Graphics/TextureGroups.h"
#include "Files/Graphics/Vector.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/IO/Files.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include "Platform/MemoryManager.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <climits>
#include <vector>

namespace {

// Both vectors are parallel: slot i holds a sprite and the table's own copy of its name. A deleted
// sprite leaves null in both, so the indices of the others stay valid. Map entries point into the
// name copies, so freeing a name calls for RebuildNameMap.
struct SpriteTable {
    std::vector<CSprite*> sprites;
    std::vector<char*> names;
    // Null until SpriteTable_Place puts in the first sprite, and again after Sprites_FreeAll.
    NameMap* map = nullptr;
};
SpriteTable g_Sprites;
// Registered by the sequence module; outlives the sprite table's resets.
SpriteSequenceOps s_sequenceOps;
// The function pointers may be unset, so Sprite_Add and CSprite::Free test the one they need
// before calling it.
SpriteSkeletonOps s_skeletonOps;

// Sizes, origins and boxes come from the game file: conversions to int clamp.
inline int32_t ClampToInt(double v)
{
    // The negated comparison also catches NaN, which fails every ordering test; v != v then tells
    // it apart and gives 0, while too small values give INT32_MIN.
    if (!(v > -2147483648.0)) return v != v ? 0 : INT32_MIN;
    return v >= 2147483647.0 ? INT32_MAX : int32_t(v);
}

inline uint32_t Pixel(const uint8_t* px, int64_t i)
{
    // memcpy reads the four bytes whatever their alignment. Alpha, the fourth byte, lands in the
    // top eight bits on a little-endian machine, hence the tests against 0x1000000 for "alpha is
    // not 0" and the mask 0xFFFFFF for colour alone.
    uint32_t v;
    memcpy(&v, px + i * 4, 4);
    return v;
}

// sprite_add's removeback on w x h RGBA pixels: the bottom-left pixel's colour
// becomes transparent everywhere; transparent pixels take the colour of their
// first opaque neighbour (left, right, above, below) so that filtered edges
// show no fringe; with smooth, every pixel next to a transparent one loses 32
// of alpha per transparent neighbour while it has at least 32.
} // namespace

// Works in place in up to three passes, and their order matters: alpha is cleared first, then the
// cleared pixels borrow a colour, then the edges are softened from the same cleared alpha.
void Sprite_RemoveBackground(uint8_t* px, int32_t w, int32_t h, bool smooth)
{
    if (w <= 0 || h <= 0) return;
    // Rows run from the top down, so the bottom-left pixel opens the last row. Its alpha is masked
    // off: pixels match by colour alone.
    const uint32_t key = Pixel(px, int64_t(h - 1) * w) & 0xFFFFFFu;
    for (int64_t i = 0; i < int64_t(w) * h; ++i)
        if ((Pixel(px, i) & 0xFFFFFFu) == key) px[i * 4 + 3] = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = px + (int64_t(y) * w + x) * 4;
            if (p[3]) continue;
            const int32_t nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
            for (int k = 0; k < 4; ++k) {
                if (nx[k] < 0 || nx[k] >= w || ny[k] < 0 || ny[k] >= h) continue;
                const uint8_t* n = px + (int64_t(ny[k]) * w + nx[k]) * 4;
                if (!n[3]) continue;
                // Only the three colour bytes are copied. Alpha stays 0, so a filled pixel never
                // serves as a source itself and colours spread by one pixel at most, whatever the
                // scan order.
                memcpy(p, n, 3);
                break;
            }
        }
    if (!smooth) return;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if (px[(int64_t(y) * w + x) * 4 + 3]) continue;
            // The clamped 3 x 3 block includes the transparent pixel itself, which the test for 32
            // leaves alone.
            for (int32_t yy = std::max(y - 1, 0); yy <= std::min(y + 1, h - 1); ++yy)
                for (int32_t xx = std::max(x - 1, 0); xx <= std::min(x + 1, w - 1); ++xx) {
                    uint8_t& a = px[(int64_t(yy) * w + xx) * 4 + 3];
                    // A pixel of alpha 255 with eight transparent neighbours loses 32 seven times,
                    // down to 31, and then stays there instead of wrapping round.
                    if (a >= 32) a = uint8_t(a - 32);
                }
        }
}

namespace {

// The sprite's name map points at the name texts: rebuilt whenever a name goes.
void RebuildNameMap()
{
    NameMap_Destroy(g_Sprites.map);
    g_Sprites.map = NameMap_Create(64);
    // Empty slots are skipped, for they have no name text to point at.
    for (size_t i = 0; i < g_Sprites.sprites.size(); ++i)
        if (g_Sprites.sprites[i]) NameMap_Insert(g_Sprites.map, g_Sprites.names[i], int32_t(i));
}

} // namespace

// Takes either a base64 "data:" string or a file name. The caller owns the returned buffer and
// gives it back with MemoryManager_Free; null means that nothing could be read, and *size is then
// left unset.
uint8_t* Sprite_ReadSource(const char* name, int64_t* size)
{
    if (strncmp(name, "data:", 5) == 0) {
        const char* comma = strchr(name, ',');
        if (!comma) return nullptr;
        // The size worked out from the text only sets the buffer's capacity, with one byte to
        // spare; *size gets what base64_decode returns.
        const int n = base64_decoded_size(comma + 1);
        if (n <= 0) return nullptr;
        uint8_t* bytes = static_cast<uint8_t*>(MemoryManager_Alloc(uint64_t(n) + 1, __FILE__, __LINE__, false));
        if (!bytes) return nullptr;
        *size = base64_decode(comma + 1, size_t(n) + 1, bytes, false);
        return bytes;
    }
    char path[kFilePathCapacity];
    // The save path is tried first, so a file there hides one of the same name found through
    // FileSystem_FullPath. A path counts only if it resolved, is not empty and exists.
    if (FileSystem_ResolveSavePath(path, name) != 0 || !path[0] || !FileSystem_Exists(path)) {
        if (FileSystem_FullPath(path, name) != 0 || !path[0] || !FileSystem_Exists(path)) return nullptr;
    }
    uint32_t n = 0;
    char* bytes = FileSystem_ReadAll(path, &n);
    *size = n;
    return reinterpret_cast<uint8_t*>(bytes);
}

// ---------------------------------------------------------------------------
// Frame bitmaps.

FrameBitmap::FrameBitmap(const FrameBitmap& other)
    : pixelKind(other.pixelKind), width(other.width), height(other.height), byteSize(0), pixels(nullptr)
{
    // The copy gets pixels of its own, so both destructors can free theirs. If there is nothing to
    // copy or the allocation fails, kind and size are kept but pixels is null and byteSize 0; kind
    // 1 alone therefore doesn't promise pixels.
    if (other.pixelKind == 1 && other.pixels && other.byteSize > 0) {
        pixels = static_cast<uint8_t*>(MemoryManager_Alloc(uint64_t(other.byteSize), __FILE__, __LINE__, false));
        if (pixels) {
            memcpy(pixels, other.pixels, size_t(other.byteSize));
            byteSize = other.byteSize;
        }
    }
}

FrameBitmap::~FrameBitmap() { MemoryManager_Free(pixels); }

// Copies w * h * 4 bytes and never returns null: with no source, a refused size or no memory the
// caller gets a bitmap as the default constructor leaves it. The caller owns the result.
FrameBitmap* FrameBitmap::FromPixels(const uint8_t* rgba, int32_t w, int32_t h)
{
    FrameBitmap* b = new FrameBitmap;
    if (!rgba || !Image_SizeAllowed(w, h)) return b;
    const int64_t bytes = int64_t(w) * h * 4;
    b->pixels = static_cast<uint8_t*>(MemoryManager_Alloc(uint64_t(bytes), __FILE__, __LINE__, false));
    if (!b->pixels) return b;
    memcpy(b->pixels, rgba, size_t(bytes));
    b->pixelKind = 1;
    b->width = w;
    b->height = h;
    b->byteSize = bytes;
    return b;
}

// Makes a new CBitmap from a frame of kind 1 and hands it to the caller; null if the frame has no
// such pixels or the bitmap can't be locked.
CBitmap* SpriteSave_GetBitmap(const FrameBitmap* frame)
{
    if (!frame || frame->pixelKind != 1 || !frame->pixels) return nullptr;
    CBitmap* b = Bitmap_Create();
    b->SetFormat(7);
    b->SetWidth(frame->width);
    b->SetHeight(frame->height);
    int64_t stride = 0;
    uint8_t* rows = b->Lock(0, nullptr, &stride);
    if (!rows) {
        delete b;
        return nullptr;
    }
    // Copied row by row because the stride of the locked rows needn't equal width * 4.
    for (int64_t y = 0; y < frame->height; ++y)
        std::memcpy(rows + y * stride, frame->pixels + y * frame->width * 4, size_t(frame->width) * 4);
    return b;
}

// Scales by nearest neighbour into a new buffer. The old pixels go only after the new ones are
// complete, so a refused size or a failed allocation leaves the bitmap as it was.
void FrameBitmap::Resize(int32_t w, int32_t h)
{
    if (pixelKind != 1 || (w == width && h == height) || !Image_SizeAllowed(w, h)) return;
    uint8_t* out = static_cast<uint8_t*>(MemoryManager_Alloc(uint64_t(w) * uint64_t(h) * 4, __FILE__, __LINE__, true));
    if (!out) return;
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            // The products are 64-bit and rounded down: from 4 columns to 8, column 5 reads 5 * 4
            // / 8 = 2; from 4 to 2, column 1 reads column 2.
            const int64_t sx = x * width / w, sy = y * height / h;
            if (sx < width && sy < height) memcpy(out + (y * w + x) * 4, pixels + (sy * width + sx) * 4, 4);
        }
    MemoryManager_Free(pixels);
    pixels = out;
    width = w;
    height = h;
    byteSize = int64_t(w) * h * 4;
}

// Both ends of the box are inclusive, in the order left, top, right, bottom. A bitmap without
// readable pixels gives four zeros.
void FrameBitmap::GetOpaqueBounds(int32_t box[4]) const
{
    box[0] = box[1] = box[2] = box[3] = 0;
    if (pixelKind != 1 || width <= 0 || height <= 0 || !pixels) return;
    // The edges start inverted, at the far sides, so that opaque pixels can only pull them into
    // place: pixels at (2,3) and (5,6) in an 8 x 8 frame give 2, 3, 5, 6.
    int32_t l = width - 1, t = height - 1, r = 0, b = 0;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            if (Pixel(pixels, int64_t(y) * width + x) >= 0x1000000u) {
                if (x < l) l = x;
                if (x > r) r = x;
                if (y < t) t = y;
                if (y > b) b = y;
            }
    if (l > r) return;
    box[0] = l;
    box[1] = t;
    box[2] = r;
    box[3] = b;
}

// ---------------------------------------------------------------------------
// The record.

CSprite::CSprite() = default;

CSprite::~CSprite() { Free(); }

// Frees only the masks built by RebuildMasks. fileMasks is untouched, and GetCollisionMask falls
// back on it once masks is null.
void CSprite::FreeMasks()
{
    if (!masks) return;
    for (int32_t i = 0; i < maskCount; ++i) MemoryManager_Free(masks[i].bytes);
    delete[] masks;
    masks = nullptr;
    maskCount = 0;
}

void CSprite::FreeFrameBitmaps()
{
    for (int32_t i = 0; i < bitmapCount; ++i) delete frameBitmaps[i];
    delete[] frameBitmaps;
    frameBitmaps = nullptr;
    bitmapCount = 0;
}

// Empties the record so that it can be loaded again; the destructor and the loaders both rely on
// it. Pointers are nulled and counts zeroed as it goes, so a second call finds nothing left to
// release.
void CSprite::Free()
{
    FreeFrameBitmaps();
    FreeTextures();
    delete[] frameEntries;   // the array only: entries lie in the game file or in ownedEntries
    frameEntries = nullptr;
    frameEntryCount = 0;
    ownedEntries.clear();
    ownsFrameEntries = false;
    SetNineSlice(nullptr);   // the slice itself is left to the collector
    FreeMasks();
    Vector_Free(this);
    // The sprite owns its skeleton record from LoadFromSkeleton on, and gives it up through the
    // registered destroy function.
    if (skeleton && s_skeletonOps.destroy) s_skeletonOps.destroy(skeleton);
    skeleton = nullptr;
    // Resets the SpriteProperties base part only; the members declared in CSprite itself are
    // cleared by the steps above.
    static_cast<SpriteProperties&>(*this) = SpriteProperties{};
}

void CSprite::SetNineSlice(NineSlice* slice) { nineSlice = slice; }

// A handle of -1 stands for a frame without a texture and is not passed to Texture_Free.
void CSprite::FreeTextures()
{
    for (int32_t& t : textures) {
        if (t >= 0) Texture_Free(t);
        t = -1;
    }
    textures.clear();
}

void CSprite::InitTexture()
{
    FreeTextures();
    // Entries that the sprite doesn't own are left in charge of its frames, so no textures are
    // made from the bitmaps. BuildFrameEntries stops on the same test.
    if (frameEntries && !ownsFrameEntries) return;
    // One slot per bitmap, so that texture i belongs to frame i; a frame without pixels keeps -1.
    textures.assign(size_t(bitmapCount), -1);
    for (int32_t i = 0; i < bitmapCount; ++i) {
        const FrameBitmap* b = frameBitmaps[i];
        if (b && b->pixelKind == 1 && b->pixels)
            textures[size_t(i)] = Texture_CreateFromData(b->width, b->height, b->pixels, b->byteSize, 6);
    }
}

// Gives each frame bitmap a page entry that covers the whole bitmap. It copies the texture
// handles, so it has to run after InitTexture, and again whenever that makes new ones.
void CSprite::BuildFrameEntries()
{
    if (frameEntries && !ownsFrameEntries) return;
    delete[] frameEntries;
    // The vector gets its full size before any address is taken. Growing it later would move the
    // entries and leave frameEntries pointing at freed memory.
    ownedEntries.assign(size_t(bitmapCount), TexturePageEntry{});
    frameEntries = new const TexturePageEntry*[size_t(bitmapCount > 0 ? bitmapCount : 1)];
    frameEntryCount = bitmapCount;
    ownsFrameEntries = true;
    for (int32_t i = 0; i < bitmapCount; ++i) {
        TexturePageEntry& e = ownedEntries[size_t(i)];
        const int32_t w = frameBitmaps[i] ? frameBitmaps[i]->width : 0, h = frameBitmaps[i] ? frameBitmaps[i]->height : 0;
        // Nothing is cropped or scaled, so the page size, the cropped size and the full size are
        // equal.
        for (auto f : {TexturePageEntry::WIDTH, TexturePageEntry::CROP_WIDTH, TexturePageEntry::FULL_WIDTH}) e.Set(f, w);
        for (auto f : {TexturePageEntry::HEIGHT, TexturePageEntry::CROP_HEIGHT, TexturePageEntry::FULL_HEIGHT}) e.Set(f, h);
        e.Set(TexturePageEntry::TEXTURE, i < int32_t(textures.size()) ? textures[size_t(i)] : -1);
        frameEntries[i] = &e;
    }
}

// The radius is the distance from the origin to the farthest corner, rounded up: a 64 x 64 sprite
// with its origin at (32,32) has 45.25..., so 46; with the origin at (0,0) it has 91.
void CSprite::ComputeRadius()
{
    const double corners[4][2] = {{0, 0}, {double(width), 0}, {0, double(height)}, {double(width), double(height)}};
    int32_t best = 0;
    for (const auto& c : corners) {
        const int32_t d = ClampToInt(std::ceil(std::hypot(c[0] - xOrigin, c[1] - yOrigin)));
        if (d > best) best = d;
    }
    radius = best;
}

void CSprite::ComputeBoundingBox()
{
    ComputeRadius();
    // A manual box is kept as given, but the radius above is renewed in any case because it
    // depends on size and origin alone.
    if (bboxMode == BBOX_MODE_MANUAL) return;
    if (!(transparent && bboxMode != BBOX_MODE_FULL)) {
        bbox[0] = 0;
        bbox[1] = 0;
        // Edges are inclusive pixel positions: a width of 32 gives 0 to 31.
        bbox[2] = float(width - 1);
        bbox[3] = float(height - 1);
    }
    if (numFrames == 0) bbox[0] = bbox[1] = bbox[2] = bbox[3] = 0;
    if (kind == SPRITE_KIND_BITMAP && bboxMode == BBOX_MODE_AUTOMATIC && bitmapCount > 0) {
        // The automatic box is the union of the frames' opaque bounds, so one box fits the whole
        // animation: columns 2 to 10 in one frame and 5 to 14 in another give 2 to 14.
        float box[4] = {float(width - 1), float(height - 1), 0, 0};
        for (int32_t i = 0; i < bitmapCount; ++i) {
            int32_t b[4];
            frameBitmaps[i]->GetOpaqueBounds(b);
            box[0] = std::min(box[0], float(b[0]));
            box[1] = std::min(box[1], float(b[1]));
            box[2] = std::max(box[2], float(b[2]));
            box[3] = std::max(box[3], float(b[3]));
        }
        memcpy(bbox, box, sizeof bbox);
    }
}

// Builds one bit mask per frame for precise bitmap sprites. The bits cover the bounding box, not
// the frame, so ComputeBoundingBox has to run first.
void CSprite::RebuildMasks()
{
    FreeMasks();
    // The box is saved even when no masks are built. Readers of the bits use this copy, since it
    // is the one that fixes their layout.
    memcpy(maskBox, bbox, sizeof maskBox);
    if (collisionKind != SPRITE_COLLISION_PRECISE || !transparent || numFrames == 0 || kind != SPRITE_KIND_BITMAP
        || bitmapCount == 0)
        return;
    const int64_t w = MaskWidth(), h = MaskHeight(), rowBytes = MaskRowBytes();
    if (w <= 0 || h <= 0) return;
    masks = new Mask[size_t(numFrames)];
    maskCount = numFrames;
    const int64_t left = int64_t(maskBox[0]), top = int64_t(maskBox[1]);
    for (int32_t j = 0; j < numFrames; ++j) {
        masks[j].size = rowBytes * h;
        masks[j].bytes = static_cast<uint8_t*>(MemoryManager_Alloc(uint64_t(masks[j].size), __FILE__, __LINE__, true));
        const FrameBitmap* bm = j < bitmapCount ? frameBitmaps[j] : nullptr;
        // A frame without a usable bitmap keeps its mask slot, so the slot numbers still match the
        // frame numbers.
        if (!masks[j].bytes || !bm || bm->pixelKind != 1) continue;
        // Each bitmap is read within its own size: a box reaching outside the
        // frame gives no bits there.
        for (int64_t r = 0; r < h; ++r) {
            const int64_t y = top + r;
            if (y < 0 || y >= bm->height) continue;
            for (int64_t c = 0; c < w; ++c) {
                const int64_t x = left + c;
                if (x < 0 || x >= bm->width) continue;
                // Pixels with any alpha at all count as solid. Bit 7 is the leftmost: column 10 is
                // byte 1, bit 0x80 >> 2 = 0x20.
                if (Pixel(bm->pixels, y * bm->width + x) >= 0x1000000u) masks[j].bytes[r * rowBytes + c / 8] |= uint8_t(0x80 >> (c & 7));
            }
        }
    }
}

// Masks built from bitmaps win over those from the file. Null means there are no mask bits at all,
// which MaskCollision treats as solid.
const uint8_t* CSprite::GetCollisionMask(int32_t frame) const
{
    if (masks && maskCount > 0) {
        if (!separateMasks) return masks[0].bytes;
        int32_t i = frame % maskCount;
        // The remainder of a negative frame is negative, so it is shifted up: with 4 masks, frame
        // -1 gives mask 3 and frame 5 gives mask 1.
        if (i < 0) i += maskCount;
        return masks[i].bytes;
    }
    if (!fileMasks || fileMaskCount <= 0) return nullptr;
    if (!separateMasks) return fileMasks;
    int32_t i = frame % fileMaskCount;
    if (i < 0) i += fileMaskCount;
    // File masks lie back to back, each MaskHeight() rows of MaskRowBytes() bytes.
    return fileMasks + int64_t(i) * MaskHeight() * MaskRowBytes();
}

// Tests one point, given in frame pixels, against a mask from GetCollisionMask. The scales are not
// applied to the point here; they only rule out a sprite scaled to nothing.
bool CSprite::MaskCollision(float x, float y, const uint8_t* mask, float xScale, float yScale, bool snap) const
{
    // This comes before the other tests, so without a mask the answer is true for any point and
    // scale.
    if (!mask) return true;
    // A scale of 0 or NaN maps no point into the frame.
    if (!(std::fabs(xScale) > 0) || !(std::fabs(yScale) > 0) || std::isnan(x) || std::isnan(y)) return false;
    if (snap) {
        x = std::floor(x);
        y = std::floor(y);
    }
    // Rounding down, not towards zero, keeps -0.5 at pixel -1 and out of a box that starts at 0.
    const double X = std::floor(double(x)), Y = std::floor(double(y));
    // The box is compared in floating point before the conversion to int64_t, so that huge or
    // infinite coordinates are turned away instead of overflowing.
    if (X < maskBox[0] || X > maskBox[2] || Y < maskBox[1] || Y > maskBox[3]) return false;
    const int64_t c = int64_t(X) - int64_t(maskBox[0]), r = int64_t(Y) - int64_t(maskBox[1]);
    if (c >= MaskWidth() || r >= MaskHeight()) return false;
    // Reads the bit order that RebuildMasks writes: column 10 is byte 1 shifted right by 5.
    return (mask[r * MaskRowBytes() + c / 8] >> (7 - (c & 7))) & 1;
}

// The frame number wraps round in both directions, as in GetCollisionMask; null if the sprite has
// no entries. The pointer is good only until the entries are rebuilt or freed.
const TexturePageEntry* CSprite::GetFrameEntry(int32_t frame) const
{
    if (!frameEntries || frameEntryCount <= 0) return nullptr;
    int32_t i = frame % frameEntryCount;
    if (i < 0) i += frameEntryCount;
    return frameEntries[i];
}

namespace {
// Each mask byte as the eight grid bytes (0 or 1) of its pixels, bit 7 first.
struct MaskByteBits {
    uint64_t v[256];
    constexpr MaskByteBits() : v()
    {
        // Bit 7 goes to the lowest byte, which a little-endian memcpy writes first: 0xA0 becomes
        // 0x10001, in memory 1, 0, 1, 0, 0, 0, 0, 0.
        for (int b = 0; b < 256; ++b)
            for (int k = 0; k < 8; ++k)
                if ((b >> (7 - k)) & 1) v[b] |= uint64_t(1) << (8 * k);
    }
    const uint64_t& operator[](uint8_t b) const { return v[b]; }
};
constexpr MaskByteBits kMaskByteBits;
} // namespace

// Publishes a snapshot of the sprite's collision data under its index. Nothing in it follows later
// changes, so call this again after changing size, origin, box, masks or nine-slice. Its grids
// hold one byte per pixel of the whole frame, unlike the packed bits, which cover the box alone.
void CSprite::PublishMask() const
{
    SpriteMask* m = new SpriteMask;
    m->width = width;
    m->height = height;
    m->originX = xOrigin;
    m->originY = yOrigin;
    m->left = ClampToInt(bbox[0]);
    m->top = ClampToInt(bbox[1]);
    m->right = ClampToInt(bbox[2]);
    m->bottom = ClampToInt(bbox[3]);
    m->collisionMode = collisionKind;
    m->frameCount = numFrames;
    m->playbackSpeed = playbackSpeed;
    m->speedType = playbackSpeedType;
    m->skeleton = kind == SPRITE_KIND_SKELETON;
    if (nineSlice && nineSlice->enabled) {
        m->nineSlice = true;
        m->sliceLeft = nineSlice->left;
        m->sliceTop = nineSlice->top;
        m->sliceRight = nineSlice->right;
        m->sliceBottom = nineSlice->bottom;
    }
    const int32_t count = masks ? maskCount : fileMaskCount;
    // Without separate masks only the first is published, to stand for all frames.
    const int32_t published = separateMasks ? count : (count > 0 ? 1 : 0);
    const int64_t w = MaskWidth(), h = MaskHeight();
    // No mask is solid everywhere inside the box: the box test alone.
    if (collisionKind == SPRITE_COLLISION_PRECISE && published == 0) m->collisionMode = SPRITE_COLLISION_BOX;
    if (published > 0 && w > 0 && h > 0 && Image_SizeAllowed(width, height)) {
        m->masks.resize(size_t(published));
        const int64_t left = int64_t(maskBox[0]), top = int64_t(maskBox[1]), rowBytes = MaskRowBytes();
        // The box's columns and rows that lie inside the frame.
        const int64_t c0 = std::max<int64_t>(0, -left), c1 = std::min<int64_t>(w, int64_t(width) - left);
        const int64_t r0 = std::max<int64_t>(0, -top), r1 = std::min<int64_t>(h, int64_t(height) - top);
        for (int32_t f = 0; f < published; ++f) {
            const uint8_t* bits = GetCollisionMask(f);
            std::vector<uint8_t>& grid = m->masks[size_t(f)];
            grid.assign(size_t(width) * size_t(height), 0);
            for (int64_t r = r0; r < r1; ++r) {
                const uint8_t* row = bits + r * rowBytes;
                uint8_t* out = grid.data() + (top + r) * width;
                int64_t c = c0;
                // Single pixels up to the next byte boundary, then whole bytes, then the rest: for
                // columns 3 to 20 that is 3 to 7, 8 to 15 and 16 to 20.
                for (; c < c1 && (c & 7); ++c) out[left + c] = (row[c >> 3] >> (7 - (c & 7))) & 1;
                // Whole mask bytes: eight pixels at a time.
                for (; c + 8 <= c1; c += 8) memcpy(out + left + c, &kMaskByteBits[row[c >> 3]], 8);
                for (; c < c1; ++c) out[left + c] = (row[c >> 3] >> (7 - (c & 7))) & 1;
            }
        }
    }
    SpriteMask_Set(index, m);
}

// ---------------------------------------------------------------------------
// The table.

int32_t Sprite_Count() { return int32_t(g_Sprites.sprites.size()); }

// Null both for an index outside the table and for the empty slot of a deleted sprite, so callers
// need only the one test.
CSprite* Sprite_Get(int32_t index)
{
    return (index >= 0 && index < Sprite_Count()) ? g_Sprites.sprites[size_t(index)] : nullptr;
}

// Never null: an unknown index or an empty slot gives "<undefined>".
const char* Sprite_GetName(int32_t index)
{
    return Sprite_Get(index) && g_Sprites.names[size_t(index)] ? g_Sprites.names[size_t(index)] : "<undefined>";
}

// A skeleton counts as one frame whatever numFrames says; a missing sprite has none.
int32_t Sprite_GetFrameCount(int32_t index)
{
    const CSprite* s = Sprite_Get(index);
    if (!s) return 0;
    return s->kind == SPRITE_KIND_SKELETON ? 1 : s->numFrames;
}

int32_t Sprite_Find(const char* name)
{
    if (!g_Sprites.map || !name) return -1;
    NameMapEntry* e = NameMap_Find(g_Sprites.map, name);
    return e ? e->value : -1;
}

// Places a sprite (or nothing) in slot i with a copy of name.
void SpriteTable_Place(int32_t i, CSprite* sprite, const char* name)
{
    // Both vectors grow together; slots skipped on the way stay empty.
    if (i >= Sprite_Count()) {
        g_Sprites.sprites.resize(size_t(i) + 1, nullptr);
        g_Sprites.names.resize(size_t(i) + 1, nullptr);
    }
    delete g_Sprites.sprites[size_t(i)];
    MemoryManager_Free(g_Sprites.names[size_t(i)]);
    g_Sprites.sprites[size_t(i)] = sprite;
    g_Sprites.names[size_t(i)] = nullptr;
    // The map may still point at the name just freed, so whoever empties a slot has to call
    // RebuildNameMap before the next lookup.
    if (!sprite) {
        SpriteMask_Set(i, nullptr);
        return;
    }
    char* copy = MemoryManager_StrDup(name ? name : "");
    g_Sprites.names[size_t(i)] = copy;
    sprite->index = i;
    // The sprite borrows the table's copy of the name and must not free it.
    sprite->name = copy;
    if (!g_Sprites.map) g_Sprites.map = NameMap_Create(64);
    NameMap_Insert(g_Sprites.map, copy, i);
}

// Appends at the end and doesn't reuse the slots of deleted sprites. Without a name it makes one
// from the index, such as "__newsprite12".
int32_t Sprite_CreateNew(const char* name)
{
    const int32_t i = Sprite_Count();
    char generated[32];
    if (!name) {
        snprintf(generated, sizeof generated, "__newsprite%d", i);
        name = generated;
    }
    SpriteTable_Place(i, new CSprite, name);
    return i;
}

void Sprite_SetPlaceholderImage(int32_t index)
{
    CSprite* s = Sprite_Get(index);
    if (!s) return;
    // 64 * 64 * 4 zero bytes: a fully transparent image.
    const std::vector<uint8_t> cleared(size_t(64) * 64 * 4, 0);
    s->CreateFromSurface(cleared.data(), 64, 64, false, false, 0, 0, true);
}

void CSprite::LoadFromSkeleton(CSkeletonSprite* record, int32_t xOrigin_, int32_t yOrigin_)
{
    // Free destroys the skeleton held so far, so the record passed in must not be the one this
    // sprite already has.
    Free();
    skeleton = record;
    kind = SPRITE_KIND_SKELETON;
    numFrames = 1;
    xOrigin = xOrigin_;
    yOrigin = yOrigin_;
    PublishMask();
}

// The slot stays in the table, empty, so no other sprite changes its index.
bool Sprite_Delete(int32_t index)
{
    CSprite* s = Sprite_Get(index);
    if (!s) return false;
    // Told while the sprite is still in its slot; the line after deletes it.
    ImageRequests_SpriteDeleted(index);
    SpriteTable_Place(index, nullptr, nullptr);
    RebuildNameMap();
    return true;
}

// Chooses the loader by the form of the name: URL, ".qvs", ".json" in either case of letters, or
// else an image. Returns the new index or -1.
int32_t Sprite_Add(const char* name, int32_t frames, bool removeback, bool smooth, int32_t xOrigin, int32_t yOrigin)
{
    if (!name) return -1;
    if (Sprite_IsUrl(name)) return Sprite_AddFromUrl(name, frames, removeback, smooth, xOrigin, yOrigin);
    int32_t i;
    bool ok;
    const size_t length = strlen(name);
    // The length test keeps the suffix pointer from falling before the start of a short name.
    if (length >= 4 && strcasecmp(name + length - 4, ".qvs") == 0) {
        // Vector data of the SWF form in a file of its own.
        i = Sprite_CreateNew(nullptr);
        ok = Vector_LoadSWFFile(Sprite_Get(i), name, xOrigin, yOrigin);
        if (ok) Sprite_Get(i)->PublishMask();
    } else if (length >= 5 && strcasecmp(name + length - 5, ".json") == 0) {
        // A skeleton: the JSON text with the atlas and page images beside it.
        i = Sprite_CreateNew(nullptr);
        CSprite* s = Sprite_Get(i);
        CSkeletonSprite* record = s_skeletonOps.loadFiles ? s_skeletonOps.loadFiles(s, name) : nullptr;
        ok = record != nullptr;
        if (ok) s->LoadFromSkeleton(record, xOrigin, yOrigin);
    } else {
        int64_t size = 0;
        // The source is read before a slot is made, so an unreadable one leaves the table
        // untouched.
        uint8_t* bytes = Sprite_ReadSource(name, &size);
        if (!bytes) return -1;
        i = Sprite_CreateNew(nullptr);
        ok = Sprite_Get(i)->LoadFromImageData(bytes, size, frames, false, removeback, smooth, xOrigin, yOrigin);
        MemoryManager_Free(bytes);
    }
    if (ok) return i;
    // The new slot goes again, so the next sprite_add gets the same index.
    SpriteTable_Place(i, nullptr, nullptr);
    // Sprite_CreateNew appended the slot, so it is the last one and can be dropped without moving
    // another sprite.
    g_Sprites.sprites.pop_back();
    g_Sprites.names.pop_back();
    RebuildNameMap();
    return -1;
}

// Loads a new image into an existing index. The slot may be empty, in which case it gets a fresh
// sprite with a generated name, but the table is never extended.
bool Sprite_Replace(int32_t index, const char* name, int32_t frames, bool removeback, bool smooth, int32_t xOrigin, int32_t yOrigin)
{
    if (!name || index < 0 || index >= Sprite_Count()) return false;
    const bool url = Sprite_IsUrl(name);
    int64_t size = 0;
    uint8_t* bytes = url ? nullptr : Sprite_ReadSource(name, &size);
    if (!bytes && !url) return false;
    if (!g_Sprites.sprites[size_t(index)]) {
        char generated[32];
        snprintf(generated, sizeof generated, "__newsprite%d", index);
        SpriteTable_Place(index, new CSprite, generated);
    }
    if (url) {
        Sprite_ReplaceFromUrl(index, name, frames, removeback, smooth, xOrigin, yOrigin);
        // For a URL the result is false even though the request has been handed on.
        return false;
    }
    CSprite* s = g_Sprites.sprites[size_t(index)];
    // The sprite is emptied only once the image has decoded.
    const bool ok = s->LoadFromImageData(bytes, size, frames, true, removeback, smooth, xOrigin, yOrigin);
    MemoryManager_Free(bytes);
    // Loading can empty the record through Free, so index and name are set again from the table.
    s->index = index;
    s->name = g_Sprites.names[size_t(index)];
    // Called whether or not the image decoded.
    Instances_SpriteChanged(index);
    return ok;
}

void Sprites_FreeAll()
{
    for (size_t i = 0; i < g_Sprites.sprites.size(); ++i) {
        delete g_Sprites.sprites[i];
        MemoryManager_Free(g_Sprites.names[i]);
    }
    g_Sprites.sprites.clear();
    g_Sprites.names.clear();
    if (g_Sprites.map) NameMap_Destroy(g_Sprites.map);
    // Null makes SpriteTable_Place create a new map with the next sprite; the old one pointed at
    // names that are now freed.
    g_Sprites.map = nullptr;
    SpriteMask_FreeAll();
}

void Sprites_Reset() { Sprites_FreeAll(); }

void Sprites_SetSequenceOps(const SpriteSequenceOps& ops) { s_sequenceOps = ops; }
void Sprites_SetSkeletonOps(const SpriteSkeletonOps& ops) { s_skeletonOps = ops; }
const SpriteSkeletonOps& Sprites_SkeletonOps() { return s_skeletonOps; }
const SpriteSequenceOps& Sprites_SequenceOps() { return s_sequenceOps; }

void Sprites_NineSliceChanged(const NineSlice* slice)
{
    if (!slice) return;
    // Goes through the whole table without stopping at a match, since several sprites may hold the
    // same slice, and each published mask has its own copy of the margins.
    for (size_t i = 0; i < g_Sprites.sprites.size(); ++i) {
        const CSprite* s = g_Sprites.sprites[i];
        if (!s || s->nineSlice != slice) continue;
        s->PublishMask();
        Instances_SpriteChanged(int32_t(i));
    }
}

void Sprites_ForgetNineSlice(const NineSlice* slice)
{
    // Only compares the pointer and never looks into the slice. Masks already published are not
    // renewed here.
    for (CSprite* s : g_Sprites.sprites)
        if (s && s->nineSlice == slice) s->nineSlice = nullptr;
}

// Sprites hold slices and sequences by plain pointer; marking them as roots keeps the collector
// from freeing objects still in use here.
void Sprites_MarkHeldObjects()
{
    for (const CSprite* s : g_Sprites.sprites) {
        if (!s) continue;
        if (s->nineSlice) GC_MarkRoot(s->nineSlice);
        if (s->sequence) GC_MarkRoot(s->sequence);
    }
}

void Sprites_ForgetSequence(const CScriptObject* sequence)
{
    for (CSprite* s : g_Sprites.sprites)
        if (s && s->sequence == sequence) s->sequence = nullptr;
}

// ---------------------------------------------------------------------------
// Sprites from image bytes.

bool Sprite_LoadFromImageData(CSprite* sprite, const uint8_t* bytes, int64_t size, int32_t frames, bool precise,
                              bool removeback, bool smooth, int32_t xOrigin, int32_t yOrigin)
{
    // From here to the frame check a failure returns false with the sprite unchanged; Free comes
    // only after the image has decoded and the strip has been accepted.
    if (!sprite || !bytes || size < 4) return false;
    int32_t w = -1, h = -1;
    uint8_t* px = nullptr;
    const ImageFileKind kind = Image_KindOf(bytes, size);
    if (kind == IMAGE_FILE_GIF) px = ReadGIF(bytes, size, &w, &h, false);
    // The sprite's size, origin and masks are frame pixels: no global scale.
    else if (kind == IMAGE_FILE_PNG) px = ReadPNGToRGBA(bytes, size, &w, &h, false);
    else if (kind == IMAGE_FILE_JPEG) px = ReadJPEG(bytes, size, &w, &h);
    if (!px) return false;
    // The PNG decoder owns its pixels; the others' are the caller's.
    auto freePixels = [&] {
        if (kind == IMAGE_FILE_PNG) PNG_FreeDecoder();
        else MemoryManager_Free(px);
    };
    if (frames < 1) frames = 1;
    // A strip cut into more frames than it has columns would make frames of
    // no width: refused, and the sprite keeps what it had.
    if (frames > w) {
        freePixels();
        return false;
    }
    sprite->Free();
    // Without removeback the source's alpha is kept; with it the image is
    // opaque but for its background.
    if (removeback) {
        // Alpha is set to opaque first, so that afterwards only the key colour is transparent and
        // the softening starts from 255.
        for (int64_t i = 0; i < int64_t(w) * h; ++i) px[i * 4 + 3] = 0xFF;
        Sprite_RemoveBackground(px, w, h, smooth);
    }
    // Masks and boxes come from the pixels' alpha, kept or made by removeback.
    sprite->transparent = true;
    sprite->smooth = smooth;
    sprite->numFrames = frames;
    // The division drops the remainder: a strip 100 wide in 3 frames gives frames of 33 columns,
    // starting at 0, 33 and 66, and the last column is unused.
    sprite->width = w / frames;
    sprite->height = h;
    sprite->frameBitmaps = new FrameBitmap*[size_t(frames)];
    sprite->bitmapCount = frames;
    // Every frame is at least one column wide (frames <= w).
    std::vector<uint8_t> cut(size_t(sprite->width) * size_t(h) * 4);
    for (int32_t i = 0; i < frames; ++i) {
        for (int64_t y = 0; y < h; ++y)
            memcpy(cut.data() + y * sprite->width * 4, px + (y * w + int64_t(i) * sprite->width) * 4, size_t(sprite->width) * 4);
        sprite->frameBitmaps[i] = FrameBitmap::FromPixels(cut.data(), sprite->width, h);
    }
    // The frames now have their own pixels, so the decoded strip can go.
    freePixels();
    sprite->bboxMode = BBOX_MODE_AUTOMATIC;
    sprite->preload = true;
    sprite->collisionKind = precise ? SPRITE_COLLISION_PRECISE : SPRITE_COLLISION_BOX;
    sprite->xOrigin = xOrigin;
    sprite->yOrigin = yOrigin;
    // The order matters: entries copy the texture handles, masks are laid out on the bounding box,
    // and publishing takes a snapshot of all of it, so it comes last.
    sprite->InitTexture();
    sprite->BuildFrameEntries();
    sprite->ComputeBoundingBox();
    sprite->RebuildMasks();
    sprite->PublishMask();
    return true;
}
