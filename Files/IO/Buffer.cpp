// Binary buffers: typed little-endian reads and writes, bounds-checked.
#include "Files/IO/Buffer.h"
#include "Files/Script/Args.h"
#include "Files/Script/Convert.h"
#include "Platform/MemoryManager.h"
#include <cmath>
#include <cstring>

CBuffer::CBuffer(int size, int kind, int alignment)
    : m_data(nullptr), m_size(0), m_used(0), m_position(0), m_kind(kind), m_alignment(alignment < 1 ? 1 : alignment)
{
    if (size > 0) {
        m_data = (uint8_t*)MemMgr_Alloc((uint64_t)size);
        if (m_data) m_size = size;
    }
}

CBuffer::CBuffer(const void* bytes, int size) : CBuffer(size, BUFFER_KIND_FIXED, 1)
{
    if (m_data && bytes) {
        std::memcpy(m_data, bytes, (size_t)m_size);
        m_used = m_size;
    }
}

CBuffer::~CBuffer()
{
    ValueFree(&m_value);
    MemMgr_Free(m_data);
}

bool CBuffer::Reserve(int64_t end)
{
    if (end <= m_size) return true;
    if (m_kind != BUFFER_KIND_GROW || end > 0x7FFFFFFF) return false;
    int64_t grown = m_size ? m_size : 16;
    while (grown < end) grown *= 2;
    if (grown > 0x7FFFFFFF) grown = 0x7FFFFFFF;
    uint8_t* p = (uint8_t*)MemMgr_Realloc(m_data, (uint64_t)grown);
    if (!p) return false;
    std::memset(p + m_size, 0, (size_t)(grown - m_size));
    m_data = p;
    m_size = (int)grown;
    return true;
}

int CBuffer::WriteBytes(const void* bytes, int64_t count)
{
    const int64_t end = (int64_t)m_position + count;
    if (!Reserve(end)) return -1;
    std::memcpy(m_data + m_position, bytes, (size_t)count);
    m_position = (int)end;
    if (m_position > m_used) m_used = m_position;
    return 0;
}

static uint16_t FloatToHalf(float f)
{
    uint32_t x;
    std::memcpy(&x, &f, 4);
    const uint32_t sign = (x >> 16) & 0x8000;
    int32_t exp = (int32_t)((x >> 23) & 0xFF) - 127 + 15;
    uint32_t mant = x & 0x7FFFFF;
    if (((x >> 23) & 0xFF) == 0xFF) return (uint16_t)(sign | 0x7C00 | (mant ? 0x200 : 0));
    if (exp >= 31) return (uint16_t)(sign | 0x7C00);
    if (exp <= 0) {
        if (exp < -10) return (uint16_t)sign;
        mant |= 0x800000;
        const int shift = 14 - exp;
        uint32_t half = mant >> shift;
        if ((mant >> (shift - 1)) & 1) ++half;
        return (uint16_t)(sign | half);
    }
    uint32_t half = sign | ((uint32_t)exp << 10) | (mant >> 13);
    if (mant & 0x1000) ++half;   // round half up (carry may raise the exponent)
    return (uint16_t)half;
}

static float HalfToFloat(uint16_t h)
{
    const uint32_t sign = (uint32_t)(h & 0x8000) << 16;
    const int exp = (h >> 10) & 0x1F;
    const uint32_t mant = h & 0x3FF;
    float f;
    if (exp == 0) f = std::ldexp((float)mant, -24);
    else if (exp == 31) f = mant ? NAN : INFINITY;
    else f = std::ldexp((float)(mant | 0x400), exp - 25);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    bits |= sign;
    std::memcpy(&f, &bits, 4);
    return f;
}

int CBuffer::Write(int type, const RValue* value)
{
    switch (type) {
    case BUFFER_U8: case BUFFER_S8: case BUFFER_BOOL: {
        uint8_t b = (uint8_t)Arg_GetInt32(value, 0);
        return WriteBytes(&b, 1);
    }
    case BUFFER_U16: case BUFFER_S16: {
        uint16_t v = (uint16_t)Arg_GetInt32(value, 0);
        return WriteBytes(&v, 2);
    }
    case BUFFER_U32: {
        uint32_t v = (uint32_t)Arg_GetInt64(value, 0);
        return WriteBytes(&v, 4);
    }
    case BUFFER_S32: {
        int32_t v = Arg_GetInt32(value, 0);
        return WriteBytes(&v, 4);
    }
    case BUFFER_F16: {
        uint16_t v = FloatToHalf((float)Arg_GetReal(value, 0));
        return WriteBytes(&v, 2);
    }
    case BUFFER_F32: {
        float v = (float)Arg_GetReal(value, 0);
        return WriteBytes(&v, 4);
    }
    case BUFFER_F64: {
        double v = Arg_GetReal(value, 0);
        return WriteBytes(&v, 8);
    }
    case BUFFER_U64: {
        int64_t v = Arg_GetInt64(value, 0);
        return WriteBytes(&v, 8);
    }
    case BUFFER_STRING: case BUFFER_TEXT: {
        const char* text = Arg_GetString(value, 0);
        const int64_t n = (int64_t)std::strlen(text);
        if (WriteBytes(text, n) != 0) return -1;
        if (type == BUFFER_STRING) { const char nul = 0; return WriteBytes(&nul, 1); }
        return 0;
    }
    default:
        return -1;
    }
}

int CBuffer::Read(int type)
{
    ValueFree(&m_value);
    const int64_t left = BytesLeft();
    auto take = [&](void* out, int n) -> bool {
        if (left < n || m_position < 0) return false;
        std::memcpy(out, m_data + m_position, (size_t)n);
        m_position += n;
        return true;
    };
    switch (type) {
    case BUFFER_U8: { uint8_t v; if (!take(&v, 1)) return -1; m_value = RValue_Number(v); return 0; }
    case BUFFER_S8: { int8_t v; if (!take(&v, 1)) return -1; m_value = RValue_Number(v); return 0; }
    case BUFFER_BOOL: { uint8_t v; if (!take(&v, 1)) return -1; m_value = RValue_Bool(v != 0); return 0; }
    case BUFFER_U16: { uint16_t v; if (!take(&v, 2)) return -1; m_value = RValue_Number(v); return 0; }
    case BUFFER_S16: { int16_t v; if (!take(&v, 2)) return -1; m_value = RValue_Number(v); return 0; }
    case BUFFER_U32: { uint32_t v; if (!take(&v, 4)) return -1; m_value = RValue_Number(v); return 0; }
    case BUFFER_S32: { int32_t v; if (!take(&v, 4)) return -1; m_value = RValue_Number(v); return 0; }
    case BUFFER_F16: { uint16_t v; if (!take(&v, 2)) return -1; m_value = RValue_Number(HalfToFloat(v)); return 0; }
    case BUFFER_F32: { float v; if (!take(&v, 4)) return -1; m_value = RValue_Number(v); return 0; }
    case BUFFER_F64: { double v; if (!take(&v, 8)) return -1; m_value = RValue_Number(v); return 0; }
    case BUFFER_U64: { int64_t v; if (!take(&v, 8)) return -1; m_value = RValue_Int64(v); return 0; }
    case BUFFER_STRING: {
        if (left <= 0 || m_position < 0) return -1;
        const uint8_t* start = m_data + m_position;
        const void* nul = std::memchr(start, 0, (size_t)left);
        if (!nul) return -1;   // no terminator before the end of the data
        m_value.flags = 0;
        RValue_InitString(&m_value, (const char*)start);
        m_position += (int)((const uint8_t*)nul - start) + 1;
        return 0;
    }
    case BUFFER_TEXT: {
        if (left < 0 || m_position < 0) return -1;
        char* text = (char*)MemMgr_Alloc((uint64_t)left + 1);
        if (!text) return -1;
        std::memcpy(text, m_data + m_position, (size_t)left);
        m_value.flags = 0;
        RValue_InitString(&m_value, text);
        MemMgr_Free(text);
        m_position += (int)left;
        return 0;
    }
    default:
        return -1;
    }
}

void CBuffer::Seek(int base, int offset)
{
    int64_t p = offset;
    if (base == BUFFER_SEEK_RELATIVE) p += m_position;
    else if (base == BUFFER_SEEK_END) p += m_used;
    if (p < 0) p = 0;
    if (p > m_size) p = m_size;
    m_position = (int)p;
}
