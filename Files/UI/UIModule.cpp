// The UI module's record: the layout configuration and the UILR chunk reader
// at init, the UI layers built at the game's start and freed at its end,
// the node table emptied at shutdown; and what the layer built-ins ask of
// it.
#include "Files/UI/UI.h"
#include "Files/Layers/Layers.h"
#include "Files/UI/FlexPanel/FlexPanel.h"
#include "Files/UI/UILayers/UILayers.h"

namespace {

int32_t rootNode(const char* name)
{
    const CUILayer* layer = UILayers_FindByName(name);
    const FlexNodeContext* context = layer ? FlexPanel_Context(layer->node) : nullptr;
    return context ? context->handle : -1;
}

float* offsets(int32_t roomLayerId)
{
    CUILayer* layer = roomLayerId >= 0 ? UILayers_FindByRoomLayer(roomLayerId) : nullptr;
    return layer ? layer->offset : nullptr;
}

void uiInit(const RuntimeSettings&)
{
    FlexPanel_Start();
    UILayers_RegisterChunkReader();
    LayerUIOps ops;
    ops.rootNode = rootNode;
    ops.roomStarted = UILayers_RoomStarted;
    ops.layout = UILayers_Layout;
    ops.offsets = offsets;
    ops.shown = UILayers_Shown;
    ops.relayout = UILayers_Relayout;
    ops.moveElement = UILayers_MoveElement;
    ops.scaleElement = UILayers_ScaleElement;
    ops.writeDebugCreationCode = UILayers_WriteDebugSection;
    Layers_SetUIOps(ops);
}

void uiGameStart() { UILayers_GameStart(); }
void uiGameEnd() { UILayers_GameEnd(); }

void uiShutdown()
{
    UILayers_GameEnd();
    Layers_SetUIOps(LayerUIOps{});
    FlexPanel_Shutdown();
}

} // namespace

const ModuleRecord& UI_Module()
{
    static const ModuleRecord record{"UI", kRungFrame, uiInit, uiGameStart, nullptr, uiGameEnd, uiShutdown};
    return record;
}
