// The pose over shared skeleton data: setup pose, skins, world transforms
// with the five transform modes, attachment world vertices, bounds and the
// timelines' sampling.
#include "Files/Animation/SkeletonModel.h"
#include <algorithm>
#include <cmath>

namespace skel {

namespace {

// Bone and attachment angles are stored in degrees while the standard trigonometry takes radians,
// so the code below converts through these factors.
constexpr float kDegRad = 3.14159265358979323846f / 180.0f;
constexpr float kRadDeg = 180.0f / 3.14159265358979323846f;
float CosDeg(float d) { return std::cos(d * kDegRad); }
float SinDeg(float d) { return std::sin(d * kDegRad); }

} // namespace

// ---------------------------------------------------------------- data lookups

int32_t SkeletonData::FindBone(const std::string& name) const
{
    // A linear search by exact name, where the first match wins if names repeat. The result is the
    // index stored in the record, which callers use to subscript the skeleton's arrays, so it has
    // to agree with the record's position.
    for (const auto& b : bones)
        if (b.name == name) return b.index;
    return -1;
}

// Works as FindBone does, with -1 for an unknown name; check for it before subscripting, since a
// cast to size_t turns it into a huge index.
int32_t SkeletonData::FindSlot(const std::string& name) const
{
    for (const auto& s : slots)
        if (s.name == name) return s.index;
    return -1;
}

// The pointer is borrowed: the skin belongs to this data's unique_ptr and dies with it. Null means
// no skin has the name.
const Skin* SkeletonData::FindSkin(const std::string& name) const
{
    for (const auto& s : skins)
        if (s->name == name) return s.get();
    return nullptr;
}

// Returns a borrowed pointer, valid while this data lives, or null for an unknown name.
const Animation* SkeletonData::FindAnimation(const std::string& name) const
{
    for (const auto& a : animations)
        if (a->name == name) return a.get();
    return nullptr;
}

// Borrowed in the same way, with null when no event has the name.
const EventData* SkeletonData::FindEvent(const std::string& name) const
{
    for (const auto& e : events)
        if (e->name == name) return e.get();
    return nullptr;
}

// The slot is part of the key, so two slots can each have a different attachment under one name.
// The skin's map keeps ownership of what is returned.
const Attachment* Skin::Find(int32_t slot, const std::string& name) const
{
    auto it = attachments.find({slot, name});
    return it == attachments.end() ? nullptr : it->second.get();
}

// ---------------------------------------------------------------- attachments

void Attachment::UpdateRegion()
{
    // With no region there is nothing to derive, and offset, uvs and meshUVs keep their previous
    // contents. Call this again after the region or any of the transform fields change, because
    // the results are cached.
    if (!region) return;
    const AtlasRegion& r = *region;
    if (type == AttachmentType::Region) {
        // The packed image sits inside the original's box; the quad covers
        // only the packed part.
        const float ow = r.originalWidth > 0 ? float(r.originalWidth) : 1.0f;
        // An original size of zero counts as 1, which keeps the divisions below defined.
        const float oh = r.originalHeight > 0 ? float(r.originalHeight) : 1.0f;
        // Attachment units per original pixel. With width 100, originalWidth 50, offsetX 5, a
        // packed width of 40 and scaleX 1, rsx is 2, localX is -50 + 10 = -40 and localX2 is -40 +
        // 80 = 40.
        const float rsx = width / ow * scaleX, rsy = height / oh * scaleY;
        const float localX = -width / 2 * scaleX + r.offsetX * rsx;
        const float localY = -height / 2 * scaleY + r.offsetY * rsy;
        const float localX2 = localX + float(r.width) * rsx;
        const float localY2 = localY + float(r.height) * rsy;
        // Each corner is rotated by (x·cos - y·sin, x·sin + y·cos) and then moved by x, y. The
        // products are computed once per edge and shared by the two corners on that edge.
        const float cs = CosDeg(rotation), sn = SinDeg(rotation);
        const float lxc = localX * cs + x, lxs = localX * sn;
        const float lyc = localY * cs + y, lys = localY * sn;
        const float lx2c = localX2 * cs + x, lx2s = localX2 * sn;
        const float ly2c = localY2 * cs + y, ly2s = localY2 * sn;
        // Corners: bottom-left, top-left, top-right, bottom-right (y up in
        // bone space).
        offset[0] = lxc - lys;   offset[1] = lyc + lxs;
        offset[2] = lxc - ly2s;  offset[3] = ly2c + lxs;
        offset[4] = lx2c - ly2s; offset[5] = ly2c + lx2s;
        offset[6] = lx2c - lys;  offset[7] = lyc + lx2s;
        // Texture coordinates follow the same corner order as offset. A region packed at 90
        // degrees starts one corner further round, so the image comes out upright; any other angle
        // takes the unrotated order.
        if (r.degrees == 90) {
            uvs[0] = r.u2; uvs[1] = r.v2;
            uvs[2] = r.u;  uvs[3] = r.v2;
            uvs[4] = r.u;  uvs[5] = r.v;
            uvs[6] = r.u2; uvs[7] = r.v;
        } else {
            uvs[0] = r.u;  uvs[1] = r.v2;
            uvs[2] = r.u;  uvs[3] = r.v;
            uvs[4] = r.u2; uvs[5] = r.v;
            uvs[6] = r.u2; uvs[7] = r.v2;
        }
        return;
    }
    // Meshes: region UVs (0..1 over the original image) mapped into the
    // packed region of the page.
    meshUVs.resize(regionUVs.size());
    const float pw = r.u2 - r.u, ph = r.v2 - r.v;
    const float ow = r.originalWidth > 0 ? float(r.originalWidth) : 1.0f;
    const float oh = r.originalHeight > 0 ? float(r.originalHeight) : 1.0f;
    if (r.degrees == 90) {
        const float textureW = float(r.height) / pw, textureH = float(r.width) / ph;
        const float u = r.u - (oh - r.offsetY - float(r.width)) / textureW;
        const float v = r.v - (ow - r.offsetX - float(r.height)) / textureH;
        const float w = oh / textureW, h = ow / textureH;
        // The packed image lies on its side, so the authored v runs along the page's u and the
        // authored u runs backwards along the page's v.
        for (size_t i = 0; i + 1 < regionUVs.size(); i += 2) {
            meshUVs[i] = u + regionUVs[i + 1] * w;
            meshUVs[i + 1] = v + (1 - regionUVs[i]) * h;
        }
        return;
    }
    // The page size in pixels, recovered from the region's pixel size and its share of the page:
    // 32 pixels spanning 0.125 give 256. An empty span gives 0, and the checks below then send
    // that coordinate to 0 instead of dividing by zero.
    const float textureW = pw != 0 ? float(r.width) / pw : 0, textureH = ph != 0 ? float(r.height) / ph : 0;
    // Moves the origin back to the left edge of the unstripped image. With r.u 0.25, offsetX 4,
    // original width 40 and a 256 pixel page, u is 0.25 - 4/256 and w is 40/256, so an authored
    // 0.1 lands exactly on 0.25, the packed left edge.
    const float u = textureW != 0 ? r.u - r.offsetX / textureW : 0;
    // Page v grows downwards while offsetY counts the pixels stripped at the bottom, so the strip
    // removed at the top is the original height less offsetY and the packed height.
    const float v = textureH != 0 ? r.v - (oh - r.offsetY - float(r.height)) / textureH : 0;
    const float w = textureW != 0 ? ow / textureW : 0, h = textureH != 0 ? oh / textureH : 0;
    for (size_t i = 0; i + 1 < regionUVs.size(); i += 2) {
        meshUVs[i] = u + regionUVs[i] * w;
        meshUVs[i + 1] = v + regionUVs[i + 1] * h;
    }
}

void Attachment_WorldVertices(const Attachment& a, const Skeleton& skeleton, int32_t slot, float* out)
{
    // Reads the world matrices, so UpdateWorldTransform must have run since the bones last
    // changed. Weighted vertices below ignore this bone and use the ones they name.
    const Bone& bone = skeleton.bones[size_t(skeleton.data->slots[size_t(slot)].bone)];
    if (a.type == AttachmentType::Region) {
        for (int i = 0; i < 8; i += 2) {
            const float ox = a.offset[i], oy = a.offset[i + 1];
            out[i] = ox * bone.a + oy * bone.b + bone.worldX;
            out[i + 1] = ox * bone.c + oy * bone.d + bone.worldY;
        }
        return;
    }
    if (a.bones.empty()) {
        for (size_t i = 0; i + 1 < a.vertices.size(); i += 2) {
            const float vx = a.vertices[i], vy = a.vertices[i + 1];
            out[i] = vx * bone.a + vy * bone.b + bone.worldX;
            out[i + 1] = vx * bone.c + vy * bone.d + bone.worldY;
        }
        return;
    }
    // Three cursors walk in step: b over counts and bone indices, v over x, y, weight triples, w
    // over the output. Bones {2, 0, 3, 1, 0} describe two vertices: the first blends bones 0 and 3
    // and takes six floats, the second follows bone 0 and takes three, and four floats are
    // written.
    size_t b = 0, v = 0, w = 0;
    while (b < a.bones.size()) {
        const int32_t n = a.bones[b++];
        float wx = 0, wy = 0;
        for (int32_t k = 0; k < n; ++k, ++b, v += 3) {
            const Bone& bn = skeleton.bones[size_t(a.bones[b])];
            const float vx = a.vertices[v], vy = a.vertices[v + 1], weight = a.vertices[v + 2];
            // Each x, y is given in the space of its own bone, so the point is transformed by
            // every bone separately and the weighted results are summed. The weights are used as
            // they are, not normalised here.
            wx += (vx * bn.a + vy * bn.b + bn.worldX) * weight;
            wy += (vx * bn.c + vy * bn.d + bn.worldY) * weight;
        }
        out[w++] = wx;
        out[w++] = wy;
    }
}

// ---------------------------------------------------------------- skeleton

Skeleton::Skeleton(const SkeletonData* d) : data(d)
{
    // The arrays must be sized before the setup pose fills them, and they stay parallel to the
    // data's arrays, index for index. The data is kept as a plain pointer and has to outlive the
    // skeleton. World matrices are not computed until UpdateWorldTransform is called.
    bones.resize(d->bones.size());
    slots.resize(d->slots.size());
    SetToSetupPose();
}

void Skeleton::SetBonesToSetupPose()
{
    // Only the local values are reset; the world matrices stay stale until the next
    // UpdateWorldTransform.
    for (size_t i = 0; i < bones.size(); ++i) {
        const BoneData& bd = data->bones[i];
        Bone& b = bones[i];
        b.x = bd.x, b.y = bd.y, b.rotation = bd.rotation, b.scaleX = bd.scaleX, b.scaleY = bd.scaleY;
        b.shearX = bd.shearX, b.shearY = bd.shearY;
    }
}

void Skeleton::SetSlotsToSetupPose()
{
    drawOrder.resize(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
        // Setup order is the slots' own order, so the entry at position i is slot i again.
        drawOrder[i] = int32_t(i);
        const SlotData& sd = data->slots[i];
        slots[i].color = sd.color;
        slots[i].dark = sd.dark;
        // Goes through GetAttachment, so the current skin's version of the setup attachment wins
        // over the default skin's. An empty name clears the slot.
        SetAttachment(int32_t(i), sd.attachment.empty() ? nullptr : GetAttachment(int32_t(i), sd.attachment));
    }
}

const Attachment* Skeleton::GetAttachment(int32_t slot, const std::string& name) const
{
    // The skin overrides the default skin name by name: whatever it lacks still comes from the
    // default, and null means neither has it.
    if (skin)
        if (const Attachment* a = skin->Find(slot, name)) return a;
    return data->defaultSkin ? data->defaultSkin->Find(slot, name) : nullptr;
}

void Skeleton::SetAttachment(int32_t slot, const Attachment* attachment)
{
    Slot& s = slots[size_t(slot)];
    // Setting the attachment already shown changes nothing, so attachmentTime keeps the moment at
    // which it first appeared.
    if (s.attachment == attachment) return;
    s.attachment = attachment;
    s.attachmentTime = time;
}

void Skeleton::SetSkin(const Skin* newSkin)
{
    if (newSkin == skin) return;
    if (newSkin) {
        if (skin) {
            // Slots showing an attachment of the old skin show the new
            // skin's attachment of the same name.
            for (const auto& [key, att] : skin->attachments) {
                // A skin's keys may name slots this skeleton does not have; they are passed over.
                if (key.first < 0 || size_t(key.first) >= slots.size()) continue;
                Slot& s = slots[size_t(key.first)];
                if (s.attachment == att.get())
                    if (const Attachment* a = newSkin->Find(key.first, key.second)) SetAttachment(key.first, a);
            }
        } else {
            // With no earlier skin there is nothing to swap, so the slots' setup attachments are
            // looked up in the new skin. Those it lacks leave the slot as it was.
            for (size_t i = 0; i < slots.size(); ++i) {
                const std::string& name = data->slots[i].attachment;
                if (!name.empty())
                    if (const Attachment* a = newSkin->Find(int32_t(i), name)) SetAttachment(int32_t(i), a);
            }
        }
    }
    // Assigned last because the loop above still needs the old skin. Passing null only drops the
    // skin: slots go on showing its attachments until something sets them, so the old skin must
    // stay alive that long.
    skin = newSkin;
}

void Skeleton::UpdateWorldTransform()
{
    const float sx = scaleX, sy = -scaleY;   // y down
    // One forward pass: a parent's world matrix is read by its children, so parents must come
    // before them in the array.
    for (size_t i = 0; i < bones.size(); ++i) {
        Bone& b = bones[i];
        const BoneData& bd = data->bones[i];
        if (bd.parent < 0) {
            // A bone's y axis stands at rotation + 90, and shearY tilts it separately from the x
            // axis, which uses rotation + shearX. Columns (a, c) and (b, d) are those two axes in
            // world space.
            const float ry = b.rotation + 90 + b.shearY;
            b.a = CosDeg(b.rotation + b.shearX) * b.scaleX * sx;
            b.b = CosDeg(ry) * b.scaleY * sx;
            b.c = SinDeg(b.rotation + b.shearX) * b.scaleX * sy;
            b.d = SinDeg(ry) * b.scaleY * sy;
            b.worldX = b.x * sx + x;
            b.worldY = b.y * sy + y;
            continue;
        }
        const Bone& p = bones[size_t(bd.parent)];
        float pa = p.a, pb = p.b, pc = p.c, pd = p.d;
        // The position follows the full parent matrix in every mode; the modes differ only in how
        // a, b, c and d are made.
        b.worldX = pa * b.x + pb * b.y + p.worldX;
        b.worldY = pc * b.x + pd * b.y + p.worldY;
        switch (bd.mode) {
        case TransformMode::Normal: {
            const float ry = b.rotation + 90 + b.shearY;
            const float la = CosDeg(b.rotation + b.shearX) * b.scaleX, lb = CosDeg(ry) * b.scaleY;
            const float lc = SinDeg(b.rotation + b.shearX) * b.scaleX, ld = SinDeg(ry) * b.scaleY;
            b.a = pa * la + pb * lc;
            b.b = pa * lb + pb * ld;
            b.c = pc * la + pd * lc;
            b.d = pc * lb + pd * ld;
            // Skips the scaling after the switch, since the parent's matrix already carries the
            // skeleton's scale. The other modes build theirs without it and break to have it
            // applied once.
            continue;
        }
        case TransformMode::OnlyTranslation: {
            const float ry = b.rotation + 90 + b.shearY;
            b.a = CosDeg(b.rotation + b.shearX) * b.scaleX;
            b.b = CosDeg(ry) * b.scaleY;
            b.c = SinDeg(b.rotation + b.shearX) * b.scaleX;
            b.d = SinDeg(ry) * b.scaleY;
            break;
        }
        case TransformMode::NoRotationOrReflection: {
            // The parent's rotation is taken out, its scale kept.
            float s = pa * pa + pc * pc, prx;
            if (s > 0.0001f) {
                // The ratio of the parent's y scale to its x scale, made positive by fabs so that
                // a reflection is dropped. For scales 2 and 3 it is 6 / 4 = 1.5, and the rebuilt y
                // axis has length 2 × 1.5 = 3.
                s = std::fabs(pa * pd - pb * pc) / s;
                pa /= sx;
                pc /= sy;
                pb = pc * s;
                pd = pa * s;
                prx = std::atan2(pc, pa) * kRadDeg;
            } else {
                // The parent's x axis has all but vanished, so its angle can't be measured; it is
                // taken from the y axis instead.
                pa = 0;
                pc = 0;
                prx = 90 - std::atan2(pd, pb) * kRadDeg;
            }
            // Subtracting the parent's angle cancels the rotation left in pa to pd. Under an
            // evenly scaled parent at 30 degrees, a child at 10 gets rx = -20, and 30 - 20 brings
            // it back to 10 in the world.
            const float rx = b.rotation + b.shearX - prx, ry = b.rotation + b.shearY - prx + 90;
            const float la = CosDeg(rx) * b.scaleX, lb = CosDeg(ry) * b.scaleY;
            const float lc = SinDeg(rx) * b.scaleX, ld = SinDeg(ry) * b.scaleY;
            b.a = pa * la - pb * lc;
            b.b = pa * lb - pb * ld;
            b.c = pc * la + pd * lc;
            b.d = pc * lb + pd * ld;
            break;
        }
        case TransformMode::NoScale:
        case TransformMode::NoScaleOrReflection: {
            // The parent's rotation is kept, its scale taken out (and its
            // reflection too unless the mode keeps it).
            const float cs = CosDeg(b.rotation), sn = SinDeg(b.rotation);
            // The bone's x direction as the parent turns it, with the skeleton's scale divided out
            // because it is multiplied in again after the switch.
            float za = (pa * cs + pb * sn) / sx;
            float zc = (pc * cs + pd * sn) / sy;
            float s = std::sqrt(za * za + zc * zc);
            // A near-zero length is not inverted, so a collapsed axis stays near zero instead of
            // blowing up.
            if (s > 0.00001f) s = 1 / s;
            za *= s;
            zc *= s;
            s = std::sqrt(za * za + zc * zc);
            // The skeleton's own scale can flip the determinant's sign, and that is not a
            // reflection by the parent. At scale 1, 1, sy is -1, so a plain parent has a negative
            // determinant, both sides are true and s stays positive.
            if (bd.mode == TransformMode::NoScale && ((pa * pd - pb * pc < 0) != ((sx < 0) != (sy < 0)))) s = -s;
            // Builds the y axis at a right angle to the x axis. For (1, 0) it is (0, 1), or (0,
            // -1) when s was negated to keep a reflection.
            const float r = 3.14159265358979323846f / 2 + std::atan2(zc, za);
            const float zb = std::cos(r) * s, zd = std::sin(r) * s;
            const float la = CosDeg(b.shearX) * b.scaleX, lb = CosDeg(90 + b.shearY) * b.scaleY;
            const float lc = SinDeg(b.shearX) * b.scaleX, ld = SinDeg(90 + b.shearY) * b.scaleY;
            b.a = za * la + zb * lc;
            b.b = za * lb + zb * ld;
            b.c = zc * la + zd * lc;
            b.d = zc * lb + zd * ld;
            break;
        }
        }
        b.a *= sx;
        b.b *= sx;
        b.c *= sy;
        b.d *= sy;
    }
}

// ---------------------------------------------------------------- bounds

bool Polygon_Contains(const std::vector<float>& p, float px, float py)
{
    const size_t n = p.size();
    // Fewer than three points enclose nothing.
    if (n < 6) return false;
    bool inside = false;
    for (size_t i = 0, j = n - 2; i < n; j = i, i += 2) {
        const float yi = p[i + 1], yj = p[j + 1];
        // Counts the edges crossed to the left of the point; an odd count means inside. One end is
        // compared strictly and the other not, so a vertex exactly at py is counted for only one
        // of two edges passing through it, and horizontal edges never reach the division.
        if ((yi < py && yj >= py) || (yj < py && yi >= py)) {
            const float xi = p[i], xj = p[j];
            if (xi + (py - yi) / (yj - yi) * (xj - xi) < px) inside = !inside;
        }
    }
    return inside;
}

bool Polygon_SegmentHits(const std::vector<float>& p, float x1, float y1, float x2, float y2)
{
    const size_t n = p.size();
    if (n < 4) return false;
    // Catches a segment lying wholly inside, which crosses no edge.
    if (Polygon_Contains(p, x1, y1) || Polygon_Contains(p, x2, y2)) return true;
    const double dx = double(x2) - x1, dy = double(y2) - y1;
    for (size_t i = 0, j = n - 2; i < n; j = i, i += 2) {
        const double ax = p[j], ay = p[j + 1], bx = p[i], by = p[i + 1];
        const double ex = bx - ax, ey = by - ay;
        // Zero means the edge is parallel to the segment or has no length, so there is no single
        // crossing point to solve for.
        const double den = dx * ey - dy * ex;
        if (den == 0) continue;
        // t is the crossing's position along the segment and u its position along the edge; both
        // must lie within 0 to 1, ends included.
        const double t = ((ax - x1) * ey - (ay - y1) * ex) / den;
        const double u = ((ax - x1) * dy - (ay - y1) * dx) / den;
        if (t >= 0 && t <= 1 && u >= 0 && u <= 1) return true;
    }
    return false;
}

void Bounds::Update(const Skeleton& skeleton)
{
    boxes.clear();
    // Polygon buffers are reused from one update to the next to save allocations. boxes[i] and
    // polygons[i] always describe the same attachment, in slot order.
    size_t used = 0;
    minX = minY = 1e30f;
    maxX = maxY = -1e30f;
    for (size_t i = 0; i < skeleton.slots.size(); ++i) {
        const Attachment* a = skeleton.slots[i].attachment;
        if (!a || a->type != AttachmentType::BoundingBox) continue;
        if (polygons.size() <= used) polygons.emplace_back();
        std::vector<float>& poly = polygons[used++];
        poly.resize(size_t(a->worldVerticesLength));
        Attachment_WorldVertices(*a, skeleton, int32_t(i), poly.data());
        boxes.push_back(a);
        for (size_t k = 0; k + 1 < poly.size(); k += 2) {
            minX = std::min(minX, poly[k]), maxX = std::max(maxX, poly[k]);
            minY = std::min(minY, poly[k + 1]), maxY = std::max(maxY, poly[k + 1]);
        }
    }
    polygons.resize(used);
    // With no vertices found the limits are still inverted, and they collapse to zero.
    if (minX > maxX) minX = minY = maxX = maxY = 0;
}

int32_t Bounds::PolygonAt(float px, float py) const
{
    // A cheap rejection by the overall box, valid only for the pose seen by the last Update.
    if (px < minX || px > maxX || py < minY || py > maxY) return -1;
    for (size_t i = 0; i < polygons.size(); ++i)
        if (Polygon_Contains(polygons[i], px, py)) return int32_t(i);
    return -1;
}

bool Bounds::SegmentHits(float x1, float y1, float x2, float y2) const
{
    for (const auto& p : polygons)
        if (Polygon_SegmentHits(p, x1, y1, x2, y2)) return true;
    return false;
}

// ---------------------------------------------------------------- timelines

int32_t Timeline::KeyAt(float t) const
{
    if (times.empty() || t < times.front()) return -1;
    // Finds the first key later than t and steps back one. With times {0, 1, 1, 2} and t = 1 that
    // is index 2, so the later of two keys at the same time wins.
    const auto it = std::upper_bound(times.begin(), times.end(), t);
    return int32_t(it - times.begin()) - 1;
}

float Timeline::Sample(int32_t channel, float t) const
{
    const size_t ch = size_t(channels);
    const int32_t k = std::max(KeyAt(t), 0);
    const size_t i = size_t(k);
    const float v0 = values[i * ch + size_t(channel)];
    // The last key has nothing to run to, so its value holds, as a stepped key's does up to the
    // next key.
    if (i + 1 >= times.size() || curves[i] == CurveType::Stepped) return v0;
    const float t0 = times[i], t1 = times[i + 1];
    const float v1 = values[(i + 1) * ch + size_t(channel)];
    if (t1 <= t0) return v1;
    if (curves[i] == CurveType::Linear) return v0 + (v1 - v0) * ((t - t0) / (t1 - t0));
    // Bezier from (t0, v0) to (t1, v1) with control points (cx1, cy1) and
    // (cx2, cy2): the parameter whose x is t is found by Newton steps kept
    // inside a bisection bracket (x is monotone once the controls are
    // clamped into the key's span), to well below a float's precision.
    const float* c = &bezier[(i * ch + size_t(channel)) * 4];
    // Only the times are clamped; the values cy1 and cy2 may lie outside v0 to v1, which lets a
    // curve overshoot.
    const double cx1 = std::clamp(double(c[0]), double(t0), double(t1)), cy1 = c[1];
    const double cx2 = std::clamp(double(c[2]), double(t0), double(t1)), cy2 = c[3];
    auto cubic = [](double p0, double p1, double p2, double p3, double s) {
        const double u = 1 - s;
        return u * u * u * p0 + 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s * p3;
    };
    auto slope = [](double p0, double p1, double p2, double p3, double s) {
        const double u = 1 - s;
        return 3 * u * u * (p1 - p0) + 6 * u * s * (p2 - p1) + 3 * s * s * (p3 - p2);
    };
    const double tolerance = (double(t1) - double(t0)) * 1e-9;
    // The first guess is the linear fraction of the span: t = 0.5 between 0 and 2 starts at 0.25.
    double lo = 0, hi = 1, s = (double(t) - t0) / (double(t1) - t0);
    s = std::clamp(s, 0.0, 1.0);
    for (int it = 0; it < 64; ++it) {
        const double dx = cubic(t0, cx1, cx2, t1, s) - t;
        if (std::fabs(dx) <= tolerance || hi - lo <= 1e-12) break;
        if (dx < 0) lo = s;
        else hi = s;
        const double d = slope(t0, cx1, cx2, t1, s);
        // A flat slope gives no usable Newton step; -1 lies outside the bracket and so forces the
        // bisection on the next line.
        const double next = d > 0 ? s - dx / d : -1;
        s = next > lo && next < hi ? next : (lo + hi) / 2;
    }
    return float(cubic(v0, cy1, cy2, v1, s));
}

} // namespace skel
