// The value encoding of the debugger link: the kind word, then the payload
// each kind has, for a table of values.
#include "Files/Debug/Debugger.h"
#include "Files/Script/Script.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace debug_value {

// Builds the expected bytes by hand and compares them with what Debug_WriteValue sends through a
// DebugWriter. Bytes lays down 32-bit words, low byte first, then a raw tail, which may be null
// when its size is 0. Word uses it for a kind word followed by a single payload, so the test table
// can state kind, width and byte order in one entry.
std::vector<uint8_t> Bytes(std::initializer_list<uint32_t> words, const void* tail = nullptr, size_t tailSize = 0)
{
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
    const auto* t = static_cast<const uint8_t*>(tail);
    out.insert(out.end(), t, t + tailSize);
    return out;
}

template <class T>
std::vector<uint8_t> Word(uint32_t kind, T payload)
{
    // Copies the payload as it lies in memory, so the expected order matches the low-byte-first
    // words only on a little-endian machine.
    return Bytes({kind}, &payload, sizeof payload);
}

TEST(DebugValue, EachKindCarriesItsPayload)
{
    RValue text = RValue_Undefined();
    RValue_InitString(&text, "hi");
    RValue noText = RValue_Undefined();
    noText.kind = VALUE_STRING;
    noText.str = nullptr;
    int marker = 0;
    struct Case {
        const char* name;
        RValue value;
        std::vector<uint8_t> expect;
    };
    // String lengths count the closing zero: "hi" is 3 and "<null>" is 7. A bool travels as a
    // double, and a reference has its tag in the high 32 bits and its index, 999, in the low ones.
    const std::vector<Case> cases = {
        {"number", RValue_Number(2.5), Word<double>(VALUE_NUMBER, 2.5)},
        {"bool", RValue_Bool(true), Word<double>(VALUE_BOOL, 1.0)},
        {"int32", RValue_Int32(-7), Word<int32_t>(VALUE_INT32, -7)},
        {"int64", RValue_Int64(int64_t(1) << 40), Word<int64_t>(VALUE_INT64, int64_t(1) << 40)},
        {"pointer", RValue_Ptr(&marker), Word<uint64_t>(VALUE_PTR, uint64_t(reinterpret_cast<uintptr_t>(&marker)))},
        {"reference", RValue_Ref(0x4000002, 999), Word<uint64_t>(VALUE_REF, (uint64_t(0x4000002) << 32) | 999)},
        {"string", text, Bytes({VALUE_STRING, 3}, "hi", 3)},
        {"string without record", noText, Bytes({VALUE_STRING, 7}, "<null>", 7)},
        {"undefined", RValue_Undefined(), Bytes({VALUE_UNDEFINED})},
        {"null", RValue_Null(), Bytes({VALUE_NULL})},
        {"unset", RValue_Unset(), Bytes({VALUE_UNSET})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out;
        DebugWriter w(&out);
        Debug_WriteValue(w, &c.value);
        EXPECT_EQ(out, c.expect);
    }
    ValueRelease(&text);
}

} // namespace debug_value
