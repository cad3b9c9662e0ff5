// Reliable datagrams: each carries {checksum, type, sequence number}; the
// receiver drops damaged datagrams and duplicates and acknowledges what it
// got once a second, the sender resends what is not acknowledged after
// three seconds, one datagram per frame.
#include "Files/Network/Sockets.h"
#include "Files/Host/Host.h"
#include "Files/IO/Files.h"

#include <cstring>
#include <list>
#include <string>
#include <vector>

namespace {

// Tracks UDP datagrams with two file-wide lists: copies of what was sent and not yet acknowledged,
// and for each peer a ring of received sequence numbers. SendNumbered numbers, checksums and
// queues outgoing datagrams; ReliableUdp_Receive verifies incoming ones, records their numbers and
// erases queued copies that an acknowledgement names. The two passes, called once per
// Network_Process, send the collected acknowledgements and repeat old datagrams.
struct PendingPacket {
    uint32_t sequence;
    std::vector<uint8_t> datagram;
    std::string host;
    int port;
    int socket;
    int64_t sent;
};

// The indexes run from 0 to 254 and so fit a uint8_t. Equal start and write mean nothing is
// pending, which leaves room for 254 unacknowledged numbers.
constexpr int kRing = 255;
struct PeerRecord {
    std::string host;
    int port;
    int socket;
    uint32_t ring[kRing] = {};
    uint8_t start = 0;
    uint8_t write = 0;
    int64_t lastAck = 0;
};

// Starts at 1 because a new peer's ring is filled with zeros, so a number 0 would look like a
// duplicate.
uint32_t s_sequence = 1;
// Ordered by send time, since new and repeated datagrams both go to the back;
// ReliableUdp_ResendPass relies on the front being the oldest.
std::list<PendingPacket> s_pending;
std::list<PeerRecord> s_peers;


// One unframed datagram out of the socket (or the server's listening one).
int SendDatagram(int socket, const char* host, int port, const std::vector<uint8_t>& datagram)
{
    SocketSlot* slot = SocketTable_Slot(socket);
    if (!slot || !slot->used) return -1;
    NetSocket* s = slot->server ? slot->server->listener : slot->socket;
    if (!s || SocketType_IsStream(s->type)) return -1;
    return Socket_SendUdp(s, host, port, datagram.data(), int(datagram.size()), false);
}

// A numbered datagram of the type, kept for resending; the send's result.
int SendNumbered(int socket, const char* host, int port, uint8_t type, const uint8_t* payload, int size)
{
    const uint32_t sequence = s_sequence++;
    std::vector<uint8_t> datagram(size_t(size) + 12);
    NetWrite32(datagram.data() + 4, type);
    NetWrite32(datagram.data() + 8, sequence);
    if (size) std::memcpy(datagram.data() + 12, payload, size_t(size));
    // Written last, because it covers everything after its own four bytes: type, number and
    // payload.
    NetWrite32(datagram.data(), ReliableUdp_Checksum(datagram.data() + 4, datagram.size() - 4));
    const int r = SendDatagram(socket, host, port, datagram);
    // Queued whatever the send returned, so a failed first send is tried again after three
    // seconds.
    s_pending.push_back(PendingPacket{sequence, std::move(datagram), host, port, socket, Timing_Now()});
    return r;
}

// With start 250 and write 5 the range has wrapped: 5 + 255 - 250 gives 10 pending numbers.
int PendingCount(const PeerRecord& p) { return p.write >= p.start ? p.write - p.start : p.write + kRing - p.start; }

void SendAcks(PeerRecord& p)
{
    const int count = PendingCount(p);
    if (count == 0) return;
    std::vector<uint8_t> numbers(size_t(count) * 4);
    for (int i = 0; i < count; ++i) NetWrite32(numbers.data() + 4 * i, p.ring[(p.start + i) % kRing]);
    SendNumbered(p.socket, p.host.c_str(), p.port, 2, numbers.data(), int(numbers.size()));
    // Moving start leaves the numbers in the ring, where they still expose late duplicates until
    // they are overwritten.
    p.start = p.write;
    p.lastAck = Timing_Now();
}

bool RecordReceived(int socket, const char* host, int port, uint32_t sequence)
{
    PeerRecord* peer = nullptr;
    for (PeerRecord& p : s_peers)
        if (p.socket == socket && p.port == port && p.host == host) peer = &p;
    if (!peer) {
        s_peers.push_back(PeerRecord{});
        peer = &s_peers.back();
        peer->host = host;
        peer->port = port;
        peer->socket = socket;
        peer->lastAck = Timing_Now();
    }
    // The whole ring is searched, acknowledged entries included. A repeat is not listed again: the
    // acknowledgement that names it is itself a queued datagram and gets resent.
    for (uint32_t n : peer->ring) {
        if (n != sequence) continue;
        DebugConsole.Output("Already received packet %d from %s:%d\n", int(sequence), host, port);
        return false;
    }
    peer->ring[peer->write] = sequence;
    peer->write = uint8_t((peer->write + 1) % kRing);
    // A full ring is acknowledged at once, so no number is overwritten
    // before it was.
    if (PendingCount(*peer) >= kRing - 1) SendAcks(*peer);
    return true;
}

} // namespace

uint32_t ReliableUdp_Checksum(const uint8_t* data, size_t size) { return Buffer_Crc32Update(0xFFFFFFFFu, data, size); }

int ReliableUdp_Send(int socket, const char* host, int port, const uint8_t* data, int size)
{
    const int r = SendNumbered(socket, host, port, 1, data, size);
    // The send result counts the 12 header bytes, so 17 sent means 5 bytes of payload.
    if (r > 12) return r - 12;
    if (r < 0) return r;
    return -4;
}

bool ReliableUdp_Receive(NetSocket* s, const char* host, int port, const uint8_t* data, int size, const uint8_t** payload,
                         int* payloadSize)
{
    // 0xFF stands in when the datagram is too short to hold a type, which keeps data[4] in bounds.
    const uint8_t type = size >= 8 ? data[4] : 0xFF;
    if (size < 8 || ((type == 1 || type == 2) && size < 12)) {
        DebugConsole.Output("RELY: malformed packet from %s:%d (too short).  discarding!\n", host, port);
        return false;
    }
    if (ReliableUdp_Checksum(data + 4, size_t(size) - 4) != NetRead32(data)) {
        DebugConsole.Output("RELY: crc on incoming packet from %s:%d does not match, discarding!\n", host, port);
        return false;
    }
    switch (type) {
    case 0:
        *payload = data + 8;
        *payloadSize = size - 8;
        return true;
    case 1:
        if (!RecordReceived(s->id, host, port, NetRead32(data + 8))) return false;
        *payload = data + 12;
        *payloadSize = size - 12;
        return true;
    case 2:
        if (RecordReceived(s->id, host, port, NetRead32(data + 8))) {
            for (int at = 12; at + 4 <= size; at += 4) {
                const uint32_t acked = NetRead32(data + at);
                for (auto it = s_pending.begin(); it != s_pending.end(); ++it) {
                    if (it->sequence != acked) continue;
                    s_pending.erase(it);
                    break;
                }
            }
        }
        // False tells Socket_ReceiveDatagram that there is nothing for scripts here, and it moves
        // on to the next datagram.
        return false;
    default:
        DebugConsole.Output("RELY: malformed packet from %s:%d (unknown type).  discarding!\n", host, port);
        return false;
    }
}

void ReliableUdp_AckPass()
{
    const int64_t now = Timing_Now();
    // Times are in microseconds. SendAcks leaves lastAck alone when nothing is pending, so a
    // number from a long quiet peer is acknowledged on the next pass.
    for (PeerRecord& p : s_peers)
        if (float(now - p.lastAck) / 1e6f > 1.0f) SendAcks(p);
}

void ReliableUdp_ResendPass()
{
    const int64_t now = Timing_Now();
    while (!s_pending.empty() && float(now - s_pending.front().sent) / 1e6f > 3.0f) {
        PendingPacket packet = std::move(s_pending.front());
        s_pending.pop_front();
        // A datagram that cannot be sent, for instance because its slot is no longer used, is
        // dropped and the next one tried; the first successful resend ends the pass.
        if (SendDatagram(packet.socket, packet.host.c_str(), packet.port, packet.datagram) < 0) continue;
        packet.sent = now;
        s_pending.push_back(std::move(packet));
        break;
    }
}

void ReliableUdp_Reset()
{
    s_pending.clear();
    s_peers.clear();
}
