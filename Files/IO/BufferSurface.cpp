// Pixel and vertex transfers between buffers and the graphics module's
// surfaces and vertex buffers, through the table graphics registers.
#include "Files/IO/BufferBuiltins.h"
#include "Files/Script/Script.h"

#include <cstdlib>

namespace {
// Copies pixels between buffers and surfaces, and vertices from vertex buffers into buffers, using
// function pointers that the graphics side registers. The script handlers validate their
// arguments, then call the buffer methods or copy the vertex bytes themselves. Each transfer first
// asks the registered table for a description of the surface or vertex buffer, and that query also
// proves the table is set, so the helpers behind it use the pointer without testing it again.
// Until a table is registered, every such query fails as if the object did not exist.
const BufferGraphicsOps* s_ops = nullptr;

bool SurfaceInfo(int surface, BufferSurfaceInfo* info)
{
    return s_ops && s_ops->surfaceInfo && s_ops->surfaceInfo(surface, info);
}

// Appends a read-back row by row; rows that do not fit end it.
bool AppendReadBack(CBuffer* b, void* texture, bool depth, int width, int height, int bytesPerPixel)
{
    // Individual table entries may be null, which counts as an unsupported transfer.
    if (!s_ops->readPixels) return false;
    uint8_t* pixels = s_ops->readPixels(texture, depth, width, height);
    if (!pixels) return false;
    // The row size is computed in 64 bits and tested against the buffer limit before it is
    // narrowed to int. A width of 100 at 4 bytes per pixel gives rows of 400 bytes, so row 3 is
    // read from byte 1200.
    const int64_t row = (int64_t)width * bytesPerPixel;
    if (row <= kBufferMaxSize)
        for (int y = 0; y < height; ++y)
            if (b->WriteBlock(BUFFER_U8, pixels + (int64_t)y * row, (int)row) != BUFFER_OK) break;
    // The read-back belongs to this function and is released with free, so readPixels must return
    // memory from malloc.
    std::free(pixels);
    return true;
}

// Unlike the read-back, an upload is all or nothing: the full image must lie inside the buffer's
// size. A 64 by 64 image at 4 bytes per pixel needs 16384 bytes, so at offset 16 the size must be
// at least 16400.
bool Upload(CBuffer* b, void* texture, bool depth, int offset, int width, int height, int bytesPerPixel)
{
    if (offset < 0 || !s_ops->writePixels) return false;
    if ((int64_t)offset + (int64_t)height * bytesPerPixel * width > (int64_t)b->m_size) return false;
    if (!s_ops->writePixels(texture, depth, b->m_data + offset, width, height)) return false;
    // An optional entry, called only after the pixels were written.
    if (s_ops->clearFirstUse) s_ops->clearFirstUse(texture);
    return true;
}

bool VertexBuffer(int id, BufferVertexInfo* info)
{
    return s_ops && s_ops->vertexBuffer && s_ops->vertexBuffer(id, info);
}
} // namespace

// Keeps the pointer and copies nothing, so the table must stay alive while it is registered.
// Passing null makes later transfers fail in the queries.
void Buffer_SetGraphicsOps(const BufferGraphicsOps* ops) { s_ops = ops; }

// Writes at the buffer's current position, which the caller sets beforehand with Seek. A surface
// that is missing, has no colour texture or is marked as a fallback leaves the buffer unchanged.
void CBuffer::GetSurface(int surface)
{
    BufferSurfaceInfo info;
    if (!SurfaceInfo(surface, &info) || !info.colour || info.colourFallback) return;
    AppendReadBack(this, info.colour, false, info.width, info.height, info.colourBytesPerPixel);
}

// Returns true once the pixels were read back, even if the buffer had room for only some of the
// rows.
bool CBuffer::GetSurfaceDepth(int surface)
{
    BufferSurfaceInfo info;
    if (!SurfaceInfo(surface, &info) || !info.depth || info.depthFallback) return false;
    return AppendReadBack(this, info.depth, true, info.width, info.height, info.depthBytesPerPixel);
}

// Reads from the given offset and ignores the buffer's current position.
void CBuffer::SetSurface(int surface, int offset)
{
    BufferSurfaceInfo info;
    if (!SurfaceInfo(surface, &info) || !info.colour || info.colourFallback) return;
    Upload(this, info.colour, false, offset, info.width, info.height, info.colourBytesPerPixel);
}

bool CBuffer::SetSurfaceDepth(int surface, int offset)
{
    BufferSurfaceInfo info;
    if (!SurfaceInfo(surface, &info) || !info.depth || info.depthFallback) return false;
    return Upload(this, info.depth, true, offset, info.width, info.height, info.depthBytesPerPixel);
}

// ---------------------------------------------------------------------------
namespace {
// The buffer (argument 0) and surface (argument 1) of the surface transfer
// built-ins; null after raising for a buffer or surface that does not exist.
CBuffer* BufferAndSurfaceArgs(const RValue* args, int* surface)
{
    CBuffer* b = BufferArg(args, 0);
    if (!b) return nullptr;
    *surface = Arg_GetRefIndex(args, 1, REFTAG_SURFACE);
    BufferSurfaceInfo info;
    // The description is dropped here, as the buffer methods query it again; this call serves to
    // raise an error where they would fail silently.
    if (!SurfaceInfo(*surface, &info)) {
        Error_Raise("surface does not exist %d", *surface);
        return nullptr;
    }
    return b;
}

// Checks of the vertex-buffer built-ins in their order; the message prefix
// is the built-in's name. False after raising.
bool CheckVertexBuffer(int id, BufferVertexInfo* v, const char* name, bool copying)
{
    // Fills *v as well, which the checks below and the caller go on to use.
    if (!VertexBuffer(id, v)) {
        if (copying) Error_Raise("%s: Illegal Vertex Buffer Index", name);
        else Error_Raise("%s: Specified vertex buffer doesn't exist.", name);
        return false;
    }
    if (v->frozen) {
        Error_Raise(copying ? "%s: Can't copy from frozen vertex buffer." : "%s: Can't create buffer from frozen vertex buffer.", name);
        return false;
    }
    if (v->count <= 0 || v->format < 0) {
        Error_Raise(copying ? "%s: Can't copy from empty vertex buffer." : "%s: Can't create buffer from empty vertex buffer.", name);
        return false;
    }
    return true;
}

// The vertex range and format checks shared by the _ext and copy built-ins.
bool CheckVertexRange(const BufferVertexInfo& v, int start, int count, const char* name)
{
    // A count larger than the vertices left is accepted, and the callers cut it. They rely on
    // start being inside the range, so that v.count - start is at least 1.
    if (count <= 0) {
        Error_Raise("%s: Specified number of verts invalid.", name);
        return false;
    }
    if (start < 0 || start >= v.count) {
        Error_Raise("%s: Specified start vertex out of range.", name);
        return false;
    }
    if (v.stride <= 0) {
        Error_Raise("%s: vertex format is invalid.", name);
        return false;
    }
    return true;
}

// Creates a buffer for the range and sets result only once it exists; until then the caller's -1
// reference stands. The caller must have checked the stride and cut the range to the vertices
// present.
void CreateFromVertices(RValue& result, const BufferVertexInfo& v, int start, int vertices, int type, int alignment)
{
    // Multiplied in 64 bits so that the limit test sees the true size before the cast to int.
    const int64_t bytes = (int64_t)v.stride * vertices;
    if (bytes > kBufferMaxSize) {
        Error_Raise("buffer_create_from_vertex_buffer: Error occurred created buffer");
        return;
    }
    int id = -1;
    Buffer_Create((int)bytes, type, alignment, &id);
    // Buffer_Create leaves id at -1 on failure, and Buffer_Get turns that into null, so one test
    // covers both.
    CBuffer* b = Buffer_Get(id);
    if (!b) {
        Error_Raise("buffer_create_from_vertex_buffer: Error occurred created buffer");
        return;
    }
    result = RValue_Ref(REFTAG_BUFFER, id);
    // The source pointer is moved to the first vertex, so the copy starts at offset 0. With stride
    // 24, start 10 and 5 vertices, 120 bytes are taken from byte 240 on.
    Buffer_CopyRegion(b, v.data + (int64_t)start * v.stride, (int)bytes, 0, -1, 0, false, false, false);
}
} // namespace

IO_HANDLER(F_BufferGetSurface)
{
    int surface;
    CBuffer* b = BufferAndSurfaceArgs(args, &surface);
    if (!b) return;
    // The read-back is written at the current position, so the seek has to come before it.
    b->Seek(BUFFER_SEEK_START, Arg_GetInt32(args, 2));
    b->GetSurface(surface);
}

IO_HANDLER(F_BufferGetSurfaceDepth)
{
    result = RValue_Bool(false);
    int surface;
    CBuffer* b = BufferAndSurfaceArgs(args, &surface);
    if (!b) return;
    b->Seek(BUFFER_SEEK_START, Arg_GetInt32(args, 2));
    result = RValue_Bool(b->GetSurfaceDepth(surface));
}

IO_HANDLER(F_BufferSetSurface)
{
    int surface;
    CBuffer* b = BufferAndSurfaceArgs(args, &surface);
    if (!b) return;
    b->SetSurface(surface, Arg_GetInt32(args, 2));
}

IO_HANDLER(F_BufferSetSurfaceDepth)
{
    result = RValue_Bool(false);
    int surface;
    CBuffer* b = BufferAndSurfaceArgs(args, &surface);
    if (!b) return;
    result = RValue_Bool(b->SetSurfaceDepth(surface, Arg_GetInt32(args, 2)));
}

IO_HANDLER(F_BufferCreateFromVertexBuffer)
{
    static const char name[] = "buffer_create_from_vertex_buffer";
    result = RValue_Ref(REFTAG_BUFFER, -1);
    const int id = Arg_GetRefIndex(args, 0, REFTAG_VERTEX_BUFFER);
    BufferVertexInfo v;
    if (!CheckVertexBuffer(id, &v, name, false)) return;
    const int type = Arg_GetInt32(args, 1), alignment = Arg_GetInt32(args, 2);
    if (alignment < 1 || alignment > 1024) {
        Error_Raise("%s: Illegal alignment size", name);
        return;
    }
    // This built-in takes no range and skips CheckVertexRange, so it has to test the stride
    // itself.
    if (v.stride <= 0) {
        Error_Raise("%s: vertex format is invalid.", name);
        return;
    }
    CreateFromVertices(result, v, 0, v.count, type, alignment);
}

IO_HANDLER(F_BufferCreateFromVertexBufferExt)
{
    static const char name[] = "buffer_create_from_vertex_buffer_ext";
    result = RValue_Ref(REFTAG_BUFFER, -1);
    const int id = Arg_GetRefIndex(args, 0, REFTAG_VERTEX_BUFFER);
    BufferVertexInfo v;
    if (!CheckVertexBuffer(id, &v, name, false)) return;
    const int type = Arg_GetInt32(args, 1), alignment = Arg_GetInt32(args, 2);
    const int start = Arg_GetInt32(args, 3), count = Arg_GetInt32(args, 4);
    if (alignment < 1 || alignment > 1024) {
        Error_Raise("%s: Illegal alignment size", name);
        return;
    }
    if (!CheckVertexRange(v, start, count, name)) return;
    // Cuts the count to what remains: start 8 and count 5 in a buffer of 10 vertices give 2.
    // Subtracting also avoids the overflow that start + count could have.
    const int vertices = count < v.count - start ? count : v.count - start;
    CreateFromVertices(result, v, start, vertices, type, alignment);
}

IO_HANDLER(F_BufferCopyFromVertexBuffer)
{
    static const char name[] = "buffer_copy_from_vertex_buffer";
    const int vb = Arg_GetRefIndex(args, 0, REFTAG_VERTEX_BUFFER);
    const int start = Arg_GetInt32(args, 1), count = Arg_GetInt32(args, 2);
    const int dest = Arg_GetRefIndexChecked(args, 3, REFTAG_BUFFER, Buffer_TableCount());
    const int destOffset = Arg_GetInt32(args, 4);
    BufferVertexInfo v;
    if (!CheckVertexBuffer(vb, &v, name, true)) return;
    if (!CheckVertexRange(v, start, count, name)) return;
    // The destination is resolved after the vertex checks, so a bad source is reported first.
    CBuffer* b = Buffer_Get(dest);
    if (!b) {
        Error_Raise("%s: Illegal Destination Buffer Index", name);
        return;
    }
    const int vertices = count < v.count - start ? count : v.count - start;
    const int64_t total = (int64_t)v.count * v.stride;
    // Both the start offset and the copied length are at most this total, so once it is within the
    // limit the int products below hold their true values.
    if (total > kBufferMaxSize) return;
    // Here the whole vertex data is the source and the start is given as an offset into it. The
    // destination may grow if it is a growing buffer or still has size 0.
    Buffer_CopyRegion(b, v.data, (int)total, start * v.stride, vertices * v.stride, destOffset,
                      b->m_type == BUFFER_KIND_GROW || b->m_size == 0, b->m_type == BUFFER_KIND_WRAP, false);
}
