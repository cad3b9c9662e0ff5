// The PSEM and PSYS readers over arbitrary bytes: the input is a game-file
// image whose chunks are its first "PSEM" and "PSYS" tags (clipped to the
// image), and the entries of its first "EMBI" tag, among which the shapes
// look for their images by name. Every asset that loads becomes a system,
// which is stepped 50 times without a device (fewer once it holds 200,000
// particles), and everything is freed again.
#include "Files/GameData/GameData.h"
#include "Files/Particles/Particles.h"
#include "Files/Script/Script.h"
#include "Files/World/World.h"
#include "fuzz/FindChunk.h"
#include <cstdint>
#include <cstring>
#include <vector>

namespace {
int64_t Frame() { return 16667; }

// Spawn chains may legitimately fill an emitter up to its bound of a
// million particles; stepping such a system 50 times under the sanitizers
// takes minutes and finds nothing new, so the stepping stops once the
// system holds this many.
constexpr int64_t kSteppedParticles = 200000;
int64_t Held(int32_t handle)
{
    int64_t n = 0;
    if (const ParticleSystem* s = ParticleSystem_Get(handle))
        for (const ParticleEmitter* e : s->emitters)
            if (e) n += e->count;
    return n;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = [] {
        Script_SetMainThread();
        Error_Init();
        static const BuiltinHostHooks hooks{.deltaTime = Frame};
        BuiltinVariables_SetHostHooks(&hooks);
        return true;
    }();
    (void)ready;
    FuzzChunkImage in(data, size, "PSEM");
    size_t systemsAt = 0, systemsLength = 0;
    const bool hasSystems = FindChunk(in.image, "PSYS", &systemsAt, &systemsLength);
    // The embedded images' names and entries, as the loader's EMBI table
    // holds them: a name is a string of the file, an entry one byte in it.
    std::vector<GameFileState::EmbeddedImage> embedded;
    size_t embiAt = 0, embiLength = 0;
    if (FindChunk(in.image, "EMBI", &embiAt, &embiLength) && embiLength >= 8) {
        uint32_t count;
        std::memcpy(&count, in.image.data() + embiAt + 4, 4);
        for (uint64_t i = 0; i < count && 16 + 8 * i <= embiLength; ++i) {
            uint32_t name, data;
            std::memcpy(&name, in.image.data() + embiAt + 8 + 8 * i, 4);
            std::memcpy(&data, in.image.data() + embiAt + 12 + 8 * i, 4);
            const char* text = GameFile_String(name);
            if (!text || !data || !GameFile_InImage(data, 1)) continue;
            embedded.push_back({text, in.image.data() + data});
        }
    }
    g_GameFile.embedded = embedded.data();
    g_GameFile.embeddedCount = uint32_t(embedded.size());
    ParticleShapes_Load();
    if (ParticleEmitters_Load(in.Chunk(), uint32_t(in.length), in.image.data(), in.image.size()) && hasSystems &&
        ParticleSystems_Load(in.image.data() + systemsAt, uint32_t(systemsLength), in.image.data(), in.image.size())) {
        for (int32_t a = 0; a < ParticleSystemAssets_Count(); ++a) {
            const int32_t h = ParticleSystem_CreateForTrack(a);
            try {
                for (int k = 0; k < 50 && Held(h) < kSteppedParticles; ++k) ParticleSystem_Update(h);
            } catch (...) {
                // A type that step-spawns itself raises a script error.
            }
        }
    }
    ParticleSystems_DestroyAll();
    ParticleTypes_FreeAll();
    ParticleAssets_Clear();
    // No shape keeps pointing into the input once it goes.
    g_GameFile.embedded = nullptr;
    g_GameFile.embeddedCount = 0;
    ParticleShapes_Load();
    return 0;
}
