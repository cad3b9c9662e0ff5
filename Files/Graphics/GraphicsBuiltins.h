// The drawing built-ins and the draw state's module record.
#pragma once
#include "Files/Host/Host.h"

// What the drawing built-ins need of the host: a room position as a pixel of
// the current view's port (draw_getpixel), and the letterbox bars around the
// application surface in the back buffer (screen_save).
struct GraphicsBuiltinHooks {
    void (*pointToView)(float x, float y, int* outX, int* outY) = nullptr;
    void (*letterboxOffsets)(int* ox, int* oy) = nullptr;
};
void GraphicsBuiltins_SetHooks(const GraphicsBuiltinHooks& hooks);
const GraphicsBuiltinHooks& GraphicsBuiltins_Hooks();
// screen_save and screen_save_part (registered by GraphicsBuiltins_InitFunctions).
void ScreenCapture_InitFunctions();

// Registers the drawing built-ins: shapes, the draw colour and alpha, colour
// arithmetic, clears, pixel reads and the GPU state stack ("Graphic..").
void GraphicsBuiltins_InitFunctions();

// The draw state's part in the game: at its start the game's primitive
// offset and default draw colour take effect; at its end the default colour
// and an opaque alpha come back.
const ModuleRecord& GraphicsBuiltins_Module();
