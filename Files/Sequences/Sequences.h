// Sequences: the timeline assets of the game file and the instances that play
// them on room layers. A sequence and an instance are script structs (object
// kinds 8 and 9) that the collector keeps through the root set while their
// tables hold them. A sequence owns its tracks, their keyframe stores, the
// keyframes and their data (SequenceModel.h); an instance owns the tree of
// evaluation nodes its tracks were last evaluated into.
#pragma once
#include "Files/Layers/Layers.h"
#include "Files/Sequences/SequenceModel.h"
#include "Files/Script/Script.h"
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum : int32_t {
    OBJKIND_SEQUENCE         = 8,
    OBJKIND_SEQUENCEINSTANCE = 9,
};

class Sequence : public CScriptObject {
public:
    Sequence();
    ~Sequence() override;
    void Free(bool keepSmallMap) override;
    void ThreadFree(bool keepSmallMap, GCFreeBatch* batch) override;
    // Its tracks let go of it (on the main thread, before it is freed).
    void PreFree() override;

    int32_t index = 0;             // slot in the sequence table
    std::string name;
    int32_t loopmode = 0;          // 0 stop at the ends, 1 loop, 2 ping-pong
    float   playbackSpeed = 30;
    int32_t playbackSpeedType = 0;
    float   length = 0;            // in frames
    float   xorigin = 0, yorigin = 0;
    float   volume = 1;
    float   width = 0, height = 0;  // the asset's size, as UI layers measure it
    bool    fromGameFile = false;
    std::unique_ptr<SeqKeyframeStore> messageEventKeyframes, momentKeyframes;
    std::vector<std::shared_ptr<SeqTrack>> tracks;     // list order: the reverse of the stored order
    // The event functions as the file lists them: event number, name.
    std::vector<std::pair<int32_t, std::string>> eventFunctionNames;
    // Event number to function index, filled by Sequences_Prepare from the
    // names that name a script function (a later one for a number replaces
    // an earlier; one naming none is skipped); the event methods are made
    // from it.
    IntHashMap eventFunctions;
    // The first track's keyframe times when it is a sprite-frames track.
    std::vector<SequenceKeyTime> frameKeyTimes;
};
// Drops the tracks, keyframes and event functions of a sequence.
void Sequence_ClearContents(Sequence* sequence);
// After the track list changed: the cached keyframe times are made again.
void Sequence_NoteTracksChanged(Sequence* sequence);
// The objects the instance tracks of the sequence, its nested sequences and
// child tracks make, each once, in the order they are met.
void Sequence_CollectObjects(const Sequence* sequence, std::vector<int32_t>* objects);

// The route a walk took from the top sequence down to one keyframe channel
// (or track): what an instance's tracks made is kept under it, so two
// nested plays of one sequence keep theirs apart.
using SeqPath = EvaluationPath;
// An instance track's channel: the instance it drives, or the object whose
// instance the next creation pass makes; owned instances are the
// sequence's to destroy.
struct SeqTrackInstance {
    const SeqKeyData* data = nullptr;
    int32_t objectIndex = -1;   // to create; -1 none pending
    int32_t instanceId = -1;    // -1 none
    bool owned = false;
};
// An audio track's channel: its emitter and the voice playing on it.
struct SeqTrackSound {
    int32_t voice = -1;
    int32_t startDirection = 1;   // the head's direction when the voice started
    int32_t emitter = -1;
};
// A particle track's system, made from the active keyframe's asset.
struct SeqTrackParticles {
    const SeqKeyData* data = nullptr;
    int32_t system = -1;
};

class SequenceInstance : public CScriptObject {
public:
    SequenceInstance();
    void Free(bool keepSmallMap) override;
    // Its nodes go on the main thread, before it is freed.
    void PreFree() override;
    void ThreadFree(bool keepSmallMap, GCFreeBatch* batch) override;

    int32_t           id = -1;     // slot in the instance table
    SequencePlayState play;
    std::unique_ptr<SequenceEvalNode> activeTracks;
    bool              tracksPrepared = false;
    bool              wrapped = false;
    int32_t           elementID = -1;
    float             volume = 1;
    EvaluationPathMap<SeqTrackInstance>  trackInstances;
    // Advanced whenever an entry joins or leaves trackInstances or an
    // entry's instance changes, so what nodes found stays right while it
    // holds.
    uint64_t                             trackInstancesStamp = 1;
    EvaluationPathMap<SeqTrackSound>     trackSounds;
    EvaluationPathMap<SeqTrackParticles> trackParticles;
};

// The sequence table: slot i holds the sequence of index i (null: empty).
int32_t   Sequences_Count();
Sequence* Sequence_Get(int32_t index);
// A sequence argument: a sequence struct gives itself, a text the sequence of
// that name, anything else is read as a sequence reference (an index outside
// the table raises the invalid-reference error). Null when it names none.
Sequence* Sequence_FromValue(const RValue* value);

// A script-made sequence takes the first empty slot of the table (which
// doubles when full) and is rooted; -1 when no slot is found.
int32_t Sequence_Register(Sequence* sequence);
// The sequence leaves its slot and the root set; false when no slot held it.
bool Sequence_Unregister(Sequence* sequence);

// The instance table.
SequenceInstance* SequenceInstance_Create();
SequenceInstance* SequenceInstance_Get(int32_t id);
// Pausing pauses the voices of the instance's audio tracks and lets its
// instances go (they run on their own until the next evaluation takes
// them again); playing resumes the voices.
void SequenceInstance_Pause(SequenceInstance* instance);
void SequenceInstance_Play(SequenceInstance* instance);
// The creation pass over a track list (the instance's sequence on the
// path): each instance-track channel gets its instance (on the layer, or at
// depth 0 for layer -1). With an object (-3: every object) the channels of
// that object are handed the replacement instead: an instance id above
// 9999, kept and never destroyed, or an object whose instance the next
// pass makes; an owned instance they had is destroyed.
void SequenceInstance_CreateTrackInstances(SequenceInstance* instance, const std::vector<std::shared_ptr<SeqTrack>>& tracks,
                                           int32_t object, int32_t replacement, int32_t layerId);
// Every audio-track channel of the list, nested sequences included, gets
// its emitter.
void SequenceInstance_CreateTrackEmitters(SequenceInstance* instance, const std::vector<std::shared_ptr<SeqTrack>>& tracks);
// The driven instances are let go (finish, pause).
void SequenceInstance_ReleaseTrackInstances(SequenceInstance* instance);
// The element is removed: owned instances are destroyed (their Destroy and
// Clean Up events run), handed-in ones let go; voices stop and emitters
// go; particle systems go.
void SequenceInstance_DestroyTrackInstances(SequenceInstance* instance);
void SequenceInstance_StopTrackSounds(SequenceInstance* instance);
void SequenceInstance_DestroyTrackParticles(SequenceInstance* instance);
// The instance finished: voices stop, emitters go back to the main bus.
void SequenceInstance_EndTrackSounds(SequenceInstance* instance);
// Before the struct is freed: voices stop, emitters go.
void SequenceInstance_FreeTrackSounds(SequenceInstance* instance);
// Runs the event method of the instance's sequence: 0 "event_create",
// 1 "event_destroy", 3 "event_step", 12 "event_clean_up"; nothing for other
// numbers, a missing sequence or a member that holds no method.
void SequenceInstance_RunEvent(SequenceInstance* instance, int event);
// The instance leaves its slot and the root set (its clean-up event first).
void SequenceInstance_Destroy(SequenceInstance* instance);

// The SEQN reader: each entry's fixed part becomes a sequence of the table,
// rooted; a damaged chunk is a load error naming the offset. Registered with
// the chunk pass by Sequences_RegisterChunkReader.
bool Sequences_Load(const uint8_t* body, uint32_t length, uint8_t* image, size_t imageSize);
void Sequences_RegisterChunkReader();
// Reads the lists of the sequence entry at file offset entryAt (its fixed
// part already read): the message-event keyframes and the tracks are kept.
// False, with the offset of the bad bytes and a message, when a list does
// not fit the file or holds impossible counts.
bool Sequence_LoadTracks(Sequence* sequence, uint64_t entryAt, uint64_t* failAt, std::string* message);
// After every chunk is read: the sprites of the game file that carry a
// sequence of their own get it (their origin is the sequence's). A damaged
// sequence is a load error naming SPRT and the offset.
bool Sequences_Prepare();
// The sequence a sprite of the table carries (its own from the game file,
// or the one a run-time sprite was made with); null when none.
Sequence* Sequence_OfSprite(int32_t spriteIndex);

// ---- Playing -----------------------------------------------------------------------

// The loop rule of a sequence on a head and direction: finished when a
// stopping sequence reached an end in the direction of play, wrapped when
// the head was moved (wrapped is left alone otherwise).
void Sequence_ApplyLoopMode(const Sequence* sequence, float* head, float* direction, bool* finished, bool* wrapped);
// One step of an element's instance: the update pass advances the head and
// queues crossed messages and moments; the draw pass only evaluates an
// element a script changed since the last evaluation.
void SequenceElement_Evaluate(CLayerSequenceElement* element, bool drawPass);
// The layer walk's draw of a sequence element.
void SequenceElement_Draw(CLayer* layer, CLayerSequenceElement* element);
// The frame's sequence step: every sequence element of the current room,
// then the queued broadcast messages and moments.
void Sequences_FrameStep();
// The event method named by (type, subtype) of every playing instance of the
// current room's sequence elements: (3, 1) step begin, (3, 0) step, (3, 2)
// step end, (7, 75) async system, (7, 76) broadcast message.
void SequenceInstances_RunEvent(int type, int subtype);
// Runs the member method of the instance's sequence, when it holds one.
void SequenceInstance_RunMember(SequenceInstance* instance, const char* member);
// A sprite's own sequence: the message events crossed from `from` to `to`
// go to the sprite-message list with the id.
void Sequence_QueueMessageEvents(const Sequence* sequence, int32_t id, double frameRate, float speed, float direction, float from, float to);
// The queued sprite messages as Broadcast Message events ("sprite event").
void Sprite_PostBroadcastMessages();
// Empties the pending lists (game end, shutdown).
void SequencePlay_Reset();

// The module record: its start gives the layer code the sequence operations;
// a game's end drops the instances left; its shutdown the sequences too.
const ModuleRecord& Sequences_Module();

// The sequence and animation-curve built-ins (sequence_*, animcurve_*).
void Sequences_InitFunctions();
// The effect and layer-effect built-ins (fx_create, fx_*, layer_*_fx).
void Fx_InitFunctions();

// The structs scripts see of the records, and the record a struct shows.
#include "Files/Sequences/SequenceObjects.h"
