// The world's chunks for the game-file writer: object types (OBJT) with
// parents, events and physics, timelines (TMLN) and rooms (ROOM) with views,
// placed instances and their creation order. Code is named by code index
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
    std::vector<std::pair<float, float>> shape;
    std::vector<WriterEvent> events;
};
struct WriterTimeline {
    bool empty = false;
    std::string name;
    std::vector<std::pair<int32_t, int32_t>> moments;   // time, code index
};
struct WriterInstance {
    int32_t x = 0, y = 0, object = 0, id = 0, creationCode = -1, preCreateCode = -1;
    float scaleX = 1, scaleY = 1, imageSpeed = 1;
    int32_t imageIndex = 0;
    uint32_t colour = 0xFFFFFFFFu;
    float angle = 0;
};
struct WriterView { bool visible = true; int32_t x = 0, y = 0, w = 640, h = 480, px = 0, py = 0, pw = 640, ph = 480; int32_t object = -1; };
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
};

class CWorldWriter {
public:
    std::vector<WriterObject> objects;
    std::vector<WriterTimeline> timelines;
    std::vector<WriterRoom> rooms;
    // Sets the three chunks of the writer (for its bytecode version).
    void WriteTo(CGameWriter& writer) const;
};
