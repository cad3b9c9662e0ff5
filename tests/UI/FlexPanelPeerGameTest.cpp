// The flex layout seen from a game against the peer library: each tree of
// the shared table is given to the game as a node description (what a
// description cannot say, through the style built-ins; measured leaves
// through a script measure function), laid out with
// flexpanel_calculate_layout at rounding scales 1, 2 and 0, and every
// node's flexpanel_node_layout_get_position compared with the peer's box.
#include "tests/UI/FlexPanelGame.h"
#include "tests/UI/FlexPeer.h"
#include "tests/UI/FlexPeerRows.h"

#include <json-c/json.h>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace flex_panel_peer_game_test {
namespace {

// A coordinate passes when it differs by 0.5 or less, because FlexPeer_Compare reports only
// differences greater than the tolerance.
constexpr float kTolerance = 0.5f;

// The peer's measure (FlexPeer_Measure) in script, on natural sizes held by
// the method's bound struct {nw, nh}.
const char* const kPeerMeasure = R"(.code peer_measure args=4 locals=3
    push.v self.$nw$
    pop.v.v local.$w$
    push.v arg.$argument1$
    push.i.e 1
    set.i.v EQ
    bf w_not_exact
    push.v arg.$argument0$
    pop.v.v local.$w$
    b w_done
w_not_exact:
    push.v arg.$argument1$
    push.i.e 2
    set.i.v EQ
    bf w_done
    push.v self.$nw$
    push.v arg.$argument0$
    call.i min(2)
    pop.v.v local.$w$
w_done:
    push.v self.$nh$
    pop.v.v local.$h$
    push.l.v local.$w$
    push.i.e 0
    set.i.v GT
    bf h_modes
    push.v self.$nh$
    push.v self.$nw$
    mul.v.v
    push.l.v local.$w$
    div.v.v
    pop.v.v local.$h$
h_modes:
    push.v arg.$argument3$
    push.i.e 1
    set.i.v EQ
    bf h_not_exact
    push.v arg.$argument2$
    pop.v.v local.$h$
    b h_done
h_not_exact:
    push.v arg.$argument3$
    push.i.e 2
    set.i.v EQ
    bf h_done
    push.l.v local.$h$
    push.v arg.$argument2$
    call.i min(2)
    pop.v.v local.$h$
h_done:
    push.s "{}"
    conv.s.v
    call.i json_parse(1)
    pop.v.v local.$r$
    push.l.v local.$w$
    push.s "width"
    conv.s.v
    push.l.v local.$r$
    call.i variable_struct_set(3)
    popz.v
    push.l.v local.$h$
    push.s "height"
    conv.s.v
    push.l.v local.$r$
    call.i variable_struct_set(3)
    popz.v
    push.l.v local.$r$
    ret.v
)";

// Nine significant digits are enough to bring a float back unchanged, so a scale or size keeps its
// value on the way through text. A float 0.1 becomes 0.100000001. NaN would come out as a word
// that is not JSON, so callers with a size that may be NaN test for it first.
std::string Number(double v)
{
    std::ostringstream s;
    s.precision(9);
    s << v;
    return s.str();
}

// These tables are indexed by the numbers stored in the trees, the same numbers FlexPeerTree casts
// to the library's enums. Their order must therefore follow the enum values; a moved entry would
// give the game another style than the peer.
const char* const kFlowNames[] = {"column", "column-reverse", "row", "row-reverse"};
const char* const kJustifyNames[] = {"flex-start", "center", "flex-end", "space-between", "space-around", "space-evenly"};
// Entry 5 is null because that alignment has no text here; Style sends it through a built-in
// before this table is read.
const char* const kAlignNames[] = {"auto", "flex-start", "center", "flex-end", "stretch", nullptr, "space-between",
                                   "space-around", "space-evenly"};
const char* const kPositionTypeNames[] = {"static", "relative", "absolute"};
const char* const kWrapNames[] = {"no-wrap", "wrap", "wrap-reverse"};
const char* const kDisplayNames[] = {"flex", "none"};
const char* const kDirectionNames[] = {"inherit", "ltr", "rtl"};
// Indexed by edge number. Edge 8 has an empty suffix, so it yields the plain key, such as margin
// or padding.
const char* const kEdgeSuffix[] = {"Left", "Top", "Right", "Bottom", "Start", "End", "Horizontal", "Vertical", ""};
// Unlike margin and padding, an inset has no key for edge 8, so the null entry sends Style to the
// position built-in.
const char* const kInsetKeys[] = {"left", "top", "right", "bottom", "start", "end", "horizontal", "vertical", nullptr};

// A peer tree as a node description named n0, n1, ... in pre-order, with the
// calls for what a description cannot say.
class Converter {
public:
    // Conversion carries on after this is set, and the text returned by Node is then incomplete or
    // wrong. Callers must check it before they use the description, calls or measured.
    std::string error;   // what the game cannot express, when not empty
    // Serves both as the next free index and, once the root's Node call has returned, as the
    // number of nodes in the tree. It is not reset, so a converter is good for one tree.
    int count = 0;
    std::vector<std::string> calls;   // assembly after the root is made, global $root$ held
    // The node index and natural size of a leaf with a measure function. The test attaches the
    // function after the tree exists, since the description does not carry it.
    struct Measured {
        int index;
        double nw, nh;
    };
    std::vector<Measured> measured;

    // The index is taken before the children are visited, which gives pre-order. A root with
    // children A and C, where A has a child B, is numbered root n0, A n1, B n2, C n3. The peer's
    // boxes come in the same order, so node i here can be compared with box i there.
    std::string Node(json_object* spec)
    {
        const int index = count++;
        std::string out = "{\"name\":\"n" + std::to_string(index) + "\"";
        json_object* s = nullptr;
        if (json_object_object_get_ex(spec, "s", &s)) {
            // Style returns either text that starts with a comma or an empty string when it queued
            // a call instead, so the pieces can be appended after the name without further checks.
            json_object_object_foreach(s, key, v) out += Style(index, key, v);
        }
        json_object* m = nullptr;
        if (json_object_object_get_ex(spec, "m", &m))
            measured.push_back({index, json_object_get_double(json_object_array_get_idx(m, 0)),
                                json_object_get_double(json_object_array_get_idx(m, 1))});
        json_object* c = nullptr;
        if (json_object_object_get_ex(spec, "c", &c)) {
            out += ",\"nodes\":[";
            for (size_t i = 0; i < json_object_array_length(c); ++i) out += (i ? "," : "") + Node(json_object_array_get_idx(c, i));
            out += "]";
        }
        return out + "}";
    }

private:
    static std::string Text(const std::string& t) { return "\"" + t + "\""; }
    static std::string Length(json_object* a)
    {
        // A length is a pair of value and unit. With unit 2, [50, 2] becomes the quoted text 50%;
        // unit 3 ignores the value and becomes auto; other units give the bare number.
        const double value = json_object_get_double(json_object_array_get_idx(a, 0));
        const int unit = json_object_get_int(json_object_array_get_idx(a, 1));
        if (unit == 2) return Text(Number(value) + "%");
        if (unit == 3) return Text("auto");
        return Number(value);
    }
    // A style built-in on node index, as assembly: name(node, numbers...).
    void Call(int index, const std::string& fn, const std::vector<double>& numbers)
    {
        std::string code;
        // Arguments are pushed last to first, so the numbers go in reverse and the node goes on
        // top as the first argument. For {0, 0, 3} on a margin the pushes are 3, 0, 0, then the
        // node, and the call takes 4 arguments.
        for (auto n = numbers.rbegin(); n != numbers.rend(); ++n) code += "    push.d " + Number(*n) + "\n    conv.d.v\n";
        // The node is looked up by name from the root when the script runs, because no node exists
        // while this text is built. The same lookup serves n0, so it must also find the root
        // itself.
        code += "    push.s \"n" + std::to_string(index) + "\"\n    conv.s.v\n    push.v global.$root$\n"
                "    call.i flexpanel_node_get_child(2)\n";
        // The result is popped so that each queued call leaves the stack as it found it.
        code += "    call.i " + fn + "(" + std::to_string(numbers.size() + 1) + ")\n    popz.v\n";
        calls.push_back(code);
    }
    std::string Enum(const char* const* names, int count, const std::string& key, int value)
    {
        // A number outside the table or a null entry gives no key at all, which leaves the node at
        // the game's default for that style.
        if (value < 0 || value >= count || !names[value]) return "";
        return "," + Text(key) + ":" + Text(names[value]);
    }
    std::string Style(int index, const std::string& k, json_object* v)
    {
        // Both readings are made before the key is known. For the array-valued keys json-c returns
        // 0 here, and those branches read v itself instead.
        const int i = json_object_get_int(v);
        const double f = json_object_get_double(v);
        if (k == "fd") return Enum(kFlowNames, 4, "flexDirection", i);
        if (k == "jc") return Enum(kJustifyNames, 6, "justifyContent", i);
        if (k == "ai" || k == "as" || k == "ac") {
            const std::string key = k == "ai" ? "alignItems" : k == "as" ? "alignSelf" : "alignContent";
            // The number 5 is passed on as it stands, since the built-in takes the enum value
            // where the description takes a name.
            if (i == 5) {
                Call(index, "flexpanel_node_style_set_" + std::string(k == "ai" ? "align_items" : k == "as" ? "align_self" : "align_content"), {5});
                return "";
            }
            return Enum(kAlignNames, 9, key, i);
        }
        if (k == "pt") return Enum(kPositionTypeNames, 3, "positionType", i);
        if (k == "fw") return Enum(kWrapNames, 3, "flexWrap", i);
        if (k == "dp") return Enum(kDisplayNames, 2, "display", i);
        if (k == "dir") return Enum(kDirectionNames, 3, "direction", i);
        if (k == "fl") return ",\"flex\":" + Number(f);
        if (k == "fg") return ",\"flexGrow\":" + Number(f);
        if (k == "fs") return ",\"flexShrink\":" + Number(f);
        if (k == "ar") return ",\"aspectRatio\":" + Number(f);
        if (k == "fb") return ",\"flexBasis\":" + Length(v);
        if (k == "w") return ",\"width\":" + Length(v);
        if (k == "h") return ",\"height\":" + Length(v);
        if (k == "minw") return ",\"minWidth\":" + Length(v);
        if (k == "maxw") return ",\"maxWidth\":" + Length(v);
        if (k == "minh") return ",\"minHeight\":" + Length(v);
        if (k == "maxh") return ",\"maxHeight\":" + Length(v);
        if (k == "mg" || k == "pd" || k == "ps" || k == "bd" || k == "gp") {
            std::string out;
            // Each row is [edge, value] or [edge, value, unit], with unit 1 when it is left out.
            // In a margin, [0, 10] becomes marginLeft 10 and [8, 5, 2] becomes margin with the
            // text 5%.
            for (size_t e = 0; e < json_object_array_length(v); ++e) {
                json_object* row = json_object_array_get_idx(v, e);
                const int edge = json_object_get_int(json_object_array_get_idx(row, 0));
                const double value = json_object_get_double(json_object_array_get_idx(row, 1));
                const int unit = json_object_array_length(row) > 2 ? json_object_get_int(json_object_array_get_idx(row, 2)) : 1;
                const std::string length = unit == 2 ? Text(Number(value) + "%") : Number(value);
                if (k == "mg") {
                    // An auto margin has no description text.
                    if (unit == 3) Call(index, "flexpanel_node_style_set_margin", {double(edge), 0, 3});
                    else out += ",\"margin" + std::string(kEdgeSuffix[edge]) + "\":" + length;
                } else if (k == "pd") {
                    out += ",\"padding" + std::string(kEdgeSuffix[edge]) + "\":" + length;
                } else if (k == "bd") {
                    // Borders take the bare value and no unit, as FlexPeerTree does when it calls
                    // FlexLayout_SetBorder.
                    out += ",\"border" + std::string(kEdgeSuffix[edge]) + "\":" + Number(value);
                } else if (k == "ps") {
                    if (kInsetKeys[edge]) out += "," + Text(kInsetKeys[edge]) + ":" + length;
                    else Call(index, "flexpanel_node_style_set_position", {double(edge), value, double(unit)});
                } else {
                    // The key is still appended below, but the caller drops the whole tree once
                    // error is set.
                    if (unit != 1) error = "percent gaps";
                    const char* keys[] = {"gapColumn", "gapRow", "gap"};
                    out += "," + Text(keys[edge]) + ":" + Number(value);
                }
            }
            return out;
        }
        // An unknown key makes the test skip the tree rather than compare a layout that lacks the
        // style. A new key in the table therefore needs a branch here before its trees are tested.
        error = "style key " + k;
        return "";
    }
};

// Keeps what is needed after the game has run: the label for a failure, the input for the peer,
// and how many printed positions to read back.
struct GameCase {
    std::string name;
    FlexCase peer;
    int nodes;
};

// One script is built for all cases, then the peer and the game each run once for the whole batch,
// and only then are the boxes compared. The position of a case in cases ties the three steps
// together.
TEST_F(FlexPanelGame, LayoutOfDescriptionsMatchesThePeer)
{
    const std::string missing = FlexPeer_Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    Script s;
    s.Entry(kPeerMeasure);
    std::vector<GameCase> cases;
    for (const float scale : {1.0f, 2.0f, 0.0f}) {
        for (const FlexPeerRow& r : kFlexPeerRows) {
            json_object* tree = json_tokener_parse(r.tree);
            ASSERT_NE(tree, nullptr) << r.name;
            Converter convert;
            const std::string description = convert.Node(tree);
            // The tree can be released at once because the converter holds only strings and
            // numbers copied from it.
            json_object_put(tree);
            // Percent gaps have no script form.
            if (!convert.error.empty()) continue;
            // Taken before the push, so it equals the case's index in cases. Skipped trees use up
            // no number, and the comparison loop can rebuild the same labels.
            const int c = int(cases.size());
            cases.push_back({std::string(r.name) + " at scale " + Number(scale),
                             {r.name, scale, r.ownerWidth, r.ownerHeight, r.direction, r.tree}, convert.count});
            s.Do("flexpanel_set_rounding_scale", {Number(scale)});
            // The order matters from here on: the queued calls and the lookups find their nodes
            // through the global root, and all styles and measure functions must be in place
            // before the layout is calculated.
            s.Set("root", "flexpanel_create_node", {FlexJson(description)});
            for (const std::string& call : convert.calls) s.Raw(call);
            for (const Converter::Measured& m : convert.measured) {
                // Each leaf gets a struct of its own, which the method then sees as self, so
                // leaves with different natural sizes can share one script function.
                s.Set("nat", "json_parse", {FlexJson("{\"nw\":" + Number(m.nw) + ",\"nh\":" + Number(m.nh) + "}")});
                // The function is pushed first and the struct last, which makes the struct the
                // first argument of method.
                s.Raw("    push.i &peer_measure\n    conv.i.v\n    push.v global.$nat$\n    call.i method(2)\n    pop.v.v global.$mf$\n");
                s.Set("leaf", "flexpanel_node_get_child", {"$root", "'n" + std::to_string(m.index) + "'"});
                s.Do("flexpanel_node_set_measure_function", {"$leaf", "$mf"});
            }
            // A NaN owner size means there is no limit on that axis; it is passed as undefined
            // because Number has no usable text for it.
            s.Do("flexpanel_calculate_layout",
                 {"$root", std::isnan(r.ownerWidth) ? "=undefined" : Number(r.ownerWidth),
                  std::isnan(r.ownerHeight) ? "=undefined" : Number(r.ownerHeight), std::to_string(r.direction)});
            for (int n = 0; n < convert.count; ++n) {
                s.Set("x", "flexpanel_node_get_child", {"$root", "'n" + std::to_string(n) + "'"});
                s.Set("pos", "flexpanel_node_layout_get_position", {"$x"});
                s.Print("c" + std::to_string(c) + "_" + std::to_string(n), "json_stringify", {"$pos"});
            }
            // This comes after the last position is printed, since the lookups above start from
            // the root. The next case then stores a new tree in the same global.
            s.Do("flexpanel_delete_node", {"$root", "1"});
        }
    }
    // Keeps the test from passing on a handful of trees if conversion starts to reject them. Each
    // usable row counts once per scale, so 33 rows give 99 cases and fail, while 34 give 102 and
    // pass.
    ASSERT_GT(cases.size(), 100u);
    std::vector<FlexCase> peerCases;
    for (const GameCase& c : cases) peerCases.push_back(c.peer);
    const auto peer = FlexPeer_Layout(peerCases);
    // FlexPeer_Layout returns an empty list on failure, so this check stops the test before the
    // game is run and before peer is indexed by case.
    ASSERT_EQ(peer.size(), cases.size()) << "the peer did not answer";
    Run(s);
    ASSERT_EQ(result.exitCode, 0) << result.output.substr(0, 4000);
    for (size_t c = 0; c < cases.size(); ++c) {
        std::vector<FlexBox> ours;
        for (int n = 0; n < cases[c].nodes; ++n) {
            const std::string label = "c" + std::to_string(c) + "_" + std::to_string(n);
            json_object* pos = json_tokener_parse(printed[label].c_str());
            // Position text that cannot be parsed, a key that is absent and a value written as a
            // string all become NaN. FlexPeer_Compare then reports a difference unless the peer's
            // value is NaN too.
            auto at = [&](const char* key) {
                json_object* v = nullptr;
                return pos && json_object_object_get_ex(pos, key, &v) && json_object_get_type(v) != json_type_string
                           ? float(json_object_get_double(v))
                           : NAN;
            };
            ours.push_back({at("left"), at("top"), at("width"), at("height")});
            json_object_put(pos);
        }
        // An expectation rather than an assertion, so one differing tree does not hide the others.
        // The tree's JSON is printed to let the case be repeated alone.
        EXPECT_EQ(FlexPeer_Compare(ours, peer[c], kTolerance), "") << cases[c].name << "\n" << cases[c].peer.tree;
    }
}

} // namespace
} // namespace flex_panel_peer_game_test
