// The HTTP client over libcurl: one easy handle and one thread per request,
// at most eight threads at a time; further requests wait (states 8, 9, 10)
// and start, oldest first, as slots come free. A worker touches only its own
// request: it publishes the status, the header map, the announced length and
// state 3 when the final header block ends, fills the response buffer, and
// sets its "ended" flag last. The asynchronous pass (main thread) reaps the
// ended workers first: it joins the thread, logs the stored error and marks
// the request finished, so its completion runs in the same pass.
//
// What a server sends is bounded: at most 20 redirects (http and https
// only), 256 KiB of headers, kHttpBodyLimit bytes of body announced or
// received; past any the transfer is aborted and the request fails.
#include "Files/Network/Network.h"
#include "Files/Network/Sockets.h"
#include "Files/Network/Curl.h"
#include "Files/Network/HttpHeaders.h"
#include "Files/Host/Host.h"
#include "Files/StdLib/StdLib.h"
#include "Platform/MemoryManager.h"


#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>

namespace {

enum HttpKind { HTTP_GET, HTTP_POST, HTTP_GENERAL };

struct HttpRequest : AsyncRequest {
    HttpKind kind = HTTP_GET;
    std::string errorText;          // "<context>: <reason>" of the failure
    int32_t connectTimeout = 60000;
    std::string method;             // general requests
    std::string headers;            // general requests: "Name: value\r\n" lines
    bool noCookies = false;
    std::vector<uint8_t> body;      // bytes to send
    // Worker-side reading state.
    std::string headerBlock;        // the current header block, restarted at each status line
    int64_t headerBytes = 0;        // all header bytes received, redirects included
    bool published = false;         // the final header block has been handed over
    int64_t firstZero = -1;         // where the body's first zero byte is; -1 while none arrived
    void* easy = nullptr;
};

// A running transfer's thread; `ended` is the last thing the thread sets.
struct HttpThreadSlot {
    std::thread thread;
    HttpRequest* request = nullptr;
    std::atomic<bool> ended{false};
};

struct NetworkState {
    // The slots and the waiting queue are the main thread's.
    std::unique_ptr<HttpThreadSlot> slots[kHttpMaxThreads];
    int count = 0;
    std::deque<HttpRequest*> waiting;
    std::atomic<bool> stopping{false};
    std::atomic<bool> errorLogging{false};
    int connectTimeout = 60000;
    std::once_flag reaperSet;
};
// Never destroyed: a transfer still running when the process ends (its
// module never shut down) must not meet a destroyed state.
NetworkState& s_net = *new NetworkState;

void StoreError(HttpRequest* r, const char* context, const std::string& reason)
{
    if (r->errorText.empty()) r->errorText = std::string(context) + ": " + reason;
}

bool HasLocation(const std::string& block)
{
    for (size_t at = 0; (at = block.find('\n', at)) != std::string::npos;) {
        ++at;
        if (block.size() - at >= 9 && strncasecmp(block.c_str() + at, "location:", 9) == 0) return true;
    }
    return false;
}

// The final header block has ended: the fields go into the request's header
// map (the first value of a repeated name stays), then the status, the
// announced length and state 3. False aborts the transfer.
bool Publish(HttpRequest* r)
{
    r->published = true;
    const CurlCalls& c = Curl_Calls();
    long status = 0;
    c.easyGetinfo(static_cast<CURL*>(r->easy), CURLINFO_RESPONSE_CODE, &status);
    {
        DsLockGuard hold;
        if (!DsMap_Get(r->headerMapId)) {
            if (r->headerMapId >= 0) DebugConsole.Output("Unable to find ResponseHeaders map\n");
        } else {
            for (const HttpHeaderField& f : HttpHeaders_Parse(r->headerBlock.data(), r->headerBlock.size()))
                DsMap_AddString(r->headerMapId, f.key.c_str(), f.value.c_str());
        }
    }
    r->headerBlock.clear();
    r->headerBlock.shrink_to_fit();
    r->httpStatus.store(int32_t(status));
    curl_off_t announced = -1;
    c.easyGetinfo(static_cast<CURL*>(r->easy), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > kHttpBodyLimit) {
        StoreError(r, "InternetReadFile", "the announced body of " + std::to_string(int64_t(announced)) + " bytes is over the limit of " +
                                              std::to_string(kHttpBodyLimit));
        return false;
    }
    if (announced >= 0) {
        r->contentLength.store(int32_t(announced));
        const int64_t want = int64_t(announced) + 1;
        if (r->bufferSize.load() < want) {
            void* grown = MemoryManager_Realloc(r->responseBuffer, uint64_t(want), __FILE__, __LINE__, false);
            if (!grown) {
                StoreError(r, "InternetReadFile", "out of memory for the body");
                return false;
            }
            r->responseBuffer = static_cast<uint8_t*>(grown);
            r->bufferSize.store(int32_t(want));
        }
    }
    r->state.store(ASYNC_STATE_HEADERS);
    return true;
}

size_t ReceiveHeader(char* bytes, size_t size, size_t count, void* target)
{
    HttpRequest* r = static_cast<HttpRequest*>(target);
    const size_t n = size * count;
    r->headerBytes += int64_t(n);
    if (r->headerBytes > kHttpHeaderLimit) {
        StoreError(r, "HttpSendRequest", "the response headers are over the limit of " + std::to_string(kHttpHeaderLimit) + " bytes");
        return 0;
    }
    // Trailers after the body are not read.
    if (r->published) return n;
    if (n >= 5 && std::memcmp(bytes, "HTTP/", 5) == 0) r->headerBlock.clear();
    r->headerBlock.append(bytes, n);
    const bool blank = (n == 2 && bytes[0] == '\r' && bytes[1] == '\n') || (n == 1 && bytes[0] == '\n');
    if (!blank) return n;
    long status = 0;
    Curl_Calls().easyGetinfo(static_cast<CURL*>(r->easy), CURLINFO_RESPONSE_CODE, &status);
    // An interim answer, or a redirect the transfer follows: another block comes.
    if ((status >= 100 && status < 200) || (status >= 300 && status < 400 && HasLocation(r->headerBlock))) return n;
    return Publish(r) ? n : 0;
}

size_t ReceiveBody(char* bytes, size_t size, size_t count, void* target)
{
    HttpRequest* r = static_cast<HttpRequest*>(target);
    const size_t n = size * count;
    if (!r->published && !Publish(r)) return 0;
    const int64_t have = r->sizeDownloaded.load();
    const int64_t total = have + int64_t(n);
    if (total > kHttpBodyLimit) {
        StoreError(r, "InternetReadFile", "the body is over the limit of " + std::to_string(kHttpBodyLimit) + " bytes");
        return 0;
    }
    const int64_t capacity = r->bufferSize.load();
    if (capacity - have < int64_t(n)) {
        int64_t grown = std::max(capacity * 3 / 2, total);
        grown = std::min(grown, kHttpBodyLimit + 1);
        void* block = MemoryManager_Realloc(r->responseBuffer, uint64_t(grown), __FILE__, __LINE__, false);
        if (!block) {
            StoreError(r, "InternetReadFile", "out of memory for the body");
            return 0;
        }
        r->responseBuffer = static_cast<uint8_t*>(block);
        r->bufferSize.store(int32_t(grown));
    }
    std::memcpy(r->responseBuffer + have, bytes, n);
    // The text result stops at the first zero byte: looked for here, while
    // the chunk is at hand, rather than over the whole body at the end.
    if (r->firstZero < 0) {
        if (const void* zero = std::memchr(bytes, 0, n)) r->firstZero = have + (static_cast<const char*>(zero) - bytes);
    }
    r->sizeDownloaded.store(int32_t(total));
    return n;
}

int Progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return s_net.stopping.load() ? 1 : 0; }

// The URL as libcurl reads it; http on port 443 becomes https. Null (and the
// error stored) when it cannot be read.
CURLU* CrackUrl(HttpRequest* r)
{
    const CurlCalls& c = Curl_Calls();
    CURLU* u = c.urlNew();
    if (!u) {
        StoreError(r, "InternetCanonicalizeUrl", "out of memory");
        return nullptr;
    }
    const CURLUcode rc = c.urlSet(u, CURLUPART_URL, r->url ? r->url : "", 0);
    if (rc != CURLUE_OK) {
        StoreError(r, "InternetCanonicalizeUrl", c.urlStrerror(rc));
        c.urlCleanup(u);
        return nullptr;
    }
    char* scheme = nullptr;
    char* port = nullptr;
    c.urlGet(u, CURLUPART_SCHEME, &scheme, 0);
    c.urlGet(u, CURLUPART_PORT, &port, 0);
    if (scheme && port && std::strcmp(scheme, "http") == 0 && std::strcmp(port, "443") == 0) c.urlSet(u, CURLUPART_SCHEME, "https", 0);
    c.free(scheme);
    c.free(port);
    return u;
}

// Where a failure happened, in the terms the error line uses.
const char* FailurePhase(const HttpRequest* r, CURLcode code, CURL* easy)
{
    if (r->published) return "InternetReadFile";
    if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_CONNECT)
        return "InternetConnect";
    if (code == CURLE_OPERATION_TIMEDOUT) {
        curl_off_t connected = 0;
        Curl_Calls().easyGetinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
        if (connected == 0) return "InternetConnect";
    }
    return "HttpSendRequest";
}

void Transfer(HttpRequest* r)
{
    const CurlCalls& c = Curl_Calls();
    CURL* easy = c.easyInit();
    if (!easy) {
        StoreError(r, "InternetConnect", "libcurl could not make a handle");
        return;
    }
    r->easy = easy;
    CURLU* url = CrackUrl(r);
    if (!url) {
        c.easyCleanup(easy);
        r->easy = nullptr;
        return;
    }
    char reason[CURL_ERROR_SIZE] = {};
    curl_slist* lines = nullptr;
    c.easySetopt(easy, CURLOPT_CURLU, url);
    c.easySetopt(easy, CURLOPT_USERAGENT, "Tarnwick HTTP");
    c.easySetopt(easy, CURLOPT_NOSIGNAL, 1L);
    c.easySetopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    c.easySetopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    c.easySetopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    c.easySetopt(easy, CURLOPT_MAXREDIRS, long(kHttpMaxRedirects));
    c.easySetopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(r->connectTimeout));
    // A stalled server: under one byte a second for a minute ends it.
    c.easySetopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    c.easySetopt(easy, CURLOPT_LOW_SPEED_TIME, 60L);
    c.easySetopt(easy, CURLOPT_BUFFERSIZE, 32768L);
    c.easySetopt(easy, CURLOPT_HEADERFUNCTION, ReceiveHeader);
    c.easySetopt(easy, CURLOPT_HEADERDATA, r);
    c.easySetopt(easy, CURLOPT_WRITEFUNCTION, ReceiveBody);
    c.easySetopt(easy, CURLOPT_WRITEDATA, r);
    c.easySetopt(easy, CURLOPT_NOPROGRESS, 0L);
    c.easySetopt(easy, CURLOPT_XFERINFOFUNCTION, Progress);
    c.easySetopt(easy, CURLOPT_ERRORBUFFER, reason);
    Curl_SetTrust(easy);
    const bool hasBody = !r->body.empty();
    if (r->kind == HTTP_POST) {
        lines = c.slistAppend(lines, "Content-Type: application/x-www-form-urlencoded");
        c.easySetopt(easy, CURLOPT_POST, 1L);
    } else if (r->kind == HTTP_GENERAL) {
        r->state.store(r->method == "POST" ? ASYNC_STATE_SENT_POST : r->method == "GET" ? ASYNC_STATE_SENT : ASYNC_STATE_RUNNING);
        c.easySetopt(easy, CURLOPT_CUSTOMREQUEST, r->method.c_str());
        if (r->method == "HEAD") c.easySetopt(easy, CURLOPT_NOBODY, 1L);
        // Only the script's own header lines go out, with libcurl's body
        // type left out unless the script names one.
        size_t at = 0;
        bool type = false;
        while (at < r->headers.size()) {
            size_t end = r->headers.find("\r\n", at);
            if (end == std::string::npos) end = r->headers.size();
            const std::string line = r->headers.substr(at, end - at);
            if (!line.empty()) {
                lines = c.slistAppend(lines, line.c_str());
                type = type || strncasecmp(line.c_str(), "Content-Type:", 13) == 0;
            }
            at = end + 2;
        }
        if (hasBody && !type) lines = c.slistAppend(lines, "Content-Type:");
        if (hasBody) c.easySetopt(easy, CURLOPT_POST, 1L);
    }
    if (hasBody || r->kind == HTTP_POST) {
        c.easySetopt(easy, CURLOPT_POSTFIELDS, hasBody ? reinterpret_cast<const char*>(r->body.data()) : "");
        c.easySetopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r->body.size()));
        lines = c.slistAppend(lines, "Expect:");
    }
    if (lines) c.easySetopt(easy, CURLOPT_HTTPHEADER, lines);
    if (r->kind != HTTP_GENERAL) r->state.store(ASYNC_STATE_SENT);
    const CURLcode code = c.easyPerform(easy);
    if (code == CURLE_OK) {
        if (!r->published) Publish(r);
        r->complete.store(1);
    } else {
        StoreError(r, FailurePhase(r, code, easy), reason[0] ? std::string(reason) : std::string(c.easyStrerror(code)));
        // A response whose headers never completed still tells its status.
        long status = 0;
        c.easyGetinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (!r->published && status > 0) r->httpStatus.store(int32_t(status));
    }
    c.easyCleanup(easy);
    r->easy = nullptr;
    if (lines) c.slistFreeAll(lines);
    c.urlCleanup(url);
}

void Work(HttpRequest* r, HttpThreadSlot* slot)
{
    Transfer(r);
    slot->ended.store(true);
}

// Starts the request's worker when a slot is free; false when all are busy.
// A thread the system refuses ends the request failed at once.
bool StartThread(HttpRequest* r)
{
    if (s_net.count >= kHttpMaxThreads) return false;
    auto slot = std::make_unique<HttpThreadSlot>();
    slot->request = r;
    r->state.store(ASYNC_STATE_RUNNING);
    try {
        slot->thread = std::thread(Work, r, slot.get());
    } catch (const std::system_error& e) {
        StoreError(r, "Create Http Thread", e.what());
        if (s_net.errorLogging.load()) DebugConsole.Output("HttpError:%s\n", r->errorText.c_str());
        r->state.store(ASYNC_STATE_FINISHED);
        return true;
    }
    s_net.slots[s_net.count++] = std::move(slot);
    return true;
}

// The first step of the asynchronous pass: ended workers are joined, their
// requests finished; a slot freed from a full table starts the oldest
// waiting request.
void Reap()
{
    for (int i = 0; i < s_net.count; ++i) {
        HttpThreadSlot* slot = s_net.slots[i].get();
        if (!slot->ended.load()) continue;
        slot->thread.join();
        HttpRequest* r = slot->request;
        if (!r->errorText.empty() && s_net.errorLogging.load()) DebugConsole.Output("HttpError:%s\n", r->errorText.c_str());
        r->state.store(ASYNC_STATE_FINISHED);
        s_net.slots[i] = std::move(s_net.slots[s_net.count - 1]);
        --s_net.count;
        while (s_net.count < kHttpMaxThreads && !s_net.waiting.empty()) {
            HttpRequest* next = s_net.waiting.front();
            s_net.waiting.pop_front();
            StartThread(next);
        }
    }
}

int Start(HttpRequest* r, HttpKind kind, const char* url, AsyncCompleteFunc onComplete, AsyncReleaseFunc onRelease, void* userData)
{
    r->kind = kind;
    const int id = AsyncRequest_Construct(r, url, 131072, onComplete, onRelease, userData, false);
    AsyncRequestsGuard hold;
    if (!StartThread(r)) {
        r->state.store(kind == HTTP_GET ? ASYNC_STATE_WAIT_GET : kind == HTTP_POST ? ASYNC_STATE_WAIT_POST : ASYNC_STATE_WAIT_GENERAL);
        s_net.waiting.push_back(r);
    }
    return id;
}

bool CurlReady()
{
    std::call_once(s_net.reaperSet, [] { AsyncEvents_SetPassStart(Reap); });
    const CurlCalls& c = Curl_Calls();
    if (!c.ready) DebugConsole.Output("InternetOpen: %s\n", c.error.c_str());
    return c.ready;
}

void StopAll()
{
    s_net.stopping.store(true);
    for (int i = 0; i < s_net.count; ++i) {
        HttpThreadSlot* slot = s_net.slots[i].get();
        if (slot->thread.joinable()) slot->thread.join();
        slot->request->state.store(ASYNC_STATE_FINISHED);
        s_net.slots[i].reset();
    }
    s_net.count = 0;
    for (HttpRequest* r : s_net.waiting) {
        StoreError(r, "InternetConnect", "the request was stopped");
        r->state.store(ASYNC_STATE_FINISHED);
    }
    s_net.waiting.clear();
    s_net.stopping.store(false);
}

void networkInit(const RuntimeSettings&)
{
    s_net.errorLogging.store(false);
    s_net.connectTimeout = 60000;
}
void networkShutdown()
{
    StopAll();
    AsyncDialogs_Reset();
    LiveWallpaper_Shutdown();
    Network_Shutdown();
}

} // namespace

int Http_Get(const char* url, AsyncCompleteFunc onComplete, AsyncReleaseFunc onRelease, void* userData)
{
    if (!CurlReady()) return -1;
    HttpRequest* r = new HttpRequest;
    r->connectTimeout = s_net.connectTimeout;
    return Start(r, HTTP_GET, url, onComplete, onRelease, userData);
}

int Http_PostString(const char* url, const char* body, AsyncCompleteFunc onComplete, AsyncReleaseFunc onRelease, void* userData)
{
    if (!CurlReady()) return -1;
    HttpRequest* r = new HttpRequest;
    r->connectTimeout = s_net.connectTimeout;
    if (body) r->body.assign(body, body + std::strlen(body));
    return Start(r, HTTP_POST, url, onComplete, onRelease, userData);
}

int Http_Request(const char* url, const char* method, const char* headers, const uint8_t* body, int64_t bodySize,
                 AsyncCompleteFunc onComplete, AsyncReleaseFunc onRelease, void* userData, int connectTimeoutMs, bool noCookies)
{
    if (!CurlReady()) return -1;
    HttpRequest* r = new HttpRequest;
    r->connectTimeout = connectTimeoutMs;
    r->method = method ? method : "GET";
    r->headers = headers ? headers : "";
    r->noCookies = noCookies;
    if (body) {
        const size_t n = bodySize < 0 ? std::strlen(reinterpret_cast<const char*>(body)) : size_t(bodySize);
        r->body.assign(body, body + n);
    }
    return Start(r, HTTP_GENERAL, url, onComplete, onRelease, userData);
}

HttpResponse Http_ResponseOf(const AsyncRequest* request)
{
    const bool complete = request->complete.load() != 0;
    const int64_t size = complete ? request->sizeDownloaded.load() : 0;
    const int64_t zero = static_cast<const HttpRequest*>(request)->firstZero;
    return HttpResponse{request->url ? request->url : "", request->httpStatus.load(), size > 0 ? request->responseBuffer : nullptr,
                        size, complete, zero >= 0 && zero < size ? zero : size};
}

void Http_SetErrorLogging(bool on) { s_net.errorLogging.store(on); }
int Http_GetConnectTimeout() { return s_net.connectTimeout; }
void Http_SetConnectTimeout(int milliseconds) { s_net.connectTimeout = std::clamp(milliseconds, 1, 600000); }

const ModuleRecord& Network_Module()
{
    static const ModuleRecord record{"Network", kRungFrame, networkInit, nullptr, nullptr, AsyncDialogs_Reset, networkShutdown};
    return record;
}
