// The movement built-ins: place tests, the movers (random, snap, towards a
// point, contact, outside, bounce, move_and_collide, wrap), the motion
// setters, the distance measures and the path starters.
#include "Files/World/InstanceBuiltinsCommon.h"
#include "Files/World/InstanceGeometry.h"
#include "Files/World/InstanceIterator.h"
#include "Files/World/Room.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Script-callable functions that test places, move an instance, set its motion, measure distances
// and start or end paths. Each resolves self through InstanceBuiltins_Self and goes no further
// when that gives null; most write a default result first, so an early return still leaves a
// value. Positions are changed through Instance_SetPosition or an Instance_ helper, after any
// place test the mover needs. The contact and outside movers share StepAlong, which uses Blockers
// and FreeSteps to skip place tests over empty ground, and the object distance takes the least
// BoxDistance over the matching instances.
constexpr float kPiF = 3.1415927f;
constexpr const char* kNotInstance = "current self is not an instance";

// A maxdist as a step count: 1000 for 0 or less, else the nearest integer
// (halves to even), saturated; NaN takes no step.
int StepCount(float maxdist)
{
    // Must come before the next test: a NaN fails every comparison, so it would otherwise reach
    // the rounding.
    if (std::isnan(maxdist)) return 0;
    if (maxdist <= 0) return 1000;
    // A small positive maxdist can round to no steps at all: 0.4 gives 0, not the 1000 that 0
    // itself gives, while 2.5 gives 2 and 3.5 gives 4.
    return Collision_SaturateInt(std::rint(double(maxdist)), 0);
}

// The boxes of every instance a placement test of self can meet: the live
// instances of self's space other than self, solid ones only unless all.
struct Boxes {
    std::vector<float> edges;   // left, top, right, bottom of each
};
// The filter has to match the place test that StepAlong picks with the same flag. A box left out
// here would let the free run pass through an instance that the test would have reported.
Boxes Blockers(CInstance* self, bool all)
{
    Boxes out;
    const int space = Instance_CollisionSpace(self);
    for (CInstance* i = Room_Current ? Room_Current->activeFirst : nullptr; i; i = i->roomNext) {
        if (i == self || (i->flags & INSTANCE_SKIP_MASK) || Instance_CollisionSpace(i) != space) continue;
        if (!all && !(i->flags & INSTANCE_SOLID)) continue;
        // The edges are copied as plain numbers, so they must be current now. The copy serves for
        // a whole walk, in which StepAlong moves only self.
        Instance_RefreshBox(i);
        out.edges.insert(out.edges.end(), {i->bboxLeft, i->bboxTop, i->bboxRight, i->bboxBottom});
    }
    return out;
}

// How many unit steps (ux, uy) from (x, y) certainly meet none of the boxes,
// for a mover whose box is (dl, dt, dr, db) about its position: a box is
// out of reach until both axes can overlap. A step moves an axis by at most
// its part of the unit plus the rounding at that magnitude.
double FreeSteps(const Boxes& boxes, double x, double y, double dl, double dt, double dr, double db, float ux,
                 float uy)
{
    // Safety margin around every gap: 4 units plus a millionth of the magnitudes involved, so that
    // rounding in the boxes or positions cannot make a run look longer than it is.
    const double m =
        4 + 1e-6 * (std::fabs(x) + std::fabs(y) + std::fabs(dl) + std::fabs(dr) + std::fabs(dt) + std::fabs(db));
    // Upper bounds on how far one step can carry each axis. Dividing a gap by an overestimate
    // gives too few steps, never too many, which is the side on which the result has to err.
    const double mx = std::fabs(ux) + std::fabs(x) * 2.4e-7 + 1e-30, my = std::fabs(uy) + std::fabs(y) * 2.4e-7 + 1e-30;
    // Steps until an axis interval [lo, hi] of the mover can reach [bl, bh].
    auto reach = [&](double lo, double hi, double bl, double bh, float u, double step) {
        // The obstacle lies ahead on the axis. With the mover's high edge at 16, the obstacle's
        // low edge at 120, a margin of 4 and a step of about 1, the gap closes in about 100 steps.
        // If the mover stands still or moves the other way on this axis, it is never reached.
        if (hi + m < bl) return u > 0 ? (bl - hi - m) / step : HUGE_VAL;
        if (lo - m > bh) return u < 0 ? (lo - m - bh) / step : HUGE_VAL;
        // The intervals already overlap or lie within the margin, so this axis grants no free
        // steps.
        return 0.0;
    };
    // An axis whose box is not an ordered finite span always counts as met.
    const bool xs = dl <= dr && std::isfinite(dr - dl), ys = dt <= db && std::isfinite(db - dt);
    // With no boxes this stays infinite, and the caller has to cap it before turning it into an
    // integer.
    double free = HUGE_VAL;
    for (size_t k = 0; k + 3 < boxes.edges.size(); k += 4) {
        const float* b = &boxes.edges[k];
        const double sx = xs ? reach(x + dl, x + dr, b[0], b[2], ux, mx) : 0.0;
        const double sy = ys ? reach(y + dt, y + db, b[1], b[3], uy, my) : 0.0;
        // Both axes must overlap for a meeting, so the later one decides for a box: 100 steps on x
        // and 40 on y make 100. Across the boxes the earliest meeting counts.
        free = std::min(free, std::max(sx, sy));
    }
    return free >= 0 ? free : 0;   // NaN: none
}

// Whether a step lands where the last one did (NaN stays NaN): every later
// step is the same.
bool SameSpot(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// move_contact_* and move_outside_*: unit steps along the direction. A
// count runs up to 2^31 - 1, so the walk stops where the answer is known:
// when a step no longer changes the position. Contact steps that certainly
// meet nothing are not tested, only carried out.
void StepAlong(CInstance* self, RValue* args, bool all, bool outside)
{
    CInstance* inst = InstanceBuiltins_Self(self, kNotInstance);
    if (!inst) return;
    const float a = Arg_GetFloat(args, 0) * kPiF / 180.0f;
    const int n = StepCount(Arg_GetFloat(args, 1));
    // The sine is negated because y grows downwards: direction 90 gives uy = -1, which is up the
    // screen.
    const float ux = std::cos(a), uy = -std::sin(a);
    auto clear = [&](float x, float y) { return all ? Instance_PlaceEmpty(inst, x, y) : Instance_PlaceFree(inst, x, y); };
    // Ends at once if there is nothing to do: a contact move that starts in a blocked place stays
    // there, and an outside move that starts in a clear place does too.
    if (clear(inst->x, inst->y) == outside) return;
    Boxes blockers;
    double dl = 0, dt = 0, dr = 0, db = 0;
    if (!outside) {
        blockers = Blockers(inst, all);
        Instance_RefreshBox(inst);
        // Edges relative to the position, measured once; FreeSteps adds them to each new position
        // instead of refreshing the box during the walk.
        dl = inst->bboxLeft - double(inst->x);
        dr = inst->bboxRight - double(inst->x);
        dt = inst->bboxTop - double(inst->y);
        db = inst->bboxBottom - double(inst->y);
    }
    int64_t nextCheck = 1;   // the step at which the free run is measured again
    for (int64_t i = 1; i <= n; ++i) {
        if (!outside && i >= nextCheck) {
            const double free = FreeSteps(blockers, inst->x, inst->y, dl, dt, dr, db, ux, uy);
            // One step is held back from the estimate, so a run needs at least 2 to gain anything.
            if (free >= 2) {
                // The next free - 1 steps are clear: carry them out.
                const int64_t last = std::min<int64_t>(n, i + int64_t(std::min(free - 1, 4e9)) - 1);
                float px = inst->x, py = inst->y;
                for (; i <= last; ++i) {
                    // Added one step at a time, not multiplied out, so the float rounding is the
                    // same as if each step had been tested and the end position is identical.
                    const float qx = px + ux, qy = py + uy;
                    // Happens at large coordinates: 16777216 + 1 is 16777216 again in a float, so
                    // the walk could never get further.
                    if (SameSpot(qx, px) && SameSpot(qy, py)) break;
                    px = qx;
                    py = qy;
                }
                Instance_SetPosition(inst, px, py);
                if (i <= last) return;   // the position stopped changing
                // The inner loop leaves i one past the last step done, and the outer loop adds one
                // more; stepping back keeps a step from being lost. As nextCheck is unchanged, the
                // run is measured again straight away.
                --i;
                continue;
            }
            // Near an obstacle the walk goes on with tested steps and measures again only after 32
            // of them, since each measurement goes through all the boxes.
            nextCheck = i + 32;
        }
        const float x = inst->x + ux, y = inst->y + uy;
        if (SameSpot(x, inst->x) && SameSpot(y, inst->y)) return;
        // An outside move steps first and tests after, so it ends on the first clear place, or on
        // the last place tried if the count runs out. A contact move tests first and so stays on
        // the last clear place.
        if (outside) {
            Instance_SetPosition(inst, x, y);
            if (clear(x, y)) return;
        } else {
            if (!clear(x, y)) return;
            Instance_SetPosition(inst, x, y);
        }
    }
}

// Nearest integer, halves to even, in double precision.
double Round(double v) { return std::nearbyint(v); }

// The box distance of p to q (1000000 when p is missing, q itself or gone).
float BoxDistance(CInstance* p, CInstance* q)
{
    // 1000000 is also the starting value in F_DistanceToObject, so a skipped instance never lowers
    // the minimum there.
    if (!p || p == q || (p->flags & INSTANCE_SKIP_MASK)) return 1000000.0f;
    Instance_RefreshBox(p);
    Instance_RefreshBox(q);
    // A gap stays 0 when the boxes overlap or touch on that axis. Its sign varies with the side
    // but vanishes in the square: gaps of 3 and -4 give 5.
    float gx = 0, gy = 0;
    if (p->bboxLeft > q->bboxRight) gx = p->bboxLeft - q->bboxRight;
    else if (q->bboxLeft > p->bboxRight) gx = p->bboxRight - q->bboxLeft;
    if (p->bboxTop > q->bboxBottom) gy = p->bboxTop - q->bboxBottom;
    else if (q->bboxTop > p->bboxBottom) gy = p->bboxBottom - q->bboxTop;
    return std::sqrt(gx * gx + gy * gy);
}

// Compares the kind and the raw 64 bits, so equal numbers held in different kinds count as
// different.
bool SameRef(const RValue& a, const RValue& b) { return a.Kind() == b.Kind() && a.i64 == b.i64; }

} // namespace

// ---- Place tests --------------------------------------------------------------

INSTANCE_BUILTIN(F_PlaceFree)
{
    (void)other; (void)argc;
    CInstance* inst = InstanceBuiltins_Self(self, kNotInstance);
    result = RValue_Number(0);
    if (inst) result = RValue_Number(Instance_PlaceFree(inst, Arg_GetFloat(args, 0), Arg_GetFloat(args, 1)) ? 1 : 0);
}

INSTANCE_BUILTIN(F_PlaceEmpty)
{
    (void)other;
    CInstance* inst = InstanceBuiltins_Self(self, kNotInstance);
    result = RValue_Number(0);
    if (!inst) return;
    const float x = Arg_GetFloat(args, 0), y = Arg_GetFloat(args, 1);
    // Two arguments ask whether the place is empty of anything; a third narrows the question to
    // that target, with the answer of the meeting test inverted.
    if (argc < 3) {
        result = RValue_Number(Instance_PlaceEmpty(inst, x, y) ? 1 : 0);
        return;
    }
    RValue met;
    result = RValue_Number(Instance_PlaceMeeting(inst, x, y, &args[2], &met) ? 0 : 1);
}

INSTANCE_BUILTIN(F_PlaceMeeting)
{
    (void)argc;
    CInstance* inst = InstanceBuiltins_Self(self, kNotInstance);
    result = RValue_Number(0);
    if (!inst) return;
    RValue* target = &args[2];
    // Only plain numbers can be the special targets: -1 becomes the id of self and -2 that of
    // other, if other is an instance. The argument slot itself is overwritten, and other kinds
    // pass through unchanged.
    if (target->Kind() == VALUE_NUMBER || target->Kind() == VALUE_INT32 || target->Kind() == VALUE_INT64) {
        const int t = RValue_ToInt32(target);
        if (t == -1) *target = RValue_Number(inst->id);
        else if (t == -2 && Instance_From(other)) *target = RValue_Number(Instance_From(other)->id);
    }
    RValue met;
    result = RValue_Number(Instance_PlaceMeeting(inst, Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), target, &met) ? 1 : 0);
}

INSTANCE_BUILTIN(F_PlaceSnapped)
{
    (void)other; (void)argc;
    CInstance* inst = InstanceBuiltins_Self(self, "place_snapped() can only be called from an instance\n");
    result = RValue_Number(0);
    if (!inst) return;
    const double hs = Arg_GetReal(args, 0), vs = Arg_GetReal(args, 1);
    // A snap of 0 or less accepts any coordinate. Otherwise the nearest multiple must be closer
    // than 0.001: 48.0005 with a snap of 16 is compared with 48 and passes.
    auto off = [](double v, double snap) { return snap > 0 && std::fabs(v - Round(v / snap) * snap) >= 0.001; };
    result = RValue_Number(off(inst->x, hs) || off(inst->y, vs) ? 0 : 1);
}

// ---- Movers -----------------------------------------------------------------------

INSTANCE_BUILTIN(F_MoveRandom)
{
    (void)other; (void)argc;
    result = RValue_Undefined();
    CInstance* inst = InstanceBuiltins_Self(self, "move_random() can only be called from an instance\n");
    if (!inst || !Room_Current) return;
    const int hsnap = Arg_GetInt32(args, 0), vsnap = Arg_GetInt32(args, 1);
    const int rw = Room_Current->width, rh = Room_Current->height;
    int xmin = 0, xmax = rw, ymin = 0, ymax = rh;
    if (InstanceGeometry_Sprite(inst->spriteIndex) || InstanceGeometry_Sprite(inst->maskIndex)) {
        Instance_RefreshBox(inst);
        // The limits keep the whole box in the room. With edges 16 to either side of the position
        // and a room width of 640, xmin is 16 and xmax is 640 - 16 = 624.
        xmin = Collision_SaturateInt(Round(double(inst->x) - inst->bboxLeft), 0);
        xmax = Collision_SaturateInt(Round(double(rw) + inst->x - inst->bboxRight), 0);
        ymin = Collision_SaturateInt(Round(double(inst->y) - inst->bboxTop), 0);
        ymax = Collision_SaturateInt(Round(double(rh) + inst->y - inst->bboxBottom), 0);
    }
    // The subtraction is done in 64 bits because two saturated ints can differ by more than an int
    // holds. An instance larger than the room turns the limits round, and the absolute value still
    // gives a usable width.
    const uint32_t w = uint32_t(std::abs(int64_t(xmax) - xmin)), h = uint32_t(std::abs(int64_t(ymax) - ymin));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const uint32_t a = Random_Next(), b = Random_Next();
        // An empty range keeps its start.
        int nx = int(int64_t(xmin) + (w ? a % w : 0));
        int ny = int(int64_t(ymin) + (h ? b % h : 0));
        // Floor, unlike integer division, also rounds negative values down: -5 with a snap of 16
        // becomes -16. Snapping comes before the place test, so the place tested is the place
        // taken.
        if (hsnap > 0) nx = int(hsnap * std::floor(double(nx) / hsnap));
        if (vsnap > 0) ny = int(vsnap * std::floor(double(ny) / vsnap));
        if (Instance_PlaceFree(inst, float(nx), float(ny))) {
            Instance_SetPosition(inst, float(nx), float(ny));
            return;
        }
    }
}

INSTANCE_BUILTIN(F_MoveSnap)
{
    (void)other; (void)argc;
    result = RValue_Undefined();
    if (CInstance* inst = InstanceBuiltins_Self(self, kNotInstance))
        Instance_MoveSnap(inst, Arg_GetFloat(args, 0), Arg_GetFloat(args, 1));
}

INSTANCE_BUILTIN(F_MoveTowardsPoint)
{
    (void)other; (void)argc;
    result = RValue_Undefined();
    CInstance* inst = InstanceBuiltins_Self(self, kNotInstance);
    if (!inst) return;
    // The offset to the point is stored as hspeed and vspeed to give the direction, and the wanted
    // speed is applied last to set the length. From (0, 0) towards (30, 40) at speed 5, the motion
    // ends as (3, 4). Setting the speed earlier would lose it when it is worked out again from the
    // two parts.
    const float x = Arg_GetFloat(args, 0), y = Arg_GetFloat(args, 1), speed = Arg_GetFloat(args, 2);
    // A NaN on either side counts as a difference.
    if (!(inst->hspeed == x - inst->x)) {
        inst->hspeed = x - inst->x;
        Instance_UpdateSpeedFromHV(inst);
    }
    if (!(inst->vspeed == y - inst->y)) {
        inst->vspeed = y - inst->y;
        Instance_UpdateSpeedFromHV(inst);
    }
    if (!(inst->speed == speed)) {
        inst->speed = speed;
        Instance_UpdateHVFromSpeed(inst);
    }
}

// These four differ only in the flags given to StepAlong: the first widens the test from solid
// instances to all, the second chooses leaving a blocked place over approaching one.
INSTANCE_BUILTIN(F_MoveContactSolid) { (void)other; (void)argc; result = RValue_Undefined(); StepAlong(self, args, false, false); }
INSTANCE_BUILTIN(F_MoveContactAll) { (void)other; (void)argc; result = RValue_Undefined(); StepAlong(self, args, true, false); }
INSTANCE_BUILTIN(F_MoveOutsideSolid) { (void)other; (void)argc; result = RValue_Undefined(); StepAlong(self, args, false, true); }
INSTANCE_BUILTIN(F_MoveOutsideAll) { (void)other; (void)argc; result = RValue_Undefined(); StepAlong(self, args, true, true); }

INSTANCE_BUILTIN(F_MoveBounceSolid)
{
    (void)other; (void)argc;
    result = RValue_Undefined();
    if (CInstance* inst = InstanceBuiltins_Self(self, kNotInstance)) Instance_MoveBounce(inst, Arg_GetBool(args, 0), false);
}

INSTANCE_BUILTIN(F_MoveBounceAll)
{
    (void)other; (void)argc;
    result = RValue_Undefined();
    if (CInstance* inst = InstanceBuiltins_Self(self, kNotInstance)) Instance_MoveBounce(inst, Arg_GetBool(args, 0), true);
}

// Covers the distance in equal pieces, turning aside where a piece is blocked, and returns an
// array of what was met on the way, including at places tried and rejected.
INSTANCE_BUILTIN(F_MoveAndCollide)
{
    CInstance* inst = InstanceBuiltins_Self(self, "Error:: move_and_collide::current self is not an instance");
    if (!inst) return;
    Array_CreateNumbers(&result, 0);
    const float dx = Arg_GetFloat(args, 0), dy = Arg_GetFloat(args, 1);
    // An argument passed as undefined counts as left out. The offsets and the limits are each read
    // as a pair, so xoff needs six arguments present and maxX needs eight.
    auto given = [&](int i) { return argc > i && args[i].Kind() != VALUE_UNDEFINED; };
    const int iterations = argc >= 4 && given(3) ? Arg_GetInt32(args, 3) : 4;
    const float xoff = argc >= 6 && given(4) ? Arg_GetFloat(args, 4) : 0;
    const float yoff = argc >= 6 && given(5) ? Arg_GetFloat(args, 5) : 0;
    const float maxX = argc >= 8 && given(6) ? Arg_GetFloat(args, 6) : -1;
    const float maxY = argc >= 8 && given(7) ? Arg_GetFloat(args, 7) : -1;
    RValue* target = &args[2];
    if (target->Kind() == VALUE_NUMBER || target->Kind() == VALUE_INT32 || target->Kind() == VALUE_INT64) {
        const int t = RValue_ToInt32(target);
        // Target -4 matches nothing here: the call ends with the empty array and without moving.
        if (t == -4) return;
        if (t == -1) *target = RValue_Number(inst->id);
        else if (t == -2 && Instance_From(other)) *target = RValue_Number(Instance_From(other)->id);
    }
    RValue met;
    auto push = [&](const RValue& ref) {
        ScriptArray* a = result.arr;
        // The same instance can block several tries, so it is looked up first and listed once.
        for (int i = 0; i < a->length; ++i)
            if (SameRef(a->elements[i], ref)) return;
        Array_Push(a, &ref);
    };
    // An instance that already overlaps the target is not moved; the result holds just the one
    // that was met.
    if (Instance_PlaceMeeting(inst, inst->x, inst->y, target, &met)) {
        push(met);
        return;
    }
    // This and the next test guard the divisions below by len and by iterations.
    if (std::fabs(dx) < g_MathEpsilon && std::fabs(dy) < g_MathEpsilon) return;
    if (iterations <= 0) return;
    const float x0 = inst->x, y0 = inst->y;
    // Limits are measured from the starting position, not from the current piece. A negative limit
    // means none, and 0 pins the axis.
    auto clampX = [&](float x) { return maxX >= 0 ? std::fmin(std::fmax(x, x0 - maxX), x0 + maxX) : x; };
    auto clampY = [&](float y) { return maxY >= 0 ? std::fmin(std::fmax(y, y0 - maxY), y0 + maxY) : y; };
    const bool slideVector = xoff != 0 || yoff != 0;
    float sx = 0, sy = 0;
    if (slideVector) {
        const float l = std::sqrt(xoff * xoff + yoff * yoff);
        sx = xoff / l;
        sy = yoff / l;
    }
    const float len = std::sqrt(dx * dx + dy * dy);
    // A move of (10, 0) in 4 iterations gives the direction (1, 0) and pieces of 2.5.
    const float ux = dx / len, uy = dy / len, step = len / float(iterations);
    float remaining = len;
    // Tries a position: true (and moved) when nothing is met there.
    auto tryAt = [&](float x, float y) {
        x = clampX(x);
        y = clampY(y);
        // The test uses the clamped position, the same one that is then taken.
        if (Instance_PlaceMeeting(inst, x, y, target, &met)) {
            push(met);
            return false;
        }
        Instance_SetPosition(inst, x, y);
        return true;
    };
    for (int i = 0; i < iterations; ++i) {
        float s = step;
        // Detours use up extra distance, so the last piece may be shorter, and nothing is left
        // once remaining reaches 0 or below.
        if (remaining < step) {
            s = remaining;
            if (remaining <= 0) return;
        }
        if (tryAt(inst->x + s * ux, inst->y + s * uy)) {
            remaining -= s;
            continue;
        }
        // Scaled by 1/sqrt(2) so that the first detour, one part forward and one part sideways, is
        // again s long. Larger j lean further sideways and are longer: j = 2 covers about 1.58 s.
        const float k = 0.70710677f * s;
        bool moved = false;
        // The number of widening tries shrinks as iterations are used up: with 4 iterations, the
        // first piece may try 4 and the last only 1.
        for (int j = 1; j <= iterations - i && !moved; ++j) {
            const float x = inst->x, y = inst->y, fj = float(j);
            if (slideVector) {
                // A given slide vector is tried on its own side only; without one, both
                // perpendiculars are tried.
                moved = tryAt(x + (ux + fj * sx) * k, y + (uy + fj * sy) * k);
            } else {
                // For a move to the right, (1, 0), the first try goes to (1, -j), upwards, and the
                // second to (1, j). The second is not tested when the first succeeds.
                moved = tryAt(x + (ux + fj * uy) * k, y + (uy - fj * ux) * k) ||
                        tryAt(x + (ux - fj * uy) * k, y + (uy + fj * ux) * k);
            }
            // A detour is charged j pieces: with s = 2.5 and j = 2 it takes 5 off, which can end
            // the move before the iterations run out.
            if (moved) remaining -= fj * s;
        }
        if (!moved) return;
    }
}

INSTANCE_BUILTIN(F_MoveWrap)
{
    (void)other; (void)argc;
    result = RValue_Undefined();
    CInstance* inst = InstanceBuiltins_Self(self, kNotInstance);
    if (!inst || !Room_Current) return;
    const bool hor = Arg_GetBool(args, 0), vert = Arg_GetBool(args, 1);
    const float margin = Arg_GetFloat(args, 2);
    const float w = float(Room_Current->width), h = float(Room_Current->height);
    float x = inst->x, y = inst->y;
    if (hor) {
        // Shifts by the room size plus both margins, once per call. With a width of 640 and a
        // margin of 16, x = -17 becomes 655, still within 656, so the next test does not send it
        // back. A position exactly on the margin stays.
        if (x < -margin) x = x + w + 2 * margin;
        if (x > w + margin) x = x - w - 2 * margin;
    }
    if (vert) {
        if (y < -margin) y = y + h + 2 * margin;
        if (y > h + margin) y = y - h - 2 * margin;
    }
    Instance_SetPosition(inst, x, y);
}

// ---- Motion and distance ------------------------------------------------------------

INSTANCE_BUILTIN(F_MotionSet)
{
    (void)other; (void)argc;
    result = RValue_Undefined();
    CInstance* inst = InstanceBuiltins_Self(self, "motion_set() can only be called from an instance\n");
    if (!inst) return;
    // Direction first, so that the components worked out from a changed speed already follow it.
    Instance_SetDirection(inst, Arg_GetFloat(args, 0));
    const float speed = Arg_GetFloat(args, 1);
    if (!(inst->speed == speed)) {
        inst->speed = speed;
        Instance_UpdateHVFromSpeed(inst);
    }
}

INSTANCE_BUILTIN(F_MotionAdd)
{
    (void)other; (void)argc;
    result = RValue_Undefined();
    CInstance* inst = InstanceBuiltins_Self(self, "motion_add() can only be called from an instance\n");
    if (inst) Instance_AddMotion(inst, Arg_GetFloat(args, 0), Arg_GetFloat(args, 1));
}

INSTANCE_BUILTIN(F_DistanceToPoint)
{
    (void)other; (void)argc;
    result = RValue_Number(0);
    CInstance* inst = InstanceBuiltins_Self(self, "distance_to_point() can only be called from an instance\n");
    if (!inst) return;
    Instance_RefreshBox(inst);
    const double x = Arg_GetReal(args, 0), y = Arg_GetReal(args, 1);
    // Measured from the box, not from the position: a point inside or on an edge gives 0, and one
    // 3 to the right and 4 below the corner gives 5.
    double dx = 0, dy = 0;
    if (x < inst->bboxLeft) dx = x - inst->bboxLeft;
    else if (x > inst->bboxRight) dx = x - inst->bboxRight;
    if (y < inst->bboxTop) dy = y - inst->bboxTop;
    else if (y > inst->bboxBottom) dy = y - inst->bboxBottom;
    result = RValue_Number(std::sqrt(dx * dx + dy * dy));
}

INSTANCE_BUILTIN(F_DistanceToObject)
{
    (void)argc;
    result = RValue_Number(1000000);
    CInstance* inst = InstanceBuiltins_Self(self, kNotInstance);
    if (!inst) return;
    float best = 1000000.0f;
    InstanceIterator it;
    for (InstanceIterator_Init(&it, Arg_GetInt32(args, 0), self, other, false); CScriptObject* c = InstanceIterator_Current(&it);
         InstanceIterator_Advance(&it)) {
        CInstance* p = Instance_From(c);
        if (!p || (p->flags & INSTANCE_SKIP_MASK)) continue;
        // The starting value is also the largest answer: 1000000 comes back when nothing matches,
        // when the only match is the instance itself, or when everything is farther away.
        best = std::fmin(best, BoxDistance(p, inst));
    }
    result = RValue_Number(best);
}

// ---- Paths -------------------------------------------------------------------------------

INSTANCE_BUILTIN(F_PathStart)
{
    (void)other; (void)argc;
    result = RValue_Undefined();
    CInstance* inst =
        InstanceBuiltins_Self(self, "path_start :: function cannot be called from outside the scope of an instance");
    if (!inst) return;
    const int path = Arg_GetRefIndexChecked(args, 0, REFTAG_PATH, InstanceGeometry_PathCount());
    // Stops any index outside the path table before it reaches Instance_StartPath.
    if (path < 0 || path >= InstanceGeometry_PathCount()) return;
    // The script's order differs from the call's: its third argument goes last, and its fourth is
    // passed inverted.
    Instance_StartPath(inst, path, Arg_GetFloat(args, 1), 1.0f, 0.0f, !Arg_GetBool(args, 3), Arg_GetInt32(args, 2));
}

INSTANCE_BUILTIN(F_PathEnd)
{
    (void)other; (void)argc; (void)args;
    result = RValue_Undefined();
    CInstance* inst =
        InstanceBuiltins_Self(self, "path_end :: function cannot be called from outside the scope of an instance");
    // -1 lies outside the indices F_PathStart accepts and so stands for no path.
    if (inst) inst->SetPathIndex(-1);
}
