// What the host's quit path needs from audio.
#pragma once

// Shuts a running audio library down (warns when it never started).
void Audio_Quit();
