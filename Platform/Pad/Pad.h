// Game controllers over the system's joystick layer.
//
// Devices are keyed by their instance id (unique for the run; a device
// plugged in again gets a new one). Raw values: axes -32768..32767, buttons
// 0/1, hats as direction bits (1 up, 2 right, 4 down, 8 left). Main thread only.
#pragma once
#include <cstdint>

struct PadInfo {
    int32_t instanceId = -1;
    char name[256] = {};
    uint16_t vendor = 0, product = 0;
    char guid[33] = {};          // 32 lower-case hex digits
    int joystickType = 0;         // the system's joystick type
    bool xboxFamily = false;      // an Xbox 360 or Xbox One family controller
    int axes = 0, buttons = 0, hats = 0;
};

// Starts the joystick layer (and its controller database); false when it
// cannot start. Shutdown closes every device.
bool Pad_Init();
void Pad_Shutdown();
// Opens devices that appeared and closes those that went; the instance ids of
// the open devices in the system's order, at most max of them; the count.
int Pad_Devices(int32_t* ids, int max);
bool Pad_Info(int32_t id, PadInfo* out);
// Reads the devices' current state (once per frame).
void Pad_Update();
int16_t Pad_Axis(int32_t id, int index);
bool Pad_Button(int32_t id, int index);
uint8_t Pad_Hat(int32_t id, int index);
// Vibration levels 0..1 (low frequency is the left motor), held for ms.
bool Pad_Rumble(int32_t id, float low, float high, uint32_t ms);
// The lines of the system's own controller database, one call each.
void Pad_ForEachBuiltInMapping(void (*line)(const char* text, void* user), void* user);
