// The flexpanel built-ins seen from a game run by the vantor program: node
// handles and deletion, descriptions and their texts, structs written back,
// trees, names, data, script measure functions, layout results, the
// rounding scale and every style setter and getter, with their errors. One
// game runs each table.
#include "tests/UI/FlexPanelGame.h"
#include "tests/support/FuzzSeeds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace flex_panel_game_test {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;


// Builds one script that walks through a node's whole life. The expected texts hold absolute
// handle numbers, so the order in which nodes are created is part of the test: adding or moving a
// create call shifts the handles that follow and the limit named in the error texts.
TEST_F(FlexPanelGame, HandlesAndDeletion)
{
    // The script is only assembled here. Nothing runs until Run(s) writes it into a game, so C++
    // variables can shape the script but cannot react to what it prints.
    Script s;
    // Handles count from 0, so the first node of a fresh game prints as "ref flexpanel 0".
    s.Set("a", "flexpanel_create_node", {}).Print("first", "string", {"$a"});
    s.Do("flexpanel_delete_node", {"$a"});
    // A freed handle is not given out again: handle 0 was just deleted, yet the next node gets 1.
    // Old references therefore cannot come to name a newer node.
    s.Set("b", "flexpanel_create_node", {}).Print("after_delete", "string", {"$b"});
    // Twenty more: the table grows past 10, 15 and 22 entries.
    for (int i = 0; i < 20; ++i) s.Set("n" + std::to_string(i), "flexpanel_create_node", {});
    // Handles 0 and 1 are used up, so n0 to n19 hold 2 to 21 and the last one prints as 21.
    s.Print("twentieth", "string", {"$n19"});
    // Reads a node made before the table grew, to show that growing keeps the earlier entries
    // reachable.
    s.Print("early_still_live", "flexpanel_node_get_num_children", {"$n0"});
    // A plain number names the node with that handle.
    s.Do("flexpanel_node_set_name", {"$n3", "'three'"});
    // The number 5 is the handle of n3, since n0 has handle 2 and 2 + 3 = 5. The name set through
    // the reference must come back through the bare number.
    s.Print("by_number", "flexpanel_node_get_name", {"5"});
    // Deleting a parent alone: the child becomes a root that keeps its handle.
    s.Do("flexpanel_node_insert_child", {"$n0", "$n1", "0"});
    // Without a second argument the delete covers just this node. Compare the call on n4 below,
    // which passes 1 and takes its descendants along.
    s.Do("flexpanel_delete_node", {"$n0"});
    s.Print("orphan_parent", "flexpanel_node_get_parent", {"$n1"});
    // A freed handle raises an error in this getter, as freed_child shows, so a plain 0 here
    // proves that the child outlived its parent.
    s.Print("orphan_live", "flexpanel_node_get_num_children", {"$n1"});
    // Deleting recursively frees the subtree.
    s.Do("flexpanel_node_insert_child", {"$n4", "$n5", "0"});
    s.Do("flexpanel_node_insert_child", {"$n5", "$n6", "0"});
    // The subtree is n4, n5 and n6 with handles 6, 7 and 8. The check that follows uses n6, the
    // deepest one, so the delete must reach further than the direct children.
    s.Do("flexpanel_delete_node", {"$n4", "1"});
    // The error names handle 8, which is n6, and the limit 22, the number of handles given out so
    // far (0 to 21). This is why node d is created after these error rows: made earlier, it would
    // raise the limit to 23.
    s.Try([](Script& t) { t.Do("flexpanel_node_get_num_children", {"$n6"}); }, "freed_child");
    s.Try([](Script& t) { t.Do("flexpanel_delete_node", {"$n4"}); }, "deleted_twice");
    // A handle that was never given out gets the same text as one deleted twice. Deleting thus
    // answers differently from the getters, which report an invalid reference with the requested
    // number and the limit.
    s.Try([](Script& t) { t.Do("flexpanel_delete_node", {"1000"}); }, "never_given");
    s.Try([](Script& t) { t.Do("flexpanel_node_get_name", {"-1"}); }, "negative");
    s.Try([](Script& t) { t.Do("flexpanel_node_get_name", {"'text'"}); }, "wrong_kind");
    // A data struct lives on with the node although no variable holds it.
    s.Set("d", "flexpanel_create_node", {FlexJson(R"({"data":{"v":7}})")});
    // The collection has to stand between creating the node and reading its data. At this point
    // the node is the sole holder of the struct, so reading v as 7 afterwards shows that the node
    // keeps it alive.
    s.Do("gc_collect", {});
    s.Set("dd", "flexpanel_node_get_data", {"$d"}).Member("data_kept", "$dd", "v");
    Run(s);
    // Stops here when the program failed, with its whole output as the message. Otherwise the
    // comparison below would bury the cause under a row of "not printed" failures.
    ASSERT_EQ(result.exitCode, 0) << result.output;
    Expect({{"first", "ref flexpanel 0"},
            {"after_delete", "ref flexpanel 1"},
            {"twentieth", "ref flexpanel 21"},
            {"early_still_live", "0"},
            {"by_number", "three"},
            {"orphan_parent", "undefined"},
            {"orphan_live", "0"},
            {"freed_child", "flexpanel_node_get_num_children argument 1 invalid reference to (flexpanel) - requested 8 max is 22"},
            {"deleted_twice", "Flexpanel node has already been deleted"},
            {"never_given", "Flexpanel node has already been deleted"},
            {"negative", "flexpanel_node_get_name argument 1 invalid reference to (flexpanel) - requested -1 max is 22"},
            {"wrong_kind", "flexpanel_node_get_name argument 1 incorrect type (string) expecting a Number (QVGI32)"},
            {"data_kept", "7"}});
}

// A description's style read back through the getters.
struct DescriptionRow {
    // Key of the printed line and of the expected row. It must be unique within the game, because
    // printed is a map in which a later line with the same label replaces the earlier one.
    std::string label;
    // Plain JSON; FlexJson adds the script quoting when the row is put into the script.
    std::string json;
    // Name of the built-in that reads the style back. It gets the node as its first argument.
    std::string getter;
    // For the edge and gap getters this is the index to read. The rows use 8 for a margin given
    // without an edge, and 0 and 2 for the two edges that marginInline sets.
    std::vector<std::string> extra;   // arguments after the node
    // Either "value" or "unit" in this table. The units seen in the expected results are 1 for a
    // plain number, 2 for a percentage and 3 for auto.
    std::string member;               // of a value struct; "" for a plain result
    // Compared as text, so it must be spelled as the program prints it: 1.5 comes out as "1.50",
    // while whole numbers have no decimals.
    std::string expected;
};

// Turns each table row into a create call and a getter call, and collects the expected value in
// the same pass. All rows then run in a single game.
TEST_F(FlexPanelGame, DescriptionsSetTheStyle)
{
    // Several rows pin lenient parsing. "autox" counts as auto because the prefix is enough.
    // "wide" holds no number and gives 0 with unit 1. "5 %" gets unit 1, since the space keeps the
    // percent sign from counting. A margin of "auto" is read as a number too, giving 0 with unit 1
    // and not unit 3. The alignItems texts "baseline" and "Center" are ignored without an error
    // and leave the value 4 that an untouched node has.
    const std::vector<DescriptionRow> rows = {
        {"pct_w", R"({"width":"50%","height":"auto","margin":"10px"})", "flexpanel_node_style_get_width", {}, "value", "50"},
        {"pct_u", R"({"width":"50%"})", "flexpanel_node_style_get_width", {}, "unit", "2"},
        {"auto_h", R"({"height":"auto"})", "flexpanel_node_style_get_height", {}, "unit", "3"},
        {"px_margin", R"({"margin":"10px"})", "flexpanel_node_style_get_margin", {"8"}, "value", "10"},
        {"px_margin_unit", R"({"margin":"10px"})", "flexpanel_node_style_get_margin", {"8"}, "unit", "1"},
        {"margin_auto_text", R"({"margin":"auto"})", "flexpanel_node_style_get_margin", {"8"}, "value", "0"},
        {"margin_auto_unit", R"({"margin":"auto"})", "flexpanel_node_style_get_margin", {"8"}, "unit", "1"},
        {"auto_prefix", R"({"width":"autox"})", "flexpanel_node_style_get_width", {}, "unit", "3"},
        {"no_number", R"({"width":"wide"})", "flexpanel_node_style_get_width", {}, "value", "0"},
        {"no_number_unit", R"({"width":"wide"})", "flexpanel_node_style_get_width", {}, "unit", "1"},
        {"spaced_percent", R"({"width":"5 %"})", "flexpanel_node_style_get_width", {}, "unit", "1"},
        {"number_width", R"({"width":120})", "flexpanel_node_style_get_width", {}, "value", "120"},
        {"basis_pct", R"({"flexBasis":"25%"})", "flexpanel_node_style_get_flex_basis", {}, "unit", "2"},
        {"basis_auto", R"({"flexBasis":"auto"})", "flexpanel_node_style_get_flex_basis", {}, "unit", "3"},
        {"baseline_ignored", R"({"alignItems":"baseline"})", "flexpanel_node_style_get_align_items", {}, "", "4"},
        {"capital_ignored", R"({"alignItems":"Center"})", "flexpanel_node_style_get_align_items", {}, "", "4"},
        {"align_center", R"({"alignItems":"center"})", "flexpanel_node_style_get_align_items", {}, "", "2"},
        {"align_content", R"({"alignContent":"space-evenly"})", "flexpanel_node_style_get_align_content", {}, "", "8"},
        {"align_self", R"({"alignSelf":"flex-end"})", "flexpanel_node_style_get_align_self", {}, "", "3"},
        {"inline_left", R"({"marginInline":4})", "flexpanel_node_style_get_margin", {"0"}, "value", "4"},
        {"inline_right", R"({"marginInline":4})", "flexpanel_node_style_get_margin", {"2"}, "value", "4"},
        {"position_key", R"({"position":"absolute"})", "flexpanel_node_style_get_position_type", {}, "", "2"},
        {"row", R"({"flexDirection":"row-reverse"})", "flexpanel_node_style_get_flex_direction", {}, "", "3"},
        {"wrap", R"({"flexWrap":"wrap-reverse"})", "flexpanel_node_style_get_flex_wrap", {}, "", "2"},
        {"justify", R"({"justifyContent":"space-around"})", "flexpanel_node_style_get_justify_content", {}, "", "4"},
        {"direction", R"({"direction":"rtl"})", "flexpanel_node_style_get_direction", {}, "", "2"},
        {"display", R"({"display":"none"})", "flexpanel_node_style_get_display", {}, "", "1"},
        {"grow", R"({"flexGrow":2})", "flexpanel_node_style_get_flex_grow", {}, "", "2"},
        {"shrink", R"({"flexShrink":3})", "flexpanel_node_style_get_flex_shrink", {}, "", "3"},
        {"flex", R"({"flex":1.5})", "flexpanel_node_style_get_flex", {}, "", "1.50"},
        {"aspect", R"({"aspectRatio":2})", "flexpanel_node_style_get_aspect_ratio", {}, "", "2"},
        {"gap_column", R"({"gapColumn":3})", "flexpanel_node_style_get_gap", {"0"}, "", "3"},
        {"row_gap", R"({"rowGap":4})", "flexpanel_node_style_get_gap", {"1"}, "", "4"},
        {"gap_all", R"({"gap":5})", "flexpanel_node_style_get_gap", {"2"}, "", "5"},
        {"padding_pct", R"({"paddingTop":"10%"})", "flexpanel_node_style_get_padding", {"1"}, "unit", "2"},
        {"border_width", R"({"borderWidth":2})", "flexpanel_node_style_get_border", {"8"}, "", "2"},
        {"border_start", R"({"borderStart":6})", "flexpanel_node_style_get_border", {"4"}, "", "6"},
        {"inset_end", R"({"end":"20%"})", "flexpanel_node_style_get_position", {"5"}, "unit", "2"},
        {"inset_vertical", R"({"vertical":7})", "flexpanel_node_style_get_position", {"7"}, "value", "7"},
        {"min_h", R"({"minHeight":"30%"})", "flexpanel_node_style_get_min_height", {}, "unit", "2"},
        {"max_w", R"({"maxWidth":90})", "flexpanel_node_style_get_max_width", {}, "value", "90"},
        {"name", R"({"name":"panel"})", "flexpanel_node_get_name", {}, "", "panel"},
    };
    Script s;
    Rows expected;
    // The script variable n is overwritten in each pass with a new node, so a style set by one row
    // cannot leak into the next.
    for (const DescriptionRow& r : rows) {
        s.Set("n", "flexpanel_create_node", {FlexJson(r.json)});
        // The node comes first, then the row's extra arguments, as the getters expect.
        std::vector<std::string> args{"$n"};
        args.insert(args.end(), r.extra.begin(), r.extra.end());
        // A plain result can be printed straight from the call. A value struct has to be stored in
        // v first, so that one of its members can be read.
        if (r.member.empty()) {
            s.Print(r.label, r.getter, args);
        } else {
            s.Set("v", r.getter, args).Member(r.label, "$v", r.member);
        }
        // Filled beside the script calls, so a new table row needs no second edit further down.
        expected.push_back({r.label, r.expected});
    }
    // A struct description works as its JSON text does.
    s.Set("desc", "json_parse", {FlexJson(R"({"width":"40%"})")}).Set("n", "flexpanel_create_node", {"$desc"});
    // The same getter as for the JSON rows. The struct came from json_parse, so this goes through
    // the struct form of the argument instead of the text form.
    s.Set("v", "flexpanel_node_style_get_width", {"$n"}).Member("struct_desc", "$v", "value");
    expected.push_back({"struct_desc", "40"});
    // Children in array order; a non-struct element gives a default child.
    s.Set("p", "flexpanel_create_node", {FlexJson(R"({"nodes":[{},5,{"name":"third"}]})")});
    // The array holds an empty struct, the number 5 and a named struct. All three count, so the
    // number 5 still takes up a place among the children.
    s.Print("kids", "flexpanel_node_get_num_children", {"$p"});
    // Index 1 is the child made from the number 5. It has no name, and an unset name reads as
    // undefined, not as an empty text.
    s.Set("k", "flexpanel_node_get_child", {"$p", "1"}).Print("kid1_name", "flexpanel_node_get_name", {"$k"});
    s.Set("k", "flexpanel_node_get_child", {"$p", "2"}).Print("kid2_name", "flexpanel_node_get_name", {"$k"});
    // Added by hand because these rows check the tree and not a style, so they do not fit the
    // table's one getter per node.
    expected.insert(expected.end(), {{"kids", "3"}, {"kid1_name", "undefined"}, {"kid2_name", "third"}});
    Run(s);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    Expect(expected);
}

// Each refused description runs inside Try, which lets the script carry on and prints the error
// text under the label. One game can therefore collect all the failures.
TEST_F(FlexPanelGame, DescriptionErrors)
{
    Script s;
    // The unknown_key entry must stay first. Its node is the first one made in this game, and a
    // later check reads that node by its handle 0. The unknown_in_child entry shows that keys are
    // checked in nested descriptions too.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"unknown_key", R"({"flexGrow":1,"bogus":2})"},
        {"unknown_in_child", R"({"nodes":[{"name":"c","bogus2":1}]})"},
        {"truncated", R"({"width":1)"},
        {"data_number", R"({"data":3})"},
        {"nodes_struct", R"({"nodes":{"a":1}})"},
        {"elements_struct", R"({"layerElements":{"a":1}})"},
    };
    // The init capture copies json into the lambda. The name comes from a structured binding,
    // which C++17 does not allow to be captured directly.
    for (const auto& [label, json] : refused)
        s.Try([json = json](Script& t) { t.Do("flexpanel_create_node", {FlexJson(json)}); }, label);
    // The node of the unknown key was made with the rest of its style: the
    // first made here, handle 0.
    s.Print("unknown_key_applied", "flexpanel_node_style_get_flex_grow", {"0"});
    // A description holding itself in its "nodes".
    s.Set("self", "json_parse", {FlexJson("{}")}).Set("arr", "array_create", {"1", "$self"});
    // Closes the loop: arr holds self, and self now holds arr. The loop has to be made by script
    // calls, because JSON text cannot express a struct that contains itself.
    s.Do("variable_struct_set", {"$self", "'nodes'", "$arr"});
    s.Try([](Script& t) { t.Do("flexpanel_create_node", {"$self"}); }, "contains_itself");
    // A chain of 300 nested descriptions.
    s.Set("l0", "json_parse", {FlexJson("{}")});
    // Links l0 to l300 so that each struct's "nodes" array holds the next one. The variable arr is
    // reused in each pass, while the array made there stays reachable through the struct it was
    // stored in.
    for (int i = 1; i <= 300; ++i) {
        const std::string n = std::to_string(i);
        s.Set("l" + n, "json_parse", {FlexJson("{}")}).Set("arr", "array_create", {"1", "$l" + n});
        // Writes to the previous level, which is why l0 is created before the loop. In the first
        // pass l0 receives an array holding l1.
        s.Do("variable_struct_set", {"$l" + std::to_string(i - 1), "'nodes'", "$arr"});
    }
    // Starting at l0 there are 300 levels below the top, and the description is refused. The chain
    // holds no loop, so the text differs from the one for a description that contains itself.
    s.Try([](Script& t) { t.Do("flexpanel_create_node", {"$l0"}); }, "too_deep");
    // Two hundred levels are fine.
    s.Set("m", "flexpanel_create_node", {"$l100"});
    // Starting at l100 leaves the 200 levels l101 to l300 below the top. The count is 1 because it
    // covers direct children, here the one made from l101.
    s.Print("deep_ok", "flexpanel_node_get_num_children", {"$m"});
    Run(s);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The text for truncated comes from the JSON parser, the others from reading the parsed
    // description. An element list or child list of the wrong kind is reported with the name of
    // its property.
    Expect({{"unknown_key", "unknown flexpanel style key bogus"},
            {"unknown_in_child", "unknown flexpanel style key bogus2"},
            {"truncated", "json parsing error - unexpected end of data"},
            {"data_number", "flexpanel data must be a struct"},
            {"nodes_struct", "'nodes' property in flexpanel data must be an array"},
            {"elements_struct", "'layerElements' property in flexpanel data must be an array"},
            {"unknown_key_applied", "1"},
            {"contains_itself", "flexpanel description contains itself"},
            {"too_deep", "flexpanel description nested too deeply"},
            {"deep_ok", "1"}});
    // The unknown key also reaches the debug console as a line of its own.
    EXPECT_NE(result.output.find("\nunknown flexpanel style key bogus\n"), std::string::npos) << result.output;
}

// Checks the way from a node back to a description. A style that was set must come back under a
// key and in a form that a create call accepts again.
TEST_F(FlexPanelGame, StructsWrittenBack)
{
    Script s;
    // Adds three steps to the script: create a node from json, take its struct, and print one
    // member of it. It captures s by reference, so the calls below extend the same script in
    // order.
    auto member = [&](const std::string& label, const std::string& json, const std::string& key) {
        s.Set("n", "flexpanel_create_node", {FlexJson(json)}).Set("st", "flexpanel_node_get_struct", {"$n"});
        s.Member(label, "$st", key);
    };
    s.Set("n", "flexpanel_create_node", {}).Set("st", "flexpanel_node_get_struct", {"$n"});
    // Counting the members shows that an untouched node writes nothing at all. Defaults are left
    // out and not spelled out.
    s.Print("empty_count", "variable_struct_names_count", {"$st"});
    // Percentages come back as text with the sign, since a bare number would be read as points.
    // The next row shows the number format: 33.5 is written with two decimals as "33.50%", while
    // 50 stays "50%".
    member("pct50", R"({"width":"50%"})", "width");
    member("pct335", R"({"width":"33.5%"})", "width");
    member("points", R"({"height":12})", "height");
    member("inset_all", R"({"minWidth":1})", "minWidth");
    member("shrink", R"({"flexShrink":1})", "flexShrink");
    member("align_items", R"({"alignItems":"initial","alignSelf":"stretch"})", "alignSelf");
    member("wrap_name", R"({"flexWrap":"wrap"})", "flexWrap");
    member("position_type", R"({"positionType":"absolute"})", "positionType");
    member("margin_pct", R"({"marginTop":"5%"})", "marginTop");
    member("border", R"({"borderBottom":3})", "borderBottom");
    // The key read differs from the key given: rowGap is accepted as input, but the value is
    // written back as gapRow.
    member("gap_row", R"({"rowGap":6})", "gapRow");
    member("flex_direction", R"({"flexDirection":"row"})", "flexDirection");
    s.Set("n", "flexpanel_create_node", {FlexJson(R"({"width":"auto","flexGrow":0,"flexShrink":0})")});
    // Auto width, zero grow and zero shrink are all left out, so the count is 0. A shrink of 1 is
    // written, as the shrink row above shows.
    s.Set("st", "flexpanel_node_get_struct", {"$n"}).Print("auto_left_out", "variable_struct_names_count", {"$st"});
    // The all-edges inset comes back as "position".
    s.Set("n", "flexpanel_create_node", {}).Do("flexpanel_node_style_set_position", {"$n", "8", "10", "1"});
    s.Set("st", "flexpanel_node_get_struct", {"$n"}).Member("inset_as_position", "$st", "position");
    // Baseline has no name: an empty text.
    s.Set("n", "flexpanel_create_node", {}).Do("flexpanel_node_style_set_align_items", {"$n", "5"});
    // The member is still present, though its value is an empty text. Were it missing, the result
    // could not match the expected "".
    s.Set("st", "flexpanel_node_get_struct", {"$n"}).Member("baseline", "$st", "alignItems");
    // A tree round trip: the struct of the struct's node is the same text.
    const std::string tree = R"({"name":"root","flexDirection":"row","padding":4,"nodes":[)"
                             R"({"name":"a","width":"30%","flexGrow":1,"marginLeft":2},)"
                             R"({"name":"b","height":20,"alignSelf":"center","nodes":[{"name":"c","positionType":"absolute","left":"10%"}]}]})";
    // First half of the round trip: JSON text to node t1, then t1 to struct s1. The tree mixes
    // numbers, percentages, names and two levels of children, so that each form has to survive.
    s.Set("t1", "flexpanel_create_node", {FlexJson(tree)}).Set("s1", "flexpanel_node_get_struct", {"$t1"});
    // Second half: s1 is passed as a struct and not as text, so t2 is built from exactly what the
    // first node wrote.
    s.Set("t2", "flexpanel_create_node", {"$s1"}).Set("s2", "flexpanel_node_get_struct", {"$t2"});
    s.Print("trip1", "json_stringify", {"$s1"}).Print("trip2", "json_stringify", {"$s2"});
    // Counts the members of the root's "nodes" array. It is 2 for a and b; c sits one level lower,
    // in the array of b.
    s.Set("nodes", "variable_struct_get", {"$s1", "'nodes'"}).Print("trip_children", "array_length", {"$nodes"});
    Run(s);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    Expect({{"empty_count", "0"},
            {"pct50", "50%"},
            {"pct335", "33.50%"},
            {"points", "12"},
            {"inset_all", "1"},
            {"shrink", "1"},
            {"align_items", "stretch"},
            {"wrap_name", "wrap"},
            {"position_type", "absolute"},
            {"margin_pct", "5%"},
            {"border", "3"},
            {"gap_row", "6"},
            {"flex_direction", "row"},
            {"auto_left_out", "0"},
            {"inset_as_position", "10"},
            {"baseline", ""},
            {"trip_children", "2"}});
    // Needed because operator[] on the map makes an empty entry for a missing label. Without this
    // check, two missing lines would compare as equal.
    ASSERT_TRUE(printed.count("trip1")) << result.output;
    EXPECT_EQ(printed["trip1"], printed["trip2"]);
    // Equal texts alone would also pass if both conversions dropped the same style. These
    // fragments show that the first struct really holds values from the tree, down to the
    // innermost node.
    for (const char* part : {"\"name\":\"root\"", "\"width\":\"30%\"", "\"left\":\"10%\"", "\"positionType\":\"absolute\"",
                             "\"alignSelf\":\"center\"", "\"flexDirection\":\"row\""})
        EXPECT_NE(printed["trip1"].find(part), std::string::npos) << part << " in " << printed["trip1"];
}

// Uses p for lookups and removal, and q with r for refused insertions. Both trees are described so
// that a wrong search order or a wrong parent would give a visibly different answer.
TEST_F(FlexPanelGame, TreesNamesAndData)
{
    Script s;
    s.Set("p", "flexpanel_create_node", {FlexJson(R"({"name":"p","nodes":[{"name":"first"},{"nodes":[{"name":"dup"}]},{"name":"dup","nodes":[{}]}]})")});
    // The index 3 equals the current number of children, which is allowed and appends. After this
    // p has four children at indices 0 to 3.
    s.Set("c", "flexpanel_create_node", {}).Do("flexpanel_node_insert_child", {"$p", "$c", "3"});
    s.Print("appended", "flexpanel_node_get_num_children", {"$p"});
    s.Set("q", "flexpanel_create_node", {FlexJson(R"({"nodes":[{},{}]})")});
    s.Set("r", "flexpanel_create_node", {});
    // Node r has no parent and no children, so the index is the sole reason for refusal. With two
    // children in q the highest accepted index is 2.
    s.Try([](Script& t) { t.Do("flexpanel_node_insert_child", {"$q", "$r", "3"}); }, "index_past");
    s.Try([](Script& t) { t.Do("flexpanel_node_insert_child", {"$q", "$r", "-1"}); }, "index_negative");
    s.Set("q0", "flexpanel_node_get_child", {"$q", "0"});
    s.Try([](Script& t) { t.Do("flexpanel_node_insert_child", {"$q", "$q0", "0"}); }, "has_parent");
    // Node q0 is a child of q, so this insertion would make a loop in the tree. Inserting q into
    // itself below is the smallest such loop and gets the same text.
    s.Try([](Script& t) { t.Do("flexpanel_node_insert_child", {"$q0", "$q", "0"}); }, "own_subtree");
    s.Try([](Script& t) { t.Do("flexpanel_node_insert_child", {"$q", "$q", "0"}); }, "itself");
    // Node q0 does have a parent, but it is q and not p. Removal asks for a direct child of the
    // node given.
    s.Try([](Script& t) { t.Do("flexpanel_node_remove_child", {"$p", "$q0"}); }, "not_direct");
    // Reading a child outside 0 to 3 gives undefined and no error, unlike inserting at a bad
    // index. The next line checks the other end, where 4 equals the number of children.
    s.Print("child_minus", "flexpanel_node_get_child", {"$p", "-1"});
    s.Print("child_count", "flexpanel_node_get_child", {"$p", "4"});
    // With a text argument the same built-in searches by name, and the search starts at the node
    // itself. Asking p for "p" therefore returns p.
    s.Set("self", "flexpanel_node_get_child", {"$p", "'p'"}).Print("own_name", "flexpanel_node_get_name", {"$self"});
    // The first "dup" in pre-order is the grandchild under child 1.
    s.Set("dup", "flexpanel_node_get_child", {"$p", "'dup'"}).Set("dupp", "flexpanel_node_get_parent", {"$dup"});
    // Tells the two nodes called "dup" apart through their parents. The grandchild's parent has
    // one child and no name; the parent of the other is p, with four children and the name "p".
    s.Print("dup_parent_kids", "flexpanel_node_get_num_children", {"$dupp"});
    s.Print("dup_parent_name", "flexpanel_node_get_name", {"$dupp"});
    s.Print("missing_name", "flexpanel_node_get_child", {"$p", "'nobody'"});
    // Slot 0 finds the first node without a name in pre-order: child 1.
    s.Set("h0", "flexpanel_node_get_child_hash", {"$p", "0"}).Print("hash0_kids", "flexpanel_node_get_num_children", {"$h0"});
    // A text given to the hash lookup finds the node by its name, here the first child.
    s.Set("hx", "flexpanel_node_get_child_hash", {"$p", "'first'"}).Print("hash_text", "flexpanel_node_get_name", {"$hx"});
    s.Set("p0", "flexpanel_node_get_child", {"$p", "0"}).Print("parent_of_child", "flexpanel_node_get_name", {"$p0"});
    s.Set("pp", "flexpanel_node_get_parent", {"$p0"}).Print("parent_name", "flexpanel_node_get_name", {"$pp"});
    s.Print("root_parent", "flexpanel_node_get_parent", {"$p"});
    // Node p0 is detached but not deleted. Its parent becomes undefined and p drops from four
    // children to three.
    s.Do("flexpanel_node_remove_child", {"$p", "$p0"});
    s.Print("removed_kids", "flexpanel_node_get_num_children", {"$p"});
    s.Print("removed_root", "flexpanel_node_get_parent", {"$p0"});
    s.Do("flexpanel_node_remove_all_children", {"$p"});
    s.Print("all_removed", "flexpanel_node_get_num_children", {"$p"});
    // The node has no name, so undefined is its proper answer. The row shows that removing all
    // children leaves them alive, as a deleted handle would raise an error here.
    s.Print("still_live", "flexpanel_node_get_name", {"$dupp"});
    s.Print("no_name", "flexpanel_node_get_name", {"$r"});
    // Data: made on first read, replaced by a struct, other values ignored.
    s.Set("d1", "flexpanel_node_get_data", {"$r"}).Print("data_new", "variable_struct_names_count", {"$d1"});
    s.Set("own", "json_parse", {FlexJson(R"({"k":5})")}).Do("flexpanel_node_set_data", {"$r", "$own"});
    // The number must be passed after the struct. Reading k as 5 afterwards then shows that the
    // number neither replaced nor cleared the data already held.
    s.Do("flexpanel_node_set_data", {"$r", "12"});
    s.Set("d2", "flexpanel_node_get_data", {"$r"}).Member("data_set", "$d2", "k");
    Run(s);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    Expect({{"appended", "4"},
            {"index_past", "cannot insert child at index 3, only 2 children in this node"},
            {"index_negative", "cannot insert child at index -1, only 2 children in this node"},
            {"has_parent", "cannot insert child that is already added to another flexpanel node"},
            {"own_subtree", "cannot insert a node into its own subtree"},
            {"itself", "cannot insert a node into its own subtree"},
            {"not_direct", "flexpanel_node_remove_child() called with child which is not a direct child of root"},
            {"child_minus", "undefined"},
            {"child_count", "undefined"},
            {"own_name", "p"},
            {"dup_parent_kids", "1"},
            {"dup_parent_name", "undefined"},
            {"missing_name", "undefined"},
            {"hash0_kids", "1"},
            {"hash_text", "first"},
            {"parent_of_child", "first"},
            {"parent_name", "p"},
            {"root_parent", "undefined"},
            {"removed_kids", "3"},
            {"removed_root", "undefined"},
            {"all_removed", "0"},
            {"still_live", "undefined"},
            {"no_name", "undefined"},
            {"data_new", "0"},
            {"data_set", "5"}});
}

// A script measure function: keeps 42 wide and leaves the height the layout
// asked for; another one starts a layout from inside the layout.
const char* const kMeasureScripts = R"(.code measure_width args=4
    push.s "{\"width\":42}"
    conv.s.v
    call.i json_parse(1)
    ret.v
.code measure_relayout args=4
    push.i.e 0
    conv.i.v
    push.v builtin.$undefined$
    push.v builtin.$undefined$
    push.v global.$root$
    call.i flexpanel_calculate_layout(4)
    popz.v
    push.v builtin.$undefined$
    ret.v
)";

// Runs measure functions, position queries and rounding in one game. The rounding scale belongs to
// the whole game, so the part that changes it comes last; earlier, it would alter the layouts
// before it.
TEST_F(FlexPanelGame, MeasureLayoutAndRounding)
{
    Script s;
    // Adds the code entries whose names the two Raw blocks below push. Those names must match the
    // .code lines in the text.
    s.Entry(kMeasureScripts);
    // The variable has to be called root, because measure_relayout reads it as global.$root$. The
    // leaf has no size of its own, which leaves its width to the measure function.
    s.Set("root", "flexpanel_create_node", {FlexJson(R"({"flexDirection":"row","width":100,"height":80,"nodes":[{"name":"leaf"}]})")});
    s.Set("leaf", "flexpanel_node_get_child", {"$root", "0"});
    // Written as instructions because a code entry has to be pushed by its name. Arguments are
    // pushed last first, so this is method(undefined, measure_width), and the result lands in the
    // global that the later calls name as $mw.
    s.Raw("    push.i &measure_width\n    conv.i.v\n    push.v builtin.$undefined$\n    call.i method(2)\n    pop.v.v global.$mw$\n");
    s.Raw("    push.i &measure_relayout\n    conv.i.v\n    push.v builtin.$undefined$\n    call.i method(2)\n    pop.v.v global.$mr$\n");
    // The root has a child, and a measure function is accepted just on a node without children.
    // The next line is refused for its argument instead, with the same text.
    s.Try([](Script& t) { t.Do("flexpanel_node_set_measure_function", {"$root", "$mw"}); }, "with_children");
    s.Try([](Script& t) { t.Do("flexpanel_node_set_measure_function", {"$leaf", "'text'"}); }, "not_callable");
    s.Do("flexpanel_node_set_measure_function", {"$leaf", "$mw"});
    s.Print("stored", "is_method", {"$mw"});
    s.Set("got", "flexpanel_node_get_measure_function", {"$leaf"}).Print("stored_back", "is_method", {"$got"});
    // Has to come before the first layout call. Until a layout has run, the width reads as NaN and
    // not as 0.
    s.Set("pos", "flexpanel_node_layout_get_position", {"$leaf"}).Member("before_layout", "$pos", "width");
    // Leaving width and height undefined lets the root's own 100 by 80 decide the size. The last
    // argument is the layout direction.
    s.Do("flexpanel_calculate_layout", {"$root", "=undefined", "=undefined", "1"});
    s.Set("pos", "flexpanel_node_layout_get_position", {"$leaf"});
    // The width 42 comes from the script function. The function returns no height, so the leaf
    // keeps 80, the height of the row it is stretched across.
    s.Member("measured_w", "$pos", "width").Member("measured_h", "$pos", "height");
    // A measure function that lays out again while the layout runs.
    s.Do("flexpanel_node_set_measure_function", {"$leaf", "$mr"});
    // The error is raised inside the measure function and travels out through the running layout
    // to this Try. The tree was already laid out with the same inputs, so the row also needs the
    // new function to be called and not an earlier result reused.
    s.Try([](Script& t) { t.Do("flexpanel_calculate_layout", {"$root", "=undefined", "=undefined", "1"}); }, "during_layout");
    // Passing undefined clears the function, and the getter then gives undefined as well.
    s.Do("flexpanel_node_set_measure_function", {"$leaf", "=undefined"});
    s.Print("cleared", "flexpanel_node_get_measure_function", {"$leaf"});
    // Inserting a child drops the layout library's measure function but
    // keeps the cell.
    s.Set("m", "flexpanel_create_node", {}).Do("flexpanel_node_set_name", {"$m", "'holder'"});
    // The function must be set while m is still without children, since it would be refused
    // afterwards. The name "holder" was given so that the message checked at the end can be
    // recognised.
    s.Do("flexpanel_node_set_measure_function", {"$m", "$mw"});
    s.Set("mc", "flexpanel_create_node", {}).Do("flexpanel_node_insert_child", {"$m", "$mc", "0"});
    s.Set("got", "flexpanel_node_get_measure_function", {"$m"}).Print("cell_kept", "is_method", {"$got"});
    // Positions relative to the parent and summed up the tree.
    s.Set("t", "flexpanel_create_node",
          {FlexJson(R"({"width":200,"height":200,"nodes":[{"positionType":"absolute","left":20,"top":5,"width":100,"height":100,)"
                    R"("nodes":[{"positionType":"absolute","left":10,"top":7,"width":10,"height":10}]}]})")});
    // Position queries return what the last layout computed, so the layout has to run before the
    // child handles are used below.
    s.Do("flexpanel_calculate_layout", {"$t", "=undefined", "=undefined", "1"});
    s.Set("c1", "flexpanel_node_get_child", {"$t", "0"}).Set("c2", "flexpanel_node_get_child", {"$c1", "0"});
    // Without a second argument the position is relative to the parent, so left is 10 as
    // described.
    s.Set("rel", "flexpanel_node_layout_get_position", {"$c2"}).Member("rel_left", "$rel", "left");
    s.Member("rel_right", "$rel", "right").Member("rel_bottom", "$rel", "bottom");
    // The second argument 0 asks for the position summed up the tree: left is 20 + 10 = 30 and top
    // is 5 + 7 = 12.
    s.Set("abs", "flexpanel_node_layout_get_position", {"$c2", "0"}).Member("abs_left", "$abs", "left");
    s.Member("abs_top", "$abs", "top").Member("abs_right", "$abs", "right").Member("abs_bottom", "$abs", "bottom");
    s.Member("direction", "$abs", "direction").Member("overflow", "$abs", "hadOverflow");
    // Rounding.
    s.Print("scale_start", "flexpanel_get_rounding_scale", {});
    s.Try([](Script& t) { t.Do("flexpanel_set_rounding_scale", {"-1"}); }, "scale_negative");
    // Ten to the power of 400 exceeds the largest double, about 1.8e308, so the result is
    // infinity. This gives the script an infinite number without needing a literal for one.
    s.Set("inf", "power", {"10", "400"});
    s.Try([](Script& t) { t.Do("flexpanel_set_rounding_scale", {"$inf"}); }, "scale_infinite");
    s.Set("thirds", "flexpanel_create_node",
          {FlexJson(R"({"flexDirection":"row","width":100,"height":10,"nodes":[{"flexGrow":1},{"flexGrow":1},{"flexGrow":1}]})")});
    // Runs at the starting scale of 1, so both refused scales above must have left it unchanged.
    // Each child is 33.333 wide before rounding, and edges are rounded, not widths: the middle
    // child runs from 33.333 to 66.667, which becomes 33 to 67.
    s.Do("flexpanel_calculate_layout", {"$thirds", "=undefined", "=undefined", "1"});
    s.Set("k", "flexpanel_node_get_child", {"$thirds", "1"}).Set("pos", "flexpanel_node_layout_get_position", {"$k"});
    // Prints three decimals, because ordinary printing shows two. The middle child gives 67 - 33 =
    // 34, hence "34.000".
    s.Set("w", "variable_struct_get", {"$pos", "'width'"}).Print("rounded_w", "string_format", {"$w", "0", "3"});
    // A scale of 0 is valid and turns rounding off, which is why the error text says non-negative
    // and not positive.
    s.Do("flexpanel_set_rounding_scale", {"0"});
    s.Print("scale_now", "flexpanel_get_rounding_scale", {});
    // Gives each child 100.5 / 3 = 33.5, a number a double holds exactly. With rounding still on,
    // the middle child would run from 34 to 67 and print 33.000, so 33.500 shows that rounding is
    // off.
    s.Do("flexpanel_node_style_set_width", {"$thirds", "100.5", "1"});
    s.Do("flexpanel_calculate_layout", {"$thirds", "=undefined", "=undefined", "1"});
    // The handle in k is still the middle child. The layout was run again on the same tree, so
    // only the position struct has to be fetched anew.
    s.Set("pos", "flexpanel_node_layout_get_position", {"$k"});
    s.Set("w", "variable_struct_get", {"$pos", "'width'"}).Print("unrounded_w", "string_format", {"$w", "0", "3"});
    Run(s);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The right and bottom values are printed but left out of this list. They are compared with
    // each other at the end, so the test fixes their relation and not their absolute numbers.
    Expect({{"with_children", "Unable to set measure function on flexpanel node"},
            {"not_callable", "Unable to set measure function on flexpanel node"},
            {"stored", "1"},
            {"stored_back", "1"},
            {"before_layout", "NaN"},
            {"measured_w", "42"},
            {"measured_h", "80"},
            {"during_layout", "flexpanel tree cannot change during layout"},
            {"cleared", "undefined"},
            {"cell_kept", "1"},
            {"rel_left", "10"},
            {"abs_left", "30"},
            {"abs_top", "12"},
            {"direction", "1"},
            {"overflow", "0"},
            {"scale_start", "1"},
            {"scale_negative", "rounding scale factor must be a finite non-negative number"},
            {"scale_infinite", "rounding scale factor must be a finite non-negative number"},
            {"rounded_w", "34.000"},
            {"scale_now", "0"},
            {"unrounded_w", "33.500"}});
    EXPECT_NE(result.output.find("flexpanel_node_insert_child :: removing measure function from node holder\n"), std::string::npos)
        << result.output;
    // Right and bottom summed up the tree as left and top are (the parent
    // at 20, 5).
    EXPECT_EQ(std::stod(printed["abs_right"]), std::stod(printed["rel_right"]) + 20) << result.output;
    // The numbers are whole, so comparing doubles exactly is fine. A missing label would give an
    // empty text, on which std::stod throws, so it cannot pass unnoticed.
    EXPECT_EQ(std::stod(printed["abs_bottom"]), std::stod(printed["rel_bottom"]) + 5) << result.output;
}

// Follows layer elements from a description into a node and back into a struct, then tries
// malformed elements. The game needs one real object, because instance elements are checked
// against the game's object table.
TEST_F(FlexPanelGame, ElementStructs)
{
    WriterObject o;
    o.name = "obj_panel";
    // Must be set before Run, which writes this list into the game. The object gets index 0, the
    // instanceObjectIndex used by the valid descriptions.
    objects = {o};
    Script s;
    // Defaults: image index 1, colour 0; an anchor by name; the holder's
    // clipping flag.
    s.Set("n", "flexpanel_create_node",
          {FlexJson(R"({"clipContent":true,"layerElements":[{"type":"Instance","instanceObjectIndex":0,"flexAnchor":"MiddleCentre"},)"
                    R"({"type":"Instance","instanceObjectIndex":0,"instanceColour":-16777216,"instanceVariables":{"hp":3}}]})")});
    s.Set("st", "flexpanel_node_get_struct", {"$n"}).Member("clip", "$st", "clipContent");
    // The elements come back as an array of structs in the order given, so e0 and e1 below are the
    // first and second element of the description.
    s.Set("els", "variable_struct_get", {"$st", "'layerElements'"}).Print("count", "array_length", {"$els"});
    s.Set("e0", "array_get", {"$els", "0"}).Set("e1", "array_get", {"$els", "1"});
    // The image index and colour were not given for e0, so these two show defaults. They are
    // written out explicitly, unlike unset styles, which are left out of a node's struct.
    s.Member("type", "$e0", "type").Member("image_index", "$e0", "instanceImageIndex").Member("colour", "$e0", "instanceColour");
    s.Member("anchor", "$e0", "flexAnchor").Member("visible", "$e0", "flexVisible").Member("stretch", "$e0", "flexStretchWidth");
    // The object was given as the number 0 and comes back as a reference to obj_panel. The element
    // id is -1 because the element belongs to a description and no instance has been made for it.
    s.Member("object", "$e0", "instanceObjectIndex").Member("element_id", "$e0", "elementId");
    // The colour is -2^24, which is the bit pattern FF000000 read as a signed 32-bit number. It
    // must keep its sign and not turn into 4278190080.
    s.Member("alpha_colour", "$e1", "instanceColour");
    // The variables are a struct within the element's struct, so it takes two reads to reach hp.
    s.Set("vars", "variable_struct_get", {"$e1", "'instanceVariables'"}).Member("vars_hp", "$vars", "hp");
    // Written back and read again: the same struct text.
    s.Set("n2", "flexpanel_create_node", {"$st"}).Set("st2", "flexpanel_node_get_struct", {"$n2"});
    // The second node is made from the written struct, so the reader must also accept what the
    // writer adds: the object as a reference, the element id and all the defaults.
    s.Print("trip1", "json_stringify", {"$st"}).Print("trip2", "json_stringify", {"$st2"});
    // A node without layer elements has neither member.
    s.Set("plain", "flexpanel_create_node", {}).Set("ps", "flexpanel_node_get_struct", {"$plain"});
    // Asks whether the member exists and not for its value, which tells a missing member from an
    // empty array.
    s.Print("plain_has", "variable_struct_exists", {"$ps", "'layerElements'"});
    // Each description is wrong in one place, so the error text can be tied to that fault. The
    // lower_type and anchor_case entries show that names are matched with their case.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"no_type", R"({"layerElements":[{"instanceObjectIndex":0}]})"},
        {"lower_type", R"({"layerElements":[{"type":"instance","instanceObjectIndex":0}]})"},
        {"no_object", R"({"layerElements":[{"type":"Instance"}]})"},
        {"bad_object", R"({"layerElements":[{"type":"Instance","instanceObjectIndex":7}]})"},
        {"bad_sprite", R"({"layerElements":[{"type":"Sprite","spriteIndex":3}]})"},
        {"anchor_case", R"({"layerElements":[{"type":"Instance","instanceObjectIndex":0,"flexAnchor":"middlecentre"}]})"},
        {"unknown_member", R"({"layerElements":[{"type":"Instance","instanceObjectIndex":0,"bogus":1}]})"},
        {"entry_not_struct", R"({"layerElements":[5]})"},
        {"vars_not_struct", R"({"layerElements":[{"type":"Instance","instanceObjectIndex":0,"instanceVariables":5}]})"},
    };
    for (const auto& [label, json] : refused)
        s.Try([json = json](Script& t) { t.Do("flexpanel_create_node", {FlexJson(json)}); }, label);
    Run(s);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The bad_object and bad_sprite rows are left out here and matched in part below, because
    // their full texts go on with a limit.
    Expect({{"clip", "1"},
            {"count", "2"},
            {"type", "Instance"},
            {"image_index", "1"},
            {"colour", "0"},
            {"anchor", "MiddleCentre"},
            {"visible", "1"},
            {"stretch", "0"},
            {"object", "ref object obj_panel"},
            {"element_id", "-1"},
            {"alpha_colour", "-16777216"},
            {"vars_hp", "3"},
            {"plain_has", "0"},
            {"no_type", "Required key 'type' missing in flexpanel struct"},
            {"lower_type", "Unknown layer element type 'instance' in flexpanel element data"},
            {"no_object", "Required key 'instanceObjectIndex' missing in flexpanel struct"},
            {"anchor_case", "Invalid enum constant 'middlecentre' in flexpanel struct"},
            {"unknown_member", "Unknown property 'bogus' in flexpanel element data"},
            {"entry_not_struct", "flexpanel element data must be a struct"},
            {"vars_not_struct", "flexpanel element data must be a struct"}});
    // A label that was not printed gives an empty text, in which the search fails, so a missing
    // error is caught here as well.
    EXPECT_NE(printed["bad_object"].find("invalid reference to (object) - requested 7"), std::string::npos) << printed["bad_object"];
    EXPECT_NE(printed["bad_sprite"].find("invalid reference to (sprite) - requested 3 max is"), std::string::npos) << printed["bad_sprite"];
    ASSERT_TRUE(printed.count("trip1")) << result.output;
    EXPECT_EQ(printed["trip1"], printed["trip2"]);
}

// Setter, its arguments after the node, getter, its arguments after the
// node, the value-struct member read ("" for a plain result), expected.
struct StyleRow {
    // Built-in under test. It is called with the node first and then args.
    std::string setter;
    // Script arguments as text, where "=undefined" passes the undefined value. For the edge and
    // gap setters the first entry is the index.
    std::vector<std::string> args;
    std::string getter;
    // Can name a different index than the setter used, as in the border and gap rows that expect
    // NaN, to check that the other edges stay unset.
    std::vector<std::string> getArgs;
    // As in DescriptionRow, "value" or "unit" picks a member of the returned struct.
    std::string member;
    // "NaN" stands for a number that is not set, and unit 0 for a value without a unit.
    std::string expected;
};

// Runs each setter on a new node and reads the result back, then sends bad arguments to one shared
// node and checks that nothing changed.
TEST_F(FlexPanelGame, StyleSettersAndGetters)
{
    // The same argument can mean different things per setter. Unit 0 turns a width into auto, read
    // as NaN with unit 3, but leaves a minimum width undefined with unit 0. An undefined maximum
    // is accepted and clears it, while an undefined width is among the refusals below. Margin
    // without a unit is taken as points, unit 1, but a position whose unit is undefined ends up
    // with unit 0.
    const std::vector<StyleRow> rows = {
        {"flexpanel_node_style_set_width", {"50", "2"}, "flexpanel_node_style_get_width", {}, "value", "50"},
        {"flexpanel_node_style_set_width", {"50", "2"}, "flexpanel_node_style_get_width", {}, "unit", "2"},
        {"flexpanel_node_style_set_width", {"0", "0"}, "flexpanel_node_style_get_width", {}, "value", "NaN"},
        {"flexpanel_node_style_set_width", {"0", "0"}, "flexpanel_node_style_get_width", {}, "unit", "3"},
        {"flexpanel_node_style_set_height", {"30", "1"}, "flexpanel_node_style_get_height", {}, "value", "30"},
        {"flexpanel_node_style_set_min_width", {"15", "1"}, "flexpanel_node_style_get_min_width", {}, "value", "15"},
        {"flexpanel_node_style_set_min_width", {"15", "0"}, "flexpanel_node_style_get_min_width", {}, "unit", "0"},
        {"flexpanel_node_style_set_min_height", {"20", "2"}, "flexpanel_node_style_get_min_height", {}, "unit", "2"},
        {"flexpanel_node_style_set_max_width", {"=undefined", "1"}, "flexpanel_node_style_get_max_width", {}, "unit", "0"},
        {"flexpanel_node_style_set_max_height", {"=undefined", "1"}, "flexpanel_node_style_get_max_height", {}, "value", "NaN"},
        {"flexpanel_node_style_set_max_height", {"70", "1"}, "flexpanel_node_style_get_max_height", {}, "value", "70"},
        {"flexpanel_node_style_set_margin", {"8", "10"}, "flexpanel_node_style_get_margin", {"8"}, "value", "10"},
        {"flexpanel_node_style_set_margin", {"8", "10"}, "flexpanel_node_style_get_margin", {"8"}, "unit", "1"},
        {"flexpanel_node_style_set_margin", {"1", "10", "3"}, "flexpanel_node_style_get_margin", {"1"}, "unit", "3"},
        {"flexpanel_node_style_set_margin", {"2", "25", "2"}, "flexpanel_node_style_get_margin", {"2"}, "unit", "2"},
        {"flexpanel_node_style_set_padding", {"3", "6"}, "flexpanel_node_style_get_padding", {"3"}, "value", "6"},
        {"flexpanel_node_style_set_padding", {"4", "6", "2"}, "flexpanel_node_style_get_padding", {"4"}, "unit", "2"},
        {"flexpanel_node_style_set_border", {"5", "2"}, "flexpanel_node_style_get_border", {"5"}, "", "2"},
        {"flexpanel_node_style_set_border", {"5", "2"}, "flexpanel_node_style_get_border", {"0"}, "", "NaN"},
        {"flexpanel_node_style_set_gap", {"1", "9"}, "flexpanel_node_style_get_gap", {"1"}, "", "9"},
        {"flexpanel_node_style_set_gap", {"1", "9"}, "flexpanel_node_style_get_gap", {"0"}, "", "NaN"},
        {"flexpanel_node_style_set_position", {"0", "10", "1"}, "flexpanel_node_style_get_position", {"0"}, "value", "10"},
        {"flexpanel_node_style_set_position", {"0", "10", "=undefined"}, "flexpanel_node_style_get_position", {"0"}, "unit", "0"},
        {"flexpanel_node_style_set_position", {"6", "12", "2"}, "flexpanel_node_style_get_position", {"6"}, "unit", "2"},
        {"flexpanel_node_style_set_flex_basis", {"0", "3"}, "flexpanel_node_style_get_flex_basis", {}, "unit", "3"},
        {"flexpanel_node_style_set_flex_basis", {"40", "1"}, "flexpanel_node_style_get_flex_basis", {}, "value", "40"},
        {"flexpanel_node_style_set_flex", {"2"}, "flexpanel_node_style_get_flex", {}, "", "2"},
        {"flexpanel_node_style_set_flex_grow", {"3"}, "flexpanel_node_style_get_flex_grow", {}, "", "3"},
        {"flexpanel_node_style_set_flex_shrink", {"4"}, "flexpanel_node_style_get_flex_shrink", {}, "", "4"},
        {"flexpanel_node_style_set_aspect_ratio", {"1.5"}, "flexpanel_node_style_get_aspect_ratio", {}, "", "1.50"},
        {"flexpanel_node_style_set_direction", {"2"}, "flexpanel_node_style_get_direction", {}, "", "2"},
        {"flexpanel_node_style_set_flex_direction", {"3"}, "flexpanel_node_style_get_flex_direction", {}, "", "3"},
        {"flexpanel_node_style_set_justify_content", {"5"}, "flexpanel_node_style_get_justify_content", {}, "", "5"},
        {"flexpanel_node_style_set_align_content", {"8"}, "flexpanel_node_style_get_align_content", {}, "", "8"},
        {"flexpanel_node_style_set_align_items", {"5"}, "flexpanel_node_style_get_align_items", {}, "", "5"},
        {"flexpanel_node_style_set_align_self", {"2"}, "flexpanel_node_style_get_align_self", {}, "", "2"},
        {"flexpanel_node_style_set_position_type", {"0"}, "flexpanel_node_style_get_position_type", {}, "", "0"},
        {"flexpanel_node_style_set_flex_wrap", {"2"}, "flexpanel_node_style_get_flex_wrap", {}, "", "2"},
        {"flexpanel_node_style_set_display", {"1"}, "flexpanel_node_style_get_display", {}, "", "1"},
    };
    Script s;
    Rows expected;
    for (size_t i = 0; i < rows.size(); ++i) {
        const StyleRow& r = rows[i];
        // The label comes from the position in the table, so a failure on row12 means the entry at
        // index 12, counting from 0. Expected values use the same label and stay in step when rows
        // are inserted.
        const std::string label = "row" + std::to_string(i);
        // A new node per row lets a getter see just what this row's setter did. The rows that
        // expect NaN rely on it.
        s.Set("n", "flexpanel_create_node", {});
        std::vector<std::string> set{"$n"};
        set.insert(set.end(), r.args.begin(), r.args.end());
        s.Do(r.setter, set);
        std::vector<std::string> get{"$n"};
        get.insert(get.end(), r.getArgs.begin(), r.getArgs.end());
        // Same split as for the descriptions: print a plain result directly, or store the struct
        // in v and read one member.
        if (r.member.empty()) s.Print(label, r.getter, get);
        else s.Set("v", r.getter, get).Member(label, "$v", r.member);
        expected.push_back({label, r.expected});
    }
    // Refusals; the style stays as it was.
    const std::vector<std::pair<std::string, std::vector<std::string>>> refusals = {
        {"flexpanel_node_style_set_margin", {"9", "10"}},
        {"flexpanel_node_style_set_margin", {"0", "10", "4"}},
        {"flexpanel_node_style_set_padding", {"0", "10", "3"}},
        {"flexpanel_node_style_set_padding", {"-1", "10"}},
        {"flexpanel_node_style_set_border", {"9", "1"}},
        {"flexpanel_node_style_set_gap", {"3", "1"}},
        {"flexpanel_node_style_set_position", {"12", "1", "1"}},
        {"flexpanel_node_style_set_align_items", {"9"}},
        {"flexpanel_node_style_set_display", {"2"}},
        {"flexpanel_node_style_set_width", {"=undefined", "1"}},
    };
    // Matched to the refusals by index, so both lists must keep the same order and length. Unit 3
    // is refused for padding although the margin rows above accept it, since padding cannot be
    // auto.
    const std::vector<std::string> refusalTexts = {
        "flexpanel_node_style_set_margin() - invalid edge parameter value",
        "flexpanel_node_style_set_margin() - invalid unit parameter value",
        "flexpanel_node_style_set_padding() - invalid unit parameter value",
        "flexpanel_node_style_set_padding() - invalid edge parameter value",
        "flexpanel_node_style_set_border() - invalid edge parameter value",
        "flexpanel_node_style_set_gap() - invalid gutter parameter value",
        "flexpanel_node_style_set_position() - invalid edge parameter value",
        "flexpanel_node_style_set_align_items() - invalid enum parameter value",
        "flexpanel_node_style_set_display() - invalid enum parameter value",
        "flexpanel_node_style_set_width argument 2 incorrect type (undefined) expecting a Number",
    };
    // All refusals act on this one node, so any setter that stored its value before refusing would
    // show up in the two checks after the loop.
    s.Set("n", "flexpanel_create_node", {});
    for (size_t i = 0; i < refusals.size(); ++i) {
        std::vector<std::string> args{"$n"};
        args.insert(args.end(), refusals[i].second.begin(), refusals[i].second.end());
        // A copy of the name, which the lambda then captures by value together with args.
        const std::string fn = refusals[i].first;
        s.Try([fn, args](Script& t) { t.Do(fn, args); }, "refused" + std::to_string(i));
    }
    // The refused margin calls used edge 9 and unit 4, the latter on edge 0. Edge 0 still has unit
    // 0, so nothing of either call was stored.
    s.Set("v", "flexpanel_node_style_get_margin", {"$n", "0"}).Member("margin_unchanged", "$v", "unit");
    // The value 4 is what a new node has, so the refused 9 left no trace.
    s.Print("align_unchanged", "flexpanel_node_style_get_align_items", {"$n"});
    // Getters check the index too and name themselves in the text. The first index past the valid
    // ones is used: 9 for edges, and 3 for gaps in the next line.
    s.Try([](Script& t) { t.Do("flexpanel_node_style_get_margin", {"$n", "9"}); }, "get_edge");
    s.Try([](Script& t) { t.Do("flexpanel_node_style_get_gap", {"$n", "3"}); }, "get_gutter");
    Run(s);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    Expect(expected);
    // Searches for a part of the text because a type error can go on after "Number", as the
    // wrong_kind row in HandlesAndDeletion does with "(QVGI32)". A refusal that printed nothing
    // leaves an empty text and fails.
    for (size_t i = 0; i < refusalTexts.size(); ++i) {
        const std::string& got = printed["refused" + std::to_string(i)];
        EXPECT_NE(got.find(refusalTexts[i]), std::string::npos) << i << ": " << got;
    }
    Expect({{"margin_unchanged", "0"},
            {"align_unchanged", "4"},
            {"get_edge", "flexpanel_node_style_get_margin() - invalid edge parameter value"},
            {"get_gutter", "flexpanel_node_style_get_gap() - invalid gutter parameter value"}});
}

} // namespace
} // namespace flex_panel_game_test

namespace flex_panel_game_test {
namespace {

// Copies the characters as they are, without a terminating zero, so a seed holds exactly the bytes
// of the JSON text.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The seeds of the description and layout fuzz targets: descriptions the
// tables above use, and byte trees from a fixed generator.
TEST(FlexFuzzSeeds, MadeFromTheTables)
{
    // Covers three outcomes: a nested tree of styles, a node with a layer element, and JSON that
    // ends too early, the same text as the truncated row in DescriptionErrors.
    FuzzSeeds_CheckOrWrite("flex_description",
                           {{"styles", Bytes(R"({"name":"root","flexDirection":"row","padding":4,"width":"50%","height":"auto",)"
                                             R"("nodes":[{"name":"a","width":"30%","flexGrow":1,"marginLeft":2},)"
                                             R"({"height":20,"alignSelf":"center","nodes":[{"positionType":"absolute","left":"10%"}]}]})")},
                            {"elements", Bytes(R"({"clipContent":true,"layerElements":[{"type":"Text","textText":"x"}]})")},
                            {"broken", Bytes(R"({"width":1)")}});
    std::vector<uint8_t> tree;
    // A fixed start value makes the bytes the same on each run. Changing it, the constants or the
    // shift changes the seeds.
    uint32_t x = 12345;
    for (int i = 0; i < 600; ++i) {
        // Unsigned 32-bit arithmetic wraps modulo 2^32 by definition, so the sequence does not
        // depend on the platform. The first step gives 3554416254.
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of such a generator repeat quickly; the lowest
        // one merely alternates. For the first value, 3554416254 >> 16 is 54236, and its low byte
        // is 220.
        tree.push_back(uint8_t(x >> 16));
    }
    // The small seed is the first 40 bytes of the large one, so the loop above must produce at
    // least 40 bytes for the range to be valid.
    FuzzSeeds_CheckOrWrite("flex_layout", {{"random", tree}, {"small", std::vector<uint8_t>(tree.begin(), tree.begin() + 40)}});
}

} // namespace
} // namespace flex_panel_game_test
