// The WebSocket client behind ws and wss sockets, and the RFC 6455 framing
// it shares with the server side of a WebSocket connection.
//
// libcurl connects (name resolution, proxies, TLS verified as for HTTP) in
// connect-only mode; the upgrade handshake and the frames above it are ours.
// One thread per client connects, writes the send queue in order, answers
// pings and cuts the bytes it reads into messages; the socket code on the
// main thread polls the connection, queues sends and takes whole messages.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <atomic>
#include <vector>

// ---------------------------------------------------------------------------
// URLs: "ws://host[:port][/path]", "wss://...", or without a scheme (the
// socket's default); an IPv6 literal is written inside [ ].
struct WebSocketUrl {
    int scheme = 0;          // 0 ws, 1 wss
    std::string host;
    bool bracketed = false;
    uint16_t port = 80;
    std::string path = "/";
};
// Throws std::runtime_error "Invalid WebSocket URL '<text>'" for a bad URL.
void WebSocketUrl_Parse(WebSocketUrl* url, const char* text, int defaultScheme);

// ---------------------------------------------------------------------------
// Frames.
enum WebSocketOpcode : uint8_t {
    WS_CONTINUATION = 0x0,
    WS_TEXT = 0x1,
    WS_BINARY = 0x2,
    WS_CLOSE = 0x8,
    WS_PING = 0x9,
    WS_PONG = 0xA,
};

struct WebSocketFrameHeader {
    bool fin = false;
    uint8_t opcode = 0;
    bool masked = false;
    uint8_t mask[4] = {0, 0, 0, 0};
    uint64_t length = 0;
    size_t headerSize = 0;
};
// Reads a frame header from the front of data: 1 with *out filled, 0 when
// more bytes are needed, -1 for a header no peer may send (reserved bits,
// an unknown opcode, a control frame that is fragmented or longer than 125
// bytes, a 64-bit length with its top bit set, or a length not in its
// shortest form).
int WebSocket_ReadFrameHeader(const uint8_t* data, size_t size, WebSocketFrameHeader* out);

// Writes one final frame of the opcode: a 2-, 4- or 10-byte header (payload
// up to 125, up to 65535, longer), masked with maskKey when given (client
// frames), then the payload. False, with the size needed in *capacity, when
// the output is too small; otherwise *capacity becomes the frame's size.
bool WebSocket_WriteFrame(uint8_t* out, size_t* capacity, const uint8_t* payload, size_t length, const uint8_t* maskKey,
                          uint8_t opcode);
// The same for data messages (text or binary).
inline bool WebSocket_WriteDataFrame(uint8_t* out, size_t* capacity, const uint8_t* payload, size_t length,
                                     const uint8_t* maskKey, bool isText)
{
    return WebSocket_WriteFrame(out, capacity, payload, length, maskKey, isText ? WS_TEXT : WS_BINARY);
}

// ---------------------------------------------------------------------------
// The upgrade handshake.

// Sec-WebSocket-Accept for a key: base64 of the SHA-1 of the key and the
// protocol's GUID.
std::string WebSocket_AcceptFor(const std::string& key);

// A response head (through its empty line) read: the status code, and for a
// 101 whether the upgrade is complete (Upgrade, Connection and a
// Sec-WebSocket-Accept matching the key) and the sub-protocol the server
// chose. False when the head is not an HTTP response.
struct WebSocketUpgradeAnswer {
    int status = 0;
    bool upgraded = false;        // 101 with the right headers and accept value
    bool acceptMissing = false;
    bool acceptWrong = false;
    int64_t contentLength = -1;   // of a refusal's body; -1 not given
    std::string protocol;
};
bool WebSocket_ReadUpgradeAnswer(const char* head, size_t length, const std::string& key, WebSocketUpgradeAnswer* answer);

// ---------------------------------------------------------------------------
// Cuts a peer's bytes into messages, bounded: a message over the limit, a
// protocol error or a close ends the reading.
class WebSocketReader {
public:
    enum Event {
        NONE,          // nothing more yet: feed more bytes
        MESSAGE,       // Message() is whole
        PING,          // Control() is the ping's payload: answer with a pong
        CLOSE,         // the peer closed; CloseCode() is its code (1005 none)
        TOO_BIG,       // a message over the limit
        BAD_FRAME,     // a protocol error
    };
    explicit WebSocketReader(uint64_t messageLimit) : m_limit(messageLimit) {}
    // Adds bytes; then call Next until it gives NONE.
    void Feed(const uint8_t* data, size_t size);
    Event Next();
    const std::vector<uint8_t>& Message() const { return m_message; }
    bool MessageIsText() const { return m_messageText; }
    const std::vector<uint8_t>& Control() const { return m_control; }
    int CloseCode() const { return m_closeCode; }
    // After TOO_BIG: the size the message had reached with the refused frame.
    uint64_t RefusedSize() const { return m_refusedSize; }
    // Frames from a server are not masked; a masked one is an error unless
    // allowed (the server side reads masked client frames).
    void SetExpectMasked(bool masked) { m_expectMasked = masked; }

private:
    uint64_t m_limit;
    std::vector<uint8_t> m_pending;     // bytes not yet cut into frames
    size_t m_begin = 0;
    std::vector<uint8_t> m_message;     // the message being assembled (then whole)
    bool m_messageText = false;
    bool m_inMessage = false;
    bool m_deliverNext = false;         // m_message was handed out: empty it first
    std::vector<uint8_t> m_control;
    int m_closeCode = 1005;
    uint64_t m_refusedSize = 0;
    bool m_expectMasked = false;
    bool m_ended = false;
};

// ---------------------------------------------------------------------------
// The client. Every method is for the main thread; the client's own thread
// does the talking.
class WebSocketStream {
public:
    virtual ~WebSocketStream() = default;
    virtual int PollConnect() = 0;
    virtual int WaitConnect(int milliseconds) = 0;
    virtual bool Send(const uint8_t* data, size_t length, bool isText) = 0;
    virtual bool Receive(const uint8_t** data, size_t* length, bool* isText) = 0;
    virtual bool IsClosed() = 0;
};

// The largest message a client takes (the socket's size limit).
constexpr uint64_t kWebSocketMessageLimit = uint64_t(64) << 20;
// What a refused upgrade may bring: its head, and its body (logged).
constexpr size_t kWebSocketHeadLimit = 16 << 10;
constexpr size_t kWebSocketRefusalBodyLimit = 64 << 10;

class WebSocketClient final : public WebSocketStream {
public:
    // Starts connecting at once. protocol may be null.
    WebSocketClient(int socketId, const WebSocketUrl& url, const char* protocol);
    // Waits for the thread to end: a client is freed only after that.
    ~WebSocketClient() override;
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    // 1 connected, 2 failed, 0 still connecting.
    int PollConnect() override;
    // The same after waiting at most that long (negative: no limit).
    int WaitConnect(int milliseconds) override;
    // Queues a message for the thread; false when not connected or closed.
    bool Send(const uint8_t* data, size_t length, bool isText) override;
    // Hands out the oldest whole message; the bytes stay valid until the
    // next call.
    bool Receive(const uint8_t** data, size_t* length, bool* isText) override;
    // The server closed the connection (or it broke).
    bool IsClosed() override;
    // The sub-protocol the server chose ("" none).
    std::string Protocol();

private:
    struct Message {
        std::vector<uint8_t> bytes;
        bool isText;
    };
    void Run();
    bool Connect();
    void Talk();
    bool SendAll(const uint8_t* data, size_t size);
    bool SendFrame(const uint8_t* payload, size_t length, uint8_t opcode);
    void Fail();
    void Lose();
    void Signal();

    const int m_socketId;
    const WebSocketUrl m_url;
    const std::string m_protocolAsked;
    std::mutex m_stateLock;
    std::condition_variable m_stateChanged;
    bool m_connected = false;
    bool m_failed = false;
    std::string m_protocol;
    std::recursive_mutex m_receiveLock;
    std::deque<Message> m_received;
    std::vector<uint8_t> m_handedOut;
    bool m_lost = false;
    std::recursive_mutex m_sendLock;
    std::deque<Message> m_sendQueue;
    std::atomic<bool> m_stopping{false};
    int m_wake = -1;                 // eventfd: a send was queued, or stop
    void* m_easy = nullptr;
    std::vector<uint8_t> m_early;    // frame bytes that came with the upgrade answer
    std::atomic<bool> m_ended{false};
    std::thread m_thread;
};
