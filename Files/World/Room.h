// Rooms: the room record with its two instance lists (active and inactive,
// linked through each instance's room links), the template table read from
// the game file, the running copies, the current room; instance creation and
// destruction in the current room; applying activation, the purge of
// destroyed instances, and the requests to change room or end the game.
#pragma once
#include "Files/World/EventDispatch.h"
#include <cstdint>
#include <vector>

class CInstance;
class CCodeEntry;   // the script engine's code entry
class CScriptObject;
class CLayer;            // room layers belong to the layer module
struct RoomLayerState;
class CBufferBase;
class SaveReader;

// One instance placed in a room by the game file (or room_instance_add).
struct RoomInstanceEntry {
    int32_t  x, y;
    int32_t  objectIndex;    // negative: skipped when instances are made
    int32_t  id;
    int32_t  creationCode;   // code-table slot (rewritten at load from the code index), -1 none
    float    scaleX, scaleY, imageSpeed;
    int32_t  imageIndex;
    uint32_t colour;         // low 24 bits blend, top byte alpha
    float    angle;
    int32_t  preCreateCode;  // code-table slot, -1 none
};

struct RoomView {
    bool    visible;
    float   viewX, viewY, viewW, viewH;
    int32_t portX, portY, portW, portH;
    float   angle;
    int32_t borderH, borderV, speedH, speedV, object;
    int32_t surface, camera;
};

// The least record of a room's physics world: what the room reads from its
// entry and copies into a running room. The simulation itself belongs to the
// physics module, which makes, copies, re-aims and ends it through the hooks
// it registers; without them a world is these settings only.
struct PhysicsSimulation;
struct PhysicsWorld {
    float   pixelsToMetres;
    int32_t updateSpeed;
    int32_t iterations;
    float   gravityX, gravityY;
    PhysicsSimulation* simulation;   // owned by the physics module; null without it
};
struct RoomPhysicsHooks {
    void (*construct)(PhysicsWorld* world);                         // a new simulation for the settings
    void (*copy)(PhysicsWorld* destination, const PhysicsWorld* source);   // settings already copied
    void (*gravity)(PhysicsWorld* world);                           // gravityX/Y changed
    void (*destroy)(PhysicsWorld* world);                           // before the record is freed
};
// Null puts back no hooks.
void Room_SetPhysicsHooks(const RoomPhysicsHooks* hooks);
PhysicsWorld* PhysicsWorld_Construct(float pixelsToMetres, int updateSpeed);
// A world with the source's settings and gravity (no bodies).
PhysicsWorld* PhysicsWorld_Copy(const PhysicsWorld* source);
void          PhysicsWorld_SetGravity(PhysicsWorld* world, float x, float y);
void          PhysicsWorld_Destroy(PhysicsWorld* world);
// The room's world (if any) ended and a new one made with these settings.
struct CRoom;
void          Room_ReplacePhysicsWorld(CRoom* room, float pixelsToMetres, int updateSpeed);

struct CRoom {
    CInstance* activeFirst;
    CInstance* activeLast;
    int        activeCount;
    CInstance* inactiveFirst;
    CInstance* inactiveLast;
    int        inactiveCount;
    bool       persistent;     // keeps its state when left; events filter on it during a room change

    char*      caption;
    char*      name;
    int32_t    speed, width, height;
    bool       viewsEnabled, flag1, clearDisplay;
    RoomView   views[8];
    int32_t    creationCodeIndex;   // -1 none
    CCodeEntry* creationCode;
    bool       hasPhysicsWorld;
    int32_t    gravityX, gravityY;
    float      pixelsToMetres;
    PhysicsWorld* physicsWorld;
    int16_t    formatVersion;
    // Instance ids in creation order, and the placed instances.
    int32_t*   creationOrder;
    int32_t    creationOrderCount, creationOrderCapacity;
    RoomInstanceEntry* entries;
    int32_t    entryCount;
    bool       entriesPresent;      // the entry has an instance list (may be empty at run time)
    bool       entriesOwned;        // the list was grown at run time from a shared one
    const void* entry;              // the template this room came from (shared by its running copies)
    bool       madeAtRunTime;
    RoomLayerState* layers;         // owned by the layer structure
};

// Constructs a room with the reset values; CRoom_Clear releases what it owns.
CRoom* CRoom_New();
void   CRoom_Reset(CRoom* room);
void   CRoom_Clear(CRoom* room);   // Clean Up events, carried instances out, release
void   CRoom_Delete(CRoom* room);

extern CRoom* Room_Current;
extern int    Room_CurrentIndex;
extern bool   Room_WholePixelCollisions;

// Room table (templates from the game file and rooms made at run time).
void        RoomTable_SetLength(int count);     // releases rooms beyond count
void        RoomTable_Set(int index, CRoom* room, const char* name);
int         RoomTable_Length();
CRoom*      RoomTable_Get(int index);
bool        Room_Exists(int index);
const char* Room_GetName(int index);
int         Room_Add();
int         Room_Duplicate(int source);
int         CRoom_AddInstanceEntry(CRoom* room, float x, float y, int objectIndex);
// Puts a copy of the source room in place of the destination's record (the
// destination keeps its name); false when either names no room.
bool        Room_Assign(int destination, int source);
// Drops the room's instance-entry list, freeing it when the room owns it.
void        CRoom_ClearInstanceEntries(CRoom* room);
void        RoomTable_Free();                   // templates and running copies
CRoom*      RunningRoom_Get(int index);
// The running copies by room index (null: none).
std::vector<CRoom*>& Room_RunningTable();

// Copies a template into an empty running room; with createInstances the
// placed instances are made (without events) and the creation order kept.
void Room_CopyFrom(CRoom* destination, const CRoom* source, bool createInstances);

// Room lists: own instances join at the tail, carried instances at the head.
void Room_LinkActive(CRoom* room, CInstance* instance);        // head
void Room_AppendActive(CRoom* room, CInstance* instance);      // tail
void Room_LinkInactive(CRoom* room, CInstance* instance);
void Room_AppendInactive(CRoom* room, CInstance* instance);
// Unlinks from whichever list the inactive-list flag names.
void Room_Unlink(CRoom* room, CInstance* instance);
// Consumes the activation-change set: each instance moves to the list its
// deactivated flag asks for, and the inactive-list flag follows.
void Room_ApplyActivation();

// A new instance of an object in the room, without events: the id is the
// next from the counter, it joins the id map, the head of the room's active
// list and its object's lists (the bare seam the instance tests build on;
// instance creation proper appends at the tail).
CInstance* Room_AddNewInstance(CRoom* room, float x, float y, int objectIndex);
// A rollback restore takes a deactivated instance back as it was at an
// earlier frame: it returns to the active list and its object's lists at
// once, with no event.
void Room_ReactivateForRollback(CRoom* room, CInstance* instance);
// The flags word of a restored instance: the saved word, with the bits that
// say where the instance is listed, drawn and tracked kept as they are; the
// count of deferred destructions follows the deferred bit.
void Instance_RestoreFlags(CInstance* instance, uint32_t saved);
// Unlinks an instance from the room, its object and the id map, and deletes it.
void Room_DeleteInstance(CRoom* room, CInstance* instance);

// Takes one instance out of the room's bookkeeping (layer, id map, pending
// work, tree, object lists; its list). With checkMembership nothing happens
// for an instance not on the list its flags name.
void CRoom_RemoveInstance(CRoom* room, CInstance* instance, bool releaseRoots, bool checkMembership);
// Takes every active (inactive) instance out; the instances are deleted.
void CRoom_DeleteActiveInstances(CRoom* room, bool keepSpace1);
void CRoom_DeleteInactiveInstances(CRoom* room, bool keepSpace1);
// Removes the instances destroyed since the last purge.
void Room_PurgeInstances(bool upToCurrentFrame);
// The rollback frame the game is on (a delayed destruction waits for it).
int64_t Room_CurrentRollbackFrame();
// The rollback frame the game is on and the last one every player has
// confirmed (a session's step hands both over; without a session every
// frame is confirmed, INT64_MAX).
void    Room_SetRollbackFrames(int64_t current, int64_t confirmed);
// A rollback session begins (or ends): managed instances leave (or rejoin)
// the collision trees, and destroying one waits for its frame to be
// confirmed.
void    World_SetRollbackSession(bool active);
// A sync-test game defers destroying managed instances (without force) from
// its creation until it is torn down, whether or not the session is active.
void    World_SetSyncTestDeferral(bool on);

// Cached lists of live active / inactive instances (space 3: all).
CInstance** Room_GetActiveInstanceList(int space, void (*function)(CInstance*), int* count);
CInstance** Room_GetInactiveInstanceList(int space, void (*function)(CInstance*), int* count);

// ---- Events --------------------------------------------------------------

// Runs creation, room and game-end code: false when the run failed.
bool World_RunCode(CCodeEntry* code, CInstance* self, CInstance* other);


// ---- Instance creation and destruction ----------------------------------

CInstance* Instance_CreateAtDepth(float x, float y, int depth, int objectIndex);
// A new instance on the layer (its depth the layer's), without events; null
// for a null layer.
CInstance* Instance_CreateOnLayer(float x, float y, CLayer* layer, int objectIndex);
// instance_create_layer by layer id: PreCreate, and only when that ran, the
// initial variables and Create. An unknown layer raises
// "instance_create_layer :: specified layer (%d) does not exist".
CInstance* Instance_CreateLayer(int objectIndex, float x, float y, int layerId,
                                CScriptObject* owner = nullptr, CScriptObject* initial = nullptr);
// The same on a layer already found (an existing object): null for a null
// layer.
CInstance* Instance_CreateOnLayerWithEvents(int objectIndex, float x, float y, CLayer* layer, CScriptObject* owner,
                                            CScriptObject* initial);
// instance_create_depth: PreCreate, the initial variables (a struct or null),
// then Create. With an owner (a sequence instance) the instance carries the
// sequence flags and keeps the owner.
CInstance* Instance_CreateDepth(int objectIndex, float x, float y, int depth,
                                CScriptObject* owner = nullptr, CScriptObject* initial = nullptr);
// A blank instance of the hidden internal object (rollback state reader).
CInstance* Instance_CreateInternal(float x, float y);
void       Instance_ApplyInitialVariables(CInstance* instance, CScriptObject* initial);
// Appends an instance id to a room's creation order (the loader, as it reads
// the room's instances; capacityHint is the room's instance count).
void       Room_AppendCreationOrder(CRoom* room, int32_t id, int32_t capacityHint);
void       Instance_AddToRoom(CInstance* instance);
void       Instance_Destroy(CInstance* instance);
// Destroys the instances of a target (self, other, an id or an object). With
// performEvents their Destroy event runs, else only Clean Up. A managed
// instance in a running rollback game waits for its frame to be confirmed
// (deferred) unless force is given.
void       Instance_DestroyTargets(CInstance* self, CInstance* other, int target, bool performEvents, bool force);
void       Instance_ChangeObject(CInstance* instance, int objectIndex, bool performEvents);

// ---- Room requests and room changes --------------------------------------

enum : int32_t {
    ROOM_PENDING_NONE = -1,
    ROOM_PENDING_GAME_END = -100,
    ROOM_PENDING_RESTART = -200,
    ROOM_PENDING_LOAD = -300,
    ROOM_PENDING_GAME_END_AFTER_ERROR = -400,
};
// The pending-room code, owned here; the host's frame loop acts on it.
// The cameras of rooms' views belong to the graphics module, which registers
// what a room asks of it: cameras for a room copied from its template, the
// view cameras at room start, and dropping a room's cameras at its end.
struct RoomCameraHooks {
    void (*viewCameras)(CRoom* room);
    void (*roomStarted)();
    void (*roomEnded)(CRoom* room);
    void (*outliveRoomEnd)(CRoom* room);   // the room's view cameras stay when the current room ends
};
void     Room_SetCameraHooks(const RoomCameraHooks* hooks);
const RoomCameraHooks* Room_CameraHooks();

// What a room's start and end ask of the layer drawing, which registers it:
// the render size of a room that starts or is loaded (before its layers come
// to life), and the layer effects' room hooks after the instances' Room
// Start events and before their Room End events.
struct RoomRenderHooks {
    void (*started)(CRoom* room) = nullptr;
    void (*startEventsDone)(CRoom* room) = nullptr;
    void (*endEventsDue)(CRoom* room) = nullptr;
};
void Room_SetRenderHooks(const RoomRenderHooks* hooks);
// A room starts or a saved game's room is in place: the drawing's render
// size, then its layers (the layer structure's Layers_RoomStarted).
void Room_LayersStarted(CRoom* room);
int32_t  Room_Pending();
void     Room_SetPending(int32_t code);
// The room order of the game header.
void     Room_SetOrder(const int32_t* order, int count);
void     Room_Goto(int index);
void     Room_GotoPrevious();
void     Room_GotoNext();
// Game-end scripts (code indices) and the guard; a debugger restart stops it.
void     Room_SetGameEndScripts(const int32_t* codes, int count);
extern bool Room_GameEnding;
void     Room_RunGameEnd();

// Room start and end as the frame loop runs them: the running copy is made
// from the template (or a persistent copy reused), carried instances join,
// the creation order runs (PreCreate, pre-create code, Create, creation
// code), then the room's creation code and Room Start; Room End carries the
// persistent instances and clears a non-persistent room.
void Room_Start(int index, bool gameStart);
// With gameEnd the Game End event follows Room End and the persistent
// instances get their Clean Up. The end events run with no room change
// pending; the pending code is restored afterwards.
void Room_End(bool gameEnd = false);
// Drops every room and the lists (game end).
void Room_EndGame();
// Ends and removes the instances destroyed during the step (room null: the
// current room); the host's frame loop calls it before drawing.
void Room_PurgeDestroyedInstances(void* room, uint8_t flush);
// The instance of no object that runs code outside any instance.
CInstance* World_GlobalDummy();
void       World_FreeGlobalDummy();
int32_t    Room_OrderFirst();
// The room step entries before (-1) or after (1) room in the room order; -1
// when there is none or the room is missing or outside the order.
int32_t    Room_OrderNeighbour(int room, int step);
int32_t    Room_OrderLast();

// ---- Saved games ------------------------------------------------------------

// Appends the room's block: its values, views, layers and both instance
// lists. A room with a physics world raises
// "ERROR: game_save unavailable for rooms using physics".
void   Room_WriteState(CRoom* room, CBufferBase* buffer);
// A fresh room read from a block, its instances on its lists but in no map,
// object list or layer; null (nothing left behind) when the block does not
// read through.
CRoom* Room_ReadState(SaveReader& in);
// Throws away a room read from a save, without events.
void   Room_DiscardSaved(CRoom* room);
// The highest instance id in the rooms (-1 when there is none).
int32_t Room_HighestInstanceId(CRoom* const* rooms, int count);
// Puts the rooms read from a save in place of every running room (which go
// without events): rooms[i] becomes the running copy of room i, current the
// current room, whose instances join the id map, their objects and layers.
void   Room_InstallSaved(CRoom* const* rooms, int count, int current);
