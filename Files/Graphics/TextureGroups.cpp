// The texture-group table read from TGIN, group status, and the load
// manager's page and group requests.
#include "Files/Graphics/TextureGroups.h"
#include "Files/GameData/GameData.h"
#include "Files/Graphics/Sprite.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/IO/Files.h"
#include "Files/StdLib/StdLib.h"
#include "Files/World/World.h"
#include "Platform/Bytes.h"
#include "Platform/MemoryManager.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <strings.h>

namespace {

const char kTag[] = "TGIN";

enum : int32_t {
    PAGE_NEW = 0, PAGE_START = 1, PAGE_READING = 2, PAGE_READ = 3, PAGE_DECODING = 4, PAGE_CREATE = 5, PAGE_DECODED = 6, PAGE_PREPARE = 7,
    PAGE_LOADED = 8, PAGE_CANCELLED = 9, PAGE_DONE = 10, PAGE_BAD_INDEX = 11, PAGE_UNREADABLE = 12, PAGE_NOT_IMAGE = 13
};

enum : int32_t { GROUP_NEW = 0, GROUP_WAITING = 1, GROUP_LOADED = 2, GROUP_CANCELLED = 3, GROUP_DONE = 4, GROUP_GONE = 5, GROUP_FAILED = 6 };

// Workers write data, pixels and state, under the manager's lock, after
// finding the request by its id.
struct PageRequest {
    int32_t id = 0, texture = -1;
    bool fetch = false, cancelled = false;
    int32_t state = PAGE_NEW;
    std::string file;
    TextureLoadBytesPtr data;           // the page's encoded bytes
    uint8_t* pixels = nullptr;          // decoded ahead (fetch), memory manager's
    int32_t width = 0, height = 0;
    ~PageRequest() { MemoryManager_Free(pixels); }
    void Drop()
    {
        data.reset();
        MemoryManager_Free(pixels);
        pixels = nullptr;
    }
};

struct GroupRequest {
    int32_t id = 0, group = -1;
    bool fetch = false, cancelled = false;
    int32_t state = GROUP_NEW;
};

struct TextureGroupsState {
    std::vector<TextureGroup> groups;
    // Free group indices: those from position groupsInUse on, the next one
    // handed out first. Empty until the first run-time add.
    std::vector<int32_t> freeGroups;
    int32_t groupsInUse = 0;
    // By texture slot: the page's number in the file and in its group, and
    // the first group of the file listing it (-1 none).
    std::vector<int32_t> pageIndex, groupPage, slotGroup;
    std::vector<bool> loadFailed;
    // The encoded pages that loaded slots' textures decode from.
    std::map<int32_t, TextureLoadBytesPtr> pageBytes;
    std::list<std::unique_ptr<PageRequest>> pages;
    std::list<std::unique_ptr<GroupRequest>> groupRequests;
    int32_t nextPageId = 0, nextGroupId = 0;
    TextureLoadManagerState manager;
};
TextureGroupsState s_tg;

// Request ids count up and wrap to 0 instead of going negative.
int32_t NextId(int32_t& counter)
{
    const int32_t id = counter;
    counter = counter == INT32_MAX ? 0 : counter + 1;
    return id;
}

int32_t SlotValue(const std::vector<int32_t>& values, int32_t slot, int32_t fallback)
{
    return slot >= 0 && size_t(slot) < values.size() ? values[size_t(slot)] : fallback;
}

bool LoadFailed(int32_t slot) { return slot >= 0 && size_t(slot) < s_tg.loadFailed.size() && s_tg.loadFailed[size_t(slot)]; }

void SetLoadFailed(int32_t slot, bool failed)
{
    if (slot < 0) return;
    if (size_t(slot) >= s_tg.loadFailed.size()) s_tg.loadFailed.resize(size_t(slot) + 1, false);
    s_tg.loadFailed[size_t(slot)] = failed;
}

// A list {int32 count, count int32 values} at offset (0: empty); false when
// it does not lie inside the image.
bool ReadList(uint32_t at, const uint8_t* image, std::vector<int32_t>* out)
{
    out->clear();
    if (at == 0) return true;
    if (!GameFile_InImage(at, 4)) return false;
    const int32_t count = int32_t(Rd32(image + at));
    if (count < 0 || !GameFile_InImage(uint64_t(at) + 4, uint64_t(count) * 4)) return false;
    out->reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) out->push_back(int32_t(Rd32(image + at + 4 + 4ull * uint64_t(i))));
    return true;
}

const char* Text(uint32_t offset)
{
    const char* text = offset ? GameFile_String(offset) : nullptr;
    return text ? text : "";
}

// The file a page of the slot loads from: named after its group and its
// number in the group, else after its number in the game file. False for a
// name that does not fit in 260 bytes.
bool PageFileName(int32_t slot, std::string* out)
{
    char name[260];
    const TextureGroup* g = TextureGroup_Get(TextureGroup_FindByTexture(slot));
    const int32_t page = SlotValue(s_tg.groupPage, slot, 0);
    int n;
    if (!g) n = std::snprintf(name, sizeof name, "texture_%d.qvtex", SlotValue(s_tg.pageIndex, slot, -1));
    else if (!g->directory.empty()) n = std::snprintf(name, sizeof name, "%s/%s_%d%s", g->directory.c_str(), g->name.c_str(), page, g->extension.c_str());
    else n = std::snprintf(name, sizeof name, "%s_%d%s", g->name.c_str(), page, g->extension.c_str());
    if (n < 0 || size_t(n) >= sizeof name) return false;
    *out = name;
    return true;
}

void RefreshGroupOf(int32_t slot) { TextureGroup_RefreshStatus(TextureGroup_FindByTexture(slot)); }

PageRequest* FindPageRequest(int32_t id)
{
    for (auto& r : s_tg.pages)
        if (r->id == id) return r.get();
    return nullptr;
}

TextureLoadBytesPtr ReadAt(const char* path)
{
    uint32_t size = 0;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(FileSystem_ReadAll(path, &size));
    if (!bytes || size == 0) {
        MemoryManager_Free(bytes);
        return nullptr;
    }
    return std::make_shared<TextureLoadBytes>(bytes, int64_t(size));
}

// Completion of a page file read on a worker. The main thread marks the
// page failed when it steps the request.
void OnPageFileRead(uint8_t* bytes, int64_t size, int32_t id)
{
    std::lock_guard<std::recursive_mutex> hold(s_tg.manager.lock);
    PageRequest* r = FindPageRequest(id);
    if (r && r->state == PAGE_READING) {
        if (bytes && size > 0) {
            r->data = std::make_shared<TextureLoadBytes>(bytes, size);
            r->state = r->fetch ? PAGE_READ : PAGE_CREATE;
            return;
        }
        r->state = PAGE_UNREADABLE;
    }
    MemoryManager_Free(bytes);
}

struct PageRead {
    int32_t id;
    std::string path;
};

void ReadPageJob(void* user)
{
    PageRead* job = static_cast<PageRead*>(user);
    uint32_t size = 0;
    char* bytes = FileSystem_ReadAll(job->path.c_str(), &size);
    OnPageFileRead(reinterpret_cast<uint8_t*>(bytes), int64_t(size), job->id);
    delete job;
}

// A decode job's hold on its request's bytes: they stay while it runs.
struct PageDecode {
    int32_t id;
    TextureLoadBytesPtr data;
};

// Completion of a page decode on a worker.
void OnPageDecoded(uint8_t* pixels, int32_t width, int32_t height, void* user)
{
    PageDecode* job = static_cast<PageDecode*>(user);
    {
        std::lock_guard<std::recursive_mutex> hold(s_tg.manager.lock);
        PageRequest* r = FindPageRequest(job->id);
        if (r && r->state == PAGE_DECODING && pixels) {
            r->pixels = pixels;
            r->width = width;
            r->height = height;
            r->state = PAGE_DECODED;
            pixels = nullptr;
        } else if (r && r->state == PAGE_DECODING) {
            r->state = PAGE_NOT_IMAGE;
        }
    }
    MemoryManager_Free(pixels);
    delete job;
}

// Queues the decoder the bytes begin like; false for other bytes or a job
// that could not be queued.
bool QueueDecode(const PageRequest& r)
{
    // A page whose flag forbids it is not shrunk by the global texture scale.
    const ImageAsyncDecoder decode = Image_AsyncDecoderFor(r.data->bytes, r.data->size, Texture_ScalingAllowed(r.texture));
    if (!decode) return false;
    PageDecode* job = new PageDecode{r.id, r.data};
    if (decode(r.data->bytes, r.data->size, OnPageDecoded, job, -1)) return true;
    delete job;
    return false;
}

// Starts reading the page's file: at once from the save area, else from
// the game's folder, on a worker when asynchronous.
void StartPageRead(PageRequest& r, bool asynchronous)
{
    std::vector<uint8_t> added;
    if (TextureGroup_ReadAddedPage(r.texture, &r.file, &added)) {
        // A page of a group added at run time: its file or buffer, read now.
        uint8_t* bytes = added.empty() ? nullptr : static_cast<uint8_t*>(MemoryManager_Alloc(added.size(), __FILE__, __LINE__, false));
        if (bytes) {
            std::memcpy(bytes, added.data(), added.size());
            r.data = std::make_shared<TextureLoadBytes>(bytes, int64_t(added.size()));
        }
        r.state = !r.data ? PAGE_UNREADABLE : asynchronous && r.fetch ? PAGE_READ : PAGE_CREATE;
        return;
    }
    if (!PageFileName(r.texture, &r.file)) {
        r.state = PAGE_UNREADABLE;
        return;
    }
    char path[kFilePathCapacity];
    const bool saved = FileSystem_ResolveSavePath(path, r.file.c_str()) == 0 && path[0] && FileSystem_Exists(path);
    if (!saved) {
        if (FileSystem_FullPath(path, r.file.c_str()) != 0 || !path[0]) {
            r.state = PAGE_UNREADABLE;
            return;
        }
        if (asynchronous) {
            PageRead* job = new PageRead{r.id, path};
            if (g_pJobManager && g_pJobManager->AddJob(ReadPageJob, job) != -1) {
                r.state = PAGE_READING;
                return;
            }
            delete job;
            r.state = PAGE_UNREADABLE;
            return;
        }
    }
    r.data = ReadAt(path);
    if (!r.data) r.state = PAGE_UNREADABLE;
    else r.state = asynchronous && r.fetch ? PAGE_READ : PAGE_CREATE;
}

// The slot's texture made from the request's bytes; false when they are no image.
bool FillSlot(PageRequest& r)
{
    if (!Texture_LoadPage(r.texture, r.data->bytes, r.data->size)) return false;
    if (s_tg.manager.debugLevel > 0)
        DebugConsole.Output("Loaded texture - %s - %d(%08x)\n", r.file.c_str(), int(r.data->size), unsigned(r.data->size));
    SetLoadFailed(r.texture, false);
    // The texture reads the bytes whenever it is prepared: they are kept
    // with the slot until it is loaded again or unloaded.
    s_tg.pageBytes[r.texture] = std::move(r.data);
    return true;
}

// One step of a page request.
void StepPage(PageRequest& r, bool asynchronous)
{
    const int32_t s0 = r.state;
    if (r.cancelled && (s0 == PAGE_START || s0 == PAGE_READ || s0 == PAGE_CREATE || s0 == PAGE_DECODED || s0 == PAGE_PREPARE)) {
        r.Drop();
        r.state = PAGE_CANCELLED;
        return;
    }
    if ((s0 == PAGE_START || s0 == PAGE_READ || s0 == PAGE_CREATE || s0 == PAGE_DECODED) && !Texture_GetSlot(r.texture)) {
        r.Drop();
        r.state = PAGE_BAD_INDEX;
        return;
    }
    const bool loaded = Texture_PageLoaded(r.texture);
    switch (s0) {
    case PAGE_NEW: r.state = r.texture >= 0 && r.texture < Texture_Count() ? PAGE_START : PAGE_BAD_INDEX; break;
    case PAGE_START:
        if (loaded) r.state = r.fetch ? PAGE_PREPARE : PAGE_LOADED;
        else StartPageRead(r, asynchronous);
        break;
    case PAGE_READ:
        if (loaded) {
            r.Drop();
            r.state = r.fetch ? PAGE_PREPARE : PAGE_LOADED;
        } else if (!r.data) {
            r.state = PAGE_UNREADABLE;
        } else {
            r.state = QueueDecode(r) ? PAGE_DECODING : PAGE_CREATE;
        }
        break;
    case PAGE_CREATE:
        if (loaded) {
            r.Drop();
            r.state = r.fetch ? PAGE_PREPARE : PAGE_LOADED;
        } else if (!r.data) {
            r.state = PAGE_UNREADABLE;
        } else {
            r.state = !FillSlot(r) ? PAGE_NOT_IMAGE : r.fetch ? PAGE_PREPARE : PAGE_LOADED;
        }
        break;
    case PAGE_DECODED:
        if (loaded) {
            r.Drop();
            r.state = PAGE_LOADED;
        } else if (!r.data) {
            r.Drop();
            r.state = PAGE_UNREADABLE;
        } else if (!FillSlot(r)) {
            r.Drop();
            r.state = PAGE_NOT_IMAGE;
        } else {
            // The device image is made from the pixels decoded ahead.
            SetupD3DTexture(Texture_GetSlot(r.texture), Texture_MipEnabled(), r.pixels, r.width, r.height);
            r.Drop();
            r.state = PAGE_LOADED;
        }
        break;
    case PAGE_PREPARE:
        if (loaded) GPUTexture_Validate(Texture_GetSlot(r.texture), true, Texture_MipEnabled());
        r.state = PAGE_LOADED;
        break;
    case PAGE_UNREADABLE:
        SetLoadFailed(r.texture, true);
        RefreshGroupOf(r.texture);
        r.state = PAGE_DONE;
        break;
    case PAGE_LOADED: case PAGE_CANCELLED: case PAGE_BAD_INDEX: case PAGE_NOT_IMAGE:
        RefreshGroupOf(r.texture);
        r.state = PAGE_DONE;
        break;
    default: break;   // reading or decoding: a worker moves it on
    }
}

// Runs a page request: appended after its first step when asynchronous,
// else to its end at once.
void LoadTexturePage(std::unique_ptr<PageRequest> r, bool asynchronous)
{
    if (asynchronous) {
        StepPage(*r, true);
        s_tg.pages.push_back(std::move(r));
        return;
    }
    while (r->state != PAGE_DONE) StepPage(*r, false);
}

bool ListsTexture(const TextureGroup& g, int32_t texture);

// Whether a page request for one of the group's textures has not ended.
bool PagesPending(const TextureGroup& g)
{
    for (const auto& p : s_tg.pages)
        if (p->state != PAGE_DONE && ListsTexture(g, p->texture)) return true;
    return false;
}

void StepGroup(GroupRequest& r, bool synchronous)
{
    const TextureGroup* g = TextureGroup_Get(r.group);
    switch (r.state) {
    case GROUP_NEW:
        if (!g) {
            r.state = GROUP_GONE;
            break;
        }
        for (const int32_t texture : std::vector<int32_t>(g->textures)) {
            if (texture < 0 || texture >= Texture_Count()) continue;
            auto page = std::make_unique<PageRequest>();
            page->id = NextId(s_tg.nextPageId);
            page->texture = texture;
            page->fetch = r.fetch;
            LoadTexturePage(std::move(page), !synchronous);
        }
        r.state = GROUP_WAITING;
        break;
    case GROUP_WAITING:
        if (r.cancelled) r.state = GROUP_CANCELLED;
        else if (!g) r.state = GROUP_GONE;
        else if (g->failed) r.state = GROUP_FAILED;
        else if (g->loaded && (!r.fetch || g->fetched)) r.state = GROUP_LOADED;
        // Once none of its pages is pending (run at once, they have all
        // ended), a group still not loaded (or fetched, as asked) never will
        // be: a page outside the table, no image, a page cancelled or
        // unloaded meanwhile, no device to fetch to.
        else if (synchronous || !PagesPending(*g)) r.state = GROUP_FAILED;
        break;
    case GROUP_LOADED: case GROUP_CANCELLED: case GROUP_GONE: case GROUP_FAILED: r.state = GROUP_DONE; break;
    default: break;
    }
}

// Runs a group request as LoadTexturePage does; false when it failed.
bool RequestLoad(std::unique_ptr<GroupRequest> r, bool asynchronous)
{
    if (asynchronous) {
        StepGroup(*r, false);
        const bool ok = r->state != GROUP_GONE;
        s_tg.groupRequests.push_back(std::move(r));
        return ok;
    }
    int32_t last = r->state;
    while (r->state != GROUP_DONE) {
        last = r->state;
        StepGroup(*r, true);
    }
    return last != GROUP_GONE && last != GROUP_FAILED;
}

PageRequest* PendingPageRequest(int32_t texture, bool fetch)
{
    for (auto& r : s_tg.pages)
        if (r->texture == texture && r->state != PAGE_DONE && r->fetch == fetch) return r.get();
    return nullptr;
}

GroupRequest* PendingGroupRequest(int32_t group, bool fetch, bool anyFetch)
{
    for (auto& r : s_tg.groupRequests)
        if (r->group == group && r->state != GROUP_DONE && (anyFetch || r->fetch == fetch)) return r.get();
    return nullptr;
}

bool ListsTexture(const TextureGroup& g, int32_t texture)
{
    for (const int32_t t : g.textures)
        if (t == texture) return true;
    return false;
}

// The texture of the default sprite's first frame: its first texture-page
// entry's, else its first own texture; -1 none.
int32_t DefaultSpriteTexture()
{
    const CSprite* s = Sprite_Get(s_tg.manager.defaultSprite);
    if (!s) return -1;
    if (const TexturePageEntry* e = s->FrameEntry(0)) return e->Get(TexturePageEntry::TEXTURE);
    return s->numFrames > 0 && !s->textures.empty() ? s->textures[0] : -1;
}

// The texture of the embedded image named "fallbacktexture": the page of
// its texture-page entry, when that is an entry the file's TPAG lists (only
// those name texture slots); -1 none.
int32_t FallbackTexture()
{
    const GameFileState::EmbeddedImage* f = g_GameFile.fallbackTexture;
    if (!f || !f->data || !g_GameFile.image) return -1;
    const auto* e = reinterpret_cast<const TexturePageEntry*>(f->data);
    return TexturePages_HoldsEntry(e) ? e->Get(TexturePageEntry::TEXTURE) : -1;
}

// What drawing asks of a page slot (registered with the texture table):
// its load started when it is not loaded, and a placeholder lent meanwhile,
// the default sprite's first page before the fallback texture's.
void DrawResidency(int index)
{
    if (Texture_EnsureResident(index, kResidentViaGroup)) return;
    const int32_t sprite = DefaultSpriteTexture();
    if (sprite >= 0 && Texture_EnsureResident(sprite, kResidentAcceptPending | kResidentRequest) && Texture_Borrow(index, sprite)) return;
    const int32_t fallback = FallbackTexture();
    if (fallback >= 0 && Texture_EnsureResident(fallback, kResidentRequest) && Texture_Borrow(index, fallback)) return;
    Texture_Borrow(index, -1);
}

} // namespace

bool Texture_EnsureResident(int32_t index, uint32_t residency)
{
    const bool acceptPending = residency & kResidentAcceptPending, request = residency & kResidentRequest;
    const bool synchronous = residency & kResidentSynchronous, viaGroup = residency & kResidentViaGroup;
    if (!Texture_GetSlot(index)) return false;
    bool ready = Texture_PageLoaded(index);
    const int32_t group = SlotValue(s_tg.slotGroup, index, -1);
    const TextureGroup* g = TextureGroup_Get(group);
    // Pages of the engine's own groups load on first use in either mode.
    if (!request && !(g && g->onDemand) && !s_tg.manager.implicitLoading) return acceptPending || ready;
    const bool asynchronous = !synchronous && s_tg.manager.asynchronous;
    if (viaGroup && g && g->loadType == TEXGROUP_LOAD_DYNAMIC) {
        // Drawing one page of such a group loads the whole group.
        if (g->loaded) ready = true;
        else {
            std::lock_guard<std::recursive_mutex> hold(s_tg.manager.lock);
            if (!PendingGroupRequest(group, true, false)) {
                auto r = std::make_unique<GroupRequest>();
                r->id = NextId(s_tg.nextGroupId);
                r->group = group;
                r->fetch = true;
                RequestLoad(std::move(r), asynchronous);
            }
            ready = ready || Texture_PageLoaded(index);
        }
    } else if (!ready) {
        std::lock_guard<std::recursive_mutex> hold(s_tg.manager.lock);
        if (!PendingPageRequest(index, true)) {
            auto r = std::make_unique<PageRequest>();
            r->id = NextId(s_tg.nextPageId);
            r->texture = index;
            r->fetch = true;
            LoadTexturePage(std::move(r), asynchronous);
        }
        ready = Texture_PageLoaded(index);
    }
    return acceptPending || ready;
}

void TextureLoadManager_DrawResidency(int index) { DrawResidency(index); }

int32_t TextureGroup_Count() { return int32_t(s_tg.groups.size()); }

TextureGroup* TextureGroup_Get(int32_t index)
{
    if (index < 0 || index >= TextureGroup_Count() || !s_tg.groups[size_t(index)].inUse) return nullptr;
    return &s_tg.groups[size_t(index)];
}

int32_t TextureGroup_Find(const char* name)
{
    if (!name) return -1;
    for (int32_t i = 0; i < TextureGroup_Count(); ++i)
        if (s_tg.groups[size_t(i)].inUse && strcasecmp(s_tg.groups[size_t(i)].name.c_str(), name) == 0) return i;
    return -1;
}

bool TextureGroup_NameLoadsOnDemand(const std::string& name) { return name.compare(0, 6, "__QV__") == 0; }

int32_t TextureGroup_FindByTexture(int32_t texture)
{
    for (int32_t i = 0; i < TextureGroup_Count(); ++i)
        if (s_tg.groups[size_t(i)].inUse && ListsTexture(s_tg.groups[size_t(i)], texture)) return i;
    return -1;
}

void TextureGroup_RefreshStatus(int32_t group)
{
    TextureGroup* g = TextureGroup_Get(group);
    if (!g) return;
    g->loaded = g->fetched = true;
    g->failed = false;
    for (const int32_t t : g->textures) {
        const GPUTexture* texture = Texture_GetSlot(t);
        if (!texture) {
            g->loaded = g->fetched = false;
            return;
        }
        if (LoadFailed(t)) g->failed = true;
        if (!Texture_PageLoaded(t)) {
            g->loaded = g->fetched = false;
            return;
        }
        if (!(texture->flags & 0x80)) g->fetched = false;
    }
}

bool TextureGroups_Load(const uint8_t* body, uint32_t length, uint8_t* image, size_t)
{
    const uint64_t chunkAt = uint64_t(body - image);
    TextureGroups_Reset();
    if (length < 8) return GameFile_Fail(kTag, chunkAt, "a body of %u bytes holds no group count", length);
    // A later form of the chunk is not read: the game has no groups then.
    if (int32_t(Rd32(body)) > 1) return true;
    const uint32_t count = Rd32(body + 4);
    if (uint64_t(count) * 4 > length - 8) return GameFile_Fail(kTag, chunkAt, "%u group offsets do not fit in a body of %u bytes", count, length);
    std::vector<TextureGroup> groups(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = Rd32(body + 8 + 4ull * i);
        if (!GameFile_InImage(at, 32)) return GameFile_Fail(kTag, chunkAt + 8 + 4ull * i, "group %u at 0x%x lies outside the file", i, at);
        const uint8_t* e = image + at;
        TextureGroup& g = groups[i];
        g.name = Text(Rd32(e));
        g.onDemand = TextureGroup_NameLoadsOnDemand(g.name);
        g.directory = Text(Rd32(e + 4));
        g.extension = Text(Rd32(e + 8));
        g.loadType = int32_t(Rd32(e + 12));
        g.inUse = true;
        g.loaded = g.loadType == TEXGROUP_LOAD_DEFAULT;
        std::vector<int32_t>* lists[4] = {&g.textures, &g.sprites, &g.fonts, &g.tilesets};
        for (int k = 0; k < 4; ++k)
            if (!ReadList(Rd32(e + 16 + 4 * k), image, lists[k]))
                return GameFile_Fail(kTag, at + 16 + 4ull * k, "a list of group %u lies outside the file", i);
    }
    s_tg.groups = std::move(groups);
    return true;
}

void TextureGroups_MapPages(const std::vector<int>& slots, const std::vector<int32_t>& groupPages)
{
    for (TextureGroup& g : s_tg.groups) {
        if (!g.inUse) continue;
        // Page numbers outside the chunk's pages are kept as they are.
        for (int32_t& t : g.textures)
            if (t >= 0 && size_t(t) < slots.size()) t = slots[size_t(t)];
    }
    for (size_t i = 0; i < slots.size(); ++i) {
        const int slot = slots[i];
        if (slot < 0) continue;
        if (size_t(slot) >= s_tg.pageIndex.size()) {
            s_tg.pageIndex.resize(size_t(slot) + 1, -1);
            s_tg.groupPage.resize(size_t(slot) + 1, 0);
            s_tg.slotGroup.resize(size_t(slot) + 1, -1);
        }
        s_tg.pageIndex[size_t(slot)] = int32_t(i);
        s_tg.groupPage[size_t(slot)] = i < groupPages.size() ? groupPages[i] : 0;
        s_tg.slotGroup[size_t(slot)] = TextureGroup_FindByTexture(slot);
    }
}

void TextureGroups_Reset()
{
    std::lock_guard<std::recursive_mutex> hold(s_tg.manager.lock);
    s_tg.pages.clear();
    s_tg.groupRequests.clear();
    s_tg.groups.clear();
    s_tg.freeGroups.clear();
    s_tg.groupsInUse = 0;
    s_tg.pageIndex.clear();
    s_tg.groupPage.clear();
    s_tg.slotGroup.clear();
    s_tg.loadFailed.clear();
    // The pages' textures go with the texture slots the TXTR reader frees.
    s_tg.pageBytes.clear();
    // A new game file starts with a fresh manager: no image requests and the
    // start settings.
    ImageRequests_Reset();
    TextureLoadManagerState& m = s_tg.manager;
    m.asynchronous = true;
    m.implicitLoading = true;
    m.debug = false;
    m.defaultSprite = -1;
    m.debugRequest = -1;
    m.debugLevel = 0;
}

TextureGroup* TextureGroup_Add(int32_t* index)
{
    std::vector<TextureGroup>& groups = s_tg.groups;
    // The first add after a load: every group of the file is in use.
    if (s_tg.freeGroups.size() != groups.size()) {
        s_tg.freeGroups.resize(groups.size());
        for (size_t k = 0; k < groups.size(); ++k) s_tg.freeGroups[k] = int32_t(k);
        s_tg.groupsInUse = int32_t(groups.size());
    }
    if (s_tg.groupsInUse == int32_t(groups.size())) {
        groups.resize(groups.size() + 5);
        for (size_t k = s_tg.freeGroups.size(); k < groups.size(); ++k) s_tg.freeGroups.push_back(int32_t(k));
    }
    const int32_t i = s_tg.freeGroups[size_t(s_tg.groupsInUse)];
    if (groups[size_t(i)].inUse) DebugConsole.Output("Trying to reuse texture group ID %d which is still in use!\n", i);
    ++s_tg.groupsInUse;
    groups[size_t(i)] = TextureGroup{};
    groups[size_t(i)].inUse = true;
    *index = i;
    return &groups[size_t(i)];
}

void TextureGroup_FreeIndex(int32_t index)
{
    std::lock_guard<std::recursive_mutex> hold(s_tg.manager.lock);
    if (index < 0 || size_t(index) >= s_tg.groups.size() || s_tg.groupsInUse <= 0 || s_tg.freeGroups.size() != s_tg.groups.size()) return;
    s_tg.groups[size_t(index)] = TextureGroup{};
    s_tg.freeGroups[size_t(--s_tg.groupsInUse)] = index;
}

void TextureGroups_RegisterChunkReader() { GameData_SetChunkReader(kTag, {TextureGroups_Load, TextureGroups_Reset}); }

TextureLoadBytes::~TextureLoadBytes() { MemoryManager_Free(bytes); }

TextureLoadManagerState& TextureLoadManager_State() { return s_tg.manager; }

namespace {
bool AutoLoad() { return s_tg.manager.implicitLoading; }
void SetAutoLoad(bool on) { s_tg.manager.implicitLoading = on; }
bool AsyncLoad() { return s_tg.manager.asynchronous; }
void SetAsyncLoad(bool on) { s_tg.manager.asynchronous = on; }
int32_t DefaultSprite() { return s_tg.manager.defaultSprite; }
bool GroupName(int32_t group, const char** name)
{
    const TextureGroup* g = TextureGroup_Get(group);
    if (g) *name = g->name.c_str();
    return g != nullptr;
}
int32_t GroupOfTexture(int32_t texture, int32_t* indexInGroup)
{
    const int32_t group = TextureGroup_FindByTexture(texture);
    *indexInGroup = -1;
    if (const TextureGroup* g = TextureGroup_Get(group))
        for (size_t i = 0; i < g->textures.size(); ++i)
            if (g->textures[i] == texture) {
                *indexInGroup = int32_t(i);
                break;
            }
    return group;
}
int32_t TakeDebugRequest()
{
    const int32_t request = s_tg.manager.debugRequest;
    s_tg.manager.debugRequest = -1;
    return request;
}
} // namespace

const TextureGroupOps& TextureLoadManager_Ops()
{
    static const TextureGroupOps ops{AutoLoad, SetAutoLoad, AsyncLoad, SetAsyncLoad, DefaultSprite,
                                     TextureGroup_Count, GroupName, TextureLoadManager_GetGroupStatus,
                                     TextureLoadManager_LoadGroup, TextureLoadManager_UnloadGroup, GroupOfTexture,
                                     TakeDebugRequest};
    return ops;
}

bool TextureLoadManager_LoadGroup(int32_t group, bool fetch)
{
    const TextureGroup* g = TextureGroup_Get(group);
    if (!g) {
        DebugConsole.Output("TextureLoadManager::LoadGroup(): Texture group with index %d not found\n", group);
        return false;
    }
    if (g->loadType == TEXGROUP_LOAD_DEFAULT) {
        DebugConsole.Output("TextureLoadManager::LoadGroup(): Only dynamic groups can be loaded with texturegroup_load() - \"%s\" is of type Default\n",
                            g->name.c_str());
        return true;
    }
    if (g->loaded && (!fetch || g->fetched)) return true;
    std::lock_guard<std::recursive_mutex> hold(s_tg.manager.lock);
    if (PendingGroupRequest(group, fetch, !fetch)) return false;
    auto r = std::make_unique<GroupRequest>();
    r->id = NextId(s_tg.nextGroupId);
    r->group = group;
    r->fetch = fetch;
    const bool ok = RequestLoad(std::move(r), s_tg.manager.asynchronous);
    if (s_tg.manager.asynchronous) return ok;
    return g->loaded && (!fetch || g->fetched);
}

bool TextureLoadManager_UnloadGroup(int32_t group)
{
    TextureGroup* g = TextureGroup_Get(group);
    if (!g) {
        DebugConsole.Output("TextureLoadManager::UnloadGroup(): Texture group with index %d not found\n", group);
        return false;
    }
    if (g->loadType == TEXGROUP_LOAD_DEFAULT) {
        DebugConsole.Output("TextureLoadManager::UnloadGroup(): Texture group %s is in WAD and can't be unloaded\n", g->name.c_str());
        return false;
    }
    TextureLoadManager_RemovePending(group);
    Graphics_FlushBatch();
    for (const int32_t t : g->textures) {
        // Slots outside the table (or freed) are skipped.
        if (t < 0 || t >= Texture_Count() || !Texture_GetSlot(t)) continue;
        Texture_Free(t);
        if (!Texture_PageLoaded(t)) s_tg.pageBytes.erase(t);
    }
    TextureGroup_RefreshStatus(group);
    return true;
}

int32_t TextureLoadManager_GetGroupStatus(int32_t group)
{
    const TextureGroup* g = TextureGroup_Get(group);
    if (!g) return -1;
    if (g->fetched) return 3;
    std::lock_guard<std::recursive_mutex> hold(s_tg.manager.lock);
    if (PendingGroupRequest(group, false, true)) return g->loaded ? 2 : 1;
    return g->loaded ? 2 : 0;
}

void TextureLoadManager_RemovePending(int32_t group)
{
    std::lock_guard<std::recursive_mutex> hold(s_tg.manager.lock);
    const TextureGroup* g = TextureGroup_Get(group);
    for (auto& r : s_tg.groupRequests) {
        if (r->group != group || r->state == GROUP_DONE) continue;
        r->cancelled = true;
        for (auto& page : s_tg.pages)
            if (g && ListsTexture(*g, page->texture)) page->cancelled = true;
    }
}

void TextureLoadManager_CancelTexture(int32_t texture)
{
    std::lock_guard<std::recursive_mutex> hold(s_tg.manager.lock);
    for (auto& page : s_tg.pages) {
        if (page->texture != texture || page->state == PAGE_DONE) continue;
        page->cancelled = true;
        const int32_t group = TextureGroup_FindByTexture(texture);
        if (group < 0) continue;
        for (auto& r : s_tg.groupRequests)
            if (r->group == group) r->state = GROUP_DONE;
    }
}

void TextureLoadManager_Update()
{
    std::lock_guard<std::recursive_mutex> hold(s_tg.manager.lock);
    for (auto it = s_tg.pages.begin(); it != s_tg.pages.end();) {
        StepPage(**it, true);
        it = (*it)->state == PAGE_DONE ? s_tg.pages.erase(it) : std::next(it);
    }
    for (auto it = s_tg.groupRequests.begin(); it != s_tg.groupRequests.end();) {
        if ((*it)->state != GROUP_DONE) StepGroup(**it, false);
        it = (*it)->state == GROUP_DONE ? s_tg.groupRequests.erase(it) : std::next(it);
    }
    ImageRequests_Update();
}
