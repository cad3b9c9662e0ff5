// The flex layout library against the peer library on random trees of up to
// 40 nodes that use every style property, all laid out by one node process:
// every box within half a pixel.
//
// A fixed seed and 200 trees by default; VANTOR_FLEX_SEED and
// VANTOR_FLEX_TREES run other and longer sweeps (the full run is 2,000
// trees). The seed is printed, and a failing tree's own seed with it, so a
// failing tree can be laid out again alone.
//
// Two kinds of tree get an undefined answer from the peer, which we do not
// copy (FlexLayout.cpp documents both rules):
// - a row aligned by baseline whose baseline is looked up through a child
//   that is not displayed: the peer takes that child's cleared layout, which
//   has no height, so the tops of the row's baseline-aligned children are
//   undefined; ours passes over a child that is not displayed, as it passes
//   over an absolute one;
// - justify space-around on a line without items (every child absolute or
//   not displayed): the peer divides its free space among no items; ours
//   shares nothing out, so the node keeps the size its content and min and
//   max sizes give.
// Such a tree is recognised from its description and handed to the peer in
// an equivalent form that avoids the undefined step: each child not
// displayed that a baseline reaches is also made absolute, so the peer
// passes over it as we do (a row aligned by baseline only through that
// child gets align-items baseline and its children their own alignment, so
// it stays so); space-around without items becomes flex-start, which shares
// nothing out either, or center where the node has absolute children to
// place alike. A child not displayed still counts when a node looks for its
// one child that both grows and shrinks; where the child made absolute would
// leave such a single flexible sibling, a stand-in takes its part: a child
// not displayed, aligned flex-start, that grows and does not shrink, added
// last (its box is not compared). Our library must lay both forms out
// alike, with finite boxes for every displayed node, and the whole tree is
// still compared with the peer, so every other disagreement fails.
#include "tests/UI/FlexPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace flex_layout_differential_test {
namespace {

constexpr float kTolerance = 0.5f;
constexpr uint32_t kDefaultSeed = 0x5eed0000;
constexpr int kDefaultTrees = 200;

class TreeMaker {
public:
    explicit TreeMaker(uint32_t seed) : rng_(seed) {}

    FlexCase Case(uint32_t seed)
    {
        FlexCase c;
        c.name = "tree seed " + std::to_string(seed);
        const float scales[] = {1.0f, 2.0f, 0.0f, 1.5f};
        c.scale = scales[Pick(4)];
        c.ownerWidth = Pick(5) == 0 ? NAN : float(50 + Pick(400));
        c.ownerHeight = Pick(5) == 0 ? NAN : float(50 + Pick(400));
        c.direction = Pick(4) == 0 ? FLEX_DIRECTION_RTL : FLEX_DIRECTION_LTR;
        budget_ = 1 + Pick(40);
        c.tree = Node(0);
        return c;
    }

private:
    int Pick(int n) { return int(rng_() % uint32_t(n)); }
    static std::string Num(double v)
    {
        std::ostringstream s;
        s << v;
        return s.str();
    }
    // A length: points, percent, or (where allowed) auto.
    std::string Length(bool autoAllowed, int maxPoints)
    {
        const int u = Pick(autoAllowed ? 6 : 5);
        if (u <= 2) return "[" + std::to_string(Pick(maxPoints)) + ",1]";
        if (u <= 4) return "[" + std::to_string(5 + Pick(95)) + ",2]";
        return "[0,3]";
    }
    std::string Edges(bool autoAllowed, bool percent, int maxPoints)
    {
        std::string out = "[";
        const int n = 1 + Pick(3);
        for (int i = 0; i < n; ++i) {
            if (i) out += ",";
            const int edge = Pick(FLEX_EDGE_COUNT);
            const int u = Pick(autoAllowed ? 6 : percent ? 5 : 3);
            if (u <= 2) out += "[" + std::to_string(edge) + "," + std::to_string(Pick(maxPoints)) + "]";
            else if (u <= 4) out += "[" + std::to_string(edge) + "," + std::to_string(1 + Pick(20)) + ",2]";
            else out += "[" + std::to_string(edge) + ",0,3]";
        }
        return out + "]";
    }
    std::string Gaps()
    {
        std::string out = "[";
        const int n = 1 + Pick(2);
        for (int i = 0; i < n; ++i) {
            if (i) out += ",";
            out += "[" + std::to_string(Pick(FLEX_GUTTER_COUNT)) + "," + std::to_string(Pick(15));
            out += Pick(4) == 0 ? ",2]" : "]";
        }
        return out + "]";
    }

    std::string Node(int depth)
    {
        --budget_;
        std::vector<std::string> style;
        auto add = [&](const std::string& key, const std::string& value) { style.push_back("\"" + key + "\":" + value); };
        if (Pick(2)) add("fd", std::to_string(Pick(FLEX_FLOW_COUNT)));
        if (Pick(3) == 0) add("jc", std::to_string(Pick(FLEX_JUSTIFY_COUNT)));
        if (Pick(3) == 0) add("ai", std::to_string(Pick(FLEX_ALIGN_COUNT)));
        if (Pick(4) == 0) add("as", std::to_string(Pick(FLEX_ALIGN_COUNT)));
        if (Pick(4) == 0) add("ac", std::to_string(Pick(FLEX_ALIGN_COUNT)));
        if (depth > 0 && Pick(6) == 0) add("pt", std::to_string(Pick(FLEX_POSITION_TYPE_COUNT)));
        if (Pick(4) == 0) add("fw", std::to_string(Pick(FLEX_WRAP_COUNT)));
        if (depth > 0 && Pick(12) == 0) add("dp", "1");
        if (Pick(8) == 0) add("dir", std::to_string(Pick(FLEX_DIRECTION_COUNT)));
        if (Pick(8) == 0) add("fl", Num(Pick(3)));
        if (Pick(3) == 0) add("fg", Num(Pick(4) * 0.5));
        if (Pick(3) == 0) add("fs", Num(Pick(4) * 0.5));
        if (Pick(10) == 0) add("ar", Num(0.5 + Pick(6) * 0.25));
        if (Pick(5) == 0) add("fb", Length(true, 150));
        if (Pick(2)) add("w", Length(true, 300));
        if (Pick(2)) add("h", Length(true, 300));
        if (Pick(8) == 0) add("minw", Length(false, 120));
        if (Pick(8) == 0) add("maxw", Length(false, 300));
        if (Pick(8) == 0) add("minh", Length(false, 120));
        if (Pick(8) == 0) add("maxh", Length(false, 300));
        if (Pick(4) == 0) add("mg", Edges(true, true, 20));
        if (Pick(4) == 0) add("pd", Edges(false, true, 20));
        if (Pick(6) == 0) add("ps", Edges(false, true, 40));
        if (Pick(6) == 0) add("bd", Edges(false, false, 6));
        if (Pick(5) == 0) add("gp", Gaps());
        std::string out = "{\"s\":{";
        for (size_t i = 0; i < style.size(); ++i) out += (i ? "," : "") + style[i];
        out += "}";
        // Children while the budget lasts; a leaf may be measured instead.
        std::vector<std::string> children;
        const int wanted = depth < 6 ? Pick(5) : 0;
        for (int i = 0; i < wanted && budget_ > 0; ++i) children.push_back(Node(depth + 1));
        if (children.empty() && Pick(3) == 0)
            out += ",\"m\":[" + std::to_string(10 + Pick(150)) + "," + std::to_string(5 + Pick(40)) + "]";
        if (!children.empty()) {
            out += ",\"c\":[";
            for (size_t i = 0; i < children.size(); ++i) out += (i ? "," : "") + children[i];
            out += "]";
        }
        return out + "}";
    }

    std::mt19937 rng_;
    int budget_ = 0;
};

// A tree description read back, in pre-order (the order of the boxes), with
// the style numbers the two kinds above depend on.
class Description {
public:
    explicit Description(const std::string& json) : root_(json_tokener_parse(json.c_str()))
    {
        if (root_) Collect(root_, -1);
    }
    ~Description() { json_object_put(root_); }
    Description(const Description&) = delete;
    Description& operator=(const Description&) = delete;

    bool Valid() const { return root_ != nullptr; }
    size_t Count() const { return nodes_.size(); }
    std::string Json() const { return json_object_to_json_string_ext(root_, JSON_C_TO_STRING_PLAIN); }

    int Style(size_t i, const char* key, int otherwise) const
    {
        json_object* v = nullptr;
        return json_object_object_get_ex(Styles(i), key, &v) ? json_object_get_int(v) : otherwise;
    }
    double Number(size_t i, const char* key) const
    {
        json_object* v = nullptr;
        return json_object_object_get_ex(Styles(i), key, &v) ? json_object_get_double(v) : NAN;
    }
    void SetStyle(size_t i, const char* key, int value) { json_object_object_add(Styles(i), key, json_object_new_int(value)); }
    void RemoveStyle(size_t i, const char* key) { json_object_object_del(Styles(i), key); }
    bool HasStyle(size_t i, const char* key) const { return json_object_object_get_ex(Styles(i), key, nullptr); }

    const std::vector<size_t>& Children(size_t i) const { return nodes_[i].children; }
    int Parent(size_t i) const { return nodes_[i].parent; }

    // Adds the stand-in of a flexible child not displayed as the node's last
    // child (see the top of the file).
    void AddStandIn(size_t parent)
    {
        json_object* style = json_object_new_object();
        json_object_object_add(style, "dp", json_object_new_int(FLEX_DISPLAY_NONE));
        json_object_object_add(style, "as", json_object_new_int(FLEX_ALIGN_FLEX_START));
        json_object_object_add(style, "fg", json_object_new_int(1));
        json_object_object_add(style, "fs", json_object_new_int(0));
        json_object* node = json_object_new_object();
        json_object_object_add(node, "s", style);
        json_object_object_add(node, "standIn", json_object_new_boolean(1));
        json_object* children = nullptr;
        if (!json_object_object_get_ex(nodes_[parent].obj, "c", &children)) {
            children = json_object_new_array();
            json_object_object_add(nodes_[parent].obj, "c", children);
        }
        json_object_array_add(children, node);
        nodes_.push_back({node, int(parent), {}});
        nodes_[parent].children.push_back(nodes_.size() - 1);
    }
    bool StandIn(size_t i) const { return json_object_object_get_ex(nodes_[i].obj, "standIn", nullptr); }

    bool Hidden(size_t i) const { return Style(i, "dp", FLEX_DISPLAY_FLEX) == FLEX_DISPLAY_NONE; }
    bool Absolute(size_t i) const { return Style(i, "pt", FLEX_POSITION_RELATIVE) == FLEX_POSITION_ABSOLUTE; }
    bool Row(size_t i) const
    {
        const int fd = Style(i, "fd", FLEX_FLOW_COLUMN);
        return fd == FLEX_FLOW_ROW || fd == FLEX_FLOW_ROW_REVERSE;
    }
    bool InSubtree(size_t i, size_t root) const
    {
        for (int n = int(i); n >= 0; n = Parent(size_t(n)))
            if (size_t(n) == root) return true;
        return false;
    }
    // Whether the node or one of its ancestors is not displayed.
    bool InHiddenSubtree(size_t i) const
    {
        for (int n = int(i); n >= 0; n = Parent(size_t(n)))
            if (Hidden(size_t(n))) return true;
        return false;
    }

    bool BaselineAligned(size_t parent, size_t child) const
    {
        int align = Style(child, "as", FLEX_ALIGN_AUTO);
        if (align == FLEX_ALIGN_AUTO) align = Style(parent, "ai", FLEX_ALIGN_STRETCH);
        return align == FLEX_ALIGN_BASELINE && Row(parent);
    }
    bool BaselineLayout(size_t i) const
    {
        if (!Row(i)) return false;
        if (Style(i, "ai", FLEX_ALIGN_STRETCH) == FLEX_ALIGN_BASELINE) return true;
        for (size_t c : Children(i))
            if (!Absolute(c) && Style(c, "as", FLEX_ALIGN_AUTO) == FLEX_ALIGN_BASELINE) return true;
        return false;
    }
    // The child whose baseline gives the node's, as the peer picks it: the
    // first child aligned by baseline, else the first child, passing over
    // absolute children only. -1 when there is none.
    int PeerBaselineChild(size_t i) const
    {
        int first = -1;
        for (size_t c : Children(i)) {
            if (Absolute(c)) continue;
            if (BaselineAligned(i, c)) return int(c);
            if (first < 0) first = int(c);
        }
        return first;
    }
    // The one child that both grows and shrinks while no other child is
    // flexible, which the layout treats apart; -1 when there is none.
    int SingleFlexChild(size_t i) const
    {
        int single = -1;
        for (size_t c : Children(i)) {
            const double flex = Number(c, "fl");
            double grow = Number(c, "fg"), shrink = Number(c, "fs");
            if (std::isnan(grow)) grow = flex > 0 ? flex : 0;
            if (std::isnan(shrink)) shrink = flex < 0 ? -flex : 0;
            if (Absolute(c) || (grow == 0 && shrink == 0)) continue;
            if (single >= 0 || grow == 0 || shrink == 0) return -1;
            single = int(c);
        }
        return single;
    }

private:
    struct Entry {
        json_object* obj;
        int parent;
        std::vector<size_t> children;
    };
    json_object* Styles(size_t i) const
    {
        json_object* s = nullptr;
        if (!json_object_object_get_ex(nodes_[i].obj, "s", &s)) {
            s = json_object_new_object();
            json_object_object_add(nodes_[i].obj, "s", s);
        }
        return s;
    }
    void Collect(json_object* obj, int parent)
    {
        const size_t index = nodes_.size();
        nodes_.push_back({obj, parent, {}});
        if (parent >= 0) nodes_[size_t(parent)].children.push_back(index);
        json_object* c = nullptr;
        if (json_object_object_get_ex(obj, "c", &c))
            for (size_t k = 0; k < json_object_array_length(c); k++) Collect(json_object_array_get_idx(c, k), int(index));
    }

    json_object* root_;
    std::vector<Entry> nodes_;
};

// How a tree is handed to the peer.
struct PeerForm {
    std::string tree;                 // the description the peer lays out
    std::vector<bool> madeAbsolute;   // children not displayed made absolute, with their subtrees
    std::vector<bool> unplaced;       // absolute children whose place the form does not keep, with their subtrees
    int hiddenBaselines = 0;          // children not displayed that a baseline reached
    int emptySpaceAround = 0;         // space-around nodes without items
    std::vector<size_t> standIns;     // nodes of the form's tree added as stand-ins, in pre-order
    std::string unsafe;               // why no equivalent form exists ("" when one does)
};

// The boxes of the form's tree without its stand-ins: the boxes of the
// nodes of the tree as generated.
std::vector<FlexBox> WithoutStandIns(const PeerForm& form, std::vector<FlexBox> boxes)
{
    for (size_t k = form.standIns.size(); k-- > 0;)
        if (form.standIns[k] < boxes.size()) boxes.erase(boxes.begin() + std::ptrdiff_t(form.standIns[k]));
    return boxes;
}

// With centreAbsolute, space-around without items becomes center when the
// node has absolute children, else always flex-start (see Sweep).
PeerForm FormForPeer(const std::string& tree, bool centreAbsolute)
{
    PeerForm form;
    Description d(tree);
    if (!d.Valid()) {
        form.tree = tree;
        return form;
    }
    form.madeAbsolute.assign(d.Count(), false);
    form.unplaced.assign(d.Count(), false);
    // Space-around on a line without items.
    for (size_t i = 0; i < d.Count(); i++) {
        if (d.Style(i, "jc", FLEX_JUSTIFY_FLEX_START) != FLEX_JUSTIFY_SPACE_AROUND || d.Children(i).empty()) continue;
        bool items = false, absolute = false;
        for (size_t c : d.Children(i)) {
            items = items || !(d.Hidden(c) || d.Absolute(c));
            absolute = absolute || (!d.Hidden(c) && d.Absolute(c));
        }
        if (items) continue;
        d.SetStyle(i, "jc", absolute && centreAbsolute ? FLEX_JUSTIFY_CENTER : FLEX_JUSTIFY_FLEX_START);
        if (absolute && !centreAbsolute)
            for (size_t c : d.Children(i))
                if (!d.Hidden(c))
                    for (size_t n = c; n < d.Count() && d.InSubtree(n, c); n++) form.unplaced[n] = true;
        form.emptySpaceAround++;
    }
    // Baselines reaching a child that is not displayed; each such child made
    // absolute may open the way to another, so look again until none is met.
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t row = 0; row < d.Count() && !changed; row++) {
            if (d.InHiddenSubtree(row) || !d.BaselineLayout(row)) continue;
            // The peer takes the baseline of every item of such a row when
            // it sizes the row's line, whatever the item's own alignment.
            for (size_t c : d.Children(row)) {
                if (d.Hidden(c) || d.Absolute(c)) continue;
                const bool aligned = d.BaselineAligned(row, c);
                for (int b = d.PeerBaselineChild(c); b >= 0; b = d.PeerBaselineChild(size_t(b))) {
                    if (!d.Hidden(size_t(b))) continue;
                    const size_t h = size_t(b), parent = size_t(d.Parent(h));
                    const bool baselineBefore = d.BaselineLayout(parent);
                    const int flexBefore = d.SingleFlexChild(parent);
                    const bool hadType = d.HasStyle(h, "pt");
                    const int type = d.Style(h, "pt", 0);
                    d.SetStyle(h, "pt", FLEX_POSITION_ABSOLUTE);
                    // A row that was aligned by baseline only through this
                    // child stays so: its items are aligned by baseline, and
                    // each child keeps the alignment it had.
                    if (baselineBefore && !d.BaselineLayout(parent)) {
                        const int items = d.Style(parent, "ai", FLEX_ALIGN_STRETCH);
                        for (size_t k : d.Children(parent))
                            if (d.Style(k, "as", FLEX_ALIGN_AUTO) == FLEX_ALIGN_AUTO) d.SetStyle(k, "as", items);
                        d.SetStyle(parent, "ai", FLEX_ALIGN_BASELINE);
                    }
                    // Made absolute, the child no longer counts as flexible;
                    // that changes nothing when it was the one flexible child
                    // (the only one treated apart, and it is not displayed).
                    // Where it kept a sibling from being the one, a stand-in
                    // keeps it so.
                    int flexAfter = d.SingleFlexChild(parent);
                    if (flexBefore < 0 && flexAfter >= 0) {
                        d.AddStandIn(parent);
                        flexAfter = d.SingleFlexChild(parent);
                    }
                    if (d.BaselineLayout(parent) != baselineBefore || (flexAfter != flexBefore && flexBefore != int(h))) {
                        if (hadType) d.SetStyle(h, "pt", type);
                        else d.RemoveStyle(h, "pt");
                        // Reached through an item the row does not align
                        // by its baseline, the child is left as it is: the
                        // comparison with the peer shows whether it counted.
                        if (!aligned) break;
                        form.unsafe = "node " + std::to_string(h) + " is not displayed, and made absolute it would change how its parent aligns or flexes";
                        form.tree = tree;
                        return form;
                    }
                    for (size_t n = h; n < form.madeAbsolute.size() && (n == h || d.InSubtree(n, h)); n++)
                        form.madeAbsolute[n] = true;
                    form.hiddenBaselines++;
                    changed = true;
                    break;
                }
                if (changed) break;
            }
        }
    }
    form.tree = d.Json();
    const Description given(form.tree);
    for (size_t i = 0; i < given.Count(); i++)
        if (given.StandIn(i)) form.standIns.push_back(i);
    return form;
}

struct Laid {
    std::vector<FlexBox> boxes;
    std::vector<bool> displayed; // neither the node nor an ancestor is not displayed
};

Laid LayoutOurs(const FlexCase& c, const std::string& tree)
{
    FlexLayout_SetPointScaleFactor(c.scale);
    Laid out;
    {
        FlexPeerTree t(tree);
        if (t.Root()) {
            FlexLayout_CalculateLayout(t.Root(), c.ownerWidth, c.ownerHeight, static_cast<FlexDirection>(c.direction));
            out.boxes = t.Boxes();
        }
    }
    FlexLayout_SetPointScaleFactor(1.0f);
    Description d(tree);
    for (size_t i = 0; i < d.Count(); i++) out.displayed.push_back(!d.InHiddenSubtree(i));
    return out;
}

// The first box that differs by more than the tolerance, as text ("" when
// all agree); nodes whose mark equals skipWhen are passed over, and with
// otherUndefinedAgrees an undefined value of the other side agrees with any.
std::string Differs(const std::vector<FlexBox>& ours, const std::vector<FlexBox>& other, float tolerance,
                    const std::vector<bool>& marks = {}, bool skipWhen = true, bool otherUndefinedAgrees = false)
{
    if (ours.size() != other.size())
        return "node count " + std::to_string(ours.size()) + " against " + std::to_string(other.size());
    auto apart = [&](float a, float b) {
        if (otherUndefinedAgrees && std::isnan(b)) return false;
        if (std::isnan(a) || std::isnan(b)) return std::isnan(a) != std::isnan(b);
        return std::fabs(a - b) > tolerance;
    };
    for (size_t i = 0; i < ours.size(); i++) {
        const FlexBox& a = ours[i];
        const FlexBox& b = other[i];
        if ((i < marks.size() ? bool(marks[i]) : false) == skipWhen) continue;
        if (apart(a.left, b.left) || apart(a.top, b.top) || apart(a.width, b.width) || apart(a.height, b.height)) {
            std::ostringstream s;
            s << "node " << i << ": ours {" << a.left << ", " << a.top << ", " << a.width << ", " << a.height << "} other {"
              << b.left << ", " << b.top << ", " << b.width << ", " << b.height << "}";
            return s.str();
        }
    }
    return "";
}

std::string Describe(const FlexCase& c)
{
    std::ostringstream s;
    s << c.name << " (scale " << c.scale << ", owner " << c.ownerWidth << " x " << c.ownerHeight << ", direction "
      << c.direction << ")";
    return s.str();
}

struct SweepCounts {
    int trees = 0, hiddenBaselineTrees = 0, emptySpaceAroundTrees = 0, failures = 0;
};

// Lays every case out on both sides and checks each as described at the top.
// A child not displayed that was made absolute is, with its subtree, laid
// out alike in both forms except where a wrap-reverse parent mirrors the
// children it still counts: those nodes are compared with the peer's layout
// of the tree as generated, where the values the peer rounds from the
// undefined top of their parent are undefined and so not compared.
SweepCounts Sweep(const std::vector<FlexCase>& cases)
{
    SweepCounts counts;
    std::vector<PeerForm> forms;
    std::vector<FlexCase> peerCases;
    std::vector<size_t> asGenerated(cases.size(), 0); // index of the peer's layout of the tree as generated
    for (const FlexCase& c : cases) {
        forms.push_back(FormForPeer(c.tree, true));
        // Center places absolute children as space-around does, but on a line
        // without items it lays out as sharing nothing out only while the
        // node's min and max sizes agree; where they conflict, the size
        // depends on the space shared out and only flex-start keeps it. The
        // absolute children's place is then checked to be finite only.
        if (forms.back().emptySpaceAround &&
            !Differs(LayoutOurs(c, c.tree).boxes, WithoutStandIns(forms.back(), LayoutOurs(c, forms.back().tree).boxes), 0.0f,
                     forms.back().madeAbsolute)
                 .empty())
            forms.back() = FormForPeer(c.tree, false);
        peerCases.push_back(c);
        peerCases.back().tree = forms.back().tree;
    }
    for (size_t i = 0; i < cases.size(); i++)
        if (forms[i].hiddenBaselines) {
            asGenerated[i] = peerCases.size();
            peerCases.push_back(cases[i]);
        }
    const auto peer = FlexPeer_Layout(peerCases);
    EXPECT_EQ(peer.size(), peerCases.size()) << "the peer did not answer";
    if (peer.size() != peerCases.size()) return counts;
    for (size_t i = 0; i < cases.size() && counts.failures < 10; ++i) {
        const FlexCase& c = cases[i];
        const PeerForm& form = forms[i];
        counts.trees++;
        std::string failure;
        if (!form.unsafe.empty()) failure = "no equivalent form for the peer: " + form.unsafe;
        const Laid ours = LayoutOurs(c, c.tree);
        std::vector<bool> skipped = form.madeAbsolute;
        for (size_t n = 0; n < skipped.size(); n++) skipped[n] = skipped[n] || form.unplaced[n];
        if (failure.empty() && (form.hiddenBaselines || form.emptySpaceAround)) {
            counts.hiddenBaselineTrees += form.hiddenBaselines > 0;
            counts.emptySpaceAroundTrees += form.emptySpaceAround > 0;
            // Our rules: both forms lay out alike, and every displayed node
            // has a finite box.
            const std::string same = Differs(ours.boxes, WithoutStandIns(form, LayoutOurs(c, form.tree).boxes), 0.0f, skipped);
            if (!same.empty()) failure = "our two forms differ: " + same;
            for (size_t n = 0; n < ours.boxes.size() && failure.empty(); n++) {
                const FlexBox& b = ours.boxes[n];
                if (ours.displayed[n] && !(std::isfinite(b.left) && std::isfinite(b.top) && std::isfinite(b.width) &&
                                           std::isfinite(b.height)))
                    failure = "node " + std::to_string(n) + " has a box that is not finite";
            }
        }
        if (failure.empty()) {
            const std::string diff = Differs(ours.boxes, WithoutStandIns(form, peer[i]), kTolerance, skipped);
            if (!diff.empty()) failure = "against the peer: " + diff;
        }
        if (failure.empty() && form.hiddenBaselines) {
            const std::string diff = Differs(ours.boxes, peer[asGenerated[i]], kTolerance, form.madeAbsolute, false, true);
            if (!diff.empty()) failure = "against the peer's layout of the tree as generated: " + diff;
        }
        if (!failure.empty()) {
            counts.failures++;
            ADD_FAILURE() << Describe(c) << ": " << failure << "\n" << c.tree
                          << (form.tree != c.tree ? "\nas given to the peer:\n" + form.tree : std::string());
        }
    }
    return counts;
}

class FlexLayoutDifferential : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string missing = FlexPeer_Missing();
        if (!missing.empty()) GTEST_SKIP() << missing;
    }
};

TEST_F(FlexLayoutDifferential, RandomTreesMatchThePeer)
{
    uint32_t seed = kDefaultSeed;
    if (const char* text = std::getenv("VANTOR_FLEX_SEED")) seed = uint32_t(std::strtoul(text, nullptr, 10));
    int trees = kDefaultTrees;
    if (const char* text = std::getenv("VANTOR_FLEX_TREES")) trees = std::max(1, std::atoi(text));
    std::vector<FlexCase> cases;
    for (int i = 0; i < trees; ++i) {
        TreeMaker maker(seed + uint32_t(i));
        cases.push_back(maker.Case(seed + uint32_t(i)));
    }
    const SweepCounts counts = Sweep(cases);
    std::printf("random flex trees: seed %u, %d trees (tree seeds %u to %u); %d with a baseline through a child not "
                "displayed, %d with space-around and no items\n",
                seed, trees, seed, seed + uint32_t(trees - 1), counts.hiddenBaselineTrees, counts.emptySpaceAroundTrees);
}

// Trees of the two kinds found by the full sweep, each laid out on every
// run: the kind is recognised and the tree follows our rule.
TEST_F(FlexLayoutDifferential, TreesOfTheTwoKindsFollowOurRules)
{
    struct Known {
        uint32_t seed;
        bool hiddenBaseline;
    };
    const Known known[] = {{1592590518u, true}, {1592592415u, false}};
    std::vector<FlexCase> cases;
    for (const Known& k : known) {
        TreeMaker maker(k.seed);
        cases.push_back(maker.Case(k.seed));
        const PeerForm form = FormForPeer(cases.back().tree, true);
        EXPECT_EQ(form.hiddenBaselines > 0, k.hiddenBaseline) << cases.back().name;
        EXPECT_EQ(form.emptySpaceAround > 0, !k.hiddenBaseline) << cases.back().name;
    }
    const SweepCounts counts = Sweep(cases);
    EXPECT_EQ(counts.hiddenBaselineTrees, 1);
    EXPECT_EQ(counts.emptySpaceAroundTrees, 1);
}

// A child not displayed that a baseline reaches and that, flexible with no
// shrink, keeps its sibling from being the one child that both grows and
// shrinks: handed to the peer made absolute beside a stand-in, and laid out
// as the peer does.
TEST_F(FlexLayoutDifferential, AHiddenFlexibleChildReachedByABaselineGetsAStandIn)
{
    const uint32_t seed = 7778872u;
    TreeMaker maker(seed);
    std::vector<FlexCase> cases = {maker.Case(seed)};
    const PeerForm form = FormForPeer(cases[0].tree, true);
    EXPECT_EQ(form.unsafe, "");
    EXPECT_GT(form.hiddenBaselines, 0);
    ASSERT_EQ(form.standIns.size(), 1u);
    const Description given(form.tree);
    const size_t standIn = form.standIns[0];
    const size_t parent = size_t(given.Parent(standIn));
    EXPECT_EQ(given.Children(parent).back(), standIn);
    EXPECT_EQ(given.SingleFlexChild(parent), -1);
    const SweepCounts counts = Sweep(cases);
    EXPECT_EQ(counts.hiddenBaselineTrees, 1);
}

// Trees of wider sweeps that once laid out apart from the peer (auto
// margins in right-to-left rows; the line of a baseline row sized through an
// item it does not align by baseline), laid out on every run.
TEST_F(FlexLayoutDifferential, TreesOnceApartMatchThePeer)
{
    std::vector<FlexCase> cases;
    for (const uint32_t seed : {227u, 2882u, 1592592641u, 1592593363u, 1592595498u, 1592595547u, 1592597593u, 7778701u}) {
        TreeMaker maker(seed);
        cases.push_back(maker.Case(seed));
    }
    Sweep(cases);
}

} // namespace
} // namespace flex_layout_differential_test
