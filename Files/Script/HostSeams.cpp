// Stand-ins until the collector and script objects exist: nothing is ever
// allocated, so there is nothing to collect or destroy.
#include "Files/Script/HostSeams.h"

void GC_Collect(int) {}
void GC_CollectFull() {}
bool ReleasedObjects_DestroyOne(int) { return false; }
