// An instance's skeleton state: image_index (frames) mapped onto the
// animation state's time, the pose applied lazily when the frame, scale or
// angle changed, and animation events delivered to the instance as Other
// event 59 with event_data, once per frame position.
#include "Files/Animation/SkeletonSprite.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include "Files/World/World.h"
#include <cmath>
#include <algorithm>

namespace {

// Who is being posed on behalf of whom, and whether this pose's events were
// already delivered.
struct AnimationEvents {
    // Receiver of the events raised while posing. Null makes DeliverEvent drop them, so callers
    // install an instance through SkeletonInstance_SetCurrent and put the old one back afterwards.
    CInstance* current = nullptr;
    // Set by Update when the frame position has had its events already. It keeps its value until
    // an Update that poses with a current instance decides it again.
    bool suppress = false;
};
AnimationEvents s_events;

constexpr int kEventOther = 7;
constexpr int kOtherAnimationUpdate = 58;
constexpr int kOtherAnimationEvent = 59;

void DeliverEvent(const skel::TrackEntry* entry, const skel::Event* ev)
{
    if (!ev || !ev->data || !s_events.current || s_events.suppress) return;
    // hasString decides, not the text, so a key that sets an empty string still overrides the
    // event's default.
    const std::string& text = ev->hasString ? ev->stringValue : ev->data->stringValue;
    const int map = DsMap_CreateFromPairs(5, "name", 0.0, ev->data->name.c_str(), "track", double(entry ? entry->track : 0), nullptr,
                                          "integer", double(ev->intValue), nullptr, "float", double(ev->floatValue), nullptr,
                                          "string", 0.0, text.c_str());
    BuiltinVariables_SetEventDataMap(map);
    // The map goes whatever the event did, a raised error included.
    struct Release {
        // Reads the id back instead of using map, so what gets destroyed is the map published when
        // the event ends. Resetting to -1 keeps a later read from finding a destroyed map.
        ~Release()
        {
            const int32_t id = BuiltinVariables_EventDataMap();
            if (id >= 0) DsMap_Destroy(id);
            BuiltinVariables_SetEventDataMap(-1);
        }
    } release;
    Instance_PerformEvent(s_events.current, s_events.current, kEventOther, kOtherAnimationEvent);
}

// In double precision: a second at 60 frames per second is 60 frames, not
// 59.99998.
double SecondsPerFrame(const CSprite* sprite)
{
    const double fps = BuiltinHost_FrameRate();
    // A speed type other than 1 reads playbackSpeed as frames per second, so 30 gives 1/30 s. Type
    // 1, or no sprite, makes a frame last one host frame. A result of 0 means there is no usable
    // frame time, and TrackLength turns it into length 0.
    if (sprite && sprite->playbackSpeedType != 1) return sprite->playbackSpeed != 0 ? 1.0 / double(sprite->playbackSpeed) : 0.0;
    return fps > 0 ? 1.0 / fps : 0.0;
}

// Expects a negative dt. The sources still fading out go back in time, stopping at 0, while
// mixTime grows by the size of the step, so a crossfade moves on when playing backwards too: with
// dt -0.1, a mixTime of 0.2 becomes 0.3. The caller moves the outermost entry's own trackTime.
void RewindMixing(skel::TrackEntry* entry, float dt)
{
    skel::TrackEntry* from = entry->mixingFrom.get();
    if (!from) return;
    RewindMixing(from, dt);
    from->trackTime = std::max(0.0f, from->trackTime + dt * from->timeScale);
    entry->mixTime += std::fabs(dt);
}

} // namespace

// Without sprite data, skeleton and state stay null, and the other methods test for that. data is
// a borrowed pointer into the sprite, so it must not be used once the sprite's data is gone.
CSkeletonInstance::CSkeletonInstance(CSkeletonSprite* sprite) : owner(sprite)
{
    if (!sprite || !sprite->data) return;
    data = sprite->data.get();
    skeleton = std::make_unique<skel::Skeleton>(data);
    state = std::make_unique<skel::AnimationState>(&mixTable);
    state->listener = [](skel::StateNotice notice, skel::TrackEntry* entry, const skel::Event* ev) {
        if (notice == skel::StateNotice::Event) DeliverEvent(entry, ev);
    };
    if (!data->animations.empty()) SetAnimation(nullptr, 0, true, nullptr);
    if (data->defaultSkin) skeleton->SetSkin(data->defaultSkin);
    skeleton->SetSlotsToSetupPose();
}

CSkeletonInstance::~CSkeletonInstance()
{
    // Cut first, so that tearing the state down cannot raise script events.
    if (state) state->listener = nullptr;
    DropCustomSkin();
}

// data records which skeleton the attachments' slot indices belong to; SetCustomSkin compares it
// before use.
CSkeletonSkin::CSkeletonSkin(std::unique_ptr<skel::Skin> kitSkin, const skel::SkeletonData* skinData)
    : skin(std::move(kitSkin)), data(skinData)
{
    InitAllocated(0, VALUE_UNSET, OBJKIND_SKELETONSKIN);
}

void CSkeletonSkin::Free(bool keepSmallMap)
{
    FreeVariables(keepSmallMap, nullptr);
    delete this;
}

void CSkeletonSkin::ThreadFree(bool keepSmallMap, GCFreeBatch*) { Free(keepSmallMap); }

// Counts the skeleton instances holding the skin. The step from 0 to 1 registers the root with the
// collector, so two users still make one root.
void CSkeletonSkin::AddRef()
{
    if (references++ == 0) GCRoots_Add(this);
}

// The last user takes the root away but does not delete the skin; that happens in Free.
void CSkeletonSkin::Release()
{
    if (--references == 0) GCRoots_Release(this);
}

CSkeletonSkin* SkeletonSkin_From(const RValue* value)
{
    if ((value->kind & VALUE_KIND_MASK) != VALUE_OBJECT || !value->obj || value->obj->m_kind != OBJKIND_SKELETONSKIN) return nullptr;
    return static_cast<CSkeletonSkin*>(value->obj);
}

void CSkeletonInstance::DropCustomSkin()
{
    if (!customSkin) return;
    // Detach before releasing: the reference is what keeps the skin alive while the skeleton
    // points at it. The skeleton then has no skin until a caller sets one.
    if (skeleton) skeleton->SetSkin(nullptr);
    customSkin->Release();
    customSkin = nullptr;
}

void CSkeletonInstance::SetCustomSkin(CSkeletonSkin* custom)
{
    // A skin built from other skeleton data is refused, since its keys hold that data's slot
    // indices. A skin already shown returns here too, without taking a second reference.
    if (!skeleton || !custom || custom->data != data || skeleton->skin == custom->skin.get()) return;
    DropCustomSkin();
    customSkin = custom;
    custom->AddRef();
    skeleton->SetSkin(custom->skin.get());
    skeleton->SetSlotsToSetupPose();
}

CSkeletonSkin* CSkeletonInstance::CreateSkin(const char* name, const std::vector<std::string>& names) const
{
    auto skin = std::make_unique<skel::Skin>();
    skin->name = name ? name : "";
    for (const std::string& n : names) {
        const skel::Skin* from = data ? data->FindSkin(n) : nullptr;
        if (!from) {
            DebugConsole.Output("Skin %s not found in skeleton\n", n.c_str());
            continue;
        }
        // Keys are slot and name, so a later skin in the list replaces an earlier one's attachment
        // under the same key.
        for (const auto& [key, attachment] : from->attachments) skin->attachments[key] = attachment;
    }
    return new CSkeletonSkin(std::move(skin), data);
}

// True means that track 0 started a crossfade. False covers a failure, another track and an
// immediate switch alike, so it is no error signal.
bool CSkeletonInstance::SetAnimation(const char* name, int32_t track, bool loop, CInstance* instance)
{
    if (!data || !state) return false;
    const skel::Animation* anim = nullptr;
    if (!name && track == 0) anim = data->animations.empty() ? nullptr : data->animations.front().get();
    else if (name) anim = data->FindAnimation(name);
    if (!anim) return false;
    if (skel::TrackEntry* current = state->Track(track); current && current->animation) {
        // With no mix time for the pair, the empty animation is put in between, so the new entry
        // does not follow straight on the old one.
        if (mixTable.Get(current->animation, anim) == 0) {
            state->SetEmptyAnimation(track, 0);
            if (instance && instance->imageSpeed == 0) state->Update(0.001f);
        }
    }
    skel::TrackEntry* entry = state->SetAnimation(track, anim, loop);
    if (track != 0 || !entry) return false;
    currentAnimation = anim;
    // Without a crossfade the frame restarts at 0, and dirty makes the next Update pose even if
    // the instance already stands at frame 0. With a crossfade both are left as they are.
    if (entry->mixDuration == 0) {
        lastFrame = 0;
        dirty = true;
        return false;
    }
    return true;
}

void CSkeletonInstance::SyncToInstance(CInstance* instance)
{
    if (!instance) return;
    const float frame = Instance_GetImageIndex(instance);
    CInstance* saved = SkeletonInstance_SetCurrent(instance);
    // The instance argument is null, so this pass performs no animation update event; key events
    // still reach the instance through the current pointer. The sprite is passed because Update
    // cannot look it up without an instance.
    Update(frame, instance->imageXScale, instance->imageYScale, instance->imageAngle, nullptr, Sprite_Get(instance->spriteIndex));
    SkeletonInstance_SetCurrent(saved);
}

float CSkeletonInstance::GetFrame(int32_t track) const
{
    const skel::TrackEntry* e = state ? state->Track(track) : nullptr;
    const int fps = int(BuiltinHost_FrameRate());
    if (!e || !e->animation || fps <= 0) return 0;
    // Frames here run at the host's rate, not at the sprite's speed: a trackTime of 0.5 at 60
    // frames per second is frame 30.
    return FloatWrap(float(fps) * e->trackTime, float(fps) * e->animation->duration);
}

void CSkeletonInstance::SetFrame(int32_t track, float frame)
{
    skel::TrackEntry* e = state ? state->Track(track) : nullptr;
    const int fps = int(BuiltinHost_FrameRate());
    if (!e || !e->animation || fps <= 0) return;
    e->trackTime = FloatWrap(frame, float(fps) * e->animation->duration) / float(fps);
    // The time moved without lastFrame knowing, so an unchanged image_index would otherwise skip
    // the pose.
    dirty = true;
}

void CSkeletonInstance::SetAttachment(const char* slotName, const char* name)
{
    const char* shown = name ? name : "";
    if (!skeleton) {
        DebugConsole.Output("Skeleton instance invalid - attempting to set attachment \"%s\" on slot \"%s\"\n", shown, slotName);
        return;
    }
    if (!skeleton->skin) {
        DebugConsole.Output("Skeleton instance has no skin set so cannot set attachment \"%s\" on slot \"%s\"\n", shown, slotName);
        return;
    }
    const int32_t slot = data->FindSlot(slotName);
    if (slot < 0) return;
    if (!name || !*name) {
        skeleton->SetAttachment(slot, nullptr);
        return;
    }
    const skel::Attachment* found = skeleton->skin->Find(slot, name);
    // The search goes from the current skin through the data's skins in order to the custom
    // attachments. A name found nowhere leaves the slot as it was.
    for (size_t i = 0; !found && i < data->skins.size(); ++i) found = data->skins[i]->Find(slot, name);
    if (!found) found = FindCustom(name);
    if (found) skeleton->SetAttachment(slot, found);
}

void CSkeletonInstance::FindSlotsAtPoint(CInstance* instance, float frame, float xscale, float yscale, float angle, float px, float py,
                                         std::vector<std::string>* names)
{
    if (!skeleton) return;
    Update(frame, xscale, yscale, angle, instance, nullptr);
    // The sign tells on which side of the edge from s to e the point lies. For the edge (0,0) to
    // (10,0) and the point (5,5) it is 0 * 5 - 10 * 5 = -50. A point exactly on an edge gives 0
    // and is no hit.
    auto cross = [&](const float* v, size_t s, size_t e) {
        return (v[2 * e + 1] - v[2 * s + 1]) * (px - v[2 * s]) - (v[2 * e] - v[2 * s]) * (py - v[2 * s + 1]);
    };
    std::vector<float> world;
    // Reverse draw order, so the names come out with the frontmost slot first. They are appended
    // to what the list already holds.
    for (auto it = skeleton->drawOrder.rbegin(); it != skeleton->drawOrder.rend(); ++it) {
        const int32_t slot = *it;
        const skel::Attachment* a = skeleton->slots[size_t(slot)].attachment;
        if (!a) continue;
        bool hit = false;
        if (a->type == skel::AttachmentType::Region) {
            world.resize(8);
            skel::Attachment_WorldVertices(*a, *skeleton, slot, world.data());
            const float* v = world.data();
            hit = cross(v, 0, 1) < 0 && cross(v, 2, 3) < 0 && cross(v, 1, 2) < 0 && cross(v, 3, 0) < 0;
        } else {
            world.resize(size_t(std::max(a->worldVerticesLength, 0)));
            skel::Attachment_WorldVertices(*a, *skeleton, slot, world.data());
            const float* v = world.data();
            const size_t n = world.size() / 2;
            if (a->type == skel::AttachmentType::BoundingBox) {
                hit = n >= 3;
                // Boxes need a positive sign on all edges, the closing one from last to first
                // vertex included; regions and triangles need a negative one.
                for (size_t k = 0; hit && k < n; ++k) hit = cross(v, k, (k + 1) % n) > 0;
            } else {
                for (size_t t = 0; !hit && t + 2 < a->triangles.size(); t += 3) {
                    const size_t i0 = a->triangles[t], i1 = a->triangles[t + 1], i2 = a->triangles[t + 2];
                    if (i0 >= n || i1 >= n || i2 >= n) continue;
                    hit = cross(v, i0, i1) < 0 && cross(v, i1, i2) < 0 && cross(v, i2, i0) < 0;
                }
            }
        }
        if (hit) names->push_back(data->slots[size_t(slot)].name);
    }
}

void CSkeletonInstance::SetSkin(const char* name)
{
    if (!skeleton || !data) return;
    // Comes before the name comparison, so that a custom skin cannot pass for the named one.
    DropCustomSkin();
    if (!name) {
        if (!data->defaultSkin) return;
        name = data->defaultSkin->name.c_str();
    }
    // Returning here keeps attachments that scripts have put on the slots; the reset below would
    // undo them.
    if (skeleton->skin && skeleton->skin->name == name) return;
    if (const skel::Skin* skin = data->FindSkin(name)) skeleton->SetSkin(skin);
    skeleton->SetSlotsToSetupPose();
}

void CSkeletonInstance::CopyFrom(const CSkeletonInstance& from)
{
    if (!skeleton || from.data != data) return;
    for (int32_t t = 0; from.state && t < from.state->TrackCount(); ++t) {
        const std::string name = from.GetAnimationName(t);
        if (!name.empty()) SetAnimation(name.c_str(), t, true, nullptr);
    }
    mixTable = from.mixTable;
    drawCollision = from.drawCollision;
    if (from.customSkin) SetCustomSkin(from.customSkin);
    else if (from.skeleton) skeleton->SetSkin(from.skeleton->skin);
    // The same custom attachments over the same borrowed textures, then the
    // attachments the source's slots show.
    for (const CustomAttachment& c : from.customs) {
        const skel::AtlasRegion& r = *c.region;
        const skel::Attachment& a = *c.attachment;
        CreateCustomAttachment({a.name.c_str(), r.texture, r.width, r.height, r.u, r.v, r.u2, r.v2, a.x, a.y, a.scaleX, a.scaleY, a.rotation,
                                a.color},
                               false);
    }
    // Has to follow the custom attachments, because SetAttachment looks names up among them.
    for (size_t i = 0; from.skeleton && i < from.skeleton->slots.size() && i < skeleton->slots.size(); ++i)
        if (const skel::Attachment* shown = from.skeleton->slots[i].attachment)
            SetAttachment(data->slots[i].name.c_str(), shown->name.c_str());
    if (from.skeleton) {
        Update(from.lastFrame, from.skeleton->scaleX, from.skeleton->scaleY, from.lastAngle, nullptr, nullptr);
    }
    // With no direction known, the next change of frame is not mistaken for a wrap around the
    // loop's end.
    lastDirection = 0;
    dirty = false;
}

std::string CSkeletonInstance::GetAnimationName(int32_t track) const
{
    const skel::TrackEntry* e = state ? state->Track(track) : nullptr;
    if (!e || !e->animation || e->animation == skel::Animation_Empty()) return "";
    return e->animation->name;
}

float CSkeletonInstance::TrackLength(const CSprite* sprite) const
{
    const skel::TrackEntry* e = state ? state->Track(0) : nullptr;
    const double spf = SecondsPerFrame(sprite);
    if (!e || !e->animation || spf <= 0) return 0;
    // Length in frames: 2 s at 1/30 s per frame is 60. Update tests for 0 before dividing by it.
    return float(double(e->animation->duration) / spf);
}

void CSkeletonInstance::UpdateWorldAndBounds()
{
    if (!skeleton) return;
    skeleton->UpdateWorldTransform();
    bounds.Update(*skeleton);
    // The rotated bounds turn the polygons by the pose's angle (anticlockwise
    // on screen).
    rotatedBounds = bounds;
    // The angle is negated because y grows downwards: at 90 degrees the point (1,0) becomes
    // (0,-1), which is up on screen.
    const float a = -lastAngle * 3.14159265f / 180.0f, cs = std::cos(a), sn = std::sin(a);
    bool first = true;
    for (auto& poly : rotatedBounds.polygons)
        for (size_t i = 0; i + 1 < poly.size(); i += 2) {
            const float x = poly[i], y = poly[i + 1];
            poly[i] = x * cs - y * sn;
            poly[i + 1] = x * sn + y * cs;
            // The copied extents belong to the unrotated polygons, so the first turned point
            // replaces them instead of widening them.
            if (first) {
                rotatedBounds.minX = rotatedBounds.maxX = poly[i];
                rotatedBounds.minY = rotatedBounds.maxY = poly[i + 1];
                first = false;
            }
            rotatedBounds.minX = std::min(rotatedBounds.minX, poly[i]);
            rotatedBounds.maxX = std::max(rotatedBounds.maxX, poly[i]);
            rotatedBounds.minY = std::min(rotatedBounds.minY, poly[i + 1]);
            rotatedBounds.maxY = std::max(rotatedBounds.maxY, poly[i + 1]);
        }
}

bool CSkeletonInstance::Update(float f, float sx, float sy, float a, CInstance* instance, const CSprite* sprite)
{
    if (!skeleton || !state) return false;
    const bool moved = std::fabs(double(lastFrame) - double(f)) > g_MathEpsilon;
    if (!dirty && !moved && skeleton->scaleX == sx && skeleton->scaleY == sy && lastAngle == a) {
        // Nothing to pose, but an instance still gets its update event. The bounds follow it, so
        // changes its code makes to bones are taken in.
        if (!instance) return false;
        if (Instance_From(instance)) Instance_PerformEvent(instance, instance, kEventOther, kOtherAnimationUpdate);
        UpdateWorldAndBounds();
        return false;
    }
    if (!sprite && instance) sprite = Sprite_Get(instance->spriteIndex);
    const double spf = SecondsPerFrame(sprite);
    const float L = TrackLength(sprite);
    if (s_events.current) {
        // A new angle or scale at the same frame poses again without repeating that frame's
        // events. A dirty state delivers them anew.
        if (!dirty && lastEventFrame == f) {
            s_events.suppress = true;
        } else {
            lastEventFrame = f;
            s_events.suppress = false;
        }
    }
    if (dirty && L == 0) {
        state->Update(1.0f);
    } else if (moved && lastFrame != f) {
        int32_t direction = 0;
        // A step of half the length or more leaves the direction unknown, since it may be a wrap.
        if (L * 0.5f > std::fabs(f - lastFrame)) direction = f > lastFrame ? 1 : (f < lastFrame ? -1 : 0);
        float from = lastFrame, to = f;
        // Unwraps the loop: with L 60 and playing forwards, 58 to 2 counts as 58 to 62, four
        // frames on. Playing backwards, 2 to 58 counts as 62 to 58.
        if (lastDirection > 0 && lastFrame > f) to = f + L;
        if (lastDirection < 0 && f > lastFrame) from = lastFrame + L;
        float dt = float(double(to - from) * spf);
        // Backward steps are made by hand on each track; state->Update then gets 0 and adds no
        // time.
        if (dt < 0) {
            for (int32_t t = 0; t < state->TrackCount(); ++t) {
                skel::TrackEntry* e = state->Track(t);
                if (!e) continue;
                e->trackTime += dt;
                RewindMixing(e, dt);
                if (e->trackTime < 0) {
                    const float duration = e->animation ? e->animation->duration : 0;
                    // A looping entry comes in from its end: -0.25 with a duration of 2 becomes
                    // 1.75. Others stop at 0.
                    e->trackTime = e->loop && duration > 0 ? duration - std::fmod(-e->trackTime, duration) : 0;
                }
                // Keys between the new time and the old one were delivered
                // already; the next apply starts from here.
                e->nextAnimationLast = e->AnimationTime();
            }
            dt = 0;
        }
        state->Update(dt);
        // Brings f into 0 up to L for negative values as well: -3 with L 60 gives -3, then 57.
        if (L > 0 && (f < 0 || f >= L)) f = std::fmod(std::fmod(f, L) + L, L);
        lastDirection = direction;
        lastFrame = f;
    } else if (dirty && lastFrame == f) {
        state->Update(0);
    }
    state->Apply(*skeleton);
    skeleton->x = 0;
    skeleton->y = 0;
    skeleton->scaleX = sx;
    skeleton->scaleY = sy;
    // Cleared before the event below, so a SetFrame or SetAnimation in its code can mark the pose
    // dirty again for the next Update.
    dirty = false;
    lastAngle = a;
    if (instance && Instance_From(instance)) Instance_PerformEvent(instance, instance, kEventOther, kOtherAnimationUpdate);
    UpdateWorldAndBounds();
    return true;
}

// Returns the previous instance so that callers can restore it, which lets one instance's sync run
// inside another's.
CInstance* SkeletonInstance_SetCurrent(CInstance* instance)
{
    CInstance* before = s_events.current;
    s_events.current = instance;
    return before;
}

CInstance* SkeletonInstance_Current() { return s_events.current; }

CSkeletonInstance* Instance_GetSkeletonAnimation(CInstance* instance)
{
    if (!instance) return nullptr;
    const CSprite* sprite = Sprite_Get(instance->spriteIndex);
    CSkeletonSprite* record = sprite && sprite->kind == SPRITE_KIND_SKELETON ? sprite->skeleton : nullptr;
    auto* state = static_cast<CSkeletonInstance*>(instance->skeleton);
    // A changed sprite makes the old state useless: its data pointer belongs to the other record.
    // It is deleted here and built anew below on demand.
    if (state && (!record || state->owner != record)) {
        delete state;
        instance->skeleton = nullptr;
        state = nullptr;
    }
    if (!record || !record->data) return nullptr;
    if (!state) {
        state = new CSkeletonInstance(record);
        instance->skeleton = state;
    }
    return state;
}
