// The layer built-ins: the room they act on and the shared steps of every
// handler, the general layer built-ins (finding, creating, destroying,
// offsets, speeds, scripts, shader, target room), the instances on a layer
// and its visibility, the layer and element queries, and the registration
// of every layer built-in in its fixed order.
#include "Files/Layers/Structure/LayerBuiltinsCommon.h"
#include "Files/Script/Script.h"
#include "Files/World/World.h"
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

// ---- Shared steps ---------------------------------------------------------------


bool LayerArgs_Count(int argc, int want, const char* name, const char* message)
{
    // The count has to match exactly. On a mismatch the error is raised here and false tells the
    // handler to return, leaving whatever default result it has already stored.
    if (argc == want) return true;
    // A message of the caller's own replaces the standard wording, and name then goes unused. It
    // passes through "%s", so a percent sign in it is printed and not read as a format.
    if (message) Error_Raise("%s", message);
    else Error_Raise("%s() - wrong number of arguments", name);
    return false;
}

// For handlers that tolerate surplus arguments. The caller may read only the first want arguments,
// since nothing beyond them is known to exist.
bool LayerArgs_AtLeast(int argc, int want, const char* name)
{
    if (argc >= want) return true;
    Error_Raise("%s() - wrong number of arguments", name);
    return false;
}

// Resolves a layer given by name or by id. A null room gives null, so handlers can pass the target
// room on unchecked; args[index] is read without a bounds check, so the argument count must be
// verified first.
CLayer* LayerArg(CRoom* room, const RValue* args, int index)
{
    if (!room) return nullptr;
    // The mask removes the other bits of kind, so that only the value type is compared. A string
    // is looked up as a name; anything else is read as a layer reference or id.
    if ((args[index].kind & VALUE_KIND_MASK) == VALUE_STRING) return RoomFindLayerByName(room, RValue_StringText(&args[index]));
    const int32_t id = Arg_GetRefIndex(args, index, REFTAG_LAYER);
    return RoomFindLayer(room, id);
}

// Returns the element only when its kind matches, which is what makes the callers' static_cast to
// the concrete element type valid. The room is not tested here, so callers check it first.
CLayerElement* ElementArg(CRoom* room, const RValue* args, int index, uint32_t kind)
{
    const int32_t id = Arg_GetInt32(args, index);
    CLayerElement* e = Layers_FindElement(room, id, nullptr);
    return e && e->kind == kind ? e : nullptr;
}

// The last argument tells Layers_AddElement whether the room is the running one; its return value
// is passed straight back.
int32_t LayerElement_Create(CRoom* room, CLayer* layer, CLayerElement* element)
{
    return Layers_AddElement(room, layer, element, room == Room_Current);
}

// Takes two paths. In a room that is not running the element is removed at once; in the running
// room it is handed to Layer_QueueRemoval instead. An id that is not found there does nothing and
// reports nothing.
void LayerElement_Destroy(CRoom* room, int32_t id)
{
    if (!room) return;
    if (room != Room_Current) {
        Layers_RemoveElement(room, id, true, false);
        return;
    }
    if (CLayerElement* e = Layers_FindElement(room, id, nullptr)) Layer_QueueRemoval(e);
}

// For creating built-ins, where a missing layer is an error and not just a warning. Null is still
// returned after the raise, so the caller has to test the pointer before using it.
CLayer* LayerArg_ForCreate(CRoom* room, const RValue* args, const char* notFound)
{
    CLayer* l = LayerArg(room, args, 0);
    if (!l) Error_Raise("%s", notFound);
    return l;
}

// Shared body of the exists queries. The 0 stored first is the answer for each early return, and
// only the given layer is searched, so an element that sits on another layer also answers 0.
void LayerBuiltin_Exists(RValue& result, int argc, const RValue* args, uint32_t kind, const char* name, const char* missing)
{
    result = RValue_Number(0);
    if (!LayerArgs_Count(argc, 2, name)) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* l = LayerArg(room, args, 0);
    if (!l) {
        if (missing) Error_Warn("%s", missing);
        return;
    }
    const int32_t id = Arg_GetInt32(args, 1);
    for (const CLayerElement* e = l->head; e; e = e->next)
        if (e->id == id) {
            // The first element with this id settles the answer. If it is of another kind the
            // result is 0 and the walk ends, as ids are taken to be unique on a layer.
            result = RValue_Number(e->kind == kind ? 1 : 0);
            return;
        }
}

// Finds by name first and checks the kind afterwards. If the first element of that name is of
// another kind the result is -1, even when a later element of the wanted kind shares the name.
void LayerBuiltin_GetId(RValue& result, int argc, const RValue* args, uint32_t kind, const char* name)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 2, name)) return;
    CLayer* l = LayerArg(Layer_GetTargetRoom(), args, 0);
    if (!l) return;
    const CLayerElement* e = LayerElement_FindByName(l, Arg_GetString(args, 1));
    if (e && e->kind == kind) result = RValue_Number(e->id);
}

// The result stays -1 whether or not an element was found, so a script can't learn the outcome
// from it. The name serves only the message of the count check.
void LayerBuiltin_Destroy(RValue& result, int argc, const RValue* args, const char* name)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 1, name)) return;
    const int32_t id = Arg_GetInt32(args, 0);
    LayerElement_Destroy(Layer_GetTargetRoom(), id);
}

// Null can mean a wrong count, no target room, or no background element with that id. Only the
// wrong count raises an error; the other cases are silent, and the handler just keeps its default
// result.
BackgroundSettings* BackgroundArg(int argc, const RValue* args, int want, const char* name)
{
    if (!LayerArgs_Count(argc, want, name)) return nullptr;
    CRoom* room = Layer_GetTargetRoom();
    auto* e = static_cast<CLayerBackgroundElement*>(room ? ElementArg(room, args, 0, LAYER_ELEMENT_BACKGROUND) : nullptr);
    return e ? e->settings : nullptr;
}

// Gives the tilemap its own cells before handing it out, so that a caller can go on to change
// them. Code that only reads cells can use ColmaskTilemap, which leaves out that step.
CLayerTilemapElement* TilemapArg(const RValue* args)
{
    auto* t = LayerElementArg<CLayerTilemapElement>(args, LAYER_ELEMENT_TILEMAP);
    if (t) Tilemap_OwnCells(t);
    return t;
}

// TilemapArg with a warning on failure. With needLayer set, a tilemap that is on no layer counts
// as not found, so the caller may then use t->layer without a test. The argument count is the
// caller's to check.
CLayerTilemapElement* FoundTilemap(const RValue* args, const char* name, bool needLayer)
{
    CLayerTilemapElement* t = TilemapArg(args);
    if (!t || (needLayer && !t->layer)) {
        Error_Warn("%s() - couldn't find specified tilemap\n", name);
        return nullptr;
    }
    return t;
}

// Silent lookup for reading: it doesn't call Tilemap_OwnCells. Both layer and cells are non-null
// in what it returns, so callers can use either directly.
CLayerTilemapElement* ColmaskTilemap(const RValue* args)
{
    const int64_t id = Arg_GetInt64(args, 0);
    CRoom* room = Layer_GetTargetRoom();
    // The id is read in 64 bits and must survive the cast to 32. For example 4294967301 would be
    // cut down to 5 and find element 5; the comparison refuses it instead.
    CLayerElement* e = room && id == int32_t(id) ? Layers_FindElement(room, int32_t(id), nullptr) : nullptr;
    auto* t = e && e->kind == LAYER_ELEMENT_TILEMAP ? static_cast<CLayerTilemapElement*>(e) : nullptr;
    return t && t->layer && t->cells ? t : nullptr;
}

// Compares without regard to case and returns the first match from the head. Elements without a
// name are passed over, and a null name matches nothing, but the layer itself must not be null.
CLayerElement* LayerElement_FindByName(const CLayer* layer, const char* name)
{
    if (!name) return nullptr;
    for (CLayerElement* e = layer->head; e; e = e->next)
        if (e->name && strcasecmp(e->name, name) == 0) return e;
    return nullptr;
}

// Prefers the element that bears the layer's own name, else the one of this kind nearest the tail.
// If layer "Back" holds a sprite "back" and two backgrounds, asking for a background finds the
// sprite by name, rejects its kind and returns the later background.
CLayerElement* LayerElement_NamedOrLast(const CLayer* layer, uint32_t kind)
{
    if (CLayerElement* named = LayerElement_FindByName(layer, layer->name); named && named->kind == kind) return named;
    for (CLayerElement* e = layer->tail; e; e = e->prev)
        if (e->kind == kind) return e;
    return nullptr;
}

namespace {

// An id of -1 makes the reference that the handlers below return for "no layer".
RValue LayerRef(int32_t id) { return RValue_Ref(REFTAG_LAYER, id); }

// Stores one value in a new array as the whole result.
void ResultArrayOf(RValue& result, const std::vector<RValue>& values)
{
    // The array is made before anything can fail. With no values, or when the reservation is
    // refused, the result is therefore an empty array.
    RValue_InitArray(&result);
    if (!values.empty() && !Array_Reserve(result.arr, int(values.size()))) return;
    for (const RValue& v : values) Array_Push(result.arr, &v);
}

// ---- General layer built-ins ------------------------------------------------------

LAYER_BUILTIN(F_LayerGetId)
{
    // The default is stored before the room test. Without a target room the handler ends here,
    // before the count check, so a wrong count then raises nothing.
    result = LayerRef(-1);
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    if (!LayerArgs_Count(argc, 1, "layer_get_id", "layer_get_id() - takes a single argument")) return;
    if (CLayer* l = RoomFindLayerByName(room, Arg_GetString(args, 0))) result = LayerRef(l->id);
}

// Answers with an array, since several layers may share one depth. The array is never left empty
// for lack of a match: it then holds a single reference to -1, so scripts can read entry 0. On a
// wrong count the result is not touched.
LAYER_BUILTIN(F_LayerGetIdAtDepth)
{
    if (!LayerArgs_Count(argc, 1, "layer_get_id_at_depth", "layer_get_id_at_depth() - takes a single argument")) return;
    std::vector<RValue> refs;
    if (CRoom* room = Layer_GetTargetRoom(); room && room->layers) {
        const int32_t depth = Arg_GetInt32(args, 0);
        // The whole list is walked and not stopped at the first match, so that each layer at this
        // depth is listed. Dynamic layers are left out, as they are in layer_get_all.
        for (CLayer* l = room->layers->first; l; l = l->next)
            if (l->depth == depth && !l->dynamic) refs.push_back(LayerRef(l->id));
    }
    if (refs.empty()) refs.push_back(LayerRef(-1));
    ResultArrayOf(result, refs);
}

// The layer of a one-layer built-in after its count check: null (the
// default result kept, with the warning when given) when there is none.
CLayer* FindLayer(int argc, const RValue* args, int want, const char* name, const char* notFound = nullptr,
                  const char* countMessage = nullptr)
{
    // The count comes first because LayerArg reads args[0] unchecked. Callers store their default
    // result before calling, since null gives them nothing more to do than return.
    if (!LayerArgs_Count(argc, want, name, countMessage)) return nullptr;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* l = LayerArg(room, args, 0);
    if (!l && notFound) Error_Warn("%s", notFound);
    return l;
}

LAYER_BUILTIN(F_LayerGetDepth)
{
    result = RValue_Number(-1);
    if (CLayer* l = FindLayer(argc, args, 1, "layer_get_depth", "layer_get_depth() - layer not found in current room\n"))
        result = RValue_Number(l->depth);
}

// Needs a depth and takes an optional name; further arguments are ignored. The layer is made as an
// ordinary room layer first, and its name may then change the type.
LAYER_BUILTIN(F_LayerCreate)
{
    result = LayerRef(-1);
    if (argc < 1) {
        Error_Raise("layer_create() - must have at least 1 argument");
        return;
    }
    const int32_t depth = Arg_GetInt32(args, 0);
    const char* name = argc >= 2 ? Arg_GetString(args, 1) : nullptr;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* l = room ? Layer_Create(room, depth, name, LAYER_TYPE_ROOM) : nullptr;
    if (!l) {
        Error_Raise("layer_create() - can't create layer");
        return;
    }
    // The longer text must be tested first: "gui_gui_layer" contains "gui_layer", so in the other
    // order such a layer would become a view layer. Both tests are case-sensitive and match
    // anywhere in the name.
    if (name) {
        // The type changes; the place in the depth order stays that of an
        // ordinary layer.
        if (std::strstr(name, "gui_gui_layer")) l->type = LAYER_TYPE_GUI;
        else if (std::strstr(name, "gui_layer")) l->type = LAYER_TYPE_VIEW;
    } else {
        // Sixteen bytes are just enough: "_layer_" takes 7, a 32-bit id in hex at most 8, and the
        // terminator 1. Id 26 gives "_layer_1a". The text is duplicated because this buffer ends
        // with the block.
        char generated[16];
        std::snprintf(generated, sizeof generated, "%s_%x", "_layer", unsigned(l->id));
        l->name = String_Duplicate(generated);
    }
    result = LayerRef(l->id);
}

// Returns -1 on success too. The target room can't be null at the destroy call, since a layer was
// just found in it.
LAYER_BUILTIN(F_LayerDestroy)
{
    result = RValue_Number(-1);
    if (CLayer* l = FindLayer(argc, args, 1, "layer_destroy", "layer_destroy() - layer not found in current room\n"))
        Layers_DestroyLayer(Layer_GetTargetRoom(), l->id);
}

// A missing layer is a normal answer here, so no warning text is passed and the 0 simply stays.
LAYER_BUILTIN(F_LayerExists)
{
    result = RValue_Number(0);
    if (FindLayer(argc, args, 1, "layer_exists")) result = RValue_Number(1);
}

// Setters and getters of one float field of a layer. With an axis (0 x,
// 1 y), layers of types other than 1 keep that offset in the UI layer
// attached to them; without one nothing changes and 0 is read.
template <float CLayer::*Field, int UIAxis>
void SetLayerFloat(RValue& result, int argc, RValue* args, const char* name)
{
    // The setters return -1 whether or not a value was stored.
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 2, name)) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* l = LayerArg(room, args, 0);
    if (!l) return;
    // The speeds pass an axis of -1, which fails this test at once, so they are stored in the
    // layer itself whatever its type. Only x and y are redirected to a UI layer.
    if (UIAxis >= 0 && l->type != LAYER_TYPE_ROOM) {
        // The offset of the UI layer attached to it; the room layer's own
        // stays. Without one there is nothing to move.
        if (float* offset = g_Layers.uiOps.offsets ? g_Layers.uiOps.offsets(l->id) : nullptr)
            offset[UIAxis] = Arg_GetFloat(args, 1);
        return;
    }
    l->*Field = Arg_GetFloat(args, 1);
}

// Counterpart of SetLayerFloat, with the same choice of where the value lives, so a value set on a
// layer is read from the same place. A missing layer reads as 0 without a warning.
template <float CLayer::*Field, int UIAxis>
void GetLayerFloat(RValue& result, int argc, RValue* args, const char* name)
{
    result = RValue_Number(0);
    CLayer* l = FindLayer(argc, args, 1, name);
    if (!l) return;
    if (UIAxis >= 0 && l->type != LAYER_TYPE_ROOM) {
        // Two things can be absent: the offsets hook itself, and an offset for this layer id. In
        // both cases the 0 stored above is the answer.
        if (const float* offset = g_Layers.uiOps.offsets ? g_Layers.uiOps.offsets(l->id) : nullptr)
            result = RValue_Number(offset[UIAxis]);
        return;
    }
    result = RValue_Number(l->*Field);
}

// On a layer of a type other than 1, the x and y of the UI layer on it.
LAYER_BUILTIN(F_LayerX) { SetLayerFloat<&CLayer::x, 0>(result, argc, args, "layer_x"); }
LAYER_BUILTIN(F_LayerY) { SetLayerFloat<&CLayer::y, 1>(result, argc, args, "layer_y"); }
LAYER_BUILTIN(F_LayerGetX) { GetLayerFloat<&CLayer::x, 0>(result, argc, args, "layer_get_x"); }
LAYER_BUILTIN(F_LayerGetY) { GetLayerFloat<&CLayer::y, 1>(result, argc, args, "layer_get_y"); }
LAYER_BUILTIN(F_LayerHSpeed) { SetLayerFloat<&CLayer::hSpeed, -1>(result, argc, args, "layer_hspeed"); }
LAYER_BUILTIN(F_LayerVSpeed) { SetLayerFloat<&CLayer::vSpeed, -1>(result, argc, args, "layer_vspeed"); }
LAYER_BUILTIN(F_LayerGetHSpeed) { GetLayerFloat<&CLayer::hSpeed, -1>(result, argc, args, "layer_get_hspeed"); }
LAYER_BUILTIN(F_LayerGetVSpeed) { GetLayerFloat<&CLayer::vSpeed, -1>(result, argc, args, "layer_get_vspeed"); }

// Takes a name, not a layer, and asks the UI hook for the root node. A missing hook counts as
// handle -1 and any negative handle leaves the result undefined; 0 is a valid handle.
LAYER_BUILTIN(F_LayerGetFlexpanelNode)
{
    if (!LayerArgs_Count(argc, 1, "layer_get_flexpanel_node")) return;
    const char* name = Arg_GetString(args, 0);
    result = RValue_Undefined();
    const int32_t handle = g_Layers.uiOps.rootNode ? g_Layers.uiOps.rootNode(name) : -1;
    if (handle >= 0) result = RValue_Ref(REFTAG_FLEXPANEL, handle);
}

// Stores a script value in the chosen field. The reference is checked before the copy, and
// Layers_NoteScript is given the stored field, so it must come after the copy.
template <RValue CLayer::*Field>
void SetLayerScript(RValue& result, int argc, RValue* args, const char* name)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 2, name)) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* l = LayerArg(room, args, 0);
    if (!l) return;
    CheckScriptReference(&args[1], name);
    ValueCopy(&(l->*Field), &args[1]);
    Layers_NoteScript(l->*Field);
}

// Answers a script reference of -1 when there is no layer. For a layer that is found, the result
// is a copy of whatever value the field holds.
template <RValue CLayer::*Field>
void GetLayerScript(RValue& result, int argc, RValue* args, const char* name)
{
    result = RValue_Ref(REFTAG_SCRIPT, -1);
    if (CLayer* l = FindLayer(argc, args, 1, name)) {
        result = RValue_Undefined();
        ValueCopy(&result, &(l->*Field));
    }
}

LAYER_BUILTIN(F_LayerScriptBegin) { SetLayerScript<&CLayer::beginScript>(result, argc, args, "layer_script_begin"); }
LAYER_BUILTIN(F_LayerScriptEnd) { SetLayerScript<&CLayer::endScript>(result, argc, args, "layer_script_end"); }
LAYER_BUILTIN(F_LayerGetScriptBegin) { GetLayerScript<&CLayer::beginScript>(result, argc, args, "layer_get_script_begin"); }
LAYER_BUILTIN(F_LayerGetScriptEnd) { GetLayerScript<&CLayer::endScript>(result, argc, args, "layer_get_script_end"); }

// The layer keeps the shader as a plain integer; layer_get_shader wraps it in a shader reference
// again.
LAYER_BUILTIN(F_LayerShader)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 2, "layer_shader")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (CLayer* l = LayerArg(room, args, 0)) l->shader = Arg_GetInt32(args, 1);
}

// A missing layer and a layer whose stored shader is -1 give the same reference.
LAYER_BUILTIN(F_LayerGetShader)
{
    result = RValue_Ref(REFTAG_SHADER, -1);
    if (CLayer* l = FindLayer(argc, args, 1, "layer_get_shader")) result = RValue_Ref(REFTAG_SHADER, l->shader);
}

LAYER_BUILTIN(F_LayerSetTargetRoom)
{
    // Fewer arguments than read are refused; more are ignored.
    if (!LayerArgs_AtLeast(argc, 1, "layer_set_target_room")) return;
    // Handlers ask Layer_GetTargetRoom on each call and keep no room of their own, so a new target
    // takes effect from the next built-in on.
    Layers_SetTargetRoom(Arg_GetInt32(args, 0));
}

// Reports the stored number as it is, as a plain number and not a reference. After a reset that is
// the value for no chosen room.
LAYER_BUILTIN(F_LayerGetTargetRoom) { result = RValue_Number(g_Layers.targetRoom); }
LAYER_BUILTIN(F_LayerResetTargetRoom) { Layers_SetTargetRoom(-1); }

// ---- Instances on a layer and visibility ------------------------------------------

LAYER_BUILTIN(F_LayerDestroyInstances)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 1, "layer_destroy_instances", "layer_destroy_instances() - takes one argument")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    CLayer* l = LayerArg(room, args, 0);
    if (!l) {
        Error_Warn("layer_destroy_instances() - can't find specified layer\n");
        return;
    }
    // The Destroy events run here may change the layer: the ids come first,
    // then each element still there goes; instances created meanwhile stay.
    std::vector<int32_t> ids;
    // Only ids are kept from this walk. No element pointer or next link is carried across a
    // removal, where an event could have made it stale.
    for (CLayerElement* e = l->head; e; e = e->next)
        if (e->kind == LAYER_ELEMENT_INSTANCE) ids.push_back(e->id);
    for (int32_t id : ids) Layers_RemoveElement(room, id, false, true);
}

// Works in two ways. In the running room the live instance is moved; in any other room only the
// element that records its id is replaced.
LAYER_BUILTIN(F_LayerAddInstance)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 2, "layer_add_instance")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* l = LayerArg(room, args, 0);
    if (!l) {
        Error_Raise("layer_add_instance() - could not find specified layer in current room");
        return;
    }
    const int32_t id = Arg_GetInt32(args, 1);
    if (room == Room_Current) {
        CInstance* inst = Instance_Find(id);
        if (!inst) {
            Error_Raise("layer_add_instance() - could not find specified instance");
            return;
        }
        // Detached first, so that the instance does not end up on two layers at once.
        Layers_DetachInstanceFromLayer(room, inst);
        Layers_AddInstanceToLayer(room, l, inst, 0);
        return;
    }
    // A room that is not running holds its instances as ids only.
    RoomLayerState* s = Layers_OfRoom(room);
    // The map finds the element that already records this instance id. Its layer is looked up
    // again by id and must be the same object before the element is removed. On a mismatch only a
    // warning follows, and the new element is still added.
    if (CLayerInstanceElement* old = s->instanceMap.Find(id); old && old->layer) {
        CLayer* owner = RoomFindLayer(room, old->layer->id);
        if (owner == old->layer) {
            LayerElement_RemoveDroppingEmpty(room, owner, old, false, true);
        } else {
            Error_Warn("Layer system integrity compromised, instance %d not on layer %d\n", id, owner ? owner->id : -1);
        }
    }
    // The new element gets a fresh element id beside the instance id. The two are separate
    // numbers: queries by element use id, while instanceId names the instance.
    auto* ie = static_cast<CLayerInstanceElement*>(ElementPool_Take(LAYER_ELEMENT_INSTANCE));
    ie->instanceId = id;
    ie->id = Layer_NextElementId();
    Layers_InsertElement(room, l, ie, false);
}

LAYER_BUILTIN(F_LayerHasInstance)
{
    result = RValue_Bool(false);
    CLayer* l = FindLayer(argc, args, 2, "layer_has_instance",
                          "layer_has_instance() - could not find specified layer in current room\n");
    if (!l) return;
    const int32_t value = Arg_GetInt32(args, 1);
    // One argument serves two meanings, split by value: 100000 is looked up as an instance id,
    // while 99999 is matched as an object against the instances on the layer.
    if (value > 99999) {
        CInstance* inst = Instance_Find(value);
        if (!inst) {
            Error_Warn("layer_has_instance() - could not find specified instance\n");
            return;
        }
        // An instance stores its layer as an id. The flag is tested as well, so the id counts only
        // while the instance is marked as being on a layer.
        result = RValue_Bool((inst->flags & INSTANCE_ON_LAYER) && inst->layer == l->id);
        return;
    }
    for (CLayerElement* e = l->head; e; e = e->next) {
        if (e->kind != LAYER_ELEMENT_INSTANCE) continue;
        // The pointer may be null, since an element can record an instance by id alone; such an
        // element can't be matched to an object and is passed over.
        const CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
        if (inst && Instance_MatchesObject(inst, value)) {
            result = RValue_Bool(true);
            return;
        }
    }
}

// Each instance of the layer's instance elements.
template <typename F>
void ForEachLayerInstance(CLayer* l, F f)
{
    // The next link is read only after f returns, so the walk goes on from wherever the element
    // then stands. A callback must not free the element it is called for.
    for (CLayerElement* e = l->head; e; e = e->next)
        if (e->kind == LAYER_ELEMENT_INSTANCE)
            if (CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance) f(inst);
}

LAYER_BUILTIN(F_LayerSetVisible)
{
    result = RValue_Number(-1);
    CLayer* l = FindLayer(argc, args, 2, "layer_set_visible",
                          "layer_set_visible() - could not find specified layer in current room\n");
    if (!l) return;
    const bool visible = Arg_GetBool(args, 1);
    // Setting the same value again ends here, so the shown hook and the activation run only on a
    // real change.
    if (visible == l->visible) return;
    l->visible = visible;
    // For an ordinary room layer only the flag changes; its instances are neither activated nor
    // deactivated.
    if (l->type == LAYER_TYPE_ROOM) return;
    // Shown, the UI layer of its name is laid out; the instances follow the
    // layer.
    if (visible && g_Layers.uiOps.shown) g_Layers.uiOps.shown(l);
    ForEachLayerInstance(l, [&](CInstance* inst) {
        if (visible) inst->Activate();
        else inst->Deactivate();
    });
}

LAYER_BUILTIN(F_LayerGetVisible)
{
    result = RValue_Number(0);
    if (CLayer* l = FindLayer(argc, args, 1, "layer_get_visible",
                              "layer_get_visible() - could not find specified layer in current room\n"))
        result = RValue_Number(l->visible ? 1 : 0);
}

// The deactivated instances sit together at the tail of a layer's instance
// elements: activation walks from the tail up to the first active one,
// deactivation from the head up to the first deactivated one.
LAYER_BUILTIN(F_InstanceActivateLayer)
{
    result = RValue_Number(0);
    CLayer* l = FindLayer(argc, args, 1, "instance_activate_layer");
    if (!l) return;
    // Other elements, and those without a live instance, are skipped and do not end the walk. If
    // the first instance met from the tail is active, nothing is deactivated and the loop stops
    // after that one check.
    for (CLayerElement* e = l->tail; e; e = e->prev) {
        CInstance* inst = e->kind == LAYER_ELEMENT_INSTANCE ? static_cast<CLayerInstanceElement*>(e)->instance : nullptr;
        if (!inst) continue;
        if (!(inst->flags & INSTANCE_DEACTIVATED)) break;
        inst->Activate();
    }
}

LAYER_BUILTIN(F_InstanceDeactivateLayer)
{
    result = RValue_Number(0);
    CLayer* l = FindLayer(argc, args, 1, "instance_deactivate_layer");
    if (!l) return;
    // The mirror of the walk above: it relies on the same grouping, so meeting a deactivated
    // instance means that no active one follows it. Breaking that order elsewhere would leave
    // instances unhandled here.
    for (CLayerElement* e = l->head; e; e = e->next) {
        CInstance* inst = e->kind == LAYER_ELEMENT_INSTANCE ? static_cast<CLayerInstanceElement*>(e)->instance : nullptr;
        if (!inst) continue;
        if (inst->flags & INSTANCE_DEACTIVATED) break;
        inst->Deactivate();
    }
}

// ---- Layer and element queries -----------------------------------------------------

LAYER_BUILTIN(F_LayerGetAll)
{
    // The -1 remains only for a wrong count or a missing room. A room without layers gives an
    // empty array.
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 0, "layer_get_all", "layer_get_all() - doesn't take any arguments")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    std::vector<RValue> refs;
    if (room->layers)
        for (CLayer* l = room->layers->first; l; l = l->next)
            if (!l->dynamic) refs.push_back(LayerRef(l->id));
    ResultArrayOf(result, refs);
}

LAYER_BUILTIN(F_LayerGetAllElements)
{
    result = RValue_Number(-1);
    CLayer* l = FindLayer(argc, args, 1, "layer_get_all_elements", "layer_get_all_elements() - can't find specified layer\n",
                          "layer_get_all_elements() - takes one argument");
    if (!l) return;
    std::vector<RValue> ids;
    for (CLayerElement* e = l->head; e; e = e->next) {
        if (e->kind == LAYER_ELEMENT_INSTANCE) {
            const CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
            // An instance marked as destroyed, now or with a delay, may still have its element on
            // the layer; it is left out of the list. An instance element without a live instance
            // is listed.
            if (inst && (inst->flags & (INSTANCE_DESTROYED | INSTANCE_DELAYED_DESTROY))) continue;
        } else if (e->kind == LAYER_ELEMENT_TILEMAP) {
            // Scripts go on to change the cells: they become the tilemap's own.
            Tilemap_OwnCells(static_cast<CLayerTilemapElement*>(e));
        }
        ids.push_back(RValue_Number(e->id));
    }
    ResultArrayOf(result, ids);
}

LAYER_BUILTIN(F_LayerGetName)
{
    result = RValue_Number(-1);
    CLayer* l = FindLayer(argc, args, 1, "layer_get_name", "layer_get_name() - can't find specified layer\n",
                          "layer_get_name() - takes a layer name or ID");
    if (!l) return;
    // From here the layer exists, so the answer is a string, empty for a layer without a name. A
    // result of -1 therefore means that no layer was found.
    result = RValue_Undefined();
    RValue_SetString(&result, l->name ? l->name : "");
}

LAYER_BUILTIN(F_LayerDepth)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 2, "layer_depth", "layer_depth() - wrong number of parameters")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* l = LayerArg(room, args, 0);
    if (!l) {
        Error_Warn("layer_depth() - can't find specified layer\n");
        return;
    }
    const int32_t depth = Arg_GetInt32(args, 1);
    // Tested before the comparison of depths, so a UI layer raises the error even when the depth
    // asked for is the one it has.
    if (l->type != LAYER_TYPE_ROOM) {
        Error_Raise("Can't set depth on a UI layer");
        return;
    }
    if (depth == l->depth) return;
    // The layer is moved to its new depth first. Each live instance then gets the same depth as a
    // float and is queued, because instances carry a depth of their own that would otherwise keep
    // the old value.
    Layers_SetLayerDepth(room, l, depth, false);
    ForEachLayerInstance(l, [&](CInstance* inst) {
        inst->depth = float(depth);
        Layer_QueueDepthChange(inst);
    });
}

// The element of the element queries, with their warnings.
CLayerElement* QueriedElement(int argc, const RValue* args, const char* name, const char* countMessage)
{
    // A wrong count raises an error, while a missing room or element only warns. The kind is not
    // filtered, so the queries accept elements of every kind.
    if (!LayerArgs_Count(argc, 1, name, countMessage)) return nullptr;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) {
        Error_Warn("%s() - room is invalid\n", name);
        return nullptr;
    }
    CLayerElement* e = Layers_FindElement(room, Arg_GetInt32(args, 0), nullptr);
    if (!e) Error_Warn("%s() - can't find specified element\n", name);
    return e;
}

LAYER_BUILTIN(F_LayerGetElementLayer)
{
    result = RValue_Number(-1);
    CLayerElement* e = QueriedElement(argc, args, "layer_get_element_layer", "layer_get_element_layer() - takes a single parameter");
    if (!e) return;
    // An element can be found in the room and still have no layer; that warns and leaves -1.
    if (!e->layer) Error_Warn("layer_get_element_layer() - element is not on a valid layer\n");
    else result = RValue_Number(e->layer->id);
}

LAYER_BUILTIN(F_LayerGetElementType)
{
    result = RValue_Number(-1);
    // The kind goes out as its plain number, the same value that the handlers compare with the
    // LAYER_ELEMENT constants.
    if (CLayerElement* e = QueriedElement(argc, args, "layer_get_element_type", "layer_get_element_type() - takes a single parameter"))
        result = RValue_Number(double(e->kind));
}

LAYER_BUILTIN(F_LayerElementMove)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 2, "layer_element_move", "layer_element_move() - takes two parameters")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) {
        Error_Warn("layer_element_move() - room is invalid\n");
        return;
    }
    CLayerElement* e = Layers_FindElement(room, Arg_GetInt32(args, 0), nullptr);
    if (!e) {
        Error_Warn("layer_element_move() - can't find specified element\n");
        return;
    }
    // The target is looked up in the same room as the element, by name or id, so an element can't
    // be moved from one room to another.
    CLayer* target = LayerArg(room, args, 1);
    if (!target) {
        Error_Warn("layer_element_move() - can't find target layer\n");
        return;
    }
    // Moving to the layer it is already on does nothing, so the element keeps its place among the
    // others.
    if (e->layer == target) return;
    Layers_MoveElement(room, e, target);
}

LAYER_BUILTIN(F_LayerGetType)
{
    result = RValue_Number(-1);
    // Fewer arguments than read are refused; more are ignored.
    if (!LayerArgs_AtLeast(argc, 1, "layer_get_type")) return;
    CRoom* room = Layer_GetTargetRoom();
    // A layer that isn't found gives -1 without a warning, unlike most of the queries above.
    if (CLayer* l = LayerArg(room, args, 0)) result = RValue_Number(l->type);
}

LAYER_BUILTIN(F_LayerInstanceGetInstance)
{
    result = RValue_Ref(REFTAG_INSTANCE, -4);
    if (!LayerArgs_Count(argc, 1, "layer_instance_get_instance")) return;
    CRoom* room = Layer_GetTargetRoom();
    // The room is tested here because ElementArg does not do so. The answer comes from the id
    // recorded in the element, not from the live instance, so it also works for a room that is not
    // running.
    if (CLayerElement* e = room ? ElementArg(room, args, 0, LAYER_ELEMENT_INSTANCE) : nullptr)
        result = RValue_Ref(REFTAG_INSTANCE, static_cast<CLayerInstanceElement*>(e)->instanceId);
}

} // namespace

// Registered for the three forced draw depth built-ins, so that a call to one of them ends in a
// clear error.
LAYER_BUILTIN(LayerBuiltin_DrawingMissing) { Error_Raise("the layer drawing is not available"); }

// ---- Registration -------------------------------------------------------------------

void LayerStructure_InitFunctions()
{
    // Each row gives the script name, the handler and an argument count. The handlers still check
    // argc themselves, and layer_create accepts a single argument although its row says 2.
    static const BuiltinFunction general[] = {
        {"layer_get_id", F_LayerGetId, 1},
        {"layer_get_id_at_depth", F_LayerGetIdAtDepth, 1},
        {"layer_get_depth", F_LayerGetDepth, 1},
        {"layer_create", F_LayerCreate, 2},
        {"layer_destroy", F_LayerDestroy, 1},
        {"layer_destroy_instances", F_LayerDestroyInstances, 1},
        {"layer_add_instance", F_LayerAddInstance, 2},
        {"layer_has_instance", F_LayerHasInstance, 2},
        {"layer_set_visible", F_LayerSetVisible, 2},
        {"layer_get_visible", F_LayerGetVisible, 1},
        {"layer_exists", F_LayerExists, 1},
        {"layer_x", F_LayerX, 2},
        {"layer_y", F_LayerY, 2},
        {"layer_get_x", F_LayerGetX, 1},
        {"layer_get_y", F_LayerGetY, 1},
        {"layer_hspeed", F_LayerHSpeed, 2},
        {"layer_vspeed", F_LayerVSpeed, 2},
        {"layer_get_hspeed", F_LayerGetHSpeed, 1},
        {"layer_get_vspeed", F_LayerGetVSpeed, 1},
        {"layer_get_flexpanel_node", F_LayerGetFlexpanelNode, 1},
        {"layer_script_begin", F_LayerScriptBegin, 2},
        {"layer_script_end", F_LayerScriptEnd, 2},
        {"layer_shader", F_LayerShader, 2},
        {"layer_get_script_begin", F_LayerGetScriptBegin, 1},
        {"layer_get_script_end", F_LayerGetScriptEnd, 1},
        {"layer_get_shader", F_LayerGetShader, 1},
        {"layer_set_target_room", F_LayerSetTargetRoom, 1},
        {"layer_get_target_room", F_LayerGetTargetRoom, 0},
        {"layer_reset_target_room", F_LayerResetTargetRoom, 0},
        {"layer_get_all", F_LayerGetAll, 0},
        {"layer_get_all_elements", F_LayerGetAllElements, 1},
        {"layer_get_name", F_LayerGetName, 1},
        {"layer_depth", F_LayerDepth, 2},
        {"layer_get_element_layer", F_LayerGetElementLayer, 1},
        {"layer_get_element_type", F_LayerGetElementType, 1},
        {"layer_element_move", F_LayerElementMove, 2},
        {"layer_force_draw_depth", LayerBuiltin_DrawingMissing, 2},
        {"layer_is_draw_depth_forced", LayerBuiltin_DrawingMissing, 0},
        {"layer_get_forced_depth", LayerBuiltin_DrawingMissing, 0},
        {"layer_get_type", F_LayerGetType, 1},
    };
    // The tables and the init functions of the other groups are called in turn, and this sequence
    // sets the registration order. A new built-in placed in the middle shifts those after it.
    Function_AddTable(general);
    LayerElement_InitFunctions();
    // Kept apart from the general table because these two are registered after the element
    // functions and before the tilemap ones.
    static const BuiltinFunction activation[] = {
        {"instance_activate_layer", F_InstanceActivateLayer, 1},
        {"instance_deactivate_layer", F_InstanceDeactivateLayer, 1},
    };
    Function_AddTable(activation);
    LayerTilemap_InitFunctions();
    // A table of one row for the same reason: its place is between the tilemap and the sequence
    // functions.
    static const BuiltinFunction instanceElements[] = {
        {"layer_instance_get_instance", F_LayerInstanceGetInstance, 1},
    };
    Function_AddTable(instanceElements);
    LayerSequence_InitFunctions();
    LayerParticle_InitFunctions();
    LayerText_InitFunctions();
}
