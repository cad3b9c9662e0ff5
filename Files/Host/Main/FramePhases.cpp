// The update phases run in a fixed order with the between-phases step after
// most of them; until rooms hold instances every phase is empty.
#include "Files/Host/Main/FramePhases.h"

void Audio_SubTick() {}

void MainLoop_Update() {}
