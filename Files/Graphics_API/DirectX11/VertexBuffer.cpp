// Vertex buffers: the table, the vertex builder in its two forms (validating
// handlers that track which elements of the current vertex are written, and
// fast handlers that write in declaration order), submission through the
// vertex batch or from a frozen GPU buffer, copies from buffers and from
// other vertex buffers, and what buffer transfers read of vertex buffers.
//
// Every size, offset and count from scripts and buffers is computed in 64
// bits; the data never exceeds 0x7FFFFFFF bytes.
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"
#include "Files/Host/Host.h"
#include "Files/IO/Files.h"
#include "Files/Script/Script.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#define VERTEX_HANDLER(name)                                                                                         \
    void name([[maybe_unused]] RValue& result, [[maybe_unused]] CInstance* self, [[maybe_unused]] CInstance* other, \
              [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

namespace {
constexpr int64_t kMaxBytes = 0x7FFFFFFF;
// One batch reservation holds less than this many bytes and vertices.
constexpr int64_t kRunBytes = 0x90000, kRunVertices = 0x4000;

struct VertexBuffer {
    uint8_t* data = nullptr;            // null once frozen
    uint32_t capacity = 0;
    // Validating builder: the current vertex's offset; fast builder: the
    // next element's; after building, the bytes holding vertices.
    uint32_t writeOffset = 0;
    int32_t elementsWritten = 0;        // fast builder, in the current vertex
    int32_t elementsPerVertex = 0;
    uint32_t writtenBits = 0;           // validating builder, in the current vertex
    int32_t vertexCount = 0;
    bool frozen = false;
    int32_t buildingFormat = -1;        // between vertex_begin and vertex_end
    int32_t contentFormat = -1;         // the format the data is in
    // The building format's record for the fast writers; null when not
    // building (or the format was deleted).
    const VertexFormatInfo* cachedFormat = nullptr;
    GPUVertexBuffer* gpu = nullptr;     // a frozen buffer's vertices
};

struct VertexState {
    std::vector<VertexBuffer*> table;   // empty slots are null
};
VertexState s_v;

VertexBuffer* slot(int64_t index)
{
    return index >= 0 && uint64_t(index) < s_v.table.size() ? s_v.table[size_t(index)] : nullptr;
}

// The vertex buffer argument: a typed reference or a number.
inline int32_t bufferIndex(const RValue* args, int i)
{
    const RValue& a = args[i];
    if ((a.kind & VALUE_KIND_MASK) == VALUE_REF && RValue_RefTag(&a) == REFTAG_VERTEX_BUFFER) return RValue_RefIndex(&a);
    return Arg_GetRefIndex(args, i, REFTAG_VERTEX_BUFFER);
}

inline float floatArg(const RValue* args, int i)
{
    return (args[i].kind & VALUE_KIND_MASK) == VALUE_NUMBER ? float(args[i].real) : Arg_GetFloat(args, i);
}

inline uint32_t uintArg(const RValue* args, int i)
{
    return (args[i].kind & VALUE_KIND_MASK) == VALUE_NUMBER ? Number_ToUInt32(args[i].real) : Arg_GetUInt32(args, i);
}

bool raiseMemory(int64_t bytes)
{
    Error_Raise("Memory allocation failed: Attempting to allocate %llu bytes\n", static_cast<unsigned long long>(bytes));
    return false;
}

// The data resized to exactly bytes; new bytes read as zero.
bool resize(VertexBuffer* b, int64_t bytes)
{
    if (bytes < 0 || bytes > kMaxBytes) return raiseMemory(bytes);
    uint8_t* data = static_cast<uint8_t*>(std::realloc(b->data, size_t(std::max<int64_t>(bytes, 1))));
    if (!data) return raiseMemory(bytes);
    if (bytes > int64_t(b->capacity)) std::memset(data + b->capacity, 0, size_t(bytes - b->capacity));
    b->data = data;
    b->capacity = uint32_t(bytes);
    return true;
}

// The builder's growth: to capacity + capacity / 2 + stride, at least to
// needed bytes, at most to the largest size when needed fits it.
bool grow(VertexBuffer* b, int64_t stride, int64_t needed)
{
    int64_t want = int64_t(b->capacity) + b->capacity / 2 + stride;
    if (want < needed) want = needed;
    if (want > kMaxBytes && needed <= kMaxBytes) want = kMaxBytes;
    return resize(b, want);
}

void freeBuffer(VertexBuffer* b)
{
    std::free(b->data);
    GPUVertexBuffer_Delete(b->gpu);
    delete b;
}

// A new buffer of size bytes in the first empty slot (the table grows to 32
// slots, then doubles); -1 when the data cannot be allocated.
int32_t create(int64_t size)
{
    VertexBuffer* b = new VertexBuffer;
    if (size > 0 && !resize(b, size)) {
        freeBuffer(b);
        return -1;
    }
    auto free = std::find(s_v.table.begin(), s_v.table.end(), nullptr);
    if (free == s_v.table.end()) {
        const size_t old = s_v.table.size();
        s_v.table.resize(old ? old * 2 : 32, nullptr);
        free = s_v.table.begin() + ptrdiff_t(old);
    }
    *free = b;
    return int32_t(free - s_v.table.begin());
}

// After a copy into the buffer: ready to draw in format f, end bytes written.
void finishCopy(VertexBuffer* b, const VertexFormatInfo* f, int64_t end)
{
    b->writtenBits = 0;
    b->buildingFormat = -1;
    b->contentFormat = int32_t(f->id);
    b->writeOffset = uint32_t(std::max<int64_t>(b->writeOffset, end));
    b->elementsWritten = 0;
    if (f->stride > 0) b->vertexCount = int32_t(std::max<int64_t>(b->vertexCount, end / f->stride));
    b->elementsPerVertex = int32_t(f->elements.size());
    b->cachedFormat = nullptr;
}

// ---- the validating builder -------------------------------------------------------

// The format being built: the record vertex_begin kept while it lives (a
// deleted format's record is forgotten, and the look-up then finds none).
inline const VertexFormatInfo* buildingFormat(const VertexBuffer* b)
{
    return b->cachedFormat ? b->cachedFormat : VertexFormat_Find(uint32_t(b->buildingFormat));
}

VertexBuffer* checkWrite(RValue& result, int argc, const RValue* args, int expected)
{
    result = RValue_Number(0);
    if (argc != expected) {
        Error_Raise("VERTEX BUILDER: Illegal argument count");
        return nullptr;
    }
    VertexBuffer* b = slot(bufferIndex(args, 0));
    if (!b || b->frozen) {
        Error_Raise("VERTEX BUILDER: Illegal vertex buffer specified.");
        return nullptr;
    }
    if (b->buildingFormat == -1) {
        Error_Raise("VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
        return nullptr;
    }
    if (b->writtenBits == 0) {
        // A deleted format is refused when the element is looked up.
        const VertexFormatInfo* f = buildingFormat(b);
        const int64_t end = f ? int64_t(b->writeOffset) + f->stride : 0;
        if (end > int64_t(b->capacity) && !grow(b, f->stride, end)) return nullptr;
    }
    return b;
}

// The first unwritten element of the type (and usage, when not 0) in the
// building format; the vertex completes when every element is written. A
// name makes elements written before earlier ones warn.
uint8_t* locate(VertexBuffer* b, int32_t usage, int32_t type, const char* name)
{
    const VertexFormatInfo* f = buildingFormat(b);
    if (!f) {
        Error_Raise("VERTEX BUILDER: vertex format invalid\n\n");
        return nullptr;
    }
    const VertexElement* hit = nullptr;
    bool matched = false;
    // Element i holds bit i: the first element not yet written is the one a
    // builder writing in format order asks for.
    if (const uint32_t open = f->elementMask & ~b->writtenBits) {
        const VertexElement& next = f->elements[size_t(__builtin_ctz(open))];
        if (next.type == type && (usage == 0 || next.usage == usage)) hit = &next;
    }
    for (size_t i = 0; !hit && i < f->elements.size(); ++i) {
        const VertexElement& e = f->elements[i];
        if (e.type != type || (usage != 0 && e.usage != usage)) continue;
        matched = true;
        if (!(e.bit & b->writtenBits)) hit = &e;
    }
    if (!hit) {
        Error_Raise(matched ? "VERTEX BUILDER: element already written, must write the whole vertex first\n\n"
                            : "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
        return nullptr;
    }
    b->writtenBits |= hit->bit;
    // Elements before this one in the format all written: nothing to warn of.
    if (name && (b->writtenBits & (hit->bit - 1)) != hit->bit - 1)
        for (uint32_t bit = 1; bit < hit->bit; bit <<= 1)
            if (!(b->writtenBits & bit))
                ReleaseConsole.Output("warning - %s - vertex buffer is being filled out of order, should be filled in same order as format declaration\n", name);
    uint8_t* at = b->data + b->writeOffset + hit->offset;
    if (b->writtenBits == f->elementMask) {
        b->writtenBits = 0;
        ++b->vertexCount;
        b->writeOffset += uint32_t(f->stride);
    }
    return at;
}

// ---- the fast builder -------------------------------------------------------------

// A buffer the fast writers cannot write: the validating texts.
__attribute__((noinline, cold)) uint8_t* refuseFast(const VertexBuffer* b)
{
    if (!b || b->frozen) Error_Raise("VERTEX BUILDER: Illegal vertex buffer specified.");
    else if (b->buildingFormat == -1) Error_Raise("VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
    else Error_Raise("VERTEX BUILDER: vertex format invalid\n\n");
    return nullptr;
}

// Room for size more bytes: the whole vertex at its first element, as the
// validating builder grows, and always the bytes this element writes.
__attribute__((noinline)) bool growFast(VertexBuffer* b, int64_t size)
{
    const int64_t stride = b->cachedFormat->stride, at = b->writeOffset;
    if (b->elementsWritten == 0 && at + stride > int64_t(b->capacity) && !grow(b, stride, at + stride)) return false;
    return at + size <= int64_t(b->capacity) || grow(b, stride, at + size);
}

// Where a fast writer puts its size bytes; advances the builder.
template <int Size>
inline uint8_t* fastElement(const RValue* args)
{
    const int32_t index = bufferIndex(args, 0);
    VertexBuffer* b = uint32_t(index) < s_v.table.size() ? s_v.table[size_t(index)] : nullptr;
    if (__builtin_expect(!b || !b->cachedFormat, 0)) return refuseFast(b);
    if (__builtin_expect(uint64_t(b->writeOffset) + uint64_t(b->cachedFormat->stride) + Size > b->capacity, 0) && !growFast(b, Size))
        return nullptr;
    uint8_t* at = b->data + b->writeOffset;
    b->writeOffset += Size;
    if (++b->elementsWritten >= b->elementsPerVertex) {
        b->elementsWritten = 0;
        ++b->vertexCount;
    }
    return at;
}

// ---- element values ---------------------------------------------------------------
// Each writer reads its values before it touches the buffer, so an argument
// error leaves the vertex as it was.

enum class Values { Floats, Colour, Argb, Ubytes };

template <Values V, int N>
struct ElementValues {
    uint32_t words[4];
    explicit ElementValues(const RValue* args)
    {
        if constexpr (V == Values::Floats)
            for (int i = 0; i < N; ++i) {
                const float f = floatArg(args, 1 + i);
                std::memcpy(&words[i], &f, 4);
            }
        else if constexpr (V == Values::Colour) words[0] = Draw_ColourWithAlpha(uintArg(args, 1), floatArg(args, 2));
        else if constexpr (V == Values::Argb) words[0] = uintArg(args, 1);
        else {
            uint8_t bytes[4];
            for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(uintArg(args, 1 + i));
            std::memcpy(words, bytes, 4);
        }
    }
    static constexpr int kBytes = V == Values::Floats ? 4 * N : 4;
    void Store(uint8_t* at) const { std::memcpy(at, words, kBytes); }
};

// One writer: its name, argument count, values, and the element it fills
// (usage 0: the first unwritten element of the type, whatever its usage).
template <Values V, int N, int Argc, int Usage, int Type>
struct Writer {
    using Element = ElementValues<V, N>;
    static void Validating(const char* name, RValue& result, int argc, const RValue* args)
    {
        VertexBuffer* b = checkWrite(result, argc, args, Argc);
        if (!b) return;
        const Element values(args);
        if (uint8_t* at = locate(b, Usage, Type, Usage ? name : nullptr)) values.Store(at);
    }
    static void Fast(const char* name, RValue& result, int argc, const RValue* args)
    {
        if (__builtin_expect(argc < Argc, 0)) return Validating(name, result, argc, args);
        result = RValue_Number(0);
        const Element values(args);
        if (uint8_t* at = fastElement<Element::kBytes>(args)) values.Store(at);
    }
};

using PositionWriter = Writer<Values::Floats, 2, 3, VERTEX_USAGE_POSITION, 2>;
using Position3dWriter = Writer<Values::Floats, 3, 4, VERTEX_USAGE_POSITION, 3>;
using ColourWriter = Writer<Values::Colour, 1, 3, VERTEX_USAGE_COLOR, 5>;
using ArgbWriter = Writer<Values::Argb, 1, 2, VERTEX_USAGE_COLOR, 5>;
using TexcoordWriter = Writer<Values::Floats, 2, 3, VERTEX_USAGE_TEXCOORD, 2>;
using NormalWriter = Writer<Values::Floats, 3, 4, VERTEX_USAGE_NORMAL, 3>;
using Float1Writer = Writer<Values::Floats, 1, 2, 0, 1>;
using Float2Writer = Writer<Values::Floats, 2, 3, 0, 2>;
using Float3Writer = Writer<Values::Floats, 3, 4, 0, 3>;
using Float4Writer = Writer<Values::Floats, 4, 5, 0, 4>;
using Ubyte4Writer = Writer<Values::Ubytes, 4, 5, 0, 6>;

#define WRITER_HANDLERS(W, name, script)                                                                              \
    VERTEX_HANDLER(F_##name) { W::Validating(script, result, argc, args); }                                          \
    VERTEX_HANDLER(F_##name##Fast) { W::Fast(script, result, argc, args); }

WRITER_HANDLERS(PositionWriter, VertexPosition, "vertex_position")
WRITER_HANDLERS(Position3dWriter, VertexPosition3d, "vertex_position_3d")
WRITER_HANDLERS(ColourWriter, VertexColour, "vertex_colour")
WRITER_HANDLERS(ArgbWriter, VertexArgb, "vertex_argb")
WRITER_HANDLERS(TexcoordWriter, VertexTexcoord, "vertex_texcoord")
WRITER_HANDLERS(NormalWriter, VertexNormal, "vertex_normal")
WRITER_HANDLERS(Float1Writer, VertexFloat1, "vertex_float1")
WRITER_HANDLERS(Float2Writer, VertexFloat2, "vertex_float2")
WRITER_HANDLERS(Float3Writer, VertexFloat3, "vertex_float3")
WRITER_HANDLERS(Float4Writer, VertexFloat4, "vertex_float4")
WRITER_HANDLERS(Ubyte4Writer, VertexUbyte4, "vertex_ubyte4")

// ---- freezing and submitting ------------------------------------------------------

// The built vertices move into a GPU vertex buffer and the data goes.
int freeze(VertexBuffer* b)
{
    const VertexFormatInfo* f = VertexFormat_Find(uint32_t(b->contentFormat));
    if (f && f->stride > 0 && b->vertexCount > 0) {
        b->gpu = GPUVertexBuffer_New(f->id, b->vertexCount, 2);
        if (uint8_t* mapped = static_cast<uint8_t*>(GpuBuffer_Mapped(b->gpu->buffer)))
            std::memcpy(mapped, b->data, size_t(std::min<int64_t>(b->writeOffset, b->gpu->capacity)));
    }
    std::free(b->data);
    b->data = nullptr;
    b->frozen = true;
    b->cachedFormat = nullptr;
    return 0;
}

// The texture argument: -1 for none, else a slot of the texture table that
// holds a texture, or a texture-page entry the runtime holds (its page).
bool textureArg(const RValue* args, int i, GPUTexture** texture)
{
    const int64_t value = Arg_GetPtrOrInt(args, i);
    *texture = nullptr;
    if (value == -1) return true;
    if ((*texture = Texture_Get(Texture_IndexOfValue(value)))) return true;
    Error_Raise("vertex_submit: trying to use a texture that does not exist");
    return false;
}

// Draws count vertices (all when negative) from first; the texture is
// argument 2.
void submit(int32_t index, int32_t type, const RValue* args, int64_t first, int64_t count)
{
    VertexBuffer* b = slot(index);
    if (!b) {
        Error_Raise("Vertex Submit being passed an invalid buffer index");
        return;
    }
    int64_t n = count < 0 ? b->vertexCount : count;
    if (first + n > b->vertexCount) n = b->vertexCount - first;
    if (n <= 0 || type < 1 || type > 6) return;
    GPUTexture* texture;
    if (!textureArg(args, 2, &texture)) return;
    const VertexFormatInfo* f = VertexFormat_Find(uint32_t(b->contentFormat));
    if (!f) {
        Error_Raise("vertex_submit: vertex format invalid");
        return;
    }
    if (b->frozen) {
        // A frozen buffer's vertices cannot be expanded into a fan's triangles.
        if (type == 6) {
            Error_Raise("vertex_submit: Primitive type error.");
            return;
        }
        Graphics_FlushBatch();
        RenderStateManager::BindStageTexture(ProgramDraw_BaseStage(), texture, false);
        Graphics_DrawPrimitives(type, int(n), uint32_t(first * f->stride), f->id, b->gpu);
        return;
    }
    if (!ProgramDraw_Active() && (f->usageMask & 6) != 6) {
        Error_Raise("vertex_submit: vertex format not supported by fixed function emulation (at a minimum you need position and colour)");
        return;
    }
    const int64_t stride = f->stride;
    // Only vertices that lie in the data are sent.
    if (stride <= 0) return;
    n = std::min(n, int64_t(b->capacity) / stride - first);
    if (n <= 0) return;
    const uint8_t* from = b->data + first * stride;
    if (n * stride < kRunBytes && n < kRunVertices) {
        if (void* to = Graphics_AllocVerts(type, texture, f->id, int(n))) std::memcpy(to, from, size_t(n * stride));
        return;
    }
    const int perPrimitive = type == 1 ? 1 : type == 2 ? 2 : type == 4 ? 3 : 0;
    if (perPrimitive == 0) {
        DebugConsole.Output("vertex_submit()::size exceeds maximum allowable size\n");
        return;
    }
    int64_t run = std::min(kRunBytes / stride, kRunVertices);
    run -= run % perPrimitive;
    for (int64_t sent = 0; run > 0 && sent < n; sent += run) {
        const int64_t k = std::min(run, n - sent);
        void* to = Graphics_AllocVerts(type, texture, f->id, int(k));
        if (!to) return;
        std::memcpy(to, from + sent * stride, size_t(k * stride));
    }
}

// The checks of the validating vertex_submit and vertex_submit_ext; the
// buffer index, or -1 after raising.
int32_t checkSubmit(const char* name, int argc, int expected, const RValue* args, int32_t* type)
{
    if (argc != expected) {
        Error_Raise("%s: Illegal argument count", name);
        return -1;
    }
    const int32_t index = bufferIndex(args, 0);
    const VertexBuffer* b = slot(index);
    if (!b) {
        Error_Raise("%s: Illegal vertex buffer specified.", name);
        return -1;
    }
    if (b->contentFormat == -1) {
        Error_Raise("%s: Must finish with vertex_end() before submitting.", name);
        return -1;
    }
    *type = Arg_GetInt32(args, 1);
    if (*type < 1 || *type > (b->frozen ? 5 : 6)) {
        Error_Raise("%s: Primitive type error.", name);
        return -1;
    }
    return index;
}

VERTEX_HANDLER(F_VertexSubmit)
{
    result = RValue_Number(-1);
    int32_t type;
    const int32_t index = checkSubmit("vertex_submit", argc, 3, args, &type);
    if (index >= 0) submit(index, type, args, 0, -1);
}

VERTEX_HANDLER(F_VertexSubmitFast)
{
    result = RValue_Number(-1);
    if (argc < 3) return F_VertexSubmit(result, self, other, argc, args);
    submit(bufferIndex(args, 0), Arg_GetInt32(args, 1), args, 0, -1);
}

// vertex_submit_ext's first and count, then the draw.
void submitExt(const RValue* args, int32_t index, int32_t type)
{
    const int64_t first = Arg_GetInt32(args, 3), count = Arg_GetInt32(args, 4);
    if (first < 0) {
        Error_Raise("vertex_submit_ext: offset cannot be a negative number!");
        return;
    }
    submit(index, type, args, first, count);
}

VERTEX_HANDLER(F_VertexSubmitExt)
{
    result = RValue_Number(-1);
    int32_t type;
    const int32_t index = checkSubmit("vertex_submit_ext", argc, 5, args, &type);
    if (index >= 0) submitExt(args, index, type);
}

VERTEX_HANDLER(F_VertexSubmitExtFast)
{
    result = RValue_Number(-1);
    if (argc < 5) return F_VertexSubmitExt(result, self, other, argc, args);
    submitExt(args, bufferIndex(args, 0), Arg_GetInt32(args, 1));
}

// vertex_freeze's buffer, or null after raising.
VertexBuffer* freezable(const RValue* args)
{
    VertexBuffer* b = slot(bufferIndex(args, 0));
    if (!b || b->frozen) {
        Error_Raise("vertex_freeze: Illegal vertex buffer specified.");
        return nullptr;
    }
    return b;
}

VERTEX_HANDLER(F_VertexFreeze)
{
    result = RValue_Number(-1);
    if (argc != 1) {
        Error_Raise("vertex_freeze: Illegal argument count");
        return;
    }
    VertexBuffer* b = freezable(args);
    if (!b) return;
    if (b->buildingFormat != -1) {
        Error_Raise("vertex_freeze: must end the vertex builder first");
        return;
    }
    result = RValue_Number(freeze(b));
}

VERTEX_HANDLER(F_VertexFreezeFast)
{
    result = RValue_Number(0);
    if (argc < 1) return F_VertexFreeze(result, self, other, argc, args);
    if (VertexBuffer* b = freezable(args)) freeze(b);
}

// ---- making, deleting, building ---------------------------------------------------

void createResult(RValue& result, int64_t size)
{
    result = RValue_Ref(REFTAG_VERTEX_BUFFER, create(size));
}

VERTEX_HANDLER(F_VertexCreateBuffer)
{
    if (argc != 0) {
        result = RValue_Ref(REFTAG_VERTEX_BUFFER, -1);
        Error_Raise("vertex_create_buffer: Illegal argument count");
        return;
    }
    createResult(result, 32768);
}

VERTEX_HANDLER(F_VertexCreateBufferExt) { createResult(result, std::max<int64_t>(Arg_GetUInt32(args, 0), 256)); }

VERTEX_HANDLER(F_VertexDeleteBuffer)
{
    result = RValue_Number(-1);
    if (argc != 1) {
        Error_Raise("vertex_delete_buffer: Illegal argument count");
        return;
    }
    const int32_t index = bufferIndex(args, 0);
    VertexBuffer* b = slot(index);
    if (!b) {
        Error_Raise("vertex_delete_buffer: Invalid vertex buffer specified");
        return;
    }
    freeBuffer(b);
    s_v.table[size_t(index)] = nullptr;
}

VERTEX_HANDLER(F_VertexBegin)
{
    VertexBuffer* b = slot(bufferIndex(args, 0));
    if (!b || b->frozen) {
        Error_Raise("Illegal vertex buffer specified");
        return;
    }
    const VertexFormatInfo* f = VertexFormat_Find(uint32_t(Arg_GetRefIndex(args, 1, REFTAG_VERTEX_FORMAT)));
    if (!f) {
        Error_Raise("Illegal vertex format specified");
        return;
    }
    b->writtenBits = 0;
    b->buildingFormat = int32_t(f->id);
    b->writeOffset = 0;
    b->vertexCount = 0;
    b->elementsWritten = 0;
    b->elementsPerVertex = int32_t(f->elements.size());
    b->cachedFormat = f;
}

VERTEX_HANDLER(F_VertexEnd)
{
    VertexBuffer* b = slot(bufferIndex(args, 0));
    if (!b || b->frozen) {
        Error_Raise("Illegal vertex buffer specified.");
        return;
    }
    if (b->writtenBits != 0) {
        Error_Raise("Must finish writing vertex before end.");
        return;
    }
    b->cachedFormat = nullptr;
    b->contentFormat = b->buildingFormat;
    b->buildingFormat = -1;
}

// ---- queries ----------------------------------------------------------------------

VERTEX_HANDLER(F_VertexGetNumber)
{
    if (argc != 1) {
        Error_Raise("vertex_get_number: Illegal argument count");
        return;
    }
    const VertexBuffer* b = slot(bufferIndex(args, 0));
    if (!b) {
        Error_Raise("vertex_get_number: specified vertex buffer doesn't exists");
        return;
    }
    result = RValue_Number(b->vertexCount);
}

VERTEX_HANDLER(F_VertexGetBufferSize)
{
    const VertexBuffer* b = slot(bufferIndex(args, 0));
    if (!b) {
        result = RValue_Number(-1);
        Error_Raise("Vertex Buffer index is out of range");
        return;
    }
    result = RValue_Number(b->capacity);
}

VERTEX_HANDLER(F_VertexBufferExists) { result = RValue_Bool(slot(bufferIndex(args, 0)) != nullptr); }

// ---- copies -----------------------------------------------------------------------

// Copies length bytes of the buffer from offset: around the end of a wrap
// buffer, else only the bytes inside it (the rest stays as it is).
void readSource(const CBuffer* source, int64_t offset, uint8_t* to, int64_t length)
{
    const int64_t size = source->Size();
    if (size <= 0 || length <= 0) return;
    if (source->Type() == BUFFER_KIND_WRAP) {
        for (int64_t done = 0; done < length;) {
            const int64_t at = Buffer_Fold(offset + done, size);
            const int64_t k = std::min(length - done, size - at);
            std::memcpy(to + done, source->Data() + at, size_t(k));
            done += k;
        }
        return;
    }
    if (offset >= size) return;
    std::memcpy(to, source->Data() + offset, size_t(std::min(length, size - offset)));
}

// Fills the buffer from a buffer: count vertices from offset, or with a
// negative count the used bytes from offset.
bool copyFromBuffer(VertexBuffer* b, const CBuffer* source, const VertexFormatInfo* f, int64_t offset, int64_t count)
{
    const int64_t bytes = count < 0 ? std::max<int64_t>(source->Used() - offset, 0) : count * f->stride;
    if (!resize(b, bytes)) return false;
    readSource(source, offset, b->data, bytes);
    b->writeOffset = 0;
    b->vertexCount = count < 0 ? 0 : int32_t(count);
    finishCopy(b, f, bytes);
    return true;
}

// The buffer and format arguments of the from_buffer built-ins; false after
// raising.
bool sourceAndFormat(const char* name, const RValue* args, const CBuffer** source, const VertexFormatInfo** format)
{
    *source = Buffer_Get(Arg_GetRefIndex(args, 0, REFTAG_BUFFER));
    if (!*source) {
        Error_Raise("%s: specified buffer doesn't exists", name);
        return false;
    }
    *format = VertexFormat_Find(uint32_t(Arg_GetRefIndex(args, 1, REFTAG_VERTEX_FORMAT)));
    if (!*format) {
        Error_Raise("%s: specified vertex format doesn't exist", name);
        return false;
    }
    return true;
}

void createFromBuffer(RValue& result, const CBuffer* source, const VertexFormatInfo* f, int64_t offset, int64_t count)
{
    const int32_t index = create(0);
    if (index < 0) return;
    if (!copyFromBuffer(slot(index), source, f, offset, count)) {
        freeBuffer(slot(index));
        s_v.table[size_t(index)] = nullptr;
        return;
    }
    result = RValue_Ref(REFTAG_VERTEX_BUFFER, index);
}

VERTEX_HANDLER(F_VertexCreateBufferFromBuffer)
{
    static const char name[] = "vertex_create_buffer_from_buffer";
    result = RValue_Ref(REFTAG_VERTEX_BUFFER, -1);
    if (argc != 2) {
        Error_Raise("%s: Illegal argument count", name);
        return;
    }
    const CBuffer* source;
    const VertexFormatInfo* f;
    if (sourceAndFormat(name, args, &source, &f)) createFromBuffer(result, source, f, 0, -1);
}

VERTEX_HANDLER(F_VertexCreateBufferFromBufferExt)
{
    static const char name[] = "vertex_create_buffer_from_buffer_ext";
    result = RValue_Ref(REFTAG_VERTEX_BUFFER, -1);
    if (argc != 4) {
        Error_Raise("%s: Illegal argument count", name);
        return;
    }
    const CBuffer* source;
    const VertexFormatInfo* f;
    if (!sourceAndFormat(name, args, &source, &f)) return;
    const int64_t offset = Arg_GetInt32(args, 2), count = Arg_GetInt32(args, 3);
    createFromBuffer(result, source, f, std::max<int64_t>(offset, 0), count);
}

// The byte offset falls on a 4-byte component of an element of the format.
bool onComponent(const VertexFormatInfo* f, int64_t offset)
{
    if (f->stride <= 0 || f->elements.empty()) return false;
    const int64_t within = offset % f->stride;
    for (const VertexElement& e : f->elements)
        if (within >= e.offset && within < e.offset + VertexType_Size(e.type) && (within - e.offset) % 4 == 0) return true;
    return false;
}

// Copies bytes into the buffer at offset (growing it to fit exactly), then
// leaves it ready to draw in format f.
bool copyInto(VertexBuffer* b, const VertexFormatInfo* f, int64_t offset, const uint8_t* from, int64_t bytes)
{
    const int64_t end = offset + bytes;
    if (end > int64_t(b->capacity) && !resize(b, end)) return false;
    std::memmove(b->data + offset, from, size_t(bytes));
    finishCopy(b, f, end);
    return true;
}

VERTEX_HANDLER(F_VertexUpdateBufferFromBuffer)
{
    static const char name[] = "vertex_update_buffer_from_buffer";
    if (argc < 3 || argc > 5) {
        Error_Raise("%s: Illegal argument count", name);
        return;
    }
    VertexBuffer* b = slot(bufferIndex(args, 0));
    if (!b) {
        Error_Raise("%s: Vertex Buffer index is out of range", name);
        return;
    }
    const int64_t destination = Arg_GetInt32(args, 1);
    if (destination < 0) {
        Error_Raise("%s: destination offset must be a positive number", name);
        return;
    }
    const CBuffer* source = Buffer_Get(Arg_GetRefIndex(args, 2, REFTAG_BUFFER));
    if (!source) {
        Error_Raise("%s: specified buffer doesn't exists", name);
        return;
    }
    const int64_t sourceOffset = argc > 3 ? Arg_GetInt32(args, 3) : 0;
    if (sourceOffset < 0) {
        Error_Raise("%s: source offset must be a positive number", name);
        return;
    }
    if (b->frozen) {
        Error_Raise("%s: cannot update a frozen vertex buffer", name);
        return;
    }
    const VertexFormatInfo* f = VertexFormat_Find(uint32_t(b->contentFormat));
    if (!f) {
        Error_Raise("%s: unknown vertex buffer format", name);
        return;
    }
    const int64_t given = argc > 4 ? Arg_GetInt32(args, 4) : -1;
    const int64_t used = source->Used();
    // An offset past the used bytes copies nothing.
    const int64_t bytes = std::min(given >= 0 ? given : used, used - sourceOffset);
    if (bytes <= 0) return;
    if (!onComponent(f, destination)) {
        Error_Raise("%s: destination offset must be aligned to a vertex element", name);
        return;
    }
    if (!onComponent(f, destination + bytes)) {
        Error_Raise("%s: destination size must be aligned to a vertex element", name);
        return;
    }
    copyInto(b, f, destination, source->Data() + sourceOffset, bytes);
}

// Same element count and every element the same offset, type, usage and bit.
bool sameLayout(const VertexFormatInfo* a, const VertexFormatInfo* b)
{
    if (a->elements.size() != b->elements.size()) return false;
    for (size_t i = 0; i < a->elements.size(); ++i) {
        const VertexElement &x = a->elements[i], &y = b->elements[i];
        if (x.offset != y.offset || x.type != y.type || x.usage != y.usage || x.bit != y.bit) return false;
    }
    return true;
}

VERTEX_HANDLER(F_VertexUpdateBufferFromVertex)
{
    static const char name[] = "vertex_update_buffer_from_vertex";
    if (argc < 3 || argc > 5) {
        Error_Raise("%s: Illegal argument count", name);
        return;
    }
    VertexBuffer* d = slot(bufferIndex(args, 0));
    if (!d) {
        Error_Raise("%s: destination vertex buffer index is out of range", name);
        return;
    }
    const int64_t destinationVertex = Arg_GetInt32(args, 1);
    if (destinationVertex < 0) {
        Error_Raise("%s: destination vertex must be a positive number", name);
        return;
    }
    VertexBuffer* s = slot(bufferIndex(args, 2));
    if (!s) {
        Error_Raise("%s: source vertex buffer index is out of range", name);
        return;
    }
    if (s == d) {
        Error_Raise("%s: source and destination cannot be the same vertex buffer", name);
        return;
    }
    if (d->frozen) {
        Error_Raise("%s: destination vertex buffer cannot be frozen", name);
        return;
    }
    if (s->frozen) {
        Error_Raise("%s: source vertex buffer cannot be frozen", name);
        return;
    }
    const VertexFormatInfo* f = VertexFormat_Find(uint32_t(s->contentFormat));
    if (!f) {
        Error_Raise("%s: unknown source vertex buffer format", name);
        return;
    }
    // An unformatted destination takes the source's format.
    const VertexFormatInfo* df = VertexFormat_Find(uint32_t(d->contentFormat));
    if (df && !sameLayout(df, f)) {
        Error_Raise("%s: source and destination vertex buffers must use the same vertex format", name);
        return;
    }
    const int64_t sourceVertex = argc > 3 ? Arg_GetInt32(args, 3) : 0;
    if (sourceVertex < 0) {
        Error_Raise("%s: source vertex must be a positive number", name);
        return;
    }
    const int64_t given = argc > 4 ? Arg_GetInt32(args, 4) : -1;
    const int64_t stride = f->stride, held = std::min<int64_t>(int64_t(s->vertexCount) * stride, s->capacity);
    const int64_t from = sourceVertex * stride;
    const int64_t bytes = std::min((given >= 0 ? given : s->vertexCount) * stride, held - from);
    if (bytes <= 0) return;
    copyInto(d, df ? df : f, destinationVertex * stride, s->data + from, bytes);
}

// ---- transfers, release mode, shutdown ----------------------------------------------

bool transferInfo(int id, BufferVertexInfo* out)
{
    const VertexBuffer* b = slot(id);
    if (!b) return false;
    const VertexFormatInfo* f = VertexFormat_Find(uint32_t(b->contentFormat));
    out->data = b->data;
    out->count = b->vertexCount;
    out->format = b->contentFormat;
    out->stride = f ? f->stride : 0;
    out->frozen = b->frozen;
    return true;
}

struct Rebound {
    const char* name;
    BuiltinHandler validating, fast;
};
const Rebound kRebound[] = {
    {"vertex_position", F_VertexPosition, F_VertexPositionFast},
    {"vertex_position_3d", F_VertexPosition3d, F_VertexPosition3dFast},
    {"vertex_colour", F_VertexColour, F_VertexColourFast},
    {"vertex_color", F_VertexColour, F_VertexColourFast},
    {"vertex_argb", F_VertexArgb, F_VertexArgbFast},
    {"vertex_texcoord", F_VertexTexcoord, F_VertexTexcoordFast},
    {"vertex_normal", F_VertexNormal, F_VertexNormalFast},
    {"vertex_float1", F_VertexFloat1, F_VertexFloat1Fast},
    {"vertex_float2", F_VertexFloat2, F_VertexFloat2Fast},
    {"vertex_float3", F_VertexFloat3, F_VertexFloat3Fast},
    {"vertex_float4", F_VertexFloat4, F_VertexFloat4Fast},
    {"vertex_ubyte4", F_VertexUbyte4, F_VertexUbyte4Fast},
    {"vertex_submit", F_VertexSubmit, F_VertexSubmitFast},
    {"vertex_submit_ext", F_VertexSubmitExt, F_VertexSubmitExtFast},
    {"vertex_freeze", F_VertexFreeze, F_VertexFreezeFast},
};

void vertexShutdown()
{
    for (VertexBuffer*& b : s_v.table)
        if (b) {
            freeBuffer(b);
            b = nullptr;
        }
    s_v.table.clear();
    VertexFormat_FreeAll();
}
} // namespace

bool VertexBuffer_TransferInfo(int id, BufferVertexInfo* out) { return transferInfo(id, out); }

void VertexBuffer_Figures(int32_t* count, int32_t* maxIndex, int32_t* allocated)
{
    *count = 0;
    *maxIndex = -1;
    *allocated = int32_t(s_v.table.capacity());
    for (size_t i = 0; i < s_v.table.size(); ++i)
        if (s_v.table[i]) {
            ++*count;
            *maxIndex = int32_t(i);
        }
}

void VertexBuffer_ForgetFormat(const VertexFormatInfo* format)
{
    for (VertexBuffer* b : s_v.table)
        if (b && b->cachedFormat == format) b->cachedFormat = nullptr;
}

void Vertex_SetFastHandlers(bool fast)
{
    for (const Rebound& r : kRebound) Function_Rebind(r.name, fast ? r.fast : r.validating);
}

void Vertex_InitFunctions()
{
    static const BuiltinFunction rows[] = {
        {"vertex_create_buffer", F_VertexCreateBuffer, 0},
        {"vertex_create_buffer_ext", Builtin_Padded<F_VertexCreateBufferExt, 1>, 1},
        {"vertex_delete_buffer", F_VertexDeleteBuffer, 1},
        {"vertex_begin", Builtin_Padded<F_VertexBegin, 2>, 2},
        {"vertex_end", Builtin_Padded<F_VertexEnd, 1>, 1},
        {"vertex_position", F_VertexPosition, 3},
        {"vertex_position_3d", F_VertexPosition3d, 4},
        {"vertex_colour", F_VertexColour, 3},
        {"vertex_color", F_VertexColour, 3},
        {"vertex_argb", F_VertexArgb, 2},
        {"vertex_texcoord", F_VertexTexcoord, 3},
        {"vertex_normal", F_VertexNormal, 4},
        {"vertex_float1", F_VertexFloat1, 2},
        {"vertex_float2", F_VertexFloat2, 3},
        {"vertex_float3", F_VertexFloat3, 4},
        {"vertex_float4", F_VertexFloat4, 5},
        {"vertex_ubyte4", F_VertexUbyte4, 5},
        {"vertex_submit", F_VertexSubmit, 3},
        {"vertex_submit_ext", F_VertexSubmitExt, 5},
        {"vertex_freeze", F_VertexFreeze, 1},
        {"vertex_get_number", F_VertexGetNumber, 1},
        {"vertex_get_buffer_size", Builtin_Padded<F_VertexGetBufferSize, 1>, 1},
        {"vertex_buffer_exists", Builtin_Padded<F_VertexBufferExists, 1>, 1},
        {"vertex_create_buffer_from_buffer", F_VertexCreateBufferFromBuffer, 2},
        {"vertex_create_buffer_from_buffer_ext", F_VertexCreateBufferFromBufferExt, 4},
        {"vertex_update_buffer_from_buffer", F_VertexUpdateBufferFromBuffer, -1},
        {"vertex_update_buffer_from_vertex", F_VertexUpdateBufferFromVertex, -1},
    };
    Function_AddTable(rows);
}

// Vertex buffers hold GPU buffers: they go before the device does.
const ModuleRecord& Vertex_Module()
{
    static const ModuleRecord record = {"Vertex", kRungFrame, nullptr, nullptr, nullptr, nullptr, vertexShutdown};
    return record;
}
