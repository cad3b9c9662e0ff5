// Fuzz target of the data-structure text readers (ds_*_read). The first byte
// picks the structure kind (low three bits: stack, queue, list, map,
// priority, grid) and the legacy value layout (bit 3); the rest is the text.
// Whatever a reader accepts is written again, and that text must read back
// and write to the same text; nothing may read or write outside its data.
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

template <typename T>
void Check(const std::string& text, bool legacy)
{
    T* a = new T();
    if (a->ReadFromString(text.c_str(), legacy)) {
        char* first = a->WriteToString();
        T* b = new T();
        if (!first || !b->ReadFromString(first, false)) std::abort();
        char* second = b->WriteToString();
        if (!second || std::strcmp(first, second) != 0) std::abort();
        MemoryManager_Free(first);
        MemoryManager_Free(second);
        delete b;
    }
    delete a;
}

void CheckMap(const std::string& text)
{
    CDsMap* a = new CDsMap();
    if (a->ReadFromString(text.c_str())) {
        char* first = a->WriteToString();
        CDsMap* b = new CDsMap();
        if (!first || !b->ReadFromString(first)) std::abort();
        char* second = b->WriteToString();
        if (!second || std::strcmp(first, second) != 0) std::abort();
        MemoryManager_Free(first);
        MemoryManager_Free(second);
        delete b;
    }
    delete a;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 16)) return 0;
    Script_SetMainThread();
    g_ErrorsSuppressed = true;   // a refused allocation only notes the error
    const int kind = data[0] & 7;
    const bool legacy = (data[0] & 8) != 0;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text = text.c_str();         // the script string ends at its first NUL
    switch (kind) {
    case 0: Check<CDsStack>(text, legacy); break;
    case 1: Check<CDsQueue>(text, legacy); break;
    case 2: Check<CDsList>(text, legacy); break;
    case 3: CheckMap(text); break;
    case 4: Check<CDsPriority>(text, legacy); break;
    default: Check<CDsGrid>(text, legacy); break;
    }
    DS_FreeAll();
    Object_ShutdownAll();
    ScratchArena_FreeAll();
    return 0;
}
