// A tiny deterministic "game" answering the session callbacks: its state is
// a frame number and a running value mixed from every player's input. It
// drives the session the way the host does (SyncInput, simulate,
// AdvanceFrame) and counts what the session asked of it.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "multiplayer/lib/session.h"

struct FakeGame final : SessionCallbacks {
    RollbackSession* session = nullptr;
    int32_t inputBytes = 1;
    int32_t players = 1;
    int32_t frame = 0;
    uint32_t value = 7;
    // Adds a counter that grows with every simulation while `frame` is this.
    int32_t nondeterministicAt = -1;
    uint32_t leak = 0;

    int32_t liveBlocks = 0;
    int32_t simulations = 0;
    std::vector<int32_t> loadedFrames;
    std::vector<SessionEvent> events;
    std::vector<std::vector<uint8_t>> syncedInputs;
    int32_t logStates = 0;
    int32_t compares = 0;
    bool saveWritesNothing = false;

    bool SaveState(uint8_t** state, int32_t* len, uint8_t** ids, int32_t* idsLen) override
    {
        if (saveWritesNothing) return false;
        *state = AllocateBlock(8);
        std::memcpy(*state, &frame, 4);
        std::memcpy(*state + 4, &value, 4);
        *len = 8;
        *ids = AllocateBlock(4);
        *idsLen = 4;
        return true;
    }
    bool LoadState(const uint8_t* state, int32_t, const uint8_t*, int32_t) override
    {
        std::memcpy(&frame, state, 4);
        std::memcpy(&value, state + 4, 4);
        loadedFrames.push_back(frame);
        return true;
    }
    bool LogState(const char*, const uint8_t*, int32_t) override { ++logStates; return false; }
    bool CompareStates(const uint8_t*, int32_t, const uint8_t*, int32_t) override { ++compares; return true; }
    uint8_t* AllocateBlock(int32_t size) override
    {
        ++liveBlocks;
        return static_cast<uint8_t*>(std::calloc(size_t(size), 1));
    }
    void FreeBlock(uint8_t* block) override
    {
        --liveBlocks;
        std::free(block);
    }
    bool AdvanceFrame() override
    {
        std::vector<uint8_t> in(size_t(players * inputBytes));
        int32_t flags = -1;
        if (session->SyncInput(in.data(), int32_t(in.size()), &flags) != 0) return false;
        syncedInputs.push_back(in);
        ++simulations;
        for (uint8_t b : in) value = value * 31u + b;
        if (frame == nondeterministicAt) value += ++leak;
        ++frame;
        session->AdvanceFrame();
        return true;
    }
    bool OnEvent(const SessionEvent& e) override
    {
        events.push_back(e);
        return true;
    }

    int32_t CountEvents(int32_t code) const
    {
        int32_t n = 0;
        for (const SessionEvent& e : events) n += e.code == code;
        return n;
    }
};
