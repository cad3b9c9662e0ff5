// The memory stream: growth, strings and the hex text form.
#include "Files/IO/MemoryStream.h"
#include "Platform/MemoryManager.h"
#include <bit>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

// Keeps bytes in one growable block, converts them to and from hex text, and inflates zlib data.
// Writing goes through Reserve, which may move the block, while reading runs from position up to
// capacity. The borrowed flag decides ownership, and ZDecompressStream uses it to read part of its
// source in place. The hex code takes vector steps where it can and finishes with table lookups.
// An initial size of 0 allocates nothing; the first write does.
CMemoryStream::CMemoryStream(int64_t initial)
{
    if (initial > 0) {
        data = static_cast<uint8_t*>(MemMgr_Alloc(uint64_t(initial)));
        if (data) capacity = initial;
    }
}

CMemoryStream::~CMemoryStream()
{
    FreeData();
}

void CMemoryStream::FreeData()
{
    if (borrowed) return;
    MemMgr_Free(data);
    data = nullptr;
    capacity = 0;
}

// With capacity 8 and position 6, asking for 4 needs 10 and doubles to 16; asking for 20 needs 26
// and gets exactly 26.
int64_t CMemoryStream::Reserve(int64_t n)
{
    if (n < 0) return 0;
    if (capacity - position >= n) return n;
    if (borrowed) return 0;
    int64_t need = position + n;
    // Doubling stops at INT64_MAX instead of overflowing.
    int64_t grown = capacity > INT64_MAX / 2 ? INT64_MAX : capacity * 2;
    if (grown < need) grown = need;
    uint8_t* p = static_cast<uint8_t*>(MemMgr_Realloc(data, uint64_t(grown)));   // new bytes zero-filled
    // The old pointer and capacity are replaced only after success, so a failed growth leaves the
    // contents readable.
    if (!p) return 0;
    data = p;
    capacity = grown;
    return n;
}

// The bytes must not lie in this stream's own block, because Reserve may move that block before
// the copy.
int64_t CMemoryStream::Write(const void* bytes, int64_t n)
{
    if (n <= 0 || !bytes) return 0;
    if (Reserve(n) != n) return 0;
    std::memcpy(data + position, bytes, size_t(n));
    position += n;
    return n;
}

char* CMemoryStream::ReadString()
{
    int32_t count = ReadInt32();
    if (count == 0 || count < 0) return nullptr;
    // Clipped before allocating, so a false count cannot ask for a huge block: a count of 10 with
    // 3 bytes left allocates 4 and copies 3.
    int64_t take = Remaining() < count ? Remaining() : count;
    char* text = static_cast<char*>(MemMgr_Alloc(uint64_t(take) + 1));   // zero-filled: NUL-terminated
    if (!text) return nullptr;
    if (take > 0) std::memcpy(text, data + position, size_t(take));
    position += take;
    return text;
}

namespace {
// The hex text form's tables: each byte's two upper-case digits in memory
// order, and each character's digit value (kNotHex for non-digits).
constexpr uint8_t kNotHex = 0x10;
// Filled at compile time, so the tables can be used during start-up too.
struct HexTables {
    uint16_t pair[256];
    uint8_t digit[256];
    constexpr HexTables() : pair(), digit()
    {
        constexpr char kDigits[] = "0123456789ABCDEF";
        for (int b = 0; b < 256; ++b) {
            // The first digit goes in the low byte. For 0x4F, '4' is 0x34 and 'F' is 0x46, giving
            // 0x4634, which lies in memory as "4F".
            pair[b] = uint16_t(uint8_t(kDigits[b >> 4]) | uint8_t(kDigits[b & 15]) << 8);
            digit[b] = kNotHex;
        }
        for (int i = 0; i < 10; ++i) digit['0' + i] = uint8_t(i);
        for (int i = 0; i < 6; ++i) digit['A' + i] = digit['a' + i] = uint8_t(10 + i);
    }
};
constexpr HexTables kHex;
static_assert(std::endian::native == std::endian::little, "hex pairs are stored as little-endian words");

#if defined(__SSE2__)
// Sixteen bytes at a time: nibbles become digits by adding '0', and 7 more
// above 9; the two digit rows interleave high first.
constexpr int64_t kHexBlock = 16;
inline void HexOfBlock(const uint8_t* in, char* out)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i nibble = _mm_set1_epi8(0x0F);
    // A nibble of 10 becomes 10 + 48 + 7 = 65, which is 'A'; one of 9 gets no 7 and becomes '9'.
    const auto digits = [](__m128i n) {
        const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(n, _mm_set1_epi8(9)), _mm_set1_epi8('A' - '0' - 10));
        return _mm_add_epi8(_mm_add_epi8(n, _mm_set1_epi8('0')), letter);
    };
    // The shift works on 16-bit lanes and drags in bits of the neighbouring byte; the mask removes
    // them.
    const __m128i high = digits(_mm_and_si128(_mm_srli_epi16(v, 4), nibble));
    const __m128i low = digits(_mm_and_si128(v, nibble));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(high, low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(high, low));
}

// Thirty-two characters into sixteen bytes; false (nothing stored) when one
// of them is not a hex digit.
inline __m128i NibblesOf(__m128i c, int* valid)
{
    // An unsigned x < n, which SSE2 has no byte compare for: x equals min(x, n - 1) just when it
    // is below n. Characters under '0' wrap to large values in the subtraction and fail as well.
    const auto below = [](__m128i x, int n) { return _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(char(n - 1))), x); };
    const __m128i digit = _mm_sub_epi8(c, _mm_set1_epi8('0'));
    // Setting bit 0x20 folds 'A' to 'F' onto 'a' to 'f'.
    const __m128i letter = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i isDigit = below(digit, 10);
    *valid = _mm_movemask_epi8(_mm_or_si128(isDigit, below(letter, 6)));
    // Takes the digit or the letter value for each character. For "4F" a lane holds 4 low and 15
    // high, and the return makes it 0x4F. Other characters give meaningless values here, which the
    // caller must reject through valid.
    const __m128i n = _mm_or_si128(_mm_and_si128(isDigit, digit),
                                   _mm_andnot_si128(isDigit, _mm_add_epi8(letter, _mm_set1_epi8(10))));
    // Each 16-bit lane holds a pair: the high digit in its low byte.
    return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(n, _mm_set1_epi16(0xFF)), 4), _mm_srli_epi16(n, 8));
}
inline bool BytesOfBlock(const uint8_t* in, uint8_t* out)
{
    int validLow, validHigh;
    const __m128i low = NibblesOf(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), &validLow);
    const __m128i high = NibblesOf(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16)), &validHigh);
    // One bit per character; all 32 must be set before anything is stored.
    if ((validLow & validHigh) != 0xFFFF) return false;
    // Each lane is at most 0xFF, so the saturating pack changes no value.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(low, high));
    return true;
}
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same as BytesOfBlock, 64 characters into 32 bytes a step, on processors
// with 256-bit integer vectors; the pairs decoded, stopping at the block that
// holds a non-digit.
#define VANTOR_HEX_AVX2 1
// Compiled for AVX2 whatever the rest of the build targets, so it may run only after s_hasAvx2 was
// found true.
[[gnu::target("avx2")]] inline __m256i NibblesOf256(__m256i c, uint32_t* valid)
{
    const __m256i digit = _mm256_sub_epi8(c, _mm256_set1_epi8('0'));
    const __m256i letter = _mm256_sub_epi8(_mm256_or_si256(c, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
    const __m256i isDigit = _mm256_cmpeq_epi8(_mm256_min_epu8(digit, _mm256_set1_epi8(9)), digit);
    const __m256i isLetter = _mm256_cmpeq_epi8(_mm256_min_epu8(letter, _mm256_set1_epi8(5)), letter);
    *valid = uint32_t(_mm256_movemask_epi8(_mm256_or_si256(isDigit, isLetter)));
    const __m256i n = _mm256_or_si256(_mm256_and_si256(isDigit, digit),
                                      _mm256_andnot_si256(isDigit, _mm256_add_epi8(letter, _mm256_set1_epi8(10))));
    return _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(n, _mm256_set1_epi16(0xFF)), 4), _mm256_srli_epi16(n, 8));
}
// Returns a multiple of 32. A block with a non-digit is not stored, and FromHex goes through it
// again in smaller steps to find the exact pair.
[[gnu::target("avx2")]] int64_t DecodeHexAvx2(const uint8_t* in, uint8_t* out, int64_t most)
{
    int64_t pairs = 0;
    for (; pairs + 32 <= most; pairs += 32) {
        uint32_t validLow, validHigh;
        const __m256i low = NibblesOf256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * pairs)), &validLow);
        const __m256i high = NibblesOf256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * pairs + 32)), &validHigh);
        if ((validLow & validHigh) != 0xFFFFFFFFu) break;
        // The pack works within 128-bit halves: put its four 8-byte runs in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + pairs), packed);
    }
    return pairs;
}
// Set during start-up. A call from an earlier initialiser sees false and merely takes the slower
// path.
const bool s_hasAvx2 = __builtin_cpu_supports("avx2");
#endif
} // namespace

char* CMemoryStream::ToHex() const
{
    if (position <= 0) return nullptr;
    // Need not be cleared: the loops fill two characters for each byte and the terminator follows.
    // For 20 bytes, one SSE2 block covers 16 and the table the last 4.
    char* text = static_cast<char*>(MemMgr_AllocNoClear(uint64_t(position) * 2 + 1));
    if (!text) return nullptr;
    int64_t i = 0;
#if defined(__SSE2__)
    for (; i + kHexBlock <= position; i += kHexBlock) HexOfBlock(data + i, text + 2 * i);
#endif
    for (; i < position; ++i) std::memcpy(text + 2 * i, &kHex.pair[data[i]], 2);
    text[position * 2] = 0;
    return text;
}

void CMemoryStream::FromHex(const char* text)
{
    if (!text || !*text) return;
    // The text's NUL is not a digit, so no pair reads past it.
    const int64_t most = int64_t(std::strlen(text) / 2);
    const auto* in = reinterpret_cast<const uint8_t*>(text);
    uint8_t* bytes = most ? static_cast<uint8_t*>(MemMgr_AllocNoClear(uint64_t(most))) : nullptr;
    // The count carries over from stage to stage. With 50 pairs of digits AVX2 does 32, SSE2 16
    // and the table 2; without the vector code the table does them all. An odd last character is
    // ignored.
    int64_t pairs = 0;
    if (bytes) {
#if defined(VANTOR_HEX_AVX2)
        if (s_hasAvx2) pairs = DecodeHexAvx2(in, bytes, most);
#endif
#if defined(__SSE2__)
        while (pairs + kHexBlock <= most && BytesOfBlock(in + 2 * pairs, bytes + pairs)) pairs += kHexBlock;
#endif
        for (; pairs < most; ++pairs) {
            const uint8_t high = kHex.digit[in[2 * pairs]], low = kHex.digit[in[2 * pairs + 1]];
            // Digit values stay below 0x10, so one test of the combined bits finds a non-digit in
            // either half.
            if ((high | low) & kNotHex) break;
            bytes[pairs] = uint8_t(high << 4 | low);
        }
    }
    // Has to run before borrowed is cleared, since FreeData goes by that flag to spare a block
    // this stream does not own.
    FreeData();
    borrowed = false;
    position = 0;
    if (pairs == 0) {
        MemMgr_Free(bytes);
        return;
    }
    if (pairs < most) {   // the digits stopped early: give back the rest
        // If shrinking fails the larger block is kept; capacity still states only the decoded
        // bytes.
        if (auto* smaller = static_cast<uint8_t*>(MemMgr_Realloc(bytes, uint64_t(pairs)))) bytes = smaller;
    }
    data = bytes;
    capacity = pairs;
}

// ---------------------------------------------------------------------------
// Inflating zlib data: fixed 16 KB steps of input and output, allocations
// through the memory manager.
#include "Files/Host/Host.h"
#include <zlib.h>

namespace {
// Widened before multiplying, so the product cannot wrap at 32 bits.
void* StreamAlloc(void*, uInt items, uInt size) { return MemMgr_AllocNoClear(uint64_t(items) * size); }
void StreamFree(void*, void* p) { MemMgr_Free(p); }
} // namespace

int CMemoryStream::Inflate(CMemoryStream* destination)
{
    constexpr int64_t kChunk = 16384;
    z_stream z{};
    z.zalloc = StreamAlloc;
    z.zfree = StreamFree;
    if (inflateInit2(&z, 15) != Z_OK) return Z_MEM_ERROR;
    uint8_t out[kChunk];
    // Stands as the result when the input runs out before the end of the compressed data.
    int result = Z_DATA_ERROR;
    for (;;) {
        const int64_t take = Remaining() < kChunk ? Remaining() : kChunk;
        if (take <= 0) break;   // the input ended before the compressed data did
        z.next_in = data + position;
        z.avail_in = uInt(take);
        // The whole step counts as read, so position may end beyond the last byte the compressed
        // data used.
        position += take;
        int r = Z_OK;
        // A full output buffer may mean more is pending, so the same input is continued until
        // inflate leaves room. Z_BUF_ERROR is not treated as a failure: it only says that this
        // call could make no progress.
        do {
            z.next_out = out;
            z.avail_out = uInt(kChunk);
            r = inflate(&z, Z_NO_FLUSH);
            if (r == Z_NEED_DICT) r = Z_DATA_ERROR;
            if (r == Z_DATA_ERROR || r == Z_MEM_ERROR || r == Z_STREAM_ERROR) break;
            const int64_t produced = kChunk - int64_t(z.avail_out);
            if (produced > 0 && destination->Write(out, produced) != produced) {
                // Marks a destination that could not grow.
                r = Z_ERRNO;
                break;
            }
        } while (z.avail_out == 0 && r != Z_STREAM_END);
        if (r == Z_STREAM_END) {
            result = Z_OK;
            break;
        }
        if (r == Z_ERRNO || r == Z_DATA_ERROR || r == Z_MEM_ERROR || r == Z_STREAM_ERROR) {
            result = r == Z_STREAM_ERROR ? Z_DATA_ERROR : r;
            break;
        }
    }
    inflateEnd(&z);
    return result;
}

CMemoryStream* ZDecompressStream(CMemoryStream* source)
{
    CMemoryStream* result = new CMemoryStream(0);
    CMemoryStream input(0);
    int32_t length = 0;
    if (source->position < source->capacity) length = source->ReadInt32();
    if (length != 0) {
        // A stated length is clipped to the bytes that are there.
        int64_t n = (uint32_t)length;
        if (n > source->Remaining()) n = source->Remaining();
        // A view into the source's block without a copy; the flag keeps the input's destructor
        // from releasing it.
        input.borrowed = true;
        input.data = source->data + source->position;
        input.capacity = n;
        source->position += n;
    } else {
        // Length 0 means the zlib data starts at byte 0 of the source. Writing into an empty
        // stream makes the capacity exactly the bytes copied, and the rewind lets Inflate read
        // them.
        input.Write(source->data, source->capacity);
        input.position = 0;
        source->position = source->capacity;
    }
    DebugConsole.Output("ZDecompressStream %d\n", length);
    const int r = input.Inflate(result);
    DebugConsole.Output("Done ZDecompressStream\n");
    if (r != 0) {
        delete result;
        return nullptr;
    }
    // Writing left the position at the end; the caller reads from the start.
    result->position = 0;
    return result;
}
