// The camera and view built-ins, and the view's sphere test: thin handlers
// over the camera table and the current room's views. A camera argument is
// an id; an id with no camera leaves the handler's default result (-1 for
// most).
#include "Files/Graphics_API/DirectX11/Cameras.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Script/Script.h"

namespace {

// The camera named by argument index; null when none has that id.
CCamera* CameraArg(RValue* args, int index) { return CameraManager::GetCamera(Arg_GetInt32(args, index)); }

// True when argc is the count wanted; otherwise raises "<name>() - wrong
// number of arguments" with the result left at -1.
bool CountIs(RValue& result, int argc, int wanted, const char* name)
{
    // Set before the count is checked, so handlers that return early, for a wrong count or an
    // unknown camera, need not set a result themselves.
    result = RValue_Number(-1);
    if (argc == wanted) return true;
    Error_Raise("%s() - wrong number of arguments", name);
    return false;
}

void F_CameraCreate(RValue& result, CInstance*, CInstance*, int argc, RValue*)
{
    result = RValue_Number(-1);
    if (argc != 0) {
        Error_Raise("camera_create() - doesn't take any arguments");
        return;
    }
    // The id is the slot the camera took in the table, so an id can come back into use after its
    // camera is destroyed.
    result = RValue_Number(CameraManager::CreateCamera()->id);
}

void F_CameraCreateView(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(-1);
    // The first four arguments are the rectangle. The rest are optional and go by position, so
    // giving a border means giving angle, target and speeds too. An omitted one keeps the value a
    // new camera starts with, and arguments past the tenth are ignored.
    if (argc < 4) {
        Error_Raise("camera_create_view() - must have at least 4 arguments");
        return;
    }
    CCamera* c = CameraManager::CreateCamera();
    c->x = Arg_GetFloat(args, 0);
    c->y = Arg_GetFloat(args, 1);
    c->width = Arg_GetFloat(args, 2);
    c->height = Arg_GetFloat(args, 3);
    if (argc > 4) c->angle = Arg_GetFloat(args, 4);
    if (argc > 5) c->target = Arg_GetInt32(args, 5);
    if (argc > 6) c->speedX = Arg_GetFloat(args, 6);
    if (argc > 7) c->speedY = Arg_GetFloat(args, 7);
    if (argc > 8) c->borderX = Arg_GetFloat(args, 8);
    if (argc > 9) c->borderY = Arg_GetFloat(args, 9);
    // The fields alone do not change the matrices. A new camera has an identity projection, whose
    // m[11] is 0, so this builds an orthographic view of the rectangle.
    c->RebuildView();
    result = RValue_Number(c->id);
}

void F_CameraDestroy(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (!CountIs(result, argc, 1, "camera_destroy")) return;
    // Destroying the active camera leaves none active.
    CameraManager::DestroyCamera(Arg_GetInt32(args, 0));
}

void F_CameraApply(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (!CountIs(result, argc, 1, "camera_apply")) return;
    if (CCamera* c = CameraArg(args, 0)) {
        // Apply carries out a pending rebuild before it hands the matrices to the device. Active
        // returns a reference, which is why it can be assigned to on the next line.
        c->Apply();
        CameraManager::Active() = c;
    }
}

void F_CameraCopyTransforms(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (!CountIs(result, argc, 2, "camera_copy_transforms")) return;
    // Both cameras are looked up before anything is written, so a failed call leaves the
    // destination as it was.
    CCamera* to = CameraArg(args, 0);
    CCamera* from = CameraArg(args, 1);
    if (!to) {
        Error_Raise("camera_copy_transforms() - camera to copy to doesn't exist");
        return;
    }
    if (!from) {
        Error_Raise("camera_copy_transforms() - camera to copy from doesn't exist");
        return;
    }
    if (to == from) {
        Error_Raise("camera_copy_transforms() - source and destination cameras are the same");
        return;
    }
    // The destination keeps its own id, target and scripts; the rectangle, following limits, angle
    // and the two matrices are taken over.
    to->x = from->x, to->y = from->y, to->width = from->width, to->height = from->height;
    to->speedX = from->speedX, to->speedY = from->speedY, to->borderX = from->borderX, to->borderY = from->borderY;
    to->angle = from->angle;
    // The setters are used instead of plain assignment because they also recompute the inverses,
    // the combined matrix and plain2D. The combined matrix is right for the new pair once the
    // second call is done.
    to->SetViewMat(from->view.m);
    to->SetProjMat(from->projection.m);
}

void F_CameraGetActive(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // There is no active camera once the active one has been destroyed or the table cleared, and
    // the script then gets -1.
    const CCamera* c = CameraManager::Active();
    result = RValue_Number(c ? c->id : -1);
}

void F_CameraGetDefault(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // The default is stored as an id and is not reset when its camera is destroyed, so it is
    // looked up here before it is reported.
    const int32_t id = CameraManager::DefaultId();
    result = RValue_Number(CameraManager::GetCamera(id) ? id : -1);
}

void F_CameraSetDefault(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t id = Arg_GetInt32(args, 0);
    // An unknown id leaves the previous default in force.
    if (!CameraManager::GetCamera(id)) return;
    CameraManager::DefaultId() = id;
    // The manager keeps a pointer to the default camera beside those of the room's views; this
    // refreshes it for the new id.
    CameraManager::SetupRoomViews();
}

// camera_set_view_mat and camera_set_proj_mat: 16 numbers from a script array.
template <bool View>
void F_CameraSetMatrix(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // One template serves both built-ins, and the name chosen here appears in each of the error
    // messages.
    const char* name = View ? "camera_set_view_mat" : "camera_set_proj_mat";
    if (!CountIs(result, argc, 2, name)) return;
    CCamera* c = CameraArg(args, 0);
    if (!c) return;
    // The kind is tested before arr is read, because the field is meaningful just for array
    // values.
    const ScriptArray* a = args[1].Kind() == VALUE_ARRAY ? args[1].arr : nullptr;
    if (!a) {
        Error_Raise("%s() - array invalid (has it been created properly?)", name);
        return;
    }
    if (a->length != 16) {
        Error_Raise("%s() - must be 16 entries in array", name);
        return;
    }
    float m[16];
    // All 16 numbers are converted into a local array before the camera is touched.
    for (int i = 0; i < 16; ++i) m[i] = float(RValue_ToReal(&a->elements[i]));
    // A pending rebuild is carried out first. Left pending, it would run at the next Apply or
    // Update and overwrite the matrix set below. For example, camera_set_view_pos followed by
    // camera_set_view_mat must end with the script's matrix in place.
    if (c->rebuild) c->RebuildView();
    if (View) c->SetViewMat(m);
    else c->SetProjMat(m);
}

// camera_get_view_mat and camera_get_proj_mat: a new array of 16 numbers; the
// projection as the device uses it (y flipped).
template <bool View>
void F_CameraGetMatrix(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (!CountIs(result, argc, 1, View ? "camera_get_view_mat" : "camera_get_proj_mat")) return;
    CCamera* c = CameraArg(args, 0);
    if (!c) return;
    // Position, size and angle setters just mark the camera, so without this the script could read
    // matrices that are older than the fields.
    if (c->rebuild) c->RebuildView();
    const Matrix& m = View ? c->view : c->projection;
    // Replaces the -1 from CountIs. From here on the result is an array of its own, and changing
    // it does not change the camera.
    RValue_InitArray(&result);
    for (int i = 0; i < 16; ++i) {
        // i % 4 == 1 picks entries 1, 5, 9 and 13, the same ones CCamera::Apply negates for the
        // device. A stored m[5] of 2 is returned as -2, while a view matrix is returned as it is.
        const RValue e = RValue_Number(!View && i % 4 == 1 ? -m.m[i] : m.m[i]);
        Array_Push(result.arr, &e);
    }
}

using ScriptSetter = void (CCamera::*)(const RValue&, const char*);
// The setter is a template argument, so the three script built-ins share one body. The name is
// passed on to the setter, which hands it to the script reference check.
template <ScriptSetter Set>
void F_CameraSetScript(RValue& result, CInstance*, CInstance*, int argc, RValue* args, const char* name)
{
    if (!CountIs(result, argc, 2, name)) return;
    if (CCamera* c = CameraArg(args, 0)) (c->*Set)(args[1], name);
}
// The function table takes handlers without a name parameter, so this wrapper supplies both the
// setter and the name. The begin and end versions below do the same.
void F_CameraSetUpdateScript(RValue& r, CInstance* s, CInstance* o, int argc, RValue* args)
{
    F_CameraSetScript<&CCamera::SetUpdateScript>(r, s, o, argc, args, "camera_set_update_script");
}
void F_CameraSetBeginScript(RValue& r, CInstance* s, CInstance* o, int argc, RValue* args)
{
    F_CameraSetScript<&CCamera::SetBeginScript>(r, s, o, argc, args, "camera_set_begin_script");
}
void F_CameraSetEndScript(RValue& r, CInstance* s, CInstance* o, int argc, RValue* args)
{
    F_CameraSetScript<&CCamera::SetEndScript>(r, s, o, argc, args, "camera_set_end_script");
}

// Slot selects which of the three script values to read. A camera starts with -1 in each, so a
// script that was not set and a camera that does not exist give the same answer.
template <RValue CCamera::*Slot>
void F_CameraGetScript(RValue& result, int argc, RValue* args, const char* name)
{
    if (!CountIs(result, argc, 1, name)) return;
    // Copied as a whole value, not turned into a number, because a slot may hold a method.
    if (CCamera* c = CameraArg(args, 0)) ValueCopy(&result, &(c->*Slot));
}
void F_CameraGetUpdateScript(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    F_CameraGetScript<&CCamera::updateScript>(r, argc, args, "camera_get_update_script");
}
void F_CameraGetBeginScript(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    F_CameraGetScript<&CCamera::beginScript>(r, argc, args, "camera_get_begin_script");
}
void F_CameraGetEndScript(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    F_CameraGetScript<&CCamera::endScript>(r, argc, args, "camera_get_end_script");
}

// Setters of one or two float fields; those of the view rectangle and the
// angle mark the matrices for rebuilding.
template <float CCamera::*A, float CCamera::*B, bool Rebuild>
void SetFields(RValue& result, int argc, RValue* args, const char* name)
{
    // The count includes the camera id. With a null B there is one field and so 2 arguments; with
    // two fields there are 3.
    const int wanted = B ? 3 : 2;
    if (!CountIs(result, argc, wanted, name)) return;
    CCamera* c = CameraArg(args, 0);
    if (!c) return;
    c->*A = Arg_GetFloat(args, 1);
    // The constexpr test drops this statement for setters with one field, where there is no second
    // argument to read.
    if constexpr (B != nullptr) c->*B = Arg_GetFloat(args, 2);
    // Marking is cheaper than building: setting position, size and angle in a row costs one
    // rebuild, done by the next Apply, Update or matrix call. Speed and border pass false, since
    // they limit how the camera follows and do not enter the matrices.
    if (Rebuild) c->rebuild = true;
}
// Generates a handler with the signature the function table needs. Each use binds the script name,
// for error messages, to the fields it writes.
#define CAMERA_SETTER(Handler, name, a, b, rebuild)                                        \
    void Handler(RValue& result, CInstance*, CInstance*, int argc, RValue* args)           \
    {                                                                                      \
        SetFields<a, b, rebuild>(result, argc, args, name);                                \
    }
// Here and below, the order of the two fields is the order of the script's arguments after the id.
// The angle has one field and passes nullptr for the second.
CAMERA_SETTER(F_CameraSetViewPos, "camera_set_view_pos", &CCamera::x, &CCamera::y, true)
CAMERA_SETTER(F_CameraSetViewSize, "camera_set_view_size", &CCamera::width, &CCamera::height, true)
CAMERA_SETTER(F_CameraSetViewSpeed, "camera_set_view_speed", &CCamera::speedX, &CCamera::speedY, false)
CAMERA_SETTER(F_CameraSetViewBorder, "camera_set_view_border", &CCamera::borderX, &CCamera::borderY, false)
CAMERA_SETTER(F_CameraSetViewAngle, "camera_set_view_angle", &CCamera::angle, nullptr, true)
#undef CAMERA_SETTER

void F_CameraSetViewTarget(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (!CountIs(result, argc, 2, "camera_set_view_target")) return;
    // No rebuild is needed: the target takes effect in CCamera::Update, which moves the view and
    // builds the matrices itself. A negative value stops the following, one up to 99999 is taken
    // as an object index and a larger one as an instance id.
    if (CCamera* c = CameraArg(args, 0)) c->target = Arg_GetInt32(args, 1);
}

// Reads the field directly, so the value is current even while a rebuild is pending: the matrices
// are made from these fields, not the other way round.
template <float CCamera::*Field>
void GetField(RValue& result, int argc, RValue* args, const char* name)
{
    if (!CountIs(result, argc, 1, name)) return;
    if (const CCamera* c = CameraArg(args, 0)) result = RValue_Number(c->*Field);
}
// The getter counterpart of the setter macro: one field, one script name and the table's
// signature.
#define CAMERA_GETTER(Handler, name, field)                                         \
    void Handler(RValue& result, CInstance*, CInstance*, int argc, RValue* args)    \
    {                                                                               \
        GetField<field>(result, argc, args, name);                                  \
    }
CAMERA_GETTER(F_CameraGetViewX, "camera_get_view_x", &CCamera::x)
CAMERA_GETTER(F_CameraGetViewY, "camera_get_view_y", &CCamera::y)
CAMERA_GETTER(F_CameraGetViewWidth, "camera_get_view_width", &CCamera::width)
CAMERA_GETTER(F_CameraGetViewHeight, "camera_get_view_height", &CCamera::height)
CAMERA_GETTER(F_CameraGetViewSpeedX, "camera_get_view_speed_x", &CCamera::speedX)
CAMERA_GETTER(F_CameraGetViewSpeedY, "camera_get_view_speed_y", &CCamera::speedY)
CAMERA_GETTER(F_CameraGetViewBorderX, "camera_get_view_border_x", &CCamera::borderX)
CAMERA_GETTER(F_CameraGetViewBorderY, "camera_get_view_border_y", &CCamera::borderY)
CAMERA_GETTER(F_CameraGetViewAngle, "camera_get_view_angle", &CCamera::angle)
#undef CAMERA_GETTER

void F_CameraGetViewTarget(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (!CountIs(result, argc, 1, "camera_get_view_target")) return;
    const CCamera* c = CameraArg(args, 0);
    if (!c) return;
    // A negative target stands for nothing to follow and goes back as a plain number instead of a
    // reference.
    result = c->target < 0 ? RValue_Number(c->target) : RValue_Ref(REFTAG_INSTANCE, c->target);
}

// ---- views of the current room -------------------------------------------------------
// view_get_* and view_set_* are the room's view variables with the view as
// argument 0: they go through the same accessors as view_camera[v] and the
// others, so a script sees one behaviour either way.
constexpr char kViewCamera[] = "view_camera", kViewVisible[] = "view_visible", kViewXport[] = "view_xport",
               kViewYport[] = "view_yport", kViewWport[] = "view_wport", kViewHport[] = "view_hport",
               kViewSurfaceId[] = "view_surface_id";

// Finds a built-in variable by its script name. The map's value is an index into the builtins
// array. The result is null while the name map has not been made or when it lacks the name, and
// the view handlers then do nothing.
const BuiltinVariable* ViewVariable(const char* name)
{
    const NameMapEntry* e = g_VarNames.builtinNameMap ? NameMap_Find(g_VarNames.builtinNameMap, name) : nullptr;
    return e ? &g_VarNames.builtins[e->value] : nullptr;
}

// Name is a template argument, which a string literal cannot be; that is why the names above are
// arrays.
template <const char* Name>
void F_ViewGet(RValue& result, CInstance* self, CInstance*, int, RValue* args)
{
    // Argument 0 is passed as the array index, just as the 3 in view_camera[3] would be. Any range
    // check on the view number is left to the accessor.
    if (const BuiltinVariable* v = ViewVariable(Name)) v->getter(self, Arg_GetInt32(args, 0), &result);
}

template <const char* Name>
void F_ViewSet(RValue&, CInstance* self, CInstance*, int, RValue* args)
{
    // The new value goes to the setter by address and unconverted, so type handling is the
    // variable's own, as in a plain assignment.
    if (const BuiltinVariable* v = ViewVariable(Name)) v->setter(self, Arg_GetInt32(args, 0), &args[1]);
}

// sphere_is_visible (x, y, z, radius): against the frustum of the view and
// projection in force (the world matrix aside).
void F_SphereIsVisible(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // Takes a centre and a radius in the same space as the view matrix's input, since no world
    // matrix is applied to them.
    result = RValue_Bool(Frustum_SphereVisible(Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), Arg_GetFloat(args, 2), Arg_GetFloat(args, 3)));
}

} // namespace

void Camera_InitFunctions()
{
    // Each row holds the script name, the handler and an argument count. For camera_create_view
    // the count is the 4 it requires, though the handler reads up to ten. For the matrix handlers,
    // true selects the view matrix and false the projection. A new handler cannot be reached from
    // scripts through this table until it has a row here.
    static const BuiltinFunction kBuiltins[] = {
        {"camera_create", F_CameraCreate, 0},
        {"camera_create_view", F_CameraCreateView, 4},
        {"camera_destroy", F_CameraDestroy, 1},
        {"camera_apply", F_CameraApply, 1},
        {"camera_copy_transforms", F_CameraCopyTransforms, 2},
        {"camera_get_active", F_CameraGetActive, 0},
        {"camera_get_default", F_CameraGetDefault, 0},
        {"camera_set_default", F_CameraSetDefault, 1},
        {"camera_set_view_mat", F_CameraSetMatrix<true>, 2},
        {"camera_set_proj_mat", F_CameraSetMatrix<false>, 2},
        {"camera_set_update_script", F_CameraSetUpdateScript, 2},
        {"camera_set_begin_script", F_CameraSetBeginScript, 2},
        {"camera_set_end_script", F_CameraSetEndScript, 2},
        {"camera_set_view_pos", F_CameraSetViewPos, 3},
        {"camera_set_view_size", F_CameraSetViewSize, 3},
        {"camera_set_view_speed", F_CameraSetViewSpeed, 3},
        {"camera_set_view_border", F_CameraSetViewBorder, 3},
        {"camera_set_view_angle", F_CameraSetViewAngle, 2},
        {"camera_set_view_target", F_CameraSetViewTarget, 2},
        {"camera_get_view_mat", F_CameraGetMatrix<true>, 1},
        {"camera_get_proj_mat", F_CameraGetMatrix<false>, 1},
        {"camera_get_update_script", F_CameraGetUpdateScript, 1},
        {"camera_get_begin_script", F_CameraGetBeginScript, 1},
        {"camera_get_end_script", F_CameraGetEndScript, 1},
        {"camera_get_view_x", F_CameraGetViewX, 1},
        {"camera_get_view_y", F_CameraGetViewY, 1},
        {"camera_get_view_width", F_CameraGetViewWidth, 1},
        {"camera_get_view_height", F_CameraGetViewHeight, 1},
        {"camera_get_view_speed_x", F_CameraGetViewSpeedX, 1},
        {"camera_get_view_speed_y", F_CameraGetViewSpeedY, 1},
        {"camera_get_view_border_x", F_CameraGetViewBorderX, 1},
        {"camera_get_view_border_y", F_CameraGetViewBorderY, 1},
        {"camera_get_view_angle", F_CameraGetViewAngle, 1},
        {"camera_get_view_target", F_CameraGetViewTarget, 1},
        {"view_get_camera", F_ViewGet<kViewCamera>, 1},
        {"view_get_visible", F_ViewGet<kViewVisible>, 1},
        {"view_get_xport", F_ViewGet<kViewXport>, 1},
        {"view_get_yport", F_ViewGet<kViewYport>, 1},
        {"view_get_wport", F_ViewGet<kViewWport>, 1},
        {"view_get_hport", F_ViewGet<kViewHport>, 1},
        {"view_get_surface_id", F_ViewGet<kViewSurfaceId>, 1},
        {"view_set_camera", F_ViewSet<kViewCamera>, 2},
        {"view_set_visible", F_ViewSet<kViewVisible>, 2},
        {"view_set_xport", F_ViewSet<kViewXport>, 2},
        {"view_set_yport", F_ViewSet<kViewYport>, 2},
        {"view_set_wport", F_ViewSet<kViewWport>, 2},
        {"view_set_hport", F_ViewSet<kViewHport>, 2},
        {"view_set_surface_id", F_ViewSet<kViewSurfaceId>, 2},
        {"sphere_is_visible", F_SphereIsVisible, 4},
    };
    Function_AddTable(kBuiltins);
}
