// A surface region read back for the sprites made from surfaces.
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"

uint8_t* GR_Surface_Screenshot_Part(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0) return nullptr;
    GPUTexture* t = Surface_ColourTexture(id);
    // Frames are 32-bit RGBA: other layouts are not copied as if they were.
    if (!t || t->format != 6) return nullptr;
    return GPUTexture_ReadPixels(t, x, y, width, height);
}
