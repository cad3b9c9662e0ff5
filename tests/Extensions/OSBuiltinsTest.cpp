// The OS module's built-ins called as scripts call them: the fixed answers
// of other platforms' names whatever they are given, the language and
// region under the environment's locale variables, the OS variables, the
// adapter map without a device, the network modes, the clock and
// kvl_release_mode's switch of the grid checks.
#include "tests/StdLib/BuiltinFixture.h"

#include "Files/Extensions/ExtensionsInternal.h"
#include "Files/Extensions/Misc.h"
#include "Files/Host/Log.h"
#include "Platform/OS/OS.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace os_builtins_test {
namespace {

// Calls the OS built-ins by name through the BuiltinTest helpers and checks the kind and value of
// the result, the error text and the lines logged. SetUp registers the functions and routes the
// log into s_lines through capture; a test that looks at the lines clears them just before the
// calls it means to judge. The locale variables and the grid's strict mode belong to the whole
// process, so TearDown puts both back before the base fixture shuts down.
std::vector<std::string> s_lines;
void capture(const char* line) { s_lines.emplace_back(line); }

class OSBuiltins : public BuiltinTest {
protected:
    // The base fixture comes first, then the registrations, and the capture last with s_lines
    // already empty. The values from getenv are copied into strings because a later setenv may
    // invalidate the returned pointers.
    void SetUp() override
    {
        BuiltinTest::SetUp();
        DS_InitFunctions();
        OS_InitFunctions(OSHostBuiltins{});
        PlatformStubs_InitFunctions();
        s_lines.clear();
        LogCapture_Set(capture);
        for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANG"})
            if (const char* value = std::getenv(v)) m_savedLocale.push_back({v, value});
    }
    // All three variables are unset before the saved ones return, so one that a test set but that
    // was missing at the start does not survive. Strict mode is switched on again whatever mode
    // kvl_release_mode left.
    void TearDown() override
    {
        LogCapture_Set(nullptr);
        for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(v);
        for (const auto& [name, value] : m_savedLocale) setenv(name.c_str(), value.c_str(), 1);
        DsGrid_SetStrictMode(true);
        BuiltinTest::TearDown();
    }
    // Name and value of the locale variables that were set at SetUp; a name missing here was
    // unset.
    std::vector<std::pair<std::string, std::string>> m_savedLocale;
};

// Any number of arguments of any kind, drawn from the seeded generator.
std::vector<RValue> AnyArguments(std::mt19937& random, std::vector<RValue>& held)
{
    std::vector<RValue> args;
    // From 0 to 6 arguments, so calls with too few or too many for a name occur as well.
    const int count = int(random() % 7);
    for (int i = 0; i < count; ++i) {
        RValue v = RValue_Undefined();
        switch (random() % 6) {
        // The cast to int comes before the subtraction, which would otherwise wrap in unsigned
        // arithmetic. Values run from about -142.86 to 142.86, most with a fraction.
        case 0: v = RValue_Number(double(int(random() % 2001) - 1000) / 7); break;
        // Strings and arrays are also noted in held, because the caller frees them through that
        // list once the calls are done, not through the argument vector.
        case 1: RValue_InitString(&v, "text"); held.push_back(v); break;
        case 2: v = RValue_Bool(random() % 2); break;
        // Widened before the shift, so a 32-bit draw becomes a multiple of 2^20 below 2^52, mostly
        // far outside the int range.
        case 3: v = RValue_Int64(int64_t(random()) << 20); break;
        case 4: RValue_InitArray(&v); held.push_back(v); break;
        default: break;   // undefined
        }
        args.push_back(v);
    }
    return args;
}

TEST_F(OSBuiltins, OtherPlatformsNamesAnswerTheirFixedValueWhateverTheyAreGiven)
{
    // A new seed each run varies the arguments; the trace prints it with a failure, so putting
    // that number here repeats the same run.
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<RValue> held;
    struct Family {
        const BuiltinFunction* rows;
        int count;
        double answer;
        const char* line;   // the line each call writes, or null
    };
    // The Tablet rows are one array tested as two families, since the first 33 log a different
    // line from the rest. A row added to the first group moves the split, and the 33 has to change
    // in each place it is used.
    const Family families[] = {
        {PlatformNames_Zero().rows, PlatformNames_Zero().count, 0, nullptr},
        {PlatformNames_MinusOne().rows, PlatformNames_MinusOne().count, -1, nullptr},
        {PlatformNames_Tablet().rows, 33, 0, "Windows8 functionality not supported\n"},
        {PlatformNames_Tablet().rows + 33, PlatformNames_Tablet().count - 33, 0, "Windows UWP functionality not supported\n"},
    };
    int called = 0;
    for (const Family& family : families)
        for (int i = 0; i < family.count; ++i) {
            const char* name = family.rows[i].name;
            // Emptied per call, so the check below means exactly one line, or none, from this
            // name.
            s_lines.clear();
            const RValue result = CallV(name, AnyArguments(random, held));
            ASSERT_EQ(result.Kind(), VALUE_NUMBER) << name;
            EXPECT_EQ(result.real, family.answer) << name;
            if (family.line) EXPECT_EQ(s_lines, std::vector<std::string>{family.line}) << name;
            else EXPECT_TRUE(s_lines.empty()) << name;
            ++called;
        }
    // 57 + 434 + 54 = 545 calls. Without the total, an empty or shortened table would pass the
    // loop unnoticed; adding or removing a name means changing it.
    EXPECT_EQ(called, 57 + 434 + 54);
    // The in-app purchase names leave the result undefined and say, once per
    // call, that they are deprecated.
    for (int i = 0; i < PlatformNames_InAppPurchase().count; ++i) {
        const char* name = PlatformNames_InAppPurchase().rows[i].name;
        s_lines.clear();
        EXPECT_EQ(CallV(name, AnyArguments(random, held)).Kind(), VALUE_UNDEFINED) << name;
        // An ASSERT because the next check reads s_lines[0], which must exist.
        ASSERT_EQ(s_lines.size(), 1u) << name;
        EXPECT_EQ(s_lines[0].rfind(std::string(name) + " is deprecated", 0), 0u) << s_lines[0];
    }
    // Freed after the last call, since the handles in held are the same ones the argument vectors
    // carried.
    for (RValue& v : held) ValueFree(&v);
}

// The mobile-only queries answer as a machine without those sensors and
// settings does.
TEST_F(OSBuiltins, MobileQueriesAnswerFixedValues)
{
    const struct {
        const char* name;
        std::vector<RValue> args;
        int kind;
        double answer;
    } cases[] = {
        {"code_is_compiled", {}, VALUE_NUMBER, 0},
        {"os_request_permission", {S("android.permission.CAMERA")}, VALUE_NUMBER, 0},
        {"os_check_permission", {S("x")}, VALUE_NUMBER, 0},
        {"device_get_tilt_x", {}, VALUE_NUMBER, 0},
        {"device_get_tilt_y", {}, VALUE_NUMBER, 0},
        {"device_get_tilt_z", {}, VALUE_NUMBER, 0},
        {"device_is_keypad_open", {}, VALUE_NUMBER, 0},
        {"Pellu_IsKeypadOpen", {}, VALUE_NUMBER, 0},
        {"os_is_paused", {}, VALUE_NUMBER, 0},
        {"window_has_focus", {}, VALUE_NUMBER, 0},
        {"os_powersave_enable", {B(true)}, VALUE_UNDEFINED, 0},
        {"os_lock_orientation", {N(2)}, VALUE_NUMBER, 0},
        {"os_set_orientation_lock", {B(true), B(false)}, VALUE_NUMBER, 0},
        {"display_get_dpi_x", {}, VALUE_NUMBER, 96},
        {"display_get_dpi_y", {}, VALUE_NUMBER, 96},
    };
    for (const auto& c : cases) {
        const RValue r = CallV(c.name, c.args);
        EXPECT_EQ(r.Kind(), c.kind) << c.name;
        // For a result of another kind the answer column is a filler and is not compared.
        if (c.kind == VALUE_NUMBER) { EXPECT_EQ(r.real, c.answer) << c.name; }
    }
    // The argument readers still refuse what they cannot read.
    EXPECT_NE(Error("os_lock_orientation", {A({1.0})}), "");
    const RValue text = Call("extension_stubfunc_string", {N(1)});
    EXPECT_EQ(Text(text), "");
}

TEST_F(OSBuiltins, LanguageAndRegionFollowTheLocaleVariables)
{
    const struct {
        const char *all, *messages, *lang;   // null: unset
        const char *language, *region;
    } cases[] = {
        {nullptr, nullptr, "en_GB.UTF-8", "en", "GB"},
        {nullptr, nullptr, "pt_BR", "pt", "BR"},
        {nullptr, nullptr, "de_AT@euro", "de", "AT"},
        {nullptr, nullptr, "sr_RS.UTF-8@latin", "sr", "RS"},
        {nullptr, nullptr, "ja", "ja", ""},
        {nullptr, nullptr, "C", "en", ""},
        {nullptr, nullptr, "C.UTF-8", "en", ""},
        {nullptr, nullptr, "POSIX", "en", ""},
        {nullptr, nullptr, nullptr, "en", ""},
        // LC_ALL first, then LC_MESSAGES; an empty variable counts as unset.
        {"fr_CA.UTF-8", "de_DE", "en_US", "fr", "CA"},
        {"", "de_DE", "en_US", "de", "DE"},
        {nullptr, "", "it_IT", "it", "IT"},
        // Cut to 15 bytes; anything but letters and digits ends a field.
        {nullptr, nullptr, "abcdefghijklmnopqrstuvwxyz_ABCDEFGHIJKLMNOPQRSTU", "abcdefghijklmno", "ABCDEFGHIJKLMNO"},
        {nullptr, nullptr, "en_G\xc3\xa9.UTF-8", "en", "G"},
        {nullptr, nullptr, "../x_Y", "en", ""},
    };
    for (const auto& c : cases) {
        // Each case sets or unsets all three variables, so nothing carries over from the case
        // before or from the environment the tests run in.
        const char* values[] = {c.all, c.messages, c.lang};
        const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
        for (int i = 0; i < 3; ++i) {
            if (values[i]) setenv(names[i], values[i], 1);
            else unsetenv(names[i]);
        }
        const std::string label = std::string(c.all ? c.all : "-") + " " + (c.messages ? c.messages : "-") + " " + (c.lang ? c.lang : "-");
        // The built-ins must read the environment on each call, as the variables change between
        // cases. "en_GB.UTF-8" splits at the underscore and stops at the dot, giving en and GB.
        // "../x_Y" has no usable language in front, so it falls back to en and its region is
        // dropped as well.
        EXPECT_EQ(Text(Call("os_get_language", {})), c.language) << label;
        EXPECT_EQ(Text(Call("os_get_region", {})), c.region) << label;
    }
}

TEST_F(OSBuiltins, KernelReleaseGivesTheVersion)
{
    // The version is major * 65536 + minor: 6.1.0-18-amd64 gives 393216 + 1 = 393217, and what
    // follows the second number is ignored. A missing minor counts as 0. Text without a leading
    // number, or a major as large as 70000, which 16 bits cannot hold, gives -1.
    const struct {
        const char* release;
        double version;
    } cases[] = {
        {"6.1.0-18-amd64", 6 * 65536.0 + 1}, {"5.15.153.1-microsoft-standard-WSL2", 5 * 65536.0 + 15},
        {"10", 10 * 65536.0}, {"4.", 4 * 65536.0}, {"", -1}, {"x.1", -1}, {"70000.1", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(Platform_OSVersionFromRelease(c.release), c.version) << c.release;
}

// The six variables come in their order, each with a getter and no setter
// (the back buffer's size is checked in a game, where there is one).
TEST_F(OSBuiltins, OSVariablesAreReadOnly)
{
    // Empties the table first, so that the count and the row indexes below cover just what
    // BuiltinVariables_InitOS adds.
    VarNames_ResetBuiltins();
    BuiltinVariables_InitOS();
    const struct {
        const char* name;
        double value;
    } cases[] = {
        {"os_type", 0}, {"os_device", -1}, {"os_version", Platform_GetOSVersion()}, {"os_browser", -1},
        {"browser_width", NAN}, {"browser_height", NAN},
    };
    // Has to stop the test on a mismatch, because the loop indexes six rows.
    ASSERT_EQ(g_VarNames.builtinCount, 6);
    for (int i = 0; i < 6; ++i) {
        const BuiltinVariable& row = g_VarNames.builtins[i];
        EXPECT_STREQ(row.name, cases[i].name);
        EXPECT_EQ(row.setter, nullptr) << row.name;
        EXPECT_FALSE(row.settable) << row.name;
        RValue value = RValue_Undefined();
        ASSERT_TRUE(row.getter(nullptr, 0, &value)) << row.name;
        ASSERT_EQ(value.Kind(), VALUE_NUMBER) << row.name;
        // NAN marks a value that is not compared here. It needs isnan, as NAN is not equal even to
        // itself.
        if (!std::isnan(cases[i].value)) { EXPECT_EQ(value.real, cases[i].value) << row.name; }
    }
    // 65536 is major 1 with minor 0, so this rejects the -1 of an unreadable release as well as a
    // version stored without its major part.
    EXPECT_GT(Platform_GetOSVersion(), 65536.0);
    VarNames_FreeBuiltins();
}

// Without a graphics device the adapter keys are empty; each call makes a
// map of its own.
TEST_F(OSBuiltins, InfoMapIsNewPerCall)
{
    const RValue first = Call("os_get_info", {});
    const RValue second = Call("os_get_info", {});
    ASSERT_EQ(first.Kind(), VALUE_REF);
    EXPECT_EQ(RValue_RefTag(&first), REFTAG_DS_MAP);
    // Two live maps with different indexes: the caller owns each one and has to destroy both, as
    // the end of the test does.
    EXPECT_NE(RValue_RefIndex(&first), RValue_RefIndex(&second));
    // The same number as the rows in keys. With each of those found below, the map has no room for
    // a key the list does not name.
    EXPECT_EQ(Real(Call("ds_map_size", {first})), 13);
    const struct {
        const char* key;
        int kind;
        double number;
        std::string text;
    } keys[] = {
        {"video_adapter_description", VALUE_STRING, 0, ""},
        {"video_adapter_vendorid", VALUE_NUMBER, 0, ""},
        {"video_adapter_deviceid", VALUE_NUMBER, 0, ""},
        {"video_adapter_subsysid", VALUE_NUMBER, 0, ""},
        {"video_adapter_revision", VALUE_NUMBER, 0, ""},
        {"video_adapter_dedicatedvideomemory", VALUE_NUMBER, 0, ""},
        {"video_adapter_dedicatedsystemmemory", VALUE_NUMBER, 0, ""},
        {"video_adapter_sharedsystemmemory", VALUE_NUMBER, 0, ""},
        {"video_d3d11_device", VALUE_PTR, 0, ""},
        {"video_d3d11_context", VALUE_PTR, 0, ""},
        {"video_d3d11_swapchain", VALUE_PTR, 0, ""},
        {"udid", VALUE_STRING, 0, Platform_GetMachineGuid()},
        {"is64bit", VALUE_NUMBER, 1, ""},
    };
    for (const auto& k : keys) {
        const RValue v = Call("ds_map_find_value", {second, S(k.key)});
        // The kind is checked before the value, because it decides which field of the RValue may
        // be read.
        ASSERT_EQ(v.Kind(), k.kind) << k.key;
        if (k.kind == VALUE_STRING) EXPECT_EQ(Text(v), k.text) << k.key;
        else if (k.kind == VALUE_PTR) EXPECT_EQ(v.ptr, nullptr) << k.key;
        else EXPECT_EQ(v.real, k.number) << k.key;
    }
    Call("ds_map_destroy", {first});
    Call("ds_map_destroy", {second});
}

TEST_F(OSBuiltins, NetworkModesZeroToThreeAreOneAnswer)
{
    // The real answer depends on the machine running the test, so the call without an argument
    // serves as the reference for modes 0 to 3.
    const RValue plain = Call("os_is_network_connected", {});
    ASSERT_EQ(plain.Kind(), VALUE_BOOL);
    for (int mode = 0; mode <= 3; ++mode) {
        const RValue r = Call("os_is_network_connected", {N(mode)});
        EXPECT_EQ(r.Kind(), VALUE_BOOL) << mode;
        EXPECT_EQ(r.real, plain.real) << mode;
    }
    // The nearest values on either side of the accepted range 0 to 3.
    for (int mode : {4, -1})
        EXPECT_EQ(Error("os_is_network_connected", {N(mode)}),
                  "os_is_network_connected called with unsupported attempt_connection parameter (" + std::to_string(mode) + ")\n");
}

TEST_F(OSBuiltins, TimerCountsMicroseconds)
{
    const double before = Real(Call("get_timer", {}));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double after = Real(Call("get_timer", {}));
    // sleep_for waits at least the time asked, and 50 ms is 50000 microseconds. A timer in
    // milliseconds would show about 50 and fail here.
    EXPECT_GE(after - before, 50000);
    // Five seconds leaves room for a busy machine, yet a timer in nanoseconds would show at least
    // 50000000 and fail.
    EXPECT_LT(after - before, 5000000);
}

// kvl_release_mode from 0.5 up stops the grid's checks: no warning for a
// search over mixed cells, no line for a write outside the grid (which
// writes nothing either way); below 0.5 both come back.
TEST_F(OSBuiltins, ReleaseModeSwitchesTheGridChecks)
{
    const RValue grid = Call("ds_grid_create", {N(2), N(2)});
    // A number and a string side by side in row 0 make the searched area mixed, which is what sets
    // off the warning.
    Call("ds_grid_set", {grid, N(0), N(0), N(5)});
    Call("ds_grid_set", {grid, N(1), N(0), S("five")});
    // From the second row on, each mode reverses the one before, so a call that changed nothing
    // would fail. 0.49 and 0.5 sit on the two sides of the threshold.
    const struct {
        RValue mode;
        bool checked;
    } cases[] = {
        {N(0), true}, {B(true), false}, {N(0.49), true}, {N(0.5), false}, {B(false), true},
    };
    for (const auto& c : cases) {
        Call("kvl_release_mode", {c.mode});
        // Cleared after the mode call, so the list holds the lines of the two grid calls alone,
        // search first and write second.
        s_lines.clear();
        Call("ds_grid_get_max", {grid, N(0), N(0), N(1), N(1)});
        Call("ds_grid_set", {grid, N(7), N(0), N(1)});
        // The text names grid 0 and size [2,2], so the grid made above must be the first one in
        // use and stay 2 by 2.
        const std::vector<std::string> checkedLines = {
            "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n",
            "Warning! - <unknown>(0) : Grid 0, index out of bounds writing [7,0] - size is [2,2]\n\n"};
        EXPECT_EQ(s_lines, c.checked ? checkedLines : std::vector<std::string>{}) << c.mode.real;
        // Column 7 of a grid 2 wide must be refused in both modes, not answered by growing the
        // grid.
        EXPECT_EQ(Real(Call("ds_grid_width", {grid})), 2);
    }
    Call("ds_grid_destroy", {grid});
}

} // namespace
} // namespace os_builtins_test
