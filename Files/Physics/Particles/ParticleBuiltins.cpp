// The physics_particle_* built-ins: single particles, groups built from the
// pending definition and shape of the world, deletion by index, region and
// group, flags, joins, group queries, particle records copied into buffers
// and the system's settings. Positions and lengths are room pixels at the
// boundary (times the world's metres per pixel inside), angles degrees.
#include "Files/IO/Files.h"
#include "Files/Physics/PhysicsState.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"

#include <cmath>
#include <new>

// Every function written with this macro has the same five-parameter signature, so its name can go
// straight into the table at the end. The bodies cast unused parameters to void. Template
// functions such as GroupGet spell the same signature out by hand, because the macro has no room
// for template arguments.
#define PARTICLE_BUILTIN(name) static void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

namespace {

// This is only the text handed to Physics_AssertFailed. The range test itself is written out at
// each place that uses it, so changing this string changes no check.
const char* const kIndexCheck = "index<m_count && index>=0";

// The current world's simulation, or null after "<prefix> The current room
// does not have a physics world representation".
PhysicsSimulation* World(const char* prefix)
{
    // The world is looked up afresh on each call and nothing is cached. A null return means the
    // error has already been raised, so callers simply leave with whatever result they have set by
    // then.
    PhysicsWorld* w = Physics_CurrentWorld();
    if (!w) {
        Error_Raise("%s The current room does not have a physics world representation", prefix);
        return nullptr;
    }
    return w->simulation;
}

// Multiply by this to go from pixels to metres, and by its inverse to go back. With 0.1 metres per
// pixel, 32 pixels become 3.2 metres.
float Scale(const PhysicsSimulation* sim) { return sim->settings->pixelsToMetres; }

// Splits a colour number whose lowest byte is red, then green, then blue. 0x0000FF is therefore
// pure red.
ParticleColour Colour(int32_t colour, float alpha)
{
    ParticleColour c;
    c.r = uint8_t(colour);
    c.g = uint8_t(colour >> 8);
    c.b = uint8_t(colour >> 16);
    const float a = alpha * 255.0f;
    // Converting a float outside the int32 range, or a NaN, to an integer is undefined in C++, so
    // those give alpha 0. Other values are truncated and then wrapped to a byte rather than
    // clamped: 0.5 gives 127, 1.0 gives 255, and 2.0 gives 510, which wraps to 254.
    c.a = std::isfinite(a) && std::fabs(a) < 2147483647.0f ? uint8_t(int32_t(a)) : 0;
    return c;
}

// A group's id is its index in the table. A negative id, an id past the end and a freed slot all
// come back as null, so callers need only the one test.
ParticleGroup* GroupOf(const PhysicsSimulation* sim, int32_t id)
{
    if (id < 0 || id >= int32_t(sim->particleGroups.size())) return nullptr;
    return sim->particleGroups[size_t(id)];
}

// The slot for a new group: the first free one, or the first of the slots a
// growth from n to (3n + 3) / 2 adds.
int32_t AddGroupSlot(PhysicsSimulation* sim)
{
    // Slots are reused, so the id of a group that has gone may later name a different one.
    auto& table = sim->particleGroups;
    for (size_t i = 0; i < table.size(); ++i)
        if (!table[i]) return int32_t(i);
    // Starting from an empty table the sizes run 1, 3, 6, 10. The sum is done in 64 bits so that
    // it cannot overflow before it is compared with the largest id an int32 can hold.
    const uint64_t n = table.size(), grown = (n * 3 + 3) / 2;
    if (grown > uint64_t(INT32_MAX)) {
        Error_OutOfMemory(grown * sizeof(ParticleGroup*));
        return -1;
    }
    try {
        // If the allocation throws, resize leaves the table as it was, so existing ids stay valid.
        table.resize(size_t(grown), nullptr);
    } catch (const std::bad_alloc&) {
        Error_OutOfMemory(grown * sizeof(ParticleGroup*));
        return -1;
    }
    // The old size is the index of the first slot just added, and it is null like the rest of the
    // new ones.
    return int32_t(n);
}

// A group the system ended by itself: its slot is free at once.
void GroupEnded(ParticleGroup* g, void* user)
{
    // The pointer is the simulation that PhysicsParticles_Step passes along with this callback.
    auto* sim = static_cast<PhysicsSimulation*>(user);
    // The slot is cleared only while it still points at this very group. A group already deleted
    // by id has slot -1, and a slot that has since been given to another group must keep its new
    // owner.
    if (g->slot >= 0 && g->slot < int32_t(sim->particleGroups.size()) && sim->particleGroups[size_t(g->slot)] == g)
        sim->particleGroups[size_t(g->slot)] = nullptr;
    g->slot = -1;
}

bool Finite2(float a, float b) { return std::isfinite(a) && std::isfinite(b); }

// The records of particles first .. last - 1 at the buffer's position, which
// is put back afterwards.
void GetParticleData(const PhysicsSimulation* sim, CBuffer* buffer, uint32_t mask, int32_t first, int32_t last)
{
    const ParticleSystem& ps = *sim->particles;
    // The range is half open and must lie wholly inside the system, otherwise nothing is written.
    // With no particles at all, first = 0 already fails the test against Count().
    if (first < 0 || first >= ps.Count() || last < first || last > ps.Count()) return;
    const float inverse = 1.0f / Scale(sim);
    const int saved = buffer->Position();
    // Values travel to the buffer as doubles, which hold any 32-bit integer exactly, so flags and
    // colours lose no bits on the way.
    auto put = [&](int type, double value) {
        const RValue v = RValue_Number(value);
        buffer->Write(type, &v);
    };
    for (int32_t i = first; i < last; ++i) {
        const size_t k = size_t(i);
        // Each mask bit adds its fields in this fixed order, and a reader has to use the same mask
        // to find them. Mask 3 gives three values per particle: flags, x, y. Mask 31 gives seven:
        // flags, x, y, x velocity, y velocity, colour, category.
        if (mask & 1) put(BUFFER_U32, ps.flags[k]);
        if (mask & 2) {
            put(BUFFER_F32, ps.position[k].x * inverse);
            put(BUFFER_F32, ps.position[k].y * inverse);
        }
        if (mask & 4) {
            put(BUFFER_F32, ps.velocity[k].x * inverse);
            put(BUFFER_F32, ps.velocity[k].y * inverse);
        }
        if (mask & 8) {
            const ParticleColour& c = ps.colour[k];
            // Here alpha is the top byte and blue the lowest, the reverse red and blue order from
            // what Colour() takes in. Opaque red is written as 0xFFFF0000. The casts to uint32_t
            // keep the shift by 24 out of the sign bit.
            put(BUFFER_U32, double(uint32_t(c.a) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b));
        }
        // The category is written signed, so a negative category given at creation reads back
        // negative.
        if (mask & 16) put(BUFFER_S32, double(int32_t(ps.userData[k])));
    }
    buffer->Seek(BUFFER_SEEK_START, saved);
}

// The buffer argument, or null after "Illegal Buffer Index".
CBuffer* BufferArg(const RValue* args, int index)
{
    const int32_t id = Arg_GetRefIndex(args, index, REFTAG_BUFFER);
    CBuffer* b = Buffer_Get(id);
    if (!b) Error_Raise("Illegal Buffer Index %d", id);
    return b;
}

// ---- Particles ------------------------------------------------------------------------------

PARTICLE_BUILTIN(F_Create)
{
    (void)self; (void)other; (void)argc;
    // -1 stays as the answer when there is no world, when the position or velocity is not finite,
    // or when memory runs out. A locked system answers 0 instead.
    result = RValue_Number(-1);
    const uint32_t flags = Arg_GetUInt32(args, 0);
    const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2), xv = Arg_GetFloat(args, 3), yv = Arg_GetFloat(args, 4);
    const int32_t colour = Arg_GetInt32(args, 5);
    const float alpha = Arg_GetFloat(args, 6);
    const int32_t category = Arg_GetInt32(args, 7);
    PhysicsSimulation* sim = World("physics_particle_create()");
    if (!sim) return;
    if (sim->particles->Locked()) {
        result = RValue_Number(0);
        return;
    }
    const float s = Scale(sim);
    ParticleDef def;
    def.flags = flags;
    def.position = b2Vec2(x * s, y * s);
    def.velocity = b2Vec2(xv * s, yv * s);
    // The test is made on the scaled values, so it also catches a pixel value that overflows in
    // the multiplication. A NaN or infinity must not get into the particle arrays.
    if (!Physics_Finite(def.position) || !Physics_Finite(def.velocity)) {
        Physics_AssertFailed("def.position.IsValid() && def.velocity.IsValid()");
        return;
    }
    def.colour = Colour(colour, alpha);
    def.userData = category;
    try {
        result = RValue_Number(sim->particles->CreateParticle(def));
    } catch (const std::bad_alloc&) {
        Error_OutOfMemory(uint64_t(sim->particles->Count()) * 2 * 48);
    }
}

// A locked system is left alone before the index is even looked at, so a bad index is reported
// only when the system is unlocked.
PARTICLE_BUILTIN(F_Delete)
{
    (void)result; (void)self; (void)other; (void)argc;
    const int32_t index = Arg_GetInt32(args, 0);
    PhysicsSimulation* sim = World("physics_particle_delete()");
    if (!sim || sim->particles->Locked()) return;
    if (index < 0 || index >= sim->particles->Count()) {
        Physics_AssertFailed(kIndexCheck);
        return;
    }
    sim->particles->Destroy(index);
}

// The circle is described around its own origin and the transform carries it to its place in the
// room, with no rotation.
PARTICLE_BUILTIN(F_DeleteCircle)
{
    (void)result; (void)self; (void)other; (void)argc;
    const float x = Arg_GetFloat(args, 0), y = Arg_GetFloat(args, 1), radius = Arg_GetFloat(args, 2);
    PhysicsSimulation* sim = World("physics_particle_delete_region_circle()");
    if (!sim || sim->particles->Locked()) return;
    const float s = Scale(sim);
    ParticleShape shape;
    shape.circle = true;
    shape.radius = radius * s;
    b2Transform xf(b2Vec2(x * s, y * s), b2Rot(0));
    sim->particles->DestroyInShape(shape, xf);
}

// Takes half sizes, in metres. Box(2, 1) has corners (-2,-1), (2,-1), (2,1), (-2,1), which is 4
// wide and 2 high. The boxed mark makes F_GroupAddPoint refuse extra corners and lets F_GroupEnd
// skip the hull.
ParticleShape Box(float w, float h)
{
    ParticleShape shape;
    shape.boxed = true;
    shape.vertices = {b2Vec2(-w, -h), b2Vec2(w, -h), b2Vec2(w, h), b2Vec2(-w, h)};
    return shape;
}

// The point given is the centre of the region, and the sizes reach that far to either side of it.
PARTICLE_BUILTIN(F_DeleteBox)
{
    (void)result; (void)self; (void)other; (void)argc;
    const float x = Arg_GetFloat(args, 0), y = Arg_GetFloat(args, 1), hw = Arg_GetFloat(args, 2), hh = Arg_GetFloat(args, 3);
    PhysicsSimulation* sim = World("physics_particle_delete_region_box()");
    if (!sim || sim->particles->Locked()) return;
    const float s = Scale(sim);
    b2Transform xf(b2Vec2(x * s, y * s), b2Rot(0));
    sim->particles->DestroyInShape(Box(hw * s, hh * s), xf);
}

PARTICLE_BUILTIN(F_DeletePoly)
{
    (void)result; (void)self; (void)other; (void)argc;
    const RValue* v = &args[0];
    // The list may be given as a typed reference or as a plain number; both end up as an index
    // into the table of lists.
    const int id = v->Kind() == VALUE_REF ? RValue_RefIndex(v) : RValue_ToInt32(v);
    PhysicsSimulation* sim = World("physics_particle_delete_region_poly()");
    if (!sim) return;
    CDsList* list = g_Ds.lists.Get(id);
    if (!list) {
        Error_Raise("Data structure with index does not exist.");
        return;
    }
    // An empty list is not an error; it just deletes nothing.
    if (list->count == 0 || sim->particles->Locked()) return;
    const float s = Scale(sim);
    std::vector<b2Vec2> points;
    // The list holds x and y in turn. Testing i + 1 drops an unpaired last value, so five values
    // give two points. Points after the 32nd are ignored.
    for (int32_t i = 0; i + 1 < list->count && points.size() < 32; i += 2)
        points.push_back(b2Vec2(float(list->values[i].real) * s, float(list->values[i + 1].real) * s));
    const char* failure = nullptr;
    ParticleShape shape;
    shape.vertices = PhysicsShapes_Hull(points, &failure);
    if (shape.vertices.empty()) return;   // no area: nothing is inside
    // The points are already in room position, so the transform has no offset, unlike those for
    // the circle and the box.
    sim->particles->DestroyInShape(shape, b2Transform(b2Vec2(0, 0), b2Rot(0)));
}

// The new flags replace the old ones outright; to add one flag, the script has to pass the
// existing flags as well. An index out of range is ignored without a message.
PARTICLE_BUILTIN(F_SetFlags)
{
    (void)result; (void)self; (void)other; (void)argc;
    const int32_t index = Arg_GetInt32(args, 0);
    const uint32_t flags = Arg_GetUInt32(args, 1);
    PhysicsSimulation* sim = World("physics_particle_group_delete()");
    if (!sim) return;
    if (index >= 0 && index < sim->particles->Count()) sim->particles->flags[size_t(index)] = flags;
}

PARTICLE_BUILTIN(F_SetCategoryFlags)
{
    (void)result; (void)self; (void)other; (void)argc;
    const int32_t category = Arg_GetInt32(args, 0);
    const uint32_t flags = Arg_GetUInt32(args, 1);
    PhysicsSimulation* sim = World("physics_particle_group_delete()");
    if (!sim) return;
    ParticleSystem& ps = *sim->particles;
    // Category 0 stands for every particle, so particles created with category 0 cannot be picked
    // out on their own. Passing 3 changes just those whose category is 3.
    for (int32_t i = 0; i < ps.Count(); ++i)
        if (category == 0 || int32_t(ps.userData[size_t(i)]) == category) ps.flags[size_t(i)] = flags;
}

// This sets the flags of the group itself; the flags of its particles are not touched.
PARTICLE_BUILTIN(F_SetGroupFlags)
{
    (void)result; (void)self; (void)other; (void)argc;
    const int32_t id = Arg_GetInt32(args, 0);
    const uint32_t flags = Arg_GetUInt32(args, 1);
    PhysicsSimulation* sim = World("physics_particle_group_delete()");
    if (!sim) return;
    if (ParticleGroup* g = GroupOf(sim, id)) g->groupFlags = flags;
}

// An unknown id answers 0, which a script cannot tell from a group that has no flags set.
PARTICLE_BUILTIN(F_GetGroupFlags)
{
    (void)self; (void)other; (void)argc;
    const int32_t id = Arg_GetInt32(args, 0);
    result = RValue_Number(0);
    PhysicsSimulation* sim = World("physics_particle_create()");
    if (!sim) return;
    if (ParticleGroup* g = GroupOf(sim, id)) result = RValue_Number(g->groupFlags);
}

// ---- Building groups ------------------------------------------------------------------------

PARTICLE_BUILTIN(F_GroupBegin)
{
    (void)result; (void)self; (void)other; (void)argc;
    const uint32_t flags = Arg_GetUInt32(args, 0), groupFlags = Arg_GetUInt32(args, 1);
    const float x = Arg_GetFloat(args, 2), y = Arg_GetFloat(args, 3), angle = Arg_GetFloat(args, 4);
    const float xv = Arg_GetFloat(args, 5), yv = Arg_GetFloat(args, 6), spin = Arg_GetFloat(args, 7);
    const int32_t colour = Arg_GetInt32(args, 8);
    const float alpha = Arg_GetFloat(args, 9), strength = Arg_GetFloat(args, 10);
    const int32_t category = Arg_GetInt32(args, 11);
    PhysicsSimulation* sim = World("physics_particle_group_begin()");
    if (!sim) return;
    const float s = Scale(sim);
    // The definition belongs to the simulation and keeps its values until the next begin. The
    // pending shape is stored separately and is not reset here. Nothing is checked yet; F_GroupEnd
    // tests the numbers before it uses them.
    ParticleGroupDef& d = sim->groupDef;
    d.flags = flags;
    d.groupFlags = groupFlags;
    d.position = b2Vec2(x * s, y * s);
    // The angle changes sign as well as unit on its way in: 90 degrees becomes about -1.571
    // radians.
    d.angle = -angle * kPhysicsPi / 180.0f;
    d.linearVelocity = b2Vec2(xv * s, yv * s);
    d.angularVelocity = spin * kPhysicsPi / 180.0f;
    d.colour = Colour(colour, alpha);
    d.strength = strength;
    d.userData = category;
}

// The new shape replaces, and frees, any pending one, so the last shape call before the end is the
// one that counts. If the allocation fails the earlier shape stays in place.
void SetShape(PhysicsSimulation* sim, ParticleShape shape)
{
    try {
        sim->groupShape = std::make_unique<ParticleShape>(std::move(shape));
    } catch (const std::bad_alloc&) {
        Error_OutOfMemory(sizeof(ParticleShape));
    }
}

PARTICLE_BUILTIN(F_GroupCircle)
{
    (void)result; (void)self; (void)other; (void)argc;
    const float radius = Arg_GetFloat(args, 0);
    PhysicsSimulation* sim = World("physics_particle_group_circle()");
    if (!sim) return;
    ParticleShape shape;
    shape.circle = true;
    // The sign is dropped, so a radius of -10 makes the same circle as 10.
    shape.radius = std::fabs(radius * Scale(sim));
    SetShape(sim, std::move(shape));
}

PARTICLE_BUILTIN(F_GroupBox)
{
    (void)result; (void)self; (void)other; (void)argc;
    float hw = Arg_GetFloat(args, 0), hh = Arg_GetFloat(args, 1);
    PhysicsSimulation* sim = World("physics_particle_group_box()");
    if (!sim) return;
    // A half size of zero would give a box without area, so it becomes one pixel. Zero for both
    // gives a box of 2 by 2 pixels.
    if (hw == 0) hw = 1;
    if (hh == 0) hh = 1;
    SetShape(sim, Box(hw * Scale(sim), hh * Scale(sim)));
}

PARTICLE_BUILTIN(F_GroupPolygon)
{
    (void)result; (void)self; (void)other; (void)argc; (void)args;
    PhysicsSimulation* sim = World("physics_particle_group_polygon()");
    if (!sim) return;
    // An empty shape with neither circle nor boxed set is what marks a polygon in progress.
    // F_GroupAddPoint checks for exactly this state.
    SetShape(sim, ParticleShape{});
}

PARTICLE_BUILTIN(F_GroupAddPoint)
{
    (void)result; (void)self; (void)other; (void)argc;
    const float x = Arg_GetFloat(args, 0), y = Arg_GetFloat(args, 1);
    PhysicsSimulation* sim = World("physics_particle_group_add_point()");
    if (!sim) return;
    // The shape is null until one of the shape calls has been made, and points are then dropped
    // quietly.
    ParticleShape* shape = sim->groupShape.get();
    // Only a polygon begun by physics_particle_group_polygon takes points
    // (a box's corners are its own), at most 32.
    if (!shape || shape->circle || shape->boxed || shape->vertices.size() >= 32) return;
    // Points are stored in metres as they arrive and in the order given; the hull is worked out
    // only at the end.
    shape->vertices.push_back(b2Vec2(x * Scale(sim), y * Scale(sim)));
}

PARTICLE_BUILTIN(F_GroupEnd)
{
    (void)self; (void)other; (void)argc; (void)args;
    result = RValue_Number(-1);
    PhysicsSimulation* sim = World("physics_particle_group_end()");
    if (!sim) return;
    // Works on a copy, so the hull does not overwrite the points collected so far. The definition
    // and the shape both stay pending, and a second end without a new begin uses them again.
    ParticleShape shape = sim->groupShape ? *sim->groupShape : ParticleShape{};
    if (!shape.circle && !shape.boxed) {
        const char* failure = nullptr;
        // Circles and boxes are complete already. A polygon is replaced by its hull, so points
        // inside the outline have no effect on the result.
        shape.vertices = PhysicsShapes_Hull(shape.vertices, &failure);
        if (shape.vertices.empty()) {
            DebugConsole.Output("physics_particle_group_end() the group's polygon has no area: no group made\n");
            return;
        }
    }
    if (sim->particles->Locked()) return;
    const ParticleGroupDef& d = sim->groupDef;
    // These values come from script arguments and were stored unchecked by F_GroupBegin. This is
    // the last point at which a NaN or infinity can be kept out of the simulation.
    if (!Physics_Finite(d.position) || !std::isfinite(d.angle) || !Physics_Finite(d.linearVelocity) ||
        !std::isfinite(d.angularVelocity)) {
        Physics_AssertFailed("groupDef.position.IsValid() && b2IsValid(groupDef.angle)");
        return;
    }
    ParticleGroup* g = nullptr;
    try {
        g = sim->particles->CreateGroup(sim->groupDef, shape);
    } catch (const std::bad_alloc&) {
        Error_OutOfMemory(uint64_t(1) << 22);
        return;
    }
    const int32_t slot = AddGroupSlot(sim);
    if (slot < 0) return;
    // The table and the group point at each other from here on: particleGroups[g->slot] == g.
    // GroupEnded relies on this pairing to free the right slot, so both lines must stay together.
    sim->particleGroups[size_t(slot)] = g;
    g->slot = slot;
    result = RValue_Number(slot);
}

PARTICLE_BUILTIN(F_GroupJoin)
{
    (void)result; (void)self; (void)other; (void)argc;
    const int32_t a = Arg_GetInt32(args, 0), b = Arg_GetInt32(args, 1);
    PhysicsSimulation* sim = World("physics_particle_group_join()");
    if (!sim) return;
    ParticleGroup* ga = GroupOf(sim, a);
    ParticleGroup* gb = GroupOf(sim, b);
    // Joining a group to itself has to be refused, because clearing slot b would then take away
    // the id of the group that is meant to survive.
    if (!ga || !gb || ga == gb || sim->particles->Locked()) return;
    // The id b ends with the join, while a goes on naming the combined group. The slot is cleared
    // before the call so that no id leads to gb once it has been merged.
    sim->particleGroups[size_t(b)] = nullptr;
    sim->particles->JoinGroups(ga, gb);
}

PARTICLE_BUILTIN(F_GroupDelete)
{
    (void)result; (void)self; (void)other; (void)argc;
    const int32_t id = Arg_GetInt32(args, 0);
    PhysicsSimulation* sim = World("physics_particle_group_delete()");
    if (sim) PhysicsWorld_DeleteParticleGroup(sim, id);
}

// ---- Counts and data ------------------------------------------------------------------------

PARTICLE_BUILTIN(F_Count)
{
    (void)self; (void)other; (void)argc; (void)args;
    PhysicsSimulation* sim = World("physics_particle_count()");
    // Without a world the answer is 0, after the error has been raised.
    result = RValue_Number(sim ? sim->particles->Count() : 0);
}

PARTICLE_BUILTIN(F_GetData)
{
    (void)self; (void)other; (void)argc;
    result = RValue_Number(-1);
    PhysicsSimulation* sim = World("physics_particle_data()");
    if (!sim) return;
    CBuffer* buffer = BufferArg(args, 0);
    if (!buffer) return;
    GetParticleData(sim, buffer, Arg_GetUInt32(args, 1), 0, sim->particles->Count());
}

PARTICLE_BUILTIN(F_GetDataParticle)
{
    (void)self; (void)other; (void)argc;
    result = RValue_Number(-1);
    PhysicsSimulation* sim = World("physics_particle_get_data_particle()");
    if (!sim) return;
    CBuffer* buffer = BufferArg(args, 1);
    if (!buffer) return;
    const int32_t index = Arg_GetInt32(args, 0);
    const uint32_t mask = Arg_GetUInt32(args, 2);
    // The guard keeps index + 1 from overflowing. Other bad indices, negative ones included, are
    // turned away by the range test in GetParticleData.
    if (index < INT32_MAX) GetParticleData(sim, buffer, mask, index, index + 1);
}

PARTICLE_BUILTIN(F_GroupCount)
{
    (void)self; (void)other; (void)argc;
    const int32_t id = Arg_GetInt32(args, 0);
    result = RValue_Number(0);
    PhysicsSimulation* sim = World("physics_particle_group_count()");
    if (!sim) return;
    // A group's particles lie side by side from first up to, but not including, last, so first =
    // 10 and last = 14 means four particles.
    if (const ParticleGroup* g = GroupOf(sim, id)) result = RValue_Number(g->last - g->first);
}

PARTICLE_BUILTIN(F_GroupGetData)
{
    (void)self; (void)other; (void)argc;
    result = RValue_Number(-1);
    PhysicsSimulation* sim = World("physics_particle_group_get_data()");
    if (!sim) return;
    CBuffer* buffer = BufferArg(args, 1);
    if (!buffer) return;
    const int32_t id = Arg_GetInt32(args, 0);
    const uint32_t mask = Arg_GetUInt32(args, 2);
    if (const ParticleGroup* g = GroupOf(sim, id)) GetParticleData(sim, buffer, mask, g->first, g->last);
}

// The order matters in two ways: the value indexes kQueryPrefix, and GroupGet compares it with Q_X
// to decide whether the group must be refreshed. A new query has to be placed with both in mind.
enum GroupQuery { Q_MASS, Q_INERTIA, Q_CENTRE_X, Q_CENTRE_Y, Q_VEL_X, Q_VEL_Y, Q_ANG_VEL, Q_X, Q_Y, Q_ANGLE };
constexpr const char* kQueryPrefix[] = {
    "physics_particle_group_get_mass()",    "physics_particle_group_get_inertia()", "physics_particle_group_get_centre_x()",
    "physics_particle_group_get_centre_y()", "physics_particle_group_get_vel_x()",  "physics_particle_group_get_vel_y()",
    "physics_particle_group_get_x()",        "physics_particle_group_get_x()",      "physics_particle_group_get_y()",
    "physics_particle_group_get_angle()",
};

// Each query becomes its own function with the ordinary built-in signature, so the table can list
// them separately while they share one body. A missing world or group answers 0.
template <GroupQuery Q>
void GroupGet(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t id = Arg_GetInt32(args, 0);
    result = RValue_Number(0);
    PhysicsSimulation* sim = World(kQueryPrefix[Q]);
    if (!sim) return;
    ParticleGroup* g = GroupOf(sim, id);
    if (!g) return;
    const float inverse = 1.0f / Scale(sim);
    // Mass, inertia, centre and the velocities come before Q_X and are brought up to date from the
    // particles first. The position and angle are read straight from the group's transform and
    // need no refresh.
    if (Q < Q_X) g->Refresh(*sim->particles);
    double v = 0;
    switch (Q) {
    // Mass and inertia are handed out in the simulation's own units, while centres, positions and
    // linear velocities are turned back into pixels.
    case Q_MASS: v = g->mass; break;
    case Q_INERTIA: v = g->inertia; break;
    case Q_CENTRE_X: v = g->centre.x * inverse; break;
    case Q_CENTRE_Y: v = g->centre.y * inverse; break;
    case Q_VEL_X: v = g->linearVelocity.x * inverse; break;
    case Q_VEL_Y: v = g->linearVelocity.y * inverse; break;
    case Q_ANG_VEL: v = g->angularVelocity * 180.0f / kPhysicsPi; break;
    case Q_X: v = g->transform.p.x * inverse; break;
    case Q_Y: v = g->transform.p.y * inverse; break;
    // The rotation is kept as a sine and cosine, so the angle comes back between -180 and 180
    // degrees whatever number of turns was made. A sine of 1 with a cosine of 0 reads as 90.
    case Q_ANGLE: v = std::atan2(g->transform.q.s, g->transform.q.c) * 180.0f / kPhysicsPi; break;
    }
    result = RValue_Number(v);
}

// ---- Settings -------------------------------------------------------------------------------

enum Setting { S_MAX_COUNT, S_RADIUS, S_DENSITY, S_DAMPING, S_GRAVITY_SCALE };
// Indexed by Setting, so the entries must keep the order of that enum.
constexpr const char* kGetPrefix[] = {"physics_particle_max_count()", "physics_particle_radius()", "physics_particle_density()",
                                      "physics_particle_damping()", "physics_particle_gravity_scale()"};
constexpr const char* kSetPrefix[] = {"physics_particle_set_max_count()", "physics_particle_set_radius()",
                                      "physics_particle_set_radius()", "physics_particle_set_damping()",
                                      "physics_particle_set_gravity_scale()"};

template <Setting S>
void SettingGet(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Number(0);
    PhysicsSimulation* sim = World(kGetPrefix[S]);
    if (!sim) return;
    const ParticleSystem& ps = *sim->particles;
    switch (S) {
    case S_MAX_COUNT: result = RValue_Number(ps.maxCount); break;
    // The system stores a diameter in metres. A diameter of 0.4 at 0.1 metres per pixel reads as a
    // radius of 2 pixels.
    case S_RADIUS: result = RValue_Number(ps.diameter * 0.5f / Scale(sim)); break;
    case S_DENSITY: result = RValue_Number(ps.density); break;
    case S_DAMPING: result = RValue_Number(ps.damping); break;
    case S_GRAVITY_SCALE: result = RValue_Number(ps.gravityScale); break;
    }
}

template <Setting S>
void SettingSet(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    // The count is read as an integer, apart from the other settings, because a float cannot hold
    // every whole number above 16777216.
    if (S == S_MAX_COUNT) {
        const int32_t count = Arg_GetInt32(args, 0);
        if (PhysicsSimulation* sim = World(kSetPrefix[S])) sim->particles->maxCount = count;
        return;
    }
    const float value = Arg_GetFloat(args, 0);
    PhysicsSimulation* sim = World(kSetPrefix[S]);
    if (!sim) return;
    ParticleSystem& ps = *sim->particles;
    switch (S) {
    case S_RADIUS: {
        // A radius of no size (or none at all) would divide by zero.
        const float r = value * Scale(sim);
        // Twice the radius must be finite too, since the system works with the diameter: 2e38 fits
        // in a float but its double does not. A rejected value leaves the old radius in place
        // without a message.
        if (std::isfinite(r) && r > 0 && std::isfinite(2 * r)) ps.SetRadius(r);
        break;
    }
    case S_DENSITY:
        // Zero, negative and non-finite densities are ignored and the previous density stays.
        if (std::isfinite(value) && value > 0) ps.density = value;
        break;
    case S_DAMPING: ps.damping = value; break;
    case S_GRAVITY_SCALE: ps.gravityScale = value; break;
    default: break;
    }
}

} // namespace

// An unknown or already freed id does nothing, so deleting the same id twice is harmless as long
// as the slot has not been given to a new group.
void PhysicsWorld_DeleteParticleGroup(PhysicsSimulation* sim, int32_t id)
{
    ParticleGroup* g = GroupOf(sim, id);
    if (!g) return;
    ParticleSystem& ps = *sim->particles;
    if (!ps.Locked()) {
        // An empty group has first equal to last and no indices to check.
        if (g->first < g->last && (g->first < 0 || g->last > ps.Count())) Physics_AssertFailed(kIndexCheck);
        // The group is still written to below, so this call must leave the group object itself
        // alive.
        ps.DestroyGroupParticles(g);
    }
    // The id is given up even when the system is locked and the particles stay. With slot set to
    // -1, a later GroupEnded for this group leaves the table alone, even if the slot has a new
    // owner by then.
    sim->particleGroups[size_t(id)] = nullptr;
    g->slot = -1;
}

// Passes the simulation along as the callback's user pointer, which is how GroupEnded finds the
// table when a group ends during the step.
void PhysicsParticles_Step(PhysicsSimulation* sim, float h)
{
    sim->particles->Step(h, GroupEnded, sim);
}

// A const array at namespace scope is private to its file in C++ unless declared extern, which is
// why the word appears on a definition. The size is written out: an extra row fails to compile,
// but a missing one would leave an empty entry at the end, so change the number together with the
// rows.
extern const BuiltinFunction kPhysicsParticleRows[42] = {
    {"physics_particle_create", F_Create, 8},
    {"physics_particle_delete", F_Delete, 1},
    {"physics_particle_delete_region_circle", F_DeleteCircle, 3},
    {"physics_particle_delete_region_box", F_DeleteBox, 4},
    {"physics_particle_delete_region_poly", F_DeletePoly, 1},
    {"physics_particle_set_flags", F_SetFlags, 2},
    {"physics_particle_set_category_flags", F_SetCategoryFlags, 2},
    {"physics_particle_set_group_flags", F_SetGroupFlags, 2},
    {"physics_particle_get_group_flags", F_GetGroupFlags, 1},
    {"physics_particle_group_begin", F_GroupBegin, 12},
    {"physics_particle_group_circle", F_GroupCircle, 2},
    {"physics_particle_group_box", F_GroupBox, 3},
    {"physics_particle_group_polygon", F_GroupPolygon, 1},
    {"physics_particle_group_add_point", F_GroupAddPoint, 3},
    {"physics_particle_group_end", F_GroupEnd, 0},
    {"physics_particle_group_join", F_GroupJoin, 2},
    {"physics_particle_group_delete", F_GroupDelete, 1},
    {"physics_particle_count", F_Count, 0},
    {"physics_particle_get_data", F_GetData, 2},
    {"physics_particle_get_data_particle", Builtin_Padded<F_GetDataParticle, 3>, 2},
    {"physics_particle_group_count", F_GroupCount, 1},
    {"physics_particle_group_get_data", F_GroupGetData, 3},
    {"physics_particle_group_get_mass", GroupGet<Q_MASS>, 1},
    {"physics_particle_group_get_inertia", GroupGet<Q_INERTIA>, 1},
    {"physics_particle_group_get_centre_x", GroupGet<Q_CENTRE_X>, 1},
    {"physics_particle_group_get_centre_y", GroupGet<Q_CENTRE_Y>, 1},
    {"physics_particle_group_get_vel_x", GroupGet<Q_VEL_X>, 1},
    {"physics_particle_group_get_vel_y", GroupGet<Q_VEL_Y>, 1},
    {"physics_particle_group_get_ang_vel", GroupGet<Q_ANG_VEL>, 1},
    {"physics_particle_group_get_x", GroupGet<Q_X>, 1},
    {"physics_particle_group_get_y", GroupGet<Q_Y>, 1},
    {"physics_particle_group_get_angle", GroupGet<Q_ANGLE>, 1},
    {"physics_particle_get_max_count", SettingGet<S_MAX_COUNT>, 0},
    {"physics_particle_get_radius", SettingGet<S_RADIUS>, 0},
    {"physics_particle_get_density", SettingGet<S_DENSITY>, 0},
    {"physics_particle_get_damping", SettingGet<S_DAMPING>, 0},
    {"physics_particle_get_gravity_scale", SettingGet<S_GRAVITY_SCALE>, 0},
    {"physics_particle_set_max_count", SettingSet<S_MAX_COUNT>, 1},
    {"physics_particle_set_radius", SettingSet<S_RADIUS>, 1},
    {"physics_particle_set_density", SettingSet<S_DENSITY>, 1},
    {"physics_particle_set_damping", SettingSet<S_DAMPING>, 1},
    {"physics_particle_set_gravity_scale", SettingSet<S_GRAVITY_SCALE>, 1},
};
