// What the host's start-up, frame loop and final clean-up need from input.
#pragma once

void IO_Init();
void IO_Update();                 // per-step input poll
void IO_Clear();                  // before a saved game loads
void Gamepad_Shutdown();
void InputRecording_Close();      // "-record" / "-playback" file, input-state buffer
void Input_ReleaseHeldKeys();     // keys the program itself pressed
void InputPlayback_DrawPointers();
