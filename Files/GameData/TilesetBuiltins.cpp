// tileset_get_name and tileset_get_info: scripts read the tile-set records of
// the background table. The layer built-ins register them in their run.
#include "Files/GameData/Backgrounds.h"
#include "Files/GameData/GameFileInternal.h"
#include "Files/Script/Script.h"
#include <string>

void F_TilesetGetName(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const CBackground* b = Backgrounds_Get(Arg_GetInt32(args, 0));
    RValue_SetString(&result, b && b->name ? b->name : "<undefined>");
}

void F_TilesetGetInfo(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const CBackground* b = Backgrounds_Get(Arg_GetInt32(args, 0));
    if (!b) return;
    CScriptObject* info = Struct_New();
    if (!info) return;
    result.obj = info;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
    info->SetMemberReal("width", b->width);
    info->SetMemberReal("height", b->height);
    // Tile sets of this build always draw from their texture-page entry,
    // whose last field is the texture index.
    info->SetMemberReal("texture", b->pageEntry ? int16_t(Rd16(b->pageEntry + 20)) : -1);
    info->SetMemberReal("tile_width", b->tileWidth);
    info->SetMemberReal("tile_height", b->tileHeight);
    info->SetMemberReal("tile_horizontal_separator", b->tileHorizontalSeparator);
    info->SetMemberReal("tile_vertical_separator", b->tileVerticalSeparator);
    info->SetMemberReal("tile_border_x", b->tileBorderX);
    info->SetMemberReal("tile_border_y", b->tileBorderY);
    info->SetMemberReal("tile_columns", b->tileColumns);
    info->SetMemberReal("tile_count", b->tileCount);
    info->SetMemberReal("frame_count", b->frameCount);
    info->SetMemberReal("frame_length_ms", double(b->frameLength) / 1000.0);
    // An animated tile is one whose frames, up to the first 0, show any
    // image other than the tile's own number.
    CScriptObject* frames = Struct_New();
    if (frames) {
        for (int64_t t = 0; t < b->tileCount; ++t) {
            int64_t shown = 0;
            bool animated = false;
            for (; shown < b->frameCount; ++shown) {
                const uint32_t image = b->TileImage(t, shown);
                if (image == 0) break;
                if (int64_t(image) != t) animated = true;
            }
            if (!animated) continue;
            RValue list;
            RValue_InitArray(&list);
            for (int64_t f = shown - 1; f >= 0; --f) {
                RValue n = RValue_Number(double(b->TileImage(t, f)));
                RValue_ArraySet(&list, &n, nullptr, int(f));
            }
            frames->SetMember(std::to_string(t).c_str(), &list, 0);
            ValueFree(&list);
        }
        RValue member;
        member.obj = frames;
        member.flags = 0;
        member.kind = VALUE_OBJECT;
        info->SetMember("frames", &member, 0);
    }
    info->SetMemberReal("sprite_index", b->spriteIndex);
}
