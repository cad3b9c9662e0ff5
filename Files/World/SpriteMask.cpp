/*
 * Keeps mask records in one table that grows to fit the index being set; a slot holds a record, a
 * pending builder or neither, and a read runs the builder first.
 */
#include "Files/World/SpriteMask.h"
#include <cmath>
#include <memory>

namespace {
struct Entry {
    std::unique_ptr<SpriteMask> record;
    SpriteMaskBuilder deferred = nullptr;
};
std::vector<Entry>& Table()
{
    static std::vector<Entry> table;
    return table;
}
Entry* At(int index)
{
    auto& t = Table();
    // Growing moves the entries, so an Entry pointer may dangle afterwards, while the records stay
    // put on the heap.
    if (std::size_t(index) >= t.size()) t.resize(std::size_t(index) + 1);
    return &t[std::size_t(index)];
}
} // namespace

void SpriteMask_Set(int index, SpriteMask* sprite)
{
    if (index < 0) { delete sprite; return; }
    Entry* e = At(index);
    e->deferred = nullptr;
    e->record.reset(sprite);
}

void SpriteMask_SetDeferred(int index, SpriteMaskBuilder builder)
{
    if (index < 0) return;
    Entry* e = At(index);
    e->record.reset();
    e->deferred = builder;
}

const SpriteMask* SpriteMask_Get(int index)
{
    auto& t = Table();
    if (index < 0 || std::size_t(index) >= t.size()) return nullptr;
    if (SpriteMaskBuilder builder = t[std::size_t(index)].deferred) {
        // Cleared first: a builder that sets nothing leaves no record, and is
        // not asked again.
        t[std::size_t(index)].deferred = nullptr;
        // The builder may grow the table through SpriteMask_Set, so the slot is indexed afresh
        // below.
        builder(index);
    }
    return t[std::size_t(index)].record.get();
}

void SpriteMask_FreeAll() { Table().clear(); }

float FloatWrap(float value, float period)
{
    if (period <= 0 || (value >= 0 && value < period)) return value;
    // The second fmod handles negatives: with period 4, -1 gives 3, and 9 gives 5, then 1.
    return std::fmod(std::fmod(value, period) + period, period);
}
