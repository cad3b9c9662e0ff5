// Byte-level services of buffers: MD5, SHA-1 and CRC-32 of a region, base64
// text, zlib compression and decompression, typed fills and the strided copy.
#include "Files/IO/Buffer.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include "Platform/MemoryManager.h"
#include <cstring>
#include <zlib.h>

namespace {
// The used part from offset: [start, start + length).
void UsedRegion(const CBuffer* b, int offset, int size, int64_t* start, int64_t* length)
{
    *start = 0;
    *length = 0;
    // With nothing used there is no last byte to clamp the offset to, so the empty region is
    // returned.
    if (b->m_used == 0) return;
    int64_t o = offset < 0 ? 0 : offset;
    // An offset past the end is pulled back to the last used byte, not refused: with 10 bytes
    // used, offset 50 and size -1, the region is the single byte at 9.
    if (o > (int64_t)b->m_used - 1) o = b->m_used - 1;
    int64_t n = size < 0 ? (int64_t)b->m_used : size;
    // The length is cut at the end of the used part, which also settles a negative size: with 10
    // bytes used, offset 4 and size -1, n goes from 10 to 6.
    if (n > (int64_t)b->m_used - o) n = b->m_used - o;
    *start = o;
    *length = n;
}

// Feeds the whole-buffer region to sink(bytes, n) in runs; false for a
// buffer of size 0.
template <typename Sink>
bool WholeRegion(const CBuffer* b, int offset, int size, Sink sink)
{
    // The limit is the full size, not the used part, so digests and checksums also cover bytes
    // that were never written.
    const int64_t bs = b->m_size;
    if (bs == 0 || !b->m_data) return false;
    int64_t n = size < 0 ? bs : size;
    int64_t o = offset;
    if (b->m_type == BUFFER_KIND_WRAP) {
        // A wrap buffer may be read past its end and even several times over. With size 8, offset
        // 6 and length 20, the runs are 2, 8, 8 and 2 bytes, so the sink must carry its state from
        // call to call.
        o = Buffer_Fold(o, bs);
        while (n > 0) {
            const int64_t k = n < bs - o ? n : bs - o;
            sink(b->m_data + o, (size_t)k);
            n -= k;
            o = 0;
        }
        return true;
    }
    if (o < 0) o = 0;
    // Offsets clamp to the buffer: with size 8, offset -3 becomes 0 and offset 20 becomes 7, which
    // leaves at most one byte.
    if (o > bs - 1) o = bs - 1;
    if (n > bs - o) n = bs - o;
    // A requested size of 0 still counts as success, so the caller gets the digest of an empty
    // message.
    sink(b->m_data + o, (size_t)n);
    return true;
}

// The product is formed in 64 bits, so two large 32-bit factors cannot wrap. Memory from here must
// go back through ZFree, which is why both hooks are set together.
void* ZAlloc(void*, uInt items, uInt size) { return MemMgr_AllocNoClear((uint64_t)items * size); }
void ZFree(void*, void* p) { MemMgr_Free(p); }

// The region's digest as lower-case hex into out; out is left alone for a
// buffer of size 0.
void DigestRegion(const CBuffer* b, CDigest::Kind kind, RValue* out, int offset, int size)
{
    CDigest d(kind);
    if (!WholeRegion(b, offset, size, [&](const uint8_t* p, size_t n) { d.Update(p, n); })) return;
    // Room for the longest digest: 20 bytes of SHA-1 make 40 hex digits plus the terminator. MD5
    // needs 33.
    char hex[41];
    d.FinalHex(hex);
    RValue_SetString(out, hex);
}
} // namespace

void CBuffer::MD5(RValue* out, int offset, int size) { DigestRegion(this, CDigest::MD5, out, offset, size); }

void CBuffer::SHA1(RValue* out, int offset, int size) { DigestRegion(this, CDigest::SHA1, out, offset, size); }

// Takes and returns the running register without inverting it, so a region can be fed in pieces by
// passing the last result back in. The starting value is up to the caller.
uint32_t Buffer_Crc32Update(uint32_t crc, const uint8_t* p, size_t n)
{
    if (!Crc32_TableBuilt()) Crc32_BuildTable();
    const uint32_t* table = Crc32_Table;
    for (size_t i = 0; i < n; ++i) crc = (crc >> 8) ^ table[(crc ^ p[i]) & 0xFF];
    return crc;
}

void CBuffer::CRC32(RValue* out, int offset, int size)
{
    uint32_t crc = 0xFFFFFFFFu;   // no final inversion: the complement of the usual check value
    if (!WholeRegion(this, offset, size, [&](const uint8_t* p, size_t n) { crc = Buffer_Crc32Update(crc, p, n); })) return;
    // The old value is released only after the region was accepted, so a buffer of size 0 leaves
    // out intact. A double holds any 32-bit checksum exactly; an empty region of a non-empty
    // buffer gives 4294967295.
    ValueFree(out);
    *out = RValue_Number((double)crc);
}

void CBuffer::Base64Encode(RValue* out, int offset, int size)
{
    int64_t start, n;
    UsedRegion(this, offset, size, &start, &n);
    // Base64 turns 3 bytes into 4 characters, padded to a full group. The extra 4 covers padding
    // and terminator: n = 1 gives 1 + 4 = 5, exactly four characters and the zero.
    const uint64_t capacity = (uint64_t)(4 * n / 3) + 4;
    char* text = n > 0 ? (char*)MemMgr_AllocNoClear(capacity) : nullptr;
    // An empty region and a failed allocation both end as an empty string.
    if (!text) {
        RValue_SetString(out, "");
        return;
    }
    base64_encode(m_data + start, (size_t)n, text, capacity);
    RValue_SetString(out, text);
    MemMgr_Free(text);
}

bool CBuffer::Base64Decode(const char* text, int offset, int size)
{
    if (!text) return false;
    const int length = base64_decoded_size(text);
    if (length <= 0) return false;
    uint8_t* bytes = (uint8_t*)MemMgr_Alloc((uint64_t)length);
    if (!bytes) return false;
    base64_decode(text, (size_t)length, bytes, false);
    // The bytes are decoded into a temporary block first, so this one call can apply the target's
    // own rules for growing and wrapping. A buffer of size 0 is treated like a grow buffer
    // whatever its type, as it has no room of its own.
    Buffer_CopyRegion(this, bytes, length, 0, size, offset, m_type == BUFFER_KIND_GROW || m_size == 0,
                      m_type == BUFFER_KIND_WRAP, false);
    MemMgr_Free(bytes);
    return true;
}

uint8_t* CBuffer::Compress(int offset, int size, int* outLength)
{
    *outLength = 0;
    int64_t start, n;
    UsedRegion(this, offset, size, &start, &n);
    if (n <= 0) return nullptr;
    // Sized so that deflate can finish in one call even when the data does not shrink: 1000 bytes
    // give 1000 + 10 + 12 = 1022, raised to zlib's own bound if that is larger. The buffer size
    // limit caps both.
    uint64_t capacity = (uint64_t)n + (uint64_t)n / 100 + 12;
    const uint64_t bound = compressBound((uLong)n);
    if (capacity < bound) capacity = bound;
    if (capacity > (uint64_t)kBufferMaxSize) capacity = kBufferMaxSize;
    uint8_t* outBlock = (uint8_t*)MemMgr_AllocNoClear(capacity);
    if (!outBlock) return nullptr;
    z_stream z{};
    z.zalloc = ZAlloc;
    z.zfree = ZFree;
    // Window bits of 15 give the zlib format with its header and checksum, which is what the
    // inflateInit2 call in Decompress expects.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        MemMgr_Free(outBlock);
        return nullptr;
    }
    z.next_in = m_data + start;
    z.avail_in = (uInt)n;
    z.next_out = outBlock;
    z.avail_out = (uInt)capacity;
    const int r = deflate(&z, Z_FINISH);
    const uint64_t produced = z.total_out;
    deflateEnd(&z);
    // All input was offered with Z_FINISH, so anything but Z_STREAM_END means the stream is
    // incomplete and must not be handed out.
    if (r != Z_STREAM_END) {
        MemMgr_Free(outBlock);
        return nullptr;
    }
    // Gives back the unused tail. If shrinking fails the larger block is still good and is kept;
    // the caller owns whichever block is returned.
    uint8_t* shrunk = (uint8_t*)MemoryManager_Realloc(outBlock, produced ? produced : 1, __FILE__, __LINE__, false);
    if (shrunk) outBlock = shrunk;
    *outLength = (int)produced;
    return outBlock;
}

uint8_t* CBuffer::Decompress(int* outLength)
{
    *outLength = 0;
    // Input is the used part from byte 0; the read position plays no role.
    if (!m_data || m_used == 0) return nullptr;
    z_stream z{};
    z.zalloc = ZAlloc;
    z.zfree = ZFree;
    const int init = inflateInit2(&z, 15);
    if (init != Z_OK) {
        DebugConsole.Output("inflateInit failed with error:%d\n", init);
        return nullptr;
    }
    // A first guess at the output size: 1000 compressed bytes start with 8192, 10000 start with
    // 20000.
    uint64_t capacity = 2 * (uint64_t)m_used;
    if (capacity < 8192) capacity = 8192;
    if (capacity > (uint64_t)kBufferMaxSize) capacity = kBufferMaxSize;
    uint8_t* out = (uint8_t*)MemMgr_AllocNoClear(capacity);
    if (!out) {
        inflateEnd(&z);
        return nullptr;
    }
    z.next_in = m_data;
    z.avail_in = m_used;
    uint64_t total = 0;
    for (;;) {
        // Set anew on each pass because growing may have moved the block; total is the count of
        // bytes already written.
        z.next_out = out + total;
        z.avail_out = (uInt)(capacity - total);
        const int r = inflate(&z, Z_NO_FLUSH);
        total = z.total_out;
        if (r == Z_STREAM_END) break;
        // This also ends the loop for a truncated stream: once the input is used up and inflate
        // can make no progress, it returns Z_BUF_ERROR. The partial output is dropped.
        if (r != Z_OK) {
            DebugConsole.Output("inflate failed with error:%d %s\n", r, z.msg ? z.msg : "");
            inflateEnd(&z);
            MemMgr_Free(out);
            return nullptr;
        }
        if (total == capacity) {
            // Geometric growth keeps large outputs linear; the size limit ends it.
            if (capacity >= (uint64_t)kBufferMaxSize) {
                DebugConsole.Output("inflate failed with error:%d %s\n", Z_MEM_ERROR, "output too large");
                inflateEnd(&z);
                MemMgr_Free(out);
                return nullptr;
            }
            uint64_t grown = capacity * 2;
            if (grown > (uint64_t)kBufferMaxSize) grown = kBufferMaxSize;
            uint8_t* p = (uint8_t*)MemoryManager_Realloc(out, grown, __FILE__, __LINE__, false);
            if (!p) {
                inflateEnd(&z);
                MemMgr_Free(out);
                return nullptr;
            }
            out = p;
            capacity = grown;
        }
    }
    inflateEnd(&z);
    *outLength = (int)total;
    return out;
}

// The value is encoded once into bytes and then stamped across the region. A positive stride
// spaces the copies evenly; otherwise the buffer's alignment does. The region length counts gaps
// as well as values.
void CBuffer::Fill(int offset, int size, int type, const RValue* value, int stride, bool clearGaps)
{
    if (m_size == 0 || type < 1 || type > 13) return;
    uint8_t small[8];
    const uint8_t* bytes = small;
    int64_t w = 0;
    switch (type) {
    case BUFFER_U8: case BUFFER_S8: small[0] = (uint8_t)Arg_GetInt32(value, 0); w = 1; break;
    case BUFFER_U16: case BUFFER_S16: { uint16_t v = (uint16_t)Arg_GetInt32(value, 0); std::memcpy(small, &v, 2); w = 2; break; }
    case BUFFER_U32: case BUFFER_S32: { uint32_t v = (uint32_t)Arg_GetInt32(value, 0); std::memcpy(small, &v, 4); w = 4; break; }
    case BUFFER_F16: { uint16_t v = FloatToHalf(Arg_GetReal(value, 0)); std::memcpy(small, &v, 2); w = 2; break; }
    case BUFFER_F32: { float v = Arg_GetFloat(value, 0); std::memcpy(small, &v, 4); w = 4; break; }
    case BUFFER_F64: { double v = Arg_GetReal(value, 0); std::memcpy(small, &v, 8); w = 8; break; }
    case BUFFER_BOOL: small[0] = Arg_GetBool(value, 0) ? 1 : 0; w = 1; break;
    case BUFFER_U64: { int64_t v = RValue_ToInt64(value); std::memcpy(small, &v, 8); w = 8; break; }
    case BUFFER_STRING: case BUFFER_TEXT: {
        const char* text = Arg_GetString(value, 0);
        if (!text) return;
        bytes = (const uint8_t*)text;
        // A string is stored with its terminator and a text without: "ab" takes 3 bytes or 2.
        w = (int64_t)std::strlen(text) + (type == BUFFER_STRING ? 1 : 0);
        break;
    }
    }
    if (w <= 0) return;   // an empty text would never advance
    const int64_t bs = m_size;
    const bool wrap = m_type == BUFFER_KIND_WRAP;
    int64_t region = size < 0 ? bs : size;
    int64_t o = offset;
    if (wrap) {
        o = Buffer_Fold(o, bs);
    } else {
        // Outside a wrap buffer, a bad offset fills nothing and the region stops at the end: size
        // 16, offset 10 and size -1 leave 6 bytes.
        if (o < 0 || o >= bs) return;
        if (region > bs - o) region = bs - o;
    }
    // Stores n bytes (or zeros when src is null) at the unfolded offset at.
    auto put = [&](int64_t at, const uint8_t* src, int64_t n) {
        // Only the storage position is folded, so the caller's offset can keep rising past the
        // end. With size 8, four bytes at offset 6 go to 6, 7, 0 and 1.
        int64_t p = at % bs;
        while (n > 0) {
            const int64_t k = n < bs - p ? n : bs - p;
            if (src) { std::memcpy(m_data + p, src, (size_t)k); src += k; }
            else std::memset(m_data + p, 0, (size_t)k);
            NoteUsed(p + k);
            n -= k;
            p = (p + k) % bs;
        }
    };
    auto gap = [&](int64_t at, int64_t n) {
        if (n <= 0) return;
        if (clearGaps) put(at, nullptr, n);
        else NoteUsed((at % bs) + n);
    };
    int64_t c = 0;
    if (stride > 0) {
        // A value wider than the stride is cut to it, so copies never overlap. With w 4, stride 6
        // and region 16, values land at 0, 6 and 12, and the last has no gap after it.
        const int64_t vw = w < stride ? w : stride;
        while (c + vw <= region) {
            put(o, bytes, vw);
            const int64_t g = (stride - vw) < region - c - vw ? stride - vw : region - c - vw;
            gap(o + vw, g);
            o += stride;
            c += stride;
        }
        return;
    }
    const int64_t a = m_alignment;
    // Value and gap steps alternate, starting with a gap when the offset is unaligned. With
    // alignment 4, a one-byte value and region 8 from offset 0, values land at 0 and 4, and the
    // other bytes are gaps. A value that does not fit whole is not written.
    bool valueStep = (o % a == 0) && region >= w;
    for (;;) {
        if (valueStep) {
            if (region - c < w) break;
            put(o, bytes, w);
            o += w;
            c += w;
            valueStep = false;
        } else {
            // Rounds up to the next multiple of the alignment: with alignment 4, 5 becomes 8,
            // while 8 stays and gives an empty gap.
            const int64_t next = (o + a - 1) / a * a;
            int64_t g = next - o;
            if (g > region - c) g = region - c;
            gap(o, g);
            o += g;
            c += g;
            if (c + w > region) break;
            valueStep = true;
        }
    }
}

void Buffer_CopyStride(CBuffer* src, int64_t srcOffset, int64_t size, int64_t srcStride, int64_t count, CBuffer* dst,
                       int64_t dstOffset, int64_t dstStride)
{
    if (size <= 0 || count <= 0) return;
    // Negative offsets count back from the end, in buffers of any type: with size 10, both -3 and
    // -13 become 7.
    if (srcOffset < 0 && src->m_size) srcOffset = ((int64_t)src->m_size + srcOffset % src->m_size) % src->m_size;
    if (dstOffset < 0 && dst->m_size) dstOffset = ((int64_t)dst->m_size + dstOffset % dst->m_size) % dst->m_size;
    if (dst->m_type == BUFFER_KIND_GROW) {
        const int64_t last = dstOffset + (count - 1) * dstStride;
        // The farthest end is at the first or the last block, depending on the sign of the stride.
        // Offset 4, stride 8, count 3 and size 2 put the last block at 20, so 22 bytes are needed.
        const int64_t need = size + (dstOffset > last ? dstOffset : last);
        if (need > (int64_t)dst->m_size && need <= kBufferMaxSize) dst->Resize((int)need);
    }
    // Read after the resize, which may have changed the destination's size.
    const int64_t ss = src->m_size, ds = dst->m_size;
    const bool sw = src->m_type == BUFFER_KIND_WRAP, dw = dst->m_type == BUFFER_KIND_WRAP;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t sp = srcOffset + i * srcStride, dp = dstOffset + i * dstStride;
        // A block that lies wholly inside both buffers is copied in one go; only blocks that cross
        // an edge take the byte loop below.
        if (sp >= 0 && sp + size <= ss && dp >= 0 && dp + size <= ds) {
            std::memcpy(dst->m_data + dp, src->m_data + sp, (size_t)size);
            dst->NoteUsed(dp + size);
            continue;
        }
        for (int64_t k = 0; k < size; ++k) {
            int64_t s = sp + k, d = dp + k;
            if (s < 0 || s >= ss) {
                // Leaving a buffer that does not wrap ends the whole copy, not just this block;
                // bytes already stored stay.
                if (!sw || ss == 0) return;
                s %= ss;
                // The remainder keeps the sign of its left side: with size 8, -3 % 8 is -3, and
                // adding 8 gives 5.
                if (s < 0) s += ss;
            }
            if (d < 0 || d >= ds) {
                if (!dw || ds == 0) return;
                d %= ds;
                if (d < 0) d += ds;
            }
            dst->m_data[d] = src->m_data[s];
            dst->NoteUsed(d + 1);
        }
    }
}
