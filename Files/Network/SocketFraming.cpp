// Framing: the 12-byte header in front of every framed message, the cutting
// of received bytes into messages (with the size limit and the recovery from
// oversized or malformed data), the send paths, the receive loops and the
// hand-over of each message to scripts as a buffer.
#include "Files/Network/Sockets.h"
#include "Files/Host/Host.h"
#include "Files/IO/Files.h"
#include "Platform/Net/Sockets.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <netinet/in.h>

namespace {


// Carries message bytes between sockets and scripts. Senders put this header in front when framing
// is asked for; the receive loops read into s->receive, UnpackTWS cuts out one message per call,
// and Deliver or Socket_PostData hands it on. Between reads the socket itself remembers what is
// unfinished: leftover holds the start of an incomplete message, skip the number of bytes still to
// drop from an oversized one. Message pointers lead into those working buffers, so they must be
// used before the next read.
void WriteHeader(uint8_t* p, int size)
{
    NetWrite32(p, kPacketMagic);
    NetWrite32(p + 4, kPacketHeaderSize);
    NetWrite32(p + 8, uint32_t(size));
}

// Stores the unconsumed tail, which the next UnpackTWS call puts in front of the new bytes.
void Keep(NetSocket* s, const uint8_t* from, const uint8_t* to)
{
    // from may point into s->work; leftover is a vector of its own.
    s->leftover.assign(from, to);
}


// The message is handed on: to the server's session handler for a server's
// client, else to scripts. False when the client went with it.
bool Deliver(NetSocket* s, NetServer* server, const uint8_t* data, int size, const int* messageType)
{
    if (!server) {
        Socket_PostData(s, size, data, messageType);
        return true;
    }
    // Id and generation are copied before the handler runs, because it may release the client and
    // s could not be read for them afterwards.
    const int slot = s->id;
    const SocketSlot* at = SocketTable_Slot(slot);
    const uint32_t generation = at ? at->generation : 0;
    NetServer_HandleSessionData(server, s, data, size, messageType);
    return NetServer_ClientAlive(s, slot, generation);
}

} // namespace

void Socket_DiscardWarning(int64_t length, int id)
{
    DebugConsole.Output("WARNING: Discarding %lld byte message on socket %d - use network_set_config() to increase message size limit\n",
                        (long long)length, id);
}

// Returns true with one message and moves *begin past what it used, so stream callers repeat the
// call until it returns false. By then the input is used up: delivered, dropped or kept in
// leftover.
bool UnpackTWS(NetSocket* s, const uint8_t** begin, const uint8_t** end, const uint8_t** data, int* size)
{
    const uint8_t* at = *begin;
    const uint8_t* stop = *end;
    // Finishes dropping an oversized message first: with skip at 5000 and 2000 bytes arriving, the
    // lot is dropped and 3000 remain.
    if (s->skip > 0) {
        const int64_t drop = std::min<int64_t>(s->skip, stop - at);
        at += drop;
        s->skip -= drop;
    }
    // Joins the kept tail and the new bytes into one block: 7 kept and 20 new give 27 in work.
    // *begin and *end then point there, so the following calls of the same loop continue in work.
    if (!s->leftover.empty()) {
        s->work.swap(s->leftover);
        s->leftover.clear();
        s->work.insert(s->work.end(), at, stop);
        at = s->work.data();
        stop = at + s->work.size();
    }
    *begin = at;
    *end = stop;
    const bool stream = SocketType_IsStream(s->type);
    // Until the upgrade is done there are no packet headers, so the bytes go to the session
    // handler as they came.
    if (s->owner && s->state == SOCKSTATE_UPGRADE_AWAITED) {
        if (at == stop) return false;
        *data = at;
        *size = int(stop - at);
        *begin = stop;
        return true;
    }
    if (s->owner && s->state == SOCKSTATE_ANSWER_AWAITED) {
        // 16 is the length of the answer that ProcessTWSHandshake sends. A shorter piece waits in
        // leftover, and bytes behind it stay for the next call.
        if (stop - at < 16) {
            Keep(s, at, stop);
            *begin = stop;
            return false;
        }
        *data = at;
        *size = 16;
        *begin = at + 16;
        return true;
    }
    // Without headers there are no message boundaries, so a raw stream hands on whatever one read
    // brought.
    if (s->raw && stream) {
        if (at == stop) return false;
        *data = at;
        *size = int(stop - at);
        *begin = stop;
        return true;
    }
    while (stop - at >= 12) {
        const int64_t present = stop - at;
        const uint32_t magic = NetRead32(at), second = NetRead32(at + 4);
        const int32_t length = int32_t(NetRead32(at + 8));
        if (s->debuggerLink && !(magic == kDebugPacketMagic && second == kDebugPacketWord && length >= 16)) {
            // The debugger's stream carries nothing else and cannot be
            // resynchronised: the rest goes to its reader, which reports it
            // and lets the link go.
            *data = at;
            *size = int(present);
            *begin = stop;
            return true;
        }
        // 64 bits, because a length near the int limit plus the 12 header bytes would overflow.
        int64_t total;
        int64_t payloadOffset;
        if (magic == kPacketMagic && second == kPacketHeaderSize && length >= 0) {
            total = int64_t(length) + 12;
            payloadOffset = 12;
        } else if (magic == kDebugPacketMagic && second == kDebugPacketWord && length >= 12) {
            // A debugger packet's length counts its header; below 12 it
            // would never advance.
            total = length;
            payloadOffset = 0;
        } else {
            // A stream gives no hint where the next header starts, so the rest is dropped. A
            // datagram leaves the loop and is delivered unframed below.
            if (stream) {
                DebugConsole.Output("WARNING: Discarding malformed data on socket %d - are you mixing raw/non-raw network APIs?\n", s->id);
                *begin = stop;
                return false;
            }
            break;
        }
        // The limit applies to the payload of a normal packet, but to the whole of a debugger
        // packet, whose length includes its header.
        const int64_t measured = payloadOffset ? int64_t(length) : total;
        if (measured > int64_t(s->limit)) {
            Socket_DiscardWarning(measured, s->id);
            if (present < total) {
                // A datagram is whole: nothing of it comes later.
                if (stream) s->skip = total - present;
                *begin = stop;
                return false;
            }
            at += total;
            continue;
        }
        if (present < total) break;
        *data = at + payloadOffset;
        *size = int(total - payloadOffset);
        *begin = at + total;
        return true;
    }
    // Datagrams are not joined across reads, so whatever did not parse as a packet is delivered as
    // it is and leftover stays unused.
    if (!stream) {
        *begin = stop;
        if (at == stop) return false;
        *data = at;
        *size = int(stop - at);
        return true;
    }
    Keep(s, at, stop);
    *begin = stop;
    return false;
}

// Sends over WebSocket, for a server's client or for a socket with a client of its own; others get
// -1. The result is the payload size without the header, so a framed message of 100 bytes returns
// 100.
int Socket_Send(NetSocket* s, const uint8_t* data, int size, bool framed, bool text)
{
    if (!s->owner && !s->client) return -1;
    if (size < 0) return -1;
    std::vector<uint8_t> temporary;
    const uint8_t* bytes = data;
    size_t length = size_t(size);
    if (framed) {
        temporary.resize(length + 12);
        WriteHeader(temporary.data(), size);
        if (length) std::memcpy(temporary.data() + 12, data, length);
        bytes = temporary.data();
        length = temporary.size();
    }
    bool sent;
    if (s->owner) {
        size_t capacity = s->sendBuffer.size();
        // capacity goes in as the room available and comes back as the frame's length, or as the
        // size needed if it did not fit; hence the resize and second attempt.
        if (!WebSocket_WriteFrame(s->sendBuffer.data(), &capacity, bytes, length, nullptr, text ? WS_TEXT : WS_BINARY)) {
            s->sendBuffer.resize(capacity);
            WebSocket_WriteFrame(s->sendBuffer.data(), &capacity, bytes, length, nullptr, text ? WS_TEXT : WS_BINARY);
        }
        // A partial write counts as failure, since the peer would be left with a broken frame.
        sent = NetOs_Send(s->fd, s->sendBuffer.data(), capacity) == ssize_t(capacity);
    } else {
        sent = s->client->Send(bytes, length, text);
    }
    return sent ? size : -1;
}

int Socket_SendFramedTcp(NetSocket* s, const uint8_t* data, int size)
{
    if (size < 0) return -1;
    if (s->sendBuffer.size() < size_t(size) + 12) s->sendBuffer.resize(size_t(size) + 12);
    WriteHeader(s->sendBuffer.data(), size);
    if (size) std::memcpy(s->sendBuffer.data() + 12, data, size_t(size));
    if (Network_Trace()) {
        DebugConsole.Output("WRI : ");
        Network_HexDump(data, size);
    }
    if (s->fd == kNoSocket) return -1;
    // Here the result includes the header: 100 bytes of payload give 112 when sent in full.
    return int(NetOs_Send(s->fd, s->sendBuffer.data(), size_t(size) + 12));
}

// Returns the bytes sent, header included, or -1 for a negative size or an unresolved host, -2 for
// a missing socket or failed send, and -3 for a short send.
int Socket_SendUdp(NetSocket* s, const char* host, int port, const uint8_t* data, int size, bool framed)
{
    if (size < 0) return -1;
    const size_t length = size_t(size) + (framed ? 12 : 0);
    if (s->sendBuffer.size() < length) s->sendBuffer.resize(length);
    uint8_t* out = s->sendBuffer.data();
    if (framed) WriteHeader(out, size);
    if (size) std::memcpy(out + (framed ? 12 : 0), data, size_t(size));
    std::unique_ptr<sockaddr_storage> to = Network_ResolveAddress(host);
    if (!to) return -1;
    reinterpret_cast<sockaddr_in6*>(to.get())->sin6_port = htons(uint16_t(port));
    if (s->fd == kNoSocket) return -2;
    const ssize_t r = NetOs_SendTo(s->fd, out, length, reinterpret_cast<sockaddr*>(to.get()), sizeof(sockaddr_in6));
    if (r < 0) {
        Network_LogWinsockError();
        return -2;
    }
    if (size_t(r) < length) return -3;
    return int(r);
}

// The result tells whether something was read, not whether a complete message came out of it.
bool Socket_ReceiveStream(NetSocket* s, NetServer* server)
{
    if (SocketType_IsWebSocket(s->type) && !s->owner) {
        if (!s->client) return false;
        bool any = false;
        const uint8_t* message;
        size_t length;
        bool isText;
        while (s->client->Receive(&message, &length, &isText)) {
            any = true;
            const uint8_t* at = message;
            const uint8_t* end = message + length;
            const uint8_t* data;
            int size;
            const int type = isText ? 2 : 1;
            if (UnpackTWS(s, &at, &end, &data, &size)) {
                Socket_PostData(s, size, data, &type);
            } else {
                DebugConsole.Output("Got a WebSocket message, but UnpackTWS() didn't like it, dropping!\n");
            }
        }
        return any;
    }
    if (s->fd == kNoSocket || s->receive.empty()) return false;
    const int first = NetOs_Pending(s->fd);
    if (first <= 0) return false;
    size_t used = 0;
    for (;;) {
        const int pending = NetOs_Pending(s->fd);
        if (pending <= 0) break;
        const size_t room = s->receive.size() - used;
        // Grows by the shortfall plus a reserve: with 65536 bytes, 60000 used and 10000 pending,
        // the room is 5536 and the buffer gains 4464 + 16384.
        if (room < size_t(pending)) s->receive.resize(s->receive.size() + (size_t(pending) - room) + 16384);
        const size_t ask = std::min(size_t(first), s->receive.size() - used);
        const ssize_t n = NetOs_Recv(s->fd, s->receive.data() + used, ask, MSG_DONTWAIT);
        if (n <= 0) break;
        used += size_t(n);
        // A read that returns the amount first seen ends the loop, so bytes arriving meanwhile are
        // left for a later call; a shorter read tries again.
        if (n == first) break;
    }
    if (used == 0) return false;
    const uint8_t* at = s->receive.data();
    const uint8_t* end = at + used;
    if (s->type == SOCKET_WS && s->owner) {
        const uint8_t* frame;
        int frameSize;
        bool text;
        while (Socket_ParseWebSocketFrames(s, &at, &end, &frame, &frameSize, &text)) {
            const int type = text ? 2 : 1;
            const uint8_t* m = frame;
            const uint8_t* mEnd = frame + frameSize;
            const uint8_t* data;
            int size;
            // Two layers: each WebSocket frame may hold several packets or part of one. When
            // Deliver returns false the client is gone, so the function must leave without
            // touching s again.
            while (UnpackTWS(s, &m, &mEnd, &data, &size))
                if (!Deliver(s, server, data, size, &type)) return true;
        }
        return true;
    }
    const uint8_t* data;
    int size;
    // Here too a false from Deliver means s must not be used any more.
    while (UnpackTWS(s, &at, &end, &data, &size))
        if (!Deliver(s, server, data, size, nullptr)) return true;
    return true;
}

void Socket_ReceiveDatagram(NetSocket* s)
{
    if (s->fd == kNoSocket) return;
    for (;;) {
        const int pending = NetOs_NextDatagramSize(s->fd);
        // Zero is a valid size, that of an empty datagram, so a negative value is what marks the
        // end of the queue.
        if (pending < 0) return;
        // The buffer must hold the whole datagram, because the system discards what does not fit.
        if (size_t(pending) > s->receive.size()) s->receive.resize(size_t(pending) + 32768);
        const char* sender = "";
        unsigned senderPort = 0;
        const int n = Socket_ReceiveFrom(s, s->receive.data(), int(s->receive.size()), &sender, &senderPort);
        if (n < 0) return;
        // An empty datagram is taken off the queue and carries nothing.
        if (n == 0) continue;
        // Set before the message is posted, because the event takes its "ip" and "port" from the
        // socket.
        s->peer = sender;
        s->port = int(senderPort);
        const uint8_t* payload = s->receive.data();
        int payloadSize = n;
        // Moves payload past the reliable header. False covers acknowledgements, duplicates and
        // damaged datagrams, which have nothing to deliver.
        if (s->reliable && !ReliableUdp_Receive(s, sender, int(senderPort), s->receive.data(), n, &payload, &payloadSize)) continue;
        const uint8_t* at = payload;
        const uint8_t* end = payload + payloadSize;
        const uint8_t* data;
        int size;
        if (UnpackTWS(s, &at, &end, &data, &size)) Socket_PostData(s, size, data, nullptr);
        else DebugConsole.Output("Got a UDP packet, but UnpackTWS() didn't like it, dropping!\n");
    }
}

void Socket_PostData(NetSocket* s, int size, const uint8_t* data, const int* messageType)
{
    if (!data) data = s->receive.data();
    if (Network_Trace()) {
        DebugConsole.Output("RCV : ");
        Network_HexDump(data, size);
    }
    if (s->delivery.size() < size_t(size)) s->delivery.resize(size_t(size));
    if (size) std::memcpy(s->delivery.data(), data, size_t(size));
    const int bufferId = Buffer_Add(new CBuffer(s->delivery.data(), size));
    // Without a buffer id no event is posted and the message is lost to scripts.
    if (bufferId < 0) return;
    NetworkEvent_PostData(s->id, bufferId, size, messageType);
}

void Network_HexDump(const uint8_t* data, int count)
{
    for (int line = 0; line < count; line += 16) {
        std::string text;
        char part[16];
        std::snprintf(part, sizeof part, "%08x :: ", unsigned(line));
        text += part;
        // The last line may be short: 20 bytes print as one line of 16 and one of 4.
        const int n = std::min(16, count - line);
        for (int i = 0; i < n; ++i) {
            std::snprintf(part, sizeof part, " %02x", data[line + i]);
            text += part;
        }
        text += '\t';
        for (int i = 0; i < n; ++i) {
            // Unsigned on purpose: std::isalnum is undefined for negative values, which a plain
            // char could give for bytes from 128 up.
            const uint8_t c = data[line + i];
            text += ' ';
            text += std::isalnum(c) ? char(c) : '.';
        }
        text += '\n';
        DebugConsole.Output("%s", text.c_str());
    }
}
