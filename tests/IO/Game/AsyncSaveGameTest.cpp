// A game saves a buffer asynchronously; the Async Save/Load event (Other 72)
// runs on the real frame path with async_load holding the request's map, and
// the game writes what it saw into a second file.
#include "tests/IO/Game/GameFixture.h"
#include "tests/support/KvlText.h"

namespace {
// variable = buffer_create(size, buffer_grow, 1).
std::string CreateBuffer(int size, const std::string& variable)
{
    return KvlText_PushInt(1) + KvlText_PushInt(1) + KvlText_PushInt(size) + KvlText_Op("call.i", "buffer_create(3)") +
           KvlText_Op("pop.v.v", variable);
}
// Writes one byte of the value pushed by push into global.out.
std::string WriteByte(const std::string& push)
{
    return push + KvlText_PushInt(1) + KvlText_Op("push.v", "global.$out$") + KvlText_Op("call.i", "buffer_write(3)") +
           KvlText_Op("popz.v");
}
// Pushes async_load[? key].
std::string AsyncLoad(const char* key)
{
    return KvlText_Op("push.s", std::string("\"") + key + "\"") + KvlText_Op("conv.s.v") +
           KvlText_Op("push.v", "self.$async_load$") + KvlText_Op("call.i", "ds_map_find_value(2)");
}
// Create: a grow buffer holding "hello", saved asynchronously as out.bin.
// Other 72: the map's id, the returned id, status and error written as
// bytes to result.txt,
// then the game ends.
const std::string kAsyncSave = ".code o_create\n" + CreateBuffer(16, "global.$buf$") + R"(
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
)" + CreateBuffer(0, "global.$out$") + WriteByte(AsyncLoad("id")) +
                               WriteByte(KvlText_Op("push.v", "global.$req$")) + WriteByte(AsyncLoad("status")) +
                               WriteByte(AsyncLoad("error")) + R"(
    push.s     "result.txt"
    conv.s.v
    push.v     global.$out$
    call.i     buffer_save(2)
    popz.v
)" + KvlText_GameEnd(0) + KvlText_Op("exit.i");
} // namespace

TEST_F(IOGameTest, AsyncSaveWritesTheFileAndRunsEvent72WithItsMap)
{
    const std::string game = writeGame(kAsyncSave, {{0, 0, "o_create"}, {7, 72, "o_async"}});
    const VantorRunResult r = run({"-game", game});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Vantor_ReadFile(save + "default/out.bin"), "hello") << r.output;
    // The map's id, the id buffer_save_async returned (the run's first
    // request), status 1, error 0.
    EXPECT_EQ(Vantor_ReadFile(save + "result.txt"), std::string("\0\0\1\0", 4)) << r.output;
}
