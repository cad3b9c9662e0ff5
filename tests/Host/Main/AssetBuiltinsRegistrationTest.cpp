// The asset built-ins join the table at start-up in their fixed order: the
// 193 names kept here in runs (sprites, fonts, texture groups, scripts,
// paths, timelines, objects, rooms, asset lookup, curves and sequences and
// effects, tags). The names of modules not built yet are absent; every other
// name is there with its count, one index after the previous built name.
#include "Files/Host/Main/Builtins.h"
#include "Files/Script/Functions.h"
#include "Files/Script/Value.h"
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <utility>

namespace asset_builtins_registration_test {
namespace {

// Rebuilds the global function table from scratch and checks that the names listed here hold
// consecutive indexes, in row order, with the listed argument counts. The table is plain expected
// data: the test walks it top to bottom, looks each name up and compares the index with that of
// the last name found, so moving a row changes what is demanded of the registration order. A count
// of -1 is compared literally like the others. Afterwards the shared handler of the two
// background-colour names is called directly, without a running game.
const std::pair<const char*, int> kAssetBuiltins[] = {
    {"sprite_exists", 1}, {"sprite_get_name", 1}, {"sprite_get_number", 1}, {"sprite_get_width", 1},
    {"sprite_get_height", 1}, {"sprite_get_xoffset", 1}, {"sprite_get_yoffset", 1}, {"sprite_get_bbox_mode", 1},
    {"sprite_get_bbox_left", 1}, {"sprite_get_bbox_right", 1}, {"sprite_get_bbox_top", 1}, {"sprite_get_bbox_bottom", 1},
    {"sprite_collision_mask", 9}, {"sprite_set_cache_size", 2}, {"sprite_set_cache_size_ext", 3}, {"font_set_cache_size", 2},
    {"sprite_get_tpe", 2}, {"sprite_set_offset", 3}, {"sprite_set_bbox_mode", 2}, {"sprite_set_bbox", 5},
    {"sprite_set_alpha_from_sprite", 2}, {"sprite_add", 6}, {"sprite_add_ext", 5}, {"sprite_create_from_surface", 9},
    {"sprite_add_from_surface", 8}, {"sprite_replace", 7}, {"sprite_save_strip", 2}, {"sprite_delete", 1},
    {"sprite_duplicate", 1}, {"sprite_assign", 2}, {"sprite_merge", 2}, {"sprite_save", 3},
    {"sprite_prefetch", 1}, {"sprite_prefetch_multi", 1}, {"sprite_flush", 1}, {"sprite_flush_multi", 1},
    {"sprite_set_speed", 3}, {"sprite_get_speed_type", 1}, {"sprite_get_speed", 1}, {"sprite_get_nineslice", 1},
    {"sprite_set_nineslice", 2}, {"sprite_nineslice_create", 0}, {"texture_is_ready", 1}, {"texture_prefetch", 1},
    {"texture_flush", 1}, {"texturegroup_get_textures", 1}, {"texturegroup_get_sprites", 1}, {"texturegroup_get_fonts", 1},
    {"texturegroup_get_tilesets", 1}, {"texturegroup_get_names", 0}, {"texturegroup_load", -1}, {"texturegroup_unload", 1},
    {"texturegroup_get_status", 1}, {"texturegroup_set_mode", -1}, {"texturegroup_exists", 1}, {"texture_debug_messages", 1},
    {"font_exists", 1}, {"font_get_name", 1}, {"font_get_fontname", 1}, {"font_get_size", 1},
    {"font_get_bold", 1}, {"font_get_italic", 1}, {"font_get_first", 1}, {"font_get_last", 1},
    {"font_add_enable_aa", 1}, {"font_add_get_enable_aa", 0}, {"font_add", 6}, {"font_add_sprite", 4},
    {"font_add_sprite_ext", 4}, {"font_replace_sprite", 5}, {"font_replace_sprite_ext", 5}, {"font_delete", 1},
    {"script_exists", 1}, {"script_get_name", 1}, {"script_execute", -1}, {"script_execute_ext", -1},
    {"path_exists", 1}, {"path_get_name", 1}, {"path_get_length", 1}, {"path_get_kind", 1},
    {"path_get_closed", 1}, {"path_get_precision", 1}, {"path_get_number", 1}, {"path_get_point_x", 2},
    {"path_get_point_y", 2}, {"path_get_point_speed", 2}, {"path_get_x", 2}, {"path_get_y", 2},
    {"path_get_speed", 2}, {"path_set_kind", 2}, {"path_set_closed", 2}, {"path_set_precision", 2},
    {"path_add", 0}, {"path_duplicate", 1}, {"path_assign", 2}, {"path_append", 2},
    {"path_delete", 1}, {"path_add_point", 4}, {"path_insert_point", 5}, {"path_change_point", 5},
    {"path_delete_point", 2}, {"path_clear_points", 1}, {"path_reverse", 1}, {"path_mirror", 1},
    {"path_flip", 1}, {"path_rotate", 2}, {"path_rescale", 3}, {"path_shift", 3},
    {"timeline_exists", 1}, {"timeline_get_name", 1}, {"timeline_add", 0}, {"timeline_delete", 1},
    {"timeline_moment_clear", 2}, {"timeline_clear", 1}, {"timeline_moment_add_script", 3}, {"timeline_size", 1},
    {"timeline_max_moment", 1}, {"object_exists", 1}, {"object_get_name", 1}, {"object_get_sprite", 1},
    {"object_get_solid", 1}, {"object_get_visible", 1}, {"object_get_persistent", 1}, {"object_get_mask", 1},
    {"object_get_parent", 1}, {"object_get_physics", 1}, {"object_is_ancestor", 2}, {"object_set_sprite", 2},
    {"object_set_solid", 2}, {"object_set_visible", 2}, {"object_set_persistent", 2}, {"object_set_mask", 2},
    {"room_exists", 1}, {"room_get_name", 1}, {"room_get_info", 1}, {"room_set_width", 2},
    {"room_set_height", 2}, {"room_set_persistent", 2}, {"room_set_background_color", 3}, {"room_set_background_colour", 3},
    {"room_set_viewport", 7}, {"room_get_viewport", 2}, {"room_set_view_enabled", 2}, {"room_add", 0},
    {"room_duplicate", 1}, {"room_assign", 2}, {"room_instance_add", 4}, {"room_instance_clear", 1},
    {"room_get_camera", 2}, {"room_set_camera", 3}, {"asset_get_index", 1}, {"asset_get_type", 1},
    {"asset_get_ids", 1}, {"animcurve_get", 1}, {"animcurve_get_channel", 2}, {"animcurve_get_channel_index", 2},
    {"animcurve_channel_evaluate", 2}, {"sequence_create", 0}, {"sequence_destroy", 1}, {"sequence_get", 1},
    {"sequence_exists", 1}, {"animcurve_create", 0}, {"animcurve_destroy", 1}, {"animcurve_exists", 1},
    {"animcurve_channel_new", 0}, {"animcurve_point_new", 0}, {"sequence_keyframe_new", 1}, {"sequence_keyframedata_new", 1},
    {"sequence_track_new", 1}, {"sequence_get_objects", 1}, {"sequence_instance_override_object", 3}, {"fx_create", 1},
    {"fx_get_name", 1}, {"fx_get_parameter_names", 1}, {"fx_get_parameter", 2}, {"fx_get_parameters", 1},
    {"fx_get_single_layer", 1}, {"fx_set_parameter", -1}, {"fx_set_parameters", 2}, {"fx_set_single_layer", 2},
    {"layer_set_fx", 2}, {"layer_get_fx", 1}, {"layer_clear_fx", 1}, {"layer_enable_fx", 2},
    {"layer_fx_is_enabled", 1}, {"tag_get_asset_ids", 2}, {"tag_get_assets", 1}, {"asset_get_tags", 1},
    {"asset_add_tags", 2}, {"asset_remove_tags", 2}, {"asset_has_tags", 2}, {"asset_has_any_tag", 2},
    {"asset_clear_tags", 1},
};

TEST(AssetBuiltinsRegistration, FollowTheFixedRunsWithTheirCounts)
{
    // Guards the table itself: a row added or dropped by an edit stops the test here, before the
    // function table is touched. The count at the end of the loop has to change together with this
    // one.
    ASSERT_EQ(std::size(kAssetBuiltins), 193u);
    // The function table is global, so whatever ran earlier in the same process could have left
    // entries in it. Clearing first makes the indexes below come from this registration alone.
    Function_ClearAll();
    Builtins_RegisterAll();
    // A previous of -1 means no name has been found yet. The first name found is therefore free to
    // sit at any index, and only the distance between neighbours is checked.
    int previous = -1, registered = 0;
    for (const auto& [name, argc] : kAssetBuiltins) {
        int index = -1;
        const bool found = Function_FindIndex(name, &index);
        EXPECT_TRUE(found) << name;
        // Without a valid index the reads of g_Functions below would use -1. previous keeps the
        // last name that was found, so the next one must follow that directly: with sprite_exists
        // at 40 and sprite_get_name missing, sprite_get_number is expected at 41.
        if (!found) continue;
        ++registered;
        // Nothing else is registered between them.
        if (previous >= 0) {
            // An extra built-in registered in the middle shows up here: if one slips in after a
            // name at 40, the next listed name lands on 42 instead of 41 and is reported by name.
            EXPECT_EQ(index, previous + 1) << name;
        }
        EXPECT_EQ(g_Functions[index].argc, argc) << name;
        // Takes the index actually found, not the expected one, so a single gap gives a single
        // failure instead of one for each later name.
        previous = index;
    }
    EXPECT_EQ(registered, 193);

    // The two background-colour names share a handler that answers 0 and
    // does nothing else.
    int color = -1, colour = -1;
    // These two lookups are ASSERTs because both indexes are used to read g_Functions next, and a
    // failed lookup could leave them at -1.
    ASSERT_TRUE(Function_FindIndex("room_set_background_color", &color));
    ASSERT_TRUE(Function_FindIndex("room_set_background_colour", &colour));
    // Equal handlers let the one call below stand for both spellings.
    EXPECT_EQ(g_Functions[color].handler, g_Functions[colour].handler);
    // Three arguments, matching the count of 3 that the table gives for both names.
    RValue args[3] = {RValue_Number(0), RValue_Number(1), RValue_Number(0xFF)};
    // Starts at 7 so that the 0 expected below can only come from the handler writing its result.
    RValue result = RValue_Number(7);
    // Both pointer parameters are null, which works only while this handler does not use them. A
    // handler that starts to need them needs a real setup here.
    g_Functions[color].handler(result, nullptr, nullptr, 3, args);
    // The mask leaves only the kind's own bits for the comparison.
    EXPECT_EQ(result.kind & VALUE_KIND_MASK, VALUE_NUMBER);
    EXPECT_EQ(result.real, 0.0);
    // Leaves no entries behind for later tests. A failed ASSERT returns before this line, which
    // the clear at the top makes up for when this test starts again.
    Function_ClearAll();
}

} // namespace
} // namespace asset_builtins_registration_test
