// A sync group: several assets played as tracks whose sources start,
// pause and stop in one call each, the first track's source leading.
#pragma once
#include <cstdint>
#include <vector>

struct AudioNoise;

class SyncGroup {
public:
    explicit SyncGroup(bool looping) : m_looping(looping) {}
    ~SyncGroup();
    SyncGroup(const SyncGroup&) = delete;
    SyncGroup& operator=(const SyncGroup&) = delete;

    void AddAsset(int32_t assetId);
    void Play();
    void Pause();
    void Resume();
    void Stop();
    void ForceStop();
    float GetPlaybackPosition();
    int32_t GetState() const { return m_state; }
    int32_t GetTrackCount() const { return int32_t(m_tracks.size()); }
    void Update();
    void Clear();

private:
    struct Track {
        int32_t assetId;
        AudioNoise* voice;
        int64_t serial;
    };
    void releaseTaken();
    std::vector<Track> m_tracks;
    std::vector<uint32_t> m_sources;
    std::vector<uint8_t> m_stopFlags;
    int32_t m_state = 0;
    bool m_looping;
};
