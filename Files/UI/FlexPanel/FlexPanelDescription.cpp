// Node descriptions: a struct (or JSON text of one) that gives a node its
// style, name, data and children in one go, and the same struct written back
// from a node (flexpanel_create_node, flexpanel_node_get_struct).
#include "Files/UI/FlexPanel/FlexPanel.h"
#include "Files/StdLib/StdLib.h"

#include <json-c/json.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Descriptions nested deeper than this are refused.
constexpr int kMaxDescriptionDepth = 256;

// One spelling of an enumerator. The value is the enumerator's own number from FlexLayout.h,
// because ApplyEnumKey casts it straight to the enum; renumbering an enum there means changing the
// rows here.
struct NameRow {
    const char* name;
    int value;
};
struct NameTable {
    // Points at a static row array and doesn't own it. Table() deduces the count from the array's
    // size, so adding a row needs no other change.
    const NameRow* rows;
    int count;
};
template <int N>
constexpr NameTable Table(const NameRow (&rows)[N])
{
    return {rows, N};
}

// Two rows may share a value: reading accepts both spellings, while NameOf answers with the
// earlier one. Here 4 is written back as "stretch", since "initial" comes last, so row order
// matters for output.
const NameRow kAlignRows[] = {{"auto", 0},          {"stretch", 4},       {"center", 2},
                              {"flex-start", 1},    {"flex-end", 3},      {"space-between", 6},
                              {"space-around", 7},  {"space-evenly", 8},  {"initial", 4}};
const NameRow kPositionTypeRows[] = {{"static", 0}, {"relative", 1}, {"absolute", 2}};
const NameRow kDirectionRows[] = {{"ltr", 1}, {"rtl", 2}, {"inherit", 0}};
// For 0 the earlier row is "initial", but WriteNode leaves the wrap key out when the value is
// FLEX_WRAP_NO_WRAP, so that spelling is not written back.
const NameRow kWrapRows[] = {{"initial", 0}, {"no-wrap", 0}, {"wrap", 1}, {"wrap-reverse", 2}};
const NameRow kDisplayRows[] = {{"flex", 0}, {"none", 1}};
const NameRow kJustifyRows[] = {{"flex-start", 0},   {"flex-end", 2},     {"center", 1},
                                {"space-between", 3}, {"space-around", 4}, {"space-evenly", 5}};
const NameRow kFlowRows[] = {{"row", 2}, {"row-reverse", 3}, {"column", 0}, {"column-reverse", 1}};

const NameTable kAlign = Table(kAlignRows);
const NameTable kPositionType = Table(kPositionTypeRows);
const NameTable kDirection = Table(kDirectionRows);
const NameTable kWrap = Table(kWrapRows);
const NameTable kDisplay = Table(kDisplayRows);
const NameTable kJustify = Table(kJustifyRows);
const NameTable kFlow = Table(kFlowRows);

// -1 when the text names no row (byte for byte, case included).
int LookUp(const NameTable& table, const char* text)
{
    // ReadText may hand over null, which strcmp must not be given; it counts as a text that names
    // no row.
    if (!text) return -1;
    for (int i = 0; i < table.count; ++i)
        if (std::strcmp(table.rows[i].name, text) == 0) return table.rows[i].value;
    return -1;
}

// The first row's name for the value; "" when no row has it.
const char* NameOf(const NameTable& table, int value)
{
    for (int i = 0; i < table.count; ++i)
        if (table.rows[i].value == value) return table.rows[i].name;
    return "";
}

// Kept outside the call because Apply reports through a bool only. The text is not cleared between
// calls, so it means something only right after a call that met an unknown key.
struct DescriptionState {
    // The message of the last unknown key met.
    std::string pendingUnknown;
};
DescriptionState s_description;

// Values of any kind read as a number, a text or a flag the way built-in
// arguments are.
double ReadReal(const RValue* v) { return v->Kind() == VALUE_NUMBER ? v->real : RValue_ToReal(v); }
// The Arg_ readers take an argument array and a position; a single value is passed as an array of
// one, at position 0.
const char* ReadText(const RValue* v) { return Arg_GetString(v, 0); }
bool ReadBool(const RValue* v) { return Arg_GetBool(v, 0); }

// VALUE_OBJECT also covers objects that are not structs, so the object's own kind is checked too,
// after the null test that makes reading it possible.
bool IsPlainStruct(const RValue* v)
{
    return v->Kind() == VALUE_OBJECT && v->obj && v->obj->m_kind == OBJKIND_STRUCT;
}

// A length: a number is points; a text is read as a number from its start
// (strtod's rules; none reads 0), a "%" right behind it making percent.
// With allowAuto, a text beginning with the letters auto is auto.
FlexValue ReadLength(const RValue* v, bool allowAuto)
{
    if (v->Kind() == VALUE_STRING) {
        const char* text = RValue_StringText(v);
        if (!text) text = "";
        // Tested before strtod, which would find no number in "auto" and give 0 points. Only four
        // letters are compared, so "automatic" is auto as well.
        if (allowAuto && std::strncmp(text, "auto", 4) == 0) return {FlexLayout_Undefined(), FLEX_UNIT_AUTO};
        char* end = nullptr;
        const double d = std::strtod(text, &end);
        // strtod leaves end on the first character it did not use: "50%" gives 50 percent, "50 %"
        // gives 50 points because end is on the space, and "%" alone gives 0 percent. Without a
        // number end stays at the start of the text, so reading it is valid there too.
        return {float(d), *end == '%' ? FLEX_UNIT_PERCENT : FLEX_UNIT_POINT};
    }
    return {float(ReadReal(v)), FLEX_UNIT_POINT};
}

// Looks the text up in the key's table and sets the field only on a match. A text that names no
// row leaves the node's current value and is not reported; only unknown keys are, in Apply.
void ApplyEnumKey(FlexNode* node, FlexKey key, const RValue* v)
{
    const char* text = ReadText(v);
    int value = -1;
    switch (key) {
    case FK_ALIGN_CONTENT:
        if ((value = LookUp(kAlign, text)) >= 0) FlexLayout_SetAlignContent(node, FlexAlign(value));
        break;
    case FK_ALIGN_ITEMS:
        if ((value = LookUp(kAlign, text)) >= 0) FlexLayout_SetAlignItems(node, FlexAlign(value));
        break;
    case FK_ALIGN_SELF:
        if ((value = LookUp(kAlign, text)) >= 0) FlexLayout_SetAlignSelf(node, FlexAlign(value));
        break;
    case FK_DISPLAY:
        if ((value = LookUp(kDisplay, text)) >= 0) FlexLayout_SetDisplay(node, FlexDisplay(value));
        break;
    case FK_FLEX_DIRECTION:
        if ((value = LookUp(kFlow, text)) >= 0) FlexLayout_SetFlexDirection(node, FlexFlow(value));
        break;
    case FK_FLEX_WRAP:
        if ((value = LookUp(kWrap, text)) >= 0) FlexLayout_SetFlexWrap(node, FlexWrap(value));
        break;
    case FK_JUSTIFY_CONTENT:
        if ((value = LookUp(kJustify, text)) >= 0) FlexLayout_SetJustifyContent(node, FlexJustify(value));
        break;
    case FK_DIRECTION:
        if ((value = LookUp(kDirection, text)) >= 0) FlexLayout_SetDirection(node, FlexDirection(value));
        break;
    // Both keys choose the position type. Offsets come in through the separate left to vertical
    // keys in ApplyStyleKey.
    case FK_POSITION:
    case FK_POSITION_TYPE:
        if ((value = LookUp(kPositionType, text)) >= 0) FlexLayout_SetPositionType(node, FlexPositionType(value));
        break;
    default: break;
    }
}

// Style keys by edge: margins, paddings, borders and positions each start
// at their left key and follow the edge order left, right, top, bottom,
// start, end, horizontal, vertical, all.
const FlexEdge kKeyEdges[] = {FLEX_EDGE_LEFT,  FLEX_EDGE_RIGHT, FLEX_EDGE_TOP,        FLEX_EDGE_BOTTOM, FLEX_EDGE_START,
                              FLEX_EDGE_END,   FLEX_EDGE_HORIZONTAL, FLEX_EDGE_VERTICAL, FLEX_EDGE_ALL};

// Applies one style or name key; false for a slot that is none of them.
bool ApplyStyleKey(FlexNode* node, FlexNodeContext* context, FlexKey key, const RValue* v)
{
    switch (key) {
    case FK_ALIGN_CONTENT: case FK_ALIGN_ITEMS: case FK_ALIGN_SELF: case FK_DISPLAY: case FK_FLEX_DIRECTION:
    case FK_FLEX_WRAP: case FK_JUSTIFY_CONTENT: case FK_DIRECTION: case FK_POSITION: case FK_POSITION_TYPE:
        ApplyEnumKey(node, key, v);
        return true;
    case FK_ASPECT_RATIO: FlexLayout_SetAspectRatio(node, float(ReadReal(v))); return true;
    case FK_FLEX: FlexLayout_SetFlex(node, float(ReadReal(v))); return true;
    case FK_FLEX_GROW: FlexLayout_SetFlexGrow(node, float(ReadReal(v))); return true;
    case FK_FLEX_SHRINK: FlexLayout_SetFlexShrink(node, float(ReadReal(v))); return true;
    // A number that is NaN, or a text such as "nan" that strtod reads as one, would arrive as NaN
    // points; it is turned into a plainly undefined basis. Auto also carries NaN but has a meaning
    // of its own, so its unit is kept.
    case FK_FLEX_BASIS: {
        FlexValue basis = ReadLength(v, true);
        if (basis.unit != FLEX_UNIT_AUTO && std::isnan(basis.value)) basis = {FlexLayout_Undefined(), FLEX_UNIT_UNDEFINED};
        FlexLayout_SetFlexBasis(node, basis);
        return true;
    }
    case FK_GAP_COLUMN: FlexLayout_SetGap(node, FLEX_GUTTER_COLUMN, {float(ReadReal(v)), FLEX_UNIT_POINT}); return true;
    case FK_GAP_ROW:
    case FK_ROW_GAP: FlexLayout_SetGap(node, FLEX_GUTTER_ROW, {float(ReadReal(v)), FLEX_UNIT_POINT}); return true;
    case FK_GAP: FlexLayout_SetGap(node, FLEX_GUTTER_ALL, {float(ReadReal(v)), FLEX_UNIT_POINT}); return true;
    // Has no edge of its own in the layout library: it writes the physical left and right edges,
    // whatever the text direction. It sits right after FK_MARGIN in FlexKey, outside the range
    // handled below, so it needs this case.
    case FK_MARGIN_INLINE: {
        const FlexValue length = ReadLength(v, false);
        FlexLayout_SetMargin(node, FLEX_EDGE_LEFT, length);
        FlexLayout_SetMargin(node, FLEX_EDGE_RIGHT, length);
        return true;
    }
    // The eight keys must stay consecutive in FlexKey and in the order of kKeyEdges, since the
    // difference to FK_LEFT is the index: 0 for left up to 7 for vertical.
    case FK_LEFT: case FK_RIGHT: case FK_TOP: case FK_BOTTOM: case FK_START: case FK_END: case FK_HORIZONTAL:
    case FK_VERTICAL:
        FlexLayout_SetPosition(node, kKeyEdges[key - FK_LEFT], ReadLength(v, false));
        return true;
    case FK_MIN_WIDTH: FlexLayout_SetMinSize(node, 0, ReadLength(v, false)); return true;
    case FK_MAX_WIDTH: FlexLayout_SetMaxSize(node, 0, ReadLength(v, false)); return true;
    case FK_MIN_HEIGHT: FlexLayout_SetMinSize(node, 1, ReadLength(v, false)); return true;
    case FK_MAX_HEIGHT: FlexLayout_SetMaxSize(node, 1, ReadLength(v, false)); return true;
    case FK_WIDTH: FlexLayout_SetSize(node, 0, ReadLength(v, true)); return true;
    case FK_HEIGHT: FlexLayout_SetSize(node, 1, ReadLength(v, true)); return true;
    case FK_NAME: FlexNodeContext::SetName(context, ReadText(v)); return true;
    default: break;
    }
    // Relies on the margin keys standing together in kKeyEdges order. FK_MARGIN_TOP lies 2 past
    // FK_MARGIN_LEFT, and kKeyEdges[2] is the top edge; FK_MARGIN lies 8 past it, which is the
    // entry for all edges.
    if (key >= FK_MARGIN_LEFT && key <= FK_MARGIN) {
        FlexLayout_SetMargin(node, kKeyEdges[key - FK_MARGIN_LEFT], ReadLength(v, false));
        return true;
    }
    if (key >= FK_PADDING_LEFT && key <= FK_PADDING) {
        FlexLayout_SetPadding(node, kKeyEdges[key - FK_PADDING_LEFT], ReadLength(v, false));
        return true;
    }
    if (key >= FK_BORDER_LEFT && key <= FK_BORDER_WIDTH) {
        // FK_BORDER_WIDTH lies 9 past FK_BORDER_LEFT, one beyond the last entry of kKeyEdges, so
        // it is mapped by hand to the same edge as FK_BORDER.
        const FlexEdge edge = key == FK_BORDER_WIDTH ? FLEX_EDGE_ALL : kKeyEdges[key - FK_BORDER_LEFT];
        FlexLayout_SetBorder(node, edge, float(ReadReal(v)));
        return true;
    }
    return false;
}

// The key a member's slot id stands for; FK_COUNT for none. The three
// result-struct keys are no keys of a description.
FlexKey KeyOfSlot(int slot)
{
    for (int k = 0; k < FK_COUNT; ++k) {
        // Skipping these makes a description member with one of their names count as an unknown
        // key.
        if (k == FK_HAD_OVERFLOW || k == FK_VALUE || k == FK_UNIT) continue;
        // Slot ids are resolved when the first node of a pass is created. Callers already hold a
        // node by the time they get here, so the ids are ready.
        if (FlexPanel_KeySlot(FlexKey(k)) == slot) return FlexKey(k);
    }
    return FK_COUNT;
}

// Applies one description and recurses for its children. The path holds the descriptions that
// enclose this one, outermost first. The result turns false for an unknown key anywhere below, yet
// the walk goes on, so the remaining keys and children still take effect.
bool Apply(FlexNode* node, const RValue* value, std::vector<CScriptObject*>& path)
{
    // A value that is no struct, or a struct without members, is a valid description that sets
    // nothing; as an element of "nodes" it still yields a child with its initial style.
    if (!IsPlainStruct(value)) return true;
    CScriptObject* description = value->obj;
    if (!description->m_members || description->m_members->used == 0) return true;
    // Only enclosing descriptions are compared, so one struct may describe several siblings: A
    // with nodes [B, B] builds two children, while A holding B holding A is refused instead of
    // recursing forever.
    for (CScriptObject* outer : path) {
        if (outer == description) {
            Error_Raise("flexpanel description contains itself");
            return false;
        }
    }
    // The outermost description sees an empty path, so 256 levels are accepted and the next one
    // down is refused. This bounds the recursion.
    if (path.size() >= size_t(kMaxDescriptionDepth)) {
        Error_Raise("flexpanel description nested too deeply");
        return false;
    }
    FlexNodeContext* context = FlexPanel_Context(node);
    bool ok = true;
    bool clipContent = false;
    // Elements and children are only noted during the walk. Members come in table order, so
    // "clipContent" may turn up after "layerElements", and the holder needs both.
    const RValue* layerElements = nullptr;
    const RValue* nodes = nullptr;
    const SlotMap* members = description->m_members;
    // Visits the map's whole table and skips free entries and unset cells. The order is the
    // table's, so where two keys write the same field, such as the inline margin and the left
    // margin, the one visited later wins.
    for (int i = 0; i < members->capacity; ++i) {
        const SlotMapEntry& e = members->entries[i];
        if (e.hash == 0 || !e.cell || e.cell->Kind() == VALUE_UNSET) continue;
        const RValue* v = e.cell;
        const FlexKey key = KeyOfSlot(e.id);
        if (key == FK_NODES) {
            nodes = v;
        } else if (key == FK_LAYER_ELEMENTS) {
            layerElements = v;
        } else if (key == FK_DATA) {
            if (!IsPlainStruct(v)) {
                Error_Raise("flexpanel data must be a struct");
                // The result speaks only of unknown keys met so far, and this error has been
                // raised already. Keys applied before this point stay applied; elements and
                // children, handled after the loop, are left as they were.
                return ok;
            }
            FlexNodeContext::SetData(context, v->obj);
        } else if (key == FK_CLIP_CONTENT) {
            clipContent = ReadBool(v);
        } else if (key == FK_COUNT || !ApplyStyleKey(node, context, key, v)) {
            const char* name = Variable_GetName(e.id);
            // A later unknown key replaces the message of an earlier one, so the caller can raise
            // just the last; the console output shows each of them.
            s_description.pendingUnknown = std::string("unknown flexpanel style key ") + (name ? name : "");
            DebugConsole.Output("%s\n", s_description.pendingUnknown.c_str());
            ok = false;
        }
    }
    if (layerElements) {
        if (layerElements->Kind() != VALUE_ARRAY) {
            Error_Raise("'layerElements' property in flexpanel data must be an array");
            return ok;
        }
        // The context lets go of the old owner before it is destroyed, so nothing reached from the
        // destructor finds a half-destroyed owner through the node.
        FlexNodeOwner* old = context->owner;
        context->owner = nullptr;
        delete old;
        context->owner = FlexPanel_MakeElementHolder(node, layerElements, clipContent);
    }
    if (nodes) {
        if (nodes->Kind() != VALUE_ARRAY) {
            Error_Raise("'nodes' property in flexpanel data must be an array");
            return ok;
        }
        // A "nodes" array replaces the children instead of adding to them, and an empty one leaves
        // the node with none. Without the key the existing children are not touched.
        FlexLayout_RemoveAllChildren(node);
        // Pushed only around the children and popped right after them, so the path is back to the
        // enclosing descriptions when a sibling is applied.
        path.push_back(description);
        // The array may be changed by nothing here, but hold it for the walk.
        RValue held;
        ValueInitCopy(&held, nodes);
        // Gives the held reference back when the block is left, whichever way the loop ends.
        struct Release {
            RValue* v;
            ~Release() { ValueFree(v); }
        } release{&held};
        const int length = held.arr ? held.arr->length : 0;
        for (int i = 0; i < length; ++i) {
            FlexNode* child = FlexPanel_CreateNode(nullptr);
            if (!child) break;
            // The child joins the tree before its own description is applied, so a child whose
            // description fails halfway is still reachable through its parent. The current child
            // count as index appends it, keeping the array's order.
            FlexLayout_InsertChild(node, child, FlexLayout_ChildCount(node));
            if (!Apply(child, &held.arr->elements[i], path)) ok = false;
        }
        path.pop_back();
    }
    return ok;
}

// Fills target from node; children are converted into their own structs.
void WriteNode(FlexNode* node, CScriptObject* target, int depth);

// Builds the "nodes" array inside the target struct, one struct per child in child order. A node
// without children gets no "nodes" member at all.
void WriteChildren(FlexNode* node, CScriptObject* target, int depth)
{
    const size_t count = FlexLayout_ChildCount(node);
    if (count == 0) return;
    RValue list;
    RValue_InitArray(&list);
    // Stored in the struct first, so the collector sees the array while its
    // elements are made.
    target->SetSlot(FlexPanel_KeySlot(FK_NODES), &list);
    // The struct's slot keeps its own reference to the array, so the local one is dropped and the
    // elements are stored through the slot's value.
    ValueFree(&list);
    RValue* held = target->FindOwnSlot(FlexPanel_KeySlot(FK_NODES));
    for (size_t i = 0; i < count; ++i) {
        CScriptObject* child = Struct_New();
        if (!child) return;
        RValue value = FlexPanel_ObjectValue(child);
        // The child struct is linked into the array before it is filled, because filling it
        // creates further structs and the collector must be able to reach this one meanwhile.
        RValue_ArraySet(held, &value, nullptr, int(i));
        WriteNode(FlexLayout_GetChild(node, i), child, depth + 1);
    }
}

// The reverse of Apply for one node. Each enumeration is left out at one fixed value; those
// constants have to agree with what a new node starts with, or a node rebuilt from the struct
// would differ from this one.
void WriteNode(FlexNode* node, CScriptObject* s, int depth)
{
    const FlexNodeContext* context = FlexPanel_Context(node);
    if (context && context->name) s->SetSlotString(FlexPanel_KeySlot(FK_NAME), context->name);
    if (context && context->data) {
        const RValue data = FlexPanel_ObjectValue(context->data);
        s->SetSlot(FlexPanel_KeySlot(FK_DATA), &data);
    }
    auto name = [&](FlexKey key, const NameTable& table, int value) {
        s->SetSlotString(FlexPanel_KeySlot(key), NameOf(table, value));
    };
    if (FlexLayout_GetAlignContent(node) != FLEX_ALIGN_FLEX_START) name(FK_ALIGN_CONTENT, kAlign, FlexLayout_GetAlignContent(node));
    if (FlexLayout_GetAlignItems(node) != FLEX_ALIGN_STRETCH) name(FK_ALIGN_ITEMS, kAlign, FlexLayout_GetAlignItems(node));
    if (FlexLayout_GetAlignSelf(node) != FLEX_ALIGN_AUTO) name(FK_ALIGN_SELF, kAlign, FlexLayout_GetAlignSelf(node));
    // For number fields, unset is either NaN or 0, depending on the getter: the aspect ratio and
    // flex are tested for NaN, while grow and shrink answer 0 when unset.
    if (!std::isnan(FlexLayout_GetAspectRatio(node)))
        s->SetSlotReal(FlexPanel_KeySlot(FK_ASPECT_RATIO), FlexLayout_GetAspectRatio(node));
    if (FlexLayout_GetDisplay(node) != FLEX_DISPLAY_FLEX) name(FK_DISPLAY, kDisplay, FlexLayout_GetDisplay(node));
    if (!std::isnan(FlexLayout_GetFlex(node))) s->SetSlotReal(FlexPanel_KeySlot(FK_FLEX), FlexLayout_GetFlex(node));
    if (FlexLayout_GetFlexGrow(node) != 0) s->SetSlotReal(FlexPanel_KeySlot(FK_FLEX_GROW), FlexLayout_GetFlexGrow(node));
    if (FlexLayout_GetFlexShrink(node) != 0)
        s->SetSlotReal(FlexPanel_KeySlot(FK_FLEX_SHRINK), FlexLayout_GetFlexShrink(node));
    if (!std::isnan(FlexLayout_GetFlexBasis(node).value))
        FlexPanel_SetValueMember(s, FlexPanel_KeySlot(FK_FLEX_BASIS), FlexLayout_GetFlexBasis(node));
    if (FlexLayout_GetFlexDirection(node) != FLEX_FLOW_COLUMN) name(FK_FLEX_DIRECTION, kFlow, FlexLayout_GetFlexDirection(node));
    if (FlexLayout_GetFlexWrap(node) != FLEX_WRAP_NO_WRAP) name(FK_FLEX_WRAP, kWrap, FlexLayout_GetFlexWrap(node));
    // In the order of FlexGutter (column, row, all), because the loop uses one index for the
    // gutter and for its key.
    const FlexKey gapKeys[] = {FK_GAP_COLUMN, FK_GAP_ROW, FK_GAP};
    for (int g = 0; g < FLEX_GUTTER_COUNT; ++g) {
        const FlexValue gap = FlexLayout_GetGap(node, FlexGutter(g));
        if (gap.unit == FLEX_UNIT_POINT || gap.unit == FLEX_UNIT_PERCENT) s->SetSlotReal(FlexPanel_KeySlot(gapKeys[g]), gap.value);
    }
    if (FlexLayout_GetJustifyContent(node) != FLEX_JUSTIFY_FLEX_START)
        name(FK_JUSTIFY_CONTENT, kJustify, FlexLayout_GetJustifyContent(node));
    if (FlexLayout_GetDirection(node) != FLEX_DIRECTION_INHERIT) name(FK_DIRECTION, kDirection, FlexLayout_GetDirection(node));
    // Edges in the written order: left, right, bottom, top, start, end,
    // horizontal, vertical, all.
    const FlexEdge edges[] = {FLEX_EDGE_LEFT,  FLEX_EDGE_RIGHT,      FLEX_EDGE_BOTTOM,   FLEX_EDGE_TOP, FLEX_EDGE_START,
                              FLEX_EDGE_END,   FLEX_EDGE_HORIZONTAL, FLEX_EDGE_VERTICAL, FLEX_EDGE_ALL};
    // This array and the three after it run parallel to the edges above, so one index serves them
    // together. The order is not that of kKeyEdges: index 2 is bottom here and top there.
    const FlexKey marginKeys[] = {FK_MARGIN_LEFT,  FK_MARGIN_RIGHT,      FK_MARGIN_BOTTOM,   FK_MARGIN_TOP, FK_MARGIN_START,
                                  FK_MARGIN_END,   FK_MARGIN_HORIZONTAL, FK_MARGIN_VERTICAL, FK_MARGIN};
    const FlexKey paddingKeys[] = {FK_PADDING_LEFT,  FK_PADDING_RIGHT,      FK_PADDING_BOTTOM,   FK_PADDING_TOP,
                                   FK_PADDING_START, FK_PADDING_END,        FK_PADDING_HORIZONTAL, FK_PADDING_VERTICAL,
                                   FK_PADDING};
    const FlexKey positionKeys[] = {FK_LEFT, FK_RIGHT, FK_BOTTOM, FK_TOP, FK_START, FK_END, FK_HORIZONTAL, FK_VERTICAL, FK_POSITION};
    const FlexKey borderKeys[] = {FK_BORDER_LEFT,  FK_BORDER_RIGHT,      FK_BORDER_BOTTOM,   FK_BORDER_TOP, FK_BORDER_START,
                                  FK_BORDER_END,   FK_BORDER_HORIZONTAL, FK_BORDER_VERTICAL, FK_BORDER};
    for (int i = 0; i < 9; ++i) {
        const FlexValue m = FlexLayout_GetMargin(node, edges[i]);
        if (!std::isnan(m.value)) FlexPanel_SetValueMember(s, FlexPanel_KeySlot(marginKeys[i]), m);
    }
    for (int i = 0; i < 9; ++i) {
        const FlexValue p = FlexLayout_GetPadding(node, edges[i]);
        if (!std::isnan(p.value)) FlexPanel_SetValueMember(s, FlexPanel_KeySlot(paddingKeys[i]), p);
    }
    for (int i = 0; i < 9; ++i) {
        const FlexValue p = FlexLayout_GetPosition(node, edges[i]);
        if (!std::isnan(p.value)) FlexPanel_SetValueMember(s, FlexPanel_KeySlot(positionKeys[i]), p);
    }
    for (int i = 0; i < 9; ++i) {
        const FlexValue b = FlexLayout_GetBorder(node, edges[i]);
        // A border's getter returns a FlexValue, but its setter takes a bare float, so the member
        // is written as a plain number that ApplyStyleKey reads back.
        if (b.unit == FLEX_UNIT_POINT || b.unit == FLEX_UNIT_PERCENT) s->SetSlotReal(FlexPanel_KeySlot(borderKeys[i]), b.value);
    }
    if (FlexLayout_GetPositionType(node) != FLEX_POSITION_RELATIVE)
        name(FK_POSITION_TYPE, kPositionType, FlexLayout_GetPositionType(node));
    const struct {
        FlexKey key;
        FlexValue value;
    } sizes[] = {{FK_MIN_WIDTH, FlexLayout_GetMinSize(node, 0)}, {FK_MAX_WIDTH, FlexLayout_GetMaxSize(node, 0)},
                 {FK_MIN_HEIGHT, FlexLayout_GetMinSize(node, 1)}, {FK_MAX_HEIGHT, FlexLayout_GetMaxSize(node, 1)},
                 {FK_WIDTH, FlexLayout_GetSize(node, 0)},         {FK_HEIGHT, FlexLayout_GetSize(node, 1)}};
    for (const auto& size : sizes)
        if (!std::isnan(size.value.value)) FlexPanel_SetValueMember(s, FlexPanel_KeySlot(size.key), size.value);
    WriteChildren(node, s, depth);
    if (context && context->owner) context->owner->WriteStruct(s);
}

} // namespace

// The pointer is into the stored message and holds only until the next unknown key replaces it, so
// use or copy it at once.
const char* FlexPanel_PendingUnknownKey() { return s_description.pendingUnknown.c_str(); }

bool FlexPanel_CreateNodeFromStruct(FlexNode* node, const RValue* description)
{
    // Starts empty, as the outermost description has nothing around it; Apply grows and shrinks it
    // during the recursion.
    std::vector<CScriptObject*> path;
    return Apply(node, description, path);
}

void FlexPanel_SetValueMember(CScriptObject* target, int slot, FlexValue value)
{
    switch (value.unit) {
    case FLEX_UNIT_POINT: target->SetSlotReal(slot, value.value); break;
    case FLEX_UNIT_PERCENT: {
        std::string text;
        // Whole percentages are printed as integers, so 50 becomes "50%", which ReadLength turns
        // back into 50 percent. The bound keeps the cast within long long; fractions, larger
        // values and infinities go through the script's own number formatting.
        if (value.value == std::floor(value.value) && std::fabs(value.value) < 1e15) {
            text = std::to_string((long long)value.value);
        } else {
            const RValue number = RValue_Number(value.value);
            text = RValue_Text(&number);
        }
        target->SetSlotString(slot, (text + "%").c_str());
        break;
    }
    case FLEX_UNIT_AUTO: target->SetSlotString(slot, "auto"); break;
    default: break;
    }
}

void FlexPanel_ValueToStruct(RValue* result, FlexValue value)
{
    CScriptObject* s = Struct_New();
    // Without a struct the result is left as the caller set it, so callers give it a value
    // beforehand.
    if (!s) return;
    *result = FlexPanel_ObjectValue(s);
    // Auto has no number, so its value is written as NaN and only the unit tells it apart. 50
    // percent becomes value 50, unit 2; auto becomes value NaN, unit 3.
    s->SetSlotReal(FlexPanel_KeySlot(FK_VALUE), value.unit == FLEX_UNIT_AUTO ? FlexLayout_Undefined() : value.value);
    s->SetSlotReal(FlexPanel_KeySlot(FK_UNIT), value.unit);
}

void FlexPanel_NodeToStruct(FlexNode* node, RValue* result)
{
    CScriptObject* s = Struct_New();
    if (!s) return;
    *result = FlexPanel_ObjectValue(s);
    WriteNode(node, s, 0);
}

void F_FlexpanelNodeGetStruct(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // Set first, because a bad node argument makes FlexPanel_GetNodeArg return null and leaves
    // this as the answer.
    result = RValue_Undefined();
    FlexNode* node = FlexPanel_GetNodeArg(args, 0);
    if (node) FlexPanel_NodeToStruct(node, &result);
}

void F_FlexpanelCreateNode(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    FlexNode* node = FlexPanel_CreateNode(nullptr);
    if (!node) return;
    // The reference is stored before the description is looked at, so a call without a
    // description, or with undefined, already has its answer: a plain new node.
    result = FlexPanel_NodeRef(node);
    if (argc < 1 || args[0].Kind() == VALUE_UNDEFINED) return;
    RValue description = RValue_Undefined();
    struct Release {
        RValue* v;
        ~Release() { ValueFree(v); }
    } release{&description};
    // A struct is used directly; any other argument is read as text and parsed as JSON. The copy
    // holds the struct while it is applied.
    if (IsPlainStruct(&args[0])) {
        ValueInitCopy(&description, &args[0]);
    } else {
        const char* text = Arg_GetString(args, 0);
        const char* error = nullptr;
        json_object* json = Json_ParseText(text ? text : "", &error);
        // The error text is tested instead of the object, since json-c represents a valid JSON
        // null as a null pointer.
        if (error) {
            Error_Raise("json parsing error - %s", error);
            return;
        }
        Json_ToValue(&description, nullptr, json);
        // The converted value stands on its own, so the parsed tree is released before the
        // description is applied.
        json_object_put(json);
    }
    // A text that converts to something other than a struct changes nothing and raises no error
    // here. The message goes in as an argument, not as the format, because it contains a key name
    // that may hold a percent sign.
    if (!FlexPanel_CreateNodeFromStruct(node, &description)) Error_Raise("%s", FlexPanel_PendingUnknownKey());
}
