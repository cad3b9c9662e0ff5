// WebSocket URLs, frames and the upgrade answer: everything of the protocol
// that reads or writes bytes, apart from the connection that carries them.
#include "Files/Network/WebSocket.h"
#include "Files/Network/HttpHeaders.h"
#include "Files/StdLib/StdLib.h"

#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace {
// Never returns, so the parser can call it without a return or else after it.
[[noreturn]] void Invalid(const char* text) { throw std::runtime_error(std::string("Invalid WebSocket URL '") + text + "'"); }

// Folds bytes most significant first: 0x01 0x2C gives 1 * 256 + 44 = 300. The caller must already
// know that this many bytes are present.
uint64_t BigEndian(const uint8_t* p, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

// Cuts the list at commas, trims blanks and compares whole items without regard to case, so
// "keep-alive, Upgrade" holds "upgrade" but "upgrades" does not.
bool HasToken(const std::string& list, const char* token)
{
    const size_t n = std::strlen(token);
    size_t at = 0;
    // The last item sets end to the list's size, so the step past it makes at larger than the size
    // and ends the loop.
    while (at <= list.size()) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        size_t a = at, b = end;
        while (a < b && (list[a] == ' ' || list[a] == '\t')) ++a;
        while (b > a && (list[b - 1] == ' ' || list[b - 1] == '\t')) --b;
        if (b - a == n && strncasecmp(list.c_str() + a, token, n) == 0) return true;
        at = end + 1;
    }
    return false;
}
} // namespace

// Fills a local value and copies it out last, so a throw leaves the caller's url untouched. A null
// text counts as empty and fails on the empty host.
void WebSocketUrl_Parse(WebSocketUrl* url, const char* text, int defaultScheme)
{
    const std::string s = text ? text : "";
    size_t at = 0;
    int scheme = defaultScheme;
    if (s.size() >= 3) {
        size_t n = std::string::npos;
        for (size_t i = 0; i + 3 <= s.size(); ++i) {
            if (s[i] == ':' && s[i + 1] == '/' && s[i + 2] == '/') {
                n = i;
                break;
            }
        }
        if (n != std::string::npos) {
            const std::string name = s.substr(0, n);
            if (name == "ws") scheme = 0;
            else if (name == "wss") scheme = 1;
            else Invalid(s.c_str());
            // Skips the colon and then every slash after it, so extra slashes before the host do
            // no harm.
            at = n + 1;
            while (at < s.size() && s[at] == '/') ++at;
        }
    }
    WebSocketUrl out;
    out.scheme = scheme;
    // Brackets keep the colons of an IPv6 address from being taken for the port: "[::1]:8080"
    // gives host "::1" and leaves at on the last colon.
    if (at < s.size() && s[at] == '[' && s.find(']', at) != std::string::npos) {
        const size_t close = s.find(']', at);
        out.host = s.substr(at + 1, close - at - 1);
        out.bracketed = true;
        at = close + 1;
    } else {
        size_t end = at;
        while (end < s.size() && s[end] != ':' && s[end] != '/') ++end;
        out.host = s.substr(at, end - at);
        at = end;
    }
    if (out.host.empty()) Invalid(s.c_str());
    out.port = scheme == 1 ? 443 : 80;
    if (at < s.size() && s[at] == ':') {
        ++at;
        size_t end = at;
        uint32_t port = 0;
        while (end < s.size() && s[end] >= '0' && s[end] <= '9') {
            port = port * 10 + uint32_t(s[end] - '0');
            // Tested after every digit, so port is at most 65535 before the next multiplication
            // and cannot overflow however many digits follow.
            if (port > 65535) Invalid(s.c_str());
            ++end;
        }
        if (end == at) Invalid(s.c_str());
        out.port = uint16_t(port);
        at = end;
    }
    if (at >= s.size()) {
        out.path = "/";
    } else {
        // After the host and port only a path may follow: "host:80x" stops at the x and is
        // refused.
        if (s[at] != '/') Invalid(s.c_str());
        out.path = s.substr(at);
    }
    *url = out;
}

// Returns 1 for a complete header, 0 when more bytes are needed and -1 for a malformed one. Only 1
// writes to out, and it says nothing about whether the payload has arrived.
int WebSocket_ReadFrameHeader(const uint8_t* data, size_t size, WebSocketFrameHeader* out)
{
    if (size < 2) return 0;
    WebSocketFrameHeader h;
    h.fin = (data[0] & 0x80) != 0;
    // The three reserved bits belong to extensions, and this reader handles none.
    if (data[0] & 0x70) return -1;
    h.opcode = data[0] & 0x0F;
    const uint8_t op = h.opcode;
    if (op != WS_CONTINUATION && op != WS_TEXT && op != WS_BINARY && op != WS_CLOSE && op != WS_PING && op != WS_PONG) return -1;
    h.masked = (data[1] & 0x80) != 0;
    const uint8_t short_ = data[1] & 0x7F;
    size_t at = 2;
    if (short_ == 126) {
        if (size < 4) return 0;
        h.length = BigEndian(data + 2, 2);
        // A length must use its shortest form: 100 sent in the 16-bit form is refused, as is 65535
        // in the 64-bit form below.
        if (h.length < 126) return -1;
        at = 4;
    } else if (short_ == 127) {
        if (size < 10) return 0;
        h.length = BigEndian(data + 2, 8);
        // With the top bit refused, the length also fits a signed 64-bit integer, which the
        // server's parser relies on when it casts.
        if (h.length >> 63) return -1;
        if (h.length < 65536) return -1;
        at = 10;
    } else {
        h.length = short_;
    }
    // Control frames may not be fragmented or exceed 125 bytes. The server's fixed pong buffer
    // depends on this bound.
    if (op >= WS_CLOSE && (!h.fin || h.length > 125)) return -1;
    if (h.masked) {
        if (size < at + 4) return 0;
        std::memcpy(h.mask, data + at, 4);
        at += 4;
    }
    // Counts the mask key too, so the payload starts exactly this far into the frame.
    h.headerSize = at;
    *out = h;
    return 1;
}

// Writes one unfragmented frame, masked when maskKey is given. capacity carries the buffer size in
// and the frame size out; if the buffer is too small, nothing is written and capacity tells the
// size needed.
bool WebSocket_WriteFrame(uint8_t* out, size_t* capacity, const uint8_t* payload, size_t length, const uint8_t* maskKey,
                          uint8_t opcode)
{
    // A masked payload of 200 bytes takes 4 + 4 header bytes, 208 in all.
    const size_t header = (length <= 125 ? 2 : length <= 65535 ? 4 : 10) + (maskKey ? 4 : 0);
    if (*capacity < header + length) {
        *capacity = header + length;
        return false;
    }
    out[0] = uint8_t(0x80 | (opcode & 0x0F));
    const uint8_t maskBit = maskKey ? 0x80 : 0;
    size_t at;
    if (length <= 125) {
        out[1] = uint8_t(maskBit | length);
        at = 2;
    } else if (length <= 65535) {
        out[1] = maskBit | 126;
        out[2] = uint8_t(length >> 8);
        out[3] = uint8_t(length);
        at = 4;
    } else {
        out[1] = maskBit | 127;
        // Shifts run from 56 down to 0, which puts the most significant byte first.
        for (int i = 0; i < 8; ++i) out[2 + i] = uint8_t(uint64_t(length) >> (56 - 8 * i));
        at = 10;
    }
    if (maskKey) {
        std::memcpy(out + at, maskKey, 4);
        at += 4;
        // The four key bytes repeat over the payload. XOR with the same key undoes itself, so
        // readers unmask with the same loop.
        for (size_t i = 0; i < length; ++i) out[at + i] = payload[i] ^ maskKey[i & 3];
    } else if (length > 0) {
        std::memcpy(out + at, payload, length);
    }
    *capacity = header + length;
    return true;
}

// Gives the value a server must return for a client's key: base64 of the SHA-1 of the key and the
// protocol's fixed GUID. The 20 digest bytes become 28 characters, which fit text with a
// terminator. Failure gives an empty string.
std::string WebSocket_AcceptFor(const std::string& key)
{
    const std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    CDigest sha(CDigest::SHA1);
    sha.Update(joined.data(), joined.size());
    uint8_t digest[20];
    if (sha.Final(digest) != 20) return {};
    char text[32];
    if (base64_encode(digest, sizeof digest, text, sizeof text) < 0) return {};
    return text;
}

// False means only that the status line could not be read. A refusal such as 404 still returns
// true, so callers must look at upgraded as well.
bool WebSocket_ReadUpgradeAnswer(const char* head, size_t length, const std::string& key, WebSocketUpgradeAnswer* answer)
{
    *answer = WebSocketUpgradeAnswer{};
    size_t lineEnd = 0;
    while (lineEnd < length && head[lineEnd] != '\r' && head[lineEnd] != '\n') ++lineEnd;
    const std::string status(head, lineEnd);
    // "HTTP/1.1 101 Switching Protocols"
    if (status.size() < 12 || status.compare(0, 5, "HTTP/") != 0) return false;
    const size_t space = status.find(' ');
    // Three characters must follow the space: in "HTTP/1.1 101" the space is at 8, and 8 + 4
    // equals the length of 12.
    if (space == std::string::npos || space + 4 > status.size()) return false;
    int code = 0;
    for (size_t i = space + 1; i < space + 4; ++i) {
        if (status[i] < '0' || status[i] > '9') return false;
        code = code * 10 + (status[i] - '0');
    }
    answer->status = code;
    std::string upgrade, connection, accept;
    bool haveAccept = false;
    // For a repeated header the first non-empty value counts, but the first accept header counts
    // even when empty.
    for (const HttpHeaderField& f : HttpHeaders_Parse(head + lineEnd, length - lineEnd)) {
        const char* k = f.key.c_str();
        if (strcasecmp(k, "Upgrade") == 0 && upgrade.empty()) upgrade = f.value;
        else if (strcasecmp(k, "Connection") == 0 && connection.empty()) connection = f.value;
        else if (strcasecmp(k, "Sec-WebSocket-Accept") == 0 && !haveAccept) {
            accept = f.value;
            haveAccept = true;
        } else if (strcasecmp(k, "Sec-WebSocket-Protocol") == 0 && answer->protocol.empty()) {
            answer->protocol = f.value;
        } else if (strcasecmp(k, "Content-Length") == 0 && answer->contentLength < 0) {
            int64_t n = 0;
            bool digits = !f.value.empty();
            for (char c : f.value) {
                // Stops before n * 10 + 9 could overflow. A value that is not a plain number is
                // ignored and contentLength stays negative.
                if (c < '0' || c > '9' || n > (INT64_MAX - 9) / 10) {
                    digits = false;
                    break;
                }
                n = n * 10 + (c - '0');
            }
            if (digits) answer->contentLength = n;
        }
    }
    while (!accept.empty() && (accept.back() == ' ' || accept.back() == '\t')) accept.pop_back();
    // For other codes the upgrade flags keep their defaults, while status, protocol and
    // contentLength are already filled.
    if (code != 101) return true;
    answer->acceptMissing = !haveAccept;
    // Base64 distinguishes case, so this comparison is exact, unlike those of the header names.
    answer->acceptWrong = haveAccept && accept != WebSocket_AcceptFor(key);
    answer->upgraded = strcasecmp(upgrade.c_str(), "websocket") == 0 && HasToken(connection, "upgrade") && haveAccept &&
                       !answer->acceptWrong;
    return true;
}

void WebSocketReader::Feed(const uint8_t* data, size_t size)
{
    if (m_ended || size == 0) return;
    // Consumed bytes are erased only once they make up at least half the buffer: with 600 of 1000
    // consumed, 400 move. This keeps small frames from shifting the buffer each time.
    if (m_begin > 0 && m_begin * 2 >= m_pending.size()) {
        m_pending.erase(m_pending.begin(), m_pending.begin() + long(m_begin));
        m_begin = 0;
    }
    m_pending.insert(m_pending.end(), data, data + size);
}

// Handles buffered frames until one yields an event, so callers repeat it until NONE. BAD_FRAME,
// TOO_BIG and CLOSE end the reader for good.
WebSocketReader::Event WebSocketReader::Next()
{
    // The message is cleared only now, so it stays readable between its MESSAGE event and this
    // call.
    if (m_deliverNext) {
        m_message.clear();
        m_deliverNext = false;
    }
    while (!m_ended) {
        const uint8_t* p = m_pending.data() + m_begin;
        const size_t have = m_pending.size() - m_begin;
        WebSocketFrameHeader h;
        const int r = WebSocket_ReadFrameHeader(p, have, &h);
        if (r == 0) return NONE;
        if (r < 0 || h.masked != m_expectMasked) {
            m_ended = true;
            return BAD_FRAME;
        }
        const bool data = h.opcode < WS_CLOSE;
        if (data) {
            // A continuation needs an open message, and a new text or binary frame needs none
            // open. Control frames skip this test and may come between fragments.
            if ((h.opcode == WS_CONTINUATION) != m_inMessage) {
                m_ended = true;
                return BAD_FRAME;
            }
            // Judged from the header alone, before the payload is awaited: 600 bytes held plus a
            // frame of 500 breaks a limit of 1000 at once.
            if (uint64_t(m_message.size()) + h.length > m_limit) {
                m_refusedSize = uint64_t(m_message.size()) + h.length;
                m_ended = true;
                return TOO_BIG;
            }
        }
        // Nothing is consumed yet, so the next call reads the same header again with more bytes
        // behind it.
        if (have - h.headerSize < h.length) return NONE;
        const uint8_t* payload = p + h.headerSize;
        const size_t n = size_t(h.length);
        // A separate buffer for control payloads keeps a ping between two fragments out of the
        // message.
        std::vector<uint8_t>& target = data ? m_message : m_control;
        if (!data) target.clear();
        const size_t start = target.size();
        target.insert(target.end(), payload, payload + n);
        if (h.masked)
            for (size_t i = 0; i < n; ++i) target[start + i] ^= h.mask[i & 3];
        m_begin += h.headerSize + n;
        if (data) {
            if (h.opcode != WS_CONTINUATION) {
                // Only the first fragment carries the type; continuations keep it.
                m_messageText = h.opcode == WS_TEXT;
                m_inMessage = true;
            }
            if (!h.fin) continue;
            m_inMessage = false;
            m_deliverNext = true;
            return MESSAGE;
        }
        if (h.opcode == WS_PING) return PING;
        if (h.opcode == WS_PONG) continue;
        // Bytes 0x03 0xE8 give 1000. 1005 is the protocol's code for a close that carried none.
        m_closeCode = m_control.size() >= 2 ? int(m_control[0]) << 8 | m_control[1] : 1005;
        m_ended = true;
        return CLOSE;
    }
    return NONE;
}
