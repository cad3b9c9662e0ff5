// sprite_add_ext's image requests. The call makes the sprite's slot and a
// request; the image is read (at once from the save area, else on a job
// worker) or downloaded, decoded on a worker, and cut into frames there;
// TextureLoadManager_Update fills the sprite on the main thread and posts
// asynchronous event 60. Workers and the download's completion touch a
// request only under the manager's lock, after finding it again by its id:
// a request that has gone (ended, or the manager reset) is never written,
// and whatever the worker brought is freed.
#include "Files/Graphics/Sprite.h"
#include "Files/Graphics/TextureGroups.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/IO/Files.h"
#include "Files/Network/Network.h"
#include "Files/StdLib/StdLib.h"
#include "Files/World/World.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

namespace {

constexpr int kImageLoadedEvent = 60;

enum : int32_t {
    IMAGE_NEW = 0, IMAGE_WAITING = 1, IMAGE_FILES_LISTED = 2, IMAGE_PAGES_READING = 3, IMAGE_DECODED = 6, IMAGE_LOADED = 7, IMAGE_SPRITE_DELETED = 8, IMAGE_DONE = 11,
    IMAGE_NO_SPRITE = 12, IMAGE_UNREADABLE = 13, IMAGE_NOT_DECODED = 14, IMAGE_REFUSED = 15
};


struct ImageRequest {
    int32_t id = 0, sprite = -1, frames = 1, xOrigin = 0, yOrigin = 0;
    bool prefetch = false;
    // Set by Sprite_Delete: the request ends with status -2 and never
    // touches the slot again.
    bool spriteDeleted = false;
    int32_t httpStatus = 200;
    int32_t state = IMAGE_NEW;
    std::string file;
    TextureLoadBytesPtr bytes;
    // Written by the decode job: the strip's pixels and its frames.
    uint8_t* pixels = nullptr;
    int32_t width = 0, height = 0;
    std::vector<TexturePageEntry> entries;
    float box[4] = {0, 0, 0, 0};
    // A ".json" file's skeleton: the folder its files lie in, the atlas and
    // skeleton texts, the record a worker parsed from them (the sprite's
    // once handed over), its page images' files and their bytes. pending
    // counts the reads still out.
    bool skeleton = false;
    std::string folder, spriteName;
    std::string texts[2];
    bool textRead[2] = {false, false};
    int32_t pending = 0;
    CSkeletonSprite* record = nullptr;
    std::vector<std::string> pageFiles;
    std::vector<TextureLoadBytesPtr> pages;
    ~ImageRequest()
    {
        MemoryManager_Free(pixels);
        if (record && Sprites_SkeletonOps().destroy) Sprites_SkeletonOps().destroy(record);
    }
};

struct ImageRequestsState {
    std::list<std::unique_ptr<ImageRequest>> requests;
    int32_t nextId = 0;
};
ImageRequestsState s_images;

std::recursive_mutex& Lock() { return TextureLoadManager_State().lock; }

ImageRequest* Find(int32_t id)
{
    for (auto& r : s_images.requests)
        if (r->id == id) return r.get();
    return nullptr;
}

void PostResult(const char* file, int32_t sprite, int32_t httpStatus, int32_t status)
{
    AsyncEvent_Post(DsMap_CreateFromPairs(4, "filename", 0.0, file, "id", double(sprite), (const char*)nullptr, "http_status",
                                          double(httpStatus), (const char*)nullptr, "status", double(status), (const char*)nullptr),
                    kImageLoadedEvent);
}

// The strip cut into frames side by side (width / frames columns each):
// per frame, an entry on the strip cropped to its pixels of non-zero alpha
// (a frame with none keeps a 1 x 1 crop at its top left) and no texture;
// box gets left, top, right, bottom of those pixels over all frames, in
// frame pixels ((0, 0, 0, 0) with none).
void CutFrames(const uint8_t* rgba, int32_t width, int32_t height, int32_t frames, std::vector<TexturePageEntry>* entries, float box[4])
{
    entries->assign(size_t(frames > 0 ? frames : 0), TexturePageEntry{});
    const int32_t fw = frames > 0 ? width / frames : 0;
    int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
    for (int32_t k = 0; k < frames; ++k) {
        int32_t mx = INT32_MAX, my = INT32_MAX, Mx = INT32_MIN, My = INT32_MIN;
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* row = rgba + (int64_t(y) * width + int64_t(k) * fw) * 4;
            for (int32_t x = 0; x < fw; ++x) {
                if (row[x * 4 + 3] == 0) continue;
                mx = std::min(mx, x);
                Mx = std::max(Mx, x);
                my = std::min(my, y);
                My = std::max(My, y);
            }
        }
        TexturePageEntry& e = (*entries)[size_t(k)];
        // A frame with nothing opaque keeps a 1 x 1 crop at its top left.
        const bool any = mx != INT32_MAX;
        if (!any) mx = my = Mx = My = 0;
        e.Set(TexturePageEntry::X, k * fw + mx);
        e.Set(TexturePageEntry::Y, my);
        for (auto f : {TexturePageEntry::WIDTH, TexturePageEntry::CROP_WIDTH}) e.Set(f, Mx - mx + 1);
        for (auto f : {TexturePageEntry::HEIGHT, TexturePageEntry::CROP_HEIGHT}) e.Set(f, My - my + 1);
        e.Set(TexturePageEntry::X_OFFSET, mx);
        e.Set(TexturePageEntry::Y_OFFSET, my);
        e.Set(TexturePageEntry::FULL_WIDTH, fw);
        e.Set(TexturePageEntry::FULL_HEIGHT, height);
        e.Set(TexturePageEntry::TEXTURE, -1);
        if (!any) continue;
        left = std::min(left, mx);
        right = std::max(right, Mx);
        top = std::min(top, my);
        bottom = std::max(bottom, My);
    }
    // Nothing opaque in any frame: the box of GetOpaqueBounds, (0, 0, 0, 0).
    if (left == INT32_MAX) left = top = right = bottom = 0;
    box[0] = float(left);
    box[1] = float(top);
    box[2] = float(right);
    box[3] = float(bottom);
}

// What a decode job holds: its request's id and the bytes it reads.
struct DecodeJob {
    int32_t id;
    TextureLoadBytesPtr bytes;
};

// Completion of the decode on the worker: the frames are cut outside the
// lock, then stored when the request still waits for them.
void OnDecoded(uint8_t* pixels, int32_t width, int32_t height, void* user)
{
    std::unique_ptr<DecodeJob> job(static_cast<DecodeJob*>(user));
    int32_t frames = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(Lock());
        ImageRequest* r = Find(job->id);
        if (r && r->state == IMAGE_WAITING) {
            if (pixels) frames = r->frames;
            else r->state = IMAGE_NOT_DECODED;
        }
    }
    std::vector<TexturePageEntry> entries;
    float box[4] = {0, 0, 0, 0};
    if (frames > 0) CutFrames(pixels, width, height, frames, &entries, box);
    std::lock_guard<std::recursive_mutex> hold(Lock());
    ImageRequest* r = Find(job->id);
    if (frames > 0 && r && r->state == IMAGE_WAITING) {
        r->pixels = pixels;
        r->width = width;
        r->height = height;
        r->entries = std::move(entries);
        std::copy(box, box + 4, r->box);
        r->state = IMAGE_DECODED;
        return;
    }
    MemoryManager_Free(pixels);
}

// Starts the decoder the request's bytes begin like, on a worker (called
// under the lock). Bytes no decoder takes, or a job that cannot be
// queued, end the request.
void Decode(ImageRequest& r)
{
    // A sprite's frames are image pixels: the global texture scale does not
    // shrink its PNG.
    const char* kind = nullptr;
    const ImageAsyncDecoder decode = Image_AsyncDecoderFor(r.bytes->bytes, r.bytes->size, false, &kind);
    if (!decode) {
        r.state = IMAGE_NOT_DECODED;
        return;
    }
    DecodeJob* job = new DecodeJob{r.id, r.bytes};
    if (decode(r.bytes->bytes, r.bytes->size, OnDecoded, job, -1)) return;
    delete job;
    DebugConsole.Output("sprite_add_ext() - couldn't decompress %s\n", kind);
    r.state = IMAGE_NOT_DECODED;
}

// The request's file bytes arrived (under the lock): decoded, or the
// request ends when there are none or its sprite has gone.
void Store(ImageRequest& r, uint8_t* bytes, int64_t size)
{
    if (r.spriteDeleted) {
        MemoryManager_Free(bytes);
        r.state = IMAGE_SPRITE_DELETED;
        return;
    }
    if (!bytes || size <= 0) {
        MemoryManager_Free(bytes);
        r.state = IMAGE_UNREADABLE;
        return;
    }
    r.bytes = std::make_shared<TextureLoadBytes>(bytes, size);
    Decode(r);
}

struct FileRead {
    int32_t id;
    std::string path;
};

void ReadFileJob(void* user)
{
    std::unique_ptr<FileRead> job(static_cast<FileRead*>(user));
    uint32_t size = 0;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(FileSystem_ReadAll(job->path.c_str(), &size));
    std::lock_guard<std::recursive_mutex> hold(Lock());
    ImageRequest* r = Find(job->id);
    if (r && r->state == IMAGE_WAITING) Store(*r, bytes, int64_t(size));
    else MemoryManager_Free(bytes);
}

// The download's completion (main thread): its body is stored and decoded
// like a file's; no event of its own, the request reports.
int OnDownloaded(AsyncRequest* request, void* user, int*)
{
    const HttpResponse response = Http_ResponseOf(request);
    const int32_t id = *static_cast<const int32_t*>(user);
    std::lock_guard<std::recursive_mutex> hold(Lock());
    ImageRequest* r = Find(id);
    if (!r || r->state != IMAGE_WAITING) return -1;
    r->httpStatus = response.status;
    uint8_t* bytes = nullptr;
    if (response.status == 200 && response.size > 0 && !r->spriteDeleted) {
        bytes = static_cast<uint8_t*>(MemoryManager_Alloc(size_t(response.size), __FILE__, __LINE__, false));
        if (bytes) std::memcpy(bytes, response.data, size_t(response.size));
    }
    Store(*r, bytes, bytes ? response.size : 0);
    return -1;
}

void FreeDownloadId(AsyncRequest* request) { delete static_cast<int32_t*>(request->userData); }

// Where a file is read from: the save area's copy when it holds one
// (*saved set), else the game folder's; false when neither has it.
bool Locate(const char* name, char* path, bool* saved)
{
    *saved = FileSystem_ResolveSavePath(path, name) == 0 && path[0] && FileSystem_Exists(path);
    return *saved || (FileSystem_FullPath(path, name) == 0 && path[0] && FileSystem_Exists(path));
}

// A skeleton's file k: 0 the atlas, 1 the skeleton text, 2 + i page i.
struct SkeletonFileRead {
    int32_t id, file;
    std::string path;
};

struct SkeletonParse {
    int32_t id;
    std::string name, atlas, json;
};

void ParseSkeletonJob(void* user)
{
    std::unique_ptr<SkeletonParse> job(static_cast<SkeletonParse*>(user));
    const SpriteSkeletonOps& ops = Sprites_SkeletonOps();
    std::vector<std::string> pageFiles;
    CSkeletonSprite* record = ops.parseTexts ? ops.parseTexts(job->name.c_str(), job->atlas, job->json, &pageFiles) : nullptr;
    std::lock_guard<std::recursive_mutex> hold(Lock());
    ImageRequest* r = Find(job->id);
    if (!r || r->state != IMAGE_WAITING) {
        if (record && ops.destroy) ops.destroy(record);
        return;
    }
    r->record = record;
    r->pageFiles = std::move(pageFiles);
    r->state = !ops.parseTexts ? IMAGE_NO_SPRITE : record ? IMAGE_FILES_LISTED : IMAGE_UNREADABLE;
}

// Both texts read: parsed on a worker; a text missing ends the request.
void ParseSkeleton(ImageRequest& r)
{
    if (!r.textRead[0] || !r.textRead[1]) {
        r.state = IMAGE_UNREADABLE;
        return;
    }
    auto* job = new SkeletonParse{r.id, r.spriteName, std::move(r.texts[0]), std::move(r.texts[1])};
    if (g_pJobManager && g_pJobManager->AddJob(ParseSkeletonJob, job) != -1) return;
    delete job;
    r.state = IMAGE_UNREADABLE;
}

// A skeleton file's bytes (none when it could not be read), under the
// lock: the texts done, they are parsed; the pages done, the sprite is
// made at the next step.
void StoreSkeletonFile(ImageRequest& r, int32_t file, uint8_t* bytes, int64_t size)
{
    if (file < 2) {
        if (bytes && size > 0) {
            r.texts[file].assign(reinterpret_cast<const char*>(bytes), size_t(size));
            r.textRead[file] = true;
        }
        MemoryManager_Free(bytes);
    } else if (bytes && size > 0 && size_t(file - 2) < r.pages.size()) {
        r.pages[size_t(file - 2)] = std::make_shared<TextureLoadBytes>(bytes, size);
    } else {
        MemoryManager_Free(bytes);
    }
    if (--r.pending > 0) return;
    if (r.state == IMAGE_WAITING) ParseSkeleton(r);
    else if (r.state == IMAGE_PAGES_READING) r.state = IMAGE_DECODED;
}

void ReadSkeletonFileJob(void* user)
{
    std::unique_ptr<SkeletonFileRead> job(static_cast<SkeletonFileRead*>(user));
    uint32_t size = 0;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(FileSystem_ReadAll(job->path.c_str(), &size));
    std::lock_guard<std::recursive_mutex> hold(Lock());
    ImageRequest* r = Find(job->id);
    if (r && r->skeleton && (r->state == IMAGE_WAITING || r->state == IMAGE_PAGES_READING)) StoreSkeletonFile(*r, job->file, bytes, int64_t(size));
    else MemoryManager_Free(bytes);
}

// File k of a skeleton (under the lock): the save area's copy at once, the
// game folder's on a worker; a file in neither counts as read, with nothing.
void ReadSkeletonFile(ImageRequest& r, int32_t file, const std::string& name)
{
    char path[kFilePathCapacity];
    bool saved = false;
    if (!Locate(name.c_str(), path, &saved)) {
        StoreSkeletonFile(r, file, nullptr, 0);
        return;
    }
    if (!saved) {
        auto* job = new SkeletonFileRead{r.id, file, path};
        if (g_pJobManager && g_pJobManager->AddJob(ReadSkeletonFileJob, job) != -1) return;
        delete job;
    }
    uint32_t size = 0;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(FileSystem_ReadAll(path, &size));
    StoreSkeletonFile(r, file, bytes, int64_t(size));
}

// A ".json" request: its atlas (the same base name) and its text are read,
// then parsed on a worker.
void StartSkeleton(ImageRequest& r, const std::string& name)
{
    const size_t cut = name.find_last_of("/\\");
    r.folder = cut == std::string::npos ? "" : name.substr(0, cut + 1);
    const std::string base = name.substr(0, name.size() - 5);
    const CSprite* sprite = Sprite_Get(r.sprite);
    r.spriteName = sprite && sprite->name ? sprite->name : "";
    r.skeleton = true;
    r.pending = 2;
    ReadSkeletonFile(r, 0, base + ".atlas");
    ReadSkeletonFile(r, 1, name);
}

// The parsed skeleton's page images, each read as the texts were.
void ReadSkeletonPages(ImageRequest& r)
{
    r.pages.assign(r.pageFiles.size(), nullptr);
    r.pending = int32_t(r.pageFiles.size());
    r.state = r.pending > 0 ? IMAGE_PAGES_READING : IMAGE_DECODED;
    for (size_t i = 0; i < r.pageFiles.size(); ++i) ReadSkeletonFile(r, int32_t(i + 2), r.folder + r.pageFiles[i]);
}

// The sprite made from the parsed skeleton, its pages' textures from their
// images; the record is the sprite's from now on.
bool LoadFromSkeleton(CSprite* s, ImageRequest& r)
{
    const SpriteSkeletonOps& ops = Sprites_SkeletonOps();
    if (!r.record || !ops.setPageImages) return false;
    std::vector<std::pair<const uint8_t*, int64_t>> images;
    for (const TextureLoadBytesPtr& p : r.pages) images.emplace_back(p ? p->bytes : nullptr, p ? p->size : 0);
    ops.setPageImages(r.record, images);
    s->LoadFromSkeleton(r.record, r.xOrigin, r.yOrigin);
    r.record = nullptr;
    r.pages.clear();
    Instances_SpriteChanged(r.sprite);
    return true;
}

// A new request for the sprite, listed with the manager (state 1: waiting
// for its bytes).
ImageRequest& AddRequest(const char* file, int32_t sprite, int32_t frames, int32_t xOrigin, int32_t yOrigin, bool prefetch)
{
    auto r = std::make_unique<ImageRequest>();
    r->id = s_images.nextId;
    s_images.nextId = s_images.nextId == INT32_MAX ? 0 : s_images.nextId + 1;
    r->sprite = sprite;
    r->frames = frames < 1 ? 1 : frames;
    r->xOrigin = xOrigin;
    r->yOrigin = yOrigin;
    r->prefetch = prefetch;
    r->file = file;
    r->state = IMAGE_WAITING;
    s_images.requests.push_back(std::move(r));
    return *s_images.requests.back();
}

// The sprite made from a decoded strip: one texture of the whole image,
// each frame's entry its opaque part of it. False (the sprite as it was) when
// the strip is narrower than its frame count or no texture can be made.
bool LoadFromImageStrip(CSprite* s, ImageRequest& r)
{
    const int32_t frameWidth = r.width / r.frames;
    if (frameWidth <= 0 || r.height <= 0 || int32_t(r.entries.size()) != r.frames) return false;
    const int texture = Texture_CreateFromData(r.width, r.height, r.pixels, int64_t(r.width) * r.height * 4, 6);
    if (texture < 0) return false;
    // Asked to prefetch: the device image is made now, not at the first draw.
    if (r.prefetch && Texture_GetSlot(texture)) GPUTexture_Validate(Texture_GetSlot(texture), true, Texture_MipEnabled());
    s->Free();
    s->transparent = false;
    s->smooth = false;
    s->numFrames = r.frames;
    s->width = frameWidth;
    s->height = r.height;
    s->bboxMode = BBOX_MODE_AUTOMATIC;
    s->preload = true;
    s->collisionKind = SPRITE_COLLISION_BOX;
    s->xOrigin = r.xOrigin;
    s->yOrigin = r.yOrigin;
    s->textures = {texture};
    s->ownedEntries = std::move(r.entries);
    s->frameEntries = new const TexturePageEntry*[size_t(r.frames)];
    s->frameEntryCount = r.frames;
    s->ownsFrameEntries = true;
    for (int32_t i = 0; i < r.frames; ++i) {
        s->ownedEntries[size_t(i)].Set(TexturePageEntry::TEXTURE, texture);
        s->frameEntries[i] = &s->ownedEntries[size_t(i)];
    }
    s->ComputeRadius();
    std::copy(r.box, r.box + 4, s->bbox);
    s->PublishMask();
    Instances_SpriteChanged(r.sprite);
    return true;
}

// One step of a request (main thread, under the lock).
void Step(ImageRequest& r)
{
    switch (r.state) {
    case IMAGE_WAITING: case IMAGE_PAGES_READING:
        // Its sprite deleted: the read, download or decode still running
        // finds the request ended and frees what it brings.
        if (r.spriteDeleted) r.state = IMAGE_SPRITE_DELETED;
        break;
    case IMAGE_FILES_LISTED:
        if (r.spriteDeleted) r.state = IMAGE_SPRITE_DELETED;
        else ReadSkeletonPages(r);
        break;
    case IMAGE_DECODED:
        if (r.spriteDeleted) r.state = IMAGE_SPRITE_DELETED;
        else if (CSprite* s = Sprite_Get(r.sprite))
            r.state = (r.skeleton ? LoadFromSkeleton(s, r) : LoadFromImageStrip(s, r)) ? IMAGE_LOADED : IMAGE_REFUSED;
        else r.state = IMAGE_NO_SPRITE;
        MemoryManager_Free(r.pixels);
        r.pixels = nullptr;
        break;
    case IMAGE_LOADED:
        PostResult(r.file.c_str(), r.sprite, r.httpStatus, 0);
        r.state = IMAGE_DONE;
        break;
    case IMAGE_SPRITE_DELETED:
        PostResult(r.file.c_str(), r.sprite, r.httpStatus, -2);
        r.state = IMAGE_DONE;
        break;
    case IMAGE_NO_SPRITE: case IMAGE_UNREADABLE: case IMAGE_NOT_DECODED: case IMAGE_REFUSED:
        PostResult(r.file.c_str(), r.sprite, r.httpStatus, -3 - (r.state - IMAGE_NO_SPRITE));
        r.state = IMAGE_DONE;
        break;
    default: break;
    }
}

} // namespace

int32_t Sprite_AddExt(const char* name, int32_t frames, int32_t xOrigin, int32_t yOrigin, bool prefetch)
{
    if (!name) return -1;
    auto refuse = [&](int32_t status) {
        PostResult(name, -1, 0, status);
        return -1;
    };
    if (Sprite_IsUrl(name)) {
        const int32_t index = Sprite_CreateNew(nullptr);
        int32_t id;
        {
            std::lock_guard<std::recursive_mutex> hold(Lock());
            id = AddRequest(name, index, frames, xOrigin, yOrigin, prefetch).id;
        }
        Http_SetErrorLogging(true);
        int32_t* user = new int32_t(id);
        if (Http_Get(name, OnDownloaded, FreeDownloadId, user) < 0) {
            // Nothing could start: the request ends as one that read nothing.
            delete user;
            std::lock_guard<std::recursive_mutex> hold(Lock());
            if (ImageRequest* r = Find(id)) Store(*r, nullptr, 0);
        }
        return index;
    }
    // The save area's file is read at once; the game folder's on a worker.
    char path[kFilePathCapacity];
    bool saved = false;
    if (!Locate(name, path, &saved)) return refuse(-3);
    const size_t length = std::strlen(name);
    if (length >= 4 && strcasecmp(name + length - 4, ".qvs") == 0) {
        // Vector data is loaded at once, as sprite_add loads it (no event
        // unless it fails).
        const int32_t index = Sprite_Add(name, 1, false, false, xOrigin, yOrigin);
        return index >= 0 ? index : refuse(-4);
    }
    const int32_t index = Sprite_CreateNew(nullptr);
    std::lock_guard<std::recursive_mutex> hold(Lock());
    ImageRequest& r = AddRequest(name, index, frames, xOrigin, yOrigin, prefetch);
    if (length >= 5 && strcasecmp(name + length - 5, ".json") == 0) {
        // A skeleton: its texts and page images, read and parsed on workers.
        StartSkeleton(r, name);
        return index;
    }
    if (saved) {
        uint32_t size = 0;
        uint8_t* bytes = reinterpret_cast<uint8_t*>(FileSystem_ReadAll(path, &size));
        Store(r, bytes, int64_t(size));
        return index;
    }
    FileRead* job = new FileRead{r.id, path};
    if (!g_pJobManager || g_pJobManager->AddJob(ReadFileJob, job) == -1) {
        delete job;
        r.state = IMAGE_UNREADABLE;
    }
    return index;
}

void ImageRequests_SpriteDeleted(int32_t sprite)
{
    std::lock_guard<std::recursive_mutex> hold(Lock());
    for (auto& r : s_images.requests)
        if (r->sprite == sprite) r->spriteDeleted = true;
}

void ImageRequests_Update()
{
    std::lock_guard<std::recursive_mutex> hold(Lock());
    for (auto it = s_images.requests.begin(); it != s_images.requests.end();) {
        Step(**it);
        it = (*it)->state == IMAGE_DONE ? s_images.requests.erase(it) : std::next(it);
    }
}

void ImageRequests_Reset()
{
    std::lock_guard<std::recursive_mutex> hold(Lock());
    s_images.requests.clear();
}
