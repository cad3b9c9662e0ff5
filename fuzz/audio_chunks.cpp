// The SOND, AGRP and AUDO readers over arbitrary bytes: the input is a
// game-file image whose chunks are its first "SOND", "AGRP" and "AUDO" tags
// (clipped to the image), read in the chunk pass's order. The default
// group's sounds are then made ready from the data AUDO gave them (WAV
// images read, Ogg data decoded), so every length the readers hand over is
// used, and the library's tables are emptied again.
#include "Files/Audio/Audio.h"
#include "Files/GameData/GameData.h"
#include "fuzz/AudioLibrary.h"
#include "fuzz/FindChunk.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzAudio_Start();
    if (size > (1u << 20)) return 0;
    FuzzChunkImage in(data, size, "SOND");
    uint8_t* image = in.image.data();
    const size_t n = in.image.size();
    size_t at = 0, length = 0;
    bool ok = true;
    if (FindChunk(in.image, "SOND", &at, &length)) ok = Audio_ReadSoundChunk(image + at, uint32_t(length), image, n);
    if (ok && FindChunk(in.image, "AGRP", &at, &length)) ok = Audio_ReadGroupChunk(image + at, uint32_t(length), image, n);
    if (ok && FindChunk(in.image, "AUDO", &at, &length)) ok = Audio_ReadDataChunk(image + at, uint32_t(length), image, n);
    if (ok) Audio_PrepareGroupAssets(0);
    AudioTables_Empty();
    return 0;
}
