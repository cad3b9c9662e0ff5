// Counters of the device layer that only tests read: how often the state
// cache built device state, what the vertex batch reserved, drew and kept in
// its ring of buffers, and how many frames were presented.
#pragma once
#include <cstdint>

struct StateCacheStats {
    uint64_t blendBuilt = 0, depthBuilt = 0, rasterBuilt = 0, samplersBuilt = 0;
};
StateCacheStats& StateManagerM_Stats();

struct VertexBatchStats {
    int64_t reservations = 0, draws = 0, verticesThisFrame = 0, maxVerticesPerFrame = 0, largestBatch = 0, longestSearch = 0;
    int32_t ringBuffers = 0, ringRestarts = 0, ringCreated = 0;
    int32_t capacityBytes = 0;
};
VertexBatchStats& VertexBatch_Stats();

// Presents since the device started (the frame code keeps the count to mark
// the first frame shown).
int32_t Graphics_PresentCount();
