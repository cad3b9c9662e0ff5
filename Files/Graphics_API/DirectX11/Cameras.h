// Cameras and the camera table (part of the graphics device module's public
// interface, kept apart from Graphics.h because it needs the room records).
#pragma once
#include "Files/Host/Matrix.h"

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
    Matrix projection, view, viewProjection, inverseProjection, inverseView, inverseViewProjection;
    float x = 0, y = 0, width = 0, height = 0;
    float speedX = -1, speedY = -1, borderX = 0, borderY = 0, angle = 0;
    int32_t target = -1;
    int32_t id = -1;
    // Scripts by index (-1 none); methods are not kept here.
    int32_t beginScript = -1, endScript = -1, updateScript = -1;
    bool plain2D = true, rebuild = false, roomOwned = false, kept = false;

    bool SetViewMat(const float* m);
    bool SetProjMat(const float* m);
    void RebuildView();
    void BuildOrthoView(float centreX, float centreY);
    void BuildPerspectiveView(float centreX, float centreY);
    void Apply();
    void Update();
    void CopyFrom(const CCamera& other);
    void Serialise(std::vector<uint8_t>& out) const;
    // False when fewer than kCameraRecordBytes remain.
    bool Deserialise(const uint8_t* bytes, size_t length, size_t* used);

private:
    bool ReplaceMatrix(Matrix& which, Matrix& inverse, const float* m);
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
};

// Graphics gives rooms their view cameras (registered with the room module).
void Cameras_RegisterRoomHooks();
// Room drawing: brings view index's camera up to date and applies it with
// the view's port.
void Cameras_DrawView(int index);
