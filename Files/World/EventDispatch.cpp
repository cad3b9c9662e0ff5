// PerformEvent and the rules in front of it, broadcasts, and the names of
// the running event for error call stacks.
#include "Files/World/EventDispatch.h"
#include "Files/World/Instance.h"
#include "Files/World/ObjectType.h"
#include "Files/World/Room.h"
#include "Files/Script/Script.h"
#include "Files/World/WorldState.h"

#include <cstdio>
#include <cstring>
#include <cassert>

// Runs an object's event code on an instance and keeps Event_Current telling scripts and error
// reports which event is running. Instance_PerformEvent, which catches script exceptions, and
// Room_BroadcastEvent, which does not, both go through Instance_PerformEventChecked; it applies
// the room-change filter and calls PerformEvent. That finds the event, counts the nesting depth,
// opens an EventScope and hands over to Event_ExecuteCode, which runs the code Event_CreateCode
// attached at load. Depth and current event are shared state restored by destructors, so nested
// events and exceptions leave the outer event's values intact. Event_GetCurrentName turns those
// values into text.
CurrentEvent Event_Current;

// The initialisers copy the outer event before the body overwrites it. Scopes have to end in
// reverse order of their start, which local variables guarantee: a user event (7, 10) run from a
// step event (3, 0) puts 3 and 0 back when it ends.
EventScope::EventScope(int32_t type, int32_t number, int32_t object)
    : m_type(Event_Current.type), m_number(Event_Current.number), m_object(Event_Current.object)
{
    Event_Current.type = type;
    Event_Current.number = number;
    Event_Current.object = object;
}

EventScope::EventScope(int32_t type, int32_t number) : EventScope(type, number, Event_Current.object) {}

EventScope::~EventScope()
{
    Event_Current.type = m_type;
    Event_Current.number = m_number;
    Event_Current.object = m_object;
}

namespace {

// The event depth comes back down however the event ends.
struct EventDepth {
    // Pairs with the increment in PerformEvent, so an exception thrown by event code cannot leave
    // the depth too high and bring later events nearer the limit.
    ~EventDepth() { g_WorldState.eventDepth -= 1; }
};

// Event types dispatched while a room change is pending to persistent
// instances or in a persistent room: Create, Destroy, Alarm, Other, PreCreate.
constexpr uint32_t kPendingRoomEvents = 0x4087;
} // namespace

// Does nothing when the object or the event isn't found, so callers needn't check first. self
// isn't tested against the room-change rules here; that is left to Instance_PerformEventChecked.
void PerformEvent(CInstance* self, CInstance* other, int objectIndex, int type, int subtype)
{
    CObjectType* t = ObjectType_Find(objectIndex);
    if (!t) return;
    CEvent* ev = t->FindEvent(type, subtype);
    if (!ev) return;
    // With a limit of 32, the 32nd nested event still runs and the 33rd raises the error. The
    // count is taken back by hand on this path because the EventDepth guard doesn't exist yet.
    if (++g_WorldState.eventDepth > EVENT_MAX_DEPTH) {
        g_WorldState.eventDepth -= 1;
        Error_Raise("PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
        return;
    }
    EventDepth depth;
    // The object shown to scripts comes from the event that was found, not from objectIndex.
    EventScope scope(type, subtype, ev->owner);
    if (ev->code) Event_ExecuteCode(ev, self, other);
}

// True means the event passed the filters and was handed on, not that the object has such an event
// or that its code succeeded.
bool Instance_PerformEventChecked(CScriptObject* object, CInstance* other, int objectIndex, int type, int subtype)
{
    if (!object || object->m_kind != OBJKIND_INSTANCE) {
        Error_Raise("Attempt to dispatch event on non-instance object");
        return false;
    }
    auto* inst = static_cast<CInstance*>(object);
    if (!Room_Current) return false;
    // Cleanup skips the room-change filter, so it still runs while a change is pending, but only
    // for an instance marked created and with no error raised.
    if (type == EVENT_CLEANUP) {
        if (g_Errors.raised || !(inst->flags & INSTANCE_CREATED)) return false;
    } else if (!(inst->flags & INSTANCE_UI_SPACE1) && Room_Pending() != ROOM_PENDING_NONE) {
        // During a pending change, either the instance or the room must be persistent. Even then
        // the type must have its bit set: Other (7) passes, while Step (3) is refused.
        if (!(inst->flags & INSTANCE_PERSISTENT) && !Room_Current->persistent) return false;
        // A script may name any type (event_perform(-1, 0)): outside 0 to 14
        // there is no bit to test.
        if (type < 0 || type > 14 || !((kPendingRoomEvents >> type) & 1)) return false;
    }
    PerformEvent(inst, other, objectIndex, type, subtype);
    return true;
}

bool Instance_PerformEvent(CInstance* instance, CInstance* other, int type, int subtype)
{
    if (!instance) return false;
    // A struct (a built-in called from a method) has no object index: the
    // checked form refuses it before looking at one.
    const int objectIndex = instance->m_kind == OBJKIND_INSTANCE ? instance->objectIndex : -1;
    // By the time the handler runs, unwinding has already restored the depth and the current
    // event, so the reporter sees the caller's event.
    try {
        return Instance_PerformEventChecked(instance, other, objectIndex, type, subtype);
    } catch (const QVKVLException& e) {
        Exception_Unhandled(&e.Value());
        return false;
    }
}

void Room_BroadcastEvent(int type, int subtype)
{
    // Tested once, before the walk. If an event asks for a room change midway, the walk goes on
    // and the checked call filters the remaining instances one by one.
    if (Room_Pending() != ROOM_PENDING_NONE || !Room_Current) return;
    for (CInstance* inst = Room_Current->activeFirst; inst;) {
        if (!(inst->flags & INSTANCE_SKIP_MASK))
            Instance_PerformEventChecked(inst, inst, inst->objectIndex, type, subtype);
        // The link is read after the event, so list changes the event made are followed. This
        // needs inst to stay allocated through its own event.
        inst = inst->roomNext;
    }
}

void Event_ExecuteCode(CEvent* event, CInstance* self, CInstance* other)
{
    // Restores the flag on every exit, exceptions included, so an event started from within
    // another cannot change the outer one's setting.
    struct Saved {
        bool v;
        ~Saved() { g_WorldState.argumentRelative = v; }
    } saved{g_WorldState.argumentRelative};
    g_WorldState.argumentRelative = false;
    if (!event->code) return;
    RValue result = RValue_Undefined();
    bool ok = Code_Run(self, other, event->code, &result, 1);
    ValueFree(&result);
    if (!ok) {
        Error_Raise("%s", "Code execution failed");
        Error_ClearRaised();
    }
}

// The result is true on every path; whether there is code shows only in event->code. The old
// pointer is overwritten without being freed, so pass an event that owns no code yet.
bool Event_CreateCode(CEvent* event, const uint8_t* actionList, const uint8_t* file, uint64_t size)
{
    event->code = nullptr;
    if (!actionList || !file || actionList < file || (uint64_t)(actionList - file) + 8 > size) return true;
    uint32_t count, first;
    memcpy(&count, actionList, 4);
    memcpy(&first, actionList + 4, 4);
    // Sums are done in 64 bits so that a large offset cannot wrap past the test. An offset of 100
    // needs a size of at least 136, since the index read below fills bytes 132 to 135. Only the
    // first action is read, whatever the count.
    if (count == 0 || first == 0 || (uint64_t)first + 36 > size) return true;
    int32_t codeIndex;
    memcpy(&codeIndex, file + first + 32, 4);
    if (codeIndex != -1 && Code_GetFileView() && Code_GetFileView()->recordCount > 0) {
        char why[128];
        // A record that fails the check leaves the event without code, and the reason text is
        // dropped.
        if (Code_CheckRecord(codeIndex, why, sizeof why)) event->code = new CCodeEntry(codeIndex);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Names

namespace {
char s_EventName[512];
// Kept apart from s_EventName because a key name is formatted into that buffer, and snprintf must
// not read from the buffer it writes.
char s_KeyName[64];

const char* MouseName(int n)
{
    static const char* const low[] = {"Left Button", "Right Button", "Middle Button", "No Button", "Left Pressed",
                                      "Right Pressed", "Middle Pressed", "Left Released", "Right Released",
                                      "Middle Released", "Mouse Enter", "Mouse Leave"};
    static const char* const joy[] = {"Left", "Right", "Up", "Down"};
    static const char* const glob[] = {"Glob Left Button", "Glob Right Button", "Glob Middle Button",
                                       "Glob Left Pressed", "Glob Right Pressed", "Glob Middle Pressed",
                                       "Glob Left Released", "Glob Right Released", "Glob Middle Released"};
    static char buf[64];
    if (n >= 0 && n <= 11) return low[n];
    // Each joystick has four directions and, one number further on, eight buttons: 16 to 19 and 21
    // to 28 for the first, 31 to 34 and 36 to 43 for the second. So 38 gives "Joystick 2 Button
    // 3".
    for (int j = 0; j < 2; ++j) {
        int base = j ? 31 : 16;
        if (n >= base && n < base + 4) { snprintf(buf, sizeof buf, "Joystick %d %s", j + 1, joy[n - base]); return buf; }
        int bb = j ? 36 : 21;
        if (n >= bb && n < bb + 8) { snprintf(buf, sizeof buf, "Joystick %d Button %d", j + 1, n - bb + 1); return buf; }
    }
    if (n >= 50 && n <= 58) return glob[n - 50];
    if (n == 60) return "Mouse Wheel Up";
    if (n == 61) return "Mouse Wheel Down";
    return "<unknown>";
}

const char* OtherName(int n)
{
    static const char* const names[] = {"Outside Room", "Intersect Boundary", "Game Start", "Game End", "Room Start",
                                        "Room End", "No More Lives", "Animation End", "End Of Path", "No More Health"};
    static char buf[64];
    if (n >= 0 && n <= 9) return names[n];
    if (n >= 10 && n <= 25) { snprintf(buf, sizeof buf, "User Defined %d", n - 10); return buf; }
    if (n == 30) return "Close Button";
    if (n >= 40 && n <= 47) { snprintf(buf, sizeof buf, "Outside View %d", n - 40); return buf; }
    if (n >= 50 && n <= 57) { snprintf(buf, sizeof buf, "Boundary View %d", n - 50); return buf; }
    if (n == 58) return "Animation Update";
    return "<unknown>";
}

const char* AsyncName(int n)
{
    switch (n) {
    case 60: return "Image Loaded";
    case 61: return "Sound Loaded";
    case 62: return "HTTP";
    case 63: return "Dialog";
    case 66: return "IAP";
    case 67: return "Cloud";
    case 68: return "Networking";
    case 69: return "Steam";
    case 70: return "Social";
    case 71: return "Push";
    case 72: return "Save-Load";
    case 73: return "Audio Recording";
    case 74: return "Audio Playback";
    case 75: return "System Event";
    case 80: return "Audio Playback Ended";
    default: return "<unknown>";
    }
}
} // namespace

// The result is either a literal or the shared s_KeyName buffer, which the next call may
// overwrite; copy it to keep it.
const char* Event_GetKeyName(int key)
{
    switch (key) {
    case 0: return "<no key>";
    case 1: return "<any key>";
    case 8: return "<Backspace>";
    case 9: return "<Tab>";
    case 13: return "<Enter>";
    case 16: return "<Shift>";
    case 17: return "<Ctrl>";
    case 18: return "<Alt>";
    case 27: return "<Escape>";
    case 32: return "<Space>";
    case 33: return "<Page Up>";
    case 34: return "<Page Down>";
    case 35: return "<End>";
    case 36: return "<Home>";
    case 37: return "<Left>";
    case 38: return "<Up>";
    case 39: return "<Right>";
    case 40: return "<Down>";
    case 45: return "<Insert>";
    case 46: return "<Delete>";
    case 106: return "Keypad *";
    case 107: return "Keypad +";
    case 109: return "Keypad -";
    case 110: return "Keypad .";
    case 111: return "Keypad /";
    default: break;
    }
    // These ranges match the ASCII digits and capitals, so the code prints as its own character:
    // 65 gives "A-key". Below, 98 gives "Keypad-2" and 116 gives "F5".
    if ((key >= 48 && key <= 57) || (key >= 65 && key <= 90)) snprintf(s_KeyName, sizeof s_KeyName, "%c-key", key);
    else if (key >= 96 && key <= 105) snprintf(s_KeyName, sizeof s_KeyName, "Keypad-%d", key - 96);
    else if (key >= 112 && key <= 123) snprintf(s_KeyName, sizeof s_KeyName, "F%d", key - 111);
    else return "<unknown>";
    return s_KeyName;
}

// The text may sit in a static buffer that the next call rewrites. Types without a case, such as
// cleanup, gesture or -1 for no event, give "<Unknown Event>".
const char* Event_GetCurrentName()
{
    int n = Event_Current.number;
    switch (Event_Current.type) {
    case EVENT_CREATE: return "Create Event";
    case EVENT_DESTROY: return "Destroy Event";
    case EVENT_ALARM: snprintf(s_EventName, sizeof s_EventName, "Alarm Event for alarm %d", n); break;
    case EVENT_STEP: snprintf(s_EventName, sizeof s_EventName, " Step Event%d", n); break;
    case EVENT_COLLIDE: snprintf(s_EventName, sizeof s_EventName, " Step Event%s", ObjectType_GetName(n)); break;
    case EVENT_KEYBOARD:
        snprintf(s_EventName, sizeof s_EventName, "%s%s%s", "Keyboard Event for ", Event_GetKeyName(n), " Key");
        break;
    case EVENT_MOUSE: snprintf(s_EventName, sizeof s_EventName, "%s%s", "Mouse Event for ", MouseName(n)); break;
    case EVENT_OTHER:
        // Other events from 60 up are the asynchronous ones: 62 reads "Async Event: HTTP", while
        // 12 goes to OtherName and reads "Other Event: User Defined 2".
        if (n >= 60) snprintf(s_EventName, sizeof s_EventName, "Async Event: %s", AsyncName(n));
        else snprintf(s_EventName, sizeof s_EventName, "%s%s", "Other Event: ", OtherName(n));
        break;
    case EVENT_DRAW: return "Draw Event";
    case EVENT_KEYPRESS:
        snprintf(s_EventName, sizeof s_EventName, "%s%s%s", "Key Press Event for ", Event_GetKeyName(n), " Key");
        break;
    case EVENT_KEYRELEASE:
        snprintf(s_EventName, sizeof s_EventName, "%s%s%s", "Key Release Event for ", Event_GetKeyName(n), " Key");
        break;
    case EVENT_PRECREATE: return "PreCreate Event";
    default: return "<Unknown Event>";
    }
    return s_EventName;
}
