// Flex-box layout: style records, the layout algorithm, its cache and the
// rounding to the point grid.
//
// Sizes travel with a sizing mode: "stretch" (exactly this size), "fit" (at
// most this size) and "max content" (no limit; the size is NaN). The numbers
// of the modes are those the measure callbacks get.
#include "Files/UI/FlexLayout/FlexLayout.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// NaN stands for "no value" throughout. It survives arithmetic, so an unlimited width minus a
// margin is still unlimited. It also makes every ordinary comparison false, itself included, which
// is why tests go through IsUndef and IsDef instead of ==.
constexpr float kUndefined = std::numeric_limits<float>::quiet_NaN();

// The numbers are part of the contract: MeasureCall casts a Mode straight to the public measure
// mode, so changing a value here changes what the callbacks are told.
enum Mode : uint8_t { MODE_MAX_CONTENT = 0, MODE_STRETCH = 1, MODE_FIT = 2 };
// The values double as indices into the four-element position, margin, border and padding arrays
// of Layout.
enum Physical : uint8_t { PE_LEFT = 0, PE_TOP = 1, PE_RIGHT = 2, PE_BOTTOM = 3 };
// Indexes the two-element size arrays of Style, Layout and the node. The public size setters
// reduce their argument to the same 0 and 1.
enum Dim : uint8_t { DIM_WIDTH = 0, DIM_HEIGHT = 1 };

// Slots for measure-only results per node. When they are used up the next index restarts at 0, and
// because lookups stop at that index, the older entries drop out together.
constexpr int kMaxCachedMeasurements = 8;

// One remembered question (available sizes and modes) with its answer (computed sizes). The -1
// defaults mark an unfilled entry: CanUseCachedMeasurement refuses any entry whose computed size
// is negative.
struct Cached {
    float availableWidth = -1;
    float availableHeight = -1;
    Mode widthMode = MODE_MAX_CONTENT;
    Mode heightMode = MODE_MAX_CONTENT;
    float computedWidth = -1;
    float computedHeight = -1;
};

// What the setters store, unresolved: percents and autos stay as written until a pass resolves
// them against the owner's sizes, so one style serves under any owner size.
struct Style {
    FlexDirection direction = FLEX_DIRECTION_INHERIT;
    FlexFlow flexDirection = FLEX_FLOW_COLUMN;
    FlexJustify justify = FLEX_JUSTIFY_FLEX_START;
    FlexAlign alignContent = FLEX_ALIGN_FLEX_START;
    FlexAlign alignItems = FLEX_ALIGN_STRETCH;
    FlexAlign alignSelf = FLEX_ALIGN_AUTO;
    FlexPositionType positionType = FLEX_POSITION_RELATIVE;
    FlexWrap wrap = FLEX_WRAP_NO_WRAP;
    FlexDisplay display = FLEX_DISPLAY_FLEX;
    // Shorthand behind the three properties below. A positive value acts as the grow factor and
    // makes an automatic basis 0, a negative one acts as the shrink factor with its sign turned.
    // An explicit flexGrow or flexShrink wins over it.
    float flex = kUndefined;
    float flexGrow = kUndefined;
    float flexShrink = kUndefined;
    float aspectRatio = kUndefined;
    FlexValue flexBasis{kUndefined, FLEX_UNIT_AUTO};
    FlexValue margin[FLEX_EDGE_COUNT];
    FlexValue position[FLEX_EDGE_COUNT];
    FlexValue padding[FLEX_EDGE_COUNT];
    FlexValue border[FLEX_EDGE_COUNT];
    FlexValue gap[FLEX_GUTTER_COUNT];
    FlexValue dimension[2]{{kUndefined, FLEX_UNIT_AUTO}, {kUndefined, FLEX_UNIT_AUTO}};
    FlexValue minDimension[2];
    FlexValue maxDimension[2];

    // Unset entries get the undefined unit, not 0 points. EdgeValue depends on the difference: an
    // undefined left margin falls through to the horizontal and then the all-edges value, while a
    // margin of 0 would stop the search.
    Style()
    {
        for (FlexValue* edges : {margin, position, padding, border})
            for (int i = 0; i < FLEX_EDGE_COUNT; i++) edges[i] = {kUndefined, FLEX_UNIT_UNDEFINED};
        for (FlexValue& g : gap) g = {kUndefined, FLEX_UNIT_UNDEFINED};
        for (int i = 0; i < 2; i++) {
            minDimension[i] = {kUndefined, FLEX_UNIT_UNDEFINED};
            maxDimension[i] = {kUndefined, FLEX_UNIT_UNDEFINED};
        }
    }
};

// Everything a pass computes for one node, along with the caches that let a later pass skip it.
// Assigning a fresh Layout therefore forgets the results and the caches in one step.
struct Layout {
    // Offsets from the parent, indexed by Physical. They are built up in stages: SetPositionOnNode
    // writes margin and inset, the main and cross steps add to that, and rounding comes last.
    float position[4] = {0, 0, 0, 0};
    // The published size. It is copied from measured when a real layout is performed and then
    // rounded, so measuring a node with trial sizes leaves it alone.
    float dimension[2] = {kUndefined, kUndefined};
    float margin[4] = {0, 0, 0, 0};
    float border[4] = {0, 0, 0, 0};
    float padding[4] = {0, 0, 0, 0};
    FlexDirection direction = FLEX_DIRECTION_INHERIT;
    // Set when a line has negative free space left after shrinking, and passed up from children,
    // so a true value may come from a deeper level.
    bool hadOverflow = false;
    uint32_t computedFlexBasisGeneration = 0;
    // Main-axis size before growing and shrinking, without margins. An undefined value makes
    // ComputeFlexBasisForChild work out an explicit basis again; MarkDirtyAndPropagate clears it
    // for that purpose.
    float computedFlexBasis = kUndefined;
    // The pass that last visited this node. A dirty node is visited several times in one pass,
    // first measured and then laid out, and this number keeps the caches filled by the first visit
    // usable in the following ones.
    uint32_t generationCount = 0;
    uint32_t configVersion = 0;
    // The owner direction used last time. A different one invalidates the caches, since a node
    // that inherits its direction would swap left and right.
    FlexDirection lastOwnerDirection = FLEX_DIRECTION_INHERIT;
    // Both the next slot to fill and the number of slots a lookup examines, so setting it to 0
    // empties the cache without touching the entries.
    int nextCachedMeasurementsIndex = 0;
    Cached cachedMeasurements[kMaxCachedMeasurements];
    // The working size of the latest visit, unrounded and without margins. The parent reads it
    // right after LayoutInternal returns, and the next visit with other sizes overwrites it.
    float measured[2] = {kUndefined, kUndefined};
    // The entry of the last performed layout, kept apart from the measurements: for a node with
    // children, a size measured without layout does not prove that the children were positioned.
    Cached cachedLayout;
};

// The one configuration every node lays out with, and the pass counter that
// tells a node visited in this pass from one visited in an earlier one.
struct FlexLayoutState {
    // Grid steps per point: with 2, positions land on multiples of 0.5. A value of 0 turns
    // rounding off, both in the result and in the cache comparison.
    float pointScaleFactor = 1.0f;
    // Raised when the scale changes. Nodes keep the number they were laid out with, so a mismatch
    // drops their caches without walking the trees.
    uint32_t configVersion = 0;
    // Raised once per FlexLayout_CalculateLayout call and handed down through the whole pass.
    uint32_t generation = 0;
};
// Shared by every tree and read and written without a lock, so callers have to serialize layout
// passes and scale changes.
FlexLayoutState g_flex;

} // namespace

// The pointers in both directions are non-owning: freeing a node frees neither its children nor
// its parent. Each side must be updated together with the other, as the insert and remove
// functions do.
struct FlexNode {
    Style style;
    Layout layout;
    void* context = nullptr;
    FlexMeasureFunc measure = nullptr;
    FlexNode* parent = nullptr;
    std::vector<FlexNode*> children;
    // Number of the flex line the node was put on, written by CalculateFlexLine. Step 8 regroups
    // children by it and CalculateBaseline uses it to stay on the first line.
    size_t lineIndex = 0;
    // Invariant: above a dirty node the ancestors are dirty too. MarkDirtyAndPropagate stops at
    // the first dirty node it meets and would leave the root unaware of a change if this did not
    // hold.
    bool dirty = true;
    // The width and height in force for this pass, filled by ProcessDimensions. Definite-size
    // tests read this and not the style, so it has to be filled before the node is sized: by the
    // parent, or by FlexLayout_CalculateLayout for the root.
    FlexValue processed[2]{{kUndefined, FLEX_UNIT_AUTO}, {kUndefined, FLEX_UNIT_AUTO}};
};

namespace {

// ---------------------------------------------------------------- numbers

inline bool IsUndef(float v) { return std::isnan(v); }
inline bool IsDef(float v) { return !std::isnan(v); }

// An undefined operand gives way to the other one, so MaxOrDefined(x, 0) turns "undefined" and
// negative values into 0 in one go. The result is undefined only when both are.
inline float MaxOrDefined(float a, float b)
{
    if (IsDef(a) && IsDef(b)) return a > b ? a : b;
    return IsUndef(a) ? b : a;
}

// The counterpart for upper limits: an undefined limit leaves the other operand as it is.
inline float MinOrDefined(float a, float b)
{
    if (IsDef(a) && IsDef(b)) return a < b ? a : b;
    return IsUndef(a) ? b : a;
}

// Two undefined sizes count as equal, which lets an unlimited request match a cached unlimited
// one. Defined sizes may differ by less than 0.0001 to absorb float error.
inline bool InexactEquals(float a, float b)
{
    if (IsDef(a) && IsDef(b)) return std::fabs(a - b) < 0.0001f;
    return IsUndef(a) && IsUndef(b);
}

// Double version for the rounding code, which keeps double precision until its final result.
inline bool InexactEqualsD(double a, double b)
{
    if (!std::isnan(a) && !std::isnan(b)) return std::fabs(a - b) < 0.0001;
    return std::isnan(a) && std::isnan(b);
}

// Tolerant comparison, used to recognize a min size equal to a max size. For auto and undefined
// the unit alone decides, as the number carries no meaning there.
inline bool ValueEquals(const FlexValue& a, const FlexValue& b)
{
    if (a.unit != b.unit) return false;
    if (a.unit == FLEX_UNIT_UNDEFINED || a.unit == FLEX_UNIT_AUTO) return true;
    return InexactEquals(a.value, b.value);
}

// Exact comparison, used by the setters: even a tiny change of a length has to mark the node
// dirty, so no tolerance is applied.
inline bool SameValue(const FlexValue& a, const FlexValue& b)
{
    if (a.unit != b.unit) return false;
    if (std::isnan(a.value) && std::isnan(b.value)) return true;
    return a.value == b.value;
}

// Turns a style length into points: 50 percent of 200 gives 100. Auto and undefined give an
// undefined result, and so does a percent of an undefined reference, which callers then treat as
// "not set" or as 0.
inline float Resolve(const FlexValue& v, float reference)
{
    switch (v.unit) {
    case FLEX_UNIT_POINT: return v.value;
    case FLEX_UNIT_PERCENT: return v.value * reference * 0.01f;
    default: return kUndefined;
    }
}

inline float OrZero(float v) { return IsUndef(v) ? 0.0f : v; }

// A point or percent length that is NaN or infinite is undefined.
FlexValue Sanitize(FlexValue v)
{
    if (v.unit == FLEX_UNIT_POINT || v.unit == FLEX_UNIT_PERCENT) {
        if (std::isnan(v.value) || std::isinf(v.value)) return {kUndefined, FLEX_UNIT_UNDEFINED};
    } else {
        // Units without a number get a fixed undefined value. Otherwise two autos carrying
        // different leftover numbers would differ in SameValue and dirty the node for nothing.
        v.value = kUndefined;
    }
    return v;
}

// ---------------------------------------------------------------- axes

inline bool IsRow(FlexFlow a) { return a == FLEX_FLOW_ROW || a == FLEX_FLOW_ROW_REVERSE; }
inline bool IsColumn(FlexFlow a) { return !IsRow(a); }
inline Dim DimOf(FlexFlow a) { return IsRow(a) ? DIM_WIDTH : DIM_HEIGHT; }

// The edge items start from along an already resolved axis; layout positions are first written on
// this edge. For a reversed row it is the right one, and SetChildTrailingPosition later derives
// the left.
inline Physical FlexStartEdge(FlexFlow a)
{
    switch (a) {
    case FLEX_FLOW_COLUMN: return PE_TOP;
    case FLEX_FLOW_COLUMN_REVERSE: return PE_BOTTOM;
    case FLEX_FLOW_ROW: return PE_LEFT;
    default: return PE_RIGHT;
    }
}

// The edge opposite to FlexStartEdge for the same axis.
inline Physical FlexEndEdge(FlexFlow a)
{
    switch (a) {
    case FLEX_FLOW_COLUMN: return PE_BOTTOM;
    case FLEX_FLOW_COLUMN_REVERSE: return PE_TOP;
    case FLEX_FLOW_ROW: return PE_RIGHT;
    default: return PE_LEFT;
    }
}

// The start edge by writing direction, whatever the item order. In a left-to-right reversed row
// the flex start is right but the inline start is still left; insets and relative offsets follow
// this one.
inline Physical InlineStartEdge(FlexFlow a, FlexDirection d)
{
    if (IsRow(a)) return d == FLEX_DIRECTION_RTL ? PE_RIGHT : PE_LEFT;
    return PE_TOP;
}

inline Physical InlineEndEdge(FlexFlow a, FlexDirection d)
{
    if (IsRow(a)) return d == FLEX_DIRECTION_RTL ? PE_LEFT : PE_RIGHT;
    return PE_BOTTOM;
}

// Applies the writing direction to a flow: right to left swaps the two rows and leaves columns
// alone. Call it once, on the style value; a second call on the result would swap the rows back.
inline FlexFlow ResolveFlow(FlexFlow a, FlexDirection d)
{
    if (d == FLEX_DIRECTION_RTL) {
        if (a == FLEX_FLOW_ROW) return FLEX_FLOW_ROW_REVERSE;
        if (a == FLEX_FLOW_ROW_REVERSE) return FLEX_FLOW_ROW;
    }
    return a;
}

// The axis across the given one. Across a column lies a row that follows the writing direction, so
// in right-to-left text the cross axis of a column is a reversed row. Wrap-reverse is not
// expressed here; it is mirrored at the end of the layout.
inline FlexFlow CrossFlow(FlexFlow a, FlexDirection d)
{
    return IsColumn(a) ? ResolveFlow(FLEX_FLOW_ROW, d) : FLEX_FLOW_COLUMN;
}

// Reversed axes have their positions computed from the right or bottom edge, so left or top must
// be derived afterwards from the final sizes.
inline bool NeedsTrailingPosition(FlexFlow a)
{
    return a == FLEX_FLOW_ROW_REVERSE || a == FLEX_FLOW_COLUMN_REVERSE;
}

// ---------------------------------------------------------------- edges

inline bool Defined(const FlexValue& v) { return v.unit != FLEX_UNIT_UNDEFINED; }

// The style value that decides a physical edge: start and end (by the
// direction) before left and right, then the axis pair, then all edges.
const FlexValue& EdgeValue(const FlexValue* e, Physical edge, FlexDirection d)
{
    // Auto counts as defined and ends the search. For example, with all edges at 10 and horizontal
    // at 4, the left and right edges give 4 while top and bottom give 10. The returned reference
    // points into the node's style.
    switch (edge) {
    case PE_LEFT:
        if (d == FLEX_DIRECTION_LTR && Defined(e[FLEX_EDGE_START])) return e[FLEX_EDGE_START];
        if (d == FLEX_DIRECTION_RTL && Defined(e[FLEX_EDGE_END])) return e[FLEX_EDGE_END];
        if (Defined(e[FLEX_EDGE_LEFT])) return e[FLEX_EDGE_LEFT];
        if (Defined(e[FLEX_EDGE_HORIZONTAL])) return e[FLEX_EDGE_HORIZONTAL];
        return e[FLEX_EDGE_ALL];
    case PE_RIGHT:
        if (d == FLEX_DIRECTION_LTR && Defined(e[FLEX_EDGE_END])) return e[FLEX_EDGE_END];
        if (d == FLEX_DIRECTION_RTL && Defined(e[FLEX_EDGE_START])) return e[FLEX_EDGE_START];
        if (Defined(e[FLEX_EDGE_RIGHT])) return e[FLEX_EDGE_RIGHT];
        if (Defined(e[FLEX_EDGE_HORIZONTAL])) return e[FLEX_EDGE_HORIZONTAL];
        return e[FLEX_EDGE_ALL];
    case PE_TOP:
        if (Defined(e[FLEX_EDGE_TOP])) return e[FLEX_EDGE_TOP];
        if (Defined(e[FLEX_EDGE_VERTICAL])) return e[FLEX_EDGE_VERTICAL];
        return e[FLEX_EDGE_ALL];
    default:
        if (Defined(e[FLEX_EDGE_BOTTOM])) return e[FLEX_EDGE_BOTTOM];
        if (Defined(e[FLEX_EDGE_VERTICAL])) return e[FLEX_EDGE_VERTICAL];
        return e[FLEX_EDGE_ALL];
    }
}

// An auto margin counts as 0 here; its share of the free space is handed out by the alignment
// steps. Callers commonly pass a width even for top and bottom, so vertical percents follow the
// width too.
inline float Margin(const FlexNode* n, Physical edge, FlexDirection d, float widthSize)
{
    return OrZero(Resolve(EdgeValue(n->style.margin, edge, d), widthSize));
}
// The flex variants follow the item order, the inline variants below the writing direction. They
// differ on reversed rows and reversed columns, so they are not interchangeable.
inline float FlexStartMargin(const FlexNode* n, FlexFlow a, FlexDirection d, float w) { return Margin(n, FlexStartEdge(a), d, w); }
inline float FlexEndMargin(const FlexNode* n, FlexFlow a, FlexDirection d, float w) { return Margin(n, FlexEndEdge(a), d, w); }
inline float InlineStartMargin(const FlexNode* n, FlexFlow a, FlexDirection d, float w) { return Margin(n, InlineStartEdge(a, d), d, w); }
inline float InlineEndMargin(const FlexNode* n, FlexFlow a, FlexDirection d, float w) { return Margin(n, InlineEndEdge(a, d), d, w); }

// The total does not depend on the direction, so it is taken left to right.
inline float MarginForAxis(const FlexNode* n, FlexFlow a, float widthSize)
{
    return InlineStartMargin(n, a, FLEX_DIRECTION_LTR, widthSize) + InlineEndMargin(n, a, FLEX_DIRECTION_LTR, widthSize);
}

// The direction matters because a start or end margin may be the one that decides the edge: a
// start margin of auto is on the left in left-to-right text and on the right otherwise.
inline bool FlexStartMarginIsAuto(const FlexNode* n, FlexFlow a, FlexDirection d)
{
    return EdgeValue(n->style.margin, FlexStartEdge(a), d).unit == FLEX_UNIT_AUTO;
}
inline bool FlexEndMarginIsAuto(const FlexNode* n, FlexFlow a, FlexDirection d)
{
    return EdgeValue(n->style.margin, FlexEndEdge(a), d).unit == FLEX_UNIT_AUTO;
}

// Percents are taken of 0 and so contribute nothing; negative and undefined borders become 0 as
// well.
inline float Border(const FlexNode* n, Physical edge, FlexDirection d)
{
    return MaxOrDefined(Resolve(EdgeValue(n->style.border, edge, d), 0.0f), 0.0f);
}
// Percents follow the given width on all four edges. Negative and undefined paddings become 0, so
// the padding and border total can serve as a lower size limit.
inline float Padding(const FlexNode* n, Physical edge, FlexDirection d, float widthSize)
{
    return MaxOrDefined(Resolve(EdgeValue(n->style.padding, edge, d), widthSize), 0.0f);
}
inline float FlexStartBorder(const FlexNode* n, FlexFlow a, FlexDirection d) { return Border(n, FlexStartEdge(a), d); }
inline float FlexEndBorder(const FlexNode* n, FlexFlow a, FlexDirection d) { return Border(n, FlexEndEdge(a), d); }
inline float InlineStartBorder(const FlexNode* n, FlexFlow a, FlexDirection d) { return Border(n, InlineStartEdge(a, d), d); }
inline float InlineEndBorder(const FlexNode* n, FlexFlow a, FlexDirection d) { return Border(n, InlineEndEdge(a, d), d); }
inline float InlineStartPadding(const FlexNode* n, FlexFlow a, FlexDirection d, float w) { return Padding(n, InlineStartEdge(a, d), d, w); }
inline float InlineEndPadding(const FlexNode* n, FlexFlow a, FlexDirection d, float w) { return Padding(n, InlineEndEdge(a, d), d, w); }

inline float FlexStartPaddingAndBorder(const FlexNode* n, FlexFlow a, FlexDirection d, float w)
{
    return Padding(n, FlexStartEdge(a), d, w) + Border(n, FlexStartEdge(a), d);
}
inline float FlexEndPaddingAndBorder(const FlexNode* n, FlexFlow a, FlexDirection d, float w)
{
    return Padding(n, FlexEndEdge(a), d, w) + Border(n, FlexEndEdge(a), d);
}

// The smallest outer size a box can have on the axis. BoundAxis uses it as a floor and the inner
// size is the outer size less this amount.
inline float PaddingAndBorderForAxis(const FlexNode* n, FlexFlow a, FlexDirection d, float widthSize)
{
    return InlineStartPadding(n, a, d, widthSize) + InlineStartBorder(n, a, d) + InlineEndPadding(n, a, d, widthSize) +
           InlineEndBorder(n, a, d);
}

// Asks whether an inset was given, not whether it resolves: a percent of an unknown size still
// counts as given, and PositionAt then yields 0 for it.
inline bool PositionDefined(const FlexNode* n, Physical edge, FlexDirection d)
{
    return Defined(EdgeValue(n->style.position, edge, d));
}
inline float PositionAt(const FlexNode* n, Physical edge, FlexDirection d, float axisSize)
{
    return OrZero(Resolve(EdgeValue(n->style.position, edge, d), axisSize));
}

// Tests the style slots that can reach the left or right edge without regard to direction.
// LayoutAbsoluteDescendants uses the answer to decide which box an absolute child's offset is
// relative to.
inline bool HorizontalInsetsDefined(const FlexNode* n)
{
    const FlexValue* p = n->style.position;
    return Defined(p[FLEX_EDGE_LEFT]) || Defined(p[FLEX_EDGE_RIGHT]) || Defined(p[FLEX_EDGE_ALL]) ||
           Defined(p[FLEX_EDGE_HORIZONTAL]) || Defined(p[FLEX_EDGE_START]) || Defined(p[FLEX_EDGE_END]);
}
inline bool VerticalInsetsDefined(const FlexNode* n)
{
    const FlexValue* p = n->style.position;
    return Defined(p[FLEX_EDGE_TOP]) || Defined(p[FLEX_EDGE_BOTTOM]) || Defined(p[FLEX_EDGE_ALL]) ||
           Defined(p[FLEX_EDGE_VERTICAL]);
}

inline float GapForAxis(const FlexNode* n, FlexFlow a, float ownerSize)
{
    // Items along a row are separated by the gap between columns, items along a column by the gap
    // between rows; the general gap stands in for either. Negative gaps and percents of an unknown
    // size become 0.
    const FlexValue& g = IsRow(a) ? (Defined(n->style.gap[FLEX_GUTTER_COLUMN]) ? n->style.gap[FLEX_GUTTER_COLUMN]
                                                                             : n->style.gap[FLEX_GUTTER_ALL])
                                  : (Defined(n->style.gap[FLEX_GUTTER_ROW]) ? n->style.gap[FLEX_GUTTER_ROW]
                                                                          : n->style.gap[FLEX_GUTTER_ALL]);
    return MaxOrDefined(Resolve(g, ownerSize), 0.0f);
}

// ---------------------------------------------------------------- node facts

FlexDirection ResolveDirection(const FlexNode* n, FlexDirection ownerDirection)
{
    // Inheriting from an owner that has no direction itself ends at left to right, so the layout
    // code can rely on a concrete direction below this point.
    if (n->style.direction == FLEX_DIRECTION_INHERIT)
        return ownerDirection > FLEX_DIRECTION_INHERIT ? ownerDirection : FLEX_DIRECTION_LTR;
    return n->style.direction;
}

// A node without a parent has no free space to share and does not flex. With flex 2 and no
// explicit grow factor the result is 2; an explicit grow factor of 0 beats that flex.
float ResolveFlexGrow(const FlexNode* n)
{
    if (!n->parent) return 0.0f;
    if (IsDef(n->style.flexGrow)) return n->style.flexGrow;
    if (IsDef(n->style.flex) && n->style.flex > 0.0f) return n->style.flex;
    return 0.0f;
}

// Only a negative flex supplies a shrink factor: -1 gives 1, while a flex of 1 gives 0.
float ResolveFlexShrink(const FlexNode* n)
{
    if (!n->parent) return 0.0f;
    if (IsDef(n->style.flexShrink)) return n->style.flexShrink;
    if (IsDef(n->style.flex) && n->style.flex < 0.0f) return -n->style.flex;
    return 0.0f;
}

bool IsFlexible(const FlexNode* n)
{
    return n->style.positionType != FLEX_POSITION_ABSOLUTE && (ResolveFlexGrow(n) != 0 || ResolveFlexShrink(n) != 0);
}

// An explicit basis wins. A positive flex starts from 0, so siblings share the whole size by their
// factors; otherwise the basis is left automatic and the width, height or content decides.
FlexValue ProcessedFlexBasis(const FlexNode* n)
{
    const FlexValue& b = n->style.flexBasis;
    if (b.unit != FLEX_UNIT_AUTO && b.unit != FLEX_UNIT_UNDEFINED) return b;
    if (IsDef(n->style.flex) && n->style.flex > 0.0f) return {0.0f, FLEX_UNIT_POINT};
    return {kUndefined, FLEX_UNIT_AUTO};
}

// A max size equal to the min size fixes the size.
void ProcessDimensions(FlexNode* n)
{
    for (int d = 0; d < 2; d++) {
        // With a width of auto and both limits at 100 the node counts as exactly 100 wide, which
        // spares it a measurement. The first test keeps two undefined limits from matching each
        // other.
        if (Defined(n->style.maxDimension[d]) && ValueEquals(n->style.maxDimension[d], n->style.minDimension[d]))
            n->processed[d] = n->style.maxDimension[d];
        else
            n->processed[d] = n->style.dimension[d];
    }
}

// A length is definite when it resolves to a size of 0 or more: a percent
// of an owner size squeezed below 0 by its padding is not.
bool HasDefiniteLength(const FlexNode* n, Dim d, float ownerSize)
{
    // For example, 50 percent of an owner size of -20 resolves to -10 and is rejected, so the node
    // is sized by its content instead.
    const float resolved = Resolve(n->processed[d], ownerSize);
    return IsDef(resolved) && resolved >= 0.0f;
}

// Reads the processed size, so equal min and max limits are already taken into account. The two
// functions below read the style directly.
inline float ResolvedDimension(const FlexNode* n, Dim d, float reference) { return Resolve(n->processed[d], reference); }
inline float ResolvedMin(const FlexNode* n, Dim d, float reference) { return Resolve(n->style.minDimension[d], reference); }
inline float ResolvedMax(const FlexNode* n, Dim d, float reference) { return Resolve(n->style.maxDimension[d], reference); }

inline float Measured(const FlexNode* n, Dim d) { return n->layout.measured[d]; }
inline float DimensionWithMargin(const FlexNode* n, FlexFlow a, float widthSize)
{
    return n->layout.measured[DimOf(a)] + MarginForAxis(n, a, widthSize);
}
// Guards the line height in step 8 against children whose measured size is still undefined.
inline bool IsLayoutDimensionDefined(const FlexNode* n, FlexFlow a)
{
    const float v = n->layout.measured[DimOf(a)];
    return IsDef(v) && v >= 0.0f;
}

// Limits that are negative or undefined are ignored and an undefined value passes through
// unchanged. The result can be smaller than padding and border; BoundAxis adds that floor.
float BoundAxisWithinMinAndMax(const FlexNode* n, FlexFlow a, float value, float axisSize)
{
    const Dim d = DimOf(a);
    const float mn = ResolvedMin(n, d, axisSize);
    const float mx = ResolvedMax(n, d, axisSize);
    if (IsDef(mx) && mx >= 0.0f && IsDef(value) && value > mx) return mx;
    if (IsDef(mn) && mn >= 0.0f && IsDef(value) && value < mn) return mn;
    return value;
}

// Final clamp for an outer size. Padding and border win over a max size: with a max of 20 and 15
// of padding on both sides the result is 30. An undefined value comes out as the padding and
// border total.
float BoundAxis(const FlexNode* n, FlexFlow a, FlexDirection d, float value, float axisSize, float widthSize)
{
    return MaxOrDefined(BoundAxisWithinMinAndMax(n, a, value, axisSize), PaddingAndBorderForAxis(n, a, d, widthSize));
}

// The child's own alignment wins unless it is auto. Baselines have no meaning along a column, so
// there a baseline alignment acts as flex start.
FlexAlign ChildAlignment(const FlexNode* node, const FlexNode* child)
{
    const FlexAlign align = child->style.alignSelf == FLEX_ALIGN_AUTO ? node->style.alignItems : child->style.alignSelf;
    if (align == FLEX_ALIGN_BASELINE && IsColumn(node->style.flexDirection)) return FLEX_ALIGN_FLEX_START;
    return align;
}

inline bool Skipped(const FlexNode* c) { return c->style.display == FLEX_DISPLAY_NONE; }
// The items that take part in lines and free space. Loops over children repeat this test because
// the child list also holds absolute and undisplayed nodes.
inline bool InFlow(const FlexNode* c) { return !Skipped(c) && c->style.positionType != FLEX_POSITION_ABSOLUTE; }

// Writes the starting offsets that later steps add to, so in a layout pass it has to run before
// justification. ComputeFlexBasisForChildren calls it for children, FlexLayout_CalculateLayout for
// the root.
void SetPositionOnNode(FlexNode* n, FlexDirection direction, float ownerWidth, float ownerHeight)
{
    // A root has no owner to inherit from: it is placed left to right.
    const FlexDirection dirRoot = n->parent ? direction : FLEX_DIRECTION_LTR;
    const FlexFlow mainAxis = ResolveFlow(n->style.flexDirection, dirRoot);
    const FlexFlow crossAxis = CrossFlow(mainAxis, dirRoot);
    // The shift of a node from its normal place. The start inset wins; an end inset pushes the
    // other way, so a right inset of 10 yields -10. Static nodes ignore their insets.
    auto relative = [&](FlexFlow axis) -> float {
        if (n->style.positionType == FLEX_POSITION_STATIC) return 0.0f;
        const float size = IsRow(axis) ? ownerWidth : ownerHeight;
        if (PositionDefined(n, InlineStartEdge(axis, dirRoot), dirRoot))
            return PositionAt(n, InlineStartEdge(axis, dirRoot), dirRoot, size);
        return -PositionAt(n, InlineEndEdge(axis, dirRoot), dirRoot, size);
    };
    const float relMain = relative(mainAxis);
    const float relCross = relative(crossAxis);
    // The main and cross axes together cover all four edges, so each position entry is overwritten
    // and nothing of the previous pass remains for the additions that follow.
    n->layout.position[InlineStartEdge(mainAxis, direction)] = InlineStartMargin(n, mainAxis, direction, ownerWidth) + relMain;
    n->layout.position[InlineEndEdge(mainAxis, direction)] = InlineEndMargin(n, mainAxis, direction, ownerWidth) + relMain;
    n->layout.position[InlineStartEdge(crossAxis, direction)] = InlineStartMargin(n, crossAxis, direction, ownerWidth) + relCross;
    n->layout.position[InlineEndEdge(crossAxis, direction)] = InlineEndMargin(n, crossAxis, direction, ownerWidth) + relCross;
}

void MarkDirtyAndPropagate(FlexNode* n)
{
    // Stops at the first node that is already dirty, trusting that its ancestors are too. This
    // keeps repeated style changes cheap.
    while (n && !n->dirty) {
        n->dirty = true;
        // The content changed, so the remembered basis is stale. It is cleared for each node on
        // the way up, because the parent's own basis may rest on this child.
        n->layout.computedFlexBasis = kUndefined;
        n = n->parent;
    }
}

FlexSize MeasureCall(FlexNode* n, float w, Mode wm, float h, Mode hm)
{
    // The node must have a callback. Sizes are handed over without margin, padding and border, and
    // undefined where there is no limit.
    FlexSize s = n->measure(n, w, static_cast<FlexMeasureMode>(wm), h, static_cast<FlexMeasureMode>(hm));
    // A negative or undefined answer becomes 0, and so does an infinite one below. Otherwise a
    // single bad answer would spread through the sums of the whole line.
    s.width = MaxOrDefined(0.0f, s.width);
    s.height = MaxOrDefined(0.0f, s.height);
    if (std::isinf(s.width)) s.width = 0.0f;
    if (std::isinf(s.height)) s.height = 0.0f;
    return s;
}

// A child that is not displayed is passed over like an absolute one: its
// cleared layout has no height, so its baseline would be undefined.
float CalculateBaseline(const FlexNode* n)
{
    // Returns the distance from the node's top to its baseline by descending into one child of the
    // first line: the first one aligned to the baseline, or else the first in flow. A node without
    // such a child uses its bottom edge.
    const FlexNode* baselineChild = nullptr;
    for (const FlexNode* c : n->children) {
        if (Skipped(c)) continue;
        if (c->lineIndex > 0) break;
        if (c->style.positionType == FLEX_POSITION_ABSOLUTE) continue;
        if (ChildAlignment(n, c) == FLEX_ALIGN_BASELINE) {
            baselineChild = c;
            break;
        }
        if (!baselineChild) baselineChild = c;
    }
    if (!baselineChild) return Measured(n, DIM_HEIGHT);
    // A child's baseline is relative to the child, so its own top offset is added. A childless
    // child 20 high at top 5 gives 25.
    return CalculateBaseline(baselineChild) + baselineChild->layout.position[PE_TOP];
}

// One baseline child is enough to size the line by ascent and descent, and to run step 8 even
// without wrapping.
bool IsBaselineLayout(const FlexNode* n)
{
    if (IsColumn(n->style.flexDirection)) return false;
    if (n->style.alignItems == FLEX_ALIGN_BASELINE) return true;
    for (const FlexNode* c : n->children)
        if (c->style.positionType != FLEX_POSITION_ABSOLUTE && c->style.alignSelf == FLEX_ALIGN_BASELINE) return true;
    return false;
}

void ZeroOutLayoutRecursively(FlexNode* n)
{
    // Resets caches and counters for the whole subtree as well, so a node that is displayed again
    // later starts without old results.
    n->layout = Layout{};
    // The public size reads 0 instead of undefined for a hidden node. The measured size stays
    // undefined.
    n->layout.dimension[0] = 0;
    n->layout.dimension[1] = 0;
    for (FlexNode* c : n->children) ZeroOutLayoutRecursively(c);
}

void ConstrainMaxSizeForMode(const FlexNode* n, FlexFlow axis, float ownerAxisSize, float ownerWidth, Mode* mode,
                             float* size)
{
    // Sizes handed to a child include its margins, so the margin is added to the limit too. For
    // example, a max of 100 with 10 of margin cuts an exact 150 to 110. Without a max the sum is
    // undefined and nothing changes.
    const float maxSize = ResolvedMax(n, DimOf(axis), ownerAxisSize) + MarginForAxis(n, axis, ownerWidth);
    switch (*mode) {
    case MODE_STRETCH:
    case MODE_FIT:
        *size = (IsUndef(maxSize) || *size < maxSize) ? *size : maxSize;
        break;
    case MODE_MAX_CONTENT:
        // A limit turns "no limit" into "at most this much", so the child's content can still come
        // out smaller.
        if (IsDef(maxSize)) {
            *mode = MODE_FIT;
            *size = maxSize;
        }
        break;
    }
}

float AvailableInnerDimension(const FlexNode* n, Dim d, float availableDim, float paddingAndBorder, float ownerDim)
{
    // Converts an available outer size to the room for children. With 300 available, 20 of padding
    // and border and a max of 200, the room is the smaller of 280 and 180. An unlimited size stays
    // unlimited.
    float inner = availableDim - paddingAndBorder;
    if (IsDef(inner)) {
        const float mn = ResolvedMin(n, d, ownerDim);
        // Without a min size the room is at least 0, even when padding and border exceed the
        // available space.
        const float minInner = IsUndef(mn) ? 0.0f : mn - paddingAndBorder;
        const float mx = ResolvedMax(n, d, ownerDim);
        const float maxInner = IsUndef(mx) ? FLT_MAX : mx - paddingAndBorder;
        inner = MaxOrDefined(MinOrDefined(inner, maxInner), minInner);
    }
    return inner;
}

// ---------------------------------------------------------------- caching

float RoundValueToPixelGrid(double value, double scale, bool forceCeil, bool forceFloor)
{
    // Works in grid steps: 10.3 at a scale of 2 is 20.6 steps, which rounds to 21 and returns
    // 10.5.
    double scaled = value * scale;
    double fractial = std::fmod(scaled, 1.0);
    // fmod keeps the sign of its first operand. Adding 1 makes the fraction count up from the next
    // lower step: -2.2 gives 0.8, and removing 0.8 lands on -3.
    if (fractial < 0) ++fractial;
    // Values within 0.0001 of a whole step count as whole before the force flags are looked at;
    // otherwise float noise such as 3.00001 would be forced up to 4.
    if (InexactEqualsD(fractial, 0)) {
        scaled = scaled - fractial;
    } else if (InexactEqualsD(fractial, 1.0)) {
        scaled = scaled - fractial + 1.0;
    } else if (forceCeil) {
        scaled = scaled - fractial + 1.0;
    } else if (forceFloor) {
        scaled = scaled - fractial;
    } else {
        // Halves go to the higher step, also for negative values: 2.5 becomes 3 and -2.5 becomes
        // -2. A fraction a hair under one half is treated as a half.
        scaled = scaled - fractial + (!std::isnan(fractial) && (fractial > 0.5 || InexactEqualsD(fractial, 0.5)) ? 1.0 : 0.0);
    }
    // An undefined value stays undefined instead of being turned into a number.
    return (std::isnan(scaled) || std::isnan(scale)) ? kUndefined : static_cast<float>(scaled / scale);
}

bool CanUseCachedMeasurement(Mode widthMode, float availableWidth, Mode heightMode, float availableHeight,
                             const Cached& last, float marginRow, float marginColumn)
{
    // Unfilled entries carry -1 and are rejected here.
    if ((IsDef(last.computedHeight) && last.computedHeight < 0) || (IsDef(last.computedWidth) && last.computedWidth < 0))
        return false;
    const float scale = g_flex.pointScaleFactor;
    const bool rounded = scale != 0;
    // Both sides are compared as they would land on the grid, so available sizes that differ by
    // less than the grid can show still count as the same request.
    const float effWidth = rounded ? RoundValueToPixelGrid(availableWidth, scale, false, false) : availableWidth;
    const float effHeight = rounded ? RoundValueToPixelGrid(availableHeight, scale, false, false) : availableHeight;
    const float effLastWidth = rounded ? RoundValueToPixelGrid(last.availableWidth, scale, false, false) : last.availableWidth;
    const float effLastHeight = rounded ? RoundValueToPixelGrid(last.availableHeight, scale, false, false) : last.availableHeight;

    // Decides for one axis whether the old answer still holds. The sizes passed in have the margin
    // removed, because the computed sizes do not include it.
    auto compatible = [](Mode mode, float size, Mode lastMode, float lastSize, float lastComputed, bool sameSpec) {
        if (sameSpec) return true;
        // Content that came out 80 wide and is now told to be exactly 80 wide would give the same
        // answer.
        if (mode == MODE_STRETCH && InexactEquals(size, lastComputed)) return true;
        // Content that took 80 with no limit also takes 80 under a limit of 100.
        if (mode == MODE_FIT && lastMode == MODE_MAX_CONTENT && (size >= lastComputed || InexactEquals(size, lastComputed)))
            return true;
        // The limit was tightened but the old result still fits: content that took 80 under 200
        // keeps 80 under 100. A loosened limit is not covered, since text might then use longer
        // lines.
        return lastMode == MODE_FIT && mode == MODE_FIT && IsDef(lastSize) && IsDef(size) && IsDef(lastComputed) &&
               lastSize > size && (lastComputed <= size || InexactEquals(size, lastComputed));
    };
    const bool sameWidth = last.widthMode == widthMode && InexactEquals(effLastWidth, effWidth);
    const bool sameHeight = last.heightMode == heightMode && InexactEquals(effLastHeight, effHeight);
    // Both axes have to hold, since a measured height depends on the width it was measured with.
    return compatible(widthMode, availableWidth - marginRow, last.widthMode, last.availableWidth, last.computedWidth, sameWidth) &&
           compatible(heightMode, availableHeight - marginColumn, last.heightMode, last.availableHeight, last.computedHeight,
                      sameHeight);
}

// ---------------------------------------------------------------- algorithm

bool LayoutInternal(FlexNode* node, float availableWidth, float availableHeight, FlexDirection ownerDirection, Mode widthMode,
                    Mode heightMode, float ownerWidth, float ownerHeight, bool performLayout, uint32_t depth,
                    uint32_t generation);

// Sizes arrive without margins but with padding and border. Those two are read from the node's
// layout, so LayoutImpl stores them before calling this.
void MeasureWithMeasureFunc(FlexNode* node, FlexDirection direction, float availableWidth, float availableHeight,
                            Mode widthMode, Mode heightMode, float ownerWidth, float ownerHeight)
{
    // The mode outranks the number: a size that comes along with "max content" is dropped, so the
    // callback sees no limit.
    if (widthMode == MODE_MAX_CONTENT) availableWidth = kUndefined;
    if (heightMode == MODE_MAX_CONTENT) availableHeight = kUndefined;
    const Layout& l = node->layout;
    const float pbRow = l.padding[PE_LEFT] + l.padding[PE_RIGHT] + l.border[PE_LEFT] + l.border[PE_RIGHT];
    const float pbColumn = l.padding[PE_TOP] + l.padding[PE_BOTTOM] + l.border[PE_TOP] + l.border[PE_BOTTOM];
    // The callback is offered the content box. It is held at 0 when padding and border are larger
    // than the available size.
    const float innerWidth = IsUndef(availableWidth) ? availableWidth : MaxOrDefined(0.0f, availableWidth - pbRow);
    const float innerHeight = IsUndef(availableHeight) ? availableHeight : MaxOrDefined(0.0f, availableHeight - pbColumn);
    // With both sizes dictated the content has no say, and the possibly expensive callback is
    // skipped.
    if (widthMode == MODE_STRETCH && heightMode == MODE_STRETCH) {
        node->layout.measured[DIM_WIDTH] = BoundAxis(node, FLEX_FLOW_ROW, direction, availableWidth, ownerWidth, ownerWidth);
        node->layout.measured[DIM_HEIGHT] = BoundAxis(node, FLEX_FLOW_COLUMN, direction, availableHeight, ownerHeight, ownerWidth);
        return;
    }
    const FlexSize size = MeasureCall(node, innerWidth, widthMode, innerHeight, heightMode);
    // A free dimension is the content plus padding and border: content of 80 with 20 around it
    // gives 100. An exact one keeps the dictated size whatever the callback said.
    node->layout.measured[DIM_WIDTH] =
        BoundAxis(node, FLEX_FLOW_ROW, direction, widthMode != MODE_STRETCH ? size.width + pbRow : availableWidth, ownerWidth,
                  ownerWidth);
    node->layout.measured[DIM_HEIGHT] =
        BoundAxis(node, FLEX_FLOW_COLUMN, direction, heightMode != MODE_STRETCH ? size.height + pbColumn : availableHeight,
                  ownerHeight, ownerWidth);
}

void MeasureWithoutChildren(FlexNode* node, FlexDirection direction, float availableWidth, float availableHeight,
                            Mode widthMode, Mode heightMode, float ownerWidth, float ownerHeight)
{
    const Layout& l = node->layout;
    float width = availableWidth;
    // An empty node has no content to fill an "at most" size, so unless the size is exact it
    // shrinks to padding and border. BoundAxis can still raise it to the min size.
    if (widthMode != MODE_STRETCH) width = l.padding[PE_LEFT] + l.padding[PE_RIGHT] + l.border[PE_LEFT] + l.border[PE_RIGHT];
    node->layout.measured[DIM_WIDTH] = BoundAxis(node, FLEX_FLOW_ROW, direction, width, ownerWidth, ownerWidth);
    float height = availableHeight;
    if (heightMode != MODE_STRETCH) height = l.padding[PE_TOP] + l.padding[PE_BOTTOM] + l.border[PE_TOP] + l.border[PE_BOTTOM];
    node->layout.measured[DIM_HEIGHT] = BoundAxis(node, FLEX_FLOW_COLUMN, direction, height, ownerHeight, ownerWidth);
}

// Shortcut for measuring when the children cannot change the answer: both sizes are exact, or one
// is limited to 0 or less. It returns false without touching the node when the children do matter.
bool MeasureWithFixedSize(FlexNode* node, FlexDirection direction, float availableWidth, float availableHeight,
                          Mode widthMode, Mode heightMode, float ownerWidth, float ownerHeight)
{
    if ((IsDef(availableWidth) && widthMode == MODE_FIT && availableWidth <= 0.0f) ||
        (IsDef(availableHeight) && heightMode == MODE_FIT && availableHeight <= 0.0f) ||
        (widthMode == MODE_STRETCH && heightMode == MODE_STRETCH)) {
        // A negative limit counts as 0 before clamping, so the node comes out at its min size or
        // at its padding and border.
        node->layout.measured[DIM_WIDTH] =
            BoundAxis(node, FLEX_FLOW_ROW, direction,
                      IsUndef(availableWidth) || (widthMode == MODE_FIT && availableWidth < 0.0f) ? 0.0f : availableWidth,
                      ownerWidth, ownerWidth);
        node->layout.measured[DIM_HEIGHT] =
            BoundAxis(node, FLEX_FLOW_COLUMN, direction,
                      IsUndef(availableHeight) || (heightMode == MODE_FIT && availableHeight < 0.0f) ? 0.0f : availableHeight,
                      ownerHeight, ownerWidth);
        return true;
    }
    return false;
}

// Finds the child's starting main size in order of precedence: explicit basis, definite size on
// the main axis, measured content. Each result is kept at or above the child's padding and border.
void ComputeFlexBasisForChild(const FlexNode* node, FlexNode* child, float width, Mode widthMode, float height,
                              float ownerWidth, float ownerHeight, Mode heightMode, FlexDirection direction, uint32_t depth,
                              uint32_t generation)
{
    const FlexFlow mainAxis = ResolveFlow(node->style.flexDirection, direction);
    const bool isMainAxisRow = IsRow(mainAxis);
    // The parent's room on the main axis. An explicit basis is used only when this is known;
    // otherwise the child falls through to its own size or content.
    const float mainAxisSize = isMainAxisRow ? width : height;
    const float mainAxisOwnerSize = isMainAxisRow ? ownerWidth : ownerHeight;

    const float resolvedFlexBasis = Resolve(ProcessedFlexBasis(child), mainAxisOwnerSize);
    const bool isRowStyleDimDefined = HasDefiniteLength(child, DIM_WIDTH, ownerWidth);
    const bool isColumnStyleDimDefined = HasDefiniteLength(child, DIM_HEIGHT, ownerHeight);

    // A basis that is already present is kept until a dirty mark or a layout reset clears it.
    if (IsDef(resolvedFlexBasis) && IsDef(mainAxisSize)) {
        if (IsUndef(child->layout.computedFlexBasis))
            child->layout.computedFlexBasis =
                MaxOrDefined(resolvedFlexBasis, PaddingAndBorderForAxis(child, mainAxis, direction, ownerWidth));
    } else if (isMainAxisRow && isRowStyleDimDefined) {
        // A definite width along a row settles the basis without measuring the child.
        child->layout.computedFlexBasis = MaxOrDefined(ResolvedDimension(child, DIM_WIDTH, ownerWidth),
                                                       PaddingAndBorderForAxis(child, FLEX_FLOW_ROW, direction, ownerWidth));
    } else if (!isMainAxisRow && isColumnStyleDimDefined) {
        child->layout.computedFlexBasis = MaxOrDefined(ResolvedDimension(child, DIM_HEIGHT, ownerHeight),
                                                       PaddingAndBorderForAxis(child, FLEX_FLOW_COLUMN, direction, ownerWidth));
    } else {
        // From here on the child must be measured. Both dimensions start without a limit and are
        // narrowed by the child's own size, the parent's room, the aspect ratio, stretching and
        // the max sizes, in that order.
        float childWidth = kUndefined;
        float childHeight = kUndefined;
        Mode childWidthMode = MODE_MAX_CONTENT;
        Mode childHeightMode = MODE_MAX_CONTENT;
        const float marginRow = MarginForAxis(child, FLEX_FLOW_ROW, ownerWidth);
        const float marginColumn = MarginForAxis(child, FLEX_FLOW_COLUMN, ownerWidth);

        if (isRowStyleDimDefined) {
            // Margins are added since LayoutInternal expects sizes that include them and
            // LayoutImpl takes them off again.
            childWidth = ResolvedDimension(child, DIM_WIDTH, ownerWidth) + marginRow;
            childWidthMode = MODE_STRETCH;
        }
        if (isColumnStyleDimDefined) {
            childHeight = ResolvedDimension(child, DIM_HEIGHT, ownerHeight) + marginColumn;
            childHeightMode = MODE_STRETCH;
        }
        // Without a size of its own the child may use at most the parent's room, which gives text
        // a width to wrap at.
        if (IsUndef(childWidth) && IsDef(width)) {
            childWidth = width;
            childWidthMode = MODE_FIT;
        }
        if (IsUndef(childHeight) && IsDef(height)) {
            childHeight = height;
            childHeightMode = MODE_FIT;
        }
        const float aspect = child->style.aspectRatio;
        if (IsDef(aspect)) {
            // The ratio is width over height. In a column, a child 100 wide with a ratio of 2 gets
            // a height of 50, so its main size is exact before measuring.
            if (!isMainAxisRow && childWidthMode == MODE_STRETCH) {
                childHeight = marginColumn + (childWidth - marginRow) / aspect;
                childHeightMode = MODE_STRETCH;
            } else if (isMainAxisRow && childHeightMode == MODE_STRETCH) {
                childWidth = marginRow + (childHeight - marginColumn) * aspect;
                childWidthMode = MODE_STRETCH;
            }
        }
        // A child that stretches across takes the exact cross size.
        const bool hasExactWidth = IsDef(width) && widthMode == MODE_STRETCH;
        const bool childWidthStretch = ChildAlignment(node, child) == FLEX_ALIGN_STRETCH && childWidthMode != MODE_STRETCH;
        if (!isMainAxisRow && !isRowStyleDimDefined && hasExactWidth && childWidthStretch) {
            childWidth = width;
            childWidthMode = MODE_STRETCH;
            if (IsDef(aspect)) {
                childHeight = (childWidth - marginRow) / aspect;
                childHeightMode = MODE_STRETCH;
            }
        }
        // The same for a row, with the height as the cross size.
        const bool hasExactHeight = IsDef(height) && heightMode == MODE_STRETCH;
        const bool childHeightStretch = ChildAlignment(node, child) == FLEX_ALIGN_STRETCH && childHeightMode != MODE_STRETCH;
        if (isMainAxisRow && !isColumnStyleDimDefined && hasExactHeight && childHeightStretch) {
            childHeight = height;
            childHeightMode = MODE_STRETCH;
            if (IsDef(aspect)) {
                childWidth = (childHeight - marginColumn) * aspect;
                childWidthMode = MODE_STRETCH;
            }
        }
        // Max sizes come last, since they have to limit whatever size and mode the steps above
        // chose.
        ConstrainMaxSizeForMode(child, FLEX_FLOW_ROW, ownerWidth, ownerWidth, &childWidthMode, &childWidth);
        ConstrainMaxSizeForMode(child, FLEX_FLOW_COLUMN, ownerHeight, ownerWidth, &childHeightMode, &childHeight);

        // Measures without performing a layout: the child's final size is not known until the free
        // space has been shared out. The result goes into the measurement cache, where the later
        // visit may find it.
        LayoutInternal(child, childWidth, childHeight, direction, childWidthMode, childHeightMode, ownerWidth, ownerHeight,
                       false, depth, generation);
        child->layout.computedFlexBasis = MaxOrDefined(Measured(child, DimOf(mainAxis)),
                                                       PaddingAndBorderForAxis(child, mainAxis, direction, ownerWidth));
    }
    child->layout.computedFlexBasisGeneration = generation;
}

float ComputeFlexBasisForChildren(FlexNode* node, float availableInnerWidth, float availableInnerHeight, Mode widthMode,
                                  Mode heightMode, FlexDirection direction, FlexFlow mainAxis, bool performLayout,
                                  uint32_t depth, uint32_t generation)
{
    // Sum of all in-flow bases with margins. The caller adds gaps and uses the total to see
    // whether the content overflows.
    float totalOuterFlexBasis = 0.0f;
    FlexNode* singleFlexChild = nullptr;
    const Mode mainMode = IsRow(mainAxis) ? widthMode : heightMode;
    // One child that can both grow and shrink, in an exact main size, takes
    // the whole free space: its basis can be 0 without measuring it. Any
    // other flexible child, even one not displayed, rules that out.
    if (mainMode == MODE_STRETCH) {
        for (FlexNode* child : node->children) {
            if (IsFlexible(child)) {
                // A second flexible child, or one that lacks a grow or a shrink factor, cancels
                // the shortcut for the whole node.
                if (singleFlexChild || InexactEquals(ResolveFlexGrow(child), 0.0f) ||
                    InexactEquals(ResolveFlexShrink(child), 0.0f)) {
                    singleFlexChild = nullptr;
                    break;
                }
                singleFlexChild = child;
            }
        }
    }
    for (FlexNode* child : node->children) {
        // Must come before the tests below, and applies to absolute children as well:
        // LayoutAbsoluteChild later relies on their processed size.
        ProcessDimensions(child);
        if (Skipped(child)) {
            ZeroOutLayoutRecursively(child);
            // The dirty mark is cleared although no layout ran. If it stayed, a later change on
            // this child would stop at it and fail to reach the root, so showing the child again
            // would go unnoticed.
            child->dirty = false;
            continue;
        }
        if (performLayout) {
            const FlexDirection childDirection = ResolveDirection(child, direction);
            // Positions are seeded here, before lines are justified, because the later steps add
            // to them.
            SetPositionOnNode(child, childDirection, availableInnerWidth, availableInnerHeight);
        }
        // Absolute children take no part in the free space. They are sized and placed in step 11.
        if (child->style.positionType == FLEX_POSITION_ABSOLUTE) continue;
        if (child == singleFlexChild) {
            child->layout.computedFlexBasisGeneration = generation;
            child->layout.computedFlexBasis = 0.0f;
        } else {
            ComputeFlexBasisForChild(node, child, availableInnerWidth, widthMode, availableInnerHeight, availableInnerWidth,
                                     availableInnerHeight, heightMode, direction, depth, generation);
        }
        // A shortcut child adds only its margins.
        totalOuterFlexBasis += child->layout.computedFlexBasis + MarginForAxis(child, mainAxis, availableInnerWidth);
    }
    return totalOuterFlexBasis;
}

// One flex line: children [start, end) of the node; those in flow are the
// line's items.
struct FlexLine {
    // The range is in child indices and may include absolute and undisplayed children, so loops
    // over it still need the in-flow test.
    size_t start = 0;
    size_t end = 0;
    size_t itemCount = 0;
    // The item after which no gap is added.
    FlexNode* lastItem = nullptr;
    // Bases within their min and max sizes, plus margins and gaps. Subtracted from the available
    // size it gives the free space.
    float sizeConsumed = 0.0f;
    size_t numberOfAutoMargins = 0;
    // Sum of the grow factors. The first pass takes out the items that hit a limit.
    float totalFlexGrowFactors = 0.0f;
    // Sum of shrink factor times basis, kept negative. A negative free space divided by it gives a
    // positive ratio, which times an item's negative factor makes the item smaller.
    float totalFlexShrinkScaledFactors = 0.0f;
    // Space left for growing when positive, amount to shrink by when negative. After the flexible
    // lengths are resolved it is what justification and auto margins may use.
    float remainingFreeSpace = 0.0f;
    // Running position while items are placed, and at the end the line's outer main size with the
    // node's padding and border.
    float mainDim = 0.0f;
    float crossDim = 0.0f;
};

// Collects items from the start index until the next one no longer fits, gives each its line
// number and sums up the sizes and factors. The caller continues at the returned end.
FlexLine CalculateFlexLine(FlexNode* node, FlexDirection direction, FlexDirection ownerDirection, float ownerWidth, float mainAxisOwnerSize,
                           float availableInnerWidth, float availableInnerMainDim, size_t start, size_t lineCount)
{
    FlexLine line;
    line.start = start;
    const FlexFlow mainAxis = ResolveFlow(node->style.flexDirection, direction);
    const bool isNodeFlexWrap = node->style.wrap != FLEX_WRAP_NO_WRAP;
    const float gap = GapForAxis(node, mainAxis, availableInnerMainDim);
    float sizeConsumedIncludingMin = 0.0f;
    size_t i = start;
    for (; i < node->children.size(); i++) {
        FlexNode* child = node->children[i];
        if (!InFlow(child)) continue;
        const bool first = line.itemCount == 0;
        // Auto margins are counted with their start and end edges resolved
        // in the direction the node was laid out in by its owner; they take
        // their space by the node's own direction.
        if (FlexStartMarginIsAuto(child, mainAxis, ownerDirection)) line.numberOfAutoMargins++;
        if (FlexEndMarginIsAuto(child, mainAxis, ownerDirection)) line.numberOfAutoMargins++;
        const float childMarginMain = MarginForAxis(child, mainAxis, availableInnerWidth);
        const float childLeadingGap = first ? 0.0f : gap;
        // Whether an item fits is judged by its size within its min and max, not by its bare
        // basis.
        const float basis = BoundAxisWithinMinAndMax(child, mainAxis, child->layout.computedFlexBasis, mainAxisOwnerSize);
        // Three items of 40 with gaps of 5 in 100: the sums are 40, 85 and 130, so the third opens
        // a new line. The first item stays even if it is too wide, which keeps the loop moving.
        // With an undefined available size the comparison is false and nothing wraps.
        if (sizeConsumedIncludingMin + basis + childMarginMain + childLeadingGap > availableInnerMainDim && isNodeFlexWrap &&
            !first)
            break;
        child->lineIndex = lineCount;
        sizeConsumedIncludingMin += basis + childMarginMain + childLeadingGap;
        line.sizeConsumed += basis + childMarginMain + childLeadingGap;
        if (IsFlexible(child)) {
            line.totalFlexGrowFactors += ResolveFlexGrow(child);
            // Shrinking is weighted by size: at equal factors an item with a basis of 200 gives up
            // twice as much as one with 100.
            line.totalFlexShrinkScaledFactors += -ResolveFlexShrink(child) * child->layout.computedFlexBasis;
        }
        line.itemCount++;
        line.lastItem = child;
    }
    // Where the next line begins. At the end of the children it equals the child count, which ends
    // the caller's loop.
    line.end = i;
    // Factors that add up to less than 1 share out only a part of the space: two items with 0.25
    // each and 100 free get 25 each and leave 50.
    if (line.totalFlexGrowFactors > 0 && line.totalFlexGrowFactors < 1) line.totalFlexGrowFactors = 1;
    if (line.totalFlexShrinkScaledFactors > 0 && line.totalFlexShrinkScaledFactors < 1) line.totalFlexShrinkScaledFactors = 1;
    (void)ownerWidth;
    return line;
}

// A child's paddings, borders and min and max sizes in percent resolve
// against the width inside this node, the width the child is laid out in.
void DistributeFreeSpaceFirstPass(FlexNode* node, FlexLine& line, FlexDirection direction, FlexFlow mainAxis,
                                  float availableInnerWidth, float mainAxisOwnerSize, float availableInnerMainDim)
{
    // Finds items whose min or max size stops them from taking their share and removes them from
    // the free space and the factor sum. With 300 free, two items growing by 1 from 0 and the
    // first limited to 100, it leaves 200 free and a factor sum of 1 for the other.
    float deltaFreeSpace = 0;
    for (size_t i = line.start; i < line.end; i++) {
        FlexNode* child = node->children[i];
        if (!InFlow(child)) continue;
        const float childFlexBasis =
            BoundAxisWithinMinAndMax(child, mainAxis, child->layout.computedFlexBasis, mainAxisOwnerSize);
        if (line.remainingFreeSpace < 0) {
            const float factor = -ResolveFlexShrink(child) * childFlexBasis;
            if (IsDef(factor) && factor != 0) {
                // For example, 50 too much over bases of 100 and 150 at factor 1: -50 / -250 *
                // -100 is -20, so the first item shrinks to 80.
                const float baseMainSize = childFlexBasis + line.remainingFreeSpace / line.totalFlexShrinkScaledFactors * factor;
                const float boundMainSize = BoundAxis(child, mainAxis, direction, baseMainSize, availableInnerMainDim, availableInnerWidth);
                // A difference means that a limit took effect. What the item really takes is
                // recorded and its factor leaves the sum, so the others divide the rest.
                if (IsDef(baseMainSize) && IsDef(boundMainSize) && baseMainSize != boundMainSize) {
                    deltaFreeSpace += boundMainSize - childFlexBasis;
                    line.totalFlexShrinkScaledFactors -= -ResolveFlexShrink(child) * child->layout.computedFlexBasis;
                }
            }
        } else if (IsDef(line.remainingFreeSpace) && line.remainingFreeSpace > 0) {
            const float grow = ResolveFlexGrow(child);
            if (IsDef(grow) && grow != 0) {
                const float baseMainSize = childFlexBasis + line.remainingFreeSpace / line.totalFlexGrowFactors * grow;
                const float boundMainSize = BoundAxis(child, mainAxis, direction, baseMainSize, availableInnerMainDim, availableInnerWidth);
                if (IsDef(baseMainSize) && IsDef(boundMainSize) && baseMainSize != boundMainSize) {
                    deltaFreeSpace += boundMainSize - childFlexBasis;
                    line.totalFlexGrowFactors -= grow;
                }
            }
        }
    }
    // This altered value is meant for the second pass alone; ResolveFlexibleLength keeps the
    // original for its final account.
    line.remainingFreeSpace -= deltaFreeSpace;
}

float DistributeFreeSpaceSecondPass(FlexNode* node, FlexLine& line, FlexFlow mainAxis, FlexFlow crossAxis,
                                    FlexDirection direction, float mainAxisOwnerSize,
                                    float availableInnerMainDim, float availableInnerCrossDim, float availableInnerWidth,
                                    float availableInnerHeight, bool mainAxisOverflows, Mode crossMode, bool performLayout,
                                    uint32_t depth, uint32_t generation)
{
    // Collects how much the items really grew or shrank, clamping included. The caller subtracts
    // it from the original free space.
    float deltaFreeSpace = 0;
    const bool isMainAxisRow = IsRow(mainAxis);
    const bool isNodeFlexWrap = node->style.wrap != FLEX_WRAP_NO_WRAP;
    for (size_t i = line.start; i < line.end; i++) {
        FlexNode* child = node->children[i];
        if (!InFlow(child)) continue;
        const float childFlexBasis =
            BoundAxisWithinMinAndMax(child, mainAxis, child->layout.computedFlexBasis, mainAxisOwnerSize);
        // Items without a matching factor keep their basis within its limits, and so does everyone
        // when there is no free space.
        float updatedMainSize = childFlexBasis;
        if (IsDef(line.remainingFreeSpace) && line.remainingFreeSpace < 0) {
            const float factor = -ResolveFlexShrink(child) * childFlexBasis;
            if (factor != 0) {
                float childSize;
                // The sum reaches 0 when the first pass has removed every shrinking item. This
                // branch avoids the division; BoundAxis then holds the item at its limit.
                if (IsDef(line.totalFlexShrinkScaledFactors) && line.totalFlexShrinkScaledFactors == 0)
                    childSize = childFlexBasis + factor;
                else
                    childSize = childFlexBasis + (line.remainingFreeSpace / line.totalFlexShrinkScaledFactors) * factor;
                // Clamped again with the same bounds as in the first pass, so an item that was
                // stopped there ends at the same limit here.
                updatedMainSize = BoundAxis(child, mainAxis, direction, childSize, availableInnerMainDim, availableInnerWidth);
            }
        } else if (IsDef(line.remainingFreeSpace) && line.remainingFreeSpace > 0) {
            const float grow = ResolveFlexGrow(child);
            if (!std::isnan(grow) && grow != 0)
                updatedMainSize =
                    BoundAxis(child, mainAxis, direction,
                              childFlexBasis + line.remainingFreeSpace / line.totalFlexGrowFactors * grow,
                              availableInnerMainDim, availableInnerWidth);
        }
        deltaFreeSpace += updatedMainSize - childFlexBasis;

        const float marginMain = MarginForAxis(child, mainAxis, availableInnerWidth);
        const float marginCross = MarginForAxis(child, crossAxis, availableInnerWidth);
        float childCrossSize;
        // The main size is settled and passed on as exact, with margins. A max size below may
        // still reduce it.
        float childMainSize = updatedMainSize + marginMain;
        Mode childCrossMode;
        Mode childMainMode = MODE_STRETCH;
        const float aspect = child->style.aspectRatio;
        const Dim crossDim = DimOf(crossAxis);
        if (IsDef(aspect)) {
            // With a ratio of 2, a main size of 100 gives a cross size of 50 in a row and 200 in a
            // column. The margin is removed before and added after, since the ratio applies to the
            // box itself.
            childCrossSize = isMainAxisRow ? (childMainSize - marginMain) / aspect : (childMainSize - marginMain) * aspect;
            childCrossMode = MODE_STRETCH;
            childCrossSize += marginCross;
        } else if (!std::isnan(availableInnerCrossDim) && !HasDefiniteLength(child, crossDim, availableInnerCrossDim) &&
                   crossMode == MODE_STRETCH && !(isNodeFlexWrap && mainAxisOverflows) &&
                   ChildAlignment(node, child) == FLEX_ALIGN_STRETCH && !FlexStartMarginIsAuto(child, crossAxis, direction) &&
                   !FlexEndMarginIsAuto(child, crossAxis, direction)) {
            // In a single line of exact cross size, a stretching item can take the full cross size
            // now. An auto margin on that axis rules it out, as the margin is meant to absorb the
            // space.
            childCrossSize = availableInnerCrossDim;
            childCrossMode = MODE_STRETCH;
        } else if (!HasDefiniteLength(child, crossDim, availableInnerCrossDim)) {
            // No cross size of its own: the content decides, up to the available room if that is
            // known.
            childCrossSize = availableInnerCrossDim;
            childCrossMode = IsUndef(childCrossSize) ? MODE_MAX_CONTENT : MODE_FIT;
        } else {
            childCrossSize = ResolvedDimension(child, crossDim, availableInnerCrossDim) + marginCross;
            // A percent of a cross size that is itself still to be found cannot be taken as exact,
            // so the child is measured by its content instead.
            const bool loosePercent = child->processed[crossDim].unit == FLEX_UNIT_PERCENT && crossMode != MODE_STRETCH;
            childCrossMode = IsUndef(childCrossSize) || loosePercent ? MODE_MAX_CONTENT : MODE_STRETCH;
        }
        ConstrainMaxSizeForMode(child, mainAxis, availableInnerMainDim, availableInnerWidth, &childMainMode, &childMainSize);
        ConstrainMaxSizeForMode(child, crossAxis, availableInnerCrossDim, availableInnerWidth, &childCrossMode, &childCrossSize);

        // The item will be stretched to its line, but the line's cross size depends on all of its
        // items. It is only measured here; step 7 performs its layout at the final size.
        const bool requiresStretchLayout = !HasDefiniteLength(child, crossDim, availableInnerCrossDim) &&
                                           ChildAlignment(node, child) == FLEX_ALIGN_STRETCH &&
                                           !FlexStartMarginIsAuto(child, crossAxis, direction) &&
                                           !FlexEndMarginIsAuto(child, crossAxis, direction);
        const float childWidth = isMainAxisRow ? childMainSize : childCrossSize;
        const float childHeight = !isMainAxisRow ? childMainSize : childCrossSize;
        const Mode childWidthMode = isMainAxisRow ? childMainMode : childCrossMode;
        const Mode childHeightMode = !isMainAxisRow ? childMainMode : childCrossMode;
        const bool isLayoutPass = performLayout && !requiresStretchLayout;
        LayoutInternal(child, childWidth, childHeight, node->layout.direction, childWidthMode, childHeightMode,
                       availableInnerWidth, availableInnerHeight, isLayoutPass, depth, generation);
        // Passes an overflow inside a child up, so the root can report one found anywhere in flow
        // below it.
        node->layout.hadOverflow = node->layout.hadOverflow || child->layout.hadOverflow;
    }
    return deltaFreeSpace;
}

void ResolveFlexibleLength(FlexNode* node, FlexLine& line, FlexFlow mainAxis, FlexFlow crossAxis, FlexDirection direction,
                           float mainAxisOwnerSize, float availableInnerMainDim,
                           float availableInnerCrossDim, float availableInnerWidth, float availableInnerHeight,
                           bool mainAxisOverflows, Mode crossMode, bool performLayout, uint32_t depth, uint32_t generation)
{
    // Saved because the first pass lowers the free space by what the clamped items take, while the
    // second pass reports the change of all items. Subtracting that from the lowered value would
    // count the clamped ones twice.
    const float originalFreeSpace = line.remainingFreeSpace;
    DistributeFreeSpaceFirstPass(node, line, direction, mainAxis, availableInnerWidth, mainAxisOwnerSize, availableInnerMainDim);
    const float distributed = DistributeFreeSpaceSecondPass(
        node, line, mainAxis, crossAxis, direction, mainAxisOwnerSize, availableInnerMainDim,
        availableInnerCrossDim, availableInnerWidth, availableInnerHeight, mainAxisOverflows, crossMode, performLayout,
        depth, generation);
    line.remainingFreeSpace = originalFreeSpace - distributed;
}

// Used when the items overflow: there is no space to spread, so they line up from the start.
// Centre and end stay and let the items stick out on both sides or at the start.
FlexJustify FallbackJustify(FlexJustify j)
{
    switch (j) {
    case FLEX_JUSTIFY_SPACE_BETWEEN:
    case FLEX_JUSTIFY_SPACE_AROUND:
    case FLEX_JUSTIFY_SPACE_EVENLY: return FLEX_JUSTIFY_FLEX_START;
    default: return j;
    }
}

// The same for lines that overflow the cross size. Stretch is included, as it would otherwise make
// the lines smaller.
FlexAlign FallbackAlign(FlexAlign a)
{
    switch (a) {
    case FLEX_ALIGN_SPACE_BETWEEN:
    case FLEX_ALIGN_STRETCH:
    case FLEX_ALIGN_SPACE_AROUND:
    case FLEX_ALIGN_SPACE_EVENLY: return FLEX_ALIGN_FLEX_START;
    default: return a;
    }
}

// Turns the leftover space into positions along the main axis and finds the line's main and cross
// size. Positions are written only in a layout pass; the sizes are needed when measuring too.
void JustifyMainAxis(FlexNode* node, FlexLine& line, FlexFlow mainAxis, FlexFlow crossAxis, FlexDirection direction,
                     Mode mainMode, Mode crossMode, float mainAxisOwnerSize, float ownerWidth, float availableInnerMainDim,
                     float availableInnerCrossDim, float availableInnerWidth, bool performLayout)
{
    const float leadingPB = FlexStartPaddingAndBorder(node, mainAxis, direction, ownerWidth);
    const float trailingPB = FlexEndPaddingAndBorder(node, mainAxis, direction, ownerWidth);
    const float gap = GapForAxis(node, mainAxis, availableInnerMainDim);
    const Dim mainDim = DimOf(mainAxis);
    // In a main size of "at most", free space counts only up to a min size.
    if (mainMode == MODE_FIT && line.remainingFreeSpace > 0) {
        // A node that wraps its content has spare room only if its min size exceeds the content.
        // With a min of 200, 20 of padding and border and 150 occupied, 30 remain to be justified.
        const float mn = ResolvedMin(node, mainDim, mainAxisOwnerSize);
        if (Defined(node->style.minDimension[mainDim]) && IsDef(mn)) {
            const float minAvailable = mn - leadingPB - trailingPB;
            const float occupied = availableInnerMainDim - line.remainingFreeSpace;
            line.remainingFreeSpace = MaxOrDefined(0.0f, minAvailable - occupied);
        } else {
            // The node will shrink around its items, so the distance to the upper limit is not
            // free space.
            line.remainingFreeSpace = 0;
        }
    }
    float leadingMainDim = 0;
    // The gap is the minimum distance. The spacing modes add to it and do not replace it.
    float betweenMainDim = gap;
    const FlexJustify justify =
        line.remainingFreeSpace >= 0 ? node->style.justify : FallbackJustify(node->style.justify);
    // Auto margins take the free space before justification does. With even one of them the
    // justify setting has no effect on this line.
    if (line.numberOfAutoMargins == 0) {
        switch (justify) {
        case FLEX_JUSTIFY_CENTER: leadingMainDim = line.remainingFreeSpace / 2; break;
        case FLEX_JUSTIFY_FLEX_END: leadingMainDim = line.remainingFreeSpace; break;
        case FLEX_JUSTIFY_SPACE_BETWEEN:
            // Three items with 60 free get 30 between them. The test avoids dividing by 0 for a
            // single item, which stays at the start.
            if (line.itemCount > 1)
                betweenMainDim += MaxOrDefined(line.remainingFreeSpace, 0.0f) / static_cast<float>(line.itemCount - 1);
            break;
        case FLEX_JUSTIFY_SPACE_EVENLY:
            // The space is split into one part more than there are items: 3 items with 60 free
            // give 15 before, between and after.
            leadingMainDim = line.remainingFreeSpace / static_cast<float>(line.itemCount + 1);
            betweenMainDim += leadingMainDim;
            break;
        case FLEX_JUSTIFY_SPACE_AROUND:
            // A line without items (its children absolute or not displayed)
            // has no item to put the space around.
            if (line.itemCount > 0) {
                // Each item has equal space on both sides: 3 items with 60 free give 10 at the
                // ends and 20 in between.
                leadingMainDim = 0.5f * line.remainingFreeSpace / static_cast<float>(line.itemCount);
                betweenMainDim += leadingMainDim * 2;
            }
            break;
        default: break;
        }
    }
    // The running position starts inside the node's padding and border, so the positions are
    // relative to its outer edge.
    line.mainDim = leadingPB + leadingMainDim;
    line.crossDim = 0;
    float maxAscent = 0;
    float maxDescent = 0;
    // Found once per line, since it walks the children.
    const bool baselineLayout = IsBaselineLayout(node);
    // Must match the condition in LayoutImpl that skips the flexible lengths: the items have then
    // not been sized for this line, and their measured values must not be used.
    const bool canSkipFlex = !performLayout && crossMode == MODE_STRETCH;
    for (size_t i = line.start; i < line.end; i++) {
        FlexNode* child = node->children[i];
        if (!InFlow(child)) continue;
        // A right-to-left auto margin the count did not see (a start or end
        // margin over it) takes nothing: there is no share to give it.
        const bool autoShares = line.numberOfAutoMargins > 0 && line.remainingFreeSpace > 0.0f;
        if (autoShares && FlexStartMarginIsAuto(child, mainAxis, direction))
            line.mainDim += line.remainingFreeSpace / static_cast<float>(line.numberOfAutoMargins);
        if (performLayout)
            child->layout.position[FlexStartEdge(mainAxis)] = child->layout.position[FlexStartEdge(mainAxis)] + line.mainDim;
        // The distance goes after each item but the last, so a line does not end with a gap.
        if (child != line.lastItem) line.mainDim += betweenMainDim;
        if (autoShares && FlexEndMarginIsAuto(child, mainAxis, direction))
            line.mainDim += line.remainingFreeSpace / static_cast<float>(line.numberOfAutoMargins);
        if (canSkipFlex) {
            // While only measuring with an exact cross size, the bases stand in for the sizes and
            // the cross size is simply the given one.
            line.mainDim += MarginForAxis(child, mainAxis, availableInnerWidth) + child->layout.computedFlexBasis;
            line.crossDim = availableInnerCrossDim;
        } else {
            line.mainDim += DimensionWithMargin(child, mainAxis, availableInnerWidth);
            if (baselineLayout) {
                // Ascent is the distance from the top margin edge to the baseline, descent the
                // rest of the margin box.
                const float ascent = CalculateBaseline(child) + FlexStartMargin(child, FLEX_FLOW_COLUMN, direction, availableInnerWidth);
                const float descent = Measured(child, DIM_HEIGHT) + MarginForAxis(child, FLEX_FLOW_COLUMN, availableInnerWidth) - ascent;
                // The two maxima are kept apart because they may come from different items:
                // ascents of 20 and 10 with descents of 10 and 30 need a line of 50, more than
                // either item alone.
                maxAscent = MaxOrDefined(maxAscent, ascent);
                maxDescent = MaxOrDefined(maxDescent, descent);
            } else {
                line.crossDim = MaxOrDefined(line.crossDim, DimensionWithMargin(child, crossAxis, availableInnerWidth));
            }
        }
    }
    // Completes the outer size. Step 9 uses it as the node's main size without adding padding and
    // border again.
    line.mainDim += trailingPB;
    if (baselineLayout) line.crossDim = maxAscent + maxDescent;
}

// ---------------------------------------------------------------- absolute children

inline float OppositeEdgePosition(float position, FlexFlow axis, const FlexNode* containing, const FlexNode* node)
{
    // Converts an offset from one edge into the offset from the opposite one: 10 from the right
    // for a 30 wide node in a 100 wide block is 60 from the left.
    return Measured(containing, DimOf(axis)) - Measured(node, DimOf(axis)) - position;
}

// Fills in left or top for a reversed axis. It needs the measured size of both nodes, so it runs
// after the node's own size is final. A child 50 wide placed 10 from the right in 200 gets a left
// of 140.
void SetChildTrailingPosition(const FlexNode* node, FlexNode* child, FlexFlow axis)
{
    const float size = Measured(child, DimOf(axis));
    child->layout.position[FlexEndEdge(axis)] =
        Measured(node, DimOf(axis)) - size - child->layout.position[FlexStartEdge(axis)];
}

void SetFlexStartLayoutPosition(const FlexNode* parent, FlexNode* child, FlexDirection direction, FlexFlow axis,
                                float containingBlockWidth)
{
    // Absolute children are not part of the lines, so padding, border and margin have to be
    // counted here.
    const float position = FlexStartMargin(child, axis, direction, containingBlockWidth) +
                           parent->layout.border[FlexStartEdge(axis)] + parent->layout.padding[FlexStartEdge(axis)];
    child->layout.position[FlexStartEdge(axis)] = position;
}

void SetFlexEndLayoutPosition(const FlexNode* parent, FlexNode* child, FlexDirection direction, FlexFlow axis,
                              float containingBlockWidth)
{
    const float end = parent->layout.border[FlexEndEdge(axis)] + FlexEndMargin(child, axis, direction, containingBlockWidth) +
                      parent->layout.padding[FlexEndEdge(axis)];
    // The distance is computed from the end edge but stored on the start edge, the one the later
    // code expects to be filled.
    child->layout.position[FlexStartEdge(axis)] = OppositeEdgePosition(end, axis, parent, child);
}

void SetCenterLayoutPosition(const FlexNode* parent, FlexNode* child, FlexDirection direction, FlexFlow axis,
                             float containingBlockWidth)
{
    const Layout& pl = parent->layout;
    const float content = Measured(parent, DimOf(axis)) - pl.border[FlexStartEdge(axis)] - pl.border[FlexEndEdge(axis)] -
                          pl.padding[FlexStartEdge(axis)] - pl.padding[FlexEndEdge(axis)];
    // The margin box is centred and the margin added back. With unequal margins the box itself
    // therefore sits off centre.
    const float childOuter = Measured(child, DimOf(axis)) + MarginForAxis(child, axis, containingBlockWidth);
    child->layout.position[FlexStartEdge(axis)] = (content - childOuter) / 2.0f + pl.border[FlexStartEdge(axis)] +
                                                  FlexStartMargin(child, axis, direction, containingBlockWidth) +
                                                  pl.padding[FlexStartEdge(axis)];
}

void JustifyAbsoluteChild(const FlexNode* parent, FlexNode* child, FlexDirection direction, FlexFlow axis, float cbWidth)
{
    // An absolute child is treated as a line of one item. The modes with space around the items
    // end up centring it, while space between leaves it at the start, as for a single item in
    // flow.
    switch (parent->style.justify) {
    case FLEX_JUSTIFY_FLEX_START:
    case FLEX_JUSTIFY_SPACE_BETWEEN: SetFlexStartLayoutPosition(parent, child, direction, axis, cbWidth); break;
    case FLEX_JUSTIFY_FLEX_END: SetFlexEndLayoutPosition(parent, child, direction, axis, cbWidth); break;
    default: SetCenterLayoutPosition(parent, child, direction, axis, cbWidth); break;
    }
}

void AlignAbsoluteChild(const FlexNode* parent, FlexNode* child, FlexDirection direction, FlexFlow axis, float cbWidth)
{
    FlexAlign align = ChildAlignment(parent, child);
    // Wrap-reverse turns the cross axis around, so start and end trade places and centre stays.
    // Every other alignment acts like start and therefore becomes end.
    if (parent->style.wrap == FLEX_WRAP_REVERSE) {
        if (align == FLEX_ALIGN_FLEX_END)
            align = FLEX_ALIGN_FLEX_START;
        else if (align != FLEX_ALIGN_CENTER)
            align = FLEX_ALIGN_FLEX_END;
    }
    switch (align) {
    case FLEX_ALIGN_FLEX_END: SetFlexEndLayoutPosition(parent, child, direction, axis, cbWidth); break;
    case FLEX_ALIGN_CENTER: SetCenterLayoutPosition(parent, child, direction, axis, cbWidth); break;
    default: SetFlexStartLayoutPosition(parent, child, direction, axis, cbWidth); break;
    }
}

// With insets the child sits against its containing block, its margin on
// that edge in percent of the block's size on the axis; without, the
// parent's justify and align place it as if it were the only item.
void PositionAbsoluteChild(const FlexNode* containing, const FlexNode* parent, FlexNode* child, FlexDirection direction,
                           FlexFlow axis, bool isMainAxis, float cbWidth, float cbHeight)
{
    // Insets in percent refer to the containing block's size on their own axis.
    const float cbSize = IsRow(axis) ? cbWidth : cbHeight;
    const Physical is = InlineStartEdge(axis, direction);
    const Physical ie = InlineEndEdge(axis, direction);
    // The start inset wins if both are given. The far inset then has no influence on the place; it
    // may already have determined the size in LayoutAbsoluteChild.
    if (PositionDefined(child, is, direction)) {
        const float fromInlineStart = PositionAt(child, is, direction, cbSize) + Border(containing, is, direction) +
                                      Margin(child, is, direction, cbSize);
        // The offset is measured from the inline start but stored on the flex start edge, so it is
        // converted when a reversed flow makes them differ.
        child->layout.position[FlexStartEdge(axis)] =
            is != FlexStartEdge(axis) ? OppositeEdgePosition(fromInlineStart, axis, containing, child) : fromInlineStart;
    } else if (PositionDefined(child, ie, direction)) {
        // For example, a block 200 wide with a border of 1 and a child 50 wide with a right inset
        // of 10 and no margin: 200 - 50 - 1 - 10 gives 139 from the left.
        const float fromInlineStart = Measured(containing, DimOf(axis)) - Measured(child, DimOf(axis)) -
                                      Border(containing, ie, direction) - Margin(child, ie, direction, cbSize) -
                                      PositionAt(child, ie, direction, cbSize);
        child->layout.position[FlexStartEdge(axis)] =
            is != FlexStartEdge(axis) ? OppositeEdgePosition(fromInlineStart, axis, containing, child) : fromInlineStart;
    } else if (isMainAxis) {
        JustifyAbsoluteChild(parent, child, direction, axis, cbWidth);
    } else {
        AlignAbsoluteChild(parent, child, direction, axis, cbWidth);
    }
}

void LayoutAbsoluteChild(const FlexNode* containing, const FlexNode* node, FlexNode* child, float cbWidth, float cbHeight,
                         Mode widthMode, FlexDirection direction, uint32_t depth, uint32_t generation)
{
    // The axes are those of the child's parent, which may be a static node inside the containing
    // block, while the sizes refer to the containing block.
    const FlexFlow mainAxis = ResolveFlow(node->style.flexDirection, direction);
    const FlexFlow crossAxis = CrossFlow(mainAxis, direction);
    const bool isMainAxisRow = IsRow(mainAxis);
    float childWidth = kUndefined;
    float childHeight = kUndefined;
    const float marginRow = MarginForAxis(child, FLEX_FLOW_ROW, cbWidth);
    const float marginColumn = MarginForAxis(child, FLEX_FLOW_COLUMN, cbWidth);

    if (HasDefiniteLength(child, DIM_WIDTH, cbWidth)) {
        childWidth = ResolvedDimension(child, DIM_WIDTH, cbWidth) + marginRow;
    } else if (PositionDefined(child, PE_LEFT, direction) && PositionDefined(child, PE_RIGHT, direction)) {
        // With both edges pinned the size is the distance between them: 200 less 2 of border less
        // two insets of 10 gives 178.
        childWidth = Measured(containing, DIM_WIDTH) - (Border(containing, PE_LEFT, direction) + Border(containing, PE_RIGHT, direction)) -
                     (PositionAt(child, PE_LEFT, direction, cbWidth) + PositionAt(child, PE_RIGHT, direction, cbWidth));
        childWidth = BoundAxis(child, FLEX_FLOW_ROW, direction, childWidth, cbWidth, cbWidth);
    }
    if (HasDefiniteLength(child, DIM_HEIGHT, cbHeight)) {
        childHeight = ResolvedDimension(child, DIM_HEIGHT, cbHeight) + marginColumn;
    } else if (PositionDefined(child, PE_TOP, direction) && PositionDefined(child, PE_BOTTOM, direction)) {
        childHeight = Measured(containing, DIM_HEIGHT) - (Border(containing, PE_TOP, direction) + Border(containing, PE_BOTTOM, direction)) -
                      (PositionAt(child, PE_TOP, direction, cbHeight) + PositionAt(child, PE_BOTTOM, direction, cbHeight));
        childHeight = BoundAxis(child, FLEX_FLOW_COLUMN, direction, childHeight, cbHeight, cbWidth);
    }
    const float aspect = child->style.aspectRatio;
    // The ratio can supply a size only when exactly one is known. With both known they are kept,
    // with none the content is measured.
    if (IsUndef(childWidth) != IsUndef(childHeight) && IsDef(aspect)) {
        if (IsUndef(childWidth))
            childWidth = marginRow + (childHeight - marginColumn) * aspect;
        else
            childHeight = marginColumn + (childWidth - marginRow) / aspect;
    }
    // What is still unknown is measured first without a layout. The known dimension is passed as
    // exact so that the content adapts to it.
    if (IsUndef(childWidth) || IsUndef(childHeight)) {
        Mode childWidthMode = IsUndef(childWidth) ? MODE_MAX_CONTENT : MODE_STRETCH;
        const Mode childHeightMode = IsUndef(childHeight) ? MODE_MAX_CONTENT : MODE_STRETCH;
        // In a column, an absolute child without a width wraps to its
        // containing block.
        if (!isMainAxisRow && IsUndef(childWidth) && widthMode != MODE_MAX_CONTENT && IsDef(cbWidth) && cbWidth > 0) {
            childWidth = cbWidth;
            childWidthMode = MODE_FIT;
        }
        LayoutInternal(child, childWidth, childHeight, direction, childWidthMode, childHeightMode, cbWidth, cbHeight, false,
                       depth, generation);
        // Margins are added back, as the final call below expects sizes that include them.
        childWidth = Measured(child, DIM_WIDTH) + MarginForAxis(child, FLEX_FLOW_ROW, cbWidth);
        childHeight = Measured(child, DIM_HEIGHT) + MarginForAxis(child, FLEX_FLOW_COLUMN, cbWidth);
    }
    // Now both sizes are known, and the child and its subtree are laid out for real at exactly
    // these.
    LayoutInternal(child, childWidth, childHeight, direction, MODE_STRETCH, MODE_STRETCH, cbWidth, cbHeight, true, depth,
                   generation);
    // Placed after the layout, since offsets from the far edge need the child's measured size.
    PositionAbsoluteChild(containing, node, child, direction, mainAxis, true, cbWidth, cbHeight);
    PositionAbsoluteChild(containing, node, child, direction, crossAxis, false, cbWidth, cbHeight);
}

// Absolute children are laid out by their containing block, the nearest
// ancestor that is not static; static children in between are walked
// through, their offsets from the block carried down.
void LayoutAbsoluteDescendants(FlexNode* containing, FlexNode* current, Mode widthMode, FlexDirection currentDirection,
                               uint32_t depth, uint32_t generation, float leftOffset, float topOffset)
{
    // Relative children are passed by: each is a containing block of its own and handles its
    // absolute descendants in its own layout.
    for (FlexNode* child : current->children) {
        if (Skipped(child)) continue;
        if (child->style.positionType == FLEX_POSITION_ABSOLUTE) {
            // Insets and percents refer to the block inside the borders, padding included.
            const float cbWidth = Measured(containing, DIM_WIDTH) - (Border(containing, PE_LEFT, FLEX_DIRECTION_LTR) +
                                                                    Border(containing, PE_RIGHT, FLEX_DIRECTION_LTR));
            const float cbHeight = Measured(containing, DIM_HEIGHT) - (Border(containing, PE_TOP, FLEX_DIRECTION_LTR) +
                                                                      Border(containing, PE_BOTTOM, FLEX_DIRECTION_LTR));
            LayoutAbsoluteChild(containing, current, child, cbWidth, cbHeight, widthMode, currentDirection, depth, generation);
            const FlexFlow parentMain = ResolveFlow(current->style.flexDirection, currentDirection);
            const FlexFlow parentCross = CrossFlow(parentMain, currentDirection);
            // On a reversed axis only the right or bottom offset has been written. Left or top is
            // derived from the same box the offset was measured in: the containing block if there
            // are insets, the direct parent if not.
            if (NeedsTrailingPosition(parentMain)) {
                const bool insets = IsRow(parentMain) ? HorizontalInsetsDefined(child) : VerticalInsetsDefined(child);
                SetChildTrailingPosition(insets ? containing : current, child, parentMain);
            }
            if (NeedsTrailingPosition(parentCross)) {
                const bool insets = IsRow(parentCross) ? HorizontalInsetsDefined(child) : VerticalInsetsDefined(child);
                SetChildTrailingPosition(insets ? containing : current, child, parentCross);
            }
            const float left = child->layout.position[PE_LEFT];
            const float top = child->layout.position[PE_TOP];
            // Positions are stored relative to the direct parent, but insets are measured from the
            // containing block. An inset of 10 under a static parent that is 30 into the block is
            // stored as -20.
            child->layout.position[PE_LEFT] = HorizontalInsetsDefined(child) ? left - leftOffset : left;
            child->layout.position[PE_TOP] = VerticalInsetsDefined(child) ? top - topOffset : top;
        } else if (child->style.positionType == FLEX_POSITION_STATIC) {
            const FlexDirection childDirection = ResolveDirection(child, currentDirection);
            // A static node's absolute children belong to this block too, so the walk continues
            // with the node's own offset added.
            LayoutAbsoluteDescendants(containing, child, widthMode, childDirection, depth + 1, generation,
                                      leftOffset + child->layout.position[PE_LEFT], topOffset + child->layout.position[PE_TOP]);
        }
    }
}

// ---------------------------------------------------------------- one node

void LayoutImpl(FlexNode* node, float availableWidth, float availableHeight, FlexDirection ownerDirection, Mode widthMode,
                Mode heightMode, float ownerWidth, float ownerHeight, bool performLayout, uint32_t depth,
                uint32_t generation)
{
    // Resolved once and stored, as children that inherit and the public edge getters need it.
    const FlexDirection direction = ResolveDirection(node, ownerDirection);
    node->layout.direction = direction;
    const FlexFlow rowAxis = ResolveFlow(FLEX_FLOW_ROW, direction);
    const FlexFlow columnAxis = ResolveFlow(FLEX_FLOW_COLUMN, direction);
    // Left or right depending on the direction. Writing through these two fills both physical
    // slots exactly once in either direction.
    const Physical startEdge = direction == FLEX_DIRECTION_LTR ? PE_LEFT : PE_RIGHT;
    const Physical endEdge = direction == FLEX_DIRECTION_LTR ? PE_RIGHT : PE_LEFT;

    const float marginRowLeading = InlineStartMargin(node, rowAxis, direction, ownerWidth);
    const float marginRowTrailing = InlineEndMargin(node, rowAxis, direction, ownerWidth);
    const float marginColumnLeading = InlineStartMargin(node, columnAxis, direction, ownerWidth);
    const float marginColumnTrailing = InlineEndMargin(node, columnAxis, direction, ownerWidth);
    Layout& l = node->layout;
    // Margins, borders and paddings are recorded before any early return, since the public getters
    // report them for leaves as well.
    l.margin[startEdge] = marginRowLeading;
    l.margin[endEdge] = marginRowTrailing;
    l.margin[PE_TOP] = marginColumnLeading;
    l.margin[PE_BOTTOM] = marginColumnTrailing;
    const float marginAxisRow = marginRowLeading + marginRowTrailing;
    const float marginAxisColumn = marginColumnLeading + marginColumnTrailing;
    l.border[startEdge] = InlineStartBorder(node, rowAxis, direction);
    l.border[endEdge] = InlineEndBorder(node, rowAxis, direction);
    l.border[PE_TOP] = InlineStartBorder(node, columnAxis, direction);
    l.border[PE_BOTTOM] = InlineEndBorder(node, columnAxis, direction);
    // The measuring functions below read these entries, so they have to be in place first.
    l.padding[startEdge] = InlineStartPadding(node, rowAxis, direction, ownerWidth);
    l.padding[endEdge] = InlineEndPadding(node, rowAxis, direction, ownerWidth);
    l.padding[PE_TOP] = InlineStartPadding(node, columnAxis, direction, ownerWidth);
    l.padding[PE_BOTTOM] = InlineEndPadding(node, columnAxis, direction, ownerWidth);

    // A node with a callback is a leaf. FlexLayout_InsertChild and FlexLayout_SetMeasureFunc keep
    // it from having children, so none are skipped here.
    if (node->measure) {
        MeasureWithMeasureFunc(node, direction, availableWidth - marginAxisRow, availableHeight - marginAxisColumn, widthMode,
                               heightMode, ownerWidth, ownerHeight);
        return;
    }
    const size_t childCount = node->children.size();
    if (childCount == 0) {
        MeasureWithoutChildren(node, direction, availableWidth - marginAxisRow, availableHeight - marginAxisColumn, widthMode,
                               heightMode, ownerWidth, ownerHeight);
        return;
    }
    // Valid only while measuring: in a layout pass the children must still be placed, even if the
    // node's own size is already known.
    if (!performLayout && MeasureWithFixedSize(node, direction, availableWidth - marginAxisRow,
                                               availableHeight - marginAxisColumn, widthMode, heightMode, ownerWidth,
                                               ownerHeight))
        return;

    // Cleared before the children are visited, since they can only turn it on.
    l.hadOverflow = false;

    // Step 1: the axes and the space taken by padding and border.
    const FlexFlow mainAxis = ResolveFlow(node->style.flexDirection, direction);
    const FlexFlow crossAxis = CrossFlow(mainAxis, direction);
    const bool isMainAxisRow = IsRow(mainAxis);
    const bool isNodeFlexWrap = node->style.wrap != FLEX_WRAP_NO_WRAP;
    const float mainAxisOwnerSize = isMainAxisRow ? ownerWidth : ownerHeight;
    const float crossAxisOwnerSize = isMainAxisRow ? ownerHeight : ownerWidth;
    const float pbMain = PaddingAndBorderForAxis(node, mainAxis, direction, ownerWidth);
    const float pbCross = PaddingAndBorderForAxis(node, crossAxis, direction, ownerWidth);
    const float leadingPBCross = FlexStartPaddingAndBorder(node, crossAxis, direction, ownerWidth);
    // May be changed below when wrapping content overflows. The cross mode stays as it was given.
    Mode mainMode = isMainAxisRow ? widthMode : heightMode;
    const Mode crossMode = isMainAxisRow ? heightMode : widthMode;
    const float pbRow = isMainAxisRow ? pbMain : pbCross;
    const float pbColumn = isMainAxisRow ? pbCross : pbMain;

    // Step 2: the space inside.
    const float availableInnerWidth = AvailableInnerDimension(node, DIM_WIDTH, availableWidth - marginAxisRow, pbRow, ownerWidth);
    const float availableInnerHeight =
        AvailableInnerDimension(node, DIM_HEIGHT, availableHeight - marginAxisColumn, pbColumn, ownerHeight);
    // Step 5 may replace it by the min, max or content size when the node is sized by its content,
    // so it is not a constant like its cross counterpart.
    float availableInnerMainDim = isMainAxisRow ? availableInnerWidth : availableInnerHeight;
    const float availableInnerCrossDim = isMainAxisRow ? availableInnerHeight : availableInnerWidth;

    // Step 3: the flex basis of each child.
    float totalMainDim = ComputeFlexBasisForChildren(node, availableInnerWidth, availableInnerHeight, widthMode, heightMode,
                                                     direction, mainAxis, performLayout, depth, generation);
    if (childCount > 1)
        totalMainDim += GapForAxis(node, mainAxis, availableInnerMainDim) * static_cast<float>(childCount - 1);
    // Without a limit nothing can overflow. The flag also keeps wrapped items from being stretched
    // to the full cross size before the lines are known.
    const bool mainAxisOverflows = mainMode != MODE_MAX_CONTENT && totalMainDim > availableInnerMainDim;
    // Content that has to wrap makes the node take all the width it was offered: three items of 40
    // under a limit of 100 give a node 100 wide, not 80.
    if (isNodeFlexWrap && mainAxisOverflows && mainMode == MODE_FIT) mainMode = MODE_STRETCH;

    // Step 4: lines.
    size_t lineStart = 0;
    size_t lineCount = 0;
    float totalLineCrossDim = 0;
    const float crossAxisGap = GapForAxis(node, crossAxis, availableInnerCrossDim);
    float maxLineMainDim = 0;
    // Each round takes one line from lines to sizes to alignment. It ends when every child belongs
    // to a line, the ones out of flow included.
    for (; lineStart < childCount; lineCount++) {
        FlexLine line = CalculateFlexLine(node, direction, ownerDirection, ownerWidth, mainAxisOwnerSize, availableInnerWidth,
                                          availableInnerMainDim, lineStart, lineCount);
        // While measuring with an exact cross size, the bases are enough to find the main size,
        // and visiting the items is saved.
        const bool canSkipFlex = !performLayout && crossMode == MODE_STRETCH;

        // Step 5: flexible lengths.
        bool sizeBasedOnContent = false;
        // A main size that is not exact follows the content, within the node's own limits. These
        // are compared without padding and border, as the line's size has none.
        if (mainMode != MODE_STRETCH) {
            const float minInnerWidth = ResolvedMin(node, DIM_WIDTH, ownerWidth) - pbRow;
            const float maxInnerWidth = ResolvedMax(node, DIM_WIDTH, ownerWidth) - pbRow;
            const float minInnerHeight = ResolvedMin(node, DIM_HEIGHT, ownerHeight) - pbColumn;
            const float maxInnerHeight = ResolvedMax(node, DIM_HEIGHT, ownerHeight) - pbColumn;
            const float minInnerMain = isMainAxisRow ? minInnerWidth : minInnerHeight;
            const float maxInnerMain = isMainAxisRow ? maxInnerWidth : maxInnerHeight;
            // Content of 150 in a node with a min of 200 leaves 50 for items to grow into. Content
            // over the max leaves negative space, so that items shrink.
            if (IsDef(minInnerMain) && line.sizeConsumed < minInnerMain) {
                availableInnerMainDim = minInnerMain;
            } else if (IsDef(maxInnerMain) && line.sizeConsumed > maxInnerMain) {
                availableInnerMainDim = maxInnerMain;
            } else {
                if ((IsDef(line.totalFlexGrowFactors) && line.totalFlexGrowFactors == 0) ||
                    (IsDef(ResolveFlexGrow(node)) && ResolveFlexGrow(node) == 0))
                    availableInnerMainDim = line.sizeConsumed;
                // The free space then stays at its initial 0, as there is no fixed size to fill.
                sizeBasedOnContent = true;
            }
        }
        if (!sizeBasedOnContent && IsDef(availableInnerMainDim))
            line.remainingFreeSpace = availableInnerMainDim - line.sizeConsumed;
        else if (line.sizeConsumed < 0)
            line.remainingFreeSpace = -line.sizeConsumed;

        if (!canSkipFlex)
            ResolveFlexibleLength(node, line, mainAxis, crossAxis, direction, mainAxisOwnerSize,
                                  availableInnerMainDim, availableInnerCrossDim, availableInnerWidth, availableInnerHeight,
                                  mainAxisOverflows, crossMode, performLayout, depth, generation);
        // Tested after the items have shrunk, so only what shrinking could not remove counts as
        // overflow.
        l.hadOverflow = l.hadOverflow || (line.remainingFreeSpace < 0);

        // Step 6: justification and the line's cross size.
        JustifyMainAxis(node, line, mainAxis, crossAxis, direction, mainMode, crossMode, mainAxisOwnerSize, ownerWidth,
                        availableInnerMainDim, availableInnerCrossDim, availableInnerWidth, performLayout);
        // The room that items are aligned in. If the cross size is not exact, it is the line's own
        // size brought within the node's min and max.
        float containerCrossAxis = availableInnerCrossDim;
        if (crossMode == MODE_MAX_CONTENT || crossMode == MODE_FIT)
            containerCrossAxis =
                BoundAxis(node, crossAxis, direction, line.crossDim + pbCross, crossAxisOwnerSize, ownerWidth) - pbCross;
        // A single line fills an exact cross size. Lines that can wrap keep the size of their
        // content until step 8 spreads them.
        if (!isNodeFlexWrap && crossMode == MODE_STRETCH) line.crossDim = availableInnerCrossDim;
        if (!isNodeFlexWrap)
            line.crossDim = BoundAxis(node, crossAxis, direction, line.crossDim + pbCross, crossAxisOwnerSize, ownerWidth) - pbCross;

        // Step 7: cross-axis alignment inside the line.
        if (performLayout) {
            for (size_t i = line.start; i < line.end; i++) {
                FlexNode* child = node->children[i];
                if (!InFlow(child)) continue;
                float leadingCrossDim = leadingPBCross;
                const FlexAlign align = ChildAlignment(node, child);
                // An auto margin on the cross axis takes precedence over stretching and is dealt
                // with in the other branch.
                if (align == FLEX_ALIGN_STRETCH && !FlexStartMarginIsAuto(child, crossAxis, direction) &&
                    !FlexEndMarginIsAuto(child, crossAxis, direction)) {
                    // An item with a cross size of its own is not resized; it already got its
                    // layout in step 5 and only its position is missing.
                    if (!HasDefiniteLength(child, DimOf(crossAxis), availableInnerCrossDim)) {
                        float childMainSize = Measured(child, DimOf(mainAxis));
                        const float aspect = child->style.aspectRatio;
                        // A ratio overrides stretching: the cross size follows from the main size
                        // instead of the line.
                        float childCrossSize =
                            IsDef(aspect) ? MarginForAxis(child, crossAxis, availableInnerWidth) +
                                                (isMainAxisRow ? childMainSize / aspect : childMainSize * aspect)
                                          : line.crossDim;
                        childMainSize += MarginForAxis(child, mainAxis, availableInnerWidth);
                        Mode childMainMode = MODE_STRETCH;
                        Mode childCrossMode = MODE_STRETCH;
                        ConstrainMaxSizeForMode(child, mainAxis, availableInnerMainDim, availableInnerWidth, &childMainMode,
                                                &childMainSize);
                        ConstrainMaxSizeForMode(child, crossAxis, availableInnerCrossDim, availableInnerWidth,
                                                &childCrossMode, &childCrossSize);
                        const float childWidth = isMainAxisRow ? childMainSize : childCrossSize;
                        const float childHeight = !isMainAxisRow ? childMainSize : childCrossSize;
                        // Lines that can wrap but do not stretch leave the item at its content
                        // size on the cross axis. The mode says so although a number is passed
                        // along.
                        const bool crossDoesNotGrow = node->style.alignContent != FLEX_ALIGN_STRETCH && isNodeFlexWrap;
                        const Mode childWidthMode =
                            IsUndef(childWidth) || (!isMainAxisRow && crossDoesNotGrow) ? MODE_MAX_CONTENT : MODE_STRETCH;
                        const Mode childHeightMode =
                            IsUndef(childHeight) || (isMainAxisRow && crossDoesNotGrow) ? MODE_MAX_CONTENT : MODE_STRETCH;
                        // The real layout of a stretched item, put off in step 5 until the line's
                        // cross size was known.
                        LayoutInternal(child, childWidth, childHeight, direction, childWidthMode, childHeightMode,
                                       availableInnerWidth, availableInnerHeight, true, depth, generation);
                    }
                } else {
                    // What the item's margin box leaves of the room. It is negative for an item
                    // that is too large, which moves centred and end-aligned items beyond the
                    // start.
                    const float remainingCrossDim = containerCrossAxis - DimensionWithMargin(child, crossAxis, availableInnerWidth);
                    const bool startAuto = FlexStartMarginIsAuto(child, crossAxis, direction);
                    const bool endAuto = FlexEndMarginIsAuto(child, crossAxis, direction);
                    // Two auto margins centre the item and a single one at the start pushes it to
                    // the end. Unlike alignment they do not go below 0, so a large item stays at
                    // the start.
                    if (startAuto && endAuto)
                        leadingCrossDim += MaxOrDefined(0.0f, remainingCrossDim / 2);
                    else if (endAuto) {
                    } else if (startAuto)
                        leadingCrossDim += MaxOrDefined(0.0f, remainingCrossDim);
                    else if (align == FLEX_ALIGN_FLEX_START) {
                    } else if (align == FLEX_ALIGN_CENTER)
                        leadingCrossDim += remainingCrossDim / 2;
                    else
                        leadingCrossDim += remainingCrossDim;
                }
                // Adds to the margin and inset already stored, so this must happen once per item
                // and pass.
                child->layout.position[FlexStartEdge(crossAxis)] += totalLineCrossDim + leadingCrossDim;
            }
        }
        // The gap lies between lines, so the first has none before it.
        const float appliedCrossGap = lineCount != 0 ? crossAxisGap : 0.0f;
        totalLineCrossDim += line.crossDim + appliedCrossGap;
        // The longest line determines the node's main size when that follows the content.
        maxLineMainDim = MaxOrDefined(maxLineMainDim, line.mainDim);
        lineStart = line.end;
    }

    // Step 8: the lines within the cross size.
    if (performLayout && (isNodeFlexWrap || IsBaselineLayout(node))) {
        // Places the lines as a whole and overwrites the cross positions from step 7. Those were
        // found before the number and the total size of the lines were known.
        float leadPerLine = 0;
        float currentLead = leadingPBCross;
        float extraSpacePerLine = 0;
        // The outer cross size: dictated, the node's own, or that of the lines with padding and
        // border.
        const float unclampedCrossDim =
            crossMode == MODE_STRETCH ? availableInnerCrossDim + pbCross
            : HasDefiniteLength(node, DimOf(crossAxis), crossAxisOwnerSize)
                ? ResolvedDimension(node, DimOf(crossAxis), crossAxisOwnerSize)
                : totalLineCrossDim + pbCross;
        // The min and max sizes that bound the space for the lines take
        // their percent of the owner's height, in a column as in a row.
        const float innerCrossDim = BoundAxis(node, crossAxis, direction, unclampedCrossDim, ownerHeight, ownerWidth) - pbCross;
        // With 200 inside and lines of 40 and 40 plus a gap of 10, 110 remain to be shared out.
        const float remaining = innerCrossDim - totalLineCrossDim;
        const FlexAlign alignContent = remaining >= 0 ? node->style.alignContent : FallbackAlign(node->style.alignContent);
        switch (alignContent) {
        case FLEX_ALIGN_FLEX_END: currentLead += remaining; break;
        case FLEX_ALIGN_CENTER: currentLead += remaining / 2; break;
        case FLEX_ALIGN_STRETCH:
            // Every line grows by an equal part, and the stretching items in it are laid out again
            // below.
            if (lineCount > 0) extraSpacePerLine = remaining / static_cast<float>(lineCount);
            break;
        case FLEX_ALIGN_SPACE_AROUND:
            if (lineCount > 0) {
                // Two lines with 100 remaining get 25 at the ends and 50 in between.
                currentLead += remaining / (2 * static_cast<float>(lineCount));
                leadPerLine = remaining / static_cast<float>(lineCount);
            } else {
                currentLead += remaining / 2;
            }
            break;
        case FLEX_ALIGN_SPACE_EVENLY:
            if (lineCount > 0) {
                // Two lines with 90 remaining get 30 before, between and after.
                currentLead += remaining / static_cast<float>(lineCount + 1);
                leadPerLine = remaining / static_cast<float>(lineCount + 1);
            } else {
                currentLead += remaining / 2;
            }
            break;
        case FLEX_ALIGN_SPACE_BETWEEN:
            if (lineCount > 1) leadPerLine = remaining / static_cast<float>(lineCount - 1);
            break;
        default: break;
        }
        // Lines are not kept from step 4; they are recovered by walking the children in order and
        // comparing line numbers.
        size_t endIndex = 0;
        for (size_t i = 0; i < lineCount; i++) {
            const size_t startIndex = endIndex;
            size_t ii = startIndex;
            // Height here means the cross size, which is a width when the main axis is a column.
            float lineHeight = 0;
            float maxAscent = 0;
            float maxDescent = 0;
            for (; ii < childCount; ii++) {
                const FlexNode* child = node->children[ii];
                if (!InFlow(child)) continue;
                if (child->lineIndex != i) break;
                // Taken from the measured sizes, because step 7 may have changed them since the
                // line was formed.
                if (IsLayoutDimensionDefined(child, crossAxis))
                    lineHeight = MaxOrDefined(lineHeight, Measured(child, DimOf(crossAxis)) +
                                                              MarginForAxis(child, crossAxis, availableInnerWidth));
                if (ChildAlignment(node, child) == FLEX_ALIGN_BASELINE) {
                    const float ascent = CalculateBaseline(child) + FlexStartMargin(child, FLEX_FLOW_COLUMN, direction, availableInnerWidth);
                    const float descent = Measured(child, DIM_HEIGHT) + MarginForAxis(child, FLEX_FLOW_COLUMN, availableInnerWidth) - ascent;
                    maxAscent = MaxOrDefined(maxAscent, ascent);
                    maxDescent = MaxOrDefined(maxDescent, descent);
                    lineHeight = MaxOrDefined(lineHeight, maxAscent + maxDescent);
                }
            }
            endIndex = ii;
            // Gaps are added here separately, as the remaining space was computed with them
            // already taken out.
            currentLead += i != 0 ? crossAxisGap : 0;
            lineHeight += extraSpacePerLine;
            for (ii = startIndex; ii < endIndex; ii++) {
                FlexNode* child = node->children[ii];
                if (!InFlow(child)) continue;
                switch (ChildAlignment(node, child)) {
                case FLEX_ALIGN_FLEX_START:
                    // At the start of its line a child is offset by its
                    // inset on that edge, not by its margin.
                    child->layout.position[FlexStartEdge(crossAxis)] =
                        currentLead + PositionAt(child, FlexStartEdge(crossAxis), direction, availableInnerWidth);
                    break;
                case FLEX_ALIGN_FLEX_END:
                    // The end margin separates the item from the line's end; the position itself
                    // is stored on the start edge.
                    child->layout.position[FlexStartEdge(crossAxis)] =
                        currentLead + lineHeight - FlexEndMargin(child, crossAxis, direction, availableInnerWidth) -
                        Measured(child, DimOf(crossAxis));
                    break;
                case FLEX_ALIGN_CENTER: {
                    const float childSize = Measured(child, DimOf(crossAxis));
                    child->layout.position[FlexStartEdge(crossAxis)] = currentLead + (lineHeight - childSize) / 2;
                    break;
                }
                case FLEX_ALIGN_STRETCH: {
                    child->layout.position[FlexStartEdge(crossAxis)] =
                        currentLead + FlexStartMargin(child, crossAxis, direction, availableInnerWidth);
                    // An item without a cross size fills the line, which may have become larger
                    // than in step 7.
                    if (!HasDefiniteLength(child, DimOf(crossAxis), availableInnerCrossDim)) {
                        const float childWidth =
                            isMainAxisRow ? Measured(child, DIM_WIDTH) + MarginForAxis(child, mainAxis, availableInnerWidth)
                                          : leadPerLine + lineHeight;
                        const float childHeight =
                            !isMainAxisRow ? Measured(child, DIM_HEIGHT) + MarginForAxis(child, crossAxis, availableInnerWidth)
                                           : leadPerLine + lineHeight;
                        // The layout is repeated only when a size differs from the one already
                        // measured.
                        if (!(InexactEquals(childWidth, Measured(child, DIM_WIDTH)) &&
                              InexactEquals(childHeight, Measured(child, DIM_HEIGHT))))
                            LayoutInternal(child, childWidth, childHeight, direction, MODE_STRETCH, MODE_STRETCH,
                                           availableInnerWidth, availableInnerHeight, true, depth, generation);
                    }
                    break;
                }
                case FLEX_ALIGN_BASELINE:
                    // Moves the item so that its baseline meets the lowest one in the line: with a
                    // largest ascent of 20, a baseline at 10 puts the item 10 below the line's
                    // start.
                    child->layout.position[PE_TOP] = currentLead + maxAscent - CalculateBaseline(child) +
                                                     PositionAt(child, PE_TOP, direction, availableInnerCrossDim);
                    break;
                default: break;
                }
            }
            currentLead = currentLead + leadPerLine + lineHeight;
        }
    }

    // Step 9: the node's own size.
    l.measured[DIM_WIDTH] = BoundAxis(node, FLEX_FLOW_ROW, direction, availableWidth - marginAxisRow, ownerWidth, ownerWidth);
    // Both sizes are first set as if exact. The two conditions below replace those that follow the
    // content.
    l.measured[DIM_HEIGHT] =
        BoundAxis(node, FLEX_FLOW_COLUMN, direction, availableHeight - marginAxisColumn, ownerHeight, ownerWidth);
    if (mainMode == MODE_MAX_CONTENT || mainMode == MODE_FIT)
        l.measured[DimOf(mainAxis)] = BoundAxis(node, mainAxis, direction, maxLineMainDim, mainAxisOwnerSize, ownerWidth);
    // The lines' total holds no padding and border, so they are added here. The main size from
    // step 6 already includes them.
    if (crossMode == MODE_MAX_CONTENT || crossMode == MODE_FIT)
        l.measured[DimOf(crossAxis)] =
            BoundAxis(node, crossAxis, direction, totalLineCrossDim + pbCross, crossAxisOwnerSize, ownerWidth);

    // Lines were laid out in the normal direction: wrap-reverse mirrors them.
    if (performLayout && node->style.wrap == FLEX_WRAP_REVERSE) {
        // Children that are not displayed take part too, as the peer has it:
        // their zeroed layout has no measured size, so their position
        // becomes undefined.
        for (FlexNode* child : node->children) {
            if (child->style.positionType == FLEX_POSITION_ABSOLUTE) continue;
            // In a node 100 high, a child 20 high at 10 moves to 70. This needs the final cross
            // size and so comes after step 9.
            child->layout.position[FlexStartEdge(crossAxis)] = Measured(node, DimOf(crossAxis)) -
                                                               child->layout.position[FlexStartEdge(crossAxis)] -
                                                               Measured(child, DimOf(crossAxis));
        }
    }

    if (performLayout) {
        // Step 10: reversed axes place children from the far edge.
        const bool mainTrailing = NeedsTrailingPosition(mainAxis);
        const bool crossTrailing = NeedsTrailingPosition(crossAxis);
        if (mainTrailing || crossTrailing) {
            // Absolute children are left out because step 11 derives their far edges itself,
            // possibly from another box.
            for (FlexNode* child : node->children) {
                if (!InFlow(child)) continue;
                if (mainTrailing) SetChildTrailingPosition(node, child, mainAxis);
                if (crossTrailing) SetChildTrailingPosition(node, child, crossAxis);
            }
        }
        // Step 11: absolute descendants of this containing block.
        if (node->style.positionType != FLEX_POSITION_STATIC || depth == 1)
            LayoutAbsoluteDescendants(node, node, isMainAxisRow ? mainMode : crossMode, direction, depth, generation, 0.0f,
                                      0.0f);
    }
}

// The gate before LayoutImpl: it answers from the cache where that is possible, otherwise computes
// and stores the result. Sizes include margins here, while the measured result does not. Returns
// true if the node had to be computed.
bool LayoutInternal(FlexNode* node, float availableWidth, float availableHeight, FlexDirection ownerDirection, Mode widthMode,
                    Mode heightMode, float ownerWidth, float ownerHeight, bool performLayout, uint32_t depth,
                    uint32_t generation)
{
    Layout& l = node->layout;
    // The root arrives with 0 and becomes 1. Step 11 uses this to let even a static root hold
    // absolute descendants.
    depth++;
    // A dirty node drops its caches on its first visit in a pass only. Without the generation
    // test, what was measured moments ago in the same pass would be thrown away.
    const bool needToVisit = (node->dirty && l.generationCount != generation) || l.configVersion != g_flex.configVersion ||
                             l.lastOwnerDirection != ownerDirection;
    if (needToVisit) {
        l.nextCachedMeasurementsIndex = 0;
        l.cachedLayout = Cached{};
    }
    const Cached* cached = nullptr;
    // For nodes with a callback a looser comparison is worth its cost, since measuring text is
    // expensive and the node has no children whose layout could be out of date.
    if (node->measure) {
        const float marginRow = MarginForAxis(node, FLEX_FLOW_ROW, ownerWidth);
        const float marginColumn = MarginForAxis(node, FLEX_FLOW_COLUMN, ownerWidth);
        if (CanUseCachedMeasurement(widthMode, availableWidth, heightMode, availableHeight, l.cachedLayout, marginRow,
                                    marginColumn)) {
            cached = &l.cachedLayout;
        } else {
            for (int i = 0; i < l.nextCachedMeasurementsIndex; i++) {
                if (CanUseCachedMeasurement(widthMode, availableWidth, heightMode, availableHeight, l.cachedMeasurements[i],
                                            marginRow, marginColumn)) {
                    cached = &l.cachedMeasurements[i];
                    break;
                }
            }
        }
    } else if (performLayout) {
        // A node with children needs an exact match with its last real layout, because the
        // children's positions depend on these sizes. A match means that the whole subtree can
        // stay as it is.
        if (InexactEquals(l.cachedLayout.availableWidth, availableWidth) &&
            InexactEquals(l.cachedLayout.availableHeight, availableHeight) && l.cachedLayout.widthMode == widthMode &&
            l.cachedLayout.heightMode == heightMode)
            cached = &l.cachedLayout;
    } else {
        // While measuring, any earlier measurement with the same sizes and modes will do.
        for (int i = 0; i < l.nextCachedMeasurementsIndex; i++) {
            const Cached& c = l.cachedMeasurements[i];
            if (InexactEquals(c.availableWidth, availableWidth) && InexactEquals(c.availableHeight, availableHeight) &&
                c.widthMode == widthMode && c.heightMode == heightMode) {
                cached = &c;
                break;
            }
        }
    }
    if (!needToVisit && cached) {
        // Restored even on a hit, since a visit with other sizes may have overwritten the measured
        // values in between.
        l.measured[DIM_WIDTH] = cached->computedWidth;
        l.measured[DIM_HEIGHT] = cached->computedHeight;
    } else {
        LayoutImpl(node, availableWidth, availableHeight, ownerDirection, widthMode, heightMode, ownerWidth, ownerHeight,
                   performLayout, depth, generation);
        // Recorded after the computation, so that the next visit compares against the conditions
        // this result was made under.
        l.lastOwnerDirection = ownerDirection;
        l.configVersion = g_flex.configVersion;
        if (!cached) {
            // Starts over when the slots are used up. The entry that follows goes into slot 0.
            if (l.nextCachedMeasurementsIndex + 1 > kMaxCachedMeasurements) l.nextCachedMeasurementsIndex = 0;
            Cached* entry;
            if (performLayout) {
                entry = &l.cachedLayout;
            } else {
                // Measurements and the layout are stored apart, so measuring under trial sizes
                // does not displace the entry that allows the layout to be skipped.
                entry = &l.cachedMeasurements[l.nextCachedMeasurementsIndex];
                l.nextCachedMeasurementsIndex++;
            }
            entry->availableWidth = availableWidth;
            entry->availableHeight = availableHeight;
            entry->widthMode = widthMode;
            entry->heightMode = heightMode;
            entry->computedWidth = l.measured[DIM_WIDTH];
            entry->computedHeight = l.measured[DIM_HEIGHT];
        }
    }
    // The size is published on a cache hit too. The dirty mark goes only now: a node that was
    // merely measured still needs its layout.
    if (performLayout) {
        l.dimension[DIM_WIDTH] = l.measured[DIM_WIDTH];
        l.dimension[DIM_HEIGHT] = l.measured[DIM_HEIGHT];
        node->dirty = false;
    }
    // Marks the visit, so later visits in this pass keep the caches.
    l.generationCount = generation;
    // The root's caller uses this to decide whether positions and rounding have to be done again.
    return needToVisit || cached == nullptr;
}

void RoundToPixelGrid(FlexNode* node, double absoluteLeft, double absoluteTop)
{
    const double scale = g_flex.pointScaleFactor;
    // Read before anything is rounded. The children get sums of these exact values, so rounding
    // errors do not pile up with depth.
    const double nodeLeft = node->layout.position[PE_LEFT];
    const double nodeTop = node->layout.position[PE_TOP];
    const double nodeWidth = node->layout.dimension[DIM_WIDTH];
    const double nodeHeight = node->layout.dimension[DIM_HEIGHT];
    const double absLeft = absoluteLeft + nodeLeft;
    const double absTop = absoluteTop + nodeTop;
    const double absRight = absLeft + nodeWidth;
    const double absBottom = absTop + nodeHeight;
    if (scale != 0.0) {
        // Measured content is never rounded down, so text is not cut.
        const bool text = node->measure != nullptr;
        node->layout.position[PE_LEFT] = RoundValueToPixelGrid(nodeLeft, scale, false, text);
        node->layout.position[PE_TOP] = RoundValueToPixelGrid(nodeTop, scale, false, text);
        const double scaledWidth = nodeWidth * scale;
        // A measured size that is already whole should stay whole; only a fractional one has to be
        // rounded up.
        const bool fractionalWidth = !InexactEqualsD(std::round(scaledWidth), scaledWidth);
        const double scaledHeight = nodeHeight * scale;
        const bool fractionalHeight = !InexactEqualsD(std::round(scaledHeight), scaledHeight);
        // The width is the difference of the two rounded absolute edges, so neighbours meet
        // without a gap. At scale 1, two boxes 10.5 wide become 11 and 10, filling 0 to 11 and 11
        // to 21. Text 10.2 wide at 0.4 runs from 0 to 11 and so keeps its room.
        node->layout.dimension[DIM_WIDTH] =
            RoundValueToPixelGrid(absRight, scale, text && fractionalWidth, text && !fractionalWidth) -
            RoundValueToPixelGrid(absLeft, scale, false, text);
        node->layout.dimension[DIM_HEIGHT] =
            RoundValueToPixelGrid(absBottom, scale, text && fractionalHeight, text && !fractionalHeight) -
            RoundValueToPixelGrid(absTop, scale, false, text);
    }
    for (FlexNode* c : node->children) RoundToPixelGrid(c, absLeft, absTop);
}

// Setting the value a field already has leaves the node clean, so callers can reapply whole styles
// without forcing a new layout.
template <typename T>
inline void SetField(FlexNode* node, T& field, T value)
{
    if (field == value) return;
    field = value;
    MarkDirtyAndPropagate(node);
}

inline void SetFloatField(FlexNode* node, float& field, float value)
{
    // NaN differs from itself, so the undefined case needs its own test; otherwise clearing a
    // field again and again would mark the tree dirty each time.
    if ((std::isnan(field) && std::isnan(value)) || field == value) return;
    field = value;
    MarkDirtyAndPropagate(node);
}

inline void SetValueField(FlexNode* node, FlexValue& field, FlexValue value)
{
    // Sanitized before the comparison: an infinite length becomes undefined and then equals a
    // field that is already undefined.
    value = Sanitize(value);
    if (SameValue(field, value)) return;
    field = value;
    MarkDirtyAndPropagate(node);
}

} // namespace

// ---------------------------------------------------------------- public API

float FlexLayout_Undefined() { return kUndefined; }

void FlexLayout_SetPointScaleFactor(float scale)
{
    // Nodes are not marked dirty. They notice the new version on the next
    // FlexLayout_CalculateLayout call, which then recomputes the nodes it reaches. Until that call
    // the old rounding stays visible.
    if (scale == g_flex.pointScaleFactor) return;
    g_flex.pointScaleFactor = scale;
    g_flex.configVersion++;
}

float FlexLayout_GetPointScaleFactor() { return g_flex.pointScaleFactor; }

// The caller owns the node and frees it with FlexLayout_NodeFree. It starts dirty, without parent
// or children.
FlexNode* FlexLayout_NodeNew() { return new FlexNode(); }

void FlexLayout_NodeFree(FlexNode* node)
{
    if (!node) return;
    // Detached first, so the parent does not keep a pointer to freed memory and is laid out again
    // without the child.
    if (node->parent) FlexLayout_RemoveChild(node->parent, node);
    // The children survive as separate roots and have to be freed by the caller.
    for (FlexNode* c : node->children) c->parent = nullptr;
    delete node;
}

// An opaque pointer for the caller, typically used by the measure callback. The layout neither
// reads nor frees it.
void FlexLayout_NodeSetContext(FlexNode* node, void* context) { node->context = context; }
void* FlexLayout_NodeGetContext(const FlexNode* node) { return node->context; }

// A node counts as its own ancestor, so the check in FlexLayout_InsertChild also refuses putting a
// node into itself.
bool FlexLayout_IsAncestorOrSelf(const FlexNode* ancestor, const FlexNode* node)
{
    for (const FlexNode* n = node; n; n = n->parent)
        if (n == ancestor) return true;
    return false;
}

bool FlexLayout_InsertChild(FlexNode* parent, FlexNode* child, size_t index)
{
    // A child has to be removed from its old parent first, and a measured node takes no children.
    // An index equal to the child count appends.
    if (!parent || !child || child->parent || parent->measure || index > parent->children.size()) return false;
    // A cycle would make the upward dirty walk and the downward layout recursion endless.
    if (FlexLayout_IsAncestorOrSelf(child, parent)) return false;
    parent->children.insert(parent->children.begin() + static_cast<std::ptrdiff_t>(index), child);
    child->parent = parent;
    // Cleared so that the walk below really starts; it does nothing on a node that is already
    // dirty. It then also clears the parent's remembered basis.
    parent->dirty = false;
    MarkDirtyAndPropagate(parent);
    return true;
}

bool FlexLayout_RemoveChild(FlexNode* parent, FlexNode* child)
{
    for (size_t i = 0; i < parent->children.size(); i++) {
        if (parent->children[i] != child) continue;
        parent->children.erase(parent->children.begin() + static_cast<std::ptrdiff_t>(i));
        // Positions, sizes and caches belonged to the old place in the tree.
        child->layout = Layout{};
        child->parent = nullptr;
        // The parent pointer is already gone, so the walk marks just the child. The parent's line
        // of ancestors is marked separately below.
        child->dirty = false;
        MarkDirtyAndPropagate(child);
        parent->dirty = false;
        MarkDirtyAndPropagate(parent);
        return true;
    }
    return false;
}

void FlexLayout_RemoveAllChildren(FlexNode* parent)
{
    if (parent->children.empty()) return;
    // The children are detached before the list is cleared, and the parent is marked once at the
    // end instead of once per child.
    for (FlexNode* c : parent->children) {
        c->layout = Layout{};
        c->parent = nullptr;
        c->dirty = false;
        MarkDirtyAndPropagate(c);
    }
    parent->children.clear();
    parent->dirty = false;
    MarkDirtyAndPropagate(parent);
}

size_t FlexLayout_ChildCount(const FlexNode* node) { return node->children.size(); }
FlexNode* FlexLayout_GetChild(const FlexNode* node, size_t index)
{
    // An index past the end gives null instead of reading outside the list.
    return index < node->children.size() ? node->children[index] : nullptr;
}
FlexNode* FlexLayout_GetParent(const FlexNode* node) { return node->parent; }

bool FlexLayout_SetMeasureFunc(FlexNode* node, FlexMeasureFunc measure)
{
    // The other half of the rule in FlexLayout_InsertChild: a node has a callback or children, not
    // both. Null is accepted at any time and removes the callback.
    if (measure && !node->children.empty()) return false;
    node->measure = measure;
    return true;
}

// For changes the layout cannot see by itself, such as new text behind a measure callback.
void FlexLayout_MarkDirty(FlexNode* node) { MarkDirtyAndPropagate(node); }

void FlexLayout_CalculateLayout(FlexNode* node, float ownerWidth, float ownerHeight, FlexDirection ownerDirection)
{
    // A new number for each call, so dirty nodes drop the caches of earlier passes at their first
    // visit.
    const uint32_t generation = ++g_flex.generation;
    // Children are processed by their parent; the root has none, so it is done here before its
    // size is examined.
    ProcessDimensions(node);
    float width;
    Mode widthMode;
    if (HasDefiniteLength(node, DIM_WIDTH, ownerWidth)) {
        // LayoutInternal expects sizes with margins. Percent margins use the owner's width, for
        // the height below as well.
        width = ResolvedDimension(node, DIM_WIDTH, ownerWidth) + MarginForAxis(node, FLEX_FLOW_ROW, ownerWidth);
        widthMode = MODE_STRETCH;
    } else if (IsDef(ResolvedMax(node, DIM_WIDTH, ownerWidth))) {
        // With a max size but no size of its own the root wraps its content up to that limit.
        width = ResolvedMax(node, DIM_WIDTH, ownerWidth);
        widthMode = MODE_FIT;
    } else {
        // Otherwise the root fills the owner: an owner width of 800 becomes an exact 800, an
        // undefined one leaves the content free.
        width = ownerWidth;
        widthMode = IsUndef(width) ? MODE_MAX_CONTENT : MODE_STRETCH;
    }
    float height;
    Mode heightMode;
    if (HasDefiniteLength(node, DIM_HEIGHT, ownerHeight)) {
        height = ResolvedDimension(node, DIM_HEIGHT, ownerHeight) + MarginForAxis(node, FLEX_FLOW_COLUMN, ownerWidth);
        heightMode = MODE_STRETCH;
    } else if (IsDef(ResolvedMax(node, DIM_HEIGHT, ownerHeight))) {
        height = ResolvedMax(node, DIM_HEIGHT, ownerHeight);
        heightMode = MODE_FIT;
    } else {
        height = ownerHeight;
        heightMode = IsUndef(height) ? MODE_MAX_CONTENT : MODE_STRETCH;
    }
    if (LayoutInternal(node, width, height, ownerDirection, widthMode, heightMode, ownerWidth, ownerHeight, true, 0,
                       generation)) {
        // The root has no parent to place it, so its margins and insets are applied here, with the
        // direction just resolved.
        SetPositionOnNode(node, node->layout.direction, ownerWidth, ownerHeight);
        // Last, since it needs final positions and sizes for the whole tree. When the root came
        // from the cache, the rounded values of the earlier pass are still in place.
        RoundToPixelGrid(node, 0.0, 0.0);
    }
}

// Generates a setter and a getter for each enum field. The setters go through SetField, so each of
// them marks the node dirty on a change.
#define FLEX_ENUM_ACCESSORS(Name, field, Type)                                                 \
    void FlexLayout_Set##Name(FlexNode* node, Type value) { SetField(node, node->style.field, value); } \
    Type FlexLayout_Get##Name(const FlexNode* node) { return node->style.field; }

FLEX_ENUM_ACCESSORS(Direction, direction, FlexDirection)
FLEX_ENUM_ACCESSORS(FlexDirection, flexDirection, FlexFlow)
FLEX_ENUM_ACCESSORS(JustifyContent, justify, FlexJustify)
FLEX_ENUM_ACCESSORS(AlignContent, alignContent, FlexAlign)
FLEX_ENUM_ACCESSORS(AlignItems, alignItems, FlexAlign)
FLEX_ENUM_ACCESSORS(AlignSelf, alignSelf, FlexAlign)
FLEX_ENUM_ACCESSORS(PositionType, positionType, FlexPositionType)
FLEX_ENUM_ACCESSORS(FlexWrap, wrap, FlexWrap)
FLEX_ENUM_ACCESSORS(Display, display, FlexDisplay)
#undef FLEX_ENUM_ACCESSORS

void FlexLayout_SetFlex(FlexNode* node, float value) { SetFloatField(node, node->style.flex, value); }
// Returns the stored value, which is undefined while flex is not set.
float FlexLayout_GetFlex(const FlexNode* node) { return node->style.flex; }
void FlexLayout_SetFlexGrow(FlexNode* node, float value) { SetFloatField(node, node->style.flexGrow, value); }
// Reports an unset factor as 0. This need not be the factor in use: with flex at 2 and no grow
// factor this gives 0 while the layout grows the node by 2.
float FlexLayout_GetFlexGrow(const FlexNode* node) { return IsUndef(node->style.flexGrow) ? 0.0f : node->style.flexGrow; }
void FlexLayout_SetFlexShrink(FlexNode* node, float value) { SetFloatField(node, node->style.flexShrink, value); }
// Like the grow getter, it does not show a factor that comes from a negative flex.
float FlexLayout_GetFlexShrink(const FlexNode* node) { return IsUndef(node->style.flexShrink) ? 0.0f : node->style.flexShrink; }
void FlexLayout_SetFlexBasis(FlexNode* node, FlexValue value) { SetValueField(node, node->style.flexBasis, value); }
FlexValue FlexLayout_GetFlexBasis(const FlexNode* node) { return node->style.flexBasis; }

// An aspect ratio of 0 or infinity has no meaning: it is undefined.
void FlexLayout_SetAspectRatio(FlexNode* node, float value)
{
    // The layout divides by the ratio, so 0 would produce infinite sizes.
    if (value == 0.0f || std::isinf(value)) value = kUndefined;
    SetFloatField(node, node->style.aspectRatio, value);
}
float FlexLayout_GetAspectRatio(const FlexNode* node) { return node->style.aspectRatio; }

// The lowest bit selects the dimension, 0 for width and 1 for height, so the index stays inside
// the array for any argument.
void FlexLayout_SetSize(FlexNode* node, int d, FlexValue v) { SetValueField(node, node->style.dimension[d & 1], v); }
FlexValue FlexLayout_GetSize(const FlexNode* node, int d) { return node->style.dimension[d & 1]; }
void FlexLayout_SetMinSize(FlexNode* node, int d, FlexValue v) { SetValueField(node, node->style.minDimension[d & 1], v); }
FlexValue FlexLayout_GetMinSize(const FlexNode* node, int d) { return node->style.minDimension[d & 1]; }
void FlexLayout_SetMaxSize(FlexNode* node, int d, FlexValue v) { SetValueField(node, node->style.maxDimension[d & 1], v); }
FlexValue FlexLayout_GetMaxSize(const FlexNode* node, int d) { return node->style.maxDimension[d & 1]; }

void FlexLayout_SetMargin(FlexNode* node, FlexEdge e, FlexValue v)
{
    // An edge outside the range is ignored. Auto is allowed for margins, where it absorbs free
    // space.
    if (e < FLEX_EDGE_COUNT) SetValueField(node, node->style.margin[e], v);
}
// The remainder keeps the index inside the array.
FlexValue FlexLayout_GetMargin(const FlexNode* node, FlexEdge e) { return node->style.margin[e % FLEX_EDGE_COUNT]; }
void FlexLayout_SetPadding(FlexNode* node, FlexEdge e, FlexValue v)
{
    // Auto has no meaning for a padding. Such a call is ignored and the previous value stays.
    if (e < FLEX_EDGE_COUNT && v.unit != FLEX_UNIT_AUTO) SetValueField(node, node->style.padding[e], v);
}
FlexValue FlexLayout_GetPadding(const FlexNode* node, FlexEdge e) { return node->style.padding[e % FLEX_EDGE_COUNT]; }
void FlexLayout_SetPosition(FlexNode* node, FlexEdge e, FlexValue v)
{
    if (e < FLEX_EDGE_COUNT && v.unit != FLEX_UNIT_AUTO) SetValueField(node, node->style.position[e], v);
}
FlexValue FlexLayout_GetPosition(const FlexNode* node, FlexEdge e) { return node->style.position[e % FLEX_EDGE_COUNT]; }
void FlexLayout_SetBorder(FlexNode* node, FlexEdge e, float value)
{
    // Borders come as plain points. An undefined or infinite number is stored as undefined, which
    // clears the edge and lets a more general one decide.
    if (e < FLEX_EDGE_COUNT) SetValueField(node, node->style.border[e], {value, FLEX_UNIT_POINT});
}
FlexValue FlexLayout_GetBorder(const FlexNode* node, FlexEdge e) { return node->style.border[e % FLEX_EDGE_COUNT]; }
void FlexLayout_SetGap(FlexNode* node, FlexGutter g, FlexValue v)
{
    if (g < FLEX_GUTTER_COUNT && v.unit != FLEX_UNIT_AUTO) SetValueField(node, node->style.gap[g], v);
}
FlexValue FlexLayout_GetGap(const FlexNode* node, FlexGutter g) { return node->style.gap[g % FLEX_GUTTER_COUNT]; }

// Offsets are relative to the parent, and left and top are on the point grid unless the scale is
// 0. They hold the result of the last layout, not of style changes made since.
float FlexLayout_LayoutLeft(const FlexNode* node) { return node->layout.position[PE_LEFT]; }
float FlexLayout_LayoutTop(const FlexNode* node) { return node->layout.position[PE_TOP]; }
// Rounding leaves the right and bottom entries as the layout wrote them.
float FlexLayout_LayoutRight(const FlexNode* node) { return node->layout.position[PE_RIGHT]; }
float FlexLayout_LayoutBottom(const FlexNode* node) { return node->layout.position[PE_BOTTOM]; }
// Undefined until the node has been through a layout, and 0 for a node that is not displayed.
float FlexLayout_LayoutWidth(const FlexNode* node) { return node->layout.dimension[DIM_WIDTH]; }
float FlexLayout_LayoutHeight(const FlexNode* node) { return node->layout.dimension[DIM_HEIGHT]; }
// The resolved direction; it reads "inherit" as long as the node has not been laid out.
FlexDirection FlexLayout_LayoutDirection(const FlexNode* node) { return node->layout.direction; }
bool FlexLayout_LayoutHadOverflow(const FlexNode* node) { return node->layout.hadOverflow; }

namespace {
// Maps a public edge to a slot of the computed arrays, using the direction of the last layout for
// start and end. Edges that stand for several sides have no single value and give -1.
int LayoutEdgeIndex(const FlexNode* node, FlexEdge edge)
{
    const bool rtl = node->layout.direction == FLEX_DIRECTION_RTL;
    switch (edge) {
    case FLEX_EDGE_LEFT: return PE_LEFT;
    case FLEX_EDGE_TOP: return PE_TOP;
    case FLEX_EDGE_RIGHT: return PE_RIGHT;
    case FLEX_EDGE_BOTTOM: return PE_BOTTOM;
    case FLEX_EDGE_START: return rtl ? PE_RIGHT : PE_LEFT;
    case FLEX_EDGE_END: return rtl ? PE_LEFT : PE_RIGHT;
    default: return -1;
    }
}
} // namespace

// The margin in points as the last layout resolved it. An auto margin reads as 0 here, and the
// space it took shows in the position instead.
float FlexLayout_LayoutMargin(const FlexNode* node, FlexEdge edge)
{
    const int i = LayoutEdgeIndex(node, edge);
    return i < 0 ? kUndefined : node->layout.margin[i];
}
// The resolved padding in points, not rounded to the grid; combined edges such as "all" give the
// undefined value.
float FlexLayout_LayoutPadding(const FlexNode* node, FlexEdge edge)
{
    const int i = LayoutEdgeIndex(node, edge);
    return i < 0 ? kUndefined : node->layout.padding[i];
}
