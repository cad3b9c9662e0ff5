// The Misc module's registration and the handlers it owns: running events
// from scripts, the alarms, the game's speed, the window and the clipboard.
#include "Files/Extensions/ExtensionsInternal.h"
#include "Files/Extensions/ExtensionLibraries.h"
#include "Files/Extensions/ExtensionRecords.h"

#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include "Files/UI/UI.h"
#include "Files/World/World.h"
#include "Platform/GPU/GPU.h"
#include "Platform/Window/Window.h"

#include <cstdlib>

namespace {

// Handlers that let scripts run events, read and set alarms, change the game speed and reach the
// window and clipboard, together with the routine that registers them. A handler takes its
// arguments from args by position, passes the work to the event dispatcher, the host or the window
// layer, and writes any answer into result. The alarm handlers work directly on the calling
// instance instead. Nothing is stored here between calls: the running event, the frame rate and
// the window are held elsewhere. Misc_InitFunctions adds the tables in between the registrations
// of other modules, so its call order is the registration order.
constexpr int kAlarmCount = 12;
// User event n is Other event 10 + n.
constexpr int kUserEventBase = 10;

// False for a null self as well as for another kind of object, so the alarm handlers test it
// before they touch self->alarm.
bool isInstance(const CInstance* self) { return self && self->m_kind == OBJKIND_INSTANCE; }

// ---- events ----------------------------------------------------------------

// The parent's version of the event that is running now. The parent's own
// event_inherited reaches the grandparent in turn; an object without a
// parent passes -1 on, which runs nothing.
void F_EventInherited(RValue&, CInstance* self, CInstance* other, int, RValue*)
{
    // The search starts at the object whose event is running, not at self's own object. Starting
    // from self would make a parent's event_inherited find that same parent again and never end.
    const CObjectType* running = ObjectType_Find(Event_Current.object);
    if (!running) {
        Error_Raise("Attempt to dispatch event on non-instance object");
        return;
    }
    Instance_PerformEventChecked(self, other, running->parentIndex, Event_Current.type, Event_Current.number);
}

void F_EventPerform(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    const int32_t type = Arg_GetInt32(args, 0);
    const int32_t number = Arg_GetInt32(args, 1);
    result = RValue_Bool(Instance_PerformEvent(self, other, type, number));
}

// Unlike event_perform, this uses neither the calling instance nor result: only the map and the
// event number are handed on.
void F_EventPerformAsync(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t map = Arg_GetRefIndex(args, 1, REFTAG_DS_MAP);
    const int32_t number = Arg_GetInt32(args, 0);
    AsyncEvent_Post(map, number);
}

void F_EventUser(RValue&, CInstance* self, CInstance* other, int, RValue* args)
{
    // The sum is made in 64 bits because a large argument would overflow an int: 2147483640 + 10
    // is past INT32_MAX and is dropped below, while event_user(3) gives Other event 13.
    const int64_t number = int64_t(Arg_GetInt32(args, 0)) + kUserEventBase;
    // No event has a number past the int range.
    if (number > INT32_MAX) return;
    Instance_PerformEvent(self, other, EVENT_OTHER, int(number));
}

// Takes the same checked route as event_inherited, but the script names the object whose event
// runs; self and other are passed on unchanged.
void F_EventPerformObject(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    const int32_t object = Arg_GetInt32(args, 0);
    const int32_t type = Arg_GetInt32(args, 1);
    const int32_t number = Arg_GetInt32(args, 2);
    result = RValue_Bool(Instance_PerformEventChecked(self, other, object, type, number));
}

// ---- alarms ----------------------------------------------------------------

void F_AlarmSet(RValue&, CInstance* self, CInstance*, int, RValue* args)
{
    // Tested before the arguments are read, so a call from outside an instance raises just this
    // error and changes nothing.
    if (!isInstance(self)) {
        Error_Raise("alarm_set() can only be called from an instance\n");
        return;
    }
    const int32_t value = Arg_GetInt32(args, 1);
    const int32_t index = Arg_GetInt32(args, 0);
    // Valid indexes are 0 to 11. Another index, such as 12, is ignored without an error, which
    // keeps the write inside the array.
    if (index >= 0 && index < kAlarmCount) self->alarm[index] = value;
}

void F_AlarmGet(RValue& result, CInstance* self, CInstance*, int, RValue* args)
{
    if (!isInstance(self)) {
        Error_Raise("alarm_get() can only be called from an instance\n");
        return;
    }
    const int32_t index = Arg_GetInt32(args, 0);
    // An index outside 0 to 11 answers -1, so a script cannot tell it from an alarm that holds -1.
    result = RValue_Number(index >= 0 && index < kAlarmCount ? self->alarm[index] : -1);
}

// ---- game speed ------------------------------------------------------------

// Speed types: frames per second, or microseconds per frame.
constexpr int kSpeedFps = 0;
constexpr int kSpeedMicroseconds = 1;

void F_GameSetSpeed(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const double value = Arg_GetReal(args, 0);
    const int32_t type = Arg_GetInt32(args, 1);
    if (value < 0) {
        Error_Raise("game_set_speed() - game time can't run backwards");
        return;
    }
    // Zero is handled before the type is looked at, which also keeps it out of the division below.
    // Otherwise a type of 1 turns microseconds into a rate, so 20000 becomes 50 frames per second,
    // and an unknown type leaves the speed as it was.
    if (value == 0) BuiltinHost_SetFrameRateOverride(0);
    else if (type == kSpeedFps) BuiltinHost_SetFrameRateOverride(value);
    else if (type == kSpeedMicroseconds) BuiltinHost_SetFrameRateOverride(1000000.0 / value);
}

void F_GameGetSpeed(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t type = Arg_GetInt32(args, 0);
    const double fps = BuiltinHost_FrameRate();
    // Any type other than kSpeedFps is answered in microseconds, whereas game_set_speed ignores
    // unknown types. At 50 frames per second the answer is 20000.
    result = RValue_Number(type == kSpeedFps ? fps : 1000000.0 / fps);
}

// ---- window and clipboard --------------------------------------------------

void F_WindowHandle(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    const WindowHandle window = static_cast<WindowHandle>(Graphics_Host().window);
    result = RValue_Ptr(reinterpret_cast<void*>(Window_SystemHandle(window)));
}

void F_WindowDevice(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Ptr(Gpu_NativeDevice()); }

// The window procedure has nothing to take script messages: accepted and ignored.
void F_WindowPostMessage(RValue&, CInstance*, CInstance*, int, RValue*) {}

void F_ClipboardHasText(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Number(Window_ClipboardHasText() ? 1 : 0);
}

void F_ClipboardGetText(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // The buffer belongs to this handler and is released with free, but only after result has been
    // set from it. A null return becomes an empty string.
    char* text = Window_GetClipboardText();
    RValue_SetString(&result, text ? text : "");
    std::free(text);
}

void F_ClipboardSetText(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const char* text = Arg_GetString(args, 0);
    Window_SetClipboardText(text ? text : "");
}

} // namespace

void Misc_InitFunctions(const RuntimeSettings& settings)
{
    // Empty slots hold the names of modules not built yet, in their places.
    FlexPanel_InitFunctions();
    // A row holds the script name, the handler and the argument count. The number given to
    // Builtin_Padded covers the highest argument its handler reads: event_perform_object reads
    // args 0 to 2 and is padded to 3. Raise it when a handler starts reading a further argument.
    static const BuiltinFunction kEvents[] = {
        {"event_inherited", F_EventInherited, 0},
        {"event_perform", Builtin_Padded<F_EventPerform, 2>, 2},
        {"event_perform_async", Builtin_Padded<F_EventPerformAsync, 2>, 2},
        {"event_user", Builtin_Padded<F_EventUser, 1>, 1},
        {"event_perform_object", Builtin_Padded<F_EventPerformObject, 3>, 3},
    };
    Function_AddTable(kEvents);
    // The only registration here that receives the settings.
    ExternalBuiltins_Init(settings);
    static const BuiltinFunction kWindow[] = {
        {"window_handle", F_WindowHandle, 0},
        {"window_device", F_WindowDevice, 0},
        {"window_post_message", F_WindowPostMessage, 1},
    };
    Function_AddTable(kWindow);
    DebugOutput_InitFunctions();
    // show_debug_overlay, is_debug_overlay_open, show_debug_log and
    // debug_event: here.
    Surface_InitGifFunctions();
    static const BuiltinFunction kAlarms[] = {
        {"alarm_set", Builtin_Padded<F_AlarmSet, 2>, 2},
        {"alarm_get", Builtin_Padded<F_AlarmGet, 1>, 1},
    };
    Function_AddTable(kAlarms);
    Reflection_InitFunctions();
    GC_InitFunctions();
    static const BuiltinFunction kClipboard[] = {
        {"clipboard_has_text", F_ClipboardHasText, 0},
        {"clipboard_set_text", Builtin_Padded<F_ClipboardSetText, 1>, 1},
        {"clipboard_get_text", F_ClipboardGetText, 0},
    };
    Function_AddTable(kClipboard);
    Date_InitFunctions();
    // game_get_speed reads only its first argument but counts two.
    static const BuiltinFunction kGameSpeed[] = {
        {"game_set_speed", Builtin_Padded<F_GameSetSpeed, 2>, 2},
        {"game_get_speed", Builtin_Padded<F_GameGetSpeed, 1>, 2},
    };
    Function_AddTable(kGameSpeed);
    ExtensionBuiltins_Init();
}
