/*
 * Runs CDsGrid operations on small grids and mostly checks the outcome as text: Rows prints the
 * whole grid, and the result is compared with a literal. Fill gives cell (x, y) the value 10 * y +
 * x, so a printed number tells where it came from. Reference counts on texts show whether cells
 * take and release their values. The random generator and g_StdLibState live outside the grid, so
 * the shuffle test seeds first and the strict-mode test ends with the flag on.
 */
#include "StdLibTestUtil.h"
#include "Files/StdLib/Compare.h"
#include "Files/StdLib/Random.h"
#include "Files/StdLib/StdLibState.h"
#include <set>

namespace ds_grid_test {
namespace {

struct DsGridFixture : ScriptErrors {};

// Grid rows as "a,b,c/d,e,f".
std::string Rows(CDsGrid& g)
{
    std::string s;
    for (int y = 0; y < g.height; ++y) {
        if (y) s += "/";
        for (int x = 0; x < g.width; ++x) {
            if (x) s += ",";
            s += Show(g.Cell(x, y));
        }
    }
    return s;
}

void Fill(CDsGrid& g, int w, int h)   // cell (x, y) = 10 * y + x
{
    g.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) { Val v = Num(10 * y + x); g.SetCell(x, y, &v); }
}

// Collects the cells that a disk of radius r around (xm, ym) covers. The grid is refilled first,
// so one grid serves many calls, and -1 can mark the hits because Fill yields no negative value.
std::set<std::pair<int, int>> DiskCells(CDsGrid& g, double xm, double ym, double r)
{
    Fill(g, g.width, g.height);
    Val one = Num(-1);
    g.ApplyDisk(DSGRID_SET, xm, ym, r, &one);
    std::set<std::pair<int, int>> cells;
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
            if (g.Cell(x, y)->real == -1) cells.insert({ x, y });
    return cells;
}

TEST_F(DsGridFixture, DiskCoverage)
{
    CDsGrid g;
    g.SetSize(10, 10);
    using C = std::set<std::pair<int, int>>;
    // The rim counts as inside: the four direct neighbours lie exactly 1 away, while the diagonal
    // ones, at about 1.41, stay out.
    EXPECT_EQ((C{ { 5, 5 }, { 4, 5 }, { 6, 5 }, { 5, 4 }, { 5, 6 } }), DiskCells(g, 5, 5, 1));
    // Distance is measured to whole-number cell coordinates. The nearest cells are sqrt(0.5),
    // about 0.707, from (2.5, 2.5), so radius 0 finds none and 0.75 finds four.
    EXPECT_EQ(C{}, DiskCells(g, 2.5, 2.5, 0));
    EXPECT_EQ((C{ { 2, 2 }, { 3, 2 }, { 2, 3 }, { 3, 3 } }), DiskCells(g, 2.5, 2.5, 0.75));
    EXPECT_EQ((C{ { 0, 0 }, { 1, 0 }, { 0, 1 } }), DiskCells(g, 0, 0, 1));   // clipped at the corner
    EXPECT_EQ(C{}, DiskCells(g, -5, -5, 1));
    EXPECT_EQ(100u, DiskCells(g, 4.5, 4.5, 100).size());
    EXPECT_EQ(C{}, DiskCells(g, 5, 5, std::numeric_limits<double>::quiet_NaN()));
}

TEST_F(DsGridFixture, CellOperations)
{
    CDsGrid g;
    g.SetSize(3, 1);
    // The steps build on each other in one grid. ADD joins two texts, but a text and a number do
    // not mix: the added value replaces the cell. MULTIPLY leaves the cell alone when either side
    // is text. Integers and booleans count as numbers, so int32 4 plus 1 gives a plain 5, and 1
    // plus true gives 2.
    struct Step { int op; int x; Val value; const char* want; } steps[] = {
        { DSGRID_SET, 0, Text("a"), "\"a\",0,0" },
        { DSGRID_ADD, 0, Text("b"), "\"ab\",0,0" },
        { DSGRID_MULTIPLY, 0, Num(2), "\"ab\",0,0" },
        { DSGRID_ADD, 0, Num(3), "3,0,0" },
        { DSGRID_SET, 1, I32(4), "3,i4,0" },
        { DSGRID_ADD, 1, Num(1), "3,5,0" },
        { DSGRID_MULTIPLY, 1, I64(3), "3,15,0" },
        { DSGRID_ADD, 2, Text("s"), "3,15,\"s\"" },
        { DSGRID_ADD, 2, Num(1), "3,15,1" },
        { DSGRID_MULTIPLY, 2, Text("x"), "3,15,1" },
        { DSGRID_ADD, 2, Bool(true), "3,15,2" },
    };
    for (Step& s : steps) {
        g.ApplyCell(0, s.op, s.x, 0, &s.value);
        EXPECT_EQ(s.want, Rows(g));
    }
    testing::internal::CaptureStdout();
    Val v = Num(1);
    // Column 3 is the first one past a width of 3. The write is dropped with a console message
    // that carries the 7 given as first argument.
    g.ApplyCell(7, DSGRID_ADD, 3, 0, &v);
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStdout().find("Grid 7, index out of bounds writing [3,0] - size is [3,1]\n"));
    EXPECT_EQ("3,15,2", Rows(g));
}

TEST_F(DsGridFixture, LongStringsJoinWithoutLimit)
{
    CDsGrid g;
    g.SetSize(1, 1);
    std::string a(900, 'a'), b(900, 'b');
    Val va = Text(a.c_str()), vb = Text(b.c_str());
    g.SetCell(0, 0, &va);
    g.ApplyCell(0, DSGRID_ADD, 0, 0, &vb);
    EXPECT_EQ(a + b, Compare_StringOrEmpty(g.Cell(0, 0)));
}

TEST_F(DsGridFixture, RegionsAndSearches)
{
    CDsGrid g;
    Fill(g, 4, 3);
    Val v = Num(100);
    g.ApplyRegion(DSGRID_ADD, 2, 2, 1, 1, &v);   // corners in either order
    // Both corners are inclusive: x 1 to 2 and y 1 to 2 make four cells, so 11 becomes 111 and 22
    // becomes 122.
    EXPECT_EQ("0,1,2,3/10,111,112,13/20,121,122,23", Rows(g));
    g.ApplyRegion(DSGRID_SET, -5, -5, 0, 0, &v);  // clipped
    EXPECT_EQ("100,1,2,3/10,111,112,13/20,121,122,23", Rows(g));
    Val r = Num(-7);
    g.GetMax(&r, 0, 0, 3, 2);
    EXPECT_EQ("122", Show(&r));
    // Swapped corners again: x 1 to 3 and y 0 to 2 leave out column 0 with its 100, 10 and 20, so
    // the minimum is the 1 at (1, 0).
    g.GetMin(&r, 3, 2, 1, 0);
    EXPECT_EQ("1", Show(&r));
    Val untouched = Num(-7);
    g.GetMax(&untouched, 10, 10, 20, 20);   // nothing visited: left as the caller set it
    EXPECT_EQ("-7", Show(&untouched));
    g.GetDiskMax(&r, 1, 1, 1);
    EXPECT_EQ("121", Show(&r));
    g.GetDiskMin(&r, 1, 1, 1);
    EXPECT_EQ("1", Show(&r));
}

TEST_F(DsGridFixture, MaxKeepsTheFirstOfTiesAndWarnsOnMixedKinds)
{
    CDsGrid g;
    g.SetSize(3, 1);
    Val a = Num(1), b = Text("3"), c = Num(3);
    g.SetCell(0, 0, &a);
    g.SetCell(1, 0, &b);
    g.SetCell(2, 0, &c);
    Val r;
    testing::internal::CaptureStdout();
    g.GetMax(&r, 0, 0, 2, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ("\"3\"", Show(&r));   // "3" and 3 compare 0: the earlier cell stays
    EXPECT_NE(std::string::npos,
              out.find("Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n"));
    // The warning depends on the global strict flag: with it off the call prints nothing, with it
    // on the same call prints a warning that names the function.
    g_StdLibState.dsStrictMode = false;
    testing::internal::CaptureStdout();
    g.GetDiskMin(&r, 1, 0, 1);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    g_StdLibState.dsStrictMode = true;
    testing::internal::CaptureStdout();
    g.GetDiskMin(&r, 1, 0, 1);
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("ds_grid_get_disk_min"));
    EXPECT_EQ("1", Show(&r));
}

TEST_F(DsGridFixture, DiskSumAndMeanCountPlainNumbersOnly)
{
    CDsGrid g;
    g.SetSize(3, 3);
    // One cell of each kind around a plain 4. The text, the boolean, the int32 and the marked
    // number are passed over, so the sum stays 4 and the mean is 4 / 1, divided by the cells
    // counted and not by the five covered.
    Val s = Text("9"), b = Bool(true), i = I32(5), n = Num(4), m = Marked(6, DS_MARK_LIST);
    g.SetCell(1, 1, &n);
    g.SetCell(0, 1, &s);
    g.SetCell(2, 1, &b);
    g.SetCell(1, 0, &i);
    g.SetCell(1, 2, &m);
    Val r;
    g.GetDiskSum(&r, 1, 1, 1);
    EXPECT_EQ("4", Show(&r));
    g.GetDiskMean(&r, 1, 1, 1);
    EXPECT_EQ("4", Show(&r));
    g.GetDiskMean(&r, 0, 1, 0.5);   // only the string
    EXPECT_EQ("0", Show(&r));
    g.GetDiskSum(&r, 2, 2, 0.5);    // one plain 0
    EXPECT_EQ("0", Show(&r));
}

TEST_F(DsGridFixture, RegionCopyWithinOneGridMatchesCopyFromAnUntouchedGrid)
{
    struct Case { int x1, y1, x2, y2, xpos, ypos; } cases[] = {
        { 0, 0, 2, 2, 1, 1 }, { 1, 1, 3, 3, 0, 0 }, { 0, 2, 3, 4, 1, 0 }, { 2, 0, 4, 2, 0, 1 },
        { 0, 0, 4, 4, -2, -1 }, { 3, 3, 0, 0, 3, 3 }, { -3, -3, 9, 9, 2, 0 },
    };
    for (const Case& c : cases) {
        CDsGrid a, b, copy;
        Fill(a, 5, 5);
        Fill(b, 5, 5);
        copy.Copy(&b);
        // Source and target are one grid here, so a simple cell-by-cell pass could read cells it
        // has already overwritten. b reads from an untouched copy and gives the expected result:
        // in the first case (2, 2) must receive the old 11 of (1, 1), not the 0 copied there.
        a.ApplyGridRegion(DSGRID_SET, &a, c.x1, c.y1, c.x2, c.y2, c.xpos, c.ypos);
        b.ApplyGridRegion(DSGRID_SET, &copy, c.x1, c.y1, c.x2, c.y2, c.xpos, c.ypos);
        EXPECT_EQ(Rows(b), Rows(a)) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2 << " -> " << c.xpos << ","
                                    << c.ypos;
    }
    CDsGrid a, src;
    Fill(a, 3, 3);
    Fill(src, 3, 3);
    Val one = Num(1);
    src.ApplyRegion(DSGRID_SET, 0, 0, 2, 2, &one);
    a.ApplyGridRegion(DSGRID_ADD, &src, 0, 0, 1, 1, 1, 1);
    EXPECT_EQ("0,1,2/10,12,13/20,22,23", Rows(a));
}

TEST_F(DsGridFixture, ResizeKeepsTheOverlap)
{
    CDsGrid g;
    Fill(g, 4, 4);
    Val s = Text("kept");
    Val cut = Text("cut");
    g.SetCell(1, 3, &s);
    g.SetCell(3, 0, &cut);
    // Narrower and taller at once: surviving cells keep their (x, y) although their array index
    // changes, and the new rows read 0.
    g.Resize(2, 6);
    EXPECT_EQ("0,1/10,11/20,21/30,\"kept\"/0,0/0,0", Rows(g));
    EXPECT_EQ(2, s.v.str->refCount);
    EXPECT_EQ(1, cut.v.str->refCount);   // released with the cut-off cells
    g.Resize(0, 5);
    EXPECT_EQ(0, g.width);
    EXPECT_EQ(nullptr, g.cells);
    EXPECT_EQ(1, s.v.str->refCount);
    // With a negative width the operations below must run without touching a cell; r keeping its
    // -3 shows that the search visited nothing.
    g.SetSize(-1, 3);
    Val v = Num(1);
    g.Clear(&v);
    g.ApplyRegion(DSGRID_SET, 0, 0, 5, 5, &v);
    g.Shuffle();
    g.Sort(0, true);
    Val r = Num(-3);
    g.GetMax(&r, 0, 0, 5, 5);
    EXPECT_EQ("-3", Show(&r));
}

TEST_F(DsGridFixture, SortRowsByColumn)
{
    CDsGrid g;
    g.SetSize(2, 5);
    double keys[] = { 3, 1, 2, 1, 0 };
    const char* tags[] = { "a", "b", "c", "d", "e" };
    for (int y = 0; y < 5; ++y) {
        Val k = Num(keys[y]), t = Text(tags[y]);
        g.SetCell(0, y, &k);
        g.SetCell(1, y, &t);
    }
    g.Sort(0, true);
    EXPECT_EQ("0,\"e\"/1,\"b\"/1,\"d\"/2,\"c\"/3,\"a\"", Rows(g));
    // Descending is not the ascending result reversed: b still comes before d, because equal keys
    // keep their order in both directions.
    g.Sort(0, false);
    EXPECT_EQ("3,\"a\"/2,\"c\"/1,\"b\"/1,\"d\"/0,\"e\"", Rows(g));
    g.Sort(1, true);
    EXPECT_EQ("3,\"a\"/1,\"b\"/2,\"c\"/1,\"d\"/0,\"e\"", Rows(g));
    std::string before = Rows(g);
    g.Sort(2, true);   // no such column
    g.Sort(-1, true);
    EXPECT_EQ(before, Rows(g));
}

TEST_F(DsGridFixture, ShuffleIsAPermutationDrivenByTheGenerator)
{
    CDsGrid g;
    Fill(g, 4, 3);
    // The same seed serves the shuffle and then bare draws. If the next draw agrees, shuffling 12
    // cells used up 4 * 8 * 12 = 384 draws, and later random results keep their place in the
    // sequence.
    Random_SetSeed(11);
    g.Shuffle();
    uint32_t after = Random_Next();
    Random_SetSeed(11);
    for (int i = 0; i < 4 * 8 * 12; ++i) Random_Next();   // four draws per round, 8 * cells rounds
    EXPECT_EQ(Random_Next(), after);
    std::multiset<double> got;
    for (int i = 0; i < 12; ++i) got.insert(g.cells[i].real);
    std::multiset<double> want;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) want.insert(10 * y + x);
    EXPECT_EQ(want, got);
}

TEST_F(DsGridFixture, ClearAndCopy)
{
    CDsGrid g, h;
    g.SetSize(2, 2);
    Val s = Text("all");
    g.Clear(&s);
    EXPECT_EQ("\"all\",\"all\"/\"all\",\"all\"", Rows(g));
    // The value handed to Clear sits in the array being overwritten, so its text must survive the
    // replacement of its own cell.
    Val* cell = reinterpret_cast<Val*>(g.Cell(1, 1));
    g.Clear(reinterpret_cast<const RValue*>(cell));   // clearing with one of its own cells
    EXPECT_EQ("\"all\",\"all\"/\"all\",\"all\"", Rows(g));
    h.Copy(&g);
    EXPECT_EQ(Rows(g), Rows(h));
    // One reference for s, four for the cells of g and four for those of h.
    EXPECT_EQ(9, s.v.str->refCount);
}

} // namespace
} // namespace ds_grid_test
