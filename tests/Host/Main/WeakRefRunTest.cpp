// Weak references under a running game: a reference to a struct nothing else
// holds loses its target once the frame loop's own collection frees it (the
// game never asks for one), while references to a struct held by a global and
// to the running instance keep theirs; weak_ref_any_alive then answers for
// ranges of an array of the two, a count that wraps offset + count in 32 bits
// included.
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <string>

namespace weak_ref_run_test {
namespace {

// Scripts: 0 the initialiser, 1 Held (v).
std::string Scripts()
{
    return ".code kvl_Script_init\n" + KvlText_SetInt("global.$frames$", 0) + KvlText_New(100001, KvlText_PushInt(1)) +
           KvlText_Op("pop.v.v", "global.$kept$") + KvlText_Op("push.v", "global.$kept$") +
           KvlText_Op("call.i", "weak_ref_create(1)") + KvlText_Op("pop.v.v", "global.$wk$") +
           KvlText_New(100001, KvlText_PushInt(2)) + KvlText_Op("call.i", "weak_ref_create(1)") +
           KvlText_Op("pop.v.v", "global.$wd$") + KvlText_Op("exit.i") + KvlText_HeldConstructor();
}

// weak_ref_any_alive(global.arr, offset, count) left on the stack.
std::string AnyAlive(int offset, int count)
{
    return KvlText_Op("push.i", std::to_string(count)) + KvlText_Op("conv.i.v") +
           KvlText_Op("push.i", std::to_string(offset)) + KvlText_Op("conv.i.v") + KvlText_Op("push.v", "global.$arr$") +
           KvlText_Op("call.i", "weak_ref_any_alive(3)");
}

// Create: global.wi = weak_ref_create(the instance's id). Step: 50 dropped
// structs a frame until the unheld struct's reference reads dead (or 3000
// frames), then the answers.
std::string Events()
{
    return R"(
.code weak_create
    push.i     100005
    conv.i.v
    call.i     weak_ref_create(1)
    pop.v.v    global.$wi$
    exit.i
.code weak_step locals=1
)" + KvlText_AddOne("global.$frames$") +
           KvlText_Loop({.bound = KvlText_Op("push.i.e", "50")},
                        KvlText_New(100001, KvlText_PushInt(-1)) + KvlText_Op("popz.v")) +
           R"(    push.v     global.$wd$
    call.i     weak_ref_alive(1)
    conv.v.b
    bf         check
    push.v     global.$frames$
    push.i     3000
    set.i.v    LT
    bf         check
    exit.i
check:
    push.v     global.$wi$
    call.i     weak_ref_alive(1)
    push.v     global.$wk$
    push.v     stacktop.$ref$
    push.v     stacktop.$v$
    push.v     global.$wd$
    push.v     stacktop.$ref$
    push.v     global.$wd$
    call.i     weak_ref_alive(1)
    push.v     global.$wk$
    call.i     weak_ref_alive(1)
    push.s     "alive kept {0} dropped {1} dropped.ref {2} kept.ref.v {3} instance {4}"
    conv.s.v
    call.i     show_debug_message(6)
    popz.v
    push.v     global.$wk$
    push.v     global.$wd$
    call.i     @@NewKVLArray@@(2)
    pop.v.v    global.$arr$
    push.i.e   5
    conv.i.v
    push.v     global.$wd$
    call.i     @@NewKVLArray@@(2)
    call.i     weak_ref_any_alive(1)
    push.i.e   2
    conv.i.v
    push.v     global.$arr$
    call.i     weak_ref_any_alive(2)
)" + AnyAlive(-1, 2) +
           AnyAlive(1, 2147483647) + AnyAlive(0, 1) + R"(    push.v     global.$arr$
    call.i     weak_ref_any_alive(1)
    push.s     "any whole {0} first {1} second-on {2} last-of-negative {3} past-end {4} with-number {5}"
    conv.s.v
    call.i     show_debug_message(7)
    popz.v
    push.v     global.$frames$
    push.s     "frames {0}"
    conv.s.v
    call.i     show_debug_message(2)
    popz.v
)" + KvlText_GameEnd(3) +
           KvlText_Op("exit.i");
}

class WeakRefRunTest : public VantorGameTest {};

TEST_F(WeakRefRunTest, FrameLoopCollectionClearsOnlyTheUnheldTarget)
{
    CGameWriter writer;
    Vantor_AddInit(writer, Scripts());
    Vantor_AddOneRoom(writer, {Vantor_CreateStepObject(writer, "o_weak", Events())});
    const VantorRunResult r = runGame(writer);
    EXPECT_EQ(r.exitCode, 3) << r.output;
    EXPECT_TRUE(Vantor_InOrder(
        r.output, {"alive kept 1 dropped 0 dropped.ref undefined kept.ref.v 1 instance 1",
                   "any whole 1 first 0 second-on 1 last-of-negative 0 past-end undefined with-number undefined"}));
    // The dropped struct died before the frame limit.
    const size_t at = r.output.find("frames ");
    ASSERT_NE(at, std::string::npos) << r.output;
    EXPECT_LT(std::atoi(r.output.c_str() + at + 7), 3000) << r.output;
}

} // namespace
} // namespace weak_ref_run_test
