// Networking: the HTTP client and its built-ins. Each request is an
// asynchronous request (Files/Host/Async.h) whose transfer runs on a worker
// thread of its own, at most eight at a time; the asynchronous pass reaps
// the workers, starts waiting requests and runs the completions on the main
// thread.
#pragma once
#include "Files/Host/Host.h"
#include "Files/Network/NetTags.h"
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Bounds of what a response may bring: past any, the request fails
// (status -1) and nothing is kept or allocated beyond the limit.
constexpr int64_t kHttpBodyLimit = int64_t(256) << 20;
constexpr int64_t kHttpHeaderLimit = int64_t(256) << 10;
constexpr int kHttpMaxRedirects = 20;
constexpr int kHttpMaxThreads = 8;

// Starting a request: the id it got, or -1 when nothing was queued (libcurl
// unavailable). A queued request always ends with its completion: when its
// worker cannot start it ends failed. The completion runs on the main thread
// in the asynchronous pass, then the release callback.
int Http_Get(const char* url, AsyncCompleteFunc onComplete, AsyncReleaseFunc onRelease, void* userData);
// A POST of a form-encoded text.
int Http_PostString(const char* url, const char* body, AsyncCompleteFunc onComplete, AsyncReleaseFunc onRelease,
                    void* userData);
// Any method; headers are lines "Name: value\r\n"; body may be null; a
// bodySize of -1 means a NUL-terminated text.
int Http_Request(const char* url, const char* method, const char* headers, const uint8_t* body, int64_t bodySize,
                 AsyncCompleteFunc onComplete, AsyncReleaseFunc onRelease, void* userData, int connectTimeoutMs,
                 bool noCookies);

// What a finished request gives its completion: the URL, the HTTP status
// (200 when no response arrived, 0 when the response had none), the body
// (null and 0 unless it was read to its end), whether it was, and how many
// of its bytes come before its first zero byte (size when it holds none).
struct HttpResponse {
    const char* url;
    int32_t status;
    const uint8_t* data;
    int64_t size;
    bool complete;
    int64_t textLength;
};
HttpResponse Http_ResponseOf(const AsyncRequest* request);

// Set by every request built-in and URL download: failures then log
// "HttpError:<context>: <reason>".
void Http_SetErrorLogging(bool on);
// The connect time-out new requests take, in milliseconds (1..600000).
int Http_GetConnectTimeout();
void Http_SetConnectTimeout(int milliseconds);

// The http_* built-ins; in a live wallpaper each raises instead.
void Http_InitFunctions(bool wallpaperMode);

// The sockets (Sockets.h): the network_* built-ins (in a live wallpaper
// each raises instead), the "-networkdebug" packet trace, and the frame's
// network phase, which polls every socket and server and posts what
// happened as networking event 68.
void Networking_InitFunctions(bool wallpaperMode);
void Network_SetTrace(bool on);
void Network_Process();

// The live-wallpaper host link (LiveWallpaper.cpp). With "-wallpaper" the
// game keeps one TCP connection to its host on the loopback, port 38183;
// both sides send JSON texts, each after its length as a 4-byte
// little-endian integer.
//
// What the host's entry does for the link: while a game subscribes to
// "desktop_mouse" the pointer is followed over the whole desktop and frames
// run from the frame timer instead of the paced loop.
struct WallpaperHostOps {
    void (*followDesktopMouse)(bool on);
};
void LiveWallpaper_SetHostOps(const WallpaperHostOps* ops);
// wallpaper_set_config and wallpaper_set_subscriptions; outside a live
// wallpaper they keep their state and send nothing.
void LiveWallpaper_InitFunctions(bool wallpaperMode);
// The registrar of wallpaper_config and wallpaper_subscription_data.
void LiveWallpaper_InitVariables();
// Start-up of a live wallpaper: the link is made (a refusal is logged; the
// link is tried again at each ping).
void LiveWallpaper_Start();
// The frame's last phase in a live wallpaper: the ping every 10 s (which
// also makes a missing link again), then the host's messages.
void LiveWallpaper_Process();
void LiveWallpaper_Shutdown();
// One message as it travels: the length, then the text.
std::vector<uint8_t> WallpaperLink_Frame(const char* text, int length);
// Bytes from the host: whole messages are dispatched in order (a message
// that raises has left the buffer first); an incomplete one waits for more.
// False when a length is below 0 or above 16 MiB: the buffer is emptied
// and the caller drops the link.
bool WallpaperLink_Receive(const uint8_t* data, size_t size);

// Asynchronous dialogs (AsyncDialogs.cpp): each is a request whose answer
// arrives as event 63; one is on screen at a time, the oldest first, and the
// next shows once its predecessor's event ran. Without a window to show
// (mayShow false, no display) a message is answered as acknowledged and the
// others as cancelled, each with a log line. Texts past 8193 bytes are cut.
// A login dialog takes the default user name as caption and the default
// password as message.
enum AsyncDialogKind : int32_t {
    ASYNC_DIALOG_INPUT = 0,
    ASYNC_DIALOG_QUESTION = 1,
    ASYNC_DIALOG_MESSAGE = 2,
    ASYNC_DIALOG_LOGIN = 3,
};
int AsyncDialog_Queue(int kind, const char* caption, const char* message, const char* defaultText, bool mayShow);
// The modal forms (show_question, get_string, get_integer): the question or
// the input query, shown at once and run in a nested loop of the window
// events until answered (frames stand still meanwhile). 1 for OK or Yes,
// 0 for Cancel or No (Escape and the close button cancel an input query and
// leave a question open; a quit request cancels either), -1 when no dialog
// window can be made (the caller logs it). text receives the typed text after
// OK, "1" after Yes, else the empty text.
int AsyncDialog_RunModal(int kind, const char* caption, const char* message, const char* defaultText, std::string* text);
// The game ended: the dialog on screen closes and the queue is forgotten
// with the request list.
void AsyncDialogs_Reset();

// The debugger link's server (DebugLinkServer.cpp): one stream server of
// the sockets, at most one client, which must pass the sockets' handshake
// (a second one is refused with "TW:BYE"). Nothing of it is in the socket
// table: scripts cannot see or close it, and no networking event tells of
// it. It is polled only by its owner.
struct DebugLinkServerOps {
    // Every message of the connected client: a whole debugger packet
    // (magic, 44, a length of at least 16 counting the header), or the rest
    // of a stream that holds no such header.
    void (*message)(const uint8_t* data, int size);
    void (*connected)();
    // The client went away by itself (not after DebugLinkServer_DropClient).
    void (*disconnected)();
};
// One attempt at the port: false when it could not be opened (each failing
// call logged). Loopback only (127.0.0.1, and ::1 when the system has it)
// unless allInterfaces.
bool DebugLinkServer_Open(int port, bool allInterfaces, const DebugLinkServerOps* ops);
bool DebugLinkServer_IsOpen();
// Accepts, runs the handshake, reads and hands over whole messages.
void DebugLinkServer_Poll();
// Sends all the bytes to the connected client; false when there is none or
// the send failed.
bool DebugLinkServer_Send(const uint8_t* data, size_t size);
// Lets the connected client go (safe from inside the message handler: the
// rest of what it sent is not read).
void DebugLinkServer_DropClient();
void DebugLinkServer_Close();
// The datagram socket that pings the IDE: its slot (or -1), one ping
// ({0xDEADC0DE, 12, 8, "TWS:Ping"}, the send's result), and its end.
int DebugLinkServer_OpenPing();
int DebugLinkServer_Ping(int slot, const char* host, int port);
void DebugLinkServer_ClosePing(int slot);

// The module record: its shutdown aborts the transfers still running,
// joins their threads and closes every socket.
const ModuleRecord& Network_Module();
