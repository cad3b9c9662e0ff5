// Sockets that scripts make: TCP, UDP and WebSocket sockets and servers in
// one table of 1024 slots (a socket's id is its slot index), the framing
// that cuts a byte stream into messages, the connection handshake, servers,
// reliable datagrams, broadcasts, and the per-frame pass that reports
// everything as networking event 68.
//
// Every socket is an IPv6 socket in dual-stack mode: IPv4 peers show as
// "::ffff:a.b.c.d" where the peer text comes from the system and as
// "a.b.c.d" where SocketAddress_ToText writes it.
//
// One recursive lock guards the table and every record (SocketTableGuard);
// the order is: the table lock, then the data-structure lock.
#pragma once
#include "Files/Network/NetTags.h"
#include "Files/Network/WebSocket.h"

#include <cstdint>
#include <memory>
#include <netinet/in.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <vector>

class CBuffer;

enum SocketType : int32_t {
    SOCKET_TCP = 0,
    SOCKET_UDP = 1,
    SOCKET_BLUETOOTH = 2,
    SOCKET_WS = 6,
    SOCKET_WSS = 7,
};
constexpr int kSocketSlots = 1024;
constexpr int kServerClientLimit = 1014;
constexpr int kScriptMessageLimit = 64 << 20;
constexpr int kServerMessageLimit = 4 << 20;
// Stream kinds 0, 3, 6, 7; datagram kinds 1, 4, 5.
inline bool SocketType_IsStream(int t) { return t >= 0 && t <= 7 && ((0xC9 >> t) & 1); }
inline bool SocketType_IsDatagram(int t) { return t == 1 || t == 4 || t == 5; }
inline bool SocketType_IsWebSocket(int t) { return t == SOCKET_WS || t == SOCKET_WSS; }

enum SocketState : int32_t {
    SOCKSTATE_FRESH = 0,
    SOCKSTATE_ANSWER_AWAITED = 1,   // a server's client greeted, handshake answer awaited
    SOCKSTATE_CONNECTED = 2,
    SOCKSTATE_CLOSED = 3,
    SOCKSTATE_UPGRADE_AWAITED = 4,  // a WebSocket server's client, upgrade request awaited
};

struct NetServer;

struct NetSocket {
    int fd = -1;
    int32_t type = 0;
    int32_t state = SOCKSTATE_FRESH;
    bool debuggerLink = false;
    bool asyncConnect = false;
    bool webSocketConnect = false;
    bool handshakeAfterConnect = false;
    bool handshakeAllowed = false;
    bool handshakeRunning = false;
    bool reliable = false;
    bool raw = false;
    bool multicast = false;
    bool broadcastEnabled = false;
    int32_t handshakeStep = 0;
    int64_t handshakeStepStart = 0;
    int64_t connectStart = 0;
    std::vector<uint8_t> replyBuffer;      // the debugger link's replies
    std::vector<uint8_t> receive;          // receive buffer (its size is the size)
    std::vector<uint8_t> sendBuffer;
    std::vector<uint8_t> delivery;         // the last message handed to a script
    std::vector<uint8_t> leftover;         // an incomplete framed message
    std::vector<uint8_t> work;             // the leftover and new bytes while they are cut
    int64_t skip = 0;                      // bytes of a discarded message still to come
    std::vector<uint8_t> frameLeftover;    // WebSocket frames of a server's client
    std::vector<uint8_t> frameWork;
    int64_t frameSkip = 0;
    int32_t id = -1;
    std::string peer;                      // numeric address of the peer or target
    int32_t port = 0;
    int32_t peerPort = 0;
    int32_t readTimeout = 120;
    int32_t writeTimeout = 120;
    std::string webSocketProtocol;
    bool hasProtocol = false;
    int32_t limit = kScriptMessageLimit;
    std::unique_ptr<WebSocketUrl> url;
    std::unique_ptr<WebSocketStream> client;
    NetServer* owner = nullptr;
    std::vector<uint8_t> assembly;         // a fragmented WebSocket message
    bool assemblyDropped = false;          // over the limit: dropped up to its final fragment
    bool frameText = false;
    std::set<uint32_t> joined;             // interfaces whose all-nodes group is joined
};

struct SocketSelectSet {
    std::vector<NetSocket*> members;       // at most 1024, unordered
};

struct NetServer {
    NetSocket* listener = nullptr;
    NetSocket* loopbackSix = nullptr;      // ::1 beside a loopback-only listener
    SocketSelectSet* set = nullptr;
    std::vector<uint8_t> receive;          // datagram servers
    int32_t replySize = 131072;
    int32_t id = -1;
    bool raw = false;
    int32_t type = 0;
    int32_t limit = kServerClientLimit;
    int32_t clients = 0;
};

struct SocketSlot {
    bool used = false;
    NetSocket* socket = nullptr;
    NetServer* server = nullptr;
    NetServer* owner = nullptr;
    uint32_t generation = 0;               // grows each time the slot is freed
};

// ---------------------------------------------------------------------------
// The table (SocketTable.cpp).
void SocketTable_Lock();
void SocketTable_Unlock();
struct SocketTableGuard {
    SocketTableGuard() { SocketTable_Lock(); }
    ~SocketTableGuard() { SocketTable_Unlock(); }
    SocketTableGuard(const SocketTableGuard&) = delete;
    SocketTableGuard& operator=(const SocketTableGuard&) = delete;
};
SocketSlot* SocketTable_Slot(int index);   // null outside 0..1023
int SocketTable_AllocSlot();
void SocketTable_Clear();
void FreeSocket(int index);
int FreeSocket(NetSocket* socket);
void Network_Shutdown();
int Network_Startup();
// Network_Startup once, for the callers that start the network lazily.
void Network_EnsureStarted();
bool Network_IsWindows8OrLater();

NetSocket* Socket_New(int type, int limit);
void Socket_Init(NetSocket* s, int type, int limit);
void Socket_AllocReceiveBuffer(NetSocket* s, int size);
void Socket_Destroy(NetSocket* s);
void Socket_CloseOs(NetSocket* s);
int Socket_CreateOsSocket(NetSocket* s);
int Socket_SetTimeouts(NetSocket* s, int readMs, int writeMs);
int Socket_SetHardClose(NetSocket* s);
int Socket_Bind(NetSocket* s, const sockaddr_in6* address);
// The address of a host as a 128-byte block whose first 28 bytes are a
// sockaddr_in6 (IPv4 as mapped), or null.
std::unique_ptr<sockaddr_storage> Network_ResolveAddress(const char* host);
bool SocketAddress_ToText(const sockaddr* address, char* out, size_t size);
void Socket_ReadPeerAddress(NetSocket* s);
int Socket_ReceiveFrom(NetSocket* s, void* buffer, int size, const char** senderText, unsigned* senderPort);
void Network_LogWinsockError();
void Network_LogWinsockError(int code);
// "-networkdebug"'s packet trace, and the live-wallpaper switch.
void Network_SetTrace(bool on);
bool Network_Trace();

// ---------------------------------------------------------------------------
// Framing, sending and receiving (SocketFraming.cpp).
// Cuts the next message out of [*begin, end): true with *data and *size set
// and *begin past it; false when the rest was kept as leftover or dropped.
// The bytes of a message stay valid until the next call on the socket.
bool UnpackTWS(NetSocket* s, const uint8_t** begin, const uint8_t** end, const uint8_t** data, int* size);
int Socket_Send(NetSocket* s, const uint8_t* data, int size, bool framed, bool text);
int Socket_SendFramedTcp(NetSocket* s, const uint8_t* data, int size);
int Socket_SendUdp(NetSocket* s, const char* host, int port, const uint8_t* data, int size, bool framed);
bool Socket_ReceiveStream(NetSocket* s, NetServer* server);
void Socket_ReceiveDatagram(NetSocket* s);
void Socket_PostData(NetSocket* s, int size, const uint8_t* data, const int* messageType);
void Network_HexDump(const uint8_t* data, int count);
// "WARNING: Discarding <length> byte message on socket <id> - ..."
void Socket_DiscardWarning(int64_t length, int id);

// ---------------------------------------------------------------------------
// Connecting (SocketConnect.cpp).
void Network_SetConnectTimeout(int ms);
bool Network_AsyncConnect();
void Network_SetAsyncConnect(bool on);
int ConnectWrap(NetSocket* s, const char* hostOrUrl, int port, bool handshake);
int Socket_Connect(NetSocket* s, const char* host, int port);
int Socket_CheckConnect(NetSocket* s);
void Socket_UpdateConnectState(NetSocket* s);
int ProcessTWSHandshake(NetSocket* s);
int Socket_ReceiveExact(NetSocket* s, void* buffer, int n);

// ---------------------------------------------------------------------------
// Servers (SocketServer.cpp).
int NetServer_Create(int type, int port, int limit, bool raw);
NetServer* NetServer_Construct(bool raw);
// loopbackOnly: listening on 127.0.0.1 and (when the system has it) ::1
// instead of every interface.
int NetServer_Start(NetServer* server, int type, int port, int limit, bool debugger, bool loopbackOnly = false);
void NetServer_Destroy(NetServer* server);
void NetServer_Process(NetServer* server);
void Network_PollServers();
void NetServer_HandleSessionData(NetServer* server, NetSocket* client, const uint8_t* data, int size, const int* messageType);
// A client let go by the server: out of the select set (the count falls)
// and freed.
void NetServer_DropClient(NetServer* server, NetSocket* client);
bool SocketSet_Add(SocketSelectSet* set, NetSocket* s);
bool SocketSet_Remove(SocketSelectSet* set, NetSocket* s);
// The server's check of a client's handshake answer: its first three words
// are the two answer tags and 16.
bool NetHandshake_AnswerAccepted(const uint8_t* data, int size);
// True while the receive loop may go on with the client: it was not freed.
bool NetServer_ClientAlive(const NetSocket* client, int slot, uint32_t generation);

// The debugger's side of a server; none registered: no server has the
// debugger flag and debugger packets go nowhere.
struct DebuggerLinkHooks {
    // Every message of a connected client: a whole debugger packet, or
    // the bytes of a stream that holds none.
    void (*processPacket)(NetSocket* client, std::vector<uint8_t>* reply, const uint8_t* packet, int size);
    void (*connected)(NetSocket* client);      // its answer was accepted
    void (*disconnected)(NetSocket* client);   // it went away (not when let go)
};
void Network_SetDebuggerLink(const DebuggerLinkHooks* hooks);

// ---------------------------------------------------------------------------
// WebSocket server side (WebSocketServer.cpp).
void NetServer_UpgradeWebSocket(NetServer* server, NetSocket* client, const uint8_t* data, int size);
bool Socket_ParseWebSocketFrames(NetSocket* s, const uint8_t** begin, const uint8_t** end, const uint8_t** data, int* size, bool* text);
// The upgrade request's checks: the accept value, or "" with *why set.
std::string WebSocket_CheckUpgradeRequest(const uint8_t* data, int size, std::string* why);

// ---------------------------------------------------------------------------
// Reliable datagrams (ReliableUdp.cpp).
int ReliableUdp_Send(int socket, const char* host, int port, const uint8_t* data, int size);
// The receive path: false when the datagram is consumed; otherwise
// *payload and *size are what goes on to UnpackTWS.
bool ReliableUdp_Receive(NetSocket* s, const char* host, int port, const uint8_t* data, int size, const uint8_t** payload,
                         int* payloadSize);
void ReliableUdp_AckPass();
void ReliableUdp_ResendPass();
void ReliableUdp_Reset();
uint32_t ReliableUdp_Checksum(const uint8_t* data, size_t size);

// ---------------------------------------------------------------------------
// Broadcast, multicast and interfaces (Multicast.cpp).
bool Network_RefreshInterfaces();
const std::set<uint32_t>& Network_Interfaces();
void Socket_SyncMulticastGroups(NetSocket* s, const std::set<uint32_t>& wanted);
void Socket_SetMulticast(NetSocket* s, bool on);
int Socket_SendBroadcast(NetSocket* s, int port, const uint8_t* data, int size);
void Network_OpenInterfaceWatch();

// ---------------------------------------------------------------------------
// The per-frame pass and its events (NetworkProcess.cpp).
void Network_Process();
void NetworkEvent_PostConnection(int serverId, int clientId, int port, int otherPort, const char* ip, bool connected);
void NetworkEvent_PostConnectResult(int id, bool succeeded);
void NetworkEvent_PostData(int id, int buffer, int size, const int* messageType);

// The network_* built-ins; in a live wallpaper each raises instead.
void Networking_InitFunctions(bool wallpaperMode);
