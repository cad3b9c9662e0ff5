/*
 * Puts input records and the queue that holds them into their starting state, with -1 marking
 * frames and positions not yet set.
 */
#include "multiplayer/lib/game_input.h"

#include <cstring>

#include "multiplayer/lib/sync.h"

void GameInputRecord::Init(const uint8_t* bytes, int32_t new_size)
{
    SESSION_ASSERT(new_size);
    SESSION_ASSERT(new_size <= GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS);
    frame = -1;
    size = new_size;
    std::memset(bits, 0, sizeof bits);
    if (bytes) std::memcpy(bits, bytes, size_t(new_size));
}

void GameInputRecord::Clear()
{
    std::memset(bits, 0, sizeof bits);
}

GameInputQueue::GameInputQueue(int32_t inputSize)
{
    Init(0, inputSize);
}

void GameInputQueue::Init(int32_t queueId, int32_t inputSize)
{
    id = queueId;
    firstFrame = true;
    lastUserAddedFrame = lastAddedFrame = firstIncorrectFrame = lastFrameRequested = -1;
    head = tail = length = -1;
    frameDelay = 0;
    // Each slot and the prediction take the same size, so records can be compared or copied
    // without regard to their slot.
    for (auto& r : inputs) r.Init(nullptr, inputSize);
    prediction.Init(nullptr, inputSize);
}
