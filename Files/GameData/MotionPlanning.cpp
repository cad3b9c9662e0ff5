// The step planners, the path builders, the planning grids and their
// built-ins.
#include "Files/GameData/MotionPlanning.h"
#include "Files/GameData/Paths.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include "Files/World/World.h"
#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

namespace {

// Moves instances toward a goal, records such moves as paths, and searches grids of blocked cells
// for a route. The path builders run the step planners on the real instance, adding route points
// as it goes, and SavedMotion puts it back. Scripts name a grid by its slot in s_grids; FindPath
// borrows the grid's cells for its search labels and resets them before returning. The settings in
// s_potential are shared by all potential steps and paths. Scripts reach the built-ins through
// kRows, except ds_grid_to_mp_grid, which is bound on its own.
constexpr float kPiF = 3.1415927f;
constexpr int kAllInstances = -3;

// ---- Step planners -------------------------------------------------------------

struct PotentialSettings {
    float maxrot = 30, rotstep = 10, ahead = 3;
    bool  onspot = true;
};
PotentialSettings s_potential;

// Whether self may stand at (x, y): against every instance (checkall) or
// only the solid ones for obj -3, else against obj alone.
bool PointFree(CInstance* self, float x, float y, int obj, bool checkall)
{
    // The planners call this before moving self, so a refused point leaves the position unchanged.
    // checkall matters only for obj -3.
    if (obj == kAllInstances) return checkall ? Instance_PlaceEmpty(self, x, y) : Instance_PlaceFree(self, x, y);
    return !Instance_InstancePlace(self, x, y, obj, nullptr);
}

// Angles are in degrees, counter-clockwise, with y growing downwards. A target right and down by
// (1, 1) gives atan2 = 45 and so 315; one at (1, -1) gives -45 and so 45. Equal points give 0.
float PointDirection(float x1, float y1, float x2, float y2)
{
    const float dx = x2 - x1, dy = y2 - y1;
    if (dx == 0) return dy > 0 ? 270.0f : dy < 0 ? 90.0f : 0.0f;
    const float a = std::atan2(dy, dx) * 180.0f / kPiF;
    return a <= 0 ? -a : 360.0f - a;
}

// Faces (x, y) and moves there.
void MoveOnto(CInstance* self, float x, float y)
{
    // The direction is set directly and the speed components are recomputed from it, before the
    // position changes. PointDirection needs the old position, so the move has to come last.
    float d = std::fmod(PointDirection(self->x, self->y, x, y), 360.0f);
    if (d < 0) d += 360.0f;
    self->direction = d;
    Instance_UpdateHVFromSpeed(self);
    Instance_SetPosition(self, x, y);
}

// Takes one straight step, or lands exactly on the goal when it is within stepsize. The result
// says only that the goal was within reach: it is true even if the goal point was occupied and
// self stayed put.
bool LinearStep(CInstance* self, float x, float y, float stepsize, int obj, bool checkall)
{
    if (self->x == x && self->y == y) return true;
    const float dx = x - self->x, dy = y - self->y;
    const float d = std::sqrt(dx * dx + dy * dy);
    const bool reached = d <= stepsize;
    // From (0, 0) to (30, 40) the distance is 50, so a step of 5 leads to (3, 4). When d is 0 the
    // goal counts as reached for a stepsize of 0 or more, and the division is skipped.
    const float tx = reached ? x : self->x + dx * stepsize / d;
    const float ty = reached ? y : self->y + dy * stepsize / d;
    if (PointFree(self, tx, ty, obj, checkall)) MoveOnto(self, tx, ty);
    return reached;
}

// Moves self one step along dir if the turn is small enough and both the look-ahead point and the
// step's end are free. On false, self has neither turned nor moved, so the caller can go on to the
// next angle.
bool TryDirection(float dir, CInstance* self, float stepsize, int obj, bool checkall)
{
    // PotentialStep passes angles below 0 and above 360, so both directions are brought into 0 to
    // 360 before they are compared.
    float h = dir;
    while (h <= 0) h += 360.0f;
    while (h >= 360.0f) h -= 360.0f;
    float c = self->direction;
    while (c < 0) c += 360.0f;
    while (c >= 360.0f) c -= 360.0f;
    // Takes the shorter way round: 350 against 10 differs by 340, which becomes 20 and passes the
    // default maxrot of 30.
    float diff = std::fabs(c - h);
    if (diff > 180.0f) diff = 360.0f - diff;
    if (diff > s_potential.maxrot) return false;
    const float r = dir * kPiF / 180.0f;
    const float cs = std::cos(r), sn = std::sin(r);
    // With the default ahead of 3, a step of 4 also tests the point 12 away. Only these two points
    // are tested, not the stretch between them.
    const float ahead = stepsize * s_potential.ahead;
    if (!PointFree(self, self->x + cs * ahead, self->y - sn * ahead, obj, checkall)) return false;
    // The sine is subtracted because y grows downwards while angles run counter-clockwise.
    const float sx = self->x + cs * stepsize, sy = self->y - sn * stepsize;
    if (!PointFree(self, sx, sy, obj, checkall)) return false;
    Instance_SetDirection(self, dir);
    Instance_SetPosition(self, sx, sy);
    return true;
}

// Returns true once the goal is within one step, even when it is occupied and self does not move.
// False means the goal is still further off, whether self moved, turned or did neither.
bool PotentialStep(CInstance* self, float x, float y, float stepsize, int obj, bool checkall)
{
    if (self->x == x && self->y == y) return true;
    const float dx = x - self->x, dy = y - self->y;
    if (std::sqrt(dx * dx + dy * dy) <= stepsize) {
        if (PointFree(self, x, y, obj, checkall)) MoveOnto(self, x, y);
        return true;
    }
    const float g = PointDirection(self->x, self->y, x, y);
    // Tries the goal direction first, then angles further and further to both sides, the smaller
    // angle before the larger. With the default rotstep of 10 the offsets run from 0 to 170. The
    // loop ends only because the settings built-in keeps rotstep at 1 or more.
    for (float o = 0; o < 180.0f; o += s_potential.rotstep)
        if (TryDirection(g - o, self, stepsize, obj, checkall) || TryDirection(g + o, self, stepsize, obj, checkall))
            return false;
    // With no direction open, self turns by maxrot where it stands. This changes which directions
    // lie within maxrot on the next call, so an instance facing a wall can turn away from it.
    if (s_potential.onspot) {
        float d = std::fmod(self->direction + s_potential.maxrot, 360.0f);
        if (d < 0) d += 360.0f;
        self->direction = d;
        Instance_UpdateHVFromSpeed(self);
    }
    return false;
}

CInstance* PlannerSelf(CInstance* self) { return InstanceBuiltins_Self(self, "current self is not an instance"); }

// The step built-ins: (xgoal, ygoal, stepsize, checkall) or, for the
// _object forms, (xgoal, ygoal, stepsize, obj) with checkall true.
template <bool (*Step)(CInstance*, float, float, float, int, bool), bool ForObject>
INSTANCE_BUILTIN(F_MpStep)
{
    (void)other; (void)argc;
    // Set before the self check, so a call without a usable instance answers 0.
    result = RValue_Number(0);
    CInstance* inst = PlannerSelf(self);
    if (!inst) return;
    // The fourth argument is an object in the _object forms and the checkall flag in the others,
    // so it is read as one or the other.
    const int obj = ForObject ? Arg_GetInt32(args, 3) : kAllInstances;
    const bool checkall = ForObject || Arg_GetBool(args, 3);
    result = RValue_Number(Step(inst, Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), Arg_GetFloat(args, 2), obj, checkall));
}

INSTANCE_BUILTIN(F_MpPotentialSettings)
{
    (void)self; (void)other; (void)argc;
    result = RValue_Undefined();
    // The lower limit of 1 matters most for rotstep: with 0 the search loop in PotentialStep would
    // never advance.
    s_potential.maxrot = std::max(Arg_GetFloat(args, 0), 1.0f);
    s_potential.rotstep = std::max(Arg_GetFloat(args, 1), 1.0f);
    s_potential.ahead = std::max(Arg_GetFloat(args, 2), 1.0f);
    s_potential.onspot = Arg_GetBool(args, 3);
}

// ---- Path builders ----------------------------------------------------------------

// The path an mp_*_path built-in writes into.
CPath* TargetPath(const RValue* args, int index)
{
    // Null after raising the error; callers must still check and return.
    CPath* path = Path_Get(Arg_GetInt32(args, index));
    if (!path) Error_Raise("Trying to assign to a non-existing path.");
    return path;
}

// Empties the path as a straight open route.
void StartRoute(CPath* path)
{
    path->Clear();
    path->kind = 0;
    path->closed = false;
    path->ComputeInternal();
}

// Inserting at the current point count appends the point.
void AddRoutePoint(CPath* path, float x, float y) { path->InsertPoint(int(path->points.size()), x, y, 100); }

// Puts the instance back where the builder found it, a script error's
// unwinding included.
struct SavedMotion {
    // The path builders move the real instance, so this must be created before the first step.
    // Position and direction are restored on each way out of the scope.
    CInstance* self;
    float      x, y, direction;
    explicit SavedMotion(CInstance* s) : self(s), x(s->x), y(s->y), direction(s->direction) {}
    ~SavedMotion()
    {
        Instance_SetPosition(self, x, y);
        Instance_SetDirection(self, direction);
    }
};

bool LinearPath(CInstance* self, CPath* path, float x, float y, float stepsize, int obj, bool checkall)
{
    // With a stepsize of 0 or less the goal might never be reached. The test comes before
    // StartRoute, so the path keeps its old points.
    if (stepsize <= 0) return false;
    SavedMotion saved(self);
    StartRoute(path);
    for (;;) {
        // Each pass adds the position before stepping. From (0, 0) to (10, 0) with step 4 the
        // route gets x = 0, 4 and 8, and the goal is added on arrival.
        AddRoutePoint(path, self->x, self->y);
        const float px = self->x, py = self->y;
        if (LinearStep(self, x, y, stepsize, obj, checkall)) {
            AddRoutePoint(path, x, y);
            return true;
        }
        // A blocked LinearStep leaves the position untouched, so exact comparison detects it. The
        // next step would be the same, so the search gives up; the points found so far stay in the
        // path.
        if (self->x == px && self->y == py) return false;
    }
}

bool PotentialPath(CInstance* self, CPath* path, float x, float y, float stepsize, float factor, int obj, bool checkall)
{
    if (factor < 1 || stepsize <= 0) return false;
    SavedMotion saved(self);
    const float dx = x - self->x, dy = y - self->y;
    // The route may be at most factor times the straight distance: a goal 100 away with factor 4
    // allows a length of 400. A factor below 1 is refused because even the straight line would be
    // too long.
    const float maxlen = factor * std::sqrt(dx * dx + dy * dy);
    StartRoute(path);
    AddRoutePoint(path, self->x, self->y);
    // No length is negative, so the first pass never counts as a stall.
    float previous = -1;
    int stalls = 0;
    for (;;) {
        if (PotentialStep(self, x, y, stepsize, obj, checkall)) {
            AddRoutePoint(path, x, y);
            return true;
        }
        AddRoutePoint(path, self->x, self->y);
        const float length = path->length;
        if (length > maxlen) return false;
        // PotentialStep may turn on the spot for several calls, which adds points but no length,
        // so one stall is not a failure. The 101st pass in a row without a change in length ends
        // the search.
        if (length != previous) stalls = 0;
        else if (++stalls > 100) return false;
        previous = length;
    }
}

// The path builders: (path, xgoal, ygoal, stepsize[, factor], checkall) or,
// for the _object forms, obj in place of checkall (checkall true).
template <bool Potential, bool ForObject>
INSTANCE_BUILTIN(F_MpPath)
{
    (void)other; (void)argc;
    result = RValue_Number(0);
    CPath* path = TargetPath(args, 0);
    // The instance is looked up only when the path exists, so a bad path does not also report a
    // bad self.
    CInstance* inst = path ? PlannerSelf(self) : nullptr;
    if (!inst) return;
    // The potential forms take factor as argument 4, which moves the final argument from 4 to 5.
    const int last = Potential ? 5 : 4;
    const int obj = ForObject ? Arg_GetInt32(args, last) : kAllInstances;
    const bool checkall = ForObject || Arg_GetBool(args, last);
    const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2), step = Arg_GetFloat(args, 3);
    result = RValue_Number(Potential ? PotentialPath(inst, path, x, y, step, Arg_GetFloat(args, 4), obj, checkall)
                                     : LinearPath(inst, path, x, y, step, obj, checkall));
}

// ---- Grids ----------------------------------------------------------------------------

// Cell (cx, cy) at cy + cx * vcells: 0 free, -1 blocked, a search label
// (1 at the start, one more per step) while a search runs. Counts that are
// negative, cell sizes of 0 or more cells than int32 holds give a grid
// without cells, which every operation ignores.
struct MPGrid {
    int32_t left = 0, top = 0, cellWidth = 0, cellHeight = 0, hcells = 0, vcells = 0;
    std::vector<int32_t> cells;

    // Fails for any cell of a grid without cells, since both counts are 0 there. At does no
    // checking, so indices coming from a script have to pass this first.
    bool Inside(int cx, int cy) const { return cx >= 0 && cy >= 0 && cx < hcells && cy < vcells; }
    // Columns are stored one after another: with 10 rows, cell (2, 3) is at 23. FindPath relies on
    // this layout, where index ± 1 is a row and index ± vcells a column.
    int32_t& At(int cx, int cy) { return cells[size_t(cy) + size_t(cx) * size_t(vcells)]; }
};

// A grid's id is its slot. A destroyed grid leaves a null slot, so the ids of the others do not
// change.
std::vector<std::unique_ptr<MPGrid>> s_grids;
// The search's queue: every cell index the search labelled, in order; the
// labels are cleared from it afterwards.
std::vector<int32_t> s_queue;

// Null for a negative id, one past the end or a destroyed grid. Callers must handle null.
MPGrid* GridArg(const RValue* args)
{
    const int id = Arg_GetInt32(args, 0);
    return id >= 0 && size_t(id) < s_grids.size() ? s_grids[size_t(id)].get() : nullptr;
}

INSTANCE_BUILTIN(F_MpGridCreate)
{
    (void)self; (void)other; (void)argc;
    // A grid is made and given an id even when the sizes are refused; its counts then stay 0.
    auto grid = std::make_unique<MPGrid>();
    grid->left = Arg_GetInt32(args, 0);
    grid->top = Arg_GetInt32(args, 1);
    const int h = Arg_GetInt32(args, 2), v = Arg_GetInt32(args, 3);
    grid->cellWidth = Arg_GetInt32(args, 4);
    grid->cellHeight = Arg_GetInt32(args, 5);
    // Multiplied in 64 bits, since 65536 by 65536 cells would overflow an int. The limit also lets
    // FindPath keep cell indices and labels in int32.
    const int64_t count = int64_t(h) * int64_t(v);
    if (h > 0 && v > 0 && count <= INT32_MAX && grid->cellWidth != 0 && grid->cellHeight != 0) {
        grid->hcells = h;
        grid->vcells = v;
        grid->cells.assign(size_t(count), 0);
    }
    // The lowest empty slot is reused, so an id held after its grid was destroyed may later name a
    // different grid.
    size_t slot = 0;
    while (slot < s_grids.size() && s_grids[slot]) ++slot;
    if (slot == s_grids.size()) s_grids.emplace_back();
    s_grids[slot] = std::move(grid);
    result = RValue_Number(double(slot));
}

INSTANCE_BUILTIN(F_MpGridDestroy)
{
    (void)self; (void)other; (void)argc;
    result = RValue_Undefined();
    // Destroying an unknown or already destroyed grid does nothing.
    if (GridArg(args)) s_grids[size_t(Arg_GetInt32(args, 0))].reset();
}

INSTANCE_BUILTIN(F_MpGridClearAll)
{
    (void)self; (void)other; (void)argc;
    result = RValue_Undefined();
    if (MPGrid* g = GridArg(args)) std::fill(g->cells.begin(), g->cells.end(), 0);
}

// Every cell as a filled rectangle, columns outer and rows inner: red for a
// blocked cell, green otherwise.
INSTANCE_BUILTIN(F_MpGridDraw)
{
    (void)self; (void)other; (void)argc;
    result = RValue_Undefined();
    MPGrid* g = GridArg(args);
    const AssetDrawHooks* draw = Assets_DrawHooks();
    if (!g || !draw) return;
    for (int32_t cx = 0; cx < g->hcells; ++cx)
        for (int32_t cy = 0; cy < g->vcells; ++cy) {
            // The products are taken in float, so large cell counts and sizes cannot overflow an
            // integer.
            const float x = float(g->left) + float(cx) * float(g->cellWidth), y = float(g->top) + float(cy) * float(g->cellHeight);
            draw->filledRectangle(x, y, x + float(g->cellWidth), y + float(g->cellHeight), g->At(cx, cy) < 0 ? 0x0000FFu : 0x008000u);
        }
}

// Value is 0 for clearing and -1 for blocking. Cells outside the grid are ignored.
template <int32_t Value>
INSTANCE_BUILTIN(F_MpGridSetCell)
{
    (void)self; (void)other; (void)argc;
    result = RValue_Undefined();
    MPGrid* g = GridArg(args);
    const int cx = Arg_GetInt32(args, 1), cy = Arg_GetInt32(args, 2);
    if (g && g->Inside(cx, cy)) g->At(cx, cy) = Value;
}

INSTANCE_BUILTIN(F_MpGridGetCell)
{
    (void)self; (void)other; (void)argc;
    MPGrid* g = GridArg(args);
    const int cx = Arg_GetInt32(args, 1), cy = Arg_GetInt32(args, 2);
    // A missing grid or an outside cell answers -1, the same as a blocked cell.
    result = RValue_Number(g && g->Inside(cx, cy) ? g->At(cx, cy) : -1);
}

// Sets the cells from column c1 to c2 and row r1 to r2, clamped to the grid.
void FillCells(MPGrid* g, int c1, int r1, int c2, int r2, int32_t value)
{
    // Clamping may leave an empty range, and nothing is set: on 10 columns, a range from 12 to 15
    // becomes 12 to 9.
    c1 = std::max(c1, 0);
    r1 = std::max(r1, 0);
    c2 = std::min(c2, g->hcells - 1);
    r2 = std::min(r2, g->vcells - 1);
    for (int cx = c1; cx <= c2; ++cx)
        for (int cy = r1; cy <= r2; ++cy) g->At(cx, cy) = value;
}

template <int32_t Value>
INSTANCE_BUILTIN(F_MpGridSetRectangle)
{
    (void)self; (void)other; (void)argc;
    result = RValue_Undefined();
    MPGrid* g = GridArg(args);
    // A grid without cells may have a cell size of 0, so this return also guards the divisions
    // below.
    if (!g || g->cells.empty()) return;
    const int x1 = Arg_GetInt32(args, 1), y1 = Arg_GetInt32(args, 2), x2 = Arg_GetInt32(args, 3),
              y2 = Arg_GetInt32(args, 4);
    const int64_t w = g->cellWidth, h = g->cellHeight;
    auto cell = [](int64_t offset, int64_t size) { return int(std::clamp<int64_t>(offset / size, INT_MIN, INT_MAX)); };
    // The corners may come in either order. With left 0 and 32-wide cells, x from 100 to 40 covers
    // columns 1 to 3, and both end cells are included. The 64-bit offsets keep the subtraction
    // from overflowing.
    FillCells(g, cell(int64_t(std::min(x1, x2)) - g->left, w), cell(int64_t(std::min(y1, y2)) - g->top, h),
              cell(int64_t(std::max(x1, x2)) - g->left, w), cell(int64_t(std::max(y1, y2)) - g->top, h), Value);
}

// Blocks the cells the instance covers; with precise, or for a rotated
// rectangle, only those its shape meets.
void AddInstance(MPGrid* g, CInstance* inst, bool precise)
{
    // The margin stops a box that merely touches a cell edge from blocking the next cell. With
    // 32-wide cells from 0, a right edge at 64 gives column 1 with the margin and column 2 without
    // it.
    const float e = Room_WholePixelCollisions ? 0.0f : 0.0001f;
    // The box is read just below, so it has to be brought up to date first.
    Instance_RefreshBox(inst);
    const float w = float(g->cellWidth), h = float(g->cellHeight);
    // Converting NaN or an out-of-range float to int is undefined, so NaN becomes 0 and the rest
    // is limited to one thousand million either way.
    auto cell = [](float v) { return std::isnan(v) ? 0 : int(std::clamp(v, -1e9f, 1e9f)); };
    const int c1 = std::max(cell((inst->bboxLeft + e - float(g->left)) / w), 0);
    const int c2 = std::min(cell((inst->bboxRight - e - float(g->left)) / w), g->hcells - 1);
    const int r1 = std::max(cell((inst->bboxTop + e - float(g->top)) / h), 0);
    const int r2 = std::min(cell((inst->bboxBottom - e - float(g->top)) / h), g->vcells - 1);
    // The sprite's collision mode is consulted only when the instance has no mask of its own.
    const SpriteMask* sprite = inst->maskIndex < 0 ? InstanceGeometry_Sprite(inst->spriteIndex) : nullptr;
    const bool test = precise || (sprite && sprite->collisionMode == SPRITE_COLLISION_ROTATED);
    for (int cx = c1; cx <= c2; ++cx)
        for (int cy = r1; cy <= r2; ++cy) {
            int32_t& c = g->At(cx, cy);
            if (!test) {
                c = -1;
                continue;
            }
            // Cells already blocked skip the costly shape test; its outcome could not change them.
            if (c != 0) continue;
            const double x = double(g->left) + double(cx) * g->cellWidth, y = double(g->top) + double(cy) * g->cellHeight;
            // The far corner is one less than the cell size: a 32-wide cell at 0 is tested from 0
            // to 31, so it does not share an edge with its neighbour.
            if (Instance_CollisionRectangle(inst, x, y, x + g->cellWidth - 1, y + g->cellHeight - 1, precise)) c = -1;
        }
}

INSTANCE_BUILTIN(F_MpGridAddInstances)
{
    (void)argc;
    result = RValue_Undefined();
    MPGrid* g = GridArg(args);
    if (!g || g->cells.empty()) return;
    const int obj = Arg_GetInt32(args, 1);
    const bool precise = Arg_GetBool(args, 2);
    InstanceIterator it;
    for (InstanceIterator_Init(&it, obj, self, other, false); CScriptObject* c = InstanceIterator_Current(&it);
         InstanceIterator_Advance(&it)) {
        CInstance* inst = Instance_From(c);
        // Entries that are not instances, or that carry a skip flag, block nothing.
        if (inst && !(inst->flags & INSTANCE_SKIP_MASK)) AddInstance(g, inst, precise);
    }
}

// The breadth-first search from the start cell; the route walked back from
// the goal into the path. Labels are cleared in both outcomes.
bool FindPath(MPGrid* g, CPath* path, int xstart, int ystart, int xgoal, int ygoal, bool diagonal)
{
    // A grid without cells may have a cell size of 0, so this must come before the divisions.
    if (g->cells.empty()) return false;
    const int sx = int((int64_t(xstart) - g->left) / g->cellWidth), sy = int((int64_t(ystart) - g->top) / g->cellHeight);
    const int gx = int((int64_t(xgoal) - g->left) / g->cellWidth), gy = int((int64_t(ygoal) - g->top) / g->cellHeight);
    // Both ends must be inside and not blocked. The path is emptied only after a route is found,
    // so a failed search leaves its old points.
    if (!g->Inside(sx, sy) || !g->Inside(gx, gy) || g->At(sx, sy) == -1 || g->At(gx, gy) == -1) return false;
    const int V = g->vcells;
    int32_t* cells = g->cells.data();
    const int32_t startIndex = sy + sx * V, goalIndex = gy + gx * V;
    s_queue.clear();
    // The start is labelled 1 rather than 0, so that it no longer looks free and cannot be queued
    // again.
    cells[startIndex] = 1;
    s_queue.push_back(startIndex);
    bool found = false;
    for (size_t head = 0; head < s_queue.size(); ++head) {
        const int32_t a = s_queue[head];
        // The test is made when a cell leaves the queue, so a start in the goal cell succeeds at
        // once and the route is just the two exact points.
        if (a == goalIndex) {
            found = true;
            break;
        }
        const int col = a / V, row = a % V;
        const int32_t next = cells[a] + 1;
        // Only cells holding 0 are entered, which rules out both blocked and already labelled
        // ones. The row and column tests come first, because index - 1 in row 0 would be the last
        // row of the previous column.
        const bool up = row > 0 && cells[a - 1] == 0;
        const bool down = row < V - 1 && cells[a + 1] == 0;
        const bool left = col > 0 && cells[a - V] == 0;
        const bool right = col < g->hcells - 1 && cells[a + V] == 0;
        // Labelling at the moment of queuing keeps a cell from entering the queue twice.
        auto push = [&](int32_t index) {
            cells[index] = next;
            s_queue.push_back(index);
        };
        // Diagonals are judged on the cells as they were before this expansion.
        const bool downLeft = diagonal && down && left && cells[a - V + 1] == 0;
        // A diagonal needs the corner cell and both cells beside it at 0, so a route never cuts
        // past a blocked corner.
        const bool upLeft = diagonal && up && left && cells[a - V - 1] == 0;
        const bool downRight = diagonal && down && right && cells[a + V + 1] == 0;
        const bool upRight = diagonal && up && right && cells[a + V - 1] == 0;
        // The order of these pushes is the order in which cells are later expanded, so changing it
        // can change the labels and the route.
        if (left) push(a - V);
        if (right) push(a + V);
        if (up) push(a - 1);
        if (down) push(a + 1);
        if (downLeft) push(a - V + 1);
        if (upLeft) push(a - V - 1);
        if (downRight) push(a + V + 1);
        if (upRight) push(a + V - 1);
    }
    if (found) {
        StartRoute(path);
        // The route is built from the goal backwards and reversed at the end. Its two ends are the
        // exact points asked for, while the cells between contribute their centres.
        AddRoutePoint(path, float(xgoal), float(ygoal));
        int32_t at = goalIndex;
        const float halfW = float(g->cellWidth) * 0.5f, halfH = float(g->cellHeight) * 0.5f;
        while (at != startIndex) {
            const int col = at / V, row = at % V;
            // Walks down the labels one at a time. Every cell but the start has a label of at
            // least 2, so the wanted label is at least 1 and cannot match a free or blocked cell.
            const int32_t want = cells[at] - 1;
            const bool up = row > 0, down = row < V - 1, left = col > 0, right = col < g->hcells - 1;
            auto is = [&](bool inside, int32_t index) { return inside && cells[index] == want; };
            // By now the cells beside a diagonal may carry labels, so here it is enough that they
            // are not blocked, where the search asked for 0.
            auto open = [&](bool inside, int32_t index) { return inside && cells[index] != -1; };
            int32_t step = -1;
            // Straight neighbours are tried before diagonals. In one row of four 32-wide cells
            // from 0, labelled 1 to 4, the walk from the last cell adds centres at x = 80 and 48,
            // then stops at the start.
            if (is(left, at - V)) step = at - V;
            else if (is(right, at + V)) step = at + V;
            else if (is(up, at - 1)) step = at - 1;
            else if (is(down, at + 1)) step = at + 1;
            else if (diagonal && open(down, at + 1) && open(left, at - V) && is(down && left, at - V + 1)) step = at - V + 1;
            else if (diagonal && open(down, at + 1) && open(right, at + V) && is(down && right, at + V + 1)) step = at + V + 1;
            else if (diagonal && open(up, at - 1) && open(left, at - V) && is(up && left, at - V - 1)) step = at - V - 1;
            else if (diagonal && open(up, at - 1) && open(right, at + V) && is(up && right, at + V - 1)) step = at + V - 1;
            if (step < 0) break;   // labels always lead back; never loop on a broken chain
            at = step;
            if (at != startIndex)
                AddRoutePoint(path, float(g->left) + float(at / V) * float(g->cellWidth) + halfW,
                              float(g->top) + float(at % V) * float(g->cellHeight) + halfH);
        }
        AddRoutePoint(path, float(xstart), float(ystart));
        path->Reverse();
    }
    // The queue lists all labelled cells, so the cost follows the area searched, not the grid's
    // size. A label left behind would look occupied to the next search and make AddInstance skip
    // the cell.
    for (int32_t index : s_queue) cells[index] = 0;
    return found;
}

INSTANCE_BUILTIN(F_MpGridPath)
{
    (void)self; (void)other; (void)argc;
    result = RValue_Number(0);
    CPath* path = TargetPath(args, 1);
    MPGrid* g = GridArg(args);
    // A missing path has raised an error by now; a missing grid just answers 0.
    if (!path || !g) return;
    result = RValue_Number(FindPath(g, path, Arg_GetInt32(args, 2), Arg_GetInt32(args, 3), Arg_GetInt32(args, 4),
                                    Arg_GetInt32(args, 5), Arg_GetBool(args, 6)));
}

INSTANCE_BUILTIN(F_MpGridToDsGrid)
{
    (void)self; (void)other;
    result = RValue_Undefined();
    MPGrid* g = GridArg(args);
    // Registered with one argument: a call without the destination has none.
    CDsGrid* ds = argc > 1 ? g_Ds.grids.Get(Arg_GetInt32(args, 1)) : nullptr;
    if (!g || !ds) {
        Error_Raise("Invalid source or destination grid");
        return;
    }
    // The sizes must match exactly, because the copy takes its bounds from the planning grid
    // alone.
    if (ds->width != g->hcells || ds->height != g->vcells) {
        Error_Raise("Error, grid sizes do not match (mp_grid_to_ds_grid) ");
        return;
    }
    for (int cy = 0; cy < g->vcells; ++cy)
        for (int cx = 0; cx < g->hcells; ++cx) {
            // Writes 0 for free and -1 for blocked. Converting back keeps the blocked cells, since
            // any nonzero value counts as blocked there.
            const RValue v = RValue_Number(g->At(cx, cy));
            ds->SetCell(cx, cy, &v);
        }
}

// ds_grid_to_mp_grid(ds grid, mp grid[, callable]): a cell is blocked where
// the ds grid's value (or the callable's answer for it) is true. The
// callable may destroy either grid, so both are looked up again after each
// call.
INSTANCE_BUILTIN(F_MpGridFromDsGrid)
{
    (void)result;
    const int dsId = int(Arg_GetReal(args, 0));
    const int gridId = int(Arg_GetReal(args, 1));
    RValue* callable = argc > 2 ? Arg_GetCallable(args, 2, self, other) : nullptr;
    // Looks the grid up by id on each use, because a pointer kept across a script call could
    // outlive its grid.
    auto grid = [gridId]() { return gridId >= 0 && size_t(gridId) < s_grids.size() ? s_grids[size_t(gridId)].get() : nullptr; };
    MPGrid* g = grid();
    CDsGrid* ds = g_Ds.grids.Get(dsId);
    if (!g || !ds) {
        Error_Raise("ds_grid_to_mp_grid :: Invalid source or destination grid");
        return;
    }
    if (ds->width != g->hcells || ds->height != g->vcells) {
        Error_Raise("ds_grid_to_mp_grid :: Error, grid sizes do not match");
        return;
    }
    const int w = g->hcells, h = g->vcells;
    for (int cy = 0; cy < h; ++cy)
        for (int cx = 0; cx < w; ++cx) {
            g = grid();
            ds = g_Ds.grids.Get(dsId);
            // The ids may by now name grids of another size, so the cell is checked against both.
            // Cells already written keep their new values.
            if (!g || !ds || !g->Inside(cx, cy) || !ds->InBounds(cx, cy)) return;
            bool blocked;
            if (!callable) {
                blocked = RValue_ToReal(ds->Cell(cx, cy)) != 0;
            } else {
                RValue callArgs[3];
                // The callable gets its own copy of the value, followed by column and row. The
                // copy and the answer are freed here; the two numbers need no freeing.
                ValueInitCopy(&callArgs[0], ds->Cell(cx, cy));
                callArgs[1] = RValue_Number(cx);
                callArgs[2] = RValue_Number(cy);
                RValue answer = RValue_Undefined();
                Method_CallValue(self, other, &answer, callable, 3, callArgs);
                blocked = RValue_ToBool(&answer);
                ValueFree(&answer);
                ValueFree(&callArgs[0]);
                // The call may have destroyed or replaced the grid, so the earlier pointer must
                // not be written through.
                g = grid();
                if (!g || !g->Inside(cx, cy)) return;
            }
            g->At(cx, cy) = blocked ? -1 : 0;
        }
}

// In the instance built-ins' order.
const BuiltinFunction kRows[] = {
    {"mp_linear_step", F_MpStep<LinearStep, false>, 4},
    {"mp_linear_path", F_MpPath<false, false>, 5},
    {"mp_linear_step_object", F_MpStep<LinearStep, true>, 4},
    {"mp_linear_path_object", F_MpPath<false, true>, 5},
    {"mp_potential_settings", F_MpPotentialSettings, 4},
    {"mp_potential_step", F_MpStep<PotentialStep, false>, 4},
    {"mp_potential_path", F_MpPath<true, false>, 6},
    {"mp_potential_step_object", F_MpStep<PotentialStep, true>, 4},
    {"mp_potential_path_object", F_MpPath<true, true>, 6},
    {"mp_grid_create", F_MpGridCreate, 6},
    {"mp_grid_destroy", F_MpGridDestroy, 1},
    {"mp_grid_clear_all", F_MpGridClearAll, 1},
    {"mp_grid_clear_cell", F_MpGridSetCell<0>, 3},
    {"mp_grid_clear_rectangle", F_MpGridSetRectangle<0>, 5},
    {"mp_grid_add_cell", F_MpGridSetCell<-1>, 3},
    {"mp_grid_get_cell", F_MpGridGetCell, 3},
    {"mp_grid_add_rectangle", F_MpGridSetRectangle<-1>, 5},
    {"mp_grid_add_instances", F_MpGridAddInstances, 3},
    {"mp_grid_path", F_MpGridPath, 7},
    {"mp_grid_draw", F_MpGridDraw, 1},
    {"mp_grid_to_ds_grid", F_MpGridToDsGrid, 1},
};

} // namespace

// Hands over a pointer to the static table together with its length, so a new row needs no change
// here.
void MotionPlanning_Bind()
{
    InstanceBuiltins_SetMotionPlanning(kRows, int(std::size(kRows)));
}

void MotionPlanning_InitDsFunctions()
{
    Function_Rebind("ds_grid_to_mp_grid", Builtin_Padded<F_MpGridFromDsGrid, 2>);
}

void MPGrid_FreeAll()
{
    // Destroys the grids along with their slots, so ids start from 0 again. Clearing alone would
    // keep the vector's storage, which the allocated figure reports.
    s_grids.clear();
    s_grids.shrink_to_fit();
}

void MPGrid_Figures(int32_t* count, int32_t* maxIndex, int32_t* allocated)
{
    *count = 0;
    *maxIndex = -1;
    *allocated = int32_t(s_grids.capacity());
    // Empty slots are not counted, and maxIndex ends as the highest slot in use: live grids in
    // slots 0 and 2 give a count of 2 and a maxIndex of 2. Without grids it stays -1.
    for (size_t i = 0; i < s_grids.size(); ++i)
        if (s_grids[i]) {
            ++*count;
            *maxIndex = int32_t(i);
        }
}
