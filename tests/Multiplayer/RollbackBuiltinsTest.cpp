// The rollback built-ins' refusals and settings, called as the interpreter
// calls them: a table of calls in order, each with the error it raises.
#include "multiplayer/RollbackGame.h"
#include "Files/Input/Input.h"
#include "Platform/Pad/Pad.h"
#include "tests/Input/VirtualPad.h"
#include "tests/support/BuiltinInvoke.h"
#include "tests/World/ScriptWorldFixture.h"
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace rollback_builtins_test {
namespace {

struct RollbackBuiltins : ScriptWorld {
    void SetUp() override
    {
        ScriptWorld::SetUp();
        Rollback_InitFunctions();
        Object(0, -1, OBJECT_VISIBLE | OBJECT_MANAGED);
        Object(1, -1, OBJECT_VISIBLE | OBJECT_MANAGED);
    }
    void TearDown() override
    {
        Rollback_TearDown();
        Rollback_Game().inputs.definition = InputDefinition();
        Rollback_Game().playerObject = -1;
        ScriptWorld::TearDown();
    }
    static RValue Struct(const std::vector<std::pair<const char*, RValue>>& members)
    {
        CScriptObject* s = Struct_New();
        for (const auto& [name, v] : members) s->SetMember(name, &v, 0);
        RValue r;
        r.obj = s;
        r.flags = 0;
        r.kind = VALUE_OBJECT;
        return r;
    }
    static std::string Thrown(const std::function<void()>& f)
    {
        try { f(); } catch (const QVKVLException& e) { return e.Message() ? e.Message() : "<no message>"; }
        return "";
    }
    std::string Call(const char* name, std::vector<RValue> args, RValue* result = nullptr)
    {
        RValue ignored;
        return Builtin_Invoke(name, args, result ? result : &ignored);
    }
};

TEST_F(RollbackBuiltins, RefusalsBeforeAndAfterAGameIsCreated)
{
    RValue r;
    EXPECT_EQ(Call("rollback_sync_on_frame", {}, &r), "");
    EXPECT_EQ(r.Kind(), (uint32_t)VALUE_BOOL);
    EXPECT_EQ(r.real, 0.0);
    EXPECT_EQ(Call("rollback_get_input", {}), "Do not read player input before the game has started. Call to rollback_get_input().");
    EXPECT_EQ(Call("rollback_get_info", {}), "Do not read player info before the game has started. Call to rollback_get_info().");
    EXPECT_EQ(Call("rollback_set_player_prefs", {RValue_Number(1)}),
              "rollback_use_player_prefs must be called before rollback_set_player_prefs.");
    EXPECT_EQ(Call("rollback_get_player_prefs", {}), "rollback_use_player_prefs must be called before rollback_get_player_prefs.");

    const std::string twice = "Input definition contains constant 65 twice which is not allowed.";
    RValue text = RValue_Undefined();
    RValue_InitString(&text, "x");
    const struct { std::vector<std::pair<const char*, RValue>> members; std::string error; } definitions[] = {
        {{}, "Empty input definition."},
        {{{"a", RValue_Number(65)}, {"b", RValue_Number(65)}}, twice},
        {{{"a", text}}, "Input definition with label a is not a real value or array of reals."},
        {{{"left", RValue_Number(37)}, {"right", RValue_Number(39)}}, ""},
    };
    for (const auto& d : definitions) EXPECT_EQ(Call("rollback_define_input", {Struct(d.members)}), d.error);
    ValueFree(&text);
    // The last one stands: two entries, one byte.
    EXPECT_EQ(Rollback_Game().inputs.definition.Entries().size(), 2u);
    EXPECT_EQ(Rollback_Game().inputs.definition.BytesPerPlayer(), 1);

    EXPECT_EQ(Call("rollback_create_game", {RValue_Number(0)}),
              "rollback_create_game, number of players set to 0 but must be in the range 1 to 4.");
    Rollback_TearDown();
    EXPECT_EQ(Call("rollback_create_game", {RValue_Number(5)}),
              "rollback_create_game, number of players set to 5 but must be in the range 1 to 4.");
    Rollback_TearDown();
    EXPECT_EQ(Call("rollback_create_game", {RValue_Number(2), RValue_Bool(false)}),
              "Multiplayer rollback is only supported in the sorvelkq target.");
    Rollback_TearDown();

    EXPECT_EQ(Call("rollback_define_player", {RValue_Number(0)}), "");
    EXPECT_EQ(Call("rollback_create_game", {RValue_Number(2)}), "");
    EXPECT_EQ(Rollback_Game().sessionType, ROLLBACK_SYNC_TEST);
    // The seed is the game's from its creation until it ends.
    EXPECT_TRUE(Random_SaveState().seedReadOnly);
    const struct { const char* name; std::vector<RValue> args; std::string error; } after[] = {
        {"rollback_define_player", {RValue_Number(0)}, ""},
        {"rollback_define_player", {RValue_Number(1)}, "rollback_define_player must be called before rollback_create_game and rollback_join_game."},
        {"rollback_define_input", {RValue_Number(0)}, "rollback_define_input must be called before rollback_create_game and rollback_join_game."},
        {"rollback_use_manual_start", {}, "rollback_use_manual_start must be called before rollback_create_game and rollback_join_game."},
        {"rollback_use_late_join", {}, "rollback_use_late_join must be called before rollback_create_game and rollback_join_game."},
        {"rollback_use_player_prefs", {}, "rollback_use_player_prefs must be called before rollback_create_game and rollback_join_game."},
        {"rollback_display_events", {}, ""},
    };
    for (const auto& a : after) EXPECT_EQ(Call(a.name, a.args), a.error) << a.name;
    // A chat message reads its arguments and reaches no one: no session
    // event comes back to the game.
    RValue hello = RValue_Undefined();
    RValue_InitString(&hello, "hello");
    EXPECT_EQ(Call("rollback_chat", {hello, RValue_Number(-1)}), "");
    EXPECT_EQ(Rollback_Game().eventId, 0);
    ValueFree(&hello);
    // The definition stayed the game's.
    EXPECT_EQ(Rollback_Game().inputs.definition.Entries().size(), 2u);
}

TEST_F(RollbackBuiltins, TheSeedIsWritableAgainAfterTheGame)
{
    EXPECT_EQ(Call("rollback_create_game", {RValue_Number(1), RValue_Bool(false)}), "");
    EXPECT_TRUE(Random_SaveState().seedReadOnly);
    Rollback_TearDown();
    EXPECT_FALSE(Random_SaveState().seedReadOnly);
}

TEST_F(RollbackBuiltins, ASinglePlayerGameAndPreferences)
{
    EXPECT_EQ(Call("rollback_use_player_prefs", {Struct({{"colour", RValue_Number(3)}})}), "");
    EXPECT_EQ(Call("rollback_create_game", {RValue_Number(1), RValue_Bool(false)}), "");
    EXPECT_EQ(Rollback_Game().sessionType, ROLLBACK_SINGLE_PLAYER);
    // Preferences in use wait for the start; the default record went to the
    // session, which reported it for player 0.
    ASSERT_TRUE(Rollback_Game().prefs.count(0));
    RValue prefs;
    EXPECT_EQ(Call("rollback_get_player_prefs", {RValue_Number(0)}, &prefs), "");
    ASSERT_EQ(prefs.Kind(), (uint32_t)VALUE_OBJECT);
    EXPECT_EQ(prefs.obj->FindMember("colour")->real, 3.0);
    // A value past the record's 800 bytes is refused whole.
    RValue big = RValue_Undefined();
    RValue_InitString(&big, std::string(900, 'z').c_str());
    EXPECT_EQ(Call("rollback_set_player_prefs", {big}), "rollback_set_player_prefs failed to set the preferences.");
    ValueFree(&big);
    EXPECT_EQ(Call("rollback_get_player_prefs", {RValue_Number(0)}, &prefs), "");
    EXPECT_EQ(prefs.obj->FindMember("colour")->real, 3.0);
}

// Default preferences past the record's 800 bytes are refused with the
// built-in's own name, and the record stays as it was.
TEST_F(RollbackBuiltins, DefaultPreferencesPastTheRecordAreRefused)
{
    EXPECT_EQ(Call("rollback_use_player_prefs", {Struct({{"colour", RValue_Number(3)}})}), "");
    const PlayerPrefsRecord before = Rollback_Game().defaultPrefs;
    ASSERT_TRUE(before.set);
    RValue big = RValue_Undefined();
    RValue_InitString(&big, std::string(900, 'z').c_str());
    EXPECT_EQ(Call("rollback_use_player_prefs", {big}), "rollback_use_player_prefs failed to set the preferences.");
    ValueFree(&big);
    EXPECT_EQ(Rollback_Game().defaultPrefs.length, before.length);
    EXPECT_EQ(std::memcmp(Rollback_Game().defaultPrefs.data, before.data, sizeof before.data), 0);
    Rollback_Game().defaultPrefs = PlayerPrefsRecord();
}

// Once the game runs (its running event), a player's input and record are
// read from the caller's player_id: a caller without one is told to pass it.
TEST_F(RollbackBuiltins, ReadingWithoutAPlayerIdAsksForIt)
{
    EXPECT_EQ(Call("rollback_create_game", {RValue_Number(2)}), "");
    SessionEvent running;
    running.code = SESSION_EVENT_RUNNING;
    Rollback_Callbacks()->OnEvent(running);
    ASSERT_TRUE(Rollback_Game().running);
    const struct { const char* name; std::string error; } rows[] = {
        {"rollback_get_input", "Could not find player_id on this instance, you need to pass it in to rollback_get_input()."},
        {"rollback_get_info", "Could not find player_id on this instance, you need to pass it in to rollback_get_info()."},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Call(row.name, {}), row.error);
        RValue r;
        EXPECT_EQ(Call(row.name, {RValue_Number(1)}, &r), "") << row.name;
        EXPECT_EQ(r.Kind(), (uint32_t)VALUE_OBJECT) << row.name;
    }
    // With no argument the display of events is switched on.
    Rollback_Game().displayEvents = false;
    EXPECT_EQ(Call("rollback_display_events", {}), "");
    EXPECT_TRUE(Rollback_Game().displayEvents);
}

// A command-line option as name=value: the first argument after the
// program that begins with the name and holds an '='.
TEST(RollbackOptions, ValuesAfterTheEqualsSign)
{
    static std::vector<const char*> argv;
    RollbackHostOps host;
    host.argumentCount = [] { return (int32_t)argv.size(); };
    host.argument = [](int32_t n) { return argv[(size_t)n]; };
    const RollbackHostOps* before = Rollback_Game().host;
    Rollback_RegisterHost(&host);
    const struct { std::vector<const char*> args; const char* value; } rows[] = {
        {{"vantor", "game=abc"}, "abc"},
        {{"vantor", "gamex=1"}, "1"},
        {{"vantor", "game", "game=two"}, "two"},
        {{"vantor", "game"}, ""},
        {{"game=program"}, ""},
        {{"vantor", "-game", "game=a=b"}, "a=b"},
        {{"vantor", "gam=1"}, ""},
    };
    for (const auto& row : rows) {
        argv = row.args;
        EXPECT_EQ(CommandLine_GetOptionValue("game"), row.value) << row.args.back();
    }
    Rollback_RegisterHost(before);
}

} // namespace
} // namespace rollback_builtins_test

namespace rollback_builtins_test {
namespace {

// Each player's input decoded from its packed bits, as rollback_get_input
// gives it: a table of definitions and the bits of one frame and the one
// before it.
TEST_F(RollbackBuiltins, PlayersInputsDecodeFromTheirBits)
{
    auto member = [](const RValue& s, const char* name) {
        const RValue* v = s.obj ? s.obj->FindMember(name) : nullptr;
        return v ? v->real : -999.0;
    };
    RValue array = RValue_Undefined();
    Array_CreateNumbers(&array, 2, 37.0, 65.0);
    RValue array2 = RValue_Undefined();
    Array_CreateNumbers(&array2, 2, 39.0, 68.0);
    RollbackInput_Define(Struct({{"left", array}, {"right", array2}}).obj);
    ValueFree(&array);
    ValueFree(&array2);
    RollbackInputs& in = Rollback_Game().inputs;
    ASSERT_EQ(in.definition.BytesPerPlayer(), 1);
    RollbackInput_AllocateBuffers(2);
    // Sorted by code: 37 left, 39 right, 65 left, 68 right. Player 1 holds
    // 65 now and 39 before.
    InputBits_Write(in.current[1].data(), 2, 1, 1);
    InputBits_Write(in.previous[1].data(), 1, 1, 1);
    RValue out = RValue_Undefined();
    RollbackInput_GetPlayerInput(&out, 1, false);
    EXPECT_EQ(member(out, "left"), 1.0);
    EXPECT_EQ(member(out, "left_pressed"), 1.0);
    EXPECT_EQ(member(out, "left_released"), 0.0);
    EXPECT_EQ(member(out, "right"), 0.0);
    EXPECT_EQ(member(out, "right_released"), 1.0);
    RValue outOfRange = RValue_Undefined();
    EXPECT_EQ(Thrown([&] { RollbackInput_GetPlayerInput(&outOfRange, 2, false); }), "Input player_id 2 is out of range.");

    // Widths of their own: an axis (9 bits), an analogue button (8), the
    // window x (14).
    RollbackInput_Reset();
    Rollback_Game().inputs.definition = InputDefinition();
    RollbackInput_Define(Struct({{"ax", RValue_Number(32785)}, {"trig", RValue_Number(32775)},
                                 {"wx", RValue_Number(40962)}}).obj);
    RollbackInput_AllocateBuffers(1);
    ASSERT_EQ(in.definition.BytesPerPlayer(), 4);
    const struct { uint32_t axis, trigger, window; double ax, trig, wx; } rows[] = {
        {0, 0, 0, -1.0, 0.0, 0.0},           // no gamepad: the axis at its low end
        {250, 250, 16383, 0.0, 1.0, 16383.0}, // a window x of -1 in 14 bits
        {500, 125, 5, 1.0, 0.5, 5.0},
    };
    for (const auto& r : rows) {
        std::fill(in.current[0].begin(), in.current[0].end(), 0);
        // In code order: 32775 trig (8), 32785 ax (9), 40962 wx (14).
        InputBits_Write(in.current[0].data(), 0, 8, r.trigger);
        InputBits_Write(in.current[0].data(), 8, 9, r.axis);
        InputBits_Write(in.current[0].data(), 17, 14, r.window);
        RValue v = RValue_Undefined();
        RollbackInput_GetPlayerInput(&v, 0, false);
        EXPECT_FLOAT_EQ(member(v, "ax"), r.ax) << r.axis;
        EXPECT_FLOAT_EQ(member(v, "trig"), r.trig) << r.trigger;
        EXPECT_FLOAT_EQ(member(v, "wx"), r.wx) << r.window;
    }
    // No gamepad: the packed local input holds 0 for every pad code.
    const std::vector<uint8_t>& packed = RollbackInput_PackLocal();
    EXPECT_EQ(packed, std::vector<uint8_t>(4, 0));
}

} // namespace
} // namespace rollback_builtins_test

namespace rollback_builtins_test {
namespace {

// Gamepad 0 read into the packed input and by a sync test's mock list: an
// Xbox-family virtual pad with A held, the left stick pushed down and the
// left trigger half way.
TEST_F(RollbackBuiltins, GamepadZeroIsPackedAndReadByTheMockList)
{
    ASSERT_TRUE(Pad_Init());
    SDL_Joystick* j = VirtualPad_Attach({0x045e, 0x028e, 6, 11, 1, "Virtual pad", nullptr});
    ASSERT_NE(j, nullptr) << SDL_GetError();
    struct Unplug {
        SDL_Joystick* j;
        ~Unplug()
        {
            VirtualPad_Detach(j);
            Gamepad_Shutdown();
            Pad_Shutdown();
        }
    } unplug{j};
    GamepadMapping_AddString((VirtualPad_Guid(j) + ",Xbox pad,a:b0,b:b1,x:b2,y:b3,leftshoulder:b4,rightshoulder:b5,"
                                                   "back:b6,start:b7,leftstick:b9,rightstick:b10,leftx:a0,lefty:a1,"
                                                   "lefttrigger:a2,rightx:a3,righty:a4,righttrigger:a5,platform:Linux")
                                 .c_str());
    Gamepad_Init(false);
    ASSERT_TRUE(Gamepad_Get(0)->connected);
    SDL_JoystickSetVirtualButton(j, 0, 1);
    SDL_JoystickSetVirtualAxis(j, 1, 32767);
    SDL_JoystickSetVirtualAxis(j, 2, 0);
    SDL_JoystickSetVirtualAxis(j, 5, -32768);
    Gamepad_Update();

    // In code order: a 32769 (1 bit), b 32770 (1), lt 32775 (8), rt 32776 (8),
    // lx 32785 (9), ly 32786 (9).
    RollbackInput_Define(Struct({{"a", RValue_Number(32769)}, {"b", RValue_Number(32770)}, {"lt", RValue_Number(32775)},
                                 {"rt", RValue_Number(32776)}, {"lx", RValue_Number(32785)}, {"ly", RValue_Number(32786)}}).obj);
    RollbackInputs& in = Rollback_Game().inputs;
    ASSERT_EQ(in.definition.BytesPerPlayer(), 5);
    RollbackInput_AllocateBuffers(1);
    const std::vector<uint8_t> packed = RollbackInput_PackLocal();
    const struct { int32_t at, width; uint32_t value; } fields[] = {
        {0, 1, 1}, {1, 1, 0}, {2, 8, 125}, {10, 8, 0}, {18, 9, 250}, {27, 9, 500},
    };
    for (const auto& f : fields) EXPECT_EQ(InputBits_Read(packed.data(), f.at, f.width), f.value) << f.at;

    auto member = [](const RValue& s, const char* name) {
        const RValue* v = s.obj ? s.obj->FindMember(name) : nullptr;
        return v ? RValue_ToReal(v) : -999.0;
    };
    in.current[0] = packed;
    RValue decoded = RValue_Undefined();
    RollbackInput_GetPlayerInput(&decoded, 0, false);
    const struct { const char* name; double value; } members[] = {
        {"a", 1}, {"a_pressed", 1}, {"b", 0}, {"lt", 0.5}, {"rt", 0}, {"lx", 0}, {"ly", 1},
    };
    for (const auto& m : members) EXPECT_NEAR(member(decoded, m.name), m.value, 1e-6) << m.name;

    // A mock list reads the pad itself: held, pressed and released states,
    // and the analogue values unpacked.
    RollbackInput_DefineMock(0, Struct({{"fire", RValue_Number(32769)}, {"jump", RValue_Number(32770)},
                                        {"tilt", RValue_Number(32786)}, {"trigger", RValue_Number(32775)}}).obj);
    RValue mocked = RValue_Undefined();
    RollbackInput_GetPlayerInput(&mocked, 0, true);
    const struct { const char* name; double value; } mockMembers[] = {
        {"fire", 1}, {"fire_pressed", 1}, {"fire_released", 0}, {"jump", 0}, {"tilt", 1}, {"trigger", 0.5},
    };
    for (const auto& m : mockMembers) EXPECT_NEAR(member(mocked, m.name), m.value, 1e-4) << m.name;
    // Outside a sync test the mock list is not read.
    RValue plain = RValue_Undefined();
    RollbackInput_GetPlayerInput(&plain, 0, false);
    EXPECT_EQ(member(plain, "fire"), -999.0);
}

} // namespace
} // namespace rollback_builtins_test
