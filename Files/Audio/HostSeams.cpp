// Stand-in until the audio library exists: no library runs, so there is
// nothing to tick or shut down.
#include "Files/Audio/HostSeams.h"

void Audio_Tick() {}
void Audio_Quit() {}
