// Fuzz target of the gesture recogniser: the bytes decode into frames of
// pointer contacts (which of 8 devices are down, one device's move, the time
// passed) run on a fake clock through an object that has every global
// gesture event; the recogniser's histories, trackers and event maps must
// stay inside their memory whatever the sequence.
#include "Files/Input/Gestures.h"
#include "Files/Input/Input.h"
#include "Files/World/EventDispatch.h"
#include "Files/World/ObjectType.h"
#include "Files/World/Room.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
void setUp()
{
    ObjectTable_Init();
    CObjectType* t = new CObjectType(0);
    ObjectTable_Insert(0, t);
    for (int kind = kGestureTap; kind <= kGestureRotateEnd; ++kind) {
        t->AddEvent(EVENT_GESTURE, kind, new CEvent{nullptr, 0});
        t->AddEvent(EVENT_GESTURE, kGestureGlobal + kind, new CEvent{nullptr, 0});
    }
    if (!ObjectType_FinishLoad()) std::abort();
    ObjectEventList_Build(EVENT_GESTURE, 128);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (setUp(), true);
    (void)ready;
    if (size > 4 * 4096) return 0;
    Gesture_GameStart();
    InputState& f = Input_Frame();
    std::memset(f.buttonDown, 0, sizeof f.buttonDown);
    std::memset(f.deviceX, 0, sizeof f.deviceX);
    std::memset(f.deviceY, 0, sizeof f.deviceY);
    int64_t now = 1000000;
    for (size_t at = 0; at + 4 <= size; at += 4) {
        const uint8_t down = data[at], which = data[at + 1];
        for (int d = 0; d < 8; ++d) f.buttonDown[d][0] = (down >> d) & 1;
        const int d = which & 7;
        f.deviceX[d] += int8_t(data[at + 2]) * ((which & 8) ? 16 : 1);
        f.deviceY[d] += int8_t(data[at + 3]) * ((which & 16) ? 16 : 1);
        // Mostly a frame at 60 per second; sometimes no time or a long pause.
        now += (which & 0x60) == 0x60 ? 0 : (which & 0x80) ? 400000 : 16666;
        Gesture_Recognize(now);
    }
    Gesture_GameEnd();
    return 0;
}
