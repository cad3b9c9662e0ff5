// The vertex batch: reservations accumulate while texture, primitive type,
// format and render state stay the same; a flush copies them into a ring of
// host-visible vertex buffers and draws once. A ring buffer is restarted only
// when it was last written in an earlier scene and the device has finished
// every submission that read it.
//
// Quads (sprites, glyphs, tiles) take four vertices each and are drawn as a
// triangle list through the device's shared quad indices. A quad is a
// triangle-list reservation like any other for batching: a batch that holds
// quads and meets a plain triangle-list reservation of the same key turns its
// quads into triangles (six vertices each, in the order the indices give) and
// goes on as a plain list, and quads reserved into a plain list are turned
// into triangles before the batch is next used. Either way the batch draws
// once, as before, and the triangles are the same.
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"
#include "Files/Host/Host.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
struct BatchState {
    int primitive = -1;
    GPUTexture* texture = nullptr;
    uint32_t formatId = 0;
    int32_t stride = 16;
    int32_t pending = 0;
    uint8_t* memory = nullptr;
    int64_t capacityBytes = 0;
    int64_t capacityVertices = 0;
    bool strip = true;
    // Every pending vertex belongs to a whole quad (a triangle-list batch
    // drawn through the shared quad indices).
    bool quads = false;
    // Quads of the latest reservation written into a plain list, waiting to
    // become triangles: tailQuads of them from vertex tailFrom, to be spread
    // over the last 6 * tailQuads vertices (see settleTail).
    int64_t tailQuads = 0, tailFrom = 0;
    std::vector<uint8_t> triangles;   // VertexBatch_Pending's view of a quad batch
    VertexBatchStats stats;
    GPUVertexBuffer* ringHead = nullptr;
    GPUVertexBuffer* ringTail = nullptr;
    GPUVertexBuffer* current = nullptr;
    int32_t ringCount = 0;
    int64_t batchesDrawn = 0;   // never reset: see Graphics_BatchSerial
};
BatchState s_b;

void drawPrimitives(int primitiveType, int count, uint32_t byteOffset, uint32_t formatId, GPUVertexBuffer* buffer, bool quads);

// The widest vertex a quad reservation may have.
constexpr int32_t kMaxQuadStride = 256;

// Quad corners 0..3 in the order the shared quad indices draw them.
constexpr int kQuadCorners[6] = {0, 1, 2, 2, 3, 0};

// Writes the quads at from as triangles at to (to <= from; a quad is read
// whole before its triangles are written, and the triangles of quad i end
// before quad i + 1 begins whenever to + 6i + 6 <= from + 4i + 4).
void spreadQuads(uint8_t* to, const uint8_t* from, int64_t quads, int32_t stride)
{
    uint8_t corner[4 * kMaxQuadStride];
    for (int64_t i = 0; i < quads; ++i) {
        std::memcpy(corner, from + i * 4 * stride, size_t(4 * stride));
        for (int k = 0; k < 6; ++k) std::memcpy(to + (i * 6 + k) * stride, corner + kQuadCorners[k] * stride, size_t(stride));
    }
}

// The tail's quads become triangles in place (see BatchState::tailQuads).
void settleTail()
{
    if (s_b.tailQuads == 0) return;
    const int32_t st = s_b.stride;
    spreadQuads(s_b.memory + (s_b.pending - 6 * s_b.tailQuads) * st, s_b.memory + s_b.tailFrom * st, s_b.tailQuads, st);
    s_b.tailQuads = 0;
}

// A quad batch becomes a plain triangle list: its quads spread to six
// vertices each, last quad first so that none is overwritten before it is
// read. The memory holds 6 / 4 of the pending vertices (the caller made room).
void quadsToTriangles()
{
    const int32_t st = s_b.stride;
    const int64_t quads = s_b.pending / 4;
    uint8_t corner[4 * kMaxQuadStride];
    for (int64_t i = quads - 1; i >= 0; --i) {
        std::memcpy(corner, s_b.memory + i * 4 * st, size_t(4 * st));
        for (int k = 0; k < 6; ++k) std::memcpy(s_b.memory + (i * 6 + k) * st, corner + kQuadCorners[k] * st, size_t(st));
    }
    s_b.pending = int32_t(quads * 6);
    s_b.quads = false;
}

// Room for total vertices in the batch's memory; false (and the memory
// error said) when they cannot be held.
bool holdVertices(int64_t total, int count)
{
    const int64_t want = total * int64_t(s_b.stride);
    if (want <= s_b.capacityBytes) return true;
    int64_t capacity = 1;
    while (capacity < want) capacity <<= 1;
    if (capacity > (int64_t(1) << 31)) {
        DebugConsole.Output("Graphics_AllocVerts: %d vertices of %d bytes cannot be held\n", count, s_b.stride);
        return false;
    }
    uint8_t* grown = static_cast<uint8_t*>(std::realloc(s_b.memory, size_t(capacity)));
    if (!grown) return false;
    s_b.memory = grown;
    s_b.capacityBytes = capacity;
    s_b.capacityVertices = capacity / s_b.stride;
    return true;
}

// A reservation of count vertices of the primitive (quad: count is four per
// quad): the batch goes on when its key is the same and the vertices fit,
// else it is drawn and starts again with this key.
uint8_t* reserve(int primitiveType, GPUTexture* texture, uint32_t formatId, int count, bool quad)
{
    settleTail();
    ++s_b.stats.reservations;
    if (count < 0) count = 0;
    s_b.stats.reservedVertices += count;
    s_b.stats.largestReservation = std::max<int64_t>(s_b.stats.largestReservation, count);
    // Vertices the reservation takes in the batch: a quad reserved into a
    // plain list becomes six.
    const bool same = texture == s_b.texture && primitiveType == s_b.primitive && formatId == s_b.formatId &&
                      RenderStateManager::Pending() == 0 && !s_b.strip;
    int64_t taking = count;
    if (same && quad && !s_b.quads && s_b.pending > 0) taking = int64_t(count) / 4 * 6;
    // A quad batch meeting plain triangles grows by half on becoming a list.
    const int64_t held = same && !quad && s_b.quads ? int64_t(s_b.pending) / 4 * 6 : s_b.pending;
    int64_t sizing = s_b.pending;
    if (!(same && held + taking <= s_b.capacityVertices)) {
        const int64_t flushed = s_b.pending;
        const bool noRoom = s_b.primitive >= 0 && flushed + count > s_b.capacityVertices;
        Graphics_FlushBatch();
        s_b.primitive = primitiveType;
        s_b.texture = texture;
        s_b.formatId = formatId;
        s_b.stride = VertexFormat_Stride(formatId);
        s_b.strip = primitiveType == 3 || primitiveType == 5 || primitiveType == 6;
        sizing = noRoom ? flushed : 0;
        if (sizing + count > 0x4000) sizing = 0;
        taking = count;
    }
    // An empty batch takes the kind of its first reservation.
    if (s_b.pending == 0) s_b.quads = quad;
    // 64-bit sizes: a request that cannot be held gives the memory error.
    const int64_t after = (s_b.quads && !quad ? int64_t(s_b.pending) / 4 * 6 : int64_t(s_b.pending)) + taking;
    if (!holdVertices(std::max<int64_t>(sizing + taking, after), count)) return nullptr;
    if (s_b.quads && !quad) quadsToTriangles();
    uint8_t* out = s_b.memory + int64_t(s_b.stride) * s_b.pending;
    if (taking != count) {
        // Quads into a plain list: written at the end of the room their
        // triangles take, spread there at the batch's next use.
        s_b.tailQuads = count / 4;
        s_b.tailFrom = s_b.pending + taking - count;
        out = s_b.memory + int64_t(s_b.stride) * s_b.tailFrom;
    }
    s_b.pending += int32_t(taking);
    return out;
}
} // namespace

int32_t VertexFormat_Stride(uint32_t formatId)
{
    if (!(formatId & 0x1000000)) return int32_t(formatId);
    if (const VertexFormatInfo* f = VertexFormat_Find(formatId)) return f->stride;
    DebugConsole.Output("Invalid vertex format: 0x%x\n", formatId);
    return 1;
}

VertexBatchStats& VertexBatch_Stats()
{
    s_b.stats.ringBuffers = s_b.ringCount;
    s_b.stats.capacityBytes = int32_t(s_b.capacityBytes);
    return s_b.stats;
}

bool VertexBatch_Uses(const GPUTexture* texture) { return s_b.primitive >= 0 && s_b.texture == texture; }

void VertexBatch_ForgetTexture(GPUTexture* texture)
{
    if (s_b.texture == texture) s_b.texture = nullptr;
}

void* Graphics_AllocVerts(int primitiveType, GPUTexture* texture, uint32_t formatId, int count)
{
    return reserve(primitiveType, texture, formatId, count, false);
}

void* Graphics_AllocQuads(GPUTexture* texture, uint32_t formatId, int quads)
{
    if (quads < 0) quads = 0;
    // Past this the vertex count would not fit the reservation's int.
    if (quads > INT32_MAX / 6 || VertexFormat_Stride(formatId) > kMaxQuadStride) {
        DebugConsole.Output("Graphics_AllocVerts: %d quads cannot be held\n", quads);
        return nullptr;
    }
    return reserve(4, texture, formatId, quads * 4, true);
}

int VertexBatch_Pending(const void** vertices, int* primitiveType, GPUTexture** texture, uint32_t* formatId)
{
    settleTail();
    const bool any = s_b.primitive >= 0 && s_b.pending > 0;
    int count = any ? s_b.pending : 0;
    const uint8_t* memory = s_b.memory;
    if (any && s_b.quads) {
        // The triangles the quads are drawn as.
        const int64_t quads = s_b.pending / 4;
        s_b.triangles.resize(size_t(quads * 6 * s_b.stride));
        spreadQuads(s_b.triangles.data(), s_b.memory, quads, s_b.stride);
        memory = s_b.triangles.data();
        count = int(quads * 6);
    }
    if (vertices) *vertices = any ? memory : nullptr;
    if (primitiveType) *primitiveType = s_b.primitive;
    if (texture) *texture = s_b.texture;
    if (formatId) *formatId = s_b.formatId;
    return count;
}

void Graphics_ReturnVerts(int count)
{
    if (count <= 0) return;
    if (s_b.tailQuads > 0) {
        // Quads of a reservation into a plain list: each took six vertices.
        const int64_t quads = std::min<int64_t>(count / 4, s_b.tailQuads);
        s_b.tailQuads -= quads;
        s_b.pending -= int32_t(quads * 6);
        return;
    }
    s_b.pending -= std::min(count, s_b.pending);
}

void Graphics_FlushBatch()
{
    if (s_b.primitive < 0) {
        RenderStateManager::Flush();
        return;
    }
    settleTail();
    const bool quads = s_b.quads;
    const int primitive = s_b.primitive;
    const int64_t n = s_b.pending;
    s_b.stats.largestBatch = std::max<int64_t>(s_b.stats.largestBatch, n);
    int drawType = primitive;
    int64_t drawCount = n;
    if (primitive == 6) {
        drawType = 4;
        // A fan of fewer than three vertices has no triangles.
        drawCount = n >= 3 ? 3 * (n - 2) : 0;
    }
    const int64_t bytes = drawCount * s_b.stride;
    GPUVertexBuffer* buffer = nullptr;
    int32_t offset = 0;
    if (Graphics_HasDevice() && drawCount > 0) {
        const int64_t scene = Graphics_SceneNumber();
        if (s_b.current) {
            GPUVertexBuffer* c = s_b.current;
            const int64_t aligned = (int64_t(c->writeOffset) + s_b.stride - 1) / s_b.stride * s_b.stride;
            if (aligned + bytes <= c->capacity) {
                buffer = c;
                offset = int32_t(aligned);
            }
        }
        if (!buffer && s_b.current) {
            int searched = 0;
            GPUVertexBuffer* start = s_b.current;
            for (GPUVertexBuffer* b = start->next ? start->next : s_b.ringHead; b != start; b = b->next ? b->next : s_b.ringHead) {
                ++searched;
                if (b->capacity >= bytes && b->lastScene < scene && Gpu_SerialDone(b->lastSerial)) {
                    buffer = b;
                    offset = 0;
                    ++s_b.stats.ringRestarts;
                    break;
                }
            }
            s_b.stats.longestSearch = std::max<int64_t>(s_b.stats.longestSearch, searched);
        }
        if (!buffer) {
            const int64_t vertices = std::max<int64_t>(0x90000, bytes) / s_b.stride;
            buffer = GPUVertexBuffer_New(s_b.formatId, int(vertices), 2);
            if (!buffer || !buffer->buffer) {
                DebugConsole.Output("Graphics_FlushBatch: no vertex buffer of %lld bytes, batch dropped\n", static_cast<long long>(bytes));
                if (buffer) GPUVertexBuffer_Delete(buffer);
                buffer = nullptr;
            } else {
                if (s_b.ringTail) s_b.ringTail->next = buffer;
                else s_b.ringHead = buffer;
                s_b.ringTail = buffer;
                ++s_b.ringCount;
                ++s_b.stats.ringCreated;
            }
        }
        if (buffer) {
            s_b.current = buffer;
            buffer->lastScene = scene;
            uint8_t* mapped = static_cast<uint8_t*>(GpuBuffer_Mapped(buffer->buffer));
            if (!mapped) {
                DebugConsole.Output("Graphics_FlushBatch: vertex buffer not mapped, batch dropped\n");
                buffer = nullptr;
            } else if (primitive == 6) {
                uint8_t* out = mapped + offset;
                const int32_t st = s_b.stride;
                for (int64_t i = 1; i + 1 < n; ++i) {
                    std::memcpy(out, s_b.memory, size_t(st));
                    std::memcpy(out + st, s_b.memory + i * st, size_t(st) * 2);
                    out += 3 * st;
                }
            } else {
                std::memcpy(mapped + offset, s_b.memory, size_t(bytes));
            }
        }
    }
    if (buffer) {
        // State changed since the reservation is applied after this draw.
        RenderStateManager::BindStageTexture(ProgramDraw_BaseStage(), s_b.texture, false);
        drawPrimitives(drawType, int(drawCount), uint32_t(offset), s_b.formatId, buffer, quads);
        buffer->writeOffset = offset + int32_t(bytes);
    }
    s_b.stats.verticesThisFrame += drawCount;
    ++s_b.stats.draws;
    ++s_b.batchesDrawn;
    s_b.primitive = -1;
    s_b.strip = true;
    s_b.pending = 0;
    s_b.quads = false;
    RenderStateManager::Flush();
}

int64_t Graphics_BatchSerial() { return s_b.batchesDrawn; }

VertexBatchCounts Graphics_BatchCounts()
{
    VertexBatchCounts c;
    c.reservations = s_b.stats.reservations;
    c.reservedVertices = s_b.stats.reservedVertices;
    c.largestReservation = s_b.stats.largestReservation;
    c.batches = s_b.stats.draws;
    c.vertices = s_b.stats.verticesThisFrame;
    return c;
}

void Graphics_CountBatch() { ++s_b.stats.draws; }

void Graphics_DrawPrimitives(int primitiveType, int count, uint32_t byteOffset, uint32_t formatId, GPUVertexBuffer* buffer)
{
    drawPrimitives(primitiveType, count, byteOffset, formatId, buffer, false);
}

namespace {
// quads: the vertices are whole quads of a triangle list, drawn through the
// device's shared quad indices.
void drawPrimitives(int primitiveType, int count, uint32_t byteOffset, uint32_t formatId, GPUVertexBuffer* buffer, bool quads)
{
    if (!Graphics_HasDevice() || !buffer || !buffer->buffer || count <= 0) return;
    GpuDrawState state;
    bool builtin = true;
    if (ProgramDraw_Active()) {
        builtin = false;
        // A program that cannot draw this format has said why; nothing is drawn.
        if (!ProgramDraw_Bind(formatId, &state.vertexShader, &state.pixelShader, &state.layout)) return;
        RenderStateCache_MarkDirty(0x7001);
    } else {
        ProgramDraw_Forget();
        int pair = kShaderColour;
        uint32_t mask = 0;
        if (formatId & 0x1000000) {
            const VertexFormatInfo* f = VertexFormat_Find(formatId);
            mask = f ? f->usageMask : 0;
        }
        if (formatId == 24 || mask == 22) pair = kShaderTextured;
        else if (formatId == 36 || mask == 30) pair = RenderStateCache_Lighting() ? kShaderLit36 : kShaderUnlit36;
        state.vertexShader = BuiltinShader_Vertex(pair);
        state.pixelShader = BuiltinShader_Pixel(pair, RenderStateCache_PlainPixels());
        state.layout = BuiltinShader_Layout(formatId);
    }
    if (!state.layout) {
        DebugConsole.Output("Draw failed due to invalid input layout\n");
        return;
    }
    state.topology = uint8_t(primitiveType >= 2 && primitiveType <= 5 ? primitiveType : 1);
    StateManagerM_CreateStates(builtin);
    StateCache_FillDrawState(&state);
    if (quads) Gpu_DrawQuads(state, buffer->buffer, byteOffset, uint32_t(count / 4));
    else Gpu_Draw(state, buffer->buffer, byteOffset, uint32_t(count));
    buffer->lastSerial = Gpu_CurrentSerial();
}
} // namespace

GPUVertexBuffer* GPUVertexBuffer_New(uint32_t formatId, int count, int usage)
{
    GPUVertexBuffer* record = new GPUVertexBuffer;
    GPUVertexBuffer_Create(record, formatId, count, usage);
    return record;
}

bool GPUVertexBuffer_Create(GPUVertexBuffer* record, uint32_t formatId, int count, int usage)
{
    record->formatId = formatId;
    record->stride = VertexFormat_Stride(formatId);
    record->usage = usage;
    const int64_t capacity = int64_t(std::max(count, 0)) * record->stride;
    record->capacity = capacity > INT32_MAX ? 0 : int32_t(capacity);
    record->buffer = record->capacity > 0 ? GpuBuffer_Create(uint64_t(record->capacity), (usage & 2) != 0) : nullptr;
    if (!record->buffer && Graphics_HasDevice()) ReportHResult(int32_t(0x8007000E), "GR_D3D_Device->CreateBuffer", __FILE__, __LINE__);
    return true;
}

void GPUVertexBuffer_Delete(GPUVertexBuffer* record)
{
    if (!record) return;
    GpuBuffer_Release(record->buffer);
    delete record;
}

bool GPUVertexBuffer_Upload(GPUVertexBuffer* record, const void* data, int64_t bytes)
{
    if (!record || !record->buffer || bytes < 0 || bytes > record->capacity || (bytes > 0 && !data)) return false;
    uint8_t* mapped = static_cast<uint8_t*>(GpuBuffer_Mapped(record->buffer));
    if (!mapped) return false;
    // A draw recorded with this buffer reads it when its submission runs.
    if (!Gpu_SerialDone(record->lastSerial)) return false;
    if (bytes > 0) std::memcpy(mapped, data, size_t(bytes));
    record->writeOffset = int32_t(bytes);
    return true;
}

void GPUVertexBuffer_FreeAll()
{
    for (GPUVertexBuffer* b = s_b.ringHead; b;) {
        GPUVertexBuffer* next = b->next;
        GPUVertexBuffer_Delete(b);
        b = next;
    }
    s_b.ringHead = s_b.ringTail = s_b.current = nullptr;
    s_b.ringCount = 0;
    s_b.stats.longestSearch = 0;
}

void VertexBatch_EndFrame()
{
    s_b.stats.maxVerticesPerFrame = std::max(s_b.stats.maxVerticesPerFrame, s_b.stats.verticesThisFrame);
    s_b.stats.verticesThisFrame = 0;
    s_b.stats.reservations = 0;
    s_b.stats.reservedVertices = 0;
    s_b.stats.largestReservation = 0;
    s_b.stats.draws = 0;
    s_b.primitive = -1;
}
