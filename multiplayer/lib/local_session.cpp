/*
 * Decides when a local session may start, and plays the single-player game on top of those rules.
 * A host calls Poll until the running event arrives; from then on inputs are accepted and
 * preferences refused. Each frame gathers input with AddLocalInput, copies it out with SyncInput
 * and ends with AdvanceFrame, which clears it.
 */
#include <algorithm>
#include <cstring>

#include "multiplayer/lib/sessions.h"

int32_t LocalRulesSession::Poll()
{
    if (m_running) return SESSION_OK;
    // StartRollbackGame opens this gate, and it refuses until preferences are set if they are in
    // use.
    if ((m_manualStart || m_prefsInUse) && !m_started) return SESSION_OK;
    SessionEvent e;
    e.code = SESSION_EVENT_RUNNING;
    m_callbacks->OnEvent(e);
    m_running = true;
    return SESSION_OK;
}

int32_t LocalRulesSession::StartRollbackGame()
{
    if (m_prefsInUse && !m_prefsSet) return SESSION_REFUSED;
    m_started = true;
    return SESSION_OK;
}

int32_t LocalRulesSession::SetLocalPlayerPrefs(const uint8_t* data, int32_t count)
{
    return SetPrefs(data, count, 0);
}

int32_t LocalRulesSession::SetPrefs(const uint8_t* data, int32_t count, int32_t player)
{
    if (!m_prefsInUse || m_running) return SESSION_REFUSED;
    if (count > kSessionPayloadBytes) return SESSION_PREFS_TOO_LONG;
    SessionEvent e;
    e.code = SESSION_EVENT_PREFS_SET;
    e.param1 = player;
    e.param2 = count;
    // A null block still sends the event, with a zeroed payload, and counts as set.
    if (data && count > 0) std::memcpy(e.payload, data, size_t(count));
    m_callbacks->OnEvent(e);
    m_prefsSet = true;
    return SESSION_OK;
}

int32_t LocalSession::AddPlayer(const SessionPlayer& player, int32_t* handle)
{
    if (player.number != 1) return SESSION_PLAYER_OUT_OF_RANGE;
    if (handle) *handle = 0;
    return SESSION_OK;
}

int32_t LocalSession::AddLocalInput(int32_t, const uint8_t* bytes, int32_t count)
{
    if (!m_running) return SESSION_NOT_RUNNING;
    int32_t n = std::min(count, kGameInputBytes);
    // Bits merge until the frame ends: 0x01 then 0x04 gives 0x05.
    for (int32_t i = 0; i < n; ++i) m_input[i] |= bytes[i];
    return SESSION_OK;
}

int32_t LocalSession::SyncInput(uint8_t* out, int32_t size, int32_t* disconnectFlags)
{
    int32_t n = std::clamp(size, 0, kGameInputBytes);
    if (n) std::memcpy(out, m_input, size_t(n));
    if (disconnectFlags) *disconnectFlags = 0;
    return SESSION_OK;
}

int32_t LocalSession::AdvanceFrame()
{
    ++m_frameCount;
    std::memset(m_input, 0, sizeof m_input);
    return SESSION_OK;
}
