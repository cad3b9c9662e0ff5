// Flex-panel trees from scripts: inserting and removing children, walking
// and naming nodes, their data structs, script measure functions, layout,
// layout results and the rounding scale.
#include "Files/UI/FlexPanel/FlexPanel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A value held for a scope: released however the scope ends (a measure
// method may raise an error that unwinds through the layout).
struct Held {
    // Starting out undefined gives the destructor a valid value to free even when nothing was ever
    // written here.
    RValue v = RValue_Undefined();
    Held() = default;
    explicit Held(const RValue* source) { ValueInitCopy(&v, source); }
    ~Held() { ValueFree(&v); }
    // Copying is barred because two holders of one value would each free it.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

// Pre-order search: the node itself, then each child's subtree in child
// order. With a name, names are compared byte for byte (a node without one
// never matches); without, name slot ids.
FlexNode* FindNode(FlexNode* root, const char* name, int32_t slot)
{
    // An explicit stack replaces recursion, so a deep tree costs heap memory rather than call
    // stack.
    std::vector<FlexNode*> pending{root};
    while (!pending.empty()) {
        FlexNode* n = pending.back();
        pending.pop_back();
        const FlexNodeContext* context = FlexPanel_Context(n);
        // A node without a context cannot match, but its children are still searched.
        if (context) {
            if (name ? (context->name && std::strcmp(context->name, name) == 0) : context->nameSlot == slot) return n;
        }
        // Children are pushed last to first so that the first child is popped next. With children
        // A and B, and A1 below A, the stack holds B then A; A is taken, A1 goes on top of B, and
        // the visit order is A, A1, B.
        for (size_t i = FlexLayout_ChildCount(n); i-- > 0;) pending.push_back(FlexLayout_GetChild(n, i));
    }
    return nullptr;
}

// Null becomes undefined, which is how a failed search and the parent of a root reach the script.
void SetNodeResult(RValue& result, FlexNode* node)
{
    result = node ? FlexPanel_NodeRef(node) : RValue_Undefined();
}

// The largest element order below node (not its own), raised into top.
void MaxElementOrderBelow(const FlexNode* node, int32_t* top)
{
    // A child without an owner adds nothing itself but is still descended into. The value in top
    // is only ever raised, so what the caller puts there acts as a floor.
    for (size_t i = 0; i < FlexLayout_ChildCount(node); ++i) {
        const FlexNode* child = FlexLayout_GetChild(node, i);
        if (const FlexNodeContext* context = FlexPanel_Context(child); context && context->owner)
            *top = std::max(*top, context->owner->MaxElementOrder());
        MaxElementOrderBelow(child, top);
    }
}

// An inserted node's own elements come just under the nearest ancestor that
// holds elements: they are moved so that the largest order of the inserted
// subtree is one below that ancestor's largest.
void RenumberInserted(FlexNode* parent, FlexNode* child)
{
    const FlexNodeContext* childContext = FlexPanel_Context(child);
    if (!childContext || !childContext->owner) return;
    int32_t top = 0;
    // The climb starts at the parent itself and stops at the first owner that reports a non-zero
    // largest order. Zero counts as holding no elements, so such an owner is passed over.
    for (FlexNode* n = parent; n && top == 0; n = FlexLayout_GetParent(n))
        if (const FlexNodeContext* context = FlexPanel_Context(n); context && context->owner)
            top = context->owner->MaxElementOrder();
    if (top == 0) return;
    int32_t own = childContext->owner->MaxElementOrder();
    MaxElementOrderBelow(child, &own);
    // With 10 as the ancestor's largest order and 4 as the subtree's, the shift is 10 - 4 - 1 = 5,
    // which takes 4 to 9. A subtree reaching 12 gives -3 and comes down to 9 as well. The sum is
    // done in 64 bits so that it cannot overflow.
    childContext->owner->ShiftElementOrders(int64_t(top) - int64_t(own) - 1);
}

} // namespace

// The layout library's measure callback of a node whose cell holds a script
// method: called with width, width mode, height and height mode; a returned
// struct's "width" and "height" replace what the layout asked for.
FlexSize FlexPanel_MeasureNode(FlexNode* node, float width, FlexMeasureMode widthMode, float height, FlexMeasureMode heightMode)
{
    // Starting from the requested size means that every early return, and each member the script
    // leaves out, answers with what the layout asked for.
    FlexSize size{width, height};
    const FlexNodeContext* context = FlexPanel_Context(node);
    const RValue* cell = context ? FlexPanel_MeasureCell(context->handle) : nullptr;
    if (!cell || !RValue_IsMethod(cell)) return size;
    // The call uses a held copy rather than the cell itself, since script code runs before the
    // method value is done with.
    Held method(cell);
    RValue args[4] = {RValue_Number(width), RValue_Number(widthMode), RValue_Number(height), RValue_Number(heightMode)};
    Held out;
    CInstance* global = reinterpret_cast<CInstance*>(g_GlobalInstance);
    // The global instance fills both instance arguments, as a layout callback has no calling
    // instance to pass on.
    Method_CallValue(global, global, &out.v, &method.v, 4, args);
    if (out.v.Kind() == VALUE_OBJECT && out.v.obj && out.v.obj->m_kind == OBJKIND_STRUCT) {
        // Width and height are taken independently. If the layout asked for 200 by 50 and the
        // script returns only a width of 120, the answer is 120 by 50. A result that is not a
        // struct changes nothing.
        if (const RValue* w = out.v.obj->FindOwnSlot(FlexPanel_KeySlot(FK_WIDTH)); w && w->Kind() != VALUE_UNSET)
            size.width = float(w->Kind() == VALUE_NUMBER ? w->real : RValue_ToReal(w));
        if (const RValue* h = out.v.obj->FindOwnSlot(FlexPanel_KeySlot(FK_HEIGHT)); h && h->Kind() != VALUE_UNSET)
            size.height = float(h->Kind() == VALUE_NUMBER ? h->real : RValue_ToReal(h));
    }
    return size;
}

// Checks everything before touching the tree, so a refused insertion leaves both nodes as they
// were. The steps after the checks run in a fixed order: drop the parent's measure callback, link
// the child, renumber its elements, then tell the UI layer.
void F_FlexpanelNodeInsertChild(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    FlexNode* parent = FlexPanel_GetNodeArg(args, 0);
    FlexNode* child = parent ? FlexPanel_GetNodeArg(args, 1) : nullptr;
    if (!child) return;
    const int32_t index = Arg_GetInt32(args, 2);
    if (!FlexPanel_CheckNotLaying()) return;
    // A node has at most one parent, so it must be removed from its old one first, even when that
    // is this same parent.
    if (FlexLayout_GetParent(child)) {
        Error_Raise("cannot insert child that is already added to another flexpanel node");
        return;
    }
    const size_t count = FlexLayout_ChildCount(parent);
    // An index equal to the count is allowed and appends: with two children, 0, 1 and 2 are
    // accepted and 3 is refused.
    if (index < 0 || size_t(index) > count) {
        Error_Raise("cannot insert child at index %d, only %d children in this node", index, int(count));
        return;
    }
    // The child has no parent here, so this catches a node inserted into itself and the root of a
    // tree inserted somewhere below itself. Either would close a loop, and the walks up through
    // the parents would never end.
    if (FlexLayout_IsAncestorOrSelf(child, parent)) {
        Error_Raise("cannot insert a node into its own subtree");
        return;
    }
    const FlexNodeContext* parentContext = FlexPanel_Context(parent);
    // The message is printed only when the cell holds a function, while the callback below is
    // cleared in either case.
    if (const RValue* cell = parentContext ? FlexPanel_MeasureCell(parentContext->handle) : nullptr; cell && RValue_IsFunction(cell))
        ReleaseConsole.Output("flexpanel_node_insert_child :: removing measure function from node %s\n",
                              parentContext->name ? parentContext->name : "(null)");
    // A node has either children or a measure callback, not both; setting a measure function is
    // refused on a node with children for the same reason.
    FlexLayout_SetMeasureFunc(parent, nullptr);
    FlexLayout_InsertChild(parent, child, size_t(index));
    RenumberInserted(parent, child);
    // The topmost UI layer the parent hangs below takes the new subtree in.
    FlexNodeOwner* layer = nullptr;
    // There is no break: each layer root found higher up replaces the one before, so the last one
    // kept is the topmost.
    for (FlexNode* n = parent; n; n = FlexLayout_GetParent(n))
        if (const FlexNodeContext* context = FlexPanel_Context(n); context && context->owner && context->owner->IsLayerRoot())
            layer = context->owner;
    // The layer is told last, when the child is already linked and its element orders are final.
    if (layer) layer->SubtreeInserted(parent, child);
}

void F_FlexpanelNodeRemoveChild(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    FlexNode* parent = FlexPanel_GetNodeArg(args, 0);
    FlexNode* child = parent ? FlexPanel_GetNodeArg(args, 1) : nullptr;
    if (!child || !FlexPanel_CheckNotLaying()) return;
    // Only a direct child is accepted; a grandchild raises the error, as does a node with no
    // parent.
    if (FlexLayout_GetParent(child) != parent) {
        Error_Raise("flexpanel_node_remove_child() called with child which is not a direct child of root");
        return;
    }
    FlexLayout_RemoveChild(parent, child);
}

void F_FlexpanelNodeRemoveAllChildren(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    FlexNode* node = FlexPanel_GetNodeArg(args, 0);
    if (node && FlexPanel_CheckNotLaying()) FlexLayout_RemoveAllChildren(node);
}

// Counts direct children only, not the whole subtree.
void F_FlexpanelNodeGetNumChildren(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    if (FlexNode* node = FlexPanel_GetNodeArg(args, 0)) result = RValue_Number(double(FlexLayout_ChildCount(node)));
}

// A text second argument names the node searched for below the first;
// true when it did and the result is set.
static bool ChildByName(RValue& result, FlexNode* node, const RValue& arg)
{
    // Text is always taken as a name, even when it looks like a number: "2" searches for a node
    // named 2 and does not pick the third child.
    if (arg.Kind() != VALUE_STRING) return false;
    const char* name = RValue_StringText(&arg);
    // The search begins with the node itself, so it is returned if it bears the name. A null text
    // is replaced because FindNode takes a null name as the sign to compare slot ids instead. A
    // failed search still returns true, which keeps the callers from reading the text as a number.
    SetNodeResult(result, FindNode(node, name ? name : "", 0));
    return true;
}

void F_FlexpanelNodeGetChild(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    FlexNode* node = FlexPanel_GetNodeArg(args, 0);
    if (!node || ChildByName(result, node, args[1])) return;
    const int32_t index = Arg_GetInt32(args, 1);
    // An index outside the children gives undefined without raising an error.
    if (index >= 0 && size_t(index) < FlexLayout_ChildCount(node)) SetNodeResult(result, FlexLayout_GetChild(node, size_t(index)));
}

void F_FlexpanelNodeGetChildHash(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    FlexNode* node = FlexPanel_GetNodeArg(args, 0);
    if (!node || ChildByName(result, node, args[1])) return;
    // The number is a name's slot id, not a position, and the whole subtree is searched, the node
    // itself included.
    SetNodeResult(result, FindNode(node, nullptr, Arg_GetInt32(args, 1)));
}

void F_FlexpanelNodeGetParent(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    if (FlexNode* node = FlexPanel_GetNodeArg(args, 0)) SetNodeResult(result, FlexLayout_GetParent(node));
}

void F_FlexpanelNodeGetName(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    FlexNode* node = FlexPanel_GetNodeArg(args, 0);
    const FlexNodeContext* context = FlexPanel_Context(node);
    if (context && context->name) RValue_InitString(&result, context->name);
}

void F_FlexpanelNodeSetName(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    FlexNode* node = FlexPanel_GetNodeArg(args, 0);
    if (!node) return;
    const char* name = Arg_GetString(args, 1);
    FlexNodeContext::SetName(FlexPanel_Context(node), name);
}

void F_FlexpanelNodeGetData(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    FlexNodeContext* context = FlexPanel_Context(FlexPanel_GetNodeArg(args, 0));
    if (!context) return;
    // The struct is made on the first read and stored on the node, so later reads return the same
    // one and what a script writes into it stays.
    if (!context->data) {
        CScriptObject* data = Struct_New();
        if (!data) return;
        FlexNodeContext::SetData(context, data);
    }
    const RValue data = FlexPanel_ObjectValue(context->data);
    ValueInitCopy(&result, &data);
}

void F_FlexpanelNodeSetData(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    FlexNodeContext* context = FlexPanel_Context(FlexPanel_GetNodeArg(args, 0));
    // Anything but a struct is ignored without an error, and the node keeps the data it had.
    if (context && args[1].Kind() == VALUE_OBJECT && args[1].obj && args[1].obj->m_kind == OBJKIND_STRUCT)
        FlexNodeContext::SetData(context, args[1].obj);
}

void F_FlexpanelNodeGetMeasureFunction(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    const FlexNodeContext* context = FlexPanel_Context(FlexPanel_GetNodeArg(args, 0));
    if (const RValue* cell = context ? FlexPanel_MeasureCell(context->handle) : nullptr) ValueInitCopy(&result, cell);
}

void F_FlexpanelNodeSetMeasureFunction(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    FlexNode* node = FlexPanel_GetNodeArg(args, 0);
    if (!node || !FlexPanel_CheckNotLaying()) return;
    // Passing undefined removes the measure function; any other value must be a function.
    const bool clear = args[1].Kind() == VALUE_UNDEFINED;
    if (FlexLayout_ChildCount(node) > 0 || (!clear && !RValue_IsFunction(&args[1]))) {
        Error_Raise("Unable to set measure function on flexpanel node");
        return;
    }
    // The cell is filled before the callback is installed, because FlexPanel_MeasureNode looks the
    // method up there each time it is called.
    FlexPanel_SetMeasureCell(FlexPanel_Context(node)->handle, &args[1]);
    if (clear) {
        FlexLayout_SetMeasureFunc(node, nullptr);
    } else {
        FlexLayout_SetMeasureFunc(node, FlexPanel_MeasureNode);
        // Swapping one script function for another installs the same callback again, so the node
        // is marked explicitly; otherwise a size measured with the old function could be kept.
        FlexLayout_MarkDirty(node);
    }
}

void F_FlexpanelCalculateLayout(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    FlexNode* node = FlexPanel_GetNodeArg(args, 0);
    if (!node) return;
    // An undefined argument is passed on as the library's own undefined value, which differs from
    // asking for a size of 0.
    const float width = args[1].Kind() == VALUE_UNDEFINED ? FlexLayout_Undefined() : Arg_GetFloat(args, 1);
    const float height = args[2].Kind() == VALUE_UNDEFINED ? FlexLayout_Undefined() : Arg_GetFloat(args, 2);
    const uint8_t direction = uint8_t(Arg_GetInt32(args, 3));
    if (!FlexPanel_CheckNotLaying()) return;
    if (direction >= FLEX_DIRECTION_COUNT) {
        Error_Raise("flexpanel_calculate_layout() - invalid enum parameter value");
        return;
    }
    // Declared after the last early return, so the scope covers the calculation and the measure
    // callbacks it runs, and ends with the function even if one of them raises an error.
    FlexLayoutScope scope;
    FlexLayout_CalculateLayout(node, width, height, FlexDirection(direction));
}

void F_FlexpanelNodeLayoutGetPosition(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    // Every argument is optional here, so with none given a local undefined is handed to the node
    // lookup instead of reading past the arguments.
    RValue none[1] = {RValue_Undefined()};
    FlexNode* node = FlexPanel_GetNodeArg(argc > 0 ? args : none, 0);
    if (!node) return;
    // Never laid out: the UI layer it hangs below is laid out first.
    if (std::isnan(FlexLayout_LayoutWidth(node))) {
        // The nearest layer root is used and the climb stops there, unlike insertion, which looks
        // for the topmost. A node with no layer above it is not laid out here.
        for (FlexNode* n = node; n; n = FlexLayout_GetParent(n))
            if (const FlexNodeContext* context = FlexPanel_Context(n); context && context->owner && context->owner->IsLayerRoot()) {
                context->owner->LayoutBeforeRead();
                break;
            }
    }
    // Positions are relative to the parent unless the second argument is given and false.
    const bool relative = argc < 2 || args[1].Kind() == VALUE_UNDEFINED || Arg_GetBool(args, 1);
    double sumLeft = 0, sumTop = 0;
    if (!relative) {
        // Sums the offsets of the ancestors only; the node's own is added when the members are
        // written. A node at left 5, in a parent at 10, in a root at 100, gets 110 here and
        // reports 115.
        for (FlexNode* up = FlexLayout_GetParent(node); up; up = FlexLayout_GetParent(up)) {
            sumLeft += FlexLayout_LayoutLeft(up);
            sumTop += FlexLayout_LayoutTop(up);
        }
    }
    CScriptObject* s = Struct_New();
    if (!s) return;
    result = FlexPanel_ObjectValue(s);
    s->SetMemberReal("left", sumLeft + FlexLayout_LayoutLeft(node));
    s->SetMemberReal("top", sumTop + FlexLayout_LayoutTop(node));
    s->SetMemberReal("width", FlexLayout_LayoutWidth(node));
    s->SetMemberReal("height", FlexLayout_LayoutHeight(node));
    s->SetMemberReal("bottom", sumTop + FlexLayout_LayoutBottom(node));
    s->SetMemberReal("right", sumLeft + FlexLayout_LayoutRight(node));
    s->SetMemberBool("hadOverflow", FlexLayout_LayoutHadOverflow(node));
    s->SetMemberReal("direction", FlexLayout_LayoutDirection(node));
    s->SetMemberReal("paddingLeft", FlexLayout_LayoutPadding(node, FLEX_EDGE_LEFT));
    s->SetMemberReal("paddingRight", FlexLayout_LayoutPadding(node, FLEX_EDGE_RIGHT));
    s->SetMemberReal("paddingTop", FlexLayout_LayoutPadding(node, FLEX_EDGE_TOP));
    s->SetMemberReal("paddingBottom", FlexLayout_LayoutPadding(node, FLEX_EDGE_BOTTOM));
    s->SetMemberReal("marginLeft", FlexLayout_LayoutMargin(node, FLEX_EDGE_LEFT));
    s->SetMemberReal("marginRight", FlexLayout_LayoutMargin(node, FLEX_EDGE_RIGHT));
    s->SetMemberReal("marginTop", FlexLayout_LayoutMargin(node, FLEX_EDGE_TOP));
    s->SetMemberReal("marginBottom", FlexLayout_LayoutMargin(node, FLEX_EDGE_BOTTOM));
}

void F_FlexpanelSetRoundingScale(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    const float scale = Arg_GetFloat(args, 0);
    // Written as a negated comparison so that NaN, which fails every comparison, is refused along
    // with negative numbers. Zero is accepted.
    if (!(scale >= 0) || std::isinf(scale)) {
        Error_Raise("rounding scale factor must be a finite non-negative number");
        return;
    }
    if (!FlexPanel_CheckNotLaying()) return;
    // The scale is set without naming a node, so it is one setting for the layout library and not
    // a property of a tree.
    FlexLayout_SetPointScaleFactor(scale);
}

void F_FlexpanelGetRoundingScale(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Number(FlexLayout_GetPointScaleFactor());
}
