// The gpu_* built-ins: typed setters and getters over the render-state
// manager's render and sampler states, the state as a ds_map, the GPU state
// stack, the scissor rectangle, the draw depth, the sprite-culling and
// lighting switches and the two flushes. The setters only record values; the
// manager applies them before the next draw, so they never touch the device.
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <utility>

namespace {

// Ties a script-side name to a state id. The id picks the value in the render-state manager, and
// isFloat says whether its 32 bits hold a float pattern or an integer. The flag has to agree with
// how the manager uses the state: the same bits read the other way give a wholly different number.
struct StateKey {
    // In kRenderKeys this is the complete map key. In kSamplerKeys it is only the front part,
    // completed by a stage number, as in "magfilter3".
    const char* key;
    int id;
    // Steers both directions: StateNumber widens the bits to a double on the way out, and
    // ValueBits packs a float back into bits on the way in.
    bool isFloat;
};
// The order is the order gpu_get_state adds the keys in.
constexpr StateKey kRenderKeys[] = {
    {"blendenable", kBlendEnable, false}, {"ztestenable", kZEnable, false}, {"zfunc", kZFunc, false},
    {"zwriteenable", kZWrite, false}, {"fogenable", kFog, false}, {"fogcolor", kFogColour, false},
    {"fogstart", kFogStart, true}, {"fogend", kFogEnd, true}, {"cullmode", kCullMode, false},
    {"srcblend", kSrcBlend, false}, {"destblend", kDestBlend, false}, {"srcblendalpha", kSrcBlendAlpha, false},
    {"destblendalpha", kDestBlendAlpha, false}, {"sepalphaenable", kSepAlpha, false},
    {"colorwriteenable", kColourWrite, false}, {"alphatestenable", kAlphaTest, false},
    {"alphatestref", kAlphaRef, false}, {"alphatestfunc", kAlphaFunc, false}, {"stencilenable", kStencilEnable, false},
    {"stencilfunc", kStencilFunc, false}, {"stencilref", kStencilRef, false},
    {"stencilreadmask", kStencilReadMask, false}, {"stencilwritemask", kStencilWriteMask, false},
    {"stencilfail", kStencilFail, false}, {"stencilzfail", kStencilZFail, false}, {"stencilpass", kStencilPass, false},
};
// Keys of sampler states, followed by the stage number in the map. A key is
// matched by prefix in this order ("mipmip" is the key of the lowest mip
// level).
constexpr StateKey kSamplerKeys[] = {
    {"magfilter", kMagFilter, false}, {"minfilter", kMinFilter, false}, {"mipfilter", kMipFilter, false},
    {"addressu", kAddressU, false},   {"addressv", kAddressV, false},   {"mipmip", kMinMip, true},
    {"maxmip", kMaxMip, true},        {"mipbias", kMipBias, true},      {"maxaniso", kMaxAniso, false},
    {"mipenable", kMipEnable, false},
};

// State these built-ins keep for themselves, outside the render-state manager.
struct GpuStateBuiltinsState {
    // Last value given to draw_set_lighting, off until then. draw_get_lighting answers from this
    // flag and not from kLighting, so code that changes one through these built-ins has to write
    // both.
    bool lighting = false;
};
GpuStateBuiltinsState s_s;

// Held by gpu_get_state and gpu_set_state for their whole run; the ds_map
// lock is always taken inside it.
std::mutex& StateLock()
{
    // Built on the first call, which C++ guarantees to happen once even with several threads
    // arriving together. A std::mutex is not recursive, so code running under this lock must not
    // call gpu_get_state or gpu_set_state again on the same thread.
    static std::mutex lock;
    return lock;
}

// Packs a float into the integer slot that each render and sampler state uses. The bit pattern is
// kept, not the value: 1.0f becomes 0x3F800000, which is 1065353216, and not 1. Copying the bytes
// avoids reading a float through an integer pointer, which the language does not allow.
int32_t FloatBits(float f)
{
    int32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

// A state value as scripts see it: a float state widened, any other unsigned.
double StateNumber(int32_t bits, bool isFloat) { return isFloat ? double(RenderState_AsFloat(bits)) : double(uint32_t(bits)); }
// Reads a render state as a script number. Integers go through uint32_t, so a stored -1 reads as
// 4294967295 and a colour with its top byte set stays positive. Callers that build arrays take the
// .real field of the returned value.
RValue RenderNumber(int id, bool isFloat = false) { return RValue_Number(StateNumber(RenderStateManager::GetRenderState(id), isFloat)); }
// Folds a non-zero state to 1. A switch stored through a kInt setter may hold some other number:
// gpu_set_blendenable(5) stores 5, and the getter still answers 1.
RValue RenderBool(int id) { return RValue_Number(RenderStateManager::GetRenderState(id) != 0 ? 1 : 0); }
void SetRender(int id, int32_t value) { RenderStateManager::SetRenderState(id, value); }

// Raises text as the whole message; the handler stops there.
void Raise(const char* text) { Error_Raise("%s", text); }

// Blend equations: scripts number them 1 add, 2 max, 3 reverse subtract,
// 4 min, 5 subtract; the render state holds the blend-operation numbers 0
// add, 1 reverse subtract, 2 subtract, 3 min, 4 max.
int32_t EquationToOp(int32_t equation)
{
    // The two numberings agree on nothing, so each value needs its own case. The pairs are 1 and
    // 0, 2 and 4, 3 and 1, 4 and 3, 5 and 2. An unknown equation falls to add: 9 is stored as 0
    // and later reads back as 1.
    switch (equation) {
    case 2: return 4;
    case 3: return 1;
    case 4: return 3;
    case 5: return 2;
    default: return 0;
    }
}
int32_t OpToEquation(int32_t op)
{
    // Exact inverse of EquationToOp for the five known equations, so a value that was set reads
    // back unchanged. Both switches have to be edited together. An operation number outside 1..4,
    // including 0, reads as equation 1.
    switch (op) {
    case 1: return 3;
    case 2: return 5;
    case 3: return 4;
    case 4: return 2;
    default: return 1;
    }
}

// The values of a built-in that takes `count` arguments or one array of
// them: the arguments themselves, or the array's elements. Null (with the
// error raised) for another count, a single argument that is no array, or an
// array whose length does not fit (exactly count, or at least count unless
// exact).
const RValue* ValuesOf(int argc, RValue* args, int count, bool exact, const char* countMessage, const char* arrayMessage)
{
    // Tested before the array form. The callers pass a count of 2 or 4, so a single argument can
    // only be the array form; a count of 1 would make the two forms impossible to tell apart here.
    if (argc == count) return args;
    if (argc != 1) {
        Raise(countMessage);
        return nullptr;
    }
    // A null array pointer is handled like an argument of another type, so a stays null and the
    // test below rejects both with the array message.
    const ScriptArray* a = args[0].Kind() == VALUE_ARRAY ? args[0].arr : nullptr;
    // With exact set, an array of 5 is refused where 4 are wanted. Without it, an array of 3
    // passes where 2 are wanted and its extra element is simply not read. The null test on a must
    // stay first, as the later terms dereference it.
    if (!a || (exact ? a->length != count : a->length < count) || !a->elements) {
        Raise(arrayMessage);
        return nullptr;
    }
    // The pointer is borrowed from the script's own array: the caller reads it during the call and
    // neither frees nor keeps it.
    return a->elements;
}

// ---- render-state setters and getters of one value -------------------------------

enum Conversion { kInt, kBool };
// One row of kSetters. F_SetState turns a row into a complete built-in, so a plain setter needs a
// row here and no function of its own.
struct StateSetter {
    const char* name;
    int id;
    // kBool stores exactly 0 or 1. kInt stores the converted integer as it is, whatever its size.
    Conversion conversion;
    const char* countMessage;
    const char* rangeMessage;   // non-null: the value must be 1..8
};
constexpr const char* kCmpFuncRange = "Invalid argument cmp_func - should be one of the cmpfunc_* constants";
constexpr const char* kStencilOpRange = "Invalid argument stencil_op - should be one of the stencilop_* constants";
// A row's index is also the template argument of its handler, and GpuState_AddFunctions builds the
// handler list from the table's size. Rows may therefore be added or moved without touching
// anything else. Where rangeMessage is null, the converted value is stored unchecked.
constexpr StateSetter kSetters[] = {
    {"gpu_set_blendenable", kBlendEnable, kInt, "gpu_set_blendenable() - wrong number of parameters (takes a single true/false parameter)", nullptr},
    {"gpu_set_ztestenable", kZEnable, kInt, "gpu_set_ztestenable() - wrong number of parameters (takes a single true/false parameter)", nullptr},
    {"gpu_set_zwriteenable", kZWrite, kBool, "gpu_set_zwriteenable() - wrong number of parameters (takes a single true/false parameter)", nullptr},
    {"gpu_set_zfunc", kZFunc, kInt, "gpu_set_zfunc() - should be passed a single parameter", nullptr},
    {"gpu_set_cullmode", kCullMode, kInt, "gpu_set_cullmode() - should be passed a single parameter", nullptr},
    {"gpu_set_alphatestenable", kAlphaTest, kBool, "gpu_set_alphatestenable() - wrong number of parameters (takes a single true/false parameter)", nullptr},
    {"gpu_set_alphatestref", kAlphaRef, kInt, "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)", nullptr},
    {"gpu_set_stencil_enable", kStencilEnable, kBool, "gpu_set_stencil_enable() - should be passed a single parameter", nullptr},
    {"gpu_set_stencil_func", kStencilFunc, kInt, "gpu_set_stencil_func() - should be given a single parameter", kCmpFuncRange},
    {"gpu_set_stencil_ref", kStencilRef, kInt, "gpu_set_stencil_ref() - should be given a single parameter", nullptr},
    {"gpu_set_stencil_read_mask", kStencilReadMask, kInt, "gpu_set_stencil_read_mask() - should be given a single parameter", nullptr},
    {"gpu_set_stencil_write_mask", kStencilWriteMask, kInt, "gpu_set_stencil_write_mask() - should be given a single parameter", nullptr},
    {"gpu_set_stencil_fail", kStencilFail, kInt, "gpu_set_stencil_fail() - should be passed a single parameter", kStencilOpRange},
    {"gpu_set_stencil_depth_fail", kStencilZFail, kInt, "gpu_set_stencil_depth_fail() - should be passed a single parameter", kStencilOpRange},
    {"gpu_set_stencil_pass", kStencilPass, kInt, "gpu_set_stencil_pass() - should be passed a single parameter", kStencilOpRange},
};

// A handler receives only script arguments and has no parameter that could say which state is
// meant, so the row number is baked in as a template argument and each row gets its own function.
template <int I>
void F_SetState(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const StateSetter& s = kSetters[I];
    // Set first so that every way out leaves a defined value. Nothing later replaces it: the
    // script gets -1 when the state was stored, too.
    result = RValue_Number(-1);
    if (argc != 1) {
        Raise(s.countMessage);
        return;
    }
    // The conversion is done before the range test, so the test sees the integer that would be
    // stored and not the script's original number.
    const int32_t value = s.conversion == kBool ? (Arg_GetBool(args, 0) ? 1 : 0) : Arg_GetInt32(args, 0);
    // Both ends are included: 1 and 8 are stored, while 0 and 9 raise the message and leave the
    // state as it was.
    if (s.rangeMessage && (value < 1 || value > 8)) {
        Raise(s.rangeMessage);
        return;
    }
    SetRender(s.id, value);
}

// One row of kGetters, turned into a built-in by F_GetState in the way StateSetter is by
// F_SetState.
struct StateGetter {
    const char* name;
    int id;
    // True sends the value through RenderBool, giving 0 or 1; false returns the stored number
    // through RenderNumber as an unsigned integer. No row has room for a float flag, so a float
    // state cannot be added here as it stands.
    bool asBool;
    const char* message;
};
// The four blend factors have getters here but no row in kSetters, because the blend setters
// further down write them in groups that must stay consistent.
constexpr StateGetter kGetters[] = {
    {"gpu_get_blendenable", kBlendEnable, true, "gpu_get_blendenable() - shouldn't take any arguments"},
    {"gpu_get_ztestenable", kZEnable, true, "gpu_get_ztestenable() - shouldn't take any arguments"},
    {"gpu_get_zwriteenable", kZWrite, true, "gpu_get_zwriteenable() - shouldn't take any arguments"},
    {"gpu_get_zfunc", kZFunc, false, "gpu_get_zfunc() - shouldn't take any arguments"},
    {"gpu_get_cullmode", kCullMode, false, "gpu_get_cullmode() - shouldn't take any arguments"},
    {"gpu_get_alphatestenable", kAlphaTest, true, "gpu_get_alphatestenable() - shouldn't take any arguments"},
    {"gpu_get_alphatestref", kAlphaRef, false, "gpu_get_alphatestref() - shouldn't take any arguments"},
    {"gpu_get_stencil_enable", kStencilEnable, true, "gpu_get_stencil_enable() - shouldn't take any arguments"},
    {"gpu_get_stencil_func", kStencilFunc, false, "gpu_get_stencil_func() - shouldn't take any arguments"},
    {"gpu_get_stencil_ref", kStencilRef, false, "gpu_get_stencil_ref() - shouldn't take any arguments"},
    {"gpu_get_stencil_read_mask", kStencilReadMask, false, "gpu_get_stencil_read_mask() - shouldn't take any arguments"},
    {"gpu_get_stencil_write_mask", kStencilWriteMask, false, "gpu_get_stencil_write_mask() - shouldn't take any arguments"},
    {"gpu_get_stencil_fail", kStencilFail, false, "gpu_get_stencil_fail() - shouldn't take any arguments"},
    {"gpu_get_stencil_depth_fail", kStencilZFail, false, "gpu_get_stencil_depth_fail() - shouldn't take any arguments"},
    {"gpu_get_stencil_pass", kStencilPass, false, "gpu_get_stencil_pass() - shouldn't take any arguments"},
    {"gpu_get_blendmode_src", kSrcBlend, false, "gpu_get_blendmode_src() - shouldn't take any arguments"},
    {"gpu_get_blendmode_dest", kDestBlend, false, "gpu_get_blendmode_dest() - shouldn't take any arguments"},
    {"gpu_get_blendmode_srcalpha", kSrcBlendAlpha, false, "gpu_get_blendmode_srcalpha() - shouldn't take any arguments"},
    {"gpu_get_blendmode_destalpha", kDestBlendAlpha, false, "gpu_get_blendmode_destalpha() - shouldn't take any arguments"},
};

// Reads the manager's recorded value, so a getter sees what a setter stored earlier even when no
// draw has happened in between.
template <int I>
void F_GetState(RValue& result, CInstance*, CInstance*, int argc, RValue*)
{
    const StateGetter& g = kGetters[I];
    result = RValue_Number(0);
    if (argc != 0) {
        Raise(g.message);
        return;
    }
    result = g.asBool ? RenderBool(g.id) : RenderNumber(g.id);
}

// True when the getter was called without arguments; otherwise raises.
bool NoArguments(int argc, const char* message)
{
    // Lets a getter preset its error result and then leave in one line. The preset therefore has
    // to be assigned before this is called.
    if (argc == 0) return true;
    Raise(message);
    return false;
}

// ---- fog, blending and the colour mask ---------------------------------------------------

void F_GpuSetFog(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    const RValue* v = ValuesOf(argc, args, 4, true, "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))",
                               "gpu_set_fog() - invalid array (must be 4 values)");
    if (!v) return;
    // All four values are converted before the first state is written, also when fog is being
    // turned off.
    const int32_t enable = Arg_GetInt32(v, 0);
    const int32_t colour = Arg_GetInt32(v, 1);
    const float start = Arg_GetFloat(v, 2), end = Arg_GetFloat(v, 3);
    SetRender(kFog, enable);
    // Turning fog off keeps the colour and distances for the next time.
    if (enable == 0) return;
    // Forces the top byte to 255 whatever the script passed, so 0x0000FF is stored as 0xFF0000FF.
    // The work is done unsigned because the result does not fit a positive int32_t.
    SetRender(kFogColour, int32_t(uint32_t(colour) | 0xFF000000u));
    // The distances go in as float bit patterns; SetRender takes integers, and passing the float
    // directly would convert 0.5 to 0.
    SetRender(kFogStart, FloatBits(start));
    SetRender(kFogEnd, FloatBits(end));
}

void F_GpuGetFog(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // The order matches the arguments of gpu_set_fog, so the array can be passed straight back to
    // it. The colour returns with its forced top byte: 255 that went in comes out as 4278190335,
    // which is 0xFF0000FF read unsigned.
    Array_CreateNumbers(&result, 4, RenderBool(kFog).real, RenderNumber(kFogColour).real, RenderNumber(kFogStart, true).real,
                        RenderNumber(kFogEnd, true).real);
}

// Writes the whole blend group at once: factors, operation, their alpha counterparts and the
// separate-alpha flag. Writing all seven matters because the narrower setters below change only
// some of them, and a leftover value would otherwise mix with the new mode.
void SetBlend(int32_t src, int32_t dest, int32_t op, int32_t srcAlpha, int32_t destAlpha, int32_t opAlpha, int32_t separate)
{
    SetRender(kSrcBlend, src);
    SetRender(kDestBlend, dest);
    SetRender(kBlendOp, op);
    SetRender(kSrcBlendAlpha, srcAlpha);
    SetRender(kDestBlendAlpha, destAlpha);
    SetRender(kBlendOpAlpha, opAlpha);
    SetRender(kSepAlpha, separate);
}

void F_GpuSetBlendmode(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    if (argc != 1) {
        Raise("gpu_set_blendmode() - should be passed a single parameter");
        return;
    }
    // {source, destination, operation} of each mode; any other is normal.
    int32_t src = 5, dest = 6, op = 0;
    switch (Arg_GetInt32(args, 0)) {
    case 1: dest = 2; break;                       // add
    case 2: dest = 4; break;                       // max
    case 3: src = 1, dest = 4; break;              // subtract
    case 4: src = 2, dest = 2, op = 3; break;      // minimum
    case 5: dest = 2, op = 2; break;               // reverse subtract
    default: break;
    }
    // Alpha gets the same factors and operation as colour and the separate flag goes to 0, which
    // clears whatever a _sepalpha setter left behind.
    SetBlend(src, dest, op, src, dest, op, 0);
}

void F_GpuSetBlendmodeExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    // The array may be longer than two here, unlike in the four-value setters.
    const RValue* v = ValuesOf(argc, args, 2, false, "gpu_set_blendmode_ext() - should be passed two parameters",
                               "gpu_set_blendmode_ext() - invalid array (must be 2 values)");
    if (!v) return;
    const int32_t src = Arg_GetInt32(v, 0), dest = Arg_GetInt32(v, 1);
    // Colour and alpha factors are kept equal, which F_GpuGetBlendmode relies on when it compares
    // them. The blend operation is not touched, so an equation chosen earlier with
    // gpu_set_blendequation stays recorded.
    SetRender(kSrcBlend, src);
    SetRender(kSrcBlendAlpha, src);
    SetRender(kDestBlend, dest);
    SetRender(kDestBlendAlpha, dest);
    SetRender(kSepAlpha, 0);
}

void F_GpuSetBlendmodeExtSepalpha(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    const RValue* v = ValuesOf(argc, args, 4, true, "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters",
                               "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)");
    if (!v) return;
    // The order is source, destination, source alpha, destination alpha, the same in which
    // gpu_get_blendmode_ext_sepalpha returns them.
    const int32_t src = Arg_GetInt32(v, 0), dest = Arg_GetInt32(v, 1), srcAlpha = Arg_GetInt32(v, 2), destAlpha = Arg_GetInt32(v, 3);
    SetRender(kSrcBlend, src);
    SetRender(kDestBlend, dest);
    SetRender(kSrcBlendAlpha, srcAlpha);
    SetRender(kDestBlendAlpha, destAlpha);
    // Marks the alpha factors as separate. gpu_set_blendmode, gpu_set_blendmode_ext and
    // gpu_set_blendequation each put this flag back to 0.
    SetRender(kSepAlpha, 1);
}

void F_GpuSetBlendequation(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    if (argc != 1) {
        Raise("gpu_set_blendequation() - should be passed a single parameter");
        return;
    }
    // Scripts pass an equation number, never the stored operation: 2 for max is recorded as 4.
    const int32_t op = EquationToOp(Arg_GetInt32(args, 0));
    SetRender(kBlendOp, op);
    SetRender(kBlendOpAlpha, op);
    // The flag is shared between factors and equations, so this call turns it off even if separate
    // alpha factors were set before it. The factors themselves keep their values.
    SetRender(kSepAlpha, 0);
}

void F_GpuSetBlendequationSepalpha(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    if (argc != 2) {
        Raise("gpu_set_blendequation() - should be passed two parameters");
        return;
    }
    // Each equation is translated on its own: (1, 5) stores operation 0 for colour and 2 for
    // alpha.
    const int32_t op = EquationToOp(Arg_GetInt32(args, 0)), opAlpha = EquationToOp(Arg_GetInt32(args, 1));
    SetRender(kBlendOp, op);
    SetRender(kBlendOpAlpha, opAlpha);
    // The factors are left alone, so the alpha factors already recorded go together with the
    // separate alpha equation.
    SetRender(kSepAlpha, 1);
}

void F_GpuGetBlendmode(RValue& result, CInstance*, CInstance*, int argc, RValue*)
{
    result = RValue_Number(-1);
    if (!NoArguments(argc, "gpu_get_blendmode() - shouldn't take any arguments")) return;
    const int32_t src = RenderStateManager::GetRenderState(kSrcBlend), dest = RenderStateManager::GetRenderState(kDestBlend);
    // A mode number can only describe colour and alpha sharing the same factors. If either pair
    // differs the preset -1 stands, as it does for a pair of factors not listed below, such as the
    // 2 and 2 of mode 4.
    if (src != RenderStateManager::GetRenderState(kSrcBlendAlpha) || dest != RenderStateManager::GetRenderState(kDestBlendAlpha)) return;
    // The factors alone name the mode: the operation is not consulted.
    if (src == 5 && dest == 6) result = RValue_Number(0);
    else if (src == 5 && dest == 2) result = RValue_Number(1);
    else if (src == 5 && dest == 4) result = RValue_Number(2);
    else if (src == 1 && dest == 4) result = RValue_Number(3);
}

void F_GpuGetBlendmodeExt(RValue& result, CInstance*, CInstance*, int argc, RValue*)
{
    result = RValue_Number(-1);
    if (!NoArguments(argc, "gpu_get_blendmode_ext() - shouldn't take any arguments")) return;
    // Reports the colour factors only; the alpha factors are available from the _sepalpha getter.
    Array_CreateNumbers(&result, 2, RenderNumber(kSrcBlend).real, RenderNumber(kDestBlend).real);
}

void F_GpuGetBlendmodeExtSepalpha(RValue& result, CInstance*, CInstance*, int argc, RValue*)
{
    result = RValue_Number(-1);
    if (!NoArguments(argc, "gpu_get_blendmode_ext_sepalpha() - shouldn't take any arguments")) return;
    Array_CreateNumbers(&result, 4, RenderNumber(kSrcBlend).real, RenderNumber(kDestBlend).real, RenderNumber(kSrcBlendAlpha).real,
                        RenderNumber(kDestBlendAlpha).real);
}

void F_GpuGetBlendequation(RValue& result, CInstance*, CInstance*, int argc, RValue*)
{
    result = RValue_Number(0);
    if (!NoArguments(argc, "gpu_get_blendequation() - shouldn't take any arguments")) return;
    // Reads the colour operation alone and translates it back into script numbering, so a stored 3
    // is returned as 4.
    result = RValue_Number(OpToEquation(RenderStateManager::GetRenderState(kBlendOp)));
}

void F_GpuGetBlendequationSepalpha(RValue& result, CInstance*, CInstance*, int argc, RValue*)
{
    result = RValue_Number(-1);
    if (!NoArguments(argc, "gpu_get_blendequation_sepalpha() - shouldn't take any arguments")) return;
    // Colour first, then alpha, in the argument order of the setter. The casts turn the translated
    // integers into doubles, the form the other array getters hand over through .real.
    Array_CreateNumbers(&result, 2, double(OpToEquation(RenderStateManager::GetRenderState(kBlendOp))),
                        double(OpToEquation(RenderStateManager::GetRenderState(kBlendOpAlpha))));
}

void F_GpuSetColourwriteenable(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    const RValue* v = ValuesOf(argc, args, 4, true, "gpu_set_colourwriteenable() - should be passed four parameters",
                               "gpu_set_colourwriteenable() - invalid array (must be 4 values)");
    if (!v) return;
    // Argument i becomes bit i, and any non-zero value counts as on. (1, 1, 1, 0) gives 1 + 2 + 4
    // = 7, and (1, 0, 0, 1) gives 1 + 8 = 9. The mask starts empty, so four zeros switch all four
    // off.
    int32_t mask = 0;
    for (int i = 0; i < 4; ++i)
        if (Arg_GetInt32(v, i) != 0) mask |= 1 << i;
    SetRender(kColourWrite, mask);
}

void F_GpuGetColourwriteenable(RValue& result, CInstance*, CInstance*, int argc, RValue*)
{
    result = RValue_Number(0);
    if (!NoArguments(argc, "gpu_get_colorwriteenable_r() - shouldn't take any arguments")) return;
    const int32_t m = RenderStateManager::GetRenderState(kColourWrite);
    // Unpacks the bits in the setter's order: a mask of 7 returns [1, 1, 1, 0]. Each entry is
    // exactly 0 or 1, and bits above the fourth are dropped.
    Array_CreateNumbers(&result, 4, double(m & 1), double((m >> 1) & 1), double((m >> 2) & 1), double((m >> 3) & 1));
}

// ---- depth, sprite culling, lighting --------------------------------------------------------

void F_GpuSetDepth(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    if (argc != 1) {
        Raise("gpu_set_depth() - wrong number of parameters (takes a single numeric parameter)");
        return;
    }
    // Depth belongs to the draw state and not to the render-state manager, so it has no key in the
    // state map. It is narrowed to float: a value such as 0.1 comes back from the getter slightly
    // changed.
    Draw_State().depth = float(Arg_GetReal(args, 0));
}

void F_GpuGetDepth(RValue& result, CInstance*, CInstance*, int argc, RValue*)
{
    result = RValue_Number(0);
    if (NoArguments(argc, "gpu_get_depth() - shouldn't take any arguments")) result = RValue_Number(Draw_State().depth);
}

void F_GpuSetSpriteCull(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    if (argc != 1) {
        Raise("gpu_set_sprite_cull() - should be given a single parameter");
        return;
    }
    // This switch is kept by the graphics layer, separate from the kCullMode state that
    // gpu_set_cullmode writes.
    Graphics_SetSpriteCull(Arg_GetBool(args, 0));
}

void F_GpuGetSpriteCull(RValue& result, CInstance*, CInstance*, int argc, RValue*)
{
    result = RValue_Number(0);
    if (NoArguments(argc, "gpu_get_sprite_cull() - shouldn't take any arguments")) result = RValue_Number(Graphics_SpriteCullEnabled() ? 1 : 0);
}

void F_DrawSetLighting(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    // Reads its argument without a count test of its own; the function is registered with a count
    // of one.
    s_s.lighting = Arg_GetBool(args, 0);
    SetRender(kLighting, s_s.lighting ? 1 : 0);
}

void F_DrawGetLighting(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Number(s_s.lighting ? 1 : 0); }

// ---- sampler setters and getters --------------------------------------------------------------

void SetFilter(int stage, bool linear)
{
    // Both filters are set together, which is why the getter can judge by kMagFilter alone. The
    // mip filter has its own built-ins and is not changed here.
    RenderStateManager::SetSamplerState(stage, kMagFilter, linear ? 1 : 0);
    RenderStateManager::SetSamplerState(stage, kMinFilter, linear ? 1 : 0);
}
void SetRepeat(int stage, bool repeat)
{
    // The stored number runs against the flag: repeating is 0 and not repeating is 1. The getter
    // undoes this by testing for 0. Both axes are written alike, so reading kAddressU is enough.
    RenderStateManager::SetSamplerState(stage, kAddressU, repeat ? 0 : 1);
    RenderStateManager::SetSamplerState(stage, kAddressV, repeat ? 0 : 1);
}

void F_GpuSetTexfilter(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    if (argc != 1) {
        Raise("gpu_set_texfilter() - should be passed a single parameter");
        return;
    }
    const bool linear = Arg_GetBool(args, 0);
    // The form without a stage covers all eight stages, overwriting what an _ext call set on one
    // of them.
    for (int stage = 0; stage < 8; ++stage) SetFilter(stage, linear);
}

void F_GpuSetTexfilterExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    if (argc != 2) {
        Raise("gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)");
        return;
    }
    const int32_t stage = Arg_GetInt32(args, 0);
    const bool linear = Arg_GetBool(args, 1);
    // A stage outside 0..7 is ignored silently: no error is raised and no other stage is changed.
    if (stage >= 0 && stage < 8) SetFilter(stage, linear);
}

void F_GpuSetTexrepeat(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    if (argc != 1) {
        Raise("gpu_set_texrepeat() - should be passed a single parameter");
        return;
    }
    const bool repeat = Arg_GetBool(args, 0);
    // As with the filter, the argument is converted once and then applied to stages 0 to 7.
    for (int stage = 0; stage < 8; ++stage) SetRepeat(stage, repeat);
}

void F_GpuSetTexrepeatExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    if (argc != 2) {
        Raise("gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)");
        return;
    }
    const int32_t stage = Arg_GetInt32(args, 0);
    const bool repeat = Arg_GetBool(args, 1);
    // Both arguments are converted before the stage is looked at, so a call with stage 8 still
    // converts its second argument and then changes nothing.
    if (stage >= 0 && stage < 8) SetRepeat(stage, repeat);
}

// One sampler value, set on every stage or (the _ext form) on one.
struct SamplerSetter {
    const char* name;
    int id;
    bool isFloat;
    bool ext;
    const char* countMessage;
};
// isFloat has to match the flag the same id carries in kSamplerKeys and kSamplerGetters. If they
// disagreed, a value stored here as bits would be read back as an integer, or the reverse.
constexpr SamplerSetter kSamplerSetters[] = {
    {"gpu_set_tex_mip_filter", kMipFilter, false, false, "gpu_set_texmipfilter() - should be passed a single parameter"},
    {"gpu_set_tex_mip_filter_ext", kMipFilter, false, true, "gpu_set_texmipfilter_ext() - incorrect number of parameters, should be (stage,filter)"},
    {"gpu_set_tex_mip_bias", kMipBias, true, false, "gpu_set_texmipbias() - should be passed a single parameter"},
    {"gpu_set_tex_mip_bias_ext", kMipBias, true, true, "gpu_set_texmipbias_ext() - incorrect number of parameters, should be (stage,bias)"},
    {"gpu_set_tex_min_mip", kMinMip, true, false, "gpu_set_texminmip() - should be passed a single parameter"},
    {"gpu_set_tex_min_mip_ext", kMinMip, true, true, "gpu_set_texminmip_ext() - incorrect number of parameters, should be (stage,minmip)"},
    {"gpu_set_tex_max_mip", kMaxMip, true, false, "gpu_set_texmaxmip() - should be passed a single parameter"},
    {"gpu_set_tex_max_mip_ext", kMaxMip, true, true, "gpu_set_texmaxmip_ext() - incorrect number of parameters, should be (stage,maxmip)"},
    {"gpu_set_tex_max_aniso", kMaxAniso, false, false, "gpu_set_texmaxaniso() - should be passed a single parameter"},
    {"gpu_set_tex_max_aniso_ext", kMaxAniso, false, true, "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)"},
    {"gpu_set_tex_mip_enable", kMipEnable, false, false, "gpu_set_texmipenable() - should be passed a single parameter"},
    {"gpu_set_tex_mip_enable_ext", kMipEnable, false, true, "gpu_set_texmipenable_ext() - incorrect number of parameters, should be (stage,mipenable)"},
};

// Works like F_SetState, with one function per row, and adds the choice between one stage and all
// of them.
template <int I>
void F_SetSampler(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const SamplerSetter& s = kSamplerSetters[I];
    result = RValue_Number(-1);
    if (argc != (s.ext ? 2 : 1)) {
        Raise(s.countMessage);
        return;
    }
    const int32_t stage = s.ext ? Arg_GetInt32(args, 0) : 0;
    // Skips the stage argument in the _ext form, so the value is at index 0 of v in both forms and
    // the conversion below needs no second case.
    const RValue* v = args + (s.ext ? 1 : 0);
    // Either a float's bit pattern or a plain integer, chosen by the row. A mip bias of -1.0 is
    // stored as 0xBF800000.
    const int32_t value = s.isFloat ? FloatBits(Arg_GetFloat(v, 0)) : Arg_GetInt32(v, 0);
    // Out of range is a log line, not an error; it is checked before the stage.
    if (s.id == kMaxAniso && (value < 1 || value > 16)) {
        DebugConsole.Output("gpu_set_tex_max_aniso() - value must be between 1 and 16");
        return;
    }
    if (!s.ext) {
        for (int st = 0; st < 8; ++st) RenderStateManager::SetSamplerState(st, s.id, value);
    } else if (stage >= 0 && stage < 8) {
        RenderStateManager::SetSamplerState(stage, s.id, value);
    }
}

// Sampler getters: stage 0, or the stage given (_ext). What a stage outside
// 0..7 returns is the preset.
enum SamplerRead { kReadFilter, kReadRepeat, kReadValue };
// One row of kSamplerGetters. The read field decides how the stored number is turned into a result
// and also which preset a refused call returns.
struct SamplerGetter {
    const char* name;
    SamplerRead read;
    int id;
    bool isFloat;
    bool ext;
    const char* countMessage;
};
// The first four rows must stay filter, filter _ext, repeat, repeat _ext, in that order:
// GpuState_AddFunctions pairs them by index with a second list of names. Later rows can be moved
// or added to freely.
constexpr SamplerGetter kSamplerGetters[] = {
    {"gpu_get_texfilter", kReadFilter, kMagFilter, false, false, "gpu_get_texfilter() - shouldn't take any arguments"},
    {"gpu_get_texfilter_ext", kReadFilter, kMagFilter, false, true, "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index"},
    {"gpu_get_texrepeat", kReadRepeat, kAddressU, false, false, "gpu_get_texrepeat() - shouldn't take any arguments"},
    {"gpu_get_texrepeat_ext", kReadRepeat, kAddressU, false, true, "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index"},
    {"gpu_get_tex_mip_filter", kReadValue, kMipFilter, false, false, "gpu_get_texmipfilter() - shouldn't take any arguments"},
    {"gpu_get_tex_mip_filter_ext", kReadValue, kMipFilter, false, true, "gpu_get_texmipfilter_ext() - incorrect number of parameters, should take stage index"},
    {"gpu_get_tex_mip_bias", kReadValue, kMipBias, true, false, "gpu_get_texmipbias() - shouldn't take any parameters"},
    {"gpu_get_tex_mip_bias_ext", kReadValue, kMipBias, true, true, "gpu_get_texmipbias_ext() - incorrect number of parameters, should take stage index"},
    {"gpu_get_tex_min_mip", kReadValue, kMinMip, true, false, "gpu_get_texminmip() - shouldn't take any parameters"},
    {"gpu_get_tex_min_mip_ext", kReadValue, kMinMip, true, true, "gpu_get_texminmip_ext() - incorrect number of parameters, should take stage index"},
    {"gpu_get_tex_max_mip", kReadValue, kMaxMip, true, false, "gpu_get_texmaxmip() - shouldn't take any parameters"},
    {"gpu_get_tex_max_mip_ext", kReadValue, kMaxMip, true, true, "gpu_get_texmaxmip_ext() - should take stage index"},
    {"gpu_get_tex_max_aniso", kReadValue, kMaxAniso, false, false, "gpu_get_texmaxaniso() - shouldn't take any parameters"},
    {"gpu_get_tex_max_aniso_ext", kReadValue, kMaxAniso, false, true, "gpu_get_texmaxaniso_ext() - should take stage index"},
    {"gpu_get_tex_mip_enable", kReadValue, kMipEnable, false, false, "gpu_get_texmipenable() - shouldn't take any parameters"},
    {"gpu_get_tex_mip_enable_ext", kReadValue, kMipEnable, false, true, "gpu_get_texmipenable_ext() - should take stage index"},
};

template <int I>
void F_GetSampler(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const SamplerGetter& g = kSamplerGetters[I];
    // The preset covers a wrong argument count as well as a bad stage: -1 for plain values, 0 for
    // filter and repeat, whose real answers are only 0 and 1.
    result = RValue_Number(g.read == kReadValue ? -1 : 0);
    if (argc != (g.ext ? 1 : 0)) {
        Raise(g.countMessage);
        return;
    }
    // Without a stage argument, stage 0 speaks for all. After an _ext setter changed only stage 3,
    // the plain getter still reports stage 0.
    const int32_t stage = g.ext ? Arg_GetInt32(args, 0) : 0;
    if (stage < 0 || stage > 7) return;
    const int32_t v = RenderStateManager::GetSamplerState(stage, g.id);
    switch (g.read) {
    // Only a stored 1 counts as linear, which is what SetFilter writes for true; any other number
    // reads as 0.
    case kReadFilter: result = RValue_Number(v == 1 ? 1 : 0); break;
    // Turns the stored number round again: 0 means repeating and gives 1, anything else gives 0.
    case kReadRepeat: result = RValue_Number(v == 0 ? 1 : 0); break;
    case kReadValue: result = RValue_Number(StateNumber(v, g.isFloat)); break;
    }
}

// ---- the state stack and the state map ---------------------------------------------------------

void F_GpuPushState(RValue&, CInstance*, CInstance*, int, RValue*) { GpuState_Push(); }
// The stage textures stay as they are.
void F_GpuPopState(RValue&, CInstance*, CInstance*, int, RValue*) { GpuState_Pop(false); }

void F_GpuGetState(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // Held until the function returns, so a gpu_set_state on another thread cannot change states
    // halfway through the copy.
    std::lock_guard<std::mutex> hold(StateLock());
    // Creates the map the script receives. It is not destroyed here, so it stays alive after the
    // call under the returned id.
    const int id = DsMap_CreateFromPairs(0);
    CDsMap* map = DsMap_Get(id);
    if (map) {
        for (const StateKey& k : kRenderKeys)
            map->AddNumberOrString(k.key, StateNumber(RenderStateManager::GetRenderState(k.id), k.isFloat), nullptr);
        // Room for the longest name and its stage: "magfilter" plus one digit and the terminator
        // takes 11 bytes. snprintf also bounds the write if a longer key is added.
        char key[32];
        for (const StateKey& k : kSamplerKeys)
            for (int stage = 0; stage < 8; ++stage) {
                // Puts the stage directly behind the key without a separator, giving "addressu0"
                // to "addressu7". ApplyStateEntry takes the name apart at the same place, so both
                // have to keep this form.
                std::snprintf(key, sizeof key, "%s%d", k.key, stage);
                map->AddNumberOrString(key, StateNumber(RenderStateManager::GetSamplerState(stage, k.id), k.isFloat), nullptr);
            }
    }
    // The id is returned even if the lookup gave no map, in which case nothing was filled in.
    result = RValue_Number(id);
}

// The stage after a sampler key: a decimal number with leading blanks and a
// sign allowed, read up to the first non-digit; no digits read as 0. Numbers
// past the int range saturate (the manager ignores stages outside 0..7).
int StageOf(const char* rest)
{
    // Given "3" from "magfilter3" this returns 3; given the empty rest of a bare "magfilter" it
    // returns 0, so that key addresses stage 0. strtoll itself stops at the limits of long long,
    // and the next line narrows the result to int without wrapping round into a valid stage.
    const long long n = std::strtoll(rest, nullptr, 10);
    return n < INT_MIN ? INT_MIN : n > INT_MAX ? INT_MAX : int(n);
}

// Counterpart of StateNumber: a float state is narrowed and stored as bits, any other is converted
// to an integer. A float written by gpu_get_state survives the round trip, since widening to
// double loses nothing.
int32_t ValueBits(const RValue* value, bool isFloat) { return isFloat ? FloatBits(Arg_GetFloat(value, 0)) : Arg_GetInt32(value, 0); }

// Applies one map entry; keys that name no state (and keys that are not
// strings) are skipped.
void ApplyStateEntry(const DsMapEntry* e)
{
    // Maps come from scripts and may hold numeric keys or unrelated entries, so these are passed
    // over and do not raise an error.
    if (e->key.Kind() != VALUE_STRING) return;
    const char* key = RValue_StringText(&e->key);
    if (!key) return;
    // Render keys are compared in full. This keeps "srcblend" from also catching "srcblendalpha",
    // which a prefix test would do.
    for (const StateKey& k : kRenderKeys)
        if (std::strcmp(key, k.key) == 0) {
            SetRender(k.id, ValueBits(&e->value, k.isFloat));
            return;
        }
    for (const StateKey& k : kSamplerKeys) {
        // The key's length is used twice: to limit the comparison to the prefix and to find where
        // the stage number begins.
        const size_t n = std::strlen(k.key);
        // The first matching prefix wins. None of the present keys begins with another one; a new
        // key such as "mip" placed early would swallow "mipfilter", "mipbias" and the rest.
        if (std::strncmp(key, k.key, n) != 0) continue;
        // The stage is passed on without a test: "magfilter12" gives 12, which the manager
        // ignores.
        RenderStateManager::SetSamplerState(StageOf(key + n), k.id, ValueBits(&e->value, k.isFloat));
        return;
    }
}

void F_GpuSetState(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    if (argc != 1) {
        Raise("gpu_set_state() - wrong number of arguments - should take ds_map");
        return;
    }
    // Taken before the map is looked up, which keeps the order of this lock first and the ds_map
    // lock second. Taking them the other way round in one place could make two threads wait for
    // each other.
    std::lock_guard<std::mutex> hold(StateLock());
    CDsMap* map = DsMap_Get(Arg_GetInt32(args, 0));
    if (!map) {
        Raise("gpu_set_state() - ds_map index is invalid");
        return;
    }
    // Only states named in the map are written; the others keep their current values, so a map
    // with a few entries works as a partial change. Entries are applied in table order: if
    // "magfilter" and "magfilter0" are both present, they address the same stage and the later one
    // stands.
    for (const DsMapEntry* e = map->table.First(); e; e = map->table.Next(e)) ApplyStateEntry(e);
}

// ---- scissor and flushes -------------------------------------------------------------------------

// The struct's own member of that name, or null (the prototype is not asked).
const RValue* OwnMember(const CScriptObject* object, const char* name)
{
    // A negative slot means the name has no variable slot, so the object cannot have such a member
    // and is not searched.
    const int slot = Variable_FindSlot(name);
    return slot < 0 ? nullptr : object->FindOwnSlot(slot);
}

void F_GpuSetScissor(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // Sends out the sprites batched so far before the rectangle changes; otherwise draws issued
    // earlier would be clipped by the new one. It comes before the arguments are examined, so a
    // call that is then refused has flushed as well.
    Graphics_FlushBatch();
    // The struct form is recognised by the first argument alone, and any further arguments are
    // ignored. A null object falls through to the four-number form.
    if (argc >= 1 && args[0].Kind() == VALUE_OBJECT && args[0].obj) {
        const CScriptObject* s = args[0].obj;
        const RValue *x = OwnMember(s, "x"), *y = OwnMember(s, "y"), *w = OwnMember(s, "w"), *h = OwnMember(s, "h");
        // A struct without all four members changes nothing.
        if (x && y && w && h) Graphics_SetScissor(RValue_ToInt32(x), RValue_ToInt32(y), RValue_ToInt32(w), RValue_ToInt32(h));
        // Leaves here even when a member was missing, so a struct is never read as the number x.
        return;
    }
    // Four numbers; fewer would read past the arguments given.
    if (argc < 4) {
        Raise("gpu_set_scissor() - wrong number of parameters (takes x, y, w, h or a struct {x, y, w, h})");
        return;
    }
    // Arguments beyond the fourth are not looked at.
    Graphics_SetScissor(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1), Arg_GetInt32(args, 2), Arg_GetInt32(args, 3));
}

void F_GpuGetScissor(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // The result stays undefined if no struct can be made, so the script is never given an object
    // value with a null pointer.
    result = RValue_Undefined();
    CScriptObject* s = Struct_New();
    if (!s) return;
    result.obj = s;
    result.kind = VALUE_OBJECT;
    int r[4];
    // Fills r with x, y, width and height in that order. The member names below are the ones
    // gpu_set_scissor looks up, so a script can save the struct and pass it back later to restore
    // the rectangle.
    Graphics_GetScissor(r);
    s->SetMemberReal("x", r[0]);
    s->SetMemberReal("y", r[1]);
    s->SetMemberReal("w", r[2]);
    s->SetMemberReal("h", r[3]);
}

void F_DrawFlush(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Number(0);
    // Submits the pending batch now instead of waiting for something else to force it.
    Graphics_FlushBatch();
}

void F_DrawTextureFlush(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Number(0);
    // The batch goes first: its draws may still refer to textures, and they have to be issued
    // before GPUTexture_FlushAll runs.
    Graphics_FlushBatch();
    GPUTexture_FlushAll();
}

// ---- registration -----------------------------------------------------------------------------------

template <int... I>
constexpr auto SetterHandlers(std::integer_sequence<int, I...>)
{
    // Expands the index sequence into one function pointer per row: F_SetState<0>, F_SetState<1>
    // and so on. Element i of the array therefore always belongs to row i of kSetters.
    return std::array<BuiltinHandler, sizeof...(I)>{&F_SetState<I>...};
}
template <int... I>
constexpr auto GetterHandlers(std::integer_sequence<int, I...>)
{
    // Same expansion for kGetters. Each table needs its own helper because a function template
    // cannot be passed as an ordinary argument.
    return std::array<BuiltinHandler, sizeof...(I)>{&F_GetState<I>...};
}
template <int... I>
constexpr auto SamplerSetterHandlers(std::integer_sequence<int, I...>)
{
    // One instance of F_SetSampler for each row of kSamplerSetters, in table order.
    return std::array<BuiltinHandler, sizeof...(I)>{&F_SetSampler<I>...};
}
template <int... I>
constexpr auto SamplerGetterHandlers(std::integer_sequence<int, I...>)
{
    // One instance of F_GetSampler for each row of kSamplerGetters; the shared second names reuse
    // these instances.
    return std::array<BuiltinHandler, sizeof...(I)>{&F_GetSampler<I>...};
}

} // namespace

// Registers every built-in of this group by name. Table rows are paired with their generated
// handlers by index, while functions written by hand come from the static tables. The number given
// with each name is its argument count; -1 marks those whose handlers accept more than one form,
// such as four numbers or one array.
void GpuState_AddFunctions()
{
    // Taken from the tables themselves, so the loops and the handler arrays grow with them.
    constexpr int kSetterCount = int(std::size(kSetters)), kGetterCount = int(std::size(kGetters));
    constexpr int kSamplerSetterCount = int(std::size(kSamplerSetters)), kSamplerGetterCount = int(std::size(kSamplerGetters));
    // Built at compile time from indices 0 to kSetterCount - 1, so no handler list has to be
    // maintained by hand beside the table.
    static constexpr auto setters = SetterHandlers(std::make_integer_sequence<int, kSetterCount>());
    static constexpr auto getters = GetterHandlers(std::make_integer_sequence<int, kGetterCount>());
    static constexpr auto samplerSetters = SamplerSetterHandlers(std::make_integer_sequence<int, kSamplerSetterCount>());
    static constexpr auto samplerGetters = SamplerGetterHandlers(std::make_integer_sequence<int, kSamplerGetterCount>());

    for (int i = 0; i < kSetterCount; ++i) Function_Add(kSetters[i].name, setters[size_t(i)], 1);
    // Setters that write several states or accept more than one form. Several appear under two
    // spellings with the same handler, so a change to that handler affects both names.
    static const BuiltinFunction kVariable[] = {
        {"gpu_set_fog", F_GpuSetFog, -1},
        {"gpu_set_blendmode", F_GpuSetBlendmode, 1},
        {"gpu_set_blendmode_ext", F_GpuSetBlendmodeExt, -1},
        {"gpu_set_blendmode_ext_sepalpha", F_GpuSetBlendmodeExtSepalpha, -1},
        {"gpu_set_blendequation", F_GpuSetBlendequation, 1},
        {"gpu_set_blendequation_sepalpha", F_GpuSetBlendequationSepalpha, 2},
        {"gpu_set_colourwriteenable", F_GpuSetColourwriteenable, -1},
        {"gpu_set_colorwriteenable", F_GpuSetColourwriteenable, -1},
        {"gpu_set_depth", F_GpuSetDepth, 1},
        {"gpu_set_sprite_cull", F_GpuSetSpriteCull, 1},
        {"gpu_set_texfilter", F_GpuSetTexfilter, 1},
        {"gpu_set_tex_filter", F_GpuSetTexfilter, 1},
        {"gpu_set_texfilter_ext", F_GpuSetTexfilterExt, 2},
        {"gpu_set_tex_filter_ext", F_GpuSetTexfilterExt, 2},
        {"gpu_set_texrepeat", F_GpuSetTexrepeat, 1},
        {"gpu_set_tex_repeat", F_GpuSetTexrepeat, 1},
        {"gpu_set_texrepeat_ext", F_GpuSetTexrepeatExt, 2},
        {"gpu_set_tex_repeat_ext", F_GpuSetTexrepeatExt, 2},
    };
    Function_AddTable(kVariable);
    // The argument count follows the ext flag, in agreement with the count that F_SetSampler tests
    // for.
    for (int i = 0; i < kSamplerSetterCount; ++i)
        Function_Add(kSamplerSetters[i].name, samplerSetters[size_t(i)], kSamplerSetters[i].ext ? 2 : 1);
    for (int i = 0; i < kGetterCount; ++i) Function_Add(kGetters[i].name, getters[size_t(i)], 0);
    // Getters that combine or translate states and so cannot be expressed as a row of kGetters.
    static const BuiltinFunction kGetterRows[] = {
        {"gpu_get_fog", F_GpuGetFog, 0},
        {"gpu_get_blendmode", F_GpuGetBlendmode, 0},
        {"gpu_get_blendmode_ext", F_GpuGetBlendmodeExt, 0},
        {"gpu_get_blendmode_ext_sepalpha", F_GpuGetBlendmodeExtSepalpha, 0},
        {"gpu_get_blendequation", F_GpuGetBlendequation, 0},
        {"gpu_get_blendequation_sepalpha", F_GpuGetBlendequationSepalpha, 0},
        {"gpu_get_colourwriteenable", F_GpuGetColourwriteenable, 0},
        {"gpu_get_colorwriteenable", F_GpuGetColourwriteenable, 0},
        {"gpu_get_depth", F_GpuGetDepth, 0},
        {"gpu_get_sprite_cull", F_GpuGetSpriteCull, 0},
    };
    Function_AddTable(kGetterRows);
    // The two names of the filter and repeat getters share one handler.
    static const char* const kSecondNames[] = {"gpu_get_tex_filter", "gpu_get_tex_filter_ext", "gpu_get_tex_repeat", "gpu_get_tex_repeat_ext"};
    for (int i = 0; i < kSamplerGetterCount; ++i) {
        const int argc = kSamplerGetters[i].ext ? 1 : 0;
        Function_Add(kSamplerGetters[i].name, samplerGetters[size_t(i)], argc);
        // The bound of 4 equals the length of kSecondNames. Row 0 is registered as
        // gpu_get_texfilter and again as gpu_get_tex_filter; from row 4 on there is only one name.
        if (i < 4) Function_Add(kSecondNames[i], samplerGetters[size_t(i)], argc);
    }
    // Whole-state operations, scissor, flushes and lighting. The handlers for push, pop and
    // lighting do not check their argument count themselves; the counts are given only here.
    static const BuiltinFunction kStateRows[] = {
        {"gpu_push_state", F_GpuPushState, 0},
        {"gpu_pop_state", F_GpuPopState, 0},
        {"gpu_get_state", F_GpuGetState, 0},
        {"gpu_set_state", F_GpuSetState, 1},
        {"gpu_set_scissor", F_GpuSetScissor, -1},
        {"gpu_get_scissor", F_GpuGetScissor, 0},
        {"draw_flush", F_DrawFlush, 0},
        {"draw_texture_flush", F_DrawTextureFlush, 0},
        {"draw_set_lighting", F_DrawSetLighting, 1},
        {"draw_get_lighting", F_DrawGetLighting, 0},
    };
    Function_AddTable(kStateRows);
}
