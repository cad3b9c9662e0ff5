// The per-frame layer step: scrolling, background and sprite image indices
// per second and per frame with their single wrap, the tilemap tile clock,
// and the rates that freeze them (a frame rate of 0, a tile frame time of 0).
#include "Files/GameData/Backgrounds.h"
#include "Files/GameData/GameData.h"
#include "Files/Graphics/Sprite.h"
#include "tests/Layers/LayerFixture.h"
#include "tests/support/BackgroundWriter.h"
#include <gtest/gtest.h>
#include <cmath>

namespace layer_animation_test {
namespace {

struct LayerAnimationTest : LayerFixture {
    int32_t fourFrames = -1;

    void SetUp() override
    {
        LayerFixture::SetUp();
        fourFrames = Sprite_CreateNew("s_four");
        Sprite_Get(fourFrames)->numFrames = 4;
        // Tile sets: 3 frames of 0.1 s; 3 frames and no frame time.
        WriterBackgroundAsset timed;
        timed.name = "ts_timed";
        timed.frameCount = 3;
        timed.frameLength = 100000;
        WriterBackgroundAsset still = timed;
        still.name = "ts_still";
        still.frameLength = 0;
        LoadTileSets({timed, still});
    }
    void TearDown() override
    {
        LayerFixture::TearDown();
        Sprites_FreeAll();
    }
    CLayerBackgroundElement* Background(CLayer* l, int32_t speedType, float speed, float index)
    {
        auto* e = static_cast<CLayerBackgroundElement*>(ElementPool_Take(LAYER_ELEMENT_BACKGROUND));
        e->settings = new BackgroundSettings();
        e->settings->spriteIndex = fourFrames;
        e->settings->speedType = speedType;
        e->settings->imageSpeed = speed;
        e->settings->imageIndex = index;
        Layers_AddElement(&room, l, e, false);
        return e;
    }
};

TEST_F(LayerAnimationTest, BackgroundsAdvanceAndWrapOnce)
{
    const struct { int32_t speedType; float speed, start; double fps; float after; } cases[] = {
        {0, 15, 0, 60, 0.25f},      // 15 frames a second at 60
        {0, 0, 5.5f, 60, 1.5f},     // past the 4 frames: wrapped once
        {0, 0, -0.5f, 60, 3.5f},
        {0, 0, 9.5f, 60, 5.5f},     // only once
        {1, 1.5f, 3, 60, 0.5f},     // per frame
        {0, 15, 1, 0, 1},           // a rate of 0 freezes per-second speeds
        {1, 2, 1, 0, 3},            // but not per-frame ones
        {0, 15, 1, std::nan(""), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.speedType << " " << c.speed << " " << c.start << " " << c.fps);
        CLayer* l = Layer_Create(&room, 0, "b", LAYER_TYPE_ROOM);
        CLayerBackgroundElement* e = Background(l, c.speedType, c.speed, c.start);
        Layers_UpdateAnimations(c.fps);
        EXPECT_FLOAT_EQ(e->settings->imageIndex, c.after);
        Layers_DestroyLayer(&room, l->id);
    }
}

TEST_F(LayerAnimationTest, LayersScrollAndSpritesAndTilemapsAdvance)
{
    CLayer* l = Layer_Create(&room, 0, "l", LAYER_TYPE_ROOM);
    l->x = 10;
    l->hSpeed = 2;
    l->vSpeed = -1.5f;
    auto* s = static_cast<CLayerSpriteElement*>(ElementPool_Take(LAYER_ELEMENT_SPRITE));
    s->spriteIndex = fourFrames;
    s->imageSpeed = 1;
    s->imageIndex = 3.75f;
    Layers_AddElement(&room, l, s, false);
    Sprite_Get(fourFrames)->playbackSpeed = 30;   // per second: 0.5 a step at 60
    auto tilemap = [&](int32_t set) {
        auto* t = static_cast<CLayerTilemapElement*>(ElementPool_Take(LAYER_ELEMENT_TILEMAP));
        t->tileSet = set;
        Layers_AddElement(&room, l, t, false);
        return t;
    };
    CLayerTilemapElement* timed = tilemap(0);
    CLayerTilemapElement* still = tilemap(1);
    CLayerTilemapElement* none = tilemap(7);

    Layers_UpdateAnimations(60);
    EXPECT_FLOAT_EQ(l->x, 12);
    EXPECT_FLOAT_EQ(l->y, -1.5f);
    EXPECT_FLOAT_EQ(s->imageIndex, 0.25f);
    // 10 tile frames a second at 60 steps a second, around 3 frames.
    EXPECT_FLOAT_EQ(timed->animationFrame, 1.0f / 6);
    for (int i = 0; i < 17; ++i) Layers_UpdateAnimations(60);
    EXPECT_NEAR(timed->animationFrame, 0.0f, 1e-4f) << "18 steps make 3 frames: back to the first";
    EXPECT_EQ(still->animationFrame, 0);
    EXPECT_EQ(none->animationFrame, 0);

    // A frame rate of 0 freezes sprites and tiles; scrolling goes on.
    const float index = s->imageIndex, tiles = timed->animationFrame;
    Layers_UpdateAnimations(0);
    EXPECT_EQ(s->imageIndex, index);
    EXPECT_EQ(timed->animationFrame, tiles);
    EXPECT_FLOAT_EQ(l->x, 12 + 17 * 2 + 2);
    // Per-frame sprite speed: the playback speed is frames per step.
    Sprite_Get(fourFrames)->playbackSpeedType = 1;
    Sprite_Get(fourFrames)->playbackSpeed = 1;
    s->imageIndex = 1;
    Layers_UpdateAnimations(60);
    EXPECT_FLOAT_EQ(s->imageIndex, 2);
}

} // namespace
} // namespace layer_animation_test
