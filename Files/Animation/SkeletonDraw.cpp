// Drawing posed skeletons: each visible region and mesh attachment, slot by
// slot in draw order, becomes textured triangles in the vertex batch, with
// the slot's colour, its blend mode or the premultiplied blend of its page,
// and the dark colour of the slot handed to a shader that asks for it. The
// sprite draw family, the instances' own draws and the draw_skeleton
// built-ins come through here.
#include "Files/Animation/SkeletonSprite.h"
#include "Files/Graphics/Graphics.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/World/World.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The drawing record: the process-wide switches, the tint-black cache and
// the vertex position scratch buffer, kept for the run.
struct SkeletonDrawRecord {
    SkeletonDrawSwitches switches;
    const CShader* shader = nullptr;
    // Negative when the current shader has no such uniform; DrawSkeleton then skips the upload
    // altogether.
    int32_t tintUniform = -1;
    float tint[4] = {0, 0, 0, 0};
    // Makes the next upload go through even if the value equals the cached one, since a newly set
    // shader has not been given it yet.
    bool forceUpload = true;
    std::vector<float> scratch;
    // Shared by all skeleton draws, so each DrawSkeleton must end it before returning.
    skel::Clipper clipper;
};
SkeletonDrawRecord s_draw;

constexpr int kTriangleList = 4;
constexpr uint32_t kTexturedFormat = 24;

// Source and destination factors for a slot's blend mode.
void BlendFactors(skel::BlendMode mode, bool pma, int32_t* src, int32_t* dst)
{
    // Premultiplied pages change only the source factor of Normal and Additive; Multiply and
    // Screen use the same pair either way. A value outside the enum falls through to the plain
    // Normal pair.
    switch (mode) {
    case skel::BlendMode::Normal: *src = pma ? 2 : 5; *dst = 6; return;
    case skel::BlendMode::Additive: *src = pma ? 2 : 5; *dst = 2; return;
    case skel::BlendMode::Multiply: *src = 9; *dst = 6; return;
    case skel::BlendMode::Screen: *src = 2; *dst = 4; return;
    }
    *src = 5;
    *dst = 6;
}

void SetBlend(int32_t src, int32_t dst, int32_t srcAlpha, int32_t dstAlpha)
{
    RenderStateManager::SetRenderState(kSrcBlend, src);
    RenderStateManager::SetRenderState(kDestBlend, dst);
    RenderStateManager::SetRenderState(kSrcBlendAlpha, srcAlpha);
    RenderStateManager::SetRenderState(kDestBlendAlpha, dstAlpha);
}

// One shared buffer that only grows, doubling from 64: a request for 200 floats makes it 256. Each
// call hands out the same memory, so earlier contents are overwritten, and growth invalidates
// pointers from earlier calls.
float* Scratch(size_t floats)
{
    if (s_draw.scratch.size() < floats) {
        size_t n = 64;
        while (n < floats) n *= 2;
        s_draw.scratch.resize(n);
    }
    return s_draw.scratch.data();
}

// Truncates, so 0.5 gives 127 and 1.0 gives 255. The mask keeps the low eight bits and does not
// clamp: 1.5 gives 382, which becomes 126.
uint32_t ChannelByte(float v) { return uint32_t(int64_t(v * 255.0f)) & 0xFFu; }

// The page texture of an attachment's region, with the mapping of the
// page's 0..1 coordinates into the texture: u' = u0 + u × su.
struct PageSampler {
    GPUTexture* texture = nullptr;
    float u0 = 0, v0 = 0, su = 1, sv = 1;
};

// A null texture in the result means there is nothing to draw with, and the caller skips the slot.
// The default mapping leaves coordinates unchanged.
PageSampler SamplerFor(const CSkeletonSprite& record, const skel::AtlasRegion* region)
{
    PageSampler out;
    // A region with its own texture, as custom attachments have, wins over any page. Its
    // coordinates already refer to the whole texture, so the mapping stays at the default.
    if (region && region->drawable && region->texture >= 0) {
        GPUTexture* tex = Texture_Get(region->texture);
        if (tex && tex->width > 0 && tex->height > 0) out.texture = tex;
        return out;
    }
    if (!region || !region->drawable || region->page < 0 || size_t(region->page) >= record.pages.size()) return out;
    const SkeletonPageTexture& page = record.pages[size_t(region->page)];
    if (page.entry) {
        GPUTexture* tex = Texture_Get(page.entry->Get(TexturePageEntry::TEXTURE));
        if (!tex || tex->width <= 0 || tex->height <= 0) return out;
        // The page lies at the entry's rectangle within its texture.
        out.texture = tex;
        // With X 128 and width 256 in a 1024 wide texture, u0 is 0.125 and su 0.25, so a page
        // coordinate of 0.5 lands at 0.25.
        out.u0 = float(page.entry->Get(TexturePageEntry::X)) / float(tex->width);
        out.v0 = float(page.entry->Get(TexturePageEntry::Y)) / float(tex->height);
        out.su = float(page.entry->Get(TexturePageEntry::WIDTH)) / float(tex->width);
        out.sv = float(page.entry->Get(TexturePageEntry::HEIGHT)) / float(tex->height);
        return out;
    }
    GPUTexture* tex = page.texture >= 0 ? Texture_Get(page.texture) : nullptr;
    if (tex && tex->width > 0 && tex->height > 0) out.texture = tex;
    return out;
}

// The shader's tint-black uniform, looked up again when the shader changed.
void TintBlackShader()
{
    const CShader* current = Shader_GetCurrent();
    if (current == s_draw.shader) return;
    s_draw.shader = current;
    s_draw.forceUpload = true;
    s_draw.tintUniform = current ? Shader_GetUniform(current, "tw_SpineTintBlackColour") : -1;
}

void UploadTintBlack(const float value[4])
{
    if (!s_draw.forceUpload && std::memcmp(value, s_draw.tint, sizeof s_draw.tint) == 0) return;
    // Triangles already queued belong to the old tint, so they must be drawn before the uniform
    // changes. The comparison above keeps runs of slots with equal tint in one batch.
    Graphics_FlushBatch();
    std::memcpy(s_draw.tint, value, sizeof s_draw.tint);
    s_draw.forceUpload = false;
    Shader_SetUniformFArray(s_draw.tintUniform, 4, value);
}

// A temporary state over the record's data, freed when it goes.
struct TemporaryState {
    explicit TemporaryState(CSkeletonSprite* record) : state(record) {}
    CSkeletonInstance state;
};

} // namespace

SkeletonDrawSwitches& SkeletonDraw_Switches() { return s_draw.switches; }

// Walks the draw order once. Each slot either opens a clipping polygon or passes through drawSlot,
// which sets blend and tint, works out world vertices, clips them if needed and writes them to the
// batch. The skeleton must already be posed; only the draw's rotation and offset are applied here.
void CSkeletonSprite::DrawSkeleton(const skel::Skeleton& skeleton, float X, float Y, uint32_t colour, float alpha, float angle)
{
    const SkeletonDrawSwitches& sw = s_draw.switches;
    int32_t saved[4] = {5, 6, 5, 6};
    bool restore = false;
    if (sw.blendModes || sw.blendOverride) {
        saved[0] = RenderStateManager::GetRenderState(kSrcBlend);
        saved[1] = RenderStateManager::GetRenderState(kDestBlend);
        saved[2] = RenderStateManager::GetRenderState(kSrcBlendAlpha);
        saved[3] = RenderStateManager::GetRenderState(kDestBlendAlpha);
        // With blendModes the old state is always put back. With blendOverride alone, blending is
        // touched only if the state was exactly 5, 6, 5, 6 on entry; any other blend set by the
        // caller is left in force.
        restore = sw.blendModes || (sw.blendOverride && saved[0] == 5 && saved[1] == 6 && saved[2] == 5 && saved[3] == 6);
    }
    const float r = float(colour & 0xFF) / 255.0f, g = float((colour >> 8) & 0xFF) / 255.0f, b = float((colour >> 16) & 0xFF) / 255.0f;
    TintBlackShader();
    // Degrees to radians with the sign turned: angle 90 gives c = 0 and s = -1, so the point (1,
    // 0) goes to (0, -1), which is upwards where y grows downwards.
    const float theta = -angle * 3.1415927f / 180.0f;
    const float c = std::cos(theta), s = std::sin(theta);
    const float depth = Draw_State().depth;
    bool lastPma = false;
    skel::Clipper& clipper = s_draw.clipper;
    for (const int32_t slotIndex : skeleton.drawOrder) {
        if (slotIndex < 0 || size_t(slotIndex) >= skeleton.slots.size()) continue;
        const skel::Slot& slot = skeleton.slots[size_t(slotIndex)];
        const skel::SlotData& slotData = skeleton.data->slots[size_t(slotIndex)];
        const skel::Attachment* att = slot.attachment;
        if (att && att->type == skel::AttachmentType::Clipping) {
            // Clips the slots after it, up to its end slot.
            float* polygon = Scratch(size_t(std::max(att->worldVerticesLength, 0)));
            Attachment_WorldVertices(*att, skeleton, slotIndex, polygon);
            // The length counts floats, hence the halving. Start copies the polygon, so later
            // slots may reuse the scratch buffer. It does nothing while another clip is open, or
            // for fewer than three vertices or zero area.
            clipper.Start(polygon, att->worldVerticesLength / 2, att->endSlot);
            continue;
        }
        // A lambda, so that its early returns leave only this slot's drawing and the end-of-clip
        // test after it still runs.
        auto drawSlot = [&] {
            // Other attachment types still pass through the blend and tint steps below, and stop
            // just before any geometry is made.
            const bool drawn = att->type == skel::AttachmentType::Region || att->type == skel::AttachmentType::Mesh;
            skel::Color ac;
            bool pma = false;
            if (drawn) {
                ac = att->color;
                pma = att->region && att->region->page >= 0 && size_t(att->region->page) < atlas.pages.size() &&
                      atlas.pages[size_t(att->region->page)].pma;
            }
            float R = slot.color.r * ac.r * r, G = slot.color.g * ac.g * g, B = slot.color.b * ac.b * b;
            const float A = slot.color.a * ac.a * alpha;
            if (sw.blendModes) {
                int32_t src, dst;
                BlendFactors(slotData.blend, pma, &src, &dst);
                SetBlend(src, dst, src, dst);
                // Premultiplied texels need a vertex colour multiplied by its alpha too: R 0.8
                // with A 0.5 becomes 0.4.
                if (pma) R *= A, G *= A, B *= A;
            } else if (restore && sw.blendOverride) {
                // Blend state is set only when the kind of page changes. Starting lastPma at false
                // is right because restore guarantees the non-premultiplied factors were in force
                // on entry.
                if (pma != lastPma) {
                    if (pma) SetBlend(2, 6, 2, 6);
                    else SetBlend(5, 6, 5, 6);
                    lastPma = pma;
                }
                if (pma) R *= A, G *= A, B *= A;
            }
            // Alpha goes in the top byte and red in the lowest: A 1, B 0, G 0.5, R 1 packs to
            // 0xFF007FFF.
            const uint32_t packed = ChannelByte(A) << 24 | ChannelByte(B) << 16 | ChannelByte(G) << 8 | ChannelByte(R);
            if (s_draw.tintUniform >= 0) {
                // A slot without a dark colour uploads zeros, so it does not inherit the tint of
                // the slot before it. The fourth value is the whole draw's alpha, not the slot's.
                const skel::Color dark = slotData.hasDark ? slot.dark : skel::Color{0, 0, 0, 0};
                const float value[4] = {r * dark.r, g * dark.g, b * dark.b, alpha};
                UploadTintBlack(value);
            }
            if (!drawn) return;
            // Two triangles sharing corners 0 and 2 of the region's four.
            static const uint16_t kQuad[6] = {0, 1, 2, 2, 3, 0};
            const float* uvs;
            const uint16_t* indices;
            int32_t indexCount, vertexCount;
            float* positions;
            if (att->type == skel::AttachmentType::Region) {
                positions = Scratch(8);
                Attachment_WorldVertices(*att, skeleton, slotIndex, positions);
                uvs = att->uvs;
                indices = kQuad;
                indexCount = 6;
                vertexCount = 4;
            } else {
                vertexCount = att->worldVerticesLength / 2;
                positions = Scratch(size_t(att->worldVerticesLength));
                Attachment_WorldVertices(*att, skeleton, slotIndex, positions);
                uvs = att->meshUVs.data();
                indices = att->triangles.data();
                indexCount = int32_t(att->triangles.size());
                // Each vertex needs two texture coordinates, as many floats as its position; a
                // shorter array would be read past its end.
                if (att->meshUVs.size() < size_t(att->worldVerticesLength)) return;
            }
            if (clipper.Clipping()) {
                // Only the pieces inside the clipping polygon.
                clipper.ClipTriangles(positions, uvs, indices, indexCount, vertexCount);
                // From here the pointers refer to the clipper's own vectors, which hold until its
                // next ClipTriangles call. If everything was cut away the counts are 0 and the
                // slot ends at the test below.
                positions = clipper.positions.data();
                uvs = clipper.uvs.data();
                indices = clipper.triangles.data();
                indexCount = int32_t(clipper.triangles.size());
                vertexCount = int32_t(clipper.positions.size() / 2);
            }
            const PageSampler sampler = SamplerFor(*this, att->region);
            if (vertexCount <= 0 || indexCount <= 0 || !sampler.texture) return;
            // The batch takes no indices, so one vertex is written per index: a region's quad
            // fills six.
            auto* v = static_cast<TexturedVertex*>(Graphics_AllocVerts(kTriangleList, sampler.texture, kTexturedFormat, indexCount));
            if (!v) return;
            for (int32_t k = 0; k < indexCount; ++k) {
                // An index out of range falls back to vertex 0, which keeps the reads inside the
                // arrays.
                const uint16_t i = indices[k] < vertexCount ? indices[k] : 0;
                const float px = positions[2 * i], py = positions[2 * i + 1];
                v[k].x = px * c - py * s + X;
                v[k].y = py * c + px * s + Y;
                v[k].z = depth;
                v[k].u = sampler.u0 + uvs[2 * i] * sampler.su;
                v[k].v = sampler.v0 + uvs[2 * i + 1] * sampler.sv;
                v[k].colour = packed;
            }
        };
        if (att) drawSlot();
        // Tested after drawing, so the end slot itself is still clipped. Slots with no attachment
        // get here too and can close the clip.
        if (clipper.Clipping() && clipper.EndSlot() == slotIndex) clipper.End();
    }
    // Closes a clip whose end slot never came up in the draw order; otherwise it would carry on
    // into the next skeleton drawn.
    clipper.End();
    // Under blendOverride, lastPma false means the factors are already back at the saved ones, so
    // nothing needs setting.
    if (restore && (sw.blendModes || (sw.blendOverride && lastPma))) SetBlend(saved[0], saved[1], saved[2], saved[3]);
}

void CSkeletonSprite::Draw(float frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha,
                           const CSprite* sprite)
{
    // With a current instance, its own lasting state is advanced and drawn, and nothing is drawn
    // if it has none. Without one, DrawWithState poses a temporary state with no animation or skin
    // named.
    if (CInstance* current = SkeletonInstance_Current()) {
        CSkeletonInstance* state = Instance_GetSkeletonAnimation(current);
        if (!state) return;
        if (!state->skeleton) return;
        state->Update(frame, xscale, yscale, angle, current, sprite);
        DrawSkeleton(*state->skeleton, x, y, colour, alpha, angle);
        if (state->drawCollision) SkeletonBounds_Draw(state->rotatedBounds, x, y);
        return;
    }
    DrawWithState(nullptr, nullptr, frame, x, y, xscale, yscale, angle, colour, alpha, nullptr, sprite);
}

void CSkeletonSprite::DrawWithState(const char* animation, const char* skin, float frame, float x, float y, float xscale, float yscale,
                                    float angle, uint32_t colour, float alpha, CInstance* instance, const CSprite* sprite)
{
    // An instance's own state is used when it has one, and the animation and skin set below then
    // stay on it after the draw. Otherwise a temporary state stands in, held until the function
    // returns because own points into it.
    CSkeletonInstance* own = instance ? Instance_GetSkeletonAnimation(instance) : nullptr;
    std::unique_ptr<TemporaryState> temporary;
    if (!own) {
        temporary = std::make_unique<TemporaryState>(this);
        own = &temporary->state;
    }
    if (!own->skeleton) return;
    const skel::Animation* before = own->currentAnimation;
    if (animation) {
        // Set only when the name differs, so drawing the same animation frame after frame does not
        // set it anew each time. The skin below is handled alike, with no skin counting as an
        // empty name.
        if (own->GetAnimationName(0) != animation) own->SetAnimation(animation, 0, true, nullptr);
    } else {
        own->SetAnimation(nullptr, 0, true, nullptr);
    }
    if (skin) {
        const std::string current = own->skeleton->skin ? own->skeleton->skin->name : "";
        if (current != skin) own->SetSkin(skin);
    } else {
        own->SetSkin(nullptr);
    }
    if (own->currentAnimation != before) own->dirty = true;
    own->Update(frame, xscale, yscale, angle, nullptr, sprite);
    DrawSkeleton(*own->skeleton, x, y, colour, alpha, angle);
}

void CSkeletonSprite::DrawAtTime(const char* animation, const char* skin, float time, float x, float y, float xscale, float yscale,
                                 float angle, uint32_t colour, float alpha)
{
    TemporaryState temporary(this);
    CSkeletonInstance& state = temporary.state;
    if (!state.skeleton) return;
    // An animation name the data does not know is passed over, leaving the state's initial one.
    if (animation && data->FindAnimation(animation)) state.SetAnimation(animation, 0, true, nullptr);
    if (skin) state.SetSkin(skin);
    const float L = state.TrackLength(nullptr);
    const double duration = state.currentAnimation ? double(state.currentAnimation->duration) : 0.0;
    // Time becomes a position on a track of L frames, rounded to the nearest: time 0.5 of duration
    // 2 with L 60 gives frame 15. No animation, or one of zero length, gives frame 0.
    const float frame = duration > 0 ? float(std::floor(double(time) / duration * double(L) + 0.5)) : 0.0f;
    state.Update(frame, xscale, yscale, angle, nullptr, nullptr);
    DrawSkeleton(*state.skeleton, x, y, colour, alpha, angle);
}

void CSkeletonSprite::DrawInstanceCopy(const CSkeletonInstance& source, const char* animation, const char* skin, float frame, float x,
                                       float y, float xscale, float yscale, float angle, uint32_t colour, float alpha)
{
    TemporaryState temporary(this);
    CSkeletonInstance& copy = temporary.state;
    if (!copy.skeleton) return;
    // The copy comes first so that the animation and skin passed in replace those brought over
    // from the source. The slot loop follows Update, so the attachments it sets are the ones
    // drawn.
    copy.CopyFrom(source);
    copy.SetAnimation(animation, 0, true, nullptr);
    copy.SetSkin(skin);
    copy.Update(frame, xscale, yscale, angle, nullptr, nullptr);
    // The source's custom attachments where its slots show them; slots
    // showing nothing there show nothing here.
    for (size_t i = 0; source.skeleton && i < source.skeleton->slots.size() && i < copy.skeleton->slots.size(); ++i) {
        const skel::Attachment* shown = source.skeleton->slots[i].attachment;
        const char* slot = data->slots[i].name.c_str();
        if (!copy.skeleton->skin) {
            DebugConsole.Output("Skeleton instance has no skin set so cannot set attachment \"%s\" on slot \"%s\"\n",
                                shown ? shown->name.c_str() : "", slot);
            continue;
        }
        // The custom attachment is looked up by name in the copy, which has its own, rather than
        // borrowed from the source. When the name is not a custom one, the slot keeps what the
        // copy's own pose gave it.
        if (!shown) copy.skeleton->SetAttachment(int32_t(i), nullptr);
        else if (const skel::Attachment* custom = copy.FindCustom(shown->name)) copy.skeleton->SetAttachment(int32_t(i), custom);
    }
    DrawSkeleton(*copy.skeleton, x, y, colour, alpha, angle);
}

void CSkeletonSprite::DrawCollision(const char* animation, float frame, float x, float y, float xscale, float yscale, float angle,
                                    const CSprite* sprite)
{
    TemporaryState temporary(this);
    CSkeletonInstance& state = temporary.state;
    if (!state.skeleton) return;
    if (animation && data->FindAnimation(animation)) state.SetAnimation(animation, 0, true, nullptr);
    // Update is run for the bounds it leaves in rotatedBounds; the skeleton itself is not drawn.
    state.Update(frame, xscale, yscale, angle, nullptr, sprite);
    SkeletonBounds_Draw(state.rotatedBounds, x, y);
}

void SkeletonDraw_Line(float x1, float y1, float x2, float y2) { Draw_Line(x1, y1, x2, y2); }

// Only the offset is added here, so scale and rotation must already be in the bounds. The box is
// drawn first, then the polygons.
void SkeletonBounds_Draw(const skel::Bounds& bounds, float x, float y)
{
    const float l = bounds.minX + x, t = bounds.minY + y, r = bounds.maxX + x, b = bounds.maxY + y;
    SkeletonDraw_Line(l, t, l, b);
    SkeletonDraw_Line(l, b, r, b);
    SkeletonDraw_Line(r, b, r, t);
    SkeletonDraw_Line(r, t, l, t);
    for (const auto& poly : bounds.polygons) {
        const size_t n = poly.size() / 2;
        for (size_t i = 0; i < n; ++i) {
            // Wraps to close the outline: with four points the last edge runs from 3 to 0. An
            // empty polygon never enters the loop, so n is not 0 here.
            const size_t j = (i + 1) % n;
            SkeletonDraw_Line(poly[2 * i] + x, poly[2 * i + 1] + y, poly[2 * j] + x, poly[2 * j + 1] + y);
        }
    }
}
