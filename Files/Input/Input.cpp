// Keyboard and mouse state as the main window writes it and the step reads
// it. No device is open, no file is recorded and no key is held by the
// program, so the input module has nothing to start or release yet and no
// record in the module list.
#include "Files/Input/Input.h"

void Input_Clear() {}
void InputPlayback_DrawPointers() {}

namespace {
KeyboardState s_keyboard = [] {
    KeyboardState k{};
    for (int i = 0; i < 256; ++i) k.keyMap[i] = i;
    return k;
}();
MouseState s_mouse{};
} // namespace

KeyboardState& Keyboard_State() { return s_keyboard; }

namespace {
KeyboardStep s_step{};
} // namespace

const KeyboardStep& Keyboard_Step() { return s_step; }

// The per-step input poll: the presses and releases the window recorded
// since the last poll become this step's, and the window starts afresh.
void Input_Update()
{
    KeyboardState& k = s_keyboard;
    for (int i = 0; i < 256; ++i) {
        s_step.pressed[i] = k.pressed[i];
        s_step.released[i] = k.released[i];
        k.pressed[i] = k.released[i] = 0;
    }
}

bool Keyboard_Held(int code) { return code >= 0 && code < 256 && s_keyboard.down[code]; }
bool Keyboard_Pressed(int code) { return code >= 0 && code < 256 && s_step.pressed[code]; }
bool Keyboard_Released(int code) { return code >= 0 && code < 256 && s_step.released[code]; }

void Keyboard_AnyFlags(bool* held, bool* pressed, bool* released)
{
    *held = *pressed = *released = false;
    // Codes 8 and up: below are the pseudo keys and the mouse buttons.
    for (int i = 8; i < 256; ++i) {
        if (s_keyboard.down[i]) *held = true;
        if (s_step.pressed[i]) *pressed = true;
        if (s_step.released[i]) *released = true;
    }
}
MouseState& Mouse_State() { return s_mouse; }

void Keyboard_ClearState()
{
    KeyboardState& k = s_keyboard;
    for (int i = 0; i < 256; ++i) k.down[i] = k.pressed[i] = k.released[i] = s_step.pressed[i] = s_step.released[i] = 0;
    k.key = k.lastKey = k.previousKey = 0;
}

void Mouse_ClearState()
{
    MouseState& m = s_mouse;
    for (int i = 0; i < 6; ++i) m.down[i] = m.pressed[i] = m.released[i] = 0;
    m.wheel = m.wheelCompanion = 0;
    m.wheelUp = m.wheelDown = false;
}

void Mouse_OnButtonDown(int button, int x, int y)
{
    if (button < 1 || button > 5) return;
    MouseState& m = s_mouse;
    m.rawX = x;
    m.rawY = y;
    if (!m.down[button]) m.pressed[button] = 1;
    m.down[button] = 1;
    m.lastButton = button;
}

void Mouse_OnButtonUp(int button, int x, int y)
{
    if (button < 1 || button > 5) return;
    MouseState& m = s_mouse;
    m.rawX = x;
    m.rawY = y;
    if (m.down[button]) m.released[button] = 1;
    m.down[button] = 0;
}
