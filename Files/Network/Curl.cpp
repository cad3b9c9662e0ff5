/*
 * Binds libcurl at run time into one process-wide table of function pointers and prepares the
 * certificates that TLS transfers check against. The first Curl_Calls runs LoadCurl, which fills
 * the table, starts the library and, when VANTOR_CA_FILE is set, builds a combined bundle.
 * Curl_SetTrust then applies that bundle to one handle. It calls through the table without testing
 * ready, so callers check ready first.
 */
#include "Files/Network/Curl.h"

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <type_traits>

namespace {
std::string ReadTrustFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text;
    char chunk[65536];
    // A trust store is a few hundred KiB; 16 MiB bounds a wrong path.
    while (in && text.size() < (size_t(16) << 20)) {
        in.read(chunk, sizeof chunk);
        // The last read normally falls short and puts the stream in a failed state, but gcount
        // still gives the bytes that arrived. A file of 70000 bytes is appended as 65536, then
        // 4464.
        text.append(chunk, size_t(in.gcount()));
    }
    return text;
}

// Loads libcurl and finds its entry points, then starts it; kept resident
// for the rest of the process (transfers may still run at exit).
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
            // Only the first missing name is reported, though the remaining lookups still run.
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
    find(c.slistAppend, "curl_slist_append");
    find(c.slistFreeAll, "curl_slist_free_all");
    find(c.urlNew, "curl_url");
    find(c.urlSet, "curl_url_set");
    find(c.urlGet, "curl_url_get");
    find(c.urlCleanup, "curl_url_cleanup");
    find(c.urlStrerror, "curl_url_strerror");
    find(c.free, "curl_free");
    find(c.easySend, "curl_easy_send");
    find(c.easyRecv, "curl_easy_recv");
    if (!all) return;
    if (c.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        c.error = "libcurl could not be initialised";
        return;
    }
    if (const char* extra = std::getenv("VANTOR_CA_FILE"); extra && extra[0]) {
        std::string system;
        if (CURL* probe = c.easyInit()) {
            char* path = nullptr;
            if (c.easyGetinfo(probe, CURLINFO_CAINFO, &path) == CURLE_OK && path) system = ReadTrustFile(path);
            c.easyCleanup(probe);
        }
        if (system.empty()) system = ReadTrustFile("/etc/ssl/certs/ca-certificates.crt");
        // A CA blob replaces libcurl's default store instead of extending it, so the system
        // certificates must be in the bundle too. The newline keeps a last PEM line without an
        // ending from running into the next certificate.
        c.caBundle = system + "\n" + ReadTrustFile(extra);
    }
    c.ready = true;
}

} // namespace

const CurlCalls& Curl_Calls()
{
    // Never destroyed: transfers may still run while the process ends.
    static CurlCalls& calls = *new CurlCalls;
    static std::once_flag once;
    // Threads arriving during the load wait here until it ends. A failed load also counts as done,
    // so it is not tried again.
    std::call_once(once, [] { LoadCurl(calls); });
    return calls;
}

void Curl_SetTrust(CURL* easy)
{
    const CurlCalls& c = Curl_Calls();
    c.easySetopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    c.easySetopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (c.caBundle.empty()) return;
    // With NOCOPY libcurl keeps pointing at these bytes, so caBundle must neither change nor go
    // away while a handle uses it.
    curl_blob blob{const_cast<char*>(c.caBundle.data()), c.caBundle.size(), CURL_BLOB_NOCOPY};
    c.easySetopt(easy, CURLOPT_CAINFO_BLOB, &blob);
}
