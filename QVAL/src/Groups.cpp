// Audio groups: loading on a loader thread, unloading once no voice plays
// their sounds, their gains; and the group, bus, effect and listener calls.
#include "QVAL/src/Engine.h"

#include <algorithm>
#include <cmath>

namespace {
// Values other than 0, 1 and 2 fall to the last text, which is the one for state 3.
const char* stateName(int32_t s)
{
    switch (s) {
    case 0: return "Unloaded";
    case 1: return "Loading...";
    case 2: return "Loaded";
    default: return "Unloading...";
    }
}

// Runs on the group's loader thread. The flag is stored after the assets are prepared, so a Tick
// that sees 1 also sees the finished work. The state itself is left to Tick.
int loaderMain(void* argument)
{
    auto* g = static_cast<AudioGroup*>(argument);
    Audio_PrepareGroupAssets(int32_t(g->id));
    g->loaded.store(1);
    return 0;
}
} // namespace

// Adds the asset to the group's list; null is ignored.
void AudioGroup::AddAsset(SoundAsset* asset)
{
    if (!asset) return;
    // The group's load has already begun or ended, so an asset that joins now is prepared here
    // instead of waiting for another load.
    if (state == 1 || state == 2) Prepare(asset);
    assets.push_back(asset);
}

// Setting the present state again does nothing, so entering state 2 queues one loaded event and
// not several.
void AudioGroup::SetState(int32_t s)
{
    if (s == state) return;
    state = s;
    QVAL_Log(5, "Audio group %d -> %s\n", int(id), stateName(s));
    if (s == 2) {
        // Tick gets here after the loader has set its flag, its last act, so the wait is short.
        loader.Join();
        Engine().groups.m_loadedIds.push_back(int32_t(id));
    }
}

// Ends the group's work ahead of deletion and hands its data block back.
void AudioGroup::Destroy()
{
    // The loader may still be preparing these assets, so it must finish before their buffers are
    // freed.
    loader.Join();
    // Data is null once Tick has unloaded the group, and this test keeps the same block from being
    // handed back twice.
    if (data) {
        for (SoundAsset* a : assets) FreeALBuffer(a);
        Engine().groups.m_freedData.push_back(data);
        data = nullptr;
    }
    // The ramp lies inside the group, so the running list must drop it before DestroyAll deletes
    // the group.
    GainRamp_Cancel(&gainRamp);
}

// Ids follow the order of creation, starting at 0. Null names and paths become empty strings,
// because a std::string cannot be built from a null pointer.
AudioGroup* AudioGroupManager::Create(const char* name, const char* path)
{
    if (m_groups.count(m_nextGroupId)) return nullptr;
    auto* g = new AudioGroup;
    g->id = uint32_t(m_nextGroupId);
    g->name = name ? name : "";
    g->path = path ? path : "";
    GainRamp_Init(&g->gainRamp, 1.0f);
    m_groups[m_nextGroupId++] = g;
    return g;
}

AudioGroup* AudioGroupManager::Find(int32_t id)
{
    auto it = m_groups.find(id);
    return it == m_groups.end() ? nullptr : it->second;
}

// Group 0 counts as complete even if it was never created. Other groups give the loader's figure
// while loading, 100 once loaded, and 0 when unloaded, unloading or unknown.
double AudioGroupManager::GetLoadProgress(int32_t id)
{
    if (id == 0) return 100.0;
    AudioGroup* g = Find(id);
    if (!g) return 0.0;
    if (g->state == 2) return 100.0;
    if (g->state == 1) return double(g->loadProgress.load());
    return 0.0;
}

// Agrees with GetLoadProgress in treating group 0 as present. A group whose loader is done still
// counts as not loaded until Tick has moved it to state 2.
bool AudioGroupManager::IsLoaded(int32_t id)
{
    if (id == 0) return true;
    AudioGroup* g = Find(id);
    return g && g->state == 2;
}

// Starts a load and returns at once. It refuses an unknown group, one without assets and one that
// is not unloaded, so a second call during a load changes nothing.
bool AudioGroupManager::Load(int32_t id, const uint8_t* data)
{
    AudioGroup* g = Find(id);
    if (!g || g->assets.empty() || g->state != 0) return false;
    g->state = 1;
    QVAL_Log(5, "Audio group %d -> %s\n", int(id), "Loading...");
    g->data = data;
    g->loadCounter = 0;
    g->loadProgress.store(0);
    g->loaderStarted = 0;
    // Must be cleared before the thread starts: a 1 left from an earlier load would let Tick
    // report the group as loaded too early.
    g->loaded.store(0);
    // The thread object is used again for each load, so any earlier run is joined before a new one
    // is created.
    g->loader.Join();
    g->loader.Create(loaderMain, g);
    g->loaderStarted = 1;
    return true;
}

// Only a loaded group other than 0 can be unloaded. The voices are asked to stop, but buffers and
// data remain until Tick finds that none is left.
bool AudioGroupManager::Unload(int32_t id)
{
    AudioGroup* g = Find(id);
    if (id == 0 || !g || g->state != 2) return false;
    g->state = 3;
    QVAL_Log(5, "Audio group %d -> %s\n", int(id), "Unloading...");
    QVAL_GroupStopAll(id);
    return true;
}

// Steps the group gains and finishes the loads and unloads under way. Group 0 takes part in the
// gain step only.
void AudioGroupManager::Tick()
{
    for (auto& [id, g] : m_groups) {
        // The same ramp may also be stepped by GainRamp_UpdateAll. That does no harm, as the value
        // follows from the clock and not from the number of calls.
        GainRamp_Update(&g->gainRamp);
        if (id == 0) continue;
        // The stop in Unload is not immediate, so voices can outlast it by some ticks. Freeing the
        // buffers or returning the data sooner would take them from under a voice still using
        // them.
        if (g->state == 3 && Audio_GroupHasNoVoices(id)) {
            for (SoundAsset* a : g->assets) FreeALBuffer(a);
            m_freedData.push_back(g->data);
            g->data = nullptr;
            g->state = 0;
            QVAL_Log(5, "Audio group %d -> %s\n", int(id), "Unloaded");
        } else if (g->state == 1 && g->loaded.load()) {
            g->SetState(2);
        }
    }
}

// Gives the ids in the order the loads finished. Ids count up from 0, so -1 can stand for an empty
// queue.
int32_t AudioGroupManager::PopLoaded()
{
    if (m_loadedIds.empty()) return -1;
    const int32_t id = m_loadedIds.front();
    m_loadedIds.pop_front();
    return id;
}

// Taking a block off the queue passes it back to the host; the manager keeps no other record of
// it.
const uint8_t* AudioGroupManager::PopFreedData()
{
    if (m_freedData.empty()) return nullptr;
    const uint8_t* d = m_freedData.front();
    m_freedData.pop_front();
    return d;
}

void AudioGroupManager::DestroyAll()
{
    for (auto& [id, g] : m_groups) {
        // Destroy joins the loader and cancels the ramp, both of which still use the group's
        // memory, so it has to come before delete.
        g->Destroy();
        delete g;
    }
    m_groups.clear();
    m_nextGroupId = 0;
    // Events not yet collected would name groups that are gone, and the same ids will be given out
    // again from 0.
    m_loadedIds.clear();
    // The data blocks stay listed: the host takes them back after the quit.
}

// ---- the group calls ----
namespace {
int noGroup() { return QVAL_SetLastError(QVAL_INVALID_HANDLE, "Index did not map to an existing audio group\n"); }
int noMixer() { return QVAL_SetLastError(QVAL_NOT_INITIALISED, "Audio mixer has not been initialised\n"); }
int noBus() { return QVAL_SetLastError(QVAL_INVALID_HANDLE, "Handle did not map to an existing audio bus\n"); }
int noEffect() { return QVAL_SetLastError(QVAL_INVALID_HANDLE, "Handle did not map to an existing audio effect\n"); }
int noListener() { return QVAL_SetLastError(QVAL_NOT_INITIALISED, "Audio listener has not been initialised\n"); }
int badListener() { return QVAL_SetLastError(QVAL_INVALID_HANDLE, "Index did not map to an existing audio listener\n"); }
} // namespace

// Creates a group and gathers the assets that were registered for it beforehand. An asset with
// groupId 2, for instance, joins when the third group is created and receives id 2.
int QVAL_GroupCreate(const char* name, const char* path, int32_t* id)
{
    if (!id) return Qval_Missing();
    EngineState& e = Engine();
    AudioGroup* g = e.groups.Create(name, path);
    if (!g) return QVAL_SetLastError(QVAL_FAILED, "Failed to create audio group\n");
    for (SoundAsset* a : e.assets)
        if (a && a->groupId == int32_t(g->id)) g->AddAsset(a);
    *id = int32_t(g->id);
    return QVAL_OK;
}

// Fills the array in ascending order and reports no count, so it must have room for every asset
// with this group id. An unknown group writes nothing and still succeeds.
int QVAL_GroupGetAssetIds(int32_t group, int32_t* ids)
{
    if (!ids) return Qval_Missing();
    EngineState& e = Engine();
    int32_t n = 0;
    for (size_t i = 0; i < e.assets.size(); ++i)
        if (e.assets[i] && e.assets[i]->groupId == group) ids[n++] = int32_t(i);
    return QVAL_OK;
}

int QVAL_GroupGetNumAssets(int32_t group, int32_t* count)
{
    if (!count) return Qval_Missing();
    AudioGroup* g = Engine().groups.Find(group);
    if (!g) return noGroup();
    *count = int32_t(g->assets.size());
    return QVAL_OK;
}

int QVAL_GroupGetNumGroups(int32_t* count)
{
    if (!count) return Qval_Missing();
    *count = int32_t(Engine().groups.Count());
    return QVAL_OK;
}

int QVAL_GroupGetGain(int32_t group, float* gain)
{
    if (!gain) return Qval_Missing();
    AudioGroup* g = Engine().groups.Find(group);
    if (!g) return noGroup();
    *gain = GainRamp_Get(&g->gainRamp);
    return QVAL_OK;
}

// Negative gains and times are raised to 0, so a gain of -0.5 over -20 ms means silence at once.
int QVAL_GroupSetGain(int32_t group, float gain, int32_t ms)
{
    AudioGroup* g = Engine().groups.Find(group);
    if (!g) return noGroup();
    GainRamp_Set(&g->gainRamp, std::max(gain, 0.0f), std::max(ms, 0));
    return QVAL_OK;
}

int QVAL_GroupGetState(int32_t group, int32_t* state)
{
    if (!state) return Qval_Missing();
    AudioGroup* g = Engine().groups.Find(group);
    if (!g) return noGroup();
    *state = g->state;
    return QVAL_OK;
}

// An unknown group is no error here; it gives a progress of 0.
int QVAL_GroupGetLoadProgress(int32_t group, double* progress)
{
    if (!progress) return Qval_Missing();
    *progress = Engine().groups.GetLoadProgress(group);
    return QVAL_OK;
}

// The pointer leads into the group's own string, so it holds only until the groups are destroyed.
// An unknown group gives an empty text and success, unlike the gain and state calls.
int QVAL_GroupGetName(int32_t group, const char** name)
{
    if (!name) return Qval_Missing();
    AudioGroup* g = Engine().groups.Find(group);
    *name = g ? g->name.c_str() : "";
    return QVAL_OK;
}

int QVAL_GroupGetPath(int32_t group, const char** path)
{
    if (!path) return Qval_Missing();
    AudioGroup* g = Engine().groups.Find(group);
    *path = g ? g->path.c_str() : "";
    return QVAL_OK;
}

// Success means that loading has begun. Completion arrives later through QVAL_GroupPopLoadedEvent,
// after a Tick has seen the loader finish.
int QVAL_GroupLoad(int32_t group, const void* data)
{
    if (!Engine().groups.Load(group, static_cast<const uint8_t*>(data)))
        return QVAL_SetLastError(QVAL_INVALID_STATE, "Failed to load audio group\n");
    return QVAL_OK;
}

int QVAL_GroupUnload(int32_t group)
{
    if (!Engine().groups.Unload(group)) return QVAL_SetLastError(QVAL_INVALID_STATE, "Failed to unload audio group\n");
    return QVAL_OK;
}

// QVAL_NOTHING leaves the output untouched, so test the result before reading it.
int QVAL_GroupPopLoadedEvent(int32_t* group)
{
    if (!group) return Qval_Missing();
    const int32_t id = Engine().groups.PopLoaded();
    if (id == -1) return QVAL_NOTHING;
    *group = id;
    return QVAL_OK;
}

int QVAL_GroupPopFreedData(const void** data)
{
    if (!data) return Qval_Missing();
    const uint8_t* d = Engine().groups.PopFreedData();
    if (!d) return QVAL_NOTHING;
    *data = d;
    return QVAL_OK;
}

// Voices carry an asset id and not a group, so each active one is matched through its asset. The
// stop is not immediate, and voices may still be active on return.
int QVAL_GroupStopAll(int32_t group)
{
    for (AudioNoise* v : Engine().voices) {
        if (!v->active) continue;
        SoundAsset* a = Audio_FindAsset(v->assetId);
        if (a && a->groupId == group) Audio_StopSoundNoise(v, false);
    }
    return QVAL_OK;
}

// ---- buses ----
int QVAL_BusCreate(int32_t* handle)
{
    if (!handle) return Qval_Missing();
    AudioMixer* m = AudioMixer_Get();
    if (!m) return noMixer();
    *handle = m->CreateBus();
    return QVAL_OK;
}

int QVAL_BusDestroy(int32_t handle)
{
    // Handle 0 is refused before the mixer is looked up, so it fails even when there is none,
    // while other handles then succeed with nothing to do.
    if (handle == 0) return QVAL_SetLastError(QVAL_INVALID_STATE, "Cannot free main audio bus\n");
    AudioMixer* m = AudioMixer_Get();
    if (!m) return QVAL_OK;
    MixerBus* b = m->FindBus(handle);
    if (!b) return noBus();
    m->DestroyBus(b);
    return QVAL_OK;
}

int QVAL_BusGetEffect(int32_t handle, int32_t slot, int32_t* effect)
{
    if (!effect) return Qval_Missing();
    AudioMixer* m = AudioMixer_Get();
    if (!m) return noMixer();
    MixerBus* b = m->FindBus(handle);
    if (!b) return noBus();
    // Slots run from 0 to 7. A slot outside that range gives -1 just like an empty one, and no
    // error.
    std::shared_ptr<AudioEffect> e = slot >= 0 && slot < 8 ? b->GetEffect(slot) : nullptr;
    *effect = e ? e->GetId() : -1;
    return QVAL_OK;
}

int QVAL_BusSetEffect(int32_t handle, int32_t slot, int32_t effect)
{
    AudioMixer* m = AudioMixer_Get();
    if (!m) return noMixer();
    MixerBus* b = m->FindBus(handle);
    if (!b) return noBus();
    std::shared_ptr<AudioEffect> e = m->FindEffect(effect);
    if (!e) return noEffect();
    // The bus is given a shared reference, so the effect object lives as long as the bus holds on
    // to it.
    b->SetEffect(slot, std::move(e));
    return QVAL_OK;
}

int QVAL_BusClearEffect(int32_t handle, int32_t slot)
{
    AudioMixer* m = AudioMixer_Get();
    if (!m) return noMixer();
    if (slot > 7) return QVAL_SetLastError(QVAL_OUT_OF_RANGE, "Attempted to clear a non-existent effect slot\n");
    MixerBus* b = m->FindBus(handle);
    if (!b) return noBus();
    // Looked up before the slot is emptied, since afterwards a filled slot could not be told from
    // one that was empty already.
    const bool was = slot >= 0 && b->GetEffect(slot) != nullptr;
    b->SetEffect(slot, nullptr);
    if (!was) return QVAL_SetLastError(QVAL_INVALID_STATE, "Attempted to clear an empty bus slot\n");
    return QVAL_OK;
}

// Moves the bus's emitters to the main bus, which is why the main bus itself is refused. The loop
// walks the engine's table and not the bus's own list, so moving emitters does not disturb the
// walk.
int QVAL_BusClearEmitters(int32_t handle)
{
    AudioMixer* m = AudioMixer_Get();
    if (!m) return noMixer();
    MixerBus* b = m->FindBus(handle);
    if (!b) return noBus();
    if (b == m->GetMainBus())
        return QVAL_SetLastError(QVAL_INVALID_STATE, "Cannot clear emitters on the main audio bus\n");
    for (AudioEmitter* em : Engine().emitters)
        if (em->bus == b) m->SetEmitterMainBus(em);
    return QVAL_OK;
}

int QVAL_BusGetNumEmitters(int32_t handle, int32_t* count)
{
    if (!count) return Qval_Missing();
    AudioMixer* m = AudioMixer_Get();
    if (!m) return noMixer();
    MixerBus* b = m->FindBus(handle);
    if (!b) return noBus();
    *count = int32_t(b->GetEmitters().size());
    return QVAL_OK;
}

// The ids are positions in the engine's emitter table, in ascending order, and inactive emitters
// are left out. No count is returned.
int QVAL_BusGetEmitterIds(int32_t handle, int32_t* ids)
{
    if (!ids) return Qval_Missing();
    AudioMixer* m = AudioMixer_Get();
    if (!m) return noMixer();
    MixerBus* b = m->FindBus(handle);
    if (!b) return noBus();
    EngineState& e = Engine();
    int32_t n = 0;
    for (size_t i = 0; i < e.emitters.size(); ++i)
        if (e.emitters[i]->active && e.emitters[i]->bus == b) ids[n++] = int32_t(i);
    return QVAL_OK;
}

// Parameter 0 is the bypass switch as 1 or 0, and 1 is the gain. Any other number fails and leaves
// the output as it was.
int QVAL_BusGetParameter(int32_t handle, int32_t parameter, double* value)
{
    if (!value) return Qval_Missing();
    AudioMixer* m = AudioMixer_Get();
    if (!m) return noMixer();
    MixerBus* b = m->FindBus(handle);
    if (!b) return noBus();
    if (parameter == 0) *value = b->GetBypass() ? 1.0 : 0.0;
    else if (parameter == 1) *value = b->GetGain();
    else return QVAL_SetLastError(QVAL_INVALID_STATE, "Attempted to get unknown bus parameter\n");
    return QVAL_OK;
}

int QVAL_BusSetParameter(int32_t handle, int32_t parameter, double value)
{
    AudioMixer* m = AudioMixer_Get();
    if (!m) return noMixer();
    MixerBus* b = m->FindBus(handle);
    if (!b) return noBus();
    // The number is checked before the lock is taken, so a bad call does not hold up the output
    // thread.
    if (parameter != 0 && parameter != 1)
        return QVAL_SetLastError(QVAL_INVALID_STATE, "Attempted to set unknown bus parameter\n");
    // The output thread reads the bypass switch and steps the gain stage
    // while it holds the mixer's lock for a block.
    HostLock lock(m->Lock());
    // Any nonzero value turns the bypass on, and so does NaN. The gain goes through float first,
    // so 0.1 is passed on as about 0.1000000015.
    if (parameter == 0) b->SetBypass(value != 0.0 || std::isnan(value));
    else b->SetGain(double(float(value)));
    return QVAL_OK;
}

// ---- effects ----
int QVAL_EffectCreate(int32_t kind, const double* record, uint32_t* handle)
{
    if (!handle || !record) return Qval_Missing();
    AudioMixer* m = AudioMixer_Get();
    if (!m) return noMixer();
    *handle = uint32_t(m->CreateEffect(kind, record));
    return QVAL_OK;
}

// Succeeds whatever the handle, and also when there is no mixer.
int QVAL_EffectFree(int32_t handle)
{
    if (AudioMixer* m = AudioMixer_Get()) m->FreeEffect(handle);
    return QVAL_OK;
}

int QVAL_EffectSetParameter(int32_t handle, int32_t parameter, double value)
{
    AudioMixer* m = AudioMixer_Get();
    if (!m) return noMixer();
    // The shared pointer keeps the effect alive while this call waits for the lock.
    std::shared_ptr<AudioEffect> e = m->FindEffect(handle);
    if (!e) return noEffect();
    // An effect in a bus slot runs on the output thread under the mixer's
    // lock; its parameters (other than the compressor's atomics) change under
    // it too, between blocks.
    HostLock lock(m->Lock());
    e->SetParameter(parameter, value);
    return QVAL_OK;
}

int QVAL_EffectSetChild(int32_t handle, int32_t component, int32_t child)
{
    AudioMixer* m = AudioMixer_Get();
    if (!m) return noMixer();
    std::shared_ptr<AudioEffect> e = m->FindEffect(handle);
    if (!e) return noEffect();
    // Only an equaliser takes children; for other effects the call succeeds and changes nothing.
    // The child is looked up before locking, so the lock covers just the change itself.
    if (auto* eq = dynamic_cast<EQEffect*>(e.get())) {
        std::shared_ptr<AudioEffect> c = m->FindEffect(child);
        HostLock lock(m->Lock());
        eq->SetChild(component, std::move(c));
    }
    return QVAL_OK;
}

// ---- listener ----
namespace {
// Checks that a listener exists before it looks at the index; 0 is the only index accepted. The
// callers test the result as a condition, which relies on QVAL_OK being zero.
int listenerCheck(int32_t index)
{
    if (!Engine().listener) return noListener();
    if (index != 0) return badListener();
    return QVAL_OK;
}
} // namespace

// Reports 1 even while no listener exists, so it does not show whether the other listener calls
// will succeed.
int QVAL_ListenerGetCount(int32_t* count)
{
    if (!count) return Qval_Missing();
    *count = 1;
    return QVAL_OK;
}

// The array needs room for twelve floats: position in 0 to 2, velocity in 3 to 5, at in 6 to 8 and
// up in 9 to 11.
int QVAL_ListenerGetData(int32_t index, float* twelve)
{
    if (!twelve) return Qval_Missing();
    if (int r = listenerCheck(index)) return r;
    AudioListener* l = Engine().listener;
    std::copy(l->position, l->position + 3, twelve);
    std::copy(l->velocity, l->velocity + 3, twelve + 3);
    std::copy(l->at, l->at + 3, twelve + 6);
    std::copy(l->up, l->up + 3, twelve + 9);
    return QVAL_OK;
}

int QVAL_ListenerGetGain(int32_t index, float* gain)
{
    if (!gain) return Qval_Missing();
    if (int r = listenerCheck(index)) return r;
    *gain = Engine().listener->gain;
    return QVAL_OK;
}

// Works without a listener object, as the answers are fixed: index 0 has the mask 1. The name is a
// string literal, so the caller must not free it.
int QVAL_ListenerGetInfo(int32_t index, QVAL_ListenerInfo* info)
{
    if (!info) return Qval_Missing();
    if (index != 0) return badListener();
    info->name = "default";
    info->mask = 1 << index;
    info->index = index;
    return QVAL_OK;
}

int QVAL_ListenerGetGlobalMask(int32_t* mask)
{
    if (!mask) return Qval_Missing();
    *mask = int32_t(Engine().globalListenerMask);
    return QVAL_OK;
}

// Only stores the mask. An emitter picks it up at its next Reset, for example when
// QVAL_EmitterCreate reuses its slot.
int QVAL_ListenerSetGlobalMask(int32_t mask)
{
    Engine().globalListenerMask = uint32_t(mask);
    return QVAL_OK;
}

int QVAL_ListenerSetGain(int32_t index, float gain)
{
    if (int r = listenerCheck(index)) return r;
    // A negative gain is raised to 0 before it reaches the listener.
    Engine().listener->SetGain(std::max(gain, 0.0f));
    return QVAL_OK;
}

int QVAL_ListenerSetPosition(int32_t index, double x, double y, double z)
{
    if (int r = listenerCheck(index)) return r;
    Engine().listener->SetPosition(float(x), float(y), float(z));
    return QVAL_OK;
}

int QVAL_ListenerSetVelocity(int32_t index, double x, double y, double z)
{
    if (int r = listenerCheck(index)) return r;
    Engine().listener->SetVelocity(float(x), float(y), float(z));
    return QVAL_OK;
}

int QVAL_ListenerSetOrientation(int32_t index, double ax, double ay, double az, double ux, double uy, double uz)
{
    if (int r = listenerCheck(index)) return r;
    Engine().listener->SetOrientation(float(ax), float(ay), float(az), float(ux), float(uy), float(uz));
    return QVAL_OK;
}
