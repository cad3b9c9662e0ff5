// The two sessions of the engine: the single-player session and the sync
// test, which saves every frame, simulates it a second time from the frame
// before and reports when the two runs disagree.
#pragma once
#include <cstdint>
#include <vector>

#include "multiplayer/lib/game_input.h"
#include "multiplayer/lib/session.h"
#include "multiplayer/lib/sync.h"

// The start, running-event and preference rules both sessions share.
class LocalRulesSession : public RollbackSession {
public:
    LocalRulesSession(SessionCallbacks* callbacks, bool manualStart, bool prefsInUse)
        : m_callbacks(callbacks), m_manualStart(manualStart), m_prefsInUse(prefsInUse) {}

    int32_t Poll() override;
    int32_t StartRollbackGame() override;
    int32_t SetLocalPlayerPrefs(const uint8_t* data, int32_t count) override;

    bool Running() const { return m_running; }

protected:
    // Works only while preferences are in use and before the running event; player goes out as the
    // event's param1.
    int32_t SetPrefs(const uint8_t* data, int32_t count, int32_t player);

    // Borrowed: the sync test's ring still frees its blocks through it on destruction, so the host
    // must outlive the session.
    SessionCallbacks* m_callbacks;
    bool m_running = false;
    bool m_manualStart;
    bool m_prefsInUse;
    bool m_prefsSet = false;
    bool m_started = false;
};

class LocalSession final : public LocalRulesSession {
public:
    LocalSession(SessionCallbacks* callbacks, bool manualStart, bool prefsInUse)
        : LocalRulesSession(callbacks, manualStart, prefsInUse) {}

    int32_t AddPlayer(const SessionPlayer& player, int32_t* handle) override;
    int32_t AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t count) override;
    int32_t SyncInput(uint8_t* out, int32_t size, int32_t* disconnectFlags) override;
    int32_t AdvanceFrame() override;
    int32_t SyncOnFrame(bool) override { return SESSION_OK; }
    int32_t GetConfirmedFrame() override { return m_frameCount; }

    int32_t FrameCount() const { return m_frameCount; }

private:
    // Starts at -1, so the first AdvanceFrame makes it 0.
    int32_t m_frameCount = -1;
    uint8_t m_input[kGameInputBytes] = {};
};

class SyncTestSession final : public LocalRulesSession {
public:
    SyncTestSession(SessionCallbacks* callbacks, int32_t players, int32_t inputBytes, bool manualStart, bool prefsInUse);

    int32_t AddPlayer(const SessionPlayer& player, int32_t* handle) override;
    int32_t AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t count) override;
    int32_t SyncInput(uint8_t* out, int32_t size, int32_t* disconnectFlags) override;
    int32_t AdvanceFrame() override;
    int32_t SetRandomInput(bool on) override { m_randomInput = on; return SESSION_OK; }
    int32_t SyncOnFrame(bool) override { m_syncOnFrame = m_ring.frameCount; return SESSION_OK; }
    int32_t SetPlayerPrefsFor(const uint8_t* data, int32_t count, int32_t player) override { return SetPrefs(data, count, player); }
    int32_t GetConfirmedFrame() override;

    int32_t FrameCount() const { return m_ring.frameCount; }

private:
    // The first run's result, copied out of the ring because the replay saves over the same entry.
    struct CheckRecord {
        int32_t frame = 0;
        uint32_t checksum = 0;
        std::vector<uint8_t> state;
        std::vector<GameInputRecord> inputs;
    };

    SavedFrameRing m_ring;
    int32_t m_players;
    int32_t m_inputBytes;
    // The frame the next replay starts from; a check runs only once the frame count has passed it.
    int32_t m_lastVerified = 0;
    // The frame at which SyncOnFrame was called; the steps out of it and out of the one after are
    // accepted unchecked. The initial -1 therefore also skips the step from 0 to 1.
    int32_t m_syncOnFrame = -1;
    // True while the host replays a frame; SyncInput then serves recorded input and AdvanceFrame
    // skips the check.
    bool m_rollingBack = false;
    bool m_randomInput = true;
    // Input gathered for the coming step, as against m_last, which holds what SyncInput last
    // handed out.
    std::vector<GameInputRecord> m_current;
    std::vector<GameInputRecord> m_last;
    CheckRecord m_check;
};
