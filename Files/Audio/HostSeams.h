// What the host's frame loop and shutdown need from audio.
#pragma once

// Once per frame, under the frame's critical section.
void Audio_Tick();
// Shuts a running audio library down (warns when it never started).
void Audio_Quit();
