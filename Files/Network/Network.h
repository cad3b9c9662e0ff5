// Networking: HTTP downloads for the modules that fetch content by URL. A
// download runs on a thread of its own; its completion runs on the main
// thread in the asynchronous pass (Files/Host/Async.h), which posts the
// asynchronous event the completion names.
#pragma once
#include "Files/Host/Host.h"
#include <cstdint>

// What a finished GET gives its completion: the URL, the HTTP status (0 when
// no answer came) and the body (null and 0 when none).
struct HttpResponse {
    const char* url;
    int32_t status;
    const uint8_t* data;
    int64_t size;
};
// Returns the asynchronous event number to post with the map in *mapId, or
// -1 for none.
typedef int (*HttpDoneFunc)(const HttpResponse& response, void* user, int* mapId);
// Frees the user data once the completion has run.
typedef void (*HttpCleanupFunc)(void* user);

// Starts a GET of url (http:// or https://; redirects followed). The
// completion always runs, on the main thread, then the cleanup. Bodies over
// kHttpBodyLimit bytes end the download as failed (status kept, no body).
constexpr int64_t kHttpBodyLimit = int64_t(256) << 20;
void Http_Get(const char* url, HttpDoneFunc done, HttpCleanupFunc cleanup, void* user);
// While set, a failed download logs "HttpError:<reason>\n".
void Http_SetErrorLogging(bool on);

// The module record: its shutdown stops the downloads still running and
// waits for their threads.
const ModuleRecord& Network_Module();
