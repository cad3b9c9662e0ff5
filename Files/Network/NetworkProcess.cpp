// The per-frame network pass and the networking event (Other event 68) with
// its result maps.
#include "Files/Network/Sockets.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"

namespace {
// Runs one frame of networking and turns its outcomes into result maps for the async event.
// Network_Process refreshes the interfaces, then under the socket table guard advances connects,
// lets servers work and reads sockets that belong to no server, and ends with the reliable
// datagram passes. The posting functions fill a map whose "type" tells the outcomes apart and hand
// it to AsyncEvent_Post; receiving and connecting reach them from inside that same pass.
constexpr int kNetworkEvent = 68;

// The socket whose "ip" and "port" an event carries: the slot's own, or
// its server's listening socket.
const NetSocket* ReportedSocket(int id)
{
    const SocketSlot* slot = SocketTable_Slot(id);
    if (!slot || !slot->used) return nullptr;
    if (slot->socket) return slot->socket;
    return slot->server ? slot->server->listener : nullptr;
}

void AddBufferRef(int map, int buffer)
{
    // The lock spans both the lookup and the Add, so the map found here is still the one being
    // filled.
    DsLockGuard hold;
    CDsMap* m = DsMap_Get(map);
    if (!m) return;
    RValue key = RValue_Undefined();
    RValue_InitString(&key, "buffer");
    const RValue value = RValue_Ref(REFTAG_BUFFER, buffer);
    m->Add(&key, &value);
    ValueRelease(&key);
}
} // namespace

void NetworkEvent_PostConnection(int serverId, int clientId, int port, int otherPort, const char* ip, bool connected)
{
    const int map = DsMap_CreateFromPairs(0);
    // Type 1 is a connect and 2 a disconnect; the other posters use 3 for data and 4 for a connect
    // result.
    DsMap_AddNumber(map, "type", connected ? 1 : 2);
    DsMap_AddNumber(map, "id", serverId);
    DsMap_AddNumber(map, "socket", clientId);
    DsMap_AddNumber(map, "port", port);
    DsMap_AddNumber(map, "other_port", otherPort);
    DsMap_AddString(map, "ip", ip);
    AsyncEvent_Post(map, kNetworkEvent);
}

void NetworkEvent_PostConnectResult(int id, bool succeeded)
{
    // Taken before the lookup and held to the end, because s is still read while the map is
    // filled.
    SocketTableGuard hold;
    const NetSocket* s = ReportedSocket(id);
    const int map = DsMap_CreateFromPairs(0);
    DsMap_AddNumber(map, "type", 4);
    DsMap_AddNumber(map, "socket", id);
    DsMap_AddNumber(map, "id", id);
    DsMap_AddNumber(map, "succeeded", succeeded ? 1 : 0);
    DsMap_AddString(map, "ip", s ? s->peer.c_str() : "");
    DsMap_AddNumber(map, "port", s ? s->port : 0);
    AsyncEvent_Post(map, kNetworkEvent);
}

void NetworkEvent_PostData(int id, int buffer, int size, const int* messageType)
{
    SocketTableGuard hold;
    const SocketSlot* slot = SocketTable_Slot(id);
    const NetSocket* s = ReportedSocket(id);
    const int map = DsMap_CreateFromPairs(0);
    DsMap_AddNumber(map, "type", 3);
    DsMap_AddNumber(map, "id", id);
    DsMap_AddNumber(map, "size", size);
    if (slot && slot->owner) DsMap_AddNumber(map, "server", slot->owner->id);
    AddBufferRef(map, buffer);
    DsMap_AddString(map, "ip", s ? s->peer.c_str() : "");
    DsMap_AddNumber(map, "port", s ? s->port : 0);
    // Absent for plain TCP and UDP; for WebSocket messages the receive loop passes 2 for text and
    // 1 for binary.
    if (messageType) DsMap_AddNumber(map, "message_type", *messageType);
    AsyncEvent_Post(map, kNetworkEvent, buffer);
}

void Network_Process()
{
    const bool changed = Network_RefreshInterfaces();
    SocketTableGuard hold;
    for (int i = 0; i < kSocketSlots; ++i) {
        SocketSlot* slot = SocketTable_Slot(i);
        if (!slot->used) continue;
        if (NetSocket* s = slot->socket) {
            if (changed && s->multicast) Socket_SyncMulticastGroups(s, Network_Interfaces());
            Socket_UpdateConnectState(s);
        }
        if (NetServer* server = slot->server) {
            if (changed && server->listener && server->listener->multicast)
                Socket_SyncMulticastGroups(server->listener, Network_Interfaces());
            NetServer_Process(server);
            continue;
        }
        NetSocket* s = slot->socket;
        // Bytes that arrive during a connect or handshake must stay queued for
        // ProcessTWSHandshake; reading them here would swallow the greeting it waits for.
        if (!s || s->receive.empty() || slot->owner || s->asyncConnect || s->webSocketConnect || s->handshakeRunning) continue;
        if (SocketType_IsStream(s->type)) Socket_ReceiveStream(s, nullptr);
        else if (SocketType_IsDatagram(s->type)) Socket_ReceiveDatagram(s);
    }
    ReliableUdp_AckPass();
    ReliableUdp_ResendPass();
}
