// Glyphs a game adds to the overlay's font: a font file's bytes are checked
// with FreeType as the atlas builder will read them before they are queued,
// and merged into the one overlay font between two ImGui frames (the atlas
// is locked while a frame is open). The atlas is built with ImGui's
// FreeType builder. Main thread only.
#pragma once
#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Font files above this size are refused unread.
constexpr uint64_t kOverlayFontMaxBytes = 64ull << 20;
// The glyph pixels (with their padding) every merged font together may
// add to the atlas: a 4096 x 4096 texture's worth.
constexpr int64_t kOverlayFontAreaLimit = int64_t(4096) * 4096;
// The pixel size used for a request of 0 or less (ImGui's own font's size).
constexpr int32_t kOverlayFontDefaultPixels = 13;

// A font file's glyphs waiting for the next frame's start.
struct OverlayFontRequest {
    std::string name;   // as the script gave it, for messages
    std::vector<uint8_t> bytes;
    int32_t pixelSize = kOverlayFontDefaultPixels;
    int32_t kind = -1;
    // Pixels its glyphs take in the atlas, as the check measured them.
    int64_t area = 0;
};

enum class OverlayFontVerdict {
    Usable,
    NotAFont,   // FreeType refuses the bytes, or a glyph the ranges ask for
    TooLarge,   // the glyphs would not fit the atlas's limit
};

// The glyph ranges of a range kind: 0 Greek, 1 Korean, 2 Japanese, 3
// Chinese full, 4 Chinese simplified common, 5 Cyrillic, 6 Thai, 7
// Vietnamese; any other value Basic Latin and Latin-1 Supplement.
const ImWchar* OverlayFont_Ranges(int32_t kind);
// The pixel size a request uses for the size a script asked for.
int32_t OverlayFont_PixelSize(int32_t asked);
// Reads the bytes as the atlas builder will: face 0 opens from memory, has
// a Unicode map, takes the pixel size, and every glyph of the ranges that
// the face maps loads as an outline and renders. *area receives the glyph
// pixels the font adds to the atlas.
OverlayFontVerdict OverlayFont_Check(const uint8_t* bytes, size_t size, int32_t pixelSize, int32_t kind, int64_t* area);
// Merges the request's glyphs into the atlas's first font (the default
// font is added first to an empty atlas) and builds the atlas. False, with
// the atlas built as before, when the build fails. The atlas copies the
// bytes.
bool OverlayFont_Merge(ImFontAtlas* atlas, const OverlayFontRequest& request);
// The message logged for a request refused with the verdict.
std::string OverlayFont_Refusal(const std::string& name, int32_t pixelSize, OverlayFontVerdict verdict);

// dbg_add_font_glyphs: the file (the save area's, else the game folder's)
// is read, checked and queued; a missing or unreadable file does nothing,
// a refused one logs why and queues nothing.
void DebugOverlay_AddFontGlyphs(const char* fileName, int32_t pixelSize, int32_t kind);
// At a frame's start, before ImGui's frame begins: merges the waiting
// requests newest first into the current context's atlas and makes the
// font texture again when any was merged.
void DebugOverlay_ProcessFontRequests();
