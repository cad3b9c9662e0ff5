// Fuzz target of the value reader: bytes from a saved game or a buffer are
// read as a sequence of values. Every value that reads back is written again
// and must read back to the same bytes; nothing may read past the data.
#include "Files/IO/Buffer.h"
#include "Files/Script/Args.h"
#include "Files/Script/Error.h"
#include "Files/Script/Object.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    Script_SetMainThread();
    g_Errors.suppressed = true;   // a refused input only notes the error
    CBuffer in(data, (int)size);
    for (int n = 0; n < 64 && in.BytesLeft() > 0; ++n) {
        const int start = in.Position();
        RValue v = RValue_Undefined();
        if (!RValue_Deserialise(&v, &in)) break;
        const int end = in.Position();
        // Values that keep their meaning when written again: the bytes read
        // must be reproduced (a kind word with high bits is not a value of
        // any kind and is written back the same way).
        CBuffer out(16, BUFFER_KIND_GROW, 1);
        RValue_Serialise(&v, &out);
        if (out.Used() != end - start || std::memcmp(out.Data(), data + start, (size_t)out.Used()) != 0) std::abort();
        ValueFree(&v);
    }
    Object_ShutdownAll();
    ScratchArena_FreeAll();
    return 0;
}
