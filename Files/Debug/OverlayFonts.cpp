// Glyphs a game adds to the overlay's font. A file's bytes may come from
// anywhere the game can write or download to, so FreeType reads them first
// exactly as ImGui's FreeType atlas builder will (face, Unicode map, pixel
// size, every glyph of the ranges loaded and rendered), and the glyph
// pixels are counted against the atlas's limit; only then is the request
// queued. The merge happens at the start of a frame, before ImGui's frame
// begins, and a build that fails anyway leaves the atlas as it was.
#include "Files/Debug/OverlayFonts.h"
#include "Files/Debug/Overlay.h"

#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/IO/Files.h"
#include "Platform/MemoryManager.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <sys/stat.h>

namespace {
// The overlay's font requests and what the merged ones hold of the atlas.
struct OverlayFonts {
    // Oldest first; merged newest first.
    std::vector<OverlayFontRequest> pending;
    int64_t mergedArea = 0;
    FT_Library library = nullptr;
};
OverlayFonts s_fonts;

// Sizes past this do not fit the atlas with a single glyph.
constexpr int32_t kLargestPixelSize = 4096;
// ImGui's FreeType builder copies each glyph's bitmap, four bytes a pixel,
// into buffers of 256 KiB and does not check that one fits: a larger glyph
// is written past its buffer.
constexpr int64_t kLargestGlyphPixels = 256 * 1024 / 4;
// The builder packs glyphs, padded, into a texture at least 512 pixels wide
// and fails an assertion for one that does not fit: a glyph wider or taller
// than this could meet the narrowest one.
constexpr int64_t kLargestGlyphSide = 512 - 2;
// ImGui's builder pads every glyph by a pixel.
constexpr int64_t kGlyphPadding = 1;

FT_Library library()
{
    if (!s_fonts.library && FT_Init_FreeType(&s_fonts.library) != 0) s_fonts.library = nullptr;
    return s_fonts.library;
}

struct FaceOwner {
    FT_Face face = nullptr;
    ~FaceOwner()
    {
        if (face) FT_Done_Face(face);
    }
};

// Glyph pixels of the face's glyphs in the ranges at its current size, as
// the builder renders them: glyphs that do not load are skipped (so does
// the builder); one that loads as anything but an outline, or does not
// render, refuses the face, and so does one the builder cannot hold.
OverlayFontVerdict measureGlyphs(FT_Face face, const ImWchar* ranges, int64_t* area)
{
    int64_t total = 0;
    for (const ImWchar* r = ranges; r[0] && r[1]; r += 2) {
        for (uint32_t c = r[0]; c <= r[1]; ++c) {
            const FT_UInt index = FT_Get_Char_Index(face, c);
            if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_NORMAL) != 0) continue;
            FT_GlyphSlot slot = face->glyph;
            if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return OverlayFontVerdict::NotAFont;
            // The outline's box bounds the bitmap before it is made.
            FT_BBox box;
            FT_Outline_Get_CBox(&slot->outline, &box);
            const int64_t width = (int64_t(box.xMax) - box.xMin) / 64 + 2, height = (int64_t(box.yMax) - box.yMin) / 64 + 2;
            if (width > kLargestPixelSize || height > kLargestPixelSize) return OverlayFontVerdict::TooLarge;
            if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return OverlayFontVerdict::NotAFont;
            const FT_Bitmap& bitmap = slot->bitmap;
            if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.width > 0 && bitmap.rows > 0) return OverlayFontVerdict::NotAFont;
            if (int64_t(bitmap.width) * bitmap.rows > kLargestGlyphPixels || bitmap.width > kLargestGlyphSide ||
                bitmap.rows > kLargestGlyphSide)
                return OverlayFontVerdict::TooLarge;
            total += (int64_t(bitmap.width) + kGlyphPadding) * (int64_t(bitmap.rows) + kGlyphPadding);
            if (total > kOverlayFontAreaLimit) return OverlayFontVerdict::TooLarge;
        }
    }
    *area = total;
    return OverlayFontVerdict::Usable;
}

void logRefusal(const OverlayFontRequest& r, OverlayFontVerdict verdict)
{
    DebugConsole.Output("%s\n", OverlayFont_Refusal(r.name, r.pixelSize, verdict).c_str());
}
} // namespace

const ImWchar* OverlayFont_Ranges(int32_t kind)
{
    // The published sets are static tables; the atlas only names them.
    // This ImGui has no Greek set: the later releases' one (Latin and
    // Latin-1, Greek and Coptic).
    static const ImWchar kGreek[] = {0x0020, 0x00FF, 0x0370, 0x03FF, 0};
    static ImFontAtlas names;
    switch (kind) {
    case 0: return kGreek;
    case 1: return names.GetGlyphRangesKorean();
    case 2: return names.GetGlyphRangesJapanese();
    case 3: return names.GetGlyphRangesChineseFull();
    case 4: return names.GetGlyphRangesChineseSimplifiedCommon();
    case 5: return names.GetGlyphRangesCyrillic();
    case 6: return names.GetGlyphRangesThai();
    case 7: return names.GetGlyphRangesVietnamese();
    default: return names.GetGlyphRangesDefault();
    }
}

int32_t OverlayFont_PixelSize(int32_t asked) { return asked > 0 ? asked : kOverlayFontDefaultPixels; }

OverlayFontVerdict OverlayFont_Check(const uint8_t* bytes, size_t size, int32_t pixelSize, int32_t kind, int64_t* area)
{
    *area = 0;
    if (!bytes || size == 0 || size > kOverlayFontMaxBytes) return OverlayFontVerdict::NotAFont;
    const int32_t pixels = OverlayFont_PixelSize(pixelSize);
    if (pixels > kLargestPixelSize) return OverlayFontVerdict::TooLarge;
    FT_Library ft = library();
    FaceOwner owner;
    if (!ft || FT_New_Memory_Face(ft, bytes, FT_Long(size), 0, &owner.face) != 0) return OverlayFontVerdict::NotAFont;
    if (FT_Select_Charmap(owner.face, FT_ENCODING_UNICODE) != 0) return OverlayFontVerdict::NotAFont;
    // The builder's size request: the face's ascent to descent in pixels.
    FT_Size_RequestRec request{};
    request.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
    request.height = FT_Long(pixels) * 64;
    if (FT_Request_Size(owner.face, &request) != 0) return OverlayFontVerdict::NotAFont;
    return measureGlyphs(owner.face, OverlayFont_Ranges(kind), area);
}

bool OverlayFont_Merge(ImFontAtlas* atlas, const OverlayFontRequest& request)
{
    if (request.bytes.empty() || request.bytes.size() > kOverlayFontMaxBytes) return false;
    // Merging needs a font to merge into: ImGui's own one when none is there.
    if (atlas->Fonts.empty()) atlas->AddFontDefault();
    ImFontConfig config;
    config.FontData = const_cast<uint8_t*>(request.bytes.data());
    config.FontDataSize = int(request.bytes.size());
    config.FontDataOwnedByAtlas = false;
    config.SizePixels = float(OverlayFont_PixelSize(request.pixelSize));
    config.OversampleH = 2;
    config.OversampleV = 1;
    config.MergeMode = true;
    config.GlyphRanges = OverlayFont_Ranges(request.kind);
    atlas->AddFont(&config);
    if (atlas->Build()) return true;
    // Taken out again; the fonts before it build as they did.
    ImFontConfig& added = atlas->ConfigData.back();
    if (added.FontDataOwnedByAtlas) IM_FREE(added.FontData);
    atlas->ConfigData.pop_back();
    atlas->ClearTexData();
    atlas->Build();
    return false;
}

std::string OverlayFont_Refusal(const std::string& name, int32_t pixelSize, OverlayFontVerdict verdict)
{
    if (verdict == OverlayFontVerdict::TooLarge)
        return "dbg_add_font_glyphs: " + name + " at " + std::to_string(pixelSize) + " pixels does not fit the overlay's font atlas";
    return "dbg_add_font_glyphs: " + name + " is not a usable font";
}

void DebugOverlay_AddFontGlyphs(const char* fileName, int32_t pixelSize, int32_t kind)
{
    if (!fileName) return;
    char path[kFilePathCapacity];
    const bool found = File_LookupRead(fileName, path, sizeof path);
    struct stat st {};
    // Only a plain file is read (a pipe would wait for its writer).
    if (!found || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return;
    OverlayFontRequest r;
    r.name = fileName;
    r.pixelSize = OverlayFont_PixelSize(pixelSize);
    r.kind = kind;
    if (uint64_t(st.st_size) > kOverlayFontMaxBytes) {
        logRefusal(r, OverlayFontVerdict::NotAFont);
        return;
    }
    uint32_t size = 0;
    char* bytes = FileSystem_ReadAll(path, &size);
    if (!bytes) return;
    r.bytes.assign(reinterpret_cast<const uint8_t*>(bytes), reinterpret_cast<const uint8_t*>(bytes) + size);
    MemMgr_Free(bytes);
    const OverlayFontVerdict verdict = OverlayFont_Check(r.bytes.data(), r.bytes.size(), r.pixelSize, r.kind, &r.area);
    if (verdict != OverlayFontVerdict::Usable) {
        logRefusal(r, verdict);
        return;
    }
    s_fonts.pending.push_back(std::move(r));
}

void DebugOverlay_ProcessFontRequests()
{
    if (s_fonts.pending.empty() || !ImGui::GetCurrentContext()) return;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    bool merged = false;
    for (auto it = s_fonts.pending.rbegin(); it != s_fonts.pending.rend(); ++it) {
        if (s_fonts.mergedArea + it->area > kOverlayFontAreaLimit) {
            logRefusal(*it, OverlayFontVerdict::TooLarge);
            continue;
        }
        if (!OverlayFont_Merge(atlas, *it)) {
            logRefusal(*it, OverlayFontVerdict::NotAFont);
            continue;
        }
        s_fonts.mergedArea += it->area;
        merged = true;
    }
    s_fonts.pending.clear();
    if (!merged) return;
    // The texture of the atlas before goes; the new one is made from the
    // atlas now.
    OverlayRenderer& renderer = Overlay_State().renderer;
    if (renderer.fontTexture) GPUTexture_Free(renderer.fontTexture);
    renderer.fontTexture = nullptr;
    atlas->SetTexID(nullptr);
    DebugOverlay_CreateFontTexture();
}
