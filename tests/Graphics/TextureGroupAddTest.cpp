// Texture groups added at run time, on lavapipe: a file whose TGIN holds
// five groups, and a 16 x 8 PNG (left half red, right half blue) made by PIL
// in the save area. texturegroup_add grows the group table by five, hands out
// the last deleted index first, makes the same sprites from JSON text and
// from a struct, logs every definition problem, loads its pages from files
// and buffers, and texturegroup_delete takes all of it away again.
#include "Files/GameData/GameData.h"
#include "Files/Graphics/Graphics.h"
#include "Files/Host/FileSystem.h"
#include "Files/IO/Buffer.h"
#include "Files/Script/Script.h"
#include "Platform/MemoryManager.h"
#include "tests/Graphics/ObjectLayer.h"
#include "tests/Graphics_API/DirectX11/GraphicsFixture.h"
#include "tests/support/BuiltinInvoke.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SaveAreaSandbox.h"
#include "tests/support/TestFolder.h"
#include "tests/support/TextureGroupWriter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace texture_group_add_test {
namespace {

// Holds logged text in the order CaptureLine receives it, with the trailing newline kept. SetUp
// empties it, and a test that checks several definitions in turn empties it again between them, so
// an earlier message can't satisfy a later check.
std::vector<std::string> g_lines;
void CaptureLine(const char* line) { g_lines.push_back(line); }

RValue N(double d) { return RValue_Number(d); }
// The string value made here belongs to the caller. In these tests it ends up in Call, Obj or Arr,
// which free it after use.
RValue S(const std::string& text)
{
    RValue v = RValue_Undefined();
    RValue_SetString(&v, text.c_str());
    return v;
}
// A struct built member by member, as a script builds one; the values are
// handed over.
RValue Obj(std::vector<std::pair<const char*, RValue>> members)
{
    CScriptObject* o = CScriptObject::Alloc();
    for (auto& [name, value] : members) {
        o->SetMember(name, &value, 0);
        // SetMember comes first and the free second: the struct takes what it needs from the
        // value, then this function drops the caller's share of it. Nested Obj and Arr values are
        // released in the same way.
        ValueFree(&value);
    }
    RValue v = RValue_Undefined();
    // The struct is put into the value by hand, so the kind has to be set along with the pointer.
    // Without it the value would still read as undefined.
    v.obj = o;
    v.kind = VALUE_OBJECT;
    return v;
}
// Builds a script array by index and takes over its elements, freeing each one once it has been
// stored. A caller must not use an element after passing it in.
RValue Arr(std::vector<RValue> elements)
{
    RValue v = RValue_Undefined();
    RValue_InitArray(&v);
    for (size_t i = 0; i < elements.size(); ++i) {
        RValue_ArraySet(&v, &elements[i], nullptr, int(i));
        ValueFree(&elements[i]);
    }
    return v;
}

// What a sprite made from a definition holds, as text.
std::string Describe(int32_t index)
{
    const CSprite* s = Sprite_Get(index);
    // A group lists -1 for a definition that made no sprite, so a missing sprite has to yield text
    // too. Two groups that both lack it then still compare equal.
    if (!s) return "none";
    std::string out = std::string(s->name) + " " + std::to_string(s->width) + "x" + std::to_string(s->height) + " origin " +
                      std::to_string(s->xOrigin) + "," + std::to_string(s->yOrigin) + " frames " + std::to_string(s->numFrames) +
                      " box";
    // The box is stored as floats and cut to whole numbers here, so a fractional difference
    // between two sprites would not show in this text.
    for (float b : s->bbox) out += " " + std::to_string(int(b));
    out += " speed " + std::to_string(int(s->playbackSpeed)) + "/" + std::to_string(s->playbackSpeedType) + " collision " +
           std::to_string(s->collisionKind);
    for (int32_t f = 0; f < s->frameEntryCount; ++f) {
        out += " [";
        // TEXTURE is the last field written, so a frame's text ends in the texture index followed
        // by ",]". The JSON and struct comparison searches for that ending to swap page indices,
        // so a field added after it would break the swap.
        for (int k = 0; k <= TexturePageEntry::TEXTURE; ++k) out += std::to_string(s->frameEntries[f]->Get(TexturePageEntry::Field(k))) + ",";
        out += "]";
    }
    out += " masks " + std::to_string(s->maskCount) + (s->separateMasks ? " separate" : " shared");
    for (int32_t m = 0; m < s->maskCount; ++m) {
        out += " {";
        // Mask bytes are written as decimal numbers over the mask's own size, so a difference in
        // length shows as well as a difference in content.
        for (int64_t b = 0; b < s->masks[m].size; ++b) out += std::to_string(s->masks[m].bytes[b]) + ",";
        out += "}";
    }
    // The slice part is left out when the sprite has none, so having a nine-slice and lacking one
    // give different text even if the margins are zero.
    if (s->nineSlice) {
        const NineSlice& n = *s->nineSlice;
        out += " slice " + std::to_string(n.enabled) + " " + std::to_string(n.left) + "," + std::to_string(n.right) + "," +
               std::to_string(n.top) + "," + std::to_string(n.bottom) + " modes";
        for (int32_t m : n.tilemode) out += " " + std::to_string(m);
    }
    return out;
}

// Fixture that gives a test a graphics device, an object layer, a private save area holding
// sheet.png, and a group table already filled with five groups from a built game file. The static
// helpers run the script functions by name and take over the values passed to them.
class TextureGroupAddTest : public GraphicsFixture {
protected:
    std::unique_ptr<ObjectLayerUp> objects;
    std::string root, oldCwd, save;
    // The game file image is handed over as a pointer into this vector, so the vector is a member:
    // it has to stay unchanged until TearDown calls GameFile_Release. The PNG bytes are kept for
    // tests that fill a buffer with them.
    std::vector<uint8_t> file, png;

    void SetUp() override
    {
        GraphicsFixture::SetUp();
        objects = std::make_unique<ObjectLayerUp>();
        oldCwd = TestFolder_Cwd();
        root = TestFolder_Make("texgroupadd");
        ASSERT_FALSE(root.empty());
        for (const char* d : {"/data", "/prog", "/work"}) ASSERT_EQ(mkdir((root + d).c_str(), 0777), 0);
        // The data folder is redirected into the temporary folder before the sandbox is entered,
        // and the save path below is built on that same folder. Files written by a test therefore
        // stay under root.
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        ASSERT_EQ(chdir((root + "/work").c_str()), 0);
        SaveAreaSandbox_Enter(root + "/prog");
        save = root + "/data/MyGame/";
        ASSERT_TRUE(FileSystem_CreateDirectories(save.c_str()));
        // The picture is 16 x 8. Red fills it first, then blue is pasted over x 8 to 15, so a
        // texel's colour tells which half a frame was cut from.
        const std::string make = "/usr/bin/python3 -c \"from PIL import Image\nim = Image.new('RGBA', (16, 8), (255, 0, 0, 255))\n"
                                 "im.paste((0, 0, 255, 255), (8, 0, 16, 8))\nim.save('" + save + "sheet.png')\"";
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
        uint32_t size = 0;
        char* bytes = FileSystem_ReadAll((save + "sheet.png").c_str(), &size);
        ASSERT_NE(bytes, nullptr);
        png.assign(bytes, bytes + size);
        // The bytes come from the engine's allocator and must go back to it. The vector already
        // has its own copy at this point.
        MemoryManager_Free(bytes);
        // Cleared just before capture starts, so output from an earlier test is not counted
        // against this one.
        g_lines.clear();
        LogCapture_Set(CaptureLine);
        // The script functions must be registered before a test runs, because Call looks them up
        // by name. TearDown clears the registrations again.
        TextureGroup_InitFunctions(TEXTURE_RUN_GROUPS);
        TextureGroup_InitAddFunctions();
        // Five groups of the file, pages inside it (none listed).
        CGameWriter writer;
        std::vector<WriterTextureGroup> groups(5);
        for (int i = 0; i < 5; ++i) groups[size_t(i)].name = "file" + std::to_string(i);
        TextureGroupWriter_Write(writer, groups);
        file = writer.Build();
        GameFile_SetImage(file.data(), file.size(), false);
        // Skips the chunk's 8-byte header, a 4-byte tag and a 4-byte length, to reach its
        // contents. The length is then read from the 4 bytes just before that position.
        const size_t at = writer.chunkOffsets.at("TGIN") + 8;
        uint32_t length = 0;
        std::memcpy(&length, file.data() + at - 4, 4);
        ASSERT_TRUE(TextureGroups_Load(file.data() + at, length, file.data(), file.size())) << GameFile_LastError();
        // With asynchronous loading off, a test can read the group's status and its texels
        // straight after texturegroup_load, without running frames in between.
        TextureLoadManager_State().asynchronous = false;
    }
    // Undoes SetUp roughly from the inside out. Groups go before the buffers because an added
    // group holds a count on the buffers its pages come from, and the graphics device goes last
    // because textures live on it.
    void TearDown() override
    {
        LogCapture_Set(nullptr);
        TextureGroups_Reset();
        Function_ClearAll();
        objects.reset();
        Buffer_FreeAll();
        GameFile_Release();
        // The working directory lies inside root, so the process steps out of it before the folder
        // is deleted.
        ASSERT_EQ(chdir(oldCwd.c_str()), 0);
        (void)std::system(("rm -rf '" + root + "'").c_str());
        SaveArea_Reset();
        GraphicsFixture::TearDown();
    }

    // Runs a script function by name and returns the error it raised. The arguments are freed
    // here, so a value can be passed only once. The result goes to the caller when a pointer is
    // given, and is freed otherwise.
    static std::string Call(const char* name, std::vector<RValue> args, RValue* result = nullptr)
    {
        RValue r;
        const std::string raised = Builtin_Invoke(name, args, &r);
        for (RValue& v : args) ValueFree(&v);
        if (result) *result = r;
        else ValueFree(&r);
        return raised;
    }
    // texturegroup_add; the error it raised, "" when none.
    static std::string Add(const std::string& name, RValue images, RValue definition)
    {
        // Passes images and definition on to Call, which frees them. A second group made from the
        // same data needs freshly built values, which is why the tests build the image array anew
        // for every add.
        return Call("texturegroup_add", {S(name), images, definition});
    }
    static bool Delete(const std::string& name)
    {
        RValue r;
        // An error raised by the function is dropped here. Only the returned value counts, true
        // when a group was deleted.
        Call("texturegroup_delete", {S(name)}, &r);
        return RValue_ToBool(&r);
    }
    static const TextureGroup& Group(const std::string& name)
    {
        // An unknown name records a test failure and returns an empty group, so the calling test
        // can go on without following a null pointer.
        static const TextureGroup none;
        const TextureGroup* g = TextureGroup_Get(TextureGroup_Find(name.c_str()));
        EXPECT_NE(g, nullptr) << name;
        return g ? *g : none;
    }
    // Compares whole lines, so the expected text must carry its newline and match exactly.
    static bool Logged(const std::string& line) { return std::find(g_lines.begin(), g_lines.end(), line) != g_lines.end(); }
};

// Walks the table through adds and deletes. With 5 to 9 added, deleting "c" (7) and then "d" (6)
// makes "e" take 6 and "f" take 7, after which "g" goes on at 8, a slot that was not used before.
TEST_F(TextureGroupAddTest, TheTableGrowsByFiveAndHandsOutTheLastDeletedIndexFirst)
{
    ASSERT_EQ(TextureGroup_Count(), 5);
    // name, then the index it should get (-1: delete it instead).
    const std::vector<std::pair<std::string, int32_t>> steps = {
        {"a", 5}, {"b", 6}, {"c", 7}, {"b", -1}, {"d", 6}, {"c", -1}, {"d", -1}, {"e", 6}, {"f", 7}, {"g", 8}, {"h", 9}, {"i", 10},
    };
    for (const auto& [name, index] : steps) {
        SCOPED_TRACE(name + " " + std::to_string(index));
        if (index < 0) {
            EXPECT_TRUE(Delete(name));
            // The second delete shows that the name is gone from the table and not merely marked,
            // since the lookup has to fail.
            EXPECT_FALSE(Delete(name));
            continue;
        }
        // A single file name, not an array: one texture.
        ASSERT_EQ(Add(name, S("sheet.png"), S("{}")), "");
        EXPECT_EQ(TextureGroup_Find(name.c_str()), index);
        EXPECT_EQ(Group(name).textures.size(), 1u);
        EXPECT_EQ(Group(name).loadType, TEXGROUP_LOAD_ADDED);
        // The count is the size of the table, free slots included. The first add raises it from 5
        // to 10, indices up to 9 fit in that, and "i" at index 10 raises it to 15.
        EXPECT_EQ(TextureGroup_Count(), index < 10 ? 10 : 15);
    }
    // Groups of the file and names no group has are not deleted.
    EXPECT_FALSE(Delete("file3"));
    // A refused delete must leave the file's group in place at its index.
    EXPECT_NE(TextureGroup_Get(3), nullptr);
    EXPECT_FALSE(Delete("nothing"));
    // Index 6 is handed out three times in this test, with a delete before each reuse, so the
    // warning about a slot still in use must not appear.
    EXPECT_FALSE(Logged("Trying to reuse texture group ID 6 which is still in use!\n"));
}

TEST_F(TextureGroupAddTest, JsonTextAndAStructMakeTheSameSprites)
{
    // Covers defaults, swapped box edges and a frame entry that is a plain number. The %T mark
    // stands in for a texture index that is known only after a group has been added.
    const std::string json = R"({"sprites": {
        "s_walk": {"width": 8, "height": 8, "xoffset": 4, "yoffset": 7, "frame_speed": 12, "frame_type": 1, "rotated_bounds": true,
                   "bbox_left": 6, "bbox_right": 1, "bbox_top": 0, "bbox_bottom": 1,
                   "frames": [{"x": 0, "y": 0}, 5, {"tp": 1, "x": 8, "w": 4, "x_offset": 2, "crop_width": 4, "original_width": 9}],
                   "collision_masks": [[1, 2], [3, 4]]},
        "s_panel": {"width": 5, "height": 5, "bbox_kind": 2, "frames": [{"texture": %T, "y": 1, "h": 4, "crop_height": 4}],
                    "nineslice": {"left": 1, "right": 2, "top": 1, "bottom": 1, "tilemode_centre": 1, "tilemode_top": 2},
                    "messages": [{"frame": 0, "message": "hello"}], "frame_info": [{"frame": 0, "duration": 2, "image_index": 0}]},
        "s_empty": {}
    }})";
    int32_t sheet = -1;
    Buffer_Create(int(png.size()), 0, 1, &sheet);
    Buffer_Get(sheet)->WriteBytes(png.data(), 1, int(png.size()));
    // The struct names the first texture of the JSON group directly.
    ASSERT_EQ(Add("byjson", Arr({S("sheet.png"), RValue_Ref(REFTAG_BUFFER, sheet)}), S("{}")), "");
    // Adding the group once with an empty definition reveals which texture index its first page
    // gets. The group is then deleted and added again with that number in its text.
    const int32_t direct = Group("byjson").textures[0];
    ASSERT_TRUE(Delete("byjson"));
    std::string text = json;
    text.replace(text.find("%T"), 2, std::to_string(direct));
    // The slot freed by the delete is made again for the new group's first page.
    ASSERT_EQ(Add("byjson", Arr({S("sheet.png"), RValue_Ref(REFTAG_BUFFER, sheet)}), S(text)), "");
    // The rest of the test depends on the page getting the same index again. If it did not,
    // s_panel would name a texture other than the one meant.
    ASSERT_EQ(Group("byjson").textures[0], direct);
    // Holds the same data as the JSON with members in a different order, so equal results also
    // show that member order does not matter. The texture number still points at the page of
    // "byjson".
    RValue definition = Obj({{"sprites",
                              Obj({{"s_walk", Obj({{"frames", Arr({Obj({{"y", N(0)}, {"x", N(0)}}), N(5),
                                                                    Obj({{"original_width", N(9)}, {"crop_width", N(4)}, {"x_offset", N(2)},
                                                                         {"w", N(4)}, {"x", N(8)}, {"tp", N(1)}})})},
                                                   {"collision_masks", Arr({Arr({N(1), N(2)}), Arr({N(3), N(4)})})},
                                                   {"bbox_bottom", N(1)}, {"bbox_top", N(0)}, {"bbox_right", N(1)}, {"bbox_left", N(6)},
                                                   {"rotated_bounds", RValue_Bool(true)}, {"frame_type", N(1)}, {"frame_speed", N(12)},
                                                   {"yoffset", N(7)}, {"xoffset", N(4)}, {"height", N(8)}, {"width", N(8)}})},
                                   {"s_empty", Obj({})},
                                   {"s_panel", Obj({{"frame_info", Arr({Obj({{"image_index", N(0)}, {"duration", N(2)}, {"frame", N(0)}})})},
                                                    {"messages", Arr({Obj({{"message", S("hello")}, {"frame", N(0)}})})},
                                                    {"nineslice", Obj({{"tilemode_top", N(2)}, {"tilemode_centre", N(1)}, {"bottom", N(1)},
                                                                       {"top", N(1)}, {"right", N(2)}, {"left", N(1)}})},
                                                    {"frames", Arr({Obj({{"crop_height", N(4)}, {"h", N(4)}, {"y", N(1)},
                                                                         {"texture", N(direct)}})})},
                                                    {"bbox_kind", N(2)}, {"height", N(5)}, {"width", N(5)}})}})}});
    ASSERT_EQ(Add("bystruct", Arr({S("sheet.png"), RValue_Ref(REFTAG_BUFFER, sheet)}), definition), "");
    const TextureGroup& a = Group("byjson");
    const TextureGroup& b = Group("bystruct");
    ASSERT_EQ(a.sprites.size(), 3u);
    ASSERT_EQ(b.sprites.size(), 3u);
    std::vector<std::string> fromJson, fromStruct;
    for (size_t i = 0; i < 3; ++i) {
        fromJson.push_back(Describe(a.sprites[i]));
        std::string d = Describe(b.sprites[i]);
        // The frames name their own group's pages.
        for (size_t t = 0; t < 2; ++t) {
            // Both texts end the way Describe ends a frame. The leading comma in the search makes
            // the whole number match, so index 2 is not found inside 12.
            const std::string mine = std::to_string(b.textures[t]) + ",]", theirs = std::to_string(a.textures[t]) + ",]";
            // Replacing starts one past the comma that was matched. s_panel already names a page
            // of "byjson", so its text needs no change and is not touched.
            for (size_t at = d.find("," + mine); at != std::string::npos; at = d.find("," + mine, at + 1))
                d.replace(at + 1, mine.size(), theirs);
        }
        fromStruct.push_back(d);
    }
    EXPECT_EQ(fromJson, fromStruct);
    // What the definition says, read from the JSON group.
    const CSprite *walk = nullptr, *panel = nullptr;
    // The list contains -1 for s_empty, so the sprite is tested for null before its name is read.
    for (int32_t i : a.sprites) {
        const CSprite* s = Sprite_Get(i);
        if (s && std::strcmp(s->name, "s_walk") == 0) walk = s;
        if (s && std::strcmp(s->name, "s_panel") == 0) panel = s;
    }
    ASSERT_TRUE(walk && panel);
    EXPECT_NE(std::find(a.sprites.begin(), a.sprites.end(), -1), a.sprites.end()) << "s_empty makes nothing";
    const std::string t0 = std::to_string(a.textures[0]), t1 = std::to_string(a.textures[1]);
    const auto frameOf = [](const CSprite* s, int f) {
        std::string out;
        for (int k = 0; k <= TexturePageEntry::TEXTURE; ++k) out += std::to_string(s->frameEntries[f]->Get(TexturePageEntry::Field(k))) + ",";
        return out;
    };
    // Three frame entries give two frames, because the plain number 5 is skipped without taking up
    // a frame.
    ASSERT_EQ(walk->numFrames, 2);
    // x, y, w, h, x offset, y offset, crop w, crop h, full w, full h, texture.
    EXPECT_EQ(frameOf(walk, 0), "0,0,8,8,0,0,8,8,8,8," + t0 + ",");
    // Only what the entry names differs from the sprite's 8 x 8 size: w, x offset, crop width and
    // full width are given, while h, crop height and full height fall back to 8. Its "tp" of 1
    // selects the group's second page.
    EXPECT_EQ(frameOf(walk, 1), "8,0,4,8,2,0,4,8,9,8," + t1 + ",");
    // The missing w falls back to the sprite's width of 5, while h and crop height are the given
    // 4. The full size stays 5 x 5.
    EXPECT_EQ(frameOf(panel, 0), "0,1,5,4,0,0,5,4,5,5," + std::to_string(direct) + ",");
    // The order is left, top, right, bottom. The definition gives left 6 and right 1, and the
    // sprite holds them the right way round.
    EXPECT_EQ((std::vector<float>(walk->bbox, walk->bbox + 4)), (std::vector<float>{1, 0, 6, 1}));
    EXPECT_EQ(walk->collisionKind, SPRITE_COLLISION_ROTATED);
    EXPECT_EQ(walk->playbackSpeed, 12);
    EXPECT_EQ(walk->playbackSpeedType, 1);
    // The origin is (4, 7) in an 8 x 8 sprite. The farthest corners are the top two, the square
    // root of 16 + 49 away, about 8.06, so 9 is the smallest whole radius that reaches them.
    EXPECT_EQ(walk->radius, 9);
    ASSERT_EQ(walk->maskCount, 2);
    EXPECT_TRUE(walk->separateMasks);
    // Two bytes make a full mask here because masks cover the bounding box, not the sprite: the
    // box is 6 wide and 2 high, which is one byte for each of two rows.
    EXPECT_EQ((std::vector<uint8_t>(walk->masks[1].bytes, walk->masks[1].bytes + 2)), (std::vector<uint8_t>{3, 4}));
    ASSERT_NE(panel->nineSlice, nullptr);
    EXPECT_TRUE(panel->nineSlice->enabled);
    // The array order is fixed: the top mode lands at index 1 and the centre mode at index 4.
    // Modes that were not given stay 0.
    EXPECT_EQ((std::vector<int32_t>(panel->nineSlice->tilemode, panel->nineSlice->tilemode + 5)), (std::vector<int32_t>{0, 2, 0, 0, 1}));
    EXPECT_EQ(g_lines, std::vector<std::string>{}) << "a clean definition logs nothing";
    // Two groups are alive and each uses the buffer for one page. The count taken by the first
    // "byjson" was given back when that group was deleted.
    EXPECT_EQ(Buffer_Get(sheet)->m_refCount.load(), 2);
}

// Gives only a size and a kind, so the box covers the whole sprite, and compares the generated
// mask with a picture bit by bit.
TEST_F(TextureGroupAddTest, EllipseAndDiamondKindsSetTheBitsOfTheirShape)
{
    struct Row {
        const char* name;
        int kind, width, height;
        std::vector<std::string> rows;   // '#' a set bit, over the whole box
    } rows[] = {
        {"ellipse 5 x 5", 2, 5, 5, {".###.", "#####", "#####", "#####", ".###."}},
        {"ellipse 1 x 1", 2, 1, 1, {"#"}},
        {"ellipse 9 x 3", 2, 9, 3, {".#######.", "#########", ".#######."}},
        {"diamond 3 x 3", 3, 3, 3, {".#.", "###", ".#."}},
        {"diamond 5 x 5", 3, 5, 5, {"..#..", ".###.", "#####", ".###.", "..#.."}},
        {"other kind 7", 7, 3, 2, {"...", "..."}},
    };
    // Numbers the groups, since a name already in the table would be refused. The same text also
    // names the sprite.
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string group = "shapes" + std::to_string(n++);
        const std::string def = "{\"sprites\": {\"" + group + "\": {\"width\": " + std::to_string(row.width) + ", \"height\": " +
                                std::to_string(row.height) + ", \"bbox_kind\": " + std::to_string(row.kind) + ", \"frames\": [{}]}}}";
        ASSERT_EQ(Add(group, S("sheet.png"), S(def)), "");
        const CSprite* s = Sprite_Get(Group(group).sprites.at(0));
        ASSERT_NE(s, nullptr);
        // A kind outside the known shapes still produces one mask, but with no bit set, as the row
        // for kind 7 expects.
        ASSERT_EQ(s->maskCount, 1);
        std::vector<std::string> seen;
        for (int y = 0; y < row.height; ++y) {
            std::string line;
            // Reads the mask through the sprite's own collision test instead of decoding its
            // bytes, so the test does not depend on how bits are packed.
            for (int x = 0; x < row.width; ++x) line += s->MaskCollision(float(x), float(y), s->masks[0].bytes, 1, 1, false) ? '#' : '.';
            seen.push_back(line);
        }
        EXPECT_EQ(seen, row.rows);
    }
}

// Each row breaks one thing in a definition and checks the logged message together with what
// remains of the sprite. Box sizes count both edges, so edges 0 and 100000 are reported as 100001.
TEST_F(TextureGroupAddTest, DefinitionProblemsAreLoggedAndTheSpriteIsMadeFromTheRest)
{
    struct Row {
        std::string sprite;   // the members of sprite "s"
        std::string line;     // the logged problem
        int frames;           // frames of the sprite made
        int texture;          // frame 0's texture: -1 none, 0 the group's first, -2 not checked
    } rows[] = {
        {R"("width": 4, "height": 4, "speed": 3, "frames": [{}])", R"(unknown sprite definition key "speed" for sprite "s")", 1, 0},
        {R"("frames": 3)", R"(sprite "s" frames entry should be an array)", 0, -2},
        {R"("frames": [{"tp": 2}, {"tp": 0}])", R"(sprite "s" frame "tp" 2 is not one of the group's 1 textures)", 2, -1},
        {R"("frames": [{"tp": -1}])", R"(sprite "s" frame "tp" -1 is not one of the group's 1 textures)", 1, -1},
        {R"("frames": [{"texture": 30000}])", R"(sprite "s" frame "texture" 30000 names no texture)", 1, -1},
        {R"("frames": [{"texture": 70000}])", R"(sprite "s" frame "texture" 70000 names no texture)", 1, -1},
        {R"("frames": [{"u": 1}])", R"(unknown frame definition key "u" for sprite "s")", 1, 0},
        {R"("frames": [{"x": "left"}])", R"(value of "x" for sprite "s" is not a number)", 1, 0},
        {R"("frames": [{"w": 40000}])", R"(value of "w" for sprite "s" is out of range)", 1, 0},
        {R"("width": 1e12, "frames": [{}])", R"(value of "width" for sprite "s" is out of range)", 1, 0},
        {R"("nineslice": 3)", R"(sprite "s" nineslice entry should be a struct)", 0, -2},
        {R"("nineslice": {"middle": 1})", R"(unknown nineslice definition key "middle" for sprite "s")", 0, -2},
        {R"("messages": 1)", R"(sprite "s" messages entry should be an array)", 0, -2},
        {R"("messages": [{"frame": 3, "text": "a"}])", R"(unknown broadcast message definition key "text" for sprite "s")", 0, -2},
        {R"("frame_info": [{"speed": 1}])", R"(unknown frame info definition key "speed" for sprite "s")", 0, -2},
        {R"("collision_mask": 5)", R"(sprite "s" collision_mask entry should be an array)", 0, -2},
        {R"("collision_masks": {})", R"(sprite "s" collision_masks entry should be an array)", 0, -2},
        {R"("width": 8, "height": 1, "frames": [{}, {}], "collision_masks": [[1], 7])", R"(sprite "s" collision_masks element 1 should be an array)", 2, 0},
        {R"("width": 8, "height": 1, "frames": [{}, {}, {}], "collision_masks": [[1], [2]])", R"(error unexpected number of masks for sprite "s" expected 3 got 2)", 3, 0},
        {R"("width": 8, "height": 2, "collision_mask": [255])", R"(error unexpected size of mask 0 for sprite "s" expected 2 got 1)", 0, -2},
        {R"("width": 8, "height": 1, "collision_mask": ["a"])", R"(sprite "s" mask 0 element 0 is not a number)", 0, -2},
        {R"("width": 8, "height": 8, "bbox_kind": 4)", R"(error unable to set a spine collision for sprite "s")", 0, -2},
        {R"("bbox_right": 100000, "bbox_bottom": 100000, "bbox_kind": 2)", R"(error bounding box 100001 x 100001 of sprite "s" is too large for masks)", 0, -2},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sprite);
        g_lines.clear();
        const std::string group = "bad" + std::to_string(n++);
        // A faulty member is logged but raises nothing, so the add has to return an empty error.
        EXPECT_EQ(Add(group, S("sheet.png"), S("{\"sprites\": {\"s\": {" + row.sprite + "}}}")), "");
        EXPECT_TRUE(Logged(row.line + "\n")) << ::testing::PrintToString(g_lines);
        const CSprite* s = Sprite_Get(Group(group).sprites.at(0));
        ASSERT_NE(s, nullptr);
        // A bad page number does not drop its frame. With "tp" 2 and 0 in a group of one page,
        // both frames exist and the first has texture -1.
        EXPECT_EQ(s->numFrames, row.frames);
        if (row.texture != -2) {
            EXPECT_EQ(s->frameEntries[0]->Get(TexturePageEntry::TEXTURE), row.texture < 0 ? -1 : Group(group).textures[0]);
        }
    }
    // A sprite value that is not a struct is skipped; an unknown top-level
    // key raises the last problem once the sprites are made.
    g_lines.clear();
    // The raised text has no newline, while the logged form checked below does.
    EXPECT_EQ(Add("top", S("sheet.png"), S(R"({"sprites": {"s_num": 4, "s_ok": {"width": 2}}, "extra": 1})")), "unknown texture group style key extra");
    EXPECT_TRUE(Logged("sprite definition for \"s_num\" must be a struct\n"));
    EXPECT_TRUE(Logged("unknown texture group style key extra\n"));
    // A value that is not a struct leaves no entry in the list at all, unlike an empty struct,
    // which leaves -1. Only s_ok is counted.
    EXPECT_EQ(Group("top").sprites.size(), 1u);
    EXPECT_GE(Sprite_Find("s_ok"), 0);
    // A top level that is not a struct defines nothing.
    EXPECT_EQ(Add("list", S("sheet.png"), S("[1, 2]")), "");
    EXPECT_TRUE(Group("list").sprites.empty());
}

// Checks how far an add gets before it raises: pages are added one at a time before the definition
// is read, and the group stays in the table with the pages it had by then.
TEST_F(TextureGroupAddTest, RefusalsRaiseAndKeepWhatWasMade)
{
    ASSERT_EQ(Add("taken", S("sheet.png"), S("{}")), "");
    int32_t freed = -1;
    Buffer_Create(4, 0, 1, &freed);
    // Creating and then freeing a buffer leaves an index that was once valid but names no buffer
    // any more.
    Buffer_Free(freed);
    struct Row {
        std::string name;
        RValue images;
        std::string definition, error;
        size_t texturesKept;   // of the group made before the error (-1: no group)
    };
    std::vector<Row> rows;
    // Names are compared without regard to case, so "TAKEN" collides with "taken". No group is
    // made, which the -1 marks.
    rows.push_back({"TAKEN", S("sheet.png"), "{}", "texturegroup_add(): error - texture group with name \"TAKEN\" already exists\n", size_t(-1)});
    // The first page was added before the missing file was reached, so one texture remains.
    rows.push_back({"missing", Arr({S("sheet.png"), S("nope.png")}), "{}", "unable to find texture nope.png\n", 1});
    rows.push_back({"freed", RValue_Ref(REFTAG_BUFFER, freed), "{}", "invalid buffer reference", 0});
    rows.push_back({"sprite", RValue_Ref(REFTAG_SPRITE, 0), "{}", "invalid buffer reference", 0});
    // The images are handled before the text is parsed, so even broken JSON leaves one page.
    rows.push_back({"json", S("sheet.png"), "{\"sprites\": ", "json parsing error - ", 1});
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string error = Add(row.name, row.images, S(row.definition));
        // Only the beginning is compared, because the JSON message continues with details from the
        // parser.
        EXPECT_EQ(error.substr(0, row.error.size()), row.error);
        // Looking up "TAKEN" would find the earlier group "taken", which says nothing about this
        // row.
        if (row.texturesKept == size_t(-1)) continue;
        EXPECT_EQ(Group(row.name).textures.size(), row.texturesKept);
    }
}

TEST_F(TextureGroupAddTest, PagesLoadFromFilesAndBuffersAndDeleteTakesEverything)
{
    int32_t buffer = -1;
    Buffer_Create(int(png.size()), 0, 1, &buffer);
    Buffer_Get(buffer)->WriteBytes(png.data(), 1, int(png.size()));
    const std::string def = R"({"sprites": {"s_red": {"width": 8, "height": 8, "frames": [{"tp": 0}]},
                                            "s_blue": {"width": 8, "height": 8, "frames": [{"tp": 1, "x": 8}]}}})";
    ASSERT_EQ(Add("paged", Arr({S("sheet.png"), RValue_Ref(REFTAG_BUFFER, buffer)}), S(def)), "");
    const TextureGroup& g = Group("paged");
    // The lists are copied because the group is deleted further down, while its old indices are
    // still needed to check that their slots are empty.
    const std::vector<int32_t> textures = g.textures, sprites = g.sprites;
    ASSERT_EQ(textures.size(), 2u);
    EXPECT_EQ(Buffer_Get(buffer)->m_refCount.load(), 1);
    // Adding a group only registers its pages. They are not loaded until texturegroup_load is
    // called.
    for (int32_t t : textures) EXPECT_FALSE(Texture_PageLoaded(t));
    RValue r;
    Call("texturegroup_load", {S("paged"), N(0)}, &r);
    EXPECT_EQ(RValue_ToReal(&r), 0);
    Call("texturegroup_get_status", {S("paged")}, &r);
    EXPECT_EQ(RValue_ToReal(&r), 2);
    // Both pages hold the PNG: texel (12, 4) blue.
    for (int32_t t : textures) {
        uint8_t* px = GPUTexture_ReadPixels(Texture_Get(t), 12, 4, 1, 1);
        ASSERT_NE(px, nullptr);
        EXPECT_EQ((std::vector<uint8_t>(px, px + 4)), (std::vector<uint8_t>{0, 0, 255, 255}));
        // The pixels come back in memory the caller owns and has to release with free.
        std::free(px);
    }
    // Drawn through the group's page: the blue half at the window's top left.
    Sprite_Get(sprites[1])->DrawSimple(0, 0, 0);
    // Drawing is batched, so the batch must be flushed before the window's pixels are read.
    Graphics_FlushBatch();
    // Pixel (3, 3) lies inside the 8 x 8 sprite drawn at the corner. Read as one number, blue is
    // the third byte and alpha the top one, the same colour as the bytes 0, 0, 255, 255 above.
    EXPECT_EQ(pixels()[3 * W + 3], 0xFFFF0000u);

    ASSERT_TRUE(Delete("PAGED"));
    EXPECT_FALSE(Delete("paged"));
    EXPECT_EQ(TextureGroup_Find("paged"), -1);
    for (int32_t s : sprites) EXPECT_EQ(Sprite_Get(s), nullptr);
    EXPECT_EQ(Sprite_Find("s_red"), -1);
    for (int32_t t : textures) EXPECT_EQ(Texture_Get(t), nullptr);
    // The buffer itself outlives the group. Deleting the group gives back its count, and the
    // buffer can still be looked up afterwards.
    EXPECT_EQ(Buffer_Get(buffer)->m_refCount.load(), 0);
    EXPECT_FALSE(Logged("Decrementing buffer ref count to less than zero\n"));
}

} // namespace
} // namespace texture_group_add_test
