// The high-score table over three runs of the program: the first adds
// scores and reads them back, the second reads what the first saved at its
// shutdown and clears the table without adding, which leaves the file as it
// was for the third. python3's struct reads the saved file as a second
// reader.
#include "tests/IO/Game/GameFixture.h"

#include <cstdio>

namespace {
using namespace iogame;

// Prints the name and the score of each place.
std::string Places(std::initializer_list<int> places)
{
    std::string code;
    for (const int place : places)
        code += Print(Call("highscore_name", {I(place)})) + Print(Call("highscore_value", {I(place)}));
    return code;
}

// "name score" per entry of the file, as python3 reads it.
std::string PeerRead(const std::string& path)
{
    const std::string command = "/usr/bin/python3 -c \"import struct,sys\n"
                                "b=open(sys.argv[1],'rb').read()\n"
                                "assert b[:4]==b'HISC' and struct.unpack_from('<I',b,4)[0]==len(b)\n"
                                "at=8\n"
                                "for _ in range(10):\n"
                                "    n=struct.unpack_from('<I',b,at)[0]; at+=4\n"
                                "    name=b[at:at+n].decode(); pad=b[at+n:at+(n+3)//4*4]; at+=(n+3)//4*4\n"
                                "    assert pad==b'\\\\xf0'*len(pad)\n"
                                "    print(name, struct.unpack_from('<i',b,at)[0]); at+=4\n"
                                "assert at==len(b)\" '" + path + "'";
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char chunk[256];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, p)) > 0;) out.append(chunk, n);
    return pclose(p) == 0 ? out : "python3 failed:\n" + out;
}
} // namespace

TEST_F(IOGameTest, HighScoresAreKeptInTheirFileAcrossRuns)
{
    const std::string adds = Do(Call("highscore_add", {S("ann"), I(100)})) + Do(Call("highscore_add", {S("bob"), I(50)})) +
                             Do(Call("highscore_add", {S("cyd"), I(100)})) + Do(Call("highscore_add", {S("dee"), I(0)}));
    const VantorRunResult first = run({"-game", writeGame(Code("o_create", KvlText_Say("fresh") + Places({1, 11}) + adds +
                                                                               KvlText_Say("added") + Places({1, 2, 3, 4}) +
                                                                               KvlText_GameEnd(0)),
                                                          {{0, 0, "o_create"}})});
    EXPECT_EQ(first.exitCode, 0) << first.output;
    // An equal score goes below the ones before it; 0 displaces nobody.
    EXPECT_TRUE(Vantor_InOrder(first.output, {"fresh\n<nobody>\n0\n\n0\n",
                                              "added\nann\n100\ncyd\n100\nbob\n50\n<nobody>\n0\n"}));
    const std::string saved = Vantor_ReadFile(save + "hiscore.dat");
    EXPECT_EQ(PeerRead(save + "hiscore.dat"),
              "ann 100\ncyd 100\nbob 50\n<nobody> 0\n<nobody> 0\n<nobody> 0\n<nobody> 0\n<nobody> 0\n<nobody> 0\n"
              "<nobody> 0\n");

    const VantorRunResult second =
        run({"-game", writeGame(Code("o_create", KvlText_Say("saved") + Places({1, 2, 3}) +
                                                     Do(Call("highscore_clear", {})) + KvlText_Say("cleared") +
                                                     Places({1}) + KvlText_GameEnd(0)),
                                {{0, 0, "o_create"}})});
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_TRUE(Vantor_InOrder(second.output, {"saved\nann\n100\ncyd\n100\nbob\n50\n", "cleared\n<nobody>\n0\n"}));
    EXPECT_EQ(Vantor_ReadFile(save + "hiscore.dat"), saved) << "a run that adds nothing writes nothing";

    const VantorRunResult third = run(
        {"-game", writeGame(Code("o_create", KvlText_Say("kept") + Places({1}) + KvlText_GameEnd(0)), {{0, 0, "o_create"}})});
    EXPECT_TRUE(Vantor_InOrder(third.output, {"kept\nann\n100\n"}));
}
