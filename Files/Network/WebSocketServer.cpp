// The server side of WebSocket connections: the HTTP upgrade request of a
// new client, answered with 101 and its accept value, then the frames the
// client sends, cut into whole messages (fragments assembled, pings
// answered, a close answered with the same code).
#include "Files/Network/Sockets.h"
#include "Files/Host/Host.h"
#include "Platform/Net/Sockets.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/socket.h>

namespace {
// The refusal text below spells out this number and must change with it.
constexpr size_t kUpgradeRequestLimit = 8192;

void Fail(NetServer* server, NetSocket* client, const char* why)
{
    DebugConsole.Output("Socket(%d): WS handshake failed (%s).\n", client->id, why);
    NetServer_DropClient(server, client);
}

// Sends an unmasked frame, as a server must. The buffer holds the largest control frame, and
// capacity comes back as the actual size to send. A longer payload is not sent at all.
void SendControl(NetSocket* s, uint8_t opcode, const uint8_t* payload, size_t length)
{
    uint8_t frame[2 + 125];
    size_t capacity = sizeof frame;
    if (!WebSocket_WriteFrame(frame, &capacity, payload, length, nullptr, opcode)) return;
    NetOs_Send(s->fd, frame, capacity);
}

// A negative code sends a close without payload; 1000 goes out as 0x03 0xE8.
void SendClose(NetSocket* s, int code)
{
    const uint8_t payload[2] = {uint8_t(code >> 8), uint8_t(code)};
    SendControl(s, WS_CLOSE, payload, code < 0 ? 0 : 2);
}
} // namespace

// Returns the accept value for a good request, or an empty string with the reason in why. The
// caller passes the text through its blank line.
std::string WebSocket_CheckUpgradeRequest(const uint8_t* data, int size, std::string* why)
{
    if (size < 4 || std::memcmp(data, "GET", 3) != 0) {
        *why = "first packet isn't a HTTP request";
        return "";
    }
    bool upgrade = false, connection = false, haveKey = false;
    std::string key;
    int at = 0;
    while (at < size) {
        int end = at;
        while (end < size && data[end] != '\r' && data[end] != '\n') ++end;
        const char* line = reinterpret_cast<const char*>(data + at);
        const int length = end - at;
        const void* colon = std::memchr(line, ':', size_t(length));
        if (colon) {
            const int nameLength = int(static_cast<const char*>(colon) - line);
            const std::string name(line, size_t(nameLength));
            // Skips the colon and one character after it: for "Upgrade: websocket" the value
            // starts at 7 + 2 = 9. A line ending at its colon gives an empty value.
            const int valueAt = nameLength + 2;
            const std::string value = valueAt <= length ? std::string(line + valueAt, size_t(length - valueAt)) : std::string();
            if (name == "Upgrade") {
                // Only the first nine characters are compared, so text after "websocket" is
                // accepted.
                if (value.compare(0, 9, "websocket") != 0) {
                    *why = "'Upgrade' is not 'websocket'";
                    return "";
                }
                upgrade = true;
            } else if (name == "Connection") {
                // A search rather than a comparison, because browsers may send a list such as
                // "keep-alive, Upgrade".
                if (value.find("Upgrade") == std::string::npos) {
                    *why = "'Connection' does not contain 'Upgrade'";
                    return "";
                }
                connection = true;
            } else if (name == "Sec-WebSocket-Key") {
                key = value;
                haveKey = true;
            }
        }
        at = end;
        // Takes CR LF as one line end but also accepts either alone. Every pass therefore moves
        // forward, even on an empty line.
        if (at < size && data[at] == '\r') ++at;
        if (at < size && data[at] == '\n') ++at;
    }
    if (!haveKey) *why = "'Sec-WebSocket-Key' was not sent";
    else if (!connection) *why = "'Connection' was not sent";
    else if (!upgrade) *why = "'Upgrade' was not sent";
    else return WebSocket_AcceptFor(key);
    return "";
}

// Called again for each packet until the request is complete; the bytes gather in the client's
// assembly buffer between calls.
void NetServer_UpgradeWebSocket(NetServer* server, NetSocket* client, const uint8_t* data, int size)
{
    // The request is gathered up to its blank line before it is read; one
    // whose blank line does not come within the limit is refused, whatever
    // its first lines held.
    std::vector<uint8_t>& request = client->assembly;
    request.insert(request.end(), data, data + size);
    static const char kBlank[] = "\r\n\r\n";
    // The end pointer leaves out the string's terminating zero. Searching the whole buffer finds a
    // blank line split between two packets.
    const auto blank = std::search(request.begin(), request.end(), kBlank, kBlank + 4);
    // Fewer than three bytes cannot be judged yet and count as HTTP, so the code waits. Anything
    // else not starting with GET goes straight to the check and is refused.
    const bool http = request.size() < 3 || std::memcmp(request.data(), "GET", 3) == 0;
    const size_t whole = blank == request.end() ? request.size() : size_t(blank - request.begin()) + 4;
    // A request of exactly 8192 bytes with its blank line passes. Without one, 8192 bytes are
    // already too many, since the end could only come later.
    if (http && (blank == request.end() ? whole >= kUpgradeRequestLimit : whole > kUpgradeRequestLimit)) {
        Fail(server, client, "request longer than 8192 bytes");
        return;
    }
    if (blank == request.end() && http) return;
    const int length = int(whole);
    std::string why;
    const std::string accept = WebSocket_CheckUpgradeRequest(request.data(), length, &why);
    if (accept.empty()) {
        // Matched by its text, so this string must stay equal to the one set in the check.
        if (why == "first packet isn't a HTTP request") {
            std::string dump = "Request data:";
            char part[8];
            for (int i = 0; i < length; ++i) {
                const uint8_t c = request[size_t(i)];
                std::snprintf(part, sizeof part, c >= 0x20 && c <= 0x7F ? " %c" : " %02x", c);
                dump += part;
            }
            DebugConsole.Output("Socket(%d): WS handshake failed (%s).\n", client->id, why.c_str());
            DebugConsole.Output("%s\n", dump.c_str());
            NetServer_DropClient(server, client);
            return;
        }
        Fail(server, client, why.c_str());
        return;
    }
    // The frame parser gathers fragments in this same buffer, so the request must not remain in
    // it.
    request.clear();
    const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
                               accept + "\r\n\r\n";
    // Sent ahead of the greeting below, because the client expects the 101 answer before any
    // frame.
    NetOs_Send(client->fd, answer.data(), answer.size());
    DebugConsole.Output("Socket(%d): WebSocket handshake completed, switching to WS protocol.\n", client->id);
    // A raw server reports the connection at once; otherwise the greeting goes out and the client
    // stays in a waiting state.
    if (server->raw) {
        client->state = SOCKSTATE_CONNECTED;
        NetworkEvent_PostConnection(server->id, client->id, client->port, client->peerPort, client->peer.c_str(), true);
    } else {
        client->state = SOCKSTATE_ANSWER_AWAITED;
        Socket_Send(client, reinterpret_cast<const uint8_t*>(kHandshakeGreeting), sizeof kHandshakeGreeting, false, false);
    }
}

// Delivers one message per true return; callers repeat it with the updated begin and end until it
// returns false. Payloads are unmasked in place, so the input must be writable, and data must be
// used before the next call.
bool Socket_ParseWebSocketFrames(NetSocket* s, const uint8_t** begin, const uint8_t** end, const uint8_t** data, int* size, bool* text)
{
    const uint8_t* at = *begin;
    const uint8_t* stop = *end;
    // Sockets without an owner or of another type, and those still awaiting the upgrade, get their
    // bytes passed on unparsed as one block.
    if (!(s->owner && s->type == SOCKET_WS) || s->state == SOCKSTATE_UPGRADE_AWAITED) {
        if (at == stop) return false;
        *data = at;
        *size = int(stop - at);
        *text = false;
        *begin = stop;
        return true;
    }
    // Drops what remains of an oversized frame: with 3600 bytes to skip and 1400 arriving, 2200
    // are left for later packets.
    if (s->frameSkip > 0) {
        const int64_t drop = std::min<int64_t>(s->frameSkip, stop - at);
        at += drop;
        s->frameSkip -= drop;
    }
    // Puts the unfinished frame of the last call ahead of the new bytes. From here both pointers
    // refer to frameWork, which is why end is handed back as well.
    if (!s->frameLeftover.empty()) {
        s->frameWork.swap(s->frameLeftover);
        s->frameLeftover.clear();
        s->frameWork.insert(s->frameWork.end(), at, stop);
        at = s->frameWork.data();
        stop = at + s->frameWork.size();
    }
    *end = stop;
    while (at < stop) {
        WebSocketFrameHeader h;
        const int got = WebSocket_ReadFrameHeader(at, size_t(stop - at), &h);
        if (got == 0) break;
        if (got < 0) {
            DebugConsole.Output("Socket(%d): Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n", s->id, at[0] & 0x0F, at[0],
                                int(stop - at));
            *begin = stop;
            return false;
        }
        const int64_t present = stop - at;
        // Sizes are handed out as int, so a larger frame could not be reported or skipped
        // sensibly.
        if (h.length > uint64_t(INT32_MAX)) {
            // Too long to be counted: the connection ends with 1009.
            Socket_DiscardWarning(int64_t(h.length), s->id);
            SendClose(s, 1009);
            shutdown(s->fd, SHUT_RDWR);
            *begin = stop;
            return false;
        }
        const int64_t total = int64_t(h.headerSize) + int64_t(h.length);
        const uint8_t op = h.opcode;
        const bool dataFrame = op == WS_CONTINUATION || op == WS_TEXT || op == WS_BINARY;
        // Decided from the header, so an oversized frame is never stored while the rest of it
        // arrives.
        if (dataFrame && int64_t(h.length) > int64_t(s->limit)) {
            Socket_DiscardWarning(int64_t(h.length), s->id);
            if (present < total) {
                // Of a frame of 5008 bytes with 1400 present, 3608 remain to be skipped.
                s->frameSkip = total - present;
                *begin = stop;
                return false;
            }
            at += total;
            continue;
        }
        // Must come before the unmasking: the frame is kept and parsed again later, and bytes
        // already unmasked would be scrambled by a second pass.
        if (present < total) break;
        uint8_t* payload = const_cast<uint8_t*>(at) + h.headerSize;
        if (h.masked)
            for (uint64_t i = 0; i < h.length; ++i) payload[i] ^= h.mask[i & 3];
        at += total;
        if (op == WS_CLOSE) {
            // A close without a code becomes -1, which SendClose answers with an empty payload.
            const int code = h.length >= 2 ? (payload[0] << 8 | payload[1]) : -1;
            if (code < 0) DebugConsole.Output("Socket(%d): Connection closed, no error.\n", s->id);
            else DebugConsole.Output("Socket(%d): Connection closed, error code %d.\n", s->id, code);
            // Answered with the same code, and our side of the connection
            // ends, so the client need not wait for its time-out.
            SendClose(s, code);
            shutdown(s->fd, SHUT_WR);
            *begin = stop;
            return false;
        }
        if (op == WS_PING) {
            // The pong returns the ping's payload, already unmasked; the header reader has limited
            // it to 125 bytes.
            SendControl(s, WS_PONG, payload, size_t(h.length));
            continue;
        }
        if (op == WS_PONG) continue;
        if (op == WS_TEXT) s->frameText = true;
        else if (op == WS_BINARY) s->frameText = false;
        // A message in a single frame is handed out directly from the input, without a copy.
        if (h.fin && op != WS_CONTINUATION) {
            *data = payload;
            *size = int(h.length);
            *text = s->frameText;
            *begin = at;
            return true;
        }
        // A first fragment starts afresh and also ends the dropping of an earlier message.
        if (op != WS_CONTINUATION) {
            s->assembly.clear();
            s->assemblyDropped = false;
        }
        // The fragments of one message stay within the limit too: past it
        // the message is dropped up to its final fragment.
        if (!s->assemblyDropped && int64_t(s->assembly.size()) + int64_t(h.length) > int64_t(s->limit)) {
            Socket_DiscardWarning(int64_t(s->assembly.size()) + int64_t(h.length), s->id);
            s->assembly.clear();
            s->assemblyDropped = true;
        }
        if (s->assemblyDropped) continue;
        s->assembly.insert(s->assembly.end(), payload, payload + h.length);
        // Only a final continuation gets here, as single-frame messages returned above. The buffer
        // is left filled because data points into it.
        if (h.fin) {
            *data = s->assembly.data();
            *size = int(s->assembly.size());
            *text = s->frameText;
            *begin = at;
            return true;
        }
    }
    // Keeps the incomplete frame, header included. at may point into frameWork, so the leftover
    // needs a buffer of its own to be copied without overlap.
    s->frameLeftover.assign(at, stop);
    *begin = stop;
    return false;
}
