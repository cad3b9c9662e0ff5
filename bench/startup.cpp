// Start-up of the smallest game: one room holding one instance whose Create
// event prints one line and ends the game. Timed as a player meets it, from
// the process's start to its exit, on the Vulkan device (lavapipe here) and
// with -headless (no device at all).
//
// The peer is the floor any such program stands on, measured in the same run
// by a process of the bench's own (bench_startup_floor, linked with SDL2 and
// the Vulkan loader only): for the device run it makes an SDL2 window (SDL's
// offscreen driver, as vantor's runs have here) plus a Vulkan instance and
// device on the same driver, destroys them and exits; for the headless run
// it exits at once (the exec and the dynamic linking of SDL2 and the Vulkan
// loader). A start-up cannot go below its floor, so the ratio says how much
// of the time is the program's own.
//
// The phases come from the start-up log ("-debugoutput" makes it audible):
// each line is stamped when it arrives on the pipe (the log flushes every
// line), and a phase is the time between two lines; medians of all runs.
// The old row, the bundled demo game to "Entering main loop." against
// starting /bin/true, is kept as an extra.
#include "tests/support/Assembler.h"
#include "tests/support/GameWriter.h"
#include "tests/support/GameWriterAssembly.h"
#include "tests/support/GameWriterRooms.h"
#include "tests/support/KvlText.h"
#include "Files/World/EventDispatch.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// ---- running a process ------------------------------------------------------------
struct Run {
    double seconds = 0;                            // start to exit
    int status = -1;
    std::vector<std::pair<double, std::string>> lines;   // each output line, stamped
};

// Runs the program to its end with its output on a pipe, stamping each line.
// stopAt, when given, ends the run (the process is killed) at the first line
// holding it.
Run RunProcess(const std::vector<std::string>& args, const char* stopAt = nullptr)
{
    Run run;
    int fds[2];
    if (pipe(fds) != 0) return run;
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        std::vector<char*> argv;
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string pending;
    char buf[65536];
    bool stopped = false;
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        const double at = std::chrono::duration<double>(Clock::now() - t0).count();
        pending.append(buf, size_t(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            run.lines.emplace_back(at, pending.substr(0, end));
            if (stopAt && run.lines.back().second.find(stopAt) != std::string::npos) stopped = true;
            pending.erase(0, end + 1);
        }
        if (stopped) {
            kill(pid, SIGKILL);
            break;
        }
    }
    waitpid(pid, &run.status, 0);
    run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (stopped) run.seconds = run.lines.back().first;
    close(fds[0]);
    return run;
}

// The first line holding text: its stamp, or -1.
double StampOf(const Run& run, const char* text)
{
    for (const auto& [at, line] : run.lines)
        if (line.find(text) != std::string::npos) return at;
    return -1;
}

// ---- the game ---------------------------------------------------------------------
constexpr const char* kLine = "hello from the only room";

// One room, one object whose Create event says the line and ends the game.
std::string WriteGame(const std::string& dir)
{
    CGameWriter writer;
    const std::string code = ".code o_hello_create\n" + KvlText_Say(kLine) + KvlText_GameEnd(0) + KvlText_Op("exit.i");
    AssemblerOptions options = GameWriter_AssemblerOptions();
    const AssembledModule module = Assembler_Assemble(code.c_str(), &options);
    if (!module.ok) {
        std::fprintf(stderr, "startup: the game's code did not assemble: %s\n", module.error.c_str());
        return "";
    }
    WriterObject object;
    object.name = "o_hello";
    object.events = {{EVENT_CREATE, 0, GameWriter_AddModule(writer, module, false)}};
    CWorldWriter world;
    world.objects = {object};
    WriterRoom room;
    room.name = "r_only";
    room.instances.push_back(WriterInstance{});
    room.instances.back().object = 0;
    room.instances.back().id = 100005;
    world.rooms = {room};
    writer.header.roomOrder = {0};
    writer.header.lastInstanceId = 100100;
    world.WriteTo(writer);
    const std::vector<uint8_t> bytes = writer.Build();
    const std::string path = dir + "/game.win";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// The phases of a run, each from the line before (the process's start for
// the first) to its own line, in the order the start-up logs them.
struct Phase {
    const char* name;
    const char* line;   // the start-up log line that ends the phase
};
const Phase kPhases[] = {
    {"exec, dynamic linking, static start", "Vantor version"},
    {"priorities, lower modules", "Create Error Form"},
    {"game file read, header pre-pass", "Create Window"},
    {"window", "Init Graphics"},
    {"graphics device", "Tileset_InitTextures()"},
    {"frame modules", "Process Messages"},
    {"splash, load form", "LoadGameData()"},
    {"chunks, built-ins, prepare, first room", "Entering main loop."},
    {"first frame to the game's line", kLine},
    {"game end, shutdown, exit", nullptr},
};
constexpr int kPhaseCount = int(sizeof kPhases / sizeof kPhases[0]);

struct Series {
    std::vector<double> total;
    std::vector<double> phase[kPhaseCount];
    int failures = 0;
};

void AddRun(Series& s, const Run& run, bool phases)
{
    if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
        ++s.failures;
        return;
    }
    s.total.push_back(run.seconds);
    if (!phases) return;
    double last = 0;
    for (int i = 0; i < kPhaseCount; ++i) {
        const double at = kPhases[i].line ? StampOf(run, kPhases[i].line) : run.seconds;
        if (at < 0) continue;   // a line this run did not log (headless has no window)
        s.phase[i].push_back(at - last);
        last = at;
    }
}

void PrintSeries(const char* name, const Series& s, const Series& floor, double target)
{
    const double t = median(s.total), f = median(floor.total);
    std::printf("%-28s %8.1f ms   floor %7.1f ms   ratio %5.2f   target <= %.0f ms: %s%s\n", name, t * 1000, f * 1000,
                f > 0 ? t / f : 0.0, target * 1000, t <= target ? "met" : "NOT met",
                s.failures ? "   (some runs failed)" : "");
    for (int i = 0; i < kPhaseCount; ++i)
        if (!s.phase[i].empty()) std::printf("    %-40s %7.2f ms\n", kPhases[i].name, median(s.phase[i]) * 1000);
}

} // namespace

int main(int argc, char** argv)
{
    // The game alone, for profiling a start by hand.
    if (argc == 3 && std::strcmp(argv[1], "--write-game") == 0) return WriteGame(argv[2]).empty() ? 1 : 0;

    char folder[] = "/tmp/vantor-bench-startup-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string dir = folder;
    const std::string game = WriteGame(dir);
    if (game.empty()) return 1;
    // The save area inside the bench's folder, as tests have it.
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);

    const std::string floor = VANTOR_STARTUP_FLOOR;
    const std::string exe = VANTOR_BINARY_DIR "/vantor";
    const std::string log = dir + "/debug.txt";
    const std::vector<std::string> window = {exe, "-game", game, "-debugoutput", log};
    const std::vector<std::string> headless = {exe, "-game", game, "-headless", "-debugoutput", log};

    int runs = 20;
    if (const char* n = std::getenv("VANTOR_BENCH_STARTUP_RUNS")) runs = std::max(3, std::atoi(n));
    Series floorDevice, floorExit, ours, oursHeadless, demo, trueRuns;
    // One warm-up of each (page cache, the driver's own caches), then the
    // rows interleaved so that a busy moment of the host falls on all alike.
    RunProcess({floor, "--device"});
    RunProcess(window);
    RunProcess(headless);
    for (int i = 0; i < runs; ++i) {
        AddRun(floorDevice, RunProcess({floor, "--device"}), false);
        AddRun(ours, RunProcess(window), true);
        AddRun(floorExit, RunProcess({floor, "--exit"}), false);
        AddRun(oursHeadless, RunProcess(headless), true);
        AddRun(trueRuns, RunProcess({"/bin/true"}), false);
        Run d = RunProcess({exe, "-game", VANTOR_BINARY_DIR "/games/demo/data.win"}, "Entering main loop.");
        if (StampOf(d, "Entering main loop.") >= 0) d.status = 0;
        AddRun(demo, d, false);
    }

    std::printf("start-up of a one-room game that prints one line and ends, start to exit (medians of %d runs)\n", runs);
    std::printf("floors: a process of the bench's own making an SDL2 window plus a Vulkan instance and device and destroying "
                "them; the same process exiting at once for -headless\n");
    PrintSeries("vantor on the Vulkan device", ours, floorDevice, 0.12);
    PrintSeries("vantor -headless", oursHeadless, floorExit, 0.03);
    const double d = median(demo.total), t = median(trueRuns.total);
    std::printf("extra: the demo game to \"Entering main loop.\" %.1f ms, /bin/true %.1f ms, ratio %.1f\n", d * 1000, t * 1000,
                t > 0 ? d / t : 0.0);
    if (floorDevice.failures) std::printf("the device floor failed %d times\n", floorDevice.failures);
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
