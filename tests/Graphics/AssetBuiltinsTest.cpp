// The asset built-ins that rebuild sprite boxes and masks, reload sprites
// and sprite fonts, and describe tile-set textures, called as the
// interpreter calls them on lavapipe: the boxes, masks and crops they leave,
// their answers, and their error texts.
#include "Files/Graphics/FontInternal.h"
#include "Files/Graphics/Graphics.h"
#include "Files/Script/Script.h"
#include "tests/Graphics/ObjectLayer.h"
#include "tests/Graphics/RunTimeSprite.h"
#include "tests/Graphics_API/DirectX11/GraphicsFixture.h"
#include "tests/support/BuiltinInvoke.h"

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace asset_builtins_test {
namespace {

RValue N(double d) { return RValue_Number(d); }
// Makes a string value for an argument list. It needs releasing, which Call does for the arguments
// it is given.
RValue S(const char* text)
{
    RValue v = RValue_Undefined();
    RValue_SetString(&v, text);
    return v;
}

// Sets up the graphics device, then the object layer, then the built-ins under test. TearDown goes
// the other way, so fonts and functions are gone before the layers they work on.
class AssetBuiltinsTest : public GraphicsFixture {
protected:
    void SetUp() override
    {
        GraphicsFixture::SetUp();
        objects = std::make_unique<ObjectLayerUp>();
        Sprite_InitAssetFunctions(SPRITE_RUN_QUERIES);
        Sprite_InitAssetFunctions(SPRITE_RUN_CHANGES);
        Font_InitAssetFunctions(FONT_RUN_FONTS);
        static const BuiltinFunction kTilesets[] = {{"tileset_get_texture", F_TilesetGetTexture, 1},
                                                    {"tileset_get_uvs", F_TilesetGetUvs, 1}};
        Function_AddTable(kTilesets);
    }
    void TearDown() override
    {
        Fonts_FreeAll();
        Function_ClearAll();
        objects.reset();
        GraphicsFixture::TearDown();
    }
    // Held by pointer so that TearDown can end it while the graphics device is still up.
    std::unique_ptr<ObjectLayerUp> objects;

    // Calls a built-in with numbers (or the values given); the error text it
    // raised, "" when none; the result in *out when asked.
    static std::string Call(const char* name, std::vector<RValue> args, RValue* out = nullptr)
    {
        RValue result;
        const std::string error = Builtin_Invoke(name, args, &result);
        // With `out` the result passes to the caller, who then has to release it if it holds a
        // string; otherwise it is freed here.
        if (out) *out = result;
        else ValueFree(&result);
        // The arguments are used up by the call, so callers pass values made for it.
        for (RValue& v : args) ValueFree(&v);
        return error;
    }

    // An 8 x 8 sprite of `frames` frames. Frame 0: opaque red on x 2..5,
    // y 1..3, alpha 0x80 at (6, 6) and 0x81 at (7, 6). Frame 1: opaque
    // green at (0, 7) alone.
    static CSprite* Pattern(const char* name, int frames)
    {
        // Pixels are packed with alpha in the top byte and red in the lowest, so 0xFF0000FF is
        // opaque red.
        return RunTimeSprite_Make(name, frames, 8, 8, [](int f, int x, int y) -> uint32_t {
            if (f == 1) return x == 0 && y == 7 ? 0xFF00FF00u : 0;
            if (x >= 2 && x <= 5 && y >= 1 && y <= 3) return 0xFF0000FFu;
            // Alpha 128 here and 129 beside it lie on either side of a tolerance of 128, which
            // shows whether the comparison is "above" or "at least".
            if (y == 6 && x == 6) return 0x800000FFu;
            if (y == 6 && x == 7) return 0x810000FFu;
            return 0;
        });
    }
    // A frame's mask over the mask box, '#' solid, a row a string.
    static std::vector<std::string> MaskRows(const CSprite* s, int frame)
    {
        std::vector<std::string> rows;
        const uint8_t* mask = s->GetCollisionMask(frame);
        // A sprite that collides by its box alone has no mask. The empty answer matches the empty
        // lists in the tables below.
        if (!mask) return rows;
        for (int64_t r = 0; r < s->MaskHeight(); ++r) {
            std::string row;
            // Eight pixels share a byte, the leftmost in the highest bit: column 0 is bit 7 of
            // byte 0, and column 9 is bit 6 of byte 1. Rows are MaskRowBytes apart.
            for (int64_t c = 0; c < s->MaskWidth(); ++c) row += (mask[r * s->MaskRowBytes() + c / 8] >> (7 - (c & 7))) & 1 ? '#' : '.';
            rows.push_back(row);
        }
        return rows;
    }
    // Left, top, right and bottom, with both ends inside the box, so {0, 0, 0, 0} is still one
    // pixel.
    static std::array<float, 4> Box(const CSprite* s) { return {s->bbox[0], s->bbox[1], s->bbox[2], s->bbox[3]}; }
};

TEST_F(AssetBuiltinsTest, CollisionMaskRebuildsTheBoxAndTheMasks)
{
    // The numbers stand in the order the built-in takes them after the sprite: separate masks or
    // one for all, box mode (0 automatic, 1 full image, 2 manual), the box, the shape (0 precise,
    // 1 rectangle, 2 ellipse, 3 diamond) and the alpha tolerance.
    struct Row {
        const char* what;
        int frames;
        double sep, mode, left, top, right, bottom, kind, tolerance;
        // The box sets the size of the mask as well. {2, 1, 7, 6} gives 7 - 2 + 1 = 6 columns and
        // as many rows, and the mask's first cell is the pixel at (2, 1).
        std::array<float, 4> box;
        int collision;
        std::vector<std::string> frame0, frame1;   // empty: no mask
    } rows[] = {
        {"automatic, tolerance 0", 1, 1, 0, 0, 0, 0, 0, 0, 0, {2, 1, 7, 6}, SPRITE_COLLISION_PRECISE,
         {"####..", "####..", "####..", "......", "......", "....##"}, {}},
        // 128 << 24 does not fit an int32: alpha 0x80 is not above it, 0x81 is.
        {"automatic, tolerance 128", 1, 1, 0, 0, 0, 0, 0, 0, 128, {2, 1, 7, 6}, SPRITE_COLLISION_PRECISE,
         {"####..", "####..", "####..", "......", "......", ".....#"}, {}},
        {"automatic, tolerance 255 leaves nothing", 1, 1, 0, 0, 0, 0, 0, 0, 255, {0, 0, 0, 0}, SPRITE_COLLISION_PRECISE, {"."}, {}},
        {"a tolerance above 255 is 255", 1, 1, 0, 0, 0, 0, 0, 0, 300, {0, 0, 0, 0}, SPRITE_COLLISION_PRECISE, {"."}, {}},
        {"full image", 1, 1, 1, 0, 0, 0, 0, 0, 0, {0, 0, 7, 7}, SPRITE_COLLISION_PRECISE,
         {"........", "..####..", "..####..", "..####..", "........", "........", "......##", "........"}, {}},
        {"manual box clamped to the frame", 1, 1, 2, -5, -5, 20, 20, 0, 0, {0, 0, 7, 7}, SPRITE_COLLISION_PRECISE,
         {"........", "..####..", "..####..", "..####..", "........", "........", "......##", "........"}, {}},
        {"rectangle: the box alone", 1, 1, 2, 1, 1, 4, 4, 1, 0, {1, 1, 4, 4}, SPRITE_COLLISION_BOX, {}, {}},
        // Top 10 and bottom 2 swap; a shape's box is not clamped.
        {"ellipse with top below bottom", 1, 1, 2, 0, 10, 0, 2, 2, 0, {0, 2, 0, 10}, SPRITE_COLLISION_PRECISE,
         {"#", "#", "#", "#", "#", "#", "#", "#", "#"}, {}},
        {"ellipse of one pixel", 1, 1, 2, 3, 3, 3, 3, 2, 0, {3, 3, 3, 3}, SPRITE_COLLISION_PRECISE, {"#"}, {}},
        {"diamond of 3 x 3", 1, 1, 2, 0, 0, 2, 2, 3, 0, {0, 0, 2, 2}, SPRITE_COLLISION_PRECISE, {".#.", "###", ".#."}, {}},
        {"separate masks", 2, 1, 0, 0, 0, 0, 0, 0, 0, {0, 1, 7, 7}, SPRITE_COLLISION_PRECISE,
         {"..####..", "..####..", "..####..", "........", "........", "......##", "........"},
         {"........", "........", "........", "........", "........", "........", "#......."}},
        {"one mask for every frame", 2, 0, 0, 0, 0, 0, 0, 0, 0, {0, 1, 7, 7}, SPRITE_COLLISION_PRECISE,
         {"..####..", "..####..", "..####..", "........", "........", "......##", "#......."},
         {"..####..", "..####..", "..####..", "........", "........", "......##", "#......."}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new sprite for each row, so no box or mask is left over from the one before.
        CSprite* s = Pattern(row.what, row.frames);
        const int index = s->index;
        EXPECT_EQ(Call("sprite_collision_mask", {N(index), N(row.sep), N(row.mode), N(row.left), N(row.top), N(row.right), N(row.bottom),
                                                 N(row.kind), N(row.tolerance)}),
                  "");
        EXPECT_EQ(Box(s), row.box);
        EXPECT_EQ(s->collisionKind, row.collision);
        EXPECT_EQ(s->bboxMode, int(row.mode));
        EXPECT_EQ(MaskRows(s, 0), row.frame0);
        // With separate masks each frame shows its own pixels. With one mask both frames show the
        // pixels of the two together, so the last row has frame 1's pixel at the left.
        if (row.frames > 1) {
            EXPECT_EQ(MaskRows(s, 1), row.frame1);
        }
        // What the instances collide with follows.
        const SpriteMask* published = SpriteMask_Get(index);
        // The collision side reads its own record of the sprite, which has to be renewed along
        // with the sprite.
        ASSERT_NE(published, nullptr);
        EXPECT_EQ(published->left, int(row.box[0]));
        EXPECT_EQ(published->bottom, int(row.box[3]));
    }
}

// Automatic mode crops each owned entry to its frame's pixels with any alpha;
// a second call starts again from the whole frame.
TEST_F(AssetBuiltinsTest, AutomaticModeCropsTheOwnEntries)
{
    CSprite* s = Pattern("s_crop", 2);
    // If the second call began from the cropped entry, the offsets 2 and 1 would be applied twice.
    // The same numbers must come out both times.
    for (int call = 0; call < 2; ++call) {
        // The tolerance of 200 keeps the pixels with alpha 128 and 129 out of the mask, but the
        // crop below still has to include them.
        ASSERT_EQ(Call("sprite_collision_mask", {N(s->index), N(1), N(0), N(0), N(0), N(0), N(0), N(0), N(200)}), "");
        const TexturePageEntry* e0 = s->FrameEntry(0);
        const TexturePageEntry* e1 = s->FrameEntry(1);
        // Frame 0 has pixels from x 2 to 7 and y 1 to 6, so the crop is 6 by 6. The texture
        // position moves by the same (2, 1) that is stored as the offset for drawing.
        EXPECT_EQ((std::array<int, 6>{e0->Get(TexturePageEntry::X), e0->Get(TexturePageEntry::Y), e0->Get(TexturePageEntry::X_OFFSET),
                                      e0->Get(TexturePageEntry::Y_OFFSET), e0->Get(TexturePageEntry::CROP_WIDTH),
                                      e0->Get(TexturePageEntry::CROP_HEIGHT)}),
                  (std::array<int, 6>{2, 1, 2, 1, 6, 6}))
            << "call " << call;
        // Frame 1 shrinks to its one pixel at (0, 7); each frame gets its own crop.
        EXPECT_EQ((std::array<int, 4>{e1->Get(TexturePageEntry::X_OFFSET), e1->Get(TexturePageEntry::Y_OFFSET),
                                      e1->Get(TexturePageEntry::CROP_WIDTH), e1->Get(TexturePageEntry::CROP_HEIGHT)}),
                  (std::array<int, 4>{0, 7, 1, 1}));
        // The full size stays 8, since cropping alters what is stored for the frame and not how
        // large it counts.
        EXPECT_EQ(e0->Get(TexturePageEntry::FULL_WIDTH), 8);
    }
    // The cropped frame still draws where the whole frame would.
    Graphics_ClearColour(0xFF000000);
    s->DrawSimple(0, 10, 10);
    // Draws are batched, so they must be flushed before the pixels are read back.
    Graphics_FlushBatch();
    // Drawn at (10, 10), the crop starts at 10 + 2 = 12 and 10 + 1 = 11. The last two numbers are
    // one past the end: 12 + 6 = 18 and 11 + 6 = 17.
    EXPECT_EQ(bounds(pixels(), 0xFF000000), (std::vector<int>{12, 11, 18, 17}));
}

TEST_F(AssetBuiltinsTest, ManualBoxesAndPageEntries)
{
    // sprite_set_bbox: a manual sprite takes the box and its masks follow;
    // an automatic one keeps its own.
    CSprite* manual = Pattern("s_manual", 1);
    // Set directly on the sprite to put it into manual mode without a call that would also rebuild
    // its box.
    manual->bboxMode = BBOX_MODE_MANUAL;
    manual->collisionKind = SPRITE_COLLISION_PRECISE;
    CSprite* automatic = Pattern("s_auto", 1);
    const std::array<float, 4> automaticBox = Box(automatic);
    EXPECT_EQ(Call("sprite_set_bbox", {N(manual->index), N(2), N(2), N(3), N(6)}), "");
    // The automatic sprite raises no error either; the box is just not taken.
    EXPECT_EQ(Call("sprite_set_bbox", {N(automatic->index), N(2), N(2), N(3), N(6)}), "");
    EXPECT_EQ(Box(manual), (std::array<float, 4>{2, 2, 3, 6}));
    // The box covers x 2 to 3 and y 2 to 6. Of its five rows, y 2 and 3 still lie in the red
    // rectangle and the other three are clear.
    EXPECT_EQ(MaskRows(manual, 0), (std::vector<std::string>{"##", "##", "..", "..", ".."}));
    EXPECT_EQ(Box(automatic), automaticBox);
    EXPECT_EQ(SpriteMask_Get(manual->index)->top, 2);

    // sprite_get_tpe answers 0 for a real sub-image.
    RValue tpe;
    // Sub-image 3 of a sprite with one frame isn't an error either.
    EXPECT_EQ(Call("sprite_get_tpe", {N(manual->index), N(3)}, &tpe), "");
    EXPECT_EQ(tpe.Kind(), VALUE_NUMBER);
    EXPECT_EQ(tpe.real, 0);
}

TEST_F(AssetBuiltinsTest, ReplaceReloadsASpriteInPlace)
{
    // A 6 x 2 PNG of three 2 x 2 frames, made by PIL, as a "data:" URL.
    FILE* pipe = popen("/usr/bin/python3 -c \"from PIL import Image\nimport io, base64\nim = Image.new('RGBA', (6, 2), (0, 0, 0, 0))\n"
                       "im.putpixel((3, 1), (255, 0, 0, 255))\nb = io.BytesIO()\nim.save(b, 'PNG')\n"
                       "print('data:image/png;base64,' + base64.b64encode(b.getvalue()).decode())\"",
                       "r");
    ASSERT_NE(pipe, nullptr);
    char url[4096] = {};
    ASSERT_NE(fgets(url, sizeof url, pipe), nullptr);
    pclose(pipe);
    // Cuts the line end that print adds. If the line held nothing else, the search gives npos, and
    // npos + 1 is 0, which leaves an empty string.
    url[std::string(url).find_last_not_of("\n") + 1] = 0;

    CSprite* s = Pattern("s_target", 1);
    // Starts as a box so that the change to per-pixel collision can be seen.
    s->collisionKind = SPRITE_COLLISION_BOX;
    const int index = s->index;
    struct Row {
        const char* source;
        double frames, xOrigin;
        int answer, width, numFrames, xo;
    } rows[] = {
        {url, 3, 1, 1, 2, 3, 1},
        // Nothing to read: the sprite stays as it was.
        {"/nonexistent/none.png", 1, 5, 0, 2, 3, 1},
        {"https://example.invalid/x.png", 1, 5, 0, 2, 3, 1},
    };
    // The rows work on one sprite in turn. The two failing ones ask for an x origin of 5 and must
    // still find the width, frames and origin that the first row left.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.source);
        RValue answer;
        ASSERT_EQ(Call("sprite_replace", {N(index), S(row.source), N(row.frames), N(0), N(0), N(row.xOrigin), N(0)}, &answer), "");
        EXPECT_EQ(answer.Kind(), VALUE_REF);
        // The answer is a reference, but its index is 1 for success and 0 for failure, not the
        // index of the sprite.
        EXPECT_EQ(RValue_RefIndex(&answer), row.answer);
        EXPECT_EQ(s->width, row.width);
        EXPECT_EQ(s->numFrames, row.numFrames);
        EXPECT_EQ(s->xOrigin, row.xo);
        // Both directions are checked, since scripts that look the sprite up by name must still
        // reach the same slot.
        EXPECT_STREQ(Sprite_GetName(index), "s_target");
        EXPECT_EQ(Sprite_Find("s_target"), index);
        // Replaced sprites collide per pixel; the automatic box spans every
        // frame's opaque rectangle, (0, 0, 0, 0) for the empty frames.
        EXPECT_EQ(s->collisionKind, SPRITE_COLLISION_PRECISE);
        // The red pixel at (3, 1) of the strip falls in the second frame, at (1, 1). The empty
        // frames add (0, 0), which pulls the box out to the top left.
        EXPECT_EQ(Box(s), (std::array<float, 4>{0, 0, 1, 1}));
        EXPECT_EQ(MaskRows(s, 1), (std::vector<std::string>{"..", ".#"}));
    }
}

TEST_F(AssetBuiltinsTest, SpriteFontsAreRebuiltInTheirSlots)
{
    CSprite* glyphs = Pattern("s_glyphs", 2);
    const int sprite = glyphs->index;
    const int font = Font_AddSprite(sprite, 'a', false, 0);
    ASSERT_GE(font, 0);
    // Copied into a string before the replacement, so the later comparison doesn't depend on the
    // font's old storage.
    const std::string name = Font_GetName(font);
    RValue answer;
    ASSERT_EQ(Call("font_replace_sprite_ext", {N(font), N(sprite), S("XY"), N(1), N(2)}, &answer), "");
    EXPECT_EQ(answer.real, 1);
    // Looked up after the replacement, and again after the next one below, so no pointer to a font
    // is used once that font has been replaced.
    const CFont* f = Font_Get(font);
    ASSERT_NE(f, nullptr);
    // The two characters and the space the font gets, the slot's name kept.
    ASSERT_EQ(f->glyphs.size(), 3u);
    // The space stands first although "XY" doesn't contain it, so the font's own characters begin
    // at glyph 1.
    EXPECT_EQ(f->glyphs[0].character, ' ');
    EXPECT_EQ(f->glyphs[1].character, 'X');
    EXPECT_EQ(f->glyphs[2].character, 'Y');
    EXPECT_EQ(Font_GetName(font), name);
    // This form takes the code of the first character and counts up over the frames, where the
    // other one takes the characters as text.
    ASSERT_EQ(Call("font_replace_sprite", {N(font), N(sprite), N('0'), N(0), N(0)}, &answer), "");
    EXPECT_EQ(answer.real, 1);
    EXPECT_EQ(Font_Get(font)->glyphs[1].character, '0');
}

TEST_F(AssetBuiltinsTest, RefusalsAndTheirTexts)
{
    CSprite* plain = Pattern("s_plain", 1);
    CSprite* vector = Pattern("s_vector", 1);
    // Only the kind is changed, which is enough to reach the refusal; the sprite has no vector
    // data.
    vector->kind = SPRITE_KIND_SVG;
    CSprite* skeleton = Pattern("s_skeleton", 1);
    skeleton->kind = SPRITE_KIND_SKELETON;
    const int gone = Pattern("s_gone", 1)->index;
    ASSERT_TRUE(Sprite_Delete(gone));
    // The count is taken after the deletion, because the error texts quote it as the maximum.
    const int p = plain->index, v = vector->index, k = skeleton->index, count = Sprite_Count();
    const int font = Font_AddSprite(p, 'a', false, 0), deletedFont = Font_AddSprite(p, 'a', false, 0);
    ASSERT_TRUE(Font_Delete(deletedFont));
    // Argument numbers in these texts count from one. The same ending serves each built-in that
    // checks the sprite index 99.
    const std::string invalid = " argument 1 invalid reference to (sprite) - requested 99 max is " + std::to_string(count);
    // The cases differ in sprite, mode and kind alone, so the other arguments are fixed, with a
    // small box from (0, 0) to (1, 1).
    auto mask = [](int s, double mode, double kind) {
        return std::vector<RValue>{N(s), N(1), N(mode), N(0), N(0), N(1), N(1), N(kind), N(0)};
    };
    // The whole text is compared, so the wording counts. A deleted font is refused as
    // non-existing, while an index equal to the font count is an invalid reference. sprite_replace
    // gives the invalid reference text for a deleted sprite as well.
    struct Case {
        const char* name;
        std::vector<RValue> args;
        std::string error;
    } cases[] = {
        {"sprite_collision_mask", mask(v, 0, 0), "sprite_collision_mask: not supported for this sprite type"},
        {"sprite_collision_mask", mask(p, 0, 4), "sprite_collision_mask: kind cannot be bboxkind_spine for bitmap sprites"},
        {"sprite_collision_mask", mask(k, 0, 1),
         "sprite_collision_mask: bboxmode must be bboxmode_fullimage or bboxmode_manual for Spine sprites"},
        {"sprite_collision_mask", mask(k, 2, 2),
         "sprite_collision_mask: kind must be bboxkind_rectangular or bboxkind_spine for Spine sprites"},
        {"sprite_collision_mask", mask(99, 0, 0), "sprite_collision_mask" + invalid},
        {"sprite_get_tpe", {N(p), S("1")}, "sprite_get_tpe argument 2 should be a Real!"},
        {"sprite_get_tpe", {N(99), N(0)}, "sprite_get_tpe" + invalid},
        {"sprite_set_bbox", {N(99), N(0), N(0), N(1), N(1)}, "sprite_set_bbox" + invalid},
        {"sprite_replace", {N(99), S("x.png"), N(1), N(0), N(0), N(0), N(0)}, "sprite_replace" + invalid},
        {"sprite_replace", {N(gone), S("x.png"), N(1), N(0), N(0), N(0), N(0)},
         "sprite_replace argument 1 invalid reference to (sprite) - requested " + std::to_string(gone) + " max is " + std::to_string(count)},
        {"font_replace_sprite", {N(deletedFont), N(p), N(32), N(0), N(0)}, "Trying to replace non-existing font."},
        {"font_replace_sprite", {N(font), N(gone), N(32), N(0), N(0)}, "Trying to replace font from non-existing sprite."},
        {"font_replace_sprite_ext", {N(deletedFont), N(p), S("a"), N(0), N(0)}, "Trying to replace non-existing font."},
        {"font_replace_sprite_ext", {N(font), N(99), S("a"), N(0), N(0)}, "Trying to replace font from non-existing sprite."},
        {"font_replace_sprite_ext", {N(Font_Count()), N(p), S("a"), N(0), N(0)},
         "font_replace_sprite_ext argument 1 invalid reference to (font) - requested " + std::to_string(Font_Count()) + " max is " +
             std::to_string(Font_Count())},
        {"tileset_get_texture", {N(99)}, "Trying to get texture from non-existing tileset."},
        {"tileset_get_uvs", {N(-1)}, "Trying to get texture from non-existing tileset."},
    };
    for (Case& c : cases) EXPECT_EQ(Call(c.name, c.args), c.error) << c.name;
    // The refused mask calls changed nothing.
    EXPECT_EQ(plain->collisionKind, SPRITE_COLLISION_PRECISE);
    // The box the sprite was made with, around the pixels of frame 0. The refused kind must be
    // caught before any of the sprite's settings are written.
    EXPECT_EQ(Box(plain), (std::array<float, 4>{2, 1, 7, 6}));
}

} // namespace
} // namespace asset_builtins_test
