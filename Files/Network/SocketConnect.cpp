// Connecting a script's socket, synchronously or frame by frame, and the
// client side of the connection handshake.
#include "Files/Network/Sockets.h"
#include "Files/Host/Host.h"
#include "Platform/Net/Sockets.h"

#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>

namespace {
// Brings a socket from unconnected to usable, either by blocking in ConnectWrap or a stage at a
// time through Socket_UpdateConnectState. The stages are the TCP connect or the WebSocket client,
// then the optional handshake; asyncConnect, webSocketConnect and handshakeRunning record which
// one is under way. The blocking path reports through its return value, the frame-by-frame path
// through a connect result event. Both share ProcessTWSHandshake and this timeout in milliseconds.
int s_connectTimeout = 50000;
// Read in two places: Socket_Connect uses it to return with the connect still pending, ConnectWrap
// to return before waiting for the WebSocket or the handshake.
bool s_asyncConnect = false;


// The clock counts microseconds, so 50000 ms becomes 50,000,000. Widening before the
// multiplication keeps timeouts above about 2.1 million ms from overflowing an int.
bool TimedOut(int64_t start) { return Timing_Now() - start > int64_t(s_connectTimeout) * 1000; }

void StartWebSocketConnect(NetSocket* s)
{
    s->client = std::make_unique<WebSocketClient>(s->id, *s->url, s->hasProtocol ? s->webSocketProtocol.c_str() : nullptr);
    s->webSocketConnect = true;
}

void AbortWebSocketConnect(NetSocket* s)
{
    s->client.reset();
    s->webSocketConnect = false;
}

void StartHandshake(NetSocket* s)
{
    // Step 0 stamps the step timer itself, so no start time has to be set here.
    s->handshakeStep = 0;
    s->handshakeRunning = true;
}
} // namespace

void Network_SetConnectTimeout(int ms) { s_connectTimeout = ms; }
bool Network_AsyncConnect() { return s_asyncConnect; }
void Network_SetAsyncConnect(bool on) { s_asyncConnect = on; }

// Returns 0 when the connection is complete or, in async mode, merely started, and a negative
// value on failure. A failure found before the async return is reported by that value alone, with
// no event.
int ConnectWrap(NetSocket* s, const char* hostOrUrl, int port, bool handshake)
{
    std::string host = hostOrUrl ? hostOrUrl : "";
    if (SocketType_IsWebSocket(s->type)) {
        auto url = std::make_unique<WebSocketUrl>();
        try {
            WebSocketUrl_Parse(url.get(), host.c_str(), s->type == SOCKET_WSS ? 1 : 0);
        } catch (const std::runtime_error&) {
            DebugConsole.Output("Unable to parse WebSocket URL '%s'\n", host.c_str());
            return -1;
        }
        if (s->type == SOCKET_WSS && url->scheme != 1) {
            DebugConsole.Output("Socket type is eSocketType_wss, but URL (%s) is insecure - upgrading to wss://\n", host.c_str());
            url->scheme = 1;
            // Port 80 is taken as the insecure default and moves to 443 with the scheme; another
            // port, such as 8080, is kept.
            if (url->port == 80) url->port = 443;
        }
        // A port given by the caller wins over the one in the URL: with 9000 in the URL, 0 keeps
        // 9000 and 8080 replaces it.
        if (port != 0) url->port = uint16_t(port);
        s->url = std::move(url);
        // The local url is empty after the move, so host and port are read back through the
        // socket.
        host = s->url->host;
        port = s->url->port;
    }
    // Two flags from one argument: handshakeAfterConnect picks the stage that follows an async
    // connect, handshakeAllowed is checked by ProcessTWSHandshake at step 0.
    s->handshakeAfterConnect = s->handshakeAllowed = handshake;
    s->connectStart = Timing_Now();
    if (SocketType_IsWebSocket(s->type)) {
        s->peer = host.substr(0, 63);
        s->port = port;
        StartWebSocketConnect(s);
    } else {
        const int r = Socket_Connect(s, host.c_str(), port);
        if (r != 0) {
            DebugConsole.Output("Socket ConnectWrap failed error:%d\n", r);
            // Positive error codes become -1, so callers see a negative value for each failure.
            return r > 0 ? -1 : r;
        }
    }
    // From here the per-frame pass carries on, guided by the flag that Socket_Connect or
    // StartWebSocketConnect has set.
    if (s_asyncConnect) {
        DebugConsole.Output("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n", int(handshake), s->id);
        return 0;
    }
    if (SocketType_IsWebSocket(s->type)) {
        DebugConsole.Output("Socket(%d): Waiting for synchronous connection to %s to complete...\n", s->id, host.c_str());
        int state = 0;
        while (!TimedOut(s->connectStart)) {
            // Waiting in short slices lets servers in this program be polled while the script is
            // blocked, which matters when the connection goes to one of them.
            state = s->client->WaitConnect(50);
            if (state != 0) break;
            Network_PollServers();
        }
        // Cleared on success as well, or the per-frame pass would treat the finished connect as
        // still running.
        s->webSocketConnect = false;
        if (state != 1) {
            s->client.reset();
            return -1;
        }
    }
    if (handshake) {
        s->handshakeStep = 0;
        for (;;) {
            // 1 means call again, 2 done and 0 failed. The loop needs no timeout of its own
            // because each waiting step has one.
            const int r = ProcessTWSHandshake(s);
            if (r == 2) break;
            if (r == 0) {
                s->client.reset();
                s->webSocketConnect = false;
                Socket_CloseOs(s);
                return -1;
            }
            Network_PollServers();
            // A millisecond for the server's bytes instead of spinning.
            Timing_Sleep(1000, false);
        }
    }
    DebugConsole.Output("Socket(%d): Synchronous connection completed\n", s->id);
    return 0;
}

int Socket_Connect(NetSocket* s, const char* host, int port)
{
    std::unique_ptr<sockaddr_storage> address = Network_ResolveAddress(host);
    if (!address) return -1;
    // The resolved address is used as an IPv6 one throughout; IPv4 hosts are reached in mapped
    // form, which is why IPV6_V6ONLY is switched off below.
    sockaddr_in6* in = reinterpret_cast<sockaddr_in6*>(address.get());
    in->sin6_port = htons(uint16_t(port));
    char text[64];
    SocketAddress_ToText(reinterpret_cast<sockaddr*>(in), text, sizeof text);
    s->peer = text;
    s->port = port;
    if (s->fd == kNoSocket) Socket_CreateOsSocket(s);
    if (s->fd == kNoSocket) return -1;
    const int one = 1, zero = 0;
    (void)setsockopt(s->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Socket_SetHardClose(s);
    setsockopt(s->fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    // Must come before connect: a blocking connect would wait for the system's own limit instead
    // of s_connectTimeout.
    if (NetOs_SetNonBlocking(s->fd, true) != 0) DebugConsole.Output("ioctlsocket failed with error: %ld\n", long(NetOs_LastError()));
    // EINPROGRESS is the normal answer of a non-blocking connect and means the outcome is still to
    // come.
    if (connect(s->fd, reinterpret_cast<sockaddr*>(in), sizeof *in) != 0 && errno != EINPROGRESS) {
        DebugConsole.Output("Socket(%d): Connection to %s failed (%u)\n", s->id, s->peer.c_str(), unsigned(NetOs_LastError()));
        Socket_CloseOs(s);
        return -1;
    }
    if (s_asyncConnect) {
        s->asyncConnect = true;
        // Stamped again so that the time spent resolving the host name does not count against the
        // timeout.
        s->connectStart = Timing_Now();
        return 0;
    }
    int error = 0;
    const int r = NetOs_WaitConnect(s->fd, s_connectTimeout, &error);
    if (r == 1) {
        // The synchronous path goes back to blocking mode; an async connect leaves the descriptor
        // non-blocking.
        NetOs_SetNonBlocking(s->fd, false);
        return 0;
    }
    if (r == 0) DebugConsole.Output("Socket(%d): Connection to %s failed (timeout)\n", s->id, s->peer.c_str());
    else if (error != 0) DebugConsole.Output("Socket(%d): Connection to %s failed (%u)\n", s->id, s->peer.c_str(), unsigned(error));
    else DebugConsole.Output("Socket(%d): Connection to %s failed (unknown error)\n", s->id, s->peer.c_str());
    Socket_CloseOs(s);
    return -1;
}

int Socket_CheckConnect(NetSocket* s)
{
    if (s->fd == kNoSocket) return -1;
    int error = 0;
    // A wait of 0 just asks for the state: 1 is connected, 0 still pending, negative failed.
    const int r = NetOs_WaitConnect(s->fd, 0, &error);
    if (r >= 0) return r;
    if (error != 0) DebugConsole.Output("Socket(%d): Connection failed (%u)\n", s->id, unsigned(error));
    else DebugConsole.Output("Socket(%d): Connection failed (unknown error)\n", s->id);
    return -1;
}

// Handles one stage per call and returns, so a following stage gets its first turn on a later
// pass. The result event is posted when the last stage ends or one fails.
void Socket_UpdateConnectState(NetSocket* s)
{
    if (s->asyncConnect) {
        const int r = Socket_CheckConnect(s);
        if (r == 0) {
            // On a timeout r stays 0 and falls through to the failure branch below, which closes
            // the socket and posts the result.
            if (!TimedOut(s->connectStart)) return;
            DebugConsole.Output("Socket(%d): Socket connection timed out (start=%lld, now=%lld)\n", s->id, (long long)s->connectStart,
                                (long long)Timing_Now());
        }
        s->asyncConnect = false;
        if (r == 1) {
            if (SocketType_IsWebSocket(s->type)) StartWebSocketConnect(s);
            else if (s->handshakeAfterConnect) StartHandshake(s);
            else NetworkEvent_PostConnectResult(s->id, true);
        } else {
            Socket_CloseOs(s);
            NetworkEvent_PostConnectResult(s->id, false);
        }
        return;
    }
    if (s->webSocketConnect) {
        // A missing client counts as a failed connect.
        const int state = s->client ? s->client->PollConnect() : 2;
        if (state == 0) {
            if (!TimedOut(s->connectStart)) return;
            DebugConsole.Output("Socket(%d): WebSocket connection timed out (start=%lld, now=%lld)\n", s->id, (long long)s->connectStart,
                                (long long)Timing_Now());
            AbortWebSocketConnect(s);
            NetworkEvent_PostConnectResult(s->id, false);
        } else if (state == 1) {
            // The client is kept here, unlike in AbortWebSocketConnect, because later traffic runs
            // through it.
            s->webSocketConnect = false;
            if (s->handshakeAfterConnect) StartHandshake(s);
            else NetworkEvent_PostConnectResult(s->id, true);
        } else {
            AbortWebSocketConnect(s);
            NetworkEvent_PostConnectResult(s->id, false);
        }
        return;
    }
    if (s->handshakeRunning) {
        const int r = ProcessTWSHandshake(s);
        if (r == 0) {
            s->client.reset();
            s->webSocketConnect = false;
            Socket_CloseOs(s);
            s->handshakeRunning = false;
            NetworkEvent_PostConnectResult(s->id, false);
        } else if (r == 2) {
            s->handshakeRunning = false;
            NetworkEvent_PostConnectResult(s->id, true);
        }
    }
}

// Advances the client side by at most one step: wait for an 18-byte greeting, answer with 16
// bytes, wait for a 12-byte reply. Returns 0 for failure, 1 to be called again and 2 when
// complete.
int ProcessTWSHandshake(NetSocket* s)
{
    const int64_t now = Timing_Now();
    // Steps 1 and 3 use this; at step 0 the start time may still be that of an earlier handshake.
    const bool stepTimedOut = (now - s->handshakeStepStart) / 1000 > s_connectTimeout;
    switch (s->handshakeStep) {
    case 0:
        s->handshakeStepStart = now;
        if (!s->handshakeAllowed) {
            DebugConsole.Output("ProcessTWSHandshake shouldn't happen %d\n", s->id);
            return 2;
        }
        DebugConsole.Output("Starting TWS handshake for socket(%d) at t=%lld\n", s->id, (long long)now);
        s->handshakeStep = 1;
        return 1;
    case 1: {
        uint8_t greeting[18];
        const int r = Socket_ReceiveExact(s, greeting, 18);
        // A complete greeting with the wrong content skips both this branch and the waiting one,
        // and ends as a format mismatch.
        if (r == 2 && std::memcmp(greeting, kHandshakeGreeting, 18) == 0) {
            uint8_t answer[16];
            NetWrite32(answer, kHandshakeAnswerTagA);
            NetWrite32(answer + 4, kHandshakeAnswerTagB);
            // The size field counts the whole answer, both tags included, just as the reply's must
            // be 12.
            NetWrite32(answer + 8, 16);
            NetWrite32(answer + 12, 0);
            if (SocketType_IsWebSocket(s->type)) Socket_Send(s, answer, 16, false, false);
            else NetOs_Send(s->fd, answer, 16);
            DebugConsole.Output("Socket(%d): Handshake step 1 completed.\n", s->id);
            // Restarting the timer gives the wait for the reply a full timeout of its own.
            s->handshakeStepStart = Timing_Now();
            s->handshakeStep = 3;
            return 1;
        }
        if (r == 1) {
            if (!stepTimedOut) return 1;
            DebugConsole.Output("Socket(%d): Handshake step 1 timed out (start=%lld, now=%lld).\n", s->id, (long long)s->handshakeStepStart,
                                (long long)now);
            return 0;
        }
        DebugConsole.Output("Socket(%d): Handshake step 1 failed (format mismatch).\n", s->id);
        return 0;
    }
    case 3: {
        uint8_t reply[12];
        const int r = Socket_ReceiveExact(s, reply, 12);
        if (r == 2) {
            const uint32_t a = NetRead32(reply), b = NetRead32(reply + 4), n = NetRead32(reply + 8);
            if (a == kHandshakeReplyTagA && b == kHandshakeReplyTagB && n == 12) {
                DebugConsole.Output("ProcessTWSHandshakeData2 returning true %d\n", s->id);
                DebugConsole.Output("Socket(%d): Handshake completed.\n", s->id);
                return 2;
            }
            DebugConsole.Output("ProcessTWSHandshakeData2 failed SIG1 %d SIG2 %d Size %d\n", int(a), int(b), int(n));
            DebugConsole.Output("Socket(%d): Handshake step 2 failed (format mismatch).\n", s->id);
            return 0;
        }
        if (r == 1) {
            if (!stepTimedOut) return 1;
            DebugConsole.Output("Socket(%d): Handshake step 2 timed out (start=%lld, now=%lld).\n", s->id, (long long)s->handshakeStepStart,
                                (long long)now);
            return 0;
        }
        DebugConsole.Output("Socket(%d): Handshake step 2 failed (format mismatch).\n", s->id);
        return 0;
    }
    default: return 1;
    }
}

// Returns 2 with exactly n bytes, 1 while they have not arrived and 0 on failure.
int Socket_ReceiveExact(NetSocket* s, void* buffer, int n)
{
    if (SocketType_IsWebSocket(s->type)) {
        if (!s->client) return 0;
        const uint8_t* data;
        size_t length;
        bool isText;
        if (!s->client->Receive(&data, &length, &isText)) return 1;
        // The message is already taken off the client, so a wrong length cannot be completed later
        // and fails.
        if (length != size_t(n)) return 0;
        std::memcpy(buffer, data, length);
        return 2;
    }
    if (s->fd == kNoSocket) return 0;
    const int pending = NetOs_Pending(s->fd);
    if (pending < 0) return 0;
    // Nothing is consumed until n bytes are there: with 10 of 18 pending they stay in the system's
    // queue, so no partial read has to be stored.
    if (pending < n) {
        // A peer that closed leaves nothing more to wait for.
        uint8_t probe;
        // MSG_PEEK leaves the byte queued. A result of 0 means the peer closed; an error because
        // nothing has arrived yet still counts as waiting.
        if (NetOs_Recv(s->fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return 0;
        return 1;
    }
    return NetOs_Recv(s->fd, buffer, size_t(n), MSG_DONTWAIT) == n ? 2 : 0;
}
