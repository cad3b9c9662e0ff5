// The layer built-ins called through the function table in a seeded run of
// 20,000 calls on a room with instances: layers and elements made,
// destroyed, moved, re-depthed, shown and hidden, instances moved and
// (de)activated, the target room switched, with the frame's activation and
// deferred steps between; the room's layer state holds together after
// every call.
#include "LayerFixture.h"
#include "RoomLayersCheck.h"
#include "Files/Layers/LayerBuiltins.h"
#include "Files/Script/Functions.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <utility>
#include <string>
#include <vector>

namespace layer_builtins_random_test {
namespace {

RValue Call(const char* name, std::vector<RValue> args) { return LayerCall(name, std::move(args)); }

TEST_F(LayerFixture, SeededBuiltinCallsKeepTheRoomsLayersConsistent)
{
    Function_ClearAll();
    Layer_InitFunctions();
    std::vector<int> instances;
    for (int i = 0; i < 12; ++i) instances.push_back(AtDepth(float(10 * (i % 4)))->id);
    std::mt19937 rng(20261214);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int highestElement = 20, highestLayer = 10;
    auto num = [](double d) { return RValue_Number(d); };
    auto layer = [&] { return num(pick(0, highestLayer + 2)); };
    auto element = [&] { return num(pick(0, highestElement + 2)); };
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    std::string broken;
    for (int i = 0; i < 20000 && broken.empty(); ++i) {
        RValue r = RValue_Undefined();
        switch (pick(0, 13)) {
        case 0: r = Call("layer_create", {num(pick(-60, 60))}); break;
        case 1: Call("layer_destroy", {layer()}); break;
        case 2: Call("layer_depth", {layer(), num(pick(-60, 60))}); break;
        case 3: Call("layer_set_visible", {layer(), num(pick(0, 1))}); break;
        case 4: r = Call("layer_sprite_create", {layer(), num(1), num(2), num(0)}); break;
        case 5: r = Call("layer_background_create", {layer(), num(0)}); break;
        case 6: Call(pick(0, 1) ? "layer_sprite_destroy" : "layer_background_destroy", {element()}); break;
        case 7: Call("layer_element_move", {element(), layer()}); break;
        case 8: Call("layer_add_instance", {layer(), num(instances[size_t(pick(0, int(instances.size()) - 1))])}); break;
        case 9: Call(pick(0, 1) ? "instance_deactivate_layer" : "instance_activate_layer", {layer()}); break;
        case 10: Call("layer_set_target_room", {num(pick(0, 1) ? -1 : -5)}); break;
        case 11: Call("layer_get_all_elements", {layer()}); break;
        case 12: Call("layer_sprite_x", {element(), num(pick(-5, 5))}); break;
        default:
            // The frame's steps between event phases.
            Room_ApplyActivation();
            Layers_DeferredStep();
            break;
        }
        // New layers and elements widen the ids picked from.
        if ((r.kind & VALUE_KIND_MASK) == VALUE_REF) highestLayer = std::max(highestLayer, RValue_RefIndex(&r));
        else if ((r.kind & VALUE_KIND_MASK) == VALUE_NUMBER) highestElement = std::max(highestElement, int(r.real));
        ValueRelease(&r);
        broken = RoomLayers_Check(&room);
        if (!broken.empty()) broken = "call " + std::to_string(i) + ": " + broken;
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(broken, "");
    // The run made and removed things of each kind.
    EXPECT_GT(highestLayer, 100);
    EXPECT_GT(highestElement, 500);
    Function_ClearAll();
}

} // namespace
} // namespace layer_builtins_random_test
