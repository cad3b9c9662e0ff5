// Events: running an object's event on an instance (PerformEvent and its
// checked forms), the per-event lists of objects that have each event, the
// collision pair set, and the event walks that the frame's update phases run.
#pragma once
#include <cstdint>

class CInstance;
class CScriptObject;
struct CEvent;

// Event types.
enum : int {
    EVENT_CREATE = 0, EVENT_DESTROY = 1, EVENT_ALARM = 2, EVENT_STEP = 3, EVENT_COLLIDE = 4,
    EVENT_KEYBOARD = 5, EVENT_MOUSE = 6, EVENT_OTHER = 7, EVENT_DRAW = 8, EVENT_KEYPRESS = 9,
    EVENT_KEYRELEASE = 10, EVENT_TRIGGER = 11, EVENT_CLEANUP = 12, EVENT_GESTURE = 13, EVENT_PRECREATE = 14,
    EVENT_TYPE_COUNT = 15,
};
enum : int { STEP_NORMAL = 0, STEP_BEGIN = 1, STEP_END = 2 };
enum : int {
    OTHER_OUTSIDE = 0, OTHER_BOUNDARY = 1, OTHER_GAME_START = 2, OTHER_GAME_END = 3, OTHER_ROOM_START = 4,
    OTHER_ROOM_END = 5, OTHER_ANIMATION_END = 7, OTHER_END_OF_PATH = 8,
};
constexpr int EVENT_TYPE_TIMELINE = 100000;
constexpr int EVENT_MAX_DEPTH = 32;

// The current event (event_type, event_number, event_object; -1: none),
// set for a scope by EventScope below.
struct CurrentEvent {
    int32_t type = -1;
    int32_t number = -1;
    int32_t object = -1;
};
extern CurrentEvent Event_Current;

// What runs inside the scope reads as the given event (the object left as
// it is when none is given); the globals come back however the scope ends, a
// script exception on its way to an outer try block included. Every place
// that runs code as an event (dispatch, time-line moments, layer scripts and
// layer effects' hooks) sets the globals through one.
class EventScope {
public:
    EventScope(int32_t type, int32_t number, int32_t object);
    EventScope(int32_t type, int32_t number);
    ~EventScope();
    EventScope(const EventScope&) = delete;
    EventScope& operator=(const EventScope&) = delete;

private:
    int32_t m_type, m_number, m_object;
};

// While a room change is pending (Room_Pending() is not ROOM_PENDING_NONE) events are
// filtered as Instance_PerformEventChecked says.

void PerformEvent(CInstance* self, CInstance* other, int objectIndex, int type, int subtype);
bool Instance_PerformEventChecked(CScriptObject* instance, CInstance* other, int objectIndex, int type, int subtype);
// The checked form for the instance's own object, with a script exception
// handed to the exception reporter; false for a null instance.
bool Instance_PerformEvent(CInstance* instance, CInstance* other, int type, int subtype);
void Room_BroadcastEvent(int type, int subtype);
void Event_ExecuteCode(CEvent* event, CInstance* self, CInstance* other);
// Event record code from an action list {u32 count, u32 first action offset}
// inside file (offsets from the file start), checked against size.
bool Event_CreateCode(CEvent* event, const uint8_t* actionList, const uint8_t* file, uint64_t size);
const char* Event_GetCurrentName();
const char* Event_GetKeyName(int key);

// ---- Event-object lists and collision pairs ----------------------------

struct ObjectEventList {
    int32_t  count;
    int32_t  capacity;
    int32_t* objects;
};
// The list of (type, subtype); an empty list outside the table.
const ObjectEventList* ObjectEventList_Get(int type, int subtype);
void ObjectEventList_Build(int type, int last);
void EventLists_BuildCollisionTables();
void CreateColPairs();
// Every pair (smaller index first), in no particular order.
void CollisionPairs_ForEach(void (*visit)(int a, int b, void* context), void* context);
inline uint64_t CollisionPair_Key(int a, int b)
{
    uint32_t hi = uint32_t(a > b ? a : b), lo = uint32_t(a > b ? b : a);
    return (uint64_t(hi) << 32) | lo;
}
// Physics use by objects and the game option (bit 57) that ask for pairs.
void CollisionPairs_SetWanted(bool optionBit57);
// Frees the lists (shutdown).
void ObjectEventLists_Free();

// ---- Event walks of the update phases ----------------------------------

// One routine for steps, keys and global mouse numbers: every object with
// (type, number), each own instance not skipped and created before the walk.
void Events_PerformWalk(int type, int number);
inline void Events_PerformStep(int number) { Events_PerformWalk(EVENT_STEP, number); }
inline void Events_PerformKeyboard(int key) { Events_PerformWalk(EVENT_KEYBOARD, key); }
inline void Events_PerformKeyPress(int key) { Events_PerformWalk(EVENT_KEYPRESS, key); }
inline void Events_PerformKeyRelease(int key) { Events_PerformWalk(EVENT_KEYRELEASE, key); }
inline void Events_PerformMouseGlobal(int number) { Events_PerformWalk(EVENT_MOUSE, number); }
inline void Events_PerformJoystick(int number) { Events_PerformWalk(EVENT_MOUSE, number); }
// Alarms 0 to 11: count down and fire at 0.
void Events_PerformAlarms();
// Previous positions and the image advance of every active instance; reports
// whether any instance runs a timeline or has a path.
void Instances_BeginStep(bool* anyTimeline, bool* anyPath);
// Friction, gravity, speeds (no physics world here).
bool Instances_UpdateMotion(bool anyPath);
// Outside Room and Intersect Boundary: an instance with a shape is tested by
// its bounding box (brought up to date here), one without by its position.
void Events_PerformBoundary(float roomWidth, float roomHeight);

// With-block targets for the interpreter (all, an object index, an id).
int  World_WithTargets(int code, CInstance* self, CInstance* other, CInstance*** list);
void WithList_Free();
