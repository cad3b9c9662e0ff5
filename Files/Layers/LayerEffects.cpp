// Layer effects on the layers' side: the effects each room's layers are
// given from the room data at game start, the per-frame step of the current
// room's effect layers, the room hooks, detaching at game end, and the hooks
// the layer walk calls around a layer. The effect objects themselves and the
// manager belong to the graphics code (Effects.h).
//
// The effect-layer list is walked by index, re-reading its length: a hook
// may add an effect layer, which can move the list's storage.
#include "Files/Layers/LayerState.h"
#include "Files/GameData/GameData.h"
#include "Files/Graphics/Graphics.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Script/Script.h"
#include "Files/World/World.h"

#include <cstring>
#include <string>

namespace {

bool HasPrefix(const char* name, const char* prefix) { return name && std::strncmp(name, prefix, std::strlen(prefix)) == 0; }

void SetEffect(CLayer* layer, EffectObject* effect)
{
    RValue v = RValue_Undefined();
    EffectObject_ToValue(&v, effect);
    ValueCopy(&layer->effect, &v);
}

// Effects a walk has called "layer_begin" on and not yet "layer_end": kept
// alive while a script may drop them from their layer.
std::vector<EffectObject*> s_walking;

void RegisterDefinitions()
{
    for (int i = 0; i < RoomTable_Length(); ++i) {
        CRoom* room = RoomTable_Get(i);
        if (!room || !room->layers) continue;
        for (CLayer* l = room->layers->first; l; l = l->next) {
            if (l->effectParams) {
                Layers_CreateEffectFromDefinition(room, l);
            } else if (HasPrefix(l->name, "effect_") || HasPrefix(l->name, "filter_")) {
                g_EffectsManager.FindDefinition(("_" + std::string(l->name)).c_str());
                Layers_CreateEffectFromDefinition(room, l);
            }
        }
    }
}

void DetachRoom(CRoom* room)
{
    if (!room || !room->layers) return;
    std::vector<int32_t>& list = room->layers->effectLayers;
    for (size_t i = 0; i < list.size(); ++i)
        if (CLayer* l = RoomFindLayer(room, list[i])) SetEffect(l, nullptr);
    list.clear();
}

void DetachAll()
{
    for (int i = 0; i < RoomTable_Length(); ++i) {
        DetachRoom(RoomTable_Get(i));
        DetachRoom(RunningRoom_Get(i));
    }
}

void StepLayers()
{
    CRoom* room = Room_Current;
    if (!room || !room->layers) return;
    for (size_t i = 0; i < room->layers->effectLayers.size(); ++i) {
        CLayer* l = RoomFindLayer(room, room->layers->effectLayers[i]);
        if (!l) continue;
        l->effectEnabled = l->effectEnabledRequested;
        if (!l->visible || !l->effectEnabledRequested) continue;
        if (EffectObject* e = EffectObject_FromValue(&l->effect)) EffectObject_Step(e);
    }
}

int32_t FindSprite(const char* name) { return Sprite_Find(name); }

// A filter's sampler parameter: a sprite index or sprite reference. -1 (a
// default naming no sprite gets it) and undefined (a parameter read before
// it was set) bind nothing; any other index of no sprite is an invalid
// reference. Only bitmap sprites bind, with the texture of their first frame.
bool SamplerSprite(const RValue* value, EffectSamplerSprite* out)
{
    const uint32_t kind = value->Kind();
    if (kind == VALUE_UNDEFINED || kind == VALUE_UNSET) return false;
    const int32_t index = Arg_GetRefIndex(value, 0, REFTAG_SPRITE);
    if (index == -1 && kind != VALUE_REF) return false;
    const CSprite* sprite = Sprite_Get(index);
    if (!sprite) {
        Arg_RaiseInvalidRef(0, REFTAG_SPRITE, index, Sprite_Count());
        return false;
    }
    if (sprite->kind != SPRITE_KIND_BITMAP) return false;
    RValue texture = TextureHandle_Value(nullptr, -1);
    if (sprite->numFrames > 0) {
        if (const TexturePageEntry* entry = sprite->GetFrameEntry(0)) texture = TextureHandle_Value(entry, -1);
        else if (!sprite->textures.empty()) texture = TextureHandle_Value(nullptr, sprite->textures[0]);
    }
    out->texture = Arg_GetPtrOrInt(&texture, 0);
    out->width = sprite->width;
    out->height = sprite->height;
    return true;
}

// Calls an effect's layer hook with the layer id, the event state reading
// as the walk's draw event.
void CallLayerHook(EffectObject* effect, const char* hook, int32_t layerId, int32_t subtype)
{
    EventScope scope(EVENT_DRAW, subtype);
    RValue arg = RValue_Int32(layerId);
    EffectObject_CallHook(effect, hook, 1, &arg);
}

} // namespace

void Layers_CreateEffectFromDefinition(CRoom* room, CLayer* layer)
{
    if (!room || !layer) return;
    if (const LayerEffectParams* info = layer->effectParams) {
        EffectObject* e = g_EffectsManager.CreateEffect(info->effectName);
        if (!e) return;
        SetEffect(layer, e);
        CRoom_AddFxLayer(room, layer->id);
        for (int32_t i = 0; i < info->count; ++i) {
            const EffectParamEntry& p = info->entries[i];
            EffectObject_SetParameterFromData(e, p.name, p.type, p.count, p.values);
        }
        if (e->host) e->host->SetMemberInt(kEffectSingleLayerMember, info->affectsSingleLayer ? 1 : 0);
        return;
    }
    if (!(HasPrefix(layer->name, "effect_") || HasPrefix(layer->name, "filter_")) || layer->effect.Kind() != VALUE_UNDEFINED)
        return;
    EffectObject* e = g_EffectsManager.CreateEffect(("_" + std::string(layer->name)).c_str());
    if (!e) return;
    SetEffect(layer, e);
    CRoom_AddFxLayer(room, layer->id);
    if (e->host && !e->host->FindMember(kEffectSingleLayerMember)) e->host->SetMemberInt(kEffectSingleLayerMember, 0);
}

void CRoom_AddFxLayer(CRoom* room, int32_t layerId)
{
    RoomLayerState* s = Layers_OfRoom(room);
    if (!s) return;
    for (int32_t id : s->effectLayers)
        if (id == layerId) return;
    s->effectLayers.push_back(layerId);
}

void Layers_CallEffectRoomHooks(const char* hook)
{
    CRoom* room = Room_Current;
    if (!room || !room->layers) return;
    for (size_t i = 0; i < room->layers->effectLayers.size(); ++i) {
        CLayer* l = RoomFindLayer(room, room->layers->effectLayers[i]);
        if (EffectObject* e = l ? EffectObject_FromValue(&l->effect) : nullptr) EffectObject_CallHook(e, hook, 0, nullptr);
    }
}

EffectObject* Layers_EffectLayerBegin(CLayer* layer, int32_t subtype)
{
    if (!layer || !layer->effectEnabled) return nullptr;
    EffectObject* e = EffectObject_FromValue(&layer->effect);
    if (!e) return nullptr;
    s_walking.push_back(e);
    CallLayerHook(e, "layer_begin", layer->id, subtype);
    return e;
}

void Layers_EffectLayerEnd(EffectObject* effect, int32_t layerId, int32_t subtype)
{
    if (!effect) return;
    CallLayerHook(effect, "layer_end", layerId, subtype);
    for (size_t i = s_walking.size(); i-- > 0;)
        if (s_walking[i] == effect) {
            s_walking.erase(s_walking.begin() + long(i));
            break;
        }
}

void Layers_MarkWalkingEffects()
{
    for (EffectObject* e : s_walking) GC_MarkRoot(e);
}

void Layers_BindEffects()
{
    EffectsManagerOps ops;
    ops.registerDefinitions = RegisterDefinitions;
    ops.detachAll = DetachAll;
    ops.stepLayers = StepLayers;
    ops.findSprite = FindSprite;
    ops.samplerSprite = SamplerSprite;
    EffectsManager_SetOps(ops);
}
