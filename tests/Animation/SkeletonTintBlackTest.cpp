// The dark colour a skeleton's slots hand a shader: drawn on the device, a
// skeleton of six slots on one page flushes the vertex batch only where the
// value for the tint-black uniform changes from one slot to the next; a
// shader without that uniform keeps the whole skeleton in one batch.
#include "Files/Animation/SkeletonSprite.h"
#include "tests/Graphics_API/DirectX11/GameShaderFixture.h"
#include "tests/support/SkeletonWriter.h"

#include <cstring>
#include <string>
#include <vector>

namespace skeleton_tint_black_test {
namespace {

class SkeletonTintBlackTest : public GameShaderFixture {
protected:
    // A second program beside the fixture's, for the shader without the
    // tint-black uniform.
    CShader plain;
    void TearDown() override
    {
        GameShaderFixture::TearDown();
        MemoryManager_Free(plain.errorText);
    }
    // The uniform-colour pixel stage with its uniform named `uniform`.
    static ShaderRecordSpec ColourPS(const std::string& uniform)
    {
        ShaderRecordSpec ps = ShaderRecord_UniformColourPS();
        ps.uniforms[0].name = uniform;
        return ps;
    }
};

// Six slots on the root bone, each showing the same 4 x 4 region of the one
// page, slot i with dark colour darks[i] ("" for none).
std::string Json(const std::vector<std::string>& darks)
{
    SkeletonWriter w;
    w.Bone("root", "");
    for (size_t i = 0; i < darks.size(); ++i) {
        const std::string slot = "s" + std::to_string(i);
        w.Slot(slot, "root", "img", "", darks[i]);
        w.Region("default", slot, "img", 0, 0, 0, 1, 1, 4, 4, "white");
    }
    return w.Json();
}

TEST_F(SkeletonTintBlackTest, TheBatchIsFlushedOnlyWhereTheDarkColourChanges)
{
    ASSERT_NO_FATAL_FAILURE(use(ShaderRecord_TexcoordVS(), ColourPS("_tw_SpineTintBlackColour")));
    {
        const std::vector<uint8_t> v = ShaderRecord_Write(ShaderRecord_TexcoordVS()), p = ShaderRecord_Write(ColourPS("_u_colour"));
        ASSERT_TRUE(Shader_Compile(&plain, v.data(), v.size(), p.data(), p.size())) << (plain.errorText ? plain.errorText : "");
    }
    const uint32_t texels[16] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    const std::string atlas = AtlasText({{"page.png", 4, 4, false, {{"white", 0, 0, 4, 4}}}});
    // The batch's memory grows by doubling, flushing when a reservation
    // finds no room: room for a whole skeleton first, so that the only
    // flushes inside a draw are the uniform's.
    {
        const int texture = Texture_CreateFromData(4, 4, texels, sizeof texels, 6);
        void* room = Graphics_AllocVerts(4, Texture_Get(texture), 24, 64);
        ASSERT_NE(room, nullptr);
        std::memset(room, 0, 64 * sizeof(TexturedVertex));
        Graphics_FlushBatch();
        Texture_Free(texture);
    }

    struct Case {
        const char* what;
        bool tintUniform;
        std::vector<std::string> darks;
        int64_t batches;   // the draw's batches, the last one flushed after it
    };
    const Case cases[] = {
        {"all the same", true, {"204060", "204060", "204060", "204060", "204060", "204060"}, 1},
        {"alternating", true, {"ff0000", "0000ff", "ff0000", "0000ff", "ff0000", "0000ff"}, 6},
        {"in runs", true, {"ff0000", "ff0000", "00ff00", "00ff00", "00ff00", "ff0000"}, 3},
        // No dark colour hands black, the same value as a black one.
        {"none and black", true, {"", "000000", "", "000000", "", "000000"}, 1},
        {"none and grey", true, {"", "808080", "808080", "", "", "808080"}, 4},
        {"alternating, no such uniform", false, {"ff0000", "0000ff", "ff0000", "0000ff", "ff0000", "0000ff"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Shader_SetCurrent(c.tintUniform ? &shader : &plain);
        CSkeletonSprite record;
        const std::string json = Json(c.darks);
        ASSERT_TRUE(record.ReadTexts("s_tint", atlas.data(), atlas.size(), json.data(), json.size()));
        ASSERT_EQ(record.pages.size(), 1u);
        record.pages[0].texture = Texture_CreateFromData(4, 4, texels, sizeof texels, 6);
        ASSERT_NE(Texture_Get(record.pages[0].texture), nullptr);
        skel::Skeleton skeleton(record.data.get());
        skeleton.UpdateWorldTransform();
        Graphics_FlushBatch();
        const int64_t before = Graphics_BatchSerial();
        record.DrawSkeleton(skeleton, 0, 0, 0xFFFFFF, 1, 0);
        Graphics_FlushBatch();
        EXPECT_EQ(Graphics_BatchSerial() - before, c.batches);
    }
}

} // namespace
} // namespace skeleton_tint_black_test
