// Sound assets: the game's registered sounds, buffer sounds made from raw
// samples and streamed sounds; their preparation into source-layer buffers
// and the asset queries.
#include "QVAL/src/Engine.h"
#include "QVAL/src/LibraryState.h"
#include "QVAL/src/Streams.h"

#include <cstring>

namespace {

// Slot numbers come from caller ids, so a negative one is refused before the cast to size_t could
// turn it into a huge index. A slot that was emptied also gives null, so callers need only one
// test.
SoundAsset* slotOf(std::vector<SoundAsset*>& table, int32_t slot)
{
    if (slot < 0 || size_t(slot) >= table.size()) return nullptr;
    return table[size_t(slot)];
}

// The first empty slot of a table, or a new one at its end.
int32_t takeSlot(std::vector<SoundAsset*>& table, SoundAsset* record)
{
    // Entries are never shifted, because an id is a base plus its slot. With slots {A, null, C}
    // the new record takes slot 1, which means the id of a freed sound can come back for a later
    // one.
    for (size_t i = 0; i < table.size(); ++i) {
        if (!table[i]) {
            table[i] = record;
            return int32_t(i);
        }
    }
    table.push_back(record);
    return int32_t(table.size() - 1);
}

// Types 1 to 100 play from a file and are skipped by Prepare; 102 stays compressed in memory; 103
// is decoded when prepared; 104 is left out of the count and the list but can still be looked up.
// Other numbers, 101 among them, set no flag.
void setFlagsFromType(SoundAsset* a, int32_t type)
{
    if (type >= 1 && type <= 100) a->streamed = a->compressed = 1;
    else if (type == 102) a->compressed = 1;
    else if (type == 103) a->decodeOnLoad = 1;
    else if (type == 104) a->excluded = 1;
}

// Voices refer to their sound by id, so this has to run while the id still resolves, before the
// asset is destroyed and its slot given to another sound.
void stopVoicesOf(int32_t id)
{
    for (AudioNoise* v : Engine().voices)
        if (v->assetId == id) Audio_StopSoundNoise(v, true);
}
} // namespace

// The unsigned cast makes one comparison cover both ends: an id one below the base becomes
// 4294967295 and fails, just as base + 100000 does.
bool Audio_IsQueueId(int32_t id) { return uint32_t(id - QVAL_QUEUE_BASE) < 100000u; }

SoundAsset* Audio_FindAsset(int32_t id)
{
    if (id < 0) return nullptr;
    EngineState& e = Engine();
    // An id is a table number times 100000 plus a slot: 300007 is slot 7 of the streams, and 42 is
    // slot 42 of the game's own assets.
    const int32_t slot = id % 100000;
    switch (id / 100000) {
    case 1: return slotOf(e.bufferSounds, slot);
    case 2: return slotOf(e.queues, slot);
    case 3: return slotOf(e.streams, slot);
    default: return slotOf(e.assets, slot);
    }
}

// Frees the record and its buffer but leaves the table entry alone; the caller must clear the
// slot, or later lookups return a dangling pointer.
void SoundAsset_Destroy(SoundAsset* asset)
{
    if (!asset) return;
    FreeALBuffer(asset);
    asset->queueVoice = nullptr;
    GainRamp_Cancel(&asset->gain);
    delete asset;
}

void FreeALBuffer(SoundAsset* asset)
{
    // Both 0 (no buffer yet) and -1 (already deleted) mean there is nothing to free, so a second
    // call does no harm.
    if (asset->buffer > 0 && qvalIsBuffer(uint32_t(asset->buffer))) {
        const uint32_t b = uint32_t(asset->buffer);
        qvalDeleteBuffers(1, &b);
        QVAL_AL_CHECK("Deleting buffer");
        asset->buffer = -1;
    }
}

uint32_t DecodeMemoryStream(SoundAsset* asset)
{
    QVAL_Log(4, "Decoding %s...\n", asset->name.c_str());
    uint32_t buffer = 0;
    qvalGenBuffers(1, &buffer);
    QVAL_AL_CHECK("Generating buffer");
    DecodedSound decoded;
    // On a failed decode the buffer just generated is deleted again, and the 0 returned is what
    // Prepare stores as "no buffer".
    if (!DecodeVorbisMemory(asset->compressedData, asset->compressedLength, &decoded)) {
        qvalDeleteBuffers(1, &buffer);
        return 0;
    }
    qvalBufferData(buffer, decoded.format, decoded.samples, int32_t(decoded.bytes), decoded.rate);
    QVAL_AL_CHECK("Buffering data");
    // The buffer holds the decoded samples from here on and frees them with itself.
    qvalBufferSetOwned(buffer);
    QVAL_AL_CHECK("Flagging buffer");
    return buffer;
}

// Turns the raw image given to QVAL_AudioSetData into something playable. The image is a 4-byte
// length followed by that many bytes. Streamed assets and those without data are left as they are.
void Prepare(SoundAsset* asset)
{
    if (!asset || !asset->data || asset->streamed) return;
    uint32_t length = 0;
    // The size test comes first, so memcpy never reads a short image and the subtraction cannot
    // wrap. With 104 bytes available a stored length of 100 passes and 101 is refused.
    const bool fits = asset->dataAvailable >= 4 && (std::memcpy(&length, asset->data, 4), true) &&
                      uint64_t(length) <= asset->dataAvailable - 4;
    const uint8_t* bytes = asset->data + 4;
    if (!fits) {
        QVAL_Log(2, "Error: Failed to create AL buffer from file image\n");
        return;
    }
    // Compressed data is not copied: the asset keeps a pointer into the image, which must stay in
    // memory as long as the asset uses it. Only decodeOnLoad makes a buffer here.
    if (asset->decodeOnLoad || asset->compressed) {
        asset->compressedData = bytes;
        asset->compressedLength = int32_t(std::min<uint32_t>(length, 0x7FFFFFFF));
        if (asset->decodeOnLoad) asset->buffer = int32_t(DecodeMemoryStream(asset));
        return;
    }
    const uint32_t buffer = Buffer_CreateFromWavImage(bytes, length);
    if (QVAL_AL_CHECK("Creating buffer from image") != 0 || buffer == 0) {
        QVAL_Log(2, "Error: Failed to create AL buffer from file image\n");
        return;
    }
    asset->buffer = int32_t(buffer);
}

// Compressed sounds in memory need Prepare first, since it sets compressedData. Uncompressed
// sounds in memory return unchanged and keep the values they were created with.
void SoundAsset_ReadInfo(SoundAsset* asset)
{
    AudioStreamInfo info;
    if (asset->streamed) {
        if (asset->compressed) ReadVorbisFileInfo(asset->streamPath.c_str(), &info);
        else ReadWavFileInfo(asset->streamPath.c_str(), &info);
    } else if (asset->compressed && asset->compressedData) {
        ReadVorbisMemoryInfo(asset->compressedData, asset->compressedLength, &info);
    } else {
        return;
    }
    // Each value is taken over only when it is plausible, so a header that gives none leaves the
    // earlier one, such as the single channel QVAL_StreamCreate starts with.
    if (info.duration >= 0) asset->duration = info.duration;
    if (info.sampleRate > 0) asset->sampleRate = info.sampleRate;
    if (info.channels > 0) asset->channels = info.channels;
}

// Only the game's registered sounds are prepared; an unknown group does nothing.
void Audio_PrepareGroupAssets(int32_t groupId)
{
    EngineState& e = Engine();
    if (!e.groups.Find(groupId)) return;
    for (SoundAsset* a : e.assets)
        if (a && a->groupId == groupId) Prepare(a);
}

// Walks the active voices and resolves each one's asset. A voice whose asset no longer exists
// belongs to no group and does not count.
bool Audio_GroupHasNoVoices(int32_t groupId)
{
    for (AudioNoise* v : Engine().voices) {
        if (!v->active) continue;
        SoundAsset* a = Audio_FindAsset(v->assetId);
        if (a && a->groupId == groupId) return false;
    }
    return true;
}

// ---- the asset calls ----
int QVAL_AudioAssetCreate(const AudioSoundDescription* d, int32_t* index)
{
    if (!d || !index) return Qval_Missing();
    EngineState& e = Engine();
    auto* a = new SoundAsset;
    a->name = d->name ? d->name : "";
    if (d->streamPath) a->streamPath = d->streamPath;
    GainRamp_Init(&a->gain, 1.0f);
    // The ramp is initialised at full gain before the registered gain is set on it.
    GainRamp_Set(&a->gain, d->gain, 0);
    a->groupIndex = d->groupIndex;
    a->buffer = 0;
    a->duration = double(d->duration);
    a->groupId = d->groupId;
    setFlagsFromType(a, d->type);
    int32_t slot = -1;
    for (size_t i = 0; i < e.assets.size(); ++i) {
        if (!e.assets[i]) {
            slot = int32_t(i);
            break;
        }
    }
    if (slot >= 0) {
        // assets and assetNames run in parallel under the same index. A slot without a record but
        // still with a name counts as taken, and the new asset is thrown away.
        if (!e.assetNames[size_t(slot)].empty()) {
            SoundAsset_Destroy(a);
            return QVAL_SetLastError(QVAL_FAILED, "Audio index already contains asset data\n");
        }
        e.assets[size_t(slot)] = a;
        e.assetNames[size_t(slot)] = a->name;
    } else {
        e.assets.push_back(a);
        e.assetNames.push_back(a->name);
        slot = int32_t(e.assets.size() - 1);
    }
    e.assetIndex.emplace(a->name, slot);
    if (AudioGroup* g = e.groups.Find(a->groupId)) g->AddAsset(a);
    if (!a->streamPath.empty()) FileSystem_RegisterPath(a->streamPath.c_str());
    *index = slot;
    return QVAL_OK;
}

// Finds the sound by its group and its index within that group, not by asset id. The old buffer
// goes first because it was made from the previous data; null data just detaches the sound. A new
// buffer is not made until Prepare runs.
int QVAL_AudioSetData(int32_t groupId, int32_t groupIndex, const void* data, uint64_t available)
{
    for (SoundAsset* a : Engine().assets) {
        if (a && a->groupId == groupId && a->groupIndex == groupIndex) {
            FreeALBuffer(a);
            a->data = static_cast<const uint8_t*>(data);
            a->dataAvailable = data ? available : 0;
            return QVAL_OK;
        }
    }
    return QVAL_SetLastError(QVAL_INVALID_HANDLE,
                             "An audio asset from the given audio group with the given index could not be found\n");
}

int QVAL_BufferSoundCreate(const void* samples, int32_t hostBufferId, int32_t format, int32_t rate, int32_t offset,
                           int32_t length, int32_t channels, int32_t* id)
{
    if (!id) return Qval_Missing();
    EngineState& e = Engine();
    auto* a = new SoundAsset;
    GainRamp_Init(&a->gain, 1.0f);
    const int32_t slot = takeSlot(e.bufferSounds, a);
    const int32_t newId = QVAL_BUFFER_SOUND_BASE + slot;
    // Clearing the slot lets takeSlot use it again, and destroying the record also deletes the
    // buffer once it has been stored in it.
    auto fail = [&](const char* text) {
        e.bufferSounds[size_t(slot)] = nullptr;
        SoundAsset_Destroy(a);
        return QVAL_SetLastError(QVAL_FAILED, "%s", text);
    };
    uint32_t buffer = 0;
    qvalGenBuffers(1, &buffer);
    if (QVAL_AL_CHECK("Generating buffer") != 0 || buffer == 0)
        return fail("Failed to generate an audio buffer for a buffer sound\n");
    // Stored before the samples are uploaded, so a failed upload frees the buffer through fail().
    a->buffer = int32_t(buffer);
    const bool eight = format == 1;
    // The channels argument is a code, not a count: 1 means stereo and any other value mono.
    // Likewise format 1 means 8-bit and anything else 16-bit.
    const bool stereo = channels == 1;
    const uint32_t alFormat = eight ? (stereo ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8)
                                    : (stereo ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16);
    qvalBufferData(buffer, alFormat, samples ? static_cast<const uint8_t*>(samples) + offset : nullptr, length, rate);
    if (QVAL_AL_CHECK("Buffering data") != 0) return fail("Failed to buffer the given data\n");
    a->channels = stereo ? 2 : 1;
    const int32_t bytesPerSample = eight ? 1 : 2;
    a->sampleRate = rate;
    // Bytes are divided by the frame size, then by the rate: 176400 bytes of 16-bit stereo at
    // 44100 Hz are 176400 / 4 = 44100 frames, or 1.0 second.
    a->duration = double(float(length / (bytesPerSample * a->channels)) / float(rate));
    a->hostBufferId = hostBufferId;
    char name[64];
    std::snprintf(name, sizeof name, "buffer sound: %d", newId);
    a->name = name;
    *id = newId;
    return QVAL_OK;
}

int QVAL_BufferSoundFree(int32_t id, int32_t* hostBufferId)
{
    EngineState& e = Engine();
    SoundAsset* a = id >= QVAL_BUFFER_SOUND_BASE ? slotOf(e.bufferSounds, id - QVAL_BUFFER_SOUND_BASE) : nullptr;
    if (!a) return QVAL_SetLastError(QVAL_INVALID_HANDLE, "Index did not map to an existing buffer sound\n");
    stopVoicesOf(id);
    // Read before the record is destroyed; it tells the caller which host buffer the sound was
    // made from.
    if (hostBufferId) *hostBufferId = a->hostBufferId;
    SoundAsset_Destroy(a);
    e.bufferSounds[size_t(id - QVAL_BUFFER_SOUND_BASE)] = nullptr;
    return QVAL_OK;
}

int QVAL_StreamCreate(const char* path, uint8_t compressed, int32_t* id)
{
    if (!id || !path) return Qval_Missing();
    // Creating a stream for a path that already has one returns the existing id and makes no
    // second record.
    const int32_t known = FileSystem_FindStream(path);
    if (known != -1) {
        *id = known;
        return QVAL_OK;
    }
    EngineState& e = Engine();
    auto* a = new SoundAsset;
    GainRamp_Init(&a->gain, 1.0f);
    a->buffer = 0;
    a->channels = 1;
    a->streamed = 1;
    a->compressed = compressed != 0;
    a->name = a->streamPath = path;
    const int32_t slot = takeSlot(e.streams, a);
    FileSystem_RegisterPath(path);
    SoundAsset_ReadInfo(a);
    *id = QVAL_STREAM_BASE + slot;
    return QVAL_OK;
}

int QVAL_StreamFree(int32_t id)
{
    EngineState& e = Engine();
    SoundAsset* a = id >= QVAL_STREAM_BASE ? slotOf(e.streams, id - QVAL_STREAM_BASE) : nullptr;
    if (!a) return QVAL_SetLastError(QVAL_INVALID_HANDLE, "Index did not map to an existing audio stream\n");
    // Voices stop first, and the path is unregistered while the record that holds its text still
    // exists.
    stopVoicesOf(id);
    FileSystem_UnregisterPath(a->streamPath.c_str());
    SoundAsset_Destroy(a);
    e.streams[size_t(id - QVAL_STREAM_BASE)] = nullptr;
    return QVAL_OK;
}

int QVAL_AudioGetNumAssets(int32_t* count)
{
    if (!count) return Qval_Missing();
    EngineState& e = Engine();
    int32_t n = 0;
    for (SoundAsset* a : e.assets) n += a && !a->excluded;
    for (auto* table : {&e.bufferSounds, &e.queues, &e.streams})
        for (SoundAsset* a : *table) n += a != nullptr;
    *count = n;
    return QVAL_OK;
}

// The array's size is not passed in, so the caller must make room for the number
// QVAL_AudioGetNumAssets reports. Both skip empty slots and excluded game sounds, which keeps the
// two in step.
int QVAL_AudioList(int32_t* ids)
{
    if (!ids) return Qval_Missing();
    EngineState& e = Engine();
    int32_t n = 0;
    for (size_t i = 0; i < e.assets.size(); ++i)
        if (e.assets[i] && !e.assets[i]->excluded) ids[n++] = int32_t(i);
    const std::pair<std::vector<SoundAsset*>*, int32_t> tables[] = {
        {&e.bufferSounds, QVAL_BUFFER_SOUND_BASE}, {&e.queues, QVAL_QUEUE_BASE}, {&e.streams, QVAL_STREAM_BASE}};
    for (auto& [table, base] : tables)
        for (size_t i = 0; i < table->size(); ++i)
            if ((*table)[i]) ids[n++] = base + int32_t(i);
    return QVAL_OK;
}

namespace {
// An asset id, or a live voice's asset; `status` says why there is none.
SoundAsset* assetOrVoiceAsset(int32_t id, int* status)
{
    *status = QVAL_OK;
    // Ids from the voice base up are playing instances and lead to their asset through the voice;
    // lower ids are looked up as assets directly.
    if (id >= QVAL_VOICE_BASE) {
        AudioNoise* v = Audio_FindVoice(uint32_t(id));
        if (!v) {
            *status = QVAL_SetLastError(QVAL_NOT_SOUND, "Sound instance did not map to a valid voice\n");
            return nullptr;
        }
        SoundAsset* a = Audio_FindAsset(v->assetId);
        if (!a) *status = QVAL_SetLastError(QVAL_FAILED, "Sound instance did not map to a valid audio asset\n");
        return a;
    }
    SoundAsset* a = Audio_FindAsset(id);
    if (!a) *status = Qval_NoAsset();
    return a;
}
} // namespace

int QVAL_AudioGetDuration(int32_t id, float* seconds)
{
    if (!seconds) return Qval_Missing();
    int status;
    SoundAsset* a = assetOrVoiceAsset(id, &status);
    if (!a) return status;
    *seconds = float(a->duration);
    return QVAL_OK;
}

// The pointer refers to text inside the asset and dies with it. A sound without a stream path
// gives null and still succeeds.
int QVAL_AudioGetStreamPath(int32_t id, const char** path)
{
    if (!path) return Qval_Missing();
    SoundAsset* a = Audio_FindAsset(id);
    if (!a) return Qval_NoAsset();
    *path = a->streamPath.empty() ? nullptr : a->streamPath.c_str();
    return QVAL_OK;
}

int QVAL_AudioGetGroupId(int32_t id, int32_t* group)
{
    if (!group) return Qval_Missing();
    int status;
    SoundAsset* a = assetOrVoiceAsset(id, &status);
    if (!a) return status;
    *group = a->groupId;
    return QVAL_OK;
}

int QVAL_AudioGetType(int32_t id, int32_t* type)
{
    if (!type) return Qval_Missing();
    SoundAsset* a = Audio_FindAsset(id);
    if (!a) return Qval_NoAsset();
    *type = a->streamed ? 1 : 0;
    return QVAL_OK;
}

int QVAL_AudioGetName(int32_t id, const char** name)
{
    if (!name) return Qval_Missing();
    EngineState& e = Engine();
    int32_t assetId = id;
    if (id >= QVAL_VOICE_BASE) {
        AudioNoise* v = Audio_FindVoice(uint32_t(id));
        if (!v) return QVAL_SetLastError(QVAL_NOT_SOUND, "Sound instance did not map to a valid voice\n");
        assetId = v->assetId;
    }
    if (!Audio_FindAsset(assetId)) return Qval_NoAsset();
    // Only the game's own sounds have an entry in assetNames. Buffer sounds, queues and streams
    // give a null name with QVAL_OK, even though their records may carry one.
    const bool gameSlot = assetId >= 0 && assetId < QVAL_BUFFER_SOUND_BASE && size_t(assetId) < e.assetNames.size();
    *name = gameSlot && !e.assetNames[size_t(assetId)].empty() ? e.assetNames[size_t(assetId)].c_str() : nullptr;
    return QVAL_OK;
}

// Looks in the index that QVAL_AudioAssetCreate fills; the create calls for buffer sounds and
// streams add nothing to it.
int QVAL_Find(const char* name, int32_t* index)
{
    if (!name || !index) return Qval_Missing();
    EngineState& e = Engine();
    auto it = e.assetIndex.find(name);
    if (it == e.assetIndex.end())
        return QVAL_SetLastError(QVAL_OUT_OF_RANGE, "Name did not map to an existing audio asset\n");
    *index = it->second;
    return QVAL_OK;
}
