// Runs vantor on a one-room game built by the test writer: the object's
// events are assembled from text, the save area is the test's own
// (data/Game/ under a temporary folder), the window offscreen.
#pragma once
#include "tests/support/GameWriter.h"
#include "tests/support/GameWriterAssembly.h"
#include "tests/support/GameWriterRooms.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class IOGameTest : public ::testing::Test {
protected:
    std::string dir, save;
    void SetUp() override
    {
        char pattern[] = "/tmp/vantor-iogame-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        save = dir + "/data/Game/";
    }
    void TearDown() override { std::system(("chmod -R u+w '" + dir + "' 2>/dev/null; rm -rf '" + dir + "'").c_str()); }

    // events: {type, subtype, code entry name}; the module's code entries are
    // the object's events (not scripts).
    std::string writeGame(const std::string& source, const std::vector<std::tuple<int, int, std::string>>& events)
    {
        CGameWriter writer;
        writer.header.name = "Game";
        AssemblerOptions options = GameWriter_AssemblerOptions();
        AssembledModule module = Assembler_Assemble(source.c_str(), &options);
        EXPECT_TRUE(module.ok) << module.error;
        const int first = GameWriter_AddModule(writer, module, false);
        WriterObject object;
        object.name = "o_main";
        for (const auto& [type, subtype, name] : events) {
            int index = -1;
            for (size_t i = 0; i < module.codes.size(); ++i)
                if (module.codes[i].name == name) index = first + (int)i;
            EXPECT_GE(index, 0) << name;
            object.events.push_back({type, subtype, index});
        }
        CWorldWriter world;
        world.objects = {object};
        WriterRoom room;
        room.name = "r_only";
        room.instances.push_back(WriterInstance{});
        room.instances.back().id = 100005;
        world.rooms = {room};
        writer.header.roomOrder = {0};
        writer.header.lastInstanceId = 100100;
        world.WriteTo(writer);
        const std::vector<uint8_t> bytes = writer.Build();
        const std::string path = dir + "/game.win";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }

    struct RunResult { int exitCode = -1; std::string output; };
    RunResult run(const std::string& game, int timeoutSeconds = 60)
    {
        const std::string out = dir + "/output.txt";
        const pid_t pid = fork();
        if (pid == 0) {
            FILE* f = std::fopen(out.c_str(), "wb");
            if (!f) _exit(127);
            dup2(fileno(f), 1);
            dup2(fileno(f), 2);
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
            if (chdir(dir.c_str()) != 0) _exit(127);
            std::vector<std::string> all{VANTOR_BINARY_DIR "/vantor", "-game", game};
            std::vector<char*> argv;
            for (std::string& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            alarm(unsigned(timeoutSeconds));
            execv(argv[0], argv.data());
            _exit(127);
        }
        RunResult r;
        int status = 0;
        waitpid(pid, &status, 0);
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        std::ifstream in(out, std::ios::binary);
        r.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return r;
    }
    static std::string readFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};
