// The layer built-ins whose bodies draw or read the sprite and font tables:
// draw_tilemap and draw_tile, the tile set's texture and uvs, the forced
// draw depth, a background's image index, a tilemap's collision mask and a
// text element's font. The layer structure registers every layer built-in
// in its fixed order; these names get their bodies here.
#include "Files/Layers/LayerState.h"
#include "Files/GameData/GameData.h"
#include "Files/Graphics/Graphics.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Script/Script.h"
#include "Files/World/World.h"
#include <algorithm>

namespace {

// ---- Forced draw depth -------------------------------------------------------------

LAYER_BUILTIN(F_LayerForceDrawDepth)
{
    if (!LayerArgs_Count(argc, 2, "layer_force_draw_depth", "layer_force_draw_depth() - takes two parameters")) return;
    LayerDraw_SetForceDepth(Arg_GetBool(args, 0));
    const float d = float(Arg_GetInt32(args, 1));
    LayerDraw_SetForcedDepth(d < -16000.0f ? -16000.0f : d > 16000.0f ? 16000.0f : d);
}

LAYER_BUILTIN(F_LayerIsDrawDepthForced)
{
    float depth;
    result = RValue_Number(LayerDraw_ForcedDepth(&depth) ? 1 : 0);
}
LAYER_BUILTIN(F_LayerGetForcedDepth) { result = RValue_Number(LayerDraw_ForcedDepthValue()); }

// ---- Backgrounds -------------------------------------------------------------------

LAYER_BUILTIN(F_LayerBackgroundIndex)
{
    result = RValue_Number(-1);
    BackgroundSettings* s = BackgroundArg(argc, args, 2, "layer_background_index");
    if (!s) return;
    const float index = Arg_GetFloat(args, 1);
    const CSprite* sprite = Sprite_Get(s->spriteIndex);
    s->imageIndex = FloatWrap(index, sprite ? float(sprite->numFrames) : 0.0f);
}

// ---- Tilemaps ----------------------------------------------------------------------

LAYER_BUILTIN(F_LayerTilemapSetColmask)
{
    result = RValue_Number(-1);
    if (!LayerArgs_AtLeast(argc, 2, "layer_tilemap_set_colmask")) return;
    CLayerTilemapElement* t = ColmaskTilemap(args);
    if (!t) return;
    const int32_t sprite = Arg_GetRefIndex(args, 1, REFTAG_SPRITE);
    const CSprite* given = Sprite_Get(sprite);
    if (sprite < 0 || sprite >= Sprite_Count() || !given) {
        Arg_RaiseInvalidRef(1, REFTAG_SPRITE, sprite, Sprite_Count());
        return;
    }
    const CBackground* set = Backgrounds_Get(t->tileSet);
    const CSprite* own = set ? Sprite_Get(set->spriteIndex) : nullptr;
    if (!own) return;
    if (own->width != given->width || own->height != given->height) {
        Error_Raise("layer_tilemap_set_colmask size mismatch, expecting %d by %d and received %d by %d\n", own->width,
                    own->height, given->width, given->height);
        return;
    }
    t->collisionMask = sprite;
    result = RValue_Number(0);
}

// The depth a script draws tiles at: the forced depth when forcing is on,
// else the given one limited to -16000 .. 16000.
float ScriptDrawDepth(float depth)
{
    if (float forced; LayerDraw_ForcedDepth(&forced)) return forced;
    return std::clamp(depth, -16000.0f, 16000.0f);
}

LAYER_BUILTIN(F_DrawTilemap)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 3, "draw_tilemap")) return;
    CLayerTilemapElement* t = FoundTilemap(args, "draw_tilemap");
    if (!t) return;
    if (!t->cells) {
        Error_Raise("draw_tilemap() - tilemap element corrupted");
        return;
    }
    // At (x, y), whatever the tilemap's own position and its layer's.
    TilemapElement_Draw(LayerDraw_PassView(), nullptr, t, Arg_GetFloat(args, 1), Arg_GetFloat(args, 2),
                        ScriptDrawDepth(Draw_State().depth));
}

LAYER_BUILTIN(F_DrawTile)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 5, "draw_tile")) return;
    const int32_t index = Arg_GetInt32(args, 0);
    const CBackground* set = Backgrounds_Get(index);
    if (!set) {
        Error_Warn("draw_tile() - couldn't find specified tilemap\n");
        return;
    }
    uint32_t value = uint32_t(Arg_GetInt32(args, 1));
    if (int64_t(value & TILE_INDEX_MASK) >= int64_t(set->tileCount)) {
        Error_Warn("draw_tile() - tile index outside tile set count\n");
        return;
    }
    const int32_t frame = Arg_GetInt32(args, 2);
    const float x = Arg_GetFloat(args, 3), y = Arg_GetFloat(args, 4);
    if (set->frameCount <= 0) return;
    const CInstance* inst = Instance_From(self);
    // One cell drawn as a tilemap of its own, in the draw colour, its
    // frame wrapped into the tile's animation.
    CLayerTilemapElement tile;
    tile.tileSet = index;
    tile.width = tile.height = 1;
    tile.cells = &value;
    tile.tileMask = 0xFFFFFFFF;
    tile.animationFrame = float((frame % set->frameCount + set->frameCount) % set->frameCount);
    TilemapElement_Draw(LayerDraw_PassView(), nullptr, &tile, x, y, ScriptDrawDepth(inst ? inst->depth : Draw_State().depth),
                        Draw_State().colour);
}

// ---- Text elements -----------------------------------------------------------------

// A font argument, checked against the font table.
int32_t FontArg(const RValue* args, int index)
{
    return Arg_GetRefIndexChecked(args, index, REFTAG_FONT, Font_Count());
}

#define TEXT_SET(handler, name, fallback, statement) \
    LAYER_ELEMENT_SET(handler, CLayerTextElement, LAYER_ELEMENT_TEXT, LayerArgs_Count, name, fallback, statement)

LAYER_BUILTIN(F_LayerTextCreate)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 5, "layer_textitem_create")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* l = LayerArg_ForCreate(room, args, "layer_textitem_create() - could not find specified layer in current room\n");
    if (!l) return;
    const int32_t font = FontArg(args, 3);
    if (font < 0) return;
    auto* e = static_cast<CLayerTextElement*>(ElementPool_Take(LAYER_ELEMENT_TEXT));
    e->x = Arg_GetFloat(args, 1);
    e->y = Arg_GetFloat(args, 2);
    e->fontIndex = font;
    e->text = String_Duplicate(Arg_GetString(args, 4));
    result = RValue_Number(LayerElement_Create(room, l, e));
}

// The font is read only for a text element.
TEXT_SET(F_LayerTextFont, "layer_text_font", 0, {
    const int32_t font = FontArg(args, 1);
    if (font >= 0) e->fontIndex = font;
})

} // namespace

void Layer_InitFunctions()
{
    LayerStructure_InitFunctions();
    static const BuiltinFunction bodies[] = {
        {"layer_force_draw_depth", F_LayerForceDrawDepth, 2},
        {"layer_is_draw_depth_forced", F_LayerIsDrawDepthForced, 0},
        {"layer_get_forced_depth", F_LayerGetForcedDepth, 0},
        {"layer_background_index", F_LayerBackgroundIndex, 2},
        {"layer_tilemap_set_colmask", F_LayerTilemapSetColmask, 2},
        {"tileset_get_texture", F_TilesetGetTexture, 1},
        {"tileset_get_uvs", F_TilesetGetUvs, 1},
        {"draw_tilemap", F_DrawTilemap, 3},
        {"draw_tile", F_DrawTile, 5},
        {"layer_text_create", F_LayerTextCreate, 5},
        {"layer_text_font", F_LayerTextFont, 2},
    };
    for (const BuiltinFunction& row : bodies) Function_Rebind(row.name, row.handler);
}
