// What the host's start-up and frame loop need from the graphics device.
#pragma once
#include <cstdint>

// Pacing settings owned by the device code and read by the frame loop.
struct GraphicsPacing {
    int32_t timingMethod = 1;          // 0..3 (display_set_timing_method)
    uint8_t pacingWait = 1;            // cleared by the live-wallpaper link
    uint8_t verticalSync = 1;
    float refreshRate = 60.0f;
    uint8_t vblankWaitUnavailable = 1; // no device: the sleep paces frames
    int32_t presentSyncInterval = 0;
};
GraphicsPacing& Graphics_Pacing();

bool GR_D3D_Init();
void Graphics_Shutdown();
void Graphics_StartFrame();
// Ends the scene; presents when asked, else only the frame wait runs.
void Graphics_EndFrame(bool present);
void Graphics_ApplyWindowSize();
void Graphics_Reset();
void TextureLoadManager_Update();
void VideoPlayer_Update();
