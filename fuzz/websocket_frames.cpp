// Fuzz target of what a WebSocket server reads from a client: the first
// byte chooses the reader. 'R': the rest is an upgrade request, checked as
// the server checks it (an accept value or a reason, never both). 'F': the
// rest is the client's frames, delivered in pieces (sizes seeded by the
// second byte) to Socket_ParseWebSocketFrames of a client of a type-6
// server under a limit of 256 bytes; every message lies in the input or the
// socket's own bytes and never passes the limit. The client's socket is
// not connected: the pongs and closes it would send go nowhere.
#include "Files/Network/Sockets.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 18)) return 0;
    const uint8_t mode = data[0];
    if (mode == 'R') {
        std::vector<uint8_t> rest(data + 1, data + size);
        std::string why;
        const std::string accept = WebSocket_CheckUpgradeRequest(rest.data(), int(rest.size()), &why);
        if (accept.empty() == why.empty()) std::abort();
        if (!accept.empty() && accept.size() != 28) std::abort();
        return 0;
    }
    if (mode != 'F') return 0;
    uint32_t seed = data[1] | 1u;
    std::vector<uint8_t> rest(data + 2, data + size);
    NetServer server;
    server.type = SOCKET_WS;
    NetSocket s;
    Socket_Init(&s, SOCKET_WS, 256);
    s.owner = &server;
    s.state = SOCKSTATE_CONNECTED;
    s.id = 5;
    size_t at = 0;
    while (at < rest.size()) {
        seed = seed * 1103515245u + 12345u;
        const size_t n = std::min<size_t>(1 + (seed >> 16) % 96, rest.size() - at);
        const uint8_t* begin = rest.data() + at;
        const uint8_t* end = begin + n;
        const uint8_t* message;
        int length;
        bool text;
        int count = 0;
        while (Socket_ParseWebSocketFrames(&s, &begin, &end, &message, &length, &text)) {
            if (length < 0 || length > s.limit) std::abort();
            const bool inInput = message >= rest.data() && message + length <= rest.data() + rest.size();
            const bool inWork = message >= s.frameWork.data() && message + length <= s.frameWork.data() + s.frameWork.size();
            const bool assembled = message == s.assembly.data() && size_t(length) == s.assembly.size();
            if (!inInput && !inWork && !assembled) std::abort();
            if (++count > int(rest.size()) + 1) std::abort();
        }
        at += n;
    }
    return 0;
}
