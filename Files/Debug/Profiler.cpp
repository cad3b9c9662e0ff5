// The instrumenting profiler: built-in calls, runs of script and event code
// and sections of the frame loop enter and exit; a call tree keeps calls and
// microseconds per node, with the profiler's own time left out. The IDE
// switches it on through the status command and takes the tree with each
// status reply; "-profiledump" profiles from the start and writes a text
// report every given number of seconds and at shutdown.
#include "Files/Debug/Profiler.h"

#include "Files/Debug/Debugger.h"
#include "Files/GameData/GameData.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include "Platform/OS/OS.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kKindSection = 6;
constexpr int kSectionDoAStep = 21;

// Times inside the profiler are counter ticks (ProfileClock); they become
// microseconds only when the block is sent or the report written.
struct ProfileFrame {
    int32_t kind, id, node;
    int64_t start;
};

struct ProfileNode {
    uint32_t key;
    uint64_t calls = 0;
    uint64_t total = 0;   // ticks
    int32_t firstChild = -1;
    int32_t nextSibling = -1;
};

// The clock of entries and exits: every code run and built-in call reads it
// on entry and on exit, so it is the processor's steady cycle counter where
// there is one (a read costs a fraction of the monotonic clock's) and the
// monotonic clock in nanoseconds otherwise. The counter's rate is measured
// against the monotonic clock from the start of profiling to each
// conversion.
struct ProfileClock {
    bool cycles = false;
    int64_t startTicks = 0, startNanos = 0;
};

struct ProfileState {
    bool started = false;
    bool enabled = false;
    bool suspended = false;
    bool frameInProgress = false;
    bool thisFrame = false;
    bool toFile = false;
    std::string path;
    int32_t interval = 0;
    int64_t lastDump = 0;
    int64_t overhead = 0;
    int64_t lastOverhead = 0;
    int64_t frameStart = 0;
    int32_t frames = 0;
    uint64_t frameTotal = 0, stepTotal = 0, periodTotal = 0;
    std::vector<ProfileFrame> stack;
    std::vector<ProfileNode> nodes;
    int32_t current = 0;
    ProfileClock clock;
    // An entry's own time goes to the overhead. A second read of the clock
    // measures it on every 64th entry and on every entry that added a node
    // or grew the stack, and the entry is charged that. The others are
    // charged the least time measured on an entry that allocated nothing
    // (measured on the next entry when there is none yet), so an entry is
    // not charged more than it took: one lengthened by an allocation or a
    // preemption does not count for the others.
    uint32_t entries = 0;
    int64_t enterCost = INT64_MAX;
};

ProfileState s_profile;

inline int64_t Ticks() { return s_profile.clock.cycles ? OS_CycleCounter() : OS_MonotonicNanos(); }

void StartClock(ProfileClock& c)
{
    c.cycles = OS_HasSteadyCycleCounter();
    c.startNanos = OS_MonotonicNanos();
    c.startTicks = c.cycles ? OS_CycleCounter() : c.startNanos;
}

// Ticks per microsecond. The counter's rate comes from at least a
// millisecond of both clocks (waited for when asked sooner), so a total is
// off by about a thousandth at worst, and less the longer the run.
double TicksPerMicrosecond()
{
    const ProfileClock& c = s_profile.clock;
    if (!c.cycles) return 1000.0;
    int64_t nanos = OS_MonotonicNanos() - c.startNanos;
    while (nanos < 1000000) {
        OS_SpinPause();
        nanos = OS_MonotonicNanos() - c.startNanos;
    }
    const int64_t ticks = OS_CycleCounter() - c.startTicks;
    return ticks > 0 ? double(ticks) * 1000.0 / double(nanos) : 1000.0;
}

uint64_t Microseconds(uint64_t ticks, double ticksPerUs) { return uint64_t(double(ticks) / ticksPerUs); }

const char* const kSectionNames[] = {
    "HandleCollision", "Collision_Instance", "Compute_BoundingBox", "PreciseCollision", "HandleStep",
    "HandleInstanceMovement", "PhysicsWorldUpdate", "UpdateActiveLists", "HandleAlarm", "HandleMouse",
    "HandleOther", "ParticleSystem_UpdateAll", "DrawRoom", "DrawTheRoom", "GraphicsFlush", "SpriteDraw",
    "SpriteDrawSimple", "SoundTick", "ProcessMessages", "Mainloop_Process", "RoomSpeedSync", "DoAStep",
    "RoundTrip", "ProfileCode", "TickDebugger", "Start_Frame", "End_Frame"};

void ResetTree()
{
    ProfileState& p = s_profile;
    p.frames = 0;
    p.frameTotal = p.stepTotal = p.periodTotal = 0;
    p.stack.clear();
    p.nodes.clear();
    p.nodes.push_back(ProfileNode{0});
    p.current = 0;
}

int32_t FindOrAddChild(int kind, int id)
{
    ProfileState& p = s_profile;
    const uint32_t key = uint32_t(kind) << 28 | (uint32_t(id) & 0x0FFFFFFFu);
    int32_t last = -1;
    for (int32_t c = p.nodes[size_t(p.current)].firstChild; c >= 0; c = p.nodes[size_t(c)].nextSibling) {
        if (p.nodes[size_t(c)].key == key) return c;
        last = c;
    }
    const int32_t n = int32_t(p.nodes.size());
    p.nodes.push_back(ProfileNode{key});
    if (last < 0) p.nodes[size_t(p.current)].firstChild = n;
    else p.nodes[size_t(last)].nextSibling = n;
    return n;
}

std::string NodeName(uint32_t key)
{
    const uint32_t kind = key >> 28, id = key & 0x0FFFFFFFu;
    if (kind == kKindSection)
        return "[" + std::string(id < std::size(kSectionNames) ? kSectionNames[id] : "<?>") + "]";
    if (kind == 1) {
        for (CCodeEntry* c = Code_ListHead(); c; c = c->next)
            if (c->index == int32_t(id)) return c->name ? c->name : "<?>";
        return "<?>";
    }
    if (kind == 0) {
        const BuiltinFunction* f = Function_Get(int(id));
        return f && f->name ? f->name : "<?>";
    }
    return "<?>";
}

void WriteLine(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
void WriteLine(FILE* file, const char* format, ...)
{
    char line[1023];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    std::fprintf(file, "%s\n", line);
}

} // namespace

void Profiler_Start(const char* file, int intervalSeconds)
{
    ProfileState& p = s_profile;
    p = ProfileState();
    p.started = true;
    p.toFile = file && *file;
    p.interval = intervalSeconds;
    StartClock(p.clock);
    ResetTree();
    if (p.toFile) {
        p.enabled = true;
        const std::string name(file);
        if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
            p.path = name;
        } else {
            char out[kFilePathCapacity];
            if (FileSystem_ResolveSavePath(out, file) == 0) p.path = out;
        }
    }
}

bool Profiler_Started() { return s_profile.started; }

bool Profiler_BeginFrame()
{
    ProfileState& p = s_profile;
    if (!p.started || !p.enabled || p.suspended) {
        p.thisFrame = false;
        p.frameStart = 0;
        return false;
    }
    p.thisFrame = true;
    p.frameInProgress = true;
    p.lastOverhead = p.overhead;
    p.overhead = 0;
    p.stack.clear();
    p.current = 0;
    const int64_t now = Ticks();
    if (p.frameStart) p.periodTotal += uint64_t(now - p.frameStart);
    p.frameStart = now;
    return true;
}

bool Profiler_ThisFrame() { return s_profile.thisFrame; }

void Profiler_Enter(int kind, int id)
{
    ProfileState& p = s_profile;
    if (!p.thisFrame) return;
    const int64_t t0 = Ticks();
    const size_t nodes = p.nodes.size(), room = p.stack.capacity();
    p.current = FindOrAddChild(kind, id);
    p.stack.push_back({kind, id, p.current, t0 - p.overhead});
    const bool allocated = p.nodes.size() != nodes || p.stack.capacity() != room;
    if ((p.entries++ & 63) == 0 || allocated || p.enterCost == INT64_MAX) {
        const int64_t measure = Ticks() - t0;
        if (!allocated) p.enterCost = std::min(p.enterCost, measure);
        p.overhead += measure;
    } else {
        p.overhead += p.enterCost;
    }
}

void Profiler_Exit()
{
    ProfileState& p = s_profile;
    // An exit whose entry was not seen (profiling began inside the call)
    // finds an empty stack.
    if (!p.thisFrame || p.stack.empty()) return;
    const ProfileFrame top = p.stack.back();
    p.stack.pop_back();
    const int64_t elapsed = Ticks() - p.overhead - top.start;
    ProfileNode& n = p.nodes[size_t(top.node)];
    n.calls += 1;
    n.total += uint64_t(std::max<int64_t>(elapsed, 0));
    if (top.kind == kKindSection && top.id == kSectionDoAStep) p.stepTotal += uint64_t(std::max<int64_t>(elapsed, 0));
    p.current = p.stack.empty() ? 0 : p.stack.back().node;
}

void Profiler_EndFrame()
{
    ProfileState& p = s_profile;
    p.frameInProgress = false;
    if (p.thisFrame) {
        p.frames += 1;
        p.frameTotal += uint64_t(std::max<int64_t>(Ticks() - p.overhead - p.frameStart, 0));
    }
    const int64_t now = Timing_Now();
    if (p.toFile && p.interval > 0) {
        if (p.lastDump == 0) p.lastDump = now;
        if (now - p.lastDump > int64_t(p.interval) * 1000000) {
            Profiler_DumpToFile();
            p.lastDump = now;
        }
    }
}

void Profiler_SetEnabled(bool on)
{
    ProfileState& p = s_profile;
    if (!p.started) return;
    p.enabled = on;
    if (!on) p.thisFrame = false;
}

void Profiler_SetSuspended(bool suspended)
{
    ProfileState& p = s_profile;
    p.suspended = suspended;
    // The frame standing still is no longer profiled: its open entries are
    // dropped with the next frame's empty stack.
    if (suspended) p.thisFrame = false;
}

void Profiler_SendToDebugger(DebugWriter& out)
{
    ProfileState& p = s_profile;
    if (p.frameInProgress || p.frames <= 0) {
        out.S32(0);
        return;
    }
    const double rate = TicksPerMicrosecond();
    out.S32(p.frames);
    out.F32(float(double(Microseconds(p.frameTotal, rate)) / 1000.0));
    out.F32(float(double(Microseconds(p.stepTotal, rate)) / 1000.0));
    out.F32(float(double(Microseconds(p.periodTotal, rate)) / 1000.0));
    out.S32(int32_t(p.nodes.size()));
    if (p.nodes.size() > 1) {
        for (const ProfileNode& n : p.nodes) {
            out.U32((n.key & 0x0FFFFFFFu) + (n.key >> 28) * 100000u);
            // The counters are kept in 64 bits; the block carries their low
            // halves.
            out.U32(uint32_t(n.calls));
            out.U32(uint32_t(Microseconds(n.total, rate)));
            out.S32(n.firstChild);
            out.S32(n.nextSibling);
        }
        out.U32(0);
    }
    ResetTree();
}

void Profiler_DumpToFile()
{
    ProfileState& p = s_profile;
    if (!p.started || !p.toFile || p.path.empty()) return;
    FILE* file = std::fopen(p.path.c_str(), "w");
    DebugConsole.Output("Dumping profile data to %s\n", p.path.c_str());
    if (!file) {
        DebugConsole.Output("...FAILED to open file\n");
        return;
    }
    struct Line {
        uint32_t key;
        uint64_t calls, total;
    };
    std::vector<Line> lines;
    std::unordered_map<uint32_t, size_t> at;
    for (size_t i = 1; i < p.nodes.size(); ++i) {
        const ProfileNode& n = p.nodes[i];
        auto [it, fresh] = at.try_emplace(n.key, lines.size());
        if (fresh) lines.push_back({n.key, 0, 0});
        lines[it->second].calls += n.calls;
        lines[it->second].total += n.total;
    }
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.total > b.total; });
    const double rate = TicksPerMicrosecond();
    for (Line& l : lines) l.total = Microseconds(l.total, rate);
    const double frames = p.frames > 0 ? double(p.frames) : 1.0;
    const double frameMs = double(Microseconds(p.frameTotal, rate)) / 1000.0;
    WriteLine(file, "%s (%s)", Game_GetFilePath() ? Game_GetFilePath() : "", "Linux");
    WriteLine(file, "%-30s %d", "Frame Count:", p.frames);
    WriteLine(file, "%-30s %d", "Frame total ms:", int(frameMs));
    WriteLine(file, "%-30s %.2f", "Average frame time(ms):", frameMs / frames);
    WriteLine(file, "%-30s %.2f", "Average step time(ms):", double(Microseconds(p.stepTotal, rate)) / 1000.0 / frames);
    WriteLine(file, "%s", "");
    WriteLine(file, "%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME");
    for (const Line& l : lines) {
        const float perFrame = float(double(l.total) / frames * 0.001);
        const float perCall = l.calls ? float(double(l.total) / double(l.calls) * 0.001) : 0.0f;
        const float callsPerFrame = float(double(l.calls) / frames);
        WriteLine(file, "%-50s %-12.3f %-12.3f %.3f", NodeName(l.key).c_str(), double(perFrame), double(perCall),
                  double(callsPerFrame));
    }
    std::fclose(file);
}
