// Binary buffers. This holds the core of the buffer class: a block of bytes
// with a position, typed reads and writes of the buffer data types (little-
// endian, bounds-checked), seeking and growth. The buffer built-ins and the
// other buffer kinds build on it.
#pragma once
#include "Files/Script/Serialise.h"
#include <cstdint>

enum : int {
    BUFFER_KIND_FIXED = 0,
    BUFFER_KIND_GROW  = 1,   // grows when a write passes its end
    BUFFER_KIND_WRAP  = 2,
    BUFFER_KIND_FAST  = 3,
};

enum : int { BUFFER_SEEK_START = 0, BUFFER_SEEK_RELATIVE = 1, BUFFER_SEEK_END = 2 };

class CBuffer : public CBufferBase {
public:
    // size bytes (zero-filled), a kind of the list above, alignment 1 and up.
    CBuffer(int size, int kind, int alignment);
    // A fixed buffer holding a copy of bytes (reading outside data).
    CBuffer(const void* bytes, int size);
    ~CBuffer() override;
    CBuffer(const CBuffer&) = delete;
    CBuffer& operator=(const CBuffer&) = delete;

    int Write(int type, const RValue* value) override;
    int Read(int type) override;
    int64_t BytesLeft() const override { return (int64_t)m_used - m_position; }

    // Moves the position: from the start, relative, or from the end of the used data.
    void Seek(int base, int offset);
    int Position() const { return m_position; }
    int Size() const { return m_size; }       // bytes allocated
    int Used() const { return m_used; }       // bytes written (end of the data)
    const uint8_t* Data() const { return m_data; }

    uint8_t* m_data;
    int      m_size;
    int      m_used;
    int      m_position;
    int      m_kind;
    int      m_alignment;
private:
    bool Reserve(int64_t end);
    int  WriteBytes(const void* bytes, int64_t count);
};
