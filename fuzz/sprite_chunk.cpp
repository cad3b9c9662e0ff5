// The SPRT chunk reader over arbitrary bytes. The input is a game-file image:
// the chunk is the first "SPRT" tag with its length (clipped to the input),
// or the whole input when there is none; offsets are file offsets into the
// input. Every sprite that loads is then probed through its masks. The
// object layer runs for each input: nine-slice records become script objects.
// Skeleton entries are read by the skeletal-animation module's table.
#include "Files/Animation/Animation.h"
#include "Files/Graphics/Sprite.h"
#include "Files/GameData/GameData.h"
#include "Files/Script/Script.h"
#include "fuzz/FindChunk.h"
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Script_Module().init(RuntimeSettings{.headless = true});
    static const bool animation = [] {
        Animation_Module().init(RuntimeSettings{.headless = true});
        return true;
    }();
    (void)animation;
    std::vector<uint8_t> image(data, data + size);
    size_t body = 0, length = size;
    FindChunk(image, "SPRT", &body, &length);
    GameFile_ClearError();
    if (Sprites_Load(image.data() + body, uint32_t(length), image.data(), image.size())) {
        for (int32_t i = 0; i < Sprite_Count(); ++i) {
            const CSprite* s = Sprite_Get(i);
            if (!s) continue;
            for (int32_t frame = -1; frame < 3; ++frame) {
                const uint8_t* mask = s->GetCollisionMask(frame);
                for (int y = -1; y <= 8; ++y)
                    for (int x = -1; x <= 8; ++x) s->MaskCollision(float(s->bbox[0] + x), float(s->bbox[1] + y), mask, 1, 1, false);
                const SpriteMask* view = SpriteMask_Get(i);
                if (view) SpriteMask_Probe(view, frame, 1, 1);
            }
        }
    }
    Sprites_FreeAll();
    Object_ShutdownAll();
    VarNames_Free();
    return 0;
}
