// The flex layout library over arbitrary bytes: a tree of up to 64 nodes
// whose every style property comes from the input (finite numbers only),
// laid out in an owner the input sizes (or leaves unbounded), laid out
// again after one change; in a sized owner no result of a displayed node
// may be NaN (a node that is not displayed, below a wrap-reverse parent,
// has an undefined position, as in the peer library), and the run must end.
#include "Files/UI/FlexLayout/FlexLayout.h"

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

class Bytes {
public:
    Bytes(const uint8_t* d, size_t n) : d_(d), n_(n) {}
    uint8_t U8() { return i_ < n_ ? d_[i_++] : 0; }
    bool More() const { return i_ < n_; }
    // A finite number between -50 and 400, in quarter steps.
    float Number()
    {
        const float quarters = float(int(U8()) * 2 - 100) / 4.0f;
        return quarters + float(U8() % 3) * 50.0f;
    }
    FlexValue Length(bool autoAllowed)
    {
        const uint8_t u = U8() % (autoAllowed ? 4 : 3);
        if (u == FLEX_UNIT_AUTO) return {FlexLayout_Undefined(), FLEX_UNIT_AUTO};
        if (u == FLEX_UNIT_UNDEFINED) return {FlexLayout_Undefined(), FLEX_UNIT_UNDEFINED};
        return {Number(), FlexUnit(u)};
    }

private:
    const uint8_t* d_;
    size_t n_;
    size_t i_ = 0;
};

FlexSize Measure(FlexNode*, float width, FlexMeasureMode wm, float height, FlexMeasureMode hm)
{
    const float w = wm == FLEX_MEASURE_UNDEFINED ? 37.0f : wm == FLEX_MEASURE_EXACTLY ? width : std::fmin(width, 37.0f);
    const float h = hm == FLEX_MEASURE_UNDEFINED ? 13.0f : hm == FLEX_MEASURE_EXACTLY ? height : std::fmin(height, 13.0f);
    return {w, h};
}

void Style(FlexNode* n, Bytes& in)
{
    const int ops = in.U8() % 12;
    for (int k = 0; k < ops; ++k) {
        // Every read is its own statement: the order in which a call's
        // arguments are evaluated differs between compilers, and an input
        // must build the same tree in the fuzzer as in the replay.
        const int op = in.U8() % 26;
        switch (op) {
        case 0: FlexLayout_SetDirection(n, FlexDirection(in.U8() % FLEX_DIRECTION_COUNT)); break;
        case 1: FlexLayout_SetFlexDirection(n, FlexFlow(in.U8() % FLEX_FLOW_COUNT)); break;
        case 2: FlexLayout_SetJustifyContent(n, FlexJustify(in.U8() % FLEX_JUSTIFY_COUNT)); break;
        case 3: FlexLayout_SetAlignContent(n, FlexAlign(in.U8() % FLEX_ALIGN_COUNT)); break;
        case 4: FlexLayout_SetAlignItems(n, FlexAlign(in.U8() % FLEX_ALIGN_COUNT)); break;
        case 5: FlexLayout_SetAlignSelf(n, FlexAlign(in.U8() % FLEX_ALIGN_COUNT)); break;
        case 6: FlexLayout_SetPositionType(n, FlexPositionType(in.U8() % FLEX_POSITION_TYPE_COUNT)); break;
        case 7: FlexLayout_SetFlexWrap(n, FlexWrap(in.U8() % FLEX_WRAP_COUNT)); break;
        case 8: FlexLayout_SetDisplay(n, FlexDisplay(in.U8() % FLEX_DISPLAY_COUNT)); break;
        case 9: FlexLayout_SetFlex(n, in.Number() / 50); break;
        case 10: FlexLayout_SetFlexGrow(n, std::fabs(in.Number()) / 50); break;
        case 11: FlexLayout_SetFlexShrink(n, std::fabs(in.Number()) / 50); break;
        case 12: FlexLayout_SetFlexBasis(n, in.Length(true)); break;
        case 13: FlexLayout_SetAspectRatio(n, std::fabs(in.Number()) / 50); break;
        case 14: {
            const int d = in.U8() % 2;
            FlexLayout_SetSize(n, d, in.Length(true));
            break;
        }
        case 15: {
            const int d = in.U8() % 2;
            FlexLayout_SetMinSize(n, d, in.Length(false));
            break;
        }
        case 16: {
            const int d = in.U8() % 2;
            FlexLayout_SetMaxSize(n, d, in.Length(false));
            break;
        }
        case 17: {
            const FlexEdge e = FlexEdge(in.U8() % FLEX_EDGE_COUNT);
            FlexLayout_SetMargin(n, e, in.Length(true));
            break;
        }
        case 18: {
            const FlexEdge e = FlexEdge(in.U8() % FLEX_EDGE_COUNT);
            FlexLayout_SetPadding(n, e, in.Length(false));
            break;
        }
        case 19: {
            const FlexEdge e = FlexEdge(in.U8() % FLEX_EDGE_COUNT);
            FlexLayout_SetPosition(n, e, in.Length(false));
            break;
        }
        case 20: {
            const FlexEdge e = FlexEdge(in.U8() % FLEX_EDGE_COUNT);
            FlexLayout_SetBorder(n, e, std::fabs(in.Number()));
            break;
        }
        case 21: {
            const FlexGutter g = FlexGutter(in.U8() % FLEX_GUTTER_COUNT);
            FlexLayout_SetGap(n, g, in.Length(false));
            break;
        }
        case 23:
            if (FlexLayout_ChildCount(n) == 0) FlexLayout_SetMeasureFunc(n, Measure);
            break;
        default: break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) return 0;
    Bytes in(data, size);
    FlexLayout_SetPointScaleFactor(float(in.U8() % 3));
    std::vector<FlexNode*> nodes;
    nodes.push_back(FlexLayout_NodeNew());
    Style(nodes[0], in);
    while (in.More() && nodes.size() < 64) {
        FlexNode* parent = nodes[in.U8() % nodes.size()];
        FlexNode* child = FlexLayout_NodeNew();
        nodes.push_back(child);
        // A parent with a measure callback takes no children: the child
        // stays a root of its own.
        FlexLayout_InsertChild(parent, child, FlexLayout_ChildCount(parent));
        Style(child, in);
    }
    const float width = in.U8() % 2 ? FlexLayout_Undefined() : std::fabs(in.Number());
    const float height = in.U8() % 2 ? FlexLayout_Undefined() : std::fabs(in.Number());
    for (int pass = 0; pass < 2; ++pass) {
        FlexLayout_CalculateLayout(nodes[0], width, height, FLEX_DIRECTION_LTR);
        for (FlexNode* n : nodes) {
            FlexNode* root = n;
            bool displayed = true;
            for (; FlexLayout_GetParent(root); root = FlexLayout_GetParent(root))
                displayed = displayed && FlexLayout_GetDisplay(root) != FLEX_DISPLAY_NONE;
            if (!displayed) continue;
            if (root != nodes[0] || std::isnan(width) || std::isnan(height)) continue;
            if (std::isnan(FlexLayout_LayoutLeft(n)) || std::isnan(FlexLayout_LayoutTop(n)) || std::isnan(FlexLayout_LayoutWidth(n)) ||
                std::isnan(FlexLayout_LayoutHeight(n))) {
                std::fprintf(stderr, "NaN in pass %d at node %d of %d: %g %g %g %g (owner %g x %g)\n", pass,
                             int(std::find(nodes.begin(), nodes.end(), n) - nodes.begin()), int(nodes.size()), FlexLayout_LayoutLeft(n), FlexLayout_LayoutTop(n),
                             FlexLayout_LayoutWidth(n), FlexLayout_LayoutHeight(n), width, height);
                std::abort();
            }
        }
        // One leaf's width changes: its path is laid out again.
        FlexLayout_SetSize(nodes.back(), 0, {float(in.U8()), FLEX_UNIT_POINT});
    }
    for (FlexNode* n : nodes) FlexLayout_NodeFree(n);
    FlexLayout_SetPointScaleFactor(1.0f);
    return 0;
}
