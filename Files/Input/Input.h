// The input module: keyboard, mouse and touch-pointer state.
//
// Three layers: the pending input, written by the main window's procedure
// while messages are pumped; the frame input, copied from it once per frame
// by Input_Update and read by the built-ins and the event phases; and the touch
// pointer table, of which the frame loop keeps a previous-frame copy.
// Key codes are virtual-key codes 0..255 after the keyboard map; mouse
// button b (1 left, 2 right, 3 middle, 4 and 5 the extra buttons) is kept at
// index b - 1; pointer devices are 0..9, device 0 the mouse unless a touch
// holds it. Main thread only.
#pragma once
#include "Files/Host/Host.h"

#include <cstdint>

constexpr int kInputDevices = 10;
constexpr int kInputButtons = 5;
constexpr int kInputTextCapacity = 1025;   // code points, the terminator included
constexpr int kTouchPointers = 128;

// The frame input. Flags are bytes holding 0 or 1.
struct InputState {
    uint8_t  keyDown[256], keyPressed[256], keyReleased[256];
    int32_t  currentKey, lastKey, lastChar;
    uint32_t text[kInputTextCapacity];
    // Set only by playback: some key is down, was pressed or was released.
    uint8_t  anyKeyDown, anyKeyPressed, anyKeyReleased;
    int32_t  deviceX[kInputDevices], deviceY[kInputDevices];
    int32_t  deviceButton[kInputDevices], deviceLastButton[kInputDevices];
    uint8_t  buttonDown[kInputDevices][kInputButtons], buttonPressed[kInputDevices][kInputButtons],
             buttonReleased[kInputDevices][kInputButtons];
    uint8_t  wheelUp[kInputDevices], wheelDown[kInputDevices];
    int32_t  mouseX, mouseY, previousMouseX, previousMouseY;
    int32_t  deltaX, deltaY;
    int32_t  lockSettleCount;   // frames still reporting zero deltas after a lock change
    float    wheelAmount, wheelAmountHorizontal;
};

// Device words: bit 0 the device's primary contact is down; bit 29 a script
// cleared the button (the next release is not reported).
constexpr uint32_t kDeviceContact = 1u;
constexpr uint32_t kDeviceCleared = 1u << 29;

// What happened since the last latch.
struct PendingInput {
    uint8_t  keyDown[256], keyPressed[256], keyReleased[256];
    int32_t  currentKey, lastKey, lastChar;
    int32_t  previousCurrentKey;
    uint32_t text[kInputTextCapacity];
    int32_t  textLength;
    int32_t  button, lastButton;
    uint8_t  buttonDown[kInputButtons], buttonPressed[kInputButtons], buttonReleased[kInputButtons];
    // Buttons a script cleared: their next release is not reported.
    uint8_t  buttonCleared[kInputButtons];
    uint8_t  wheelUp, wheelDown;
    float    wheelAmount, wheelAmountHorizontal;
    int32_t  cursorX, cursorY;
    uint32_t deviceWord[kInputDevices], previousDeviceWord[kInputDevices];
    uint8_t  firstLatch;
};

// Pointer record states: bit 31 in use; just went down; held or moved.
constexpr uint32_t kTouchInUse = 0x80000000u;
constexpr uint32_t kTouchDown = 0x80000003u;
constexpr uint32_t kTouchHeld = 0x80000002u;
struct TouchPointer {
    uint32_t state;
    int32_t  x, y;   // client pixels
    int32_t  id;     // the system's touch id; 0 the mouse; -1 once lifted
};

InputState& Input_Frame();
PendingInput& Input_Pending();
TouchPointer* Input_TouchPointers();           // kTouchPointers records
// Before each frame the frame loop keeps a copy of the pointer table.
void Input_SavePreviousPointers();
// KeyboardMap: physical key k gives code KeyboardMap[k]; above 255 ignores the key.
int32_t* Input_KeyboardMap();

// What the input needs of the host above it; any entry may be null.
struct InputHostHooks {
    void (*processMessages)() = nullptr;
    // The main window's client size; false when it cannot be read.
    bool (*clientSize)(int* width, int* height) = nullptr;
    void (*mouseSet)(int x, int y) = nullptr;   // cursor to a client position
    bool (*mouseLocked)() = nullptr;
    // The system cursor in client pixels, when the window is the foreground
    // window and the cursor can be read.
    bool (*cursorClient)(int* x, int* y) = nullptr;
    bool (*cursorPolling)() = nullptr;            // the game polls the cursor each frame
    bool (*systemKeyDown)(int code) = nullptr;    // the key is down now (side-specific Shift)
    bool (*dialogsOff)() = nullptr;               // message boxes are not shown ("-headless")
    // A modal dialog is about to wait for its answer (show_message and
    // show_question give notice): while an IDE is connected it hears of the
    // notice and the debugger link is served from a thread of its own until
    // modalEnd, which ends that thread. True when modalEnd is due.
    bool (*modalBegin)(bool notice) = nullptr;
    void (*modalEnd)() = nullptr;
    bool (*windowActive)() = nullptr;             // the main window is the active window
    // The window-to-GUI transform: GUI x = (window x - offsetX) * scaleX, and
    // y likewise. Without it the GUI is the window.
    void (*guiTransform)(float* scaleX, float* scaleY, float* offsetX, float* offsetY) = nullptr;
    // A window position in the room. Without it the room is the window.
    void (*windowToRoom)(int x, int y, int* roomX, int* roomY) = nullptr;
};
void Input_SetHostHooks(const InputHostHooks* hooks);
const InputHostHooks& Input_HostHooks();

const ModuleRecord& Input_Module();

void Input_Init(const RuntimeSettings& settings);
void Input_Clear();
void Input_Update();
void Input_LatchFrame();
void Input_Shutdown();
void Keyboard_ClearState();
void Mouse_ClearState();
// Clears a button of device 0 (1..5); its release, when it is let go, is
// not reported.
void Mouse_ClearButton(int button);
void Mouse_OnButtonDown(int button, int x, int y);
void Mouse_OnButtonUp(int button, int x, int y);

// What the window procedure reports.
void Keyboard_OnKeyDown(uint32_t code, bool repeat);
void Keyboard_OnKeyUp(uint32_t code);
void Keyboard_OnChar(uint32_t c);
void Mouse_OnMove(int x, int y);
void Mouse_OnWheel(int delta);
// Touch pointers by the system's id; false when no record takes the message.
bool Pointer_OnDown(int32_t id, int x, int y);
bool Pointer_OnUpdate(int32_t id, int x, int y);
bool Pointer_OnUp(int32_t id, int x, int y);

// Frame key state for the event phases (codes outside 0..255 are neither).
bool Keyboard_Held(int code);
bool Keyboard_Pressed(int code);
bool Keyboard_Released(int code);
// The any-key flags playback sets.
void Keyboard_AnyFlags(bool* held, bool* pressed, bool* released);
// The record World's variables read (keyboard_*, mouse_button ...).
struct BuiltinInputState* Input_BuiltinState();

// The frame input as one command-line snapshot (5,138 bytes) and back; a
// short record leaves the rest unchanged.
constexpr int kInputSnapshotSize = 5138;
void InputSnapshot_Write(const InputState& in, uint8_t* out);
void InputSnapshot_Read(const uint8_t* bytes, size_t length, InputState* in);

// Pointer traces of playback, drawn after the frame (nothing to draw yet).
void InputPlayback_DrawPointers();

// The module's public header: other modules include this one, and through it
// what they use of the module's own headers below (after the declarations
// above, which the virtual-key table reads).
#include "Files/Input/Gamepad.h"
#include "Files/Input/Gestures.h"
#include "Files/Input/InputBuiltins.h"
#include "Files/Input/InputRecorder.h"
#include "Files/Input/VirtualKeys.h"
