// The bus graph: the main bus, further buses with eight effect slots and a
// gain stage each, and the table of every effect made through the library.
#pragma once
#include "QVAL/src/Effects.h"
#include "QVAL/src/QVAL.h"

#include <memory>
#include <unordered_map>
#include <vector>

class AudioMixer;
struct AudioEmitter;

class MixerBus {
public:
    explicit MixerBus(AudioMixer* owner);
    ~MixerBus() = default;
    MixerBus(const MixerBus&) = delete;
    MixerBus& operator=(const MixerBus&) = delete;

    int32_t GetId() const { return m_id; }
    bool GetBypass() const { return m_bypass; }
    void SetBypass(bool bypass) { m_bypass = bypass; }
    double GetGain() const { return m_gain.GetGain(); }
    void SetGain(double gain) { m_gain.SetGain(gain); }
    std::shared_ptr<AudioEffect> GetEffect(int slot) const;
    // Takes the reference; a slot outside 0..7 drops it.
    void SetEffect(int slot, std::shared_ptr<AudioEffect> effect);
    AudioBuffer& GetBuffer() { return m_buffer; }
    // The emitters routed here (owned by the engine's emitter table), in order of arrival.
    const std::vector<AudioEmitter*>& GetEmitters() const { return m_routedEmitters; }
    void AddEmitter(AudioEmitter* emitter);
    void RemoveEmitter(AudioEmitter* emitter);

private:
    friend class AudioMixer;
    AudioMixer* m_owner;
    int32_t m_id;
    bool m_bypass = false;
    GainEffect m_gain;
    std::shared_ptr<AudioEffect> m_slots[8];
    AudioBuffer m_buffer;
    std::vector<AudioEmitter*> m_routedEmitters;
};

class AudioMixer {
public:
    AudioMixer();
    ~AudioMixer();
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    HostMutex& Lock() { return m_lock; }
    int CreateBus();
    void DestroyBus(MixerBus* bus);
    MixerBus* FindBus(int handle);
    MixerBus* GetMainBus() { return m_mainBus.get(); }
    const std::vector<std::unique_ptr<MixerBus>>& GetBuses() const { return m_buses; }
    // Routes an emitter to a bus (leaving its old bus's list); its voices'
    // sources render into the new bus from the next block.
    void SetEmitterBus(AudioEmitter* emitter, MixerBus* bus);
    void SetEmitterMainBus(AudioEmitter* emitter);

    int CreateEffect(int kind, const double* record);
    void FreeEffect(int id);
    std::shared_ptr<AudioEffect> FindEffect(int id);
    // Tells every live effect the new format: those with a handle and those
    // that only sit in a bus slot.
    void OnDeviceChange(const DeviceInfo& info);

    void PrepareBuffers(int sourceChannels, int outputChannels, int frames);
    void Mix(float* output, int channels, int frames);
    void MixBus(MixerBus& bus, float* output, int channels, int frames);
    AudioBuffer& GetScratchBuffer() { return m_scratch; }
    AudioBuffer& GetDirectBuffer() { return m_direct; }

private:
    void processBus(MixerBus& bus, int channels, int frames);

    HostMutex m_lock;
    std::unique_ptr<MixerBus> m_mainBus;
    std::vector<std::unique_ptr<MixerBus>> m_buses;
    AudioBuffer m_scratch;
    AudioBuffer m_direct;
    std::unordered_map<int32_t, std::shared_ptr<AudioEffect>> m_effects;
};

// The library's one mixer (null before start-up and after shut-down).
AudioMixer* AudioMixer_Get();
void AudioMixer_Set(AudioMixer* mixer);
