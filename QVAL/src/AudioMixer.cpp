#include "QVAL/src/AudioMixer.h"

#include "QVAL/src/Engine.h"

#include "QVAL/src/QVOpenAL/QVOpenAL.h"

#include <algorithm>
#include <atomic>
#include <unordered_set>

namespace {
// Bus handles are never reused within a mixer's life; each mixer's main bus
// is built first and holds 0 (a library started again in the same process
// counts from 0 again).
int32_t s_nextBusId = 0;
// Made after the output device runs, whose thread reads it at every block:
// the release store publishes the built mixer (its lock and main bus).
std::atomic<AudioMixer*> s_mixer{nullptr};
} // namespace

AudioMixer* AudioMixer_Get() { return s_mixer.load(std::memory_order_acquire); }
void AudioMixer_Set(AudioMixer* mixer) { s_mixer.store(mixer, std::memory_order_release); }

MixerBus::MixerBus(AudioMixer* owner) : m_owner(owner), m_id(s_nextBusId++) {}

std::shared_ptr<AudioEffect> MixerBus::GetEffect(int slot) const
{
    if (unsigned(slot) > 7u) return {};
    return m_slots[slot];
}

void MixerBus::SetEffect(int slot, std::shared_ptr<AudioEffect> effect)
{
    if (unsigned(slot) > 7u) return;
    std::shared_ptr<AudioEffect> old;
    {
        HostLock lock(m_owner->Lock());
        old = std::move(m_slots[slot]);
        m_slots[slot] = std::move(effect);
    }
    // The replaced effect may be destroyed here, outside the lock.
}

void MixerBus::AddEmitter(AudioEmitter* emitter)
{
    if (std::find(m_routedEmitters.begin(), m_routedEmitters.end(), emitter) == m_routedEmitters.end())
        m_routedEmitters.push_back(emitter);
}

void MixerBus::RemoveEmitter(AudioEmitter* emitter)
{
    auto it = std::find(m_routedEmitters.begin(), m_routedEmitters.end(), emitter);
    if (it != m_routedEmitters.end()) m_routedEmitters.erase(it);
}

AudioMixer::AudioMixer() : m_mainBus((s_nextBusId = 0, std::make_unique<MixerBus>(this))) {}

AudioMixer::~AudioMixer()
{
    m_buses.clear();
    m_mainBus.reset();
    m_effects.clear();
}

int AudioMixer::CreateBus()
{
    int id;
    {
        HostLock lock(m_lock);
        m_buses.push_back(std::make_unique<MixerBus>(this));
        id = m_buses.back()->GetId();
    }
    return id;
}

void AudioMixer::DestroyBus(MixerBus* bus)
{
    auto it = std::find_if(m_buses.begin(), m_buses.end(), [bus](const auto& b) { return b.get() == bus; });
    if (it == m_buses.end()) return;
    HostLock lock(m_lock);
    // Emitters routed here go back to the main bus, after those already there.
    for (AudioEmitter* e : bus->m_routedEmitters) {
        m_mainBus->AddEmitter(e);
        e->SetBus(m_mainBus.get());
    }
    m_buses.erase(it);
}

void AudioMixer::SetEmitterBus(AudioEmitter* emitter, MixerBus* bus)
{
    if (!emitter || !bus) return;
    HostLock lock(m_lock);
    if (MixerBus* old = emitter->GetBus()) old->RemoveEmitter(emitter);
    bus->AddEmitter(emitter);
    emitter->SetBus(bus);
}

void AudioMixer::SetEmitterMainBus(AudioEmitter* emitter) { SetEmitterBus(emitter, m_mainBus.get()); }

MixerBus* AudioMixer::FindBus(int handle)
{
    if (m_mainBus->GetId() == handle) return m_mainBus.get();
    for (auto& b : m_buses)
        if (b->GetId() == handle) return b.get();
    return nullptr;
}

int AudioMixer::CreateEffect(int kind, const double* record)
{
    const DeviceInfo info = Device_GetCurrentInfo();
    std::shared_ptr<AudioEffect> e = AudioEffect_Create(kind, record, &info);
    if (!e) return -1;
    const int id = e->GetId();
    m_effects[id] = std::move(e);
    return id;
}

void AudioMixer::FreeEffect(int id) { m_effects.erase(id); }

std::shared_ptr<AudioEffect> AudioMixer::FindEffect(int id)
{
    auto it = m_effects.find(id);
    return it == m_effects.end() ? nullptr : it->second;
}

void AudioMixer::OnDeviceChange(const DeviceInfo& info)
{
    HostLock lock(m_lock);
    // Each live effect once: an effect whose handle was freed while it sits
    // in a slot is still processed at the device's channel count, so it must
    // follow the device as well.
    std::vector<std::shared_ptr<AudioEffect>> all;
    std::unordered_set<AudioEffect*> seen;
    auto add = [&](const std::shared_ptr<AudioEffect>& e) {
        if (e && seen.insert(e.get()).second) all.push_back(e);
    };
    for (auto& [id, e] : m_effects) add(e);
    for (auto& slot : m_mainBus->m_slots) add(slot);
    for (auto& b : m_buses)
        for (auto& slot : b->m_slots) add(slot);
    for (auto& e : all) e->OnDeviceChanged(info);
}

void AudioMixer::PrepareBuffers(int sourceChannels, int outputChannels, int frames)
{
    m_scratch.Resize(sourceChannels, frames);
    m_direct.Resize(outputChannels, frames);
    m_mainBus->m_buffer.Resize(outputChannels, frames);
    for (auto& b : m_buses) b->m_buffer.Resize(outputChannels, frames);
}

void AudioMixer::processBus(MixerBus& bus, int channels, int frames)
{
    if (bus.m_bypass) return;
    // A bus nobody routes to skips its effects: their tails stop with it.
    if (&bus != m_mainBus.get() && bus.m_routedEmitters.empty()) return;
    float* data = bus.m_buffer.GetData();
    for (auto& slot : bus.m_slots)
        if (slot) slot->Process(data, channels, frames);
    bus.m_gain.Process(data, channels, frames);
}

void AudioMixer::MixBus(MixerBus& bus, float* output, int channels, int frames)
{
    processBus(bus, channels, frames);
    const float* in = bus.m_buffer.GetData();
    const int n = channels * frames;
    for (int i = 0; i < n; ++i) output[i] += in[i];
}

void AudioMixer::Mix(float* output, int channels, int frames)
{
    float* main = m_mainBus->m_buffer.GetData();
    for (auto& b : m_buses) MixBus(*b, main, channels, frames);
    MixBus(*m_mainBus, output, channels, frames);
}
