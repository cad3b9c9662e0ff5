// The vertex batch: reservations accumulate while texture, primitive type,
// format and render state stay the same; a flush copies them into a ring of
// host-visible vertex buffers and draws once. A ring buffer is restarted only
// when it was last written in an earlier scene and the device has finished
// every submission that read it.
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"
#include "Files/Host/Host.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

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
    VertexBatchStats stats;
    GPUVertexBuffer* ringHead = nullptr;
    GPUVertexBuffer* ringTail = nullptr;
    GPUVertexBuffer* current = nullptr;
    int32_t ringCount = 0;
    int64_t batchesDrawn = 0;   // never reset: see Graphics_BatchSerial
};
BatchState s_b;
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
    ++s_b.stats.reservations;
    if (count < 0) count = 0;
    s_b.stats.reservedVertices += count;
    s_b.stats.largestReservation = std::max<int64_t>(s_b.stats.largestReservation, count);
    int64_t sizing = s_b.pending;
    if (!(texture == s_b.texture && primitiveType == s_b.primitive && formatId == s_b.formatId && RenderStateManager::Pending() == 0 && !s_b.strip &&
          s_b.pending + int64_t(count) <= s_b.capacityVertices)) {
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
    }
    // 64-bit sizes: a request that cannot be held gives the memory error.
    const int64_t needed = (sizing + int64_t(count)) * int64_t(s_b.stride);
    const int64_t used = int64_t(s_b.pending) * s_b.stride;
    if (needed > s_b.capacityBytes || used + int64_t(count) * s_b.stride > s_b.capacityBytes) {
        int64_t capacity = 1;
        const int64_t want = std::max(needed, used + int64_t(count) * s_b.stride);
        while (capacity < want) capacity <<= 1;
        if (capacity > (int64_t(1) << 31)) {
            DebugConsole.Output("Graphics_AllocVerts: %d vertices of %d bytes cannot be held\n", count, s_b.stride);
            return nullptr;
        }
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(s_b.memory, size_t(capacity)));
        if (!grown) return nullptr;
        s_b.memory = grown;
        s_b.capacityBytes = capacity;
        s_b.capacityVertices = capacity / s_b.stride;
    }
    uint8_t* out = s_b.memory + int64_t(s_b.stride) * s_b.pending;
    s_b.pending += count;
    return out;
}

int VertexBatch_Pending(const void** vertices, int* primitiveType, GPUTexture** texture, uint32_t* formatId)
{
    const bool any = s_b.primitive >= 0 && s_b.pending > 0;
    if (vertices) *vertices = any ? s_b.memory : nullptr;
    if (primitiveType) *primitiveType = s_b.primitive;
    if (texture) *texture = s_b.texture;
    if (formatId) *formatId = s_b.formatId;
    return any ? s_b.pending : 0;
}

void Graphics_ReturnVerts(int count)
{
    if (count > 0) s_b.pending -= std::min(count, s_b.pending);
}

void Graphics_FlushBatch()
{
    if (s_b.primitive < 0) {
        RenderStateManager::Flush();
        return;
    }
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
        Graphics_DrawPrimitives(drawType, int(drawCount), uint32_t(offset), s_b.formatId, buffer);
        buffer->writeOffset = offset + int32_t(bytes);
    }
    s_b.stats.verticesThisFrame += drawCount;
    ++s_b.stats.draws;
    ++s_b.batchesDrawn;
    s_b.primitive = -1;
    s_b.strip = true;
    s_b.pending = 0;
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
    Gpu_Draw(state, buffer->buffer, byteOffset, uint32_t(count));
    buffer->lastSerial = Gpu_CurrentSerial();
}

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
