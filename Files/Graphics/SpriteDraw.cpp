// Drawing sprite frames: the frame is picked (wrapped into the frame count),
// the sprite's bounding sphere tested against the view while sprite culling
// is on, then the frame's texture-page entry drawn as textured quads into the
// vertex batch at the current draw depth. Nine-slice sprites go to
// NineSlice_Draw. Vector sprites (kinds 1 and 3) go to their frame draws
// (Vector.h) from the whole-frame and tiled draws; skeleton sprites have no
// drawing here: they draw nothing.
#include "Files/Graphics/Vector.h"
#include "Files/Graphics/Sprite.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include <cmath>

namespace {
// Draws what the entry's cropped image holds of the full-frame region
// [l, r) x [t, b), the full-frame point (ax, ay) at (x, y), scaled, then
// turned by the axes (cs, -sn) and (sn, cs).
bool DrawRegion(const TexturePageEntry* e, float ax, float ay, float l, float t, float r, float b, float x, float y, float xScale,
                float yScale, float sn, float cs, const uint32_t colours[4])
{
    // A null entry or a missing texture returns false, which DrawBitmapFrame turns into a log
    // line.
    GPUTexture* tex = e ? Texture_Get(e->Get(TexturePageEntry::TEXTURE)) : nullptr;
    if (!tex || tex->width <= 0 || tex->height <= 0) return false;
    // The page holds just the cropped part of a frame; these offsets say where that part sits
    // inside the full frame.
    const float xo = e->Get(TexturePageEntry::X_OFFSET), yo = e->Get(TexturePageEntry::Y_OFFSET);
    const float cw = e->Get(TexturePageEntry::CROP_WIDTH), ch = e->Get(TexturePageEntry::CROP_HEIGHT);
    // Clips the wanted region to the stored part. With an offset of 4 and a crop width of 20, the
    // region [0, 10) shrinks to [4, 10).
    const float x0 = std::fmax(l, xo), y0 = std::fmax(t, yo), x1 = std::fmin(r, xo + cw), y1 = std::fmin(b, yo + ch);
    // An empty overlap counts as success: the region holds only pixels that were cropped away, so
    // there is nothing to report.
    if (!(x1 > x0) || !(y1 > y0)) return true;
    // Measured from the anchor and then scaled: the clipped span 4 to 10 with an anchor at 8 and
    // scale 2 becomes -8 to 4.
    const float lx0 = (x0 - ax) * xScale, ly0 = (y0 - ay) * yScale, lx1 = (x1 - ax) * xScale, ly1 = (y1 - ay) * yScale;
    // Corners run top-left, top-right, bottom-right, bottom-left. The uv array below and the
    // colours must keep this order, or the image is twisted or tinted at the wrong corners.
    const float corners[8] = {lx0, ly0, lx1, ly0, lx1, ly1, lx0, ly1};
    float xy[8];
    for (int i = 0; i < 4; ++i) {
        // With y pointing down, a positive angle turns anticlockwise: at 90 degrees (sn 1, cs 0)
        // the point (10, 0) lands 10 above (x, y).
        xy[2 * i] = x + corners[2 * i] * cs + corners[2 * i + 1] * sn;
        xy[2 * i + 1] = y - corners[2 * i] * sn + corners[2 * i + 1] * cs;
    }
    // Full-frame pixels to page pixels: the entry may hold its image scaled.
    const float su = float(e->Get(TexturePageEntry::WIDTH)) / cw, sv = float(e->Get(TexturePageEntry::HEIGHT)) / ch;
    const float pu = float(e->Get(TexturePageEntry::X)), pv = float(e->Get(TexturePageEntry::Y));
    // Carrying on with x from 4 to 10 and a page X of 100, the image spans page pixels 100 to 103;
    // on a texture 256 wide that is 100/256 to 103/256.
    const float u0 = (pu + (x0 - xo) * su) / float(tex->width), u1 = (pu + (x1 - xo) * su) / float(tex->width);
    const float v0 = (pv + (y0 - yo) * sv) / float(tex->height), v1 = (pv + (y1 - yo) * sv) / float(tex->height);
    const float uv[8] = {u0, v0, u1, v0, u1, v1, u0, v1};
    Draw_TexturedQuad(tex, xy, uv, colours);
    return true;
}
// Stands for a region without limits: clipping against it leaves the crop rectangle as the only
// bound, whatever the frame's size.
constexpr float kWhole = 1e30f;

// floor(frame) wrapped into [0, count); -1 when the frame is no finite number
// (nothing is drawn then) or there are no frames.
int32_t WrapFrame(double frame, int32_t count)
{
    if (count <= 0 || !std::isfinite(frame)) return -1;
    // Done in double, so a huge frame number is reduced before it is converted to an integer. With
    // 4 frames, 5.7 gives 1.
    double f = std::fmod(std::floor(frame), double(count));
    // fmod keeps the sign of its dividend, so negative frames are lifted back into range: with 4
    // frames, -0.5 floors to -1 and becomes 3.
    if (f < 0) f += double(count);
    const int32_t i = int32_t(f);
    return i >= 0 && i < count ? i : 0;
}

// True means skip the draw. The sphere is centred on the given point at the current draw depth;
// with sprite culling off the answer is false for any position.
bool Culled(float x, float y, float radius)
{
    return Graphics_SpriteCullEnabled() && !Frustum_SphereVisible(x, y, Draw_State().depth, radius, true);
}

// Brings the drawing state's alpha byte to the 0 to 1 scale that the draw calls take: 255 gives 1
// and 51 gives 0.2.
float DrawAlpha() { return float(Draw_State().alpha) / 255.0f; }

// Fills all four corners with one colour and alpha, then passes them through Draw_MarkCorners.
// DrawGeneral, which has a colour per corner, does these steps itself.
void Colours(uint32_t colour, float alpha, uint32_t out[4])
{
    out[0] = out[1] = out[2] = out[3] = Draw_ColourWithAlpha(colour, alpha);
    Draw_MarkCorners(out);
}

// For the draws that have no nine-slice form: DrawPos, DrawPart, DrawGeneral and DrawTiled. A
// nine-slice that is attached but disabled passes.
void RefuseNineSlice(const CSprite* s)
{
    if (s->nineSlice && s->nineSlice->enabled)
        Error_Raise("This function can't be used to draw sprites that have nine-slice drawing enabled");
}

// A nine-slice record alone is not enough: while it is disabled, the sprite is drawn as a plain
// quad.
bool NineSliced(const CSprite* s) { return s->nineSlice && s->nineSlice->enabled; }
} // namespace

// The part's own top-left corner is the anchor and lands on (x, y). Where cropping removed its
// edge, the rest keeps its place: a part from 0 with a crop offset of 4 starts 4 scaled pixels
// further on.
bool TexturePageEntry_DrawPart(const TexturePageEntry* entry, float left, float top, float width, float height, float x, float y,
                               float xScale, float yScale, float sn, float cs, const uint32_t colours[4])
{
    return DrawRegion(entry, left, top, left, top, left + width, top + height, x, y, xScale, yScale, sn, cs, colours);
}

bool CSprite::DrawFrame(int32_t frame, float x, float y, float xScale, float yScale, float sn, float cs, const uint32_t colours[4],
                        bool fromOrigin) const
{
    // Chooses which point of the frame lands on (x, y): the sprite's origin, or the full frame's
    // top-left corner. The frame number is passed on without wrapping, and nothing is culled or
    // logged here.
    const float ax = fromOrigin ? float(xOrigin) : 0, ay = fromOrigin ? float(yOrigin) : 0;
    return DrawRegion(GetFrameEntry(frame), ax, ay, -kWhole, -kWhole, kWhole, kWhole, x, y, xScale, yScale, sn, cs, colours);
}

// Covers a sequence stored in the game file as well as one attached as an object. The draws that
// take a frame number refuse negative ones for such sprites, where other sprites wrap them round
// to the end.
bool CSprite::HasSequence() const { return sequenceOffset != 0 || sequence != nullptr; }

// Null covers three cases: no entry list, an index outside it, and a frame stored without an
// entry. The bound is the list's own length, because numFrames can differ from it, as it does for
// skeletons.
const TexturePageEntry* CSprite::FrameEntry(int32_t f) const
{
    return frameEntries && f >= 0 && f < frameEntryCount ? frameEntries[f] : nullptr;
}

namespace {
// Kinds 1 and 3 draw through their frame draws; true when the sprite is one.
bool DrawVectorFrame(const CSprite* s, int32_t f, float ox, float oy, float x, float y, float xScale, float yScale, float angle,
                     uint32_t colour, float alpha)
{
    // Vector frames take the angle in degrees and a single colour with alpha, so callers come here
    // before they work out sines or corner colours.
    if (s->kind == SPRITE_KIND_SWF) Vector_DrawSWFFrame(s, f, ox, oy, x, y, xScale, yScale, angle, colour, alpha);
    else if (s->kind == SPRITE_KIND_SVG) Vector_DrawSVGFrame(s, f, ox, oy, x, y, xScale, yScale, angle, colour, alpha);
    else return false;
    return true;
}
} // namespace

// Frame f of a bitmap sprite, whole, from (ax, ay) of the frame, turned as
// DrawRegion turns; the entry when the sprite has entries, else the frame's
// own texture. Logs the site's failure line; entrySite/textureSite 0 write
// the line without a number.
void CSprite::DrawBitmapFrame(int32_t f, float ax, float ay, float l, float t, float r, float b, float x, float y, float xScale,
                              float yScale, float sn, float cs, const uint32_t colours[4], int entrySite, int textureSite) const
{
    // The name may be null, and the log lines print it with %s.
    const char* n = name ? name : "";
    const TexturePageEntry* e = FrameEntry(f);
    int site = entrySite;
    // Declared outside the branch because e may point to it when DrawRegion runs below. Zeroed, so
    // its page position and crop offsets are 0.
    TexturePageEntry whole{};
    // A sprite with an entry list does not fall back to its own textures: a missing entry is
    // logged and the frame is left out.
    if (frameEntries) {
        if (!e) {
            DebugConsole.Output("Error: Texture page for %s is not loaded\n", n);
            return;
        }
    } else {
        // No entries: the frame's own texture, whole.
        site = textureSite;
        const int32_t slot = f >= 0 && f < int32_t(textures.size()) ? textures[size_t(f)] : -1;
        const GPUTexture* tex = Texture_Get(slot);
        if (tex) {
            // Equal stored and crop sizes give a scale of 1 in DrawRegion, so a 64 x 32 texture is
            // drawn at its own size with uv from 0 to 1.
            for (auto k : {TexturePageEntry::WIDTH, TexturePageEntry::CROP_WIDTH, TexturePageEntry::FULL_WIDTH}) whole.Set(k, tex->width);
            for (auto k : {TexturePageEntry::HEIGHT, TexturePageEntry::CROP_HEIGHT, TexturePageEntry::FULL_HEIGHT}) whole.Set(k, tex->height);
            whole.Set(TexturePageEntry::TEXTURE, slot);
            e = &whole;
        }
    }
    // With e still null, because the slot held no texture, DrawRegion returns false and the
    // failure is logged below.
    if (DrawRegion(e, ax, ay, l, t, r, b, x, y, xScale, yScale, sn, cs, colours)) return;
    if (site) DebugConsole.Output("Error attempting to draw sprite (%d) %s\n", site, n);
    else DebugConsole.Output("Error attempting to draw sprite %s\n", n);
}

void CSprite::Draw(float frame, float x, float y, float xScale, float yScale, float angle, uint32_t colour, float alpha) const
{
    // Skeletons leave first, as they have neither bitmap frames nor a frame number to wrap;
    // without a draw operation nothing is drawn.
    if (kind == SPRITE_KIND_SKELETON) {
        if (Sprites_SkeletonOps().draw) Sprites_SkeletonOps().draw(this, frame, x, y, xScale, yScale, angle, colour, alpha);
        return;
    }
    if (numFrames <= 0 || (HasSequence() && frame < 0)) return;
    if (kind != SPRITE_KIND_SKELETON &&
        Culled(x, y, std::fmax(std::fabs(float(radius) * xScale), std::fabs(float(radius) * yScale))))
        return;
    const int32_t f = WrapFrame(frame, numFrames);
    // Vector kinds are finished here; a frame of -1 or any other non-bitmap kind ends at the next
    // line.
    if (f >= 0 && DrawVectorFrame(this, f, float(xOrigin), float(yOrigin), x, y, xScale, yScale, angle, colour, alpha)) return;
    if (f < 0 || kind != SPRITE_KIND_BITMAP) return;
    if (NineSliced(this)) {
        // The nine-slice takes a target size instead of scales, so the corners need not stretch
        // with the sprite.
        NineSlice_Draw(*nineSlice, this, f, x, y, float(width) * xScale, float(height) * yScale, angle, colour, alpha, false);
        return;
    }
    // Degrees to radians. An angle of 0 skips the sine and cosine and uses exactly 0 and 1.
    const float rad = angle * 3.1415927f / 180.0f;
    const float cs = angle == 0 ? 1.0f : std::cos(rad), sn = angle == 0 ? 0.0f : std::sin(rad);
    uint32_t c[4];
    Colours(colour, alpha, c);
    DrawBitmapFrame(f, float(xOrigin), float(yOrigin), -kWhole, -kWhole, kWhole, kWhole, x, y, xScale, yScale, sn, cs, c, 0, 0);
}

void CSprite::DrawForInstance(CInstance* inst) const
{
    // Here the frame count is tested before the skeleton branch, unlike in Draw, so a skeleton
    // sprite needs a positive count to be drawn for an instance.
    if (!inst || numFrames <= 0) return;
    if (kind == SPRITE_KIND_SKELETON) {
        if (Sprites_SkeletonOps().drawInstance) Sprites_SkeletonOps().drawInstance(this, inst);
        return;
    }
    if (kind != SPRITE_KIND_SKELETON &&
        Culled(inst->x, inst->y, float(radius) * std::fmax(std::fabs(inst->imageXScale), std::fabs(inst->imageYScale))))
        return;
    // Position, scale, angle, blend colour and alpha all come from the instance; its image index
    // is wrapped like any other frame number.
    const int32_t f = WrapFrame(Instance_GetImageIndex(inst), numFrames);
    if (f >= 0 && DrawVectorFrame(this, f, float(xOrigin), float(yOrigin), inst->x, inst->y, inst->imageXScale, inst->imageYScale,
                                  inst->imageAngle, inst->imageBlend, inst->imageAlpha))
        return;
    if (f < 0 || kind != SPRITE_KIND_BITMAP) return;
    if (NineSliced(this)) {
        NineSlice_Draw(*nineSlice, this, f, inst->x, inst->y, float(width) * inst->imageXScale, float(height) * inst->imageYScale,
                       inst->imageAngle, inst->imageBlend, inst->imageAlpha, false);
        return;
    }
    const float angle = inst->imageAngle, rad = angle * 3.1415927f / 180.0f;
    const float cs = angle == 0 ? 1.0f : std::cos(rad), sn = angle == 0 ? 0.0f : std::sin(rad);
    uint32_t c[4];
    Colours(inst->imageBlend, inst->imageAlpha, c);
    // The last two numbers name the call in the failure line: 3 when the sprite has page entries,
    // 4 when its own texture was tried.
    DrawBitmapFrame(f, float(xOrigin), float(yOrigin), -kWhole, -kWhole, kWhole, kWhole, inst->x, inst->y, inst->imageXScale,
                    inst->imageYScale, sn, cs, c, 3, 4);
}

// The untransformed draw at (x, y): white, the current drawing alpha.
void CSprite::DrawUntransformed(int32_t f, float x, float y, int entrySite, int textureSite) const
{
    // Expects a frame already wrapped by the caller, with -1 for nothing to draw. Callers also do
    // the culling, since nothing here tests the view.
    if (f >= 0 && DrawVectorFrame(this, f, float(xOrigin), float(yOrigin), x, y, 1, 1, 0, 0xFFFFFF, DrawAlpha())) return;
    if (f < 0 || kind != SPRITE_KIND_BITMAP) return;
    if (NineSliced(this)) {
        NineSlice_Draw(*nineSlice, this, f, x, y, float(width), float(height), 0, 0xFFFFFF, 1, false);
        return;
    }
    uint32_t c[4];
    Colours(0xFFFFFF, DrawAlpha(), c);
    // Sine 0 and cosine 1 leave the frame unturned, and the scales of 1 leave its size alone.
    DrawBitmapFrame(f, float(xOrigin), float(yOrigin), -kWhole, -kWhole, kWhole, kWhole, x, y, 1, 1, 0, 1, c, entrySite, textureSite);
}

void CSprite::DrawForInstanceSimple(CInstance* inst) const
{
    if (!inst) return;
    if (kind == SPRITE_KIND_SKELETON) {
        // Skeletons have no simple form here, so the full instance draw takes over, with the
        // instance's scale, angle and colour.
        DrawForInstance(inst);
        return;
    }
    // The sphere test comes before the frame count here.
    if (kind != SPRITE_KIND_SKELETON && Culled(inst->x, inst->y, float(radius))) return;
    if (numFrames <= 0) return;
    const float index = Instance_GetImageIndex(inst);
    // Truncating first changes how small negative indices wrap: -0.5 becomes frame 0 here, while
    // DrawForInstance floors it to -1 and shows the last frame.
    DrawUntransformed(WrapFrame(std::trunc(double(index)), numFrames), inst->x, inst->y, 9, 8);
}

void CSprite::DrawSimple(float frame, float x, float y) const
{
    if (kind == SPRITE_KIND_SKELETON) {
        // The skeleton operation is reached through Draw, with the values that make a draw
        // untransformed: scale 1, angle 0, white and the current alpha.
        Draw(frame, x, y, 1, 1, 0, 0xFFFFFF, DrawAlpha());
        return;
    }
    if (numFrames <= 0 || (HasSequence() && frame < 0)) return;
    // The radius needs no scaling, since the sprite is drawn at its own size.
    if (kind != SPRITE_KIND_SKELETON && Culled(x, y, float(radius))) return;
    DrawUntransformed(WrapFrame(frame, numFrames), x, y, 7, 6);
}

void CSprite::DrawPos(float frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, float alpha) const
{
    // The corners may form any quad, so no sphere is tested and the draw is not culled.
    if (numFrames <= 0 || (HasSequence() && frame < 0) || kind != SPRITE_KIND_BITMAP) return;
    RefuseNineSlice(this);
    const int32_t f = WrapFrame(frame, numFrames);
    // Only page entries are used here: a sprite that has just its own textures draws nothing and
    // logs nothing.
    if (f < 0 || !frameEntries) return;
    const char* n = name ? name : "";
    const TexturePageEntry* e = FrameEntry(f);
    if (!e) {
        DebugConsole.Output("Error: Texture page for %s is not loaded\n", n);
        return;
    }
    GPUTexture* tex = Texture_Get(e->Get(TexturePageEntry::TEXTURE));
    if (!tex || tex->width <= 0 || tex->height <= 0) {
        DebugConsole.Output("Error attempting to draw sprite (5) %s\n", n);
        return;
    }
    // The whole page rectangle onto the four corners: cropping is not undone.
    const float tw = 1.0f / float(tex->width), th = 1.0f / float(tex->height);
    // Page pixels to texture coordinates: an entry at X 100, 50 wide, on a texture 200 wide runs
    // from 0.5 to 0.75.
    const float l = float(e->Get(TexturePageEntry::X)) * tw, r = float(e->Get(TexturePageEntry::X) + e->Get(TexturePageEntry::WIDTH)) * tw;
    const float t = float(e->Get(TexturePageEntry::Y)) * th, b = float(e->Get(TexturePageEntry::Y) + e->Get(TexturePageEntry::HEIGHT)) * th;
    // The caller's corners are paired with the uv order below: the first gets the image's
    // top-left, then top-right, bottom-right and bottom-left.
    const float xy[8] = {x1, y1, x2, y2, x3, y3, x4, y4};
    const float uv[8] = {l, t, r, t, r, b, l, b};
    uint32_t c[4];
    Colours(0xFFFFFF, alpha, c);
    Draw_TexturedQuad(tex, xy, uv, c);
}

void CSprite::DrawStretched(float frame, float x, float y, float w, float h, uint32_t colour, float alpha) const
{
    // Written as !(w > 0), the test turns away NaN along with zero and negative sizes. The
    // sprite's own size must be positive because it is the divisor of the scales below.
    if (numFrames <= 0 || !(w > 0) || !(h > 0) || width <= 0 || height <= 0 || (HasSequence() && frame < 0)) return;
    const int32_t f = WrapFrame(frame, numFrames);
    // The anchor is (0, 0), so the origin is ignored and the frame's top-left corner lands on (x,
    // y). A sprite 32 wide stretched to 96 gets a scale of 3.
    if (f >= 0 && DrawVectorFrame(this, f, 0, 0, x, y, w / float(width), h / float(height), 0, colour, alpha)) return;
    if (f < 0 || kind != SPRITE_KIND_BITMAP) return;
    if (NineSliced(this)) {
        NineSlice_Draw(*nineSlice, this, f, x, y, w, h, 0, colour, alpha, true);
        return;
    }
    uint32_t c[4];
    Colours(colour, alpha, c);
    DrawBitmapFrame(f, 0, 0, -kWhole, -kWhole, kWhole, kWhole, x, y, w / float(width), h / float(height), 0, 1, c, 10, 11);
}

void CSprite::DrawPart(float frame, float left, float top, float width, float height, float x, float y, float xScale, float yScale,
                       uint32_t colour, float alpha) const
{
    // The parameters width and height hide the sprite's members of the same name; in this method
    // they mean the part's size.
    if (numFrames <= 0 || (HasSequence() && frame < 0) || kind != SPRITE_KIND_BITMAP) return;
    RefuseNineSlice(this);
    const int32_t f = WrapFrame(frame, numFrames);
    if (f < 0) return;
    uint32_t c[4];
    Colours(colour, alpha, c);
    // left and top serve as both anchor and region start, so the part's corner, not the sprite's
    // origin, lands on (x, y).
    DrawBitmapFrame(f, left, top, left, top, left + width, top + height, x, y, xScale, yScale, 0, 1, c, 12, 13);
}

void CSprite::DrawGeneral(float frame, float left, float top, float width, float height, float x, float y, float xScale, float yScale,
                          float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) const
{
    if (numFrames <= 0 || (HasSequence() && frame < 0)) return;
    const float rad = angle * 3.1415927f / 180.0f;
    const float cs = std::cos(rad), sn = std::sin(rad);
    // The sphere round the turned part: its centre half the diagonal away.
    const float w = width * xScale, h = height * yScale;
    // Half the part's diagonal, turned as DrawRegion turns it, leads from (x, y) to the centre. At
    // angle 0, a part 30 x 40 has its centre at (x + 15, y + 20) and a radius of 25.
    if (Culled(x + (w * cs + h * sn) / 2, y + (h * cs - w * sn) / 2, std::sqrt(w * w + h * h) / 2)) return;
    if (kind != SPRITE_KIND_BITMAP) return;
    RefuseNineSlice(this);
    const int32_t f = WrapFrame(frame, numFrames);
    if (f < 0) return;
    // One alpha for all four corners, placed in the top byte; whatever the caller's colours hold
    // there is masked off.
    const uint32_t a = uint32_t(Draw_AlphaByte(alpha)) << 24;
    uint32_t c[4] = {(c1 & 0xFFFFFF) | a, (c2 & 0xFFFFFF) | a, (c3 & 0xFFFFFF) | a, (c4 & 0xFFFFFF) | a};
    Draw_MarkCorners(c);
    // The part turns about its own top-left corner, because that corner is the anchor placed on
    // (x, y).
    DrawBitmapFrame(f, left, top, left, top, left + width, top + height, x, y, xScale, yScale, sn, cs, c, 14, 15);
}

void CSprite::DrawTiled(float frame, float x, float y, float xScale, float yScale, bool tileH, bool tileV, float left, float top,
                        float width, float height, uint32_t colour, float alpha) const
{
    // Vector sprites hand the whole tiling over and return before the nine-slice refusal, which
    // concerns bitmap sprites.
    if (numFrames > 0 && !(HasSequence() && frame < 0) && (kind == SPRITE_KIND_SWF || kind == SPRITE_KIND_SVG)) {
        const int32_t f = WrapFrame(frame, numFrames);
        if (f >= 0) Vector_DrawTiled(this, f, x, y, xScale, yScale, tileH, tileV, left, top, width, height, colour, alpha);
        return;
    }
    if (numFrames <= 0 || (HasSequence() && frame < 0) || kind != SPRITE_KIND_BITMAP) return;
    RefuseNineSlice(this);
    const int32_t f = WrapFrame(frame, numFrames);
    if (f < 0) return;
    // this-> is needed because the parameters hold the area's size. The step is positive even for
    // mirrored scales, so the tile counts below work out the same way.
    const float w = float(this->width) * std::fabs(xScale), h = float(this->height) * std::fabs(yScale);
    if (!(w > 0) || !(h > 0)) return;
    float x0 = x, y0 = y;
    int nx = 1, ny = 1;
    // Whole tiles from left of the area to past its right edge (and the same
    // downwards); a bounded count, so a tiny scale cannot stall the frame.
    if (tileH) {
        // Moves the start by whole tiles to the last position not right of the area: x 10, left 0
        // and tiles of 32 give -22; an x of -50 gives -18.
        x0 = x - std::ceil((x - left) / w) * w;
        // From -22 to a right edge at 100 are 3.8 tiles, rounded up to 4, plus 1. The extra tile
        // matters when xScale is negative: tiles then extend left of their positions, and the
        // fifth covers 74 to 106.
        nx = int(std::fmin(std::ceil((left + width - x0) / w) + 1, 4096.0f));
    }
    if (tileV) {
        y0 = y - std::ceil((y - top) / h) * h;
        ny = int(std::fmin(std::ceil((top + height - y0) / h) + 1, 4096.0f));
    }
    // Non-finite positions or areas would give no sensible tile count.
    if (!std::isfinite(x0) || !std::isfinite(y0) || (tileH && !std::isfinite(left + width)) || (tileV && !std::isfinite(top + height)))
        return;
    // An area with a negative width or height can bring a count down to 0 or less, and nothing is
    // drawn then.
    if (!(nx > 0) || !(ny > 0)) return;
    uint32_t c[4];
    Colours(colour, alpha, c);
    // A frame without a texture logs its line once, not once per tile.
    const int32_t slot = frameEntries ? (FrameEntry(f) ? FrameEntry(f)->Get(TexturePageEntry::TEXTURE) : -1)
                                      : (f < int32_t(textures.size()) ? textures[size_t(f)] : -1);
    // One pass is kept rather than none, so that DrawBitmapFrame still gets to write the failure
    // line.
    if (!Texture_Get(slot)) nx = ny = 1;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
            DrawBitmapFrame(f, 0, 0, -kWhole, -kWhole, kWhole, kWhole, x0 + float(i) * w, y0 + float(j) * h, xScale, yScale, 0, 1, c,
                            16, 17);
}
