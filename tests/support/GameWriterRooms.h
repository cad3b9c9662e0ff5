// The world's chunks for the game-file writer: object types (OBJT) with
// parents, events and physics, timelines (TMLN), paths (PATH) and rooms
// (ROOM) with views, placed instances and their creation order. Code is named by code index
// (CGameWriter::AddCode); -1 is none.
#pragma once
#include "tests/support/GameWriter.h"
#include <cstdint>
#include <string>
#include <vector>

struct WriterEvent { int type, subtype, code; };
struct WriterObject {
    bool empty = false;          // an offset of 0 in the chunk's list
    std::string name;
    int32_t sprite = -1;
    bool visible = true, managed = false, solid = false, persistent = false;
    int32_t depth = 0, parent = -1, mask = -1;
    bool usesPhysics = false;
    // The physics block: sensor, shape kind (0 circle, 1 box, 2 polygon),
    // density, restitution, collision group, damping, friction, awake,
    // kinematic (the last three from bytecode version 9), and the shape
    // points (a circle: centre, then the radius as the second point's x).
    bool sensor = false;
    int32_t shapeKind = 1;
    float density = 0.5f, restitution = 0.1f;
    int32_t collisionGroup = 0;
    float linearDamping = 0.1f, angularDamping = 0.1f, friction = 0.2f;
    bool awake = true, kinematic = false;
    std::vector<std::pair<float, float>> shape;
    int32_t shapeCountOverride = -1;   // when >= 0: the point count written (hand-damaged files)
    std::vector<WriterEvent> events;
};
struct WriterTimeline {
    bool empty = false;
    std::string name;
    std::vector<std::pair<int32_t, int32_t>> moments;   // time, code index
};
// A path: kind 1 smooth, closed non-zero; points {x, y, speed}.
struct WriterPathPoint { float x = 0, y = 0, speed = 100; };
struct WriterPath {
    bool empty = false;
    std::string name;
    int32_t kind = 0, closed = 0, precision = 4;
    std::vector<WriterPathPoint> points;
};
// The PATH chunk of the paths.
void WriterPaths_Write(CGameWriter& writer, const std::vector<WriterPath>& paths);
// The TAGS chunk: the tag list and entries {key (kind << 24 | index), tags}.
// An entry's texts are the tag list's strings (one offset per text) unless
// separate asks for copies of their own.
struct WriterTagEntry { int32_t key = 0; std::vector<std::string> tags; };
void WriterTags_Write(CGameWriter& writer, const std::vector<std::string>& tags, const std::vector<WriterTagEntry>& entries,
                      uint32_t version = 1, bool separate = false);
struct WriterInstance {
    int32_t x = 0, y = 0, object = 0, id = 0, creationCode = -1, preCreateCode = -1;
    float scaleX = 1, scaleY = 1, imageSpeed = 1;
    int32_t imageIndex = 0;
    uint32_t colour = 0xFFFFFFFFu;
    float angle = 0;
};
struct WriterView { bool visible = true; int32_t x = 0, y = 0, w = 640, h = 480, px = 0, py = 0, pw = 640, ph = 480; int32_t object = -1; };
// Room layers as the file keeps them. kind: 1 background, 2 instances,
// 3 assets, 4 tiles, 5 no content, 6 effect.
struct WriterLayerParam { int32_t type = 0; std::string name, value; };   // 0 float, 1 colour, 2 text
struct WriterBackground {
    bool visible = true, foreground = false;
    int32_t sprite = -1;
    bool tileH = false, tileV = false, stretch = false;
    uint32_t colour = 0xFFFFFFFF;
    float imageIndex = 0, imageSpeed = 1;
    int32_t speedType = 0;
};
struct WriterLegacyTile {
    int32_t x = 0, y = 0, sprite = 0, left = 0, top = 0, w = 16, h = 16, depth = 0, id = 0;
    float xScale = 1, yScale = 1;
    uint32_t colour = 0xFFFFFFFF;
};
struct WriterLayerSprite {
    std::string name;
    int32_t sprite = 0, x = 0, y = 0;
    float xScale = 1, yScale = 1;
    uint32_t colour = 0xFFFFFFFF;
    float imageSpeed = 1;
    int32_t speedType = 0;
    float imageIndex = 0, angle = 0;
};
struct WriterLayerSequence { std::string name; int32_t sequence = 0, x = 0, y = 0; float speedScale = 1, headPosition = 0; uint32_t colour = 0xFFFFFFFF; };
struct WriterLayerParticles { std::string name; int32_t handle = 0, asset = 0, x = 0, y = 0; };
struct WriterLayerText {
    std::string name, text;
    int32_t x = 0, y = 0, font = -1;
    float xScale = 1, yScale = 1, angle = 0;
    uint32_t colour = 0xFFFFFFFF;   // alpha in the top byte
    float xOrigin = 0, yOrigin = 0;
    int32_t alignment = 0;          // horizontal + 256 x vertical
    float charSpacing = 0, lineSpacing = 0, paragraphSpacing = 0, frameWidth = -1, frameHeight = -1;
    bool wrap = false;
    int32_t wrapMode = 0, origin = 0;
};
struct WriterLayer {
    std::string name;
    int32_t id = 0, kind = 5, depth = 0;
    float x = 0, y = 0, hSpeed = 0, vSpeed = 0;
    bool visible = true, effectEnabled = true;
    std::string effect;                      // empty: no effect parameters
    std::vector<WriterLayerParam> params;
    WriterBackground background;             // kind 1
    std::vector<int32_t> instances;          // kind 2
    std::vector<WriterLegacyTile> tiles;     // kind 3
    std::vector<WriterLayerSprite> sprites;
    std::vector<WriterLayerSequence> sequences;
    std::vector<WriterLayerParticles> particles;
    std::vector<WriterLayerText> texts;
    int32_t tileSet = -1, width = 0, height = 0;   // kind 4
    std::vector<uint8_t> packedCells;        // WriterLayers_Pack of the cells
    std::vector<uint8_t> rawData;            // when set: written in place of the kind data
};

// A layer with its name, id, kind and depth, nothing on it.
inline WriterLayer WriterLayer_Make(const char* name, int32_t id, int32_t kind, int32_t depth)
{
    WriterLayer l;
    l.name = name;
    l.id = id;
    l.kind = kind;
    l.depth = depth;
    return l;
}
// Cells row by row in the file's packed form: runs of one repeated value
// (control byte 0x80 | (n - 1), then the value) where a value repeats,
// copied runs (control byte n, then n values) elsewhere.
std::vector<uint8_t> WriterLayers_Pack(const std::vector<uint32_t>& cells);
// A tile layer (kind 4) of width x height cells of tileSet, given row by row.
WriterLayer WriterLayers_Tilemap(const std::string& name, int32_t id, int32_t tileSet, int32_t width, int32_t height,
                                 const std::vector<uint32_t>& cells);
// An instance layer (kind 2) holding the instances of these ids.
WriterLayer WriterLayers_Instances(const std::string& name, int32_t id, std::vector<int32_t> instances);

struct WriterRoom {
    bool empty = false;
    std::string name, caption;
    int32_t width = 640, height = 480, speed = 30;
    bool persistent = false;
    int32_t creationCode = -1;
    uint16_t flags = 0;
    int16_t formatVersion = 4;
    std::vector<WriterView> views;
    std::vector<WriterInstance> instances;
    std::vector<int32_t> creationOrder;   // empty: the instances' ids in list order
    bool physics = false;
    float gravityX = 0, gravityY = 10, pixelsToMetres = 0.1f;
    std::vector<WriterLayer> layers;   // written as the entry's layer list when not empty
};

// A room with a physics world: gravity gravityY down, pixelsToMetres metres
// a pixel, its entry in the form of formatVersion.
inline WriterRoom WriterRoom_Physics(const std::string& name, int16_t formatVersion, float gravityY, float pixelsToMetres)
{
    WriterRoom room;
    room.name = name;
    room.formatVersion = formatVersion;
    room.physics = true;
    room.gravityY = gravityY;
    room.pixelsToMetres = pixelsToMetres;
    return room;
}
// An instance's object and place in its room.
struct WriterPlace {
    int32_t object, x, y;
};
// Adds an instance for each place, in order, their ids counting up from
// firstId; returns the id after the last.
inline int32_t WriterRoom_Place(WriterRoom& room, const std::vector<WriterPlace>& places, int32_t firstId = 100001)
{
    for (const WriterPlace& p : places) {
        WriterInstance inst;
        inst.object = p.object;
        inst.id = firstId++;
        inst.x = p.x;
        inst.y = p.y;
        room.instances.push_back(inst);
    }
    return firstId;
}

class CWorldWriter {
public:
    std::vector<WriterObject> objects;
    std::vector<WriterTimeline> timelines;
    std::vector<WriterRoom> rooms;
    std::vector<WriterPath> paths;   // the PATH chunk, written when not empty
    // Sets the chunks of the writer (for its bytecode version).
    void WriteTo(CGameWriter& writer) const;
};
