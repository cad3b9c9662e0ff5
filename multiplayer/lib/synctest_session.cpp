/*
 * Plays frames of a local game and repeats them from a saved state to see whether both runs end
 * alike. SyncInput gives the host the inputs of a step and remembers them; AdvanceFrame saves the
 * new state, records it, loads the last verified frame and calls the host to repeat the step. That
 * callback is expected to come back through SyncInput and AdvanceFrame, where m_rollingBack
 * selects the recorded input and stops a further check. Differing checksums are logged and
 * reported, and play goes on.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "multiplayer/lib/sessions.h"

SyncTestSession::SyncTestSession(SessionCallbacks* callbacks, int32_t players, int32_t inputBytes,
                                 bool manualStart, bool prefsInUse)
    : LocalRulesSession(callbacks, manualStart, prefsInUse),
      m_players(players), m_inputBytes(inputBytes),
      m_current(size_t(std::max(players, 0))), m_last(size_t(std::max(players, 0)))
{
    SavedFrameRingConfig config;
    config.callbacks = callbacks;
    config.predictionFrames = 8;
    // players stays 0 in config, so the ring makes no input queues; this class keeps the inputs
    // itself.
    m_ring.Init(config);
    m_check.inputs.resize(m_last.size());
}

int32_t SyncTestSession::AddPlayer(const SessionPlayer& player, int32_t* handle)
{
    if (player.number < 1 || player.number > m_players) return SESSION_PLAYER_OUT_OF_RANGE;
    if (handle) *handle = player.number - 1;
    return SESSION_OK;
}

int32_t SyncTestSession::AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t count)
{
    if (!m_running) return SESSION_NOT_RUNNING;
    if (handle < 0 || handle >= m_players) return SESSION_PLAYER_OUT_OF_RANGE;
    int32_t n = std::min(count, kGameInputBytes);
    for (int32_t i = 0; i < n; ++i) m_current[size_t(handle)].bits[i] |= bytes[i];
    return SESSION_OK;
}

int32_t SyncTestSession::SyncInput(uint8_t* out, int32_t size, int32_t* disconnectFlags)
{
    const std::vector<GameInputRecord>* source = &m_check.inputs;
    if (!m_rollingBack) {
        // AdvanceFrame saves only the states after a step, so the starting state is saved here.
        if (m_ring.frameCount == 0) m_ring.SaveCurrentFrame();
        // Player 1 keeps its gathered input; only the others are overwritten.
        if (m_randomInput && m_players >= 2) {
            int32_t n = std::min(m_inputBytes, kGameInputBytes);
            for (size_t p = 1; p < m_current.size(); ++p)
                for (int32_t i = 0; i < n; ++i) m_current[p].bits[i] = uint8_t(std::rand());
        }
        source = &m_current;
    }
    m_last = *source;
    int32_t per = std::clamp(m_inputBytes, 0, kGameInputBytes);
    for (size_t i = 0; i < m_last.size(); ++i) {
        int32_t at = int32_t(i) * per;
        int32_t n = std::min(per, size - at);
        if (n > 0) std::memcpy(out + at, m_last[i].bits, size_t(n));
    }
    if (disconnectFlags) *disconnectFlags = 0;
    return SESSION_OK;
}

int32_t SyncTestSession::AdvanceFrame()
{
    int32_t previous = m_ring.frameCount;
    m_ring.frameCount = previous + 1;
    m_ring.SaveCurrentFrame();
    for (GameInputRecord& r : m_current) r.Clear();
    if (m_rollingBack) return SESSION_OK;

    const SavedFrame& saved = m_ring.LastSaved();
    m_check.frame = m_ring.frameCount;
    m_check.inputs = m_last;
    // Copied, because the replay saves the same frame again and frees the block that saved points
    // to.
    m_check.state.assign(saved.state, saved.state + (saved.state ? saved.state_size : 0));
    m_check.checksum = saved.checksum;

    // With m_syncOnFrame at 10, the steps 10 to 11 and 11 to 12 are taken as verified; the next
    // one replays from 12.
    if (previous == m_syncOnFrame || previous == m_syncOnFrame + 1) {
        m_lastVerified = m_ring.frameCount;
        return SESSION_OK;
    }
    if (m_ring.frameCount <= m_lastVerified) return SESSION_OK;

    m_ring.LoadFrame(m_lastVerified);
    m_rollingBack = true;
    m_ring.rollingBack = true;
    m_callbacks->AdvanceFrame();

    if (m_check.frame != m_ring.frameCount)
        SessionReport_Line("Frame number %d does not match saved frame number %d\n", m_check.frame, m_ring.frameCount);
    const SavedFrame& again = m_ring.LastSaved();
    if (again.checksum != m_check.checksum) {
        int32_t checkLen = int32_t(m_check.state.size());
        m_callbacks->LogState("state-original.log", m_check.state.data(), checkLen);
        m_callbacks->LogState("state-rollback.log", again.state, again.state_size);
        m_callbacks->CompareStates(m_check.state.data(), checkLen, again.state, again.state_size);
        SessionReport_Line("Checksum for frame %d does not match saved (%u != %u)\n", m_ring.frameCount, again.checksum,
                    m_check.checksum);
    }
    m_rollingBack = false;
    m_ring.rollingBack = false;
    m_lastVerified = m_ring.frameCount;
    return SESSION_OK;
}

int32_t SyncTestSession::GetConfirmedFrame()
{
    // Outside a replay the newest frame is not yet confirmed: a count of 5 answers 4, and 0 stays
    // 0.
    int32_t f = m_rollingBack ? m_ring.frameCount : m_ring.frameCount - 1;
    return std::max(f, 0);
}
