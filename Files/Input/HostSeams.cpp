// Stand-ins until the input module exists: no device is open, no file is
// recorded and no key is held by the program.
#include "Files/Input/HostSeams.h"

void IO_Init() {}
void IO_Update() {}
void IO_Clear() {}
void Gamepad_Shutdown() {}
void InputRecording_Close() {}
void Input_ReleaseHeldKeys() {}
void InputPlayback_DrawPointers() {}
