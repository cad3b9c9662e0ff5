// Binary buffers against their peers, in one run, on 64 MB:
//   compress / decompress   CBuffer::Compress and Decompress against python3's
//                           zlib on the same bytes (half text-like, half random),
//                           timed inside python so its start-up is not counted;
//                           targets: compress <= 1.1x, decompress <= 1.25x
//   block write, ReadBytes, buffer_copy, typed f64 and u8 writes, and the
//   data-structure text form's ToHex / FromHex, as throughput against memcpy of
//   the same 64 MB; targets: block, ReadBytes, copy >= 0.8x; f64 >= 0.2x;
//   u8 >= 0.03x; ToHex / FromHex >= 0.1x.
// Prints our time over the peer's time (compression) and memcpy's throughput
// over ours inverted (throughput ratios, higher is better).
#include "Files/IO/Buffer.h"
#include "Files/IO/MemoryStream.h"
#include "Files/Script/Value.h"
#include "Platform/MemoryManager.h"
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSize = 64 << 20;

// Half words of a small vocabulary with spaces and line ends, half random.
const std::vector<uint8_t>& Input()
{
    static std::vector<uint8_t> bytes = [] {
        static const char* const words[] = {"player", "score", "level", "enemy", "health", "x", "y", "speed",
                                            "room", "sprite", "the", "of", "and", "save", "0", "100", "true"};
        std::vector<uint8_t> v;
        v.reserve(kSize);
        uint64_t seed = 0x9E3779B97F4A7C15ull;
        auto next = [&seed] { seed ^= seed << 13; seed ^= seed >> 7; seed ^= seed << 17; return seed; };
        while (v.size() < kSize / 2) {
            const char* w = words[next() % (sizeof words / sizeof *words)];
            v.insert(v.end(), w, w + std::strlen(w));
            v.push_back(next() % 9 == 0 ? '\n' : ' ');
        }
        v.resize(kSize / 2);
        while (v.size() < kSize) v.push_back(uint8_t(next() >> 56));
        return v;
    }();
    return bytes;
}

CBuffer* FilledBuffer()
{
    auto* b = new CBuffer(kSize, BUFFER_KIND_FIXED, 1);
    b->WriteBytes(Input().data(), 1, kSize);
    return b;
}

// python3's best of five compress and decompress CPU times of the input, in ms.
struct PeerTimes { double compress = -1, decompress = -1; };
PeerTimes PythonZlib()
{
    char path[] = "/tmp/vantor_bench_bufferXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    const bool written = write(fd, Input().data(), Input().size()) == (ssize_t)Input().size();
    close(fd);
    PeerTimes t;
    if (written) {
        const std::string cmd = std::string("/usr/bin/python3 -c \"import sys,time,zlib\n"
            "d=open(sys.argv[1],'rb').read()\nbc=bd=1e9\n"
            "for _ in range(5):\n"
            " a=time.process_time(); c=zlib.compress(d); b=time.process_time(); e=zlib.decompress(c); f=time.process_time()\n"
            " assert e==d\n bc=min(bc,b-a); bd=min(bd,f-b)\n"
            "print(bc*1000, bd*1000)\" ") + path;
        if (FILE* p = popen(cmd.c_str(), "r")) {
            if (fscanf(p, "%lf %lf", &t.compress, &t.decompress) != 2) t = {};
            pclose(p);
        }
    }
    unlink(path);
    return t;
}

void SetBytes(benchmark::State& st) { st.SetBytesProcessed(int64_t(st.iterations()) * kSize); }

void BM_memcpy(benchmark::State& st)
{
    std::vector<uint8_t> out(kSize);
    for (auto _ : st) {
        std::memcpy(out.data(), Input().data(), kSize);
        benchmark::ClobberMemory();
    }
    SetBytes(st);
}

// What a fresh block of the hex text's size costs by itself (first touch of
// every page): ToHex and FromHex each make one.
void BM_FreshBlock(benchmark::State& st)
{
    for (auto _ : st) {
        void* p = std::malloc(size_t(kSize) * 2);
        std::memset(p, 0x41, size_t(kSize) * 2);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}

void BM_Compress(benchmark::State& st)
{
    CBuffer* b = FilledBuffer();
    for (auto _ : st) {
        int length = 0;
        uint8_t* c = b->Compress(0, kSize, &length);
        if (!c) st.SkipWithError("compress failed");
        MemMgr_Free(c);
    }
    delete b;
}

void BM_Decompress(benchmark::State& st)
{
    CBuffer* b = FilledBuffer();
    int length = 0;
    uint8_t* c = b->Compress(0, kSize, &length);
    delete b;
    CBuffer packed(c, length);
    MemMgr_Free(c);
    for (auto _ : st) {
        int out = 0;
        uint8_t* d = packed.Decompress(&out);
        if (!d || out != kSize || std::memcmp(d, Input().data(), kSize) != 0) st.SkipWithError("decompress wrong");
        MemMgr_Free(d);
    }
}

void BM_BlockWrite(benchmark::State& st)
{
    CBuffer b(kSize, BUFFER_KIND_FIXED, 1);
    for (auto _ : st) {
        b.Seek(BUFFER_SEEK_START, 0);
        b.WriteBytes(Input().data(), 1, kSize);
        benchmark::ClobberMemory();
    }
    SetBytes(st);
}

void BM_ReadBytes(benchmark::State& st)
{
    CBuffer* b = FilledBuffer();
    std::vector<uint8_t> out(kSize);
    for (auto _ : st) {
        b->Seek(BUFFER_SEEK_START, 0);
        b->ReadBytes(out.data(), kSize);
        benchmark::ClobberMemory();
    }
    delete b;
    SetBytes(st);
}

void BM_BufferCopy(benchmark::State& st)
{
    CBuffer* b = FilledBuffer();
    CBuffer to(kSize, BUFFER_KIND_FIXED, 1);
    for (auto _ : st) {
        b->Copy(0, kSize, &to, 0, false);
        benchmark::ClobberMemory();
    }
    delete b;
    SetBytes(st);
}

void BM_TypedF64(benchmark::State& st)
{
    CBuffer b(kSize, BUFFER_KIND_FIXED, 8);
    RValue v = RValue_Number(0.0);
    for (auto _ : st) {
        b.Seek(BUFFER_SEEK_START, 0);
        for (int i = 0; i < kSize / 8; ++i) {
            v.real = double(i);
            b.Write(BUFFER_F64, &v);
        }
        benchmark::ClobberMemory();
    }
    SetBytes(st);
}

void BM_TypedU8(benchmark::State& st)
{
    CBuffer b(kSize, BUFFER_KIND_FIXED, 1);
    RValue v = RValue_Number(0.0);
    for (auto _ : st) {
        b.Seek(BUFFER_SEEK_START, 0);
        for (int i = 0; i < kSize; ++i) {
            v.real = double(i & 0xFF);
            b.Write(BUFFER_U8, &v);
        }
        benchmark::ClobberMemory();
    }
    SetBytes(st);
}

void BM_ToHex(benchmark::State& st)
{
    CMemoryStream s(kSize);
    s.Write(Input().data(), kSize);
    MemoryManager_Free(s.ToHex());   // untimed: the kernel's first assembly of large pages
    for (auto _ : st) {
        char* hex = s.ToHex();
        benchmark::DoNotOptimize(hex);
        MemoryManager_Free(hex);
    }
    SetBytes(st);
}

void BM_FromHex(benchmark::State& st)
{
    CMemoryStream s(kSize);
    s.Write(Input().data(), kSize);
    char* hex = s.ToHex();
    CMemoryStream(0).FromHex(hex);   // untimed, as in BM_ToHex
    for (auto _ : st) {
        CMemoryStream back;
        back.FromHex(hex);
        if (back.capacity != kSize) st.SkipWithError("FromHex lost bytes");
    }
    MemoryManager_Free(hex);
    SetBytes(st);
}

BENCHMARK(BM_memcpy)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FreshBlock)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Compress)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Decompress)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BlockWrite)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReadBytes)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BufferCopy)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TypedF64)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TypedU8)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ToHex)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FromHex)->Unit(benchmark::kMillisecond)->Iterations(5);

// Keeps each benchmark's mean CPU time per iteration, in milliseconds: on a
// shared machine CPU time is the fairer measure (python's side is CPU time too).
class Recorder : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (!r.error_occurred) ms[r.benchmark_name()] = r.GetAdjustedCPUTime() * 1e3 / benchmark::GetTimeUnitMultiplier(r.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
    double Get(const std::string& name) const
    {
        for (const auto& [k, v] : ms)
            if (k.rfind(name, 0) == 0) return v;
        return -1;
    }
};

} // namespace

int main(int argc, char** argv)
{
    Input();
    benchmark::Initialize(&argc, argv);
    Recorder rec;
    benchmark::RunSpecifiedBenchmarks(&rec);
    const PeerTimes py = PythonZlib();

    printf("\nCompression, our time / python3 zlib's time (64 MB, half text, half random)\n");
    auto timeRatio = [](const char* name, double ours, double peer, double target) {
        if (ours < 0 || peer <= 0) { printf("  %-12s  (not measured)\n", name); return; }
        printf("  %-12s %6.2f   (ours %.1f ms, python %.1f ms; target <= %.2f)\n", name, ours / peer, ours, peer, target);
    };
    timeRatio("compress", rec.Get("BM_Compress"), py.compress, 1.1);
    timeRatio("decompress", rec.Get("BM_Decompress"), py.decompress, 1.25);

    printf("\nThroughput against memcpy of 64 MB (memcpy time / ours; higher is better)\n");
    const double base = rec.Get("BM_memcpy");
    auto throughput = [base, &rec](const char* label, const char* bench, double target) {
        const double ours = rec.Get(bench);
        if (ours <= 0 || base <= 0) { printf("  %-12s  (not measured)\n", label); return; }
        printf("  %-12s %6.3f   (%.1f ms against %.1f ms; target >= %.2f)\n", label, base / ours, ours, base, target);
    };
    throughput("block write", "BM_BlockWrite", 0.8);
    throughput("ReadBytes", "BM_ReadBytes", 0.8);
    throughput("buffer_copy", "BM_BufferCopy", 0.8);
    throughput("typed f64", "BM_TypedF64", 0.2);
    throughput("typed u8", "BM_TypedU8", 0.03);
    throughput("ToHex", "BM_ToHex", 0.1);
    throughput("FromHex", "BM_FromHex", 0.1);
    printf("  (a fresh 128 MB block, malloc and memset alone: %.1f ms)\n", rec.Get("BM_FreshBlock"));
    return 0;
}
