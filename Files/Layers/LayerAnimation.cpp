// The per-frame layer step before Begin Step: layers scroll by their speeds,
// background and sprite elements advance their image index, and tilemaps
// their tile-animation clock.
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

} // namespace

void Layers_UpdateAnimations(double fps)
{
    CRoom* room = Room_Current;
    if (!room || !room->layers) return;
    // A rate of 0 (or not a number) freezes what moves per second.
    const bool perSecond = fps > 0;
    for (CLayer* l = room->layers->first; l; l = l->next) {
        l->x += l->hSpeed;
        l->y += l->vSpeed;
        for (CLayerElement* e = l->head; e; e = e->next) {
            switch (e->Kind()) {
            case LAYER_ELEMENT_BACKGROUND: {
                BackgroundSettings* s = static_cast<CLayerBackgroundElement*>(e)->settings;
                if (!s) break;
                if (s->speedType == 1) s->imageIndex += s->imageSpeed;
                else if (perSecond) s->imageIndex += float(double(s->imageSpeed) / fps);
                s->imageIndex = WrapOnce(s->imageIndex, Sprite_GetFrameCount(s->spriteIndex));
                break;
            }
            case LAYER_ELEMENT_SPRITE: {
                auto* s = static_cast<CLayerSpriteElement*>(e);
                const CSprite* sprite = Sprite_Get(s->spriteIndex);
                if (!sprite || !perSecond) break;
                const double per = sprite->playbackSpeedType != 0 ? 1.0 : fps;
                s->imageIndex += float(double(sprite->playbackSpeed) / per * double(s->imageSpeed));
                s->imageIndex = WrapOnce(s->imageIndex, Sprite_GetFrameCount(s->spriteIndex));
                break;
            }
            case LAYER_ELEMENT_TILEMAP: {
                // A tile frame time of 0 freezes the tiles as a rate of 0 does.
                auto* t = static_cast<CLayerTilemapElement*>(e);
                const CBackground* b = Backgrounds_Get(t->tileSet);
                if (!b || b->frameCount <= 0 || b->frameLength <= 0 || !perSecond) break;
                t->animationFrame = float(std::fmod(double(t->animationFrame) + 1e6 / double(b->frameLength) / fps, double(b->frameCount)));
                break;
            }
            case LAYER_ELEMENT_INSTANCE: {
                // Deactivated instances sit at the end of a room layer.
                const CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
                if (l->type == LAYER_TYPE_ROOM && inst && (inst->flags & INSTANCE_IN_INACTIVE_LIST)) e = l->tail;
                break;
            }
            default: break;
            }
        }
    }
}
