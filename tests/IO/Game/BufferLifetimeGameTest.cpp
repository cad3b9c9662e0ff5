// Buffers over the life of a game run by the program itself: the table is
// emptied when a pass of the restart loop ends, a pending asynchronous load
// holds its buffer until its event, an extraction job still running when the
// game ends is waited for, and a script's save group lands in its folder.
#include "tests/IO/Game/GameFixture.h"
#include "tests/support/KvlText.h"

#include <filesystem>

namespace {
using namespace iogame;

std::string AsyncLoad(const std::string& key)
{
    return Call("ds_map_find_value", {KvlText_Op("push.v", "self.$async_load$"), S(key)});
}
} // namespace

TEST_F(IOGameTest, BuffersOfAPassAreFreedWhenItEnds)
{
    // The first game makes two buffers and ends; "-exit" starts the second
    // in the same process, whose first buffer takes id 0 again.
    const std::string first =
        writeGame(Code("o_create", Set("a", Call("buffer_create", {I(8), I(1), I(1)})) +
                                       Set("b", Call("buffer_create", {I(8), I(1), I(1)})) + KvlText_Say("first game") +
                                       KvlText_GameEnd(0)),
                  {{0, 0, "o_create"}}, "first.win");
    const std::string second =
        writeGame(Code("o_create", KvlText_Say("second game") + Print(Call("buffer_exists", {I(0)})) +
                                       Set("c", Call("buffer_create", {I(8), I(1), I(1)})) +
                                       Print(Call("buffer_exists", {I(0)})) + Print(Call("buffer_exists", {I(1)})) +
                                       KvlText_GameEnd(0)),
                  {{0, 0, "o_create"}}, "second.win");
    const VantorRunResult r = run({"-game", first, "-exit", second});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"first game\n", "second game\n0\n1\n0\n"}));
}

TEST_F(IOGameTest, AnAsynchronousLoadHoldsItsBufferUntilItsEvent)
{
    std::filesystem::create_directories(save);
    std::ofstream(save + "in.bin", std::ios::binary) << "abcdef";
    const std::string load = Set("b", Call("buffer_create", {I(8), I(0), I(1)})) +
                             Set("req", Call("buffer_load_async", {G("b"), S("in.bin"), I(2), I(-1)}));
    const std::vector<std::tuple<int, int, std::string>> events{{0, 0, "o_create"}, {7, 72, "o_async"}};

    // Deleting while the load is pending is refused.
    const VantorRunResult pending = run(
        {"-game", writeGame(Code("o_create", load + Do(Call("buffer_delete", {G("b")})) + KvlText_Say("deleted")) +
                                Code("o_async", ""),
                            events)});
    EXPECT_NE(pending.output.find("Cannot delete buffer, it's in use by 1 others"), std::string::npos) << pending.output;
    EXPECT_EQ(pending.output.find("\ndeleted\n"), std::string::npos) << pending.output;

    // Once its event ran, the bytes are in place and the buffer can go.
    const VantorRunResult finished = run(
        {"-game", writeGame(Code("o_create", load) +
                                Code("o_async", KvlText_Say("after the load") +
                                                    Print(Call("buffer_peek", {G("b"), I(2), I(1)})) +
                                                    Print(Call("buffer_peek", {G("b"), I(7), I(1)})) +
                                                    Do(Call("buffer_delete", {G("b")})) +
                                                    Print(Call("buffer_exists", {G("b")})) + KvlText_GameEnd(0)),
                            events)});
    EXPECT_EQ(finished.exitCode, 0) << finished.output;
    EXPECT_TRUE(Vantor_InOrder(finished.output, {"after the load\n97\n102\n0\n"}));
}

TEST_F(IOGameTest, AnExtractionStillRunningWhenTheGameEndsIsWaitedFor)
{
    // An archive large enough that its extraction job outlasts the frames
    // before the game ends; the run has to end cleanly all the same.
    std::filesystem::create_directories(save);
    const std::string zip = save + "big.zip";
    ASSERT_EQ(std::system(("/usr/bin/python3 -c \"import zipfile,random\n"
                           "r=random.Random(5)\n"
                           "with zipfile.ZipFile('" + zip + "','w',zipfile.ZIP_DEFLATED) as z:\n"
                           "    for i in range(1500):\n"
                           "        z.writestr('d%d/f%d.txt'%(i%7,i), r.randbytes(8000).hex())\n\"")
                              .c_str()),
              0);
    const std::string source =
        Code("o_create", KvlText_SetInt("global.$steps$", 0) +
                             Set("req", Call("zip_unzip_async", {S("big.zip"), S("out")}))) +
        Code("o_step", KvlText_CountTo("global.$steps$", 3, "ending") + KvlText_Op("exit.i") + "ending:\n" +
                           KvlText_Say("ending") + KvlText_GameEnd(0)) +
        Code("o_async", KvlText_Say("extraction finished before the end"));
    const VantorRunResult r =
        run({"-game", writeGame(source, {{0, 0, "o_create"}, {3, 0, "o_step"}, {7, 72, "o_async"}})});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("\nending\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("extraction finished"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
}

TEST_F(IOGameTest, ASaveGroupLandsInItsFolderAndRefusesAnUnzipWhileOpen)
{
    const std::string source =
        Code("o_create", Set("out", Call("buffer_create", {I(4), I(1), I(1)})) +
                             Do(Call("buffer_write", {G("out"), I(13), S("saved")})) +
                             Do(Call("buffer_async_group_begin", {S("slot")})) + KvlText_Say("group begun") +
                             Print(Call("buffer_async_group_option", {S("showdialog"), I(0)})) +
                             Print(Call("buffer_save_async", {G("out"), S("a.bin"), I(0), I(-1)})) +
                             Print(Call("buffer_save_async", {G("out"), S("b.bin"), I(1), I(2)})) +
                             Set("req", Call("buffer_async_group_end", {}))) +
        Code("o_async", KvlText_Say("group saved") + Print(AsyncLoad("status")) +
                            Print(G("req") + AsyncLoad("id") + KvlText_Op("set.v.v", "EQ") + KvlText_Op("conv.b.v")) +
                            Do(Call("buffer_async_group_begin", {S("again")})) +
                            Do(Call("zip_unzip_async", {S("any.zip"), S("out")})) + KvlText_Say("unzipped in a group"));
    const VantorRunResult r = run({"-game", writeGame(source, {{0, 0, "o_create"}, {7, 72, "o_async"}})});
    EXPECT_EQ(Vantor_ReadFile(save + "slot/a.bin"), "saved") << r.output;
    EXPECT_EQ(Vantor_ReadFile(save + "slot/b.bin"), "av") << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"group begun\n1\n-1\n-1\n", "group saved\n1\n1\n",
                                          "zip_unzip_async() not supported within buffer_async_group_begin()/"
                                          "buffer_async_group_end() block"}));
    EXPECT_EQ(r.output.find("unzipped in a group"), std::string::npos) << r.output;
}
