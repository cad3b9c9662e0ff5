// The memory stream: growth, strings and the hex text form.
#include "Files/IO/MemoryStream.h"
#include "Platform/MemoryManager.h"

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

int64_t CMemoryStream::Reserve(int64_t n)
{
    if (n < 0) return 0;
    if (capacity - position >= n) return n;
    if (borrowed) return 0;
    int64_t need = position + n;
    int64_t grown = capacity > INT64_MAX / 2 ? INT64_MAX : capacity * 2;
    if (grown < need) grown = need;
    uint8_t* p = static_cast<uint8_t*>(MemMgr_Realloc(data, uint64_t(grown)));   // new bytes zero-filled
    if (!p) return 0;
    data = p;
    capacity = grown;
    return n;
}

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
    int64_t take = Remaining() < count ? Remaining() : count;
    char* text = static_cast<char*>(MemMgr_Alloc(uint64_t(take) + 1));   // zero-filled: NUL-terminated
    if (!text) return nullptr;
    if (take > 0) std::memcpy(text, data + position, size_t(take));
    position += take;
    return text;
}

char* CMemoryStream::ToHex() const
{
    if (position <= 0) return nullptr;
    static const char kDigits[] = "0123456789ABCDEF";
    char* text = static_cast<char*>(MemMgr_AllocNoClear(uint64_t(position) * 2 + 1));
    if (!text) return nullptr;
    for (int64_t i = 0; i < position; ++i) {
        text[2 * i] = kDigits[data[i] >> 4];
        text[2 * i + 1] = kDigits[data[i] & 15];
    }
    text[position * 2] = 0;
    return text;
}

static inline int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

void CMemoryStream::FromHex(const char* text)
{
    if (!text || !*text) return;
    int64_t pairs = 0;
    while (HexDigit(text[2 * pairs]) >= 0 && HexDigit(text[2 * pairs + 1]) >= 0) ++pairs;
    FreeData();
    borrowed = false;
    position = 0;
    if (pairs == 0) return;
    data = static_cast<uint8_t*>(MemMgr_AllocNoClear(uint64_t(pairs)));
    if (!data) return;
    capacity = pairs;
    for (int64_t i = 0; i < pairs; ++i)
        data[i] = uint8_t(HexDigit(text[2 * i]) << 4 | HexDigit(text[2 * i + 1]));
}

// ---------------------------------------------------------------------------
// Inflating zlib data: fixed 16 KB steps of input and output, allocations
// through the memory manager.
#include "Files/Host/Log.h"
#include <zlib.h>

namespace {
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
    int result = Z_DATA_ERROR;
    for (;;) {
        const int64_t take = Remaining() < kChunk ? Remaining() : kChunk;
        if (take <= 0) break;   // the input ended before the compressed data did
        z.next_in = data + position;
        z.avail_in = uInt(take);
        position += take;
        int r = Z_OK;
        do {
            z.next_out = out;
            z.avail_out = uInt(kChunk);
            r = inflate(&z, Z_NO_FLUSH);
            if (r == Z_NEED_DICT) r = Z_DATA_ERROR;
            if (r == Z_DATA_ERROR || r == Z_MEM_ERROR || r == Z_STREAM_ERROR) break;
            const int64_t produced = kChunk - int64_t(z.avail_out);
            if (produced > 0 && destination->Write(out, produced) != produced) {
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
        input.borrowed = true;
        input.data = source->data + source->position;
        input.capacity = n;
        source->position += n;
    } else {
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
    result->position = 0;
    return result;
}
