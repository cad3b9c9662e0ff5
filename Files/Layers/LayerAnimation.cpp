// The per-frame layer step before Begin Step: layers scroll by their speeds
// and each element steps through its kind's operations (background and
// sprite elements advance their image index, tilemaps their tile-animation
// clock).
#include "Files/Layers/LayerState.h"
#include "Files/World/World.h"

void Layers_UpdateAnimations(double fps)
{
    CRoom* room = Room_Current;
    if (!room || !room->layers) return;
    for (CLayer* l = room->layers->first; l; l = l->next) {
        l->x += l->hSpeed;
        l->y += l->vSpeed;
        for (CLayerElement* e = l->head; e; e = e->next) {
            const uint32_t kind = e->Kind();
            if (kind == LAYER_ELEMENT_INSTANCE) {
                // Deactivated instances sit at the end of a room layer.
                const CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
                if (l->type == LAYER_TYPE_ROOM && inst && (inst->flags & INSTANCE_IN_INACTIVE_LIST)) e = l->tail;
            } else if (kind < kLayerElementKinds) {
                if (auto step = g_Layers.kinds[kind].step) step(e, fps);
            }
        }
    }
}
