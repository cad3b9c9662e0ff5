// The element-kind table: one table of operations per kind of layer
// element. The layers' own kinds are filled here; the particle and sequence
// modules register theirs at their init.
#include "Files/Layers/LayerState.h"
#include "Files/GameData/GameData.h"
#include "Files/Graphics/Graphics.h"
#include "Files/World/World.h"
#include "Platform/MemoryManager.h"
#include <cmath>
#include <cstring>

namespace {

// Wraps once into [0, frames): the step never moves more than a frame count.
float WrapOnce(float index, int32_t frames)
{
    if (frames <= 0) return index;
    if (index >= float(frames)) return index - float(frames);
    if (index < 0) return index + float(frames);
    return index;
}

// ---- Backgrounds ----------------------------------------------------------------

bool BackgroundCopy(CLayerElement* d, const CLayerElement* s)
{
    const BackgroundSettings* settings = static_cast<const CLayerBackgroundElement*>(s)->settings;
    auto* b = static_cast<CLayerBackgroundElement*>(d);
    b->settings = settings ? new BackgroundSettings(*settings) : nullptr;
    return settings != nullptr;
}

void BackgroundRelease(CRoom*, CLayerElement* e)
{
    auto* b = static_cast<CLayerBackgroundElement*>(e);
    delete b->settings;
    b->settings = nullptr;
}

// A rate of 0 (or not a number) freezes what moves per second.
void BackgroundStep(CLayerElement* e, double fps)
{
    BackgroundSettings* s = static_cast<CLayerBackgroundElement*>(e)->settings;
    if (!s) return;
    if (s->speedType == 1) s->imageIndex += s->imageSpeed;
    else if (fps > 0) s->imageIndex += float(double(s->imageSpeed) / fps);
    s->imageIndex = WrapOnce(s->imageIndex, Sprite_GetFrameCount(s->spriteIndex));
}

void BackgroundDraw(const float view[4], const CLayer* layer, CLayerElement* e)
{
    BackgroundElement_Draw(view, layer, static_cast<CLayerBackgroundElement*>(e));
}

// ---- Instances --------------------------------------------------------------------

bool InstanceCopy(CLayerElement* d, const CLayerElement*)
{
    static_cast<CLayerInstanceElement*>(d)->instance = nullptr;
    return true;
}

// The room's instance map forgets the element and the instance its layer.
void InstanceRelease(CRoom* room, CLayerElement* e)
{
    auto* ie = static_cast<CLayerInstanceElement*>(e);
    RoomLayerState* s = room ? room->layers : nullptr;
    if (s && s->instanceMap.Find(ie->instanceId) == ie) s->instanceMap.Remove(ie->instanceId);
    if (ie->instance) {
        ie->instance->flags &= ~INSTANCE_LAYER_STATE_MASK;
        ie->instance->layer = -1;
    }
}

// ---- Legacy tile blocks -------------------------------------------------------------

bool BlockCopy(CLayerElement* d, const CLayerElement* s)
{
    const auto* from = static_cast<const CLayerBlockElement*>(s);
    auto* to = static_cast<CLayerBlockElement*>(d);
    to->tiles = nullptr;
    to->tileCount = 0;
    if (!from->tiles || from->tileCount <= 0) return false;
    const uint64_t bytes = uint64_t(from->tileCount) * sizeof(LegacyTileRecord);
    to->tiles = static_cast<LegacyTileRecord*>(MemMgr_Alloc(bytes));
    if (to->tiles) {
        std::memcpy(to->tiles, from->tiles, bytes);
        to->tileCount = from->tileCount;
    }
    return true;
}

void BlockRelease(CRoom*, CLayerElement* e)
{
    auto* b = static_cast<CLayerBlockElement*>(e);
    MemMgr_Free(b->tiles);
    b->tiles = nullptr;
}

// ---- Sprites ------------------------------------------------------------------------

bool SpriteCopy(CLayerElement* d, const CLayerElement*)
{
    auto* s = static_cast<CLayerSpriteElement*>(d);
    s->headPosition = s->imageIndex;
    return true;
}

void SpriteStep(CLayerElement* e, double fps)
{
    auto* s = static_cast<CLayerSpriteElement*>(e);
    const CSprite* sprite = Sprite_Get(s->spriteIndex);
    if (!sprite) return;
    const LayerSequenceOps& sequences = Layers_SequenceOps();
    if (sequences.stepSprite && sequences.stepSprite(s, fps)) return;
    if (!(fps > 0)) return;
    const double per = sprite->playbackSpeedType != 0 ? 1.0 : fps;
    s->imageIndex += float(double(sprite->playbackSpeed) / per * double(s->imageSpeed));
    s->imageIndex = WrapOnce(s->imageIndex, Sprite_GetFrameCount(s->spriteIndex));
}

void SpriteDraw(const float[4], const CLayer* layer, CLayerElement* e)
{
    SpriteElement_Draw(layer, static_cast<CLayerSpriteElement*>(e));
}

// ---- Tilemaps -----------------------------------------------------------------------

// Cells of the asset still packed in the file are unpacked by the own-cells
// step; own cells are copied.
bool TilemapCopy(CLayerElement* d, const CLayerElement* s)
{
    const auto* from = static_cast<const CLayerTilemapElement*>(s);
    auto* to = static_cast<CLayerTilemapElement*>(d);
    if (from->cells && !Layers_InGameFile(from->cells)) {
        const uint64_t count = uint64_t(from->width) * uint64_t(from->height);
        to->cells = static_cast<uint32_t*>(MemMgr_Alloc(count * 4));
        if (to->cells) std::memcpy(to->cells, from->cells, count * 4);
        to->packedLength = 0;
    } else {
        Tilemap_OwnCells(to);
    }
    return true;
}

void TilemapRelease(CRoom*, CLayerElement* e)
{
    auto* t = static_cast<CLayerTilemapElement*>(e);
    if (!Layers_InGameFile(t->cells)) MemMgr_Free(t->cells);
    t->cells = nullptr;
    if (!Layers_InGameFile(t->name)) MemMgr_Free(const_cast<char*>(t->name));
    t->name = nullptr;
}

// A tile frame time of 0 freezes the tiles as a rate of 0 does.
void TilemapStep(CLayerElement* e, double fps)
{
    auto* t = static_cast<CLayerTilemapElement*>(e);
    const CBackground* b = Backgrounds_Get(t->tileSet);
    if (!b || b->frameCount <= 0 || b->frameLength <= 0 || !(fps > 0)) return;
    t->animationFrame = float(std::fmod(double(t->animationFrame) + 1e6 / double(b->frameLength) / fps, double(b->frameCount)));
}

void TilemapDraw(const float view[4], const CLayer* layer, CLayerElement* e)
{
    TilemapElement_Draw(view, layer, static_cast<CLayerTilemapElement*>(e), 0, 0, 0);
}

// ---- Tiles and texts ------------------------------------------------------------------

void TileDraw(const float view[4], const CLayer* layer, CLayerElement* e)
{
    TileElement_Draw(view, layer, static_cast<CLayerTileElement*>(e));
}

bool TextCopy(CLayerElement* d, const CLayerElement*)
{
    auto* t = static_cast<CLayerTextElement*>(d);
    t->text = Layers_InGameFile(t->text) ? t->text : String_Duplicate(t->text);
    return true;
}

void TextRelease(CRoom*, CLayerElement* e)
{
    auto* t = static_cast<CLayerTextElement*>(e);
    if (!Layers_InGameFile(t->text)) MemMgr_Free(const_cast<char*>(t->text));
    t->text = nullptr;
}

void TextDraw(const float[4], const CLayer* layer, CLayerElement* e)
{
    TextElement_Draw(layer, static_cast<CLayerTextElement*>(e));
}

// ---- Sequences without their module -----------------------------------------------------

// A sequence element lives only with an instance of the sequence module
// playing it: without the module's table it stays as it is.
void SequenceWithoutModule(CRoom*, CLayer*, CLayerElement*)
{
    ReleaseConsole.Output("Couldn't create new sequence instance for layer element\n");
}

// The layers' own kinds; a kind another module owns starts with the table
// that stands for its module's absence.
LayerElementKindOps OwnKind(uint32_t kind)
{
    LayerElementKindOps ops;
    switch (kind) {
    case LAYER_ELEMENT_BACKGROUND:
        ops.copy = BackgroundCopy;
        ops.release = BackgroundRelease;
        ops.step = BackgroundStep;
        ops.draw = BackgroundDraw;
        break;
    case LAYER_ELEMENT_INSTANCE:
        // Instances draw through their Draw events in the layer walk itself,
        // which a deactivated instance on a room layer ends.
        ops.instantiate = InstanceElement_Instantiate;
        ops.uninstantiate = InstanceElement_Uninstantiate;
        ops.copy = InstanceCopy;
        ops.release = InstanceRelease;
        break;
    case LAYER_ELEMENT_BLOCK:
        ops.copy = BlockCopy;
        ops.release = BlockRelease;
        break;
    case LAYER_ELEMENT_SPRITE:
        ops.copy = SpriteCopy;
        ops.step = SpriteStep;
        ops.draw = SpriteDraw;
        break;
    case LAYER_ELEMENT_TILEMAP:
        ops.copy = TilemapCopy;
        ops.release = TilemapRelease;
        ops.step = TilemapStep;
        ops.draw = TilemapDraw;
        break;
    case LAYER_ELEMENT_TILE: ops.draw = TileDraw; break;
    case LAYER_ELEMENT_TEXT:
        ops.copy = TextCopy;
        ops.release = TextRelease;
        ops.draw = TextDraw;
        break;
    case LAYER_ELEMENT_SEQUENCE: ops.instantiate = SequenceWithoutModule; break;
    default: break;
    }
    return ops;
}

} // namespace

void LayerElementKinds_Reset(LayerElementKindOps (&kinds)[kLayerElementKinds])
{
    for (uint32_t k = 0; k < kLayerElementKinds; ++k) kinds[k] = OwnKind(k);
}

void LayerElements_RegisterKind(uint32_t kind, const LayerElementKindOps& ops)
{
    if (kind == 0 || kind >= kLayerElementKinds) return;
    const bool empty = !ops.instantiate && !ops.uninstantiate && !ops.copy && !ops.release && !ops.step && !ops.draw && !ops.asset &&
                       !ops.roomStarted && !ops.roomEnding;
    g_Layers.kinds[kind] = empty ? OwnKind(kind) : ops;
}

const LayerElementKindOps& LayerElements_Kind(uint32_t kind)
{
    return g_Layers.kinds[kind < kLayerElementKinds ? kind : 0];
}
