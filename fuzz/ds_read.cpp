// Fuzz target of the data-structure text readers (ds_*_read). The first byte
// picks the structure kind (low three bits: stack, queue, list, map,
// priority, grid) and the legacy value layout (bit 3); the rest is the text.
// Whatever a reader accepts is written again; our own texts must read back
// and settle to one text; nothing may read or write outside its data.
#include "Files/StdLib/DataStructures.h"
#include "Files/Script/Args.h"
#include "Files/Script/Error.h"
#include "Files/Script/Object.h"
#include "Platform/MemoryManager.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Writes what a record of kind T holds after reading text; null when the
// reader refused it.
template <typename T, typename Read>
char* ReadAndWrite(const char* text, Read read)
{
    T* r = new T();
    char* out = read(r, text) ? r->WriteToString() : nullptr;
    delete r;
    return out;
}

// A text our writer made must always read back. The first generation may
// still differ from the input's values (an older layout's kinds that are not
// written become undefined); from the second on, the text must be stable.
// Maps: an array key hashes by its address, so the entry order of a map read
// again may differ; its text keeps its length.
template <typename T, typename Read, typename ReadOwn>
void Check(const std::string& text, Read read, ReadOwn readOwn, bool orderFree = false)
{
    char* first = ReadAndWrite<T>(text.c_str(), read);
    if (!first) return;
    char* second = ReadAndWrite<T>(first, readOwn);
    if (!second) std::abort();
    char* third = ReadAndWrite<T>(second, readOwn);
    if (!third) std::abort();
    if (orderFree ? std::strlen(second) != std::strlen(third) : std::strcmp(second, third) != 0) std::abort();
    MemoryManager_Free(first);
    MemoryManager_Free(second);
    MemoryManager_Free(third);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 16)) return 0;
    Script_SetMainThread();
    g_Errors.suppressed = true;   // a refused allocation only notes the error
    const int kind = data[0] & 7;
    const bool legacy = (data[0] & 8) != 0;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text = text.c_str();         // the script string ends at its first NUL
    auto asAsked = [legacy](auto* r, const char* t) { return r->ReadFromString(t, legacy); };
    auto own = [](auto* r, const char* t) { return r->ReadFromString(t, false); };
    auto map = [](CDsMap* m, const char* t) { return m->ReadFromString(t); };
    switch (kind) {
    case 0: Check<CDsStack>(text, asAsked, own); break;
    case 1: Check<CDsQueue>(text, asAsked, own); break;
    case 2: Check<CDsList>(text, asAsked, own); break;
    case 3: Check<CDsMap>(text, map, map, true); break;
    case 4: Check<CDsPriority>(text, asAsked, own); break;
    default: Check<CDsGrid>(text, asAsked, own); break;
    }
    DS_FreeAll();
    Object_ShutdownAll();
    ScratchArena_FreeAll();
    return 0;
}
