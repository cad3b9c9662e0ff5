// The skeleton sprite the game tests write: one 64 x 32 frame, frames
// counted per game frame, the sample atlas on one 64 x 32 page and the
// skeleton text given.
#pragma once
#include "tests/support/SkeletonWriter.h"
#include "tests/support/SpriteWriter.h"

#include <string>

inline WriterSprite SkeletonSample_Sprite(const std::string& json)
{
    WriterSprite s;
    s.name = "s_skel";
    s.layout = LAYOUT_V3;
    s.kind = 2;
    s.speedType = 1;   // frames per game frame: one frame lasts 1/60 s
    s.collisionKind = 0;
    WriterPageEntry p;
    p.width = p.cropWidth = p.fullWidth = 64;
    p.height = p.cropHeight = p.fullHeight = 32;
    s.frames = {p};
    s.skeletonJson = json;
    s.skeletonAtlas = AtlasText(SkeletonSample_Atlas());
    s.skeletonPages = {{64, 32, 0}};
    return s;
}
