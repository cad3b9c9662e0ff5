// The extensions' module record: its init registers the EXTN chunk's
// reader (which binds the libraries the chunk names) and the calls of
// extension function ids; the game's start and end run the extensions'
// initialisation and finalisation functions.
#include "Files/Extensions/Misc.h"
#include "Files/Extensions/ExtensionLibraries.h"
#include "Files/Extensions/ExtensionLifecycle.h"
#include "Files/Extensions/ExtensionRecords.h"

#include "Files/GameData/GameData.h"
#include "Files/Host/Host.h"

namespace {

bool ReadAndBind(const uint8_t* body, uint32_t length, uint8_t* image, size_t imageSize)
{
    if (!Extension_LoadChunk(body, length, image, imageSize)) return false;
    Extension_BindLibraries();
    return true;
}

void Reset()
{
    Extension_Unbind();
    Extension_ClearTable();
}

void Init(const RuntimeSettings& settings)
{
    ExtensionLibraries_SetSwitches({settings.wallpaper, settings.externalCallsOff});
    GameData_SetChunkReader("EXTN", {ReadAndBind, Reset});
    static const ExtensionCallOps ops{Extension_CallFunction, Extension_FindFunctionId, Extension_IdExists};
    Function_SetExtensionOps(&ops);
}

void GameStart() { Extension_Initialize(); }

void GameEnd() { Extension_Finalize(); }

void Shutdown()
{
    Function_SetExtensionOps(nullptr);
    Reset();
    ExtensionLibraries_Clear();
    ExtensionInterface_Clear();
}

} // namespace

const ModuleRecord& Extensions_Module()
{
    static const ModuleRecord record{"Extensions", kRungFrame, Init, GameStart, nullptr, GameEnd, Shutdown};
    return record;
}
