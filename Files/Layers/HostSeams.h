// What the host's frame loop needs from the room drawer.
#pragma once

// Draws the current room: the pre-draw pass, every visible view (or the
// whole room) with its draw passes and layers, then the GUI passes.
void Room_Draw();
// The frame's deferred step, run between the draw passes (activation and
// object changes, then the layers' queued moves); the host registers its own.
void Layers_SetDeferredStep(void (*step)());
