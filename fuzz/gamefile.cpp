// The whole load path over arbitrary bytes, and the start-up that follows it,
// as the program runs them: the pre-pass (strings, code list, variable
// patching, header, built-in registration), then LoadGameData (chunk pass,
// preparation with the global initialisers, the start of the first room),
// then a few frames of the game on the null graphics device (so code that
// only fails inside a Step or Draw event runs too), then the game's end and
// the shutdown of every module. The debug-file and options.ini readers run
// over the same bytes.
#include "fuzz/RunGame.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Frames run after a load that succeeded; the game may end sooner.
    Fuzz_RunGame(data, size, 3);

    std::vector<uint8_t> debug(data, data + size);
    DebugFile_Load(debug.data(), debug.size());
    g_DebugFile = DebugFileTables();

    OptionsIni_Apply(reinterpret_cast<const char*>(data), size);
    return 0;
}
