// The core built-ins join the table at start-up as one run of 180
// consecutive indices in their fixed order, with their stored argument
// counts and shared handlers; the JSON built-ins sit in the file group and
// the reflection, collector and date built-ins in the miscellaneous group.
#include "Files/Host/Main/Builtins.h"
#include "Files/Script/Functions.h"
#include <gtest/gtest.h>
#include <iterator>
#include <utility>

namespace {

// Position matters as much as content: entry i is expected at the index of "is_bool" plus i, so
// inserting, removing or moving a row shifts what is expected of the rows after it. The number is
// the stored argument count, compared exactly as written, -1 included.
const std::pair<const char*, int> kCore[] = {
    {"is_bool", 1}, {"is_real", 1}, {"is_numeric", 1}, {"is_string", 1}, {"is_array", 1}, {"is_undefined", 1},
    {"is_int32", 1}, {"is_int64", 1}, {"is_ptr", 1}, {"is_struct", 1}, {"is_callable", 1}, {"is_handle", 1},
    {"method", 2}, {"method_get_index", 1}, {"method_get_self", 1}, {"method_call", -1}, {"is_method", 1},
    {"is_nan", 1}, {"is_infinity", 1}, {"typeof", 1}, {"instanceof", 1}, {"is_instanceof", 2},
    {"array_length", 1}, {"array_length_1d", 1}, {"array_length_2d", 2}, {"array_height_2d", 1},
    {"@@array_get@@", 2}, {"array_get", 2}, {"array_set", 3}, {"array_set_pre", 3}, {"array_set_post", 3},
    {"@@array_get_2D@@", 2}, {"array_set_2D", 3}, {"array_set_2D_pre", 3}, {"array_set_2D_post", 3},
    {"array_equals", 2}, {"array_create", -1}, {"array_copy", 5}, {"array_resize", 2}, {"array_push", -1},
    {"array_pop", 1}, {"array_shift", 1}, {"array_insert", -1}, {"array_delete", 3}, {"array_sort", 2},
    {"array_shuffle", -1}, {"array_shuffle_ext", -1}, {"array_first", 1}, {"array_last", 1},
    {"array_create_ext", 2}, {"array_find_index", -1}, {"array_get_index", -1}, {"array_contains", -1},
    {"array_contains_ext", -1}, {"array_any", -1}, {"array_all", -1}, {"array_foreach", -1},
    {"array_reduce", -1}, {"array_filter", -1}, {"array_filter_ext", -1}, {"array_map", -1},
    {"array_map_ext", -1}, {"array_copy_while", -1}, {"array_unique", -1}, {"array_unique_ext", -1},
    {"array_reverse", -1}, {"array_reverse_ext", -1}, {"array_concat", -1}, {"array_union", -1},
    {"array_intersection", -1}, {"@@array_set_owner@@", 1}, {"random", 1}, {"random_range", 2}, {"irandom", 1},
    {"irandom_range", 2}, {"random_set_seed", 1}, {"random_get_seed", 0}, {"randomize", 0}, {"randomise", 0},
    {"abs", 1}, {"round", 1}, {"floor", 1}, {"ceil", 1}, {"sign", 1}, {"frac", 1}, {"sqrt", 1}, {"sqr", 1},
    {"exp", 1}, {"ln", 1}, {"log2", 1}, {"log10", 1}, {"sin", 1}, {"cos", 1}, {"tan", 1}, {"arcsin", 1},
    {"arccos", 1}, {"arctan", 1}, {"arctan2", 2}, {"dsin", 1}, {"dcos", 1}, {"dtan", 1}, {"darcsin", 1},
    {"darccos", 1}, {"darctan", 1}, {"darctan2", 2}, {"degtorad", 1}, {"radtodeg", 1}, {"power", 2},
    {"logn", 2}, {"min", -1}, {"max", -1}, {"mean", -1}, {"median", -1}, {"choose", -1}, {"clamp", 3},
    {"lerp", 3}, {"real", 1}, {"bool", 1}, {"string", -1}, {"@@string@@", -1}, {"int64", 1}, {"ptr", 1},
    {"handle_parse", 1}, {"string_format", 3}, {"chr", 1}, {"ansi_char", 1}, {"ord", 1}, {"string_length", 1},
    {"string_pos", 2}, {"string_pos_ext", 3}, {"string_last_pos", 2}, {"string_last_pos_ext", 3},
    {"string_copy", 3}, {"string_char_at", 2}, {"string_ord_at", 2}, {"string_byte_length", 1},
    {"string_byte_at", 2}, {"string_set_byte_at", 3}, {"string_delete", 3}, {"string_insert", 3},
    {"string_lower", 1}, {"string_upper", 1}, {"string_repeat", 2}, {"string_letters", 1}, {"string_digits", 1},
    {"string_lettersdigits", 1}, {"string_replace", 3}, {"string_replace_all", 3}, {"string_count", 2},
    {"string_hash_to_newline", 1}, {"string_ext", 2}, {"string_trim_start", 1}, {"string_trim_end", 1},
    {"string_trim", 1}, {"string_starts_with", 2}, {"string_ends_with", 2}, {"string_split", -1},
    {"string_split_ext", -1}, {"string_join", -1}, {"string_join_ext", -1}, {"string_concat", -1},
    {"string_concat_ext", -1}, {"string_foreach", -1}, {"point_distance", 4}, {"point_direction", 4},
    {"lengthdir_x", 2}, {"lengthdir_y", 2}, {"point_distance_3d", 6}, {"dot_product", 4},
    {"dot_product_normalised", 4}, {"dot_product_normalized", 4}, {"dot_product_3d", 6},
    {"dot_product_3d_normalised", 6}, {"dot_product_3d_normalized", 6}, {"math_set_epsilon", 1},
    {"math_get_epsilon", 0}, {"angle_difference", 1}, {"weak_ref_create", 1}, {"weak_ref_alive", 1},
    {"weak_ref_any_alive", -1},
};

// Looks a name up and reports a missing one by name. The expectation is non-fatal because
// GoogleTest's ASSERT_ macros can only be used in functions returning void. Callers use the result
// as a subscript into g_Functions, so the name has to be registered.
int IndexOf(const char* name)
{
    int index = -1;
    EXPECT_TRUE(Function_FindIndex(name, &index)) << name;
    return index;
}

} // namespace

TEST(CoreBuiltinsRegistration, OneRunInTheFixedOrder)
{
    // Guards the list itself: a row dropped or added by accident stops the test here, before the
    // table is touched.
    ASSERT_EQ(std::size(kCore), 180u);
    // Starts from an empty table, so that entries registered by an earlier test cannot take part
    // in the lookups.
    Function_ClearAll();
    Builtins_RegisterAll();
    // The start of the run is looked up rather than written as a number, so built-ins registered
    // ahead of it may change without breaking this test.
    const int first = IndexOf(kCore[0].first);
    for (size_t i = 0; i < std::size(kCore); ++i) {
        const auto& [name, argc] = kCore[i];
        // For example "method" is entry 12 and must sit at first + 12, and the last entry,
        // "weak_ref_any_alive", at first + 179. A foreign built-in registered in the middle of the
        // run would push the rest out of place.
        EXPECT_EQ(IndexOf(name), first + int(i)) << name;
        // Reads the slot by position. The check just above ties that slot to the name, so together
        // they show that name, index and count belong to one entry.
        EXPECT_EQ(g_Functions[first + i].argc, argc) << name;
    }
    // Case matters: the 2-D setter is array_set_2D only.
    int absent = -1;
    EXPECT_FALSE(Function_FindIndex("array_set_2d", &absent));
    const std::pair<const char*, const char*> shared[] = {
        {"array_length", "array_length_1d"},
        {"randomize", "randomise"},
        {"dot_product_normalised", "dot_product_normalized"},
        {"dot_product_3d_normalised", "dot_product_3d_normalized"},
    };
    // Two spellings share a handler but remain two entries: the loop above has already required a
    // separate index for both names of a pair.
    for (const auto& [a, b] : shared) EXPECT_EQ(g_Functions[IndexOf(a)].handler, g_Functions[IndexOf(b)].handler) << a;

    // The groups: JSON after the files and before the assets; reflection,
    // clone, collector and dates after the debug output and before the time sources.
    const int files = IndexOf("file_bin_open"), assets = IndexOf("asset_get_index");
    for (const char* name : {"json_encode", "json_decode", "json_stringify", "json_parse"}) {
        EXPECT_GT(IndexOf(name), files) << name;
        EXPECT_LT(IndexOf(name), assets) << name;
    }
    // The http_* built-ins in the file group, before JSON, with their counts.
    const std::pair<const char*, int> http[] = {{"http_get", 1},
                                                {"http_post_string", 2},
                                                {"http_get_file", 2},
                                                {"http_request", 4},
                                                {"http_get_request_crossorigin", 0},
                                                {"http_set_request_crossorigin", 1},
                                                {"http_get_connect_timeout", 0},
                                                {"http_set_connect_timeout", 1}};
    for (size_t i = 0; i < std::size(http); ++i) {
        // The eight names must be consecutive too, counted from "http_get":
        // "http_set_connect_timeout" is expected 7 places after it.
        EXPECT_EQ(IndexOf(http[i].first), IndexOf("http_get") + int(i)) << http[i].first;
        EXPECT_EQ(g_Functions[IndexOf(http[i].first)].argc, http[i].second) << http[i].first;
    }
    // Checking the two ends is enough. The loop has fixed the eight as one run, so if its first
    // entry follows the file marker and its last precedes "json_encode", the others lie between as
    // well.
    EXPECT_GT(IndexOf("http_get"), files);
    EXPECT_LT(IndexOf("http_set_connect_timeout"), IndexOf("json_encode"));
    // Again two markers, one on either side of the names to be placed.
    const int misc = IndexOf("show_debug_message"), time = IndexOf("time_source_create");
    // A sample of names, not the full groups. Their order among themselves is left open; they only
    // have to fall between the markers.
    for (const char* name : {"variable_struct_get", "variable_instance_exists", "struct_foreach", "variable_clone",
                             "gc_collect", "gc_get_target_frame_time", "date_current_datetime"}) {
        EXPECT_GT(IndexOf(name), misc) << name;
        EXPECT_LT(IndexOf(name), time) << name;
    }
    // The stored count is 1 although the name reads like a plain getter;
    // "http_get_connect_timeout", by comparison, stores 0.
    EXPECT_EQ(g_Functions[IndexOf("gc_get_target_frame_time")].argc, 1);
    EXPECT_EQ(g_Functions[IndexOf("variable_clone")].argc, -1);
    // Leaves the table empty for whichever test runs next. The checks after registration are
    // non-fatal, so this line is reached even when some of them fail.
    Function_ClearAll();
}
