// Accessors of the instance built-in variables: motion, depth, bounding box,
// sprite and image, paths and timelines, layer and sequence links, and the
// few instance-independent values registered among them.
#include "Files/World/BuiltinAccessors.h"
#include "Files/World/BuiltinVariables.h"
#include "Files/Layers/Structure/LayerStructure.h"
#include "Files/World/Instance.h"
#include "Files/World/InstanceGeometry.h"
#include "Files/Script/Script.h"
#include <iterator>
#include <cmath>

// The kind is masked before the comparison, so a number whose kind carries extra bits still has
// its real field read directly. Other kinds are converted by RValue_ToReal.
double BuiltinValue_Number(const RValue* v)
{
    return (v->kind & VALUE_KIND_MASK) == VALUE_NUMBER ? v->real : RValue_ToReal(v);
}

namespace {

// Written with a trailing semicolon by its users. With a null self the accessor returns false
// before it touches out or the instance.
#define NEED_SELF if (!self) return false
using N = double;

void SetNumber(RValue* out, double d) { *out = RValue_Number(d); }
// Narrowing happens before Differs compares, so assigning 0.1 twice is no change the second time:
// both sides are then 0.1f. A getter widens the stored value again and shows about 0.100000001,
// not 0.1.
float F(const RValue* v) { return float(BuiltinValue_Number(v)); }
// Unequal as the setters compare: a NaN on either side counts as a change.
bool Differs(float a, float b) { return !(a == b); }

// ---- Motion ----------------------------------------------------------------

bool GV_Hspeed(CInstance* self, int, RValue* out) { NEED_SELF; SetNumber(out, self->hspeed); return true; }
// The component is stored before Instance_UpdateSpeedFromHV runs, because that call receives
// nothing but the instance and has to find the new value there. An equal value skips the update;
// NaN compares unequal to itself, so assigning it repeats the update.
bool SV_Hspeed(CInstance* self, int, RValue* v)
{
    NEED_SELF;
    const float f = F(v);
    if (Differs(f, self->hspeed)) { self->hspeed = f; Instance_UpdateSpeedFromHV(self); }
    return true;
}
bool GV_Vspeed(CInstance* self, int, RValue* out) { NEED_SELF; SetNumber(out, self->vspeed); return true; }
// Works as SV_Hspeed does, with hspeed left as it stands, so the update sees the new vertical part
// beside the old horizontal one.
bool SV_Vspeed(CInstance* self, int, RValue* v)
{
    NEED_SELF;
    const float f = F(v);
    if (Differs(f, self->vspeed)) { self->vspeed = f; Instance_UpdateSpeedFromHV(self); }
    return true;
}
bool GV_Direction(CInstance* self, int, RValue* out) { NEED_SELF; SetNumber(out, self->direction); return true; }
// There is no Differs test here: the value reaches Instance_SetDirection even when it equals the
// current direction.
bool SV_Direction(CInstance* self, int, RValue* v) { NEED_SELF; Instance_SetDirection(self, F(v)); return true; }
bool GV_Speed(CInstance* self, int, RValue* out) { NEED_SELF; SetNumber(out, self->speed); return true; }
// The opposite way round from SV_Hspeed: the speed is stored first and the two components are then
// updated from it.
bool SV_Speed(CInstance* self, int, RValue* v)
{
    NEED_SELF;
    const float f = F(v);
    if (Differs(f, self->speed)) { self->speed = f; Instance_UpdateHVFromSpeed(self); }
    return true;
}

// ---- Depth and box ------------------------------------------------------------

bool GV_Depth(CInstance* self, int, RValue* out) { NEED_SELF; SetNumber(out, self->depth); return true; }
bool SV_Depth(CInstance* self, int, RValue* v)
{
    NEED_SELF;
    // An instance with this flag keeps its depth: the setter returns false before the value is
    // even read.
    if (self->flags & INSTANCE_UI_SPACE1) {
        Error_Raise("Can't set depth on instance on ui layers");
        return false;
    }
    const float f = F(v);
    // The field changes at once, so a getter called right afterwards returns the new depth while
    // the layer move still waits. The membership test keeps the instance in Instance_DeferredDepth
    // once, however often its depth is set before the list is worked off.
    if (Differs(f, self->depth)) {
        self->depth = f;
        // The move to a layer of that depth happens at the frame's deferred step.
        if (!InstanceArray_Contains(&Instance_DeferredDepth, self)) InstanceArray_Add(&Instance_DeferredDepth, self);
    }
    return true;
}

// The box is computed lazily. While INSTANCE_BBOX_DIRTY is set the edge fields are stale, so
// Instance_ComputeBox has to run before the field is read. The macro ends without a semicolon
// because it expands to a whole function.
#define BBOX_GETTER(Name, field) \
    bool GV_##Name(CInstance* self, int, RValue* out) \
    { NEED_SELF; if (self->flags & INSTANCE_BBOX_DIRTY) Instance_ComputeBox(self, true); SetNumber(out, self->field); return true; }
BBOX_GETTER(BboxLeft, bboxLeft)
BBOX_GETTER(BboxRight, bboxRight)
BBOX_GETTER(BboxTop, bboxTop)
BBOX_GETTER(BboxBottom, bboxBottom)
#undef BBOX_GETTER

// ---- Sprite and image -----------------------------------------------------------

bool GV_SpriteIndex(CInstance* self, int, RValue* out)
{
    // The index goes out as a sprite reference, not a plain number, so the value keeps its type
    // when passed on.
    NEED_SELF; *out = RValue_Ref(REF_TAG_SPRITE, self->spriteIndex); return true;
}
bool SV_SpriteIndex(CInstance* self, int, RValue* v)
{
    NEED_SELF; Instance_SetSprite(self, Arg_GetRefIndex(v, 0, REF_TAG_SPRITE)); return true;
}
bool GV_ImageIndex(CInstance* self, int, RValue* out) { NEED_SELF; SetNumber(out, Instance_GetImageIndex(self)); return true; }
// pendingImageAdvance is zeroed together with the store, so the assigned frame starts with no
// advance outstanding from before.
bool SV_ImageIndex(CInstance* self, int, RValue* v)
{
    NEED_SELF; self->imageIndex = F(v); self->pendingImageAdvance = 0; return true;
}
bool GV_ImageSingle(CInstance* self, int, RValue* out)
{
    // -1 means the image is animating, which is the case for a speed of any non-zero value,
    // negative ones included.
    NEED_SELF; SetNumber(out, self->imageSpeed == 0 ? Instance_GetImageIndex(self) : -1); return true;
}
bool SV_ImageSingle(CInstance* self, int, RValue* v)
{
    NEED_SELF;
    const double d = BuiltinValue_Number(v);
    // Assigning -1 sets the speed to 1 and leaves the frame alone; an earlier speed such as 0.5 is
    // not remembered. Assigning 3 stores frame 3, drops the pending advance and stops the
    // animation, after which the getter reports a frame instead of -1. NaN fails the test and
    // takes the second branch.
    if (d < 0) {
        self->imageSpeed = 1;
    } else {
        self->imageIndex = float(d);
        self->pendingImageAdvance = 0;
        self->imageSpeed = 0;
    }
    return true;
}
bool GV_ImageNumber(CInstance* self, int, RValue* out) { NEED_SELF; SetNumber(out, Instance_GetImageNumber(self)); return true; }

// The sprite's size or origin times the scale, in single precision; 0
// without a sprite.
template <int What>
bool GV_SpriteMeasure(CInstance* self, int, RValue* out)
{
    NEED_SELF;
    // The measures come from spriteIndex, not from maskIndex, so setting a separate mask leaves
    // them unchanged.
    const SpriteMask* m = InstanceGeometry_Sprite(self->spriteIndex);
    float r = 0;
    if (m) {
        // What is a template parameter, which gives the table one plain function per measure. The
        // sign of the scale is kept: a width of 32 at a scale of -1.5 gives -48.
        switch (What) {
        case 0: r = float(m->width) * self->imageXScale; break;
        case 1: r = float(m->height) * self->imageYScale; break;
        case 2: r = float(m->originX) * self->imageXScale; break;
        default: r = float(m->originY) * self->imageYScale; break;
        }
    }
    SetNumber(out, r);
    return true;
}

bool GV_ImageXscale(CInstance* self, int, RValue* out) { NEED_SELF; SetNumber(out, self->imageXScale); return true; }
bool SV_ImageXscale(CInstance* self, int, RValue* v) { NEED_SELF; Instance_SetImageXScale(self, F(v)); return true; }
bool GV_ImageYscale(CInstance* self, int, RValue* out) { NEED_SELF; SetNumber(out, self->imageYScale); return true; }
bool SV_ImageYscale(CInstance* self, int, RValue* v) { NEED_SELF; Instance_SetImageYScale(self, F(v)); return true; }
bool GV_ImageAngle(CInstance* self, int, RValue* out) { NEED_SELF; SetNumber(out, self->imageAngle); return true; }
bool SV_ImageAngle(CInstance* self, int, RValue* v) { NEED_SELF; Instance_SetImageAngle(self, F(v)); return true; }
bool SV_ImageBlend(CInstance* self, int, RValue* v)
{
    // UpdateSimpleDrawFlag takes no arguments and can judge only by the instance's own state, so
    // it has to follow the store.
    NEED_SELF; self->imageBlend = Arg_GetUInt32(v, 0); self->UpdateSimpleDrawFlag(); return true;
}
bool GV_MaskIndex(CInstance* self, int, RValue* out) { NEED_SELF; *out = RValue_Ref(REF_TAG_SPRITE, self->maskIndex); return true; }
bool SV_MaskIndex(CInstance* self, int, RValue* v)
{
    NEED_SELF; Instance_SetMask(self, Arg_GetRefIndex(v, 0, REF_TAG_SPRITE)); return true;
}

// ---- Paths and timelines ------------------------------------------------------

constexpr int32_t REF_TAG_PATH = 0x1000004, REF_TAG_TIMELINE = 0x1000007;

bool GV_PathIndex(CInstance* self, int, RValue* out)
{
    // pathState may be null, and the reference then carries index -1.
    NEED_SELF; *out = RValue_Ref(REF_TAG_PATH, self->pathState ? self->pathState->pathIndex : -1); return true;
}
// Reading does not create the path state: a null pathState yields the given default. Both arms are
// cast to double so that integer and float fields share one conversion.
#define PATH_GETTER(Name, field, missing) \
    bool GV_##Name(CInstance* self, int, RValue* out) \
    { NEED_SELF; SetNumber(out, self->pathState ? double(self->pathState->field) : double(missing)); return true; }
// The defaults differ by field: without a path state path_position reads 0, path_scale reads 1 and
// timeline_position reads -1.
PATH_GETTER(PathPosition, pathPosition, 0)
PATH_GETTER(PathPositionprevious, pathPositionPrevious, 0)
PATH_GETTER(PathSpeed, pathSpeed, 0)
PATH_GETTER(PathScale, pathScale, 1)
PATH_GETTER(PathOrientation, pathOrientation, 0)
PATH_GETTER(PathEndaction, pathEndAction, 0)
PATH_GETTER(TimelinePosition, timelinePosition, -1)
PATH_GETTER(TimelineSpeed, timelineSpeed, -1)
#undef PATH_GETTER
bool SV_PathPosition(CInstance* self, int, RValue* v) { NEED_SELF; Instance_SetPathPosition(self, F(v)); return true; }
// The path and timeline setters do not test pathState themselves; they pass the converted value on
// with the instance, and the callee deals with the state.
bool SV_PathPositionprevious(CInstance* self, int, RValue* v) { NEED_SELF; Instance_SetPathPositionPrevious(self, F(v)); return true; }
bool SV_PathSpeed(CInstance* self, int, RValue* v) { NEED_SELF; self->SetPathSpeed(F(v)); return true; }
bool SV_PathScale(CInstance* self, int, RValue* v) { NEED_SELF; self->SetPathScale(F(v)); return true; }
bool SV_PathOrientation(CInstance* self, int, RValue* v) { NEED_SELF; self->SetPathOrientation(F(v)); return true; }
// This value and the timeline index are read through BuiltinValue_SingleRounded, while the other
// path and timeline setters take the float from F.
bool SV_PathEndaction(CInstance* self, int, RValue* v) { NEED_SELF; self->SetPathEndAction(BuiltinValue_SingleRounded(v)); return true; }
bool GV_TimelineIndex(CInstance* self, int, RValue* out)
{
    NEED_SELF; *out = RValue_Ref(REF_TAG_TIMELINE, self->pathState ? self->pathState->timelineIndex : -1); return true;
}
// The setter takes a numeric reading of the value, although the getter hands out a tagged
// reference.
bool SV_TimelineIndex(CInstance* self, int, RValue* v) { NEED_SELF; self->SetTimelineIndex(BuiltinValue_SingleRounded(v)); return true; }
bool SV_TimelinePosition(CInstance* self, int, RValue* v) { NEED_SELF; self->SetTimelinePosition(F(v)); return true; }
bool SV_TimelineSpeed(CInstance* self, int, RValue* v) { NEED_SELF; self->SetTimelineSpeed(F(v)); return true; }

// The bit is a template parameter, so one body serves several variables and still yields the plain
// function pointers the table holds. The result is 1 or 0, not the masked bit: a set bit 0x40
// would read as 1.
template <uint32_t Bit>
bool GV_FlagBit(CInstance* self, int, RValue* out) { NEED_SELF; SetNumber(out, (self->flags & Bit) ? 1 : 0); return true; }
template <uint32_t Bit>
bool SV_FlagRule(CInstance* self, int, RValue* v)
{
    NEED_SELF;
    // Just this bit is set or cleared; the other flags of the instance keep their values.
    if (BuiltinValue_Flag(v)) self->flags |= Bit;
    else self->flags &= ~Bit;
    return true;
}

// ---- Instance-independent values ------------------------------------------------

constexpr int32_t REF_TAG_DS_MAP = 0x2000002, REF_TAG_LAYER = 0x8000006;

// This accessor and the five after it ignore the instance and have no NEED_SELF, so they answer
// with a null self too. The map index is asked for on each read, so the reference follows a change
// of map.
bool GV_AsyncLoad(CInstance*, int, RValue* out) { *out = RValue_Ref(REF_TAG_DS_MAP, BuiltinVariables_AsyncLoadMap()); return true; }
bool GV_EventData(CInstance*, int, RValue* out) { *out = RValue_Ref(REF_TAG_DS_MAP, BuiltinVariables_EventDataMap()); return true; }
bool GV_IapData(CInstance*, int, RValue* out) { *out = RValue_Ref(REF_TAG_DS_MAP, -1); return true; }
bool GV_DisplayAa(CInstance*, int, RValue* out) { SetNumber(out, BuiltinHost_DisplayAA()); return true; }
bool GV_DeltaTime(CInstance*, int, RValue* out) { SetNumber(out, double(BuiltinHost_DeltaTime())); return true; }
bool GV_WebglEnabled(CInstance*, int, RValue* out) { SetNumber(out, 1); return true; }

// ---- Layer and sequence -----------------------------------------------------------

bool GV_Layer(CInstance* self, int, RValue* out)
{
    NEED_SELF;
    // The stored id counts only while the instance is flagged as on a layer and that layer can
    // still be found; otherwise the reference holds -1. The flag is tested first, which saves the
    // lookup for an instance on no layer.
    const bool found = (self->flags & INSTANCE_ON_LAYER) && Layers_VariableFind(self->layer, nullptr);
    *out = RValue_Ref(REF_TAG_LAYER, found ? self->layer : -1);
    return true;
}
bool SV_Layer(CInstance* self, int, RValue* v)
{
    NEED_SELF;
    const int id = Arg_GetRefIndex(v, 0, REF_TAG_LAYER);
    // Leaving comes before the new id is stored, since Layers_VariableLeave is given only the
    // instance and self->layer still names the old layer. If it returns false, the layer and UI
    // flags are cleared here, so the join does not start with the old membership marked.
    if (self->flags & INSTANCE_ON_LAYER) {
        if (!Layers_VariableLeave(self))
            self->flags &= ~uint32_t(INSTANCE_ON_LAYER | INSTANCE_UI_SPACE1 | INSTANCE_UI_SPACE2);
    }
    // The id is stored without checking that such a layer exists; GV_Layer does the lookup on
    // reading and answers -1 if it fails.
    self->layer = id;
    Layers_VariableJoin(self, id);
    return true;
}
bool GV_OnUiLayer(CInstance* self, int, RValue* out)
{
    NEED_SELF;
    // The type is filled in by the lookup and compared only after that has succeeded, so an
    // instance on no layer, or on one that is gone, gives 0.
    int type = -1;
    const bool ui = (self->flags & INSTANCE_ON_LAYER) && Layers_VariableFind(self->layer, &type) &&
                    (type == 2 || type == 4);
    SetNumber(out, ui ? 1 : 0);
    return true;
}
bool GV_SequenceInstance(CInstance* self, int, RValue* out)
{
    NEED_SELF;
    // The object value is assembled by hand, so kind and flags must be set along with the pointer;
    // out may hold an older value of another kind. Without a sequence the result is undefined, not
    // -1.
    if (self->sequenceInstance) {
        out->obj = self->sequenceInstance;
        out->flags = 0;
        out->kind = VALUE_OBJECT;
    } else {
        *out = RValue_Undefined();
    }
    return true;
}
bool SV_DrawnBySequence(CInstance* self, int, RValue* v)
{
    NEED_SELF;
    // Only this bit changes. The table gives the variable no getter.
    if (Arg_GetBool(v, 0)) self->flags |= INSTANCE_DRAWN_BY_SEQUENCE;
    else self->flags &= ~uint32_t(INSTANCE_DRAWN_BY_SEQUENCE);
    return true;
}

} // namespace

namespace {
// Each row holds a name, a getter and a setter, and nullptr marks a direction that this table does
// not provide: bbox_left cannot be set through it, nor image_blend read. A new accessor has to
// share the common signature, whose int parameter is unused by the functions here.
const BuiltinAccessor kInstanceAccessors[] = {
    {"hspeed", GV_Hspeed, SV_Hspeed},
    {"vspeed", GV_Vspeed, SV_Vspeed},
    {"direction", GV_Direction, SV_Direction},
    {"speed", GV_Speed, SV_Speed},
    {"depth", GV_Depth, SV_Depth},
    {"bbox_left", GV_BboxLeft, nullptr},
    {"bbox_right", GV_BboxRight, nullptr},
    {"bbox_top", GV_BboxTop, nullptr},
    {"bbox_bottom", GV_BboxBottom, nullptr},
    {"sprite_index", GV_SpriteIndex, SV_SpriteIndex},
    {"image_index", GV_ImageIndex, SV_ImageIndex},
    {"image_single", GV_ImageSingle, SV_ImageSingle},
    {"image_number", GV_ImageNumber, nullptr},
    {"sprite_width", GV_SpriteMeasure<0>, nullptr},
    {"sprite_height", GV_SpriteMeasure<1>, nullptr},
    {"sprite_xoffset", GV_SpriteMeasure<2>, nullptr},
    {"sprite_yoffset", GV_SpriteMeasure<3>, nullptr},
    {"image_xscale", GV_ImageXscale, SV_ImageXscale},
    {"image_yscale", GV_ImageYscale, SV_ImageYscale},
    {"image_angle", GV_ImageAngle, SV_ImageAngle},
    {"image_blend", nullptr, SV_ImageBlend},
    {"mask_index", GV_MaskIndex, SV_MaskIndex},
    {"path_index", GV_PathIndex, nullptr},
    {"path_position", GV_PathPosition, SV_PathPosition},
    {"path_positionprevious", GV_PathPositionprevious, SV_PathPositionprevious},
    {"path_speed", GV_PathSpeed, SV_PathSpeed},
    {"path_scale", GV_PathScale, SV_PathScale},
    {"path_orientation", GV_PathOrientation, SV_PathOrientation},
    {"path_endaction", GV_PathEndaction, SV_PathEndaction},
    {"timeline_index", GV_TimelineIndex, SV_TimelineIndex},
    {"timeline_position", GV_TimelinePosition, SV_TimelinePosition},
    {"timeline_speed", GV_TimelineSpeed, SV_TimelineSpeed},
    {"timeline_running", GV_FlagBit<INSTANCE_TIMELINE_RUNNING>, SV_FlagRule<INSTANCE_TIMELINE_RUNNING>},
    {"timeline_loop", GV_FlagBit<INSTANCE_TIMELINE_LOOP>, SV_FlagRule<INSTANCE_TIMELINE_LOOP>},
    {"async_load", GV_AsyncLoad, nullptr},
    {"event_data", GV_EventData, nullptr},
    {"iap_data", GV_IapData, nullptr},
    {"display_aa", GV_DisplayAa, nullptr},
    {"delta_time", GV_DeltaTime, nullptr},
    {"webgl_enabled", GV_WebglEnabled, nullptr},
    {"layer", GV_Layer, SV_Layer},
    {"on_ui_layer", GV_OnUiLayer, nullptr},
    {"in_sequence", GV_FlagBit<INSTANCE_IN_SEQUENCE>, nullptr},
    {"sequence_instance", GV_SequenceInstance, nullptr},
    {"drawn_by_sequence", nullptr, SV_DrawnBySequence},
};
} // namespace

// The result points at the static array, so it stays valid for the whole run, and the count
// follows the array when rows are added.
BuiltinAccessorTable InstanceVariables_AccessorTable() { return {kInstanceAccessors, int(std::size(kInstanceAccessors))}; }
