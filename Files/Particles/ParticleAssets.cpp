// Particle-system assets: the PSEM (emitters, each with its particle type)
// and PSYS (systems, each a list of emitters) chunks, systems made from an
// asset, and asset bursts.
#include "Files/Particles/ParticleState.h"
#include "Files/GameData/GameData.h"
#include "Files/Host/Host.h"
#include "Files/Layers/Layers.h"
#include "Files/World/World.h"

#include <cstring>

namespace {

// Turns the PSEM and PSYS chunks of a game file into emitter and system records, and makes live
// systems or single bursts from those records. The records sit in two lists of g_Particles and are
// known by position, so empty file entries and deleted assets stay behind as null slots. A system
// asset holds only emitter numbers, looked up when a system is made or a burst is fired; a number
// that finds nothing is skipped. Both loaders check a whole chunk before building, and a failed
// check returns false with the lists untouched.
constexpr uint32_t kEmitterEntryBytes = 236;

// Built byte by byte, lowest first, so the alignment of p does not matter: 01 02 00 00 reads as
// 513. Bounds are the caller's duty.
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
int32_t  S32(const uint8_t* p) { return int32_t(U32(p)); }
float    F32(const uint8_t* p)
{
    const uint32_t u = U32(p);
    float f;
    // Copying the bits avoids reading an integer through a float pointer, which the language
    // forbids; 0x3F800000 becomes 1.0.
    std::memcpy(&f, &u, 4);
    return f;
}

// The entry offsets of a PSEM or PSYS body, checked against the body and
// the file; false after recording the load error.
bool EntryOffsets(const char* tag, const uint8_t* body, uint32_t length, const uint8_t* image, size_t imageSize,
                  std::vector<uint32_t>* offsets)
{
    const uint64_t bodyAt = uint64_t(body - image);
    if (length < 8) return GameFile_Fail(tag, bodyAt, "the body of %u bytes holds no entry count", length);
    const uint32_t count = U32(body + 4);
    // Summed in 64 bits, since a count of 0x40000000 times 4 would wrap to 0 in 32. A body of 20
    // bytes holds at most three entries: 8 + 4 * 3.
    if (8 + 4ull * count > length) return GameFile_Fail(tag, bodyAt + 4, "%u entries do not fit in a body of %u bytes", count, length);
    offsets->resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        // Counted from the start of the file image, not of the body. An offset of 0 marks an empty
        // entry, kept so that later entries hold their numbers.
        const uint32_t at = U32(body + 8 + 4ull * i);
        // Only the start of the entry is checked here; how far it reaches is checked by each
        // loader, which knows the entry's size.
        if (at && at >= imageSize) return GameFile_Fail(tag, bodyAt + 8 + 4ull * i, "entry %u lies outside the file", i);
        (*offsets)[i] = at;
    }
    return true;
}

} // namespace

bool ParticleEmitters_Load(const uint8_t* body, uint32_t length, uint8_t* image, size_t imageSize)
{
    std::vector<uint32_t> offsets;
    if (!EntryOffsets("PSEM", body, length, image, imageSize, &offsets)) return false;
    // Everything is checked before anything is made: a damaged chunk loads nothing.
    for (size_t i = 0; i < offsets.size(); ++i) {
        const uint32_t at = offsets[i];
        if (!at) continue;
        // Covers every read of the second pass, whose last field starts at byte 232 and ends at
        // 236.
        if (uint64_t(at) + kEmitterEntryBytes > imageSize) return GameFile_Fail("PSEM", at, "entry %zu runs past the end of the file", i);
        const uint32_t name = U32(image + at);
        if (name && !GameFile_String(name)) return GameFile_Fail("PSEM", at, "entry %zu names a string outside the file", i);
    }
    for (uint32_t at : offsets) {
        if (!at) {
            g_Particles.emitterAssets.push_back(nullptr);
            continue;
        }
        const uint8_t* p = image + at;
        // The emitter keeps this index, not the pointer. The reset comes before the fields are
        // filled, or it would undo them.
        const int32_t ti = ParticleType_Create();
        ParticleType* t = ParticleType_Get(ti);
        ParticleType_Reset(ti);
        t->sprite = S32(p + 72);
        t->shape = S32(p + 76);
        t->frame = Particles_TruncToInt32(F32(p + 80));
        t->animate = U32(p + 84) != 0;
        t->stretch = U32(p + 88) != 0;
        t->random = U32(p + 92) != 0;
        // The same mode part_type_colour3 sets: three colours.
        t->colourMode = 2;
        float* alphas[3] = {&t->alpha1, &t->alpha2, &t->alpha3};
        for (int k = 0; k < 3; ++k) {
            // One word carries colour and alpha: the top byte becomes the alpha, so 0x80FFFFFF
            // gives 128 / 255, about 0.5. The colour keeps the whole word.
            const uint32_t c = U32(p + 96 + 4 * k);
            t->colour[k] = int32_t(c);
            *alphas[k] = float(c >> 24) / 255.0f;
        }
        t->additive = U32(p + 108) != 0;
        t->life_min = Particles_TruncToInt32(F32(p + 112));
        t->life_max = Particles_TruncToInt32(F32(p + 116));
        // The table's order is the file's order. Its 24 floats fill bytes 120 to 215, right up to
        // ang_relative at 216, so an entry added, dropped or moved misreads the rest.
        float* floats[] = {&t->xscale,     &t->yscale,       &t->size_xmin,    &t->size_xmax,    &t->size_ymin, &t->size_ymax,
                           &t->size_xincr, &t->size_yincr,   &t->size_xwiggle, &t->size_ywiggle, &t->speed_min, &t->speed_max,
                           &t->speed_incr, &t->speed_wiggle, &t->grav_amount,  &t->grav_dir,     &t->dir_min,   &t->dir_max,
                           &t->dir_incr,   &t->dir_wiggle,   &t->ang_min,      &t->ang_max,      &t->ang_incr,  &t->ang_wiggle};
        for (size_t k = 0; k < sizeof floats / sizeof floats[0]; ++k) *floats[k] = F32(p + 120 + 4 * k);
        t->ang_relative = U32(p + 216) != 0;
        t->death_type = S32(p + 220);
        t->death_number = S32(p + 224);
        t->step_type = S32(p + 228);
        t->step_number = S32(p + 232);

        auto* e = new ParticleEmitter();
        const uint32_t name = U32(p);
        // An emitter whose name offset is 0 has no name.
        if (name) {
            e->hasName = true;
            e->name = GameFile_String(name);
        }
        e->enabled = U32(p + 4) != 0;
        e->mode = S32(p + 8);
        e->number = F32(p + 12);
        e->relative = U32(p + 16) != 0;
        e->delay_min = F32(p + 20);
        e->delay_max = F32(p + 24);
        e->delay_unit = S32(p + 28);
        e->interval_min = F32(p + 32);
        e->interval_max = F32(p + 36);
        e->interval_unit = S32(p + 40);
        e->distribution = S32(p + 44);
        e->shape = S32(p + 48);
        const float cx = F32(p + 52), cy = F32(p + 56), w = F32(p + 60), h = F32(p + 64);
        // The file gives centre and size, the record keeps edges: a centre of 10 and a width of 4
        // become 8 and 12.
        e->xmin = cx - w * 0.5f;
        e->xmax = cx + w * 0.5f;
        e->ymin = cy - h * 0.5f;
        e->ymax = cy + h * 0.5f;
        e->parttype = ti;
        g_Particles.emitterAssets.push_back(e);
    }
    return true;
}

bool ParticleSystems_Load(const uint8_t* body, uint32_t length, uint8_t* image, size_t imageSize)
{
    std::vector<uint32_t> offsets;
    if (!EntryOffsets("PSYS", body, length, image, imageSize, &offsets)) return false;
    for (size_t i = 0; i < offsets.size(); ++i) {
        const uint32_t at = offsets[i];
        if (!at) continue;
        // The fixed part is six 4-byte fields, the last of them the emitter count at byte 20. It
        // must fit before that count can be read.
        if (uint64_t(at) + 24 > imageSize) return GameFile_Fail("PSYS", at, "entry %zu runs past the end of the file", i);
        const uint32_t name = U32(image + at), n = U32(image + at + 20);
        if (name && !GameFile_String(name)) return GameFile_Fail("PSYS", at, "entry %zu names a string outside the file", i);
        if (uint64_t(at) + 24 + 4ull * n > imageSize)
            return GameFile_Fail("PSYS", at + 20, "the %u emitters of entry %zu run past the end of the file", n, i);
    }
    for (uint32_t at : offsets) {
        if (!at) {
            g_Particles.systemAssets.push_back(nullptr);
            continue;
        }
        const uint8_t* p = image + at;
        // Adds the record to the list itself, so only the empty entries are pushed by hand.
        ParticleSystemAsset* a = ParticleSystemAsset_Create();
        if (const uint32_t name = U32(p)) {
            a->hasName = true;
            a->name = GameFile_String(name);
        }
        a->xorigin = S32(p + 4);
        a->yorigin = S32(p + 8);
        a->drawOrder = S32(p + 12);
        a->global_space = U32(p + 16) != 0;
        const uint32_t n = U32(p + 20);
        // The numbers are stored unchecked; ParticleEmitterAsset_Get answers null for one out of
        // range.
        for (uint32_t k = 0; k < n; ++k) a->emitters.push_back(S32(p + 24 + 4 * k));
    }
    return true;
}

void ParticleAssets_Clear()
{
    // Deleting a null slot does nothing, so empty entries need no test.
    for (ParticleEmitter* e : g_Particles.emitterAssets) delete e;
    for (ParticleSystemAsset* a : g_Particles.systemAssets) delete a;
    g_Particles.emitterAssets.clear();
    g_Particles.systemAssets.clear();
}

ParticleSystemAsset* ParticleSystemAsset_Create()
{
    auto* a = new ParticleSystemAsset();
    // Taken before the push, when the list's size is the position the record is about to get.
    a->index = int32_t(g_Particles.systemAssets.size());
    g_Particles.systemAssets.push_back(a);
    return a;
}

ParticleSystemAsset* ParticleSystemAsset_Get(int32_t index)
{
    // The sign is tested before the cast, which would turn -1 into a huge index. Null also means
    // an empty or deleted slot.
    return index >= 0 && size_t(index) < g_Particles.systemAssets.size() ? g_Particles.systemAssets[size_t(index)] : nullptr;
}

// Counts null slots too, so it bounds the indices rather than telling how many assets live.
int32_t ParticleSystemAssets_Count() { return int32_t(g_Particles.systemAssets.size()); }

const char* ParticleSystemAsset_Name(int32_t index)
{
    const ParticleSystemAsset* a = ParticleSystemAsset_Get(index);
    return a && a->hasName ? a->name.c_str() : nullptr;
}

ParticleEmitter* ParticleEmitterAsset_Get(int32_t index)
{
    return index >= 0 && size_t(index) < g_Particles.emitterAssets.size() ? g_Particles.emitterAssets[size_t(index)] : nullptr;
}

int32_t ParticleEmitterAssets_Count() { return int32_t(g_Particles.emitterAssets.size()); }

void ParticleSystemAsset_Delete(int32_t index)
{
    ParticleSystemAsset* a = ParticleSystemAsset_Get(index);
    if (!a) return;
    // The slot is emptied, not erased, so the indices of later assets stay valid. Emitters the
    // asset lists but does not own are left alone.
    g_Particles.systemAssets[size_t(index)] = nullptr;
    for (int32_t e : a->ownedEmitters)
        if (ParticleEmitter* rec = ParticleEmitterAsset_Get(e)) {
            delete rec;
            g_Particles.emitterAssets[size_t(e)] = nullptr;
        }
    for (int32_t t : a->ownedTypes) ParticleType_Destroy(t);
    delete a;
}

// Returns the new system's handle, or -1 if the asset, the element or the system cannot be had.
// Without an element one is made on layerId; a given element overrides layerId.
int32_t ParticleSystem_CreateFromAsset(int32_t asset, int32_t layerId, bool persistent, CLayerParticleElement* element, int32_t handle)
{
    const ParticleSystemAsset* a = ParticleSystemAsset_Get(asset);
    if (!a) return -1;
    if (!element) {
        element = ParticleElement_CreateOnLayer(layerId);
        if (!element) return -1;
    } else {
        layerId = -1;
    }
    handle = ParticleSystem_Create(layerId, persistent, element, handle);
    if (handle == -1) return -1;
    ParticleSystem* s = ParticleSystem_Get(handle);
    s->asset = asset;
    s->xorigin = float(a->xorigin);
    s->yorigin = float(a->yorigin);
    s->oldtonew = a->drawOrder == 0;
    s->global_space = a->global_space;
    // The asset's last emitter takes slot 0 and is drawn first.
    for (size_t k = a->emitters.size(); k-- > 0;) {
        const ParticleEmitter* src = ParticleEmitterAsset_Get(a->emitters[k]);
        if (!src) continue;
        const int32_t slot = ParticleEmitter_Create(handle);
        ParticleEmitter* e = s->emitters[size_t(slot)];
        e->hasName = src->hasName;
        e->name = src->name;
        e->enabled = src->enabled;
        e->mode = src->mode;
        e->number = src->number;
        e->relative = src->relative;
        e->distribution = src->distribution;
        e->shape = src->shape;
        e->xmin = src->xmin;
        e->ymin = src->ymin;
        e->xmax = src->xmax;
        e->ymax = src->ymax;
        e->parttype = src->parttype;
        e->delay_unit = src->delay_unit;
        e->delay_min = src->delay_min;
        e->delay_max = src->delay_max;
        // Runs after the delay fields are copied and before delayLeft is tested below.
        ParticleEmitter_SetDelay(e);
        e->interval_unit = src->interval_unit;
        e->interval_min = src->interval_min;
        e->interval_max = src->interval_max;
        ParticleEmitter_SetInterval(e);
        if (!e->enabled) continue;
        // Mode 0 starts a stream; other modes burst now, unless a delay is still left.
        if (e->mode == 0) ParticleEmitter_Stream(handle, slot, e->parttype, e->number);
        else if (e->delayLeft <= 0) ParticleEmitter_Burst(handle, slot, e->parttype, e->number);
    }
    return handle;
}

int32_t ParticleSystem_CreateForTrack(int32_t asset)
{
    // Tested before an element is taken, so a missing asset costs none.
    if (!ParticleSystemAsset_Get(asset)) return -1;
    // An element on no layer keeps the layer search away; the system gives
    // it back at once and lives on no layer.
    CLayerParticleElement* scratch = Particles_TakeElement();
    if (!scratch) return -1;
    const int32_t handle = ParticleSystem_CreateFromAsset(asset, -1, true, scratch, -1);
    if (ParticleSystem* s = ParticleSystem_Get(handle)) s->matrixFromCaller = true;
    return handle;
}

void ParticleSystem_BurstAsset(int32_t system, float x, float y, int32_t asset)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (!s) {
        DebugConsole.Output("part_particles_burst :: particle system does not exist!\n");
        return;
    }
    const ParticleSystemAsset* a = ParticleSystemAsset_Get(asset);
    if (!a) {
        DebugConsole.Output("part_particles_burst :: particle system asset does not exist!\n");
        return;
    }
    const size_t n = a->emitters.size();
    std::vector<int32_t> slots;
    // Reuses the system's enabled emitters in slot order and creates only the shortfall. With
    // slots 0 and 2 enabled and three asset emitters, the list is 0, 2 and one new slot.
    for (size_t i = 0; i < s->emitters.size(); ++i)
        if (s->emitters[i]->enabled) slots.push_back(int32_t(i));
    while (slots.size() < n) slots.push_back(ParticleEmitter_Create(system));
    for (size_t l = 0; l < n; ++l) {
        // Pairs in reverse, as ParticleSystem_CreateFromAsset does: the asset's last emitter uses
        // the first slot. A skipped source leaves its slot unused and the other pairs unchanged.
        const ParticleEmitter* src = ParticleEmitterAsset_Get(a->emitters[n - 1 - l]);
        if (!src || !src->enabled) continue;
        // The region is moved by x and y and passed as corner and size: edges -16 and 16 with x =
        // 100 give 84 and a width of 32. Mode and delay are not consulted, so a streaming emitter
        // also emits its number once.
        ParticleEmitter_EmitInRegion(s, s->emitters[size_t(slots[l])], src->xmin + x, src->ymin + y, src->xmax - src->xmin, src->ymax - src->ymin,
                                     src->shape, src->distribution, src->parttype, src->number);
    }
}
