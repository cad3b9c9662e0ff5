// The text the runtime gives a value (its own string conversion), for tests
// that compare results as text.
#pragma once
#include "Files/Script/Convert.h"
#include "Files/Script/Value.h"
#include "Platform/MemoryManager.h"
#include <string>

inline std::string ValueText_Of(const RValue& v)
{
    char* cursor = nullptr;
    char* base = nullptr;
    int capacity = 0;
    RValue_ToText(&cursor, &base, &capacity, &v);
    std::string text = base ? base : "";
    MemMgr_Free(base);
    return text;
}

// "kind:text", e.g. "number:3" or "string:abc".
inline std::string ValueText_WithKind(const RValue& v)
{
    return std::string(RValue_KindName(&v)) + ":" + ValueText_Of(v);
}
