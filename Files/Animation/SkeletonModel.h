// The skeletal layer's records: the atlas (pages and regions), the shared
// skeleton data read from its JSON text (bones, slots, skins with their
// attachments, events, animations with their timelines), the pose built over
// that data (bones with world transforms, slots with their attachments and
// colours, draw order), bounds of the pose and the animation state that
// turns track times into poses.
//
// World transforms use a downward y axis: a bone's local y is negated at the
// root, so angles authored counter-clockwise show clockwise on screen, as
// everything the runtime draws is laid out with y growing down.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace skel {

struct Color {
    float r = 1, g = 1, b = 1, a = 1;
};

// ---------------------------------------------------------------- atlas

struct AtlasPage {
    std::string name;
    int32_t width = 0, height = 0;
    std::string format;
    std::string minFilter, magFilter;
    bool repeatX = false, repeatY = false;
    bool pma = false;
};

struct AtlasRegion {
    std::string name;
    int32_t page = 0;                 // index into Atlas::pages
    int32_t x = 0, y = 0, width = 0, height = 0;
    float offsetX = 0, offsetY = 0;   // whitespace stripped at the left and bottom
    int32_t originalWidth = 0, originalHeight = 0;
    int32_t degrees = 0;              // 0 or 90 (also any other angle the text gives)
    int32_t index = -1;
    float u = 0, v = 0, u2 = 0, v2 = 0;
    bool drawable = false;            // inside a page of non-zero size
    // A region made at run time over a texture of its own (borrowed: never
    // freed here); its page is -1 and u, v, u2, v2 map straight into it.
    int32_t texture = -1;
};

struct Atlas {
    std::vector<AtlasPage> pages;
    std::vector<AtlasRegion> regions;

    const AtlasRegion* FindRegion(const std::string& name) const;
    // Recomputes a page's region texture coordinates after its size changed.
    void SetPageSize(int32_t page, int32_t width, int32_t height);
};

// Reads an atlas text; false with the reason in *error.
bool Atlas_Read(const char* text, size_t length, Atlas* out, std::string* error);

// ---------------------------------------------------------------- data

enum class TransformMode : uint8_t { Normal, OnlyTranslation, NoRotationOrReflection, NoScale, NoScaleOrReflection };
enum class BlendMode : uint8_t { Normal, Additive, Multiply, Screen };
enum class AttachmentType : uint8_t { Region, BoundingBox, Mesh, Clipping };

struct BoneData {
    std::string name;
    int32_t index = 0, parent = -1;
    float length = 0, x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
    TransformMode mode = TransformMode::Normal;
};

struct SlotData {
    std::string name;
    int32_t index = 0, bone = 0;
    Color color;
    bool hasDark = false;
    Color dark{0, 0, 0, 1};
    std::string attachment;           // setup attachment, "" for none
    BlendMode blend = BlendMode::Normal;
};

struct Attachment {
    AttachmentType type = AttachmentType::Region;
    std::string name, path;
    Color color;
    const AtlasRegion* region = nullptr;   // regions and meshes
    // Region attachments.
    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, width = 0, height = 0;
    float offset[8] = {};             // the quad's corners in bone space
    float uvs[8] = {};
    // Vertex attachments (bounding boxes, meshes): with weights, bones holds
    // per vertex a count then that many bone indices, and vertices holds per
    // bone x, y, weight; without, vertices holds x, y per vertex.
    std::vector<int32_t> bones;
    std::vector<float> vertices;
    int32_t worldVerticesLength = 0;   // 2 × vertex count
    // Meshes.
    std::vector<float> regionUVs, meshUVs;
    std::vector<uint16_t> triangles;
    int32_t hullLength = 0;
    // Clipping attachments: the slot whose drawing ends the clipping.
    int32_t endSlot = -1;

    void UpdateRegion();              // offsets and uvs from the region and transform
};

struct Skin {
    std::string name;
    std::map<std::pair<int32_t, std::string>, std::shared_ptr<Attachment>> attachments;
    const Attachment* Find(int32_t slot, const std::string& name) const;
};

struct EventData {
    std::string name;
    int32_t intValue = 0;
    float floatValue = 0;
    std::string stringValue;
    std::string audioPath;
    float volume = 1, balance = 0;
};

struct Event {
    const EventData* data = nullptr;
    float time = 0;
    int32_t intValue = 0;
    float floatValue = 0;
    std::string stringValue;
    bool hasString = false;
};

enum class TimelineKind : uint8_t {
    Rotate, Translate, TranslateX, TranslateY, Scale, ScaleX, ScaleY, Shear, ShearX, ShearY,
    Attachment, Rgba, Rgb, Alpha, Rgba2, Rgb2, DrawOrder, Event
};
enum class CurveType : uint8_t { Linear, Stepped, Bezier };

struct Timeline {
    TimelineKind kind = TimelineKind::Rotate;
    int32_t target = 0;               // bone or slot index (unused for draw order and events)
    int32_t channels = 1;             // values per key
    std::vector<float> times;
    std::vector<float> values;        // channels per key
    std::vector<CurveType> curves;    // per key: how it runs to the next key
    std::vector<float> bezier;        // 4 per channel per key: cx1, cy1, cx2, cy2
    std::vector<std::string> names;   // attachment keys ("" = none)
    std::vector<std::vector<int32_t>> drawOrders;   // draw-order keys (empty = setup order)
    std::vector<Event> events;        // event keys

    // The channel's value at time t (t within [times.front(), times.back()]
    // after clamping by the caller).
    float Sample(int32_t channel, float t) const;
    // The last key at or before t; -1 before the first key.
    int32_t KeyAt(float t) const;
};

struct Animation {
    std::string name;
    float duration = 0;
    std::vector<Timeline> timelines;
};

struct SkeletonData {
    std::string version;
    float x = 0, y = 0, width = 0, height = 0;
    std::vector<BoneData> bones;
    std::vector<SlotData> slots;
    std::vector<std::unique_ptr<Skin>> skins;
    const Skin* defaultSkin = nullptr;
    std::vector<std::unique_ptr<EventData>> events;
    std::vector<std::unique_ptr<Animation>> animations;
    // Sections read but not applied by the pose.
    int32_t ikConstraints = 0, transformConstraints = 0, pathConstraints = 0;

    int32_t FindBone(const std::string& name) const;
    int32_t FindSlot(const std::string& name) const;
    const Skin* FindSkin(const std::string& name) const;
    const Animation* FindAnimation(const std::string& name) const;
    const EventData* FindEvent(const std::string& name) const;
};

// Reads skeleton JSON whose regions come from the atlas; null with the
// reason in *error.
std::unique_ptr<SkeletonData> SkeletonData_Read(const char* text, size_t length, const Atlas& atlas, std::string* error);

// ---------------------------------------------------------------- pose

struct Bone {
    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
    float a = 1, b = 0, c = 0, d = 1, worldX = 0, worldY = 0;
};

struct Slot {
    Color color;
    Color dark{0, 0, 0, 1};
    const Attachment* attachment = nullptr;
    float attachmentTime = 0;
};

struct Skeleton {
    explicit Skeleton(const SkeletonData* data);

    const SkeletonData* data;
    std::vector<Bone> bones;
    std::vector<Slot> slots;
    std::vector<int32_t> drawOrder;
    const Skin* skin = nullptr;
    float x = 0, y = 0, scaleX = 1, scaleY = 1;
    float time = 0;

    void SetBonesToSetupPose();
    void SetSlotsToSetupPose();
    void SetToSetupPose() { SetBonesToSetupPose(); SetSlotsToSetupPose(); }
    void UpdateWorldTransform();
    void SetSkin(const Skin* skin);
    // The attachment of that name for the slot: the current skin, then the
    // default skin.
    const Attachment* GetAttachment(int32_t slot, const std::string& name) const;
    void SetAttachment(int32_t slot, const Attachment* attachment);
};

// World positions of an attachment's vertices on a posed slot: 8 floats for
// a region, worldVerticesLength floats for vertex attachments.
void Attachment_WorldVertices(const Attachment& attachment, const Skeleton& skeleton, int32_t slot, float* out);

// ---------------------------------------------------------------- bounds

struct Bounds {
    std::vector<const Attachment*> boxes;
    std::vector<std::vector<float>> polygons;
    float minX = 0, minY = 0, maxX = 0, maxY = 0;

    void Update(const Skeleton& skeleton);
    // Index of the first polygon holding the point, or -1.
    int32_t PolygonAt(float px, float py) const;
    bool SegmentHits(float x1, float y1, float x2, float y2) const;
};

bool Polygon_Contains(const std::vector<float>& polygon, float px, float py);
bool Polygon_SegmentHits(const std::vector<float>& polygon, float x1, float y1, float x2, float y2);

// ---------------------------------------------------------------- clipping

// A clipping polygon in force while slots are drawn: cut into convex parts
// (the triangles of its triangulation), against which drawn triangles are
// cut.
class Clipper {
public:
    // Clips with the polygon (x, y pairs) until the slot endSlot has been
    // drawn; nothing changes while another polygon clips.
    void Start(const float* polygon, int32_t vertexCount, int32_t endSlot);
    void End();
    bool Clipping() const { return m_end >= 0; }
    int32_t EndSlot() const { return m_end; }
    // The triangles (indexCount indices into vertexCount positions and uvs,
    // two floats each) cut against the parts into positions, uvs and
    // triangles below.
    void ClipTriangles(const float* positions, const float* uvs, const uint16_t* indices, int32_t indexCount, int32_t vertexCount);

    std::vector<float> positions, uvs;
    std::vector<uint16_t> triangles;

private:
    std::vector<std::vector<float>> m_parts;   // convex, counter-clockwise
    int32_t m_end = -1;
    std::vector<float> m_in, m_out;            // x, y, u, v per vertex
};

// ---------------------------------------------------------------- animation state

enum class StateNotice : int32_t { Start = 0, Interrupt = 1, End = 2, Complete = 3, Dispose = 4, Event = 5 };

struct TrackEntry {
    const Animation* animation = nullptr;
    int32_t track = 0;
    bool loop = false;
    float trackTime = 0, trackEnd = 0, timeScale = 1, alpha = 1;
    float mixDuration = 0, mixTime = 0;
    float animationLast = -1, nextAnimationLast = -1;
    bool fadedOut = false;            // applied once at the end of the mix out of it
    std::unique_ptr<TrackEntry> mixingFrom;

    float AnimationTime() const;
};

struct MixTable {
    float defaultMix = 0;
    std::map<std::pair<const Animation*, const Animation*>, float> durations;
    float Get(const Animation* from, const Animation* to) const;
};

class AnimationState {
public:
    using Listener = std::function<void(StateNotice, TrackEntry*, const Event*)>;

    explicit AnimationState(const MixTable* mixes) : m_mixes(mixes) {}
    ~AnimationState();
    AnimationState(const AnimationState&) = delete;
    AnimationState& operator=(const AnimationState&) = delete;

    Listener listener;

    TrackEntry* SetAnimation(int32_t track, const Animation* animation, bool loop);
    TrackEntry* SetEmptyAnimation(int32_t track, float mixDuration);
    void ClearTrack(int32_t track);
    void Update(float delta);
    void Apply(Skeleton& skeleton);

    int32_t TrackCount() const { return int32_t(m_tracks.size()); }
    TrackEntry* Track(int32_t i) const { return i >= 0 && i < TrackCount() ? m_tracks[size_t(i)].get() : nullptr; }

private:
    void Dispose(std::unique_ptr<TrackEntry> entry);
    float ApplyMixingFrom(TrackEntry* to, Skeleton& skeleton, std::vector<uint64_t>* fromKeys);

    const MixTable* m_mixes;
    std::vector<std::unique_ptr<TrackEntry>> m_tracks;
    std::vector<std::pair<TrackEntry*, Event>> m_events;
};

// The empty animation that SetEmptyAnimation sets.
const Animation* Animation_Empty();

} // namespace skel
