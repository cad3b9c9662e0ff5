// What the host's frame loop needs from the sprite and drawing code.
#pragma once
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
