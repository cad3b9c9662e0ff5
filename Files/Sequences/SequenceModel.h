// The records a sequence is made of: animation curves with their cached
// polylines, keyframe data, keyframes with their channel maps, keyframe
// stores with their queries (covering keyframe, crossed keyframes), tracks
// with their links and the sample rows of parameter tracks, and the
// evaluation nodes that playback fills and drawing reads. Every record that
// a cache depends on carries a change stamp taken from one 64-bit counter.
#pragma once
#include "Files/Graphics/Graphics.h"
#include "Files/Layers/Layers.h"
#include "Files/World/World.h"
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Sequence;

// ---- Change stamps --------------------------------------------------------------

// The process-wide change counter (1 at start, never reset, 64 bits so that
// it never wraps): its value, the counter then advanced by one.
int64_t SeqChange_Take();

struct SeqStamped {
    int64_t changeStamp, refreshStamp;
    // The struct showing the record to scripts while one lives (it holds
    // the record; the record does not hold it).
    CScriptObject* script = nullptr;
    SeqStamped() : changeStamp(SeqChange_Take()), refreshStamp(changeStamp) {}
    void MarkChanged() { changeStamp = SeqChange_Take(); }
    bool ChangedSince(int64_t stamp) const { return stamp < changeStamp; }
};

// ---- Animation curves ----------------------------------------------------------------

struct CurvePoint : SeqStamped {
    float posx = 0, value = 0, inHandleX = 0, inHandleY = 0, outHandleX = 0, outHandleY = 0;
};

enum : int32_t { CURVE_LINEAR = 0, CURVE_CATMULL_ROM = 1, CURVE_BEZIER = 2 };
// Iterations above this tessellate as this many (the field keeps its value).
constexpr int32_t kCurveMaxIterations = 4096;

struct AnimCurveChannel : SeqStamped {
    std::string name;
    int32_t type = CURVE_LINEAR;   // 1 Catmull-Rom, 2 Bezier, any other value linear
    int32_t iterations = 16;
    std::vector<std::shared_ptr<CurvePoint>> points;   // in stored order
    std::vector<float> sampleX, sampleY;                // the cached polyline
};

struct AnimCurve : SeqStamped {
    int32_t index = -1;   // slot in the curve table; -1 not registered
    std::string name;
    std::vector<std::shared_ptr<AnimCurveChannel>> channels;
    bool fromGameFile = false;
    // Made again from saved bytes: the table keeps it only while a struct
    // shows it, so curves made for states that are read over and over do
    // not pile up in the table.
    bool heldByStruct = false;
};

// Rebuilds the samples by the channel's type.
void AnimCurveChannel_Tessellate(AnimCurveChannel* channel);
// Whether an evaluator must tessellate first: no samples, or a point
// changed after the channel's stamp (looked at once per counter value).
bool AnimCurveChannel_NeedsRebuild(AnimCurveChannel* channel);
// Brings the samples up to date (tessellating when needed).
void AnimCurveChannel_Update(AnimCurveChannel* channel);
// The channel's value at x clamped to [0, 1] (a single sample gives its
// y); false without samples.
bool AnimCurveChannel_Evaluate(AnimCurveChannel* channel, float x, float* value);

// The curve table.
int32_t AnimCurves_Count();
AnimCurve* AnimCurve_Get(int32_t index);
std::shared_ptr<AnimCurve> AnimCurve_GetShared(int32_t index);
// A new empty curve in the first free slot (the table doubles when full).
std::shared_ptr<AnimCurve> AnimCurve_Create();
void AnimCurves_FreeAll();
// The curve leaves its slot of the table; false when no slot held it.
bool AnimCurve_Unregister(AnimCurve* curve);
// The ACRV reader: every slot of the chunk, or nothing with a load error
// naming ACRV and the offset.
bool AnimCurves_Load(const uint8_t* body, uint32_t length, uint8_t* image, size_t imageSize);
void AnimCurves_RegisterChunkReader();
// An embedded curve at the cursor (an unused word, then the channels),
// entered in the curve table when `registered`; the cursor moves past it.
// False with the offset and the reason when it does not fit the file.
bool AnimCurve_LoadEmbedded(const uint8_t* image, uint64_t size, uint64_t* at, bool registered, std::shared_ptr<AnimCurve>* out,
                            uint64_t* failAt, std::string* why);

// ---- Keyframe data --------------------------------------------------------------

// Kinds of keyframe data: the track type whose keyframes hold it, or one of
// these two for a sequence's own stores.
enum : int32_t { KEYDATA_MESSAGE = 100, KEYDATA_MOMENT = 101 };

struct SeqKeyData : SeqStamped {
    int32_t kind = 0;
    int32_t channel = -1;
    // 1 spriteIndex, 7 sequence, 13 imageIndex, 14 objectIndex, 18
    // particleSystemIndex; 2 soundIndex; 17 fontIndex.
    int32_t index = -1;
    int32_t emitterIndex = -1, playbackMode = 0;   // audio
    float value = 0;                               // real, audio effect
    uint32_t colour = 0xFFFFFFFF;                  // colour
    bool boolValue = false;                        // bool
    bool hasText = false;                          // string value, text, moment function name
    std::string text;
    bool wrap = false;                             // text
    int32_t wrapMode = 0, alignment = 0, origin = 0;
    bool curveEmbedded = false;                    // real, colour, audio effect
    int32_t curveIndex = -1;
    std::shared_ptr<AnimCurve> embeddedCurve;
    std::vector<std::shared_ptr<const std::string>> events;   // message events (null: no text)
    RValue method = RValue_Number(-1);                        // moments: the "event" member

    SeqKeyData() = default;
    SeqKeyData(const SeqKeyData&) = delete;
    ~SeqKeyData();
    // The curve the data refers to: the embedded one, else the table's.
    AnimCurve* Curve() const;
    // Constant data: no curve index and no embedded curve.
    bool IsConstant() const { return curveIndex == -1 && !embeddedCurve; }
};

// ---- Keyframes and stores ---------------------------------------------------------

// A new keyframe data record of a kind with its kind's starting values.
std::shared_ptr<SeqKeyData> SeqKeyData_Create(int32_t kind);

struct SeqKeyframe : SeqStamped {
    float frame = 0, length = 0;
    bool stretch = false, disabled = false;
    int32_t kind = -1;                                // the data kind it was made for (-1: read from the file)
    EngineHashMap<SeqKeyData> channels;               // channel -> data (bucket order matters)
    std::vector<std::shared_ptr<SeqKeyData>> owned;   // what the map points at

    SeqKeyframe() { channels.Init(1); }
    // The data of the first used bucket (how single-channel tracks pick
    // their data); null when there is none.
    SeqKeyData* FirstChannel() const { return channels.First(); }
    // Stores data under its channel, replacing what was there.
    void SetChannel(std::shared_ptr<SeqKeyData> data);
    void ClearChannels();
};

class SeqKeyframeStore : public SeqStamped {
public:
    explicit SeqKeyframeStore(int32_t kind) : kind(kind) {}
    const int32_t kind;   // the data kind its keyframes hold
    std::vector<std::shared_ptr<SeqKeyframe>> keys;   // scripts may share a keyframe between lists

    int32_t Count() const { return int32_t(keys.size()); }
    SeqKeyframe* At(int32_t i) const { return i >= 0 && i < Count() ? keys[size_t(i)].get() : nullptr; }
    // Adds a keyframe in position order; false (nothing kept) when one is at
    // that position already. The channel data become the keyframe's.
    bool Add(float position, float length, bool stretch, std::vector<std::unique_ptr<SeqKeyData>> data);
    // The keyframe covering x (endPosition: the sequence's length), or -1.
    int32_t FindIndexAt(float x, float endPosition) const;
    // The keyframe's length as drawing uses it.
    float GetKeyframeLength(int32_t index, float endPosition) const;
    // The keyframes one swept interval overlaps, in crossing order.
    bool GetRange(float from, float to, int32_t* outA, int32_t* outB, float direction, bool atEnds, float endPosition) const;
    // The keyframes a step crossed, cut into at most two ranges.
    bool GetCrossed(int32_t loopMode, float stepReciprocal, float length, float from, float to, float direction,
                    int32_t first[2], int32_t last[2], bool atEnds, bool forceSplit) const;
    // The newest stamp of the store and its keyframes and their data.
    void Refresh();
    bool StoreChangedSince(int64_t stamp);
};

// ---- Tracks ------------------------------------------------------------------------

enum : int32_t {
    TRACK_GRAPHIC = 1, TRACK_AUDIO = 2, TRACK_REAL = 3, TRACK_COLOUR = 4, TRACK_BOOL = 5, TRACK_STRING = 6,
    TRACK_SEQUENCE = 7, TRACK_CLIPMASK = 8, TRACK_CLIPMASK_MASK = 9, TRACK_CLIPMASK_SUBJECT = 10, TRACK_GROUP = 11,
    TRACK_SPRITE_FRAMES = 13, TRACK_INSTANCE = 14, TRACK_TEXT = 17, TRACK_PARTICLE = 18, TRACK_AUDIO_EFFECT = 19,
};

bool SeqTrackType_HasKeyframes(int32_t type);
inline bool SeqTrackType_IsParameter(int32_t type) { return type == 3 || type == 4 || type == 5 || type == 6 || type == 19; }

class SeqTrack : public SeqStamped, public std::enable_shared_from_this<SeqTrack> {
public:
    explicit SeqTrack(int32_t type);
    ~SeqTrack();
    SeqTrack(const SeqTrack&) = delete;

    int32_t id = -1;   // unique per process; in the track-id map while the track lives
    int32_t type;
    std::string name;
    int32_t subType = 0, traits = 0;
    bool isCreationTrack = false;
    std::vector<std::shared_ptr<AnimCurve>> curves;        // owned curves of the entry
    void* parent = nullptr;                                 // the Sequence or SeqTrack listing it
    bool parentIsTrack = false;
    std::vector<std::shared_ptr<SeqTrack>> children;        // list order
    // Links: tag 0 linked track id (with its resolved track cached), tag 1
    // hidden, tag 2 disabled.
    bool hasLink = false, hidden = false, disabled = false;
    int32_t linkId = -1;
    SeqTrack* linkCache = nullptr;
    std::unique_ptr<SeqKeyframeStore> store;                // null for types without keyframes
    // Parameter tracks: interpolation (0 step, 1 linear) and the sample rows.
    int32_t interpolation = 0;
    struct Row {
        bool built = false;
        std::vector<float> x, y;
    };
    std::vector<Row> rows;
    int64_t rowStamp = 0;
    // Audio tracks: the effect bus their audio-effect children fill, made on
    // first need. Audio-effect tracks: their effect, and whether it found no
    // free slot of the bus (it is not offered again). Rooted while held.
    CScriptObject* effectBus = nullptr;
    CScriptObject* effect = nullptr;
    bool effectUnplaced = false;
    void HoldAudio(CScriptObject** slot, CScriptObject* object);

    SeqTrack* GetLinkedParent();
    // The store the track's keyframes come from: the end of its link chain's.
    SeqKeyframeStore* GetRoot();

    // Parameter tracks (12.104): one row's value at a position; the real and
    // colour reads; the integral of row 0.
    bool Sample(int32_t row, float position, float end, float* value);
    // Audio-effect tracks: before the first sample the value is the
    // parameter's default, or ramps from it at 0 when interpolating (not on
    // row 0, the bypass); integer parameters are floored.
    bool SampleEffect(int32_t row, float position, float end, float defaultValue, bool integer, float* value);
    // Brings the rows up to date for a read of row; false for a negative row.
    bool PrepareRow(int32_t row, float end);
    bool EvaluateReal(int32_t row, float position, float end, float* value);
    bool EvaluateColour(float position, float end, uint32_t* colour);
    bool Integrate(float from, float to, float* result);
    void BuildRow(int32_t row, float end);
};

// The track with the given id, or null.
SeqTrack* SeqTrack_FindById(int32_t id);
// The image of the keyframe covering x in a sequence of that length (the
// last keyframe also covers the length itself when it ends there), or -1:
// what drawing and instance tracks show of a sprite's own sequence.
float SpriteFramesTrack_KeyframeImageAt(const SeqTrack* track, float x, float length);
// The frame, possibly fractional, that a sprite-frames track shows at x:
// from the covering keyframe's image towards the next keyframe's, or past
// the last one onward by one per frame of its length; -1 when no keyframe
// covers x or neither holds an image: what a sprite element of a sprite
// with its own sequence shows as it plays.
float SpriteFramesTrack_GetFrameAt(const SeqTrack* track, float x);

// ---- Evaluation nodes ---------------------------------------------------------------

// A text track's effect settings start from these: as a font's, but with a
// black outline.
FontEffectParams SeqNode_TextEffectDefaults();


// A keyframe channel an instance track's node met, with the instance id
// the sequence instance keeps for it under the walk's path (-1: none) and
// that id's last look-up.
struct SeqNodeChannel {
    const SeqKeyframe* key = nullptr;
    const SeqKeyData* data = nullptr;
    int32_t instanceId = -1;
    InstanceIdCache lookup;
};

struct SequenceEvalNode {
    // What every evaluation reads and writes comes first, so a node's walk
    // touches few cache lines.
    SeqTrack* track = nullptr;
    std::weak_ptr<SeqTrack> trackRef;   // the same track, for scripts (it may go while the node stays)
    float lastHeadPosition = -1;
    uint8_t overrideFlags = 0;   // bit 0 x origin, 1 y origin, 2 image speed, 3 image index given
    uint64_t creationMask = 0, setMask = 0;
    float posx = 0, posy = 0, rotation = 0, scalex = 1, scaley = 1;
    float xorigin = 0, yorigin = 0;
    float imageindex = 0, imagespeed = 1, integratedImage = 0;
    int32_t instanceID = -4;                      // instance: the driven instance (-4 none)
    float colourMultiply[4] = {1, 1, 1, 1}, colourAdd[4] = {0, 0, 0, 0};
    float matrix[16] = {};
    SequenceEvalNode* parent = nullptr;
    std::unique_ptr<SequenceEvalNode> firstChild, nextSibling;
    // Instance tracks: the channels met by the last walk, in walk order,
    // found under channelsPath while the instance's entries had the stamp
    // channelsStamp (0: not yet found).
    std::vector<SeqNodeChannel> channels;
    std::vector<const void*> channelsPath;
    uint64_t channelsStamp = 0;
    // The struct showing the node to scripts while one lives; it forgets
    // the node when the node goes.
    CScriptObject* script = nullptr;
    float gain = 1, pitch = 1, falloffRef = 100, falloffMax = 10000, falloffFactor = 1;
    FontEffectParams textEffects = SeqNode_TextEffectDefaults();
    // Kind values.
    int32_t spriteIndex = 0;
    Sequence* sequence = nullptr;
    int32_t sequenceID = -1;
    float frameSizeX = 0, frameSizeY = 0, characterSpacing = 0, lineSpacing = 0, paragraphSpacing = 0;
    int32_t emitterIndex = -1, soundIndex = -1;   // audio: the channel's emitter and voice
    int32_t particleSystemID = -1;                // particle: the system shown
    // A nested sequence's head as evaluation computed it, kept for drawing.
    bool nestedActive = false;
    // The keyframe and data of the nested play, on the walk's path between
    // the track and the nested sequence.
    const void* nestedKey = nullptr;
    const void* nestedData = nullptr;
    float nestedHead = 0, nestedPreviousHead = 0, nestedDirection = 1;

    SequenceEvalNode() = default;
    SequenceEvalNode(const SequenceEvalNode&) = delete;
    // Siblings go one after another, not one inside another's destructor.
    ~SequenceEvalNode();
};

// The struct showing the node, when one lives, lets go of it.
void SeqNode_Forget(SequenceEvalNode* node);

// Parameter ids (a parameter track's subType); 0 for an unknown name.
int32_t SeqParameter_IdOfName(const char* name);

// ---- Matrices (row vectors; in A x B, A applies first) -----------------------------------

void SeqMatrix_Identity(float m[16]);
void SeqMatrix_Multiply(float out[16], const float a[16], const float b[16]);
// m becomes m x move(-ox, -oy) x scale x rotation x move(px, py).
void EvalNode_ComposeMatrix(float m[16], float px, float py, float sx, float sy, float degrees, float ox, float oy);
