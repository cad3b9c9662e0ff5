// The skeleton JSON reader over arbitrary bytes, against a fixed atlas whose
// regions are those of the writer's seeds. Data that reads is posed: every
// skin, every animation on track 0 and looping on track 1 with a mix between
// them, ten poses across and beyond the animation's span (after the atlas
// page took another size, as a file load's page does), bounds with point
// and segment tests, and the world vertices of every attachment shown, the
// triangles of meshes cut by the clipping polygons in force.
#include "Files/Animation/SkeletonModel.h"
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

const char kAtlas[] = "\nsample.png\nsize: 64,32\nformat: RGBA8888\nfilter: Linear,Linear\n"
                      "body\n  bounds: 0,0,20,20\nhand\n  bounds: 32,0,10,10\n  rotate: 90\n"
                      "img\n  bounds: 0,20,16,8\n  offsets: 1,1,18,10\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static skel::Atlas atlas = [] {
        skel::Atlas a;
        std::string error;
        if (!skel::Atlas_Read(kAtlas, sizeof kAtlas - 1, &a, &error)) __builtin_trap();
        return a;
    }();
    std::string error;
    auto sd = skel::SkeletonData_Read(reinterpret_cast<const char*>(data), size, atlas, &error);
    if (!sd) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    // A file load's page takes its image's size after the text was read:
    // the attachments' texture coordinates follow (a small page leaves
    // regions outside it), and the page's size goes back for the next input.
    struct PageSize {
        ~PageSize() { atlas.SetPageSize(0, 64, 32); }
    } restore;
    atlas.SetPageSize(0, int32_t(8 + size % 64), int32_t(4 + size % 32));
    for (const auto& skin : sd->skins)
        for (const auto& entry : skin->attachments) {
            entry.second->UpdateRegion();
            for (float uv : entry.second->meshUVs)
                if (!std::isfinite(uv)) __builtin_trap();
        }
    skel::Skeleton sk(sd.get());
    skel::MixTable mixes;
    mixes.defaultMix = 0.1f;
    skel::Bounds bounds;
    skel::Clipper clipper;
    std::vector<float> verts;
    int events = 0;
    std::vector<const skel::Skin*> skins{nullptr};
    for (const auto& s : sd->skins) skins.push_back(s.get());
    for (const skel::Skin* skin : skins) {
        sk.SetSkin(skin);
        sk.SetToSetupPose();
        skel::AnimationState state(&mixes);
        state.listener = [&](skel::StateNotice n, skel::TrackEntry*, const skel::Event* e) {
            if (n == skel::StateNotice::Event && (!e || !e->data)) __builtin_trap();
            ++events;
        };
        for (const auto& anim : sd->animations) {
            state.SetAnimation(0, anim.get(), false);
            state.SetAnimation(1, anim.get(), true);
            const float step = anim->duration > 0 ? anim->duration / 7 : 0.1f;
            for (int f = 0; f < 10; ++f) {
                state.Update(f == 5 ? -step : step);
                state.Apply(sk);
                sk.scaleX = f % 3 == 0 ? -1.5f : 1;
                sk.UpdateWorldTransform();
                bounds.Update(sk);
                bounds.PolygonAt(float(f), 0);
                bounds.SegmentHits(-5, -5, float(f), 5);
                // Slots in draw order as the drawing takes them: clipping
                // polygons cut the triangles of the slots up to their end.
                for (int32_t i : sk.drawOrder) {
                    if (i < 0 || size_t(i) >= sk.slots.size()) __builtin_trap();
                    const skel::Attachment* a = sk.slots[size_t(i)].attachment;
                    if (a) {
                        verts.resize(a->type == skel::AttachmentType::Region ? 8 : size_t(a->worldVerticesLength));
                        skel::Attachment_WorldVertices(*a, sk, i, verts.data());
                    }
                    if (a && a->type == skel::AttachmentType::Clipping) {
                        if (a->endSlot < 0 || size_t(a->endSlot) >= sk.slots.size()) __builtin_trap();
                        clipper.Start(verts.data(), int32_t(verts.size() / 2), a->endSlot);
                        continue;
                    }
                    if (a && a->type == skel::AttachmentType::Mesh) {
                        for (uint16_t t : a->triangles)
                            if (size_t(t) * 2 + 1 >= verts.size()) __builtin_trap();
                        if (clipper.Clipping() && a->meshUVs.size() >= verts.size()) {
                            clipper.ClipTriangles(verts.data(), a->meshUVs.data(), a->triangles.data(), int32_t(a->triangles.size()),
                                                  int32_t(verts.size() / 2));
                            if (clipper.positions.size() != clipper.uvs.size()) __builtin_trap();
                            for (uint16_t t : clipper.triangles)
                                if (size_t(t) * 2 + 1 >= clipper.positions.size()) __builtin_trap();
                        }
                    }
                    if (clipper.Clipping() && clipper.EndSlot() == i) clipper.End();
                }
                clipper.End();
                if (sk.drawOrder.size() != sk.slots.size()) __builtin_trap();
                for (int32_t d : sk.drawOrder)
                    if (d < 0 || size_t(d) >= sk.slots.size()) __builtin_trap();
            }
        }
    }
    return 0;
}
