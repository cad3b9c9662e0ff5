// Servers: a listening socket, its select set, accepting up to the client
// limit (refusing the rest with "TW:BYE"), the server side of the handshake,
// reading the clients and routing each message.
#include "Files/Network/Sockets.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include "Platform/Net/Sockets.h"

#include <algorithm>
#include <cstring>
#include <netinet/in.h>

namespace {
// Polls listening servers, accepts their clients and routes what arrives. Network_PollServers
// walks the socket table and NetServer_Process asks which sockets of one server are readable; a
// readable listener leads to Accept, a readable client to a receive, and datagrams are drained
// from the listener itself. NetServer_HandleSessionData takes received bytes and decides by the
// client's state whether they are a web socket upgrade, a handshake answer or data. A client with
// a table slot is freed through FreeSocket, while a debugger client has no slot and is let go by
// hand. The select set and the server's client count must change together, and a client may vanish
// in the middle of a poll, so polled sockets are checked again before use.
const DebuggerLinkHooks* s_debugger = nullptr;
// Debugger clients (they have no slot) let go during a poll: deleted when
// the poll ends, so the receive loop can still see that they went.
std::vector<NetSocket*> s_released;


// Takes a socket that was accepted but has not joined the set, the count or the table, so there is
// nothing to undo there. The connection has to be accepted first, since the refusal can be sent
// over nothing else. The client is deleted on return.
void Refuse(NetSocket* client)
{
    Socket_ReadPeerAddress(client);
    DebugConsole.Output("Client Refused: %s\n", client->peer.c_str());
    // A short send counts as a failure too, but it is just logged: the socket is closed next
    // either way.
    if (NetOs_Send(client->fd, kHandshakeRefusal, sizeof kHandshakeRefusal) != ssize_t(sizeof kHandshakeRefusal))
        DebugConsole.Output("send error\n");
    Socket_CloseOs(client);
    Socket_Destroy(client);
}

} // namespace

// A client whose greeting did not go out whole is let go: slot and count.
void NetServer_DropClient(NetServer* server, NetSocket* client)
{
    // The count drops here if the client was still in the set. FreeSocket below tries the same
    // removal, finds nothing and so does not count the client down a second time.
    if (SocketSet_Remove(server->set, client)) --server->clients;
    // A negative result means that no slot holds the client, as with a debugger link. FreeSocket
    // has then left it untouched, so it is closed here and its deletion put off.
    if (FreeSocket(client) < 0) {
        Socket_CloseOs(client);
        client->state = SOCKSTATE_CLOSED;
        s_released.push_back(client);
    }
}

namespace {

// Takes one waiting connection per call. The order is limit, slot, set, then handshake: the early
// refusals leave no trace in the set or the count, and a failure after that has to go through
// NetServer_DropClient.
void Accept(NetServer* server, NetSocket* listener)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd = NetOs_Accept(listener->fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (fd < 0) {
        Network_LogWinsockError();
        return;
    }
    // The client takes its type and raw flag from the server, so both ends of the later routing
    // agree on the protocol.
    NetSocket* client = Socket_New(server->type, kServerMessageLimit);
    client->fd = fd;
    Socket_AllocReceiveBuffer(client, 4096);
    client->owner = server;
    client->raw = server->raw;
    // With a limit of 2, the third client finds clients at 2 and is refused; the count is raised
    // further down, once nothing can refuse the client any more.
    if (server->clients >= server->limit) {
        Refuse(client);
        return;
    }
    int slot = -1;
    // The debugger mark passes from listener to client. Such a client takes no table slot, so slot
    // stays -1 and later code has to find it by its pointer.
    if (listener->debuggerLink) {
        client->debuggerLink = true;
    } else {
        slot = SocketTable_AllocSlot();
        if (slot < 0) {
            Refuse(client);
            return;
        }
        SocketSlot* at = SocketTable_Slot(slot);
        // The owner lets FreeSocket(int) find the server's set and count again when this slot is
        // freed.
        at->socket = client;
        at->owner = server;
    }
    ++server->clients;
    SocketSet_Add(server->set, client);
    Socket_ReadPeerAddress(client);
    DebugConsole.Output("Client(%d) Connected: %s\n", slot, client->peer.c_str());
    client->port = listener->port;
    if (slot >= 0) client->id = slot;
    if (listener->debuggerLink) client->replyBuffer.reserve(size_t(server->replySize));
    // Raw servers skip the greeting, and web socket clients have to send their upgrade request
    // first. The others are greeted now and count as connected once their answer is accepted.
    if (!server->raw && server->type != SOCKET_WS) {
        // The state is set before the greeting goes out, so the next bytes from this client are
        // judged as its answer.
        client->state = SOCKSTATE_ANSWER_AWAITED;
        if (NetOs_Send(client->fd, kHandshakeGreeting, sizeof kHandshakeGreeting) != ssize_t(sizeof kHandshakeGreeting)) {
            DebugConsole.Output("send error\n");
            NetServer_DropClient(server, client);
            return;
        }
    }
    // The type is tested before the raw flag, so a raw web socket server still waits for the
    // upgrade.
    if (server->type == SOCKET_WS) {
        client->state = SOCKSTATE_UPGRADE_AWAITED;
    } else if (server->raw) {
        // A raw client has no handshake to wait for, so its connection event is posted at once.
        // For a greeted client the event comes from NetServer_HandleSessionData.
        client->state = SOCKSTATE_CONNECTED;
        NetworkEvent_PostConnection(server->id, client->id, client->port, client->peerPort, client->peer.c_str(), true);
    }
}

// A client that read nothing: the peer closed or the connection broke.
void Disconnect(NetServer* server, NetSocket* client)
{
    // Copied first because FreeSocket deletes the client, and the event below still needs these
    // values.
    const int port = client->port, peerPort = client->peerPort;
    const std::string peer = client->peer;
    const int state = client->state;
    DebugConsole.Output("Client(%d) Disconnected: %s\n", client->id, peer.c_str());
    // A debugger client is in no slot, so the work of FreeSocket is done by hand: count, set,
    // descriptor, record. The hook runs first, while the client is still whole.
    if (client->debuggerLink) {
        if (s_debugger && s_debugger->disconnected) s_debugger->disconnected(client);
        --server->clients;
        SocketSet_Remove(server->set, client);
        Socket_CloseOs(client);
        client->state = SOCKSTATE_CLOSED;
        Socket_Destroy(client);
        return;
    }
    // FreeSocket also takes the client out of the server's set and lowers the count. It returns
    // the slot the client had, which becomes the id in the event.
    const int index = FreeSocket(client);
    if (state == SOCKSTATE_CONNECTED || state == SOCKSTATE_UPGRADE_AWAITED)
        NetworkEvent_PostConnection(server->id, index, port, peerPort, peer.c_str(), false);
}

// Drains the waiting datagrams in one poll. The listener stands in for the client: its peer and
// port fields are overwritten with the sender of the datagram being handled.
void ProcessDatagrams(NetServer* server)
{
    NetSocket* s = server->listener;
    for (;;) {
        const int pending = NetOs_NextDatagramSize(s->fd);
        // A negative size ends the loop, so this is the normal way out once nothing is pending.
        if (pending < 0) return;
        // Grown before the read, since a datagram that does not fit its buffer is cut off. The
        // extra 32768 bytes spare a resize for each slightly larger one: 70000 pending bytes give
        // a buffer of 102768.
        if (size_t(pending) > server->receive.size()) server->receive.resize(size_t(pending) + 32768);
        const char* sender = "";
        unsigned senderPort = 0;
        const int n = Socket_ReceiveFrom(s, server->receive.data(), int(server->receive.size()), &sender, &senderPort);
        if (n < 0) return;
        // An empty datagram is valid and has been consumed by the read, so the loop goes on to the
        // next without posting anything.
        if (n == 0) continue;
        // The sender text lies in a buffer that the next Socket_ReceiveFrom overwrites, so it is
        // copied into the peer here.
        s->peer = sender;
        s->port = s->peerPort = int(senderPort);
        NetServer_HandleSessionData(server, s, server->receive.data(), n, nullptr);
    }
}
} // namespace

// Keeps the pointer, not a copy: the hooks must outlive their use here. Null switches them off,
// and a single hook may be null as well, as each is tested before its call.
void Network_SetDebuggerLink(const DebuggerLinkHooks* hooks) { s_debugger = hooks; }

// The size test comes first and guards the three reads. Bytes beyond the twelfth are not looked
// at.
bool NetHandshake_AnswerAccepted(const uint8_t* data, int size)
{
    return size >= 12 && NetRead32(data) == kHandshakeAnswerTagA && NetRead32(data + 4) == kHandshakeAnswerTagB && NetRead32(data + 8) == 16;
}

// Returns false for a null or full set. The set holds plain pointers and does not check for
// duplicates, so a socket must be removed before it is deleted.
bool SocketSet_Add(SocketSelectSet* set, NetSocket* s)
{
    if (!set || set->members.size() >= size_t(kSocketSlots)) return false;
    set->members.push_back(s);
    return true;
}

// The last member fills the gap, so the order changes: removing a from a, b, c leaves c, b. The
// result tells callers whether the socket was a member, which is what they base the client count
// on.
bool SocketSet_Remove(SocketSelectSet* set, NetSocket* s)
{
    if (!set) return false;
    auto it = std::find(set->members.begin(), set->members.end(), s);
    if (it == set->members.end()) return false;
    *it = set->members.back();
    set->members.pop_back();
    return true;
}

// The client pointer is compared and not followed, so it may already be deleted. For a client
// without a slot the list of released ones decides.
bool NetServer_ClientAlive(const NetSocket* client, int slot, uint32_t generation)
{
    const SocketSlot* at = SocketTable_Slot(slot);
    if (!at) return std::find(s_released.begin(), s_released.end(), client) == s_released.end();
    // The pointer alone is not enough, because a new client may get the same address and slot. If
    // slot 7 was polled at generation 3 and then freed, it stands at 4 or more, and the old record
    // no longer matches.
    return at->used && at->socket == client && at->generation == generation;
}

// Returns the table slot as the server's id, or -1. The table stays locked throughout, so no other
// thread that takes the lock sees the slot half filled.
int NetServer_Create(int type, int port, int limit, bool raw)
{
    SocketTableGuard hold;
    Network_EnsureStarted();
    // A limit of 1014 is what a new server holds, so it is accepted.
    const char* refusal = limit > kServerClientLimit ? "Maximum number of clients for server must be less than %d on this platform"
                          : limit < 1                 ? "Maximum number of clients for server cannot be less than 1"
                          : type == SOCKET_BLUETOOTH  ? "Error: Bluetooth not yet implemented"
                          : type == SOCKET_WSS        ? "Error: WSS not yet implemented"
                                                      : nullptr;
    if (refusal) {
        // Only the text about the upper limit has a place for the number; the other texts ignore
        // it.
        Error_Raise(refusal, kServerClientLimit);
        return -1;
    }
    const int slot = SocketTable_AllocSlot();
    if (slot < 0) {
        Error_Raise("Cannot allocate anymore sockets");
        return -1;
    }
    NetServer* server = NetServer_Construct(raw);
    SocketSlot* at = SocketTable_Slot(slot);
    at->server = server;
    // On failure the steps are undone in full: the server is deleted, the slot is free again, and
    // its generation moves on so that earlier notes of it stop matching.
    if (NetServer_Start(server, type, port, limit, false) < 0) {
        NetServer_Destroy(server);
        at->used = false;
        at->server = nullptr;
        at->owner = nullptr;
        ++at->generation;
        return -1;
    }
    server->id = slot;
    // The listener carries the server's id, so data posted on a datagram server's listener bears
    // that id.
    server->listener->id = slot;
    return slot;
}

NetServer* NetServer_Construct(bool raw)
{
    NetServer* server = new NetServer;
    server->raw = raw;
    server->receive.assign(65536, 0);
    Network_EnsureStarted();
    return server;
}

namespace {
// A listening socket of the server's type on the address and port; null
// when it could not be made (each failure logged), *code the failing call's
// result.
NetSocket* OpenServerListener(int type, int port, bool debugger, const in6_addr& address, int* code)
{
    // From here on the socket belongs to this function until it is returned; each failing exit
    // destroys it, which also closes the descriptor.
    NetSocket* s = Socket_New(type, kServerMessageLimit);
    s->debuggerLink = debugger;
    Socket_CreateOsSocket(s);
    // The descriptor is tested, not the call's result: a failed socket option is logged where it
    // happens and does not stop the listener.
    if (s->fd == kNoSocket) {
        DebugConsole.Output("Error: Can't open main server socket\n");
        Socket_Destroy(s);
        *code = -1;
        return nullptr;
    }
    sockaddr_in6 at{};
    at.sin6_family = AF_INET6;
    at.sin6_addr = address;
    at.sin6_port = htons(uint16_t(port));
    const int bound = Socket_Bind(s, &at);
    if (bound < 0) {
        DebugConsole.Output("cannot bind port \n");
        Socket_Destroy(s);
        *code = bound;
        return nullptr;
    }
    // Datagram sockets have no connections to wait for, so being bound is enough for them.
    if (SocketType_IsStream(type)) {
        const int r = listen(s->fd, 5);
        if (r != 0) {
            DebugConsole.Output("Error: Can't listen to socket\n");
            DebugConsole.Output("cannot listen on selected port\n");
            Socket_Destroy(s);
            *code = r;
            return nullptr;
        }
    }
    s->port = port;
    return s;
}
} // namespace

// Returns 0, or a negative or failing code with no listener left. Old listeners are destroyed
// before the new ones open, so that they do not hold the port.
int NetServer_Start(NetServer* server, int type, int port, int limit, bool debugger, bool loopbackOnly)
{
    server->limit = limit;
    server->type = type;
    if (type < 0 || type > 7 || type == SOCKET_BLUETOOTH) return -1;
    Socket_Destroy(server->listener);
    Socket_Destroy(server->loopbackSix);
    server->listener = nullptr;
    server->loopbackSix = nullptr;
    // The loopback pair: IPv4's 127.0.0.1 (as its mapped address on the
    // dual-stack socket) must open; ::1 joins when the system has it.
    in6_addr address = in6addr_any;
    if (loopbackOnly) {
        address = in6_addr{};
        address.s6_addr[10] = address.s6_addr[11] = 0xFF;
        address.s6_addr[12] = 127;
        address.s6_addr[15] = 1;
    }
    int code = 0;
    NetSocket* s = OpenServerListener(type, port, debugger, address, &code);
    if (!s) return code;
    // A datagram server has no client sockets, so the listener itself needs the reply buffer.
    if (!SocketType_IsStream(type)) s->replyBuffer.reserve(size_t(server->replySize));
    server->listener = s;
    server->set = new SocketSelectSet;
    SocketSet_Add(server->set, s);
    if (loopbackOnly) {
        int ignored = 0;
        server->loopbackSix = OpenServerListener(type, port, debugger, in6addr_loopback, &ignored);
        if (server->loopbackSix) SocketSet_Add(server->set, server->loopbackSix);
        else DebugConsole.Output("No IPv6 loopback listener on port %d\n", port);
    }
    return 0;
}

// Frees the listeners, the set and the record, but not the clients in the set. FreeSocket(int)
// frees those with slots before it calls this.
void NetServer_Destroy(NetServer* server)
{
    if (!server) return;
    Socket_Destroy(server->listener);
    Socket_Destroy(server->loopbackSix);
    delete server->set;
    delete server;
}

// One round for one server: poll, note who is readable, then act. Acting changes the set, so the
// loop that acts runs over the noted list and not over the set.
void NetServer_Process(NetServer* server)
{
    if (!server->listener) return;
    SocketTableGuard hold;
    std::vector<int> fds;
    fds.reserve(server->set->members.size());
    // Same order as the members, so readable[i] belongs to members[i] as long as the set is
    // unchanged.
    for (NetSocket* m : server->set->members) fds.push_back(m->fd);
    std::vector<uint8_t> readable;
    const int ready = NetOs_PollReadable(fds, &readable);
    if (ready < 0) Network_LogWinsockError();
    if (ready <= 0) return;
    if (!SocketType_IsStream(server->type)) {
        ProcessDatagrams(server);
        return;
    }
    // The members polled, in their order; a member freed meanwhile is
    // skipped (its slot's generation moved on).
    struct Polled {
        NetSocket* socket;
        int slot;
        uint32_t generation;
    };
    std::vector<Polled> polled;
    for (size_t i = 0; i < fds.size(); ++i) {
        if (!readable[i]) continue;
        NetSocket* m = server->set->members[i];
        const bool listening = m == server->listener || m == server->loopbackSix;
        // Listeners are told apart by pointer, not by id, since a listener may carry its server's
        // slot number.
        const SocketSlot* at = listening ? nullptr : SocketTable_Slot(m->id);
        polled.push_back({m, at ? m->id : -1, at ? at->generation : 0});
    }
    for (const Polled& p : polled) {
        if (p.socket == server->listener || p.socket == server->loopbackSix) {
            Accept(server, p.socket);
            continue;
        }
        // Handling an earlier entry may have freed this client, so it is checked before it is
        // touched.
        if (!NetServer_ClientAlive(p.socket, p.slot, p.generation)) continue;
        if (!Socket_ReceiveStream(p.socket, server)) {
            // Checked again because the receive itself may have dropped the client, for instance
            // after a wrong handshake answer; disconnecting it then would use a freed record.
            if (NetServer_ClientAlive(p.socket, p.slot, p.generation)) Disconnect(server, p.socket);
        }
    }
    // Deleting waits until here because until now the loop still compares against these pointers,
    // and a new client must not be given the same address meanwhile.
    for (NetSocket* gone : s_released) Socket_Destroy(gone);
    s_released.clear();
}

void Network_PollServers()
{
    SocketTableGuard hold;
    for (int i = 0; i < kSocketSlots; ++i) {
        SocketSlot* at = SocketTable_Slot(i);
        // Client slots have no server and are passed over. The lock is taken again inside
        // NetServer_Process, which works because the mutex is recursive.
        if (at->used && at->server) NetServer_Process(at->server);
    }
}

// Datagrams skip the state tests, as they have no connection. For streams the state picks the
// branch, and data in a state not named here is dropped.
void NetServer_HandleSessionData(NetServer* server, NetSocket* client, const uint8_t* data, int size, const int* messageType)
{
    const bool datagram = !SocketType_IsStream(server->type);
    if (!datagram && client->state == SOCKSTATE_UPGRADE_AWAITED) {
        NetServer_UpgradeWebSocket(server, client, data, size);
        return;
    }
    if (!datagram && client->state == SOCKSTATE_ANSWER_AWAITED) {
        if (NetHandshake_AnswerAccepted(data, size)) {
            uint8_t reply[12];
            NetWrite32(reply, kHandshakeReplyTagA);
            NetWrite32(reply + 4, kHandshakeReplyTagB);
            NetWrite32(reply + 8, 12);
            if (server->type == SOCKET_WS) Socket_Send(client, reply, 12, false, false);
            else NetOs_Send(client->fd, reply, 12);
            if (client->debuggerLink) {
                if (s_debugger && s_debugger->connected) s_debugger->connected(client);
            } else {
                NetworkEvent_PostConnection(server->id, client->id, client->port, client->peerPort, client->peer.c_str(), true);
            }
            // Set after the event or hook, so the connected hook still sees the client in its
            // waiting state.
            client->state = SOCKSTATE_CONNECTED;
            return;
        }
        DebugConsole.Output("ERROR: login failed\n");
        // The client may be deleted by this call, so nothing may touch it afterwards. No
        // connection event was posted for it, and none is posted now.
        NetServer_DropClient(server, client);
        return;
    }
    if (datagram || client->state == SOCKSTATE_CONNECTED) {
        if (client->debuggerLink) {
            // Everything the debugger's client sends is its reader's, which
            // also judges the bytes that are no debugger packet.
            client->replyBuffer.clear();
            if (s_debugger && s_debugger->processPacket) s_debugger->processPacket(client, &client->replyBuffer, data, size);
            return;
        }
        if (datagram && size >= 12 && NetRead32(data) == kPacketMagic && NetRead32(data + 4) == kPacketHeaderSize) {
            const int32_t length = int32_t(NetRead32(data + 8));
            // The sum is taken in 64 bits, so a huge length cannot wrap around. Of 20 bytes
            // received, a length of 8 fits (8 + 12 = 20) and the payload alone is posted; a length
            // of 9 does not, and the datagram is posted whole, header included.
            if (length >= 0 && int64_t(length) + 12 <= int64_t(size)) {
                data += 12;
                size = length;
            }
        }
        Socket_PostData(client, size, data, messageType);
    }
}
