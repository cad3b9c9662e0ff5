// The debug-view controls: each draws one ImGui widget every overlay frame
// from its reference's value and writes an edited value back through the
// reference; buttons queue a call of their callable for the frame's
// asynchronous pass. A reference that does not evaluate disables the
// widget and shows a neutral value.
#include "Files/Debug/OverlayViews.h"

#include "Files/Graphics/Graphics.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <json-c/json.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A reference's value for one draw, freed after it.
struct Evaluated {
    // The && tests ref first, so a null reference gives ok = false and value stays unset; callers
    // need no null check of their own before evaluating.
    explicit Evaluated(const DbgRef* ref) : ok(ref && DbgRef_Evaluate(ref, &value)) {}
    ~Evaluated() { ValueFree(&value); }
    // A copy would hold the same value and both destructors would free it.
    Evaluated(const Evaluated&) = delete;
    Evaluated& operator=(const Evaluated&) = delete;
    // Must stay declared before ok. Members initialise in declaration order, so value is unset
    // before ok's initialiser evaluates into it; the other way round, the unset initialiser would
    // overwrite the result.
    RValue value = RValue_Unset();
    bool ok;
};

// ImGui hides the text from "##" on but still hashes it into the widget's ID, so the control's
// address keeps widgets without a visible label apart.
std::string HiddenLabel(const void* control)
{
    char text[32];
    std::snprintf(text, sizeof text, "##%p", control);
    return text;
}

// Only a null label falls back to the reference's name; an empty string counts as given and shows
// nothing.
std::string LabelOr(const char* label, const DbgRef* ref) { return label ? label : (ref ? DbgRef_Name(ref) : ""); }

// The value's text, or "Unable to evaluate".
std::string ValueText(const DbgRef* ref)
{
    Evaluated e(ref);
    return e.ok ? RValue_Text(&e.value) : "Unable to evaluate";
}

// Takes over the value: it is freed here once assigned, so a caller must neither free nor use what
// it passed in. To keep its own, the caller passes a copy.
void Write(const DbgRef* ref, RValue value)
{
    DbgRef_Assign(ref, &value);
    ValueFree(&value);
}

// A section's Copy: the reference's value under its name.
void SaveRef(json_object* object, const DbgRef* ref)
{
    Evaluated e(ref);
    // A reference that fails to evaluate adds no key at all, so a later Paste leaves its variable
    // as it is.
    if (e.ok) json_object_object_add(object, DbgRef_Name(ref), Json_FromValue(DbgRef_Name(ref), &e.value));
}

// A section's Paste: the value of a key naming the reference.
void LoadRef(const char* key, json_object* value, const DbgRef* ref)
{
    // Called for each pasted key on each control, so a key with another name is the ordinary case
    // and is simply passed over.
    if (std::strcmp(key, DbgRef_Name(ref)) != 0) return;
    RValue v = RValue_Unset();
    Json_ToValue(&v, key, value);
    Write(ref, v);
}

// The controls that hold one editable value: a section's Copy and Paste
// move it under the reference's name.
class ValueControl : public DbgControl {
public:
    ValueControl(const DbgRef* ref, const char* label) : DbgControl(LabelOr(label, ref), 0), ref(ref) {}
    // Fills two cells, the label and the widget, and each NextColumn call finishes one, so in a
    // two-column layout the next control starts at a label again.
    void Draw() override
    {
        ImGui::TextUnformatted(label.c_str());
        ImGui::NextColumn();
        Evaluated e(ref);
        ImGui::BeginDisabled(!e.ok);
        // Called even when the reference failed, so that a greyed widget still holds its place.
        // Overrides therefore have to cope with e.ok being false.
        Widget(e);
        ImGui::EndDisabled();
        ImGui::NextColumn();
    }
    virtual void Widget(const Evaluated& e) = 0;
    void SaveJson(json_object* object) override { SaveRef(object, ref); }
    void LoadJson(const char* key, json_object* value) override { LoadRef(key, value, ref); }

protected:
    // Not owned: no destructor here deletes it, so the reference has to outlive the control.
    const DbgRef* ref;
    // The factories below put controls on the heap, so the address and the ID made from it stay
    // the same from frame to frame. ImGui needs that to follow a drag or an edit.
    const std::string hidden = HiddenLabel(this);
};

// These kinds compare by number across kinds, so a stored true matches a variable holding 1.
bool IsNumeric(uint32_t kind) { return kind == VALUE_NUMBER || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL; }

// A stored item against the variable's value: numbers within the script's
// comparison epsilon, texts byte for byte, anything else the same thing.
bool SameValue(const RValue& item, const RValue& value)
{
    const uint32_t a = item.Kind(), b = value.Kind();
    // The bound is inclusive. A NaN on either side makes the comparison false, so it matches no
    // item.
    if (IsNumeric(a) && IsNumeric(b)) return std::fabs(RValue_ToReal(&item) - RValue_ToReal(&value)) <= g_MathEpsilon;
    if (a != b) return false;
    if (a == VALUE_STRING) return RValue_Text(&item) == RValue_Text(&value);
    return item.i64 == value.i64;
}

// A slider's end as ImGui takes it: within half of int32's range, or of
// float's (NaN gives 0).
int32_t WidgetInt(double v) { return std::clamp(DbgControl_ClampToInt(v), INT32_MIN / 2, INT32_MAX / 2); }
float WidgetFloat(double v)
{
    if (!(v == v)) return 0.0f;
    // Clamped while still a double, because a double beyond float's range has no defined
    // conversion to float.
    return float(std::clamp(v, double(-FLT_MAX / 2), double(FLT_MAX / 2)));
}

// Reads a number directly and converts the other kinds; a failed reference counts as 0.
double RealOf(const Evaluated& e)
{
    if (!e.ok) return 0;
    return e.value.Kind() == VALUE_NUMBER ? e.value.real : RValue_ToReal(&e.value);
}

// Has three forms: with a positive step it slides over step numbers counted from min, otherwise
// over integers or floats directly. For min 10, max 20 and step 2.5, a value of 15 sits at
// position 2 of 0 to 4, and dragging to 3 writes 3 * 2.5 + 10 = 17.5.
class Slider final : public ValueControl {
public:
    Slider(const DbgRef* ref, const char* label, double min, double max, double step, bool integral)
        : ValueControl(ref, label), min(min), max(max), step(step), integral(integral)
    {
    }
    void Widget(const Evaluated& e) override
    {
        const double value = integral ? (e.ok ? RValue_ToInt32(&e.value) : 0) : float(RealOf(e));
        // In the stepped form this finished text is passed as ImGui's format string. It holds no
        // percent sign, so the slider shows the variable's value instead of the step number.
        char text[64];
        if (integral) std::snprintf(text, sizeof text, "%d", DbgControl_ClampToInt(value));
        else std::snprintf(text, sizeof text, "%.3f", value);
        bool changed = false;
        double written = value;
        // A step of 0 or less is a continuous slider (a step of 0 would
        // divide by it). The ends handed to ImGui stay within half the
        // type's range, which its sliders require of every range.
        if (step > 0) {
            // Truncates, so a value between two steps sits on the lower one: with min 0 and step
            // 0.25, 0.6 gives 2.4 and so position 2. The clamp also turns NaN and huge quotients
            // into valid integers.
            int32_t position = DbgControl_ClampToInt((value - min) / step);
            // A max that is not a whole number of steps from min cannot be reached: min 0, max 10
            // and step 3 give last = 3, so the highest value written is 9.
            const int32_t first = 0, last = WidgetInt((max - min) / step);
            changed = ImGui::SliderScalar(hidden.c_str(), ImGuiDataType_S32, &position, &first, &last, text);
            // The integral form truncates min and the offset separately: min 1, step 2.5 and
            // position 3 give 1 + 7 = 8. They are added as doubles, since the sum of two int32
            // values may not fit an int32.
            written = integral ? double(DbgControl_ClampToInt(min)) + double(DbgControl_ClampToInt(position * step)) : float(position * step + min);
        } else if (integral) {
            int32_t n = DbgControl_ClampToInt(value);
            const int32_t lo = WidgetInt(min), hi = WidgetInt(max);
            changed = ImGui::SliderScalar(hidden.c_str(), ImGuiDataType_S32, &n, &lo, &hi, "%d");
            written = n;
        } else {
            float f = float(value);
            const float lo = WidgetFloat(min), hi = WidgetFloat(max);
            changed = ImGui::SliderScalar(hidden.c_str(), ImGuiDataType_Float, &f, &lo, &hi, "%.3f");
            written = f;
        }
        // Written only when the user moves the slider, so drawing alone never rounds or clamps the
        // variable. The result is stored as a number whatever kind the variable held before.
        if (changed) Write(ref, RValue_Number(written));
    }

private:
    double min, max, step;
    bool integral;
};

// Offers a fixed list in one of two forms, told apart by whether values is empty. The list in use
// runs parallel to labels, so an index picked in the combo is also the index of the value to
// write.
class DropDown final : public ValueControl {
public:
    DropDown(const DbgRef* ref, const char* label, std::vector<std::string> labels) : ValueControl(ref, label), labels(std::move(labels)) {}
    ~DropDown() override
    {
        // The entries are this control's own copies, made by DbgControl_DropDownFromValues.
        for (RValue& v : values) ValueFree(&v);
    }
    void MarkValues() const override
    {
        for (const RValue& v : values) GC_MarkRootValue(&v);
    }
    void Widget(const Evaluated& e) override
    {
        // When nothing matches or the reference fails, the first entry is shown, but the variable
        // is not changed by that.
        int current = 0;
        if (e.ok) {
            if (values.empty()) {
                // This form compares exactly, without the epsilon of SameValue: 2.00001 does not
                // select an entry of 2. With duplicates, in either form, the first match wins.
                const double real = RealOf(e);
                for (size_t i = 0; i < integers.size(); ++i)
                    if (double(integers[i]) == real) {
                        current = int(i);
                        break;
                    }
            } else {
                for (size_t i = 0; i < values.size(); ++i)
                    if (SameValue(values[i], e.value)) {
                        current = int(i);
                        break;
                    }
            }
        }
        // ImGui calls this for an entry's text. The pointer handed back refers to a string inside
        // labels, which stays unchanged during the call.
        auto item = [](void* data, int i, const char** text) {
            *text = (*static_cast<const std::vector<std::string>*>(data))[size_t(i)].c_str();
            return true;
        };
        // The last argument limits the opened list to 4 visible entries before it scrolls. Past
        // this line current is an entry the user picked, so it is a valid index into labels and
        // the parallel list.
        if (!ImGui::Combo(hidden.c_str(), &current, item, &labels, int(labels.size()), 4)) return;
        if (values.empty()) {
            Write(ref, RValue_Number(double(integers[size_t(current)])));
        } else {
            RValue chosen = RValue_Unset();
            // Copied because Write frees its argument; passing the stored value itself would
            // destroy the control's own entry.
            ValueCopy(&chosen, &values[size_t(current)]);
            Write(ref, chosen);
        }
    }

    std::vector<std::string> labels;
    std::vector<int64_t> integers;   // the spec form
    std::vector<RValue> values;      // the values form
};

// Read-only, so it also opts out of Copy and Paste: a watched value is not saved, and a pasted key
// with its name does not overwrite it.
class Watch final : public ValueControl {
public:
    using ValueControl::ValueControl;
    void Widget(const Evaluated& e) override
    {
        // Drawn unformatted because a value's text may contain percent signs. The temporary string
        // lives until the end of this statement, which covers the call.
        ImGui::TextUnformatted(e.ok ? RValue_Text(&e.value).c_str() : "Unable to evaluate");
    }
    void SaveJson(json_object*) override {}
    void LoadJson(const char*, json_object*) override {}
};

class Text final : public DbgControl {
public:
    Text(const DbgRef* ref, const char* text, bool separator, float alignment)
        : DbgControl(text ? text : DbgRef_Name(ref), 1), ref(ref), separator(separator), alignment(alignment)
    {
    }
    void Draw() override
    {
        // With a reference its value is shown and the text given serves only as the control's
        // label; without one the label itself is shown.
        const std::string shown = ref ? ValueText(ref) : label;
        if (separator) SeparatorText(shown.c_str());
        else ImGui::TextUnformatted(shown.c_str());
    }

private:
    // The text on a rule across the section, placed by the alignment.
    void SeparatorText(const char* text)
    {
        const ImGuiStyle& style = ImGui::GetStyle();
        const ImVec2 start = ImGui::GetCursorScreenPos();
        const float width = ImGui::GetContentRegionAvail().x;
        const ImVec2 size = ImGui::CalcTextSize(text);
        const float gap = style.ItemSpacing.x;
        // Alignment runs from 0 (left) to 1 (right) over the space left beside the text and its
        // two gaps. With width 200, text 60 and gap 8 that space is 124, so 0.5 puts the text at 8
        // + 62 = 70, centred. Text too wide for the section starts at the left gap.
        const float textX = start.x + gap + alignment * std::max(0.0f, width - size.x - 2 * gap);
        const float lineY = start.y + size.y * 0.5f;
        ImDrawList* list = ImGui::GetWindowDrawList();
        const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Separator);
        // Each half of the rule is drawn only if it has some length, so long text does not get a
        // line running backwards through it.
        if (textX - gap > start.x) list->AddLine(ImVec2(start.x, lineY), ImVec2(textX - gap, lineY), colour);
        if (textX + size.x + gap < start.x + width)
            list->AddLine(ImVec2(textX + size.x + gap, lineY), ImVec2(start.x + width, lineY), colour);
        list->AddText(ImVec2(textX, start.y), ImGui::GetColorU32(ImGuiCol_Text), text);
        // Draw-list calls do not move ImGui's layout cursor, so this reserves the row; without it
        // the next control would be drawn on top.
        ImGui::Dummy(ImVec2(width, size.y));
    }

    const DbgRef* ref;
    bool separator;
    float alignment;
};

// Edits the value as text and writes it back by kind: 2 as a 64-bit integer, 3 as a real, anything
// else as a string.
class TextInput final : public ValueControl {
public:
    TextInput(const DbgRef* ref, const char* label, int32_t kind) : ValueControl(ref, label), kind(kind) {}
    void Widget(const Evaluated& e) override
    {
        const std::string shown = e.value.Kind() == VALUE_UNSET ? std::string("unset") : RValue_Text(&e.value);
        // The buffer is refilled from the variable every frame. That does not disturb typing, as
        // ImGui edits its own copy while the field is active. n is at most 1023, which leaves room
        // for the terminator.
        const size_t n = DbgControl_FitUtf8(shown.c_str(), sizeof buffer);
        std::memcpy(buffer, shown.data(), n);
        buffer[n] = '\0';
        // Without flags this returns true on each edit and does not wait for Enter, so half-typed
        // numbers are parsed and written too.
        if (!ImGui::InputText(hidden.c_str(), buffer, sizeof buffer - 1, 0)) return;
        if (kind == 2) {
            // Starts at 0, so that is what gets written if the parser stores nothing.
            int64_t n64 = 0;
            String_ParseInt64(buffer, &n64);
            Write(ref, RValue_Int64(n64));
        } else if (kind == 3) {
            double real = 0;
            String_ParseReal(buffer, &real);
            Write(ref, RValue_Number(real));
        } else {
            RValue text = RValue_Unset();
            RValue_SetString(&text, buffer);
            Write(ref, text);
        }
    }

private:
    int32_t kind;
    char buffer[1024] = {};
};

class Checkbox final : public ValueControl {
public:
    using ValueControl::ValueControl;
    void Widget(const Evaluated& e) override
    {
        // Reloaded from the variable each frame, so a change made by the script shows at once and
        // a failed reference shows an empty box.
        checked = e.ok && RValue_ToBool(&e.value);
        if (ImGui::Checkbox(hidden.c_str(), &checked)) Write(ref, RValue_Bool(checked));
    }

private:
    bool checked = false;
};

// Edits a packed colour with red in the lowest byte, then green, then blue. For 0x800040FF that is
// red 255, green 64 and blue 0, with 0x80 in the top byte.
class Colour final : public ValueControl {
public:
    using ValueControl::ValueControl;
    void Widget(const Evaluated& e) override
    {
        const uint32_t c = e.ok ? uint32_t(RValue_ToInt32(&e.value)) : 0xFFFFFFFFu;
        float channels[3] = {float(c & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f, float((c >> 16) & 0xFF) / 255.0f};
        if (!ImGui::ColorEdit3(hidden.c_str(), channels, ImGuiColorEditFlags_NoAlpha)) return;
        // The editor has no fourth channel, so the top byte is carried over from the old value;
        // otherwise an edit would clear it.
        uint32_t word = c & 0xFF000000u;
        // The fraction is dropped, not rounded: a channel of 0.5 gives 127.5 and is stored as 127.
        for (int i = 0; i < 3; ++i) word |= uint32_t(DbgControl_ClampToInt(channels[i] * 255.0f) & 0xFF) << (8 * i);
        // Widened from the unsigned word, so a high top byte does not make it negative: 0xFF0000FF
        // is written as 4278190335.
        Write(ref, RValue_Int64(int64_t(word)));
    }
};

class Button final : public DbgControl {
public:
    Button(const DbgRef* ref, const char* label, int32_t width, int32_t height)
        : DbgControl(LabelOr(label, ref), 1), ref(ref), width(width), height(height)
    {
    }
    void Draw() override
    {
        if (!ref) return;
        Evaluated e(ref);
        // A value that evaluates but is not a function disables the button in the same way as a
        // failed reference.
        const bool callable = e.ok && RValue_IsFunction(&e.value);
        ImGui::BeginDisabled(!callable);
        // The button comes first in the condition so that it is drawn even when disabled. A width
        // or height of 0 lets ImGui fit that side to the label.
        if (ImGui::Button(label.c_str(), ImVec2(float(width), float(height))) && callable) DeferredCall_Add(&e.value);
        ImGui::EndDisabled();
    }

private:
    const DbgRef* ref;
    int32_t width, height;
};

class SameLine final : public DbgControl {
public:
    SameLine() : DbgControl("", 1) {}
    // Adds no item of its own but moves the cursor back beside the last one, so it acts on the
    // control drawn next. The -1 selects the style's usual spacing.
    void Draw() override { ImGui::SameLine(0.0f, -1.0f); }
};

// A frame of a sprite as the controls show it: the frame number wrapped into
// the sprite's frames (a negative one counted back from the last), and the
// part of its texture page the cropped image covers.
struct SpriteFrame {
    // Points at the sprite's own name, so the structure is meant for a single draw and not for
    // keeping.
    const char* name = "";
    int32_t frame = 0, count = 0;
    GPUTexture* texture = nullptr;   // null: no page entry or texture to show
    int32_t pageX = 0, pageY = 0, xOffset = 0, yOffset = 0, cropWidth = 0, cropHeight = 0;
};

// False when the index names no sprite with frames.
bool SpriteFrameOf(int32_t index, int32_t frame, SpriteFrame* out)
{
    const CSprite* sprite = Sprite_Get(index);
    // The numFrames test also protects the remainder below from a division by zero.
    if (!sprite || !sprite->frameEntries || sprite->frameEntryCount <= 0 || !sprite->frameEntries[0] || sprite->numFrames <= 0)
        return false;
    out->name = sprite->name ? sprite->name : "";
    out->count = sprite->numFrames;
    // The remainder keeps the sign of frame, hence the correction on the next line. With 4 frames,
    // 9 gives 1, and -1 gives -1 + 4 = 3.
    out->frame = frame % out->count;
    if (out->frame < 0) out->frame += out->count;
    const TexturePageEntry* entry = sprite->FrameEntry(out->frame);
    // Still a success: name, frame and count are filled in, so Sprite can print its caption
    // although there is no image. Callers must test texture before drawing.
    if (!entry) return true;
    GPUTexture* texture = Texture_Get(entry->Get(TexturePageEntry::TEXTURE));
    // Positive dimensions are required here because PageUv divides by them.
    if (!texture || texture->width <= 0 || texture->height <= 0) return true;
    out->texture = texture;
    out->pageX = entry->Get(TexturePageEntry::X);
    out->pageY = entry->Get(TexturePageEntry::Y);
    out->xOffset = entry->Get(TexturePageEntry::X_OFFSET);
    out->yOffset = entry->Get(TexturePageEntry::Y_OFFSET);
    out->cropWidth = entry->Get(TexturePageEntry::CROP_WIDTH);
    out->cropHeight = entry->Get(TexturePageEntry::CROP_HEIGHT);
    return true;
}

// The shown size: the width given, else the cropped width; the height
// given, else the cropped height at the width's scale (none for an empty
// crop).
ImVec2 ShownSize(const SpriteFrame& f, int32_t width, int32_t height)
{
    const int32_t w = width > 0 ? width : f.cropWidth;
    // Multiplied as a double, since height times width may exceed an int32. A 64 by 32 crop shown
    // 128 wide gets height 32 * 128 / 64 = 64.
    const int32_t h = height > 0 ? height : (f.cropWidth > 0 ? DbgControl_ClampToInt(double(f.cropHeight) * w / f.cropWidth) : 0);
    return ImVec2(float(w), float(h));
}

// Turns page pixels into the 0 to 1 coordinates ImGui expects: x 256 on a page 1024 wide is 0.25.
// The frame must have a texture.
ImVec2 PageUv(const SpriteFrame& f, double x, double y)
{
    return ImVec2(float(x / f.texture->width), float(y / f.texture->height));
}

// Red is the lowest byte, as in Colour, but the top byte is used as alpha here: 0x80FFFFFF is
// white at 128/255, about half opaque.
ImVec4 ColourOf(uint32_t c)
{
    return ImVec4(float(c & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f, float((c >> 16) & 0xFF) / 255.0f, float(c >> 24) / 255.0f);
}

// The sprite kinds: a sprite and a frame reference, both moved by a
// section's Copy and Paste.
class SpriteControl : public DbgControl {
public:
    SpriteControl(std::string label, const DbgRef* sprite, const DbgRef* frame, int32_t width, int32_t height)
        : DbgControl(std::move(label), 0), sprite(sprite), frame(frame), width(width), height(height)
    {
    }
    void SaveJson(json_object* object) override
    {
        SaveRef(object, sprite);
        SaveRef(object, frame);
    }
    void LoadJson(const char* key, json_object* value) override
    {
        // The key is tried on both references, so if the two share a name one key sets both.
        LoadRef(key, value, sprite);
        LoadRef(key, value, frame);
    }

protected:
    const DbgRef* sprite;
    const DbgRef* frame;
    int32_t width, height;
};

class Sprite final : public SpriteControl {
public:
    Sprite(const DbgRef* sprite, const DbgRef* frame, const char* label, int32_t width, int32_t height)
        : SpriteControl(LabelOr(label, sprite), sprite, frame, width, height)
    {
    }
    void Draw() override
    {
        ImGui::TextUnformatted(label.c_str());
        ImGui::NextColumn();
        Evaluated s(sprite), f(frame);
        ImGui::BeginDisabled(!s.ok || !f.ok);
        if (s.ok && f.ok) Widget(RValue_ToInt32(&s.value), RValue_ToInt32(&f.value));
        ImGui::EndDisabled();
        ImGui::NextColumn();
    }

private:
    // Kept apart from Draw so that its early returns cannot skip EndDisabled or the closing
    // NextColumn, which would upset the rest of the section.
    void Widget(int32_t index, int32_t number)
    {
        SpriteFrame f;
        if (!SpriteFrameOf(index, number, &f)) return;
        ImGui::Text("%s - frame %d/%d", f.name, f.frame, f.count);
        const ImVec2 size = ShownSize(f, width, height);
        if (!f.texture || size.x <= 0 || size.y <= 0) return;
        const ImVec2 at = ImGui::GetCursorPos();
        ImGui::SetCursorPos(ImVec2(at.x + float(f.xOffset), at.y + float(f.yOffset)));
        // The corners are summed as doubles, so large page positions do not overflow an int.
        ImGui::Image(f.texture, size, PageUv(f, f.pageX, f.pageY), PageUv(f, double(f.pageX) + f.cropWidth, double(f.pageY) + f.cropHeight));
        ImGui::SetCursorPos(ImVec2(at.x + size.x, at.y + size.y));
    }
};

class SpriteButton final : public SpriteControl {
public:
    SpriteButton(const DbgRef* callable, const DbgRef* sprite, const DbgRef* frame, const DbgSpritePart& part)
        : SpriteControl("", sprite, frame, part.width, part.height), callable(callable), part(part)
    {
        // The button shows no text; this label is only hashed into its ImGui ID. It is set in the
        // body because the base constructor took an empty one.
        char text[32];
        std::snprintf(text, sizeof text, "#%p", static_cast<const void*>(this));
        label = text;
    }
    void Draw() override
    {
        Evaluated c(callable), s(sprite), f(frame);
        if (!c.ok || !RValue_IsFunction(&c.value) || !s.ok || !f.ok) {
            ImGui::BeginDisabled(true);
            ImGui::EndDisabled();
            return;
        }
        SpriteFrame shown;
        // Unlike Sprite, which still prints its caption, this draws nothing when the frame has no
        // texture.
        if (!SpriteFrameOf(RValue_ToInt32(&s.value), RValue_ToInt32(&f.value), &shown) || !shown.texture) return;
        // The size comes from the whole cropped image, not from the part, so a smaller part is
        // stretched to fill it.
        const ImVec2 size = ShownSize(shown, width, height);
        // The part of the cropped image: its size given or the rest of the
        // image, cut at the image's right and bottom edges.
        int32_t partWidth = part.partWidth > 0 ? part.partWidth : shown.cropWidth;
        // Added as 64-bit so that a large start plus width cannot overflow. With a crop 100 wide,
        // a part starting at 70 and 50 wide ends at 120 and is cut to 30.
        if (int64_t(part.partX) + partWidth > shown.cropWidth) partWidth = shown.cropWidth - part.partX;
        int32_t partHeight = part.partHeight > 0 ? part.partHeight : shown.cropHeight;
        if (int64_t(part.partY) + partHeight > shown.cropHeight) partHeight = shown.cropHeight - part.partY;
        const ImVec2 at = ImGui::GetCursorPos();
        const float dx = float(shown.xOffset) + (part.partX <= shown.cropWidth ? float(part.partX) : 0.0f);
        const float dy = float(shown.yOffset) + (part.partY <= shown.cropHeight ? float(part.partY) : 0.0f);
        ImGui::SetCursorPos(ImVec2(at.x + dx, at.y + dy));
        const double u = double(shown.pageX) + part.partX, v = double(shown.pageY) + part.partY;
        // ImGui sets SkipItems when a window's contents are not to be processed, for instance
        // while it is collapsed; then no button is submitted and no call is queued.
        if (!ImGui::GetCurrentWindow()->SkipItems &&
            ImGui::ImageButtonEx(ImGui::GetID(label.c_str()), shown.texture, size, PageUv(shown, u, v),
                                 PageUv(shown, u + partWidth, v + partHeight), ImGui::GetStyle().FramePadding, ColourOf(part.background),
                                 ColourOf(part.tint)))
            DeferredCall_Add(&c.value);
        ImGui::SetCursorPos(ImVec2(at.x + size.x, at.y + size.y));
    }

private:
    const DbgRef* callable;
    DbgSpritePart part;
};

} // namespace

// Truncates toward zero, so -2.7 gives -2. The limits are checked first because casting a double
// outside int32's range is undefined, and NaN is caught before them because it fails both
// comparisons.
int32_t DbgControl_ClampToInt(double value)
{
    if (!(value == value)) return 0;
    if (value <= -2147483648.0) return INT32_MIN;
    if (value >= 2147483647.0) return INT32_MAX;
    return int32_t(value);
}

// Splits "label:integer" items at commas; an item without a number takes the previous one plus 1.
// "Low:5,Mid,High:10,Max" gives 5, 6, 10 and 11. Both lists grow together, and a null or empty
// spec still yields one empty label with value 0.
void DbgControl_ParseSpec(const char* spec, std::vector<std::string>* labels, std::vector<int64_t>* values)
{
    int64_t running = 0;
    const std::string text = spec ? spec : "";
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t colon = item.find(':');
        if (colon != std::string::npos) {
            // Counting resumes from this number. A colon with no digits after it restarts at 0.
            running = std::atoi(item.c_str() + colon + 1);
            item.resize(colon);
        }
        labels->push_back(item);
        values->push_back(running);
        ++running;
        // Tested after the item is stored, so a trailing comma adds one more entry with an empty
        // label.
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
}

// Returns how many bytes of the text fit in size with room for a terminator, never splitting a
// character. Size must be at least 1. For "ab€", 5 bytes long, and size 4 it starts at 3, finds a
// continuation byte there and returns 2, dropping the whole sign.
size_t DbgControl_FitUtf8(const char* text, size_t size)
{
    size_t n = std::strlen(text);
    if (n < size) return n;
    n = size - 1;
    // Back off continuation bytes to the start of the character cut.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

std::unique_ptr<DbgControl> DbgControl_Slider(const DbgRef* ref, const char* label, double min, double max, double step, bool integral)
{
    return std::make_unique<Slider>(ref, label, min, max, step, integral);
}

std::unique_ptr<DbgControl> DbgControl_DropDownFromSpec(const DbgRef* ref, const char* label, const char* spec)
{
    std::vector<std::string> labels;
    std::vector<int64_t> integers;
    DbgControl_ParseSpec(spec, &labels, &integers);
    auto d = std::make_unique<DropDown>(ref, label, std::move(labels));
    // Filling integers and leaving values empty is what selects the spec form in DropDown's
    // Widget.
    d->integers = std::move(integers);
    return d;
}

std::unique_ptr<DbgControl> DbgControl_DropDownFromValues(const DbgRef* ref, const char* label, const std::vector<const RValue*>& values,
                                                          const std::vector<std::string>& labels)
{
    // Sized by the values, so each has an entry: missing labels stay blank and surplus ones are
    // dropped. An empty list gives a combo with nothing to pick.
    std::vector<std::string> shown(values.size());
    for (size_t i = 0; i < values.size() && i < labels.size(); ++i) shown[i] = labels[i];
    auto d = std::make_unique<DropDown>(ref, label, std::move(shown));
    // The values are the control's: the collector keeps them while the tree
    // holds it.
    GC_AddRootScanner(DebugView_MarkValues);
    for (const RValue* v : values) {
        RValue copy = RValue_Unset();
        // The control gets its own copy, so the caller's pointers are needed only during this
        // call.
        ValueCopy(&copy, v);
        d->values.push_back(copy);
    }
    return d;
}

std::unique_ptr<DbgControl> DbgControl_Watch(const DbgRef* ref, const char* label) { return std::make_unique<Watch>(ref, label); }

std::unique_ptr<DbgControl> DbgControl_Text(const DbgRef* ref, const char* text) { return std::make_unique<Text>(ref, text, false, 0.0f); }

// Shares the Text class with DbgControl_Text; the true flag draws the rule, and only then does the
// alignment matter.
std::unique_ptr<DbgControl> DbgControl_TextSeparator(const DbgRef* ref, const char* text, float alignment)
{
    return std::make_unique<Text>(ref, text, true, alignment);
}

std::unique_ptr<DbgControl> DbgControl_TextInput(const DbgRef* ref, const char* label, int32_t kind)
{
    return std::make_unique<TextInput>(ref, label, kind);
}

std::unique_ptr<DbgControl> DbgControl_Checkbox(const DbgRef* ref, const char* label) { return std::make_unique<Checkbox>(ref, label); }

std::unique_ptr<DbgControl> DbgControl_Colour(const DbgRef* ref, const char* label) { return std::make_unique<Colour>(ref, label); }

std::unique_ptr<DbgControl> DbgControl_Button(const DbgRef* ref, const char* label, int32_t width, int32_t height)
{
    return std::make_unique<Button>(ref, label, width, height);
}

std::unique_ptr<DbgControl> DbgControl_SameLine() { return std::make_unique<SameLine>(); }

std::unique_ptr<DbgControl> DbgControl_Sprite(const DbgRef* sprite, const DbgRef* frame, const char* label, int32_t width, int32_t height)
{
    return std::make_unique<Sprite>(sprite, frame, label, width, height);
}

// The part is copied into the control, but the three references are kept as pointers and must
// outlive it.
std::unique_ptr<DbgControl> DbgControl_SpriteButton(const DbgRef* callable, const DbgRef* sprite, const DbgRef* frame,
                                                    const DbgSpritePart& part)
{
    return std::make_unique<SpriteButton>(callable, sprite, frame, part);
}
