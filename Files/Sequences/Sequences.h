// Sequences: the timeline assets of the game file and the instances that play
// them on room layers. A sequence and an instance are script structs (object
// kinds 8 and 9) that the collector keeps through the root set while their
// tables hold them. This build keeps of a sequence what the layer code and
// the sprites ask of it: its name, length, playback settings, event methods,
// its message-event keyframes with their messages, and its tracks with their
// keyframes' times (the sprite-frames tracks also with their image indices).
// Other keyframe data, event functions, moments and the evaluation of tracks
// are not read.
#pragma once
#include "Files/Layers/Layers.h"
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

enum : int32_t {
    SEQUENCE_TRACK_SPRITE_FRAMES = 13,
};

// A track of a sequence: its type (1 graphic ... 13 sprite frames ... 19
// audio effect), its name, its keyframes' times in ascending position (no
// two at one position) with their stretch flags, and its child tracks. A
// sprite-frames track also keeps each keyframe's image index (none for a
// keyframe without channel records).
struct SequenceTrack {
    int32_t type = 0;
    std::string name;
    int32_t subType = 0, traits = 0;
    bool isCreationTrack = false;
    std::vector<SequenceKeyTime> keys;
    std::vector<bool> stretch;
    std::vector<std::optional<int32_t>> images;   // sprite-frames tracks: one per keyframe
    std::vector<std::unique_ptr<SequenceTrack>> children;   // in reverse stored order
};

// Whether keyframes of the track type are stored (clip-mask and group tracks
// have none).
bool SequenceTrack_HasKeyframes(int32_t type);
// Adds a keyframe in position order (with its image index on a sprite-frames
// track). A second keyframe at a position already used is refused, and so is
// one at no position (NaN), which no head position can ever reach: false.
bool SequenceTrack_AddKey(SequenceTrack* track, float position, float length, bool stretch,
                          std::optional<int32_t> image = std::nullopt);

// A message-event keyframe: its place on the timeline (the length is 0 for
// keyframes read from the file) and the messages it broadcasts. A message
// may be absent (null: a null text in the file); keyframes read from one
// file share the text of each string they name.
struct SequenceMessageKey {
    float position = 0, length = 0;
    bool stretch = false;
    std::vector<std::shared_ptr<const std::string>> messages;
};

class Sequence : public CScriptObject {
public:
    Sequence();
    ~Sequence() override;
    void Free(bool keepSmallMap) override;
    void ThreadFree(bool keepSmallMap, GCFreeBatch* batch) override;

    int32_t index = 0;             // slot in the sequence table
    std::string name;
    int32_t loopmode = 0;          // 0 stop at the ends, 1 loop, 2 ping-pong
    float   playbackSpeed = 30;
    int32_t playbackSpeedType = 0;
    float   length = 0;            // in frames
    float   xorigin = 0, yorigin = 0;
    float   volume = 1;
    bool    fromGameFile = false;
    // In ascending position, no two at one position.
    std::vector<SequenceMessageKey> messageEvents;
    std::vector<std::unique_ptr<SequenceTrack>> tracks;     // in reverse stored order: the first is the last stored
};
// Adds a message-event keyframe by the rule of SequenceTrack_AddKey.
bool Sequence_AddMessageKey(Sequence* sequence, SequenceMessageKey key);

class SequenceInstance : public CScriptObject {
public:
    SequenceInstance();
    void Free(bool keepSmallMap) override;
    void ThreadFree(bool keepSmallMap, GCFreeBatch* batch) override;

    int32_t           id = -1;     // slot in the instance table
    SequencePlayState play;
};

// The sequence table: slot i holds the sequence of index i (null: empty).
int32_t   Sequences_Count();
Sequence* Sequence_Get(int32_t index);
// A sequence argument: a sequence struct gives itself, a text the sequence of
// that name, anything else is read as a sequence reference (an index outside
// the table raises the invalid-reference error). Null when it names none.
Sequence* Sequence_FromValue(const RValue* value);

// The instance table.
SequenceInstance* SequenceInstance_Create();
SequenceInstance* SequenceInstance_Get(int32_t id);
void SequenceInstance_Pause(SequenceInstance* instance);
void SequenceInstance_Play(SequenceInstance* instance);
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

// The module record: its start gives the layer code the sequence operations;
// a game's end drops the instances left; its shutdown the sequences too.
const ModuleRecord& Sequences_Module();

// The effect and layer-effect built-ins (fx_create, fx_*, layer_*_fx).
void Fx_InitFunctions();
