// What the host's frame loop needs from the instance and room code.
#pragma once
#include <cstdint>

// Ends and removes the instances destroyed during the step (room null: the
// current room).
void Room_PurgeDestroyedInstances(void* room, uint8_t flush);
