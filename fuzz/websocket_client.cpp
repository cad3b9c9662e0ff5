// Fuzz target of what a WebSocket client reads from outside: the first byte
// chooses the reader. 'U': the rest is a URL (parsed, or refused with the
// invalid-URL error); 'A': an upgrade answer's head checked against a key;
// 'F'/'M': bytes from a peer cut into frames and messages (unmasked, as a
// server sends, or masked), under a small message limit. Nothing may read
// past the input, a message never passes the limit, and an ended reader
// stays ended.
#include "Files/Network/WebSocket.h"
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 18)) return 0;
    const uint8_t mode = data[0];
    std::vector<uint8_t> rest(data + 1, data + size);   // exactly the bytes: no NUL after them
    if (mode == 'U') {
        const std::string text(rest.begin(), rest.end());
        WebSocketUrl url;
        try {
            WebSocketUrl_Parse(&url, text.c_str(), 0);
            if (url.host.empty() || url.path.empty() || url.path[0] != '/') std::abort();
        } catch (const std::runtime_error&) {
        }
        return 0;
    }
    if (mode == 'A') {
        WebSocketUpgradeAnswer answer;
        if (WebSocket_ReadUpgradeAnswer(reinterpret_cast<const char*>(rest.data()), rest.size(), "dGhlIHNhbXBsZSBub25jZQ==", &answer)) {
            if (answer.status < 0 || answer.status > 999) std::abort();
            if (answer.upgraded && answer.status != 101) std::abort();
        }
        return 0;
    }
    if (mode != 'F' && mode != 'M') return 0;
    const uint64_t limit = 4096;
    WebSocketReader reader(limit);
    reader.SetExpectMasked(mode == 'M');
    // Fed in pieces of growing size, as a connection delivers them.
    size_t at = 0, piece = 1;
    bool ended = false;
    while (at < rest.size()) {
        const size_t n = std::min(piece, rest.size() - at);
        reader.Feed(rest.data() + at, n);
        at += n;
        piece = piece * 2 + 1;
        for (WebSocketReader::Event e = reader.Next(); e != WebSocketReader::NONE; e = reader.Next()) {
            if (ended) std::abort();
            if (e == WebSocketReader::MESSAGE && reader.Message().size() > limit) std::abort();
            if (e == WebSocketReader::PING && reader.Control().size() > 125) std::abort();
            if (e == WebSocketReader::CLOSE || e == WebSocketReader::TOO_BIG || e == WebSocketReader::BAD_FRAME) ended = true;
        }
    }
    return 0;
}
