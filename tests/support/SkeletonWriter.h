// Writers of the skeleton texts that skeleton sprites are made of: the 4.0
// skeleton JSON (bones, slots, skins with region, mesh and bounding-box
// attachments, events, animations with bone, slot, draw-order and event
// timelines and their curves) and the atlas text (pages and regions, in the
// newer or the older field names). The JSON is assembled as text here, not
// through the runtime's JSON library.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct SkelKey {
    float time = 0;
    std::vector<float> values;   // per channel ("value", or "x" and "y")
    std::string curve;           // "" linear, "stepped", or "bezier" with the numbers below
    std::vector<float> bezier;   // 4 per channel: cx1, cy1, cx2, cy2
};

class SkeletonWriter {
public:
    SkeletonWriter& Version(const std::string& v) { m_version = v; return *this; }
    SkeletonWriter& Bone(const std::string& name, const std::string& parent, float x = 0, float y = 0, float rotation = 0,
                         float scaleX = 1, float scaleY = 1, float shearX = 0, float shearY = 0,
                         const std::string& transform = "", float length = 0);
    SkeletonWriter& Slot(const std::string& name, const std::string& bone, const std::string& attachment = "",
                         const std::string& color = "", const std::string& dark = "", const std::string& blend = "");
    SkeletonWriter& Region(const std::string& skin, const std::string& slot, const std::string& name, float x, float y,
                           float rotation, float scaleX, float scaleY, float width, float height,
                           const std::string& path = "", const std::string& color = "");
    // Vertices either 2 per vertex, or weighted: per vertex a bone count and
    // (bone, x, y, weight) per bone.
    SkeletonWriter& Mesh(const std::string& skin, const std::string& slot, const std::string& name, const std::vector<float>& uvs,
                         const std::vector<int>& triangles, const std::vector<float>& vertices, int hull,
                         const std::string& path = "");
    SkeletonWriter& BoundingBox(const std::string& skin, const std::string& slot, const std::string& name, int vertexCount,
                                const std::vector<float>& vertices);
    // A clipping polygon that clips the slots after its own up to `end`.
    SkeletonWriter& Clipping(const std::string& skin, const std::string& slot, const std::string& name, const std::string& end,
                             int vertexCount, const std::vector<float>& vertices);
    SkeletonWriter& Event(const std::string& name, int intValue = 0, float floatValue = 0, const std::string& stringValue = "");
    // kind: rotate, translate, translatex, ..., shear (the format's names).
    SkeletonWriter& BoneTimeline(const std::string& animation, const std::string& bone, const std::string& kind,
                                 const std::vector<SkelKey>& keys);
    SkeletonWriter& AttachmentKeys(const std::string& animation, const std::string& slot,
                                   const std::vector<std::pair<float, std::string>>& keys);
    // kind rgba, rgb, alpha (one value) with colours as text per key.
    SkeletonWriter& ColorKeys(const std::string& animation, const std::string& slot, const std::string& kind,
                              const std::vector<std::pair<float, std::string>>& keys, const std::vector<std::string>& curves = {});
    SkeletonWriter& DrawOrderKey(const std::string& animation, float time, const std::vector<std::pair<std::string, int>>& offsets);
    SkeletonWriter& EventKey(const std::string& animation, float time, const std::string& name, const std::string& extra = "");
    // A raw top-level section ("ik": [...]) or a raw member of an animation.
    SkeletonWriter& RawSection(const std::string& name, const std::string& json);
    SkeletonWriter& RawAnimationMember(const std::string& animation, const std::string& name, const std::string& json);

    std::string Json() const;

private:
    struct Anim {
        std::string name;
        std::vector<std::pair<std::string, std::vector<std::string>>> bones;   // bone → "kind": [...]
        std::vector<std::pair<std::string, std::vector<std::string>>> slots;
        std::vector<std::string> drawOrder, events, raw;
    };
    SkeletonWriter& Polygon(const std::string& skin, const std::string& slot, const std::string& name, const std::string& head,
                            int vertexCount, const std::vector<float>& vertices);
    Anim& AnimationNamed(const std::string& name);

    std::vector<std::string>& Group(std::vector<std::pair<std::string, std::vector<std::string>>>& list, const std::string& key);

    std::string m_version = "4.0.64";
    std::vector<std::string> m_bones, m_slots, m_events, m_raw;
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::vector<std::string>>>>> m_skins;
    std::vector<Anim> m_animations;
};

struct AtlasRegionSpec {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
    int offsetX = 0, offsetY = 0, originalWidth = 0, originalHeight = 0;   // 0 size: none written
    int degrees = 0;
    int index = -1;
};

struct AtlasPageSpec {
    std::string name;
    int width = 0, height = 0;
    bool pma = false;
    std::vector<AtlasRegionSpec> regions;
};

// oldStyle writes xy/size/orig/offset and rotate true/false.
std::string AtlasText(const std::vector<AtlasPageSpec>& pages, bool oldStyle = false);

// A small skeleton used by several tests: a root and an arm bone, a body
// region on the root, a hand region on the arm, a square bounding box and
// one animation "wave" of one second.
std::string SkeletonSample_Json();
std::vector<AtlasPageSpec> SkeletonSample_Atlas();
