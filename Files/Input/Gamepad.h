// Gamepads: one CGamepad per slot of the GamepadTable. Slots 0-3 are the
// standard (Xbox-family) pads, built from the mapped standard controls in the
// fixed layout of 16 buttons and 4 axes; slots 4-11 (absent with
// "-nodirectinput") are any other controller, raw or, with a mapping, in the
// standard layout of 28 buttons and 4 axes followed by the unmapped raw
// inputs. Scripts name controls by standard codes that Gamepad_MapConstant
// and Gamepad_MapAxisConstant turn into each slot's device codes.
#pragma once
#include "Files/Input/GamepadMapping.h"

#include <cstdint>
#include <string>
#include <vector>

class CGamepad {
public:
    CGamepad(int buttons, int axes);
    ~CGamepad();

    bool connected = false;
    int buttonCount = 0, axisCount = 0, hatCount = 0;
    std::vector<float> previousButtons, currentButtons, currentAxes, previousAxes;
    std::vector<int32_t> currentHats, previousHats;
    GamepadMapping* mapping = nullptr;   // freed by the pad when not list-owned
    std::string guid;                    // empty: none
    float buttonThreshold = 0.5f;
    float axisDeadZone = 0.0f;
    float leftMotor = 0.0f, rightMotor = 0.0f;
    std::string description;
    int32_t device = -1;                 // the attached device, -1 none

    void Resize(int buttons, int axes);
    void ResizeHats(int hats);
    void ClearValues();
    // Posts "gamepad discovered" / "gamepad lost" when the flag changes;
    // clears the values whenever it is false.
    void SetConnected(bool flag);
    // Replaces the pad's mapping (freeing one it owns).
    void SetMapping(GamepadMapping* m);
    // Finds the list mapping of a device GUID for this platform (logs when
    // there is none) and keeps the GUID.
    void ApplyMapping(const char* guidText);

    bool ButtonDown(int code) const;
    bool ButtonPressed(int code) const;
    bool ButtonReleased(int code) const;
    float ButtonValue(int code) const;
    float AxisValue(int code) const;

private:
    float buttonRead(int code, bool previous) const;
};

constexpr int kStandardPads = 4;
constexpr int kOtherPads = 8;

// Starts the controllers and builds the table (4 slots, or 12 unless
// noDirectInput); then finds the connected pads.
void Gamepad_Init(bool noDirectInput);
void Gamepad_Shutdown();
int Gamepad_Count();
CGamepad* Gamepad_Get(int slot);            // null outside the table
bool Gamepad_Present();                      // the controller layer started
// Attaches devices that appeared to free slots and lets go of vanished ones
// (each change posts its system event). On a device change and at start-up.
void Gamepad_PollConnections();
// The per-frame read of every attached device (the standard slots only when
// asked).
void Gamepad_Update(bool standardSlots = true);
// A "gamepad discovered" event for every connected pad (game restart).
void Gamepad_PostConnected();

int32_t Gamepad_MapConstant(int slot, int32_t code);
int32_t Gamepad_MapAxisConstant(int slot, int32_t code);

// The two legacy joysticks: the first two controllers in the system's
// order, whose stick directions and buttons 1-8 run the joystick events
// (Mouse event subtypes 16-19 and 21-28 for the first, 31-34 and 36-43 for
// the second) every frame they hold. Nothing happens with
// "-nodirectinput" or in a game without such events.
// The connections are checked again on a device change.
void Joystick_PollConnected();
// The frame's joystick phase.
void Joystick_Update();

// The gamepad built-ins; then the built-in mappings (the system's database).
void Gamepad_InitFunctions();
// Once per run, when the save area is settled: the file "gamecontrollerdb.txt"
// (save area, else the program's folder), then the environment variable
// "SDL_GAMECONTROLLERCONFIG"; each beats what came before.
void Gamepad_LoadUserMappings();
