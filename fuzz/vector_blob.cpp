// The vector-data loaders over arbitrary bytes. Byte 0 picks the form and
// version: bit 0 the SVG form (else SWF), bits 1-3 the SVG version word,
// bits 4-5 how many frame entries the sprite has (page entries index them),
// bit 6 a sprite of the game file (its box kept). The rest is the blob, given
// with its length. A loaded sprite has every index the drawing follows
// walked and its masks probed; there is no device.
#include "Files/Graphics/Sprite.h"
#include "Files/Graphics/Vector.h"
#include <cstdint>
#include <cmath>
#include <cstring>

namespace {

volatile float g_sink;

void Walk(const VectorShape& shape)
{
    float sum = 0;
    for (const VectorSubshape& sub : shape.subshapes)
        for (const VectorMesh& m : sub.meshes) {
            const auto at = [&](const std::vector<float>& points, uint16_t i) { return points[2u * i] + points[2u * i + 1]; };
            for (uint16_t i : m.triangles) sum += at(m.points, i);
            for (uint16_t i : m.edges) sum += at(m.points, i) + at(m.edgeOffsets, i);
            for (uint16_t i : m.lineTriangles) sum += at(m.linePoints, i);
            for (uint16_t i : m.lineEdges) sum += at(m.linePoints, i) + at(m.lineEdgeOffsets, i);
            if (!m.vertexColours.empty())
                for (uint16_t i : m.triangles) sum += float(m.vertexColours[i]);
            if (m.fillIndex >= 0 && sub.fills[size_t(m.fillIndex)]) {
                const VectorFill& f = *sub.fills[size_t(m.fillIndex)];
                const float ramp = std::isfinite(sum) ? std::fmod(std::fabs(sum), 512.0f) : 0.0f;
                sum += float(VectorGradient_ColourAt(f, int32_t(ramp)));
            }
            if (m.lineIndex >= 0) sum += float(sub.lineColours[size_t(m.lineIndex)]);
        }
    g_sink = sum + float(shape.vertexCountAA);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t pick = data[0];
    CSprite s;
    static const TexturePageEntry kEntries[3] = {};
    const TexturePageEntry* entries[3] = {&kEntries[0], &kEntries[1], &kEntries[2]};
    s.frameEntries = new const TexturePageEntry*[3];
    std::memcpy(s.frameEntries, entries, sizeof entries);
    s.frameEntryCount = (pick >> 4) & 3;
    s.fromGameFile = (pick & 0x40) != 0;
    s.bbox[2] = 15;
    s.bbox[3] = 9;
    VectorLoadError error;
    const bool ok = (pick & 1) ? Vector_LoadSVG(&s, data + 1, size - 1, 2, 3, (pick >> 1) & 7, &error)
                               : Vector_LoadSWF(&s, data + 1, size - 1, 2, 3, &error);
    if (ok) {
        const SpriteVector& v = *s.vector;
        for (const VectorItem& item : v.items)
            if (item.shape) Walk(*item.shape);
        for (const auto& shape : v.shapes) Walk(*shape);
        for (int32_t f : v.frameShapes) Walk(*v.shapes[size_t(f)]);
        if (v.timeline)
            for (const VectorFrame& frame : v.timeline->frames)
                for (const VectorDisplayObject& o : frame.objects)
                    if (v.items[size_t(o.item)].shape) g_sink = float(v.items[size_t(o.item)].shape->vertexCount);
        for (int32_t frame = 0; frame < 3; ++frame) {
            const uint8_t* mask = s.GetCollisionMask(frame);
            for (int y = -1; y <= 10; ++y)
                for (int x = -1; x <= 16; ++x) s.MaskCollision(float(x), float(y), mask, 1, 1, false);
        }
    }
    return 0;
}
