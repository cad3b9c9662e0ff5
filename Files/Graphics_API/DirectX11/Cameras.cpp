// Cameras and the camera table: view and projection matrices with their
// products and inverses, a view rectangle that can follow an instance, the
// views of the current room, and the 448-byte saved form.
#include "Files/Graphics_API/DirectX11/Cameras.h"
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include "Files/World/World.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

namespace {
// The table owns the cameras, and CreateCamera and AddCamera file each one under its id. views,
// active and drawing are borrowed pointers into it, so whatever deletes a camera must clear them
// too. views[0] is the default camera and views[1] to views[8] are the current room's views.
struct ManagerState {
    // Starts with one empty slot, because CreateCamera grows the table by doubling and twice zero
    // would stay zero.
    std::vector<CCamera*> table = std::vector<CCamera*>(1, nullptr);
    int32_t searchStart = 0;
    // Slot of the latest successful lookup, or -1. It is a hint: lookups compare the id in that
    // slot before they trust it.
    int32_t lastFound = -1;
    CCamera* views[9] = {};
    CCamera* active = nullptr;
    CCamera* drawing = nullptr;
    // Held as an id, not a pointer, so it can name a camera that no longer exists;
    // CameraManager_Fallback covers that case.
    int32_t defaultId = -1;
    int32_t currentView = 0;
};
ManagerState s_cm;

// Tests for a flat view, not for identity. The projection must have no perspective term (m[11])
// and no mixing between axes, and the view must not let x or y affect depth (m[2], m[6]). Scale,
// translation and rotation within the plane are allowed, so a camera with an angle still passes.
bool isIdentity2D(const Matrix& p, const Matrix& v)
{
    return p.m[11] == 0 && p.m[4] == 0 && p.m[8] == 0 && p.m[1] == 0 && p.m[9] == 0 && p.m[2] == 0 && p.m[6] == 0 && v.m[2] == 0 && v.m[6] == 0;
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    // Lowest byte first on any machine: 0x12345678 is written as 78 56 34 12.
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void putF(std::vector<uint8_t>& out, float f)
{
    uint32_t v;
    // Copies the bit pattern, so a float comes back from a saved game exactly as it was.
    std::memcpy(&v, &f, 4);
    put32(out, v);
}
} // namespace

CCamera::CCamera()
{
    // With all six at identity, the inverses and the product agree with each other from the start.
    // The projection's m[11] is 0, so the first rebuild is orthographic.
    for (Matrix* m : {&projection, &view, &viewProjection, &inverseProjection, &inverseView, &inverseViewProjection}) Matrix_Identity(m);
    for (RValue* s : {&beginScript, &endScript, &updateScript}) *s = RValue_Number(-1);
}

CCamera::~CCamera()
{
    for (RValue* s : {&beginScript, &endScript, &updateScript}) ValueFree(s);
}

// Replaces one of the camera's two matrices and recomputes what follows from
// it; false when view x projection has no inverse.
bool CCamera::ReplaceMatrix(Matrix& which, Matrix& inverse, const float* m)
{
    // memmove, since the caller may pass a pointer into this same matrix. 64 bytes are the 16
    // floats.
    std::memmove(which.m, m, 64);
    inverse = which;
    // This result is not checked; the return value reports on the combined matrix alone.
    Matrix_Invert(&inverse);
    // Uses the other matrix as it stands. When both are replaced, the product after the first call
    // mixes new and old, and the second call puts it right.
    Matrix_Multiply(&viewProjection, &view, &projection);
    inverseViewProjection = viewProjection;
    const bool ok = Matrix_Invert(&inverseViewProjection);
    plain2D = isIdentity2D(projection, view);
    return ok;
}

bool CCamera::SetViewMat(const float* m) { return ReplaceMatrix(view, inverseView, m); }
bool CCamera::SetProjMat(const float* m) { return ReplaceMatrix(projection, inverseProjection, m); }

void CCamera::RebuildView()
{
    // x and y are a corner of the rectangle, while the builders want its centre.
    const float cx = x + width / 2, cy = y + height / 2;
    // m[11] is nonzero for the perspective projection built here and 0 for the orthographic one,
    // so a rebuild keeps the kind of projection the camera already has.
    if (projection.m[11] == 0.0f) BuildOrthoView(cx, cy);
    else BuildPerspectiveView(cx, cy);
}

void CCamera::BuildOrthoView(float cx, float cy)
{
    // Degrees to radians, negated. The up vector below is (0, 1, 0) at angle 0 and about (-1, 0,
    // 0) at 90, so the view turns around its centre.
    const float r = -angle * 0.017453292f;
    Matrix v, p;
    // The eye sits 16000 in front of the z = 0 plane and the depth range is 32000, so depths from
    // -16000 to 16000 are in view, with 0 in the middle.
    Matrix_LookAt(&v, MatrixVec3{cx, cy, -16000.0f}, MatrixVec3{cx, cy, 0.0f}, MatrixVec3{std::sin(r), std::cos(r), 0.0f});
    Matrix_Ortho(&p, width, height, 0.0f, 32000.0f);
    SetViewMat(v.m);
    SetProjMat(p.m);
    // The setters leave the flag alone, so the builder clears it once both matrices match the
    // fields.
    rebuild = false;
}

void CCamera::BuildPerspectiveView(float cx, float cy)
{
    const float r = -angle * 0.017453292f;
    Matrix v, p;
    // The eye stands back by the view's width, which together with the factor 2 in m[0] makes the
    // rectangle fill the screen at z = 0. For a width of 640, the edge at 320 gives 2 * 320 / 640
    // = 1.
    Matrix_LookAt(&v, MatrixVec3{cx, cy, -width}, MatrixVec3{cx, cy, 0.0f}, MatrixVec3{std::sin(r), std::cos(r), 0.0f});
    // Zero when width or height is zero. The projection then stays identity, which avoids dividing
    // by zero below.
    const float f = width != 0.0f ? -height / width : 0.0f;
    Matrix_Identity(&p);
    if (f != 0.0f) {
        std::memset(p.m, 0, sizeof p.m);
        p.m[0] = 2.0f;
        // For 640 by 480, f is -0.75 and this is about -2.667. The edge at 240 then gives 240 *
        // -2.667 / 640 = -1, so the height fits exactly as well.
        p.m[5] = 2.0f / f;
        // Together with m[14] this maps distance 1 to depth 0 and distance 32000 to a depth of
        // about 1.
        p.m[10] = 1.0000312f;
        p.m[11] = 1.0f;
        p.m[14] = -1.0000312f;
    }
    SetViewMat(v.m);
    SetProjMat(p.m);
    rebuild = false;
}

void CCamera::Apply()
{
    if (rebuild) RebuildView();
    // The bounds are computed from the projection before the flip, and also when there is no
    // device.
    Graphics_CalcViewBounds(&view, &projection, &inverseView, &inverseViewProjection);
    // The device's y axis points the other way.
    Matrix flipped = projection;
    for (int r = 0; r < 4; ++r) flipped.m[r * 4 + 1] = -flipped.m[r * 4 + 1];
    if (Graphics_HasDevice()) {
        Graphics_SetMatrix(kMatrixView, view.m);
        Graphics_SetMatrix(kMatrixProjection, flipped.m);
    }
}

void CCamera::Update()
{
    // Copied first because the script may delete this object, after which its members must not be
    // read. The check below uses the saved id and compares just the pointer.
    const int32_t self = id;
    // When RunScript returns true, the script is in charge of the camera and the following of a
    // target is skipped.
    if (RunScript(updateScript)) {
        // The script may have destroyed the camera.
        if (CameraManager::GetCamera(self) != this) return;
    } else if (target >= 0) {
        CInstance* followed = nullptr;
        if (target > 99999) {
            followed = Instance_Find(target);
            // An instance with any of the 0x100003 flag bits set is not followed. The same test is
            // made in the object search below.
            if (followed && (followed->flags & 0x100003)) followed = nullptr;
        } else if (Room_Current) {
            // Takes the first match in the room's active list. The object index must be equal, so
            // instances of other objects do not count, even related ones.
            for (CInstance* i = Room_Current->activeFirst; i; i = i->roomNext)
                if (i->objectIndex == target && !(i->flags & 0x100003)) {
                    followed = i;
                    break;
                }
        }
        if (followed) {
            const float ix = std::floor(followed->x), iy = std::floor(followed->y);
            float nx = x, ny = y;
            // If the two borders leave no free zone between them, the view is centred on the
            // instance. Otherwise it moves just far enough to keep the border: with x 0, width
            // 320, borderX 100 and the instance at 250, 250 + 100 exceeds 320 and nx becomes 30.
            if (width <= 2 * borderX) nx = ix - width / 2;
            else if (x > ix - borderX) nx = ix - borderX;
            else if (ix + borderX > x + width) nx = ix + borderX - width;
            if (height <= 2 * borderY) ny = iy - height / 2;
            else if (y > iy - borderY) ny = iy - borderY;
            else if (iy + borderY > y + height) ny = iy + borderY - height;
            // The near edges are applied before the far ones, so in a room smaller than the view
            // the far edge decides: a room 300 wide with a view of 320 gives nx = -20.
            nx = std::max(0.0f, nx);
            ny = std::max(0.0f, ny);
            if (Room_Current) {
                if (nx + width > float(Room_Current->width)) nx = float(Room_Current->width) - width;
                if (ny + height > float(Room_Current->height)) ny = float(Room_Current->height) - height;
            }
            // A negative speed means no limit. This comes last and is measured from the old
            // position: with x 0, speed 4 and a wanted 30, the camera moves to 4. A view that
            // starts outside the room may therefore take several updates to get back in.
            if (speedX >= 0) nx = std::clamp(nx, x - speedX, x + speedX);
            if (speedY >= 0) ny = std::clamp(ny, y - speedY, y + speedY);
            x = nx;
            y = ny;
            // Built even when the position did not change; this also clears a pending rebuild, so
            // the check at the end then has nothing to do.
            if (projection.m[11] == 0.0f) BuildOrthoView(x + width / 2, y + height / 2);
            else BuildPerspectiveView(x + width / 2, y + height / 2);
        }
    }
    // Covers a camera without a followed instance and one whose script changed its fields.
    if (rebuild) RebuildView();
}

bool CCamera::RunScript(const RValue& script)
{
    // Camera scripts run on the global instance, as a camera has no instance of its own.
    CInstance* global = reinterpret_cast<CInstance*>(g_GlobalInstance);
    return ScriptValue_Run(script, global, [](void* g) { return static_cast<CInstance*>(g); }, global);
}

void CCamera::SetScript(RValue& slot, const RValue& value, const char* builtin)
{
    // The value is checked under the calling built-in's name before it replaces the old script.
    CheckScriptReference(&value, builtin);
    ValueCopy(&slot, &value);
}
void CCamera::SetBeginScript(const RValue& value, const char* builtin) { SetScript(beginScript, value, builtin); }
void CCamera::SetEndScript(const RValue& value, const char* builtin) { SetScript(endScript, value, builtin); }
void CCamera::SetUpdateScript(const RValue& value, const char* builtin) { SetScript(updateScript, value, builtin); }

// Copies the view itself: matrices, rectangle and angle. Id, target, speeds, borders, scripts,
// plain2D and the rebuild flag stay the destination's own, so the view cache can lend a view
// without changing which camera it is.
void CCamera::CopyFrom(const CCamera& o)
{
    projection = o.projection;
    view = o.view;
    viewProjection = o.viewProjection;
    inverseProjection = o.inverseProjection;
    inverseView = o.inverseView;
    inverseViewProjection = o.inverseViewProjection;
    x = o.x, y = o.y, width = o.width, height = o.height, angle = o.angle;
}

void CCamera::Serialise(std::vector<uint8_t>& out) const
{
    // The order is the file format, and Deserialise must read in the same one. The sizes are 4 for
    // the id, 384 for six matrices, 36 for nine floats, 4 for the target, 12 for the scripts and 8
    // for the flags: 448 in all.
    put32(out, uint32_t(id));
    for (const Matrix* m : {&projection, &view, &viewProjection, &inverseProjection, &inverseView, &inverseViewProjection})
        for (float f : m->m) putF(out, f);
    for (float f : {x, y, width, height, speedX, speedY, borderX, borderY, angle}) putF(out, f);
    put32(out, uint32_t(target));
    // A method cannot be saved: it stands as -1.
    for (const RValue* s : {&beginScript, &endScript, &updateScript})
        put32(out, uint32_t(RValue_IsMethod(s) ? -1 : RValue_ToInt32(s)));
    put32(out, plain2D ? 1 : 0);
    put32(out, rebuild ? 1 : 0);
}

bool CCamera::Deserialise(const uint8_t* bytes, size_t length, size_t* used)
{
    // Short input is refused before any member is written, so the readers below need no checks of
    // their own.
    if (length < kCameraRecordBytes) return false;
    size_t at = 0;
    auto get32 = [&] {
        uint32_t v = 0;
        // at is shared by both readers and moves on with each byte, so the order of the calls is
        // what places the fields.
        for (int i = 0; i < 4; ++i) v |= uint32_t(bytes[at++]) << (8 * i);
        return v;
    };
    auto getF = [&] {
        const uint32_t v = get32();
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    };
    // Sets the id without entering the camera in the table; that is AddCamera's part.
    id = int32_t(get32());
    for (Matrix* m : {&projection, &view, &viewProjection, &inverseProjection, &inverseView, &inverseViewProjection})
        for (float& f : m->m) f = getF();
    for (float* f : {&x, &y, &width, &height, &speedX, &speedY, &borderX, &borderY, &angle}) *f = getF();
    target = int32_t(get32());
    for (RValue* s : {&beginScript, &endScript, &updateScript}) {
        const RValue n = RValue_Number(int32_t(get32()));
        // Goes through ValueCopy, as SetScript does, since the slot is a script value that may
        // already hold something. A method that was saved as -1 comes back as no script.
        ValueCopy(s, &n);
    }
    plain2D = get32() != 0;
    rebuild = get32() != 0;
    if (used) *used = at;
    return true;
}

// ---- views pointed at rectangles ---------------------------------------------------------------
namespace {
// Built 2-D views kept for reuse: the room's view, or a surface of the same
// size, asks for the same rectangle frame after frame. used holds the frame
// an entry was last used in, -1 while it is empty.
struct ViewCache {
    // These cameras are not in the camera table and have no part in lookups; they serve as storage
    // for a rectangle and its matrices.
    CCamera entries[16];
    int64_t used[16];
    ViewCache() { std::fill(std::begin(used), std::end(used), int64_t(-1)); }
};
ViewCache& viewCache()
{
    static ViewCache cache;
    return cache;
}

bool sameRect(const CCamera& e, float x, float y, float width, float height, float angle)
{
    // The five values are compared as plain numbers, so angles 0 and 360 get separate entries
    // although they look the same.
    constexpr double kTolerance = 1e-05;
    return std::fabs(double(height) - double(e.height)) <= kTolerance && std::fabs(double(width) - double(e.width)) <= kTolerance &&
           std::fabs(double(x) - double(e.x)) <= kTolerance && std::fabs(double(y) - double(e.y)) <= kTolerance &&
           std::fabs(double(angle) - double(e.angle)) <= kTolerance;
}

// The camera the default view uses when no camera is the default one: made
// on first use and kept; made again when the camera table lost it.
CCamera* s_fallbackDefault = nullptr;
} // namespace

void CCamera::SetViewRect(float x, float y, float width, float height, float angle, CCamera* camera)
{
    if (!camera) return;
    // The camera's current matrices decide the branch. Reuse works for flat views because
    // BuildOrthoView depends on nothing but the rectangle and the angle.
    if (camera->plain2D) {
        ViewCache& cache = viewCache();
        const int64_t frame = Graphics_SceneNumber();
        for (int i = 0; i < 16; ++i) {
            if (cache.used[i] < 0 || !sameRect(cache.entries[i], x, y, width, height, angle)) continue;
            cache.used[i] = frame;
            camera->CopyFrom(cache.entries[i]);
            // CopyFrom leaves this flag alone. If it stayed set, Apply would build the view again
            // and the cached copy would be wasted.
            camera->rebuild = false;
            camera->Apply();
            return;
        }
        camera->x = x, camera->y = y, camera->width = width, camera->height = height, camera->angle = angle;
        camera->BuildOrthoView(x + width / 2, y + height / 2);
        camera->Apply();
        // The first empty entry, else the one used longest ago.
        int chosen = 0;
        for (int i = 0; i < 16; ++i) {
            if (cache.used[i] < 0) {
                chosen = i;
                break;
            }
            // An entry used in frame 9 is replaced before one used in frame 12. Hits update the
            // frame number, so views in steady use stay.
            if (cache.used[i] < cache.used[chosen]) chosen = i;
        }
        cache.used[chosen] = frame;
        cache.entries[chosen].CopyFrom(*camera);
        return;
    }
    // A perspective view of the rectangle, as the camera builds its own.
    camera->x = x, camera->y = y, camera->width = width, camera->height = height, camera->angle = angle;
    camera->BuildPerspectiveView(x + width / 2, y + height / 2);
    camera->Apply();
    Graphics_StoreViewArea(x, y, width, height, angle);
}

CCamera* CameraManager_Fallback()
{
    if (CCamera* camera = CameraManager::GetCamera(s_cm.defaultId)) return camera;
    if (!s_fallbackDefault) s_fallbackDefault = CameraManager::CreateCamera();
    return s_fallbackDefault;
}

CCamera* CameraManager::SetDefaultView(float x, float y, float width, float height, float angle)
{
    // Returned to the caller, who can use it to put the earlier active camera back. It may be
    // null.
    CCamera* const before = s_cm.active;
    CCamera* camera = CameraManager_Fallback();
    CCamera::SetViewRect(x, y, width, height, angle, camera);
    s_cm.active = GetCamera(camera->id);
    return before;
}

// ---- the table ------------------------------------------------------------------
CCamera* CameraManager::CreateCamera()
{
    CCamera* c = new CCamera;
    int32_t slot = -1;
    // Takes the first empty slot from searchStart on; empty slots below that are passed over.
    for (size_t i = size_t(std::max(s_cm.searchStart, 0)); i < s_cm.table.size(); ++i)
        if (!s_cm.table[i]) {
            slot = int32_t(i);
            break;
        }
    if (slot < 0) {
        // With no empty slot found, the new camera takes the first index past the end. A full
        // table of 4 gives slot 4 and grows to 8.
        slot = int32_t(s_cm.table.size());
        s_cm.table.resize(s_cm.table.size() * 2, nullptr);
        if (int32_t(s_cm.table.size()) <= slot) s_cm.table.resize(size_t(slot) + 1, nullptr);
    }
    s_cm.table[size_t(slot)] = c;
    c->id = slot;
    // The next lookup is likely to be for this camera and will hit at once.
    s_cm.lastFound = slot;
    return c;
}

int32_t CameraManager::IndexOf(int32_t id)
{
    if (id == -1) return -1;
    // The remembered slot is checked for range, for being filled and for the id, so an outdated
    // value costs a search and not a wrong answer.
    if (s_cm.lastFound >= 0 && size_t(s_cm.lastFound) < s_cm.table.size() && s_cm.table[size_t(s_cm.lastFound)] &&
        s_cm.table[size_t(s_cm.lastFound)]->id == id)
        return s_cm.lastFound;
    for (size_t i = 0; i < s_cm.table.size(); ++i)
        if (s_cm.table[i] && s_cm.table[i]->id == id) {
            s_cm.lastFound = int32_t(i);
            return int32_t(i);
        }
    return -1;
}

CCamera* CameraManager::GetCamera(int32_t id)
{
    if (s_cm.lastFound >= 0 && size_t(s_cm.lastFound) < s_cm.table.size() && s_cm.table[size_t(s_cm.lastFound)] &&
        s_cm.table[size_t(s_cm.lastFound)]->id == id)
        return s_cm.table[size_t(s_cm.lastFound)];
    // The default camera and the room's view cameras are tried before the table is searched from
    // the start.
    for (CCamera* c : s_cm.views)
        if (c && c->id == id) return c;
    if (id == -1) return nullptr;
    const int32_t slot = IndexOf(id);
    return slot >= 0 ? s_cm.table[size_t(slot)] : nullptr;
}

void CameraManager::DestroyCamera(int32_t id)
{
    const int32_t slot = IndexOf(id);
    if (slot < 0) return;
    CCamera* c = s_cm.table[size_t(slot)];
    // Each borrowed pointer to the camera is cleared before the delete, so none is left dangling.
    // Anything new that stores a camera pointer needs a line here and in Clear.
    if (s_cm.active == c) s_cm.active = nullptr;
    if (s_cm.drawing == c) s_cm.drawing = nullptr;
    if (s_fallbackDefault == c) s_fallbackDefault = nullptr;
    for (CCamera*& v : s_cm.views)
        if (v == c) v = nullptr;
    delete c;
    s_cm.table[size_t(slot)] = nullptr;
    if (s_cm.lastFound == slot) s_cm.lastFound = -1;
    // Resolves the default id and the room's view ids again now that the camera is gone.
    SetupRoomViews();
}

bool CameraManager::AddCamera(CCamera* camera, int32_t id)
{
    // The table takes ownership of the camera. When the id is refused the camera is deleted, so
    // the caller must not use it after a false result.
    if (!camera) return false;
    if (id == -1) {
        // Insert as a new camera would be.
        CCamera* placeholder = CreateCamera();
        const int32_t slot = placeholder->id;
        delete placeholder;
        s_cm.table[size_t(slot)] = camera;
        camera->id = slot;
        return true;
    }
    // A saved id must be reachable: a negative or absurd one is refused.
    if (id < 0 || id > kCameraMaxId) {
        DebugConsole.Output("Camera id %d in the saved game is out of range - camera dropped\n", id);
        delete camera;
        return false;
    }
    // A table of 4 and an id of 100 grow to the larger of 8 and 116, which is 116.
    if (size_t(id) >= s_cm.table.size()) {
        // 64-bit growth: twice the table, or the id plus 16 when that is more.
        const int64_t grown = std::max<int64_t>(int64_t(s_cm.table.size()) * 2, int64_t(id) + 16);
        s_cm.table.resize(size_t(grown), nullptr);
    }
    // A different camera under this id is destroyed first, which also clears the pointers to it.
    // Adding the same camera again must not delete it.
    if (s_cm.table[size_t(id)] && s_cm.table[size_t(id)] != camera) DestroyCamera(id);
    s_cm.table[size_t(id)] = camera;
    camera->id = id;
    return true;
}

void CameraManager::SetupRoomViews()
{
    // Without a current room the view pointers stay as they are.
    if (!Room_Current) return;
    s_cm.views[0] = GetCamera(s_cm.defaultId);
    for (int v = 0; v < 8; ++v) {
        const int32_t id = Room_Current->views[v].camera;
        // Views without a camera, marked -1, get null; so do ids that no longer lead to a camera.
        s_cm.views[1 + v] = id == -1 ? nullptr : GetCamera(id);
    }
}

// Deletes all cameras but keeps the table's size and the default id.
void CameraManager::Clear()
{
    for (CCamera*& c : s_cm.table) {
        delete c;
        c = nullptr;
    }
    for (CCamera*& v : s_cm.views) v = nullptr;
    s_cm.active = s_cm.drawing = nullptr;
    s_fallbackDefault = nullptr;
    s_cm.lastFound = -1;
    s_cm.searchStart = 0;
    s_cm.currentView = 0;
}

int32_t CameraManager::Capacity() { return int32_t(s_cm.table.size()); }
// Goes by position, for walking the table, and gives null for an empty slot or one out of range.
CCamera* CameraManager::Slot(int32_t slot) { return slot >= 0 && size_t(slot) < s_cm.table.size() ? s_cm.table[size_t(slot)] : nullptr; }
// 0 is the default camera, so view v of the room is found at v + 1.
CCamera* CameraManager::ViewCamera(int v) { return v >= 0 && v < 9 ? s_cm.views[v] : nullptr; }
CCamera*& CameraManager::Active() { return s_cm.active; }
CCamera*& CameraManager::Drawing() { return s_cm.drawing; }
int32_t& CameraManager::DefaultId() { return s_cm.defaultId; }
void CameraManager::SetSearchStart(int32_t start) { s_cm.searchStart = start; }

// ---- the rooms' camera duties ----------------------------------------------------------
namespace {
// A room copied from its template gets a camera for each view.
void roomViewCameras(CRoom* room)
{
    for (RoomView& v : room->views) {
        CCamera* c = CameraManager::CreateCamera();
        // Marks the camera for removal by roomEnded, unless the room is persistent or the mark is
        // cleared by roomOutlivesRoomEnd.
        c->roomOwned = true;
        c->x = v.viewX;
        c->y = v.viewY;
        c->width = v.viewW;
        c->height = v.viewH;
        c->angle = v.angle;
        c->borderX = float(v.borderH);
        c->borderY = float(v.borderV);
        c->speedX = float(v.speedH);
        c->speedY = float(v.speedV);
        c->target = v.object;
        // Builds at once instead of setting the rebuild flag, so the matrices match the rectangle
        // before the room starts.
        c->BuildOrthoView(c->x + c->width / 2, c->y + c->height / 2);
        // The view refers to its camera by id; SetupRoomViews turns the id into a pointer when the
        // room starts.
        v.camera = c->id;
    }
}

void roomStarted() { CameraManager::SetupRoomViews(); }

// Room end: a persistent room keeps its view cameras; every other camera a
// room made goes.
void roomEnded(CRoom* room)
{
    // kept is a temporary mark: set before the sweep below and cleared after it, so it protects
    // these cameras for this one call.
    if (room && room->persistent)
        for (RoomView& v : room->views)
            if (CCamera* c = CameraManager::GetCamera(v.camera)) c->kept = true;
    // DestroyCamera empties slots but does not shrink the table, so deleting while walking it is
    // fine.
    for (int32_t slot = 0; slot < CameraManager::Capacity(); ++slot) {
        CCamera* c = CameraManager::Slot(slot);
        if (c && c->roomOwned && !c->kept) CameraManager::DestroyCamera(c->id);
    }
    if (room && room->persistent)
        for (RoomView& v : room->views)
            if (CCamera* c = CameraManager::GetCamera(v.camera)) c->kept = false;
}

// A duplicated room's view cameras are no longer the current room's: its
// end leaves them.
void roomOutlivesRoomEnd(CRoom* room)
{
    // Without the mark, the sweep in roomEnded passes these cameras by.
    for (RoomView& v : room->views)
        if (CCamera* c = CameraManager::GetCamera(v.camera)) c->roomOwned = false;
}

// Methods and arrays the cameras' scripts hold stay alive.
void markCameraScripts()
{
    // Walks the table itself, so cameras that no view uses have their scripts marked as well.
    for (CCamera* c : s_cm.table)
        if (c)
            for (const RValue* s : {&c->beginScript, &c->endScript, &c->updateScript}) GC_MarkRootValue(s);
}
} // namespace

void Cameras_RegisterHooks()
{
    // Static because its address is handed to the room code and must stay valid after this
    // function returns.
    static const RoomCameraHooks hooks = {roomViewCameras, roomStarted, roomEnded, roomOutlivesRoomEnd};
    Room_SetCameraHooks(&hooks);
    GC_AddRootScanner(markCameraScripts);
}

int32_t Cameras_CurrentView() { return s_cm.currentView; }
void Cameras_ResetCurrentView() { s_cm.currentView = 0; }
// Stores the index without a range check; Clear sets it back to 0.
void Cameras_SetCurrentView(int index) { s_cm.currentView = index; }
