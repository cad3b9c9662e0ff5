// Runs the vantor program as a player runs it, for game-level tests outside
// the host's own test folder: an argument vector (no shell), output and
// errors captured together, an offscreen window, a dummy audio device and a
// save area inside the test's folder. Header-only so that the program's path
// comes from the test target's own VANTOR_BINARY_DIR.
#pragma once
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct VantorRunResult {
    int exitCode = -1;      // the exit code, or 1000 + the signal that ended the process
    bool signalled = false;
    std::string output;
};

inline VantorRunResult Vantor_Run(const std::string& dir, const std::vector<std::string>& args, int timeoutSeconds = 60)
{
    const std::string out = dir + "/vantor-output.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        FILE* f = std::fopen(out.c_str(), "wb");
        if (!f) _exit(127);
        dup2(fileno(f), 1);
        dup2(fileno(f), 2);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        if (chdir(dir.c_str()) != 0) _exit(127);
        std::vector<std::string> all{VANTOR_BINARY_DIR "/vantor"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        alarm(unsigned(timeoutSeconds));
        execv(argv[0], argv.data());
        _exit(127);
    }
    VantorRunResult r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.signalled = WIFSIGNALED(status);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    std::ifstream in(out, std::ios::binary);
    r.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return r;
}

// Writes bytes to dir/name and returns the path.
inline std::string Vantor_WriteFile(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes)
{
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}
