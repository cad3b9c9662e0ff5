// The draw_light_* built-ins: what each definition leaves in the script-side
// record that draw_light_get reads back and in the light block the built-in
// shaders receive, the ambient colour, and the messages of misuse (nothing
// changes then).
#include "tests/Graphics_API/DirectX11/BuiltinCall.h"

#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>

namespace light_builtins_test {
namespace {

using N = std::vector<double>;

class LightBuiltins : public BuiltinCallTest {
protected:
    void SetUp() override
    {
        BuiltinCallTest::SetUp();
        // Every slot undefined and off, the ambient colour as at start.
        Light_Reset();
    }
    static std::vector<float> Block()
    {
        std::vector<float> b(kLightBlockFloats);
        Light_BuildBlock(b.data());
        return b;
    }
    // The 8 floats of a light block entry: kind 0 directional, 1 point.
    static std::vector<float> Entry(const std::vector<float>& block, int kind, int index)
    {
        const size_t at = size_t(4 + (kind * 8 + index) * 8);
        return {block.begin() + long(at), block.begin() + long(at + 8)};
    }
};

const std::vector<float> kUnused = {0, 1, 0, 1, 0, 0, 0, 0};

struct LightCase {
    const char* what;
    std::vector<std::pair<const char*, std::vector<Arg>>> calls;
    int index;
    N expected;   // what draw_light_get(index) returns afterwards
};

TEST_F(LightBuiltins, DefinitionsAreReadBackAsDefined)
{
    const LightCase cases[] = {
        // A defined light stays off until enabled; its alpha comes back as 255.
        {"point", {{"draw_light_define_point", {0, 10, 20, 30, 100, 255}}}, 0, {0, 1, 10, 20, 30, 100, 4278190335.0}},
        {"point enabled", {{"draw_light_define_point", {0, 10, 20, 30, 100, 255}}, {"draw_light_enable", {0, 1}}}, 0,
         {1, 1, 10, 20, 30, 100, 4278190335.0}},
        // The direction comes back normalised, w 1.
        {"direction", {{"draw_light_define_direction", {1, 0, 0, 2, 16777215}}}, 1, {0, 0, 0, 0, 1, 1, 4294967295.0}},
        {"direction 3 4 5", {{"draw_light_define_direction", {2, 3, 0, -4, 0x123456}}}, 2, {0, 0, 0.6, 0, -0.8, 1, 4279383126.0}},
        // The alpha byte given is replaced by 255.
        {"alpha forced", {{"draw_light_define_point", {3, 0, 0, 0, 5, 0x7F010203}}}, 3, {0, 1, 0, 0, 0, 5, 4278256131.0}},
        {"enabled then off", {{"draw_light_enable", {4, 1}}, {"draw_light_enable", {4, 0}}}, 4, {0, 0, 0, 0, 0, 1, 0}},
        // Redefining keeps the switch.
        {"redefined while on", {{"draw_light_define_point", {5, 1, 2, 3, 4, 0}}, {"draw_light_enable", {5, 1}},
                                {"draw_light_define_direction", {5, 0, -5, 0, 0xFF}}}, 5, {1, 0, 0, -1, 0, 1, 4278190335.0}},
        {"never defined", {}, 7, {0, 0, 0, 0, 0, 1, 0}},
    };
    for (const LightCase& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        for (const auto& [name, args] : c.calls) ASSERT_EQ(Call(name, args).error, "") << name;
        const Outcome got = Call("draw_light_get", {double(c.index)});
        EXPECT_EQ(got.error, "");
        ASSERT_EQ(got.numbers.size(), 7u);
        for (size_t i = 0; i < 7; ++i) EXPECT_NEAR(got.numbers[i], c.expected[i], 1e-6) << i;
    }
}

TEST_F(LightBuiltins, EveryColourByteComesBackExactly)
{
    for (uint32_t b = 0; b < 256; ++b) {
        const uint32_t colour = b | (255 - b) << 8 | (b ^ 0x5A) << 16;
        ASSERT_EQ(Call("draw_light_define_point", {6, 0, 0, 0, 1, double(colour)}).error, "");
        ASSERT_EQ(Call("draw_light_get", {6}).numbers.at(6), double(colour | 0xFF000000u)) << b;
    }
}

TEST_F(LightBuiltins, TheAmbientWordKeepsItsAlphaAndTheShadersGetOne)
{
    Call("draw_light_define_ambient", {65280});
    EXPECT_EQ(Call("draw_light_get_ambient").numbers, N{65280});
    std::vector<float> block = Block();
    EXPECT_EQ(std::vector<float>(block.begin(), block.begin() + 4), (std::vector<float>{0, 1, 0, 1}));
    // A negative int is the same word, read back unsigned.
    Call("draw_light_define_ambient", {-16777216.0 + 0x336699});
    EXPECT_EQ(Call("draw_light_get_ambient").numbers, N{4278190080.0 + 0x336699});
    block = Block();
    EXPECT_NEAR(block[0], 0x99 / 255.0, 1e-6);
    EXPECT_NEAR(block[2], 0x33 / 255.0, 1e-6);
    EXPECT_EQ(block[3], 1.0f);
}

TEST_F(LightBuiltins, TheBlockHoldsEnabledLightsInTheEntryOfTheirKind)
{
    Call("draw_light_define_point", {0, 10, 20, 30, 100, 0x0000FF});
    Call("draw_light_define_direction", {1, 0, 0, 2, 0x00FF00});
    // Slot 2: a point light redefined as directional keeps its range.
    Call("draw_light_define_point", {2, 1, 2, 3, 50, 0});
    Call("draw_light_define_direction", {2, 3, 0, 4, 0xFF0000});
    for (int i : {0, 2}) Call("draw_light_enable", {double(i), 1});
    const std::vector<float> block = Block();
    EXPECT_EQ(Entry(block, 1, 0), (std::vector<float>{10, 20, 30, 100, 1, 0, 0, 1}));
    EXPECT_EQ(Entry(block, 0, 0), kUnused);
    // Slot 1 is defined but off: both its entries are unused.
    EXPECT_EQ(Entry(block, 0, 1), kUnused);
    EXPECT_EQ(Entry(block, 1, 1), kUnused);
    const std::vector<float> d2 = Entry(block, 0, 2);
    EXPECT_NEAR(d2[0], 0.6f, 1e-6);
    EXPECT_NEAR(d2[2], 0.8f, 1e-6);
    EXPECT_EQ(d2[3], 50.0f);
    EXPECT_EQ(std::vector<float>(d2.begin() + 4, d2.end()), (std::vector<float>{0, 0, 1, 1}));
    EXPECT_EQ(Entry(block, 1, 2), kUnused);
    for (int i = 3; i < 8; ++i) EXPECT_EQ(Entry(block, 0, i), kUnused) << i;
}

struct MisuseCase {
    const char* name;
    std::vector<Arg> args;
    const char* message;
};

TEST_F(LightBuiltins, MisuseRaisesItsMessageAndChangesNothing)
{
    Call("draw_light_define_point", {0, 1, 2, 3, 4, 0x010203});
    const N before = Call("draw_light_get", {0}).numbers;
    const char* range = "Light index out of range - must be between 0 and 7 (inclusive)";
    const MisuseCase cases[] = {
        {"draw_light_enable", {8, 1}, range},
        {"draw_light_enable", {-1, 1}, range},
        {"draw_light_define_direction", {8, 1, 0, 0, 0}, range},
        {"draw_light_define_point", {-2, 1, 2, 3, 4, 5}, range},
        {"draw_light_get", {8}, "draw_light_get() - light index out of range"},
        {"draw_light_get", {-1}, "draw_light_get() - light index out of range"},
        {"draw_light_get", {}, "draw_light_get() - wrong number of arguments - should take light index"},
        {"draw_light_get", {0, 1}, "draw_light_get() - wrong number of arguments - should take light index"},
    };
    for (const MisuseCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Call(c.name, c.args).error, c.message);
        EXPECT_EQ(Call("draw_light_get", {0}).numbers, before);
        for (int i = 1; i < 8; ++i) EXPECT_EQ(Call("draw_light_get", {double(i)}).numbers, (N{0, 0, 0, 0, 0, 1, 0})) << i;
    }
}

} // namespace
} // namespace light_builtins_test
