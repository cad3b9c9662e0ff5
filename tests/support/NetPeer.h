// tests/support/net_peer.py (or another python3 script) run as a peer of a
// game's sockets: started with its arguments, its port read from its first
// line ("... port <n>"), its output kept in a file of the test's folder and
// read back once it ended (Wait) or when the object goes.
#pragma once
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class NetPeer {
public:
    NetPeer(const std::string& folder, const std::vector<std::string>& arguments,
            const std::string& script = VANTOR_SOURCE_DIR "/tests/support/net_peer.py")
        : m_log(folder + "/.net-peer-" + std::to_string(s_started++) + ".log")
    {
        m_pid = fork();
        if (m_pid == 0) {
            FILE* f = std::fopen(m_log.c_str(), "wb");
            if (!f) _exit(127);
            dup2(fileno(f), 1);
            dup2(fileno(f), 2);
            std::vector<std::string> all = {"python3", "-u", script};
            all.insert(all.end(), arguments.begin(), arguments.end());
            std::vector<char*> args;
            for (std::string& a : all) args.push_back(a.data());
            args.push_back(nullptr);
            alarm(60);
            execv("/usr/bin/python3", args.data());
            _exit(127);
        }
        for (int tries = 0; tries < 200 && m_port == 0 && m_pid > 0; ++tries) {
            const std::string text = Output();
            const size_t at = text.find(" port ");
            if (at != std::string::npos) m_port = std::atoi(text.c_str() + at + 6);
            if (m_port == 0) usleep(50 * 1000);
        }
    }
    ~NetPeer()
    {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        Wait();
    }
    NetPeer(const NetPeer&) = delete;
    NetPeer& operator=(const NetPeer&) = delete;

    int Port() const { return m_port; }
    // Waits for the peer to end; its output.
    std::string Wait()
    {
        if (m_pid > 0) {
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        return Output();
    }
    std::string Output() const
    {
        std::ifstream in(m_log, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    static inline int s_started = 0;
    std::string m_log;
    pid_t m_pid = -1;
    int m_port = 0;
};

// A port that was free a moment ago on the loopback (bound to 0, read back,
// closed): for a game that must listen on a port named beforehand.
inline int NetPeer_FreePort(int type = SOCK_STREAM)
{
    const int fd = socket(AF_INET6, type, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    socklen_t n = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
        if (fd >= 0) close(fd);
        return 0;
    }
    close(fd);
    return ntohs(a.sin6_port);
}
