// The draw_light_* built-ins. Each light is kept twice: the script-side
// record that draw_light_get reads back and game shaders' light uniforms are
// filled from, and the light table the built-in shaders' light block is
// built from (Light_Table, uploaded by the state cache when the
// lights-changed bit is set).
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"
#include "Files/Script/Script.h"

#include <cmath>

namespace {

// Bytes to fractions as the shaders get them.
constexpr float kByteScale = 0.003921569f;

struct ScriptLight {
    float enabled = 0.0f;
    int32_t kind = 0;              // 0 directional, 1 point
    float position[4] = {};        // point: x, y, z, range
    float direction[4] = {};       // directional: the unit direction negated, then 1
    float colour[4] = {};          // red, green, blue, alpha as fractions
};
ScriptLight s_lights[8];
// The light block's side: the table the state cache builds the shaders'
// constant buffer from, and the ambient word (opaque black at start).
LightEntry s_table[8];
uint32_t s_ambient = 0xFF000000u;

constexpr const char* kIndexRange = "Light index out of range - must be between 0 and 7 (inclusive)";

// The index argument when it is 0..7; otherwise raises and gives -1.
int LightIndex(RValue* args)
{
    const uint32_t index = uint32_t(Arg_GetInt32(args, 0));
    if (index > 7) {
        Error_Raise("%s", kIndexRange);
        return -1;
    }
    return int(index);
}

void SetColour(ScriptLight& light, uint32_t colour)
{
    for (int c = 0; c < 4; ++c) light.colour[c] = float((colour >> (8 * c)) & 0xFF) * kByteScale;
}

void LightsChanged() { RenderStateCache_MarkDirty(0x4000); }

void F_DrawLightDefineAmbient(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    Light_Ambient() = uint32_t(Arg_GetInt32(args, 0));
    LightsChanged();
}

void F_DrawLightDefineDirection(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int i = LightIndex(args);
    if (i < 0) return;
    const float dx = Arg_GetFloat(args, 1), dy = Arg_GetFloat(args, 2), dz = Arg_GetFloat(args, 3);
    const uint32_t colour = uint32_t(Arg_GetInt32(args, 4)) | 0xFF000000u;
    // A zero vector is not refused: its direction is made of non-numbers.
    const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    const float nx = dx / length, ny = dy / length, nz = dz / length;
    ScriptLight& s = s_lights[i];
    s.kind = 0;
    s.direction[0] = -nx, s.direction[1] = -ny, s.direction[2] = -nz, s.direction[3] = 1.0f;
    s.position[0] = s.position[1] = s.position[2] = s.position[3] = 0.0f;
    SetColour(s, colour);
    // The block keeps the slot's switch and the range a point light left.
    LightEntry& l = Light_Table()[i];
    l.type = 0;
    l.x = nx, l.y = ny, l.z = nz;
    l.colour = colour;
    LightsChanged();
}

void F_DrawLightDefinePoint(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int i = LightIndex(args);
    if (i < 0) return;
    const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2), z = Arg_GetFloat(args, 3), range = Arg_GetFloat(args, 4);
    const uint32_t colour = uint32_t(Arg_GetInt32(args, 5)) | 0xFF000000u;
    ScriptLight& s = s_lights[i];
    s.kind = 1;
    s.direction[0] = s.direction[1] = s.direction[2] = s.direction[3] = 0.0f;
    s.position[0] = x, s.position[1] = y, s.position[2] = z, s.position[3] = range;
    SetColour(s, colour);
    LightEntry& l = Light_Table()[i];
    l.type = 1;
    l.x = x, l.y = y, l.z = z;
    l.range = range;
    l.colour = colour;
    LightsChanged();
}

void F_DrawLightEnable(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int i = LightIndex(args);
    if (i < 0) return;
    const bool on = Arg_GetBool(args, 1);
    Light_Table()[i].enabled = on;
    s_lights[i].enabled = on ? 1.0f : 0.0f;
    LightsChanged();
}

void F_DrawLightGetAmbient(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Number(double(Light_Ambient())); }

void F_DrawLightGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc != 1) {
        Error_Raise("draw_light_get() - wrong number of arguments - should take light index");
        return;
    }
    const uint32_t index = uint32_t(Arg_GetInt32(args, 0));
    if (index > 7) {
        Error_Raise("draw_light_get() - light index out of range");
        return;
    }
    const ScriptLight& s = s_lights[index];
    float v[4];
    if (s.kind != 0) {
        for (int k = 0; k < 4; ++k) v[k] = s.position[k];
    } else {
        // Back to the direction as defined (0 - keeps a zero vector positive).
        for (int k = 0; k < 3; ++k) v[k] = 0.0f - s.direction[k];
        v[3] = 1.0f;
    }
    double colour = 0;
    for (int c = 0; c < 4; ++c) colour += double(uint32_t(s.colour[c] * 255.0f)) * double(1u << (8 * c));
    Array_CreateNumbers(&result, 7, double(s.enabled), double(s.kind), double(v[0]), double(v[1]), double(v[2]), double(v[3]), colour);
}

} // namespace

void Light_ShaderUniforms(float direction[32], float posRange[32], float colour[32])
{
    for (int i = 0; i < 8; ++i) {
        const ScriptLight& s = s_lights[i];
        for (int k = 0; k < 4; ++k) {
            direction[4 * i + k] = s.direction[k];
            posRange[4 * i + k] = s.position[k];
            colour[4 * i + k] = s.colour[k];
        }
        direction[4 * i + 3] *= s.enabled;
        posRange[4 * i + 3] *= s.enabled;
    }
}

LightEntry* Light_Table() { return s_table; }
uint32_t& Light_Ambient() { return s_ambient; }

void Light_Reset()
{
    for (int i = 0; i < 8; ++i) {
        s_lights[i] = ScriptLight{};
        s_table[i] = LightEntry{};
    }
    s_ambient = 0xFF000000u;
    LightsChanged();
}

void Light_AddFunctions()
{
    static const BuiltinFunction kLightBuiltins[] = {
        // The setters read their arguments without looking at the count.
        {"draw_light_define_ambient", Builtin_Padded<F_DrawLightDefineAmbient, 1>, 1},
        {"draw_light_define_direction", Builtin_Padded<F_DrawLightDefineDirection, 5>, 5},
        {"draw_light_define_point", Builtin_Padded<F_DrawLightDefinePoint, 6>, 6},
        {"draw_light_enable", Builtin_Padded<F_DrawLightEnable, 2>, 2},
        {"draw_light_get_ambient", F_DrawLightGetAmbient, 0},
        {"draw_light_get", F_DrawLightGet, 1},
    };
    Function_AddTable(kLightBuiltins);
}
