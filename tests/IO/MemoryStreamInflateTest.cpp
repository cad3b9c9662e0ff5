// The memory stream's inflate and ZDecompressStream over streams made by
// python3's zlib.compress.
#include "Files/IO/MemoryStream.h"
#include "tests/IO/IOFixture.h"
#include <random>

namespace {
std::string PythonCompress(const std::string& dir, const std::string& bytes)
{
    iotest::WriteFile(dir + "/raw.bin", bytes);
    iotest::Run("/usr/bin/python3 -c \"import zlib,sys\nopen(sys.argv[2],'wb').write(zlib.compress(open(sys.argv[1],'rb').read()))\" '" +
                dir + "/raw.bin' '" + dir + "/z.bin'");
    return iotest::ReadFile(dir + "/z.bin");
}
} // namespace

TEST_F(IOTest, ZDecompressStreamReadsLengthPrefixedAndWholeSources)
{
    std::mt19937 rng(2);
    std::string raw(200000, '\0');
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = (i % 5) ? (char)('a' + i % 3) : (char)rng();
    const std::string z = PythonCompress(root, raw);

    // Length, data, then a trailer that must stay unread.
    CMemoryStream source(0);
    source.WriteInt32((int32_t)z.size());
    source.Write(z.data(), (int64_t)z.size());
    source.WriteInt32(0x55AA55AA);
    source.position = 0;
    CMemoryStream* out = ZDecompressStream(&source);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->position, 0);
    ASSERT_GE(out->capacity, (int64_t)raw.size());
    EXPECT_EQ(std::string((const char*)out->data, raw.size()), raw);
    EXPECT_EQ(source.position, 4 + (int64_t)z.size());
    EXPECT_EQ(source.ReadInt32(), 0x55AA55AA);
    delete out;
    EXPECT_TRUE(Logged("ZDecompressStream "));

    // A source read to its end is inflated whole, from its first byte.
    CMemoryStream whole(0);
    whole.Write(z.data(), (int64_t)z.size());
    out = ZDecompressStream(&whole);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string((const char*)out->data, raw.size()), raw);
    EXPECT_EQ(whole.position, whole.capacity);
    delete out;

    // Lying lengths are clipped to the bytes left; cut or damaged data fails.
    struct Row { int32_t length; std::string data; bool ok; };
    std::string damaged = z;
    damaged[z.size() / 2] ^= 0x40;
    const Row rows[] = {{0x7FFFFFFF, z, true}, {(int32_t)z.size() / 2, z, false}, {(int32_t)z.size(), damaged, false},
                        {-1, z, true}, {3, "\x78\x9c\x03", false}};
    for (const Row& r : rows) {
        CMemoryStream s(0);
        s.WriteInt32(r.length);
        s.Write(r.data.data(), (int64_t)r.data.size());
        s.position = 0;
        CMemoryStream* o = ZDecompressStream(&s);
        EXPECT_EQ(o != nullptr, r.ok) << r.length;
        if (o && r.ok) {
            EXPECT_EQ(std::string((const char*)o->data, raw.size()), raw);
        }
        delete o;
    }
}
