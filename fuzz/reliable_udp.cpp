// Fuzz target of the reliable-datagram receive path: the input is a run of
// datagrams, each {u16 length, bytes}, from one of two senders (the low bit
// of the length's first byte), to a reliable socket. Whatever is handed on
// lies inside its datagram after the header; damaged, short and unknown
// datagrams are consumed. With every fourth datagram given a correct
// checksum, sequenced data and acknowledgements get past it too.
#include "Files/Network/Sockets.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16)) return 0;
    NetSocket s;
    Socket_Init(&s, SOCKET_UDP, 4096);
    s.id = 2;
    s.reliable = true;
    size_t at = 0;
    int count = 0;
    while (at + 2 <= size) {
        const size_t length = (size_t(data[at]) | size_t(data[at + 1]) << 8) % 2048;
        const char* host = (data[at] & 1) ? "127.0.0.1" : "fe80::1%2";
        at += 2;
        std::vector<uint8_t> datagram(data + at, data + std::min(size, at + length));
        at += datagram.size();
        if ((++count & 3) == 0 && datagram.size() >= 4) {
            const uint32_t crc = ReliableUdp_Checksum(datagram.data() + 4, datagram.size() - 4);
            for (int i = 0; i < 4; ++i) datagram[size_t(i)] = uint8_t(crc >> (8 * i));
        }
        const uint8_t* payload = nullptr;
        int payloadSize = -1;
        if (ReliableUdp_Receive(&s, host, 7000, datagram.data(), int(datagram.size()), &payload, &payloadSize)) {
            if (payloadSize < 0 || payload < datagram.data() + 8 || payload + payloadSize != datagram.data() + datagram.size()) std::abort();
        }
    }
    ReliableUdp_Reset();
    return 0;
}
