// Game shader programs: the compiled shader records of the SHDR data, the
// programs built from a vertex and a pixel record, their uniforms (CPU copies
// of the constant buffers, uploaded by the draw path when dirty), sampler
// names, and the input layouts that match vertex formats to the vertex
// stage's inputs.
//
// The device side (pipelines, descriptor sets, uniform slices) reads a
// program's translated code and tables; it registers a release hook so that
// `ShaderM_ReleasePrograms` can drop what it made for a program.
#pragma once
#include "Platform/GPU/ShaderTranslate.h"
#include <cstdint>

// ---------------------------------------------------------------------------
// Vertex element usage codes and their semantic names.
enum VertexUsage : int32_t {
    VERTEX_USAGE_INVALID = 0,
    VERTEX_USAGE_POSITION = 1,
    VERTEX_USAGE_COLOR = 2,
    VERTEX_USAGE_NORMAL = 3,
    VERTEX_USAGE_TEXCOORD = 4,
    VERTEX_USAGE_BLENDWEIGHT = 5,
    VERTEX_USAGE_BLENDINDICES = 6,
    VERTEX_USAGE_PSIZE = 7,
    VERTEX_USAGE_TANGENT = 8,
    VERTEX_USAGE_BINORMAL = 9,
    VERTEX_USAGE_TESSFACTOR = 10,
    VERTEX_USAGE_POSITIONT = 11,
    VERTEX_USAGE_FOG = 12,
    VERTEX_USAGE_DEPTH = 13,
    VERTEX_USAGE_SAMPLE = 14,
};
// "POSITION" … "SAMPLE"; "INVALID" for 0 and codes out of range.
const char* VertexUsage_Name(int32_t usage);
// Case-insensitive; any other name is TEXCOORD (4).
int32_t VertexUsage_FromSemantic(const char* name);

// ---------------------------------------------------------------------------
// A compiled shader record, read from the game file.

struct ShaderBlobCBuffer { char* name; int32_t slot; int32_t size; };
struct ShaderBlobUniform {
    char* name;
    int32_t buffer;    // constant-buffer index within the stage
    int32_t offset;    // byte offset in that buffer
    int32_t size;      // bytes
    int32_t type;      // type code (5 = float)
    int32_t columns, rows, elements;
};
struct ShaderBlobSampler { char* name; int32_t slot; };
struct ShaderBlobInput { char* semantic; int32_t semanticIndex; };

struct ShaderBlob {
    uint32_t header;
    int32_t cbufferCount, uniformCount, samplerCount, inputCount;
    ShaderBlobCBuffer* cbuffers;
    ShaderBlobUniform* uniforms;
    ShaderBlobSampler* samplers;
    ShaderBlobInput* inputs;
    uint8_t* byteCode;
    uint32_t byteCodeSize;
};

// Direct3D 11's limits that records are held to.
constexpr int32_t SHADER_CBUFFER_MAX_BYTES = 65536;
constexpr int32_t SHADER_CBUFFER_SLOTS = 14;
constexpr int32_t SHADER_SAMPLER_SLOTS = 16;
constexpr uint32_t SHADER_BLOB_HEADER_BYTES = 52;

// Reads a record that starts at `record`, with `available` bytes from there
// to the end of the game file (the record itself gives no length). Every
// count, offset, name and the byte code must lie inside those bytes; constant
// buffers hold at most 65,536 bytes in slots 0–13, samplers use slots 0–15,
// and each uniform lies inside its buffer. Null when any check fails.
ShaderBlob* ShaderBlob_Read(const uint8_t* record, uint64_t available);
void ShaderBlob_Free(ShaderBlob* blob);

// ---------------------------------------------------------------------------
// Programs.

struct ShaderConstantBuffer {
    int32_t slot;
    int32_t size;
    int32_t stage;      // 0 vertex, 1 pixel
    uint8_t* data;      // CPU copy, size bytes, starts zeroed
    void* device;       // the device side's buffer, when it keeps one
    bool dirty;         // starts true; the draw path uploads and clears it
};
struct ShaderSamplerEntry { char* name; int32_t slot; int32_t stage; };
struct ShaderUniformEntry {
    char* name;         // owned by the stage record
    uint8_t* data;      // inside the CPU copy of its buffer
    int32_t buffer;     // index into the program's buffer list
    int32_t offset, size, type, columns, rows, elements;
};
struct ShaderInputParam { int32_t usage; int32_t semanticIndex; };

// An input layout in the device's terms: one attribute per vertex-stage input
// the format feeds.
struct InputLayoutElement {
    uint32_t location;  // input register of the vertex stage
    int32_t format;     // DXGI format number (6 R32G32B32_FLOAT, 16 R32G32_FLOAT, 28 R8G8B8A8_UNORM …)
    uint32_t offset;    // byte offset in the vertex
    int32_t usage;
    int32_t semanticIndex;
};
struct InputLayout {
    uint32_t count;
    InputLayoutElement elements[16];
};
struct InputLayoutCacheEntry { int32_t formatId; InputLayout* layout; };
struct InputLayoutCache {
    int32_t count = 0;
    InputLayoutCacheEntry* entries = nullptr;
    int32_t lastHit = -1;
};

// An element of a script vertex format as the vertex-format table holds it.
struct VertexElementDesc {
    int32_t usage;
    int32_t semanticIndex;
    int32_t format;     // DXGI format number
    int32_t offset;
};

class CShaderProgram {
public:
    ShaderTranslation stages[2];   // translated code and descriptors, vertex then pixel
    bool translated[2] = {false, false};
    void* device = nullptr;        // what the device side made for the program
    ShaderBlob* vertexBlob = nullptr;
    ShaderBlob* pixelBlob = nullptr;
    int32_t cbufferCount = 0;
    ShaderConstantBuffer* cbuffers = nullptr;
    int32_t samplerCount = 0;
    ShaderSamplerEntry* samplers = nullptr;
    int32_t uniformCount = 0;
    ShaderUniformEntry* uniforms = nullptr;
    int32_t inputCount = 0;
    ShaderInputParam* inputs = nullptr;
    InputLayoutCache layouts;

    // 0, -1 (vertex shader failed) or -2 (pixel shader failed).
    int CreateObjects();
    void ReleaseObjects();
    // Writes n bytes of a uniform into its buffer's CPU copy; never past the
    // uniform's size.
    void SetUniformData(int32_t uniform, const void* data, int32_t n, int32_t languageCode);
};

// The built-in uniforms a game shader may declare, filled when it is applied.
enum ShaderBuiltinUniform {
    SHADER_TW_MATRICES, SHADER_TW_LIGHTS_DIRECTION, SHADER_TW_LIGHTS_POSRANGE, SHADER_TW_LIGHTS_COLOUR,
    SHADER_TW_AMBIENT_COLOUR, SHADER_TW_LIGHTING_ENABLED, SHADER_TW_VS_FOG_ENABLED, SHADER_TW_PS_FOG_ENABLED,
    SHADER_TW_FOG_START, SHADER_TW_RCP_FOG_RANGE, SHADER_TW_FOG_COLOUR, SHADER_TW_ALPHA_TEST_ENABLED,
    SHADER_TW_ALPHA_REF_VALUE, SHADER_TW_COUNT
};

// The shader record of the shader table: what the uniform setters and the
// draw path need of the current shader.
struct CShader {
    int32_t index = -1;             // place in the shader table
    const char* name = nullptr;     // in the game file
    int32_t programIndex = -1;
    char* errorText = nullptr;      // owned (memory manager)
    int32_t errorStage = 0;         // 0 vertex, 1 pixel
    int32_t languageCode = 0;       // 1: square float matrices are transposed when set
    int32_t baseTextureStage = 0;   // sampler slot of tw_BaseTexture
    int32_t builtinUniforms[SHADER_TW_COUNT] = {};  // uniform indices, -1 when absent
};

// Builds the program of a shader from its two stage records, each given with
// the bytes from the record to the end of the game file (null: absent).
bool Shader_Compile(CShader* shader, const uint8_t* vertexData, uint64_t vertexAvailable,
                    const uint8_t* pixelData, uint64_t pixelAvailable);
// Program index, or -1 (vertex stage failed) / -2 (pixel stage failed).
int ShaderM_CreateProgram(const uint8_t* vertexData, uint64_t vertexAvailable,
                          const uint8_t* pixelData, uint64_t pixelAvailable);
CShaderProgram* ShaderM_GetProgram(int32_t index);
// Device release: every program's device objects and derived tables go, the
// constant-buffer entries and CPU copies stay.
void ShaderM_ReleasePrograms();
// Device creation: rebuilds every program's objects from its kept records.
void ShaderM_RecreatePrograms();
// Frees every program (game end, tests).
void ShaderM_FreeAll();

int32_t Shader_GetUniform(const CShader* shader, const char* name);
int32_t Shader_GetSamplerIndex(const CShader* shader, const char* name);

// The current shader (null: the built-in shaders draw).
void Shader_SetCurrent(CShader* shader);
CShader* Shader_GetCurrent();
bool Shader_SetUniformI(int32_t uniform, int32_t count, const double values[4]);
bool Shader_SetUniformF(int32_t uniform, int32_t count, const double values[4]);
bool Shader_SetUniformIArray(int32_t uniform, int32_t count, const int32_t* values);
bool Shader_SetUniformFArray(int32_t uniform, int32_t count, const float* values);
bool Shader_SetUniformMatrix(int32_t uniform, int32_t count, const float* matrices);

// Input layouts. `signature`: the program's (usage, semantic index) pairs;
// `shaderInputs`: the vertex stage's input registers; `scriptElements`: the
// elements of a script format (id with bit 0x1000000), null for the built-in
// ids 16, 24 and 36. Null when a vertex-stage input has no element in the
// format ("Could not generate input layout ..." on the debug console); the
// result is cached per format id, null included.
InputLayout* VertexFormat_CreateInputLayout(int32_t formatId, InputLayoutCache* cache,
                                            const ShaderInputParam* signature, int32_t count,
                                            const std::vector<ShaderInput>* shaderInputs,
                                            const VertexElementDesc* scriptElements, int32_t scriptElementCount);
void InputLayoutCache_Clear(InputLayoutCache* cache);

// ---------------------------------------------------------------------------
// The shader table (SHDR chunk), the script's selection and the shader
// built-ins.

// Registers the SHDR reader with the game-file loader. Each entry is checked
// against the file (words, attribute list, extended blobs) before use; each
// shader is compiled as it is read, and one that fails keeps its error text.
void Shaders_RegisterChunkReader();
// The chunk reader itself (also driven by the fuzz target).
bool Shaders_Load(const uint8_t* body, uint32_t length, uint8_t* image, size_t imageSize);
// Frees the table and every program.
void Shaders_FreeAll();
int32_t Shaders_Count();
CShader* Shaders_Get(int32_t index);
// Makes the selected shader current and uploads the built-in uniforms; a
// shader that failed to compile raises its error text.
void Shader_Apply();
// Uploads the matrix block to the current shader's tw_Matrices (after every
// matrix change).
void Shader_UpdateMatrices();
// The shader whose compile error is being raised, for the error report
// (null otherwise); fragment: it was the pixel stage.
const char* Shader_RaisingName(bool* fragment);
void Shader_InitFunctions();
// What texture_set_stage does once its texture argument is read: binds the
// texture a value names (a texture index or a texture-page entry the
// runtime holds) to a stage 0..7, recorded for the GPU state stack; -1 or an
// empty index unbinds the stage; any other value changes nothing.
void Texture_SetStage(int32_t stage, int64_t value);
