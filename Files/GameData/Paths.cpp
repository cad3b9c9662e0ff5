// The path record, its internal route, the path table and the PATH chunk.
#include "Files/GameData/Paths.h"
#include "Files/GameData/GameFileInternal.h"
#include "Files/World/World.h"
#include "Platform/MemoryManager.h"
#include <algorithm>
#include <cmath>
#include <cstdio>

// ---- The internal route --------------------------------------------------------

namespace {
// Smoothing halves the control point's distance from the ends each level, so
// far-apart points would recurse for as many levels as a stored precision
// outside 0..8 asks; the recursion stops here instead.
constexpr int kMaxCurveLevels = 16;

// Averages speed along with position, so a split curve changes speed gradually too: (0, 0, 100)
// and (10, 20, 50) give (5, 10, 75).
PathPoint Mid(const PathPoint& a, const PathPoint& b)
{
    return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.speed + b.speed) / 2};
}

// Leaves out the square root, so callers compare against a squared limit: the 16 in SubdivideCurve
// means a distance of 4.
float Squared(float dx, float dy) { return dx * dx + dy * dy; }
} // namespace

void CPath::AddInternalPoint(float x, float y, float speed) { internal.push_back({x, y, speed, 0}); }

// Entries before from must already hold correct distances, since each new one is its predecessor's
// plus the segment between them. Points (0, 0), (3, 4), (3, 10) get 0, 5 and 11, and the last
// value becomes length.
void CPath::ComputeDistances(size_t from)
{
    if (internal.empty()) {
        length = 0;
        return;
    }
    // The first entry has no predecessor; starting the loop at 0 would index internal[-1].
    if (from == 0) {
        internal[0].distance = 0;
        from = 1;
    }
    for (size_t i = from; i < internal.size(); ++i) {
        const PathInternalPoint& p = internal[i - 1];
        PathInternalPoint& q = internal[i];
        q.distance = p.distance + std::sqrt(Squared(q.x - p.x, q.y - p.y));
    }
    length = internal.back().distance;
}

// Splits the quadratic curve from a to b with control point c at its middle, m = (a + 2c + b) / 4.
// With a (0, 0), c (10, 0), b (10, 10), m is (7.5, 2.5). The first half, m and the second half are
// appended in that order, which keeps the route sorted from start to end. The ends a and b are
// left to the caller.
void CPath::SubdivideCurve(int depth, int level, const PathPoint& a, const PathPoint& c, const PathPoint& b)
{
    // A negative precision counts down away from zero and never meets the first test, so the level
    // limit is what ends it.
    if (depth == 0 || level >= kMaxCurveLevels) return;
    const PathPoint m{(a.x + c.x + c.x + b.x) * 0.25f, (a.y + c.y + c.y + b.y) * 0.25f,
                      (a.speed + c.speed + c.speed + b.speed) * 0.25f};
    // A half is split further only while its control leg is longer than 4 units; shorter ones are
    // already close enough to a line.
    if (Squared(c.x - a.x, c.y - a.y) > 16) SubdivideCurve(depth - 1, level + 1, a, Mid(a, c), m);
    AddInternalPoint(m.x, m.y, m.speed);
    if (Squared(c.x - b.x, c.y - b.y) > 16) SubdivideCurve(depth - 1, level + 1, m, Mid(c, b), b);
}

// Each span runs from the middle of one control leg to the middle of the next, with the shared
// control point pulling it. Neighbouring spans therefore meet at the same midpoint in the same
// direction. An open route also gets its first and last control points, which no span reaches.
void CPath::ComputeCurve()
{
    internal.clear();
    const int n = int(points.size());
    if (n <= 0) return;
    if (!closed) AddInternalPoint(points[0].x, points[0].y, points[0].speed);
    // Four points give spans 0 to 3 when closed, wrapping by the modulo, but only 0 and 1 when
    // open. An open path of one or two points gets a negative last, so the loop is skipped and
    // only the end points remain.
    const int last = closed ? n - 1 : n - 3;
    for (int i = 0; i <= last; ++i) {
        const PathPoint& p0 = points[size_t(i % n)];
        const PathPoint& p1 = points[size_t((i + 1) % n)];
        const PathPoint& p2 = points[size_t((i + 2) % n)];
        SubdivideCurve(precision, 0, Mid(p0, p1), p1, Mid(p1, p2));
    }
    if (!closed) {
        AddInternalPoint(points[size_t(n - 1)].x, points[size_t(n - 1)].y, points[size_t(n - 1)].speed);
    } else if (!internal.empty()) {
        // The route closes on itself. At precision 0 nothing was appended and
        // the route stays empty.
        const PathInternalPoint first = internal.front();
        internal.push_back(first);
    }
}

// Has to run after a change to points, kind, closed or precision, because GetPosition and Draw
// read only the derived route and length. A closed straight route repeats its first point, so four
// points give five entries and the closing side counts in the length.
void CPath::ComputeInternal()
{
    if (kind == 1) {
        ComputeCurve();
    } else {
        internal.clear();
        for (const PathPoint& p : points) AddInternalPoint(p.x, p.y, p.speed);
        if (closed && !points.empty()) AddInternalPoint(points[0].x, points[0].y, points[0].speed);
    }
    ComputeDistances(0);
}

void CPath::InsertPoint(int i, float x, float y, float speed)
{
    if (i < 0 || size_t(i) > points.size()) return;
    const bool append = size_t(i) == points.size();
    points.insert(points.begin() + i, PathPoint{x, y, speed});
    // The short way below needs a route that is straight and already up to date. A curve changes
    // its last spans when a point is added, and the very first point finds no closing entry to
    // remove.
    if (!append || kind == 1 || points.size() == 1) {
        ComputeInternal();
        return;
    }
    // A straight route grows by one segment at its end: the same points and
    // sums as a whole recomputation, without walking the route again (route
    // builders append point after point).
    if (closed) internal.pop_back();
    AddInternalPoint(x, y, speed);
    if (closed) AddInternalPoint(points[0].x, points[0].y, points[0].speed);
    // Only the new entries need distances. Closed with three points, the route goes from four
    // entries to three and then five, so the work starts at entry 3, the new point.
    ComputeDistances(internal.size() - (closed ? 2 : 1));
}

// Interpolates by distance, not by point number, so equal steps of t cover equal stretches of
// route. An empty route answers (0, 0) at speed 100; one entry or zero length answers the first
// entry.
void CPath::GetPosition(float t, float* x, float* y, float* speed) const
{
    *x = 0;
    *y = 0;
    *speed = 100;
    if (internal.empty()) return;
    const PathInternalPoint* at = &internal.front();
    const size_t m = internal.size();
    if (m > 1 && length != 0) {
        t = std::clamp(t, 0.0f, 1.0f);
        if (t == 1) {
            at = &internal.back();
        } else if (t != 0) {
            const float d = length * t;
            // Starts from the last segment and the loop looks for an earlier one, so a distance
            // that rounds up to the end still finds a segment. With distances 0, 5, 11 and t 0.5,
            // d is 5.5, segment 1 is used and f is 0.5 / 6.
            size_t a = m - 2;
            for (size_t i = 0; i + 2 < m; ++i)
                if (d < internal[i + 1].distance) {
                    a = i;
                    break;
                }
            const PathInternalPoint& p = internal[a];
            const PathInternalPoint& q = internal[a + 1];
            const float s = q.distance - p.distance;
            // Coinciding points make a segment of no length, which would divide by zero; its start
            // is answered instead.
            if (s != 0) {
                const float f = (d - p.distance) / s;
                *x = p.x + (q.x - p.x) * f;
                *y = p.y + (q.y - p.y) * f;
                *speed = p.speed + (q.speed - p.speed) * f;
                return;
            }
            at = &p;
        }
    }
    *x = at->x;
    *y = at->y;
    *speed = at->speed;
}

void CPath::Clear()
{
    points = {};
    internal = {};
    length = 0;
}

// Rebuilds the route from the copied points instead of copying it, so the result is current even
// if the source's route is not.
void CPath::Assign(const CPath& source)
{
    if (&source == this) return;
    kind = source.kind;
    closed = source.closed;
    precision = source.precision;
    points = source.points;
    ComputeInternal();
}

namespace {
// Only the pointer is kept, so the registered table must stay alive as long as drawing can happen.
const AssetDrawHooks* s_drawHooks = nullptr;
// The most vertices one path draws: a longer route is drawn with fewer.
constexpr float kMaxDrawVertices = 1 << 24;
} // namespace

void                  Assets_SetDrawHooks(const AssetDrawHooks* hooks) { s_drawHooks = hooks; }
const AssetDrawHooks* Assets_DrawHooks() { return s_drawHooks; }

void CPath::Draw(float x, float y, bool absolute) const
{
    if (!s_drawHooks) return;
    float sx, sy, speed;
    GetPosition(0, &sx, &sy, &speed);
    if (!absolute) x -= sx, y -= sy;
    // A vertex per quarter pixel, rounded half to even; NaN draws nothing.
    const float quarter = std::min(length * 0.25f, kMaxDrawVertices);
    // A length of 10 gives 2.5 and so 2 vertices, 14 gives 3.5 and so 4. A length of 2 or less
    // rounds to zero and draws nothing.
    int count = quarter >= 0 ? int(std::nearbyint(quarter)) : 0;
    if (count == 0) return;
    if (closed) ++count;
    std::vector<float> xy(size_t(count) * 2);
    float f = 0;
    const float step = 1.0f / float(count);
    for (int k = 0; k < count; ++k, f += step) {
        GetPosition(f, &xy[size_t(k) * 2], &xy[size_t(k) * 2 + 1], &speed);
        xy[size_t(k) * 2] += x;
        xy[size_t(k) * 2 + 1] += y;
    }
    s_drawHooks->lineStrip(xy.data(), count);
}

// Works from the control points, not the smoothed route. The opposite starting limits cancel when
// there are no points, which gives (0, 0).
void CPath::GetCentre(float* cx, float* cy) const
{
    float minX = 100000000, minY = 100000000, maxX = -100000000, maxY = -100000000;
    for (const PathPoint& p : points) {
        maxX = std::max(maxX, p.x);
        minX = std::min(minX, p.x);
        maxY = std::max(maxY, p.y);
        minY = std::min(minY, p.y);
    }
    *cx = (maxX + minX) / 2;
    *cy = (maxY + minY) / 2;
}

// On a closed path this also moves the start, to what was the last point.
void CPath::Reverse()
{
    std::reverse(points.begin(), points.end());
    ComputeInternal();
}

void CPath::Shift(float dx, float dy)
{
    for (PathPoint& p : points) {
        p.x += dx;
        p.y += dy;
    }
    ComputeInternal();
}

// ---- The path table ------------------------------------------------------------

namespace {
std::vector<CPath*> s_paths;   // null for an empty slot
// Runs parallel to s_paths: the same index serves both, so they must grow and clear together.
std::vector<char*>  s_names;   // owned copies; null for none

// The table takes ownership of the path, which Path_Delete or Path_FreeAll later deletes. The name
// is duplicated, so a caller may pass a stack buffer, as AppendNew does.
int Append(CPath* path, const char* name)
{
    s_paths.push_back(path);
    s_names.push_back(name ? MemoryManager_StrDup(name) : nullptr);
    return int(s_paths.size()) - 1;
}

// "__newpath<index>" for a path appended now.
int AppendNew(CPath* path)
{
    char name[40];
    std::snprintf(name, sizeof name, "__newpath%d", Path_Count());
    return Append(path, name);
}
} // namespace

int Path_Count() { return int(s_paths.size()); }
CPath* Path_Get(int i) { return i >= 0 && i < Path_Count() ? s_paths[size_t(i)] : nullptr; }

const char* Path_GetName(int i)
{
    // A path can lack a name, for example after Path_Delete and Path_Revive. Path_Get comes first
    // because it also proves the index valid for s_names.
    if (!Path_Get(i) || !s_names[size_t(i)]) return "<undefined>";
    return s_names[size_t(i)];
}

int Path_Add() { return AppendNew(new CPath()); }

int Path_Duplicate(int source)
{
    const CPath* from = Path_Get(source);
    if (!from) return -1;
    auto* path = new CPath();
    path->Assign(*from);
    return AppendNew(path);
}

// Empties the slot but keeps it, so the indices of the other paths do not shift and Path_Count
// stays the same.
bool Path_Delete(int i)
{
    CPath* path = Path_Get(i);
    if (!path) return false;
    delete path;
    s_paths[size_t(i)] = nullptr;
    MemMgr_Free(s_names[size_t(i)]);
    // Without this, Path_FreeAll would free the same name again.
    s_names[size_t(i)] = nullptr;
    return true;
}

CPath* Path_Revive(int i)
{
    if (i < 0 || i >= Path_Count()) return nullptr;
    if (!s_paths[size_t(i)]) s_paths[size_t(i)] = new CPath();
    return s_paths[size_t(i)];
}

void Path_FreeAll()
{
    for (CPath* p : s_paths) delete p;
    for (char* n : s_names) MemMgr_Free(n);
    s_paths.clear();
    s_names.clear();
    s_paths.shrink_to_fit();
    s_names.shrink_to_fit();
}

// ---- The PATH chunk -------------------------------------------------------------

void Paths_Reset() { Path_FreeAll(); }

bool Paths_LoadChunk(const uint8_t* body, uint32_t length, uint8_t*, size_t)
{
    const ChunkView c{"PATH", body, length};
    if (!c.has(0, 4)) return GameFile_Fail(c.tag, c.fileOffset(), "the chunk holds no count");
    const uint32_t count = Rd32(body);
    // The 64-bit product cannot wrap: 0x40000000 entries would come to 0 bytes in 32 bits. The
    // test also precedes the reserves, so a damaged count cannot ask for huge memory.
    if (!c.has(4, 4ull * count)) return GameFile_Fail(c.tag, c.fileOffset(), "%u paths run past the chunk", count);
    s_paths.reserve(count);
    s_names.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t off = Rd32(body + 4 + 4ull * i);
        if (!off) {
            Append(nullptr, nullptr);
            continue;
        }
        if (!GameFile_InImage(off, 20)) return GameFile_Fail(c.tag, off, "path %u: entry lies outside the file", i);
        const uint8_t* e = g_GameFile.image + off;
        const char* name = GameFile_String(Rd32(e));
        if (Rd32(e) && !name) return GameFile_Fail(c.tag, off, "path %u: name lies outside the file", i);
        const int32_t n = RdS32(e + 16);
        if (n < 0 || !GameFile_InImage(uint64_t(off) + 20, 12ull * uint64_t(n)))
            return GameFile_Fail(c.tag, uint64_t(off) + 16, "path %u: %d points run past the file", i, n);
        // Created only after the checks on this entry have passed, so their early returns leave no
        // path behind.
        auto* path = new CPath();
        path->kind = RdS32(e + 4);
        path->closed = RdS32(e + 8) != 0;
        path->precision = RdS32(e + 12);
        path->points.resize(size_t(n));
        for (int32_t k = 0; k < n; ++k) {
            const uint8_t* p = e + 20 + 12ull * uint64_t(k);
            path->points[size_t(k)] = {RdF32(p), RdF32(p + 4), RdF32(p + 8)};
        }
        path->ComputeInternal();
        Append(path, name);
    }
    return true;
}

// ---- The instances' view ----------------------------------------------------------

namespace {
bool HookExists(int path) { return Path_Get(path) != nullptr; }
double HookLength(int path)
{
    const CPath* p = Path_Get(path);
    return p ? p->length : 0;
}
void HookPosition(int path, double t, double* x, double* y, double* speed)
{
    float fx = 0, fy = 0, fs = 100;
    if (const CPath* p = Path_Get(path)) p->GetPosition(float(t), &fx, &fy, &fs);
    *x = fx;
    *y = fy;
    *speed = fs;
}
} // namespace

// The table is static because its address outlives this call.
void Path_BindHooks()
{
    static const PathHooks hooks{HookExists, HookLength, HookPosition, Path_Count};
    InstanceGeometry_SetPathHooks(&hooks);
}
