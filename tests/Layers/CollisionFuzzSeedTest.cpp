// The collision fuzz target's game and seed inputs are the writers' output.
// This test checks that the committed files still equal what the writers
// make; with VANTOR_WRITE_FUZZ_SEEDS=1 it writes them anew.
#include "tests/support/BackgroundWriter.h"
#include "tests/support/FuzzSeeds.h"
#include "tests/support/GameWriterRooms.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/VantorRun.h"
#include <gtest/gtest.h>

namespace collision_fuzz_seed_test {
namespace {


// Four objects in a parent chain (sprites s_box, s_precise, s_turned and
// s_dot; two of them solid), forty instances scaled, mirrored and turned,
// and a 6 x 4 tilemap of the quarters tile set with mirrored, flipped and
// turned cells, empty ones and an index past the tile count.
std::vector<uint8_t> Game()
{
    CGameWriter writer;
    WriterPageEntry p;
    auto page = [&](int w, int h) {
        WriterPageEntry e = p;
        e.width = e.cropWidth = e.fullWidth = w;
        e.height = e.cropHeight = e.fullHeight = h;
        return e;
    };
    auto sprite = [&](const char* name, int w, int h, int ox, int oy, int kind, auto solid, int frames) {
        WriterSprite s;
        s.name = name;
        s.width = w; s.height = h; s.right = w - 1; s.bottom = h - 1;
        s.xOrigin = ox; s.yOrigin = oy;
        s.collisionKind = kind;
        for (int f = 0; f < frames; ++f) s.frames.push_back(page(w, h));
        if (kind == 1)
            for (int f = 0; f < frames; ++f) {
                std::vector<std::vector<bool>> m(size_t(h), std::vector<bool>(size_t(w), false));
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) m[size_t(y)][size_t(x)] = solid(x, y, f);
                s.masks.push_back(m);
            }
        return s;
    };
    auto none = [](int, int, int) { return true; };
    SpriteWriter_Write(writer, {
        sprite("s_tiles", 32, 8, 0, 0, 1, [](int x, int y, int) { return (x >= 8 && x < 12 && y < 4) || (x >= 16 && x < 24); }, 1),
        sprite("s_box", 16, 16, 8, 8, 0, none, 1),
        sprite("s_precise", 12, 10, 3, 7, 1, [](int x, int y, int f) { return ((x / 2 + y / 3 + f) & 1) == 0 || x == y; }, 2),
        sprite("s_turned", 10, 20, 5, 10, 2, none, 1),
        sprite("s_dot", 1, 1, 0, 0, 1, [](int, int, int) { return true; }, 1),
    });
    BackgroundWriter_Write(writer, {BackgroundWriter_TileSet("ts_quarters", 8, 4, 0, {0, 1, 2, 0})});
    CWorldWriter world;
    for (int k = 0; k < 4; ++k) {
        WriterObject o;
        o.name = "o_" + std::to_string(k);
        o.sprite = 1 + k;
        o.parent = k - 1;
        o.solid = k % 2 == 1;
        world.objects.push_back(o);
    }
    WriterRoom room;
    room.name = "r_fuzz";
    WriterLayer instances = WriterLayers_Instances("Instances", 3, {});
    for (int n = 0; n < 40; ++n) {
        WriterInstance i;
        i.id = 100001 + n;
        i.object = n % 4;
        i.x = (n * 37) % 200 - 20;
        i.y = (n * 53) % 160 - 10;
        i.scaleX = n % 5 == 0 ? -1.5f : n % 7 == 0 ? 2.0f : 1.0f;
        i.scaleY = n % 3 == 0 ? 0.5f : 1.0f;
        i.angle = n % 4 == 3 ? float(n * 17) : n % 4 == 2 && n % 8 == 2 ? 90.0f : 0.0f;
        i.imageIndex = n % 2;
        room.instances.push_back(i);
        instances.instances.push_back(i.id);
    }
    WriterLayer layer = WriterLayers_Tilemap("Tiles", 2, 0, 6, 4, {1, 0x10000001, 0x20000001, 0x40000001, 0, 2, 0, 3, 2,
                                                                0x70000000, 5, 1, 2, 2, 1, 0, 0, 3, 0x30000002, 1, 1, 1, 2, 0});
    layer.x = -16;
    layer.y = 4;
    room.layers = {layer, instances};
    Vantor_AddRoom(writer, world, room);
    return writer.Build();
}

// Seed inputs: calls of each kind at room coordinates, then the same after
// turning and scaling the caller and with whole pixels.
std::vector<uint8_t> Calls(uint8_t first, uint8_t count, bool change)
{
    std::vector<uint8_t> in;
    for (uint8_t k = 0; k < count; ++k) {
        in.push_back(uint8_t(k * 7));   // the calling instance
        if (change && k % 3 == 0) {
            in.insert(in.end(), {uint8_t(0x80 + k % 7), 9, uint8_t(40 + k), 9, uint8_t(60 + k)});
            continue;
        }
        in.push_back(uint8_t(first + k));   // the call
        // Arguments: room coordinates, target kinds in turn, flags.
        for (int a = 0; a < 10; ++a) in.insert(in.end(), {uint8_t(a % 3 == 2 ? k : 9), uint8_t(30 + 11 * a + k)});
    }
    return in;
}

TEST(CollisionFuzzSeeds, MatchTheWriters)
{
    FuzzSeeds_CheckOrWriteIn("fuzz", {{"collision_queries.win", Game()}});
    FuzzSeeds_CheckOrWrite("collision_queries", {{"calls", Calls(0, 36, false)},
                                                 {"turned_and_whole_pixels", Calls(0, 36, true)},
                                                 {"movers", Calls(21, 15, true)}});
}

} // namespace
} // namespace collision_fuzz_seed_test
