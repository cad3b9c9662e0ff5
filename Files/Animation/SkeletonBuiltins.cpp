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

const BuiltinFunction kSkeletonBuiltins[] = {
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
