// The skeleton built-ins read by scripts: animations on track 0, bone
// states and bounding polygons of the calling instance's skeleton state.
#include "Files/Animation/Animation.h"
#include "Files/Animation/SkeletonSprite.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include "Files/World/World.h"
#include <cmath>
#include <algorithm>

namespace {

// The calling instance; raises when self is not one.
CInstance* SelfInstance(CInstance* self, const char* name)
{
    CInstance* inst = Instance_From(self);
    if (!inst) Error_Raise("%s() must be called in an instance context", name);
    return inst;
}

int FpsInt() { return int(BuiltinHost_FrameRate()); }

void F_SkeletonAnimationSet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    CInstance* inst = SelfInstance(self, "skeleton_animation_set");
    CSkeletonInstance* state = Instance_GetSkeletonAnimation(inst);
    result = RValue_Number(0);
    if (!state || argc < 1) return;
    const char* name = Arg_GetString(args, 0);
    const bool loop = argc > 1 ? Arg_GetBool(args, 1) : true;
    if (!state->SetAnimation(name ? name : "", 0, loop, inst)) {
        inst->imageIndex = 0;
        if (state->state && state->state->Track(0) && FpsInt() > 0) {
            state->state->Track(0)->trackTime = 0;
            state->dirty = true;
        }
    }
    result = RValue_Number(1);
}

void F_SkeletonAnimationGet(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    CSkeletonInstance* state = Instance_GetSkeletonAnimation(SelfInstance(self, "skeleton_animation_get"));
    RValue_SetString(&result, state ? state->GetAnimationName(0).c_str() : "");
}

void F_SkeletonAnimationMix(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    CSkeletonInstance* state = Instance_GetSkeletonAnimation(SelfInstance(self, "skeleton_animation_mix"));
    result = RValue_Number(-1);
    if (!state || argc < 3) return;
    const char* from = Arg_GetString(args, 0);
    const char* to = Arg_GetString(args, 1);
    const float duration = Arg_GetFloat(args, 2);
    const skel::Animation* a = state->data ? state->data->FindAnimation(from ? from : "") : nullptr;
    const skel::Animation* b = state->data ? state->data->FindAnimation(to ? to : "") : nullptr;
    if (a && b && std::isfinite(duration)) state->mixTable.durations[{a, b}] = duration;
    result = RValue_Number(1);
}

void F_SkeletonAnimationGetFrames(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    CSkeletonInstance* state = Instance_GetSkeletonAnimation(SelfInstance(self, "skeleton_animation_get_frames"));
    result = RValue_Number(0);
    if (!state || argc < 1) return;
    const char* name = Arg_GetString(args, 0);
    const skel::Animation* a = state->data ? state->data->FindAnimation(name ? name : "") : nullptr;
    if (!a) {
        DebugConsole.Output("WARNING: Could not find animation \"%s\"\n", name ? name : "");
        return;
    }
    result = RValue_Number(std::trunc(double(FpsInt()) * double(a->duration) + 0.5));
}

void F_SkeletonBoneStateGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    CInstance* inst = SelfInstance(self, "skeleton_bone_state_get");
    CSkeletonInstance* state = Instance_GetSkeletonAnimation(inst);
    result = RValue_Number(-1);
    if (!state || argc < 2) return;
    result = RValue_Number(0);
    const char* boneName = Arg_GetString(args, 0);
    const int32_t mapId = Arg_GetInt32(args, 1);
    const int32_t b = state->data->FindBone(boneName ? boneName : "");
    if (b < 0) return;
    DsLockGuard lock;
    CDsMap* map = DsMap_Get(mapId);
    if (!map) return;
    map->Clear();
    const skel::Bone& bone = state->skeleton->bones[size_t(b)];
    const skel::BoneData& bd = state->data->bones[size_t(b)];
    const double theta = -double(inst->imageAngle) * 3.141592653589793 / 180.0;
    const double wx = bone.worldX * std::cos(theta) - bone.worldY * std::sin(theta) + inst->x;
    const double wy = bone.worldX * std::sin(theta) + bone.worldY * std::cos(theta) + inst->y;
    const struct { const char* key; double value; } rows[] = {
        {"x", bone.x}, {"y", bone.y}, {"angle", bone.rotation}, {"xscale", bone.scaleX}, {"yscale", bone.scaleY},
        {"worldX", wx}, {"worldY", wy},
        {"worldAngleX", std::atan2(double(bone.c), double(bone.a)) * 57.295776 - inst->imageAngle},
        {"worldAngleY", std::atan2(double(bone.d), double(bone.b)) * 57.295776 - inst->imageAngle},
        {"worldScaleX", std::sqrt(double(bone.a) * bone.a + double(bone.c) * bone.c)},
        {"worldScaleY", std::sqrt(double(bone.b) * bone.b + double(bone.d) * bone.d)},
        {"appliedAngle", bone.rotation},
    };
    for (const auto& r : rows) map->AddNumberOrString(r.key, r.value, nullptr);
    if (bd.parent >= 0) map->AddNumberOrString("parent", 0, state->data->bones[size_t(bd.parent)].name.c_str());
    result = RValue_Number(1);
}

void F_SkeletonGetNumBounds(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    CSkeletonInstance* state = Instance_GetSkeletonAnimation(SelfInstance(self, "skeleton_get_num_bounds"));
    result = RValue_Number(0);
    if (!state) return;
    state->UpdateWorldAndBounds();
    result = RValue_Number(double(state->rotatedBounds.polygons.size()));
}

void F_SkeletonGetBounds(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    CInstance* inst = SelfInstance(self, "skeleton_get_bounds");
    CSkeletonInstance* state = Instance_GetSkeletonAnimation(inst);
    const int32_t index = argc > 0 ? Arg_GetInt32(args, 0) : -1;
    RValue_InitArray(&result);
    ScriptArray* out = result.arr;
    if (state) state->UpdateWorldAndBounds();
    if (!state || index < 0 || size_t(index) >= state->rotatedBounds.polygons.size()) {
        RValue zero = RValue_Number(0);
        Array_Push(out, &zero);
        RValue empty;
        empty.kind = VALUE_UNDEFINED;
        RValue_InitString(&empty, "");
        Array_Push(out, &empty);
        ValueFree(&empty);
        return;
    }
    const std::vector<float>& poly = state->rotatedBounds.polygons[size_t(index)];
    RValue n = RValue_Number(double(poly.size() / 2));
    Array_Push(out, &n);
    RValue name;
    name.kind = VALUE_UNDEFINED;
    RValue_InitString(&name, state->rotatedBounds.boxes[size_t(index)]->name.c_str());
    Array_Push(out, &name);
    ValueFree(&name);
    for (size_t i = 0; i + 1 < poly.size(); i += 2) {
        RValue x = RValue_Number(double(poly[i]) + inst->x), y = RValue_Number(double(poly[i + 1]) + inst->y);
        Array_Push(out, &x);
        Array_Push(out, &y);
    }
}

// Handlers read only the arguments passed: fewer than a handler needs is an
// error naming the built-in.
bool HasArgs(int argc, int needed, const char* name)
{
    if (argc >= needed) return true;
    Error_Raise("%s() - wrong number of arguments", name);
    return false;
}

// The skeleton record of a sprite argument (validated as a sprite
// reference); null for a sprite of another kind.
CSkeletonSprite* SkeletonArg(const RValue* args, int index, const CSprite** sprite = nullptr)
{
    const int32_t i = Arg_GetRefIndexChecked(args, index, REFTAG_SPRITE, Sprite_Count());
    const CSprite* s = Sprite_Get(i);
    if (sprite) *sprite = s;
    if (!s || s->kind != SPRITE_KIND_SKELETON || !s->skeleton || !s->skeleton->data) return nullptr;
    return s->skeleton;
}

// The trailing position, scale, angle, colour and alpha of the draw
// built-ins, from argument `first` on.
struct DrawPlacement {
    float x, y, xscale, yscale, angle;
    uint32_t colour;
    float alpha;
};
DrawPlacement Placement(const RValue* args, int first)
{
    return {Arg_GetFloat(args, first), Arg_GetFloat(args, first + 1), Arg_GetFloat(args, first + 2), Arg_GetFloat(args, first + 3),
            Arg_GetFloat(args, first + 4), Arg_GetUInt32(args, first + 5), Arg_GetFloat(args, first + 6)};
}

void F_DrawSkeleton(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    if (!HasArgs(argc, 11, "draw_skeleton")) return;
    const CSprite* sprite = nullptr;
    CSkeletonSprite* record = SkeletonArg(args, 0, &sprite);
    if (!record) return;
    const char* animation = Arg_GetString(args, 1);
    const char* skin = Arg_GetString(args, 2);
    const float frame = Arg_GetFloat(args, 3);
    const DrawPlacement p = Placement(args, 4);
    // An instance drawing its own sprite poses its own state.
    CInstance* inst = Instance_From(self);
    if (inst && Sprite_Get(inst->spriteIndex) != sprite) inst = nullptr;
    record->DrawWithState(animation, skin, frame, p.x, p.y, p.xscale, p.yscale, p.angle, p.colour, p.alpha, inst, sprite);
}

void F_DrawSkeletonTime(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    if (!HasArgs(argc, 11, "draw_skeleton_time")) return;
    CSkeletonSprite* record = SkeletonArg(args, 0);
    if (!record) return;
    const char* animation = Arg_GetString(args, 1);
    const char* skin = Arg_GetString(args, 2);
    const float time = Arg_GetFloat(args, 3);
    const DrawPlacement p = Placement(args, 4);
    record->DrawAtTime(animation, skin, time, p.x, p.y, p.xscale, p.yscale, p.angle, p.colour, p.alpha);
}

void F_DrawSkeletonInstance(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    if (!HasArgs(argc, 11, "draw_skeleton_instance")) return;
    const int32_t id = Arg_GetInt32(args, 0);
    CInstance* target = Instance_Find(id);
    if (!target) {
        DebugConsole.Output("skeleton_draw_instance: could not find specified instance %d\n", id);
        return;
    }
    CSkeletonInstance* state = Instance_GetSkeletonAnimation(target);
    if (!state || !state->owner) {
        DebugConsole.Output("skeleton_draw_instance: specified instance %d does not have skeleton data\n", id);
        return;
    }
    const char* animation = Arg_GetString(args, 1);
    const char* skin = Arg_GetString(args, 2);
    const float frame = Arg_GetFloat(args, 3);
    const DrawPlacement p = Placement(args, 4);
    state->owner->DrawInstanceCopy(*state, animation, skin, frame, p.x, p.y, p.xscale, p.yscale, p.angle, p.colour, p.alpha);
}

void F_DrawSkeletonCollision(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    if (!HasArgs(argc, 9, "draw_skeleton_collision")) return;
    const CSprite* sprite = nullptr;
    CSkeletonSprite* record = SkeletonArg(args, 0, &sprite);
    if (!record) return;
    const char* animation = Arg_GetString(args, 1);
    const float frame = Arg_GetFloat(args, 2);
    const float x = Arg_GetFloat(args, 3), y = Arg_GetFloat(args, 4);
    const float xscale = Arg_GetFloat(args, 5), yscale = Arg_GetFloat(args, 6), angle = Arg_GetFloat(args, 7);
    // The colour is read but the lines take the drawing colour.
    (void)Arg_GetInt32(args, 8);
    record->DrawCollision(animation, frame, x, y, xscale, yscale, angle, sprite);
}

void F_DrawEnableSkeletonBlendmodes(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    if (HasArgs(argc, 1, "draw_enable_skeleton_blendmodes")) SkeletonDraw_Switches().blendModes = Arg_GetBool(args, 0);
}

void F_DrawGetEnableSkeletonBlendmodes(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Bool(SkeletonDraw_Switches().blendModes);
}

void F_DrawEnableSkeletonBlendOverride(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    if (HasArgs(argc, 1, "draw_enable_skeleton_blend_override")) SkeletonDraw_Switches().blendOverride = Arg_GetBool(args, 0);
}

void F_DrawGetEnableSkeletonBlendOverride(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Bool(SkeletonDraw_Switches().blendOverride);
}

const BuiltinFunction kSkeletonBuiltins[] = {
    {"draw_skeleton", F_DrawSkeleton, 11},
    {"draw_skeleton_time", F_DrawSkeletonTime, 11},
    {"draw_skeleton_instance", F_DrawSkeletonInstance, 4},
    {"draw_skeleton_collision", F_DrawSkeletonCollision, 9},
    {"draw_enable_skeleton_blendmodes", F_DrawEnableSkeletonBlendmodes, 1},
    {"draw_get_enable_skeleton_blendmodes", F_DrawGetEnableSkeletonBlendmodes, 0},
    {"draw_enable_skeleton_blend_override", F_DrawEnableSkeletonBlendOverride, 1},
    {"draw_get_enable_skeleton_blend_override", F_DrawGetEnableSkeletonBlendOverride, 0},
    {"skeleton_animation_set", F_SkeletonAnimationSet, 1},
    {"skeleton_animation_get", F_SkeletonAnimationGet, 0},
    {"skeleton_animation_mix", F_SkeletonAnimationMix, 3},
    {"skeleton_animation_get_frames", F_SkeletonAnimationGetFrames, 1},
    {"skeleton_bone_state_get", F_SkeletonBoneStateGet, 2},
    {"skeleton_get_num_bounds", F_SkeletonGetNumBounds, 0},
    {"skeleton_get_bounds", F_SkeletonGetBounds, 1},
};

} // namespace

void Skeleton_InitFunctions() { Function_AddTable(kSkeletonBuiltins); }
