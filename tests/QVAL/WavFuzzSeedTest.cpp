// The seeds of the WAVE image fuzz target are the WAV writer's output.
#include "tests/support/FuzzSeeds.h"
#include "tests/support/WavWriter.h"

// The images cover 16-bit mono and stereo, 8-bit data of odd length, an extended format chunk with
// a LIST chunk before the samples, and a data chunk placed ahead of the format that describes it,
// so that a reader has to search for its chunks.
TEST(WavFuzzSeeds, WaveImageSeedsAreTheWritersOutput)
{
    const std::vector<int16_t> pcm = {0, 1000, -1000, 32767, -32768, 5, 6, 7};
    WavChunk list{"LIST", {'I', 'N', 'F', 'O', 1}};
    FuzzSeedMap seeds = {
        {"mono16.wav", WavWriter_Pcm16(1, 22050, pcm)},
        {"stereo16.wav", WavWriter_Pcm16(2, 44100, pcm)},
        {"mono8.wav", WavWriter_Image({WavWriter_Format(1, 1, 8000, 8), WavWriter_Data({0, 128, 255, 127, 1})})},
        {"list_and_ext.wav", WavWriter_Image({WavWriter_Format(1, 2, 48000, 16, 2), list, WavWriter_Samples16(pcm)})},
        {"data_first.wav", WavWriter_Image({WavWriter_Samples16(pcm), WavWriter_Format(1, 1, 22050, 16)})},
    };
    FuzzSeeds_CheckOrWrite("audio_wav_image", seeds);
}
