// The gamepad built-ins: thin handlers over the table's pads. A device
// argument outside the table gives the built-in's default result.
#include "Files/Input/Gamepad.h"

#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include "Platform/Pad/Pad.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {
// Shared by all the handlers that call checkPresent, so the message appears once per run and not
// once per built-in.
bool s_missingLogged = false;

// Takes the slot from the first argument. Callers must test for null, which stands for a slot
// outside the table; a slot with no device still gives a pad.
CGamepad* padArg(RValue* args) { return Gamepad_Get(Arg_GetInt32(args, 0)); }
void number(RValue& r, double v) { r = RValue_Number(v); }

// Built-ins that read the controllers say once when there are none.
void checkPresent()
{
    if (Gamepad_Present() || s_missingLogged) return;
    s_missingLogged = true;
    DebugConsole.Output("!!!!! %s not found. Gamepad support disabled\n", "xinput1_3.dll");
}

void F_IsSupported(RValue& r, CInstance*, CInstance*, int, RValue*) { number(r, Gamepad_Present() ? 1 : 0); }
// Counts slots and not devices: 12, or 4 without the other slots, however many pads are plugged
// in.
void F_GetDeviceCount(RValue& r, CInstance*, CInstance*, int, RValue*) { number(r, Gamepad_Count()); }
void F_IsConnected(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    CGamepad* p = padArg(args);
    number(r, p && p->connected ? 1 : 0);
}
// detach clears the text, so a slot whose device has gone gives an empty string, the same as a
// slot outside the table.
void F_GetDescription(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    CGamepad* p = padArg(args);
    RValue_SetString(&r, p ? p->description.c_str() : "");
}
void F_GetButtonThreshold(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    CGamepad* p = padArg(args);
    number(r, p ? p->buttonThreshold : 0);
}
void F_SetButtonThreshold(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    // The result is set before the first early return, so that a bad slot or a rejected value
    // still leaves 0 in it.
    number(r, 0);
    CGamepad* p = padArg(args);
    if (!p) return;
    const float v = Arg_GetFloat(args, 1);
    // Both ends are accepted. A rejected value raises the script error and leaves the old
    // threshold in force.
    if (v < 0 || v > 1) {
        Error_Raise("Button threshold is outside the accepted range");
        return;
    }
    p->buttonThreshold = v;
}
void F_GetAxisDeadzone(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    CGamepad* p = padArg(args);
    number(r, p ? p->axisDeadZone : 0);
}
// The limits of 0 and 1 match what CGamepad::AxisValue handles: 0 skips the rescaling, and 1 lets
// through only full deflection, as 1 or -1.
void F_SetAxisDeadzone(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    number(r, 0);
    CGamepad* p = padArg(args);
    if (!p) return;
    const float v = Arg_GetFloat(args, 1);
    if (v < 0 || v > 1) {
        Error_Raise("Axis dead zone is outside the accepted range");
        return;
    }
    p->axisDeadZone = v;
}
void F_ButtonCount(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    CGamepad* p = padArg(args);
    // The connected test matters because an empty slot keeps its sizes: the other slots are built
    // with 128 buttons and 40 axes, and a departed device leaves its own counts behind.
    number(r, p && p->connected ? p->buttonCount : 0);
}
void F_AxisCount(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    CGamepad* p = padArg(args);
    number(r, p && p->connected ? p->axisCount : 0);
}
void F_HatCount(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    CGamepad* p = padArg(args);
    number(r, p && p->connected ? p->hatCount : 0);
}

// The query is a template argument, so down, pressed and released share one handler and differ
// only in the CGamepad method called.
template <bool (CGamepad::*Check)(int) const>
void F_ButtonCheck(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    number(r, 0);
    checkPresent();
    // The slot number is kept as well as the pad, because translating the control code depends on
    // it: 32769 means index 12 in a standard slot and 0 in the others.
    const int slot = Arg_GetInt32(args, 0);
    CGamepad* p = Gamepad_Get(slot);
    if (!p) return;
    number(r, (p->*Check)(Gamepad_MapConstant(slot, Arg_GetInt32(args, 1))) ? 1 : 0);
}
void F_ButtonValue(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    number(r, 0);
    checkPresent();
    const int slot = Arg_GetInt32(args, 0);
    CGamepad* p = Gamepad_Get(slot);
    // Gives the stored value without applying the threshold: a trigger can read 0.3 here while the
    // button check says it is not down.
    if (p) number(r, p->ButtonValue(Gamepad_MapConstant(slot, Arg_GetInt32(args, 1))));
}
void F_AxisValue(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    number(r, 0);
    checkPresent();
    const int slot = Arg_GetInt32(args, 0);
    CGamepad* p = Gamepad_Get(slot);
    // Uses the axis translation and not the button one; in a standard slot it adds the flag that
    // turns the vertical axes back to the mapped sign.
    if (p) number(r, p->AxisValue(Gamepad_MapAxisConstant(slot, Arg_GetInt32(args, 1))));
}
void F_HatValue(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    number(r, 0);
    checkPresent();
    CGamepad* p = padArg(args);
    const int hat = Arg_GetInt32(args, 1);
    // Hats have no standard codes, so the argument is a plain index. The bounds are tested here
    // because the vector is read directly, with no CGamepad method in between.
    if (p && hat >= 0 && hat < p->hatCount) number(r, p->currentHats[size_t(hat)]);
}
// In slots 4 and up the pad changes to its raw layout at the next update, so its counts and button
// indices change with it.
void F_RemoveMapping(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    if (CGamepad* p = padArg(args)) p->SetMapping(nullptr);
}
void F_TestMapping(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    CGamepad* p = padArg(args);
    if (!p) return;
    const char* text = Arg_GetString(args, 1);
    p->SetMapping(nullptr);
    // The pad now holds the parsed mapping, and SetMapping frees it later unless it is list-owned.
    // Text that cannot be parsed gives null and leaves the pad with no mapping, as the old one is
    // already gone.
    p->SetMapping(GamepadMapping_Parse(text));
}
// The two failure texts are ordinary string results, so a script has to compare against them to
// tell them from a mapping.
void F_GetMapping(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    CGamepad* p = padArg(args);
    if (!p) RValue_SetString(&r, "device index out of range");
    else if (!p->mapping) RValue_SetString(&r, "no mapping");
    else RValue_SetString(&r, GamepadMapping_ToString(*p->mapping).c_str());
}
void F_GetGuid(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    CGamepad* p = padArg(args);
    // An empty GUID, as in a standard slot or one without a device, is reported as "none".
    RValue_SetString(&r, !p ? "device index out of range" : p->guid.empty() ? "none" : p->guid.c_str());
}
void F_SetVibration(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    number(r, 0);
    checkPresent();
    CGamepad* p = padArg(args);
    if (!p) return;
    // Nothing is sent to the device here. Gamepad_Update passes the stored strengths on at each
    // update of the pad, so they last until a script sets them to 0. Values outside 0..1 are
    // clamped without an error, unlike the threshold.
    p->leftMotor = std::clamp(Arg_GetFloat(args, 1), 0.0f, 1.0f);
    p->rightMotor = std::clamp(Arg_GetFloat(args, 2), 0.0f, 1.0f);
}
// Does nothing and leaves the result untouched; connections are followed by
// Gamepad_PollConnections.
void F_Enumerate(RValue&, CInstance*, CInstance*, int, RValue*) {}
void F_AddMappingFromString(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const char* text = Arg_GetString(args, 0);
    // Pads are not matched against the list again here; attach does that lookup when a device
    // takes a slot. A null text is printed as an empty string.
    if (!GamepadMapping_AddString(text)) ReleaseConsole.Output("Unable to parse mapping string - %s\n", text ? text : "");
}
void F_AddMappingFromFile(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    number(r, GamepadMapping_LoadFile(Arg_GetString(args, 0)));
}
void F_GetHardwareMappings(RValue& r, CInstance*, CInstance*, int, RValue*)
{
    std::string all;
    // Follows the list from its head, one mapping per line, each ended by a newline, the last one
    // too.
    for (GamepadMapping* m = GamepadMapping_ListHead(); m; m = m->next) all += GamepadMapping_ToString(*m) + "\n";
    RValue_SetString(&r, all.c_str());
}
// Both arguments are read and dropped: no colour reaches the pad, and the result is 0.
void F_SetColour(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    number(r, 0);
    checkPresent();
    Arg_GetInt32(args, 0);
    Arg_GetInt32(args, 1);
}
void F_SetOption(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    // This stays the result on every path, inside the table or not.
    r = RValue_Bool(false);
    checkPresent();
    const int slot = Arg_GetInt32(args, 0);
    if (!Gamepad_Get(slot)) return;
    // The kind is masked before the comparison, as other bits may be set beside it. A name that is
    // not a string becomes null and shows as empty in the message.
    const char* name = (args[1].kind & VALUE_KIND_MASK) == VALUE_STRING ? RValue_StringText(&args[1]) : nullptr;
    // No pad on this platform has options.
    ReleaseConsole.Output("Failed to set option '%s' for gamepad %d.\n", name ? name : "", slot);
}
void F_GetOption(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    // Undefined is the answer on every path, so a script can tell it from an option's value.
    r = RValue_Undefined();
    checkPresent();
    const int slot = Arg_GetInt32(args, 0);
    if (!Gamepad_Get(slot)) return;
    const char* name = (args[1].kind & VALUE_KIND_MASK) == VALUE_STRING ? RValue_StringText(&args[1]) : nullptr;
    ReleaseConsole.Output("Could not get option '%s' for gamepad %d.\n", name ? name : "", slot);
}

// Called once for each line of the database. A line that cannot be parsed is logged and skipped,
// and the rest still load.
void builtInLine(const char* text, void*)
{
    GamepadMapping* m = GamepadMapping_Parse(text);
    if (!m) {
        DebugConsole.Output("Unable to parse mapping string - %s\n", text);
        return;
    }
    // The system's own database is this platform's.
    m->platform = kPlatformLinux;
    // The platform is set before this because attach looks mappings up with kPlatformLinux.
    GamepadMapping_AddToList(m);
}
} // namespace

void Gamepad_InitFunctions()
{
    // Each row gives the script name, the handler and the argument count. The handlers index args
    // without checking how many came, so the count must cover the highest index used. The table is
    // static and stays valid after this function returns.
    static const BuiltinFunction kBuiltins[] = {
        {"gamepad_is_supported", F_IsSupported, 0},
        {"gamepad_get_device_count", F_GetDeviceCount, 0},
        {"gamepad_is_connected", F_IsConnected, 1},
        {"gamepad_get_description", F_GetDescription, 1},
        {"gamepad_get_button_threshold", F_GetButtonThreshold, 1},
        {"gamepad_set_button_threshold", F_SetButtonThreshold, 2},
        {"gamepad_get_axis_deadzone", F_GetAxisDeadzone, 1},
        {"gamepad_set_axis_deadzone", F_SetAxisDeadzone, 2},
        {"gamepad_button_count", F_ButtonCount, 1},
        {"gamepad_button_check", F_ButtonCheck<&CGamepad::ButtonDown>, 2},
        {"gamepad_button_check_pressed", F_ButtonCheck<&CGamepad::ButtonPressed>, 2},
        {"gamepad_button_check_released", F_ButtonCheck<&CGamepad::ButtonReleased>, 2},
        {"gamepad_button_value", F_ButtonValue, 2},
        {"gamepad_axis_count", F_AxisCount, 1},
        {"gamepad_axis_value", F_AxisValue, 2},
        {"gamepad_hat_value", F_HatValue, 2},
        {"gamepad_hat_count", F_HatCount, 1},
        {"gamepad_remove_mapping", F_RemoveMapping, 1},
        {"gamepad_test_mapping", F_TestMapping, 2},
        {"gamepad_get_mapping", F_GetMapping, 1},
        {"gamepad_get_guid", F_GetGuid, 1},
        {"gamepad_set_vibration", F_SetVibration, 3},
        {"gamepad_enumerate", F_Enumerate, 0},
        {"gamepad_add_hardware_mapping_from_string", F_AddMappingFromString, 1},
        {"gamepad_add_hardware_mapping_from_file", F_AddMappingFromFile, 1},
        {"gamepad_get_hardware_mappings", F_GetHardwareMappings, 0},
        {"gamepad_set_color", F_SetColour, 2},
        {"gamepad_set_colour", F_SetColour, 2},
        {"gamepad_set_option", F_SetOption, 3},
        {"gamepad_get_option", F_GetOption, 2},
    };
    Function_AddTable(kBuiltins);
    // The built-in mappings: the system's database and the one line no
    // device matches. The file and the environment's line follow when the
    // controllers start (Gamepad_LoadUserMappings).
    if (!GamepadMapping_ListHead()) {
        // The controller layer is started here so its database can be read, ahead of Gamepad_Init.
        // Gamepad_Present stays false until that function records its own Pad_Init result.
        Pad_Init();
        Pad_ForEachBuiltInMapping(builtInLine, nullptr);
        // Added through GamepadMapping_AddString and not builtInLine, so it keeps the platform
        // written in its text.
        GamepadMapping_AddString("xinput,XInput Controller,a:b0,b:b1,back:b6,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,dpup:h0.1,"
                                 "guide:b10,leftshoulder:b4,leftstick:b8,lefttrigger:a2,leftx:a0,lefty:a1,rightshoulder:b5,"
                                 "rightstick:b9,righttrigger:a5,rightx:a3,righty:a4,start:b7,x:b2,y:b3,platform:Windows");
    }
}

void Gamepad_LoadUserMappings()
{
    static bool loaded = false;
    if (loaded) return;
    // Set before the loading, so the sources are tried once even if they fail, and a second
    // Gamepad_Init does not add them again.
    loaded = true;
    GamepadMapping_LoadFile("gamecontrollerdb.txt");
    // Comes after the file so that its entries take precedence. An unset variable gives null and
    // is skipped.
    if (const char* env = std::getenv("SDL_GAMECONTROLLERCONFIG")) GamepadMapping_AddString(env);
}
