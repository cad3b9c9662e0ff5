// The flexpanel_node_style_* built-ins, one style field each, with the
// layout library's numbering of units, edges, gutters and enumerations; and
// the registration of every flexpanel built-in.
#include "Files/UI/FlexPanel/FlexPanel.h"
#include "Files/UI/UI.h"

#include <cmath>

namespace {

// Each check raises "<built-in>() - invalid <what> parameter value" and
// gives false when the number is out of range.
bool CheckEdge(const char* builtin, int32_t edge)
{
    // The cast to unsigned folds both bounds into one comparison: an edge of -1 becomes
    // 4294967295, which is above FLEX_EDGE_ALL, so negative numbers fail along with numbers that
    // are too large. FLEX_EDGE_ALL itself passes.
    if (uint32_t(edge) <= FLEX_EDGE_ALL) return true;
    Error_Raise("%s() - invalid edge parameter value", builtin);
    return false;
}

// Same single-comparison test as CheckEdge, with FLEX_GUTTER_ALL as the last number let through.
// Callers run it before the cast to FlexGutter, so the layout library is not handed a gutter
// outside its enumeration.
bool CheckGutter(const char* builtin, int32_t gutter)
{
    if (uint32_t(gutter) <= FLEX_GUTTER_ALL) return true;
    Error_Raise("%s() - invalid gutter parameter value", builtin);
    return false;
}

// A node to change: none while a layout runs.
FlexNode* StyledNode(RValue* args)
{
    // The reference is resolved before the layout test, so a bad node is reported as such even
    // while a layout runs.
    FlexNode* node = FlexPanel_GetNodeArg(args, 0);
    // Both calls raise their own error when they fail, so a caller that gets null has nothing to
    // report and just returns. The && also keeps a bad reference from raising a second, misleading
    // layout error.
    return node && FlexPanel_CheckNotLaying() ? node : nullptr;
}

// ------------------------------------------------------------ enumerations

// An enumeration setter: the value's low byte, refused above the
// enumeration's last value.
template <typename E, int Count, void (*Set)(FlexNode*, E)>
bool SetEnum(const char* builtin, RValue* args)
{
    // The value argument is read only once the node has been accepted. False means the style was
    // left as it was and the error has already been raised.
    FlexNode* node = StyledNode(args);
    if (!node) return false;
    // The narrowing comes before the range test, so the test sees 0 to 255 only: -1 turns into 255
    // and is refused by an enumeration with fewer values than that, while 257 turns into 1 and is
    // taken as 1.
    const uint8_t value = uint8_t(Arg_GetInt32(args, 1));
    if (value >= Count) {
        Error_Raise("%s() - invalid enum parameter value", builtin);
        return false;
    }
    // Count is one past the last value, so the cast yields a number within the enumeration.
    Set(node, E(value));
    return true;
}

// Makes a handler with the plain built-in signature around one SetEnum instantiation. The name is
// passed as text because the error message has to quote the built-in the script called. SetEnum's
// return value is dropped: on failure the error is already out, and the script gets undefined
// either way.
#define ENUM_SETTER(handler, name, E, Count, Set)                                  \
    void handler(RValue& result, CInstance*, CInstance*, int, RValue* args)          \
    {                                                                                \
        result = RValue_Undefined();                                                 \
        SetEnum<E, Count, Set>(name, args);                                          \
    }
// The three align setters share FlexAlign and FLEX_ALIGN_COUNT, so they accept the same range of
// numbers; a value added to that enumeration is accepted by all three at once.
ENUM_SETTER(F_FlexpanelNodeStyleSetDirection, "flexpanel_node_style_set_direction", FlexDirection, FLEX_DIRECTION_COUNT, FlexLayout_SetDirection)
ENUM_SETTER(F_FlexpanelNodeStyleSetFlexDirection, "flexpanel_node_style_set_flex_direction", FlexFlow, FLEX_FLOW_COUNT, FlexLayout_SetFlexDirection)
ENUM_SETTER(F_FlexpanelNodeStyleSetJustifyContent, "flexpanel_node_style_set_justify_content", FlexJustify, FLEX_JUSTIFY_COUNT, FlexLayout_SetJustifyContent)
ENUM_SETTER(F_FlexpanelNodeStyleSetAlignContent, "flexpanel_node_style_set_align_content", FlexAlign, FLEX_ALIGN_COUNT, FlexLayout_SetAlignContent)
ENUM_SETTER(F_FlexpanelNodeStyleSetAlignItems, "flexpanel_node_style_set_align_items", FlexAlign, FLEX_ALIGN_COUNT, FlexLayout_SetAlignItems)
ENUM_SETTER(F_FlexpanelNodeStyleSetAlignSelf, "flexpanel_node_style_set_align_self", FlexAlign, FLEX_ALIGN_COUNT, FlexLayout_SetAlignSelf)
ENUM_SETTER(F_FlexpanelNodeStyleSetPositionType, "flexpanel_node_style_set_position_type", FlexPositionType, FLEX_POSITION_TYPE_COUNT, FlexLayout_SetPositionType)
ENUM_SETTER(F_FlexpanelNodeStyleSetFlexWrap, "flexpanel_node_style_set_flex_wrap", FlexWrap, FLEX_WRAP_COUNT, FlexLayout_SetFlexWrap)
#undef ENUM_SETTER

// Display also shows or hides the room elements below a node that carries
// elements: none hides the whole subtree.
void F_FlexpanelNodeStyleSetDisplay(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // Display is written by hand instead of through ENUM_SETTER because it has to act on SetEnum's
    // answer.
    result = RValue_Undefined();
    // Stopping here on failure keeps the elements' visibility in step with the style: a refused
    // value or a running layout changes neither.
    if (!SetEnum<FlexDisplay, FLEX_DISPLAY_COUNT, FlexLayout_SetDisplay>("flexpanel_node_style_set_display", args)) return;
    // SetEnum reports only success, so the node is fetched again from the same argument; it has
    // just resolved there.
    FlexNode* node = FlexPanel_GetNodeArg(args, 0);
    const FlexNodeContext* context = FlexPanel_Context(node);
    // The display is read back from the node, not from the script's argument, because SetEnum
    // stored the argument's low byte. The owner is optional: a node without one gets the style
    // change and nothing more.
    if (context && context->owner) context->owner->SetVisible(FlexLayout_GetDisplay(node) != FLEX_DISPLAY_NONE);
}

// Built-in for reading one enumeration field, with the library getter fixed as a template argument
// so that each instantiation fits the handler signature. There is no layout check, since reading
// leaves the tree alone; a measure function may therefore query styles while a layout runs.
template <typename E, E (*Get)(const FlexNode*)>
void F_EnumGetter(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    // The script receives the enumeration's plain number, the same numbering the setters accept.
    // If the node does not resolve, the undefined stored above remains the result.
    if (FlexNode* node = FlexPanel_GetNodeArg(args, 0)) result = RValue_Number(double(Get(node)));
}

// ------------------------------------------------------------------ numbers

template <void (*Set)(FlexNode*, float)>
void F_NumberSetter(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // Serves aspect ratio, flex, grow and shrink. No range is enforced here: the float goes to the
    // library's setter as read.
    result = RValue_Undefined();
    FlexNode* node = FlexPanel_GetNodeArg(args, 0);
    if (!node) return;
    // The argument is read before the layout check, so it is evaluated even when the change is
    // then refused.
    const float value = Arg_GetFloat(args, 1);
    if (FlexPanel_CheckNotLaying()) Set(node, value);
}

// Counterpart of F_NumberSetter. The library's float is returned as it stands, so whatever the
// library reports for a field that was not set reaches the script untranslated.
template <float (*Get)(const FlexNode*)>
void F_NumberGetter(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    if (FlexNode* node = FlexPanel_GetNodeArg(args, 0)) result = RValue_Number(Get(node));
}

// ------------------------------------------------------------------ lengths

// Width and height: points, percent, anything else auto.
template <int Dimension>
void F_SizeSetter(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // Dimension 0 is width and 1 is height, as the rows in FlexPanel_InitFunctions bind them; the
    // limit setters and dimension getters use the same two indexes.
    result = RValue_Undefined();
    FlexNode* node = FlexPanel_GetNodeArg(args, 0);
    if (!node) return;
    const double value = Arg_GetReal(args, 1);
    const int32_t unit = Arg_GetInt32(args, 2);
    if (!FlexPanel_CheckNotLaying()) return;
    // For auto the script's number is dropped and the library's undefined value stored in its
    // place. Unit 0 also ends up as auto here, whereas in F_LimitSetter it makes the field
    // undefined.
    if (unit == FLEX_UNIT_POINT) FlexLayout_SetSize(node, Dimension, {float(value), FLEX_UNIT_POINT});
    else if (unit == FLEX_UNIT_PERCENT) FlexLayout_SetSize(node, Dimension, {float(value), FLEX_UNIT_PERCENT});
    else FlexLayout_SetSize(node, Dimension, {FlexLayout_Undefined(), FLEX_UNIT_AUTO});
}

// Min and max sizes: an undefined value or unit 0 makes the field undefined;
// points and percent set it; other units leave it.
template <int Dimension, void (*Set)(FlexNode*, int, FlexValue)>
void F_LimitSetter(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    FlexNode* node = FlexPanel_GetNodeArg(args, 0);
    if (!node) return;
    // Tested before the numeric read so that an undefined value clears the limit by itself; the
    // unit argument is not looked at on this path.
    if (args[1].Kind() == VALUE_UNDEFINED) {
        if (FlexPanel_CheckNotLaying()) Set(node, Dimension, {FlexLayout_Undefined(), FLEX_UNIT_UNDEFINED});
        return;
    }
    const double value = Arg_GetReal(args, 1);
    const int32_t unit = Arg_GetInt32(args, 2);
    if (!FlexPanel_CheckNotLaying()) return;
    // A unit that matches neither branch falls through without an error. Unit 3 (auto), for
    // example, leaves an earlier minimum width in place.
    if (unit == FLEX_UNIT_UNDEFINED) Set(node, Dimension, {FlexLayout_Undefined(), FLEX_UNIT_UNDEFINED});
    else if (unit == FLEX_UNIT_POINT || unit == FLEX_UNIT_PERCENT) Set(node, Dimension, {float(value), FlexUnit(unit)});
}

// One template covers size, minimum and maximum for both axes. Unlike F_NumberGetter it goes
// through FlexPanel_ValueToStruct, because a length is a number together with its unit and a bare
// number would lose the unit.
template <int Dimension, FlexValue (*Get)(const FlexNode*, int)>
void F_DimensionGetter(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    if (FlexNode* node = FlexPanel_GetNodeArg(args, 0)) FlexPanel_ValueToStruct(&result, Get(node, Dimension));
}

// Margin and padding: edge, value, and a unit (points when not given);
// margins know auto, padding does not.
template <bool Margin>
void EdgeSetter(const char* builtin, int argc, RValue* args)
{
    // Shared body of the margin and padding setters. It takes the built-in's name for its messages
    // and leaves the result to its callers.
    FlexNode* node = FlexPanel_GetNodeArg(args, 0);
    if (!node) return;
    const int32_t edge = Arg_GetInt32(args, 1);
    const float value = Arg_GetFloat(args, 2);
    const int32_t unit = argc >= 4 ? Arg_GetInt32(args, 3) : FLEX_UNIT_POINT;
    // The || stops at the first failure, so one call raises at most one of the two errors, the
    // edge error first.
    if (!CheckEdge(builtin, edge) || !FlexPanel_CheckNotLaying()) return;
    // The length is settled completely before the node is touched, so an invalid unit leaves the
    // old margin or padding intact.
    FlexValue length;
    if (unit == FLEX_UNIT_POINT || unit == FLEX_UNIT_PERCENT) length = {value, FlexUnit(unit)};
    else if (Margin && unit == FLEX_UNIT_AUTO) length = {FlexLayout_Undefined(), FLEX_UNIT_AUTO};
    else {
        // An unknown unit is an error here, where the limit, position and basis setters pass over
        // it silently. Unit 3 (auto) arrives here for padding but not for margin.
        Error_Raise("%s() - invalid unit parameter value", builtin);
        return;
    }
    // Margin is a template constant, so each instantiation takes the same one of these two
    // branches on every call.
    if (Margin) FlexLayout_SetMargin(node, FlexEdge(edge), length);
    else FlexLayout_SetPadding(node, FlexEdge(edge), length);
}

// Sets the result itself because EdgeSetter has no access to it; a call rejected for its edge or
// unit therefore still yields undefined.
void F_FlexpanelNodeStyleSetMargin(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    EdgeSetter<true>("flexpanel_node_style_set_margin", argc, args);
}

// Differs from the margin handler in the template flag, which rules out auto, and in the name used
// in messages.
void F_FlexpanelNodeStyleSetPadding(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    EdgeSetter<false>("flexpanel_node_style_set_padding", argc, args);
}

// A border has no unit argument: the library's setter takes a bare float, which is why this does
// not go through EdgeSetter.
void F_FlexpanelNodeStyleSetBorder(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    FlexNode* node = FlexPanel_GetNodeArg(args, 0);
    if (!node) return;
    const int32_t edge = Arg_GetInt32(args, 1);
    const float value = Arg_GetFloat(args, 2);
    // Edge first, then layout: with a bad edge during a layout, the script sees the edge error
    // alone.
    if (CheckEdge("flexpanel_node_style_set_border", edge) && FlexPanel_CheckNotLaying())
        FlexLayout_SetBorder(node, FlexEdge(edge), value);
}

// Takes a gutter instead of an edge, so it needs CheckGutter; the two enumerations have separate
// limits.
void F_FlexpanelNodeStyleSetGap(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    FlexNode* node = FlexPanel_GetNodeArg(args, 0);
    if (!node) return;
    const int32_t gutter = Arg_GetInt32(args, 1);
    const float value = Arg_GetFloat(args, 2);
    // The unit is fixed to points, so a gap set through this built-in cannot be a percentage.
    if (CheckGutter("flexpanel_node_style_set_gap", gutter) && FlexPanel_CheckNotLaying())
        FlexLayout_SetGap(node, FlexGutter(gutter), {value, FLEX_UNIT_POINT});
}

// Position insets: unit undefined or 0 clears the edge; points and percent
// set it; other units leave it.
void F_FlexpanelNodeStyleSetPosition(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    FlexNode* node = FlexPanel_GetNodeArg(args, 0);
    if (!node) return;
    const int32_t edge = Arg_GetInt32(args, 1);
    const float value = Arg_GetFloat(args, 2);
    // Undefined is mapped to the clearing unit before any integer read. args[3] is used without
    // consulting argc, which relies on the handler being registered with four arguments, as its
    // Row entry does.
    const int32_t unit = args[3].Kind() == VALUE_UNDEFINED ? FLEX_UNIT_UNDEFINED : Arg_GetInt32(args, 3);
    if (!CheckEdge("flexpanel_node_style_set_position", edge) || !FlexPanel_CheckNotLaying()) return;
    // When clearing, the value argument has been read but is not stored; the library's undefined
    // value goes in instead. Unit 3 (auto) matches neither branch and keeps the edge's present
    // inset.
    if (unit == FLEX_UNIT_UNDEFINED) FlexLayout_SetPosition(node, FlexEdge(edge), {FlexLayout_Undefined(), FLEX_UNIT_UNDEFINED});
    else if (unit == FLEX_UNIT_POINT || unit == FLEX_UNIT_PERCENT) FlexLayout_SetPosition(node, FlexEdge(edge), {value, FlexUnit(unit)});
}

// Flex basis: unit 3 auto (the value is not read), points, percent; other
// units leave it.
void F_FlexpanelNodeStyleSetFlexBasis(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    FlexNode* node = FlexPanel_GetNodeArg(args, 0);
    if (!node) return;
    // The unit is read ahead of the value, against argument order, because it decides whether the
    // value is needed at all.
    const int32_t unit = Arg_GetInt32(args, 2);
    if (unit == FLEX_UNIT_AUTO) {
        if (FlexPanel_CheckNotLaying()) FlexLayout_SetFlexBasis(node, {FlexLayout_Undefined(), FLEX_UNIT_AUTO});
        return;
    }
    const float value = Arg_GetFloat(args, 1);
    if (!FlexPanel_CheckNotLaying()) return;
    // Unit 0 is ignored here and the old basis stays, unlike a position inset, which unit 0
    // clears.
    if (unit == FLEX_UNIT_POINT || unit == FLEX_UNIT_PERCENT) FlexLayout_SetFlexBasis(node, {value, FlexUnit(unit)});
}

// The extra builtin parameter means this cannot be registered directly as a handler. The small
// functions below supply the name and have the signature the table needs.
template <FlexValue (*Get)(const FlexNode*, FlexEdge)>
void F_EdgeGetter(RValue& result, CInstance*, CInstance*, int, RValue* args, const char* builtin)
{
    result = RValue_Undefined();
    FlexNode* node = FlexPanel_GetNodeArg(args, 0);
    if (!node) return;
    const int32_t edge = Arg_GetInt32(args, 1);
    // A refused edge leaves the result undefined, with the error already raised by CheckEdge. The
    // cast to FlexEdge happens only after the check has passed.
    if (CheckEdge(builtin, edge)) FlexPanel_ValueToStruct(&result, Get(node, FlexEdge(edge)));
}

// This wrapper and the padding and position ones below differ only in the library getter and the
// name quoted in an edge error.
void F_FlexpanelNodeStyleGetMargin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    F_EdgeGetter<FlexLayout_GetMargin>(result, self, other, argc, args, "flexpanel_node_style_get_margin");
}

void F_FlexpanelNodeStyleGetPadding(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    F_EdgeGetter<FlexLayout_GetPadding>(result, self, other, argc, args, "flexpanel_node_style_get_padding");
}

void F_FlexpanelNodeStyleGetPosition(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    F_EdgeGetter<FlexLayout_GetPosition>(result, self, other, argc, args, "flexpanel_node_style_get_position");
}

// Returns a plain number where the other edge getters return a struct, matching the setter, which
// takes no unit. That is why it does not use F_EdgeGetter.
void F_FlexpanelNodeStyleGetBorder(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    FlexNode* node = FlexPanel_GetNodeArg(args, 0);
    if (!node) return;
    const int32_t edge = Arg_GetInt32(args, 1);
    // Only the value half of the library's pair is passed on; the unit is dropped.
    if (CheckEdge("flexpanel_node_style_get_border", edge)) result = RValue_Number(FlexLayout_GetBorder(node, FlexEdge(edge)).value);
}

// Mirrors the gap setter: the script gets a bare number and is not told the unit.
void F_FlexpanelNodeStyleGetGap(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    FlexNode* node = FlexPanel_GetNodeArg(args, 0);
    if (!node) return;
    const int32_t gutter = Arg_GetInt32(args, 1);
    if (CheckGutter("flexpanel_node_style_get_gap", gutter)) result = RValue_Number(FlexLayout_GetGap(node, FlexGutter(gutter)).value);
}

// Returns the value and unit as a struct, so a script can tell an auto basis from one in points or
// percent. No edge or dimension applies, hence neither getter template fits.
void F_FlexpanelNodeStyleGetFlexBasis(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    if (FlexNode* node = FlexPanel_GetNodeArg(args, 0)) FlexPanel_ValueToStruct(&result, FlexLayout_GetFlexBasis(node));
}

// Builds a table row for a handler with a fixed argument list. N goes both to the padding wrapper
// and into the row's argument count, so the two cannot drift apart. It must cover the highest args
// index the handler reads without checking argc: 3 for a setter that reads args[2].
template <BuiltinHandler H, int N>
constexpr BuiltinFunction Row(const char* name)
{
    return {name, Builtin_Padded<H, N>, N};
}

} // namespace

// Adding a built-in takes a handler with the common signature and one row here; the handlers in
// the unnamed namespace are reachable by scripts only through this table.
void FlexPanel_InitFunctions()
{
    // Rows written out in braces bypass Row and therefore the padding wrapper, so their handlers
    // must cope with the real argument count; F_FlexpanelDeleteNode, for one, tests argc before it
    // touches args. In the dimension rows, the template number and the width or height in the name
    // must agree, as nothing else ties them together.
    static const BuiltinFunction kRows[] = {
        {"flexpanel_create_node", F_FlexpanelCreateNode, -1},
        {"flexpanel_delete_node", F_FlexpanelDeleteNode, -1},
        Row<F_FlexpanelNodeInsertChild, 3>("flexpanel_node_insert_child"),
        Row<F_FlexpanelNodeRemoveChild, 2>("flexpanel_node_remove_child"),
        Row<F_FlexpanelNodeRemoveAllChildren, 1>("flexpanel_node_remove_all_children"),
        Row<F_FlexpanelNodeGetNumChildren, 1>("flexpanel_node_get_num_children"),
        Row<F_FlexpanelNodeGetChild, 2>("flexpanel_node_get_child"),
        Row<F_FlexpanelNodeGetChildHash, 2>("flexpanel_node_get_child_hash"),
        Row<F_FlexpanelNodeGetStruct, 1>("flexpanel_node_get_struct"),
        Row<F_FlexpanelNodeGetParent, 1>("flexpanel_node_get_parent"),
        Row<F_FlexpanelNodeGetName, 1>("flexpanel_node_get_name"),
        Row<F_FlexpanelNodeSetName, 2>("flexpanel_node_set_name"),
        Row<F_FlexpanelNodeGetData, 1>("flexpanel_node_get_data"),
        Row<F_FlexpanelNodeSetData, 2>("flexpanel_node_set_data"),
        Row<F_FlexpanelNodeGetMeasureFunction, 1>("flexpanel_node_get_measure_function"),
        Row<F_FlexpanelNodeSetMeasureFunction, 2>("flexpanel_node_set_measure_function"),
        Row<F_FlexpanelCalculateLayout, 4>("flexpanel_calculate_layout"),
        {"flexpanel_node_layout_get_position", F_FlexpanelNodeLayoutGetPosition, -1},
        Row<F_FlexpanelSetRoundingScale, 1>("flexpanel_set_rounding_scale"),
        {"flexpanel_get_rounding_scale", F_FlexpanelGetRoundingScale, 0},
        Row<F_EnumGetter<FlexAlign, FlexLayout_GetAlignContent>, 1>("flexpanel_node_style_get_align_content"),
        Row<F_EnumGetter<FlexAlign, FlexLayout_GetAlignItems>, 1>("flexpanel_node_style_get_align_items"),
        Row<F_EnumGetter<FlexAlign, FlexLayout_GetAlignSelf>, 1>("flexpanel_node_style_get_align_self"),
        Row<F_NumberGetter<FlexLayout_GetAspectRatio>, 1>("flexpanel_node_style_get_aspect_ratio"),
        Row<F_EnumGetter<FlexDisplay, FlexLayout_GetDisplay>, 1>("flexpanel_node_style_get_display"),
        Row<F_NumberGetter<FlexLayout_GetFlex>, 1>("flexpanel_node_style_get_flex"),
        Row<F_NumberGetter<FlexLayout_GetFlexGrow>, 1>("flexpanel_node_style_get_flex_grow"),
        Row<F_NumberGetter<FlexLayout_GetFlexShrink>, 1>("flexpanel_node_style_get_flex_shrink"),
        Row<F_FlexpanelNodeStyleGetFlexBasis, 1>("flexpanel_node_style_get_flex_basis"),
        Row<F_EnumGetter<FlexFlow, FlexLayout_GetFlexDirection>, 1>("flexpanel_node_style_get_flex_direction"),
        Row<F_EnumGetter<FlexWrap, FlexLayout_GetFlexWrap>, 1>("flexpanel_node_style_get_flex_wrap"),
        Row<F_FlexpanelNodeStyleGetGap, 2>("flexpanel_node_style_get_gap"),
        Row<F_FlexpanelNodeStyleGetPosition, 2>("flexpanel_node_style_get_position"),
        Row<F_EnumGetter<FlexJustify, FlexLayout_GetJustifyContent>, 1>("flexpanel_node_style_get_justify_content"),
        Row<F_EnumGetter<FlexDirection, FlexLayout_GetDirection>, 1>("flexpanel_node_style_get_direction"),
        Row<F_FlexpanelNodeStyleGetMargin, 2>("flexpanel_node_style_get_margin"),
        Row<F_FlexpanelNodeStyleGetPadding, 2>("flexpanel_node_style_get_padding"),
        Row<F_FlexpanelNodeStyleGetBorder, 2>("flexpanel_node_style_get_border"),
        Row<F_EnumGetter<FlexPositionType, FlexLayout_GetPositionType>, 1>("flexpanel_node_style_get_position_type"),
        Row<F_DimensionGetter<0, FlexLayout_GetMinSize>, 1>("flexpanel_node_style_get_min_width"),
        Row<F_DimensionGetter<0, FlexLayout_GetMaxSize>, 1>("flexpanel_node_style_get_max_width"),
        Row<F_DimensionGetter<1, FlexLayout_GetMinSize>, 1>("flexpanel_node_style_get_min_height"),
        Row<F_DimensionGetter<1, FlexLayout_GetMaxSize>, 1>("flexpanel_node_style_get_max_height"),
        Row<F_DimensionGetter<0, FlexLayout_GetSize>, 1>("flexpanel_node_style_get_width"),
        Row<F_DimensionGetter<1, FlexLayout_GetSize>, 1>("flexpanel_node_style_get_height"),
        Row<F_FlexpanelNodeStyleSetAlignContent, 2>("flexpanel_node_style_set_align_content"),
        Row<F_FlexpanelNodeStyleSetAlignItems, 2>("flexpanel_node_style_set_align_items"),
        Row<F_FlexpanelNodeStyleSetAlignSelf, 2>("flexpanel_node_style_set_align_self"),
        Row<F_NumberSetter<FlexLayout_SetAspectRatio>, 2>("flexpanel_node_style_set_aspect_ratio"),
        Row<F_FlexpanelNodeStyleSetDisplay, 2>("flexpanel_node_style_set_display"),
        Row<F_NumberSetter<FlexLayout_SetFlex>, 2>("flexpanel_node_style_set_flex"),
        Row<F_NumberSetter<FlexLayout_SetFlexGrow>, 2>("flexpanel_node_style_set_flex_grow"),
        Row<F_NumberSetter<FlexLayout_SetFlexShrink>, 2>("flexpanel_node_style_set_flex_shrink"),
        Row<F_FlexpanelNodeStyleSetFlexBasis, 3>("flexpanel_node_style_set_flex_basis"),
        Row<F_FlexpanelNodeStyleSetFlexDirection, 2>("flexpanel_node_style_set_flex_direction"),
        Row<F_FlexpanelNodeStyleSetFlexWrap, 2>("flexpanel_node_style_set_flex_wrap"),
        Row<F_FlexpanelNodeStyleSetGap, 3>("flexpanel_node_style_set_gap"),
        Row<F_FlexpanelNodeStyleSetPosition, 4>("flexpanel_node_style_set_position"),
        Row<F_FlexpanelNodeStyleSetJustifyContent, 2>("flexpanel_node_style_set_justify_content"),
        Row<F_FlexpanelNodeStyleSetDirection, 2>("flexpanel_node_style_set_direction"),
        Row<F_FlexpanelNodeStyleSetMargin, 3>("flexpanel_node_style_set_margin"),
        Row<F_FlexpanelNodeStyleSetPadding, 3>("flexpanel_node_style_set_padding"),
        Row<F_FlexpanelNodeStyleSetBorder, 3>("flexpanel_node_style_set_border"),
        Row<F_FlexpanelNodeStyleSetPositionType, 2>("flexpanel_node_style_set_position_type"),
        Row<F_LimitSetter<0, FlexLayout_SetMinSize>, 3>("flexpanel_node_style_set_min_width"),
        Row<F_LimitSetter<0, FlexLayout_SetMaxSize>, 3>("flexpanel_node_style_set_max_width"),
        Row<F_LimitSetter<1, FlexLayout_SetMinSize>, 3>("flexpanel_node_style_set_min_height"),
        Row<F_LimitSetter<1, FlexLayout_SetMaxSize>, 3>("flexpanel_node_style_set_max_height"),
        Row<F_SizeSetter<0>, 3>("flexpanel_node_style_set_width"),
        Row<F_SizeSetter<1>, 3>("flexpanel_node_style_set_height"),
    };
    // The rows are static and their names are string literals, so both outlive this call even if
    // the function table keeps pointers to them.
    Function_AddTable(kRows);
}
