// Skeleton JSON of the 4.0 series, parsed with json-c. Everything the text
// refers to by name must exist, every number must be finite, bones come
// after their parents, and array lengths are checked against each other
// before anything is sized from them. Constraint sections and their
// timelines are counted but not read into the pose; deform and constraint
// timelines are skipped.
#include "Files/Animation/SkeletonModel.h"
#include <cmath>
#include <cstdio>
#include <cstring>
#include <json-c/json.h>

namespace skel {

namespace {

// Drops the reference to the parsed tree on whichever path SkeletonData_Read returns. The reader's
// json_object pointers are borrowed from this tree, so it has to stay alive until Read is done.
struct JsonRoot {
    json_object* root = nullptr;
    ~JsonRoot() { if (root) json_object_put(root); }
};

// Reads one text, once. Read fills m_data section by section, and the section readers return false
// as soon as something is wrong, with the reason in m_error. Names are looked up in what m_data
// already holds, so the order in which Read calls the sections matters.
class Reader {
public:
    Reader(const Atlas& atlas, size_t textSize, std::string* error) : m_atlas(atlas), m_textSize(textSize), m_error(error) {}
    std::unique_ptr<SkeletonData> Read(json_object* root);

private:
    // Keeps the first message, which is the most specific one, and returns false so that a check
    // can fail and leave in a single statement.
    bool Fail(const std::string& what)
    {
        if (m_error->empty()) *m_error = what;
        return false;
    }
    bool Number(json_object* obj, const char* key, float fallback, float* out, const std::string& where);
    bool String(json_object* obj, const char* key, const char* fallback, std::string* out, const std::string& where);
    bool ColorText(const std::string& text, bool alpha, Color* out, const std::string& where);
    bool FloatArray(json_object* arr, std::vector<float>* out, const std::string& where);

    bool ReadBones(json_object* arr);
    bool ReadSlots(json_object* arr);
    bool ReadSkins(json_object* arr);
    bool ReadAttachment(Skin* skin, int32_t slot, const std::string& name, json_object* obj);
    bool ReadVertices(json_object* obj, Attachment* a, int32_t vertexCount, const std::string& where);
    bool ReadEvents(json_object* obj);
    bool ReadAnimation(const std::string& name, json_object* obj);
    bool ReadCurveKeys(json_object* keys, Timeline* t, const char* const* names, const float* defaults, const std::string& where);
    bool ReadColorKeys(json_object* keys, Timeline* t, const std::string& where);
    template <class ReadValues>
    bool ReadKeys(json_object* keys, Timeline* t, const std::string& where, ReadValues values);

    const Atlas& m_atlas;
    // Bound for counts taken from the text: a text of n bytes cannot hold more than n array
    // elements, so a larger count is refused before memory is reserved for it.
    size_t m_textSize;
    std::string* m_error;
    // Owned here while reading. A failed read drops the half-filled data together with the reader.
    std::unique_ptr<SkeletonData> m_data;
};

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// Prints the shortest usual form, so a message says 2.5 where std::to_string would say 2.500000.
std::string Num(float v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", double(v));
    return buf;
}

bool Reader::Number(json_object* obj, const char* key, float fallback, float* out, const std::string& where)
{
    json_object* v = nullptr;
    // json-c hands out a JSON null as a null pointer, so an explicit null counts as a missing key
    // and takes the fallback.
    if (!json_object_object_get_ex(obj, key, &v) || !v) {
        *out = fallback;
        return true;
    }
    const json_type t = json_object_get_type(v);
    // Booleans and numbers written as strings are refused rather than converted.
    if (t != json_type_double && t != json_type_int) return Fail(where + ": " + key + " is not a number");
    const double d = json_object_get_double(v);
    // The second test is for values that fit a double but not a float, such as 1e300, which would
    // turn into infinity when narrowed.
    if (!std::isfinite(d) || !std::isfinite(float(d))) return Fail(where + ": " + key + " is not a finite number");
    *out = float(d);
    return true;
}

bool Reader::String(json_object* obj, const char* key, const char* fallback, std::string* out, const std::string& where)
{
    json_object* v = nullptr;
    if (!json_object_object_get_ex(obj, key, &v) || !v) {
        *out = fallback;
        return true;
    }
    if (json_object_get_type(v) != json_type_string) return Fail(where + ": " + key + " is not a string");
    // The length is passed along, so a zero character inside the string does not cut it short.
    out->assign(json_object_get_string(v), size_t(json_object_get_string_len(v)));
    return true;
}

// Reads two hexadecimal digits per channel, eight digits with alpha and six without. Digits beyond
// those needed are ignored, so "ffffffff" also serves as a colour without alpha. In that case the
// alpha already in out is kept.
bool Reader::ColorText(const std::string& text, bool alpha, Color* out, const std::string& where)
{
    const size_t need = alpha ? 8 : 6;
    if (text.size() < need) return Fail(where + ": colour " + Quote(text) + " is too short");
    float c[4] = {1, 1, 1, 1};
    for (size_t i = 0; i < need / 2; ++i) {
        unsigned v = 0;
        for (size_t k = 0; k < 2; ++k) {
            const char ch = text[i * 2 + k];
            int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
            if (d < 0) return Fail(where + ": colour " + Quote(text) + " is not hexadecimal");
            v = v * 16 + unsigned(d);
        }
        // Maps 0 to 255 onto 0 to 1: "80" is 8 * 16 + 0 = 128, which gives about 0.502.
        c[i] = float(v) / 255.0f;
    }
    *out = {c[0], c[1], c[2], alpha ? c[3] : out->a};
    return true;
}

bool Reader::FloatArray(json_object* arr, std::vector<float>* out, const std::string& where)
{
    // Callers pass the result of Member straight in, so a missing array and one of the wrong type
    // both end here with a message.
    if (!arr || json_object_get_type(arr) != json_type_array) return Fail(where + " is not an array");
    const size_t n = json_object_array_length(arr);
    if (n > m_textSize) return Fail(where + " is longer than the text");
    out->resize(n);
    for (size_t i = 0; i < n; ++i) {
        json_object* v = json_object_array_get_idx(arr, i);
        // A null element has the type json_type_null and fails the test below, so the value is not
        // read from a null pointer.
        const json_type t = json_object_get_type(v);
        if (t != json_type_double && t != json_type_int) return Fail(where + " holds a value that is not a number");
        const double d = json_object_get_double(v);
        if (!std::isfinite(d) || !std::isfinite(float(d))) return Fail(where + " holds a number that is not finite");
        (*out)[i] = float(d);
    }
    return true;
}

// Answers null for a missing key and for a value of another type alike. Optional sections are
// therefore skipped when their type is wrong, while required arrays fail in FloatArray.
json_object* Member(json_object* obj, const char* key, json_type type)
{
    json_object* v = nullptr;
    if (!obj || !json_object_object_get_ex(obj, key, &v) || !v) return nullptr;
    return json_object_get_type(v) == type ? v : nullptr;
}

bool Reader::ReadBones(json_object* arr)
{
    const size_t n = json_object_array_length(arr);
    // Caps the reserve below by the size of the text, before a single element has been looked at.
    if (n > m_textSize / 4) return Fail("more bones than the text can hold");
    m_data->bones.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        json_object* b = json_object_array_get_idx(arr, i);
        const std::string where = "bone " + std::to_string(i);
        if (json_object_get_type(b) != json_type_object) return Fail(where + " is not an object");
        BoneData bone;
        bone.index = int32_t(i);
        std::string parent, mode;
        if (!String(b, "name", "", &bone.name, where) || !String(b, "parent", "", &parent, where)) return false;
        if (bone.name.empty()) return Fail(where + " has no name");
        // Messages use the index until the name is known to be usable, and the name from here on.
        const std::string at = "bone " + Quote(bone.name);
        if (m_data->FindBone(bone.name) >= 0) return Fail(at + " is defined twice");
        if (!parent.empty()) {
            // The search covers just the bones pushed so far. A parent's index is therefore lower
            // than its child's, and a bone cannot name itself or a later one, which rules out
            // cycles.
            bone.parent = m_data->FindBone(parent);
            if (bone.parent < 0) return Fail(at + ": parent bone " + Quote(parent) + " not found before it");
        } else if (i != 0) {
            return Fail(at + ": only the first bone may be the root");
        }
        if (!Number(b, "length", 0, &bone.length, at) || !Number(b, "x", 0, &bone.x, at) || !Number(b, "y", 0, &bone.y, at) ||
            !Number(b, "rotation", 0, &bone.rotation, at) || !Number(b, "scaleX", 1, &bone.scaleX, at) ||
            !Number(b, "scaleY", 1, &bone.scaleY, at) || !Number(b, "shearX", 0, &bone.shearX, at) ||
            !Number(b, "shearY", 0, &bone.shearY, at) || !String(b, "transform", "normal", &mode, at))
            return false;
        // The position in this table is cast to TransformMode, so the order has to match the
        // enumerators. The same holds for the blend modes in ReadSlots.
        static const char* const kModes[] = {"normal", "onlyTranslation", "noRotationOrReflection", "noScale", "noScaleOrReflection"};
        bool known = false;
        for (int m = 0; m < 5; ++m)
            if (mode == kModes[m]) bone.mode = TransformMode(m), known = true;
        if (!known) return Fail(at + ": unknown transform mode " + Quote(mode));
        m_data->bones.push_back(std::move(bone));
    }
    return true;
}

bool Reader::ReadSlots(json_object* arr)
{
    const size_t n = json_object_array_length(arr);
    if (n > m_textSize / 4) return Fail("more slots than the text can hold");
    m_data->slots.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        json_object* s = json_object_array_get_idx(arr, i);
        const std::string where = "slot " + std::to_string(i);
        if (json_object_get_type(s) != json_type_object) return Fail(where + " is not an object");
        SlotData slot;
        slot.index = int32_t(i);
        std::string bone, color, dark, blend;
        if (!String(s, "name", "", &slot.name, where) || !String(s, "bone", "", &bone, where)) return false;
        if (slot.name.empty()) return Fail(where + " has no name");
        const std::string at = "slot " + Quote(slot.name);
        if (m_data->FindSlot(slot.name) >= 0) return Fail(at + " is defined twice");
        // Bones have to be read before slots. A slot without a bone looks up the empty name, which
        // is not found because ReadBones refuses unnamed bones.
        slot.bone = m_data->FindBone(bone);
        if (slot.bone < 0) return Fail(at + ": bone " + Quote(bone) + " not found");
        if (!String(s, "color", "", &color, at) || !String(s, "dark", "", &dark, at) ||
            !String(s, "attachment", "", &slot.attachment, at) || !String(s, "blend", "normal", &blend, at))
            return false;
        if (!color.empty() && !ColorText(color, true, &slot.color, at)) return false;
        // The dark colour has no alpha, and hasDark records that the key was there, which the
        // colour value alone could not tell.
        if (!dark.empty()) {
            slot.hasDark = true;
            if (!ColorText(dark, false, &slot.dark, at)) return false;
        }
        static const char* const kBlends[] = {"normal", "additive", "multiply", "screen"};
        bool known = false;
        for (int m = 0; m < 4; ++m)
            if (blend == kBlends[m]) slot.blend = BlendMode(m), known = true;
        if (!known) return Fail(at + ": unknown blend mode " + Quote(blend));
        m_data->slots.push_back(std::move(slot));
    }
    return true;
}

// Accepts two layouts and tells them apart by length. Two numbers per vertex are plain x, y pairs,
// so 4 vertices make 8 numbers. Anything else is read as weighted, where a vertex with two bones
// takes 1 + 2 * 4 = 9 numbers.
bool Reader::ReadVertices(json_object* obj, Attachment* a, int32_t vertexCount, const std::string& where)
{
    std::vector<float> raw;
    if (!FloatArray(Member(obj, "vertices", json_type_array), &raw, where + ": vertices")) return false;
    const size_t count = size_t(vertexCount);
    // Counts floats, not vertices: one x and one y per vertex in either layout, because the
    // weights are resolved when world positions are made.
    a->worldVerticesLength = vertexCount * 2;
    if (raw.size() == count * 2) {
        a->vertices = std::move(raw);
        return true;
    }
    // Weighted: per vertex a bone count, then bone index, x, y, weight each.
    size_t i = 0;
    for (size_t v = 0; v < count; ++v) {
        if (i >= raw.size()) return Fail(where + ": weighted vertices end early");
        const float bonesF = raw[i++];
        // Checks that the count is whole and that four numbers per bone are still left in the
        // array. The inner loop relies on this and reads raw[i] to raw[i + 3] without further
        // tests.
        if (bonesF < 0 || bonesF != std::floor(bonesF) || double(bonesF) * 4 > double(raw.size() - i))
            return Fail(where + ": weighted vertex " + std::to_string(v) + " has a bad bone count");
        const int32_t bones = int32_t(bonesF);
        // bones receives a count followed by that many indices for each vertex, while vertices
        // receives x, y and weight per bone. The two run in step, so a reader has to walk them
        // together.
        a->bones.push_back(bones);
        for (int32_t k = 0; k < bones; ++k) {
            const float bone = raw[i];
            // Bones are complete by now, so an index can be checked against their final number,
            // and the cast below gets a whole value in range.
            if (bone < 0 || bone != std::floor(bone) || bone >= float(m_data->bones.size()))
                return Fail(where + ": weighted vertex " + std::to_string(v) + " names bone " + Num(bone) +
                            " of " + std::to_string(m_data->bones.size()));
            a->bones.push_back(int32_t(bone));
            a->vertices.push_back(raw[i + 1]);
            a->vertices.push_back(raw[i + 2]);
            a->vertices.push_back(raw[i + 3]);
            i += 4;
        }
    }
    // Numbers left over mean that the array was made for another vertex count.
    if (i != raw.size()) return Fail(where + ": vertex and UV counts differ");
    return true;
}

bool Reader::ReadAttachment(Skin* skin, int32_t slot, const std::string& name, json_object* obj)
{
    const std::string where = "attachment " + Quote(name) + " of slot " + Quote(m_data->slots[size_t(slot)].name);
    if (json_object_get_type(obj) != json_type_object) return Fail(where + " is not an object");
    std::string type, colour, actual;
    // Names fall back in a chain: name defaults to the key in the skin, and path defaults to name.
    // A key "hand" with the name "hand2" and no path looks for the atlas region "hand2".
    if (!String(obj, "type", "region", &type, where) || !String(obj, "name", name.c_str(), &actual, where)) return false;
    auto a = std::make_shared<Attachment>();
    a->name = actual;
    if (!String(obj, "path", actual.c_str(), &a->path, where) || !String(obj, "color", "", &colour, where)) return false;
    if (!colour.empty() && !ColorText(colour, true, &a->color, where)) return false;
    if (type == "region") {
        a->type = AttachmentType::Region;
        if (!Number(obj, "x", 0, &a->x, where) || !Number(obj, "y", 0, &a->y, where) ||
            !Number(obj, "rotation", 0, &a->rotation, where) || !Number(obj, "scaleX", 1, &a->scaleX, where) ||
            !Number(obj, "scaleY", 1, &a->scaleY, where) || !Number(obj, "width", 32, &a->width, where) ||
            !Number(obj, "height", 32, &a->height, where))
            return false;
        a->region = m_atlas.FindRegion(a->path);
        if (!a->region) return Fail(where + ": region " + Quote(a->path) + " not found in the atlas");
        // Has to come after the size and the region are set, since it works from the attachment's
        // own fields.
        a->UpdateRegion();
    } else if (type == "boundingbox" || type == "clipping") {
        a->type = type == "clipping" ? AttachmentType::Clipping : AttachmentType::BoundingBox;
        if (a->type == AttachmentType::Clipping) {
            // The slot that ends the clipping must be one of the skeleton's.
            std::string end;
            if (!String(obj, "end", "", &end, where)) return false;
            // A clipping attachment without an end slot is refused as well: the empty name matches
            // no slot, because ReadSlots demands names.
            a->endSlot = m_data->FindSlot(end);
            if (a->endSlot < 0) return Fail(where + ": end slot " + Quote(end) + " not found");
        }
        float count = 0;
        if (!Number(obj, "vertexCount", 0, &count, where)) return false;
        // The count must be whole, and its double may not exceed the text size. As
        // SkeletonData_Read limits the text to INT32_MAX bytes, the cast and the doubling in
        // ReadVertices stay within int32_t.
        if (count < 0 || count != std::floor(count) || double(count) * 2 > double(m_textSize))
            return Fail(where + ": bad vertex count");
        if (!ReadVertices(obj, a.get(), int32_t(count), where)) return false;
    } else if (type == "mesh") {
        a->type = AttachmentType::Mesh;
        if (!Number(obj, "width", 0, &a->width, where) || !Number(obj, "height", 0, &a->height, where)) return false;
        float hull = 0;
        if (!Number(obj, "hull", 0, &hull, where)) return false;
        if (!FloatArray(Member(obj, "uvs", json_type_array), &a->regionUVs, where + ": uvs")) return false;
        if (a->regionUVs.size() % 2) return Fail(where + ": odd number of UV values");
        // For meshes the UVs set the number of vertices. The hull, the triangle indices and the
        // vertex array are then checked against it.
        const int32_t vertexCount = int32_t(a->regionUVs.size() / 2);
        if (hull < 0 || hull > float(vertexCount)) return Fail(where + ": bad hull length");
        // The text counts hull vertices, the field counts floats: a hull of 4 is stored as 8.
        a->hullLength = int32_t(hull) * 2;
        std::vector<float> tris;
        if (!FloatArray(Member(obj, "triangles", json_type_array), &tris, where + ": triangles")) return false;
        if (tris.size() % 3) return Fail(where + ": triangle indices are not a multiple of 3");
        a->triangles.reserve(tris.size());
        for (float t : tris) {
            // Indices arrive as floats and are stored in 16 bits, so they must be whole, below the
            // vertex count and at most 65535. Drawing and hit tests can then index the vertices
            // with them.
            if (t < 0 || t != std::floor(t) || t >= float(vertexCount) || t > 65535)
                return Fail(where + ": triangle index " + Num(t) + " is not below the vertex count " +
                            std::to_string(vertexCount));
            a->triangles.push_back(uint16_t(t));
        }
        if (!ReadVertices(obj, a.get(), vertexCount, where)) return false;
        a->region = m_atlas.FindRegion(a->path);
        if (!a->region) return Fail(where + ": region " + Quote(a->path) + " not found in the atlas");
        a->UpdateRegion();
    } else if (type == "linkedmesh" || type == "point" || type == "path") {
        return true;   // kept out of the pose
    } else {
        return Fail(where + ": unknown type " + Quote(type));
    }
    // Stored under the key from the skin, not under the attachment's own name, because slots and
    // timelines ask by that key. A repeated key replaces the earlier attachment.
    skin->attachments[{slot, name}] = std::move(a);
    return true;
}

bool Reader::ReadSkins(json_object* arr)
{
    const size_t n = json_object_array_length(arr);
    if (n > m_textSize / 2) return Fail("more skins than the text can hold");
    for (size_t i = 0; i < n; ++i) {
        json_object* s = json_object_array_get_idx(arr, i);
        const std::string where = "skin " + std::to_string(i);
        if (json_object_get_type(s) != json_type_object) return Fail(where + " is not an object");
        auto skin = std::make_unique<Skin>();
        if (!String(s, "name", "", &skin->name, where)) return false;
        if (skin->name.empty()) return Fail(where + " has no name");
        const std::string at = "skin " + Quote(skin->name);
        if (m_data->FindSkin(skin->name)) return Fail(at + " is defined twice");
        // A skin without attachments is valid and stays empty.
        if (json_object* slots = Member(s, "attachments", json_type_object)) {
            json_object_object_foreach(slots, slotName, attachments)
            {
                // Keys use the slot's index, so slots have to be read before skins.
                const int32_t slot = m_data->FindSlot(slotName);
                if (slot < 0) return Fail(at + ": slot " + Quote(slotName) + " not found");
                if (!attachments || json_object_get_type(attachments) != json_type_object)
                    return Fail(at + ": slot " + Quote(slotName) + " is not an object");
                json_object_object_foreach(attachments, name, obj)
                {
                    if (!ReadAttachment(skin.get(), slot, name, obj)) return false;
                }
            }
        }
        // The raw pointer stays good after the move below, since moving a unique_ptr does not move
        // the skin it owns.
        if (skin->name == "default") m_data->defaultSkin = skin.get();
        m_data->skins.push_back(std::move(skin));
    }
    return true;
}

bool Reader::ReadEvents(json_object* obj)
{
    json_object_object_foreach(obj, name, e)
    {
        const std::string at = "event " + Quote(name);
        if (!e || json_object_get_type(e) != json_type_object) return Fail(at + " is not an object");
        auto ev = std::make_unique<EventData>();
        ev->name = name;
        float i = 0;
        if (!Number(e, "int", 0, &i, at) || !Number(e, "float", 0, &ev->floatValue, at) ||
            !String(e, "string", "", &ev->stringValue, at) || !String(e, "audio", "", &ev->audioPath, at) ||
            !Number(e, "volume", 1, &ev->volume, at) || !Number(e, "balance", 0, &ev->balance, at))
            return false;
        if (std::fabs(i) > 2147483647.0f) return Fail(at + ": int out of range");
        ev->intValue = int32_t(i);
        // Events are held by pointer, so the addresses that animation keys take from FindEvent
        // survive the growth of this list.
        m_data->events.push_back(std::move(ev));
    }
    return true;
}

// Reads keys with `channels` values each (names[k] the key of value k) and
// their curves: "stepped", or four numbers per value.
// The keys of one timeline: each an object with its time (in order), its
// values, read by `values`, and its curve to the next key.
template <class ReadValues>
bool Reader::ReadKeys(json_object* keys, Timeline* t, const std::string& where, ReadValues values)
{
    // The caller has to set t->channels first, because the arrays are sized from it, and values
    // must append exactly that many numbers per key. The timeline then keeps its arrays parallel:
    // key i has times[i], curves[i] and a block of channels entries in values.
    if (!keys || json_object_get_type(keys) != json_type_array) return Fail(where + " is not an array");
    const size_t n = json_object_array_length(keys);
    if (n > m_textSize) return Fail(where + ": more keys than the text can hold");
    const size_t ch = size_t(t->channels);
    t->times.reserve(n);
    t->values.reserve(n * ch);
    t->curves.assign(n, CurveType::Linear);
    // Four numbers per channel and key are set aside even for linear and stepped keys, so a key's
    // block is found by multiplication: with 2 channels, key 2 starts at 2 * 2 * 4 = 16.
    t->bezier.assign(n * ch * 4, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        json_object* k = json_object_array_get_idx(keys, i);
        const std::string at = where + " key " + std::to_string(i);
        if (json_object_get_type(k) != json_type_object) return Fail(at + " is not an object");
        float time = 0;
        if (!Number(k, "time", 0, &time, at)) return false;
        // Equal times are allowed; going back is not, as the keys have to stay sorted by time.
        if (!t->times.empty() && time < t->times.back()) return Fail(at + ": keys out of time order");
        t->times.push_back(time);
        if (!values(k, at)) return false;
        json_object* curve = nullptr;
        if (json_object_object_get_ex(k, "curve", &curve) && curve) {
            if (json_object_get_type(curve) == json_type_string) {
                // A string other than "stepped" leaves the key linear, as does a missing curve.
                if (std::strcmp(json_object_get_string(curve), "stepped") == 0) t->curves[i] = CurveType::Stepped;
            } else {
                std::vector<float> b;
                if (!FloatArray(curve, &b, at + ": curve")) return false;
                // Fewer numbers than the channels need are refused, since the copy below takes a
                // fixed amount. Extra ones are ignored.
                if (b.size() < ch * 4) return Fail(at + ": curve needs " + std::to_string(ch * 4) + " numbers");
                t->curves[i] = CurveType::Bezier;
                std::copy(b.begin(), b.begin() + long(ch * 4), t->bezier.begin() + long(i * ch * 4));
            }
        }
    }
    return true;
}

// names and defaults run in parallel and need at least t->channels entries. The values are stored
// interleaved, so two translate keys end up as x0, y0, x1, y1.
bool Reader::ReadCurveKeys(json_object* keys, Timeline* t, const char* const* names, const float* defaults, const std::string& where)
{
    const size_t ch = size_t(t->channels);
    return ReadKeys(keys, t, where, [&](json_object* k, const std::string& at) {
        for (size_t c = 0; c < ch; ++c) {
            float v = 0;
            // A missing value takes the channel's default, which is why scale timelines pass ones
            // and the others zeros.
            if (!Number(k, names[c], defaults[c], &v, at)) return false;
            t->values.push_back(v);
        }
        return true;
    });
}

bool Reader::ReadColorKeys(json_object* keys, Timeline* t, const std::string& where)
{
    return ReadKeys(keys, t, where, [&](json_object* k, const std::string& at) {
        // An alpha timeline reads just light.a; the remaining channels keep their initial values
        // and are not stored.
        Color light, dark{0, 0, 0, 1};
        std::string text;
        switch (t->kind) {
        case TimelineKind::Rgba:
        case TimelineKind::Rgb:
            if (!String(k, "color", "ffffffff", &text, at) || !ColorText(text, t->kind == TimelineKind::Rgba, &light, at)) return false;
            break;
        case TimelineKind::Rgba2:
        case TimelineKind::Rgb2:
            if (!String(k, "light", "ffffffff", &text, at) || !ColorText(text, t->kind == TimelineKind::Rgba2, &light, at)) return false;
            if (!String(k, "dark", "000000", &text, at) || !ColorText(text, false, &dark, at)) return false;
            break;
        default:
            if (!Number(k, "value", 1, &light.a, at)) return false;
            break;
        }
        // Index 0 to 3 is the light colour with alpha, 4 to 6 the dark one. The switch below
        // copies the part its kind needs, and the number copied has to equal the channels listed
        // for that kind in ReadAnimation: 4, 3, 1, 7 and 6.
        const float all[7] = {light.r, light.g, light.b, light.a, dark.r, dark.g, dark.b};
        switch (t->kind) {
        case TimelineKind::Rgba: t->values.insert(t->values.end(), all, all + 4); break;
        case TimelineKind::Rgb: t->values.insert(t->values.end(), all, all + 3); break;
        case TimelineKind::Alpha: t->values.push_back(light.a); break;
        case TimelineKind::Rgba2: t->values.insert(t->values.end(), all, all + 7); break;
        // Rgb2 is what remains here. It leaves out index 3, the light alpha, and so stores six
        // numbers.
        default: t->values.insert(t->values.end(), {all[0], all[1], all[2], all[4], all[5], all[6]}); break;
        }
        return true;
    });
}

// Turns one animation into a flat list of timelines, each with the index of its bone or slot as
// target. It is added to m_data at the very end, so a failure on the way leaves no partial
// animation in the list.
bool Reader::ReadAnimation(const std::string& name, json_object* obj)
{
    const std::string at = "animation " + Quote(name);
    if (!obj || json_object_get_type(obj) != json_type_object) return Fail(at + " is not an object");
    auto anim = std::make_unique<Animation>();
    anim->name = name;
    static const char* const kValue[] = {"value"};
    static const char* const kXY[] = {"x", "y"};
    static const float k0[] = {0, 0}, k1[] = {1, 1};

    if (json_object* bones = Member(obj, "bones", json_type_object)) {
        json_object_object_foreach(bones, boneName, timelines)
        {
            const int32_t bone = m_data->FindBone(boneName);
            if (bone < 0) return Fail(at + ": timeline bone " + Quote(boneName) + " not found");
            if (!timelines || json_object_get_type(timelines) != json_type_object) return Fail(at + ": bone timelines are not an object");
            json_object_object_foreach(timelines, kind, keys)
            {
                struct Kind { const char* name; TimelineKind kind; int channels; const char* const* names; const float* defaults; };
                // One row per bone timeline: the key in the text, the kind, the number of values
                // per key, their names and their defaults. The number must not exceed the length
                // of the two arrays in the same row.
                static const Kind kKinds[] = {
                    {"rotate", TimelineKind::Rotate, 1, kValue, k0},   {"translate", TimelineKind::Translate, 2, kXY, k0},
                    {"translatex", TimelineKind::TranslateX, 1, kValue, k0}, {"translatey", TimelineKind::TranslateY, 1, kValue, k0},
                    {"scale", TimelineKind::Scale, 2, kXY, k1},         {"scalex", TimelineKind::ScaleX, 1, kValue, k1},
                    {"scaley", TimelineKind::ScaleY, 1, kValue, k1},    {"shear", TimelineKind::Shear, 2, kXY, k0},
                    {"shearx", TimelineKind::ShearX, 1, kValue, k0},    {"sheary", TimelineKind::ShearY, 1, kValue, k0},
                };
                const Kind* found = nullptr;
                for (const auto& k : kKinds)
                    if (std::strcmp(kind, k.name) == 0) found = &k;
                if (!found) return Fail(at + ": unknown bone timeline " + Quote(kind));
                Timeline t;
                t.kind = found->kind;
                t.target = bone;
                t.channels = found->channels;
                if (!ReadCurveKeys(keys, &t, found->names, found->defaults, at + " " + kind + " of " + Quote(boneName))) return false;
                // Timelines without keys are dropped. The duration further down takes times.back()
                // of each one kept, which needs at least one key.
                if (!t.times.empty()) anim->timelines.push_back(std::move(t));
            }
        }
    }
    if (json_object* slots = Member(obj, "slots", json_type_object)) {
        json_object_object_foreach(slots, slotName, timelines)
        {
            const int32_t slot = m_data->FindSlot(slotName);
            if (slot < 0) return Fail(at + ": timeline slot " + Quote(slotName) + " not found");
            if (!timelines || json_object_get_type(timelines) != json_type_object) return Fail(at + ": slot timelines are not an object");
            json_object_object_foreach(timelines, kind, keys)
            {
                const std::string where = at + " " + kind + " of " + Quote(slotName);
                // Attachment keys carry a name instead of numbers and have no curve, so they are
                // read here and not through ReadKeys. The names run parallel to the times.
                Timeline t;
                t.target = slot;
                if (std::strcmp(kind, "attachment") == 0) {
                    t.kind = TimelineKind::Attachment;
                    if (!keys || json_object_get_type(keys) != json_type_array) return Fail(where + " is not an array");
                    const size_t n = json_object_array_length(keys);
                    for (size_t i = 0; i < n; ++i) {
                        json_object* k = json_object_array_get_idx(keys, i);
                        if (json_object_get_type(k) != json_type_object) return Fail(where + " key is not an object");
                        float time = 0;
                        std::string attachment;
                        // A key without a name is stored with an empty string, so times and names
                        // keep the same length.
                        if (!Number(k, "time", 0, &time, where) || !String(k, "name", "", &attachment, where)) return false;
                        if (!t.times.empty() && time < t.times.back()) return Fail(where + ": keys out of time order");
                        t.times.push_back(time);
                        t.names.push_back(attachment);
                    }
                } else {
                    struct Kind { const char* name; TimelineKind kind; int channels; };
                    static const Kind kKinds[] = {{"rgba", TimelineKind::Rgba, 4}, {"rgb", TimelineKind::Rgb, 3}, {"alpha", TimelineKind::Alpha, 1},
                                                  {"rgba2", TimelineKind::Rgba2, 7}, {"rgb2", TimelineKind::Rgb2, 6}};
                    const Kind* found = nullptr;
                    for (const auto& k : kKinds)
                        if (std::strcmp(kind, k.name) == 0) found = &k;
                    // Unlike sections of the wrong type, an unknown timeline name fails the whole
                    // read.
                    if (!found) return Fail(at + ": unknown slot timeline " + Quote(kind));
                    t.kind = found->kind;
                    t.channels = found->channels;
                    if (!ReadColorKeys(keys, &t, where)) return false;
                }
                if (!t.times.empty()) anim->timelines.push_back(std::move(t));
            }
        }
    }
    if (json_object* order = Member(obj, "drawOrder", json_type_array)) {
        Timeline t;
        t.kind = TimelineKind::DrawOrder;
        const size_t n = json_object_array_length(order);
        const size_t slots = m_data->slots.size();
        for (size_t i = 0; i < n; ++i) {
            json_object* k = json_object_array_get_idx(order, i);
            const std::string where = at + " draw order key " + std::to_string(i);
            if (json_object_get_type(k) != json_type_object) return Fail(where + " is not an object");
            float time = 0;
            if (!Number(k, "time", 0, &time, where)) return false;
            if (!t.times.empty() && time < t.times.back()) return Fail(where + ": keys out of time order");
            t.times.push_back(time);
            // Stays empty for a key without offsets. With offsets it becomes a full list, where
            // position p holds the index of the slot drawn there.
            std::vector<int32_t> drawOrder;
            if (json_object* offsets = Member(k, "offsets", json_type_array)) {
                // Slots named with offsets move; the rest keep their order
                // in the gaps left.
                drawOrder.assign(slots, -1);
                std::vector<int32_t> unchanged;
                size_t original = 0;
                for (size_t j = 0; j < json_object_array_length(offsets); ++j) {
                    json_object* o = json_object_array_get_idx(offsets, j);
                    if (json_object_get_type(o) != json_type_object) return Fail(where + ": offset is not an object");
                    std::string slotName;
                    float offset = 0;
                    if (!String(o, "slot", "", &slotName, where) || !Number(o, "offset", 0, &offset, where)) return false;
                    const int32_t slot = m_data->FindSlot(slotName);
                    if (slot < 0) return Fail(where + ": slot " + Quote(slotName) + " not found");
                    // original is the first slot not handled yet, so this demands ascending slots
                    // and also catches a slot that is named twice.
                    if (size_t(slot) < original) return Fail(where + ": offsets not in slot order");
                    while (original != size_t(slot)) unchanged.push_back(int32_t(original++));
                    // Worked out in double, so that a huge offset is caught by the range test
                    // before the cast. A position already taken is refused too, or a slot would be
                    // lost.
                    const double to = double(original) + double(offset);
                    if (to < 0 || to >= double(slots) || drawOrder[size_t(to)] != -1) return Fail(where + ": bad offset for slot " + Quote(slotName));
                    drawOrder[size_t(to)] = int32_t(original++);
                }
                while (original < slots) unchanged.push_back(int32_t(original++));
                size_t u = unchanged.size();
                // Fills the free positions from the back with the unchanged slots from the back,
                // which keeps their order among themselves. The count of u guards against reading
                // past the start of the list.
                for (size_t j = slots; j-- > 0;)
                    if (drawOrder[j] == -1) {
                        if (u == 0) return Fail(where + ": offsets do not fit");
                        drawOrder[j] = unchanged[--u];
                    }
            }
            t.drawOrders.push_back(std::move(drawOrder));
        }
        if (!t.times.empty()) anim->timelines.push_back(std::move(t));
    }
    if (json_object* events = Member(obj, "events", json_type_array)) {
        Timeline t;
        t.kind = TimelineKind::Event;
        const size_t n = json_object_array_length(events);
        for (size_t i = 0; i < n; ++i) {
            json_object* k = json_object_array_get_idx(events, i);
            const std::string where = at + " event key " + std::to_string(i);
            if (json_object_get_type(k) != json_type_object) return Fail(where + " is not an object");
            std::string evName;
            Event e;
            if (!Number(k, "time", 0, &e.time, where) || !String(k, "name", "", &evName, where)) return false;
            // The key points into m_data->events, so events have to be read before animations, and
            // the data must outlive the keys.
            e.data = m_data->FindEvent(evName);
            if (!e.data) return Fail(where + ": event " + Quote(evName) + " not found");
            if (!t.times.empty() && e.time < t.times.back()) return Fail(where + ": keys out of time order");
            float iv = 0;
            // Values the key leaves out come from the event's definition, so the stored key is
            // complete in its numbers.
            if (!Number(k, "int", float(e.data->intValue), &iv, where) || !Number(k, "float", e.data->floatValue, &e.floatValue, where))
                return false;
            if (std::fabs(iv) > 2147483647.0f) return Fail(where + ": int out of range");
            e.intValue = int32_t(iv);
            json_object* s = nullptr;
            // The string is not filled in from the definition. hasString tells the two cases
            // apart, and whoever delivers the event picks the default when it is unset.
            if (json_object_object_get_ex(k, "string", &s) && s) {
                if (!String(k, "string", "", &e.stringValue, where)) return false;
                e.hasString = true;
            }
            t.times.push_back(e.time);
            t.events.push_back(std::move(e));
        }
        if (!t.times.empty()) anim->timelines.push_back(std::move(t));
    }
    if (json_object* deform = Member(obj, "deform", json_type_object)) {
        // Deform keys are checked against their attachment's vertex count.
        json_object_object_foreach(deform, skinName, slots)
        {
            const Skin* skin = m_data->FindSkin(skinName);
            if (!skin) return Fail(at + ": deform skin " + Quote(skinName) + " not found");
            if (!slots || json_object_get_type(slots) != json_type_object) return Fail(at + ": deform slots are not an object");
            json_object_object_foreach(slots, slotName, attachments)
            {
                const int32_t slot = m_data->FindSlot(slotName);
                if (slot < 0) return Fail(at + ": deform slot " + Quote(slotName) + " not found");
                if (!attachments || json_object_get_type(attachments) != json_type_object) return Fail(at + ": deform attachments are not an object");
                json_object_object_foreach(attachments, attName, keys)
                {
                    const Attachment* a = skin->Find(slot, attName);
                    // Regions have no vertex list to deform, so they count as not found.
                    if (!a || a->type == AttachmentType::Region) return Fail(at + ": deform attachment " + Quote(attName) + " not found");
                    // Number of floats a deform key may cover. Plain attachments have x and y per
                    // vertex; weighted ones have x, y and weight per bone entry, of which two are
                    // deformed: 30 floats are 10 entries and allow 20.
                    const size_t length = a->bones.empty() ? a->vertices.size() : a->vertices.size() / 3 * 2;
                    if (!keys || json_object_get_type(keys) != json_type_array) return Fail(at + ": deform keys are not an array");
                    for (size_t i = 0; i < json_object_array_length(keys); ++i) {
                        json_object* k = json_object_array_get_idx(keys, i);
                        if (json_object_get_type(k) != json_type_object) return Fail(at + ": deform key is not an object");
                        float offset = 0;
                        if (!Number(k, "offset", 0, &offset, at)) return false;
                        std::vector<float> v;
                        if (json_object* verts = Member(k, "vertices", json_type_array))
                            if (!FloatArray(verts, &v, at + ": deform vertices")) return false;
                        // The run of changed values starts at offset and must end within the
                        // attachment. An offset of 16 with 4 values just fits a length of 20. A
                        // key without vertices is checked for its offset alone.
                        if (offset < 0 || double(offset) + double(v.size()) > double(length))
                            return Fail(at + ": deform key of attachment " + Quote(attName) + " has another length");
                    }
                }
            }
        }
    }
    // Duration: the last key of every timeline.
    for (const auto& t : anim->timelines) anim->duration = std::max(anim->duration, t.times.back());
    m_data->animations.push_back(std::move(anim));
    return true;
}

// Runs the sections in the order of their dependencies: bones, slots, constraints, skins, events
// and then animations, which refer to most of the others. On failure it returns null, with the
// reason in m_error.
std::unique_ptr<SkeletonData> Reader::Read(json_object* root)
{
    if (!root || json_object_get_type(root) != json_type_object) {
        Fail("the skeleton text is not a JSON object");
        return nullptr;
    }
    m_data = std::make_unique<SkeletonData>();
    json_object* head = Member(root, "skeleton", json_type_object);
    if (head) {
        // The format's version is the header's dotted number.
        json_object_object_foreach(head, key, value)
        {
            (void)key;
            if (value && json_object_get_type(value) == json_type_string) {
                const char* s = json_object_get_string(value);
                // Picks a header string by its form, not by its key: it starts with a digit,
                // contains a dot and otherwise has just digits, dots, dashes and lower-case
                // letters. If several strings fit, the last one stays.
                if (s[0] >= '0' && s[0] <= '9' && std::strchr(s, '.') && std::strspn(s, "0123456789.-abcdefghijklmnopqrstuvwxyz") == std::strlen(s))
                    m_data->version = s;
            }
        }
        if (!Number(head, "x", 0, &m_data->x, "skeleton") || !Number(head, "y", 0, &m_data->y, "skeleton") ||
            !Number(head, "width", 0, &m_data->width, "skeleton") || !Number(head, "height", 0, &m_data->height, "skeleton"))
            return nullptr;
    }
    // The dot after 4.0 is part of the comparison, so "4.01" does not pass as 4.0, while the bare
    // "4.0" is allowed by the second test.
    if (m_data->version.compare(0, 4, "4.0.") != 0 && m_data->version != "4.0") {
        Fail("skeleton version " + Quote(m_data->version) + " is not 4.0");
        return nullptr;
    }
    if (json_object* bones = Member(root, "bones", json_type_array))
        if (!ReadBones(bones)) return nullptr;
    if (json_object* slots = Member(root, "slots", json_type_array))
        if (!ReadSlots(slots)) return nullptr;
    // Constraints: their targets must exist; they are not applied.
    struct Section { const char* name; int32_t* count; const char* targetKey; bool slotTarget; };
    // Each row ties a section to its counter in m_data. Path constraints aim at a slot, the other
    // two at a bone, which slotTarget selects for the lookup below.
    const Section sections[] = {{"ik", &m_data->ikConstraints, "target", false},
                                {"transform", &m_data->transformConstraints, "target", false},
                                {"path", &m_data->pathConstraints, "target", true}};
    for (const auto& sec : sections) {
        json_object* arr = Member(root, sec.name, json_type_array);
        if (!arr) continue;
        for (size_t i = 0; i < json_object_array_length(arr); ++i) {
            json_object* c = json_object_array_get_idx(arr, i);
            const std::string where = std::string(sec.name) + " constraint " + std::to_string(i);
            if (json_object_get_type(c) != json_type_object) {
                Fail(where + " is not an object");
                return nullptr;
            }
            std::string target;
            if (!String(c, sec.targetKey, "", &target, where)) return nullptr;
            // A missing target reads as the empty name and fails here, because neither bones nor
            // slots may be unnamed.
            if ((sec.slotTarget ? m_data->FindSlot(target) : m_data->FindBone(target)) < 0) {
                Fail(where + ": target " + Quote(target) + " not found");
                return nullptr;
            }
            if (json_object* bones = Member(c, "bones", json_type_array))
                for (size_t b = 0; b < json_object_array_length(bones); ++b) {
                    json_object* bn = json_object_array_get_idx(bones, b);
                    // An entry that is not a string becomes the empty name, which no bone has, so
                    // it is reported as not found.
                    const char* s = json_object_get_type(bn) == json_type_string ? json_object_get_string(bn) : "";
                    if (m_data->FindBone(s) < 0) {
                        Fail(where + ": bone " + Quote(s) + " not found");
                        return nullptr;
                    }
                }
            // Counted after the checks have passed; this number is what remains of the constraint.
            ++*sec.count;
        }
    }
    if (json_object* skins = Member(root, "skins", json_type_array))
        if (!ReadSkins(skins)) return nullptr;
    if (json_object* events = Member(root, "events", json_type_object))
        if (!ReadEvents(events)) return nullptr;
    if (json_object* animations = Member(root, "animations", json_type_object)) {
        json_object_object_foreach(animations, name, anim)
        {
            if (!ReadAnimation(name, anim)) return nullptr;
        }
    }
    // m_data is a member, so it has to be moved explicitly. The reader is empty afterwards and
    // cannot be used for a second text.
    return std::move(m_data);
}

} // namespace

std::unique_ptr<SkeletonData> SkeletonData_Read(const char* text, size_t length, const Atlas& atlas, std::string* error)
{
    // Needed before reading, since Fail writes its message just when the string is empty; an old
    // message would hide the new one.
    error->clear();
    // The parser takes its length as an int, so a longer text could not be passed on without
    // overflow. The size checks in Reader build on this limit too.
    if (length > size_t(INT32_MAX)) {
        *error = "skeleton text is too long";
        return nullptr;
    }
    // The argument limits nesting to 64 levels, so deeply nested text ends in a parse error.
    json_tokener* tok = json_tokener_new_ex(64);
    if (!tok) {
        *error = "out of memory";
        return nullptr;
    }
    // json-c is lenient by default and accepts forms that are not proper JSON; strict mode refuses
    // them.
    json_tokener_set_flags(tok, JSON_TOKENER_STRICT);
    JsonRoot root;
    root.root = json_tokener_parse_ex(tok, text, int(length));
    // Error and end position live in the tokener, so both have to be fetched before it is freed.
    const json_tokener_error err = json_tokener_get_error(tok);
    const size_t used = json_tokener_get_parse_end(tok);
    json_tokener_free(tok);
    // Text that stops in the middle does not report success and is refused here. The null test
    // covers the text "null", which parses without error but yields no object.
    if (err != json_tokener_success || !root.root) {
        *error = std::string("skeleton text is not valid JSON: ") + json_tokener_error_desc(err);
        return nullptr;
    }
    // White space may follow the object, and so may zero bytes, so a length that includes the
    // terminator is accepted.
    for (size_t i = used; i < length; ++i)
        if (text[i] != ' ' && text[i] != '\n' && text[i] != '\r' && text[i] != '\t' && text[i] != '\0') {
            *error = "skeleton text has bytes after its JSON object";
            return nullptr;
        }
    Reader reader(atlas, length, error);
    // The tree is released when root goes out of scope after this call. The result does not depend
    // on it, since the reader copies its strings and numbers.
    return reader.Read(root.root);
}

} // namespace skel
