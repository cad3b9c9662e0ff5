// Sprite asset built-ins that need no graphics device.
#include "Files/Graphics/Sprite.h"
#include "Files/Script/Args.h"
#include "Files/Script/Functions.h"
#include "Files/Script/Value.h"

namespace {

CSprite* SpriteArg(RValue* args) { return Sprite_Get(Arg_GetInt32(args, 0)); }

void F_SpriteExists(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Bool(SpriteArg(args) != nullptr);
}

void F_SpriteGetName(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    RValue_SetString(&result, Sprite_GetName(Arg_GetInt32(args, 0)));
}

// Width, height, origin, frame count and box edges: -1 for a missing sprite.
template <int Which>
void F_SpriteMeasure(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const CSprite* s = SpriteArg(args);
    double v = -1;
    if (s) {
        switch (Which) {
        case 0: v = s->width; break;
        case 1: v = s->height; break;
        case 2: v = s->xOrigin; break;
        case 3: v = s->yOrigin; break;
        case 4: v = s->numFrames; break;
        case 5: v = s->bbox[0]; break;
        case 6: v = s->bbox[1]; break;
        case 7: v = s->bbox[2]; break;
        case 8: v = s->bbox[3]; break;
        }
    }
    result = RValue_Number(v);
}

} // namespace

void Sprite_InitFunctions()
{
    Function_Add("sprite_exists", F_SpriteExists, 1);
    Function_Add("sprite_get_name", F_SpriteGetName, 1);
    Function_Add("sprite_get_width", F_SpriteMeasure<0>, 1);
    Function_Add("sprite_get_height", F_SpriteMeasure<1>, 1);
    Function_Add("sprite_get_xoffset", F_SpriteMeasure<2>, 1);
    Function_Add("sprite_get_yoffset", F_SpriteMeasure<3>, 1);
    Function_Add("sprite_get_number", F_SpriteMeasure<4>, 1);
    Function_Add("sprite_get_bbox_left", F_SpriteMeasure<5>, 1);
    Function_Add("sprite_get_bbox_top", F_SpriteMeasure<6>, 1);
    Function_Add("sprite_get_bbox_right", F_SpriteMeasure<7>, 1);
    Function_Add("sprite_get_bbox_bottom", F_SpriteMeasure<8>, 1);
}
