// HTTP GETs on loopback, ours against the curl command line in one run.
// An epoll server written here answers from memory with "Connection:
// close": 1,000 bodies of 1 KiB, then 16 bodies of 16 MiB. Ours goes
// through http_get's whole path: the built-in starts each request (eight
// worker threads, the rest waiting), the asynchronous pass is pumped in a
// loop and every result becomes its result map. The peer is
// `curl -Z --parallel-max 8` fetching the same URLs. Each side's best wall
// time of three; printed: requests per second (small) and bytes per second
// (large), ours / curl's; the target is at least 0.8 for both.
#include "Files/Host/Host.h"
#include "Files/Network/Network.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include "Platform/MemoryManager.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Races Ours against Curl over the same URL lists, both served by an EpollServer thread in this
// process. Main builds the server first, because the URLs need its port, then installs kHooks,
// through which finished requests reach Perform. Perform adds to g_done and g_bytes; Ours resets
// both, starts every request and pumps AsyncEvents_Process until g_done reaches the number of
// URLs. The byte totals are compared with these constants at the end, so a short body is reported.
constexpr int kSmallCount = 1000;
constexpr size_t kSmallSize = 1024;
constexpr int kLargeCount = 16;
constexpr size_t kLargeSize = size_t(16) << 20;

// The server: one thread, one epoll set, every answer from memory.
class EpollServer {
public:
    // Everything Loop reads is set up before the thread starts on the last line. Port 0 in the
    // bind lets the kernel pick a free port, and getsockname reads it back for Port().
    EpollServer() : m_small(kSmallSize, 's'), m_large(kLargeSize, 'l')
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        int one = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_listen, 1024);
        socklen_t n = sizeof a;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
        // Loop blocks in epoll_wait without a timeout, so the destructor needs a descriptor in the
        // same set to wake it.
        m_stop = eventfd(0, EFD_NONBLOCK);
        m_epoll = epoll_create1(0);
        Watch(m_listen, EPOLLIN);
        Watch(m_stop, EPOLLIN);
        m_thread = std::thread([this] { Loop(); });
    }
    // The join comes before the closes: until Loop has returned it still uses these descriptors
    // and m_conns. Connections left unfinished at that point are closed here.
    ~EpollServer()
    {
        const uint64_t one = 1;
        (void)!write(m_stop, &one, sizeof one);
        m_thread.join();
        for (auto& [fd, c] : m_conns) close(fd);
        close(m_listen);
        close(m_stop);
        close(m_epoll);
    }
    int Port() const { return m_port; }

private:
    struct Conn {
        std::string in;
        std::string head;
        // Null while the request is still being read; once set, it points at m_small or m_large,
        // so no body is copied per connection.
        const std::string* body = nullptr;
        size_t sent = 0;   // of head + body
    };
    void Watch(int fd, uint32_t events)
    {
        epoll_event e{};
        e.events = events;
        e.data.fd = fd;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &e);
    }
    // Erasing the entry ends the life of the Conn, so a caller must not touch its reference
    // afterwards. Closing the socket also tells the client that the answer is over.
    void Drop(int fd)
    {
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
        m_conns.erase(fd);
    }
    // Writes what the socket takes; true when the answer is all out.
    bool Flush(Conn& c, int fd)
    {
        // Client sockets are edge-triggered, so this must write until the socket refuses more;
        // stopping earlier would leave no new event to resume on. The position survives in c.sent
        // for the next call.
        for (;;) {
            const size_t total = c.head.size() + c.body->size();
            if (c.sent >= total) return true;
            iovec v[2];
            int count = 0;
            // The head for a small body is 60 bytes, so the total is 1,084. With sent = 40 the
            // first piece is the last 20 bytes of the head and the second the whole body; with
            // sent = 100 the head is skipped and the body goes on from byte 40.
            if (c.sent < c.head.size()) v[count++] = {c.head.data() + c.sent, c.head.size() - c.sent};
            const size_t bodyAt = c.sent > c.head.size() ? c.sent - c.head.size() : 0;
            v[count++] = {const_cast<char*>(c.body->data()) + bodyAt, c.body->size() - bodyAt};
            const ssize_t n = writev(fd, v, count);
            if (n <= 0) return false;
            c.sent += size_t(n);
        }
    }
    void Loop()
    {
        epoll_event events[64];
        for (;;) {
            const int n = epoll_wait(m_epoll, events, 64, -1);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == m_stop) return;
                if (fd == m_listen) {
                    // Accepts until the queue is empty, so one event can bring in many
                    // connections.
                    for (int c; (c = accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
                        m_conns[c] = Conn{};
                        // Both directions are registered once and never changed. The socket is
                        // usually writable at once, so an event may come before the request does;
                        // the missing blank line below then sends it back to wait.
                        Watch(c, EPOLLIN | EPOLLOUT | EPOLLET);
                    }
                    continue;
                }
                auto it = m_conns.find(fd);
                if (it == m_conns.end()) continue;
                Conn& c = it->second;
                if (!c.body) {
                    char buffer[4096];
                    ssize_t r;
                    while ((r = read(fd, buffer, sizeof buffer)) > 0) c.in.append(buffer, size_t(r));
                    // The client closed before finishing its request. If the blank line has
                    // arrived, a closed sending side does not matter and the answer still goes
                    // out.
                    if (r == 0 && c.in.find("\r\n\r\n") == std::string::npos) {
                        Drop(fd);
                        continue;
                    }
                    if (c.in.find("\r\n\r\n") == std::string::npos) continue;
                    // Only the start of the path counts: /l/ gets the large body, anything else
                    // the small one. Setting body also makes later events skip the reading and go
                    // straight to Flush.
                    c.body = c.in.compare(0, 7, "GET /l/") == 0 ? &m_large : &m_small;
                    c.head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.body->size()) + "\r\nConnection: close\r\n\r\n";
                }
                if (Flush(c, fd)) Drop(fd);
            }
        }
    }
    std::string m_small, m_large;
    int m_listen = -1, m_stop = -1, m_epoll = -1, m_port = 0;
    // Used by the server thread alone until the destructor has joined it.
    std::map<int, Conn> m_conns;
    std::thread m_thread;
};

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Ours: results seen, bytes received in result maps.
int g_done = 0;
// Neither counter is atomic, so Perform has to run on the thread that waits in Ours.
int64_t g_bytes = 0;
void Perform(int, int mapId)
{
    CDsMap* map = DsMap_Get(mapId);
    if (!map) return;
    RValue key;
    key.flags = 0;
    key.kind = VALUE_UNDEFINED;
    RValue_InitString(&key, "status");
    DsMapEntry* status = map->Find(&key);
    ValueRelease(&key);
    // Progress maps carry status 1 and must not count, or the wait in Ours would end early. Any
    // other status counts as finished, failures included, so a failed request cannot hang the
    // loop; it adds no bytes, though.
    if (!status || RValue_ToReal(&status->value) == 1) return;   // progress
    RValue_InitString(&key, "result");
    DsMapEntry* result = map->Find(&key);
    ValueRelease(&key);
    ++g_done;
    // The text's byte length, read from its record without a copy.
    if (result && RValue_ToReal(&status->value) == 0 && (result->value.kind & VALUE_KIND_MASK) == VALUE_STRING && result->value.str)
        g_bytes += result->value.str->length;
}
int MapCreate() { return DsMap_CreateFromPairList(0, nullptr); }
bool MapDestroy(int id) { return DsMap_Destroy(id); }
// Each entry is a key, a number and a string, with a null string where the number is the value.
// The status of 1 is what Perform filters on.
int Progress(int id, const char* url, int contentLength, int sizeDownloaded)
{
    return DsMap_CreateFromPairs(5, "id", double(id), (const char*)nullptr, "status", 1.0, (const char*)nullptr, "url", 0.0, url,
                                 "contentLength", double(contentLength), (const char*)nullptr, "sizeDownloaded", double(sizeDownloaded),
                                 (const char*)nullptr);
}
const AsyncHooks kHooks{.perform = Perform, .mapCreate = MapCreate, .progressMap = Progress, .mapDestroy = MapDestroy, .bufferFree = nullptr};

// The clock covers starting the requests as well as waiting for them. Http_InitFunctions must have
// run, or the lookup of http_get fails and aborts.
double Ours(const std::vector<std::string>& urls, int64_t* bytes)
{
    int index = -1;
    if (!Function_FindIndex("http_get", &index)) std::abort();
    g_done = 0;
    g_bytes = 0;
    const double start = Now();
    for (const std::string& url : urls) {
        RValue arg;
        arg.flags = 0;
        arg.kind = VALUE_UNDEFINED;
        RValue_InitString(&arg, url.c_str());
        RValue result = RValue_Undefined();
        g_Functions[index].handler(result, nullptr, nullptr, 1, &arg);
        ValueRelease(&arg);
    }
    while (g_done < int(urls.size())) {
        AsyncEvents_Process();
        // Gives the server and worker threads a chance at the processor while nothing is ready.
        std::this_thread::yield();
    }
    *bytes = g_bytes;
    return Now() - start;
}

// The config file is written before the clock starts, but the fork, curl's start-up and its exit
// are all timed. Each URL gets its own output line so that every body is discarded.
double Curl(const std::vector<std::string>& urls, const std::string& config)
{
    std::ofstream out(config);
    for (const std::string& url : urls) out << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
    out.close();
    const double start = Now();
    const pid_t pid = fork();
    // The server thread is running during the fork and may hold a lock that the child would never
    // see released, so the child makes only plain system calls before the exec. If that fails,
    // _exit leaves without flushing the parent's copied output buffers, and 127 shows up in the
    // status below.
    if (pid == 0) {
        // Its parallel mode draws a progress meter even when silent.
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) dup2(quiet, 2);
        execl("/usr/bin/curl", "curl", "-s", "-Z", "--parallel-max", "8", "-K", config.c_str(), (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("curl ended with status %d\n", status);
    return Now() - start;
}

} // namespace

int main()
{
    // As start-up does: small blocks from the pools, large ones from a heap
    // kept for reuse rather than mapped fresh for every response.
    MemoryManager_EnablePools();
    EpollServer server;
    Http_InitFunctions(false);
    AsyncEvents_SetHooks(&kHooks);
    std::vector<std::string> small, large;
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    for (int i = 0; i < kSmallCount; ++i) small.push_back(base + "/s/" + std::to_string(i));
    for (int i = 0; i < kLargeCount; ++i) large.push_back(base + "/l/" + std::to_string(i));
    const std::string config = "/tmp/vantor-bench-http-" + std::to_string(getpid()) + ".cfg";
    // Larger than any real run, so the first round always replaces them.
    double oursSmall = 1e9, oursLarge = 1e9, curlSmall = 1e9, curlLarge = 1e9;
    int64_t smallBytes = 0, largeBytes = 0;
    // The two sides take turns within a round, so a slow spell of the host tends to hit both. The
    // byte counts are overwritten each time and end up as those of the last round.
    for (int round = 0; round < 3; ++round) {
        oursSmall = std::min(oursSmall, Ours(small, &smallBytes));
        curlSmall = std::min(curlSmall, Curl(small, config));
        oursLarge = std::min(oursLarge, Ours(large, &largeBytes));
        curlLarge = std::min(curlLarge, Curl(large, config));
    }
    std::remove(config.c_str());
    // Expected are 1,024,000 and 268,435,456 bytes.
    if (smallBytes != int64_t(kSmallCount * kSmallSize) || largeBytes != int64_t(kLargeCount * kLargeSize))
        std::printf("bodies short: %lld of %zu, %lld of %zu bytes\n", (long long)smallBytes, kSmallCount * kSmallSize,
                    (long long)largeBytes, kLargeCount * kLargeSize);
    std::printf("%-34s %12s %12s %8s\n", "", "ours", "curl", "ratio");
    // The ratio of rates is the inverse ratio of times, as the counts cancel: 0.5 s for ours
    // against 0.4 s for curl gives 0.80.
    std::printf("%-34s %12.0f %12.0f %8.2f  (target >= 0.8)\n", "1,000 x 1 KiB: requests per second", kSmallCount / oursSmall,
                kSmallCount / curlSmall, curlSmall / oursSmall);
    // The 16 is kLargeSize in MiB and has to change with it; the total is 256 MiB.
    std::printf("%-34s %12.1f %12.1f %8.2f  (target >= 0.8)\n", "16 x 16 MiB: MiB per second", kLargeCount * 16 / oursLarge,
                kLargeCount * 16 / curlLarge, curlLarge / oursLarge);
    // Runs while the server still exists, since its destructor waits for the end of main.
    Network_Module().shutdown();
    return 0;
}
