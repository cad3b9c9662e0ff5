// Framed TCP echo over loopback, ours against a plain epoll echo in one run.
// Ours: a server (network_create_server) and a client socket
// (network_create_socket, network_connect with the handshake) in this one
// process; the frame's network pass and the asynchronous pass run in a
// loop, and a performer echoes each data event of the server's client with
// network_send_packet's handler (its buffer and size from the event map);
// the client side sends the next message when one comes back. The peer:
// one thread, one epoll set, the same 12-byte framing, TCP_NODELAY, a
// listening socket, its accepted connection and a client connection, the
// same echo. Rows: 64-byte messages with 64 in flight (messages per second,
// target ratio at least 0.5) and one in flight (median round trip, target
// at most 3 times the peer's).
#include "Files/Host/Async.h"
#include "Files/IO/Buffer.h"
#include "Files/Network/Sockets.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Payload bytes per message. The peer puts a 12-byte header in front, so each of its frames takes
// 76 bytes in the stream.
constexpr int kMessage = 64;
constexpr int kBatchMessages = 20000;
constexpr int kRoundTrips = 2000;

// Seconds on the steady clock, which wall-clock changes cannot move. Only differences between two
// calls mean anything.
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Binds to port 0 so that the kernel picks an unused port, then reads the choice back with
// getsockname, in host byte order. Nothing holds the port once the socket is closed, so callers
// bind it straight away.
int FreePort()
{
    const int fd = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    socklen_t n = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin6_port);
}

// ---------------------------------------------------------------------------
// Ours.
struct Ours {
    // Resolved once in main, so that no lookup by name falls inside the measured loop.
    BuiltinHandler send = nullptr;
    int client = -1;
    int message = -1;           // the buffer the client sends
    // Also the switch for round-trip timing: trips are recorded only when this is 1.
    int inFlight = 1;
    // sent - received is the number of messages still under way. Sending stops at total, and
    // received reaching total ends the run.
    int sent = 0, received = 0, total = 0;
    // One timestamp is enough, because it is used only when a single message is outstanding.
    double sentAt = 0;
    std::vector<double> trips;
};
Ours g_ours;

// Looks a key up in an event map. A missing key gives -1, which a stored -1 would also give; found
// tells the two apart.
double Number(CDsMap* map, const char* name, bool* found = nullptr)
{
    RValue key = RValue_Undefined();
    RValue_InitString(&key, name);
    DsMapEntry* e = map->Find(&key);
    // The key is only needed for the lookup; the entry found belongs to the map and outlives it.
    ValueRelease(&key);
    if (found) *found = e != nullptr;
    if (!e) return -1;
    // The mask strips flag bits from the kind before comparing. A reference gives its index, which
    // is what SendPacket needs to build a new one.
    if ((e->value.kind & VALUE_KIND_MASK) == VALUE_REF) return RValue_RefIndex(&e->value);
    return RValue_ToReal(&e->value);
}

void SendPacket(int socket, int buffer, int size)
{
    RValue args[3] = {RValue_Number(socket), RValue_Ref(REFTAG_BUFFER, buffer), RValue_Number(size)};
    RValue result = RValue_Undefined();
    g_ours.send(result, nullptr, nullptr, 3, args);
}

// The clock is read before the handler runs, so a trip includes the cost of sending.
void ClientSend()
{
    if (g_ours.inFlight == 1) g_ours.sentAt = Now();
    SendPacket(g_ours.client, g_ours.message, kMessage);
    ++g_ours.sent;
}

// Called back for asynchronous events, and plays both ends of the echo. A map with a "server" key
// is data that reached the server and goes back out from the event's own buffer; one without it is
// an echo that reached the client.
void Perform(int event, int mapId)
{
    if (event != 68) return;
    CDsMap* map = DsMap_Get(mapId);
    if (!map || Number(map, "type") != 3) return;
    bool fromServer = false;
    Number(map, "server", &fromServer);
    if (fromServer) {
        SendPacket(int(Number(map, "id")), int(Number(map, "buffer")), int(Number(map, "size")));
        return;
    }
    ++g_ours.received;
    // The trip must be stored before ClientSend below overwrites sentAt.
    if (g_ours.inFlight == 1) g_ours.trips.push_back(Now() - g_ours.sentAt);
    // One message out for each one in keeps the window constant: with 64 in flight and 20000 in
    // total, OursRun sends the first 64 and this line the other 19936.
    if (g_ours.sent < g_ours.total) ClientSend();
}
int MapCreate() { return DsMap_CreateFromPairList(0, nullptr); }
bool MapDestroy(int id) { return DsMap_Destroy(id); }
const AsyncHooks kHooks{.perform = Perform, .mapCreate = MapCreate, .progressMap = nullptr, .mapDestroy = MapDestroy,
                        .bufferFree = Buffer_Free};

// The function table must already be filled, so this comes after Networking_InitFunctions. An
// unknown name aborts.
BuiltinHandler Handler(const char* name)
{
    int index = -1;
    if (!Function_FindIndex(name, &index)) std::abort();
    return g_Functions[index].handler;
}

// Seconds for total messages with inFlight of them outstanding.
double OursRun(int inFlight, int total)
{
    // The counters start from zero on each run. That works because a run ends with every message
    // sent and returned, leaving no late echo for the next one. inFlight must not exceed total.
    g_ours.inFlight = inFlight;
    g_ours.sent = g_ours.received = 0;
    g_ours.total = total;
    g_ours.trips.clear();
    const double start = Now();
    for (int i = 0; i < inFlight; ++i) ClientSend();
    // One thread drives both ends and polls without sleeping. Perform changes received from within
    // this loop, which ends on that count alone.
    while (g_ours.received < total) {
        Network_Process();
        AsyncEvents_Process();
    }
    return Now() - start;
}

// ---------------------------------------------------------------------------
// The peer: the same framing, echoed by hand on one epoll set.
struct Stream {
    int fd = -1;
    // Bytes received but not yet handed on; an incomplete frame waits here for the next read.
    std::vector<uint8_t> in;
};

void SetOptions(int fd)
{
    // Turns off Nagle's algorithm, which could hold a small frame back until earlier data is
    // acknowledged and distort the round trips.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Appends to out without clearing it, so callers empty it first. The header words are in host byte
// order, as ReadFrames expects.
void Frame(std::vector<uint8_t>* out, const uint8_t* payload, uint32_t size)
{
    const uint32_t header[3] = {kPacketMagic, 12, size};
    out->insert(out->end(), reinterpret_cast<const uint8_t*>(header), reinterpret_cast<const uint8_t*>(header) + 12);
    out->insert(out->end(), payload, payload + size);
}

// Reads what is there and hands each whole framed payload to the callback.
template <typename F>
void ReadFrames(Stream& s, F&& onMessage)
{
    uint8_t chunk[65536];
    for (;;) {
        // MSG_DONTWAIT matters for the client socket, which is a blocking one: without it the last
        // recv would hang once the data is drained.
        const ssize_t n = recv(s.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n <= 0) break;
        s.in.insert(s.in.end(), chunk, chunk + n);
    }
    size_t at = 0;
    // Example with 76-byte frames and 200 bytes buffered: frames at 0 and 76 are delivered, the 48
    // bytes at 152 hold a header but no whole frame, so the loop stops and they are kept. The
    // payload pointer is valid only during the callback.
    while (s.in.size() - at >= 12) {
        uint32_t header[3];
        // Copied out because a frame may start at an address not aligned for uint32_t.
        std::memcpy(header, s.in.data() + at, 12);
        if (s.in.size() - at < 12 + size_t(header[2])) break;
        onMessage(s.in.data() + at + 12, header[2]);
        at += 12 + header[2];
    }
    // Erased once after the loop, so the remainder is moved a single time rather than after each
    // frame.
    s.in.erase(s.in.begin(), s.in.begin() + long(at));
}

double PeerRun(int inFlight, int total, std::vector<double>* trips)
{
    const int port = FreePort();
    const int listener = socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(uint16_t(port));
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 5);
    Stream client, server;
    client.fd = socket(AF_INET6, SOCK_STREAM, 0);
    SetOptions(client.fd);
    // This blocking connect can finish before accept is called, since the kernel completes it from
    // the listen backlog.
    connect(client.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The listener does not block, so this spins until the connection is ready.
    while ((server.fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) < 0) {
    }
    SetOptions(server.fd);
    const int epoll = epoll_create1(0);
    for (int fd : {client.fd, server.fd}) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &e);
    }
    // Both directions share out. send has copied the bytes into the kernel when it returns, and
    // incoming payloads lie in the Stream's own buffer.
    std::vector<uint8_t> payload(kMessage, 'p'), out;
    int sent = 0, received = 0;
    double sentAt = 0;
    auto clientSend = [&] {
        out.clear();
        Frame(&out, payload.data(), kMessage);
        if (inFlight == 1) sentAt = Now();
        send(client.fd, out.data(), out.size(), MSG_NOSIGNAL);
        ++sent;
    };
    // Socket setup is done by now and stays outside the measured time.
    const double start = Now();
    for (int i = 0; i < inFlight; ++i) clientSend();
    epoll_event events[8];
    while (received < total) {
        const int n = epoll_wait(epoll, events, 8, -1);
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd == server.fd) {
                ReadFrames(server, [&](const uint8_t* p, uint32_t size) {
                    out.clear();
                    Frame(&out, p, size);
                    send(server.fd, out.data(), out.size(), MSG_NOSIGNAL);
                });
            } else {
                ReadFrames(client, [&](const uint8_t*, uint32_t) {
                    ++received;
                    if (inFlight == 1) trips->push_back(Now() - sentAt);
                    if (sent < total) clientSend();
                });
            }
        }
    }
    const double seconds = Now() - start;
    close(epoll);
    close(client.fd);
    close(server.fd);
    close(listener);
    return seconds;
}

// Takes a copy so that sorting leaves the caller's order alone. With 2000 trips it returns index
// 1000, the upper of the two middle values.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main()
{
    Networking_InitFunctions(false);
    AsyncEvents_SetHooks(&kHooks);
    g_ours.send = Handler("network_send_packet");
    const int port = FreePort();
    if (NetServer_Create(SOCKET_TCP, port, 4, false) < 0) return 1;
    RValue create[1] = {RValue_Number(0)};
    RValue result = RValue_Undefined();
    Handler("network_create_socket")(result, nullptr, nullptr, 1, create);
    g_ours.client = int(RValue_ToReal(&result));
    RValue connect[3] = {RValue_Number(g_ours.client), RValue_Undefined(), RValue_Number(port)};
    RValue_InitString(&connect[1], "127.0.0.1");
    Handler("network_connect")(result, nullptr, nullptr, 3, connect);
    ValueRelease(&connect[1]);
    if (RValue_ToReal(&result) != 0) return 1;
    // The server's connect event goes before the timing starts.
    for (int i = 0; i < 4; ++i) {
        Network_Process();
        AsyncEvents_Process();
    }
    std::vector<uint8_t> payload(kMessage, 'p');
    g_ours.message = Buffer_Add(new CBuffer(payload.data(), kMessage));

    // The best of three rounds counts, the two sides taking turns so that a slow spell is less
    // likely to hit just one. The start value is far above any real run.
    double oursBatch = 1e9, peerBatch = 1e9;
    std::vector<double> oursTrips, peerTrips;
    for (int round = 0; round < 3; ++round) {
        oursBatch = std::min(oursBatch, OursRun(64, kBatchMessages));
        // Stays empty, as trips are recorded only with one message in flight.
        std::vector<double> unused;
        peerBatch = std::min(peerBatch, PeerRun(64, kBatchMessages, &unused));
    }
    OursRun(1, kRoundTrips);
    oursTrips = g_ours.trips;
    PeerRun(1, kRoundTrips, &peerTrips);
    // The ratios point in opposite ways: for rates a higher one favours ours, for round trips a
    // lower one.
    const double oursRate = kBatchMessages / oursBatch, peerRate = kBatchMessages / peerBatch;
    const double oursTrip = Median(oursTrips) * 1e6, peerTrip = Median(peerTrips) * 1e6;
    std::printf("%-44s %12s %12s %8s\n", "", "ours", "epoll", "ratio");
    std::printf("%-44s %12.0f %12.0f %8.2f  (target >= 0.5)\n", "64 B, 64 in flight: messages per second", oursRate, peerRate,
                oursRate / peerRate);
    std::printf("%-44s %12.1f %12.1f %8.2f  (target <= 3)\n", "64 B, one in flight: median round trip (us)", oursTrip, peerTrip,
                oursTrip / peerTrip);
    Network_Shutdown();
    return 0;
}
