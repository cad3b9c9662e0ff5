// Custom attachments: region attachments an instance's skeleton state makes
// at run time over a texture it borrows (a frame of a bitmap sprite), found
// by name after the skins' attachments, carried by copies of the state.
#include "Files/Animation/SkeletonSprite.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include <algorithm>

namespace {

float Unit(float v) { return std::clamp(v, 0.0f, 1.0f); }

} // namespace

// Linear scan by exact name. CreateCustomAttachment replaces an entry rather than adding a second
// one under its name, so the first match is the only one. The pointer belongs to customs and dies
// when that entry is replaced or destroyed.
const skel::Attachment* CSkeletonInstance::FindCustom(const std::string& name) const
{
    for (const CustomAttachment& c : customs)
        if (c.attachment->name == name) return c.attachment.get();
    return nullptr;
}

bool CSkeletonInstance::FindAttachment(const char* slotName, const char* name) const
{
    if (!data || !name) return false;
    const int32_t slot = data->FindSlot(slotName ? slotName : "");
    // Every skin is searched for the slot, not just the one in use. Custom attachments are tried
    // last and match by name alone, whatever the slot.
    for (const auto& skin : data->skins)
        if (skin->Find(slot, name)) return true;
    return FindCustom(name) != nullptr;
}

void CSkeletonInstance::CreateCustomAttachment(const CustomRegion& r, bool replace)
{
    const std::string name = r.name ? r.name : "";
    auto found = std::find_if(customs.begin(), customs.end(), [&](const CustomAttachment& c) { return c.attachment->name == name; });
    if (found != customs.end() && !replace) Error_Raise("Custom attachment with name '%s' already exists", name.c_str());
    CustomAttachment made;
    // Region and attachment live on the heap because the attachment points at its region and slots
    // point at the attachment; both addresses must survive customs growing and made being moved.
    made.region = std::make_unique<skel::AtlasRegion>();
    skel::AtlasRegion& region = *made.region;
    region.name = name;
    // No atlas page: drawing takes region.texture directly, and the premultiplied test, which
    // needs a page of 0 or more, comes out false.
    region.page = -1;
    region.texture = r.texture;
    region.width = region.originalWidth = r.width;
    region.height = region.originalHeight = r.height;
    region.u = r.left;
    region.v = r.top;
    region.u2 = r.right;
    region.v2 = r.bottom;
    region.drawable = r.texture >= 0 && r.width > 0 && r.height > 0;
    made.attachment = std::make_unique<skel::Attachment>();
    skel::Attachment& a = *made.attachment;
    a.type = skel::AttachmentType::Region;
    a.name = a.path = name;
    a.region = made.region.get();
    a.width = float(r.width);
    a.height = float(r.height);
    a.x = r.x;
    a.y = r.y;
    a.scaleX = r.xscale;
    a.scaleY = r.yscale;
    a.rotation = r.rotation;
    a.color = r.colour;
    a.UpdateRegion();
    // A new name is simply appended. For a replacement, the slots are repointed first, while the
    // old attachment still exists to compare with; the move into found then frees it.
    if (found == customs.end()) {
        customs.push_back(std::move(made));
        return;
    }
    // Slots showing the old attachment show the new one at once.
    if (skeleton)
        for (size_t i = 0; i < skeleton->slots.size(); ++i)
            if (skeleton->slots[i].attachment == found->attachment.get()) skeleton->SetAttachment(int32_t(i), made.attachment.get());
    *found = std::move(made);
}

void CSkeletonInstance::CreateAttachmentFromSprite(const char* name, const CSprite* sprite, int32_t frame, float xorigin, float yorigin,
                                                   float xscale, float yscale, float rotation, uint32_t colour, float alpha, bool replace)
{
    // Frames past the end wrap round: frame 7 of 5 entries gives entry 2.
    const TexturePageEntry* entry =
        sprite->frameEntries && sprite->frameEntryCount > 0 ? sprite->frameEntries[size_t(frame % sprite->frameEntryCount)] : nullptr;
    if (!entry) {
        ReleaseConsole.Output("ERROR: Sprite '%s' is not valid for use as an attachment\n", sprite->name ? sprite->name : "");
        return;
    }
    const int32_t texture = entry->Get(TexturePageEntry::TEXTURE);
    const GPUTexture* tex = Texture_Get(texture);
    // Size of one texel in texture coordinates; a missing or empty texture gives 0 instead of a
    // division by zero.
    const float tw = tex && tex->width > 0 ? 1.0f / float(tex->width) : 0.0f;
    const float th = tex && tex->height > 0 ? 1.0f / float(tex->height) : 0.0f;
    const int32_t ex = entry->Get(TexturePageEntry::X), ey = entry->Get(TexturePageEntry::Y);
    const int32_t ew = entry->Get(TexturePageEntry::WIDTH), eh = entry->Get(TexturePageEntry::HEIGHT);
    if (ew != entry->Get(TexturePageEntry::FULL_WIDTH) || eh != entry->Get(TexturePageEntry::FULL_HEIGHT))
        DebugConsole.Output("WARNING: Sprite '%s' is cropped, sprites used by Spine must be uncropped\n", sprite->name ? sprite->name : "");
    CustomRegion r{};
    r.name = name;
    r.texture = tex ? texture : -1;
    r.width = ew;
    r.height = eh;
    // Pixel rectangle to 0..1 coordinates: X 64 and width 32 in a 256 wide texture give left 0.25
    // and right 0.375.
    r.left = float(ex) * tw;
    r.top = float(ey) * th;
    r.right = float(ex + ew) * tw;
    r.bottom = float(ey + eh) * th;
    r.x = xorigin - float(entry->Get(TexturePageEntry::X_OFFSET));
    r.y = yorigin - float(entry->Get(TexturePageEntry::Y_OFFSET));
    r.xscale = xscale;
    r.yscale = yscale;
    r.rotation = rotation;
    // Red is the low byte, so 0xFF8000 gives red 0, green about 0.502 and blue 1. Bytes divided by
    // 255 already lie in 0..1; only alpha needs clamping.
    r.colour = {float(colour & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f, float((colour >> 16) & 0xFF) / 255.0f, Unit(alpha)};
    CreateCustomAttachment(r, replace);
}

bool CSkeletonInstance::DestroyCustomAttachment(const char* name)
{
    const std::string wanted = name ? name : "";
    auto found = std::find_if(customs.begin(), customs.end(), [&](const CustomAttachment& c) { return c.attachment->name == wanted; });
    if (found == customs.end()) {
        DebugConsole.Output("skeleton_attachment_destroy: Attempted to destroy non-existant attachment '%s'\n", wanted.c_str());
        return false;
    }
    // Slots let go of the attachment before the erase frees it, or they would keep a dangling
    // pointer.
    if (skeleton)
        for (size_t i = 0; i < skeleton->slots.size(); ++i)
            if (skeleton->slots[i].attachment == found->attachment.get()) skeleton->SetAttachment(int32_t(i), nullptr);
    customs.erase(found);
    return true;
}
