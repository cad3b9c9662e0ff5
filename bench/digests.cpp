// Digests and base64 against python3 in one run, on 100 MB of random bytes:
//   MD5, SHA-1     CDigest against hashlib.md5 / hashlib.sha1; target <= 1.1x
//   base64 encode  base64_encode against base64.b64encode; target <= 1.0x
//   base64 decode  base64_decode against base64.b64decode; target <= 1.0x
// python's times are its best of three CPU times, measured inside python so
// its start-up is not counted; ours are CPU times too.
#include "Files/StdLib/Digest.h"

#include "bench/PythonPeer.h"

#include <cstdio>
#include <vector>

namespace {

constexpr size_t kSize = 100u << 20;

const std::vector<uint8_t>& Input()
{
    static std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> v(kSize);
        uint64_t seed = 0x9E3779B97F4A7C15ull;
        for (uint8_t& b : v) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            b = uint8_t(seed >> 56);
        }
        return v;
    }();
    return bytes;
}

const std::vector<char>& Encoded()
{
    static std::vector<char> text = [] {
        std::vector<char> t(4 * ((kSize + 2) / 3) + 1);
        base64_encode(Input().data(), kSize, t.data(), t.size());
        return t;
    }();
    return text;
}

void Digest(benchmark::State& st, CDigest::Kind kind)
{
    char hex[41];
    for (auto _ : st) {
        CDigest d(kind);
        d.Update(Input().data(), kSize);
        d.FinalHex(hex);
        benchmark::DoNotOptimize(hex);
    }
}
void BM_MD5(benchmark::State& st) { Digest(st, CDigest::MD5); }
void BM_SHA1(benchmark::State& st) { Digest(st, CDigest::SHA1); }

void BM_Base64Encode(benchmark::State& st)
{
    std::vector<char> out(4 * ((kSize + 2) / 3) + 1);
    for (auto _ : st) benchmark::DoNotOptimize(base64_encode(Input().data(), kSize, out.data(), out.size()));
}

void BM_Base64Decode(benchmark::State& st)
{
    std::vector<uint8_t> out(kSize + 4);
    for (auto _ : st) benchmark::DoNotOptimize(base64_decode(Encoded().data(), out.size(), out.data(), false));
}

BENCHMARK(BM_MD5)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SHA1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Base64Encode)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    Input();
    Encoded();
    benchmark::Initialize(&argc, argv);
    CpuTimeRecorder rec;
    benchmark::RunSpecifiedBenchmarks(&rec);
    const std::vector<double> py = PythonPeer_BestTimes(
        Input().data(), kSize, "import hashlib,base64\ne=base64.b64encode(d)",
        {"hashlib.md5(d).hexdigest()", "hashlib.sha1(d).hexdigest()", "base64.b64encode(d)", "base64.b64decode(e)"});
    std::printf("\nOur CPU time / python3's (100 MB of random bytes)\n");
    PythonPeer_PrintRatios(rec, py, {{"BM_MD5", 1.1}, {"BM_SHA1", 1.1}, {"BM_Base64Encode", 1.0}, {"BM_Base64Decode", 1.0}});
    return 0;
}
