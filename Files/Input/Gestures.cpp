// The gesture recogniser: touch histories per pointer device, the tracker
// state machines (touch, tap, double tap, drag, pinch, rotate), the queued
// events with their data maps, and the gesture settings built-ins.
#include "Files/Input/Gestures.h"

#include "Files/Input/Input.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include "Files/World/World.h"
#include "Platform/Window/Window.h"

#include <cmath>
#include <memory>
#include <vector>

namespace {
constexpr double kPi = 3.14159265358979323846;

// Times are in microseconds, distances in inches, the flick speed in inches per second and angles
// in degrees. The trackers read these fields at each test, so a change also affects gestures
// already running.
struct GestureSettings {
    int64_t dragTime = 160000;
    float dragDistance = 0.1f;
    float flickSpeed = 2.0f;
    int64_t doubleTapTime = 100000;
    float doubleTapDistance = 0.1f;
    float pinchDistance = 0.1f;
    float pinchAngleTowards = 45;
    float pinchAngleAway = 45;
    int64_t rotateTime = 160000;
    float rotateAngle = 5;
    // When true, each tap is reported on release with a running count. When false, a tap is held
    // back until a double tap is ruled out.
    bool tapCount = true;
};
GestureSettings s_settings;

// Inches are worked out with the DPI of the pass that took the sample and are not recomputed if
// the DPI changes later.
struct Sample {
    int64_t time;
    int x, y;         // window pixels
    float ix, iy;     // inches
};

// One contact of one device, from press to release. Trackers refer to it by id, as the object is
// deleted in the pass after its release. The start sample is kept apart because the ring
// eventually overwrites it.
struct History {
    int device;
    int id;
    Sample start;
    Sample ring[kGestureSamples];
    int count = 0, first = 0;
    bool ended = false;
    void Add(const Sample& s)
    {
        // When full, the oldest sample is replaced and first moves on, so Back(0) is still the
        // newest. Back may only be asked for k below count.
        if (count == kGestureSamples) {
            ring[first] = s;
            first = (first + 1) % kGestureSamples;
        } else {
            ring[(first + count++) % kGestureSamples] = s;
        }
    }
    // The k-th sample back from the latest (0 the latest).
    const Sample& Back(int k) const { return ring[(first + count - 1 - k) % kGestureSamples]; }
};

// Owns its data map until clearEvents destroys it. Instances are held by id, since one may be gone
// by the time the event is performed.
struct QueuedEvent {
    int kind;
    int map;
    std::vector<int> instances;
};

class Tracker;

// The vectors hold pointers so that a tracker or history stays in place when its vector grows;
// trackers append new trackers from inside their own Update.
struct Recogniser {
    std::vector<std::unique_ptr<History>> histories;
    std::vector<std::unique_ptr<Tracker>> trackers;
    std::vector<QueuedEvent> events;
    int nextHistoryId = 0, nextTrackerId = 0;
    int objectsWithGestures = -1;   // counted when the game starts
    float dpiX = 96, dpiY = 96;     // for this pass
};
Recogniser s_g;

// Scales each axis by its own DPI before taking the length, so displays with unequal DPI still
// measure correctly.
float inches(float dx, float dy)
{
    const float x = dx / s_g.dpiX, y = dy / s_g.dpiY;
    return std::sqrt(x * x + y * y);
}

// The range test comes first because the device number indexes the frame's arrays.
bool contactDown(int device)
{
    return device >= 0 && device < kInputDevices && Input_Frame().buttonDown[device][0] != 0;
}

void roomOf(int x, int y, int* rx, int* ry)
{
    if (Input_HostHooks().windowToRoom) {
        Input_HostHooks().windowToRoom(x, y, rx, ry);
    } else {
        *rx = x;
        *ry = y;
    }
}

void guiOf(float x, float y, float* gx, float* gy)
{
    // The defaults leave the position unchanged when there is no hook. The offset is removed
    // before scaling: with an offset of 100 and a scale of 0.5, x = 300 gives 100.
    float sx = 1, sy = 1, ox = 0, oy = 0;
    if (Input_HostHooks().guiTransform) Input_HostHooks().guiTransform(&sx, &sy, &ox, &oy);
    *gx = (x - ox) * sx;
    *gy = (y - oy) * sy;
}

History* findHistory(int id)
{
    for (auto& h : s_g.histories)
        if (h->id == id) return h.get();
    return nullptr;
}

// The instances under a window point that have the instance event of each
// kind, each once.
void collectInstances(float x, float y, std::initializer_list<int> kinds, std::vector<int>* out)
{
    int rx, ry;
    roomOf(int(x), int(y), &rx, &ry);
    // Instances stamped later than this counter value are left out.
    const int64_t before = Instance_EventPassCounter;
    for (int kind : kinds) {
        const ObjectEventList* list = ObjectEventList_Get(EVENT_GESTURE, kind);
        for (int k = 0; k < list->count; ++k) {
            CObjectType* t = ObjectType_Find(list->objects[k]);
            if (!t) continue;
            for (InstanceListNode* node = t->ownInstances.first; node; node = node->next) {
                CInstance* inst = node->instance;
                if (!inst || (inst->flags & INSTANCE_SKIP_MASK) || inst->creationStamp > before) continue;
                bool listed = false;
                // The same instance can be reached through several kinds. Checking the list first
                // keeps it unique and spares a second collision test.
                for (int id : *out) listed = listed || id == inst->id;
                if (!listed && Instance_CollisionPoint(inst, rx, ry, true)) out->push_back(inst->id);
            }
        }
    }
}

void raise(int kind, int map, const std::vector<int>& instances) { s_g.events.push_back(QueuedEvent{kind, map, instances}); }

// Base of the state machines. Gesture_Recognize calls Update once per pass and then sets
// lastUpdate, so during Update lastUpdate still holds the time of the previous pass. Setting state
// to -1 only marks the tracker; it is erased after the events were performed.
class Tracker {
public:
    virtual ~Tracker() = default;
    virtual void Update(int64_t now) = 0;
    virtual bool HasDevice(int device) const = 0;
    virtual bool HasTouch(int) const { return false; }
    virtual int TouchCount() const { return 1; }
    // Reported to scripts as "gesture". Each tracker draws a new number, so a touch that turns
    // into a drag continues under another id.
    int id = s_g.nextTrackerId++;
    int state = 0;   // 0 ready, 1 and 2 running, -1 finished
    int64_t timer = 0, lastUpdate = 0;
    std::vector<int> instances;
};

// A tracker following one device's contact.
class SingleTouch : public Tracker {
public:
    SingleTouch(int device, int x, int y, int64_t now) : device(device), x(x), y(y), sx(x), sy(y)
    {
        timer = lastUpdate = now;
    }
    bool HasDevice(int d) const override { return d == device; }
    int device;
    int x, y, px = 0, py = 0, sx, sy, dx = 0, dy = 0;

    // The device's position, when its contact is down.
    void Sample()
    {
        // On release, position and last movement stay as they were, which lets the end events
        // report the last point of contact and the drag compute its flick speed.
        if (!contactDown(device)) return;
        px = x;
        py = y;
        x = Input_Frame().deviceX[device];
        y = Input_Frame().deviceY[device];
        dx = x - px;
        dy = y - py;
    }
    // Measures the step since the previous sample, not the distance from the start. At 96 DPI the
    // default 0.1 inch is 9.6 pixels in one pass; a slower contact becomes a drag through dragTime
    // instead.
    bool movedFar() const { return inches(float(dx), float(dy)) > s_settings.dragDistance; }
    // The 20-key map of a single-touch event at (ex, ey), previously (qx, qy).
    int EventMap(int ex, int ey, int qx, int qy, std::initializer_list<DsMapPair> extra = {}) const
    {
        // The same points are converted to room and GUI coordinates separately, and the
        // differences are taken after the conversion, so each is in the units of its own space.
        int rx, ry, rqx, rqy, rsx, rsy;
        roomOf(ex, ey, &rx, &ry);
        roomOf(qx, qy, &rqx, &rqy);
        roomOf(sx, sy, &rsx, &rsy);
        float gx, gy, gqx, gqy, gsx, gsy;
        guiOf(float(ex), float(ey), &gx, &gy);
        guiOf(float(qx), float(qy), &gqx, &gqy);
        guiOf(float(sx), float(sy), &gsx, &gsy);
        std::vector<DsMapPair> pairs = {
            {"gesture", double(id), nullptr},    {"touch", double(device), nullptr},     {"posX", double(rx), nullptr},
            {"posY", double(ry), nullptr},       {"rawposX", double(ex), nullptr},       {"rawposY", double(ey), nullptr},
            {"guiposX", gx, nullptr},            {"guiposY", gy, nullptr},               {"diffX", double(rx - rqx), nullptr},
            {"diffY", double(ry - rqy), nullptr}, {"rawdiffX", double(ex - qx), nullptr}, {"rawdiffY", double(ey - qy), nullptr},
            {"guidiffX", gx - gqx, nullptr},     {"guidiffY", gy - gqy, nullptr},        {"rawstartposX", double(sx), nullptr},
            {"rawstartposY", double(sy), nullptr}, {"guistartposX", gsx, nullptr},       {"guistartposY", gsy, nullptr},
            {"viewstartposX", double(rsx), nullptr}, {"viewstartposY", double(rsy), nullptr},
        };
        pairs.insert(pairs.end(), extra);
        return DsMap_CreateFromPairList(int(pairs.size()), pairs.data());
    }
    // Looks up the instances at the moment of the tap, unlike a drag, which keeps those found at
    // its start.
    void RaiseTap(int count, int ex, int ey)
    {
        std::vector<int> under;
        collectInstances(float(ex), float(ey), {kGestureTap}, &under);
        raise(kGestureTap, EventMap(ex, ey, px, py, {{"tapcount", double(count), nullptr}}), under);
    }
};

void append(std::unique_ptr<Tracker> t) { s_g.trackers.push_back(std::move(t)); }

class DragTracker : public SingleTouch {
public:
    // The base constructor takes the current position as the start, so the original start of the
    // touch is put back here.
    DragTracker(int device, int startX, int startY, int x, int y, int64_t now) : SingleTouch(device, x, y, now)
    {
        sx = startX;
        sy = startY;
    }
    void Update(int64_t now) override
    {
        Sample();
        // The first update always raises the drag start, at the point where the touch began. The
        // instances found there receive every later event of this drag, even after the pointer has
        // left them.
        if (state == 0) {
            collectInstances(float(sx), float(sy), {kGestureDragStart, kGestureDragging, kGestureDragEnd, kGestureFlick},
                             &instances);
            raise(kGestureDragStart, EventMap(sx, sy, sx, sy), instances);
            state = 1;
            return;
        }
        // While the contact is held, a pass without movement raises nothing.
        if (contactDown(device)) {
            if (x != px || y != py) raise(kGestureDragging, EventMap(x, y, px, py), instances);
            return;
        }
        // Pixels per second over the last movement, truncated, in inches.
        const int64_t elapsed = now - lastUpdate;
        // For example, 8 pixels in 16000 microseconds are 500 pixels per second, about 5.2 inches
        // per second at 96 DPI, which exceeds the default flick speed of 2. A zero interval counts
        // as no speed, avoiding a division by zero.
        const int vx = elapsed > 0 ? int(double(dx) * 1e6 / double(elapsed)) : 0;
        const int vy = elapsed > 0 ? int(double(dy) * 1e6 / double(elapsed)) : 0;
        const bool flick = inches(float(vx), float(vy)) > s_settings.flickSpeed;
        raise(kGestureDragEnd, EventMap(x, y, px, py, {{"isflick", flick ? 1.0 : 0.0, nullptr}}), instances);
        // Queued after the drag end, so scripts see the end first, with isflick already telling
        // them that a flick follows.
        if (flick) raise(kGestureFlick, EventMap(x, y, px, py), instances);
        state = -1;
    }
};

class DoubleTapTracker : public SingleTouch {
public:
    using SingleTouch::SingleTouch;
    // Runs from the second press. A release in time makes the double tap; holding too long or
    // moving far rules it out.
    void Update(int64_t now) override
    {
        Sample();
        if (contactDown(device)) {
            if (now - timer <= s_settings.dragTime && !movedFar()) return;
            // With tapCount off, the TapTracker has already finished and handed over, so this
            // tracker must start the drag and deliver the held-back tap. With it on, the
            // TapTracker is still running and does both.
            if (!s_settings.tapCount) {
                // The drag raises its start only when it is updated later in the pass, so the tap
                // queued on the next line still comes first.
                append(std::make_unique<DragTracker>(device, sx, sy, x, y, now));
                RaiseTap(1, sx, sy);
            }
            state = -1;
            return;
        }
        std::vector<int> under;
        collectInstances(float(x), float(y), {kGestureDoubleTap}, &under);
        raise(kGestureDoubleTap, EventMap(x, y, px, py), under);
        state = -1;
    }
};

// Created when a short touch is released and then waits for further presses. With tapCount on it
// lives through a whole series of taps; otherwise it decides once between a single tap and a
// possible double tap.
class TapTracker : public SingleTouch {
public:
    TapTracker(int device, int startX, int startY, int x, int y, int64_t now) : SingleTouch(device, x, y, now)
    {
        sx = startX;
        sy = startY;
    }
    int taps = 0;
    // Compares with the start of the first touch, so every press of a series must land near that
    // same point.
    bool pressedNear() const { return inches(float(x - sx), float(y - sy)) < s_settings.doubleTapDistance; }
    void Update(int64_t now) override
    {
        Sample();
        const bool down = contactDown(device);
        if (!s_settings.tapCount) {
            // The timer started at the release. A single tap is therefore reported only after
            // doubleTapTime has passed without another press.
            if (now - timer > s_settings.doubleTapTime) {
                RaiseTap(1, x, y);
                state = -1;
            } else if (down && pressedNear()) {
                append(std::make_unique<DoubleTapTracker>(device, x, y, now));
                state = -1;
            } else if (down) {
                // A press too far away belongs to a new gesture. Once this tracker is erased, no
                // tracker holds the device, and Gesture_Recognize starts a new TouchTracker for it
                // in the same pass.
                RaiseTap(1, x, y);
                state = -1;
            }
            return;
        }
        switch (state) {
        // State 0 reports the first tap at once, state 1 waits for the next press and state 2 for
        // its release. Two quick taps give a tap with count 1, then on the second release a tap
        // with count 2 followed by the double tap.
        case 0:
            taps = 1;
            RaiseTap(1, x, y);
            timer = now;
            state = 1;
            break;
        case 1:
            if (now - timer > s_settings.doubleTapTime) {
                state = -1;
            } else if (down && pressedNear()) {
                timer = now;
                state = 2;
                // Only the second press can make a double tap; a third or later one just raises
                // the count.
                if (taps == 1) append(std::make_unique<DoubleTapTracker>(device, x, y, now));
            } else if (down) {
                state = -1;
            }
            break;
        case 2:
            if (down) {
                // A press held or moved ends the series and becomes a drag instead of another tap.
                if (now - timer > s_settings.dragTime || movedFar()) {
                    append(std::make_unique<DragTracker>(device, sx, sy, x, y, now));
                    state = -1;
                }
            } else {
                RaiseTap(++taps, x, y);
                timer = now;
                state = 1;
            }
            break;
        }
    }
};

// A contact that is not yet a tap or a drag.
class TouchTracker : public SingleTouch {
public:
    using SingleTouch::SingleTouch;
    // The first stage of every contact. Release before either limit leads to a TapTracker, passing
    // dragTime or a large step to a DragTracker. The successor is updated in the same pass, so no
    // time is lost in the change.
    void Update(int64_t now) override
    {
        Sample();
        if (!contactDown(device)) {
            append(std::make_unique<TapTracker>(device, sx, sy, x, y, now));
            state = -1;
        } else if (now - timer > s_settings.dragTime || movedFar()) {
            append(std::make_unique<DragTracker>(device, sx, sy, x, y, now));
            state = -1;
        }
    }
};

// The direction of the vector (dx, dy) in radians, 0..2 pi from straight
// down; false for a zero vector.
bool direction(float dx, float dy, double* angle)
{
    // With y growing downwards, (0, 1) gives 0, (1, 0) gives pi / 2, (0, -1) gives pi and (-1, 0)
    // gives 3 pi / 2, so angles grow counter-clockwise on the screen.
    const double length = std::sqrt(double(dx) * dx + double(dy) * dy);
    if (length == 0) return false;
    // Rounding can push the quotient slightly past 1, where acos would return NaN; hence the
    // clamp.
    double a = std::acos(std::fmax(-1.0, std::fmin(1.0, double(dy) / length)));
    if (dx < 0) a = 2 * kPi - a;
    *angle = a;
    return true;
}

// Gives the shorter way round. From 350 to 10 degrees the plain difference is -340, which becomes
// +20.
double wrapAngle(double a)
{
    while (a > kPi) a -= 2 * kPi;
    while (a < -kPi) a += 2 * kPi;
    return a;
}

constexpr double kDegreesPerRadian = 57.2957764;

// A tracker of two touch histories (pinch, rotate).
class TwoTouch : public Tracker {
public:
    // The two numbers are history ids, not devices, so a device that is released and pressed again
    // does not continue the old gesture.
    TwoTouch(int touch1, int touch2, int64_t now) : touch1(touch1), touch2(touch2) { timer = lastUpdate = now; }
    bool HasDevice(int d) const override
    {
        const History* a = findHistory(touch1);
        const History* b = findHistory(touch2);
        return (a && a->device == d) || (b && b->device == d);
    }
    bool HasTouch(int h) const override { return h == touch1 || h == touch2; }
    int TouchCount() const override { return 2; }
    int touch1, touch2;
    float cx = 0, cy = 0;   // the fixed midpoint or pivot, window pixels

protected:
    // Both histories, while neither is gone or ended.
    bool live(const History** a, const History** b) const
    {
        *a = findHistory(touch1);
        *b = findHistory(touch2);
        // An ended history stays in the list for one more pass. In that pass this returns false
        // while both pointers are still set, which is what lets the trackers raise an end event
        // with the last positions.
        return *a && *b && !(*a)->ended && !(*b)->ended;
    }
    // The 23-key map: both touches, then the centre under the given names,
    // then the two values.
    int EventMap(const History& a, const History& b, const char* const centre[6], const char* first, double v1,
                 const char* second, double v2) const
    {
        std::vector<DsMapPair> pairs = {{"gesture", double(id), nullptr},
                                        {"touch1", double(a.device), nullptr},
                                        {"touch2", double(b.device), nullptr}};
        static const char* const kTouchKeys[2][6] = {{"posX1", "posY1", "rawposX1", "rawposY1", "guiposX1", "guiposY1"},
                                                     {"posX2", "posY2", "rawposX2", "rawposY2", "guiposX2", "guiposY2"}};
        // Adds six entries for one point. The names must come in the order of the values: room,
        // window, then GUI, x before y in each.
        const auto place = [&](const char* const keys[6], float x, float y) {
            int rx, ry;
            roomOf(int(x), int(y), &rx, &ry);
            float gx, gy;
            guiOf(x, y, &gx, &gy);
            const double values[6] = {double(rx), double(ry), double(x), double(y), double(gx), double(gy)};
            for (int i = 0; i < 6; ++i) pairs.push_back({keys[i], values[i], nullptr});
        };
        place(kTouchKeys[0], float(a.Back(0).x), float(a.Back(0).y));
        place(kTouchKeys[1], float(b.Back(0).x), float(b.Back(0).y));
        // The centre is the one fixed at the start, so it stays put while the touches move.
        place(centre, cx, cy);
        pairs.push_back({first, v1, nullptr});
        pairs.push_back({second, v2, nullptr});
        return DsMap_CreateFromPairList(int(pairs.size()), pairs.data());
    }
    void fixCentre(const History& a, const History& b)
    {
        cx = (float(a.Back(0).x) + float(b.Back(0).x)) / 2;
        cy = (float(a.Back(0).y) + float(b.Back(0).y)) / 2;
    }
};

float distanceOf(const History& a, const History& b)
{
    return inches(float(b.Back(0).x - a.Back(0).x), float(b.Back(0).y - a.Back(0).y));
}

bool moved(const History& h) { return h.count > 1 && (h.Back(0).x != h.Back(1).x || h.Back(0).y != h.Back(1).y); }

class PinchTracker : public TwoTouch {
public:
    using TwoTouch::TwoTouch;
    float startDistance = 0, previousDistance = 0;
    void Update(int64_t) override
    {
        static const char* const kMidpoint[6] = {"midpointX", "midpointY", "rawmidpointX", "rawmidpointY", "guimidpointX",
                                                 "guimidpointY"};
        const History *a, *b;
        const bool both = live(&a, &b);
        // The first update fixes the centre, the instances under it and the reference distance.
        // Later events go to those same instances.
        if (state == 0 && both) {
            fixCentre(*a, *b);
            collectInstances(cx, cy, {kGesturePinchIn, kGesturePinchOut, kGesturePinchStart, kGesturePinchEnd}, &instances);
            startDistance = previousDistance = distanceOf(*a, *b);
            raise(kGesturePinchStart, EventMap(*a, *b, kMidpoint, "relativescale", 1, "absolutescale", 1), instances);
            state = 1;
            return;
        }
        if (!both) {
            // The last positions a gone history had are no longer kept.
            if (a && b) raise(kGesturePinchEnd, EventMap(*a, *b, kMidpoint, "relativescale", 1, "absolutescale", 1), instances);
            state = -1;
            return;
        }
        // The second test protects the division below when the touches last coincided.
        if ((!moved(*a) && !moved(*b)) || !(previousDistance > 0)) return;
        const float d = distanceOf(*a, *b);
        // Relative compares with the last measured distance, absolute with the start. Starting at
        // 2 inches, then 3 and now 1.5, relative is 0.5 and absolute 0.75, which is a pinch in
        // although an earlier event was a pinch out.
        const float relative = d / previousDistance;
        const float absolute = startDistance == 0 ? 1.0f : d / startDistance;
        previousDistance = d;
        // Touches moving in parallel keep their distance and raise nothing.
        if (relative == 1) return;
        raise(relative < 1 ? kGesturePinchIn : kGesturePinchOut,
              EventMap(*a, *b, kMidpoint, "relativescale", relative, "absolutescale", absolute), instances);
    }
};

class RotateTracker : public TwoTouch {
public:
    using TwoTouch::TwoTouch;
    double previousAngle = 0, accumulated = 0;
    void Update(int64_t) override
    {
        static const char* const kPivot[6] = {"pivotX", "pivotY", "rawpivotX", "rawpivotY", "guipivotX", "guipivotY"};
        const History *a, *b;
        const bool both = live(&a, &b);
        if (state == 0 && both) {
            fixCentre(*a, *b);
            collectInstances(cx, cy, {kGestureRotating, kGestureRotateStart, kGestureRotateEnd}, &instances);
            // If both touches are on the same pixel there is no direction, and previousAngle stays
            // 0.
            direction(float(b->Back(0).x - a->Back(0).x), float(b->Back(0).y - a->Back(0).y), &previousAngle);
            raise(kGestureRotateStart, EventMap(*a, *b, kPivot, "relativeangle", 0, "absoluteangle", 0), instances);
            state = 1;
            return;
        }
        if (!both) {
            if (a && b)
                raise(kGestureRotateEnd,
                      EventMap(*a, *b, kPivot, "relativeangle", 0, "absoluteangle", accumulated * kDegreesPerRadian), instances);
            state = -1;
            return;
        }
        double angle;
        // Skips the pass when the touches coincide, leaving previousAngle for the next usable one.
        if (!direction(float(b->Back(0).x - a->Back(0).x), float(b->Back(0).y - a->Back(0).y), &angle) ||
            angle == previousAngle)
            return;
        // Without wrapping, crossing straight down, where the angle jumps between 0 and 2 pi,
        // would look like almost a full turn.
        const double change = wrapAngle(angle - previousAngle);
        // The sum itself is not wrapped, so the absolute angle can go beyond a full turn. Positive
        // means counter-clockwise on the screen.
        accumulated += change;
        previousAngle = angle;
        raise(kGestureRotating,
              EventMap(*a, *b, kPivot, "relativeangle", change * kDegreesPerRadian, "absoluteangle",
                       accumulated * kDegreesPerRadian),
              instances);
    }
};

// Whether some two-touch tracker of the kind holds both histories, and
// whether any two-touch tracker holds exactly one of them.
template <class Kind>
bool pairTaken(int h1, int h2)
{
    for (auto& t : s_g.trackers) {
        if (t->TouchCount() != 2) continue;
        const bool one = t->HasTouch(h1), two = t->HasTouch(h2);
        // A touch already paired with some other touch cannot join a second pair, whatever the
        // kind.
        if (one != two) return true;
        // A tracker of the other kind on the same pair does not block, so pinch and rotate can run
        // together on two touches.
        if (one && two && dynamic_cast<Kind*>(t.get())) return true;
    }
    return false;
}

bool pinchStarts(const History& h1, const History& h2)
{
    // Movement is measured from the start of each contact, in inches, not from the last pass.
    const float m1x = h1.Back(0).ix - h1.start.ix, m1y = h1.Back(0).iy - h1.start.iy;
    const float m2x = h2.Back(0).ix - h2.start.ix, m2y = h2.Back(0).iy - h2.start.iy;
    const float l1 = std::sqrt(m1x * m1x + m1y * m1y), l2 = std::sqrt(m2x * m2x + m2y * m2y);
    // At least one touch must have travelled farther than pinchDistance.
    if (!(l1 > s_settings.pinchDistance) && !(l2 > s_settings.pinchDistance)) return false;
    // Unit vector from the first touch to the second, or zero when they coincide.
    float nx = h2.Back(0).ix - h1.Back(0).ix, ny = h2.Back(0).iy - h1.Back(0).iy;
    const float nl = std::sqrt(nx * nx + ny * ny);
    nx = nl > 0 ? nx / nl : 0;
    ny = nl > 0 ? ny / nl : 0;
    const bool moved1 = l1 >= 0.001f, moved2 = l2 >= 0.001f;
    // Cosine between each movement and the direction to the other touch: 1 straight towards it, -1
    // straight away. The second is negated because the unit vector points from touch 1 to touch 2.
    const float a1 = moved1 ? (m1x * nx + m1y * ny) / l1 : 0;
    const float a2 = moved2 ? -(m2x * nx + m2y * ny) / l2 : 0;
    const float ct = std::cos(s_settings.pinchAngleTowards * float(kPi / 180)), ca = std::cos(s_settings.pinchAngleAway * float(kPi / 180));
    // True when the movement lies within the towards angle of the line between the touches, or
    // within the away angle of its opposite. With 45 degrees the limits are about 0.707 and
    // -0.707.
    const auto decides = [&](float c) { return c > ct || c < -ca; };
    // With one finger resting, only the moving one decides.
    if (moved1 != moved2) return decides(moved1 ? a1 : a2);
    if (!moved1) return false;
    // When both move, they must go in roughly opposite directions, within 45 degrees. Touches at x
    // = 0 and x = 2 that each moved 0.2 inwards give -1 here and 1 for both cosines, so the pinch
    // starts; a two-finger swipe gives about 1 and is refused.
    if (!((m1x * m2x + m1y * m2y) / (l1 * l2) < -std::cos(float(kPi / 4)))) return false;
    return decides(a2) || decides(a1);
}

// Walks both histories back from the newest samples, summing the turn of the line between them,
// until rotateTime is covered. A rotation starts only when the whole period was covered and the
// sum exceeds rotateAngle.
bool rotateStarts(const History& h1, const History& h2, int64_t now)
{
    const int64_t since = now - s_settings.rotateTime;
    int i1 = 0, i2 = 0;
    double accumulated = 0, previous = 0;
    bool havePrevious = false, reached = false;
    for (;;) {
        const Sample& p1 = h1.Back(i1);
        const Sample& p2 = h2.Back(i2);
        double angle;
        if (direction(float(p2.x - p1.x), float(p2.y - p1.y), &angle)) {
            if (havePrevious) {
                // The walk goes backwards, so previous is the newer angle; newer minus older gives
                // the same sign as in RotateTracker.
                const double change = wrapAngle(previous - angle);
                // A sum that changes sign means the touches wavered rather than turned one way.
                // Leaving here keeps reached false, so no rotation starts.
                if ((accumulated > 0 && accumulated + change < 0) || (accumulated < 0 && accumulated + change > 0)) break;
                accumulated += change;
            }
            previous = angle;
            havePrevious = true;
        }
        // Both samples must be older than the period, so neither touch can be younger than
        // rotateTime.
        if (p1.time < since && p2.time < since) {
            reached = true;
            break;
        }
        // The newer sample steps back (both when equal).
        const bool back1 = p1.time >= p2.time, back2 = p2.time >= p1.time;
        // Running out of samples before the period is covered also leaves reached false.
        if ((back1 && i1 + 1 >= h1.count) || (back2 && i2 + 1 >= h2.count)) break;
        // Only the newer side moves, which keeps the compared samples close in time. With times
        // 100 and 90 the first history steps back; with 90 and 90 both do.
        i1 += back1;
        i2 += back2;
    }
    return reached && std::fabs(accumulated) > double(s_settings.rotateAngle) * kPi / 180;
}

// Tries each pair of live histories once. The pinch and rotate tests are independent, so one pair
// may start both in the same pass. The new trackers get their first update in the next pass.
void detectTwoTouches(int64_t now)
{
    auto& hs = s_g.histories;
    for (size_t i = 0; i < hs.size(); ++i) {
        for (size_t j = i + 1; j < hs.size(); ++j) {
            const History& h1 = *hs[i];
            const History& h2 = *hs[j];
            if (h1.ended || h2.ended) continue;
            if (!pairTaken<PinchTracker>(h1.id, h2.id) && pinchStarts(h1, h2))
                append(std::make_unique<PinchTracker>(h1.id, h2.id, now));
            if (!pairTaken<RotateTracker>(h1.id, h2.id) && rotateStarts(h1, h2, now))
                append(std::make_unique<RotateTracker>(h1.id, h2.id, now));
        }
    }
}

// Called at the start of the next pass and at game end, so a map stays valid after its event was
// performed, until then.
void clearEvents()
{
    for (const QueuedEvent& e : s_g.events)
        if (e.map >= 0) DsMap_Destroy(e.map);
    s_g.events.clear();
}

// Performs the queue in the order it was raised. For each event the collected instances come
// first, then the global variant.
void performEvents()
{
    for (const QueuedEvent& e : s_g.events) {
        BuiltinVariables_SetEventDataMap(e.map);
        // Taken anew per event, so instances stamped later than this pass number do not receive
        // it.
        const int64_t pass = Instance_TakeEventPass();
        for (int id : e.instances) {
            // Looked up again by id and checked again, because an earlier handler may have
            // destroyed, disabled or changed the instance since it was collected.
            CInstance* inst = Instance_Find(id);
            if (inst && !(inst->flags & INSTANCE_SKIP_MASK) && inst->creationStamp <= pass && inst->objectType &&
                inst->objectType->HasEvent(EVENT_GESTURE, e.kind))
                Instance_PerformEvent(inst, inst, EVENT_GESTURE, e.kind);
        }
        Events_PerformWalk(EVENT_GESTURE, kGestureGlobal + e.kind);
    }
    // -1 stands for no map, so code running after the gesture events does not see the last one.
    BuiltinVariables_SetEventDataMap(-1);
}

void updateHistories(int64_t now)
{
    auto& hs = s_g.histories;
    // Removes what ended in the previous pass before marking new ends below. That order gives the
    // two-touch trackers exactly one pass in which they can see an ended history.
    for (size_t i = 0; i < hs.size();) {
        if (hs[i]->ended) {
            hs.erase(hs.begin() + long(i));
            continue;
        }
        ++i;
    }
    const InputState& f = Input_Frame();
    const auto sampleOf = [&](int d) {
        const int x = f.deviceX[d], y = f.deviceY[d];
        return Sample{now, x, y, float(x) / s_g.dpiX, float(y) / s_g.dpiY};
    };
    bool held[kInputDevices] = {};
    for (auto& h : hs) {
        // A released history gets no further sample; its newest one remains the last position in
        // contact.
        if (!contactDown(h->device)) {
            h->ended = true;
            continue;
        }
        h->Add(sampleOf(h->device));
        held[h->device] = true;
    }
    for (int d = 0; d < kInputDevices; ++d) {
        // A device has at most one live history, so only a contact without one opens a new one.
        if (held[d] || !contactDown(d)) continue;
        auto h = std::make_unique<History>();
        h->device = d;
        // Ids are not reused, so a tracker holding an old id cannot pick up a later contact of the
        // same device.
        h->id = s_g.nextHistoryId++;
        h->start = sampleOf(d);
        h->Add(h->start);
        hs.push_back(std::move(h));
    }
}

void countGestureObjects()
{
    int n = 0;
    // Relies on the kinds running from 0 to kGestureRotateEnd, each with a global variant at
    // kGestureGlobal + kind. Only whether the total is zero matters to the recogniser.
    for (int s = 0; s <= kGestureRotateEnd; ++s)
        n += ObjectEventList_Get(EVENT_GESTURE, s)->count + ObjectEventList_Get(EVENT_GESTURE, kGestureGlobal + s)->count;
    s_g.objectsWithGestures = n;
}

// Settings built-ins.
template <int64_t GestureSettings::*Field>
void F_SetTime(RValue&, CInstance*, CInstance*, int, RValue* args) { s_settings.*Field = int64_t(Arg_GetReal(args, 0) * 1000000.0); }
// Scripts work in seconds and the field holds microseconds, so the setter multiplies and the
// getter divides: 0.5 is stored as 500000. The member pointer as template argument makes a
// separate plain function for each field, as the table needs.
template <int64_t GestureSettings::*Field>
void F_GetTime(RValue& r, CInstance*, CInstance*, int, RValue*) { r = RValue_Number(double(s_settings.*Field) / 1000000.0); }
template <float GestureSettings::*Field>
void F_SetFloat(RValue&, CInstance*, CInstance*, int, RValue* args) { s_settings.*Field = Arg_GetFloat(args, 0); }
template <float GestureSettings::*Field>
void F_GetFloat(RValue& r, CInstance*, CInstance*, int, RValue*) { r = RValue_Number(double(s_settings.*Field)); }
void F_SetTapCount(RValue&, CInstance*, CInstance*, int, RValue* args) { s_settings.tapCount = Arg_GetBool(args, 0); }
void F_GetTapCount(RValue& r, CInstance*, CInstance*, int, RValue*) { r = RValue_Number(s_settings.tapCount ? 1 : 0); }
} // namespace

// One recognition pass. Histories take the new samples first, then the trackers advance and queue
// events, the events are performed, finished trackers are dropped, and last of all new contacts
// and pairs get their trackers. Times, now included, are in microseconds.
void Gesture_Recognize(int64_t now)
{
    if (s_g.objectsWithGestures < 0) countGestureObjects();
    // Without an object that handles gestures the pass is skipped entirely, so no contacts are
    // recorded either.
    if (s_g.objectsWithGestures == 0) return;
    clearEvents();
    int dpiX, dpiY;
    // Read once, so all distances within the pass use the same scale.
    Window_DisplayDpi(&dpiX, &dpiY);
    s_g.dpiX = float(dpiX);
    s_g.dpiY = float(dpiY);
    updateHistories(now);
    // Trackers appended while updating are updated in the same pass.
    for (size_t i = 0; i < s_g.trackers.size(); ++i) {
        // The reference survives an append during Update, because the vector moves only the
        // pointers, not the trackers.
        Tracker& t = *s_g.trackers[i];
        t.Update(now);
        // Must follow Update, where the drag needs the previous value to compute its speed.
        t.lastUpdate = now;
    }
    // Runs once all trackers are done, so scripts do not act in the middle of an update.
    performEvents();
    auto& ts = s_g.trackers;
    for (size_t i = 0; i < ts.size();) {
        if (ts[i]->state == -1) {
            ts.erase(ts.begin() + long(i));
            continue;
        }
        ++i;
    }
    const InputState& f = Input_Frame();
    for (int d = 0; d < kInputDevices; ++d) {
        if (!contactDown(d)) continue;
        bool held = false;
        for (auto& t : ts) held = held || t->HasDevice(d);
        // Finished trackers are already erased here, so a contact whose tracker has just ended
        // without a successor starts afresh. The new tracker is first updated in the next pass.
        if (!held) append(std::make_unique<TouchTracker>(d, f.deviceX[d], f.deviceY[d], now));
    }
    detectTwoTouches(now);
}

// Clears anything left over before counting, so contacts from an earlier game cannot carry on.
void Gesture_GameStart()
{
    Gesture_GameEnd();
    countGestureObjects();
}

// Drops the running state and the queued maps but leaves the settings and the id counters as they
// are.
void Gesture_GameEnd()
{
    clearEvents();
    s_g.trackers.clear();
    s_g.histories.clear();
    // Makes the next pass count the objects again if it runs without a game start.
    s_g.objectsWithGestures = -1;
}

void Gesture_InitFunctions()
{
    // The last column is the number of arguments: 1 for setters, 0 for getters.
    static const BuiltinFunction kBuiltins[] = {
        {"gesture_drag_time", F_SetTime<&GestureSettings::dragTime>, 1},
        {"gesture_drag_distance", F_SetFloat<&GestureSettings::dragDistance>, 1},
        {"gesture_flick_speed", F_SetFloat<&GestureSettings::flickSpeed>, 1},
        {"gesture_double_tap_time", F_SetTime<&GestureSettings::doubleTapTime>, 1},
        {"gesture_double_tap_distance", F_SetFloat<&GestureSettings::doubleTapDistance>, 1},
        {"gesture_pinch_distance", F_SetFloat<&GestureSettings::pinchDistance>, 1},
        {"gesture_pinch_angle_towards", F_SetFloat<&GestureSettings::pinchAngleTowards>, 1},
        {"gesture_pinch_angle_away", F_SetFloat<&GestureSettings::pinchAngleAway>, 1},
        {"gesture_rotate_time", F_SetTime<&GestureSettings::rotateTime>, 1},
        {"gesture_rotate_angle", F_SetFloat<&GestureSettings::rotateAngle>, 1},
        {"gesture_tap_count", F_SetTapCount, 1},
        {"gesture_get_drag_time", F_GetTime<&GestureSettings::dragTime>, 0},
        {"gesture_get_drag_distance", F_GetFloat<&GestureSettings::dragDistance>, 0},
        {"gesture_get_flick_speed", F_GetFloat<&GestureSettings::flickSpeed>, 0},
        {"gesture_get_double_tap_time", F_GetTime<&GestureSettings::doubleTapTime>, 0},
        {"gesture_get_double_tap_distance", F_GetFloat<&GestureSettings::doubleTapDistance>, 0},
        {"gesture_get_pinch_distance", F_GetFloat<&GestureSettings::pinchDistance>, 0},
        {"gesture_get_pinch_angle_towards", F_GetFloat<&GestureSettings::pinchAngleTowards>, 0},
        {"gesture_get_pinch_angle_away", F_GetFloat<&GestureSettings::pinchAngleAway>, 0},
        {"gesture_get_rotate_time", F_GetTime<&GestureSettings::rotateTime>, 0},
        {"gesture_get_rotate_angle", F_GetFloat<&GestureSettings::rotateAngle>, 0},
        {"gesture_get_tap_count", F_GetTapCount, 0},
    };
    Function_AddTable(kBuiltins);
}
