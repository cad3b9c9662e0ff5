// Virtual keys: screen rectangles in GUI coordinates that act as keyboard
// keys (or as mouse buttons of device 0) for touch screens. Scripts add and
// manage them through the virtual_key_* built-ins; every frame the touches
// of the previous frame are tested against them. Main thread only.
#pragma once
#include "Files/Input/Input.h"

#include <cstdint>

constexpr int kVirtualKeys = 128;
constexpr uint8_t kVirtualKeyInUse = 1, kVirtualKeyShown = 2;

struct VirtualKey {
    uint8_t  flags;       // kVirtualKeyInUse, kVirtualKeyShown
    uint8_t  flagsHigh;   // 0
    uint16_t index;       // the record's position; the script handle is index + 1
    int32_t  left, top, right, bottom;   // right and bottom exclusive
    int32_t  width, height;
    int32_t  reserved[2];
    int32_t  key;         // the key pressed (1..255); 0 presses the mouse button instead
    int32_t  button;      // 1..5, used when key is 0
};

// The per-frame hit test: the in-use pointer records of the previous frame
// (which it clears) against every in-use key, shown or not; the results go
// into the frame input.
void VirtualKeys_Update(TouchPointer* previousPointers);
// Every virtual key goes (room end, game end).
void VirtualKeys_DeleteAll();
// Draws the shown keys as opaque white rectangles over the frame.
void VirtualKeys_Draw();
// The input section of saved games: a tag, the count of records and each
// record. VirtualKeys_LoadState reads the section into keys (kVirtualKeys records)
// and changes nothing; false without the tag or with a count other than the
// table's. VirtualKeys_ApplyState puts the records read in place of the table.
class CBufferBase;
class SaveReader;
void VirtualKeys_SaveState(CBufferBase* buffer);
bool VirtualKeys_LoadState(SaveReader& in, VirtualKey* keys);
void VirtualKeys_ApplyState(const VirtualKey* keys);
// virtual_key_add, virtual_key_delete, virtual_key_show, virtual_key_hide.
void VirtualKeys_InitFunctions();
