// The PATH chunk reader over arbitrary bytes. The input is a game-file image:
// the chunk is the first "PATH" tag with its length (clipped to the input),
// or the whole input when there is none; offsets are file offsets into the
// input. Every path that loads is then walked: its route rebuilt, positions
// read along it (and outside 0..1, and at NaN), and its transforms applied.
#include "Files/GameData/Paths.h"
#include "fuzz/FindChunk.h"
#include <cmath>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    FuzzChunkImage in(data, size, "PATH");
    if (Paths_LoadChunk(in.Chunk(), uint32_t(in.length), in.image.data(), in.image.size())) {
        static const float kAt[] = {0, 0.25f, 0.5f, 0.999f, 1, -1, 2, NAN, INFINITY};
        for (int i = 0; i < Path_Count(); ++i) {
            CPath* p = Path_Get(i);
            if (!p) continue;
            float x, y, speed;
            for (float t : kAt) p->GetPosition(t, &x, &y, &speed);
            float cx, cy;
            p->GetCentre(&cx, &cy);
            p->Reverse();
            p->Shift(3.5f, -2);
            p->ComputeInternal();
            p->InsertPoint(int(p->points.size()), cx, cy, 100);
            for (float t : kAt) p->GetPosition(t, &x, &y, &speed);
        }
    }
    Paths_Reset();
    return 0;
}
