// What the host's frame loop needs from the room drawer.
#pragma once

// Draws the current room: views, layers, Draw events, GUI.
void Layers_DrawRoom();
