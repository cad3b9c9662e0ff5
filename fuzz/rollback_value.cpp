// The rollback value reader over arbitrary bytes: the first 800 bytes as a
// player's preferences record, and the whole input as a value of a state
// whose id list names two instances. A value that reads back is written and
// read again. Damaged bytes may only raise their script errors.
#include "multiplayer/RollbackState.h"
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
void F_Nothing(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Undefined(); }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Script_Module().init(RuntimeSettings{.headless = true});
    // With the variable names in place errors are thrown as script exceptions.
    Variable_GetOrAddSlot("__fuzz__");
    Function_Add("nothing", F_Nothing, 0);

    PlayerPrefsRecord record;
    record.set = 1;
    record.length = (int32_t)std::min<size_t>(size, kPlayerPrefsBytes);
    if (record.length > 0) std::memcpy(record.data, data, (size_t)record.length);
    RValue value = RValue_Undefined();
    try {
        RollbackValue_Deserialise(&record, &value);
        PlayerPrefsRecord again;
        if (RollbackValue_Serialise(&again, &value)) {
            RValue second = RValue_Undefined();
            RollbackValue_Deserialise(&again, &second);
            ValueFree(&second);
        }
    } catch (const QVKVLException&) {
    }
    ValueFree(&value);

    StateIn in(data, size);
    StateReader reader({100001, 100002});
    try {
        if (!reader.ReadValue(in, nullptr, nullptr, &value)) {
            // A refusal never leaves the position past the data.
            if (in.Position() > size) std::abort();
        }
    } catch (const QVKVLException&) {
    }
    ValueFree(&value);
    Script_Module().shutdown();
    return 0;
}
