// The input module: keyboard and mouse state and the per-step poll.
#pragma once
#include <cstdint>

void Input_Update();              // per-step input poll
void Input_Clear();               // before a saved game loads
void InputPlayback_DrawPointers();

// Keyboard and mouse state as the main window's procedure writes it and the
// frame reads it.
struct KeyboardState {
    int32_t  keyMap[256];        // virtual key -> the key used; above 255 ignores the key
    uint8_t  down[256], pressed[256], released[256];
    int32_t  key = 0;            // keyboard_key
    int32_t  lastKey = 0;        // keyboard_lastkey
    int32_t  previousKey = 0;
    int32_t  lastChar = 0;       // keyboard_lastchar
    uint32_t text[1024];         // typed text (keyboard_string), zero-terminated
    int32_t  textLength = 0;
};
struct MouseState {
    int32_t rawX = 0, rawY = 0;  // window position
    float   wheel = 0, wheelCompanion = 0;
    bool    wheelUp = false, wheelDown = false;
    uint8_t down[6], pressed[6], released[6];   // buttons 1..5
    int32_t lastButton = 0;
    int32_t deviceX[10], deviceY[10];   // touch devices (device 0 is the mouse)
    uint8_t deviceDown[10];
};
// What the step sees: the presses and releases since the last poll
// (Input_Update takes them from the window's arrays and clears those).
struct KeyboardStep {
    uint8_t pressed[256], released[256];
};
KeyboardState& Keyboard_State();
const KeyboardStep& Keyboard_Step();
bool Keyboard_Held(int code);
bool Keyboard_Pressed(int code);
bool Keyboard_Released(int code);
// Any key held, pressed or released this step (the pseudo keys).
void Keyboard_AnyFlags(bool* held, bool* pressed, bool* released);
MouseState& Mouse_State();
// Identity key map, every array cleared.
void Keyboard_ClearState();
void Mouse_ClearState();
// A button (1 left, 2 right, 3 middle, 4 and 5 the side buttons) at a window position.
void Mouse_OnButtonDown(int button, int x, int y);
void Mouse_OnButtonUp(int button, int x, int y);
