// The skeleton built-ins: animations and tracks, skins and attachments,
// bone and slot values, bounds and the skeleton draws of the calling
// instance's skeleton state or of a skeleton sprite argument.
#include "Files/Animation/Animation.h"
#include "Files/Animation/SkeletonSprite.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include "Files/World/World.h"
#include <cmath>
#include <algorithm>

namespace {

// Handlers read only the arguments passed: fewer than a handler needs is an
// error naming the built-in.
void NeedArgs(int argc, int needed, const char* name)
{
    // The handlers read args by index right after this call, so it has to come before the first
    // read of an argument that may be missing.
    if (argc < needed) Error_Raise("%s() - wrong number of arguments", name);
}

// What an instance-only built-in works on: the calling instance (raising
// outside an instance) and its skeleton state, null when its sprite is no
// skeleton sprite, in which case the built-in answers its no-state result.
// With a state, fewer arguments than `needed` raise.
struct InstanceCall {
    // The checked calling instance. It is set even when state is null.
    CInstance* self;
    CSkeletonInstance* state;
    // Tests the state, not the instance, so "if (!c) return;" in a handler means that the instance
    // has no skeleton, and the result set before that line stands.
    explicit operator bool() const { return state != nullptr; }
    CSkeletonInstance* operator->() const { return state; }
};
// The argument count is checked only once a state is found: an instance without a skeleton gets
// the no-state result even when called with too few arguments. The default counts of 0 and 0 let
// the check pass for built-ins without arguments.
InstanceCall Call(const char* name, CInstance* self, int argc = 0, int needed = 0)
{
    CInstance* inst = Instance_From(self);
    if (!inst) Error_Raise("%s() must be called in an instance context", name);
    CSkeletonInstance* state = Instance_GetSkeletonAnimation(inst);
    if (state) NeedArgs(argc, needed, name);
    return {inst, state};
}

// The skeleton record of a sprite argument (validated as a sprite
// reference); null for a sprite of another kind, or, with `refusal` given,
// the error "<refusal>: Sprite is not a Skeleton".
CSkeletonSprite* SkeletonArg(const RValue* args, int index, const CSprite** sprite = nullptr, const char* refusal = nullptr)
{
    const int32_t i = Arg_GetRefIndexChecked(args, index, REFTAG_SPRITE, Sprite_Count());
    const CSprite* s = Sprite_Get(i);
    // Written before the kind is tested, so the caller gets the sprite pointer even when the
    // function returns null.
    if (sprite) *sprite = s;
    // A record is returned only when its data is present, which lets callers use record->data
    // without a test of their own.
    if (!s || s->kind != SPRITE_KIND_SKELETON || !s->skeleton || !s->skeleton->data) {
        if (refusal) Error_Raise("%s: Sprite is not a Skeleton", refusal);
        return nullptr;
    }
    return s->skeleton;
}

// Drops the fraction of the frame rate: 59.94 gives 59. EntryFrames works with the untruncated
// rate instead.
int FpsInt() { return int(BuiltinHost_FrameRate()); }

void SetString(RValue& result, const std::string& text) { RValue_SetString(&result, text.c_str()); }

// ---------------------------------------------------------------- animations

void F_SkeletonAnimationSet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    // The result is 0 without a skeleton state. With one it is 1, whatever SetAnimation returns.
    result = RValue_Number(0);
    const InstanceCall c = Call("skeleton_animation_set", self, argc, 1);
    if (!c) return;
    const char* name = Arg_GetString(args, 0);
    // A call with the name alone loops.
    const bool loop = argc > 1 ? Arg_GetBool(args, 1) : true;
    // When SetAnimation returns false, image_index and the time of track 0 go back to 0 together.
    // They have to agree because the instance's image_index drives the tracks. Setting dirty marks
    // the state as changed, since trackTime is written here directly.
    if (!c->SetAnimation(name ? name : "", 0, loop, c.self)) {
        c.self->imageIndex = 0;
        if (c->state && c->state->Track(0) && FpsInt() > 0) {
            c->state->Track(0)->trackTime = 0;
            c->dirty = true;
        }
    }
    result = RValue_Number(1);
}

void F_SkeletonAnimationSetExt(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    const InstanceCall c = Call("skeleton_animation_set_ext", self, argc, 2);
    if (!c) return;
    const char* name = Arg_GetString(args, 0);
    const int32_t track = Arg_GetInt32(args, 1);
    const bool loop = argc > 2 ? Arg_GetBool(args, 2) : true;
    // Only track 0 is tied to image_index, so a false result on another track leaves the
    // instance's frame alone. SetFrame(0, 0) then brings the track to the same start as
    // image_index.
    if (!c->SetAnimation(name ? name : "", track, loop, c.self) && track == 0) {
        c.self->imageIndex = 0;
        c->SetFrame(0, 0);
    }
    result = RValue_Number(1);
}

void F_SkeletonAnimationGet(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    const InstanceCall c = Call("skeleton_animation_get", self);
    // An instance without a skeleton answers with an empty string.
    SetString(result, c ? c->GetAnimationName(0) : "");
}

void F_SkeletonAnimationGetExt(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    SetString(result, "");
    const InstanceCall c = Call("skeleton_animation_get_ext", self, argc, 1);
    if (!c) return;
    const int32_t track = Arg_GetInt32(args, 0);
    // A negative track keeps the empty string set above and never reaches GetAnimationName.
    if (track >= 0) SetString(result, c->GetAnimationName(track));
}

// The named animation of the state's data; with `warn`, a warning when
// there is none.
const skel::Animation* NamedAnimation(const CSkeletonInstance* state, const char* name, bool warn = true)
{
    // A null name is looked up as "". The result is null both for an unknown name and for a state
    // without data.
    const skel::Animation* a = state->data ? state->data->FindAnimation(name ? name : "") : nullptr;
    if (!a && warn) DebugConsole.Output("WARNING: Could not find animation \"%s\"\n", name ? name : "");
    return a;
}

void F_SkeletonAnimationMix(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    const InstanceCall c = Call("skeleton_animation_mix", self, argc, 3);
    if (!c) return;
    const skel::Animation* a = NamedAnimation(c.state, Arg_GetString(args, 0), false);
    const skel::Animation* b = NamedAnimation(c.state, Arg_GetString(args, 1), false);
    const float duration = Arg_GetFloat(args, 2);
    // Stores one mix time under the two animations in argument order, from the first to the
    // second. An unknown name or a duration that is infinite or not a number stores nothing,
    // without a warning, and the result is still 1.
    if (a && b && std::isfinite(duration)) c->mixTable.durations[{a, b}] = duration;
    result = RValue_Number(1);
}

void F_SkeletonAnimationClear(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(0);
    const InstanceCall c = Call("skeleton_animation_clear", self, argc, 1);
    if (!c || !c->state) return;
    const int32_t track = Arg_GetInt32(args, 0);
    const bool reset = argc > 1 && Arg_GetBool(args, 1);
    const float duration = argc > 2 ? Arg_GetFloat(args, 2) : 0;
    // Tracks outside the current range are ignored before either branch can use the index. The
    // result is 0 on every path.
    if (track < 0 || track >= c->state->TrackCount()) return;
    if (reset) {
        // The resetting form plays an empty animation over the given duration and ends the entry
        // at that same time. The other form clears the track at once and has no use for the
        // duration.
        if (skel::TrackEntry* e = c->state->SetEmptyAnimation(track, duration)) e->trackEnd = duration;
    } else {
        c->state->ClearTrack(track);
    }
}

void F_SkeletonAnimationGetDuration(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(0);
    const InstanceCall c = Call("skeleton_animation_get_duration", self, argc, 1);
    if (!c) return;
    // The duration is in seconds; skeleton_animation_get_frames multiplies it by the frame rate.
    // An unknown name prints a warning and leaves 0.
    if (const skel::Animation* a = NamedAnimation(c.state, Arg_GetString(args, 0))) result = RValue_Number(double(a->duration));
}

void F_SkeletonAnimationGetFrames(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(0);
    const InstanceCall c = Call("skeleton_animation_get_frames", self, argc, 1);
    if (!c) return;
    if (const skel::Animation* a = NamedAnimation(c.state, Arg_GetString(args, 0)))
        result = RValue_Number(std::trunc(double(FpsInt()) * double(a->duration) + 0.5));
}

void F_SkeletonAnimationGetFrame(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    const InstanceCall c = Call("skeleton_animation_get_frame", self, argc, 1);
    if (!c) return;
    const int32_t track = Arg_GetInt32(args, 0);
    // The tracks follow image_index, so they are brought up to date with the instance before the
    // frame is read. Without this a change to image_index made earlier in the same script could be
    // missed.
    c->SyncToInstance(c.self);
    result = RValue_Number(double(c->GetFrame(track)));
}

void F_SkeletonAnimationSetFrame(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(0);
    const InstanceCall c = Call("skeleton_animation_set_frame", self, argc, 2);
    if (!c) return;
    const int32_t track = Arg_GetInt32(args, 0);
    // The frame goes to SetFrame as a float, so a fraction of a frame is kept up to there. The
    // result is 0 in every case.
    c->SetFrame(track, Arg_GetFloat(args, 1));
}

// The entry on the track the argument names; null when there is none.
const skel::TrackEntry* TrackArg(const CSkeletonInstance* state, const RValue* args)
{
    // The track argument is read only when the state has an animation state, and the entry may
    // still be null. Both callers test it before use.
    return state->state ? state->state->Track(Arg_GetInt32(args, 0)) : nullptr;
}

void F_SkeletonAnimationIsLooping(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    result = RValue_Bool(false);
    const InstanceCall c = Call("skeleton_animation_is_looping", self, argc, 1);
    if (!c) return;
    const skel::TrackEntry* e = TrackArg(c.state, args);
    // A track without an entry counts as not looping.
    result = RValue_Bool(e && e->loop);
}

void F_SkeletonAnimationIsFinished(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    result = RValue_Bool(false);
    const InstanceCall c = Call("skeleton_animation_is_finished", self, argc, 1);
    if (!c) return;
    c->SyncToInstance(c.self);
    const skel::TrackEntry* e = TrackArg(c.state, args);
    // A looping entry never counts as finished, however long it has played. One that plays once is
    // finished when its time reaches the duration: at 1.0 for an animation of one second. The sync
    // above makes trackTime current for this comparison.
    result = RValue_Bool(e && e->animation && !e->loop && e->trackTime >= e->animation->duration);
}

// Whole frames in the entry's animation at the game's frame rate; 0 without
// an entry.
double EntryFrames(const skel::TrackEntry* e)
{
    // The answer 0 also covers an animation shorter than one frame. Both position built-ins stop
    // on 0, which keeps the getter from dividing by it.
    const double fps = BuiltinHost_FrameRate();
    if (!e || !e->animation || !(fps > 0)) return 0;
    return std::trunc(double(e->animation->duration) / (1.0 / fps));
}

void F_SkeletonAnimationGetPosition(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    const InstanceCall c = Call("skeleton_animation_get_position", self, argc, 1);
    if (!c) return;
    c->SyncToInstance(c.self);
    const int32_t track = Arg_GetInt32(args, 0);
    const double frames = EntryFrames(c->state ? c->state->Track(track) : nullptr);
    if (frames == 0) return;
    // Both numbers are whole frames: frame 12.7 of 48 counts as 12 and gives 0.25. The clamp keeps
    // a frame past the end or before the start within 0 to 1.
    result = RValue_Number(std::clamp(std::trunc(double(c->GetFrame(track))) / frames, 0.0, 1.0));
}

void F_SkeletonAnimationSetPosition(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(0);
    const InstanceCall c = Call("skeleton_animation_set_position", self, argc, 2);
    if (!c) return;
    const int32_t track = Arg_GetInt32(args, 0);
    double p = Arg_GetReal(args, 1);
    // A position with no integer part changes nothing.
    if (!std::isfinite(p)) return;
    // Keeps the part of the position within one pass of the animation: 2.25 becomes 0.25, -0.25
    // becomes 0.75, and exactly 1 becomes 0, the first frame.
    p -= std::trunc(p);
    if (p < 0) p += 1;
    const double frames = EntryFrames(c->state ? c->state->Track(track) : nullptr);
    if (frames == 0) return;
    // With 48 frames a position of 0.75 selects frame 36. The upper limit of frames - 1 is needed
    // for tiny negative positions: adding 1 to them can round to exactly 1, which would select
    // frame 48, one past the last.
    c->SetFrame(track, float(std::min(std::max(std::trunc(frames * p), 0.0), frames - 1)));
}

void F_SkeletonAnimationGetEventFrames(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    // The result is an array on every path. When nothing is found it holds the single value -1, so
    // a script can tell that case from an event at frame 0.
    RValue_InitArray(&result);
    RValue none = RValue_Number(-1);
    const InstanceCall c = Call("skeleton_animation_get_event_frames", self, argc, 2);
    if (!c) {
        Array_Push(result.arr, &none);
        return;
    }
    const char* animName = Arg_GetString(args, 0);
    const char* eventName = Arg_GetString(args, 1);
    const skel::Animation* a = NamedAnimation(c.state, animName);
    const skel::Timeline* events = nullptr;
    if (a && a->timelines.empty()) DebugConsole.Output("WARNING: Animation \"%s\" has no timelines\n", animName);
    // The search stops at the first event timeline, and the events are then read from that
    // timeline alone.
    for (size_t i = 0; a && !events && i < a->timelines.size(); ++i)
        if (a->timelines[i].kind == skel::TimelineKind::Event) events = &a->timelines[i];
    if (a && !a->timelines.empty() && !events) DebugConsole.Output("WARNING: Could not find any events in animation \"%s\"\n", animName);
    bool any = false;
    const float fps = float(BuiltinHost_FrameRate());
    for (size_t k = 0; events && k < events->events.size(); ++k) {
        const skel::Event& ev = events->events[k];
        if (!ev.data || ev.data->name != eventName) continue;
        // Event times are in seconds: 0.5 at 30 frames per second gives frame 15. The product is
        // not rounded, so an event between two frames gives a fraction.
        RValue f = RValue_Number(double(fps * ev.time));
        Array_Push(result.arr, &f);
        any = true;
    }
    // Warned about only when there was an event timeline to search; the missing animation,
    // timelines or events have had their own warnings above.
    if (events && !any)
        DebugConsole.Output("WARNING: Could not find event with name \"%s\" in animation \"%s\"\n", eventName, animName);
    if (!any) Array_Push(result.arr, &none);
}

// ---------------------------------------------------------------- skins and attachments

void F_SkeletonSkinSet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    const InstanceCall c = Call("skeleton_skin_set", self, argc, 1);
    if (!c) return;
    // A skin value, such as skeleton_skin_create returns, is tried first. Anything else is read as
    // a skin's name.
    if (CSkeletonSkin* skin = SkeletonSkin_From(&args[0])) {
        c->SetCustomSkin(skin);
        return;
    }
    c->SetSkin(Arg_GetString(args, 0));
    result = RValue_Number(1);
}

void F_SkeletonSkinCreate(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    const InstanceCall c = Call("skeleton_skin_create", self, argc, 2);
    if (!c) return;
    const char* name = Arg_GetString(args, 0);
    const RValue& list = args[1];
    if ((list.kind & VALUE_KIND_MASK) != VALUE_ARRAY || !list.arr)
        Error_Raise("skeleton_skin_create argument 2 incorrect type (%s) expecting an Array", RValue_KindName(&list));
    // The whole array is checked and its texts copied before CreateSkin is called, so a wrong
    // element raises without leaving a half-built skin. The message gives the element's index,
    // counted from 0.
    std::vector<std::string> names;
    for (int32_t i = 0; i < list.arr->length; ++i) {
        const RValue& e = list.arr->elements[i];
        if ((e.kind & VALUE_KIND_MASK) != VALUE_STRING)
            Error_Raise("skeleton_skin_create argument 2 [array element %d] incorrect type (%s) expecting a String", int(i),
                        RValue_KindName(&e));
        const char* text = RValue_StringText(&e);
        names.emplace_back(text ? text : "");
    }
    // The result was undefined until here. It now becomes an object value whose pointer is the
    // created skin.
    result.kind = VALUE_OBJECT;
    result.flags = 0;
    result.obj = c->CreateSkin(name, names);
}

void F_SkeletonSkinGet(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    const InstanceCall c = Call("skeleton_skin_get", self);
    // An empty string stands both for no skeleton and for a skeleton with no skin set.
    SetString(result, c && c->skeleton && c->skeleton->skin ? c->skeleton->skin->name : "");
}

void F_SkeletonAttachmentSet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    const InstanceCall c = Call("skeleton_attachment_set", self, argc, 2);
    if (!c) return;
    const char* slot = Arg_GetString(args, 0);
    const RValue& v = args[1];
    // Scripts may deliver -1 as a real, a 32-bit or a 64-bit integer, so all three kinds are
    // compared. The test comes before the sprite branch, where -1 would be checked as a sprite
    // reference instead of emptying the slot.
    const bool minusOne = (v.kind == VALUE_NUMBER && v.real == -1) || (v.kind == VALUE_INT32 && v.i32 == -1) ||
                          (v.kind == VALUE_INT64 && v.i64 == -1);
    if (minusOne) c->SetAttachment(slot, nullptr);
    else if ((v.kind & VALUE_KIND_MASK) == VALUE_STRING) c->SetAttachment(slot, Arg_GetString(args, 1));
    else {
        // A sprite: the custom attachment of its name, made from its first
        // frame at its origin when no skin or custom attachment has it.
        const CSprite* sprite = Sprite_Get(Arg_GetRefIndexChecked(args, 1, REFTAG_SPRITE, Sprite_Count()));
        if (!sprite) return;
        const char* name = sprite->name ? sprite->name : "";
        // Once the attachment exists, a later call with the same sprite skips the creation. The
        // attachment made here has scale 1, no rotation, white colour and full alpha, and is
        // created without replacing.
        if (!c->FindAttachment(slot, name))
            c->CreateAttachmentFromSprite(name, sprite, 0, float(sprite->xOrigin), float(sprite->yOrigin), 1, 1, 0, 0xFFFFFF, 1, false);
        c->SetAttachment(slot, name);
    }
    result = RValue_Number(1);
}

// skeleton_attachment_create and its colour and replacing forms: name,
// sprite, frame, origin, scale, rotation (, colour, alpha).
void CreateAttachment(RValue& result, CInstance* self, int argc, RValue* args, const char* builtin, bool coloured, bool replace)
{
    // All four creating built-ins end up here. The result stays -1 without a skeleton state, for a
    // missing sprite, a negative frame or a sprite that is not a bitmap; 1 means that the creation
    // was asked for.
    result = RValue_Number(-1);
    // The forms with colour read arguments 8 and 9 as well, so they need ten arguments instead of
    // eight.
    const InstanceCall c = Call(builtin, self, argc, coloured ? 10 : 8);
    if (!c) return;
    const char* name = Arg_GetString(args, 0);
    const CSprite* sprite = Sprite_Get(Arg_GetRefIndexChecked(args, 1, REFTAG_SPRITE, Sprite_Count()));
    const int32_t frame = Arg_GetInt32(args, 2);
    if (!sprite || frame < 0) return;
    // A sprite of another kind is reported on the console and the script goes on; no error is
    // raised.
    if (sprite->kind != SPRITE_KIND_BITMAP) {
        ReleaseConsole.Output("ERROR: Sprite '%s' is not valid for use as an attachment (must be a bitmap)\n", sprite->name ? sprite->name : "");
        return;
    }
    // The forms without colour use white and full alpha, which leave the sprite's own colours
    // unchanged.
    const uint32_t colour = coloured ? uint32_t(Arg_GetInt32(args, 8)) : 0xFFFFFFu;
    const float alpha = coloured ? Arg_GetFloat(args, 9) : 1.0f;
    c->CreateAttachmentFromSprite(name, sprite, frame, Arg_GetFloat(args, 3), Arg_GetFloat(args, 4), Arg_GetFloat(args, 5),
                                  Arg_GetFloat(args, 6), Arg_GetFloat(args, 7), colour, alpha, replace);
    result = RValue_Number(1);
}

// The two flags at the end of the call choose the form: the first for colour and alpha arguments,
// the second for replacing an attachment of that name.
void F_SkeletonAttachmentCreate(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    CreateAttachment(result, self, argc, args, "skeleton_attachment_create", false, false);
}

void F_SkeletonAttachmentCreateColour(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    CreateAttachment(result, self, argc, args, "skeleton_attachment_create_colour", true, false);
}

void F_SkeletonAttachmentReplace(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    CreateAttachment(result, self, argc, args, "skeleton_attachment_replace", false, true);
}

void F_SkeletonAttachmentReplaceColour(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    CreateAttachment(result, self, argc, args, "skeleton_attachment_replace_colour", true, true);
}

void F_SkeletonAttachmentDestroy(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    const InstanceCall c = Call("skeleton_attachment_destroy", self, argc, 1);
    // The result is undefined whether or not an attachment was destroyed.
    if (c) c->DestroyCustomAttachment(Arg_GetString(args, 0));
}

void F_SkeletonAttachmentExists(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    const InstanceCall c = Call("skeleton_attachment_exists", self, argc, 1);
    if (!c) return;
    const char* name = Arg_GetString(args, 0);
    // Looks among the custom attachments through FindCustom, not in the skins. Without a skeleton
    // state the answer is undefined rather than false.
    result = RValue_Bool(c->FindCustom(name ? name : "") != nullptr);
}

void F_SkeletonAttachmentGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    SetString(result, "");
    const InstanceCall c = Call("skeleton_attachment_get", self, argc, 1);
    if (!c || !c->skeleton) return;
    // The slot's index in the setup data is also its index in the pose, so the name is looked up
    // in the data and the current attachment read from the skeleton. An unknown slot or an empty
    // one leaves the empty string.
    const int32_t slot = c->data->FindSlot(Arg_GetString(args, 0));
    const skel::Attachment* a = slot >= 0 ? c->skeleton->slots[size_t(slot)].attachment : nullptr;
    if (a) SetString(result, a->name);
}

// ---------------------------------------------------------------- bones and slots

// The bone the first argument names and the ds_map the second one names,
// held under the data-structure lock; no map when either is missing.
struct BoneMap {
    // Index into the data's bones, or -1 for an unknown name. It is declared first because the
    // initializer of map reads it.
    int32_t bone;
    // Members are built in order of declaration, so the lock is taken before DsMap_Get runs and
    // held until the BoneMap is destroyed. Moving it below map would look the map up without the
    // lock.
    DsLockGuard lock;
    // Valid only while the lock above is held, so it must not outlive this object.
    CDsMap* map;
    BoneMap(const CSkeletonInstance* state, const char* name, int32_t id)
        : bone(state->data->FindBone(name ? name : "")), map(bone >= 0 ? DsMap_Get(id) : nullptr)
    {
    }
};

// The two arguments of the bone built-ins: bone name and ds_map.
BoneMap BoneMapArgs(const CSkeletonInstance* state, const RValue* args)
{
    const char* name = Arg_GetString(args, 0);
    return BoneMap(state, name, Arg_GetInt32(args, 1));
}

// The bone built-ins' common road: -1 without a skeleton state, 0 when the
// bone or the map is missing, else body's work (on the state, the calling
// instance, the bone and the map) and 1.
template <class Body>
void WithBoneMap(RValue& result, const char* name, CInstance* self, int argc, RValue* args, Body body)
{
    // The result is set in stages: each early return leaves the value that describes how far the
    // call came.
    result = RValue_Number(-1);
    const InstanceCall c = Call(name, self, argc, 2);
    if (!c || !c->skeleton) return;
    result = RValue_Number(0);
    // Has to stay alive until body returns, since it holds the lock that guards the map body reads
    // or fills.
    const BoneMap m = BoneMapArgs(c.state, args);
    if (!m.map) return;
    // The bone index is 0 or more here, because the map is looked up only for a known bone. The
    // bodies use it to index the data's bones and the pose's bones without checking again.
    body(*c.state, *c.self, m.bone, m.map);
    result = RValue_Number(1);
}

// A bone's world position in room space: turned by the instance's angle and
// moved to its position.
void BoneRoomPosition(const skel::Bone& bone, const CInstance& inst, double* wx, double* wy)
{
    // The sign is turned because image_angle runs anticlockwise while y grows downwards. A bone at
    // (10, 0) with an angle of 90 lands at (0, -10) from the instance, which is straight above it.
    const double theta = -double(inst.imageAngle) * 3.141592653589793 / 180.0;
    *wx = bone.worldX * std::cos(theta) - bone.worldY * std::sin(theta) + inst.x;
    *wy = bone.worldX * std::sin(theta) + bone.worldY * std::cos(theta) + inst.y;
}

void F_SkeletonBoneDataGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    WithBoneMap(result, "skeleton_bone_data_get", self, argc, args, [](CSkeletonInstance& state, CInstance&, int32_t b, CDsMap* map) {
        // Entries from an earlier use of the map are removed, so the script finds just this bone's
        // values.
        map->Clear();
        const skel::BoneData& bd = state.data->bones[size_t(b)];
        const struct { const char* key; double value; } rows[] = {
            {"length", bd.length}, {"x", bd.x}, {"y", bd.y}, {"angle", bd.rotation}, {"xscale", bd.scaleX}, {"yscale", bd.scaleY},
        };
        for (const auto& r : rows) map->AddNumberOrString(r.key, r.value, nullptr);
        // A root bone gets an empty parent name, so the key is present for every bone.
        // skeleton_bone_state_get leaves the key out for a root.
        map->AddNumberOrString("parent", 0, bd.parent >= 0 ? state.data->bones[size_t(bd.parent)].name.c_str() : "");
    });
}

// A number the map holds under key into *out; nothing when absent.
void MapNumber(CDsMap* map, const char* key, float* out)
{
    // The lookup needs a script value as key, so a temporary string is made and freed once Find
    // has returned. The entry belongs to the map and is read afterwards, which is why the caller
    // must hold the data-structure lock. An absent key leaves *out as it was, so the caller's
    // value serves as the default.
    RValue k;
    k.kind = VALUE_UNDEFINED;
    RValue_InitString(&k, key);
    const DsMapEntry* e = map->Find(&k);
    ValueFree(&k);
    if (e) *out = float(RValue_ToReal(&e->value));
}

void F_SkeletonBoneDataSet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    WithBoneMap(result, "skeleton_bone_data_set", self, argc, args, [](CSkeletonInstance& state, CInstance&, int32_t b, CDsMap* map) {
        // The setup values are the sprite's: every instance sees them.
        skel::BoneData& bd = state.owner->data->bones[size_t(b)];
        // The keys are those that skeleton_bone_data_get writes, so a map can be fetched, changed
        // in part and handed back. The parent is not read.
        MapNumber(map, "length", &bd.length);
        MapNumber(map, "x", &bd.x);
        MapNumber(map, "y", &bd.y);
        MapNumber(map, "angle", &bd.rotation);
        MapNumber(map, "xscale", &bd.scaleX);
        MapNumber(map, "yscale", &bd.scaleY);
    });
}

void F_SkeletonBoneStateGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    WithBoneMap(result, "skeleton_bone_state_get", self, argc, args, [](CSkeletonInstance& state, CInstance& inst, int32_t b, CDsMap* map) {
        map->Clear();
        const skel::Bone& bone = state.skeleton->bones[size_t(b)];
        const skel::BoneData& bd = state.data->bones[size_t(b)];
        // The local values go into the map as they stand, but the world position is first turned
        // and moved into room space.
        double wx, wy;
        BoneRoomPosition(bone, inst, &wx, &wy);
        // The pairs (a, c) and (b, d) are the bone's world x and y axes: their directions give the
        // angles and their lengths the scales. With a = 0 and c = 2 the x axis has an angle of 90
        // degrees and a scale of 2. 57.295776 turns radians into degrees, and image_angle is
        // subtracted to bring the angle into room space.
        const struct { const char* key; double value; } rows[] = {
            {"x", bone.x}, {"y", bone.y}, {"angle", bone.rotation}, {"xscale", bone.scaleX}, {"yscale", bone.scaleY},
            {"worldX", wx}, {"worldY", wy},
            {"worldAngleX", std::atan2(double(bone.c), double(bone.a)) * 57.295776 - inst.imageAngle},
            {"worldAngleY", std::atan2(double(bone.d), double(bone.b)) * 57.295776 - inst.imageAngle},
            {"worldScaleX", std::sqrt(double(bone.a) * bone.a + double(bone.c) * bone.c)},
            {"worldScaleY", std::sqrt(double(bone.b) * bone.b + double(bone.d) * bone.d)},
            {"appliedAngle", bone.rotation},
        };
        for (const auto& r : rows) map->AddNumberOrString(r.key, r.value, nullptr);
        // Written for bones with a parent only, since a root has no name to give.
        if (bd.parent >= 0) map->AddNumberOrString("parent", 0, state.data->bones[size_t(bd.parent)].name.c_str());
    });
}

void F_SkeletonBoneStateSet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    WithBoneMap(result, "skeleton_bone_state_set", self, argc, args, [](CSkeletonInstance& state, CInstance& inst, int32_t b, CDsMap* map) {
        skel::Bone& bone = state.skeleton->bones[size_t(b)];
        // Rotation and scale are local values and are stored directly. The position comes last
        // because it can be given in two ways, as local x and y or as a place in the room.
        MapNumber(map, "angle", &bone.rotation);
        MapNumber(map, "xscale", &bone.scaleX);
        MapNumber(map, "yscale", &bone.scaleY);
        double roomX, roomY;
        BoneRoomPosition(bone, inst, &roomX, &roomY);
        // The bone's present room position is the default, so a map without the world keys reads
        // as "not moved" in the comparison below.
        float wx = float(roomX), wy = float(roomY);
        MapNumber(map, "worldX", &wx);
        MapNumber(map, "worldY", &wy);
        // Undoes BoneRoomPosition: the instance's position is taken off first, then the turn is
        // made with the opposite sign. For an instance at (100, 100) with an angle of 90, the room
        // point (100, 90) gives (0, -10) and from that (10, 0) in skeleton space.
        const double a = double(inst.imageAngle) * 3.141592653589793 / 180.0;
        const double dx = double(wx) - inst.x, dy = double(wy) - inst.y;
        const float nx = float(dx * std::cos(a) - dy * std::sin(a)), ny = float(dx * std::sin(a) + dy * std::cos(a));
        // A map filled by skeleton_bone_state_get holds worldX and worldY even if the script
        // changed only x or y, so the world keys count only when they really move the bone. The
        // 0.01 allows for rounding on the way to room space and back. If the bone is moved, the x
        // and y keys are ignored.
        if (std::fabs(nx - bone.worldX) < 0.01f && std::fabs(ny - bone.worldY) < 0.01f) {
            MapNumber(map, "x", &bone.x);
            MapNumber(map, "y", &bone.y);
            return;
        }
        const int32_t parent = state.data->bones[size_t(b)].parent;
        const skel::Bone& w = parent >= 0 ? state.skeleton->bones[size_t(parent)] : bone;
        const float px = nx - w.worldX, py = ny - w.worldY;
        // The determinant of the 2 by 2 world matrix. It is 0 when the matrix is flattened, for
        // example by a scale of 0; no local position can then be solved for and the old one stays.
        const float det = w.a * w.d - w.b * w.c;
        if (det != 0) {
            // Solves the matrix for the local offset that gives px and py. With a = d = 2 and b =
            // c = 0, a world offset of 10 gives 10 * 2 / 4 = 5.
            bone.x = (px * w.d - py * w.b) / det;
            bone.y = (py * w.a - px * w.c) / det;
        }
    });
}

// The slot the first argument names in the state's pose; null when unknown.
skel::Slot* SlotArg(CSkeletonInstance* state, const RValue* args)
{
    // The name is read even without a skeleton, and the index is then -1. The pointer goes into
    // the state's own pose, so writing through it changes this instance and not the sprite's setup
    // data.
    const char* name = Arg_GetString(args, 0);
    const int32_t i = state->skeleton ? state->data->FindSlot(name ? name : "") : -1;
    return i >= 0 ? &state->skeleton->slots[size_t(i)] : nullptr;
}

void F_SkeletonSlotColourSet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    const InstanceCall c = Call("skeleton_slot_colour_set", self, argc, 3);
    if (!c) return;
    // An unknown slot changes nothing, and the result is 1 all the same.
    skel::Slot* slot = SlotArg(c.state, args);
    const uint32_t colour = Arg_GetUInt32(args, 1);
    const float alpha = Arg_GetFloat(args, 2);
    if (slot) {
        auto clamp = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
        // Red is in the lowest byte and blue in the third: 0x0000FF gives red 1, green 0, blue 0.
        // Bits above the third byte are ignored, as alpha comes from its own argument.
        slot->color = {clamp(float(colour & 0xFF) / 255.0f), clamp(float((colour >> 8) & 0xFF) / 255.0f),
                       clamp(float((colour >> 16) & 0xFF) / 255.0f), clamp(alpha)};
    }
    result = RValue_Number(1);
}

void F_SkeletonSlotColourGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    const InstanceCall c = Call("skeleton_slot_colour_get", self, argc, 1);
    if (!c) return;
    const skel::Slot* slot = SlotArg(c.state, args);
    if (!slot) {
        // This is 0xFFFFFFFF, opaque white, for a slot that is not found. It differs from the -1
        // for an instance without a skeleton.
        result = RValue_Number(4294967295.0);
        return;
    }
    // Clamps before scaling and drops the fraction, so 0.5 gives 127.
    auto byte = [](float v) { return double(uint32_t(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    // 4278190080 is 0xFF000000, so the top byte is full whatever the slot's alpha, which
    // skeleton_slot_alpha_get reports. Red 1, green 0.5 and blue 0 give 0xFF007FFF. The sum is
    // made in doubles because it is beyond the range of a signed 32-bit integer.
    result = RValue_Number(4278190080.0 + byte(slot->color.b) * 65536 + byte(slot->color.g) * 256 + byte(slot->color.r));
}

void F_SkeletonSlotAlphaGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    const InstanceCall c = Call("skeleton_slot_alpha_get", self, argc, 1);
    if (!c) return;
    const skel::Slot* slot = SlotArg(c.state, args);
    // An unknown slot answers as fully opaque, in line with the white of skeleton_slot_colour_get.
    result = RValue_Number(slot ? double(slot->color.a) : 1.0);
}

// The list of that id, raising when there is none.
CDsList* ListArg(const RValue* args, int index)
{
    // Callers use the returned list without a test, so a wrong id has to end in the error here.
    const int32_t id = Arg_GetInt32(args, index);
    CDsList* list = g_Ds.lists.Get(id);
    if (!list) Error_Raise("Data structure with index does not exist.");
    return list;
}

// The undefined kind gives the local value a defined state before the text is put in. It is freed
// after the list has been handed it.
void AddString(CDsList* list, const char* text)
{
    RValue v;
    v.kind = VALUE_UNDEFINED;
    RValue_InitString(&v, text);
    list->Add(&v);
    ValueFree(&v);
}

// {"name", "bone", "attachment"} maps of slots into a list.
void AddSlotMaps(CDsList* list, const skel::SkeletonData& data, const skel::Skeleton* pose)
{
    // Without a pose the attachment names are the setup ones; with a pose they are those now in
    // its slots, and the setup name is dropped even when the slot is empty. The maps are appended
    // in slot order, and what the list held before stays.
    for (size_t i = 0; i < data.slots.size(); ++i) {
        const skel::SlotData& sd = data.slots[i];
        std::string attachment = sd.attachment;
        if (pose) attachment = pose->slots[i].attachment ? pose->slots[i].attachment->name : "";
        // A slot without an attachment is listed under this text, so the key is never empty.
        if (attachment.empty()) attachment = "(none)";
        // Makes a new map for each slot at each call. The list receives the ids as plain numbers
        // and nothing here destroys the maps.
        const int map = DsMap_CreateFromPairs(3, "name", 0.0, sd.name.c_str(), "bone", 0.0, data.bones[size_t(sd.bone)].name.c_str(),
                                              "attachment", 0.0, attachment.c_str());
        RValue id = RValue_Number(double(map));
        list->Add(&id);
    }
}

void F_SkeletonSlotData(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(1);
    NeedArgs(argc, 2, "skeleton_slot_data");
    // Called with a refusal text, so a sprite of another kind raises and record can be used in the
    // next line without a test.
    CSkeletonSprite* record = SkeletonArg(args, 0, nullptr, "skeleton_slot_map");
    AddSlotMaps(ListArg(args, 1), *record->data, nullptr);
}

void F_SkeletonSlotDataInstance(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    const InstanceCall c = Call("skeleton_slot_data_instance", self, argc, 1);
    if (!c || !c->skeleton) return;
    // The list argument is looked up only for an instance with a skeleton, so for other instances
    // a wrong list id raises no error.
    AddSlotMaps(ListArg(args, 0), *c->data, c->skeleton.get());
    result = RValue_Number(1);
}

// ---------------------------------------------------------------- bounds

void F_SkeletonCollisionDrawSet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    const InstanceCall c = Call("skeleton_collision_draw_set", self, argc, 1);
    if (!c) return;
    // The flag is kept in the instance's skeleton state, so it concerns this instance alone.
    c->drawCollision = Arg_GetBool(args, 0);
    result = RValue_Number(1);
}

void PushNumber(RValue& array, double v)
{
    RValue n = RValue_Number(v);
    Array_Push(array.arr, &n);
}

void PushString(RValue& array, const char* text)
{
    RValue v;
    v.kind = VALUE_UNDEFINED;
    RValue_InitString(&v, text);
    Array_Push(array.arr, &v);
    ValueFree(&v);
}

void F_SkeletonGetMinmax(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    const InstanceCall c = Call("skeleton_get_minmax", self);
    // The result has four numbers in every case, in the order left, top, right, bottom. They stay
    // 0 without a skeleton or when the pose has no bounding polygons.
    double box[4] = {0, 0, 0, 0};
    if (c) {
        // The bounds are kept from the last update, so they are brought up to date before being
        // read.
        c->UpdateWorldAndBounds();
        const skel::Bounds& b = c->rotatedBounds;
        if (!b.polygons.empty()) {
            // The rotated bounds are relative to the instance, and adding its position brings them
            // into room space.
            box[0] = c.self->x + double(b.minX);
            box[1] = c.self->y + double(b.minY);
            box[2] = c.self->x + double(b.maxX);
            box[3] = c.self->y + double(b.maxY);
        }
    }
    RValue_InitArray(&result);
    for (double v : box) PushNumber(result, v);
}

void F_SkeletonGetNumBounds(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    result = RValue_Number(0);
    const InstanceCall c = Call("skeleton_get_num_bounds", self);
    if (!c) return;
    // As in skeleton_get_minmax, the polygons must be updated before they are counted. The count
    // is the upper limit for the index of skeleton_get_bounds.
    c->UpdateWorldAndBounds();
    result = RValue_Number(double(c->rotatedBounds.polygons.size()));
}

void F_SkeletonGetBounds(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    RValue_InitArray(&result);
    const InstanceCall c = Call("skeleton_get_bounds", self, argc, 1);
    const int32_t index = c ? Arg_GetInt32(args, 0) : -1;
    // The update may change the number of polygons, so it comes before the index is checked
    // against that number.
    if (c) c->UpdateWorldAndBounds();
    if (!c || index < 0 || size_t(index) >= c->rotatedBounds.polygons.size()) {
        // A failed call returns the same layout as a good one, with a point count of 0 and an
        // empty name, so a script that reads the count first needs no special case.
        PushNumber(result, 0);
        PushString(result, "");
        return;
    }
    const std::vector<float>& poly = c->rotatedBounds.polygons[size_t(index)];
    // The coordinates are stored flat, x then y, so the number of points is half the size. A box
    // of four corners gives a result of ten elements: the count, the name and eight coordinates.
    PushNumber(result, double(poly.size() / 2));
    // The boxes run parallel to the polygons, so one index serves both.
    PushString(result, c->rotatedBounds.boxes[size_t(index)]->name.c_str());
    for (size_t i = 0; i + 1 < poly.size(); i += 2) {
        PushNumber(result, double(poly[i]) + c.self->x);
        PushNumber(result, double(poly[i + 1]) + c.self->y);
    }
}

void F_SkeletonFindSlot(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    // The names travel through the list; the result is an empty array.
    RValue_InitArray(&result);
    // No count is passed to Call, and the arguments are checked afterwards. Too few arguments or a
    // wrong list id therefore raise even for an instance without a skeleton, unlike in most
    // handlers above.
    const InstanceCall c = Call("skeleton_find_slot", self);
    NeedArgs(argc, 3, "skeleton_find_slot");
    const float x = Arg_GetFloat(args, 0), y = Arg_GetFloat(args, 1);
    CDsList* list = ListArg(args, 2);
    if (!c) return;
    CInstance* inst = c.self;
    float frame = inst->imageIndex;
    const float L = c->TrackLength(Sprite_Get(inst->spriteIndex));
    // Brings the frame into the range from 0 up to L. The second fmod is needed because the first
    // keeps the sign: with L = 10, frame -3 gives -3, then 7, and frame 12 gives 2, then 12, then
    // 2 again.
    if (L > 0 && (frame < 0 || frame >= L)) frame = std::fmod(std::fmod(frame, L) + L, L);
    std::vector<std::string> names;
    // The point is handed over relative to the instance, while scale and angle go along as
    // separate values.
    c->FindSlotsAtPoint(inst, frame, inst->imageXScale, inst->imageYScale, inst->imageAngle, x - inst->x, y - inst->y, &names);
    // The lock is taken after the slots have been searched, so it covers just the filling of the
    // list. The list is cleared only now, so an instance without a skeleton leaves its contents
    // alone.
    DsLockGuard lock;
    list->Clear();
    for (const std::string& n : names) AddString(list, n.c_str());
}

// ---------------------------------------------------------------- drawing

// The trailing position, scale, angle, colour and alpha of the draw
// built-ins, from argument `first` on.
struct DrawPlacement {
    // The members are in the order of the script arguments, which the brace list in Placement
    // relies on.
    float x, y, xscale, yscale, angle;
    uint32_t colour;
    float alpha;
};
// Reads seven arguments, from first to first + 6, without checking that they exist. DrawArguments
// passes 4 and so reaches argument 10, which is why its callers ask for eleven.
DrawPlacement Placement(const RValue* args, int first)
{
    return {Arg_GetFloat(args, first), Arg_GetFloat(args, first + 1), Arg_GetFloat(args, first + 2), Arg_GetFloat(args, first + 3),
            Arg_GetFloat(args, first + 4), Arg_GetUInt32(args, first + 5), Arg_GetFloat(args, first + 6)};
}

// Arguments 1 to 10 of draw_skeleton, draw_skeleton_time and
// draw_skeleton_instance: animation and skin names, a frame (or a time),
// then the placement.
struct DrawArgs {
    const char* animation;
    const char* skin;
    // A frame for draw_skeleton and draw_skeleton_instance, a time for draw_skeleton_time. The
    // struct does not record which, so it must go to the matching draw method.
    float when;
    DrawPlacement p;
};
DrawArgs DrawArguments(const RValue* args)
{
    return {Arg_GetString(args, 1), Arg_GetString(args, 2), Arg_GetFloat(args, 3), Placement(args, 4)};
}

void F_DrawSkeleton(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    // The result is -1 whether or not something is drawn.
    result = RValue_Number(-1);
    NeedArgs(argc, 11, "draw_skeleton");
    const CSprite* sprite = nullptr;
    CSkeletonSprite* record = SkeletonArg(args, 0, &sprite);
    if (!record) return;
    const DrawArgs d = DrawArguments(args);
    // An instance drawing its own sprite poses its own state.
    CInstance* inst = Instance_From(self);
    // Sprites are compared by pointer. For a sprite other than the instance's own, inst becomes
    // null, so the instance's pose is not touched by drawing a foreign skeleton.
    if (inst && Sprite_Get(inst->spriteIndex) != sprite) inst = nullptr;
    record->DrawWithState(d.animation, d.skin, d.when, d.p.x, d.p.y, d.p.xscale, d.p.yscale, d.p.angle, d.p.colour, d.p.alpha, inst,
                          sprite);
}

void F_DrawSkeletonTime(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    NeedArgs(argc, 11, "draw_skeleton_time");
    CSkeletonSprite* record = SkeletonArg(args, 0);
    if (!record) return;
    const DrawArgs d = DrawArguments(args);
    // Takes no instance and no sprite, unlike DrawWithState: the pose is given by the names and
    // the time alone.
    record->DrawAtTime(d.animation, d.skin, d.when, d.p.x, d.p.y, d.p.xscale, d.p.yscale, d.p.angle, d.p.colour, d.p.alpha);
}

void F_DrawSkeletonInstance(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    NeedArgs(argc, 11, "draw_skeleton_instance");
    const int32_t id = Arg_GetInt32(args, 0);
    CInstance* target = Instance_Find(id);
    if (!target) {
        // A missing instance, like one without skeleton data below, gives a console line instead
        // of an error, so the script continues.
        DebugConsole.Output("skeleton_draw_instance: could not find specified instance %d\n", id);
        return;
    }
    CSkeletonInstance* state = Instance_GetSkeletonAnimation(target);
    // The drawing is done by the sprite record that owns the state, so a state without an owner
    // cannot be drawn.
    if (!state || !state->owner) {
        DebugConsole.Output("skeleton_draw_instance: specified instance %d does not have skeleton data\n", id);
        return;
    }
    const DrawArgs d = DrawArguments(args);
    // The target's state is what is drawn, but animation, skin, frame and placement come from the
    // arguments and not from the target instance.
    state->owner->DrawInstanceCopy(*state, d.animation, d.skin, d.when, d.p.x, d.p.y, d.p.xscale, d.p.yscale, d.p.angle, d.p.colour,
                                   d.p.alpha);
}

void F_DrawSkeletonCollision(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    NeedArgs(argc, 9, "draw_skeleton_collision");
    const CSprite* sprite = nullptr;
    CSkeletonSprite* record = SkeletonArg(args, 0, &sprite);
    if (!record) return;
    // There is no skin argument here, so the frame is argument 2 and the placement starts at 3.
    // DrawArguments therefore does not fit.
    const char* animation = Arg_GetString(args, 1);
    const float frame = Arg_GetFloat(args, 2);
    const float x = Arg_GetFloat(args, 3), y = Arg_GetFloat(args, 4);
    const float xscale = Arg_GetFloat(args, 5), yscale = Arg_GetFloat(args, 6), angle = Arg_GetFloat(args, 7);
    // The colour is read but the lines take the drawing colour.
    (void)Arg_GetInt32(args, 8);
    record->DrawCollision(animation, frame, x, y, xscale, yscale, angle, sprite);
}

// The drawing switches' built-ins.
void SetSwitch(bool* target, int argc, const RValue* args, const char* name)
{
    // The count is checked before the write, so a call without an argument leaves the switch as it
    // was.
    NeedArgs(argc, 1, name);
    *target = Arg_GetBool(args, 0);
}

void F_DrawEnableSkeletonBlendmodes(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    // The switches belong to skeleton drawing as a whole and not to an instance, so a change lasts
    // for later draws until it is set again.
    SetSwitch(&SkeletonDraw_Switches().blendModes, argc, args, "draw_enable_skeleton_blendmodes");
}

void F_DrawGetEnableSkeletonBlendmodes(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Bool(SkeletonDraw_Switches().blendModes);
}

void F_DrawEnableSkeletonBlendOverride(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    // Separate from the blendModes switch: setting one does not change the other.
    SetSwitch(&SkeletonDraw_Switches().blendOverride, argc, args, "draw_enable_skeleton_blend_override");
}

void F_DrawGetEnableSkeletonBlendOverride(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Bool(SkeletonDraw_Switches().blendOverride);
}

// ---------------------------------------------------------------- name lists

// The four name lists of a sprite's data, appended to the list argument.
template <class Names>
void ListNames(RValue& result, int argc, RValue* args, const char* name, Names names)
{
    result = RValue_Number(-1);
    NeedArgs(argc, 2, name);
    // The built-in's own name is passed as the refusal, so a sprite that is no skeleton raises and
    // record is not null below.
    CSkeletonSprite* record = SkeletonArg(args, 0, nullptr, name);
    // Names are added behind what the list already holds, in the order of the sprite's data. The
    // result stays -1 on success too.
    names(*record->data, ListArg(args, 1));
}

void F_SkeletonAnimationList(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ListNames(result, argc, args, "skeleton_animation_list", [](const skel::SkeletonData& d, CDsList* l) {
        for (const auto& a : d.animations) AddString(l, a->name.c_str());
    });
}

void F_SkeletonSkinList(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ListNames(result, argc, args, "skeleton_skin_list", [](const skel::SkeletonData& d, CDsList* l) {
        for (const auto& s : d.skins) AddString(l, s->name.c_str());
    });
}

void F_SkeletonBoneList(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // A name's place among those added is the bone's index in the data, the same index that the
    // parent fields use.
    ListNames(result, argc, args, "skeleton_bone_list", [](const skel::SkeletonData& d, CDsList* l) {
        for (const auto& b : d.bones) AddString(l, b.name.c_str());
    });
}

void F_SkeletonSlotList(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // The order matches that of the maps which skeleton_slot_data adds for the same sprite.
    ListNames(result, argc, args, "skeleton_slot_list", [](const skel::SkeletonData& d, CDsList* l) {
        for (const auto& s : d.slots) AddString(l, s.name.c_str());
    });
}

// Each row gives the script name, its handler and an argument count. The colour built-ins appear
// under both spellings with one handler, so a change to a handler covers both. The handlers check
// the number of arguments themselves and do not rely on the count here.
const BuiltinFunction kSkeletonBuiltins[] = {
    {"skeleton_animation_set_ext", F_SkeletonAnimationSetExt, 2},
    {"skeleton_animation_get_ext", F_SkeletonAnimationGetExt, 1},
    {"skeleton_animation_clear", F_SkeletonAnimationClear, 1},
    {"skeleton_animation_get_duration", F_SkeletonAnimationGetDuration, 1},
    {"skeleton_animation_get_frame", F_SkeletonAnimationGetFrame, 1},
    {"skeleton_animation_set_frame", F_SkeletonAnimationSetFrame, 2},
    {"skeleton_animation_is_looping", F_SkeletonAnimationIsLooping, 1},
    {"skeleton_animation_is_finished", F_SkeletonAnimationIsFinished, 1},
    {"skeleton_animation_get_position", F_SkeletonAnimationGetPosition, 1},
    {"skeleton_animation_set_position", F_SkeletonAnimationSetPosition, 2},
    {"skeleton_animation_get_event_frames", F_SkeletonAnimationGetEventFrames, 2},
    {"skeleton_skin_set", F_SkeletonSkinSet, 2},
    {"skeleton_skin_get", F_SkeletonSkinGet, 2},
    {"skeleton_skin_create", F_SkeletonSkinCreate, 2},
    {"skeleton_attachment_set", F_SkeletonAttachmentSet, 2},
    {"skeleton_attachment_get", F_SkeletonAttachmentGet, 2},
    {"skeleton_attachment_create", F_SkeletonAttachmentCreate, 8},
    {"skeleton_attachment_create_colour", F_SkeletonAttachmentCreateColour, 10},
    {"skeleton_attachment_create_color", F_SkeletonAttachmentCreateColour, 10},
    {"skeleton_attachment_replace", F_SkeletonAttachmentReplace, 8},
    {"skeleton_attachment_replace_colour", F_SkeletonAttachmentReplaceColour, 10},
    {"skeleton_attachment_replace_color", F_SkeletonAttachmentReplaceColour, 10},
    {"skeleton_attachment_destroy", F_SkeletonAttachmentDestroy, 1},
    {"skeleton_attachment_exists", F_SkeletonAttachmentExists, 1},
    {"skeleton_bone_data_get", F_SkeletonBoneDataGet, 2},
    {"skeleton_bone_data_set", F_SkeletonBoneDataSet, 2},
    {"skeleton_bone_state_set", F_SkeletonBoneStateSet, 2},
    {"skeleton_slot_colour_set", F_SkeletonSlotColourSet, 3},
    {"skeleton_slot_color_set", F_SkeletonSlotColourSet, 3},
    {"skeleton_slot_colour_get", F_SkeletonSlotColourGet, 1},
    {"skeleton_slot_color_get", F_SkeletonSlotColourGet, 1},
    {"skeleton_slot_alpha_get", F_SkeletonSlotAlphaGet, 1},
    {"skeleton_slot_data", F_SkeletonSlotData, 2},
    {"skeleton_slot_data_instance", F_SkeletonSlotDataInstance, 1},
    {"skeleton_collision_draw_set", F_SkeletonCollisionDrawSet, 1},
    {"skeleton_get_minmax", F_SkeletonGetMinmax, 0},
    {"skeleton_find_slot", F_SkeletonFindSlot, 3},
    {"skeleton_animation_list", F_SkeletonAnimationList, 2},
    {"skeleton_skin_list", F_SkeletonSkinList, 2},
    {"skeleton_bone_list", F_SkeletonBoneList, 2},
    {"skeleton_slot_list", F_SkeletonSlotList, 2},
    {"draw_skeleton", F_DrawSkeleton, 11},
    {"draw_skeleton_time", F_DrawSkeletonTime, 11},
    {"draw_skeleton_instance", F_DrawSkeletonInstance, 4},
    {"draw_skeleton_collision", F_DrawSkeletonCollision, 9},
    {"draw_enable_skeleton_blendmodes", F_DrawEnableSkeletonBlendmodes, 1},
    {"draw_get_enable_skeleton_blendmodes", F_DrawGetEnableSkeletonBlendmodes, 0},
    {"draw_enable_skeleton_blend_override", F_DrawEnableSkeletonBlendOverride, 1},
    {"draw_get_enable_skeleton_blend_override", F_DrawGetEnableSkeletonBlendOverride, 0},
    {"skeleton_animation_set", F_SkeletonAnimationSet, 1},
    {"skeleton_animation_get", F_SkeletonAnimationGet, 0},
    {"skeleton_animation_mix", F_SkeletonAnimationMix, 3},
    {"skeleton_animation_get_frames", F_SkeletonAnimationGetFrames, 1},
    {"skeleton_bone_state_get", F_SkeletonBoneStateGet, 2},
    {"skeleton_get_num_bounds", F_SkeletonGetNumBounds, 0},
    {"skeleton_get_bounds", F_SkeletonGetBounds, 1},
};

} // namespace

// The handlers and the table are local to this source, so this call is the one way they reach the
// script functions. The table is static, and its rows stay in place after the call.
void Skeleton_InitFunctions() { Function_AddTable(kSkeletonBuiltins); }
