// Binary buffers: the one byte-block object that saved games, networking,
// zip archives, recordings and scripts share, the table that names script
// buffers by id, and the operations other modules call on them.
//
// A buffer is a block with a size, a type deciding what happens at its end
// (refuse, grow or wrap), an alignment that typed accesses respect, a
// read/write position and a used size (the high-water mark of bytes written).
// Values are little-endian and unaligned in memory.
#pragma once
#include "Files/Script/Script.h"
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

enum : int {
    BUFFER_KIND_FIXED   = 0,
    BUFFER_KIND_GROW    = 1,   // grows when a write passes its end
    BUFFER_KIND_WRAP    = 2,   // positions continue at offset 0
    BUFFER_KIND_FAST    = 3,   // fixed, unsigned 8-bit access only
    BUFFER_KIND_VBUFFER = 4,   // behaves as fixed
};

enum : int { BUFFER_SEEK_START = 0, BUFFER_SEEK_RELATIVE = 1, BUFFER_SEEK_END = 2 };

// Result codes of the typed operations.
enum : int { BUFFER_OK = 0, BUFFER_FAILED = -1, BUFFER_NO_ROOM = -2, BUFFER_BAD_TYPE = -4 };

constexpr int64_t kBufferMaxSize = 0x7FFFFFFF;

// An offset of a wrapping region of size bytes (size > 0) folded into
// [0, size).
inline int64_t Buffer_Fold(int64_t offset, int64_t size)
{
    const int64_t r = offset % size;
    return r < 0 ? r + size : r;
}

// Width in the block of data types 1..10 and 12; 0 for strings and others.
int BufferDataType_Size(int type);

// 16-bit floats: HalfToFloat is exact; FloatToHalf rounds ties away from zero
// and truncates denormals.
uint32_t HalfToFloat(uint16_t half);
uint16_t FloatToHalf(double value);

// Widths of the data types a typed write stores straight from a number: the
// fixed-width types whose conversion needs no call (not f16 or u64).
constexpr uint8_t kBufferDirectWidth[14] = {0, 1, 1, 2, 2, 4, 4, 0, 4, 8, 1, 0, 0, 0};

inline bool Buffer_IsNumber(const RValue* value) { return (value->kind & VALUE_KIND_MASK) == VALUE_NUMBER; }

// A number stored as a data type of kBufferDirectWidth: what the argument
// readers make of a number, behind one dispatch.
inline void Buffer_StoreDirectNumber(int type, double d, uint8_t* to)
{
    auto put = [to](auto v) { std::memcpy(to, &v, sizeof v); };
    if (type == BUFFER_U8) [[likely]] {   // the commonest, ahead of the table jump
        *to = (uint8_t)Number_TruncToInt64(d);
        return;
    }
    switch (type) {
    case BUFFER_S8: *to = (uint8_t)Number_TruncToInt64(d); break;
    case BUFFER_BOOL: *to = d > 0.5 ? 1 : 0; break;
    case BUFFER_U16: put((uint16_t)Number_ToUInt32(d)); break;
    case BUFFER_S16: put((uint16_t)Number_TruncToInt64(d)); break;
    case BUFFER_U32: put(Number_ToUInt32(d)); break;
    case BUFFER_S32: put((uint32_t)Number_TruncToInt64(d)); break;
    case BUFFER_F32: put((float)d); break;
    case BUFFER_F64: put(d); break;
    default: break;
    }
}

class CBuffer : public CBufferBase {
public:
    // size bytes (zero-filled), a buffer type, alignment rounded up to a power
    // of two in 1..1024.
    CBuffer(int size, int type, int alignment);
    // A fixed buffer of alignment 1 holding a copy of the bytes (used = size).
    CBuffer(const void* bytes, int size);
    ~CBuffer() override;
    CBuffer(const CBuffer&) = delete;
    CBuffer& operator=(const CBuffer&) = delete;

    // Makes this (empty) buffer a buffer over memory: not re-aligned; the
    // buffer releases it when owner is set.
    void InitFromMemory(void* memory, int size, int type, int alignment, bool owner);

    // Typed access; results 0, -1, -2 or -4 (see the enum above). A read past
    // the end gives the number -3.0.
    // A number of a fixed-width type landing before the end is stored here,
    // inline in the caller: no growth, no wrap, no conversion beyond the
    // number's own. Everything else takes WriteAny.
    int Write(int type, const RValue* value) override
    {
        if (Buffer_IsNumber(value) && (unsigned)type < sizeof kBufferDirectWidth) [[likely]] {
            const uint64_t width = kBufferDirectWidth[type];
            // Aligned as AlignPosition does; an aligned position (the usual
            // case) costs one predicted branch.
            uint64_t p = m_position;
            const uint64_t a1 = m_alignment - 1, w = m_wrapOffset;
            if ((p + w) & a1) p = ((p + w + a1) & ~a1) - w;
            if (width && p + width < m_size) [[likely]] {
                // The members are read before the store: a byte store may
                // alias anything, and reading after it would reload them.
                const uint32_t end = (uint32_t)(p + width), used = m_used;
                Buffer_StoreDirectNumber(type, value->real, m_data + p);
                m_position = end;
                if (end > used) m_used = end;
                return BUFFER_OK;
            }
        }
        return WriteAny(type, value);
    }
    virtual int Read(int type, RValue* out);
    int Read(int type) override;
    // Raw block append of data type 1 only, no alignment, no wrap.
    virtual int WriteBlock(int type, const void* bytes, int length);
    virtual int Seek(int base, int offset);
    virtual void Peek(int offset, int type, RValue* out);
    virtual void Poke(int offset, int type, const RValue* value);
    virtual void Resize(int newSize);
    // Copies into another buffer; see Buffer_CopyRegion.
    virtual void Copy(int sourceOffset, int size, CBuffer* destination, int destinationOffset, bool onlyUsed);

    // File I/O (BufferFile.cpp).
    virtual bool Save(const char* name, int offset, int size);
    virtual bool Load(const char* name, int sourceOffset, int sourceSize, int destinationOffset);
    // Digests, encodings, compression and fills (BufferCodec.cpp).
    virtual void Base64Encode(RValue* out, int offset, int size);
    virtual bool Base64Decode(const char* text, int offset, int size);
    virtual void MD5(RValue* out, int offset, int size);
    virtual void SHA1(RValue* out, int offset, int size);
    virtual void CRC32(RValue* out, int offset, int size);
    virtual void Fill(int offset, int size, int type, const RValue* value, int stride, bool clearGaps);
    // A new memory-manager block, or null; the caller owns it.
    virtual uint8_t* Compress(int offset, int size, int* outLength);
    virtual uint8_t* Decompress(int* outLength);
    // Surface transfers (BufferSurface.cpp).
    virtual void GetSurface(int surface);
    virtual bool GetSurfaceDepth(int surface);
    virtual void SetSurface(int surface, int offset);
    virtual bool SetSurfaceDepth(int surface, int offset);

    // Raw copies at the position, without alignment; bytes moved.
    int WriteBytes(const void* memory, int elementSize, int count);
    int ReadBytes(void* memory, int count);

    int64_t BytesLeft() const override { return (int64_t)m_used - (int64_t)m_position; }

    int Position() const { return (int)m_position; }
    int Size() const { return (int)m_size; }
    int Used() const { return (int)m_used; }
    int Type() const { return (int)m_type; }
    int Alignment() const { return (int)m_alignment; }
    const uint8_t* Data() const { return m_data; }
    uint8_t* Data() { return m_data; }
    // Raises the used size to end (never above the size).
    void NoteUsed(int64_t end)
    {
        if (end > (int64_t)m_used) m_used = (uint32_t)(end < (int64_t)m_size ? end : (int64_t)m_size);
    }

    uint8_t* m_block = nullptr;
    uint32_t m_allocSize = 0;
    uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
    uint32_t m_alignment = 1;
    uint32_t m_type = BUFFER_KIND_FIXED;
    uint32_t m_position = 0;
    uint32_t m_used = 0;
    uint32_t m_wrapOffset = 0;   // stream phase of a wrap buffer, modulo the alignment
    bool     m_owner = true;
    std::atomic<int32_t> m_refCount{0};

protected:
    bool IsWrap() const { return m_type == BUFFER_KIND_WRAP && m_size > 0; }
    // Aligns the position for a typed access; false when it lies at or past
    // the end of a buffer that does not wrap.
    void AlignPosition();
    // Write's general path: any value, growth, wrapping (out of line, so the
    // common case in Write stays a leaf).
    __attribute__((noinline)) int WriteAny(int type, const RValue* value);
    // Resizes to hold end bytes by doubling (typed writes); false past the cap.
    int GrowFor(int64_t end);
    void FreeBlock();
};

// Fast buffers: unsigned 8-bit access only, no alignment, wrap or growth.
class CFastBuffer : public CBuffer {
public:
    CFastBuffer(int size, int alignment) : CBuffer(size, BUFFER_KIND_FAST, alignment) {}
    int Write(int type, const RValue* value) override;
    int Read(int type, RValue* out) override;
    void Peek(int offset, int type, RValue* out) override;
    void Poke(int offset, int type, const RValue* value) override;
};

// Region copy into a buffer from any memory; the end offset in the
// destination, or -1.
int Buffer_CopyRegion(CBuffer* destination, const uint8_t* source, int sourceLength, int sourceOffset, int count,
                      int destinationOffset, bool mayGrow, bool destinationWraps, bool sourceWraps);

// CRC-32 step over the runtime's table (reflected 0xEDB88320, no inversion).
uint32_t Buffer_Crc32Update(uint32_t crc, const uint8_t* bytes, size_t length);
// The strided copy of buffer_copy_stride (arguments already checked).
void Buffer_CopyStride(CBuffer* source, int64_t sourceOffset, int64_t size, int64_t sourceStride, int64_t count,
                       CBuffer* destination, int64_t destinationOffset, int64_t destinationStride);

// ---------------------------------------------------------------------------
// The buffer table: ids are indices; the lowest free id is reused. Creation
// and deletion are safe from any thread (the table lock); lookups on the main
// thread take no lock.
CBuffer* Buffer_Create(int size, int type, int alignment, int* outId);   // raises for an unknown type
// Gives the buffer the lowest free id; when the table cannot grow the buffer
// is deleted and the result is -1.
int      Buffer_Add(CBuffer* buffer);
int      Buffer_CreateFromMemory(void* memory, int size, bool owner, int type, int alignment);
CBuffer* Buffer_Get(int id);           // null for a free or out-of-range id
int      Buffer_TableCount();
void     Buffer_Free(int id);          // native owners: ignores the reference count
void     Buffer_FreeAll();             // waits for zip jobs in flight
// Script deletion: refuses (runtime error) while the count is above 0.
void     Buffer_DeleteChecked(int id);
void     Buffer_AddRef(int id);
void     Buffer_Release(int id);       // below zero prints a line
// Zip and unzip jobs in flight: Buffer_FreeAll waits for them.
void     Buffer_JobBegin();
void     Buffer_JobEnd();

void Buffers_InitFunctions();

// ---------------------------------------------------------------------------
// What surface and vertex-buffer transfers ask of the graphics module, which
// registers the table at start-up. Without a table no surface or vertex
// buffer exists.
struct BufferSurfaceInfo {
    int width = 0, height = 0;          // the application surface's current size for it
    void* colour = nullptr;             // GPU textures, null when missing
    void* depth = nullptr;
    bool colourFallback = false;        // the texture stands in with the fallback
    bool depthFallback = false;
    int colourBytesPerPixel = 4;
    int depthBytesPerPixel = 4;
};
struct BufferVertexInfo {
    const uint8_t* data = nullptr;
    int count = 0;
    int format = -1;                    // -1: none
    int stride = 0;                     // 0: the format is not found
    bool frozen = false;
};
struct BufferGraphicsOps {
    bool (*surfaceInfo)(int surface, BufferSurfaceInfo* out);            // false: no such surface
    // Rows top to bottom without padding (caller frees with free), or null.
    uint8_t* (*readPixels)(void* texture, bool depth, int width, int height);
    bool (*writePixels)(void* texture, bool depth, const uint8_t* pixels, int width, int height);
    void (*clearFirstUse)(void* texture);                                 // keeps uploaded contents
    bool (*vertexBuffer)(int id, BufferVertexInfo* out);                  // false: no such vertex buffer
};
void Buffer_SetGraphicsOps(const BufferGraphicsOps* ops);
