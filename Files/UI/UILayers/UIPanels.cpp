// Layout boxes and the element holders of node descriptions.
#include "Files/UI/UILayers/UIPanels.h"

#include <algorithm>
#include <cstdint>

CFlexNode::~CFlexNode()
{
    // The box owns its elements, so they go with it; the node is left alone because the node table
    // holds it.
    for (UIElement* e : elements) delete e;
}

void CFlexNode::WriteStruct(CScriptObject* target) const
{
    RValue list;
    RValue_InitArray(&list);
    target->SetMember("layerElements", &list, VALUE_FLAG_ENUMERABLE | VALUE_FLAG_CONFIGURABLE | VALUE_FLAG_WRITABLE);
    ValueFree(&list);
    // The empty list is stored first and then filled through the member's own value, so the writes
    // below land in the struct and not in the local that was just freed.
    RValue* held = target->FindMember("layerElements");
    for (size_t i = 0; held && i < elements.size(); ++i) {
        RValue element = RValue_Undefined();
        elements[i]->ToStruct(&element);
        RValue_ArraySet(held, &element, nullptr, int(i));
        ValueFree(&element);
    }
    target->SetMemberBool("clipContent", clipContent);
}

int32_t CFlexNode::MaxElementOrder() const
{
    // Starting from 0 makes an empty box, or one whose orders are all negative, answer 0.
    int32_t top = 0;
    for (const UIElement* e : elements) top = std::max(top, e->order);
    return top;
}

void CFlexNode::ShiftElementOrders(int64_t delta)
{
    // The sum is formed in 64 bits and clamped: an order of 2147483000 moved by 1000 stops at
    // 2147483647 instead of wrapping round.
    for (UIElement* e : elements)
        e->order = int32_t(std::clamp<int64_t>(int64_t(e->order) + delta, INT32_MIN, INT32_MAX));
}

CUIPanel::CUIPanel(FlexNode* box, const RValue* list, bool clip)
{
    node = box;
    clipContent = clip;
    AddFromStructs(list);
}

void CFlexNode::AddFromStructs(const RValue* list)
{
    if (!list || list->Kind() != VALUE_ARRAY || !list->arr) return;
    RValue held;
    // This second hold on the array keeps it while elements are built from it; Release drops the
    // hold on each way out, the early returns included.
    ValueInitCopy(&held, list);
    struct Release {
        RValue* v;
        ~Release() { ValueFree(v); }
    } release{&held};
    for (int i = 0; i < held.arr->length; ++i) {
        const RValue* entry = &held.arr->elements[i];
        if (entry->Kind() != VALUE_OBJECT || !entry->obj || entry->obj->m_kind != OBJKIND_STRUCT) {
            Error_Raise("flexpanel element data must be a struct");
            return;
        }
        UIElement* element = UIElement_FromStruct(entry->obj);
        if (!element) return;
        elements.push_back(element);
    }
}

FlexNodeOwner* FlexPanel_MakeElementHolder(FlexNode* node, const RValue* elements, bool clipContent)
{
    // Elements read before an error stay with the holder: the holder is
    // handed to the node first, so an error leaves nothing unowned.
    auto* panel = new CUIPanel(node, nullptr, clipContent);
    FlexPanel_Context(node)->owner = panel;
    panel->AddFromStructs(elements);
    return panel;
}
