#include "Files/StdLib/Random.h"
#include <cstdint>

// The start-up state is what rule A gives for the seed 0; it is spelled out so
// that it is in place before any static initialiser could draw.
RandomStateRecord RandomState = {
    { 38, 162, 567, 1890, 6210, 20317, 849, 2811, 9218, 30140, 32927, 42028, 6212, 20324, 872, 2886 },
    0, 0, false
};

RandomStateRecord Random_SaveState() { return RandomState; }
void Random_RestoreState(const RandomStateRecord& state) { RandomState = state; }
void Random_SetSeedReadOnly(bool readOnly) { RandomState.seedReadOnly = readOnly; }

// Constants of the linear-congruential step both seeding rules iterate.
static constexpr uint32_t kSeedMul = 214013u;
static constexpr uint32_t kSeedAdd = 2531011u;

uint32_t Random_SetSeed(uint32_t seed)
{
    uint32_t x = seed;
    for (int k = 0; k < 16; ++k) {
        x = (x * kSeedMul + kSeedAdd) >> 16;
        RandomState.state[k] = x;
    }
    RandomState.index = 0;
    RandomState.seed = seed;
    return seed;
}

uint32_t Random_SetSeedB(uint32_t seed)
{
    uint32_t x = seed;
    for (int k = 0; k < 16; ++k) {
        x = (x * kSeedMul + kSeedAdd) & 0x7FFFFFFFu;
        RandomState.state[k] = x;
    }
    RandomState.index = 0;
    RandomState.seed = seed;
    return seed;
}

uint32_t Random_SeedFromClock(uint64_t t)
{
    uint32_t hi = uint32_t(t >> 32), lo = uint32_t(t);
    return (hi + lo) ^ uint32_t((t >> 16) & 0xFFFF) ^ (lo << 16);
}

uint32_t Random_Next()
{
    uint32_t* st = RandomState.state;
    uint32_t i = RandomState.index;
    uint32_t a = st[i];
    uint32_t c = st[(i + 13) & 15];
    uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
    c = st[(i + 9) & 15];
    c ^= c >> 11;
    a = b ^ c;
    st[i] = a;
    // Same as a ^ ((a << 5) & 0xDA442D24): the mask moved before the shift.
    uint32_t d = a ^ ((a & 0xFED22169u) << 5);
    i = (i + 15) & 15;
    a = st[i];
    st[i] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
    RandomState.index = i;
    return st[i];
}

double Random_Real(double x)
{
    return double(Random_Next()) * (1.0 / 4294967296.0) * x;
}

int64_t Random_Int(int64_t n)
{
    uint64_t lo = Random_Next();
    uint64_t hi = Random_Next();
    uint64_t v = ((hi << 32) | lo) & 0x7FFFFFFFFFFFFFFFull;
    // |n| as unsigned so that INT64_MIN does not overflow.
    uint64_t m = n < 0 ? uint64_t(0) - uint64_t(n) : uint64_t(n);
    if (m == 0) return 0;
    int64_t r = int64_t(v % m);
    return n < 0 ? -r : r;
}

double Random_Range(double a, double b)
{
    double lo = b > a ? a : b;
    double hi = b > a ? b : a;
    return double(Random_Next()) * (1.0 / 4294967296.0) * (hi - lo) + lo;
}

double Random_IRandom(int64_t n)
{
    // n + 1 and n - 1 cannot overflow for the values that can reach here
    // except at the extremes, where the range is clamped to the widest one.
    if (n >= 0) return double(Random_Int(n == INT64_MAX ? n : n + 1));
    return double(Random_Int(n == INT64_MIN ? n : n - 1));
}

double Random_IRandomRange(int64_t a, int64_t b)
{
    // The width is computed in unsigned arithmetic: a range wider than the
    // signed 64-bit span is clamped to it rather than wrapping to a negative.
    int64_t lo = a < b ? a : b, hi = a < b ? b : a;
    uint64_t width = uint64_t(hi) - uint64_t(lo);
    int64_t n = width >= uint64_t(INT64_MAX) ? INT64_MAX : int64_t(width) + 1;
    return double(int64_t(uint64_t(Random_Int(n)) + uint64_t(lo)));
}

int Random_ChooseIndex(int argc)
{
    return argc > 0 ? int(Random_Next() % uint32_t(argc)) : -1;
}
