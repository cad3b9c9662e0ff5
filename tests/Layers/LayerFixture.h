// A world with the layer code bound: the room and instance steps reach the
// layers, the pools start fresh, and a dispatch hook records the events
// instances get ("<id>:<type>").
#pragma once
#include "Files/Layers/Layers.h"
#include "Files/Script/Exception.h"
#include "Files/World/EventDispatch.h"
#include "tests/World/WorldFixture.h"
#include <string>
#include <vector>

inline std::vector<std::string>& LayerEvents()
{
    static std::vector<std::string> log;
    return log;
}

inline bool RecordEvent(CInstance* inst, CInstance*, int type, int)
{
    LayerEvents().push_back(std::to_string(inst->id) + ":" + std::to_string(type));
    return true;
}

struct LayerFixture : WorldFixture {
    void SetUp() override
    {
        WorldFixture::SetUp();
        g_ErrorAborting = false;   // an error shown by an earlier test stops no later one
        Layers_Shutdown();
        LayerPools_Init();
        Layers_BindHooks();
        World_SetEventDispatch(RecordEvent);
        LayerEvents().clear();
        Object(0);
    }
    void TearDown() override
    {
        World_SetEventDispatch(nullptr);
        while (room.activeFirst) Room_DeleteInstance(&room, room.activeFirst);
        while (room.inactiveFirst) Room_DeleteInstance(&room, room.inactiveFirst);
        CRoom_ClearLayers(&room);
        delete room.layers;
        room.layers = nullptr;
        Layers_Shutdown();
        Room_SetLayerHooks(nullptr);
        WorldFixture::TearDown();
    }
    // Layer ids of the room from first to last.
    std::vector<int> Order()
    {
        std::vector<int> ids;
        for (CLayer* l = Room_Layers(&room)->first; l; l = l->next) ids.push_back(l->id);
        return ids;
    }
    // Element ids of a layer from head to tail.
    static std::vector<int> Elements(const CLayer* layer)
    {
        std::vector<int> ids;
        for (CLayerElement* e = layer->head; e; e = e->next) ids.push_back(e->id);
        return ids;
    }
    CInstance* AtDepth(float depth)
    {
        CInstance* inst = Instance_CreateAtDepth(0, 0, int(depth), 0);
        inst->depth = depth;
        return inst;
    }
};
