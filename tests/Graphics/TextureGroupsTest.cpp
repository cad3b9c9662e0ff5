// Texture groups on lavapipe: a file whose TGIN holds the group "ui" (its
// page inside the file) and the dynamic group "Level" (its page in a PNG of
// the save area, made by PIL, announced as 16 x 8). The residency built-ins
// make pages ready and release them; a group's status goes from unloaded
// through loading and loaded to fetched with the loader asynchronous
// (stepped once a frame) and synchronous; the loaded page holds the pixels
// PIL wrote; group names match ignoring case; refusals print their lines.
// Drawing the page before it is loaded loads it (per loading mode) and
// borrows a placeholder meanwhile. A page name longer than 259 bytes fails
// the page.
#include "Files/GameData/GameData.h"
#include "Files/Graphics/Graphics.h"
#include "Files/IO/Files.h"
#include "Files/Host/FileSystem.h"
#include "Files/Host/Jobs.h"
#include "Files/Host/Log.h"
#include "Files/Script/Script.h"
#include "tests/Graphics/ObjectLayer.h"
#include "tests/Graphics_API/DirectX11/GraphicsFixture.h"
#include "tests/support/BuiltinInvoke.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SaveAreaSandbox.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/TestFolder.h"
#include "tests/support/TextureGroupWriter.h"
#include "tests/Graphics/RunTimeSprite.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace texture_groups_test {
namespace {

std::vector<std::string> g_lines;
void CaptureLine(const char* line) { g_lines.push_back(line); }
// "Loaded texture" lines logged since the capture was last cleared: one per
// page read.
int LoadedLines()
{
    return int(std::count_if(g_lines.begin(), g_lines.end(), [](const std::string& l) { return l.rfind("Loaded texture", 0) == 0; }));
}
// The slot's own texture (drawn, so a page may be requested): null while
// nothing is loaded, also when it borrows a placeholder.
const GPUTexture* OwnTexture(int index)
{
    Texture_Get(index);
    return Texture_PageLoaded(index) ? Texture_GetSlot(index) : nullptr;
}
bool Borrows(int index)
{
    const GPUTexture* t = Texture_GetSlot(index);
    return t && t->lent;
}

RValue N(double d) { return RValue_Number(d); }
RValue S(const char* text)
{
    RValue v = RValue_Undefined();
    RValue_SetString(&v, text);
    return v;
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TextureGroupsTest : public GraphicsFixture {
protected:
    std::unique_ptr<ObjectLayerUp> objects;
    std::string root, oldCwd, save;
    std::vector<uint8_t> file;
    int uiTexture = -1, levelTexture = -1;
    // The second group: its name and load type.
    std::string levelName = "Level", levelDirectory;
    int32_t levelType = 1;
    // The level page's flags in TXTR: bit 0 lets the global texture scale shrink it.
    uint32_t levelFlags = 0;

    void SetUp() override
    {
        GraphicsFixture::SetUp();
        objects = std::make_unique<ObjectLayerUp>();
        oldCwd = TestFolder_Cwd();
        root = TestFolder_Make("texgroups");
        ASSERT_FALSE(root.empty());
        for (const char* d : {"/data", "/prog", "/work"}) ASSERT_EQ(mkdir((root + d).c_str(), 0777), 0);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        ASSERT_EQ(chdir((root + "/work").c_str()), 0);
        SaveAreaSandbox_Enter(root + "/prog");
        save = root + "/data/MyGame/";
        ASSERT_TRUE(FileSystem_CreateDirectories(save.c_str()));
        // The dynamic group's page 0: 4 x 2, its pixel (3, 1) a known colour.
        const std::string make = "/usr/bin/python3 -c \"from PIL import Image\nim = Image.new('RGBA', (4, 2), (10, 20, 30, 255))\n"
                                 "im.putpixel((3, 1), (200, 100, 50, 128))\nim.save('" + save + "Level_0.png')\"";
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
        g_lines.clear();
        LogCapture_Set(CaptureLine);
        TextureGroup_InitFunctions(TEXTURE_RUN_SPRITES);
        TextureGroup_InitFunctions(TEXTURE_RUN_GROUPS);
        static const TextureHooks hooks{.residency = TextureLoadManager_DrawResidency};
        Texture_SetHooks(&hooks);
        Load();
    }
    void TearDown() override
    {
        LogCapture_Set(nullptr);
        Texture_SetHooks(nullptr);
        g_GameFile.fallbackTexture = nullptr;
        Sprites_Reset();
        TextureGroups_Reset();
        g_GameFile.tpag = nullptr;
        g_GameFile.tpagLength = 0;
        Function_ClearAll();
        objects.reset();
        GameFile_Release();
        ASSERT_EQ(chdir(oldCwd.c_str()), 0);
        (void)std::system(("rm -rf '" + root + "'").c_str());
        SaveArea_Reset();
        GraphicsFixture::TearDown();
    }

    // TGIN, TPAG and TXTR of the file read as the chunk pass reads them.
    void Load()
    {
        CGameWriter writer;
        WriterTextureGroup ui, level;
        ui.name = "ui";
        ui.textures = {0};
        ui.sprites = {0};
        ui.tilesets = {3};
        level.name = levelName;
        level.directory = levelDirectory;
        level.loadType = levelType;
        level.textures = {1};
        level.sprites = {1, 2};
        level.fonts = {0};
        TextureGroupWriter_Write(writer, {ui, level});
        WriterTexturePage inFile;
        const std::string png = root + "/page.png";
        ASSERT_EQ(std::system(("/usr/bin/python3 -c \"from PIL import Image\nImage.new('RGBA', (2, 2), (0, 255, 0, 255)).save('" + png +
                               "')\"").c_str()),
                  0);
        inFile.image = ReadFile(png);
        WriterTexturePage external;
        external.external = true;
        external.width = 16;
        external.height = 8;
        external.flags = levelFlags;
        WriterPageEntry e;
        e.width = e.height = 2;
        SpriteWriter_WritePages(writer, {e}, {inFile, external});
        file = writer.Build();
        GameFile_SetImage(file.data(), file.size(), false);
        auto body = [&](const char* tag, uint32_t* length) {
            const size_t at = writer.chunkOffsets.at(tag) + 8;
            std::memcpy(length, file.data() + at - 4, 4);
            return file.data() + at;
        };
        uint32_t tgin = 0, txtr = 0;
        const uint8_t* groups = body("TGIN", &tgin);
        ASSERT_TRUE(TextureGroups_Load(groups, tgin, file.data(), file.size())) << GameFile_LastError();
        g_GameFile.tpag = body("TPAG", &g_GameFile.tpagLength);
        const uint8_t* pages = body("TXTR", &txtr);
        ASSERT_TRUE(TexturePages_Load(pages, txtr, file.data(), file.size())) << GameFile_LastError();
        uiTexture = TextureGroup_Get(TextureGroup_Find("ui"))->textures.at(0);
        levelTexture = TextureGroup_Get(TextureGroup_Find(levelName.c_str()))->textures.at(0);
        // The texture-page entry an embedded image "fallbacktexture" names:
        // the file's only entry, on the ui page.
        fallbackImage = {"fallbacktexture", g_GameFile.tpag + 8};
    }
    GameFileState::EmbeddedImage fallbackImage{};

    // The back buffer after drawing the level page whole at (0, 0).
    std::vector<uint32_t> DrawLevelPage()
    {
        Graphics_ClearColour(0xFF000000);
        Draw_Texture(levelTexture, 0, 0);
        Graphics_FlushBatch();
        return pixels();
    }

    static RValue Call(const char* name, std::vector<RValue> args, std::string* error = nullptr)
    {
        RValue result;
        const std::string raised = Builtin_Invoke(name, args, &result);
        if (error) *error = raised;
        else EXPECT_EQ(raised, "") << name;
        for (RValue& v : args) ValueFree(&v);
        return result;
    }
    static double Number(const char* name, std::vector<RValue> args)
    {
        RValue r = Call(name, std::move(args));
        const double n = r.Kind() == VALUE_UNDEFINED ? -999 : RValue_ToReal(&r);
        ValueFree(&r);
        return n;
    }
    static double Status(const char* group) { return Number("texturegroup_get_status", {S(group)}); }
    static bool Printed(const std::string& line) { return std::find(g_lines.begin(), g_lines.end(), line) != g_lines.end(); }
};

TEST_F(TextureGroupsTest, StatusGoesFromUnloadedToFetched)
{
    struct Row {
        bool asynchronous, prefetch;
        std::vector<double> statuses;   // before, after the load, after the frames, after texture_prefetch
    } rows[] = {
        {true, false, {0, 1, 2, 3}},
        {true, true, {0, 1, 3, 3}},
        {false, false, {0, 2, 2, 3}},
        {false, true, {0, 3, 3, 3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.asynchronous ? "asynchronous" : "synchronous") + (row.prefetch ? ", prefetch" : ""));
        TextureLoadManager_State().asynchronous = row.asynchronous;
        std::vector<double> seen = {Status("level")};
        EXPECT_EQ(Number("texture_is_ready", {S("Level")}), 0);
        EXPECT_EQ(Number("texturegroup_load", {S("LEVEL"), N(row.prefetch)}), 0);
        seen.push_back(Status("Level"));
        if (row.asynchronous) {
            // A second load while the first is pending is refused.
            EXPECT_EQ(Number("texturegroup_load", {S("level"), N(row.prefetch)}), -1);
        }
        for (int frame = 0; frame < 8; ++frame) TextureLoadManager_Update();
        seen.push_back(Status("level"));
        EXPECT_EQ(Number("texture_prefetch", {S("level")}), -1);
        seen.push_back(Status("level"));
        EXPECT_EQ(seen, row.statuses);
        EXPECT_EQ(Number("texture_is_ready", {S("Level")}), 1);
        // The page holds what PIL wrote.
        uint8_t* px = GPUTexture_ReadPixels(Texture_Get(levelTexture), 0, 0, 4, 2);
        ASSERT_NE(px, nullptr);
        EXPECT_EQ((std::vector<uint8_t>(px + 28, px + 32)), (std::vector<uint8_t>{200, 100, 50, 128}));
        EXPECT_EQ((std::vector<uint8_t>(px, px + 4)), (std::vector<uint8_t>{10, 20, 30, 255}));
        std::free(px);
        EXPECT_EQ(Number("texturegroup_unload", {S("Level")}), 0);
        EXPECT_EQ(Status("level"), 0);
        EXPECT_EQ(Number("texture_is_ready", {S("level")}), 0);
    }
}

TEST_F(TextureGroupsTest, ResidencyNamesAndRefusals)
{
    // One texture: ready from the load, released by a flush, ready again
    // after a prefetch; both answer -1 whatever they did.
    EXPECT_EQ(Number("texture_is_ready", {N(uiTexture)}), 1);
    EXPECT_EQ(Number("texture_flush", {N(uiTexture)}), -1);
    EXPECT_EQ(Number("texture_is_ready", {N(uiTexture)}), 0);
    EXPECT_EQ(Number("texture_is_ready", {S("UI")}), 0);
    EXPECT_EQ(Number("texture_prefetch", {N(uiTexture)}), -1);
    EXPECT_EQ(Number("texture_is_ready", {N(uiTexture)}), 1);
    EXPECT_EQ(Status("Ui"), 3);
    EXPECT_EQ(Number("texture_flush", {S("uI")}), -1);
    EXPECT_EQ(Status("ui"), 2);

    struct Exists {
        const char* name;
        double answer;
    } exists[] = {{"ui", 1}, {"UI", 1}, {"level", 1}, {"LeVeL", 1}, {"levels", 0}, {"", 0}};
    for (const Exists& e : exists) EXPECT_EQ(Number("texturegroup_exists", {S(e.name)}), e.answer) << e.name;
    EXPECT_EQ(Number("texturegroup_exists", {N(0)}), 0);

    // The lists, as arrays of texture values and typed references.
    RValue names = Call("texturegroup_get_names", {});
    ASSERT_EQ(names.Kind(), VALUE_ARRAY);
    ASSERT_EQ(names.arr->length, 2);
    EXPECT_STREQ(names.arr->elements[0].str->text, "ui");
    EXPECT_STREQ(names.arr->elements[1].str->text, "Level");
    ValueFree(&names);
    RValue textures = Call("texturegroup_get_textures", {S("UI")});
    ASSERT_EQ(textures.arr->length, 1);
    EXPECT_EQ(textures.arr->elements[0].Kind(), VALUE_PTR);
    EXPECT_EQ(intptr_t(textures.arr->elements[0].ptr), uiTexture);
    ValueFree(&textures);
    RValue sprites = Call("texturegroup_get_sprites", {S("level")});
    ASSERT_EQ(sprites.arr->length, 2);
    EXPECT_EQ(RValue_RefTag(&sprites.arr->elements[1]), REFTAG_SPRITE);
    EXPECT_EQ(RValue_RefIndex(&sprites.arr->elements[1]), 2);
    ValueFree(&sprites);
    RValue tilesets = Call("texturegroup_get_tilesets", {S("ui")});
    EXPECT_EQ(RValue_RefTag(&tilesets.arr->elements[0]), REFTAG_TILESET);
    ValueFree(&tilesets);
    RValue fonts = Call("texturegroup_get_fonts", {S("nothing")});
    EXPECT_EQ(fonts.arr->length, 0);
    ValueFree(&fonts);
    std::string error;
    RValue refused = Call("texturegroup_get_sprites", {S("ui"), N(1)}, &error);
    ValueFree(&refused);
    EXPECT_EQ(error, "texturegroup_get_sprites() - needs the name of the texture group");

    // Refusals: answers and the lines printed.
    struct Refusal {
        const char* name;
        std::vector<RValue> args;
        double answer;
        const char* line;
    } refusals[] = {
        {"texturegroup_load", {S("UI")}, 0,
         "TextureLoadManager::LoadGroup(): Only dynamic groups can be loaded with texturegroup_load() - \"ui\" is of type Default\n"},
        {"texturegroup_load", {S("none")}, -1, "texturegroup_load(): Texture group \"none\" not found\n"},
        {"texturegroup_unload", {S("ui")}, -1, "TextureLoadManager::UnloadGroup(): Texture group ui is in WAD and can't be unloaded\n"},
        {"texturegroup_unload", {S("none")}, -1, "texturegroup_load(): Texture group none not found\n"},
        {"texturegroup_get_status", {S("none")}, -1, "texturegroup_load(): Texture group none not found\n"},
        {"texture_is_ready", {S("none")}, 0, "texture_is_ready(): Texture group none not found\n"},
        {"texture_prefetch", {S("none")}, -1, "texture_prefetch(): Texture group none not found\n"},
        {"texture_flush", {S("none")}, -1, "texture_flush(): Texture group none not found\n"},
        {"texturegroup_set_mode", {N(0), N(0), N(99)}, -1,
         "texturegroup_mode: Specified sprite 99 does not exist, switching back to default\n"},
        {"texturegroup_load", {N(3)}, -1, nullptr},
    };
    for (Refusal& r : refusals) {
        g_lines.clear();
        EXPECT_EQ(Number(r.name, std::move(r.args)), r.answer) << r.name;
        if (r.line) {
            EXPECT_TRUE(Printed(r.line)) << r.line;
        } else {
            EXPECT_TRUE(g_lines.empty()) << r.name;
        }
    }
    // The debug switch waits for the overlay, which takes it once; the
    // switch turned off is a request too.
    TextureLoadManagerState& m = TextureLoadManager_State();
    const TextureGroupOps& ops = TextureLoadManager_Ops();
    EXPECT_EQ(Number("texturegroup_set_mode", {N(1), N(1)}), -1);
    EXPECT_FALSE(m.implicitLoading);
    EXPECT_EQ(ops.takeDebugRequest(), 1);
    EXPECT_EQ(ops.takeDebugRequest(), -1);
    EXPECT_EQ(Number("texturegroup_set_mode", {N(0), N(0)}), -1);
    EXPECT_TRUE(m.implicitLoading);
    EXPECT_EQ(ops.takeDebugRequest(), 0);
    // With texture messages on, a page load is logged with its file and size.
    EXPECT_EQ(Number("texture_debug_messages", {N(1)}), -1);
    g_lines.clear();
    TextureLoadManager_State().asynchronous = false;
    EXPECT_EQ(Number("texturegroup_load", {S("Level"), N(0)}), 0);
    const std::string size = std::to_string(ReadFile(save + "Level_0.png").size());
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", unsigned(std::stoul(size)));
    EXPECT_TRUE(Printed("Loaded texture - Level_0.png - " + size + "(" + hex + ")\n"));
}

// A page whose file is missing marks its group failed: the load answers -1.
TEST_F(TextureGroupsTest, AMissingPageFileFailsTheGroup)
{
    ASSERT_EQ(std::remove((save + "Level_0.png").c_str()), 0);
    TextureLoadManager_State().asynchronous = false;
    EXPECT_EQ(Number("texturegroup_load", {S("Level"), N(0)}), -1);
    EXPECT_TRUE(TextureGroup_Get(TextureGroup_Find("Level"))->failed);
    EXPECT_EQ(Status("Level"), 0);
}

// A page whose file name does not fit in 260 bytes fails; it is not read
// from the file the first 259 bytes would name.
TEST_F(TextureGroupsTest, APageNameOverTheLimitFailsThePage)
{
    for (const size_t length : {size_t(250), size_t(300)}) {
        SCOPED_TRACE(length);
        // Folders "d/d/.../d" of the length; the name is "<folder>/Level_0.png".
        levelDirectory.clear();
        while (levelDirectory.size() + 2 <= length) levelDirectory += levelDirectory.empty() ? "d" : "/d";
        const std::string full = levelDirectory + "/Level_0.png";
        const std::string shown = full.size() < 260 ? full : full.substr(0, 259);
        const std::string folder = save + shown.substr(0, shown.rfind('/'));
        ASSERT_EQ(std::system(("mkdir -p '" + folder + "' && cp '" + save + "Level_0.png' '" + save + shown + "'").c_str()), 0);
        TextureGroups_Reset();
        Load();
        TextureLoadManager_State().asynchronous = false;
        const bool fits = full.size() < 260;
        EXPECT_EQ(Number("texturegroup_load", {S("Level"), N(0)}), fits ? 0 : -1);
        EXPECT_EQ(Texture_PageLoaded(levelTexture), fits);
        EXPECT_EQ(TextureGroup_Get(TextureGroup_Find("Level"))->failed, !fits);
    }
}

// A page kept outside the file has the size its entry announces until it
// is loaded, then the loaded image's.
TEST_F(TextureGroupsTest, AnExternalPageHasItsAnnouncedSizeUntilLoaded)
{
    TextureLoadManager_State().implicitLoading = false;
    const GPUTexture* before = Texture_GetSlot(levelTexture);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ((std::vector<int>{before->width, before->height}), (std::vector<int>{16, 8}));
    EXPECT_EQ(OwnTexture(levelTexture), nullptr);
    TextureLoadManager_State().asynchronous = false;
    EXPECT_EQ(Number("texturegroup_load", {S("Level"), N(0)}), 0);
    const GPUTexture* after = OwnTexture(levelTexture);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ((std::vector<int>{after->width, after->height}), (std::vector<int>{4, 2}));
    // Unloaded again, the slot keeps the size it had.
    EXPECT_EQ(Number("texturegroup_unload", {S("Level")}), 0);
    const GPUTexture* unloaded = Texture_GetSlot(levelTexture);
    EXPECT_EQ((std::vector<int>{unloaded->width, unloaded->height}), (std::vector<int>{4, 2}));
    EXPECT_FALSE(Texture_PageLoaded(levelTexture));
}

// Drawing the page while it is not loaded, per loading mode: whether that
// starts its load (one request however often it is drawn), and what it is
// drawn with meanwhile: the default sprite's first page, else the fallback
// texture's, else nothing. Once loaded it draws its own pixels.
TEST_F(TextureGroupsTest, DrawingAPageNotLoadedLoadsItAndBorrowsAPlaceholder)
{
    enum Lender { NONE, SPRITE, FALLBACK };
    struct Row {
        const char* group;
        int32_t loadType;
        bool implicit, defaultSprite, fallback;
        Lender lender;
        bool loads;
    } rows[] = {
        {"Level", 2, true, true, true, SPRITE, true},
        {"Level", 1, true, false, true, FALLBACK, true},
        {"Level", 2, true, false, false, NONE, true},
        {"Level", 1, false, true, true, SPRITE, false},
        {"Level", 2, false, false, false, NONE, false},
        {"__QV__level", 2, false, false, true, FALLBACK, true},
        {"__QV__level", 1, false, true, false, SPRITE, true},
    };
    const uint32_t black = 0xFF000000, blue = 0xFFFF0000, green = 0xFF00FF00, own = 0xFF1E140A;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.group) + " type " + std::to_string(row.loadType) + (row.implicit ? " implicit" : " explicit") +
                     (row.defaultSprite ? ", default sprite" : "") + (row.fallback ? ", fallback texture" : ""));
        levelName = row.group;
        levelType = row.loadType;
        ASSERT_EQ(std::system(("cp '" + save + "Level_0.png' '" + save + row.group + "_0.png' 2>/dev/null; true").c_str()), 0);
        TextureGroups_Reset();
        Load();
        TextureLoadManagerState& m = TextureLoadManager_State();
        m.implicitLoading = row.implicit;
        m.debugLevel = 1;   // each page read logs its "Loaded texture" line
        const CSprite* sprite = row.defaultSprite ? RunTimeSprite_Make("s_blue", 1, 2, 2, [](int, int, int) { return 0xFFFF0000u; }) : nullptr;
        m.defaultSprite = sprite ? sprite->index : -1;
        g_GameFile.fallbackTexture = row.fallback ? &fallbackImage : nullptr;
        const GPUTexture* lender = row.lender == SPRITE ? Texture_GetSlot(sprite->textures.at(0))
                                   : row.lender == FALLBACK ? Texture_GetSlot(uiTexture)
                                                            : nullptr;

        // Drawn twice: one request (one page read below), the placeholder
        // lent, the own size kept.
        g_lines.clear();
        GPUTexture* drawn = Texture_Get(levelTexture);
        EXPECT_EQ(Texture_Get(levelTexture), drawn);
        EXPECT_EQ(drawn, lender ? Texture_GetSlot(levelTexture) : nullptr);
        EXPECT_EQ(Texture_GetSlot(levelTexture)->lent, lender);
        EXPECT_EQ(OwnTexture(levelTexture), nullptr);
        const std::vector<uint32_t> placeholder = DrawLevelPage();
        const uint32_t shown = row.lender == SPRITE ? blue : row.lender == FALLBACK ? green : black;
        EXPECT_EQ(count(placeholder, shown), shown == black ? W * H : 16 * 8);
        if (shown != black) {
            EXPECT_EQ(bounds(placeholder, black), (std::vector<int>{0, 0, 16, 8}));
        }

        for (int frame = 0; frame < 8; ++frame) TextureLoadManager_Update();
        EXPECT_EQ(LoadedLines(), row.loads ? 1 : 0);
        EXPECT_EQ(Texture_PageLoaded(levelTexture), row.loads);
        const std::vector<uint32_t> later = DrawLevelPage();
        if (row.loads) {
            EXPECT_FALSE(Borrows(levelTexture));
            EXPECT_NE(OwnTexture(levelTexture), nullptr);
            EXPECT_EQ(at(later, 0, 0), own);
            EXPECT_EQ(bounds(later, black), (std::vector<int>{0, 0, 4, 2}));
        } else {
            EXPECT_EQ(later, placeholder);
        }
        if (sprite) Sprite_Delete(sprite->index);
    }
}

// The global texture scale shrinks a page only when the page's flag allows
// it, whether the page is decoded ahead on a job worker (fetched with a job
// manager) or when it is prepared on the main thread (no job manager). The
// level page is 4 x 2 with an odd pixel at (3, 1): kept whole it draws as at
// scale 1; shrunk to 2 x 1, its right half is one averaged texel.
TEST_F(TextureGroupsTest, TheGlobalScaleShrinksOnlyPagesThatAllowIt)
{
    TextureLoadManager_State().asynchronous = false;
    ASSERT_EQ(Number("texturegroup_load", {S("Level"), N(1)}), 0);
    const std::vector<uint32_t> whole = DrawLevelPage();
    ASSERT_NE(at(whole, 3, 1), at(whole, 2, 0));
    struct Row {
        bool scalingAllowed, onWorker;
    } rows[] = {{false, true}, {false, false}, {true, true}, {true, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.scalingAllowed ? "scaling allowed" : "no scaling") + (row.onWorker ? ", decoded on a worker" : ", decoded when prepared"));
        levelFlags = row.scalingAllowed ? 1 : 0;
        TextureGroups_Reset();
        Load();
        TextureGlobalScale_Set(2);
        JobManager jobs;
        JobManager* old = g_pJobManager;
        if (row.onWorker) {
            jobs.Init(2);
            g_pJobManager = &jobs;
        } else {
            g_pJobManager = nullptr;
        }
        EXPECT_EQ(Number("texturegroup_load", {S("Level"), N(1)}), 0);
        for (int frame = 0; frame < 4000 && Status("Level") != 3; ++frame) {
            TextureLoadManager_Update();
            usleep(1000);
        }
        EXPECT_EQ(Status("Level"), 3);
        const std::vector<uint32_t> drawn = DrawLevelPage();
        jobs.Shutdown();
        g_pJobManager = old;
        TextureGlobalScale_Set(1);
        if (row.scalingAllowed) {
            EXPECT_EQ(at(drawn, 3, 1), at(drawn, 2, 0));
            EXPECT_NE(at(drawn, 3, 1), at(whole, 3, 1));
        } else {
            EXPECT_EQ(drawn, whole);
        }
    }
}

// A slot drops the placeholder it borrows when the lender's texture goes
// (the default sprite deleted, the fallback's group unloaded): it borrows
// the next one there is, or draws nothing.
TEST_F(TextureGroupsTest, APlaceholderWhoseTextureIsFreedIsDropped)
{
    TextureLoadManager_State().implicitLoading = false;
    const CSprite* sprite = RunTimeSprite_Make("s_blue", 1, 2, 2, [](int, int, int) { return 0xFFFF0000u; });
    TextureLoadManager_State().defaultSprite = sprite->index;
    g_GameFile.fallbackTexture = &fallbackImage;
    const GPUTexture* own = Texture_GetSlot(sprite->textures.at(0));
    ASSERT_NE(Texture_Get(levelTexture), nullptr);
    EXPECT_EQ(Texture_GetSlot(levelTexture)->lent, own);
    EXPECT_EQ(count(DrawLevelPage(), 0xFFFF0000), 16 * 8);

    // Vertices drawn with the borrowed texture are still in the batch when
    // the sprite goes.
    Draw_Texture(levelTexture, 20, 20);
    Sprite_Delete(sprite->index);
    EXPECT_FALSE(Borrows(levelTexture));
    ASSERT_NE(Texture_Get(levelTexture), nullptr);
    EXPECT_EQ(Texture_GetSlot(levelTexture)->lent, Texture_GetSlot(uiTexture));
    EXPECT_EQ(count(DrawLevelPage(), 0xFF00FF00), 16 * 8);

    // The ui page released (texture_flush keeps the texture: it stays lent),
    // then the fallback gone: nothing is left to borrow.
    EXPECT_EQ(Number("texture_flush", {N(uiTexture)}), -1);
    EXPECT_EQ(count(DrawLevelPage(), 0xFF00FF00), 16 * 8);
    Texture_Free(uiTexture);
    EXPECT_FALSE(Borrows(levelTexture));
    g_GameFile.fallbackTexture = nullptr;
    EXPECT_EQ(Texture_Get(levelTexture), nullptr);
    EXPECT_EQ(count(DrawLevelPage(), 0xFF000000), W * H);
}

} // namespace
} // namespace texture_groups_test

