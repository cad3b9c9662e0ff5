// A sprite made at run time for tests: one w x h bitmap per frame, each
// pixel a colour word (alpha in the top byte) from fill(frame, x, y), with
// its own textures and entries, box, masks and published collision side.
#pragma once
#include "Files/Graphics/Sprite.h"

#include <functional>
#include <vector>

inline CSprite* RunTimeSprite_Make(const char* name, int frames, int w, int h, const std::function<uint32_t(int, int, int)>& fill)
{
    CSprite* s = Sprite_Get(Sprite_CreateNew(name));
    s->numFrames = frames;
    s->width = w;
    s->height = h;
    s->frameBitmaps = new FrameBitmap*[size_t(frames)];
    s->bitmapCount = frames;
    for (int f = 0; f < frames; ++f) {
        std::vector<uint32_t> px(size_t(w * h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) px[size_t(y * w + x)] = fill(f, x, y);
        s->frameBitmaps[f] = FrameBitmap::FromPixels(reinterpret_cast<const uint8_t*>(px.data()), w, h);
    }
    s->InitTexture();
    s->BuildFrameEntries();
    s->ComputeBoundingBox();
    s->RebuildMasks();
    s->PublishMask();
    return s;
}
