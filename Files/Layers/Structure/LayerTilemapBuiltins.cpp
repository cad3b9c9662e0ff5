// The tilemap, tile value, tilemap cell and tile element built-ins: finding,
// creating, resizing and destroying tilemaps of the target room, their
// properties and masks, reading and writing cells by cell or by position,
// taking tile values apart, and the tile elements' fields.
#include "Files/Layers/Structure/LayerBuiltinsCommon.h"
#include "Files/GameData/GameData.h"
#include "Files/World/World.h"
#include "Files/Script/Script.h"
#include "Platform/MemoryManager.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Wraps an element id as a tilemap reference. The built-ins that return a tilemap use -1 for none,
// so a script gets the same type of value either way.
RValue TilemapRef(int32_t id) { return RValue_Ref(REFTAG_TILEMAP, id); }

// width x height cells, zero-filled, sized in 64 bits; null for an empty
// grid or when the memory manager refuses (it raises its message).
uint32_t* NewCells(int32_t width, int32_t height)
{
    // Both factors are widened before the multiplication: 65536 by 65536 is 4294967296 cells,
    // which would wrap to 0 in 32 bits. Neither size may be negative, as one negative factor would
    // become a huge unsigned count; the callers clamp first.
    const uint64_t count = uint64_t(int64_t(width) * int64_t(height));
    // Null has two meanings, an empty grid and a refused allocation, and a caller that accepts
    // empty grids must look at the sizes to tell them apart. Each cell takes 4 bytes.
    return count ? static_cast<uint32_t*>(MemMgr_Alloc(count * 4)) : nullptr;
}

// ---- Tilemaps ----------------------------------------------------------------------

LAYER_BUILTIN(F_LayerTilemapGetId)
{
    // Set before any check, so each early return below hands back the empty reference.
    result = TilemapRef(-1);
    if (!LayerArgs_Count(argc, 1, "layer_tilemap_get_id")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* l = LayerArg(room, args, 0);
    if (!l) {
        Error_Warn("layer_tilemap_get_id() - specified tilemap not found\n");
        return;
    }
    // A layer without a matching tilemap leaves the -1 reference without a warning; only a missing
    // layer is reported.
    if (CLayerElement* e = LayerElement_NamedOrLast(l, LAYER_ELEMENT_TILEMAP)) {
        // Cells may lie in the game file, as the test in Resize shows, and the cell writers store
        // straight through t->cells. This call therefore comes before the script receives the id.
        // The cast holds because the lookup asked for the tilemap kind.
        Tilemap_OwnCells(static_cast<CLayerTilemapElement*>(e));
        result = TilemapRef(e->id);
    }
}

// Passes its own not-found message, which the text and tile versions leave out.
LAYER_BUILTIN(F_LayerTilemapExists)
{
    LayerBuiltin_Exists(result, argc, args, LAYER_ELEMENT_TILEMAP, "layer_tilemap_exists",
                        "layer_tilemap_exists() - specified tilemap not found\n");
}

LAYER_BUILTIN(F_LayerTilemapCreate)
{
    // The -1 reference is also what a script gets when the layer is missing or the cells cannot be
    // allocated.
    result = TilemapRef(-1);
    if (!LayerArgs_Count(argc, 6, "layer_tilemap_create")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* l = LayerArg_ForCreate(room, args, "layer_tilemap_create() - could not find specified layer in current room\n");
    if (!l) return;
    // From here the element must either reach LayerElement_Create or go back to the pool; a return
    // that did neither would lose it.
    auto* t = static_cast<CLayerTilemapElement*>(ElementPool_Take(LAYER_ELEMENT_TILEMAP));
    t->tileSet = Arg_GetInt32(args, 3);
    t->x = Arg_GetFloat(args, 1);
    t->y = Arg_GetFloat(args, 2);
    // A negative size is an empty grid, as 0 is.
    t->width = std::max(Arg_GetInt32(args, 4), 0);
    // The clamp also keeps the product in NewCells from going negative. A request for -3 by 5
    // becomes 0 by 5, a tilemap without cells.
    t->height = std::max(Arg_GetInt32(args, 5), 0);
    t->cells = NewCells(t->width, t->height);
    // Null cells are a failure only when both sizes are above 0. A 0 by 5 map also has null cells,
    // but it is a valid empty map and is still created.
    if (!t->cells && t->width && t->height) {
        // The element is on no layer yet, so returning it to the pool is all the undoing needed.
        ElementPool_Return(t);
        return;
    }
    // The element is added last, when its sizes and cells already agree, and its new id becomes
    // the result.
    result = TilemapRef(LayerElement_Create(room, l, t));
}

LAYER_BUILTIN(F_LayerTilemapDestroy) { LayerBuiltin_Destroy(result, argc, args, "layer_tilemap_destroy"); }

// The tilemap's own collision mask wins, then the sprite of its tile set, and -1 is left when
// there is neither.
LAYER_BUILTIN(F_LayerTilemapGetColmask)
{
    result = RValue_Ref(REFTAG_SPRITE, -1);
    if (!LayerArgs_AtLeast(argc, 1, "layer_tilemap_get_colmask")) return;
    const CLayerTilemapElement* t = ColmaskTilemap(args);
    if (!t) return;
    // Sprite index 0 is a valid mask, so the test is for 0 and above; a negative value means that
    // no mask of its own is set.
    if (t->collisionMask >= 0) result = RValue_Ref(REFTAG_SPRITE, t->collisionMask);
    else if (const CBackground* set = Backgrounds_Get(t->tileSet)) result = RValue_Ref(REFTAG_SPRITE, set->spriteIndex);
}

// A tilemap setter or getter that finds its tilemap silently.
#define TILEMAP_SET(handler, name, statement)                                    \
    LAYER_BUILTIN(handler)                                                       \
    {                                                                            \
        result = RValue_Number(-1);                                              \
        if (!LayerArgs_Count(argc, 2, name)) return;                             \
        if (CLayerTilemapElement* t = TilemapArg(args)) statement;               \
    }
// The value is a whole RValue expression, so a getter can return a tagged reference as well as a
// number. The tilemap is const here, which keeps getters from changing it.
#define TILEMAP_GET(handler, name, value)                                        \
    LAYER_BUILTIN(handler)                                                       \
    {                                                                            \
        result = RValue_Number(-1);                                              \
        if (!LayerArgs_Count(argc, 1, name)) return;                             \
        if (const CLayerTilemapElement* t = TilemapArg(args)) result = value;    \
    }

// A setter's result is -1 on success too, so it tells the script nothing. The tile set index is
// stored without looking the set up, and cells already in the grid are not tested again against
// the new set. The x and y are offsets from the layer's position, as CellAt adds the two.
TILEMAP_SET(F_TilemapTileset, "tilemap_tileset", t->tileSet = Arg_GetInt32(args, 1))
TILEMAP_SET(F_TilemapX, "tilemap_x", t->x = Arg_GetFloat(args, 1))
TILEMAP_SET(F_TilemapY, "tilemap_y", t->y = Arg_GetFloat(args, 1))
TILEMAP_GET(F_TilemapGetTileset, "tilemap_get_tileset", RValue_Ref(REFTAG_TILESET, t->tileSet))
TILEMAP_GET(F_TilemapGetWidth, "tilemap_get_width", RValue_Number(t->width))
TILEMAP_GET(F_TilemapGetHeight, "tilemap_get_height", RValue_Number(t->height))
TILEMAP_GET(F_TilemapGetX, "tilemap_get_x", RValue_Number(t->x))
TILEMAP_GET(F_TilemapGetY, "tilemap_get_y", RValue_Number(t->y))

// The tile set's tile width or height; a missing tile set raises.
void TileSize(RValue& result, int argc, const RValue* args, const char* name, bool height)
{
    // Covers both size built-ins. A wrong tilemap argument gives -1 without an error from here,
    // while a tilemap whose tile set does not exist raises one.
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 1, name)) return;
    const CLayerTilemapElement* t = TilemapArg(args);
    if (!t) return;
    const CBackground* set = Backgrounds_Get(t->tileSet);
    if (!set) {
        Error_Raise("%s() - could not find tileset for this map", name);
        return;
    }
    result = RValue_Number(height ? set->tileHeight : set->tileWidth);
}
LAYER_BUILTIN(F_TilemapGetTileWidth) { TileSize(result, argc, args, "tilemap_get_tile_width", false); }
LAYER_BUILTIN(F_TilemapGetTileHeight) { TileSize(result, argc, args, "tilemap_get_tile_height", true); }

// Resizes the grid, keeping the cells both sizes share; sizes below 2
// become 1.
void Resize(CLayerTilemapElement* t, int32_t w, int32_t h)
{
    // This comparison comes before the clamp, so asking for the current size changes nothing, even
    // on an empty grid. Setting the width of a 0 by 0 map to 0 leaves it empty, but setting it to
    // 5 gives 5 by 1, since the height is raised to 1 as well.
    if (w == t->width && h == t->height) return;
    w = std::max(w, 1);
    h = std::max(h, 1);
    // The new block is taken before the old one is touched, so a refused allocation leaves the
    // tilemap as it was.
    uint32_t* cells = NewCells(w, h);
    if (!cells) return;
    // Going from 4 by 3 to 6 by 2 gives 2 shared rows of 4 columns. Row 1 moves from old offset 4
    // to new offset 6, and columns 4 and 5 of each row keep the zeros of the new block.
    const int32_t rows = std::min(h, t->height), columns = std::min(w, t->width);
    // Rows are copied one at a time because the two grids have different strides. An empty grid
    // has no cells, so the loop then does nothing. The lower limit of 0 on the columns keeps a
    // negative count from turning into a huge size_t.
    for (int32_t r = 0; r < rows && t->cells; ++r)
        std::memcpy(cells + int64_t(r) * w, t->cells + int64_t(r) * t->width, size_t(std::max(columns, 0)) * 4);
    // Cells within the game file are not an allocation of their own and must not be freed. The new
    // block is, so the next resize frees it.
    if (!Layers_InGameFile(t->cells)) MemMgr_Free(t->cells);
    // The pointer and both sizes have to change together, because Cell uses the width as its row
    // stride.
    t->cells = cells;
    t->width = w;
    t->height = h;
}
// Each setter passes the other dimension as it stands, so only one changes unless the clamp in
// Resize raises the other from 0 to 1.
TILEMAP_SET(F_TilemapSetWidth, "tilemap_set_width", Resize(t, Arg_GetInt32(args, 1), t->height))
TILEMAP_SET(F_TilemapSetHeight, "tilemap_set_height", Resize(t, t->width, Arg_GetInt32(args, 1)))

LAYER_BUILTIN(F_TilemapGetFrame)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 1, "tilemap_get_frame")) return;
    // FoundTilemap is given the built-in's name, in contrast to the silent TilemapArg lookup
    // behind the simple setters and getters.
    if (const CLayerTilemapElement* t = FoundTilemap(args, "tilemap_get_frame")) result = RValue_Number(t->animationFrame);
}

LAYER_BUILTIN(F_TilemapSetMask)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 2, "tilemap_set_mask")) return;
    // The mask takes part in the tile-count test of FitsTileSet. Setting it leaves the stored
    // cells as they are.
    if (CLayerTilemapElement* t = FoundTilemap(args, "tilemap_set_mask")) t->tileMask = Arg_GetUInt32(args, 1);
}

LAYER_BUILTIN(F_TilemapGetMask)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 1, "tilemap_get_mask")) return;
    if (const CLayerTilemapElement* t = FoundTilemap(args, "tilemap_get_mask")) result = RValue_Number(t->tileMask);
}

LAYER_BUILTIN(F_TilemapSetGlobalMask)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 1, "tilemap_set_global_mask")) return;
    // Goes through Layers_SetTileMask and does not write the field directly. The result stays -1,
    // and the old mask is not returned.
    Layers_SetTileMask(Arg_GetUInt32(args, 0));
}

// Reads the shared mask that FitsTileSet combines with each tilemap's own. It takes no arguments
// and checks no count.
LAYER_BUILTIN(F_TilemapGetGlobalMask) { result = RValue_Number(g_Layers.tileMask); }

// ---- Tile values -------------------------------------------------------------------

constexpr uint32_t kAboveIndex = ~TILE_INDEX_MASK;

// A tile value built-in: -1, the count check, then the value of the
// statement over the tile data v as a number.
#define TILE_VALUE(handler, want, message, expression)                           \
    LAYER_BUILTIN(handler)                                                       \
    {                                                                            \
        result = RValue_Number(-1);                                              \
        if (!LayerArgs_Count(argc, want, nullptr, message)) return;              \
        const uint32_t v = uint32_t(Arg_GetInt32(args, 0));                     \
        result = RValue_Number(expression);                                      \
    }

// The tile data with a flag bit set when the second argument is above 0.5.
int32_t WithFlag(uint32_t v, const RValue* args, uint32_t bit)
{
    // Exactly 0.5 clears the bit and 1 sets it. NaN compares false and so clears it. The other
    // bits of v pass through unchanged.
    return int32_t(Arg_GetFloat(args, 1) > 0.5f ? v | bit : v & ~bit);
}

// These work on plain values and touch no tilemap: a script reads a cell, changes the value here
// and writes it back with tilemap_set. The changed value leaves as int32_t and comes back in
// through Arg_GetInt32, so its bits survive the round trip.
TILE_VALUE(F_TileSetEmpty, 1, "tile_set_empty() - wrong number of arguments", int32_t(v & kAboveIndex))
TILE_VALUE(F_TileSetIndex, 2, "tile_set_index() - wrong number of arguments",
           int32_t((v & kAboveIndex) | uint32_t(Arg_GetInt32(args, 1))))
TILE_VALUE(F_TileSetFlip, 2, "tile_set_flip() - wrong number of arguments", WithFlag(v, args, TILE_FLIP))
TILE_VALUE(F_TileSetMirror, 2, "tile_set_mirror() - wrong number of arguments", WithFlag(v, args, TILE_MIRROR))
TILE_VALUE(F_TileSetRotate, 2, "tile_set_rotate() - wrong number of arguments", WithFlag(v, args, TILE_ROTATE))
TILE_VALUE(F_TileGetEmpty, 1, "tilemap_tile_get_empty() - wrong number of arguments", (v & TILE_INDEX_MASK) == 0 ? 1 : 0)
TILE_VALUE(F_TileGetIndex, 1, "tilemap_tile_get_index() - wrong number of arguments", v & TILE_INDEX_MASK)
TILE_VALUE(F_TileGetFlip, 1, "tilemap_tile_get_flip() - wrong number of arguments", (v & TILE_FLIP) ? 1 : 0)
TILE_VALUE(F_TileGetMirror, 1, "tilemap_tile_get_mirror() - wrong number of arguments", (v & TILE_MIRROR) ? 1 : 0)
TILE_VALUE(F_TileGetRotate, 1, "tilemap_tile_get_rotate() - wrong number of arguments", (v & TILE_ROTATE) ? 1 : 0)

// ---- Tilemap cells -----------------------------------------------------------------

// Whether a value passes the tile-count test of the tilemap's tile set.
bool FitsTileSet(const CLayerTilemapElement* t, const CBackground* set, uint32_t v)
{
    // Flag bits are dropped and both masks applied before the comparison, so a flipped tile passes
    // just as the plain one does. With masks that leave the index alone and a tile count of 16,
    // index 15 passes and 16 does not. Only the test uses the masked value; the callers store the
    // whole of v.
    return int64_t(v & TILE_INDEX_MASK & t->tileMask & g_Layers.tileMask) < int64_t(set->tileCount);
}

// The cell under room position (x, y): false when the position is outside
// the grid. Pixel sizes are taken in 64 bits; the cell is found in single
// precision and may equal the size at the far edge (not limited here).
bool CellAt(const CLayerTilemapElement* t, const CBackground* set, float x, float y, int32_t* cx, int32_t* cy)
{
    // Takes off the tilemap's own offset and that of its layer, which gives pixels from the grid's
    // top left corner. The layer is read without a null test, so the tilemap must be on one.
    const float fx = x - (t->x + t->layer->x), fy = y - (t->y + t->layer->y);
    // With tiles 16 pixels wide and 10 columns, pw is 160.
    const float pw = float(int64_t(set->tileWidth) * t->width), ph = float(int64_t(set->tileHeight) * t->height);
    // The far edge is outside: with pw 160, an fx of 159 lies in column 9 and 160 is refused. The
    // test is written as a negated conjunction so that NaN is refused too. A tile size of 0 makes
    // the extent 0, which fails here before the divisions below.
    if (!(fx >= 0 && fx < pw && fy >= 0 && fy < ph)) return false;
    *cx = int32_t(std::floor((1.0f / float(set->tileWidth)) * fx));
    *cy = int32_t(std::floor((1.0f / float(set->tileHeight)) * fy));
    // The outputs are written only on this path, so callers must not read them after a false
    // return.
    return true;
}

// The at-pixel built-ins' tilemap: found on a layer (warned), with cells and
// a tile set (raised).
CLayerTilemapElement* PixelTilemap(const RValue* args, const char* name, const CBackground** set)
{
    // Callers may use the set only when the returned tilemap is not null, since the early returns
    // leave it null or untouched.
    CLayerTilemapElement* t = FoundTilemap(args, name, true);
    if (!t) return nullptr;
    // An empty grid has null cells as well, so the at-pixel built-ins raise on it, whereas
    // tilemap_set only warns.
    if (!t->cells) {
        Error_Raise("%s() - tilemap element corrupted", name);
        return nullptr;
    }
    *set = Backgrounds_Get(t->tileSet);
    if (!*set) {
        Error_Raise("%s() - could not find tileset for this map", name);
        return nullptr;
    }
    return t;
}

// Cells are stored row by row: in a grid 10 wide, column 3 of row 2 is element 23. Nothing is
// checked here, so callers must pass a column and row inside the grid and a tilemap that has
// cells. The returned reference serves both reading and writing.
uint32_t& Cell(CLayerTilemapElement* t, int32_t cx, int32_t cy) { return t->cells[int64_t(cy) * t->width + cx]; }

LAYER_BUILTIN(F_TilemapSet)
{
    // The two cell writers answer with a bool, true only when the cell was stored.
    result = RValue_Bool(false);
    if (!LayerArgs_Count(argc, 4, nullptr, "tilemap_set() - wrong number of arguments\n")) return;
    CLayerTilemapElement* t = FoundTilemap(args, "tilemap_set");
    if (!t) return;
    if (!t->cells) {
        Error_Warn("tilemap_set() - tilemap is 0 by 0, not setting anything\n");
        return;
    }
    const int32_t cx = Arg_GetInt32(args, 2), cy = Arg_GetInt32(args, 3);
    // A cell outside the grid gives false without a warning, unlike a tile index that is too
    // large.
    if (cx < 0 || cx >= t->width || cy < 0 || cy >= t->height) return;
    const uint32_t v = uint32_t(Arg_GetInt32(args, 1));
    // A tilemap without a tile set takes any value.
    if (const CBackground* set = Backgrounds_Get(t->tileSet); set && !FitsTileSet(t, set, v)) {
        Error_Warn("tilemap_set() - tile index outside tile set size\n");
        return;
    }
    // Reached only with cells present, the position inside the grid and the value accepted, which
    // is what Cell relies on.
    result = RValue_Bool(true);
    Cell(t, cx, cy) = v;
}

LAYER_BUILTIN(F_TilemapSetAtPixel)
{
    result = RValue_Bool(false);
    if (!LayerArgs_Count(argc, 4, "tilemap_set_at_pixel")) return;
    const CBackground* set = nullptr;
    CLayerTilemapElement* t = PixelTilemap(args, "tilemap_set_at_pixel", &set);
    int32_t cx, cy;
    // The order matters: a null tilemap stops the test before CellAt reads the set, and the column
    // and row are filled only when CellAt succeeds.
    if (!t || !CellAt(t, set, Arg_GetFloat(args, 2), Arg_GetFloat(args, 3), &cx, &cy)) return;
    // Rounding in single precision can give a column equal to the width, for example 10 in a grid
    // 10 wide. Limiting it to 9 keeps the write in its own row, and the same limit on the last row
    // keeps it inside the block.
    cx = std::min(cx, t->width - 1);
    cy = std::min(cy, t->height - 1);
    const uint32_t v = uint32_t(Arg_GetInt32(args, 1));
    // PixelTilemap guarantees a tile set, so there is no case here that takes any value, as there
    // is in tilemap_set.
    if (!FitsTileSet(t, set, v)) {
        Error_Warn("tilemap_set_at_pixel() - tile index outside tile set count\n");
        return;
    }
    result = RValue_Bool(true);
    Cell(t, cx, cy) = v;
}

LAYER_BUILTIN(F_TilemapGet)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 3, "tilemap_get")) return;
    CLayerTilemapElement* t = FoundTilemap(args, "tilemap_get");
    if (!t) return;
    // Reading from a grid without cells raises an error, where writing with tilemap_set gives a
    // warning.
    if (!t->cells) {
        Error_Raise("tilemap_get() - tilemap element corrupted");
        return;
    }
    const int32_t cx = Arg_GetInt32(args, 1), cy = Arg_GetInt32(args, 2);
    // A position outside the grid leaves -1 without a message. The cell is returned whole, flags
    // included and without the masks; the tile_get built-ins take it apart.
    if (cx >= 0 && cx < t->width && cy >= 0 && cy < t->height) result = RValue_Number(Cell(t, cx, cy));
}

LAYER_BUILTIN(F_TilemapGetAtPixel)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 3, "tilemap_get_at_pixel")) return;
    const CBackground* set = nullptr;
    CLayerTilemapElement* t = PixelTilemap(args, "tilemap_get_at_pixel", &set);
    int32_t cx, cy;
    if (!t || !CellAt(t, set, Arg_GetFloat(args, 1), Arg_GetFloat(args, 2), &cx, &cy)) return;
    // Applies the same edge limit as the writer, so both reach the same cell for the same
    // position.
    result = RValue_Number(Cell(t, std::min(cx, t->width - 1), std::min(cy, t->height - 1)));
}

// tilemap_get_cell_x_at_pixel and tilemap_get_cell_y_at_pixel.
void CellAtPixel(RValue& result, int argc, const RValue* args, const char* name, bool row)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 3, name)) return;
    const CBackground* set = nullptr;
    const CLayerTilemapElement* t = PixelTilemap(args, name, &set);
    int32_t cx, cy;
    // Reports the column or row just as CellAt found it. No cell is accessed, so the limit used by
    // the at-pixel reader and writer is not applied.
    if (t && CellAt(t, set, Arg_GetFloat(args, 1), Arg_GetFloat(args, 2), &cx, &cy)) result = RValue_Number(row ? cy : cx);
}
LAYER_BUILTIN(F_TilemapGetCellXAtPixel) { CellAtPixel(result, argc, args, "tilemap_get_cell_x_at_pixel", false); }
LAYER_BUILTIN(F_TilemapGetCellYAtPixel) { CellAtPixel(result, argc, args, "tilemap_get_cell_y_at_pixel", true); }

LAYER_BUILTIN(F_TilemapClear)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 2, "tilemap_clear")) return;
    CLayerTilemapElement* t = TilemapArg(args);
    // A tilemap that is on no layer is passed over silently, as an unknown one is.
    if (!t || !t->layer) return;
    if (!t->cells) {
        Error_Raise("tilemap_clear() - tilemap element corrupted");
        return;
    }
    const uint32_t v = uint32_t(Arg_GetInt32(args, 1));
    // The value goes into each cell without the tile-count test that the single-cell writers make.
    // The cell count is worked out in 64 bits, as in NewCells.
    std::fill(t->cells, t->cells + int64_t(t->width) * t->height, v);
}

// ---- Tile elements -----------------------------------------------------------------

LAYER_BUILTIN(F_LayerTileExists)
{
    // Two arguments take the common layer and element form. One argument is an element id looked
    // up in the whole target room.
    if (argc == 2) {
        LayerBuiltin_Exists(result, argc, args, LAYER_ELEMENT_TILE, "layer_tile_exists");
        return;
    }
    result = RValue_Number(0);
    if (!LayerArgs_Count(argc, 1, nullptr, "layer_tile_exists() - takes one or two parameters")) return;
    const int32_t id = Arg_GetInt32(args, 0);
    CRoom* room = Layer_GetTargetRoom();
    // The room is tested first, so with no target room the answer is 0 and no search is made.
    result = RValue_Number(room && Layers_FindElement(room, id, nullptr) ? 1 : 0);
}

LAYER_BUILTIN(F_LayerTileCreate)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 8, "layer_tile_create")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* l = LayerArg(room, args, 0);
    if (!l) {
        Error_Warn("layer_tile_create() - could not find specified layer in current room\n");
        return;
    }
    // The layer has been found by now, so no path below leaves without passing the pooled element
    // on to LayerElement_Create.
    auto* e = static_cast<CLayerTileElement*>(ElementPool_Take(LAYER_ELEMENT_TILE));
    // The script's order is layer, x, y, sprite, left, top, width, height, so the sprite comes
    // from index 3.
    e->spriteIndex = Arg_GetInt32(args, 3);
    e->x = Arg_GetFloat(args, 1);
    e->y = Arg_GetFloat(args, 2);
    e->sourceLeft = Arg_GetInt32(args, 4);
    e->sourceTop = Arg_GetInt32(args, 5);
    e->width = Arg_GetInt32(args, 6);
    e->height = Arg_GetInt32(args, 7);
    // A new tile starts visible; layer_tile_visible can hide it later.
    e->tileVisible = true;
    result = RValue_Number(LayerElement_Create(room, l, e));
}

LAYER_BUILTIN(F_LayerTileDestroy) { LayerBuiltin_Destroy(result, argc, args, "layer_tile_destroy"); }

// The setters and getters name themselves in quotes in their count message.
#define TILE_SET(handler, name, statement) \
    LAYER_ELEMENT_SET(handler, CLayerTileElement, LAYER_ELEMENT_TILE, LayerArgs_Count, "\"" name "\"", -1, statement)
// The quotes are joined to the name as adjacent string literals, so the name has to be a literal
// and not a variable.
#define TILE_GET(handler, name, then, value) \
    LAYER_ELEMENT_GET(handler, CLayerTileElement, LAYER_ELEMENT_TILE, LayerArgs_Count, "\"" name "\"", then, RValue_Number(value))

// These store the argument as given. The sprite index, for one, is not looked up here.
TILE_SET(F_LayerTileChange, "layer_tile_change", e->spriteIndex = Arg_GetInt32(args, 1))
TILE_SET(F_LayerTileXScale, "layer_tile_xscale", e->xScale = Arg_GetFloat(args, 1))
TILE_SET(F_LayerTileYScale, "layer_tile_yscale", e->yScale = Arg_GetFloat(args, 1))
TILE_SET(F_LayerTileBlend, "layer_tile_blend", e->colour = uint32_t(Arg_GetInt32(args, 1)))
TILE_SET(F_LayerTileAlpha, "layer_tile_alpha", e->alpha = Arg_GetFloat(args, 1))
TILE_SET(F_LayerTileX, "layer_tile_x", e->x = Arg_GetFloat(args, 1))
TILE_SET(F_LayerTileY, "layer_tile_y", e->y = Arg_GetFloat(args, 1))
// Any value but 0 shows the tile, NaN too.
TILE_SET(F_LayerTileVisible, "layer_tile_visible", e->tileVisible = !(Arg_GetFloat(args, 1) == 0))

LAYER_BUILTIN(F_LayerTileRegion)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 5, "layer_tile_region")) return;
    // All four fields change together or not at all, since the count and the element are checked
    // first. The result is -1 in both cases.
    if (auto* e = LayerElementArg<CLayerTileElement>(args, LAYER_ELEMENT_TILE)) {
        e->sourceLeft = Arg_GetInt32(args, 1);
        e->sourceTop = Arg_GetInt32(args, 2);
        e->width = Arg_GetInt32(args, 3);
        e->height = Arg_GetInt32(args, 4);
    }
}

// The then numbers follow the field: -1 for the sprite, 1 for the scales and 0 for the rest.
TILE_GET(F_LayerTileGetSprite, "layer_tile_get_sprite", -1, e->spriteIndex)
TILE_GET(F_LayerTileGetXScale, "layer_tile_get_xscale", 1, e->xScale)
TILE_GET(F_LayerTileGetYScale, "layer_tile_get_yscale", 1, e->yScale)
TILE_GET(F_LayerTileGetBlend, "layer_tile_get_blend", 0, e->colour)
TILE_GET(F_LayerTileGetAlpha, "layer_tile_get_alpha", 0, e->alpha)
TILE_GET(F_LayerTileGetX, "layer_tile_get_x", 0, e->x)
TILE_GET(F_LayerTileGetY, "layer_tile_get_y", 0, e->y)
TILE_GET(F_LayerTileGetVisible, "layer_tile_get_visible", 0, e->tileVisible ? 1 : 0)

LAYER_BUILTIN(F_LayerTileGetRegion)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 1, "layer_tile_get_region")) return;
    // The array holds left, top, width and height, in the order layer_tile_region takes them.
    // Without a tile the result is still the number -1, so a script can test for that before
    // indexing.
    if (const auto* e = LayerElementArg<CLayerTileElement>(args, LAYER_ELEMENT_TILE))
        Array_CreateNumbers(&result, 4, double(e->sourceLeft), double(e->sourceTop), double(e->width), double(e->height));
}

} // namespace

// Makes the handlers of this file known by name; they have internal linkage and are not called
// directly from outside.
void LayerTilemap_InitFunctions()
{
    // The count in a row is the registered one, and the handler makes its own check:
    // layer_tile_exists is registered with 2 but also takes 1. The rows bound to
    // LayerBuiltin_DrawingMissing are those for drawing, for a tile set's texture and UVs, and for
    // setting the collision mask.
    static const BuiltinFunction tilemaps[] = {
        {"layer_tilemap_get_id", F_LayerTilemapGetId, 1},
        {"layer_tilemap_exists", F_LayerTilemapExists, 2},
        {"layer_tilemap_get_colmask", F_LayerTilemapGetColmask, 1},
        {"layer_tilemap_set_colmask", LayerBuiltin_DrawingMissing, 2},
        {"layer_tilemap_create", F_LayerTilemapCreate, 6},
        {"layer_tilemap_destroy", F_LayerTilemapDestroy, 1},
        {"tilemap_tileset", F_TilemapTileset, 2},
        {"tilemap_x", F_TilemapX, 2},
        {"tilemap_y", F_TilemapY, 2},
        {"tilemap_set", F_TilemapSet, 4},
        {"tilemap_set_at_pixel", F_TilemapSetAtPixel, 4},
        {"tileset_get_texture", LayerBuiltin_DrawingMissing, 1},
        {"tileset_get_uvs", LayerBuiltin_DrawingMissing, 1},
        {"tileset_get_name", F_TilesetGetName, 1},
        {"tileset_get_info", F_TilesetGetInfo, 1},
        {"tilemap_get_tileset", F_TilemapGetTileset, 1},
        {"tilemap_get_tile_width", F_TilemapGetTileWidth, 1},
        {"tilemap_get_tile_height", F_TilemapGetTileHeight, 1},
        {"tilemap_get_width", F_TilemapGetWidth, 1},
        {"tilemap_get_height", F_TilemapGetHeight, 1},
        // Registered with one argument; the handlers want two.
        {"tilemap_set_width", F_TilemapSetWidth, 1},
        {"tilemap_set_height", F_TilemapSetHeight, 1},
        {"tilemap_get_x", F_TilemapGetX, 1},
        {"tilemap_get_y", F_TilemapGetY, 1},
        {"tilemap_get", F_TilemapGet, 3},
        {"tilemap_get_at_pixel", F_TilemapGetAtPixel, 3},
        {"tilemap_get_cell_x_at_pixel", F_TilemapGetCellXAtPixel, 3},
        {"tilemap_get_cell_y_at_pixel", F_TilemapGetCellYAtPixel, 3},
        {"tilemap_clear", F_TilemapClear, 2},
        {"draw_tilemap", LayerBuiltin_DrawingMissing, 3},
        {"draw_tile", LayerBuiltin_DrawingMissing, 5},
        {"tilemap_set_global_mask", F_TilemapSetGlobalMask, 1},
        {"tilemap_get_global_mask", F_TilemapGetGlobalMask, 0},
        {"tilemap_set_mask", F_TilemapSetMask, 2},
        {"tilemap_get_mask", F_TilemapGetMask, 1},
        {"tilemap_get_frame", F_TilemapGetFrame, 1},
        {"tile_set_empty", F_TileSetEmpty, 1},
        {"tile_set_index", F_TileSetIndex, 2},
        {"tile_set_flip", F_TileSetFlip, 2},
        {"tile_set_mirror", F_TileSetMirror, 2},
        {"tile_set_rotate", F_TileSetRotate, 2},
        {"tile_get_empty", F_TileGetEmpty, 1},
        {"tile_get_index", F_TileGetIndex, 1},
        {"tile_get_flip", F_TileGetFlip, 1},
        {"tile_get_mirror", F_TileGetMirror, 1},
        {"tile_get_rotate", F_TileGetRotate, 1},
        {"layer_tile_exists", F_LayerTileExists, 2},
        {"layer_tile_create", F_LayerTileCreate, 8},
        {"layer_tile_destroy", F_LayerTileDestroy, 1},
        {"layer_tile_change", F_LayerTileChange, 2},
        {"layer_tile_xscale", F_LayerTileXScale, 2},
        {"layer_tile_yscale", F_LayerTileYScale, 2},
        {"layer_tile_blend", F_LayerTileBlend, 2},
        {"layer_tile_alpha", F_LayerTileAlpha, 2},
        {"layer_tile_x", F_LayerTileX, 2},
        {"layer_tile_y", F_LayerTileY, 2},
        {"layer_tile_region", F_LayerTileRegion, 5},
        {"layer_tile_visible", F_LayerTileVisible, 2},
        {"layer_tile_get_sprite", F_LayerTileGetSprite, 1},
        {"layer_tile_get_xscale", F_LayerTileGetXScale, 1},
        {"layer_tile_get_yscale", F_LayerTileGetYScale, 1},
        {"layer_tile_get_blend", F_LayerTileGetBlend, 1},
        {"layer_tile_get_alpha", F_LayerTileGetAlpha, 1},
        {"layer_tile_get_x", F_LayerTileGetX, 1},
        {"layer_tile_get_y", F_LayerTileGetY, 1},
        {"layer_tile_get_region", F_LayerTileGetRegion, 1},
        {"layer_tile_get_visible", F_LayerTileGetVisible, 1},
    };
    // One call covers the tilemap, tile value and tile element built-ins, as they share a single
    // table.
    Function_AddTable(tilemaps);
}
