// A world with the layer code bound: the room and instance steps reach the
// layers, the pools start fresh, and object 0's Pre-Create, Create, Destroy
// and Clean Up events record their runs ("<id>:<type>").
#pragma once
#include "Files/GameData/Backgrounds.h"
#include "Files/GameData/GameData.h"
#include "Files/Layers/Layers.h"
#include "Files/Script/Exception.h"
#include "Files/Script/Functions.h"
#include "Files/World/EventDispatch.h"
#include "tests/World/WorldFixture.h"
#include "tests/support/BackgroundWriter.h"
#include <string>
#include <vector>

// The runtime error a call raises: thrown inside scripts, shown (written to
// the output) outside them.
template <typename F>
std::string RaisedBy(F call)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string error;
    g_Errors.aborting = false;   // each call shows its own error
    try {
        call();
    } catch (const QVKVLException& e) {
        error = e.Message() ? e.Message() : "";
    }
    error += testing::internal::GetCapturedStderr();
    return error + testing::internal::GetCapturedStdout();
}

// The result of a built-in called by name; a raised error ends the call as
// it ends a script's.
inline RValue LayerCall(const char* name, std::vector<RValue> args)
{
    int index = -1;
    EXPECT_TRUE(Function_FindIndex(name, &index)) << name;
    RValue result = RValue_Undefined();
    if (index < 0) return result;
    g_CurrentFunction = &g_Functions[index];
    try {
        g_Functions[index].handler(result, nullptr, nullptr, int(args.size()), args.data());
    } catch (const QVKVLException&) {
    }
    g_CurrentFunction = nullptr;
    return result;
}

inline std::vector<std::string> LayerEvents()
{
    std::vector<std::string> log;
    for (const RanEvent& e : RanEvents()) log.push_back(std::to_string(e.id) + ":" + std::to_string(e.type));
    return log;
}

struct LayerFixture : WorldFixture {
    void SetUp() override
    {
        WorldFixture::SetUp();
        g_Errors.aborting = false;   // an error shown by an earlier test stops no later one
        Layers_Shutdown();
        Layers_Module().shutdown();
        LayerPools_Init();
        LayerStructure_BindHooks();
        Layers_BindHooks();
        CObjectType* t = Object(0);
        for (int type : {EVENT_PRECREATE, EVENT_CREATE, EVENT_DESTROY, EVENT_CLEANUP}) RecordedEvent(t, type, 0);
    }
    // Loads the tile sets as the game file's BGND chunk.
    void LoadTileSets(const std::vector<WriterBackgroundAsset>& sets)
    {
        CGameWriter writer;
        BackgroundWriter_Write(writer, sets);
        tileSetFile = GameWriter_BuildChunk(writer, "BGND");
        GameFile_SetImage(tileSetFile.image.data(), tileSetFile.image.size(), false);
        ASSERT_TRUE(Backgrounds_Load(tileSetFile.image.data() + tileSetFile.body, tileSetFile.length, tileSetFile.image.data(),
                                     tileSetFile.image.size()))
            << GameFile_LastError();
    }
    WrittenChunk tileSetFile;

    void TearDown() override
    {
        while (room.activeFirst) Room_DeleteInstance(&room, room.activeFirst);
        while (room.inactiveFirst) Room_DeleteInstance(&room, room.inactiveFirst);
        Layers_ClearLayers(&room);
        delete room.layers;
        room.layers = nullptr;
        Layers_Shutdown();
        Layers_Module().shutdown();
        Room_SetRenderHooks(nullptr);
        if (!tileSetFile.image.empty()) {
            Backgrounds_Reset();
            GameFile_SetImage(nullptr, 0, false);
        }
        WorldFixture::TearDown();
    }
    // Layer ids of the room from first to last.
    std::vector<int> Order()
    {
        std::vector<int> ids;
        for (CLayer* l = Layers_OfRoom(&room)->first; l; l = l->next) ids.push_back(l->id);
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
