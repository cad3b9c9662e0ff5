// The drawing built-ins and the draw state's module record.
#pragma once
#include "Files/Host/Host.h"

// What the drawing built-ins need of the host: a room position as a pixel of
// the current view's port (draw_getpixel).
struct GraphicsBuiltinHooks {
    void (*pointToView)(float x, float y, int* outX, int* outY) = nullptr;
};
void GraphicsBuiltins_SetHooks(const GraphicsBuiltinHooks& hooks);

// Registers the drawing built-ins: shapes, the draw colour and alpha, colour
// arithmetic, clears, pixel reads and the GPU state stack ("Graphic..").
void GraphicsBuiltins_InitFunctions();

// The draw state's part in the game: at its start the game's primitive
// offset and default draw colour take effect; at its end the default colour
// and an opaque alpha come back.
const ModuleRecord& GraphicsBuiltins_Module();
