// Whether a typed reference names something that exists now. The data
// structures answer from their pools; other families from the test their
// owner registers (none registered: nothing of that family exists).
#include "Files/StdLib/Json.h"

#include "Files/StdLib/DataStructures.h"

#include <map>

namespace {
std::map<int, ReferenceValidFunc>& Validators()
{
    static std::map<int, ReferenceValidFunc> table;
    return table;
}
} // namespace

void Reference_SetValidator(int tag, ReferenceValidFunc valid) { Validators()[tag] = valid; }

bool Reference_IsValid(int tag, int index)
{
    if (index < 0) return false;
    switch (tag) {
    case REFTAG_DS_LIST: return g_DsLists.Get(index) != nullptr;
    case REFTAG_DS_MAP: return g_DsMaps.Get(index) != nullptr;
    case REFTAG_DS_GRID: return g_DsGrids.Get(index) != nullptr;
    case REFTAG_DS_QUEUE: return g_DsQueues.Get(index) != nullptr;
    case REFTAG_DS_STACK: return g_DsStacks.Get(index) != nullptr;
    case REFTAG_DS_PRIORITY: return g_DsPriorities.Get(index) != nullptr;
    default: break;
    }
    if (((uint32_t)tag & 0xFF000000u) == 0x1000000u && !Validators().count(tag))
        return Asset_GetNameForRef(tag & 0xFFFF, index) != nullptr;
    auto it = Validators().find(tag);
    return it != Validators().end() && it->second && it->second(index);
}
