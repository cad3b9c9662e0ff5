// The socket table, socket records, the operating-system socket, binding,
// name resolution, address texts and freeing.
#include "Files/Network/Sockets.h"
#include "Files/Host/Host.h"
#include "Platform/Net/Sockets.h"

#include <arpa/inet.h>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/tcp.h>

namespace {
// Never destroyed: the shutdown pass and late threads may still take it.
std::recursive_mutex& s_lock = *new std::recursive_mutex;
// A slot holds either a server or a socket, and an accepted client's slot also names its server as
// owner. The index serves as the id given out; the generation tells two uses of one index apart.
// The array never moves, so a slot's address stays valid, but its contents should be read under
// the lock.
SocketSlot s_slots[kSocketSlots];
// Set once by Network_EnsureStarted; Network_Shutdown leaves it set.
bool s_started = false;
bool s_trace = false;

// The format must take exactly one unsigned value. Call it directly after the failing call, before
// another one replaces the last error.
void LogOptionError(const char* format)
{
    DebugConsole.Output(format, unsigned(NetOs_LastError()));
}
} // namespace

// The mutex is recursive, so a thread that holds it may call functions that lock again, as
// FreeSocket(NetSocket*) does with FreeSocket(int). Each lock needs its own unlock.
void SocketTable_Lock() { s_lock.lock(); }
void SocketTable_Unlock() { s_lock.unlock(); }

// An index out of range, -1 included, gives null. NetServer_ClientAlive relies on that for clients
// without a slot.
SocketSlot* SocketTable_Slot(int index) { return index >= 0 && index < kSocketSlots ? &s_slots[index] : nullptr; }

// Gives the lowest free index, marked used and with its pointers cleared, or -1 when the table is
// full. The caller fills in the socket or server. The generation is left alone, since it moves
// when a slot is freed.
int SocketTable_AllocSlot()
{
    SocketTableGuard hold;
    for (int i = 0; i < kSocketSlots; ++i) {
        SocketSlot& s = s_slots[i];
        if (s.used) continue;
        s.used = true;
        s.socket = nullptr;
        s.server = nullptr;
        s.owner = nullptr;
        return i;
    }
    return -1;
}

// Wipes the entries and nothing more: sockets and servers are closed and deleted by FreeSocket,
// not here.
void SocketTable_Clear()
{
    SocketTableGuard hold;
    for (SocketSlot& s : s_slots) {
        s.used = false;
        s.socket = nullptr;
        s.server = nullptr;
        s.owner = nullptr;
    }
}

// Frees whatever the slot holds. A server takes its slotted clients with it, and a client is taken
// out of its server's set and count first. A negative index or an unused slot is quietly ignored,
// so freeing twice does no harm unless the slot has been handed out again.
void FreeSocket(int index)
{
    if (index > kSocketSlots - 1) {
        DebugConsole.Output("FreeSocket: Specified socket %d invalid\n", index);
        return;
    }
    if (index < 0) return;
    SocketTableGuard hold;
    SocketSlot& slot = s_slots[index];
    if (!slot.used) return;
    slot.used = false;
    // Makes notes taken earlier in a poll stale, even if the slot is soon used again.
    ++slot.generation;
    if (NetServer* server = slot.server) {
        for (SocketSlot& c : s_slots) {
            // The server's own slot has no socket, so the loop passes over it.
            if (!c.socket || c.owner != server) continue;
            // The set is asked as well as the owner, so the count drops just for real members.
            if (!SocketSet_Remove(server->set, c.socket)) continue;
            --server->clients;
            Socket_Destroy(c.socket);
            c.socket = nullptr;
            c.owner = nullptr;
            // The client's slot is released on the spot, with its own generation step, instead of
            // through a nested FreeSocket.
            c.used = false;
            ++c.generation;
        }
        // Last, because the loop above still uses the server's set and count.
        NetServer_Destroy(server);
    } else if (NetSocket* socket = slot.socket) {
        // Without this the server's set would keep a pointer to a deleted socket and poll it. A
        // socket that was not accepted by a server has no owner and skips this.
        if (slot.owner && SocketSet_Remove(slot.owner->set, socket)) --slot.owner->clients;
        Socket_CloseOs(socket);
        socket->state = SOCKSTATE_CLOSED;
        Socket_Destroy(socket);
    }
    slot.socket = nullptr;
    slot.server = nullptr;
    slot.owner = nullptr;
}

// Searches the table by pointer. Returns the index the socket had, now free, or -1 if no slot
// holds it; in that case the socket is neither closed nor deleted, and the caller still has to do
// it.
int FreeSocket(NetSocket* socket)
{
    SocketTableGuard hold;
    for (int i = 0; i < kSocketSlots; ++i) {
        if (!s_slots[i].used || s_slots[i].socket != socket) continue;
        FreeSocket(i);
        return i;
    }
    return -1;
}

void Network_Shutdown()
{
    // Freeing a server also frees its clients' slots, so later indexes may already be unused,
    // which FreeSocket accepts. A client that comes before its server is freed singly and leaves
    // the server's set.
    for (int i = 0; i < kSocketSlots; ++i) FreeSocket(i);
    ReliableUdp_Reset();
}

int Network_Startup()
{
    // Slots outnumber the default descriptor limit.
    NetOs_RaiseDescriptorLimit();
    Network_OpenInterfaceWatch();
    return 0;
}

// The flag is set after the startup has run, and further calls return at once, so servers may call
// this freely.
void Network_EnsureStarted()
{
    if (s_started) return;
    Network_Startup();
    s_started = true;
}

// A fixed answer: no system version is looked up.
bool Network_IsWindows8OrLater() { return true; }

void Network_SetTrace(bool on) { s_trace = on; }
bool Network_Trace() { return s_trace; }

// The caller owns the record and ends it with Socket_Destroy, or places it in a slot for
// FreeSocket to end.
NetSocket* Socket_New(int type, int limit)
{
    NetSocket* s = new NetSocket;
    Socket_Init(s, type, limit);
    return s;
}

// Meant for a fresh record: the descriptor is overwritten without being closed, so an open one
// would be lost. The id, ports, owner and buffers are not set here; callers such as Accept fill
// them in afterwards.
void Socket_Init(NetSocket* s, int type, int limit)
{
    s->fd = kNoSocket;
    s->type = type;
    s->state = SOCKSTATE_FRESH;
    s->debuggerLink = s->asyncConnect = s->webSocketConnect = false;
    s->handshakeAfterConnect = s->handshakeAllowed = s->handshakeRunning = false;
    s->reliable = s->raw = s->multicast = s->broadcastEnabled = false;
    s->handshakeStep = 0;
    s->connectStart = 0;
    // Kept in the record until Socket_CreateOsSocket applies them to the descriptor.
    s->readTimeout = s->writeTimeout = 120;
    s->limit = limit;
    s->peer.clear();
    s->hasProtocol = false;
    s->webSocketProtocol.clear();
    s->url.reset();
    s->client.reset();
}

// Replaces the old contents with zeros. A size of zero or less gives an empty buffer.
void Socket_AllocReceiveBuffer(NetSocket* s, int size) { s->receive.assign(size_t(size > 0 ? size : 0), 0); }

// May be called repeatedly: the descriptor is marked as gone after closing, so a second call
// cannot close a number the system has since given to something else.
void Socket_CloseOs(NetSocket* s)
{
    if (s->fd != kNoSocket) NetOs_Close(s->fd);
    s->fd = kNoSocket;
}

// Accepts null. It does not look at the table or at a select set, so the caller must have removed
// the socket from both.
void Socket_Destroy(NetSocket* s)
{
    if (!s) return;
    // Released before the descriptor is closed, while the socket it may depend on is still open.
    s->client.reset();
    Socket_CloseOs(s);
    delete s;
}

// The values are stored even without a descriptor; -1 then says that they were not applied yet,
// and Socket_CreateOsSocket does so later. The write timeout is tried only if the read timeout was
// accepted.
int Socket_SetTimeouts(NetSocket* s, int readMs, int writeMs)
{
    s->readTimeout = readMs;
    s->writeTimeout = writeMs;
    if (s->fd == kNoSocket) return -1;
    int r = NetOs_SetTimeout(s->fd, SO_RCVTIMEO, readMs);
    if (r == 0) r = NetOs_SetTimeout(s->fd, SO_SNDTIMEO, writeMs);
    return r;
}

int Socket_SetHardClose(NetSocket* s)
{
    // Linger switched on with zero seconds: closing a TCP socket drops unsent data and resets the
    // connection instead of ending it in the normal way.
    linger l{1, 0};
    const int r = s->fd == kNoSocket ? -1 : setsockopt(s->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    if (r != 0) LogOptionError("Error (0x%08x): Could not set socket option\n");
    return r;
}

// Opens a descriptor unless the record already has one, then sets its options. A failing option
// returns early with the descriptor still open and in the record, so closing it is left to the
// caller.
int Socket_CreateOsSocket(NetSocket* s)
{
    int kind, protocol;
    if (s->type == SOCKET_TCP || SocketType_IsWebSocket(s->type)) {
        kind = SOCK_STREAM;
        protocol = 0;
    } else if (s->type == SOCKET_UDP) {
        kind = SOCK_DGRAM;
        protocol = IPPROTO_UDP;
    } else {
        return -1;
    }
    if (s->fd == kNoSocket) {
        // An IPv6 socket serves both families once IPV6_V6ONLY is off; IPv4 peers then appear as
        // mapped addresses such as ::ffff:127.0.0.1.
        s->fd = NetOs_Socket(AF_INET6, kind, protocol);
        if (s->fd == kNoSocket) {
            DebugConsole.Output("Error: Can't create socket\n");
            return -1;
        }
    }
    int r;
    if (s->type != SOCKET_UDP) {
        const int one = 1;
        // Switches off Nagle's algorithm, so small messages go out without waiting for earlier
        // ones to be acknowledged.
        r = setsockopt(s->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (r != 0) {
            LogOptionError("Error (0x%8x): Could not set socket option\n");
            return r;
        }
        // A debugger link closes with a reset, which leaves no connection waiting on the port;
        // other sockets close normally in the background.
        linger l{s->debuggerLink ? 1 : 0, 0};
        r = setsockopt(s->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        if (r != 0) {
            LogOptionError("Error (0x%08x): Could not set socket option\n");
            return r;
        }
    }
    const int zero = 0;
    // Has to happen before the socket is bound, as the option cannot be changed afterwards.
    r = setsockopt(s->fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    if (r != 0) {
        DebugConsole.Output("Error attempting to set IPV6_V6ONLY\n");
        return r;
    }
    if (NetOs_SetNonBlocking(s->fd, true) != 0) DebugConsole.Output("Error: Can't put socket into ASYNC mode\n");
    return Socket_SetTimeouts(s, s->readTimeout, s->writeTimeout);
}

// Tries a plain bind first and falls back to SO_REUSEADDR, which lets a port be bound while old
// connections on it are still timing out. Returns the last bind's result, 0 for success.
int Socket_Bind(NetSocket* s, const sockaddr_in6* address)
{
    int r = bind(s->fd, reinterpret_cast<const sockaddr*>(address), sizeof *address);
    if (r == 0) return 0;
    DebugConsole.Output("Error (0x%8x): Can't bind port\n", unsigned(NetOs_LastError()));
    DebugConsole.Output("Setting SO_REUSEADDR and retrying...\n");
    const int one = 1;
    setsockopt(s->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    r = bind(s->fd, reinterpret_cast<const sockaddr*>(address), sizeof *address);
    if (r != 0) DebugConsole.Output("Error (0x%8x): Can't bind port even with SO_REUSEADDR\n", unsigned(NetOs_LastError()));
    return r;
}

// The result is an IPv6 socket address whichever family the name has, ready for the dual-stack
// sockets made here. IPv4 wins if both are found, and null means that nothing was. No service is
// asked for, so the port is not filled in with a useful value.
std::unique_ptr<sockaddr_storage> Network_ResolveAddress(const char* host)
{
    if (!host) return nullptr;
    // Replaced so that localhost resolves to IPv4 and does not depend on the hosts file.
    const char* name = std::strcmp(host, "localhost") == 0 ? "127.0.0.1" : host;
    addrinfo hints{};
    hints.ai_flags = AI_ALL | AI_ADDRCONFIG;
    hints.ai_family = AF_UNSPEC;
    addrinfo* list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0) return nullptr;
    sockaddr_in6 four{}, six{};
    bool haveFour = false, haveSix = false;
    // A later entry overwrites an earlier one of the same family, so the last of each counts.
    for (const addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
            four = sockaddr_in6{};
            four.sin6_family = AF_INET6;
            four.sin6_port = in->sin_port;
            four.sin6_addr.s6_addr[10] = 0xFF;
            four.sin6_addr.s6_addr[11] = 0xFF;
            std::memcpy(&four.sin6_addr.s6_addr[12], &in->sin_addr, 4);
            haveFour = true;
        } else if (a->ai_family == AF_INET6 && a->ai_addrlen >= sizeof(sockaddr_in6)) {
            const sockaddr_in6* in = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
            // An address that is already mapped counts as IPv4 and shares its preference.
            if (IN6_IS_ADDR_V4MAPPED(&in->sin6_addr)) {
                four = *in;
                haveFour = true;
            } else {
                six = *in;
                haveSix = true;
            }
        }
    }
    freeaddrinfo(list);
    if (!haveFour && !haveSix) return nullptr;
    auto out = std::make_unique<sockaddr_storage>();
    std::memset(out.get(), 0, sizeof *out);
    std::memcpy(out.get(), haveFour ? &four : &six, sizeof four);
    return out;
}

// Writes an empty text before anything can fail, so false leaves out usable unless size is 0. A
// mapped address is written in plain dotted form.
bool SocketAddress_ToText(const sockaddr* address, char* out, size_t size)
{
    if (size == 0) return false;
    out[0] = 0;
    // The extra 16 characters hold the percent sign and the scope number, which has at most ten
    // digits.
    char text[INET6_ADDRSTRLEN + 16];
    if (address->sa_family == AF_INET) {
        const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(address);
        if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return false;
    } else if (address->sa_family == AF_INET6) {
        const sockaddr_in6* in = reinterpret_cast<const sockaddr_in6*>(address);
        const uint8_t* b = in->sin6_addr.s6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&in->sin6_addr)) {
            if (!inet_ntop(AF_INET, b + 12, text, sizeof text)) return false;
        } else {
            if (!inet_ntop(AF_INET6, b, text, sizeof text)) return false;
            // Tests for link-local, whose first ten bits are fixed: a second byte of 0x9A gives
            // 0x80 under the mask and matches, 0xC0 does not. Such an address is ambiguous without
            // its scope id.
            if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80)
                std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text), "%%%u", unsigned(in->sin6_scope_id));
        }
    } else {
        return false;
    }
    if (std::strlen(text) >= size) return false;
    std::strcpy(out, text);
    return true;
}

// Leaves the peer and its port as they were if the system cannot name the peer.
void Socket_ReadPeerAddress(NetSocket* s)
{
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    if (getpeername(s->fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return;
    char host[NI_MAXHOST];
    // Numeric form, so no name lookup can hold up the caller.
    if (getnameinfo(reinterpret_cast<sockaddr*>(&a), n, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return;
    if (a.ss_family == AF_INET6) {
        // glibc ends a link-local address with the interface's name; the
        // peer text carries the scope id.
        const sockaddr_in6* in = reinterpret_cast<const sockaddr_in6*>(&a);
        const uint8_t* b = in->sin6_addr.s6_addr;
        if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) {
            char text[INET6_ADDRSTRLEN];
            if (inet_ntop(AF_INET6, b, text, sizeof text))
                std::snprintf(host, sizeof host, "%s%%%u", text, unsigned(in->sin6_scope_id));
        }
        s->peerPort = ntohs(in->sin6_port);
    } else if (a.ss_family == AF_INET) {
        s->peerPort = ntohs(reinterpret_cast<const sockaddr_in*>(&a)->sin_port);
    }
    // Cuts the text to 63 characters.
    s->peer.assign(host, std::min<size_t>(std::strlen(host), 63));
}

// The sender text is in a static buffer shared by all calls, so copy it before the next one. A
// negative result leaves both sender outputs untouched; 0 is an empty datagram, with its sender
// filled in.
int Socket_ReceiveFrom(NetSocket* s, void* buffer, int size, const char** senderText, unsigned* senderPort)
{
    static char text[256];
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    const ssize_t r = NetOs_RecvFrom(s->fd, buffer, size_t(size), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), &n);
    if (r < 0) return int(r);
    text[0] = 0;
    unsigned port = 0;
    if (a.ss_family == AF_INET || a.ss_family == AF_INET6) {
        if (!SocketAddress_ToText(reinterpret_cast<sockaddr*>(&a), text, sizeof text)) text[0] = 0;
        port = a.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port)
                                      : ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    }
    *senderText = text;
    *senderPort = port;
    return int(r);
}

// A code that is not listed logs nothing.
void Network_LogWinsockError(int code)
{
    const char* text = nullptr;
    switch (code) {
    case NET_EINTR: text = "Error (WSAEINTR): interrupted system call\n"; break;
    case NET_EBADF: text = "Error (WSAEBADF): bad file number\n"; break;
    case NET_EACCES: text = "Error (WSAEACCES): permission denied\n"; break;
    case NET_EFAULT: text = "Error (WSAEFAULT): bad address\n"; break;
    case NET_EINVAL: text = "Error (WSAEINVAL): invalid argument\n"; break;
    case NET_EMFILE: text = "Error (WSAEMFILE): too many open files\n"; break;
    case NET_EWOULDBLOCK: text = "Error (WSAEWOULDBLOCK): operation would block\n"; break;
    case NET_EINPROGRESS: text = "Error (WSAEINPROGRESS): operation now in progress\n"; break;
    case NET_EALREADY: text = "Error (WSAEALREADY): operation already in progress\n"; break;
    case NET_ENOTSOCK: text = "Error (WSAENOTSOCK): socket operation on non-socket\n"; break;
    case NET_EDESTADDRREQ: text = "Error (WSAEDESTADDRREQ): destination address required\n"; break;
    case NET_EMSGSIZE: text = "Error (WSAEMSGSIZE): message too long\n"; break;
    case NET_EPROTOTYPE: text = "Error (WSAEPROTOTYPE): protocol wrong type for socket\n"; break;
    case NET_ENOPROTOOPT: text = "Error (WSAENOPROTOOPT): bad protocol option or option not available\n"; break;
    case NET_EPROTONOSUPPORT: text = "Error (WSAEPROTONOSUPPORT): protocol not suppported\n"; break;
    case NET_EOPNOTSUPP: text = "Error (WSAEOPNOTSUPP): operation not supported on socket\n"; break;
    case NET_ETIMEDOUT: text = "Error (WSAETIMEDOUT): Connection timed out.\n"; break;
    case NET_ECONNREFUSED: text = "Error (WSAECONNREFUSED): Connection refused.\n"; break;
    case NET_SERVICE_NOT_FOUND: text = "Error (WSASERVICE_NOT_FOUND): (Winsock2)\n"; break;
    default: break;
    }
    if (text) DebugConsole.Output("%s", text);
}

// Reads the last error when called, so it belongs directly after the failing call.
void Network_LogWinsockError() { Network_LogWinsockError(NetOs_LastError()); }
