// The drawing's side of the layers' own element kinds: how backgrounds,
// sprites and tilemaps step before Begin Step, and how each kind draws in
// the layer walk. Added to the element-kind table at the module's init.
#include "Files/Layers/LayerState.h"
#include "Files/GameData/GameData.h"
#include "Files/Graphics/Graphics.h"
#include "Files/World/World.h"
#include <cmath>

namespace {

// Wraps once into [0, frames): the step never moves more than a frame count.
float WrapOnce(float index, int32_t frames)
{
    if (frames <= 0) return index;
    if (index >= float(frames)) return index - float(frames);
    if (index < 0) return index + float(frames);
    return index;
}

// A rate of 0 (or not a number) freezes what moves per second.
void BackgroundStep(CLayerElement* e, double fps)
{
    BackgroundSettings* s = static_cast<CLayerBackgroundElement*>(e)->settings;
    if (!s) return;
    if (s->speedType == 1) s->imageIndex += s->imageSpeed;
    else if (fps > 0) s->imageIndex += float(double(s->imageSpeed) / fps);
    s->imageIndex = WrapOnce(s->imageIndex, Sprite_GetFrameCount(s->spriteIndex));
}

void BackgroundDraw(const float view[4], const CLayer* layer, CLayerElement* e)
{
    BackgroundElement_Draw(view, layer, static_cast<CLayerBackgroundElement*>(e));
}

void SpriteStep(CLayerElement* e, double fps)
{
    auto* s = static_cast<CLayerSpriteElement*>(e);
    const CSprite* sprite = Sprite_Get(s->spriteIndex);
    if (!sprite) return;
    const LayerSequenceOps& sequences = Layers_SequenceOps();
    if (sequences.stepSprite && sequences.stepSprite(s, fps)) return;
    if (!(fps > 0)) return;
    const double per = sprite->playbackSpeedType != 0 ? 1.0 : fps;
    s->imageIndex += float(double(sprite->playbackSpeed) / per * double(s->imageSpeed));
    s->imageIndex = WrapOnce(s->imageIndex, Sprite_GetFrameCount(s->spriteIndex));
}

void SpriteDraw(const float[4], const CLayer* layer, CLayerElement* e)
{
    SpriteElement_Draw(layer, static_cast<CLayerSpriteElement*>(e));
}

// A tile frame time of 0 freezes the tiles as a rate of 0 does.
void TilemapStep(CLayerElement* e, double fps)
{
    auto* t = static_cast<CLayerTilemapElement*>(e);
    const CBackground* b = Backgrounds_Get(t->tileSet);
    if (!b || b->frameCount <= 0 || b->frameLength <= 0 || !(fps > 0)) return;
    t->animationFrame = float(std::fmod(double(t->animationFrame) + 1e6 / double(b->frameLength) / fps, double(b->frameCount)));
}

void TilemapDraw(const float view[4], const CLayer* layer, CLayerElement* e)
{
    TilemapElement_Draw(view, layer, static_cast<CLayerTilemapElement*>(e), 0, 0, 0);
}

void TileDraw(const float view[4], const CLayer* layer, CLayerElement* e)
{
    TileElement_Draw(view, layer, static_cast<CLayerTileElement*>(e));
}

void TextDraw(const float[4], const CLayer* layer, CLayerElement* e)
{
    TextElement_Draw(layer, static_cast<CLayerTextElement*>(e));
}

} // namespace

void LayerElementKinds_AddDrawing()
{
    struct Side {
        uint32_t kind;
        void (*step)(CLayerElement*, double);
        void (*draw)(const float[4], const CLayer*, CLayerElement*);
    };
    static const Side kSides[] = {
        {LAYER_ELEMENT_BACKGROUND, BackgroundStep, BackgroundDraw},
        {LAYER_ELEMENT_SPRITE, SpriteStep, SpriteDraw},
        {LAYER_ELEMENT_TILEMAP, TilemapStep, TilemapDraw},
        {LAYER_ELEMENT_TILE, nullptr, TileDraw},
        {LAYER_ELEMENT_TEXT, nullptr, TextDraw},
    };
    for (const Side& side : kSides) {
        LayerElementKindOps ops = LayerElements_Kind(side.kind);
        ops.step = side.step;
        ops.draw = side.draw;
        LayerElements_RegisterKind(side.kind, ops);
    }
}
