// The game's rooms through the real frame loop: the first room of the room
// order starts with the game, a room request made during a step switches
// rooms after it, and a persistent instance goes along.
#include "Files/Host/Main/GameFlow.h"
#include "Files/Host/Main/MainLoop.h"
#include "Files/Host/Main/WinMain.h"
#include "Files/Script/Error.h"
#include "Files/World/Instance.h"
#include "Files/World/Room.h"
#include "tests/support/GameWriterRooms.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace room_flow_test {
namespace {

struct Seen { int room; std::vector<int> ids; };
std::vector<Seen> s_seen;

void Step(uint8_t*)
{
    Seen s{Room_CurrentIndex, {}};
    for (CInstance* i = Room_Current ? Room_Current->activeFirst : nullptr; i; i = i->roomNext) s.ids.push_back(i->id);
    s_seen.push_back(s);
    if (s_seen.size() == 1) Room_GotoNext();
    else if (s_seen.size() == 2) Room_Goto(0);
    else Room_SetPending(ROOM_PENDING_GAME_END);
}

TEST(RoomFlow, RoomsStartAndSwitchInTheFrameLoop)
{
    char pattern[] = "/tmp/vantor-roomflow-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);

    CGameWriter w;
    w.header.roomOrder = {2, 0};
    CWorldWriter world;
    WriterObject plain;
    plain.name = "plain";
    WriterObject kept;
    kept.name = "kept";
    kept.persistent = true;
    world.objects = {plain, kept};
    WriterRoom a, b;
    a.name = "room_a";
    a.instances = {{0, 0, 0, 10}};
    b.name = "room_b";
    b.instances = {{0, 0, 1, 20}, {5, 5, 0, 21}};
    WriterRoom unused;
    unused.empty = true;
    world.rooms = {a, unused, b};
    world.WriteTo(w);
    const std::vector<uint8_t> bytes = w.Build();
    const std::string game = root + "/rooms.win";
    std::ofstream(game, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

    s_seen.clear();
    MainLoop_SetStepHook(Step);
    std::string a0 = "vantor", a1 = "-game", a2 = game;
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    EXPECT_EQ(WinMain(3, argv), 0);
    MainLoop_SetStepHook(nullptr);

    ASSERT_EQ(s_seen.size(), 3u);
    EXPECT_EQ(s_seen[0].room, 2);
    EXPECT_EQ(s_seen[0].ids, (std::vector<int>{20, 21}));
    EXPECT_EQ(s_seen[1].room, 0);
    EXPECT_EQ(s_seen[1].ids, (std::vector<int>{20, 10}));   // carried first
    // Going to the room it is in starts it afresh, the carried instance first.
    EXPECT_EQ(s_seen[2].room, 0);
    EXPECT_EQ(s_seen[2].ids, (std::vector<int>{20, 10}));
    ASSERT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
}

} // namespace
} // namespace room_flow_test
