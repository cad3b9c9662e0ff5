// The network_* built-ins: sockets and servers, connecting, sending framed,
// raw, datagram and broadcast messages, resolving names, time-outs and
// options. What arrives comes back as networking event 68.
#include "Files/Network/Sockets.h"
#include "Files/IO/Files.h"
#include "Files/Script/Script.h"
#include "Platform/Net/Sockets.h"

#include <algorithm>
#include <cstring>
#include <netinet/in.h>

namespace {

// Turns script calls into operations on the socket table. Each handler first asks SocketRefused,
// which reads this flag, then takes its arguments, finds the socket by its slot number and hands
// the work to the socket layer. Handlers that look up a socket here hold a SocketTableGuard from
// the lookup to the end of the operation, so the pointer stays valid while it is used. Most
// failures come back as -1 or 0, while misuse of a built-in raises a script error.
bool s_socketsInWallpaper = false;

// Callers return at once on true, before reading an argument or setting a result.
bool SocketRefused(const char* name)
{
    if (!s_socketsInWallpaper) return false;
    Error_Raise("Error :: %s invalid in a Live Wallpaper", name);
    return true;
}

// The script's buffer and how many of its bytes to send: the size given,
// cut to the buffer's size. Null for an invalid or empty buffer.
CBuffer* SendBuffer(const RValue* args, int index)
{
    const int id = Arg_GetRefIndex(args, index, REFTAG_BUFFER, true);
    CBuffer* b = Buffer_Get(id);
    if (!b || b->Size() <= 0 || !b->Data()) return nullptr;
    return b;
}
// Bounds the size from above and not from below: 500 asked of a 100-byte buffer gives 100, but -5
// stays -5. That is why each sender tests for a negative size afterwards; a size of 0 goes
// through.
int SendSize(const CBuffer* b, int size) { return std::min(size, b->Size()); }

// A used slot's socket, or its server's listening socket; null otherwise.
NetSocket* SlotSocket(int id, bool* isServer = nullptr)
{
    SocketSlot* slot = SocketTable_Slot(id);
    // Cleared before the slot is checked, so the caller reads false for an unused slot too.
    if (isServer) *isServer = false;
    if (!slot || !slot->used) return nullptr;
    if (slot->server) {
        if (isServer) *isServer = true;
        return slot->server->listener;
    }
    return slot->socket;
}

// The connect built-ins' socket: a used slot holding a socket.
NetSocket* ConnectTarget(int id)
{
    SocketSlot* slot = SocketTable_Slot(id);
    // Unlike SlotSocket, a server is refused here, and a bad id raises instead of giving a silent
    // null.
    if (!slot || !slot->used || !slot->socket || slot->server) {
        Error_Raise("Illegal socket index");
        return nullptr;
    }
    return slot->socket;
}

// Serves both create built-ins. The slot index it returns is the id scripts use from then on, and
// the socket carries the same number in its id field. The guard spans the whole function, so the
// slot is not left half filled for another holder of the table.
int CreateSocket(int type, bool bind, int port)
{
    SocketTableGuard hold;
    Network_EnsureStarted();
    if (type == SOCKET_BLUETOOTH) {
        Error_Raise("Error: Bluetooth not yet implemented");
        return -1;
    }
    if (SocketType_IsWebSocket(type) && !Network_IsWindows8OrLater()) {
        DebugConsole.Output("WebSocket is only available on Windows 8 and newer\n");
        return -1;
    }
    // Taken after the type checks, so the refusals above have no slot to give back.
    const int index = SocketTable_AllocSlot();
    if (index < 0) {
        Error_Raise("Cannot allocate any more sockets");
        return -1;
    }
    NetSocket* s = Socket_New(type, kScriptMessageLimit);
    SocketTable_Slot(index)->socket = s;
    s->id = index;
    Socket_AllocReceiveBuffer(s, 65536);
    if (!bind) {
        // Without a bind, datagram types get their system socket now because they can send without
        // connecting. Other types leave with just the slot and the receive buffer.
        if (SocketType_IsDatagram(type)) Socket_CreateOsSocket(s);
        return index;
    }
    Socket_CreateOsSocket(s);
    // Type 3 is not bound here, so its port argument goes unused.
    if (type != 3) {
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        // The cast keeps the low 16 bits, so 65537 becomes port 1. Port 0 lets the system pick a
        // free one.
        any.sin6_port = htons(uint16_t(port));
        if (s->fd == kNoSocket || Socket_Bind(s, &any) != 0) {
            // Gives back the slot taken above, so a port already in use costs the script no socket
            // id.
            FreeSocket(index);
            return -1;
        }
    }
    return index;
}

void F_CreateSocket(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    if (SocketRefused("network_create_socket")) return;
    result = RValue_Number(CreateSocket(Arg_GetInt32(args, 0), false, 0));
}

void F_CreateSocketExt(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    if (SocketRefused("network_create_socket_ext")) return;
    result = RValue_Number(CreateSocket(Arg_GetInt32(args, 0), true, Arg_GetInt32(args, 1)));
}

void F_CreateServer(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    if (SocketRefused("network_create_server")) return;
    // The final flag is the one difference from network_create_server_raw, which passes true.
    result = RValue_Number(NetServer_Create(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1), Arg_GetInt32(args, 2), false));
}

void F_CreateServerRaw(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    if (SocketRefused("network_create_server_raw")) return;
    result = RValue_Number(NetServer_Create(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1), Arg_GetInt32(args, 2), true));
}

// The four connect built-ins.
int Connect(int argc, RValue* args, bool raw, bool async)
{
    // Checked before any argument is read, since the next lines read three of them.
    if (argc != 3) {
        Error_Raise("Illegal argument count");
        return -1;
    }
    const int id = Arg_GetInt32(args, 0);
    const char* host = Arg_GetString(args, 1);
    const int port = Arg_GetInt32(args, 2);
    SocketTableGuard hold;
    Network_EnsureStarted();
    NetSocket* s = ConnectTarget(id);
    if (!s) return -1;
    // Remembered even if the connection fails; the send built-ins compare it with their own kind
    // to warn about mixed use.
    s->raw = raw;
    // The asynchronous setting is shared by all connects, so it is saved here and put back after
    // the attempt. With the setting off, network_connect_async turns it on for this one call; the
    // plain forms follow whatever network_set_config option 1 chose.
    const bool saved = Network_AsyncConnect();
    if (async) Network_SetAsyncConnect(true);
    int r;
    // Raw stream connections go straight to the socket. WebSockets take the wrapper even when raw,
    // with the last argument telling it which of the two was asked for.
    if (raw && !SocketType_IsWebSocket(s->type)) {
        r = Socket_Connect(s, host ? host : "", port);
    } else {
        r = ConnectWrap(s, host ? host : "", port, !raw);
    }
    Network_SetAsyncConnect(saved);
    // The asynchronous forms answer with the socket id on any result of 0 or more, while the plain
    // forms pass the connect result through.
    if (async) return r >= 0 ? id : -1;
    return r;
}

void F_Connect(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (SocketRefused("network_connect")) return;
    result = RValue_Number(Connect(argc, args, false, false));
}
void F_ConnectRaw(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (SocketRefused("network_connect_raw")) return;
    result = RValue_Number(Connect(argc, args, true, false));
}
void F_ConnectAsync(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (SocketRefused("network_connect_async")) return;
    result = RValue_Number(Connect(argc, args, false, true));
}
void F_ConnectRawAsync(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (SocketRefused("network_connect_raw_async")) return;
    result = RValue_Number(Connect(argc, args, true, true));
}

// The checks network_send_packet and network_send_raw share: the socket, or
// null with the line logged.
NetSocket* StreamSocket(int id, const char* name)
{
    SocketSlot* slot = SocketTable_Slot(id);
    // An unused id gives null without a log line; the two kinds of misuse below are logged.
    if (!slot || !slot->used) return nullptr;
    if (slot->server) {
        DebugConsole.Output("%s() - can only be used on TCP sockets (not servers)\n", name);
        return nullptr;
    }
    NetSocket* s = slot->socket;
    if (!s || !SocketType_IsStream(s->type)) {
        DebugConsole.Output("%s() - can only be used on TCP sockets\n", name);
        return nullptr;
    }
    return s;
}

void F_SendPacket(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    if (SocketRefused("network_send_packet")) return;
    // Stands as the answer for every early return below.
    result = RValue_Number(-1);
    const int id = Arg_GetInt32(args, 0);
    SocketTableGuard hold;
    NetSocket* s = StreamSocket(id, "network_send_packet");
    if (!s) return;
    // A warning and no more: the message is still sent framed.
    if (s->raw)
        DebugConsole.Output("WARNING: network_send_packet() called on RAW socket - you appear to be mixing raw/non-raw APIs.\n");
    CBuffer* b = SendBuffer(args, 1);
    if (!b) return;
    const int size = SendSize(b, Arg_GetInt32(args, 2));
    if (size < 0) return;
    // A WebSocket keeps message boundaries by itself, while a TCP stream does not and needs the
    // framed send.
    if (SocketType_IsWebSocket(s->type)) result = RValue_Number(Socket_Send(s, b->Data(), size, true, false));
    else result = RValue_Number(Socket_SendFramedTcp(s, b->Data(), size));
}

void F_SendRaw(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (SocketRefused("network_send_raw")) return;
    result = RValue_Number(-1);
    const int options = argc > 3 ? Arg_GetInt32(args, 3) : 0;
    // Tested before the range, so values with both low bits set get this message: 3, but also 7
    // and -1. A value such as 4 has neither bit and falls to the range check, which leaves 0, 1
    // and 2 as valid.
    if ((options & 3) == 3) {
        Error_Raise("network_send_raw() - Invalid combined use of network_send_binary and network_send_text");
        return;
    }
    if (options < 0 || options > 3) {
        Error_Raise("network_send_raw() - Invalid 'options' parameter");
        return;
    }
    const int id = Arg_GetInt32(args, 0);
    SocketTableGuard hold;
    NetSocket* s = StreamSocket(id, "network_send_raw");
    if (!s) return;
    if (!s->raw)
        DebugConsole.Output("WARNING: network_send_raw() called on NON-RAW socket - you appear to be mixing raw/non-raw APIs.\n");
    // Waits until the socket is known, because the binary and text options are valid for
    // WebSockets alone.
    if (!SocketType_IsWebSocket(s->type)) {
        if (options & 1) {
            Error_Raise("network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket");
            return;
        }
        if (options & 2) {
            Error_Raise("network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket");
            return;
        }
    }
    CBuffer* b = SendBuffer(args, 1);
    if (!b) return;
    const int size = SendSize(b, Arg_GetInt32(args, 2));
    if (size < 0) return;
    if (SocketType_IsWebSocket(s->type)) {
        // Just the text bit is passed on, so options 0 and 1 send alike.
        result = RValue_Number(Socket_Send(s, b->Data(), size, false, (options & 2) != 0));
        return;
    }
    // A stream socket created without a bind may have no system socket yet; the answer stays -1.
    if (s->fd == kNoSocket) return;
    if (Network_Trace()) {
        DebugConsole.Output("WRI : ");
        Network_HexDump(b->Data(), size);
    }
    // MSG_NOSIGNAL makes a closed peer an error result instead of a SIGPIPE that would end the
    // process. The result is what send returned, so it can be smaller than size.
    result = RValue_Number(double(send(s->fd, b->Data(), size_t(size), MSG_NOSIGNAL)));
}

int SendUdp(RValue* args, bool framed, const char* name)
{
    // The arguments are socket, host, port, buffer and size, in that order, for both the framed
    // and the raw form.
    const int id = Arg_GetInt32(args, 0);
    const char* host = Arg_GetString(args, 1);
    const int port = Arg_GetInt32(args, 2);
    SocketTableGuard hold;
    SocketSlot* slot = SocketTable_Slot(id);
    if (!slot || !slot->used) return -1;
    CBuffer* b = SendBuffer(args, 3);
    if (!b) return -1;
    const int size = SendSize(b, Arg_GetInt32(args, 4));
    if (size < 0) return -1;
    // A server sends from its listening socket, so the datagram leaves with the port the server is
    // bound to.
    if (slot->server) {
        NetSocket* listener = slot->server->listener;
        if (!listener) return -1;
        return Socket_SendUdp(listener, host ? host : "", port, b->Data(), size, framed);
    }
    NetSocket* s = slot->socket;
    if (!s) return -1;
    if (SocketType_IsStream(s->type)) {
        DebugConsole.Output("%s() - can only send UDP on UDP sockets\n", name);
        return -1;
    }
    // Reliable delivery applies to framed messages; network_send_udp_raw on the same socket falls
    // through to the plain send. It takes the slot id instead of the socket pointer.
    if (framed && s->reliable) return ReliableUdp_Send(id, host ? host : "", port, b->Data(), size);
    return Socket_SendUdp(s, host ? host : "", port, b->Data(), size, framed);
}

void F_SendUdp(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    if (SocketRefused("network_send_udp")) return;
    result = RValue_Number(SendUdp(args, true, "network_send_udp"));
}

void F_SendUdpRaw(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    if (SocketRefused("network_send_udp_raw")) return;
    result = RValue_Number(SendUdp(args, false, "network_send_udp_raw"));
}

void F_SendBroadcast(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    if (SocketRefused("network_send_broadcast")) return;
    result = RValue_Number(-1);
    SocketTableGuard hold;
    Network_EnsureStarted();
    CBuffer* b = SendBuffer(args, 2);
    // A bad or empty buffer raises here, where the other send built-ins quietly answer -1.
    if (!b) {
        Error_Raise("Illegal Buffer ID");
        return;
    }
    const int id = Arg_GetInt32(args, 0);
    // A server's id is accepted too and stands for its listening socket.
    NetSocket* s = SlotSocket(id);
    if (!s) {
        DebugConsole.Output("network_send_broadcast - invalid socket ID specified (%d)\n", id);
        return;
    }
    if (SocketType_IsStream(s->type)) {
        DebugConsole.Output("network_send_broadcast - can only send broadcast on UDP sockets\n");
        return;
    }
    const int size = SendSize(b, Arg_GetInt32(args, 3));
    if (size < 0) return;
    const int r = Socket_SendBroadcast(s, Arg_GetInt32(args, 1), b->Data(), size);
    // The failure codes -1 to -3 reach the script unchanged. Success gives the size after the cut:
    // 500 asked of a 100-byte buffer answers 100.
    result = RValue_Number(r < 0 ? r : size);
}

void F_Resolve(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    if (SocketRefused("network_resolve")) return;
    {
        // The guard covers the start-up alone and ends with this block. Resolving a name can wait
        // on the network, and holding the table that long would stall whoever else needs it.
        SocketTableGuard hold;
        Network_EnsureStarted();
    }
    char text[64] = "";
    std::unique_ptr<sockaddr_storage> address = Network_ResolveAddress(Arg_GetString(args, 0));
    // A name that cannot be resolved or turned into text gives the script an empty string, not an
    // error.
    if (!address || !SocketAddress_ToText(reinterpret_cast<sockaddr*>(address.get()), text, sizeof text)) text[0] = 0;
    RValue_SetString(&result, text);
}

void F_Destroy(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    if (SocketRefused("network_destroy")) return;
    FreeSocket(Arg_GetInt32(args, 0));
}

void F_SetTimeout(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    if (SocketRefused("network_set_timeout")) return;
    // The answer when the id names no socket; otherwise the result of setting the time-outs
    // replaces it.
    result = RValue_Number(0);
    SocketTableGuard hold;
    NetSocket* s = SlotSocket(Arg_GetInt32(args, 0));
    if (!s) return;
    result = RValue_Number(Socket_SetTimeouts(s, Arg_GetInt32(args, 1), Arg_GetInt32(args, 2)));
}

void F_SetConfig(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (SocketRefused("network_set_config")) return;
    result = RValue_Number(0);
    const int option = Arg_GetInt32(args, 0);
    SocketTableGuard hold;
    switch (option) {
    // Options 0 and 1 change shared settings and name no socket, so they are handled before
    // argument 1 is read as a socket id.
    case 0: Network_SetConnectTimeout(Arg_GetInt32(args, 1)); return;
    case 1: Network_SetAsyncConnect(Arg_GetBool(args, 1)); return;
    default: break;
    }
    if (option < 2 || option > 8) {
        Error_Raise("network_set_config : unknown parameter");
        return;
    }
    bool isServer = false;
    NetSocket* s = SlotSocket(Arg_GetInt32(args, 1), &isServer);
    // An unused id leaves the answer at 0 and raises nothing.
    if (!s) return;
    switch (option) {
    case 2:
    case 3:
        if (isServer) {
            Error_Raise(option == 2 ? "unable to enable reliable UDP on a server it must be a socket"
                                    : "unable to disable reliable UDP on a server it must be a socket");
            return;
        }
        // Options 2 and 3 share this line: 2 switches reliable delivery on, 3 switches it off.
        s->reliable = option == 2;
        return;
    // The one option whose own result replaces the 0.
    case 4: result = RValue_Number(Socket_SetHardClose(s)); return;
    case 5: {
        if (isServer) {
            Error_Raise("unable to set WS Protocol on a server it must be a socket");
            return;
        }
        const char* protocol = argc > 2 ? Arg_GetString(args, 2) : nullptr;
        // Kept apart from the text so that no protocol and an empty protocol stay distinct:
        // calling without the third argument clears it.
        s->hasProtocol = protocol != nullptr;
        s->webSocketProtocol = protocol ? protocol : "";
        return;
    }
    // Joins the groups at once, and works on a server's listening socket as well, unlike options
    // 2, 3 and 5.
    case 6: Socket_SetMulticast(s, true); return;
    case 7: Socket_SetMulticast(s, false); return;
    case 8: s->limit = Arg_GetInt32(args, 2); return;
    default: return;
    }
}

} // namespace

void Networking_InitFunctions(bool wallpaperMode)
{
    // The built-ins are registered in a live wallpaper too; this flag is what makes each of them
    // raise an error with its own name.
    s_socketsInWallpaper = wallpaperMode;
    SocketTable_Clear();
    Function_Add("network_create_socket", F_CreateSocket, 1);
    Function_Add("network_create_socket_ext", F_CreateSocketExt, 2);
    Function_Add("network_create_server", F_CreateServer, 3);
    Function_Add("network_create_server_raw", F_CreateServerRaw, 3);
    Function_Add("network_connect", F_Connect, 3);
    Function_Add("network_connect_raw", F_ConnectRaw, 3);
    Function_Add("network_connect_async", F_ConnectAsync, 3);
    Function_Add("network_connect_raw_async", F_ConnectRawAsync, 3);
    Function_Add("network_send_packet", F_SendPacket, 3);
    Function_Add("network_send_raw", F_SendRaw, 3);
    Function_Add("network_send_broadcast", F_SendBroadcast, 3);
    Function_Add("network_send_udp", F_SendUdp, 5);
    Function_Add("network_send_udp_raw", F_SendUdpRaw, 5);
    Function_Add("network_resolve", F_Resolve, 1);
    Function_Add("network_destroy", F_Destroy, 1);
    Function_Add("network_set_timeout", F_SetTimeout, 3);
    // Registered with -1 because the count varies: options 0 and 1 need two arguments, while
    // option 5 accepts a third.
    Function_Add("network_set_config", F_SetConfig, -1);
}
