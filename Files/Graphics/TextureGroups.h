// Texture groups and the texture-load manager: the groups of the TGIN chunk
// (pages, sprites, fonts and tile sets that load, fetch and unload
// together), page and group load requests stepped once per frame, and the
// texture-residency built-ins over them.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum : int32_t { TEXGROUP_LOAD_DEFAULT = 0, TEXGROUP_LOAD_DYNAMIC = 1, TEXGROUP_LOAD_ADDED = 3 };

struct TextureGroup {
    std::string name, directory, extension;
    int32_t loadType = TEXGROUP_LOAD_DEFAULT;
    bool inUse = false, loaded = false, fetched = false, failed = false;
    // The engine's own groups (names beginning "__QV__"): their pages load on
    // first use in either loading mode. Set with the name.
    bool onDemand = false;
    std::vector<int32_t> textures, sprites, fonts, tilesets;
    // A group added at run time: per texture, the resolved file of its page
    // ("" none) or the id of the buffer holding it (-1 none).
    std::vector<std::string> files;
    std::vector<int32_t> buffers;
};

// The group table (slot order); null for an index outside it or a slot not
// in use.
int32_t       TextureGroup_Count();
TextureGroup* TextureGroup_Get(int32_t index);
// The first group in use whose name matches, ignoring ASCII case; -1 none.
int32_t       TextureGroup_Find(const char* name);
// Whether a group of that name is one of the engine's own (onDemand).
bool          TextureGroup_NameLoadsOnDemand(const std::string& name);
// The first group in use listing the texture; -1 none.
int32_t       TextureGroup_FindByTexture(int32_t texture);
// Loaded: every listed texture has its own page; fetched: each also has
// its device image; failed: a page could not be read. Nothing for a group
// not in use.
void          TextureGroup_RefreshStatus(int32_t group);

// Groups added and deleted at run time (TextureGroupAdd.cpp). Add takes the
// most recently freed index, else the lowest never used, growing the table by
// five records when every index is in use; the record comes back cleared and
// in use. FreeIndex clears a record and puts its index back on top.
TextureGroup* TextureGroup_Add(int32_t* index);
void          TextureGroup_FreeIndex(int32_t index);
// texturegroup_delete's core: false for a group not added at run time.
bool          TextureGroup_Delete(int32_t group);
// The page of a texture of a run-time group: its file (named in *file) or
// its buffer's bytes into *data. False when the texture is no such page.
bool          TextureGroup_ReadAddedPage(int32_t texture, std::string* file, std::vector<uint8_t>* data);
// texturegroup_add and texturegroup_delete, with the graphics built-ins.
void          TextureGroup_InitAddFunctions();

// The TGIN reader (versions 0 and 1; a later version leaves no groups);
// every count and offset is checked against the file.
bool TextureGroups_Load(const uint8_t* body, uint32_t length, uint8_t* image, size_t imageSize);
// The chunk's reset, before a game file is read: no groups, no requests,
// and the load manager's start settings.
void TextureGroups_Reset();
void TextureGroups_RegisterChunkReader();
// The TXTR reader's map from page numbers to texture slots: group texture
// lists are rewritten through it and each page learns its group's page
// number (the value stored with the page).
void TextureGroups_MapPages(const std::vector<int>& slots, const std::vector<int32_t>& groupPages);

// Encoded bytes in a memory-manager block, freed with their last holder: a
// load request and the worker reading or decoding them share them, so
// either may end first.
struct TextureLoadBytes {
    uint8_t* bytes;
    int64_t size;
    TextureLoadBytes(uint8_t* b, int64_t n) : bytes(b), size(n) {}
    ~TextureLoadBytes();
    TextureLoadBytes(const TextureLoadBytes&) = delete;
    TextureLoadBytes& operator=(const TextureLoadBytes&) = delete;
};
using TextureLoadBytesPtr = std::shared_ptr<TextureLoadBytes>;

// The load manager. Requests are stepped by TextureLoadManager_Update once
// per frame while it works asynchronously (its start-up setting), or run to
// their end at once otherwise. Page files are named after their group
// ("<directory>/<group>_<page><extension>", at most 259 bytes) and read
// from the save area at once, else from the game's folder: asynchronously
// on a job worker, which also decodes the pages asked to be fetched.
struct TextureLoadManagerState {
    std::recursive_mutex lock;
    bool asynchronous = true;
    bool implicitLoading = true;
    bool debug = false;
    int32_t defaultSprite = -1;
    // texturegroup_set_mode's debug switch, kept until the debug overlay
    // takes it (its Texture Groups window): 1 on, 0 off, -1 none.
    int32_t debugRequest = -1;
    // texture_debug_messages: above 0 page loads are logged.
    int32_t debugLevel = 0;
};
TextureLoadManagerState& TextureLoadManager_State();
// The groups and the manager as the texture table hands them out
// (Texture_GroupOps); registered with the texture hooks.
struct TextureGroupOps;
const TextureGroupOps& TextureLoadManager_Ops();
// What Texture_EnsureResident is asked, as bits.
enum TextureResidency : uint32_t {
    kResidentNow = 0,
    kResidentAcceptPending = 1,   // a page whose load is under way counts as usable
    kResidentRequest = 2,         // a page not loaded gets a load request whatever the mode
    kResidentSynchronous = 4,     // the load runs at once
    kResidentViaGroup = 8,        // a page of a dynamic group loads the whole group
};
// Whether a texture slot can be used now (or, with kResidentAcceptPending,
// will be): a page not loaded gets a load request (one at a time; for a page
// of a dynamic group of load type 1, with kResidentViaGroup, the whole
// group's) when asked to (kResidentRequest), in implicit mode, or for a page
// of a "__QV__" group. The load runs at once when synchronous (or the
// manager is), else over the following updates. False for a slot out of
// range or free.
bool Texture_EnsureResident(int32_t index, uint32_t residency);
// What drawing a page asks of the load manager (the texture table's
// residency hook): its load started as above, and a placeholder lent while
// it is not loaded (the default sprite's first page, else the page of the
// embedded image "fallbacktexture").
void TextureLoadManager_DrawResidency(int index);
// texturegroup_load: false when a request for the group is already pending
// or a synchronous load did not leave it loaded (and fetched when asked).
bool    TextureLoadManager_LoadGroup(int32_t group, bool fetch);
bool    TextureLoadManager_UnloadGroup(int32_t group);
// -1 no group, 0 unloaded, 1 loading, 2 loaded, 3 fetched.
int32_t TextureLoadManager_GetGroupStatus(int32_t group);
// Cancels the group's pending group requests and their page requests.
void    TextureLoadManager_RemovePending(int32_t group);
// texture_flush of one texture: its pending page loads are cancelled, and
// the group requests of its group end.
void    TextureLoadManager_CancelTexture(int32_t texture);
void    TextureLoadManager_Update();
// sprite_add_ext (ImageRequests.cpp): a new sprite slot, filled by a later
// update from an image file (the save area's, read at once, else the game
// folder's, read on a job worker) or an http:// or https:// URL, decoded
// and cut into frames (side by side, at least one) on a job worker; then
// the asynchronous event 60 with the map {"filename", "id", "http_status",
// "status"}: status 0 loaded, -2 the sprite was deleted meanwhile, -3 its
// slot is empty, -4 nothing read or downloaded, -5 no image, -6 the sprite
// refused it (fewer columns than frames). A vector file (".qvs") is loaded
// at once as sprite_add loads it. A name that cannot be found posts status
// -3, a vector file that does not load -4, both at once with id -1; the
// answer is then -1 and no slot is made.
int32_t Sprite_AddExt(const char* name, int32_t frames, int32_t xOrigin, int32_t yOrigin, bool prefetch);
// Sprite_Delete's mark on the sprite's pending image requests: each ends
// with status -2 and never writes the slot.
void    ImageRequests_SpriteDeleted(int32_t sprite);
// One step of each pending image request (TextureLoadManager_Update), and
// none left (TextureGroups_Reset).
void    ImageRequests_Update();
void    ImageRequests_Reset();

// The residency built-ins: run 4 (sprite prefetch and flush) and run 6
// (textures and groups) of the asset built-ins.
enum TextureAssetRun { TEXTURE_RUN_SPRITES, TEXTURE_RUN_GROUPS };
void TextureGroup_InitFunctions(int run);
