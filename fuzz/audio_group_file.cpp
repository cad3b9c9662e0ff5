// The hand-over of an audio group's data file over arbitrary bytes: the
// input is the file. Group 1 holds four sounds (indices 0 to 3: a WAV sound,
// two Ogg sounds, one decoded at load); whatever of their data the file's
// table gives them is handed to the library, whose loader makes them ready
// on its own thread; the group is then destroyed and the file given back.
#include "Files/Audio/Audio.h"
#include "Platform/MemoryManager.h"
#include "fuzz/AudioLibrary.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzAudio_Start();
    if (size > (1u << 20)) return 0;
    int32_t group = -1;
    QVAL_GroupCreate("audiogroup_default", "", &group);
    QVAL_GroupCreate("fuzzed", "fuzzed.dat", &group);
    const int32_t types[4] = {101, 102, 103, 101};
    for (int32_t i = 0; i < 4; ++i) {
        AudioSoundDescription d{"sound", nullptr, types[i], 1.0f, 1, i, 1.0f};
        int32_t index = -1;
        QVAL_AudioAssetCreate(&d, &index);
    }
    uint8_t* file = static_cast<uint8_t*>(MemMgr_Alloc(size + 1));
    if (size) std::memcpy(file, data, size);
    Audio_QueueGroupData(group, "fuzzed.dat", file, uint32_t(size));
    // Destroying the group joins the loader; the file comes back in the
    // freed list.
    Engine().groups.DestroyAll();
    const void* freed = nullptr;
    while (QVAL_GroupPopFreedData(&freed) == QVAL_OK) {
        if (freed) MemMgr_Free(const_cast<void*>(freed));
        freed = nullptr;
    }
    AudioTables_Empty();
    return 0;
}
