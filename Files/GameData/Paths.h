// Paths: control points {x, y, speed} joined by straight lines or smoothed
// into a curve, open or closed; the internal route (the straight or smoothed
// points with their distances from the start) that every query reads; the
// path table filled from the PATH chunk and changed by the path built-ins.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct PathPoint {
    float x, y, speed;
};

struct PathInternalPoint {
    float x, y, speed;
    float distance;   // along the route from its first point
};

class CPath {
public:
    std::vector<PathPoint>         points;
    std::vector<PathInternalPoint> internal;
    int32_t kind = 0;        // 1 smooth curve; anything else straight lines
    bool    closed = true;
    int32_t precision = 4;   // subdivision depth of the curve
    float   length = 0;

    // Rebuilds the internal route and its distances.
    void ComputeInternal();
    // Inserts a control point before position i (i = count appends); an index
    // outside 0..count is ignored.
    void InsertPoint(int i, float x, float y, float speed);
    // Position and speed at fraction t of the length.
    void GetPosition(float t, float* x, float* y, float* speed) const;
    // No points and no route; kind, closed and precision stay.
    void Clear();
    // Kind, closed, precision and a copy of the source's points.
    void Assign(const CPath& source);
    // The centre of the control points' bounding box ((0, 0) without points).
    void GetCentre(float* cx, float* cy) const;
    // Draws the route as a line strip of a vertex per quarter pixel of its
    // length (one more when closed) through the drawing hooks; without
    // absolute the route's start lands on (x, y), else (x, y) is an offset.
    void Draw(float x, float y, bool absolute) const;
    void Reverse();
    void Shift(float dx, float dy);

private:
    void AddInternalPoint(float x, float y, float speed);
    void ComputeCurve();
    void SubdivideCurve(int depth, int level, const PathPoint& a, const PathPoint& c, const PathPoint& b);
    void ComputeDistances(size_t from);
};

int         Path_Count();               // slots in the table
CPath*      Path_Get(int index);        // null out of range or for an empty slot
const char* Path_GetName(int index);    // "<undefined>" out of range or for an empty slot
int         Path_Add();                 // appends a default path named "__newpath<index>"
int         Path_Duplicate(int source); // -1 for a missing source
bool        Path_Delete(int index);     // false for a missing path
// Puts a default path into an empty slot inside the table (its name stays).
CPath*      Path_Revive(int index);
void        Path_FreeAll();

// The PATH chunk: each entry's offset is checked against the file, and a bad
// entry fails the load naming the chunk and the offset.
bool Paths_LoadChunk(const uint8_t* body, uint32_t length, uint8_t* image, size_t imageSize);
void Paths_Reset();

// Drawing belongs to the graphics module, which registers at start-up how
// the asset code draws: a line strip through count points (x, y pairs) at
// the draw depth in the draw colour, and a rectangle filled as the rectangle
// drawing fills it, in a colour with the draw alpha on top. Without them
// nothing is drawn.
struct AssetDrawHooks {
    void (*lineStrip)(const float* xy, int count);
    void (*filledRectangle)(float x1, float y1, float x2, float y2, uint32_t colour);
};
void                  Assets_SetDrawHooks(const AssetDrawHooks* hooks);
const AssetDrawHooks* Assets_DrawHooks();

// Hands the instances the path table (path_start and path following).
void Path_BindHooks();
// Registers the path_* built-ins.
void Path_InitFunctions();
