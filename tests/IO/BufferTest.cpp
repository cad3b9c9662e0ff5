// The buffer object: typed access over every data type, buffer type and
// alignment; growth, wrapping, seeking, peeking and poking; raw copies and
// the region copy; 16-bit floats against python3's struct module.
#include "Files/IO/Buffer.h"
#include "Files/Script/Args.h"
#include "Files/Script/Convert.h"
#include "Files/Script/Error.h"
#include "Files/Script/Object.h"
#include "Platform/MemoryManager.h"
#include "tests/Script/ValueFixture.h"
#include "tests/support/TestFolder.h"
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {
// Exercises the buffer classes, the region copy and the half-float conversions directly, without
// ids or built-ins. Tests build buffers as locals, write typed values or raw bytes, and compare
// contents, position, used size and return codes with literals; the half floats are also compared
// with python3, and number writes with the argument readers. Typed calls return 0 on success and a
// negative code on refusal, while raw copies return the number of bytes taken. Values that hold
// strings are freed by the test that made them.
class CBufferTest : public ValueTest {
protected:
    static RValue Num(double d) { return RValue_Number(d); }
    // Copies the full size, not just the used part, so expected vectors must list the unused tail
    // too.
    static std::vector<uint8_t> Raw(const CBuffer& b) { return std::vector<uint8_t>(b.Data(), b.Data() + b.Size()); }
};

// Values of each data type and their expected bytes.
struct TypeCase {
    int type;
    // Has to be exactly representable in its type, since the test reads it back and compares for
    // equality: 1.5 as a 16-bit and 0.25 as a 32-bit float.
    double number;        // for number-like types
    // Null marks a number case; ValueOf and the read-back check branch on it.
    const char* text;     // for strings
    // Lowest byte first: 65000 is 0xFDE8 and is stored as E8 FD. BUFFER_STRING includes its
    // terminating zero, BUFFER_TEXT has none.
    std::vector<uint8_t> bytes;
    // Integers that fit 32 bits signed read back as VALUE_INT32. The unsigned 32-bit type needs
    // VALUE_INT64, since 4000000000 is above 2147483647.
    int readKind;
};
const std::vector<TypeCase>& TypeCases()
{
    static const std::vector<TypeCase> cases = {
        {BUFFER_U8, 250, nullptr, {0xFA}, VALUE_INT32},
        {BUFFER_S8, -5, nullptr, {0xFB}, VALUE_INT32},
        {BUFFER_U16, 65000, nullptr, {0xE8, 0xFD}, VALUE_INT32},
        {BUFFER_S16, -30000, nullptr, {0xD0, 0x8A}, VALUE_INT32},
        {BUFFER_U32, 4000000000.0, nullptr, {0x00, 0x28, 0x6B, 0xEE}, VALUE_INT64},
        {BUFFER_S32, -2000000000, nullptr, {0x00, 0x6C, 0xCA, 0x88}, VALUE_INT32},
        {BUFFER_F16, 1.5, nullptr, {0x00, 0x3E}, VALUE_NUMBER},
        {BUFFER_F32, 0.25, nullptr, {0x00, 0x00, 0x80, 0x3E}, VALUE_NUMBER},
        {BUFFER_F64, 0.1, nullptr, {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}, VALUE_NUMBER},
        {BUFFER_BOOL, 1, nullptr, {0x01}, VALUE_INT32},
        {BUFFER_STRING, 0, "hi", {'h', 'i', 0}, VALUE_STRING},
        {BUFFER_U64, 1234567890123.0, nullptr, {0xCB, 0x04, 0xFB, 0x71, 0x1F, 0x01, 0, 0}, VALUE_INT64},
        {BUFFER_TEXT, 0, "hey", {'h', 'e', 'y'}, VALUE_STRING},
    };
    return cases;
}
// A string result belongs to the caller, who releases it with ValueFree.
RValue ValueOf(const TypeCase& c)
{
    if (!c.text) return RValue_Number(c.number);
    RValue v;
    // The value has no initialiser here, so its flags are set before the string is stored in it.
    v.flags = 0;
    RValue_InitString(&v, c.text);
    return v;
}
} // namespace

// One table: every data type in fixed, grow and wrap buffers of alignment 1
// and 4, written after one u8 (so alignment matters) and read back.
TEST_F(CBufferTest, EveryDataTypeInEveryBufferTypeAndAlignment)
{
    for (const TypeCase& c : TypeCases()) {
        for (int type : {BUFFER_KIND_FIXED, BUFFER_KIND_GROW, BUFFER_KIND_WRAP}) {
            for (int alignment : {1, 4}) {
                SCOPED_TRACE(testing::Message() << "data type " << c.type << " buffer type " << type << " alignment " << alignment);
                // The grow buffer starts at 0 to go through growth. The others have 16 bytes,
                // enough for the longest case, 4 + 8 = 12, so the wrap buffer does not wrap here.
                CBuffer b(type == BUFFER_KIND_GROW ? 0 : 16, type, alignment);
                RValue one = Num(7);
                ASSERT_EQ(b.Write(BUFFER_U8, &one), 0);
                RValue v = ValueOf(c);
                ASSERT_EQ(b.Write(c.type, &v), 0);
                // After one byte the next multiple of 4 is 4, while alignment 1 skips nothing.
                const int at = alignment == 4 ? 4 : 1;
                ASSERT_GE(b.Size(), at + (int)c.bytes.size());
                EXPECT_EQ(std::vector<uint8_t>(b.Data() + at, b.Data() + at + c.bytes.size()), c.bytes);
                // The skipped bytes still hold the zeros of a fresh buffer. They count towards the
                // used size checked below.
                for (int i = 1; i < at; ++i) EXPECT_EQ(b.Data()[i], 0) << "padding byte " << i;
                EXPECT_EQ(b.Position(), at + (int)c.bytes.size());
                EXPECT_EQ(b.Used(), at + (int)c.bytes.size());
                b.Seek(BUFFER_SEEK_START, 0);
                RValue out = RValue_Undefined();
                // The single byte is read first so that the second read has to make the same
                // alignment skip as the write did.
                ASSERT_EQ(b.Read(BUFFER_U8, &out), 0);
                EXPECT_EQ(out.kind, (uint32_t)VALUE_INT32);
                ASSERT_EQ(b.Read(c.type, &out), 0);
                EXPECT_EQ(out.kind, (uint32_t)c.readKind);
                // BUFFER_TEXT stores no terminator. "hey" still reads back whole because zeros or
                // the end of the buffer follow it.
                if (c.text) EXPECT_STREQ(RValue_StringText(&out), c.text);
                else EXPECT_EQ(RValue_ToReal(&out), c.number);
                // Both values may hold a string, and both are created anew in each round.
                ValueFree(&out);
                ValueFree(&v);
            }
        }
    }
}

// The byte takes offset 0, the 32-bit value skips 1 to 3 and takes 4 to 7, which leaves the
// position at 8.
TEST_F(CBufferTest, AlignmentAfterAByteSkipsToTheNextMultiple)
{
    CBuffer b(16, BUFFER_KIND_FIXED, 4);
    RValue one = Num(0xAB), big = Num(0x01020304);
    b.Write(BUFFER_U8, &one);
    b.Write(BUFFER_U32, &big);
    EXPECT_EQ(b.Position(), 8);
    EXPECT_EQ(Raw(b), (std::vector<uint8_t>{0xAB, 0, 0, 0, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// Alignment in a wrap buffer follows the bytes passed in the stream, not the offset in the block.
// The two differ once the size, 10 here, is no multiple of the alignment, 4.
TEST_F(CBufferTest, WrapBufferSplitsAtTheEndAndKeepsTheStreamPhase)
{
    CBuffer b(10, BUFFER_KIND_WRAP, 4);
    b.Seek(BUFFER_SEEK_START, 8);
    RValue v = Num(0x44332211);
    ASSERT_EQ(b.Write(BUFFER_U32, &v), 0);
    EXPECT_EQ(b.Data()[8], 0x11);
    EXPECT_EQ(b.Data()[9], 0x22);
    EXPECT_EQ(b.Data()[0], 0x33);
    EXPECT_EQ(b.Data()[1], 0x44);
    EXPECT_EQ(b.Position(), 2);
    // One pass adds 10 bytes, and 10 mod 4 = 2. With this added, offset 2 counts as 4, which is
    // aligned just as the stream offset 12 is; without it the next write would skip to 4.
    EXPECT_EQ(b.m_wrapOffset, 2u);
    // Stream offset 12 is already a multiple of 2: the 16-bit write stays at 2.
    RValue h = Num(0x6655);
    ASSERT_EQ(b.Write(BUFFER_U16, &h), 0);
    EXPECT_EQ(b.Data()[2], 0x55);
    EXPECT_EQ(b.Position(), 4);
    // A read gathers across the end the same way.
    b.Seek(BUFFER_SEEK_START, 8);
    RValue out = RValue_Undefined();
    // Finds the value at 8, so the seek must have reset the phase too: with 2 still added, 8 would
    // count as 10 and be skipped.
    ASSERT_EQ(b.Read(BUFFER_U32, &out), 0);
    EXPECT_EQ(RValue_ToReal(&out), (double)0x44332211);
}

// Typed writes take the size from 0 to 4, 8 and 16. The ninth byte doubles it again, while the
// used size is 4 + 4 + 1 = 9.
TEST_F(CBufferTest, GrowBufferDoublesFromFour)
{
    CBuffer b(0, BUFFER_KIND_GROW, 1);
    RValue v = Num(1);
    b.Write(BUFFER_S32, &v);
    EXPECT_EQ(b.Size(), 4);
    b.Write(BUFFER_S32, &v);
    EXPECT_EQ(b.Size(), 8);
    b.Write(BUFFER_U8, &v);
    EXPECT_EQ(b.Size(), 16);
    EXPECT_EQ(b.Used(), 9);
}

TEST_F(CBufferTest, FixedBufferRefusesWritesAndReadsPastTheEnd)
{
    CBuffer b(3, BUFFER_KIND_FIXED, 1);
    RValue v = Num(0x0101);
    EXPECT_EQ(b.Write(BUFFER_U16, &v), 0);
    // Needs bytes 2 and 3 of a 3-byte buffer. The refusal is total: no first half is written and
    // the position stays at 2.
    EXPECT_EQ(b.Write(BUFFER_U16, &v), -2);
    EXPECT_EQ(Raw(b), (std::vector<uint8_t>{1, 1, 0}));
    EXPECT_EQ(b.Position(), 2);
    RValue out = RValue_Undefined();
    // A failed read still assigns its output, the number -3, so a caller must test the return code
    // and not look for an unchanged value.
    EXPECT_EQ(b.Read(BUFFER_U16, &out), -1);
    EXPECT_EQ(out.kind, (uint32_t)VALUE_NUMBER);
    EXPECT_EQ(out.real, -3.0);
    // Unknown data types answer -1, apart from the -2 for missing room.
    EXPECT_EQ(b.Write(0, &v), -1);
    EXPECT_EQ(b.Write(14, &v), -1);
}

TEST_F(CBufferTest, SeekCases)
{
    struct Row { int type, size, start, base, offset, expected; };
    // Fixed buffers clamp a relative or end seek: from 1, -3 gives 0, and -4 from the end gives
    // 10, not 14. An unknown base, 5, leaves the position alone. Wrap buffers fold instead: 4 + 27
    // = 31 gives 1, and 4 - 25 = -21 gives 9.
    const Row rows[] = {
        {BUFFER_KIND_FIXED, 10, 0, BUFFER_SEEK_END, 3, 7},
        {BUFFER_KIND_FIXED, 10, 1, BUFFER_SEEK_RELATIVE, -3, 0},
        {BUFFER_KIND_FIXED, 10, 4, 5, 99, 4},
        {BUFFER_KIND_FIXED, 10, 4, BUFFER_SEEK_START, 50, 50},   // no upper clamp
        {BUFFER_KIND_FIXED, 10, 4, BUFFER_SEEK_END, -4, 10},
        {BUFFER_KIND_WRAP, 10, 4, BUFFER_SEEK_RELATIVE, 27, 1},
        {BUFFER_KIND_WRAP, 10, 4, BUFFER_SEEK_RELATIVE, -25, 9},
        {BUFFER_KIND_WRAP, 0, 0, BUFFER_SEEK_RELATIVE, -3, 0},     // size 0: like fixed
        {BUFFER_KIND_WRAP, 1, 0, BUFFER_SEEK_RELATIVE, 0x7FFFFFFF, 0},
    };
    for (const Row& r : rows) {
        CBuffer b(r.size, r.type, 1);
        b.Seek(BUFFER_SEEK_START, r.start);
        EXPECT_EQ(b.Seek(r.base, r.offset), r.expected) << r.type << " " << r.base << " " << r.offset;
    }
}

TEST_F(CBufferTest, StringWithoutNulReadsToTheEnd)
{
    // No zero follows "xy", so the second string can end only at the end of the buffer.
    const char bytes[] = {'a', 'b', 0, 'x', 'y'};
    CBuffer b(bytes, 5);
    RValue out = RValue_Undefined();
    ASSERT_EQ(b.Read(BUFFER_STRING, &out), 0);
    EXPECT_STREQ(RValue_StringText(&out), "ab");
    ASSERT_EQ(b.Read(BUFFER_STRING, &out), 0);
    EXPECT_STREQ(RValue_StringText(&out), "xy");
    // One past the size of 5: the position moves as if the missing terminator had been read. The
    // next read therefore starts outside and fails.
    EXPECT_EQ(b.Position(), 6);
    EXPECT_EQ(b.Read(BUFFER_STRING, &out), -1);
    EXPECT_EQ(out.real, -3.0);
    // The serialiser's view of the same: a text cut short.
    CBuffer c(bytes + 3, 2);
    char* t = c.ReadString();
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "xy");
    // Negative because of that same extra step. It lets a caller tell a text that was cut short
    // from one that ended properly, which would leave 0.
    EXPECT_LT(c.BytesLeft(), 0);
    // ReadString hands over a block that the caller returns to the memory manager.
    MemoryManager_Free(t);
    ValueFree(&out);
}

// Null is stored as the byte 4 and a zero, so it takes two bytes and does not pass for an empty
// text.
TEST_F(CBufferTest, WriteStringOfNullWritesTheMarker)
{
    CBuffer b(0, BUFFER_KIND_GROW, 1);
    b.WriteString(nullptr);
    EXPECT_EQ(b.Used(), 2);
    EXPECT_EQ(b.Data()[0], 4);
    EXPECT_EQ(b.Data()[1], 0);
}

TEST_F(CBufferTest, PeekAndPokeDoNotAlignMoveOrOverrun)
{
    // Alignment 4 is set on purpose: the poke at offset 1 then shows that peeks and pokes take the
    // offset as given.
    CBuffer b(8, BUFFER_KIND_FIXED, 4);
    // 42 serves as a mark. Unlike Read, which stores -3 on failure, Peek outside the buffer leaves
    // the output alone.
    RValue out = Num(42);
    b.Peek(8, BUFFER_U8, &out);
    EXPECT_EQ(out.real, 42);                 // outside: untouched
    b.Peek(-1, BUFFER_U8, &out);
    EXPECT_EQ(out.real, 42);
    RValue v = Num(0x01020304);
    b.Poke(6, BUFFER_U32, &v);               // would pass the end: nothing
    EXPECT_EQ(Raw(b), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(b.Used(), 0);
    b.Poke(1, BUFFER_U32, &v);               // no alignment
    EXPECT_EQ(Raw(b), (std::vector<uint8_t>{0, 4, 3, 2, 1, 0, 0, 0}));
    // A poke raises the used size to its end, 1 + 4 = 5, though the position stays at 0.
    EXPECT_EQ(b.Used(), 5);
    EXPECT_EQ(b.Position(), 0);
    b.Peek(1, BUFFER_U32, &out);
    EXPECT_EQ(RValue_ToReal(&out), (double)0x01020304);
    // Wrap buffers fold the offset and split.
    CBuffer w(4, BUFFER_KIND_WRAP, 1);
    // As 16 bits the value is 0x0304, so 4 goes to offset 3 and 3 to offset 0. The large offset
    // below, 2147483647 mod 4 = 3, reads the same two bytes.
    w.Poke(7, BUFFER_U16, &v);               // offset 3: bytes at 3 and 0
    EXPECT_EQ(Raw(w), (std::vector<uint8_t>{3, 0, 0, 4}));
    w.Peek(0x7FFFFFFF, BUFFER_U16, &out);    // one modulo, not a loop
    EXPECT_EQ(RValue_ToReal(&out), 0x0304);
}

// The fast buffer has its own rules: other data types give -4, reads yield VALUE_NUMBER where
// CBuffer gives VALUE_INT32, and both reading and writing at the end give -2.
TEST_F(CBufferTest, FastBufferTakesOnlyUnsignedBytesAndReadsNumbers)
{
    CFastBuffer b(2, 1);
    RValue v = Num(300);
    EXPECT_EQ(b.Write(BUFFER_S8, &v), -4);
    EXPECT_EQ(b.Write(BUFFER_U8, &v), 0);
    // 300 keeps its low eight bits: 300 - 256 = 44.
    EXPECT_EQ(b.Data()[0], 300 & 0xFF);
    EXPECT_EQ(b.Used(), 1);
    b.Seek(BUFFER_SEEK_START, 0);
    RValue out = RValue_Undefined();
    EXPECT_EQ(b.Read(BUFFER_U8, &out), 0);
    EXPECT_EQ(out.kind, (uint32_t)VALUE_NUMBER);
    EXPECT_EQ(out.real, 44);
    EXPECT_EQ(b.Read(BUFFER_U16, &out), -4);
    b.Seek(BUFFER_SEEK_START, 2);
    EXPECT_EQ(b.Read(BUFFER_U8, &out), -2);
    EXPECT_EQ(b.Write(BUFFER_U8, &v), -2);
}

// With size 0 there is nothing to fold an offset by, so the wrap rules must not apply: writes and
// reads are refused, raw writes take 0 bytes and a backward seek stops at 0.
TEST_F(CBufferTest, SizeZeroWrapBehavesAsFixed)
{
    CBuffer b(0, BUFFER_KIND_WRAP, 1);
    RValue v = Num(1), out = Num(5);
    EXPECT_EQ(b.Write(BUFFER_U8, &v), -2);
    EXPECT_EQ(b.Write(BUFFER_U32, &v), -2);
    EXPECT_EQ(b.Read(BUFFER_U8, &out), -1);
    EXPECT_EQ(out.real, -3.0);
    // Needed because the failed read has just stored -3; the peek can now be seen to change
    // nothing.
    out = Num(5);
    b.Peek(0, BUFFER_U8, &out);
    EXPECT_EQ(out.real, 5);
    b.Poke(0, BUFFER_U8, &v);
    EXPECT_EQ(b.Seek(BUFFER_SEEK_RELATIVE, -4), 0);
    EXPECT_EQ(b.WriteBytes("ab", 1, 2), 0);
}

TEST_F(CBufferTest, ResizeKeepsBytesAndResetsAPositionPastTheEnd)
{
    CBuffer b(8, BUFFER_KIND_FIXED, 1);
    b.WriteBytes("abcdefgh", 1, 8);
    // The position is 8 after the write. It goes back to 0, not to the new end, while the used
    // size is cut to 4.
    b.Resize(4);
    EXPECT_EQ(b.Position(), 0);
    EXPECT_EQ(b.Used(), 4);
    EXPECT_EQ(std::string((const char*)b.Data(), 4), "abcd");
    // Growing again does not bring "ef" back; the new bytes are zero.
    b.Resize(6);
    EXPECT_EQ(std::string((const char*)b.Data(), 6), std::string("abcd\0\0", 6));
}

// Ends are computed in 64 bits: nothing may wrap around 32 bits or allocate.
TEST_F(CBufferTest, EndsPastTheSizeLimitAreRefusedWithoutWrapping)
{
    CBuffer b(16, BUFFER_KIND_GROW, 1);
    // A start seek has no upper clamp, which makes this position possible. Adding 8 gives
    // 0x80000004, which as a signed 32-bit number is negative and would seem to fit.
    b.Seek(BUFFER_SEEK_START, 0x7FFFFFFC);
    RValue v = Num(1);
    EXPECT_EQ(b.Write(BUFFER_F64, &v), -1);
    EXPECT_EQ(b.WriteBlock(BUFFER_U8, "0123456789abcdef0123456789abcdef", 32), -1);
    // Raw writes report the refusal as 0 bytes taken, not as a negative code.
    EXPECT_EQ(b.WriteBytes("0123456789abcdef0123456789abcdef", 1, 32), 0);
    EXPECT_EQ(b.Size(), 16);
    EXPECT_EQ(Buffer_CopyRegion(&b, (const uint8_t*)"abcd", 4, 0, 4, 0x7FFFFFFE, true, false, false), -1);
    // The unchanged size shows that the copy was refused before the grow buffer was resized.
    EXPECT_EQ(b.Size(), 16);
}

TEST_F(CBufferTest, RawBytesClipWrapAndGrowExactly)
{
    CBuffer f(4, BUFFER_KIND_FIXED, 1);
    // A raw write to a fixed buffer takes what fits, 4 of 6 bytes, where a typed write is refused
    // whole.
    EXPECT_EQ(f.WriteBytes("abcdef", 1, 6), 4);
    EXPECT_EQ(f.WriteBytes("x", 1, 1), 0);
    CBuffer g(0, BUFFER_KIND_GROW, 1);
    EXPECT_EQ(g.WriteBytes("abcde", 1, 5), 5);
    // Raw writes grow to the exact end, 5; typed writes would have doubled to 8.
    EXPECT_EQ(g.Size(), 5);
    CBuffer w(4, BUFFER_KIND_WRAP, 1);
    w.Seek(BUFFER_SEEK_START, 2);
    // From offset 2 the letters land at 2, 3, 0, 1, 2, 3, so e and f overwrite a and b. The
    // position is (2 + 6) mod 4 = 0.
    EXPECT_EQ(w.WriteBytes("abcdef", 1, 6), 6);   // the last four bytes stay
    EXPECT_EQ(std::string((const char*)w.Data(), 4), "cdef");
    EXPECT_EQ(w.Position(), 0);
    char out[6] = {};
    w.Seek(BUFFER_SEEK_START, 3);
    // A read longer than the buffer goes round as well: from 3 it visits 3, 0, 1, 2, 3, 0.
    EXPECT_EQ(w.ReadBytes(out, 6), 6);
    EXPECT_EQ(std::string(out, 6), "fcdefc");
}

TEST_F(CBufferTest, RegionCopyCases)
{
    const std::string src = "0123456789";
    auto S = [&](int n) { return (const uint8_t*)src.data() + 0 * n; };
    struct Row { int type, size, srcOff, count, dstOff; bool srcWraps; int expectEnd; std::string expect; };
    // The result is the end offset in the destination, or -1 when nothing can be copied, as with a
    // start at the size, 6. In the sixth row the source wraps as 8, 9, 0, 1 and offset -1 folds to
    // 3, so the bytes give "9018" and the end is (3 + 4) mod 4 = 3.
    const Row rows[] = {
        {BUFFER_KIND_FIXED, 6, 2, 3, 1, false, 4, std::string("\0" "234\0\0", 6)},
        {BUFFER_KIND_FIXED, 6, 8, -1, 0, false, 2, std::string("89\0\0\0\0", 6)},
        {BUFFER_KIND_FIXED, 6, 0, -1, 4, false, 6, std::string("\0\0\0\0" "01", 6)},
        {BUFFER_KIND_FIXED, 6, 0, 3, 6, false, -1, std::string(6, '\0')},
        {BUFFER_KIND_WRAP, 4, 0, 6, 2, false, 0, "2345"},
        {BUFFER_KIND_WRAP, 4, 8, 4, -1, true, 3, "901\x38"},
        {BUFFER_KIND_GROW, 2, 0, 4, 3, false, 7, std::string("\0\0\0" "0123", 7)},
    };
    for (const Row& r : rows) {
        CBuffer d(r.size, r.type, 1);
        // Growth and wrapping are passed as flags, derived here from the destination's type;
        // wrapping of the source is a separate flag.
        const int end = Buffer_CopyRegion(&d, S(0), 10, r.srcOff, r.count, r.dstOff, r.type == BUFFER_KIND_GROW,
                                          r.type == BUFFER_KIND_WRAP, r.srcWraps);
        EXPECT_EQ(end, r.expectEnd) << r.type << " " << r.srcOff << " " << r.dstOff;
        EXPECT_EQ(std::string((const char*)d.Data(), (size_t)d.Size()), r.expect) << r.type << " " << r.srcOff;
    }
}

// ---------------------------------------------------------------------------
TEST_F(CBufferTest, HalfFloatCases)
{
    struct Row { double in; uint16_t out; };
    // 65504 is the largest finite half. 65520 lies midway to 65536 and rounds away from zero,
    // which makes it infinity, 0x7C00.
    const Row rows[] = {
        {1.0, 0x3C00}, {65504.0, 0x7BFF}, {65520.0, 0x7C00}, {100000.0, 0x7C00}, {-0.0, 0x8000},
        {std::ldexp(1.0, -24), 0x0001}, {std::ldexp(1.0, -30), 0x0000}, {-INFINITY, 0xFC00}, {NAN, 0x7E00},
        // Ties round away from zero (not to even): 1 + 2^-11 lies halfway.
        {1.0 + std::ldexp(1.0, -11), 0x3C01}, {-(1.0 + std::ldexp(1.0, -11)), 0xBC01},
        {1.0 + 3 * std::ldexp(1.0, -11), 0x3C02},
        // Denormals truncate: 1.75 * 2^-24 keeps one unit.
        {1.75 * std::ldexp(1.0, -24), 0x0001}, {std::ldexp(1.0, -15), 0x0200}, {3 * std::ldexp(1.0, -25), 0x0001},
    };
    for (const Row& r : rows) EXPECT_EQ(FloatToHalf(r.in), r.out) << r.in;
    // Every non-NaN half survives HalfToFloat then FloatToHalf.
    for (uint32_t h = 0; h < 0x10000; ++h) {
        // All exponent bits set with a non-zero fraction is NaN. Many such patterns exist, but a
        // NaN converts to the one value 0x7E00, so they cannot survive the round trip.
        const bool nan = ((h >> 10) & 0x1F) == 0x1F && (h & 0x3FF);
        if (nan) continue;
        // HalfToFloat returns the bit pattern of a float as an integer, so it is copied into a
        // float and not converted.
        const uint32_t bits = HalfToFloat((uint16_t)h);
        float f;
        std::memcpy(&f, &bits, 4);
        ASSERT_EQ(FloatToHalf(f), h) << std::hex << h;
    }
}

// python3's struct 'e' rounds to nearest even: on normal results other than
// ties it must agree with ours.
TEST_F(CBufferTest, FloatToHalfMatchesPythonStructOnNormalResults)
{
    std::mt19937 rng(77);
    std::vector<float> inputs;
    while (inputs.size() < 4000) {
        // A factor from 1 to 2 times 2^-14 to 2^15 covers the normal range of a half, leaving out
        // the denormals, which ours truncate.
        const float f = std::ldexp(std::uniform_real_distribution<float>(1.0f, 2.0f)(rng),
                                   std::uniform_int_distribution<int>(-14, 15)(rng)) *
                        (rng() & 1 ? -1.0f : 1.0f);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        // Going from 23 to 10 fraction bits drops the low 13, and 0x1000 is exactly half of the
        // last kept unit.
        if ((bits & 0x1FFF) == 0x1000) continue;          // exact ties differ by design
        // Near the top, rounding can reach infinity, where struct.pack raises an error and would
        // end the script early.
        if (std::fabs(f) >= 65504.0f) continue;
        inputs.push_back(f);
    }
    const std::string in = TestFolder_TempFile("half_inputs.txt");
    {
        std::ofstream o(in);
        // 17 significant digits bring a double back exactly, so python converts the very same
        // number.
        o.precision(17);
        for (float f : inputs) o << (double)f << "\n";
    }
    // Packs as a half and unpacks the same two bytes as an unsigned integer, which prints the bit
    // pattern, one per line and in input order.
    const std::string cmd = "/usr/bin/python3 -c \"import struct,sys\n"
                            "for l in open(sys.argv[1]): print(struct.unpack('<H', struct.pack('<e', float(l)))[0])\" " + in;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    size_t i = 0;
    unsigned value;
    while (fscanf(p, "%u", &value) == 1 && i < inputs.size()) {
        ASSERT_EQ(FloatToHalf(inputs[i]), value) << inputs[i];
        ++i;
    }
    pclose(p);
    // Without this, a python3 that failed at once would give no lines and the loop would pass
    // having compared nothing.
    EXPECT_EQ(i, inputs.size());
}

// A number stores the same bytes whichever path the write takes: the direct
// one (room before the end), growth, a wrap across the end, and a poke; and
// those bytes are what the argument readers make of the number.
TEST_F(CBufferTest, NumbersStoreWhatTheArgumentReadersMakeOfThemOnEveryPath)
{
    // Mostly values at or just past a type's limits, such as 256, -129, 65536, 2147483648 and
    // 4294967296; 1e19 is beyond 64 bits signed, and 6.1e-5 lies just below the smallest normal
    // half.
    const double numbers[] = {0.0, -0.0, 0.5, 0.51, -0.5, 1.5, 255.9, 256.0, -1.0, -129.0, 65535.5, 65536.0,
                              -32769.0, 2147483648.0, -2147483649.0, 4294967296.0, 1e19, -1e19, 1e300,
                              INFINITY, -INFINITY, NAN, 1.0 / 3.0, 70000.0, 6.1e-5};
    // States the rule apart from the buffer code: the argument reader picks the number, then the
    // cast keeps the low bytes. An integer 256 thus stores 0 as an 8-bit value.
    const auto expected = [](int type, const RValue* v) {
        uint8_t b[8] = {};
        // Copies as many bytes as its argument's type has, so the casts below must match the width
        // of the data type.
        const auto put = [&b](auto x) { std::memcpy(b, &x, sizeof x); };
        switch (type) {
        case BUFFER_U8: case BUFFER_S8: put((uint8_t)Arg_GetInt32(v, 0)); break;
        case BUFFER_BOOL: put((uint8_t)Arg_GetBool(v, 0)); break;
        case BUFFER_U16: put((uint16_t)Arg_GetUInt32(v, 0)); break;
        case BUFFER_S16: put((uint16_t)Arg_GetInt32(v, 0)); break;
        case BUFFER_U32: put(Arg_GetUInt32(v, 0)); break;
        case BUFFER_S32: put(Arg_GetInt32(v, 0)); break;
        case BUFFER_F16: put(FloatToHalf(Arg_GetReal(v, 0))); break;
        case BUFFER_F32: put(Arg_GetFloat(v, 0)); break;
        case BUFFER_F64: put(Arg_GetReal(v, 0)); break;
        case BUFFER_U64: put(RValue_ToInt64(v)); break;
        }
        return std::vector<uint8_t>(b, b + BufferDataType_Size(type));
    };
    for (int type : {BUFFER_U8, BUFFER_S8, BUFFER_U16, BUFFER_S16, BUFFER_U32, BUFFER_S32, BUFFER_F16, BUFFER_F32,
                     BUFFER_F64, BUFFER_BOOL, BUFFER_U64}) {
        const int width = BufferDataType_Size(type);
        for (double d : numbers) {
            SCOPED_TRACE(testing::Message() << "data type " << type << " number " << d);
            RValue v = Num(d);
            const std::vector<uint8_t> want = expected(type, &v);
            // One buffer per path: 16 bytes leave room after the widest value, size 0 forces
            // growth, and width + 1 makes a value started at 2 fold its last byte to 0. One-byte
            // types cannot split; there the seek itself folds to 0.
            CBuffer fixed(16, BUFFER_KIND_FIXED, 1), grow(0, BUFFER_KIND_GROW, 1), wrap(width + 1, BUFFER_KIND_WRAP, 1),
                poked(16, BUFFER_KIND_FIXED, 1);
            ASSERT_EQ(fixed.Write(type, &v), BUFFER_OK);
            ASSERT_EQ(grow.Write(type, &v), BUFFER_OK);
            wrap.Seek(BUFFER_SEEK_START, 2);
            ASSERT_EQ(wrap.Write(type, &v), BUFFER_OK);
            poked.Poke(0, type, &v);
            EXPECT_EQ(std::vector<uint8_t>(fixed.Data(), fixed.Data() + width), want);
            EXPECT_EQ(std::vector<uint8_t>(grow.Data(), grow.Data() + width), want);
            EXPECT_EQ(std::vector<uint8_t>(poked.Data(), poked.Data() + width), want);
            std::vector<uint8_t> unwrapped(width);
            // Collects the bytes in the order they were written, undoing the fold, so they compare
            // with the same expected vector.
            for (int i = 0; i < width; ++i) unwrapped[i] = wrap.Data()[(2 + i) % (width + 1)];
            EXPECT_EQ(unwrapped, want);
            EXPECT_EQ(fixed.Position(), width);
            EXPECT_EQ(fixed.Used(), width);
            EXPECT_EQ(wrap.Position(), (2 + width) % (width + 1));
        }
    }
}

// The direct path respects alignment and the stream phase of a wrap buffer,
// stops short of the end (the last value takes the general path) and raises
// the used size only upwards.
TEST_F(CBufferTest, DirectNumberWritesAlignAndHandTheEndOn)
{
    CBuffer b(12, BUFFER_KIND_FIXED, 4);
    RValue one = Num(1), two = Num(2);
    ASSERT_EQ(b.Write(BUFFER_U8, &one), BUFFER_OK);
    ASSERT_EQ(b.Write(BUFFER_U16, &two), BUFFER_OK);   // at 4
    EXPECT_EQ(b.Position(), 6);
    ASSERT_EQ(b.Write(BUFFER_U32, &two), BUFFER_OK);   // at 8, ends at the size
    EXPECT_EQ(b.Position(), 12);
    EXPECT_EQ(b.Write(BUFFER_U8, &one), BUFFER_NO_ROOM);
    EXPECT_EQ(std::vector<uint8_t>(b.Data(), b.Data() + 12), (std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0}));
    b.Seek(BUFFER_SEEK_START, 0);
    ASSERT_EQ(b.Write(BUFFER_U8, &two), BUFFER_OK);
    // Rewriting byte 0 ends at 1, but the used size stays at the 12 reached before.
    EXPECT_EQ(b.Used(), 12);

    // A wrap buffer of size 10, alignment 4: after one pass the stream has
    // moved 10 bytes, so its next multiple of 4 (12) is offset 2, then 6.
    CBuffer w(10, BUFFER_KIND_WRAP, 4);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(w.Write(BUFFER_U16, &one), BUFFER_OK);   // 0, 4, 8
    // The third write ends exactly at the size, and the position is already folded to 0, not left
    // at 10.
    EXPECT_EQ(w.Position(), 0);
    ASSERT_EQ(w.Write(BUFFER_U8, &two), BUFFER_OK);
    EXPECT_EQ(w.Position(), 3);
    ASSERT_EQ(w.Write(BUFFER_U8, &two), BUFFER_OK);
    EXPECT_EQ(w.Position(), 7);
    // Skipped bytes are passed over, not cleared: offset 0 keeps the 1 of the first write, and
    // offset 4 that of the second, although the later writes moved across both.
    EXPECT_EQ(std::vector<uint8_t>(w.Data(), w.Data() + 10), (std::vector<uint8_t>{1, 0, 2, 0, 1, 0, 2, 0, 1, 0}));
}
