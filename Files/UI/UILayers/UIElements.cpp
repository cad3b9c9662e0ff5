// UI elements as data: element structs read with their required and
// optional keys, flex keys and the check for unknown members, and the
// structs they write back.
#include "Files/UI/UILayers/UIElements.h"
#include "Files/Graphics/Graphics.h"
#include "Files/Sequences/Sequences.h"
#include "Files/World/World.h"

#include <cstring>
#include <memory>

namespace {

// The position in this table is the anchor number kept in FlexProperties: "TopLeft" is 0 and
// "Custom" is 9. Reading and writing both use it, so reordering the names changes what stored
// numbers mean.
const char* const kAnchorNames[] = {"TopLeft",    "TopCentre",    "TopRight",    "MiddleLeft",  "MiddleCentre",
                                    "MiddleRight", "BottomLeft", "BottomCentre", "BottomRight", "Custom"};
// Must equal the number of names above: a larger value would read past the table, a smaller one
// would refuse the last names.
constexpr int kAnchorCount = 10;

// The running built-in's name, for reference errors.
const char* RunningBuiltin() { return g_CurrentFunction && g_CurrentFunction->name ? g_CurrentFunction->name : "Unknown Function"; }

// Reads an element struct's keys, noting each one it finds.
class KeyReader {
public:
    // Neither pointer is owned. The key list belongs to the caller, which goes on to compare it
    // with the struct's members once reading is done.
    KeyReader(CScriptObject* s, UIElementKeySet* keys) : s_(s), keys_(keys) {}

    // The member of the key, noted as consumed; null when absent.
    RValue* Find(const char* name)
    {
        const int slot = Variable_FindSlot(name);
        if (slot < 0 || !s_->m_members) return nullptr;
        RValue* cell = SlotMap_Find(s_->m_members, slot);
        // An unset cell counts as absent, just as the check for unknown members skips it.
        if (!cell || cell->Kind() == VALUE_UNSET) return nullptr;
        Consume(name);
        return cell;
    }
    void Consume(const char* name)
    {
        // Each name is kept once, however often it is read.
        for (const std::string& k : *keys_)
            if (k == name) return;
        keys_->push_back(name);
    }
    RValue* Required(const char* name)
    {
        // The error names the missing key, and the null is still returned, so callers have to test
        // for it.
        RValue* v = Find(name);
        if (!v) Error_Raise("Required key '%s' missing in flexpanel struct", name);
        return v;
    }
    std::string RequiredString(const char* name)
    {
        RValue* v = Required(name);
        // The Arg_ getters take an argument array and an index; a single member is passed as an
        // array of one, at index 0.
        const char* text = v ? Arg_GetString(v, 0) : nullptr;
        // A std::string cannot be built from a null pointer, so a missing text becomes an empty
        // one.
        return text ? text : "";
    }
    int32_t Int(const char* name, int32_t fallback)
    {
        RValue* v = Find(name);
        // The fallback stands in only for an absent key; a member that is present goes through the
        // usual argument conversion.
        return v ? Arg_GetInt32(v, 0) : fallback;
    }
    float Real(const char* name, double fallback)
    {
        RValue* v = Find(name);
        return float(v ? Arg_GetReal(v, 0) : fallback);
    }
    bool Bool(const char* name, bool fallback)
    {
        RValue* v = Find(name);
        return v ? Arg_GetBool(v, 0) : fallback;
    }
    // A required asset reference of the family, checked against its table.
    int32_t Asset(const char* name, int tag)
    {
        RValue* v = Required(name);
        // A missing key gives -1, and the table checks below are skipped.
        if (!v) return -1;
        const int32_t index = Arg_GetRefIndex(v, 0, tag);
        // Each family is checked against its own table. A tag not listed here is passed through
        // with no check on the index.
        switch (tag) {
        case REFTAG_OBJECT:
            if (!ObjectType_Find(index)) Error_Raise("%s argument %d invalid reference to (%s) - requested %d", RunningBuiltin(), 1,
                                                     RefType_GetName(tag), index);
            break;
        case REFTAG_FONT:
            if (!Font_Exists(index)) Error_Raise("%s argument %d invalid reference to (%s) - requested %d", RunningBuiltin(), 1,
                                                 RefType_GetName(tag), index);
            break;
        case REFTAG_SPRITE:
            if (!Sprite_Get(index)) Arg_RaiseInvalidRef(0, tag, index, Sprite_Count());
            break;
        case REFTAG_SEQUENCE:
            // The range is tested first so that Sequence_Get is only asked for an index inside the
            // table.
            if (index < 0 || index >= Sequences_Count() || !Sequence_Get(index)) Arg_RaiseInvalidRef(0, tag, index, Sequences_Count());
            break;
        default: break;
        }
        return index;
    }

    // Reads the layout keys shared by all element kinds. FlexToStruct writes the same names, so a
    // key added to one has to be added to the other.
    FlexProperties Flex()
    {
        FlexProperties f;
        f.visible = Bool("flexVisible", true);
        // Without the key the anchor keeps the default of FlexProperties.
        if (RValue* v = Find("flexAnchor")) {
            const char* text = Arg_GetString(v, 0);
            int found = -1;
            for (int i = 0; i < kAnchorCount && text; ++i)
                if (std::strcmp(kAnchorNames[i], text) == 0) found = i;
            if (found < 0) Error_Raise("Invalid enum constant '%s' in flexpanel struct", text ? text : "");
            else f.anchor = found;
        }
        f.stretchWidth = Bool("flexStretchWidth", false);
        f.stretchHeight = Bool("flexStretchHeight", false);
        f.tileHorizontal = Bool("flexTileHorizontal", false);
        f.tileVertical = Bool("flexTileVertical", false);
        f.keepAspect = Bool("flexStretchKeepAspect", false);
        return f;
    }

private:
    CScriptObject* s_;
    UIElementKeySet* keys_;
};

// Other object kinds, such as arrays or methods, share VALUE_OBJECT, so the object's own kind has
// to be tested as well.
bool IsStruct(const RValue* v) { return v->Kind() == VALUE_OBJECT && v->obj && v->obj->m_kind == OBJKIND_STRUCT; }

// Struct members of the written-back form.
void SetReal(CScriptObject* s, const char* name, double value) { s->SetMemberReal(name, value); }
void SetBool(CScriptObject* s, const char* name, bool value) { s->SetMemberBool(name, value); }
void SetRef(CScriptObject* s, const char* name, int tag, int32_t index)
{
    const RValue ref = RValue_Ref(tag, index);
    s->SetMember(name, &ref, VALUE_FLAG_ENUMERABLE | VALUE_FLAG_CONFIGURABLE | VALUE_FLAG_WRITABLE);
}

void FlexToStruct(const FlexProperties& f, CScriptObject* s)
{
    SetBool(s, "flexVisible", f.visible);
    // The range test keeps a number outside the table from indexing it; such an anchor is written
    // as "TopLeft".
    s->SetMemberString("flexAnchor", f.anchor >= 0 && f.anchor < kAnchorCount ? kAnchorNames[f.anchor] : "TopLeft");
    SetBool(s, "flexStretchWidth", f.stretchWidth);
    SetBool(s, "flexStretchHeight", f.stretchHeight);
    SetBool(s, "flexTileHorizontal", f.tileHorizontal);
    SetBool(s, "flexTileVertical", f.tileVertical);
    SetBool(s, "flexStretchKeepAspect", f.keepAspect);
}

// The offset and scale keys every element kind has after its prefix
// ("instance", "sprite", "sequence", "text").
template <typename Element>
void ReadPlacement(KeyReader& r, const std::string& prefix, Element* e)
{
    // The key is the prefix joined to a fixed ending, so "sprite" reads "spriteOffsetX". Offsets
    // default to 0 and scales to 1, which leaves an element unmoved and at its own size.
    e->x = r.Real((prefix + "OffsetX").c_str(), 0);
    e->y = r.Real((prefix + "OffsetY").c_str(), 0);
    e->scaleX = r.Real((prefix + "ScaleX").c_str(), 1);
    e->scaleY = r.Real((prefix + "ScaleY").c_str(), 1);
}

// The counterpart of ReadPlacement: same prefixes and endings, so the written struct can be read
// again.
template <typename Element>
void WritePlacement(CScriptObject* s, const std::string& prefix, const Element& e)
{
    SetReal(s, (prefix + "OffsetX").c_str(), e.x);
    SetReal(s, (prefix + "OffsetY").c_str(), e.y);
    SetReal(s, (prefix + "ScaleX").c_str(), e.scaleX);
    SetReal(s, (prefix + "ScaleY").c_str(), e.scaleY);
}

CScriptObject* NewStruct(RValue* out)
{
    *out = RValue_Undefined();
    // If no struct can be made, out stays undefined and null is returned, at which the ToStruct
    // methods stop.
    CScriptObject* s = Struct_New();
    if (s) *out = FlexPanel_ObjectValue(s);
    return s;
}

UIElement* ReadInstance(KeyReader& r)
{
    // The unique_ptr frees the half-read element on an early return; only release() at the end
    // hands it to the caller.
    auto e = std::make_unique<UIInstanceElement>();
    e->flex = r.Flex();
    e->order = r.Int("elementOrder", 0);
    e->objectIndex = r.Asset("instanceObjectIndex", REFTAG_OBJECT);
    // ToStruct writes this key, but its value is not read. Noting it as consumed lets a
    // written-back struct pass the check for unknown members.
    r.Consume("instanceId");
    if (RValue* v = r.Find("instanceVariables")) {
        if (!IsStruct(v)) {
            Error_Raise("flexpanel element data must be a struct");
            return nullptr;
        }
        // The element keeps a struct of its own, so members the script later adds to or sets on
        // the one it passed in do not appear here.
        CScriptObject* copy = Struct_New();
        if (copy) {
            copy->CopyFrom(v->obj, false);
            e->variables = copy;
            // The element is not itself a script object, so its struct is registered as a root to
            // keep it from being collected. The destructor gives the root up again.
            GCRoots_Add(copy);
        }
    }
    // Accepted but not read, for the same reason as instanceId.
    r.Consume("elementId");
    ReadPlacement(r, "instance", e.get());
    e->imageSpeed = r.Real("instanceImageSpeed", 1);
    e->imageIndex = r.Real("instanceImageIndex", 1);
    // The conversion from signed to unsigned keeps the bits: -1 becomes 0xFFFFFFFF.
    e->colour = uint32_t(r.Int("instanceColour", 0));
    e->angle = r.Real("instanceAngle", 0);
    return e.release();
}

// Sprites and sequences share one element type and one set of key endings; the flag picks the
// prefix, the reference family and the one key that differs.
UIElement* ReadAsset(KeyReader& r, bool sprite)
{
    auto e = std::make_unique<UIAssetElement>(sprite);
    const std::string p = sprite ? "sprite" : "sequence";
    auto key = [&](const char* suffix) { return p + suffix; };
    e->flex = r.Flex();
    e->order = r.Int("elementOrder", 0);
    e->asset = r.Asset(key("Index").c_str(), sprite ? REFTAG_SPRITE : REFTAG_SEQUENCE);
    ReadPlacement(r, p, e.get());
    e->colour = uint32_t(r.Int(key("Colour").c_str(), 0));
    e->speed = r.Real(key("ImageSpeed").c_str(), 1);
    e->speedType = r.Int(key("SpeedType").c_str(), 0);
    // The two kinds name this key differently, so it cannot be built from the prefix and an
    // ending.
    e->position = r.Real(sprite ? "spriteImageIndex" : "sequenceHeadPosition", 0);
    e->angle = r.Real(key("Angle").c_str(), 0);
    r.Consume("elementId");
    return e.release();
}

UIElement* ReadText(KeyReader& r)
{
    auto e = std::make_unique<UITextElement>();
    e->flex = r.Flex();
    e->order = r.Int("elementOrder", 0);
    e->font = r.Asset("textFontIndex", REFTAG_FONT);
    ReadPlacement(r, "text", e.get());
    e->angle = r.Real("textAngle", 0);
    e->colour = uint32_t(r.Int("textColour", 0));
    e->originX = r.Real("textOriginX", 0);
    e->originY = r.Real("textOriginY", 0);
    e->origin = r.Int("textOrigin", 0);
    // Apart from the type, the text and the font are the only keys a text element must have; the
    // others fall back to defaults.
    e->text = r.RequiredString("textText");
    e->alignment = r.Int("textAlignment", 0);
    e->charSpacing = r.Real("textCharacterSpacing", 0);
    e->lineSpacing = r.Real("textLineSpacing", 0);
    e->paragraphSpacing = r.Real("textParagraphSpacing", 0);
    e->frameWidth = r.Real("textFrameWidth", 0);
    e->frameHeight = r.Real("textFrameHeight", 0);
    e->wrap = r.Bool("textWrap", false);
    // Read as a number and reduced to a yes or no: 0 is false and any other number, such as 2, is
    // true.
    e->wrapMode = r.Int("textWrapMode", 0) != 0;
    r.Consume("elementId");
    return e.release();
}

} // namespace

UIInstanceElement::~UIInstanceElement()
{
    // Pairs with the GCRoots_Add made when the variables were read; an element without variables
    // registered nothing.
    if (variables) GCRoots_Release(variables);
}

void UIInstanceElement::ToStruct(RValue* out) const
{
    CScriptObject* s = NewStruct(out);
    if (!s) return;
    s->SetMemberString("type", "Instance");
    FlexToStruct(flex, s);
    SetReal(s, "elementOrder", order);
    SetRef(s, "instanceObjectIndex", REFTAG_OBJECT, objectIndex);
    // The member is written even when the element has no variables, as an empty struct. Otherwise
    // it is a fresh copy, so a script that sets members on the result does not alter the element.
    CScriptObject* vars = Struct_New();
    if (vars) {
        const RValue v = FlexPanel_ObjectValue(vars);
        s->SetMember("instanceVariables", &v, VALUE_FLAG_ENUMERABLE | VALUE_FLAG_CONFIGURABLE | VALUE_FLAG_WRITABLE);
        if (variables) vars->CopyFrom(variables, false);
    }
    WritePlacement(s, "instance", *this);
    SetReal(s, "instanceImageSpeed", imageSpeed);
    SetReal(s, "instanceImageIndex", imageIndex);
    // Written as a signed number, the form in which ReadInstance takes it: 0xFFFFFFFF goes out as
    // -1 and comes back as the same bits.
    SetReal(s, "instanceColour", double(int32_t(colour)));
    SetReal(s, "instanceAngle", angle);
    // Reports the instance made for this element. Reading the struct back ignores it, so it does
    // not tie a new element to that instance.
    SetRef(s, "instanceId", REFTAG_INSTANCE, createdInstanceId);
    SetReal(s, "elementId", roomElementId);
}

void UIAssetElement::ToStruct(RValue* out) const
{
    CScriptObject* s = NewStruct(out);
    if (!s) return;
    const std::string p = sprite ? "sprite" : "sequence";
    auto key = [&](const char* suffix) { return (p + suffix); };
    s->SetMemberString("type", sprite ? "Sprite" : "Sequence");
    // Each kind gets elementId once: sequences here, sprites at the end.
    if (!sprite) SetReal(s, "elementId", roomElementId);
    FlexToStruct(flex, s);
    SetReal(s, "elementOrder", order);
    SetRef(s, key("Index").c_str(), sprite ? REFTAG_SPRITE : REFTAG_SEQUENCE, asset);
    WritePlacement(s, p, *this);
    SetReal(s, key("Colour").c_str(), colour);
    SetReal(s, key("ImageSpeed").c_str(), speed);
    SetReal(s, key("SpeedType").c_str(), speedType);
    SetReal(s, sprite ? "spriteImageIndex" : "sequenceHeadPosition", position);
    SetReal(s, key("Angle").c_str(), angle);
    if (sprite) SetReal(s, "elementId", roomElementId);
}

void UITextElement::ToStruct(RValue* out) const
{
    CScriptObject* s = NewStruct(out);
    if (!s) return;
    s->SetMemberString("type", "Text");
    SetReal(s, "elementId", roomElementId);
    SetReal(s, "elementOrder", order);
    FlexToStruct(flex, s);
    SetRef(s, "textFontIndex", REFTAG_FONT, font);
    WritePlacement(s, "text", *this);
    SetReal(s, "textAngle", angle);
    SetReal(s, "textColour", colour);
    SetReal(s, "textOriginX", originX);
    SetReal(s, "textOriginY", originY);
    SetReal(s, "textOrigin", origin);
    s->SetMemberString("textText", text.c_str());
    SetReal(s, "textAlignment", alignment);
    SetReal(s, "textCharacterSpacing", charSpacing);
    SetReal(s, "textLineSpacing", lineSpacing);
    SetReal(s, "textParagraphSpacing", paragraphSpacing);
    SetReal(s, "textFrameWidth", frameWidth);
    SetReal(s, "textFrameHeight", frameHeight);
    SetBool(s, "textWrap", wrap);
    // Goes out as a bool although the reader asks for a number, which loses nothing because only
    // zero or non-zero matters there.
    SetBool(s, "textWrapMode", wrapMode);
}

// Builds the element named by "type" and returns it to the caller, who then owns it, or null on an
// error. The reader functions and the final check share one key list: whatever a reader looked up
// and found, or explicitly consumed, is allowed.
UIElement* UIElement_FromStruct(CScriptObject* description)
{
    UIElementKeySet keys;
    KeyReader r(description, &keys);
    const std::string type = r.RequiredString("type");
    std::unique_ptr<UIElement> e;
    if (type == "Instance") e.reset(ReadInstance(r));
    else if (type == "Sequence") e.reset(ReadAsset(r, false));
    else if (type == "Sprite") e.reset(ReadAsset(r, true));
    else if (type == "Text") e.reset(ReadText(r));
    else {
        Error_Raise("Unknown layer element type '%s' in flexpanel element data", type.c_str());
        return nullptr;
    }
    // A reader returns null after raising its own error, as ReadInstance does for variables that
    // are not a struct.
    if (!e) return nullptr;
    // Every member must have been read by one of the readers.
    const SlotMap* members = description->m_members;
    // The members sit in a hash table with gaps, so the loop runs over its capacity and skips
    // entries that are empty or unset.
    for (int i = 0; members && i < members->capacity; ++i) {
        const SlotMapEntry& m = members->entries[i];
        if (m.hash == 0 || !m.cell || m.cell->Kind() == VALUE_UNSET) continue;
        const char* name = Variable_GetName(m.id);
        if (!name) continue;
        bool consumed = false;
        for (const std::string& k : keys) consumed = consumed || k == name;
        // A misspelt key such as "spriteColor" is refused instead of quietly leaving the default
        // in place, and so is a key of another kind, such as "textWrap" on a sprite. The finished
        // element is freed on this return.
        if (!consumed) {
            Error_Raise("Unknown property '%s' in flexpanel element data", name);
            return nullptr;
        }
    }
    return e.release();
}
