// Start-up time of the program on the bundled demo game: from the process's
// start to its "Entering main loop." line, side by side with starting `true`
// the same way (fork, exec, a pipe on its output), the floor of any process
// start. Prints the ratio start-up / process floor.
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <vector>

namespace {
// Every sample, for medians: a loaded machine makes single starts slow now and then.
std::vector<double> s_vantor, s_true;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Starts the program with its output on a pipe; returns the pid.
pid_t start(const char* path, char* const argv[], int* readEnd)
{
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        execv(path, argv);
        _exit(127);
    }
    close(fds[1]);
    *readEnd = fds[0];
    return pid;
}

// Time until the line appears in the program's output (the whole run for an
// empty marker); the program is then stopped.
double timeUntil(const char* path, char* const argv[], const char* marker)
{
    const auto t0 = std::chrono::steady_clock::now();
    int fd = -1;
    const pid_t pid = start(path, argv, &fd);
    if (pid < 0) return 0;
    std::string seen;
    char buf[65536];
    double elapsed = -1;
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, size_t(n));
        if (*marker && seen.find(marker) != std::string::npos) {
            elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            break;
        }
    }
    if (*marker) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (elapsed < 0) elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    close(fd);
    return elapsed;
}

void BM_StartTrue(benchmark::State& state)
{
    char path[] = "/bin/true";
    char* argv[] = {path, nullptr};
    for (auto _ : state) {
        const double s = timeUntil(path, argv, "");
        state.SetIterationTime(s);
        s_true.push_back(s);
    }
}

void BM_StartVantor(benchmark::State& state)
{
    std::string exe = VANTOR_BINARY_DIR "/vantor";
    std::string game = VANTOR_BINARY_DIR "/games/demo/data.win";
    char gameOption[] = "-game";
    char* argv[] = {exe.data(), gameOption, game.data(), nullptr};
    for (auto _ : state) {
        const double s = timeUntil(exe.c_str(), argv, "Entering main loop.");
        state.SetIterationTime(s);
        s_vantor.push_back(s);
    }
}

BENCHMARK(BM_StartTrue)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_StartVantor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_StartTrue)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_StartVantor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!s_true.empty() && !s_vantor.empty()) {
        const double v = median(s_vantor), t = median(s_true);
        std::printf("startup (medians): to \"Entering main loop.\" %.2f ms, `true` %.2f ms, ratio %.1f\n", v * 1000, t * 1000, v / t);
    }
    return 0;
}
