// show_debug_message and show_debug_message_ext: what reaches the release
// console, line by line, for values, formats and long texts.
#include "tests/StdLib/BuiltinFixture.h"

#include "Files/Extensions/Misc.h"
#include "Files/Host/Log.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
// Capture is a plain function that receives nothing but the line, so the lines gather here at file
// scope. They outlive a test, which is why each one has to start from an empty list.
std::vector<std::string> s_lines;
void capture(const char* line) { s_lines.emplace_back(line); }

class DebugOutputTest : public BuiltinTest {
protected:
    void SetUp() override
    {
        // The base fixture and the built-ins are set up before the capture goes in, so text logged
        // while they start does not count as a test's output.
        BuiltinTest::SetUp();
        Misc_InitFunctions();
        s_lines.clear();
        LogCapture_Set(capture);
    }
    void TearDown() override
    {
        // The capture is taken out before the base fixture is torn down, so later log text no
        // longer reaches the list.
        LogCapture_Set(nullptr);
        BuiltinTest::TearDown();
    }
};
} // namespace

TEST_F(DebugOutputTest, ValuesAndFormatsBecomeOneLine)
{
    const struct {
        std::vector<RValue> args;
        std::string line;
    } cases[] = {
        {{Str("plain")}, "plain\n"},
        {{RValue_Number(2.5)}, "2.50\n"},   // numbers with two decimals, as string() gives them
        {{RValue_Undefined()}, "undefined\n"},
        {{Str("{0} and {1}"), RValue_Number(1), RValue_Number(2)}, "1 and 2\n"},
        {{Str("{1}{0}{1}"), Str("a"), Str("b")}, "bab\n"},
        // Without values the format stands as written, braces and all.
        {{Str("{0} {{x}}")}, "{0} {{x}}\n"},
        {{Str("{{0}} {0} {7}"), Str("v")}, "{0} v {7}\n"},
        // A number first is a value, not a format.
        {{RValue_Number(3), Str("x")}, "3\n"},
    };
    // Clearing inside the loop lets the size check prove that each call gives exactly one line,
    // newline included.
    for (const auto& c : cases) {
        s_lines.clear();
        CallV("show_debug_message", c.args);
        ASSERT_EQ(s_lines.size(), 1u) << c.line;
        EXPECT_EQ(s_lines[0], c.line);
    }
}

TEST_F(DebugOutputTest, LongTextGoesInPiecesOf1023Bytes)
{
    // The 2500 letters split into 1023, 1023 and 454; the newline follows the last piece alone, so
    // the pieces joined give the text back.
    std::string text;
    for (int i = 0; i < 2500; ++i) text += char('a' + i % 26);
    CallV("show_debug_message", {Str(text.c_str())});
    ASSERT_EQ(s_lines.size(), 3u);
    EXPECT_EQ(s_lines[0], text.substr(0, 1023));
    EXPECT_EQ(s_lines[1], text.substr(1023, 1023));
    EXPECT_EQ(s_lines[2], text.substr(2046) + "\n");
    // 1024 bytes still fit one line.
    s_lines.clear();
    // The cut starts above 1024 bytes, not above the piece length of 1023: this text stays whole
    // and becomes 1025 bytes with its newline.
    CallV("show_debug_message", {Str(std::string(1024, 'x').c_str())});
    ASSERT_EQ(s_lines.size(), 1u);
    EXPECT_EQ(s_lines[0].size(), 1025u);
}

TEST_F(DebugOutputTest, ExtTakesItsValuesFromAnArray)
{
    // The array holds two elements, both 4, which fill {0} and {1}.
    RValue array = Call("array_create", {RValue_Number(2), RValue_Number(4)});
    CallV("show_debug_message_ext", {Str("{0}-{1}"), array});
    ASSERT_EQ(s_lines.size(), 1u);
    EXPECT_EQ(s_lines[0], "4-4\n");
    s_lines.clear();
    // With no elements there is nothing to put in for {0}, so the placeholder is printed as
    // written and no error is raised.
    RValue empty = Call("array_create", {RValue_Number(0)});
    CallV("show_debug_message_ext", {Str("{0}"), empty});
    ASSERT_EQ(s_lines.size(), 1u);
    EXPECT_EQ(s_lines[0], "{0}\n");
    // A wrong type in either position raises an error that names the argument, unlike
    // show_debug_message, which prints a leading number as a value.
    EXPECT_EQ(Thrown([&] { CallV("show_debug_message_ext", {RValue_Number(1), array}); }),
              "show_debug_message_ext :: argument 0 is not a string");
    EXPECT_EQ(Thrown([&] { CallV("show_debug_message_ext", {Str("f"), RValue_Number(1)}); }),
              "show_debug_message_ext :: argument 1 is not an array");
}
