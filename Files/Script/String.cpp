// Script strings: immutable texts shared by reference count. Decreases and the
// free at zero run under the global string lock (worker threads release texts
// they were handed); increases are plain, on the main thread.
#include "Files/Script/Value.h"
#include "Files/Script/Object.h"
#include "Files/Script/Method.h"
#include "Files/Script/Error.h"
#include "Platform/MemoryManager.h"
#include <atomic>
#include <cstring>
#include <thread>

// A spinning lock: held for a decrement and, rarely, two frees, so spinning
// beats sleeping; after a while of spinning the waiter yields its slice.
static std::atomic<bool> s_stringLock{false};
static bool s_stringLockMade = false;

void StringLock_Init() { s_stringLockMade = true; }

void StringLock_Enter()
{
    for (int spins = 0; s_stringLock.exchange(true, std::memory_order_acquire); ++spins) {
        while (s_stringLock.load(std::memory_order_relaxed)) {
            if (++spins > 1024) { std::this_thread::yield(); spins = 0; }
            else __builtin_ia32_pause();
        }
    }
}

void StringLock_Leave() { s_stringLock.store(false, std::memory_order_release); }

void StringRelease(ScriptString* record)
{
    if (!s_stringLockMade) StringLock_Init();
    StringLock_Enter();
    if (--record->refCount == 0) {
        if (record->length >= 0) MemMgr_Free(record->text);
        record->text = nullptr;
        record->length = 0;
        MemMgr_Free(record);
    }
    StringLock_Leave();
}

char* String_Duplicate(const char* text)
{
    if (!text) return nullptr;
    size_t n = std::strlen(text) + 1;
    char* copy = (char*)MemoryManager_Alloc(n, __FILE__, __LINE__, false);
    if (!copy) {
        MemoryManager_DumpUsage(nullptr, nullptr, false);
        Error_OutOfMemory((unsigned long long)n);
        return nullptr;
    }
    std::memcpy(copy, text, n);
    return copy;
}

char* RValue_InitString(RValue* value, const char* text)
{
    ScriptString* record = (ScriptString*)MemoryManager_Alloc(sizeof(ScriptString), __FILE__, __LINE__, true);
    value->kind = VALUE_STRING;
    value->str = record;
    if (!record) {
        MemoryManager_DumpUsage(nullptr, nullptr, false);
        Error_OutOfMemory((unsigned long long)sizeof(ScriptString));
        return nullptr;   // a string with a null record reads as empty text
    }
    record->length = text ? (int32_t)(uint32_t)std::strlen(text) : 0;
    record->refCount = 1;
    record->text = String_Duplicate(text);
    return record->text;
}

char* RValue_InitStringTaking(RValue* value, char* text, int32_t length)
{
    ScriptString* record = (ScriptString*)MemoryManager_Alloc(sizeof(ScriptString), __FILE__, __LINE__, true);
    value->kind = VALUE_STRING;
    value->str = record;
    if (!record) {
        MemMgr_Free(text);
        MemoryManager_DumpUsage(nullptr, nullptr, false);
        Error_OutOfMemory((unsigned long long)sizeof(ScriptString));
        return nullptr;
    }
    record->length = length;
    record->refCount = 1;
    record->text = text;
    return text;
}

char* RValue_SetString(RValue* value, const char* text)
{
    // The text may belong to the string being replaced: copy it before the
    // old record can be freed.
    RValue replaced = *value;
    value->i64 = 0;
    value->flags = 0;
    value->kind = VALUE_UNDEFINED;
    char* result = RValue_InitString(value, text);
    if (RValue_IsCounted(replaced.kind)) ValueRelease(&replaced);
    return result;
}

void RValue_SetStringRecord(RValue* value, const ScriptString* record)
{
    RValue_SetString(value, record ? record->text : nullptr);
}

void RValue_NewMethod(RValue* value)
{
    value->kind = VALUE_OBJECT;
    value->obj = Method_New();
}
