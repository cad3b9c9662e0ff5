// Stand-in until released objects wait for the pacing wait: nothing to
// destroy. GC_Collect and GC_CollectFull are the collector's own (GC.cpp).
#include "Files/Script/HostSeams.h"

bool ReleasedObjects_DestroyOne(int) { return false; }
