// Sends a standard stream (1 or 2) of the test process to a file while the
// capture lasts, so a test reads what the code under test printed.
#pragma once
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

class StreamCapture {
public:
    // With copy, the stream still reaches its old destination as it is
    // written: a copier process (tee) writes both, so what a crash prints is
    // shown even when the test process dies before it gives the stream back.
    StreamCapture(int fd, const std::string& file, bool copy = false) : m_fd(fd), m_file(file)
    {
        std::fflush(stdout);
        std::fflush(stderr);
        m_saved = ::dup(fd);
        if (copy) {
            const std::string command = "exec tee '" + file + "' >&" + std::to_string(fd);
            m_copier = ::popen(command.c_str(), "w");
            if (m_copier) ::dup2(::fileno(m_copier), fd);
            return;
        }
        const int f = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(f, fd);
        ::close(f);
    }
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;
    // Gives the stream back (once) and returns what was written to it.
    std::string Finish()
    {
        if (m_saved >= 0) {
            std::fflush(stdout);
            std::fflush(stderr);
            ::dup2(m_saved, m_fd);
            ::close(m_saved);
            m_saved = -1;
            if (m_copier) ::pclose(m_copier);
            m_copier = nullptr;
        }
        std::ifstream in(m_file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ~StreamCapture() { Finish(); }

private:
    int m_fd, m_saved = -1;
    std::string m_file;
    FILE* m_copier = nullptr;
};
