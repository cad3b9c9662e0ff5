/*
 * Registers the built-in script variables and supplies the accessors for some of them. A row gives
 * a name with its default getter and setter; AddRow overlays what the accessor tables of the other
 * units hold under that name and hands the result to VarNames_AddBuiltin in row order.
 * BuiltinVariables_Init runs the start-up in sequence: it clears the name table, resets the kept
 * global values, registers the instance rows, then the global rows and last the registrars'
 * additions, so a registrar has to be added before that point to take part. An accessor returns
 * false when it lacks an instance or an implementation.
 */
#include "Files/World/BuiltinVariables.h"
#include "Files/World/BuiltinAccessors.h"
#include "Files/World/Instance.h"
#include "Files/World/InstanceGeometry.h"
#include "Files/Script/Script.h"
#include "Files/World/WorldState.h"
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

// The default in rows without an accessor here: false tells the caller that nothing was written to
// the result.
bool BuiltinVariable_GetUnavailable(CInstance*, int, RValue*) { return false; }
bool BuiltinVariable_SetUnavailable(CInstance*, int, RValue*) { return false; }

namespace {

// A plain number is read straight from the value; other kinds go through the script conversion.
double Number(const RValue* v)
{
    return (v->kind & VALUE_KIND_MASK) == VALUE_NUMBER ? v->real : RValue_ToReal(v);
}
// Rounded to nearest, ties to even, as a 32-bit integer.
int32_t Rounded(double d) { return int32_t(std::nearbyint(d)); }
// The value passes through single precision before it is rounded, which can change the result:
// 0.50000000001 becomes 0.5f and then 0 by ties to even, while rounding the double directly would
// give 1.
int32_t SingleRounded(const RValue* v) { return Rounded(double(float(Number(v)))); }
void SetNumber(RValue* out, double d) { *out = RValue_Number(d); }

// An index outside 0 to 11 falls back to alarm 0, so alarm[12] and alarm[-1] both reach slot 0 and
// the array is not overrun.
int AlarmSlot(int index) { return (index >= 0 && index < 12) ? index : 0; }

// Makes the accessor return false when it is called without an instance, before a field is
// touched.
#define NEED_SELF if (!self) return false

bool GV_X(CInstance* self, int, RValue* out) { NEED_SELF; SetNumber(out, self->x); return true; }
// The position is changed through Instance_SetPosition, with the other coordinate passed
// unchanged, and not by writing the field as the simple setters below do.
bool SV_X(CInstance* self, int, RValue* v) { NEED_SELF; Instance_SetPosition(self, float(Number(v)), self->y); return true; }
bool GV_Y(CInstance* self, int, RValue* out) { NEED_SELF; SetNumber(out, self->y); return true; }
bool SV_Y(CInstance* self, int, RValue* v) { NEED_SELF; Instance_SetPosition(self, self->x, float(Number(v))); return true; }

// Writes one getter and setter pair for a float field that needs no follow-up work. Values are
// narrowed when stored, so 0.1 reads back as about 0.100000001. A field whose change must update
// other state needs a setter written by hand.
#define FIELD_ACCESSORS(Name, field) \
    bool GV_##Name(CInstance* self, int, RValue* out) { NEED_SELF; SetNumber(out, self->field); return true; } \
    bool SV_##Name(CInstance* self, int, RValue* v) { NEED_SELF; self->field = float(Number(v)); return true; }
FIELD_ACCESSORS(Xprevious, xprevious)
FIELD_ACCESSORS(Yprevious, yprevious)
FIELD_ACCESSORS(Xstart, xstart)
FIELD_ACCESSORS(Ystart, ystart)
FIELD_ACCESSORS(Friction, friction)
FIELD_ACCESSORS(Gravity, gravity)
FIELD_ACCESSORS(GravityDirection, gravityDirection)
FIELD_ACCESSORS(ImageSpeed, imageSpeed)
#undef FIELD_ACCESSORS

bool GV_InCollisionTree(CInstance* self, int, RValue* out)
{
    NEED_SELF; SetNumber(out, (self->flags & INSTANCE_IN_TREE) ? 1 : 0); return true;
}
bool GV_ObjectIndex(CInstance* self, int, RValue* out)
{
    NEED_SELF; *out = RValue_Ref(REF_TAG_OBJECT, self->objectIndex); return true;
}
bool GV_Id(CInstance* self, int, RValue* out)
{
    NEED_SELF;
    // An instance whose class name is exactly "Object" has no instance reference to give and
    // answers the number -1.
    if (self->m_className && std::strcmp(self->m_className, "Object") == 0) SetNumber(out, -1);
    else *out = RValue_Ref(REF_TAG_INSTANCE, self->id);
    return true;
}
bool GV_Alarm(CInstance* self, int index, RValue* out)
{
    NEED_SELF; SetNumber(out, self->alarm[AlarmSlot(index)]); return true;
}
bool SV_Alarm(CInstance* self, int index, RValue* v)
{
    NEED_SELF;
    // The fraction is cut off towards zero: 2.9 sets 2 and -0.5 sets 0.
    double d = std::trunc(Number(v));
    // The range is tested before the cast, because casting an out-of-range double to int is
    // undefined. NaN fails both comparisons and so takes the same -2147483648 as an overflow.
    self->alarm[AlarmSlot(index)] = (d >= -2147483648.0 && d <= 2147483647.0) ? int(d) : int(0x80000000u);
    return true;
}
bool GV_Solid(CInstance* self, int, RValue* out) { NEED_SELF; SetNumber(out, (self->flags & INSTANCE_SOLID) ? 1 : 0); return true; }
bool SV_Solid(CInstance* self, int, RValue* v)
{
    NEED_SELF;
    if (SingleRounded(v) != 0) {
        // Instance_PlaceFree normally walks the tree without preparing a target first, so an
        // instance that turns solid is marked as moved with a stale box here; the flush before
        // that walk then deals with it.
        self->flags |= INSTANCE_SOLID | INSTANCE_BBOX_DIRTY;
        Instance_MarkMoved(self);
    } else {
        self->flags &= ~uint32_t(INSTANCE_SOLID);
        // Losing solidity takes the instance out of the tree only if nothing else needs it there:
        // its object takes part in collision events or was queried as a target, or a query for all
        // has switched keepAllInTree on. An instance without an object type counts as not needed.
        const bool kept = self->objectType &&
                          (self->objectType->flags & (OBJECT_COLLISION_EVENTS | OBJECT_COLLISION_TARGET));
        if (!g_WorldState.keepAllInTree && !kept) InstanceTree_Remove(self);
    }
    return true;
}
bool GV_Visible(CInstance* self, int, RValue* out) { NEED_SELF; SetNumber(out, (self->flags & INSTANCE_VISIBLE) ? 1 : 0); return true; }
bool SV_Visible(CInstance* self, int, RValue* v)
{
    NEED_SELF;
    // The rounded value decides, not its truth as a script condition: 0.5 rounds to 0 and hides
    // the instance, 0.6 rounds to 1 and shows it.
    if (SingleRounded(v) != 0) self->flags |= INSTANCE_VISIBLE;
    else self->flags &= ~uint32_t(INSTANCE_VISIBLE);
    return true;
}
bool GV_Persistent(CInstance* self, int, RValue* out) { NEED_SELF; SetNumber(out, (self->flags & INSTANCE_PERSISTENT) ? 1 : 0); return true; }
bool SV_Persistent(CInstance* self, int, RValue* v)
{
    NEED_SELF;
    // Only this bit is changed; the flag word also holds the solid, visible and tree state.
    if (SingleRounded(v) != 0) self->flags |= INSTANCE_PERSISTENT;
    else self->flags &= ~uint32_t(INSTANCE_PERSISTENT);
    return true;
}
bool GV_Managed(CInstance* self, int, RValue* out) { NEED_SELF; SetNumber(out, (self->flags & INSTANCE_MANAGED) ? 1 : 0); return true; }
bool GV_CollisionSpace(CInstance* self, int, RValue* out)
{
    NEED_SELF;
    // The second UI space wins if both bits are set; with neither bit the instance is in space 0.
    SetNumber(out, (self->flags & INSTANCE_UI_SPACE2) ? 2 : (self->flags & INSTANCE_UI_SPACE1) ? 1 : 0);
    return true;
}
bool GV_Layer(CInstance* self, int, RValue* out) { NEED_SELF; SetNumber(out, self->layer); return true; }
bool GV_DrawnBySequence(CInstance* self, int, RValue* out)
{
    // Answers a boolean value, where the other flag getters answer the number 1 or 0.
    NEED_SELF; *out = RValue_Bool(self->flags & INSTANCE_DRAWN_BY_SEQUENCE); return true;
}
bool GV_ImageAlpha(CInstance* self, int, RValue* out) { NEED_SELF; SetNumber(out, self->imageAlpha); return true; }
bool SV_ImageAlpha(CInstance* self, int, RValue* v)
{
    // The simple-draw flag is brought up to date after the new alpha is stored, so a write to
    // imageAlpha that bypasses this setter has to make the same call.
    NEED_SELF; self->imageAlpha = float(Number(v)); self->UpdateSimpleDrawFlag(); return true;
}
bool GV_ImageBlend(CInstance* self, int, RValue* out) { NEED_SELF; SetNumber(out, self->imageBlend); return true; }

// Global constants.
bool GV_Undefined(CInstance*, int, RValue* out) { *out = RValue_Undefined(); return true; }
bool GV_NaN(CInstance*, int, RValue* out) { SetNumber(out, std::numeric_limits<double>::quiet_NaN()); return true; }
bool GV_Infinity(CInstance*, int, RValue* out) { SetNumber(out, std::numeric_limits<double>::infinity()); return true; }
bool GV_PointerNull(CInstance*, int, RValue* out) { *out = RValue_Ptr(nullptr); return true; }
// A pointer with all bits set, which keeps it distinct from pointer_null.
bool GV_PointerInvalid(CInstance*, int, RValue* out) { *out = RValue_Ptr(reinterpret_cast<void*>(intptr_t(-1))); return true; }

// One variable as registered by default, before the accessor tables are laid over it.
struct Row {
    const char*   name;
    BuiltinGetter getter;
    BuiltinSetter setter;
};
// The null setter is what marks a variable read-only; AddRow never replaces it.
#define RO(n) {n, BuiltinVariable_GetUnavailable, nullptr}
// The placeholder setter is not null, so AddRow may replace it with a real one; until then a write
// returns false.
#define RW(n) {n, BuiltinVariable_GetUnavailable, BuiltinVariable_SetUnavailable}

// The position of a row is the order in which its variable is registered, so a row moved or
// inserted shifts those after it. A variable with an accessor in another unit still needs its row
// here, since AddRow looks only for names that have one.
const Row kInstanceRows[] = {
    {"x", GV_X, SV_X}, {"y", GV_Y, SV_Y},
    {"xprevious", GV_Xprevious, SV_Xprevious}, {"yprevious", GV_Yprevious, SV_Yprevious},
    {"xstart", GV_Xstart, SV_Xstart}, {"ystart", GV_Ystart, SV_Ystart},
    RW("hspeed"), RW("vspeed"), RW("direction"), RW("speed"),
    {"friction", GV_Friction, SV_Friction}, {"gravity", GV_Gravity, SV_Gravity},
    {"gravity_direction", GV_GravityDirection, SV_GravityDirection},
    {"in_collision_tree", GV_InCollisionTree, nullptr},
    {"object_index", GV_ObjectIndex, nullptr}, {"id", GV_Id, nullptr},
    {"alarm", GV_Alarm, SV_Alarm}, {"solid", GV_Solid, SV_Solid},
    {"visible", GV_Visible, SV_Visible}, {"managed", GV_Managed, nullptr},
    {"collision_space", GV_CollisionSpace, nullptr}, {"persistent", GV_Persistent, SV_Persistent},
    RW("depth"), RO("bbox_left"), RO("bbox_right"), RO("bbox_top"), RO("bbox_bottom"),
    RW("sprite_index"), RW("image_index"), RW("image_single"), RO("image_number"),
    RO("sprite_width"), RO("sprite_height"), RO("sprite_xoffset"), RO("sprite_yoffset"),
    RW("image_xscale"), RW("image_yscale"), RW("image_angle"),
    {"image_alpha", GV_ImageAlpha, SV_ImageAlpha}, {"image_blend", GV_ImageBlend, BuiltinVariable_SetUnavailable},
    {"image_speed", GV_ImageSpeed, SV_ImageSpeed}, RW("mask_index"),
    RO("path_index"), RW("path_position"), RW("path_positionprevious"), RW("path_speed"),
    RW("path_scale"), RW("path_orientation"), RW("path_endaction"),
    RW("timeline_index"), RW("timeline_position"), RW("timeline_speed"), RW("timeline_running"),
    RW("timeline_loop"), RO("async_load"), RO("event_data"), RO("iap_data"),
    // Physics variables.
    RW("phy_rotation"), RW("phy_position_x"), RW("phy_position_y"), RW("phy_angular_velocity"),
    RW("phy_linear_velocity_x"), RW("phy_linear_velocity_y"), RW("phy_speed_x"), RW("phy_speed_y"),
    RW("phy_angular_damping"), RW("phy_linear_damping"), RW("phy_bullet"), RW("phy_fixed_rotation"),
    RW("phy_active"), RO("phy_mass"), RO("phy_inertia"), RO("phy_com_x"), RO("phy_com_y"),
    RO("phy_speed"), RO("phy_dynamic"), RO("phy_kinematic"), RO("phy_sleeping"),
    RO("phy_position_xprevious"), RO("phy_position_yprevious"), RO("phy_collision_points"),
    RO("phy_collision_x"), RO("phy_collision_y"), RO("phy_col_normal_x"), RO("phy_col_normal_y"),
    RO("display_aa"), RO("delta_time"), RO("webgl_enabled"),
    {"layer", GV_Layer, BuiltinVariable_SetUnavailable}, RO("on_ui_layer"), RO("in_sequence"),
    RO("sequence_instance"), {"drawn_by_sequence", GV_DrawnBySequence, BuiltinVariable_SetUnavailable},
};

// These rows are registered after the global mark is set. The constants have their getters in this
// unit; the other rows start as placeholders.
const Row kGlobalRows[] = {
    RO("argument_relative"), RW("argument"),
    RW("argument0"), RW("argument1"), RW("argument2"), RW("argument3"), RW("argument4"),
    RW("argument5"), RW("argument6"), RW("argument7"), RW("argument8"), RW("argument9"),
    RW("argument10"), RW("argument11"), RW("argument12"), RW("argument13"), RW("argument14"),
    RW("argument15"), RO("argument_count"), RO("debug_mode"),
    {"pointer_invalid", GV_PointerInvalid, nullptr}, {"pointer_null", GV_PointerNull, nullptr},
    {"undefined", GV_Undefined, nullptr}, {"NaN", GV_NaN, nullptr}, {"infinity", GV_Infinity, nullptr},
    RW("room"), RO("room_first"), RO("room_last"), RW("transition_kind"), RW("transition_steps"),
    RW("score"), RW("lives"), RW("health"), RO("game_id"), RO("game_display_name"),
    RO("game_project_name"), RO("game_save_id"), RO("working_directory"), RO("temp_directory"),
    RO("cache_directory"), RO("program_directory"), RO("instance_count"), RO("instance_id"),
    RW("room_width"), RW("room_height"), RW("room_caption"), RW("room_speed"), RW("room_persistent"),
    RW("view_enabled"), RO("view_current"), RW("view_visible"), RW("view_xview"), RW("view_yview"),
    RW("view_wview"), RW("view_hview"), RW("view_xport"), RW("view_yport"), RW("view_wport"),
    RW("view_hport"), RW("view_angle"), RW("view_hborder"), RW("view_vborder"), RW("view_hspeed"),
    RW("view_vspeed"), RW("view_object"), RW("view_surface_id"), RW("view_camera"),
    RO("mouse_x"), RO("mouse_y"), RW("mouse_button"), RW("mouse_lastbutton"), RW("keyboard_key"),
    RW("keyboard_lastkey"), RW("keyboard_lastchar"), RW("keyboard_string"), RW("cursor_sprite"),
    RW("show_score"), RW("show_lives"), RW("show_health"), RW("caption_score"), RW("caption_lives"),
    RW("caption_health"), RO("fps"), RO("fps_real"), RO("current_time"), RO("current_year"),
    RO("current_month"), RO("current_day"), RO("current_weekday"), RO("current_hour"),
    RO("current_minute"), RO("current_second"), RO("event_type"), RO("event_number"),
    RO("event_object"), RO("event_action"), RW("error_occurred"), RW("error_last"),
    RO("application_surface"), RW("font_texture_page_size"), RO("audio_bus_main"),
};
#undef RO
#undef RW

// The list is built on the first call, so a registrar can be added from another unit's static
// initialisation whatever order the units are initialised in.
std::vector<BuiltinVariableRegistrar>& Registrars()
{
    static std::vector<BuiltinVariableRegistrar> list;
    return list;
}

} // namespace

// The global variables start right after these rows, so a changed count would move them; adding or
// dropping a row has to be a deliberate change here too.
static_assert(sizeof(kInstanceRows) / sizeof(kInstanceRows[0]) == 93, "93 instance variables");

// A row takes the accessors that a table gives for its name; the row keeps
// its writability (a read-only row stays without setter).
static void AddRow(const Row& row, const BuiltinAccessor* const* tables, const int* counts, int tableCount)
{
    BuiltinGetter getter = row.getter;
    BuiltinSetter setter = row.setter;
    // The search does not stop at a match: when two tables name the same variable, the later
    // table's accessors win. For instance rows that is the physics table.
    for (int t = 0; t < tableCount; ++t)
        for (int i = 0; i < counts[t]; ++i) {
            const BuiltinAccessor& a = tables[t][i];
            if (std::strcmp(a.name, row.name) != 0) continue;
            // A table may give just one of the two accessors; a null entry leaves the row's own in
            // place.
            if (a.getter) getter = a.getter;
            // The second test keeps read-only rows read-only: bbox_left has no setter in its row,
            // so one offered by a table would be ignored.
            if (a.setter && setter) setter = a.setter;
        }
    VarNames_AddBuiltin(row.name, getter, setter);
}

void BuiltinVariables_InitInstance()
{
    // Instance rows take accessors from two tables; the counts below must stay in the same order
    // as the row pointers.
    const BuiltinAccessorTable instance = InstanceVariables_AccessorTable(), physics = PhysicsVariables_AccessorTable();
    const BuiltinAccessor* tables[] = {instance.rows, physics.rows};
    const int counts[] = {instance.count, physics.count};
    for (const Row& r : kInstanceRows) AddRow(r, tables, counts, 2);
}

void BuiltinVariables_InitGlobal()
{
    // The mark has to be set after the instance rows and before the first global row, as it
    // divides the two groups.
    VarNames_BeginGlobalBuiltins();
    const BuiltinAccessorTable global = GlobalVariables_AccessorTable();
    const BuiltinAccessor* tables[] = {global.rows};
    const int counts[] = {global.count};
    for (const Row& r : kGlobalRows) AddRow(r, tables, counts, 1);
    // Registrars run after the fixed rows, so their variables follow them in the table. A
    // registrar must not add to or clear the list from inside its call, because that can
    // invalidate this loop's iterator.
    for (BuiltinVariableRegistrar reg : Registrars()) reg();
}

void BuiltinVariables_AddRegistrar(BuiltinVariableRegistrar registrar)
{
    // A registrar added again is ignored, so a module that starts twice does not register its
    // variables twice in one pass.
    for (BuiltinVariableRegistrar r : Registrars())
        if (r == registrar) return;
    Registrars().push_back(registrar);
}

// Affects only later registrations: variables already in the name table stay there until the table
// is reset.
void BuiltinVariables_ClearRegistrars() { Registrars().clear(); }

void BuiltinVariables_Init()
{
    // The reset comes first so that a second start-up does not append to the old rows; instance
    // variables must then go in ahead of the global ones.
    VarNames_ResetBuiltins();
    GlobalVariables_Reset();
    BuiltinVariables_InitInstance();
    BuiltinVariables_InitGlobal();
}
