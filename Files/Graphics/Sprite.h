// Sprites: the sprite record, the sprite table, the SPRT chunk reader, frame
// bitmaps, bounding boxes, collision masks and the convex hull.
//
// A sprite's collision masks are bit-packed over the bounding box they were
// built for: H rows of (W + 7) / 8 bytes, bit 7 of a row's first byte the
// box's leftmost column. Masks read from the game file are used in place.
// The collision side of every sprite is published to the instance code as a
// SpriteMask record (SpriteMask.h), kept current by the operations here.
#pragma once
#include "Files/Script/Script.h"
#include "Files/World/World.h"
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A texture-page entry: eleven int16 fields, laid out as in the game file,
// where entries lie at any byte offset: the fields are read byte-wise.
struct TexturePageEntry {
    enum Field { X, Y, WIDTH, HEIGHT, X_OFFSET, Y_OFFSET, CROP_WIDTH, CROP_HEIGHT, FULL_WIDTH, FULL_HEIGHT, TEXTURE };
    uint8_t bytes[22];
    int16_t Get(Field f) const
    {
        return int16_t(uint16_t(bytes[2 * f]) | uint16_t(bytes[2 * f + 1]) << 8);
    }
    void Set(Field f, int32_t v)
    {
        bytes[2 * f] = uint8_t(v);
        bytes[2 * f + 1] = uint8_t(uint32_t(v) >> 8);
    }
};
static_assert(sizeof(TexturePageEntry) == 22, "texture-page entries are 22 bytes");

// Draws the part (left, top, width, height) of an entry's full frame that its
// cropped image covers, the part's top left at (x, y), scaled, then turned by
// the axes (cs, -sn) and (sn, cs) about (x, y), in four vertex colours
// (alpha in the top byte). False when the entry has no texture.
bool TexturePageEntry_DrawPart(const TexturePageEntry* entry, float left, float top, float width, float height, float x, float y,
                               float xScale, float yScale, float sn, float cs, const uint32_t colours[4]);

enum : int32_t { SPRITE_KIND_BITMAP = 0, SPRITE_KIND_SWF = 1, SPRITE_KIND_SKELETON = 2, SPRITE_KIND_SVG = 3 };
enum : int32_t { BBOX_MODE_AUTOMATIC = 0, BBOX_MODE_FULL = 1, BBOX_MODE_MANUAL = 2 };
enum : int32_t { MASK_KIND_PRECISE = 0, MASK_KIND_RECTANGLE = 1, MASK_KIND_ELLIPSE = 2, MASK_KIND_DIAMOND = 3,
                 MASK_KIND_SKELETON = 4 };

// CPU copy of one frame: width x height RGBA pixels (alpha the top byte of
// each little-endian word).
class FrameBitmap {
public:
    FrameBitmap() = default;
    FrameBitmap(const FrameBitmap& other);
    FrameBitmap& operator=(const FrameBitmap&) = delete;
    ~FrameBitmap();
    // Owned copy of width x height pixels (kind 1); an empty bitmap when the
    // size is outside the decode budget.
    static FrameBitmap* FromPixels(const uint8_t* rgba, int32_t width, int32_t height);
    void Resize(int32_t w, int32_t h);
    // Left, top, right, bottom of the pixels with alpha; (0, 0, 0, 0) with none.
    void GetOpaqueBounds(int32_t box[4]) const;

    uint8_t pixelKind = 0;   // 1: owned 32-bit pixels
    int32_t width = 0, height = 0;
    int64_t byteSize = 0;
    uint8_t* pixels = nullptr;
};

class CBitmap;
// A 32-bit bitmap (format 7) holding a copy of the frame's pixels; null
// unless the frame owns 32-bit pixels.
CBitmap* SpriteSave_GetBitmap(const FrameBitmap* frame);

// How a nine-slice's edge or centre fills its area; any other stored value
// draws as NINESLICE_SINGLE.
enum : int32_t { NINESLICE_STRETCH = 0, NINESLICE_REPEAT = 1, NINESLICE_MIRROR = 2, NINESLICE_SINGLE = 3, NINESLICE_HIDDEN = 4 };

// The triangles a tiled nine-slice last built, for one signed target size,
// frame and sprite: positions relative to the drawn area's top left (signs
// applied) and texture coordinates, three vertices a triangle. Rebuilding
// keeps the arrays' capacity.
struct NineSliceGeometry {
    bool dirty = true;
    float width = 0, height = 0;
    int32_t spriteIndex = -1, frame = -1;
    float originX = 0, originY = 0;   // the origin scaled to the size, signed
    std::vector<float> positions, uvs;
    int32_t Count() const { return int32_t(positions.size() / 2); }
    void AddVertex(float x, float y, float u, float v)
    {
        positions.push_back(x);
        positions.push_back(y);
        uvs.push_back(u);
        uvs.push_back(v);
    }
    void Release()
    {
        std::vector<float>().swap(positions);
        std::vector<float>().swap(uvs);
    }
};

// A sprite's nine-slice settings, a struct scripts see (class "NineSlice",
// properties left, top, right, bottom, enabled and tilemode). The collector
// owns it; one may serve several sprites, which keep theirs alive (the
// sprite table marks every attached slice in each collection), hence the
// cache keyed by sprite.
class NineSlice : public CScriptObject {
public:
    NineSlice();
    ~NineSlice() override;
    // The main-thread free also lets go of every sprite still naming it (only
    // at the end of the object layer can an attached slice die).
    void Free(bool keepSmallMap) override;
    void ThreadFree(bool keepSmallMap, GCFreeBatch* batch) override;

    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool enabled = false;
    int32_t tilemode[5] = {};   // left, top, right, bottom, centre
    // Rebuilt when the size, frame or sprite drawn changes; every write of a
    // border or tile mode sets it dirty.
    mutable NineSliceGeometry geometry;
};
// A new nine-slice with the default settings (null when the object table
// cannot grow; the failure was reported).
NineSlice* NineSlice_Create();
// The nine-slice a value holds (a struct of object kind 20), else null.
NineSlice* NineSlice_FromValue(const RValue* value);

// What CSprite::Free returns a sprite to: these values of a constructed sprite.
struct SpriteProperties {
    int32_t numFrames = 0;
    int32_t width = 1, height = 1;
    int32_t xOrigin = 0, yOrigin = 0;
    int32_t bboxMode = BBOX_MODE_AUTOMATIC;
    float bbox[4] = {0, 0, 0, 0};         // left, top, right, bottom (inclusive)
    float maskBox[4] = {0, 0, 0, 0};      // the box the masks were built for
    int32_t collisionKind = SPRITE_COLLISION_PRECISE;
    int32_t kind = SPRITE_KIND_BITMAP;
    bool transparent = true, smooth = false, preload = true;
    const uint8_t* fileMasks = nullptr;   // in the game file, not owned
    int32_t fileMaskCount = 0;
    uint32_t sequenceOffset = 0;          // file offset of the sprite's sequence data, 0 none
    // The sequence a sprite made at run time carries (a collected object the
    // sprite table keeps alive), or null.
    CScriptObject* sequence = nullptr;
};

struct SpriteVector;
class CSkeletonSprite;
class CSprite : public SpriteProperties {
public:
    CSprite();
    ~CSprite();
    CSprite(const CSprite&) = delete;
    CSprite& operator=(const CSprite&) = delete;

    void Free();
    // Attaches a nine-slice (shared, not copied) or detaches with null, and
    // republishes the collision side, which follows the slice.
    void SetNineSlice(NineSlice* slice);
    void ComputeRadius();
    void ComputeBoundingBox();
    // A manual box only: stores the box (left, top, right, bottom) and
    // rebuilds the masks made from the sprite's own bitmaps; the same box
    // again changes nothing.
    void SetBoundingBox(const float box[4]);
    // A bitmap sprite with its own frame entries only: the box mode (a mode
    // outside 0..2 keeps the current one) and the box it gives (the box
    // passed, clamped to the frame unless the kind is a shape; the pixels
    // whose alpha, as the top byte of the word, is above tolerance; or the
    // whole frame), then per-frame masks of the kind over that box (none for
    // a rectangle). Without separate every frame gets the union of all
    // frames' masks. Automatic mode crops the owned entries to the pixels.
    void SetCollisionMask(bool separate, int32_t mode, const float box[4], int32_t maskKind, uint32_t tolerance);
    void RebuildMasks();
    void FreeMasks();
    void FreeFrameBitmaps();
    const uint8_t* GetCollisionMask(int32_t frame) const;
    // Whether the mask is solid at frame pixel (x, y); no mask is solid.
    bool MaskCollision(float x, float y, const uint8_t* mask, float xScale, float yScale, bool snap) const;
    // The frame's texture-page entry (frames wrap), or null.
    const TexturePageEntry* GetFrameEntry(int32_t frame) const;
    // The box the masks were built for (left, top, right, bottom) and its row size.
    int64_t MaskWidth() const { return int64_t(maskBox[2]) - int64_t(maskBox[0]) + 1; }
    int64_t MaskHeight() const { return int64_t(maskBox[3]) - int64_t(maskBox[1]) + 1; }
    int64_t MaskRowBytes() const { return (MaskWidth() + 7) / 8; }
    // Republishes the collision side (SpriteMask) of the sprite in its slot.
    void PublishMask() const;
    // Emptied, then a skeleton sprite of one frame over the record (now the
    // sprite's), its origin as given.
    void LoadFromSkeleton(CSkeletonSprite* record, int32_t xOrigin, int32_t yOrigin);
    // One own texture per frame bitmap, and full-frame entries on them;
    // both leave a sprite alone whose entries it does not own (the game
    // file's, shared).
    void InitTexture();
    void FreeTextures();
    void BuildFrameEntries();
    // Loading from image bytes (sprite_add, sprite_replace, downloads). The
    // first bytes choose: GIF, PNG and JPEG are decoded (Sprite_LoadFromImageData);
    // an ASTC or DDS file goes to LoadFromASTC or LoadFromDDS. False, with the
    // sprite as it was, for anything else or a file that cannot be used.
    bool LoadFromImageData(const uint8_t* bytes, int64_t size, int32_t frames, bool precise, bool removeback, bool smooth,
                           int32_t xOrigin, int32_t yOrigin);
    // A compressed texture file as one frame whose texture takes the file's
    // blocks as they are (nothing is decoded, so the sprite has no pixels:
    // its box is the whole frame and it collides by that box). The size
    // comes from the header. ASTC: a 16-byte header (magic 0x5CA1AB13, block
    // footprint, 24-bit width, height and depth) and one 2-D layer of
    // 16-byte blocks; the whole file is the texture's data, format 17. DDS:
    // a 124-byte header with a four-character code: "DXT5" (format 5),
    // 0xFFFFFFFF (17), or "DX10" with a 20-byte extension naming BC7 (16);
    // the base level follows the header. Refused: shorter than the header,
    // another code or DXGI format, a size outside the decode budget, block
    // data shorter than the base level.
    bool LoadFromASTC(const uint8_t* bytes, int64_t size, bool precise, int32_t xOrigin, int32_t yOrigin);
    bool LoadFromDDS(const uint8_t* bytes, int64_t size, bool precise, int32_t xOrigin, int32_t yOrigin);
    // Copies and edits at run time (SpriteEdit.cpp). Assign makes this a copy
    // of a bitmap sprite (name and index kept): game-file entries and masks
    // are shared, bitmaps copied, own textures copied anew, the nine-slice
    // copied into a struct of its own. The callers publish the collision side.
    void Assign(const CSprite& source);
    // Frame bitmaps read back from every frame's page; false (and the
    // bitmaps read so far kept) at the first frame that cannot be read.
    bool GenerateFrameBitmaps();
    // Refills the sprite with one frame from w x h RGBA pixels of a surface:
    // alpha kept or made opaque, then the background removed when asked.
    void CreateFromSurface(const uint8_t* rgba, int32_t w, int32_t h, bool removeback, bool smoothEdges, int32_t xOrigin,
                           int32_t yOrigin, bool keepAlpha);
    // Appends such a frame, scaled to the sprite's size.
    void AddFromSurface(const uint8_t* rgba, int32_t w, int32_t h, bool removeback, bool smoothEdges, bool keepAlpha);
    // sprite_merge: the source's frames appended (the source may be this
    // sprite); a sprite of the game file raises the runtime error.
    void AddFromSprite(const CSprite& source);
    // sprite_set_alpha_from_sprite: each frame's alpha capped by the
    // brightness of the source's frame (i modulo its frames).
    void SetAlphaFromSprite(const CSprite& source);
    // The draw operations. A frame is a sub-image number as a real: floor,
    // then wrapped into the frame count (a non-finite frame draws nothing).
    // A sprite that carries a sequence draws nothing for a negative frame
    // (the two instance draws aside). While sprite culling is on, the draws
    // that cull test the sprite's bounding sphere (radius scaled) at the draw
    // depth against the view first. Colours are blend colours (low 24 bits),
    // alpha 0..1; angles in degrees, anticlockwise on screen. Vector and
    // skeleton sprites draw nothing here. Failures are log lines; the draws
    // that refuse nine-slice sprites raise a runtime error.
    void Draw(float frame, float x, float y, float xScale, float yScale, float angle, uint32_t colour, float alpha) const;
    // The instances' default draw: image index, position, scales, angle,
    // blend and alpha of the instance.
    void DrawForInstance(CInstance* inst) const;
    // The same for an instance at scale 1, angle 0, white, alpha 1: the
    // image index truncated toward zero, the current drawing alpha.
    void DrawForInstanceSimple(CInstance* inst) const;
    // draw_sprite: the frame untransformed, white, the current drawing alpha.
    void DrawSimple(float frame, float x, float y) const;
    // The frame's whole page rectangle onto four corners (not culled).
    void DrawPos(float frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, float alpha) const;
    // The frame's top left at (x, y), stretched to width x height.
    void DrawStretched(float frame, float x, float y, float width, float height, uint32_t colour, float alpha) const;
    // The frame repeated across (left, top, width, height) from (x, y) in the
    // directions asked for, the origin treated as (0, 0).
    void DrawTiled(float frame, float x, float y, float xScale, float yScale, bool tileH, bool tileV, float left, float top,
                   float width, float height, uint32_t colour, float alpha) const;
    // The frame's quad at (x, y), its corners scaled, then turned by the
    // axes (cs, -sn) and (sn, cs), relative to the origin or to the frame's
    // top left; false (nothing drawn) without a texture.
    bool DrawFrame(int32_t frame, float x, float y, float xScale, float yScale, float sn, float cs, const uint32_t colours[4],
                   bool fromOrigin) const;
    // The part (left, top, width, height) of a frame with its top left at
    // (x, y), scaled, in a blend colour (low 24 bits) and alpha.
    void DrawPart(float frame, float left, float top, float width, float height, float x, float y, float xScale, float yScale,
                  uint32_t colour, float alpha) const;
    // A part turned about (x, y) by angle degrees with four corner colours
    // (top left, top right, bottom right, bottom left).
    void DrawGeneral(float frame, float left, float top, float width, float height, float x, float y, float xScale, float yScale,
                     float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) const;
    bool HasSequence() const;
    // Entry of a wrapped frame; null past the entries.
    const TexturePageEntry* FrameEntry(int32_t frame) const;

private:
    void DrawBitmapFrame(int32_t f, float ax, float ay, float l, float t, float r, float b, float x, float y, float xScale,
                         float yScale, float sn, float cs, const uint32_t colours[4], int entrySite, int textureSite) const;
    void DrawUntransformed(int32_t f, float x, float y, int entrySite, int textureSite) const;

public:
    std::vector<int32_t> textures;              // own textures' slots, -1 none
    std::vector<TexturePageEntry> ownedEntries; // what frameEntries points at when owned

    // Run-time masks {byte size, bytes}, maskCount of them; null when the
    // sprite built none (it uses fileMasks then).
    int32_t maskCount = 0;
    struct Mask { int64_t size; uint8_t* bytes; };
    Mask* masks = nullptr;
    int32_t bitmapCount = 0;
    FrameBitmap** frameBitmaps = nullptr;
    const TexturePageEntry** frameEntries = nullptr;
    int32_t frameEntryCount = 0;
    const char* name = nullptr;
    // Attached with SetNineSlice; not owned (the collector frees it).
    NineSlice* nineSlice = nullptr;
    // Kept by Free (see SpriteProperties for what it resets).
    int32_t radius = 0;
    int32_t index = 0;
    // Kind 2: the skeleton record the skeletal-animation module made (owned,
    // freed through its table); null when the texts did not read.
    CSkeletonSprite* skeleton = nullptr;
    float playbackSpeed = 30;
    int32_t playbackSpeedType = 0;
    bool fromGameFile = false;
    bool separateMasks = true;
    // frameEntries point into ownedEntries (else into the game file).
    bool ownsFrameEntries = false;
    // Kinds 1 and 3: the shapes and frames read from the vector data (Vector.h); owned.
    SpriteVector* vector = nullptr;
};

// ---------------------------------------------------------------------------
// The sprite table (asset kind 1).
int32_t      Sprite_Count();
CSprite*     Sprite_Get(int32_t index);          // null for a bad index or an empty slot
const char*  Sprite_GetName(int32_t index);      // "<undefined>" when there is none
// Frames of a sprite: 0 for a bad index or an empty slot; a skeleton sprite
// (without skeleton animation here) counts 1.
int32_t      Sprite_GetFrameCount(int32_t index);
int32_t      Sprite_Find(const char* name);      // -1 when there is none
// A new slot with a constructed sprite named name (or "__newsprite<index>").
int32_t      Sprite_CreateNew(const char* name);
// Gives the sprite one 64 x 64 frame of cleared (transparent) pixels.
void         Sprite_SetPlaceholderImage(int32_t index);
// sprite_add: a new sprite from an image file (save area first, then the
// game's folder) or a "data:" URL of base64 bytes; -1 (and no new slot)
// when it cannot be read or decoded. A network URL is downloaded: the new
// index comes back at once (see Sprite_AddFromUrl).
int32_t      Sprite_Add(const char* name, int32_t frames, bool removeback, bool smooth, int32_t xOrigin, int32_t yOrigin);
// The bytes a sprite or page file name gives: a "data:" URL's base64 text
// after its first comma, else the file located in the save area, then in
// the game's folder. Null when there are none; the caller frees with
// MemoryManager_Free.
uint8_t*     Sprite_ReadSource(const char* name, int64_t* size);
// sprite_replace: the slot (made anew when empty) reloaded from an image
// file or a "data:" URL as sprite_add reads them, with precise masks; index
// and name kept and the instances using it told. False (the sprite as it
// was) for an index outside the table or a source that cannot be read or
// decoded, and at once for a network URL, whose download fills the sprite
// later (see Sprite_ReplaceFromUrl).
bool         Sprite_Replace(int32_t index, const char* name, int32_t frames, bool removeback, bool smooth, int32_t xOrigin,
                            int32_t yOrigin);
bool         Sprite_Delete(int32_t index);
// Sprites from http:// and https:// URLs (SpriteDownload.cpp). The slot is
// made (or kept) at once and filled when the download ends; the result comes
// as asynchronous event 60 with {"filename", "id", "http_status", "status"}:
// for sprite_add and sprite_replace "status" is -1 when no body came, else 0
// (a body that is no image leaves the sprite empty and logs a line).
// sprite_add_ext's downloads are image requests (TextureGroups.h).
bool         Sprite_IsUrl(const char* name);
int32_t      Sprite_AddFromUrl(const char* url, int32_t frames, bool removeback, bool smooth, int32_t xOrigin, int32_t yOrigin);
void         Sprite_ReplaceFromUrl(int32_t index, const char* url, int32_t frames, bool removeback, bool smooth, int32_t xOrigin,
                                   int32_t yOrigin);
// The parts of such a download for a caller that starts the request itself
// (extension libraries): a new sprite slot with its 20-byte user block
// {sprite, frames, x origin, y origin, flags (1 precise, 2 remove the
// background, 4 smooth)}, the completion that reports event 60 and fills the
// sprite, and the release that frees the block.
void*        Sprite_DownloadBlock(int32_t* sprite, int32_t xOrigin, int32_t yOrigin, int32_t frames, int32_t flags);
int          Sprite_DownloadProcess(struct AsyncRequest* request, void* user, int* mapId);
void         Sprite_DownloadCleanup(struct AsyncRequest* request);
// sprite_duplicate: a new slot ("__newsprite<index>") holding a copy that
// owns its frames (read back from the source's pages when it has no
// bitmaps); -1 for a bad index or an empty slot.
int32_t      Sprite_Duplicate(int32_t index);
void         Sprites_FreeAll();
// After a script changed a nine-slice: every sprite holding it republishes
// its collision side and the instances using it refresh their boxes.
void         Sprites_NineSliceChanged(const NineSlice* slice);
// A dying nine-slice leaves every sprite that still names it.
void         Sprites_ForgetNineSlice(const NineSlice* slice);
// The collector's root scanner, registered with the SPRT reader: every
// attached nine-slice and every sequence a sprite made at run time carries
// stays alive.
void         Sprites_MarkHeldObjects();
// A dying sequence leaves every sprite that still holds it.
void         Sprites_ForgetSequence(const CScriptObject* sequence);

// A sprite's own sequence belongs to the sequence module above this one; it
// registers these operations at its start (cleared at its shutdown).
// The timing and broadcast messages of a sprite's sequence, flattened: every
// message of every message-event keyframe in keyframe order ("frame" its
// keyframe's position; a message the file leaves out has no text), and the
// keyframes of the sequence's first track (for a sprite's own sequence, its
// sprite-frames track) with the image index each holds, if any.
struct SpriteSequenceMessage {
    float frame = 0;
    bool hasText = true;
    std::string text;
};
struct SpriteSequenceFrame {
    float frame = 0, duration = 0;
    bool hasImage = true;
    int32_t imageIndex = 0;
};
struct SpriteSequenceInfo {
    float playbackSpeed = 30;
    int32_t playbackSpeedType = 0;
    std::vector<SpriteSequenceMessage> messages;
    bool hasFrameTrack = false;   // the first track exists and keeps keyframes
    std::vector<SpriteSequenceFrame> frames;
};
// The positions of the keyframes a new sequence refused: a run of messages,
// or a frame entry, at a position already used.
struct SpriteSequenceRefusals {
    std::vector<float> messageFrames, frames;
};
struct SpriteSequenceOps {
    // Fills out from the sprite's sequence; false when the sprite has none.
    bool (*describe)(int32_t spriteIndex, SpriteSequenceInfo* out) = nullptr;
    // A new sequence for a sprite made at run time: looping, at the sprite's
    // speed, speed type and origin, its frame count as length. Messages are
    // taken in the given order, each run of them at one frame one keyframe;
    // each frame entry is a sprite-frames keyframe, and with no entries each
    // frame i is one (at i, length 1, image i). Null when none can be made.
    CScriptObject* (*makeForSprite)(const CSprite& sprite, const std::vector<SpriteSequenceMessage>& messages,
                                    const std::vector<SpriteSequenceFrame>& frames, SpriteSequenceRefusals* refused) = nullptr;
};
void Sprites_SetSequenceOps(const SpriteSequenceOps& ops);
const SpriteSequenceOps& Sprites_SequenceOps();

// A skeleton sprite's body as the game file holds it, checked to lie inside
// the file: the two texts, then per page 12 bytes (width, height, a third
// word) for skeleton versions 2 and 3, or one page image (running to the
// file's end) for versions below 2.
struct SkeletonChunkBody {
    int32_t version = 0;
    const char* json = nullptr;
    uint32_t jsonLength = 0;
    const char* atlas = nullptr;
    uint32_t atlasLength = 0;
    const uint8_t* pages = nullptr;
    uint32_t pageCount = 0;
    uint32_t pageWidth = 0, pageHeight = 0;   // versions below 2
    const uint8_t* pageImage = nullptr;
    uint64_t pageImageSize = 0;
};
// What the sprites ask of the skeletal-animation module, which sits above
// them and registers this table at its start.
struct SpriteSkeletonOps {
    // The sprite's skeleton record from its body; null with the reason in
    // *error (the sprite is named by the caller).
    CSkeletonSprite* (*load)(CSprite* sprite, const SkeletonChunkBody& body, std::string* error) = nullptr;
    // sprite_add of a ".json" file: the record read from it and the files
    // beside it; null when it cannot be read.
    CSkeletonSprite* (*loadFiles)(CSprite* sprite, const char* path) = nullptr;
    // sprite_add_ext of a ".json" file, on a job worker: the record read
    // from the atlas and skeleton texts, its pages still without textures,
    // and the page images' file names as the atlas gives them; null when a
    // text fails. name names the sprite in debug-console lines.
    CSkeletonSprite* (*parseTexts)(const char* name, const std::string& atlas, const std::string& json,
                                   std::vector<std::string>* pageFiles) = nullptr;
    // Then, on the main thread: each page's texture from its image file's
    // bytes (null: none).
    void (*setPageImages)(CSkeletonSprite* record, const std::vector<std::pair<const uint8_t*, int64_t>>& images) = nullptr;
    void (*destroy)(CSkeletonSprite* record) = nullptr;
    // An instance drawing its own skeleton sprite: posed at its image_index,
    // scale and angle (its animation events and Animation Update event run
    // then).
    void (*drawInstance)(const CSprite* sprite, CInstance* instance) = nullptr;
    // The sprite draw family's skeleton branch: the sprite at a frame,
    // position, scale, angle, colour (0xBBGGRR) and alpha.
    void (*draw)(const CSprite* sprite, float frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                 float alpha) = nullptr;
};
void Sprites_SetSkeletonOps(const SpriteSkeletonOps& ops);
const SpriteSkeletonOps& Sprites_SkeletonOps();

// The SPRT chunk reader: every offset, count and length is checked against
// the file; a damaged entry fails the load with the loader's error line.
bool Sprites_Load(const uint8_t* body, uint32_t length, uint8_t* image, size_t imageSize);
void Sprites_Reset();
// Registers the SPRT reader with the game-file loader.
void Sprite_RegisterChunkReader();
// The TXTR chunk reader: a texture slot per page (decoded and uploaded at
// once when there is a device), then the page numbers of the TPAG chunk's
// entries (g_GameFile.tpag) turned into slot indices; a page number out of
// range is logged and kept. Offsets outside the file fail the load.
bool TexturePages_Load(const uint8_t* body, uint32_t length, uint8_t* image, size_t imageSize);
// Registers it with the game-file loader.
void TexturePages_RegisterChunkReader();
// Whether the address is one of the TPAG entries the last load read.
bool TexturePages_HoldsEntry(const TexturePageEntry* entry);
// The texture-page entry a script's texture value names: an entry of the
// game file, a font's page or a sprite's own frame entry; null for any other
// value (never dereferenced).
const TexturePageEntry* TextureHandle_Entry(int64_t value);
// The texture value scripts get for an asset's texture: the entry's address
// when there is one, else the texture index (-1: none), as a pointer value.
RValue TextureHandle_Value(const TexturePageEntry* entry, int32_t textureIndex);
// The UV array (count elements, at most 8) of a texture-page entry: the page
// rectangle's corners as fractions of its texture, then its crop offsets and
// the cropped share of the full frame; with no entry or texture, the whole
// texture, uncropped.
void TexturePageEntry_Uvs(RValue& result, const TexturePageEntry* e, int count);

// ---------------------------------------------------------------------------
// Frame bitmaps, hull and sprite loading from image bytes.
// The convex outline of the opaque pixels of one frame of a bitmap sprite
// (frame pixels, origin not subtracted), from the pivot (rightmost opaque
// pixel of the lowest row) on; reduced to at most maxPoints (> 0) by merging
// the ends of the shortest edges. Empty when there is nothing to outline.
struct HullPoint { float x, y, key; };
std::vector<HullPoint> Sprite_ComputeConvexHull(int32_t index, int32_t maxPoints, int32_t frame);
// A frame read back from its texture page into a bitmap of the full frame
// (the crop placed at its offset); null when it cannot be read.
FrameBitmap* GenerateBitmapDataForFrame(const CSprite* sprite, int32_t frame);
// sprite_add's removeback on w x h RGBA pixels: the bottom-left pixel's
// colour becomes transparent (edges softened with smooth).
void Sprite_RemoveBackground(uint8_t* rgba, int32_t w, int32_t h, bool smooth);
// Decodes PNG, JPEG or GIF bytes (chosen by their first bytes) into the
// sprite's frame bitmaps: the image cut into `frames` equal strips, alpha
// kept unless removeback, own textures, masks built from the pixels. Only
// the kinds with a decoder; CSprite::LoadFromImageData also takes the
// compressed texture files.
bool Sprite_LoadFromImageData(CSprite* sprite, const uint8_t* bytes, int64_t size, int32_t frames, bool precise,
                              bool removeback, bool smooth, int32_t xOrigin, int32_t yOrigin);

// Draws frame (wrapped) of a bitmap sprite through the nine-slice at (x, y),
// width x height (negative mirrors), turned by angle degrees; the origin,
// scaled to the size, lands on (x, y), or the area's top left with
// ignoreOrigin.
void NineSlice_Draw(const NineSlice& slice, const CSprite* sprite, int32_t frame, float x, float y, float width, float height,
                    float angle, uint32_t colour, float alpha, bool ignoreOrigin);

// Sprite number and frame of a draw built-in's first two arguments: a
// negative frame from an instance becomes its image index; a bad sprite
// number raises the invalid-reference error (the number is still given).
bool Sprite_GetDrawArgs(const RValue* args, CInstance* self, int32_t* sprite, float* frame);
// Registers the sprite-drawing built-ins (with the graphics built-ins).
void Sprite_InitDrawFunctions();

// Registers the sprite built-ins outside the asset runs.
void Sprite_InitFunctions();
// The texture built-ins that take a texture index or a page entry's handle.
void Texture_InitFunctions();
// The sprite runs of the asset built-ins, which the host registers among the
// other asset runs in their fixed order.
enum SpriteAssetRun { SPRITE_RUN_QUERIES, SPRITE_RUN_CHANGES, SPRITE_RUN_SPEEDS };
void Sprite_InitAssetFunctions(int run);
