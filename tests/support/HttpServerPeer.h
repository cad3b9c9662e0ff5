// python3's http.server serving a folder on 127.0.0.1, started by a test as
// a peer and stopped (by its process id) when the object goes. Port 0 lets
// the system pick the port, read back from the server's first line.
// HttpServerPeer::Special starts tests/support/http_peer.py instead: the
// same files plus the answers that script lists (echo, no length, repeated
// headers, redirects, a slow body, oversized headers), over TLS when given a
// certificate and its key.
#pragma once
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

class HttpServerPeer {
public:
    explicit HttpServerPeer(const std::string& folder)
        : HttpServerPeer(folder, {"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", folder})
    {
    }
    static std::unique_ptr<HttpServerPeer> Special(const std::string& folder, const std::string& certificate = "",
                                                   const std::string& key = "")
    {
        std::vector<std::string> argv = {"python3", "-u", VANTOR_SOURCE_DIR "/tests/support/http_peer.py", folder};
        if (!certificate.empty()) argv.insert(argv.end(), {certificate, key});
        return std::unique_ptr<HttpServerPeer>(new HttpServerPeer(folder, argv));
    }
    HttpServerPeer(const std::string& folder, const std::vector<std::string>& argv)
    {
        const std::string log = folder + "/.http-server-" + std::to_string(getpid()) + "-" + std::to_string(s_started++) + ".log";
        m_pid = fork();
        if (m_pid == 0) {
            FILE* f = std::fopen(log.c_str(), "wb");
            if (!f) _exit(127);
            dup2(fileno(f), 1);
            dup2(fileno(f), 2);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv("/usr/bin/python3", args.data());
            _exit(127);
        }
        // The server names its port on its first line: "... port <n> (...".
        for (int tries = 0; tries < 200 && m_port == 0 && m_pid > 0; ++tries) {
            std::ifstream in(log);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const size_t at = text.find(" port ");
            if (at != std::string::npos) m_port = std::atoi(text.c_str() + at + 6);
            if (m_port == 0) usleep(50 * 1000);
        }
    }
    ~HttpServerPeer()
    {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    HttpServerPeer(const HttpServerPeer&) = delete;
    HttpServerPeer& operator=(const HttpServerPeer&) = delete;

    int Port() const { return m_port; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + "/" + path; }

private:
    static inline int s_started = 0;
    pid_t m_pid = -1;
    int m_port = 0;
};
