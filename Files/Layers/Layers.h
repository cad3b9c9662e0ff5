// Room layers: the layer and element records, their pools, the per-room
// layer state (depth-ordered layer list and the three id maps), the
// operations that keep them consistent, building a room's layers from the
// game file, the room lifecycle steps, and the drawing of a room frame.
#pragma once
#include "Files/Host/Host.h"
#include "Files/Layers/EngineHashMap.h"
#include "Files/Script/Script.h"
#include <cstdint>
#include <vector>

// The module's public header: other modules include this one, and through it
// what they use of the module's own headers below.
#include "Files/Layers/LayerBuiltins.h"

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

// ---- Layer effects ----------------------------------------------------------------

class EffectObject;
// Gives a layer its effect from the room data (its stored effect, or the
// definition "_<layer name>" of an "effect_" or "filter_" layer without one).
void Layers_CreateEffectFromDefinition(CRoom* room, CLayer* layer);
// Adds a layer id to the room's effect-layer list (no duplicates).
void CRoom_AddFxLayer(CRoom* room, int32_t layerId);
// Calls the hook ("room_start", "room_end") of every effect on the current
// room's effect-layer list.
void Layers_CallEffectRoomHooks(const char* hook);
// The layer walk around a layer: "layer_begin" of its effect when it has one
// and its per-frame enabled copy is set (the effect begun on, or null), then
// "layer_end" on that same effect.
EffectObject* Layers_EffectLayerBegin(CLayer* layer, int32_t subtype);
void Layers_EffectLayerEnd(EffectObject* effect, int32_t layerId, int32_t subtype);
// Collector roots: the effects between their layer's two hooks.
void Layers_MarkWalkingEffects();
// Registers the layers' side of the effects manager.
void Layers_BindEffects();
// The room the layer built-ins act on: the target room when one is set and
// valid, else the current room.
CRoom* Layer_GetTargetRoom();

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

// What the layer built-ins ask of the UI module about its UI layers, the
// editor-made layouts whose elements live on room layers; registered at its
// init (the empty table at its shutdown).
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
};
void Layers_SetUIOps(const LayerUIOps& ops);
void Layers_RemoveNonRoomLayers(CRoom* room);
void Layers_ClearLayers(CRoom* room);
void CopyRoomLayers(CRoom* destination, const CRoom* source);
// Saved games: the room's layer section, and reading it into a fresh room
// (new element ids; false when it does not read through).
class CBufferBase;
class SaveReader;
void Layers_WriteState(CRoom* room, CBufferBase* buffer);
bool Layers_ReadState(CRoom* room, SaveReader& in);
// Frees the layers carried between rooms (game end).
void Layers_FreeCarryOver();

// The built-in variables' layer queries on the current room: a layer that is
// not dynamic (its type out), leaving the instance's layer, joining one.
bool Layers_VariableFind(int id, int* type);
bool Layers_VariableLeave(CInstance* instance);
void Layers_VariableJoin(CInstance* instance, int id);

// The module record: at the game's end the carried layers and queued
// removals go; at shutdown the pools too.
const ModuleRecord& Layers_Module();
void Layers_Shutdown();

// Registers the layer code with the room reader, the world's room and
// instance steps, the built-in variables' layer queries and the
// collision built-ins' tilemap tests.
void Layers_BindHooks();

// ---- Animation -----------------------------------------------------------------

// The step before Begin Step at a frame rate of fps: the current room's
// layers scroll by their speeds; background and sprite elements advance
// their image index (wrapped once into the sprite's frames), tilemaps their
// tile-animation clock.
void Layers_UpdateAnimations(double fps);

// ---- Drawing -----------------------------------------------------------------

void Layers_DrawLayers(const float view[4], int32_t typeMask);
void Layers_DrawEventPass(const float view[4], int32_t subtype, int32_t typeMask);
// One view's passes: draw begin, the layers, draw end, each followed by the
// deferred step.
void Layers_DrawView(const float view[4]);
// The views the last room drawing drew (cleared when a drawing starts): what
// turns window positions into room positions within a view.
struct DrawnView {
    uint8_t inUse;                 // 1: the view was drawn
    float   viewWidth, viewHeight;
    float   portX, portY, portWidth, portHeight;
    int32_t camera;                // -1 none
    float   viewX = 0, viewY = 0, angle = 0;
    int32_t surface = -1;          // the view's target surface, -1 the picture
};
constexpr int kDrawnViews = 32;
extern DrawnView g_DrawnViews[kDrawnViews];

// The room frame.
// The drawn views' count and the window scale factors that take port
// coordinates to pixels of the application surface (or of the window
// without it); both factors are 1 outside the views.
struct RoomViewTable {
    int32_t active = 0;
    float scaleX = 1, scaleY = 1;
    float portScaleX = 1, portScaleY = 1;   // the last views' factors, kept for the mouse
};
const RoomViewTable& Room_ViewTable();
// What the room drawing asks of the host: the mouse in window pixels (for
// the custom cursor).
struct RoomDrawHooks {
    void (*mouseWindow)(int* x, int* y) = nullptr;
    // The frame's deferred step, run between the draw passes (activation and
    // object changes, then the layers' queued moves); Layers_DeferredStep
    // alone when unset.
    void (*deferredStep)() = nullptr;
};
void Room_SetDrawHooks(const RoomDrawHooks& hooks);
// Draws the current room (when the device exists): the application surface
// made or freed, the pre-draw pass into the window, every visible view (or
// the whole room) into the surface, post-draw into the window, the surface
// copied onto it, the GUI passes, then the check that scripts reset every
// surface they set ("Unbalanced surface stack ..." raised) and the custom
// cursor.
void Room_Draw();
// The pre-draw pass over every layer; with clearFirst the target is cleared
// in the window colour just before the first event. True when it cleared.
bool Room_PreDrawPass(const float view[4], bool clearFirst);
// One view: depth and stencil cleared when the room clears the display,
// then its draw begin, layers and draw end passes.
void Room_DrawView(const float view[4], float width, float height);
// The view table and window scale factors from the room's visible views
// (each view's camera updated first).
void Room_UpdateViews();
// The room's render size: the extent of the visible views' ports (at least
// 8 each way) with views on, else the room's size; cut to the device's
// largest texture.
void Room_RenderSize(const CRoom* room, int32_t* width, int32_t* height);
// Applies the current room's render size (room start, a loaded game): the
// default view and the application surface's next size.
void Room_ApplyViewportSize();
// The application surface stretched into the window rectangle, shrunk and
// centred to its aspect ratio when the game keeps it.
void Room_DrawApplicationSurface(float x, float y, float width, float height);
