// Stand-ins until vector sprites exist: the cache stays empty; Draw events
// are enabled as at start-up.
#include "Files/Graphics/HostSeams.h"

VectorSpriteCacheState& VectorSpriteCache_State()
{
    static VectorSpriteCacheState state;
    return state;
}

int64_t VectorSpriteCache_Trim(int64_t, void*, int64_t) { return 0; }
bool Draw_EventsEnabled() { return true; }
