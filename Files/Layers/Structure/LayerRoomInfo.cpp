// The "layers" member of room_get_info: one struct per layer of the room in
// list order, with its effect and, when asked, its elements and tiles.
#include "Files/Layers/Structure/LayerStructureState.h"
#include "Files/GameData/GameData.h"
#include "Files/Script/Script.h"
#include "Files/World/World.h"
#include "Platform/MemoryManager.h"
#include <climits>
#include <cstring>

namespace {

// The function index of a value holding a method, else -1.
double MethodIndex(const RValue& value)
{
    // Only the masked kind bits are compared, and obj is tested for null before m_kind is read, so
    // the order of the tests matters. A script held as a plain number fails the first test and
    // gives -1, whatever number it holds.
    if ((value.kind & VALUE_KIND_MASK) != VALUE_OBJECT || !value.obj || value.obj->m_kind != OBJKIND_METHOD) return -1;
    return Method_GetFunctionIndex(&value);
}

// The index goes in unchecked: a sprite index of -1 becomes a sprite reference holding -1, not a
// plain number, so scripts get the same type of value whether or not something is set.
void SetRef(CScriptObject* s, const char* key, int32_t tag, int32_t index)
{
    const RValue ref = RValue_Ref(tag, index);
    s->SetMember(key, &ref, 0);
}

// Builds the struct from the inside out: each parameter's values are stored in the parameter, the
// parameters in the effect, and the effect in the layer last. If the outer struct cannot be made,
// the layer simply gets no effectInfo member.
void DescribeEffect(CScriptObject* layerInfo, const LayerEffectParams& fx)
{
    CScriptObject* s = Struct_New();
    if (!s) return;
    s->SetMemberString("name", fx.effectName ? fx.effectName : "");
    s->SetMemberBool("singleLayerOnly", fx.affectsSingleLayer);
    RoomInfoList params;
    // A null entries pointer ends the loop at once whatever count says, and effectParams is then
    // stored from an empty list.
    for (int32_t p = 0; fx.entries && p < fx.count; ++p) {
        const EffectParamEntry& e = fx.entries[p];
        CScriptObject* param = Struct_New();
        // Giving up here still keeps the parameters already pushed, because the list is stored
        // after the loop.
        if (!param) break;
        param->SetMemberString("name", e.name ? e.name : "");
        RoomInfoList values;
        for (int32_t k = 0; e.values && k < e.count; ++k) {
            // Starts as the number 0, so a parameter of a type not handled below still yields one
            // entry per value, all of them 0.
            RValue v = RValue_Number(0);
            // The type decides how the untyped values block is indexed: floats, 32-bit integers,
            // single bytes or string pointers. Reading with the wrong case would also step by the
            // wrong width. For type 3, the bytes 0, 1 and 5 come out as false, true and true.
            switch (e.type) {
            case 1: v = RValue_Number(static_cast<const float*>(e.values)[k]); break;
            case 2: v = RValue_Int32(static_cast<const int32_t*>(e.values)[k]); break;
            case 3: v = RValue_Bool(static_cast<const uint8_t*>(e.values)[k] != 0); break;
            // The value is reset to undefined before the string is set, so RValue_SetString does
            // not start from the number placed there above.
            case 4: RValue_SetString(&(v = RValue_Undefined()), static_cast<char* const*>(e.values)[k]); break;
            default: break;
            }
            values.Push(v);
            // Releases the loop's own hold on the value in each round, which matters for type 4,
            // where it carries a string.
            ValueFree(&v);
        }
        values.Store(param, "values");
        params.Push(RoomInfo_StructValue(param));
    }
    params.Store(s, "effectParams");
    const RValue value = RoomInfo_StructValue(s);
    layerInfo->SetMember("effectInfo", &value, 0);
}

// The tilemap's cells as int64 values in row order: run-length packed when
// they lie in the game file, else a plain array. Decoding stops at
// width x height cells and at the end of the packed bytes.
void DescribeTiles(CScriptObject* s, const CLayerTilemapElement& t)
{
    // Becomes an array straight away, so the tiles member is an empty array, not undefined, for a
    // tilemap without usable cells.
    RValue tiles = RValue_Undefined();
    RValue_InitArray(&tiles);
    // Both sides must be positive before multiplying: -2 by -3 would otherwise pass as 6 cells.
    // The product is taken in 64 bits so that it cannot wrap before the limit check below.
    const uint64_t count = t.width > 0 && t.height > 0 ? uint64_t(t.width) * uint64_t(t.height) : 0;
    if (count > 0 && count <= uint64_t(INT_MAX) && t.cells) {
        const RValue zero = RValue_Int64(0);
        // Writing the last index first gives the array its full length before the loop fills it: a
        // 4 x 3 map sets index 11 first. The length therefore holds even if unpacking gets no
        // memory. The INT_MAX limit above keeps this index within int.
        RValue_ArraySet(&tiles, &zero, nullptr, int(count - 1));
        const uint32_t* cells = t.cells;
        uint32_t* unpacked = nullptr;
        if (Layers_InGameFile(t.cells)) {
            // Four bytes per cell, so 12 cells take 48 bytes. The unpacked copy is temporary, and
            // the tilemap keeps pointing at its packed data.
            unpacked = static_cast<uint32_t*>(MemMgr_Alloc(count * 4));
            if (unpacked) Tilemap_UnpackCells(reinterpret_cast<const uint8_t*>(t.cells), t.packedLength, unpacked, count);
            // Assigned even when the allocation failed: cells is then null and the loop below is
            // skipped, so packed bytes are never read as if they were plain cells.
            cells = unpacked;
        }
        for (uint64_t i = 0; cells && i < count; ++i) {
            // Widening from unsigned keeps a cell with its top bit set positive: 0x80000000
            // becomes 2147483648, not a negative number.
            const RValue v = RValue_Int64(int64_t(cells[i]));
            RValue_ArraySet(&tiles, &v, nullptr, int(i));
        }
        // Frees only the temporary copy. For cells that were already plain this pointer is still
        // null, and t.cells stays with the tilemap.
        MemMgr_Free(unpacked);
    }
    s->SetMember("tiles", &tiles, 0);
    ValueFree(&tiles);
}

// Adds the members that depend on the element's kind; DescribeLayer has already set name, id and
// type. Each cast relies on Kind() matching the real class, so a new kind needs its own case here,
// and until then it shows only the common members.
void DescribeElement(CScriptObject* s, const CLayerElement* e, bool tiles)
{
    switch (e->Kind()) {
    case LAYER_ELEMENT_BACKGROUND: {
        static const BackgroundSettings kNone;
        const auto* b = static_cast<const CLayerBackgroundElement*>(e);
        // A background without settings is described with default ones, so its struct has the same
        // members as any other.
        const BackgroundSettings& g = b->settings ? *b->settings : kNone;
        s->SetMemberBool("visible", g.visible);
        SetRef(s, "sprite_index", REFTAG_SPRITE, g.spriteIndex);
        s->SetMemberBool("htiled", g.tileH);
        s->SetMemberBool("vtiled", g.tileV);
        s->SetMemberReal("xscale", g.xScale);
        s->SetMemberReal("yscale", g.yScale);
        s->SetMemberBool("stretch", g.stretch);
        s->SetMemberReal("blendColour", g.colour);
        s->SetMemberReal("blendAlpha", g.alpha);
        s->SetMemberReal("image_index", g.imageIndex);
        s->SetMemberReal("image_speed", g.imageSpeed);
        s->SetMemberReal("speed_type", g.speedType);
        break;
    }
    case LAYER_ELEMENT_INSTANCE:
        // Gives the stored id as a reference without looking the instance up.
        SetRef(s, "inst_id", REFTAG_INSTANCE, static_cast<const CLayerInstanceElement*>(e)->instanceId);
        break;
    case LAYER_ELEMENT_SPRITE: {
        const auto* p = static_cast<const CLayerSpriteElement*>(e);
        SetRef(s, "sprite_index", REFTAG_SPRITE, p->spriteIndex);
        s->SetMemberReal("image_index", p->imageIndex);
        s->SetMemberReal("image_speed", p->imageSpeed);
        s->SetMemberReal("speed_type", p->speedType);
        s->SetMemberReal("image_xscale", p->xScale);
        s->SetMemberReal("image_yscale", p->yScale);
        s->SetMemberReal("image_angle", p->angle);
        s->SetMemberReal("image_blend", p->colour);
        s->SetMemberReal("image_alpha", p->alpha);
        s->SetMemberReal("x", p->x);
        s->SetMemberReal("y", p->y);
        break;
    }
    case LAYER_ELEMENT_TILEMAP: {
        const auto* t = static_cast<const CLayerTilemapElement*>(e);
        s->SetMemberReal("x", t->x);
        s->SetMemberReal("y", t->y);
        s->SetMemberReal("width", t->width);
        s->SetMemberReal("height", t->height);
        s->SetMemberReal("data_mask", t->tileMask);
        SetRef(s, "tileset_index", REFTAG_TILESET, t->tileSet);
        if (tiles) DescribeTiles(s, *t);
        break;
    }
    case LAYER_ELEMENT_PARTICLES: {
        const auto* p = static_cast<const CLayerParticleElement*>(e);
        s->SetMemberReal("x", p->x);
        s->SetMemberReal("y", p->y);
        // This refers to the asset the element names, not to its running system, which
        // layer_particle_get_instance reports from systemHandle.
        SetRef(s, "ps", REFTAG_PARTICLE_SYSTEM_RESOURCE, p->assetIndex);
        s->SetMemberReal("xscale", p->xScale);
        s->SetMemberReal("yscale", p->yScale);
        s->SetMemberReal("angle", p->angle);
        s->SetMemberReal("blend", p->colour);
        s->SetMemberReal("alpha", p->alpha);
        break;
    }
    case LAYER_ELEMENT_TILE: {
        const auto* t = static_cast<const CLayerTileElement*>(e);
        s->SetMemberBool("visible", t->tileVisible);
        SetRef(s, "sprite_index", REFTAG_SPRITE, t->spriteIndex);
        s->SetMemberReal("x", t->x);
        s->SetMemberReal("y", t->y);
        s->SetMemberReal("width", t->width);
        s->SetMemberReal("height", t->height);
        s->SetMemberReal("image_xscale", t->xScale);
        s->SetMemberReal("image_yscale", t->yScale);
        s->SetMemberReal("image_angle", t->angle);
        s->SetMemberReal("image_blend", t->colour);
        s->SetMemberReal("image_alpha", int32_t(t->alpha));
        s->SetMemberReal("xo", t->sourceLeft);
        s->SetMemberReal("yo", t->sourceTop);
        break;
    }
    case LAYER_ELEMENT_SEQUENCE: {
        const auto* q = static_cast<const CLayerSequenceElement*>(e);
        SetRef(s, "seq_id", REFTAG_SEQUENCE, q->sequenceIndex);
        s->SetMemberReal("image_speed", q->speedScale);
        s->SetMemberReal("speedType", q->speedType);
        s->SetMemberReal("image_xscale", q->xScale);
        s->SetMemberReal("image_yscale", q->yScale);
        s->SetMemberReal("image_angle", q->angle);
        s->SetMemberReal("image_blend", q->colour);
        s->SetMemberReal("image_alpha", int32_t(q->alpha));
        s->SetMemberReal("x", int32_t(q->x));
        s->SetMemberReal("y", int32_t(q->y));
        s->SetMemberReal("head_position", int32_t(q->headPosition));
        break;
    }
    case LAYER_ELEMENT_TEXT: {
        const auto* x = static_cast<const CLayerTextElement*>(e);
        s->SetMemberReal("x", x->x);
        s->SetMemberReal("y", x->y);
        SetRef(s, "font_index", REFTAG_FONT, x->fontIndex);
        s->SetMemberReal("xscale", x->xScale);
        s->SetMemberReal("yscale", x->yScale);
        s->SetMemberReal("angle", x->angle);
        s->SetMemberReal("blend", x->colour);
        s->SetMemberReal("alpha", x->alpha);
        s->SetMemberReal("xorigin", x->xOrigin);
        s->SetMemberReal("yorigin", x->yOrigin);
        s->SetMemberReal("origin", x->origin);
        s->SetMemberString("text", x->text ? x->text : "");
        // Both alignments share one number, horizontal in the low byte and vertical in the next:
        // 0x0201 gives h_align 1 and v_align 2.
        s->SetMemberReal("h_align", x->alignment & 0xFF);
        s->SetMemberReal("v_align", (x->alignment >> 8) & 0xFF);
        s->SetMemberReal("char_spacing", x->charSpacing);
        s->SetMemberReal("line_spacing", x->lineSpacing);
        s->SetMemberReal("paragraph_spacing", x->paragraphSpacing);
        s->SetMemberReal("frame_width", x->frameWidth);
        s->SetMemberReal("frame_height", x->frameHeight);
        s->SetMemberBool("wrap", x->wrap);
        s->SetMemberReal("wrap_mode", x->wrapMode);
        break;
    }
    default:
        break;
    }
}

void DescribeLayer(CScriptObject* s, const CLayer* layer, bool elements, bool tiles)
{
    s->SetMemberReal("id", layer->id);
    s->SetMemberString("name", layer->name ? layer->name : "");
    s->SetMemberReal("depth", layer->depth);
    s->SetMemberReal("xoffset", layer->x);
    s->SetMemberReal("yoffset", layer->y);
    s->SetMemberReal("hspeed", layer->hSpeed);
    s->SetMemberReal("vspeed", layer->vSpeed);
    s->SetMemberBool("visible", layer->visible);
    s->SetMemberReal("beginScript", MethodIndex(layer->beginScript));
    s->SetMemberReal("endScript", MethodIndex(layer->endScript));
    s->SetMemberReal("effect", MethodIndex(layer->effect));
    s->SetMemberBool("effectEnabled", layer->effectEnabled);
    s->SetMemberBool("effectToBeEnabled", layer->effectEnabledRequested);
    SetRef(s, "shaderID", REFTAG_SHADER, layer->shader);
    if (layer->effectParams) DescribeEffect(s, *layer->effectParams);
    // The tiles flag is only looked at while describing elements, so asking for tiles without
    // elements adds nothing. The elements member is then absent rather than empty.
    if (!elements) return;
    RoomInfoList list;
    for (const CLayerElement* e = layer->head; e; e = e->next) {
        CScriptObject* element = Struct_New();
        if (!element) break;
        // An unnamed element gets no name member at all, unlike a layer, whose name falls back to
        // an empty string.
        if (e->name) element->SetMemberString("name", e->name);
        element->SetMemberReal("id", e->id);
        element->SetMemberReal("type", e->Kind());
        DescribeElement(element, e, tiles);
        list.Push(RoomInfo_StructValue(element));
    }
    list.Store(s, "elements");
}
} // namespace

void Layers_DescribeRoom(const CRoom* room, bool elements, bool tiles, CScriptObject* info)
{
    RoomInfoList list;
    // The room itself must not be null, but it may have no layer state yet; layers is then stored
    // from an empty list.
    for (const CLayer* layer = room->layers ? room->layers->first : nullptr; layer; layer = layer->next) {
        CScriptObject* s = Struct_New();
        // Running out of structs cuts the list short, and the layers described so far are still
        // stored.
        if (!s) break;
        DescribeLayer(s, layer, elements, tiles);
        list.Push(RoomInfo_StructValue(s));
    }
    list.Store(info, "layers");
}
