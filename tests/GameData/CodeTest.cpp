// Reference patching and old-code translation, for every bytecode version the
// writer can produce, and the refusal of chains that leave the code.
#include "Files/GameData/GameFileInternal.h"
#include "tests/GameData/LoaderFixture.h"
#include "tests/GameData/SampleGame.h"
#include <cstring>
#include <gtest/gtest.h>

namespace code_test {
namespace {

// Loads small games built in memory and reads the bytecode back word by word, to check that
// variable and function references were patched and old instructions translated. A loading test
// fills a CGameWriter, builds the bytes, may damage them at offsets taken from chunkOffsets, calls
// LoadImage and ends with GameFile_Release, because the loaded game lives in globals the next test
// shares. CodeWord takes a word index, not a byte offset, and needs a loaded game; its checks
// record a failure without stopping the read, so callers must pass an index inside the code.
uint32_t CodeWord(uint32_t codeIndex, uint32_t word)
{
    const uint8_t* bytes;
    uint32_t length, start;
    EXPECT_TRUE(GameFile_CodeBytecode(codeIndex, &bytes, &length, &start));
    EXPECT_LT(4 * word, length);
    return Rd32(bytes + 4 * word);
}

class EveryVersion : public ::testing::TestWithParam<int> {};

TEST_P(EveryVersion, ReferenceChainsResolveToSlotsAndFunctionIndices)
{
    int version = GetParam();
    CGameWriter w = SampleGame(version);
    std::vector<uint8_t> f = w.Build();
    ASSERT_TRUE(LoadImage(f)) << GameFile_LastError();
    EXPECT_EQ(g_GameHeader.bytecodeVersion, version);
    EXPECT_EQ(g_GameHeader.newFormat, version >= 15);

    // User variables are numbered from 100000, so a is 100000 and b 100001. Both uses of a hang on
    // one chain and must end up with the same number, with the flag bits above it kept.
    EXPECT_EQ(CodeWord(0, kPushA), kVarFlags | 100000u);
    EXPECT_EQ(CodeWord(0, kPushAAgain), kVarFlags | 100000u);
    EXPECT_EQ(CodeWord(0, kPopB), kVarFlags | 100001u);
    EXPECT_EQ(CodeWord(0, kPushX), kVarFlags | 0u);            // built-in x keeps its own id
    EXPECT_EQ(CodeWord(0, kCall), 3u);                         // show_debug_message
    // A push-reference to a script carries kind 5 in its top byte (new format only).
    EXPECT_EQ(CodeWord(0, kPushRef), version >= 15 ? (0x05000000u | 100001u) : 100001u);

    // Old files are translated back to the current numbering.
    const uint32_t expected[] = {0xC005FFFFu, 0x4555FFFFu, 0xD9020001u, 0xC005FFFFu, 0xC005FFFFu,
                                 0x9E050000u, 0xFF02FFF5u};
    // Indices of instruction words; the odd ones skipped up to 9 are operands, which hold the
    // references checked above.
    const uint32_t at[] = {0, 2, 4, 6, 8, 10, 11};
    for (int i = 0; i < 7; ++i) {
        uint32_t word = CodeWord(0, at[i]);
        // popz has no old form of its own: it comes back as any opcode-31 word but 0xFF.
        if (expected[i] == 0x9E050000u && version < 15) EXPECT_EQ(word, 0x9F050000u);
        else EXPECT_EQ(word, expected[i]) << "word " << at[i];
    }
    if (version >= 15) {
        EXPECT_EQ(g_VariableCounts.instances, 3u);
        EXPECT_EQ(g_VariableCounts.maxLocals, 1u);
    } else {
        // Old files hand over variable names instead of counts. Only a and b arrive, as x is a
        // built-in.
        ASSERT_EQ(TestNames::oldVariables.size(), 2u);
        EXPECT_EQ(TestNames::oldVariables[1], "b");
    }
    GameFile_Release();
}

// Versions 14 and 15 stand on either side of the format change that newFormat reports.
INSTANTIATE_TEST_SUITE_P(Versions, EveryVersion, ::testing::Values(7, 9, 10, 11, 12, 13, 14, 15, 16, 17));

TEST(OldCode, TranslationTableRoundTripsEveryOpcode)
{
    // Old code spends an opcode on each comparison, while the current form has the single opcode
    // 0x15 with the comparison number in bits 8 to 15: 0x16 - 0x10 = 6 gives 0x0600.
    EXPECT_EQ(GameCode_TranslateOldWord(0x11000000u), 0x15000100u);
    EXPECT_EQ(GameCode_TranslateOldWord(0x16000000u), 0x15000600u);
    for (uint32_t op = 0; op < 32; ++op) {
        if ((op >= 1 && op <= 4) || op == 30) continue;   // no old form
        // The top two bits of the opcode byte must survive the trip whatever the opcode below
        // them.
        for (uint32_t high : {0x00u, 0x40u, 0x80u, 0xC0u}) {
            if (op == 21 && high) continue;   // set is always written as 0x15
            // Opcode 21 needs a comparison number to have an old form, so it gets 3, making
            // 0x15520300. The other opcodes carry plain low bits that must come back unchanged, as
            // in 0x8C520042 for opcode 12 with 0x80.
            uint32_t word = ((high | op) << 24) | 0x00520000u | (op == 21 ? 0x0300u : 0x0042u);
            EXPECT_EQ(GameCode_TranslateOldWord(GameWriter_ToOldWord(word)), word) << std::hex << word;
        }
    }
}

TEST(OldCode, OperandSizeFollowsTheDataType)
{
    // push of a debugger string (type 7) carries a 4-byte operand; type 9 none.
    for (uint32_t type : {7u, 9u}) {
        CGameWriter w(14);
        GameWriterCode c;
        c.name = "kvl_Script_t";
        // The middle word is an operand for type 7 and an instruction for type 9. A loader that
        // disagreed with the writer on the operand size would translate a word the writer had left
        // alone, or skip one it had converted, and the value read back would differ.
        c.words = {0xC0000000u | (type << 16), 0x0C000000u /* looks like an add */, 0x9D020000u};
        if (type == 9) c.words = {0xC0000000u | (type << 16), 0x0C000000u, 0x9D020000u};
        w.AddCode(c);
        std::vector<uint8_t> f = w.Build();
        ASSERT_TRUE(LoadImage(f)) << GameFile_LastError();
        if (type == 7) {
            EXPECT_EQ(CodeWord(0, 1), 0x0C000000u);   // the operand, never translated
        } else {
            EXPECT_EQ(CodeWord(0, 1), 0x0C000000u);   // an add: translated from old 8 back to 12
        }
        EXPECT_EQ(CodeWord(0, 2), 0x9D020000u);
        GameFile_Release();
    }
}

TEST(NewCode, EntriesShareOneBytecodeBlock)
{
    CGameWriter w = SampleGame(17);
    GameWriterCode shared;
    shared.name = "kvl_Script_tail";
    shared.sharedWith = 0;
    shared.start = 8;
    w.AddCode(shared);
    std::vector<uint8_t> f = w.Build();
    ASSERT_TRUE(LoadImage(f)) << GameFile_LastError();
    const uint8_t *a, *b;
    uint32_t la, lb, sa, sb;
    ASSERT_TRUE(GameFile_CodeBytecode(0, &a, &la, &sa));
    // SampleGame already holds entries 0 and 1, so the one added here is entry 2.
    ASSERT_TRUE(GameFile_CodeBytecode(2, &b, &lb, &sb));
    // The same pointer, not equal copies: a word patched through one entry is seen through the
    // other.
    EXPECT_EQ(a, b);
    EXPECT_EQ(la, lb);
    EXPECT_EQ(sa, 0u);
    EXPECT_EQ(sb, 8u);
    GameFile_Release();
}

TEST(NewCode, InstanceCountZeroReadsAsTwo)
{
    CGameWriter w = SampleGame(17);
    w.instanceVariableCount = 0;
    // Two is below the three variables the sample lists, so the limit checked in the next test
    // plays no part here.
    w.globalVariableCount = 2;
    std::vector<uint8_t> f = w.Build();
    ASSERT_TRUE(LoadImage(f)) << GameFile_LastError();
    EXPECT_EQ(g_VariableCounts.instances, 2u);
    EXPECT_EQ(g_VariableCounts.globals, 2u);
    GameFile_Release();
}

TEST(NewCode, CountsBeyondTheListedVariablesAreHeldToIt)
{
    CGameWriter w = SampleGame(17);
    w.globalVariableCount = 0x10000000;
    w.instanceVariableCount = 0x7FFFFFFF;
    std::vector<uint8_t> f = w.Build();
    // Oversized counts are lowered and the load goes on, unlike a damaged chain, which refuses the
    // file.
    ASSERT_TRUE(LoadImage(f)) << GameFile_LastError();
    EXPECT_EQ(g_VariableCounts.globals, 3u);     // three entries: a, b, x
    EXPECT_EQ(g_VariableCounts.instances, 3u);
    GameFile_Release();
}

TEST(NewCode, NegativeDistanceWalksBackAndTopBitsSurvive)
{
    CGameWriter w = SampleGame(17);
    std::vector<uint8_t> f = w.Build();
    // Reverse the chain of "a": start at its second use, step back to the first.
    uint32_t code = (uint32_t)w.chunkOffsets["CODE"] + 8;
    uint32_t entry = Rd32(f.data() + code + 4);                      // record of code 0
    // The field 12 bytes into the record is a signed distance measured from the field itself,
    // hence its own position is added back.
    uint32_t block = entry + 12 + (uint32_t)RdS32(f.data() + entry + 12);
    // A chain names the instruction word, while kPushA and kPushAAgain index the operand after it;
    // that is why 1 is taken off here and 4 bytes are added when the operands are written below.
    uint32_t first = block + 4 * (kPushA - 1), second = block + 4 * (kPushAAgain - 1);
    uint32_t vari = (uint32_t)w.chunkOffsets["VARI"] + 8;
    // A 12-byte header precedes the entries, and the offset of the first use is 16 bytes into an
    // entry. The check guards this layout before it is overwritten.
    ASSERT_EQ(Rd32(f.data() + vari + 12 + 16), first);
    Wr32(f.data() + vari + 12 + 16, second);
    // The distance takes the low 28 bits, with bit 27 as its sign: -8 is 0xFFFFFFF8, masked to
    // 0x0FFFFFF8, and the top four bits are set separately.
    Wr32(f.data() + second + 4, 0xF0000000u | ((first - second) & 0x0FFFFFFFu));
    Wr32(f.data() + first + 4, 0xF8000000u);
    ASSERT_TRUE(LoadImage(f)) << GameFile_LastError();
    EXPECT_EQ(CodeWord(0, kPushAAgain), 0xF8000000u | 100000u);    // bit 27 from the negative distance
    EXPECT_EQ(CodeWord(0, kPushA), 0xF8000000u | 100000u);
    GameFile_Release();
}

TEST(NewCode, RepeatedVariableNameNamesTheSameUserVariable)
{
    CGameWriter w = SampleGame(17);
    GameWriterCode other;
    other.name = "kvl_Script_other";
    other.words = {0xC0000000u | (5u << 16) | 0xFFFFu, kVarFlags, 0x9D020000u};
    other.variables = {{0, "a_again"}};
    w.AddCode(other);
    std::vector<uint8_t> f = w.Build();
    // Entry 3 (a_again) is given the name of entry 0 (a).
    uint32_t vari = (uint32_t)w.chunkOffsets["VARI"] + 8;
    // Entries are 20 bytes and begin with their name. The sample's a, b and x are entries 0 to 2,
    // which makes a_again entry 3.
    Wr32(f.data() + vari + 12 + 3 * 20, Rd32(f.data() + vari + 12));
    TestNames::emulateDeclaredList = true;
    bool ok = LoadImage(f);
    // Switched back before the assertion, because a failing ASSERT_TRUE leaves the test at once
    // and the global switch would stay on for later tests.
    TestNames::emulateDeclaredList = false;
    ASSERT_TRUE(ok) << GameFile_LastError();
    // The number follows the name and not the position in the chunk, so entry 3 shares the number
    // of entry 0.
    EXPECT_EQ(CodeWord(2, 1), kVarFlags | 100000u);
    EXPECT_EQ(CodeWord(0, kPushA), kVarFlags | 100000u);
    GameFile_Release();
}

TEST(NewCode, OldVariableChunkShorterThan32BytesLoadsNoVariables)
{
    CGameWriter w(14);
    GameWriterCode c;
    c.name = "kvl_Script_s";
    c.words = {0xC0000000u | (5u << 16) | 0xFFFFu, kVarFlags, 0x9D020000u};
    // One old entry is three words, 12 bytes, which keeps the chunk under the 32-byte limit.
    c.variables = {{0, "only"}};
    w.AddCode(c);
    std::vector<uint8_t> f = w.Build();
    ASSERT_TRUE(LoadImage(f)) << GameFile_LastError();
    EXPECT_EQ(TestNames::oldVariables.size(), 0u);
    EXPECT_EQ(CodeWord(0, 1), kVarFlags);   // the chain is left as it was
    GameFile_Release();
}

TEST(Functions, UnresolvableNameEndsTheProcessWithCodeOne)
{
    for (int version : {14, 17}) {
        CGameWriter w = SampleGame(version);
        GameWriterCode c;
        c.name = "kvl_Script_bad";
        c.words = {0xD9000000u | (2u << 16), 0, 0x9D020000u};
        c.functions = {{0, "no_such_function"}};
        w.AddCode(c);
        std::vector<uint8_t> f = w.Build();
        EXPECT_FALSE(LoadImage(f));
        // The fixture records the exit code instead of ending the process, so the loop can go on
        // to the other format.
        EXPECT_EQ(TestNames::exitCode, 1);
        EXPECT_NE(std::strstr(GameFile_LastError(), "Unable to find function no_such_function"), nullptr) << GameFile_LastError();
        GameFile_Release();
    }
}

TEST(Functions, OldFormatFindsScriptsThenExtensionsThenBuiltins)
{
    CGameWriter w(14);
    GameWriterCode c;
    c.name = "kvl_Script_calls";
    c.words = {0xD9020000u, 0, 0xD9020000u, 0, 0xD9020000u, 0, 0x9D020000u};
    // The numbers are word indices of the call instructions; the resolved index lands in the word
    // after each, at 1, 3 and 5.
    c.functions = {{0, "kvl_Script_calls"}, {2, "ext_call"}, {4, "round"}};
    w.AddScript("kvl_Script_calls", w.AddCode(c));
    std::vector<uint8_t> f = w.Build();
    ASSERT_TRUE(LoadImage(f)) << GameFile_LastError();
    // The index shows where a name was found: 100000 is the first script, 500002 the extension
    // function and 7 the built-in round.
    EXPECT_EQ(CodeWord(0, 1), 100000u);
    EXPECT_EQ(CodeWord(0, 3), 500002u);
    EXPECT_EQ(CodeWord(0, 5), 7u);
    GameFile_Release();
}

// Damaged chains: every one is refused with the chunk named, and nothing
// outside the code changes.
struct ChainCase { const char* name; int version; const char* chunk; int which; };

class DamagedChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(DamagedChain, IsRefusedWithoutWritingOutsideTheCode)
{
    const ChainCase& c = GetParam();
    CGameWriter w = SampleGame(c.version);
    std::vector<uint8_t> f = w.Build();
    bool newFormat = c.version >= 15;
    uint32_t vari = (uint32_t)w.chunkOffsets["VARI"] + 8;
    // The new format has one extra word before the entries. An entry is then name, use count at 4
    // and first use at 8 in both formats.
    uint32_t func = (uint32_t)w.chunkOffsets["FUNC"] + 8 + (newFormat ? 4 : 0);
    // New variable entries follow a 12-byte header and keep the count at 12 and the first use at
    // 16; old ones start at once, with these at 4 and 8.
    uint32_t varFirst = vari + (newFormat ? 12 + 16 : 8), varCount = vari + (newFormat ? 12 + 12 : 4);
    switch (c.which) {
    case 0: Wr32(f.data() + varFirst, 16); break;                       // first use in the header
    case 1: Wr32(f.data() + varFirst, (uint32_t)f.size() + 64); break; // past the file
    case 2: Wr32(f.data() + varCount, 0x7FFFFFFF); break;              // endless chain
    case 3: Wr32(f.data() + varCount, 0xFFFFFFFF); break;              // negative count
    case 4: {                                                           // a link jumps out of the code
        uint32_t first = Rd32(f.data() + varFirst);
        // The operand after the first use holds the distance to the next. In the new format
        // 0x0F000000 would set bit 27 and count as a step backwards, so 0x07000000 is used for a
        // large step forwards.
        Wr32(f.data() + first + 4, kVarFlags | (newFormat ? 0x07000000u : 0x0F000000u));
        break;
    }
    case 5: Wr32(f.data() + func + 8, 12); break;                       // first call in the header
    case 6: Wr32(f.data() + func + 4, 0x40000000); break;
    }
    // Copied after the damage, since the loader patches f in place and only its own writes should
    // show up as differences.
    std::vector<uint8_t> before = f;
    EXPECT_FALSE(LoadImage(f));
    EXPECT_NE(std::strstr(GameFile_LastError(), c.chunk), nullptr) << GameFile_LastError();
    // The header and the string table are as they were.
    size_t gen8 = w.chunkOffsets["GEN8"], strg = w.chunkOffsets["STRG"];
    // With a first use at offset 16 or 12, a careless patch would write at 20 or 16, near the
    // start of the file.
    EXPECT_EQ(0, std::memcmp(f.data() + gen8, before.data() + gen8, 200));
    EXPECT_EQ(0, std::memcmp(f.data() + strg, before.data() + strg, f.size() - strg));
    GameFile_Release();
}

// The last argument turns each case's name into the test's name, so names must be unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Chains, DamagedChain, ::testing::Values(
    ChainCase{"var_into_header_new", 17, "VARI chunk", 0}, ChainCase{"var_into_header_old", 13, "VARI chunk", 0},
    ChainCase{"var_past_file_new", 17, "VARI chunk", 1}, ChainCase{"var_endless_new", 16, "VARI chunk", 2},
    ChainCase{"var_negative_count_old", 14, "VARI chunk", 3}, ChainCase{"var_link_out_new", 15, "VARI chunk", 4},
    ChainCase{"var_link_out_old", 14, "VARI chunk", 4}, ChainCase{"func_into_header_new", 17, "FUNC chunk", 5},
    ChainCase{"func_into_header_old", 14, "FUNC chunk", 5}, ChainCase{"func_endless_new", 17, "FUNC chunk", 6}),
    [](const ::testing::TestParamInfo<ChainCase>& i) { return std::string(i.param.name); });

} // namespace
} // namespace code_test
