// What the audio fuzz targets share: the library started once without a
// device (default allocator, locks, threads and files, a context on a
// stand-in device); its asset tables are emptied after each input with
// AudioTables_Empty.
#pragma once
#include "Files/Script/Script.h"
#include "QVAL/src/Engine.h"
#include "QVAL/src/QVOpenAL/QVOpenAL.h"
#include "tests/support/AudioTables.h"   // AudioTables_Empty after each input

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
