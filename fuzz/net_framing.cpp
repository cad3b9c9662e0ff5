// Fuzz target of the framing reader: bytes from a peer cut into messages by
// UnpackTWS. The first byte chooses the socket: bit 0 a datagram socket,
// bit 1 raw, bit 2 a limit of 64 bytes (else 4096); the second seeds the
// sizes of the pieces a stream delivers them in. Every message lies inside
// the input or the socket's own bytes, a framed message never passes the
// limit, and a stream's framed messages never hold more than what came.
#include "Files/Network/Sockets.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 18)) return 0;
    const uint8_t mode = data[0];
    uint32_t seed = data[1] | 1u;
    std::vector<uint8_t> rest(data + 2, data + size);
    NetSocket s;
    Socket_Init(&s, (mode & 1) ? SOCKET_UDP : SOCKET_TCP, (mode & 4) ? 64 : 4096);
    s.raw = (mode & 2) != 0;
    s.id = 3;
    const bool stream = !(mode & 1);
    uint64_t delivered = 0;
    size_t at = 0;
    while (at < rest.size()) {
        seed = seed * 1103515245u + 12345u;
        // A datagram is one piece; a stream comes in pieces of 1..64 bytes.
        const size_t piece = stream ? 1 + (seed >> 16) % 64 : rest.size();
        const size_t n = std::min(piece, rest.size() - at);
        const uint8_t* begin = rest.data() + at;
        const uint8_t* end = begin + n;
        const uint8_t* message;
        int length;
        int count = 0;
        while (UnpackTWS(&s, &begin, &end, &message, &length)) {
            if (length < 0) std::abort();
            if (stream && !s.raw && length > s.limit) std::abort();
            const bool inInput = message >= rest.data() && message + length <= rest.data() + rest.size();
            const bool inWork = message >= s.work.data() && message + length <= s.work.data() + s.work.size();
            if (!inInput && !inWork) std::abort();
            if (stream && !s.raw) delivered += uint64_t(length);
            if (++count > int(rest.size()) + 1) std::abort();
            if (!stream) break;
        }
        at += n;
    }
    if (delivered > rest.size()) std::abort();
    if (s.skip < 0) std::abort();
    return 0;
}
