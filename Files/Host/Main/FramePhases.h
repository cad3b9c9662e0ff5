// The ordered update phases of a step and the between-phases step.
#pragma once
#include <cstdint>

class CInstance;

void MainLoop_Update();
void FramePhases_SubStep();

// Phases served by modules that register them when they start; a phase
// without its module does nothing. Key and mouse states are read for the
// step (codes 8 to 255; buttons 0 left, 1 right, 2 middle).
struct FramePhaseHooks {
    void (*layerAnimations)();
    void (*sequenceInstancesEvent)(int kind, int number);
    void (*networkProcess)();
    void (*timelinesAdvance)();
    void (*timeSources)();
    bool (*overlayTakesKeyboard)();
    bool (*keyHeld)(int code);
    bool (*keyPressed)(int code);
    bool (*keyReleased)(int code);
    void (*anyKeyFlags)(bool* held, bool* pressed, bool* released);
    void (*joystickUpdate)();
    void (*mouseAndGestures)();
    void (*sequencesStep)();              // effects, sequence elements, messages and moments
    void (*spriteMessages)();
    bool (*physicsStep)(bool anyPath);    // true when a physics world stepped
    void (*boundary)();                   // replaces the shape-less boundary test
    void (*asyncProcess)();
    void (*collisionEvents)();
    void (*particlesUpdate)();
    void (*wallpaperProcess)();
    void (*betweenPhases)();              // depth, particle and layer-element moves, audio sub-step
};
void FramePhases_SetHooks(const FramePhaseHooks* hooks);

// Timelines (their table lives with the game data): one moment run as an
// event of type 100000, and the per-step advance of every running timeline.
void FramePhases_PerformTimelineMoment(CInstance* self, CInstance* other, int timeline, int moment);
void FramePhases_AdvanceTimelines();
