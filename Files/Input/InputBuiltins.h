// The keyboard, mouse and dialog built-ins.
#pragma once

// The interaction group: dialogs, high scores, keyboard and mouse checks.
void Interaction_InitFunctions();
// The per-device mouse button checks (the operating-system group).
void InputDevice_InitFunctions();

// A device's frame button bytes: button -1 any, 0 none, 1..5 one button;
// devices outside 0..9 have none down.
double Mouse_CheckButton(int device, int button);
double Mouse_CheckButtonPressed(int device, int button);
double Mouse_CheckButtonReleased(int device, int button);

// Lets go of every key the program pressed (at shutdown).
void InputBuiltins_ReleaseProgramKeys();
