// What the host's frame loop needs from the sprite and drawing code.
#pragma once
#include "Files/Host/Module.h"
#include <cstdint>

// Vector-sprite cache figures: limit and used bytes, prune fraction and age.
struct VectorSpriteCacheState {
    int64_t limit = 33554432;
    double pruneFraction = 0.01;
    int64_t pruneAge = 1800;
    int64_t used = 0;
    int64_t highWater = 0;
};
VectorSpriteCacheState& VectorSpriteCache_State();
// Evicts entries last used at or before frameBound (-1: at least 3 frames
// ago) until amount bytes are freed (0: until within the limit); returns the
// bytes freed.
int64_t VectorSpriteCache_Trim(int64_t amount, void* sprite, int64_t frameBound);
// draw_enable_drawevent
bool Draw_EventsEnabled();

// What the drawing built-ins need of the host: a room position as a pixel of
// the current view's port (draw_getpixel).
struct GraphicsBuiltinHooks {
    void (*pointToView)(float x, float y, int* outX, int* outY) = nullptr;
};
void Graphics_SetBuiltinHooks(const GraphicsBuiltinHooks& hooks);

// Registers the drawing built-ins: shapes, the draw colour and alpha, colour
// arithmetic, clears, pixel reads and the GPU state stack ("Graphic..").
void Graphics_InitFunctions();

// The draw state's part in the game: at its start the game's primitive
// offset and default draw colour take effect; at its end the default colour
// and an opaque alpha come back.
const ModuleRecord& Graphics_Module();
