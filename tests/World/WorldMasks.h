// The world's sprite-mask table seen as a map from sprite index to record,
// for tests that give instances masks of their own: instance boxes and
// collisions read that table, as in a game. The table owns the records;
// operator[] makes an empty one on first use, clear() empties the table.
#pragma once

#include "Files/World/SpriteMask.h"

#include <stdexcept>

struct WorldMasks {
    SpriteMask& operator[](int index) const
    {
        // Every record of the table is made writable (new SpriteMask).
        if (const SpriteMask* m = SpriteMask_Get(index)) return const_cast<SpriteMask&>(*m);
        auto* m = new SpriteMask;
        SpriteMask_Set(index, m);
        return *m;
    }
    const SpriteMask& at(int index) const
    {
        const SpriteMask* m = SpriteMask_Get(index);
        if (!m) throw std::out_of_range("no sprite mask at this index");
        return *m;
    }
    void clear() const { SpriteMask_FreeAll(); }
};
