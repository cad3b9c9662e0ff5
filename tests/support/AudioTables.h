// Empties the audio library's asset tables: the groups (their loaders
// joined) and every sound asset with its names. What the chunk readers
// registered goes; the library itself keeps running (or stays unstarted).
#pragma once
#include "QVAL/src/Engine.h"

inline void AudioTables_Empty()
{
    EngineState& e = Engine();
    e.groups.DestroyAll();
    for (SoundAsset* a : e.assets) SoundAsset_Destroy(a);
    e.assets.clear();
    e.assetNames.clear();
    e.assetIndex.clear();
}
