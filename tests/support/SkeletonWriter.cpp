/*
 * Builds skeleton JSON and atlas text by plain string assembly. Each SkeletonWriter call turns its
 * arguments into a finished JSON fragment at once and files it in a list, under its skin and slot
 * or its animation where it belongs to one, and Json() later joins the lists with the braces and
 * section names around them. Names that refer to other parts are written as given and not checked,
 * so a test can also produce a skeleton with dangling references. AtlasText stands apart from the
 * class and works from plain specs. The two samples at the end belong together, as their region
 * names match.
 */
#include "tests/support/SkeletonWriter.h"
#include <cstdio>

namespace {

// Nine significant digits are enough to read any float back as the same value, and %g keeps whole
// numbers short: 20 gives "20", 0.1f gives "0.100000001". The value has to be finite, since JSON
// has no form for inf or nan.
std::string Num(float v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.9g", double(v));
    return buf;
}

// Escapes only the quote and the backslash; other bytes pass through, so UTF-8 stays intact but
// control characters must not occur in the text.
std::string Str(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Puts commas between the parts only, so an empty list gives an empty string and the callers'
// brackets close to [] or {}.
std::string Join(const std::vector<std::string>& parts)
{
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "," : "") + parts[i];
    return out;
}

std::string Array(const std::vector<float>& v)
{
    std::vector<std::string> parts;
    for (float f : v) parts.push_back(Num(f));
    return "[" + Join(parts) + "]";
}

// The result starts with a comma because it is appended to a key that already holds its time.
// Linear, and any name other than the two tested, adds nothing.
std::string Curve(const std::string& curve, const std::vector<float>& bezier)
{
    if (curve == "stepped") return ",\"curve\":\"stepped\"";
    if (curve == "bezier") return ",\"curve\":" + Array(bezier);
    return "";
}

} // namespace

// Only the name is always written; any other member is left out while it equals its default, which
// is 1 for the scales and 0 or empty for the rest. Bones keep the order of the calls, and that
// order gives the indexes that weighted mesh vertices use.
SkeletonWriter& SkeletonWriter::Bone(const std::string& name, const std::string& parent, float x, float y, float rotation,
                                     float scaleX, float scaleY, float shearX, float shearY, const std::string& transform,
                                     float length)
{
    std::string b = "{\"name\":" + Str(name);
    if (!parent.empty()) b += ",\"parent\":" + Str(parent);
    if (length != 0) b += ",\"length\":" + Num(length);
    if (x != 0) b += ",\"x\":" + Num(x);
    if (y != 0) b += ",\"y\":" + Num(y);
    if (rotation != 0) b += ",\"rotation\":" + Num(rotation);
    if (scaleX != 1) b += ",\"scaleX\":" + Num(scaleX);
    if (scaleY != 1) b += ",\"scaleY\":" + Num(scaleY);
    if (shearX != 0) b += ",\"shearX\":" + Num(shearX);
    if (shearY != 0) b += ",\"shearY\":" + Num(shearY);
    if (!transform.empty()) b += ",\"transform\":" + Str(transform);
    m_bones.push_back(b + "}");
    return *this;
}

SkeletonWriter& SkeletonWriter::Slot(const std::string& name, const std::string& bone, const std::string& attachment,
                                     const std::string& color, const std::string& dark, const std::string& blend)
{
    std::string s = "{\"name\":" + Str(name) + ",\"bone\":" + Str(bone);
    if (!color.empty()) s += ",\"color\":" + Str(color);
    if (!dark.empty()) s += ",\"dark\":" + Str(dark);
    if (!attachment.empty()) s += ",\"attachment\":" + Str(attachment);
    if (!blend.empty()) s += ",\"blend\":" + Str(blend);
    m_slots.push_back(s + "}");
    return *this;
}

// Finds the key's list or appends an empty one, by linear search so that the output keeps the
// order of first use. The reference lasts only until the list grows again, so callers push to it
// in the same statement.
std::vector<std::string>& SkeletonWriter::Group(std::vector<std::pair<std::string, std::vector<std::string>>>& list, const std::string& key)
{
    for (auto& [k, v] : list)
        if (k == key) return v;
    list.push_back({key, {}});
    return list.back().second;
}

// Does what Group does over two levels, skin and then slot, so that attachments added in separate
// calls end up in one object per slot.
static std::vector<std::string>& SkinSlot(
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::vector<std::string>>>>>& skins,
    const std::string& skin, const std::string& slot)
{
    for (auto& [name, slots] : skins)
        if (name == skin) {
            for (auto& [s, list] : slots)
                if (s == slot) return list;
            slots.push_back({slot, {}});
            return slots.back().second;
        }
    // A new skin starts out with this one slot in it, which is what makes the back() of its slot
    // list valid on the next line.
    skins.push_back({skin, {{slot, {}}}});
    return skins.back().second.back().second;
}

// Writes no "type", which the format reads as a region. Position and size are always written, the
// other members only when they differ from their defaults.
SkeletonWriter& SkeletonWriter::Region(const std::string& skin, const std::string& slot, const std::string& name, float x, float y,
                                       float rotation, float scaleX, float scaleY, float width, float height,
                                       const std::string& path, const std::string& color)
{
    std::string a = Str(name) + ":{";
    std::vector<std::string> m;
    // Without a path the attachment's own name is what gets looked up in the atlas.
    if (!path.empty()) m.push_back("\"path\":" + Str(path));
    m.push_back("\"x\":" + Num(x));
    m.push_back("\"y\":" + Num(y));
    if (rotation != 0) m.push_back("\"rotation\":" + Num(rotation));
    if (scaleX != 1) m.push_back("\"scaleX\":" + Num(scaleX));
    if (scaleY != 1) m.push_back("\"scaleY\":" + Num(scaleY));
    m.push_back("\"width\":" + Num(width));
    m.push_back("\"height\":" + Num(height));
    if (!color.empty()) m.push_back("\"color\":" + Str(color));
    SkinSlot(m_skins, skin, slot).push_back(a + Join(m) + "}");
    return *this;
}

// The vertex list goes out as it comes. A vertex bound to one bone takes five numbers in the
// weighted form: 1, bone, x, y, weight. Counts and bone indexes pass through Num as floats and
// still print as whole numbers.
SkeletonWriter& SkeletonWriter::Mesh(const std::string& skin, const std::string& slot, const std::string& name,
                                     const std::vector<float>& uvs, const std::vector<int>& triangles,
                                     const std::vector<float>& vertices, int hull, const std::string& path)
{
    std::vector<std::string> tri;
    for (int t : triangles) tri.push_back(std::to_string(t));
    std::string a = Str(name) + ":{\"type\":\"mesh\"";
    if (!path.empty()) a += ",\"path\":" + Str(path);
    a += ",\"uvs\":" + Array(uvs) + ",\"triangles\":[" + Join(tri) + "],\"vertices\":" + Array(vertices) +
         ",\"hull\":" + std::to_string(hull) + "}";
    SkinSlot(m_skins, skin, slot).push_back(a);
    return *this;
}

SkeletonWriter& SkeletonWriter::BoundingBox(const std::string& skin, const std::string& slot, const std::string& name,
                                            int vertexCount, const std::vector<float>& vertices)
{
    return Polygon(skin, slot, name, "\"type\":\"boundingbox\"", vertexCount, vertices);
}

SkeletonWriter& SkeletonWriter::Clipping(const std::string& skin, const std::string& slot, const std::string& name, const std::string& end,
                                         int vertexCount, const std::vector<float>& vertices)
{
    return Polygon(skin, slot, name, "\"type\":\"clipping\",\"end\":" + Str(end), vertexCount, vertices);
}

// Shared by the bounding box and the clipping polygon, which differ only in head: ready JSON
// members without a comma at either end. vertexCount is written as given and not compared with the
// list; a plain square has a count of 4 and 8 numbers.
SkeletonWriter& SkeletonWriter::Polygon(const std::string& skin, const std::string& slot, const std::string& name, const std::string& head,
                                        int vertexCount, const std::vector<float>& vertices)
{
    SkinSlot(m_skins, skin, slot)
        .push_back(Str(name) + ":{" + head + ",\"vertexCount\":" + std::to_string(vertexCount) + ",\"vertices\":" + Array(vertices) + "}");
    return *this;
}

// Values of 0 or "" are left out, so an event with only a name becomes an empty object.
SkeletonWriter& SkeletonWriter::Event(const std::string& name, int intValue, float floatValue, const std::string& stringValue)
{
    std::vector<std::string> m;
    if (intValue) m.push_back("\"int\":" + std::to_string(intValue));
    if (floatValue != 0) m.push_back("\"float\":" + Num(floatValue));
    if (!stringValue.empty()) m.push_back("\"string\":" + Str(stringValue));
    m_events.push_back(Str(name) + ":{" + Join(m) + "}");
    return *this;
}

// Finds or creates the animation, so any timeline or key call can be the first to mention it.
// Creating another one may move the stored animations, so the reference must not be kept across
// calls.
SkeletonWriter::Anim& SkeletonWriter::AnimationNamed(const std::string& name)
{
    for (auto& a : m_animations)
        if (a.name == name) return a;
    m_animations.push_back({});
    m_animations.back().name = name;
    return m_animations.back();
}

// Each call adds one whole timeline, so all keys of a bone's kind belong in a single call; a
// second call would repeat the member name.
SkeletonWriter& SkeletonWriter::BoneTimeline(const std::string& animation, const std::string& bone, const std::string& kind,
                                             const std::vector<SkelKey>& keys)
{
    std::vector<std::string> parts;
    for (const auto& k : keys) {
        std::string key = "{\"time\":" + Num(k.time);
        // The number of values picks the member names: one gives "value", two give "x" and "y".
        // With none, the key holds just its time and curve.
        if (k.values.size() == 1) key += ",\"value\":" + Num(k.values[0]);
        if (k.values.size() == 2) key += ",\"x\":" + Num(k.values[0]) + ",\"y\":" + Num(k.values[1]);
        parts.push_back(key + Curve(k.curve, k.bezier) + "}");
    }
    Group(AnimationNamed(animation).bones, bone).push_back(Str(kind) + ":[" + Join(parts) + "]");
    return *this;
}

SkeletonWriter& SkeletonWriter::AttachmentKeys(const std::string& animation, const std::string& slot,
                                               const std::vector<std::pair<float, std::string>>& keys)
{
    std::vector<std::string> parts;
    // An empty name leaves the member out, which is how the format clears the slot's attachment at
    // that time.
    for (const auto& [t, name] : keys)
        parts.push_back("{\"time\":" + Num(t) + (name.empty() ? std::string() : ",\"name\":" + Str(name)) + "}");
    Group(AnimationNamed(animation).slots, slot).push_back("\"attachment\":[" + Join(parts) + "]");
    return *this;
}

SkeletonWriter& SkeletonWriter::ColorKeys(const std::string& animation, const std::string& slot, const std::string& kind,
                                          const std::vector<std::pair<float, std::string>>& keys, const std::vector<std::string>& curves)
{
    std::vector<std::string> parts;
    for (size_t i = 0; i < keys.size(); ++i) {
        std::string key = "{\"time\":" + Num(keys[i].first);
        // An alpha key's text is put in unquoted as a number, such as 0.5, while the other kinds
        // quote theirs as a colour.
        key += kind == "alpha" ? ",\"value\":" + keys[i].second : ",\"color\":" + Str(keys[i].second);
        // Curves match the keys by index and are raw JSON, so a stepped one must bring its own
        // quotes. A missing or empty entry leaves the key linear.
        if (i < curves.size() && !curves[i].empty()) key += ",\"curve\":" + curves[i];
        parts.push_back(key + "}");
    }
    Group(AnimationNamed(animation).slots, slot).push_back(Str(kind) + ":[" + Join(parts) + "]");
    return *this;
}

// Each call appends one key and nothing sorts them, so calls should come in rising time. Without
// offsets the member is dropped, and the key returns to the setup draw order.
SkeletonWriter& SkeletonWriter::DrawOrderKey(const std::string& animation, float time, const std::vector<std::pair<std::string, int>>& offsets)
{
    std::vector<std::string> parts;
    for (const auto& [slot, off] : offsets) parts.push_back("{\"slot\":" + Str(slot) + ",\"offset\":" + std::to_string(off) + "}");
    AnimationNamed(animation).drawOrder.push_back("{\"time\":" + Num(time) + (offsets.empty() ? std::string() : ",\"offsets\":[" + Join(parts) + "]") + "}");
    return *this;
}

// extra is pasted in before the closing brace, so when it isn't empty it has to start with a
// comma, as in ,"int":5.
SkeletonWriter& SkeletonWriter::EventKey(const std::string& animation, float time, const std::string& name, const std::string& extra)
{
    AnimationNamed(animation).events.push_back("{\"time\":" + Num(time) + ",\"name\":" + Str(name) + extra + "}");
    return *this;
}

// json is the complete value, brackets included, and goes in unchecked.
SkeletonWriter& SkeletonWriter::RawSection(const std::string& name, const std::string& json)
{
    m_raw.push_back(Str(name) + ":" + json);
    return *this;
}

SkeletonWriter& SkeletonWriter::RawAnimationMember(const std::string& animation, const std::string& name, const std::string& json)
{
    AnimationNamed(animation).raw.push_back(Str(name) + ":" + json);
    return *this;
}

// Changes nothing in the writer, so it can be called between additions. Bones are always written,
// even as an empty array; the other sections appear only when they have content.
std::string SkeletonWriter::Json() const
{
    std::vector<std::string> top;
    // The bounds are fixed numbers and don't follow the bones or attachments added.
    top.push_back("\"skeleton\":{\"hash\":\"q1w2e3r4\",\"version\":" + Str(m_version) + ",\"x\":-50,\"y\":-10,\"width\":100,\"height\":120}");
    top.push_back("\"bones\":[" + Join(m_bones) + "]");
    if (!m_slots.empty()) top.push_back("\"slots\":[" + Join(m_slots) + "]");
    for (const auto& r : m_raw) top.push_back(r);
    if (!m_skins.empty()) {
        std::vector<std::string> skins;
        // Skins are an array of objects that carry their name, while the slots inside them, and
        // the animations further down, are objects keyed by name.
        for (const auto& [name, slots] : m_skins) {
            std::vector<std::string> s;
            for (const auto& [slot, list] : slots) s.push_back(Str(slot) + ":{" + Join(list) + "}");
            skins.push_back("{\"name\":" + Str(name) + ",\"attachments\":{" + Join(s) + "}}");
        }
        top.push_back("\"skins\":[" + Join(skins) + "]");
    }
    if (!m_events.empty()) top.push_back("\"events\":{" + Join(m_events) + "}");
    if (!m_animations.empty()) {
        std::vector<std::string> anims;
        for (const auto& a : m_animations) {
            std::vector<std::string> m;
            if (!a.bones.empty()) {
                std::vector<std::string> b;
                for (const auto& [bone, list] : a.bones) b.push_back(Str(bone) + ":{" + Join(list) + "}");
                m.push_back("\"bones\":{" + Join(b) + "}");
            }
            if (!a.slots.empty()) {
                std::vector<std::string> s;
                for (const auto& [slot, list] : a.slots) s.push_back(Str(slot) + ":{" + Join(list) + "}");
                m.push_back("\"slots\":{" + Join(s) + "}");
            }
            if (!a.drawOrder.empty()) m.push_back("\"drawOrder\":[" + Join(a.drawOrder) + "]");
            if (!a.events.empty()) m.push_back("\"events\":[" + Join(a.events) + "]");
            // Raw members come after the generated ones, so one named "bones" or "slots" would
            // repeat a name if the animation also has such timelines.
            for (const auto& r : a.raw) m.push_back(r);
            anims.push_back(Str(a.name) + ":{" + Join(m) + "}");
        }
        top.push_back("\"animations\":{" + Join(anims) + "}");
    }
    return "{\n" + Join(top) + "\n}\n";
}

// Each page opens with a blank line, which ends the region list of the page before; without it the
// next page name would read as a region.
std::string AtlasText(const std::vector<AtlasPageSpec>& pages, bool oldStyle)
{
    std::string out;
    for (const auto& p : pages) {
        out += "\n" + p.name + "\n";
        out += "size: " + std::to_string(p.width) + "," + std::to_string(p.height) + "\n";
        out += "format: RGBA8888\nfilter: Linear,Linear\n";
        // pma is written in the newer style only; with oldStyle the flag has no effect.
        out += oldStyle ? "repeat: none\n" : std::string(p.pma ? "pma: true\n" : "");
        for (const auto& r : p.regions) {
            out += r.name + "\n";
            if (oldStyle) {
                // Only exactly 90 degrees becomes true here; other angles need the newer style,
                // which writes the number.
                out += "  rotate: " + std::string(r.degrees == 90 ? "true" : "false") + "\n";
                out += "  xy: " + std::to_string(r.x) + ", " + std::to_string(r.y) + "\n";
                out += "  size: " + std::to_string(r.width) + ", " + std::to_string(r.height) + "\n";
                if (r.originalWidth) out += "  orig: " + std::to_string(r.originalWidth) + ", " + std::to_string(r.originalHeight) + "\n";
                out += "  offset: " + std::to_string(r.offsetX) + ", " + std::to_string(r.offsetY) + "\n";
                out += "  index: " + std::to_string(r.index) + "\n";
            } else {
                out += "  bounds: " + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
                       std::to_string(r.height) + "\n";
                // The offsets share this line with the original size, so they are written only if
                // originalWidth is set.
                if (r.originalWidth)
                    out += "  offsets: " + std::to_string(r.offsetX) + "," + std::to_string(r.offsetY) + "," +
                           std::to_string(r.originalWidth) + "," + std::to_string(r.originalHeight) + "\n";
                if (r.degrees) out += "  rotate: " + std::to_string(r.degrees) + "\n";
                if (r.index != -1) out += "  index: " + std::to_string(r.index) + "\n";
            }
        }
    }
    return out;
}

// Each attachment has the same name as its slot's setup attachment, so all three show without any
// attachment key.
std::string SkeletonSample_Json()
{
    SkeletonWriter w;
    w.Bone("root", "").Bone("arm", "root", 10, 20, 30, 1, 1, 0, 0, "", 40);
    w.Slot("body", "root", "body").Slot("hand", "arm", "hand", "ff8040ff").Slot("box", "root", "hitbox");
    w.Region("default", "body", "body", 0, 0, 0, 1, 1, 20, 20).Region("default", "hand", "hand", 5, 0, 0, 1, 1, 10, 10);
    w.BoundingBox("default", "box", "hitbox", 4, {-10, -10, 10, -10, 10, 10, -10, 10});
    w.Event("step", 3, 0.5f, "left");
    // Both keys are linear, so halfway, at 0.5 s, the timeline gives 45 degrees on top of the
    // arm's setup rotation of 30, which makes 75.
    w.BoneTimeline("wave", "arm", "rotate", {{0, {0}, "", {}}, {1, {90}, "", {}}});
    // The key carries no values of its own, so the event's defaults apply: 3, 0.5 and "left".
    w.EventKey("wave", 0.5f, "step");
    return w.Json();
}

// The region sizes equal those of the sample's attachments, 20 x 20 and 10 x 10. On the 64 x 32
// page the body covers x 0 to 20 and the hand 32 to 42, so they don't overlap.
std::vector<AtlasPageSpec> SkeletonSample_Atlas()
{
    AtlasPageSpec page;
    page.name = "sample.png";
    page.width = 64;
    page.height = 32;
    page.regions.push_back({"body", 0, 0, 20, 20});
    page.regions.push_back({"hand", 32, 0, 10, 10});
    return {page};
}
