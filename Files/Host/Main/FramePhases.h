// The ordered update phases of a step and the between-phases step.
#pragma once

void MainLoop_Update();
void Audio_SubTick();
