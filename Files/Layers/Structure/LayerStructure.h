// The room's layer structure: the layer and element records, their pools,
// the per-room layer state (depth-ordered layer list and the three id maps),
// the operations that keep them consistent, building a room's layers from
// the game file, the room lifecycle steps, saving, and the element-kind
// table through which the modules that own a kind (drawing included) attach
// to elements. It sits beside the world and draws nothing.
#pragma once
#include "Files/Host/Host.h"
#include "Files/Layers/Structure/EngineHashMap.h"
#include "Files/Script/Script.h"
#include <cstdint>
#include <utility>
#include <vector>

struct CRoom;
class CInstance;
class CLayer;

enum LayerType : int32_t {
    LAYER_TYPE_ROOM = 1,   // belongs to its room
    LAYER_TYPE_VIEW = 2,   // drawn in the coordinates of the view; carried between rooms
    LAYER_TYPE_GUI = 4,    // drawn in the GUI passes only; carried between rooms
};

enum LayerElementKind : uint32_t {
    LAYER_ELEMENT_BACKGROUND = 1,
    LAYER_ELEMENT_INSTANCE = 2,
    LAYER_ELEMENT_BLOCK = 3,
    LAYER_ELEMENT_SPRITE = 4,
    LAYER_ELEMENT_TILEMAP = 5,
    LAYER_ELEMENT_PARTICLES = 6,
    LAYER_ELEMENT_TILE = 7,
    LAYER_ELEMENT_SEQUENCE = 8,
    LAYER_ELEMENT_TEXT = 9,
};
constexpr uint32_t LAYER_ELEMENT_KIND_MASK = 0xFFFF;
constexpr uint32_t LAYER_ELEMENT_PENDING_REMOVAL = 0x10000;

// One tilemap cell: bits 0-18 the tile index (0 empty), 28 mirror, 29 flip,
// 30 rotate by a quarter turn; the other bits are kept but not drawn.
constexpr uint32_t TILE_INDEX_MASK = 0x7FFFF;
constexpr uint32_t TILE_MIRROR = 0x10000000;
constexpr uint32_t TILE_FLIP = 0x20000000;
constexpr uint32_t TILE_ROTATE = 0x40000000;

// ---- Records ---------------------------------------------------------------

struct CLayerElement {
    uint32_t       kind = 0;       // LayerElementKind in the low 16 bits
    int32_t        id = -1;
    bool           visible = true;
    bool           instantiated = false;
    int32_t        orderKey = 0;   // position key on layers of types other than 1
    const char*    name = nullptr; // not owned
    CLayer*        layer = nullptr;
    void*          layoutLink = nullptr;
    float*         clipRect = nullptr;   // owned: left, top, right, bottom
    CLayerElement* next = nullptr;
    CLayerElement* prev = nullptr;

    uint32_t Kind() const { return kind & LAYER_ELEMENT_KIND_MASK; }
};

struct BackgroundSettings {
    bool     visible = true, foreground = false;
    int32_t  spriteIndex = -1;
    bool     tileH = false, tileV = false;
    float    xScale = 1, yScale = 1;
    bool     stretch = false;
    uint32_t colour = 0xFFFFFF;
    float    alpha = 1;
    float    imageIndex = 0, imageSpeed = 0;
    int32_t  speedType = 0;
};

struct CLayerBackgroundElement : CLayerElement {
    BackgroundSettings* settings = nullptr;
};

struct CLayerInstanceElement : CLayerElement {
    int32_t    instanceId = -1;
    CInstance* instance = nullptr;
};

// A legacy tile in its game-file layout (48 bytes).
struct LegacyTileRecord {
    int32_t  x, y, spriteIndex, sourceLeft, sourceTop, width, height, depth, tileId;
    float    xScale, yScale;
    uint32_t colour;   // alpha in the top byte
};
static_assert(sizeof(LegacyTileRecord) == 48, "legacy tile records are 48 bytes");

struct CLayerBlockElement : CLayerElement {
    LegacyTileRecord* tiles = nullptr;   // owned
    int32_t           tileCount = 0;
};

struct CLayerSpriteElement : CLayerElement {
    int32_t  spriteIndex = -1;
    float    headPosition = 0, headDirection = 1;
    float    imageIndex = 0, imageSpeed = 1;
    int32_t  speedType = 0;
    float    xScale = 1, yScale = 1, angle = 0;
    uint32_t colour = 0xFFFFFFFF;
    float    alpha = 1, x = 0, y = 0;
    bool     tileH = false, tileV = false;
    float    tileArea[4] = {0, 0, 0, 0};   // left, top, width, height
};

struct CLayerTilemapElement : CLayerElement {
    int32_t   tileSet = -1, collisionMask = -1;
    float     x = 0, y = 0;
    int32_t   width = 0, height = 0;
    float     animationFrame = 0;
    uint32_t* cells = nullptr;   // owned, or packed cells inside the game file
    uint32_t  packedLength = 0;  // bytes of packed cells left in the file (cells in the file only)
    uint32_t  tileMask = 0x7FFFFFFF;
};

struct CLayerParticleElement : CLayerElement {
    int32_t  systemHandle = -1, assetIndex = -1;
    float    xScale = 1, yScale = 1, angle = 0;
    uint32_t colour = 0xFFFFFF;
    float    alpha = 1, x = 0, y = 0;
};

struct CLayerTileElement : CLayerElement {
    bool     tileVisible = false;
    int32_t  spriteIndex = -1;
    float    x = 0, y = 0;
    int32_t  width = 0, height = 0;
    float    xScale = 1, yScale = 1, angle = 0;
    uint32_t colour = 0xFFFFFFFF;
    float    alpha = 1;
    int32_t  sourceLeft = 0, sourceTop = 0;
};

struct CLayerSequenceElement : CLayerElement {
    int32_t  sequenceIndex = -1, sequenceInstanceId = -1;
    float    speedScale = 1;
    int32_t  speedType = 0;
    float    xScale = 1, yScale = 1, angle = 0;
    uint32_t colour = 0xFFFFFFFF;
    float    alpha = 1, x = 0, y = 0, headPosition = 0;
    uint64_t overrideFlags = 0;
};

struct CLayerTextElement : CLayerElement {
    float       x = 0, y = 0;
    int32_t     fontIndex = -1;
    float       xScale = 1, yScale = 1, angle = 0;
    uint32_t    colour = 0xFFFFFF;
    float       alpha = 1, xOrigin = 0, yOrigin = 0;
    int32_t     origin = 0;
    const char* text = nullptr;   // owned unless inside the game file
    int32_t     alignment = 0;
    float       charSpacing = 0, lineSpacing = 0, paragraphSpacing = 0;
    float       frameWidth = -1, frameHeight = -1;
    bool        wrap = false;
    int32_t     wrapMode = 0;
};

struct EffectParamEntry {
    char*   name = nullptr;
    int32_t type = 0;    // 1 floats, 2 integers, 3 bytes, 4 texts
    int32_t count = 0;
    void*   values = nullptr;
};

struct LayerEffectParams {
    char*             effectName = nullptr;
    int32_t           count = 0;
    EffectParamEntry* entries = nullptr;
    bool              affectsSingleLayer = true;
};

class CLayer {
public:
    int32_t id = -1;
    int32_t depth = 0;
    float   x = 0, y = 0;
    float   hSpeed = 0, vSpeed = 0;
    bool    visible = true;
    bool    destroying = false;
    int32_t savedViewport[4] = {0, 0, 0, 0};
    float   savedView[4] = {0, 0, 0, 0};
    bool    dynamic = false;
    int32_t type = LAYER_TYPE_ROOM;
    const char* name = nullptr;   // owned, or inside the game file
    RValue  beginScript = RValue_Number(-1);
    RValue  endScript = RValue_Number(-1);
    bool    effectEnabled = true, effectEnabledRequested = true;
    RValue  effect = RValue_Undefined();
    LayerEffectParams* effectParams = nullptr;
    int32_t shader = -1;
    CLayerElement* head = nullptr;
    CLayerElement* tail = nullptr;
    int32_t elementCount = 0;
    CLayer* next = nullptr;   // towards the nearest layer
    CLayer* prev = nullptr;
};

// A room's layers: list from the first (types other than 1, then type 1,
// each by rising depth) to the last, and the id maps.
struct RoomLayerState {
    CLayer* first = nullptr;
    CLayer* last = nullptr;
    int32_t count = 0;
    EngineHashMap<CLayer> layerMap;
    EngineHashMap<CLayerElement> elementMap;
    EngineHashMap<CLayerInstanceElement> instanceMap;
    // The element the last look-up found, and its id, kept beside it so
    // that a repeated look-up is answered without touching the element.
    CLayerElement* lastFound = nullptr;
    int32_t lastFoundId = 0;
    std::vector<int32_t> sequenceElements;
    std::vector<int32_t> effectLayers;
};

// The room's layer state, made on first use (null for a null room).
RoomLayerState* Layers_OfRoom(CRoom* room);

// ---- Pools ------------------------------------------------------------------

void LayerPools_Init();
bool LayerPools_Ready();
void LayerPools_Clear();   // frees every pooled record
CLayer* LayerPool_Take();
void    LayerPool_Return(CLayer* layer);
// A new element of a kind with its defaults (null for an unknown kind), and
// its return once its owned data is released.
CLayerElement* ElementPool_Take(uint32_t kind);
void           ElementPool_Return(CLayerElement* element);

// True when the text lies inside the loaded game file (never freed).
bool Layers_InGameFile(const void* p);
void LayerEffectParams_Free(LayerEffectParams* params);
LayerEffectParams* LayerEffectParams_Copy(const LayerEffectParams* source);

// The room the layer built-ins act on: the target room when it names a
// persistent live room or a room asset, else the current room (null when
// there is none).
CRoom* Layer_GetTargetRoom();
void   Layers_SetTargetRoom(int32_t room);   // -1: the current room

// ---- Operations ---------------------------------------------------------------

CLayer* Layers_CreateDynamicLayer(CRoom* room, int32_t depth);
CLayer* Layer_Create(CRoom* room, int32_t depth, const char* name, int32_t type);
void    Layers_InsertLayer(CRoom* room, CLayer* layer);
void    Layers_DestroyLayer(CRoom* room, int32_t id);
void    Layers_SetLayerDepth(CRoom* room, CLayer* layer, int32_t depth, bool merge);
CLayer* Layers_FindLayerAtDepth(CRoom* room, int32_t depth, bool dynamicOnly);
CLayer* RoomFindLayer(CRoom* room, int32_t id);
// The first layer in list order whose name equals name, ignoring case.
CLayer* RoomFindLayerByName(CRoom* room, const char* name);
// The id the next layer made at run time gets (and the counters behind it).
int32_t Layer_NextId();
void    Layer_NoteFileId(int32_t id);

void           Layers_InsertElement(CRoom* room, CLayer* layer, CLayerElement* element, bool appendAtTail);
int32_t        Layers_AddElement(CRoom* room, CLayer* layer, CLayerElement* element, bool instantiate);
CLayerElement* Layers_FindElement(CRoom* room, int32_t id, CLayer** layerOut);
// Moves an element to another layer, at its ordered place there; an
// instance's layer id and flags follow (its depth stays). A dynamic layer
// left empty stays.
void           Layers_MoveElement(CRoom* room, CLayerElement* element, CLayer* target);
void           Layers_RemoveElement(CRoom* room, int32_t id, bool dropEmptyDynamic, bool destroyInstance);
void           LayerElement_Remove(CRoom* room, CLayer* layer, CLayerElement* element, bool destroyInstance, bool fromPendingSet);
// LayerElement_Remove, then the layer goes too when it is dynamic and now
// empty.
void           LayerElement_RemoveDroppingEmpty(CRoom* room, CLayer* layer, CLayerElement* element, bool destroyInstance,
                                                bool fromPendingSet);
int32_t        Layer_NextElementId();

void Layers_AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* instance, int32_t orderKey);
void Layers_RemoveInstanceFromLayer(CRoom* room, CLayer* layer, CInstance* instance);
void Layers_DetachInstanceFromLayer(CRoom* room, CInstance* instance);
void Layers_ResortInstanceElement(CRoom* room, CInstance* instance);
// Puts an instance that is on no layer on one: its layer id's layer when the
// room has it, else the first dynamic layer at its depth, made when missing.
void Layers_PlaceInstance(CRoom* room, CInstance* instance);
int32_t Layer_QueueDepthChange(CInstance* instance);
// Marks an element of the current room for removal at the deferred step.
void Layer_QueueRemoval(CLayerElement* element);
// The deferred step between frame phases: queued depth changes, then queued
// element removals.
void Layers_DeferredStep();

// ---- Building from the game file -----------------------------------------------

// Turns the layer list at a file offset into the room's layers. False with
// the offset of the bad bytes and a message when the list does not fit the
// file or holds impossible counts or sizes.
bool Layers_BuildRoom(CRoom* room, uint32_t listOffset, uint64_t* failAt, char* message, size_t messageSize);
// Unpacks run-length packed cells: false when the runs do not fit the input
// or (the cells past count are dropped with a console line) overshoot.
bool Tilemap_UnpackCells(const uint8_t* packed, uint64_t packedLength, uint32_t* cells, uint64_t count);
// Makes the tilemap's cells its own (unpacked from the game file when they
// still point there).
bool Tilemap_OwnCells(CLayerTilemapElement* tilemap);

// ---- Lifecycle ---------------------------------------------------------------

void Layers_InstantiateElement(CRoom* room, CLayer* layer, CLayerElement* element);
void Layers_UninstantiateElement(CRoom* room, CLayerElement* element);
void Layers_InstantiateAllElements(CRoom* room);
void Layers_EndSequenceElements(CRoom* room);
void Layers_RebuildLayerMaps(CRoom* room);

// ---- Element kinds -------------------------------------------------------------

// One table of operations per element kind, registered by the module that
// owns the kind: the layer code keeps the records, their order, ids and
// maps, and reaches what a kind does only through its table. The layers'
// own kinds (backgrounds, instances, tile blocks, sprites, tilemaps, tiles,
// texts) are in the table from the start; a module that owns a kind
// registers its table at its init and puts back the empty one at its
// shutdown. Any slot may be null.
struct LayerElementKindOps {
    // The element comes to life in its room (room start, or added to a
    // living room): it sets `instantiated` when it did.
    void (*instantiate)(CRoom* room, CLayer* layer, CLayerElement* element) = nullptr;
    // It stops living (removed, or its room ends): what instantiate made goes.
    void (*uninstantiate)(CRoom* room, CLayerElement* element) = nullptr;
    // A room's live copy: destination holds a copy of the whole record and
    // makes what the source owns its own; false when the element is not
    // copied.
    bool (*copy)(CLayerElement* destination, const CLayerElement* source) = nullptr;
    // Removal, after uninstantiate: what the record owns is freed.
    void (*release)(CRoom* room, CLayerElement* element) = nullptr;
    // The step before Begin Step, at a frame rate of fps.
    void (*step)(CLayerElement* element, double fps) = nullptr;
    // The layer walk's draw of a visible element over the view rectangle.
    void (*draw)(const float view[4], const CLayer* layer, CLayerElement* element) = nullptr;
    // The asset the element's live object was made from (-1 when none).
    int32_t (*asset)(const CLayerElement* element) = nullptr;
    // The current room starts, before its layer maps are rebuilt (carried
    // objects get their elements), and ends while its layers still stand.
    void (*roomStarted)(CRoom* room) = nullptr;
    void (*roomEnding)(CRoom* room) = nullptr;
};
constexpr uint32_t kLayerElementKinds = 10;   // kinds 1 to 9; 0 is none
// Registers the table of a kind (the empty table puts the layers' default
// back: nothing, for kinds the layers do not own).
void LayerElements_RegisterKind(uint32_t kind, const LayerElementKindOps& ops);
const LayerElementKindOps& LayerElements_Kind(uint32_t kind);

// What the layer code reads and writes of the instance that plays a sequence
// element: the sequence module's instances each hold one.
struct SequencePlayState {
    int32_t sequenceIndex = -1;
    float   headPosition = 0;
    float   previousHeadPosition = 0;   // message events are collected from here to the head
    float   headDirection = 1;          // 1 or -1
    float   speedScale = 1;
    bool    paused = false;
    bool    finished = false;
};
// A keyframe's place on a track, in frames.
struct SequenceKeyTime {
    float position = 0, length = 0;
};

// What the sequence element built-ins ask of the sequence module about the
// instance an element plays and the sequences it names, registered at its
// start (cleared at its shutdown). Sequence elements come to life and go
// through the sequence kind's element operations.
struct LayerSequenceOps {
    // Runs the instance's event method (1 destroy).
    void (*runEvent)(int32_t instanceId, int event) = nullptr;
    // The play state of a live instance; null when the id names none.
    SequencePlayState* (*state)(int32_t instanceId) = nullptr;
    void (*pause)(int32_t instanceId) = nullptr;
    void (*play)(int32_t instanceId) = nullptr;
    // The length of a sequence of the table; false when there is none.
    bool (*length)(int32_t sequenceIndex, float* length) = nullptr;
    // A sequence argument (struct, name or reference) to its index; -1 when it
    // names none (an out-of-range reference raises).
    int32_t (*fromValue)(const RValue* value) = nullptr;
    // The script structs of a sequence and of an instance; false when none.
    bool (*sequenceValue)(int32_t sequenceIndex, RValue* out) = nullptr;
    bool (*instanceValue)(int32_t instanceId, RValue* out) = nullptr;
    // The keyframes, in position order, of the sprite-frames track that the
    // sprite's own sequence starts with; null (count 0) when the sprite has
    // no such track or it has no keyframe.
    const SequenceKeyTime* (*spriteFrameKeys)(int32_t spriteIndex, int32_t* count) = nullptr;
    // The layer step of a sprite element whose sprite carries a sequence:
    // the element's head moves by that sequence's rule, the image index
    // follows its sprite-frames track and the messages crossed are queued as
    // sprite events. False (nothing done) for any other sprite.
    bool (*stepSprite)(CLayerSpriteElement* element, double fps) = nullptr;
    // Evaluates the element's instance (the draw pass only when a script
    // changed the element); the sequence kind's draw draws it on its layer.
    void (*evaluate)(CLayerSequenceElement* element, bool drawPass) = nullptr;
};
void Layers_SetSequenceOps(const LayerSequenceOps& ops);
const LayerSequenceOps& Layers_SequenceOps();

// What the layer built-ins (and the debugger's state dump) ask of the UI
// module about its UI layers, the editor-made layouts whose elements live on
// room layers; registered at its init (the empty table at its shutdown).
struct LayerUIOps {
    // The flex-panel node handle of the root of the UI layer of that name
    // (case matters); -1 when no UI layer has it.
    int32_t (*rootNode)(const char* name) = nullptr;
    // The current room starts, its layers built and its elements not yet
    // alive: the UI layers join it (once per game run).
    void (*roomStarted)(CRoom* room) = nullptr;
    // A drawing pass lays out the UI layers of its type (2 for a view, 4 for
    // the GUI) in the rectangle left, top, right, bottom.
    void (*layout)(const float rect[4], int32_t type) = nullptr;
    // The x and y offsets (two floats) by which the UI layer attached to the
    // room layer of that id moves its whole layout; null when none is.
    float* (*offsets)(int32_t roomLayerId) = nullptr;
    // A room layer of a type other than 1 was shown: the UI layer of its
    // name is laid out at once.
    void (*shown)(const CLayer* layer) = nullptr;
    // An element that a UI layer placed (it has a layout link) on a room
    // layer of a type other than 1 is moved by a script: relayout lays the
    // UI layer attached to its layer out again as it was last laid out,
    // then moveElement adds (value - the element's x, axis 0, or y, axis 1)
    // to the offset of the element's layout record; the element itself
    // moves at the next layout.
    void (*relayout)(const CLayerElement* element) = nullptr;
    void (*moveElement)(CLayerElement* element, int axis, float value) = nullptr;
    // A text element placed so is scaled by a script (axis 0 x, 1 y): the
    // scale goes to its layout record and reaches the element at the next
    // layout.
    void (*scaleElement)(CLayerElement* element, int axis, float value) = nullptr;
    // The debugger's state dump: every UI layer's instance elements with
    // creation code, as entries appended to the packet, their debug names
    // taken from the debug file's instance names at nameBase on; the number
    // of entries written.
    uint32_t (*writeDebugCreationCode)(std::vector<uint8_t>* packet, uint32_t nameBase) = nullptr;
};
void Layers_SetUIOps(const LayerUIOps& ops);
const LayerUIOps& Layers_UIOps();
void Layers_RemoveNonRoomLayers(CRoom* room);
void Layers_ClearLayers(CRoom* room);

// ---- A room's layers through its life ------------------------------------------
// The room and instance code calls these as rooms are copied, started, ended
// and cleared; instances join and leave layers through the operations above
// (Layers_PlaceInstance, Layers_AddInstanceToLayer,
// Layers_DetachInstanceFromLayer, Layers_ResortInstanceElement).

// A live copy of a room template gets copies of its layers and elements.
void CopyRoomLayers(CRoom* destination, const CRoom* source);
// The room's instances are in place, before their creation events (room
// start, or a saved game's room in place): the kinds' room start for the
// current room, the carried layers joined, every element brought to life.
void Layers_RoomStarted(CRoom* room);
// After the room's end events, its layers still standing: the kinds' room
// end; a persistent room keeps its own layers only.
void Layers_RoomEnding(CRoom* room);
// The room is cleared: its layers, elements and layer state go.
void Layers_FreeRoom(CRoom* room);
// Saved games: the room's layer section, and reading it into a fresh room
// (new element ids; false when it does not read through).
class CBufferBase;
class SaveReader;
void Layers_WriteState(CRoom* room, CBufferBase* buffer);
bool Layers_ReadState(CRoom* room, SaveReader& in);
// room_get_info: sets the "layers" member of info (with each layer's
// elements, and a tilemap's tiles, when asked).
void Layers_DescribeRoom(const CRoom* room, bool elements, bool tiles, CScriptObject* info);
// Frees the layers carried between rooms (game end).
void Layers_FreeCarryOver();

// The collision built-ins' tilemap tests, on the tilemap element of that id
// in the layer built-ins' target room (false when it names none): a point,
// a rectangle, an ellipse or a line (precise: through the tiles' masks), an
// instance's mask placed at (x, y); and the element's own x and y, for
// ordered lists.
bool Tilemap_CollidePoint(float x, float y, int element);
bool Tilemap_CollideRectangle(float x1, float y1, float x2, float y2, bool precise, int element);
bool Tilemap_CollideEllipse(float x1, float y1, float x2, float y2, bool precise, int element);
bool Tilemap_CollideLine(float x1, float y1, float x2, float y2, bool precise, int element);
bool Tilemap_InstancePlace(CInstance* self, float x, float y, int element);
bool Tilemap_Position(int element, float* x, float* y);

// The built-in variables' layer queries on the current room: a layer that is
// not dynamic (its type out), leaving the instance's layer, joining one.
bool Layers_VariableFind(int id, int* type);
bool Layers_VariableLeave(CInstance* instance);
void Layers_VariableJoin(CInstance* instance, int id);

// The module record: at the game's end the carried layers, queued removals
// and the layer-script instance go; at shutdown the pools too.
const ModuleRecord& LayerStructure_Module();
void Layers_Shutdown();
// Registers the layers' scripts as collector roots.
void LayerStructure_BindHooks();

// The layers' process-wide state. The drawing reads the element-kind table,
// the UI table, the unlink count, the tile mask and the layer-script
// instance; it changes them only through the functions above and below.
struct LayersState {
    LayersState();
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
    CInstance* scriptInstance = nullptr;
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

// The mask every tilemap's cells are read through (tilemap_set_global_mask).
void Layers_SetTileMask(uint32_t mask);

// The layer-script instance, self of layer scripts that are script
// indices: made on first need (of the hidden object, at (0, 0), id 0, in no
// room) and dropped at room end and game end. A room with it runs layer
// scripts in its draw event passes too.
CInstance* Layers_ScriptInstance();
// Whether a begin or end script value names something to run: a method, or
// a number (or script reference) of 0 or more. The instance is made then.
void Layers_NoteScript(const RValue& script);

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

// The layer built-ins and the steps they share (the drawing's few built-ins
// use them too).
#include "Files/Layers/Structure/LayerBuiltinsCommon.h"
