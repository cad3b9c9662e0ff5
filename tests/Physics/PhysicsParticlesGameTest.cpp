// Liquid particles of a physics room run by vantor. One game shows two
// scenes one after the other. First, without gravity: a water blob and a
// viscous blob spinning far from any fixture (momentum kept, the viscous one
// losing its spin faster), a stream of particles striking a floating block,
// single particles deleted and renumbered, and one particle's record copied
// into a buffer (read back with python's struct). Then, with gravity: a
// column of water in a closed box settles for ten seconds (count and mass
// kept, nobody leaves, still after five seconds, at the height its area
// gives). A second, smaller game is run twice and writes the same bytes.
#include "tests/Graphics_API/DirectX11/ScriptedGame.h"
#include "tests/support/Command.h"
#include "tests/support/SpriteWriter.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace particles_test {

constexpr float kScale = 0.1f;     // metres per pixel
constexpr int kRadius = 3;         // particle radius in pixels of the first scene
constexpr int kColumnRadius = 1;   // and of the column
constexpr double kStride = 0.75 * 2 * kRadius, kColumnStride = 0.75 * 2 * kColumnRadius;
constexpr int kPhaseTwo = 61;      // the frame gravity comes on and the column is poured
constexpr int kSettled = kPhaseTwo + 301, kEnd = kPhaseTwo + 600;
// The closed box's inside: x 20 .. 110, y 200 .. 400.
constexpr double kLeft = 20, kRight = 110, kTop = 200, kBottom = 400;
const std::string kBlock = "3";   // the block's object: its one instance

struct Record {
    float x = 0, y = 0, vx = 0, vy = 0;
    int32_t category = 0;
};

// Records of mask 22 (position, velocity, category) as the game wrote them.
std::vector<Record> ReadRecords(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Record> out(bytes.size() / 20);
    for (size_t i = 0; i < out.size(); ++i) {
        const char* p = bytes.data() + i * 20;
        std::memcpy(&out[i].x, p, 4);
        std::memcpy(&out[i].y, p + 4, 4);
        std::memcpy(&out[i].vx, p + 8, 4);
        std::memcpy(&out[i].vy, p + 12, 4);
        std::memcpy(&out[i].category, p + 16, 4);
    }
    return out;
}

// Momentum (per particle mass) and the root mean square of the velocities
// about their mean, of one category.
struct Motion {
    double px = 0, py = 0, spread = 0;
    int count = 0;
};
Motion MotionOf(const std::vector<Record>& rs, int32_t category)
{
    Motion m;
    for (const Record& r : rs)
        if (r.category == category) {
            m.px += r.vx;
            m.py += r.vy;
            ++m.count;
        }
    if (m.count == 0) return m;
    const double mx = m.px / m.count, my = m.py / m.count;
    for (const Record& r : rs)
        if (r.category == category) m.spread += (r.vx - mx) * (r.vx - mx) + (r.vy - my) * (r.vy - my);
    m.spread = std::sqrt(m.spread / m.count);
    return m;
}

class PhysicsParticlesGame : public ScriptedGame {
protected:
    // A room of the closed box (four static walls), a floating block and the
    // controller whose step event is ctl; the room code is roomCode.
    void RunRoom(const Script& roomCode, const std::string& ctl)
    {
        CGameWriter writer;
        SpriteWriter_Write(writer, {SpriteWriter_SolidBox("spr", 8, 8)});
        Vantor_AddInit(writer, ".code kvl_Script_init\n" + KvlText_SetInt("global.$f$", 0) +
                                   KvlText_Call("game_set_speed", {KvlText_PushInt(60), KvlText_PushInt(0)}) + KvlText_Op("popz.v") +
                                   KvlText_Op("exit.i"));
        std::string room = roomCode.EventText("room_code", false);
        const int roomIndex = Vantor_AddCode(writer, room, false);
        const int ctlIndex = Vantor_AddCode(writer, ctl, false);
        CWorldWriter world;
        WriterObject controller;
        controller.name = "obj_ctl";
        controller.events = {{EVENT_STEP, 0, ctlIndex}};
        auto wall = [](const char* name, float hw, float hh, float density) {
            WriterObject o;
            o.name = name;
            o.sprite = 0;
            o.usesPhysics = true;
            o.density = density;
            o.linearDamping = o.angularDamping = 0;
            o.shape = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
            return o;
        };
        world.objects = {controller, wall("obj_hwall", 60, 5, 0), wall("obj_vwall", 5, 105, 0), wall("obj_block", 10, 10, 1)};
        WriterRoom r = WriterRoom_Physics("r_liquid", 6, 10, kScale);
        r.width = 800;
        r.height = 480;
        r.speed = 60;
        r.creationCode = roomIndex;
        WriterRoom_Place(r, {{0, 0, 0}, {1, 65, 405}, {1, 65, 195}, {2, 15, 300}, {2, 115, 300}, {3, 700, 100}});
        Vantor_AddRoom(writer, world, r);
        result = runGame(writer);
        printed = Vantor_PrintedValues(result.output);
    }
    double Number(const std::string& label)
    {
        EXPECT_TRUE(printed.count(label)) << label << "\n" << result.output;
        return std::atof(printed[label].c_str());
    }
};

// Code run once at frame n of the controller's step event.
std::string AtFrame(int n, const Script& body)
{
    const std::string skip = "notFrame" + std::to_string(n);
    std::string text = body.EventText("x", false);
    text = text.substr(text.find('\n') + 1);                     // without the entry line
    text = text.substr(0, text.rfind(KvlText_Op("exit.i")));     // and its exit
    return KvlText_Unless("global.$f$", "EQ", n, skip) + text + skip + ":\n";
}

// Saves the records of every particle (mask 22) as name.
Script& Dump(Script& s, const std::string& name)
{
    return s.Set("d", "buffer_create", {"64", "1", "1"})
        .Do("physics_particle_get_data", {"$d", "22"})
        .Do("buffer_save", {"$d", "'" + name + "'"})
        .Do("buffer_delete", {"$d"});
}

TEST_F(PhysicsParticlesGame, BlobsStreamDeletionRecordsAndASettlingColumn)
{
    Script room;
    room.Do("physics_world_gravity", {"0", "0"})
        .Do("physics_world_update_speed", {"60"})
        .Do("physics_particle_set_radius", {std::to_string(kRadius)})
        .Print("radius", "physics_particle_get_radius", {});
    // Five single particles at rest, red (0x0000FF) and opaque, categories 100 .. 104.
    for (int i = 0; i < 5; ++i)
        room.Do("physics_particle_create", {"0", std::to_string(300 + 10 * i), "50", "0", "0", "255", "1", std::to_string(100 + i)});
    // A water blob moving right and spinning, and a viscous one spinning.
    room.Do("physics_particle_group_begin", {"0", "0", "300", "200", "30", "50", "0", "90", "16711680", "1", "1", "7"})
        .Do("physics_particle_group_circle", {"20"})
        .Set("gw", "physics_particle_group_end", {})
        .Print("angleBegun", "physics_particle_group_get_angle", {"$gw"})
        .Do("physics_particle_group_begin", {"32", "0", "450", "200", "0", "0", "0", "90", "65280", "0.5", "1", "8"})
        .Set("gv", "physics_particle_group_end", {})
        .Print("gw", "string", {"$gw"})
        .Print("gv", "string", {"$gv"})
        .Print("waterCount", "physics_particle_group_count", {"$gw"})
        .Print("viscousCount", "physics_particle_group_count", {"$gv"});

    std::string ctl = ".code ctl_step\n" + KvlText_AddOne("global.$f$");
    {
        Script s;
        Dump(s, "blobs_start.bin");
        // Every particle's whole record into a buffer of alignment 1.
        s.Set("rec", "buffer_create", {"4", "1", "1"})
            .Do("physics_particle_get_data", {"$rec", "31"})
            .Print("recTell", "buffer_tell", {"$rec"})
            .Do("buffer_save", {"$rec", "'record.bin'"})
            .Set("none", "buffer_create", {"4", "1", "1"})
            .Set("n", "physics_particle_count", {})
            .Do("physics_particle_get_data_particle", {"$n", "$none", "31"})
            .Do("physics_particle_get_data_particle", {"0", "$none", "0"})
            .Print("noneUsed", "buffer_get_size", {"$none"})
            .Print("noneByte", "buffer_peek", {"$none", "0", "1"});
        ctl += AtFrame(2, s);
    }
    {
        Script s;
        s.Set("cat", "buffer_create", {"4", "1", "1"})
            .Print("countBefore", "physics_particle_count", {})
            .Do("physics_particle_get_data_particle", {"1", "$cat", "16"})
            .Print("categoryBefore", "buffer_peek", {"$cat", "0", "6"})
            .Do("physics_particle_delete", {"1"})
            .Print("countDeleted", "physics_particle_count", {});
        ctl += AtFrame(3, s);
    }
    {
        Script s;
        s.Print("countAfter", "physics_particle_count", {})
            .Do("physics_particle_get_data_particle", {"1", "$cat", "16"})
            .Print("categoryAfter", "buffer_peek", {"$cat", "0", "6"});
        ctl += AtFrame(4, s);
    }
    // The stream: one particle a frame from frame 5 to 40 at 300 pixels a
    // second towards the block, across five rows.
    for (int f = 5; f <= 40; ++f) {
        Script s;
        s.Do("physics_particle_create",
             {"0", "600", std::to_string(100 + 4 * (f % 5 - 2)), "300", "0", "16777215", "1", "9"});
        ctl += AtFrame(f, s);
    }
    {
        Script s;
        Dump(s, "blobs_end.bin");
        s.Print("blockVx", "variable_instance_get", {kBlock, "'phy_linear_velocity_x'"});
        ctl += AtFrame(kPhaseTwo - 1, s);
    }
    {
        // Gravity on, the first scene's particles gone, smaller particles
        // stepped four times a frame poured as a column across the box.
        Script s;
        s.Do("physics_world_gravity", {"0", "10"})
            .Do("physics_world_update_speed", {"240"})
            .Do("physics_particle_delete_region_box", {"400", "100", "2000", "2000"})
            .Do("physics_particle_set_radius", {std::to_string(kColumnRadius)})
            .Do("physics_particle_group_begin", {"0", "0", "65", "395", "0", "0", "0", "0", "16711680", "1", "1", "20"})
            .Do("physics_particle_group_box", {"44", "4"})
            .Set("col", "physics_particle_group_end", {})
            .Print("col", "string", {"$col"});
        ctl += AtFrame(kPhaseTwo, s);
    }
    for (int f : {kPhaseTwo + 1, kSettled, kEnd}) {
        Script s;
        const std::string n = std::to_string(f);
        s.Print("colCount" + n, "physics_particle_group_count", {"$col"})
            .Print("colMass" + n, "physics_particle_group_get_mass", {"$col"})
            .Print("count" + n, "physics_particle_count", {});
        Dump(s, "column" + n + ".bin");
        ctl += AtFrame(f, s);
    }
    ctl += KvlText_Unless("global.$f$", "EQ", kEnd, "running") + KvlText_GameEnd(0) + "running:\n" + KvlText_Op("exit.i");
    RunRoom(room, ctl);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    ASSERT_FALSE(result.signalled) << result.output;

    EXPECT_EQ(Number("radius"), kRadius);
    EXPECT_EQ(printed["gw"], "0");
    EXPECT_EQ(printed["gv"], "1");
    EXPECT_EQ(printed["col"], "2") << "the group table grew 0, 1, 3 slots";
    EXPECT_NEAR(Number("angleBegun"), -30, 1e-4);
    // A circle of 20 pixels on a lattice of 4.5: about its area's worth.
    const double expectedBlob = M_PI * 20 * 20 / (kStride * kStride);
    EXPECT_NEAR(Number("waterCount"), expectedBlob, expectedBlob * 0.1);
    EXPECT_EQ(printed["waterCount"], printed["viscousCount"]);

    // Deletion: counted until the next step, then the later ones move down.
    EXPECT_EQ(printed["countDeleted"], printed["countBefore"]);
    EXPECT_EQ(Number("countAfter"), Number("countBefore") - 1);
    EXPECT_EQ(printed["categoryBefore"], "101");
    EXPECT_EQ(printed["categoryAfter"], "102");

    // The records of particles 0 and 1 as python's struct reads them, 28
    // bytes apart: flags, x, y, vx, vy, colour (alpha, red, green, blue from
    // the top byte), category.
    EXPECT_EQ(printed["recTell"], "0") << "the buffer's position is put back";
    EXPECT_EQ(printed["noneUsed"], "4") << "index = count and mask 0 write nothing";
    EXPECT_EQ(printed["noneByte"], "0");
    const std::string record = Written("record.bin");
    ASSERT_FALSE(record.empty()) << result.output;
    const std::string peer = Command_Output(
        "/usr/bin/python3 -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
        "print(*struct.unpack_from('<IffffIi', d, 0), *struct.unpack_from('<IffffIi', d, 28))\" '" + record + "'");
    EXPECT_EQ(peer, "0 300.0 50.0 0.0 0.0 4294901760 100 0 310.0 50.0 0.0 0.0 4294901760 101\n");

    // Momentum of each blob (no gravity, no fixture near) and the viscous
    // blob's faster loss of relative motion.
    const std::vector<Record> start = ReadRecords(Written("blobs_start.bin"));
    const std::vector<Record> end = ReadRecords(Written("blobs_end.bin"));
    ASSERT_FALSE(start.empty());
    for (int32_t category : {7, 8}) {
        SCOPED_TRACE(category);
        const Motion a = MotionOf(start, category), b = MotionOf(end, category);
        ASSERT_EQ(a.count, b.count);
        ASSERT_GT(a.count, 0);
        // Relative to the blob's own motion: its momentum, or its spin.
        const double scale = std::max(std::hypot(a.px, a.py), a.spread * a.count);
        EXPECT_LE(std::hypot(b.px - a.px, b.py - a.py), 1e-4 * scale) << a.px << " " << b.px;
    }
    const Motion w0 = MotionOf(start, 7), w1 = MotionOf(end, 7), v0 = MotionOf(start, 8), v1 = MotionOf(end, 8);
    EXPECT_LT(v1.spread / v0.spread, 0.9 * (w1.spread / w0.spread)) << "viscous " << v1.spread << " water " << w1.spread;
    // The stream pushed the block along.
    EXPECT_GT(Number("blockVx"), 1) << result.output;

    // The column: count and mass kept, nobody out of the box.
    const std::string first = std::to_string(kPhaseTwo + 1);
    const double count = Number("colCount" + first);
    EXPECT_GT(count, 250);
    for (int f : {kSettled, kEnd}) {
        const std::string n = std::to_string(f);
        EXPECT_EQ(Number("colCount" + n), count) << n;
        EXPECT_EQ(Number("count" + n), count) << "only the column is left";
        EXPECT_EQ(printed["colMass" + n], printed["colMass" + first]) << n;
    }
    EXPECT_NEAR(Number("colMass" + first), count * std::pow(kColumnStride * kScale, 2), 1e-3 * count);
    double peak = 0, top = kBottom, bottom = kTop;
    for (int f : {kPhaseTwo + 1, kSettled, kEnd}) {
        std::vector<Record> rs = ReadRecords(Written("column" + std::to_string(f) + ".bin"));
        // The file holds the whole buffer: the records, then what growth added.
        ASSERT_GE(double(rs.size()), count);
        rs.resize(size_t(count));
        for (const Record& r : rs) {
            EXPECT_GT(r.x, kLeft);
            EXPECT_LT(r.x, kRight);
            EXPECT_GT(r.y, kTop);
            EXPECT_LT(r.y, kBottom);
            if (f == kSettled) peak = std::max(peak, std::hypot(double(r.vx), double(r.vy)) * kScale);
            if (f == kEnd) {
                top = std::min(top, double(r.y));
                bottom = std::max(bottom, double(r.y));
            }
        }
    }
    EXPECT_LT(peak, 0.05) << "metres a second, five seconds after pouring";
    // The layer's height (centre to centre, and a stride) against the area
    // the particles stand for spread over the box's width.
    const double height = bottom - top + kColumnStride, expected = count * kColumnStride * kColumnStride / (kRight - kLeft);
    EXPECT_NEAR(height, expected, 0.1 * expected);
}

// Two runs of the same scene write the same bytes.
TEST_F(PhysicsParticlesGame, TwoRunsWriteTheSameBytes)
{
    Script room;
    room.Do("physics_particle_set_radius", {"3"})
        .Do("physics_particle_group_begin", {"0", "0", "65", "300", "0", "40", "0", "45", "255", "1", "1", "3"})
        .Do("physics_particle_group_box", {"30", "30"})
        .Do("physics_particle_group_end", {})
        .Do("physics_particle_group_begin", {"32", "0", "300", "100", "0", "-60", "0", "0", "255", "1", "1", "4"})
        .Do("physics_particle_group_circle", {"15"})
        .Do("physics_particle_group_end", {});
    Script s;
    s.Set("d", "buffer_create", {"64", "1", "1"})
        .Do("physics_particle_get_data", {"$d", "31"})
        .Do("buffer_save", {"$d", "'run.bin'"})
        .Print("n", "physics_particle_count", {});
    const std::string ctl = ".code ctl_step\n" + KvlText_AddOne("global.$f$") + AtFrame(120, s) +
                            KvlText_Unless("global.$f$", "EQ", 120, "running") + KvlText_GameEnd(0) + "running:\n" +
                            KvlText_Op("exit.i");
    std::string bytes[2];
    for (std::string& b : bytes) {
        RunRoom(room, ctl);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        std::ifstream in(Written("run.bin"), std::ios::binary);
        b.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // The records; the rest is what the buffer's growth added.
        const size_t records = size_t(std::atoi(printed["n"].c_str())) * 28;
        ASSERT_GE(b.size(), records) << result.output;
        b.resize(records);
    }
    EXPECT_GT(bytes[0].size(), 28u * 100);
    size_t at = 0;
    while (at < bytes[0].size() && bytes[0][at] == bytes[1][at]) ++at;
    EXPECT_TRUE(bytes[0] == bytes[1]) << "first difference at byte " << at << " of " << bytes[0].size();
}

// Particles drawn as sprite quads onto surfaces, read back pixel by pixel:
// the flag and category filters, frame -1 of a four-frame sprite, the
// extended form turned by 90 degrees, the corner ids, and a lattice of some 3,000 particles
// (two batches) each drawn exactly once (additive blending: twice would show
// double).
TEST_F(PhysicsParticlesGame, ParticlesDrawAsSpriteQuads)
{
    Script room;
    room.Do("physics_world_gravity", {"0", "0"}).Do("physics_particle_set_radius", {"4"});
    // Three singles: flags 0 category 0 red, flags 32 category 5 green,
    // flags 64 category 0 blue.
    room.Do("physics_particle_create", {"0", "50", "450", "0", "0", "255", "1", "0"})
        .Do("physics_particle_create", {"32", "100", "450", "0", "0", "65280", "1", "5"})
        .Do("physics_particle_create", {"64", "150", "450", "0", "0", "16711680", "1", "0"})
        .Do("physics_particle_create", {"0", "250", "450", "0", "0", "16777215", "1", "7"});
    // The lattice, category 9, dim red.
    room.Do("physics_particle_group_begin", {"0", "0", "200", "200", "0", "0", "0", "0", "16", "1", "1", "9"})
        .Do("physics_particle_group_box", {"165", "165"})
        .Set("grid", "physics_particle_group_end", {})
        .Print("gridCount", "physics_particle_group_count", {"$grid"});
    Script s;
    // The sprite: 8 x 8 with its origin in the middle; frames 0 to 2 white,
    // frame 3 white on its left half only.
    s.Set("src", "surface_create", {"8", "8"})
        .Do("surface_set_target", {"$src"})
        .Do("draw_clear", {"16777215"})
        .Do("surface_reset_target", {})
        .Set("spr", "sprite_create_from_surface", {"$src", "0", "0", "8", "8", "0", "0", "4", "4"})
        .Do("sprite_add_from_surface", {"$spr", "$src", "0", "0", "8", "8", "0", "0"})
        .Do("sprite_add_from_surface", {"$spr", "$src", "0", "0", "8", "8", "0", "0"})
        .Do("surface_set_target", {"$src"})
        .Do("draw_clear", {"0"})
        .Do("draw_set_colour", {"16777215"})
        .Do("draw_rectangle", {"0", "0", "3", "7", "0"})
        .Do("surface_reset_target", {})
        .Do("sprite_add_from_surface", {"$spr", "$src", "0", "0", "8", "8", "0", "0"})
        .Print("frames", "sprite_get_number", {"$spr"});
    auto target = [&](const std::string& name) {
        s.Set(name, "surface_create", {"400", "500"}).Do("surface_set_target", {"$" + name}).Do("draw_clear", {"0"});
    };
    auto pixel = [&](const std::string& label, const std::string& surface, int x, int y) {
        s.Print(label, "surface_getpixel", {"$" + surface, std::to_string(x), std::to_string(y)});
    };
    // Flags 0, category 0: only particles whose flags are 0.
    target("a");
    s.Do("physics_particle_draw", {"0", "0", "$spr", "0"}).Do("surface_reset_target", {});
    pixel("a1", "a", 50, 450), pixel("a2", "a", 100, 450), pixel("a3", "a", 150, 450);
    // Viscous flags, category 5: the green one alone (the red one's flags
    // pass, its category does not).
    target("b");
    s.Do("physics_particle_draw", {"32", "5", "$spr", "0"}).Do("surface_reset_target", {});
    pixel("b1", "b", 50, 450), pixel("b2", "b", 100, 450), pixel("b3", "b", 150, 450);
    // Powder flags, frame -1: the red and the blue one with frame 3.
    target("c");
    s.Do("physics_particle_draw", {"64", "0", "$spr", "-1"}).Do("surface_reset_target", {});
    pixel("c1left", "c", 48, 450), pixel("c1right", "c", 52, 450), pixel("c3left", "c", 148, 450), pixel("c2", "c", 100, 450);
    // The extended form, white, turned 90 degrees: frame 3's white left half
    // ends up below the particle.
    target("d");
    s.Do("physics_particle_draw_ext", {"0", "0", "$spr", "3", "1", "1", "90", "16777215", "1"}).Do("surface_reset_target", {});
    pixel("dBelow", "d", 50, 452), pixel("dAbove", "d", 50, 447), pixel("dLeft", "d", 47, 450);
    // And at 0.0005 degrees: unturned.
    target("e");
    s.Do("physics_particle_draw_ext", {"0", "0", "$spr", "3", "1", "1", "0.0005", "16777215", "1"}).Do("surface_reset_target", {});
    pixel("eLeft", "e", 48, 450), pixel("eRight", "e", 52, 450);
    // Corner ids: the white particle's corners carry their number in the
    // lowest bits of red (top-right, bottom-left) and blue (bottom-right,
    // bottom-left).
    target("h");
    s.Do("shader_enable_corner_id", {"1"})
        .Do("physics_particle_draw", {"0", "7", "$spr", "0"})
        .Do("shader_enable_corner_id", {"0"})
        .Do("surface_reset_target", {});
    pixel("hTL", "h", 246, 446), pixel("hTR", "h", 253, 446), pixel("hBR", "h", 253, 453), pixel("hBL", "h", 246, 453);
    // The lattice, added up.
    target("g");
    s.Do("gpu_set_blendmode", {"1"})
        .Do("physics_particle_draw", {"0", "9", "$spr", "0"})
        .Do("gpu_set_blendmode", {"0"})
        .Do("surface_reset_target", {})
        .Set("pix", "buffer_create", {"800000", "0", "1"})
        .Do("buffer_get_surface", {"$pix", "$g", "0"})
        .Do("buffer_save", {"$pix", "'grid.bin'"})
        .Set("pos", "buffer_create", {"64", "1", "1"})
        .Do("physics_particle_group_get_data", {"$grid", "$pos", "2"})
        .Do("buffer_save", {"$pos", "'gridpos.bin'"});
    const std::string ctl = ".code ctl_step\n" + KvlText_AddOne("global.$f$") + AtFrame(2, s) +
                            KvlText_Unless("global.$f$", "EQ", 2, "running") + KvlText_GameEnd(0) + "running:\n" +
                            KvlText_Op("exit.i");
    RunRoom(room, ctl);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(printed["frames"], "4") << result.output;
    const std::string red = std::to_string(0x0000FF), green = std::to_string(0x00FF00), blue = std::to_string(0xFF0000),
                      white = std::to_string(0xFFFFFF);
    struct Row {
        const char* label;
        std::string want;
    };
    const std::vector<Row> rows = {
        {"a1", red},        {"a2", "0"},         {"a3", "0"},           {"b1", "0"},      {"b2", green},
        {"b3", "0"},        {"c1left", red},     {"c1right", "0"},      {"c3left", blue}, {"c2", "0"},
        {"dBelow", white},  {"dAbove", "0"},     {"dLeft", white},      {"eLeft", white}, {"eRight", "0"},
        {"hTL", std::to_string(0xFEFFFE)}, {"hTR", std::to_string(0xFEFFFF)}, {"hBR", std::to_string(0xFFFFFE)},
        {"hBL", std::to_string(0xFFFFFF)},
    };
    for (const Row& r : rows) EXPECT_EQ(printed[r.label], r.want) << r.label << "\n" << result.output;

    // Every lattice particle's centre pixel holds the dim red once.
    const int count = std::atoi(printed["gridCount"].c_str());
    EXPECT_GT(count, 2730) << "more than one batch";
    std::ifstream pixels(Written("grid.bin"), std::ios::binary), places(Written("gridpos.bin"), std::ios::binary);
    const std::string img((std::istreambuf_iterator<char>(pixels)), std::istreambuf_iterator<char>());
    const std::string pos((std::istreambuf_iterator<char>(places)), std::istreambuf_iterator<char>());
    ASSERT_GE(img.size(), size_t(400 * 500 * 4));
    ASSERT_GE(pos.size(), size_t(count) * 8);
    int once = 0;
    for (int i = 0; i < count; ++i) {
        float x = 0, y = 0;
        std::memcpy(&x, pos.data() + 8 * i, 4);
        std::memcpy(&y, pos.data() + 8 * i + 4, 4);
        const size_t at = (size_t(std::floor(y)) * 400 + size_t(std::floor(x))) * 4;
        if (uint8_t(img[at]) == 16 && uint8_t(img[at + 1]) == 0) ++once;
    }
    EXPECT_EQ(once, count);
}

} // namespace particles_test
