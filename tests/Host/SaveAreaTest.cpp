// The save-area gate: what each kind of script file name resolves to, or
// that it is refused, and the small file services built on it.
#include "Files/Host/FileSystem.h"
#include "Files/Host/Log.h"
#include "Platform/MemoryManager.h"
#include "tests/support/SaveAreaSandbox.h"
#include "tests/support/TestFolder.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
// Checks the gate that turns a script's file name into a real path, using a throwaway folder tree
// on disk with separate data, working, program and outside folders. The fixture enters that tree
// and installs a log callback that appends to g_lines; the tests then resolve names and compare
// the resulting path, the return code and the logged text. The save area and the allow lists are
// process-wide state, so setup and teardown bracket each test.
std::vector<std::string> g_lines;
void captureLine(const char* line) { g_lines.emplace_back(line); }


class SaveAreaTest : public ::testing::Test {
protected:
    std::string root, data, work, prog, prefix, oldCwd;

    void SetUp() override
    {
        // The old working directory is kept because the test moves into the tree, and teardown has
        // to leave it again before deleting it.
        oldCwd = TestFolder_Cwd();
        ASSERT_FALSE(oldCwd.empty());
        root = TestFolder_Make("savearea");
        ASSERT_FALSE(root.empty());
        data = root + "/data";
        work = root + "/work";
        prog = root + "/prog";
        for (const std::string& d : {data, work, prog, root + "/tmp", root + "/docs", root + "/outside"})
            ASSERT_EQ(mkdir(d.c_str(), 0777), 0);
        // The prefix checked below must start with this folder, so the variable is set before the
        // save area is entered and its prefix is read.
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        ASSERT_EQ(chdir(work.c_str()), 0);
        SaveAreaSandbox_Enter(prog);
        prefix = data + "/MyGame/";
        ASSERT_EQ(std::string(SavePrePend_Get()), prefix);
        // Tests place links and folders directly under the prefix, which needs the folder to exist
        // already.
        ASSERT_TRUE(FileSystem_CreateDirectories(prefix.c_str()));
        g_lines.clear();
        LogCapture_Set(captureLine);
    }

    void TearDown() override
    {
        // The log callback is taken out first, so nothing printed during the cleanup reaches
        // g_lines.
        LogCapture_Set(nullptr);
        ASSERT_EQ(chdir(oldCwd.c_str()), 0);
        std::string cmd = "rm -rf '" + root + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        FileSystem_SetProgramDirectory(nullptr);
        FileSystem_SetGameFile(nullptr);
        SaveArea_Reset();
    }

    // Returns the resolved path, or empty text on refusal. The buffer starts uninitialised, so
    // this relies on the gate writing a terminator even when it refuses. The return code is handed
    // on if the caller passes rc.
    static std::string resolve(const std::string& name, int* rc = nullptr)
    {
        char out[kFilePathCapacity];
        const int r = FileSystem_ResolveSavePath(out, name.c_str());
        if (rc) *rc = r;
        return out;
    }

    bool printed(const std::string& text) const
    {
        for (const std::string& l : g_lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

// Just the fixed start of the message, so a substring search finds a refusal whatever name follows
// it.
const char kRefusal[] = "Error! not allowing file operation with filename '";
} // namespace

TEST_F(SaveAreaTest, NamesResolveIntoTheSaveAreaOrAreRefused)
{
    // Links inside the save area: one out of it, one dangling out of it, one
    // to a folder inside it.
    ASSERT_EQ(symlink((root + "/outside").c_str(), (prefix + "out").c_str()), 0);
    // The target none.txt is never created. The link must therefore be judged by where it points;
    // a check that needs an existing target would miss it.
    ASSERT_EQ(symlink((root + "/outside/none.txt").c_str(), (prefix + "dangle.txt").c_str()), 0);
    ASSERT_EQ(mkdir((prefix + "real").c_str(), 0777), 0);
    ASSERT_EQ(symlink((prefix + "real").c_str(), (prefix + "in").c_str()), 0);
    // The flag separates a folder entry from a file entry: with true, tmp/sub/x below the folder
    // is accepted, while tmpx/y, which merely shares the leading text, is not.
    PathList_Add(g_WriteAllowList, (root + "/tmp").c_str(), true);
    // Listed with backslashes, yet the case below asks for it with forward slashes, so separators
    // must not affect the match. With false just this one file is admitted, and other.txt beside
    // it is refused.
    PathList_Add(g_WriteAllowList, (root + "\\docs\\chosen.txt").c_str(), false);

    const struct {
        std::string name;
        std::string expected;   // empty: refused
    } cases[] = {
        {"save.txt", prefix + "save.txt"},
        {"sub/level.ini", prefix + "sub/level.ini"},
        {"sub\\level.ini", prefix + "sub/level.ini"},
        {"./a/./b.txt", prefix + "a/b.txt"},
        {work + "/abs.txt", prefix + "abs.txt"},                  // under the working directory
        {work + "\\deep\\abs.txt", prefix + "deep/abs.txt"},
        {prog + "/from-program.dat", prefix + "from-program.dat"}, // under the program folder
        {prefix + "already.txt", prefix + "already.txt"},          // already in the save area
        {"/etc/passwd", ""},                                       // absolute elsewhere
        {"../../escape.txt", ""},                                  // climbs out of the save area
        {"../MyGame/back-in.txt", prefix + "back-in.txt"},
        {"out/evil.txt", ""},                                      // link out of the save area
        {"dangle.txt", ""},                                        // dangling link out of it
        {"in/ok.txt", prefix + "real/ok.txt"},                     // link that stays inside
        {root + "/tmp/scratch.bin", root + "/tmp/scratch.bin"},    // the temporary directory
        {root + "/tmp/sub/x", root + "/tmp/sub/x"},
        {root + "/tmpx/y", ""},                                    // not below the temporary directory
        {root + "/docs/chosen.txt", root + "/docs/chosen.txt"},    // allow-listed dialog file
        {root + "/docs/CHOSEN.txt", ""},                           // letter case matters here
        {root + "/docs/other.txt", ""},
        {work + "x/sibling.txt", ""},                              // a sibling folder, not the working one
    };
    // Path, return code and log must agree for each name. For "sub\level.ini" that means the
    // prefix plus sub/level.ini, code 0 and no refusal line; for "/etc/passwd" it means empty
    // text, -1 and a refusal line.
    for (const auto& c : cases) {
        g_lines.clear();
        int rc = 0;
        const std::string got = resolve(c.name, &rc);
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(rc, c.expected.empty() ? -1 : 0) << c.name;
        EXPECT_EQ(printed(kRefusal), c.expected.empty()) << c.name;
    }
}

TEST_F(SaveAreaTest, RefusalNamesTheCombinedPath)
{
    resolve("/etc/passwd");
    // One refusal gives exactly one log line, and an absolute name appears in it as given, without
    // the save prefix in front.
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], "Error! not allowing file operation with filename '/etc/passwd'.\n");
}

TEST_F(SaveAreaTest, EmptyNameIsRefusedSilently)
{
    int rc = 0;
    EXPECT_EQ(resolve("", &rc), "");
    EXPECT_EQ(rc, -1);
    // The buffer begins with other text to show that a null name still leaves an empty string
    // behind, not the old content.
    char out[16] = "junk";
    EXPECT_EQ(FileSystem_ResolveSavePath(out, nullptr), -1);
    EXPECT_EQ(out[0], 0);
    EXPECT_TRUE(g_lines.empty());
}

TEST_F(SaveAreaTest, RedirectOfAnAllowListedPathIsAnnounced)
{
    // Even with the working directory allow-listed, a file in it is moved to the save area.
    // Because the caller had permission for the original path, the move is logged; a plain
    // relative name lands there without a message.
    PathList_Add(g_WriteAllowList, work.c_str(), true);
    EXPECT_EQ(resolve(work + "/listed.txt"), prefix + "listed.txt");
    EXPECT_TRUE(printed("Warning! Save location - redirected to: '" + prefix + "listed.txt'\n"));
    g_lines.clear();
    EXPECT_EQ(resolve("plain.txt"), prefix + "plain.txt");
    EXPECT_TRUE(g_lines.empty());
}

TEST_F(SaveAreaTest, SandboxOffPassesPathsAsTheyAre)
{
    // With the sandbox off absolute paths stay as they are, but relative names still go below the
    // save prefix.
    SaveArea_SetSandbox(false);
    EXPECT_EQ(resolve(root + "/outside/free.txt"), root + "/outside/free.txt");
    EXPECT_EQ(resolve(work + "/w.txt"), work + "/w.txt");
    EXPECT_EQ(resolve("rel.txt"), prefix + "rel.txt");
    SaveArea_SetWallpaperMode(true);   // a live wallpaper keeps the sandbox on
    EXPECT_EQ(resolve(root + "/outside/free.txt"), "");
    SaveArea_SetWallpaperMode(false);
}

TEST_F(SaveAreaTest, BeforeTheHeaderAbsolutePathsAreRefusedAndNamesStayInTheWorkingDirectory)
{
    SaveArea_Reset();   // no save-folder name yet: the prefix is empty
    EXPECT_STREQ(SavePrePend_Get(), "");
    EXPECT_EQ(resolve("early.txt"), "early.txt");
    EXPECT_EQ(resolve("sub\\early.txt"), "sub/early.txt");
    // In the ordinary state this path would be redirected below the prefix. With no prefix there
    // is nowhere to redirect it, so it is refused, while an allow-listed folder still works.
    EXPECT_EQ(resolve(work + "/abs.txt"), "");
    EXPECT_EQ(resolve("/etc/passwd"), "");
    EXPECT_EQ(resolve("../up.txt"), "");
    PathList_Add(g_WriteAllowList, (root + "/tmp").c_str(), true);
    EXPECT_EQ(resolve(root + "/tmp/t"), root + "/tmp/t");
}

TEST_F(SaveAreaTest, RoamingFlagAndFolderNameChooseThePrefix)
{
    SaveArea_Reset();
    // This folder is never created: the prefix is pure text here, and choosing it does not need
    // the folder on disk.
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    SaveArea_SetUseRoaming(true);
    SaveArea_SetFolderName("Other");
    EXPECT_EQ(std::string(SavePrePend_Get()), root + "/config/Other/");
    SaveArea_Reset();
    // The state is reset before each new choice, so the prefix is worked out afresh from the flag
    // and name that follow.
    SaveArea_SetUseRoaming(false);
    // A folder name from the game file never climbs or adds folders.
    SaveArea_SetFolderName("../x/y");
    // Each slash becomes an underscore and the dots stay, so "../x/y" turns into the single folder
    // name ".._x_y", which cannot climb.
    EXPECT_EQ(std::string(SavePrePend_Get()), data + "/.._x_y/");
    SaveArea_Reset();
    // Without XDG_DATA_HOME the prefix falls back to .local/share below HOME, so HOME is pointed
    // into the test tree as well.
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", root.c_str(), 1);
    SaveArea_SetFolderName("G");
    EXPECT_EQ(std::string(SavePrePend_Get()), root + "/.local/share/G/");
}

TEST_F(SaveAreaTest, FullPathReadsFromTheGameFolder)
{
    char out[kFilePathCapacity];
    EXPECT_EQ(FileSystem_FullPath(out, "splash.png"), 0);
    EXPECT_EQ(std::string(out), prog + "/splash.png");
    EXPECT_EQ(FileSystem_FullPath(out, (prog + "/level/a.txt").c_str()), 0);
    EXPECT_EQ(std::string(out), prog + "/level/a.txt");
    // A path that may not be read gives empty text but still returns 0. Callers have to look at
    // the text; -1 is what a null name gives.
    EXPECT_EQ(FileSystem_FullPath(out, "/etc/hostname"), 0);
    EXPECT_EQ(std::string(out), "");
    PathList_Add(g_ReadAllowList, (root + "/docs/open.txt").c_str(), false);
    EXPECT_EQ(FileSystem_FullPath(out, (root + "/docs/open.txt").c_str()), 0);
    EXPECT_EQ(std::string(out), root + "/docs/open.txt");
    EXPECT_EQ(FileSystem_FullPath(out, nullptr), -1);
}

TEST_F(SaveAreaTest, WriteReadDeleteThroughTheGate)
{
    const char text[] = "hello save area";
    // The size leaves out the terminator, so 15 bytes are written. The folder slot does not exist
    // yet and has to be made by the write.
    ASSERT_TRUE(FileSystem_WriteAll("slot/one.sav", text, sizeof text - 1));
    EXPECT_TRUE(FileSystem_Exists((prefix + "slot/one.sav").c_str()));
    uint32_t size = 0;
    char* back = FileSystem_ReadAll((prefix + "slot/one.sav").c_str(), &size);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(size, sizeof text - 1);
    // The file holds no terminator, so this comparison depends on ReadAll adding one after the 15
    // bytes. The buffer belongs to the caller, who frees it.
    EXPECT_STREQ(back, text);
    MemMgr_Free(back);
    EXPECT_FALSE(FileSystem_Exists(prefix.c_str()));   // a folder is not a file
    EXPECT_TRUE(FileSystem_Delete("slot\\one.sav"));
    EXPECT_FALSE(FileSystem_Exists((prefix + "slot/one.sav").c_str()));
    EXPECT_FALSE(FileSystem_Delete("slot/one.sav"));
    // The refused write must also leave nothing on disk, which the next line checks.
    EXPECT_FALSE(FileSystem_WriteAll((root + "/outside/x").c_str(), text, 1));
    EXPECT_FALSE(FileSystem_Exists((root + "/outside/x").c_str()));
    EXPECT_EQ(FileSystem_ReadAll((root + "/missing").c_str(), &size), nullptr);
}

