// The sequence table read from the game file's SEQN chunk, the table of
// playing instances, and the operations the layer code calls through.
#include "Files/Sequences/Sequences.h"
#include "Files/Sequences/SequenceObjects.h"
#include "Files/Audio/Audio.h"
#include "Files/GameData/GameData.h"
#include "Files/Graphics/Graphics.h"
#include "Files/World/World.h"
#include "Platform/Bytes.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <unordered_map>
#include <vector>

namespace {

constexpr char kTag[] = "SEQN";
// A sequence entry's fixed part: name, loop mode, speed, speed type, length,
// origin, volume, width and height; its lists follow.
constexpr uint64_t kEntryHeader = 0x28;

struct SequencesState {
    std::vector<Sequence*> sequences;          // by index; null: empty slot
    std::vector<SequenceInstance*> instances;  // by id; null: free slot
    // The sequences sprites of the game file carry, by the file offset the
    // sprite records hold: a sprite copied from another carries its sequence.
    std::unordered_map<uint32_t, Sequence*> spriteSequences;
    // The methods moments call, rooted while their sequences live.
    std::vector<CScriptObject*> momentMethods;
};
SequencesState s_seq;

// The members a sequence is given for its event methods, -1 meaning none.
const char* const kEventMembers[] = {"event_create", "event_destroy", "event_clean_up", "event_step",
                                     "event_step_begin", "event_step_end", "event_async_system",
                                     "event_broadcast_message"};

const char* EventMember(int event)
{
    switch (event) {
    case 0: return "event_create";
    case 1: return "event_destroy";
    case 3: return "event_step";
    case 12: return "event_clean_up";
    default: return nullptr;
    }
}

// A table slot is let go: out of the root set (the collector frees the
// struct), the slot emptied. Objects the object layer already destroyed
// (its shutdown ran first) are no longer in the root set and are left alone.
void Unroot(CScriptObject* object)
{
    if (object && GCRoots_Contains(object)) GCRoots_Remove(object);
}

void DropInstances()
{
    for (SequenceInstance*& i : s_seq.instances) {
        Unroot(i);
        i = nullptr;
    }
    s_seq.instances.clear();
}

void DropSpriteSequences()
{
    for (auto& [at, sequence] : s_seq.spriteSequences) Unroot(sequence);
    s_seq.spriteSequences.clear();
}

void DropSequences()
{
    for (CScriptObject* m : s_seq.momentMethods) Unroot(m);
    s_seq.momentMethods.clear();
    // The tracks go with the table (nothing plays them any more), so that
    // their ids leave the track-id map now rather than at the next collection.
    for (Sequence*& s : s_seq.sequences) {
        if (s && GCRoots_Contains(s)) Sequence_ClearContents(s);
        Unroot(s);
        s = nullptr;
    }
    s_seq.sequences.clear();
}

// A sequence entry of the file at offset at: its fixed part.
bool ReadEntry(Sequence* s, const uint8_t* image, uint32_t at)
{
    const uint8_t* e = image + at;
    const uint32_t nameAt = Rd32(e);
    if (nameAt) {
        const char* name = GameFile_String(nameAt);
        if (!name) return false;
        s->name = name;
    }
    s->loopmode = RdS32(e + 0x04);
    s->playbackSpeed = RdF32(e + 0x08);
    s->playbackSpeedType = RdS32(e + 0x0C);
    s->length = RdF32(e + 0x10);
    s->xorigin = float(RdS32(e + 0x14));
    s->yorigin = float(RdS32(e + 0x18));
    s->volume = RdF32(e + 0x1C);
    s->width = RdF32(e + 0x20);
    s->height = RdF32(e + 0x24);
    return true;
}

bool LoadEntries(const uint8_t* body, uint32_t length, uint8_t* image)
{
    const uint64_t chunkAt = uint64_t(body - image);
    DropSequences();
    if (length < 8) return GameFile_Fail(kTag, chunkAt, "a body of %u bytes holds no sequence count", length);
    const int32_t count = RdS32(body + 4);
    if (count < 0 || uint64_t(count) * 4 > length - 8)
        return GameFile_Fail(kTag, chunkAt + 4, "%d sequence offsets do not fit in a body of %u bytes", count, length);
    s_seq.sequences.assign(size_t(count), nullptr);
    for (int32_t i = 0; i < count; ++i) {
        const uint64_t slotAt = chunkAt + 8 + 4ull * uint64_t(i);
        const uint32_t at = Rd32(body + 8 + 4ull * uint64_t(i));
        if (at == 0) continue;
        if (!GameFile_InImage(at, kEntryHeader))
            return GameFile_Fail(kTag, slotAt, "sequence %d at 0x%x lies outside the file", i, at);
        auto* s = new Sequence();
        if (s->m_tableIndex < 0) {
            delete s;
            return GameFile_Fail(kTag, slotAt, "no room for sequence %d", i);
        }
        if (!ReadEntry(s, image, at)) {
            s->Release();
            return GameFile_Fail(kTag, at, "the name of sequence %d lies outside the file", i);
        }
        uint64_t failAt = 0;
        std::string why;
        if (!Sequence_LoadTracks(s, at, &failAt, &why)) {
            s->Release();
            return GameFile_Fail(kTag, failAt, "sequence %d: %s", i, why.c_str());
        }
        s->index = i;
        s->fromGameFile = true;
        GCRoots_Add(s);
        s_seq.sequences[size_t(i)] = s;
    }
    return true;
}

} // namespace

// A damaged chunk leaves no sequence behind.
bool Sequences_Load(const uint8_t* body, uint32_t length, uint8_t* image, size_t)
{
    if (LoadEntries(body, length, image)) return true;
    DropSequences();
    return false;
}

namespace {

// ---- What the layer code calls -------------------------------------------------

// A sequence element gets an instance playing its sequence from its head.
// The instance's create event runs last, once the element is complete and
// living: what the event does to the layers finds a consistent element.
void ElementInstantiate(CRoom*, CLayer*, CLayerElement* element)
{
    auto* e = static_cast<CLayerSequenceElement*>(element);
    SequenceInstance* i = SequenceInstance_Create();
    if (!i) {
        ReleaseConsole.Output("Couldn't create new sequence instance for layer element\n");
        return;
    }
    i->play.sequenceIndex = e->sequenceIndex;
    i->play.headPosition = e->headPosition;
    if (Sequence_Get(e->sequenceIndex)) i->play.speedScale = e->speedScale;
    e->sequenceInstanceId = i->id;
    e->instantiated = true;
    SequenceInstance_RunEvent(i, 0);
}

// The layer walk draws the element from its instance's evaluated nodes.
void ElementDraw(const float[4], const CLayer* layer, CLayerElement* element)
{
    SequenceElement_Draw(const_cast<CLayer*>(layer), static_cast<CLayerSequenceElement*>(element));
}

// The element's instance goes: clean-up event, what its tracks made, its
// slot, its root.
void ElementUninstantiate(CRoom*, CLayerElement* element)
{
    auto* e = static_cast<CLayerSequenceElement*>(element);
    const int32_t id = e->sequenceInstanceId;
    e->sequenceInstanceId = -1;
    if (id >= 0) SequenceInstance_Destroy(SequenceInstance_Get(id));
}

void OpRunEvent(int32_t id, int event) { SequenceInstance_RunEvent(SequenceInstance_Get(id), event); }

SequencePlayState* OpState(int32_t id)
{
    SequenceInstance* i = SequenceInstance_Get(id);
    return i ? &i->play : nullptr;
}

void OpPause(int32_t id) { SequenceInstance_Pause(SequenceInstance_Get(id)); }
void OpPlay(int32_t id) { SequenceInstance_Play(SequenceInstance_Get(id)); }

bool OpLength(int32_t index, float* length)
{
    const Sequence* s = Sequence_Get(index);
    if (s) *length = s->length;
    return s != nullptr;
}

int32_t OpFromValue(const RValue* value)
{
    const Sequence* s = Sequence_FromValue(value);
    return s ? s->index : -1;
}

bool ObjectValue(CScriptObject* object, RValue* out)
{
    if (!object) return false;
    out->obj = object;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
    return true;
}

bool OpSequenceValue(int32_t index, RValue* out) { return ObjectValue(Sequence_Get(index), out); }

const SequenceKeyTime* OpSpriteFrameKeys(int32_t sprite, int32_t* count)
{
    *count = 0;
    const Sequence* s = Sequence_OfSprite(sprite);
    if (!s || s->frameKeyTimes.empty()) return nullptr;
    *count = int32_t(s->frameKeyTimes.size());
    return s->frameKeyTimes.data();
}
bool OpInstanceValue(int32_t id, RValue* out) { return ObjectValue(SequenceInstance_Get(id), out); }

// A sprite element of a sprite that carries a sequence plays that sequence:
// the head moves by its speed (per step for speed type 1, else per second at
// the frame rate) times the element's direction and image speed, its loop
// rule wraps the head (ping-pong turns the direction), the image index is
// the frame the sequence's sprite-frames track shows there, and the message
// events crossed go out as sprite events with the element's id.
bool OpStepSprite(CLayerSpriteElement* e, double fps)
{
    const Sequence* s = Sequence_OfSprite(e->spriteIndex);
    if (!s) return false;
    const double per = s->playbackSpeedType != 0 ? 1.0 : fps;
    const float from = e->headPosition;
    if (per != 0) e->headPosition += float(double(s->playbackSpeed) / per * double(e->headDirection) * double(e->imageSpeed));
    bool finished = false, wrapped = false;
    Sequence_ApplyLoopMode(s, &e->headPosition, &e->headDirection, &finished, &wrapped);
    const SeqTrack* first = s->tracks.empty() ? nullptr : s->tracks.front().get();
    if (first && first->type == TRACK_SPRITE_FRAMES && first->store) e->imageIndex = SpriteFramesTrack_GetFrameAt(first, e->headPosition);
    Sequence_QueueMessageEvents(s, e->id, fps > 0 ? fps : 1, e->imageSpeed, e->headDirection, from, e->headPosition);
    return true;
}

// The id of the layer element that shows an instance; -1 when none does.
int32_t InstanceElementId(const CInstance* inst)
{
    const RoomLayerState* state = Room_Current ? Room_Current->layers : nullptr;
    const CLayerInstanceElement* e = state ? state->instanceMap.Find(inst->id) : nullptr;
    return e ? e->id : -1;
}

// Moves an instance to a frame of the sequence its sprite carries: the loop
// rule wraps or stops it, image_index becomes the image the sprite-frames
// track shows there, the message events crossed since the last frame go
// out as sprite events of the element showing the instance (not when only
// re-syncing to a changed image_index), and a wrap or a stopping
// sequence's end in the direction of play is the instance's Animation End.
void SetSequenceFrame(CInstance* inst, const Sequence* s, const SeqTrack* frames, float frame, bool resyncOnly)
{
    const float speed = inst->imageSpeed * inst->sequenceSpeedScale;
    float direction = speed;
    const float from = inst->sequenceFrame;
    inst->sequenceFramePrevious = from;
    bool finished = false, wrapped = false;
    Sequence_ApplyLoopMode(s, &frame, &direction, &finished, &wrapped);
    inst->sequenceFrame = frame;
    inst->imageIndex = SpriteFramesTrack_GetFrameAt(frames, frame);
    if (!resyncOnly && s->playbackSpeed != 0) {
        const double fps = BuiltinHost_FrameRate();
        Sequence_QueueMessageEvents(s, InstanceElementId(inst), fps > 0 ? fps : 1, std::fabs(speed), direction < 0 ? -1.0f : 1.0f,
                                    from, frame);
    }
    if (s->loopmode == 0 ? finished : wrapped) Instance_PerformEvent(inst, inst, EVENT_OTHER, OTHER_ANIMATION_END);
}

// The step's image advance of an instance whose sprite carries a sequence
// with a sprite-frames track first. A script that set image_index away from
// the image shown moves the sequence frame to match it first: the image's
// place among the sprite's frames picks a keyframe by the same share of
// the keyframe list, and the place within that image the same share of
// that keyframe's length. Then the frame moves by image_speed times the
// speed scale times the sequence's speed (per second for speed type 0).
bool OpAdvanceSequenceAnimation(CInstance* inst)
{
    const Sequence* s = Sequence_OfSprite(inst->spriteIndex);
    const SeqTrack* frames = s && !s->tracks.empty() ? s->tracks.front().get() : nullptr;
    if (!frames || frames->type != TRACK_SPRITE_FRAMES || !frames->store) return false;
    const SeqKeyframeStore* store = frames->store.get();
    const double epsilon = g_MathEpsilon;
    const int32_t keys = store->Count();
    const double imageCount = std::trunc(double(Instance_GetImageNumber(inst)));
    if (keys > 0 && imageCount > 0 && std::fabs(double(inst->imageIndex) - SpriteFramesTrack_GetFrameAt(frames, inst->sequenceFrame)) > epsilon) {
        double g = double(inst->imageIndex) / imageCount;
        g -= std::floor(g);
        const double m = double(keys) * g;
        int64_t k = int64_t(m);
        double fraction = m - double(k);
        if (fraction + epsilon >= 1) {
            ++k;
            fraction = 0;
        }
        const SeqKeyframe* key = store->At(int32_t(std::clamp<int64_t>(k, 0, keys - 1)));
        SetSequenceFrame(inst, s, frames, float(fraction * key->length + key->frame), true);
    }
    const double fps = BuiltinHost_FrameRate();
    const double rate = s->playbackSpeedType != 0 ? s->playbackSpeed : (fps != 0 ? s->playbackSpeed / fps : 0.0);
    SetSequenceFrame(inst, s, frames, float(inst->sequenceFrame + double(inst->imageSpeed) * inst->sequenceSpeedScale * rate), false);
    return true;
}

// What sprite_get_info shows of a sprite's sequence.
bool OpDescribeSprite(int32_t spriteIndex, SpriteSequenceInfo* out)
{
    const Sequence* s = Sequence_OfSprite(spriteIndex);
    if (!s) return false;
    out->playbackSpeed = s->playbackSpeed;
    out->playbackSpeedType = s->playbackSpeedType;
    out->messages.clear();
    for (const auto& key : s->messageEventKeyframes->keys) {
        const SeqKeyData* d = key->FirstChannel();
        if (!d || d->kind != KEYDATA_MESSAGE) continue;
        for (const std::shared_ptr<const std::string>& text : d->events)
            out->messages.push_back(SpriteSequenceMessage{key->frame, text != nullptr, text ? *text : std::string()});
    }
    SeqTrack* first = s->tracks.empty() ? nullptr : s->tracks.front().get();
    out->hasFrameTrack = first && SeqTrackType_HasKeyframes(first->type);
    out->frames.clear();
    if (!out->hasFrameTrack) return true;
    for (const auto& key : first->GetRoot()->keys) {
        const SeqKeyData* d = key->FirstChannel();
        const bool image = first->type == TRACK_SPRITE_FRAMES && d && d->kind == TRACK_SPRITE_FRAMES;
        out->frames.push_back(SpriteSequenceFrame{key->frame, key->length, image, image ? d->index : 0});
    }
    return true;
}

// The sequence of a sprite made at run time from its definition's broadcast
// messages and frame timing.
CScriptObject* OpMakeForSprite(const CSprite& sprite, const std::vector<SpriteSequenceMessage>& messages,
                               const std::vector<SpriteSequenceFrame>& frames, SpriteSequenceRefusals* refused)
{
    auto* s = new Sequence();
    if (s->m_tableIndex < 0) {
        delete s;
        return nullptr;
    }
    s->loopmode = 1;
    s->playbackSpeed = sprite.playbackSpeed;
    s->playbackSpeedType = sprite.playbackSpeedType;
    s->length = float(sprite.numFrames);
    s->xorigin = float(sprite.xOrigin);
    s->yorigin = float(sprite.yOrigin);
    for (size_t i = 0; i < messages.size();) {
        const float frame = messages[i].frame;
        auto data = std::make_unique<SeqKeyData>();
        data->kind = KEYDATA_MESSAGE;
        data->channel = 0;
        size_t next = i;
        for (; next < messages.size() && messages[next].frame == frame; ++next)
            data->events.push_back(messages[next].hasText ? std::make_shared<const std::string>(messages[next].text) : nullptr);
        std::vector<std::unique_ptr<SeqKeyData>> list;
        list.push_back(std::move(data));
        if (!s->messageEventKeyframes->Add(frame, 0, false, std::move(list)) && refused) refused->messageFrames.push_back(frame);
        i = next;
    }
    auto track = std::make_unique<SeqTrack>(TRACK_SPRITE_FRAMES);
    track->parent = s;
    auto addFrame = [&track](float frame, float length, bool hasImage, int32_t image) {
        std::vector<std::unique_ptr<SeqKeyData>> list;
        if (hasImage) {
            auto data = std::make_unique<SeqKeyData>();
            data->kind = TRACK_SPRITE_FRAMES;
            data->channel = 0;
            data->index = image;
            list.push_back(std::move(data));
        }
        return track->store->Add(frame, length, false, std::move(list));
    };
    for (int32_t f = 0; frames.empty() && f < sprite.numFrames; ++f) addFrame(float(f), 1, true, f);
    for (const SpriteSequenceFrame& f : frames)
        if (!addFrame(f.frame, f.duration, f.hasImage, f.imageIndex) && refused) refused->frames.push_back(f.frame);
    s->tracks.push_back(std::move(track));
    Sequence_NoteTracksChanged(s);
    return s;
}

void sequencesInit(const RuntimeSettings&)
{
    LayerElementKindOps kind;
    kind.instantiate = ElementInstantiate;
    kind.draw = ElementDraw;
    kind.uninstantiate = ElementUninstantiate;
    LayerElements_RegisterKind(LAYER_ELEMENT_SEQUENCE, kind);
    LayerSequenceOps ops;
    ops.runEvent = OpRunEvent;
    ops.state = OpState;
    ops.pause = OpPause;
    ops.play = OpPlay;
    ops.length = OpLength;
    ops.fromValue = OpFromValue;
    ops.sequenceValue = OpSequenceValue;
    ops.instanceValue = OpInstanceValue;
    ops.spriteFrameKeys = OpSpriteFrameKeys;
    ops.stepSprite = OpStepSprite;
    ops.evaluate = SequenceElement_Evaluate;
    Layers_SetSequenceOps(ops);
    SpriteSequenceOps spriteOps;
    spriteOps.describe = OpDescribeSprite;
    spriteOps.makeForSprite = OpMakeForSprite;
    Sprites_SetSequenceOps(spriteOps);
    InstanceHooks hooks = InstanceHooks_Get();
    hooks.advanceSequenceAnimation = OpAdvanceSequenceAnimation;
    InstanceHooks_Set(&hooks);
    Sequences_RegisterChunkReader();
    AnimCurves_RegisterChunkReader();
}

void sequencesGameEnd()
{
    SequencePlay_Reset();
    DropInstances();
}

void sequencesShutdown()
{
    LayerElements_RegisterKind(LAYER_ELEMENT_SEQUENCE, LayerElementKindOps());
    Layers_SetSequenceOps(LayerSequenceOps());
    Sprites_SetSequenceOps(SpriteSequenceOps());
    SequencePlay_Reset();
    DropInstances();
    DropSequences();
    DropSpriteSequences();
}

} // namespace

// ---- Structs ---------------------------------------------------------------------

Sequence::Sequence()
{
    InitAllocated(0, VALUE_UNSET, OBJKIND_SEQUENCE);
    if (m_tableIndex < 0) return;
    SeqObjects_PublishSequence(this);
    for (const char* member : kEventMembers) SetMemberReal(member, -1);
    messageEventKeyframes = std::make_unique<SeqKeyframeStore>(KEYDATA_MESSAGE);
    momentKeyframes = std::make_unique<SeqKeyframeStore>(KEYDATA_MOMENT);
    eventFunctions.Init(8);
}

namespace {

// The top-level tracks let go of their sequence: a script may hold one on.
void DetachTracks(Sequence* s)
{
    for (const auto& t : s->tracks)
        if (t->parent == s) t->parent = nullptr;
    s->tracks.clear();
}

} // namespace

void Sequence_ClearContents(Sequence* s)
{
    DetachTracks(s);
    s->messageEventKeyframes = std::make_unique<SeqKeyframeStore>(KEYDATA_MESSAGE);
    s->momentKeyframes = std::make_unique<SeqKeyframeStore>(KEYDATA_MOMENT);
    s->eventFunctionNames.clear();
    s->eventFunctions.Init(8);
    s->frameKeyTimes.clear();
}

namespace {

void CollectObjects(const std::vector<std::shared_ptr<SeqTrack>>& tracks, std::vector<int32_t>* objects,
                    std::vector<const Sequence*>* entered)
{
    for (const auto& t : tracks) {
        const SeqKeyframeStore* store = t->GetRoot();
        if (store && (t->type == TRACK_INSTANCE || t->type == TRACK_SEQUENCE)) {
            for (const auto& key : store->keys)
                for (const auto& d : key->owned) {
                    if (d->kind != t->type) continue;
                    if (t->type == TRACK_INSTANCE) {
                        if (d->index != -1 && std::find(objects->begin(), objects->end(), d->index) == objects->end())
                            objects->push_back(d->index);
                        continue;
                    }
                    // A sequence met again on the way down is not entered again.
                    const Sequence* nested = Sequence_Get(d->index);
                    if (!nested || std::find(entered->begin(), entered->end(), nested) != entered->end()) continue;
                    entered->push_back(nested);
                    CollectObjects(nested->tracks, objects, entered);
                    entered->pop_back();
                }
        }
        CollectObjects(t->children, objects, entered);
    }
}

} // namespace

void Sequence_CollectObjects(const Sequence* sequence, std::vector<int32_t>* objects)
{
    std::vector<const Sequence*> entered{sequence};
    CollectObjects(sequence->tracks, objects, &entered);
}

void Sequence_NoteTracksChanged(Sequence* s)
{
    s->frameKeyTimes.clear();
    SeqTrack* first = s->tracks.empty() ? nullptr : s->tracks.front().get();
    if (!first || first->type != TRACK_SPRITE_FRAMES) return;
    for (const auto& key : first->GetRoot()->keys) s->frameKeyTimes.push_back(SequenceKeyTime{key->frame, key->length});
}

Sequence::~Sequence() = default;

// Only at the end of everything can a sequence a sprite holds die (the
// sprite table marks it): the sprites still holding it let go.
void Sequence::PreFree()
{
    DetachTracks(this);
    CScriptObject::PreFree();
}

void Sequence::Free(bool keepSmallMap)
{
    DetachTracks(this);
    Sprites_ForgetSequence(this);
    FreeVariables(keepSmallMap, nullptr);
    delete this;
}

void Sequence::ThreadFree(bool keepSmallMap, GCFreeBatch* batch)
{
    FreeVariables(keepSmallMap, batch);
    delete this;
}

namespace {

} // namespace

SequenceInstance::SequenceInstance()
{
    InitAllocated(0, VALUE_UNSET, OBJKIND_SEQUENCEINSTANCE);
    if (m_tableIndex < 0) return;
    SeqObjects_PublishInstance(this);
}

void SequenceInstance::PreFree()
{
    SequenceInstance_FreeTrackSounds(this);
    activeTracks.reset();
    CScriptObject::PreFree();
}

void SequenceInstance::Free(bool keepSmallMap)
{
    activeTracks.reset();
    FreeVariables(keepSmallMap, nullptr);
    delete this;
}

void SequenceInstance::ThreadFree(bool keepSmallMap, GCFreeBatch* batch)
{
    FreeVariables(keepSmallMap, batch);
    delete this;
}

// ---- Tables -------------------------------------------------------------------------

int32_t Sequences_Count() { return int32_t(s_seq.sequences.size()); }

Sequence* Sequence_Get(int32_t index)
{
    return index >= 0 && size_t(index) < s_seq.sequences.size() ? s_seq.sequences[size_t(index)] : nullptr;
}

Sequence* Sequence_FromValue(const RValue* value)
{
    if (!value) return nullptr;
    const uint32_t kind = value->Kind();
    if (kind == VALUE_OBJECT) {
        CScriptObject* o = value->obj;
        return o && o->m_kind == OBJKIND_SEQUENCE ? static_cast<Sequence*>(o) : nullptr;
    }
    if (kind == VALUE_STRING) {
        const char* name = RValue_StringText(value);
        if (!name) return nullptr;
        for (Sequence* s : s_seq.sequences)
            if (s && s->name == name) return s;
        return nullptr;
    }
    const int32_t index = Arg_GetRefIndex(value, 0, REFTAG_SEQUENCE);
    if (index < 0 || index >= Sequences_Count()) {
        Arg_RaiseInvalidRef(0, REFTAG_SEQUENCE, index, Sequences_Count());
        return nullptr;
    }
    return Sequence_Get(index);
}

int32_t Sequence_Register(Sequence* sequence)
{
    size_t filled = 0;
    for (Sequence* s : s_seq.sequences) filled += s != nullptr;
    if (filled == s_seq.sequences.size()) s_seq.sequences.resize(s_seq.sequences.empty() ? 1 : s_seq.sequences.size() * 2, nullptr);
    for (size_t slot = 0; slot < s_seq.sequences.size(); ++slot) {
        if (s_seq.sequences[slot]) continue;
        sequence->index = int32_t(slot);
        s_seq.sequences[slot] = sequence;
        GCRoots_Add(sequence);
        return int32_t(slot);
    }
    return -1;
}

bool Sequence_Unregister(Sequence* sequence)
{
    for (Sequence*& s : s_seq.sequences)
        if (s == sequence) {
            s = nullptr;
            Unroot(sequence);
            return true;
        }
    return false;
}

SequenceInstance* SequenceInstance_Create()
{
    size_t slot = 0;
    while (slot < s_seq.instances.size() && s_seq.instances[slot]) ++slot;
    if (slot == s_seq.instances.size()) s_seq.instances.resize(s_seq.instances.empty() ? 1 : s_seq.instances.size() * 2, nullptr);
    auto* i = new SequenceInstance();
    if (i->m_tableIndex < 0) {
        delete i;
        return nullptr;
    }
    i->id = int32_t(slot);
    GCRoots_Add(i);
    s_seq.instances[slot] = i;
    return i;
}

SequenceInstance* SequenceInstance_Get(int32_t id)
{
    return id >= 0 && size_t(id) < s_seq.instances.size() ? s_seq.instances[size_t(id)] : nullptr;
}


void SequenceInstance_Pause(SequenceInstance* instance)
{
    if (!instance || instance->play.paused) return;
    instance->play.paused = true;
    instance->trackSounds.ForEach([](const SeqPath&, const SeqTrackSound& sound) {
        if (sound.voice != -1 && !Audio_SoundIsPaused(sound.voice)) Audio_SoundPause(sound.voice);
    });
    SequenceInstance_ReleaseTrackInstances(instance);
}

void SequenceInstance_Play(SequenceInstance* instance)
{
    if (!instance || !instance->play.paused) return;
    instance->play.paused = false;
    instance->trackSounds.ForEach([](const SeqPath&, const SeqTrackSound& sound) {
        if (sound.voice != -1 && Audio_SoundIsPaused(sound.voice)) Audio_SoundResume(sound.voice);
    });
}

void SequenceInstance_RunMember(SequenceInstance* instance, const char* member)
{
    const Sequence* s = instance && member ? Sequence_Get(instance->play.sequenceIndex) : nullptr;
    const RValue* method = s ? s->FindMember(member) : nullptr;
    if (!method || !RValue_IsMethod(method)) return;
    // The member may be replaced while its method runs: the call holds a copy.
    RValue callee, result = RValue_Undefined();
    ValueInitCopy(&callee, method);
    CInstance* self = reinterpret_cast<CInstance*>(static_cast<CScriptObject*>(instance));
    Method_CallValue(self, self, &result, &callee, 0, nullptr);
    ValueFree(&result);
    ValueFree(&callee);
}

void SequenceInstance_RunEvent(SequenceInstance* instance, int event) { SequenceInstance_RunMember(instance, EventMember(event)); }

void SequenceInstance_Destroy(SequenceInstance* instance)
{
    if (!instance || SequenceInstance_Get(instance->id) != instance) return;
    SequenceInstance_RunEvent(instance, 12);
    // The clean-up event may have destroyed the instance itself.
    if (SequenceInstance_Get(instance->id) != instance) return;
    SequenceInstance_DestroyTrackInstances(instance);
    SequenceInstance_StopTrackSounds(instance);
    SequenceInstance_DestroyTrackParticles(instance);
    if (SequenceInstance_Get(instance->id) != instance) return;
    s_seq.instances[size_t(instance->id)] = nullptr;
    instance->activeTracks.reset();
    Unroot(instance);
}

namespace {

// A method value of the script function of that index, unbound; false
// when none is made.
bool MakeMethod(int32_t index, RValue* out)
{
    RValue args[2] = {RValue_Undefined(), RValue_Number(index)};
    RValue result = RValue_Undefined();
    F_Method(result, nullptr, nullptr, 2, args);
    if (!RValue_IsMethod(&result)) {
        ValueFree(&result);
        return false;
    }
    *out = result;
    return true;
}

// The same for the script function named `name`; false when no function
// has that name.
bool MakeMethod(const std::string& name, RValue* out)
{
    int index = -1;
    if (name.empty() || !Function_FindIndex(name.c_str(), &index)) return false;
    return MakeMethod(int32_t(index), out);
}

const char* const kEventNumberMembers[] = {"event_create", "event_destroy", "event_clean_up", "event_step",
                                           "event_step_begin", "event_step_end", "event_async_system"};

// The event functions become the sequence's event methods, the moments'
// function names the methods their "event" members hold (rooted while the
// sequence lives); names that name no function leave -1.
void BindScripts(Sequence* s)
{
    for (const auto& [event, name] : s->eventFunctionNames) {
        int index = -1;
        if (!name.empty() && Function_FindIndex(name.c_str(), &index)) s->eventFunctions.Insert(event, int32_t(index));
    }
    s->eventFunctionNames.clear();
    for (int32_t event = 0; event < 7; ++event) {
        const int32_t* index = s->eventFunctions.FindValue(event);
        RValue method;
        if (!index || !MakeMethod(*index, &method)) continue;
        s->SetMember(kEventNumberMembers[event], &method, 0);
        ValueFree(&method);
    }
    for (const auto& key : s->momentKeyframes->keys) {
        SeqKeyData* d = key->FirstChannel();
        if (!d || d->kind != KEYDATA_MOMENT) continue;
        RValue method;
        if (d->hasText && MakeMethod(d->text, &method)) {
            GCRoots_Add(method.obj);
            s_seq.momentMethods.push_back(method.obj);
            ValueFree(&d->method);
            d->method = method;
        }
        d->hasText = false;
        d->text.clear();
    }
}

} // namespace

// The sprite entry points at an unused word, followed by a sequence entry.
bool Sequences_Prepare()
{
    for (Sequence* s : s_seq.sequences)
        if (s) BindScripts(s);
    DropSpriteSequences();
    const int32_t sprites = Sprite_Count();
    for (int32_t i = 0; i < sprites; ++i) {
        CSprite* sprite = Sprite_Get(i);
        if (!sprite || !sprite->sequenceOffset) continue;
        if (auto known = s_seq.spriteSequences.find(sprite->sequenceOffset); known != s_seq.spriteSequences.end()) {
            sprite->xOrigin = int32_t(known->second->xorigin);
            sprite->yOrigin = int32_t(known->second->yorigin);
            continue;
        }
        const uint64_t at = uint64_t(sprite->sequenceOffset) + 4;
        if (!GameFile_InImage(at, kEntryHeader))
            return GameFile_Fail("SPRT", sprite->sequenceOffset, "the sequence of sprite %d lies outside the file", i);
        auto* s = new Sequence();
        if (s->m_tableIndex < 0) {
            delete s;
            return GameFile_Fail("SPRT", at, "no room for the sequence of sprite %d", i);
        }
        uint64_t failAt = at;
        std::string why = "its name lies outside the file";
        if (!ReadEntry(s, g_GameFile.image, uint32_t(at)) || !Sequence_LoadTracks(s, at, &failAt, &why)) {
            s->Release();
            return GameFile_Fail("SPRT", failAt, "the sequence of sprite %d: %s", i, why.c_str());
        }
        sprite->xOrigin = int32_t(s->xorigin);
        sprite->yOrigin = int32_t(s->yorigin);
        GCRoots_Add(s);
        s_seq.spriteSequences[sprite->sequenceOffset] = s;
    }
    return true;
}

Sequence* Sequence_OfSprite(int32_t spriteIndex)
{
    const CSprite* sprite = Sprite_Get(spriteIndex);
    if (sprite && sprite->sequence && sprite->sequence->m_kind == OBJKIND_SEQUENCE) return static_cast<Sequence*>(sprite->sequence);
    if (!sprite || !sprite->sequenceOffset) return nullptr;
    const auto found = s_seq.spriteSequences.find(sprite->sequenceOffset);
    return found == s_seq.spriteSequences.end() ? nullptr : found->second;
}

void Sequences_RegisterChunkReader() { GameData_SetChunkReader(kTag, {Sequences_Load, DropSequences}); }

const ModuleRecord& Sequences_Module()
{
    static const ModuleRecord record{"Sequences", kRungFrame, sequencesInit, nullptr, nullptr, sequencesGameEnd, sequencesShutdown};
    return record;
}
