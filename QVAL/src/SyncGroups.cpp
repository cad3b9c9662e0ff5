// Sync groups and their calls.
#include "QVAL/src/SyncGroup.h"

#include "QVAL/src/DecodingTasks.h"
#include "QVAL/src/Engine.h"
#include "QVAL/src/LibraryState.h"

// ForceStop logs an error for a group in state 0, so it is called only when there is something to
// stop. Without it the sources would play on and their voices stay taken.
SyncGroup::~SyncGroup()
{
    if (m_state != 0) ForceStop();
}

void SyncGroup::AddAsset(int32_t assetId)
{
    // m_state is 0 when stopped, 1 playing, 2 paused and 3 fading out after Stop. A fading group
    // still takes new tracks; they get a voice at the next Play, which rebuilds m_sources.
    if (m_state == 1 || m_state == 2) {
        QVAL_Log(2, "Error: Cannot add assets to a sync group that isn't stopped\n");
        return;
    }
    m_tracks.push_back({assetId, nullptr, -1});
    m_stopFlags.push_back(0);
}

void SyncGroup::releaseTaken()
{
    for (Track& t : m_tracks) {
        // Setup gives a voice a new id each time it is reused, so a voice whose id no longer
        // matches the stored serial belongs to another sound and must be left alone.
        if (t.voice && t.voice->voiceId == uint32_t(t.serial)) {
            if (EndOfPlaybackTracker* tracker = Engine().playbackEvents.load()) tracker->NoteStopped(t.voice->sourceIndex);
            qvalSourceStop(t.voice->Source());
            QVAL_AL_CHECK("Stopping source");
            Audio_ReleaseVoice(t.voice);
        }
    }
    Clear();
}

// Starts the whole group or nothing: the loop takes and sets up a voice for each track, and one
// call after it starts the sources together.
void SyncGroup::Play()
{
    if (m_state == 3) ForceStop();
    if (m_state == 1 || m_state == 2) {
        QVAL_Log(2, "Error: Cannot play a sync group that isn't stopped\n");
        return;
    }
    if (m_tracks.empty()) {
        QVAL_Log(2, "Error: Cannot play a sync group that contains no tracks\n");
        return;
    }
    m_sources.clear();
    for (Track& t : m_tracks) {
        PlayRequest request;
        // The largest float as priority lets a track take over voices of lower priority. As
        // stealing needs a strictly higher one, a later track can't steal the voice an earlier
        // track was just given.
        request.ForAsset(t.assetId, 3.4028235e38, m_looping ? 1 : 0);
        if (request.Validate()) {
            QVAL_Log(2, "Error: Failed to play sync group - playback configuration was invalid\n");
            // The voices taken for earlier tracks go back: nothing of the group plays.
            releaseTaken();
            return;
        }
        AudioNoise* voice = Audio_GetSoundSourceToPlay(t.assetId, request.priority);
        if (!voice) {
            QVAL_Log(2, "Error: Failed to play sync group - could not acquire voice for channel\n");
            releaseTaken();
            return;
        }
        const uint32_t source = voice->Source();
        // The push must come first: front() is then the first track's source on each turn, and the
        // first source becomes its own master.
        m_sources.push_back(source);
        qvalSourcei(source, AL_SOURCE_MASTER, m_sources.front());
        QVAL_AL_CHECK("Setting source master");
        SoundAsset* asset = request.asset;
        const bool decoded = asset->streamed || asset->compressed;
        voice->taskDecoded = decoded;
        voice->Setup(request);
        // Marked before the next turn of the loop, or the search for an idle voice would hand out
        // this same one again.
        voice->active = 1;
        t.voice = voice;
        t.serial = voice->voiceId;
        if (decoded) {
            LibraryState_AddDecodingTask(DecodingTask::Create(asset, voice).release());
        } else {
            qvalBufferSetName(uint32_t(asset->buffer), asset->name.c_str());
            QVAL_AL_CHECK("Setting source buffer name");
        }
        if (EndOfPlaybackTracker* tracker = Engine().playbackEvents.load())
            tracker->NoteStarted(voice->sourceIndex, voice->voiceId, t.assetId);
    }
    qvalSourcePlayv(int(m_sources.size()), m_sources.data());
    QVAL_AL_CHECK("Playing sources");
    m_state = 1;
}

void SyncGroup::Pause()
{
    if (m_state != 1) {
        QVAL_Log(2, "Error: Cannot pause a sync group that isn't playing\n");
        return;
    }
    qvalSourcePausev(int(m_sources.size()), m_sources.data());
    QVAL_AL_CHECK("Pausing sources");
    m_state = 2;
}

void SyncGroup::Resume()
{
    if (m_state != 2) {
        QVAL_Log(2, "Error: Cannot resume a sync group that isn't paused\n");
        return;
    }
    qvalSourcePlayv(int(m_sources.size()), m_sources.data());
    QVAL_AL_CHECK("Playing sources");
    m_state = 1;
}

void SyncGroup::Stop()
{
    if (m_state != 1 && m_state != 2) {
        QVAL_Log(2, "Error: Cannot stop a sync group that isn't playing\n");
        return;
    }
    EndOfPlaybackTracker* tracker = Engine().playbackEvents.load();
    for (Track& t : m_tracks)
        if (tracker && t.voice) tracker->NoteStopped(t.voice->sourceIndex);
    m_stopFlags.assign(m_tracks.size(), 0);
    // The call sets the flag of a source that stopped at once to 1. Flags, sources and tracks
    // share one index, so with flags 1 and 0 the first voice is released now and the group waits
    // in state 3 for Update or ForceStop.
    qvalSourceStopFadev(int(m_sources.size()), m_sources.data(), m_stopFlags.data());
    QVAL_AL_CHECK("Fading sources");
    bool all = true;
    for (size_t i = 0; i < m_tracks.size(); ++i) {
        if (m_stopFlags[i] == 1) {
            if (m_tracks[i].voice) Audio_ReleaseVoice(m_tracks[i].voice);
        } else {
            all = false;
        }
    }
    if (all) Clear();
    else m_state = 3;
}

void SyncGroup::ForceStop()
{
    if (m_state == 0) {
        QVAL_Log(2, "Error: Cannot force stop a sync group that is already stopped\n");
        return;
    }
    // In state 3 Stop has already reported the voices to the tracker, so they are not reported
    // again.
    if (m_state == 1 || m_state == 2) {
        EndOfPlaybackTracker* tracker = Engine().playbackEvents.load();
        for (Track& t : m_tracks)
            if (tracker && t.voice) tracker->NoteStopped(t.voice->sourceIndex);
    }
    qvalSourceStopv(int(m_sources.size()), m_sources.data());
    QVAL_AL_CHECK("Stopping sources");
    for (Track& t : m_tracks)
        if (t.voice && t.voice->voiceId == uint32_t(t.serial)) Audio_ReleaseVoice(t.voice);
    Clear();
}

float SyncGroup::GetPlaybackPosition()
{
    if ((m_state != 1 && m_state != 2) || m_sources.empty()) return 0.0f;
    float seconds = 0.0f;
    qvalGetSourcef(m_sources.front(), AL_SEC_OFFSET, &seconds);
    QVAL_AL_CHECK("Getting source offset");
    return seconds;
}

// One live voice that still carries its serial keeps the group as it is. Once none is left,
// because the sounds ended or their voices were reused, the group returns to state 0 and can be
// played again.
void SyncGroup::Update()
{
    if (m_state == 0) return;
    for (Track& t : m_tracks)
        if (t.voice && t.voice->active && t.voice->voiceId == uint32_t(t.serial)) return;
    Clear();
}

// Forgets voices and sources but keeps the tracks and their assets, so a later Play needs no new
// AddAsset. It stops nothing itself: that is up to its callers.
void SyncGroup::Clear()
{
    for (Track& t : m_tracks) {
        t.voice = nullptr;
        t.serial = -1;
    }
    m_stopFlags.assign(m_tracks.size(), 0);
    m_sources.clear();
    m_state = 0;
}

// ---- the calls ----
namespace {
int noSyncGroup() { return QVAL_SetLastError(QVAL_INVALID_HANDLE, "Index did not map to an existing audio sync group\n"); }
} // namespace

int QVAL_SyncGroupCreate(uint8_t looping, int32_t* index)
{
    if (!index) return Qval_Missing();
    *index = SyncGroup_Create(looping != 0);
    return QVAL_OK;
}

int QVAL_SyncGroupFree(int32_t index)
{
    if (!SyncGroup_Free(index)) return noSyncGroup();
    return QVAL_OK;
}

int QVAL_SyncGroupAddSound(int32_t index, int32_t assetId, int32_t* track)
{
    if (!track) return Qval_Missing();
    SoundAsset* a = Audio_FindAsset(assetId);
    if (!a) return QVAL_SetLastError(QVAL_INVALID_HANDLE, "Index did not map to an existing audio asset\n");
    if (!Engine().groups.IsLoaded(a->groupId))
        return QVAL_SetLastError(QVAL_INVALID_STATE, "Audio group for asset has not been loaded\n");
    SyncGroup* g = SyncGroup_Find(index);
    if (!g) return noSyncGroup();
    g->AddAsset(assetId);
    *track = g->GetTrackCount() - 1;
    return QVAL_OK;
}

// Each of these calls reports just whether the group exists. A refusal because of the group's
// state is logged by the method and still returns QVAL_OK.
#define SYNC_FORWARD(NAME, CALL)                      \
    int NAME(int32_t index)                           \
    {                                                 \
        SyncGroup* g = SyncGroup_Find(index);         \
        if (!g) return noSyncGroup();                     \
        g->CALL();                                    \
        return QVAL_OK;                               \
    }
SYNC_FORWARD(QVAL_SyncGroupPlay, Play)
SYNC_FORWARD(QVAL_SyncGroupPause, Pause)
SYNC_FORWARD(QVAL_SyncGroupResume, Resume)
SYNC_FORWARD(QVAL_SyncGroupStop, Stop)
#undef SYNC_FORWARD

int QVAL_SyncGroupGetPlaybackPosition(int32_t index, float* seconds)
{
    if (!seconds) return Qval_Missing();
    SyncGroup* g = SyncGroup_Find(index);
    if (!g) return noSyncGroup();
    *seconds = g->GetPlaybackPosition();
    return QVAL_OK;
}

// A paused group counts as playing too, while one fading out after Stop does not.
int QVAL_SyncGroupIsPlaying(int32_t index, uint8_t* out)
{
    if (!out) return Qval_Missing();
    SyncGroup* g = SyncGroup_Find(index);
    if (!g) return noSyncGroup();
    *out = g->GetState() == 1 || g->GetState() == 2;
    return QVAL_OK;
}

int QVAL_SyncGroupIsPaused(int32_t index, uint8_t* out)
{
    if (!out) return Qval_Missing();
    SyncGroup* g = SyncGroup_Find(index);
    if (!g) return noSyncGroup();
    *out = g->GetState() == 2;
    return QVAL_OK;
}
