// Per-frame input records and queues of the session engine.
#pragma once
#include <cstdint>

constexpr int32_t GAMEINPUT_MAX_BYTES = 15;
constexpr int32_t GAMEINPUT_MAX_PLAYERS = 2;
constexpr int32_t kGameInputBytes = GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS;   // 30

struct GameInputRecord {
    int32_t frame = -1;
    int32_t size = 0;
    uint8_t bits[kGameInputBytes] = {};

    // Frame -1, the given size, the bytes cleared and, when given, `size`
    // of them copied in. A size of 0 or above 30 is an assertion stop.
    void Init(const uint8_t* bytes, int32_t new_size);
    void Clear();
};

constexpr int32_t kGameInputQueueLength = 128;

struct GameInputQueue {
    int32_t id = 0;
    bool firstFrame = true;
    int32_t lastUserAddedFrame = -1;
    int32_t lastAddedFrame = -1;
    int32_t firstIncorrectFrame = -1;
    int32_t lastFrameRequested = -1;
    int32_t frameDelay = 0;
    int32_t head = -1;
    int32_t tail = -1;
    int32_t length = -1;
    GameInputRecord inputs[kGameInputQueueLength];
    GameInputRecord prediction;

    explicit GameInputQueue(int32_t inputSize = 4);
    void Init(int32_t queueId, int32_t inputSize);
};
