// The collector under a running game that never asks for a collection: 600
// frames of churn in which every frame replaces structs held by an instance's
// arrays, a global, a ds_map entry and a nested member, while the frame
// loop's own collector calls (incremental, over many frames) free what was
// dropped. At the end the game checks every value it still holds and reports
// the count of wrong ones in its log and exit code.
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace collector_soak_test {
namespace {

// Scripts, in order: 0 the initialiser, 1 Held (v), 2 Pair (v: v and a Held
// of v as `inner`), 3 keeper (a static Held of 7, made once).
std::string Scripts()
{
    return R"(
.code kvl_Script_init
    push.i.e   0
    conv.i.v
    pop.v.v    global.$frames$
    call.i     keeper(0)
    popz.v
    call.i     ds_map_create(0)
    pop.v.v    global.$map$
    exit.i
)" + KvlText_HeldConstructor() + R"(.code Pair constructor args=1
    push.v     arg.$argument0$
    pop.v.v    self.$v$
)" + KvlText_New(100001, KvlText_Op("push.v", "arg.$argument0$")) + KvlText_Op("pop.v.v", "self.$inner$") +
           KvlText_Op("exit.i") + KvlText_StaticKeeper(100001);
}

// self.n[j] = v and self.a[j] = new Pair(v), v pushed by pushV.
std::string StorePair(const std::string& pushV)
{
    return KvlText_SetElement("self.$n$", "local.$j$", pushV) +
           KvlText_SetElement("self.$a$", "local.$j$", KvlText_New(100002, pushV));
}

// Create: a[j] = new Pair(j) and n[j] = j for the 500 slots.
// Step: 200 slots j = (frames * 37 + i * 101) mod 500 get a new Pair of
// v = frames * 1000 + i (n[j] = v), a dropped Pair is made, the global and the
// map entry are replaced; at frame 600 every slot is checked.
std::string Events()
{
    // One slot of the step: j and v from frames and i, the slot's new Pair,
    // a dropped one.
    const std::string churn = R"(
    push.v     global.$frames$
    push.i.e   37
    mul.i.v
    push.l.v   local.$i$
    push.i.e   101
    mul.i.v
    add.v.v
    push.i     500
    mod.i.v
    pop.v.v    local.$j$
    push.v     global.$frames$
    push.i     1000
    mul.i.v
    push.l.v   local.$i$
    add.v.v
    pop.v.v    local.$v$
)" + StorePair(KvlText_Op("push.l.v", "local.$v$")) +
                              KvlText_New(100002, KvlText_PushInt(-1)) + KvlText_Op("popz.v");
    return ".code soak_create locals=2\n" +
           KvlText_Loop({.counter = "local.$j$", .bound = KvlText_Op("push.i", "500")},
                        StorePair(KvlText_Op("push.l.v", "local.$j$"))) +
           KvlText_Op("exit.i") + ".code soak_step locals=4\n" + KvlText_AddOne("global.$frames$") +
           KvlText_Loop({.bound = KvlText_Op("push.i", "200"), .top = "churn", .done = "churned"}, churn) +
           KvlText_New(100001, KvlText_Op("push.v", "global.$frames$")) + KvlText_Op("pop.v.v", "global.$g$") +
           KvlText_New(100002, KvlText_Op("push.v", "global.$frames$")) + R"(    push.s     "k"
    conv.s.v
    push.v     global.$map$
    call.i     ds_map_replace(3)
    popz.v
    push.v     global.$frames$
    push.i     600
    set.i.v    LT
    bf         check
    exit.i
check:
    push.i.e   0
    conv.i.v
    pop.v.v    local.$bad$
    push.i.e   0
    conv.i.v
    pop.v.v    local.$j$
each:
    push.l.v   local.$j$
    conv.v.i
    push.v     self.$a$[]
    push.v     stacktop.$inner$
    push.v     stacktop.$v$
    push.l.v   local.$j$
    conv.v.i
    push.v     self.$a$[]
    push.v     stacktop.$v$
    set.v.v    EQ
    bf         wrong
    push.l.v   local.$j$
    conv.v.i
    push.v     self.$a$[]
    push.v     stacktop.$v$
    push.l.v   local.$j$
    conv.v.i
    push.v     self.$n$[]
    set.v.v    EQ
    bt         next
wrong:
    push.l.v   local.$bad$
    push.i.e   1
    add.i.v
    pop.v.v    local.$bad$
next:
    push.l.v   local.$j$
    push.i.e   1
    add.i.v
    pop.v.v    local.$j$
    push.l.v   local.$j$
    push.i     500
    set.i.v    LT
    bt         each
    call.i     gc_get_stats(0)
    push.v     stacktop.$objects_collected$
    call.i     gc_get_stats(0)
    push.v     stacktop.$gc_frame$
    push.s     "k"
    conv.s.v
    push.v     global.$map$
    call.i     ds_map_find_value(2)
    push.v     stacktop.$inner$
    push.v     stacktop.$v$
    push.v     global.$g$
    push.v     stacktop.$v$
    call.i     keeper(0)
    push.v     stacktop.$v$
    push.l.v   local.$bad$
    push.v     global.$frames$
    push.s     "soak frames {0} wrong {1} static {2} global {3} map {4} collections {5} freed {6}"
    conv.s.v
    call.i     show_debug_message(8)
    popz.v
    push.l.v   local.$bad$
    push.i.e   7
    add.i.v
    call.i     game_end(1)
    popz.v
    exit.i
)";
}

class CollectorSoakTest : public VantorGameTest {
protected:
    std::string writeGame()
    {
        CGameWriter writer;
        Vantor_AddInit(writer, Scripts());
        CWorldWriter world;
        world.objects = {Vantor_CreateStepObject(writer, "o_soak", Events())};
        WriterRoom room;
        room.name = "r_soak";
        room.speed = 1000;   // frames as fast as they run
        room.instances.push_back(WriterInstance{});
        room.instances.back().id = 100005;
        Vantor_AddRoom(writer, world, room);
        return saveGame(writer, "soak.win");
    }
};

TEST_F(CollectorSoakTest, SixHundredFramesOfChurnKeepEveryLiveValue)
{
    const VantorRunResult r = run({"-game", writeGame()}, 600);
    const std::string& output = r.output;
    // Exit code 7 + the number of wrong slots.
    EXPECT_EQ(r.exitCode, 7) << output;
    const char* prefix = "soak frames 600 wrong 0 static 7 global 600 map 600 collections ";
    const size_t at = output.find(prefix);
    ASSERT_NE(at, std::string::npos) << output;
    // The frame loop collected on its own, several times, with no
    // gc_collect, and its last collection freed what had been dropped.
    const char* rest = output.c_str() + at + std::strlen(prefix);
    EXPECT_GE(std::atoi(rest), 3) << output;
    const char* freed = std::strstr(rest, " freed ");
    ASSERT_NE(freed, nullptr) << output;
    EXPECT_GE(std::atoi(freed + 7), 1000) << output;
}

} // namespace
} // namespace collector_soak_test
