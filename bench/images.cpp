// Image decoders and the PNG writer side by side with the libraries used
// directly: libpng's simplified read and write, libjpeg decoding to RGBA,
// giflib's whole-file read plus palette expansion, and, for the own format,
// zlib inflating the same pixels (memcpy of the pixels is the ceiling).
// Prints the ratios of our time to the peer's.
#include "Files/IO/Image.h"
#include "Platform/MemoryManager.h"
#include "tests/support/ByteSink.h"
#include "tests/support/OwnTexture.h"
#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <gif_lib.h>
#include <png.h>
#include <zlib.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <map>
#include <string>
#include <vector>

namespace {

// Times our decoders and PNG writer against library code on the same inputs. Photo makes the
// pixels, and the functions after it each encode them once into a static buffer that later calls
// return by reference. Every TIMED benchmark leaves its mean seconds per iteration here under its
// own name, and main divides pairs of them after the run. Main has to touch the inputs before the
// benchmarks start, or the first user of one would be charged for encoding it.
std::map<std::string, double> g_Seconds;

// Rows of RGBA, four bytes a pixel, top row first. The fixed seed makes every run use the same
// image.
std::vector<uint8_t> Photo(int w, int h)
{
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    uint32_t seed = 7;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Stepped for flat pixels too, so the noise at a pixel depends only on its place in
            // the scan. The unsigned product wraps, as intended for a generator of this kind.
            seed = seed * 1664525u + 1013904223u;
            uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
            // Smooth gradients with a little noise, and flat patches: texture-like.
            const bool flat = ((x >> 5) + (y >> 5)) % 4 == 0;
            // The top two bits add 0 to 3, so x = 40 gives 5 to 8. Near the right edge of a
            // 2048-wide image the sum can pass 255 and wraps: 255 + 3 is stored as 2.
            p[0] = flat ? 30 : uint8_t(x / 8 + (seed >> 30));
            p[1] = flat ? 60 : uint8_t(y / 8 + ((seed >> 28) & 3));
            p[2] = flat ? 90 : uint8_t((x + y) / 16);
            p[3] = flat ? 255 : uint8_t(200 + (x % 50));
        }
    return px;
}

const std::vector<uint8_t>& Pixels2048() { static std::vector<uint8_t> p = Photo(2048, 2048); return p; }
// Encoded by our own writer, so both PNG decoders are measured on a file from PNG_Write.
const std::vector<uint8_t>& Png2048()
{
    static std::vector<uint8_t> png = [] {
        ByteSink s;
        PNG_Write(Pixels2048().data(), 2048, 2048, ImageSink{ByteSink::Write, &s});
        return s.bytes;
    }();
    return png;
}
const std::vector<uint8_t>& Jpeg2048()
{
    static std::vector<uint8_t> jpg = [] {
        jpeg_compress_struct c;
        jpeg_error_mgr e;
        // The error handler must be in place before jpeg_create_compress, which may already report
        // through it.
        c.err = jpeg_std_error(&e);
        jpeg_create_compress(&c);
        unsigned char* out = nullptr;
        unsigned long size = 0;
        // With a null pointer and size 0 the library allocates the buffer itself and grows it as
        // needed; the caller has to free it.
        jpeg_mem_dest(&c, &out, &size);
        c.image_width = 2048;
        c.image_height = 2048;
        c.input_components = 4;
        c.in_color_space = JCS_EXT_RGBA;
        // Defaults depend on in_color_space, so that is set first; the quality comes after because
        // this call would overwrite it.
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 85, TRUE);
        jpeg_start_compress(&c, TRUE);
        while (c.next_scanline < c.image_height) {
            // The library counts next_scanline up as rows are written, so it serves as loop
            // counter and row index. It takes a non-const row but only reads from it.
            JSAMPROW row = const_cast<uint8_t*>(Pixels2048().data()) + size_t(c.next_scanline) * 2048 * 4;
            jpeg_write_scanlines(&c, &row, 1);
        }
        jpeg_finish_compress(&c);
        // The final address and size are known only after jpeg_finish_compress, and the copy has
        // to be made before the free below.
        std::vector<uint8_t> v(out, out + size);
        jpeg_destroy_compress(&c);
        free(out);
        return v;
    }();
    return jpg;
}
const std::vector<uint8_t>& Gif64()
{
    static std::vector<uint8_t> gif = [] {
        std::vector<uint8_t> px = Photo(256, 256);
        GifEncoder* e = GifEncoder_Create(256, 256, 0);
        for (int f = 0; f < 64; ++f) {
            // Inverts the red byte of pixel f in the top row and keeps the earlier changes, so
            // each frame differs from the one before in a single pixel. In frame 0 the first
            // pixel's red goes from 30 to 225.
            px[size_t(f) * 4] ^= 0xFF;
            GifEncoder_AddFrame(e, px.data(), 256, 256, 0, 0, 2, 0);
        }
        ByteSink s;
        GifEncoder_Finish(e, ImageSink{ByteSink::Write, &s});
        GifEncoder_Destroy(e);
        return s.bytes;
    }();
    return gif;
}
const std::vector<uint8_t>& Own2048() { static std::vector<uint8_t> o = OwnTexture_Encode(Pixels2048().data(), 2048, 2048); return o; }
const std::vector<uint8_t>& Zlib2048()
{
    static std::vector<uint8_t> z = [] {
        // Enough for the worst case. compress2 takes n as the room available and returns the size
        // used in it, hence the resize.
        uLongf n = compressBound(uLong(Pixels2048().size()));
        std::vector<uint8_t> v(n);
        compress2(v.data(), &n, Pixels2048().data(), uLong(Pixels2048().size()), 6);
        v.resize(n);
        return v;
    }();
    return z;
}
const std::vector<uint8_t>& OwnBz2048()
{
    static std::vector<uint8_t> b = [] {
        const std::vector<uint8_t>& plain = Own2048();
        // Data that does not compress grows a little under bzip2, so the buffer is larger than the
        // input: 1,000,000 bytes would get 1,010,700.
        std::vector<uint8_t> out(plain.size() + plain.size() / 100 + 700);
        unsigned n = unsigned(out.size());
        BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &n, const_cast<char*>(reinterpret_cast<const char*>(plain.data())),
                                 unsigned(plain.size()), 9, 0, 0);
        // Eight fixed bytes followed by the four of the unpacked length make a 12-byte header,
        // which Libbz2Alone skips.
        std::vector<uint8_t> file = {'2', 'z', 'o', 'q', 0, 8, 0, 8};
        const uint32_t inner = uint32_t(plain.size());
        // Lowest byte first: a length of 0x12345 is stored as 45 23 01 00.
        for (int i = 0; i < 4; ++i) file.push_back(uint8_t(inner >> (8 * i)));
        // Only the n bytes that were written, not the whole buffer.
        file.insert(file.end(), out.begin(), out.begin() + n);
        return file;
    }();
    return b;
}

void Record(benchmark::State& state, const char* name)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * 2048 * 2048 * 4);
    (void)name;
}

// Our decoder's pixels, kept from the optimiser, then freed.
void Discard(uint8_t* px)
{
    benchmark::DoNotOptimize(px);
    MemoryManager_Free(px);
}

// Our decoder of the own texture format over the file.
void DecodeOwnTexture(const std::vector<uint8_t>& file)
{
    int32_t w, h;
    Discard(ReadQoiTexture(file.data(), int64_t(file.size()), &w, &h));
}

// Each benchmark stores its mean seconds per iteration for the ratios.
#define TIMED(name, ...)                                                               \
    static void name(benchmark::State& state)                                          \
    {                                                                                  \
        auto start = std::chrono::steady_clock::now();                                 \
        for (auto _ : state) { __VA_ARGS__; }                                             \
        g_Seconds[#name] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / double(state.iterations()); \
        Record(state, #name);                                                          \
    }                                                                                  \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)

// The macro takes its body through __VA_ARGS__ because a comma such as the one in "w, h" splits it
// into several arguments; braces do not prevent that. PNG_FreeDecoder runs in every iteration and
// is part of the measured time.
TIMED(PngOurs, {
    int32_t w, h;
    benchmark::DoNotOptimize(ReadPNGToRGBA(Png2048().data(), int64_t(Png2048().size()), &w, &h, false));
    PNG_FreeDecoder();
});
// The begin call fills in the size and the file's own format, so RGBA is asked for after it and
// before PNG_IMAGE_SIZE, which uses all three. A row stride of 0 means rows without gaps.
TIMED(PngLibpngSimplified, {
    png_image img;
    memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&img, Png2048().data(), Png2048().size());
    img.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> out(PNG_IMAGE_SIZE(img));
    png_image_finish_read(&img, nullptr, out.data(), 0, nullptr);
    benchmark::DoNotOptimize(out.data());
});
TIMED(JpegOurs, {
    int32_t w, h;
    Discard(ReadJPEG(Jpeg2048().data(), int64_t(Jpeg2048().size()), &w, &h));
});
// jpeg_read_header picks a default output colour space, so RGBA is set after it. The output size
// is settled only by jpeg_start_decompress, which is why the buffer is made that late.
TIMED(JpegLibjpegRgba, {
    jpeg_decompress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, Jpeg2048().data(), Jpeg2048().size());
    jpeg_read_header(&c, TRUE);
    c.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&c);
    std::vector<uint8_t> out(size_t(c.output_width) * c.output_height * 4);
    while (c.output_scanline < c.output_height) {
        // output_scanline moves on with each row read; row 3 of the 2048-wide image starts at byte
        // 24,576.
        JSAMPROW row = out.data() + size_t(c.output_scanline) * c.output_width * 4;
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    benchmark::DoNotOptimize(out.data());
});
// giflib's read callback over memory. UserData points at the pair of next byte and bytes left,
// which each read moves on. It is all or nothing: asking for 12 bytes with 10 left returns 0 and
// moves nothing, which giflib takes as a failed read.
int GifRead(GifFileType* g, GifByteType* out, int n)
{
    auto* src = static_cast<std::pair<const uint8_t*, size_t>*>(g->UserData);
    if (size_t(n) > src->second) return 0;
    memcpy(out, src->first, size_t(n));
    src->first += n;
    src->second -= size_t(n);
    return n;
}
TIMED(GifOurs, {
    int32_t w, h;
    Discard(ReadGIF(Gif64().data(), int64_t(Gif64().size()), &w, &h, false));
});
// The pair is made anew in each iteration, since GifRead uses it up, and must outlive the open
// file. DGifSlurp decodes all 64 frames, while the expansion covers the first. A frame's own
// palette takes precedence over the file's shared one.
TIMED(GifSlurpExpand, {
    std::pair<const uint8_t*, size_t> src{Gif64().data(), Gif64().size()};
    int err;
    GifFileType* g = DGifOpen(&src, GifRead, &err);
    DGifSlurp(g);
    const SavedImage& im = g->SavedImages[0];
    const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : g->SColorMap;
    std::vector<uint8_t> out(size_t(g->SWidth) * g->SHeight * 4);
    for (size_t i = 0; i < size_t(im.ImageDesc.Width) * im.ImageDesc.Height; ++i) {
        // The raster holds palette indices, one byte a pixel. Writing to the same index i works
        // because the first frame covers the whole 256 x 256 canvas; a smaller one would need an
        // offset for each row.
        const GifColorType& c = map->Colors[im.RasterBits[i]];
        out[i * 4] = c.Red; out[i * 4 + 1] = c.Green; out[i * 4 + 2] = c.Blue; out[i * 4 + 3] = 255;
    }
    DGifCloseFile(g, &err);
    benchmark::DoNotOptimize(out.data());
});
TIMED(OwnFormat, DecodeOwnTexture(Own2048()));
// n goes in as the size of the output buffer and comes back as the bytes written.
TIMED(ZlibInflate, {
    std::vector<uint8_t> out(Pixels2048().size());
    uLongf n = uLongf(out.size());
    uncompress(out.data(), &n, Zlib2048().data(), uLong(Zlib2048().size()));
    benchmark::DoNotOptimize(out.data());
});
// Allocating and zeroing the vector is timed along with the copy, as it is in ZlibInflate.
TIMED(Memcpy, {
    std::vector<uint8_t> out(Pixels2048().size());
    memcpy(out.data(), Pixels2048().data(), out.size());
    benchmark::DoNotOptimize(out.data());
});
// The same texture as in OwnFormat, with the bzip2 layer to undo first.
TIMED(OwnFormatBzip2, DecodeOwnTexture(OwnBz2048()));
// Unpacks the same bzip2 stream without decoding the texture inside, so the ratio to
// OwnFormatBzip2 shows what the rest of our path adds. The output size is exact, as the stream
// holds Own2048.
TIMED(Libbz2Alone, {
    std::vector<uint8_t> out(Own2048().size());
    unsigned n = unsigned(out.size());
    BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &n,
                               const_cast<char*>(reinterpret_cast<const char*>(OwnBz2048().data() + 12)),
                               unsigned(OwnBz2048().size() - 12), 0, 0);
    benchmark::DoNotOptimize(out.data());
});
const std::vector<uint8_t>& Pixels1080() { static std::vector<uint8_t> p = Photo(1920, 1080); return p; }
// A new sink for each iteration, so the files do not pile up and the growth of the output is part
// of the time.
TIMED(WritePngOurs, {
    const std::vector<uint8_t>& px = Pixels1080();
    ByteSink s;
    PNG_Write(px.data(), 1920, 1080, ImageSink{ByteSink::Write, &s});
    benchmark::DoNotOptimize(s.bytes.data());
});
// Here the caller describes the pixels by width, height and format, where the read side gets its
// size from the file.
TIMED(WritePngLibpngSimplified, {
    const std::vector<uint8_t>& px = Pixels1080();
    png_image img;
    memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = 1920;
    img.height = 1080;
    img.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_get_memory_size(img, size, 0, px.data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr);
    benchmark::DoNotOptimize(out.data());
});

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Every input is made before any timing: the first iteration of a
    // benchmark must not pay for encoding its own input.
    Png2048();
    Jpeg2048();
    Gif64();
    Zlib2048();
    // Also builds Own2048, which it compresses, so that input needs no call of its own.
    OwnBz2048();
    Pixels1080();
    benchmark::RunSpecifiedBenchmarks();
    // Time over time: below 1 means the first one is faster. Both benchmarks must have run,
    // because a name left out by a filter reads as 0 seconds.
    auto ratio = [](const char* a, const char* b) { return g_Seconds[a] / g_Seconds[b]; };
    printf("ratio ReadPNGToRGBA / libpng simplified read (2048^2):  %.3f\n", ratio("PngOurs", "PngLibpngSimplified"));
    printf("ratio ReadJPEG / libjpeg to RGBA (2048^2):              %.3f\n", ratio("JpegOurs", "JpegLibjpegRgba"));
    printf("ratio ReadGIF / DGifSlurp + expansion (64 frames):      %.3f\n", ratio("GifOurs", "GifSlurpExpand"));
    // 2048 x 2048 x 4 bytes are 16.777216 million, so 10 ms comes out as 1,678 MB/s. The last
    // figure is a ratio of speeds, hence the swapped times: above 1 the own format is faster than
    // zlib.
    printf("own format output MB/s: %.0f, zlib inflate: %.0f, memcpy: %.0f (own / zlib speed %.2f)\n",
           16.777216 / g_Seconds["OwnFormat"], 16.777216 / g_Seconds["ZlibInflate"], 16.777216 / g_Seconds["Memcpy"],
           g_Seconds["ZlibInflate"] / g_Seconds["OwnFormat"]);
    printf("ratio own bzip2 form / libbz2 alone:                     %.3f\n", ratio("OwnFormatBzip2", "Libbz2Alone"));
    printf("ratio PNG write / libpng simplified write (1920x1080):  %.3f\n", ratio("WritePngOurs", "WritePngLibpngSimplified"));
    benchmark::Shutdown();
    return 0;
}
