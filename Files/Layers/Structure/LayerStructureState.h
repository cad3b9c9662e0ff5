// The layer structure's own declarations, shared by its source files.
#pragma once
#include "Files/Layers/Structure/LayerStructure.h"
#include "Files/World/World.h"
#include <vector>

// Fills the element-kind table with the layer structure's side of the
// layers' own kinds (and the tables that stand for the other kinds' modules
// being absent); the drawing adds its side at its init.
void LayerElementKinds_Reset(LayerElementKindOps (&kinds)[kLayerElementKinds]);

// The doubly linked list steps of the layer list (first, last, count) and
// of each layer's element list (head, tail, element count).
template <typename Node>
void List_Unlink(Node*& first, Node*& last, int32_t& count, Node* n)
{
    if (n->prev) n->prev->next = n->next;
    else first = n->next;
    if (n->next) n->next->prev = n->prev;
    else last = n->prev;
    n->next = n->prev = nullptr;
    count -= 1;
    g_Layers.unlinks += 1;
}

// Links n before `before` (null: at the end).
template <typename Node>
void List_LinkBefore(Node*& first, Node*& last, int32_t& count, Node* before, Node* n)
{
    n->next = before;
    n->prev = before ? before->prev : last;
    if (n->prev) n->prev->next = n;
    else first = n;
    if (before) before->prev = n;
    else last = n;
    count += 1;
}

void Layers_DropScriptInstance();

// A pooled element of the source's kind holding a copy of its whole record
// (what it owns still the source's); null for an unknown kind.
CLayerElement* ElementPool_TakeCopy(const CLayerElement* source);

// Adds a new element at its place on the layer under a new element id.
void Element_Add(CRoom* room, CLayer* layer, CLayerElement* element);

// Attaches an instance to an instance element of a layer (layer id, flags).
void Layer_AttachInstance(CLayerInstanceElement* element, CLayer* layer, CInstance* instance);

// The instance kind's life: the element attaches its instance (taking it
// from an element elsewhere) and lets it go.
void InstanceElement_Instantiate(CRoom* room, CLayer* layer, CLayerElement* element);
void InstanceElement_Uninstantiate(CRoom* room, CLayerElement* element);
