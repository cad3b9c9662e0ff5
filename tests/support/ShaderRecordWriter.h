// Writes compiled shader records (the per-stage record of the SHDR data):
// a 52-byte header of counts, sizes and offsets, the constant-buffer,
// uniform, sampler and input-parameter tables, their names, and the byte
// code. Offsets count from the record's start.
#pragma once
#include "tests/support/GameWriter.h"

#include <cstdint>
#include <string>
#include <vector>

struct ShaderRecordSpec {
    struct CBuffer { std::string name; int32_t slot; int32_t size; };
    struct Uniform {
        std::string name;
        int32_t buffer, offset, size, type, columns, rows, elements;
    };
    struct Sampler { std::string name; int32_t slot; };
    struct Input { std::string semantic; int32_t index; };
    uint32_t header = 0x1000;
    std::vector<CBuffer> cbuffers;
    std::vector<Uniform> uniforms;
    std::vector<Sampler> samplers;
    std::vector<Input> inputs;
    std::vector<uint8_t> byteCode;
};

// Field offsets inside the header, for tests that break one.
enum ShaderRecordField : uint32_t {
    SHADER_RECORD_CBUFFER_COUNT = 4,
    SHADER_RECORD_UNIFORM_COUNT = 8,
    SHADER_RECORD_SAMPLER_COUNT = 12,
    SHADER_RECORD_INPUT_COUNT = 20,
    SHADER_RECORD_CODE_SIZE = 24,
    SHADER_RECORD_CBUFFER_TABLE = 28,
    SHADER_RECORD_UNIFORM_TABLE = 32,
    SHADER_RECORD_SAMPLER_TABLE = 36,
    SHADER_RECORD_INPUT_TABLE = 44,
    SHADER_RECORD_CODE_OFFSET = 48,
};

std::vector<uint8_t> ShaderRecord_Write(const ShaderRecordSpec& spec);
uint32_t ShaderRecord_Get32(const std::vector<uint8_t>& record, uint32_t at);
void ShaderRecord_Set32(std::vector<uint8_t>& record, uint32_t at, uint32_t value);

// The records of the test programs, around the assembler's shaders:
//   matrix VS: cbuffer "$Globals" (slot 0, 64 bytes) with "u_matrix" (4 x 4
//     floats), inputs POSITION 0 and COLOR 0
//   texcoord VS: as the matrix VS, inputs POSITION, COLOR, TEXCOORD
//   uniform-colour PS: cbuffer "$Globals" (slot 0, 16 bytes) with "_u_colour"
//     (float4)
//   colour × texture PS: sampler "sampler__u_texture" at slot 0
//   colour PS: nothing but the code
ShaderRecordSpec ShaderRecord_MatrixVS();
ShaderRecordSpec ShaderRecord_TexcoordVS();
ShaderRecordSpec ShaderRecord_UniformColourPS();
ShaderRecordSpec ShaderRecord_ColourTexturePS();
ShaderRecordSpec ShaderRecord_ColourPS();
//   clip pass-through VS: inputs POSITION, COLOR, TEXCOORD, no uniforms
//   invert PS: the base-texture sampler "sampler__tw_BaseTexture" at slot 0
ShaderRecordSpec ShaderRecord_ClipPassVS();
ShaderRecordSpec ShaderRecord_InvertPS();

// ---------------------------------------------------------------------------
// The SHDR chunk around such records, for game files.

struct WriterShader {
    std::string name;
    uint32_t type = 0;                      // low 31 bits; `extended` sets bit 31
    bool extended = false;
    uint32_t version = 1;                   // extended entries: at least 1 writes the four blob pairs
    std::vector<uint8_t> vertex, pixel;     // records (or, alone, the error text); empty: word 0
    std::vector<std::string> attributes;
    bool empty = false;                     // an entry offset of 0
};
// The body with its fixes: entry offsets, names, attribute names and the
// program words point into the body; extended blob pairs are all 0.
std::vector<uint8_t> ShaderWriter_Body(const std::vector<WriterShader>& shaders, std::vector<CGameWriter::ChunkFix>& fixes);
void ShaderWriter_Write(CGameWriter& writer, const std::vector<WriterShader>& shaders);
