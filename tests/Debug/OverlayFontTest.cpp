// Fonts a game adds to the overlay: the check of a request's bytes against
// what the FreeType atlas builder will read (a table of damaged bytes,
// sizes and range kinds), merging into an atlas and a build that fails
// leaving the atlas as it was, and dbg_add_font_glyphs through the save
// area and the game folder to the overlay's font at the start of the next
// frame, never while a frame is open.
#include "Files/Debug/Overlay.h"
#include "Files/Debug/OverlayFonts.h"
#include "Files/Debug/DebugTools.h"
#include "Files/Host/FileSystem.h"
#include "tests/Script/ValueFixture.h"
#include "tests/support/BuiltinInvoke.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SaveAreaSandbox.h"
#include "tests/support/TestFolder.h"

#include <imgui.h>
#include <imgui_freetype.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace overlay_font_test {
namespace {

const char kDejaVuSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr ImWchar kZhe = 0x416;     // Cyrillic capital Zhe
constexpr ImWchar kOmega = 0x3A9;   // Greek capital Omega

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes that are no font: a fixed pseudo-random run.
std::vector<uint8_t> Noise(size_t n)
{
    std::vector<uint8_t> bytes(n);
    uint32_t x = 12345;
    for (uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return bytes;
}

class OverlayFontTest : public ::testing::Test {
protected:
    std::vector<uint8_t> dejaVu;
    void SetUp() override
    {
        dejaVu = ReadBytes(kDejaVuSans);
        if (dejaVu.empty()) GTEST_SKIP() << kDejaVuSans << " is missing (fonts-dejavu-core)";
    }
    OverlayFontRequest Request(std::vector<uint8_t> bytes, int32_t pixels, int32_t kind)
    {
        OverlayFontRequest r;
        r.name = "test";
        r.bytes = std::move(bytes);
        r.pixelSize = pixels;
        r.kind = kind;
        return r;
    }
};

TEST_F(OverlayFontTest, BytesAreCheckedAsTheAtlasBuilderReadsThem)
{
    std::vector<uint8_t> header(dejaVu.begin(), dejaVu.begin() + 12);
    std::vector<uint8_t> tables(dejaVu.begin(), dejaVu.begin() + 1000);
    std::vector<uint8_t> badTag = dejaVu;
    badTag[0] = 'X';
    badTag[1] = 'Y';
    struct Case {
        const char* what;
        const std::vector<uint8_t>* bytes;
        int32_t pixels, kind;
        OverlayFontVerdict verdict;
    };
    const std::vector<uint8_t> none, noise = Noise(4096);
    const Case cases[] = {
        {"whole font, Cyrillic", &dejaVu, 13, 5, OverlayFontVerdict::Usable},
        {"whole font, Greek", &dejaVu, 8, 0, OverlayFontVerdict::Usable},
        {"size 0 takes the default size", &dejaVu, 0, 5, OverlayFontVerdict::Usable},
        {"unknown kind takes Latin", &dejaVu, -3, 99, OverlayFontVerdict::Usable},
        {"Korean ranges the face lacks", &dejaVu, 13, 1, OverlayFontVerdict::Usable},
        {"no bytes", &none, 13, 5, OverlayFontVerdict::NotAFont},
        {"noise", &noise, 13, 5, OverlayFontVerdict::NotAFont},
        {"table directory only", &header, 13, 5, OverlayFontVerdict::NotAFont},
        {"cut after its first tables", &tables, 13, 5, OverlayFontVerdict::NotAFont},
        {"damaged version tag", &badTag, 13, 5, OverlayFontVerdict::NotAFont},
        {"one glyph wider than the atlas", &dejaVu, 5000, -1, OverlayFontVerdict::TooLarge},
        {"glyphs beyond the atlas's area", &dejaVu, 400, 5, OverlayFontVerdict::TooLarge},
        {"a glyph past the builder's 256 KiB bitmap buffer", &dejaVu, 360, -1, OverlayFontVerdict::TooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int64_t area = -1;
        EXPECT_EQ(OverlayFont_Check(c.bytes->data(), c.bytes->size(), c.pixels, c.kind, &area), c.verdict);
        if (c.verdict == OverlayFontVerdict::Usable) EXPECT_GT(area, 0);
        else EXPECT_EQ(area, 0);
    }
    // The area follows the size and the ranges: twice the size takes about
    // four times the pixels; Cyrillic holds more glyphs than Latin alone.
    int64_t small = 0, large = 0, latin = 0;
    ASSERT_EQ(OverlayFont_Check(dejaVu.data(), dejaVu.size(), 16, 5, &small), OverlayFontVerdict::Usable);
    ASSERT_EQ(OverlayFont_Check(dejaVu.data(), dejaVu.size(), 32, 5, &large), OverlayFontVerdict::Usable);
    ASSERT_EQ(OverlayFont_Check(dejaVu.data(), dejaVu.size(), 16, -1, &latin), OverlayFontVerdict::Usable);
    EXPECT_GT(large, 3 * small);
    EXPECT_LT(large, 5 * small);
    EXPECT_GT(small, latin);
    // At 360 pixels the Latin glyphs together are well within the atlas's
    // area (about twice what they take at 250): one glyph alone is refused
    // there, whose bitmap the builder would write past its buffer.
    int64_t big = 0;
    ASSERT_EQ(OverlayFont_Check(dejaVu.data(), dejaVu.size(), 250, -1, &big), OverlayFontVerdict::Usable);
    EXPECT_LT(big * 3, kOverlayFontAreaLimit);
    // Sizes of 0 or less are the default size's.
    int64_t zero = 0, standard = 0;
    OverlayFont_Check(dejaVu.data(), dejaVu.size(), 0, 5, &zero);
    OverlayFont_Check(dejaVu.data(), dejaVu.size(), kOverlayFontDefaultPixels, 5, &standard);
    EXPECT_EQ(zero, standard);
    EXPECT_EQ(OverlayFont_Refusal("a.ttf", 13, OverlayFontVerdict::NotAFont), "dbg_add_font_glyphs: a.ttf is not a usable font");
}

TEST_F(OverlayFontTest, MergedGlyphsJoinTheFontAndAFailedBuildLeavesItAsItWas)
{
    ImFontAtlas atlas;
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    {
        // The request's bytes go before the next build: the atlas keeps
        // its own copy.
        OverlayFontRequest cyrillic = Request(dejaVu, 13, 5);
        ASSERT_TRUE(OverlayFont_Merge(&atlas, cyrillic));
    }
    ASSERT_EQ(atlas.Fonts.Size, 1);
    ImFont* font = atlas.Fonts[0];
    ASSERT_NE(font->FindGlyphNoFallback(kZhe), nullptr);
    EXPECT_EQ(font->FindGlyphNoFallback(kOmega), nullptr);
    // The font merged into keeps its own Latin glyphs (ImGui's 7-pixel
    // wide default font), not the merged face's.
    const ImFontGlyph* a = font->FindGlyphNoFallback('A');
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->AdvanceX, 7.0f);

    ASSERT_TRUE(OverlayFont_Merge(&atlas, Request(dejaVu, 13, 0)));
    EXPECT_NE(font->FindGlyphNoFallback(kZhe), nullptr);
    EXPECT_NE(font->FindGlyphNoFallback(kOmega), nullptr);
    const int configs = atlas.ConfigData.Size;

    // Bytes the check would refuse, given to the builder anyway: the merge
    // fails and the atlas is built again from what it held.
    for (const std::vector<uint8_t>& bad : {Noise(2048), std::vector<uint8_t>(dejaVu.begin(), dejaVu.begin() + 12)}) {
        EXPECT_FALSE(OverlayFont_Merge(&atlas, Request(bad, 13, 5)));
        EXPECT_EQ(atlas.ConfigData.Size, configs);
        EXPECT_TRUE(atlas.IsBuilt());
        ASSERT_EQ(atlas.Fonts.Size, 1);
        EXPECT_NE(atlas.Fonts[0]->FindGlyphNoFallback(kZhe), nullptr);
        EXPECT_NE(atlas.Fonts[0]->FindGlyphNoFallback(kOmega), nullptr);
    }
    EXPECT_FALSE(OverlayFont_Merge(&atlas, Request({}, 13, 5)));
    EXPECT_EQ(atlas.ConfigData.Size, configs);
}

// The overlay's own font, fed by the built-in from the game's folder and
// the save area.
class OverlayFontBuiltinTest : public ValueTest {
protected:
    std::vector<uint8_t> dejaVu;
    std::string root, prog, saves, oldCwd;
    static std::vector<std::string>& Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    static void Capture(const char* line) { Lines().emplace_back(line); }

    void SetUp() override
    {
        ValueTest::SetUp();
        dejaVu = ReadBytes(kDejaVuSans);
        if (dejaVu.empty()) GTEST_SKIP() << kDejaVuSans << " is missing (fonts-dejavu-core)";
        int index = -1;
        if (!Function_FindIndex("dbg_view", &index)) DebugView_InitFunctions();
        oldCwd = TestFolder_Cwd();
        root = TestFolder_Make("overlayfont");
        ASSERT_FALSE(root.empty());
        prog = root + "/prog";
        for (const std::string& d : {root + "/data", root + "/work", prog}) ASSERT_EQ(mkdir(d.c_str(), 0777), 0);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        ASSERT_EQ(chdir((root + "/work").c_str()), 0);
        SaveAreaSandbox_Enter(prog);
        saves = SavePrePend_Get();
        ASSERT_TRUE(FileSystem_CreateDirectories(saves.c_str()));
        // The overlay's contexts, with a frame drawn and none pending.
        Overlay_State().windowMask = 0x40000002u;
        DebugOverlay_Update();
        DebugOverlay_Render(true);
        Lines().clear();
        LogCapture_Set(Capture);
    }
    void TearDown() override
    {
        if (!root.empty()) {
            LogCapture_Set(nullptr);
            EXPECT_EQ(chdir(oldCwd.c_str()), 0);
            FileSystem_SetProgramDirectory(nullptr);
            FileSystem_SetGameFile(nullptr);
            SaveArea_Reset();
            EXPECT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
        }
        ValueTest::TearDown();
    }
    static void Write(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // dbg_add_font_glyphs with a name and numbers; its error text.
    static std::string Add(std::vector<RValue> args)
    {
        RValue result;
        const std::string error = Builtin_Invoke("dbg_add_font_glyphs", args, &result);
        for (RValue& a : args) ValueFree(&a);
        return error;
    }
    static bool Has(ImWchar c)
    {
        ImGui::SetCurrentContext(Overlay_State().context);
        return ImGui::GetIO().Fonts->Fonts[0]->FindGlyphNoFallback(c) != nullptr;
    }
    static void Frame()
    {
        DebugOverlay_Update();
        DebugOverlay_Render(true);
    }
};

TEST_F(OverlayFontBuiltinTest, RefusedFilesAreLoggedAndChangeNothing)
{
    Write(prog + "/noise.ttf", Noise(5000));
    Write(prog + "/cut.ttf", std::vector<uint8_t>(dejaVu.begin(), dejaVu.begin() + 1000));
    Write(prog + "/font.ttf", dejaVu);
    // A file above 64 MiB is refused unread (a sparse file: no disk used).
    Write(prog + "/huge.ttf", {});
    ASSERT_EQ(truncate((prog + "/huge.ttf").c_str(), off_t(kOverlayFontMaxBytes) + 1), 0);
    struct Case {
        std::vector<RValue> args;
        std::string error, line;
    };
    const std::vector<Case> cases = {
        {{}, "dbg_add_font_glyphs: argument 1 is missing", ""},
        {{Str("missing.ttf"), RValue_Number(13), RValue_Number(5)}, "", ""},
        {{Str("noise.ttf"), RValue_Number(13), RValue_Number(5)}, "", "dbg_add_font_glyphs: noise.ttf is not a usable font\n"},
        {{Str("cut.ttf")}, "", "dbg_add_font_glyphs: cut.ttf is not a usable font\n"},
        {{Str("huge.ttf")}, "", "dbg_add_font_glyphs: huge.ttf is not a usable font\n"},
        {{Str("font.ttf"), RValue_Number(400), RValue_Number(5)}, "",
         "dbg_add_font_glyphs: font.ttf at 400 pixels does not fit the overlay's font atlas\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line + c.error);
        Lines().clear();
        EXPECT_EQ(Add(c.args), c.error);
        if (c.line.empty()) EXPECT_TRUE(Lines().empty());
        else EXPECT_EQ(Lines(), std::vector<std::string>{c.line});
        Frame();
        EXPECT_FALSE(Has(kZhe));
    }
}

TEST_F(OverlayFontBuiltinTest, GlyphsMergeAtTheNextFrameStartNewestFirst)
{
    Write(prog + "/font.ttf", dejaVu);
    // The save area's file of a name comes before the game folder's.
    Write(saves + "/greek.ttf", dejaVu);
    Write(prog + "/greek.ttf", Noise(3000));

    // Asked for while a frame is open (a hidden overlay leaves its frame
    // pending): the atlas is locked, the glyphs wait.
    Overlay_State().windowMask = 0x2u;
    DebugOverlay_Update();
    ASSERT_EQ(Overlay_State().frameBegun, 1);
    EXPECT_EQ(Add({Str("font.ttf"), RValue_Number(10), RValue_Number(5)}), "");
    EXPECT_EQ(Add({Str("greek.ttf"), RValue_Undefined(), RValue_Number(0)}), "");
    EXPECT_EQ(Add({Str("font.ttf"), RValue_Number(24), RValue_Number(5)}), "");
    EXPECT_TRUE(Lines().empty());
    DebugOverlay_Render(true);
    DebugOverlay_Update();
    EXPECT_FALSE(Has(kZhe));
    DebugOverlay_Render(true);

    // Shown: the pending frame is drawn, the next one starts with them.
    Overlay_State().windowMask = 0x40000002u;
    DebugOverlay_Render(true);
    EXPECT_EQ(Overlay_State().frameBegun, 0);
    Frame();
    EXPECT_TRUE(Has(kZhe));
    EXPECT_TRUE(Has(kOmega));
    EXPECT_TRUE(Lines().empty());
    // Newest first: a glyph merged once stays, so the 24-pixel request's
    // Zhe is the one the font holds, not the older 10-pixel one's.
    const ImFontGlyph* zhe = ImGui::GetIO().Fonts->Fonts[0]->FindGlyphNoFallback(kZhe);
    ASSERT_NE(zhe, nullptr);
    EXPECT_GT(zhe->Y1 - zhe->Y0, 14.0f);
    // Frames go on drawing with the new font.
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_TRUE(Has(kZhe));
}

} // namespace
} // namespace overlay_font_test
