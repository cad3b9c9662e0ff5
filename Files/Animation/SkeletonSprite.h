// The skeleton record of a sprite and the skeleton state of an instance.
#pragma once
#include "Files/Animation/SkeletonModel.h"
#include "Files/Graphics/Graphics.h"
#include "Files/Script/Script.h"
#include <memory>
#include <string>
#include <vector>

class CInstance;
struct TexturePageEntry;

// The texture of an atlas page: the game file's texture-page entry when the
// page has one, else a texture of its own (or borrowed, never freed here).
struct SkeletonPageTexture {
    const TexturePageEntry* entry = nullptr;
    int32_t texture = -1;
    bool borrowed = false;
};

class CSkeletonSprite {
public:
    skel::Atlas atlas;
    std::unique_ptr<skel::SkeletonData> data;
    std::vector<SkeletonPageTexture> pages;   // one per atlas page

    CSkeletonSprite() = default;
    ~CSkeletonSprite();
    CSkeletonSprite(const CSkeletonSprite&) = delete;
    CSkeletonSprite& operator=(const CSkeletonSprite&) = delete;

    // From the game file's body: false with the reason in *error.
    bool LoadFromChunk(const CSprite* sprite, const SkeletonChunkBody& body, std::string* error);
    // sprite_add's ".json" file (path as the script gave it): that text, the
    // ".atlas" text of the same base name beside it and the page images the
    // atlas names, each read from the save area first, then by its path. A
    // page image that is missing or of no known kind leaves its page without
    // a texture; false when either text is missing or unreadable.
    bool LoadFromFiles(const CSprite* sprite, const char* path);
    // The atlas and skeleton texts of a file load (any thread: no texture is
    // made), with the debug-console lines on what was read; name names the
    // sprite. False when either text fails.
    bool ReadTexts(const char* name, const char* atlasText, size_t atlasLength, const char* json, size_t jsonLength);
    // Page i's texture from images[i], an image file's bytes (null: none)
    // decoded by its first bytes; the page takes the image's size.
    void SetPageImages(const std::vector<std::pair<const uint8_t*, int64_t>>& images);

    // A posed skeleton into the vertex batch at (x, y), turned by angle
    // degrees (anticlockwise on screen), tinted by colour (0xBBGGRR) and
    // alpha.
    void DrawSkeleton(const skel::Skeleton& skeleton, float x, float y, uint32_t colour, float alpha, float angle);
    // The sprite draw family's entry: the current skeleton instance's own
    // pose when one is drawing, else the sprite's default pose.
    void Draw(float frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha, const CSprite* sprite);
    // Null names: the first animation, the default skin. With an instance
    // that has a state, that state is posed and keeps the names.
    void DrawWithState(const char* animation, const char* skin, float frame, float x, float y, float xscale, float yscale, float angle,
                       uint32_t colour, float alpha, CInstance* instance, const CSprite* sprite);
    void DrawAtTime(const char* animation, const char* skin, float time, float x, float y, float xscale, float yscale, float angle,
                    uint32_t colour, float alpha);
    void DrawInstanceCopy(const class CSkeletonInstance& source, const char* animation, const char* skin, float frame, float x, float y,
                          float xscale, float yscale, float angle, uint32_t colour, float alpha);
    void DrawCollision(const char* animation, float frame, float x, float y, float xscale, float yscale, float angle,
                       const CSprite* sprite);

private:
    // The skeleton text read over the atlas, with the debug-console lines on
    // what the pose leaves out.
    bool ReadData(const char* name, const char* json, size_t length, std::string* error);
};

// The process-wide drawing switches: every slot sets the blend of its blend
// mode (blendModes), and, while the blend is the default one, slots on
// premultiplied pages switch to the premultiplied blend (blendOverride).
struct SkeletonDrawSwitches {
    bool blendModes = false;
    bool blendOverride = true;
};
SkeletonDrawSwitches& SkeletonDraw_Switches();
// The box and the polygons of bounds as lines in the drawing colour, offset
// by (x, y).
void SkeletonBounds_Draw(const skel::Bounds& bounds, float x, float y);
void SkeletonDraw_Line(float x1, float y1, float x2, float y2);

// Texts stored in the game file: plain texts (JSON starting with '{' after
// white space, an atlas starting with a page name line) are used as they
// are; any other text is taken to be scrambled, which this reader does not
// undo. False for such a text.
bool SkeletonText_Unscramble(const char* text, size_t length, bool json);

// A skin made by a script from skins of a skeleton's data
// (skeleton_skin_create), handed to scripts as a struct. Instances showing
// it count their references; while any does, it is a collector root.
class CSkeletonSkin : public CScriptObject {
public:
    CSkeletonSkin(std::unique_ptr<skel::Skin> kitSkin, const skel::SkeletonData* data);
    void Free(bool keepSmallMap) override;
    void ThreadFree(bool keepSmallMap, GCFreeBatch* batch) override;
    void AddRef();
    void Release();

    std::unique_ptr<skel::Skin> skin;
    // The data whose skins it joins: its attachments are keyed by that
    // data's slots, so only skeletons of the same data show it.
    const skel::SkeletonData* data;
    int32_t references = 0;
};

// The skin struct a value holds; null for any other value.
CSkeletonSkin* SkeletonSkin_From(const RValue* value);

class CSkeletonInstance {
public:
    explicit CSkeletonInstance(CSkeletonSprite* sprite);
    ~CSkeletonInstance();
    CSkeletonInstance(const CSkeletonInstance&) = delete;
    CSkeletonInstance& operator=(const CSkeletonInstance&) = delete;

    bool SetAnimation(const char* name, int32_t track, bool loop, CInstance* instance);
    // Poses the state at the instance's image_index, scale and angle, its
    // animation events going to the instance.
    void SyncToInstance(CInstance* instance);
    // A track's position in frames at the game's frame rate, and setting it.
    float GetFrame(int32_t track) const;
    void SetFrame(int32_t track, float frame);
    // The slot shows the attachment of that name (the current skin, the
    // other skins, in order), or nothing for an empty name.
    void SetAttachment(const char* slot, const char* attachment);
    // The names of the slots whose region, bounding box or mesh holds the
    // point (relative to the instance, in the posed, unrotated skeleton),
    // topmost first, into the list.
    void FindSlotsAtPoint(CInstance* instance, float frame, float xscale, float yscale, float angle, float px, float py,
                          std::vector<std::string>* names);
    // The named skin (null or unknown: the default skin); a script-made skin
    // shown before is let go of.
    void SetSkin(const char* name);
    // A script-made skin of this state's data, shown until another skin is
    // set; a skin of other data changes nothing.
    void SetCustomSkin(CSkeletonSkin* skin);
    // A new skin holding the attachments of the data's skins of those
    // names, in order; a debug-console warning for each name that is none.
    CSkeletonSkin* CreateSkin(const char* name, const std::vector<std::string>& names) const;
    // Animations, mixes, skin, custom attachments, shown attachments and
    // pose of another state of the same data.
    void CopyFrom(const CSkeletonInstance& from);
    // Whether a skin of the data (in order; a skin's entry without an
    // attachment ends its search) or a custom attachment has that name for
    // the slot.
    bool FindAttachment(const char* slot, const char* name) const;
    // A region attachment made at run time over part of a texture (borrowed,
    // never freed with it). A name already made raises, unless `replace`,
    // when slots showing the old one show the new one.
    struct CustomRegion {
        const char* name;
        int32_t texture;
        int32_t width, height;
        float left, top, right, bottom;   // texture coordinates
        float x, y, xscale, yscale, rotation;
        skel::Color colour;
    };
    void CreateCustomAttachment(const CustomRegion& region, bool replace);
    // A custom attachment over a frame of a bitmap sprite (frame taken
    // modulo its frame count), placed by the origin given.
    void CreateAttachmentFromSprite(const char* name, const CSprite* sprite, int32_t frame, float xorigin, float yorigin, float xscale,
                                    float yscale, float rotation, uint32_t colour, float alpha, bool replace);
    // Slots showing it show nothing; false when there is none of that name.
    bool DestroyCustomAttachment(const char* name);
    const skel::Attachment* FindCustom(const std::string& name) const;
    std::string GetAnimationName(int32_t track) const;
    bool Update(float frame, float xscale, float yscale, float angle, CInstance* instance, const CSprite* sprite);
    void UpdateWorldAndBounds();
    // Track 0's length in frames for the sprite's speed.
    float TrackLength(const CSprite* sprite) const;

    CSkeletonSprite* owner;
    float lastFrame = 0;
    int32_t lastDirection = 0;
    float lastEventFrame = -1;
    bool drawCollision = false;
    bool dirty = false;
    float lastAngle = 0;
    std::unique_ptr<skel::Skeleton> skeleton;
    skel::Bounds bounds, rotatedBounds;
    const skel::Animation* currentAnimation = nullptr;
    skel::MixTable mixTable;
    std::unique_ptr<skel::AnimationState> state;
    const skel::SkeletonData* data = nullptr;
    CSkeletonSkin* customSkin = nullptr;   // a counted reference
    // Attachments made at run time, each over a region of its own.
    struct CustomAttachment {
        std::unique_ptr<skel::AtlasRegion> region;
        std::unique_ptr<skel::Attachment> attachment;
    };
    std::vector<CustomAttachment> customs;

private:
    void DropCustomSkin();
};

// The state of an instance whose sprite is a skeleton sprite, made on first
// use; an old state is dropped when the sprite is no longer one. Null
// otherwise.
CSkeletonInstance* Instance_GetSkeletonAnimation(CInstance* instance);
// The instance animation events go to while a skeleton is posed or drawn
// for it; returns the one before.
CInstance* SkeletonInstance_SetCurrent(CInstance* instance);
CInstance* SkeletonInstance_Current();
