// Vector data for the game-file writer and ".qvs" files: SWF-form blobs of
// versions 4 to 8 and SVG-form blobs of versions 3 and 4. Polygons are
// ear-clipped into meshes whose outline edges get fringes, with an outward
// offset per vertex; strokes are quads along an outline. Fills are solid,
// gradient, bitmap or an unknown kind; masks are written as runs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct WriterVectorFill {
    int32_t kind = 1;               // 1 solid, 2 gradient, 3 bitmap, anything else unknown
    uint32_t colour = 0xFFFFFFFF;   // solid
    int32_t gradientKind = 0;
    int32_t pageEntry = -1;         // written only where the form has the word
    float matrix[6] = {1, 0, 0, 0, 1, 0};
    std::vector<std::pair<int32_t, uint32_t>> stops;
    int32_t bitmapKind = 0, bitmapId = 0;
};

struct WriterVectorMesh {
    int32_t fillIndex = -1, lineIndex = -1;
    std::vector<float> points;             // pairs
    std::vector<uint32_t> vertexColours;
    std::vector<uint32_t> triangles;       // triples into points
    std::vector<float> linePoints;
    std::vector<uint32_t> lineTriangles;
    std::vector<uint32_t> edges;           // pairs into points
    std::vector<float> edgeOffsets;        // one pair per point
    std::vector<uint32_t> lineEdges;
    std::vector<float> lineEdgeOffsets;
};

struct WriterVectorSubshape {
    std::vector<WriterVectorFill> fills;
    std::vector<uint32_t> lineColours;
    std::vector<WriterVectorMesh> meshes;
};

struct WriterVectorShape {
    float bounds[4] = {};                  // left, right, top, bottom
    std::vector<WriterVectorSubshape> subshapes;
};

// A mesh of the polygon (x, y pairs, either winding) ear-clipped, with its
// outline as fringe edges and unit outward offsets, filled by fill index 0.
WriterVectorMesh VectorWriter_Polygon(const std::vector<float>& outline, int32_t fillIndex = 0);
// A stroke of the given width along the closed outline (line points, line
// triangles, fringe edges on both sides), drawn with line style 0.
WriterVectorMesh VectorWriter_Stroke(const std::vector<float>& outline, float width, int32_t lineIndex = 0);
// One subshape of a polygon in a solid colour; bounds from the polygon.
WriterVectorShape VectorWriter_SolidShape(const std::vector<float>& outline, uint32_t colour);
// The points of a regular star of n tips around (cx, cy).
std::vector<float> VectorWriter_Star(float cx, float cy, float outer, float inner, int tips);

struct WriterVectorBitmap {
    int32_t format = 6, width = 0, height = 0, pageEntry = -1;
    std::vector<uint8_t> image, alpha, palette;   // before version 8
};

struct WriterVectorItem {
    int32_t type = 1, id = 0;
    WriterVectorShape shape;               // type 1
    WriterVectorBitmap bitmap;             // type 2
};

struct WriterVectorObject {
    int32_t active = 1, item = 0, depth = 1, clipDepth = 0;
    int32_t multiply[4] = {256, 256, 256, 256};   // red, green, blue, alpha
    int32_t add[4] = {};
    float bounds[4] = {};
    float matrix[6] = {1, 0, 0, 0, 1, 0};         // twentieths of a pixel
};

struct WriterVectorFrame {
    std::vector<WriterVectorObject> objects;
};

// Run streams: a byte b is (b & 0x7F) + 1 bits of value b >> 7.
struct WriterVectorMasks {
    uint32_t width = 0, height = 0;
    std::vector<std::vector<uint8_t>> runs;
};

struct WriterSWF {
    int32_t version = 8;                   // 4 writes the short header
    std::vector<uint8_t> jpegTables;
    std::vector<WriterVectorItem> items;
    uint32_t value = 0;
    float bounds[4] = {};                  // left, right, top, bottom in twentieths
    std::vector<WriterVectorFrame> frames;
    WriterVectorMasks masks;
};

struct WriterSVG {
    int32_t version = 4;                   // below 4: one shape, one frame
    std::vector<int32_t> frameShapes;
    std::vector<WriterVectorShape> shapes;
    WriterVectorMasks masks;
};

std::vector<uint8_t> VectorWriter_SWF(const WriterSWF& swf);
std::vector<uint8_t> VectorWriter_SVG(const WriterSVG& svg);
// Runs of a grid of bits (rows of the box, each padded to whole bytes with 0s).
std::vector<uint8_t> VectorWriter_Runs(const std::vector<std::vector<bool>>& grid);
// An SWF holding one shape item placed once per frame at identity.
WriterSWF VectorWriter_OneShapeSWF(const WriterVectorShape& shapeInPixels, int frames = 1);
