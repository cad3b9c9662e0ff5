// The library's source layer: an OpenAL 1.1-style interface over sources and
// buffers with integer names, the one audio context, the output and capture
// device base, sample formats and layouts, sample blocks, and the mixer that
// resamples and pans the playing sources into the device's blocks.
#pragma once
#include "QVAL/src/Effects.h"
#include "QVAL/src/QVAL.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class MixerBus;
class BufferQueue;

// ---- enumerations ----
enum : uint32_t {
    AL_NO_ERROR = 0,
    AL_SOURCE_RELATIVE = 0x0202,
    AL_CONE_INNER_ANGLE = 0x1001,
    AL_CONE_OUTER_ANGLE = 0x1002,
    AL_PITCH = 0x1003,
    AL_POSITION = 0x1004,
    AL_DIRECTION = 0x1005,
    AL_VELOCITY = 0x1006,
    AL_LOOPING = 0x1007,
    AL_BUFFER = 0x1009,
    AL_GAIN = 0x100A,
    AL_MIN_GAIN = 0x100D,
    AL_MAX_GAIN = 0x100E,
    AL_ORIENTATION = 0x100F,
    AL_SOURCE_STATE = 0x1010,
    AL_INITIAL = 0x1011,
    AL_PLAYING = 0x1012,
    AL_PAUSED = 0x1013,
    AL_STOPPED = 0x1014,
    AL_BUFFERS_QUEUED = 0x1015,
    AL_BUFFERS_PROCESSED = 0x1016,
    AL_BUFFER_LOOP_START = 0x1018,
    AL_BUFFER_LOOP_END = 0x1019,
    // A streamed source whose queue ran dry before its stream ended. It waits for BufferNewData to
    // start it again or stop it.
    AL_PENDING = 0x101A,
    // A source fading out: Mixer_AdvanceSources stops it once its gain has reached 0.
    AL_STOPPING = 0x101B,
    AL_PENDING_STATE = 0x101C,
    AL_REFERENCE_DISTANCE = 0x1020,
    AL_ROLLOFF_FACTOR = 0x1021,
    AL_CONE_OUTER_GAIN = 0x1022,
    AL_MAX_DISTANCE = 0x1023,
    AL_SEC_OFFSET = 0x1024,
    AL_SAMPLE_OFFSET = 0x1025,
    AL_BYTE_OFFSET = 0x1026,
    AL_SOURCE_TYPE = 0x1027,
    AL_STATIC = 0x1028,
    AL_STREAMING = 0x1029,
    AL_UNDETERMINED = 0x1030,
    AL_SOURCE_BUS = 0x102A,
    AL_SOURCE_BUFFER_QUEUE = 0x102B,
    AL_SOURCE_MASTER = 0x102C,
    AL_SOURCE_NOTIFY_PROCESSED = 0x102D,
    AL_DOPPLER_FACTOR = 0xC000,
    AL_DISTANCE_MODEL = 0xD000,
    AL_INVERSE_DISTANCE = 0xD001,
    AL_INVERSE_DISTANCE_CLAMPED = 0xD002,
    AL_LINEAR_DISTANCE = 0xD003,
    AL_LINEAR_DISTANCE_CLAMPED = 0xD004,
    AL_EXPONENT_DISTANCE = 0xD005,
    AL_EXPONENT_DISTANCE_CLAMPED = 0xD006,
    AL_INVERSE_DISTANCE_FADE = 0xD007,
    AL_EXPONENT_DISTANCE_FADE = 0xD008,
    AL_SOURCE_NO_SPATIALISE = 0xE000,
    AL_INVALID_NAME = 0xA001,
    AL_INVALID_ENUM = 0xA002,
    AL_INVALID_VALUE = 0xA003,
    AL_INVALID_OPERATION = 0xA004,
    AL_OUT_OF_MEMORY = 0xA005,
    // The same number as AL_DIRECTION. Codes are unique within the AL or the ALC group but not
    // across both, so the two cannot be cases of one switch.
    ALC_DEVICE_SPECIFIER = 0x1005,
    ALC_CAPTURE_DEVICE_SPECIFIER = 0x310,
    ALC_CAPTURE_SAMPLES = 0x312,
};

// Sample format codes.
enum : uint32_t {
    // Of these, the mixer can play mono and stereo sources with 1, 2 or 4 bytes per sample. A
    // source in another format is logged and left out of the block.
    AL_FORMAT_MONO8 = 0x1100,
    AL_FORMAT_MONO16 = 0x1101,
    AL_FORMAT_STEREO8 = 0x1102,
    AL_FORMAT_STEREO16 = 0x1103,
    AL_FORMAT_MONO_FLOAT32 = 0x10010,
    AL_FORMAT_STEREO_FLOAT32 = 0x10011,
    AL_FORMAT_MONO_DOUBLE = 0x10012,
    AL_FORMAT_STEREO_DOUBLE = 0x10013,
    AL_FORMAT_QUAD8 = 0x1204,
    AL_FORMAT_QUAD16 = 0x1205,
    AL_FORMAT_QUAD32 = 0x1206,
    AL_FORMAT_51CHN8 = 0x120A,
    AL_FORMAT_51CHN16 = 0x120B,
    AL_FORMAT_51CHN32 = 0x120C,
    AL_FORMAT_61CHN8 = 0x120D,
    AL_FORMAT_61CHN16 = 0x120E,
    AL_FORMAT_61CHN32 = 0x120F,
    AL_FORMAT_71CHN8 = 0x1210,
    AL_FORMAT_71CHN16 = 0x1211,
    AL_FORMAT_71CHN32 = 0x1212,
};
int Format_Channels(uint32_t format);
int Format_BytesPerSample(uint32_t format);

// Channel ids: indexes of every per-channel array.
enum : int {
    // Not the same as an output position: a device's channelOrder gives the id of the speaker at
    // each position. The highest id is 8, hence the arrays of nine.
    kChannelFrontLeft = 0,
    kChannelFrontRight = 1,
    kChannelFrontCenter = 2,
    kChannelLowFrequency = 3,
    kChannelBackLeft = 4,
    kChannelBackRight = 5,
    kChannelBackCenter = 6,
    kChannelSideLeft = 7,
    kChannelSideRight = 8,
};

// Pairs {frame offset in the block, frame position in the stream}.
using PositionTable = std::vector<std::pair<uint64_t, uint64_t>>;

// The mixer follows queueNext from one buffer to the next. There is one such link per buffer, so a
// buffer can have just one successor at a time, whichever source plays it.
struct ALbuffer {
    ALbuffer* next = nullptr;
    ALbuffer* prev = nullptr;
    ALbuffer* queueNext = nullptr;
    ALbuffer* queuePrev = nullptr;
    // Has to stay valid as long as a source may play the buffer, since the mixer reads it in
    // place. It needs no alignment: wider samples are copied out byte by byte.
    const uint8_t* data = nullptr;    // the caller's memory, not copied
    uint32_t size = 0;
    uint32_t format = 0;
    int32_t frequency = 0;
    uint32_t loopStart = 0;
    // The first frame after the loop, so a loop from 100 to 500 plays frame 499 and then 100. If
    // it is not above loopStart there is no loop, even on a source with looping set.
    uint32_t loopEnd = 0;
    // In frames: the mixer compares it with a frame position and multiplies by the channel count
    // when it reads samples.
    uint32_t length = 0;
    uint8_t ownsData = 0;
    uint32_t id = 0;
    char* name = nullptr;
    const PositionTable* positionTable = nullptr;
};

struct ALsourceGains {
    // Read by the mixer at the output position, not at the channel id; Mixer_ApplyGains multiplies
    // each by Mixer_ChannelWeight.
    float gains[9] = {};
    float pitch = 0;
};

struct ALsource {
    ALbuffer* queueHead = nullptr;
    ALbuffer* queueTail = nullptr;
    BufferQueue* stream = nullptr;
    int32_t queuedCount = 0;
    // Raised by one for each buffer the position has passed, just before SourceUnqueueProcessed is
    // called.
    int32_t processedCount = 0;
    uint8_t notifyProcessed = 0;
    // A source is mixed for a device when this shares a bit with the device's outputMask. Both
    // default to 1, the main output.
    uint32_t listenerMask = 1;
    uint32_t id = 0;
    uint32_t state = AL_INITIAL;
    uint32_t pendingState = 0;
    // Nonzero until the first block that mixes the source, which then applies its gains without a
    // ramp.
    uint8_t justStarted = 0;
    uint8_t noSpatialise = 0;
    // The gains the last block ended on, from which the next block ramps when smoothing is on.
    ALsourceGains lastGains;
    // Nanoseconds on the same clock as MixerClock::lastMixTime. Their difference places the start
    // inside a block, but just while sampleOffset is 0.
    int64_t startTime = 0;
    // The output frames the source really played in its last block when it began partway through;
    // 0 stands for the whole block.
    int32_t startFrames = 0;
    float pitch = 1.0f;
    // Follows targetGain once a block has been mixed, so it tells what has been output and not
    // what was asked for.
    float gain = 1.0f;
    float targetGain = 1.0f;
    float coneOuterGain = 0.0f;
    float minGain = 0.0f;
    float maxGain = 1.0f;
    float coneInnerAngle = 360.0f;
    float coneOuterAngle = 360.0f;
    float referenceDistance = 1.0f;
    float maxDistance = 3.4028235e38f;
    float rolloffFactor = 1.0f;
    float position[3] = {};
    float velocity[3] = {};
    float direction[3] = {};
    uint8_t sourceRelative = 0;
    uint8_t looping = 0;
    uint32_t distanceModel = AL_INVERSE_DISTANCE_CLAMPED;
    uint32_t sampleOffset = 0;
    // In 1/16384 frames, 0 to 16383: sampleOffset 10 with a fraction of 8192 is position 10.5. The
    // two belong together, so a change of one alone moves the position by up to a frame.
    uint32_t offsetFraction = 0;
    float dopplerFactor = 1.0f;
    ALbuffer* currentBuffer = nullptr;
    // AL_STREAMING is the type that goes on to the next queued buffer when Mixer_AdvanceSources
    // passes the end of one; any other type is stopped there.
    uint32_t sourceType = AL_UNDETERMINED;
    // Written by each mix and read again by the advance that follows. While it is 0 the step is 0
    // and the source does not move.
    float pitchRatio = 0.0f;
    // Null until it is set; the first mix then puts the source on the main bus.
    MixerBus* bus = nullptr;
    ALsource* master = nullptr;
    std::unordered_set<ALsource*> slaves;
    ALsource* freeNext = nullptr;     // the context's list of recycled sources
};

// ---- devices ----
struct ALCdevice_struct {
    ALCdevice_struct();
    // Virtual because devices are handled through this base, and the derived ones have a thread,
    // ring or block to release.
    virtual ~ALCdevice_struct() = default;
    virtual void SetChannelOrder();
    virtual void Open(const char* name) { (void)name; }
    virtual void Close() {}
    virtual void Reset() {}
    virtual void Start() {}
    virtual void Stop() {}
    virtual void Reserved1() {}
    virtual void Reserved2() {}
    // The capture calls do nothing here, as do Open, Start and Stop, so an output or a capture
    // device overrides just the half it needs.
    virtual void OpenCapture(int sampleRate, int bufferBytes) { (void)sampleRate, (void)bufferBytes; }
    virtual void CloseCapture() {}
    virtual void StartCapture() {}
    virtual void StopCapture() {}
    virtual int ReadCapture(void* buffer, int samples) { (void)buffer, (void)samples; return 0; }
    virtual int CaptureAvailable() { return 0; }

    uint32_t format = AL_FORMAT_STEREO16;
    uint32_t sampleRate = 48000;
    uint32_t updateSize = 1600;
    uint32_t updateCount = 1;
    // Tested in two ways: sources are matched by shared bits, but the path through the buses and
    // the mix clock need exactly 1. A mask of 3 would take the direct path.
    uint32_t outputMask = 1;
    // Has to agree with the channel count of format: a block is written with this count, while
    // silence is sized from format.
    uint32_t outputChannels = 2;
    // Output position to channel id, for the first outputChannels entries.
    int32_t channelOrder[9] = {};
    float panning[512][9] = {};
    // A one-time request: the next Mixer_CatchUp moves the sources by the frames due and clears
    // it.
    uint8_t catchUp = 0;
    // While the layout is built: the panning speakers' angles (radians).
    float speakerAngles[9] = {};
    int32_t pannedSpeakers = 0;
};

// The silent device: mixes 1600-frame blocks by the clock and discards them.
struct ALCdevice_null : ALCdevice_struct {
    ~ALCdevice_null() override;
    void Start() override;
    void Stop() override;

    HostThread thread;
    uint8_t* blockBuffer = nullptr;
};

struct AudioContext {
    uint32_t lastError = 0;
    float listenerPosition[3] = {0, 0, 0};
    float listenerVelocity[3] = {0, 0, 0};
    float listenerUp[3] = {0, 1, 0};
    float listenerAt[3] = {0, 0, -1};
    float listenerGain = 1.0f;
    float dopplerFactor = 1.0f;
    float dopplerVelocity = 1.0f;
    float speedOfSound = 343.3f;
    uint32_t playMask = 1;
    // Guards the source lists and the sources' state. Lock order: the mixer's lock, then this one,
    // then the end-of-playback tracker's.
    HostMutex sourceLock;
    std::vector<ALsource*> allSources;             // creation order
    // The sources the mixer walks. Mixer_AdvanceSources walks allSources instead, because stopping
    // a source changes this set and would upset a loop over it.
    std::unordered_set<ALsource*> activeSources;
    // Stops append here under sourceLock; Mixer_AdvanceSources hands the ids on and empties the
    // list before it releases the lock.
    std::vector<uint32_t> stoppedIds;
    std::unordered_map<uint32_t, std::deque<uint32_t>> processedIds;
    ALbuffer* buffersHead = nullptr;
    ALbuffer* buffersTail = nullptr;
    std::unordered_map<uint32_t, ALbuffer*> bufferById;
    uint32_t nextBufferId = 1;
    uint32_t nextSourceId = 1;
    ALsource* freeSources = nullptr;               // newest first
    uint32_t distanceModel = AL_INVERSE_DISTANCE_CLAMPED;
    ALCdevice_struct* device = nullptr;
};

AudioContext* Context_Create(ALCdevice_struct* device);
void Context_Destroy(AudioContext* context);
bool Context_MakeCurrent(AudioContext* context);
// May be null; the mixer then writes silence and Mixer_AdvanceSources does nothing.
AudioContext* Context_GetCurrent();
ALCdevice_struct* Context_GetDevice(AudioContext* context);
void Context_SetDevice(AudioContext* context, ALCdevice_struct* device);
void Context_SetPlayMask(uint32_t mask);
// With the source lock held.
void Context_StopSource(AudioContext* context, ALsource* source);

// Opens the default output (SDL) and falls back to the silent device.
ALCdevice_struct* Device_OpenOutput();
void Device_InitPanning(ALCdevice_struct* device);
// The current device's format, zeros without a context or device.
DeviceInfo Device_GetCurrentInfo();
bool qvalcCloseDevice(ALCdevice_struct* device);
void qvalcGetIntegerv(ALCdevice_struct* device, uint32_t parameter, int size, int* out);
const char* qvalcGetString(ALCdevice_struct* device, uint32_t parameter);
ALCdevice_struct* qvalcCaptureOpenDevice(const char* name);
void qvalcCaptureStart(ALCdevice_struct* device);
void qvalcCaptureSamples(ALCdevice_struct* device, void* buffer, int samples);
bool qvalcCaptureCloseDevice(ALCdevice_struct* device);

// ---- sources and buffers ----
uint32_t qvalGetError();
// Records an error code in the library-wide word (and the current context's).
void qvalSetError(uint32_t code);
const char* qvalErrorString(uint32_t code);
void qvalGenSources(int count, uint32_t* ids);
void qvalDeleteSources(int count, const uint32_t* ids);
void qvalSourcePlay(uint32_t id);
void qvalSourcePlayv(int count, const uint32_t* ids);
void qvalSourcePause(uint32_t id);
void qvalSourcePausev(int count, const uint32_t* ids);
void qvalSourceStop(uint32_t id);
void qvalSourceStopv(int count, const uint32_t* ids);
void qvalSourceStopFade(uint32_t id, uint8_t* stopped);
void qvalSourceStopFadev(int count, const uint32_t* ids, uint8_t* stopped);
void qvalSourceFlush(uint32_t id);
void qvalSourcei(uint32_t id, uint32_t param, uint32_t value);
void qvalSourcef(uint32_t id, uint32_t param, float value);
void qvalSource3f(uint32_t id, uint32_t param, float x, float y, float z);
void qvalSourced(uint32_t id, uint32_t param, double seconds);
void qvalSourcep(uint32_t id, uint32_t param, void* pointer);
void qvalSourceSetListenerMask(uint32_t id, uint32_t mask);
void qvalGetSourcef(uint32_t id, uint32_t param, float* out);
void qvalGetSourcei(uint32_t id, uint32_t param, int32_t* out);
void qvalSourceQueueBuffers(uint32_t id, int count, const uint32_t* bufferIds);
void qvalDistanceModel(uint32_t model);
void qvalGenBuffers(int count, uint32_t* ids);
void qvalDeleteBuffers(int count, const uint32_t* ids);
void qvalBufferData(uint32_t id, uint32_t format, const void* data, int32_t size, int32_t frequency);
void qvalBufferSetName(uint32_t id, const char* name);
void qvalBufferSetOwned(uint32_t id);
bool qvalIsBuffer(uint32_t id);
void qvalListener3f(uint32_t param, float x, float y, float z);
void qvalListenerf(uint32_t param, float value);
void qvalListenerfv(uint32_t param, const float* values);

// Found under the source lock by the caller; null when no source has the id.
ALsource* Source_Find(AudioContext* context, uint32_t id);
ALbuffer* Buffer_Find(AudioContext* context, uint32_t id);
void BufferSetLoopStart(ALbuffer* buffer, double seconds);
void BufferSetLoopEnd(ALbuffer* buffer, double seconds);
// Called with the source lock held, after currentBuffer has moved on and processedCount was
// raised, so the buffer now playing is not among the processed ones.
void SourceUnqueueProcessed(AudioContext* context, ALsource* source);
void SourceDetachQueue(ALsource* source);
void SourceEnterPending(AudioContext* context, ALsource* source);
void SourceLeavePending(AudioContext* context, ALsource* source);
float SourceGetSecOffset(ALsource* source);
// Hands a streamed source its filled blocks and starts or stops a waiting one.
void BufferNewData(AudioContext* context, ALsource* source);
// Hands the stopped source ids on (end-of-playback tracking) and empties the list.
void EndOfPlayback_AddStopped(std::vector<uint32_t>& stoppedIds);

// ---- spatialisation ----
int PanIndexFromDirection(float a, float b);
void Vec3Normalize(float* v);
void SourceComputeGains(ALsource* source, AudioContext* context, ALCdevice_struct* device, float gain,
                        ALsourceGains* out, bool pan);

// ---- mixing ----
// The end of the last block mixed for the main output: the device thread
// writes it after each block; the first tick only fills it in while it is
// still 0. No other state is handed over through it.
struct MixerClock {
    // 0 means that no time is known yet: the mixer then ignores start times and begins new sources
    // at the block's first frame.
    std::atomic<int64_t> lastMixTime{0};
};
MixerClock& Mixer_Clock();
void Mixer_MixBlock(ALCdevice_struct* device, void* output, int frames, bool smooth);
void Mixer_AdvanceSources(ALCdevice_struct* device, int frames);
void Mixer_CatchUp(ALCdevice_struct* device, int frames);
float Mixer_ChannelWeight(const ALCdevice_struct* device, int sourceChannels, int outputChannels, int sourceChannel,
                          int outputPosition);
// The gains are indexed by output position and firstFrame offsets the output alone. rampLength may
// exceed frames: the run then ends partway along the ramp.
void Mixer_ApplyGains(const ALCdevice_struct* device, int sourceChannels, const float* source, int outputChannels,
                      float* output, const float* startGains, const float* targetGains, int rampLength,
                      int firstFrame, int frames);

// ---- sample blocks ----
class SampleBlock {
public:
    // The memory stays the caller's: the class has no destructor that frees it, and a copied block
    // would share it.
    void Construct(uint8_t* data, uint64_t capacity, int32_t bufferId);
    void SetFormat(int32_t sampleRate, int32_t channels, int32_t bytesPerSample);
    // Relies on m_used staying within m_capacity, since the unsigned difference would wrap to a
    // huge value. With 4096 bytes and 1024 used, 3072 are free.
    uint64_t FreeBytes() const { return m_capacity - m_used; }
    uint64_t UsedBytes() const { return m_used; }
    uint8_t* WritePointer() { return m_data + m_used; }
    // The second half of a write: fill at WritePointer, then advance by the same count. There is
    // no check here, so the caller limits bytes to FreeBytes first.
    void Advance(uint64_t bytes) { m_used += bytes; }
    void AddMarker(uint64_t first, uint64_t second) { m_markers.emplace_back(first, second); }
    // Makes the block ready to be filled again; the memory, buffer id and format are kept. The old
    // bytes are not cleared.
    void Reset()
    {
        m_used = 0;
        m_markers.clear();
    }
    uint8_t* Data() const { return m_data; }
    uint64_t Capacity() const { return m_capacity; }
    int32_t BufferId() const { return m_bufferId; }
    int32_t SampleRate() const { return m_sampleRate; }
    int32_t Format() const { return m_format; }
    // A reference to the live table: later AddMarker and Reset calls show through it, and it is
    // valid as long as the block is.
    const PositionTable& Markers() const { return m_markers; }

private:
    uint8_t* m_data = nullptr;
    uint64_t m_capacity = 0;
    uint64_t m_used = 0;
    PositionTable m_markers;
    int32_t m_bufferId = 0;
    int32_t m_sampleRate = 0;
    // -1 matches none of the format codes, which marks a block whose format has not been set.
    int32_t m_format = -1;
};

// Parses a RIFF/WAVE image of 8- or 16-bit PCM (mono or stereo) and makes a
// buffer over its data (not copied). 0 on failure.
uint32_t Buffer_CreateFromWavImage(const uint8_t* bytes, uint64_t size);
