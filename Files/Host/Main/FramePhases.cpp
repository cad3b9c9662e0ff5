// The update phases of a step, in their fixed order, with the between-phases
// step after most of them. After each between-phases point the update stops
// when an event asked for a room change: the rest of the phases do not run in
// that frame (and the draw skips it).
#include "Files/Host/Main/FramePhases.h"

#include "Files/Audio/Audio.h"
#include "Files/Host/Main/GameFlow.h"
#include "Files/Host/Main/MainLoop.h"
#include "Files/Host/TimeSource/TimeSource.h"
#include "Files/Debug/DebugTools.h"
#include "Files/World/World.h"
#include "Files/GameData/GameData.h"
#include "Files/Script/Script.h"
#include "Files/Host/Main/HostMainState.h"
#include "Files/Host/Main/CommandLine.h"
#include "Files/Network/Network.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Input/Input.h"
#include "Files/Layers/Layers.h"
#include "Files/Particles/Particles.h"
#include "Files/Physics/Physics.h"
#include "Files/Sequences/Sequences.h"

#include <algorithm>

namespace {
constexpr uint32_t kColourUpdate = 0xFF0000FF;

// The between-phases point: true when the update must stop.
bool BetweenPhases()
{
    FramePhases_SubStep();
    return Room_Pending() != ROOM_PENDING_NONE;
}

// The keyboard phase reads the keys the main window recorded.
// The motion phase: a room with a physics world steps it (and its collision
// events stand in for the room's ordinary collision pass); any other room
// moves its instances by their speeds.
bool PhysicsStep(bool anyPath)
{
    if (Room_Current && Room_Current->physicsWorld && Room_Current->physicsWorld->simulation) {
        const double rate = BuiltinHost_FrameRate();
        const int frameRate = rate >= 1 && rate < 2147483647.0 ? int(rate) : 0;
        PhysicsWorld_Update(Room_Current->physicsWorld, frameRate, anyPath);
        return true;
    }
    return Instances_UpdateMotion(anyPath);
}

void KeyboardPhase()
{
    bool held = false, pressed = false, released = false;
    {
        bool h = false, p = false, r = false;
        Keyboard_AnyFlags(&h, &p, &r);
        held = h || p;
        pressed = p;
        released = r;
    }
    for (int code = 8; code <= 255; ++code) {
        const bool p = Keyboard_Pressed(code);
        if (Keyboard_Held(code) || p) {
            held = true;
            Events_PerformKeyboard(code);
        }
        if (p) {
            pressed = true;
            Events_PerformKeyPress(code);
        }
        if (Keyboard_Released(code)) {
            released = true;
            Events_PerformKeyRelease(code);
        }
    }
    // Pseudo keys: 1 any key, 0 no key.
    Events_PerformKeyboard(held ? 1 : 0);
    Events_PerformKeyPress(pressed ? 1 : 0);
    Events_PerformKeyRelease(released ? 1 : 0);
}
} // namespace

void FramePhases_PerformTimelineMoment(CInstance* self, CInstance* other, int index, int moment)
{
    if (Room_Pending() != ROOM_PENDING_NONE || index < 0 || index >= Timeline_Count()) return;
    CTimeline* t = Timeline_Get(index);
    if (!t || moment < 0 || moment >= int(t->actions.size()) || size_t(moment) >= t->times.size()) return;
    const uintptr_t entry = t->actions[size_t(moment)];
    if (!entry) return;
    EventScope scope(EVENT_TYPE_TIMELINE, t->times[size_t(moment)], index);
    if (CTimeline::IsScript(entry)) {
        int fi = int(intptr_t(entry) >> 1);
        if (fi < 100000) fi += 100000;
        RValue result = RValue_Undefined();
        Script_Execute(fi, self, other, 0, &result, nullptr);
        ValueFree(&result);
    } else {
        Event_ExecuteCode(reinterpret_cast<CEvent*>(entry), self, other);
    }
}

void FramePhases_AdvanceTimelines()
{
    if (!Room_Current) return;
    const int64_t v = Instance_TakeEventPass();
    for (CInstance* inst = Room_Current->activeFirst; inst;) {
        CInstance* next = inst->roomNext;
        InstancePathState* ps = inst->pathState;
        if ((inst->flags & INSTANCE_SKIP_MASK) || inst->creationStamp > v || !(inst->flags & INSTANCE_TIMELINE_RUNNING)
            || !ps) {
            inst = next;
            continue;
        }
        CTimeline* t = Timeline_Get(ps->timelineIndex);
        const int count = t ? int(std::min(t->times.size(), t->actions.size())) : 0;
        if (!t || count == 0) {
            inst = next;
            continue;
        }
        const double p = ps->timelinePosition, q = ps->timelinePositionPrevious, s = ps->timelineSpeed;
        const int index = ps->timelineIndex;
        auto firstAtOrAbove = [&](double x) {
            int k = 0;
            while (k < count && double(t->times[size_t(k)]) < x) ++k;
            return k;
        };
        double np;
        if (s >= 0) {
            const int first = firstAtOrAbove(s > 0 ? p : q);
            np = s > 0 ? p + s : p;
            const int end = firstAtOrAbove(s > 0 ? np : p);
            for (int m = first; m < end && m < count; ++m) FramePhases_PerformTimelineMoment(inst, inst, index, m);
        } else {
            int first = count - 1;
            while (first >= 0 && double(t->times[size_t(first)]) > p) --first;
            np = p + s;
            const int end = firstAtOrAbove(np);
            for (int m = first; m > end && m >= 0; --m) FramePhases_PerformTimelineMoment(inst, inst, index, m);
        }
        // A moment that moved the position keeps its move.
        if (inst->pathState && double(inst->pathState->timelinePosition) == p) inst->SetTimelinePosition(float(np));
        inst->SetTimelinePrevPosition(float(p));
        if ((inst->flags & INSTANCE_TIMELINE_LOOP) && inst->pathState) {
            const float last = float(t->times[size_t(count - 1)]);
            if (s >= 0 && inst->pathState->timelinePosition > last) inst->SetTimelinePosition(0);
            else if (s < 0 && inst->pathState->timelinePosition < 0) inst->SetTimelinePosition(last);
        }
        inst = next;
    }
}

void FramePhases_SubStep()
{
    if (ActivationSet_Count() > 0) {
        Room_ApplyActivation();
        ActivationSet_Clear();
    }
    if (Instance_ChangedObjects.count > 0) Instance_ApplyObjectChanges();
    // The layers' queued moves, then the particle systems' queued depth
    // changes.
    Layers_DeferredStep();
    ParticleSystems_ApplyDepthChanges();
    Audio_SubTick();
}

void MainLoop_Update()
{
    DebugTools_Selected().overlayBeginTiming(kColourUpdate, "Update");
    bool anyTimeline = false, anyPath = false;
    Instances_BeginStep(&anyTimeline, &anyPath);

    Layers_UpdateAnimations(FrameRate_Get());
    g_EffectsManager.Step();
    SequenceInstances_RunEvent(EVENT_STEP, STEP_BEGIN);
    Events_PerformStep(STEP_BEGIN);
    if (BetweenPhases()) return;

    Network_Process();
    if (BetweenPhases()) return;

    if (anyTimeline) FramePhases_AdvanceTimelines();
    if (BetweenPhases()) return;

    TimeSources_Update(g_HostMain.deltaTime);
    if (BetweenPhases()) return;

    Events_PerformAlarms();
    if (BetweenPhases()) return;

    // Input the shown overlay takes is not the game's.
    const uint32_t overlayCapture = DebugTools_Selected().overlayCapture();
    if (!(overlayCapture & 2)) KeyboardPhase();
    if (BetweenPhases()) return;

    Joystick_Update();
    if (BetweenPhases()) return;

    // The mouse and gesture phase: the gestures of the frame's contacts.
    if (!(overlayCapture & 1)) Gesture_Recognize(Timing_Now());
    if (BetweenPhases()) return;

    // The sequences' step: effects, sequence elements, messages and moments.
    Sequences_FrameStep();
    SequenceInstances_RunEvent(EVENT_STEP, STEP_NORMAL);
    Events_PerformStep(STEP_NORMAL);
    if (BetweenPhases()) return;

    Sprite_PostBroadcastMessages();
    const bool physicsStepped = PhysicsStep(anyPath);
    if (BetweenPhases()) return;

    if (Room_Current) Events_PerformBoundary(float(Room_Current->width), float(Room_Current->height));
    if (BetweenPhases()) return;

    AsyncEvents_Process();
    if (BetweenPhases()) return;

    // Collision events of the moved instances go against the sprites' masks.
    if (!physicsStepped) Instance_ProcessCollisionEvents();
    if (BetweenPhases()) return;

    SequenceInstances_RunEvent(EVENT_STEP, STEP_END);
    Events_PerformStep(STEP_END);
    if (BetweenPhases()) return;

    ParticleSystems_UpdateAll();
    if (CommandLine_Switches().wallpaperMode) LiveWallpaper_Process();
    DebugTools_Selected().overlayEndTiming();
}
