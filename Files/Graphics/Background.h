// Drawing from backgrounds: a part of a background's image, placed, scaled
// and turned, through its texture-page entry.
#pragma once
#include "Files/GameData/GameData.h"
#include "Files/Graphics/Sprite.h"

// The background's texture-page entry; null without one.
inline const TexturePageEntry* Background_PageEntry(const CBackground* background)
{
    return background ? reinterpret_cast<const TexturePageEntry*>(background->pageEntry) : nullptr;
}

// Draws the part (left, top, width, height) of the background's image with
// its top left at (x, y), scaled, turned by angle degrees (anticlockwise on
// screen) about (x, y), in four corner colours (low 24 bits: top left, top
// right, bottom right, bottom left) and alpha. False when there is nothing
// to draw from.
bool Background_Draw(const CBackground* background, float left, float top, float width, float height, float x, float y,
                     float xScale, float yScale, float angle, const uint32_t colours[4], float alpha);
