// The sprite table through a game file run by vantor: the SPRT chunk loaded
// at start-up answers the sprite built-ins, and its stored masks decide
// precise collisions between instances.
#include "tests/support/GameWriter.h"
#include "tests/support/GameWriterAssembly.h"
#include "tests/support/GameWriterRooms.h"
#include "tests/support/SpriteWriter.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct RunResult {
    int exitCode = -1;
    std::string output;
};

class SpriteGameTest : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        char pattern[] = "/tmp/vantor-spritegame-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0); }

    RunResult Run(const std::string& game)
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
            std::string exe = VANTOR_BINARY_DIR "/vantor", flag = "-game", path = game;
            char* argv[] = {exe.data(), flag.data(), path.data(), nullptr};
            alarm(60);
            execv(argv[0], argv);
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

    // Two instances of 16 x 16 sprites whose mask is solid in its left half
    // only, b placed bx pixels right of a; a reports a collision with b.
    std::string WriteGame(int bx, const std::vector<WriterSprite>& sprites, bool damage = false)
    {
        CGameWriter writer;
        AssemblerOptions options = GameWriter_AssemblerOptions();
        AssembledModule init = Assembler_Assemble(kInit, &options);
        EXPECT_TRUE(init.ok) << init.error;
        writer.AddGlobalInit(GameWriter_AddModule(writer, init));
        AssembledModule events = Assembler_Assemble(kEvents, &options);
        EXPECT_TRUE(events.ok) << events.error;
        const int c = GameWriter_AddModule(writer, events, false);
        CWorldWriter world;
        WriterObject a, b;
        a.name = "o_a";
        a.sprite = 0;
        a.events = {{0, 0, c + 0}, {4, 1, c + 1}, {3, 0, c + 2}};
        b.name = "o_b";
        b.sprite = 0;
        world.objects = {a, b};
        WriterRoom room;
        room.name = "r_only";
        WriterInstance ia, ib;
        ia.object = 0;
        ia.x = 100;
        ia.y = 100;
        ia.id = 100001;
        ib.object = 1;
        ib.x = 100 + bx;
        ib.y = 100;
        ib.id = 100002;
        room.instances = {ia, ib};
        world.rooms = {room};
        writer.header.roomOrder = {0};
        writer.header.lastInstanceId = 100100;
        world.WriteTo(writer);
        if (damage) {
            std::vector<CGameWriter::ChunkFix> fixes;
            std::vector<uint8_t> body = SpriteWriter_Body(sprites, fixes);
            // The first sprite's frame count (word 76 of a version 1 entry)
            // claims more frame offsets than the file holds.
            body[4 + 4 * sprites.size() + 76 + 3] = 0x40;
            writer.SetChunkWithFixes("SPRT", body, fixes);
        } else {
            SpriteWriter_Write(writer, sprites);
        }
        const std::vector<uint8_t> bytes = writer.Build();
        const std::string path = dir + "/game.win";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }

    static std::vector<WriterSprite> HalfSolid()
    {
        WriterSprite s;
        s.name = "s_half";
        s.width = 16;
        s.height = 16;
        s.left = 0; s.right = 15; s.top = 0; s.bottom = 15;
        s.xOrigin = 3; s.yOrigin = 2;
        s.collisionKind = 1;
        WriterPageEntry p;
        p.width = p.cropWidth = p.fullWidth = 16;
        p.height = p.cropHeight = p.fullHeight = 16;
        s.frames = {p, p};
        std::vector<std::vector<bool>> grid(16, std::vector<bool>(16, false));
        for (auto& row : grid)
            for (int x = 0; x < 8; ++x) row[size_t(x)] = true;
        s.masks = {grid};
        return {s};
    }

    static constexpr const char* kInit = R"(
.code kvl_Script_init
    push.i.e   0
    conv.i.v
    pop.v.v    global.$steps$
    exit.i
)";
    // a's create event prints what the sprite table answers; its collision
    // event with b prints once per frame; its step ends the game after two.
    static constexpr const char* kEvents = R"(
.code a_create
    push.i.e   0
    conv.i.v
    call.i     sprite_get_width(1)
    call.i     show_debug_message(1)
    popz.v
    push.i.e   0
    conv.i.v
    call.i     sprite_get_xoffset(1)
    call.i     show_debug_message(1)
    popz.v
    push.i.e   0
    conv.i.v
    call.i     sprite_get_number(1)
    call.i     show_debug_message(1)
    popz.v
    push.i.e   0
    conv.i.v
    call.i     sprite_get_name(1)
    call.i     show_debug_message(1)
    popz.v
    push.i.e   5
    conv.i.v
    call.i     sprite_exists(1)
    call.i     show_debug_message(1)
    popz.v
    exit.i
.code a_collide_b
    push.s     "collided"
    conv.s.v
    call.i     show_debug_message(1)
    popz.v
    exit.i
.code a_step
    push.v     global.$steps$
    push.i.e   1
    add.i.v
    pop.v.v    global.$steps$
    push.v     global.$steps$
    push.i.e   2
    set.i.v    LT
    bf         ending
    exit.i
ending:
    push.i.e   7
    conv.i.v
    call.i     game_end(1)
    popz.v
    exit.i
)";
};

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(SpriteGameTest, SpriteBuiltinsAnswerFromTheLoadedTable)
{
    const RunResult r = Run(WriteGame(40, HalfSolid()));
    ASSERT_EQ(r.exitCode, 7) << r.output;
    const size_t at = r.output.find("16\n3\n2\ns_half\n");
    EXPECT_NE(at, std::string::npos) << r.output;
    EXPECT_NE(r.output.find("s_half\n0\n"), std::string::npos) << r.output;   // sprite 5 does not exist
}

TEST_F(SpriteGameTest, PreciseMasksDecideCollisions)
{
    // b 10 pixels right of a: the boxes overlap only where a is transparent.
    RunResult r = Run(WriteGame(10, HalfSolid()));
    ASSERT_EQ(r.exitCode, 7) << r.output;
    EXPECT_EQ(Count(r.output, "collided"), 0) << r.output;
    // b 4 pixels right: solid pixels overlap.
    r = Run(WriteGame(4, HalfSolid()));
    ASSERT_EQ(r.exitCode, 7) << r.output;
    EXPECT_GE(Count(r.output, "collided"), 1) << r.output;
    // The same overlap with the box alone (collision kind 0) collides too.
    std::vector<WriterSprite> box = HalfSolid();
    box[0].collisionKind = 0;
    r = Run(WriteGame(10, box));
    ASSERT_EQ(r.exitCode, 7) << r.output;
    EXPECT_GE(Count(r.output, "collided"), 1) << r.output;
}

TEST_F(SpriteGameTest, DamagedSpriteChunkStopsTheLoadWithItsLine)
{
    const RunResult r = Run(WriteGame(10, HalfSolid(), true));
    EXPECT_NE(r.output.find("Error: SPRT chunk at offset 0x"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Failed to load the game"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("collided"), std::string::npos) << r.output;
}

} // namespace
