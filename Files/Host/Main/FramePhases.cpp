// The update phases of a step, in their fixed order, with the between-phases
// step after most of them. After each between-phases point the update stops
// when an event asked for a room change: the rest of the phases do not run in
// that frame (and the draw skips it).
#include "Files/Host/Main/FramePhases.h"
#include "Files/Host/Main/GameFlow.h"
#include "Files/Host/Main/MainLoop.h"
#include "Files/Host/TimeSource/TimeSource.h"
#include "Files/Debug/DebugTools.h"
#include "Files/World/World.h"
#include "Files/GameData/GameData.h"
#include "Files/Script/Script.h"
#include "Files/Host/Main/HostMainState.h"

#include <algorithm>

namespace {
FramePhaseHooks s_Hooks{};
constexpr uint32_t kColourUpdate = 0xFF0000FF;

// The between-phases point: true when the update must stop.
bool BetweenPhases()
{
    FramePhases_SubStep();
    return Room_Pending() != ROOM_PENDING_NONE;
}

void KeyboardPhase()
{
    if (s_Hooks.overlayTakesKeyboard && s_Hooks.overlayTakesKeyboard()) return;
    bool held = false, pressed = false, released = false;
    if (s_Hooks.anyKeyFlags) {
        bool h = false, p = false, r = false;
        s_Hooks.anyKeyFlags(&h, &p, &r);
        held = h || p;
        pressed = p;
        released = r;
    }
    if (s_Hooks.keyHeld) {
        for (int code = 8; code <= 255; ++code) {
            const bool p = s_Hooks.keyPressed && s_Hooks.keyPressed(code);
            if (s_Hooks.keyHeld(code) || p) {
                held = true;
                Events_PerformKeyboard(code);
            }
            if (p) {
                pressed = true;
                Events_PerformKeyPress(code);
            }
            if (s_Hooks.keyReleased && s_Hooks.keyReleased(code)) {
                released = true;
                Events_PerformKeyRelease(code);
            }
        }
    }
    // Pseudo keys: 1 any key, 0 no key.
    Events_PerformKeyboard(held ? 1 : 0);
    Events_PerformKeyPress(pressed ? 1 : 0);
    Events_PerformKeyRelease(released ? 1 : 0);
}
} // namespace

void FramePhases_SetHooks(const FramePhaseHooks* hooks) { s_Hooks = hooks ? *hooks : FramePhaseHooks{}; }

void FramePhases_PerformTimelineMoment(CInstance* self, CInstance* other, int index, int moment)
{
    if (Room_Pending() != ROOM_PENDING_NONE || index < 0 || index >= Timeline_Count()) return;
    CTimeline* t = Timeline_Get(index);
    if (!t || moment < 0 || moment >= int(t->actions.size()) || size_t(moment) >= t->times.size()) return;
    const uintptr_t entry = t->actions[size_t(moment)];
    if (!entry) return;
    struct Globals {
        int32_t type = Event_CurrentType, number = Event_CurrentNumber, object = Event_CurrentObject;
        ~Globals()
        {
            Event_CurrentType = type;
            Event_CurrentNumber = number;
            Event_CurrentObject = object;
        }
    } saved;
    Event_CurrentType = EVENT_TYPE_TIMELINE;
    Event_CurrentNumber = t->times[size_t(moment)];
    Event_CurrentObject = index;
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
    const int64_t v = Instance_EventPassCounter;
    Instance_EventPassCounter = v + 1;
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
    if (s_Hooks.betweenPhases) s_Hooks.betweenPhases();
    // Depth moves need layers; without a layer module the list only empties.
    else Instance_DeferredDepth.count = 0;
}

void MainLoop_Update()
{
    DebugTools_Selected().overlayBeginTiming(kColourUpdate, "Update");
    bool anyTimeline = false, anyPath = false;
    Instances_BeginStep(&anyTimeline, &anyPath);

    if (s_Hooks.layerAnimations) s_Hooks.layerAnimations();
    if (s_Hooks.effectLayers) s_Hooks.effectLayers();
    if (s_Hooks.sequenceInstancesEvent) s_Hooks.sequenceInstancesEvent(3, 1);
    Events_PerformStep(STEP_BEGIN);
    if (BetweenPhases()) return;

    if (s_Hooks.networkProcess) s_Hooks.networkProcess();
    if (BetweenPhases()) return;

    if (anyTimeline) {
        if (s_Hooks.timelinesAdvance) s_Hooks.timelinesAdvance();
        else FramePhases_AdvanceTimelines();
    }
    if (BetweenPhases()) return;

    if (s_Hooks.timeSources) s_Hooks.timeSources();
    else TimeSources_Update(g_HostMain.deltaTime);
    if (BetweenPhases()) return;

    Events_PerformAlarms();
    if (BetweenPhases()) return;

    KeyboardPhase();
    if (BetweenPhases()) return;

    if (s_Hooks.joystickUpdate) s_Hooks.joystickUpdate();
    if (BetweenPhases()) return;

    if (s_Hooks.mouseAndGestures) s_Hooks.mouseAndGestures();
    if (BetweenPhases()) return;

    if (s_Hooks.sequencesStep) s_Hooks.sequencesStep();
    if (s_Hooks.sequenceInstancesEvent) s_Hooks.sequenceInstancesEvent(3, 0);
    Events_PerformStep(STEP_NORMAL);
    if (BetweenPhases()) return;

    if (s_Hooks.spriteMessages) s_Hooks.spriteMessages();
    const bool physicsStepped = s_Hooks.physicsStep ? s_Hooks.physicsStep(anyPath) : Instances_UpdateMotion(anyPath);
    if (BetweenPhases()) return;

    if (s_Hooks.boundary) s_Hooks.boundary();
    else if (Room_Current) Events_PerformBoundary(float(Room_Current->width), float(Room_Current->height));
    if (BetweenPhases()) return;

    if (s_Hooks.asyncProcess) s_Hooks.asyncProcess();
    if (BetweenPhases()) return;

    if (!physicsStepped && s_Hooks.collisionEvents) s_Hooks.collisionEvents();
    if (BetweenPhases()) return;

    if (s_Hooks.sequenceInstancesEvent) s_Hooks.sequenceInstancesEvent(3, 2);
    Events_PerformStep(STEP_END);
    if (BetweenPhases()) return;

    if (s_Hooks.particlesUpdate) s_Hooks.particlesUpdate();
    if (s_Hooks.wallpaperProcess) s_Hooks.wallpaperProcess();
    DebugTools_Selected().overlayEndTiming();
}
