// Fuzz target of the gamepad mapping strings: any line parses or not;
// written back and parsed again it writes the same text; evaluating every
// control over raw values reads only inside the given arrays and stays in
// range; and the same bytes as a mapping file load without harm.
#include "Files/Input/GamepadMapping.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 14)) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (GamepadMapping* m = GamepadMapping_Parse(text.c_str())) {
        const std::string written = GamepadMapping_ToString(*m);
        GamepadMapping* again = GamepadMapping_Parse(written.c_str());
        if (!again || GamepadMapping_ToString(*again) != written) std::abort();
        // Small raw arrays, so that most indexes fall outside them.
        const float axes[3] = {-1.0f, 0.25f, 1.0f};
        const float buttons[2] = {1.0f, 0.0f};
        const int32_t hats[1] = {5};
        for (int key = 0; key < kGamepadMappingKeys; ++key) {
            const float v = GamepadMapping_Value(*m, key, axes, 3, buttons, 2, hats, 1);
            if (!(v >= -1.0f && v <= 1.0f)) std::abort();
        }
        uint8_t axisMarks[3] = {}, buttonMarks[2] = {};
        GamepadMapping_MarkInputs(*m, axisMarks, 3, buttonMarks, 2);
        delete again;
        delete m;
    }
    // The list only grows (a run never empties it): the loader takes inputs
    // until it holds a bounded number of mappings, so a long run stays
    // inside its memory limit.
    static int loaded = 0;
    if (loaded < 100000) {
        std::vector<char> copy(text.begin(), text.end());   // exactly the bytes: no NUL after them
        loaded += GamepadMapping_LoadText(copy.data(), copy.size());
    }
    return 0;
}
