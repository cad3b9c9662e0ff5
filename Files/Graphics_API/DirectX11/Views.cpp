// The matrix block (view, projection, world and their products), viewport and
// scissor, the 2-D view area, the cull rectangle and the view frustum.
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"
#include "Files/Graphics_API/DirectX11/ShaderProgram.h"

#include <cmath>
#include <cstring>

namespace {
// All the view state of the module sits in one instance. The matrices start as identity through
// ensureInit, while the other fields are usable from their initialisers.
struct ViewState {
    Matrix m[5];
    // Starts true so that the first Graphics_GetViewFrustum builds the planes. Changes of the view
    // or projection set it again; a world change does not, as the planes leave the world matrix
    // out.
    bool viewChanged = true;
    // The rectangle last sent to the GPU by Graphics_SetViewportScissor. It can differ from
    // current, which only Graphics_SetViewport and Graphics_SetDefaultView write.
    int applied[4] = {0, 0, 0, 0};
    int scissor[4] = {0, 0, 0, 0};
    int current[4] = {0, 0, 0, 0};
    // -1 stands for "no size set yet", so the first real size passes the equality test in
    // Graphics_SetDefaultView.
    int defaultWidth = -1, defaultHeight = -1;
    // x, y, width, height, then the angle in degrees.
    float area[5] = {0, 0, 0, 0, 0};
    // Left, top, right, bottom: edges, not a position with a size.
    float cull[4] = {0, 0, 0, 0};
    // Six planes of four floats (normal, then distance), valid only while viewChanged is false.
    float planes[24] = {};
    bool init = false;
};
ViewState s_v;

// Must run before m is read or written. If a matrix were stored first, the first later call would
// reset it to identity.
void ensureInit()
{
    if (s_v.init) return;
    for (Matrix& m : s_v.m) Matrix_Identity(&m);
    s_v.init = true;
}

// Vectors are rows, so products read left to right: world, then view, then projection. The second
// product uses the first, so their order matters. Call this after each write to a source matrix,
// or the shaders keep the old products.
void recompute()
{
    Matrix_Multiply(&s_v.m[kMatrixWorldView], &s_v.m[kMatrixWorld], &s_v.m[kMatrixView]);
    Matrix_Multiply(&s_v.m[kMatrixWorldViewProjection], &s_v.m[kMatrixWorldView], &s_v.m[kMatrixProjection]);
    Shader_UpdateMatrices();
    RenderStateCache_MarkDirty(0x1);
}

// The view area and the cull rectangle drawn from it.
void storeViewArea(float x, float y, float width, float height, float angle)
{
    s_v.area[0] = x;
    s_v.area[1] = y;
    s_v.area[2] = width;
    s_v.area[3] = height;
    s_v.area[4] = angle;
    Graphics_SetCullRect(x, y, width, height, angle);
}
} // namespace

// Accepts only the three source matrices, 0 to 2; the products at 3 and 4 come from recompute.
// Without a device the call changes nothing but the initial identity set-up.
void Graphics_SetMatrix(int index, const float* m)
{
    ensureInit();
    if (!Graphics_HasDevice() || index < 0 || index > 2 || !m) return;
    // Geometry already queued belongs to the old matrices, so it has to be drawn before they
    // change.
    Graphics_FlushBatch();
    // memmove permits m to point into the block itself, as with a matrix obtained from
    // Graphics_GetMatrix. 64 bytes are the 16 floats.
    std::memmove(s_v.m[index].m, m, 64);
    recompute();
    if (index == 0 || index == 1) s_v.viewChanged = true;
}

// Returns a reference to the live matrix, so its contents change with later calls; copy it to save
// and restore. An index outside 0 to 4 yields matrix 0.
const Matrix& Graphics_GetMatrix(int index)
{
    ensureInit();
    return s_v.m[index < 0 || index > 4 ? 0 : index];
}

// Neither flushes the batch nor checks for a device, and leaves current alone; the callers here do
// those steps first. The scissor is reset to the whole viewport, so a narrower scissor must be set
// afterwards.
void Graphics_SetViewportScissor(int x, int y, int width, int height)
{
    s_v.applied[0] = x;
    s_v.applied[1] = y;
    s_v.applied[2] = width;
    s_v.applied[3] = height;
    Gpu_SetViewport(float(x), float(y), float(width), float(height), 0.0f, 1.0f);
    Graphics_SetScissor(x, y, width, height);
}

void Graphics_SetScissor(int x, int y, int width, int height)
{
    s_v.scissor[0] = x;
    s_v.scissor[1] = y;
    s_v.scissor[2] = width;
    s_v.scissor[3] = height;
    Gpu_SetScissor(x, y, width, height);
}

void Graphics_GetScissor(int out[4]) { std::memcpy(out, s_v.scissor, sizeof s_v.scissor); }

void Graphics_SetViewport(int x, int y, int width, int height)
{
    if (!Graphics_HasDevice()) return;
    Graphics_FlushBatch();
    s_v.current[0] = x;
    s_v.current[1] = y;
    s_v.current[2] = width;
    s_v.current[3] = height;
    Graphics_SetViewportScissor(x, y, width, height);
}

// The size is limited to the host's shared size before it is compared, so two requests above the
// limit count as the same and the second returns early. The size is remembered even without a
// device; Views_Reset makes the same size take effect again.
void Graphics_SetDefaultView(int width, int height)
{
    GraphicsHost& host = Graphics_Host();
    if (width > *host.sharedWidth) width = *host.sharedWidth;
    if (height > *host.sharedHeight) height = *host.sharedHeight;
    if (width == s_v.defaultWidth && height == s_v.defaultHeight) return;
    s_v.defaultWidth = width;
    s_v.defaultHeight = height;
    if (Graphics_HasDevice()) {
        Graphics_FlushBatch();
        s_v.current[0] = s_v.current[1] = 0;
        s_v.current[2] = width;
        s_v.current[3] = height;
        Graphics_SetViewportScissor(0, 0, width, height);
    }
    Graphics_SetViewArea(0, 0, float(width), float(height), 0);
}

void Graphics_SetViewArea(float x, float y, float width, float height, float angle)
{
    ensureInit();
    // Comes before the device test, so the view area and cull rectangle are up to date even when
    // no matrices can be set.
    storeViewArea(x, y, width, height, angle);
    const float r = -angle * 0.017453292f;
    Matrix view, projection;
    // The eye sits 16000 in front of the centre of the area, which puts the z = 0 plane midway in
    // the depth range of 1 to 32000. Turning the up vector rotates the view: at angle 0 it is (0,
    // 1, 0), at 90 it is (-1, 0, 0).
    Matrix_LookAt(&view, MatrixVec3{x + width / 2, y + height / 2, -16000.0f}, MatrixVec3{x + width / 2, y + height / 2, 0.0f},
                  MatrixVec3{std::sin(r), std::cos(r), 0.0f});
    // The negative height flips the vertical axis, so y grows downwards on screen.
    Matrix_Ortho(&projection, width, -height, 1.0f, 32000.0f);
    if (!Graphics_HasDevice()) return;
    Graphics_FlushBatch();
    s_v.m[kMatrixView] = view;
    s_v.m[kMatrixProjection] = projection;
    s_v.viewChanged = true;
    recompute();
}

// Stores the upright box that encloses the area rotated about its centre. For 200 by 100 at (0, 0)
// and 90 degrees, s is 1 and c is 0, so the box is 100 wide and 200 high: left 50, right 150, top
// -50, bottom 150.
void Graphics_SetCullRect(float x, float y, float width, float height, float angle)
{
    if (std::fabs(angle) < 0.001f) {
        s_v.cull[0] = x - 0.999f;
        s_v.cull[1] = y - 0.999f;
        s_v.cull[2] = x + width + 0.999f;
        s_v.cull[3] = y + height + 0.999f;
        return;
    }
    const float r = angle * 0.017453292f;
    // Absolute values make the box size right in all four quadrants, where sine or cosine may be
    // negative.
    const float s = std::fabs(std::sin(r)), c = std::fabs(std::cos(r));
    const float bw = c * width + s * height, bh = s * width + c * height;
    s_v.cull[0] = x + (width - bw) / 2;
    s_v.cull[2] = x + (width + bw) / 2;
    s_v.cull[1] = y + (height - bh) / 2;
    s_v.cull[3] = y + (height + bh) / 2;
}

void Graphics_StoreViewArea(float x, float y, float width, float height, float angle) { storeViewArea(x, y, width, height, angle); }

void Graphics_GetCullRect(float out[4]) { std::memcpy(out, s_v.cull, sizeof s_v.cull); }

// Replaces the cull rectangle without touching the view area; the next view area or
// Graphics_SetCullRect call overwrites it.
void Graphics_SetCullBounds(float left, float top, float right, float bottom)
{
    s_v.cull[0] = left;
    s_v.cull[1] = top;
    s_v.cull[2] = right;
    s_v.cull[3] = bottom;
}

void Graphics_GetViewport(int out[4]) { std::memcpy(out, s_v.current, sizeof s_v.current); }
void Graphics_GetViewArea(float out[5]) { std::memcpy(out, s_v.area, sizeof s_v.area); }
void Graphics_GetAppliedViewport(int out[4]) { std::memcpy(out, s_v.applied, sizeof s_v.applied); }

// Recovers position, size and angle from an orthographic camera's matrices and stores them as the
// view area. Missing inverses are computed here; the matrix block itself is not changed.
void Graphics_CalcViewBounds(const Matrix* view, const Matrix* projection, const Matrix* inverseView, const Matrix* inverseViewProjection)
{
    if (!view || !projection) return;
    // A non-zero element 11 makes w depend on depth, which marks a perspective projection.
    if (projection->m[11] != 0.0f) {
        // A perspective camera may see anything: the view area stays the
        // whole room (the room module sets its size when it draws); the
        // matrices just set stay as they are.
        storeViewArea(s_v.area[0], s_v.area[1], s_v.area[2], s_v.area[3], 0);
        return;
    }
    Matrix iv = inverseView ? *inverseView : *view;
    if (!inverseView) Matrix_Invert(&iv);
    Matrix ivp;
    if (inverseViewProjection) {
        ivp = *inverseViewProjection;
    } else {
        Matrix_Multiply(&ivp, view, projection);
        Matrix_Invert(&ivp);
    }
    const float* r0 = ivp.m;
    const float* r1 = ivp.m + 4;
    // Clip space runs from -1 to 1, so row 0 of the inverse spans half the view in world units. A
    // row of length 320 means a width of 640.
    const float width = 2.0f * std::sqrt(r0[0] * r0[0] + r0[1] * r0[1] + r0[2] * r0[2]);
    const float height = 2.0f * std::sqrt(r1[0] * r1[0] + r1[1] * r1[1] + r1[2] * r1[2]);
    // The translation of the inverse view is the camera's position, taken as the centre of the
    // area; half the size leads back to the corner.
    const float x = iv.m[12] - width / 2, y = iv.m[13] - height / 2;
    float angle = 0.0f;
    if (height != 0.0f) {
        float c = 2.0f * r1[1] / height;
        // Rounding can push the ratio just past 1, where acos would return NaN.
        c = c < -1.0f ? -1.0f : c > 1.0f ? 1.0f : c;
        float a = std::acos(c);
        // acos only covers 0 to 180 degrees; the sign of r1[0] selects the other half. A row 1 of
        // (-50, 0, 0) gives height 100, c = 0 and a = 90 degrees, which becomes 270.
        if (2.0f * r1[0] / height < 0.0f) a = 2.0f * 3.1415927f - a;
        angle = a / (2.0f * 3.1415927f) * 360.0f;
    }
    storeViewArea(x, y, width, height, angle);
}

// Each plane is the w column of the matrix plus or minus another column, in the order left, right,
// top, bottom, near, far. Points inside give a value of zero or more. Near uses the z column alone
// because Direct3D clip depth starts at 0, not -1.
void Frustum_FromMatrix(const Matrix* matrix, float planes[24])
{
    const float* m = matrix->m;
    const float p[6][4] = {
        {m[3] + m[0], m[7] + m[4], m[11] + m[8], m[15] + m[12]}, {m[3] - m[0], m[7] - m[4], m[11] - m[8], m[15] - m[12]},
        {m[3] - m[1], m[7] - m[5], m[11] - m[9], m[15] - m[13]}, {m[3] + m[1], m[7] + m[5], m[11] + m[9], m[15] + m[13]},
        {m[2], m[6], m[10], m[14]},                             {m[3] - m[2], m[7] - m[6], m[11] - m[10], m[15] - m[14]},
    };
    for (int i = 0; i < 6; ++i) {
        // Unit normals turn the plane value into a true distance, which Frustum_SphereVisible
        // compares with a radius. A plane with a zero normal is copied undivided.
        const float len = std::sqrt(p[i][0] * p[i][0] + p[i][1] * p[i][1] + p[i][2] * p[i][2]);
        for (int j = 0; j < 4; ++j) planes[i * 4 + j] = len > 0.0f ? p[i][j] / len : p[i][j];
    }
}

// Rebuilds the planes only after a view or projection change. The returned pointer is to the
// shared array, so a later call may rewrite what it points to.
const float* Graphics_GetViewFrustum()
{
    ensureInit();
    if (s_v.viewChanged) {
        Matrix vp;
        Matrix_Multiply(&vp, &s_v.m[kMatrixView], &s_v.m[kMatrixProjection]);
        Frustum_FromMatrix(&vp, s_v.planes);
        s_v.viewChanged = false;
    }
    return s_v.planes;
}

// Rejects a sphere only when it lies wholly behind one plane, so one just outside a corner may
// still count as visible. Without transform the centre must already be in world space.
bool Frustum_SphereVisible(float x, float y, float z, float radius, bool transform)
{
    if (transform) {
        // Into the view's world space: row vectors, translation in 12..14;
        // the radius grows by the longest of the three axis columns.
        ensureInit();
        const float* m = s_v.m[kMatrixWorld].m;
        const float tx = x * m[0] + y * m[4] + z * m[8] + m[12];
        const float ty = x * m[1] + y * m[5] + z * m[9] + m[13];
        const float tz = x * m[2] + y * m[6] + z * m[10] + m[14];
        float longest = 0;
        for (int c = 0; c < 3; ++c)
            longest = std::fmax(longest, std::sqrt(m[c] * m[c] + m[4 + c] * m[4 + c] + m[8 + c] * m[8 + c]));
        x = tx, y = ty, z = tz;
        radius *= longest;
    }
    const float* p = Graphics_GetViewFrustum();
    for (int i = 0; i < 6; ++i, p += 4)
        if (p[0] * x + p[1] * y + p[2] * z + p[3] < -radius) return false;
    return true;
}

// ---- the GUI pass's projection and view bounds --------------------------------------------
namespace {
// Identity until Render_SetDefaultProjection or Render_UpdateViewBounds first fills it.
Matrix s_windowToGui = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

// The back buffer's size; the window's while there is no swap chain.
void backBufferSize(int* width, int* height)
{
    const DisplayState& d = Display_State();
    *width = d.swapWidth > 0 ? d.swapWidth : d.windowWidth;
    *height = d.swapHeight > 0 ? d.swapHeight : d.windowHeight;
}

// T (GUI to window, centred, z + 16000), U (window pixels to GUI, z - 1) and
// the GUI rectangle the window shows.
void computeViewBounds(Matrix* t, Matrix* u, ViewBounds* rect)
{
    int w = 0, h = 0;
    backBufferSize(&w, &h);
    const float W = float(w), H = float(h);
    // Without the host's guiToWindow the GUI is the back buffer's own size.
    float sx = 1.0f, sy = 1.0f, ox = -W / 2, oy = -H / 2;
    if (const auto guiToWindow = Graphics_Host().guiToWindow) guiToWindow(w, h, &sx, &sy, &ox, &oy);
    Matrix_Identity(t);
    t->m[0] = sx, t->m[5] = sy;
    t->m[12] = ox, t->m[13] = oy, t->m[14] = 16000.0f;
    Matrix_Identity(u);
    // U undoes the scale and offset of T, after moving the origin from the window's corner to its
    // centre. Both scales must be non-zero.
    u->m[0] = 1.0f / sx, u->m[5] = 1.0f / sy;
    u->m[12] = -(W / 2 + ox) / sx, u->m[13] = -(H / 2 + oy) / sy, u->m[14] = -1.0f;
    // Rounding outwards keeps partly shown units inside. At 1280 by 720 with scale 2 and offsets
    // -640 and -360, the rectangle is 0, 0, 640, 360.
    rect->left = int32_t(std::floor((-W / 2 - ox) / sx));
    rect->top = int32_t(std::floor((-H / 2 - oy) / sy));
    rect->right = int32_t(std::ceil((W / 2 - ox) / sx));
    rect->bottom = int32_t(std::ceil((H / 2 - oy) / sy));
}
} // namespace

namespace {
bool s_drawingGui = false;
} // namespace

void Render_SetDrawingGui(bool on) { s_drawingGui = on; }
bool Render_DrawingGui() { return s_drawingGui; }

const Matrix& Render_WindowToGui() { return s_windowToGui; }

// Sets viewport, matrices and cull bounds for the GUI, leaving the world matrix and the stored
// view area as they were. Without a device, the window-to-GUI matrix and the cull bounds are still
// updated.
void Render_SetDefaultProjection()
{
    int w = 0, h = 0;
    backBufferSize(&w, &h);
    // Graphics_SetViewport and Graphics_SetMatrix flush the batch first and
    // leave the device alone while there is none.
    Graphics_SetViewport(0, 0, w, h);
    // y grows downwards on screen; the view is the GUI-to-window transform.
    Matrix projection, view;
    Matrix_Ortho(&projection, float(w), -float(h), 1.0f, 32000.0f);
    ViewBounds rect;
    Render_GetViewBounds(&rect, &view, &s_windowToGui);
    // Both matrices in one step: one flush and one recompute a frame.
    if (Graphics_HasDevice()) {
        ensureInit();
        Graphics_FlushBatch();
        s_v.m[kMatrixView] = view;
        s_v.m[kMatrixProjection] = projection;
        s_v.viewChanged = true;
        recompute();
    }
    Graphics_SetCullBounds(float(rect.left), float(rect.top), float(rect.right), float(rect.bottom));
}

// Refreshes only the view matrix, the window-to-GUI matrix and the cull bounds; projection and
// viewport stay, so it relies on those already set.
void Render_UpdateViewBounds()
{
    Matrix t;
    ViewBounds rect;
    Render_GetViewBounds(&rect, &t, &s_windowToGui);
    Graphics_SetMatrix(kMatrixView, t.m);
    Graphics_SetCullBounds(float(rect.left), float(rect.top), float(rect.right), float(rect.bottom));
}

// Each output may be null and then goes to a local that is dropped. The return value is the rect
// passed in, so a null rect returns null.
ViewBounds* Render_GetViewBounds(ViewBounds* rect, Matrix* guiToWindow, Matrix* windowToGui)
{
    ViewBounds localRect;
    Matrix localT, localU;
    computeViewBounds(guiToWindow ? guiToWindow : &localT, windowToGui ? windowToGui : &localU, rect ? rect : &localRect);
    return rect;
}

namespace {
// Cleared by gpu_set_sprite_cull(false): sprite draws then skip their sphere
// test. On at start; kept across rooms.
bool s_spriteCullOff = false;
} // namespace

bool Graphics_SpriteCullEnabled() { return !s_spriteCullOff; }
void Graphics_SetSpriteCull(bool enabled) { s_spriteCullOff = !enabled; }

// Forgets only the remembered default size, so the next Graphics_SetDefaultView applies its
// viewport and view area even if the size is unchanged. Matrices, cull rectangle and the rest are
// kept.
void Views_Reset()
{
    s_v.defaultWidth = s_v.defaultHeight = -1;
}
