// The extensions' module record: its init registers the EXTN chunk's
// reader; the table it fills lives until the end of the pass.
#include "Files/Extensions/Misc.h"
#include "Files/Extensions/ExtensionRecords.h"

#include "Files/GameData/GameData.h"
#include "Files/Host/Host.h"

namespace {

void Init(const RuntimeSettings&) { GameData_SetChunkReader("EXTN", {Extension_LoadChunk, Extension_ClearTable}); }

void Shutdown() { Extension_ClearTable(); }

} // namespace

const ModuleRecord& Extensions_Module()
{
    static const ModuleRecord record{"Extensions", kRungFrame, Init, nullptr, nullptr, nullptr, Shutdown};
    return record;
}
