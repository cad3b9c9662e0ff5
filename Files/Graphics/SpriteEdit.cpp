// Sprites copied and edited while the game runs: whole copies (assign,
// duplicate), frames read back from their texture pages, frames appended
// from surfaces or from another sprite, and alpha taken from another
// sprite's brightness. Every edit leaves the sprite owning what it made:
// its frame bitmaps, its own textures and its own full-frame entries; entries
// of the game file are only ever shared, never freed.
#include "Files/Graphics/Sprite.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/IO/Files.h"
#include "Files/Script/Script.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kFormatRGBA8 = 6;

// A new own texture holding a copy of a texture's pixels in its format; -1
// when the texture is missing or cannot be read back.
int32_t CopyTexture(int32_t index)
{
    GPUTexture* t = index >= 0 ? Texture_Get(index) : nullptr;
    if (!t || t->width <= 0 || t->height <= 0) return -1;
    uint8_t* pixels = GPUTexture_ReadPixels(t, 0, 0, t->width, t->height);
    if (!pixels) return -1;
    const int64_t bytes = int64_t(t->width) * t->height * Surface_FormatBytesPerPixel(t->format);
    const int32_t made = Texture_CreateFromData(t->width, t->height, pixels, bytes, t->format);
    std::free(pixels);
    return made;
}

// Appends bitmaps to the sprite's frame bitmaps.
void AppendBitmaps(CSprite* s, const std::vector<FrameBitmap*>& added)
{
    if (added.empty()) return;
    FrameBitmap** grown = new FrameBitmap*[size_t(s->bitmapCount) + added.size()];
    for (int32_t i = 0; i < s->bitmapCount; ++i) grown[i] = s->frameBitmaps[i];
    for (size_t k = 0; k < added.size(); ++k) grown[size_t(s->bitmapCount) + k] = added[k];
    delete[] s->frameBitmaps;
    s->frameBitmaps = grown;
    s->bitmapCount += int32_t(added.size());
}

// The pointer array over the owned entries, after ownedEntries changed.
void PointAtOwnedEntries(CSprite* s)
{
    delete[] s->frameEntries;
    const size_t n = s->ownedEntries.size();
    s->frameEntries = new const TexturePageEntry*[n > 0 ? n : 1];
    for (size_t i = 0; i < n; ++i) s->frameEntries[i] = &s->ownedEntries[i];
    s->frameEntryCount = int32_t(n);
    s->ownsFrameEntries = true;
}

// A sprite's own textures copied anew, and each entry pointed at the copy
// of its texture; an entry whose texture is not one of the sprite's own is
// logged with `line` and gets -1.
std::vector<TexturePageEntry> CopyOwnedFrames(const CSprite& source, std::vector<int32_t>* textures, const char* line)
{
    std::vector<int32_t> copies;
    for (int32_t t : source.textures) copies.push_back(CopyTexture(t));
    std::vector<TexturePageEntry> entries;
    for (int32_t i = 0; i < source.frameEntryCount; ++i) {
        if (!source.frameEntries[i]) continue;
        TexturePageEntry e = *source.frameEntries[i];
        const int32_t was = e.Get(TexturePageEntry::TEXTURE);
        const auto at = std::find(source.textures.begin(), source.textures.end(), was);
        if (at == source.textures.end() || was < 0) {
            DebugConsole.Output(line, source.index);
            e.Set(TexturePageEntry::TEXTURE, -1);
        } else {
            e.Set(TexturePageEntry::TEXTURE, copies[size_t(at - source.textures.begin())]);
        }
        entries.push_back(e);
    }
    textures->insert(textures->end(), copies.begin(), copies.end());
    return entries;
}

// Background removal of removeback on a 32-bit bitmap (Sprite.cpp).
void RemoveBack(FrameBitmap* b, bool smooth)
{
    if (b && b->pixelKind == 1 && b->pixels) Sprite_RemoveBackground(b->pixels, b->width, b->height, smooth);
}

// A frame bitmap from w x h RGBA pixels: alpha kept, or opaque; then the
// background removal when asked.
FrameBitmap* BitmapFromImage(const uint8_t* rgba, int32_t w, int32_t h, bool removeback, bool smooth, bool keepAlpha)
{
    FrameBitmap* b = FrameBitmap::FromPixels(rgba, w, h);
    if (b->pixelKind == 1 && !keepAlpha)
        for (int64_t i = 0; i < int64_t(w) * h; ++i) b->pixels[i * 4 + 3] = 0xFF;
    if (removeback) RemoveBack(b, smooth);
    return b;
}

} // namespace

// ---------------------------------------------------------------------------
// Frames read back from their pages.

FrameBitmap* GenerateBitmapDataForFrame(const CSprite* s, int32_t frame)
{
    if (!s || s->kind != SPRITE_KIND_BITMAP || !s->frameEntries || frame < 0 || frame >= s->numFrames) return nullptr;
    const TexturePageEntry* e = s->FrameEntry(frame);
    if (!e) return nullptr;
    GPUTexture* t = Texture_Get(e->Get(TexturePageEntry::TEXTURE));
    if (!t) return nullptr;
    if (t->format != kFormatRGBA8) {
        Error_Raise("GenerateBitmapDataForFrame() - can't use texture with format %s, must be %s", Surface_FormatName(t->format),
                    "surface_rgba8unorm");
        return nullptr;
    }
    const int32_t px = e->Get(TexturePageEntry::X), py = e->Get(TexturePageEntry::Y);
    const int32_t pw = e->Get(TexturePageEntry::WIDTH), ph = e->Get(TexturePageEntry::HEIGHT);
    const int32_t cw = e->Get(TexturePageEntry::CROP_WIDTH), ch = e->Get(TexturePageEntry::CROP_HEIGHT);
    const int32_t fw = e->Get(TexturePageEntry::FULL_WIDTH), fh = e->Get(TexturePageEntry::FULL_HEIGHT);
    const int32_t ox = e->Get(TexturePageEntry::X_OFFSET), oy = e->Get(TexturePageEntry::Y_OFFSET);
    // An entry of no size holds nothing to read (and would divide by zero).
    if (pw <= 0 || ph <= 0 || cw <= 0 || ch <= 0) return nullptr;
    const double sx = double(cw) / pw, sy = double(ch) / ph;
    const int32_t W = std::max(int32_t(fw * sx), cw), H = std::max(int32_t(fh * sy), ch);
    if (!Image_SizeAllowed(W, H)) return nullptr;
    uint8_t* block = GPUTexture_ReadPixels(t, px, py, pw, ph);
    if (!block) return nullptr;
    std::vector<uint8_t> out(size_t(W) * size_t(H) * 4, 0);
    int32_t X = int32_t(ox * sx), Y = int32_t(oy * sy);
    if (X + cw > W) X = W - cw;
    if (Y + ch > H) Y = H - ch;
    X = std::max(X, 0);
    Y = std::max(Y, 0);
    if (cw == pw && ch == ph) {
        for (int32_t r = 0; r < ch; ++r)
            std::memcpy(&out[(size_t(Y + r) * W + X) * 4], block + size_t(r) * pw * 4, size_t(cw) * 4);
    } else {
        // Nearest neighbour from the page's scale to the frame's.
        const double fx0 = ox * sx - std::floor(ox * sx), fy0 = oy * sy - std::floor(oy * sy);
        for (int32_t r = 0; r < ch; ++r) {
            const int32_t row = std::clamp(int32_t(fy0 + r / sy), 0, ph - 1);
            for (int32_t c = 0; c < cw; ++c) {
                const int32_t col = std::clamp(int32_t(fx0 + c / sx), 0, pw - 1);
                std::memcpy(&out[(size_t(Y + r) * W + X + c) * 4], block + (size_t(row) * pw + col) * 4, 4);
            }
        }
    }
    std::free(block);
    FrameBitmap* b = FrameBitmap::FromPixels(out.data(), W, H);
    if (b->pixelKind != 1) {
        delete b;
        return nullptr;
    }
    return b;
}

bool CSprite::GenerateFrameBitmaps()
{
    if (kind != SPRITE_KIND_BITMAP || numFrames <= 0) return false;
    FreeFrameBitmaps();
    frameBitmaps = new FrameBitmap*[size_t(numFrames)]();
    for (int32_t f = 0; f < numFrames; ++f) {
        FrameBitmap* b = GenerateBitmapDataForFrame(this, f);
        if (!b) return false;
        frameBitmaps[bitmapCount++] = b;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Copies.

void CSprite::Assign(const CSprite& source)
{
    // Only bitmap sprites are copied; a sprite assigned to itself would free
    // what it copies from.
    if (source.kind != SPRITE_KIND_BITMAP || &source == this) return;
    Free();
    width = source.width;
    height = source.height;
    std::memcpy(bbox, source.bbox, sizeof bbox);
    transparent = source.transparent;
    smooth = source.smooth;
    preload = source.preload;
    bboxMode = source.bboxMode;
    collisionKind = source.collisionKind;
    xOrigin = source.xOrigin;
    yOrigin = source.yOrigin;
    numFrames = source.numFrames;
    radius = source.radius;
    const bool sharedEntries = source.frameEntries && !source.ownsFrameEntries;
    if (sharedEntries) {
        // Entries of the game file: the copy points at the same entries (the
        // pointer array is its own, so each frees only its own array).
        frameEntries = new const TexturePageEntry*[size_t(std::max(source.frameEntryCount, 1))];
        std::copy(source.frameEntries, source.frameEntries + source.frameEntryCount, frameEntries);
        frameEntryCount = source.frameEntryCount;
        ownsFrameEntries = false;
        // Their masks stay in the game file too.
        fileMasks = source.fileMasks;
        fileMaskCount = source.fileMaskCount;
    }
    if (!sharedEntries && source.frameEntries && source.bitmapCount == 0) {
        ownedEntries = CopyOwnedFrames(source, &textures, "CSprite::Assign() Error duplicating TPE data for sprite %d\n");
        PointAtOwnedEntries(this);
    } else {
        std::vector<FrameBitmap*> copies;
        for (int32_t i = 0; i < source.bitmapCount; ++i)
            copies.push_back(source.frameBitmaps[i] ? new FrameBitmap(*source.frameBitmaps[i]) : new FrameBitmap);
        AppendBitmaps(this, copies);
        InitTexture();
        if (!sharedEntries) BuildFrameEntries();
    }
    RebuildMasks();
    if (sharedEntries) std::memcpy(maskBox, source.maskBox, sizeof maskBox);
    if (source.nineSlice) {
        if (NineSlice* n = NineSlice_Create()) {
            const NineSlice& from = *source.nineSlice;
            n->left = from.left;
            n->top = from.top;
            n->right = from.right;
            n->bottom = from.bottom;
            n->enabled = from.enabled;
            std::copy(from.tilemode, from.tilemode + 5, n->tilemode);
            SetNineSlice(n);
        }
    }
}

int32_t Sprite_Duplicate(int32_t index)
{
    const CSprite* source = Sprite_Get(index);
    if (!source) return -1;
    const int32_t i = Sprite_CreateNew(nullptr);
    CSprite* copy = Sprite_Get(i);
    copy->Assign(*source);
    if (copy->bitmapCount == 0 && copy->frameEntries) {
        if (copy->GenerateFrameBitmaps()) {
            // Independent of the source's pages from now on: own textures and
            // full-frame entries made from the bitmaps read back.
            std::vector<TexturePageEntry> saved;
            for (int32_t f = 0; f < copy->frameEntryCount; ++f)
                saved.push_back(copy->frameEntries[f] ? *copy->frameEntries[f] : TexturePageEntry{});
            if (!copy->ownsFrameEntries) {
                delete[] copy->frameEntries;
                copy->frameEntries = nullptr;
                copy->frameEntryCount = 0;
            }
            copy->InitTexture();
            copy->BuildFrameEntries();
            for (int32_t f = 0; f < copy->frameEntryCount && f < int32_t(saved.size()); ++f) {
                // The whole times the crop outgrows its page rectangle. A page
                // wider than its crop (a ratio under 1) keeps the bitmap's own
                // size: a ratio of 0 would leave an entry of no size.
                const int32_t pageW = saved[size_t(f)].Get(TexturePageEntry::WIDTH);
                const int32_t r = pageW > 0 ? std::max(1, saved[size_t(f)].Get(TexturePageEntry::CROP_WIDTH) / pageW) : 1;
                TexturePageEntry& e = copy->ownedEntries[size_t(f)];
                const int32_t w = r * e.Get(TexturePageEntry::CROP_WIDTH), h = r * e.Get(TexturePageEntry::CROP_HEIGHT);
                e.Set(TexturePageEntry::CROP_WIDTH, w);
                e.Set(TexturePageEntry::FULL_WIDTH, w);
                e.Set(TexturePageEntry::CROP_HEIGHT, h);
                e.Set(TexturePageEntry::FULL_HEIGHT, h);
            }
        } else {
            // Frames that could not all be read back: the copy keeps sharing
            // the pages rather than holding bitmaps for some frames only.
            copy->FreeFrameBitmaps();
        }
    }
    copy->PublishMask();
    return i;
}

// ---------------------------------------------------------------------------
// Frames from surfaces.

void CSprite::CreateFromSurface(const uint8_t* rgba, int32_t w, int32_t h, bool removeback, bool smoothEdges, int32_t xOrigin_,
                                int32_t yOrigin_, bool keepAlpha)
{
    Free();
    numFrames = 1;
    width = w;
    height = h;
    bboxMode = BBOX_MODE_AUTOMATIC;
    transparent = removeback;
    smooth = smoothEdges;
    preload = false;
    collisionKind = SPRITE_COLLISION_PRECISE;
    xOrigin = xOrigin_;
    yOrigin = yOrigin_;
    AppendBitmaps(this, {BitmapFromImage(rgba, w, h, removeback, smoothEdges, keepAlpha)});
    InitTexture();
    BuildFrameEntries();
    ComputeBoundingBox();
    RebuildMasks();
}

void CSprite::AddFromSurface(const uint8_t* rgba, int32_t w, int32_t h, bool removeback, bool smoothEdges, bool keepAlpha)
{
    if (numFrames == 0) {
        width = w;
        height = h;
    }
    FrameBitmap* b = BitmapFromImage(rgba, w, h, removeback, smoothEdges, keepAlpha);
    if (b->width != width || b->height != height) b->Resize(width, height);
    // Bitmaps stand one per frame: a frame without one gets an empty one.
    std::vector<FrameBitmap*> added;
    while (bitmapCount + int32_t(added.size()) < numFrames) added.push_back(new FrameBitmap);
    added.push_back(b);
    AppendBitmaps(this, added);
    ++numFrames;
    // One new texture for the new frame; the others keep theirs.
    textures.resize(size_t(bitmapCount - 1), -1);
    textures.push_back(b->pixelKind == 1 ? Texture_CreateFromData(b->width, b->height, b->pixels, b->byteSize, kFormatRGBA8) : -1);
    BuildFrameEntries();
    if (kind == SPRITE_KIND_BITMAP && bboxMode == BBOX_MODE_AUTOMATIC) {
        int32_t box[4];
        b->GetOpaqueBounds(box);
        if (numFrames == 1) {
            for (int k = 0; k < 4; ++k) bbox[k] = float(box[k]);
        } else {
            bbox[0] = std::min(bbox[0], float(box[0]));
            bbox[1] = std::min(bbox[1], float(box[1]));
            bbox[2] = std::max(bbox[2], float(box[2]));
            bbox[3] = std::max(bbox[3], float(box[3]));
        }
        ComputeRadius();
    } else {
        ComputeBoundingBox();
    }
    RebuildMasks();
}

// ---------------------------------------------------------------------------
// Frames from another sprite.

void CSprite::AddFromSprite(const CSprite& source)
{
    if (fromGameFile) {
        Error_Raise("sprite_merge() requires the destination sprite to have been either duplicated or loaded dynamically");
        return;
    }
    if (numFrames == 0) {
        width = source.width;
        height = source.height;
    }
    const int32_t added = source.numFrames;
    if (added <= 0) return;
    // A sprite without frames takes the frames as bitmaps too: it stays
    // editable, and its masks come from the pixels.
    if (bitmapCount > 0 || numFrames == 0) {
        // Taken whole before anything changes: the source may be this sprite.
        std::vector<FrameBitmap*> frames;
        for (int32_t f = 0; f < added; ++f) {
            FrameBitmap* b = f < source.bitmapCount && source.frameBitmaps[f] ? new FrameBitmap(*source.frameBitmaps[f])
                                                                              : GenerateBitmapDataForFrame(&source, f);
            if (!b) b = new FrameBitmap;
            if (b->width != width || b->height != height) b->Resize(width, height);
            frames.push_back(b);
        }
        while (bitmapCount < numFrames) AppendBitmaps(this, {new FrameBitmap});
        AppendBitmaps(this, frames);
        numFrames += added;
        FreeTextures();
        InitTexture();
        BuildFrameEntries();
        ComputeBoundingBox();
    } else {
        // A copy drawn from textures: the source's pages are copied and its
        // entries scaled to this sprite's size.
        const float fx = source.width != 0 ? float(width) / float(source.width) : 1;
        const float fy = source.height != 0 ? float(height) / float(source.height) : 1;
        std::vector<int32_t> newTextures;
        std::vector<TexturePageEntry> entries =
            CopyOwnedFrames(source, &newTextures, "CSprite::AddFromSprite() Error duplicating TPE data for sprite %d\n");
        for (TexturePageEntry& e : entries) {
            e.Set(TexturePageEntry::CROP_WIDTH, int32_t(e.Get(TexturePageEntry::CROP_WIDTH) * fx));
            e.Set(TexturePageEntry::X_OFFSET, int32_t(e.Get(TexturePageEntry::X_OFFSET) * fx));
            e.Set(TexturePageEntry::CROP_HEIGHT, int32_t(e.Get(TexturePageEntry::CROP_HEIGHT) * fy));
            e.Set(TexturePageEntry::Y_OFFSET, int32_t(e.Get(TexturePageEntry::Y_OFFSET) * fy));
        }
        // The sprite owns all its entries from now on: shared ones are
        // copied in, so the pointer array never mixes the two.
        std::vector<TexturePageEntry> all;
        for (int32_t f = 0; f < frameEntryCount; ++f) all.push_back(frameEntries[f] ? *frameEntries[f] : TexturePageEntry{});
        all.insert(all.end(), entries.begin(), entries.end());
        ownedEntries = std::move(all);
        PointAtOwnedEntries(this);
        textures.insert(textures.end(), newTextures.begin(), newTextures.end());
        numFrames += added;
        bbox[0] = std::min(bbox[0], source.bbox[0] * fx);
        bbox[1] = std::min(bbox[1], source.bbox[1] * fy);
        bbox[2] = std::max(bbox[2], source.bbox[2] * fx);
        bbox[3] = std::max(bbox[3], source.bbox[3] * fy);
    }
    RebuildMasks();
}

void CSprite::SetAlphaFromSprite(const CSprite& source)
{
    if (source.numFrames <= 0) return;
    if (fromGameFile) {
        Error_Raise("sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
        return;
    }
    if (source.fromGameFile) {
        Error_Raise("sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated");
        return;
    }
    // A sprite drawn from textures has no pixels to change: its textures and
    // entries stay (remaking them from no bitmaps would drop every frame).
    if (bitmapCount == 0) return;
    for (int32_t i = 0; i < bitmapCount; ++i) {
        FrameBitmap* d = frameBitmaps[i];
        const int32_t j = i % source.numFrames;
        const FrameBitmap* s = j < source.bitmapCount ? source.frameBitmaps[j] : nullptr;
        if (!d || d->pixelKind != 1 || !s || s->pixelKind != 1) continue;
        const int32_t w = std::min(d->width, s->width), h = std::min(d->height, s->height);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* sp = s->pixels + (size_t(y) * s->width + x) * 4;
                uint8_t* dp = d->pixels + (size_t(y) * d->width + x) * 4;
                const int brightness = (int(sp[0]) + int(sp[1]) + int(sp[2])) / 3;
                dp[3] = uint8_t(std::min(int(dp[3]), brightness));
            }
    }
    InitTexture();
    BuildFrameEntries();
    // The masks follow the new alpha.
    RebuildMasks();
}
