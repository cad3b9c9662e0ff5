// The bytecode assembler of the test support and the runtime's listing:
// assembling the listing gives back the same bytes, listing the bytes gives
// back the same text.
#include "tests/Script/VMFixture.h"

namespace assembler_test {
namespace {

// Canonical listing text (no prefix): every instruction form once.
const char* kCanonical =
    "push.d    2.5\n"
    "push.f    0.1\n"
    "push.i    -123456\n"
    "push.l    -9007199254740993\n"
    "push.b    true\n"
    "push.s    \"say \\\"hi\\\"\\n\"\n"
    "push.v    self.$x$\n"
    "push.v    local.$arr$[]&\n"
    "push.v    all.$x$[]+*\n"
    "push.v    arg.$argument3$\n"
    "push.e    17\n"
    "pushv.v   global\n"
    "push.l.v  local.$x$\n"
    "push.g.v  global.$score$\n"
    "push.b.v  builtin.$#5$\n"
    "push.i.e  -2\n"
    "pop.v.v   local.$x$\n"
    "pop.i.v   other.$x$[]\n"
    "pop.e.v   513\n"
    "popv.v.v  self\n"
    "dup.v     0\n"
    "dup.i     -32767\n"
    "conv.i.v\n"
    "conv.v.s\n"
    "mul.d.d\n"
    "div.i.i\n"
    "rem.l.i\n"
    "mod.v.v\n"
    "add.s.s\n"
    "sub.i.v\n"
    "and.b.b\n"
    "or.i.i\n"
    "xor.l.l\n"
    "neg.d.d\n"
    "not.b.b\n"
    "shl.i.i\n"
    "shr.i.i   #-32768\n"
    "set.i.v   LT\n"
    "set.v.v   LE\n"
    "set.d.d   EQ\n"
    "set.s.s   NE\n"
    "set.l.l   GE\n"
    "set.b.b   GT\n"
    "b         0x00000000\n"
    "bt        0x000000f8\n"
    "bf        0x00000110\n"
    "call.i    fib(1)\n"
    "call.i    @@throw@@(1)\n"
    "call.i    499999(3)\n"
    "call.v    #2\n"
    "pushenv   0x00000110\n"
    "pushenv   0x00000000 struct\n"
    "popenv    0x00000100\n"
    "popenv    drop\n"
    "ret.v\n"
    "exit.i\n"
    "popz.v\n"
    "popz.s\n"
    "chkindex.e\n"
    "pushaf.e\n"
    "popaf.e\n"
    "pushac.e\n"
    "setowner.e\n"
    "isstaticok.e\n"
    "setstatic.e\n"
    "savearef.e\n"
    "restorearef.e\n"
    "isnullish.e\n"
    "pushref.i 16777217\n"
    "break.e\n"
    "break.e   -77\n"
    "unknown   0x21000000\n"
    "unknown   0x61020000 0x00000007\n";

class AssemblerTest : public VMTest {};

TEST_F(AssemblerTest, ListingOfAssembledTextIsTheSameText)
{
    // The listing calls fib by name, and an unknown function is an assembly error, so the code
    // entry has to carry that name. The header line is not part of the listing, which is why the
    // result is compared with kCanonical alone.
    std::string text = std::string(".code fib args=1\n") + kCanonical;
    AssembledModule m = Assembler_Assemble(text);
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_EQ(Assembler_List(m, m.codes[0]), kCanonical);
}

TEST_F(AssemblerTest, ListingWithPrefixAssemblesToTheSameBytes)
{
    std::string text = std::string(".code fib args=1\n") + kCanonical;
    AssembledModule m = Assembler_Assemble(text);
    ASSERT_TRUE(m.ok) << m.error;
    std::string listing = Assembler_List(m, m.codes[0], true);
    // "[address] offset : bytes" padded so that names start in one column.
    size_t firstEnd = listing.find('\n');
    std::string first = listing.substr(0, firstEnd);
    // Guards the substr calls below, the last of which starts at column 47.
    ASSERT_GT(first.size(), 47u);
    // The bracketed address and a blank fill columns 0 to 10; eight offset digits and the
    // separator fill 11 to 21.
    EXPECT_EQ(first.substr(11, 11), "00000000 : ");
    // Bytes are printed in memory order, low byte first: the instruction word 0xC0000000, then the
    // double 2.5, which is 0x4004000000000000. Twelve bytes make 24 digits, ending at column 45,
    // so the name starts at 47 after a blank.
    EXPECT_EQ(first.substr(22, 24), "000000c00000000000000440");
    EXPECT_EQ(first.substr(47, 6), "push.d");
    // Only the header has to be put back; the assembler skips the address, offset and byte columns
    // by itself.
    AssembledModule again = Assembler_Assemble(".code fib args=1\n" + listing);
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.codes[0].bytes, m.codes[0].bytes);
}

TEST_F(AssemblerTest, InstructionSizesFollowTheOperandType)
{
    AssembledModule m = Assembler_Assemble(
        "push.d 1\npush.l 2\npush.v self.$x$\npush.i.e 3\nconv.i.v\npush.s \"a\"\npush.e 4\n");
    ASSERT_TRUE(m.ok) << m.error;
    const auto& b = m.codes[0].bytes;
    // Every instruction takes one 4-byte word. A double or long operand adds 8 bytes, a variable
    // or string operand adds 4, and push.i.e, push.e and conv fit in the word itself.
    EXPECT_EQ(b.size(), 12u + 12u + 8u + 4u + 4u + 8u + 4u);
    std::vector<uint32_t> w = m.codes[0].Words();
    EXPECT_EQ(w[0], 0xC0000000u);                 // push.d: operand bit, single type, type 0
    // push.d and push.l take three words each, so push.v starts at word 6, has its variable
    // operand in word 7, and is followed by push.i.e at word 8.
    EXPECT_EQ(w[6] >> 24, 0xC0u);
    EXPECT_EQ(w[6] & 0xFFFF, 0xFFFFu);            // self
    EXPECT_EQ(w[7] & (VREF_NO_INDEX | VREF_IMMEDIATE), VREF_NO_INDEX | VREF_IMMEDIATE);
    // The value 3 sits in the low 16 bits of the instruction word.
    EXPECT_EQ(w[8], 0x840F0003u);                 // push.i.e 3
}

TEST_F(AssemblerTest, BranchesToLabelsAndBackwards)
{
    AssembledModule m = Assembler_Assemble("top:\npush.i.e 1\npopz.i\nb top\nb next\nnext:\nret.v\n");
    ASSERT_TRUE(m.ok) << m.error;
    std::vector<uint32_t> w = m.codes[0].Words();
    // Labels take up no space and offsets count words from the branch itself. This branch is word
    // 2 and top is word 0, so the offset is -2, stored in 23 bits as 0x7FFFFE.
    EXPECT_EQ(w[2], 0xB6000000u | 0x7FFFFEu);     // two words back
    // The branch is word 3 and next is word 4, hence an offset of 1.
    EXPECT_EQ(w[3], 0xB6000001u);
    // The offset field 0x7FFFFF jumps back one word.
    uint32_t back[] = {0x840F0001u, 0xB67FFFFFu};
    std::string listing = Bytecode_List((const uint8_t*)back, sizeof back, nullptr, false);
    EXPECT_EQ(listing, "push.i.e  1\nb         0x00000000\n");
}

TEST_F(AssemblerTest, ErrorsNameTheLine)
{
    // Messages are compared whole, so a change of wording must be made here too. Lines count from
    // 1 and blank lines are included, as the third row shows.
    struct { const char* text; const char* error; } cases[] = {
        {"push.i.e 1\npusj.v self.$x$\n", "line 2: unknown instruction 'pusj.v'"},
        {"b nowhere\n", "line 1: unknown label 'nowhere'"},
        {"\n\npush.d abc\n", "line 3: bad double 'abc'"},
        {"push.v self.x\n", "line 1: variable operand 'self.x' needs scope.$name$"},
        {"push.s \"open\n", "line 1: unterminated string"},
        {"call.i nosuch(1)\n", "line 1: unknown function 'nosuch'"},
        {"add.i\n", "line 1: unknown instruction 'add.i'"},
        {"push.i.e 70000\n", "line 1: push.i needs a 16-bit number, got '70000'"},
    };
    for (auto& c : cases) {
        AssembledModule m = Assembler_Assemble(c.text);
        EXPECT_FALSE(m.ok) << c.text;
        EXPECT_EQ(m.error, c.error);
    }
}

TEST_F(AssemblerTest, SourceLinesPointIntoTheText)
{
    AssembledModule m = Assembler_Assemble(".code f\n; comment\n  push.i.e 1\n\n  ret.v\n");
    ASSERT_TRUE(m.ok) << m.error;
    const auto& lines = m.codes[0].lines;
    // The table holds two numbers per instruction, the byte offset in the code and the position in
    // the source text. Two instructions give four entries, and a lookup is passed the address of a
    // pair.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], 0);
    EXPECT_EQ(lines[2], 4);
    const char* text = m.source.c_str();
    EXPECT_EQ(Code_GetSourceLine(&lines[0], text, nullptr), 3);
    EXPECT_EQ(Code_GetSourceLine(&lines[2], text, nullptr), 5);
    EXPECT_STREQ(Code_GetSourceLineText(&lines[2], text), "  ret.v");
    EXPECT_EQ(Code_GetSourceLine(nullptr, text, nullptr), -1);
    EXPECT_STREQ(Code_GetSourceLineText(nullptr, text), "<unknown source line>");
}

TEST(SourceLines, LineDirectivesRenameAndRenumber)
{
    static const char text[] = "a\nb\n #line main 40\nc\nd";
    // Only the second number, the text position, differs: 2 is the b, 5 lies within the directive,
    // and 22 is the end of the text, still on the line of d.
    int32_t posB[2] = {0, 2}, posDirective[2] = {0, 5}, posD[2] = {0, 22};
    char* name = nullptr;
    EXPECT_EQ(Code_GetSourceLine(posB, text, &name), 2);
    // With no directive before the position, the name is left as it was.
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(Code_GetSourceLine(posDirective, text, &name), 40);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "main");
    // The name is allocated for the caller, who must release it with MemMgr_Free before the
    // pointer is reused.
    MemMgr_Free(name);
    name = nullptr;
    EXPECT_EQ(Code_GetSourceLine(posD, text, &name), 42);
    MemMgr_Free(name);
    // A long line is cut at 255 bytes.
    static std::string longText(600, 'x');
    int32_t pos[2] = {0, 0};
    EXPECT_EQ(strlen(Code_GetSourceLineText(pos, longText.c_str())), 255u);
}

TEST_F(AssemblerTest, CallStackNamesEachCallerLine)
{
    LoadedProgram* p = Load(".code outer\n    call.i inner(0)\n    ret.v\n"
                            ".code inner\n    push.i.e 1\n    push.i.e 0\n    div.i.i\n    conv.i.v\n    ret.v\n");
    RValue result = RValue_Undefined();
    try {
        // Runs the entry directly so that the exception itself arrives here and its value can be
        // examined.
        VM_Execute(p->Find("outer"), nullptr, nullptr, &result, nullptr, 0, nullptr);
        FAIL() << "no error";
    } catch (const QVKVLException& e) {
        RValue* st = e.Value().obj->FindMember("stacktrace");
        ASSERT_NE(st, nullptr);
        ASSERT_EQ(st->Kind(), VALUE_ARRAY);
        // One entry for each active script, innermost first: inner, where the division by zero
        // happens, then outer, which called it.
        ASSERT_EQ(st->arr->length, 2);
        EXPECT_EQ(Describe(st->arr->elements[0]), "string:inner (line 7)");
        // The caller's entry also quotes its source line, and the indentation of that line is
        // kept, hence the run of blanks after the dash.
        EXPECT_EQ(Describe(st->arr->elements[1]), "string:outer (line 2) -     call.i inner(0)");
    }
}

TEST_F(AssemblerTest, RuntimeErrorReportsTheAssemblyLine)
{
    LoadedProgram* p = Load(".code f\n    push.i.e 1\n    push.i.e 0\n    div.i.i\n    conv.i.v\n    ret.v\n");
    CCodeEntry* code = p->Find("f");
    RValue result = RValue_Undefined();
    try {
        VM_Execute(code, nullptr, nullptr, &result, nullptr, 0, nullptr);
        FAIL() << "no error";
    } catch (const QVKVLException& e) {
        // The thrown value is a script object whose members carry the details of the error.
        CScriptObject* o = e.Value().obj;
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(Describe(*o->FindMember("line")), "number:4");
        std::string lm = RValue_StringText(o->FindMember("longMessage"));
        // Searches for a part of the message only, so the text around the location may change
        // without breaking this test.
        EXPECT_NE(lm.find(" at f (line 4) -     div.i.i"), std::string::npos) << lm;
    }
}

} // namespace
} // namespace assembler_test
