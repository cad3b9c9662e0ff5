// Fonts added from TrueType files: the process's one FreeType library, the
// file's search, the glyph set and kerning of a face, and the glyph cache:
// one texture divided into equal cells, recycled least recently used first,
// into which each glyph is rasterised the first time it is drawn.
#include "Files/Graphics/FontInternal.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/World/World.h"
#include "Platform/MemoryManager.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int32_t kBorder = 2;                 // clear pixels around every cell
constexpr uint32_t kClear = 0x00FFFFFFu;       // white, alpha 0

struct GlyphCacheCell {
    FontGlyph* glyph = nullptr;   // the glyph held, null when free
    int32_t x = 0, y = 0;         // top-left of the glyph area, inside the border
    int64_t lastBatch = -1;       // the batch serial when a draw last used it
};

// 26.6 to whole pixels, rounded up.
int32_t Ceil26(FT_Pos v) { return int32_t((v + 63) >> 6); }

struct FreeTypeState {
    FT_Library library = nullptr;
    int32_t spread = 8;     // the "bsdf" converter's spread, the default of new fonts
    bool antialiasAdded = true;
};
FreeTypeState s_ft;

} // namespace

struct GlyphCache {
    FT_Face face = nullptr;
    std::vector<uint8_t> file;               // the face reads from these bytes
    std::vector<uint32_t> pixels;            // CPU copy of the texture
    int32_t width = 0, height = 0;
    int32_t largestW = -1, largestH = -1;    // -1: the first glyph divides the texture
    std::list<GlyphCacheCell> cells;         // most recently used first
    std::vector<GlyphCacheCell*> cellOf;     // per glyph (parallel to the font's glyphs)
    FT_Pos ascender = 0;                     // 26.6
    bool sdf = false;
    int32_t spread = 8;
    GlyphCacheUse use;
};

namespace {

// Evicts every glyph and divides the texture anew for the largest glyph.
void Rebuild(GlyphCache* c)
{
    Graphics_FlushBatch();
    for (GlyphCacheCell& cell : c->cells)
        if (cell.glyph) cell.glyph->x = cell.glyph->y = -1;
    c->cells.clear();
    std::fill(c->cellOf.begin(), c->cellOf.end(), nullptr);
    if (c->largestW <= 0 || c->largestH <= 0) return;
    const int32_t stepX = c->largestW + 2 * kBorder, stepY = c->largestH + 2 * kBorder;
    const int64_t count = std::max<int64_t>(1, int64_t(c->width / stepX) * int64_t(c->height / stepY));
    int32_t x = kBorder, y = kBorder;
    // Appended at the tail in order: the last made is the first used.
    for (int64_t i = 0; i < count; ++i) {
        c->cells.push_back(GlyphCacheCell{nullptr, x, y, -1});
        x += stepX;
        if (x > c->width - kBorder - c->largestW) {
            x = kBorder;
            y += stepY;
        }
    }
}

// Coverage of one bitmap pixel as 0..255.
uint8_t Coverage(const FT_Bitmap& b, const uint8_t* row, unsigned x)
{
    switch (b.pixel_mode) {
    case FT_PIXEL_MODE_MONO: return (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    case FT_PIXEL_MODE_GRAY2: return uint8_t(((row[x >> 2] >> (6 - 2 * (x & 3))) & 3) * 85);
    case FT_PIXEL_MODE_GRAY4: return uint8_t(((row[x >> 1] >> (4 - 4 * (x & 1))) & 15) * 17);
    default: return row[x];
    }
}

GlyphCacheCell* Fetch(CFont* font, FontGlyph* glyph)
{
    GlyphCache* c = font->cache;
    const bool smooth = font->antialias != 0;
    FT_Face face = c->face;
    const FT_UInt index = FT_Get_Char_Index(face, glyph->character);
    bool rendered = FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) == 0 &&
                    FT_Render_Glyph(face->glyph, smooth ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) == 0;
    if (rendered && c->sdf) rendered = FT_Render_Glyph(face->glyph, FT_RENDER_MODE_SDF) == 0;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    if (rendered) {
        const int32_t needW = int32_t(bitmap.width);
        const int32_t needH = int32_t(bitmap.rows) + std::max(0, Ceil26(c->ascender - slot->metrics.horiBearingY));
        if (needW > c->largestW || needH > c->largestH) {
            c->largestW = std::max(c->largestW, needW);
            c->largestH = std::max(c->largestH, needH);
            Rebuild(c);
        }
    }
    // No division yet (the first glyph failed): nothing to place the glyph in.
    if (c->cells.empty()) return nullptr;
    c->cells.splice(c->cells.begin(), c->cells, std::prev(c->cells.end()));
    GlyphCacheCell* cell = &c->cells.front();
    if (cell->glyph) {
        // Quads of this frame still waiting in the batch would sample the new
        // contents; those already flushed were recorded before the upload.
        // (Every frame ends with a flush, so this is only ever this frame's.)
        if (cell->lastBatch + 1 >= Graphics_BatchSerial()) Graphics_FlushBatch();
        cell->glyph->x = cell->glyph->y = -1;
    }
    cell->glyph = glyph;
    glyph->x = int16_t(cell->x);
    glyph->y = int16_t(cell->y);
    const int32_t rx = cell->x - kBorder, ry = cell->y - kBorder;
    const int32_t rw = c->largestW + 2 * kBorder, rh = c->largestH + 2 * kBorder;
    if (rx < 0 || ry < 0 || int64_t(rx) + rw > c->width || int64_t(ry) + rh > c->height) {
        DebugConsole.Output("ERROR: Font cache too small for font glyph - cache size is %dx%d, glyph bounds are %d,%d to %d,%d\n",
                            c->width, c->height, rx, ry, rx + rw, ry + rh);
        glyph->x = glyph->y = -1;
        cell->glyph = nullptr;
        return cell;
    }
    for (int32_t y = 0; y < rh; ++y) std::fill_n(c->pixels.begin() + (int64_t(ry + y) * c->width + rx), rw, kClear);
    if (rendered) {
        glyph->width = int16_t(bitmap.width);
        glyph->shift = int16_t(Ceil26(slot->metrics.horiAdvance));
        glyph->offset = int16_t(Ceil26(slot->metrics.horiBearingX));
        int32_t top = Ceil26(c->ascender - slot->metrics.horiBearingY);
        if (top < 0) {
            glyph->yOffset = int16_t(top);
            top = 0;
        }
        glyph->height = int16_t(top + int32_t(bitmap.rows));
        const int32_t rows = std::min(int32_t(bitmap.rows), c->largestH - top);
        for (int32_t y = 0; y < rows; ++y) {
            const uint8_t* src = bitmap.buffer + int64_t(y) * bitmap.pitch;
            uint32_t* dst = c->pixels.data() + int64_t(cell->y + top + y) * c->width + cell->x;
            for (unsigned x = 0; x < bitmap.width; ++x) dst[x] = kClear | uint32_t(Coverage(bitmap, src, x)) << 24;
        }
    }
    const uint32_t* from = c->pixels.data() + int64_t(ry) * c->width + rx;
    GPUTexture_UpdateRegion(Texture_Get(font->textureIndex), rx, ry, rw, rh, from, uint32_t(c->width) * 4);
    return cell;
}

// The horizontal kerning pairs of the face's "kern" table, by right glyph:
// {left glyph, value}. Every read is bounded by the table; a subtable
// shorter than its own header ends the walk (a length of 0 would never
// move it on).
std::map<FT_UInt, std::vector<std::pair<FT_UInt, FT_Short>>> KernPairs(FT_Face face)
{
    std::map<FT_UInt, std::vector<std::pair<FT_UInt, FT_Short>>> pairs;
    FT_ULong length = 0;
    if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, nullptr, &length) != 0 || length < 4) return pairs;
    std::vector<uint8_t> t(length);
    if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, t.data(), &length) != 0) return pairs;
    auto u16 = [&](uint64_t at) { return uint16_t(t[at] << 8 | t[at + 1]); };
    uint64_t at = 4;
    while (at + 6 <= length) {
        const uint16_t subLength = u16(at + 2), coverage = u16(at + 4);
        if (subLength < 14) break;
        const uint64_t end = std::min<uint64_t>(at + subLength, length);
        if (coverage < 256 && (coverage & 3) == 1 && at + 14 <= end) {
            const uint64_t fit = (end - (at + 14)) / 6;
            const uint64_t n = std::min<uint64_t>(u16(at + 6), fit);
            for (uint64_t k = 0; k < n; ++k) {
                const uint64_t p = at + 14 + 6 * k;
                pairs[u16(p + 2)].push_back({u16(p), FT_Short(u16(p + 4))});
            }
        }
        at += subLength;
    }
    return pairs;
}

bool FaceError(FT_Error e, const char* text, const char* name)
{
    if (name) DebugConsole.Output("FreeType :: error = %08x(%d) :: %s %s\n", unsigned(e), int(e), text, name);
    else DebugConsole.Output("FreeType :: error = %08x(%d) :: %s\n", unsigned(e), int(e), text);
    return false;
}

// The font file: the save area, the game's folder, then (bare file names
// only) the system font folders, searched for the name and then for the name
// with ".ttf".
std::string FindFontFile(const char* name)
{
    char path[kFilePathCapacity];
    if (FileSystem_ResolveSavePath(path, name, sizeof path) == 0 && FileSystem_Exists(path)) return path;
    if (FileSystem_FullPath(path, name, sizeof path) == 0 && FileSystem_Exists(path)) return path;
    if (!*name || std::strchr(name, '/') || std::strchr(name, '\\') || std::strstr(name, "..")) return {};
    std::vector<std::string> folders;
    const char* home = std::getenv("HOME");
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) folders.push_back(std::string(data) + "/fonts");
    else if (home) folders.push_back(std::string(home) + "/.local/share/fonts");
    if (home) folders.push_back(std::string(home) + "/.fonts");
    folders.push_back("/usr/local/share/fonts");
    folders.push_back("/usr/share/fonts");
    namespace fs = std::filesystem;
    for (const std::string& wanted : {std::string(name), std::string(name) + ".ttf"}) {
        for (const std::string& folder : folders) {
            std::error_code ec;
            for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
                 !ec && it != end; it.increment(ec))
                if (it->path().filename() == wanted && it->is_regular_file(ec)) return it->path().string();
        }
    }
    return {};
}

// Opens the face and builds the glyph set, kerning and cache of a font
// whose name, size, style, range and antialias level are set.
bool LoadFace(CFont* font)
{
    const std::string path = FindFontFile(font->name.c_str());
    if (path.empty()) {
        DebugConsole.Output("FreeType :: unable to find font file %s\n", font->name.c_str());
        return false;
    }
    if (!s_ft.library) return false;
    auto cache = std::make_unique<GlyphCache>();
    uint32_t size = 0;
    char* bytes = FileSystem_ReadAll(path.c_str(), &size);
    if (!bytes) {
        DebugConsole.Output("FreeType :: unable to find font file %s\n", font->name.c_str());
        return false;
    }
    cache->file.assign(bytes, bytes + size);
    MemMgr_Free(bytes);
    FT_Face face = nullptr;
    if (FT_Error e = FT_New_Memory_Face(s_ft.library, cache->file.data(), FT_Long(size), 0, &face))
        return FaceError(e, "Unable to open font file", font->name.c_str());
    cache->face = face;
    font->cache = cache.release();
    if (FT_Error e = FT_Set_Char_Size(face, 0, FT_F26Dot6(font->size * 64), 96, 96))
        return FaceError(e, "Unable to set font pixel size", nullptr);
    if (FT_Error e = FT_Select_Charmap(face, FT_ENCODING_UNICODE))
        return FaceError(e, "Unable to select unicode font character map", nullptr);
    GlyphCache* c = font->cache;
    c->ascender = face->size->metrics.ascender;

    std::vector<std::pair<FT_ULong, FT_UInt>> codes;
    FT_UInt gi = 0;
    int64_t mapped = 0;
    for (FT_ULong code = FT_Get_First_Char(face, &gi); gi != 0; code = FT_Get_Next_Char(face, code, &gi)) {
        ++mapped;
        if (code < 0x10000) codes.push_back({code, gi});
    }
    if (!codes.empty()) font->last = int32_t(codes.back().first);
    // The first in-range character of each glyph index, for kerning pairs.
    std::map<FT_UInt, int32_t> firstChar;
    for (const auto& [code, index] : codes)
        if (int64_t(code) >= font->first) firstChar.emplace(index, int32_t(code));
    const bool kerning = FT_HAS_KERNING(face);
    const auto pairs = kerning ? KernPairs(face) : decltype(KernPairs(face)){};
    const FT_Fixed xScale = face->size->metrics.x_scale;
    font->glyphs.reserve(codes.size() + 1);
    bool hasSpace = false;
    for (const auto& [code, index] : codes) {
        FontGlyph g;
        g.character = uint16_t(code);
        g.x = g.y = -1;
        if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) == 0) {
            const FT_Glyph_Metrics& m = face->glyph->metrics;
            g.width = int16_t(Ceil26(m.width));
            g.height = int16_t(Ceil26(c->ascender + m.height - m.horiBearingY));
            g.shift = int16_t(Ceil26(m.horiAdvance));
            g.offset = int16_t(Ceil26(m.horiBearingX));
        }
        if (kerning && int64_t(code) >= font->first)
            if (auto it = pairs.find(index); it != pairs.end())
                for (const auto& [left, value] : it->second)
                    if (auto f = firstChar.find(left); f != firstChar.end()) {
                        // FreeType's own amount in whole pixels: the pair's value
                        // scaled, eased at small sizes as FreeType does, rounded.
                        FT_Vector k{};
                        if (FT_Get_Kerning(face, left, index, FT_KERNING_DEFAULT, &k) != 0)
                            k.x = (FT_MulFix(value, xScale) + 32) & ~FT_Pos(63);
                        g.kerns.push_back({f->second, int32_t(k.x >> 6)});
                    }
        std::sort(g.kerns.begin(), g.kerns.end(), [](const FontKern& a, const FontKern& b) { return a.previous < b.previous; });
        hasSpace |= code == 32;
        font->glyphs.push_back(std::move(g));
    }
    if (!hasSpace) {
        // A face without a space still advances over one.
        FontGlyph space;
        space.character = 32;
        if (FT_Load_Glyph(face, FT_Get_Char_Index(face, 32), FT_LOAD_DEFAULT) == 0)
            space.shift = int16_t(Ceil26(face->glyph->metrics.horiAdvance));
        font->glyphs.insert(font->glyphs.begin(), space);
    }
    std::stable_sort(font->glyphs.begin(), font->glyphs.end(), [](const FontGlyph& a, const FontGlyph& b) { return a.character < b.character; });
    font->lineHeight = Ceil26(face->size->metrics.height);
    c->spread = font->sdfSpread;
    c->cellOf.assign(font->glyphs.size(), nullptr);

    // The texture: halved while the cells that fit are more than four per character.
    const int64_t cellW = Ceil26(face->size->metrics.max_advance) + 2 * kBorder;
    const int64_t cellH = Ceil26(face->size->metrics.height) + 2 * kBorder;
    int64_t edge = GlobalVariables_FontTexturePageSize();
    // Without a device the limit is unknown: the largest edge devices give.
    const int64_t most = Graphics_MaxTextureSize() > 0 ? Graphics_MaxTextureSize() : 16384;
    if (edge < 1 || edge > most) {
        DebugConsole.Output("Font texture page size %lld is out of range: using %lld\n", (long long)edge,
                            (long long)std::clamp<int64_t>(edge, 1, most));
        edge = std::clamp<int64_t>(edge, 1, most);
    }
    while (edge > 1 && cellW > 0 && cellH > 0 && edge * edge / (cellW * cellH) > 4 * (mapped + 1)) edge /= 2;
    c->width = c->height = int32_t(edge);
    c->pixels.assign(size_t(edge * edge), kClear);
    font->textureIndex = Texture_CreateFromData(c->width, c->height, c->pixels.data(), int64_t(c->pixels.size()) * 4, 6);
    if (!Texture_Get(font->textureIndex)) {
        DebugConsole.Output("Couldn't initialise glyph cache due to missing texture\n");
        return false;
    }
    font->texelInset = 0;
    return true;
}

} // namespace

int32_t Font_Add(const char* name, float size, bool bold, bool italic, int32_t first, int32_t last)
{
    // The font is built outside the table and joins it only when whole.
    auto font = std::make_unique<CFont>();
    font->name = name ? name : "";
    font->size = size;
    font->bold = bold;
    font->italic = italic;
    font->first = std::max(first, 0);
    font->last = std::min(last, 255);
    font->charset = 0;
    font->antialias = s_ft.antialiasAdded ? 3 : 0;
    font->sdfSpread = s_ft.spread;
    if (!LoadFace(font.get())) {
        font->Clear();
        return -1;
    }
    return Font_Insert(font.release());
}

void Font_SetAntialiasAdded(bool on) { s_ft.antialiasAdded = on; }
bool Font_AntialiasAdded() { return s_ft.antialiasAdded; }

void Font_InitFreeType()
{
    // One library for the whole process: a new one per load would leave the
    // old one behind.
    if (!s_ft.library) {
        if (const FT_Error e = FT_Init_FreeType(&s_ft.library)) {
            DebugConsole.Output("Error while initialising FreeType %d\n", int(e));
            s_ft.library = nullptr;
        } else {
            FT_Int spread = 8;
            if (const FT_Error pe = FT_Property_Get(s_ft.library, "bsdf", "spread", &spread))
                DebugConsole.Output("Couldn't get SDF spread value from FreeType %d\n", int(pe));
            else
                s_ft.spread = int32_t(spread);
        }
    }
    Fonts_FreeAll();
}

void Font_ReleaseCache(CFont* font)
{
    GlyphCache* c = font->cache;
    if (!c) return;
    if (c->face) FT_Done_Face(c->face);
    delete c;
    font->cache = nullptr;
}

void Font_CacheGlyph(CFont* font, FontGlyph* glyph)
{
    GlyphCache* c = font->cache;
    const size_t index = size_t(glyph - font->glyphs.data());
    if (index >= c->cellOf.size()) return;
    ++c->use.lookups;
    if (glyph->x == -1 && glyph->y == -1) {
        ++c->use.misses;
        // Distance fields are made with FreeType's spread of the moment.
        if (c->sdf && s_ft.library && s_ft.spread != c->spread) {
            FT_Int spread = c->spread;
            if (FT_Property_Set(s_ft.library, "bsdf", "spread", &spread) == 0) s_ft.spread = c->spread;
            else DebugConsole.Output("Could not set spread value of %d for SDF rendering of font %s\n", c->spread, font->name.c_str());
        }
        c->cellOf[index] = Fetch(font, glyph);
    }
    GlyphCacheCell* cell = c->cellOf[index];
    if (cell && cell->glyph == glyph) cell->lastBatch = Graphics_BatchSerial();
}

GlyphCacheUse Font_GlyphCacheUse(const CFont* font) { return font && font->cache ? font->cache->use : GlyphCacheUse{}; }

void Font_SetSdf(CFont* font, bool on)
{
    font->sdf = on;
    GlyphCache* c = font->cache;
    if (c && c->sdf != on) {
        c->sdf = on;
        Rebuild(c);
    }
}

void Font_SetSdfSpread(CFont* font, int32_t spread)
{
    font->sdfSpread = spread;
    GlyphCache* c = font->cache;
    if (c && c->spread != spread) {
        c->spread = spread;
        if (c->sdf) Rebuild(c);
    }
}
