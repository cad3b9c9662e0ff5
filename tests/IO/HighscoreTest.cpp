// The high-score table through its built-ins, its file read back by python3's
// struct module, and damaged files that must leave the defaults.
#include "tests/IO/IOFixture.h"

namespace {
class HighscoreTest : public IOTest {
protected:
    void SetUp() override
    {
        IOTest::SetUp();
        Highscore_Reset();
        Highscore_InitFunctions();
    }
    void TearDown() override
    {
        Highscore_Reset();
        IOTest::TearDown();
    }
    std::string Name(int place) { return Text(Call("highscore_name", {N(place)})); }
    double Value(int place) { return Real(Call("highscore_value", {N(place)})); }
};
} // namespace

TEST_F(HighscoreTest, PlacesAndTheFileLayout)
{
    EXPECT_EQ(Name(1), "<nobody>");
    EXPECT_EQ(Value(1), 0);
    Call("highscore_add", {S("zero"), N(0)});          // every place already holds 0
    EXPECT_EQ(Name(1), "<nobody>");
    Call("highscore_add", {S("first"), N(100)});
    Call("highscore_add", {S("five5"), N(50)});
    Call("highscore_add", {S("four"), N(100)});
    Call("highscore_add", {S(""), N(12.9)});
    EXPECT_EQ(Name(1), "first");
    EXPECT_EQ(Name(2), "four");
    EXPECT_EQ(Name(3), "five5");
    EXPECT_EQ(Value(4), 12);
    EXPECT_EQ(Name(4), "");
    EXPECT_EQ(Name(0), "");
    EXPECT_EQ(Value(11), 0);
    Highscore_Save();
    const std::string path = save + "hiscore.dat";
    const std::string dump = iotest::Run(
        "/usr/bin/python3 -c \"import struct,sys\nd=open(sys.argv[1],'rb').read()\nassert d[:4]==b'HISC'\n"
        "assert struct.unpack('<I',d[4:8])[0]==len(d)\nat=8\nout=[]\nfor i in range(10):\n"
        "  n=struct.unpack('<I',d[at:at+4])[0]; at+=4; name=d[at:at+n]; pad=(4-n%4)%4\n"
        "  assert d[at+n:at+n+pad]==b'\\xf0'*pad; at+=n+pad\n"
        "  s=struct.unpack('<i',d[at:at+4])[0]; at+=4; out.append('%s:%d'%(name.decode(),s))\n"
        "assert at==len(d)\nprint(','.join(out))\" '" + path + "'");
    EXPECT_EQ(dump, "first:100,four:100,five5:50,:12,<nobody>:0,<nobody>:0,<nobody>:0,<nobody>:0,<nobody>:0,<nobody>:0\n");
    // A fresh run reads it back, empty names included.
    Highscore_Reset();
    EXPECT_EQ(Name(2), "four");
    EXPECT_EQ(Value(4), 12);
    EXPECT_EQ(Name(4), "");
    // highscore_clear marks the table loaded but changes nothing on disk.
    Call("highscore_clear", {});
    EXPECT_EQ(Name(1), "<nobody>");
    Highscore_Save();
    Highscore_Reset();
    EXPECT_EQ(Name(1), "first");
}

TEST_F(HighscoreTest, DamagedFilesKeepWhatTheyCannotProve)
{
    auto u32 = [](uint32_t v) { return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}; };
    const std::string entry = u32(3) + "abc" + "\xF0" + u32(77);
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"HISC" + u32(1000) + entry, "<nobody>"},                 // length field beyond the bytes
        {"HISX" + u32(16) + entry, "<nobody>"},                   // not the magic
        {"HISC" + u32(16) + entry, "abc"},                        // one good entry, the rest missing
        {"HISC" + u32(25) + entry + u32(300) + "x", "abc"},       // an oversized name ends the load
        {"HISC" + u32(14) + u32(200) + "zz", "<nobody>"},         // a name longer than the file
        {"HIS", "<nobody>"},
    };
    for (const auto& [bytes, first] : rows) {
        iotest::WriteFile(save + "hiscore.dat", bytes);
        Highscore_Reset();
        EXPECT_EQ(Name(1), first) << bytes.size();
        EXPECT_EQ(Name(2), "<nobody>");
    }
}
