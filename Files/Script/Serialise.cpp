// Value serialisation.
#include "Files/Script/Serialise.h"
#include "Files/Script/Args.h"
#include "Files/Script/Error.h"
#include "Platform/MemoryManager.h"
#include <algorithm>
#include <cstring>
#include <vector>

// Turns script values into a tagged byte stream and back, and reads saved records on top of that.
// Serialise and Deserialise recurse through arrays in the same order, so their two switches must
// agree on the payload of each kind. RValue_DeserialiseForeign filters the outcome for outside
// data, and SaveReader uses it for whole values and the buffer's typed reads for single fields.
// Those reads share the buffer's one value register, so a result has to be taken out before the
// next read.
int CBufferBase::WriteString(const char* text)
{
    static const char placeholder[2] = {4, 0};
    RValue v;
    // RValue_InitString sets the kind and the record but not the flags.
    v.flags = 0;
    RValue_InitString(&v, text ? text : placeholder);
    const int r = Write(BUFFER_STRING, &v);
    ValueFree(&v);
    return r;
}

char* CBufferBase::ReadString()
{
    // Set anew by each ReadString or ReadInt32, so LastReadFailed speaks only for the latest of
    // these; a direct Read leaves it alone.
    m_readFailed = Read(BUFFER_STRING) != 0;
    if (m_readFailed || (m_value.kind & VALUE_KIND_MASK) != VALUE_STRING) { m_readFailed = true; return nullptr; }
    // The copy has to be made before the register's string is released on the next line.
    char* copy = MemoryManager_StrDup(RValue_StringText(&m_value) ? RValue_StringText(&m_value) : "");
    ValueFree(&m_value);
    return copy;
}

int CBufferBase::WriteNumber(int type, double value)
{
    const RValue v = RValue_Number(value);
    return Write(type, &v);
}

int32_t CBufferBase::ReadInt32()
{
    m_readFailed = Read(BUFFER_S32) != 0;
    if (m_readFailed) return 0;
    // Saved and put back rather than cleared, so a suppression already in force outside this call
    // survives it.
    const bool saved = g_Errors.suppressed;
    g_Errors.suppressed = true;
    const int32_t v = Arg_GetInt32(&m_value, 0);
    g_Errors.suppressed = saved;
    ValueFree(&m_value);
    return v;
}

// ---------------------------------------------------------------------------
static void Serialise(const RValue* value, CBufferBase* buffer, std::vector<const ScriptArray*>& open)
{
    // A double holds every 32-bit word exactly, so the kind passes through a number value
    // unchanged.
    RValue word = RValue_Number((double)value->kind);
    buffer->Write(BUFFER_U32, &word);
    switch (value->kind) {   // the whole kind word: a word with high bits set is followed by nothing
    case VALUE_NUMBER: case VALUE_BOOL: {
        RValue d = RValue_Number(value->real);
        buffer->Write(BUFFER_F64, &d);
        break;
    }
    case VALUE_STRING:
        buffer->WriteString(RValue_StringText(value));
        break;
    case VALUE_ARRAY: {
        const ScriptArray* a = value->arr;
        // open holds only the arrays on the path from the root to here. An array met twice side by
        // side, as in [b, b], is no cycle: it is written out twice and reads back as two separate
        // arrays.
        const bool recursive = a && std::find(open.begin(), open.end(), a) != open.end();
        // A null array also gets length 0, so it reads back as an empty array.
        RValue length = RValue_Number((a && !recursive) ? a->length : 0);
        buffer->Write(BUFFER_S32, &length);
        if (recursive) {
            // An array that contains itself cannot be stored; it is written
            // empty so the stream stays readable.
            Error_Raise("Unable to save value - array contains itself");
            break;
        }
        if (!a) break;
        open.push_back(a);
        for (int i = 0; i < a->length; ++i) Serialise(&a->elements[i], buffer, open);
        open.pop_back();
        break;
    }
    case VALUE_PTR: case VALUE_INT64: case VALUE_REF: {
        // Carried as an int64 because a double would round values beyond 2^53.
        RValue bits = RValue_Int64(value->i64);
        buffer->Write(BUFFER_U64, &bits);
        break;
    }
    case VALUE_INT32: {
        RValue i = RValue_Number(value->i32);
        buffer->Write(BUFFER_S32, &i);
        break;
    }
    default:
        break;
    }
}

void RValue_Serialise(const RValue* value, CBufferBase* buffer)
{
    std::vector<const ScriptArray*> open;
    Serialise(value, buffer, open);
}

static bool ReadRegister(CBufferBase* buffer, int type, RValue* out)
{
    if (buffer->Read(type) != 0) return false;
    *out = buffer->m_value;   // numbers only: nothing counted moves
    buffer->m_value = RValue_Undefined();
    return true;
}

static bool Deserialise(RValue* value, CBufferBase* buffer, int depth)
{
    // Cleared first so that a kind without payload comes back with zero bits instead of what the
    // caller had there.
    value->i64 = 0;
    const int32_t word = buffer->ReadInt32();
    if (buffer->LastReadFailed()) { value->kind = VALUE_UNDEFINED; return false; }
    value->kind = (uint32_t)word;
    // The unsigned compare also catches negative words: -1 becomes 4294967295. Such a word is kept
    // as the kind, consumes nothing more and counts as success here.
    if ((uint32_t)word > 15) return true;
    RValue r;
    switch (word) {
    case VALUE_NUMBER: case VALUE_BOOL:
        if (!ReadRegister(buffer, BUFFER_F64, &r)) break;
        value->real = r.real;
        return true;
    case VALUE_STRING: {
        char* text = buffer->ReadString();
        if (!text) break;
        // A text that ran into the end of the data had no NUL: cut short.
        if (buffer->BytesLeft() < 0) { MemMgr_Free(text); break; }
        const uint32_t flags = value->flags;
        value->kind = VALUE_UNDEFINED;
        RValue_InitString(value, text);
        value->flags = flags;
        MemMgr_Free(text);
        return true;
    }
    case VALUE_ARRAY: {
        // Bounds the recursion on hostile nesting: the outermost array has depth 0, so 256 nested
        // arrays pass and the 257th fails.
        if (depth >= SERIALISE_MAX_DEPTH) break;
        // With 40 bytes left after the length, at most 10 elements are accepted.
        const int32_t length = buffer->ReadInt32();
        // Every element takes at least its 4-byte kind word: a count larger
        // than what is left cannot be right, and is refused before allocating.
        if (buffer->LastReadFailed() || length < 0 || (int64_t)length > buffer->BytesLeft() / 4) break;
        ScriptArray* a = Array_Create();
        if (!a) break;
        value->arr = a;
        if (length > 0) {
            if (!Array_Reserve(a, length)) { value->arr = nullptr; break; }
            a->length = length;
            for (int i = 0; i < length; ++i) {
                // A failed element fails its array, and so each enclosing one up to the root.
                if (!Deserialise(&a->elements[i], buffer, depth + 1)) {
                    a->length = i + 1;
                    value->arr = nullptr;
                    value->kind = VALUE_UNDEFINED;
                    return false;
                }
            }
        }
        return true;
    }
    case VALUE_PTR: case VALUE_INT64: case VALUE_REF:
        if (!ReadRegister(buffer, BUFFER_U64, &r)) break;
        value->i64 = r.i64;
        // A pointer read from outside bytes never owns what it points to.
        if (word == VALUE_PTR) value->flags &= ~VALUE_FLAG_OWNED;
        return true;
    case VALUE_INT32: {
        const int32_t i = buffer->ReadInt32();
        if (buffer->LastReadFailed()) break;
        value->i32 = i;
        return true;
    }
    default:
        return true;
    }
    // Shared failure exit: a case that breaks out of the switch ends here, leaving an undefined
    // value with no payload.
    value->i64 = 0;
    value->kind = VALUE_UNDEFINED;
    return false;
}

bool RValue_Deserialise(RValue* value, CBufferBase* buffer)
{
    if (Deserialise(value, buffer, 0)) return true;
    // Raised here and not in the recursion, so a bad value gives one error however deep the fault
    // lies.
    Error_Raise("Unable to read value - buffer data malformed or truncated");
    return false;
}

bool RValue_DeserialiseForeign(RValue* value, CBufferBase* buffer, bool* carriesNothing)
{
    if (carriesNothing) *carriesNothing = false;
    if (!RValue_Deserialise(value, buffer)) return false;
    // Compares the whole kind word, so a known kind with high bits set falls to the default.
    switch (value->kind) {
    case VALUE_NUMBER: case VALUE_STRING: case VALUE_ARRAY: case VALUE_UNDEFINED: case VALUE_INT32:
    case VALUE_INT64: case VALUE_NULL: case VALUE_BOOL: case VALUE_REF: case VALUE_UNSET:
        return true;
    case VALUE_PTR:
        // An address from another process means nothing here.
        value->ptr = nullptr;
        return true;
    default:
        value->i64 = 0;
        value->kind = VALUE_UNDEFINED;
        // Still a success: the kind word was consumed and the stream stands at the next record.
        if (carriesNothing) *carriesNothing = true;
        return true;
    }
}

// ---------------------------------------------------------------------------
double SaveReader::Number(int type)
{
    if (!m_ok) return 0;
    double d = 0;
    // A reference to the register, so it shows what the Read on the next line puts there.
    const RValue& v = m_buffer->m_value;
    const bool read = m_buffer->Read(type) == 0;
    switch (v.kind & VALUE_KIND_MASK) {
    case VALUE_NUMBER: d = v.real; break;
    case VALUE_INT32: d = v.i32; break;
    case VALUE_INT64: d = double(v.i64); break;
    // A register holding anything but a number fails the reader, even if the read itself
    // succeeded.
    default: m_ok = false; break;
    }
    ValueFree(&m_buffer->m_value);
    if (!read) m_ok = false;
    return m_ok ? d : 0;
}

int32_t SaveReader::S32() { return (int32_t)Number(BUFFER_S32); }
int16_t SaveReader::S16() { return (int16_t)Number(BUFFER_S16); }
uint32_t SaveReader::U32() { return (uint32_t)Number(BUFFER_U32); }
float SaveReader::F32() { return (float)Number(BUFFER_F32); }
double SaveReader::F64() { return Number(BUFFER_F64); }

char* SaveReader::Text()
{
    if (!m_ok) return nullptr;
    char* text = m_buffer->ReadString();
    if (!text || m_buffer->BytesLeft() < 0) {
        MemMgr_Free(text);
        m_ok = false;
        return nullptr;
    }
    // This null leaves m_ok true, so callers tell "no text" from a failure by Ok().
    if (text[0] == 4 && text[1] == 0) {
        MemMgr_Free(text);
        return nullptr;
    }
    return text;
}

int32_t SaveReader::Count(int minBytes)
{
    const int32_t n = S32();
    if (!m_ok) return 0;
    // Widened before multiplying, since a large count times minBytes can exceed 32 bits. With 100
    // bytes left and minBytes 12, 8 records (96 bytes) pass and 9 (108) fail.
    if (n < 0 || (int64_t)n * minBytes > m_buffer->BytesLeft()) {
        m_ok = false;
        return 0;
    }
    return n;
}

bool SaveReader::Value(RValue* value, bool* carriesNothing)
{
    *value = RValue_Undefined();
    // carriesNothing is not written on this path, so the caller must initialise it.
    if (!m_ok) return false;
    if (!RValue_DeserialiseForeign(value, m_buffer, carriesNothing)) m_ok = false;
    return m_ok;
}
