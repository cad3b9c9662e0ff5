// EngineHashMap: the integer-keyed open-addressing map of the room layer
// code (layer, element and instance-element maps of every room) and of the
// sequences. Robin Hood insertion, backward-shift removal, power-of-two
// sizes. Hashes are masked to 31 bits, so a stored hash of -1 marks an empty
// bucket: every hash a key can have, 0 included, is a used bucket's. The
// buckets hold pointers to T, or values of V (IntHashMap: int to int). The
// path-keyed form (EvaluationPathMap) follows the same rules.
#pragma once
#include "Platform/MemoryManager.h"
#include "Files/Script/Script.h"
#include <cstdint>
#include <utility>
#include <vector>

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

// ---- The path-keyed form ----------------------------------------------------------

// An evaluation path: the objects a walk went through, outermost first.
using EvaluationPath = std::vector<const void*>;

// Rotates the low 32 bits of each entry by an amount that depends on its
// place and folds them together; masked to 31 bits like the int keys'.
inline int32_t EvaluationPath_Hash(const EvaluationPath& path)
{
    uint32_t h = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        const uint32_t v = uint32_t(reinterpret_cast<uintptr_t>(path[i]));
        const uint32_t s = uint32_t(i + 7) & 31u;
        h ^= (v << (31u - s)) | (v >> s);
    }
    return int32_t(h & 0x7FFFFFFFu);
}

// Evaluation path to a record of the owner's, by the rules of the int
// forms: Robin Hood insertion, backward-shift removal, power-of-two sizes
// from 8, growth past 0.6 full (0.4 once a probe ran past 16 steps). Paths
// that share a hash (only the low half of each entry takes part) are told
// apart by comparing them whole. Each bucket keeps its own copy of its path.
template <typename R>
class EvaluationPathMap {
public:
    struct Bucket {
        R record{};
        EvaluationPath key;
        int32_t hash = kEmpty;
    };
    static constexpr int32_t kEmpty = -1;
    static constexpr int kLongProbe = 16;

    EvaluationPathMap() = default;
    EvaluationPathMap(const EvaluationPathMap&) = delete;
    EvaluationPathMap& operator=(const EvaluationPathMap&) = delete;
    EvaluationPathMap(EvaluationPathMap&& other) noexcept { *this = std::move(other); }
    EvaluationPathMap& operator=(EvaluationPathMap&& other) noexcept
    {
        m_buckets = std::move(other.m_buckets);
        m_size = other.m_size;
        m_count = other.m_count;
        m_longestProbe = other.m_longestProbe;
        other.m_buckets.clear();
        other.m_size = kInitialSize;
        other.m_count = other.m_longestProbe = 0;
        return *this;
    }

    int32_t Count() const { return m_count; }
    bool Empty() const { return m_count == 0; }
    int32_t Size() const { return m_size; }

    // The bucket index of the path, or -1.
    int32_t FindIndex(const EvaluationPath& key) const
    {
        if (m_count == 0) return -1;
        const int32_t h = EvaluationPath_Hash(key), mask = m_size - 1;
        int32_t slot = h & mask;
        for (int32_t probe = 0;; ++probe) {
            const Bucket& b = m_buckets[size_t(slot)];
            if (b.hash == h && b.key == key) return slot;
            if (b.hash == kEmpty || probe > Distance(slot, b.hash)) return -1;
            slot = (slot + 1) & mask;
        }
    }
    // The path's record, or null.
    R* Find(const EvaluationPath& key)
    {
        const int32_t i = FindIndex(key);
        return i < 0 ? nullptr : &m_buckets[size_t(i)].record;
    }

    // Stores the record under the path, replacing the record an equal path
    // has; the stored record.
    R& Insert(const EvaluationPath& key, R record)
    {
        if (m_buckets.empty()) m_buckets.resize(size_t(m_size));
        if (m_count > GrowAt() || (m_longestProbe > kLongProbe && m_count > CrowdedAt())) Grow();
        if (R* existing = Find(key)) {
            *existing = std::move(record);
            return *existing;
        }
        Bucket carried{std::move(record), key, EvaluationPath_Hash(key)};
        const int32_t mask = m_size - 1;
        int32_t slot = carried.hash & mask, probe = 0, steps = 0, placed = -1;
        for (;; slot = (slot + 1) & mask, ++probe, ++steps) {
            Bucket& b = m_buckets[size_t(slot)];
            if (b.hash == kEmpty) {
                b = std::move(carried);
                if (placed < 0) placed = slot;
                break;
            }
            const int32_t d = Distance(slot, b.hash);
            if (d < probe) {
                std::swap(carried, b);
                if (placed < 0) placed = slot;
                probe = d;
            }
        }
        ++m_count;
        if (steps > m_longestProbe) m_longestProbe = steps;
        return m_buckets[size_t(placed)].record;
    }

    void RemoveAt(int32_t index)
    {
        if (index < 0 || index >= int32_t(m_buckets.size()) || m_buckets[size_t(index)].hash == kEmpty) return;
        const int32_t mask = m_size - 1;
        int32_t s = index;
        for (;;) {
            const int32_t next = (s + 1) & mask;
            Bucket& n = m_buckets[size_t(next)];
            if (n.hash == kEmpty || Distance(next, n.hash) == 0) break;
            m_buckets[size_t(s)] = std::move(n);
            s = next;
        }
        m_buckets[size_t(s)] = Bucket();
        --m_count;
    }
    bool Remove(const EvaluationPath& key)
    {
        const int32_t i = FindIndex(key);
        RemoveAt(i);
        return i >= 0;
    }

    void Clear()
    {
        m_buckets.clear();
        m_size = kInitialSize;
        m_count = m_longestProbe = 0;
    }

    // Calls fn(path, record) for every entry, in bucket order.
    template <typename Fn>
    void ForEach(Fn&& fn)
    {
        for (Bucket& b : m_buckets)
            if (b.hash != kEmpty) fn(static_cast<const EvaluationPath&>(b.key), b.record);
    }
    template <typename Fn>
    void ForEach(Fn&& fn) const
    {
        for (const Bucket& b : m_buckets)
            if (b.hash != kEmpty) fn(b.key, b.record);
    }

private:
    static constexpr int32_t kInitialSize = 8;
    int32_t Distance(int32_t slot, int32_t hash) const { return (m_size + slot - (hash & (m_size - 1))) & (m_size - 1); }
    int32_t GrowAt() const { return int32_t(float(m_size) * 0.6f); }
    int32_t CrowdedAt() const { return int32_t(float(m_size) * 0.4f); }

    void Grow()
    {
        std::vector<Bucket> old = std::move(m_buckets);
        m_size *= 2;
        m_buckets.clear();
        m_buckets.resize(size_t(m_size));
        m_count = m_longestProbe = 0;
        for (Bucket& b : old)
            if (b.hash != kEmpty) Insert(b.key, std::move(b.record));
    }

    std::vector<Bucket> m_buckets;
    int32_t m_size = kInitialSize;
    int32_t m_count = 0;
    int32_t m_longestProbe = 0;
};
