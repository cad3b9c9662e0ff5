// The potential-field planner seen from a game run by the vantor program:
// a walker (an 8 x 8 box) plans routes through courses of solid 16-pixel
// wall cells, and python3 checks every route the game prints: each position
// taken is clear of the walls by a brute-force box test, no turn passes
// maxrot, a found route is also found by a grid search (8-connected, corners
// allowed) and is no longer than factor x the straight distance + stepsize,
// a refusal is 101 stalls in place or the length limit passed, and the
// walker's position and direction are as before the call.
#include "tests/support/KvlText.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace potential_path_game_test {
namespace {

using Cell = std::pair<int, int>;

// One planning case. Walls, start and goal are in cells, which WalkerCode and the test turn into
// pixels; step, factor, maxrot, rotstep, ahead and onspot go to the planner. The expected outcome
// is not checked in C++: it only travels through the JSON to the Python checker.
struct Course {
    std::string name;
    std::vector<Cell> walls;
    Cell start, goal;
    double step, factor, maxrot, rotstep, ahead;
    bool onspot;
    std::string expect;   // "found", "stall", "refused" or "any"
};

constexpr int kCells = 30;   // the room is 30 x 30 cells of 16

// Scatters walls with a linear congruential generator in wrapping 32-bit arithmetic, so a seed
// gives the same course on every run. The 3 x 3 cells around keepA and keepB stay free, so start
// and goal are not walled in at once.
std::vector<Cell> Seeded(uint32_t seed, int percent, Cell keepA, Cell keepB)
{
    std::vector<Cell> walls;
    auto near = [](Cell c, Cell k) { return std::abs(c.first - k.first) <= 1 && std::abs(c.second - k.second) <= 1; };
    for (int cx = 0; cx < kCells; ++cx)
        for (int cy = 0; cy < kCells; ++cy) {
            // Advances for every cell, kept ones included, so moving a start or goal leaves the
            // draws of the other cells unchanged.
            seed = seed * 1103515245u + 12345u;
            // Takes the high bits because the low bits of such a generator repeat after short
            // periods.
            if ((seed >> 16) % 100 < uint32_t(percent) && !near({cx, cy}, keepA) && !near({cx, cy}, keepB))
                walls.push_back({cx, cy});
        }
    return walls;
}

// The eight neighbours of c. The cell itself stays free, so a walker or goal can stand inside.
std::vector<Cell> Ring(Cell c)
{
    std::vector<Cell> walls;
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            if (dx || dy) walls.push_back({c.first + dx, c.second + dy});
    return walls;
}

std::vector<Course> Courses()
{
    std::vector<Course> c;
    c.push_back({"open", {}, {2, 2}, {25, 20}, 4, 2, 30, 10, 3, false, "found"});
    std::vector<Cell> wall;
    // Rows 4 to 23 of column 14, leaving gaps at both ends of the 30 rows. Start and goal share
    // row 14, so the straight line between them is blocked.
    for (int y = 4; y < 24; ++y) wall.push_back({14, y});
    c.push_back({"wall", wall, {6, 14}, {22, 14}, 4, 4, 30, 10, 3, false, "any"});
    c.push_back({"wall turning fast", wall, {6, 14}, {22, 14}, 3, 6, 90, 15, 2, false, "any"});
    for (int k = 0; k < 6; ++k) {
        // The ends draw closer as k grows: (2, 3) to (26, 24) for k = 0, (7, 13) to (21, 9) for k
        // = 5. Wall density rises meanwhile from 8 to 23 percent.
        const Cell s{2 + k, 3 + 2 * k}, g{26 - k, 24 - 3 * k};
        c.push_back({"seeded " + std::to_string(k), Seeded(77 + 13u * uint32_t(k), 8 + 3 * k, s, g), s, g, 4, 3,
                     k % 2 ? 45.0 : 30.0, 10, 3, false, "any"});
    }
    c.push_back({"seeded turning on the spot", Seeded(5, 15, {3, 3}, {25, 25}), {3, 3}, {25, 25}, 4, 3, 30, 10, 3, true, "any"});
    c.push_back({"boxed in", Ring({10, 10}), {10, 10}, {25, 10}, 4, 2, 30, 10, 3, false, "stall"});
    // Here the walker can roam outside the ring, so either kind of refusal is accepted, unlike the
    // boxed-in start, which must stall.
    c.push_back({"enclosed goal", Ring({22, 8}), {4, 8}, {22, 8}, 4, 2, 30, 10, 3, false, "refused"});
    return c;
}

// 17 significant digits carry a double through text without loss.
std::string Num(double n)
{
    std::ostringstream s;
    s.precision(17);
    s << n;
    return KvlText_Op("push.d", s.str()) + KvlText_Op("conv.d.v");
}
std::string Int(int n) { return KvlText_PushInt(n); }
// Calls for the side effect only; popz.v drops the result, so nothing piles up on the stack.
std::string Do(const std::string& function, const std::vector<std::string>& args)
{
    return KvlText_Call(function, args) + KvlText_Op("popz.v");
}
std::string Set(const std::string& variable, const std::string& value) { return value + KvlText_Op("pop.v.v", variable); }
std::string Exact(const std::string& value) { return KvlText_Call("string_format", {value, Int(0), Int(6)}); }

// The walker's Create event: each course in turn, walls made and cleared.
std::string WalkerCode(const std::vector<Course>& courses)
{
    // One path serves all courses, so each route has to be printed before the next course is
    // planned.
    std::string code = ".code walker_create locals=1\n" + Set("global.$route$", KvlText_Call("path_add"));
    int k = 0;
    for (const Course& c : courses) {
        code += KvlText_Say("case " + std::to_string(k));
        // Object 1 is o_wall, by its place in world.objects. This clears the previous course's
        // walls before the new ones are made.
        code += Do("instance_destroy", {Int(1)});
        for (const Cell& w : c.walls) code += Do("instance_create_depth", {Int(w.first * 16), Int(w.second * 16), Int(0), Int(1)});
        // The centre of the cell: cell 2 gives 2 * 16 + 8 = 40.
        const double sx = c.start.first * 16 + 8, sy = c.start.second * 16 + 8;
        const double gx = c.goal.first * 16 + 8, gy = c.goal.second * 16 + 8;
        // The same walker instance runs every course, so position and direction are set anew each
        // time. The turn limit is measured from the direction, which therefore starts towards the
        // goal.
        code += Set("self.$x$", Num(sx)) + Set("self.$y$", Num(sy));
        code += Set("self.$direction$", KvlText_Call("point_direction", {Num(sx), Num(sy), Num(gx), Num(gy)}));
        code += Do("mp_potential_settings", {Num(c.maxrot), Num(c.rotstep), Num(c.ahead), Int(c.onspot ? 1 : 0)});
        // The last argument, 0, makes only solid instances count as obstacles, which is why o_wall
        // is made solid.
        code += KvlText_Show("found", KvlText_Call("mp_potential_path", {KvlText_Op("push.v", "global.$route$"), Num(gx), Num(gy),
                                                                          Num(c.step), Num(c.factor), Int(0)}));
        code += Set("global.$n$", KvlText_Call("path_get_number", {KvlText_Op("push.v", "global.$route$")}));
        KvlTextLoop loop;
        loop.bound = KvlText_Op("push.v", "global.$n$");
        loop.compare = "set.v.v";
        // All courses share one code entry, so the labels carry the course number to stay
        // distinct.
        loop.top = "top" + std::to_string(k);
        loop.done = "done" + std::to_string(k);
        code += KvlText_Loop(loop, KvlText_Show("px", Exact(KvlText_Call("path_get_point_x", {KvlText_Op("push.v", "global.$route$"),
                                                                                             KvlText_Op("push.l.v", "local.$i$")}))) +
                                       KvlText_Show("py", Exact(KvlText_Call("path_get_point_y", {KvlText_Op("push.v", "global.$route$"),
                                                                                                 KvlText_Op("push.l.v", "local.$i$")}))));
        // Read after planning, for the check that the planner put the walker back.
        code += KvlText_Show("after x", Exact(KvlText_Op("push.v", "self.$x$")));
        code += KvlText_Show("after y", Exact(KvlText_Op("push.v", "self.$y$")));
        code += KvlText_Show("after direction", Exact(KvlText_Op("push.v", "self.$direction$")));
        ++k;
    }
    return code + KvlText_GameEnd(0) + KvlText_Op("exit.i");
}

class PotentialPathGame : public VantorGameTest {};

TEST_F(PotentialPathGame, RoutesAreClearTurnWithinMaxrotAndRefuseByTheRules)
{
    // The same list feeds both the game code and the JSON, so case k in the output is entry k in
    // courses.json.
    const std::vector<Course> courses = Courses();
    CGameWriter writer;
    const int code = Vantor_AddCode(writer, WalkerCode(courses), false);
    CWorldWriter world;
    WriterObject walker, wall;
    walker.name = "o_walker";
    walker.sprite = 1;
    walker.events = {{0, 0, code}};
    wall.name = "o_wall";
    wall.sprite = 0;
    wall.solid = true;
    // The order fixes the indices: o_wall must stay object 1 for the code in WalkerCode.
    world.objects = {walker, wall};
    WriterRoom room;
    room.name = "r_course";
    room.width = room.height = kCells * 16;
    WriterInstance w;
    w.id = 100001;
    room.instances = {w};
    Vantor_AddRoom(writer, world, room);
    // Sprite 0 is the wall and sprite 1 the walker, matching the sprite fields set above.
    SpriteWriter_Write(writer, {SpriteWriter_SolidBox("s_wall", 16), SpriteWriter_SolidBox("s_walker", 8, 4)});
    const VantorRunResult r = run({"-game", saveGame(writer)});
    ASSERT_EQ(r.exitCode, 0) << r.output;

    std::ostringstream json;
    json << "[";
    for (size_t i = 0; i < courses.size(); ++i) {
        const Course& c = courses[i];
        const double sx = c.start.first * 16 + 8, sy = c.start.second * 16 + 8;
        const double gx = c.goal.first * 16 + 8, gy = c.goal.second * 16 + 8;
        // The y difference is negated because y grows downwards while angles turn
        // counterclockwise. For the open course, atan2(-288, 368) is about -38.05 degrees, which
        // becomes 321.95. Within the loop this dir hides the fixture's directory, which is used
        // again below.
        double dir = std::atan2(-(gy - sy), gx - sx) * 180.0 / M_PI;
        if (dir < 0) dir += 360;
        // Names are written without escaping, so a course name must hold no quote or backslash.
        json << (i ? "," : "") << "{\"name\":\"" << c.name << "\",\"walls\":[";
        for (size_t k = 0; k < c.walls.size(); ++k)
            json << (k ? "," : "") << "[" << c.walls[k].first << "," << c.walls[k].second << "]";
        json << "],\"start\":[" << c.start.first << "," << c.start.second << "],\"goal\":[" << c.goal.first << ","
             << c.goal.second << "],\"step\":" << c.step << ",\"factor\":" << c.factor << ",\"maxrot\":" << c.maxrot
             << ",\"onspot\":" << (c.onspot ? "true" : "false") << ",\"direction\":" << dir << ",\"expect\":\""
             << c.expect << "\"}";
    }
    json << "]";
    // The temporary streams close at the end of their statements, so both files are complete
    // before Python reads them.
    std::ofstream(dir + "/courses.json") << json.str();
    std::ofstream(dir + "/routes.txt") << r.output;
    const std::string cmd = "/usr/bin/python3 " VANTOR_SOURCE_DIR "/tests/Host/Main/potential_path_check.py " + dir +
                            "/courses.json " + dir + "/routes.txt > " + dir + "/verdict.txt";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream verdict(dir + "/verdict.txt");
    const std::string text((std::istreambuf_iterator<char>(verdict)), std::istreambuf_iterator<char>());
    // Compares the whole text, so a failure shows whatever the checker printed instead.
    EXPECT_EQ(text, "ok\n");
    // Some courses are found and some refused, so both halves were checked.
    EXPECT_NE(r.output.find("found 1\n"), std::string::npos);
    EXPECT_NE(r.output.find("found 0\n"), std::string::npos);
}

} // namespace
} // namespace potential_path_game_test
