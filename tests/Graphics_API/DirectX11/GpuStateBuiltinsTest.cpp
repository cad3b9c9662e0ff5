// The gpu_* built-ins over the render-state manager: what each setter writes
// into the manager's render and sampler slots (translated where scripts
// number values differently), what the getters read back, the messages of
// misuse (nothing changes then), the state as a ds_map, the state stack, the
// scissor record and the depth, culling and lighting switches.
#include "tests/Graphics_API/DirectX11/BuiltinCall.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Script/Exception.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace gpu_state_builtins_test {
namespace {

// Calls the built-ins by name through the Call helper of the base fixture and compares two things:
// what a script would get back, and the raw slots of RenderStateManager behind it. The manager,
// its state stack, the draw depth and the sprite culling switch are shared by the whole process,
// so a row that needs the start state runs SetUp again itself, and other tests compare with a
// Snapshot taken just before the call. Float states sit in integer slots, so expected values go
// through Bits. The stack tests depend on the order of their pushes and pops, and log checks
// capture both output streams around a single step.
int32_t Bits(float f)
{
    int32_t v;
    // Copies the bit pattern instead of converting the value: 1.25f becomes 0x3FA00000, not 1.
    // memcpy does this without breaking the aliasing rules, as reading the float through an int
    // pointer would.
    std::memcpy(&v, &f, 4);
    return v;
}

// Adds a copy of the manager's slots to the base fixture, so that a test can show a call changed
// nothing, or one slot and no other, without naming the slots that should stay put.
class GpuStateBuiltins : public BuiltinCallTest {
protected:
    struct Snapshot {
        int32_t render[38], sampler[80];
        // The sizes come from the member arrays, so a changed array length is followed here by
        // itself. Float states are compared by their bits, which means 0.0 and -0.0 count as
        // different.
        bool operator==(const Snapshot& o) const
        {
            return std::memcmp(render, o.render, sizeof render) == 0 && std::memcmp(sampler, o.sampler, sizeof sampler) == 0;
        }
    };
    static Snapshot State()
    {
        Snapshot s;
        for (int i = 0; i < 38; ++i) s.render[i] = RenderStateManager::GetRenderState(i);
        // Flattens stage and state into one index: i = 57 is state 7 of stage 5.
        // StateMapWithSomeKeysChangesOnlyThose builds the same index as stage * 10 + sampler, so a
        // new layout has to be made in both places.
        for (int i = 0; i < 80; ++i) s.sampler[i] = RenderStateManager::GetSamplerState(i / 10, i % 10);
        return s;
    }
};

// A slot of the manager and the value it must hold: a render state, or a
// sampler state of one stage.
struct Slot {
    int stage;           // -1: a render state
    int id;
    // Wide enough for a row to write a 32-bit value as signed or unsigned. The check narrows it to
    // int32_t, so 4294967295 and -1 would both match a slot with all bits set.
    int64_t value;
};
// Stage -1 marks the slot as a render state and sends the check to GetRenderState; S below gives a
// real stage, 0 or higher, which sends it to GetSamplerState.
Slot R(int id, int64_t value) { return {-1, id, value}; }
Slot S(int stage, int id, int64_t value) { return {stage, id, value}; }
// One table row. Its calls run in order on the start state, then the getter runs once, then the
// listed slots are checked.
struct StateCase {
    const char* what;
    // Left empty to test the value a getter gives before any setter has run.
    std::vector<std::pair<const char*, std::vector<Arg>>> calls;
    const char* getter;
    std::vector<Arg> getterArgs;
    // More than one number here also demands that the getter answers with an array; one number
    // demands a plain value.
    std::vector<double> read;      // what the getter returns
    // May be empty when the getter's answer is enough. It may also list slots that must not have
    // moved, such as stage 4 when the filter of stage 3 was set.
    std::vector<Slot> slots;       // what the manager holds
};

// Checks the slots as well as the getters, because a setter and getter that translate wrongly in
// the same way would still agree with each other.
TEST_F(GpuStateBuiltins, SettersWriteTheManagersSlotsAndGettersReadThemBack)
{
    // The script passes 255, red in the low byte, and fog adds a full alpha byte on top. The
    // getter reads the result as unsigned, while slot 15 holds the same bits as the negative
    // int32_t -16776961.
    const double kOpaqueRed = 4278190335.0;   // 0xFF0000FF
    // Script numbers and slot values differ in places. Equations 1 to 5 are stored as 0, 4, 1, 3
    // and 2, so the separate pair {3, 5} lands as 1 and 2. Repeat is inverted: 1 stores 0 in
    // sampler states 2 and 3, and 0 stores 1. State 33 becomes 1 after the separate alpha setters
    // and 0 after the plain ones. Modes 1 and 5 both read back as 1 because the getter looks at
    // factors, which is why the row for mode 5 checks operation 2 in the slots.
    const StateCase cases[] = {
        {"blend switch as given", {{"gpu_set_blendenable", {0}}}, "gpu_get_blendenable", {}, {0}, {R(12, 0)}},
        {"depth test value kept, read as bool", {{"gpu_set_ztestenable", {2}}}, "gpu_get_ztestenable", {}, {1}, {R(1, 2)}},
        {"depth writes as bool", {{"gpu_set_zwriteenable", {5}}}, "gpu_get_zwriteenable", {}, {1}, {R(4, 1)}},
        {"depth writes off", {{"gpu_set_zwriteenable", {0}}}, "gpu_get_zwriteenable", {}, {0}, {R(4, 0)}},
        {"zfunc outside 1..8 stored", {{"gpu_set_zfunc", {9}}}, "gpu_get_zfunc", {}, {9}, {R(9, 9)}},
        {"cull mode", {{"gpu_set_cullmode", {2}}}, "gpu_get_cullmode", {}, {2}, {R(8, 2)}},
        {"alpha test as bool", {{"gpu_set_alphatestenable", {3}}}, "gpu_get_alphatestenable", {}, {1}, {R(5, 1)}},
        {"alpha reference", {{"gpu_set_alphatestref", {128}}}, "gpu_get_alphatestref", {}, {128}, {R(10, 128)}},
        {"stencil switch", {{"gpu_set_stencil_enable", {7}}}, "gpu_get_stencil_enable", {}, {1}, {R(25, 1)}},
        {"stencil function", {{"gpu_set_stencil_func", {3}}}, "gpu_get_stencil_func", {}, {3}, {R(29, 3)}},
        {"stencil reference", {{"gpu_set_stencil_ref", {7}}}, "gpu_get_stencil_ref", {}, {7}, {R(30, 7)}},
        {"read mask at start reads unsigned", {}, "gpu_get_stencil_read_mask", {}, {4294967295.0}, {R(31, -1)}},
        {"write mask", {{"gpu_set_stencil_write_mask", {255}}}, "gpu_get_stencil_write_mask", {}, {255}, {R(32, 255)}},
        {"stencil fail", {{"gpu_set_stencil_fail", {2}}}, "gpu_get_stencil_fail", {}, {2}, {R(26, 2)}},
        {"stencil depth fail", {{"gpu_set_stencil_depth_fail", {6}}}, "gpu_get_stencil_depth_fail", {}, {6}, {R(27, 6)}},
        {"stencil pass", {{"gpu_set_stencil_pass", {8}}}, "gpu_get_stencil_pass", {}, {8}, {R(28, 8)}},
        // Blend equations: script 2 (max) is operation 4; 9 is add.
        {"equation max", {{"gpu_set_blendequation", {2}}}, "gpu_get_blendequation", {}, {2}, {R(36, 4), R(37, 4), R(33, 0)}},
        {"equation outside 1..5 is add", {{"gpu_set_blendequation", {9}}}, "gpu_get_blendequation", {}, {1}, {R(36, 0), R(37, 0)}},
        {"separate equations", {{"gpu_set_blendequation_sepalpha", {3, 5}}}, "gpu_get_blendequation_sepalpha", {}, {3, 5},
         {R(36, 1), R(37, 2), R(33, 1)}},
        {"equation min", {{"gpu_set_blendequation", {4}}}, "gpu_get_blendequation", {}, {4}, {R(36, 3)}},
        // Blend modes: the factors name the mode, the operation is not read.
        {"blend mode at start", {}, "gpu_get_blendmode", {}, {0}, {R(6, 5), R(7, 6)}},
        {"blend mode add", {{"gpu_set_blendmode", {1}}}, "gpu_get_blendmode", {}, {1}, {R(6, 5), R(7, 2), R(36, 0), R(34, 5), R(35, 2), R(37, 0)}},
        {"blend mode max", {{"gpu_set_blendmode", {2}}}, "gpu_get_blendmode", {}, {2}, {R(7, 4), R(35, 4)}},
        {"blend mode subtract", {{"gpu_set_blendmode", {3}}}, "gpu_get_blendmode", {}, {3}, {R(6, 1), R(7, 4)}},
        {"blend mode 5 reads as add", {{"gpu_set_blendmode", {5}}}, "gpu_get_blendmode", {}, {1}, {R(36, 2), R(37, 2)}},
        {"blend mode 4 reads as none", {{"gpu_set_blendmode", {4}}}, "gpu_get_blendmode", {}, {-1}, {R(6, 2), R(7, 2), R(36, 3), R(37, 3)}},
        {"differing alpha factors read as none", {{"gpu_set_blendmode_ext_sepalpha", {5, 6, 2, 2}}}, "gpu_get_blendmode", {}, {-1},
         {R(34, 2), R(35, 2), R(33, 1)}},
        {"blend factors", {{"gpu_set_blendmode_ext", {3, 4}}}, "gpu_get_blendmode_ext", {}, {3, 4}, {R(6, 3), R(7, 4), R(34, 3), R(35, 4), R(33, 0)}},
        {"blend factors from a 3-array", {{"gpu_set_blendmode_ext", {Arg::Array({9, 10, 11})}}}, "gpu_get_blendmode_ext", {}, {9, 10},
         {R(6, 9), R(7, 10)}},
        {"separate factors from an array", {{"gpu_set_blendmode_ext_sepalpha", {Arg::Array({2, 3, 4, 5})}}},
         "gpu_get_blendmode_ext_sepalpha", {}, {2, 3, 4, 5}, {R(6, 2), R(7, 3), R(34, 4), R(35, 5), R(33, 1)}},
        {"alpha source factor", {{"gpu_set_blendmode_ext_sepalpha", {5, 6, 7, 8}}}, "gpu_get_blendmode_srcalpha", {}, {7}, {}},
        {"alpha destination factor", {{"gpu_set_blendmode_ext_sepalpha", {5, 6, 7, 8}}}, "gpu_get_blendmode_destalpha", {}, {8}, {}},
        {"source factor", {{"gpu_set_blendmode_ext", {2, 1}}}, "gpu_get_blendmode_src", {}, {2}, {}},
        {"destination factor", {{"gpu_set_blendmode_ext", {2, 1}}}, "gpu_get_blendmode_dest", {}, {1}, {}},
        // The colour mask: non-zero is on.
        {"colour mask", {{"gpu_set_colourwriteenable", {1, 0, -3, 0}}}, "gpu_get_colourwriteenable", {}, {1, 0, 1, 0}, {R(24, 5)}},
        {"colour mask from an array", {{"gpu_set_colorwriteenable", {Arg::Array({0, 1, 0, 1})}}}, "gpu_get_colorwriteenable", {}, {0, 1, 0, 1},
         {R(24, 10)}},
        // Fog: the colour is made opaque; turning it off keeps the rest.
        {"fog on", {{"gpu_set_fog", {1, 255, 10, 20}}}, "gpu_get_fog", {}, {1, kOpaqueRed, 10, 20},
         {R(13, 1), R(15, int32_t(0xFF0000FF)), R(17, Bits(10)), R(18, Bits(20))}},
        {"fog off keeps colour and range", {{"gpu_set_fog", {1, 255, 10, 20}}, {"gpu_set_fog", {0, 65280, 0, 100}}}, "gpu_get_fog", {},
         {0, kOpaqueRed, 10, 20}, {R(13, 0)}},
        {"fog from an array", {{"gpu_set_fog", {Arg::Array({1, 0, 0.5, 2.5})}}}, "gpu_get_fog", {}, {1, 4278190080.0, 0.5, 2.5}, {}},
        {"fog at start", {}, "gpu_get_fog", {}, {0, 0, 0, 1}, {}},
        // Samplers: the plain forms set every stage, the _ext forms one.
        {"linear filter off everywhere", {{"gpu_set_texfilter", {0}}}, "gpu_get_texfilter", {}, {0},
         {S(0, 0, 0), S(7, 1, 0)}},
        {"filter of one stage", {{"gpu_set_tex_filter_ext", {3, 0}}}, "gpu_get_texfilter_ext", {3}, {0},
         {S(3, 0, 0), S(3, 1, 0), S(4, 1, 1)}},
        {"filter of another stage untouched", {{"gpu_set_texfilter_ext", {3, 0}}}, "gpu_get_tex_filter_ext", {2}, {1}, {}},
        {"repeat everywhere", {{"gpu_set_texrepeat", {1}}}, "gpu_get_texrepeat", {}, {1}, {S(0, 2, 0), S(0, 3, 0), S(7, 2, 0), S(7, 3, 0)}},
        {"clamp one stage", {{"gpu_set_tex_repeat", {1}}, {"gpu_set_texrepeat_ext", {5, 0}}}, "gpu_get_tex_repeat_ext", {5}, {0},
         {S(5, 2, 1), S(5, 3, 1), S(6, 2, 0)}},
        {"mip filter", {{"gpu_set_tex_mip_filter", {2}}}, "gpu_get_tex_mip_filter", {}, {2}, {S(4, 4, 2), S(7, 4, 2)}},
        {"mip filter of one stage", {{"gpu_set_tex_mip_filter_ext", {6, 0}}}, "gpu_get_tex_mip_filter_ext", {6}, {0}, {S(6, 4, 0), S(5, 4, 1)}},
        {"mip bias as float bits", {{"gpu_set_tex_mip_bias", {-0.5}}}, "gpu_get_tex_mip_bias", {}, {-0.5}, {S(7, 7, Bits(-0.5f))}},
        {"mip bias of one stage", {{"gpu_set_tex_mip_bias_ext", {1, 1.25}}}, "gpu_get_tex_mip_bias_ext", {1}, {1.25}, {S(1, 7, Bits(1.25f))}},
        {"lowest mip", {{"gpu_set_tex_min_mip", {2}}}, "gpu_get_tex_min_mip", {}, {2}, {S(3, 5, Bits(2.0f))}},
        {"lowest mip of one stage", {{"gpu_set_tex_min_mip_ext", {4, 3}}}, "gpu_get_tex_min_mip_ext", {4}, {3}, {S(3, 5, Bits(0.0f))}},
        {"highest mip at start", {}, "gpu_get_tex_max_mip", {}, {16}, {S(7, 6, Bits(16.0f))}},
        {"highest mip", {{"gpu_set_tex_max_mip", {4}}}, "gpu_get_tex_max_mip", {}, {4}, {S(2, 6, Bits(4.0f))}},
        {"highest mip of one stage", {{"gpu_set_tex_max_mip_ext", {7, 5}}}, "gpu_get_tex_max_mip_ext", {7}, {5}, {S(6, 6, Bits(16.0f))}},
        {"anisotropy", {{"gpu_set_tex_max_aniso", {4}}}, "gpu_get_tex_max_aniso", {}, {4}, {S(5, 8, 4)}},
        {"anisotropy of one stage", {{"gpu_set_tex_max_aniso_ext", {2, 8}}}, "gpu_get_tex_max_aniso_ext", {2}, {8}, {S(3, 8, 16)}},
        {"mip use", {{"gpu_set_tex_mip_enable", {1}}}, "gpu_get_tex_mip_enable", {}, {1}, {S(0, 9, 1), S(7, 9, 1)}},
        {"mip use of one stage", {{"gpu_set_tex_mip_enable_ext", {3, 0}}}, "gpu_get_tex_mip_enable_ext", {3}, {0}, {S(2, 9, 2)}},
        // Stages outside 0..7: setters change nothing, getters give their preset.
        {"anisotropy of stage 9 ignored", {{"gpu_set_tex_max_aniso_ext", {9, 4}}}, "gpu_get_tex_max_aniso", {}, {16}, {}},
        {"mip filter of stage 8 reads -1", {}, "gpu_get_tex_mip_filter_ext", {8}, {-1}, {}},
        {"filter of stage 8 reads 0", {}, "gpu_get_texfilter_ext", {8}, {0}, {}},
        {"repeat of stage -1 reads 0", {{"gpu_set_texrepeat", {1}}}, "gpu_get_texrepeat_ext", {-1}, {0}, {}},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the start state back by hand, since gtest runs SetUp once per test and not per row.
        // Without it a row with no calls, such as the fog at start, would read what the rows
        // before it had set.
        SetUp();
        for (const auto& [name, args] : c.calls) {
            const Outcome set = Call(name, args);
            EXPECT_EQ(set.error, "") << name;
            EXPECT_EQ(set.numbers, std::vector<double>{-1}) << name << " returns -1";
        }
        const Outcome got = Call(c.getter, c.getterArgs);
        EXPECT_EQ(got.error, "");
        // Exact comparison of doubles works here because the fractions used, such as -0.5, 1.25
        // and 2.5, pass through a float without rounding. A row with 0.1 would need double(0.1f)
        // as its expected value.
        EXPECT_EQ(got.numbers, c.read);
        EXPECT_EQ(got.isArray, c.read.size() > 1);
        for (const Slot& s : c.slots) {
            if (s.stage >= 0) EXPECT_EQ(RenderStateManager::GetSamplerState(s.stage, s.id), int32_t(s.value)) << "stage " << s.stage << " sampler " << s.id;
            else EXPECT_EQ(RenderStateManager::GetRenderState(s.id), int32_t(s.value)) << "state " << s.id;
        }
    }
}

struct Misuse {
    const char* name;
    std::vector<Arg> args;
    const char* message;
};

// Covers wrong argument counts, arrays of the wrong length and values out of range.
TEST_F(GpuStateBuiltins, MisuseRaisesTheBuiltinsMessageAndChangesNothing)
{
    // The texts are written out in full because the name in a message need not be the one called:
    // gpu_set_tex_mip_filter reports gpu_set_texmipfilter(). A lone argument is taken as the array
    // form where there is one, so gpu_set_fog with just 1 complains about the array and not about
    // the count. The values 0 and 9 lie on either side of the accepted range 1 to 8 for stencil
    // functions and operations.
    const Misuse cases[] = {
        {"gpu_set_blendenable", {}, "gpu_set_blendenable() - wrong number of parameters (takes a single true/false parameter)"},
        {"gpu_set_zwriteenable", {1, 1}, "gpu_set_zwriteenable() - wrong number of parameters (takes a single true/false parameter)"},
        {"gpu_set_alphatestref", {}, "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)"},
        {"gpu_set_stencil_read_mask", {}, "gpu_set_stencil_read_mask() - should be given a single parameter"},
        {"gpu_set_stencil_func", {0}, "Invalid argument cmp_func - should be one of the cmpfunc_* constants"},
        {"gpu_set_stencil_func", {9}, "Invalid argument cmp_func - should be one of the cmpfunc_* constants"},
        {"gpu_set_stencil_fail", {0}, "Invalid argument stencil_op - should be one of the stencilop_* constants"},
        {"gpu_set_stencil_depth_fail", {9}, "Invalid argument stencil_op - should be one of the stencilop_* constants"},
        {"gpu_set_stencil_pass", {-1}, "Invalid argument stencil_op - should be one of the stencilop_* constants"},
        {"gpu_set_fog", {1, 2}, "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))"},
        {"gpu_set_fog", {Arg::Array({1, 255, 0})}, "gpu_set_fog() - invalid array (must be 4 values)"},
        {"gpu_set_fog", {1}, "gpu_set_fog() - invalid array (must be 4 values)"},
        {"gpu_set_blendmode", {}, "gpu_set_blendmode() - should be passed a single parameter"},
        {"gpu_set_blendmode_ext", {1, 2, 3}, "gpu_set_blendmode_ext() - should be passed two parameters"},
        {"gpu_set_blendmode_ext", {Arg::Array({1})}, "gpu_set_blendmode_ext() - invalid array (must be 2 values)"},
        {"gpu_set_blendmode_ext_sepalpha", {1, 2}, "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters"},
        {"gpu_set_blendmode_ext_sepalpha", {Arg::Array({1, 2, 3, 4, 5})}, "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)"},
        {"gpu_set_blendequation", {1, 2}, "gpu_set_blendequation() - should be passed a single parameter"},
        {"gpu_set_blendequation_sepalpha", {2}, "gpu_set_blendequation() - should be passed two parameters"},
        {"gpu_set_colourwriteenable", {1, 1}, "gpu_set_colourwriteenable() - should be passed four parameters"},
        {"gpu_set_colorwriteenable", {Arg::Array({1, 1, 1})}, "gpu_set_colourwriteenable() - invalid array (must be 4 values)"},
        {"gpu_set_depth", {}, "gpu_set_depth() - wrong number of parameters (takes a single numeric parameter)"},
        {"gpu_set_sprite_cull", {}, "gpu_set_sprite_cull() - should be given a single parameter"},
        {"gpu_set_texfilter", {}, "gpu_set_texfilter() - should be passed a single parameter"},
        {"gpu_set_tex_filter_ext", {1}, "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)"},
        {"gpu_set_tex_repeat", {}, "gpu_set_texrepeat() - should be passed a single parameter"},
        {"gpu_set_texrepeat_ext", {1}, "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)"},
        {"gpu_set_tex_mip_filter", {}, "gpu_set_texmipfilter() - should be passed a single parameter"},
        {"gpu_set_tex_mip_bias_ext", {1}, "gpu_set_texmipbias_ext() - incorrect number of parameters, should be (stage,bias)"},
        {"gpu_set_tex_min_mip_ext", {}, "gpu_set_texminmip_ext() - incorrect number of parameters, should be (stage,minmip)"},
        {"gpu_set_tex_max_mip", {1, 2}, "gpu_set_texmaxmip() - should be passed a single parameter"},
        {"gpu_set_tex_max_aniso_ext", {4}, "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)"},
        {"gpu_set_tex_mip_enable_ext", {1}, "gpu_set_texmipenable_ext() - incorrect number of parameters, should be (stage,mipenable)"},
        {"gpu_get_zfunc", {1}, "gpu_get_zfunc() - shouldn't take any arguments"},
        {"gpu_get_stencil_pass", {1}, "gpu_get_stencil_pass() - shouldn't take any arguments"},
        {"gpu_get_blendmode", {1}, "gpu_get_blendmode() - shouldn't take any arguments"},
        {"gpu_get_blendequation_sepalpha", {1}, "gpu_get_blendequation_sepalpha() - shouldn't take any arguments"},
        {"gpu_get_colourwriteenable", {1}, "gpu_get_colorwriteenable_r() - shouldn't take any arguments"},
        {"gpu_get_depth", {1}, "gpu_get_depth() - shouldn't take any arguments"},
        {"gpu_get_sprite_cull", {1}, "gpu_get_sprite_cull() - shouldn't take any arguments"},
        {"gpu_get_texfilter", {1}, "gpu_get_texfilter() - shouldn't take any arguments"},
        {"gpu_get_tex_repeat_ext", {}, "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index"},
        {"gpu_get_tex_mip_bias", {1}, "gpu_get_texmipbias() - shouldn't take any parameters"},
        {"gpu_get_tex_max_mip_ext", {}, "gpu_get_texmaxmip_ext() - should take stage index"},
        {"gpu_get_tex_mip_enable_ext", {}, "gpu_get_texmipenable_ext() - should take stage index"},
        {"gpu_set_state", {}, "gpu_set_state() - wrong number of arguments - should take ds_map"},
        {"gpu_set_state", {987654}, "gpu_set_state() - ds_map index is invalid"},
        {"gpu_set_scissor", {1, 2}, "gpu_set_scissor() - wrong number of parameters (takes x, y, w, h or a struct {x, y, w, h})"},
    };
    for (const Misuse& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each row, so the rows need no reset between them and a failure points at
        // the row that caused it.
        const Snapshot before = State();
        // Depth and sprite culling are kept outside the manager, so the Snapshot does not cover
        // them and they are compared separately below.
        const float depth = Draw_State().depth;
        const bool cull = Graphics_SpriteCullEnabled();
        const Outcome out = Call(c.name, c.args);
        EXPECT_EQ(out.error, c.message);
        EXPECT_TRUE(State() == before);
        EXPECT_EQ(Draw_State().depth, depth);
        EXPECT_EQ(Graphics_SpriteCullEnabled(), cull);
    }
    // The fog getter ignores arguments.
    EXPECT_EQ(Call("gpu_get_fog", {1, 2}).error, "");
}

// A value out of range is not an error for the script here: the call returns normally, the slots
// stay as they were and the log is the sole sign of it.
TEST_F(GpuStateBuiltins, AnisotropyOutsideOneToSixteenOnlyLogs)
{
    // 0 and 17 lie just outside the range. The pair {9, 0} has a bad stage too and must still log,
    // so the value is judged even where the stage would be ignored. The vector type is spelled out
    // because a range-for has to deduce one element type from the braced list.
    for (const std::vector<Arg>& args : {std::vector<Arg>{0}, std::vector<Arg>{17}, std::vector<Arg>{9, 0}, std::vector<Arg>{2, 17}}) {
        const Snapshot before = State();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The number of arguments picks the built-in: one value goes to the form for all stages, a
        // stage and value to the _ext form.
        const Outcome out = Call(args.size() == 1 ? "gpu_set_tex_max_aniso" : "gpu_set_tex_max_aniso_ext", args);
        // Ends both captures before the checks, as gtest allows one active capture per stream and
        // the next pass starts new ones. The two texts are joined so that the test does not depend
        // on which stream the log uses.
        const std::string logged = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_EQ(out.error, "");
        // Searches within the text, so anything the logger puts around the message does no harm.
        // The _ext form is expected to log the plain name as well.
        EXPECT_NE(logged.find("gpu_set_tex_max_aniso() - value must be between 1 and 16"), std::string::npos) << logged;
        EXPECT_TRUE(State() == before);
    }
    EXPECT_EQ(Call("gpu_get_tex_max_aniso").numbers, std::vector<double>{16});
}

// The value of a key in a ds_map, or NaN when absent.
double MapNumber(CDsMap* map, const char* key)
{
    RValue k = RValue_Undefined();
    RValue_SetString(&k, key);
    const DsMapEntry* e = map->Find(&k);
    // The key string belongs to this function and is released once the lookup is done. The entry
    // found belongs to the map, so it can still be read on the next line.
    ValueFree(&k);
    // Reads the number without looking at the value's kind, so it is meant for keys that hold
    // numbers. NaN equals nothing, not even itself, so an EXPECT_EQ on an absent key fails without
    // a separate check.
    return e ? e->value.real : std::nan("");
}

// Makes the map from the start state, checks sample entries, then changes several kinds of state
// and lets the map undo them.
TEST_F(GpuStateBuiltins, StateMapHoldsEveryStateAndRestoresIt)
{
    const Outcome made = Call("gpu_get_state");
    // Stops the test here, since the next line indexes the vector; the null check on the map below
    // does the same before it is dereferenced.
    ASSERT_EQ(made.numbers.size(), 1u);
    const int id = int(made.numbers[0]);
    CDsMap* map = DsMap_Get(id);
    ASSERT_NE(map, nullptr);
    // A Snapshot holds 38 + 80 = 118 slots, so the map does not have one key for each of them. The
    // game test expects the same count from ds_map_size, so a key added to the map changes both
    // numbers.
    EXPECT_EQ(map->Count(), 106);
    EXPECT_EQ(MapNumber(map, "fogend"), 1.0);
    // The slot holds -1, yet the map stores the unsigned reading, as the getter does. Restoring
    // from the map must turn it back into the same 32 bits.
    EXPECT_EQ(MapNumber(map, "stencilreadmask"), 4294967295.0);
    EXPECT_EQ(MapNumber(map, "srcblend"), 5.0);
    for (int stage = 0; stage < 8; ++stage) {
        EXPECT_EQ(MapNumber(map, ("maxmip" + std::to_string(stage)).c_str()), 16.0);
        EXPECT_EQ(MapNumber(map, ("mipmip" + std::to_string(stage)).c_str()), 0.0);
        EXPECT_EQ(MapNumber(map, ("mipenable" + std::to_string(stage)).c_str()), 2.0);
    }
    // The per-stage keys checked above include mipmip; there is no minmip beside it. A stored
    // number would not be NaN, so this shows the key is absent.
    EXPECT_TRUE(std::isnan(MapNumber(map, "minmip0")));

    // Nothing is set between making the map and this copy, so both describe the same state.
    const Snapshot recorded = State();
    Call("gpu_set_blendmode", {1});
    Call("gpu_set_fog", {1, 255, 3, 4});
    Call("gpu_set_tex_max_mip_ext", {2, 3});
    Call("gpu_set_texrepeat", {1});
    Call("gpu_set_stencil_write_mask", {7});
    // Makes sure the calls above really moved something; otherwise the comparison after the
    // restore would pass even if gpu_set_state did nothing.
    EXPECT_FALSE(State() == recorded);
    const Outcome set = Call("gpu_set_state", {double(id)});
    EXPECT_EQ(set.error, "");
    EXPECT_EQ(set.numbers, std::vector<double>{-1});
    EXPECT_TRUE(State() == recorded);
    // Restoring leaves the map alive, so the test still owns it and has to destroy it.
    EXPECT_TRUE(DsMap_Destroy(id));
}

// Shows how a key is split into a state name and a stage number, and that keys which match nothing
// are passed over without an error.
TEST_F(GpuStateBuiltins, StateMapWithSomeKeysChangesOnlyThose)
{
    struct KeyCase {
        const char* key;
        double value;
        int stage, sampler, render;   // the one slot expected to change (-1: none)
        // The raw slot value, so for a float state this is the bit pattern.
        int32_t expected;
    };
    // The number after the name gives the stage: "maxaniso+5x" reads as 5, which is index 5 * 10 +
    // 8 = 58 of the sampler copy. Values go in as the manager numbers them, without the script
    // translation: 0 under addressv stays 0, where gpu_set_texrepeat would store 1 for it. Float
    // states are still converted to bits, as mipbias1 and fogstart show.
    const KeyCase cases[] = {
        {"magfilter3", 0, 3, 0, -1, 0},
        {"magfilter", 0, 0, 0, -1, 0},           // no number: stage 0
        {"addressv 7", 0, 7, 3, -1, 0},          // leading blank
        {"maxaniso+5x", 2, 5, 8, -1, 2},         // sign, stops at the first non-digit
        {"mipbias1", 0.75, 1, 7, -1, Bits(0.75f)},
        {"fogstart", 12.5, -1, -1, 17, Bits(12.5f)},
        {"zfunc", 3, -1, -1, 9, 3},
        {"zfuncx", 3, -1, -1, -1, 0},            // no state: ignored
        {"Zfunc", 3, -1, -1, -1, 0},             // case matters
        {"maxmip8", 3, -1, -1, -1, 0},           // stage 8: ignored
        {"minfilter-1", 0, -1, -1, -1, 0},
        {"mipmip99999999999999", 1, -1, -1, -1, 0},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.key);
        SetUp();
        const Snapshot before = State();
        // The second pair has a key that names no state, so each row also shows that such a key
        // does not disturb the one under test.
        const int id = DsMap_CreateFromPairs(2, c.key, c.value, nullptr, "unrelated", 1.0, nullptr);
        // A key that is not a string is skipped.
        RValue numberKey = RValue_Number(4), value = RValue_Number(0);
        DsMap_Get(id)->Add(&numberKey, &value);
        EXPECT_EQ(Call("gpu_set_state", {double(id)}).error, "");
        // Starts from the state before the call and alters at most one slot, so a write to any
        // other slot of the manager fails the comparison too. Rows with -1 in both places expect
        // no change at all.
        Snapshot expected = before;
        if (c.render >= 0) expected.render[c.render] = c.expected;
        if (c.stage >= 0) expected.sampler[c.stage * 10 + c.sampler] = c.expected;
        EXPECT_TRUE(State() == expected);
        DsMap_Destroy(id);
    }
}

// Relies on the stack being empty on entry, since the second pop below must already find nothing,
// and leaves it empty again at the end.
TEST_F(GpuStateBuiltins, PushAndPopRestoreTheStateAndLogAtTheEnds)
{
    // Moves away from the start state first, so that a pop which merely restored the presets would
    // not pass.
    Call("gpu_set_blendmode", {2});
    const Snapshot pushed = State();
    Call("gpu_push_state");
    Call("gpu_set_blendmode", {4});
    Call("gpu_set_tex_mip_filter_ext", {1, 0});
    Call("gpu_set_fog", {1, 0, 1, 2});
    // Confirms that blend, sampler and fog changes took effect before the pop has to undo them.
    EXPECT_FALSE(State() == pushed);
    Call("gpu_pop_state");
    EXPECT_TRUE(State() == pushed);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Call("gpu_pop_state");
    std::string logged = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("Attempting to drop below bottom of GPU state stack"), std::string::npos) << logged;

    // 31 pushes fit; the 32nd logs and overwrites the top entry.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 31; ++i) Call("gpu_push_state");
    logged = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged.find("GPU state stack has run out of space"), std::string::npos) << logged;
    // A fresh capture, so that the text checked next comes from the 32nd push alone.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Call("gpu_push_state");
    logged = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("GPU state stack has run out of space"), std::string::npos) << logged;
    // 31 pops are enough for the 32 pushes, because the last one replaced the top entry instead of
    // adding one. A 32nd pop would log again.
    for (int i = 0; i < 31; ++i) Call("gpu_pop_state");
}

// PeekPrevState reads a render state from the top of the state stack, not
// the current value nor a deeper entry; with nothing pushed it logs and
// reads 0.
TEST_F(GpuStateBuiltins, PeekPrevStateReadsTheTopOfTheStack)
{
    const char* empty = "RenderStateManager::PeekPrevState() - state stack is empty so nothing to read";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The stack takes 31 entries, so 40 pops empty it however full it was. The surplus pops may
    // log, which is why this runs inside a capture whose text is thrown away.
    for (int i = 0; i < 40; ++i) GpuState_Pop(false);   // whatever earlier tests left pushed
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*before)();
        int id;
        int32_t read;
        // Tells apart two ways of reading 0: an empty stack logs, while an id past the states or a
        // stored 0 does not.
        bool logs;
    };
    // The rows build on one another and must stay in this order. The first leaves the colour mask
    // at 7; the second pushes it together with alpha reference 33 and then sets both to 0, so 7
    // and 33 can come from the stack alone. The second push records the zeros, hence the read of
    // 0, and the pop after it uncovers 33 again. The last pop empties the stack.
    const Case cases[] = {
        {"nothing pushed", [] { RenderStateManager::SetRenderState(kColourWrite, 7); }, kColourWrite, 0, true},
        {"pushed, then changed",
         [] {
             RenderStateManager::SetRenderState(kAlphaRef, 33);
             GpuState_Push();
             RenderStateManager::SetRenderState(kColourWrite, 0);
             RenderStateManager::SetRenderState(kAlphaRef, 0);
         },
         kColourWrite, 7, false},
        {"another state of the same entry", [] {}, kAlphaRef, 33, false},
        {"an id past the states", [] {}, 38, 0, false},
        {"a second push is the top", [] { GpuState_Push(); }, kColourWrite, 0, false},
        {"popped back to the first", [] { GpuState_Pop(false); }, kAlphaRef, 33, false},
        {"popped empty", [] { GpuState_Pop(false); }, kAlphaRef, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Runs before the capture begins, so whatever the pushes and pops print is not mistaken
        // for the output of the peek.
        c.before();
        const int32_t current = RenderStateManager::GetRenderState(c.id);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(RenderStateManager::PeekPrevState(c.id), c.read);
        const std::string logged = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_EQ(logged.find(empty) != std::string::npos, c.logs) << logged;
        // Reading the stack must leave the current value alone, whether or not there was an entry
        // to read.
        EXPECT_EQ(RenderStateManager::GetRenderState(c.id), current);
    }
}

// Covers both argument forms of the setter, reading the record back through the getter after each
// call.
TEST_F(GpuStateBuiltins, ScissorStructsAndNumbersSetTheRecordTheGetterReads)
{
    auto scissor = [] {
        RValue result = RValue_Undefined();
        int index = -1;
        EXPECT_TRUE(Function_FindIndex("gpu_get_scissor", &index));
        // Calls the handler straight from the function table with no arguments, so that the
        // returned struct itself is at hand and its members can be looked up by name.
        g_Functions[index].handler(result, nullptr, nullptr, 0, nullptr);
        std::vector<double> out;
        EXPECT_EQ(result.Kind(), VALUE_OBJECT);
        if (result.Kind() == VALUE_OBJECT)
            for (const char* m : {"x", "y", "w", "h"}) {
                const RValue* v = result.obj->FindMember(m);
                // A missing member becomes NaN, which equals no expected number, so the comparison
                // fails instead of reading through a null pointer. If the result is no struct at
                // all, the list stays empty and fails as well.
                out.push_back(v ? v->real : std::nan(""));
            }
        // Freed after the loop because the member pointers lead into the struct that this value
        // holds.
        ValueFree(&result);
        return out;
    };
    Call("gpu_set_scissor", {10, 20, 30, 40});
    EXPECT_EQ(scissor(), (std::vector<double>{10, 20, 30, 40}));

    auto structOf = [](std::vector<std::pair<const char*, double>> members) {
        CScriptObject* s = Struct_New();
        for (const auto& [name, v] : members) s->SetMemberReal(name, v);
        RValue r = RValue_Undefined();
        // Pointer and kind together turn the bare struct into a script value. Its release is left
        // to the FreeValues call that follows each use.
        r.obj = s;
        r.kind = VALUE_OBJECT;
        return r;
    };
    // A struct without "h" changes nothing and raises nothing.
    std::vector<RValue> partial{structOf({{"x", 1}, {"y", 2}, {"w", 3}})};
    EXPECT_EQ(CallValues("gpu_set_scissor", partial).error, "");
    FreeValues(partial);
    // Still the old record: x, y and w were present, yet none of them is applied without h, so a
    // struct takes effect as a whole or not at all.
    EXPECT_EQ(scissor(), (std::vector<double>{10, 20, 30, 40}));
    // The members are given out of order to show they are found by name. 5.9 comes back as 5, cut
    // off and not rounded to 6.
    std::vector<RValue> whole{structOf({{"w", 5.9}, {"h", 6}, {"x", 1}, {"y", 2}})};
    EXPECT_EQ(CallValues("gpu_set_scissor", whole).error, "");
    FreeValues(whole);
    EXPECT_EQ(scissor(), (std::vector<double>{1, 2, 5, 6}));
}

// These switches have getters of their own, and depth and sprite culling are also read from the
// engine side, to show that the drawing code sees what the script set.
TEST_F(GpuStateBuiltins, DepthCullingAndLightingSwitches)
{
    EXPECT_EQ(Call("gpu_get_sprite_cull").numbers, std::vector<double>{1});
    EXPECT_TRUE(Graphics_SpriteCullEnabled());
    Call("gpu_set_sprite_cull", {0});
    EXPECT_EQ(Call("gpu_get_sprite_cull").numbers, std::vector<double>{0});
    EXPECT_FALSE(Graphics_SpriteCullEnabled());
    // Turns culling back on, the value expected at the top of this test, so that the change does
    // not stay behind in the shared switch.
    Call("gpu_set_sprite_cull", {1});
    EXPECT_TRUE(Graphics_SpriteCullEnabled());

    // The depth is kept as a float.
    Call("gpu_set_depth", {0.1});
    // 0.1 has no exact binary form and its float and double roundings differ. The getter therefore
    // gives double(0.1f), about 0.1000000015, and comparing that with 0.1 would fail.
    EXPECT_EQ(Draw_State().depth, 0.1f);
    EXPECT_EQ(Call("gpu_get_depth").numbers, std::vector<double>{double(0.1f)});
    Call("gpu_set_depth", {0});

    EXPECT_EQ(Call("draw_get_lighting").numbers, std::vector<double>{0});
    Call("draw_set_lighting", {1});
    EXPECT_EQ(Call("draw_get_lighting").numbers, std::vector<double>{1});
    // Lighting is a render state of the manager, slot 21, so the switch is checked there as well
    // as through its getter.
    EXPECT_EQ(RenderStateManager::GetRenderState(21), 1);
    Call("draw_set_lighting", {0});
    EXPECT_EQ(RenderStateManager::GetRenderState(21), 0);

    // Both flush calls answer 0, unlike the gpu_set_* built-ins in the first table, which answer
    // -1.
    EXPECT_EQ(Call("draw_flush").numbers, std::vector<double>{0});
    EXPECT_EQ(Call("draw_texture_flush").numbers, std::vector<double>{0});
}

} // namespace
} // namespace gpu_state_builtins_test
