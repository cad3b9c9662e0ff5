// Fuzz target of the INI parser: parse, serialise, parse again; after one
// round the canonical text must be stable.
#include "Files/IO/Files.h"
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16)) return 0;
    CIniFile first((const char*)data, size);
    const std::string once = first.Serialise();
    CIniFile second(once.data(), once.size());
    const std::string twice = second.Serialise();
    CIniFile third(twice.data(), twice.size());
    if (third.Serialise() != twice) std::abort();
    return 0;
}
