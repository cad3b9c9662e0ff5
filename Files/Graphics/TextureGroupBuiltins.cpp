// The texture-residency built-ins: sprites, textures and whole groups made
// resident ahead of use or released, readiness and group queries, group
// loads and unloads, and the loader's mode.
#include "Files/Graphics/Sprite.h"
#include "Files/Graphics/TextureGroups.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"

#include <cassert>
#include <cstdint>
#include <vector>

namespace {

// Decides between the two forms of the texture built-ins: a string means a group name, anything
// else is read as a texture index. The count is tested first, so args[at] is not read when fewer
// arguments were passed.
bool IsString(const RValue* args, int argc, int at) { return argc > at && args[at].Kind() == VALUE_STRING; }

// Made resident: in use, its own image, its device resources made.
bool Ready(int32_t texture)
{
    const GPUTexture* t = Texture_GetSlot(texture);
    // The null test has to stay first, since an index with no texture gives no t to read flags
    // from. Such an index simply counts as not ready.
    return t && Texture_PageLoaded(texture) && (t->flags & 0x80);
}

// Makes a texture's device image now; false when there is no texture.
bool Prefetch(int32_t texture)
{
    GPUTexture* t = Texture_GetSlot(texture);
    if (!t) return false;
    GPUTexture_Validate(t, true, Texture_MipEnabled());
    // The refresh follows the validation, so the group's status is worked out from the texture's
    // new state.
    TextureGroup_RefreshStatus(TextureGroup_FindByTexture(texture));
    return true;
}

// Releases a texture's device image; it is made again on its next use.
// Vertices waiting to draw with it are drawn first, and a texture being
// drawn into stays.
void Flush(int32_t texture)
{
    GPUTexture* t = Texture_GetSlot(texture);
    if (!t) return;
    // The whole stack of targets is searched, level 0 up to and including the top, because a
    // target lower down is drawn into again once those above it are popped. With a top of 1 that
    // makes eight comparisons. A match leaves without touching the texture or its group's status.
    for (int level = 0; level <= RenderTargets_Top(); ++level)
        for (int slot = 0; slot < 4; ++slot)
            if (RenderTargets_Colour(level, slot) == t) return;
    // sprite_flush and its _multi form have already drained the batch before they get here, but
    // texture_flush has not, so it relies on this test. Asking whether the batch uses t spares a
    // draw for unrelated textures.
    if (VertexBatch_Uses(t)) Graphics_FlushBatch();
    GPUTexture_Flush(t);
    TextureGroup_RefreshStatus(TextureGroup_FindByTexture(texture));
}

// The textures a bitmap sprite's frames draw from, in frame order.
std::vector<int32_t> SpriteTextures(const CSprite* s)
{
    std::vector<int32_t> out;
    // A frame with a page entry gives that entry's texture; otherwise the sprite's own texture at
    // the same position is used, and a frame with neither adds nothing. The result can thus be
    // shorter than numFrames and can repeat a texture: two frames on texture 5 and a third with
    // its own texture 9 give 5, 5, 9.
    for (int32_t f = 0; f < s->numFrames; ++f) {
        if (const TexturePageEntry* e = s->FrameEntry(f)) out.push_back(e->Get(TexturePageEntry::TEXTURE));
        else if (size_t(f) < s->textures.size()) out.push_back(s->textures[size_t(f)]);
    }
    return out;
}

// What sprite_prefetch and sprite_flush (and their _multi forms) do with
// one sprite: -1 when the kind refuses, else 0. Skeleton sprites carry no
// skeleton data in this build.
int SpriteResidency(const CSprite* s, int32_t index, const char* name, bool prefetch)
{
    // Both refusals come before any texture is touched, so -1 means the sprite's textures were
    // left as they were.
    if (s->kind == SPRITE_KIND_SWF || s->kind == SPRITE_KIND_SVG) {
        DebugConsole.Output("%s: not supported for vector sprites (sprite id %d)\n", name, index);
        return -1;
    }
    if (s->kind == SPRITE_KIND_SKELETON) {
        DebugConsole.Output("%s: spine sprite does not have skeleton (sprite id %d)\n", name, index);
        return -1;
    }
    // Holds the latest texture whose prefetch succeeded. For 5, 5, 9 where 9 has no texture it
    // ends as 5; it stays -1 when none succeeded.
    int32_t last = -1;
    for (const int32_t t : SpriteTextures(s)) {
        if (!prefetch) Flush(t);
        else if (Prefetch(t)) last = t;
    }
    if (prefetch) TextureGroup_RefreshStatus(TextureGroup_FindByTexture(last));
    return 0;
}

// The sprite of a value (argument `at` of args); null, after the
// invalid-reference error and the "not found" line, when there is none.
const CSprite* SpriteOf(const RValue* args, int at, const char* name, int32_t* index)
{
    *index = Arg_GetRefIndex(args, at, REFTAG_SPRITE);
    // The index was stored before this lookup, so the caller can still put it in its own messages.
    if (const CSprite* s = Sprite_Get(*index)) return s;
    Arg_RaiseInvalidRef(at, REFTAG_SPRITE, *index, Sprite_Count());
    DebugConsole.Output("%s: Sprite id %d not found\n", name, *index);
    return nullptr;
}

// One body serves both built-ins, with the flag fixed at compile time. The result is -1 only for a
// kind that SpriteResidency refuses; a missing sprite, once reported, gives 0.
template <bool Prefetching>
void F_SpriteResidency(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const char* name = Prefetching ? "sprite_prefetch" : "sprite_flush";
    result = RValue_Number(-1);
    // Waiting vertices are drawn before the sprite is even looked up, while the textures they need
    // are still there.
    if (!Prefetching) Graphics_FlushBatch();
    int32_t index = -1;
    const CSprite* s = SpriteOf(args, 0, name, &index);
    result = RValue_Number(s ? SpriteResidency(s, index, name, Prefetching) : 0);
}

// Works through the array in order and stops at the first refused sprite with -1, while a missing
// one is passed over. For bitmap, missing, vector, bitmap, the first is handled, the second
// reported, the third ends the call and the fourth is never reached. Sprites handled before the
// stop keep their new state.
template <bool Prefetching>
void F_SpriteResidencyMulti(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const char* name = Prefetching ? "sprite_prefetch_multi" : "sprite_flush_multi";
    result = RValue_Number(-1);
    if (args[0].Kind() != VALUE_ARRAY) {
        DebugConsole.Output("%s: parameter should be array of sprite indices\n", name);
        return;
    }
    const ScriptArray* array = args[0].arr;
    // Null elements are accepted when the length is 0, so an empty array passes and gives 0.
    if (!array || (array->length > 0 && !array->elements)) {
        DebugConsole.Output("%s: array parameter invalid\n", name);
        return;
    }
    if (!Prefetching) Graphics_FlushBatch();
    // The elements are copied first: an error raised midway leaves the array alone.
    const std::vector<RValue> elements(array->elements, array->elements + array->length);
    for (size_t i = 0; i < elements.size(); ++i) {
        int32_t index = -1;
        // Each element is handed over as if it were argument 0 of a call, so an invalid-reference
        // error names position 0 and not the place in the array.
        const CSprite* s = SpriteOf(&elements[i], 0, name, &index);
        if (s && SpriteResidency(s, index, name, Prefetching) < 0) return;
    }
    result = RValue_Number(0);
}

void F_TextureIsReady(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (!IsString(args, argc, 0)) {
        result = RValue_Number(Ready(Arg_GetInt32(args, 0)) ? 1 : 0);
        return;
    }
    const TextureGroup* g = TextureGroup_Get(TextureGroup_Find(Arg_GetString(args, 0)));
    if (!g) {
        DebugConsole.Output("texture_is_ready(): Texture group %s not found\n", Arg_GetString(args, 0));
        result = RValue_Number(0);
        return;
    }
    bool ready = true;
    // Once one texture fails, Ready is no longer called for the rest. A group with no textures
    // leaves the flag true and so answers 1.
    for (const int32_t t : g->textures) ready = ready && Ready(t);
    result = RValue_Number(ready ? 1 : 0);
}

void F_TexturePrefetch(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // This -1 stands on every path, successful or not, so a script cannot read the outcome from
    // it; texture_is_ready tells that.
    result = RValue_Number(-1);
    if (!IsString(args, argc, 0)) {
        const int32_t t = Arg_GetInt32(args, 0);
        if (Prefetch(t)) TextureGroup_RefreshStatus(TextureGroup_FindByTexture(t));
        return;
    }
    const int32_t group = TextureGroup_Find(Arg_GetString(args, 0));
    const TextureGroup* g = TextureGroup_Get(group);
    if (!g) {
        DebugConsole.Output("texture_prefetch(): Texture group %s not found\n", Arg_GetString(args, 0));
        return;
    }
    for (const int32_t t : g->textures) Prefetch(t);
    // Prefetch refreshes whichever group it finds for each texture. This call names the group
    // directly, so it is refreshed even when its list is empty.
    TextureGroup_RefreshStatus(group);
}

void F_TextureFlush(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    if (!IsString(args, argc, 0)) {
        const int32_t t = Arg_GetInt32(args, 0);
        // Cancelling comes before the release, so that a load still under way does not bring the
        // texture back afterwards.
        TextureLoadManager_CancelTexture(t);
        Flush(t);
        return;
    }
    const int32_t group = TextureGroup_Find(Arg_GetString(args, 0));
    const TextureGroup* g = TextureGroup_Get(group);
    if (!g) {
        DebugConsole.Output("texture_flush(): Texture group %s not found\n", Arg_GetString(args, 0));
        return;
    }
    // The group's pending work is dropped once, before the loop, for the same reason as in the
    // single-texture form. A member that is currently a render target is still kept by Flush.
    TextureLoadManager_RemovePending(group);
    for (const int32_t t : g->textures) Flush(t);
}

// The four list queries: texture values (pointers holding the index), or
// sprite, font and tile-set references; an empty array for a name no
// group bears.
enum GroupList { LIST_TEXTURES, LIST_SPRITES, LIST_FONTS, LIST_TILESETS };
template <GroupList Which>
void F_TexturegroupGetList(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // Indexed by the GroupList value, so the names must stay in the order of the enum.
    static const char* const kNames[] = {"texturegroup_get_textures", "texturegroup_get_sprites", "texturegroup_get_fonts",
                                         "texturegroup_get_tilesets"};
    result = RValue_Number(-1);
    if (argc != 1) {
        Error_Raise("%s() - needs the name of the texture group", kNames[Which]);
        return;
    }
    const TextureGroup* g = TextureGroup_Get(TextureGroup_Find(Arg_GetString(args, 0)));
    const std::vector<int32_t> none;
    // Bound by reference, so no list is copied. The empty vector is a named local because the
    // reference must stay valid to the end of the function.
    const std::vector<int32_t>& list = !g ? none
                                       : Which == LIST_TEXTURES ? g->textures
                                       : Which == LIST_SPRITES  ? g->sprites
                                       : Which == LIST_FONTS    ? g->fonts
                                                                : g->tilesets;
    // For textures the tag falls through to the tile-set one, but it goes unused there, since
    // those values are built as pointers.
    const int32_t tag = Which == LIST_SPRITES ? REFTAG_SPRITE : Which == LIST_FONTS ? REFTAG_FONT : REFTAG_TILESET;
    result = RValue_Undefined();
    RValue_InitArray(&result);
    // Filled from the back, so the first write is at the highest index: three entries are written
    // at 2, 1, 0. The test compares before it decrements, so an empty list makes no pass and the
    // unsigned counter never enters the body wrapped round.
    for (size_t i = list.size(); i-- > 0;) {
        // The pointer only carries the index in its bits; it is no address and must not be
        // dereferenced.
        RValue v = Which == LIST_TEXTURES ? RValue_Ptr(reinterpret_cast<void*>(intptr_t(list[i]))) : RValue_Ref(tag, list[i]);
        RValue_ArraySet(&result, &v, nullptr, int(i));
    }
}

void F_TexturegroupGetNames(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    std::vector<const TextureGroup*> groups;
    // Indices without a group are skipped, so positions in the result are not group indices: with
    // groups at 0 and 2 only, the names land at 0 and 1.
    for (int32_t i = 0; i < TextureGroup_Count(); ++i)
        if (const TextureGroup* g = TextureGroup_Get(i)) groups.push_back(g);
    RValue_InitArray(&result);
    for (size_t i = groups.size(); i-- > 0;) {
        RValue name = RValue_Undefined();
        RValue_SetString(&name, groups[i]->name.c_str());
        RValue_ArraySet(&result, &name, nullptr, int(i));
        // The local string value is released on each pass, but only after it has been stored in
        // the array.
        ValueFree(&name);
    }
}

// The group a name argument names; -1 (after the line load, unload and
// status print) when none does.
int32_t NamedGroup(const RValue* args, const char* format)
{
    const int32_t group = TextureGroup_Find(Arg_GetString(args, 0));
    // The format must hold exactly one %s, since the name is the only value passed with it.
    if (group < 0) DebugConsole.Output(format, Arg_GetString(args, 0));
    return group;
}

void F_TexturegroupLoad(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    if (!IsString(args, argc, 0)) return;
    const int32_t group = NamedGroup(args, "texturegroup_load(): Texture group \"%s\" not found\n");
    if (group < 0) return;
    // Without a second argument the load prefetches.
    const bool prefetch = argc > 1 ? Arg_GetBool(args, 1) : true;
    result = RValue_Number(TextureLoadManager_LoadGroup(group, prefetch) ? 0 : -1);
}

void F_TexturegroupUnload(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    if (!IsString(args, argc, 0)) return;
    const int32_t group = NamedGroup(args, "texturegroup_load(): Texture group %s not found\n");
    // The result becomes 0 only if the loader accepts the unload; a non-string argument, an
    // unknown name or a refusal leaves -1.
    if (group >= 0 && TextureLoadManager_UnloadGroup(group)) result = RValue_Number(0);
}

void F_TexturegroupGetStatus(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    if (!IsString(args, argc, 0)) return;
    const int32_t group = NamedGroup(args, "texturegroup_load(): Texture group %s not found\n");
    // The loader's status number is passed on unchanged.
    if (group >= 0) result = RValue_Number(TextureLoadManager_GetGroupStatus(group));
}

void F_TexturegroupSetMode(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // The result is always -1. Settings change only for the arguments given, so a call with one
    // argument leaves the debug flags and the default sprite alone.
    result = RValue_Number(-1);
    TextureLoadManagerState& m = TextureLoadManager_State();
    // The sense is inverted: passing true turns implicit loading off.
    if (argc >= 1) m.implicitLoading = !Arg_GetBool(args, 0);
    if (argc >= 2) {
        m.debug = Arg_GetBool(args, 1);
        m.debugRequest = m.debug ? 1 : 0;
    }
    if (argc >= 3) {
        int32_t sprite = Arg_GetInt32(args, 2);
        // An index with no sprite is reported and stored as -1, so defaultSprite never takes an
        // index that failed this lookup.
        if (!Sprite_Get(sprite)) {
            DebugConsole.Output("texturegroup_mode: Specified sprite %d does not exist, switching back to default\n", sprite);
            sprite = -1;
        }
        m.defaultSprite = sprite;
    }
}

void F_TexturegroupExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // The string test guards the lookup, so a non-string argument gives false without being read
    // as a name.
    result = RValue_Bool(IsString(args, argc, 0) && TextureGroup_Find(Arg_GetString(args, 0)) >= 0);
}

void F_TextureDebugMessages(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // Writes to the same loader state as texturegroup_set_mode, but to a separate field from its
    // debug flag.
    TextureLoadManager_State().debugLevel = Arg_GetInt32(args, 0);
    result = RValue_Number(-1);
}

} // namespace

// Each call registers one table, chosen by run, so both runs are needed before all the built-ins
// are available.
void TextureGroup_InitFunctions(int run)
{
    static const BuiltinFunction kSprites[] = {
        {"sprite_prefetch", F_SpriteResidency<true>, 1},
        {"sprite_prefetch_multi", F_SpriteResidencyMulti<true>, 1},
        {"sprite_flush", F_SpriteResidency<false>, 1},
        {"sprite_flush_multi", F_SpriteResidencyMulti<false>, 1},
    };
    // The last column is the argument count. The entries with -1 take a varying number, which is
    // why their functions look at argc before reading the later arguments.
    static const BuiltinFunction kGroups[] = {
        {"texture_is_ready", F_TextureIsReady, 1},
        {"texture_prefetch", F_TexturePrefetch, 1},
        {"texture_flush", F_TextureFlush, 1},
        {"texturegroup_get_textures", F_TexturegroupGetList<LIST_TEXTURES>, 1},
        {"texturegroup_get_sprites", F_TexturegroupGetList<LIST_SPRITES>, 1},
        {"texturegroup_get_fonts", F_TexturegroupGetList<LIST_FONTS>, 1},
        {"texturegroup_get_tilesets", F_TexturegroupGetList<LIST_TILESETS>, 1},
        {"texturegroup_get_names", F_TexturegroupGetNames, 0},
        {"texturegroup_load", F_TexturegroupLoad, -1},
        {"texturegroup_unload", F_TexturegroupUnload, 1},
        {"texturegroup_get_status", F_TexturegroupGetStatus, 1},
        {"texturegroup_set_mode", F_TexturegroupSetMode, -1},
        {"texturegroup_exists", F_TexturegroupExists, 1},
        {"texture_debug_messages", F_TextureDebugMessages, 1},
    };
    switch (run) {
    case TEXTURE_RUN_SPRITES: Function_AddTable(kSprites); break;
    case TEXTURE_RUN_GROUPS: Function_AddTable(kGroups); break;
    // Where assertions are compiled out, an unknown run registers nothing.
    default: assert(!"no such texture run"); break;
    }
}
