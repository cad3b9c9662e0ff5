// Checks of a loaded sprite's frame count, size, x origin and box words.
#pragma once
#include "Files/Graphics/Sprite.h"

#include <gtest/gtest.h>
#include <array>

inline void SpriteChecks_Expect(const CSprite* s, int frames, int width, int height, int xOrigin,
                                const std::array<int, 4>& box)
{
    EXPECT_EQ(s->numFrames, frames);
    EXPECT_EQ(s->width, width);
    EXPECT_EQ(s->height, height);
    EXPECT_EQ(s->xOrigin, xOrigin);
    for (size_t i = 0; i < box.size(); ++i) EXPECT_EQ(s->bbox[i], box[i]) << "box word " << i;
}
