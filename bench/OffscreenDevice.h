// The graphics device on an offscreen frame, for the drawing benches: Vulkan,
// with VK_DRIVER_FILES picking the driver (lavapipe by default here). A frame
// counts once it is finished: presented, then read back (the read-back waits
// for every earlier submission).
#pragma once
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Log.h"
#include "tests/support/LogCapture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The device's test settings, read again around the frame whose statistics
// line gives the draw count.
void Frame_ReadTestSettings();

namespace bench {

// Starts the device once for a width x height frame, point sampling, no
// primitive offset; false (Graphics_LastError says why) when it cannot.
inline bool StartOffscreenDevice(int width, int height)
{
    static int started = 0;
    if (started) return started > 0;
    setenv("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    GraphicsHost host;
    host.gameWidth = width;
    host.gameHeight = height;
    static int32_t sharedWidth, sharedHeight;
    sharedWidth = width;
    sharedHeight = height;
    host.sharedWidth = &sharedWidth;
    host.sharedHeight = &sharedHeight;
    Graphics_SetHost(host);
    Graphics_SelectDevice(Graphics_VulkanDevice());
    started = GR_D3D_Init() ? 1 : -1;
    if (started > 0) {
        Draw_SetPrimitiveOffset(0, 0);
        RenderStateManager::SetTexFilterAll(false);
    }
    return started > 0;
}

// Presents the frame and waits until the device has finished it.
inline void FinishFrame()
{
    Graphics_EndFrame(true);
    std::free(GPUTexture_ReadPixels(Graphics_BackBuffer(), 0, 0, 1, 1));
}

// One more frame drawn by draw(), with the device's statistics on: keeps its
// pixels (RGBA rows) and returns the statistics line's draw count, -1
// without one.
template <typename Draw> long long DrawFrameKeepingPixels(int width, int height, std::vector<uint8_t>& pixels, Draw draw)
{
    static std::string statsLine;
    setenv("VANTOR_TEST_FRAME_STATS", "1", 1);
    Frame_ReadTestSettings();
    draw();
    Graphics_FlushBatch();
    uint8_t* frame = GPUTexture_ReadPixels(Graphics_BackBuffer(), 0, 0, width, height);
    pixels.assign(frame, frame + size_t(width) * size_t(height) * 4);
    std::free(frame);
    statsLine.clear();
    LogCapture_Set([](const char* line) {
        if (std::strncmp(line, "Frame stats: ", 13) == 0) statsLine = line;
    });
    Graphics_EndFrame(false);
    LogCapture_Set(nullptr);
    unsetenv("VANTOR_TEST_FRAME_STATS");
    Frame_ReadTestSettings();
    long long scene = 0, vertices = 0, draws = 0;
    if (std::sscanf(statsLine.c_str(), "Frame stats: scene %lld vertices %lld draws %lld", &scene, &vertices, &draws) == 3)
        return draws;
    return -1;
}

// The largest difference of any RGB channel between two frames; -1 when
// their sizes differ or one is empty.
inline int LargestRgbDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size() || a.empty()) return -1;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (i % 4 != 3) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

} // namespace bench
