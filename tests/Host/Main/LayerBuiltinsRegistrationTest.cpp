// The layer built-ins join the table at start-up in their fixed order: the
// names of the families built so far appear with their counts, in the
// order of the whole list of 251 kept here, and the background change and
// sprite names share one handler.
#include "Files/Host/Main/Builtins.h"
#include "Files/Script/Functions.h"
#include <gtest/gtest.h>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

namespace layer_builtins_registration_test {
namespace {

// Holds the expected run of layer, tilemap, tile, sequence, particle and text built-ins as name
// and argument-count pairs, and checks the live function table against it. The test empties the
// process-wide table, runs the full start-up registration, then walks this list from top to
// bottom, looking up each name and comparing its index with that of the row before. Row order here
// is therefore part of the expectation: moving a row without moving its registration fails the
// test. The second number of a row is compared with the argc stored in the table.
const std::pair<const char*, int> kLayerBuiltins[] = {
    {"layer_get_id", 1}, {"layer_get_id_at_depth", 1}, {"layer_get_depth", 1},
    {"layer_create", 2}, {"layer_destroy", 1}, {"layer_destroy_instances", 1},
    {"layer_add_instance", 2}, {"layer_has_instance", 2}, {"layer_set_visible", 2},
    {"layer_get_visible", 1}, {"layer_exists", 1}, {"layer_x", 2},
    {"layer_y", 2}, {"layer_get_x", 1}, {"layer_get_y", 1},
    {"layer_hspeed", 2}, {"layer_vspeed", 2}, {"layer_get_hspeed", 1},
    {"layer_get_vspeed", 1}, {"layer_get_flexpanel_node", 1}, {"layer_script_begin", 2},
    {"layer_script_end", 2}, {"layer_shader", 2}, {"layer_get_script_begin", 1},
    {"layer_get_script_end", 1}, {"layer_get_shader", 1}, {"layer_set_target_room", 1},
    {"layer_get_target_room", 0}, {"layer_reset_target_room", 0}, {"layer_get_all", 0},
    {"layer_get_all_elements", 1}, {"layer_get_name", 1}, {"layer_depth", 2},
    {"layer_get_element_layer", 1}, {"layer_get_element_type", 1}, {"layer_element_move", 2},
    {"layer_force_draw_depth", 2}, {"layer_is_draw_depth_forced", 0}, {"layer_get_forced_depth", 0},
    {"layer_get_type", 1}, {"layer_background_get_id", 1}, {"layer_background_exists", 2},
    {"layer_background_create", 2}, {"layer_background_destroy", 1}, {"layer_background_visible", 2},
    {"layer_background_htiled", 2}, {"layer_background_vtiled", 2}, {"layer_background_xscale", 2},
    {"layer_background_yscale", 2}, {"layer_background_stretch", 2}, {"layer_background_blend", 2},
    {"layer_background_alpha", 2}, {"layer_background_index", 2}, {"layer_background_speed", 2},
    {"layer_background_sprite", 2}, {"layer_background_change", 2}, {"layer_background_get_visible", 1},
    {"layer_background_get_sprite", 1}, {"layer_background_get_htiled", 1}, {"layer_background_get_vtiled", 1},
    {"layer_background_get_xscale", 1}, {"layer_background_get_yscale", 1}, {"layer_background_get_stretch", 1},
    {"layer_background_get_blend", 1}, {"layer_background_get_alpha", 1}, {"layer_background_get_index", 1},
    {"layer_background_get_speed", 1}, {"layer_sprite_get_id", 2}, {"layer_sprite_exists", 2},
    {"layer_sprite_create", 4}, {"layer_sprite_destroy", 1}, {"layer_sprite_change", 2},
    {"layer_sprite_index", 2}, {"layer_sprite_speed", 2}, {"layer_sprite_xscale", 2},
    {"layer_sprite_yscale", 2}, {"layer_sprite_angle", 2}, {"layer_sprite_blend", 2},
    {"layer_sprite_alpha", 2}, {"layer_sprite_x", 2}, {"layer_sprite_y", 2},
    {"layer_sprite_get_sprite", 1}, {"layer_sprite_get_index", 1}, {"layer_sprite_get_speed", 1},
    {"layer_sprite_get_xscale", 1}, {"layer_sprite_get_yscale", 1}, {"layer_sprite_get_angle", 1},
    {"layer_sprite_get_blend", 1}, {"layer_sprite_get_alpha", 1}, {"layer_sprite_get_x", 1},
    {"layer_sprite_get_y", 1}, {"instance_activate_layer", 1}, {"instance_deactivate_layer", 1},
    {"layer_tilemap_get_id", 1}, {"layer_tilemap_exists", 2}, {"layer_tilemap_get_colmask", 1},
    {"layer_tilemap_set_colmask", 2}, {"layer_tilemap_create", 6}, {"layer_tilemap_destroy", 1},
    {"tilemap_tileset", 2}, {"tilemap_x", 2}, {"tilemap_y", 2},
    {"tilemap_set", 4}, {"tilemap_set_at_pixel", 4}, {"tileset_get_texture", 1},
    {"tileset_get_uvs", 1}, {"tileset_get_name", 1}, {"tileset_get_info", 1},
    {"tilemap_get_tileset", 1}, {"tilemap_get_tile_width", 1}, {"tilemap_get_tile_height", 1},
    {"tilemap_get_width", 1}, {"tilemap_get_height", 1}, {"tilemap_set_width", 1},
    {"tilemap_set_height", 1}, {"tilemap_get_x", 1}, {"tilemap_get_y", 1},
    {"tilemap_get", 3}, {"tilemap_get_at_pixel", 3}, {"tilemap_get_cell_x_at_pixel", 3},
    {"tilemap_get_cell_y_at_pixel", 3}, {"tilemap_clear", 2}, {"draw_tilemap", 3},
    {"draw_tile", 5}, {"tilemap_set_global_mask", 1}, {"tilemap_get_global_mask", 0},
    {"tilemap_set_mask", 2}, {"tilemap_get_mask", 1}, {"tilemap_get_frame", 1},
    {"tile_set_empty", 1}, {"tile_set_index", 2}, {"tile_set_flip", 2},
    {"tile_set_mirror", 2}, {"tile_set_rotate", 2}, {"tile_get_empty", 1},
    {"tile_get_index", 1}, {"tile_get_flip", 1}, {"tile_get_mirror", 1},
    {"tile_get_rotate", 1}, {"layer_tile_exists", 2}, {"layer_tile_create", 8},
    {"layer_tile_destroy", 1}, {"layer_tile_change", 2}, {"layer_tile_xscale", 2},
    {"layer_tile_yscale", 2}, {"layer_tile_blend", 2}, {"layer_tile_alpha", 2},
    {"layer_tile_x", 2}, {"layer_tile_y", 2}, {"layer_tile_region", 5},
    {"layer_tile_visible", 2}, {"layer_tile_get_sprite", 1}, {"layer_tile_get_xscale", 1},
    {"layer_tile_get_yscale", 1}, {"layer_tile_get_blend", 1}, {"layer_tile_get_alpha", 1},
    {"layer_tile_get_x", 1}, {"layer_tile_get_y", 1}, {"layer_tile_get_region", 1},
    {"layer_tile_get_visible", 1}, {"layer_instance_get_instance", 1}, {"layer_sequence_create", 4},
    {"layer_sequence_destroy", 1}, {"layer_sequence_exists", 2}, {"layer_sequence_x", 2},
    {"layer_sequence_y", 2}, {"layer_sequence_angle", 2}, {"layer_sequence_xscale", 2},
    {"layer_sequence_yscale", 2}, {"layer_sequence_headpos", 2}, {"layer_sequence_headdir", 2},
    {"layer_sequence_pause", 1}, {"layer_sequence_play", 1}, {"layer_sequence_speedscale", 2},
    {"layer_sequence_get_x", 1}, {"layer_sequence_get_y", 1}, {"layer_sequence_get_angle", 1},
    {"layer_sequence_get_xscale", 1}, {"layer_sequence_get_yscale", 1}, {"layer_sequence_get_headpos", 1},
    {"layer_sequence_get_headdir", 1}, {"layer_sequence_get_sequence", 1}, {"layer_sequence_get_instance", 1},
    {"layer_sequence_is_paused", 1}, {"layer_sequence_is_finished", 1}, {"layer_sequence_get_speedscale", 1},
    {"layer_sequence_get_length", 1}, {"sequence_instance_exists", 1}, {"layer_particle_xscale", 2},
    {"layer_particle_yscale", 2}, {"layer_particle_angle", 2}, {"layer_particle_blend", 2},
    {"layer_particle_alpha", 2}, {"layer_particle_x", 2}, {"layer_particle_y", 2},
    {"layer_particle_get_id", 2}, {"layer_particle_get_instance", 1}, {"layer_particle_get_system", 1},
    {"layer_particle_get_xscale", 1}, {"layer_particle_get_yscale", 1}, {"layer_particle_get_angle", 1},
    {"layer_particle_get_blend", 1}, {"layer_particle_get_alpha", 1}, {"layer_particle_get_x", 1},
    {"layer_particle_get_y", 1}, {"layer_text_get_id", 2}, {"layer_text_exists", 2},
    {"layer_text_create", 5}, {"layer_text_destroy", 1}, {"layer_text_x", 2},
    {"layer_text_y", 2}, {"layer_text_angle", 2}, {"layer_text_xscale", 2},
    {"layer_text_yscale", 2}, {"layer_text_blend", 2}, {"layer_text_alpha", 2},
    {"layer_text_font", 2}, {"layer_text_xorigin", 2}, {"layer_text_yorigin", 2},
    {"layer_text_origin", 2}, {"layer_text_text", 2}, {"layer_text_halign", 2},
    {"layer_text_valign", 2}, {"layer_text_charspacing", 2}, {"layer_text_linespacing", 2},
    {"layer_text_paragraphspacing", 2}, {"layer_text_framew", 2}, {"layer_text_frameh", 2},
    {"layer_text_wrap", 2}, {"layer_text_wrapmode", 2}, {"layer_text_get_x", 1},
    {"layer_text_get_y", 1}, {"layer_text_get_xscale", 1}, {"layer_text_get_yscale", 1},
    {"layer_text_get_angle", 1}, {"layer_text_get_blend", 1}, {"layer_text_get_alpha", 1},
    {"layer_text_get_font", 1}, {"layer_text_get_xorigin", 1}, {"layer_text_get_yorigin", 1},
    {"layer_text_get_origin", 1}, {"layer_text_get_text", 1}, {"layer_text_get_halign", 1},
    {"layer_text_get_valign", 1}, {"layer_text_get_charspacing", 1}, {"layer_text_get_linespacing", 1},
    {"layer_text_get_paragraphspacing", 1}, {"layer_text_get_framew", 1}, {"layer_text_get_frameh", 1},
    {"layer_text_get_wrap", 1}, {"layer_text_get_wrapmode", 1},
};

// Works on the real registration rather than a stub, so a built-in added, dropped or moved inside
// the layer run shows up here. Inside the loop the checks are EXPECTs, which lets one run report
// every row that is off instead of stopping at the first.
TEST(LayerBuiltinsRegistration, FollowTheFixedOrderWithTheirCounts)
{
    // Guards the list itself before the function table is touched, so a row lost or added while
    // editing is told apart from a registration fault. The same total is repeated after the loop;
    // a new built-in needs both numbers changed.
    ASSERT_EQ(std::size(kLayerBuiltins), 251u);
    // The table is shared by every test in the process. Starting from an empty one keeps entries
    // left by an earlier test from shifting the indexes or answering a lookup.
    Function_ClearAll();
    Builtins_RegisterAll();
    // The -1 in previous means no row has been found yet. It lets the first found row sit at any
    // index from 0 up, since the position of the whole run within the table is not fixed here.
    int previous = -1, registered = 0;
    for (const auto& [name, argc] : kLayerBuiltins) {
        int index = -1;
        // The lookup goes by name and hands back the position through index, which is what makes
        // the order checkable: the test never assumes where the run begins.
        const bool found = Function_FindIndex(name, &index);
        EXPECT_TRUE(found) << name;
        // Without an index there is nothing to compare, and -1 must not reach g_Functions below.
        // previous keeps the last row that was found, so the next row is measured from there.
        if (!found) continue;
        ++registered;
        // Catches a row registered ahead of its predecessor. It would also catch a name listed
        // twice above, because the second lookup would give the same index again and not a greater
        // one.
        EXPECT_GT(index, previous) << name;
        // Nothing else is registered between them.
        if (previous >= 0) {
            // If the first row were at index 900, the second would have to be at 901 and the last
            // at 1150, which is 900 + 250. A foreign entry slipped in after the first would push
            // the second to 902 and fail here.
            EXPECT_EQ(index, previous + 1) << name;
        }
        // The count is read at the index just looked up, so a wrong count is reported under its
        // own name even when the order is also off.
        EXPECT_EQ(g_Functions[index].argc, argc) << name;
        // Moves on even when the checks above failed, so the next row is compared with where this
        // one really is.
        previous = index;
    }
    // Sums up the skipped rows: each name not found leaves the total one short, so 249 would mean
    // two are missing.
    EXPECT_EQ(registered, 251);
    int change = -1, sprite = -1;
    // ASSERT rather than EXPECT, because both indexes are used to read the table below and a
    // failed lookup must end the test first.
    ASSERT_TRUE(Function_FindIndex("layer_background_change", &change));
    ASSERT_TRUE(Function_FindIndex("layer_background_sprite", &sprite));
    // Compares the stored handlers, so the two names must lead to the same function and not merely
    // to two that behave alike.
    EXPECT_EQ(g_Functions[change].handler, g_Functions[sprite].handler);
    // The sprite name comes first and the change name directly after it, as in the list above.
    EXPECT_EQ(change, sprite + 1);
    // Leaves the shared table empty, so tests that run later do not see these registrations.
    Function_ClearAll();
}

} // namespace
} // namespace layer_builtins_registration_test
