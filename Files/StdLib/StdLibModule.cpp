// The standard library's module record: its data structures live for the
// pass and go at its shutdown.
#include "Files/StdLib/StdLib.h"
#include "Files/StdLib/DataStructures.h"

const ModuleRecord& StdLib_Module()
{
    static const ModuleRecord record{"StdLib", kRungLibraries, nullptr, nullptr, nullptr, nullptr, DS_FreeAll};
    return record;
}
