// The buffer object: construction, alignment, typed access with growth and
// wrapping, seeking, peeking and poking, resizing, raw byte copies and the
// region copies other modules share.
//
// Sizes and ends are computed in 64 bits and refused past 0x7FFFFFFF, so no
// grow buffer can wrap its end around 32 bits. Folding a position into a wrap
// buffer uses one modulo, never a loop per size.
#include "Files/IO/Buffer.h"
#include "Files/Script/Script.h"
#include "Platform/MemoryManager.h"
#include <cmath>
#include <cstring>

namespace {
// Gives the smallest power of two not below the request, within 1..1024: 5 steps through 1, 2, 4
// and yields 8, while 5000 stops at 1024. Zero and negative requests give 1.
uint32_t RoundAlignment(int requested)
{
    // Compared as signed 64-bit below; an unsigned comparison would turn a request of -1 into a
    // huge number and end at 1024.
    uint32_t a = 1;
    while ((int64_t)a < requested && a < 1024) a <<= 1;
    return a;
}

// Callers still return right after this with their members unchanged, so they do not rely on the
// error call leaving the function.
void RaiseAllocFailure(uint64_t bytes)
{
    MemoryManager_DumpUsage(nullptr, nullptr, false);
    Error_OutOfMemory((unsigned long long)bytes);
}

// Works only for a power of two, which RoundAlignment ensures. The pointer moves by at most a - 1
// bytes (0x1003 with a = 8 becomes 0x1008), which is why blocks are allocated with m_alignment
// spare bytes.
uint8_t* AlignUp(uint8_t* p, uint32_t a)
{
    return (uint8_t*)(((uintptr_t)p + a - 1) & ~(uintptr_t)(a - 1));
}

// The bytes of a typed value. Strings point at their text (no copy).
struct Encoded {
    uint8_t small[8];
    // Points into this very object by default, so a copied Encoded would still refer to the
    // original's small array; pass it by reference. For strings it borrows the value's text and
    // must not outlive it.
    const uint8_t* bytes = small;
    int width = 0;
};

template <typename T> inline void Put(uint8_t* to, T v) { std::memcpy(to, &v, sizeof v); }

// The same for every fixed-width data type.
void StoreNumber(int type, const RValue* value, uint8_t* to)
{
    // These two types need a conversion call and are missing from Buffer_StoreDirectNumber, whose
    // default case stores nothing.
    if (type == BUFFER_F16) Put(to, FloatToHalf(value->real));
    else if (type == BUFFER_U64) Put(to, RValue_ToInt64(value));
    else Buffer_StoreDirectNumber(type, value->real, to);
}


// False when the type is outside 1..13 or a string type yields no text.
bool Encode(int type, const RValue* value, Encoded& e)
{
    // The width is 0 for string types and for types out of range, so a number written as a string
    // falls through to the switch and is turned into text there.
    if (Buffer_IsNumber(value) && BufferDataType_Size(type)) {
        StoreNumber(type, value, e.small);
        e.width = BufferDataType_Size(type);
        return true;
    }
    switch (type) {
    // The narrowing casts keep the low bits, so 300 stored as an 8-bit type becomes 44.
    case BUFFER_U8: case BUFFER_S8: e.small[0] = (uint8_t)Arg_GetInt32(value, 0); e.width = 1; return true;
    case BUFFER_BOOL: e.small[0] = Arg_GetBool(value, 0) ? 1 : 0; e.width = 1; return true;
    case BUFFER_U16: { uint16_t v = (uint16_t)Arg_GetUInt32(value, 0); std::memcpy(e.small, &v, 2); e.width = 2; return true; }
    case BUFFER_S16: { uint16_t v = (uint16_t)Arg_GetInt32(value, 0); std::memcpy(e.small, &v, 2); e.width = 2; return true; }
    case BUFFER_U32: { uint32_t v = Arg_GetUInt32(value, 0); std::memcpy(e.small, &v, 4); e.width = 4; return true; }
    case BUFFER_S32: { int32_t v = Arg_GetInt32(value, 0); std::memcpy(e.small, &v, 4); e.width = 4; return true; }
    case BUFFER_F16: { uint16_t v = FloatToHalf(Arg_GetReal(value, 0)); std::memcpy(e.small, &v, 2); e.width = 2; return true; }
    case BUFFER_F32: { float v = Arg_GetFloat(value, 0); std::memcpy(e.small, &v, 4); e.width = 4; return true; }
    case BUFFER_F64: { double v = Arg_GetReal(value, 0); std::memcpy(e.small, &v, 8); e.width = 8; return true; }
    case BUFFER_U64: { int64_t v = RValue_ToInt64(value); std::memcpy(e.small, &v, 8); e.width = 8; return true; }
    case BUFFER_STRING: case BUFFER_TEXT: {
        const char* text = Arg_GetString(value, 0);
        if (!text) return false;
        // BUFFER_STRING counts the terminating NUL in its width, so the later copy takes it
        // straight from the text; BUFFER_TEXT leaves it out. "abc" is 4 bytes as a string and 3 as
        // text.
        const size_t n = std::strlen(text) + (type == BUFFER_STRING ? 1 : 0);
        // Keeps the width within int before the cast below.
        if (n > (size_t)kBufferMaxSize) return false;
        e.bytes = (const uint8_t*)text;
        e.width = (int)n;
        return true;
    }
    default: return false;
    }
}

// Typed bytes back into a value (types other than strings).
void Decode(int type, const uint8_t* b, RValue* out)
{
    switch (type) {
    case BUFFER_U8: *out = RValue_Int32(b[0]); break;
    case BUFFER_S8: *out = RValue_Int32((int8_t)b[0]); break;
    case BUFFER_BOOL: *out = RValue_Int32(b[0]); break;
    case BUFFER_U16: { uint16_t v; std::memcpy(&v, b, 2); *out = RValue_Int32(v); break; }
    case BUFFER_S16: { int16_t v; std::memcpy(&v, b, 2); *out = RValue_Int32(v); break; }
    // Widened to 64 bits because values above 0x7FFFFFFF do not fit the signed 32-bit kind.
    case BUFFER_U32: { uint32_t v; std::memcpy(&v, b, 4); *out = RValue_Int64(v); break; }
    case BUFFER_S32: { int32_t v; std::memcpy(&v, b, 4); *out = RValue_Int32(v); break; }
    case BUFFER_F16: {
        uint16_t h; std::memcpy(&h, b, 2);
        uint32_t bits = HalfToFloat(h); float f; std::memcpy(&f, &bits, 4);
        *out = RValue_Number(f);
        break;
    }
    case BUFFER_F32: { float v; std::memcpy(&v, b, 4); *out = RValue_Number(v); break; }
    case BUFFER_F64: { double v; std::memcpy(&v, b, 8); *out = RValue_Number(v); break; }
    // The value comes back as signed: a stored pattern with the top bit set reads as a negative
    // number.
    case BUFFER_U64: { int64_t v; std::memcpy(&v, b, 8); *out = RValue_Int64(v); break; }
    default: *out = RValue_Number(0); break;
    }
}

// A string value of the text from p up to its NUL or n bytes.
void MakeString(RValue* out, const uint8_t* p, size_t n, size_t* taken)
{
    // The search is limited to n bytes, so text without a terminator ends at the end of the block
    // instead of running past it.
    const void* nul = std::memchr(p, 0, n);
    const size_t len = nul ? (size_t)((const uint8_t*)nul - p) : n;
    char* text = (char*)MemMgr_AllocNoClear(len + 1);
    if (text) {
        std::memcpy(text, p, len);
        text[len] = 0;
    }
    // The old contents of out are overwritten without being released, so callers must call
    // ValueFree on it first, as Read and Peek do.
    out->flags = 0;
    out->kind = VALUE_UNDEFINED;
    // If the temporary copy could not be allocated the value becomes an empty text, yet taken
    // still reports the real length, so Read moves past the text either way.
    RValue_InitString(out, text ? text : "");
    MemMgr_Free(text);
    *taken = len;
}
} // namespace

int BufferDataType_Size(int type)
{
    // Indexed by the data type number. A width of 0 doubles as the sign for "not a fixed-width
    // type", which Encode tests.
    static const int widths[14] = {0, 1, 1, 2, 2, 4, 4, 2, 4, 8, 1, 0, 8, 0};
    return (type >= 0 && type <= 13) ? widths[type] : 0;
}

uint32_t HalfToFloat(uint16_t h)
{
    const uint32_t sign = (uint32_t)(h & 0x8000) << 16;
    int e = (h >> 10) & 0x1F;
    uint32_t m = h & 0x3FF;
    if (e == 0) {
        if (m == 0) return sign;
        // A denormal half has no implicit leading bit. The mantissa is shifted up until bit 10 is
        // set, lowering the exponent each time: 0x0001 takes ten shifts, e goes from 1 to -9, and
        // the float exponent 103 means 2^-24.
        e = 1;
        while (!(m & 0x400)) { m <<= 1; --e; }
        m &= 0x3FF;
        return sign | ((uint32_t)(e + 112) << 23) | (m << 13);
    }
    // Exponent 31 is infinity when the mantissa is 0 and NaN otherwise; the NaN's mantissa bits
    // are carried over.
    if (e == 31) return sign | 0x7F800000u | (m << 13);
    // 112 is the difference of the exponent biases, 127 - 15. For 0x3C00, e is 15 and becomes 127,
    // which is 1.0.
    return sign | ((uint32_t)(e + 112) << 23) | (m << 13);
}

uint16_t FloatToHalf(double value)
{
    const float f = (float)value;
    uint32_t x;
    std::memcpy(&x, &f, 4);
    const uint16_t sign = (uint16_t)((x >> 16) & 0x8000);
    int e = (int)((x >> 23) & 0xFF);
    uint32_t m = x & 0x7FFFFF;
    // Every NaN becomes one quiet pattern; only its sign survives.
    if (e == 0xFF && m) return sign | 0x7E00;
    if (e >= 127 + 16) return sign | 0x7C00;            // 2^16 and above, infinity
    if (e == 0) return sign;                            // zero and single-precision denormals
    // Round to nearest on the 13 dropped bits, ties away from zero.
    if (m & 0x1000) {
        // One unit of the last kept bit. When the mantissa overflows, as 0x7FF000 does on becoming
        // 0x801000, the carry goes into the exponent.
        m += 0x2000;
        if (m & 0x800000) { m &= 0x7FFFFF; ++e; }
    }
    if (e >= 113) {
        // Only reachable through that carry: 65520 has exponent 142, rounds up to 143 and so
        // becomes infinity.
        if (e - 112 >= 31) return sign | 0x7C00;
        return (uint16_t)(sign | ((uint32_t)(e - 112) << 10) | (m >> 13));
    }
    // Below 2^-14: a denormal half, the extra bits truncated.
    const int shift = (113 - e) + 13;
    // Shifting a 32-bit value by 32 or more is undefined in C++, and the result would be zero
    // anyway.
    if (shift >= 32) return sign;
    // The implicit leading bit has to be made explicit, since a denormal has none: 2^-15 has e =
    // 112, shift 14, and 0x800000 >> 14 gives 0x200.
    return (uint16_t)(sign | ((m | 0x800000) >> shift));
}

// ---------------------------------------------------------------------------
CBuffer::CBuffer(int size, int type, int alignment)
{
    m_value = RValue_Number(0);
    m_type = (uint32_t)type;
    m_alignment = RoundAlignment(alignment);
    if (size < 0) size = 0;
    // The extra alignment bytes leave room for AlignUp and keep the request above zero for a
    // buffer of size 0. The 64-bit sum cannot overflow, and the largest total still fits
    // m_allocSize.
    const uint64_t bytes = (uint64_t)size + m_alignment;
    m_block = (uint8_t*)MemoryManager_Alloc(bytes, __FILE__, __LINE__, true);
    // On failure the member defaults stand: size 0 and null data, a state in which the other
    // methods see an empty buffer.
    if (!m_block) {
        RaiseAllocFailure(bytes);
        return;
    }
    m_allocSize = (uint32_t)bytes;
    m_data = AlignUp(m_block, m_alignment);
    m_size = (uint32_t)size;
}

CBuffer::CBuffer(const void* bytes, int size) : CBuffer(size, BUFFER_KIND_FIXED, 1)
{
    // m_size is 0 when the delegated constructor failed to allocate, so this test also covers that
    // case. The position stays 0, so the whole copy counts as left to read.
    if (m_data && bytes && m_size) {
        std::memcpy(m_data, bytes, m_size);
        m_used = m_size;
    }
}

void CBuffer::FreeBlock()
{
    // Frees m_block, not m_data, which may lie some bytes further on after alignment. Memory that
    // is not owned is merely forgotten. Position, wrap phase and the owner flag stay for the
    // caller to set.
    if (m_owner) MemMgr_Free(m_block);
    m_block = m_data = nullptr;
    m_size = m_allocSize = m_used = 0;
}

CBuffer::~CBuffer()
{
    ValueFree(&m_value);
    FreeBlock();
}

void CBuffer::InitFromMemory(void* memory, int size, int type, int alignment, bool owner)
{
    // Must come before m_owner is replaced, because the old flag decides whether the old block is
    // released.
    FreeBlock();
    m_alignment = RoundAlignment(alignment);
    m_block = m_data = (uint8_t*)memory;
    m_size = (uint32_t)(size < 0 ? 0 : size);
    m_allocSize = m_size + m_alignment;
    m_type = (uint32_t)type;
    m_owner = owner;
    // The used size starts at 0 although the memory may already hold data, so BytesLeft reports 0
    // until a write or the caller raises it.
    m_position = m_used = m_wrapOffset = 0;
}

// Aligns the position in the endless stream, not the offset in the block. With size 10 and
// alignment 4, offset 0 on the second lap is stream position 10, so m_wrapOffset is 2 and the next
// aligned offset is 2 (stream position 12). In a buffer that does not wrap, the result may lie
// past the end; the caller decides what follows.
void CBuffer::AlignPosition()
{
    const uint64_t a = m_alignment, w = m_wrapOffset;
    uint64_t p = ((m_position + w + a - 1) & ~(a - 1)) - w;
    if (p >= m_size && IsWrap()) {
        const uint64_t k = p / m_size;
        p %= m_size;
        // Each lap shifts the phase by the size modulo the alignment. Multiplying the remainders
        // gives the effect of k laps without large products.
        m_wrapOffset = (uint32_t)((w + (k % a) * (m_size % a)) % a);
    }
    m_position = (uint32_t)(p > 0xFFFFFFFFull ? 0xFFFFFFFFull : p);
}

int CBuffer::GrowFor(int64_t end)
{
    if (end > kBufferMaxSize) return BUFFER_FAILED;
    // Doubles from the current size, or from 4 when empty: size 10 and end 25 give 40. The end was
    // checked against the cap first, so clamping the doubled size still leaves room for it.
    int64_t grown = m_size ? m_size : 4;
    while (grown < end) grown *= 2;
    if (grown > kBufferMaxSize) grown = kBufferMaxSize;
    Resize((int)grown);
    // Resize reports nothing and keeps the old block when it fails, so the size itself tells
    // whether the growth worked.
    return (int64_t)m_size >= end ? BUFFER_OK : BUFFER_FAILED;
}

int CBuffer::WriteAny(int type, const RValue* value)
{
    // Runs before the type check, so even a refused write can leave the position moved up to the
    // next boundary.
    AlignPosition();
    if (type < 1 || type > 13) return BUFFER_FAILED;
    Encoded e;
    // One-byte types know their width already, so a full buffer is refused or grown before the
    // value is converted. For strings the width is known only after Encode, hence the second check
    // below.
    if (type == BUFFER_U8 || type == BUFFER_S8) {
        if (m_position >= m_size) {
            if (m_type != BUFFER_KIND_GROW) return BUFFER_NO_ROOM;
            if (GrowFor((int64_t)m_position + 1) != BUFFER_OK) return BUFFER_FAILED;
        }
    }
    if (!Encode(type, value, e)) return BUFFER_FAILED;
    const int64_t end = (int64_t)m_position + e.width;
    if (end > (int64_t)m_size) {
        if (m_type == BUFFER_KIND_GROW) {
            if (GrowFor(end) != BUFFER_OK) return BUFFER_FAILED;
        } else if (!IsWrap()) {
            return BUFFER_NO_ROOM;
        }
    }
    if (IsWrap()) {
        // A value longer than the whole buffer leaves only its last size bytes.
        const uint8_t* src = e.bytes;
        int64_t left = e.width;
        if (left > (int64_t)m_size) {
            // With size 4, position 1 and 10 bytes, 6 are skipped: p is 7, so writing resumes at
            // offset 3 after one lap, where the last 4 bytes belong.
            const int64_t skip = left - m_size;
            src += skip;
            left = m_size;
            const uint64_t p = (uint64_t)m_position + skip;
            m_wrapOffset = (uint32_t)((m_wrapOffset + (p / m_size % m_alignment) * (m_size % m_alignment)) % m_alignment);
            m_position = (uint32_t)(p % m_size);
        }
        // At most two pieces, since left is no more than the size by now: one up to the end of the
        // block and one from offset 0.
        while (left > 0) {
            const int64_t n = left < (int64_t)(m_size - m_position) ? left : (int64_t)(m_size - m_position);
            std::memcpy(m_data + m_position, src, (size_t)n);
            src += n;
            left -= n;
            m_position += (uint32_t)n;
            // Must see the position before it goes back to 0, or a write reaching the end would
            // not count as using the whole block.
            NoteUsed(m_position);
            if (m_position >= m_size) {
                m_position = 0;
                m_wrapOffset = (m_wrapOffset + m_size) % m_alignment;
            }
        }
        return BUFFER_OK;
    }
    std::memcpy(m_data + m_position, e.bytes, (size_t)e.width);
    m_position += (uint32_t)e.width;
    NoteUsed(m_position);
    return BUFFER_OK;
}

int CBuffer::Read(int type, RValue* out)
{
    // The old value is released first, so out must already hold a valid value, never uninitialised
    // memory.
    ValueFree(out);
    *out = RValue_Number(0);
    AlignPosition();
    if (m_position >= m_size && !IsWrap()) {
        *out = RValue_Number(-3.0);
        return BUFFER_FAILED;
    }
    if (type == BUFFER_STRING || type == BUFFER_TEXT) {
        size_t len = 0;
        MakeString(out, m_data + m_position, m_size - m_position, &len);
        // Steps over the text and one terminator byte. When the text ran to the end without a NUL,
        // the position of a buffer that does not wrap ends at size + 1, and the next read fails.
        const uint64_t p = (uint64_t)m_position + len + 1;
        if (IsWrap() && p >= m_size) {
            m_wrapOffset = (uint32_t)((m_wrapOffset + (p / m_size % m_alignment) * (m_size % m_alignment)) % m_alignment);
            m_position = (uint32_t)(p % m_size);
        } else {
            m_position = (uint32_t)p;
        }
        return BUFFER_OK;
    }
    // An unknown type leaves the number 0 in out, unlike a read past the end, which leaves -3.0.
    if (type < 1 || type > 13) return BUFFER_FAILED;
    const int width = BufferDataType_Size(type);
    uint8_t bytes[8];
    if ((int64_t)m_position + width > (int64_t)m_size) {
        if (!IsWrap()) {
            *out = RValue_Number(-3.0);
            return BUFFER_FAILED;
        }
        // The value straddles the end, so it is gathered byte by byte, continuing at offset 0.
        for (int i = 0; i < width; ++i) {
            bytes[i] = m_data[m_position];
            if (++m_position >= m_size) {
                m_position = 0;
                m_wrapOffset = (m_wrapOffset + m_size) % m_alignment;
            }
        }
    } else {
        std::memcpy(bytes, m_data + m_position, (size_t)width);
        m_position += (uint32_t)width;
        // Landing exactly on the end also wraps, which keeps the position of a wrap buffer inside
        // the block after each read.
        if (IsWrap() && m_position >= m_size) {
            m_position = 0;
            m_wrapOffset = (m_wrapOffset + m_size) % m_alignment;
        }
    }
    Decode(type, bytes, out);
    return BUFFER_OK;
}

int CBuffer::Read(int type)
{
    // The result stays in m_value until the next such read releases it, or the destructor does.
    return Read(type, &m_value);
}

int CBuffer::WriteBlock(int type, const void* bytes, int length)
{
    if (type != BUFFER_U8) return BUFFER_BAD_TYPE;
    if (length < 0 || (!bytes && length > 0)) return BUFFER_FAILED;
    const int64_t end = (int64_t)m_position + length;
    if (end > (int64_t)m_size) {
        if (m_type != BUFFER_KIND_GROW) return BUFFER_NO_ROOM;
        if (end > kBufferMaxSize) return BUFFER_FAILED;
        // Takes the larger of double the size and the exact end, unlike the repeated doubling of
        // GrowFor: size 10, position 8 and 30 bytes give 38.
        int64_t grown = 2 * (int64_t)m_size;
        if (grown < end) grown = end;
        if (grown > kBufferMaxSize) grown = kBufferMaxSize;
        Resize((int)grown);
        if ((int64_t)m_size < end) return BUFFER_FAILED;
    }
    if (length) std::memcpy(m_data + m_position, bytes, (size_t)length);
    m_position = (uint32_t)end;
    NoteUsed(end);
    return BUFFER_OK;
}

int CBuffer::Seek(int base, int offset)
{
    switch (base) {
    case BUFFER_SEEK_START:
        // The position may go past the end. The next typed access folds it in a wrap buffer, and a
        // write enlarges a grow buffer to reach it. The phase restarts at 0 because the offset is
        // now counted from the start of the stream.
        m_position = (uint32_t)(offset < 0 ? 0 : offset);
        m_wrapOffset = 0;
        break;
    case BUFFER_SEEK_END: {
        // Counts backwards from the end: 3 in a buffer of 10 gives 7. A negative offset means the
        // end itself, and one larger than the size gives 0.
        const uint32_t back = (uint32_t)(offset < 0 ? 0 : offset);
        m_position = m_size - (back < m_size ? back : m_size);
        m_wrapOffset = 0;
        break;
    }
    case BUFFER_SEEK_RELATIVE: {
        int64_t r = (int64_t)m_position + offset;
        if (IsWrap()) {
            const uint64_t a = m_alignment, sm = m_size % a;
            if (r < 0) {
                // Laps to add, rounded up: r = -3 with size 10 needs one lap and becomes 7, while
                // r = -10 also needs one and becomes 0.
                const uint64_t k = (uint64_t)((-r + m_size - 1) / m_size);
                r += (int64_t)(k * m_size);
                // Takes k laps back out of the phase. Adding a first keeps the unsigned difference
                // from going below zero.
                m_wrapOffset = (uint32_t)((m_wrapOffset + a - (k % a) * sm % a) % a);
            } else if (r >= (int64_t)m_size) {
                const uint64_t k = (uint64_t)r / m_size;
                r -= (int64_t)(k * m_size);
                m_wrapOffset = (uint32_t)((m_wrapOffset + (k % a) * sm) % a);
            }
        } else if (r < 0) {
            r = 0;
        }
        m_position = (uint32_t)(r > kBufferMaxSize ? kBufferMaxSize : r);
        break;
    }
    default:
        break;
    }
    return (int)m_position;
}

// Reads without aligning or moving the position. When the offset is out of range out keeps its old
// value, so it is released only once a result is certain.
void CBuffer::Peek(int offset, int type, RValue* out)
{
    if (offset < 0) return;
    uint64_t at = (uint32_t)offset;
    if (IsWrap()) at %= m_size;
    if (type == BUFFER_STRING || type == BUFFER_TEXT) {
        if (at >= m_size) return;
        size_t len;
        ValueFree(out);
        MakeString(out, m_data + at, m_size - at, &len);
        return;
    }
    const int width = BufferDataType_Size(type);
    if (!IsWrap() && at + width > m_size) return;
    if (m_size == 0) return;
    ValueFree(out);
    if (type < 1 || type > 13) { *out = RValue_Number(0); return; }
    uint8_t bytes[8];
    // The modulo matters only for wrap buffers; for others the range check above has already
    // ensured that it changes nothing.
    for (int i = 0; i < width; ++i) bytes[i] = m_data[(at + i) % m_size];
    Decode(type, bytes, out);
}

// Writes without aligning or moving the position and never grows, even a grow buffer. A value that
// does not fit entirely is dropped whole unless the buffer wraps.
void CBuffer::Poke(int offset, int type, const RValue* value)
{
    if (offset < 0 || type < 1 || type > 13 || m_size == 0) return;
    uint64_t at = (uint32_t)offset;
    if (IsWrap()) at %= m_size;
    else if (at >= m_size) return;
    Encoded e;
    if (!Encode(type, value, e)) return;
    if (!IsWrap()) {
        if (at + e.width > m_size) return;
        std::memcpy(m_data + at, e.bytes, (size_t)e.width);
        NoteUsed((int64_t)(at + e.width));
        return;
    }
    const uint8_t* src = e.bytes;
    int64_t left = e.width;
    if (left > (int64_t)m_size) {
        // As in WriteAny, only the last m_size bytes are stored, starting where the full write
        // would have placed them.
        at = (at + (uint64_t)(left - m_size)) % m_size;
        src += left - m_size;
        left = m_size;
    }
    while (left > 0) {
        const int64_t n = left < (int64_t)(m_size - at) ? left : (int64_t)(m_size - at);
        std::memcpy(m_data + at, src, (size_t)n);
        NoteUsed((int64_t)(at + n));
        src += n;
        left -= n;
        at = (at + n) % m_size;
    }
}

void CBuffer::Resize(int newSize)
{
    if (newSize < 0) return;
    const uint64_t bytes = (uint64_t)newSize + m_alignment;
    // The new block is obtained before the old one is touched, so a failure leaves contents and
    // size intact; GrowFor and the other growing writes test for that.
    uint8_t* block = (uint8_t*)MemoryManager_Alloc(bytes, __FILE__, __LINE__, true);
    if (!block) {
        RaiseAllocFailure(bytes);
        return;
    }
    uint8_t* data = AlignUp(block, m_alignment);
    const uint32_t keep = (uint32_t)newSize < m_size ? (uint32_t)newSize : m_size;
    if (keep) std::memcpy(data, m_data, keep);
    // Borrowed memory is left alone, but the new block belongs to the buffer, so the flag becomes
    // true from here on.
    if (m_owner) MemMgr_Free(m_block);
    m_owner = true;
    m_block = block;
    m_data = data;
    m_size = (uint32_t)newSize;
    m_allocSize = (uint32_t)bytes;
    // Shrinking to or below the position sends it back to the start with a fresh phase.
    if (m_position >= m_size) {
        m_position = 0;
        m_wrapOffset = 0;
    }
    // Everything before the position counts as used, limited to the new size.
    uint32_t used = m_used > m_position ? m_used : m_position;
    m_used = used < m_size ? used : m_size;
}

void CBuffer::Copy(int sourceOffset, int size, CBuffer* destination, int destinationOffset, bool onlyUsed)
{
    if (!destination) return;
    // The unsigned cast turns a negative offset into a number above any used size, so it is
    // refused too.
    if (onlyUsed && ((uint32_t)sourceOffset >= m_used || size == 0)) return;
    Buffer_CopyRegion(destination, m_data, (int)m_size, sourceOffset, size, destinationOffset,
                      destination->m_type == BUFFER_KIND_GROW || destination->m_size == 0,
                      destination->m_type == BUFFER_KIND_WRAP, m_type == BUFFER_KIND_WRAP);
}

int CBuffer::WriteBytes(const void* memory, int elementSize, int count)
{
    if (!memory) return 0;
    int64_t n = (int64_t)elementSize * count;
    if (n <= 0) {
        // Nothing is copied, but the used size is still raised to the position.
        NoteUsed(m_position);
        return 0;
    }
    const uint8_t* src = (const uint8_t*)memory;
    if (m_type == BUFFER_KIND_GROW) {
        const int64_t end = (int64_t)m_position + n;
        if (end > kBufferMaxSize) return 0;
        if (end > (int64_t)m_size) {
            // Grows to exactly the needed end, without the doubling of typed writes, so many small
            // appends reallocate each time.
            Resize((int)end);
            if ((int64_t)m_size < end) return 0;
        }
    } else if (m_size == 0) {
        return 0;
    } else if (IsWrap()) {
        const uint64_t a = m_alignment;
        uint64_t p = m_position;
        int64_t left = n;
        if (left > (int64_t)m_size) {   // only the last size bytes stay
            p += (uint64_t)(left - m_size);
            src += left - m_size;
            left = m_size;
        }
        // The position can lie beyond the end after a Seek or the skip above, so whole laps enter
        // the phase before the modulo discards them.
        m_wrapOffset = (uint32_t)((m_wrapOffset + (p / m_size % a) * (m_size % a)) % a);
        p %= m_size;
        while (left > 0) {
            const int64_t k = left < (int64_t)(m_size - p) ? left : (int64_t)(m_size - p);
            std::memcpy(m_data + p, src, (size_t)k);
            src += k;
            left -= k;
            p += (uint64_t)k;
            NoteUsed((int64_t)p);
            if (p >= m_size) {
                p = 0;
                m_wrapOffset = (m_wrapOffset + m_size) % m_alignment;
            }
        }
        m_position = (uint32_t)p;
        // Reports the full count, including leading bytes that were skipped because later ones
        // would have overwritten them.
        return (int)n;
    } else {
        if (m_position >= m_size) return 0;
        // A fixed buffer takes what fits and returns the shorter count, whereas a typed write
        // refuses entirely.
        if (n > (int64_t)(m_size - m_position)) n = m_size - m_position;
    }
    std::memcpy(m_data + m_position, src, (size_t)n);
    m_position += (uint32_t)n;
    NoteUsed(m_position);
    return (int)n;
}

int CBuffer::ReadBytes(void* memory, int count)
{
    if (!memory || count <= 0) return 0;
    uint8_t* dst = (uint8_t*)memory;
    if (IsWrap()) {
        if (m_position >= m_size) {
            const uint64_t a = m_alignment;
            // The laps must be counted before the next line folds the position, which would lose
            // them.
            m_wrapOffset = (uint32_t)((m_wrapOffset + (m_position / m_size % a) * (m_size % a)) % a);
            m_position %= m_size;
        }
        int left = count;
        // A wrap buffer always delivers the full count, repeating its contents if needed: size 4,
        // position 2 and count 10 copy pieces of 2, 4 and 4 and end at offset 0.
        while (left > 0) {
            const int k = left < (int)(m_size - m_position) ? left : (int)(m_size - m_position);
            std::memcpy(dst, m_data + m_position, (size_t)k);
            dst += k;
            left -= k;
            m_position += (uint32_t)k;
            if (m_position >= m_size) {
                m_position = 0;
                m_wrapOffset = (m_wrapOffset + m_size) % m_alignment;
            }
        }
        return count;
    }
    // The limit is the size, not the used size, so bytes never written can be read as well.
    if (m_position >= m_size) return 0;
    const int n = count < (int)(m_size - m_position) ? count : (int)(m_size - m_position);
    std::memcpy(dst, m_data + m_position, (size_t)n);
    m_position += (uint32_t)n;
    return n;
}

// ---------------------------------------------------------------------------
int CFastBuffer::Write(int type, const RValue* value)
{
    if (type != BUFFER_U8) return BUFFER_BAD_TYPE;
    if (m_position >= m_size) return BUFFER_NO_ROOM;
    // Done before the position advances; the check above keeps the used size within the block.
    if (m_position >= m_used) m_used = m_position + 1;
    m_data[m_position++] = Buffer_IsNumber(value) ? (uint8_t)Number_TruncToInt64(value->real) : (uint8_t)Arg_GetInt32(value, 0);
    return BUFFER_OK;
}

int CFastBuffer::Read(int type, RValue* out)
{
    // Every failure leaves the number 0 in out, where CBuffer::Read gives -3.0 past the end.
    ValueFree(out);
    *out = RValue_Number(0);
    if (type != BUFFER_U8) return BUFFER_BAD_TYPE;
    if (m_position >= m_size) return BUFFER_NO_ROOM;
    *out = RValue_Number(m_data[m_position++]);
    return BUFFER_OK;
}

void CFastBuffer::Peek(int offset, int type, RValue* out)
{
    // Out is replaced even when the offset or type is refused, whereas CBuffer::Peek then leaves
    // it as it was.
    ValueFree(out);
    *out = RValue_Number(0);
    if (type == BUFFER_U8 && offset >= 0 && (uint32_t)offset < m_size) *out = RValue_Number(m_data[offset]);
}

void CFastBuffer::Poke(int offset, int type, const RValue* value)
{
    if (type != BUFFER_U8 || offset < 0 || (uint32_t)offset >= m_size) return;
    if ((uint32_t)offset + 1 > m_used) m_used = (uint32_t)offset + 1;
    m_data[offset] = (uint8_t)Arg_GetInt32(value, 0);
}

// ---------------------------------------------------------------------------
int Buffer_CopyRegion(CBuffer* destination, const uint8_t* source, int sourceLength, int sourceOffset, int count,
                      int destinationOffset, bool mayGrow, bool destinationWraps, bool sourceWraps)
{
    // An offset at or past the source length is refused even for a wrapping source; only negative
    // offsets are folded.
    if (!destination || !source || sourceLength <= 0 || sourceOffset >= sourceLength) return -1;
    int64_t n = count < 0 ? sourceLength : count;
    int64_t so = sourceOffset;
    if (sourceWraps) {
        so = Buffer_Fold(so, sourceLength);
    } else {
        if (so < 0) so = 0;
        if (n > sourceLength - so) n = sourceLength - so;
    }
    // An empty copy is not a failure: it returns the destination offset, not -1.
    if (n <= 0) return destinationOffset < 0 ? 0 : destinationOffset;
    int64_t dsize = destination->m_size;
    int64_t d = destinationOffset < 0 ? 0 : destinationOffset;
    if (mayGrow && destination->m_type == BUFFER_KIND_GROW) {
        if (d + n > dsize) {
            if (d + n > kBufferMaxSize) return -1;
            destination->Resize((int)(d + n));
            dsize = destination->m_size;
            if (d + n > dsize) return -1;
        }
    } else if (dsize == 0) {
        return -1;
    } else if (destinationWraps) {
        // Folds the original offset, not the clamped d, so a negative one counts back from the
        // end: -3 with size 10 gives 7.
        d = Buffer_Fold(destinationOffset, dsize);
        if (n > dsize) {   // the earlier bytes would be overwritten: only the last dsize land
            const int64_t skip = n - dsize;
            // With dsize 4, n 10, so 0 and d 1, six bytes are skipped: so becomes 6 and d becomes
            // 7 % 4 = 3. For a source that does not wrap, the INT64_MAX modulo changes nothing.
            so = (so + skip) % (sourceWraps ? sourceLength : INT64_MAX);
            d = (d + skip) % dsize;
            n = dsize;
        }
    } else {
        if (d >= dsize) return -1;
        if (n > dsize - d) n = dsize - d;
    }
    // Fetched only now because a Resize above replaces m_data.
    uint8_t* dst = destination->m_data;
    while (n > 0) {
        int64_t k = n;
        if (k > dsize - d) k = dsize - d;
        // Each piece ends at the count, the destination's end or the source's end, whichever comes
        // first, so no single move crosses a wrap point.
        if (k > sourceLength - so) k = sourceLength - so;
        // Source and destination may be overlapping parts of one buffer, which memcpy does not
        // allow.
        std::memmove(dst + d, source + so, (size_t)k);
        n -= k;
        d += k;
        destination->NoteUsed(d);
        so += k;
        if (d >= dsize) d = destinationWraps ? 0 : d;
        if (so >= sourceLength) so = 0;
        // A piece of zero bytes would make no progress, so the loop stops instead of running
        // forever.
        if (k == 0) break;
    }
    return (int)d;
}
