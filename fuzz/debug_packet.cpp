// Fuzz target of the debugger link's reader: a byte stream from the IDE,
// cut into packets by the sockets' reassembly of a debugger client (in
// pieces whose sizes the first byte seeds) and handed to the packet reader,
// replies kept in memory. A packet the reader refuses closes the link: the
// stream starts again from the next piece, as with a new client.
#include "Files/Debug/Debugger.h"
#include "Files/Network/Sockets.h"
#include "Files/Script/Error.h"
#include "Files/StdLib/StdLib.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

size_t s_replyBytes = 0;

void KeepReply(const uint8_t* data, size_t size)
{
    // Every reply is whole: its own length word says how long it is.
    if (size < 8) std::abort();
    const uint32_t length = uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 | uint32_t(data[7]) << 24;
    if (length != size) std::abort();
    s_replyBytes += size;
}

NetSocket* NewClient()
{
    NetSocket* s = Socket_New(SOCKET_TCP, kServerMessageLimit);
    s->debuggerLink = true;
    s->state = SOCKSTATE_CONNECTED;
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 18)) return 0;
    static bool ready = [] {
        Script_SetMainThread();
        Error_Init();
        return true;
    }();
    (void)ready;
    DebuggerState& d = Debugger_State();
    d = DebuggerState();
    d.sink = KeepReply;
    NetSocket* client = NewClient();
    uint32_t seed = data[0] | 1u;
    size_t at = 1;
    while (at < size) {
        seed = seed * 1103515245u + 12345u;
        const size_t n = std::min<size_t>(1 + (seed >> 16) % 512, size - at);
        const uint8_t* begin = data + at;
        const uint8_t* end = begin + n;
        const uint8_t* packet;
        int length;
        while (UnpackTWS(client, &begin, &end, &packet, &length)) {
            if (!ProcessDebugPacket(packet, size_t(length))) {
                Debugger_OnDisconnect();
                Socket_Destroy(client);
                client = NewClient();
                break;
            }
        }
        at += n;
    }
    Socket_Destroy(client);
    d = DebuggerState();
    DS_FreeAll();
    return 0;
}
