// Asynchronous events that hand a buffer to the script with their map
// (recorded audio): the list's pass performs the event and leaves the buffer
// alone afterwards.
#pragma once
#include "Files/Host/Async.h"

// As AsyncEvent_Post, with the buffer id kept with the event; the buffer
// stays the script's (it is not freed after the event).
AsyncRequest* AsyncEvent_PostBuffer(int mapId, int bufferId, int eventNumber);
