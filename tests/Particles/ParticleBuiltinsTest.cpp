// The particle built-ins called as the interpreter calls them, without a
// device or a room: the 80 names in their order, each color name on its
// colour name's handler; reference and unit errors with their texts and
// argument numbers; slot reuse through the built-ins; particle_add's undo;
// the asset structs.
#include "Files/Particles/Particles.h"
#include "Files/Script/Script.h"
#include "Files/Script/VarNames.h"
#include "Files/StdLib/Random.h"
#include "tests/support/BuiltinInvoke.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace particle_builtins_test {
namespace {

RValue N(double d) { return RValue_Number(d); }
// The tag says which kind of thing the index means. The same index under another tag names
// something else, and several tests rely on that.
RValue Ref(int32_t tag, int32_t index) { return RValue_Ref(tag, index); }

// The tables behind the built-ins are reached through free functions and outlive a test, so the
// fixture empties them before and after each one. That is what lets the tests write literal
// indices: the first type, system or emitter made in a test has index 0.
class ParticleBuiltins : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Errors unwind as script exceptions once the names exist.
        Script_Module().init(RuntimeSettings{.headless = true});
        VarNames_Init(0, 64);
        Script_SetMainThread();
        // Cleared just before registering, so g_FunctionCount and the positions in g_Functions
        // come from Particle_InitFunctions alone. The name test counts on exactly 80 entries
        // starting at 0.
        Function_ClearAll();
        Particle_InitFunctions();
        ParticleSystems_DestroyAll();
        ParticleTypes_FreeAll();
        ParticleAssets_Clear();
        // A fixed seed makes random picks, such as a delay drawn between two bounds, repeat from
        // run to run.
        Random_SetSeed(3);
    }
    void TearDown() override
    {
        // The particle tables go first and the names last, the reverse of SetUp, so nothing is
        // torn down after the names it was built with.
        ParticleSystems_DestroyAll();
        ParticleTypes_FreeAll();
        ParticleAssets_Clear();
        Function_ClearAll();
        VarNames_Free();
    }
    // Calls a built-in; the error it raised ("" none), the result in *out.
    static std::string Call(const char* name, std::vector<RValue> args, RValue* out = nullptr)
    {
        RValue result;
        const std::string error = Builtin_Invoke(name, args, &result);
        // With out given, the result belongs to the caller, who frees it; without it the result is
        // released here.
        if (out) *out = result;
        else ValueFree(&result);
        // The arguments are released after the call, so a caller hands over what it puts in the
        // list. The structs built for particle_add are therefore not touched or freed by a test
        // once they have been passed, and each further call gets a new one.
        for (RValue& v : args) ValueFree(&v);
        return error;
    }
    static double Number(const char* name, std::vector<RValue> args)
    {
        RValue r;
        // This check is not fatal: after an unexpected error the test goes on with whatever the
        // result holds, and the failure names the built-in.
        EXPECT_EQ(Call(name, std::move(args), &r), "") << name;
        // A reference is reduced to its index, so the result of a create built-in can be compared
        // with a plain number, just like a count or an existence test.
        const double d = r.Kind() == VALUE_REF ? RValue_RefIndex(&r) : r.real;
        ValueFree(&r);
        return d;
    }
};

TEST_F(ParticleBuiltins, EightyNamesInOrderWithColorOnColourHandlers)
{
    const char* const order[] = {
        "part_type_create", "part_type_destroy", "part_type_exists", "part_type_clear", "part_type_shape", "part_type_sprite",
        "part_type_subimage", "part_type_size", "part_type_size_x", "part_type_size_y", "part_type_scale", "part_type_life",
        "part_type_step", "part_type_death", "part_type_speed", "part_type_direction", "part_type_orientation", "part_type_gravity",
        "part_type_color_mix", "part_type_color_rgb", "part_type_color_hsv", "part_type_color1", "part_type_color2", "part_type_color3",
        "part_type_colour_mix", "part_type_colour_rgb", "part_type_colour_hsv", "part_type_colour1", "part_type_colour2",
        "part_type_colour3", "part_type_alpha1", "part_type_alpha2", "part_type_alpha3", "part_type_blend", "particle_add",
        "particle_delete", "particle_exists", "particle_get_info", "part_system_create", "part_system_destroy", "part_system_exists",
        "part_system_clear", "part_system_draw_order", "part_system_depth", "part_system_color", "part_system_colour",
        "part_system_position", "part_system_angle", "part_system_automatic_update", "part_system_automatic_draw", "part_system_update",
        "part_system_drawit", "part_system_create_layer", "part_system_get_layer", "part_system_layer", "part_system_global_space",
        "part_system_get_info", "part_particles_create", "part_particles_create_color", "part_particles_create_colour",
        "part_particles_burst", "part_particles_clear", "part_particles_count", "part_emitter_create", "part_emitter_destroy",
        "part_emitter_destroy_all", "part_emitter_enable", "part_emitter_exists", "part_emitter_clear", "part_emitter_region",
        "part_emitter_burst", "part_emitter_stream", "part_emitter_delay", "part_emitter_interval", "part_emitter_relative",
        "effect_create_below", "effect_create_above", "effect_create_layer", "effect_create_depth", "effect_clear"};
    // Fatal on purpose, because the loops below index g_Functions up to 79.
    ASSERT_EQ(g_FunctionCount, 80);
    for (int i = 0; i < 80; ++i) EXPECT_STREQ(g_Functions[i].name, order[i]) << i;
    for (int i = 0; i < 80; ++i) {
        const std::string name = g_Functions[i].name;
        // "color" is not found inside "colour", whose fifth letter is u, so the search picks out
        // the American names alone. For part_type_color1 it gives 10, and the twin is "part_type_"
        // + "colour" + "1".
        const size_t at = name.find("color");
        if (at == std::string::npos) continue;
        int twin = -1;
        // Fatal when there is no twin, since the index would stay -1 and the next lines would read
        // outside the table.
        ASSERT_TRUE(Function_FindIndex((name.substr(0, at) + "colour" + name.substr(at + 5)).c_str(), &twin)) << name;
        EXPECT_EQ(g_Functions[twin].handler, g_Functions[i].handler) << name;
        EXPECT_EQ(g_Functions[twin].argc, g_Functions[i].argc) << name;
    }
    int index = -1;
    ASSERT_TRUE(Function_FindIndex("part_system_create", &index));
    // -1 instead of a fixed count: this built-in is called with no argument for an empty system
    // and with an asset reference to build one from it.
    EXPECT_EQ(g_Functions[index].argc, -1);
}

TEST_F(ParticleBuiltins, ReferenceAndUnitErrorsNameTheirArguments)
{
    // Types 0 to 4 exist. Destroying 2 and creating again hands 2 back, so a freed type slot is
    // reused. Destroying it once more leaves an index that lies below the length 5 and yet names
    // nothing, which is the case "requested 2 max is 5" below.
    for (int i = 0; i < 5; ++i) Number("part_type_create", {});
    EXPECT_EQ(Call("part_type_destroy", {Ref(REFTAG_PARTICLE_TYPE, 2)}), "");
    EXPECT_EQ(Number("part_type_create", {}), 2);
    Call("part_type_destroy", {Ref(REFTAG_PARTICLE_TYPE, 2)});
    const double ps = Number("part_system_create", {});
    EXPECT_EQ(ps, 0);
    const double e0 = Number("part_emitter_create", {Ref(REFTAG_PARTICLE_SYSTEM_INSTANCE, 0)});
    const double e1 = Number("part_emitter_create", {Ref(REFTAG_PARTICLE_SYSTEM_INSTANCE, 0)});
    EXPECT_EQ(std::vector<double>({e0, e1}), std::vector<double>({0, 1}));
    // Unlike types, the new emitter does not take the slot just freed: slot 0 stays destroyed and
    // the new one gets 2. The list is then three long, hence "max is 3" in the error for emitter
    // 5.
    Call("part_emitter_destroy", {Ref(REFTAG_PARTICLE_SYSTEM_INSTANCE, 0), Ref(REFTAG_PARTICLE_EMITTER, 0)});
    EXPECT_EQ(Number("part_emitter_create", {Ref(REFTAG_PARTICLE_SYSTEM_INSTANCE, 0)}), 2);

    // System 7 was not created. Errors about systems give the requested index without a maximum,
    // while those about types and emitters add the table's length.
    const RValue sys = Ref(REFTAG_PARTICLE_SYSTEM_INSTANCE, 0), none = Ref(REFTAG_PARTICLE_SYSTEM_INSTANCE, 7);
    struct Case {
        const char* name;
        std::vector<RValue> args;
        // A part of the message that must appear, or "" when the call must raise nothing. Argument
        // numbers count from 1 in the reference and unit errors, whereas particle_add reports its
        // struct as argument 0.
        const char* error;
    } cases[] = {
        {"part_type_shape", {Ref(REFTAG_PARTICLE_TYPE, 2), N(1)},
         "part_type_shape argument 1 invalid reference to (particle_type) - requested 2 max is 5"},
        {"part_type_clear", {Ref(REFTAG_PARTICLE_TYPE, -1)},
         "part_type_clear argument 1 invalid reference to (particle_type) - requested -1 max is 5"},
        {"part_system_angle", {none, N(3)}, "part_system_angle argument 1 invalid reference to (particle_system_instance) - requested 7"},
        {"part_emitter_region", {sys, Ref(REFTAG_PARTICLE_EMITTER, 5), N(0), N(1), N(0), N(1), N(0), N(0)},
         "part_emitter_region argument 2 invalid reference to (particle_emitter) - requested 5 max is 3"},
        {"part_emitter_delay", {sys, Ref(REFTAG_PARTICLE_EMITTER, 1), N(1), N(2), N(2)},
         "part_emitter_delay invalid argument 5 expecting a time source unit"},
        {"part_emitter_interval", {sys, Ref(REFTAG_PARTICLE_EMITTER, 1), N(1), N(2), N(-1)},
         "part_emitter_interval invalid argument 5 expecting a time source unit"},
        {"part_emitter_burst", {sys, Ref(REFTAG_PARTICLE_EMITTER, 1), Ref(REFTAG_PARTICLE_TYPE, 9), N(1)},
         "part_emitter_burst argument 3 invalid reference to (particle_type) - requested 9 max is 5"},
        {"part_particles_create", {sys, N(0), N(0), Ref(REFTAG_PARTICLE_TYPE, 2), N(1)},
         "part_particles_create argument 4 invalid reference to (particle_type) - requested 2 max is 5"},
        {"part_particles_burst", {sys, N(0), N(0), Ref(REFTAG_PARTICLE_SYSTEM_RESOURCE, 4)},
         "part_particles_burst argument 4 invalid reference to (particle_system_resource) - requested 4"},
        {"part_system_create", {Ref(REFTAG_PARTICLE_SYSTEM_RESOURCE, 0)},
         "part_system_create argument 1 invalid reference to (particle_system_resource) - requested 0"},
        {"particle_add", {N(1)}, "particle_add argument 0 invalid type (number) needs to be a struct"},
        // Unknown systems and slots are silent here.
        {"part_system_destroy", {none}, ""},
        {"part_emitter_destroy", {none, Ref(REFTAG_PARTICLE_EMITTER, 0)}, ""},
        // A destroyed emitter's slot passes the check and changes nothing.
        {"part_emitter_enable", {sys, Ref(REFTAG_PARTICLE_EMITTER, 0), N(0)}, ""},
    };
    for (Case& c : cases) {
        const std::string error = Call(c.name, c.args);
        const std::string expected = c.error;
        // The empty text needs its own exact comparison: searching for "" succeeds in any string,
        // so a silent case that did raise would otherwise pass.
        if (expected.empty()) EXPECT_EQ(error, "") << c.name;
        else EXPECT_NE(error.find(expected), std::string::npos) << c.name << ": " << error;
    }
    // Existence tests raise nothing for what does not exist.
    struct Exists {
        const char* name;
        std::vector<RValue> args;
        // The type rows show that the tag counts: an emitter reference with index 1 gives 0
        // although type 1 exists, while the plain number 1 is accepted and gives 1. Undefined and
        // -1 give 0 instead of an error.
        double expected;
    } exists[] = {
        {"part_type_exists", {Ref(REFTAG_PARTICLE_TYPE, 2)}, 0},
        {"part_type_exists", {N(-1)}, 0},
        {"part_type_exists", {RValue_Undefined()}, 0},
        {"part_type_exists", {Ref(REFTAG_PARTICLE_EMITTER, 1)}, 0},
        {"part_type_exists", {N(1)}, 1},
        {"part_emitter_exists", {sys, Ref(REFTAG_PARTICLE_EMITTER, 0)}, 0},
        {"part_emitter_exists", {sys, Ref(REFTAG_PARTICLE_EMITTER, 1)}, 1},
        {"part_emitter_exists", {sys, Ref(REFTAG_PARTICLE_EMITTER, 9)}, 0},
        {"part_system_exists", {none}, 0},
        {"particle_exists", {N(-1)}, 0},
    };
    for (Exists& c : exists) EXPECT_EQ(Number(c.name, c.args), c.expected) << c.name;
    // This is the record of the destroyed slot 0, which can still be fetched. It must still be
    // enabled after the table's part_emitter_enable call with 0, which shows that the call left it
    // alone.
    ParticleEmitter* e1rec = ParticleEmitter_Get(0, 0);
    ASSERT_NE(e1rec, nullptr);
    EXPECT_TRUE(e1rec->enabled);

    // Bursts and streams truncate their numbers; a delay of 30 to 10 steps
    // is taken the other way round.
    Call("part_emitter_stream", {sys, Ref(REFTAG_PARTICLE_EMITTER, 1), Ref(REFTAG_PARTICLE_TYPE, 0), N(-3.7)});
    // Truncation goes toward zero: -3.7 becomes -3, where rounding down would give -4. The
    // negative number is stored as it is.
    EXPECT_EQ(ParticleEmitter_Get(0, 1)->number, -3);
    Call("part_emitter_delay", {sys, Ref(REFTAG_PARTICLE_EMITTER, 1), N(30), N(10), N(1)});
    // The bounds 30 and 10 are swapped before the draw, so the delay lies from 10 up to but not
    // including 30. Unit 1 is accepted here, while 2 and -1 were refused above.
    EXPECT_GE(ParticleEmitter_Get(0, 1)->delayLeft, 10);
    EXPECT_LT(ParticleEmitter_Get(0, 1)->delayLeft, 30);
    Call("part_emitter_region", {sys, Ref(REFTAG_PARTICLE_EMITTER, 2), N(0), N(10), N(0), N(10), N(0), N(0)});
    Call("part_emitter_burst", {sys, Ref(REFTAG_PARTICLE_EMITTER, 2), Ref(REFTAG_PARTICLE_TYPE, 0), N(2.9)});
    // 2.9 truncates to 2, and a burst makes its particles at once, so the emitter's count shows
    // them without any update.
    EXPECT_EQ(ParticleEmitter_Get(0, 2)->count, 2);
}

TEST_F(ParticleBuiltins, ParticlesCreateAddsAnEmitterAndCountsDrainingOnes)
{
    const double t = Number("part_type_create", {});
    Number("part_system_create", {});
    const RValue sys = Ref(REFTAG_PARTICLE_SYSTEM_INSTANCE, 0), type = Ref(REFTAG_PARTICLE_TYPE, int32_t(t));
    EXPECT_EQ(Call("part_particles_create", {sys, N(1), N(2), type, N(3)}), "");
    // The system had no emitter, so the call made one to hold its three particles.
    ASSERT_EQ(ParticleSystem_Get(0)->emitters.size(), 1u);
    // The only emitter disabled: a second one is added.
    Call("part_emitter_enable", {sys, Ref(REFTAG_PARTICLE_EMITTER, 0), N(0)});
    Call("part_particles_create_color", {sys, N(1), N(2), type, N(255), N(2)});
    ASSERT_EQ(ParticleSystem_Get(0)->emitters.size(), 2u);
    EXPECT_EQ(ParticleEmitter_Get(0, 1)->particles[0].colour, 255u);
    // A destroyed emitter's particles still count.
    Call("part_emitter_destroy_all", {sys});
    // 3 from the first call and 2 from the coloured one. The sum must stay 5 while no emitter
    // counts as live any more, so a system's particle count cannot be worked out from its live
    // emitters alone.
    EXPECT_EQ(Number("part_particles_count", {sys}), 5);
    EXPECT_EQ(ParticleEmitters_Live(), 0);
}

TEST_F(ParticleBuiltins, ParticleAddUndoesItsWorkAndNumbersAssets)
{
    // The type count before the call marks where its own types would start. The loop at the end of
    // this part looks from here on and expects each slot to be empty.
    const int32_t typesBefore = ParticleTypes_Count();
    // emitters[0] good, emitters[1] with shape 7: nothing is left behind.
    CScriptObject* root = Struct_New();
    // The value starts as a plain number and becomes an array with the first RValue_ArraySet.
    RValue list = RValue_Number(0);
    for (int j = 0; j < 2; ++j) {
        CScriptObject* em = Struct_New();
        CScriptObject* type = Struct_New();
        type->SetMemberReal("life_min", 10);
        // A struct under "parttype" asks particle_add to make a new type. Emitter 0 is complete,
        // so there is work to take back when the shape of emitter 1 is refused.
        em->SetMemberObject("parttype", type, 0);
        em->SetMemberReal("shape", j == 1 ? 7 : 1);
        RValue element;
        element.obj = em;
        element.flags = 0;
        element.kind = VALUE_OBJECT;
        RValue_ArraySet(&list, &element, nullptr, j);
    }
    root->SetMember("emitters", &list, 0);
    // The struct's member keeps the array, so the local hold on it is dropped before root is
    // handed to the call.
    ValueFree(&list);
    RValue arg;
    arg.obj = root;
    arg.flags = 0;
    arg.kind = VALUE_OBJECT;
    const std::string error = Call("particle_add", {arg});
    EXPECT_NE(error.find("particle_add emitters[1].shape invalid value (7) needs to be a valid particle emitter shape constant"),
              std::string::npos)
        << error;
    // The failed call leaves its slot in the asset table, but empty. That is why the next two
    // assets get 1 and 2 and not 0 and 1.
    EXPECT_EQ(ParticleSystemAssets_Count(), 1);
    EXPECT_EQ(ParticleSystemAsset_Get(0), nullptr);
    EXPECT_EQ(Number("particle_exists", {N(0)}), 0);
    for (int32_t i = 0; i < ParticleEmitterAssets_Count(); ++i) EXPECT_EQ(ParticleEmitterAsset_Get(i), nullptr);
    for (int32_t i = typesBefore; i < ParticleTypes_Count(); ++i) EXPECT_EQ(ParticleType_Get(i), nullptr);

    // Consecutive indices, the first the table's length; a deleted index is
    // never handed out again.
    RValue empty;
    empty.obj = Struct_New();
    empty.flags = 0;
    empty.kind = VALUE_OBJECT;
    RValue a, b;
    EXPECT_EQ(Call("particle_add", {empty}, &a), "");
    empty.obj = Struct_New();
    EXPECT_EQ(Call("particle_add", {empty}, &b), "");
    EXPECT_EQ(RValue_RefIndex(&a), 1);
    EXPECT_EQ(RValue_RefIndex(&b), 2);
    Call("particle_delete", {a});
    empty.obj = Struct_New();
    RValue c;
    Call("particle_add", {empty}, &c);
    // After index 1 is deleted the table is still three long, so the next asset gets 3. Asset
    // indices therefore differ from type indices, which are given out again.
    EXPECT_EQ(RValue_RefIndex(&c), 3);

    // The asset's info: no name, origin 0, old to new, the number 0 as its
    // emitters.
    RValue info;
    ASSERT_EQ(Call("particle_get_info", {c}, &info), "");
    ASSERT_EQ(info.Kind(), VALUE_OBJECT);
    EXPECT_EQ(RValue_StringText(info.obj->FindMember("name")), std::string(""));
    EXPECT_EQ(info.obj->FindMember("oldtonew")->real, 1);
    EXPECT_EQ(info.obj->FindMember("emitters")->Kind(), VALUE_NUMBER);
    EXPECT_EQ(info.obj->FindMember("emitters")->real, 0);
    // The angle belongs to a system instance. An asset's info leaves the member out altogether
    // rather than reporting 0.
    EXPECT_EQ(info.obj->FindMember("angle"), nullptr);
    ValueFree(&info);
}


// Wraps the struct without adding a reference, so the value stands for the caller's own hold.
// Passing it to Call gives the struct away.
RValue InfoObj(CScriptObject* o)
{
    RValue v;
    v.obj = o;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

// A struct's member, or null.
const RValue* InfoMember(const RValue& v, const char* key) { return v.Kind() == VALUE_OBJECT && v.obj ? v.obj->FindMember(key) : nullptr; }
// Lets lookups be nested: a missing member gives null, and the next lookup passes the null on, so
// a whole path can be tested with one check at the end.
const RValue* InfoMember(const RValue* v, const char* key) { return v ? InfoMember(*v, key) : nullptr; }
// Element j of the "emitters" array.
const RValue& InfoEmitter(const RValue& info, int j)
{
    // Static because the function returns a reference, which must outlive the call when there is
    // no such element.
    static const RValue none = RValue_Undefined();
    const RValue* list = InfoMember(info, "emitters");
    // The kind is checked first because "emitters" is the number 0, not an empty array, when there
    // are none.
    if (!list || list->Kind() != VALUE_ARRAY || !list->arr || j >= list->arr->length) return none;
    // The reference points into info's own array and is good until info is freed.
    return list->arr->elements[j];
}
std::string InfoText(const RValue* v) { return v && v->Kind() == VALUE_STRING ? RValue_StringText(v) : "<none>"; }

TEST_F(ParticleBuiltins, SameTypeStepSpawnCompactsBeforeItRaises)
{
    // d dies at its first step into one k; s step-spawns its own type.
    const int32_t d = int32_t(Number("part_type_create", {})), k = int32_t(Number("part_type_create", {})),
                  st = int32_t(Number("part_type_create", {}));
    const RValue D = Ref(REFTAG_PARTICLE_TYPE, d), K = Ref(REFTAG_PARTICLE_TYPE, k), S = Ref(REFTAG_PARTICLE_TYPE, st);
    // A life of exactly 1 makes d expire in the first update, the same one in which s raises its
    // error.
    Call("part_type_life", {D, N(1), N(1)});
    Call("part_type_death", {D, N(1), K});
    // The setter accepts the type as its own step type; the refusal comes when an update tries to
    // spawn it.
    Call("part_type_step", {S, N(1), S});
    Number("part_system_create", {});
    const RValue sys = Ref(REFTAG_PARTICLE_SYSTEM_INSTANCE, 0);
    Call("part_particles_create", {sys, N(0), N(0), D, N(1)});
    Call("part_particles_create", {sys, N(0), N(0), S, N(1)});
    EXPECT_NE(Call("part_system_update", {sys}).find("Error: a particle cannot spawn another of the same type"), std::string::npos);
    // d is gone already: s and the k it died into remain.
    EXPECT_EQ(Number("part_particles_count", {sys}), 2);
    // A step number of 0 stops s from spawning, so the second update can run to its end. Had d
    // been left in the list marked dead, it would die again and leave another k, and the count
    // would be 3.
    Call("part_type_step", {S, N(0), S});
    EXPECT_EQ(Call("part_system_update", {sys}), "");
    EXPECT_EQ(Number("part_particles_count", {sys}), 2) << "a particle marked dead died a second time";
}

TEST_F(ParticleBuiltins, InfoStructsOfSystemsAndAssets)
{
    const int32_t shared = int32_t(Number("part_type_create", {}));
    Call("part_type_life", {Ref(REFTAG_PARTICLE_TYPE, shared), N(7), N(9)});
    // emitters [e0, e1]: e0 streams 1 of the shared type, e1 streams 0 of a
    // type of its own.
    CScriptObject* root = Struct_New();
    RValue list = RValue_Number(0);
    CScriptObject* e0 = Struct_New();
    e0->SetMemberString("name", "first");
    e0->SetMemberReal("number", 1);
    const RValue sharedRef = Ref(REFTAG_PARTICLE_TYPE, shared);
    // A reference shares a type that already exists, while the struct given for e1 makes a type
    // that belongs to the asset. The deletions at the end depend on this difference.
    e0->SetMember("parttype", &sharedRef, 0);
    CScriptObject* e1 = Struct_New();
    e1->SetMemberString("name", "second");
    e1->SetMemberReal("number", 0);
    CScriptObject* own = Struct_New();
    own->SetMemberReal("life_min", 10);
    own->SetMemberReal("life_max", 40);
    e1->SetMemberObject("parttype", own, 0);
    for (int j = 0; j < 2; ++j) {
        const RValue element = InfoObj(j == 0 ? e0 : e1);
        RValue_ArraySet(&list, &element, nullptr, j);
    }
    root->SetMember("emitters", &list, 0);
    ValueFree(&list);
    // The fraction is dropped: both the asset and a system made from it report 12.
    root->SetMemberReal("xorigin", 12.7);
    RValue asset;
    ASSERT_EQ(Call("particle_add", {InfoObj(root)}, &asset), "");
    const int32_t a = RValue_RefIndex(&asset);
    EXPECT_EQ(RValue_RefTag(&asset), REFTAG_PARTICLE_SYSTEM_RESOURCE);

    RValue ofAsset, byIndex;
    ASSERT_EQ(Call("particle_get_info", {asset}, &ofAsset), "");
    ASSERT_EQ(Call("particle_get_info", {N(a)}, &byIndex), "");
    // The asset's own type: its lives 10 to 40, reported although e1
    // streams nothing.
    const RValue* ownType = InfoMember(InfoEmitter(ofAsset, 0), "parttype");
    ASSERT_NE(ownType, nullptr);
    ASSERT_EQ(ownType->Kind(), VALUE_OBJECT);
    // Saved as a number now, because ownType points into ofAsset, which is freed long before the
    // index is needed to check that the type is gone.
    const int32_t ownIndex = RValue_RefIndex(InfoMember(*ownType, "ind"));

    const int32_t ps = int32_t(Number("part_system_create", {asset}));
    const RValue sys = Ref(REFTAG_PARTICLE_SYSTEM_INSTANCE, ps);
    Call("part_system_angle", {sys, N(30)});
    EXPECT_EQ(ParticleSystem_Get(ps)->emitters[0]->name, "second") << "e1 takes slot 0";
    RValue ofSystem, viaParticle;
    ASSERT_EQ(Call("part_system_get_info", {sys}, &ofSystem), "");
    // Given a system reference, particle_get_info answers with the system's info. The angle of 30
    // tells the two apart, since an asset has none.
    ASSERT_EQ(Call("particle_get_info", {sys}, &viaParticle), "");

    // The same emitter is reported in two ways. In the system, slot 0 streams 0 particles and so
    // has an undefined type; in the asset, it still shows its type with the lives 10 and 40.
    struct Case {
        const char* what;
        // Points into the info structs above, so these must not be freed until the loop has run.
        const RValue* value;
        double expected;   // a number, or NAN for "absent or undefined"
    } numbers[] = {
        {"asset xorigin", InfoMember(ofAsset, "xorigin"), 12},
        {"asset xdraw", InfoMember(ofAsset, "xdraw"), 0},
        {"asset oldtonew", InfoMember(ofAsset, "oldtonew"), 1},
        {"asset angle", InfoMember(ofAsset, "angle"), NAN},
        {"asset color", InfoMember(ofAsset, "color"), NAN},
        {"by index xorigin", InfoMember(byIndex, "xorigin"), 12},
        {"by index angle", InfoMember(byIndex, "angle"), NAN},
        {"own life_min", InfoMember(*ownType, "life_min"), 10},
        {"own life_max", InfoMember(*ownType, "life_max"), 40},
        {"own colour mode 2: color1", InfoMember(*ownType, "color1"), 0xFFFFFF},
        {"asset e1 ind", InfoMember(InfoEmitter(ofAsset, 1), "ind"), 1},
        {"asset e1 type", InfoMember(InfoMember(InfoEmitter(ofAsset, 1), "parttype"), "life_min"), 7},
        {"system xorigin", InfoMember(ofSystem, "xorigin"), 12},
        {"system angle", InfoMember(ofSystem, "angle"), 30},
        {"system color", InfoMember(ofSystem, "color"), 0xFFFFFF},
        {"system slot 0 streams nothing", InfoMember(InfoEmitter(ofSystem, 0), "parttype"), NAN},
        {"system slot 1 type", InfoMember(InfoMember(InfoEmitter(ofSystem, 1), "parttype"), "life_max"), 9},
        {"via particle_get_info angle", InfoMember(viaParticle, "angle"), 30},
    };
    for (const Case& c : numbers) {
        // NAN serves as a marker and has to be tested with isnan, since it is unequal even to
        // itself and EXPECT_EQ could not match it.
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(!c.value || c.value->Kind() == VALUE_UNDEFINED) << c.what;
            continue;
        }
        ASSERT_NE(c.value, nullptr) << c.what;
        const double got = c.value->Kind() == VALUE_REF ? RValue_RefIndex(c.value) : c.value->real;
        EXPECT_EQ(got, c.expected) << c.what;
    }
    EXPECT_EQ(InfoText(InfoMember(ofAsset, "name")), "");
    EXPECT_EQ(InfoText(InfoMember(InfoEmitter(ofAsset, 0), "name")), "second");
    EXPECT_EQ(InfoText(InfoMember(InfoEmitter(ofAsset, 1), "name")), "first");
    EXPECT_EQ(InfoText(InfoMember(InfoEmitter(ofSystem, 1), "name")), "first");
    EXPECT_EQ(RValue_RefTag(InfoMember(*ownType, "sprite")), REFTAG_SPRITE);
    // No sprite is the index -1, which reads as 0xFFFFFFFF once cast to 32 unsigned bits. The
    // member is still a sprite reference, not undefined.
    EXPECT_EQ(uint32_t(RValue_RefIndex(InfoMember(*ownType, "sprite"))), 0xFFFFFFFFu);
    for (RValue* v : {&ofAsset, &byIndex, &ofSystem, &viaParticle}) ValueFree(v);

    // The shared type destroyed: the system's emitter reports no type.
    Call("part_type_destroy", {sharedRef});
    ASSERT_EQ(Call("part_system_get_info", {sys}, &ofSystem), "");
    const RValue* gone = InfoMember(InfoEmitter(ofSystem, 1), "parttype");
    // Stricter than the table above: here the member must be present and undefined, not merely
    // absent.
    EXPECT_TRUE(gone && gone->Kind() == VALUE_UNDEFINED);
    ValueFree(&ofSystem);

    // Deleting the asset destroys the type it made and leaves a shared one.
    const int32_t kept = int32_t(Number("part_type_create", {}));
    CScriptObject* sharing = Struct_New();
    RValue one = RValue_Number(0);
    CScriptObject* e = Struct_New();
    const RValue keptRef = Ref(REFTAG_PARTICLE_TYPE, kept);
    e->SetMember("parttype", &keptRef, 0);
    const RValue element = InfoObj(e);
    RValue_ArraySet(&one, &element, nullptr, 0);
    sharing->SetMember("emitters", &one, 0);
    ValueFree(&one);
    RValue second;
    ASSERT_EQ(Call("particle_add", {InfoObj(sharing)}, &second), "");
    // An emitter struct without "parttype" gets type 0.
    CScriptObject* bare = Struct_New();
    RValue bareList = RValue_Number(0);
    const RValue bareElement = InfoObj(Struct_New());
    RValue_ArraySet(&bareList, &bareElement, nullptr, 0);
    bare->SetMember("emitters", &bareList, 0);
    ValueFree(&bareList);
    RValue third;
    ASSERT_EQ(Call("particle_add", {InfoObj(bare)}, &third), "");
    const ParticleSystemAsset* thirdAsset = ParticleSystemAsset_Get(RValue_RefIndex(&third));
    ASSERT_NE(thirdAsset, nullptr);
    // The system asset holds indices into the table of emitter assets, not the emitters
    // themselves, hence the second lookup.
    EXPECT_EQ(ParticleEmitterAsset_Get(thirdAsset->emitters[0])->parttype, 0);

    Call("particle_delete", {asset});
    Call("particle_delete", {second});
    struct Exists {
        const char* name;
        RValue arg;
        double expected;
    } exists[] = {
        {"part_type_exists", Ref(REFTAG_PARTICLE_TYPE, ownIndex), 0},
        {"part_type_exists", keptRef, 1},
        {"particle_exists", asset, 0},
        {"particle_exists", N(-1), 0},
        {"particle_exists", third, 1},
    };
    for (Exists& c : exists) EXPECT_EQ(Number(c.name, {c.arg}), c.expected) << c.name;

    // Refusals, with their texts and argument numbers.
    struct Refusal {
        const char* name;
        RValue arg;
        // A string rather than a literal, because the first text is put together with the index
        // the deleted asset had.
        std::string error;
    } refusals[] = {
        {"particle_get_info", asset, "particle_get_info argument 1 invalid reference to (particle_system_resource) - requested " +
                                         std::to_string(a)},
        {"part_system_get_info", Ref(REFTAG_PARTICLE_SYSTEM_INSTANCE, 77),
         "part_system_get_info argument 1 invalid reference to (particle_system_instance) - requested 77"},
        {"particle_delete", N(99), "particle_delete argument 1 invalid reference to (particle_system_resource) - requested 99"},
    };
    for (Refusal& c : refusals) {
        const std::string error = Call(c.name, {c.arg});
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
    ValueFree(&third);
}

TEST_F(ParticleBuiltins, ParticleAddRefusesOtherKindsWithTheirKeys)
{
    struct Case {
        const char* key;
        // The kinds are strict: an int64 or a bool does not pass for a number. Undefined is
        // refused as well, although leaving the key out altogether is accepted, as the empty
        // structs in the other tests show.
        RValue value;
        // True puts the key into a single emitter struct, so the message names it as
        // emitters[0].key; false puts it on the root struct.
        bool inEmitter;
        const char* error;
    } cases[] = {
        {"xorigin", RValue_Int64(3), false, "particle_add xorigin invalid type (int64) needs to be a number"},
        {"xorigin", RValue_Bool(true), false, "particle_add xorigin invalid type (bool) needs to be a number"},
        {"oldtonew", RValue_Undefined(), false, "particle_add oldtonew invalid type (undefined) needs to be a bool"},
        {"emitters", RValue_Number(2), false, "particle_add emitters invalid type (number) needs to be an array"},
        {"mode", RValue_Number(3), true, "particle_add emitters[0].mode invalid value (3) needs to be a valid particle emitter mode constant"},
        {"delay_unit", RValue_Number(2), true,
         "particle_add emitters[0].delay_unit invalid value (2) needs to be a valid time source unit constant"},
        {"name", RValue_Number(2), true, "particle_add emitters[0].name invalid type (number) needs to be a string"},
        {"parttype", Ref(REFTAG_PARTICLE_EMITTER, 0), true,
         "particle_add emitters[0].parttype invalid type (ref) needs to be a particle type ref"},
        {"parttype", RValue_Number(0), true,
         "particle_add emitters[0].parttype invalid type (number) needs to be a particle type ref or a struct"},
    };
    const int32_t assetsBefore = ParticleSystemAssets_Count();
    for (Case& c : cases) {
        CScriptObject* root = Struct_New();
        if (c.inEmitter) {
            CScriptObject* e = Struct_New();
            e->SetMember(c.key, &c.value, 0);
            RValue list = RValue_Number(0);
            const RValue element = InfoObj(e);
            RValue_ArraySet(&list, &element, nullptr, 0);
            root->SetMember("emitters", &list, 0);
            ValueFree(&list);
        } else {
            root->SetMember(c.key, &c.value, 0);
        }
        const std::string error = Call("particle_add", {InfoObj(root)});
        // The kind's name is the script's; the rest is fixed.
        const std::string expected = c.error;
        // The text between the first pair of brackets is left out of the comparison. For the int64
        // case, "particle_add xorigin invalid type " and " needs to be a number" must match
        // exactly, so nothing may stand before or after the message.
        const size_t open = expected.find('('), close = expected.find(')');
        EXPECT_EQ(error.substr(0, open), expected.substr(0, open)) << c.key;
        // If the error has no closing bracket, npos + 1 wraps round to 0 and the whole text is
        // compared, so the check fails instead of throwing.
        EXPECT_EQ(error.substr(error.find(')') + 1), expected.substr(close + 1)) << c.key << ": " << error;
    }
    // Each failed call kept its emptied slot.
    EXPECT_EQ(ParticleSystemAssets_Count(), assetsBefore + int32_t(std::size(cases)));
    for (int32_t i = assetsBefore; i < ParticleSystemAssets_Count(); ++i) EXPECT_EQ(ParticleSystemAsset_Get(i), nullptr);
    // The table was empty at the start and must still have no slots, so these refusals come before
    // an emitter asset takes one.
    EXPECT_EQ(ParticleEmitterAssets_Count(), 0);
}

TEST_F(ParticleBuiltins, TypeSettersWriteTheirFields)
{
    const int32_t t = int32_t(Number("part_type_create", {})), gone = int32_t(Number("part_type_create", {}));
    Call("part_type_destroy", {Ref(REFTAG_PARTICLE_TYPE, gone)});
    const RValue T = Ref(REFTAG_PARTICLE_TYPE, t);
    // The record is read directly to see what each setter wrote. No type is created after this, so
    // the pointer stays good for the whole test.
    ParticleType* type = ParticleType_Get(t);
    ASSERT_NE(type, nullptr);
    // Written straight into the record, since the built-in would check the sprite reference first,
    // as the end of this test shows.
    type->sprite = 4;
    Call("part_type_shape", {T, N(3)});
    EXPECT_EQ(type->sprite, -1) << "a shape takes the sprite's place";
    EXPECT_EQ(type->shape, 3);
    Call("part_type_alpha2", {T, N(1), N(0)});
    // Two values are spread over three: the middle one is their mean, (1 + 0) / 2 = 0.5, and the
    // second argument ends up in alpha3.
    EXPECT_EQ(std::vector<float>({type->alpha1, type->alpha2, type->alpha3}), std::vector<float>({1, 0.5f, 0}));
    Call("part_type_colour_rgb", {T, N(1), N(2), N(3), N(4), N(5), N(6)});
    EXPECT_EQ(type->colourMode, 3);
    Call("part_type_color1", {T, N(255)});
    EXPECT_EQ(type->colourMode, 0);
    // A single colour replaces the first entry and the mode. The other five keep what the rgb call
    // stored, so the mode decides which entries mean anything.
    EXPECT_EQ(std::vector<int32_t>(type->colour, type->colour + 6), std::vector<int32_t>({255, 2, 3, 4, 5, 6}));
    // Step and death types are stored unchecked, a destroyed one included.
    EXPECT_EQ(Call("part_type_death", {T, N(3), Ref(REFTAG_PARTICLE_TYPE, gone)}), "");
    EXPECT_EQ(std::vector<int32_t>({type->death_number, type->death_type}), std::vector<int32_t>({3, gone}));
    EXPECT_EQ(Call("part_type_step", {T, N(-2), N(-1)}), "");
    // A negative number and a plain -1 as the type are kept as given too.
    EXPECT_EQ(std::vector<int32_t>({type->step_number, type->step_type}), std::vector<int32_t>({-2, -1}));
    // A sprite reference to no sprite: the reference error of argument 2.
    const std::string error = Call("part_type_sprite", {T, Ref(REFTAG_SPRITE, 3), N(1), N(0), N(0)});
    // The text is cut off after "max is" because the number that follows depends on the sprite
    // table, which this test does not set up.
    EXPECT_NE(error.find("part_type_sprite argument 2 invalid reference to (sprite) - requested 3 max is"), std::string::npos) << error;
    // The refused call must not have written anything: the sprite is still the -1 left by
    // part_type_shape.
    EXPECT_EQ(type->sprite, -1);
}

} // namespace
} // namespace particle_builtins_test
