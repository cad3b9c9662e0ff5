// What the host's frame loop and restart loop need from the script engine
// (collector, released objects). Filled in by the engine.
#pragma once

// One collection step; generation -1 lets the collector choose.
void GC_Collect(int generation);
// Collects every generation (start-up pass end, shutdown).
void GC_CollectFull();
// Released script objects wait on per-kind lists until the frame's pacing
// wait destroys them. Destroys the oldest object of that kind's list;
// false when the list is empty.
constexpr int kReleasedObjectKinds = 30;
bool ReleasedObjects_DestroyOne(int kind);
