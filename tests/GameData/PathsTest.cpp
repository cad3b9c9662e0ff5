// Paths against hand-worked routes (straight and smooth, open and closed),
// the route grown point by point against a whole recomputation, and the
// path_* built-ins: transforms about the centre, appending a path to itself,
// and one table of the results and errors for missing paths.
#include "tests/StdLib/BuiltinFixture.h"
#include "Files/GameData/Paths.h"
#include "Files/Script/Functions.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// These tests take a path from its control points to its derived route, first on bare CPath
// objects and then through the script built-ins and the file loader. The route is what positions,
// lengths and drawn strips are read from, so a path whose points are set directly must be
// recomputed before it is queried. The drawing test swaps in a hook and reads its catch from
// g_strip and g_strips. The built-in tests work on the shared path table, where a slot's index
// depends on how many paths were added before, so each of them starts from a freed table.
struct XY { float x, y; };

// Gives each point the speed 100, so the route cases can expect speed 100 wherever on the path
// they ask.
CPath MakePath(int kind, bool closed, int precision, const std::vector<XY>& points)
{
    CPath p;
    p.kind = kind;
    p.closed = closed;
    p.precision = precision;
    for (const XY& q : points) p.points.push_back({q.x, q.y, 100});
    // The points went straight into the vector, past InsertPoint, so the route and length have to
    // be derived here, once kind, closing, precision and points are all set.
    p.ComputeInternal();
    return p;
}

// One row of the route table: the inputs of MakePath, then the route, length and position that
// must come out.
struct RouteCase {
    const char* name;
    int kind;
    bool closed;
    int precision;
    std::vector<XY> points;
    std::vector<XY> route;   // the internal points expected
    // Zero means the length is not compared, as in the rows whose curve length is no round number.
    float length;
    float t;
    XY at;                   // the position at t
};

// A smooth path rounds a corner between the midpoints of its two sides. At precision 2 the corner
// (64, 0) is bent from (32, 0) to (64, 32): a quarter, half and three quarters along lie (46, 2),
// (56, 8) and (62, 18). Precision 1 keeps just the halfway point, and precision 0 none, leaving an
// open path its two ends. The closed square gets one point per corner and then the first again,
// four sides of 48, so length 192; halfway is 96 along, at (8, 56).
const RouteCase kRoutes[] = {
    {"straight open", 0, false, 4, {{0, 0}, {30, 40}}, {{0, 0}, {30, 40}}, 50, 0.5f, {15, 20}},
    {"straight closed triangle", 0, true, 4, {{0, 0}, {3, 0}, {3, 4}}, {{0, 0}, {3, 0}, {3, 4}, {0, 0}}, 12, 0.25f, {3, 0}},
    {"smooth open of two points", 1, false, 4, {{0, 0}, {10, 0}}, {{0, 0}, {10, 0}}, 10, 0.5f, {5, 0}},
    {"smooth open at precision 2", 1, false, 2, {{0, 0}, {64, 0}, {64, 64}},
     {{0, 0}, {46, 2}, {56, 8}, {62, 18}, {64, 64}}, 0, 0, {0, 0}},
    {"smooth open at precision 0", 1, false, 0, {{0, 0}, {64, 0}, {64, 64}}, {{0, 0}, {64, 64}}, 0, 1, {64, 64}},
    {"smooth closed square at precision 1", 1, true, 1, {{0, 0}, {64, 0}, {64, 64}, {0, 64}},
     {{56, 8}, {56, 56}, {8, 56}, {8, 8}, {56, 8}}, 192, 0.5f, {8, 56}},
    // Nothing is subdivided, so there is no first point to close on.
    {"smooth closed at precision 0", 1, true, 0, {{0, 0}, {64, 0}, {64, 64}}, {}, 0, 0.5f, {0, 0}},
    {"coinciding points", 0, false, 4, {{7, 9}, {7, 9}, {7, 9}}, {{7, 9}, {7, 9}, {7, 9}}, 0, 0.7f, {7, 9}},
    {"fraction below 0", 0, false, 4, {{0, 0}, {30, 40}}, {{0, 0}, {30, 40}}, 50, -3, {0, 0}},
    {"fraction above 1", 0, false, 4, {{0, 0}, {30, 40}}, {{0, 0}, {30, 40}}, 50, 7, {30, 40}},
    {"no points", 0, true, 4, {}, {}, 0, 0.5f, {0, 0}},
};

TEST(Paths, RoutesMatchHandWorkedPoints)
{
    for (const RouteCase& c : kRoutes) {
        SCOPED_TRACE(c.name);
        const CPath p = MakePath(c.kind, c.closed, c.precision, c.points);
        // Fatal on a mismatch, because the loop below indexes both routes with the expected size.
        ASSERT_EQ(p.internal.size(), c.route.size());
        for (size_t i = 0; i < c.route.size(); ++i) {
            EXPECT_FLOAT_EQ(p.internal[i].x, c.route[i].x) << i;
            EXPECT_FLOAT_EQ(p.internal[i].y, c.route[i].y) << i;
        }
        if (c.length > 0) {
            EXPECT_FLOAT_EQ(p.length, c.length);
        }
        float x, y, speed;
        p.GetPosition(c.t, &x, &y, &speed);
        EXPECT_FLOAT_EQ(x, c.at.x);
        EXPECT_FLOAT_EQ(y, c.at.y);
        // This holds for the rows with an empty route too: they answer position (0, 0) with speed
        // 100, not an error.
        EXPECT_FLOAT_EQ(speed, 100);
    }
}

// The line strip a path draws, caught at the drawing hook.
std::vector<XY> g_strip;
// Counts the hook's calls. g_strip keeps the last strip when nothing is drawn, so only this
// counter can show that a Draw made no call.
int g_strips = 0;
// The hook gets x and y interleaved, and count is the number of vertices, not of floats. The
// vertices are copied out for the test to read after Draw returns.
void CatchStrip(const float* xy, int count)
{
    ++g_strips;
    g_strip.clear();
    for (int k = 0; k < count; ++k) g_strip.push_back({xy[2 * k], xy[2 * k + 1]});
}
// Fills the second hook of the table; this test has no interest in rectangles.
void NoRectangle(float, float, float, float, uint32_t) {}

// A route gets a vertex for each 4 units of length: 192 / 4 = 48 on the square, plus one because
// it is closed.
TEST(Paths, DrawingHandsTheHookAVertexPerQuarterPixel)
{
    // Static, so the table's address stays valid even if the ASSERT below leaves the test before
    // the hooks are taken off.
    static const AssetDrawHooks hooks = {CatchStrip, NoRectangle};
    Assets_SetDrawHooks(&hooks);
    // Length 192, closed: 48 vertices and one more; the last lies short of
    // the end, at 48/49 of the way.
    const CPath square = MakePath(1, true, 1, {{0, 0}, {64, 0}, {64, 64}, {0, 64}});
    // With the absolute flag set the given 0, 0 is no offset: the strip starts at the route's own
    // first point, (56, 8).
    square.Draw(0, 0, true);
    ASSERT_EQ(g_strip.size(), 49u);
    EXPECT_FLOAT_EQ(g_strip[0].x, 56);
    EXPECT_FLOAT_EQ(g_strip[0].y, 8);
    float x, y, speed;
    square.GetPosition(48.0f / 49.0f, &x, &y, &speed);
    // Vertex 48 of 49 is compared with the position at 48/49, within a tolerance, since the two
    // may add up their fractions differently.
    EXPECT_NEAR(g_strip[48].x, x, 1e-3);
    EXPECT_NEAR(g_strip[48].y, y, 1e-3);
    // Not absolute: the start lands on the given point.
    square.Draw(100, 200, false);
    EXPECT_FLOAT_EQ(g_strip[0].x, 100);
    EXPECT_FLOAT_EQ(g_strip[0].y, 200);
    // The whole strip moves by the same offset, the given point less the route's start: 100 - 56 =
    // 44 in x.
    EXPECT_NEAR(g_strip[48].x, x - 56 + 100, 1e-3);
    // Length 70, open: 17.5 rounds to the even 18.
    MakePath(0, false, 4, {{0, 0}, {40, 0}, {40, 30}}).Draw(0, 0, true);
    EXPECT_EQ(g_strip.size(), 18u);
    // Lengths of 2 and less, and no points, draw nothing.
    const int before = g_strips;
    // The last of these has three points but an empty route, being closed and smooth at precision
    // 0. A relative draw would find no start point there to take its offset from.
    for (const CPath& p : {MakePath(0, false, 4, {{0, 0}, {2, 0}}), MakePath(0, false, 4, {{5, 5}}), MakePath(0, true, 4, {}),
                           MakePath(1, true, 0, {{0, 0}, {64, 0}, {64, 64}})})
        p.Draw(10, 10, false);
    EXPECT_EQ(g_strips, before);
    // The hooks are shared by the whole process, so they are taken off again before other tests
    // draw.
    Assets_SetDrawHooks(nullptr);
}

TEST(Paths, SpeedIsInterpolatedAndTheCentreOfNoPointsIsTheOrigin)
{
    // ComputeInternal is not called in this test: InsertPoint has to keep the route up to date by
    // itself.
    CPath p;
    p.closed = false;
    p.InsertPoint(0, 0, 0, 100);
    p.InsertPoint(1, 30, 40, 50);
    float x, y, speed;
    p.GetPosition(0.5f, &x, &y, &speed);
    // Halfway between the speeds 100 and 50.
    EXPECT_FLOAT_EQ(speed, 75);
    // Starting from 1 shows that GetCentre really writes the zeros.
    float cx = 1, cy = 1;
    CPath().GetCentre(&cx, &cy);
    EXPECT_EQ(cx, 0);
    EXPECT_EQ(cy, 0);
}

// Route builders append point after point; the route grows by one segment
// and ends with the same floats as a whole recomputation.
TEST(Paths, AppendingAPointGivesTheRecomputedRoute)
{
    // A closed route ends on a repeat of its first point, so there an append has to replace the
    // closing leg and not just add a segment.
    for (bool closed : {false, true}) {
        CPath grown;
        grown.closed = closed;
        // A fixed seed gives the same points on every run, and the unsigned arithmetic below wraps
        // around by definition.
        uint32_t seed = 12345;
        for (int i = 0; i < 200; ++i) {
            seed = seed * 1103515245u + 12345u;
            // The index equals the current point count, which makes the insertion an append.
            grown.InsertPoint(int(grown.points.size()), float(seed % 977) * 0.37f, float((seed >> 10) % 613) * 1.3f,
                              float(i));
        }
        // The copy has the same points, so after ComputeInternal any difference comes from how the
        // route was grown.
        CPath whole = grown;
        whole.ComputeInternal();
        ASSERT_EQ(grown.internal.size(), whole.internal.size());
        for (size_t i = 0; i < whole.internal.size(); ++i) {
            // Compared exactly, without a tolerance: the appended segment must take the same
            // floating-point steps as the full computation, or small errors would pile up over
            // long routes.
            EXPECT_EQ(grown.internal[i].x, whole.internal[i].x);
            EXPECT_EQ(grown.internal[i].distance, whole.internal[i].distance) << i;
        }
        EXPECT_EQ(grown.length, whole.length);
    }
}

// Registers the path built-ins over the base fixture and empties the path table after each test.
class PathBuiltins : public BuiltinTest {
protected:
    void SetUp() override
    {
        BuiltinTest::SetUp();
        Path_InitFunctions();
    }
    void TearDown() override
    {
        // The table outlives a test. Freeing it lets the next test count on indices from 0, as the
        // expected name __newpath1 and the "max is 2" message do.
        Path_FreeAll();
        BuiltinTest::TearDown();
    }
    // A new path with the points, as a number.
    RValue NewPath(const std::vector<XY>& points)
    {
        const int index = Path_Add();
        // The path is looked up by its index each time, and each point goes in at the current end.
        for (const XY& q : points) Path_Get(index)->InsertPoint(int(Path_Get(index)->points.size()), q.x, q.y, 100);
        return N(index);
    }
    // Reads the index from the real field, so it takes plain numbers such as NewPath returns. The
    // slot must hold a path, since the lookup's result is dereferenced.
    std::vector<XY> Points(const RValue& path)
    {
        std::vector<XY> out;
        for (const PathPoint& p : Path_Get(int(path.real))->points) out.push_back({p.x, p.y});
        return out;
    }
};

void ExpectPoints(const std::vector<XY>& got, const std::vector<XY>& want)
{
    // A failed ASSERT in a helper leaves only the helper; the calling test goes on with its next
    // step.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(got[i].x, want[i].x, 1e-4) << i;
        EXPECT_NEAR(got[i].y, want[i].y, 1e-4) << i;
    }
}

// The calls on q build on one another, so each expected list starts from the one before it.
TEST_F(PathBuiltins, TransformsActAboutTheCentre)
{
    // Centre (10, 10): a point 10 to its right goes 10 above it.
    RValue p = NewPath({{0, 10}, {20, 10}, {10, 0}, {10, 20}});
    Call("path_rotate", {p, N(90)});
    ExpectPoints(Points(p), {{10, 20}, {10, 0}, {0, 10}, {20, 10}});
    RValue q = NewPath({{0, 0}, {30, 10}});
    // The centre of q is (15, 5), so mirroring turns x into 30 - x, and the flip below turns y
    // into 10 - y.
    Call("path_mirror", {q});
    ExpectPoints(Points(q), {{30, 0}, {0, 10}});
    Call("path_flip", {q});
    ExpectPoints(Points(q), {{30, 10}, {0, 0}});
    // Distances from the centre (15, 5) are scaled: 15 + 2 * 15 = 45 and 5 + 3 * 5 = 20 for the
    // first point, 15 - 30 = -15 and 5 - 15 = -10 for the second.
    Call("path_rescale", {q, N(2), N(3)});
    ExpectPoints(Points(q), {{45, 20}, {-15, -10}});
    RValue one = NewPath({{5, 6}});
    // A lone point is its own centre and stays where it is.
    Call("path_mirror", {one});
    ExpectPoints(Points(one), {{5, 6}});
    Call("path_shift", {one, N(1), N(-2)});
    ExpectPoints(Points(one), {{6, 4}});
}

TEST_F(PathBuiltins, AppendingAPathToItselfDoublesItsPoints)
{
    RValue p = NewPath({{0, 0}, {3, 0}, {3, 4}});
    // Source and target are one list here. The append must stop at the three points there were at
    // the start and cope with the list moving as it grows.
    Call("path_append", {p, p});
    ExpectPoints(Points(p), {{0, 0}, {3, 0}, {3, 4}, {0, 0}, {3, 0}, {3, 4}});
    RValue empty = NewPath({});
    Call("path_append", {p, empty});
    EXPECT_EQ(Points(p).size(), 6u);
}

TEST_F(PathBuiltins, SettersClampAndTablesCopyAndDelete)
{
    RValue p = NewPath({{0, 0}, {64, 0}, {64, 64}});
    // A kind other than 0 and 1 falls back to 0, while a precision that is too high is cut to 8.
    Call("path_set_kind", {p, N(2)});
    EXPECT_EQ(Call("path_get_kind", {p}).real, 0);
    Call("path_set_precision", {p, N(20)});
    EXPECT_EQ(Call("path_get_precision", {p}).real, 8);
    // A point index past the end of an existing path gives 0 for x and 1 for the speed, unlike the
    // -1 a deleted path gives.
    EXPECT_EQ(Call("path_get_point_x", {p, N(99)}).real, 0);
    EXPECT_EQ(Call("path_get_point_speed", {p, N(99)}).real, 1);
    const RValue added = Call("path_add", {});
    // path_add answers with a typed path reference, path_duplicate further down with a plain
    // number.
    EXPECT_EQ(added.Kind(), VALUE_REF);
    EXPECT_EQ(RValue_RefTag(&added), REFTAG_PATH);
    // The number in the name is the slot: p took slot 0, so this path has slot 1.
    EXPECT_STREQ(Path_GetName(RValue_RefIndex(&added)), "__newpath1");
    const RValue copy = Call("path_duplicate", {p});
    EXPECT_EQ(copy.Kind(), VALUE_NUMBER);
    EXPECT_EQ(Call("path_get_number", {copy}).real, 3);
    EXPECT_EQ(Call("path_delete", {copy}).real, 1);
    // Assigning into a deleted slot revives it with a copy.
    Call("path_assign", {copy, p});
    EXPECT_EQ(Call("path_get_number", {copy}).real, 3);
    // The revived slot has its points again but no name.
    EXPECT_STREQ(Path_GetName(int(copy.real)), "<undefined>");
    EXPECT_EQ(Call("path_exists", {N(-1)}).real, 0);
    // Index 0 does hold a path, but the reference is tagged as an object, so the tag decides.
    EXPECT_EQ(Call("path_exists", {RValue_Ref(REFTAG_OBJECT, 0)}).real, 0);
}

TEST_F(PathBuiltins, MissingPathsGiveTheirResultsAndErrors)
{
    RValue p = NewPath({{0, 0}, {10, 0}});
    RValue gone = NewPath({{0, 0}});
    Call("path_delete", {gone});
    // The "max" is the number of slots, not the last valid index. The deleted path still counts,
    // hence 2.
    const std::string range = "argument 1 invalid reference to (path) - requested 9 max is 2";
    const struct {
        const char* builtin;
        std::vector<RValue> args;
        double result;   // for the deleted path
        // When empty, the call must return the result above; otherwise it must raise exactly this
        // text and the result is not looked at.
        std::string error;
    } cases[] = {
        {"path_get_length", {gone}, -1, ""},
        {"path_get_kind", {gone}, -1, ""},
        {"path_get_closed", {gone}, 0, ""},
        {"path_get_precision", {gone}, -1, ""},
        {"path_get_number", {gone}, -1, ""},
        {"path_get_point_x", {gone, N(0)}, -1, ""},
        {"path_get_point_y", {gone, N(0)}, -1, ""},
        {"path_get_point_speed", {gone, N(0)}, -1, ""},
        {"path_get_x", {gone, N(0.5)}, -1, ""},
        {"path_get_y", {gone, N(0.5)}, -1, ""},
        {"path_get_speed", {gone, N(0.5)}, -1, ""},
        {"path_exists", {gone}, 0, ""},
        {"path_get_length", {N(9)}, 0, "path_get_length " + range},
        {"path_set_kind", {N(9), N(1)}, 0, "path_set_kind " + range},
        {"path_get_length", {RValue_Undefined()}, 0, "path_get_length argument 1 incorrect type (undefined) expecting a path"},
        {"path_duplicate", {gone}, 0, "Trying to duplicate non-existing path."},
        {"path_delete", {gone}, 0, "Trying to delete non-existing path."},
        {"path_assign", {p, p}, 0, "ERROR: Can not assign a path to itself!"},
        {"path_assign", {p, gone}, 0, "Error assigning a path."},
        {"path_append", {gone, p}, 0, "Appending to non-existing path."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.builtin);
        if (c.error.empty()) {
            EXPECT_EQ(CallV(c.builtin, c.args).real, c.result);
        } else {
            std::vector<RValue> args = c.args;
            EXPECT_EQ(Thrown([&] { CallV(c.builtin, args); }), c.error);
        }
    }
    // Setters and edits leave a missing path missing and raise nothing.
    for (const char* edit : {"path_clear_points", "path_reverse", "path_mirror", "path_flip"})
        EXPECT_EQ(Thrown([&] { CallV(edit, {gone}); }), "") << edit;
    // Unlike path_assign, these edits do not bring a deleted path back.
    EXPECT_EQ(Path_Get(int(gone.real)), nullptr);
    RValue name = Call("path_get_name", {gone});
    EXPECT_STREQ(RValue_StringText(&name), "<undefined>");
}

} // namespace

#include "tests/GameData/LoaderFixture.h"
#include "tests/GameData/SampleGame.h"
#include "tests/support/GameWriterRooms.h"
#include <cstdlib>
#include <fstream>

namespace {

// The PATH chunk as the loader reads it: paths with their names, an empty
// slot, the smooth route computed; the game-file fuzz target's seed with
// paths is written where VANTOR_SEED_DIR names (regenerating the corpus).
TEST(PathChunk, SeedGameWithPathsLoads)
{
    CGameWriter w = SampleGame(17);
    WriterPath line{false, "p_line", 0, 0, 4, {{0, 0, 100}, {30, 40, 50}}};
    WriterPath gap{true, "", 0, 0, 0, {}};
    WriterPath square{false, "p_square", 1, 1, 1, {{0, 0, 100}, {64, 0, 100}, {64, 64, 100}, {0, 64, 100}}};
    WriterPaths_Write(w, {line, gap, square});
    std::vector<uint8_t> f = w.Build();
    // Without the variable nothing is written and the test only loads the image from memory.
    if (const char* dir = std::getenv("VANTOR_SEED_DIR")) {
        std::ofstream out(std::string(dir) + "/paths_v17.win", std::ios::binary);
        out.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
    }
    ASSERT_TRUE(LoadImage(f)) << GameFile_LastError();
    ASSERT_EQ(Path_Count(), 3);
    EXPECT_STREQ(Path_GetName(0), "p_line");
    // The gap keeps its index, so the square after it is path 2 and not 1.
    EXPECT_EQ(Path_Get(1), nullptr);
    EXPECT_STREQ(Path_GetName(1), "<undefined>");
    EXPECT_STREQ(Path_GetName(2), "p_square");
    EXPECT_FLOAT_EQ(Path_Get(0)->length, 50);
    // One rounded point per corner and the first repeated to close, as in the route table.
    EXPECT_EQ(Path_Get(2)->internal.size(), 5u);
    EXPECT_FLOAT_EQ(Path_Get(2)->length, 192);
    // There is no fixture here, so the test releases the game and empties the path table itself.
    GameFile_Release();
    Path_FreeAll();
}

} // namespace
