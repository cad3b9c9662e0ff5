// The effect and layer-effect built-ins are registered once each at
// start-up (their place and counts are checked with the asset built-ins'
// runs): no other registration of the same names anywhere in the table.
#include "Files/Host/Main/Builtins.h"
#include "Files/Script/Functions.h"
#include <gtest/gtest.h>
#include <cstring>

namespace fx_builtins_registration_test {
namespace {

TEST(FxBuiltinsRegistration, EachNameHasOneRow)
{
    Function_ClearAll();
    Builtins_RegisterAll();
    for (const char* name : {"fx_create", "fx_get_name", "fx_get_parameter_names", "fx_get_parameter", "fx_get_parameters",
                             "fx_get_single_layer", "fx_set_parameter", "fx_set_parameters", "fx_set_single_layer",
                             "layer_set_fx", "layer_get_fx", "layer_clear_fx", "layer_enable_fx", "layer_fx_is_enabled"}) {
        int rows = 0;
        for (int i = 0; i < g_FunctionCount; ++i) rows += g_Functions[i].name && std::strcmp(g_Functions[i].name, name) == 0;
        EXPECT_EQ(rows, 1) << name;
    }
    Function_ClearAll();
}

} // namespace
} // namespace fx_builtins_registration_test
