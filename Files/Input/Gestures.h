// The gesture recogniser: the primary contacts of the 10 pointer devices
// (touches, or the left mouse button) become gesture events (event type 13):
// tap, double tap, drag start, dragging, drag end, flick, pinch start, pinch
// in, pinch out, pinch end, rotate start, rotating and rotate end. Each event
// carries a data map and goes to the instances under the gesture that have
// it (subtype = kind), then as a global event (subtype 64 + kind) to every
// instance of the objects that have that. Distances are in inches of the
// screen, times in microseconds. Main thread only.
#pragma once
#include <cstdint>

enum GestureKind : int {
    kGestureTap = 0, kGestureDoubleTap, kGestureDragStart, kGestureDragging, kGestureDragEnd, kGestureFlick,
    kGesturePinchStart, kGesturePinchIn, kGesturePinchOut, kGesturePinchEnd, kGestureRotateStart, kGestureRotating,
    kGestureRotateEnd,
};
constexpr int kGestureGlobal = 64;     // subtype of a kind's global event: 64 + kind
constexpr int kGestureSamples = 64;    // samples a touch history keeps

// One pass of the recogniser at the clock reading now (microseconds), run by
// the frame's mouse and gesture phase: samples the devices, updates the
// trackers and performs the events they raise. Nothing happens in a game
// whose objects have no gesture event.
void Gesture_Recognize(int64_t now);
// The game starts (its objects are known) or ends: histories, trackers and
// queued events go.
void Gesture_GameStart();
void Gesture_GameEnd();
// The gesture_* settings built-ins.
void Gesture_InitFunctions();
