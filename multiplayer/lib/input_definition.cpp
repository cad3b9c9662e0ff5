/*
 * Turns a set of control codes into a packed bit record and back. Replace checks a candidate list
 * and keeps it sorted by code with its byte count; Pack and Unpack then walk that list with a
 * running bit position, taking each width from InputCode_BitWidth. The bytes carry no codes or
 * widths, so the definition used for unpacking must have the same codes as the one used for
 * packing.
 */
#include "multiplayer/lib/input_definition.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace {

int32_t BitLength(uint32_t v)
{
    // Counts the bits needed for v itself: 250 gives 8, 500 gives 9, 16000 gives 14, and 0 gives
    // 0.
    int32_t n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

}  // namespace

bool InputCode_IsPadButton(int32_t code)
{
    // The gap at 32775 and 32776 is the two analogue codes, which have a wider field.
    return (code >= 32769 && code <= 32774) || (code >= 32777 && code <= 32784);
}

int32_t InputCode_BitWidth(int32_t code)
{
    static const int32_t analogue = BitLength(kInputAnalogueRange);
    static const int32_t axis = BitLength(kInputAxisRange);
    static const int32_t window = BitLength(kInputWindowRange);
    switch (code) {
    case INPUT_CODE_PAD_ANALOGUE_L:
    case INPUT_CODE_PAD_ANALOGUE_R: return analogue;
    case INPUT_CODE_MOUSE_ROOM_X:
    case INPUT_CODE_MOUSE_ROOM_Y: return 32;
    case INPUT_CODE_MOUSE_WINDOW_X:
    case INPUT_CODE_MOUSE_WINDOW_Y: return window;
    default: break;
    }
    if (code >= INPUT_CODE_PAD_AXIS_FIRST && code <= INPUT_CODE_PAD_AXIS_LAST) return axis;
    return 1;
}

void InputBits_Write(uint8_t* buffer, int32_t position, int32_t width, uint32_t value)
{
    for (int32_t i = 0; i < width; ++i) {
        int32_t bit = position + i;
        // The highest bit goes first. Value 5 in 3 bits at position 6 sets bit 6 of byte 0, clears
        // bit 7 and sets bit 0 of byte 1. Bits above the width are dropped.
        uint32_t on = (value >> (width - 1 - i)) & 1u;
        uint8_t mask = uint8_t(1u << (bit & 7));
        if (on)
            buffer[bit >> 3] |= mask;
        else
            buffer[bit >> 3] &= uint8_t(~mask);
    }
}

uint32_t InputBits_Read(const uint8_t* buffer, int32_t position, int32_t width)
{
    uint32_t v = 0;
    for (int32_t i = 0; i < width; ++i) {
        int32_t bit = position + i;
        v = (v << 1) | ((buffer[bit >> 3] >> (bit & 7)) & 1u);
    }
    return v;
}

bool InputDefinition::Replace(const std::vector<InputEntry>& candidates, std::string* error,
                              const std::function<void(const InputEntry&, int32_t bits)>& pushed)
{
    std::vector<InputEntry> next;
    std::set<int32_t> seen;
    int32_t bits = 0;
    char text[160];
    for (const InputEntry& c : candidates) {
        if (!seen.insert(c.code).second) {
            std::snprintf(text, sizeof text, "Input definition contains constant %d twice which is not allowed.", c.code);
            if (error) *error = text;
            return false;
        }
        bits += InputCode_BitWidth(c.code);
        // Called before the total is checked, so the callback may have heard entries of a list
        // that is then refused.
        if (pushed) pushed(c, bits);
        next.push_back(c);
    }
    if (bits > kInputMaxBits) {
        std::snprintf(text, sizeof text, "Input definition needs %d bits, more than the 240 a player's input may hold.", bits);
        if (error) *error = text;
        return false;
    }
    // The layout follows the codes, whatever order the candidates came in.
    std::stable_sort(next.begin(), next.end(), [](const InputEntry& a, const InputEntry& b) { return a.code < b.code; });
    m_entries = std::move(next);
    // Rounds up to whole bytes: the 12 one-bit defaults take 2.
    m_bytes = (bits + 7) / 8;
    return true;
}

void InputDefinition::SetDefaultWhenEmpty()
{
    if (!m_entries.empty()) return;
    static const InputEntry defaults[] = {
        {"w", 87}, {"a", 65},  {"s", 83},  {"d", 68},    {"z", 90},    {"x", 88},
        {"c", 67}, {"space", 32}, {"up", 38}, {"left", 37}, {"down", 40}, {"right", 39},
    };
    Replace(std::vector<InputEntry>(std::begin(defaults), std::end(defaults)), nullptr);
}

void InputDefinition::Pack(const std::function<uint32_t(int32_t code)>& value, uint8_t* out) const
{
    std::fill(out, out + m_bytes, uint8_t(0));
    int32_t position = 0;
    for (const InputEntry& e : m_entries) {
        int32_t width = InputCode_BitWidth(e.code);
        InputBits_Write(out, position, width, value(e.code));
        position += width;
    }
}

void InputDefinition::Unpack(const uint8_t* in, const std::function<void(const InputEntry&, uint32_t value)>& each) const
{
    int32_t position = 0;
    for (const InputEntry& e : m_entries) {
        // Must advance exactly as Pack does, or the later entries would read their neighbours'
        // bits.
        int32_t width = InputCode_BitWidth(e.code);
        each(e, InputBits_Read(in, position, width));
        position += width;
    }
}
