// The element-kind table: one table of operations per kind of layer
// element. The layer structure fills its side of the layers' own kinds here
// (life, copies, release); the drawing adds step and draw at its init, and
// the particle and sequence modules register theirs at their init.
#include "Files/Layers/Structure/LayerStructureState.h"
#include "Files/GameData/GameData.h"
#include "Files/World/World.h"
#include "Platform/MemoryManager.h"
#include <cstring>

namespace {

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

bool SpriteCopy(CLayerElement* d, const CLayerElement*)
{
    auto* s = static_cast<CLayerSpriteElement*>(d);
    s->headPosition = s->imageIndex;
    return true;
}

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
    case LAYER_ELEMENT_SPRITE: ops.copy = SpriteCopy; break;
    case LAYER_ELEMENT_TILEMAP:
        ops.copy = TilemapCopy;
        ops.release = TilemapRelease;
        break;
    case LAYER_ELEMENT_TEXT:
        ops.copy = TextCopy;
        ops.release = TextRelease;
        break;
    case LAYER_ELEMENT_SEQUENCE: ops.instantiate = SequenceWithoutModule; break;
    default: break;
    }
    return ops;
}

} // namespace

LayersState::LayersState() { LayerElementKinds_Reset(kinds); }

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
