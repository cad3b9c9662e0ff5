// Handlers of asset built-ins that the sprite, font and tile-set runs
// register in their places.
#pragma once
#include "Files/Script/Script.h"

void F_SpriteCollisionMask(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_SpriteGetTpe(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_SpriteSetBbox(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_SpriteAddExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_SpriteReplace(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// font_replace_sprite and font_replace_sprite_ext: the font index in range,
// then "Trying to replace non-existing font." for an empty slot and "Trying
// to replace font from non-existing sprite."; 1 when the slot was rebuilt.
void F_FontReplaceSprite(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FontReplaceSpriteExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// tileset_get_texture: the tile set's texture-page entry as a pointer value
// (-1 without one); tileset_get_uvs: its eight-element UV array. Both raise
// "Trying to get texture from non-existing tileset." for an index without
// a tile set.
void F_TilesetGetTexture(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TilesetGetUvs(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// sprite_get_uvs: the eight-element UV array of a bitmap sprite's frame
// (a negative frame, from an instance, is its image index); sprite_get_texture:
// the frame's texture handle (its page entry, else the sprite's own texture
// index, -1 without frames); font_get_uvs: the four-element UV array of a
// font's page entry.
void F_SpriteGetUvs(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_SpriteGetTexture(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FontGetUvs(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
