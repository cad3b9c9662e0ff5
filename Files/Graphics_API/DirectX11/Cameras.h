// Cameras and the camera table (part of the graphics device module's public
// interface, kept apart from Graphics.h because it needs the room records).
#pragma once
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Bytes of a camera's saved form.
constexpr size_t kCameraRecordBytes = 448;
// Saved ids above this cannot be reached by a running game.
constexpr int32_t kCameraMaxId = 1 << 20;

class CCamera {
public:
    CCamera();
    ~CCamera();
    CCamera(const CCamera&) = delete;
    CCamera& operator=(const CCamera&) = delete;
    Matrix projection, view, viewProjection, inverseProjection, inverseView, inverseViewProjection;
    float x = 0, y = 0, width = 0, height = 0;
    float speedX = -1, speedY = -1, borderX = 0, borderY = 0, angle = 0;
    int32_t target = -1;
    int32_t id = -1;
    // A script index, a method, or the number -1 (none); the camera holds a
    // reference of its own (the collector sees them through a root scanner).
    RValue beginScript, endScript, updateScript;
    bool plain2D = true, rebuild = false, roomOwned = false, kept = false;

    bool SetViewMat(const float* m);
    bool SetProjMat(const float* m);
    void RebuildView();
    void BuildOrthoView(float centreX, float centreY);
    void BuildPerspectiveView(float centreX, float centreY);
    void Apply();
    void Update();
    // Runs a begin, end or update script; false when there is none. The
    // camera may be gone afterwards (the script can destroy it).
    bool RunScript(const RValue& script);
    // Raise "<builtin> :: invalid script reference" for a value that
    // cannot be called.
    void SetBeginScript(const RValue& value, const char* builtin);
    void SetEndScript(const RValue& value, const char* builtin);
    void SetUpdateScript(const RValue& value, const char* builtin);
    void CopyFrom(const CCamera& other);
    // Points the camera at a rectangle of the room and applies it; nothing
    // for null. A 2-D camera reuses a view built lately for the same
    // rectangle (within 1e-05; 16 kept, the one used longest ago replaced);
    // any other camera gets a perspective view of the rectangle.
    static void SetViewRect(float x, float y, float width, float height, float angle, CCamera* camera);
    void Serialise(std::vector<uint8_t>& out) const;
    // False when fewer than kCameraRecordBytes remain.
    bool Deserialise(const uint8_t* bytes, size_t length, size_t* used);

private:
    bool ReplaceMatrix(Matrix& which, Matrix& inverse, const float* m);
    static void SetScript(RValue& slot, const RValue& value, const char* builtin);
};

class CameraManager {
public:
    static CCamera* CreateCamera();
    static void DestroyCamera(int32_t id);
    static CCamera* GetCamera(int32_t id);
    static int32_t IndexOf(int32_t id);
    // False (and the camera freed) for an id a game could never reach.
    static bool AddCamera(CCamera* camera, int32_t id);
    static void SetupRoomViews();
    static void Clear();
    static int32_t Capacity();
    static CCamera* Slot(int32_t slot);
    static CCamera* ViewCamera(int v);   // 0 default, 1..8 the room's views
    static CCamera*& Active();
    static CCamera*& Drawing();
    static int32_t& DefaultId();
    static void SetSearchStart(int32_t start);
    // Points the default camera (camera_set_default's, else one of the
    // manager's own, made on first use and kept) at the rectangle and makes
    // it active; the camera that was active before.
    static CCamera* SetDefaultView(float x, float y, float width, float height, float angle);
};

// Graphics gives rooms their view cameras (registered with the room module)
// and shows the cameras' scripts to the collector.
void Cameras_RegisterHooks();
// view_current: the view the room drawing is updating or drawing.
int32_t Cameras_CurrentView();
void Cameras_SetCurrentView(int index);
// view_current back to 0: a room drawn without views, and the end of each frame.
void Cameras_ResetCurrentView();
// The camera and view built-ins, and sphere_is_visible.
void Camera_InitFunctions();
