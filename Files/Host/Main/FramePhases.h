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
    void (*layerAnimations)() = nullptr;
    void (*effectLayers)() = nullptr;   // the layer effects' step
    void (*sequenceInstancesEvent)(int kind, int number) = nullptr;
    void (*networkProcess)() = nullptr;
    void (*timelinesAdvance)() = nullptr;
    void (*timeSources)() = nullptr;
    bool (*overlayTakesKeyboard)() = nullptr;
    bool (*keyHeld)(int code) = nullptr;
    bool (*keyPressed)(int code) = nullptr;
    bool (*keyReleased)(int code) = nullptr;
    void (*anyKeyFlags)(bool* held, bool* pressed, bool* released) = nullptr;
    void (*joystickUpdate)() = nullptr;
    void (*mouseAndGestures)() = nullptr;
    void (*sequencesStep)() = nullptr;              // effects, sequence elements, messages and moments
    void (*spriteMessages)() = nullptr;
    bool (*physicsStep)(bool anyPath) = nullptr;    // true when a physics world stepped
    void (*boundary)() = nullptr;                   // replaces the shape-less boundary test
    void (*asyncProcess)() = nullptr;
    void (*collisionEvents)() = nullptr;
    void (*particlesUpdate)() = nullptr;
    void (*wallpaperProcess)() = nullptr;
    void (*betweenPhases)() = nullptr;              // depth, particle and layer-element moves, audio sub-step
};
void FramePhases_SetHooks(const FramePhaseHooks* hooks);

// Timelines (their table lives with the game data): one moment run as an
// event of type 100000, and the per-step advance of every running timeline.
void FramePhases_PerformTimelineMoment(CInstance* self, CInstance* other, int timeline, int moment);
void FramePhases_AdvanceTimelines();
