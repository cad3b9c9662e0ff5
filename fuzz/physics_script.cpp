// The physics built-ins called by bytes (fuzz/PhysicsScriptCalls.h gives the
// form). Each input starts a small physics room in this process as the
// program starts it: three boxes, two balls, a static floor, a polygon and
// an instance without physics, with collision events between the bodies
// that read the contact variables and, as the input asks, destroy self,
// remove other's fixture or join self and other; four fixture templates
// (box, circle, chain, polygon) and four joints (revolute, prismatic,
// distance, gear) are made before the input runs. The input then steps the
// world and calls the physics_* built-ins, the phy_* variables, instance
// creation and destruction with numbers that include NaN, the infinities,
// 0, -1 and 1e30, ids of the input's joints and templates and of instances
// and objects, and raw floats and doubles. A crash, a sanitizer report, an
// escaping exception or a library assertion (which ends the process) is a
// finding.
#include "Files/Physics/Physics.h"
#include "Files/World/Instance.h"
#include "Files/World/Room.h"
#include "fuzz/CallBuiltin.h"
#include "fuzz/PhysicsScriptCalls.h"
#include "tests/Physics/PhysicsScriptText.h"
#include "tests/support/Assembler.h"
#include "tests/support/GameWriterAssembly.h"
#include "tests/support/GameWriterRooms.h"
#include "tests/support/SavedGameInProcess.h"
#include "tests/support/SpriteWriter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using physics_text::Call, physics_text::Drop, physics_text::Int, physics_text::Text, physics_text::Var;

enum { OBJ_BOX, OBJ_BALL, OBJ_FLOOR, OBJ_POLY, OBJ_PLAIN, OBJ_COUNT };

// The collision event: by global.mode, 1 destroys self, 2 removes other's
// first fixture, 3 joins self and other; then the contact variables are
// read (an index past the contact's points raises, which ends the event).
std::string EventCode()
{
    std::string code = ".code collide\n";
    code += KvlText_Unless("global.$mode$", "EQ", 1, "not1") + Drop(Call("instance_destroy", {})) + "not1:\n";
    code += KvlText_Unless("global.$mode$", "EQ", 2, "not2") +
            Drop(Call("physics_remove_fixture", {Var("other.$id$"), Int(0)})) + "not2:\n";
    code += KvlText_Unless("global.$mode$", "EQ", 3, "not3") +
            Drop(Call("physics_joint_distance_create", {Int(-1), Int(-2), Var("self.$x$"), Var("self.$y$"), Var("other.$x$"),
                                                        Var("other.$y$"), Int(0)})) +
            "not3:\n";
    code += Var("self.$phy_collision_points$") + KvlText_Op("pop.v.v", "local.$n$");
    for (int k : {0, 1, 5})
        for (const char* name : {"phy_collision_x", "phy_collision_y", "phy_col_normal_x", "phy_col_normal_y"})
            code += KvlText_Op("push.i.e", std::to_string(k)) + KvlText_Op("push.v", std::string("self.$") + name + "$[]") +
                    KvlText_Op("pop.v.v", "local.$v$");
    return code + KvlText_Op("exit.i");
}

std::vector<uint8_t> BuildGame()
{
    CGameWriter writer;
    SpriteWriter_Write(writer, {SpriteWriter_SolidBox("spr", 16, 8)});
    AssemblerOptions options = GameWriter_AssemblerOptions();
    const AssembledModule init = Assembler_Assemble(KvlText_ZeroGlobalInit("mode"), &options);
    const AssembledModule events = Assembler_Assemble(EventCode(), &options);
    if (!init.ok || !events.ok) std::abort();
    writer.AddGlobalInit(GameWriter_AddModule(writer, init, true));
    const int collide = GameWriter_AddModule(writer, events, false);
    CWorldWriter world;
    const char* names[OBJ_COUNT] = {"obj_box", "obj_ball", "obj_floor", "obj_poly", "obj_plain"};
    for (int i = 0; i < OBJ_COUNT; ++i) {
        WriterObject o;
        o.name = names[i];
        o.sprite = 0;
        o.usesPhysics = i != OBJ_PLAIN;
        o.density = i == OBJ_FLOOR ? 0.0f : 1.0f;
        o.restitution = i == OBJ_BALL ? 0.5f : 0.1f;
        if (i == OBJ_BALL) {
            o.shapeKind = 0;
            o.shape = {{0, 0}, {6, 0}};
        } else if (i == OBJ_FLOOR) {
            o.shape = {{-300, -8}, {300, -8}, {300, 8}, {-300, 8}};
        } else if (i == OBJ_POLY) {
            o.shapeKind = 2;
            o.shape = {{0, -10}, {10, -3}, {6, 9}, {-6, 9}, {-10, -3}};
        } else {
            o.shape = {{-8, -8}, {8, -8}, {8, 8}, {-8, 8}};
        }
        if (i != OBJ_PLAIN)
            for (int partner : {OBJ_BOX, OBJ_BALL, OBJ_FLOOR, OBJ_POLY})
                if (partner != i || i == OBJ_BOX) o.events.push_back({EVENT_COLLIDE, partner, collide});
        world.objects.push_back(o);
    }
    WriterRoom room = WriterRoom_Physics("r_fuzz", 14, 10, 0.1f);
    WriterRoom_Place(room, {{OBJ_BOX, 100, 300}, {OBJ_BOX, 130, 300}, {OBJ_BOX, 160, 280}, {OBJ_BALL, 200, 290},
                            {OBJ_BALL, 230, 250}, {OBJ_FLOOR, 300, 340}, {OBJ_POLY, 260, 300}, {OBJ_PLAIN, 50, 50}});
    world.rooms = {room};
    writer.header.roomOrder = {0};
    writer.header.lastInstanceId = 100100;
    world.WriteTo(writer);
    return writer.Build();
}

struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t u8()
    {
        if (!n) return 0;
        --n;
        return *p++;
    }
    uint64_t bytes(int count)
    {
        uint64_t v = 0;
        for (int i = 0; i < count; ++i) v |= uint64_t(u8()) << (8 * i);
        return v;
    }
};

// What the tags name in this input.
struct Ids {
    int32_t firstJoint = 0, firstFixture = 0;
};

RValue Argument(Reader& r, const Ids& ids)
{
    namespace tag = physics_script_tag;
    const uint8_t t = r.u8();
    if (t < 8) return RValue_Number(tag::kSpecial[t]);
    switch (t) {
    case tag::kNaN: return RValue_Number(std::numeric_limits<double>::quiet_NaN());
    case tag::kInfinity: return RValue_Number(std::numeric_limits<double>::infinity());
    case tag::kMinusInfinity: return RValue_Number(-std::numeric_limits<double>::infinity());
    case tag::kMinusZero: return RValue_Number(-0.0);
    case tag::kTiny: return RValue_Number(1e-30);
    case tag::kFloatMax: return RValue_Number(double(std::numeric_limits<float>::max()));
    case tag::kOther: return RValue_Number(-2);
    case tag::kIntOverflow: return RValue_Number(2147483648.0);
    default: break;
    }
    if (t < tag::kObject) return RValue_Number(100001 + (t - tag::kInstance) % 10);
    if (t < tag::kJoint) return RValue_Number((t - tag::kObject) % 6);
    if (t < tag::kFixture) return RValue_Number(ids.firstJoint + (t - tag::kJoint) % 8);
    if (t < tag::kSmall) return RValue_Number(ids.firstFixture + (t - tag::kFixture) % 8);
    if (t < tag::kFloat) return RValue_Number(int(t) - tag::kSmall - 4);
    if (t < tag::kDouble) {
        const uint32_t v = uint32_t(r.bytes(4));
        float f;
        std::memcpy(&f, &v, 4);
        return RValue_Number(double(f));
    }
    if (t < tag::kPixel) {
        const uint64_t v = r.bytes(8);
        double d;
        std::memcpy(&d, &v, 8);
        return RValue_Number(d);
    }
    return RValue_Number((t - tag::kPixel) * 10);
}

RValue Invoke(const char* name, std::vector<RValue> args, CInstance* self = nullptr)
{
    RValue result = Fuzz_CallBuiltin(name, int(args.size()), args.data(), self);
    for (RValue& a : args) ValueFree(&a);
    return result;
}

double NumberOf(RValue v)
{
    const double d = v.kind == VALUE_NUMBER ? v.real : -1;
    ValueFree(&v);
    return d;
}

const char* const kReadable[] = {
    "phy_rotation", "phy_position_x", "phy_position_y", "phy_angular_velocity", "phy_linear_velocity_x",
    "phy_linear_velocity_y", "phy_speed_x", "phy_speed_y", "phy_angular_damping", "phy_linear_damping", "phy_bullet",
    "phy_fixed_rotation", "phy_active", "phy_mass", "phy_inertia", "phy_com_x", "phy_com_y", "phy_speed", "phy_dynamic",
    "phy_kinematic", "phy_sleeping", "phy_position_xprevious", "phy_position_yprevious", "phy_collision_points",
};

// The templates and joints every input starts with.
Ids MakeStartingRecords(const std::vector<CInstance*>& instances)
{
    Ids ids;
    auto n = [](double v) { return RValue_Number(v); };
    const double box = NumberOf(Invoke("physics_fixture_create", {}));
    ids.firstFixture = int32_t(box);
    Invoke("physics_fixture_set_box_shape", {n(box), n(5), n(5)});
    Invoke("physics_fixture_set_density", {n(box), n(1)});
    const double circle = NumberOf(Invoke("physics_fixture_create", {}));
    Invoke("physics_fixture_set_circle_shape", {n(circle), n(4)});
    const double chain = NumberOf(Invoke("physics_fixture_create", {}));
    Invoke("physics_fixture_set_chain_shape", {n(chain), n(0)});
    for (int x : {-20, 0, 20}) Invoke("physics_fixture_add_point", {n(chain), n(x), n(x == 0 ? 10 : 0)});
    const double poly = NumberOf(Invoke("physics_fixture_create", {}));
    Invoke("physics_fixture_set_polygon_shape", {n(poly)});
    for (auto [x, y] : {std::pair{0, -6}, {6, 0}, {0, 6}, {-6, 0}}) Invoke("physics_fixture_add_point", {n(poly), n(x), n(y)});

    if (instances.size() < 5) std::abort();
    const double a = instances[0]->id, b = instances[1]->id, c = instances[2]->id, ball = instances[3]->id;
    ids.firstJoint = int32_t(NumberOf(Invoke("physics_joint_revolute_create",
                                             {n(a), n(b), n(115), n(300), n(-30), n(30), n(1), n(10), n(1), n(1), n(0)})));
    const double prismatic = NumberOf(Invoke("physics_joint_prismatic_create", {n(b), n(c), n(145), n(290), n(1), n(0), n(-10),
                                                                             n(10), n(1), n(5), n(1), n(1), n(0)}));
    Invoke("physics_joint_distance_create", {n(ball), n(a), n(200), n(290), n(100), n(300), n(1)});
    Invoke("physics_joint_gear_create", {n(b), n(c), n(ids.firstJoint), n(prismatic), n(1)});
    if (ids.firstJoint <= 0) std::abort();
    return ids;
}

void CallRow(const PhysicsScriptCall& row, Reader& r, const Ids& ids, CInstance* self)
{
    std::vector<RValue> args;
    for (int a = 0; a < row.argc; ++a) args.push_back(Argument(r, ids));
    if (std::strncmp(row.name, "phy_", 4) == 0) {
        Invoke("variable_instance_set", {RValue_Number(self->id), Fuzz_Text(row.name), args[0]}, self);
        return;
    }
    if (std::strcmp(row.name, "phy?") == 0) {
        for (const char* name : kReadable) {
            RValue v = Invoke("variable_instance_get", {RValue_Number(self->id), Fuzz_Text(name)}, self);
            ValueFree(&v);
        }
        return;
    }
    if (std::strcmp(row.name, "raycast_array") == 0) {
        // Targets: an array of the first two arguments; then all_hits and
        // max_fraction.
        RValue targets = Invoke("array_create", {RValue_Number(2), RValue_Number(0)});
        for (int k = 0; k < 2; ++k) {
            RValue copy;
            ValueInitCopy(&copy, &targets);
            Invoke("array_set", {copy, RValue_Number(k), args[size_t(k)]});
        }
        RValue hits = Invoke("physics_raycast", {args[2], args[3], RValue_Number(300), RValue_Number(600), targets, args[4], args[5]},
                             self);
        ValueFree(&hits);
        return;
    }
    if (std::strcmp(row.name, "particle_region_poly") == 0) {
        RValue list = Invoke("ds_list_create", {});
        for (const RValue& a : args) Invoke("ds_list_add", {list, a});
        RValue none = Invoke("physics_particle_delete_region_poly", {list}, self);
        ValueFree(&none);
        Invoke("ds_list_destroy", {list});
        return;
    }
    if (std::strcmp(row.name, "particle_data") == 0) {
        RValue buffer = Invoke("buffer_create", {RValue_Number(16), RValue_Number(1), args[3]});
        for (RValue r : {Invoke("physics_particle_get_data", {buffer, args[0]}, self),
                         Invoke("physics_particle_get_data_particle", {args[1], buffer, args[0]}, self),
                         Invoke("physics_particle_group_get_data", {args[2], buffer, args[0]}, self)})
            ValueFree(&r);
        Invoke("buffer_delete", {buffer});
        return;
    }
    RValue result = Invoke(row.name, args, self);
    // VANTOR_FUZZ_TRACE=1 lists the calls and their numeric results (for
    // reading a finding).
    static const bool trace = std::getenv("VANTOR_FUZZ_TRACE") != nullptr;
    if (trace) {
        std::fprintf(stderr, "call %s by %d:", row.name, self->id);
        for (const RValue& a : args) std::fprintf(stderr, " %g", a.kind == VALUE_NUMBER ? a.real : 0.0);
        std::fprintf(stderr, " -> %s %g\n", result.kind == VALUE_UNSET ? "raised" : "", result.kind == VALUE_NUMBER ? result.real : 0.0);
    }
    ValueFree(&result);
}

// Frames of the world. A script may ask for any number of steps a frame or
// iterations a step (and wait for them): past a thousand the frame is
// skipped here, as a hang is no finding.
void Step(int frames, int rate)
{
    for (int f = 0; f < frames && Room_Current; ++f) {
        PhysicsWorld* w = Room_Current->physicsWorld;
        if (!w || (rate > 0 && w->updateSpeed / rate > 1000) || w->iterations > 1000) continue;
        PhysicsWorld_Update(w, rate, false);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<uint8_t> built = BuildGame();
    // Loading patches the code's references in the image: every input
    // starts the game from a fresh copy.
    static std::vector<uint8_t> image;
    image = built;
    Reader r{data, size};
    try {
        if (SavedGame_StartInProcess(image) && Room_Current) {
            std::vector<CInstance*> instances;
            for (CInstance* i = Room_Current->activeFirst; i; i = i->roomNext) instances.push_back(i);
            const Ids ids = MakeStartingRecords(instances);
            for (int ops = 0; r.n && ops < 256 && Room_Current; ++ops) {
                const uint8_t op = r.u8();
                if (op < kStepOps) {
                    if (op == 15) Step(1, 0);
                    else Step(op % 4 + 1, op & 4 ? 30 : 60);
                    continue;
                }
                if (op == kModeOp) {
                    Invoke("variable_global_set", {Fuzz_Text("mode"), RValue_Number(r.u8() % 4)});
                    continue;
                }
                const PhysicsScriptCall& row = kPhysicsScriptCalls[(op - kCallOps) % kPhysicsScriptCallCount];
                // The caller: the n-th instance of the room as it is now.
                instances.clear();
                for (CInstance* i = Room_Current->activeFirst; i; i = i->roomNext) instances.push_back(i);
                if (instances.empty()) break;
                CInstance* self = instances[r.u8() % instances.size()];
                CallRow(row, r, ids, self);
            }
            Step(2, 60);
        }
    } catch (const QVKVLException&) {
    }
    SavedGame_StopInProcess();
    return 0;
}
