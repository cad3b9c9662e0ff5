// The ordered update phases of a step and the between-phases step.
#pragma once
#include <cstdint>

class CInstance;

void MainLoop_Update();
void FramePhases_SubStep();

// Timelines (their table lives with the game data): one moment run as an
// event of type 100000, and the per-step advance of every running timeline.
void FramePhases_PerformTimelineMoment(CInstance* self, CInstance* other, int timeline, int moment);
void FramePhases_AdvanceTimelines();
