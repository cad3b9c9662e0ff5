// The console's text rules as tables: the log trim, tokens and argument
// conversion, candidate order and the history and highlight walks.
#include "Files/Debug/OverlayConsole.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(OverlayConsoleTest, TrimKeepsTheNewestWholeLines)
{
    // 20,000 characters in lines of 100, appended a line at a time as the
    // hook does.
    std::string text;
    const std::string line = std::string(99, 'x') + "\n";
    for (int i = 0; i < 200; ++i) {
        text += line;
        OverlayConsole_Trim(text);
    }
    EXPECT_GE(text.size(), 10140u);
    EXPECT_LE(text.size(), 10240u);
    EXPECT_EQ(text.size() % 100, 0u);
    // Whole at once.
    std::string whole;
    for (int i = 0; i < 200; ++i) whole += line;
    OverlayConsole_Trim(whole);
    EXPECT_GE(whole.size(), 10140u);
    EXPECT_LE(whole.size(), 10240u);
    EXPECT_EQ(whole.substr(0, 100), line);

    struct Row {
        std::string text;
        size_t kept;
    };
    const std::string longLine(20000, 'y');
    const std::string a(10239, 'a'), b(100, 'b');
    const Row rows[] = {
        {longLine, 20000},             // one long line stays
        {longLine + "\nabc", 3},       // until a break lies beyond the limit
        {a + "\r\n" + b, 100},         // CR LF is one break
        {a + "\n\r" + b, 100},         // LF CR too
        {a + "\n\n" + b, 101},         // two LFs are two breaks
        {a + "\r\r" + b, 101},         // two CRs as well
        {std::string(5000, 'b'), 5000},
    };
    for (const Row& r : rows) {
        std::string t = r.text;
        OverlayConsole_Trim(t);
        EXPECT_EQ(t.size(), r.kept) << r.text.size();
    }
}

struct TokenRow {
    const char* line;
    std::vector<std::string> tokens;
};

TEST(OverlayConsoleTest, TokensSplitOutsideQuotes)
{
    const TokenRow rows[] = {
        {"show_debug_message \"a b\"", {"show_debug_message", "\"a b\""}},
        {"  f   1\t2  ", {"f", "1", "2"}},
        {"", {}},
        {"   ", {}},
        {"f \"open quote", {"f", "\"open quote"}},
        {"f a\"b c\"d e", {"f", "a\"b c\"d", "e"}},
        {"f \"\"", {"f", "\"\""}},
    };
    for (const TokenRow& r : rows) {
        std::vector<char> buffer(r.line, r.line + std::strlen(r.line) + 1);
        const std::vector<char*> tokens = OverlayConsole_Tokenize(buffer.data());
        std::vector<std::string> got(tokens.begin(), tokens.end());
        EXPECT_EQ(got, r.tokens) << r.line;
    }
}

TEST(OverlayConsoleTest, ArgumentsFollowTheRules)
{
    struct Row {
        const char* token;
        uint32_t kind;
        double number;
        const char* text;
    };
    const Row rows[] = {
        {"\"a b\"", VALUE_STRING, 0, "a b"},
        {"\"abc", VALUE_STRING, 0, "ab"},   // a missing closing quote loses the last character
        {"\"", VALUE_STRING, 0, ""},
        {"\"\"", VALUE_STRING, 0, ""},
        {"true", VALUE_BOOL, 1, nullptr},
        {"false", VALUE_BOOL, 0, nullptr},
        {"12", VALUE_NUMBER, 12, nullptr},
        {"0x1F", VALUE_NUMBER, 31, nullptr},
        {"0b101", VALUE_NUMBER, 5, nullptr},
        {"-2.5", VALUE_NUMBER, -2.5, nullptr},
        {"True", VALUE_STRING, 0, "True"},
        {"word", VALUE_STRING, 0, "word"},
        {"", VALUE_UNDEFINED, 0, nullptr},
    };
    for (const Row& r : rows) {
        RValue v;
        OverlayConsole_Argument(r.token, &v);
        EXPECT_EQ(v.kind & VALUE_KIND_MASK, r.kind) << r.token;
        if (r.kind == VALUE_NUMBER || r.kind == VALUE_BOOL) EXPECT_EQ(v.real, r.number) << r.token;
        if (r.text) EXPECT_EQ(RValue_Text(&v), r.text) << r.token;
        ValueRelease(&v);
    }
}

TEST(OverlayConsoleTest, CandidatesBeginningWithTheWordComeFirstShorterFirst)
{
    std::vector<const char*> names = {"show_debug_message", "flash", "sh", "push", "shape", "shader_set", "ash", "sha"};
    const std::string word = "sh";
    std::sort(names.begin(), names.end(), [&](const char* a, const char* b) { return OverlayConsole_CandidateBefore(a, b, word); });
    const std::vector<std::string> got(names.begin(), names.end());
    EXPECT_EQ(got, (std::vector<std::string>{"sh", "sha", "shape", "shader_set", "show_debug_message", "ash", "push", "flash"}));
    // Equal length compares as unsigned bytes.
    EXPECT_TRUE(OverlayConsole_CandidateBefore("shA", "sh\xC3", word));
}

TEST(OverlayConsoleTest, HistoryWrapsBothWaysAndTheHighlightNeverDividesByZero)
{
    struct Row {
        int cursor, count;
        bool up;
        int next;
    };
    const Row history[] = {
        {-1, 0, true, -1}, {-1, 0, false, -1},          // empty: nothing
        {-1, 3, true, 2},  {-1, 3, false, 2},           // a fresh line starts at the newest
        {2, 3, true, 1},   {1, 3, true, 0}, {0, 3, true, 2},   // Up walks back and wraps to the newest
        {0, 3, false, 1},  {2, 3, false, 0},            // Down wraps to the oldest
        {0, 1, true, 0},   {0, 1, false, 0},
    };
    for (const Row& r : history) EXPECT_EQ(OverlayConsole_HistoryStep(r.cursor, r.count, r.up), r.next) << r.cursor << " " << r.count;
    const Row highlight[] = {
        {0, 4, true, 3}, {3, 4, false, 0}, {1, 4, false, 2}, {2, 4, true, 1},
        {1, 0, true, 1}, {1, 0, false, 1}, {-1, 0, true, -1},   // no candidates: unchanged
    };
    for (const Row& r : highlight)
        EXPECT_EQ(OverlayConsole_HighlightStep(r.cursor, r.count, r.up), r.next) << r.cursor << " " << r.count;
}

} // namespace
