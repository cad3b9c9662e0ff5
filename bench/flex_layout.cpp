// Flex layout against the yoga-layout peer (tests/peers/yoga, under node) in
// one run, on trees of 1,000 and 10,000 nodes: nested rows that wrap and
// columns, children with percent widths, growing children, leaves of fixed
// size with margins and paddings.
//   full      a freshly built tree laid out whole
//   relayout  the tree laid out again after one leaf's width changed
// Both sides: the median CPU time of the timed layouts (building the trees
// is not timed; CPU time, as the machine may be shared); the peer is timed
// inside node around calculateLayout, so its start-up is not counted.
// Target ratio (ours / peer) <= 1.0 for each.
#include "Files/UI/FlexLayout/FlexLayout.h"

#include <benchmark/benchmark.h>
#include <json-c/json.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRuns = 15;
constexpr float kOwnerWidth = 1280, kOwnerHeight = 720;
constexpr float kLeafWidths[2] = {24, 31};

// One node of a bench tree, as both sides build it.
struct Spec {
    bool row = false, wrap = false, leaf = false;
    float percentWidth = 0; // 0: none
    float grow = 0;
    float width = 0, height = 0; // leaves, in points
    float margin = 0, padding = 0;
    // Held by value. MakeTree keeps pointers to these elements while it works, so a vector must
    // not be resized again once its children are queued.
    std::vector<Spec> children;
};

// Breadth first, ten children a node, until the count is reached: rows at
// even depths (wrapping), columns at odd ones.
struct Tree {
    Spec root;
    // Counts the root as 0 and must agree with the order in which Build fills its preorder list,
    // since BM_FlexRelayout uses it to index that list.
    size_t leafIndex = 0; // pre-order index of the leaf whose width changes
};

// For 1,000 nodes the levels grow as 1, 10 and 100, which makes 111; of those 100, the first 88
// then get ten children, the next gets nine, and the last 11 stay without any. The result depends
// on count alone, so both sides lay out the same tree.
Tree MakeTree(size_t count)
{
    Tree t;
    std::vector<std::pair<Spec*, int>> level{{&t.root, 0}};
    t.root.row = true;
    t.root.wrap = true;
    size_t made = 1;
    uint32_t k = 0;
    while (made < count) {
        std::vector<std::pair<Spec*, int>> next;
        for (auto& [spec, depth] : level) {
            const int n = int(std::min<size_t>(10, count - made));
            spec->children.resize(size_t(n));
            made += size_t(n);
            for (Spec& c : spec->children) {
                // Numbers the nodes breadth first from 1, and its remainders vary the style
                // without random numbers. Node 4, a child of the root, gets width 10 %, grow 1,
                // margin 1 and no padding.
                ++k;
                c.row = (depth + 1) % 2 == 0;
                c.wrap = c.row && k % 3 != 0;
                // Under a row the widths run from 10 to 25 %, so ten siblings overflow one line:
                // the root's children come to 175 %. Under a column they are 100 % for odd k and
                // 50 % for even k.
                c.percentWidth = spec->row ? float(10 + k % 4 * 5) : float(50 + k % 2 * 50);
                c.grow = k % 4 == 0 ? 1.0f : 0.0f;
                c.margin = float(k % 3);
                c.padding = float(k % 2 * 2);
                next.push_back({&c, depth + 1});
            }
            if (made >= count) break;
        }
        level = std::move(next);
    }
    // Whatever has no children is a leaf of fixed size.
    size_t index = 0;
    // A lambda cannot name itself, so it is passed in as self. The index is taken before the
    // children are visited, which makes the numbering pre-order.
    auto finish = [&](auto&& self, Spec& s) -> void {
        const size_t mine = index++;
        if (s.children.empty() && &s != &t.root) {
            s.leaf = true;
            s.percentWidth = 0;
            s.width = kLeafWidths[0];
            s.height = float(8 + mine % 9);
            // The index rises during the walk, so the last leaf at or below the middle wins. With
            // 1,000 nodes that is index 500, a leaf 8 + 500 % 9 = 13 points high.
            if (mine <= count / 2) t.leafIndex = mine;
        }
        for (Spec& c : s.children) self(self, c);
    };
    finish(finish, t.root);
    return t;
}

// Turns a spec into library nodes, depth first. A node enters preorder before its children do, so
// position i in the list is the node that finish numbered i. The caller frees the whole tree
// through FreeTree.
FlexNode* Build(const Spec& s, std::vector<FlexNode*>& preorder)
{
    FlexNode* n = FlexLayout_NodeNew();
    preorder.push_back(n);
    FlexLayout_SetFlexDirection(n, s.row ? FLEX_FLOW_ROW : FLEX_FLOW_COLUMN);
    if (s.wrap) FlexLayout_SetFlexWrap(n, FLEX_WRAP_WRAP);
    if (s.percentWidth > 0) FlexLayout_SetSize(n, 0, {s.percentWidth, FLEX_UNIT_PERCENT});
    if (s.leaf) {
        FlexLayout_SetSize(n, 0, {s.width, FLEX_UNIT_POINT});
        FlexLayout_SetSize(n, 1, {s.height, FLEX_UNIT_POINT});
    }
    if (s.grow > 0) FlexLayout_SetFlexGrow(n, s.grow);
    if (s.margin > 0) FlexLayout_SetMargin(n, FLEX_EDGE_ALL, {s.margin, FLEX_UNIT_POINT});
    if (s.padding > 0) FlexLayout_SetPadding(n, FLEX_EDGE_ALL, {s.padding, FLEX_UNIT_POINT});
    for (size_t i = 0; i < s.children.size(); i++) FlexLayout_InsertChild(n, Build(s.children[i], preorder), i);
    return n;
}

// Detaches the first child until none is left, freeing its subtree on the way, so a node has no
// children any more by the time it is freed.
void FreeTree(FlexNode* root)
{
    while (FlexLayout_ChildCount(root) > 0) {
        FlexNode* c = FlexLayout_GetChild(root, 0);
        FlexLayout_RemoveChild(root, c);
        FreeTree(c);
    }
    FlexLayout_NodeFree(root);
}

// Writes the same style as Build under the same conditions, so a change to one must be made in the
// other or the two sides lay out different trees. Unit 1 is points and 2 is percent. A column leaf
// of 24 by 13 without margin, padding or grow becomes {"s":{"fd":0,"w":[24,1],"h":[13,1]}}.
std::string Json(const Spec& s)
{
    char buf[64];
    std::string style;
    auto add = [&](const std::string& item) { style += (style.empty() ? "" : ",") + item; };
    add(std::string("\"fd\":") + (s.row ? "2" : "0"));
    if (s.wrap) add("\"fw\":1");
    if (s.percentWidth > 0) {
        std::snprintf(buf, sizeof buf, "\"w\":[%g,2]", double(s.percentWidth));
        add(buf);
    }
    if (s.leaf) {
        std::snprintf(buf, sizeof buf, "\"w\":[%g,1],\"h\":[%g,1]", double(s.width), double(s.height));
        add(buf);
    }
    if (s.grow > 0) {
        std::snprintf(buf, sizeof buf, "\"fg\":%g", double(s.grow));
        add(buf);
    }
    if (s.margin > 0) {
        std::snprintf(buf, sizeof buf, "\"mg\":[[8,%g]]", double(s.margin));
        add(buf);
    }
    if (s.padding > 0) {
        std::snprintf(buf, sizeof buf, "\"pd\":[[8,%g]]", double(s.padding));
        add(buf);
    }
    std::string out = "{\"s\":{" + style + "}";
    if (!s.children.empty()) {
        out += ",\"c\":[";
        for (size_t i = 0; i < s.children.size(); i++) out += (i ? "," : "") + Json(s.children[i]);
        out += "]";
    }
    return out + "}";
}

// Makes a tree on first request and keeps it. References into a std::map stay valid when further
// sizes are added.
const Tree& TreeOf(size_t count)
{
    static std::map<size_t, Tree> trees;
    auto it = trees.find(count);
    if (it == trees.end()) it = trees.emplace(count, MakeTree(count)).first;
    return it->second;
}

void BM_FlexFull(benchmark::State& st)
{
    const Tree& t = TreeOf(size_t(st.range(0)));
    for (auto _ : st) {
        st.PauseTiming();
        std::vector<FlexNode*> nodes;
        FlexNode* root = Build(t.root, nodes);
        st.ResumeTiming();
        FlexLayout_CalculateLayout(root, kOwnerWidth, kOwnerHeight, FLEX_DIRECTION_LTR);
        st.PauseTiming();
        benchmark::DoNotOptimize(FlexLayout_LayoutHeight(root));
        FreeTree(root);
        st.ResumeTiming();
    }
}

void BM_FlexRelayout(benchmark::State& st)
{
    const Tree& t = TreeOf(size_t(st.range(0)));
    std::vector<FlexNode*> nodes;
    FlexNode* root = Build(t.root, nodes);
    FlexLayout_CalculateLayout(root, kOwnerWidth, kOwnerHeight, FLEX_DIRECTION_LTR);
    FlexNode* leaf = nodes[t.leafIndex];
    int k = 0;
    for (auto _ : st) {
        st.PauseTiming();
        // k is raised before use, so the first pass picks index 1 and moves the leaf from the 24
        // it was built with to 31. Picking 24 first would leave nothing changed to lay out.
        FlexLayout_SetSize(leaf, 0, {kLeafWidths[++k % 2], FLEX_UNIT_POINT});
        st.ResumeTiming();
        FlexLayout_CalculateLayout(root, kOwnerWidth, kOwnerHeight, FLEX_DIRECTION_LTR);
    }
    benchmark::DoNotOptimize(FlexLayout_LayoutHeight(root));
    FreeTree(root);
}

// One iteration per repetition gives MedianRecorder 15 separate samples; more iterations would be
// averaged into one time before it saw them.
BENCHMARK(BM_FlexFull)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->Iterations(1)->Repetitions(kRuns);
BENCHMARK(BM_FlexRelayout)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->Iterations(1)->Repetitions(kRuns);

// The median CPU time of each benchmark's repetitions, in milliseconds, by
// its name without the "/iterations:" and "/repeats:" parts.
class MedianRecorder : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::vector<double>> ms;
    // Aggregate rows such as the mean are skipped, as they would count as extra samples.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration) {
                std::string name = r.benchmark_name();
                for (const char* suffix : {"/iterations:", "/repeats:"}) {
                    const size_t cut = name.find(suffix);
                    if (cut != std::string::npos) name.erase(cut);
                }
                // The adjusted time is per iteration in the run's own unit: 2,500 µs becomes 2,500
                // * 1e3 / 1e6 = 2.5 ms.
                ms[name].push_back(r.GetAdjustedCPUTime() * 1e3 / benchmark::GetTimeUnitMultiplier(r.time_unit));
            }
        ConsoleReporter::ReportRuns(runs);
    }
    // Returns -1 for a name without samples, for example one left out by a filter option. It sorts
    // a copy, and with 15 samples takes v[7].
    double Median(const std::string& name) const
    {
        const auto it = ms.find(name);
        if (it == ms.end() || it->second.empty()) return -1;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        const size_t mid = v.size() / 2;
        return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
    }
};

struct PeerTimes {
    double full = -1, relayout = -1;
};

// The peer's medians for each size, through tests/peers/yoga/time.mjs;
// empty when node or the peer is missing.
std::vector<PeerTimes> PeerMedians(const std::vector<size_t>& sizes)
{
    const std::string dir = std::string(VANTOR_SOURCE_DIR) + "/tests/peers/yoga";
    char path[] = "/tmp/vantor_bench_flexXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    close(fd);
    {
        // The inner block closes the stream, which flushes the input to the file before node opens
        // it.
        std::ofstream f(path);
        f << "{\"runs\":" << kRuns << ",\"trees\":[";
        for (size_t i = 0; i < sizes.size(); i++) {
            const Tree& t = TreeOf(sizes[i]);
            f << (i ? "," : "") << "{\"owner\":[" << kOwnerWidth << "," << kOwnerHeight << "],\"leaf\":" << t.leafIndex
              << ",\"widths\":[" << kLeafWidths[0] << "," << kLeafWidths[1] << "],\"tree\":" << Json(t.root) << "}";
        }
        f << "]}";
    }
    std::string out;
    const std::string cmd = "cd '" + dir + "' && node time.mjs < '" + path + "'";
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
        pclose(p);
    }
    unlink(path);
    std::vector<PeerTimes> times;
    json_object* obj = json_tokener_parse(out.c_str());
    json_object* results = nullptr;
    if (obj && json_object_object_get_ex(obj, "results", &results))
        for (size_t i = 0; i < json_object_array_length(results); i++) {
            json_object* r = json_object_array_get_idx(results, i);
            json_object *full = nullptr, *relayout = nullptr;
            json_object_object_get_ex(r, "full", &full);
            json_object_object_get_ex(r, "relayout", &relayout);
            times.push_back({full ? json_object_get_double(full) : -1, relayout ? json_object_get_double(relayout) : -1});
        }
    // results and its entries are borrowed from obj, so this call frees them too and has to follow
    // the copying above. Null, from output that did not parse, is accepted.
    json_object_put(obj);
    // times is matched to sizes by position, so a partial answer is dropped whole.
    if (times.size() != sizes.size()) times.clear();
    return times;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<size_t> sizes = {1000, 10000};
    for (size_t n : sizes) TreeOf(n);
    benchmark::Initialize(&argc, argv);
    MedianRecorder rec;
    benchmark::RunSpecifiedBenchmarks(&rec);
    const std::vector<PeerTimes> peer = PeerMedians(sizes);
    std::printf("\nOur flex layout / yoga-layout 3.2.1 under node (medians of %d runs; target <= 1.00)\n", kRuns);
    for (size_t i = 0; i < sizes.size(); i++) {
        for (int kind = 0; kind < 2; kind++) {
            // Has to equal the key MedianRecorder stores: BM_FlexFull/1000/iterations:1/repeats:15
            // is cut to BM_FlexFull/1000.
            const std::string name = std::string(kind ? "BM_FlexRelayout/" : "BM_FlexFull/") + std::to_string(sizes[i]);
            const double ours = rec.Median(name);
            const double theirs = peer.empty() ? -1 : (kind ? peer[i].relayout : peer[i].full);
            if (ours <= 0 || theirs <= 0) {
                std::printf("  %-22s (not measured%s)\n", name.c_str(), peer.empty() ? ": node or the peer is missing" : "");
                continue;
            }
            std::printf("  %-22s %6.2f   (ours %.3f ms, peer %.3f ms)\n", name.c_str(), ours / theirs, ours, theirs);
        }
    }
    return 0;
}
