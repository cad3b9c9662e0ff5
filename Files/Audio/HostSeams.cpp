// Stand-in until the audio library exists: no library runs, so there is
// nothing to shut down. (Its frame tick will be its module record's.)
#include "Files/Audio/HostSeams.h"

void Audio_Quit() {}
