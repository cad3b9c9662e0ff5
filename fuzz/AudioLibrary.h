// What the audio fuzz targets share: the library started once without a
// device (default allocator, locks, threads and files, a context on a
// stand-in device), and its asset tables emptied after each input.
#pragma once
#include "Files/Script/Script.h"
#include "QVAL/src/Engine.h"
#include "QVAL/src/QVOpenAL/QVOpenAL.h"

inline void FuzzAudio_Start()
{
    static bool ready = [] {
        Script_SetMainThread();
        Error_Init();
        QVAL_SetAllocator(nullptr);
        QVAL_SetMutexFunctions(nullptr);
        QVAL_SetThreadFunctions(nullptr);
        QVAL_SetFileSystem(nullptr);
        static ALCdevice_struct device;
        Context_MakeCurrent(Context_Create(&device));
        return true;
    }();
    (void)ready;
}

// Destroys the groups (joining their loaders) and every sound asset.
inline void FuzzAudio_EmptyTables()
{
    EngineState& e = Engine();
    e.groups.DestroyAll();
    for (SoundAsset* a : e.assets) SoundAsset_Destroy(a);
    e.assets.clear();
    e.assetNames.clear();
    e.assetIndex.clear();
}
