// Buffers and files through the built-ins: saved regions read by python3,
// the partial-load table over every buffer type, names of the web never
// touching the disk, and the errors of the asynchronous groups.
#include "tests/IO/IOFixture.h"

namespace {
class BufferFileTest : public IOTest {
protected:
    // The file's bytes as python3 reads them, in hex ("-" when it is missing).
    std::string PythonHex(const std::string& path)
    {
        return iotest::Run("/usr/bin/python3 -c \"import os,sys\n"
                           "p=sys.argv[1]\nsys.stdout.write(open(p,'rb').read().hex() if os.path.exists(p) else '-')\" '" +
                           path + "'");
    }
    static std::string Hex(const std::string& bytes)
    {
        std::string h;
        char two[3];
        for (unsigned char c : bytes) {
            std::snprintf(two, sizeof two, "%02x", c);
            h += two;
        }
        return h;
    }
};
} // namespace

// buffer_save writes the used part; buffer_save_ext a region of it, the
// offset clamped to the last used byte and the size clipped; nothing used
// writes an empty file.
TEST_F(BufferFileTest, SavedRegionsAreTheBytesPythonReads)
{
    const std::string bytes = std::string("\x00\x01\xfe\xff", 4) + "saved text\r\n";
    const int b = MakeBuffer(bytes, BUFFER_KIND_FIXED, 1, 64);   // used 16 of 64
    struct Row { const char* name; double offset, size; std::string want; };
    const Row rows[] = {
        {"whole.bin", -1, -1, bytes},   // buffer_save
        {"middle.bin", 2, 5, bytes.substr(2, 5)},
        {"clipped.bin", 10, 100, bytes.substr(10)},
        {"last.bin", 40, 3, bytes.substr(15)},
        {"negative.bin", -5, 3, bytes.substr(0, 3)},
        {"sub/dir/made.bin", 0, -1, bytes},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.offset == -1 && r.size == -1) Call("buffer_save", {Buf(b), S(r.name)});
        else Call("buffer_save_ext", {Buf(b), S(r.name), N(r.offset), N(r.size)});
        EXPECT_EQ(PythonHex(save + r.name), Hex(r.want));
    }
    const int empty = MakeBuffer("", BUFFER_KIND_GROW, 1, 8);
    Call("buffer_save", {Buf(empty), S("empty.bin")});
    EXPECT_EQ(PythonHex(save + "empty.bin"), "");
}

// buffer_load_partial of a 10-byte file into each buffer type.
TEST_F(BufferFileTest, PartialLoadTable)
{
    iotest::WriteFile(save + "ten.bin", "0123456789");
    struct Row {
        const char* what;
        int type, size;
        double from, count, to;
        std::string bytes;   // the buffer afterwards ('.' for untouched zero bytes)
        int used;
    };
    const Row rows[] = {
        {"the Part's fixed case", BUFFER_KIND_FIXED, 8, 4, 100, 2, "..456789", 8},
        {"whole file into a grow buffer", BUFFER_KIND_GROW, 0, 0, -1, 0, "0123456789", 10},
        {"grow buffer resizes to the end exactly", BUFFER_KIND_GROW, 2, 8, -1, 5, ".....89", 7},
        {"negative source offset starts at 0", BUFFER_KIND_FIXED, 4, -3, 2, 0, "01..", 2},
        {"negative destination becomes 0", BUFFER_KIND_FIXED, 4, 6, -1, -2, "6789", 4},
        {"source offset past the file", BUFFER_KIND_FIXED, 4, 10, -1, 0, "....", 0},
        {"destination at the size", BUFFER_KIND_FIXED, 4, 0, -1, 4, "....", 0},
        {"size-0 fixed takes nothing", BUFFER_KIND_FIXED, 0, 0, -1, 0, "", 0},
        {"wrap folds the destination and continues at 0", BUFFER_KIND_WRAP, 4, 0, -1, -1, "9678", 4},
        {"wrap of a short piece", BUFFER_KIND_WRAP, 4, 1, 2, 7, "2..1", 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const int b = MakeBuffer("", r.type, 1, r.size);
        CBuffer* buffer = Buffer_Get(b);
        ASSERT_NE(buffer, nullptr);
        Call("buffer_load_partial", {Buf(b), S("ten.bin"), N(r.from), N(r.count), N(r.to)});
        std::string got = Bytes(b);
        for (char& c : got) if (c == 0) c = '.';
        EXPECT_EQ(got, r.bytes);
        EXPECT_EQ(buffer->Used(), r.used);
        EXPECT_EQ(buffer->Position(), 0);
        Call("buffer_delete", {Buf(b)});
    }
    // buffer_load makes a grow buffer of the file's size; buffer_load_ext
    // loads the whole file at an offset.
    const int loaded = Id(Call("buffer_load", {S("ten.bin")}));
    ASSERT_GE(loaded, 0);
    EXPECT_EQ(Bytes(loaded), "0123456789");
    EXPECT_EQ(Buffer_Get(loaded)->Used(), 10);
    EXPECT_EQ(Buffer_Get(loaded)->Type(), BUFFER_KIND_GROW);
    Call("buffer_load_ext", {Buf(loaded), S("ten.bin"), N(3)});
    EXPECT_EQ(Bytes(loaded), "0120123456789");
}

// Names of the web are refused before any lookup, even when a file of that
// name exists in the save area.
TEST_F(BufferFileTest, WebNamesNeverTouchTheDisk)
{
    ASSERT_EQ(mkdir((save + "https:").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((save + "http:").c_str(), 0777), 0);
    iotest::WriteFile(save + "https:/x.bin", "DISK");
    iotest::WriteFile(save + "http:/x.bin", "DISK");
    for (const char* name : {"https://x.bin", "http://x.bin"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Id(Call("buffer_load", {S(name)})), -1);
        EXPECT_TRUE(Logged(std::string("Failed to open file: ") + name));
        const int b = MakeBuffer("", BUFFER_KIND_GROW, 1, 0);
        Call("buffer_load_ext", {Buf(b), S(name), N(0)});
        Call("buffer_load_partial", {Buf(b), S(name), N(0), N(-1), N(0)});
        EXPECT_EQ(Buffer_Get(b)->Size(), 0);
    }
    // The same bytes under a plain name do load: the refusal is the name's.
    EXPECT_GE(Id(Call("buffer_load", {S("https:/x.bin")})), 0);
}

// The group protocol's errors, in the order a script meets them.
TEST_F(BufferFileTest, GroupErrors)
{
    const int b = MakeBuffer("data");
    EXPECT_EQ(Error("buffer_async_group_end", {}), "no matching buffer_group_begin");
    for (const char* bad : {"a b", "a\tb", "a/b", "a\\b", "a\nb"})
        EXPECT_EQ(Error("buffer_async_group_begin", {S(bad)}), "Group name should not contain whitespace or slash characters.") << bad;
    EXPECT_EQ(Error("buffer_async_group_begin", {S("slot1")}), "");
    EXPECT_EQ(Error("buffer_async_group_begin", {S("slot2")}), "only one buffer group at a time");
    // An empty group stays open after its error.
    EXPECT_EQ(Error("buffer_async_group_end", {}), "no content in group to save");
    EXPECT_EQ(Error("buffer_async_group_begin", {S("slot2")}), "only one buffer group at a time");
    EXPECT_EQ(Real(Call("buffer_save_async", {Buf(b), S("one.bin"), N(0), N(-1)})), -1);
    EXPECT_EQ(Error("buffer_load_async", {Buf(b), S("one.bin"), N(0), N(-1)}), "mixing async save and loads in the same group");
    EXPECT_EQ(Error("buffer_save_async", {Buf(9), S("two.bin"), N(0), N(-1)}), "Illegal Buffer Index 9");
    const double id = Real(Call("buffer_async_group_end", {}));
    EXPECT_GE(id, 0);
    static const AsyncHooks hooks{.perform = DiscardEvent, .mapCreate = nullptr, .progressMap = nullptr, .mapDestroy = nullptr, .bufferFree = nullptr};
    AsyncEvents_SetHooks(&hooks);
    for (int i = 0; i < 2; ++i) AsyncEvents_Process();
    EXPECT_EQ(iotest::ReadFile(save + "slot1/one.bin"), "data");

    // A load group naming a file of the program folder is refused.
    iotest::WriteFile(prog + "/bundled.bin", "B");
    iotest::WriteFile(save + "mine.bin", "M");
    EXPECT_EQ(Error("buffer_async_group_begin", {S("loads")}), "");
    EXPECT_EQ(Real(Call("buffer_load_async", {Buf(b), S("mine.bin"), N(0), N(-1)})), -1);
    EXPECT_EQ(Real(Call("buffer_load_async", {Buf(b), S("bundled.bin"), N(0), N(-1)})), -1);
    EXPECT_EQ(Error("buffer_async_group_end", {}), "Do not mix buffer loads from bundle and savedata in one group.");
    EXPECT_TRUE(Logged("LOAD: numFiles 2, numBundleFiles 1"));
    // The refused request holds nothing: the buffer can be deleted.
    EXPECT_EQ(Error("buffer_delete", {Buf(b)}), "");
}
