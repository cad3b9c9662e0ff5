// The host services' module record: the clock's base, the CRC table and
// the pass's job manager start with the pass.
#include "Files/Host/Host.h"

#include <vector>

namespace {
// Each pass makes a new job manager; earlier ones stay (their idle workers
// end on their own, and work queued on them may still be finishing).
std::vector<JobManager*> s_earlierJobManagers;

void hostInit(const RuntimeSettings&)
{
    Timing_Init();
    Crc32_BuildTable();
    if (g_pJobManager) s_earlierJobManagers.push_back(g_pJobManager);
    g_pJobManager = new JobManager;
    g_pJobManager->Init();
}
} // namespace

const ModuleRecord& Host_Module()
{
    static const ModuleRecord record{"Host", kRungHostServices, hostInit, nullptr, nullptr, nullptr, nullptr};
    return record;
}
