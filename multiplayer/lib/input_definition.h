// Which controls make up a player's input, and how their values are packed
// into bits: entries follow the definition order, each value written most
// significant bit first; bit n lives in byte n / 8 at bit n % 8.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Key codes with a width of their own (the script constants of the input
// devices); every other code is one bit.
enum : int32_t {
    INPUT_CODE_PAD_FIRST = 32769,
    INPUT_CODE_PAD_ANALOGUE_L = 32775,
    INPUT_CODE_PAD_ANALOGUE_R = 32776,
    INPUT_CODE_PAD_AXIS_FIRST = 32785,
    INPUT_CODE_PAD_AXIS_LAST = 32788,
    INPUT_CODE_MOUSE_ROOM_X = 40960,
    INPUT_CODE_MOUSE_ROOM_Y = 40961,
    INPUT_CODE_MOUSE_WINDOW_X = 40962,
    INPUT_CODE_MOUSE_WINDOW_Y = 40963,
    INPUT_CODE_WHEEL_UP = 40964,
    INPUT_CODE_WHEEL_DOWN = 40965,
};

// The ranges the packed numbers cover: analogue buttons 0..250, axes
// 0..500, window coordinates up to 16000.
constexpr int32_t kInputAnalogueRange = 250;
constexpr int32_t kInputAxisRange = 500;
constexpr int32_t kInputWindowRange = 16000;
// The most a player's packed input may hold (30 bytes of a session record).
constexpr int32_t kInputMaxBits = 240;

int32_t InputCode_BitWidth(int32_t code);
bool InputCode_IsPadButton(int32_t code);

void InputBits_Write(uint8_t* buffer, int32_t position, int32_t width, uint32_t value);
uint32_t InputBits_Read(const uint8_t* buffer, int32_t position, int32_t width);

struct InputEntry {
    std::string label;
    int32_t code = 0;
};

class InputDefinition {
public:
    // Replaces the definition by the candidates (in the order given); a
    // code met twice or more than 240 bits leaves the definition as it was
    // and gives the error text. `pushed` hears every accepted candidate with
    // the running bit count.
    bool Replace(const std::vector<InputEntry>& candidates, std::string* error,
                 const std::function<void(const InputEntry&, int32_t bits)>& pushed = {});
    // w a s d z x c space up left down right, when nothing is defined.
    void SetDefaultWhenEmpty();

    const std::vector<InputEntry>& Entries() const { return m_entries; }
    int32_t BytesPerPlayer() const { return m_bytes; }

    // Packs value(code) of every entry into `out` (BytesPerPlayer bytes).
    void Pack(const std::function<uint32_t(int32_t code)>& value, uint8_t* out) const;
    // Reads every entry's packed value back, in order.
    void Unpack(const uint8_t* in, const std::function<void(const InputEntry&, uint32_t value)>& each) const;

private:
    std::vector<InputEntry> m_entries;
    int32_t m_bytes = 0;
};
