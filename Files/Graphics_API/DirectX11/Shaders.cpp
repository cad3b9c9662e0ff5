// The shader table: the SHDR chunk's shaders, each compiled as it is read;
// the script's selection, applying it (with the built-in uniforms a game
// shader may read) and the shader built-ins.
#include "Files/GameData/GameData.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"
#include "Files/Graphics_API/DirectX11/ShaderProgram.h"
#include "Files/Graphics_API/DirectX11/ShaderSelect.h"
#include "Files/Host/Host.h"
#include "Files/IO/Files.h"
#include "Files/Script/Script.h"
#include "Platform/Bytes.h"
#include "Platform/MemoryManager.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Turns the shader chunk into a table of compiled shaders and tracks two things apart: the shader
// the script selected, kept here, and the shader current on the device side, read with
// Shader_GetCurrent. Shader_Select changes the first and Shader_Apply brings the second in line,
// flushing the batch and then uploading matrices, lights, fog and alpha test. The uniform
// built-ins flush and apply a pending selection before they write, so values land in the selected
// shader. Loading needs the file image to stay in memory, because shader names point into it.
const char kTag[] = "SHDR";
// The position in this list is the index into builtinUniforms, which the upload code reads with
// the SHADER_TW_ constants. The two orders therefore have to match; swapping two names here would
// send each value to the other's uniform.
const char* const kBuiltinNames[SHADER_TW_COUNT] = {
    "tw_Matrices",      "tw_Lights_Direction", "tw_Lights_PosRange", "tw_Lights_Colour", "tw_AmbientColour",
    "tw_LightingEnabled", "tw_VS_FogEnabled",  "tw_PS_FogEnabled",   "tw_FogStart",      "tw_RcpFogRange",
    "tw_FogColour",     "tw_AlphaTestEnabled", "tw_AlphaRefValue"};
// Render-state ids the fog and alpha-test uniforms follow.
enum { kAlphaTestEnable = kAlphaTest, kAlphaTestRef = kAlphaRef, kFogEnable = kFog };

// Clearing the table assigns a fresh object of this type, so a field added here also returns to
// its initial value in Shaders_FreeAll.
struct ShaderTableState {
    // Owns the shaders. An entry is null when the chunk gave offset 0 for it, so an index inside
    // the range can still yield no shader.
    std::vector<CShader*> table;
    CShader* selected = nullptr;
    // Set while the selection differs from the current shader; Shader_Apply clears it.
    bool applyPending = false;
    const CShader* raising = nullptr;   // its compile error is being raised
};
ShaderTableState s_t;

// The error text comes from the memory manager and goes back to it. The name is left alone because
// it points into the file image.
void FreeShader(CShader* s)
{
    if (!s) return;
    MemoryManager_Free(s->errorText);
    delete s;
}

// Compiles a shader from its two program words (file offsets, 0: absent). A
// word past the file's end gives its stage no bytes, which fails that stage.
void Compile(CShader* s, uint32_t vertexAt, uint32_t pixelAt, const uint8_t* image, size_t imageSize)
{
    // Example with an image of 1000 bytes: word 900 gives image + 900 and 100 bytes, word 1200
    // gives the end of the image and 0 bytes. For word 0 the length works out as the full 1000, so
    // it is the null pointer that marks the stage as absent.
    auto data = [&](uint32_t at) { return at ? image + (at < imageSize ? at : imageSize) : nullptr; };
    auto available = [&](uint32_t at) { return at < imageSize ? uint64_t(imageSize - at) : 0; };
    if (Shader_Compile(s, data(vertexAt), available(vertexAt), data(pixelAt), available(pixelAt))) {
        // Looked up once here, so that applying the shader needs no search by name.
        s->baseTextureStage = Shader_GetSamplerIndex(s, "tw_BaseTexture");
        for (int i = 0; i < SHADER_TW_COUNT; ++i) s->builtinUniforms[i] = Shader_GetUniform(s, kBuiltinNames[i]);
        return;
    }
    // The upload helpers skip negative indices, so a failed shader must hold -1 in all of these
    // rather than leftover values.
    for (int32_t& u : s->builtinUniforms) u = -1;
    // A non-null errorText is what marks a shader as failed for shader_is_compiled and
    // Shader_Apply. When the compile left no text, a general one is stored so that the mark is
    // still there.
    if (!s->errorText) {
        DebugConsole.Output("Invalid shader (is it marked as incompatible type for this target?) \"%s\":\n",
                            s->name ? s->name : "");
        s->errorText = MemoryManager_StrDup("Invalid shader");
    }
}

// Reads entry i at file offset `at`: name, type, the program words, and the
// attribute list and extended blobs, which must lie inside the file although
// drawing reads none of them.
bool ReadEntry(uint32_t i, uint32_t at, const uint8_t* image, size_t imageSize)
{
    // Comparing against imageSize - from, after from itself is checked, keeps the sum from
    // wrapping. With 100 bytes, from 96 and 8 bytes fail because only 4 remain.
    auto has = [&](uint64_t from, uint64_t bytes) { return from <= imageSize && bytes <= imageSize - from; };
    // The fixed part is eleven 32-bit words; the last one read, the attribute count, sits at
    // offset 40.
    if (!has(at, 44)) return GameFile_Fail(kTag, at, "shader %u at 0x%x lies outside the file", i, at);
    const uint8_t* e = image + at;
    const uint32_t nameAt = Rd32(e), type = Rd32(e + 4), attributes = Rd32(e + 40);
    // Searching for the terminator within the bytes that remain means later code can treat the
    // name as a C string without running off the image. A name offset of 0 is accepted and means
    // no name.
    if (nameAt && (nameAt >= imageSize || !std::memchr(image + nameAt, 0, imageSize - nameAt)))
        return GameFile_Fail(kTag, at, "name of shader %u at 0x%x is not a whole string inside the file", i, nameAt);
    // Done in 64 bits, since the count comes straight from the file and four times a large 32-bit
    // count would wrap.
    uint64_t end = at + 44ull + 4ull * attributes;
    if (!has(at, end - at)) return GameFile_Fail(kTag, at, "%u attribute names of shader %u run past the file", attributes, i);
    // The top bit says that a version word follows the attribute list; the other 31 bits are the
    // language code. Type 0x80000001 thus has a version word and language code 1.
    if (type & 0x80000000u) {
        if (!has(end, 4)) return GameFile_Fail(kTag, end, "version of shader %u lies outside the file", i);
        const uint32_t version = Rd32(image + end);
        end += 4;
        if (version >= 1) {
            if (!has(end, 32)) return GameFile_Fail(kTag, end, "extended blobs of shader %u lie outside the file", i);
            for (int k = 0; k < 4; ++k) {
                // Four pairs of offset and size, 8 bytes each, make up the 32 bytes checked above.
                // An offset of 0 means the blob is absent and its size is not looked at.
                const uint32_t blob = Rd32(image + end + 8 * k), size = Rd32(image + end + 8 * k + 4);
                if (blob && !has(blob, size))
                    return GameFile_Fail(kTag, end + 8 * k, "extended blob %d of shader %u runs past the file", k, i);
            }
        }
    }
    CShader* s = new CShader;
    s->index = int32_t(i);
    s->name = nameAt ? reinterpret_cast<const char*>(image + nameAt) : nullptr;
    s->languageCode = int32_t(type & 0x7FFFFFFFu);
    // Stored before compiling, so the table already owns the shader whatever the compile does. The
    // table must have been sized for index i by then.
    s_t.table[i] = s;
    Compile(s, Rd32(e + 32), Rd32(e + 36), image, imageSize);
    // A failed compile does not fail the load: the shader stays in the table with its error text,
    // and the error is raised when a script selects it. Only a malformed entry stops the chunk.
    return true;
}

void Reset() { Shaders_FreeAll(); }

// The result may be null even for an index in range, as an entry can be empty, so callers test it.
CShader* ShaderArg(const RValue* args, int index)
{
    return Shaders_Get(Arg_GetRefIndexChecked(args, index, REFTAG_SHADER, Shaders_Count()));
}

// Leaves the device side untouched and only notes whether there is a current shader to remove.
// With none current nothing is pending, and Shader_Select then skips the apply.
void Deselect()
{
    if (!s_t.selected) return;
    s_t.selected = nullptr;
    s_t.applyPending = Shader_GetCurrent() != nullptr;
}

// Every uniform change first flushes what was drawn with the old values and
// makes a pending selection current.
void BeforeUniformChange()
{
    Graphics_FlushBatch();
    if (s_t.applyPending) Shader_Apply();
}

// Float uploads the way the array setter checks them.
void UploadFloats(int which, const float* values, int32_t count)
{
    const int32_t u = Shader_GetCurrent()->builtinUniforms[which];
    if (u >= 0) Shader_SetUniformFArray(u, count, values);
}
// Writes the 4 bytes into the program directly instead of going through an array setter, so it
// checks the program and the index range itself.
void UploadFloat(int which, float value)
{
    CShader* s = Shader_GetCurrent();
    CShaderProgram* p = ShaderM_GetProgram(s->programIndex);
    const int32_t u = s->builtinUniforms[which];
    if (p && u >= 0 && u < p->uniformCount) p->SetUniformData(u, &value, 4, s->languageCode);
}
// The lowest byte becomes out[0]. Colour 0x80FF4000 gives 0, 0.251, 1 and 0.502.
void ColourFloats(uint32_t c, float out[4], bool opaque)
{
    for (int k = 0; k < 4; ++k) out[k] = float((c >> (8 * k)) & 0xFF) / 255.0f;
    if (opaque) out[3] = 1.0f;
}

// Each array of 32 floats holds four values for eight lights. The lighting switch is read from the
// state cache, which changes only when recorded states are flushed to it, whereas the fog and
// alpha-test values below come from the state manager.
void UploadLights()
{
    float direction[32], position[32], colour[32], ambient[4];
    Light_ShaderUniforms(direction, position, colour);
    ColourFloats(Light_Ambient(), ambient, false);
    UploadFloats(SHADER_TW_AMBIENT_COLOUR, ambient, 4);
    UploadFloats(SHADER_TW_LIGHTS_DIRECTION, direction, 32);
    UploadFloats(SHADER_TW_LIGHTS_COLOUR, colour, 32);
    UploadFloats(SHADER_TW_LIGHTS_POSRANGE, position, 32);
    UploadFloat(SHADER_TW_LIGHTING_ENABLED, RenderStateCache_Lighting() ? 1.0f : 0.0f);
}

void UploadFogAndAlphaTest()
{
    const float fog = RenderStateManager::GetRenderState(kFogEnable) ? 1.0f : 0.0f;
    // Fog start and end are kept as the bit patterns of floats inside integer states, so they are
    // reinterpreted, not converted.
    const float start = RenderState_AsFloat(RenderStateManager::GetRenderState(kFogStart));
    const float range = RenderState_AsFloat(RenderStateManager::GetRenderState(kFogEnd)) - start;
    UploadFloat(SHADER_TW_VS_FOG_ENABLED, fog);
    UploadFloat(SHADER_TW_PS_FOG_ENABLED, fog);
    UploadFloat(SHADER_TW_FOG_START, start);
    // The reciprocal lets the shader multiply instead of divide. Start 100 and end 300 give 1 /
    // 200 = 0.005; an end at or before the start gives 1, which avoids dividing by zero or turning
    // the ramp round.
    UploadFloat(SHADER_TW_RCP_FOG_RANGE, range > 0 ? 1.0f / range : 1.0f);
    float colour[4];
    ColourFloats(uint32_t(RenderStateManager::GetRenderState(kFogColour)), colour, false);
    UploadFloats(SHADER_TW_FOG_COLOUR, colour, 4);
    UploadFloat(SHADER_TW_ALPHA_TEST_ENABLED, float(RenderStateManager::GetRenderState(kAlphaTestEnable)));
    // The reference is stored on a 0 to 255 scale and scaled to the range of a colour channel: 128
    // becomes about 0.502.
    UploadFloat(SHADER_TW_ALPHA_REF_VALUE, float(RenderStateManager::GetRenderState(kAlphaTestRef)) / 255.0f);
}

// ---- built-ins ------------------------------------------------------------

void F_ShaderSet(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Number(0);
    Shader_Select(Arg_GetRefIndex(args, 0, REFTAG_SHADER));
}

void F_ShaderReset(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Number(0);
    Graphics_FlushBatch();
    Shader_Select(-1);
}

// Reports the script's selection, not the device's current shader. The lookup by index confirms
// that the table still holds this very shader; otherwise the answer is the number -1 rather than a
// reference.
void F_ShaderCurrent(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    const CShader* s = s_t.selected;
    if (s && Shaders_Get(s->index) == s) result = RValue_Ref(REFTAG_SHADER, s->index);
    else result = RValue_Number(-1);
}

// An empty table entry leaves the result undefined, while a shader without a name gives an empty
// string.
void F_ShaderGetName(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    const CShader* s = ShaderArg(args, 0);
    if (s) RValue_SetString(&result, s->name ? s->name : "");
}

void F_ShaderIsCompiled(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const CShader* s = ShaderArg(args, 0);
    result = RValue_Number(s && !s->errorText ? 1 : 0);
}

// Searches the shader passed in, which need not be selected, so scripts can fetch handles ahead of
// shader_set. An empty entry gives -1.
void F_ShaderGetUniform(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const CShader* s = ShaderArg(args, 0);
    result = RValue_Number(s ? Shader_GetUniform(s, Arg_GetString(args, 1)) : -1);
}

void F_ShaderGetSamplerIndex(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const CShader* s = ShaderArg(args, 0);
    result = RValue_Number(s ? Shader_GetSamplerIndex(s, Arg_GetString(args, 1)) : -1);
}

// shader_set_uniform_i / _f: the handle, then 1 to 4 components.
template <bool (*Set)(int32_t, int32_t, const double[4])>
void F_ShaderSetUniformComponents(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(0);
    BeforeUniformChange();
    double values[4] = {0, 0, 0, 0};
    for (int i = 1; i < argc && i <= 4; ++i) values[i - 1] = Arg_GetReal(args, i);
    Set(Arg_GetInt32(args, 0), argc - 1, values);
}

// shader_set_uniform_i_array / _f_array: the handle and an array, whose
// elements are converted one by one.
// The array argument of the array setters, holding at least `least`
// elements; null after raising. What was drawn before is flushed first.
const ScriptArray* UniformArrayArg(const RValue* args, int32_t least)
{
    if (args[1].Kind() != VALUE_ARRAY || !args[1].arr) {
        Error_Raise("Illegal argument type");
        return nullptr;
    }
    BeforeUniformChange();
    // The least count is 1 for plain arrays, which rejects empty ones, and 16 for matrices, which
    // guarantees one whole matrix. By this point the flush has already happened, so a short array
    // raises after it.
    if (args[1].arr->length < least) {
        Error_Raise("Illegal array count");
        return nullptr;
    }
    return args[1].arr;
}

// One body serves the integer and float variants; Get converts an element and Set uploads the
// finished copy. Conversion goes through a temporary because script elements are variant values,
// not packed numbers.
template <typename T, T (*Get)(const RValue*, int), bool (*Set)(int32_t, int32_t, const T*)>
void F_ShaderSetUniformArray(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Number(0);
    const ScriptArray* a = UniformArrayArg(args, 1);
    if (!a) return;
    std::vector<T> values(size_t(a->length));
    for (int32_t i = 0; i < a->length; ++i) values[size_t(i)] = Get(a->elements, i);
    Set(Arg_GetInt32(args, 0), a->length, values.data());
}

// shader_set_uniform_f_buffer: count 32-bit floats read from a buffer at an
// offset, all of them inside the buffer.
void F_ShaderSetUniformFBuffer(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Number(0);
    const int32_t uniform = Arg_GetInt32(args, 0);
    const int32_t id = Arg_GetRefIndex(args, 1, REFTAG_BUFFER);
    CBuffer* buffer = Buffer_Get(id);
    if (!buffer) {
        Error_Raise("Illegal Buffer Index %d", id);
        return;
    }
    const int32_t offset = Arg_GetInt32(args, 2), count = Arg_GetInt32(args, 3);
    if (offset < 0) {
        Error_Raise("Illegal Buffer Offset %d", offset);
        return;
    }
    // The end is computed in 64 bits so that a large count cannot wrap past the test. In a buffer
    // of 64 bytes, offset 52 with 3 floats ends at exactly 64 and passes; 4 floats would end at 68
    // and raise.
    if (count <= 0 || int64_t(offset) + 4 * int64_t(count) > int64_t(buffer->Size())) {
        Error_Raise("Illegal Buffer Count %d. Trying to read outside of the buffer.", count);
        return;
    }
    // Comes after the argument checks, so a rejected call neither flushes the batch nor applies a
    // shader.
    BeforeUniformChange();
    std::vector<float> values(size_t(count) + 4, 0.0f);
    for (int32_t i = 0; i < count; ++i) {
        RValue v = RValue_Undefined();
        buffer->Peek(offset + 4 * i, BUFFER_F32, &v);
        values[size_t(i)] = float(v.real);
    }
    Shader_SetUniformFArray(uniform, count, values.data());
}

// shader_set_uniform_matrix_array: as many whole 4 x 4 matrices as the array
// holds, 16 numbers each.
void F_ShaderSetUniformMatrixArray(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Number(0);
    const ScriptArray* a = UniformArrayArg(args, 16);
    if (!a) return;
    // Integer division drops an incomplete last matrix: 40 elements give 2 matrices and the final
    // 8 are ignored.
    const int32_t matrices = a->length / 16;
    std::vector<float> values(size_t(matrices) * 16);
    for (size_t i = 0; i < values.size(); ++i) values[i] = Arg_GetFloat(a->elements, int(i));
    Shader_SetUniformMatrix(Arg_GetInt32(args, 0), matrices, values.data());
}

// The script passes only the handle; the value is the world matrix as it stands at the time of the
// call, and later changes to that matrix do not follow.
void F_ShaderSetUniformMatrix(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Number(0);
    BeforeUniformChange();
    Shader_SetUniformMatrix(Arg_GetInt32(args, 0), 1, Graphics_GetMatrix(kMatrixWorld).m);
}

// Only the kind of the second argument decides how it is read. A number is truncated to an
// integer, pointer and integer kinds keep their 64-bit value, and references and other kinds raise
// before the stage is touched.
void F_TextureSetStage(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Number(0);
    int64_t value;
    switch (args[1].Kind()) {
    case VALUE_NUMBER: value = int64_t(Arg_GetReal(args, 1)); break;
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_INT32: value = Arg_GetPtrOrInt(args, 1); break;
    case VALUE_REF: Error_Raise("texture_set_stage argument 2 incorrect type (ref) expecting a Number or Pointer"); return;
    default:
        Error_Raise("%s argument %d incorrect type (%s) expecting a Number or Pointer", "texture_set_stage", 2,
                    RValue_KindName(&args[1]));
        return;
    }
    Texture_SetStage(Arg_GetInt32(args, 0), value);
}

void F_ShadersAreSupported(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Number(1); }

} // namespace

void Texture_SetStage(int32_t stage, int64_t value)
{
    // A texture index or a texture-page entry the runtime holds binds its
    // texture (a whole page: the game samples the entry's part of it); -1
    // and the table's empty indices unbind the stage; any other value
    // changes nothing.
    const int32_t index = Texture_IndexOfValue(value);
    if (index < 0 && value != -1) return;
    // Has to precede the bind: what is still queued was meant to be drawn with the stage's old
    // texture.
    Graphics_FlushBatch();
    GPUTexture* texture = Texture_Get(index);
    RenderStateManager::BindStageTexture(stage, texture, false);
}

// ---- the table ----------------------------------------------------------------

bool Shaders_Load(const uint8_t* body, uint32_t length, uint8_t* image, size_t imageSize)
{
    const uint64_t start = uint64_t(body - image);
    if (length < 4) return GameFile_Fail(kTag, start, "body of %u bytes is too short", length);
    const uint32_t count = Rd32(body);
    // The length test above keeps length - 4 from wrapping, and the product is taken in 64 bits. A
    // body of 12 bytes has room for 2 offsets (8 > 8 is false), while a count of 3 fails with 12 >
    // 8.
    if (uint64_t(count) * 4 > length - 4) return GameFile_Fail(kTag, start, "%u shader offsets run past the chunk", count);
    Shaders_FreeAll();
    s_t.table.assign(count, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = Rd32(body + 4 + 4ull * i);
        // Offset 0 leaves a null entry so that later shaders keep their indices. On a bad entry
        // the shaders read so far stay in the table until Shaders_FreeAll runs.
        if (at && !ReadEntry(i, at, image, imageSize)) return false;
    }
    return true;
}

void Shaders_RegisterChunkReader() { GameData_SetChunkReader(kTag, {Shaders_Load, Reset}); }

void Shaders_FreeAll()
{
    // Queued drawing may still depend on a shader about to be deleted, so it is flushed first. The
    // current shader is then cleared before the delete, so that nothing keeps pointing at freed
    // memory.
    if (Shader_GetCurrent() || s_t.selected) Graphics_FlushBatch();
    Shader_SetCurrent(nullptr);
    for (CShader* s : s_t.table) FreeShader(s);
    s_t = ShaderTableState();
    ShaderM_FreeAll();
}

int32_t Shaders_Count() { return int32_t(s_t.table.size()); }

CShader* Shaders_Get(int32_t index)
{
    return index >= 0 && index < Shaders_Count() ? s_t.table[size_t(index)] : nullptr;
}

// Selecting the shader that is already selected changes nothing, and an empty entry in range keeps
// the earlier selection without raising. Going from A to B records B, finds that A is still
// current and applies at once.
void Shader_Select(int32_t index)
{
    if (index == -1) {
        Deselect();
    } else if (index < 0 || index >= Shaders_Count()) {
        Error_Raise("Illegal shader handle");
        return;
    } else if (CShader* s = Shaders_Get(index); s && s != s_t.selected) {
        s_t.selected = s;
        s_t.applyPending = Shader_GetCurrent() != s;
    }
    if (s_t.applyPending) Shader_Apply();
}

CShader* Shader_Selected() { return s_t.selected; }

void Shader_Apply()
{
    Graphics_FlushBatch();
    // Cleared before the error can be raised, so a shader with a compile error reports it once per
    // selection and not again on the next uniform change.
    s_t.applyPending = false;
    CShader* s = s_t.selected;
    Shader_SetCurrent(s);
    if (s && s->errorText) {
        // The report names the shader and its stage instead of an event.
        struct Raising {
            // Tying the mark to a scope clears it even if raising the error leaves this function
            // by unwinding. While it is set, Shader_RaisingName can tell the error report which
            // shader failed.
            explicit Raising(const CShader* s) { s_t.raising = s; }
            ~Raising() { s_t.raising = nullptr; }
        } raising(s);
        Error_Raise("%s", s->errorText);
        return;
    }
    // With no shader, or one without a linked program, there are no uniforms to fill. The uploads
    // below rely on this test, since they use the current shader without checking for null.
    if (!s || !ShaderM_GetProgram(s->programIndex)) return;
    Shader_UpdateMatrices();
    UploadLights();
    UploadFogAndAlphaTest();
}

// Sends matrices 0 to 4 as one block of 5 x 16 = 80 floats, in the order of the matrix indices. It
// does nothing when no shader is current or the shader does not use the block.
void Shader_UpdateMatrices()
{
    const CShader* s = Shader_GetCurrent();
    if (!s || s->builtinUniforms[SHADER_TW_MATRICES] < 0) return;
    float block[80];
    for (int i = 0; i < 5; ++i) std::memcpy(block + 16 * i, Graphics_GetMatrix(i).m, 64);
    Shader_SetUniformMatrix(s->builtinUniforms[SHADER_TW_MATRICES], 5, block);
}

// Null means that no compile error is being raised; an unnamed shader gives an empty string
// instead, so the two cases stay distinct. The flag is written only when a name is returned.
const char* Shader_RaisingName(bool* fragment)
{
    if (!s_t.raising) return nullptr;
    if (fragment) *fragment = s_t.raising->errorStage == 1;
    return s_t.raising->name ? s_t.raising->name : "";
}

void Shader_InitFunctions()
{
    static const BuiltinFunction kBuiltins[] = {
        {"shader_set", F_ShaderSet, 1},
        {"shader_reset", F_ShaderReset, 1},
        {"shader_current", F_ShaderCurrent, 0},
        {"shader_get_name", F_ShaderGetName, 1},
        {"shader_is_compiled", F_ShaderIsCompiled, 1},
        {"shader_get_uniform", F_ShaderGetUniform, 2},
        {"shader_get_sampler_index", F_ShaderGetSamplerIndex, 2},
        {"shader_set_uniform_i", F_ShaderSetUniformComponents<Shader_SetUniformI>, -1},
        {"shader_set_uniform_f", F_ShaderSetUniformComponents<Shader_SetUniformF>, -1},
        {"shader_set_uniform_i_array", F_ShaderSetUniformArray<int32_t, Arg_GetInt32, Shader_SetUniformIArray>, 2},
        {"shader_set_uniform_f_array", F_ShaderSetUniformArray<float, Arg_GetFloat, Shader_SetUniformFArray>, 2},
        {"shader_set_uniform_f_buffer", F_ShaderSetUniformFBuffer, 4},
        {"shader_set_uniform_matrix", F_ShaderSetUniformMatrix, 1},
        {"shader_set_uniform_matrix_array", F_ShaderSetUniformMatrixArray, 2},
        {"texture_set_stage", F_TextureSetStage, 2},
        {"shaders_are_supported", F_ShadersAreSupported, 0},
    };
    Function_AddTable(kBuiltins);
}
