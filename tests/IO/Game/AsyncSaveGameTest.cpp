// A game saves a buffer asynchronously; the Async Save/Load event (Other 72)
// runs on the real frame path with async_load holding the request's map, and
// the game writes what it saw into a second file.
#include "tests/IO/Game/GameFixture.h"

namespace {
// Create: a grow buffer holding "hello", saved asynchronously as out.bin.
// Other 72: the map's id, the returned id, status and error written as
// bytes to result.txt,
// then the game ends.
const char kAsyncSave[] = R"(
.code o_create
    push.i.e   1
    conv.i.v
    push.i.e   1
    conv.i.v
    push.i.e   16
    conv.i.v
    call.i     buffer_create(3)
    pop.v.v    global.$buf$
    push.s     "hello"
    conv.s.v
    push.i.e   13
    conv.i.v
    push.v     global.$buf$
    call.i     buffer_write(3)
    popz.v
    push.i.e   -1
    conv.i.v
    push.i.e   0
    conv.i.v
    push.s     "out.bin"
    conv.s.v
    push.v     global.$buf$
    call.i     buffer_save_async(4)
    pop.v.v    global.$req$
    exit.i
.code o_async
    push.i.e   1
    conv.i.v
    push.i.e   1
    conv.i.v
    push.i.e   0
    conv.i.v
    call.i     buffer_create(3)
    pop.v.v    global.$out$
    push.s     "id"
    conv.s.v
    push.v     self.$async_load$
    call.i     ds_map_find_value(2)
    push.i.e   1
    conv.i.v
    push.v     global.$out$
    call.i     buffer_write(3)
    popz.v
    push.v     global.$req$
    push.i.e   1
    conv.i.v
    push.v     global.$out$
    call.i     buffer_write(3)
    popz.v
    push.s     "status"
    conv.s.v
    push.v     self.$async_load$
    call.i     ds_map_find_value(2)
    push.i.e   1
    conv.i.v
    push.v     global.$out$
    call.i     buffer_write(3)
    popz.v
    push.s     "error"
    conv.s.v
    push.v     self.$async_load$
    call.i     ds_map_find_value(2)
    push.i.e   1
    conv.i.v
    push.v     global.$out$
    call.i     buffer_write(3)
    popz.v
    push.s     "result.txt"
    conv.s.v
    push.v     global.$out$
    call.i     buffer_save(2)
    popz.v
    push.i.e   0
    conv.i.v
    call.i     game_end(1)
    popz.v
    exit.i
)";
} // namespace

TEST_F(IOGameTest, AsyncSaveWritesTheFileAndRunsEvent72WithItsMap)
{
    const std::string game = writeGame(kAsyncSave, {{0, 0, "o_create"}, {7, 72, "o_async"}});
    const RunResult r = run(game);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(readFile(save + "default/out.bin"), "hello") << r.output;
    // The map's id, the id buffer_save_async returned (the run's first
    // request), status 1, error 0.
    EXPECT_EQ(readFile(save + "result.txt"), std::string("\0\0\1\0", 4)) << r.output;
}
