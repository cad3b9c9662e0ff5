// The path_* built-ins over the path table: queries, setters, point edits,
// whole-path transforms, and adding, copying and deleting paths.
#include "Files/GameData/Paths.h"
#include "Files/Script/Script.h"
#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// Gives scripts the path_* functions, each a handler with the shared signature this macro spells
// out. A handler finds its path by index in the path table, then reads it, edits it or passes the
// work to a CPath or Path_* function. Handlers that write a path's points or settings directly
// must finish with ComputeInternal, so that what is derived from them is worked out again.
// Path_InitFunctions registers the handlers under their script names.
#define PATH_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

// The path of argument i: a path reference or a number inside the table
// (outside it raises the invalid-reference error); null for a missing path.
CPath* PathArg(const RValue* args, int i)
{
    return Path_Get(Arg_GetRefIndexChecked(args, i, REFTAG_PATH, Path_Count()));
}

// Point n of the path, or the fixed point {0, 0, 1} outside its points.
PathPoint PointArg(const CPath* path, const RValue* args)
{
    const int n = Arg_GetInt32(args, 1);
    // The sign test must come first, since a negative n would become a huge size_t. A path with 3
    // points accepts 0 to 2, and 3 already gives the fixed point.
    if (n < 0 || size_t(n) >= path->points.size()) return {0, 0, 1};
    return path->points[size_t(n)];
}

// Moves the points to the centre of their box, maps each, and moves them back.
template <class Map>
void AboutCentre(CPath* path, Map map)
{
    float cx, cy;
    // The centre is taken once, before any point moves, so the whole path is mapped about the same
    // spot.
    path->GetCentre(&cx, &cy);
    for (PathPoint& p : path->points) {
        float x = p.x - cx, y = p.y - cy;
        map(&x, &y);
        p.x = x + cx;
        p.y = y + cy;
    }
    // Called once after the loop rather than per point, when the path is consistent again.
    path->ComputeInternal();
}

PATH_BUILTIN(F_PathExists)
{
    (void)argc;
    // Uses the lookup without the range error, so a script can ask about a path that does not
    // exist and get 0.
    result = RValue_Number(Path_Get(Arg_GetRefIndex(args, 0, REFTAG_PATH, true)) ? 1 : 0);
}

PATH_BUILTIN(F_PathGetName)
{
    (void)argc;
    RValue_SetString(&result, Path_GetName(Arg_GetRefIndex(args, 0, REFTAG_PATH)));
}

// The queries of one path: the value, or -1 for a missing path.
template <double (*Read)(const CPath&, const RValue*)>
PATH_BUILTIN(F_PathQuery)
{
    (void)argc;
    // Read runs only on a path that was found, so the small readers below take a reference and
    // need no null test.
    const CPath* path = PathArg(args, 0);
    result = RValue_Number(path ? Read(*path, args) : -1);
}

double Length(const CPath& p, const RValue*) { return p.length; }
double Kind(const CPath& p, const RValue*) { return p.kind; }
double Precision(const CPath& p, const RValue*) { return p.precision; }
double Number(const CPath& p, const RValue*) { return double(p.points.size()); }
double PointX(const CPath& p, const RValue* args) { return PointArg(&p, args).x; }
double PointY(const CPath& p, const RValue* args) { return PointArg(&p, args).y; }
double PointSpeed(const CPath& p, const RValue* args) { return PointArg(&p, args).speed; }
// Position and speed at the fraction of argument 2: which = 0, 1 or 2.
template <int Which>
double At(const CPath& p, const RValue* args)
{
    // GetPosition fills all three values at once and the template picks one, so path_get_x,
    // path_get_y and path_get_speed share this code.
    float v[3];
    p.GetPosition(Arg_GetFloat(args, 1), &v[0], &v[1], &v[2]);
    return v[Which];
}

PATH_BUILTIN(F_PathGetClosed)
{
    (void)argc;
    const CPath* path = PathArg(args, 0);
    // A missing path answers 0 here and not the -1 of F_PathQuery, which is why this getter has
    // its own handler.
    result = RValue_Number(path && path->closed ? 1 : 0);
}

PATH_BUILTIN(F_PathSetKind)
{
    (void)argc; (void)result;
    if (CPath* path = PathArg(args, 0)) {
        const int kind = Arg_GetInt32(args, 1);
        // Anything other than 1 is stored as 0, so a kind of 2 also becomes 0.
        path->kind = kind == 1 ? 1 : 0;
        path->ComputeInternal();
    }
}

PATH_BUILTIN(F_PathSetClosed)
{
    (void)argc; (void)result;
    if (CPath* path = PathArg(args, 0)) {
        path->closed = Arg_GetBool(args, 1);
        path->ComputeInternal();
    }
}

PATH_BUILTIN(F_PathSetPrecision)
{
    (void)argc; (void)result;
    if (CPath* path = PathArg(args, 0)) {
        // Out-of-range values are pulled to the nearest limit: 12 is stored as 8 and -3 as 0.
        path->precision = std::clamp(Arg_GetInt32(args, 1), 0, 8);
        path->ComputeInternal();
    }
}

PATH_BUILTIN(F_PathAdd)
{
    (void)argc; (void)args;
    result = RValue_Ref(REFTAG_PATH, Path_Add());
}

PATH_BUILTIN(F_PathDuplicate)
{
    (void)argc;
    // Set before the lookup so the error return leaves 0 as the result.
    result = RValue_Number(0);
    const int source = Arg_GetRefIndexChecked(args, 0, REFTAG_PATH, Path_Count());
    if (!Path_Get(source)) {
        Error_Raise("Trying to duplicate non-existing path.");
        return;
    }
    // The new index goes back as a plain number, whereas path_add returns a tagged path reference.
    result = RValue_Number(Path_Duplicate(source));
}

PATH_BUILTIN(F_PathAssign)
{
    (void)argc; (void)result;
    const int target = Arg_GetRefIndexChecked(args, 0, REFTAG_PATH, Path_Count());
    const int source = Arg_GetRefIndexChecked(args, 1, REFTAG_PATH, Path_Count());
    const CPath* from = Path_Get(source);
    // The source must exist, but the target only has to lie inside the table: Path_Revive supplies
    // the path to write to, so a deleted slot can be assigned to.
    if (!from || target < 0 || target >= Path_Count()) {
        Error_Raise("Error assigning a path.");
        return;
    }
    if (target == source) {
        Error_Raise("ERROR: Can not assign a path to itself!");
        return;
    }
    Path_Revive(target)->Assign(*from);
}

PATH_BUILTIN(F_PathAppend)
{
    (void)argc; (void)result;
    CPath* target = PathArg(args, 0);
    const CPath* source = PathArg(args, 1);
    if (!target) {
        Error_Raise("Appending to non-existing path.");
        Error_Raise("Appending a non-existing path.");
        return;
    }
    // A missing or empty source leaves the target as it is and raises no error of its own here.
    if (!source || source->points.empty()) return;
    // Appending a path to itself reads the points it is growing: make room
    // first, then copy by index from the grown array.
    const size_t n = source->points.size();
    // The count n was fixed before the loop. When a path of 3 points is appended to itself it ends
    // with 6; testing against the live size would never finish.
    target->points.reserve(target->points.size() + n);
    for (size_t i = 0; i < n; ++i) target->points.push_back(source->points[i]);
    target->ComputeInternal();
}

PATH_BUILTIN(F_PathDelete)
{
    (void)argc;
    result = RValue_Number(0);
    const int index = Arg_GetRefIndexChecked(args, 0, REFTAG_PATH, Path_Count());
    if (!Path_Delete(index)) {
        Error_Raise("Trying to delete non-existing path.");
        return;
    }
    result = RValue_Number(1);
}

PATH_BUILTIN(F_PathAddPoint)
{
    (void)argc; (void)result;
    // Adding is inserting at the position just after the last point.
    if (CPath* path = PathArg(args, 0))
        path->InsertPoint(int(path->points.size()), Arg_GetFloat(args, 1), Arg_GetFloat(args, 2), Arg_GetFloat(args, 3));
}

PATH_BUILTIN(F_PathInsertPoint)
{
    (void)argc; (void)result;
    // The position is passed on as given, unlike in the change and delete handlers, which test it
    // themselves.
    if (CPath* path = PathArg(args, 0))
        path->InsertPoint(Arg_GetInt32(args, 1), Arg_GetFloat(args, 2), Arg_GetFloat(args, 3), Arg_GetFloat(args, 4));
}

PATH_BUILTIN(F_PathChangePoint)
{
    (void)argc; (void)result;
    CPath* path = PathArg(args, 0);
    if (!path) return;
    const int n = Arg_GetInt32(args, 1);
    // An index outside the points is ignored without an error, and the path is not recomputed.
    if (n < 0 || size_t(n) >= path->points.size()) return;
    path->points[size_t(n)] = {Arg_GetFloat(args, 2), Arg_GetFloat(args, 3), Arg_GetFloat(args, 4)};
    path->ComputeInternal();
}

PATH_BUILTIN(F_PathDeletePoint)
{
    (void)argc; (void)result;
    CPath* path = PathArg(args, 0);
    if (!path) return;
    const int n = Arg_GetInt32(args, 1);
    if (n < 0 || size_t(n) >= path->points.size()) return;
    // Later points move down by one: after deleting point 1, the old point 2 answers to index 1.
    path->points.erase(path->points.begin() + n);
    path->ComputeInternal();
}

PATH_BUILTIN(F_PathClearPoints)
{
    (void)argc; (void)result;
    if (CPath* path = PathArg(args, 0)) path->Clear();
}

PATH_BUILTIN(F_PathReverse)
{
    (void)argc; (void)result;
    if (CPath* path = PathArg(args, 0)) path->Reverse();
}

PATH_BUILTIN(F_PathShift)
{
    (void)argc; (void)result;
    if (CPath* path = PathArg(args, 0)) path->Shift(Arg_GetFloat(args, 1), Arg_GetFloat(args, 2));
}

PATH_BUILTIN(F_PathMirror)
{
    (void)argc; (void)result;
    // With the centre at x = 100, a point at 130 becomes 30, then -30, and ends at 70; y keeps its
    // place.
    if (CPath* path = PathArg(args, 0)) AboutCentre(path, [](float* x, float*) { *x = -*x; });
}

PATH_BUILTIN(F_PathFlip)
{
    (void)argc; (void)result;
    if (CPath* path = PathArg(args, 0)) AboutCentre(path, [](float*, float* y) { *y = -*y; });
}

PATH_BUILTIN(F_PathRotate)
{
    (void)argc; (void)result;
    CPath* path = PathArg(args, 0);
    if (!path) return;
    // The script gives degrees and the cosine and sine take radians, so 90 becomes about 1.5708.
    const float a = Arg_GetFloat(args, 1) * 3.1415927f / 180.0f;
    const float cs = std::cos(a), sn = std::sin(a);
    // At 90 degrees the offset (10, 0) becomes about (0, -10), which is upwards where y grows
    // downwards, so positive angles turn counter-clockwise on screen. Both old coordinates are
    // saved first because the second formula still needs the old x.
    AboutCentre(path, [cs, sn](float* x, float* y) {
        const float px = *x, py = *y;
        *x = px * cs + py * sn;
        *y = py * cs - px * sn;
    });
}

PATH_BUILTIN(F_PathRescale)
{
    (void)argc; (void)result;
    CPath* path = PathArg(args, 0);
    if (!path) return;
    const float sx = Arg_GetFloat(args, 1), sy = Arg_GetFloat(args, 2);
    // Factors apply to the distance from the centre: with the centre at 100 and sx = 2, a point at
    // 130 moves to 160. A negative factor also mirrors the path, and 0 flattens that axis onto the
    // centre.
    AboutCentre(path, [sx, sy](float* x, float* y) {
        *x *= sx;
        *y *= sy;
    });
}

} // namespace

// Each row's count includes the path argument and covers the highest argument its handler reads:
// path_insert_point reads args[4], so it takes 5. Keep the two in step when changing a handler.
void Path_InitFunctions()
{
    const BuiltinFunction rows[] = {
        {"path_exists", F_PathExists, 1},
        {"path_get_name", F_PathGetName, 1},
        {"path_get_length", F_PathQuery<Length>, 1},
        {"path_get_kind", F_PathQuery<Kind>, 1},
        {"path_get_closed", F_PathGetClosed, 1},
        {"path_get_precision", F_PathQuery<Precision>, 1},
        {"path_get_number", F_PathQuery<Number>, 1},
        {"path_get_point_x", F_PathQuery<PointX>, 2},
        {"path_get_point_y", F_PathQuery<PointY>, 2},
        {"path_get_point_speed", F_PathQuery<PointSpeed>, 2},
        {"path_get_x", F_PathQuery<At<0>>, 2},
        {"path_get_y", F_PathQuery<At<1>>, 2},
        {"path_get_speed", F_PathQuery<At<2>>, 2},
        {"path_set_kind", F_PathSetKind, 2},
        {"path_set_closed", F_PathSetClosed, 2},
        {"path_set_precision", F_PathSetPrecision, 2},
        {"path_add", F_PathAdd, 0},
        {"path_duplicate", F_PathDuplicate, 1},
        {"path_assign", F_PathAssign, 2},
        {"path_append", F_PathAppend, 2},
        {"path_delete", F_PathDelete, 1},
        {"path_add_point", F_PathAddPoint, 4},
        {"path_insert_point", F_PathInsertPoint, 5},
        {"path_change_point", F_PathChangePoint, 5},
        {"path_delete_point", F_PathDeletePoint, 2},
        {"path_clear_points", F_PathClearPoints, 1},
        {"path_reverse", F_PathReverse, 1},
        {"path_mirror", F_PathMirror, 1},
        {"path_flip", F_PathFlip, 1},
        {"path_rotate", F_PathRotate, 2},
        {"path_rescale", F_PathRescale, 3},
        {"path_shift", F_PathShift, 3},
    };
    for (const BuiltinFunction& row : rows) Function_Add(row.name, row.handler, row.argc);
}
