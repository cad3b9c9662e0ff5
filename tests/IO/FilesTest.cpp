// File built-ins, paths and directories, INI and CSV, through the built-in
// table with a save area of the test's own; INI against python3's
// configparser and CSV against python3's csv module.
#include "tests/IO/IOFixture.h"
#include <random>

namespace {
// Each test runs with the file built-ins registered and is left with no open file or INI, because
// their tables outlive a test.
class FilesTest : public IOTest {
protected:
    void SetUp() override
    {
        IOTest::SetUp();
        File_InitFunctions();
    }
    void TearDown() override
    {
        File_CloseAll();
        // Text files have a table of their own, with ids 1 to 31. Closing an unused id throws, and
        // Thrown catches that so the loop goes on.
        for (int i = 1; i < 32; ++i) Thrown([&] { Call("file_text_close", {N(i)}); });
        Thrown([&] { Call("ini_close", {}); });
        IOTest::TearDown();
    }
    double Num(const char* name, std::initializer_list<RValue> args) { return Real(CallV(name, std::vector<RValue>(args))); }
    std::string Str(const char* name, std::initializer_list<RValue> args) { return Text(CallV(name, std::vector<RValue>(args))); }
};
} // namespace

TEST_F(FilesTest, BinaryTableLimitsReuseAndModes)
{
    for (int i = 1; i <= 31; ++i) ASSERT_EQ(Num("file_bin_open", {S(("f" + std::to_string(i)).c_str()), N(1)}), i);
    EXPECT_EQ(Error("file_bin_open", {S("g"), N(1)}), "Cannot open another file (maximum exceeded).");
    Call("file_bin_close", {N(5)});
    EXPECT_EQ(Num("file_bin_open", {S("again"), N(1)}), 5);
    EXPECT_EQ(iotest::ReadFile(save + "f5"), "");     // written (empty) at its close
    EXPECT_TRUE(iotest::Exists(save + "f5"));
    File_CloseAll();
    EXPECT_TRUE(iotest::Exists(save + "f31"));

    EXPECT_EQ(Num("file_bin_open", {S("missing"), N(0)}), -1);
    EXPECT_TRUE(Logged("Error opening binary file missing"));
    const double id = Num("file_bin_open", {S("later"), N(2)});
    EXPECT_FALSE(iotest::Exists(save + "later"));
    EXPECT_EQ(Num("file_bin_size", {N(id)}), 0);
    // Seeking past the end is allowed. The write at 100 fills the gap with zeros, which makes 101
    // bytes, and keeps the low 8 bits of its value: 0x141 becomes 0x41.
    Call("file_bin_seek", {N(id), N(100)});
    Call("file_bin_write_byte", {N(id), N(0x141)});
    EXPECT_EQ(Num("file_bin_close", {N(id)}), 1);
    const std::string bytes = iotest::ReadFile(save + "later");
    ASSERT_EQ(bytes.size(), 101u);
    EXPECT_EQ(bytes[100], 0x41);
    EXPECT_EQ(bytes.substr(0, 100), std::string(100, '\0'));

    // A mode outside 0 to 2 still opens. Reading then throws, while a write raises nothing and the
    // size stays 101.
    const double odd = Num("file_bin_open", {S("later"), N(5)});
    EXPECT_EQ(Error("file_bin_read_byte", {N(odd)}), "Error reading byte.");
    Call("file_bin_write_byte", {N(odd), N(1)});
    EXPECT_EQ(Num("file_bin_size", {N(odd)}), 101);
    Call("file_bin_close", {N(odd)});
    const double reader = Num("file_bin_open", {S("later"), N(0)});
    Call("file_bin_seek", {N(reader), N(100)});
    EXPECT_EQ(Num("file_bin_read_byte", {N(reader)}), 0x41);
    EXPECT_EQ(Error("file_bin_read_byte", {N(reader)}), "Error reading byte.");
    EXPECT_EQ(Error("file_bin_position", {N(30)}), "File is not opened.");
    EXPECT_EQ(Error("file_bin_close", {N(0)}), "Trying to close unopened file.");
    EXPECT_EQ(Error("file_bin_rewrite", {N(40)}), "Trying to rewrite unopened file.");
}

TEST_F(FilesTest, TextFilesReadLinesSkipTheMarkAndWriteCrLf)
{
    iotest::WriteFile(save + "lines.txt", "ab\r\ncd");
    // read_string stops ahead of the line end; readln returns the rest of the line with its
    // ending, here just \r\n. The last line has no ending, so eof is already 1 after cd.
    const double id = Num("file_text_open_read", {S("lines.txt")});
    EXPECT_EQ(Str("file_text_read_string", {N(id)}), "ab");
    EXPECT_EQ(Num("file_text_eoln", {N(id)}), 1);
    EXPECT_EQ(Str("file_text_readln", {N(id)}), "\r\n");
    EXPECT_EQ(Str("file_text_read_string", {N(id)}), "cd");
    EXPECT_EQ(Num("file_text_eof", {N(id)}), 1);
    EXPECT_EQ(Str("file_text_readln", {N(id)}), "");
    EXPECT_EQ(Num("file_text_close", {N(id)}), 0);
    EXPECT_EQ(Error("file_text_read_string", {N(id)}), "File is not opened for reading.");
    EXPECT_EQ(Error("file_text_close", {N(32)}), "Trying to close text file that has not been opened.");

    // The file lies in the game's folder only, so the open falls back to it. Text reading passes
    // over the UTF-8 mark; the binary open below still sees its first byte, 0xEF.
    iotest::WriteFile(prog + "/marked.txt", "\xEF\xBB\xBFhello\n 12.5e1x 7");
    const double m = Num("file_text_open_read", {S("marked.txt")});
    EXPECT_EQ(Str("file_text_read_string", {N(m)}), "hello");
    // The number may follow line ends and blanks: 12.5e1 is 125 and reading stops at x. The second
    // attempt gives 0 and consumes nothing, so readln still returns the x.
    EXPECT_EQ(Num("file_text_read_real", {N(m)}), 125);
    EXPECT_EQ(Num("file_text_read_real", {N(m)}), 0);             // "x" starts no number
    EXPECT_EQ(Str("file_text_readln", {N(m)}), "x 7");
    const double bin = Num("file_bin_open", {S("marked.txt"), N(0)});
    EXPECT_EQ(Num("file_bin_read_byte", {N(bin)}), 0xEF);

    const double w = Num("file_text_open_write", {S("sub/out.txt")});
    EXPECT_EQ(Error("file_text_readln", {N(w)}), "File is not opened for reading.");
    Call("file_text_write_string", {N(w), S("a\nb\r\nc")});
    Call("file_text_writeln", {N(w)});
    Call("file_text_write_real", {N(w), N(0.5)});
    EXPECT_EQ(Num("file_text_close", {N(w)}), 1);
    // A lone \n is written as \r\n and an existing \r\n is not doubled. The real number is
    // followed by a blank, which keeps successive numbers apart.
    EXPECT_EQ(iotest::ReadFile(save + "sub/out.txt"), "a\r\nb\r\nc\r\n0.5 ");

    // Appending to a file only the game's folder holds copies it first.
    iotest::WriteFile(prog + "/log.txt", "first");
    const double a = Num("file_text_open_append", {S("log.txt")});
    Call("file_text_write_string", {N(a), S("+more")});
    Call("file_text_close", {N(a)});
    EXPECT_EQ(iotest::ReadFile(save + "log.txt"), "first+more");
    EXPECT_EQ(iotest::ReadFile(prog + "/log.txt"), "first");

    const double s = Num("file_text_open_from_string", {S("x\ny")});
    EXPECT_EQ(Str("file_text_readln", {N(s)}), "x\n");
    EXPECT_EQ(Num("file_text_open_from_string", {N(3)}), -1);
    EXPECT_TRUE(Logged("ERROR!!! :: wrong type for filename"));
}

// A name present in both places: reads and read-write opens take the
// player's copy, and the write-back never copies the game's over it.
TEST_F(FilesTest, SaveAreaCopyComesFirst)
{
    iotest::WriteFile(prog + "/both.dat", "GAME");
    iotest::WriteFile(save + "both.dat", "MINE");
    const double id = Num("file_bin_open", {S("both.dat"), N(2)});
    EXPECT_EQ(Num("file_bin_read_byte", {N(id)}), 'M');
    // If the open had loaded the game's copy, this close could put GAME over the player's MINE.
    Call("file_bin_close", {N(id)});
    EXPECT_EQ(iotest::ReadFile(save + "both.dat"), "MINE");
    const double t = Num("file_text_open_read", {S("both.dat")});
    EXPECT_EQ(Str("file_text_readln", {N(t)}), "MINE");
}

// Nothing outside the save area is read or written through script names.
TEST_F(FilesTest, NamesOutsideTheSandboxBehaveAsMissing)
{
    ASSERT_EQ(mkdir((root + "/outside").c_str(), 0777), 0);
    iotest::WriteFile(root + "/outside/secret.txt", "SECRET");
    // A name through this link looks as if it stayed in the save area, so checking its text for
    // parent steps would not be enough.
    ASSERT_EQ(symlink((root + "/outside").c_str(), (save + "link").c_str()), 0);
    // Four ways out: parent steps, an absolute path, a link, and parent steps with backslashes,
    // which the path functions also take as separators.
    const std::vector<std::string> names = {
        "../../outside/secret.txt", root + "/outside/secret.txt", "link/secret.txt", "..\\..\\outside\\secret.txt",
    };
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Num("file_text_open_read", {S(n.c_str())}), -1);
        EXPECT_EQ(Num("file_exists", {S(n.c_str())}), 0);
        EXPECT_EQ(Id(Call("buffer_load", {S(n.c_str())})), -1);
        // The open may refuse or return an id; either will do. With an id the file is written and
        // closed, so the final check sees the effect on disk.
        const double w = Num("file_text_open_write", {S(n.c_str())});
        if (w > 0) {
            Call("file_text_write_string", {N(w), S("overwritten")});
            Call("file_text_close", {N(w)});
        }
        const int b = MakeBuffer("overwritten");
        Call("buffer_save", {Buf(b), S(n.c_str())});
        Call("file_copy", {S("nothing"), S(n.c_str())});
        EXPECT_FALSE(Truth(Call("file_delete", {S(n.c_str())})));
        Call("directory_create", {S((n + "dir").c_str())});
        Call("directory_destroy", {S("link")});
        Call("directory_destroy", {S("../../outside")});
    }
    EXPECT_EQ(iotest::ReadFile(root + "/outside/secret.txt"), "SECRET");
    EXPECT_FALSE(iotest::Exists(root + "/outside/secret.txtdir"));
}

TEST_F(FilesTest, ExistsDeleteRenameCopy)
{
    iotest::WriteFile(save + "a.txt", "A");
    iotest::WriteFile(save + "b.txt", "B");
    iotest::WriteFile(prog + "/p.txt", "P");
    EXPECT_EQ(Num("file_exists", {S("a.txt")}), 1);
    EXPECT_EQ(Num("file_exists", {S("p.txt")}), 1);
    EXPECT_FALSE(Truth(Call("file_rename", {S("a.txt"), S("b.txt")})));   // an existing destination is refused
    EXPECT_TRUE(Truth(Call("file_rename", {S("a.txt"), S("c.txt")})));
    EXPECT_EQ(iotest::ReadFile(save + "c.txt"), "A");
    EXPECT_FALSE(Truth(Call("file_delete", {S("p.txt")})));                // only the save area
    EXPECT_TRUE(iotest::Exists(prog + "/p.txt"));
    // file_copy makes the missing folder deep and reports 0 for success and -1 for failure, unlike
    // rename and delete, which return a truth value.
    EXPECT_EQ(Num("file_copy", {S("p.txt"), S("deep/q.txt")}), 0);
    EXPECT_EQ(iotest::ReadFile(save + "deep/q.txt"), "P");
    EXPECT_EQ(Num("file_copy", {S("c.txt"), S("c.txt")}), -1);            // onto itself: kept
    EXPECT_EQ(iotest::ReadFile(save + "c.txt"), "A");
    EXPECT_EQ(Num("file_copy", {S("none.txt"), S("x.txt")}), -1);
    EXPECT_TRUE(Logged("Unable to open source file none.txt"));
    EXPECT_TRUE(Truth(Call("file_delete", {S("c.txt")})));
    EXPECT_FALSE(iotest::Exists(save + "c.txt"));
}

TEST_F(FilesTest, FindListsFilesAndFoldersOnce)
{
    iotest::WriteFile(save + "one.txt", "1");
    iotest::WriteFile(save + "Two.TXT", "2");
    iotest::WriteFile(prog + "/one.txt", "1");
    iotest::WriteFile(prog + "/three.txt", "3");
    iotest::WriteFile(save + ".hidden.txt", "h");
    iotest::WriteFile(save + "other.dat", "o");
    ASSERT_EQ(mkdir((save + "folder.txt").c_str(), 0777), 0);
    // Walks a whole search: find_next gives an empty string at the end, and find_close ends the
    // search. Sorting removes the dependence on directory order; it goes by byte, so Two.TXT comes
    // before one.txt.
    auto list = [&](const char* mask, int attributes) {
        std::vector<std::string> names;
        for (std::string n = Str("file_find_first", {S(mask), N(attributes)}); !n.empty(); n = Str("file_find_next", {}))
            names.push_back(n);
        Call("file_find_close", {});
        std::sort(names.begin(), names.end());
        return names;
    };
    // The mask ignores case. Attribute 0 lists plain files, dot names among them; 16 adds folders
    // to these, whereas 2 narrows the list to the dot names.
    EXPECT_EQ(list("*.txt", 0), (std::vector<std::string>{".hidden.txt", "Two.TXT", "one.txt", "three.txt"}));
    EXPECT_EQ(list("*.txt", 16), (std::vector<std::string>{".hidden.txt", "Two.TXT", "folder.txt", "one.txt", "three.txt"}));
    EXPECT_EQ(list("*.txt", 2), (std::vector<std::string>{".hidden.txt"}));
    EXPECT_EQ(list("o?e.*", 0), (std::vector<std::string>{"one.txt"}));
    EXPECT_EQ(list("*.*", 0).size(), 5u);
    EXPECT_EQ(list("../*.*", 0).size(), 0u);   // the mask's folder passes the gate
    EXPECT_EQ(Str("file_find_next", {}), "");
    EXPECT_EQ(Num("file_attributes", {S("folder.txt"), N(0xFF)}), 16);
    EXPECT_EQ(Num("file_attributes", {S("one.txt"), N(0xFF)}), 32);
    chmod((save + "one.txt").c_str(), 0444);
    // 32 marks a file, 16 a folder and 1 read-only, so after chmod 0444 the sum is 33. The second
    // argument masks the result: 33 & 1 is 1.
    EXPECT_EQ(Num("file_attributes", {S("one.txt"), N(0xFF)}), 33);
    EXPECT_EQ(Num("file_attributes", {S("one.txt"), N(1)}), 1);
}

TEST_F(FilesTest, PathTexts)
{
    // A bare name has no folder to cut off, so filename_path and filename_dir look the file up:
    // here.txt gives the save area, nowhere.txt an empty text.
    iotest::WriteFile(save + "here.txt", "x");
    struct Row { const char* function; const char* in; const char* arg; std::string out; };
    // Both slashes separate. filename_path keeps the final separator and filename_dir drops it,
    // also a doubled one. filename_ext cuts at the last dot even when a backslash follows it.
    // filename_change_ext puts the new text exactly where the old extension with its dot was, so
    // a.txt with png gives apng, but adds a dot when there was no extension.
    const std::vector<Row> rows = {
        {"filename_name", "C:\\a\\b.txt", nullptr, "b.txt"},
        {"filename_name", "b.txt", nullptr, "b.txt"},
        {"filename_name", "a/b/", nullptr, ""},
        {"filename_path", "C:\\a\\b.txt", nullptr, "C:\\a\\"},
        {"filename_dir", "C:\\a\\b.txt", nullptr, "C:\\a"},
        {"filename_dir", "a//b.txt", nullptr, "a"},
        {"filename_path", "here.txt", nullptr, save.substr(0, save.size() - 1) + "\\"},
        {"filename_dir", "here.txt", nullptr, save.substr(0, save.size() - 1)},
        {"filename_path", "nowhere.txt", nullptr, ""},
        {"filename_dir", "nowhere.txt", nullptr, ""},
        {"filename_ext", "archive.tar.gz", nullptr, ".gz"},
        {"filename_ext", "README", nullptr, ""},
        {"filename_ext", "data.old\\file", nullptr, ".old\\file"},
        {"filename_drive", "C:\\x", nullptr, "C:"},
        {"filename_drive", "/x/y", nullptr, ""},
        {"filename_change_ext", "name", "png", "name.png"},
        {"filename_change_ext", "name", "", "name"},
        {"filename_change_ext", "a.txt", "png", "apng"},
        {"filename_change_ext", "a.txt", ".png", "a.png"},
    };
    for (const Row& r : rows) {
        if (r.arg) EXPECT_EQ(Str(r.function, {S(r.in), S(r.arg)}), r.out) << r.function << " " << r.in;
        else EXPECT_EQ(Str(r.function, {S(r.in)}), r.out) << r.function << " " << r.in;
    }
}

TEST_F(FilesTest, DirectoriesAreMadeAndRemovedWithoutFollowingLinks)
{
    EXPECT_TRUE(Truth(Call("directory_create", {S("a\\b\\c")})));
    EXPECT_TRUE(Truth(Call("directory_create", {S("a/b/c")})));
    EXPECT_EQ(Num("directory_exists", {S("a/b/c")}), 1);
    iotest::WriteFile(save + "a/b/locked.txt", "x");
    // Read-only files and folders must not stop the removal.
    chmod((save + "a/b/locked.txt").c_str(), 0444);
    chmod((save + "a/b/c").c_str(), 0555);
    ASSERT_EQ(mkdir((root + "/target").c_str(), 0777), 0);
    iotest::WriteFile(root + "/target/keep.txt", "keep");
    // Removing a must delete this link itself; descending through it would empty the target
    // folder.
    ASSERT_EQ(symlink((root + "/target").c_str(), (save + "a/b/link").c_str()), 0);
    Call("directory_destroy", {S("a")});
    EXPECT_FALSE(iotest::Exists(save + "a"));
    EXPECT_EQ(iotest::ReadFile(root + "/target/keep.txt"), "keep");
    EXPECT_EQ(Num("directory_exists", {S("a")}), 0);
}

TEST_F(FilesTest, TemporaryDirectoriesCountUpWithinTheSecond)
{
    setenv("TMPDIR", (root + "/tmp").c_str(), 1);
    ASSERT_EQ(mkdir((root + "/tmp").c_str(), 0777), 0);
    // Characters that could change the path become underscores: the two dots and the slash give
    // ___, and My/Game gives My_Game.
    TempDirectory_Create("../My/Game");
    const std::string first = TempDirectory_Get();
    TempDirectory_Create("../My/Game");
    const std::string second = TempDirectory_Get();
    // Done before the next ASSERT, which would leave the function and keep TMPDIR set for later
    // tests.
    unsetenv("TMPDIR");
    ASSERT_EQ(first.rfind(root + "/tmp/___My_Game.", 0), 0u) << first;
    EXPECT_EQ(first.back(), '/');
    const long long a = std::atoll(first.substr(first.rfind('.') + 1).c_str());
    const long long b = std::atoll(second.substr(second.rfind('.') + 1).c_str());
    // The second folder must get a new number although it may fall in the same second; the upper
    // bound allows for the clock moving on between the calls.
    EXPECT_GE(b, a + 1);
    EXPECT_LE(b, a + 2);
    struct stat st;
    ASSERT_EQ(stat(second.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Scripts may write there: the folder is allow-listed.
    const int buf = MakeBuffer("t");
    Call("buffer_save", {Buf(buf), S((second + "f.bin").c_str())});
    EXPECT_EQ(iotest::ReadFile(second + "f.bin"), "t");
    // f.bin is still inside, so removal has to take the contents along.
    TempDirectory_Remove();
    EXPECT_FALSE(iotest::Exists(second));
}

TEST_F(FilesTest, ParametersAndEnvironment)
{
    static const char* const kArgs[] = {"-game", "x.win"};
    static const FileParameterSource source{.count = [] { return 2; }, .parameter = [](int32_t n) { return kArgs[n]; }};
    File_SetParameterSource(&source);
    EXPECT_EQ(Num("parameter_count", {}), 2);
    EXPECT_EQ(Str("parameter_string", {N(1)}), "x.win");
    // The source indexes kArgs without a check, so -1 and 2, one past the end, must be stopped
    // before it is asked.
    EXPECT_EQ(Str("parameter_string", {N(-1)}), "");
    EXPECT_EQ(Str("parameter_string", {N(2)}), "");
    File_SetParameterSource(nullptr);
    setenv("VANTOR_TEST_VALUE", "v1", 1);
    EXPECT_EQ(Str("environment_get_variable", {S("VANTOR_TEST_VALUE")}), "v1");
    EXPECT_EQ(Str("environment_get_variable", {S("VANTOR_TEST_UNSET_VALUE")}), "");
}

// ---------------------------------------------------------------------------
TEST_F(FilesTest, IniTextsOfThePart)
{
    struct Row { std::string text; std::string canonical; };
    // A quoted value ends at its closing quote and the rest of the line is dropped; an unquoted
    // one ends at ; and loses trailing blanks. Empty values and keys ahead of the first section
    // vanish. The first of two equal keys wins, and a repeated section is skipped whole, so z is
    // gone. A line without = runs into the next, giving a key with a line break in it. A lone \r
    // ends a line too, and a header without ] yields nothing.
    const std::vector<Row> rows = {
        {"[a]\r\nx=1\r\ny = \"two words\" ;c\r\nz='q' rest\r\nw=v ; note\r\n",
         "[a]\r\nx=\"1\"\r\ny=\"two words\"\r\nz=\"q\"\r\nw=\"v\"\r\n"},
        {"[a]\nempty=\nblank=   \nk=1\n", "[a]\r\nk=\"1\"\r\n"},
        {"top=1\n[s]\nx=1\nx=2\n", "[s]\r\nx=\"1\"\r\n"},
        {"[s]\nx=1\n[t]\ny=2\n[s]\nz=3\n", "[s]\r\nx=\"1\"\r\n[t]\r\ny=\"2\"\r\n"},
        {"[s]\nline without\nk=v\n", "[s]\r\nline without\nk=\"v\"\r\n"},
        {"[s]\n# note\n[b]\nk=1", "[s]\r\n[b]\r\nk=\"1\"\r\n"},
        {"\xEF\xBB\xBF[m]\rk=1\r; c\r[n]\rj=2", "[m]\r\nk=\"1\"\r\n[n]\r\nj=\"2\"\r\n"},
        {"[unclosed\nk=1", ""},
    };
    for (const Row& r : rows) {
        CIniFile ini(r.text.data(), r.text.size());
        EXPECT_EQ(ini.Serialise(), r.canonical) << r.text;
        // Serialise, parse, serialise is a fixed point.
        const std::string once = ini.Serialise();
        CIniFile again(once.data(), once.size());
        EXPECT_EQ(again.Serialise(), once);
    }
    CIniFile repeated("[s]\nx=1\n[s]\ny=2\n", 17);
    EXPECT_NE(repeated.FindSection("s"), nullptr);
    EXPECT_EQ(repeated.FindKey("s", "y"), nullptr);
}

TEST_F(FilesTest, IniBuiltins)
{
    // No INI is open, so reading, writing and deleting each throw a text of their own, but closing
    // just returns an empty string.
    EXPECT_EQ(Error("ini_read_string", {S("a"), S("b"), S("c")}), "Trying to read from undefined INI file");
    EXPECT_EQ(Error("ini_write_real", {S("a"), S("b"), N(1)}), "Trying to write to undefined INI file");
    EXPECT_EQ(Error("ini_section_delete", {S("a")}), "Trying to change undefined INI file");
    EXPECT_EQ(Str("ini_close", {}), "");
    Call("ini_open_from_string", {S("[s]\nn=12abc\n")});
    EXPECT_EQ(Num("ini_read_real", {S("s"), S("n"), N(0)}), 12);
    EXPECT_EQ(Num("ini_read_real", {S("s"), S("missing"), N(3)}), 3);
    EXPECT_EQ(Str("ini_read_string", {S("s"), S("missing"), N(4)}), "4");
    Call("ini_write_real", {S("s"), S("r"), N(1)});
    Call("ini_write_string", {S("s"), S("e"), S("")});
    EXPECT_EQ(Num("ini_key_exists", {S("s"), S("r")}), 1);
    // ini_close returns the text. A real is written with six decimals, and an empty value set with
    // ini_write_string is kept, unlike one that was parsed, which is dropped.
    EXPECT_EQ(Str("ini_close", {}), "[s]\r\nn=\"12abc\"\r\nr=\"1.000000\"\r\ne=\"\"\r\n");

    Call("ini_open", {S("cfg/game.ini")});
    Call("ini_write_string", {S("video"), S("w"), S("640")});
    EXPECT_FALSE(iotest::Exists(save + "cfg/game.ini"));
    // This section and key are a command and not data: the value NOW saves at once, later does
    // not, and the pair does not appear in the saved text.
    Call("ini_write_string", {S("SYSTEM_COMMAND"), S("INI_FILE_FLUSH"), S("later")});
    EXPECT_FALSE(iotest::Exists(save + "cfg/game.ini"));
    Call("ini_write_string", {S("SYSTEM_COMMAND"), S("INI_FILE_FLUSH"), S("NOW")});
    EXPECT_EQ(iotest::ReadFile(save + "cfg/game.ini"), "[video]\r\nw=\"640\"\r\n");
    Call("ini_key_delete", {S("video"), S("w")});
    Call("ini_write_string", {S("audio"), S("v"), S("1")});
    // Deleting its last key leaves the section itself in place.
    EXPECT_EQ(Num("ini_section_exists", {S("video")}), 1);
    Call("ini_section_delete", {S("video")});
    Call("ini_close", {});
    EXPECT_EQ(iotest::ReadFile(save + "cfg/game.ini"), "[audio]\r\nv=\"1\"\r\n");
    Call("ini_open", {S("")});   // nothing at all
    EXPECT_EQ(Error("ini_key_exists", {S("a"), S("b")}), "Trying to read from undefined INI file");
}

// Generated files of the common subset, read by python's configparser.
TEST_F(FilesTest, IniAgreesWithConfigparser)
{
    std::mt19937 rng(3);
    auto word = [&](int n) {
        std::string w;
        for (int i = 0; i < n; ++i) w += (char)('a' + rng() % 26);
        return w;
    };
    for (int file = 0; file < 20; ++file) {
        std::string text;
        const int sections = 1 + (int)(rng() % 4);
        for (int s = 0; s < sections; ++s) {
            // The index at the end keeps section names distinct, and the keys get theirs in the
            // same way. Repeats must not occur: configparser with strict=False merges them and
            // lets the last win, while CIniFile takes the first.
            text += (rng() % 2 ? "[" : "\n[") + word(1 + s) + "_" + std::to_string(s) + "]\n";
            const int keys = (int)(rng() % 5);
            for (int k = 0; k < keys; ++k) {
                if (rng() % 4 == 0) text += (rng() % 2 ? "# " : "; ") + word(5) + "\n";
                // Values are two words and so not empty, which CIniFile would drop. The comment
                // needs the blank before ; because configparser recognises inline comments only
                // after white space.
                text += word(3) + std::to_string(k) + (rng() % 2 ? " = " : "=") + word(1 + rng() % 6) + " " + word(2) +
                        (rng() % 3 == 0 ? " ; trailing" : "") + "\n";
            }
        }
        iotest::WriteFile(root + "/gen.ini", text);
        // Python prints what it parsed in the form Serialise uses: quoted values and \r\n.
        // Interpolation is off and optionxform is str, so values and key names come out unchanged.
        const std::string python = iotest::Run(
            "/usr/bin/python3 -c \"import configparser,sys\n"
            "c=configparser.ConfigParser(interpolation=None,strict=False,comment_prefixes=('#',';'),inline_comment_prefixes=('#',';'))\n"
            "c.optionxform=str\nc.read(sys.argv[1])\n"
            "for s in c.sections():\n  sys.stdout.write('['+s+']\\r\\n')\n"
            "  for k,v in c.items(s): sys.stdout.write(k+'=\\\"'+v+'\\\"\\r\\n')\" '" + root + "/gen.ini'");
        CIniFile ini(text.data(), text.size());
        EXPECT_EQ(ini.Serialise(), python) << text;
    }
}

// ---------------------------------------------------------------------------
TEST_F(FilesTest, CsvCasesOfThePart)
{
    struct Row { std::string text; std::vector<std::vector<std::string>> records; };
    // A missing final line ending is fine and blank lines make no record. Inside quotes, commas
    // and line breaks are data and a doubled quote is one quote; quotes may also open in
    // mid-field, so ab"c,d" is abc,d. A NUL ends the text, which leaves only a.
    const std::vector<Row> rows = {
        {"a,b,c\r\n1,2,3\r\n", {{"a", "b", "c"}, {"1", "2", "3"}}},
        {"a,b,c\r\n1,2,3", {{"a", "b", "c"}, {"1", "2", "3"}}},
        {"a\n\nb\n", {{"a"}, {"b"}}},
        {"\"x,\"\"y\"\"\nz\",2\n", {{"x,\"y\"\nz", "2"}}},
        {"ab\"c,d\"\n", {{"abc,d"}}},
        {"\r\n\n\r", {}},
        {"\xEF\xBB\xBFk,v\n", {{"k", "v"}}},
        {std::string("a\0b,c\n", 6), {{"a"}}},
    };
    for (const Row& r : rows) {
        const std::string name = "t.csv";
        iotest::WriteFile(save + name, r.text);
        const RValue g = Call("load_csv", {S(name.c_str())});
        // The result is a grid reference even when nothing was loaded; index -1 then tells the
        // failure.
        ASSERT_EQ(RValue_RefTag(&g), REFTAG_DS_GRID);
        const int id = RValue_RefIndex(&g);
        if (r.records.empty()) {
            EXPECT_EQ(id, -1) << r.text;
            continue;
        }
        CDsGrid* grid = g_Ds.grids.Get(id);
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(grid->width, (int)r.records[0].size());
        EXPECT_EQ(grid->height, (int)r.records.size());
        for (size_t y = 0; y < r.records.size(); ++y)
            for (size_t x = 0; x < r.records[y].size(); ++x)
                EXPECT_EQ(Text(*grid->Cell((int)x, (int)y)), r.records[y][x]) << r.text;
    }
    iotest::WriteFile(save + "ragged.csv", "a,b\n1,2,3\n4\n");
    CDsGrid* grid = g_Ds.grids.Get(RValue_RefIndex(&(const RValue&)Call("load_csv", {S("ragged.csv")})));
    ASSERT_NE(grid, nullptr);
    // The first record sets the width at 2, so the 3 of the second is dropped, and the missing
    // second field of 4 leaves its cell untouched.
    EXPECT_EQ(grid->width, 2);
    EXPECT_EQ(Text(*grid->Cell(1, 1)), "2");
    EXPECT_EQ(grid->Cell(1, 2)->kind, (uint32_t)VALUE_NUMBER);   // the grid's initial value
    EXPECT_EQ(RValue_RefIndex(&(const RValue&)Call("load_csv", {S("none.csv")})), -1);
    EXPECT_EQ(Error("load_csv", {N(1)}), "load_csv - parameter should be a filename");
}

TEST_F(FilesTest, CsvAgreesWithPythonCsv)
{
    std::mt19937 rng(11);
    for (int file = 0; file < 30; ++file) {
        std::string text;
        const int records = 1 + (int)(rng() % 6), width = 1 + (int)(rng() % 4);
        for (int r = 0; r < records; ++r) {
            for (int f = 0; f < width; ++f) {
                if (f) text += ',';
                std::string field;
                for (int i = 0, n = (int)(rng() % 6); i < n; ++i) {
                    // The pool has 7 characters and a closing NUL; % 7 leaves the NUL out, which
                    // would end the text for Csv_Parse.
                    const char pool[] = "ab1 ,\"\n";
                    field += pool[rng() % 7];
                }
                // Quotes are required round a comma, quote or line break; about one in three of
                // the other fields gets them as well, to cover needless quoting.
                const bool quoted = field.find_first_of(",\"\n") != std::string::npos || rng() % 3 == 0;
                if (quoted) {
                    std::string q = "\"";
                    for (char c : field) q += c == '"' ? std::string("\"\"") : std::string(1, c);
                    text += q + "\"";
                } else {
                    // An empty field without quotes could leave a blank line at width 1, which
                    // Csv_Parse skips but Python returns as an empty row, so x is written.
                    text += field.empty() ? "x" : field;
                }
            }
            text += rng() % 2 ? "\r\n" : "\n";
        }
        iotest::WriteFile(root + "/gen.csv", text);
        // Character 30 separates fields and 31 ends a record, as neither occurs in the data.
        // newline='' keeps Python from translating line endings before the csv module sees them.
        const std::string python = iotest::Run(
            "/usr/bin/python3 -c \"import csv,sys\n"
            "for row in csv.reader(open(sys.argv[1],newline='')): sys.stdout.write(chr(30).join(row)+chr(31))\" '" + root + "/gen.csv'");
        std::string ours;
        for (const auto& record : Csv_Parse(text.data(), text.size())) {
            for (size_t i = 0; i < record.size(); ++i) ours += (i ? std::string(1, (char)30) : std::string()) + record[i];
            ours += (char)31;
        }
        EXPECT_EQ(ours, python) << text;
    }
}
