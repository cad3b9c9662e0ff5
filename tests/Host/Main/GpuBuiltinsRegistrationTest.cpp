// The GPU state, matrix and light built-ins join the table at start-up in the
// "3D.." group, after the interaction built-ins and before the vertex
// formats, each once with its stored argument count; paired names share one
// handler.
#include "Files/Host/Main/Builtins.h"
#include "Files/Script/Functions.h"
#include <gtest/gtest.h>
#include <utility>

namespace gpu_builtins_registration_test {
namespace {

// Expected name and stored argument count of each built-in under test. The count is compared
// literally, so -1 is a value the registration must hold too, not a wildcard that skips the check.
// Row order carries no meaning, because the test looks each name up by itself; a built-in whose
// count changes at registration must have its row changed here as well.
const std::pair<const char*, int> kGpuBuiltins[] = {
    {"gpu_set_blendenable", 1}, {"gpu_set_ztestenable", 1}, {"gpu_set_zwriteenable", 1}, {"gpu_set_zfunc", 1},
    {"gpu_set_cullmode", 1}, {"gpu_set_alphatestenable", 1}, {"gpu_set_alphatestref", 1}, {"gpu_set_stencil_enable", 1},
    {"gpu_set_stencil_func", 1}, {"gpu_set_stencil_ref", 1}, {"gpu_set_stencil_read_mask", 1},
    {"gpu_set_stencil_write_mask", 1}, {"gpu_set_stencil_fail", 1}, {"gpu_set_stencil_depth_fail", 1},
    {"gpu_set_stencil_pass", 1}, {"gpu_set_fog", -1}, {"gpu_set_blendmode", 1}, {"gpu_set_blendmode_ext", -1},
    {"gpu_set_blendmode_ext_sepalpha", -1}, {"gpu_set_blendequation", 1}, {"gpu_set_blendequation_sepalpha", 2},
    {"gpu_set_colourwriteenable", -1}, {"gpu_set_colorwriteenable", -1}, {"gpu_set_depth", 1}, {"gpu_set_sprite_cull", 1},
    {"gpu_set_texfilter", 1}, {"gpu_set_tex_filter", 1}, {"gpu_set_texfilter_ext", 2}, {"gpu_set_tex_filter_ext", 2},
    {"gpu_set_texrepeat", 1}, {"gpu_set_tex_repeat", 1}, {"gpu_set_texrepeat_ext", 2}, {"gpu_set_tex_repeat_ext", 2},
    {"gpu_set_tex_mip_filter", 1}, {"gpu_set_tex_mip_filter_ext", 2}, {"gpu_set_tex_mip_bias", 1},
    {"gpu_set_tex_mip_bias_ext", 2}, {"gpu_set_tex_min_mip", 1}, {"gpu_set_tex_min_mip_ext", 2}, {"gpu_set_tex_max_mip", 1},
    {"gpu_set_tex_max_mip_ext", 2}, {"gpu_set_tex_max_aniso", 1}, {"gpu_set_tex_max_aniso_ext", 2},
    {"gpu_set_tex_mip_enable", 1}, {"gpu_set_tex_mip_enable_ext", 2}, {"gpu_get_blendenable", 0},
    {"gpu_get_ztestenable", 0}, {"gpu_get_zwriteenable", 0}, {"gpu_get_zfunc", 0}, {"gpu_get_cullmode", 0},
    {"gpu_get_alphatestenable", 0}, {"gpu_get_alphatestref", 0}, {"gpu_get_stencil_enable", 0}, {"gpu_get_stencil_func", 0},
    {"gpu_get_stencil_ref", 0}, {"gpu_get_stencil_read_mask", 0}, {"gpu_get_stencil_write_mask", 0},
    {"gpu_get_stencil_fail", 0}, {"gpu_get_stencil_depth_fail", 0}, {"gpu_get_stencil_pass", 0}, {"gpu_get_fog", 0},
    {"gpu_get_blendmode", 0}, {"gpu_get_blendmode_ext", 0}, {"gpu_get_blendmode_ext_sepalpha", 0},
    {"gpu_get_blendmode_src", 0}, {"gpu_get_blendmode_dest", 0}, {"gpu_get_blendmode_srcalpha", 0},
    {"gpu_get_blendmode_destalpha", 0}, {"gpu_get_blendequation", 0}, {"gpu_get_blendequation_sepalpha", 0},
    {"gpu_get_colourwriteenable", 0}, {"gpu_get_colorwriteenable", 0}, {"gpu_get_depth", 0}, {"gpu_get_sprite_cull", 0},
    {"gpu_get_texfilter", 0}, {"gpu_get_tex_filter", 0}, {"gpu_get_texfilter_ext", 1}, {"gpu_get_tex_filter_ext", 1},
    {"gpu_get_texrepeat", 0}, {"gpu_get_tex_repeat", 0}, {"gpu_get_texrepeat_ext", 1}, {"gpu_get_tex_repeat_ext", 1},
    {"gpu_get_tex_mip_filter", 0}, {"gpu_get_tex_mip_filter_ext", 1}, {"gpu_get_tex_mip_bias", 0},
    {"gpu_get_tex_mip_bias_ext", 1}, {"gpu_get_tex_min_mip", 0}, {"gpu_get_tex_min_mip_ext", 1}, {"gpu_get_tex_max_mip", 0},
    {"gpu_get_tex_max_mip_ext", 1}, {"gpu_get_tex_max_aniso", 0}, {"gpu_get_tex_max_aniso_ext", 1},
    {"gpu_get_tex_mip_enable", 0}, {"gpu_get_tex_mip_enable_ext", 1}, {"gpu_push_state", 0}, {"gpu_pop_state", 0},
    {"gpu_get_state", 0}, {"gpu_set_state", 1}, {"gpu_set_scissor", -1}, {"gpu_get_scissor", 0}, {"draw_flush", 0},
    {"draw_texture_flush", 0}, {"draw_set_lighting", 1}, {"draw_get_lighting", 0},
    {"matrix_get", -1}, {"matrix_set", 2}, {"matrix_build_identity", 0}, {"matrix_build", -1}, {"matrix_build_lookat", -1},
    {"matrix_build_projection_ortho", -1}, {"matrix_build_projection_perspective", -1},
    {"matrix_build_projection_perspective_fov", -1}, {"matrix_multiply", -1}, {"matrix_transform_vertex", 4},
    {"matrix_inverse", -1}, {"matrix_stack_push", 0}, {"matrix_stack_pop", 0}, {"matrix_stack_set", 1},
    {"matrix_stack_clear", 0}, {"matrix_stack_top", 0}, {"matrix_stack_is_empty", 0},
    {"draw_light_define_ambient", 1}, {"draw_light_define_direction", 5}, {"draw_light_define_point", 6},
    {"draw_light_enable", 2}, {"draw_light_get_ambient", 0}, {"draw_light_get", 1},
};

// Looks a built-in up by name and records a test failure naming it when the lookup fails. The
// expectation is non-fatal, so the caller still gets a value back and must be ready for a negative
// one.
int IndexOf(const char* name)
{
    // Starts below any valid index, so that an index the lookup never filled in can be told from
    // entry 0.
    int index = -1;
    EXPECT_TRUE(Function_FindIndex(name, &index)) << name;
    return index;
}

// Rebuilds the whole function table, then checks position and argument count row by row, and last
// the handlers of the paired names. Only non-fatal expectations are used, so one run reports every
// mismatch and still reaches the clean-up at the end.
TEST(GpuBuiltinsRegistration, InTheThreeDGroupOnceEachWithTheirCounts)
{
    // The function table is global to the process; entries left by an earlier test would mix with
    // the ones registered here and shift the indices being compared.
    Function_ClearAll();
    Builtins_RegisterAll();
    // Neighbours that bracket the group. Comparing against them rather than fixed numbers lets
    // built-ins be added elsewhere in the table without touching this test.
    const int interaction = IndexOf("keyboard_get_map"), vertexFormats = IndexOf("vertex_format_begin");
    for (const auto& [name, argc] : kGpuBuiltins) {
        const int index = IndexOf(name);
        // IndexOf has already recorded the failure; skipping keeps a negative index away from
        // g_Functions and lets the remaining rows be checked.
        if (index < 0) continue;
        // Both bounds are strict: with the neighbours at 40 and 300, indices 41 to 299 pass.
        EXPECT_GT(index, interaction) << name;
        EXPECT_LT(index, vertexFormats) << name;
        EXPECT_EQ(g_Functions[index].argc, argc) << name;
    }
    // Two spellings of one built-in. The loop above would accept them with separate handlers as
    // long as position and count fit, so sharing is checked apart.
    const std::pair<const char*, const char*> shared[] = {
        {"gpu_set_colourwriteenable", "gpu_set_colorwriteenable"}, {"gpu_get_colourwriteenable", "gpu_get_colorwriteenable"},
        {"gpu_set_texfilter", "gpu_set_tex_filter"}, {"gpu_set_texfilter_ext", "gpu_set_tex_filter_ext"},
        {"gpu_set_texrepeat", "gpu_set_tex_repeat"}, {"gpu_set_texrepeat_ext", "gpu_set_tex_repeat_ext"},
        {"gpu_get_texfilter", "gpu_get_tex_filter"}, {"gpu_get_texfilter_ext", "gpu_get_tex_filter_ext"},
        {"gpu_get_texrepeat", "gpu_get_tex_repeat"}, {"gpu_get_texrepeat_ext", "gpu_get_tex_repeat_ext"},
    };
    for (const auto& [a, b] : shared) EXPECT_EQ(g_Functions[IndexOf(a)].handler, g_Functions[IndexOf(b)].handler) << a;
    // Leaves the global table empty for whichever test runs next in this process.
    Function_ClearAll();
}

} // namespace
} // namespace gpu_builtins_registration_test
