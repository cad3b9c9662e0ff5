// The seed corpora of the shader-record and texture-image fuzz targets are
// the writers' output. This test checks that the committed seeds still equal
// what the writers make; with VANTOR_WRITE_FUZZ_SEEDS=1 it writes them anew.
#include "tests/support/DxbcAssembler.h"
#include "tests/support/FuzzSeeds.h"
#include "tests/support/ShaderRecordWriter.h"
#include "tests/support/TextureImageWriter.h"

#include <gtest/gtest.h>
#include <string>

namespace fuzz_seed_test {
namespace {

using Seeds = FuzzSeedMap;

// Puts the mode byte in front of a body. Within the shader corpus that first byte tells the kinds
// of seed apart: 0 is a lone record, 1 a pair (Pair writes it itself), 2 a stage byte with
// bytecode, 4 a whole game file.
std::vector<uint8_t> WithMode(uint8_t mode, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> out = {mode};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<uint8_t> Pair(const ShaderRecordSpec& vs, const ShaderRecordSpec& ps, std::vector<uint8_t> script)
{
    std::vector<uint8_t> v = ShaderRecord_Write(vs), p = ShaderRecord_Write(ps);
    // The vertex record's length goes in as 16 bits, low byte first, so 300 bytes become 44, 1. A
    // record past 65535 bytes would lose its upper bits here. The pixel record gets no length of
    // its own.
    std::vector<uint8_t> out = {1, uint8_t(v.size()), uint8_t(v.size() >> 8)};
    out.insert(out.end(), v.begin(), v.end());
    out.insert(out.end(), p.begin(), p.end());
    // The 0xFF separator is written only along with a script; without one the seed ends at the
    // pixel record's last byte.
    if (!script.empty()) {
        out.push_back(0xFF);
        out.insert(out.end(), script.begin(), script.end());
    }
    return out;
}

// Inputs here have to stay fixed: a random or time-dependent value would break the comparison with
// the committed seeds.
Seeds ShaderSeeds()
{
    Seeds s;
    s["writer_record_matrix_vs"] = WithMode(0, ShaderRecord_Write(ShaderRecord_MatrixVS()));
    s["writer_record_texture_ps"] = WithMode(0, ShaderRecord_Write(ShaderRecord_ColourTexturePS()));
    // Uniform script: (uniform, count, language) triples followed by values.
    std::vector<uint8_t> script = {0, 16, 1, 0, 0, 128, 63, 0, 0, 0, 64, 1, 4, 0, 0, 0, 64, 64};
    s["writer_pair_matrix_uniform"] = Pair(ShaderRecord_MatrixVS(), ShaderRecord_UniformColourPS(), script);
    s["writer_pair_texcoord_texture"] = Pair(ShaderRecord_TexcoordVS(), ShaderRecord_ColourTexturePS(), {});
    ShaderRecordSpec arrays = ShaderRecord_UniformColourPS();
    arrays.cbuffers = {{"$Globals", 0, 160}};
    // Array elements start 16 bytes apart and the last is not padded: four of three floats take 3
    // * 16 + 12 = 60 bytes. The next uniform starts at 64, and the last ends at 112 + 32 = 144,
    // inside the 160-byte buffer.
    arrays.uniforms = {{"u_arr", 0, 0, 60, 5, 3, 1, 4}, {"u_m3", 0, 64, 48, 5, 3, 3, 0}, {"u_m2", 0, 112, 32, 5, 2, 2, 0}};
    s["writer_pair_arrays"] = Pair(ShaderRecord_MatrixVS(), arrays, {1, 13, 1, 2, 36, 1, 3, 8, 1, 1, 3, 0});
    const struct { const char* name; const char* text; uint8_t stage; } shaders[] = {
        {"writer_dxbc_matrix_vs", kDxbcMatrixVS, 0},
        {"writer_dxbc_texcoord_vs", kDxbcTexcoordVS, 0},
        {"writer_dxbc_colour_texture_ps", kDxbcColourTexturePS, 1},
        {"writer_dxbc_uniform_colour_ps", kDxbcUniformColourPS, 1},
        {"writer_dxbc_colour_ps", kDxbcColourPS, 1},
    };
    for (const auto& sh : shaders) {
        std::vector<uint8_t> body = {sh.stage};
        std::vector<uint8_t> code = Dxbc_AssembleOrDie(sh.text);
        body.insert(body.end(), code.begin(), code.end());
        s[sh.name] = WithMode(2, body);
    }
    // A game file with a SHDR chunk: a good pair, an error text, an empty slot.
    WriterShader good, text, empty;
    good.name = "sh_good";
    good.vertex = ShaderRecord_Write(ShaderRecord_MatrixVS());
    good.pixel = ShaderRecord_Write(ShaderRecord_UniformColourPS());
    good.attributes = {"in_Position"};
    good.extended = true;
    text.name = "sh_text";
    text.pixel = {'e', 'r', 'r'};
    empty.empty = true;
    CGameWriter writer;
    ShaderWriter_Write(writer, {good, text, empty});
    const std::vector<uint8_t> file = writer.Build();
    const uint32_t body = uint32_t(writer.chunkOffsets.at("SHDR") + 8);
    // The offset, low byte first, counts from the start of the file, not of the seed. Mode and
    // offset take five bytes, so file byte n is seed byte n + 5.
    std::vector<uint8_t> chunk = {uint8_t(body), uint8_t(body >> 8), uint8_t(body >> 16), uint8_t(body >> 24)};
    chunk.insert(chunk.end(), file.begin(), file.end());
    s["writer_chunk_shdr"] = WithMode(4, chunk);
    return s;
}

Seeds ImageSeeds()
{
    Seeds s;
    s["writer_raw_rgba"] = TextureImage_WriteRaw(6, 3, 0);
    s["writer_raw_4444"] = TextureImage_WriteRaw(3, 5, 1);
    // A chain runs down to 1 x 1, halving and rounding down: 20 x 12, 10 x 6, 5 x 3, 2 x 1, 1 x 1
    // makes the five levels asked for.
    s["writer_dds_dxt5_chain"] = TextureImage_WriteDds(20, 12, 5);
    s["writer_dds_dxt5_one"] = TextureImage_WriteDds(8, 8, 1);
    s["writer_dds_bc7_chain"] = TextureImage_WriteDds(16, 8, 5, 98);
    s["writer_dds_rgba8_chain"] = TextureImage_WriteDds(5, 3, 3, 28);
    s["writer_gif_header"] = {'G', 'I', 'F', '8', '9', 'a', 10, 0, 20, 0, 0, 0, 0};
    // PNG stores sizes high byte first, so 0, 0, 1, 0 is a width of 256; the seed stops after the
    // height, short of the 13 bytes IHDR announces.
    s["writer_png_header"] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 1, 0, 0, 0, 0, 64};
    s["writer_jpeg_header"] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0xFF, 0xC0, 0, 11, 8, 0, 32, 0, 48, 1, 1, 17, 0};
    s["writer_own_header"] = {'f', 'i', 'o', 'q', 64, 0, 32, 0, 0, 0, 0, 0};
    return s;
}

TEST(FuzzSeeds, ShaderRecordSeedsAreTheWritersOutput) { FuzzSeeds_CheckOrWrite("shader_record", ShaderSeeds()); }
TEST(FuzzSeeds, TextureImageSeedsAreTheWritersOutput) { FuzzSeeds_CheckOrWrite("texture_image", ImageSeeds()); }

} // namespace
} // namespace fuzz_seed_test
