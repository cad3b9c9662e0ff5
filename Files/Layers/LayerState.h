// The layer code's process-wide state, shared by its source files.
#pragma once
#include "Files/Layers/Layers.h"
#include "Files/World/World.h"
#include <utility>
#include <vector>

// A view rectangle that culls nothing.
constexpr float kEverything[4] = {-3.4e38f, -3.4e38f, 3.4e38f, 3.4e38f};

// Fills the element-kind table with the layers' own kinds (and the tables
// that stand for the other kinds' modules being absent).
void LayerElementKinds_Reset(LayerElementKindOps (&kinds)[kLayerElementKinds]);

struct LayersState {
    LayersState() { LayerElementKinds_Reset(kinds); }
    bool poolsReady = false;
    std::vector<CLayer*> layerPool;
    std::vector<CLayerElement*> elementPools[10];   // by element kind
    int32_t batch[10] = {};                         // next refill; [0] layers
    int32_t createdLayerId = 0, highestFileLayerId = 0;
    int32_t elementIdCounter = 0;
    // Layers of types other than 1 between the end of a room and the next.
    CLayer* carryFirst = nullptr;
    CLayer* carryLast = nullptr;
    std::vector<CLayerElement*> pendingRemovals;
    int32_t targetRoom = -1;
    uint32_t tileMask = 0x7FFFFFFF;
    bool forceDepth = false;
    float forcedDepth = 0;
    CInstance* scriptInstance = nullptr;
    // The view rectangle of the draw event pass running (what scripts draw
    // is culled by it); everything outside the passes.
    float passView[4] = {kEverything[0], kEverything[1], kEverything[2], kEverything[3]};
    // Counts every unlinking from a layer list or an element list: a walk
    // that ran scripts looks its layer and element up again only when it
    // moved.
    uint32_t unlinks = 0;
    // The sequence element built-ins' questions to the sequence module (its
    // start registers them).
    LayerSequenceOps sequenceOps;
    LayerUIOps uiOps;
    // One table of operations per element kind, by kind.
    LayerElementKindOps kinds[kLayerElementKinds];
};
extern LayersState g_Layers;

// The doubly linked list steps of the layer list (first, last, count) and
// of each layer's element list (head, tail, element count).
template <typename Node>
void List_Unlink(Node*& first, Node*& last, int32_t& count, Node* n)
{
    if (n->prev) n->prev->next = n->next;
    else first = n->next;
    if (n->next) n->next->prev = n->prev;
    else last = n->prev;
    n->next = n->prev = nullptr;
    count -= 1;
    g_Layers.unlinks += 1;
}

// Links n before `before` (null: at the end).
template <typename Node>
void List_LinkBefore(Node*& first, Node*& last, int32_t& count, Node* before, Node* n)
{
    n->next = before;
    n->prev = before ? before->prev : last;
    if (n->prev) n->prev->next = n;
    else first = n;
    if (before) before->prev = n;
    else last = n;
    count += 1;
}

// The layer-script instance, self of layer scripts that are script
// indices: made on first need (of the hidden object, at (0, 0), id 0, in no
// room) and dropped at room end and game end. A room with it runs layer
// scripts in its draw event passes too.
CInstance* Layers_ScriptInstance();
void Layers_DropScriptInstance();
// Whether a begin or end script value names something to run: a method, or
// a number (or script reference) of 0 or more. The instance is made then.
void Layers_NoteScript(const RValue& script);

// A pooled element of the source's kind holding a copy of its whole record
// (what it owns still the source's); null for an unknown kind.
CLayerElement* ElementPool_TakeCopy(const CLayerElement* source);

// Adds a new element at its place on the layer under a new element id.
void Element_Add(CRoom* room, CLayer* layer, CLayerElement* element);
// room_get_info's "layers" member (the room hook's describe).
void Layers_DescribeRoom(const CRoom* room, bool elements, bool tiles, CScriptObject* info);

// Attaches an instance to an instance element of a layer (layer id, flags).
void Layer_AttachInstance(CLayerInstanceElement* element, CLayer* layer, CInstance* instance);

// Element drawers of the layer walk, in room coordinates over the view
// rectangle (left, top, right, bottom). A tilemap drawn without a layer
// is placed at (x, y, depth); on a layer, at the layer's offsets plus its
// own, at the current draw depth; its tiles are tinted by colour (alpha in
// the top byte).
void TilemapElement_Draw(const float view[4], const CLayer* layer, CLayerTilemapElement* tilemap, float x, float y, float depth,
                         uint32_t colour = 0xFFFFFFFF);
void TileElement_Draw(const float view[4], const CLayer* layer, const CLayerTileElement* tile);
void TextElement_Draw(const CLayer* layer, const CLayerTextElement* text);
void BackgroundElement_Draw(const float view[4], const CLayer* layer, const CLayerBackgroundElement* background);
void SpriteElement_Draw(const CLayer* layer, const CLayerSpriteElement* sprite);

// The instance kind's life: the element attaches its instance (taking it
// from an element elsewhere) and lets it go.
void InstanceElement_Instantiate(CRoom* room, CLayer* layer, CLayerElement* element);
void InstanceElement_Uninstantiate(CRoom* room, CLayerElement* element);

// The corners of a tile's source rectangle (x0, y0)-(x1, y1) shown at the
// top left, top right, bottom right and bottom left of its cell: mirrored,
// flipped, then turned a quarter clockwise as the cell's bits say.
inline void Tile_SourceCorners(uint32_t cell, float x0, float y0, float x1, float y1, float cx[4], float cy[4])
{
    cx[0] = cx[3] = x0;
    cx[1] = cx[2] = x1;
    cy[0] = cy[1] = y0;
    cy[2] = cy[3] = y1;
    if (cell & TILE_MIRROR) {
        std::swap(cx[0], cx[1]);
        std::swap(cx[2], cx[3]);
    }
    if (cell & TILE_FLIP) {
        std::swap(cy[0], cy[3]);
        std::swap(cy[1], cy[2]);
    }
    if (cell & TILE_ROTATE) {
        const float lx = cx[3], ly = cy[3];
        for (int k = 3; k > 0; --k) {
            cx[k] = cx[k - 1];
            cy[k] = cy[k - 1];
        }
        cx[0] = lx;
        cy[0] = ly;
    }
}

// The tilemap tests of the collision built-ins, which the world calls
// through its hook table.
const TilemapCollisionHooks& Tilemap_CollisionHooks();
