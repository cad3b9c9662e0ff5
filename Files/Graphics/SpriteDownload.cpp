// Sprites from http:// and https:// URLs. sprite_add and sprite_replace make
// or keep the slot at once and fill it when the download's completion runs
// on the main thread. Each reports through asynchronous event 60 with the
// map {"filename", "id", "http_status", "status"}.
#include "Files/Graphics/Sprite.h"
#include "Files/Graphics/TextureGroups.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/Network/Network.h"
#include "Files/StdLib/StdLib.h"

#include <cstring>
#include <string>

namespace {

enum : int32_t { DOWNLOAD_PRECISE = 1, DOWNLOAD_REMOVEBACK = 2, DOWNLOAD_SMOOTH = 4, DOWNLOAD_REPLACE = 8 };
constexpr int kImageLoadedEvent = 60;

// The user block of a download: 20 bytes in this order, as extension
// libraries that start the request themselves receive it.
struct SpriteDownload {
    int32_t sprite = -1, frames = 1, xOrigin = 0, yOrigin = 0, flags = 0;
};
static_assert(sizeof(SpriteDownload) == 20);

int ResultMap(const char* url, int32_t sprite, int32_t httpStatus, int32_t status)
{
    return DsMap_CreateFromPairs(4, "filename", 0.0, url, "id", double(sprite), (const char*)nullptr, "http_status", double(httpStatus),
                                 (const char*)nullptr, "status", double(status), (const char*)nullptr);
}

// A download that cannot start reports "status" -1 at the next pass.
void Start(const char* url, SpriteDownload* d)
{
    Http_SetErrorLogging(true);
    if (Http_Get(url, Sprite_DownloadProcess, Sprite_DownloadCleanup, d) >= 0) return;
    AsyncEvent_Post(ResultMap(url, d->sprite, 0, -1), kImageLoadedEvent);
    delete d;
}

} // namespace

void* Sprite_DownloadBlock(int32_t* sprite, int32_t xOrigin, int32_t yOrigin, int32_t frames, int32_t flags)
{
    SpriteDownload* d = new SpriteDownload;
    d->sprite = Sprite_CreateNew(nullptr);
    d->frames = frames;
    d->xOrigin = xOrigin;
    d->yOrigin = yOrigin;
    d->flags = flags;
    if (sprite) *sprite = d->sprite;
    return d;
}

void Sprite_DownloadCleanup(AsyncRequest* request) { delete static_cast<SpriteDownload*>(request->userData); }

// The map first ("status" -1 when nothing came), then the image into the
// slot when the answer is a body with status 200 and the slot still holds a
// sprite.
int Sprite_DownloadProcess(AsyncRequest* request, void* user, int* mapId)
{
    const HttpResponse response = Http_ResponseOf(request);
    if (!user) {
        *mapId = ResultMap(response.url, -1, response.status, -1);
        return kImageLoadedEvent;
    }
    const SpriteDownload& d = *static_cast<const SpriteDownload*>(user);
    *mapId = ResultMap(response.url, d.sprite, response.status, response.size <= 0 ? -1 : 0);
    CSprite* s = Sprite_Get(d.sprite);
    if (response.status == 200 && response.size > 0 && s) {
        if (!s->LoadFromImageData(response.data, response.size, d.frames, (d.flags & DOWNLOAD_PRECISE) != 0,
                                  (d.flags & DOWNLOAD_REMOVEBACK) != 0, (d.flags & DOWNLOAD_SMOOTH) != 0, d.xOrigin, d.yOrigin))
            DebugConsole.Output("Failed to decode data in Sprite_Add %s\n", response.url);
        s->index = d.sprite;
        s->name = Sprite_GetName(d.sprite);
        Instances_SpriteChanged(d.sprite);
    }
    return kImageLoadedEvent;
}

bool Sprite_IsUrl(const char* name)
{
    return name && (std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0);
}

int32_t Sprite_AddFromUrl(const char* url, int32_t frames, bool removeback, bool smooth, int32_t xOrigin, int32_t yOrigin)
{
    int32_t index = -1;
    void* d = Sprite_DownloadBlock(&index, xOrigin, yOrigin, frames,
                                   (removeback ? DOWNLOAD_REMOVEBACK : 0) | (smooth ? DOWNLOAD_SMOOTH : 0));
    Start(url, static_cast<SpriteDownload*>(d));
    return index;
}

void Sprite_ReplaceFromUrl(int32_t index, const char* url, int32_t frames, bool removeback, bool smooth, int32_t xOrigin,
                           int32_t yOrigin)
{
    SpriteDownload* d = new SpriteDownload;
    d->sprite = index;
    d->frames = frames;
    d->xOrigin = xOrigin;
    d->yOrigin = yOrigin;
    d->flags = DOWNLOAD_PRECISE | DOWNLOAD_REPLACE | (removeback ? DOWNLOAD_REMOVEBACK : 0) | (smooth ? DOWNLOAD_SMOOTH : 0);
    Start(url, d);
}
