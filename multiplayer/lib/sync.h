// The saved-state ring of the session engine, its checksum, the session log
// and the assertion stop.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "multiplayer/lib/game_input.h"
#include "multiplayer/lib/session.h"

// Fletcher-32 over little-endian signed 16-bit words, runs of 360 words.
uint32_t Fletcher32_Checksum(const uint8_t* block, int32_t length);

// The session log: on only when the environment variable "rollback_log" is
// true or a non-zero number; to "log-<pid>.log" when "rollback_log_file" is
// also on, else to standard output. Every line carries the time since the
// first logged line.
void SessionLog_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool SessionLog_Enabled();
// How the log reads one of its switches: a non-zero decimal number or
// "true" in any case; null (variable unset) is off.
bool SessionLog_SwitchOn(const char* value);

// What the host lends the engine: where an assertion text is shown (else
// standard error) and where a sync-test report line goes besides standard
// output (else nowhere). Registered once by the host module's init.
struct SessionHostOps {
    void (*showAssertion)(const char* text) = nullptr;
    void (*reportLine)(const char* line) = nullptr;
};
void SessionHost_Register(const SessionHostOps* ops);

// The assertion stop: the text goes to the session log and is shown, then
// the process ends with exit code 1.
[[noreturn]] void SessionAssert_Fail(const char* expression, const char* file, int line);
// A sync-test report line: to the host's report sink, or standard output
// without one.
void SessionReport_Line(const char* format, ...) __attribute__((format(printf, 1, 2)));

#define SESSION_ASSERT(expr) \
    do { if (!(expr)) SessionAssert_Fail(#expr, __FILE__, __LINE__); } while (0)

struct SavedFrame {
    uint8_t* state = nullptr;
    int32_t state_size = 0;
    uint8_t* ids = nullptr;
    int32_t idsLen = 0;
    int32_t frame = -1;
    uint32_t checksum = 0;
};

struct SavedFrameRingConfig {
    SessionCallbacks* callbacks = nullptr;
    int32_t predictionFrames = 8;
    int32_t players = 0;
    int32_t inputBytes = 0;
};

class SavedFrameRing {
public:
    static constexpr int32_t kEntries = 22;

    SavedFrameRing() = default;
    SavedFrameRing(const SavedFrameRing&) = delete;
    SavedFrameRing& operator=(const SavedFrameRing&) = delete;
    ~SavedFrameRing();

    void Init(const SavedFrameRingConfig& config);
    void SaveCurrentFrame();
    void LoadFrame(int32_t frame);

    SavedFrame& EntryOf(int32_t frame) { return m_frames[((frame % kEntries) + kEntries) % kEntries]; }
    const SavedFrame& LastSaved() { return EntryOf(lastSavedFrame); }

    int32_t frameCount = 0;
    int32_t lastSavedFrame = -1;
    bool rollingBack = false;
    std::vector<std::unique_ptr<GameInputQueue>> queues;

private:
    void FreeEntry(SavedFrame& entry);

    SessionCallbacks* m_callbacks = nullptr;
    SavedFrameRingConfig m_config;
    SavedFrame m_frames[kEntries];
};
