// Skeleton sprites from the game file, and the module's start: the sprites'
// skeleton table and the instances' skeleton hooks.
#include "Files/Animation/Animation.h"
#include "Files/Animation/SkeletonSprite.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/IO/Files.h"
#include "Files/World/World.h"
#include "Platform/MemoryManager.h"
#include <cstring>
#include <algorithm>

// Builds the skeleton record of a sprite and offers it to the sprite and instance code through two
// tables of function pointers. Each load route reads the atlas, gives every atlas page a texture
// slot, then reads the skeleton JSON against that atlas. The routes differ in timing: game-file
// data sets page sizes before the JSON is read, while file loads set them from the decoded images
// afterwards and refresh the attachments. The instance functions fetch the state through
// Instance_GetSkeletonAnimation and answer -1 when there is none; those that pose or draw make the
// instance current for the call and then put the previous one back.
bool SkeletonText_Unscramble(const char* text, size_t length, bool json)
{
    size_t i = 0;
    while (i < length && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    // Empty text and text of white space alone are refused for both kinds.
    if (i == length) return false;
    // Only the first character is tested; whether the rest is valid JSON is left to the reader.
    if (json) return text[i] == '{';
    // A page name line: printable bytes up to the line's end, no ':'.
    size_t end = i;
    // For example "hero.png\r\n" passes, while "size: 64,64" fails at its colon. Text without a
    // line feed is checked to its end.
    while (end < length && text[end] != '\n') {
        // Plain char may be signed: without the cast a byte such as 0xC3 would be negative, count
        // as below 0x20 and refuse names holding UTF-8 letters.
        const unsigned char c = static_cast<unsigned char>(text[end]);
        if (c == ':' || (c < 0x20 && c != '\t' && c != '\r')) return false;
        ++end;
    }
    return true;
}

// Borrowed pages carry page 0's texture id, so freeing them as well would release one texture
// several times.
CSkeletonSprite::~CSkeletonSprite()
{
    // Only the textures the pages made; entries and borrowed ones stay.
    for (const SkeletonPageTexture& page : pages)
        if (!page.entry && !page.borrowed && page.texture >= 0) Texture_Free(page.texture);
}

// On false the record may be partly filled, with the atlas read but no skeleton data, so the
// caller must discard it as LoadSprite does.
bool CSkeletonSprite::LoadFromChunk(const CSprite* sprite, const SkeletonChunkBody& body, std::string* error)
{
    // Both texts are checked before either is parsed, so a refusal here leaves the record
    // untouched.
    if (!SkeletonText_Unscramble(body.json, body.jsonLength, true) || !SkeletonText_Unscramble(body.atlas, body.atlasLength, false)) {
        *error = "skeleton text is stored scrambled";
        return false;
    }
    if (!skel::Atlas_Read(body.atlas, body.atlasLength, &atlas, error)) return false;
    // Page i takes the sprite's frame entry i and the size of its record;
    // pages past the records reuse the last one.
    pages.assign(atlas.pages.size(), SkeletonPageTexture{});
    // Bodies below version 2 hold one size in their own fields, which counts as one record. A
    // count of zero skips the loop, which also keeps records - 1 from wrapping round.
    const uint32_t records = body.version < 2 ? 1 : body.pageCount;
    for (size_t i = 0; i < atlas.pages.size() && records > 0; ++i) {
        // With 2 records and 4 atlas pages, r runs 0, 1, 1, 1.
        const uint32_t r = uint32_t(std::min<size_t>(i, records - 1));
        if (body.version >= 2) {
            // A record past the sprite's frame entries leaves the page's entry null; its size is
            // still set.
            if (int32_t(r) < sprite->frameEntryCount && sprite->frameEntries) pages[i].entry = sprite->frameEntries[r];
            uint32_t w, h;
            // Records lie 12 bytes apart with width at offset 0 and height at 4. They are copied
            // out because the body promises no alignment, and 12ull keeps the offset in 64 bits.
            std::memcpy(&w, body.pages + 12ull * r, 4);
            std::memcpy(&h, body.pages + 12ull * r + 4, 4);
            // The cap of 16777216 is applied before the cast, so a stored 0xFFFFFFFF cannot turn
            // into a negative size.
            atlas.SetPageSize(int32_t(i), int32_t(std::min<uint32_t>(w, 1u << 24)), int32_t(std::min<uint32_t>(h, 1u << 24)));
        } else {
            // Every page gets the same size here. Page 0 must come first, since the later pages
            // copy its texture id; if it has no image they borrow -1.
            atlas.SetPageSize(int32_t(i), int32_t(std::min<uint32_t>(body.pageWidth, 1u << 24)),
                              int32_t(std::min<uint32_t>(body.pageHeight, 1u << 24)));
            // The one page image that follows the texts, decoded by its first
            // bytes into a texture the page owns.
            if (i == 0 && body.pageImage && body.pageImageSize > 0)
                pages[i].texture = Texture_CreateFromTXTR(body.pageImage, int64_t(body.pageImageSize), 0, 0);
            else if (i > 0) pages[i] = SkeletonPageTexture{nullptr, pages[0].texture, true};
        }
    }
    return ReadData(sprite->name, body.json, body.jsonLength, error);
}

bool CSkeletonSprite::ReadData(const char* name, const char* json, size_t length, std::string* error)
{
    // The regions the attachments name are looked up in the atlas, so the atlas must be read by
    // now.
    data = skel::SkeletonData_Read(json, length, atlas, error);
    if (!data) return false;
    // Passing a null pointer to %s is undefined, so a nameless sprite prints as empty.
    if (!name) name = "";
    // Constraints the pose leaves out are only reported; the load still succeeds.
    if (data->pathConstraints > 0) DebugConsole.Output("skeleton %s: path constraints are not applied\n", name);
    if (data->ikConstraints > 0 || data->transformConstraints > 0)
        DebugConsole.Output("skeleton %s: ik and transform constraints are not applied\n", name);
    return true;
}

namespace {

// A file's bytes, from the save area first, then by its path; null when
// neither holds it.
struct FileBytes {
    // Members are initialised in declaration order. Declared after bytes, this zero would
    // overwrite the size the read had just stored.
    int64_t size = 0;   // before bytes: the read sets it
    uint8_t* bytes = nullptr;
    explicit FileBytes(const std::string& path) : bytes(Sprite_ReadSource(path.c_str(), &size)) {}
    ~FileBytes() { MemoryManager_Free(bytes); }
    // A copy would free the same bytes twice, so a FileBytes can be neither copied nor moved.
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
};

// 8-bit RGBA, as the texture table numbers formats.
constexpr int kTextureFormatRGBA8 = 6;

// Copies the four bytes, as p may be unaligned, and takes them in the machine's own byte order.
uint32_t ReadU32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A page image decoded by its first bytes into a texture of its own
// (-1 for none), its size into *width and *height.
int32_t PageTexture(const uint8_t* bytes, int64_t size, int32_t* width, int32_t* height)
{
    // The first four bytes are read as a tag below, so shorter input stops here.
    if (!bytes || size < 4) return -1;
    if (std::memcmp(bytes, "RAW ", 4) == 0) {
        if (size < 16) return -1;
        // Pixels start at byte 16. The test below divides instead of multiplying, so large sizes
        // cannot overflow: 100 by 50 in 20016 bytes gives 20000 / 4 / 100 = 50 rows and passes,
        // while one byte less gives 49 and is refused.
        const uint32_t w = ReadU32(bytes + 4), h = ReadU32(bytes + 8);
        // The pixels must lie inside the file, counted in 64 bits.
        if (w == 0 || h == 0 || !Image_SizeAllowed(w, h) || uint64_t(size - 16) / 4 / w < h) return -1;
        *width = int32_t(w);
        *height = int32_t(h);
        return Texture_CreateFromData(*width, *height, bytes + 16, int64_t(w) * h * 4, kTextureFormatRGBA8);
    }
    // A compressed GPU format the device does not offer: no texture.
    if (ReadU32(bytes) == 0x5CA1AB13u) return -1;
    // A kind none of the branches handles leaves px null and ends as -1.
    const ImageFileKind kind = Image_KindOf(bytes, size);
    uint8_t* px = nullptr;
    int32_t w = 0, h = 0;
    if (kind == IMAGE_FILE_PNG) px = ReadPNGToRGBA(bytes, size, &w, &h, false);
    else if (kind == IMAGE_FILE_GIF) px = ReadGIF(bytes, size, &w, &h, false);
    else if (kind == IMAGE_FILE_JPEG) px = ReadJPEG(bytes, size, &w, &h);
    else if (kind == IMAGE_FILE_OWN) px = ReadQoiTexture(bytes, size, &w, &h);
    if (!px) return -1;
    // Pixels with a zero size make no texture, but they still go through the release below.
    int32_t texture = -1;
    if (w > 0 && h > 0) {
        *width = w;
        *height = h;
        texture = Texture_CreateFromData(w, h, px, int64_t(w) * h * 4, kTextureFormatRGBA8);
    }
    // The PNG decoder owns its pixels; the others' are the caller's.
    if (kind == IMAGE_FILE_PNG) PNG_FreeDecoder();
    else MemoryManager_Free(px);
    return texture;
}

} // namespace

// Unlike LoadFromChunk, this prints the reason for a failure itself instead of handing it back.
// Page sizes stay as the atlas text gives them until SetPageImages runs.
bool CSkeletonSprite::ReadTexts(const char* name, const char* atlasText, size_t atlasLength, const char* json, size_t jsonLength)
{
    std::string error;
    if (!skel::Atlas_Read(atlasText, atlasLength, &atlas, &error)) {
        DebugConsole.Output("Error: %s\n", error.c_str());
        return false;
    }
    if (!atlas.regions.empty()) {
        const skel::AtlasRegion& r = atlas.regions.front();
        DebugConsole.Output("First region name: %s, x: %d, y: %d\n", r.name.c_str(), r.x, r.y);
    }
    const skel::AtlasPage& first = atlas.pages.front();
    DebugConsole.Output("First page name: %s, size: %d, %d\n", first.name.c_str(), first.width, first.height);
    // SetPageImages stops at the length of this list, so it must be sized before any images
    // arrive.
    pages.assign(atlas.pages.size(), SkeletonPageTexture{});
    if (!ReadData(name, json, jsonLength, &error)) {
        DebugConsole.Output("Error: %s\n", error.c_str());
        return false;
    }
    if (data->defaultSkin) DebugConsole.Output("Default skin name: %s\n", data->defaultSkin->name.c_str());
    return true;
}

// Needs ReadTexts to have run. Images pair with pages by index, and images beyond the last page
// are ignored.
void CSkeletonSprite::SetPageImages(const std::vector<std::pair<const uint8_t*, int64_t>>& images)
{
    for (size_t i = 0; i < images.size() && i < pages.size(); ++i) {
        int32_t w = 0, h = 0;
        pages[i].texture = PageTexture(images[i].first, images[i].second, &w, &h);
        // A page whose image fails to decode keeps the size from the atlas text.
        if (pages[i].texture >= 0) atlas.SetPageSize(int32_t(i), w, h);
    }
    // The attachments' texture coordinates follow their pages' new sizes.
    if (data)
        for (const auto& skin : data->skins)
            for (const auto& entry : skin->attachments) entry.second->UpdateRegion();
}

bool CSkeletonSprite::LoadFromFiles(const CSprite* sprite, const char* path)
{
    const std::string file = path ? path : "";
    const size_t cut = file.find_last_of("/\\");
    const std::string folder = cut == std::string::npos ? "" : file.substr(0, cut + 1);
    std::string base = file.substr(folder.size());
    // The dot is sought in the base name alone, so dots in folder names are left be:
    // "mods.v1/hero.old.json" gives folder "mods.v1/" and base "hero.old", hence
    // "mods.v1/hero.old.atlas".
    if (const size_t dot = base.rfind('.'); dot != std::string::npos) base.resize(dot);
    const FileBytes atlasText(folder + base + ".atlas"), jsonText(folder + base + ".json");
    if (!atlasText.bytes || !jsonText.bytes) return false;
    if (!ReadTexts(sprite->name, reinterpret_cast<const char*>(atlasText.bytes), size_t(atlasText.size),
                   reinterpret_cast<const char*>(jsonText.bytes), size_t(jsonText.size)))
        return false;
    // Each page's image beside the atlas; the page takes the image's size.
    std::vector<std::unique_ptr<FileBytes>> files;
    // These are bare pointers into the buffers held by files, which must therefore stay alive
    // until SetPageImages returns.
    std::vector<std::pair<const uint8_t*, int64_t>> images;
    for (const skel::AtlasPage& page : atlas.pages) {
        // A file that could not be read still adds its null entry, which keeps image i matched to
        // page i.
        files.push_back(std::make_unique<FileBytes>(folder + page.name));
        images.emplace_back(files.back()->bytes, files.back()->size);
    }
    SetPageImages(images);
    return true;
}

namespace {

CSkeletonSprite* LoadSprite(CSprite* sprite, const SkeletonChunkBody& body, std::string* error)
{
    // The unique_ptr deletes a partly filled record on failure; on success ownership passes to the
    // caller, and DestroySprite ends it.
    auto record = std::make_unique<CSkeletonSprite>();
    if (!record->LoadFromChunk(sprite, body, error)) return nullptr;
    return record.release();
}

CSkeletonSprite* LoadFiles(CSprite* sprite, const char* path)
{
    auto record = std::make_unique<CSkeletonSprite>();
    if (!record->LoadFromFiles(sprite, path)) return nullptr;
    return record.release();
}

// The first half of a file load split in two: the page names go out in page order, and
// SetPageImages later expects the images in that same order. On failure pageFiles is left
// unchanged.
CSkeletonSprite* ParseTexts(const char* name, const std::string& atlasText, const std::string& json, std::vector<std::string>* pageFiles)
{
    auto record = std::make_unique<CSkeletonSprite>();
    if (!record->ReadTexts(name, atlasText.data(), atlasText.size(), json.data(), json.size())) return nullptr;
    for (const skel::AtlasPage& page : record->atlas.pages) pageFiles->push_back(page.name);
    return record.release();
}

void SetPageImages(CSkeletonSprite* record, const std::vector<std::pair<const uint8_t*, int64_t>>& images) { record->SetPageImages(images); }

void DestroySprite(CSkeletonSprite* record) { delete record; }

void* CopyState(void* source)
{
    auto* from = static_cast<CSkeletonInstance*>(source);
    // CopyFrom needs a state of the same data, hence the new state is built on the same owner.
    auto* to = new CSkeletonInstance(from->owner);
    to->CopyFrom(*from);
    return to;
}

void FreeState(void* state) { delete static_cast<CSkeletonInstance*>(state); }

float SkeletonFrames(CInstance* instance)
{
    CSkeletonInstance* state = Instance_GetSkeletonAnimation(instance);
    if (!state) return -1;
    return state->TrackLength(Sprite_Get(instance->spriteIndex));
}

// The hooks stay registered past the pass's end: instances and sprites
// freed late still reach their skeleton records.
void DrawInstance(const CSprite* sprite, CInstance* instance)
{
    // Fetching the state also creates it on first use, so it exists by the time Draw looks for it.
    if (!sprite->skeleton || !Instance_GetSkeletonAnimation(instance)) return;
    // The earlier instance is kept and restored, not reset to null, because one draw may run
    // inside another.
    CInstance* saved = SkeletonInstance_SetCurrent(instance);
    sprite->skeleton->Draw(instance->imageIndex, instance->x, instance->y, instance->imageXScale, instance->imageYScale, instance->imageAngle,
                           instance->imageBlend, instance->imageAlpha, sprite);
    SkeletonInstance_SetCurrent(saved);
}

void DrawSprite(const CSprite* sprite, float frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha)
{
    // The current instance is left as it is, so a call made while a skeleton instance is drawing
    // shows that instance's pose.
    if (sprite->skeleton && sprite->skeleton->data) sprite->skeleton->Draw(frame, x, y, xscale, yscale, angle, colour, alpha, sprite);
}

// The instance posed at its own image_index, scale and angle, its animation
// events going to it; the box of its rotated polygons in room space.
int SkeletonBox(CInstance* instance, float box[4])
{
    CSkeletonInstance* state = Instance_GetSkeletonAnimation(instance);
    if (!state) return -1;
    // The box is written only when the result is 1.
    if (!state->skeleton) return 0;
    CInstance* saved = SkeletonInstance_SetCurrent(instance);
    // Posing must precede the read of rotatedBounds, which would otherwise describe an earlier
    // pose.
    state->Update(instance->imageIndex, instance->imageXScale, instance->imageYScale, instance->imageAngle, nullptr,
                  Sprite_Get(instance->spriteIndex));
    SkeletonInstance_SetCurrent(saved);
    const skel::Bounds& b = state->rotatedBounds;
    if (b.polygons.empty()) return 0;
    // Bounds are relative to the instance: at x = 100, a minX of -20 and a maxX of 30 give 80 and
    // 130.
    box[0] = instance->x + b.minX;
    box[1] = instance->y + b.minY;
    box[2] = instance->x + b.maxX;
    box[3] = instance->y + b.maxY;
    return 1;
}

// Poses nothing: the point is tested against the polygons left by the last posing.
int SkeletonPoint(CInstance* instance, double x, double y)
{
    CSkeletonInstance* state = Instance_GetSkeletonAnimation(instance);
    if (!state) return -1;
    // PolygonAt gives an index, so 0 is a hit on the first polygon. With the instance at (100,
    // 50), the point (110, 45) is tested as (10, -5).
    return state->rotatedBounds.PolygonAt(float(x - instance->x), float(y - instance->y)) >= 0 ? 1 : 0;
}

int SkeletonSegment(CInstance* instance, double x1, double y1, double x2, double y2)
{
    CSkeletonInstance* state = Instance_GetSkeletonAnimation(instance);
    if (!state) return -1;
    const float ox = instance->x, oy = instance->y;
    // One end is enough for the inside test: a segment that crosses no edge has both ends inside
    // or both outside. Like SkeletonPoint, this uses the last pose.
    const skel::Bounds& b = state->rotatedBounds;
    // A segment wholly inside a polygon crosses no edge.
    const bool hit = b.SegmentHits(float(x1 - ox), float(y1 - oy), float(x2 - ox), float(y2 - oy)) ||
                     b.PolygonAt(float(x1 - ox), float(y1 - oy)) >= 0;
    return hit ? 1 : 0;
}

void AnimationInit(const RuntimeSettings&)
{
    SpriteSkeletonOps ops;
    ops.load = LoadSprite;
    ops.loadFiles = LoadFiles;
    ops.parseTexts = ParseTexts;
    ops.setPageImages = SetPageImages;
    ops.destroy = DestroySprite;
    ops.drawInstance = DrawInstance;
    ops.draw = DrawSprite;
    Sprites_SetSkeletonOps(ops);
    // The present hooks are fetched first and only the skeleton ones replaced, so hooks set by
    // other modules survive.
    InstanceHooks hooks = InstanceHooks_Get();
    hooks.copySkeleton = CopyState;
    hooks.freeSkeleton = FreeState;
    hooks.skeletonFrames = SkeletonFrames;
    hooks.skeletonBox = SkeletonBox;
    hooks.skeletonPoint = SkeletonPoint;
    hooks.skeletonSegment = SkeletonSegment;
    InstanceHooks_Set(&hooks);
}

} // namespace

const ModuleRecord& Animation_Module()
{
    // Built on the first call and shared by all later ones; AnimationInit is the only function it
    // supplies.
    static const ModuleRecord record{"Animation", kRungFrame, AnimationInit, nullptr, nullptr, nullptr, nullptr};
    return record;
}
