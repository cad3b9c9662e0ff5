// The collector under a running game that never asks for a collection: 600
// frames of churn in which every frame replaces structs held by an instance's
// arrays, a global, a ds_map entry and a nested member, while the frame
// loop's own collector calls (incremental, over many frames) free what was
// dropped. At the end the game checks every value it still holds and reports
// the count of wrong ones in its log and exit code.
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Scripts, in order: 0 the initialiser, 1 Held (v), 2 Pair (v: v and a Held
// of v as `inner`), 3 keeper (a static Held of 7, made once).
const char kScripts[] = R"(
.code kvl_Script_init
    push.i.e   0
    conv.i.v
    pop.v.v    global.$frames$
    call.i     keeper(0)
    popz.v
    call.i     ds_map_create(0)
    pop.v.v    global.$map$
    exit.i
.code Held constructor args=1
    push.v     arg.$argument0$
    pop.v.v    self.$v$
    exit.i
.code Pair constructor args=1
    push.v     arg.$argument0$
    pop.v.v    self.$v$
    push.v     arg.$argument0$
    push.i     100001
    conv.i.v
    call.i     @@NewKVLObject@@(2)
    pop.v.v    self.$inner$
    exit.i
.code keeper
    isstaticok.e
    bt         ready
    push.i.e   7
    conv.i.v
    push.i     100001
    conv.i.v
    call.i     @@NewKVLObject@@(2)
    pop.v.v    static.$held$
    setstatic.e
ready:
    push.v     static.$held$
    ret.v
)";

// Create: a[j] = new Pair(j) and n[j] = j for the 500 slots.
// Step: 200 slots j = (frames * 37 + i * 101) mod 500 get a new Pair of
// v = frames * 1000 + i (n[j] = v), a dropped Pair is made, the global and the
// map entry are replaced; at frame 600 every slot is checked.
const char kEvents[] = R"(
.code soak_create locals=2
    push.i.e   0
    conv.i.v
    pop.v.v    local.$j$
fill:
    push.l.v   local.$j$
    push.l.v   local.$j$
    conv.v.i
    pop.v.v    self.$n$[]
    push.l.v   local.$j$
    push.i     100002
    conv.i.v
    call.i     @@NewKVLObject@@(2)
    push.l.v   local.$j$
    conv.v.i
    pop.v.v    self.$a$[]
    push.l.v   local.$j$
    push.i.e   1
    add.i.v
    pop.v.v    local.$j$
    push.l.v   local.$j$
    push.i     500
    set.i.v    LT
    bt         fill
    exit.i
.code soak_step locals=4
    push.v     global.$frames$
    push.i.e   1
    add.i.v
    pop.v.v    global.$frames$
    push.i.e   0
    conv.i.v
    pop.v.v    local.$i$
churn:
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
    push.l.v   local.$v$
    push.l.v   local.$j$
    conv.v.i
    pop.v.v    self.$n$[]
    push.l.v   local.$v$
    push.i     100002
    conv.i.v
    call.i     @@NewKVLObject@@(2)
    push.l.v   local.$j$
    conv.v.i
    pop.v.v    self.$a$[]
    push.i.e   -1
    conv.i.v
    push.i     100002
    conv.i.v
    call.i     @@NewKVLObject@@(2)
    popz.v
    push.l.v   local.$i$
    push.i.e   1
    add.i.v
    pop.v.v    local.$i$
    push.l.v   local.$i$
    push.i     200
    set.i.v    LT
    bt         churn
    push.v     global.$frames$
    push.i     100001
    conv.i.v
    call.i     @@NewKVLObject@@(2)
    pop.v.v    global.$g$
    push.v     global.$frames$
    push.i     100002
    conv.i.v
    call.i     @@NewKVLObject@@(2)
    push.s     "k"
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

class CollectorSoakTest : public VantorGameTest {
protected:
    std::string writeGame()
    {
        CGameWriter writer;
        Vantor_AddInit(writer, kScripts);
        const int c = Vantor_AddCode(writer, kEvents, false);
        CWorldWriter world;
        WriterObject soak;
        soak.name = "o_soak";
        soak.events = {{0, 0, c}, {3, 0, c + 1}};
        world.objects = {soak};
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
