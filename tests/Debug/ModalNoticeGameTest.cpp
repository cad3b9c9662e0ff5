// A linked debugger hears of the game's modal dialogs: show_message and
// show_question each queue the notice "Show modal dialog" (kind 1) for the
// next status reply; get_string does not. Without a display the dialogs
// answer at once.
#include "tests/Debug/DebugClientGame.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace modal_notice_game_test {
namespace {

using namespace KvlExpr;

// Binding to port 0 on the loopback address lets the kernel pick an unused port, which getsockname
// then reads back. The socket is closed before returning, so the number is free for another
// process to bind but nothing reserves it. Returns -1 when the bind fails, which the caller's
// check for a port above 0 turns into a test failure.
int FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

class ModalNoticeGame : public DebugClientGame {};

TEST_F(ModalNoticeGame, ShowMessageAndShowQuestionTellTheDebugger)
{
    const int port = FreePort();
    ASSERT_GT(port, 0);
    CGameWriter writer;
    writer.header.debugFlag = 0;
    writer.header.debuggerPort = port;
    Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
    // get_string stands between the two dialogs that do notify, so a notice from it would appear
    // as an extra entry in the client's list.
    const std::string create = Do(Call("show_message", {Str("hello")})) + Print("string", Call("get_string", {Str("Name?"), Str("x")})) +
                               Print("question", Call("show_question", {Str("Go on?")}));
    // The step event counts global.steps to 240 before ending the game with code 0, which leaves
    // frames after Create in which the client can be answered.
    const std::string events = ".code o_create\n" + create + KvlText_Op("exit.i") + ".code o_step\n" +
                               KvlText_CountTo("global.$steps$", 240, "ending") + KvlText_Op("exit.i") + "ending:\n" + KvlText_GameEnd(0) +
                               KvlText_Op("exit.i");
    CWorldWriter world;
    world.objects = {Vantor_CreateStepObject(writer, "o_modal", events)};
    WriterRoom room;
    room.name = "r_only";
    room.instances.resize(1);
    room.instances[0].id = 100005;
    Vantor_AddRoom(writer, world, room);
    // The game is started without waiting for it, because the client has to talk to it while it
    // runs; Finish then collects its output and exit code.
    const pid_t pid = Vantor_Start(dir, {"-game", saveGame(writer)}, 90);
    const std::string client = Client("modal");
    const VantorRunResult r = Finish(pid);
    EXPECT_EQ(r.exitCode, 0) << r.output << client;
    // The unattended get_string gives an empty string, not its default "x", and show_question
    // gives 0.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"string \n", "question 0\n"})) << r.output;
    // The closing bracket is part of the match, so a third notice would fail it.
    EXPECT_NE(client.find("notices [(1, 'Show modal dialog'), (1, 'Show modal dialog')]\n"), std::string::npos) << client;
}

} // namespace
} // namespace modal_notice_game_test
