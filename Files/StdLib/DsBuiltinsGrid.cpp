// ds_grid_* built-ins and ds_exists. The grid built-ins run on the main
// thread without the lock; ds_exists reads a pool under it.
#include "Files/StdLib/DsBuiltinsCommon.h"
#include "Files/StdLib/Compare.h"
#include "Files/StdLib/StdLibState.h"
#include <algorithm>
#include <cmath>

// Turns script calls on grids into work on CDsGrid objects held in the shared pool g_Ds.grids. A
// handler first resolves its grid argument through Grid, stops if that gives null, then converts
// the remaining arguments and either calls a method of the grid or walks cells itself. ForRect and
// ForDisk do that walking for sums, means and searches, calling a visitor that can end the walk by
// returning true. Handlers that stop early leave result as it was, except creation and the
// searches, which store a failure answer first. The existence test at the end covers all six
// structure pools, not only grids.
#define HANDLER(name) void name([[maybe_unused]] RValue& result, CInstance*, CInstance*, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

// Resolves args[index] to a live grid, or gives null once DsArg has reported the bad reference, so
// callers only need to return. When id is given it receives the pool index, which the warnings
// print; it is not written on failure.
static inline CDsGrid* Grid(const RValue* args, int index = 0, int* id = nullptr)
{
    return DsArg(args, index, REFTAG_DS_GRID, g_Ds.grids, id);
}

// Builds the grid in a local reference and stores it in *result only when the cells exist. The
// caller must pass an initialised value, because the old content is released first.
void DsGrid_Create(RValue* result, int width, int height)
{
    // The reference with index -1 goes in before anything can fail, so every early return or throw
    // below leaves a grid reference that names no live grid.
    ValueRelease(result);
    *result = RValue_Ref(REFTAG_DS_GRID, -1);
    // Zero is accepted: a 0 by 5 grid is a live structure without cells.
    if (width < 0 || height < 0) {
        Error_Raise("ds_grid_create :: invalid ds_grid size (%d, %d)", width, height);
        return;
    }
    RValue ref = RValue_Undefined();
    // DsCreate reports its own memory failure, so nothing more is raised here.
    if (!DsCreate(ref, g_Ds.grids, REFTAG_DS_GRID)) return;
    int id = RValue_RefIndex(&ref);
    CDsGrid* g = g_Ds.grids.slots[id];
    try {
        g->SetSize(width, height);
    } catch (...) {   // the memory error: no grid is left behind without a reference
        DsDestroy(g_Ds.grids, id);
        throw;
    }
    // The product is taken in 64 bits because 65536 * 65536 would not fit a 32-bit int. A null
    // cell block is a failure only when the product is above zero, since an empty grid needs no
    // block.
    if (int64_t(width) * height > 0 && !g->cells) {   // reported by the memory manager
        DsDestroy(g_Ds.grids, id);
        return;
    }
    *result = ref;
}

HANDLER(F_DsGridCreate)
{
    // Separate statements fix the order of conversion, width before height; the arguments of a
    // single call could be evaluated in either order.
    int w = Arg_GetInt32(args, 0);
    int h = Arg_GetInt32(args, 1);
    DsGrid_Create(&result, w, h);
}

HANDLER(F_DsGridDestroy)
{
    int id;
    // DsDestroy empties the slot before deleting the record, so the id is free for a later create,
    // and an old reference to it may then name a new grid.
    if (DsArg(args, 0, REFTAG_DS_GRID, g_Ds.grids, &id)) DsDestroy(g_Ds.grids, id);
}

HANDLER(F_DsGridCopy)
{
    // The destination is the first argument and the source the second. Both are resolved before
    // copying, so a bad source leaves the destination unchanged.
    CDsGrid* d = Grid(args);
    if (!d) return;
    CDsGrid* s = Grid(args, 1);
    if (s) d->Copy(s);
}

HANDLER(F_DsGridResize)
{
    CDsGrid* g = Grid(args);
    if (!g) return;
    int w = Arg_GetInt32(args, 1);
    int h = Arg_GetInt32(args, 2);
    g->Resize(w, h);
}

HANDLER(F_DsGridWidth)
{
    if (CDsGrid* g = Grid(args)) DsSetNumber(result, g->width);
}

HANDLER(F_DsGridHeight)
{
    if (CDsGrid* g = Grid(args)) DsSetNumber(result, g->height);
}

HANDLER(F_DsGridClear)
{
    if (CDsGrid* g = Grid(args)) g->Clear(&args[1]);
}

// ---------------------------------------------------------------------------
// Single cells

namespace {
enum SetResult { SET_NONE, SET_PRE, SET_POST };

// The grid of the first argument and the cell the next two name in it; null
// when there is no such grid, or (after a warning that says whether it was
// "reading" or "writing") no such cell.
CDsGrid* GridCell(const RValue* args, const char* doing, int* x, int* y)
{
    int id = 0;
    CDsGrid* g = Grid(args, 0, &id);
    if (!g) return nullptr;
    *x = Arg_GetInt32(args, 1);
    *y = Arg_GetInt32(args, 2);
    // The coordinates have already been stored in *x and *y at this point, but callers may use
    // them only when the returned grid is not null.
    if (!g->InBounds(*x, *y)) {
        Error_Warn("Grid %d, index out of bounds %s [%d,%d] - size is [%d,%d]\n", id, doing, *x, *y, g->width, g->height);
        return nullptr;
    }
    return g;
}

// Shared body of the three checked setters, which differ only in what result receives. With 5 in
// the cell and 6 written, SET_POST gives 5, SET_PRE gives 6 and SET_NONE leaves result alone.
void StrictSet(RValue& result, const RValue* args, SetResult want)
{
    int x, y;
    CDsGrid* g = GridCell(args, "writing", &x, &y);
    if (!g) return;
    // This copy has to come before SetCell, which replaces the value it reads.
    if (want == SET_POST) ValueCopy(&result, g->Cell(x, y));
    g->SetCell(x, y, &args[3]);
    if (want == SET_PRE) ValueCopy(&result, g->Cell(x, y));
}
} // namespace

HANDLER(F_DsGridSet) { StrictSet(result, args, SET_NONE); }
HANDLER(F_DsGridSetPre) { StrictSet(result, args, SET_PRE); }
HANDLER(F_DsGridSetPost) { StrictSet(result, args, SET_POST); }

HANDLER(F_DsGridGet)
{
    int x, y;
    CDsGrid* g = GridCell(args, "reading", &x, &y);
    // After an out-of-bounds warning the result stays as the caller initialised it.
    if (!g) return;
    ValueCopy(&result, g->Cell(x, y));
}

// The fast pair skips the message, not the bounds: a cell outside the grid
// is never written, and reads as undefined.
HANDLER(F_DsGridSetFast)
{
    CDsGrid* g = Grid(args);
    if (!g) return;
    int x = Arg_GetInt32(args, 1);
    int y = Arg_GetInt32(args, 2);
    if (g->InBounds(x, y)) g->SetCell(x, y, &args[3]);
}

HANDLER(F_DsGridGetFast)
{
    CDsGrid* g = Grid(args);
    if (!g) return;
    int x = Arg_GetInt32(args, 1);
    int y = Arg_GetInt32(args, 2);
    if (g->InBounds(x, y)) ValueCopy(&result, g->Cell(x, y));
}

// Adds to or multiplies one cell by args[3]. The coordinates are passed on as read, together with
// the grid's id, and ApplyCell does the rest.
static void CellOp(const RValue* args, int op)
{
    int id = 0;
    CDsGrid* g = Grid(args, 0, &id);
    if (!g) return;
    int x = Arg_GetInt32(args, 1);
    int y = Arg_GetInt32(args, 2);
    g->ApplyCell(id, op, x, y, &args[3]);
}

HANDLER(F_DsGridAdd) { CellOp(args, DSGRID_ADD); }
HANDLER(F_DsGridMultiply) { CellOp(args, DSGRID_MULTIPLY); }

// ---------------------------------------------------------------------------
// Regions and disks

namespace {

struct Rect { int x1, y1, x2, y2; };

// The corners are arguments 1 to 4. Braced initialisation evaluates from left to right, so they
// are converted in that order.
Rect ReadRect(const RValue* args)
{
    return Rect{Arg_GetInt32(args, 1), Arg_GetInt32(args, 2), Arg_GetInt32(args, 3), Arg_GetInt32(args, 4)};
}

// The region's corners in either order, clipped to the grid; x outer, y inner.
template <typename F>
bool ForRect(const CDsGrid* g, const Rect& r, F f)
{
    // With width 10 and x corners 12 and 3, l is 3 and rt is 9. With corners -5 and -2, l is 0 and
    // rt is -2, so a region wholly outside the grid, like an empty grid, gives a loop that does
    // not run.
    int l = std::max(std::min(r.x1, r.x2), 0), rt = std::min(g->width - 1, std::max(r.x1, r.x2));
    int t = std::max(std::min(r.y1, r.y2), 0), b = std::min(g->height - 1, std::max(r.y1, r.y2));
    for (int x = l; x <= rt; ++x)
        for (int y = t; y <= b; ++y)
            if (f(x, y)) return true;
    return false;
}

// The disk's cells: (x - xm)^2 + (y - ym)^2 <= r^2 within the bounding
// square clipped to the grid; x outer, y inner.
template <typename F>
bool ForDisk(const CDsGrid* g, double xm, double ym, double r, F f)
{
    // Written as !(r >= 0) so that a NaN radius is rejected along with negative ones. A radius of
    // zero is valid and can match only a cell exactly at the centre.
    if (g->width <= 0 || g->height <= 0 || !std::isfinite(xm) || !std::isfinite(ym) || !(r >= 0) || !std::isfinite(r))
        return false;
    // The limits are clamped while still doubles, because converting a double beyond the int range
    // is undefined. For xm = 2.5 and r = 1 the columns run from 1 to 4.
    double xl = std::max(0.0, std::floor(xm - r)), xh = std::min(double(g->width - 1), std::ceil(xm + r));
    double yl = std::max(0.0, std::floor(ym - r)), yh = std::min(double(g->height - 1), std::ceil(ym + r));
    if (xl > xh || yl > yh) return false;
    int x0 = int(xl), x1 = int(xh), y0 = int(yl), y1 = int(yh);
    double r2 = r * r;
    for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y) {
            double dx = x - xm, dy = y - ym;
            // The bounding square is wider than the disk, so each cell is tested by its integer
            // coordinates. With centre (2.5, 2) and r = 1, cell (1, 2) gives 2.25 and is skipped,
            // while (2, 2) gives 0.25 and is visited. A border cell counts as inside.
            if (dx * dx + dy * dy <= r2 && f(x, y)) return true;
        }
    return false;
}

} // namespace

// The value follows the four corners, so it is args[5]; for disks it follows centre and radius and
// is args[4].
static void RegionOp(const RValue* args, int op)
{
    CDsGrid* g = Grid(args);
    if (!g) return;
    Rect r = ReadRect(args);
    g->ApplyRegion(op, r.x1, r.y1, r.x2, r.y2, &args[5]);
}

HANDLER(F_DsGridSetRegion) { RegionOp(args, DSGRID_SET); }
HANDLER(F_DsGridAddRegion) { RegionOp(args, DSGRID_ADD); }
HANDLER(F_DsGridMultiplyRegion) { RegionOp(args, DSGRID_MULTIPLY); }

static void DiskOp(const RValue* args, int op)
{
    CDsGrid* g = Grid(args);
    if (!g) return;
    double xm = Arg_GetReal(args, 1), ym = Arg_GetReal(args, 2), r = Arg_GetReal(args, 3);
    g->ApplyDisk(op, xm, ym, r, &args[4]);
}

HANDLER(F_DsGridSetDisk) { DiskOp(args, DSGRID_SET); }
HANDLER(F_DsGridAddDisk) { DiskOp(args, DSGRID_ADD); }
HANDLER(F_DsGridMultiplyDisk) { DiskOp(args, DSGRID_MULTIPLY); }

// Combines cells of a source grid into a destination grid. Both references are resolved before any
// coordinate is read; arguments 2 to 5 are the corners and 6 and 7 the position, handed over
// unclipped.
static void GridRegionOp(const RValue* args, int op)
{
    CDsGrid* d = Grid(args);
    if (!d) return;
    CDsGrid* s = Grid(args, 1);
    if (!s) return;
    int x1 = Arg_GetInt32(args, 2), y1 = Arg_GetInt32(args, 3), x2 = Arg_GetInt32(args, 4), y2 = Arg_GetInt32(args, 5);
    int xpos = Arg_GetInt32(args, 6), ypos = Arg_GetInt32(args, 7);
    d->ApplyGridRegion(op, s, x1, y1, x2, y2, xpos, ypos);
}

HANDLER(F_DsGridSetGridRegion) { GridRegionOp(args, DSGRID_SET); }
HANDLER(F_DsGridAddGridRegion) { GridRegionOp(args, DSGRID_ADD); }
HANDLER(F_DsGridMultiplyGridRegion) { GridRegionOp(args, DSGRID_MULTIPLY); }

// Sum and mean read each cell as a real the way an argument is read.
static void SumMean(RValue& result, const RValue* args, bool mean)
{
    CDsGrid* g = Grid(args);
    if (!g) return;
    Rect r = ReadRect(args);
    double sum = 0;
    int64_t n = 0;
    ForRect(g, r, [&](int x, int y) {
        // Arg_GetReal expects an argument array, so the cell is passed as an array of one and read
        // at index 0.
        sum += Arg_GetReal(g->Cell(x, y), 0);
        ++n;
        // Returning false keeps the walk going, so every cell of the clipped region is counted.
        return false;
    });
    // The count is zero when the region misses the grid; the mean is then 0 instead of 0 / 0.
    DsSetNumber(result, mean ? (n > 0 ? sum / double(n) : 0.0) : sum);
}

HANDLER(F_DsGridGetSum) { SumMean(result, args, false); }
HANDLER(F_DsGridGetMean) { SumMean(result, args, true); }

HANDLER(F_DsGridGetMax)
{
    CDsGrid* g = Grid(args);
    if (!g) return;
    Rect r = ReadRect(args);
    g->GetMax(&result, r.x1, r.y1, r.x2, r.y2);
}

HANDLER(F_DsGridGetMin)
{
    CDsGrid* g = Grid(args);
    if (!g) return;
    Rect r = ReadRect(args);
    g->GetMin(&result, r.x1, r.y1, r.x2, r.y2);
}

// Generates the disk statistics handlers: centre and radius are arguments 1 to 3, and the named
// grid method writes the result itself.
#define DISK_STAT(handler, method)                                                   \
    HANDLER(handler)                                                                 \
    {                                                                                \
        CDsGrid* g = Grid(args);                                                     \
        if (!g) return;                                                              \
        double xm = Arg_GetReal(args, 1), ym = Arg_GetReal(args, 2), r = Arg_GetReal(args, 3); \
        g->method(&result, xm, ym, r);                                               \
    }
DISK_STAT(F_DsGridGetDiskSum, GetDiskSum)
DISK_STAT(F_DsGridGetDiskMax, GetDiskMax)
DISK_STAT(F_DsGridGetDiskMin, GetDiskMin)
DISK_STAT(F_DsGridGetDiskMean, GetDiskMean)
#undef DISK_STAT

// Searches: the first cell (smallest x, then smallest y) comparing equal.
enum { FIND_EXISTS, FIND_X, FIND_Y };

// An existence query answers 1 or 0; a coordinate query answers the coordinate, or -1 when nothing
// matched, which no real cell can have.
static void Answer(RValue& result, int what, bool found, int x, int y)
{
    if (what == FIND_EXISTS) DsSetNumber(result, found ? 1 : 0);
    else DsSetNumber(result, !found ? -1 : (what == FIND_X ? x : y));
}

// The visitor of the searches: true at a cell equal to value, whose place
// it keeps in *fx, *fy.
static auto MatchAt(CDsGrid* g, const RValue* value, int* fx, int* fy)
{
    // The pointers are captured by value, so fx and fy must outlive the walk that uses this
    // visitor.
    return [=](int x, int y) {
        if (Compare_Values(g->Cell(x, y), value, g_StdLibState.dsEpsilon) != 0) return false;
        *fx = x;
        *fy = y;
        // True ends the walk, which keeps the first match. If (2, 5) and (3, 0) both match, x is
        // the outer loop and (2, 5) is found.
        return true;
    };
}

static void RegionFind(RValue& result, const RValue* args, int what)
{
    // The not-found answer is stored before the reference is checked, so a rejected grid still
    // yields 0 or -1.
    Answer(result, what, false, 0, 0);
    CDsGrid* g = Grid(args);
    if (!g) return;
    Rect r = ReadRect(args);
    int fx = 0, fy = 0;
    bool found = ForRect(g, r, MatchAt(g, &args[5], &fx, &fy));
    Answer(result, what, found, fx, fy);
}

HANDLER(F_DsGridValueExists) { RegionFind(result, args, FIND_EXISTS); }
HANDLER(F_DsGridValueX) { RegionFind(result, args, FIND_X); }
HANDLER(F_DsGridValueY) { RegionFind(result, args, FIND_Y); }

static void DiskFind(RValue& result, const RValue* args, int what)
{
    Answer(result, what, false, 0, 0);
    CDsGrid* g = Grid(args);
    if (!g) return;
    double xm = Arg_GetReal(args, 1), ym = Arg_GetReal(args, 2), r = Arg_GetReal(args, 3);
    int fx = 0, fy = 0;
    bool found = ForDisk(g, xm, ym, r, MatchAt(g, &args[4], &fx, &fy));
    Answer(result, what, found, fx, fy);
}

HANDLER(F_DsGridValueDiskExists) { DiskFind(result, args, FIND_EXISTS); }
HANDLER(F_DsGridValueDiskX) { DiskFind(result, args, FIND_X); }
HANDLER(F_DsGridValueDiskY) { DiskFind(result, args, FIND_Y); }

HANDLER(F_DsGridShuffle)
{
    if (CDsGrid* g = Grid(args)) g->Shuffle();
}

HANDLER(F_DsGridWrite)
{
    // WriteToString hands over a block that DsSetText frees after setting the string.
    if (CDsGrid* g = Grid(args)) DsSetText(result, g->WriteToString());
}

HANDLER(F_DsGridRead)
{
    CDsGrid* g = Grid(args);
    if (!g) return;
    const char* text = Arg_GetString(args, 1);
    g->ReadFromString(text, DsLegacyFlag(argc, args));
}

HANDLER(F_DsGridSort)
{
    CDsGrid* g = Grid(args);
    if (!g) return;
    int column = Arg_GetInt32(args, 1);
    g->Sort(column, Arg_GetBool(args, 2));
}

// The motion planners' grids are the game data's: until they rebind
// ds_grid_to_mp_grid to their conversion, the name raises.
void F_DsGridToMpGrid(RValue&, CInstance*, CInstance*, int, RValue*)
{
    Error_Raise("ds_grid_to_mp_grid :: motion planning grids are not available");
}

// ---------------------------------------------------------------------------
// ds_exists

bool DS_Exists(const RValue* value, int kind)
{
    if (value->Kind() == VALUE_UNDEFINED) return false;
    // Held from reading the count to testing the slot, so both belong to the same state of the
    // pool.
    DsLockGuard lock;
    int tag, count;
    void* const* slots;
    switch (kind) {
    case 1: tag = REFTAG_DS_MAP; count = g_Ds.maps.count; slots = reinterpret_cast<void* const*>(g_Ds.maps.slots); break;
    case 2: tag = REFTAG_DS_LIST; count = g_Ds.lists.count; slots = reinterpret_cast<void* const*>(g_Ds.lists.slots); break;
    case 3: tag = REFTAG_DS_STACK; count = g_Ds.stacks.count; slots = reinterpret_cast<void* const*>(g_Ds.stacks.slots); break;
    case 4: tag = REFTAG_DS_QUEUE; count = g_Ds.queues.count; slots = reinterpret_cast<void* const*>(g_Ds.queues.slots); break;
    case 5: tag = REFTAG_DS_GRID; count = g_Ds.grids.count; slots = reinterpret_cast<void* const*>(g_Ds.grids.slots); break;
    case 6:
        tag = REFTAG_DS_PRIORITY;
        count = g_Ds.priorities.count;
        slots = reinterpret_cast<void* const*>(g_Ds.priorities.slots);
        break;
    default: return false;
    }
    int id;
    if (value->Kind() == VALUE_REF) {
        // A typed reference must match the requested kind: a list reference with index 3 is not a
        // map, even if map 3 exists. The plain number 3 carries no type and is looked up in
        // whichever pool was asked for.
        if (RValue_RefTag(value) != tag) return false;
        id = RValue_RefIndex(value);
    } else {
        id = Arg_GetInt32(value, 0);
    }
    // The range test must come first, as it guards the slot access. The records are only compared
    // with null here, so the cast to void pointers suffices.
    return id >= 0 && id < count && slots[id] != nullptr;
}

HANDLER(F_DsExists)
{
    ValueRelease(&result);
    result = RValue_Bool(false);
    if (args[0].Kind() == VALUE_UNDEFINED) return;
    // DS_Exists takes the lock again while this one is held, so the guard has to allow nesting on
    // one thread.
    DsLockGuard lock;
    int kind = Arg_GetInt32(args, 1);
    result = RValue_Bool(DS_Exists(&args[0], kind));
}
