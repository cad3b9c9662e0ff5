#include "Files/IO/Buffer.h"
#include "Files/Script/Convert.h"
#include "Files/Script/Error.h"
#include "Files/Script/Object.h"
#include <cmath>
#include "Platform/MemoryManager.h"
#include <gtest/gtest.h>

TEST(BufferTest, TypedValuesRoundTripLittleEndian)
{
    CBuffer b(4, BUFFER_KIND_GROW, 1);
    const struct { int type; double value; int size; } rows[] = {
        {BUFFER_U8, 250, 1}, {BUFFER_S8, -5, 1}, {BUFFER_U16, 65000, 2}, {BUFFER_S16, -30000, 2},
        {BUFFER_U32, 4000000000.0, 4}, {BUFFER_S32, -2000000000, 4}, {BUFFER_F16, 1.5, 2},
        {BUFFER_F32, 0.25, 4}, {BUFFER_F64, 0.1, 8}, {BUFFER_BOOL, 1, 1},
    };
    int expected = 0;
    for (const auto& r : rows) {
        RValue v = RValue_Number(r.value);
        ASSERT_EQ(b.Write(r.type, &v), 0);
        expected += r.size;
        EXPECT_EQ(b.Position(), expected);
    }
    b.Seek(BUFFER_SEEK_START, 0);
    for (const auto& r : rows) {
        ASSERT_EQ(b.Read(r.type), 0);
        EXPECT_EQ(RValue_ToReal(&b.m_value), r.value);
    }
    EXPECT_EQ(b.Read(BUFFER_U8), -1);        // past the end
    EXPECT_EQ(b.m_value.kind, VALUE_UNDEFINED);
    const uint8_t u16[] = {0xE8, 0xFD};      // 65000 little-endian
    EXPECT_EQ(b.Data()[2], u16[0]);
    EXPECT_EQ(b.Data()[3], u16[1]);
}

TEST(BufferTest, FixedBufferRefusesWritesPastEnd)
{
    CBuffer b(3, BUFFER_KIND_FIXED, 1);
    RValue v = RValue_Number(1);
    EXPECT_EQ(b.Write(BUFFER_U16, &v), 0);
    EXPECT_EQ(b.Write(BUFFER_U16, &v), -1);
    EXPECT_EQ(b.Position(), 2);
    EXPECT_EQ(b.Size(), 3);
}

TEST(BufferTest, StringsNeedTheirTerminator)
{
    const char bytes[] = {'h', 'i', 0, 'x'};
    CBuffer b(bytes, 4);
    char* s = b.ReadString();
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "hi");
    MemoryManager_Free(s);
    EXPECT_EQ(b.ReadString(), nullptr);       // "x" has no NUL before the end
    EXPECT_TRUE(b.LastReadFailed());
    EXPECT_EQ(b.Position(), 3);
    Object_ShutdownAll();
}
