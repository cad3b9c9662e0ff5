// Stand-in until layers exist: no room is drawn.
#include "Files/Layers/HostSeams.h"

void Room_Draw() {}
