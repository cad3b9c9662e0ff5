// The SPRT chunk reader. Entries, names, texture-page entries and stored
// masks lie anywhere in the game file; every offset, count and length is
// checked against the file before it is used, and the file stays in memory,
// so entries and masks are used where they lie.
#include "Files/Graphics/Sprite.h"
#include "Files/Graphics/ChunkView.h"
#include "Files/Graphics/Vector.h"
#include "Files/GameData/GameData.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include "Files/World/World.h"
#include <cmath>
#include <cstring>

// Turns the stored sprite records into the sprite table. Sprites_Load walks the chunk's offset
// list, places a CSprite for a non-zero offset and hands it to ReadEntry, which reads the fixed
// fields and then chooses a bitmap, vector or skeleton body. The body readers share ReadEntryList
// for the frame list, and a failed check returns false up through the callers and ends the load.
// Collision masks come later, through the deferred PublishLoadedMask. Sprite_RegisterChunkReader
// hands the loader to the game data code.
void SpriteTable_Place(int32_t i, CSprite* sprite, const char* name);

namespace {

const char kTag[] = "SPRT";

// F texture-page entry offsets at `at`; each entry must be a whole record in the file.
bool ReadEntryList(const FileView& f, CSprite* s, uint64_t at, uint32_t count, uint64_t entry)
{
    // The count is widened before the multiplication: 0x40000000 entries times 4 would wrap to 0
    // in 32 bits and pass the check.
    if (!f.has(at, uint64_t(count) * 4))
        return GameFile_Fail(kTag, entry, "%u texture-page entry offsets at 0x%llx run past the file", count, (unsigned long long)at);
    // A count of 0 still allocates one slot, so frameEntries is non-null. CSprite::DrawBitmapFrame
    // tests that pointer to choose between page entries and the frame's own texture.
    s->frameEntries = new const TexturePageEntry*[count ? count : 1];
    s->frameEntryCount = int32_t(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t off = f.u32(at + 4ull * i);
        if (off && !f.has(off, sizeof(TexturePageEntry)))
            return GameFile_Fail(kTag, at + 4ull * i, "texture-page entry %u at 0x%x lies outside the file", i, off);
        // A zero offset becomes a null entry, which the draw code treats as a frame whose page is
        // not loaded. The other pointers lead into the file image, so the image must outlive the
        // sprite.
        s->frameEntries[i] = off ? reinterpret_cast<const TexturePageEntry*>(f.image + off) : nullptr;
    }
    return true;
}

// Bitmap body from its frame count at `at`.
bool ReadBitmapBody(const FileView& f, CSprite* s, uint64_t at, uint32_t frames, uint64_t entry)
{
    // frameEntryCount and numFrames are signed 32-bit, so a larger count would turn negative
    // there.
    if (frames > 0x7FFFFFFFu) return GameFile_Fail(kTag, at, "frame count %u is out of range", frames);
    if (!ReadEntryList(f, s, at, frames, entry)) return false;
    s->numFrames = int32_t(frames);
    // The mask count follows straight after the offsets: with the list at 100 and 3 frames it lies
    // at 112, and the mask bits start at 116.
    const uint64_t maskAt = at + 4ull * frames;
    if (!f.has(maskAt, 4)) return GameFile_Fail(kTag, maskAt, "mask count lies outside the file");
    const uint32_t masks = f.u32(maskAt);
    // An out-of-range count is stored as 0 before the failure is reported, so the sprite does not
    // hold a negative mask count.
    s->fileMaskCount = int32_t(masks > 0x7FFFFFFFu ? 0 : masks);
    if (masks > 0x7FFFFFFFu) return GameFile_Fail(kTag, maskAt, "mask count %u is out of range", masks);
    memcpy(s->maskBox, s->bbox, sizeof s->maskBox);
    if (masks >= 1) {
        const int64_t w = s->MaskWidth(), h = s->MaskHeight();
        if (w <= 0 || h <= 0)
            return GameFile_Fail(kTag, entry, "%u masks for an empty bounding box (%g, %g, %g, %g)", masks, s->bbox[0],
                                 s->bbox[1], s->bbox[2], s->bbox[3]);
        // Masks are stored as whole rows, one after another: 3 masks of 10 rows at 2 bytes a row
        // need 60 bytes.
        const uint64_t bytes = uint64_t(masks) * uint64_t(h) * uint64_t(s->MaskRowBytes());
        if (!f.has(maskAt + 4, bytes))
            return GameFile_Fail(kTag, maskAt, "%u masks of %lld x %lld pixels run past the file", masks, (long long)w, (long long)h);
        // One mask per frame means the frames collide separately; with another count they do not
        // have a mask each. A single frame with a single mask also sets this.
        s->separateMasks = frames == masks;
        s->fileMasks = f.image + maskAt + 4;
    } else {
        s->fileMasks = nullptr;
    }
    s->ComputeRadius();
    return true;
}

// A skeleton entry: the page-entry list, then the skeleton header (version,
// an unused word, the JSON and atlas lengths) and the texts with their page
// records, every length checked against the file's end in 64 bits before
// anything is read. Texts that the skeletal-animation module cannot read
// are reported and leave a skeleton sprite without data.
bool ReadSkeletonBody(const FileView& f, CSprite* s, uint64_t at, uint64_t entry)
{
    (void)entry;
    if (!f.has(at, 4)) return GameFile_Fail(kTag, at, "skeleton body lies outside the file");
    const uint32_t pages = f.u32(at);
    if (!ReadEntryList(f, s, at + 4, pages, entry)) return false;
    // The largest int32 stands for no real frame limit. It has to be positive, because
    // CSprite::DrawForInstance returns on a count of 0 or less before it reaches the skeleton
    // operation.
    s->numFrames = 2147483647;
    const uint64_t rest = at + 4 + 4ull * pages;
    if (!f.has(rest, 16)) return GameFile_Fail(kTag, rest, "skeleton header lies outside the file");
    SkeletonChunkBody body;
    body.version = f.s32(rest);
    body.jsonLength = f.u32(rest + 8);
    body.atlasLength = f.u32(rest + 12);
    // Both lengths are widened before the sum, since two 32-bit lengths can add up to more than 32
    // bits hold.
    const uint64_t texts = uint64_t(body.jsonLength) + uint64_t(body.atlasLength);
    uint64_t p = rest + 16;
    // Versions below 2 carry one page image after the texts. With the header at 1000, the page
    // header is at 1016 and the JSON at 1028; 500 bytes of JSON and 100 of atlas put the image at
    // 1628.
    if (body.version < 2) {
        if (!f.has(p, 12)) return GameFile_Fail(kTag, p, "skeleton page header lies outside the file");
        body.pageWidth = f.u32(p + 4);
        body.pageHeight = f.u32(p + 8);
        p += 12;
        // The extra 4 asks for at least the first four bytes of the page image. No image length is
        // read, so its size is given as everything up to the file's end.
        if (!f.has(p, texts + 4))
            return GameFile_Fail(kTag, p, "skeleton texts of %u and %u bytes and their page image run past the file",
                                 body.jsonLength, body.atlasLength);
        body.pageImage = f.image + p + texts;
        body.pageImageSize = f.size - (p + texts);
    } else {
        if (!f.has(p, 4)) return GameFile_Fail(kTag, p, "skeleton page count lies outside the file");
        body.pageCount = f.u32(p);
        p += 4;
        // From version 2 on, a page count takes the place of the page header, and 12 bytes per
        // page follow the two texts.
        if (!f.has(p, texts + 12ull * body.pageCount))
            return GameFile_Fail(kTag, p, "skeleton texts of %u and %u bytes and %u page records run past the file",
                                 body.jsonLength, body.atlasLength, body.pageCount);
        body.pages = f.image + p + texts;
    }
    // The atlas begins right where the JSON's length ends. Neither text is checked for a
    // terminator here, so the lengths passed in the body are what bounds them.
    body.json = reinterpret_cast<const char*>(f.image + p);
    body.atlas = body.json + body.jsonLength;
    std::string error = "skeleton data is not supported";
    // The load operation may be unset; the error text then keeps its default and is what gets
    // logged.
    if (Sprites_SkeletonOps().load) s->skeleton = Sprites_SkeletonOps().load(s, body, &error);
    if (!s->skeleton) {
        static const char kRule[] = "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!";
        ReleaseConsole.Output("%s\n", kRule);
        ReleaseConsole.Output("%s\n", kRule);
        ReleaseConsole.Output("Spine Error Detected: %s - %s\n", s->name ? s->name : "", error.c_str());
        ReleaseConsole.Output("%s\n", kRule);
        ReleaseConsole.Output("%s\n", kRule);
    }
    // True even without skeleton data: false would make Sprites_Load give up the sprites that
    // follow.
    return true;
}

bool ReadEntry(const FileView& f, CSprite* s, uint64_t e)
{
    if (!f.has(e, 60)) return GameFile_Fail(kTag, e, "sprite entry lies outside the file");
    // Clears the sprite before the fields are filled; run any later, it would act on values
    // already read.
    s->Free();
    s->width = f.s32(e + 4);
    s->height = f.s32(e + 8);
    // The four box words are not stored in index order: those at 12, 16, 20 and 24 go to slots 0,
    // 2, 3 and 1.
    s->bbox[0] = float(f.s32(e + 12));
    s->bbox[2] = float(f.s32(e + 16));
    s->bbox[3] = float(f.s32(e + 20));
    s->bbox[1] = float(f.s32(e + 24));
    s->transparent = f.u32(e + 28) != 0;
    s->smooth = f.u32(e + 32) != 0;
    s->preload = f.u32(e + 36) != 0;
    s->bboxMode = f.s32(e + 40);
    s->collisionKind = f.s32(e + 44);
    s->xOrigin = f.s32(e + 48);
    s->yOrigin = f.s32(e + 52);
    s->fromGameFile = true;
    // This word selects the layout. -1 announces a versioned entry, 0 puts the frame count in the
    // next word, and a positive value is itself the frame count. A value of 4 means four offsets
    // from e + 60 and the mask count at e + 76.
    const int32_t word56 = f.s32(e + 56);
    if (word56 != -1) {
        s->kind = SPRITE_KIND_BITMAP;
        if (word56 == 0) {
            if (!f.has(e + 60, 4)) return GameFile_Fail(kTag, e, "frame count lies outside the file");
            return ReadBitmapBody(f, s, e + 64, f.u32(e + 60), e);
        }
        if (word56 < 0) return GameFile_Fail(kTag, e + 56, "frame count %d is out of range", word56);
        return ReadBitmapBody(f, s, e + 60, uint32_t(word56), e);
    }
    if (!f.has(e, 76)) return GameFile_Fail(kTag, e, "sprite entry lies outside the file");
    const int32_t version = f.s32(e + 60);
    if (version < 1 || version > 3) return GameFile_Fail(kTag, e + 60, "sprite version %d is not 1, 2 or 3", version);
    // Each version adds one word to the header: version 2 a sequence offset at 76, version 3 a
    // nine-slice offset at 80. The body starts after the last word present.
    const uint64_t body = e + (version == 1 ? 76 : version == 2 ? 80 : 84);
    // The earlier check covered 76 bytes, which is enough for version 1 alone.
    if (!f.has(e, body - e)) return GameFile_Fail(kTag, e, "sprite entry lies outside the file");
    s->kind = f.s32(e + 64);
    s->playbackSpeed = f.f32(e + 68);
    s->playbackSpeedType = f.s32(e + 72);
    if (version >= 2) {
        const uint32_t seq = f.u32(e + 76);
        if (seq && !f.has(seq, 8)) return GameFile_Fail(kTag, e + 76, "sequence data at 0x%x lies outside the file", seq);
        // Only the position is kept. CSprite::HasSequence takes a non-zero value as the sign that
        // the sprite has a sequence.
        s->sequenceOffset = seq;
    }
    if (version >= 3) {
        const uint32_t nine = f.u32(e + 80);
        if (nine) {
            // The record is ten 4-byte words: four margins, the enabled flag and five tile modes.
            if (!f.has(nine, 40)) return GameFile_Fail(kTag, e + 80, "nine-slice record at 0x%x lies outside the file", nine);
            NineSlice* n = NineSlice_Create();
            if (!n) return GameFile_Fail(kTag, e + 80, "no room for the nine-slice of the sprite");
            n->left = f.s32(nine);
            n->top = f.s32(nine + 4);
            n->right = f.s32(nine + 8);
            n->bottom = f.s32(nine + 12);
            n->enabled = f.u32(nine + 16) != 0;
            // Tile modes are kept as stored; an unknown one draws as a single copy.
            for (int k = 0; k < 5; ++k) n->tilemode[k] = f.s32(nine + 20 + 4ull * k);
            s->SetNineSlice(n);
        }
    }
    s->numFrames = 0;
    switch (s->kind) {
    case SPRITE_KIND_BITMAP:
        if (!f.has(body, 4)) return GameFile_Fail(kTag, body, "frame count lies outside the file");
        return ReadBitmapBody(f, s, body + 4, f.u32(body), e);
    case SPRITE_KIND_SWF:
    case SPRITE_KIND_SVG: {
        // The frame entries (which the shapes' page entries index), then the
        // vector data, which runs to where it ends: at most to the file's end.
        if (!f.has(body, 4)) return GameFile_Fail(kTag, body, "vector body lies outside the file");
        const uint32_t v = f.u32(body);
        // The leading word decides whether a frame list follows: an SWF body has one from 8
        // upwards, an SVG body from 1. Without a list the vector data starts right after this
        // word. With the body at 100 and 3 entries it starts at 120.
        const bool list = s->kind == SPRITE_KIND_SWF ? v >= 8 : v > 0;
        uint64_t blob = body + 4;
        if (list) {
            if (!f.has(body + 4, 4)) return GameFile_Fail(kTag, body, "vector frame count lies outside the file");
            const uint32_t count = f.u32(body + 4);
            if (!ReadEntryList(f, s, body + 8, count, e)) return false;
            blob = body + 8 + 4ull * count;
        }
        VectorLoadError error;
        const bool read = s->kind == SPRITE_KIND_SWF
                              ? Vector_LoadSWF(s, f.image + blob, f.size - blob, s->xOrigin, s->yOrigin, &error)
                              : Vector_LoadSVG(s, f.image + blob, f.size - blob, s->xOrigin, s->yOrigin, int32_t(v), &error);
        if (!read)
            return GameFile_Fail(kTag, blob + error.offset, "vector data of sprite %s: %s", s->name ? s->name : "", error.text.c_str());
        return true;
    }
    case SPRITE_KIND_SKELETON:
        return ReadSkeletonBody(f, s, body, e);
    default:
        return GameFile_Fail(kTag, e + 64, "sprite kind %d is not known", s->kind);
    }
}

void PublishLoadedMask(int index)
{
    // The slot may have been emptied by the time collisions ask, so a missing sprite is skipped.
    if (const CSprite* s = Sprite_Get(index)) s->PublishMask();
}

} // namespace

bool Sprites_Load(const uint8_t* body, uint32_t length, uint8_t* image, size_t imageSize)
{
    const FileView f{image, imageSize};
    // The body must point into the image, because error positions are worked out from this
    // difference.
    const uint64_t start = uint64_t(body - image);
    if (length < 4) return GameFile_Fail(kTag, start, "body of %u bytes is too short", length);
    uint32_t count;
    memcpy(&count, body, 4);
    // The length test above keeps length - 4 from wrapping. A body of 20 bytes has room for 4
    // offsets.
    if (uint64_t(count) * 4 > length - 4) return GameFile_Fail(kTag, start, "%u sprite offsets run past the chunk", count);
    // Old sprites go only after the offset list has passed its check, so a malformed list leaves
    // the present table as it was.
    Sprites_FreeAll();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t off;
        memcpy(&off, body + 4 + 4ull * i, 4);
        if (!off) {
            // The slot is still placed, empty, so that later sprites keep the indices the file
            // gives them.
            SpriteTable_Place(int32_t(i), nullptr, nullptr);
            continue;
        }
        if (!f.has(off, 4)) return GameFile_Fail(kTag, start + 4 + 4ull * i, "sprite %u at 0x%x lies outside the file", i, off);
        const uint32_t nameAt = f.u32(off);
        const char* name = nullptr;
        if (nameAt) {
            // The terminator is searched for up to the file's end, since the name is used in place
            // as a C string.
            if (!f.has(nameAt, 1) || !memchr(image + nameAt, 0, imageSize - nameAt))
                return GameFile_Fail(kTag, off, "name of sprite %u at 0x%x is not a whole string inside the file", i, nameAt);
            name = reinterpret_cast<const char*>(image + nameAt);
        }
        CSprite* s = new CSprite;
        SpriteTable_Place(int32_t(i), s, name);
        if (!ReadEntry(f, s, off)) {
            // Empties the slot of the sprite that failed; those already read at lower indices are
            // left in the table.
            SpriteTable_Place(int32_t(i), nullptr, nullptr);
            return false;
        }
        // The collision record (its mask grids expanded from the stored
        // bits) is made when collisions first ask for it.
        SpriteMask_SetDeferred(int32_t(i), PublishLoadedMask);
    }
    return true;
}

// Without the root scanner, a collection could take a nine-slice that ReadEntry attached while its
// sprite still points to it.
void Sprite_RegisterChunkReader()
{
    GameData_SetChunkReader("SPRT", {Sprites_Load, Sprites_Reset});
    // Nine-slices and run-time sprites' sequences are collected objects the sprites hold.
    GC_AddRootScanner(Sprites_MarkHeldObjects);
}
