// The IO module's record: the run's temporary directory and the high-score
// table start with the pass; at its end the high scores are saved, binary
// files still open are written, the temporary directory goes and every
// buffer is freed.
#include "Files/IO/Buffer.h"
#include "Files/IO/Files.h"
#include "Files/StdLib/StdLib.h"

namespace {
void Init(const RuntimeSettings&)
{
    TempDirectory_Create(nullptr);
    Highscore_Reset();
    Reference_SetCounter(REFTAG_BUFFER, Buffer_TableCount);   // buffer references read back name table slots
}

void Shutdown()
{
    Highscore_Save();
    File_CloseAll();
    TempDirectory_Remove();
    Buffer_FreeAll();
    Reference_SetCounter(REFTAG_BUFFER, nullptr);
}
} // namespace

const ModuleRecord& IO_Module()
{
    static const ModuleRecord record{"IO", kRungLibraries, Init, nullptr, nullptr, nullptr, Shutdown};
    return record;
}
