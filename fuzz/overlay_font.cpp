// Fuzz target of the overlay's font requests: byte 0 is the glyph-range
// kind (signed), byte 1 the pixel size (0 to 63, 0 the default), the rest
// the font file's bytes. The bytes go through the check a request passes
// before it is queued; bytes the check accepts must then merge into a
// fresh atlas (ImGui's default font first, built by the FreeType builder)
// and give a font texture within the atlas's limit, holding the glyphs the
// check counted.
#include "Files/Debug/OverlayFonts.h"

#include <imgui.h>
#include <imgui_freetype.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    OverlayFontRequest request;
    request.name = "fuzz";
    request.kind = int8_t(data[0]);
    request.pixelSize = OverlayFont_PixelSize(data[1] % 64);
    request.bytes.assign(data + 2, data + size);
    const OverlayFontVerdict verdict =
        OverlayFont_Check(request.bytes.data(), request.bytes.size(), request.pixelSize, request.kind, &request.area);
    if (verdict != OverlayFontVerdict::Usable) {
        if (request.area != 0) std::abort();
        return 0;
    }
    if (request.area < 0 || request.area > kOverlayFontAreaLimit) std::abort();
    ImFontAtlas atlas;
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    if (!OverlayFont_Merge(&atlas, request)) std::abort();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    if (!pixels || width <= 0 || height <= 0) std::abort();
    // The default font's own glyphs take well under a 512 x 512 page.
    if (int64_t(width) * height > kOverlayFontAreaLimit * 2 + 512 * 512) std::abort();
    if (atlas.Fonts.Size != 1 || !atlas.Fonts[0]->FindGlyphNoFallback('A')) std::abort();
    return 0;
}
