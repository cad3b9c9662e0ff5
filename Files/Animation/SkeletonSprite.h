// The skeleton record of a sprite and the skeleton state of an instance.
#pragma once
#include "Files/Animation/SkeletonModel.h"
#include "Files/Graphics/Graphics.h"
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

    // From the game file's body: false with the reason in *error.
    bool LoadFromChunk(const CSprite* sprite, const SkeletonChunkBody& body, std::string* error);
};

// Texts stored in the game file: plain texts (JSON starting with '{' after
// white space, an atlas starting with a page name line) are used as they
// are; any other text is taken to be scrambled, which this reader does not
// undo. False for such a text.
bool SkeletonText_Unscramble(const char* text, size_t length, bool json);

class CSkeletonInstance {
public:
    explicit CSkeletonInstance(CSkeletonSprite* sprite);
    ~CSkeletonInstance();
    CSkeletonInstance(const CSkeletonInstance&) = delete;
    CSkeletonInstance& operator=(const CSkeletonInstance&) = delete;

    bool SetAnimation(const char* name, int32_t track, bool loop, CInstance* instance);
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
};

// The state of an instance whose sprite is a skeleton sprite, made on first
// use; an old state is dropped when the sprite is no longer one. Null
// otherwise.
CSkeletonInstance* Instance_GetSkeletonAnimation(CInstance* instance);
// The instance animation events go to while a skeleton is posed or drawn
// for it; returns the one before.
CInstance* SkeletonInstance_SetCurrent(CInstance* instance);
