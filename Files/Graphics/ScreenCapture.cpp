// screen_save and screen_save_part: the back buffer, or a rectangle of the
// window's client area, read back and written as an opaque PNG into the
// save area.
#include "Files/Graphics/GraphicsBuiltins.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/IO/Files.h"
#include "Files/Script/Script.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

// Reads the rectangle of the back buffer and writes it, every pixel made
// opaque; a back buffer of another format than rgba8 raises the error.
void saveRegion(const char* name, int64_t x, int64_t y, int64_t width, int64_t height, const char* function)
{
    Graphics_FlushBatch();
    GPUTexture* t = Graphics_BackBuffer();
    const int32_t format = t ? t->format : 6;
    if (format != 6) {
        Error_Raise("%s trying to save screen from surface with unsupported format %s", function, Surface_FormatName(format));
        return;
    }
    if (!t || width <= 0 || height <= 0 || x > INT32_MAX || y > INT32_MAX) return;
    uint8_t* pixels = GPUTexture_ReadPixels(t, int(x), int(y), int(width), int(height));
    if (!pixels) return;
    for (int64_t i = 0; i < width * height; ++i) pixels[4 * i + 3] = 255;
    write_png_file(name, pixels, int32_t(width), int32_t(height), -1);
    std::free(pixels);
}

// The part of the back buffer that shows the game: all of it, less the
// letterbox bars while the application surface keeps its aspect ratio.
void F_ScreenSave(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const char* name = Arg_GetString(args, 0);
    const GPUTexture* t = Graphics_BackBuffer();
    const int64_t w = t ? t->width : 0, h = t ? t->height : 0;
    int ox = 0, oy = 0;
    if (GraphicsBuiltins_Hooks().letterboxOffsets) GraphicsBuiltins_Hooks().letterboxOffsets(&ox, &oy);
    saveRegion(name, ox, oy, w - 2 * int64_t(ox), h - 2 * int64_t(oy), "screen_save()");
}

// A rectangle in window client coordinates, cut to the client area; the
// sums are 64-bit so that no coordinate overflows.
void F_ScreenSavePart(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const char* name = Arg_GetString(args, 0);
    int64_t x = Arg_GetInt32(args, 1), y = Arg_GetInt32(args, 2), w = Arg_GetInt32(args, 3), h = Arg_GetInt32(args, 4);
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    int cw = 0, ch = 0;
    const GraphicsHost& host = Graphics_Host();
    if (host.getClientSize && host.window) host.getClientSize(host.window, &cw, &ch);
    w = std::min(w, int64_t(cw) - x);
    h = std::min(h, int64_t(ch) - y);
    if (w <= 0 || h <= 0) return;
    saveRegion(name, x, y, w, h, "screen_save_part()");
}

} // namespace

void ScreenCapture_InitFunctions()
{
    static const BuiltinFunction kBuiltins[] = {
        {"screen_save", F_ScreenSave, 1},
        {"screen_save_part", F_ScreenSavePart, 5},
    };
    Function_AddTable(kBuiltins);
}
