// Whether a typed reference names something that exists now, by the tag's
// family: assets by their names, data structures by their pools, instances
// and the handle families by the counts their owners register (an owner that
// has registered none counts 0), time sources by their table; every other
// tag is taken as valid. The counts have no lower bound: a negative index
// passes them.
#include "Files/StdLib/Json.h"

#include "Files/Host/TimeSource/TimeSource.h"
#include "Files/StdLib/DataStructures.h"

#include <map>

namespace {
std::map<int, ReferenceCountFunc>& Counters()
{
    static std::map<int, ReferenceCountFunc> table;
    return table;
}

int Count(int tag)
{
    auto it = Counters().find(tag);
    return it != Counters().end() && it->second ? it->second() : 0;
}
} // namespace

void Reference_SetCounter(int tag, ReferenceCountFunc count) { Counters()[tag] = count; }

bool Reference_IsValid(int tag, int index)
{
    switch ((uint32_t)tag & 0xFF000000u) {
    case 0x1000000u: return Asset_GetNameForRef(tag & 0xFFFFFF, index) != nullptr;
    case 0x2000000u:
        switch (tag) {
        case REFTAG_DS_LIST: return g_Ds.lists.Get(index) != nullptr;
        case REFTAG_DS_MAP: return g_Ds.maps.Get(index) != nullptr;
        case REFTAG_DS_GRID: return g_Ds.grids.Get(index) != nullptr;
        case REFTAG_DS_QUEUE: return g_Ds.queues.Get(index) != nullptr;
        case REFTAG_DS_STACK: return g_Ds.stacks.Get(index) != nullptr;
        case REFTAG_DS_PRIORITY: return g_Ds.priorities.Get(index) != nullptr;
        default: return false;
        }
    case 0x4000000u:
    case 0x8000000u: break;
    default: return true;
    }
    switch (tag) {
    // noone, or an id from 100000 up to the last one handed out
    case REFTAG_INSTANCE: return index == -4 || (index >= 100000 && index <= Count(tag));
    case REFTAG_TIME_SOURCE: return TimeSource_Find(index) != nullptr;
    case REFTAG_DBGREF:
    case REFTAG_PARTICLE_SYSTEM_INSTANCE:
    case REFTAG_PARTICLE_TYPE:
    case REFTAG_BUFFER:
    case REFTAG_VERTEX_BUFFER:
    case REFTAG_VERTEX_FORMAT:
    case REFTAG_SURFACE: return index < Count(tag);
    default: return true;   // particle emitters, layers, flex panels and unknown tags
    }
}
