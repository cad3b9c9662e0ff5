// The http_* built-ins. Each request built-in answers at once with the
// request's id (or -1 when nothing was started); its outcome arrives as
// asynchronous event 62 with a map carrying the same id, and while the body
// downloads the pass performs event 62 with a progress map every frame.
#include "Files/Network/Network.h"
#include "Files/Network/HttpHeaders.h"
#include "Files/IO/Files.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include "Platform/MemoryManager.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kHttpEvent = 62;
// Written by Http_InitFunctions and read by Refused, which stands at the head of each built-in.
bool s_wallpaper = false;

// The result map's "status": 0 when the body was read to its end.
double BodyStatus(const AsyncRequest* r) { return r->complete.load() ? 0.0 : -1.0; }

// The body as a script string, stopping at its first zero byte. A body that
// fills at least half of its buffer hands the buffer itself to the string (a
// large download is not copied on the main thread); a short one in a large
// buffer is copied out.
void BodyText(AsyncRequest* request, const HttpResponse& response, RValue* out)
{
    // Gives out a defined state before a string is put in it, as ResultText passes it in without
    // setting it.
    out->flags = 0;
    out->kind = VALUE_UNDEFINED;
    if (!response.data || response.size <= 0) {
        RValue_InitString(out, "");
        return;
    }
    uint8_t* data = request->responseBuffer;
    const size_t length = size_t(response.textLength);
    const int64_t capacity = request->bufferSize.load();
    // The strict comparison keeps one byte free for the closing zero. With a capacity of 1000, a
    // length of 500 hands the buffer over and 499 is copied; a length of 1000 is copied too, as
    // data[1000] would lie past the end.
    if (int64_t(length) < capacity && int64_t(length) * 2 >= capacity) {
        data[length] = 0;
        // The string becomes the buffer's owner, so the request has to let go of it first;
        // otherwise both would hold the same memory. The size drops to 0 to match the null
        // pointer.
        request->responseBuffer = nullptr;
        request->bufferSize.store(0);
        RValue_InitStringTaking(out, reinterpret_cast<char*>(data), int32_t(length));
        return;
    }
    // One byte more than the text, for the closing zero. If the allocation fails, the script gets
    // an empty text and the event still goes out.
    char* copy = static_cast<char*>(MemMgr_AllocNoClear(uint64_t(length) + 1));
    if (!copy) {
        RValue_InitString(out, "");
        return;
    }
    std::memcpy(copy, data, length);
    copy[length] = 0;
    RValue_InitStringTaking(out, copy, int32_t(length));
}

// Builds the event map for requests whose body becomes text. Each map entry is a name, a number
// and a text, where a null text marks a numeric entry. "result" starts as an empty text and is
// then replaced by the value BodyText makes, which may have taken over the download buffer.
int ResultText(AsyncRequest* request, void*, int* mapId)
{
    const HttpResponse response = Http_ResponseOf(request);
    *mapId = DsMap_CreateFromPairs(6, "id", double(request->id), (const char*)nullptr, "url", 0.0, response.url, "result", 0.0, "",
                                   "http_status", double(response.status), (const char*)nullptr, "response_headers",
                                   double(request->headerMapId), (const char*)nullptr, "status", BodyStatus(request),
                                   (const char*)nullptr);
    RValue key;
    key.flags = 0;
    key.kind = VALUE_UNDEFINED;
    RValue_InitString(&key, "result");
    RValue text;
    BodyText(request, response, &text);
    {
        // The lock covers both the lookup and the replacement, so the map found is still the one
        // changed. The block ends it before the two values are released.
        DsLockGuard hold;
        if (CDsMap* map = DsMap_Get(*mapId)) map->Replace(&key, &text);
    }
    ValueRelease(&key);
    ValueRelease(&text);
    return kHttpEvent;
}

// The response goes into the script's buffer at its position; "result" is
// the position after it.
int ResultBuffer(AsyncRequest* request, void* userData, int* mapId)
{
    // F_HttpRequest packed the buffer's id into the pointer itself, so there is no memory to free
    // here. It also took a reference on that buffer, which this function gives back at its end.
    const int bufferId = int(reinterpret_cast<intptr_t>(userData));
    const HttpResponse response = Http_ResponseOf(request);
    int position = 0;
    // If the id no longer yields a buffer, the position stays 0 and the event map is still made.
    if (CBuffer* b = Buffer_Get(bufferId)) {
        int end = -1;
        if (response.size > 0)
            end = Buffer_CopyRegion(b, response.data, int(response.size), 0, int(response.size), b->Position(), true, false, false);
        position = end < 0 ? 0 : end;
        // The position is read back after the seek, so "result" reports where the buffer really
        // stands.
        b->Seek(0, position);
        position = b->Position();
    }
    *mapId = DsMap_CreateFromPairs(8, "id", double(request->id), (const char*)nullptr, "url", 0.0, response.url, "result",
                                   double(position), (const char*)nullptr, "http_status", double(response.status), (const char*)nullptr,
                                   "response_headers", double(request->headerMapId), (const char*)nullptr, "contentLength",
                                   double(response.size), (const char*)nullptr, "sizeDownloaded", double(response.size),
                                   (const char*)nullptr, "status", BodyStatus(request), (const char*)nullptr);
    // Logs when the count would drop below zero.
    Buffer_Release(bufferId);
    return kHttpEvent;
}

// A request that failed on the network writes no file.
int ResultFile(AsyncRequest* request, void* userData, int* mapId)
{
    // The copy made by F_HttpGetFile; it is empty when no save path could be resolved.
    const char* path = static_cast<const char*>(userData);
    const HttpResponse response = Http_ResponseOf(request);
    // Stays false for an incomplete response or an empty path, and "status" is then -1. The HTTP
    // status is not looked at here, only passed on in the map. An empty body goes to the write as
    // a non-null pointer with size 0.
    bool written = false;
    if (response.complete && path && path[0])
        written = FileSystem_WriteAll(path, response.data ? response.data : reinterpret_cast<const uint8_t*>(""), size_t(response.size));
    *mapId = DsMap_CreateFromPairs(6, "id", double(request->id), (const char*)nullptr, "url", 0.0, response.url, "result", 0.0,
                                   path ? path : "", "http_status", double(response.status), (const char*)nullptr, "response_headers",
                                   double(request->headerMapId), (const char*)nullptr, "status", written ? 0.0 : -1.0,
                                   (const char*)nullptr);
    return kHttpEvent;
}

// Cleanup callback paired with ResultFile: it frees the path copy that F_HttpGetFile attached to
// the request.
void FreePath(AsyncRequest* request)
{
    MemMgr_Free(request->userData);
    request->userData = nullptr;
}

// True after raising the error, and the caller must then return at once, before it reads arguments
// or starts anything.
bool Refused(const char* name)
{
    if (!s_wallpaper) return false;
    Error_Raise("Error :: %s invalid in a Live Wallpaper", name);
    return true;
}

bool UsableUrl(const char* url)
{
    return url && (std::strncmp(url, "http://", 7) == 0 || std::strncmp(url, "https://", 8) == 0);
}

void F_HttpGet(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    if (Refused("http_get")) return;
    Http_SetErrorLogging(true);
    const char* url = Arg_GetString(args, 0);
    // Set before the URL test, so that a rejected URL leaves -1 as the answer.
    result = RValue_Number(-1);
    if (!UsableUrl(url)) return;
    result = RValue_Number(Http_Get(url, ResultText, nullptr, nullptr));
}

void F_HttpPostString(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    if (Refused("http_post_string")) return;
    Http_SetErrorLogging(true);
    const char* url = Arg_GetString(args, 0);
    // A missing body is posted as an empty one.
    const std::string body = Arg_GetString(args, 1) ? Arg_GetString(args, 1) : "";
    result = RValue_Number(-1);
    if (!UsableUrl(url)) return;
    result = RValue_Number(Http_PostString(url, body.c_str(), ResultText, nullptr, nullptr));
}

void F_HttpGetFile(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    if (Refused("http_get_file")) return;
    Http_SetErrorLogging(true);
    const std::string url = Arg_GetString(args, 0) ? Arg_GetString(args, 0) : "";
    const char* name = Arg_GetString(args, 1);
    result = RValue_Number(-1);
    if (!UsableUrl(url.c_str())) return;
    char path[kFilePathCapacity] = {};
    // A missing name or a failed resolution empties the path, but the request still runs;
    // ResultFile then writes nothing and reports "status" -1.
    if (!name || FileSystem_ResolveSavePath(path, name, sizeof path) != 0) path[0] = 0;
    // The folder is made now, as the file itself is written only when the response is in. Either
    // kind of slash counts as a separator.
    if (std::strchr(path, '/') || std::strchr(path, '\\')) {
        const std::string folder = File_GetDirectory(path, false);
        if (!folder.empty()) Directory_CreateRecursive(folder.c_str());
    }
    // The local array is gone by the time the outcome arrives, so the request needs a heap copy.
    char* copy = MemoryManager_StrDup(path);
    const int id = Http_Get(url.c_str(), ResultFile, FreePath, copy);
    // With no request started, FreePath will not run, so the copy is freed here. Otherwise it
    // belongs to the request.
    if (id < 0) MemMgr_Free(copy);
    result = RValue_Number(id);
}

// The header map's entries as texts, in the map's order.
std::vector<HttpHeaderField> MapFields(int mapId)
{
    std::vector<HttpHeaderField> fields;
    DsLockGuard hold;
    CDsMap* map = DsMap_Get(mapId);
    // An unknown map id gives no fields, so the request goes out without script headers instead of
    // failing.
    if (!map) return fields;
    for (DsMapEntry* e = map->table.First(); e; e = map->table.Next(e)) fields.push_back({RValue_Text(&e->key), RValue_Text(&e->value)});
    return fields;
}

void F_HttpRequest(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    if (Refused("http_request")) return;
    Http_SetErrorLogging(true);
    const std::string url = Arg_GetString(args, 0) ? Arg_GetString(args, 0) : "";
    const std::string method = Arg_GetString(args, 1) ? Arg_GetString(args, 1) : "";
    const int headerMap = Arg_GetInt32(args, 2);
    std::string text;
    CBuffer* buffer = nullptr;
    int bufferId = -1;
    // The fourth argument's kind picks its meaning: a string is a body, anything else is read as a
    // buffer reference.
    const bool isText = (args[3].kind & VALUE_KIND_MASK) == VALUE_STRING;
    if (isText) {
        const char* t = Arg_GetString(args, 3);
        text = t ? t : "";
    } else {
        bufferId = Arg_GetRefIndex(args, 3, REFTAG_BUFFER, true);
        buffer = Buffer_Get(bufferId);
    }
    const bool textBody = isText && !text.empty();
    // A buffer's fill decides its role: with 10 bytes used it is uploaded and the answer comes as
    // text; with 0 used it receives the response. An empty string or an unknown buffer leads to
    // the last branch below, without a body.
    const bool bufferBody = !textBody && buffer && buffer->Used() > 0;
    const bool bufferTarget = !textBody && buffer && buffer->Used() == 0;
    int64_t contentLength = textBody ? int64_t(text.size()) : bufferBody ? int64_t(buffer->Used()) : 0;
    bool noCookies = false;
    int skipped = 0;
    // May lower contentLength: a 12-byte text with a "Content-Length" entry of 5 is sent as 5
    // bytes.
    const std::string headers = HttpHeaders_Join(MapFields(headerMap), &contentLength, &noCookies, &skipped);
    if (skipped > 0) DebugConsole.Output("http_request: %d header entries holding a line break left out\n", skipped);
    result = RValue_Number(-1);
    if (!UsableUrl(url.c_str())) return;
    const int timeout = Http_GetConnectTimeout();
    int id;
    if (textBody) {
        id = Http_Request(url.c_str(), method.c_str(), headers.c_str(), reinterpret_cast<const uint8_t*>(text.data()), contentLength,
                          ResultText, nullptr, nullptr, timeout, noCookies);
    } else if (bufferBody) {
        id = Http_Request(url.c_str(), method.c_str(), headers.c_str(), buffer->m_data, contentLength, ResultText, nullptr, nullptr,
                          timeout, noCookies);
    } else if (bufferTarget) {
        // Taken before the start, so the reference is already held when ResultBuffer gives it
        // back.
        Buffer_AddRef(bufferId);
        id = Http_Request(url.c_str(), method.c_str(), headers.c_str(), nullptr, 0, ResultBuffer, nullptr,
                          reinterpret_cast<void*>(intptr_t(bufferId)), timeout, noCookies);
        // ResultBuffer will not run for a request that never started, so its reference is dropped
        // here.
        if (id < 0) Buffer_Release(bufferId);
    } else {
        id = Http_Request(url.c_str(), method.c_str(), headers.c_str(), nullptr, 0, ResultText, nullptr, nullptr, timeout, noCookies);
    }
    result = RValue_Number(id);
}

void F_HttpGetRequestCrossorigin(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    if (Refused("http_get_request_crossorigin")) return;
    // The setter below stores nothing, so the answer is the same whatever was set.
    RValue_SetString(&result, "");
}

void F_HttpSetRequestCrossorigin(RValue&, CInstance*, CInstance*, int, RValue*) { (void)Refused("http_set_request_crossorigin"); }

void F_HttpGetConnectTimeout(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    if (Refused("http_get_connect_timeout")) return;
    result = RValue_Int32(Http_GetConnectTimeout());
}

void F_HttpSetConnectTimeout(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    if (Refused("http_set_connect_timeout")) return;
    // F_HttpRequest reads this value when it starts a request, so later http_request calls use it.
    Http_SetConnectTimeout(Arg_GetInt32(args, 0));
}

} // namespace

void Http_InitFunctions(bool wallpaperMode)
{
    s_wallpaper = wallpaperMode;
    // The names are registered in wallpaper mode too, so a script calling one gets the error from
    // Refused. The last number is the argument count and must cover the highest args index the
    // function reads.
    Function_Add("http_get", F_HttpGet, 1);
    Function_Add("http_post_string", F_HttpPostString, 2);
    Function_Add("http_get_file", F_HttpGetFile, 2);
    Function_Add("http_request", F_HttpRequest, 4);
    Function_Add("http_get_request_crossorigin", F_HttpGetRequestCrossorigin, 0);
    Function_Add("http_set_request_crossorigin", F_HttpSetRequestCrossorigin, 1);
    Function_Add("http_get_connect_timeout", F_HttpGetConnectTimeout, 0);
    Function_Add("http_set_connect_timeout", F_HttpSetConnectTimeout, 1);
}
