// Saved games seen from games run by the vantor program: a save written by
// one process loads in another (globals, instances with their variables,
// the room, the header values), and damaged saves are refused with the
// running game left as it was.
#include "tests/support/Command.h"
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace saved_game_test {
namespace {

std::string Int(int n) { return KvlText_PushInt(n); }
std::string Num(double n) { return KvlText_Op("push.d", std::to_string(n)) + KvlText_Op("conv.d.v"); }
std::string Text(const std::string& t) { return KvlText_PushText(t); }
std::string Get(const std::string& variable) { return KvlText_Op("push.v", variable); }
std::string Set(const std::string& variable, const std::string& value) { return value + KvlText_Op("pop.v.v", variable); }
std::string Do(const std::string& function, const std::vector<std::string>& args = {})
{
    return KvlText_Call(function, args) + KvlText_Op("popz.v");
}

// What a game shows of its state, one line: the globals, score and lives,
// the instances and their variables.
std::string ShowState(const std::string& label)
{
    return KvlText_Show(label + " num", Get("global.$g_num$")) + KvlText_Show(label + " text", Get("global.$g_text$")) +
           KvlText_Show(label + " arr", Get("global.$g_arr$")) + KvlText_Show(label + " big", Get("global.$g_big$")) +
           KvlText_Show(label + " score", Get("builtin.$score$")) + KvlText_Show(label + " lives", Get("builtin.$lives$")) +
           KvlText_Show(label + " hp", Get("self.$hp$")) + KvlText_Show(label + " own health", Get("self.$health$")) +
           KvlText_Show(label + " x", Get("self.$x$")) +
           KvlText_Show(label + " alarm", Int(0) + KvlText_Op("conv.v.i") + Get("self.$alarm$[]")) +
           KvlText_Show(label + " others", KvlText_Call("instance_number", {Int(1)})) +
           KvlText_Show(label + " room", Get("builtin.$room$")) +
           KvlText_Show(label + " camera x", KvlText_Call("camera_get_view_x", {Get("global.$g_cam$")})) +
           KvlText_Show(label + " layer x", KvlText_Call("layer_get_x", {KvlText_Call("layer_get_id", {Text("saved_layer")})}));
}

class SavedGame : public VantorGameTest {
protected:
    bool physicsRoom = false;   // build() gives its room a physics world
    // Objects o_keeper (placed once in the room) and o_other (made by the
    // keeper). The global initialiser gives every global a first value. The
    // keeper's Create event is the entry "keeper_create", its Step event
    // "keeper_step", its End Step (by default) ends the game; o_other's Create and Step are "other_create" and
    // "other_step".
    std::string build(const std::string& keeperCreate, const std::string& keeperStep,
                      const std::string& keeperEndStep = KvlText_GameEnd(0))
    {
        CGameWriter writer;
        Vantor_AddInit(writer, ".code kvl_Script_init\n" + Set("global.$g_num$", Int(0)) + Set("global.$g_text$", Text("")) +
                                   Set("global.$g_arr$", Int(0)) + Set("global.$g_big$", Int(0)) +
                                   Set("global.$g_step$", Int(0)) + Set("global.$g_cam$", Int(-1)) +
                                   Set("global.$g_b1$", Int(-1)) + Set("global.$g_b2$", Int(-1)) + KvlText_Op("exit.i"));
        const std::string other = ".code other_create\n" + KvlText_Say("other create") + Set("self.$val$", Int(99)) +
                                  KvlText_Op("exit.i") + ".code other_step\n" +
                                  KvlText_Show("other val", Get("self.$val$")) +
                                  KvlText_Show("other x", Get("self.$x$")) + KvlText_Op("exit.i");
        const int code = Vantor_AddCode(writer, ".code keeper_create\n" + keeperCreate + KvlText_Op("exit.i") +
                                                    ".code keeper_step\n" + keeperStep + KvlText_Op("exit.i") + other +
                                                    ".code keeper_end_step\n" + keeperEndStep + KvlText_Op("exit.i"),
                                        false);
        CWorldWriter world;
        WriterObject keeper, made;
        keeper.name = "o_keeper";
        keeper.events = {{EVENT_CREATE, 0, code}, {EVENT_STEP, 0, code + 1}, {EVENT_STEP, 2, code + 4}};
        made.name = "o_other";
        made.events = {{EVENT_CREATE, 0, code + 2}, {EVENT_STEP, 0, code + 3}};
        world.objects = {keeper, made};
        WriterRoom room;
        room.name = "r_only";
        room.physics = physicsRoom;
        WriterInstance k;
        k.id = 100005;
        k.x = 10;
        k.y = 20;
        room.instances = {k};
        Vantor_AddRoom(writer, world, room);
        return saveGame(writer);
    }

    // The first run's Create: it sets every kind of state and saves it.
    static std::string Saver()
    {
        return KvlText_Say("keeper create") + Set("global.$g_num$", Num(42.5)) + Set("global.$g_text$", Text("hello")) +
               Set("global.$g_arr$", KvlText_Call("array_create", {Int(2), Int(7)})) +
               Set("global.$g_big$", KvlText_Call("int64", {Num(1099511627776.0)})) + Set("builtin.$score$", Int(1234)) +
               Set("builtin.$lives$", Int(3)) + Set("self.$hp$", Int(17)) + Set("self.$x$", Int(64)) +
               // A built-in variable that is not the instance's own: the
               // instance keeps it as a member under the built-in's slot.
               Set("self.$health$", Int(5)) +
               Int(30) + Int(0) + KvlText_Op("conv.v.i") + KvlText_Op("pop.v.v", "self.$alarm$[]") +
               Do("instance_create_depth", {Int(50), Int(60), Int(-5), Int(1)}) +
               Set("global.$g_cam$", KvlText_Call("camera_create_view", {Int(11), Int(22), Int(320), Int(240)})) +
               Do("layer_x", {KvlText_Call("layer_create", {Int(-300), Text("saved_layer")}), Int(33)}) +
               Do("virtual_key_add", {Int(1), Int(2), Int(30), Int(40), Int(65)});
    }

    // Runs the saving game once; the path of the save it wrote.
    std::string writeSave(const std::string& game)
    {
        const VantorRunResult first = run({"-game", game});
        EXPECT_EQ(first.exitCode, 0) << first.output;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir + "/data"))
            if (e.path().filename() == "save.dat") return e.path().string();
        ADD_FAILURE() << "no save.dat written:\n" << first.output;
        return "";
    }

    // The save's create and step: a game that saves on its first run and
    // otherwise loads (create), and what its keeper does each step.
    std::string saveOrLoad(const std::string& afterLoad)
    {
        return KvlText_Call("file_exists", {Text("save.dat")}) + KvlText_Op("conv.v.b") + KvlText_Op("bt", "load") +
               Saver() + Do("game_save", {Text("save.dat")}) + KvlText_Say("saved") + KvlText_GameEnd(0) +
               KvlText_Op("exit.i") + "load:\n" + KvlText_Say("keeper create") + afterLoad;
    }
};

TEST_F(SavedGame, ASaveWrittenByOneProcessLoadsInAnother)
{
    // First run: state set in the Create event, saved, game over. Second
    // run: the same game finds the save and loads it; its Step shows what
    // it sees and ends the game.
    const std::string create = saveOrLoad(Do("game_load", {Text("save.dat")}));
    const std::string step = ShowState("loaded");
    const std::string game = build(create, step);

    const std::string save = writeSave(game);
    ASSERT_FALSE(save.empty());
    // The peer reads the file section by section, every byte accounted for.
    int status = -1;
    const std::string decoded =
        Command_Output("/usr/bin/python3 " VANTOR_SOURCE_DIR "/tests/support/savegame_peer.py decode '" + save + "'", &status);
    ASSERT_EQ(status, 0) << decoded;
    for (const char* field : {"\"tag\": 854", "\"score\": 1234", "\"lives\": 3", "\"caption_score\": \"Score: '\"", "hello",
                              "[7.0, 7.0]", "1099511627776", "\"x\": 64.0", "\"x\": 50.0", "99.0", "\"flags\": 0, \"index\": 127",
                              "\"name\": \"saved_layer\", \"depth\": -300, \"offsets\": [33.0",
                              "{\"flags\": 1, \"index\": 0, \"left\": 1, \"key\": 65}", "\"x\": 11.0"})
        EXPECT_NE(decoded.find(field), std::string::npos) << field << " in " << decoded;

    const VantorRunResult second = run({"-game", game});
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_TRUE(Vantor_InOrder(second.output, {"loaded num 42.50\n", "loaded text hello\n", "loaded arr [ 7,7 ]\n",
                                               "loaded big 1099511627776\n", "loaded score 1234\n", "loaded lives 3\n",
                                               "loaded hp 17\n", "loaded own health 5\n", "loaded x 64\n",
                                               "loaded alarm 30\n",
                                               "loaded others 1\n", "loaded room ref room r_only\n",
                                               "loaded camera x 11\n", "loaded layer x 33\n"}))
        << second.output;
    EXPECT_NE(second.output.find("other val 99\n"), std::string::npos) << second.output;
    EXPECT_NE(second.output.find("other x 50\n"), std::string::npos) << second.output;
    // No Create event runs for the instances the load brings back.
    EXPECT_EQ(Vantor_Count(second.output, "keeper create"), 1) << second.output;
    EXPECT_EQ(Vantor_Count(second.output, "other create"), 0) << second.output;
}

TEST_F(SavedGame, DamagedSavesAreRefusedAndChangeNothing)
{
    // The good save is loaded first; then each damaged copy the peer wrote
    // (named chr(256), chr(257), ... in the game's folder) is loaded, one per step, and the
    // state is shown before each. A refused load leaves every line the same.
    const std::string good = writeSave(build(saveOrLoad(""), ""));
    ASSERT_FALSE(good.empty());
    int status = -1;
    const std::string names =
        Command_Output("/usr/bin/python3 " VANTOR_SOURCE_DIR "/tests/support/savegame_peer.py damage '" + good + "' '" + dir + "'",
                       &status);
    ASSERT_EQ(status, 0) << names;
    std::vector<std::string> cases;
    std::istringstream lines(names);
    for (std::string line; std::getline(lines, line);) cases.push_back(line);
    ASSERT_GT(cases.size(), 30u);

    const int n = int(cases.size());
    const std::string create = saveOrLoad(Do("game_load", {Text("save.dat")}));
    const std::string step = ShowState("state") + KvlText_Unless("global.$g_step$", "LT", n, "counted") +
                             Do("game_load", {KvlText_Call("chr", {Get("global.$g_step$") + Int(256) + KvlText_Op("add.v.v")})}) + "counted:\n" +
                             KvlText_AddOne("global.$g_step$");
    const std::string endStep = KvlText_Unless("global.$g_step$", "GT", n, "on") + KvlText_GameEnd(0) + "on:\n";
    const VantorRunResult r = run({"-game", build(create, step, endStep)}, 120);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "Load game failed"), n) << r.output;
    // Every state shown is the loaded game's.
    EXPECT_EQ(Vantor_Count(r.output, "state num 42.50\n"), n + 1) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "state hp 17\n"), n + 1) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "state others 1\n"), n + 1) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "state score 1234\n"), n + 1) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "state arr [ 7,7 ]\n"), n + 1) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "other create"), 0) << r.output;
}

// A room with a physics world stops game_save with its runtime error: the
// save written before stays whole and nothing else is left beside it.
TEST_F(SavedGame, ThePhysicsErrorStopsTheSaveAndTheOldFileStaysWhole)
{
    const std::string path = writeSave(build(saveOrLoad(""), ""));
    ASSERT_FALSE(path.empty());
    const std::string before = Vantor_ReadFile(path);
    physicsRoom = true;
    const VantorRunResult r =
        run({"-game", build(Saver() + Do("game_save", {Text("save.dat")}) + KvlText_Say("after the save"), "")});
    EXPECT_FALSE(r.signalled) << r.output;
    EXPECT_NE(r.output.find("ERROR: game_save unavailable for rooms using physics"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("after the save"), std::string::npos) << r.output;
    EXPECT_EQ(Vantor_ReadFile(path), before);
    const auto folder = std::filesystem::path(path).parent_path();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

// A file load while one is pending is refused with a warning, and the
// buffer it read the file into goes at once (buffer 1 never stays); the
// pending load's buffer goes once that load ran.
TEST_F(SavedGame, AFileLoadWhileOneIsPendingWarnsAndKeepsNoBuffer)
{
    ASSERT_FALSE(writeSave(build(saveOrLoad(""), "")).empty());
    const std::string buffers = KvlText_Show("b0", KvlText_Call("buffer_exists", {Int(0)})) +
                                KvlText_Show("b1", KvlText_Call("buffer_exists", {Int(1)}));
    const std::string create =
        saveOrLoad(Do("game_load", {Text("save.dat")}) + Do("game_load", {Text("save.dat")}) + buffers);
    const std::string step = buffers + KvlText_AddOne("global.$g_step$");
    const std::string endStep = KvlText_Unless("global.$g_step$", "GT", 1, "on") + KvlText_GameEnd(0) + "on:\n";
    const VantorRunResult r = run({"-game", build(create, step, endStep)});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "WARNING: Load game being ignored due to load game already queued\n"), 1) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"WARNING: Load game being ignored", "b0 1\n", "b1 0\n", "b0 0\n"})) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "b1 1\n"), 0) << r.output;
}

TEST_F(SavedGame, BufferLoadsQueueTheLastOneAndLookTheBufferUpWhenTheyRun)
{
    // Two saves into buffers with different values; both are queued in one
    // frame and the second one wins. Then a queued buffer is deleted before
    // its load runs: the load finds no buffer and changes nothing.
    auto saveInto = [](const std::string& global) {
        return Set(global, KvlText_Call("buffer_create", {Int(1024), Int(1), Int(1)})) +
               Do("game_save_buffer", {Get(global)});
    };
    const std::string create = Saver() + saveInto("global.$g_b1$") + Set("global.$g_num$", Int(1)) +
                               saveInto("global.$g_b2$") + Set("global.$g_num$", Int(2)) +
                               Do("game_load_buffer", {Get("global.$g_b1$")}) +
                               Do("game_load_buffer", {Get("global.$g_b2$")});
    const std::string step = ShowState("buffer") + KvlText_Unless("global.$g_step$", "EQ", 0, "counted") +
                             Do("game_load_buffer", {Get("global.$g_b1$")}) + Do("buffer_delete", {Get("global.$g_b1$")}) +
                             "counted:\n" + KvlText_AddOne("global.$g_step$");
    const std::string endStep = KvlText_Unless("global.$g_step$", "GT", 1, "on") + KvlText_GameEnd(0) + "on:\n";
    const VantorRunResult r = run({"-game", build(create, step, endStep)});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"buffer num 1\n", "buffer hp 17\n", "buffer others 1\n",
                                          "WARNING: No buffer available for 0\n", "buffer num 1\n", "buffer hp 17\n",
                                          "buffer others 1\n"}))
        << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "other create"), 1) << r.output;
}

// A game that saves and loads itself back, and writes and reads back a file
// through each reader of the save area, started from three places: its file
// in the working folder; in a subfolder named relatively; in an unrelated
// folder named absolutely. The save area lies outside the working folder, as
// a player's does. Every start finds the same values, and everything the game
// wrote is in its save area.
TEST_F(SavedGame, WhatTheGameWroteIsFoundWhereverItIsStartedFrom)
{
    const std::string create =
        Set("global.$g_num$", Num(42.5)) + Do("game_save", {Text("save.dat")}) + Set("global.$g_num$", Int(7)) +
        Do("game_load", {Text("save.dat")}) +
        Set("self.$f$", KvlText_Call("file_text_open_write", {Text("notes.txt")})) +
        Do("file_text_write_string", {Get("self.$f$"), Text("written line")}) + Do("file_text_close", {Get("self.$f$")}) +
        Set("self.$b$", KvlText_Call("buffer_create", {Int(16), Int(1), Int(1)})) +
        Do("buffer_write", {Get("self.$b$"), Int(6), Int(31337)}) + Do("buffer_save", {Get("self.$b$"), Text("data.bin")}) +
        Do("buffer_delete", {Get("self.$b$")}) + Do("ini_open", {Text("conf.ini")}) +
        Do("ini_write_real", {Text("s"), Text("k"), Num(12.25)}) + Do("ini_close") +
        Set("self.$s$", KvlText_Call("surface_create", {Int(8), Int(6)})) +
        Do("surface_save", {Get("self.$s$"), Text("shot.png")}) + Do("surface_free", {Get("self.$s$")});
    const std::string step =
        KvlText_Show("loaded num", Get("global.$g_num$")) +
        KvlText_Show("exists", KvlText_Call("file_exists", {Text("save.dat")})) +
        Set("self.$f$", KvlText_Call("file_text_open_read", {Text("notes.txt")})) +
        KvlText_Show("text", KvlText_Call("file_text_read_string", {Get("self.$f$")})) +
        Do("file_text_close", {Get("self.$f$")}) +
        KvlText_Show("buffer", KvlText_Call("buffer_read", {KvlText_Call("buffer_load", {Text("data.bin")}), Int(6)})) +
        Do("ini_open", {Text("conf.ini")}) +
        KvlText_Show("ini", KvlText_Call("ini_read_real", {Text("s"), Text("k"), Int(0)})) + Do("ini_close") +
        Set("self.$p$", KvlText_Call("sprite_add", {Text("shot.png"), Int(1), Int(0), Int(0), Int(0), Int(0)})) +
        KvlText_Show("sprite", KvlText_Call("sprite_get_width", {Get("self.$p$")})) +
        KvlText_Show("sprite", KvlText_Call("sprite_get_height", {Get("self.$p$")}));
    const std::string built = Vantor_ReadFile(build(create, step));
    ASSERT_FALSE(built.empty());
    const std::vector<uint8_t> game(built.begin(), built.end());

    struct Layout {
        const char* name;
        const char* folder;     // where the game file lies, below the test's folder
        bool absolute;          // named by its absolute path, else relative to the working folder
    };
    const Layout layouts[] = {
        {"working folder", "work", false},
        {"subfolder", "work/games/first", false},
        {"unrelated folder", "elsewhere/game", true},
    };
    const std::string work = dir + "/work";
    std::filesystem::create_directories(work);
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        const std::string folder = dir + "/" + l.folder;
        const std::string saves = dir + "/saves-" + std::to_string(&l - layouts);
        std::filesystem::create_directories(folder);
        const std::string file = Vantor_WriteFile(folder, "game.win", game);
        const std::string named = l.absolute ? file : std::filesystem::relative(file, work).string();
        const VantorRunResult r = Vantor_Run(work, {"-game", named}, 60, {{"XDG_DATA_HOME", saves}});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output.find("not found"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Failed to open"), std::string::npos) << r.output;
        EXPECT_TRUE(Vantor_InOrder(r.output, {"loaded num 42.50\n", "exists 1\n", "text written line\n", "buffer 31337\n",
                                              "ini 12.25\n", "sprite 8\n", "sprite 6\n"}))
            << r.output;
        std::vector<std::string> written;
        for (const auto& e : std::filesystem::recursive_directory_iterator(saves))
            if (e.is_regular_file()) written.push_back(e.path().filename().string());
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written, (std::vector<std::string>{"conf.ini", "data.bin", "notes.txt", "save.dat", "shot.png"}));
        for (const char* name : {"save.dat", "notes.txt", "data.bin", "conf.ini", "shot.png"}) {
            EXPECT_FALSE(std::filesystem::exists(folder + "/" + name)) << name;
            EXPECT_FALSE(std::filesystem::exists(work + "/" + name)) << name;
        }
    }
}

} // namespace
} // namespace saved_game_test
