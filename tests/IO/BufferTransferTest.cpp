// Pixel and vertex transfers between buffers and the graphics module, on a
// table of the test's own standing in for graphics: surface read-back row by
// row, uploads that fit, the vertex-buffer built-ins' ranges and their errors.
#include "tests/IO/IOFixture.h"
#include <cstdlib>

namespace {
// Surface 3: 4 x 2 RGBA8 (pixel bytes 0..31), depth 4 x 2 floats. Vertex
// buffers: 5 holds 12 vertices of stride 20 (byte i = i & 0xFF), 6 is
// frozen, 7 has no vertices, 8 no format, 9 a format not found.
struct Fake {
    uint8_t colour[32];
    // Eight floats fill 32 bytes, as many as the colour pixels, so FakeRead and FakeWrite can use
    // one size formula for both.
    float depth[8];
    std::vector<uint8_t> uploaded;   // the last upload
    bool uploadedDepth = false;
    int uploads = 0, firstUseCleared = 0;
    uint8_t vertices[240];
} g_fake;

// Answers for surface 3 alone and leaves out untouched for other ids, which is how the tests get a
// missing surface (42).
bool FakeSurface(int id, BufferSurfaceInfo* out)
{
    if (id != 3) return false;
    out->width = 4;
    out->height = 2;
    // The address of the pixels doubles as the texture handle: it comes back as FakeRead's texture
    // argument and is copied from there.
    out->colour = g_fake.colour;
    out->depth = g_fake.depth;
    out->colourBytesPerPixel = 4;
    out->depthBytesPerPixel = 4;
    return true;
}
// Hands back a fresh malloc block of 4 bytes a pixel, 32 for a 4 x 2 surface. Nothing here keeps
// or frees it, so it belongs to the caller.
uint8_t* FakeRead(void* texture, bool depth, int width, int height)
{
    const size_t n = size_t(width) * height * 4;
    auto* p = static_cast<uint8_t*>(std::malloc(n));
    std::memcpy(p, depth ? static_cast<const void*>(g_fake.depth) : texture, n);
    return p;
}
// Stores a copy, so a test can compare the pixels whatever happens to the source. For 4 x 2 it
// reads 32 bytes, and the caller must have checked that they are there.
bool FakeWrite(void*, bool depth, const uint8_t* pixels, int width, int height)
{
    g_fake.uploaded.assign(pixels, pixels + size_t(width) * height * 4);
    g_fake.uploadedDepth = depth;
    ++g_fake.uploads;
    return true;
}
void FakeClearFirstUse(void*) { ++g_fake.firstUseCleared; }
// Ids 5 to 9 exist, and each of 6 to 9 differs from the sound buffer 5 in a single field, so an
// error test can trigger one check at a time.
bool FakeVertexBuffer(int id, BufferVertexInfo* out)
{
    if (id < 5 || id > 9) return false;
    out->data = g_fake.vertices;
    out->count = id == 7 ? 0 : 12;
    out->format = id == 8 ? -1 : 1;
    // Id 9 keeps 12 vertices and format 1, so it passes as non-empty; the zero stride is what the
    // built-ins report as an invalid format.
    out->stride = id == 9 ? 0 : 20;
    out->frozen = id == 6;
    return true;
}
// Filled by position, so the functions must stand in the member order of BufferGraphicsOps. The
// table lives as long as the program, since SetUp hands out its address.
const BufferGraphicsOps kFakeOps = {FakeSurface, FakeRead, FakeWrite, FakeClearFirstUse, FakeVertexBuffer};

class BufferTransferTest : public IOTest {
protected:
    void SetUp() override
    {
        IOTest::SetUp();
        g_fake = Fake{};
        for (int i = 0; i < 32; ++i) g_fake.colour[i] = uint8_t(i);
        // Multiples of an eighth are exact in a float, so the read-back can be compared for
        // equality: element 3 is 0.375.
        for (int i = 0; i < 8; ++i) g_fake.depth[i] = 0.125f * float(i);
        // The 240 values stay below 256, so no byte value repeats and a copied range shows which
        // vertex it started from: vertex 8 begins with 160.
        for (int i = 0; i < 240; ++i) g_fake.vertices[i] = uint8_t(i);
        Buffer_SetGraphicsOps(&kFakeOps);
    }
    void TearDown() override
    {
        Buffer_SetGraphicsOps(nullptr);
        IOTest::TearDown();
    }
    // The count bytes that start at value from, in the same counting pattern SetUp writes, so
    // Range(160, 80) is vertices 8 to 11 at 20 bytes each.
    static std::string Range(int from, int count)
    {
        std::string s;
        for (int i = from; i < from + count; ++i) s += char(uint8_t(i));
        return s;
    }
};
} // namespace

TEST_F(BufferTransferTest, SurfaceReadBackAppendsRowsThatFit)
{
    const int grow = MakeBuffer("", BUFFER_KIND_GROW, 1, 0);
    Call("buffer_get_surface", {Buf(grow), N(3), N(0)});
    CBuffer* g = Buffer_Get(grow);
    EXPECT_EQ(Bytes(grow), Range(0, 32));
    EXPECT_EQ(g->Position(), 32);
    EXPECT_EQ(g->Used(), 32);

    // A fixed buffer of 20 bytes takes the first row only.
    const int fixed = MakeBuffer("", BUFFER_KIND_FIXED, 1, 20);
    // Row two would need bytes 16 to 31 of a 20-byte buffer. Rows go in whole or not at all, so
    // the last 4 bytes stay zero and the position stops at 16.
    Call("buffer_get_surface", {Buf(fixed), N(3), N(0)});
    EXPECT_EQ(Bytes(fixed).substr(0, 16), Range(0, 16));
    EXPECT_EQ(Bytes(fixed).substr(16), std::string(4, '\0'));
    EXPECT_EQ(Buffer_Get(fixed)->Position(), 16);

    // At an offset (the position is sought there first).
    const int at = MakeBuffer("", BUFFER_KIND_FIXED, 1, 40);
    Call("buffer_get_surface", {Buf(at), N(3), N(8)});
    EXPECT_EQ(Bytes(at).substr(8), Range(0, 32));

    // Depth reads back as the texture's floats.
    const int depth = MakeBuffer("", BUFFER_KIND_GROW, 1, 0);
    EXPECT_TRUE(Truth(Call("buffer_get_surface_depth", {Buf(depth), N(3), N(0)})));
    float third;
    // Byte 12 is where the float at index 3 starts; memcpy reads it without asking for alignment
    // from the buffer's storage.
    std::memcpy(&third, Buffer_Get(depth)->Data() + 12, 4);
    EXPECT_EQ(third, 0.375f);

    EXPECT_EQ(Error("buffer_get_surface", {Buf(grow), N(42), N(0)}), "surface does not exist 42");
    EXPECT_EQ(Error("buffer_get_surface_depth", {Buf(grow), N(42), N(0)}), "surface does not exist 42");
}

TEST_F(BufferTransferTest, UploadsOnlyWhatFitsAndKeepTheContentsOnFirstUse)
{
    struct Row { const char* what; int size; double offset; bool uploads; };
    const Row rows[] = {
        {"exactly the surface", 32, 0, true},
        {"one byte too small", 31, 0, false},
        {"at an offset that still fits", 40, 8, true},
        {"an offset one past", 40, 9, false},
        {"a negative offset", 40, -1, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        g_fake.uploads = g_fake.firstUseCleared = 0;
        std::string bytes;
        for (int i = 0; i < r.size; ++i) bytes += char(200 - i);
        const int b = MakeBuffer(bytes, BUFFER_KIND_FIXED, 1, r.size);
        // Position 5 is none of the offsets in the table, so the upload has to start from its
        // argument and not from the position.
        Buffer_Get(b)->Seek(BUFFER_SEEK_START, 5);
        EXPECT_EQ(Error("buffer_set_surface", {Buf(b), N(3), N(r.offset)}), "");
        // Checked ahead of the depth upload below, which goes through FakeWrite as well and would
        // add to the count.
        EXPECT_EQ(g_fake.uploads, r.uploads ? 1 : 0);
        EXPECT_EQ(g_fake.firstUseCleared, r.uploads ? 1 : 0);
        if (r.uploads) {
            // At offset 8 of 40 bytes the 32 uploaded are 8 to 39; offset 9 would need a byte 40
            // that is not there.
            EXPECT_EQ(std::string(g_fake.uploaded.begin(), g_fake.uploaded.end()), bytes.substr(size_t(r.offset), 32));
            EXPECT_FALSE(g_fake.uploadedDepth);
        }
        EXPECT_EQ(Buffer_Get(b)->Position(), 5);   // the position does not move
        EXPECT_EQ(Truth(Call("buffer_set_surface_depth", {Buf(b), N(3), N(r.offset)})), r.uploads);
        Call("buffer_delete", {Buf(b)});
    }
    // The last upload to happen was the depth one at offset 8, and the two rows after it do not
    // reach FakeWrite.
    EXPECT_TRUE(g_fake.uploadedDepth);
}

TEST_F(BufferTransferTest, VertexBuffersCopyTheirVertexRanges)
{
    // start 8, count 10 of 12 vertices of stride 20: vertices 8 to 11.
    RValue r = Call("buffer_create_from_vertex_buffer_ext", {N(5), N(BUFFER_KIND_FIXED), N(1), N(8), N(10)});
    ASSERT_EQ(r.kind, (uint32_t)VALUE_REF);
    const int ext = Id(r);
    EXPECT_EQ(Bytes(ext), Range(160, 80));
    EXPECT_EQ(Buffer_Get(ext)->Used(), 80);
    EXPECT_EQ(Buffer_Get(ext)->Position(), 0);

    const int whole = Id(Call("buffer_create_from_vertex_buffer", {N(5), N(BUFFER_KIND_GROW), N(4)}));
    EXPECT_EQ(Bytes(whole), Range(0, 240));
    EXPECT_EQ(Buffer_Get(whole)->Alignment(), 4);
    EXPECT_EQ(Buffer_Get(whole)->Type(), BUFFER_KIND_GROW);

    // Copies land at the destination offset without moving its position; a
    // grow destination grows, a fixed one clips, a wrap one continues at 0.
    struct Row { int type, size; double start, count, offset; int position; std::string bytes; };
    // Vertices 1 and 2 are bytes 20 to 59, put behind 3 zero bytes. Start 11 with count 5 is cut
    // to the one vertex left, bytes 220 to 239, which end exactly at 30. Vertex 0 at offset 25 has
    // room for 5 bytes: fixed drops the other 15, while wrap writes them to 0 to 14 and leaves 15
    // to 24 zero.
    const Row rows[] = {
        {BUFFER_KIND_GROW, 0, 1, 2, 3, 0, std::string(3, '\0') + Range(20, 40)},
        {BUFFER_KIND_FIXED, 30, 11, 5, 10, 2, std::string(10, '\0') + Range(220, 20)},
        {BUFFER_KIND_FIXED, 30, 0, 1, 25, 2, std::string(25, '\0') + Range(0, 5)},
        {BUFFER_KIND_WRAP, 30, 0, 1, 25, 2, Range(5, 15) + std::string(10, '\0') + Range(0, 5)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "type " << row.type << " offset " << row.offset);
        const int d = MakeBuffer("", row.type, 1, row.size);
        Buffer_Get(d)->Seek(BUFFER_SEEK_START, row.position);
        Call("buffer_copy_from_vertex_buffer", {N(5), N(row.start), N(row.count), Buf(d), N(row.offset)});
        EXPECT_EQ(Bytes(d), row.bytes);
        EXPECT_EQ(Buffer_Get(d)->Position(), row.position);
        Call("buffer_delete", {Buf(d)});
    }
}

TEST_F(BufferTransferTest, VertexBufferErrorsInTheirOrder)
{
    const int dest = MakeBuffer("", BUFFER_KIND_GROW, 1, 0);
    struct Row { const char* name; std::vector<RValue> args; std::string error; };
    const std::string create = "buffer_create_from_vertex_buffer: ", ext = "buffer_create_from_vertex_buffer_ext: ",
                      copy = "buffer_copy_from_vertex_buffer: ";
    // Each row breaks one rule and keeps the other arguments valid, so its text points to a single
    // check. Start 12 is one past the last vertex, 11. Ids 7 and 8 share the empty-buffer text,
    // though 7 lacks vertices and 8 a format. Destination 5 lies within the buffer table but has
    // no buffer, while 40 is beyond its 32 entries and gets a different text.
    const std::vector<Row> rows = {
        {"buffer_create_from_vertex_buffer", {N(4), N(1), N(1)}, create + "Specified vertex buffer doesn't exist."},
        {"buffer_create_from_vertex_buffer", {N(6), N(1), N(1)}, create + "Can't create buffer from frozen vertex buffer."},
        {"buffer_create_from_vertex_buffer", {N(7), N(1), N(1)}, create + "Can't create buffer from empty vertex buffer."},
        {"buffer_create_from_vertex_buffer", {N(8), N(1), N(1)}, create + "Can't create buffer from empty vertex buffer."},
        {"buffer_create_from_vertex_buffer", {N(5), N(1), N(0)}, create + "Illegal alignment size"},
        {"buffer_create_from_vertex_buffer", {N(5), N(1), N(1025)}, create + "Illegal alignment size"},
        {"buffer_create_from_vertex_buffer_ext", {N(4), N(1), N(1), N(0), N(1)}, ext + "Specified vertex buffer doesn't exist."},
        {"buffer_create_from_vertex_buffer_ext", {N(6), N(1), N(1), N(0), N(1)}, ext + "Can't create buffer from frozen vertex buffer."},
        {"buffer_create_from_vertex_buffer_ext", {N(7), N(1), N(1), N(0), N(1)}, ext + "Can't create buffer from empty vertex buffer."},
        {"buffer_create_from_vertex_buffer_ext", {N(5), N(1), N(2000), N(0), N(1)}, ext + "Illegal alignment size"},
        {"buffer_create_from_vertex_buffer_ext", {N(5), N(1), N(1), N(0), N(0)}, ext + "Specified number of verts invalid."},
        {"buffer_create_from_vertex_buffer_ext", {N(5), N(1), N(1), N(12), N(1)}, ext + "Specified start vertex out of range."},
        {"buffer_create_from_vertex_buffer_ext", {N(5), N(1), N(1), N(-1), N(1)}, ext + "Specified start vertex out of range."},
        {"buffer_create_from_vertex_buffer_ext", {N(9), N(1), N(1), N(0), N(1)}, ext + "vertex format is invalid."},
        {"buffer_copy_from_vertex_buffer", {N(4), N(0), N(1), Buf(dest), N(0)}, copy + "Illegal Vertex Buffer Index"},
        {"buffer_copy_from_vertex_buffer", {N(6), N(0), N(1), Buf(dest), N(0)}, copy + "Can't copy from frozen vertex buffer."},
        {"buffer_copy_from_vertex_buffer", {N(7), N(0), N(1), Buf(dest), N(0)}, copy + "Can't copy from empty vertex buffer."},
        {"buffer_copy_from_vertex_buffer", {N(5), N(0), N(-1), Buf(dest), N(0)}, copy + "Specified number of verts invalid."},
        {"buffer_copy_from_vertex_buffer", {N(5), N(12), N(1), Buf(dest), N(0)}, copy + "Specified start vertex out of range."},
        {"buffer_copy_from_vertex_buffer", {N(9), N(0), N(1), Buf(dest), N(0)}, copy + "vertex format is invalid."},
        {"buffer_copy_from_vertex_buffer", {N(5), N(0), N(1), Buf(5), N(0)}, copy + "Illegal Destination Buffer Index"},
        {"buffer_copy_from_vertex_buffer", {N(5), N(0), N(1), Buf(40), N(0)},
         "buffer_copy_from_vertex_buffer argument 4 invalid reference to (buffer) - requested 40 max is 32"},
        {"buffer_create_from_vertex_buffer", {N(5), N(9), N(1)},
         "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, buffer_vbuffer"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.error);
        // A create that fails must not leave a table entry behind, so the count is taken before
        // each call.
        const int before = Buffer_TableCount();
        EXPECT_EQ(Thrown([&] { CallV(r.name, r.args); }), r.error);
        EXPECT_EQ(Buffer_TableCount(), before);
    }
    // Without the graphics table no vertex buffer exists.
    Buffer_SetGraphicsOps(nullptr);
    // Vertex buffer 5 and surface 3 were valid a moment ago; with no table they get the same texts
    // as unknown ids.
    EXPECT_EQ(Error("buffer_create_from_vertex_buffer", {N(5), N(1), N(1)}), create + "Specified vertex buffer doesn't exist.");
    EXPECT_EQ(Error("buffer_get_surface", {Buf(dest), N(3), N(0)}), "surface does not exist 3");
}
