// Texture groups added while the game runs (texturegroup_add): one page per
// image file or buffer, loaded later on demand like any dynamic group's, and
// the sprites a definition (a struct, or JSON text) cuts from those pages,
// with the sequence their broadcast messages and frame timing make;
// texturegroup_delete removes such a group with everything it made.
//
// A definition is outside input: every problem in it is a line in the debug
// log and becomes the current definition error text; the sprite is made from
// what was understood. Only the problems the caller can act on at once
// (names, files, buffers, JSON syntax, top-level keys) raise.
#include "Files/Graphics/Sprite.h"
#include "Files/Graphics/TextureGroups.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/IO/Files.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include "Platform/MemoryManager.h"

#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// The definition's keys, looked up by their variable slot ids.
enum Key {
    // The order here is the order of kKeyNames, because the value of a Key indexes both the names
    // and AddState::slots. A new key goes before K_COUNT, with its name at the same position in
    // the table.
    K_SPRITES, K_FRAMES, K_WIDTH, K_HEIGHT, K_XOFFSET, K_YOFFSET, K_TP, K_X, K_Y, K_W, K_H, K_X_OFFSET, K_Y_OFFSET, K_CROP_WIDTH,
    K_CROP_HEIGHT, K_ORIGINAL_WIDTH, K_ORIGINAL_HEIGHT, K_TEXTURE, K_BBOX_LEFT, K_BBOX_TOP, K_BBOX_RIGHT, K_BBOX_BOTTOM,
    K_FRAME_SPEED, K_FRAME_TYPE, K_ROTATED_BOUNDS, K_NINESLICE, K_LEFT, K_RIGHT, K_TOP, K_BOTTOM, K_TILEMODE_LEFT, K_TILEMODE_RIGHT,
    K_TILEMODE_TOP, K_TILEMODE_BOTTOM, K_TILEMODE_CENTRE, K_MESSAGES, K_FRAME, K_MESSAGE, K_DURATION, K_IMAGE_INDEX, K_FRAME_INFO,
    K_COLLISION_MASK, K_COLLISION_MASKS, K_BBOX_KIND, K_COUNT
};
// One list serves all levels of a definition, so a key says nothing about where it may appear:
// "left" is known everywhere, but it is the switch of the parser reading the struct that accepts
// or reports it.
const char* const kKeyNames[K_COUNT] = {
    "sprites", "frames", "width", "height", "xoffset", "yoffset", "tp", "x", "y", "w", "h", "x_offset", "y_offset", "crop_width",
    "crop_height", "original_width", "original_height", "texture", "bbox_left", "bbox_top", "bbox_right", "bbox_bottom",
    "frame_speed", "frame_type", "rotated_bounds", "nineslice", "left", "right", "top", "bottom", "tilemode_left", "tilemode_right",
    "tilemode_top", "tilemode_bottom", "tilemode_centre", "messages", "frame", "message", "duration", "image_index", "frame_info",
    "collision_mask", "collision_masks", "bbox_kind"};

// Shared by the parsers below: the slot id of each key, filled by InitKeys, and the text of the
// latest problem. Each new problem replaces the one before, while the debug log keeps them all.
struct AddState {
    int32_t slots[K_COUNT] = {};
    std::string definitionError;
};
AddState s_add;

// The names are entered on every add, not only the first: a game change
// empties the variable names, and entering a known name changes nothing.
void InitKeys()
{
    for (int k = 0; k < K_COUNT; ++k) s_add.slots[k] = Variable_GetOrAddSlot(kKeyNames[k]);
}

// Turns a member's slot id back into a Key by a linear search. The -1 for a slot that is no key
// falls into the callers' default or else branch, which reports the member by its name.
int KeyOf(int32_t slot)
{
    for (int k = 0; k < K_COUNT; ++k)
        if (s_add.slots[k] == slot) return k;
    return -1;
}

// The attribute has the compiler check the arguments against the format as it does for printf; it
// needs this separate declaration in front of the definition.
void Problem(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Problem(const char* format, ...)
{
    // vsnprintf cuts a longer text to 1023 characters and the terminator, so names from the
    // definition, whatever their length, cannot overrun the buffer.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    DebugConsole.Output("%s\n", text);
    s_add.definitionError = text;
}

// A true result also promises a non-null obj, so callers go straight on to v->obj. IsArray gives
// the same promise for arr.
bool IsStruct(const RValue* v) { return v->Kind() == VALUE_OBJECT && v->obj && v->obj->m_kind == OBJKIND_STRUCT; }
bool IsArray(const RValue* v) { return v->Kind() == VALUE_ARRAY && v->arr; }
// Strings do not count, even those that spell a number: a width of "64" in quotes is reported by
// Int and becomes 0.
bool IsNumeric(const RValue* v)
{
    const uint32_t k = v->Kind();
    return k == VALUE_NUMBER || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL;
}

// A struct's members in slot-id order: the same definition gives the same
// sprites however its struct was built (by script or from JSON text).
std::vector<std::pair<int32_t, RValue*>> Members(const CScriptObject* object)
{
    // The pairs point at the cells inside the object and copy no value, so they hold only while
    // the object lives and its members stay as they are.
    std::vector<std::pair<int32_t, RValue*>> out;
    const SlotMap* map = object ? object->m_members : nullptr;
    if (!map) return out;
    for (int32_t i = 0; i < map->capacity; ++i)
        if (map->entries[i].hash != 0 && map->entries[i].cell) out.emplace_back(map->entries[i].id, map->entries[i].cell);
    // The order also decides between members that set the same thing. With both "tp" and "texture"
    // in a frame, or both "collision_mask" and "collision_masks" in a sprite, the one with the
    // higher slot id is read last and wins.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

const char* MemberName(int32_t slot)
{
    const char* name = Variable_GetName(slot);
    return name ? name : "?";
}

// Gives 0 for null, for a value that is no array and for an array without elements, so the loops
// over optional entries need no test of their own. Element checks nothing: its index must be below
// this length.
int32_t ArrayLength(const RValue* v) { return v && IsArray(v) && v->arr->elements ? v->arr->length : 0; }
const RValue* Element(const RValue* v, int32_t i) { return &v->arr->elements[i]; }

// Numbers of a definition: a value no int32 holds (or NaN) is a problem,
// clamped (0 for NaN).
int32_t Int(const RValue* v, const char* key, const char* sprite)
{
    if (!IsNumeric(v)) {
        Problem("value of \"%s\" for sprite \"%s\" is not a number", key, sprite);
        return 0;
    }
    const double d = RValue_ToReal(v);
    // Written as a negated range because NaN fails every comparison and so lands here as well. For
    // example 3e9 is reported and gives INT32_MAX, -3e9 gives INT32_MIN, and NaN gives 0.
    if (!(d >= -2147483648.0 && d <= 2147483647.0)) {
        Problem("value of \"%s\" for sprite \"%s\" is out of range", key, sprite);
        return std::isnan(d) ? 0 : d < 0 ? INT32_MIN : INT32_MAX;
    }
    return RValue_ToInt32(v);
}

// Like Int, but for values that keep their fraction. There is no range to clamp to, so an infinity
// is reported and becomes 0, just as NaN does.
double Real(const RValue* v, const char* key, const char* sprite)
{
    if (!IsNumeric(v)) {
        Problem("value of \"%s\" for sprite \"%s\" is not a number", key, sprite);
        return 0;
    }
    const double d = RValue_ToReal(v);
    if (!std::isfinite(d)) {
        Problem("value of \"%s\" for sprite \"%s\" is out of range", key, sprite);
        return 0;
    }
    return d;
}

// A texture-page entry's fields hold 16 bits.
int32_t Field(const RValue* v, const char* key, const char* sprite)
{
    // Int has already brought the value into 32 bits, and this narrows it to 16. 40000 is reported
    // once and gives 32767; 1e10 is reported twice, first by Int, which returns INT32_MAX, then
    // here.
    const int32_t n = Int(v, key, sprite);
    if (n < -32768 || n > 32767) {
        Problem("value of \"%s\" for sprite \"%s\" is out of range", key, sprite);
        return std::clamp(n, -32768, 32767);
    }
    return n;
}

// Fills the entry with a frame that covers the whole sprite on the group's first page, then lets
// each member overwrite its own field. A frame given as an empty struct is therefore complete. The
// width and height are the sprite's, so they must be known before any frame is parsed.
void ParseFrame(TexturePageEntry* e, const CScriptObject* frame, int32_t width, int32_t height, const TextureGroup& group,
                const char* sprite)
{
    const int32_t w = std::clamp(width, -32768, 32767), h = std::clamp(height, -32768, 32767);
    *e = TexturePageEntry{};
    // An empty images array makes a group without textures, so there may be no first page; -1
    // stands for no texture.
    e->Set(TexturePageEntry::TEXTURE, group.textures.empty() ? -1 : group.textures[0]);
    // The size on the page, the cropped size and the full size start out equal, which describes a
    // frame with nothing trimmed off. A definition gives the crop and original sizes only where
    // they differ.
    for (auto f : {TexturePageEntry::WIDTH, TexturePageEntry::CROP_WIDTH, TexturePageEntry::FULL_WIDTH}) e->Set(f, w);
    for (auto f : {TexturePageEntry::HEIGHT, TexturePageEntry::CROP_HEIGHT, TexturePageEntry::FULL_HEIGHT}) e->Set(f, h);
    for (const auto& [slot, v] : Members(frame)) {
        const int key = KeyOf(slot);
        const char* name = MemberName(slot);
        switch (key) {
        case K_TP: {
            // A page outside the group's list leaves the frame without a texture.
            const int32_t tp = Int(v, name, sprite);
            // "tp" counts within the group: with two pages, 0 and 1 are taken and 2 is reported.
            // The sign is tested first because a negative number cast to size_t would turn into a
            // huge one.
            if (tp < 0 || size_t(tp) >= group.textures.size()) {
                Problem("sprite \"%s\" frame \"tp\" %d is not one of the group's %d textures", sprite, tp, int(group.textures.size()));
                e->Set(TexturePageEntry::TEXTURE, -1);
            } else {
                e->Set(TexturePageEntry::TEXTURE, group.textures[size_t(tp)]);
            }
            break;
        }
        case K_TEXTURE: {
            const int32_t t = Int(v, name, sprite);
            // "texture" is an index of the whole texture table, so a frame can use a page of
            // another group. The upper limit is there because the entry's field holds 16 bits.
            if (t < 0 || t > 32767 || !Texture_GetSlot(t)) {
                Problem("sprite \"%s\" frame \"texture\" %d names no texture", sprite, t);
                e->Set(TexturePageEntry::TEXTURE, -1);
            } else {
                e->Set(TexturePageEntry::TEXTURE, t);
            }
            break;
        }
        case K_X: e->Set(TexturePageEntry::X, Field(v, name, sprite)); break;
        case K_Y: e->Set(TexturePageEntry::Y, Field(v, name, sprite)); break;
        case K_W: e->Set(TexturePageEntry::WIDTH, Field(v, name, sprite)); break;
        case K_H: e->Set(TexturePageEntry::HEIGHT, Field(v, name, sprite)); break;
        case K_X_OFFSET: e->Set(TexturePageEntry::X_OFFSET, Field(v, name, sprite)); break;
        case K_Y_OFFSET: e->Set(TexturePageEntry::Y_OFFSET, Field(v, name, sprite)); break;
        case K_CROP_WIDTH: e->Set(TexturePageEntry::CROP_WIDTH, Field(v, name, sprite)); break;
        case K_CROP_HEIGHT: e->Set(TexturePageEntry::CROP_HEIGHT, Field(v, name, sprite)); break;
        case K_ORIGINAL_WIDTH: e->Set(TexturePageEntry::FULL_WIDTH, Field(v, name, sprite)); break;
        case K_ORIGINAL_HEIGHT: e->Set(TexturePageEntry::FULL_HEIGHT, Field(v, name, sprite)); break;
        default: Problem("unknown frame definition key \"%s\" for sprite \"%s\"", name, sprite); break;
        }
    }
}

// The slice's settings, or false when the struct has no members.
bool ParseNineSlice(int32_t out[9], const CScriptObject* slice, const char* sprite)
{
    // left, right, top, bottom, then the tile modes left, top, right, bottom, centre.
    const int32_t defaults[9] = {-1, -1, -1, -1, 0, 0, 0, 0, 0};
    // The defaults go in before the members are read, so the array is complete even when the
    // struct names just one edge.
    std::copy(defaults, defaults + 9, out);
    const auto members = Members(slice);
    for (const auto& [slot, v] : members) {
        const int key = KeyOf(slot);
        const char* name = MemberName(slot);
        // Position in out, or -1 for an unknown key, which is reported and stores nothing. The
        // tile modes sit in the order left, top, right, bottom, centre, unlike the edges, where
        // right comes before top.
        int at = -1;
        switch (key) {
        case K_LEFT: at = 0; break;
        case K_RIGHT: at = 1; break;
        case K_TOP: at = 2; break;
        case K_BOTTOM: at = 3; break;
        case K_TILEMODE_LEFT: at = 4; break;
        case K_TILEMODE_TOP: at = 5; break;
        case K_TILEMODE_RIGHT: at = 6; break;
        case K_TILEMODE_BOTTOM: at = 7; break;
        case K_TILEMODE_CENTRE: at = 8; break;
        default: Problem("unknown nineslice definition key \"%s\" for sprite \"%s\"", name, sprite); break;
        }
        if (at >= 0) out[at] = Int(v, name, sprite);
    }
    // An empty struct means no slice at all. Any member is enough for one, and what is not given
    // keeps its default.
    return !members.empty();
}

// A broadcast message: "frame" (0 when not given) and "message" (no text
// when not given or not a text).
SpriteSequenceMessage ParseMessage(const CScriptObject* message, const char* sprite)
{
    SpriteSequenceMessage out;
    out.hasText = false;
    for (const auto& [slot, v] : Members(message)) {
        const int key = KeyOf(slot);
        if (key == K_FRAME) {
            out.frame = float(Real(v, MemberName(slot), sprite));
        } else if (key == K_MESSAGE) {
            // A value of another kind is not converted to text. The message is still returned,
            // with hasText false, so its frame is not lost.
            const char* text = v->Kind() == VALUE_STRING ? RValue_StringText(v) : nullptr;
            out.hasText = text != nullptr;
            out.text = text ? text : "";
            if (!text) Problem("value of \"message\" for sprite \"%s\" is not a string", sprite);
        } else {
            Problem("unknown broadcast message definition key \"%s\" for sprite \"%s\"", MemberName(slot), sprite);
        }
    }
    return out;
}

// A frame-timing entry: "frame", "duration" and "image_index", 0 each when
// not given.
SpriteSequenceFrame ParseFrameInfo(const CScriptObject* info, const char* sprite)
{
    SpriteSequenceFrame out;
    for (const auto& [slot, v] : Members(info)) {
        const int key = KeyOf(slot);
        if (key == K_FRAME) out.frame = float(Real(v, MemberName(slot), sprite));
        else if (key == K_DURATION) out.duration = float(Real(v, MemberName(slot), sprite));
        else if (key == K_IMAGE_INDEX) out.imageIndex = Int(v, MemberName(slot), sprite);
        else Problem("unknown frame info definition key \"%s\" for sprite \"%s\"", MemberName(slot), sprite);
    }
    return out;
}

// Broadcast messages and frame timing make the sequence the sprite carries.
// A run of messages, or a frame entry, at a frame already used is refused
// by the keyframe store: each refusal is a problem of the definition.
void MakeSequence(CSprite* s, const char* name, const std::vector<SpriteSequenceMessage>& messages,
                  const std::vector<SpriteSequenceFrame>& frames)
{
    const SpriteSequenceOps& ops = Sprites_SequenceOps();
    // The sequence code hooks in through this table of functions. Without the hook the sprite is
    // made with no sequence, and its messages and frame timing are dropped without a problem being
    // logged.
    if (!ops.makeForSprite) return;
    SpriteSequenceRefusals refused;
    // The call hands back the sequence and fills the two lists of refused frames. A refusal does
    // not stop the sprite or the sequence: the loops below just report it.
    s->sequence = ops.makeForSprite(*s, messages, frames, &refused);
    for (const float f : refused.messageFrames)
        Problem("sprite \"%s\" broadcast messages at frame %g are refused: that frame already has messages", name, double(f));
    for (const float f : refused.frames)
        Problem("sprite \"%s\" frame info at frame %g is refused: that frame already has an entry", name, double(f));
}

// One given mask: its elements as bytes; elements that are not numbers are
// problems and count 0.
std::vector<uint8_t> MaskBytes(const RValue* mask, int32_t number, const char* sprite)
{
    std::vector<uint8_t> out;
    if (!IsArray(mask)) {
        Problem("sprite \"%s\" collision_masks element %d should be an array", sprite, number);
        // The caller stores this empty result as well, so the masks after it keep their numbers
        // and still match their frames.
        return out;
    }
    // Limits the log to one line for each mask: a mask can hold thousands of elements, and all of
    // them may be bad.
    bool reported = false;
    for (int32_t i = 0; i < ArrayLength(mask); ++i) {
        const RValue* v = Element(mask, i);
        if (IsNumeric(v) && std::isfinite(RValue_ToReal(v))) {
            // The cast keeps the low 8 bits: 255 stays 255, 256 becomes 0 and -1 becomes 255.
            out.push_back(uint8_t(RValue_ToInt32(v)));
            continue;
        }
        if (!reported) Problem("sprite \"%s\" mask %d element %d is not a number", sprite, number, i);
        reported = true;
        // A bad element still takes up its byte. Leaving it out would move all later bytes forward
        // and shift the pixels they stand for.
        out.push_back(0);
    }
    return out;
}

// Masks of a sprite made from a definition, over its bounding box, 1 bit a
// pixel, rows top to bottom, the most significant bit first.
void BuildDefinitionMasks(CSprite* s, const char* name, const std::vector<std::vector<uint8_t>>& given, bool masksGiven, int32_t kind)
{
    // A kind of -1 is AddSprite's value for "not given". With neither a kind nor masks there is
    // nothing to build, and the sprite gets no masks here.
    if (kind < 0 && !masksGiven) return;
    const int64_t left = int64_t(s->bbox[0]), top = int64_t(s->bbox[1]), right = int64_t(s->bbox[2]), bottom = int64_t(s->bbox[3]);
    // The box includes its right and bottom edges, hence the + 1: left 0 and right 15 make 16
    // pixels.
    const int64_t w = right - left + 1, h = bottom - top + 1;
    if (w <= 0 || h <= 0) return;
    // The box comes from the definition: masks no image could have are refused.
    if (!Image_SizeAllowed(w, h)) {
        Problem("error bounding box %lld x %lld of sprite \"%s\" is too large for masks", (long long)w, (long long)h, name);
        return;
    }
    // Each row starts on a new byte. A box 10 wide and 4 high takes 2 bytes a row and 8 bytes in
    // all, with the last 6 bits of each row unused.
    const int64_t rowBytes = (w + 7) / 8, size = rowBytes * h;
    // Frames get masks of their own only when more than one mask is given and the kind is -1 or 0;
    // otherwise a single mask serves the whole sprite. The number comes from the frames, not from
    // the masks: 4 frames with 3 masks make 4, and the difference is reported below.
    const int32_t count = (kind == -1 || kind == 0) && given.size() > 1 ? s->numFrames : 1;
    s->separateMasks = count > 1;
    // Reached when several masks are given for a sprite that has no frames. It must return before
    // the array is made, since masks[0] is used further down.
    if (count <= 0) {
        Problem("error unexpected number of masks for sprite \"%s\" expected %d got %d", name, count, int(given.size()));
        return;
    }
    // The array comes from new[] and the bytes of each mask from MemoryManager_Alloc, so whatever
    // frees them has to use the matching call for each.
    s->masks = new CSprite::Mask[size_t(count)];
    s->maskCount = count;
    for (int32_t j = 0; j < count; ++j) {
        s->masks[j].size = size;
        s->masks[j].bytes = static_cast<uint8_t*>(MemoryManager_Alloc(uint64_t(size), __FILE__, __LINE__, true));
    }
    std::memcpy(s->maskBox, s->bbox, sizeof s->maskBox);
    uint8_t* first = s->masks[0].bytes;
    if (kind == -1 || kind == 0) {
        if (int64_t(given.size()) != count)
            Problem("error unexpected number of masks for sprite \"%s\" expected %d got %d", name, count, int(given.size()));
        for (int32_t j = 0; j < count && size_t(j) < given.size(); ++j) {
            const std::vector<uint8_t>& m = given[size_t(j)];
            if (int64_t(m.size()) != size)
                Problem("error unexpected size of mask %d for sprite \"%s\" expected %lld got %d", j, name, (long long)size, int(m.size()));
            // Copies no more than both sides hold: a mask that is too long is cut, and one that is
            // too short fills just the first rows. Either way the difference has been reported and
            // the mask is used.
            if (!m.empty()) std::memcpy(s->masks[j].bytes, m.data(), size_t(std::min<int64_t>(size, int64_t(m.size()))));
        }
    } else if (kind == 2 || kind == 3) {
        // Kind 2 fills an ellipse and kind 3 a diamond. The half pixel added to the radii takes
        // them to the outer edge of the border pixels. For a box from 0 to 3 the centre is 1.5 and
        // the radius 2, so the offsets are -0.75, -0.25, 0.25 and 0.75.
        const double cx = double(left + right) / 2, cy = double(top + bottom) / 2;
        const double rx = cx - double(left) + 0.5, ry = cy - double(top) + 0.5;
        if (rx <= 0 || ry <= 0) return;
        for (int64_t y = top; y <= bottom; ++y)
            for (int64_t x = left; x <= right; ++x) {
                const double dx = (double(x) - cx) / rx, dy = (double(y) - cy) / ry;
                // In that 4 by 4 box a corner gives 0.5625 + 0.5625 = 1.125, so the ellipse loses
                // its four corners. The pixel next to a corner gives 0.25 + 0.75 = 1 for the
                // diamond, which is not below 1, so the diamond keeps only the middle 2 by 2.
                const bool inside = kind == 2 ? dx * dx + dy * dy < 1 : std::fabs(dx) + std::fabs(dy) < 1;
                const int64_t c = x - left;
                // Column 10 is bit 0x80 >> 2 = 0x20 of the row's second byte. The |= only ever
                // sets bits, so it needs bytes that start at zero.
                if (inside) first[(y - top) * rowBytes + c / 8] |= uint8_t(0x80 >> (c & 7));
            }
    } else if (kind == 4) {
        Problem("error unable to set a spine collision for sprite \"%s\"", name);
    }
}

// Works in two stages: all members are first read into locals, then the sprite is created and
// filled. Members come in slot order, so a frame list may turn up before the width and height it
// depends on. Returns the sprite's index, or -1 for an empty struct, which makes no sprite.
int32_t AddSprite(TextureGroup& group, const char* name, const CScriptObject* def)
{
    const auto members = Members(def);
    if (members.empty()) return -1;
    int32_t width = -1, height = -1, xOrigin = 0, yOrigin = 0, frameType = 0, bboxKind = -1;
    double box[4] = {0, 0, 0, 0};
    // Records which edges were given, since no value of an edge could mark it as missing: 0 and
    // negative numbers are valid edges.
    bool boxSet[4] = {false, false, false, false};
    double frameSpeed = 30;
    bool rotated = false, masksGiven = false, hasSlice = false;
    // These pointers, like slice and messages below, lead into the definition and own nothing; the
    // caller keeps the definition alive until the sprite is done.
    const RValue* frames = nullptr;
    const CScriptObject* slice = nullptr;
    std::vector<std::vector<uint8_t>> masks;
    const RValue *messages = nullptr, *frameInfo = nullptr;
    for (const auto& [slot, v] : members) {
        const char* key = MemberName(slot);
        switch (KeyOf(slot)) {
        case K_FRAMES:
            if (IsArray(v)) frames = v;
            else Problem("sprite \"%s\" frames entry should be an array", name);
            break;
        case K_WIDTH: width = Int(v, key, name); break;
        case K_HEIGHT: height = Int(v, key, name); break;
        case K_XOFFSET: xOrigin = Int(v, key, name); break;
        case K_YOFFSET: yOrigin = Int(v, key, name); break;
        case K_BBOX_LEFT: box[0] = Real(v, key, name), boxSet[0] = true; break;
        case K_BBOX_TOP: box[1] = Real(v, key, name), boxSet[1] = true; break;
        case K_BBOX_RIGHT: box[2] = Real(v, key, name), boxSet[2] = true; break;
        case K_BBOX_BOTTOM: box[3] = Real(v, key, name), boxSet[3] = true; break;
        case K_FRAME_SPEED: frameSpeed = Real(v, key, name); break;
        case K_FRAME_TYPE: frameType = Int(v, key, name); break;
        case K_ROTATED_BOUNDS: rotated = RValue_ToBool(v); break;
        case K_BBOX_KIND: bboxKind = Int(v, key, name); break;
        case K_COLLISION_MASK:
            if (!IsArray(v)) {
                Problem("sprite \"%s\" collision_mask entry should be an array", name);
                break;
            }
            // Replaces whatever masks were read so far, as "collision_masks" does: the two keys
            // are never added together.
            masks = {MaskBytes(v, 0, name)};
            masksGiven = true;
            break;
        case K_COLLISION_MASKS:
            if (!IsArray(v)) {
                Problem("sprite \"%s\" collision_masks entry should be an array", name);
                break;
            }
            masks.clear();
            for (int32_t i = 0; i < ArrayLength(v); ++i) masks.push_back(MaskBytes(Element(v, i), i, name));
            masksGiven = true;
            break;
        case K_NINESLICE:
            if (IsStruct(v)) slice = v->obj;
            else Problem("sprite \"%s\" nineslice entry should be a struct", name);
            break;
        case K_MESSAGES:
            if (IsArray(v)) messages = v;
            else Problem("sprite \"%s\" messages entry should be an array", name);
            break;
        case K_FRAME_INFO:
            if (IsArray(v)) frameInfo = v;
            break;
        default: Problem("unknown sprite definition key \"%s\" for sprite \"%s\"", key, name); break;
        }
    }
    std::vector<TexturePageEntry> entries;
    for (int32_t i = 0; i < ArrayLength(frames); ++i) {
        const RValue* f = Element(frames, i);
        // Elements that are not structs are passed over and the frames after them move up, so the
        // frame count is that of the structs and not the length of the array.
        if (!IsStruct(f)) continue;
        entries.emplace_back();
        ParseFrame(&entries.back(), f->obj, width, height, group, name);
    }
    int32_t sliceValues[9];
    if (slice) hasSlice = ParseNineSlice(sliceValues, slice, name);
    std::vector<SpriteSequenceMessage> messageList;
    for (int32_t i = 0; i < ArrayLength(messages); ++i)
        if (IsStruct(Element(messages, i))) messageList.push_back(ParseMessage(Element(messages, i)->obj, name));
    std::vector<SpriteSequenceFrame> frameList;
    for (int32_t i = 0; i < ArrayLength(frameInfo); ++i)
        if (IsStruct(Element(frameInfo, i))) frameList.push_back(ParseFrameInfo(Element(frameInfo, i)->obj, name));
    // Edges that were not given follow the sprite's size, with right and bottom inside the box: a
    // width of 64 gives left 0 and right 63.
    const double defaults[4] = {0, 0, double(width) - 1, double(height) - 1};
    for (int k = 0; k < 4; ++k)
        if (!boxSet[k]) box[k] = defaults[k];
    // Puts the edges in order, so left 20 and right 5 become 5 and 20. It comes after the
    // defaults, because a given left edge can also lie beyond a default right one, and the mask
    // size relies on the order.
    if (box[0] > box[2]) std::swap(box[0], box[2]);
    if (box[1] > box[3]) std::swap(box[1], box[3]);

    const int32_t index = Sprite_CreateNew(name);
    CSprite* s = Sprite_Get(index);
    s->width = width;
    s->height = height;
    s->xOrigin = xOrigin;
    s->yOrigin = yOrigin;
    s->numFrames = int32_t(entries.size());
    for (int k = 0; k < 4; ++k) s->bbox[k] = float(box[k]);
    s->playbackSpeed = float(frameSpeed);
    s->playbackSpeedType = frameType;
    s->collisionKind = rotated ? SPRITE_COLLISION_ROTATED : SPRITE_COLLISION_BOX;
    s->ownedEntries = entries;
    // Room for at least one pointer, so the array exists even without frames; the count stored
    // next is still 0.
    s->frameEntries = new const TexturePageEntry*[entries.empty() ? 1 : entries.size()];
    s->frameEntryCount = int32_t(entries.size());
    // The pointers lead into the sprite's own copy, not into the local list, which ends with this
    // call. From here on ownedEntries must not grow or be reassigned, or they would dangle.
    for (size_t i = 0; i < entries.size(); ++i) s->frameEntries[i] = &s->ownedEntries[i];
    s->ownsFrameEntries = true;
    // The draws cull by the radius: it follows the size and origin given.
    s->ComputeRadius();
    // Needs bbox and numFrames in place, as it takes the size of the masks from the one and their
    // number from the other.
    BuildDefinitionMasks(s, name, masks, masksGiven, bboxKind);
    if (hasSlice) {
        NineSlice* n = NineSlice_Create();
        if (n) {
            n->left = sliceValues[0];
            n->right = sliceValues[1];
            n->top = sliceValues[2];
            n->bottom = sliceValues[3];
            std::copy(sliceValues + 4, sliceValues + 9, n->tilemode);
            n->enabled = true;
        }
        s->SetNineSlice(n);
    }
    if (!messageList.empty() || !frameList.empty()) MakeSequence(s, name, messageList, frameList);
    // Comes last, once the box, the collision kind and the masks have their final values.
    s->PublishMask();
    return index;
}

// Makes the sprites of the definition and stores their indices in the group, where
// TextureGroup_Delete finds them. An unknown top-level key gives false, but the sprites are made
// all the same; problems inside a sprite do not change the result.
bool ApplyDefinition(TextureGroup& group, const RValue* definition)
{
    // A definition is optional: a value that is no struct makes no sprites and is no error.
    if (!IsStruct(definition)) return true;
    bool ok = true;
    std::vector<int32_t> sprites;
    for (const auto& [slot, v] : Members(definition->obj)) {
        if (KeyOf(slot) != K_SPRITES) {
            Problem("unknown texture group style key %s", MemberName(slot));
            ok = false;
            continue;
        }
        if (!IsStruct(v)) continue;
        // The member names under "sprites" are the names of the sprites, so they are not looked up
        // as keys: a sprite may well be called "width".
        for (const auto& [spriteSlot, spriteDef] : Members(v->obj)) {
            const char* name = MemberName(spriteSlot);
            if (!IsStruct(spriteDef)) {
                Problem("sprite definition for \"%s\" must be a struct", name);
                continue;
            }
            sprites.push_back(AddSprite(group, name, spriteDef->obj));
        }
    }
    group.sprites = std::move(sprites);
    return ok;
}

// The file of a texture: in the save area, else in the game's folder.
bool LocateTexture(const char* name, char path[kFilePathCapacity])
{
    return (FileSystem_ResolveSavePath(path, name) == 0 && path[0] && FileSystem_Exists(path)) ||
           (FileSystem_FullPath(path, name) == 0 && path[0] && FileSystem_Exists(path));
}

// Adds one texture (an element of the images argument) to the group.
void AddTexture(int32_t groupIndex, const RValue* image)
{
    // A page comes either from a buffer or from a file. The other source keeps its empty value, -1
    // or an empty name, and TextureGroup_ReadAddedPage tells the two apart by that.
    int32_t buffer = -1;
    std::string file;
    if (image->Kind() == VALUE_REF) {
        buffer = RValue_RefIndex(image);
        if (RValue_RefTag(image) != REFTAG_BUFFER || !Buffer_Get(buffer)) {
            Error_Raise("invalid buffer reference");
            return;
        }
        // The group holds its own reference, as the bytes are read later, when the page loads.
        // TextureGroup_Delete gives it back.
        Buffer_AddRef(buffer);
    } else {
        const char* name = Arg_GetString(image, 0);
        char path[kFilePathCapacity];
        if (!name || !LocateTexture(name, path)) {
            Error_Raise("unable to find texture %s\n", name ? name : "");
            return;
        }
        file = path;
    }
    // A page slot with no image yet: it loads when the group or a draw asks.
    const int texture = Texture_CreateFromTXTR(nullptr, 0, 0, 0);
    // The group is looked up again: raising above may not leave it half made.
    TextureGroup* g = TextureGroup_Get(groupIndex);
    // The three lists grow together, so one position names a page's file, buffer and texture.
    // Deleting the group and reading a page both rely on that.
    g->files.push_back(file);
    g->buffers.push_back(buffer);
    g->textures.push_back(texture);
}

void F_TexturegroupAdd(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    // Has to come before ApplyDefinition, as KeyOf compares against the slots filled here.
    InitKeys();
    const char* name = Arg_GetString(args, 0);
    if (!name) return;
    if (TextureGroup_Find(name) >= 0) {
        Error_Raise("texturegroup_add(): error - texture group with name \"%s\" already exists\n", name);
        return;
    }
    int32_t index = -1;
    TextureGroup* g = TextureGroup_Add(&index);
    g->name = name;
    g->onDemand = TextureGroup_NameLoadsOnDemand(g->name);
    // Marks the group as made by a script. Deleting and reading added pages refuse groups without
    // this mark, so those that came with the game cannot be removed this way.
    g->loadType = TEXGROUP_LOAD_ADDED;
    if (IsArray(&args[1])) {
        for (int32_t i = 0; i < ArrayLength(&args[1]); ++i) AddTexture(index, Element(&args[1], i));
    } else {
        AddTexture(index, &args[1]);
    }
    RValue definition = RValue_Undefined();
    if (IsStruct(&args[2])) {
        // Takes a copy so that both branches leave a value owned here, and the one ValueFree below
        // fits a script's struct and parsed JSON alike.
        ValueCopy(&definition, &args[2]);
    } else {
        const char* text = Arg_GetString(args, 2);
        const char* error = nullptr;
        json_object* root = text ? Json_ParseText(text, &error) : nullptr;
        // A null root alone is no failure: json-c also returns null for the JSON text "null", and
        // there is none without a text. Only an error message makes it a syntax error.
        if (!root && error) {
            Error_Raise("json parsing error - %s", error);
            return;
        }
        Json_ToValue(&definition, nullptr, root);
        json_object_put(root);
    }
    const bool ok = ApplyDefinition(*TextureGroup_Get(index), &definition);
    // Freed before the raise below, so the value is released even if the raise does not come back
    // here.
    ValueFree(&definition);
    if (!ok) Error_Raise("%s", s_add.definitionError.c_str());
}

void F_TexturegroupDelete(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const char* name = Arg_GetString(args, 0);
    result = RValue_Bool(name && TextureGroup_Delete(TextureGroup_Find(name)));
}

} // namespace

// The order matters: loads are stopped first, then the pages and buffers go, then the group's
// index, and the sprites last. Returns false, with nothing changed, for an index without a group
// or a group that was not added by a script.
bool TextureGroup_Delete(int32_t group)
{
    TextureGroup* g = TextureGroup_Get(group);
    if (!g || g->loadType != TEXGROUP_LOAD_ADDED) return false;
    // Unloading cancels the pending loads, draws what waits and forgets the
    // pages' bytes.
    TextureLoadManager_UnloadGroup(group);
    for (size_t k = 0; k < g->textures.size(); ++k) {
        // The slots go too: a deleted group's pages are never loaded again.
        Texture_Discard(g->textures[k]);
        // Pages that came from a file have -1 here and hold no reference to give back.
        if (k < g->buffers.size() && g->buffers[k] >= 0) Buffer_Release(g->buffers[k]);
    }
    g->textures.clear();
    g->buffers.clear();
    g->files.clear();
    TextureGroup_RefreshStatus(group);
    // Held to the end, so loading code that takes the same lock cannot see the index freed while
    // the sprites still exist. The mutex is recursive, so calls made below may lock it again on
    // this thread.
    std::lock_guard<std::recursive_mutex> hold(TextureLoadManager_State().lock);
    // Taken out before the index is freed, since the group may not be used after that.
    const std::vector<int32_t> sprites = std::move(g->sprites);
    TextureGroup_FreeIndex(group);
    for (const int32_t s : sprites) Sprite_Delete(s);
    return true;
}

// Supplies the image bytes of an added page, found by its position in the group's lists. False
// means the texture is in no added group. A file that cannot be read, or a buffer that is gone,
// still gives true with empty data, so callers must check the data as well.
bool TextureGroup_ReadAddedPage(int32_t texture, std::string* file, std::vector<uint8_t>* data)
{
    const TextureGroup* g = TextureGroup_Get(TextureGroup_FindByTexture(texture));
    if (!g || g->loadType != TEXGROUP_LOAD_ADDED) return false;
    size_t k = 0;
    while (k < g->textures.size() && g->textures[k] != texture) ++k;
    data->clear();
    file->clear();
    if (k < g->files.size() && !g->files[k].empty()) {
        *file = g->files[k];
        uint32_t size = 0;
        char* bytes = FileSystem_ReadAll(file->c_str(), &size);
        // The bytes are copied into the vector, so the block that was read can be freed right
        // after.
        if (bytes && size > 0) data->assign(bytes, bytes + size);
        MemoryManager_Free(bytes);
    } else if (k < g->buffers.size()) {
        // The buffer's bytes as they are now (its used part).
        if (const CBuffer* b = Buffer_Get(g->buffers[k])) data->assign(b->Data(), b->Data() + b->Used());
    }
    return true;
}

void TextureGroup_InitAddFunctions()
{
    // The numbers are the argument counts, and F_TexturegroupAdd reads args[0] to args[2] without
    // checking how many it got. The table is static, so it outlives this call.
    static const BuiltinFunction kAdd[] = {
        {"texturegroup_add", F_TexturegroupAdd, 3},
        {"texturegroup_delete", F_TexturegroupDelete, 1},
    };
    Function_AddTable(kAdd);
}
