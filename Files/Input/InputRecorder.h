// The debug input recorder: records the frame input, frame by frame, behind
// a header holding the random generator's state, saves it compressed, and
// plays such a recording back (random generator first, so that a run
// repeats). Driven by debug_input_record, debug_input_save and
// debug_input_playback; every refusal is a logged line. Main thread only.
#pragma once

constexpr int kInputRecordingVersion = 20833;
// Recording flags: 1 device 0, 2 all 10 pointer devices, 4 the keyboard.
constexpr int kRecordDevice0 = 1, kRecordAllDevices = 2, kRecordKeyboard = 4;

// Input_Update's step after the gamepads and virtual keys: a frame recorded,
// else a frame played.
void InputRecorder_Frame();
void InputRecorder_InitFunctions();
