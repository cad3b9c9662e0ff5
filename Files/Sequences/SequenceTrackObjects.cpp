// The tracks that make objects of their own: instance tracks make object
// instances and drive them from their nodes, particle tracks make particle
// systems and step them, audio tracks play sounds on emitters routed
// through an effect bus their audio-effect tracks fill. Each keeps what it
// made in the sequence instance's maps, under the path that led to it.
#include "Files/Sequences/SequencePlayInternal.h"
#include "Files/Audio/Audio.h"
#include "Files/Graphics/Graphics.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Particles/Particles.h"
#include "Files/World/World.h"
#include <algorithm>
#include <cmath>

namespace {

double FrameRate()
{
    // A host rate of zero or below falls back to 60, so the callers can divide by the result
    // without meeting zero.
    const double r = BuiltinHost_FrameRate();
    return r > 0 ? r : 60.0;
}

// The instance an id names, unless it is gone or going.
CInstance* LiveInstance(int32_t id)
{
    // Negative ids skip the search, since entries hold -1 until an instance exists. Callers look
    // an id up again after anything that may run scripts, because an earlier result may be gone by
    // then.
    CInstance* i = id >= 0 ? Instance_Find(id) : nullptr;
    return i && !(i->flags & INSTANCE_LOOKUP_MASK) ? i : nullptr;
}

// The channels of a keyframe of the kind, in bucket order: collected first,
// since what is done with them may run scripts.
std::vector<SeqKeyData*> Channels(const SeqKeyframe* key, int32_t kind)
{
    std::vector<SeqKeyData*> out;
    key->channels.ForEach([&](SeqKeyData* d) {
        if (d && d->kind == kind) out.push_back(d);
    });
    return out;
}

// A copy of a store's keyframes (scripts may change the store meanwhile).
std::vector<std::shared_ptr<SeqKeyframe>> Keys(SeqTrack* track)
{
    // The copied shared pointers also keep the keyframes alive while the caller's loop runs, even
    // if a script drops them from the store. A track without a store gives an empty list.
    SeqKeyframeStore* store = track->GetRoot();
    return store ? store->keys : std::vector<std::shared_ptr<SeqKeyframe>>();
}

// ---- Instance tracks ------------------------------------------------------------------

CInstance* MakeInstance(SequenceInstance* owner, int32_t object, int32_t layerId)
{
    // A layer id of -1 means no layer: the instance is made at depth 0 instead. The place 0, 0 is
    // provisional, as Drive writes the position later when the track asks for it.
    CInstance* made = layerId != -1 ? Instance_CreateLayer(object, 0, 0, layerId, owner) : Instance_CreateDepth(object, 0, 0, 0, owner);
    if (made) GC_WriteBarrier(made, owner);
    return made;
}

// Walks tracks, nested sequences and children depth first, keeping one map entry per instance
// channel. A channel that matches object (-3 matches all) has its entry replaced and nothing is
// made for it in this pass. With object 5 and replacement 12, a channel of index 5 gets an owned
// entry with objectIndex 12 and no instance yet; a later pass whose object does not match it makes
// the instance. Channels that do not match get their instance now, unless they already have one.
void CreateInstances(SequenceInstance* si, const std::vector<std::shared_ptr<SeqTrack>>& tracks, int32_t object, int32_t replacement,
                     int32_t layerId)
{
    // Creation runs Create events, which may change the list: it is copied.
    const std::vector<std::shared_ptr<SeqTrack>> list = tracks;
    for (const auto& t : list) {
        // The records are pushed in the order track, key, data. FindTrackInstance and
        // InstanceTrack_Draw add the key and the data in that same order, and a different order
        // here would make their lookups miss.
        SeqPathEntry onTrack(t.get());
        if (t->type == TRACK_INSTANCE) {
            for (const auto& key : Keys(t.get())) {
                SeqPathEntry onKey(key.get());
                for (SeqKeyData* d : Channels(key.get(), TRACK_INSTANCE)) {
                    if (d->index == -1) continue;
                    SeqPathEntry onData(d);
                    // A copy, because it has to name this entry after the calls below, which may
                    // run scripts.
                    const SeqPath path = SeqPath_Stack();
                    const SeqTrackInstance* found = si->trackInstances.Find(path);
                    if (object == -3 || object == d->index) {
                        if (found) {
                            // Copied out before the removal, since found points into the map and
                            // is no longer usable once the entry is gone.
                            const SeqTrackInstance old = *found;
                            si->trackInstances.Remove(path);
                            // Evaluation nodes keep instance ids for as long as this stamp stands
                            // still. A change to the map without a new stamp would leave them
                            // driving the old instance.
                            ++si->trackInstancesStamp;
                            if (old.owned)
                                if (CInstance* i = LiveInstance(old.instanceId)) Instance_Destroy(i);
                        }
                        SeqTrackInstance entry;
                        entry.data = d;
                        // A replacement above 9999 is taken as the id of an existing instance,
                        // which the sequence then drives without owning it. A lower one is an
                        // object index, kept in the entry until an instance is made from it, and
                        // that instance is owned.
                        if (replacement > 9999) {
                            entry.instanceId = replacement;
                        } else {
                            entry.objectIndex = replacement;
                            entry.owned = true;
                        }
                        si->trackInstances.Insert(path, entry);
                        ++si->trackInstancesStamp;
                    } else if (found) {
                        // An entry left by a replacement: the object is known but its instance is
                        // not made yet. Entries that already have an instance are left alone, so
                        // repeated passes make no second one.
                        if (found->objectIndex != -1 && found->instanceId == -1) {
                            // Read before the instance is made, because the Create event may
                            // change the map and leave found dangling. For the same reason the
                            // entry is looked up afresh afterwards.
                            const int32_t pending = found->objectIndex;
                            if (CInstance* made = MakeInstance(si, pending, layerId)) {
                                // Its Create event may have changed the map.
                                if (SeqTrackInstance* again = si->trackInstances.Find(path)) again->instanceId = made->id;
                                ++si->trackInstancesStamp;
                            }
                        }
                    } else if (CInstance* made = MakeInstance(si, d->index, layerId)) {
                        // The entry is added only once the instance exists. If creation fails
                        // nothing is stored, and a later pass tries again.
                        SeqTrackInstance entry;
                        entry.data = d;
                        entry.instanceId = made->id;
                        entry.owned = true;
                        si->trackInstances.Insert(path, entry);
                        ++si->trackInstancesStamp;
                    }
                }
            }
        } else if (t->type == TRACK_SEQUENCE) {
            for (const SeqNestedKey& n : SeqTrack_NestedKeys(t.get())) {
                // Without this check a sequence that holds itself would recurse without end. Only
                // the one key is skipped; its siblings and the track's children are still walked.
                if (!SeqPath_CanEnter(n.nested)) continue;
                SeqPathEntry onKey(n.key), onData(n.data), onSequence(n.nested);
                CreateInstances(si, n.nested->tracks, object, replacement, layerId);
            }
        }
        // Children are walked whatever the track's type, with the parent still on the path, so a
        // child's entries lie below its parent's record.
        CreateInstances(si, t->children, object, replacement, layerId);
    }
}

// The matrix taken apart into a position, an angle and two scales; a
// mirroring matrix flips the x scale (and turns the angle half round) or
// the y scale, whichever keeps the node's own rotation.
struct Placement {
    float x, y, angle, xscale, yscale;
};

Placement Decompose(const float m[16], float rotation)
{
    Placement p;
    // Elements 0 and 1 are the image of the x axis. The sign is turned because y grows downwards
    // while angles grow anticlockwise: with m[0] = 0 and m[1] = -2 the angle is 90 and the x scale
    // 2.
    p.angle = -std::atan2(m[1], m[0]) * 57.295776f;
    p.xscale = std::sqrt(m[0] * m[0] + m[1] * m[1]);
    p.yscale = std::sqrt(m[4] * m[4] + m[5] * m[5]);
    p.x = m[12];
    p.y = m[13];
    // A negative determinant means the matrix mirrors, which the two lengths above cannot show. A
    // plain x mirror (m[0] = -1, m[5] = 1) first reads as angle -180; with a node rotation of 0
    // that differs, so the result is angle -360 and x scale -1. A plain y mirror (m[0] = 1, m[5] =
    // -1) reads as angle 0, which agrees, so the y scale becomes -1.
    if (m[5] * m[0] - m[4] * m[1] < 0) {
        if (std::fabs(p.angle - rotation) > 0.0001f) {
            p.angle -= 180;
            p.xscale = -p.xscale;
        } else {
            p.yscale = -p.yscale;
        }
    }
    return p;
}

// The frame of a sprite's own sequence at the node's integrated image time.
bool SpriteSequenceFrame(const CInstance* inst, const SequenceEvalNode* node, const Sequence* outer, float* frame)
{
    const Sequence* own = Sequence_OfSprite(inst->spriteIndex);
    // A negative image time gives no frame, and an outer speed of 0 would divide by zero below. On
    // false the caller leaves imageIndex as it is.
    if (!own || node->integratedImage < 0 || outer->playbackSpeed == 0) return false;
    // The rate turns frames of the outer sequence into frames of the sprite's own. A sprite at 15
    // per second in a sequence at 60 gives 0.25, so an image time of 40 becomes position 10. A
    // speed per game frame is first multiplied by the frame rate to give a speed per second.
    const float rate = own->playbackSpeedType == 0 ? own->playbackSpeed / outer->playbackSpeed
                                                   : float(own->playbackSpeed * FrameRate() / outer->playbackSpeed);
    float position = node->integratedImage * rate, direction = 1;
    bool finished = false, wrapped = false;
    // Brings the position into the sprite sequence's range by its loop mode. The finished and
    // wrapped results are required by the call but not used here.
    Sequence_ApplyLoopMode(own, &position, &direction, &finished, &wrapped);
    // The image is read from the first track alone, and only if that is a sprite frame track with
    // keyframes.
    const SeqTrack* first = own->tracks.empty() ? nullptr : own->tracks.front().get();
    if (!first || first->type != TRACK_SPRITE_FRAMES || !first->store || first->store->Count() == 0) return false;
    *frame = SpriteFramesTrack_KeyframeImageAt(first, position, own->length);
    return true;
}

// Copies what the node evaluated onto the instance, one group of fields at a time. A group that
// neither the node set nor the element overrides is left alone, so values the instance got
// elsewhere survive. The writes that change something are gathered in moved, and the bookkeeping
// at the end is done once for them.
void Drive(const SeqTrackWork& w, SequenceEvalNode* node, const Placement& p, CInstance* inst)
{
    // Uses the same bit numbers as the node's setMask, so asked can test either source with one
    // id.
    const uint64_t changed = w.element ? w.element->overrideFlags : 0;
    auto set = [&](int id) { return ((node->setMask >> id) & 1) != 0; };
    auto asked = [&](int id) { return set(id) || ((changed >> id) & 1) != 0; };
    bool moved = false;
    // Writing a value that is already there does not count, which spares an instance at rest the
    // bounding box work on each evaluation.
    auto write = [&moved](float& field, float value) {
        if (field == value) return;
        field = value;
        moved = true;
    };
    const CLayer* layer = w.element ? w.element->layer : nullptr;
    const bool layerOffset = layer && (layer->x != 0 || layer->y != 0);
    // The position is also written without being asked for when the layer is shifted or the
    // instance carries the UI flag.
    if ((inst->flags & INSTANCE_UI_SPACE1) || asked(14) || layerOffset) {
        // An instance with a skeleton counts as moved even when its place is the same. The test
        // has to come before the writes, which would make the two places equal.
        if (inst->skeleton && inst->x == p.x && inst->y == p.y) moved = true;
        write(inst->x, p.x);
        write(inst->y, p.y);
    }
    if (asked(8)) {
        if (std::isnan(p.angle)) Error_Raise("Attempting to set image angle to NaN");
        write(inst->imageAngle, p.angle);
    }
    if (asked(15)) {
        write(inst->imageXScale, p.xscale);
        write(inst->imageYScale, p.yscale);
    }
    // Without an element the tint is white and the alpha 1, which leaves the node's own colour
    // unchanged.
    const uint32_t elementColour = w.element ? w.element->colour : 0xFFFFFFFF;
    const float elementAlpha = w.element ? w.element->alpha : 1.0f;
    // Only the low 24 bits count as tint. The element's alpha comes from its own field.
    const bool tinted = (elementColour & 0xFFFFFF) != 0xFFFFFF;
    if (set(10) || tinted || elementAlpha != 1) {
        uint32_t colour = 0;
        // The node's multiplier and the element's byte are multiplied per channel and cut off, not
        // rounded: 0.5 without a tint gives 127.5 and is stored as 127.
        for (int c = 0; c < 3; ++c) {
            float v = node->colourMultiply[c];
            if (tinted) v *= float((elementColour >> (8 * c)) & 0xFF) / 255.0f;
            colour |= (uint32_t(int64_t(v * 255.0f)) & 0xFF) << (8 * c);
        }
        if (inst->imageBlend != colour) {
            inst->imageBlend = colour;
            moved = true;
        }
        write(inst->imageAlpha, elementAlpha * node->colourMultiply[3]);
    }
    // The image speed and index change without marking the instance as moved.
    if (set(17)) {
        inst->imageSpeed = node->imagespeed;
        float frame;
        // The frame is worked out from the integrated time only when the node gives no index of
        // its own; an index that is set wins.
        if (!set(18) && SpriteSequenceFrame(inst, node, w.sequence, &frame)) inst->imageIndex = frame;
    }
    if (set(18)) inst->imageIndex = node->imageindex;
    if (moved) {
        // The simple draw leaves angle, scales, blend and alpha out.
        inst->UpdateSimpleDrawFlag();
        inst->flags |= INSTANCE_BBOX_DIRTY;
        Instance_MarkMoved(inst);
    }
}

// ---- Particle tracks ------------------------------------------------------------------

void RemoveSystem(int32_t handle)
{
    // The system may have been removed elsewhere since its handle was stored, so the handle is
    // checked first.
    if (ParticleSystem_Get(handle)) ParticleSystem_Remove(handle);
}

// ---- Audio tracks ------------------------------------------------------------------

void StopVoice(SeqTrackSound& e, SeqTrack* track)
{
    // Ends the voice but leaves the emitter in the entry, ready for the next start. A voice of -1
    // is what makes AudioTrack_Evaluate start the sound again. Clearing the bus takes its emitters
    // off, so the emitter is put back on the bus before it plays next.
    Audio_SoundStop(e.voice);
    e.voice = -1;
    if (track->effectBus) Audio_BusClearEmitters(track->effectBus);
}

// Makes one emitter per audio channel, on the same walk as CreateInstances, and plays nothing.
// AudioTrack_Evaluate makes no emitters itself, so a channel that has not been through here stays
// silent.
void CreateEmitters(SequenceInstance* si, const std::vector<std::shared_ptr<SeqTrack>>& tracks)
{
    for (const auto& t : tracks) {
        SeqPathEntry onTrack(t.get());
        if (t->type == TRACK_AUDIO) {
            for (const auto& key : Keys(t.get())) {
                SeqPathEntry onKey(key.get());
                for (SeqKeyData* d : Channels(key.get(), TRACK_AUDIO)) {
                    if (d->index == -1) continue;
                    SeqPathEntry onData(d);
                    // A channel that has an entry keeps its emitter, so calling this again only
                    // adds what is new.
                    if (si->trackSounds.Find(SeqPath_Stack())) continue;
                    const int32_t emitter = Audio_EmitterCreate();
                    // When no emitter could be made, no entry is stored and evaluation passes the
                    // channel by.
                    if (!Audio_EmitterExists(emitter)) continue;
                    SeqTrackSound entry;
                    entry.emitter = emitter;
                    si->trackSounds.Insert(SeqPath_Stack(), entry);
                }
            }
        } else if (t->type == TRACK_SEQUENCE) {
            for (const SeqNestedKey& n : SeqTrack_NestedKeys(t.get())) {
                if (!SeqPath_CanEnter(n.nested)) continue;
                SeqPathEntry onKey(n.key), onData(n.data), onSequence(n.nested);
                CreateEmitters(si, n.nested->tracks);
            }
        }
        CreateEmitters(si, t->children);
    }
}

// The effect kind of an audio-effect parameter id (35 to 45).
int32_t EffectKindOf(int32_t id)
{
    // Indexed by id minus 35, so id 38 reads place 3 and gives kind 2. Ids outside the range give
    // -1, on which the caller gives up before making an effect.
    static const int32_t kKinds[] = {0, 11, 1, 2, 8, 3, 9, 4, 7, 5, 6};
    return id >= 35 && id <= 45 ? kKinds[id - 35] : -1;
}

// Every channel of the track (through its links) read at the head into the
// values by the audio-effect form of sampling, each value then sent (a
// channel without a value sends what was there).
template <typename Send>
void SendParameters(SeqTrack* track, float head, float length, const ParameterDescriptor* rows, int rowCount,
                    std::vector<double> values, Send send)
{
    // Follows the links to the track that holds the keyframes. The walk stops when it comes back
    // to where it began, and the limit of 256 steps ends loops that do not pass through the start.
    SeqTrack* end = track;
    for (int guard = 0; guard < 256; ++guard) {
        SeqTrack* next = end->GetLinkedParent();
        if (!next || next == track) break;
        end = next;
    }
    // When the last track cannot be read, the loop below still runs and sends the current values
    // back.
    const bool readable = end->type == TRACK_AUDIO_EFFECT && !end->disabled && end->store && end->store->Count() > 0;
    for (size_t i = 0; i < values.size(); ++i) {
        float v;
        // There may be no descriptor rows, or fewer rows than values. A value without a row has no
        // default to sample with and is sent as it came.
        const bool described = rows && int(i) < rowCount;
        if (readable && described &&
            end->SampleEffect(int32_t(i), head, length, float(rows[i].defaultValue), rows[i].integer, &v))
            values[i] = v;
        send(int(i), values[i]);
    }
}

} // namespace

// ---- Instance tracks ------------------------------------------------------------------

void SequenceInstance_CreateTrackInstances(SequenceInstance* instance, const std::vector<std::shared_ptr<SeqTrack>>& tracks,
                                           int32_t object, int32_t replacement, int32_t layerId)
{
    if (instance) CreateInstances(instance, tracks, object, replacement, layerId);
}

namespace {

// The instance id kept for one keyframe channel of an instance track under
// the current path, the key and the data; -1 when none is kept.
int32_t FindTrackInstance(SequenceInstance* si, const SeqKeyframe* key, const SeqKeyData* d)
{
    // Both records are popped again on return, so the caller's path is unchanged.
    SeqPathEntry onKey(key), onData(d);
    const SeqTrackInstance* found = si->trackInstances.Find(SeqPath_Stack());
    return found ? found->instanceId : -1;
}

} // namespace

void InstanceTrack_Prefetch(const SequenceEvalNode* node)
{
    for (const SeqNodeChannel& c : node->channels) {
        // The pointer is left from an earlier evaluation and its instance may be gone by now. That
        // does no harm, as prefetching a bad address does not fault and nothing here follows the
        // pointer.
        const char* at = reinterpret_cast<const char*>(c.lookup.instance);
        if (!at) continue;
        // The header (the collector's generation) and the flags, place and
        // image fields that driving writes all lie in the first lines.
        for (size_t line = 0; line < std::min(sizeof(CInstance), size_t(320)); line += 64) __builtin_prefetch(at + line);
    }
}

void InstanceTrack_Evaluate(const SeqTrackWork& w, SequenceEvalNode* node, const float running[16], SeqTrack* track)
{
    // Stays -4 when no live instance belongs to the keyframe under the head.
    node->instanceID = -4;
    SeqKeyframeStore* store = track->GetRoot();
    SequenceInstance* si = w.instance;
    if (!store || si->trackInstances.Empty()) return;
    const Placement p = Decompose(running, node->rotation);
    // When no keyframe lies under the head this matches no k below, and so all of the track's
    // instances are hidden.
    const int32_t active = store->FindIndexAt(w.head, w.sequence->length);
    // The channels the node found last time hold while the instance's
    // entries and the path to the node are the same: a channel met at the
    // same place of the walk with the same key and data has the same entry.
    const std::vector<const void*>& path = SeqPath_Stack();
    // A new stamp means that entries were added, replaced or emptied; a new path means the node
    // now serves another nested play. In both cases the kept ids may be wrong and are dropped.
    if (node->channelsStamp != si->trackInstancesStamp || node->channelsPath != path) {
        node->channels.clear();
        node->channelsPath = path;
        node->channelsStamp = si->trackInstancesStamp;
    }
    size_t at = 0;
    for (int32_t k = 0; k < store->Count(); ++k) {
        const SeqKeyframe* key = store->At(k);
        // Driving runs no script, so the channels are walked in place.
        key->channels.ForEach([&](SeqKeyData* d) {
            if (!d || d->kind != TRACK_INSTANCE) return;
            // The list grows before the reference is taken, since growing may move its elements.
            if (at >= node->channels.size()) node->channels.resize(at + 1);
            SeqNodeChannel& channel = node->channels[at++];
            // A keyframe was added, removed or reordered, so what is kept at this place belongs to
            // another channel. The whole record is reset, cached lookup included, before the new
            // id is found.
            if (channel.key != key || channel.data != d) {
                channel = SeqNodeChannel();
                channel.key = key;
                channel.data = d;
                channel.instanceId = FindTrackInstance(si, key, d);
            }
            CInstance* inst = channel.instanceId >= 0 ? Instance_FindCached(channel.instanceId, &channel.lookup) : nullptr;
            if (!inst || (inst->flags & INSTANCE_LOOKUP_MASK)) return;
            // The flags and the link to the sequence instance are renewed for hidden instances as
            // well, not just for the active one.
            inst->flags |= INSTANCE_IN_SEQUENCE | INSTANCE_SEQUENCE_OWNED;
            inst->sequenceInstance = si;
            GC_WriteBarrier(inst, si);
            if (k != active) {
                // The return leaves only the lambda, so the walk goes on to the next channel.
                inst->flags &= ~uint32_t(INSTANCE_VISIBLE);
                return;
            }
            // If the active keyframe has several live instances, all are driven and the node
            // reports the last.
            node->instanceID = inst->id;
            inst->flags |= INSTANCE_VISIBLE;
            Drive(w, node, p, inst);
        });
    }
    // Drops the records left over when this walk met fewer channels than the one before.
    node->channels.resize(std::min(node->channels.size(), at));
}

void InstanceTrack_Draw(SequenceInstance* si, SeqTrack* track, float head, const Sequence* sequence)
{
    SeqKeyframeStore* store = si ? track->GetRoot() : nullptr;
    const int32_t k = store ? store->FindIndexAt(head, sequence->length) : -1;
    if (k < 0 || si->trackInstances.Empty()) return;
    const SeqKeyframe* key = store->At(k);
    // The ids are collected before anything is drawn, because a Draw event may run scripts that
    // change the map. The inner block also takes the key off the path before those events run.
    std::vector<int32_t> ids;
    {
        SeqPathEntry onKey(key);
        for (SeqKeyData* d : Channels(key, TRACK_INSTANCE)) {
            SeqPathEntry onData(d);
            if (const SeqTrackInstance* found = si->trackInstances.Find(SeqPath_Stack())) ids.push_back(found->instanceId);
        }
    }
    if (ids.empty()) return;
    // Instances are drawn in room space.
    const bool device = Graphics_HasDevice();
    // The world matrix is kept here and put back after the loop. Without a device the matrix work
    // is skipped, but Draw events still run.
    Matrix saved{};
    if (device) {
        saved = Graphics_GetMatrix(kMatrixWorld);
        float identity[16];
        SeqMatrix_Identity(identity);
        // What is batched so far belongs to the old matrix and has to go out before the change.
        // The flush after the loop does the same for what the instances drew.
        Graphics_FlushBatch();
        Graphics_SetMatrix(kMatrixWorld, identity);
    }
    for (int32_t id : ids) {
        // Looked up inside the loop, since the Draw event of one instance may destroy the next.
        CInstance* inst = LiveInstance(id);
        if (!inst || !(inst->flags & INSTANCE_DRAWN_BY_SEQUENCE) || !(inst->flags & INSTANCE_VISIBLE) ||
            (inst->flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_DELAYED_DESTROY)))
            continue;
        // An object's own Draw event replaces the default drawing of the sprite.
        if (inst->objectType && inst->objectType->HasEvent(EVENT_DRAW, 0)) {
            Instance_PerformEvent(inst, inst, EVENT_DRAW, 0);
        } else if (const CSprite* sprite = Sprite_Get(inst->spriteIndex)) {
            if (inst->flags & INSTANCE_SIMPLE_DRAW) sprite->DrawForInstanceSimple(inst);
            else sprite->DrawForInstance(inst);
        }
    }
    if (device) {
        Graphics_FlushBatch();
        Graphics_SetMatrix(kMatrixWorld, saved.m);
    }
}

void SequenceInstance_ReleaseTrackInstances(SequenceInstance* instance)
{
    if (!instance) return;
    // Lets the instances go without destroying them: they live on with no link to the sequence.
    // The map keeps its entries.
    instance->trackInstances.ForEach([](const SeqPath&, const SeqTrackInstance& entry) {
        if (CInstance* inst = LiveInstance(entry.instanceId)) {
            inst->flags &= ~uint32_t(INSTANCE_IN_SEQUENCE);
            inst->sequenceInstance = nullptr;
        }
    });
}

void SequenceInstance_DestroyTrackInstances(SequenceInstance* instance)
{
    if (!instance) return;
    // Destroy events may run scripts that touch the map: the entries are
    // taken apart first.
    std::vector<std::pair<int32_t, bool>> held;
    // The ids are emptied here, before any Destroy event runs, so a script that reaches the map
    // finds no instance that is about to go.
    instance->trackInstances.ForEach([&held](const SeqPath&, SeqTrackInstance& entry) {
        if (LiveInstance(entry.instanceId)) held.emplace_back(entry.instanceId, entry.owned);
        entry.instanceId = -1;
    });
    // Makes the nodes look their channels up again instead of driving the ids they kept.
    ++instance->trackInstancesStamp;
    for (const auto& [id, owned] : held) {
        // Checked a second time, because destroying an earlier instance may have taken this one
        // with it.
        CInstance* inst = LiveInstance(id);
        if (!inst) continue;
        // The link is cut before the destruction, so the Destroy event already sees an instance
        // outside the sequence. Instances that were handed in by id are not owned and are only
        // released.
        inst->flags &= ~uint32_t(INSTANCE_IN_SEQUENCE | INSTANCE_SEQUENCE_OWNED);
        inst->sequenceInstance = nullptr;
        if (owned) Instance_Destroy(inst);
    }
}

// ---- Particle tracks ------------------------------------------------------------------

void ParticleTrack_Evaluate(const SeqTrackWork& w, SequenceEvalNode* node, const float running[16], SeqTrack* track)
{
    node->particleSystemID = -1;
    SeqKeyframeStore* store = track->GetRoot();
    if (!store) return;
    const int32_t k = store->FindIndexAt(w.head, w.sequence->length);
    // Only the keyframe's first channel counts. If it is of another kind, the track acts as if no
    // keyframe were active.
    const SeqKeyData* active = k >= 0 ? store->At(k)->FirstChannel() : nullptr;
    if (active && active->kind != TRACK_PARTICLE) active = nullptr;
    SequenceInstance* si = w.instance;
    // Puts the track on the path once more for the lookup. ParticleTrack_Draw does the same, and
    // the two have to agree or drawing would not find the system.
    SeqPathEntry again(track);
    SeqTrackParticles* found = si->trackParticles.Find(SeqPath_Stack());
    // The data is compared by address, so moving to another keyframe starts a new system even if
    // both name the same asset. Leaving the keyframes altogether removes the system too.
    if (found && found->system != -1 && found->data != active) {
        RemoveSystem(found->system);
        found->system = -1;
    }
    if (active && active->index != -1) {
        if (!found) found = &si->trackParticles.Insert(SeqPath_Stack(), SeqTrackParticles());
        // If creation fails the handle stays -1, and the next evaluation tries again.
        if (found->system == -1) {
            const int32_t handle = ParticleSystem_CreateForTrack(active->index);
            if (ParticleSystem* s = ParticleSystem_Get(handle)) {
                // The system is stepped by this function and drawn by ParticleTrack_Draw. Left on
                // automatic it would be stepped and drawn a second time.
                s->autoUpdate = false;
                s->autoDraw = false;
                found->system = handle;
            }
        }
        found->data = active;
    }
    if (!found || found->system == -1) return;
    const int32_t handle = found->system;
    ParticleSystem* s = ParticleSystem_Get(handle);
    // The system was removed from outside. Forgetting the handle lets the next evaluation make a
    // new one.
    if (!s) {
        found->system = -1;
        return;
    }
    node->particleSystemID = handle;
    std::copy(running, running + 16, s->matrix);
    s->matrixFromCaller = true;
    // When the play wraps round, the emitters' delays start over. Those of mode 1 with no delay
    // left burst at once, as at the start of a play; this comes before the update, so the new
    // particles are part of this step.
    if (si->wrapped) {
        for (size_t e = 0; e < s->emitters.size(); ++e) {
            ParticleEmitter* emitter = s->emitters[e];
            if (!emitter) continue;
            ParticleEmitter_SetDelay(emitter);
            if (emitter->inUse && emitter->enabled && emitter->mode == 1 && emitter->delayLeft <= 0)
                ParticleEmitter_Burst(handle, int32_t(e), emitter->parttype, emitter->number);
        }
    }
    ParticleSystem_Update(handle);
}

void ParticleTrack_Draw(SequenceInstance* si, SeqTrack* track, uint32_t colour, float alpha)
{
    if (!si || si->trackParticles.Empty()) return;
    SeqPathEntry again(track);
    const SeqTrackParticles* found = si->trackParticles.Find(SeqPath_Stack());
    if (found && found->system != -1 && ParticleSystem_Get(found->system)) ParticleSystem_Draw(found->system, colour, alpha);
}

void SequenceInstance_DestroyTrackParticles(SequenceInstance* instance)
{
    if (!instance) return;
    // The map is moved out and emptied before any system is removed, so the instance no longer
    // holds the handles while they go. The Clear is needed because a moved-from object is not
    // certain to be empty.
    const EvaluationPathMap<SeqTrackParticles> systems = std::move(instance->trackParticles);
    instance->trackParticles.Clear();
    systems.ForEach([](const SeqPath&, const SeqTrackParticles& entry) {
        if (entry.system != -1) RemoveSystem(entry.system);
    });
}

// ---- Audio tracks ------------------------------------------------------------------

void SequenceInstance_CreateTrackEmitters(SequenceInstance* instance, const std::vector<std::shared_ptr<SeqTrack>>& tracks)
{
    if (instance) CreateEmitters(instance, tracks);
}

void AudioTrack_Evaluate(const SeqTrackWork& w, SequenceEvalNode* node, const float running[16], SeqTrack* track)
{
    node->emitterIndex = node->soundIndex = -1;
    SeqKeyframeStore* store = track->GetRoot();
    SequenceInstance* si = w.instance;
    if (!store || si->trackSounds.Empty()) return;
    // A finished or paused play and a hidden track count as having no active keyframe, which stops
    // their voices below. On resuming, the sound starts anew at the offset that fits the head.
    const int32_t active =
        si->play.finished || si->play.paused || track->hidden ? -1 : store->FindIndexAt(w.head, w.sequence->length);
    // Three volumes multiplied: the instance's, the node's and the sequence's. The result goes to
    // the emitter further down, which is why the sound itself plays at gain 1.
    const double gain = double(si->volume) * node->gain * w.sequence->volume;
    const double x = running[12], y = running[13];
    for (int32_t k = 0; k < store->Count(); ++k) {
        const SeqKeyframe* key = store->At(k);
        SeqPathEntry onKey(key);
        for (SeqKeyData* d : Channels(key, TRACK_AUDIO)) {
            SeqPathEntry onData(d);
            SeqTrackSound* found = si->trackSounds.Find(SeqPath_Stack());
            if (!found) continue;
            SeqTrackSound& e = *found;
            if (k != active) {
                if (e.voice != -1) StopVoice(e, track);
                continue;
            }
            // The sound is restarted when the play turns round or the head goes against the
            // direction it started in. Started forwards, with the head going from 50 back to 10,
            // the product is -40, so the voice stops and starts again below at the new place.
            if (e.voice != -1 && (float(e.startDirection) * w.direction < 0 || (w.head - w.previousHead) * float(e.startDirection) < 0))
                StopVoice(e, track);
            if (e.voice == -1) {
                e.startDirection = int32_t(w.direction);
                if (track->effectBus) Audio_EmitterSetBus(e.emitter, track->effectBus);
                // How far into the keyframe the head is, in sequence frames. Forwards, a key at 10
                // and the head at 30 give 20; at 60 frames per second that is a third of a second.
                // Backwards it is counted from the key's last frame: a key at 10 of length 40 with
                // the head at 45 gives 4.
                double offset = e.startDirection >= 1 ? double(w.head) - key->frame
                                                      : std::max(0.0, double(key->frame) + key->length - 1 - w.head);
                // Frames to seconds: a speed per second divides once, a
                // speed per game frame gives game frames, then seconds.
                const double speed = double(w.sequence->playbackSpeed) * si->play.speedScale;
                if (speed > 0) {
                    offset /= speed;
                    if (w.sequence->playbackSpeedType != 0) offset /= FrameRate();
                }
                // Placed before the sound starts, so that it is not heard from the emitter's
                // previous position first.
                Audio_EmitterSetPosition(e.emitter, x, y, 0);
                AudioPlayParams play = AudioPlayParams_Start();
                play.mode = 2;
                play.sound = d->index;
                play.loop = d->playbackMode == 1 ? 1 : 0;
                play.gain = 1.0;
                play.offset = offset;
                play.emitter = e.emitter;
                e.voice = Audio_SoundPlay(play);
            }
            // Done on each evaluation while the voice plays, so changes of gain, pitch, falloff
            // and place are heard at once.
            if (e.voice != -1 && Audio_EmitterExists(e.emitter)) {
                Audio_EmitterSetGain(e.emitter, gain, 0);
                Audio_EmitterSetPitch(e.emitter, node->pitch);
                Audio_EmitterSetFalloff(e.emitter, node->falloffRef, node->falloffMax, node->falloffFactor);
                Audio_EmitterSetPosition(e.emitter, x, y, 0);
                // Effects fill the bus from slot 7 down in the order of the children: two effects
                // take 7 and 6, and slots 5 to 0 are emptied below. The ninth finds slot -1 and
                // raises the error.
                int slot = 7;
                for (const auto& child : track->children) {
                    // A child has no effect until AudioEffectTrack_Evaluate has made it, and is
                    // passed over until then.
                    if (child->type != TRACK_AUDIO_EFFECT || !child->effect) continue;
                    // The bus is made when the first effect needs it, so a track without effects
                    // gets none here.
                    if (!track->effectBus) track->HoldAudio(&track->effectBus, Audio_BusCreate());
                    if (!track->effectBus) break;
                    if (slot < 0) {
                        Error_Raise("Failed to assign effect to bus. Audio tracks cannot hold more than %d audio effect tracks\n", 8);
                        break;
                    }
                    // A slot is set only when it differs, so an effect already in place is not put
                    // in again on each evaluation.
                    if (AudioBus_GetEffect(track->effectBus, slot) != child->effect) AudioBus_SetEffect(track->effectBus, slot, child->effect);
                    --slot;
                }
                // The slots still free are cleared, which takes out the effects of children that
                // have gone. The emitter is then moved to the bus, which may have been made only
                // after its sound started.
                if (track->effectBus) {
                    for (; slot >= 0; --slot)
                        if (AudioBus_GetEffect(track->effectBus, slot)) AudioBus_SetEffect(track->effectBus, slot, nullptr);
                    if (Audio_EmitterGetBus(e.emitter) != track->effectBus) Audio_EmitterSetBus(e.emitter, track->effectBus);
                }
            }
            // If several channels of the active keyframe have entries, the node reports the last.
            // The voice may be -1 when the sound could not start.
            node->emitterIndex = e.emitter;
            node->soundIndex = e.voice;
        }
    }
}

void AudioEffectTrack_Evaluate(SeqTrack* track, float head, float length)
{
    SeqTrack* parent = track->parentIsTrack ? static_cast<SeqTrack*>(track->parent) : nullptr;
    // This sub type drives the parameters of the parent's bus itself. The others each drive an
    // effect of their own that sits in a slot of the bus.
    if (track->subType == 34) {
        if (!parent) {
            Error_Raise("Error: eT_AudioEffect_Bus sequence track has NULL parent");
            return;
        }
        // With audio off there is no bus to drive.
        if (!parent->effectBus) parent->HoldAudio(&parent->effectBus, Audio_BusCreate());
        CScriptObject* bus = parent->effectBus;
        if (!bus) return;
        int rowCount = 0;
        const ParameterDescriptor* rows = AudioBus_ParameterRows(&rowCount);
        // Starts from the bus's present values, so a parameter without keyframes keeps what it
        // has.
        SendParameters(track, head, length, rows, rowCount, AudioBus_GetParameters(bus),
                       [bus](int i, double v) { AudioBus_SetParameter(bus, i, v); });
        return;
    }
    const int32_t kind = EffectKindOf(track->subType);
    if (kind < 0) return;
    // The effect is made at the first evaluation and kept on the track; later ones go straight to
    // the parameters. The search for a slot therefore runs only once per effect, and so does its
    // error.
    if (!track->effect) {
        track->HoldAudio(&track->effect, Audio_EffectStructCreate(kind, nullptr));
        if (!track->effect) return;
        if (parent && !parent->effectBus) parent->HoldAudio(&parent->effectBus, Audio_BusCreate());
        CScriptObject* bus = parent ? parent->effectBus : nullptr;
        if (bus) {
            // Takes the highest free slot. AudioTrack_Evaluate later puts the effects in the order
            // of the children.
            int slot = 7;
            while (slot >= 0 && AudioBus_GetEffect(bus, slot)) --slot;
            if (slot >= 0) {
                AudioBus_SetEffect(bus, slot, track->effect);
            } else {
                // The effect stays on the track although no slot was free, and its parameters are
                // still sent below.
                track->effectUnplaced = true;
                Error_Raise("Failed to push effect to bus. Audio tracks cannot hold more than %d audio effect tracks\n", 8);
            }
        }
    }
    CScriptObject* effect = track->effect;
    int rowCount = 0;
    const ParameterDescriptor* rows = AudioEffect_ParameterRows(effect, &rowCount);
    SendParameters(track, head, length, rows, rowCount, AudioEffect_GetParameters(effect),
                   [effect](int i, double v) { AudioEffect_SetParameter(effect, i, v); });
}

void SequenceInstance_EndTrackSounds(SequenceInstance* instance)
{
    if (!instance) return;
    // The main bus is left out of the clearing, since emitters that do not belong to this sequence
    // may play through it.
    CScriptObject* main = Audio_MainBus();
    instance->trackSounds.ForEach([main](const SeqPath&, SeqTrackSound& e) {
        if (e.voice != -1) Audio_SoundStop(e.voice);
        CScriptObject* bus = Audio_EmitterGetBus(e.emitter);
        if (bus && bus != main) Audio_BusClearEmitters(bus);
        // The emitters and entries stay, so a later evaluation can start the sounds again without
        // a new CreateEmitters pass.
        e.voice = -1;
    });
}

void SequenceInstance_StopTrackSounds(SequenceInstance* instance)
{
    if (!instance) return;
    instance->trackSounds.ForEach([](const SeqPath&, SeqTrackSound& e) {
        // An emitter that no longer exists has nothing to stop or free, and its entry is left as
        // it is.
        if (!Audio_EmitterExists(e.emitter)) return;
        if (e.voice != -1) Audio_SoundStop(e.voice);
        Audio_EmitterFree(e.emitter);
        // Both ids are forgotten together, so no later call uses the freed emitter or stops the
        // voice twice.
        e.emitter = e.voice = -1;
    });
}

void SequenceInstance_FreeTrackSounds(SequenceInstance* instance)
{
    if (!instance) return;
    instance->trackSounds.ForEach([](const SeqPath&, SeqTrackSound& e) {
        if (e.voice != -1) Audio_SoundStop(e.voice);
        if (e.emitter != -1 && Audio_EmitterExists(e.emitter)) Audio_EmitterFree(e.emitter);
    });
    // The entries go as well, unlike in the two functions above, so a later CreateEmitters pass
    // finds none and makes new emitters.
    instance->trackSounds.Clear();
}
