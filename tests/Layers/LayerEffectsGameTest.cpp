// Layer effects in a game run by vantor: effects made by fx_create and from
// the room data, attached to layers and stepped once per frame however many
// layers share them, the room hooks, the fx built-ins' answers, a step hook
// that attaches an effect to another layer while the walk runs, and a
// filter whose shader comes from the game file inverting one layer or the
// whole picture in the presented frame, and one painting a layer with the
// sprite a sampler parameter names.
#include "tests/Layers/LayerGameTest.h"
#include "tests/support/EffectWriter.h"
#include "tests/support/DxbcAssembler.h"
#include "tests/support/ShaderRecordWriter.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/TextureImageWriter.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>

namespace layer_effects_game_test {
namespace {

std::string Push(int n) { return KvlText_PushInt(n); }
std::string Text(const std::string& t) { return KvlText_PushText(t); }
std::string Do(const std::string& f, const std::vector<std::string>& args)
{
    return KvlText_Call(f, args) + KvlText_Op("popz.v");
}
std::string Global(const std::string& name) { return KvlText_Op("push.v", "global.$" + name + "$"); }
// this.<member> = method(this, script)
std::string MethodMember(const std::string& member, const std::string& script)
{
    return KvlText_Op("push.i", "&" + script) + KvlText_Op("conv.i.v") + KvlText_Op("call.i", "@@This@@(0)") +
           KvlText_Op("call.i", "method(2)") + KvlText_Op("pop.v.v", "self.$" + member + "$");
}

class LayerEffectsGameTest : public LayerGameTest {};

// The painter: an object whose Draw event fills the left half of the room
// red, its create code given, and a room holding one painter (instance
// 100005).
WriterObject Painter(CGameWriter& writer, const std::string& create, const std::string& stepThenEnd)
{
    const std::string events = create + KvlText_Op("exit.i") + stepThenEnd + ".code painter_draw\n" +
                               Do("draw_set_colour", {Push(255)}) +
                               Do("draw_rectangle", {Push(0), Push(0), Push(319), Push(479), Push(0)}) + KvlText_Op("exit.i");
    WriterObject painter = Vantor_CreateStepObject(writer, "o_painter", events);
    painter.events.push_back({EVENT_DRAW, 0, painter.events[1].code + 1});
    return painter;
}
WriterRoom PainterRoom(const char* name)
{
    WriterRoom room;
    room.name = name;
    WriterInstance inst;
    inst.object = 0;
    inst.id = 100005;
    room.instances = {inst};
    return room;
}
// The instance layer "Painted" (depth 500) holding the painter.
WriterLayer PaintedLayer()
{
    WriterLayer painted = WriterLayers_Instances("Painted", 2, {100005});
    painted.depth = 500;
    return painted;
}

// The effect "fx_counter" is a script effect whose constructor gives its
// struct a "step" method counting global.fx_steps and a "room_start" method
// counting global.room_starts. The room's layers:
//   fx_d      the room data gives it an fx_counter with gain 2
//   fx_hidden invisible, an fx_counter from the room data
//   fx_a, fx_b one effect made by fx_create, shared
//   fx_c      a second fx_create effect
//   fx_late   gets fx_c's effect from the first step hook, while the
//             manager walks the effect-layer list (which then grows)
// fx_get_parameters gives a struct of the parameters whose prototype is
// "[[EffectParameterObject]]", with nothing behind it but its own toString.
// Each frame three effects are stepped: fx_d's, the shared one once and
// fx_c's once (also on fx_late); the hidden layer's is not stepped but gets
// "room_start" like the other four listed layers.
TEST_F(LayerEffectsGameTest, SharedEffectsStepOncePerFrameAndRoomHooksReachEveryListedLayer)
{
    CGameWriter writer;
    EffectWriter_Write(writer, {{"fx_counter", R"({"name":"fx_counter","type":"effect","scriptname":"FxCounter",
        "parameters":[{"name":"gain","type":"float","elements":1,"default":0.5},
                      {"name":"tint","type":"int","elements":3,"defaults":[1,2,3]}]})"}});
    std::string scripts = ".code kvl_Script_init\n";
    for (const char* g : {"steps", "fx_steps", "room_starts"}) scripts += KvlText_SetInt(std::string("global.$") + g + "$", 0);
    scripts += KvlText_Op("exit.i");
    scripts += ".code FxCounter constructor\n" + MethodMember("step", "fx_count") + MethodMember("room_start", "fx_room_start") +
               KvlText_Op("exit.i");
    scripts += ".code fx_count\n" + KvlText_AddOne("global.$fx_steps$") + KvlText_Unless("global.$fx_steps$", "EQ", 1, "done") +
               Do("layer_set_fx", {Text("fx_late"), KvlText_Call("layer_get_fx", {Text("fx_c")})}) + "done:\n" +
               KvlText_Op("exit.i");
    scripts += ".code fx_room_start\n" + KvlText_AddOne("global.$room_starts$") + KvlText_Op("exit.i");
    Vantor_AddInit(writer, scripts);

    auto say = [&](const std::string& label, const std::string& push) { return KvlText_Show(label, push); };
    std::string events = ".code ctl_create\n";
    events += KvlText_Call("fx_create", {Text("fx_counter")}) + KvlText_Op("pop.v.v", "global.$fx$");
    events += Do("layer_set_fx", {Text("fx_a"), Global("fx")}) + Do("layer_set_fx", {Text("fx_b"), Global("fx")});
    events += KvlText_Call("fx_create", {Text("fx_counter")}) + KvlText_Op("pop.v.v", "global.$fx2$");
    events += Do("layer_set_fx", {Text("fx_c"), Global("fx2")});
    events += say("name", KvlText_Call("fx_get_name", {Global("fx")}));
    events += say("gain", KvlText_Call("fx_get_parameter", {Global("fx"), Text("gain")}));
    events += say("tint", KvlText_Call("fx_get_parameter", {Global("fx"), Text("tint")}));
    events += say("names", KvlText_Call("fx_get_parameter_names", {Global("fx")}));
    events += say("not a parameter", KvlText_Call("fx_get_parameter", {Global("fx"), Text("twAffectsSingleLayerOnly")}));
    events += say("single", KvlText_Call("fx_get_single_layer", {Global("fx")}));
    events += Do("fx_set_single_layer", {Global("fx"), Push(1)});
    events += say("single after", KvlText_Call("fx_get_single_layer", {Global("fx")}));
    events += Do("fx_set_parameter", {Global("fx"), Text("tint"), Push(7), Push(8), Push(9)});
    events += say("tint after", KvlText_Call("fx_get_parameter", {Global("fx"), Text("tint")}));
    const std::string params = KvlText_Call("fx_get_parameters", {Global("fx")});
    events += say("params", KvlText_Call("string", {params}));
    events += say("params class", KvlText_Call("instanceof", {params}));
    events += say("behind the prototype", KvlText_Call("static_get", {KvlText_Call("static_get", {params})}));
    events += say("room data gain", KvlText_Call("fx_get_parameter", {KvlText_Call("layer_get_fx", {Text("fx_d")}), Text("gain")}));
    events += say("unknown effect", KvlText_Call("fx_create", {Text("no_such_effect")}));
    events += say("missing layer enabled", KvlText_Call("layer_fx_is_enabled", {Text("no_such_layer")}));
    events += say("plain layer fx", KvlText_Call("layer_get_fx", {Text("plain")}));
    events += KvlText_Op("exit.i");
    events += ".code ctl_step\n" + KvlText_CountTo("global.$steps$", 3, "ending") + KvlText_Op("exit.i") + "ending:\n" +
              say("fx steps", Global("fx_steps")) + say("room starts", Global("room_starts")) + KvlText_GameEnd(0) +
              KvlText_Op("exit.i");
    WriterObject ctl = Vantor_CreateStepObject(writer, "o_ctl", events);

    CWorldWriter world;
    world.objects = {ctl};
    WriterRoom room;
    room.name = "r_fx";
    WriterInstance inst;
    inst.object = 0;
    inst.id = 100005;
    room.instances = {inst};
    WriterLayer fromData = WriterLayer_Make("fx_d", 1, 5, 100);
    fromData.effect = "fx_counter";
    fromData.params = {{0, "gain", "2"}};
    WriterLayer hidden = WriterLayer_Make("fx_hidden", 2, 5, 200);
    hidden.effect = "fx_counter";
    hidden.visible = false;
    room.layers = {WriterLayers_Instances("Instances", 7, {100005}), fromData, hidden, WriterLayer_Make("fx_a", 3, 5, 300),
                   WriterLayer_Make("fx_b", 4, 5, 400), WriterLayer_Make("fx_c", 5, 5, 500),
                   WriterLayer_Make("fx_late", 6, 5, 600), WriterLayer_Make("plain", 8, 5, 700)};
    world.rooms = {room};
    const VantorRunResult r = RunRoom(writer, world);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"name fx_counter\n", "gain 0.50\n", "tint [ 1,2,3 ]\n", "names [ \"gain\",\"tint\" ]\n",
                                          "not a parameter -1\n", "single 0\n", "single after 1\n", "tint after [ 7,8,9 ]\n",
                                          "params { gain : 0.5, tint : [ 7,8,9 ] }\n", "params class [[EffectParameterObject]]\n",
                                          "behind the prototype undefined\n",
                                          "room data gain 2\n", "unknown effect -1\n", "missing layer enabled 1\n",
                                          "plain layer fx -1\n", "fx steps 9\n", "room starts 5\n"}))
        << r.output;
}

// A green background (depth 1000) under an instance layer (500) whose
// instance draws red over the left half of the room in its Draw event. The
// filter "f_invert" (FEDS) runs the game file's shader "f_invert_shader":
// on the instance layer (single-layer mode) only the red turns cyan; on an
// effect layer above both (whole-target mode) the green turns magenta too,
// each where it was drawn.
TEST_F(LayerEffectsGameTest, AFilterInvertsItsLayerOrEverythingBelowItInThePresentedFrame)
{
    constexpr uint32_t kGreen = 0xFF00FF00, kRed = 0xFF0000FF, kCyan = 0xFFFFFF00, kMagenta = 0xFFFF00FF;
    const struct Case {
        const char* label;
        bool onInstances, effectLayer;
        uint32_t left, right;
    } cases[] = {
        {"no filter", false, false, kRed, kGreen},
        {"single layer", true, false, kCyan, kGreen},
        {"whole target", false, true, kCyan, kMagenta},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CGameWriter writer;
        AddStepCounter(writer);
        EffectWriter_Write(writer, {{"f_invert", R"({"name":"f_invert","type":"filter"})"}});
        WriterShader invert;
        invert.name = "f_invert_shader";
        invert.vertex = ShaderRecord_Write(ShaderRecord_ClipPassVS());
        invert.pixel = ShaderRecord_Write(ShaderRecord_InvertPS());
        ShaderWriter_Write(writer, {invert});
        CWorldWriter world;
        world.objects = {Painter(writer, ".code painter_create\n", StepThenEnd())};
        WriterRoom room = PainterRoom("r_filter");
        WriterLayer instances = PaintedLayer();
        if (c.onInstances) instances.effect = "f_invert";
        room.layers = {ColourLayer(1, 1000, 0xFF00FF00), instances};
        if (c.effectLayer) {
            WriterLayer whole = WriterLayer_Make("fx_whole", 3, 6, 100);
            whole.effect = "f_invert";
            room.layers.push_back(whole);
        }
        world.rooms = {room};
        const VantorRunResult r = RunRoom(writer, world);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        ASSERT_TRUE(ReadFrame(1)) << r.output;
        // Clear of the edge at x = 320 on both sides, every row.
        EXPECT_EQ(frame.CountIn(c.left, 0, 0, 310, 480), 310 * 480);
        EXPECT_EQ(frame.CountIn(c.right, 330, 0, 640, 480), 310 * 480);
    }
}

// The filter "f_pattern" has a sampler parameter u_pattern. Its pixel
// shader samples the sprite bound at stage 1 at the texture coordinate
// multiplied by u_patternDimensions and by u_patternTexelSize (which gives
// the coordinate back only when both are right; unset, every pixel samples
// the sprite's top-left texel), and keeps the alpha of the captured layer.
const char* const kPatternPS = R"(ps_4_0
.isgn SV_Position 0 v0 xyzw sv=1 used=
.isgn COLOR 0 v1 xyzw used=
.isgn TEXCOORD 0 v2 xy
.osgn SV_Target 0 o0 xyzw
dcl_globalFlags refactoringAllowed
dcl_constantbuffer cb0[1], immediateIndexed
dcl_sampler s0, mode_default
dcl_sampler s1, mode_default
dcl_resource_texture2d (float,float,float,float) t0
dcl_resource_texture2d (float,float,float,float) t1
dcl_input_ps linear v2.xy
dcl_output o0.xyzw
dcl_temps 2
sample r0.xyzw, v2.xyxx, t0.xyzw, s0
mul r1.xy, v2.xyxx, cb0[0].xyxx
mul r1.xy, r1.xyxx, cb0[0].zwzz
sample r1.xyzw, r1.xyxx, t1.xyzw, s1
mul o0.xyz, r1.xyzx, r0.wwww
mov o0.w, r0.w
ret
)";

int Channel(uint32_t c, int k) { return int((c >> (8 * k)) & 0xFF); }

// The sprite spr_pattern is 2 x 2 (blue, yellow over white, black) on a page
// of its own. A green background lies under the layer "Painted", whose
// instance draws red over the left half of the room; the layer's effect is
// f_pattern (single-layer mode), so the red half shows the sprite's left
// column stretched over the frame: blue above, white below.
//   - plain options: nearest texel, clamped; exact colours;
//   - "repeat|filter": linear and wrapping, so at the left edge the blue
//     blends with the yellow of the right column;
//   - a default naming no sprite binds nothing (the empty stage samples
//     white), and the game runs on;
//   - a sprite deleted after it was set raises the invalid-reference error
//     while the layer is drawn.
TEST_F(LayerEffectsGameTest, ASamplerParameterBindsItsSpriteToTheFilter)
{
    constexpr uint32_t kBlue = 0xFFFF0000, kYellow = 0xFF00FFFF, kWhite = 0xFFFFFFFF, kBlack = 0xFF000000,
                       kGreen = 0xFF00FF00;
    enum Expect { EXACT, BLENDED, UNBOUND, DELETED };
    const struct Case {
        const char* label;
        const char* options;
        const char* sprite;
        Expect expect;
    } cases[] = {
        {"nearest, clamped", "", "spr_pattern", EXACT},
        {"linear, repeated", "repeat|filter", "spr_pattern", BLENDED},
        {"no such sprite", "", "no_such_sprite", UNBOUND},
        {"deleted sprite", "", "spr_pattern", DELETED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CGameWriter writer;
        AddStepCounter(writer);
        EffectWriter_Write(writer, {{"f_pattern", std::string(R"({"name":"f_pattern","type":"filter",
            "parameters":[{"name":"u_pattern","type":"sampler","elements":1,"default":")") + c.sprite +
                                                   R"(","options":")" + c.options + R"("}]})"}});
        WriterShader pattern;
        pattern.name = "f_pattern_shader";
        pattern.vertex = ShaderRecord_Write(ShaderRecord_ClipPassVS());
        ShaderRecordSpec ps;
        ps.cbuffers = {{"$Globals", 0, 16}};
        ps.uniforms = {{"u_patternDimensions", 0, 0, 8, 5, 2, 1, 0}, {"u_patternTexelSize", 0, 8, 8, 5, 2, 1, 0}};
        ps.samplers = {{"sampler__tw_BaseTexture", 0}, {"sampler__u_pattern", 1}};
        ps.byteCode = Dxbc_AssembleOrDie(kPatternPS);
        ASSERT_FALSE(ps.byteCode.empty());
        pattern.pixel = ShaderRecord_Write(ps);
        ShaderWriter_Write(writer, {pattern});

        const uint32_t texels[4] = {kBlue, kYellow, kWhite, kBlack};
        WriterTexturePage page;
        page.image = TextureImage_WriteRawPixels(2, 2, texels);
        page.width = page.height = 2;
        SpriteWriter_WriteOnePageSprite(writer, "spr_pattern", 2, page);

        std::string create = ".code painter_create\n";
        if (c.expect == DELETED)
            create += KvlText_Call("sprite_duplicate", {Push(0)}) + KvlText_Op("pop.v.v", "global.$copy$") +
                      Do("fx_set_parameter", {KvlText_Call("layer_get_fx", {Text("Painted")}), Text("u_pattern"), Global("copy")}) +
                      Do("sprite_delete", {Global("copy")});
        CWorldWriter world;
        world.objects = {Painter(writer, create, StepThenEnd())};
        WriterRoom room = PainterRoom("r_pattern");
        WriterLayer painted = PaintedLayer();
        painted.effect = "f_pattern";
        room.layers = {ColourLayer(1, 1000, kGreen), painted};
        world.rooms = {room};
        const VantorRunResult r = RunRoom(writer, world);

        if (c.expect == DELETED) {
            EXPECT_NE(r.exitCode, 0) << r.output;
            // Raised while the layer is drawn, outside any built-in.
            EXPECT_TRUE(Vantor_InOrder(r.output, {"of Draw Event", "Unknown Function argument 1 invalid reference to (sprite) - "
                                                                   "requested 1 max is 2"}))
                << r.output;
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
        ASSERT_TRUE(ReadFrame(1)) << r.output;
        // The right half is the background's in every case.
        EXPECT_EQ(frame.CountIn(kGreen, 330, 0, 640, 480), 310 * 480);
        if (c.expect == EXACT) {
            EXPECT_EQ(frame.CountIn(kBlue, 0, 0, 310, 230), 310 * 230);
            EXPECT_EQ(frame.CountIn(kWhite, 0, 250, 310, 480), 310 * 230);
        } else if (c.expect == BLENDED) {
            // Half blue, half yellow at the left edge; the texel centre
            // of the lower row is white.
            const uint32_t edge = frame.At(0, 120);
            for (int k = 0; k < 3; ++k) {
                EXPECT_GE(Channel(edge, k), 112) << std::hex << edge;
                EXPECT_LE(Channel(edge, k), 143) << std::hex << edge;
            }
            const uint32_t centre = frame.At(160, 360);
            for (int k = 0; k < 3; ++k) EXPECT_GE(Channel(centre, k), 250) << std::hex << centre;
        } else {
            // Nothing was bound: the empty stage samples the white fallback
            // texture over the whole layer.
            EXPECT_EQ(frame.CountIn(kWhite, 0, 0, 310, 480), 310 * 480);
        }
    }
}

} // namespace
} // namespace layer_effects_game_test
