// HTTP GET over libcurl, one thread per download. The thread fills the
// request and marks it finished; the asynchronous pass on the main thread
// then runs the completion and the cleanup. Shutdown aborts what runs
// (through curl's progress callback) and joins every thread, so no thread
// outlives the module.
//
// libcurl is loaded at the first download, not linked: with its TLS,
// Kerberos, LDAP and SSH libraries it is some two dozen shared objects that
// every start would map and relocate, for games that mostly never download.
#include "Files/Network/Network.h"
#include "Files/Host/Host.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

struct HttpRequest : AsyncRequest {
    std::string url;
    int32_t status = 0;
    std::vector<uint8_t> body;
    bool failed = false;
    std::string error;
    HttpDoneFunc done = nullptr;
    HttpCleanupFunc cleanup = nullptr;
    void* user = nullptr;
};

// A download's thread, joined once it says it is done (or at shutdown).
struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
};

// The libcurl entry points the downloads use, found once in the library
// loaded at the first download; `ready` false (and `error` why) when it
// could not be loaded.
struct CurlCalls {
    bool ready = false;
    std::string error;
    CURLcode (*globalInit)(long flags) = nullptr;
    CURL* (*easyInit)() = nullptr;
    CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easyPerform)(CURL*) = nullptr;
    CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
    void (*easyCleanup)(CURL*) = nullptr;
    const char* (*easyStrerror)(CURLcode) = nullptr;
};

struct NetworkState {
    std::mutex lock;
    std::list<std::unique_ptr<Worker>> workers;
    std::atomic<bool> stopping{false};
    std::atomic<bool> errorLogging{false};
    std::once_flag curlReady;
    CurlCalls curl;
};
// Never destroyed: a download still running when the process ends (its
// module never shut down) must not meet a destroyed thread list.
NetworkState& s_net = *new NetworkState;

size_t Receive(char* bytes, size_t size, size_t count, void* target)
{
    HttpRequest* r = static_cast<HttpRequest*>(target);
    const size_t n = size * count;
    if (int64_t(r->body.size()) + int64_t(n) > kHttpBodyLimit) {
        r->error = "body over the download limit";
        return 0;   // curl ends the transfer with a write error
    }
    r->body.insert(r->body.end(), bytes, bytes + n);
    return n;
}

int Progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return s_net.stopping.load() ? 1 : 0; }

// Loads libcurl and finds its entry points, then starts it; kept resident
// for the rest of the process (download threads may still run at exit).
void LoadCurl(CurlCalls& c)
{
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!library) {
        const char* why = dlerror();
        c.error = std::string("libcurl could not be loaded: ") + (why ? why : "unknown reason");
        return;
    }
    bool all = true;
    auto find = [&](auto& entry, const char* name) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(library, name));
        if (!entry) {
            all = false;
            if (c.error.empty()) c.error = std::string("libcurl lacks ") + name;
        }
    };
    find(c.globalInit, "curl_global_init");
    find(c.easyInit, "curl_easy_init");
    find(c.easySetopt, "curl_easy_setopt");
    find(c.easyPerform, "curl_easy_perform");
    find(c.easyGetinfo, "curl_easy_getinfo");
    find(c.easyCleanup, "curl_easy_cleanup");
    find(c.easyStrerror, "curl_easy_strerror");
    if (!all) return;
    c.globalInit(CURL_GLOBAL_DEFAULT);
    c.ready = true;
}

void Download(HttpRequest* r, Worker* self)
{
    const CurlCalls& c = s_net.curl;
    CURL* curl = c.ready ? c.easyInit() : nullptr;
    char reason[CURL_ERROR_SIZE] = {};
    CURLcode code = CURLE_FAILED_INIT;
    if (!c.ready) r->error = c.error;
    if (curl) {
        c.easySetopt(curl, CURLOPT_URL, r->url.c_str());
        c.easySetopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        c.easySetopt(curl, CURLOPT_MAXREDIRS, 20L);
        c.easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
        c.easySetopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
        // A stalled server: under one byte a second for a minute ends it.
        c.easySetopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        c.easySetopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
        c.easySetopt(curl, CURLOPT_WRITEFUNCTION, Receive);
        c.easySetopt(curl, CURLOPT_WRITEDATA, r);
        c.easySetopt(curl, CURLOPT_NOPROGRESS, 0L);
        c.easySetopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
        c.easySetopt(curl, CURLOPT_ERRORBUFFER, reason);
        code = c.easyPerform(curl);
        long status = 0;
        c.easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        r->status = int32_t(status);
        c.easyCleanup(curl);
    }
    if (code != CURLE_OK) {
        r->failed = true;
        if (r->error.empty()) r->error = reason[0] ? reason : c.easyStrerror(code);
        r->body.clear();
    }
    // From here on the main thread may free the request.
    r->state.store(ASYNC_STATE_FINISHED);
    self->done.store(true);
}

int Complete(AsyncRequest* request, int* mapId)
{
    HttpRequest* r = static_cast<HttpRequest*>(request);
    if (r->failed && s_net.errorLogging.load()) DebugConsole.Output("HttpError:%s\n", r->error.c_str());
    const HttpResponse response{r->url.c_str(), r->status, r->body.empty() ? nullptr : r->body.data(), int64_t(r->body.size())};
    *mapId = -1;
    return r->done ? r->done(response, r->user, mapId) : -1;
}

void Release(AsyncRequest* request)
{
    HttpRequest* r = static_cast<HttpRequest*>(request);
    if (r->cleanup) r->cleanup(r->user);
    delete r;
}

void StopAll()
{
    s_net.stopping.store(true);
    std::list<std::unique_ptr<Worker>> workers;
    {
        std::lock_guard<std::mutex> hold(s_net.lock);
        workers.swap(s_net.workers);
    }
    for (auto& w : workers)
        if (w->thread.joinable()) w->thread.join();
    s_net.stopping.store(false);
}

void networkInit(const RuntimeSettings&) { s_net.errorLogging.store(false); }
void networkShutdown() { StopAll(); }

} // namespace

void Http_Get(const char* url, HttpDoneFunc done, HttpCleanupFunc cleanup, void* user)
{
    std::call_once(s_net.curlReady, [] { LoadCurl(s_net.curl); });
    HttpRequest* r = new HttpRequest;
    r->url = url ? url : "";
    r->done = done;
    r->cleanup = cleanup;
    r->user = user;
    // Queued before the thread starts: the pass sees it unfinished until then.
    AsyncRequest_Construct(r, r->url.c_str(), 0, Complete, Release, user, true);
    std::lock_guard<std::mutex> hold(s_net.lock);
    // Threads of finished downloads are joined as new ones start.
    for (auto it = s_net.workers.begin(); it != s_net.workers.end();) {
        if (!(*it)->done.load()) {
            ++it;
            continue;
        }
        (*it)->thread.join();
        it = s_net.workers.erase(it);
    }
    s_net.workers.push_back(std::make_unique<Worker>());
    Worker* w = s_net.workers.back().get();
    w->thread = std::thread(Download, r, w);
}

void Http_SetErrorLogging(bool on) { s_net.errorLogging.store(on); }

const ModuleRecord& Network_Module()
{
    static const ModuleRecord record{"Network", kRungFrame, networkInit, nullptr, nullptr, nullptr, networkShutdown};
    return record;
}
