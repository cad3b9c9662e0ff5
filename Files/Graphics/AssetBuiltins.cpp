// Asset built-ins that change sprite boxes and masks, reload sprites and
// sprite fonts from new sources, and hand out the textures of tile sets.
#include "Files/Graphics/AssetBuiltins.h"
#include "Files/Graphics/Background.h"
#include "Files/Graphics/FontInternal.h"
#include "Files/Graphics/TextureGroups.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Script/Script.h"
#include "Files/World/World.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace {

// Serves script calls that reshape sprite masks, rebuild sprites and fonts, and report texture
// handles or UV arrays. The sprite, tile-set and font-replacing handlers resolve their asset
// through shared helpers that raise the script error and return null or -1, and the handler then
// stops before touching anything. Mask and box edits end in Changed, which passes the new state on
// to the instances. The UV queries all finish in TexturePageEntry_Uvs, which turns a page entry
// into a script array.
const char* RunningName() { return g_CurrentFunction && g_CurrentFunction->name ? g_CurrentFunction->name : "Unknown Function"; }

// The sprite of argument `at`; null after the invalid-reference error.
CSprite* SpriteAt(RValue* args, int at)
{
    // The tag makes a reference to another kind of asset distinguishable from a sprite, and the
    // table's length goes into the error so that it can tell the valid range.
    const int32_t index = Arg_GetRefIndex(args, at, REFTAG_SPRITE);
    if (CSprite* s = Sprite_Get(index)) return s;
    Arg_RaiseInvalidRef(at, REFTAG_SPRITE, index, Sprite_Count());
    return nullptr;
}

// Called after a sprite's box or mask has been altered. The mask is published first, so that
// instances told of the change find the new one; a handler that returns early on bad arguments
// skips both steps.
void Changed(const CSprite* s)
{
    s->PublishMask();
    Instances_SpriteChanged(s->index);
}


// The tile set of argument 0; raises when the index names none.
const CBackground* TilesetArg(RValue* args)
{
    // The index is read as a plain integer, without the reference tag that sprites and fonts use.
    // Callers test for null and leave their result as it was.
    const CBackground* b = Backgrounds_Get(Arg_GetInt32(args, 0));
    if (!b) Error_Raise("Trying to get texture from non-existing tileset.");
    return b;
}

// The checks font_replace_sprite and its _ext form share: the font index in
// range, a font in its slot and an existing sprite; -1 (after the error)
// when one fails.
int32_t ReplacedFont(RValue* args, int32_t* sprite)
{
    // The sprite index is stored for the caller before either check, so it is set even when -1
    // comes back. The font is tested first: with both missing, the font's error is the one raised.
    const int32_t index = Arg_GetRefIndexChecked(args, 0, REFTAG_FONT, Font_Count());
    *sprite = Arg_GetRefIndex(args, 1, REFTAG_SPRITE);
    if (!Font_Get(index)) {
        Error_Raise("Trying to replace non-existing font.");
        return -1;
    }
    if (!Sprite_Get(*sprite)) {
        Error_Raise("Trying to replace font from non-existing sprite.");
        return -1;
    }
    return index;
}

} // namespace

// Sets how a sprite collides: box, box mode, mask shape and alpha tolerance. All arguments are
// read before the sprite is tested, then the kind of sprite decides which modes and shapes are
// accepted. A refused combination returns before the sprite is changed, so a failed call leaves
// the old mask in place.
void F_SpriteCollisionMask(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    CSprite* s = SpriteAt(args, 0);
    const bool separate = Arg_GetInt32(args, 1) > 0;
    const int32_t mode = Arg_GetInt32(args, 2);
    float box[4] = {Arg_GetFloat(args, 3), Arg_GetFloat(args, 4), Arg_GetFloat(args, 5), Arg_GetFloat(args, 6)};
    const int32_t kind = Arg_GetInt32(args, 7);
    // The tolerance is an alpha byte compared in the top byte of a pixel word.
    const uint32_t tolerance = uint32_t(std::clamp(Arg_GetInt32(args, 8), 0, 255)) << 24;
    // Elements 0 and 2 are the horizontal edges, 1 and 3 the vertical ones. Corners given in
    // reverse are put in order: 30, 40, 10, 20 becomes 10, 20, 30, 40.
    if (box[3] < box[1]) std::swap(box[1], box[3]);
    if (box[0] > box[2]) std::swap(box[0], box[2]);
    // A missing sprite has already raised its error in SpriteAt; one without frames ends here
    // silently, as it has nothing to build a mask from.
    if (!s || s->numFrames == 0) return;
    if (s->kind == SPRITE_KIND_SWF || s->kind == SPRITE_KIND_SVG) {
        Error_Raise("sprite_collision_mask: not supported for this sprite type");
        return;
    }
    // Skeleton sprites have no per-pixel mask here: just the full-image and manual modes, and the
    // rectangle and skeleton shapes, pass.
    if (s->kind == SPRITE_KIND_SKELETON) {
        if (mode != BBOX_MODE_FULL && mode != BBOX_MODE_MANUAL) {
            Error_Raise("sprite_collision_mask: bboxmode must be bboxmode_fullimage or bboxmode_manual for Spine sprites");
            return;
        }
        if (kind != MASK_KIND_RECTANGLE && kind != MASK_KIND_SKELETON) {
            Error_Raise("sprite_collision_mask: kind must be bboxkind_rectangular or bboxkind_spine for Spine sprites");
            return;
        }
        // A new mode is stored and the box worked out under it before the given box is applied;
        // the box is then computed once more, so it reflects both the mode and the coordinates.
        if (mode != s->bboxMode) {
            s->bboxMode = mode;
            s->ComputeBoundingBox();
        }
        s->SetBoundingBox(box);
        s->ComputeBoundingBox();
        s->collisionKind = kind == MASK_KIND_RECTANGLE ? SPRITE_COLLISION_BOX : SPRITE_COLLISION_SKELETON;
    } else {
        if (kind == MASK_KIND_SKELETON) {
            Error_Raise("sprite_collision_mask: kind cannot be bboxkind_spine for bitmap sprites");
            return;
        }
        // Any shape but the rectangle counts as precise for the collision test, while the exact
        // shape still goes to SetCollisionMask, which receives it along with the tolerance.
        s->collisionKind = kind == MASK_KIND_RECTANGLE ? SPRITE_COLLISION_BOX : SPRITE_COLLISION_PRECISE;
        s->SetCollisionMask(separate, mode, box, kind, tolerance);
    }
    Changed(s);
}

// sprite_add_ext: a sprite reference to the slot the image loads into
// (index -1 when it cannot be loaded).
void F_SpriteAddExt(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Ref(REFTAG_SPRITE, Sprite_AddExt(Arg_GetString(args, 0), Arg_GetInt32(args, 1), Arg_GetInt32(args, 2),
                                                     Arg_GetInt32(args, 3), Arg_GetBool(args, 4)));
}

void F_SpriteGetTpe(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Number(0);
    if (!SpriteAt(args, 0)) return;
    if ((args[1].kind & VALUE_KIND_MASK) != VALUE_NUMBER) Error_Raise("%s argument %d should be a Real!", RunningName(), 2);
}

// The four coordinates go on in argument order, and are read even when the sprite is missing. The
// collision kind is not assigned here, unlike in F_SpriteCollisionMask.
void F_SpriteSetBbox(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    CSprite* s = SpriteAt(args, 0);
    const float box[4] = {Arg_GetFloat(args, 1), Arg_GetFloat(args, 2), Arg_GetFloat(args, 3), Arg_GetFloat(args, 4)};
    if (!s) return;
    s->SetBoundingBox(box);
    Changed(s);
}

// sprite_replace: a sprite reference whose index is the outcome, 1 loaded,
// 0 not, -1 for a missing sprite.
void F_SpriteReplace(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // The result is set before the lookup, so a missing sprite leaves -1 and the later 0 or 1 is
    // reached only for an existing one.
    result = RValue_Ref(REFTAG_SPRITE, -1);
    const CSprite* s = SpriteAt(args, 0);
    if (!s) return;
    // The two flags are read as reals and count as set above zero: 0.5 is true, 0 and -1 are
    // false.
    const bool ok = Sprite_Replace(s->index, Arg_GetString(args, 1), Arg_GetInt32(args, 2), Arg_GetReal(args, 3) > 0,
                                   Arg_GetReal(args, 4) > 0, Arg_GetInt32(args, 5), Arg_GetInt32(args, 6));
    result = RValue_Ref(REFTAG_SPRITE, ok ? 1 : 0);
}

void F_FontReplaceSprite(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // A failed check in ReplacedFont leaves this 0 as the result; the remaining arguments are read
    // only once font and sprite are known to exist.
    result = RValue_Number(0);
    int32_t sprite = -1;
    const int32_t index = ReplacedFont(args, &sprite);
    if (index < 0) return;
    result = RValue_Bool(Font_ReplaceSprite(index, sprite, Arg_GetInt32(args, 2), Arg_GetBool(args, 3), Arg_GetInt32(args, 4)));
}

// font_replace_sprite_ext: the slot gets a font of the sprite's frames for
// the characters of a text; the old font stays when the new one is no font.
void F_FontReplaceSpriteExt(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Number(0);
    int32_t sprite = -1;
    const int32_t index = ReplacedFont(args, &sprite);
    if (index < 0) return;
    result = RValue_Bool(Font_ReplaceSpriteExt(index, sprite, Arg_GetString(args, 2), Arg_GetBool(args, 3), Arg_GetInt32(args, 4)));
}

void F_TilesetGetTexture(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const CBackground* b = TilesetArg(args);
    if (!b) return;
    // A tile set without a page entry has no texture of its own here.
    result = TextureHandle_Value(Background_PageEntry(b), -1);
}

void F_TilesetGetUvs(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const CBackground* b = TilesetArg(args);
    if (!b) return;
    TexturePageEntry_Uvs(result, Background_PageEntry(b), 8);
}

// The page rectangle's corners are worked in single precision, reciprocal
// first.
void TexturePageEntry_Uvs(RValue& result, const TexturePageEntry* e, int count)
{
    // These defaults stand for the whole texture, untrimmed, and are returned when there is no
    // entry, no texture or a texture without size. The array holds left, top, right, bottom, the x
    // and y offsets, then the cropped share of the full width and height. A count above 8 would
    // read past its end.
    double uv[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    const GPUTexture* t = e ? Texture_Get(e->Get(TexturePageEntry::TEXTURE)) : nullptr;
    if (t && t->width > 0 && t->height > 0) {
        // On a 256 by 128 texture, an entry at (64, 32) sized 32 by 16 gives 0.25, 0.25, 0.375,
        // 0.375.
        const float iw = 1.0f / float(t->width), ih = 1.0f / float(t->height);
        const float x = e->Get(TexturePageEntry::X), y = e->Get(TexturePageEntry::Y);
        uv[0] = x * iw;
        uv[1] = y * ih;
        uv[2] = (x + float(e->Get(TexturePageEntry::WIDTH))) * iw;
        uv[3] = (y + float(e->Get(TexturePageEntry::HEIGHT))) * ih;
        uv[4] = e->Get(TexturePageEntry::X_OFFSET);
        uv[5] = e->Get(TexturePageEntry::Y_OFFSET);
        const double fullW = e->Get(TexturePageEntry::FULL_WIDTH), fullH = e->Get(TexturePageEntry::FULL_HEIGHT);
        // A crop of 32 in a full width of 40 gives 0.8. A full size of zero keeps the default 1
        // instead of dividing by zero.
        if (fullW > 0) uv[6] = e->Get(TexturePageEntry::CROP_WIDTH) / fullW;
        if (fullH > 0) uv[7] = e->Get(TexturePageEntry::CROP_HEIGHT) / fullH;
    }
    RValue_InitArray(&result);
    // Counting down writes the highest index first, so the array has its full length from the
    // first write.
    for (int i = count - 1; i >= 0; --i) {
        RValue v = RValue_Number(uv[i]);
        RValue_ArraySet(&result, &v, nullptr, i);
    }
}

void F_SpriteGetUvs(RValue& result, CInstance* self, CInstance*, int, RValue* args)
{
    const CSprite* s = SpriteAt(args, 0);
    // The cast drops the fraction toward zero, so -0.5 becomes frame 0 and does not count as
    // negative; -1 and below ask for the calling instance's own frame.
    int32_t frame = int32_t(Arg_GetFloat(args, 1));
    if (!s) return;
    if (frame < 0) {
        if (!self || self->m_kind != OBJKIND_INSTANCE) {
            Error_Raise("sprite_get_uvs() can only be called with a negative index from an instance\n");
            return;
        }
        // An image index of 2.7 means frame 2 is showing.
        frame = int32_t(std::floor(Instance_GetImageIndex(self)));
    }
    if (s->kind != SPRITE_KIND_BITMAP) {
        Error_Raise("sprite_get_uvs: not supported for non-bitmap sprites");
        return;
    }
    TexturePageEntry_Uvs(result, s->numFrames > 0 ? s->GetFrameEntry(frame) : nullptr, 8);
}

void F_SpriteGetTexture(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const CSprite* s = SpriteAt(args, 0);
    const int32_t frame = int32_t(Arg_GetFloat(args, 1));
    if (!s) return;
    if (s->kind == SPRITE_KIND_SWF || s->kind == SPRITE_KIND_SVG || s->kind == SPRITE_KIND_SKELETON) {
        // The -1 handle is stored before the error is raised, so the result is already defined at
        // that point.
        result = TextureHandle_Value(nullptr, -1);
        Error_Raise(s->kind == SPRITE_KIND_SKELETON ? "sprite_get_texture: not supported for skeleton based sprites"
                                                    : "sprite_get_texture: not supported for vector sprites");
        return;
    }
    if (s->numFrames <= 0) {
        result = TextureHandle_Value(nullptr, -1);
        return;
    }
    if (const TexturePageEntry* e = s->GetFrameEntry(frame)) {
        result = TextureHandle_Value(e, -1);
        return;
    }
    // A sprite without page entries draws from its own textures.
    const int32_t own = int32_t(s->textures.size());
    // Adding the count before the second remainder keeps negative frames in range: with 4
    // textures, frame -1 gives 3 and frame 5 gives 1. A plain remainder of -1 would index outside
    // the vector.
    const int32_t f = own > 0 ? (frame % own + own) % own : 0;
    result = TextureHandle_Value(nullptr, own > 0 ? s->textures[size_t(f)] : -1);
}

void F_FontGetUvs(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t index = Arg_GetRefIndex(args, 0, REFTAG_FONT);
    if (index < 0 || index >= Font_Count()) Arg_RaiseInvalidRef(0, REFTAG_FONT, index, Font_Count());
    const CFont* font = Font_Get(index);
    // An index within the table can still name a slot emptied by Font_Delete, for which Font_Get
    // returns null.
    if (!font) {
        Error_Raise("trying to get texture from non-existing font");
        return;
    }
    TexturePageEntry_Uvs(result, font->page, 4);
}
