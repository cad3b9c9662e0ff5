// The buffer table and the buffer built-ins: ids, growth, errors, reference
// counts, concurrent creation; digests, base64 and zlib against python3;
// fills and strided copies.
#include "tests/IO/IOFixture.h"
#include "Files/Host/Threads.h"
#include <atomic>
#include <random>
#include <thread>

namespace {
// Drives the buffer built-ins by name and compares results, error texts and table size with
// literal values or with what python3 computes from the same bytes. Tests that name literal ids
// such as 0 or 7 need the table to start out empty, because ids are handed out from 0. The python3
// helper passes bytes through one file under root, so its calls must follow one another.
class BufferBuiltinsTest : public IOTest {
protected:
    // Hex digits or text a python3 expression prints for the file's bytes.
    std::string Python(const std::string& expression, const std::string& bytes)
    {
        // The name is fixed, so a later call overwrites the input of an earlier one. A test that
        // needs the file itself has to write it again first.
        const std::string path = root + "/py_input.bin";
        iotest::WriteFile(path, bytes);
        // The expression is pasted between double quotes, so it may hold single quotes, as b''
        // does, but no double ones. str() lets it yield a number as well as text, and write() adds
        // no newline, so the output can be compared as it is.
        std::string out = iotest::Run("/usr/bin/python3 -c \"import sys,hashlib,base64,zlib\n"
                                      "d=open(sys.argv[1],'rb').read()\nsys.stdout.write(str(" + expression + "))\" '" + path + "'");
        return out;
    }
};
} // namespace

TEST_F(BufferBuiltinsTest, IdsAreReusedAndTheTableDoubles)
{
    EXPECT_EQ(Id(Call("buffer_create", {N(4), N(BUFFER_KIND_FIXED), N(1)})), 0);
    Call("buffer_delete", {Buf(0)});
    EXPECT_EQ(Id(Call("buffer_create", {N(4), N(BUFFER_KIND_FIXED), N(1)})), 0);
    // Id 0 is still live, so the loop starts at 1 and fills the remaining 31 slots.
    // Buffer_TableCount counts slots, not live buffers.
    for (int i = 1; i < 32; ++i) ASSERT_EQ(Id(Call("buffer_create", {N(1), N(BUFFER_KIND_GROW), N(1)})), i);
    EXPECT_EQ(Buffer_TableCount(), 32);
    // The 33rd live buffer finds no free slot: the table goes from 32 to 64 and the buffer takes
    // the first new id.
    EXPECT_EQ(Id(Call("buffer_create", {N(1), N(BUFFER_KIND_GROW), N(1)})), 32);
    EXPECT_EQ(Buffer_TableCount(), 64);
    // Slots 33 to 63 are empty too, yet the next create must return 7: a freed low id goes before
    // unused higher ones.
    Call("buffer_delete", {Buf(7)});
    EXPECT_EQ(Id(Call("buffer_create", {N(1), N(BUFFER_KIND_WRAP), N(1)})), 7);
    EXPECT_TRUE(Truth(Call("buffer_exists", {N(7)})));
    // Slot 40 lies inside the 64 but holds nothing, which is a plain false and not an error. The
    // reference below has the right index, 7, under another type's tag and must be false as well.
    EXPECT_FALSE(Truth(Call("buffer_exists", {N(40)})));
    EXPECT_FALSE(Truth(Call("buffer_exists", {RValue_Ref(REFTAG_DS_MAP, 7)})));
    EXPECT_EQ(Real(Call("buffer_get_type", {Buf(7)})), BUFFER_KIND_WRAP);
    EXPECT_EQ(Real(Call("buffer_get_type", {N(50)})), -1);
}

// Runs one bad call per row and compares the whole error text, then follows a buffer's reference
// count through a refused and an accepted delete.
TEST_F(BufferBuiltinsTest, ArgumentErrorsAndTheDeleteRefusal)
{
    struct Row { const char* name; std::vector<RValue> args; std::string error; };
    MakeBuffer("abc", BUFFER_KIND_FIXED);                   // id 0
    // Two index errors must stay apart. With 32 slots, 40 and -1 lie outside the table and are
    // reported with the maximum; 5 and 3 lie inside but are empty and give the "Illegal ... Index"
    // texts.
    const std::vector<Row> rows = {
        {"buffer_create", {N(-1), N(1), N(1)}, "buffer_create: Illegal size -1"},
        {"buffer_create", {N(4), N(1), N(0)}, "buffer_create: Illegal alignment size 0"},
        {"buffer_create", {N(4), N(1), N(1025)}, "buffer_create: Illegal alignment size 1025"},
        {"buffer_create", {N(16), N(7), N(1)},
         "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, buffer_vbuffer"},
        {"buffer_get_size", {Buf(40)}, "buffer_get_size argument 1 invalid reference to (buffer) - requested 40 max is 32"},
        {"buffer_get_size", {Buf(5)}, "Illegal Buffer Index 5"},
        {"buffer_seek", {Buf(-1), N(0), N(0)}, "buffer_seek argument 1 invalid reference to (buffer) - requested -1 max is 32"},
        {"buffer_read", {Buf(0), N(BUFFER_U32)}, "Attempting to read from outside the buffer, returning 0"},
        {"buffer_set_used_size", {Buf(0), N(-2)}, "Illegal size passed to buffer_set_used_size -2"},
        {"buffer_copy", {Buf(0), N(0), N(1), Buf(0), N(0)}, "Source and Destination buffers can't be the same"},
        {"buffer_write", {Buf(0), N(1), RValue_Undefined()}, "buffer_write: argument 3 incorrect type (undefined) expecting a Number (QVGR)"},
        {"buffer_copy_stride", {N(0), N(0), N(-1), N(1), N(1), N(3), N(0), N(1)}, "Illegal Destination Buffer Index 3"},
    };
    for (const Row& r : rows) {
        std::vector<RValue> args = r.args;
        EXPECT_EQ(Thrown([&] { CallV(r.name, args); }), r.error) << r.name;
    }
    // Neither the failed creates nor the lookup of id 40 may have grown the table.
    EXPECT_EQ(Buffer_TableCount(), 32);
    EXPECT_EQ(Buffer_Get(1), nullptr);                      // the unknown type reserved no id
    Call("buffer_seek", {Buf(0), N(BUFFER_SEEK_START), N(3)});
    // A new buffer counts 0 references, so one AddRef makes the delete report "1 others" and leave
    // the buffer in place.
    Buffer_AddRef(0);
    EXPECT_EQ(Error("buffer_delete", {Buf(0)}), "Cannot delete buffer, it's in use by 1 others");
    Buffer_Release(0);
    // The first release undid the AddRef; this one goes below zero, which is logged and not
    // thrown.
    Buffer_Release(0);
    EXPECT_TRUE(Logged("Decrementing buffer ref count to less than zero"));
    // Sets the count by hand, so that the delete starts from a known state after the surplus
    // release.
    Buffer_Get(0)->m_refCount = 0;
    EXPECT_EQ(Error("buffer_delete", {Buf(0)}), "");
    EXPECT_EQ(Buffer_Get(0), nullptr);
    EXPECT_EQ(Real(Call("buffer_sizeof", {N(11)})), 0);
    EXPECT_EQ(Real(Call("buffer_sizeof", {N(9)})), 8);
}

// The buffer has 10 of 50 bytes used. Asking for 0 keeps 10, and asking for 100 stops at the size,
// 50.
TEST_F(BufferBuiltinsTest, UsedSizeNeverLowers)
{
    const int id = MakeBuffer("0123456789", BUFFER_KIND_FIXED, 1, 50);
    Call("buffer_set_used_size", {Buf(id), N(0)});
    EXPECT_EQ(Real(Call("buffer_get_used_size", {Buf(id)})), 10);
    Call("buffer_set_used_size", {Buf(id), N(100)});
    EXPECT_EQ(Real(Call("buffer_get_used_size", {Buf(id)})), 50);
}

// Workers create and free buffers while the main thread looks ids up.
TEST_F(BufferBuiltinsTest, WorkersCreateAndFreeWhileTheMainThreadLooksUp)
{
    // Made before the workers start and not freed by them, so its id and first byte must hold
    // through all the growth below.
    const int mine = MakeBuffer("keep", BUFFER_KIND_FIXED);
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        // The flag and the counter are locals of the test taken by reference, so the threads have
        // to be joined before they go out of scope. The loop variable is copied because it changes
        // while the threads start.
        workers.emplace_back([&stop, &ready, t] {
            std::mt19937 rng(t);
            // A worker frees ids from its own list alone, so no two threads free the same buffer.
            std::vector<int> held;
            // Twenty each first, so the table grows while the lookups run.
            for (int i = 0; i < 20; ++i) held.push_back(Buffer_CreateFromMemory(MemMgr_Alloc(8), 8, true, BUFFER_KIND_FIXED, 1));
            // Reported after the twenty creates, and no worker goes on to free anything before all
            // four have reported. This makes the peak of live buffers independent of scheduling.
            ready.fetch_add(1);
            while (ready.load() < 4) std::this_thread::yield();
            for (int i = 0; i < 3000 && !stop; ++i) {
                // Below 40 held ids a coin decides between create and free; at 40 the worker has
                // to free. With an empty list and the coin against creating, the round does
                // nothing.
                if (held.size() < 40 && (rng() & 1)) {
                    void* block = MemMgr_Alloc(8);
                    held.push_back(Buffer_CreateFromMemory(block, 8, true, BUFFER_KIND_FIXED, 1));
                } else if (!held.empty()) {
                    Buffer_Free(held.back());
                    held.pop_back();
                }
            }
            for (int id : held) Buffer_Free(id);
        });
    }
    int seen = 0;
    for (int i = 0; i < 20000; ++i) {
        CBuffer* b = Buffer_Get(mine);
        ASSERT_NE(b, nullptr);
        seen += b->Data()[0] == 'k';
        // Ids 0 to 199 hit live, freed and unused slots while the workers change them. The result
        // is dropped, since a worker may free that buffer at any moment.
        Buffer_Get(i % 200);
    }
    stop = true;
    for (std::thread& t : workers) t.join();
    EXPECT_EQ(seen, 20000);
    EXPECT_GE(Buffer_TableCount(), 64);   // 81 buffers lived at once
    EXPECT_EQ(Buffer_Get(mine)->Data()[0], 'k');
}

// ---------------------------------------------------------------------------
TEST_F(BufferBuiltinsTest, DigestsAndBase64MatchPython)
{
    std::mt19937 rng(5);
    // 55 bytes are the most that fit one 64-byte MD5 or SHA-1 block with padding and length; 56
    // need a second block. For base64, 1, 3 and 70001 bytes leave remainders 1, 0 and 2, which
    // covers two, no and one padding characters.
    for (size_t n : {0u, 1u, 3u, 55u, 56u, 64u, 1000u, 70001u}) {
        std::string bytes(n, '\0');
        for (char& c : bytes) c = (char)rng();
        // At least one byte of size, because a size-0 buffer gives undefined instead of a digest,
        // as the end of this test shows.
        const int id = MakeBuffer(bytes, BUFFER_KIND_FIXED, 1, (int)std::max<size_t>(n, 1));
        if (n == 0) {
            // A region of length 0 in a non-empty buffer digests no bytes.
            EXPECT_EQ(Text(Call("buffer_md5", {Buf(id), N(0), N(0)})), Python("hashlib.md5(b'').hexdigest()", ""));
            continue;
        }
        EXPECT_EQ(Text(Call("buffer_md5", {Buf(id), N(0), N(-1)})), Python("hashlib.md5(d).hexdigest()", bytes)) << n;
        EXPECT_EQ(Text(Call("buffer_sha1", {Buf(id), N(0), N(-1)})), Python("hashlib.sha1(d).hexdigest()", bytes)) << n;
        EXPECT_EQ(Text(Call("buffer_base64_encode", {Buf(id), N(0), N(-1)})), Python("base64.b64encode(d).decode()", bytes)) << n;
        // buffer_crc32 leaves out the final inversion that zlib applies, so the XOR takes it off
        // python's value. For "abc" zlib gives 891568578, and 4294967295 - 891568578 = 3403398717,
        // the literal checked below.
        EXPECT_EQ(std::to_string((uint32_t)Real(Call("buffer_crc32", {Buf(id), N(0), N(-1)}))),
                  Python("zlib.crc32(d) ^ 0xFFFFFFFF", bytes)) << n;
        // Decoding python's text gives the bytes back.
        RValue text = S(Python("base64.b64encode(d).decode()", bytes).c_str());
        const int back = Id(Call("buffer_base64_decode", {text}));
        ASSERT_GE(back, 0);
        EXPECT_EQ(Bytes(back), bytes);
        EXPECT_EQ(Buffer_Get(back)->Position(), 0);
    }
    const int abc = MakeBuffer("abc", BUFFER_KIND_FIXED);
    EXPECT_EQ(Real(Call("buffer_crc32", {Buf(abc), N(0), N(-1)})), 3403398717.0);
    // A wrap buffer's region continues from its start.
    const int wrap = MakeBuffer("wxyz", BUFFER_KIND_WRAP);
    // Offset 2 and length 6 in four bytes visit 2, 3, 0, 1, 2, 3. In the next call, offset -1
    // folds to 3, so the nine bytes start at z.
    EXPECT_EQ(Text(Call("buffer_md5", {Buf(wrap), N(2), N(6)})), Python("hashlib.md5(b'yzwxyz').hexdigest()", ""));
    EXPECT_EQ(Text(Call("buffer_sha1", {Buf(wrap), N(-1), N(9)})), Python("hashlib.sha1(b'zwxyzwxyz').hexdigest()", ""));
    // Only the used part is encoded; a size-0 buffer leaves the result undefined.
    const int unused = Id(Call("buffer_create", {N(8), N(BUFFER_KIND_FIXED), N(1)}));
    EXPECT_EQ(Text(Call("buffer_base64_encode", {Buf(unused), N(0), N(-1)})), "");
    const int empty = Id(Call("buffer_create", {N(0), N(BUFFER_KIND_FIXED), N(1)}));
    EXPECT_EQ(Call("buffer_md5", {Buf(empty), N(0), N(-1)}).kind, (uint32_t)VALUE_UNDEFINED);
    EXPECT_EQ(Id(Call("buffer_base64_decode", {S("")})), -1);
}

// Checks both directions against python's zlib, so that an error shared by our own compressor and
// decompressor cannot hide.
TEST_F(BufferBuiltinsTest, CompressedStreamsRoundTripWithPythonZlib)
{
    std::mt19937 rng(9);
    for (size_t n : {1u, 100u, 5000u, 1u << 20}) {
        std::string bytes(n, '\0');
        // A random byte at every third place and repeating letters between them give data that
        // compresses in part, not fully and not hardly at all.
        for (size_t i = 0; i < n; ++i) bytes[i] = (i % 3 == 0) ? (char)rng() : (char)('a' + i % 7);
        const int id = MakeBuffer(bytes, BUFFER_KIND_GROW);
        const int packed = Id(Call("buffer_compress", {Buf(id), N(0), N(-1)}));
        ASSERT_GE(packed, 0);
        // 0x78 opens a zlib stream with a 32 KB window. Raw deflate or gzip data would not be
        // accepted by zlib.decompress as called here.
        EXPECT_EQ((uint8_t)Bytes(packed)[0], 0x78);
        // python reads ours
        const std::string digest = Python("hashlib.md5(d).hexdigest()", bytes);
        // Compares digests because the result comes back as printed text. This call also leaves
        // the packed bytes in py_input.bin, so the plain ones are written again below.
        EXPECT_EQ(Python("hashlib.md5(zlib.decompress(d)).hexdigest()", Bytes(packed)), digest);
        // and we read python's
        iotest::WriteFile(root + "/py_input.bin", bytes);
        iotest::Run("/usr/bin/python3 -c \"import sys,zlib\nopen(sys.argv[2],'wb').write(zlib.compress(open(sys.argv[1],'rb').read()))\" '" +
                    root + "/py_input.bin' '" + root + "/py_out.bin'");
        const int theirs = MakeBuffer(iotest::ReadFile(root + "/py_out.bin"), BUFFER_KIND_FIXED);
        const int unpacked = Id(Call("buffer_decompress", {Buf(theirs)}));
        ASSERT_GE(unpacked, 0);
        EXPECT_EQ(Bytes(unpacked), bytes);
        EXPECT_EQ(Buffer_Get(unpacked)->Type(), BUFFER_KIND_FIXED);
    }
    // Corrupt and truncated streams give the reference to -1 and the debug line.
    const int id = MakeBuffer(std::string(300, 'q'), BUFFER_KIND_GROW);
    const std::string good = Bytes(Id(Call("buffer_compress", {Buf(id), N(0), N(-1)})));
    std::string corrupt = good;
    // Byte 4 lies behind the two-byte header, so the header stays valid and the damage is in the
    // compressed data.
    corrupt[4] ^= 0x55;
    for (const std::string& bad : {good.substr(0, good.size() / 2), corrupt, std::string("\x78\x9c\xff\xff", 4)}) {
        // Clears the log per stream; otherwise the line of an earlier failure would satisfy the
        // check.
        iotest::Lines().clear();
        const int b = MakeBuffer(bad, BUFFER_KIND_FIXED);
        const RValue r = Call("buffer_decompress", {Buf(b)});
        EXPECT_EQ(r.kind, (uint32_t)VALUE_REF);
        EXPECT_EQ(RValue_RefIndex(&r), -1);
        EXPECT_TRUE(Logged("inflate failed with error:"));
    }
}

TEST_F(BufferBuiltinsTest, FillTable)
{
    struct Row { int size, alignment, type, offset, length; double value; std::vector<uint8_t> expect; };
    // Row four, traced: 16-bit values at alignment 4 from offset 1 for 6 bytes cover 1 to 6. Bytes
    // 1 to 3 are zeroed, 0xAABB goes to 4 and 5, and 6 is zeroed as padding. In row three only two
    // 4-byte values fit into 10 bytes, so the last two stay 7.
    const Row rows[] = {
        {10, 4, BUFFER_U8, 0, -1, 255, {255, 0, 0, 0, 255, 0, 0, 0, 255, 0}},
        {10, 1, BUFFER_U8, 0, -1, 255, std::vector<uint8_t>(10, 255)},
        {10, 1, BUFFER_U32, 0, -1, 0x01020304, {4, 3, 2, 1, 4, 3, 2, 1, 7, 7}},
        {10, 4, BUFFER_U16, 1, 6, 0xAABB, {7, 0, 0, 0, 0xBB, 0xAA, 0, 7, 7, 7}},
        {10, 2, BUFFER_U8, 3, 100, 9, {7, 7, 7, 0, 9, 0, 9, 0, 9, 0}},
        {10, 1, BUFFER_U8, 10, -1, 9, std::vector<uint8_t>(10, 7)},
    };
    for (const Row& r : rows) {
        // The background is 7 so that zeros written as padding can be told from bytes the fill
        // left alone.
        const int id = MakeBuffer(std::string((size_t)r.size, '\7'), BUFFER_KIND_FIXED, r.alignment);
        Call("buffer_fill", {Buf(id), N(r.offset), N(r.type), N(r.value), N(r.length)});
        const std::string b = Bytes(id);
        EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.end()), r.expect) << r.type << " " << r.alignment << " " << r.offset;
        EXPECT_EQ(Buffer_Get(id)->Position(), r.size);   // the writes that made it moved it; fill did not
    }
}

TEST_F(BufferBuiltinsTest, CopyStrideTable)
{
    struct Row { int srcType, dstType, dstSize; int srcOff, size, srcStride, count, dstOff, dstStride; std::string expect; };
    // The last row folds offset -1 to 3 in a 4-byte wrap buffer: "012" lands at 3, 0, 1, then
    // "345" at 2, 3, 0, overwriting two bytes and giving "5234". The grow row puts single bytes at
    // 1, 5 and 9, so the size ends at exactly 10.
    const Row rows[] = {
        {BUFFER_KIND_FIXED, BUFFER_KIND_FIXED, 8, 0, 2, 4, 3, 0, 2, std::string("014589\0\0", 8)},
        {BUFFER_KIND_FIXED, BUFFER_KIND_FIXED, 8, 6, 3, 3, 3, 0, 3, std::string("6789\0\0\0\0", 8)},   // stops past the source
        {BUFFER_KIND_WRAP, BUFFER_KIND_FIXED, 6, 8, 2, 2, 3, 0, 2, "890123"},
        {BUFFER_KIND_FIXED, BUFFER_KIND_GROW, 1, 0, 1, 1, 3, 1, 4, std::string("\0" "0\0\0\0" "1\0\0\0" "2", 10)},
        {BUFFER_KIND_FIXED, BUFFER_KIND_WRAP, 4, 0, 3, 3, 2, -1, 3, "5234"},
    };
    for (const Row& r : rows) {
        const int src = MakeBuffer("0123456789", r.srcType);
        const int dst = MakeBuffer("", r.dstType, 1, r.dstSize);
        Call("buffer_copy_stride", {N(src), N(r.srcOff), N(r.size), N(r.srcStride), N(r.count), N(dst), N(r.dstOff), N(r.dstStride)});
        EXPECT_EQ(Bytes(dst), r.expect) << r.srcOff << " " << r.dstType;
        Call("buffer_delete", {Buf(src)});
        Call("buffer_delete", {Buf(dst)});
    }
}

TEST_F(BufferBuiltinsTest, CopyTakesOnlyUsedBytes)
{
    const int src = MakeBuffer("abc", BUFFER_KIND_FIXED, 1, 8);
    const int dst = MakeBuffer("", BUFFER_KIND_GROW, 1, 0);
    // The region from 1 to the source's size is 7 bytes, and the destination grows to 2 + 7 = 9,
    // but just the used "bc" is copied; the rest stays zero.
    Call("buffer_copy", {Buf(src), N(1), N(-1), Buf(dst), N(2)});
    EXPECT_EQ(Bytes(dst), std::string("\0\0" "bc\0\0\0\0\0", 9));
    Call("buffer_copy", {Buf(src), N(5), N(2), Buf(dst), N(0)});   // nothing used at 5
    EXPECT_EQ(Bytes(dst)[0], 0);
}
