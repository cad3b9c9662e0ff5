// The rollback state readers over arbitrary bytes. The input is a whole state
// (frame, room, instance section); the world of tests/support/RollbackSample.h
// is built and its own state written, then the input is compared with it
// both ways, read into free-standing instances, and restored into the room
// by the session's LoadState, with the written id list and without one.
// Damaged bytes may only make the readers refuse or raise their script errors.
#include "multiplayer/RollbackGame.h"
#include "tests/support/RollbackSample.h"
#include "Platform/MemoryManager.h"
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    RollbackSampleWorld world;
    world.Start();
    world.Populate();

    StateOut base;
    base.U64(7);
    base.S32(0);
    uint8_t* ids = nullptr;
    int32_t idsLen = 0, count = 0;
    RollbackState_WriteInstances(base, &ids, &idsLen, &count);

    StateDiff diff(nullptr);
    try {
        diff.Compare(base.bytes.data(), (int32_t)base.Size(), data, (int32_t)size);
        diff.Compare(data, (int32_t)size, base.bytes.data(), (int32_t)base.Size());
    } catch (const QVKVLException&) {
    }

    if (size >= 12) {
        std::vector<CInstance*> detached;
        StateIn in(data + 12, size - 12);
        RollbackState_ReadDetachedInstances(in, &detached);
        RollbackState_FreeDetached(&detached);
        // The session's restore: header, instances, input block, random record.
        for (const uint8_t* list : {(const uint8_t*)ids, (const uint8_t*)nullptr}) {
            try {
                Rollback_Callbacks()->LoadState(data, (int32_t)size, list, idsLen);
            } catch (const QVKVLException&) {
            }
        }
    }
    MemMgr_Free(ids);
    world.Stop();
    return 0;
}
