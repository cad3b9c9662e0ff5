// Sprite asset built-ins that need no graphics device.
#include "Files/Graphics/AssetBuiltins.h"
#include "Files/Graphics/Sprite.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/IO/Files.h"
#include "Files/Script/Script.h"
#include "Files/World/World.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

CSprite* SpriteArg(RValue* args) { return Sprite_Get(Arg_GetInt32(args, 0)); }

// sprite_exists: undefined, a struct or a reference of another family is no
// sprite; anything else is read as an index.
void F_SpriteExists(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    bool exists = false;
    switch (args[0].kind & VALUE_KIND_MASK) {
    case VALUE_UNDEFINED: case VALUE_OBJECT: break;
    case VALUE_REF: exists = RValue_RefTag(&args[0]) == REFTAG_SPRITE && Sprite_Get(RValue_RefIndex(&args[0])); break;
    default: exists = SpriteArg(args) != nullptr; break;
    }
    result = RValue_Bool(exists);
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

void F_SpriteGetConvexHull(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 1 || argc > 3) {
        Error_Raise("sprite_get_convex_hull takes 1,2 or 3 parameters, called with %d\n", argc);
        return;
    }
    const int32_t sprite = Arg_GetInt32(args, 0);
    const int32_t maxPoints = argc >= 2 && args[1].kind != VALUE_UNDEFINED ? Arg_GetInt32(args, 1) : -1;
    const int32_t frame = argc >= 3 && args[2].kind != VALUE_UNDEFINED ? Arg_GetInt32(args, 2) : 0;
    const std::vector<HullPoint> hull = Sprite_ComputeConvexHull(sprite, maxPoints, frame);
    RValue_InitArray(&result);
    int index = 0;
    for (const HullPoint& p : hull) {
        RValue x = RValue_Number(p.x), y = RValue_Number(p.y);
        RValue_ArraySet(&result, &x, nullptr, index++);
        RValue_ArraySet(&result, &y, nullptr, index++);
    }
}

// An array of structs built in ascending order, or the number 0 for none.
template <typename Item, typename Fill>
RValue StructList(const std::vector<Item>& items, Fill fill)
{
    RValue list = RValue_Number(0);
    if (items.empty()) return list;
    RValue_InitArray(&list);
    for (size_t i = 0; i < items.size(); ++i) {
        CScriptObject* element = Struct_New();
        if (!element) break;
        fill(element, items[i]);
        RValue value;
        value.obj = element;
        value.flags = 0;
        value.kind = VALUE_OBJECT;
        RValue_ArraySet(&list, &value, nullptr, int(i));
    }
    return list;
}

// sprite_get_info's "messages" and "frame_info" of a sprite's sequence: a
// message without text gives an undefined "message", a keyframe without
// data an undefined "image_index"; no first track leaves "frame_info"
// undefined.
void SequenceLists(const SpriteSequenceInfo& sequence, RValue* messages, RValue* frameInfo)
{
    *messages = StructList(sequence.messages, [](CScriptObject* o, const SpriteSequenceMessage& m) {
        o->SetMemberReal("frame", m.frame);
        if (m.hasText) {
            o->SetMemberString("message", m.text.c_str());
        } else {
            RValue none = RValue_Undefined();
            o->SetMember("message", &none, 0);
        }
    });
    if (!sequence.hasFrameTrack) return;
    *frameInfo = StructList(sequence.frames, [](CScriptObject* o, const SpriteSequenceFrame& f) {
        o->SetMemberReal("frame", f.frame);
        o->SetMemberReal("duration", f.duration);
        if (f.hasImage) {
            o->SetMemberReal("image_index", f.imageIndex);
        } else {
            RValue none = RValue_Undefined();
            o->SetMember("image_index", &none, 0);
        }
    });
}

// sprite_get_info for bitmap sprites (vector and skeleton kinds get the
// common members only).
void F_SpriteGetInfo(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    const CSprite* s = SpriteArg(args);
    if (!s) return;
    CScriptObject* info = Struct_New();
    if (!info) return;
    info->SetMemberReal("width", s->width);
    info->SetMemberReal("height", s->height);
    info->SetMemberReal("xoffset", s->xOrigin);
    info->SetMemberReal("yoffset", s->yOrigin);
    info->SetMemberBool("transparent", s->transparent);
    info->SetMemberBool("smooth", s->smooth);
    info->SetMemberBool("preload", s->preload);
    info->SetMemberReal("type", s->kind);
    info->SetMemberReal("bbox_left", s->bbox[0]);
    info->SetMemberReal("bbox_top", s->bbox[1]);
    info->SetMemberReal("bbox_right", s->bbox[2]);
    info->SetMemberReal("bbox_bottom", s->bbox[3]);
    info->SetMemberString("name", s->name ? s->name : "");
    // A bitmap sprite without texture-page entries reports no frames.
    const bool noEntries = s->kind == SPRITE_KIND_BITMAP && (!s->frameEntries || s->frameEntryCount == 0 || !s->frameEntries[0]);
    const int32_t frames = noEntries ? 0 : s->numFrames;
    info->SetMemberReal("num_subimages", frames);
    // A sprite with a sequence of its own is timed by it.
    SpriteSequenceInfo sequence;
    const SpriteSequenceOps& sequenceOps = Sprites_SequenceOps();
    const bool hasSequence = sequenceOps.describe && sequenceOps.describe(Arg_GetInt32(args, 0), &sequence);
    info->SetMemberReal("frame_speed", hasSequence ? sequence.playbackSpeed : s->playbackSpeed);
    info->SetMemberReal("frame_type", hasSequence ? sequence.playbackSpeedType : s->playbackSpeedType);
    info->SetMemberBool("use_mask", s->collisionKind == SPRITE_COLLISION_PRECISE);
    info->SetMemberBool("rotated_bounds", s->collisionKind == SPRITE_COLLISION_ROTATED);
    info->SetMemberReal("num_masks", s->masks ? s->maskCount : s->fileMaskCount);
    if (s->kind == SPRITE_KIND_BITMAP) {
        RValue list = RValue_Number(0);
        if (frames > 0) {
            RValue_InitArray(&list);
            for (int32_t f = 0; f < frames; ++f) {
                const TexturePageEntry* e = f < s->frameEntryCount ? s->frameEntries[f] : nullptr;
                CScriptObject* frame = Struct_New();
                if (!frame) break;
                static const char* const kNames[11] = {"x", "y", "w", "h", "x_offset", "y_offset", "crop_width",
                                                       "crop_height", "original_width", "original_height", "texture"};
                for (int k = 0; k < 11; ++k)
                    frame->SetMemberReal(kNames[k], e ? e->Get(TexturePageEntry::Field(k)) : 0);
                RValue element;
                element.obj = frame;
                element.flags = 0;
                element.kind = VALUE_OBJECT;
                RValue_ArraySet(&list, &element, nullptr, f);
            }
        }
        info->SetMember("frames", &list, 0);
        ValueFree(&list);
    }
    // The sprite's own nine-slice object, not a copy: changing it through
    // the struct changes the sprite.
    RValue none = RValue_Undefined();
    if (s->nineSlice) info->SetMemberObject("nineslice", s->nineSlice, 0);
    else info->SetMember("nineslice", &none, 0);
    RValue messages = RValue_Undefined(), frameInfo = RValue_Undefined();
    if (hasSequence) SequenceLists(sequence, &messages, &frameInfo);
    info->SetMember("messages", &messages, 0);
    info->SetMember("frame_info", &frameInfo, 0);
    ValueFree(&messages);
    ValueFree(&frameInfo);
    result.obj = info;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// sprite_add: a sprite reference to the new sprite (index -1 when none was made).
void F_SpriteAdd(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t index = Sprite_Add(Arg_GetString(args, 0), Arg_GetInt32(args, 1), Arg_GetReal(args, 2) > 0,
                                     Arg_GetReal(args, 3) > 0, Arg_GetInt32(args, 4), Arg_GetInt32(args, 5));
    result = RValue_Ref(REFTAG_SPRITE, index);
}

// The sprite named by argument 0; raises (and gives -1) when there is none.
int32_t CheckedSprite(RValue* args)
{
    const int32_t index = Arg_GetRefIndex(args, 0, REFTAG_SPRITE);
    if (Sprite_Get(index)) return index;
    Arg_RaiseInvalidRef(0, REFTAG_SPRITE, index, Sprite_Count());
    return -1;
}

// The sprite of argument 0, or null after the invalid-reference error.
CSprite* CheckedSpriteRecord(RValue* args) { return Sprite_Get(CheckedSprite(args)); }

void F_SpriteGetBboxMode(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const CSprite* s = CheckedSpriteRecord(args);
    result = RValue_Number(s ? s->bboxMode : -1);
}

// The sprite of argument 0 (its index in *index when asked); null, after the
// invalid-reference error and a "not found" console line, when there is none.
CSprite* FoundSprite(RValue* args, int32_t* index = nullptr)
{
    const int32_t n = CheckedSprite(args);
    if (index) *index = n;
    CSprite* s = Sprite_Get(n);
    if (!s) DebugConsole.Output("Sprite id %d not found\n", Arg_GetRefIndex(args, 0, REFTAG_SPRITE, true));
    return s;
}

// sprite_get_speed and sprite_get_speed_type: -1, with a console line, for a
// missing sprite.
template <bool Type>
void F_SpriteGetSpeed(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const CSprite* s = FoundSprite(args);
    result = RValue_Number(!s ? -1.0 : Type ? double(s->playbackSpeedType) : double(s->playbackSpeed));
}

void F_SpriteSetSpeed(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    CSprite* s = FoundSprite(args);
    if (!s) return;
    s->playbackSpeed = Arg_GetFloat(args, 1);
    s->playbackSpeedType = Arg_GetInt32(args, 2);
    // Its instances animate at the new speed from the next step.
    s->PublishMask();
}

void F_SpriteSetOffset(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t index = CheckedSprite(args);
    CSprite* s = Sprite_Get(index);
    if (!s) return;
    s->xOrigin = Arg_GetInt32(args, 1);
    s->yOrigin = Arg_GetInt32(args, 2);
    s->ComputeRadius();
    s->PublishMask();
    Instances_SpriteChanged(index);
}

void F_SpriteSetBboxMode(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t index = CheckedSprite(args);
    CSprite* s = Sprite_Get(index);
    if (!s) return;
    const int32_t mode = Arg_GetInt32(args, 1);
    if (s->kind == SPRITE_KIND_SKELETON && mode == BBOX_MODE_AUTOMATIC) {
        Error_Raise("sprite_set_bbox_mode: bboxmode_automatic cannot be set on Spine sprites (except via the IDE)");
        return;
    }
    if (mode >= 0 && mode <= 2 && mode != s->bboxMode) {
        s->bboxMode = mode;
        s->ComputeBoundingBox();
        s->PublishMask();
    }
    Instances_SpriteChanged(index);
}

// The sprite of argument `at`; raises the invalid-reference error (and
// gives null) when there is none.
CSprite* CheckedSpriteAt(RValue* args, int at)
{
    const int32_t index = Arg_GetRefIndex(args, at, REFTAG_SPRITE);
    if (CSprite* s = Sprite_Get(index)) return s;
    Arg_RaiseInvalidRef(at, REFTAG_SPRITE, index, Sprite_Count());
    return nullptr;
}

// After an edit: the collision side is published again and the instances
// using the sprite refresh their boxes.
void SpriteEdited(const CSprite* s)
{
    s->PublishMask();
    Instances_SpriteChanged(s->index);
}

// The refusals sprite_assign and sprite_merge share, in their order; false
// when one was raised.
bool CopyAllowed(const CSprite* to, const CSprite* from, const char* name, const char* verb)
{
    if (!to || !from) {
        Error_Raise("Cannot %s to or from non-existing sprite", verb);
        return false;
    }
    const CSprite* sides[2] = {to, from};
    const char* which[2] = {"destination", "source"};
    for (int k = 0; k < 2; ++k)
        if (sides[k]->kind == SPRITE_KIND_SWF || sides[k]->kind == SPRITE_KIND_SVG) {
            Error_Raise("%s: not supported for vector sprites - %s sprite is a vector sprite", name, which[k]);
            return false;
        }
    for (int k = 0; k < 2; ++k)
        if (sides[k]->kind == SPRITE_KIND_SKELETON) {
            Error_Raise("%s: not supported for skeleton based sprites - %s sprite is a skeleton sprite", name, which[k]);
            return false;
        }
    return true;
}

// sprite_duplicate: a reference to a new sprite copied from the source.
void F_SpriteDuplicate(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Ref(REFTAG_SPRITE, -1);
    const CSprite* s = CheckedSpriteAt(args, 0);
    if (!s) return;
    if (s->kind == SPRITE_KIND_SWF || s->kind == SPRITE_KIND_SVG) {
        Error_Raise("sprite_duplicate: not supported for vector sprites");
        return;
    }
    if (s->kind == SPRITE_KIND_SKELETON) {
        Error_Raise("sprite_duplicate: not supported for skeleton based sprites");
        return;
    }
    result = RValue_Ref(REFTAG_SPRITE, Sprite_Duplicate(s->index));
}

// sprite_assign: the destination becomes a copy of the source and keeps its
// own index and name.
void F_SpriteAssign(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    CSprite* to = CheckedSpriteAt(args, 0);
    const CSprite* from = CheckedSpriteAt(args, 1);
    if (!CopyAllowed(to, from, "sprite_assign", "assign")) return;
    to->Assign(*from);   // Assign keeps the destination's index and name
    SpriteEdited(to);
}

// sprite_merge: the source's frames appended to the destination.
void F_SpriteMerge(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    CSprite* to = CheckedSpriteAt(args, 0);
    const CSprite* from = CheckedSpriteAt(args, 1);
    if (!CopyAllowed(to, from, "sprite_merge", "merge")) return;
    to->AddFromSprite(*from);
    SpriteEdited(to);
}

void F_SpriteSetAlphaFromSprite(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    CSprite* to = CheckedSpriteAt(args, 0);
    const CSprite* from = CheckedSpriteAt(args, 1);
    if (!to || !from) return;
    if (to->kind != SPRITE_KIND_BITMAP) {
        Error_Raise("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to change is a vector sprite");
        return;
    }
    if (from->kind != SPRITE_KIND_BITMAP) {
        Error_Raise("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to derive transparency from is a vector sprite");
        return;
    }
    to->SetAlphaFromSprite(*from);
    SpriteEdited(to);
}

// The region (x, y, w, h) of the surface of argument `at` as RGBA rows; null
// when it cannot be read. The caller frees with std::free.
uint8_t* SurfaceRegion(RValue* args, int at, int32_t w, int32_t h)
{
    const int32_t surface = Arg_GetRefIndex(args, at, REFTAG_SURFACE);
    return GR_Surface_Screenshot_Part(surface, Arg_GetInt32(args, at + 1), Arg_GetInt32(args, at + 2), w, h);
}

// sprite_create_from_surface: a reference to a new one-frame sprite (-1 and
// no new slot for a region of no size).
void F_SpriteCreateFromSurface(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t w = Arg_GetInt32(args, 3), h = Arg_GetInt32(args, 4);
    result = RValue_Ref(REFTAG_SPRITE, -1);
    if (w <= 0 || h <= 0) return;
    const int32_t index = Sprite_CreateNew(nullptr);
    result = RValue_Ref(REFTAG_SPRITE, index);
    uint8_t* region = SurfaceRegion(args, 0, w, h);
    if (!region) return;
    const bool removeback = Arg_GetReal(args, 5) > 0;
    CSprite* s = Sprite_Get(index);
    s->CreateFromSurface(region, w, h, removeback, Arg_GetReal(args, 6) > 0, Arg_GetInt32(args, 7), Arg_GetInt32(args, 8), !removeback);
    std::free(region);
    SpriteEdited(s);
}

// sprite_add_from_surface: the region appended as a new frame, scaled to the
// sprite's size.
void F_SpriteAddFromSurface(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    CSprite* s = CheckedSpriteAt(args, 0);
    if (!s) return;
    if (s->kind != SPRITE_KIND_BITMAP) {
        Error_Raise("sprite_add_from_surface: not supported with vector sprites");
        return;
    }
    if (s->bitmapCount == 0) {
        Error_Raise("sprite_add_from_surface() requires the destination sprite to have been duplicated");
        return;
    }
    const int32_t w = Arg_GetInt32(args, 4), h = Arg_GetInt32(args, 5);
    uint8_t* region = w > 0 && h > 0 ? SurfaceRegion(args, 1, w, h) : nullptr;
    if (!region) return;
    const bool removeback = Arg_GetReal(args, 6) > 0;
    s->AddFromSurface(region, w, h, removeback, Arg_GetReal(args, 7) > 0, !removeback);
    std::free(region);
    SpriteEdited(s);
}

// sprite_get_nineslice: the sprite's own nine-slice (one is made and
// attached when it has none), not a copy; -1 for a missing sprite.
void F_SpriteGetNineSlice(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    if (argc != 1) {
        Error_Raise("Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
        return;
    }
    CSprite* s = FoundSprite(args);
    if (!s) return;
    if (!s->nineSlice) {
        NineSlice* made = NineSlice_Create();
        if (!made) return;
        s->SetNineSlice(made);   // disabled: the collision side stays as it is
    }
    result.obj = s->nineSlice;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// sprite_set_nineslice: attaches the very nine-slice given (it may serve
// several sprites); -1 detaches; anything else is only reported. Always -1.
void F_SpriteSetNineSlice(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    if (argc != 2) {
        Error_Raise("Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
        return;
    }
    int32_t index = -1;
    CSprite* s = FoundSprite(args, &index);
    if (!s) return;
    NineSlice* slice = NineSlice_FromValue(&args[1]);
    const uint32_t k = args[1].Kind();
    const bool number = k == VALUE_NUMBER || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL;
    const bool detach = number && RValue_ToReal(&args[1]) == -1;
    if (!slice && !detach) {
        DebugConsole.Output("Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n");
        return;
    }
    s->SetNineSlice(slice);
    // The collision side follows the slice (or its absence).
    s->PublishMask();
    Instances_SpriteChanged(index);
}

// sprite_nineslice_create: a new nine-slice with the default settings.
void F_SpriteNineSliceCreate(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Undefined();
    NineSlice* made = NineSlice_Create();
    if (!made) return;
    result.obj = made;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// sprite_set_cache_size and sprite_set_cache_size_ext: no cache to size; 0.
void F_SpriteSetCacheSize(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Number(0); }

// sprite_delete: 1 or 0 for a sprite added at run time; a sprite of the game
// file stays (-1).
void F_SpriteDelete(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t index = CheckedSprite(args);
    const CSprite* s = Sprite_Get(index);
    result = RValue_Number(!s ? 0 : s->fromGameFile ? -1 : Sprite_Delete(index) ? 1 : 0);
}

// The sprite of argument 0 when it is a bitmap sprite; raises "<name>: not
// supported for vector sprites" for the other kinds.
const CSprite* BitmapSpriteArg(RValue* args, const char* name)
{
    const CSprite* s = Sprite_Get(CheckedSprite(args));
    if (s && s->kind != SPRITE_KIND_BITMAP) {
        Error_Raise("%s: not supported for vector sprites", name);
        return nullptr;
    }
    return s;
}

// sprite_save(ind, subimg, fname): one frame of a sprite made or edited at
// run time as a PNG file of the save area.
void F_SpriteSave(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const CSprite* s = BitmapSpriteArg(args, "sprite_save");
    if (!s) return;
    const int32_t frame = Arg_GetInt32(args, 1);
    const char* name = Arg_GetString(args, 2);
    CBitmap* bitmap = frame >= 0 && frame < s->numFrames && frame < s->bitmapCount && s->frameBitmaps
                          ? SpriteSave_GetBitmap(s->frameBitmaps[frame])
                          : nullptr;
    if (!bitmap) {
        DebugConsole.Output("sprite_save() failed - no bitmap data available\n");
        return;
    }
    // The bitmap's own size: a frame that differs from the sprite's is never
    // read past its rows.
    write_png_file(name, bitmap->Lock(0, nullptr, nullptr), bitmap->GetWidth(), bitmap->GetHeight(), -1);
    delete bitmap;
}

// sprite_save_strip(ind, fname): every frame side by side on opaque black.
void F_SpriteSaveStrip(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const CSprite* s = BitmapSpriteArg(args, "sprite_save_strip");
    if (!s) return;
    const char* name = Arg_GetString(args, 1);
    if (s->numFrames <= 0) return;
    CBitmap strip;
    strip.SetFormat(7);
    strip.SetWidth(int32_t(std::min<int64_t>(std::max<int64_t>(int64_t(s->width) * s->numFrames, 1), INT32_MAX)));
    strip.SetHeight(std::max(s->height, 1));
    int64_t stride = 0;
    uint8_t* rows = Image_SizeAllowed(strip.GetWidth(), strip.GetHeight()) ? strip.Lock(0, nullptr, &stride) : nullptr;
    if (!rows) return;
    const uint32_t black = 0xFF000000u;
    for (int64_t i = 0; i < stride / 4 * strip.GetHeight(); ++i) std::memcpy(rows + i * 4, &black, 4);
    for (int32_t f = 0; f < s->numFrames; ++f) {
        const FrameBitmap* b = f < s->bitmapCount && s->frameBitmaps ? s->frameBitmaps[f] : nullptr;
        if (!b || b->pixelKind != 1 || !b->pixels) {
            DebugConsole.Output("sprite_save_strip() failed - Missing bitmap data\n");
            return;
        }
        // A frame is copied only within its own rows and its cell of the strip.
        const int64_t w = std::min(b->width, s->width), h = std::min(b->height, strip.GetHeight());
        for (int64_t y = 0; y < h; ++y)
            std::memcpy(rows + y * stride + int64_t(f) * s->width * 4, b->pixels + y * b->width * 4, size_t(w) * 4);
    }
    write_png_file(name, rows, strip.GetWidth(), strip.GetHeight(), -1);
}

// texture_global_scale: the scale PNG textures are shrunk by when decoded.
void F_TextureGlobalScale(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t scale = Arg_GetInt32(args, 0);
    if (scale < 1 || (scale & (scale - 1)) != 0) {
        Error_Raise("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
        return;
    }
    TextureGlobalScale_Set(scale);
}

// ---- the sprite-drawing built-ins ----------------------------------------

// The sprite a draw built-in names; a missing one raises "Unable to render
// sprite" after the invalid-reference error (seen when errors go on).
const CSprite* DrawTarget(CInstance* self, RValue* args, float* frame)
{
    int32_t index = -1;
    Sprite_GetDrawArgs(args, self, &index, frame);
    const CSprite* s = Sprite_Get(index);
    if (!s) Error_Raise("Unable to render sprite %d\n", index);
    return s;
}

// The refusals of the draws that have no vector or skeleton form: true when
// the sprite may be drawn.
bool Supported(const CSprite* s, const char* vectorText, const char* skeletonText)
{
    if (vectorText && (s->kind == SPRITE_KIND_SWF || s->kind == SPRITE_KIND_SVG)) {
        Error_Raise("%s", vectorText);
        return false;
    }
    if (skeletonText && s->kind == SPRITE_KIND_SKELETON) {
        Error_Raise("%s", skeletonText);
        return false;
    }
    return true;
}

float DrawAlpha() { return float(Draw_State().alpha) / 255.0f; }
float F(RValue* args, int i) { return Arg_GetFloat(args, i); }
uint32_t Colour(RValue* args, int i) { return Arg_GetUInt32(args, i); }

void F_DrawSelf(RValue&, CInstance* self, CInstance*, int, RValue*)
{
    if (!self || self->m_kind != OBJKIND_INSTANCE) {
        Error_Raise("draw_self() can only be called from an instance\n");
        return;
    }
    const CSprite* s = Sprite_Get(self->spriteIndex);
    // A skeleton sprite draws the instance's own pose.
    if (s && s->kind == SPRITE_KIND_SKELETON) s->DrawForInstance(self);
    else if (s)
        s->Draw(Instance_GetImageIndex(self), self->x, self->y, self->imageXScale, self->imageYScale, self->imageAngle, self->imageBlend,
                self->imageAlpha);
}

void F_DrawSprite(RValue&, CInstance* self, CInstance*, int, RValue* args)
{
    float frame = 0;
    if (const CSprite* s = DrawTarget(self, args, &frame)) s->DrawSimple(frame, F(args, 2), F(args, 3));
}

void F_DrawSpriteExt(RValue&, CInstance* self, CInstance*, int, RValue* args)
{
    float frame = 0;
    if (const CSprite* s = DrawTarget(self, args, &frame))
        s->Draw(frame, F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), Colour(args, 7), F(args, 8));
}

void F_DrawSpritePos(RValue&, CInstance* self, CInstance*, int, RValue* args)
{
    float frame = 0;
    int32_t index = -1;
    Sprite_GetDrawArgs(args, self, &index, &frame);
    const CSprite* s = Sprite_Get(index);
    if (!s) {
        Error_Raise("Trying to draw non-existing sprite.");
        return;
    }
    if (!Supported(s, "draw_sprite_pos: not supported for vector sprites", "draw_sprite_pos: not supported for skeleton based sprites"))
        return;
    s->DrawPos(frame, F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7), F(args, 8), F(args, 9), F(args, 10));
}

template <bool Ext>
void F_DrawSpriteStretched(RValue&, CInstance* self, CInstance*, int, RValue* args)
{
    float frame = 0;
    const CSprite* s = DrawTarget(self, args, &frame);
    if (!s || !Supported(s, nullptr, Ext ? "draw_sprite_stretched_ext: not supported for skeleton based sprites"
                                          : "draw_sprite_stretched: not supported for skeleton based sprites"))
        return;
    s->DrawStretched(frame, F(args, 2), F(args, 3), F(args, 4), F(args, 5), Ext ? Colour(args, 6) : 0xFFFFFF,
                     Ext ? F(args, 7) : DrawAlpha());
}

template <bool Ext>
void F_DrawSpritePart(RValue&, CInstance* self, CInstance*, int, RValue* args)
{
    float frame = 0;
    int32_t index = -1;
    Sprite_GetDrawArgs(args, self, &index, &frame);
    const CSprite* s = Sprite_Get(index);
    if (!s || !Supported(s, Ext ? "draw_sprite_part_ext: not supported for vector sprites" : "draw_sprite_part: not supported for vector sprites",
                         Ext ? "draw_sprite_part_ext: not supported for skeleton based sprites"
                             : "draw_sprite_part: not supported for skeleton based sprites"))
        return;
    s->DrawPart(frame, F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7), Ext ? F(args, 8) : 1,
                Ext ? F(args, 9) : 1, Ext ? Colour(args, 10) : 0xFFFFFF, Ext ? F(args, 11) : DrawAlpha());
}

void F_DrawSpriteGeneral(RValue&, CInstance* self, CInstance*, int, RValue* args)
{
    float frame = 0;
    int32_t index = -1;
    Sprite_GetDrawArgs(args, self, &index, &frame);
    const CSprite* s = Sprite_Get(index);
    if (!s || !Supported(s, "draw_sprite_general: not supported for vector sprites",
                         "draw_sprite_general: not supported for skeleton based sprites"))
        return;
    s->DrawGeneral(frame, F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7), F(args, 8), F(args, 9), F(args, 10),
                   Colour(args, 11), Colour(args, 12), Colour(args, 13), Colour(args, 14), F(args, 15));
}

template <bool Ext>
void F_DrawSpriteTiled(RValue&, CInstance* self, CInstance*, int, RValue* args)
{
    float frame = 0;
    const CSprite* s = DrawTarget(self, args, &frame);
    if (!s || !Supported(s, nullptr, Ext ? "draw_sprite_tiled_ext: not supported for skeleton based sprites"
                                          : "draw_sprite_tiled: not supported for skeleton based sprites"))
        return;
    if (!Room_Current) return;
    s->DrawTiled(frame, F(args, 2), F(args, 3), Ext ? F(args, 4) : 1, Ext ? F(args, 5) : 1, true, true, 0, 0, float(Room_Current->width),
                 float(Room_Current->height), Ext ? Colour(args, 6) : 0xFFFFFF, Ext ? F(args, 7) : DrawAlpha());
}

} // namespace

void Sprite_InitAssetFunctions(int run)
{
    // The sprite runs of the asset built-ins, each in its fixed order.
    static const BuiltinFunction kQueries[] = {
        {"sprite_exists", F_SpriteExists, 1},
        {"sprite_get_name", F_SpriteGetName, 1},
        {"sprite_get_number", F_SpriteMeasure<4>, 1},
        {"sprite_get_width", F_SpriteMeasure<0>, 1},
        {"sprite_get_height", F_SpriteMeasure<1>, 1},
        {"sprite_get_xoffset", F_SpriteMeasure<2>, 1},
        {"sprite_get_yoffset", F_SpriteMeasure<3>, 1},
        {"sprite_get_bbox_mode", F_SpriteGetBboxMode, 1},
        {"sprite_get_bbox_left", F_SpriteMeasure<5>, 1},
        {"sprite_get_bbox_right", F_SpriteMeasure<7>, 1},
        {"sprite_get_bbox_top", F_SpriteMeasure<6>, 1},
        {"sprite_get_bbox_bottom", F_SpriteMeasure<8>, 1},
        {"sprite_collision_mask", F_SpriteCollisionMask, 9},
        {"sprite_set_cache_size", F_SpriteSetCacheSize, 2},
        {"sprite_set_cache_size_ext", F_SpriteSetCacheSize, 3},
    };
    static const BuiltinFunction kChanges[] = {
        {"sprite_get_tpe", F_SpriteGetTpe, 2},
        {"sprite_set_offset", F_SpriteSetOffset, 3},
        {"sprite_set_bbox_mode", F_SpriteSetBboxMode, 2},
        {"sprite_set_bbox", F_SpriteSetBbox, 5},
        {"sprite_set_alpha_from_sprite", F_SpriteSetAlphaFromSprite, 2},
        {"sprite_add", F_SpriteAdd, 6},
        {"sprite_add_ext", F_SpriteAddExt, 5},
        {"sprite_create_from_surface", F_SpriteCreateFromSurface, 9},
        {"sprite_add_from_surface", F_SpriteAddFromSurface, 8},
        {"sprite_replace", F_SpriteReplace, 7},
        {"sprite_save_strip", F_SpriteSaveStrip, 2},
        {"sprite_delete", F_SpriteDelete, 1},
        {"sprite_duplicate", F_SpriteDuplicate, 1},
        {"sprite_assign", F_SpriteAssign, 2},
        {"sprite_merge", F_SpriteMerge, 2},
        {"sprite_save", F_SpriteSave, 3},
    };
    static const BuiltinFunction kSpeeds[] = {
        {"sprite_set_speed", F_SpriteSetSpeed, 3},
        {"sprite_get_speed_type", F_SpriteGetSpeed<true>, 1},
        {"sprite_get_speed", F_SpriteGetSpeed<false>, 1},
        {"sprite_get_nineslice", F_SpriteGetNineSlice, 1},
        {"sprite_set_nineslice", F_SpriteSetNineSlice, 2},
        {"sprite_nineslice_create", F_SpriteNineSliceCreate, 0},
    };
    switch (run) {
    case SPRITE_RUN_QUERIES: Function_AddTable(kQueries); break;
    case SPRITE_RUN_CHANGES: Function_AddTable(kChanges); break;
    case SPRITE_RUN_SPEEDS: Function_AddTable(kSpeeds); break;
    default: assert(!"no such sprite run"); break;
    }
}

void Sprite_InitFunctions()
{
    static const BuiltinFunction kBuiltins[] = {
        {"sprite_get_convex_hull", F_SpriteGetConvexHull, -1},
        {"sprite_get_info", F_SpriteGetInfo, 1},
        {"sprite_get_uvs", F_SpriteGetUvs, 2},
        {"sprite_get_texture", F_SpriteGetTexture, 2},
        {"texture_global_scale", F_TextureGlobalScale, 1},
    };
    Function_AddTable(kBuiltins);
}

bool Sprite_GetDrawArgs(const RValue* args, CInstance* self, int32_t* sprite, float* frame)
{
    *frame = Arg_GetFloat(args, 1);
    if (self && self->m_kind == OBJKIND_INSTANCE && *frame < 0) *frame = Instance_GetImageIndex(self);
    const int32_t index = Arg_GetRefIndex(args, 0, REFTAG_SPRITE);
    if (index < 0 || index >= Sprite_Count() || !Sprite_Get(index)) Arg_RaiseInvalidRef(0, REFTAG_SPRITE, index, Sprite_Count());
    *sprite = index;
    return true;
}

void Sprite_InitDrawFunctions()
{
    static const BuiltinFunction kBuiltins[] = {
        {"draw_self", F_DrawSelf, 0},
        {"draw_sprite", F_DrawSprite, 4},
        {"draw_sprite_ext", F_DrawSpriteExt, 9},
        {"draw_sprite_pos", F_DrawSpritePos, 11},
        {"draw_sprite_stretched", F_DrawSpriteStretched<false>, 6},
        {"draw_sprite_stretched_ext", F_DrawSpriteStretched<true>, 8},
        {"draw_sprite_part", F_DrawSpritePart<false>, 8},
        {"draw_sprite_part_ext", F_DrawSpritePart<true>, 12},
        {"draw_sprite_general", F_DrawSpriteGeneral, 16},
        {"draw_sprite_tiled", F_DrawSpriteTiled<false>, 4},
        {"draw_sprite_tiled_ext", F_DrawSpriteTiled<true>, 8},
    };
    Function_AddTable(kBuiltins);
}
