// Collision queries driven by bytes. A small game (fuzz/collision_queries.win:
// four objects in a parent chain, sprites with box, turned and precise masks,
// forty placed instances scaled, mirrored and turned, and a tilemap layer of
// mirrored, flipped and turned tiles) is started once as the program starts
// it. Each input is a run of calls: the collision, position, place and
// movement built-ins with numbers that include NaN, the infinities, 1e30 and
// huge snaps, aimed at all, objects, instance ids, the tilemap and arrays;
// or a change of the calling instance's scale, angle, frame, mask or
// position, or of the whole-pixel option. After each input the instances are
// put back as they were. A crash, a sanitizer report or an escaping
// exception is a finding.
#include "Files/World/Instance.h"
#include "Files/World/InstanceGeometry.h"
#include "Files/World/Room.h"
#include "fuzz/CallBuiltin.h"
#include "tests/support/SavedGameInProcess.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {
std::vector<uint8_t> s_image;
std::vector<CInstance*> s_instances;

struct Saved {
    float x, y, xs, ys, angle, image, speed, hspeed, vspeed, direction;
    int   mask;
};
std::vector<Saved> s_saved;
RValue s_tilemap, s_array;
int    s_list = -1;

RValue Call(const char* name, std::vector<RValue> args, CInstance* self = nullptr)
{
    return Fuzz_CallBuiltin(name, int(args.size()), args.data(), self);
}

void startGame()
{
    SavedGame_StartFileOrAbort(COLLISION_GAME_FILE, s_image);
    if (!Room_Current) {
        std::fprintf(stderr, "the fuzz game %s starts no room\n", COLLISION_GAME_FILE);
        std::abort();
    }
    for (CInstance* i = Room_Current->activeFirst; i; i = i->roomNext) {
        s_instances.push_back(i);
        s_saved.push_back({i->x, i->y, i->imageXScale, i->imageYScale, i->imageAngle, i->imageIndex, i->speed,
                           i->hspeed, i->vspeed, i->direction, i->maskIndex});
    }
    RValue name = RValue_Undefined();
    RValue_SetString(&name, "Tiles");
    RValue layer = Call("layer_get_id", {name});
    ValueFree(&name);
    s_tilemap = Call("layer_tilemap_get_id", {layer});
    s_array = Call("array_create", {RValue_Number(3), RValue_Number(-3)});
    // [the tilemap, object 1, instance 100003]
    Call("array_set", {s_array, RValue_Number(0), s_tilemap});
    Call("array_set", {s_array, RValue_Number(1), RValue_Number(1)});
    Call("array_set", {s_array, RValue_Number(2), RValue_Number(100003)});
    RValue list = Call("ds_list_create", {});
    s_list = int(list.real);
    if (s_instances.empty() || s_tilemap.Kind() != VALUE_REF || s_list < 0) {
        std::fprintf(stderr, "the fuzz game has no instances, tilemap or list\n");
        std::abort();
    }
}

// The whole-pixel option as this target last set it.
bool s_inclusive = false;

void PutBack()
{
    s_inclusive = false;
    InstanceGeometry_SetInclusiveBoxes(false);
    for (size_t n = 0; n < s_instances.size(); ++n) {
        CInstance* i = s_instances[n];
        const Saved& s = s_saved[n];
        Instance_SetPosition(i, s.x, s.y);
        Instance_SetImageXScale(i, s.xs);
        Instance_SetImageYScale(i, s.ys);
        Instance_SetImageAngle(i, s.angle);
        Instance_SetMask(i, s.mask);
        i->imageIndex = s.image;
        i->speed = s.speed;
        i->hspeed = s.hspeed;
        i->vspeed = s.vspeed;
        i->direction = s.direction;
    }
    RValue list = RValue_Number(s_list);
    Call("ds_list_clear", {list});
}

// An input is a run of steps: the calling instance (a byte), then an
// operation byte: below 0x80 a call of the table's row, its arguments
// following; from 0x80 a change of the caller, its value following.
// Reads the input a byte or a word at a time; past the end it reads zeros.
struct Reader {
    const uint8_t* data;
    size_t size, at = 0;
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    float Float()
    {
        uint32_t bits = 0;
        for (int k = 0; k < 4; ++k) bits = (bits << 8) | Byte();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
};

// A number of the kinds the tests hardly reach.
double Number(Reader& r)
{
    const uint8_t k = r.Byte();
    switch (k % 12) {
    case 0: return std::numeric_limits<double>::quiet_NaN();
    case 1: return std::numeric_limits<double>::infinity();
    case 2: return -std::numeric_limits<double>::infinity();
    case 3: return 1e30;
    case 4: return -1e30;
    case 5: return 0;
    case 6: return int8_t(r.Byte()) / 16.0;
    case 7: return r.Float();
    case 8: return double(int16_t(r.Byte() << 8 | r.Byte()));
    default: return double(r.Byte()) * 1.5 - 40;   // room coordinates
    }
}

// A collision target: all, an object, an instance id, the tilemap, an array
// of them, or any number.
RValue Target(Reader& r)
{
    const uint8_t k = r.Byte();
    switch (k % 7) {
    case 0: return RValue_Number(-3);
    case 1: return RValue_Number(r.Byte() % 5);
    case 2: return RValue_Number(100001 + r.Byte() % 48);
    case 3: return s_tilemap;
    case 4: return s_array;
    case 5: return RValue_Number(-1 - r.Byte() % 4);
    default: return RValue_Number(Number(r));
    }
}

// What each call's arguments are: n numbers, t a target, b a flag, l the
// list, c a count capped at 4096 either way, infinities too (steps walk one
// pixel at a time and each may need its test, so a huge count only spends
// time; the movers' tests take the saturated counts).
struct Row {
    const char* name;
    const char* args;
};
const Row kRows[] = {
    {"collision_point", "nntbb"},           {"collision_point_list", "nntbblb"},
    {"collision_rectangle", "nnnntbb"},     {"collision_rectangle_list", "nnnntbblb"},
    {"collision_circle", "nnntbb"},         {"collision_circle_list", "nnntbblb"},
    {"collision_ellipse", "nnnntbb"},       {"collision_ellipse_list", "nnnntbblb"},
    {"collision_line", "nnnntbb"},          {"collision_line_list", "nnnntbblb"},
    {"instance_position", "nnt"},           {"instance_position_list", "nntlb"},
    {"instance_place", "nnt"},              {"instance_place_list", "nntlb"},
    {"place_meeting", "nnt"},               {"place_free", "nn"},
    {"place_empty", "nnt"},                 {"position_meeting", "nnt"},
    {"position_empty", "nn"},               {"instance_nearest", "nnt"},
    {"instance_furthest", "nnt"},           {"place_snapped", "nn"},
    {"move_snap", "nn"},                    {"move_contact_solid", "nc"},
    {"move_contact_all", "nc"},             {"move_outside_solid", "nc"},
    {"move_outside_all", "nc"},             {"move_bounce_solid", "b"},
    {"move_bounce_all", "b"},               {"move_and_collide", "nntcn"},
    {"move_random", "nn"},                  {"move_towards_point", "nnn"},
    {"distance_to_object", "t"},            {"distance_to_point", "nn"},
    {"instance_exists", "t"},               {"instance_number", "t"},
};
constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];

void RunCall(Reader& r, CInstance* self, uint8_t op)
{
    const Row& row = kRows[op % kRowCount];
    std::vector<RValue> args;
    for (const char* a = row.args; *a; ++a) {
        switch (*a) {
        case 'n': args.push_back(RValue_Number(Number(r))); break;
        case 't': args.push_back(Target(r)); break;
        case 'b': args.push_back(RValue_Bool(r.Byte() & 1)); break;
        case 'l': args.push_back(RValue_Number(s_list)); break;
        default: {
            const double v = Number(r);
            args.push_back(RValue_Number(std::isnan(v) ? v : std::fmax(-4096, std::fmin(4096, v))));
        }
        }
    }
    RValue result = Fuzz_CallBuiltin(row.name, int(args.size()), args.data(), self);
    ValueFree(&result);
}

// Changes the calling instance's shape or place, or the whole-pixel option.
void Change(Reader& r, CInstance* self, uint8_t k)
{
    const float v = float(Number(r));
    try {
        switch (k % 7) {
        case 0: Instance_SetImageXScale(self, v); break;
        case 1: Instance_SetImageYScale(self, v); break;
        case 2: Instance_SetImageAngle(self, v); break;
        case 3: self->imageIndex = v; break;
        case 4: Instance_SetMask(self, int(r.Byte() % 7) - 1); break;
        case 5: Instance_SetPosition(self, v, float(Number(r))); break;
        default:
            s_inclusive = !s_inclusive;
            InstanceGeometry_SetInclusiveBoxes(s_inclusive);
        }
    } catch (const QVKVLException&) {
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = (startGame(), true);
    (void)once;
    if (size > 4096) return 0;
    g_Errors.suppressed = false;
    Reader r{data, size};
    while (r.at < r.size) {
        CInstance* self = s_instances[r.Byte() % s_instances.size()];
        const uint8_t op = r.Byte();
        if (op & 0x80) Change(r, self, op);
        else RunCall(r, self, op);
    }
    try {
        PutBack();
    } catch (const QVKVLException&) {
    }
    return 0;
}
