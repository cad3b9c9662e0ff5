// Fuzz target of the buffer readers: the bytes as a buffer of each type and
// alignment, then an operation sequence decoded from the same bytes (typed
// reads, peeks, pokes, seeks, copies, fills, digests, base64, compression,
// decompression); the bytes as a high-score file and as a memory-stream
// inflate source.
#include "Files/IO/Buffer.h"
#include "Files/IO/Files.h"
#include "Files/IO/MemoryStream.h"
#include "Files/Script/Args.h"
#include "Files/Script/Error.h"
#include "Files/Script/Object.h"
#include "Platform/MemoryManager.h"
#include <cstdint>
#include <cstring>
#include <string>

namespace {
// Hands out the operands of RunOps. Past the end it yields zeros, so an operation begun on the
// last byte still gets all its operands.
struct Cursor {
    const uint8_t* data;
    size_t size, at = 0;
    uint32_t Next(int bytes)
    {
        uint32_t v = 0;
        // Lowest byte first: 34 12 (hex) gives 0x1234.
        for (int i = 0; i < bytes; ++i) v |= (uint32_t)(at < size ? data[at++] : 0) << (8 * i);
        return v;
    }
};

// Each step takes ten bytes (operation, type, a, n, value), and some operations take more. The run
// ends after 64 steps or when the input is used up.
void RunOps(CBuffer* b, CBuffer* other, Cursor& c)
{
    for (int step = 0; step < 64 && c.at < c.size; ++step) {
        const int op = (int)(c.Next(1) % 14);
        const int type = (int)(c.Next(1) % 15);
        // Sign-extended, so negative offsets and sizes are tried too: FF FF gives -1.
        const int a = (int)(int16_t)c.Next(2), n = (int)(int16_t)c.Next(2);
        RValue out = RValue_Undefined();
        RValue value = RValue_Number((double)(int32_t)c.Next(4));
        switch (op) {
        case 0: b->Read(type, &out); break;
        // Writes, pokes and fills replace types 11 and 13, while reads and peeks get them
        // unchanged.
        case 1: b->Write(type == 11 || type == 13 ? 1 : type, &value); break;
        case 2: b->Peek(a, type, &out); break;
        case 3: b->Poke(a, type == 11 || type == 13 ? 1 : type, &value); break;
        case 4: b->Seek(type % 4, a); break;
        case 5: b->Copy(a, n, other, (int)(int16_t)c.Next(2), true); break;
        // An odd type passes -1 and an even one takes a further byte, reduced to 0 to 8. The test
        // uses the type before replacement: 11 fills as type 2 with -1.
        case 6: b->Fill(a, n, type == 11 || type == 13 ? 2 : type, &value, (type & 1) ? -1 : (int)(c.Next(1) % 9), (n & 1) != 0); break;
        case 7: b->MD5(&out, a, n); b->SHA1(&out, a, n); b->CRC32(&out, a, n); break;
        case 8: b->Base64Encode(&out, a, n); break;
        case 9: {
            int length = 0;
            uint8_t* p = b->Compress(a, n, &length);
            MemMgr_Free(p);
            break;
        }
        case 10: {
            int length = 0;
            uint8_t* p = b->Decompress(&length);
            MemMgr_Free(p);
            break;
        }
        // The mask bounds the memory a step can ask for: n of -1 becomes 16383.
        case 11: b->Resize(n & 0x3FFF); break;
        case 12: {
            uint8_t tmp[64];
            // Both masks keep the counts at 63 or less, within tmp.
            b->ReadBytes(tmp, n & 63);
            b->WriteBytes(tmp, 1, a & 63);
            break;
        }
        case 13: Buffer_CopyStride(b, a, n & 63, (int)(int8_t)c.Next(1), c.Next(1) & 31, other, (int)(int8_t)c.Next(1), (int)(int8_t)c.Next(1)); break;
        }
        ValueFree(&out);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16)) return 0;
    Script_SetMainThread();
    g_Errors.suppressed = true;
    for (int type = 0; type <= 4; ++type) {
        for (int alignment : {1, 4}) {
            CBuffer* b = type == BUFFER_KIND_FAST ? new CFastBuffer((int)size, alignment) : new CBuffer((int)size, type, alignment);
            b->WriteBytes(data, 1, (int)size);
            // Writing moved the position to the end; without this the first reads would start
            // there.
            b->Seek(BUFFER_SEEK_START, 0);
            // The second buffer's type stays within 0 to 2: type 4 gives 2, type 2 gives 0.
            CBuffer other(16, (type + 1) % 3, alignment);
            // A fresh cursor, so all ten pairs of type and alignment decode the same operations.
            Cursor c{data, size};
            RunOps(b, &other, c);
            int length = 0;
            uint8_t* p = b->Decompress(&length);
            MemMgr_Free(p);
            delete b;
        }
    }
    // The bytes as base64 text.
    std::string text((const char*)data, size);
    CBuffer decoded(0, BUFFER_KIND_GROW, 1);
    decoded.Base64Decode(text.c_str(), 0, -1);
    CBuffer wrap(7, BUFFER_KIND_WRAP, 4);
    wrap.Base64Decode(text.c_str(), -3, -1);
    // As a high-score file.
    Highscore_Parse(data, size);
    for (int place = 0; place <= 11; ++place) {
        // strlen walks each name to its terminator, so a name without one shows under the
        // sanitizers; volatile keeps the call from being dropped.
        volatile size_t n = std::strlen(Highscore_Name(place));
        (void)n;
        (void)Highscore_Score(place);
    }
    // The table outlives the parse, so it is emptied before the next input.
    Highscore_Clear();
    // As a memory-stream source, read the way vector sprites read it.
    CMemoryStream source(0);
    source.Write(data, (int64_t)size);
    // Back to the start, since inflating reads from the current position.
    source.position = 0;
    if (CMemoryStream* out = ZDecompressStream(&source)) delete out;
    Object_ShutdownAll();
    ScratchArena_FreeAll();
    return 0;
}
