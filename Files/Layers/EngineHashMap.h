// EngineHashMap: the integer-keyed open-addressing map of the room layer
// code (layer, element and instance-element maps of every room) and of the
// sequences. Robin Hood insertion, backward-shift removal, power-of-two
// sizes. Hashes are masked to 31 bits, so a stored hash of -1 marks an empty
// bucket: every hash a key can have, 0 included, is a used bucket's. The
// buckets hold pointers to T, or values of V (IntHashMap: int to int).
#pragma once
#include "Platform/MemoryManager.h"
#include "Files/Script/Script.h"
#include <cstdint>

template <typename T, typename V = T*>
class EngineHashMap {
public:
    struct Bucket {
        V       value;
        int32_t key;
        int32_t hash;   // kEmpty: no entry
    };

    static constexpr int32_t kEmpty = -1;
    // Grows early once a probe ran past this many steps.
    static constexpr int kLongProbe = 16;

    static int32_t Hash(int32_t key) { return int32_t((uint32_t(key) * 0x1E3779B1u + 1u) & 0x7FFFFFFFu); }

    EngineHashMap() = default;
    EngineHashMap(const EngineHashMap&) = delete;
    EngineHashMap& operator=(const EngineHashMap&) = delete;
    ~EngineHashMap() { Free(); }

    // Buckets for `size` entries (a power of two); every bucket empty.
    void Init(int32_t size = 8)
    {
        Free();
        m_size = size;
        m_mask = size - 1;
        m_count = 0;
        m_longestProbe = 0;
        const uint64_t bytes = uint64_t(size) * sizeof(Bucket);
        m_buckets = static_cast<Bucket*>(MemMgr_Alloc(bytes));
        if (!m_buckets) {
            MemoryManager_DumpUsage(nullptr, nullptr, false);
            Error_OutOfMemory((unsigned long long)bytes);
            m_size = m_mask = 0;
            return;
        }
        for (int32_t i = 0; i < size; ++i) m_buckets[i].hash = kEmpty;
        Thresholds();
    }

    void Free()
    {
        MemMgr_Free(m_buckets);
        m_buckets = nullptr;
        m_count = 0;
    }

    int32_t Count() const { return m_count; }
    int32_t Size() const { return m_size; }

    void Insert(int32_t key, V value)
    {
        if (!m_buckets) Init();
        if (!m_buckets) return;
        if (m_count > m_growAt || (m_longestProbe > kLongProbe && m_count > m_crowdedAt)) Grow();
        int32_t h = Hash(key);
        int32_t slot = h & m_mask, probe = 0, steps = 0;
        V v = value;
        int32_t k = key;
        for (;;) {
            Bucket& b = m_buckets[slot];
            if (b.hash == kEmpty) {
                b = Bucket{v, k, h};
                ++m_count;
                break;
            }
            if (b.hash == h && b.key == k) {
                b.value = v;   // an existing key: replaced, count kept
                break;
            }
            const int32_t d = Distance(slot, b.hash);
            if (d < probe) {
                Bucket carried{v, k, h};
                v = b.value;
                k = b.key;
                h = b.hash;
                b = carried;
                probe = d;
            }
            slot = (slot + 1) & m_mask;
            ++probe;
            ++steps;
        }
        if (steps > m_longestProbe) m_longestProbe = steps;
    }

    // The key's value; null (V()) when the key has no entry.
    V Find(int32_t key) const
    {
        const int32_t s = FindSlot(key);
        return s < 0 ? V() : m_buckets[s].value;
    }
    // The key's stored value, or null: for forms whose values may be 0.
    const V* FindValue(int32_t key) const
    {
        const int32_t s = FindSlot(key);
        return s < 0 ? nullptr : &m_buckets[s].value;
    }

    // The value in the first used bucket, in bucket order (which follows the
    // hashes, not the keys); null when the map is empty.
    T* First() const
    {
        for (int32_t i = 0; m_buckets && i < m_size; ++i)
            if (m_buckets[i].hash != kEmpty) return m_buckets[i].value;
        return nullptr;
    }

    // Calls fn(value) for every entry, in bucket order.
    template <typename Fn>
    void ForEach(Fn&& fn) const
    {
        for (int32_t i = 0; m_buckets && i < m_size; ++i)
            if (m_buckets[i].hash != kEmpty) fn(m_buckets[i].value);
    }

    void Remove(int32_t key)
    {
        int32_t s = FindSlot(key);
        if (s < 0) return;
        for (;;) {
            const int32_t next = (s + 1) & m_mask;
            const Bucket& n = m_buckets[next];
            if (n.hash == kEmpty || Distance(next, n.hash) == 0) break;
            m_buckets[s] = n;
            s = next;
        }
        m_buckets[s].hash = kEmpty;
        --m_count;
    }

private:
    int32_t Distance(int32_t slot, int32_t hash) const { return (m_size + slot - (hash & m_mask)) & m_mask; }

    void Thresholds()
    {
        m_growAt = int32_t(float(m_size) * 0.6f);
        m_crowdedAt = int32_t(float(m_size) * 0.4f);
    }

    // Keys are compared as well as hashes, so any key (negative ones too)
    // finds only its own bucket.
    int32_t FindSlot(int32_t key) const
    {
        if (!m_buckets || m_count == 0) return -1;
        const int32_t h = Hash(key);
        int32_t slot = h & m_mask;
        // An empty bucket never matches a hash, so a match is tested first: most
        // look-ups end at their first bucket without the distance sum.
        for (int32_t probe = 0;; ++probe) {
            const Bucket& b = m_buckets[slot];
            if (b.hash == h && b.key == key) return slot;
            if (b.hash == kEmpty || probe > Distance(slot, b.hash)) return -1;
            slot = (slot + 1) & m_mask;
        }
    }

    void Grow()
    {
        Bucket* old = m_buckets;
        const int32_t oldSize = m_size;
        m_buckets = nullptr;
        Init(oldSize * 2);
        if (!m_buckets) {
            m_buckets = old;
            m_size = oldSize;
            m_mask = oldSize - 1;
            Thresholds();
            return;
        }
        for (int32_t i = 0; i < oldSize; ++i)
            if (old[i].hash != kEmpty) Insert(old[i].key, old[i].value);
        MemMgr_Free(old);
    }

    int32_t m_size = 8;
    int32_t m_count = 0;
    int32_t m_mask = 7;
    int32_t m_growAt = 4;
    Bucket* m_buckets = nullptr;
    int32_t m_longestProbe = 0;
    int32_t m_crowdedAt = 3;
};

// The int-to-int form.
using IntHashMap = EngineHashMap<int32_t, int32_t>;
