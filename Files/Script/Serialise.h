// Value serialisation: saved games store script values in a binary buffer.
//
// The stream of one value is the whole 32-bit kind word (written as u32, read
// back as s32), then by kind: a f64 for numbers and bools, a NUL-terminated
// string for strings, an s32 length and that many values for arrays, a u64 for
// pointers, int64s and typed references, an s32 for int32s; nothing for the
// other kinds (structs and other objects are not stored). The flags word is not
// stored.
//
// The buffer itself belongs to the buffer module (a rung above); the value
// layer sees it through this interface, which the buffer class implements.
#pragma once
#include "Files/Script/Value.h"

// Buffer data types.
enum : int {
    BUFFER_U8 = 1, BUFFER_S8 = 2, BUFFER_U16 = 3, BUFFER_S16 = 4, BUFFER_U32 = 5, BUFFER_S32 = 6,
    BUFFER_F16 = 7, BUFFER_F32 = 8, BUFFER_F64 = 9, BUFFER_BOOL = 10, BUFFER_STRING = 11,
    BUFFER_U64 = 12, BUFFER_TEXT = 13,
};

class CBufferBase {
public:
    virtual ~CBufferBase() = default;
    // Typed write of value as data type type: 0 on success.
    virtual int Write(int type, const RValue* value) = 0;
    // Typed read into the value register m_value: 0 on success; a read past
    // the end fails. A string without its NUL before the end of the data is
    // read up to that end and leaves the position one past it.
    virtual int Read(int type) = 0;
    // Bytes between the position and the end of the data (negative after a
    // string that ran into the end).
    virtual int64_t BytesLeft() const = 0;

    // A text as data type 11; a null text is written as the one-byte text 4.
    int WriteString(const char* text);
    // One data-type-11 string: an owned copy (memory manager), null when the read fails.
    char* ReadString();
    // One s32; 0 when the read fails (see LastReadFailed).
    int32_t ReadInt32();
    bool LastReadFailed() const { return m_readFailed; }
    // One number as data type type (s32, u32, f32, f64, ...): 0 on success.
    int WriteNumber(int type, double value);

    RValue m_value = RValue_Undefined();   // the value register of typed reads
protected:
    bool m_readFailed = false;
};

void RValue_Serialise(const RValue* value, CBufferBase* buffer);
// value must hold nothing that needs releasing. Returns false (after raising
// "Unable to read value - buffer data malformed or truncated") when the data is
// cut short or malformed; value is then undefined.
bool RValue_Deserialise(RValue* value, CBufferBase* buffer);

// A value record from outside the process (a saved file or buffer): a
// pointer comes back null, and the kinds whose record carries no payload of
// their own (objects, accessors, vectors, iterators, unknown words) come back
// undefined, with carriesNothing set. False as RValue_Deserialise.
bool RValue_DeserialiseForeign(RValue* value, CBufferBase* buffer, bool* carriesNothing = nullptr);

// Writes a record's fields: a number as a signed or unsigned 32-bit word or
// a 32-bit float, as SaveReader's S32, U32 and F32 read them back.
inline void SaveWrite_S32(CBufferBase* b, double v) { b->WriteNumber(BUFFER_S32, v); }
inline void SaveWrite_U32(CBufferBase* b, double v) { b->WriteNumber(BUFFER_U32, v); }
inline void SaveWrite_F32(CBufferBase* b, double v) { b->WriteNumber(BUFFER_F32, v); }

// Reads a record field by field. Every read is checked; the first failure
// sticks and the later reads give 0 or null, so a record is read through and
// its result checked once.
class SaveReader {
public:
    explicit SaveReader(CBufferBase* buffer) : m_buffer(buffer) {}
    int32_t  S32();
    int16_t  S16();
    uint32_t U32();
    float    F32();
    double   F64();
    bool     Flag() { return S32() > 0; }
    // An owned copy (memory manager), or null for the one-byte text 4 that
    // stands for no text; a text without its NUL before the end fails.
    char*    Text();
    // A count of records of at least minBytes each: fails when negative or
    // larger than what the rest of the data can hold.
    int32_t  Count(int minBytes);
    // A value record (RValue_DeserialiseForeign) into an empty value.
    bool     Value(RValue* value, bool* carriesNothing = nullptr);
    bool     Ok() const { return m_ok; }
    void     Fail() { m_ok = false; }
    CBufferBase* Buffer() const { return m_buffer; }

private:
    double Number(int type);
    CBufferBase* m_buffer;
    bool m_ok = true;
};

constexpr int SERIALISE_MAX_DEPTH = 256;   // array nesting accepted on reading
