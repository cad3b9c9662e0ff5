// The buffer built-ins and their registration ("Buffers.." group).
#include "Files/IO/BufferBuiltins.h"
#include "Files/Script/Script.h"
#include "Platform/MemoryManager.h"

// Script calls on buffers arrive here as argument arrays and leave as operations on CBuffer
// objects. BufferArg turns an argument into the buffer behind it and raises an error when there is
// none; the existence and type queries go through LooseBufferId instead and answer without
// raising. Many handlers store a failure value in result first, because Error_Raise may return,
// and overwrite it once the work succeeds. Compression output passes through ResultFromBlock,
// which turns a raw block into a new buffer. Buffers_InitFunctions must run before scripts can
// reach the handlers by name.
CBuffer* BufferArg(const RValue* args, int index, int* outId, const char* missing)
{
    // Set before the lookup so that both failure exits leave -1; the real id is stored only after
    // its table entry has been found.
    if (outId) *outId = -1;
    const int id = Arg_GetRefIndexChecked(args, index, REFTAG_BUFFER, Buffer_TableCount());
    if (id < 0) return nullptr;
    CBuffer* b = Buffer_Get(id);
    if (!b) {
        Error_Raise(missing, id);
        return nullptr;
    }
    if (outId) *outId = id;
    return b;
}

void IO_SetString(RValue& result, const char* text)
{
    result.kind = VALUE_UNDEFINED;
    result.flags = 0;
    RValue_InitString(&result, text ? text : "");
}

namespace {
// The id of a value of the kinds the existence and type queries accept, or
// -1 for any other value.
int LooseBufferId(const RValue* v)
{
    switch (v->kind & VALUE_KIND_MASK) {
    case VALUE_NUMBER: case VALUE_STRING: case VALUE_INT32: case VALUE_INT64: case VALUE_BOOL: {
        // quiet lives until the return and so covers the conversion: a query about a value that
        // will not convert should give an answer, not an error.
        ErrorSuppression quiet;
        return Arg_GetInt32(v, 0);
    }
    case VALUE_REF:
        // The tag has to match, or a reference to another kind of resource with the same index
        // would pass for a buffer. Plain numbers carry no tag and are taken at face value.
        return RValue_RefTag(v) == REFTAG_BUFFER ? RValue_RefIndex(v) : -1;
    default:
        return -1;
    }
}

// A new buffer of the source's type and alignment over a compressed or
// decompressed block (fast buffers copy it).
void ResultFromBlock(RValue& result, const CBuffer* source, uint8_t* block, int length)
{
    // The block belongs to this function from here on. A compressed stream that inflates to
    // nothing gives a block with length 0, which still has to be freed; result then keeps the
    // reference to index -1 that the handler stored.
    if (!block || length <= 0) {
        MemMgr_Free(block);
        return;
    }
    const int id = Buffer_CreateFromMemory(block, length, true, (int)source->m_type, (int)source->m_alignment);
    if (id >= 0) result = RValue_Ref(REFTAG_BUFFER, id);
}
} // namespace

IO_HANDLER(F_BufferCreate)
{
    // Failure is the number -1, while success is a tagged reference, so the two differ in kind as
    // well as in value.
    result = RValue_Number(-1);
    const int size = Arg_GetInt32(args, 0), type = Arg_GetInt32(args, 1), alignment = Arg_GetInt32(args, 2);
    if (size < 0) {
        Error_Raise("buffer_create: Illegal size %d", size);
        return;
    }
    // Both ends of the range are allowed, and a value need not be a power of two. Zero must stay
    // out because CBuffer::Fill divides by the alignment.
    if (alignment < 1 || alignment > 1024) {
        Error_Raise("buffer_create: Illegal alignment size %d", alignment);
        return;
    }
    int id = -1;
    Buffer_Create(size, type, alignment, &id);
    if (id >= 0) result = RValue_Ref(REFTAG_BUFFER, id);
}

IO_HANDLER(F_BufferDelete)
{
    // The slot itself is not looked up here: an id inside the table whose entry is empty goes on
    // to Buffer_DeleteChecked.
    const int id = Arg_GetRefIndexChecked(args, 0, REFTAG_BUFFER, Buffer_TableCount());
    if (id < 0) return;
    Buffer_DeleteChecked(id);
}

IO_HANDLER(F_BufferWrite)
{
    result = RValue_Number(-1);
    CBuffer* b = BufferArg(args, 0);
    if (!b) return;
    const int type = Arg_GetInt32(args, 1);
    // An undefined value is turned away before Write is called, so nothing is stored and the
    // result stays -1.
    if ((args[2].kind & VALUE_KIND_MASK) == VALUE_UNDEFINED) {
        Error_Raise("%s: argument 3 incorrect type (%s) expecting a Number (QVGR)",
                    g_CurrentFunction ? g_CurrentFunction->name : "buffer_write", RValue_KindName(&args[2]));
        return;
    }
    result = RValue_Number(b->Write(type, &args[2]));
}

IO_HANDLER(F_BufferRead)
{
    result = RValue_Number(0);
    CBuffer* b = BufferArg(args, 0);
    if (!b) return;
    const int r = b->Read(Arg_GetInt32(args, 1), &result);
    // Read marks an attempt past the end by leaving -3 in result along with a failing status. Both
    // are tested because -3 can also be real data: a stored -3 read with BUFFER_OK is returned as
    // it is. The marker is replaced by 0 before the error is raised, so a script that carries on
    // sees 0.
    if (r != BUFFER_OK && (result.kind & VALUE_KIND_MASK) == VALUE_NUMBER && result.real == -3.0) {
        result = RValue_Number(0);
        Error_Raise("Attempting to read from outside the buffer, returning 0");
    }
}

IO_HANDLER(F_BufferPoke)
{
    CBuffer* b = BufferArg(args, 0);
    if (!b) return;
    b->Poke(Arg_GetInt32(args, 1), Arg_GetInt32(args, 2), &args[3]);
}

IO_HANDLER(F_BufferPeek)
{
    CBuffer* b = BufferArg(args, 0);
    if (!b) return;
    b->Peek(Arg_GetInt32(args, 1), Arg_GetInt32(args, 2), &result);
}

IO_HANDLER(F_BufferSeek)
{
    result = RValue_Number(-1);
    CBuffer* b = BufferArg(args, 0);
    if (!b) return;
    const int base = Arg_GetInt32(args, 1), offset = Arg_GetInt32(args, 2);
    result = RValue_Number(b->Seek(base, offset));
}

IO_HANDLER(F_BufferCopy)
{
    result = RValue_Number(0);
    int src = -1, dst = -1;
    CBuffer* s = BufferArg(args, 0, &src, "Illegal Source Buffer Index %d");
    if (!s) return;
    const int offset = Arg_GetInt32(args, 1), size = Arg_GetInt32(args, 2);
    CBuffer* d = BufferArg(args, 3, &dst, "Illegal Destination Buffer Index %d");
    if (!d) return;
    // Both ids come from entries that were found, so equal ids mean one and the same buffer and
    // never two failed lookups.
    if (src == dst) {
        Error_Raise("Source and Destination buffers can't be the same");
        return;
    }
    s->Copy(offset, size, d, Arg_GetInt32(args, 4), true);
}

IO_HANDLER(F_BufferCopyStride)
{
    result = RValue_Number(0);
    const int src = Arg_GetInt32(args, 0);
    // Offsets, strides and the count are widened to 64 bits because Buffer_CopyStride multiplies
    // them: a count and a stride near 2^31 give a product near 2^62, which still fits.
    const int64_t srcOffset = Arg_GetInt32(args, 1), size = Arg_GetInt32(args, 2);
    const int64_t srcStride = Arg_GetInt32(args, 3), count = Arg_GetInt32(args, 4);
    const int dst = Arg_GetInt32(args, 5);
    const int64_t dstOffset = Arg_GetInt32(args, 6), dstStride = Arg_GetInt32(args, 7);
    CBuffer* s = Buffer_Get(src);
    if (!s) {
        Error_Raise("Illegal Source Buffer Index %d", src);
        return;
    }
    CBuffer* d = Buffer_Get(dst);
    if (!d) {
        Error_Raise("Illegal Destination Buffer Index %d", dst);
        return;
    }
    if (src == dst) {
        Error_Raise("Source and Destination buffers can't be the same");
        return;
    }
    // Zero is no error for size or count; Buffer_CopyStride returns at once for it. Strides may be
    // negative or zero.
    if (size < 0) {
        Error_Raise("Size cannot be a negative number");
        return;
    }
    if (count < 0) {
        Error_Raise("Count cannot be a negative number");
        return;
    }
    Buffer_CopyStride(s, srcOffset, size, srcStride, count, d, dstOffset, dstStride);
}

IO_HANDLER(F_BufferExists)
{
    // This relies on Buffer_Get giving null for the -1 that LooseBufferId returns for other kinds
    // of value.
    result = RValue_Bool(Buffer_Get(LooseBufferId(&args[0])) != nullptr);
}

IO_HANDLER(F_BufferGetType)
{
    // A missing buffer gives -1 with no error raised, unlike buffer_get_size, which goes through
    // BufferArg.
    result = RValue_Number(-1);
    if (CBuffer* b = Buffer_Get(LooseBufferId(&args[0]))) result = RValue_Number(b->m_type);
}

IO_HANDLER(F_BufferGetAlignment)
{
    result = RValue_Number(-1);
    if (CBuffer* b = Buffer_Get(LooseBufferId(&args[0]))) result = RValue_Number(b->m_alignment);
}

IO_HANDLER(F_BufferFill)
{
    CBuffer* b = BufferArg(args, 0);
    if (!b) return;
    const int offset = Arg_GetInt32(args, 1), type = Arg_GetInt32(args, 2), size = Arg_GetInt32(args, 4);
    // The stride of -1 selects the layout by the buffer's own alignment, and true has the gaps
    // zeroed. With alignment 4, a one-byte value is followed by three zero bytes.
    b->Fill(offset, size, type, &args[3], -1, true);
}

IO_HANDLER(F_BufferGetSize)
{
    result = RValue_Number(-1);
    if (CBuffer* b = BufferArg(args, 0)) result = RValue_Number(b->m_size);
}

IO_HANDLER(F_BufferTell)
{
    result = RValue_Number(-1);
    if (CBuffer* b = BufferArg(args, 0)) result = RValue_Number(b->m_position);
}

// Audio reads buffer sounds and queued blocks in place on its mixing
// thread: a buffer someone holds a count on keeps its memory.
IO_HANDLER(F_BufferResize)
{
    CBuffer* b = BufferArg(args, 0);
    if (!b) return;
    const int32_t size = Arg_GetInt32(args, 1);
    // The count is loaded once, so the number tested is also the number reported even if another
    // thread changes it in between.
    if (const int32_t refs = b->m_refCount.load(); refs > 0) {
        Error_Raise("Cannot resize buffer, it's in use by %d others", refs);
        return;
    }
    b->Resize(size);
}

IO_HANDLER(F_BufferMd5)
{
    // result is written only by MD5 itself, so it keeps what the caller put there when the buffer
    // is missing or has size 0.
    if (CBuffer* b = BufferArg(args, 0)) b->MD5(&result, Arg_GetInt32(args, 1), Arg_GetInt32(args, 2));
}

IO_HANDLER(F_BufferSha1)
{
    if (CBuffer* b = BufferArg(args, 0)) b->SHA1(&result, Arg_GetInt32(args, 1), Arg_GetInt32(args, 2));
}

IO_HANDLER(F_BufferCrc32)
{
    if (CBuffer* b = BufferArg(args, 0)) b->CRC32(&result, Arg_GetInt32(args, 1), Arg_GetInt32(args, 2));
}

IO_HANDLER(F_BufferBase64Encode)
{
    if (CBuffer* b = BufferArg(args, 0)) b->Base64Encode(&result, Arg_GetInt32(args, 1), Arg_GetInt32(args, 2));
}

IO_HANDLER(F_BufferBase64Decode)
{
    result = RValue_Ref(REFTAG_BUFFER, -1);
    const char* text = Arg_GetString(args, 0);
    // The buffer starts at size 0 and can grow, so the decoded text decides its length.
    CBuffer* b = new CBuffer(0, BUFFER_KIND_GROW, 1);
    if (!b->Base64Decode(text, 0, -1)) {
        // The buffer has not entered the table yet, so it is deleted directly, and the script gets
        // the reference to index -1.
        delete b;
        return;
    }
    // Rewound before the buffer is published, so that the first read starts at the first decoded
    // byte.
    b->m_position = 0;
    const int id = Buffer_Add(b);
    if (id >= 0) result = RValue_Ref(REFTAG_BUFFER, id);
}

IO_HANDLER(F_BufferBase64DecodeExt)
{
    CBuffer* b = BufferArg(args, 0);
    if (!b) return;
    const char* text = Arg_GetString(args, 1);
    // The target keeps its position here, and text that decodes to nothing leaves its contents
    // unchanged.
    b->Base64Decode(text, Arg_GetInt32(args, 2), -1);
}

IO_HANDLER(F_BufferSizeof)
{
    result = RValue_Number(BufferDataType_Size(Arg_GetInt32(args, 0)));
}

IO_HANDLER(F_BufferGetAddress)
{
    // The address is a snapshot. No count is taken on the buffer, so it holds only until the
    // buffer's memory is next replaced or freed.
    if (CBuffer* b = BufferArg(args, 0)) result = RValue_Ptr(b->m_data);
}

IO_HANDLER(F_BufferGetUsedSize)
{
    result = RValue_Number(-1);
    if (CBuffer* b = BufferArg(args, 0)) result = RValue_Number(b->m_used);
}

IO_HANDLER(F_BufferSetUsedSize)
{
    CBuffer* b = BufferArg(args, 0);
    if (!b) return;
    const int size = Arg_GetInt32(args, 1);
    if (size < 0) {
        Error_Raise("Illegal size passed to buffer_set_used_size %d", size);
        return;
    }
    b->NoteUsed(size);
}

IO_HANDLER(F_BufferCompress)
{
    result = RValue_Ref(REFTAG_BUFFER, -1);
    CBuffer* b = BufferArg(args, 0, nullptr, "Error in buffer_compress(): Illegal Buffer Index");
    if (!b) return;
    int length = 0;
    // The output comes in a block of its own, so the source buffer is only read. ResultFromBlock
    // takes the block over, null or not.
    uint8_t* block = b->Compress(Arg_GetInt32(args, 1), Arg_GetInt32(args, 2), &length);
    ResultFromBlock(result, b, block, length);
}

IO_HANDLER(F_BufferDecompress)
{
    result = RValue_Ref(REFTAG_BUFFER, -1);
    CBuffer* b = BufferArg(args, 0, nullptr, "Error in buffer_decompress(): Illegal Buffer Index");
    if (!b) return;
    int length = 0;
    uint8_t* block = b->Decompress(&length);
    ResultFromBlock(result, b, block, length);
}

// The number in an entry is its argument count. The handlers above index args without looking at
// argc, so the count must reach past the highest index used: F_BufferCopyStride reads args 0 to 7
// and is entered with 8.
void Buffers_InitFunctions()
{
    // The frame lock already exists (Files/Host/Threads.h); the table lock is
    // a static of the table.
    static const BuiltinFunction kBuiltins[] = {
        {"buffer_create", F_BufferCreate, 3},
        {"buffer_delete", F_BufferDelete, 1},
        {"buffer_write", F_BufferWrite, 3},
        {"buffer_read", F_BufferRead, 2},
        {"buffer_poke", F_BufferPoke, 4},
        {"buffer_peek", F_BufferPeek, 3},
        {"buffer_seek", F_BufferSeek, 3},
        {"buffer_save", F_BufferSave, 2},
        {"buffer_save_ext", F_BufferSaveExt, 4},
        {"buffer_load", F_BufferLoad, 1},
        {"buffer_load_ext", F_BufferLoadExt, 3},
        {"buffer_load_partial", F_BufferLoadPartial, 5},
        {"buffer_save_async", F_BufferSaveAsync, 4},
        {"buffer_load_async", F_BufferLoadAsync, 4},
        {"buffer_async_group_begin", F_BufferAsyncGroupBegin, 1},
        {"buffer_async_group_end", F_BufferAsyncGroupEnd, 0},
        {"buffer_async_group_option", F_BufferAsyncGroupOption, 2},
        {"buffer_copy", F_BufferCopy, 5},
        {"buffer_copy_stride", F_BufferCopyStride, 8},
        {"buffer_exists", F_BufferExists, 1},
        {"buffer_get_type", F_BufferGetType, 1},
        {"buffer_get_alignment", F_BufferGetAlignment, 1},
        {"buffer_fill", F_BufferFill, 5},
        {"buffer_get_size", F_BufferGetSize, 1},
        {"buffer_tell", F_BufferTell, 1},
        {"buffer_resize", F_BufferResize, 2},
        {"buffer_md5", F_BufferMd5, 3},
        {"buffer_sha1", F_BufferSha1, 3},
        {"buffer_crc32", F_BufferCrc32, 3},
        {"buffer_base64_encode", F_BufferBase64Encode, 3},
        {"buffer_base64_decode", F_BufferBase64Decode, 1},
        {"buffer_base64_decode_ext", F_BufferBase64DecodeExt, 3},
        {"buffer_sizeof", F_BufferSizeof, 1},
        {"buffer_get_address", F_BufferGetAddress, 1},
        {"buffer_get_surface", F_BufferGetSurface, 3},
        {"buffer_get_surface_depth", F_BufferGetSurfaceDepth, 3},
        {"buffer_set_surface", F_BufferSetSurface, 3},
        {"buffer_set_surface_depth", F_BufferSetSurfaceDepth, 3},
        {"buffer_get_used_size", F_BufferGetUsedSize, 1},
        {"buffer_set_used_size", F_BufferSetUsedSize, 2},
        {"buffer_create_from_vertex_buffer", F_BufferCreateFromVertexBuffer, 3},
        {"buffer_create_from_vertex_buffer_ext", F_BufferCreateFromVertexBufferExt, 5},
        {"buffer_copy_from_vertex_buffer", F_BufferCopyFromVertexBuffer, 5},
        {"buffer_compress", F_BufferCompress, 3},
        {"buffer_decompress", F_BufferDecompress, 1},
    };
    Function_AddTable(kBuiltins);
}
