// The flex-panel node table, the node records, the measure-function cells,
// the description keys' slot ids and flexpanel_delete_node.
#include "Files/UI/FlexPanel/FlexPanel.h"

#include "Platform/MemoryManager.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

const char* const kKeyNames[FK_COUNT] = {
    "alignContent", "alignItems", "alignSelf", "aspectRatio", "display", "flex", "flexGrow", "flexBasis", "flexShrink",
    "flexDirection", "flexWrap", "gapColumn", "gapRow", "rowGap", "gap", "justifyContent", "direction", "marginLeft",
    "marginRight", "marginTop", "marginBottom", "marginStart", "marginEnd", "marginHorizontal", "marginVertical",
    "margin", "marginInline", "paddingLeft", "paddingRight", "paddingTop", "paddingBottom", "paddingStart",
    "paddingEnd", "paddingHorizontal", "paddingVertical", "padding", "borderLeft", "borderRight", "borderTop",
    "borderBottom", "borderStart", "borderEnd", "borderHorizontal", "borderVertical", "border", "borderWidth", "left",
    "right", "top", "bottom", "start", "end", "horizontal", "vertical", "position", "positionType", "minWidth",
    "maxWidth", "minHeight", "maxHeight", "width", "height", "nodes", "name", "data", "hadOverflow", "value", "unit",
    "layerElements", "clipContent",
};

struct FlexPanelState {
    // Handles are given out from 0 upward and never reused within a pass; a
    // freed node's entry stays null.
    FlexNode** table = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    // The script measure functions by handle: an array value whose holder
    // sits in the collector's root set.
    RValue measures = RValue_Undefined();
    // Resolved at the first node creation of a pass, against the variable
    // names of the game then loaded.
    bool keysResolved = false;
    int keySlots[FK_COUNT] = {};
    // Layouts running (a measure function may start none).
    int layoutDepth = 0;
};
FlexPanelState s_nodes;

void ResolveKeys()
{
    for (int k = 0; k < FK_COUNT; ++k) s_nodes.keySlots[k] = Variable_GetOrAddSlot(kKeyNames[k]);
    s_nodes.keysResolved = true;
    if (s_nodes.measures.Kind() != VALUE_ARRAY) {
        RValue_InitArray(&s_nodes.measures);
        GCRoots_Add(s_nodes.measures.arr->holder);
    }
}

void GrowTable()
{
    const int32_t capacity = s_nodes.capacity * 3 / 2 > 10 ? s_nodes.capacity * 3 / 2 : 10;
    auto* grown = static_cast<FlexNode**>(MemMgr_Realloc(s_nodes.table, uint64_t(capacity) * sizeof(FlexNode*)));
    if (!grown) {
        Error_OutOfMemory(uint64_t(capacity) * sizeof(FlexNode*));
        return;
    }
    for (int32_t i = s_nodes.capacity; i < capacity; ++i) grown[i] = nullptr;
    s_nodes.table = grown;
    s_nodes.capacity = capacity;
}

// Frees one node whose children, if any, stay as roots.
void FreeOne(FlexNode* node)
{
    FlexNodeContext* context = FlexPanel_Context(node);
    FlexLayout_NodeFree(node);
    if (!context) return;
    const RValue none = RValue_Undefined();
    FlexPanel_SetMeasureCell(context->handle, &none);
    if (context->handle >= 0 && context->handle < s_nodes.count) s_nodes.table[context->handle] = nullptr;
    FlexNodeOwner* owner = context->owner;
    context->owner = nullptr;
    delete owner;
    if (context->data) GCRoots_Release(context->data);
    MemMgr_Free(context->name);
    context->~FlexNodeContext();
    MemMgr_Free(context);
}

void UsageLine(void*, const char* name, int64_t value) { DebugConsole.Output("%s: %lld\n", name, (long long)value); }

} // namespace

int FlexPanel_KeySlot(FlexKey key)
{
    if (!s_nodes.keysResolved) ResolveKeys();
    return s_nodes.keySlots[key];
}

void FlexNodeContext::SetName(FlexNodeContext* context, const char* text)
{
    MemMgr_Free(context->name);
    context->name = String_Duplicate(text ? text : "");
    context->nameSlot = Variable_GetOrAddSlot(context->name);
}

void FlexNodeContext::SetData(FlexNodeContext* context, CScriptObject* data)
{
    if (context->data) GCRoots_Release(context->data);
    context->data = data;
    if (data) GCRoots_Add(data);
}

FlexNodeContext* FlexPanel_Context(const FlexNode* node)
{
    return node ? static_cast<FlexNodeContext*>(FlexLayout_NodeGetContext(node)) : nullptr;
}

FlexNode* FlexPanel_CreateNode(FlexNodeOwner* owner)
{
    if (!s_nodes.keysResolved) ResolveKeys();
    FlexNode* node = FlexLayout_NodeNew();
    if (!node) return nullptr;
    const int32_t handle = s_nodes.count;
    if (handle >= s_nodes.capacity) GrowTable();
    if (handle >= s_nodes.capacity) {
        FlexLayout_NodeFree(node);
        return nullptr;
    }
    s_nodes.count = handle + 1;
    s_nodes.table[handle] = node;
    void* block = MemMgr_Alloc(sizeof(FlexNodeContext));
    if (!block) {
        s_nodes.table[handle] = nullptr;
        FlexLayout_NodeFree(node);
        MemoryManager_DumpUsage(UsageLine, nullptr, false);
        Error_OutOfMemory(sizeof(FlexNodeContext));
        return nullptr;
    }
    auto* context = new (block) FlexNodeContext;
    context->handle = handle;
    context->owner = owner;
    const RValue none = RValue_Undefined();
    FlexPanel_SetMeasureCell(handle, &none);
    FlexLayout_NodeSetContext(node, context);
    return node;
}

void FlexPanel_FreeNode(FlexNode* node, bool recursive)
{
    if (!recursive) {
        FreeOne(node);
        return;
    }
    // The subtree in pre-order, freed from the last: every node goes after
    // its descendants, so no freed node is reached again. No recursion: a
    // script can build a chain of any depth.
    std::vector<FlexNode*> order;
    std::vector<FlexNode*> pending{node};
    while (!pending.empty()) {
        FlexNode* n = pending.back();
        pending.pop_back();
        order.push_back(n);
        const size_t count = FlexLayout_ChildCount(n);
        for (size_t i = count; i-- > 0;) pending.push_back(FlexLayout_GetChild(n, i));
    }
    for (size_t i = order.size(); i-- > 0;) FreeOne(order[i]);
}

FlexNode* FlexPanel_NodeAt(int32_t handle)
{
    return handle >= 0 && handle < s_nodes.count ? s_nodes.table[handle] : nullptr;
}


FlexNode* FlexPanel_GetNodeArg(const RValue* args, int position)
{
    const int32_t index = Arg_GetRefIndex(args, position, REFTAG_FLEXPANEL);
    if (FlexNode* node = FlexPanel_NodeAt(index)) return node;
    Arg_RaiseInvalidRef(position, REFTAG_FLEXPANEL, index, s_nodes.count);
    // Reached only while errors are suppressed.
    Error_Raise("invalid flexpanel node at argument %d", position);
    return nullptr;
}

RValue FlexPanel_NodeRef(const FlexNode* node)
{
    const FlexNodeContext* context = FlexPanel_Context(node);
    return context ? RValue_Ref(REFTAG_FLEXPANEL, context->handle) : RValue_Undefined();
}

RValue* FlexPanel_MeasureCell(int32_t handle)
{
    if (s_nodes.measures.Kind() != VALUE_ARRAY || !s_nodes.measures.arr) return nullptr;
    ScriptArray* a = s_nodes.measures.arr;
    return handle >= 0 && handle < a->length ? &a->elements[handle] : nullptr;
}

void FlexPanel_SetMeasureCell(int32_t handle, const RValue* value)
{
    if (s_nodes.measures.Kind() != VALUE_ARRAY || handle < 0) return;
    RValue_ArraySet(&s_nodes.measures, value, nullptr, handle);
}

FlexLayoutScope::FlexLayoutScope() { ++s_nodes.layoutDepth; }
FlexLayoutScope::~FlexLayoutScope() { --s_nodes.layoutDepth; }

bool FlexPanel_CheckNotLaying()
{
    if (s_nodes.layoutDepth == 0) return true;
    Error_Raise("flexpanel tree cannot change during layout");
    return false;
}

void FlexPanel_Start() { FlexLayout_SetPointScaleFactor(1.0f); }

void FlexPanel_Shutdown()
{
    // Nodes still live go with the pass; the next pass starts from handle 0
    // and resolves the keys against its own game.
    for (int32_t i = 0; i < s_nodes.count; ++i)
        if (s_nodes.table[i]) FreeOne(s_nodes.table[i]);
    if (s_nodes.measures.Kind() == VALUE_ARRAY && s_nodes.measures.arr) GCRoots_Release(s_nodes.measures.arr->holder);
    ValueFree(&s_nodes.measures);
    MemMgr_Free(s_nodes.table);
    s_nodes = FlexPanelState{};
    FlexLayout_SetPointScaleFactor(1.0f);
}

void F_FlexpanelDeleteNode(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    RValue none[1] = {RValue_Undefined()};
    const RValue* given = argc > 0 ? args : none;
    const int32_t index = Arg_GetRefIndex(given, 0, REFTAG_FLEXPANEL);
    const bool recursive = argc > 1 && Arg_GetBool(args, 1);
    FlexNode* node = FlexPanel_NodeAt(index);
    if (!node) {
        Error_Raise("Flexpanel node has already been deleted");
        return;
    }
    if (!FlexPanel_CheckNotLaying()) return;
    // A UI layer's root may not go, neither on its own nor inside a subtree
    // a script hung it under.
    std::vector<FlexNode*> pending{node};
    while (!pending.empty()) {
        FlexNode* n = pending.back();
        pending.pop_back();
        const FlexNodeContext* context = FlexPanel_Context(n);
        if (context && context->owner && context->owner->IsLayerRoot()) {
            Error_Raise("The root node of a UI layer cannot be deleted");
            return;
        }
        if (!recursive) break;
        for (size_t i = 0; i < FlexLayout_ChildCount(n); ++i) pending.push_back(FlexLayout_GetChild(n, i));
    }
    FlexPanel_FreeNode(node, recursive);
}
