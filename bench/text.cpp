// Text on a 1280 x 720 offscreen frame: 20,000 glyphs of DejaVu Sans at 14
// points (96 dpi) a frame through the runtime's added-font path (FreeType
// glyph cache, glyph quads into the batch, the Vulkan device; lavapipe by
// default here), against SDL2_ttf in the same run: glyphs rendered once
// with TTF_RenderGlyph32_Blended, kerning on, drawn with SDL_RenderCopy by
// SDL2's software renderer. A churn row draws 3,000 distinct characters a
// frame through a glyph cache of page size 256 (far fewer cells), against
// TTF_RenderUTF8_Blended of the same lines each frame. Also string_width's
// measure against TTF_SizeUTF8 over the same lines. Prints glyphs per
// second, the ratios and the device's draws (batches) per frame.
#include "Files/Graphics/Font.h"
#include "Files/Graphics/FontInternal.h"
#include "Files/Script/Value.h"
#include "Files/Script/VarNames.h"
#include "Files/World/BuiltinVariables.h"
#include <cstring>
#include "bench/OffscreenDevice.h"
#include "bench/RatioReporter.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Sends the same generated lines through the runtime's text drawing and through SDL2_ttf, placing
// them with one shared position function so that both frames have the same layout. Each side is
// set up once, on first use, and kept for later rows; the churn lines come from the SDL2_ttf side,
// so the runtime's churn row depends on that font opening too. Besides their times, the rows leave
// frames, copy counts and cache hit rates in globals. main reads these after the run for its
// summary, so it must print only once the benchmarks are done.
constexpr int kWidth = 1280, kHeight = 720;
constexpr int kLines = 200, kGlyphsPerLine = 100;   // 20,000 glyphs a frame
constexpr float kPoints = 14;
// The runtime finds added fonts by file name in the system's font folders.
constexpr const char* kFaceName = "DejaVuSans.ttf";
// SDL2_ttf opens a font by path, so the full one is given here. It must name the same face as
// kFaceName, or the two sides would draw different glyphs.
constexpr const char* kFace = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Lines of words: kGlyphsPerLine printable, non-space characters each, with
// spaces between words (kerned pairs such as "AV", "To" and "y." occur).
const std::vector<std::string>& Lines()
{
    static const std::vector<std::string> lines = [] {
        static const char kChars[] = "AVTo.y,WaeLrkfjg0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!?;:'\"()-";
        std::vector<std::string> out;
        // The fixed seed and the wrapping 32-bit arithmetic give the same lines in every run.
        uint32_t seed = 7;
        for (int i = 0; i < kLines; ++i) {
            std::string line;
            int glyphs = 0, word = 0;
            while (glyphs < kGlyphsPerLine) {
                seed = seed * 1664525u + 1013904223u;
                // The top four bits are below 4 in a quarter of the draws, so a word has at least
                // 3 characters and then ends with a chance of 1 in 4. The space is not counted as
                // a glyph.
                if (word >= 3 && (seed >> 28) < 4) {
                    line += ' ';
                    word = 0;
                    continue;
                }
                // The - 1 leaves out the string's terminating null. The first draw from seed 7 is
                // 1,025,555,898; shifted by 8 and taken modulo 87 it is 75, which picks 'x'.
                line += kChars[(seed >> 8) % (sizeof kChars - 1)];
                ++glyphs;
                ++word;
            }
            out.push_back(line);
        }
        return out;
    }();
    return lines;
}

// Where each line starts: 40 rows 18 pixels apart, five columns of lines
// (they overlap, as text over text does).
void LinePosition(int i, int& x, int& y)
{
    x = (i / 40) * 96;
    y = (i % 40) * 18;
}

// The churn row's lines: 3,000 distinct characters above U+00A0 that the
// face maps (found by the peer's library), 15 to a line, as UTF-8.
constexpr int kChurnLines = 200, kChurnPerLine = 15;
// Declared early because the runtime's churn row uses it, while its definition needs Ttf() further
// down.
const std::vector<std::string>& ChurnLines();

// ---- ours --------------------------------------------------------------------
int32_t g_Font = -1, g_ChurnFont = -1;

// Sets font_texture_page_size as a script does, through its built-in
// variable row.
bool SetFontTexturePageSize(double size)
{
    // The search below runs over the table of built-in variables, so the table is filled first if
    // it is still empty. Without a matching row that has a setter the function returns false.
    if (g_VarNames.builtinCount == 0) BuiltinVariables_Init();
    for (int i = 0; i < g_VarNames.builtinCount; ++i) {
        const BuiltinVariable& row = g_VarNames.builtins[i];
        if (row.name && std::strcmp(row.name, "font_texture_page_size") == 0 && row.setter) {
            RValue v = RValue_Number(size);
            return row.setter(nullptr, 0, &v);
        }
    }
    return false;
}

// Starts the device, then FreeType, then adds the fonts, and returns at once when g_Font is
// already set. The rows call it before they use a font, so any of them can run first or alone.
bool StartOurs()
{
    if (g_Font >= 0) return true;
    if (!bench::StartOffscreenDevice(kWidth, kHeight)) return false;
    Font_InitFreeType();
    // 32 to 127 covers the printable ASCII that Lines() is made of.
    g_Font = Font_Add(kFaceName, kPoints, false, false, 32, 127);
    if (g_Font < 0) return false;
    // The churn font's glyph cache starts from a 256-pixel page.
    if (!SetFontTexturePageSize(256)) return false;
    // The wide range takes in the characters of ChurnLines(), which lie between U+00A1 and U+FFFF.
    // The page size has to be set before this call; it goes to 1024 right after, so the small page
    // does not stay in force.
    g_ChurnFont = Font_Add(kFaceName, kPoints, false, false, 32, 0xFFFF);
    SetFontTexturePageSize(1024);
    return g_ChurnFont >= 0;
}

// The current font is shared state and the rows use different fonts, so each row selects its own
// before drawing or measuring.
void UseFont(int32_t font)
{
    Text_State().fontIndex = font;
    Text_SetCurrentFont();
}

// Issues one frame's drawing but does not finish it. The timed loops call bench::FinishFrame, and
// DrawFrameKeepingPixels takes this function as a callback.
void DrawOurs(const std::vector<std::string>& lines)
{
    Graphics_StartFrame();
    Graphics_ClearColour(0xFF000000);
    for (int i = 0; i < int(lines.size()); ++i) {
        int x, y;
        LinePosition(i, x, y);
        Text_Draw(float(x), float(y), lines[size_t(i)].c_str(), -1, -1);
    }
}

// Filled by BM_OursText after its timed loop and read by main. It stays empty when that row does
// not run.
std::vector<uint8_t> g_OursFrame;

// The glyph cache's hit rate over everything the font drew so far (warm-up
// included), kept for the summary too.
std::map<int32_t, double> g_HitRate;
void CountCacheUse(benchmark::State& state, int32_t font)
{
    const GlyphCacheUse use = Font_GlyphCacheUse(Font_Get(font));
    // No lookups means no rate: the return avoids dividing by zero and leaves the font out of the
    // map. For instance, 100 misses in 20,000 lookups give 0.995.
    if (use.lookups == 0) return;
    g_HitRate[font] = 1.0 - double(use.misses) / double(use.lookups);
    state.counters["cache_hit_rate"] = g_HitRate[font];
}

void BM_OursText(benchmark::State& state)
{
    if (!StartOurs()) {
        state.SkipWithError("the device or the font did not start");
        return;
    }
    UseFont(g_Font);
    for (auto _ : state) {
        DrawOurs(Lines());
        bench::FinishFrame();
    }
    // kIsRate divides the total by the elapsed time: 100 frames in 2 seconds give 100 * 20,000 / 2
    // = 1,000,000 glyphs per second.
    state.counters["glyphs_per_s"] =
        benchmark::Counter(double(state.iterations()) * kLines * kGlyphsPerLine, benchmark::Counter::kIsRate);
    // One extra frame outside the timed loop yields the draw count and the pixels, so reading them
    // back costs the measurement nothing. A negative count leaves the counter out.
    const long long draws = bench::DrawFrameKeepingPixels(kWidth, kHeight, g_OursFrame, [] { DrawOurs(Lines()); });
    if (draws >= 0) state.counters["draws_per_frame"] = double(draws);
    CountCacheUse(state, g_Font);
}

void BM_OursChurn(benchmark::State& state)
{
    // ChurnLines() is empty when SDL2_ttf could not open the font, and this row is then skipped as
    // well.
    if (!StartOurs() || ChurnLines().empty()) {
        state.SkipWithError("the device or the font did not start");
        return;
    }
    UseFont(g_ChurnFont);
    for (auto _ : state) {
        DrawOurs(ChurnLines());
        bench::FinishFrame();
    }
    state.counters["glyphs_per_s"] =
        benchmark::Counter(double(state.iterations()) * kChurnLines * kChurnPerLine, benchmark::Counter::kIsRate);
    // Only the draw count is wanted here, so the pixels go into a local buffer and are dropped.
    std::vector<uint8_t> frame;
    const long long draws = bench::DrawFrameKeepingPixels(kWidth, kHeight, frame, [] { DrawOurs(ChurnLines()); });
    if (draws >= 0) state.counters["draws_per_frame"] = double(draws);
    CountCacheUse(state, g_ChurnFont);
}

void BM_OursStringWidth(benchmark::State& state)
{
    if (!StartOurs()) {
        state.SkipWithError("the device or the font did not start");
        return;
    }
    UseFont(g_Font);
    const std::vector<std::string>& lines = Lines();
    // The widths are added up and handed to DoNotOptimize so that the compiler cannot discard the
    // measuring.
    int64_t sum = 0;
    for (auto _ : state)
        for (const std::string& line : lines) sum += Text_GetWidth(line.c_str(), -1, 0);
    benchmark::DoNotOptimize(sum);
}

// ---- SDL2_ttf on SDL2's software renderer ------------------------------------
struct TtfSide {
    // The software renderer draws into this surface, so the finished frame can be read straight
    // from its pixels.
    SDL_Surface* target = nullptr;
    SDL_Renderer* renderer = nullptr;
    TTF_Font* font = nullptr;
    // This table and the size tables are indexed by character code. A null texture means nothing
    // is drawn for that code, though its advance still moves the pen.
    SDL_Texture* glyph[128] = {};
    int width[128] = {}, height[128] = {}, advance[128] = {};
    // The setup runs once, so its error text is kept here for whichever row finds the font
    // missing.
    std::string error;
};

TtfSide& Ttf()
{
    static TtfSide s = [] {
        TtfSide side;
        if (TTF_Init() != 0) {
            side.error = TTF_GetError();
            return side;
        }
        // RGBA32 puts the bytes in the order R, G, B, A in memory on any byte order, which is what
        // LitPixels steps through.
        side.target = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_RGBA32);
        side.renderer = side.target ? SDL_CreateSoftwareRenderer(side.target) : nullptr;
        // 14 points at 96 dpi are 14 * 96 / 72, about 18.7 pixels to the em.
        side.font = TTF_OpenFontDPI(kFace, int(kPoints), 96, 96);
        if (!side.renderer || !side.font) {
            side.error = side.font ? SDL_GetError() : TTF_GetError();
            return side;
        }
        TTF_SetFontKerning(side.font, 1);
        const SDL_Color white{255, 255, 255, 255};
        // Codes 33 to 126 are the visible ASCII characters. They are rendered here once, so the
        // timed frames only copy textures.
        for (uint32_t c = 33; c < 127; ++c) {
            int minx, maxx, miny, maxy;
            TTF_GlyphMetrics32(side.font, c, &minx, &maxx, &miny, &maxy, &side.advance[c]);
            SDL_Surface* image = TTF_RenderGlyph32_Blended(side.font, c, white);
            if (!image) continue;
            side.width[c] = image->w;
            side.height[c] = image->h;
            side.glyph[c] = SDL_CreateTextureFromSurface(side.renderer, image);
            SDL_SetTextureBlendMode(side.glyph[c], SDL_BLENDMODE_BLEND);
            // The texture has its own copy of the pixels, so the surface can go.
            SDL_FreeSurface(image);
        }
        int minx, maxx, miny, maxy;
        // A space needs no texture but still moves the pen, so only its advance is fetched.
        TTF_GlyphMetrics32(side.font, ' ', &minx, &maxx, &miny, &maxy, &side.advance[' ']);
        return side;
    }();
    return s;
}

// Copies made in the latest frame. BM_Sdl2TtfText multiplies it by the iterations, so its glyph
// rate counts what was drawn rather than what was asked for.
long long g_TtfCopies = 0;
std::vector<uint8_t> g_TtfFrame;

void DrawTtf(TtfSide& s)
{
    SDL_SetRenderDrawColor(s.renderer, 0, 0, 0, 255);
    SDL_RenderClear(s.renderer);
    const std::vector<std::string>& lines = Lines();
    long long copies = 0;
    for (int i = 0; i < kLines; ++i) {
        int x, y;
        LinePosition(i, x, y);
        // Zero marks the start of a line, where there is no pair to kern.
        uint32_t previous = 0;
        for (const char ch : lines[size_t(i)]) {
            // The cast comes first because char may be signed, and a negative value would turn
            // into a huge index.
            const uint32_t c = uint8_t(ch);
            // Kerning shifts the pen before the glyph is placed, and the advance moves it on
            // afterwards. In the other order the shift would only reach the following glyph.
            if (previous) x += TTF_GetFontKerningSizeGlyphs32(s.font, previous, c);
            if (c < 128 && s.glyph[c]) {
                const SDL_Rect dst{x, y, s.width[c], s.height[c]};
                SDL_RenderCopy(s.renderer, s.glyph[c], nullptr, &dst);
                ++copies;
            }
            x += c < 128 ? s.advance[c] : 0;
            previous = c;
        }
    }
    // SDL may hold draw calls back in a batch. Presenting flushes them, so the surface is complete
    // when BM_Sdl2TtfText copies it.
    SDL_RenderPresent(s.renderer);
    g_TtfCopies = copies;
}

void BM_Sdl2TtfText(benchmark::State& state)
{
    TtfSide& s = Ttf();
    if (!s.font) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) DrawTtf(s);
    g_TtfFrame.resize(size_t(kWidth) * kHeight * 4);
    // Copied row by row because the surface's pitch may be larger than the 1280 * 4 = 5,120 bytes
    // of pixels in a row, while the kept frame has no padding.
    for (int y = 0; y < kHeight; ++y)
        std::memcpy(&g_TtfFrame[size_t(y) * kWidth * 4], static_cast<uint8_t*>(s.target->pixels) + size_t(y) * size_t(s.target->pitch),
                    size_t(kWidth) * 4);
    state.counters["glyphs_per_s"] = benchmark::Counter(double(state.iterations()) * double(g_TtfCopies), benchmark::Counter::kIsRate);
}

// Counterpart of BM_OursStringWidth: the same lines, with the widths summed in the same way.
void BM_Sdl2TtfSizeUTF8(benchmark::State& state)
{
    TtfSide& s = Ttf();
    if (!s.font) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const std::vector<std::string>& lines = Lines();
    int64_t sum = 0;
    for (auto _ : state)
        for (const std::string& line : lines) {
            int w = 0, h = 0;
            TTF_SizeUTF8(s.font, line.c_str(), &w, &h);
            sum += w;
        }
    benchmark::DoNotOptimize(sum);
}

void BM_Sdl2TtfChurn(benchmark::State& state)
{
    TtfSide& s = Ttf();
    if (!s.font || ChurnLines().empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const SDL_Color white{255, 255, 255, 255};
    for (auto _ : state) {
        SDL_SetRenderDrawColor(s.renderer, 0, 0, 0, 255);
        SDL_RenderClear(s.renderer);
        const std::vector<std::string>& lines = ChurnLines();
        for (int i = 0; i < int(lines.size()); ++i) {
            // Nothing is kept between frames here: each line is rendered, uploaded, copied and
            // freed again, unlike the glyph table that DrawTtf reuses. A line that fails to render
            // is skipped.
            SDL_Surface* image = TTF_RenderUTF8_Blended(s.font, lines[size_t(i)].c_str(), white);
            if (!image) continue;
            SDL_Texture* texture = SDL_CreateTextureFromSurface(s.renderer, image);
            SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
            int x, y;
            LinePosition(i, x, y);
            const SDL_Rect dst{x, y, image->w, image->h};
            SDL_RenderCopy(s.renderer, texture, nullptr, &dst);
            SDL_DestroyTexture(texture);
            SDL_FreeSurface(image);
        }
        SDL_RenderPresent(s.renderer);
    }
    state.counters["glyphs_per_s"] =
        benchmark::Counter(double(state.iterations()) * kChurnLines * kChurnPerLine, benchmark::Counter::kIsRate);
}

const std::vector<std::string>& ChurnLines()
{
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> out;
        TtfSide& s = Ttf();
        if (!s.font) return out;
        std::string line;
        int inLine = 0;
        // Stops once 200 lines are full, which makes 200 * 15 = 3,000 characters. If the face runs
        // out earlier, an unfinished last line is dropped, so each returned line holds exactly 15.
        for (uint32_t c = 0xA1; c < 0x10000 && int(out.size()) < kChurnLines; ++c) {
            if (!TTF_GlyphIsProvided32(s.font, c)) continue;
            // UTF-8 of a code point below U+10000.
            if (c < 0x800) {
                // Two-byte form: U+00E9 gives 0xC3 here and 0xA9 from the shared last step below.
                line += char(0xC0 | (c >> 6));
            } else {
                // Surrogates are not characters and have no valid UTF-8 form. The test comes
                // before any byte is appended, so a skipped code leaves nothing behind in the
                // line.
                if (c >= 0xD800 && c < 0xE000) continue;
                // Three-byte form: U+20AC gives 0xE2, 0x82 and then 0xAC from the shared last
                // step.
                line += char(0xE0 | (c >> 12));
                line += char(0x80 | ((c >> 6) & 0x3F));
            }
            line += char(0x80 | (c & 0x3F));
            if (++inLine == kChurnPerLine) {
                out.push_back(line);
                line.clear();
                inLine = 0;
            }
        }
        return out;
    }();
    return lines;
}

// UseRealTime measures wall time, which includes work done outside this thread, and adds
// "/real_time" to the row's name. main looks the times up under that longer name and takes them as
// milliseconds.
BENCHMARK(BM_OursText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sdl2TtfText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursChurn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sdl2TtfChurn)->Unit(benchmark::kMillisecond)->UseRealTime();
// Measuring text runs on the calling thread, so these two rows keep the default CPU timing and
// their plain names. Their unit must stay microseconds, as main prints them as such.
BENCHMARK(BM_OursStringWidth)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sdl2TtfSizeUTF8)->Unit(benchmark::kMicrosecond);

// Lit pixels (any RGB channel above 64) of a frame, to show both sides drew
// the text.
long long LitPixels(const std::vector<uint8_t>& frame)
{
    long long lit = 0;
    // Testing i + 3 keeps to whole pixels and gives 0 for an empty frame. The fourth byte is alpha
    // and is ignored, since an opaque black background would otherwise count as lit.
    for (size_t i = 0; i + 3 < frame.size(); i += 4)
        if (frame[i] > 64 || frame[i + 1] > 64 || frame[i + 2] > 64) ++lit;
    return lit;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A row that did not run reads as 0, which the conditions in the prints below turn into 0.0
    // instead of a division by zero.
    const double ours = reporter.times["BM_OursText/real_time"], ttf = reporter.times["BM_Sdl2TtfText/real_time"];
    std::printf("peer: SDL2_ttf glyphs on SDL2's software renderer into a %d x %d surface\n", kWidth, kHeight);
    // The ratio compares speeds, so the peer's time is on top: 10 ms for ours and 25 ms for
    // SDL2_ttf print 100.0 and 40.0 frames/s and a ratio of 2.500.
    std::printf("%d glyphs a frame: frames/s ours %.1f, SDL2_ttf %.1f; ratio ours / peer %.3f (target >= 1.0)\n",
                kLines * kGlyphsPerLine, ours > 0 ? 1000.0 / ours : 0.0, ttf > 0 ? 1000.0 / ttf : 0.0, ours > 0 ? ttf / ours : 0.0);
    const double churn = reporter.times["BM_OursChurn/real_time"], ttfChurn = reporter.times["BM_Sdl2TtfChurn/real_time"];
    std::printf("churn, %d distinct characters a frame, glyph page 256: frames/s ours %.1f, TTF_RenderUTF8_Blended %.1f; "
                "ratio ours / peer %.3f (target >= 1.0)\n",
                int(ChurnLines().size()) * kChurnPerLine, churn > 0 ? 1000.0 / churn : 0.0, ttfChurn > 0 ? 1000.0 / ttfChurn : 0.0,
                churn > 0 ? ttfChurn / churn : 0.0);
    const double width = reporter.times["BM_OursStringWidth"], size = reporter.times["BM_Sdl2TtfSizeUTF8"];
    std::printf("string_width of %d lines: ours %.1f us, TTF_SizeUTF8 %.1f us; ratio ours / peer %.3f (target >= 1.5)\n", kLines,
                width, size, width > 0 ? size / width : 0.0);
    std::printf("glyph quads per second: ours %.0f, SDL2_ttf %.0f\n", ours > 0 ? kLines * kGlyphsPerLine * 1000.0 / ours : 0.0,
                ttf > 0 ? kLines * kGlyphsPerLine * 1000.0 / ttf : 0.0);
    // A font without a recorded rate prints as 0.
    std::printf("glyph cache hit rate: 20,000-glyph frames %.4f, churn %.4f\n", g_HitRate[g_Font], g_HitRate[g_ChurnFont]);
    std::printf("lit pixels of the 20,000-glyph frames: ours %lld, SDL2_ttf %lld\n", LitPixels(g_OursFrame), LitPixels(g_TtfFrame));
    // A run filtered to the SDL2_ttf rows may never have started the device, so it is shut down
    // only if there is one.
    if (Graphics_HasDevice()) Graphics_Shutdown();
    benchmark::Shutdown();
    return 0;
}
