// Game shaders arrive as Direct3D 11 byte code (a DXBC container holding
// shader model 4 or 5 tokens). The device runs SPIR-V, so each stage is
// translated here with vkd3d-shader, once per program build.
//
// Binding scheme of translated shaders: the device's shared binding map,
// descriptor set 0 for both stages:
//
//   constant buffer b#   vertex stage: binding  0 + #, pixel stage: 6 + #  (# < 6)
//   texture        t#    binding 12 + #                                    (# < 8)
//   sampler        s#    binding 20 + #                                    (# < 8)
//
// Constant buffers are uniform buffers, textures sampled 2-D float images,
// samplers plain samplers. The runtime binds textures and samplers for the
// pixel stage only (8 stages), so both stages share those bindings. A
// register beyond the map makes the shader not compatible with this device.
// `ShaderTranslation::descriptors` lists what a stage reads, and the masks
// give the same as bit sets (bit n: register n).
//
// Vertex inputs: register v# of the vertex stage is SPIR-V input location #.
// `ShaderTranslation::inputs` lists them with their semantics, so that the
// elements of a vertex format are matched to locations by semantic name and
// index. Between the stages, output register o# of the vertex stage meets
// input register v# of the pixel stage at location #, as in Direct3D where
// the compiler packs both signatures alike.
//
// Point lists need a point size, which vkd3d-shader does not write: the
// vertex stage gets an extra output, BuiltIn PointSize = 1.0 (Direct3D's
// points are always one pixel).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum ShaderStage : int { SHADER_STAGE_VERTEX = 0, SHADER_STAGE_PIXEL = 1 };

enum ShaderDescriptorKind : int {
    SHADER_DESCRIPTOR_CBUFFER = 0,
    SHADER_DESCRIPTOR_TEXTURE = 1,
    SHADER_DESCRIPTOR_SAMPLER = 2,
};

constexpr uint32_t SHADER_MAX_CBUFFERS = 6;
constexpr uint32_t SHADER_MAX_TEXTURES = 8;
constexpr uint32_t SHADER_MAX_SAMPLERS = 8;
constexpr uint32_t SHADER_BINDING_VERTEX_CBUFFERS = 0;
constexpr uint32_t SHADER_BINDING_PIXEL_CBUFFERS = 6;
constexpr uint32_t SHADER_BINDING_TEXTURES = 12;
constexpr uint32_t SHADER_BINDING_SAMPLERS = 20;
constexpr uint32_t SHADER_BINDING_COUNT = 28;

// Binding of register `slot` of a kind in a stage (scheme above).
constexpr uint32_t ShaderTranslate_Binding(int stage, int kind, uint32_t slot)
{
    return (kind == SHADER_DESCRIPTOR_CBUFFER
                ? (stage == 0 ? SHADER_BINDING_VERTEX_CBUFFERS : SHADER_BINDING_PIXEL_CBUFFERS)
            : kind == SHADER_DESCRIPTOR_TEXTURE ? SHADER_BINDING_TEXTURES
                                                : SHADER_BINDING_SAMPLERS)
           + slot;
}

struct ShaderDescriptor {
    int kind;          // ShaderDescriptorKind
    uint32_t slot;     // register index (b#, t#, s#)
    uint32_t binding;  // binding in descriptor set 0
};

// One element of the vertex stage's input signature.
struct ShaderInput {
    std::string semantic;    // as written in the byte code ("POSITION", "TEXCOORD" ...)
    uint32_t semanticIndex;
    uint32_t location;       // input register = SPIR-V location
    uint32_t mask;           // components declared (bit 0 = x)
    uint32_t usedMask;       // components the shader reads
    uint32_t componentType;  // 1 uint, 2 sint, 3 float
    bool systemValue;        // SV_VertexID and the like: fed by the device, not by a format
};

struct ShaderTranslation {
    std::vector<uint32_t> spirv;              // entry point "main"
    std::vector<ShaderDescriptor> descriptors;
    uint32_t cbufferMask = 0, textureMask = 0, samplerMask = 0;  // bit n: register n is read
    std::vector<ShaderInput> inputs;          // vertex stage only
    std::string messages;                     // vkd3d-shader's messages, when any
};

// Translates both stages of a program: -1 when both translate, else the
// stage refused (0 vertex, 1 pixel), whose `messages` say why (bad
// container, checksum, tokens, wrong shader type for the stage, registers
// beyond the scheme); the pixel stage is not tried after a refused vertex
// stage. Never reads past a stage's size.
// The translator stops the process on some malformed token streams, so it
// runs in a child process (fork) that hands the results back through a pipe;
// a child that dies, or is still busy after 20 seconds, refuses the stage it
// was on.
int ShaderTranslate_CompileProgram(const void* vertex, size_t vertexSize, const void* pixel, size_t pixelSize,
                                   ShaderTranslation out[2]);

// Adds an output decorated BuiltIn PointSize, stored as 1.0 at the start of
// the entry point, to a vertex-stage SPIR-V module. Returns false, leaving
// the module unchanged, when it is not a well-formed module with a vertex
// entry point; true without change when it already writes a point size.
bool ShaderTranslate_AddPointSize(std::vector<uint32_t>& spirv);
