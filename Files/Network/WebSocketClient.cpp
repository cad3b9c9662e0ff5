// The WebSocket client: one thread per client. libcurl connects in
// connect-only mode (resolution, proxies, TLS verified against the trust
// store); the thread then writes the upgrade request, reads the answer
// (bounded), and from then on waits on the connection and an eventfd:
// queued messages go out in order as masked frames, pings are answered,
// and the bytes read are cut into whole messages for the main thread.
#include "Files/Network/WebSocket.h"
#include "Files/Network/Curl.h"
#include "Files/Host/Host.h"
#include "Files/StdLib/StdLib.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// The most bytes Talk takes in one read. It doesn't limit a message: WebSocketReader assembles
// those that span several reads.
constexpr size_t kReadChunk = 16384;

// Fills the whole buffer: getrandom may give fewer bytes than asked or be interrupted, so the loop
// goes on from what it has until n bytes are there.
void RandomBytes(uint8_t* out, size_t n)
{
    size_t got = 0;
    while (got < n) {
        const ssize_t r = getrandom(out + got, n - got, 0);
        if (r <= 0) continue;
        got += size_t(r);
    }
}

// Progress callback of libcurl, given m_stopping as its data. A nonzero result makes easyPerform
// give up, so the destructor need not sit out a slow connect.
int StopRequested(void* client, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<std::atomic<bool>*>(client)->load() ? 1 : 0;
}

// The connection's socket, or -1.
int ActiveSocket(CURL* easy)
{
    // The descriptor is only for poll and still belongs to libcurl. Bytes go through easySend and
    // easyRecv, which apply TLS on a wss connection.
    curl_socket_t fd = CURL_SOCKET_BAD;
    if (Curl_Calls().easyGetinfo(easy, CURLINFO_ACTIVESOCKET, &fd) != CURLE_OK) return -1;
    return fd == CURL_SOCKET_BAD ? -1 : int(fd);
}

} // namespace

WebSocketClient::WebSocketClient(int socketId, const WebSocketUrl& url, const char* protocol)
    : m_socketId(socketId), m_url(url), m_protocolAsked(protocol ? protocol : "")
{
    // Nonblocking, so neither the write in Signal nor the draining read in Talk can stall its
    // thread.
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wake < 0) {
        DebugConsole.Output("Socket(%d): Error opening WebSocket connection (error code %u)\n", m_socketId, unsigned(errno));
        // No thread exists yet, so the failure is recorded here: PollConnect then gives 2, and the
        // destructor finds nothing to join.
        Fail();
        m_ended.store(true);
        return;
    }
    // std::thread throws when the system can't start another thread. Caught here, that becomes a
    // failed connection like any other.
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
        DebugConsole.Output("Socket(%d): Error opening WebSocket connection (error code %u)\n%s\n", m_socketId, unsigned(e.code().value()),
                            e.what());
        Fail();
        m_ended.store(true);
    }
}

WebSocketClient::~WebSocketClient()
{
    // The order matters. The flag is set before the signal, so a thread woken from Talk's poll
    // sees it, and the eventfd is closed only after the join because the thread polls it. The
    // signal doesn't cut short the polls in SendAll and Connect; those end by their own timeouts,
    // 100 ms or, for a refusal's body, 2 seconds.
    m_stopping.store(true);
    Signal();
    if (m_thread.joinable()) m_thread.join();
    if (m_wake >= 0) close(m_wake);
}

// Adds one to the eventfd's counter, which keeps the wake-up even when the thread isn't waiting
// yet. Several signals merge into one, which is enough because Talk empties the whole send queue
// on each pass.
void WebSocketClient::Signal()
{
    if (m_wake < 0) return;
    const uint64_t one = 1;
    (void)!write(m_wake, &one, sizeof one);
}

// Sets the flag under the lock WaitConnect waits with, so a waiter can't miss the change between
// its test and its sleep.
void WebSocketClient::Fail()
{
    std::lock_guard<std::mutex> hold(m_stateLock);
    m_failed = true;
    m_stateChanged.notify_all();
}

// Marks the connection as gone and logs it the first time only. Messages already in m_received
// stay there and can still be taken.
void WebSocketClient::Lose()
{
    std::lock_guard<std::recursive_mutex> hold(m_receiveLock);
    if (!m_lost) DebugConsole.Output("Socket(%d) - Lost connection to %s\n", m_socketId, m_url.host.c_str());
    m_lost = true;
}

// Stays 1 after a connection that once stood is lost; that loss shows in IsClosed.
int WebSocketClient::PollConnect()
{
    std::lock_guard<std::mutex> hold(m_stateLock);
    return m_connected ? 1 : m_failed ? 2 : 0;
}

int WebSocketClient::WaitConnect(int milliseconds)
{
    std::unique_lock<std::mutex> hold(m_stateLock);
    // Tested again after each wake-up, so a spurious one doesn't end the wait early. When the time
    // runs out with neither flag set, the result is 0.
    auto done = [this] { return m_connected || m_failed; };
    if (milliseconds < 0) m_stateChanged.wait(hold, done);
    else m_stateChanged.wait_for(hold, std::chrono::milliseconds(milliseconds), done);
    return m_connected ? 1 : m_failed ? 2 : 0;
}

// True means queued, not sent: a connection that breaks later still loses the message. The three
// locks are taken one after another and never nested, so no lock order has to be kept here.
bool WebSocketClient::Send(const uint8_t* data, size_t length, bool isText)
{
    bool connected;
    {
        std::lock_guard<std::mutex> hold(m_stateLock);
        connected = m_connected;
    }
    {
        std::lock_guard<std::recursive_mutex> hold(m_receiveLock);
        if (m_lost) {
            DebugConsole.Output("Attempted to send packet on closed WebSocket\n");
            connected = false;
        }
    }
    if (!connected) return false;
    {
        std::lock_guard<std::recursive_mutex> hold(m_sendLock);
        // Copies the bytes, so the caller may reuse its buffer as soon as this returns.
        m_sendQueue.push_back(Message{std::vector<uint8_t>(data, data + length), isText});
    }
    Signal();
    return true;
}

// Moves the oldest message into m_handedOut, which keeps the bytes alive after the queue entry is
// popped. An empty message still gives true, with length 0. On false the outputs are left as they
// were.
bool WebSocketClient::Receive(const uint8_t** data, size_t* length, bool* isText)
{
    std::lock_guard<std::recursive_mutex> hold(m_receiveLock);
    if (m_received.empty()) return false;
    m_handedOut = std::move(m_received.front().bytes);
    *isText = m_received.front().isText;
    m_received.pop_front();
    *data = m_handedOut.data();
    *length = m_handedOut.size();
    return true;
}

// Can be true while whole messages still wait, so a caller that wants them all goes on with
// Receive until it gives false.
bool WebSocketClient::IsClosed()
{
    std::lock_guard<std::recursive_mutex> hold(m_receiveLock);
    return m_lost;
}

std::string WebSocketClient::Protocol()
{
    // Connect sets the protocol and m_connected under this same lock, so once PollConnect gives 1
    // the answer here is final.
    std::lock_guard<std::mutex> hold(m_stateLock);
    return m_protocol;
}

// Writes every byte, waiting for room as needed; false when the connection
// broke or the client is going.
bool WebSocketClient::SendAll(const uint8_t* data, size_t size)
{
    const CurlCalls& c = Curl_Calls();
    CURL* easy = static_cast<CURL*>(m_easy);
    size_t done = 0;
    while (done < size) {
        if (m_stopping.load()) return false;
        size_t n = 0;
        const CURLcode code = c.easySend(easy, data + done, size - done, &n);
        // easySend may take only part of the bytes; n says how many, and the next turn goes on
        // behind them. CURLE_AGAIN means the connection has no room now.
        if (code == CURLE_AGAIN) {
            pollfd p{ActiveSocket(easy), POLLOUT, 0};
            if (p.fd < 0) return false;
            // Waits at most 100 ms, so that m_stopping is looked at again even when the peer never
            // makes room.
            poll(&p, 1, 100);
            continue;
        }
        if (code != CURLE_OK) return false;
        done += n;
    }
    return true;
}

// Builds a masked frame and sends it whole. It runs only on the client's thread, so data, pong and
// close frames can't mix their bytes.
bool WebSocketClient::SendFrame(const uint8_t* payload, size_t length, uint8_t opcode)
{
    // A new mask for each frame, as RFC 6455 asks of clients.
    uint8_t mask[4];
    RandomBytes(mask, sizeof mask);
    size_t capacity = 0;
    // With no room given, this call only reports the size needed. A 200-byte payload takes a
    // 4-byte header, a 4-byte mask and the payload: 208 bytes.
    WebSocket_WriteFrame(nullptr, &capacity, payload, length, mask, opcode);
    std::vector<uint8_t> frame(capacity);
    WebSocket_WriteFrame(frame.data(), &capacity, payload, length, mask, opcode);
    return SendAll(frame.data(), frame.size());
}

// Connects, sends the upgrade request and reads its answer. True when the
// connection is a WebSocket.
bool WebSocketClient::Connect()
{
    const CurlCalls& c = Curl_Calls();
    if (!c.ready) {
        DebugConsole.Output("Socket(%d): Error opening WinHTTP session (error code %u)\n%s\n", m_socketId, unsigned(CURLE_FAILED_INIT),
                            c.error.c_str());
        return false;
    }
    CURL* easy = c.easyInit();
    if (!easy) {
        DebugConsole.Output("Socket(%d): Error opening WinHTTP session (error code %u)\n", m_socketId, unsigned(CURLE_FAILED_INIT));
        return false;
    }
    // Stored before anything else can fail, so Run frees the handle whichever way Connect ends.
    m_easy = easy;
    const std::string host = m_url.bracketed ? "[" + m_url.host + "]" : m_url.host;
    // libcurl only opens the connection, so ws becomes http and wss becomes https, which brings
    // TLS. The real path goes into the upgrade request below.
    const std::string target = std::string(m_url.scheme == 1 ? "https://" : "http://") + host + ":" + std::to_string(m_url.port) + "/";
    char reason[CURL_ERROR_SIZE] = {};
    c.easySetopt(easy, CURLOPT_URL, target.c_str());
    c.easySetopt(easy, CURLOPT_CONNECT_ONLY, 1L);
    // Keeps libcurl from using signals for timeouts, which don't suit a program with several
    // threads.
    c.easySetopt(easy, CURLOPT_NOSIGNAL, 1L);
    c.easySetopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    c.easySetopt(easy, CURLOPT_ERRORBUFFER, reason);
    // libcurl calls the progress callback only when this is off.
    c.easySetopt(easy, CURLOPT_NOPROGRESS, 0L);
    c.easySetopt(easy, CURLOPT_XFERINFOFUNCTION, StopRequested);
    c.easySetopt(easy, CURLOPT_XFERINFODATA, &m_stopping);
    Curl_SetTrust(easy);
    const CURLcode code = c.easyPerform(easy);
    if (code != CURLE_OK) {
        DebugConsole.Output("Socket(%d): WebSocket connection failed (error code %u)\n%s\n", m_socketId, unsigned(code),
                            reason[0] ? reason : c.easyStrerror(code));
        return false;
    }
    // 16 random bytes become 24 base64 characters, which fit in key. The server's accept value is
    // checked against this key later.
    uint8_t nonce[16];
    RandomBytes(nonce, sizeof nonce);
    char key[32];
    base64_encode(nonce, sizeof nonce, key, sizeof key);
    // The Host header leaves out the scheme's own port: wss on 443 sends just the host, wss on
    // 8443 adds ":8443".
    const bool defaultPort = m_url.port == (m_url.scheme == 1 ? 443 : 80);
    std::string request = "GET " + m_url.path + " HTTP/1.1\r\nHost: " + host + (defaultPort ? "" : ":" + std::to_string(m_url.port)) +
                          "\r\nUser-Agent: Tarnwick\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                          "\r\nSec-WebSocket-Version: 13\r\n";
    // A sub-protocol with a line break in it would end the request early.
    if (!m_protocolAsked.empty() && m_protocolAsked.find_first_of("\r\n") == std::string::npos)
        request += "Sec-WebSocket-Protocol: " + m_protocolAsked + "\r\n";
    request += "\r\n";
    if (!SendAll(reinterpret_cast<const uint8_t*>(request.data()), request.size())) {
        DebugConsole.Output("Socket(%d): WebSocket connection failed (error code %u)\n", m_socketId, unsigned(CURLE_SEND_ERROR));
        return false;
    }
    // The answer's head, up to its empty line.
    std::string head;
    size_t end = std::string::npos;
    char chunk[4096];
    while (end == std::string::npos) {
        if (m_stopping.load()) return false;
        size_t n = 0;
        const CURLcode r = c.easyRecv(easy, chunk, sizeof chunk, &n);
        if (r == CURLE_AGAIN) {
            pollfd p{ActiveSocket(easy), POLLIN, 0};
            if (p.fd < 0) return false;
            poll(&p, 1, 100);
            continue;
        }
        // CURLE_OK with no bytes means the peer closed before its answer was complete.
        if (r != CURLE_OK || n == 0) {
            DebugConsole.Output("Socket(%d): Bad response (error code %u)\n", m_socketId, unsigned(r == CURLE_OK ? CURLE_GOT_NOTHING : r));
            return false;
        }
        head.append(chunk, n);
        // Searches the whole head again, so an empty line split between two reads is still found.
        end = head.find("\r\n\r\n");
        if (end == std::string::npos && head.size() > kWebSocketHeadLimit) {
            DebugConsole.Output("Socket(%d): Bad response (error code %u)\nthe answer's head is over %zu bytes\n", m_socketId,
                                unsigned(CURLE_RECV_ERROR), kWebSocketHeadLimit);
            return false;
        }
    }
    // The check in the loop covers only a head without its end. With 16000 bytes held, a read that
    // ends the head at 17000 leaves the loop normally and is refused here, as the limit is 16384.
    if (end + 4 > kWebSocketHeadLimit) {
        DebugConsole.Output("Socket(%d): Bad response (error code %u)\nthe answer's head is over %zu bytes\n", m_socketId,
                            unsigned(CURLE_RECV_ERROR), kWebSocketHeadLimit);
        return false;
    }
    WebSocketUpgradeAnswer answer;
    if (!WebSocket_ReadUpgradeAnswer(head.data(), end + 4, key, &answer)) {
        DebugConsole.Output("Socket(%d): Error getting response status code (error code %u)\n", m_socketId, unsigned(CURLE_WEIRD_SERVER_REPLY));
        return false;
    }
    // Bytes behind the head: the start of a refusal's body, or the first frames after an accepted
    // upgrade.
    std::string rest = head.substr(end + 4);
    if (answer.status != 101) {
        DebugConsole.Output("Socket(%d): Bad HTTP response code from server (%u)\n", m_socketId, unsigned(answer.status));
        // The refusal's body, as far as it is announced (else to the close),
        // bounded.
        const size_t want = answer.contentLength >= 0 ? size_t(std::min<int64_t>(answer.contentLength, int64_t(kWebSocketRefusalBodyLimit)))
                                                      : kWebSocketRefusalBodyLimit;
        while (rest.size() < want && !m_stopping.load()) {
            size_t n = 0;
            const CURLcode r = c.easyRecv(easy, chunk, std::min(sizeof chunk, want - rest.size()), &n);
            if (r == CURLE_AGAIN) {
                pollfd p{ActiveSocket(easy), POLLIN, 0};
                // A server that stays silent for 2 seconds ends the reading; what has come so far
                // is still logged.
                if (p.fd < 0 || poll(&p, 1, 2000) <= 0) break;
                continue;
            }
            if (r != CURLE_OK || n == 0) break;
            rest.append(chunk, n);
        }
        // The read that brought the head may already hold more than the announced body. With a
        // length of 0 nothing is logged.
        if (rest.size() > want) rest.resize(want);
        size_t at = 0;
        while (at < rest.size()) {
            size_t lf = rest.find('\n', at);
            if (lf == std::string::npos) lf = rest.size();
            DebugConsole.Output("Socket(%d): %s\n", m_socketId, rest.substr(at, lf - at).c_str());
            at = lf + 1;
        }
        return false;
    }
    if (!answer.upgraded) {
        DebugConsole.Output("Socket(%d): WebSocket upgrade failed (error code %u)\n%s\n", m_socketId, 0u,
                            answer.acceptMissing ? "no Sec-WebSocket-Accept in the answer"
                            : answer.acceptWrong ? "the answer's Sec-WebSocket-Accept does not match the key"
                                                 : "the answer does not upgrade to websocket");
        return false;
    }
    // A server may send frames right behind its answer. They are out of libcurl by now, so Talk
    // feeds them to its reader before it reads anything else.
    m_early.assign(rest.begin(), rest.end());
    DebugConsole.Output("Socket(%d): WebSocket connection established\n", m_socketId);
    std::lock_guard<std::mutex> hold(m_stateLock);
    m_protocol = answer.protocol;
    m_connected = true;
    m_stateChanged.notify_all();
    return true;
}

// The connected loop: sends in order, reads and cuts messages, until the
// peer closes, the connection breaks or the client goes.
void WebSocketClient::Talk()
{
    const CurlCalls& c = Curl_Calls();
    CURL* easy = static_cast<CURL*>(m_easy);
    WebSocketReader reader(kWebSocketMessageLimit);
    // These bytes are cut on the first pass even if that pass reads nothing, because the event
    // loop below runs either way.
    reader.Feed(m_early.data(), m_early.size());
    m_early.clear();
    std::vector<uint8_t> chunk(kReadChunk);
    bool readable = true;   // what libcurl or OpenSSL holds is read before waiting
    while (!m_stopping.load()) {
        // Sends, in order.
        for (;;) {
            Message next;
            {
                // The lock is held only while one message is taken out, so Send on the main thread
                // never waits for the network.
                std::lock_guard<std::recursive_mutex> hold(m_sendLock);
                if (m_sendQueue.empty()) break;
                next = std::move(m_sendQueue.front());
                m_sendQueue.pop_front();
            }
            if (!SendFrame(next.bytes.data(), next.bytes.size(), next.isText ? WS_TEXT : WS_BINARY)) {
                Lose();
                return;
            }
        }
        // Reads.
        bool gotAny = false;
        if (readable) {
            size_t n = 0;
            const CURLcode r = c.easyRecv(easy, chunk.data(), chunk.size(), &n);
            // Success with no bytes is the end of the stream. CURLE_AGAIN only means that nothing
            // is there now and isn't a loss.
            if (r == CURLE_OK && n == 0) {
                Lose();
                return;
            }
            if (r != CURLE_OK && r != CURLE_AGAIN) {
                Lose();
                return;
            }
            if (r == CURLE_OK) {
                reader.Feed(chunk.data(), n);
                gotAny = true;
            }
        }
        for (WebSocketReader::Event e = reader.Next(); e != WebSocketReader::NONE; e = reader.Next()) {
            if (e == WebSocketReader::MESSAGE) {
                std::lock_guard<std::recursive_mutex> hold(m_receiveLock);
                // Copied, because the reader uses its message buffer again for the next message.
                m_received.push_back(Message{reader.Message(), reader.MessageIsText()});
            } else if (e == WebSocketReader::PING) {
                SendFrame(reader.Control().data(), reader.Control().size(), WS_PONG);
            } else {
                // Reached for CLOSE, TOO_BIG and BAD_FRAME, which all end the connection. The
                // close frame carries the code high byte first: 1009 goes out as 3 and 241.
                uint16_t code = e == WebSocketReader::TOO_BIG ? 1009 : e == WebSocketReader::BAD_FRAME ? 1002 : 1000;
                if (e == WebSocketReader::TOO_BIG)
                    DebugConsole.Output("WARNING: Discarding %d byte message on socket %d - use network_set_config() to increase message size limit\n",
                                        int(std::min<uint64_t>(reader.RefusedSize(), INT32_MAX)), m_socketId);
                const uint8_t payload[2] = {uint8_t(code >> 8), uint8_t(code)};
                SendFrame(payload, sizeof payload, WS_CLOSE);
                Lose();
                return;
            }
        }
        // Reads again until easyRecv has nothing left. Decrypted bytes held in the TLS library
        // don't make the socket readable, so polling too early could leave them lying there.
        if (gotAny) continue;
        // Nothing pending: wait for the connection or a wake-up.
        pollfd p[2] = {{ActiveSocket(easy), POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (p[0].fd < 0) {
            Lose();
            return;
        }
        poll(p, 2, 1000);
        if (p[1].revents & POLLIN) {
            // Reading sets the counter back to zero; otherwise the next poll would return at once,
            // again and again.
            uint64_t count;
            (void)!read(m_wake, &count, sizeof count);
        }
        // After a mere wake-up this is false, so the next pass sends and skips the read. A hang-up
        // or error counts as readable so that easyRecv runs and reports the loss.
        readable = (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
}

// The thread's whole life. Only this thread uses m_easy, so the handle needs no lock, and it is
// freed here after Connect or Talk is done with it. It is null when libcurl couldn't be set up.
void WebSocketClient::Run()
{
    if (Connect()) Talk();
    else Fail();
    if (m_easy) Curl_Calls().easyCleanup(static_cast<CURL*>(m_easy));
    m_easy = nullptr;
    m_ended.store(true);
}
