// Runs the vantor program as a player runs it, for game-level tests: an
// argument vector (no shell), output and errors captured together, an
// offscreen window, a dummy audio device and a save area inside the test's
// folder; and builds the small games those tests run. Header-only so that
// the program's path comes from the test target's own VANTOR_BINARY_DIR.
#pragma once
#include "tests/support/GameWriter.h"
#include "tests/support/GameWriterAssembly.h"
#include "tests/support/GameWriterRooms.h"
#include "tests/support/KvlText.h"
#include "tests/support/TestFolder.h"
#include "Files/World/EventDispatch.h"

#include <gtest/gtest.h>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

struct VantorRunResult {
    int exitCode = -1;      // the exit code, or 1000 + the signal that ended the process
    bool signalled = false;
    std::string output;
};

// The "label=value" lines of a game's output (a label holds no space), by
// label; a later line of a label replaces an earlier one.
inline std::map<std::string, std::string> Vantor_PrintedValues(const std::string& output)
{
    std::map<std::string, std::string> printed;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && line.find(' ') > eq) printed[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return printed;
}

// Variables set for one run; an empty value unsets the variable.
using VantorEnv = std::vector<std::pair<std::string, std::string>>;

// Starts vantor with the arguments in dir (its working folder, its save area
// under dir/data) and returns its process id; its output goes to
// dir/vantor-output.txt. prefix is a program vantor runs under (looked up on
// the path), such as a virtual X server's wrapper.
inline pid_t Vantor_Start(const std::string& dir, const std::vector<std::string>& args, int timeoutSeconds = 60,
                          const VantorEnv& env = {}, const std::vector<std::string>& prefix = {})
{
    const std::string out = dir + "/vantor-output.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        FILE* f = std::fopen(out.c_str(), "wb");
        if (!f) _exit(127);
        dup2(fileno(f), 1);
        dup2(fileno(f), 2);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        for (const auto& [name, value] : env) {
            if (value.empty()) unsetenv(name.c_str());
            else setenv(name.c_str(), value.c_str(), 1);
        }
        if (chdir(dir.c_str()) != 0) _exit(127);
        std::vector<std::string> all = prefix;
        all.push_back(VANTOR_BINARY_DIR "/vantor");
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        alarm(unsigned(timeoutSeconds));
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// The result of a run whose wait status the caller took.
inline VantorRunResult Vantor_Result(const std::string& dir, int status)
{
    VantorRunResult r;
    r.signalled = WIFSIGNALED(status);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    std::ifstream in(dir + "/vantor-output.txt", std::ios::binary);
    r.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return r;
}

// The wrapper that runs vantor under a virtual X server of its own. Each
// test process starts the search for a free server number at its own place:
// the wrapper's look at the lock files races with a wrapper started at the
// same moment, and the loser's clients would reach the winner's server
// without its cookie. Runs under it set SDL_VIDEODRIVER to "x11", so a
// display that cannot be opened ends the run instead of falling back to the
// offscreen driver. The server's keys repeat only after a minute: xdotool
// holds a key down between its own steps, and on a loaded machine it can be
// descheduled there for longer than the usual repeat delay, which typed a
// letter twice.
inline std::vector<std::string> Vantor_XServerPrefix()
{
    return {"xvfb-run", "-a", "-n", std::to_string(100 + getpid() % 20000), "-s", "-screen 0 1280x1024x24 -ardelay 60000"};
}

// The programs of the list that are not installed, each followed by a
// space; empty when all are (a test skips, naming them, otherwise).
inline std::string Vantor_MissingTools(const std::vector<std::string>& tools)
{
    std::string missing;
    for (const std::string& t : tools)
        if (std::system(("command -v '" + t + "' >/dev/null 2>&1").c_str()) != 0) missing += t + " ";
    return missing;
}

// Runs vantor as Vantor_Start starts it and waits for its end.
inline VantorRunResult Vantor_Run(const std::string& dir, const std::vector<std::string>& args, int timeoutSeconds = 60,
                                  const VantorEnv& env = {}, const std::vector<std::string>& prefix = {})
{
    const pid_t pid = Vantor_Start(dir, args, timeoutSeconds, env, prefix);
    int status = 0;
    waitpid(pid, &status, 0);
    return Vantor_Result(dir, status);
}

// Writes bytes to dir/name and returns the path.
inline std::string Vantor_WriteFile(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes)
{
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// The whole of a file ("" when there is none).
inline std::string Vantor_ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Assembles the source into the writer's code entries, as scripts or as
// event code; the first entry's code index.
inline int Vantor_AddCode(CGameWriter& writer, const std::string& source, bool asScripts)
{
    AssemblerOptions options = GameWriter_AssemblerOptions();
    const AssembledModule module = Assembler_Assemble(source.c_str(), &options);
    EXPECT_TRUE(module.ok) << module.error;
    return GameWriter_AddModule(writer, module, asScripts);
}

// The source's entries become scripts; its first is the global initialiser.
inline void Vantor_AddInit(CGameWriter& writer, const std::string& source)
{
    writer.AddGlobalInit(Vantor_AddCode(writer, source, true));
}

// Writes the world into the writer with the room as its only room, the
// first in the room order (instance ids up to 100100 taken).
inline void Vantor_AddRoom(CGameWriter& writer, CWorldWriter& world, const WriterRoom& room)
{
    world.rooms = {room};
    writer.header.roomOrder = {0};
    writer.header.lastInstanceId = 100100;
    world.WriteTo(writer);
}

// An object named name whose Create and Step events are the first two
// entries of the events source.
inline WriterObject Vantor_CreateStepObject(CGameWriter& writer, const std::string& name, const std::string& events)
{
    const int c = Vantor_AddCode(writer, events, false);
    WriterObject object;
    object.name = name;
    object.events = {{EVENT_CREATE, 0, c}, {EVENT_STEP, 0, c + 1}};
    return object;
}

// A painter: counts frames in global.$steps$ (zeroed by the game's
// initialiser, KvlText_ZeroGlobalInit("steps")), runs `drawing` in its Draw
// GUI event of frame 2 (window pixels, over the picture the room drawing
// copied onto the window, which covers whatever a Step event drew) and ends
// the game in frame 3. `create` runs in its Create event.
inline WriterObject Vantor_CreateGuiPainter(CGameWriter& writer, const std::string& name, const std::string& drawing,
                                            const std::string& create = "")
{
    const std::string steps = "global.$steps$";
    const std::string code = ".code " + name + "_create\n" + create + KvlText_Op("exit.i") + ".code " + name + "_step\n" +
                             KvlText_AddOne(steps) + KvlText_Unless(steps, "EQ", 3, "running") + KvlText_GameEnd(0) + "running:\n" +
                             KvlText_Op("exit.i") + ".code " + name + "_gui\n" + KvlText_Unless(steps, "EQ", 2, "idle") + drawing +
                             "idle:\n" + KvlText_Op("exit.i");
    WriterObject object = Vantor_CreateStepObject(writer, name, code);
    object.events.push_back({EVENT_DRAW, 64, object.events[1].code + 1});
    return object;
}

// The world of one room, "r_only", holding one instance of each object in
// order (ids from 100005).
inline void Vantor_AddOneRoom(CGameWriter& writer, const std::vector<WriterObject>& objects)
{
    CWorldWriter world;
    world.objects = objects;
    WriterRoom room;
    room.name = "r_only";
    for (size_t i = 0; i < objects.size(); ++i) {
        room.instances.push_back(WriterInstance{});
        room.instances.back().object = int32_t(i);
        room.instances.back().id = 100005 + int32_t(i);
    }
    Vantor_AddRoom(writer, world, room);
}

// Each line appears after the one before it.
inline ::testing::AssertionResult Vantor_InOrder(const std::string& text, const std::vector<std::string>& lines)
{
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = text.find(line, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "\"" << line << "\" missing after offset " << at << " in:\n" << text;
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

// How many times what occurs in text.
inline int Vantor_Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A game-level test: a temporary folder of its own holding the game files,
// vantor's output and its save area, removed afterwards (read-only entries a
// test left included).
class VantorGameTest : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        dir = TestFolder_Make("game");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override
    {
        EXPECT_EQ(std::system(("chmod -R u+w '" + dir + "' 2>/dev/null; rm -rf '" + dir + "'").c_str()), 0);
    }
    // Builds the writer's game into a file of the test's folder; its path.
    std::string saveGame(CGameWriter& writer, const std::string& name = "game.win")
    {
        return Vantor_WriteFile(dir, name, writer.Build());
    }
    VantorRunResult run(const std::vector<std::string>& args, int timeoutSeconds = 60, const VantorEnv& env = {},
                        const std::vector<std::string>& prefix = {})
    {
        return Vantor_Run(dir, args, timeoutSeconds, env, prefix);
    }
    // Runs vantor under a virtual X server of its own (Vantor_XServerPrefix)
    // with SDL on X11 and the graphics on lavapipe. `script`, when given, is
    // a shell script run on the server that starts the game with "$0" "$@"
    // (beside the X clients it drives). The X client libraries keep
    // allocations to the end of the process: leaks are not checked.
    VantorRunResult runOnXServer(const std::vector<std::string>& args, const std::string& script = "", int timeoutSeconds = 60,
                                 VantorEnv env = {})
    {
        std::vector<std::string> prefix = Vantor_XServerPrefix();
        if (!script.empty()) prefix.insert(prefix.end(), {"sh", "-c", script});
        env.insert(env.end(), {{"SDL_VIDEODRIVER", "x11"},
                               {"VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"},
                               {"ASAN_OPTIONS", "detect_leaks=0"}});
        return run(args, timeoutSeconds, env, prefix);
    }
    // Runs the writer's game, saved as game.win, with the further arguments.
    VantorRunResult runGame(CGameWriter& writer, std::vector<std::string> args = {})
    {
        args.insert(args.begin(), {"-game", saveGame(writer)});
        return run(args);
    }
    // Runs headless a game of one room holding an instance of one object,
    // named objectName, whose Create event is the source's first entry.
    VantorRunResult runCreateEvent(const std::string& objectName, const std::string& source)
    {
        CGameWriter writer;
        WriterObject object;
        object.name = objectName;
        object.events = {{EVENT_CREATE, 0, Vantor_AddCode(writer, source, false)}};
        Vantor_AddOneRoom(writer, {object});
        return runGame(writer, {"-headless"});
    }
};
