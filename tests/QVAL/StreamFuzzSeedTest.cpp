// The seeds of the Vorbis and WAV stream fuzz targets are the writers' output.
#include "tests/support/FuzzSeeds.h"
#include "tests/support/OggWriter.h"
#include "tests/support/WavWriter.h"

TEST(StreamFuzzSeeds, VorbisSeedsAreTheEncodersOutput)
{
    // The channel count and rate are passed both to the sine and to the encoder and must agree,
    // because the samples are interleaved.
    FuzzSeedMap seeds = {
        {"mono.ogg", OggWriter_Encode(OggWriter_Sine(440, 0.05, 1, 22050, 0.5), 1, 22050)},
        {"stereo.ogg", OggWriter_Encode(OggWriter_Sine(880, 0.08, 2, 44100, 0.25), 2, 44100)},
    };
    FuzzSeeds_CheckOrWrite("audio_vorbis", seeds);
}

TEST(StreamFuzzSeeds, WavStreamSeedsAreTheWritersOutput)
{
    // Twelve samples split evenly into six stereo frames, and the 16-bit extremes are among them.
    const std::vector<int16_t> pcm = {0, 1000, -1000, 32767, -32768, 5, 6, 7, 8, 9, 10, 11};
    WavChunk list{"LIST", {'I', 'N', 'F', 'O', 1}};
    WavChunk prefixed = WavWriter_Format(1, 1, 48000, 16);
    // Only the fourth character differs from a normal format chunk id, which covers readers that
    // compare just the first three.
    prefixed.id = "fmtX";
    FuzzSeedMap seeds = {
        {"mono16.wav", WavWriter_Pcm16(1, 48000, pcm)},
        {"stereo16.wav", WavWriter_Pcm16(2, 44100, pcm)},
        {"mono8.wav", WavWriter_Image({WavWriter_Format(1, 1, 11025, 8), WavWriter_Data({0, 128, 255, 127, 1})})},
        {"list_ext_trailer.wav", WavWriter_Image({list, WavWriter_Format(1, 2, 32000, 16, 2), WavWriter_Samples16(pcm),
                                                  {"junk", {1, 2, 3}}})},
        {"fmt_prefix.wav", WavWriter_Image({prefixed, WavWriter_Samples16(pcm)})},
    };
    FuzzSeeds_CheckOrWrite("audio_wav_stream", seeds);
}
