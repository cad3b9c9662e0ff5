/*
 * Keeps saved game states in a ring so a session can return to an earlier frame, and reports what
 * happens on the way. SaveCurrentFrame has the host fill the entry for the current frame and
 * stamps it with a checksum; LoadFrame hands such an entry back and moves the frame count to it.
 * The log, the report lines and the assertion stop share one process-wide state, which holds the
 * open log file and the registered host functions.
 */
#include "multiplayer/lib/sync.h"

#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

uint32_t Fletcher32_Checksum(const uint8_t* block, int32_t length)
{
    // The sums are signed 32-bit in the model: uint32 wrap-around gives the
    // same bits, and the fold's shift is done on the signed value.
    auto fold = [](uint32_t s) -> uint32_t {
        // Example: 0x00012345 folds to 0x2345 + 1 = 0x2346, and 0xFFFF0005 to 5 - 1 = 4.
        return (s & 0xFFFFu) + uint32_t(int32_t(s) >> 16);
    };
    uint32_t sum1 = 0xFFFF, sum2 = 0xFFFF;
    // A length of zero or less reads nothing from the block and gives 0xFFFFFFFF, so the block may
    // be null then.
    int32_t words = length > 0 ? length / 2 : 0;
    const uint8_t* p = block;
    while (words > 0) {
        int32_t run = words > 360 ? 360 : words;
        words -= run;
        for (int32_t i = 0; i < run; ++i, p += 2) {
            int16_t w = int16_t(uint16_t(p[0] | (p[1] << 8)));
            sum1 += uint32_t(int32_t(w));
            sum2 += sum1;
        }
        sum1 = fold(sum1);
        sum2 = fold(sum2);
    }
    // p has moved past the whole words, so it points at the odd last byte, which is added
    // unsigned.
    if (length > 0 && (length & 1)) {
        sum1 += p[0];
        sum2 += sum1;
    }
    sum1 = fold(sum1);
    sum2 = fold(sum2);
    return (sum2 << 16) | sum1;
}

namespace {

struct SessionLogState {
    std::once_flag once;
    bool enabled = false;
    FILE* file = nullptr;
    std::once_flag timeOnce;
    int64_t startMs = 0;
    std::mutex lock;
    const SessionHostOps* host = nullptr;
};

SessionLogState& LogState()
{
    static SessionLogState s;
    return s;
}

int64_t MonotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool ReadSwitch(const char* name)
{
    const char* v = std::getenv(name);
    if (!v) return false;
    char buf[1024];
    std::snprintf(buf, sizeof buf, "%s", v);
    return SessionLog_SwitchOn(buf);
}

void InitLog()
{
    SessionLogState& s = LogState();
    // The switches are read once; later changes to the environment have no effect. If the file
    // cannot be opened, file stays null and lines go to standard output.
    std::call_once(s.once, [&] {
        s.enabled = ReadSwitch("rollback_log");
        if (s.enabled && ReadSwitch("rollback_log_file")) {
            char name[64];
            std::snprintf(name, sizeof name, "log-%d.log", int(getpid()));
            s.file = std::fopen(name, "w");
        }
    });
}

}  // namespace

bool SessionLog_SwitchOn(const char* value)
{
    if (!value) return false;
    if (strcasecmp(value, "true") == 0) return true;
    // Text without a leading number counts as 0: "yes" is off, "2" is on.
    return std::strtol(value, nullptr, 10) != 0;
}

bool SessionLog_Enabled()
{
    InitLog();
    return LogState().enabled;
}

void SessionLog_Printf(const char* format, ...)
{
    if (!SessionLog_Enabled()) return;
    SessionLogState& s = LogState();
    std::call_once(s.timeOnce, [&] { s.startMs = MonotonicMs(); });
    int64_t ms = MonotonicMs() - s.startMs;
    // Held from the time stamp to the flush so that lines from several threads do not mix.
    std::lock_guard<std::mutex> guard(s.lock);
    FILE* out = s.file ? s.file : stdout;
    std::fprintf(out, "%d.%03d : ", int(ms / 1000), int(ms % 1000));
    va_list ap;
    va_start(ap, format);
    std::vfprintf(out, format, ap);
    va_end(ap);
    std::fflush(out);
}

void SessionHost_Register(const SessionHostOps* ops)
{
    // Only the pointer is kept, so the struct must stay alive while the engine can report.
    LogState().host = ops;
}

void SessionReport_Line(const char* format, ...)
{
    char line[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    // The host's sink (its debug console) writes standard output itself.
    const SessionHostOps* host = LogState().host;
    if (host && host->reportLine) {
        host->reportLine(line);
        return;
    }
    std::fputs(line, stdout);
    std::fflush(stdout);
}

void SessionAssert_Fail(const char* expression, const char* file, int line)
{
    char text[1024];
    std::snprintf(text, sizeof text, "Assertion: %s @ %s:%d (pid:%d)", expression, file, line, int(getpid()));
    SessionLog_Printf("%s\n\n\n\n", text);
    const SessionHostOps* host = LogState().host;
    if (host && host->showAssertion)
        host->showAssertion(text);
    else
        std::fprintf(stderr, "%s\n", text);
    // _Exit runs no destructors or exit handlers, so buffered output is flushed here first.
    std::fflush(nullptr);
    std::_Exit(1);
}

SavedFrameRing::~SavedFrameRing()
{
    for (SavedFrame& f : m_frames) FreeEntry(f);
}

void SavedFrameRing::FreeEntry(SavedFrame& entry)
{
    if (entry.state) {
        m_callbacks->FreeBlock(entry.state);
        entry.state = nullptr;
    }
    if (entry.ids) {
        m_callbacks->FreeBlock(entry.ids);
        entry.ids = nullptr;
    }
}

void SavedFrameRing::Init(const SavedFrameRingConfig& config)
{
    m_config = config;
    m_callbacks = config.callbacks;
    frameCount = 0;
    rollingBack = false;
    queues.clear();
    for (int32_t i = 0; i < config.players; ++i) {
        auto q = std::make_unique<GameInputQueue>(4);
        q->Init(i, config.inputBytes);
        queues.push_back(std::move(q));
    }
}

void SavedFrameRing::SaveCurrentFrame()
{
    SavedFrame& entry = EntryOf(frameCount);
    // The slot may hold an older frame's blocks: frame 22 reuses the slot of frame 0.
    FreeEntry(entry);
    entry.frame = frameCount;
    m_callbacks->SaveState(&entry.state, &entry.state_size, &entry.ids, &entry.idsLen);
    entry.checksum = Fletcher32_Checksum(entry.state, entry.state ? entry.state_size : 0);
    SessionLog_Printf("=== Saved frame info %d (size: %d  checksum: %08x).\n", entry.frame, entry.state_size, entry.checksum);
    lastSavedFrame = frameCount;
}

void SavedFrameRing::LoadFrame(int32_t frame)
{
    SavedFrame* state = &EntryOf(frame);
    // Frames 3 and 25 share a slot, so this catches a frame that was overwritten or never saved.
    SESSION_ASSERT(state->frame == frame);
    SessionLog_Printf("=== Loading frame info %d (size: %d  checksum: %08x).\n", frame, state->state_size, state->checksum);
    SESSION_ASSERT(state->state && state->state_size);
    m_callbacks->LoadState(state->state, state->state_size, state->ids, state->idsLen);
    frameCount = frame;
    lastSavedFrame = frame;
}
