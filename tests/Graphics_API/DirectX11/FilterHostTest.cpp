// The filter host's layer hooks on the device, with filter shaders made by
// the DXBC assembler: whole-target mode inverts what the target holds in
// place (no flip, no offset); single-layer mode filters only what is drawn
// between the hooks, also with no current camera; a float parameter with a
// period reaches the shader time-modulated; outside the ordinary Draw event
// both hooks do nothing.
#include "tests/Graphics_API/DirectX11/GraphicsFixture.h"
#include "Files/GameData/GameData.h"
#include "Files/Graphics_API/DirectX11/FilterHost.h"
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"
#include "Files/Graphics_API/DirectX11/ShaderProgram.h"
#include "Files/Script/Script.h"
#include "Files/World/World.h"
#include "Platform/MemoryManager.h"
#include "tests/support/DxbcAssembler.h"
#include "tests/support/ShaderRecordWriter.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace filter_host_test {
namespace {

// Red = g_amount + 0.5, opaque.
const char* const kAmountPS = R"(ps_4_0
.isgn SV_Position 0 v0 xyzw sv=1 used=
.isgn COLOR 0 v1 xyzw used=
.isgn TEXCOORD 0 v2 xy used=
.osgn SV_Target 0 o0 xyzw
dcl_globalFlags refactoringAllowed
dcl_constantbuffer cb0[1], immediateIndexed
dcl_output o0.xyzw
add o0.x, cb0[0].x, l(0.5)
mov o0.yzw, l(0.0, 0.0, 0.0, 1.0)
ret
)";

// Pixels are packed with red in the low byte and alpha in the high one. Inverting the three colour
// bytes and keeping alpha turns kRed into kCyan and kBlue into kYellow, which is what the invert
// tests compare against.
constexpr uint32_t kRed = 0xFF0000FF, kBlue = 0xFFFF0000, kGreen = 0xFF00FF00, kCyan = 0xFFFFFF00,
                   kYellow = 0xFF00FFFF;
constexpr int SW = 16, SH = 8;

class FilterHostTest : public GraphicsFixture {
protected:
    CShader shader;
    EffectDefinition* definition = nullptr;
    FilterHost* host = nullptr;
    // -1 means no surface. A test that frees its target inside a loop sets this back to -1, so
    // that TearDown does not free the same id again.
    int32_t target = -1;
    CRoom* room = nullptr;

    void SetUp() override
    {
        GraphicsFixture::SetUp();
        Script_Module().init(RuntimeSettings{.headless = true});
        VarNames_Init(0, 64);
        room = CRoom_New();
        Room_Current = room;
        // Type EVENT_DRAW with number 0 is the ordinary Draw event, the one state in which the
        // layer hooks act, so each test starts from it.
        Event_Current.type = EVENT_DRAW;
        Event_Current.number = 0;
    }
    void TearDown() override
    {
        Event_Current.type = -1;
        Event_Current.number = -1;
        // The pool's surfaces and the target go while the graphics fixture is still up. The shader
        // is unset as current before its programs are freed further down.
        g_EffectsManager.Shutdown();
        if (target >= 0) Surface_Free(target);
        Shader_SetCurrent(nullptr);
        Room_Current = nullptr;
        CRoom_Delete(room);
        GraphicsFixture::TearDown();
        ShaderM_FreeAll();
        MemoryManager_Free(shader.errorText);
        EffectDefinition_Free(definition);
        VarNames_Free();
    }

    // Compiles the shader, parses the effect's JSON and creates the host from both. The pixel
    // argument is compared as a pointer: kAmountPS itself selects the assembled shader, and any
    // other value leaves the invert record in place.
    void Make(const char* pixel, const char* info)
    {
        const ShaderRecordSpec vs = ShaderRecord_ClipPassVS();
        ShaderRecordSpec ps = ShaderRecord_InvertPS();
        if (pixel == kAmountPS) {
            ps.samplers.clear();
            ps.byteCode = Dxbc_AssembleOrDie(kAmountPS);
            // The shader declares cb0[1], one register of four 4-byte components, hence 16 bytes.
            // The uniform is called _g_amount here, while the effect's parameter and the member
            // the test sets are called g_amount.
            ps.cbuffers = {{"$Globals", 0, 16}};
            ps.uniforms = {{"_g_amount", 0, 0, 4, 5, 1, 1, 0}};
        }
        const std::vector<uint8_t> v = ShaderRecord_Write(vs), p = ShaderRecord_Write(ps);
        ASSERT_TRUE(Shader_Compile(&shader, v.data(), v.size(), p.data(), p.size())) << (shader.errorText ? shader.errorText : "");
        definition = EffectDefinition_New();
        ASSERT_TRUE(EffectInfo_Parse(definition, info));
        host = FilterHost_Create(new FilterHost(), &shader, definition);
        ASSERT_NE(host, nullptr);
        GCRoots_Add(host);
    }

    // A 16 x 8 target: red on the left half, blue on the right, or one colour.
    void Target(uint32_t left, uint32_t right)
    {
        target = Surface_Create(SW, SH, 6);
        ASSERT_GE(target, 0);
        ASSERT_TRUE(Surface_SetTarget(0, target, -1));
        // The clear paints the whole surface in the right colour, its low 24 bits with alpha given
        // apart, and the rectangle then covers columns 0 to 7 with the left one. The surface is
        // still the render target on return, so callers reset it before Read.
        Graphics_ClearColourAlpha(right & 0xFFFFFF, 1);
        Draw_Rectangle(0, 0, SW / 2, SH, left, left, left, left, false);
        Graphics_FlushBatch();
    }
    // Returns the target row by row, one packed colour per pixel. The screenshot block belongs to
    // the caller and is released with free; if it is null the test fails and the pixels stay 0.
    std::vector<uint32_t> Read()
    {
        std::vector<uint32_t> out(size_t(SW) * SH);
        uint8_t* block = GR_Surface_Screenshot_Part(target, 0, 0, SW, SH);
        EXPECT_NE(block, nullptr);
        if (block) std::memcpy(out.data(), block, out.size() * 4);
        std::free(block);
        return out;
    }
    void Single(bool on) { host->SetMemberInt(kEffectSingleLayerMember, on ? 1 : 0); }
};

TEST_F(FilterHostTest, WholeTargetModeInvertsTheTargetInPlace)
{
    Make(kDxbcInvertPS, R"({"name":"f_invert","type":"filter"})");
    Target(kRed, kBlue);
    host->LayerBegin();
    host->LayerEnd(3);
    ASSERT_TRUE(Surface_ResetTarget());
    const std::vector<uint32_t> p = Read();
    // Every row alike: nothing flipped; the halves where they were: no offset.
    for (int y = 0; y < SH; ++y)
        for (int x = 0; x < SW; ++x) ASSERT_EQ(at(p, x, y, SW), x < SW / 2 ? kCyan : kYellow) << x << "," << y;
    // The temporary surface went back to the pool.
    ASSERT_EQ(g_EffectsManager.tempSurfaces.size(), 1u);
    // Exactly one temporary surface was needed for the pass, and it stays in the pool, marked free
    // for the next acquire.
    EXPECT_FALSE(g_EffectsManager.tempSurfaces[0]->inUse);
}

TEST_F(FilterHostTest, SingleLayerModeFiltersOnlyTheLayerAlsoWithoutACamera)
{
    Make(kDxbcInvertPS, R"({"name":"f_invert","type":"filter"})");
    for (const bool camera : {true, false}) {
        SCOPED_TRACE(camera ? "camera" : "no camera");
        Target(kGreen, kGreen);
        if (!camera) CameraManager::Active() = nullptr;
        else CameraManager::Active() = CameraManager_Fallback();
        // With this member set, LayerBegin redirects drawing into a capture surface, and LayerEnd
        // puts the old target back and draws the filtered capture onto it.
        Single(true);
        host->LayerBegin();
        ASSERT_NE(host->capture, -1);
        EXPECT_EQ(Surface_GetTarget(0), host->capture);
        // The layer: red on the left half only.
        Draw_Rectangle(0, 0, SW / 2, SH, kRed, kRed, kRed, kRed, false);
        host->LayerEnd(3);
        EXPECT_EQ(host->capture, -1);
        EXPECT_EQ(Surface_GetTarget(0), target);
        ASSERT_TRUE(Surface_ResetTarget());
        const std::vector<uint32_t> p = Read();
        // The right half must stay green. Had the filter also run over the background, it would be
        // magenta, and had the capture's undrawn pixels been copied opaquely, the green would be
        // gone.
        for (int y = 0; y < SH; ++y)
            for (int x = 0; x < SW; ++x) ASSERT_EQ(at(p, x, y, SW), x < SW / 2 ? kCyan : kGreen) << x << "," << y;
        Surface_Free(target);
        target = -1;
    }
}

TEST_F(FilterHostTest, OutsideTheOrdinaryDrawEventBothHooksDoNothing)
{
    Make(kDxbcInvertPS, R"({"name":"f_invert","type":"filter"})");
    // Both modes are tried, since each has its own work to skip: the capture in single-layer mode,
    // the pass over the target in the other.
    for (const int single : {0, 1}) {
        SCOPED_TRACE(single);
        Target(kRed, kBlue);
        Single(single != 0);
        Event_Current.number = 64;   // the Draw GUI event
        host->LayerBegin();
        EXPECT_EQ(host->capture, -1);
        host->LayerEnd(3);
        // Put back before the next round, which sets up its target under the ordinary Draw event
        // again.
        Event_Current.number = 0;
        ASSERT_TRUE(Surface_ResetTarget());
        const std::vector<uint32_t> p = Read();
        EXPECT_EQ(at(p, 0, 0, SW), kRed);
        EXPECT_EQ(at(p, SW - 1, SH - 1, SW), kBlue);
        Surface_Free(target);
        target = -1;
    }
    // Checked after both rounds: neither mode even acquired a temporary surface.
    EXPECT_TRUE(g_EffectsManager.tempSurfaces.empty());
}

// Period 2: a value v reaches the shader as sign(v) × fmod(t, 2/|v|) ÷ (2/|v|).
TEST_F(FilterHostTest, AFloatWithAPeriodIsTimeModulated)
{
    Make(kAmountPS, R"({"name":"f_amount","type":"filter","parameters":[
        {"name":"g_amount","type":"float","elements":1,"default":0.5,"convertValueToTimeModulated":2}]})");
    // Elapsed time is in microseconds. For 0.5 the cycle is 2 / 0.5 = 4 s, so 1 s gives 1 / 4 =
    // 0.25; the shader adds 0.5, and 0.75 × 255 = 191.25 is stored as 191. For -0.5 the sum is
    // 0.25, stored as 64. A value of 0 would divide by zero in the formula, so it goes through as
    // it is and gives 0.5, about 128.
    const struct { double value; int64_t elapsed; uint32_t red; } cases[] = {
        {0.5, 1000000, 191},    // 0.25 + 0.5
        {-0.5, 1000000, 64},    // -0.25 + 0.5
        {0.5, 5000000, 191},    // t = 5 s wraps to 1 s
        {0.0, 1000000, 128},    // 0 is sent unchanged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        host->SetMemberReal("g_amount", c.value);
        host->elapsed = c.elapsed;
        Target(kBlue, kBlue);
        // Single-layer mode is off, so LayerEnd filters the whole target without a LayerBegin
        // before it.
        host->LayerEnd(0);
        ASSERT_TRUE(Surface_ResetTarget());
        const uint32_t pixel = at(Read(), 4, 4, SW);
        // One step of tolerance covers rounding, as 0.5 × 255 = 127.5 may be stored as 127 or 128.
        EXPECT_NEAR(double(pixel & 0xFF), double(c.red), 1.0);
        // The target started blue, so zero green and blue with full alpha show that the shader's
        // output replaced it.
        EXPECT_EQ(pixel & 0xFFFFFF00u, 0xFF000000u);
        Surface_Free(target);
        target = -1;
    }
}

} // namespace
} // namespace filter_host_test
