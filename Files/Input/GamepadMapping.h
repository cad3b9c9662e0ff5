// Gamepad mapping strings: which raw button, axis or hat of a device is each
// control of the standard layout, in the controller-database line format
//   GUID,name,key:value,key:value,...
// with values "bN", "hN.M" (hat N, direction mask M) and "aN" (optionally
// "+aN" / "-aN" for one half of the axis and "aN~" inverted), and the key
// "platform". The process-wide list takes every new mapping first, so the
// lookup's first match is the latest one added.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

enum GamepadMappingKind : int32_t { kMapNone = 0, kMapAxis = 1, kMapButton = 2, kMapHat = 3 };
enum : int32_t { kMapPositiveHalf = 1, kMapNegativeHalf = 2, kMapInverted = 4 };
enum : int32_t { kPlatformWindows = 0, kPlatformMac = 1, kPlatformAndroid = 4, kPlatformLinux = 6 };

constexpr int kGamepadMappingKeys = 40;
// Key ids of the standard layout (GamepadMappingKey).
enum GamepadMappingKey : int {
    kKeyA = 0, kKeyB, kKeyX, kKeyY, kKeyLeftShoulder, kKeyRightShoulder, kKeyLeftTrigger, kKeyRightTrigger,
    kKeyGuide, kKeyStart, kKeyLeftStick, kKeyRightStick, kKeyDpUp, kKeyDpDown, kKeyDpLeft, kKeyDpRight,
    kKeyLeftX = 16, kKeyLeftY = 19, kKeyRightX = 22, kKeyRightY = 25, kKeyBack = 28, kKeyMisc1 = 29,
};

struct GamepadMappingEntry {
    int32_t kind = kMapNone;
    int32_t index = -1;
    int32_t hatMask = -1;
    int32_t flags = 0;
};

struct GamepadMapping {
    GamepadMapping* next = nullptr;
    std::string guid;
    std::string name;
    int32_t platform = kPlatformWindows;
    bool listOwned = false;
    GamepadMappingEntry entries[kGamepadMappingKeys];
};

// A new mapping (not in the list), or null when the text has no GUID and
// name fields. Logs values whose kind letter is unknown.
GamepadMapping* GamepadMapping_Parse(const char* text);
std::string GamepadMapping_ToString(const GamepadMapping& mapping);
// Puts a parsed mapping first in the list (the list owns it from then on).
void GamepadMapping_AddToList(GamepadMapping* mapping);
// Parses and adds one line; false when it does not parse.
bool GamepadMapping_AddString(const char* text);
// Every line of a text (CR/LF runs end lines; blank lines and lines that
// begin with '#' are skipped); the number added.
int GamepadMapping_LoadText(const char* text, size_t length);
// A file from the save area, else from the program's folder; 0 when neither exists.
int GamepadMapping_LoadFile(const char* name);
GamepadMapping* GamepadMapping_ListHead();

// The mapping for a device GUID (32 hex digits) on a platform: the latest
// added whose GUID equals it, compared with the name-CRC bytes (2 and 3)
// cleared; failing that, the one equal to the device's GUID with its version
// bytes (12 and 13) cleared.
GamepadMapping* GamepadMapping_Find(const char* guid, int32_t platform);

// One control of the standard layout from a device's raw values (buttons and
// axes -1..1 or 0..1, hats as direction bits): buttons, triggers and half
// stick keys 0..1 (negative halves -1..0), whole sticks -1..1.
float GamepadMapping_Value(const GamepadMapping& mapping, int key, const float* axes, int axisCount, const float* buttons,
                           int buttonCount, const int32_t* hats, int hatCount);
// Marks the raw axes and buttons a mapping names (indices below the counts).
void GamepadMapping_MarkInputs(const GamepadMapping& mapping, uint8_t* axisMarks, int axisCount, uint8_t* buttonMarks,
                               int buttonCount);
