// Node descriptions over arbitrary text: the text given to
// flexpanel_create_node as JSON, the node's struct written back and given
// to flexpanel_create_node again, the second tree laid out and its struct
// read; then the pass ends, freeing every node made.
#include "Files/Script/Error.h"
#include "Files/Script/GC.h"
#include "Files/UI/FlexPanel/FlexPanel.h"
#include "Files/UI/UI.h"
#include "fuzz/CallBuiltin.h"

#include <cstdint>
#include <string>

namespace {
RValue Call(const char* name, std::initializer_list<RValue> args)
{
    RValue list[4];
    int n = 0;
    for (const RValue& a : args) list[n++] = a;
    return Fuzz_CallBuiltin(name, n, list);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = [] {
        Script_SetMainThread();
        Error_Init();
        FlexPanel_InitFunctions();
        FlexPanel_Start();
        static const GCWorldRoots noInstances = {[] {}};   // no world: only what this input made
        GC_SetWorldRoots(&noInstances);
        return true;
    }();
    (void)ready;
    if (size > (1u << 16)) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    RValue arg = RValue_Undefined();
    RValue_SetString(&arg, text.c_str());
    RValue node = Fuzz_CallBuiltin("flexpanel_create_node", 1, &arg);
    ValueFree(&arg);
    if (node.Kind() == VALUE_REF) {
        RValue described = Call("flexpanel_node_get_struct", {node});
        RValue again = Call("flexpanel_create_node", {described});
        if (again.Kind() == VALUE_REF) {
            RValue r = Call("flexpanel_calculate_layout", {again, RValue_Number(640), RValue_Number(480), RValue_Number(1)});
            ValueFree(&r);
            RValue back = Call("flexpanel_node_get_struct", {again});
            ValueFree(&back);
            RValue position = Call("flexpanel_node_layout_get_position", {again, RValue_Bool(false)});
            ValueFree(&position);
        }
        ValueFree(&described);
    }
    // Every node, made or half made, goes with the pass, as at a game's end,
    // and the structs it gave are collected as a frame's collection would.
    FlexPanel_Shutdown();
    GC_CollectFull();
    return 0;
}
