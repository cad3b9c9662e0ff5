// Writes "-record" / "-playback" input files for game-level tests: one raw
// 5,138-byte snapshot of the frame input per frame, no header, numbers
// little-endian, in the file's own order (last char, text, last key, current
// key, the key bytes down / released / pressed, last button and button of
// the 10 devices, button bytes down / released / pressed device-major,
// wheel up and down bytes, mouse x and y).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct InputSnapshot {
    int32_t lastChar = 0;
    std::u32string text;                 // at most 1024 code points
    int32_t lastKey = 0, currentKey = 0;
    std::vector<int> keysDown, keysReleased, keysPressed;
    int32_t lastButton[10] = {}, button[10] = {};
    // Buttons 1..5 of a device: down, released, pressed.
    std::vector<std::pair<int, int>> buttonsDown, buttonsReleased, buttonsPressed;   // (device, button)
    uint8_t wheelUp[10] = {}, wheelDown[10] = {};
    int32_t mouseX = 0, mouseY = 0;
};

constexpr size_t kInputSnapshotBytes = 5138;

inline void InputSnapshot_Append(std::vector<uint8_t>& out, const InputSnapshot& s)
{
    auto s32 = [&](int32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    };
    auto flags = [&](const std::vector<int>& set, int n) {
        std::vector<uint8_t> bytes(size_t(n), 0);
        for (int k : set) bytes[size_t(k)] = 1;
        out.insert(out.end(), bytes.begin(), bytes.end());
    };
    auto buttons = [&](const std::vector<std::pair<int, int>>& set) {
        std::vector<int> index;
        for (auto [device, button] : set) index.push_back(5 * device + button - 1);
        flags(index, 50);
    };
    s32(s.lastChar);
    for (int i = 0; i < 1025; ++i) s32(i < int(s.text.size()) ? int32_t(s.text[size_t(i)]) : 0);
    s32(s.lastKey);
    s32(s.currentKey);
    flags(s.keysDown, 256);
    flags(s.keysReleased, 256);
    flags(s.keysPressed, 256);
    for (int32_t v : s.lastButton) s32(v);
    for (int32_t v : s.button) s32(v);
    buttons(s.buttonsDown);
    buttons(s.buttonsReleased);
    buttons(s.buttonsPressed);
    out.insert(out.end(), s.wheelUp, s.wheelUp + 10);
    out.insert(out.end(), s.wheelDown, s.wheelDown + 10);
    s32(s.mouseX);
    s32(s.mouseY);
}

inline std::vector<uint8_t> InputSnapshot_File(const std::vector<InputSnapshot>& frames)
{
    std::vector<uint8_t> out;
    for (const InputSnapshot& s : frames) InputSnapshot_Append(out, s);
    return out;
}
