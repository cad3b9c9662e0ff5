// The script-visible bus and effect structs. A bus struct stands for one
// library bus (the main bus's for the run); an effect struct holds an
// effect's kind and values and makes one library effect for every bus slot
// it is put in, so later writes reach every one of them. The EQ holds eight
// component structs of its own.
#include "Files/Audio/AudioInternal.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

namespace {
// The element index a property accessor gets for an access to the whole
// property.
constexpr int64_t kNoIndex = INT32_MIN;
// The kind number of the "EQEffect" entry in the name tables below. This kind takes its own branch
// wherever components matter: in its property table, its creation and its library instances.
constexpr int kEQ = 10;

// Indexed by effect kind, in step with kPrototypeNames, so kind 3 is "HPF2Effect" in one and
// "HPF2EffectPrototype" in the other. The same number goes to QVAL_EffectCreate, so reordering one
// table alone would mix up the kinds.
const char* const kClassNames[] = {"BitcrusherEffect", "DelayEffect",   "GainEffect",    "HPF2Effect",
                                   "LPF2Effect",       "Reverb1Effect", "TremoloEffect", "PeakEQEffect",
                                   "HiShelfEffect",    "LoShelfEffect", "EQEffect",      "CompressorEffect"};
const char* const kPrototypeNames[] = {
    "BitcrusherEffectPrototype", "DelayEffectPrototype",   "GainEffectPrototype",    "HPF2EffectPrototype",
    "LPF2EffectPrototype",       "Reverb1EffectPrototype", "TremoloEffectPrototype", "PeakEQEffectPrototype",
    "HiShelfEffectPrototype",    "LoShelfEffectPrototype", "EQEffectPrototype",      "CompressorEffectPrototype"};
const char* const kComponentNames[8] = {"locut", "loshelf", "eq1", "eq2", "eq3", "eq4", "hishelf", "hicut"};
// The effect kind behind each name above, by position: locut is kind 3 (HPF2Effect), loshelf 9,
// the four eq bands 7 (PeakEQEffect), hishelf 8 and hicut 4 (LPF2Effect).
const int kComponentKinds[8] = {3, 9, 7, 7, 7, 7, 8, 4};

// The class prototypes, kept by the root set; one that died with the object
// layer is found out by its name and made again.
CScriptObject* s_busPrototype = nullptr;
// One prototype per effect kind, filled by NativeStructSetup on the first struct of that kind and
// shared by the later ones.
CScriptObject* s_effectPrototypes[kEffectKindCount] = {};

// Run before each NativeStructSetup that uses a cached prototype.
void checkCache(CScriptObject** cache, const char* name)
{
    // Root membership is tested first, because a pointer the root set no longer holds may lead to
    // freed memory and must not be read for its kind or name.
    if (*cache && !(GCRoots_Contains(*cache) && (*cache)->m_kind == OBJKIND_PROTOTYPE && (*cache)->m_className &&
                    std::strcmp((*cache)->m_className, name) == 0))
        *cache = nullptr;
}

// A null index argument counts as access to the whole property, the same as kNoIndex itself.
int64_t indexOf(RValue* index) { return index ? RValue_ToInt64(index) : kNoIndex; }

// For properties that hold a single value. True means an error was raised and the accessor must
// return without doing its work.
bool refuseIndex(int64_t index)
{
    if (index == kNoIndex) return false;
    Error_Raise("trying to index a property which is not an array");
    return true;
}

AudioBusStruct* busOf(CInstance* self) { return AudioBus_FromObject(reinterpret_cast<CScriptObject*>(self)); }
AudioEffectStruct* effectOf(CInstance* self) { return AudioEffect_FromObject(reinterpret_cast<CScriptObject*>(self)); }

// Clamps to the row's range and sends NaN to the minimum. With a range of 0 to 1, 1.5 gives 1 and
// -2 gives 0.
double clampToRow(const ParameterDescriptor& row, double value)
{
    double v = value > row.maximum ? row.maximum : value;
    // Written as a negated comparison because every comparison with NaN is false, so NaN ends up
    // here instead of passing through.
    if (!(v > row.minimum)) v = row.minimum;
    return v;
}

// ---- bus properties ----

double busParameter(AudioBusStruct* bus, int index)
{
    // Stays 0 when the guard refuses the call, so a bus reads as not bypassed and with gain 0
    // while the library can't be asked.
    double value = 0;
    if (!Audio_Guard("Audio_BusGetParameter")) return 0;
    Audio_CheckResult(QVAL_BusGetParameter(bus->busHandle, index, &value));
    return value;
}

// Getters find the element index in args[0]. Setters find the new value there and the index in
// args[1].
void GetBusBypass(RValue& result, CInstance* self, CInstance*, int, RValue** args)
{
    // Set first, so that the early returns below leave a defined result.
    result = RValue_Undefined();
    AudioBusStruct* bus = busOf(self);
    if (!bus || refuseIndex(indexOf(args[0]))) return;
    result = RValue_Bool(busParameter(bus, 0) != 0);
}
void SetBusBypass(RValue&, CInstance* self, CInstance*, int, RValue** args)
{
    AudioBusStruct* bus = busOf(self);
    if (!bus || refuseIndex(indexOf(args[1]))) return;
    // Parameter 0 of a bus is its bypass and parameter 1 its gain, the order
    // AudioBus_ParameterRows also gives.
    AudioBus_SetParameter(bus, 0, RValue_ToBool(args[0]) ? 1 : 0);
}
void GetBusGain(RValue& result, CInstance* self, CInstance*, int, RValue** args)
{
    result = RValue_Undefined();
    AudioBusStruct* bus = busOf(self);
    if (!bus || refuseIndex(indexOf(args[0]))) return;
    result = RValue_Number(busParameter(bus, 1));
}
void SetBusGain(RValue&, CInstance* self, CInstance*, int, RValue** args)
{
    AudioBusStruct* bus = busOf(self);
    if (!bus || refuseIndex(indexOf(args[1]))) return;
    AudioBus_SetParameter(bus, 1, RValue_ToReal(args[0]));
}

// Read without an index this gives an array of all slots, and with one it gives that slot's effect
// struct.
void GetBusEffects(RValue& result, CInstance* self, CInstance*, int, RValue** args)
{
    result = RValue_Undefined();
    AudioBusStruct* bus = busOf(self);
    if (!bus) return;
    const int64_t index = indexOf(args[0]);
    if (index == kNoIndex) {
        // A fresh array each time: changing it changes nothing here.
        RValue_InitArray(&result);
        for (int k = 0; k < kAudioBusSlots; ++k) {
            RValue e = Audio_StructValue(bus->effectSlots[k]);
            RValue_ArraySet(&result, &e, nullptr, k);
        }
        return;
    }
    // Too high an index raises an error, while a negative one just leaves the result undefined.
    if (index > 7) {
        Error_Raise("Invalid index %d for array of size %d.", int32_t(index), kAudioBusSlots);
        return;
    }
    if (index < 0) return;
    result = Audio_StructValue(bus->effectSlots[index]);
}

// Takes one element at a time: an effect struct fills the slot, undefined empties it, and any
// other value raises an error.
void SetBusEffects(RValue&, CInstance* self, CInstance*, int, RValue** args)
{
    AudioBusStruct* bus = busOf(self);
    if (!bus) return;
    const int64_t index = indexOf(args[1]);
    if (index == kNoIndex) {
        Error_Raise("Cannot overwrite Struct.AudioBus.effects - access elements by index.");
        return;
    }
    if (index > 7) {
        Error_Raise("Invalid index %d for array of size %d.", int32_t(index), kAudioBusSlots);
        return;
    }
    const RValue* value = args[0];
    const uint32_t k = value->kind & VALUE_KIND_MASK;
    // The object kind is checked as well as the value kind, so a plain struct or a bus struct is
    // turned away with the error below.
    if (k == VALUE_OBJECT && value->obj && value->obj->m_kind == OBJKIND_AUDIORECORD) {
        // An index of -1 gets this far and is dropped in AudioBus_SetEffect, where the unsigned
        // comparison turns it into a very large slot number.
        AudioBus_SetEffect(bus, int(index), value->obj);
    } else if (k == VALUE_UNDEFINED) {
        AudioBus_SetEffect(bus, int(index), nullptr);
    } else {
        Error_Raise("Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined.");
    }
}

const NativeStructMember kBusProperties[] = {
    {"bypass", GetBusBypass, SetBusBypass},
    {"gain", GetBusGain, SetBusGain},
    {"effects", GetBusEffects, SetBusEffects},
};

// ---- effect properties ----

void GetEffectType(RValue& result, CInstance* self, CInstance*, int, RValue** args)
{
    result = RValue_Undefined();
    AudioEffectStruct* e = effectOf(self);
    if (!e || refuseIndex(indexOf(args[0]))) return;
    result = RValue_Int32(e->kind);
}
void GetEffectBypass(RValue& result, CInstance* self, CInstance*, int, RValue** args)
{
    result = RValue_Undefined();
    AudioEffectStruct* e = effectOf(self);
    // The params test matters because the bypass is read straight from element 0.
    if (!e || e->params.empty() || refuseIndex(indexOf(args[0]))) return;
    result = RValue_Bool(e->params[0] != 0);
}
void SetEffectBypass(RValue&, CInstance* self, CInstance*, int, RValue** args)
{
    AudioEffectStruct* e = effectOf(self);
    if (!e || refuseIndex(indexOf(args[1]))) return;
    e->SetParam(0, RValue_ToBool(args[0]) ? 1 : 0);
}
// The accessor signature has no room for a row number, so each row gets its own instance of the
// template, picked from kParamGetters.
template <int Row>
void GetEffectParam(RValue& result, CInstance* self, CInstance*, int, RValue** args)
{
    result = RValue_Undefined();
    AudioEffectStruct* e = effectOf(self);
    if (!e || size_t(Row) >= e->params.size() || refuseIndex(indexOf(args[0]))) return;
    result = RValue_Number(e->params[Row]);
}
template <int Row>
void SetEffectParam(RValue&, CInstance* self, CInstance*, int, RValue** args)
{
    AudioEffectStruct* e = effectOf(self);
    if (!e || size_t(Row) >= e->params.size() || refuseIndex(indexOf(args[1]))) return;
    // The value is narrowed to float before it is stored, as readParam does at creation, so both
    // ways of setting a parameter keep the same precision. A script that writes 0.1 reads back
    // about 0.1000000015.
    e->SetParam(Row, double(float(RValue_ToReal(args[0]))));
}
template <int Component>
void GetEqComponent(RValue& result, CInstance* self, CInstance*, int, RValue** args)
{
    result = RValue_Undefined();
    AudioEffectStruct* e = effectOf(self);
    if (!e || refuseIndex(indexOf(args[0]))) return;
    // Hands out the component struct itself, so a script's write to one of its members goes
    // through that component's own SetParam.
    result = Audio_StructValue(e->components[Component]);
}

// Sizes the accessor tables and bounds the loop in propertiesOf. An effect with more than eight
// rows needs more template instances here, or its further rows get no property.
constexpr int kMaxRows = 8;
// Entry 0 is null because row 0 is the bypass, which has accessors of its own that convert to and
// from bool.
const PropertyFunc kParamGetters[kMaxRows] = {nullptr,           GetEffectParam<1>, GetEffectParam<2>, GetEffectParam<3>,
                                              GetEffectParam<4>, GetEffectParam<5>, GetEffectParam<6>, GetEffectParam<7>};
const PropertyFunc kParamSetters[kMaxRows] = {nullptr,           SetEffectParam<1>, SetEffectParam<2>, SetEffectParam<3>,
                                              SetEffectParam<4>, SetEffectParam<5>, SetEffectParam<6>, SetEffectParam<7>};
const PropertyFunc kComponentGetters[8] = {GetEqComponent<0>, GetEqComponent<1>, GetEqComponent<2>, GetEqComponent<3>,
                                           GetEqComponent<4>, GetEqComponent<5>, GetEqComponent<6>, GetEqComponent<7>};

// The property table of a kind: "type", "bypass", then its rows (or the
// EQ's components).
std::vector<NativeStructMember> propertiesOf(int kind)
{
    std::vector<NativeStructMember> t = {{"type", GetEffectType, nullptr}, {"bypass", GetEffectBypass, SetEffectBypass}};
    if (kind == kEQ) {
        // The null setter makes the components read-only as properties. Only their own members can
        // be changed.
        for (int c = 0; c < 8; ++c) t.push_back({kComponentNames[c], kComponentGetters[c], nullptr});
        return t;
    }
    int rows = 0;
    const ParameterDescriptor* info = Effect_GetParameters(kind, &rows);
    for (int r = 1; r < rows && r < kMaxRows; ++r) t.push_back({info[r].name, kParamGetters[r], kParamSetters[r]});
    return t;
}

// A member of the parameter struct, prototypes included, as a float.
float readParam(CScriptObject* params, const char* name, float fallback)
{
    // The nearest object with the member wins, so a struct's own value hides its prototype's. A
    // null params skips the loop and gives the fallback.
    for (CScriptObject* o = params; o; o = o->m_prototype)
        if (RValue* v = o->FindMember(name)) return float(RValue_ToReal(v));
    return fallback;
}
CScriptObject* memberStruct(CScriptObject* params, const char* name)
{
    // The first member of that name ends the search even when it isn't a struct, and then the
    // answer is null. A struct further up the prototype chain is not tried.
    for (CScriptObject* o = params; o; o = o->m_prototype)
        if (RValue* v = o->FindMember(name))
            return (v->kind & VALUE_KIND_MASK) == VALUE_OBJECT ? v->obj : nullptr;
    return nullptr;
}

// The kinds whose row 1 is a frequency, which SetParam limits by the output rate: HPF2, LPF2,
// PeakEQ, HiShelf and LoShelf in kClassNames.
bool isFilterKind(int kind) { return kind == 3 || kind == 4 || kind == 7 || kind == 8 || kind == 9; }

AudioEffectStruct* createEffect(int32_t kind, CScriptObject* params);
} // namespace

// ---- the bus struct ----

AudioBusStruct::AudioBusStruct(int32_t handle) : busHandle(handle)
{
    InitAllocated(0, VALUE_UNSET, OBJKIND_AUDIOBUS);
    // A negative table index means the struct got no place in the object table, so it is left
    // without members. AudioBus_Construct tests the same field and deletes it.
    if (m_tableIndex < 0) return;
    checkCache(&s_busPrototype, "AudioBusPrototype");
    NativeStructSetup(this, &s_busPrototype, "AudioBus", "AudioBusPrototype", kBusProperties,
                      int(sizeof kBusProperties / sizeof kBusProperties[0]));
}

AudioBusStruct::~AudioBusStruct() { ReleaseAudio(); }

void AudioBusStruct::ReleaseAudio()
{
    if (released) return;
    // PreFree and the destructor both come here. The flag lets only the first call reach
    // Audio_BusDestroy, and it is set beforehand so that a nested call would also return at once.
    released = true;
    Audio_BusDestroy(this);
}

void AudioBusStruct::PreFree()
{
    ReleaseAudio();
    CScriptObject::PreFree();
}

// The slots are plain pointers outside the struct's script variables, so they are queued by hand.
// Without this an effect held only by a bus could be collected while the bus still points to it.
bool AudioBusStruct::Mark(uint32_t* bitmap, int capacity)
{
    if (!CScriptObject::Mark(bitmap, capacity)) return false;
    for (CScriptObject* e : effectSlots)
        if (e) GC_QueueMark(e, false);
    return true;
}

// The struct deletes itself last, so callers must not touch it afterwards. ThreadFree ends the
// same way but hands its variables to the batch.
void AudioBusStruct::Free(bool keepSmallMap)
{
    CScriptObject::Free(keepSmallMap);
    delete this;
}

void AudioBusStruct::ThreadFree(bool keepSmallMap, GCFreeBatch* batch)
{
    FreeVariables(keepSmallMap, batch);
    delete this;
}

AudioBusStruct* AudioBus_Construct(int32_t handle)
{
    auto* bus = new AudioBusStruct(handle);
    if (bus->m_tableIndex < 0) {
        bus->busHandle = 0;   // nothing to destroy in the library
        // The map entry goes as well, so that a lookup by this handle can't reach the deleted
        // struct.
        Audio_Record().busMap.erase(handle);
        delete bus;
        return nullptr;
    }
    return bus;
}

AudioBusStruct* AudioBus_FromObject(CScriptObject* o)
{
    return o && o->m_kind == OBJKIND_AUDIOBUS ? static_cast<AudioBusStruct*>(o) : nullptr;
}

// Writes straight to the library; the struct keeps no copy, and busParameter reads the value back
// from there.
void AudioBus_SetParameter(CScriptObject* object, int index, double value)
{
    AudioBusStruct* bus = AudioBus_FromObject(object);
    if (!bus || index < 0 || index > 1) return;
    const double maximum = index == 0 ? 1 : DBL_MAX;
    double v = value > maximum ? maximum : value;
    // Catches negative values and NaN alike.
    if (!(v > 0)) v = 0;
    // Bypass is whole: 0.7 becomes 0, and only 1 or more turns it on.
    if (index == 0) v = std::floor(v);
    if (Audio_Guard("Audio_BusSetParameter")) Audio_CheckResult(QVAL_BusSetParameter(bus->busHandle, index, v));
}

// Replaces what a slot holds: the old library instance is detached and freed, then the new struct
// makes one of its own for this slot. A null effect, or an object that isn't an effect struct,
// just empties the slot.
void AudioBus_SetEffect(CScriptObject* object, int slot, CScriptObject* effect)
{
    AudioBusStruct* bus = AudioBus_FromObject(object);
    // The unsigned cast rejects negative slots and those past the end in one comparison.
    if (!bus || uint32_t(slot) >= uint32_t(kAudioBusSlots)) return;
    AudioEffectStruct* next = AudioEffect_FromObject(effect);
    AudioModuleState& a = Audio_Record();
    const bool running = !a.noAudio && a.state == 1;
    // -1 stands for no effect in the slot, and is kept when the library isn't running, so the
    // clean-up below is skipped.
    int32_t handle = -1;
    if (running) Audio_CheckResult(QVAL_BusGetEffect(bus->busHandle, slot, &handle));
    if (handle != -1) {
        // The bus lets go of the instance before it is freed, so it never refers to a dead handle.
        Audio_CheckResult(QVAL_BusClearEffect(bus->busHandle, slot));
        if (AudioEffectStruct* old = AudioEffect_FromObject(bus->effectSlots[slot])) {
            auto it = std::find(old->instances.begin(), old->instances.end(), handle);
            // Frees only a handle the old struct lists as its own, and removes just that one. If
            // the same struct also sits in another slot, its instance there lives on.
            if (it != old->instances.end()) {
                QVAL_EffectFree(handle);
                old->instances.erase(it);
            }
        }
    }
    bus->effectSlots[slot] = next;
    if (!next) return;
    // Tells the collector about the new reference from the bus, which it could otherwise miss if
    // the bus was already looked at.
    GC_WriteBarrier(bus, next);
    // Each placement makes a new instance. A struct put in slots 0 and 3 has two handles in its
    // list, and SetParam writes to both.
    const int32_t instance = next->CreateInstance();
    if (running) QVAL_BusSetEffect(bus->busHandle, slot, instance);
}

// ---- the effect structs ----

AudioEffectStruct::AudioEffectStruct(int32_t k) : kind(k)
{
    // Only the object itself is set up here. createEffect adds the prototype, parameters and
    // components once it knows the allocation worked.
    InitAllocated(0, VALUE_UNSET, OBJKIND_AUDIORECORD);
}

AudioEffectStruct::~AudioEffectStruct() { ReleaseAudio(); }

void AudioEffectStruct::PreFree()
{
    ReleaseAudio();
    CScriptObject::PreFree();
}

void AudioEffectStruct::ReleaseAudio()
{
    if (released) return;
    released = true;
    AudioModuleState& a = Audio_Record();
    // Handles are given back only while the library runs, but the list is emptied either way.
    if (!a.noAudio && a.state == 1)
        for (int32_t h : instances) QVAL_EffectFree(h);
    instances.clear();
    auto it = std::find(a.effectStructs.begin(), a.effectStructs.end(), this);
    // The struct may not be listed: createEffect doesn't register EQ components, and
    // AudioStructs_Reset empties the list.
    if (it != a.effectStructs.end()) a.effectStructs.erase(it);
}

bool AudioEffectStruct::Mark(uint32_t* bitmap, int capacity)
{
    if (!CScriptObject::Mark(bitmap, capacity)) return false;
    // The same need as for a bus's slots: components are plain pointers that the base class's
    // marking doesn't know.
    for (CScriptObject* c : components)
        if (c) GC_QueueMark(c, false);
    return true;
}

void AudioEffectStruct::Free(bool keepSmallMap)
{
    CScriptObject::Free(keepSmallMap);
    delete this;
}

void AudioEffectStruct::ThreadFree(bool keepSmallMap, GCFreeBatch* batch)
{
    FreeVariables(keepSmallMap, batch);
    delete this;
}

// Makes a library effect from the current params and records its handle, so that later SetParam
// calls reach it. On failure it returns -1 and records nothing.
int32_t AudioEffectStruct::CreateInstance()
{
    uint32_t handle = uint32_t(-1);
    if (!AUDIO_CALL("Audio_EffectCreate", QVAL_EffectCreate(kind, params.data(), &handle))) return -1;
    instances.push_back(int32_t(handle));
    if (kind == kEQ) {
        for (int c = 0; c < 8; ++c) {
            AudioEffectStruct* component = AudioEffect_FromObject(components[c]);
            if (!component) continue;
            // Each component makes its own child instance and lists it itself, so a write to the
            // component reaches the child in every bus slot the EQ is in.
            const int32_t child = component->CreateInstance();
            QVAL_EffectSetChild(int32_t(handle), c, child);
        }
    }
    return int32_t(handle);
}

// Limits the value, stores it, then passes it to every live instance. An index outside the kind's
// rows or the sized params is ignored.
void AudioEffectStruct::SetParam(int index, double value)
{
    int rows = 0;
    const ParameterDescriptor* info = ParamInfo(&rows);
    if (index < 0 || index >= rows || size_t(index) >= params.size()) return;
    const ParameterDescriptor& row = info[index];
    double v;
    if (isFilterKind(kind) && index == 1) {
        // The frequency is capped by the output rate, not by the row.
        int32_t rate = 48000;
        const AudioModuleState& a = Audio_Record();
        if (!a.noAudio && a.state == 1) Audio_CheckResult(QVAL_EngineGetSampleRate(&rate));
        // With a rate of 48000 the cap is 21600, so a request for 30000 is stored as 21600. The
        // same 48000 is assumed while the library isn't running. NaN passes through std::min and
        // becomes the row's minimum on the next line.
        v = std::min(value, 0.45 * rate);
        if (!(v > row.minimum)) v = row.minimum;
    } else {
        v = clampToRow(row, value);
        if (row.integer) v = std::floor(v);
    }
    // Stored before the library check, so values set while nothing runs are still used by the next
    // CreateInstance.
    params[size_t(index)] = v;
    AudioModuleState& a = Audio_Record();
    if (a.noAudio || a.state != 1) return;
    for (int32_t h : instances) QVAL_EffectSetParameter(h, index, v);
}

AudioEffectStruct* AudioEffect_FromObject(CScriptObject* o)
{
    // The kind check is what makes the static_cast valid, and it lets callers pass null or any
    // other script object.
    return o && o->m_kind == OBJKIND_AUDIORECORD ? static_cast<AudioEffectStruct*>(o) : nullptr;
}

namespace {
// Builds the struct with its values but no library effect; that comes when AudioBus_SetEffect puts
// it in a slot. For an EQ it calls itself once per component, and none of those kinds is the EQ,
// so it goes one level deep.
AudioEffectStruct* createEffect(int32_t kind, CScriptObject* params)
{
    if (kind < 0 || kind >= kEffectKindCount) return nullptr;
    auto* e = new AudioEffectStruct(kind);
    if (e->m_tableIndex < 0) {
        delete e;
        return nullptr;
    }
    static std::vector<NativeStructMember> tables[kEffectKindCount];
    // Built once per kind and not changed afterwards, so the pointer given to NativeStructSetup
    // stays valid for later structs too.
    if (tables[kind].empty()) tables[kind] = propertiesOf(kind);
    checkCache(&s_effectPrototypes[kind], kPrototypeNames[kind]);
    NativeStructSetup(e, &s_effectPrototypes[kind], kClassNames[kind], kPrototypeNames[kind], tables[kind].data(),
                      int(tables[kind].size()));
    int rows = 0;
    const ParameterDescriptor* info = Effect_GetParameters(kind, &rows);
    // Must come before the first SetParam, which ignores rows beyond the size of params.
    e->params.assign(size_t(rows), 0.0);
    if (kind != kEQ) {
        // Members the script left out take the row's default, and all of them go through SetParam,
        // so out-of-range values in the struct are limited here as well.
        for (int r = 0; r < rows; ++r) e->SetParam(r, readParam(params, info[r].name, float(info[r].defaultValue)));
        return e;
    }
    e->SetParam(0, readParam(params, "bypass", 0));
    // Decides the gains of components without a struct of their own: 0 dB when the script passed a
    // parameter struct, a preset curve when it passed none.
    const bool given = params != nullptr;
    for (int c = 0; c < 8; ++c) {
        CScriptObject* own = params ? memberStruct(params, kComponentNames[c]) : nullptr;
        AudioEffectStruct* component = createEffect(kComponentKinds[c], own);
        e->components[c] = component;
        if (!component) continue;
        GC_WriteBarrier(e, component);
        // A component that the script described keeps what it read from its struct. Only the
        // omitted ones get the values below.
        if (own) continue;
        switch (c) {
        case 0: component->SetParam(1, 10); component->SetParam(2, 1); break;
        // With no parameter struct at all, loshelf gets 12 dB, eq1 -24 dB and hishelf 18 dB. With
        // one that leaves them out, all three get 0 dB at the same frequencies.
        case 1: component->SetParam(1, 200); component->SetParam(3, Audio_DbToLin(given ? 0 : 12)); break;
        case 2: component->SetParam(1, 500); component->SetParam(3, Audio_DbToLin(given ? 0 : -24)); break;
        case 3: component->SetParam(1, 1000); component->SetParam(3, Audio_DbToLin(0)); break;
        case 4: component->SetParam(1, 2000); component->SetParam(3, Audio_DbToLin(0)); break;
        case 5: component->SetParam(1, 3000); component->SetParam(3, Audio_DbToLin(0)); break;
        case 6: component->SetParam(1, 5000); component->SetParam(3, Audio_DbToLin(given ? 0 : 18)); break;
        case 7: {
            int hicutRows = 0;
            const ParameterDescriptor* hicut = Effect_GetParameters(4, &hicutRows);
            // Asks for the highest frequency the row allows, but SetParam still applies its cap of
            // 0.45 times the output rate.
            component->SetParam(1, hicut[1].maximum);
            component->SetParam(2, 1);
            break;
        }
        }
    }
    return e;
}
} // namespace

CScriptObject* AudioBus_GetEffect(CScriptObject* object, int slot)
{
    // Null can mean an empty slot, a slot out of range or an object that isn't a bus.
    AudioBusStruct* bus = AudioBus_FromObject(object);
    return bus && uint32_t(slot) < uint32_t(kAudioBusSlots) ? bus->effectSlots[slot] : nullptr;
}

const ParameterDescriptor* AudioBus_ParameterRows(int* count)
{
    // Must agree with the limits written out in AudioBus_SetParameter, which doesn't read this
    // table.
    static const ParameterDescriptor kRows[] = {{"bypass", 0, 1, 0, true}, {"gain", 0, DBL_MAX, 1, false}};
    *count = 2;
    return kRows;
}

const ParameterDescriptor* AudioEffect_ParameterRows(CScriptObject* object, int* count)
{
    *count = 0;
    AudioEffectStruct* e = AudioEffect_FromObject(object);
    return e ? e->ParamInfo(count) : nullptr;
}

std::vector<double> AudioBus_GetParameters(CScriptObject* object)
{
    AudioBusStruct* bus = AudioBus_FromObject(object);
    if (!bus) return {};
    // Asked of the library on each call, unlike an effect's values, which come from the struct and
    // can be read whether or not the library runs.
    return {busParameter(bus, 0), busParameter(bus, 1)};
}

std::vector<double> AudioEffect_GetParameters(CScriptObject* object)
{
    AudioEffectStruct* e = AudioEffect_FromObject(object);
    return e ? e->params : std::vector<double>();
}

void AudioEffect_SetParameter(CScriptObject* object, int index, double value)
{
    if (AudioEffectStruct* e = AudioEffect_FromObject(object)) e->SetParam(index, value);
}

CScriptObject* Audio_EffectStructCreate(int32_t kind, CScriptObject* params)
{
    if (!Audio_Guard("Audio_EffectStructCreate")) return nullptr;
    AudioEffectStruct* e = createEffect(kind, params);
    // Only the struct the script asked for is listed, not an EQ's components. ReleaseAudio takes
    // it out again.
    if (e) Audio_Record().effectStructs.push_back(e);
    return e;
}

// Forgets the structs without deleting any of them; they stay the collector's to free.
void AudioStructs_Reset(bool release)
{
    AudioModuleState& a = Audio_Record();
    // The main bus must leave the root set while its pointer is still known. Without release the
    // root entry is left alone and only the pointer is dropped.
    if (release && a.mainBus) GCRoots_Remove(a.mainBus);
    a.mainBus = nullptr;
    a.busMap.clear();
    a.effectStructs.clear();
}
