// Stand-in until rooms hold instances: there is nothing to purge.
#include "Files/World/HostSeams.h"

void Room_PurgeDestroyedInstances(void*, uint8_t) {}
