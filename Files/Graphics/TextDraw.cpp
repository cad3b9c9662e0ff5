// Text drawing: the cores of the draw_text built-ins and the glyph runs that
// turn one line into textured quads in the vertex batch, four vertices a
// glyph, so consecutive glyphs of one texture share a batch.
//
// A glyph's quad covers its image grown by 1 pixel on each side (plus the
// font's texel inset), so the clear pixels around every image on the sheet
// are part of the quad and filtering never pulls in a neighbour.
#include "Files/Graphics/FontInternal.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr float kDegreesToRadians = 0.017453292f;

// What every glyph of a run needs from its font's texture.
struct RunTexture {
    GPUTexture* texture = nullptr;
    float texelW = 0, texelH = 0;   // one texel in texture coordinates
    float pageX = 0, pageY = 0;     // the sheet's place on its page
    float margin = 0;               // distance-field spread around each image
};

bool SetUpRun(const CFont* font, RunTexture& r)
{
    if (font->spriteIndex >= 0) return false;
    r.texture = Texture_Get(font->TextureIndex());
    if (!r.texture || r.texture->width <= 0 || r.texture->height <= 0) return false;
    r.texelW = 1.0f / float(r.texture->width);
    r.texelH = 1.0f / float(r.texture->height);
    if (font->page) {
        r.pageX = font->page->Get(TexturePageEntry::X);
        r.pageY = font->page->Get(TexturePageEntry::Y);
    }
    r.margin = font->sdf ? float(font->sdfSpread) : 0.0f;
    return true;
}

// Texture coordinates of a glyph image grown by `grow` texels on each side:
// left, top, right, bottom.
void GlyphUV(const RunTexture& r, const FontGlyph& g, float grow, float uv[8])
{
    const float u0 = (r.pageX + g.x - grow) * r.texelW, u1 = (r.pageX + g.x + g.width + grow) * r.texelW;
    const float v0 = (r.pageY + g.y - grow) * r.texelH, v1 = (r.pageY + g.y + g.height + grow) * r.texelH;
    const float corners[8] = {u0, v0, u1, v0, u1, v1, u0, v1};
    for (int i = 0; i < 8; ++i) uv[i] = corners[i];
}

// An upright glyph quad from (left, top): the image grown by 1 pixel and
// the inset on each side, scaled by sx, sy.
void GlyphQuad(const RunTexture& r, const FontGlyph& g, float left, float top, float sx, float sy, float inset,
               const uint32_t* colours)
{
    const float right = left + inset + float(g.width + 2) * sx + inset;
    const float bottom = top + inset + float(g.height + 2) * sy + inset;
    const float xy[8] = {left, top, right, top, right, bottom, left, bottom};
    float uv[8];
    GlyphUV(r, g, 1 + inset, uv);
    Draw_TexturedQuad(r.texture, xy, uv, colours);
}

// A glyph with an image to draw: a positive size and, for an added font, a
// place in its glyph cache (an uncached glyph draws nothing, never the
// texels at -1, -1).
bool Drawable(const FontGlyph& g) { return g.width > 0 && g.height > 0 && g.x >= 0 && g.y >= 0; }

// The pen moves and the glyph's pair with the previous character applies;
// a missing glyph forgets the previous one.
struct Pen {
    int64_t previous = -1;
    const FontGlyph* Next(CFont* font, uint32_t c)
    {
        const FontGlyph* g = font->FindGlyph(c, true);
        kern = g && previous >= 0 ? FontGlyph_Kern(*g, previous) : 0;
        previous = g ? int64_t(c) : -1;
        return g;
    }
    int32_t kern = 0;
};

// A glyph's corner colours: with blend, across the line from c1 to c2 on top
// and c4 to c3 below, by the pen's distance over the line width (a line of
// no width, such as combining marks alone, takes fraction 0); else c1.
void GlyphColours(const uint32_t* c, bool blend, float lineWidth, float distance, float advance, float alpha, uint32_t out[4])
{
    if (!blend) {
        for (int i = 0; i < 4; ++i) out[i] = Draw_ColourWithAlpha(c[0], alpha);
        Draw_MarkCorners(out);
        return;
    }
    const float fl = lineWidth != 0 ? distance / lineWidth : 0.0f;
    const float fr = lineWidth != 0 ? (distance + advance) / lineWidth : 0.0f;
    const uint32_t a = uint32_t(Draw_AlphaByte(alpha)) << 24;
    out[0] = Colour_Merge(c[0], c[1], fl) | a;
    out[1] = Colour_Merge(c[0], c[1], fr) | a;
    out[2] = Colour_Merge(c[3], c[2], fr) | a;
    out[3] = Colour_Merge(c[3], c[2], fl) | a;
    Draw_MarkCorners(out);
}

// A sprite font's run: spaces only advance; the other glyphs draw their
// frame with its origin at the pen plus the glyph's offset, scaled and turned
// by the axes (c, -s) and (s, c).
void DrawSpriteRun(CFont* font, float x, float y, const uint32_t* line, float X, float Y, float s, float c,
                   const uint32_t* cornerColours, bool blend, float lineWidth, float alpha)
{
    const CSprite* sprite = Sprite_Get(font->spriteIndex);
    if (!sprite) return;
    float distance = 0;
    for (; *line; ++line) {
        const FontGlyph* g = font->FindGlyph(*line, false);
        if (!g) continue;
        const float advance = float(g->shift) * X;
        if (g->character != 32) {
            const float ox = float(g->offset) * X, oy = float(g->yOffset) * Y;
            uint32_t colours[4];
            GlyphColours(cornerColours, blend, lineWidth, distance, advance, alpha, colours);
            sprite->DrawFrame(g->width, x + ox * c + oy * s, y - ox * s + oy * c, X, Y, s, c, colours, true);
        }
        distance += advance;
        x += advance * c;
        y -= advance * s;
    }
}

void DrawRun(float x, float y, const uint32_t* line, uint32_t colour, float alpha)
{
    CFont* font = Text_State().font;
    y -= float(font->ascenderOffset) * font->scaleY;
    if (font->spriteIndex >= 0) {
        DrawSpriteRun(font, x, y, line, font->scaleX, font->scaleY, 0, 1, &colour, false, 0, alpha);
        return;
    }
    RunTexture r;
    if (!SetUpRun(font, r)) return;
    const float sx = font->scaleX, sy = font->scaleY, inset = font->texelInset;
    const uint32_t c = Draw_ColourWithAlpha(colour, alpha);
    uint32_t colours[4] = {c, c, c, c};
    Draw_MarkCorners(colours);
    Pen pen;
    for (; *line; ++line) {
        const FontGlyph* g = pen.Next(font, *line);
        if (!g) continue;
        x += float(pen.kern) * sx;
        if (Drawable(*g))
            GlyphQuad(r, *g, (float(g->offset) - r.margin) * sx + x - 1 - inset,
                      y + (float(g->yOffset) - r.margin) * sy - 1 - inset, sx, sy, inset, colours);
        x += float(g->shift) * sx;
    }
}

// The rotated and scaled run: the glyph's x axis is (c, -s) and its y axis
// (s, c). The inset grows the quad along those axes, as the plain run grows
// it along x and y, so texels keep their size at any angle. With blend the
// corner colours run across lineWidth, the line's measured width.
void DrawRunTransformed(float x, float y, const uint32_t* line, float X, float Y, float s, float c, const uint32_t* cornerColours,
                        float alpha, bool blend, float lineWidth, bool transformed)
{
    CFont* font = Text_State().font;
    if (const CSprite* sprite = font->spriteIndex >= 0 ? Sprite_Get(font->spriteIndex) : nullptr) {
        // The transformed forms start the pen at the sprite's origin; the
        // colour form of draw_text_colour starts it that far back.
        const float sign = transformed ? 1.0f : -1.0f;
        const float ox = sign * float(sprite->xOrigin) * X, oy = sign * float(sprite->yOrigin) * Y;
        DrawSpriteRun(font, x + ox * c + oy * s, y - ox * s + oy * c, line, X, Y, s, c, cornerColours, blend, lineWidth, alpha);
        return;
    }
    RunTexture r;
    if (!SetUpRun(font, r)) return;
    const float inset = blend ? 0.0f : font->texelInset;
    // The pen starts moved by the ascender offset along the y axis.
    const float lift = -float(font->ascenderOffset) * Y;
    float px = x + lift * s, py = y + lift * c;
    float distance = 0;
    Pen pen;
    for (; *line; ++line) {
        const FontGlyph* g = pen.Next(font, *line);
        if (!g) continue;
        px += float(pen.kern) * X * c;
        py -= float(pen.kern) * X * s;
        const float advance = float(g->shift) * X;
        if (Drawable(*g)) {
            const float ox = (float(g->offset) - r.margin - 1) * X, oy = (float(g->yOffset) - r.margin - 1) * Y;
            const float p0x = px + ox * c + oy * s, p0y = py - ox * s + oy * c;
            const float w = float(g->width + 2) * X + 2 * inset, h = float(g->height + 2) * Y + 2 * inset;
            // Top-left moved back by the inset along both axes.
            const float tlx = p0x - inset * c - inset * s, tly = p0y + inset * s - inset * c;
            const float xy[8] = {tlx, tly, tlx + w * c, tly - w * s, tlx + w * c + h * s, tly - w * s + h * c, tlx + h * s, tly + h * c};
            float uv[8];
            GlyphUV(r, *g, 1 + inset, uv);
            uint32_t colours[4];
            GlyphColours(cornerColours, blend, lineWidth, distance, advance, alpha, colours);
            Draw_TexturedQuad(r.texture, xy, uv, colours);
        }
        // The colour fraction counts advances only, not kerning.
        distance += advance;
        px += advance * c;
        py -= advance * s;
    }
}

// The passes of a text draw: for an SDF font a drop-shadow pass first when
// its effects have one (pass(true)), then the text (pass(false)), each
// between Font_BeginSDFDraw and Font_EndSDFDraw.
template <typename Pass>
void RunPasses(const CFont* font, const FontEffectParams& effects, Pass pass)
{
    if (!font->sdf) {
        pass(false);
        return;
    }
    if (Font_SDFShadowPass(font, effects)) {
        Font_BeginSDFDraw(true, &effects);
        pass(true);
        Font_EndSDFDraw();
    }
    Font_BeginSDFDraw(false, &effects);
    pass(false);
    Font_EndSDFDraw();
}

// A wrapped text block that overflows its frame is drawn through the
// stencil: the frame (0, 0) .. (width + 1, height + 1), in the block's own
// coordinates, is marked 1, the glyphs draw only where the mark is at least
// 1 (raising it), and the frame is drawn again to put every mark inside it
// back to 0, those the glyphs raised included, so no later clipped text
// finds marks left outside its own frame. The nine render states it
// touches come back as they were.
class FrameClip {
public:
    FrameClip(int32_t frameWidth, int32_t frameHeight) : w_(float(frameWidth) + 1), h_(float(frameHeight) + 1)
    {
        Graphics_FlushBatch();
        for (int i = 0; i < kCount; ++i) saved_[i] = RenderStateManager::GetRenderState(kIds[i]);
        Set(kStencilEnable, 1);
        Set(kStencilRef, 1);
        Set(kStencilFunc, 5);    // greater: 1 > mark, so unmarked pixels
        Set(kStencilPass, 3);    // replace
        Set(kColourWrite, 0);
        Set(kZWrite, 0);
        if (!Saved(kAlphaTest)) AlphaTestOn();
        Frame();
        // The glyphs: where 1 <= mark, which they raise.
        Set(kStencilPass, 7);
        Set(kStencilFunc, 4);
        Set(kColourWrite, Saved(kColourWrite));
        Set(kZWrite, Saved(kZWrite));
        if (!Saved(kAlphaTest)) {
            Set(kAlphaTest, 0);
            Set(kAlphaRef, Saved(kAlphaRef));
            Set(kAlphaFunc, Saved(kAlphaFunc));
        }
    }
    ~FrameClip()
    {
        Graphics_FlushBatch();
        if (!Saved(kAlphaTest)) AlphaTestOn();
        Set(kStencilPass, 2);    // zero
        Set(kStencilFunc, 4);    // every mark of 1 or more
        Set(kColourWrite, 0);
        Set(kZWrite, 0);
        Frame();
        for (int i = 0; i < kCount; ++i) Set(kIds[i], saved_[i]);
    }
    FrameClip(const FrameClip&) = delete;
    FrameClip& operator=(const FrameClip&) = delete;

private:
    static constexpr int kCount = 9;
    static constexpr int kIds[kCount] = {kStencilRef, kStencilEnable, kStencilFunc, kStencilPass, kColourWrite,
                                         kZWrite, kAlphaTest, kAlphaRef, kAlphaFunc};
    int32_t saved_[kCount];
    float w_, h_;

    int32_t Saved(int id) const
    {
        for (int i = 0; i < kCount; ++i)
            if (kIds[i] == id) return saved_[i];
        return 0;
    }
    static void Set(int id, int32_t value) { RenderStateManager::SetRenderState(id, value); }
    static void AlphaTestOn()
    {
        Set(kAlphaTest, 1);
        Set(kAlphaRef, 0);
        Set(kAlphaFunc, 5);
    }
    // The frame as an opaque white strip at the draw depth, drawn at once.
    void Frame() const
    {
        struct Vertex {
            float x, y, z;
            uint32_t colour;
        };
        const float z = Draw_State().depth;
        if (Vertex* v = static_cast<Vertex*>(Graphics_AllocVerts(5, Graphics_WhiteTexture(), 16, 4))) {
            v[0] = {0, 0, z, 0xFFFFFFFFu};
            v[1] = {0, h_, z, 0xFFFFFFFFu};
            v[2] = {w_, 0, z, 0xFFFFFFFFu};
            v[3] = {w_, h_, z, 0xFFFFFFFFu};
        }
        Graphics_FlushBatch();
    }
};

// Lines of the text in the current font; the font is set first.
CFont* Lines(const char* text, int32_t wrapWidth, TextLineList& lines)
{
    CFont* font = Text_SetCurrentFont();
    Text_SplitForDraw(text, wrapWidth, lines);
    return font;
}

// A line's width, measured once for what needs it: alignment other than
// left, and the colour forms' blend across the line.
int32_t LineWidth(CFont* font, const uint32_t* line, bool colourForm)
{
    return colourForm || Text_State().halign != 0 ? font->MeasureCodepoints(line, 0) : 0;
}

// The horizontal alignment's move of a line of width w: whole pixels for the
// plain draws, scaled for the transformed ones (xscale 0 means the plain form).
float AlignOffset(int32_t w, float xscale)
{
    const int32_t align = Text_State().halign;
    if (align == 0) return 0;
    if (xscale == 0) return float(align == 1 ? -(w / 2) : -w);
    return align == 1 ? -(float(w) * xscale * 0.5f) : -(float(w) * xscale);
}

void DrawLines(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, bool colourForm,
               const uint32_t* colours, float alpha)
{
    TextLineList lines;
    CFont* font = Lines(text, wrapWidth, lines);
    const int32_t n = int32_t(lines.Count());
    if (n == 0) return;
    const int32_t lineHeight = font->ScaledLineHeight();
    if (separation < 0) separation = lineHeight;
    const int32_t valign = Text_State().valign;
    // In 64 bits: a script's separation may be any int32.
    const int64_t step = separation;
    if (colourForm) {
        if (valign == 1) y -= float((step * n) / 2);
        else if (valign == 2) y -= float(step * n);
    } else {
        if (valign == 1) y -= float(lineHeight / 2 + (step * (n - 1)) / 2);
        else if (valign == 2) y -= float(lineHeight + step * (n - 1));
    }
    const FontEffectParams& effects = font->effects;
    RunPasses(font, effects, [&](bool shadow) {
        const float sx = shadow ? effects.dropShadowOffsetX : 0.0f, sy = shadow ? effects.dropShadowOffsetY : 0.0f;
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t* line = lines.Line(size_t(i));
            const int32_t w = LineWidth(font, line, colourForm);
            const float lx = x + sx + AlignOffset(w, 0), ly = y + sy + float(i) * float(separation);
            if (colourForm) DrawRunTransformed(lx, ly, line, font->scaleX, font->scaleY, 0, 1, colours, alpha, true, float(w), false);
            else DrawRun(lx, ly, line, colours[0], alpha);
        }
    });
}

void DrawLinesTransformed(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, float xscale,
                          float yscale, float angle, bool colourForm, const uint32_t* colours, float alpha)
{
    TextLineList lines;
    CFont* font = Lines(text, wrapWidth, lines);
    const int32_t n = int32_t(lines.Count());
    if (n == 0) return;
    const float radians = angle * 3.1415927f / 180.0f;
    const float s = std::sin(radians), c = std::cos(radians);
    if (separation < 0) separation = font->ScaledLineHeight();
    const float dx = s * yscale * float(separation), dy = c * yscale * float(separation);
    const int32_t valign = Text_State().valign;
    if (valign == 1) {
        x -= float(n) * dx / 2;
        y -= float(n) * dy / 2;
    } else if (valign == 2) {
        x -= float(n) * dx;
        y -= float(n) * dy;
    }
    const float X = xscale * font->scaleX, Y = yscale * font->scaleY;
    // The glyphs keep their axes for angles within 0.001 of 0.
    float gs = 0, gc = 1;
    if (std::fabs(angle) >= 0.001f) {
        gs = std::sin(angle * kDegreesToRadians);
        gc = std::cos(angle * kDegreesToRadians);
    }
    const FontEffectParams& effects = font->effects;
    RunPasses(font, effects, [&](bool shadow) {
        // The shadow's offset is scaled and turned with the text.
        const float ox = shadow ? X * effects.dropShadowOffsetX : 0.0f, oy = shadow ? Y * effects.dropShadowOffsetY : 0.0f;
        float px = x + ox * c + oy * s, py = y - ox * s + oy * c;
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t* line = lines.Line(size_t(i));
            const int32_t w = LineWidth(font, line, colourForm);
            const float a = AlignOffset(w, xscale);
            DrawRunTransformed(px + a * c, py - a * s, line, X, Y, gs, gc, colours, alpha, colourForm, float(w), true);
            px += dx;
            py += dy;
        }
    });
}

} // namespace

void Font_DrawGlyphRun(float x, float y, const uint32_t* line, uint32_t colour, float alpha, float charSpacing,
                       float wordSpacing, bool baseline)
{
    CFont* font = Text_State().font;
    if (!font) return;
    const float sx = font->scaleX, sy = font->scaleY;
    if (font->spriteIndex >= 0) {
        const CSprite* sprite = Sprite_Get(font->spriteIndex);
        if (!sprite) return;
        x += float(sprite->xOrigin) * sx;
        y += float(sprite->yOrigin) * sy;
        const uint32_t c = Draw_ColourWithAlpha(colour, alpha);
        const uint32_t colours[4] = {c, c, c, c};
        for (; *line; ++line) {
            const FontGlyph* g = font->FindGlyph(*line, false);
            if (g && g->character != 32)
                sprite->DrawFrame(g->width, float(g->offset) * sx + x, float(g->yOffset) * sy + y, sx, sy, 0, 1, colours, true);
            x += (g ? float(g->shift) * sx : 0.0f) + charSpacing;
            if (*line == 32) x += wordSpacing;
        }
        return;
    }
    RunTexture r;
    if (!SetUpRun(font, r)) return;
    if (baseline) y += float(font->lineHeight - font->ascender - font->ascenderOffset) * sy;
    const float inset = font->texelInset;
    const uint32_t c = Draw_ColourWithAlpha(colour, alpha);
    uint32_t colours[4] = {c, c, c, c};
    Draw_MarkCorners(colours);
    Pen pen;
    for (; *line; ++line) {
        const FontGlyph* g = pen.Next(font, *line);
        if (g) {
            x += float(pen.kern) * sx;
            // The offsets from the line top are not scaled here.
            if (Drawable(*g))
                GlyphQuad(r, *g, (float(g->offset) - r.margin) * sx + x - 1 - inset, y - 1 - r.margin + float(g->yOffset) - inset,
                          sx, sy, inset, colours);
            x += float(g->shift) * sx;
        }
        x += charSpacing;
        if (*line == 32) x += wordSpacing;
    }
}

void Text_DrawBlock(const char* text, int32_t fontIndex, uint32_t colour, float alpha, const TextBlockStyle& style,
                    bool baseline)
{
    if (!text) return;
    TextFontScope scope(fontIndex);
    alpha = alpha > 0 ? std::min(alpha, 1.0f) : 0.0f;   // NaN as 0
    const uint32_t rgb = colour & 0xFFFFFF;
    TextLineList lines;
    float width = 0, height = 0;
    Text_SplitLines(text, lines, style.frameWidth, style.frameHeight, style.alignment, style.wrap, style.breakLongWords,
                    style.charSpacing, style.lineSpacing, style.paragraphSpacing, width, height);
    const CFont* font = Text_State().font;
    const FontEffectParams& effects = font->effects;
    // Only a wrapped block more than 2 pixels wider or taller than its
    // frame is clipped to it; a frame without area shows none of it (the
    // clip's one-pixel margin would otherwise let a row or column through).
    const bool clipped =
        style.wrap && (width > float(style.frameWidth) + 2 || height > float(style.frameHeight) + 2);
    if (clipped && (style.frameWidth <= 0 || style.frameHeight <= 0)) return;
    std::optional<FrameClip> clip;
    if (clipped) clip.emplace(style.frameWidth, style.frameHeight);
    RunPasses(font, effects, [&](bool shadow) {
        const float sx = shadow ? effects.dropShadowOffsetX : 0.0f, sy = shadow ? effects.dropShadowOffsetY : 0.0f;
        for (size_t i = 0; i < lines.Count(); ++i) {
            const TextLine& line = lines.lines[i];
            if (*lines.Line(i))
                Font_DrawGlyphRun(line.x + sx, line.y + sy, lines.Line(i), rgb, alpha, style.charSpacing, line.gap, baseline);
        }
    });
}

int32_t FontGlyph_Kern(const FontGlyph& g, int64_t previous)
{
    if (g.kerns.empty() || previous < 0) return 0;
    auto it = std::lower_bound(g.kerns.begin(), g.kerns.end(), previous,
                               [](const FontKern& k, int64_t p) { return k.previous < p; });
    return it != g.kerns.end() && it->previous == previous ? it->amount : 0;
}

void Text_Draw(float x, float y, const char* text, int32_t separation, int32_t wrapWidth)
{
    const DrawState& d = Draw_State();
    const uint32_t colours[4] = {d.colour, d.colour, d.colour, d.colour};
    DrawLines(x, y, text, separation, wrapWidth, false, colours, float(d.alpha) / 255.0f);
}

void Text_DrawTransformed(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, float xscale,
                          float yscale, float angle)
{
    const DrawState& d = Draw_State();
    const uint32_t colours[4] = {d.colour, d.colour, d.colour, d.colour};
    DrawLinesTransformed(x, y, text, separation, wrapWidth, xscale, yscale, angle, false, colours, float(d.alpha) / 255.0f);
}

void Text_DrawColour(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, uint32_t c1, uint32_t c2,
                     uint32_t c3, uint32_t c4, float alpha)
{
    const uint32_t colours[4] = {c1, c2, c3, c4};
    DrawLines(x, y, text, separation, wrapWidth, true, colours, alpha);
}

void Text_DrawTransformedColour(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, float xscale,
                                float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha)
{
    const uint32_t colours[4] = {c1, c2, c3, c4};
    DrawLinesTransformed(x, y, text, separation, wrapWidth, xscale, yscale, angle, true, colours, alpha);
}
