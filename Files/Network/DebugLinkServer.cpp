// The debugger link's server: a stream server of the socket layer whose
// clients are marked as the debugger's, so that the server's poll hands
// their messages here instead of posting networking events.
#include "Files/Network/Network.h"
#include "Files/Network/Sockets.h"
#include "Files/Host/Host.h"
#include "Platform/Net/Sockets.h"

#include <cerrno>
#include <poll.h>

namespace {

// One server and at most one remembered client, the one Send writes to. The ops table is kept by
// pointer, not copied, so the caller must keep it alive until Close or until another Open replaces
// it.
struct DebugLinkServerState {
    NetServer* server = nullptr;
    NetSocket* client = nullptr;
    const DebugLinkServerOps* ops = nullptr;
};
DebugLinkServerState s_debugLink;

void DebugLinkOnMessage(NetSocket* client, std::vector<uint8_t>*, const uint8_t* data, int size)
{
    // The latest client to speak becomes the target of Send, so replies go back to whoever asked
    // last.
    s_debugLink.client = client;
    if (s_debugLink.ops && s_debugLink.ops->message) s_debugLink.ops->message(data, size);
}

void DebugLinkOnConnected(NetSocket* client)
{
    s_debugLink.client = client;
    if (s_debugLink.ops && s_debugLink.ops->connected) s_debugLink.ops->connected();
}

void DebugLinkOnDisconnected(NetSocket* client)
{
    // A late disconnect of an older client must not make the link forget a newer one. The callback
    // runs in either case.
    if (s_debugLink.client == client) s_debugLink.client = nullptr;
    if (s_debugLink.ops && s_debugLink.ops->disconnected) s_debugLink.ops->disconnected();
}

const DebuggerLinkHooks kDebugLinkHooks = {DebugLinkOnMessage, DebugLinkOnConnected, DebugLinkOnDisconnected};

} // namespace

bool DebugLinkServer_Open(int port, bool allInterfaces, const DebugLinkServerOps* ops)
{
    SocketTableGuard hold;
    // A server object left by an earlier Open is reused. When the start below fails, the object,
    // ops and hooks stay in place until Close or another Open.
    if (!s_debugLink.server) s_debugLink.server = NetServer_Construct(false);
    s_debugLink.ops = ops;
    Network_SetDebuggerLink(&kDebugLinkHooks);
    if (NetServer_Start(s_debugLink.server, SOCKET_TCP, port, 1, true, !allInterfaces) != 0) return false;
    return true;
}

// The server object can exist without a listener, so both are tested.
bool DebugLinkServer_IsOpen() { return s_debugLink.server && s_debugLink.server->listener; }

void DebugLinkServer_Poll()
{
    if (!DebugLinkServer_IsOpen()) return;
    NetServer_Process(s_debugLink.server);
}

bool DebugLinkServer_Send(const uint8_t* data, size_t size)
{
    SocketTableGuard hold;
    NetSocket* c = s_debugLink.client;
    if (!c || c->state != SOCKSTATE_CONNECTED || c->fd == kNoSocket) return false;
    size_t sent = 0;
    while (sent < size) {
        // The socket may take only part of the data: if 6000 of 10000 bytes go out, the next round
        // sends 4000 from offset 6000.
        const ssize_t n = NetOs_Send(c->fd, data + sent, size - sent);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            // A full send queue: wait for the IDE to read, a while at most.
            pollfd p{c->fd, POLLOUT, 0};
            // The five seconds bound each wait, not the whole message. False can therefore come
            // back after part of the data has already gone out.
            if (poll(&p, 1, 5000) <= 0) return false;
            continue;
        }
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

void DebugLinkServer_DropClient()
{
    SocketTableGuard hold;
    if (!s_debugLink.client || !s_debugLink.server) return;
    NetServer_DropClient(s_debugLink.server, s_debugLink.client);
    s_debugLink.client = nullptr;
}

void DebugLinkServer_Close()
{
    SocketTableGuard hold;
    if (!s_debugLink.server) return;
    if (s_debugLink.client) {
        // The client leaves the set before it is destroyed, so that the loop below does not meet
        // it again.
        SocketSet_Remove(s_debugLink.server->set, s_debugLink.client);
        Socket_Destroy(s_debugLink.client);
        s_debugLink.client = nullptr;
    }
    // The conditional yields a copy of the member list, so the loop does not depend on the set
    // staying unchanged while sockets are destroyed. The listener and loopbackSix are not clients
    // and are passed over.
    for (NetSocket* m : s_debugLink.server->set ? s_debugLink.server->set->members : std::vector<NetSocket*>{})
        if (m != s_debugLink.server->listener && m != s_debugLink.server->loopbackSix) Socket_Destroy(m);
    NetServer_Destroy(s_debugLink.server);
    s_debugLink.server = nullptr;
    s_debugLink.ops = nullptr;
    Network_SetDebuggerLink(nullptr);
}

// Returns the slot number that Ping and ClosePing take, or -1 when no slot or no OS socket could
// be had.
int DebugLinkServer_OpenPing()
{
    SocketTableGuard hold;
    Network_EnsureStarted();
    const int slot = SocketTable_AllocSlot();
    if (slot < 0) return -1;
    NetSocket* s = Socket_New(SOCKET_UDP, kServerMessageLimit);
    SocketTable_Slot(slot)->socket = s;
    s->id = slot;
    // An error code alone is not fatal: the slot is given up only when there is no descriptor
    // either.
    if (Socket_CreateOsSocket(s) != 0 && s->fd == kNoSocket) {
        FreeSocket(slot);
        return -1;
    }
    return slot;
}

int DebugLinkServer_Ping(int slot, const char* host, int port)
{
    SocketTableGuard hold;
    SocketSlot* at = SocketTable_Slot(slot);
    if (!at || !at->used || !at->socket) return -1;
    // Eight characters with no terminating zero, matching the length of 8 passed below.
    static const uint8_t kPing[8] = {'T', 'W', 'S', ':', 'P', 'i', 'n', 'g'};
    return Socket_SendUdp(at->socket, host, port, kPing, 8, true);
}

void DebugLinkServer_ClosePing(int slot) { FreeSocket(slot); }
