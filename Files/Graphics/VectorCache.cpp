// The render cache of vector shapes: shapes whose fills are all plain
// colours are built once, in shape coordinates, into a GPU vertex buffer and
// drawn from it with the placement set as the world matrix. An entry holds a
// shape's geometry for one colour transform, one vertex size and one fringe
// width (reused from 0.8 to 1.25 times the width it was built for). Keys live
// in a per-shape open-addressing map with Robin Hood displacement; entries in
// a process-wide least-recently-used list under a byte limit, each counted
// with 72 bytes of bookkeeping. Entries drawn in the last three frames are
// never evicted; once per frame entries unused for the prune age are pruned
// a little at a time. The whole cache is dropped when the device's objects
// are released: its buffers cannot outlive the device.
#include "Files/Graphics/Vector.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

struct VectorCacheKey;

struct VectorCacheEntry {
    float width = 0;                 // the fringe width built for; 0 without fringes
    GPUVertexBuffer* buffer = nullptr;
    int32_t vertexCount = 0;         // vertices written into the buffer
    int64_t byteSize = 0;
    int64_t lastUse = 0;
    VectorCacheKey* key = nullptr;   // none once detached
    VectorCacheEntry* keyNext = nullptr;
    VectorCacheEntry* keyPrev = nullptr;
    VectorCacheEntry* lruPrev = nullptr;
    VectorCacheEntry* lruNext = nullptr;
};

struct VectorCacheKey {
    uint64_t keyWord = 0;
    uint32_t textured = 0;
    // The effective multipliers and the add terms, whole: two transforms
    // that agree only in their low 16 bits are different keys.
    int64_t multipliers[4] = {};
    int32_t addTerms[4] = {};
    const VectorShape* shape = nullptr;
    VectorCacheEntry* entries = nullptr;
    uint32_t entryCount = 0;
};

struct VectorCacheKeyMap {
    struct Slot {
        VectorCacheKey* value = nullptr;
        int32_t hash = 0;            // 0: empty
    };
    int32_t capacity = 0, count = 0, mask = 0, growAt = 0, longestProbe = 0, growAtIfLong = 0;
    std::vector<Slot> slots;

    void Init(int32_t size)
    {
        capacity = size;
        mask = size - 1;
        slots.assign(size_t(size), Slot{});
        count = 0;
        growAt = int32_t(0.6 * size);
        growAtIfLong = int32_t(0.4 * size);
        longestProbe = 0;
    }
    int32_t Distance(int32_t slot, int32_t hash) const { return (capacity + slot - (hash & mask)) & mask; }
    static bool Equal(const VectorCacheKey* a, const VectorCacheKey* b)
    {
        return a->textured == b->textured && std::equal(a->multipliers, a->multipliers + 4, b->multipliers) &&
               std::equal(a->addTerms, a->addTerms + 4, b->addTerms);
    }
    void Insert(VectorCacheKey* record)
    {
        if (count > growAt || (longestProbe > 16 && count > growAtIfLong)) {
            std::vector<Slot> old = std::move(slots);
            Init(capacity * 2);
            for (const Slot& s : old)
                if (s.hash != 0) Place(s.value, s.hash);
        }
        Place(record, Hash(record));
    }
    int32_t Find(const VectorCacheKey* record) const
    {
        const int32_t hash = Hash(record);
        int32_t slot = hash & mask;
        for (int32_t distance = 0; slots[size_t(slot)].hash != 0; ++distance, slot = (slot + 1) & mask) {
            const Slot& s = slots[size_t(slot)];
            if (s.hash == hash && Equal(s.value, record)) return slot;
            if (Distance(slot, s.hash) < distance) return -1;
        }
        return -1;
    }
    // Backward-shift deletion.
    void RemoveAt(int32_t slot)
    {
        int32_t next = (slot + 1) & mask;
        while (slots[size_t(next)].hash != 0 && Distance(next, slots[size_t(next)].hash) != 0) {
            slots[size_t(slot)] = slots[size_t(next)];
            slot = next;
            next = (next + 1) & mask;
        }
        slots[size_t(slot)] = Slot{};
        --count;
    }
    // The hash of a key word; 0 marks an empty slot, so a key word hashing
    // to 0 takes 1.
    static int32_t Hash(const VectorCacheKey* k)
    {
        const int32_t h = int32_t((uint32_t(k->keyWord >> 32) + uint32_t(k->keyWord)) & 0x7FFFFFFF);
        return h != 0 ? h : 1;
    }

private:
    void Place(VectorCacheKey* record, int32_t hash)
    {
        ++count;
        int32_t slot = hash & mask, distance = 0, steps = 0;
        for (;;) {
            Slot& s = slots[size_t(slot)];
            if (s.hash == 0) {
                s = Slot{record, hash};
                break;
            }
            if (s.hash == hash && Equal(s.value, record)) {
                s.value = record;
                --count;
                break;
            }
            const int32_t theirs = Distance(slot, s.hash);
            if (theirs < distance) {
                std::swap(s.value, record);
                std::swap(s.hash, hash);
                distance = theirs;
            }
            slot = (slot + 1) & mask;
            ++distance;
            ++steps;
        }
        longestProbe = std::max(longestProbe, steps);
    }
};

namespace {

struct CacheState {
    int32_t limit = 33554432;
    int64_t used = 0;          // 64 bits: near a limit of 2 GiB the sum must not wrap
    int64_t maxUsed = 0;
    float pruneFraction = 0.01f;
    int64_t pruneAge = 1800;
    int64_t pruneBudget = 0;
    VectorCacheEntry* head = nullptr;   // least recently used
    VectorCacheEntry* tail = nullptr;
    int32_t entryCount = 0;
    int64_t frameClock = 0;
    int64_t built = 0;
};
CacheState s_c;

constexpr int64_t kEntryOverhead = 72;

void LruUnlink(VectorCacheEntry* e)
{
    if (e->lruPrev) e->lruPrev->lruNext = e->lruNext;
    else s_c.head = e->lruNext;
    if (e->lruNext) e->lruNext->lruPrev = e->lruPrev;
    else s_c.tail = e->lruPrev;
    e->lruPrev = e->lruNext = nullptr;
}

void LruAppend(VectorCacheEntry* e)
{
    e->lruPrev = s_c.tail;
    e->lruNext = nullptr;
    if (s_c.tail) s_c.tail->lruNext = e;
    else s_c.head = e;
    s_c.tail = e;
}

void KeyUnlink(VectorCacheEntry* e)
{
    VectorCacheKey* k = e->key;
    if (e->keyPrev) e->keyPrev->keyNext = e->keyNext;
    else k->entries = e->keyNext;
    if (e->keyNext) e->keyNext->keyPrev = e->keyPrev;
    e->keyNext = e->keyPrev = nullptr;
}

void KeyPushFront(VectorCacheKey* k, VectorCacheEntry* e)
{
    e->keyPrev = nullptr;
    e->keyNext = k->entries;
    if (k->entries) k->entries->keyPrev = e;
    k->entries = e;
}

uint64_t Pack(const int64_t c[4])
{
    return uint64_t(uint16_t(c[0])) << 48 | uint64_t(uint16_t(c[1])) << 32 | uint64_t(uint16_t(c[2])) << 16 | uint64_t(uint16_t(c[3]));
}

// Evicts from the least recently used entry on while bytes freed are below
// the target; the bytes freed.
int64_t TrimFreed(int64_t request, const VectorCacheKey* keep, int64_t lastFrame, int64_t* target)
{
    *target = (request < 0 ? int64_t(s_c.limit) : request) + s_c.used - s_c.limit;
    if (*target <= 0) return 0;
    const int64_t newest = lastFrame >= 0 && lastFrame < s_c.frameClock - 3 ? lastFrame : s_c.frameClock - 3;
    const int32_t startCount = s_c.entryCount;
    int64_t freed = 0;
    int32_t evicted = 0;
    while (s_c.head && freed < *target && evicted < startCount && s_c.head->lastUse <= newest) {
        VectorCacheEntry* e = s_c.head;
        if (e->key) VectorShape_RemoveCacheEntry(const_cast<VectorShape*>(e->key->shape), e, e->key != keep);
        GPUVertexBuffer_Delete(e->buffer);
        LruUnlink(e);
        --s_c.entryCount;
        freed += e->byteSize + kEntryOverhead;
        ++evicted;
        delete e;
    }
    s_c.used -= freed;
    return freed;
}

Matrix Placed(const VectorAffine& p)
{
    Matrix m;
    Matrix_Identity(&m);
    m.m[0] = p.w[0], m.m[4] = p.w[1], m.m[12] = p.w[2];
    m.m[1] = p.w[3], m.m[5] = p.w[4], m.m[13] = p.w[5];
    return m;
}

} // namespace

bool VectorSpriteCache_Trim(int64_t request, const VectorCacheKey* keep, int64_t lastFrame)
{
    int64_t target = 0;
    const int64_t freed = TrimFreed(request, keep, lastFrame, &target);
    return freed >= target;
}

bool VectorShape_RemoveCacheEntry(VectorShape* shape, VectorCacheEntry* entry, bool removeEmptyKey)
{
    if (!entry || !entry->key || entry->key->shape != shape) return false;
    VectorCacheKey* k = entry->key;
    KeyUnlink(entry);
    entry->key = nullptr;
    --k->entryCount;
    if (k->entryCount == 0 && removeEmptyKey && shape->cacheKeys) {
        const int32_t slot = shape->cacheKeys->Find(k);
        if (slot >= 0 && shape->cacheKeys->slots[size_t(slot)].value == k) {
            shape->cacheKeys->RemoveAt(slot);
            delete k;
        }
    }
    return true;
}

void VectorShape_ReleaseCacheKeys(VectorShape* shape)
{
    if (!shape || !shape->cacheKeys) return;
    for (const VectorCacheKeyMap::Slot& s : shape->cacheKeys->slots) {
        if (s.hash == 0) continue;
        for (VectorCacheEntry* e = s.value->entries; e;) {
            VectorCacheEntry* next = e->keyNext;
            e->key = nullptr;
            e->keyNext = e->keyPrev = nullptr;
            e = next;
        }
        delete s.value;
    }
    delete shape->cacheKeys;
    shape->cacheKeys = nullptr;
}

bool VectorSpriteCache_Enabled() { return s_c.limit > 0; }

int VectorSpriteCache_Draw(const CSprite* sprite, const VectorShape* constShape, const VectorAffine& m, float w, bool aaOn, bool textured,
                           uint32_t blend, const int32_t mul[4], const int32_t add[4], GPUTexture* texture, float fu, float fv)
{
    // Without a device there is no buffer to draw from.
    if (!Graphics_HasDevice()) return -1;
    VectorShape* shape = const_cast<VectorShape*>(constShape);
    if (!shape->cacheKeys) {
        shape->cacheKeys = new VectorCacheKeyMap;
        shape->cacheKeys->Init(8);
    }
    VectorCacheKey probe;
    probe.textured = textured ? 1 : 0;
    for (int k = 0; k < 4; ++k) {
        probe.multipliers[k] = (int64_t((blend >> (8 * k)) & 0xFF) + 1) * mul[k] >> 8;
        probe.addTerms[k] = add[k];
    }
    const int64_t adds[4] = {add[0], add[1], add[2], add[3]};
    probe.keyWord = Pack(probe.multipliers) ^ probe.textured ^ ((Pack(adds) << 8) | (Pack(adds) >> 56));
    VectorCacheKey* key;
    const int32_t slot = shape->cacheKeys->Find(&probe);
    if (slot >= 0) {
        key = shape->cacheKeys->slots[size_t(slot)].value;
    } else {
        key = new VectorCacheKey(probe);
        key->shape = shape;
        shape->cacheKeys->Insert(key);
    }
    const float s = aaOn ? w : 0;
    VectorCacheEntry* entry = nullptr;
    for (VectorCacheEntry* e = key->entries; e; e = e->keyNext)
        if (0.8f * e->width <= s && s <= 1.25f * e->width && e->buffer) {
            entry = e;
            break;
        }
    if (entry) {
        KeyUnlink(entry);
        KeyPushFront(key, entry);
    } else {
        const int64_t n = aaOn ? shape->vertexCountAA : shape->vertexCount;
        const int64_t bytes = n * (textured ? 24 : 16);
        if (s_c.limit < s_c.used + bytes + kEntryOverhead && !VectorSpriteCache_Trim(bytes + kEntryOverhead, key, -1)) return -1;
        int32_t written = 0;
        GPUVertexBuffer* buffer = VectorShape_BuildVertexBuffer(sprite, shape, w, aaOn, textured, blend, mul, add, fu, fv, &written);
        // No buffer (no device, or the device refused): no entry; the
        // immediate road draws.
        if (!buffer) return -1;
        // The buffers go with the device (shut down, lost, or at a game change).
        Graphics_AddDeviceReleaseHook(VectorSpriteCache_ReleaseAll);
        entry = new VectorCacheEntry;
        entry->width = s;
        entry->buffer = buffer;
        entry->vertexCount = written;
        entry->byteSize = int64_t(written) * (textured ? 24 : 16);
        entry->key = key;
        KeyPushFront(key, entry);
        ++key->entryCount;
        LruAppend(entry);
        ++s_c.entryCount;
        ++s_c.built;
        s_c.used += entry->byteSize + kEntryOverhead;
        s_c.maxUsed = std::max(s_c.maxUsed, s_c.used);
    }
    entry->lastUse = s_c.frameClock;
    LruUnlink(entry);
    LruAppend(entry);

    // The buffer holds shape coordinates: the placement goes before the world matrix.
    Graphics_FlushBatch();
    const Matrix world = Graphics_GetMatrix(kMatrixWorld);
    const Matrix placed = Placed(m);
    Matrix moved;
    Matrix_Multiply(&moved, &placed, &world);
    Graphics_SetMatrix(kMatrixWorld, moved.m);
    Graphics_FlushBatch();
    // The stage the batch binds its texture to: the game shader's base texture, else 0.
    CShader* shader = Shader_GetCurrent();
    const int stage = shader && ShaderM_GetProgram(shader->programIndex) ? shader->baseTextureStage : 0;
    RenderStateManager::BindStageTexture(stage, textured ? texture : nullptr, false);
    // Exactly the vertices the build wrote.
    Graphics_DrawPrimitives(4, entry->vertexCount, 0, textured ? 24 : 16, entry->buffer);
    Graphics_CountBatch();
    Graphics_SetMatrix(kMatrixWorld, world.m);
    return entry->vertexCount / 3;
}

void VectorSpriteCache_FramePrune()
{
    const int64_t used0 = s_c.used;
    int64_t step = int64_t(float(s_c.limit) * s_c.pruneFraction);
    if (step == 0) step = 1;
    const int64_t cutoff = s_c.frameClock - s_c.pruneAge;
    if (cutoff >= 0) {
        step = std::min(step, used0);
        s_c.pruneBudget = std::min(s_c.pruneBudget + step, step);
    }
    if (used0 > s_c.limit) {
        VectorSpriteCache_Trim(0, nullptr, -1);
        s_c.maxUsed = s_c.used;
    }
    if (cutoff >= 0) {
        s_c.pruneBudget -= used0 - s_c.used;
        if (s_c.pruneBudget > 0) {
            int64_t target = 0;
            s_c.pruneBudget -= TrimFreed(s_c.pruneBudget - s_c.used + s_c.limit, nullptr, cutoff, &target);
        }
    }
}

void VectorSpriteCache_FrameTick()
{
    VectorSpriteCache_FramePrune();
    ++s_c.frameClock;
}

void VectorSpriteCache_SetLimit(int32_t n)
{
    if (n == s_c.limit) return;
    s_c.maxUsed = 0;
    if (n > s_c.limit) {
        s_c.limit = n;
        return;
    }
    n = std::max(n, 0);
    if (n < s_c.used && !VectorSpriteCache_Trim(int64_t(s_c.limit) - n, nullptr, -1)) {
        // What cannot go yet is no longer found by draws; it leaves once old enough.
        const int64_t excess = s_c.used - n;
        int64_t detached = 0;
        for (VectorCacheEntry* e = s_c.head; e && detached < excess; e = e->lruNext) {
            if (e->key) VectorShape_RemoveCacheEntry(const_cast<VectorShape*>(e->key->shape), e, true);
            detached += e->byteSize + kEntryOverhead;
        }
    }
    s_c.limit = n;
}

void VectorSpriteCache_ReleaseAll()
{
    while (VectorCacheEntry* e = s_c.head) {
        if (e->key) VectorShape_RemoveCacheEntry(const_cast<VectorShape*>(e->key->shape), e, false);
        GPUVertexBuffer_Delete(e->buffer);
        LruUnlink(e);
        delete e;
    }
    s_c.entryCount = 0;
    s_c.used = 0;
}

VectorSpriteCacheInfo VectorSpriteCache_Info()
{
    VectorSpriteCacheInfo i;
    i.limit = s_c.limit;
    i.used = s_c.used;
    i.maxUsed = s_c.maxUsed;
    i.entries = s_c.entryCount;
    i.frameClock = s_c.frameClock;
    i.built = s_c.built;
    i.oldestAge = s_c.head ? s_c.frameClock - s_c.head->lastUse : -1;
    return i;
}

namespace {

int32_t AsInt32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

void F_Limit(RValue&, CInstance*, CInstance*, int, RValue* args) { VectorSpriteCache_SetLimit(Arg_GetInt32(args, 0)); }
void F_PruneFraction(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const float f = Arg_GetFloat(args, 0);
    // 0..1; NaN, which no comparison clamps, as 0.
    s_c.pruneFraction = f > 0 ? std::min(f, 1.0f) : 0.0f;
}
void F_PruneAge(RValue&, CInstance*, CInstance*, int, RValue* args) { s_c.pruneAge = Arg_GetInt32(args, 0); }
void F_GetLimit(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Int32(AsInt32(VectorSpriteCache_Info().limit)); }
void F_GetPruneFraction(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Number(s_c.pruneFraction); }
void F_GetPruneAge(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Int32(int32_t(uint32_t(uint64_t(s_c.pruneAge)))); }
void F_GetUsed(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Int32(AsInt32(VectorSpriteCache_Info().used)); }
void F_GetMaxUsed(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Int32(AsInt32(VectorSpriteCache_Info().maxUsed)); }
void F_GetOldestEntryAge(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Int64(VectorSpriteCache_Info().oldestAge); }

} // namespace

void VectorSpriteCache_InitFunctions()
{
    static const BuiltinFunction kBuiltins[] = {
        {"vector_sprite_cache_limit", Builtin_Padded<F_Limit, 1>, 1},
        {"vector_sprite_cache_prune_fraction", Builtin_Padded<F_PruneFraction, 1>, 1},
        {"vector_sprite_cache_prune_age", Builtin_Padded<F_PruneAge, 1>, 1},
        {"vector_sprite_cache_get_limit", F_GetLimit, 0},
        {"vector_sprite_cache_get_prune_fraction", F_GetPruneFraction, 0},
        {"vector_sprite_cache_get_prune_age", F_GetPruneAge, 0},
        {"vector_sprite_cache_get_used", F_GetUsed, 0},
        {"vector_sprite_cache_get_max_used", F_GetMaxUsed, 0},
        {"vector_sprite_cache_get_oldest_entry_age", F_GetOldestEntryAge, 0},
    };
    Function_AddTable(kBuiltins);
}
