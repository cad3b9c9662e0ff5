#include "Files/World/SpriteMask.h"
#include <memory>

namespace {
std::vector<std::unique_ptr<SpriteMask>>& Table()
{
    static std::vector<std::unique_ptr<SpriteMask>> table;
    return table;
}
} // namespace

void SpriteMask_Set(int index, SpriteMask* sprite)
{
    if (index < 0) { delete sprite; return; }
    auto& t = Table();
    if (std::size_t(index) >= t.size()) t.resize(std::size_t(index) + 1);
    t[std::size_t(index)].reset(sprite);
}

const SpriteMask* SpriteMask_Get(int index)
{
    auto& t = Table();
    return (index >= 0 && std::size_t(index) < t.size()) ? t[std::size_t(index)].get() : nullptr;
}

int SpriteMask_Count() { return int(Table().size()); }

void SpriteMask_FreeAll() { Table().clear(); }
