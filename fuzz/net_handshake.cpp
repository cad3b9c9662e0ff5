// Fuzz target of the connection handshake's readers; the first byte
// chooses. 'C': the rest is what a server sends a connecting client, which
// runs its handshake steps over a socket pair until they end or the bytes
// run out; it answers only a whole greeting and ends (0 or 2) only on the
// reply or a mismatch. 'A': the rest is a client's answer as the server
// checks it. 'U': the rest is a WebSocket upgrade request. 'G': the rest is
// an upgrade request in pieces (each piece: a byte k, then up to 64 k + 1
// bytes) as a framed WebSocket server's client receives them, which are
// answered only when the blank line ends within 8192 bytes and refused (the
// client freed) once it cannot.
#include "Files/Network/Sockets.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

int GatherUpgrade(const uint8_t* rest, int length)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    NetServer server;
    server.type = SOCKET_WS;
    server.set = new SocketSelectSet;
    NetSocket* client = Socket_New(SOCKET_WS, kServerMessageLimit);
    client->fd = pair[0];
    client->owner = &server;
    client->state = SOCKSTATE_UPGRADE_AWAITED;
    const int slot = SocketTable_AllocSlot();
    if (slot < 0) std::abort();
    SocketSlot* at = SocketTable_Slot(slot);
    at->socket = client;
    at->owner = &server;
    const uint32_t generation = at->generation;
    client->id = slot;
    SocketSet_Add(server.set, client);
    server.clients = 1;
    auto alive = [&] { return at->used && at->socket == client && at->generation == generation; };
    std::string seen;
    for (int i = 0; i < length && alive() && client->state == SOCKSTATE_UPGRADE_AWAITED;) {
        const int n = std::min(64 * int(rest[i]) + 1, length - i - 1);
        ++i;
        if (n <= 0) break;
        seen.append(reinterpret_cast<const char*>(rest + i), size_t(n));
        NetServer_UpgradeWebSocket(&server, client, rest + i, n);
        i += n;
    }
    const size_t blank = seen.find("\r\n\r\n");
    const bool fits = blank != std::string::npos && blank + 4 <= 8192;
    if (alive() && client->state != SOCKSTATE_UPGRADE_AWAITED && !fits) std::abort();
    if (alive() && client->state == SOCKSTATE_UPGRADE_AWAITED && (blank != std::string::npos || seen.size() >= 8192)) std::abort();
    if (!alive() && server.clients != 0) std::abort();
    if (alive()) FreeSocket(slot);
    close(pair[1]);
    delete server.set;
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (data[0] == 'G' ? 20000 : 4096)) return 0;
    const uint8_t mode = data[0];
    const uint8_t* rest = data + 1;
    const int length = int(size - 1);
    if (mode == 'G') return GatherUpgrade(rest, length);
    if (mode == 'A') {
        const bool accepted = NetHandshake_AnswerAccepted(rest, length);
        if (accepted && (length < 12 || std::memcmp(rest + 8, "\x10\0\0\0", 4) != 0)) std::abort();
        return 0;
    }
    if (mode == 'U') {
        std::string why;
        const std::string accept = WebSocket_CheckUpgradeRequest(rest, length, &why);
        if (accept.empty() == why.empty()) std::abort();
        return 0;
    }
    if (mode != 'C') return 0;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    if (length > 0 && write(pair[1], rest, size_t(length)) != length) std::abort();
    NetSocket s;
    Socket_Init(&s, SOCKET_TCP, 4096);
    s.fd = pair[0];
    s.id = 1;
    s.handshakeAllowed = true;
    int result = 1;
    for (int step = 0; step < 8 && result == 1; ++step) result = ProcessTWSHandshake(&s);
    const bool greeted = length >= 18 && std::memcmp(rest, kHandshakeGreeting, 18) == 0;
    if (result == 2 && !greeted) std::abort();
    if (s.handshakeStep == 3 && !greeted) std::abort();
    close(pair[0]);
    close(pair[1]);
    s.fd = -1;
    return 0;
}
