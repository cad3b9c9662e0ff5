// Vector sprites: the shape records read from a sprite's vector data, their
// loaders, the shape drawing with anti-aliasing fringes and the frame draws.
//
// The data arrives already triangulated as little-endian 32-bit words. Two
// forms exist: the SWF form (kind 1: a dictionary of shape and bitmap items
// and a timeline of display lists, coordinates in twentieths of a pixel) and
// the SVG form (kind 3: a list of shapes and a shape per frame, coordinates
// in pixels). Both share one shape model. The loaders check every count,
// length and index against the bytes they were given: a damaged blob is
// refused with the offset of the word that was wrong and never read past.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CSprite;
struct GPUTexture;

// A 2-D affine map of shape coordinates: (x, y) -> (w[0] x + w[1] y + w[2],
// w[3] x + w[4] y + w[5]).
struct VectorAffine {
    float w[6] = {1, 0, 0, 0, 1, 0};
    void Apply(float x, float y, float* ox, float* oy) const
    {
        *ox = w[0] * x + w[1] * y + w[2];
        *oy = w[3] * x + w[4] * y + w[5];
    }
};
// first, then second.
VectorAffine VectorAffine_Then(const VectorAffine& first, const VectorAffine& second);

enum : int32_t { VECTOR_FILL_SOLID = 1, VECTOR_FILL_GRADIENT = 2, VECTOR_FILL_BITMAP = 3 };

struct VectorGradientStop {
    int32_t ratio;       // 0..255
    uint32_t colour;
};

struct VectorFill {
    int32_t kind = 0;
    uint32_t colour = 0;                     // solid
    int32_t gradientKind = 0;                // gradient: 0 linear, 1 radial
    int32_t pageEntry = -1;                  // gradient: frame entry holding its image, -1 none
    VectorAffine matrix;                     // gradient square or bitmap pixels
    std::vector<VectorGradientStop> stops;
    int32_t texture = -1;                    // ramp texture, -1 none
    int32_t bitmapKind = 0;                  // bitmap: 0 and 2 repeat, others clamp
    int32_t bitmapId = 0;
    int32_t bitmapItem = -1;                 // SWF item holding the bitmap, -1 none
};

struct VectorMesh {
    std::vector<float> points;               // fill vertices (x, y)
    std::vector<uint32_t> vertexColours;     // one per fill vertex, or none
    std::vector<uint16_t> spans;             // kept, not drawn
    std::vector<uint16_t> triangles;         // into points
    std::vector<float> linePoints;           // stroke vertices
    std::vector<uint16_t> lineTriangles;     // into linePoints
    std::vector<uint16_t> edges;             // fringe edges of the fill, into points
    std::vector<float> edgeOffsets;          // per fill vertex, outward per unit of fringe width
    std::vector<uint16_t> lineEdges;         // fringe edges of the stroke, into linePoints
    std::vector<float> lineEdgeOffsets;      // per stroke vertex
    int32_t reserved = 0;
    int32_t fillIndex = -1;                  // negative: no fill
    int32_t lineIndex = -1;                  // negative: no stroke
    uint32_t PointCount() const { return uint32_t(points.size() / 2); }
    uint32_t LinePointCount() const { return uint32_t(linePoints.size() / 2); }
};

struct VectorSubshape {
    std::vector<VectorMesh> meshes;
    std::vector<std::unique_ptr<VectorFill>> fills;   // null where the kind is none of the three
    std::vector<uint32_t> lineColours;
};

struct VectorCacheKeyMap;
struct VectorShape {
    VectorShape() = default;
    ~VectorShape();
    VectorShape(const VectorShape&) = delete;
    VectorShape& operator=(const VectorShape&) = delete;
    std::vector<VectorSubshape> subshapes;
    float bounds[4] = {};                    // left, right, top, bottom
    uint32_t vertexCount = 0, vertexCountAA = 0;
    bool hasTexturedFill = false;
    VectorCacheKeyMap* cacheKeys = nullptr;
};

struct VectorBitmap {
    int32_t texture = -1;                    // made from the bitmap's own pixels, -1 none
    int32_t pageEntry = -1;                  // frame entry holding the bitmap, -1 none
    int32_t width = 0, height = 0;
};

enum : int32_t { VECTOR_ITEM_SHAPE = 1, VECTOR_ITEM_BITMAP = 2 };
struct VectorItem {
    int32_t type = 0, id = 0;                // any other type: 0 and 0, never drawn
    std::unique_ptr<VectorShape> shape;
    VectorBitmap bitmap;
};

struct VectorDisplayObject {
    int32_t active = 0, item = 0, depth = 0, clipDepth = 0;
    int32_t colourMultiply[4] = {256, 256, 256, 256};   // red, green, blue, alpha
    int32_t colourAdd[4] = {};
    float bounds[4] = {};
    VectorAffine matrix;                     // twentieths of a pixel
};

struct VectorFrame {
    std::vector<VectorDisplayObject> objects;
    float bounds[4] = {};
};

struct VectorTimeline {
    std::vector<VectorFrame> frames;
    uint32_t value = 0;
    float bounds[4] = {};                    // left, right, top, bottom in pixels
};

// What a vector sprite owns: the SWF form's items and timeline, or the SVG
// form's shapes and the shape of each frame.
struct SpriteVector {
    SpriteVector() = default;
    ~SpriteVector();
    SpriteVector(const SpriteVector&) = delete;
    SpriteVector& operator=(const SpriteVector&) = delete;
    int32_t version = 0;
    std::vector<VectorItem> items;
    std::unique_ptr<VectorTimeline> timeline;
    std::vector<std::unique_ptr<VectorShape>> shapes;
    std::vector<int32_t> frameShapes;
};

// Where a blob was refused: the byte offset from its start and what was wrong.
struct VectorLoadError {
    uint64_t offset = 0;
    std::string text;
};

// The loaders. Both fill the sprite from a blob of `length` bytes, with the
// origin given (a game-file sprite keeps its entry's box and origin). False
// with the error set when the blob is damaged; the sprite then holds no
// vector data. Frame entries the blob names must exist already.
bool Vector_LoadSWF(CSprite* sprite, const uint8_t* data, uint64_t length, int32_t originX, int32_t originY, VectorLoadError* error);
bool Vector_LoadSVG(CSprite* sprite, const uint8_t* data, uint64_t length, int32_t originX, int32_t originY, int32_t version,
                    VectorLoadError* error);
// A ".qvs" file of the save area (else the working directory) loaded as the
// SWF form; on success the sprite becomes kind 1. False (the kind kept) when
// the file is missing, unreadable or damaged; the reason goes to the debug
// console.
bool Vector_LoadSWFFile(CSprite* sprite, const char* fileName, int32_t originX, int32_t originY);

// Vertices needed without and with fringes, and whether a fill needs a texture.
void VectorShape_CountVertices(VectorShape* shape);
// The gradient's colour at a ratio (clamped to 0..255); 0 without stops.
uint32_t VectorGradient_ColourAt(const VectorFill& fill, int32_t ratio);
// The ramp texels of a gradient: 256 x 1 (linear) or 64 x 64 (radial); empty
// for another kind.
std::vector<uint32_t> VectorGradient_RampPixels(const VectorFill& fill, int32_t* width, int32_t* height);
// Pixels of a bitmap item of the given format (the table of formats 0..9),
// RGBA, with their size; empty when nothing decodes.
std::vector<uint8_t> VectorBitmap_Decode(int32_t format, int32_t width, int32_t height, const uint8_t* image, int64_t imageLength,
                                         const uint8_t* alpha, int64_t alphaLength, const uint8_t* palette, int64_t paletteLength,
                                         const uint8_t* tables, int64_t tablesLength, int32_t* outWidth, int32_t* outHeight);
// The sprite's masks from run-length streams: a byte b is (b & 0x7F) + 1 bits
// of value b >> 7, filling rows of the bounding box (padding bits included).
// A stream longer than its mask stops at the mask's end; a box under 1 pixel
// or over the image budget makes no masks.
void Vector_BuildMasksFromRuns(CSprite* sprite, const std::vector<const uint8_t*>& runs, const std::vector<uint32_t>& lengths);
// Frees the sprite's vector data and the textures it made.
void Vector_Free(CSprite* sprite);


// ---- drawing -------------------------------------------------------------------------
// One shape into the vertex batch through m (shape coordinates to drawing
// coordinates), with fringes of width w shape units when aaOn. blend and the
// multipliers and add terms (red, green, blue, alpha; 256 and 0 leave a
// channel alone) make the colours. Plain-coloured parts are 24-byte vertices
// on texture at (fu, fv) when textured, else 16-byte ones. Meshes over 65,536
// points or vertex colours are left out with a debug line. The number of
// triangles drawn.
int VectorShape_Draw(const CSprite* sprite, const VectorShape* shape, const VectorAffine& m, float w, bool aaOn, bool textured,
                     uint32_t blend, const int32_t mul[4], const int32_t add[4], GPUTexture* texture, float fu, float fv);
// A frame of a kind-1 sprite (any index: taken modulo the frame count) with
// its clip layers, or of a kind-3 sprite (an index within its frames), its
// origin at (x, y), scaled and turned (degrees). The render states changed
// are set back.
void Vector_DrawSWFFrame(const CSprite* sprite, int32_t frame, float originX, float originY, float x, float y, float xScale, float yScale,
                         float angle, uint32_t colour, float alpha);
void Vector_DrawSVGFrame(const CSprite* sprite, int32_t frame, float originX, float originY, float x, float y, float xScale, float yScale,
                         float angle, uint32_t colour, float alpha);
// Copies of the frame over the view along the tiled axes; an axis that is
// not tiled keeps the position given. Nothing for a sprite of no size.
void Vector_DrawTiled(const CSprite* sprite, int32_t frame, float x, float y, float xScale, float yScale, bool tileH, bool tileV,
                      float viewX, float viewY, float viewW, float viewH, uint32_t colour, float alpha);
// draw_enable_swf_aa, draw_set_swf_aa_level and the rest of the six, then
// the vector_sprite_cache_* built-ins.
void Vector_InitFunctions();

// ---- render cache --------------------------------------------------------------------
// The shape's plain-coloured geometry in shape coordinates (fringe points at
// p + w x offset when aaOn), in a new dynamic vertex buffer of 24-byte
// vertices at (fu, fv) when textured, else 16-byte ones, at the current
// drawing depth. Meshes the vertex batch would leave out are left out here
// too. Null when nothing was written or the buffer could not be made or
// filled; else the vertices written.
struct GPUVertexBuffer;
GPUVertexBuffer* VectorShape_BuildVertexBuffer(const CSprite* sprite, const VectorShape* shape, float w, bool aaOn, bool textured,
                                               uint32_t blend, const int32_t mul[4], const int32_t add[4], float fu, float fv,
                                               int32_t* written);
struct VectorCacheKey;
struct VectorCacheEntry;
// Whether draws take the cache (its limit is above 0).
bool VectorSpriteCache_Enabled();
// Draws the shape from its cache entry, building one when there is none for
// its colour transform, vertex size and fringe width; the triangles drawn,
// or -1 when the shape is to be drawn into the vertex batch instead (no room
// could be made, or no buffer).
int VectorSpriteCache_Draw(const CSprite* sprite, const VectorShape* shape, const VectorAffine& m, float w, bool aaOn, bool textured,
                           uint32_t blend, const int32_t mul[4], const int32_t add[4], GPUTexture* texture, float fu, float fv);
// Evicts least recently used entries not drawn in the last three frames (nor
// after lastFrame, when that is 0 or more) until request bytes beyond the
// limit are free (request < 0: the limit); keep is a key that survives
// losing its last entry. Whether that much was freed.
bool VectorSpriteCache_Trim(int64_t request, const VectorCacheKey* keep, int64_t lastFrame);
// Detaches an entry from its key (the key removed with its last entry when
// removeEmptyKey); false when the entry is not one of the shape's.
bool VectorShape_RemoveCacheEntry(VectorShape* shape, VectorCacheEntry* entry, bool removeEmptyKey);
// A freed shape's keys go; their entries stay, detached, until evicted.
void VectorShape_ReleaseCacheKeys(VectorShape* shape);
// Once per frame: back under the limit, and a share of the limit pruned
// among entries unused for the prune age.
void VectorSpriteCache_FramePrune();
// The frame hook: the prune, then one more frame on the cache's clock.
void VectorSpriteCache_FrameTick();
// What vector_sprite_cache_limit does.
void VectorSpriteCache_SetLimit(int32_t limit);
// Every entry and its buffer freed (the device is about to go); keys stay.
void VectorSpriteCache_ReleaseAll();
struct VectorSpriteCacheInfo {
    int64_t limit = 0, used = 0, maxUsed = 0, frameClock = 0, built = 0, oldestAge = -1;
    int32_t entries = 0;
};
VectorSpriteCacheInfo VectorSpriteCache_Info();
void VectorSpriteCache_InitFunctions();
