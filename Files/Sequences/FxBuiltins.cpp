// The effect and layer-effect built-ins: effects made by name, their
// parameters read and set through their hosts, and effects attached to,
// read from and detached from room layers.
#include "Files/Sequences/Sequences.h"
#include "Files/GameData/GameData.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Layers/Layers.h"
#include "Files/Script/Script.h"
#include "Files/World/World.h"

#include <cstring>

namespace {

// Most built-ins here call this first, so each early return, and each setter even on success,
// leaves -1 as the result.
void Minus1(RValue& result) { result = RValue_Number(-1); }

// A layer argument: a name (first in list order, ignoring case) or an id,
// in the layer target room.
CLayer* LayerArg(RValue* args, int i)
{
    // Null means no target room or no such layer. No error is raised here, and the callers return
    // quietly with their default result.
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return nullptr;
    if (args[i].Kind() == VALUE_STRING) {
        const char* name = RValue_StringText(&args[i]);
        return name && room->layers ? RoomFindLayerByName(room, name) : nullptr;
    }
    return RoomFindLayer(room, Arg_GetRefIndex(args, i, REFTAG_LAYER));
}

EffectObject* FxArg(RValue* args, int i, const char* message)
{
    // Raises the error itself on a value that is no effect, so callers only test for null. The
    // message goes through "%s", so a percent sign in it is not taken as a format.
    EffectObject* e = EffectObject_FromValue(&args[i]);
    if (!e) Error_Raise("%s", message);
    return e;
}

// Raises the caller's message on a mismatch; callers return at once, before touching args.
bool Count(int argc, int want, const char* message)
{
    if (argc == want) return true;
    Error_Raise("%s", message);
    return false;
}

// Setting and clearing share this: clearing passes an undefined value.
void SetLayerEffect(CLayer* layer, const RValue* value)
{
    ValueCopy(&layer->effect, value);
}

void F_FxCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Minus1(result);
    if (!Count(argc, 1, "fx_create() - wrong number of arguments")) return;
    // When no effect is made for the name, the result stays -1 and no error is raised here.
    if (EffectObject* e = g_EffectsManager.CreateEffect(Arg_GetString(args, 0))) EffectObject_ToValue(&result, e);
}

void F_FxGetName(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Minus1(result);
    if (!Count(argc, 1, "fx_get_name() - wrong number of arguments")) return;
    EffectObject* e = FxArg(args, 0, "fx_get_name() - parameter should be an FX object");
    // A definition without a name gives an empty string, while an effect without a definition
    // gives -1.
    if (e && e->definition) RValue_SetString(&result, e->definition->name ? e->definition->name : "");
}

void F_FxGetParameterNames(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Minus1(result);
    if (!Count(argc, 1, "fx_get_parameter_names() - wrong number of arguments")) return;
    EffectObject* e = FxArg(args, 0, "fx_get_parameter_names() - parameter should be an FX object");
    // An effect with no parameters answers -1, not an empty array, so scripts must test the result
    // before indexing it.
    if (!e || !e->host || !e->definition || e->definition->parameterCount <= 0) return;
    RValue array = RValue_Undefined();
    RValue_InitArray(&array);
    for (int32_t i = 0; i < e->definition->parameterCount; ++i) {
        RValue name = RValue_Undefined();
        // A nameless parameter still takes a place as an empty string, so array index i matches
        // parameter i of the definition.
        RValue_SetString(&name, e->definition->parameters[i].name ? e->definition->parameters[i].name : "");
        Array_Push(array.arr, &name);
        // The local string is released in each round; the array keeps its own entry.
        ValueFree(&name);
    }
    // Plain assignment hands the new array to the result, so it must not be freed here.
    result = array;
}

void F_FxGetParameter(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Minus1(result);
    if (!Count(argc, 2, "fx_get_parameter() - wrong number of arguments")) return;
    EffectObject* e = FxArg(args, 0, "fx_get_parameter() - first parameter should be an FX object");
    // An effect whose parameter lookup yields nothing leaves -1, without an error.
    if (const RValue* v = e ? EffectParameters_Get(e, Arg_GetString(args, 1)) : nullptr) ValueCopy(&result, v);
}

// A new plain struct of class "EffectParameterObject" whose prototype is a
// prototype of its own, "[[EffectParameterObject]]": no prototype behind it,
// and one member, the struct text "toString".
bool NewParameterStruct(RValue* out)
{
    Struct_Create(out);
    if (out->Kind() != VALUE_OBJECT || !out->obj) return false;
    out->obj->m_className = "EffectParameterObject";
    CScriptObject* proto = CScriptObject::Alloc(1, VALUE_UNSET, OBJKIND_PROTOTYPE);
    // Without memory for the prototype the struct is still usable and counts as made; it keeps the
    // prototype Struct_Create gave it.
    if (!proto) return true;
    proto->m_className = "[[EffectParameterObject]]";
    proto->m_flags |= OBJFLAG_EXTENSIBLE;
    proto->m_getOwn = g_ScriptState.plainStructGetOwn;
    proto->SetMemberObject("toString", Function_CreateNative(Struct_ToString, 0), 0);
    out->obj->m_prototype = proto;
    // The prototype was stored by a direct assignment, so the collector has to be told of the new
    // link.
    GC_WriteBarrier(out->obj, proto);
    return true;
}

void F_FxGetParameters(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Minus1(result);
    if (!Count(argc, 1, "fx_get_parameters() - wrong number of arguments")) return;
    EffectObject* e = FxArg(args, 0, "fx_get_parameters() - parameter should be an FX object");
    if (!e || !e->host || !e->definition || e->definition->parameterCount <= 0) return;
    RValue made = RValue_Undefined();
    if (!NewParameterStruct(&made)) return;
    for (int32_t i = 0; i < e->definition->parameterCount; ++i) {
        const char* name = e->definition->parameters[i].name;
        // Parameters without a name or a value are left out, so the struct can have fewer members
        // than the definition has parameters.
        if (const RValue* v = name ? EffectParameters_Get(e, name) : nullptr) made.obj->SetMember(name, v, 0);
    }
    result = made;
}

void F_FxGetSingleLayer(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // The default here is 0, not -1: a wrong argument, an effect without a host and a missing or
    // unset member all read as not single-layer.
    result = RValue_Number(0);
    if (!Count(argc, 1, "fx_get_single_layer() - wrong number of arguments")) return;
    EffectObject* e = FxArg(args, 0, "fx_get_single_layer() - parameter should be an FX object");
    const RValue* flag = e && e->host ? e->host->FindMember(kEffectSingleLayerMember) : nullptr;
    if (flag && flag->kind != VALUE_UNSET) result = RValue_Number(Arg_GetBool(flag, 0) ? 1 : 0);
}

void F_FxSetParameter(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Minus1(result);
    // The function table accepts any argument count for this built-in, so the minimum of three is
    // enforced here.
    if (argc < 3) {
        Error_Raise("fx_set_parameter() - wrong number of arguments");
        return;
    }
    EffectObject* e = FxArg(args, 0, "fx_set_parameter() - first parameter should be an FX object");
    if (!e) return;
    const char* name = Arg_GetString(args, 1);
    // One value is stored as it is. More values become one array: with five arguments, args[2] to
    // args[4] give an array of three elements.
    if (argc == 3) {
        EffectParameters_Set(e, name, &args[2]);
        return;
    }
    RValue array = RValue_Undefined();
    RValue_InitArray(&array);
    for (int i = 2; i < argc; ++i) Array_Push(array.arr, &args[i]);
    // The array goes straight to the host's member, so the name is first checked against the
    // definition; otherwise a misspelt name would add a stray member. The match is case-sensitive,
    // and an unknown name is ignored without an error.
    bool known = false;
    if (e->host && e->definition)
        for (int32_t i = 0; i < e->definition->parameterCount && !known; ++i)
            known = e->definition->parameters[i].name && std::strcmp(e->definition->parameters[i].name, name) == 0;
    if (known) e->host->SetMember(name, &array, 0);
    // The local hold on the array is dropped whether or not it was stored.
    ValueFree(&array);
}

void F_FxSetParameters(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Minus1(result);
    if (!Count(argc, 2, "fx_set_parameters() - wrong number of arguments")) return;
    EffectObject* e = FxArg(args, 0, "fx_set_parameters() - first parameter should be an FX object");
    if (!e) return;
    // Any struct will do, not just one from fx_get_parameters; its class is not checked.
    CScriptObject* from = args[1].Kind() == VALUE_OBJECT ? args[1].obj : nullptr;
    if (!from) {
        Error_Raise("fx_set_parameters() - second parameter should be a parameter struct");
        return;
    }
    if (!e->host || !e->definition) return;
    // The loop runs over the definition's parameters, not the struct's members. Extra members are
    // therefore ignored, and parameters the struct lacks keep their current values, which allows
    // partial updates.
    for (int32_t i = 0; i < e->definition->parameterCount; ++i) {
        const char* name = e->definition->parameters[i].name;
        if (name && from->HasMember(name)) EffectParameters_Set(e, name, from->FindMember(name));
    }
}

void F_FxSetSingleLayer(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Minus1(result);
    if (!Count(argc, 2, "fx_set_single_layer() - wrong number of arguments")) return;
    EffectObject* e = FxArg(args, 0, "fx_set_single_layer() - first parameter should be an FX object");
    // The flag is stored as 1 or 0 in a host member, the same one fx_get_single_layer reads.
    if (e && e->host) e->host->SetMemberInt(kEffectSingleLayerMember, Arg_GetBool(args, 1) ? 1 : 0);
}

void F_LayerSetFx(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Minus1(result);
    if (!Count(argc, 2, "layer_set_fx() - wrong number of arguments")) return;
    // The effect is checked before the layer, so a wrong second argument raises an error even when
    // the layer does not exist.
    if (!FxArg(args, 1, "layer_set_fx() - second parameter should be an FX object")) return;
    CLayer* l = LayerArg(args, 0);
    if (!l) return;
    SetLayerEffect(l, &args[1]);
    // The layer needs both the effect value and an entry in the room's list of effect layers;
    // layer_clear_fx undoes the two together.
    CRoom_AddFxLayer(Layer_GetTargetRoom(), l->id);
}

void F_LayerGetFx(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Minus1(result);
    if (!Count(argc, 1, "layer_get_fx() - wrong number of arguments")) return;
    CLayer* l = LayerArg(args, 0);
    // A layer whose stored value is no effect, as after layer_clear_fx, answers -1.
    if (l && EffectObject_FromValue(&l->effect)) ValueCopy(&result, &l->effect);
}

void F_LayerClearFx(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Minus1(result);
    if (!Count(argc, 1, "layer_clear_fx() - wrong number of arguments")) return;
    CLayer* l = LayerArg(args, 0);
    if (!l) return;
    RValue undefined = RValue_Undefined();
    SetLayerEffect(l, &undefined);
    RoomLayerState* s = Layers_OfRoom(Layer_GetTargetRoom());
    if (!s) return;
    // The last id takes the place of the removed one, so the list's order is not kept: removing 4
    // from 4, 7, 9 leaves 9, 7. Only the first match goes, which relies on each layer being listed
    // once.
    for (size_t i = 0; i < s->effectLayers.size(); ++i)
        if (s->effectLayers[i] == l->id) {
            s->effectLayers[i] = s->effectLayers.back();
            s->effectLayers.pop_back();
            break;
        }
}

void F_LayerEnableFx(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Minus1(result);
    if (!Count(argc, 2, "layer_enable_fx() - wrong number of arguments")) return;
    // Only the request is recorded, and the layer need not have an effect at that moment.
    if (CLayer* l = LayerArg(args, 0)) l->effectEnabledRequested = Arg_GetBool(args, 1);
}

void F_LayerFxIsEnabled(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // A missing layer reads as enabled, so 1 does not prove that the layer exists.
    result = RValue_Number(1);
    if (!Count(argc, 1, "layer_fx_is_enabled() - wrong number of arguments")) return;
    // This is the flag layer_enable_fx writes, so a change shows here at once.
    if (CLayer* l = LayerArg(args, 0)) result = RValue_Number(l->effectEnabledRequested ? 1 : 0);
}

// The last column is the argument count, with -1 for a varying one. Fixed counts here must agree
// with the Count check inside each function.
const BuiltinFunction kFx[] = {
    {"fx_create", F_FxCreate, 1},
    {"fx_get_name", F_FxGetName, 1},
    {"fx_get_parameter_names", F_FxGetParameterNames, 1},
    {"fx_get_parameter", F_FxGetParameter, 2},
    {"fx_get_parameters", F_FxGetParameters, 1},
    {"fx_get_single_layer", F_FxGetSingleLayer, 1},
    {"fx_set_parameter", F_FxSetParameter, -1},
    {"fx_set_parameters", F_FxSetParameters, 2},
    {"fx_set_single_layer", F_FxSetSingleLayer, 2},
    {"layer_set_fx", F_LayerSetFx, 2},
    {"layer_get_fx", F_LayerGetFx, 1},
    {"layer_clear_fx", F_LayerClearFx, 1},
    {"layer_enable_fx", F_LayerEnableFx, 2},
    {"layer_fx_is_enabled", F_LayerFxIsEnabled, 1},
};

} // namespace

// The table has static storage, so its rows and names stay valid after registration.
void Fx_InitFunctions() { Function_AddTable(kFx); }
