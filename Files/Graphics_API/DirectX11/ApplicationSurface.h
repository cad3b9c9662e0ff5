// The application surface and what the room drawing needs of surfaces
// (part of the graphics device module's public interface, included through
// Graphics.h).
#pragma once

#include <cstdint>

// What the room drawing uses of surfaces: the target stack (a set pushes,
// a reset pops; raising the script errors of surface_set_target and
// surface_reset_target), its depth, and a surface's size (-1 when missing).
bool Surface_SetTarget(int32_t stage, int32_t colourId, int32_t depthId);
bool Surface_ResetTarget();
int Surface_StackDepth();
bool Surface_Exists(int32_t id);
int32_t Surface_GetWidth(int32_t id);
int32_t Surface_GetHeight(int32_t id);

// ---- the application surface ---------------------------------------------------------------
// The render target rooms are drawn into. Enabled at start; while disabled
// it is freed and its size follows the back buffer. The id reads as
// kNoApplicationSurface while there is none.
constexpr int32_t kNoApplicationSurface = int32_t(0xFEEEDEADu);
struct ApplicationSurface {
    int32_t id = kNoApplicationSurface;
    int32_t width = -1, height = -1;              // its size
    int32_t savedWidth = -1, savedHeight = -1;    // restored when enabled again
    int32_t pendingWidth = -1, pendingHeight = -1; // a resize for the next drawing
    bool enabled = true;        // application_surface_enable
    bool drawEnabled = true;    // drawn onto the back buffer by the room drawing
    bool active = false;        // enabled, as the last room drawing applied it
};
ApplicationSurface& AppSurface_State();
// The start values (start-up and each restart); a surface that exists goes.
void AppSurface_Reset();
// The render size: the surface takes it at the next drawing.
void AppSurface_RequestSize(int32_t width, int32_t height);
// The start of a room drawing: an enabled surface is made when missing (at
// the size asked for last, else the back buffer's) and a pending resize
// applied; a disabled one is freed. True when the surface is in use.
bool AppSurface_Prepare();
bool AppSurface_InUse();
// The game's keep-aspect option (screen flag 0x10).
bool AppSurface_KeepAspect();
// Where a surface of the size lands in a back buffer: x1, y1, x2, y2, with
// bars on two sides when the aspect ratio is kept.
void AppSurface_Letterbox(int32_t backWidth, int32_t backHeight, int32_t surfaceWidth, int32_t surfaceHeight, bool keepAspect,
                          int32_t out[4]);
// Copies the surface stretched into the back-buffer rectangle (pixels): no
// blending, the default shader; render states, matrices, viewport and shader
// come back afterwards. False when there is nothing to draw.
bool AppSurface_DrawStretched(float x, float y, float width, float height);

