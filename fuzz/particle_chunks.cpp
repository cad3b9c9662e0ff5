// The PSEM and PSYS readers over arbitrary bytes: the input is a game-file
// image whose chunks are its first "PSEM" and "PSYS" tags (clipped to the
// image). The embedded images' names are looked up for the shapes; every
// asset that loads becomes a system, which is stepped 50 times without a
// device, and everything is freed again.
#include "Files/GameData/GameData.h"
#include "Files/Particles/Particles.h"
#include "Files/Script/Script.h"
#include "fuzz/FindChunk.h"
#include <cstdint>

namespace {
int64_t Frame() { return 16667; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = [] {
        Script_SetMainThread();
        Error_Init();
        Particles_SetDeltaTimeSource(Frame);
        return true;
    }();
    (void)ready;
    FuzzChunkImage in(data, size, "PSEM");
    size_t systemsAt = 0, systemsLength = 0;
    const bool hasSystems = FindChunk(in.image, "PSYS", &systemsAt, &systemsLength);
    if (ParticleEmitters_Load(in.Chunk(), uint32_t(in.length), in.image.data(), in.image.size()) && hasSystems &&
        ParticleSystems_Load(in.image.data() + systemsAt, uint32_t(systemsLength), in.image.data(), in.image.size())) {
        ParticleShapes_Load();
        for (int32_t a = 0; a < ParticleSystemAssets_Count(); ++a) {
            const int32_t h = ParticleSystem_CreateForTrack(a);
            try {
                for (int k = 0; k < 50; ++k) ParticleSystem_Update(h);
            } catch (...) {
                // A type that step-spawns itself raises a script error.
            }
        }
    }
    ParticleSystems_DestroyAll();
    ParticleTypes_FreeAll();
    ParticleAssets_Clear();
    return 0;
}
