// Fuzz target of the CSV parser: any bytes give records of fields; every
// record has at least one field and nothing reads past the text.
#include "Files/IO/Files.h"
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16)) return 0;
    std::vector<uint8_t> copy(data, data + size);   // exactly the bytes: no NUL after them
    const auto records = Csv_Parse(reinterpret_cast<const char*>(copy.data()), copy.size());
    size_t total = 0;
    for (const auto& r : records) {
        if (r.empty()) std::abort();
        for (const auto& f : r) total += f.size();
    }
    if (total > size) std::abort();
    return 0;
}
