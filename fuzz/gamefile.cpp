// The whole load path over arbitrary bytes: the pre-pass (strings, code list,
// variable patching, header), the chunk pass (options, languages, scripts,
// function patching, old-code translation, embedded images), preparation, and
// the debug-file and options.ini readers over the same bytes.
#include "Files/GameData/GameData.h"
#include "Files/Script/Functions.h"
#include "Files/Script/Object.h"
#include <cstdint>
#include <cstring>
#include <vector>

namespace {
// A fatal load error must not end the fuzzing process: the load just stops.
void KeepRunning(int) {}
void NoOp(RValue&, CInstance*, CInstance*, int, RValue*) {}
// Loading is what is fuzzed here: the global initialisers get their code
// entries but are not run (running arbitrary bytecode is the interpreter's
// own target).
bool SkipRun(CCodeEntry*) { return true; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The built-ins the seed games call, so that loads get past function patching.
    static bool once = [] {
        GameData_SetExitHook(KeepRunning);
        PrepareHooks hooks;
        hooks.runGlobalInit = SkipRun;
        GameData_SetPrepareHooks(hooks);
        Function_Add("show_debug_message", NoOp, -1);
        Function_Add("round", NoOp, 1);
        return true;
    }();
    (void)once;

    // The loader patches the image in place, so it gets its own copy.
    std::vector<uint8_t> image(data, data + size);
    GameFile_SetImage(image.data(), image.size(), false);
    if (Game_PreLoad() && Game_LoadChunks(image.data(), image.size())) PrepareGame();
    GameFile_Release();
    // Without a collector the objects the load made (the global object) are released here.
    GCObjects_ReleaseAll();
    g_GlobalInstance = nullptr;

    std::vector<uint8_t> debug(data, data + size);
    DebugFile_Load(debug.data(), debug.size());
    g_DebugFile = DebugFileTables();

    OptionsIni_Apply(reinterpret_cast<const char*>(data), size);
    return 0;
}
