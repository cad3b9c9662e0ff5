// Zip archives against python3's zipfile and the unzip command: extraction
// (synchronous and asynchronous), the zip-slip refusals with nothing written
// outside the destination, damaged archives, and archives built by zip_save.
#include "tests/IO/IOFixture.h"
#include "Files/Host/Jobs.h"
#include <chrono>
#include <dirent.h>
#include <set>
#include <thread>

namespace {
struct Event72 { int id; int status; };
// A function-level static shared by the event hook and the tests. SetUp empties it, and tests
// clear it again before starting another request.
std::vector<Event72>& Events()
{
    static std::vector<Event72> events;
    return events;
}
// Looks up a number by its text key and gives -999 when the map or the key is missing, a result
// that no test expects.
double MapNumber(int map, const char* key)
{
    CDsMap* m = DsMap_Get(map);
    if (!m) return -999;
    RValue k;
    k.flags = 0;
    k.kind = VALUE_UNDEFINED;
    RValue_InitString(&k, key);
    DsMapEntry* e = m->Find(&k);
    ValueFree(&k);
    return e ? RValue_ToReal(&e->value) : -999;
}
// Copies what is needed out of the map and then destroys it, also for events other than 72, since
// the mapDestroy hook is left null.
void Capture(int event, int map)
{
    if (event == 72) Events().push_back({(int)MapNumber(map, "id"), (int)MapNumber(map, "status")});
    if (map >= 0) DsMap_Destroy(map);
}

// Every regular file and link under a folder (relative names).
void Walk(const std::string& root, const std::string& rel, std::set<std::string>& out)
{
    DIR* d = opendir((root + rel).c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st;
        const std::string path = root + rel + n;
        // lstat does not follow links, so a link to a folder is listed by name and not walked
        // into.
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) Walk(root, rel + n + "/", out);
        else out.insert(rel + n);
    }
    closedir(d);
}

class ZipTest : public IOTest {
protected:
    JobManager* m_jobs = nullptr;
    JobManager* m_savedJobs = nullptr;
    void SetUp() override
    {
        IOTest::SetUp();
        File_InitFunctions();
        // The global job manager is swapped for one owned by the test, and TearDown puts the old
        // one back.
        m_savedJobs = g_pJobManager;
        m_jobs = new JobManager;
        m_jobs->Init(2);
        g_pJobManager = m_jobs;
        Events().clear();
        // Static because only the address is handed over, so the hooks outlive the test that set
        // them.
        static const AsyncHooks hooks{.perform = Capture, .mapCreate = nullptr, .progressMap = nullptr, .mapDestroy = nullptr, .bufferFree = nullptr};
        AsyncEvents_SetHooks(&hooks);
    }
    void TearDown() override
    {
        // With n = 0 the waiting loop is skipped and just the 20 closing passes run. This comes
        // before the base teardown and the shutdown of the job threads, so finished requests are
        // delivered while both still exist.
        Pump(0);
        IOTest::TearDown();
        m_jobs->Shutdown();
        g_pJobManager = m_savedJobs;
    }
    // Runs request passes (and the main-thread jobs) until n events came.
    void Pump(size_t n)
    {
        // Gives up after 5000 passes of at least 1 ms each, about five seconds, so a lost event
        // ends in a failed count in the test and not in a hang.
        for (int i = 0; i < 5000 && Events().size() < n; ++i) {
            AsyncEvents_Process();
            m_jobs->RunMainThreadJobs(1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Extra passes after the n-th event let a surplus one arrive, so a test that expects
        // exactly one event also notices a duplicate.
        for (int i = 0; i < 20; ++i) {
            AsyncEvents_Process();
            m_jobs->RunMainThreadJobs(1000);
        }
    }
    // A zip made by python: entries as (name, bytes, unix mode or 0).
    void MakeZip(const std::string& path, const std::vector<std::tuple<std::string, std::string, int>>& entries)
    {
        std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n";
        for (size_t i = 0; i < entries.size(); ++i) {
            iotest::WriteFile(root + "/entry" + std::to_string(i), std::get<1>(entries[i]));
            const std::string name = std::get<0>(entries[i]);
            std::string quoted;
            // The name goes into a Python string literal, where a single backslash would start an
            // escape; doubling it keeps names such as ..\x intact.
            for (char c : name) quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
            script += "i=zipfile.ZipInfo('" + quoted + "')\n";
            // The upper 16 bits of external_attr hold the Unix mode, so 040755 becomes 16877<<16.
            // Mode 0 leaves the attribute alone.
            if (std::get<2>(entries[i])) script += "i.external_attr=" + std::to_string(std::get<2>(entries[i])) + "<<16\n";
            script += "i.compress_type=zipfile.ZIP_DEFLATED\nz.writestr(i,open(sys.argv[1]+'.d" + std::to_string(i) +
                      "','rb').read())\n";
            // The script finds its data as the archive path plus .d and the entry number, so these
            // files sit beside the archive until they are removed below.
            iotest::WriteFile(path + ".d" + std::to_string(i), std::get<1>(entries[i]));
        }
        script += "z.close()\n";
        iotest::WriteFile(root + "/make.py", script);
        int status = 0;
        iotest::Run("/usr/bin/python3 '" + root + "/make.py' '" + path + "'", &status);
        // ASSERT_EQ leaves only this helper; the calling test records the failure and carries on.
        ASSERT_EQ(status, 0);
        for (size_t i = 0; i < entries.size(); ++i) std::remove((path + ".d" + std::to_string(i)).c_str());
    }
    std::set<std::string> Tree()
    {
        std::set<std::string> files;
        Walk(root + "/", "", files);
        return files;
    }
};
} // namespace

TEST_F(ZipTest, UnzipWritesFilesAndSkipsFolders)
{
    MakeZip(save + "a.zip", {{"a.txt", "alpha", 0}, {"dir/", "", 040755}, {"dir/b.txt", "beta", 0}});
    // The result is 3 although only two files are written: the folder entry counts as well.
    EXPECT_EQ(Real(Call("zip_unzip", {S("a.zip"), S("out")})), 3);
    EXPECT_EQ(iotest::ReadFile(save + "out/a.txt"), "alpha");
    EXPECT_EQ(iotest::ReadFile(save + "out/dir/b.txt"), "beta");
    EXPECT_EQ(Real(Call("zip_unzip", {S("missing.zip"), S("out")})), 0);
    EXPECT_TRUE(Logged("Unable to open"));
    iotest::WriteFile(save + "not.zip", "this is no archive");
    EXPECT_EQ(Real(Call("zip_unzip", {S("not.zip"), S("out")})), 0);
}

TEST_F(ZipTest, SuspiciousEntriesAreRefusedAndNothingLeavesTheDestination)
{
    ASSERT_EQ(mkdir((root + "/outside").c_str(), 0777), 0);
    ASSERT_TRUE(FileSystem_CreateDirectories((save + "dest").c_str()));
    // A link inside the destination that leads outside it. The entry escape/x has no dots and no
    // leading slash, so checking the name alone would not stop it.
    ASSERT_EQ(symlink((root + "/outside").c_str(), (save + "dest/escape").c_str()), 0);
    // Covers parent steps with either separator and with both mixed, absolute paths, a drive
    // letter and the link made above.
    const std::vector<std::string> names = {"../x", "a/../../x", "..\\x", "sub\\..\\..\\x", "sub/..\\../x",
                                            "/abs", "\\abs", "C:\\x", "escape/x"};
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        // The log is emptied on each round, so that the message found below belongs to this entry
        // and not to an earlier one.
        iotest::Lines().clear();
        const std::set<std::string> before = Tree();
        MakeZip(root + "/evil.zip", {{n, "EVIL", 0}, {"ok.txt", "fine", 0}});
        iotest::WriteFile(save + "evil.zip", iotest::ReadFile(root + "/evil.zip"));
        // The refused entry is still counted, and the good entry after it is still unpacked.
        EXPECT_EQ(Real(Call("zip_unzip", {S("evil.zip"), S("dest")})), 2);
        EXPECT_TRUE(Logged("UNZIP: Suspicious zip entry file will be ignored: ")) << n;
        EXPECT_EQ(iotest::ReadFile(save + "dest/ok.txt"), "fine");
        std::set<std::string> after = Tree();
        for (const std::string& f : after)
            if (!before.count(f)) {
                // Besides the destination, new files may only be the archive, its copy in the save
                // area and what MakeZip leaves behind.
                EXPECT_TRUE(f.rfind("data/MyGame/dest/", 0) == 0 || f == "data/MyGame/evil.zip" || f == "evil.zip" ||
                            f == "make.py" || f.rfind("entry", 0) == 0) << f;
            }
        EXPECT_FALSE(iotest::Exists(root + "/outside/x"));
    }
    // A symbolic-link entry.
    MakeZip(save + "link.zip", {{"ln", "/etc/passwd", 0120777}});
    iotest::Lines().clear();
    Call("zip_unzip", {S("link.zip"), S("dest")});
    EXPECT_TRUE(Logged("Suspicious zip entry"));
    EXPECT_FALSE(iotest::Exists(save + "dest/ln"));
}

// A stored entry whose data no longer matches its CRC writes nothing.
TEST_F(ZipTest, DamagedEntriesWriteNothing)
{
    const std::string payload(5000, 'z');
    iotest::WriteFile(root + "/p.bin", payload);
    // Stored without compression, so the payload appears in the archive as it is and one byte can
    // be changed without touching any header.
    iotest::Run("/usr/bin/python3 -c \"import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_STORED)\n"
                "z.write(sys.argv[2],'p.bin')\nz.close()\" '" + save + "crc.zip' '" + root + "/p.bin'");
    std::string bytes = iotest::ReadFile(save + "crc.zip");
    // A run of 100 finds the payload itself, since a lone z could also turn up elsewhere in the
    // archive.
    const size_t at = bytes.find(std::string(100, 'z'));
    ASSERT_NE(at, std::string::npos);
    bytes[at + 10] = 'y';
    iotest::WriteFile(save + "crc.zip", bytes);
    // As with refused entries, the damaged one is counted in the result, so the missing file is
    // the real check.
    EXPECT_EQ(Real(Call("zip_unzip", {S("crc.zip"), S("bad")})), 1);
    EXPECT_FALSE(iotest::Exists(save + "bad/p.bin"));
}

TEST_F(ZipTest, SavedArchivesPassUnzipAndPythonAndReportTheirStatus)
{
    // One source lies in the save area and the other in the program folder; both are named by
    // relative path.
    iotest::WriteFile(save + "one.txt", "first file");
    iotest::WriteFile(prog + "/two.bin", std::string(70000, 'q') + "end");
    // 12 is outside the valid levels. It is logged, but the returned object stays usable for the
    // rest of the test.
    RValue z = Call("zip_create", {N(12)});
    EXPECT_TRUE(Logged("zip_create() - compression level must be between 0 and 9"));
    Call("zip_add_file", {z, S("docs/one.txt"), S("one.txt")});
    Call("zip_add_file", {z, S("two.bin"), S("two.bin")});
    Call("zip_add_file", {z, S("two.bin"), S("one.txt")});          // same name: left out
    const int id = (int)Real(Call("zip_save", {z, S("made/out.zip")}));
    EXPECT_GE(id, 0);
    // These calls come before Pump, while the save still counts as in progress; both a second save
    // and a new entry must be refused.
    EXPECT_EQ(Error("zip_save", {z, S("again.zip")}), "zip_save() - can't trigger save as a save of the specified zip file is currently in progress");
    EXPECT_EQ(Error("zip_add_file", {z, S("x"), S("y")}), "zip_add_file() - can't add new file as specified zip file is currently being saved");
    Pump(1);
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events()[0].id, id);
    EXPECT_EQ(Events()[0].status, 0);
    int status = -1;
    const std::string test = iotest::Run("unzip -t '" + save + "made/out.zip' 2>&1", &status);
    EXPECT_EQ(status, 0) << test;
    // two.bin has 70000 + 3 = 70003 bytes. Had the duplicate name replaced it, the listing would
    // show the 10 bytes of one.txt.
    EXPECT_EQ(iotest::Run("/usr/bin/python3 -c \"import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\n"
                          "print(sorted((i.filename,len(z.read(i))) for i in z.infolist()))\" '" + save + "made/out.zip'"),
              "[('docs/one.txt', 10), ('two.bin', 70003)]\n");

    // A source that does not exist: status -1, no archive.
    Events().clear();
    RValue y = Call("zip_create", {});
    // A missing source is not reported here; it shows only in the status of the save's event.
    Call("zip_add_file", {y, S("a"), S("none.txt")});
    const int id2 = (int)Real(Call("zip_save", {y, S("never.zip")}));
    Pump(1);
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events()[0].id, id2);
    EXPECT_EQ(Events()[0].status, -1);
    EXPECT_FALSE(iotest::Exists(save + "never.zip"));
    RValue empty = Call("zip_create", {});
    // Nothing to save: the call returns 0 and no file appears.
    EXPECT_EQ(Real(Call("zip_save", {empty, S("empty.zip")})), 0);
    EXPECT_FALSE(iotest::Exists(save + "empty.zip"));
    EXPECT_EQ(Error("zip_add_file", {N(1), S("x"), S("y")}), "zip_add_file() - first argument should be zip file object");
}

// Archives made by the zip command unpack asynchronously; event 72 follows
// the last file written.
TEST_F(ZipTest, AsyncUnzipOfZipCommandArchive)
{
    ASSERT_EQ(mkdir((root + "/src").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((root + "/src/dir").c_str(), 0777), 0);
    iotest::WriteFile(root + "/src/a.txt", "alpha");
    iotest::WriteFile(root + "/src/dir/b.txt", std::string(100000, 'b'));
    int status = -1;
    // Run from inside src so that the stored names are relative; with -r the archive also gets an
    // entry for the folder dir/.
    iotest::Run("cd '" + root + "/src' && zip -q -r '" + save + "cmd.zip' a.txt dir", &status);
    ASSERT_EQ(status, 0);
    const int id = (int)Real(Call("zip_unzip_async", {S("cmd.zip"), S("async")}));
    EXPECT_GE(id, 0);
    Pump(1);
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events()[0].id, id);
    EXPECT_EQ(Events()[0].status, 0);
    EXPECT_EQ(iotest::ReadFile(save + "async/a.txt"), "alpha");
    EXPECT_EQ(iotest::ReadFile(save + "async/dir/b.txt"), std::string(100000, 'b'));

    Events().clear();
    // A missing archive still yields a request id, and the failure arrives as that id's event with
    // status -1.
    const int missing = (int)Real(Call("zip_unzip_async", {S("nothing.zip"), S("x")}));
    Pump(1);
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events()[0].id, missing);
    EXPECT_EQ(Events()[0].status, -1);

    // Only folders: status 0 and the request goes.
    Events().clear();
    // Nothing is written for this archive, so completion cannot hang on a last file; the event
    // still has to come.
    MakeZip(save + "dirs.zip", {{"d/", "", 040755}});
    Call("zip_unzip_async", {S("dirs.zip"), S("y")});
    Pump(1);
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events()[0].status, 0);

    // The group is opened only to provoke the refusal and is not ended here.
    Call("buffer_async_group_begin", {S("g")});
    EXPECT_EQ(Error("zip_unzip_async", {S("cmd.zip"), S("z")}),
              "zip_unzip_async() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
}
