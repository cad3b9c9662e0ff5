// ds_grid: sizing, cell operations over cells, rectangles, disks and regions
// of other grids, searches, shuffling and sorting rows.
#include "Files/StdLib/DataStructures.h"
#include "Files/StdLib/Compare.h"
#include "Files/StdLib/DsSort.h"
#include "Files/StdLib/Random.h"
#include "Files/Script/Script.h"
#include "Files/Host/Host.h"
#include "Platform/MemoryManager.h"
#include "Files/StdLib/StdLibState.h"
#include <algorithm>
#include <cmath>
#include <cstring>

// Keeps a two-dimensional table of script values in one block, row after row, with cell (x, y) at
// x + y * width, and owns a reference for each cell. Bulk changes go through DsGrid_ApplyOp, which
// sets, adds or multiplies one cell, while rectangles are first clipped by ClipRect and disks
// walked by ForDisk. Searches run over the same walks and copy out the winner. Stores of values
// pass the grid's proxy as owner, so new code that writes cells must keep to StoreCell or push the
// proxy on the owner stack. Sorting and shuffling only move values about, which leaves the
// references balanced.
CDsGrid::~CDsGrid()
{
    int64_t n = (width > 0 && height > 0) ? int64_t(width) * height : 0;
    for (int64_t i = 0; i < n; ++i) ValueRelease(&cells[i]);
    MemMgr_Free(cells);
    cells = nullptr;
    width = height = 0;
    DsProxy_LetGo(proxy);
}

// A side of zero or less counts as no cells. The product is taken in 64 bits because two int sides
// can overflow 32: 70000 by 70000 is 4,900,000,000 cells.
static inline int64_t CellCount(int w, int h) { return (w > 0 && h > 0) ? int64_t(w) * int64_t(h) : 0; }

// Stores into a cell of this grid, with the proxy as write-barrier owner
// for arrays, structs and accessors.
static inline void StoreCell(CDsGrid* g, RValue* cell, const RValue* value)
{
    DsProxy_Store(cell, value, g->proxy, DSKIND_GRID, g);
}

// Discards the old contents; Resize is the one that keeps them. Afterwards either every cell is
// the number 0 or the grid has no cells at all.
void CDsGrid::SetSize(int w, int h)
{
    int64_t old = CellCount(width, height);
    for (int64_t i = 0; i < old; ++i) ValueRelease(&cells[i]);
    int64_t n = CellCount(w, h);
    // An empty grid still remembers the sides it was given: 0 by 5 keeps height 5 with cells null.
    // Code must therefore test both sides, or cells, before touching a cell.
    if (n == 0) {
        MemMgr_Free(cells);
        cells = nullptr;
        width = w;
        height = h;
        return;
    }
    RValue* p = nullptr;
    // Guards the byte count against wrapping round, which would yield a block far too small for n
    // cells. The old block is freed before the new one is requested, so the two never need to
    // exist together.
    if (uint64_t(n) <= UINT64_MAX / sizeof(RValue)) {
        MemMgr_Free(cells);
        cells = nullptr;
        p = static_cast<RValue*>(MemMgr_Alloc(uint64_t(n) * sizeof(RValue)));   // zero-filled: every cell the number 0
    }
    if (!p) {   // reported by the memory manager: the grid is left without cells
        MemMgr_Free(cells);
        cells = nullptr;
        width = height = 0;
        return;
    }
    cells = p;
    width = w;
    height = h;
}

void CDsGrid::Resize(int w, int h)
{
    // The old block is detached and the sides set to zero before SetSize runs; otherwise SetSize
    // would release and free the very cells that are to be carried over.
    RValue* oldCells = cells;
    int oldW = width, oldH = height;
    int64_t oldN = CellCount(oldW, oldH);
    cells = nullptr;
    width = height = 0;
    SetSize(w, h);
    // Only the overlap of both sizes is kept. Going from 4 by 3 to 2 by 5 gives cw 2 and ch 3, so
    // six cells are carried over and rows 3 and 4 stay 0. The old block is indexed with oldW,
    // since width has already changed.
    int cw = std::min(w, oldW), ch = std::min(h, oldH);
    if (cells) {
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) StoreCell(this, Cell(x, y), &oldCells[size_t(x) + size_t(y) * size_t(oldW)]);
    }
    // Runs even when no new cells exist, so the old references are dropped after an empty or
    // failed resize too.
    for (int64_t i = 0; i < oldN; ++i) ValueRelease(&oldCells[i]);
    MemMgr_Free(oldCells);
}

void CDsGrid::Copy(const CDsGrid* source)
{
    // Copying a grid onto itself must stop here, because SetSize would release the cells before
    // they were read.
    if (!source || source == this) return;
    SetSize(source->width, source->height);
    if (source->proxy && !proxy) proxy = DsProxy_Create(DSKIND_GRID, this);
    int64_t n = CellCount(width, height);
    if (!cells) return;
    // ValueCopy has no owner argument, so the proxy is put on the owner stack for the length of
    // the loop. The early return above comes before the push, which keeps push and pop paired.
    OwnerStack_Push(proxy);
    for (int64_t i = 0; i < n; ++i) ValueCopy(&cells[i], &source->cells[i]);
    OwnerStack_Pop();
}

void CDsGrid::Clear(const RValue* value)
{
    RValue v;
    ValueInitCopy(&v, value);   // the value may be one of the cells
    if (height > 0)
        for (int x = 0; x < width; ++x)
            for (int y = 0; y < height; ++y) StoreCell(this, Cell(x, y), &v);
    ValueRelease(&v);
}

// Makes no bounds test here, unlike ApplyCell; the caller has to bring x and y inside the grid.
void CDsGrid::SetCell(int x, int y, const RValue* value)
{
    StoreCell(this, Cell(x, y), value);
}

// ---------------------------------------------------------------------------
// Cell operations

// A cell as a number for add and multiply. An instance struct gives its id
// through the conversion of the script engine.
static double CellAsNumber(const RValue* v)
{
    // The kind is masked first, so extra bits in it do not matter. Numbers and bools both keep
    // their value in real and need no conversion.
    if ((v->kind & VALUE_KIND_MASK) == VALUE_NUMBER || (v->kind & VALUE_KIND_MASK) == VALUE_BOOL) return v->real;
    return RValue_ToReal(v);
}

// Applies one operation to one cell, which must belong to grid. The value may be that same cell,
// so each branch finishes reading before it releases or overwrites. An unknown op changes nothing.
void DsGrid_ApplyOp(CDsGrid* grid, int op, RValue* cell, const RValue* value)
{
    switch (op) {
    case DSGRID_SET:
        StoreCell(grid, cell, value);
        return;
    case DSGRID_ADD: {
        bool cs = cell->kind == VALUE_STRING, vs = value->kind == VALUE_STRING;
        if (cs && vs) {
            // The joined text is built at its full length (no fixed buffer to overrun).
            const char* a = Compare_StringOrEmpty(cell);
            // Both texts may lie in the cell's own string, so they are joined in a separate buffer
            // before the cell is replaced. Copying lb + 1 bytes brings the terminator along: "ab"
            // and "cde" take 6 bytes. If the buffer cannot be had, the cell keeps its text.
            const char* b = Compare_StringOrEmpty(value);
            size_t la = std::strlen(a), lb = std::strlen(b);
            char* joined = static_cast<char*>(MemMgr_AllocNoClear(la + lb + 1));
            if (!joined) return;
            std::memcpy(joined, a, la);
            std::memcpy(joined + la, b, lb + 1);
            RValue_SetString(cell, joined);
            MemMgr_Free(joined);
            return;
        }
        uint32_t ck = cell->kind & VALUE_KIND_MASK, vk = value->kind & VALUE_KIND_MASK;
        // An object on either side, or a string on just one side, cannot be summed, so the value
        // replaces the cell: adding 5 to "ab" leaves 5.
        if (ck == VALUE_OBJECT || vk == VALUE_OBJECT || cs != vs) {
            StoreCell(grid, cell, value);
            return;
        }
        double r = CellAsNumber(cell) + (value->kind == VALUE_NUMBER ? value->real : RValue_ToReal(value));
        ValueRelease(cell);
        *cell = RValue_Number(r);
        return;
    }
    case DSGRID_MULTIPLY: {
        // A string on either side leaves the cell unchanged, whereas add would join or replace it.
        if (cell->kind == VALUE_STRING || value->kind == VALUE_STRING) return;
        double r = CellAsNumber(cell) * (value->kind == VALUE_NUMBER ? value->real : RValue_ToReal(value));
        ValueRelease(cell);
        *cell = RValue_Number(r);
        return;
    }
    default:
        return;
    }
}

// A write outside the grid is logged and dropped without raising an error. The gridId serves only
// the message.
void CDsGrid::ApplyCell(int gridId, int op, int x, int y, const RValue* value)
{
    if (!InBounds(x, y)) {
        ReleaseConsole.Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", gridId, x, y, width,
                              height);
        return;
    }
    DsGrid_ApplyOp(this, op, Cell(x, y), value);
}

// A rectangle with its corners in either order, clipped to the grid; false
// when nothing of it lies inside.
static bool ClipRect(const CDsGrid* g, int x1, int y1, int x2, int y2, int* l, int* t, int* r, int* b)
{
    *l = std::max(0, std::min(x1, x2));
    *r = std::min(g->width - 1, std::max(x1, x2));
    *t = std::max(0, std::min(y1, y2));
    *b = std::min(g->height - 1, std::max(y1, y2));
    // An empty range shows up as crossed limits. On a grid 5 wide, columns 7 and 3 give 3 to 4,
    // while 6 to 8 gives l 6 and r 4 and fails. A grid without columns has r at -1 and fails as
    // well.
    return *l <= *r && *t <= *b;
}

void CDsGrid::ApplyRegion(int op, int x1, int y1, int x2, int y2, const RValue* value)
{
    int l, t, r, b;
    if (!ClipRect(this, x1, y1, x2, y2, &l, &t, &r, &b)) return;
    RValue v;
    // The value is held in a copy because it may be a cell inside the region. Adding a cell that
    // holds 3 would turn it into 6 when the walk reached it, and later cells would then gain 6.
    ValueInitCopy(&v, value);
    for (int x = l; x <= r; ++x)
        for (int y = t; y <= b; ++y) DsGrid_ApplyOp(this, op, Cell(x, y), &v);
    ValueRelease(&v);
}

// Visits the disk cells: (x - xm)^2 + (y - ym)^2 <= r^2, x outer, y inner.
template <typename F>
static void ForDisk(const CDsGrid* g, double xm, double ym, double r, F f)
{
    // Writing the radius test as !(r >= 0) also turns away NaN, which a plain r < 0 would let
    // through.
    if (g->width <= 0 || g->height <= 0 || !(r >= 0) || !std::isfinite(xm) || !std::isfinite(ym)) return;
    double fx0 = std::floor(xm - r), fx1 = std::ceil(xm + r), fy0 = std::floor(ym - r), fy1 = std::ceil(ym + r);
    // The limits are clamped as doubles before the cast, since converting a double that int cannot
    // hold is undefined. A disk wholly outside ends with crossed limits and no visits.
    int x0 = fx0 < 0 ? 0 : (fx0 > g->width ? g->width : int(fx0));
    int x1 = fx1 >= g->width - 1 ? g->width - 1 : (fx1 < -1 ? -1 : int(fx1));
    int y0 = fy0 < 0 ? 0 : (fy0 > g->height ? g->height : int(fy0));
    int y1 = fy1 >= g->height - 1 ? g->height - 1 : (fy1 < -1 ? -1 : int(fy1));
    double r2 = r * r;
    for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y) {
            double dx = x - xm, dy = y - ym;
            // The box is only a rough bound and this test decides. With xm 2.5 and r 1 the columns
            // tried are 1 to 4, but only 2 and 3 can pass, being 0.5 away.
            if (dx * dx + dy * dy <= r2) f(x, y);
        }
}

void CDsGrid::ApplyDisk(int op, double xm, double ym, double r, const RValue* value)
{
    RValue v;
    ValueInitCopy(&v, value);
    ForDisk(this, xm, ym, r, [&](int x, int y) { DsGrid_ApplyOp(this, op, Cell(x, y), &v); });
    ValueRelease(&v);
}

void CDsGrid::ApplyGridRegion(int op, CDsGrid* src, int x1, int y1, int x2, int y2, int xpos, int ypos)
{
    if (!src) return;
    int l, t, r, b;
    if (!ClipRect(src, x1, y1, x2, y2, &l, &t, &r, &b)) return;
    // Source columns and rows landing outside this grid are dropped.
    int64_t dl = int64_t(xpos), dt = int64_t(ypos);   // destination of (l, t)
    int64_t sl = l, st = t, sr = r, sb = b;
    // Clipping the left or top edge moves the source start by the same amount. On a grid 5 wide,
    // source columns 0 to 3 with xpos -2 become 2 to 3, landing on 0 and 1. With xpos 3, sr drops
    // to 1 and columns 0 and 1 land on 3 and 4.
    if (dl < 0) { sl -= dl; dl = 0; }
    if (dt < 0) { st -= dt; dt = 0; }
    sr = std::min<int64_t>(sr, sl + (int64_t(width) - 1 - dl));
    sb = std::min<int64_t>(sb, st + (int64_t(height) - 1 - dt));
    if (sl > sr || st > sb) return;
    int64_t ox = dl - sl, oy = dt - st;   // destination = source + offset
    if (src->proxy && !proxy) proxy = DsProxy_Create(DSKIND_GRID, this);
    OwnerStack_Push(proxy);
    // Within one grid, walk so that every source cell is read before the
    // copy overwrites it.
    bool rightToLeft = ox > 0, bottomToTop = oy > 0;
    // With an offset of 1, columns 0 to 2 go in the order 2, 1, 0, so column 1 is read before
    // column 0 is written over it. When ox is 0 the row direction gives the same protection.
    for (int64_t i = 0; i <= sr - sl; ++i) {
        int64_t sx = rightToLeft ? sr - i : sl + i;
        for (int64_t j = 0; j <= sb - st; ++j) {
            int64_t sy = bottomToTop ? sb - j : st + j;
            int64_t dx = sx + ox, dy = sy + oy;
            if (!src->InBounds(int(sx), int(sy)) || !InBounds(int(dx), int(dy))) continue;
            DsGrid_ApplyOp(this, op, Cell(int(dx), int(dy)), src->Cell(int(sx), int(sy)));
        }
    }
    OwnerStack_Pop();
}

// ---------------------------------------------------------------------------
// Searches

namespace {
// Running best of a search. It borrows a pointer into the grid, so no cell may change between
// Visit and Finish.
struct BestSearch {
    const RValue* best = nullptr;
    bool mixed = false;
    bool wantMax;
    explicit BestSearch(bool max) : wantMax(max) {}
    void Visit(const RValue* c)
    {
        if (!best) { best = c; return; }
        // Strict mode only notes the mix, comparing each cell with the best so far; the search
        // goes on and still gives a result.
        if (g_StdLibState.dsStrictMode && ((best->kind == VALUE_STRING) != (c->kind == VALUE_STRING))) mixed = true;
        int d = Compare_Values(best, c, g_StdLibState.dsEpsilon);
        // The test is strict, so among equal cells the first visited wins, in column order.
        if (wantMax ? d < 0 : d > 0) best = c;
    }
    void Finish(RValue* result, const char* name)
    {
        // With no cell visited, result keeps whatever it held before the call.
        if (!best) return;
        if (mixed)
            ReleaseConsole.Output("Warning:: %s called on grid with mix of strings and numerical values\n", name);
        ValueCopy(result, best);
    }
};
} // namespace

static void RectSearch(CDsGrid* g, RValue* result, int x1, int y1, int x2, int y2, bool max, const char* name)
{
    BestSearch s(max);
    int l, t, r, b;
    if (ClipRect(g, x1, y1, x2, y2, &l, &t, &r, &b))
        for (int x = l; x <= r; ++x)
            for (int y = t; y <= b; ++y) s.Visit(g->Cell(x, y));
    s.Finish(result, name);
}

void CDsGrid::GetMax(RValue* result, int x1, int y1, int x2, int y2)
{
    RectSearch(this, result, x1, y1, x2, y2, true, "ds_grid_get_max");
}

void CDsGrid::GetMin(RValue* result, int x1, int y1, int x2, int y2)
{
    RectSearch(this, result, x1, y1, x2, y2, false, "ds_grid_get_min");
}

void CDsGrid::GetDiskMax(RValue* result, double xm, double ym, double r)
{
    BestSearch s(true);
    ForDisk(this, xm, ym, r, [&](int x, int y) { s.Visit(Cell(x, y)); });
    s.Finish(result, "ds_grid_get_max");
}

void CDsGrid::GetDiskMin(RValue* result, double xm, double ym, double r)
{
    BestSearch s(false);
    ForDisk(this, xm, ym, r, [&](int x, int y) { s.Visit(Cell(x, y)); });
    s.Finish(result, "ds_grid_get_disk_min");
}

// Only cells of the number kind enter the sum and the count; bools and strings are passed over.
// Cells 4, "a" and 8 give sum 12 and n 2, hence a mean of 6. With no numbers, both sum and mean
// come out as 0.
static void DiskSum(CDsGrid* g, double xm, double ym, double r, double* sum, int64_t* n)
{
    *sum = 0;
    *n = 0;
    ForDisk(g, xm, ym, r, [&](int x, int y) {
        const RValue* c = g->Cell(x, y);
        if (c->kind == VALUE_NUMBER) { *sum += c->real; ++*n; }
    });
}

void CDsGrid::GetDiskSum(RValue* result, double xm, double ym, double r)
{
    double sum;
    int64_t n;
    DiskSum(this, xm, ym, r, &sum, &n);
    ValueRelease(result);
    *result = RValue_Number(sum);
}

void CDsGrid::GetDiskMean(RValue* result, double xm, double ym, double r)
{
    double sum;
    int64_t n;
    DiskSum(this, xm, ym, r, &sum, &n);
    ValueRelease(result);
    *result = RValue_Number(n ? sum / double(n) : 0.0);
}

// ---------------------------------------------------------------------------

void CDsGrid::Shuffle()
{
    int64_t n = CellCount(width, height);
    if (n == 0) return;
    // Eight random exchanges per cell: a 3 by 2 grid runs 48 rounds. All four numbers are drawn
    // even when the round is skipped, so the draw count depends only on the size.
    for (int64_t round = 0; round < 8 * n; ++round) {
        uint32_t x1 = Random_Next() % uint32_t(width);
        uint32_t x2 = Random_Next() % uint32_t(width);
        uint32_t y1 = Random_Next() % uint32_t(height);
        uint32_t y2 = Random_Next() % uint32_t(height);
        if (x1 == x2 && y1 == y2) continue;
        RValue* a = Cell(int(x1), int(y1));
        RValue* b = Cell(int(x2), int(y2));
        RValue t = *a;   // exchanging moves both references: no count changes
        *a = *b;
        *b = t;
    }
}

void CDsGrid::Sort(int column, bool ascending)
{
    if (column < 0 || column >= width || height <= 0) return;
    g_StdLibState.dsSortDirection = ascending ? 1 : -1;
    int dir = g_StdLibState.dsSortDirection;
    // One block serves two arrays: the first half holds the row numbers to be sorted and the
    // second is handed to DsMergeSort as its other buffer.
    int32_t* rows = static_cast<int32_t*>(MemMgr_AllocNoClear(uint64_t(height) * 2 * sizeof(int32_t)));
    if (!rows) return;
    for (int32_t j = 0; j < height; ++j) rows[j] = j;
    const double eps = g_StdLibState.dsEpsilon;
    try {
        // Only row numbers are moved while comparing. Multiplying by dir turns the order round,
        // and equal keys give false either way.
        DsMergeSort(rows, height, rows + height, [this, column, dir, eps](int32_t a, int32_t b) {
            return Compare_Values(Cell(column, a), Cell(column, b), eps) * dir < 0;
        });
    } catch (...) {   // a comparison error leaves the grid as it was
        MemMgr_Free(rows);
        throw;
    }
    // Permute whole rows: the values move with their references.
    int64_t n = CellCount(width, height);
    // A snapshot is needed because rows are overwritten in place. For keys 30, 10, 20 ascending,
    // rows becomes 1, 2, 0, so row 0 takes old row 1 and row 2 takes old row 0. If the snapshot
    // cannot be allocated, the grid keeps its former order.
    RValue* old = static_cast<RValue*>(MemMgr_AllocNoClear(uint64_t(n) * sizeof(RValue)));
    if (old) {
        std::memcpy(static_cast<void*>(old), cells, size_t(n) * sizeof(RValue));
        for (int32_t j = 0; j < height; ++j)
            if (rows[j] != j)
                std::memcpy(static_cast<void*>(Cell(0, j)), &old[size_t(rows[j]) * size_t(width)],
                            size_t(width) * sizeof(RValue));
        MemMgr_Free(old);
    }
    MemMgr_Free(rows);
}
