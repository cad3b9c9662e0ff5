// The standard library's module record: its data structures live for the
// pass and go at its shutdown; the secure map key comes from the settings.
#include "Files/StdLib/StdLib.h"
#include "Files/StdLib/DataStructures.h"
#include "Files/StdLib/SecureMap.h"
#include "Files/StdLib/StdLibState.h"

StdLibState g_StdLibState;

namespace {
void StdLib_Init(const RuntimeSettings& settings) { SecureMap_SetKey(settings.secureMapKey); }
} // namespace

const ModuleRecord& StdLib_Module()
{
    static const ModuleRecord record{"StdLib", kRungLibraries, StdLib_Init, nullptr, nullptr, nullptr, DS_FreeAll};
    return record;
}
