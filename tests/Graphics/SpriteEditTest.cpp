// Sprites copied and edited at run time, on lavapipe: what each operation
// leaves in the record (frame counts, sizes, boxes, masks, bitmaps, own
// textures and entries, the nine-slice), the pixels its textures hold when
// read back, which storage is shared and which is copied (deleting one sprite
// never takes the other's frames), and the refusals of the built-ins.
#include "Files/Graphics/Sprite.h"
#include "Files/Host/Log.h"
#include "Files/Script/Script.h"
#include "tests/Graphics/ObjectLayer.h"
#include "tests/Graphics/RunTimeSprite.h"
#include "tests/Graphics_API/DirectX11/GraphicsFixture.h"
#include "tests/support/LogCapture.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sprite_edit_test {
namespace {

std::vector<std::string> g_lines;
void KeepLine(const char* line) { g_lines.push_back(line); }

constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000, kClear = 0;

class SpriteEditTest : public GraphicsFixture {
protected:
    void SetUp() override
    {
        GraphicsFixture::SetUp();
        objects = std::make_unique<ObjectLayerUp>();
        g_lines.clear();
        LogCapture_Set(KeepLine);
    }
    void TearDown() override
    {
        LogCapture_Set(nullptr);
        Function_ClearAll();
        objects.reset();
        GraphicsFixture::TearDown();
    }
    std::unique_ptr<ObjectLayerUp> objects;
    std::vector<TexturePageEntry> fileEntries = std::vector<TexturePageEntry>(8);   // stand for the game file's

    static CSprite* RunTime(const char* name, int frames, int w, int h, const std::function<uint32_t(int, int, int)>& fill)
    {
        return RunTimeSprite_Make(name, frames, w, h, fill);
    }
    static CSprite* Solid(const char* name, int frames, int w, int h, std::vector<uint32_t> colours)
    {
        return RunTime(name, frames, w, h, [&](int f, int, int) { return colours[size_t(f) % colours.size()]; });
    }
    // A sprite as the game file gives it: frames on one shared page, the
    // entries not its own. Frame k is the 4 x 4 square at (4k, 0) of an 16 x 4
    // page whose squares are red, green, blue, and (last) clear with a red
    // 2 x 2 middle; its entry crops that frame to the middle.
    CSprite* FromFile(const char* name, int frames)
    {
        const uint32_t colours[3] = {kRed, kGreen, kBlue};
        std::vector<uint32_t> page(16 * 4, kClear);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 12; ++x) page[size_t(y * 16 + x)] = colours[x / 4];
        page[size_t(1 * 16 + 12)] = page[size_t(1 * 16 + 13)] = page[size_t(2 * 16 + 12)] = page[size_t(2 * 16 + 13)] = kRed;
        const int texture = Texture_CreateFromData(16, 4, page.data(), int64_t(page.size() * 4), 6);
        CSprite* s = Sprite_Get(Sprite_CreateNew(name));
        s->fromGameFile = true;
        s->numFrames = frames;
        s->width = s->height = 4;
        s->frameEntries = new const TexturePageEntry*[size_t(frames)];
        s->frameEntryCount = frames;
        for (int k = 0; k < frames; ++k) {
            TexturePageEntry& e = fileEntries[size_t(k)];
            e = TexturePageEntry{};
            e.Set(TexturePageEntry::X, 4 * k);
            for (auto f : {TexturePageEntry::WIDTH, TexturePageEntry::CROP_WIDTH, TexturePageEntry::FULL_WIDTH,
                           TexturePageEntry::HEIGHT, TexturePageEntry::CROP_HEIGHT, TexturePageEntry::FULL_HEIGHT})
                e.Set(f, 4);
            if (k == 3) {
                // The clear frame's page holds only its 2 x 2 middle, at (13, 1).
                e.Set(TexturePageEntry::X, 12);
                e.Set(TexturePageEntry::Y, 1);
                for (auto f : {TexturePageEntry::WIDTH, TexturePageEntry::CROP_WIDTH, TexturePageEntry::HEIGHT, TexturePageEntry::CROP_HEIGHT})
                    e.Set(f, 2);
                e.Set(TexturePageEntry::X_OFFSET, 1);
                e.Set(TexturePageEntry::Y_OFFSET, 1);
            }
            e.Set(TexturePageEntry::TEXTURE, texture);
            s->frameEntries[k] = &e;
        }
        s->bbox[2] = s->bbox[3] = 3;
        s->ComputeRadius();
        s->PublishMask();
        return s;
    }
    // The pixels of a sprite's frame as its own texture holds them, through its entry.
    static std::vector<uint32_t> FramePixels(const CSprite* s, int frame)
    {
        const TexturePageEntry* e = s->FrameEntry(frame);
        if (!e) return {};
        GPUTexture* t = Texture_Get(e->Get(TexturePageEntry::TEXTURE));
        const int w = e->Get(TexturePageEntry::WIDTH), h = e->Get(TexturePageEntry::HEIGHT);
        uint8_t* block = t ? GPUTexture_ReadPixels(t, e->Get(TexturePageEntry::X), e->Get(TexturePageEntry::Y), w, h) : nullptr;
        if (!block) return {};
        std::vector<uint32_t> out(size_t(w * h));
        std::memcpy(out.data(), block, out.size() * 4);
        std::free(block);
        return out;
    }
    static std::vector<uint32_t> BitmapPixels(const CSprite* s, int frame)
    {
        const FrameBitmap* b = frame < s->bitmapCount ? s->frameBitmaps[frame] : nullptr;
        if (!b || !b->pixels) return {};
        std::vector<uint32_t> out(size_t(b->width * b->height));
        std::memcpy(out.data(), b->pixels, out.size() * 4);
        return out;
    }
    static std::vector<uint32_t> Fill(int n, uint32_t c) { return std::vector<uint32_t>(size_t(n), c); }
    static std::string Thrown(const std::function<void()>& f)
    {
        try {
            f();
        } catch (const QVKVLException& e) {
            return e.Message() ? e.Message() : "";
        }
        return "(no error)";
    }
    static RValue Call(const char* name, std::vector<RValue> args)
    {
        int index = -1;
        EXPECT_TRUE(Function_FindIndex(name, &index)) << name;
        const BuiltinFunction* fn = Function_Get(index);
        RValue result = RValue_Undefined();
        g_CurrentFunction = fn;
        try {
            fn->handler(result, nullptr, nullptr, int(args.size()), args.data());
        } catch (...) {
            g_CurrentFunction = nullptr;
            throw;
        }
        g_CurrentFunction = nullptr;
        return result;
    }
};

TEST_F(SpriteEditTest, AssignCopiesEachKindOfFrameStorage)
{
    // From a sprite with bitmaps: bitmaps copied, own textures and entries
    // made, masks built, the nine-slice copied into a struct of its own.
    CSprite* painted = RunTime("s_painted", 2, 4, 4, [](int f, int x, int) { return x < 2 + f ? kRed : kClear; });
    painted->xOrigin = 1;
    NineSlice* slice = NineSlice_Create();
    slice->left = 1;
    slice->enabled = true;
    slice->tilemode[4] = NINESLICE_MIRROR;
    painted->SetNineSlice(slice);
    CSprite* copy = Sprite_Get(Sprite_CreateNew("s_copy"));
    copy->Assign(*painted);
    EXPECT_EQ(copy->numFrames, 2);
    EXPECT_EQ(copy->xOrigin, 1);
    EXPECT_EQ(copy->bitmapCount, 2);
    EXPECT_NE(copy->frameBitmaps[0], painted->frameBitmaps[0]);
    ASSERT_EQ(copy->textures.size(), 2u);
    EXPECT_NE(copy->textures[0], painted->textures[0]);
    EXPECT_TRUE(copy->ownsFrameEntries);
    EXPECT_EQ(copy->maskCount, 2);
    EXPECT_EQ(FramePixels(copy, 1), FramePixels(painted, 1));
    EXPECT_EQ(std::vector<float>(copy->bbox, copy->bbox + 4), (std::vector<float>{0, 0, 2, 3}));
    ASSERT_NE(copy->nineSlice, nullptr);
    EXPECT_NE(copy->nineSlice, slice);
    EXPECT_EQ(copy->nineSlice->left, 1);
    EXPECT_TRUE(copy->nineSlice->enabled);
    EXPECT_EQ(copy->nineSlice->tilemode[4], NINESLICE_MIRROR);
    // Deleting the source leaves the copy's frames whole.
    const std::vector<uint32_t> before = FramePixels(copy, 0);
    ASSERT_TRUE(Sprite_Delete(painted->index));
    EXPECT_EQ(FramePixels(copy, 0), before);

    // From a game-file sprite: the entries and masks are the file's, shared;
    // nothing of them is freed with the copy.
    CSprite* file = FromFile("s_file", 3);
    CSprite* shared = Sprite_Get(Sprite_CreateNew("s_shared"));
    shared->Assign(*file);
    EXPECT_FALSE(shared->ownsFrameEntries);
    EXPECT_EQ(shared->bitmapCount, 0);
    EXPECT_TRUE(shared->textures.empty());
    ASSERT_EQ(shared->frameEntryCount, 3);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(shared->frameEntries[k], file->frameEntries[k]);
    EXPECT_NE(shared->frameEntries, file->frameEntries);
    ASSERT_TRUE(Sprite_Delete(shared->index));
    EXPECT_EQ(FramePixels(file, 1), Fill(16, kGreen));

    // From a sprite drawn from its own textures (no bitmaps): the textures
    // are copied and the entries pointed at the copies; an entry on a page
    // that is not the sprite's own is logged and gets none.
    CSprite* textured = Solid("s_textured", 2, 4, 4, {kBlue, kGreen});
    textured->FreeFrameBitmaps();
    textured->ownedEntries[1].Set(TexturePageEntry::TEXTURE, file->frameEntries[0]->Get(TexturePageEntry::TEXTURE));
    g_lines.clear();
    CSprite* retextured = Sprite_Get(Sprite_CreateNew("s_retextured"));
    retextured->Assign(*textured);
    ASSERT_EQ(retextured->frameEntryCount, 2);
    EXPECT_EQ(FramePixels(retextured, 0), Fill(16, kBlue));
    EXPECT_NE(retextured->frameEntries[0]->Get(TexturePageEntry::TEXTURE), textured->textures[0]);
    EXPECT_EQ(retextured->frameEntries[1]->Get(TexturePageEntry::TEXTURE), -1);
    char line[96];
    snprintf(line, sizeof line, "CSprite::Assign() Error duplicating TPE data for sprite %d\n", textured->index);
    EXPECT_EQ(g_lines, std::vector<std::string>{line});

    // Only bitmap sprites are copied, and never onto themselves.
    CSprite* vector = Solid("s_vector", 1, 4, 4, {kRed});
    vector->kind = SPRITE_KIND_SVG;
    CSprite* kept = Solid("s_kept", 1, 2, 2, {kGreen});
    kept->Assign(*vector);
    kept->Assign(*kept);
    EXPECT_EQ(kept->width, 2);
    EXPECT_EQ(kept->bitmapCount, 1);
    EXPECT_EQ(FramePixels(kept, 0), Fill(4, kGreen));
}

TEST_F(SpriteEditTest, DuplicatesOfGameFileSpritesOwnTheirFrames)
{
    CSprite* file = FromFile("s_file", 4);
    const int copyIndex = Sprite_Duplicate(file->index);
    ASSERT_GE(copyIndex, 0);
    const CSprite* copy = Sprite_Get(copyIndex);
    EXPECT_STREQ(Sprite_GetName(copyIndex), ("__newsprite" + std::to_string(copyIndex)).c_str());
    EXPECT_EQ(copy->index, copyIndex);
    EXPECT_EQ(copy->numFrames, 4);
    // Frames read back from the page, the cropped one placed in its full frame.
    ASSERT_EQ(copy->bitmapCount, 4);
    EXPECT_EQ(BitmapPixels(copy, 2), Fill(16, kBlue));
    const std::vector<uint32_t> middle = {kClear, kClear, kClear, kClear, kClear, kRed, kRed, kClear,
                                          kClear, kRed, kRed, kClear, kClear, kClear, kClear, kClear};
    EXPECT_EQ(BitmapPixels(copy, 3), middle);
    // Own textures and full-frame entries.
    EXPECT_TRUE(copy->ownsFrameEntries);
    ASSERT_EQ(copy->textures.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        EXPECT_NE(copy->frameEntries[k], file->frameEntries[k]) << k;
        EXPECT_EQ(copy->frameEntries[k]->Get(TexturePageEntry::TEXTURE), copy->textures[size_t(k)]) << k;
        EXPECT_EQ(copy->frameEntries[k]->Get(TexturePageEntry::CROP_WIDTH), 4) << k;
    }
    EXPECT_EQ(FramePixels(copy, 3), middle);
    // The source's page can go; the copy still holds its frames.
    Texture_Free(file->frameEntries[0]->Get(TexturePageEntry::TEXTURE));
    EXPECT_EQ(FramePixels(copy, 0), Fill(16, kRed));

    // No sprite, no copy.
    const int deleted = Sprite_CreateNew("s_gone");
    ASSERT_TRUE(Sprite_Delete(deleted));
    EXPECT_FALSE(Sprite_Delete(deleted));
    const int count = Sprite_Count();
    for (int bad : {-1, deleted, count}) EXPECT_EQ(Sprite_Duplicate(bad), -1) << bad;
    EXPECT_EQ(Sprite_Count(), count);
}

// The copy's entries grow by the whole times a crop outgrows its page
// rectangle; a page rectangle wider than its crop (ratio under 1) keeps the
// read-back size instead of an entry of no size.
TEST_F(SpriteEditTest, DuplicatesScaleTheirEntriesByTheWholeCropRatio)
{
    struct Row {
        const char* what;
        int pageWidth;
        int cropWidth;                   // of the copy's entry
        std::vector<uint32_t> firstRow;  // of the copy's frame
    } rows[] = {
        {"page as wide as its crop", 4, 4, {kRed, kRed, kRed, kRed}},
        // 8 page columns sampled into the 4 of the crop: every second one.
        {"page twice as wide as its crop", 8, 4, {kRed, kRed, kGreen, kGreen}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CSprite* file = FromFile(row.what, 1);
        fileEntries[0].Set(TexturePageEntry::WIDTH, row.pageWidth);
        const CSprite* copy = Sprite_Get(Sprite_Duplicate(file->index));
        ASSERT_NE(copy, nullptr);
        ASSERT_EQ(copy->frameEntryCount, 1);
        const TexturePageEntry* e = copy->frameEntries[0];
        EXPECT_EQ(e->Get(TexturePageEntry::CROP_WIDTH), row.cropWidth);
        EXPECT_EQ(e->Get(TexturePageEntry::FULL_WIDTH), row.cropWidth);
        EXPECT_EQ(e->Get(TexturePageEntry::CROP_HEIGHT), 4);
        const std::vector<uint32_t> pixels = FramePixels(copy, 0);
        ASSERT_EQ(pixels.size(), 16u);
        EXPECT_EQ(std::vector<uint32_t>(pixels.begin(), pixels.begin() + 4), row.firstRow);
    }
}

TEST_F(SpriteEditTest, MergeAppendsTheSourceFramesAtTheDestinationSize)
{
    struct Case {
        const char* what;
        std::function<CSprite*()> to, from;
        int frames, width;
        std::vector<uint32_t> lastFrame;   // pixels of the last frame's texture
        const char* error;
    } cases[] = {
        {"frames scaled to the destination", [&] { return Solid("s_big", 1, 4, 4, {kRed}); },
         [&] { return RunTime("s_small", 2, 2, 2, [](int f, int x, int) { return f == 1 && x == 1 ? kBlue : kGreen; }); }, 3, 4,
         {kGreen, kGreen, kBlue, kBlue, kGreen, kGreen, kBlue, kBlue, kGreen, kGreen, kBlue, kBlue, kGreen, kGreen, kBlue, kBlue},
         nullptr},
        {"an empty destination takes the source's size", [&] { return Sprite_Get(Sprite_CreateNew("s_empty")); },
         [&] { return Solid("s_source", 1, 2, 2, {kBlue}); }, 1, 2, Fill(4, kBlue), nullptr},
        {"frames read back from a game-file source", [&] { return Solid("s_dest", 1, 4, 4, {kRed}); },
         [&] { return FromFile("s_file", 2); }, 3, 4, Fill(16, kGreen), nullptr},
        {"a game-file destination is refused", [&] { return FromFile("s_file", 1); }, [&] { return Solid("s_any", 1, 4, 4, {kRed}); },
         1, 4, {}, "sprite_merge() requires the destination sprite to have been either duplicated or loaded dynamically"},
    };
    for (Case& c : cases) {
        CSprite* to = c.to();
        const CSprite* from = c.from();
        const std::string got = Thrown([&] { to->AddFromSprite(*from); });
        EXPECT_EQ(got, c.error ? c.error : "(no error)") << c.what;
        EXPECT_EQ(to->numFrames, c.frames) << c.what;
        EXPECT_EQ(to->width, c.width) << c.what;
        if (c.error) continue;
        EXPECT_EQ(to->bitmapCount, c.frames) << c.what;
        EXPECT_EQ(int(to->textures.size()), c.frames) << c.what;
        EXPECT_EQ(to->frameEntryCount, c.frames) << c.what;
        EXPECT_EQ(to->maskCount, c.frames) << c.what;
        EXPECT_EQ(FramePixels(to, c.frames - 1), c.lastFrame) << c.what;
        Sprites_FreeAll();
    }
    // Merging a sprite with itself doubles its frames.
    CSprite* twice = RunTime("s_twice", 2, 2, 2, [](int f, int, int) { return f ? kGreen : kRed; });
    twice->AddFromSprite(*twice);
    EXPECT_EQ(twice->numFrames, 4);
    EXPECT_EQ(FramePixels(twice, 2), Fill(4, kRed));
    EXPECT_EQ(FramePixels(twice, 3), Fill(4, kGreen));
    // A destination drawn from textures copies the source's pages and scales
    // its entries; the box grows with the scaled source box.
    CSprite* textured = Solid("s_textured", 1, 4, 4, {kRed});
    textured->FreeFrameBitmaps();
    CSprite* half = RunTime("s_half", 1, 2, 2, [](int, int x, int y) { return x == 1 && y == 1 ? kBlue : kClear; });
    textured->bbox[0] = textured->bbox[1] = 1;
    textured->bbox[2] = textured->bbox[3] = 1;
    textured->AddFromSprite(*half);
    ASSERT_EQ(textured->numFrames, 2);
    ASSERT_EQ(textured->frameEntryCount, 2);
    EXPECT_EQ(textured->frameEntries[1]->Get(TexturePageEntry::CROP_WIDTH), 4);
    EXPECT_NE(textured->frameEntries[1]->Get(TexturePageEntry::TEXTURE), half->textures[0]);
    EXPECT_EQ(FramePixels(textured, 1), (std::vector<uint32_t>{kClear, kClear, kClear, kBlue}));
    EXPECT_EQ(std::vector<float>(textured->bbox, textured->bbox + 4), (std::vector<float>{1, 1, 2, 2}));
}

TEST_F(SpriteEditTest, AlphaComesFromTheOtherSpritesBrightness)
{
    struct Case {
        const char* what;
        uint32_t source;
        uint32_t afterwards;
    } cases[] = {
        {"white keeps the alpha", 0xFFFFFFFF, 0xC00000FF},
        {"black makes it clear", 0xFF000000, 0x000000FF},
        {"grey 0x60 caps it at 0x60", 0xFF606060, 0x600000FF},
        {"the average of the channels", 0xFF3090F0, 0x900000FF},
    };
    for (Case& c : cases) {
        CSprite* to = Solid("s_to", 3, 2, 2, {0xC00000FF});
        CSprite* from = Solid("s_from", 1, 2, 2, {c.source});
        to->SetAlphaFromSprite(*from);
        // Every frame takes the source's frame (i modulo its count).
        for (int f = 0; f < 3; ++f) {
            EXPECT_EQ(BitmapPixels(to, f), Fill(4, c.afterwards)) << c.what << " frame " << f;
            EXPECT_EQ(FramePixels(to, f), Fill(4, c.afterwards)) << c.what << " frame " << f;
        }
        // The masks follow the new alpha.
        ASSERT_EQ(to->maskCount, 3) << c.what;
        EXPECT_EQ(to->masks[0].bytes[0] != 0, (c.afterwards >> 24) != 0) << c.what;
        Sprites_FreeAll();
    }
    // Only the overlap changes; game-file sprites are refused.
    CSprite* wide = Solid("s_wide", 1, 4, 1, {0xFF0000FF});
    CSprite* narrow = Solid("s_narrow", 1, 2, 1, {0xFF000000});
    wide->SetAlphaFromSprite(*narrow);
    EXPECT_EQ(BitmapPixels(wide, 0), (std::vector<uint32_t>{0x000000FF, 0x000000FF, 0xFF0000FF, 0xFF0000FF}));
    CSprite* file = FromFile("s_file", 1);
    EXPECT_EQ(Thrown([&] { file->SetAlphaFromSprite(*wide); }),
              "sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
    EXPECT_EQ(Thrown([&] { wide->SetAlphaFromSprite(*file); }),
              "sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated");
}

TEST_F(SpriteEditTest, BuiltinsRefuseWhatTheyCannotCopy)
{
    Sprite_InitAssetFunctions(SPRITE_RUN_CHANGES);
    const int plain = Solid("s_plain", 1, 2, 2, {kRed})->index;
    CSprite* vec = Solid("s_vec", 1, 2, 2, {kRed});
    vec->kind = SPRITE_KIND_SWF;
    CSprite* skel = Solid("s_skel", 1, 2, 2, {kRed});
    skel->kind = SPRITE_KIND_SKELETON;
    const int file = FromFile("s_file", 1)->index;
    const int v = vec->index, k = skel->index;
    const auto n = [](double d) { return RValue_Number(d); };
    struct Case {
        const char* name;
        std::vector<RValue> args;
        const char* error;
    } cases[] = {
        {"sprite_duplicate", {n(v)}, "sprite_duplicate: not supported for vector sprites"},
        {"sprite_duplicate", {n(k)}, "sprite_duplicate: not supported for skeleton based sprites"},
        {"sprite_duplicate", {n(99)}, "sprite_duplicate argument 1 invalid reference to (sprite) - requested 99 max is 4"},
        {"sprite_assign", {n(v), n(plain)}, "sprite_assign: not supported for vector sprites - destination sprite is a vector sprite"},
        {"sprite_assign", {n(plain), n(v)}, "sprite_assign: not supported for vector sprites - source sprite is a vector sprite"},
        {"sprite_assign", {n(k), n(plain)},
         "sprite_assign: not supported for skeleton based sprites - destination sprite is a skeleton sprite"},
        {"sprite_assign", {n(plain), n(k)}, "sprite_assign: not supported for skeleton based sprites - source sprite is a skeleton sprite"},
        {"sprite_merge", {n(v), n(plain)}, "sprite_merge: not supported for vector sprites - destination sprite is a vector sprite"},
        {"sprite_merge", {n(plain), n(k)}, "sprite_merge: not supported for skeleton based sprites - source sprite is a skeleton sprite"},
        {"sprite_merge", {n(file), n(plain)},
         "sprite_merge() requires the destination sprite to have been either duplicated or loaded dynamically"},
        {"sprite_merge", {n(plain), n(-1)}, "sprite_merge argument 2 invalid reference to (sprite) - requested -1 max is 4"},
        {"sprite_set_alpha_from_sprite", {n(v), n(plain)},
         "sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to change is a vector sprite"},
        {"sprite_set_alpha_from_sprite", {n(plain), n(k)},
         "sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to derive transparency from is a vector sprite"},
        {"sprite_add_from_surface", {n(v), n(0), n(0), n(0), n(2), n(2), n(0), n(0)},
         "sprite_add_from_surface: not supported with vector sprites"},
        {"sprite_add_from_surface", {n(file), n(0), n(0), n(0), n(2), n(2), n(0), n(0)},
         "sprite_add_from_surface() requires the destination sprite to have been duplicated"},
    };
    for (Case& c : cases) EXPECT_EQ(Thrown([&] { Call(c.name, c.args); }), c.error) << c.name;
    // A region of no size makes no sprite.
    const int count = Sprite_Count();
    const RValue none = Call("sprite_create_from_surface", {n(0), n(0), n(0), n(0), n(4), n(0), n(0), n(0), n(0)});
    EXPECT_EQ(RValue_RefIndex(&none), -1);
    EXPECT_EQ(Sprite_Count(), count);
    // sprite_assign keeps the destination's name and index.
    const RValue done = Call("sprite_assign", {n(plain), n(file)});
    (void)done;
    EXPECT_STREQ(Sprite_GetName(plain), "s_plain");
    EXPECT_EQ(Sprite_Get(plain)->index, plain);
    EXPECT_EQ(Sprite_Get(plain)->frameEntries[0], Sprite_Get(file)->frameEntries[0]);
}

} // namespace
} // namespace sprite_edit_test
