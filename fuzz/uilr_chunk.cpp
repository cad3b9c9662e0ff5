// Game files with UI layers over arbitrary bytes (seeded with games whose
// UILR chunk the tests' writer made): the load path with the chunk's
// checks, the start that builds the UI layers, every layer's tree laid out
// at a few sizes and written back as a struct, the debugger's walk of the
// chunk for instance creation code, a frame, the game's end and the
// shutdown of every module.
#include "Files/UI/UILayers/UILayers.h"
#include "fuzz/CallBuiltin.h"
#include "fuzz/RunGame.h"

#include <cstdint>
#include <vector>

namespace {
// Lays the tree of every UI layer out at a few sizes and reads it back,
// through the built-ins a script would call.
void LayOutLayers()
{
    for (const CUILayer* layer : UILayers_All()) {
        RValue node = FlexPanel_NodeRef(layer->node);
        if (node.Kind() != VALUE_REF) continue;
        for (const double size : {320.0, 0.0, 1e6}) {
            RValue args[4] = {node, RValue_Number(size), RValue_Number(size / 2), RValue_Number(1)};
            RValue r = Fuzz_CallBuiltin("flexpanel_calculate_layout", 4, args);
            ValueFree(&r);
        }
        RValue st = Fuzz_CallBuiltin("flexpanel_node_get_struct", 1, &node);
        ValueFree(&st);
    }
    std::vector<uint8_t> packet;
    UILayers_WriteDebugSection(&packet, 0);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One frame after a load that succeeded, then the layers' trees.
    Fuzz_RunGame(data, size, 1, LayOutLayers);
    return 0;
}
