// The flex layout peer: trees given as JSON text (the format of
// tests/peers/yoga/layout.mjs) laid out by our library and, in one node
// process for a whole batch, by the peer library.
#pragma once

#include "Files/UI/FlexLayout/FlexLayout.h"
#include "tests/support/Command.h"
#include "tests/support/TestFolder.h"

#include <json-c/json.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct FlexBox {
    float left, top, width, height;
};

// One layout problem for the peer. The name is for the caller's messages and is not sent.
struct FlexCase {
    std::string name;
    float scale = 1.0f;
    // NAN stands for an owner size that is not defined, and FlexPeer_CaseJson writes it as null.
    float ownerWidth = NAN;
    float ownerHeight = NAN;
    int direction = FLEX_DIRECTION_LTR;
    // Pasted unchanged into the batch's JSON, so one malformed tree spoils the input for all cases
    // of that batch.
    std::string tree; // JSON text of the root node
};

// The measure callback both sides share: a block of text of a natural size
// that keeps its area when it is narrowed.
inline FlexSize FlexPeer_Measure(FlexNode* node, float width, FlexMeasureMode wm, float height, FlexMeasureMode hm)
{
    // The context must point at two floats, width then height, which FlexPeerTree::Build sets
    // together with this callback.
    const float* natural = static_cast<const float*>(FlexLayout_NodeGetContext(node));
    const double nw = natural[0], nh = natural[1];
    // A natural size of 100 by 20 with at most 50 of width gives w = 50 and h = 20 * 100 / 50 =
    // 40; a height of at most 30 then cuts h to 30. The script kPeerMeasure in the game test
    // follows the same steps, so a change here has to be made there as well.
    double w = nw;
    if (wm == FLEX_MEASURE_EXACTLY) w = width;
    else if (wm == FLEX_MEASURE_AT_MOST) w = std::fmin(width, nw);
    // A width of zero keeps the natural height, which avoids a division by zero.
    double h = w > 0 ? nh * nw / w : nh;
    if (hm == FLEX_MEASURE_EXACTLY) h = height;
    else if (hm == FLEX_MEASURE_AT_MOST) h = std::fmin(height, h);
    return {static_cast<float>(w), static_cast<float>(h)};
}

// Builds a tree of our library's nodes from JSON and owns both the nodes and the natural sizes
// they point at. It does not calculate a layout; the caller does that on Root() before asking for
// Boxes().
class FlexPeerTree {
public:
    explicit FlexPeerTree(const std::string& json)
    {
        json_object* obj = json_tokener_parse(json.c_str());
        // Text that does not parse leaves the root null and the node list empty, so callers should
        // check Root() before using it.
        if (obj) root_ = Build(obj);
        json_object_put(obj);
    }
    ~FlexPeerTree()
    {
        // The list holds every node of the tree, so this counts on FlexLayout_NodeFree releasing
        // one node without its children; otherwise a child would be freed twice. The natural sizes
        // go last because nodes hold pointers to them.
        for (FlexNode* n : nodes_) FlexLayout_NodeFree(n);
        for (float* m : measures_) delete[] m;
    }
    // A copy would free the same nodes and arrays a second time.
    FlexPeerTree(const FlexPeerTree&) = delete;
    FlexPeerTree& operator=(const FlexPeerTree&) = delete;

    FlexNode* Root() const { return root_; }
    const std::vector<FlexNode*>& Nodes() const { return nodes_; } // pre-order

    // One box per entry of Nodes(), in the same order, so the result can go straight to
    // FlexPeer_Compare. The values mean something only after a layout calculation on the root.
    std::vector<FlexBox> Boxes() const
    {
        std::vector<FlexBox> out;
        for (FlexNode* n : nodes_)
            out.push_back({FlexLayout_LayoutLeft(n), FlexLayout_LayoutTop(n), FlexLayout_LayoutWidth(n),
                           FlexLayout_LayoutHeight(n)});
        return out;
    }

private:
    static FlexValue Length(json_object* a)
    {
        // The unit number is cast as it is, so the trees must use the numeric values of FlexUnit.
        return {static_cast<float>(json_object_get_double(json_object_array_get_idx(a, 0))),
                static_cast<FlexUnit>(json_object_get_int(json_object_array_get_idx(a, 1)))};
    }

    FlexNode* Build(json_object* spec)
    {
        FlexNode* node = FlexLayout_NodeNew();
        // Added before the recursion into the children, which is what makes Nodes() pre-order and
        // lets index i match the peer's box i.
        nodes_.push_back(node);
        json_object* s = nullptr;
        if (json_object_object_get_ex(spec, "s", &s)) {
            json_object_object_foreach(s, key, v)
            {
                const std::string k = key;
                const int i = json_object_get_int(v);
                const float f = static_cast<float>(json_object_get_double(v));
                // Enum numbers are cast without a range check, so a tree must hold valid values. A
                // key that matches no branch has no effect on the node.
                if (k == "fd") FlexLayout_SetFlexDirection(node, static_cast<FlexFlow>(i));
                else if (k == "jc") FlexLayout_SetJustifyContent(node, static_cast<FlexJustify>(i));
                else if (k == "ai") FlexLayout_SetAlignItems(node, static_cast<FlexAlign>(i));
                else if (k == "as") FlexLayout_SetAlignSelf(node, static_cast<FlexAlign>(i));
                else if (k == "ac") FlexLayout_SetAlignContent(node, static_cast<FlexAlign>(i));
                else if (k == "pt") FlexLayout_SetPositionType(node, static_cast<FlexPositionType>(i));
                else if (k == "fw") FlexLayout_SetFlexWrap(node, static_cast<FlexWrap>(i));
                else if (k == "dp") FlexLayout_SetDisplay(node, static_cast<FlexDisplay>(i));
                else if (k == "dir") FlexLayout_SetDirection(node, static_cast<FlexDirection>(i));
                else if (k == "fl") FlexLayout_SetFlex(node, f);
                else if (k == "fg") FlexLayout_SetFlexGrow(node, f);
                else if (k == "fs") FlexLayout_SetFlexShrink(node, f);
                else if (k == "ar") FlexLayout_SetAspectRatio(node, f);
                else if (k == "fb") FlexLayout_SetFlexBasis(node, Length(v));
                else if (k == "w") FlexLayout_SetSize(node, 0, Length(v));
                else if (k == "h") FlexLayout_SetSize(node, 1, Length(v));
                else if (k == "minw") FlexLayout_SetMinSize(node, 0, Length(v));
                else if (k == "maxw") FlexLayout_SetMaxSize(node, 0, Length(v));
                else if (k == "minh") FlexLayout_SetMinSize(node, 1, Length(v));
                else if (k == "maxh") FlexLayout_SetMaxSize(node, 1, Length(v));
                else if (k == "mg" || k == "pd" || k == "ps" || k == "bd" || k == "gp") {
                    for (size_t e = 0; e < json_object_array_length(v); e++) {
                        json_object* row = json_object_array_get_idx(v, e);
                        const int edge = json_object_get_int(json_object_array_get_idx(row, 0));
                        const float value = static_cast<float>(json_object_get_double(json_object_array_get_idx(row, 1)));
                        // A row of two entries is in points. [0, 10] sets 10 points on edge 0,
                        // while [0, 10, 2] passes unit 2 along with the value.
                        const FlexUnit unit = json_object_array_length(row) > 2
                                                  ? static_cast<FlexUnit>(json_object_get_int(json_object_array_get_idx(row, 2)))
                                                  : FLEX_UNIT_POINT;
                        if (k == "mg") FlexLayout_SetMargin(node, static_cast<FlexEdge>(edge), {value, unit});
                        else if (k == "pd") FlexLayout_SetPadding(node, static_cast<FlexEdge>(edge), {value, unit});
                        else if (k == "ps") FlexLayout_SetPosition(node, static_cast<FlexEdge>(edge), {value, unit});
                        else if (k == "bd") FlexLayout_SetBorder(node, static_cast<FlexEdge>(edge), value);
                        else FlexLayout_SetGap(node, static_cast<FlexGutter>(edge), {value, unit});
                    }
                }
            }
        }
        json_object* m = nullptr;
        if (json_object_object_get_ex(spec, "m", &m)) {
            // Allocated on its own rather than stored by value in the vector, because the node
            // keeps the address and a growing vector would move its elements.
            float* natural = new float[2]{static_cast<float>(json_object_get_double(json_object_array_get_idx(m, 0))),
                                          static_cast<float>(json_object_get_double(json_object_array_get_idx(m, 1)))};
            measures_.push_back(natural);
            FlexLayout_NodeSetContext(node, natural);
            FlexLayout_SetMeasureFunc(node, FlexPeer_Measure);
        }
        json_object* c = nullptr;
        if (json_object_object_get_ex(spec, "c", &c)) {
            // Each child is built with its whole subtree before it is inserted at its index, so
            // siblings keep their order from the JSON.
            for (size_t i = 0; i < json_object_array_length(c); i++)
                FlexLayout_InsertChild(node, Build(json_object_array_get_idx(c, i)), i);
        }
        return node;
    }

    FlexNode* root_ = nullptr;
    std::vector<FlexNode*> nodes_;
    std::vector<float*> measures_;
};

inline std::string FlexPeer_Dir() { return std::string(VANTOR_SOURCE_DIR) + "/tests/peers/yoga"; }

// Whether node and the installed peer are there ("" if so, else why not).
inline std::string FlexPeer_Missing()
{
    int status = 0;
    // The command's output is thrown away, and only its exit status tells whether the shell can
    // find node.
    Command_Output("command -v node >/dev/null 2>&1", &status);
    if (status != 0) return "node is not installed";
    // Opening the package's manifest is enough to tell that it is installed, without starting a
    // node process.
    std::ifstream probe(FlexPeer_Dir() + "/node_modules/yoga-layout/package.json");
    if (!probe) return "the peer is not installed (tools/install-deps.sh runs npm ci in tests/peers/yoga)";
    return "";
}

inline std::string FlexPeer_Number(float v)
{
    // JSON has no NaN, so an undefined size travels as null.
    if (std::isnan(v)) return "null";
    std::ostringstream s;
    s.precision(9);
    s << v;
    return s.str();
}

inline std::string FlexPeer_CaseJson(const FlexCase& c)
{
    // An owner 100 wide with no height and direction 1 at scale 1 starts as
    // {"scale":1,"owner":[100,null,1], followed by the tree.
    return "{\"scale\":" + FlexPeer_Number(c.scale) + ",\"owner\":[" + FlexPeer_Number(c.ownerWidth) + "," +
           FlexPeer_Number(c.ownerHeight) + "," + std::to_string(c.direction) + "],\"tree\":" + c.tree + "}";
}

// The peer's boxes for each case, in pre-order; empty on failure.
inline std::vector<std::vector<FlexBox>> FlexPeer_Layout(const std::vector<FlexCase>& cases)
{
    const std::string in = TestFolder_TempFile("flex-peer-in.json");
    {
        // The inner block closes the stream, which flushes the file before the command below reads
        // it.
        std::ofstream f(in);
        f << "{\"cases\":[";
        for (size_t i = 0; i < cases.size(); i++) f << (i ? "," : "") << FlexPeer_CaseJson(cases[i]);
        f << "]}";
    }
    int status = 0;
    const std::string out = Command_Output("cd '" + FlexPeer_Dir() + "' && node layout.mjs < '" + in + "'", &status);
    // Removed whatever the status was, since the command has finished reading by now.
    std::remove(in.c_str());
    std::vector<std::vector<FlexBox>> result;
    json_object* obj = json_tokener_parse(out.c_str());
    json_object* results = nullptr;
    // A failed command, output that is not JSON, or JSON without results all leave the list empty.
    // Callers compare its size with the number of cases to notice this.
    if (status == 0 && obj && json_object_object_get_ex(obj, "results", &results)) {
        for (size_t i = 0; i < json_object_array_length(results); i++) {
            json_object* boxes = json_object_array_get_idx(results, i);
            std::vector<FlexBox> row;
            for (size_t j = 0; j < json_object_array_length(boxes); j++) {
                json_object* b = json_object_array_get_idx(boxes, j);
                // json-c returns a null pointer both for a JSON null and for an index past the
                // end, and either one becomes NAN.
                auto at = [&](int k) {
                    json_object* v = json_object_array_get_idx(b, k);
                    return v ? static_cast<float>(json_object_get_double(v)) : NAN;
                };
                row.push_back({at(0), at(1), at(2), at(3)});
            }
            result.push_back(row);
        }
    }
    // Releases the whole parsed answer at once; results, boxes and b are borrowed from it and must
    // not be released separately.
    json_object_put(obj);
    return result;
}

// The first box that differs by more than the tolerance, as text; "" when
// all agree.
inline std::string FlexPeer_Compare(const std::vector<FlexBox>& ours, const std::vector<FlexBox>& peer, float tolerance)
{
    // Checked first because the loop below indexes peer by positions of ours.
    if (ours.size() != peer.size())
        return "node count " + std::to_string(ours.size()) + " against " + std::to_string(peer.size());
    auto differs = [&](float a, float b) {
        // A comparison with NaN is false, so without this line a NaN against a real number would
        // pass as equal. Two NaNs agree. With a tolerance of 0.5, 10 against 10.5 agrees and 10
        // against 10.75 differs.
        if (std::isnan(a) || std::isnan(b)) return std::isnan(a) != std::isnan(b);
        return std::fabs(a - b) > tolerance;
    };
    for (size_t i = 0; i < ours.size(); i++) {
        const FlexBox& a = ours[i];
        const FlexBox& b = peer[i];
        if (differs(a.left, b.left) || differs(a.top, b.top) || differs(a.width, b.width) || differs(a.height, b.height)) {
            std::ostringstream s;
            // The index is the pre-order position, so node 3 here is the node named n3 in the game
            // test.
            s << "node " << i << ": ours {" << a.left << ", " << a.top << ", " << a.width << ", " << a.height << "} peer {"
              << b.left << ", " << b.top << ", " << b.width << ", " << b.height << "}";
            return s.str();
        }
    }
    return "";
}
