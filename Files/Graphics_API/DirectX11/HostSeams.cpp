// Stand-ins until the device exists: there is nothing to draw into, so
// frames start, end and present nothing, and the vertical-blank wait is
// reported unavailable (the frame loop then paces by sleeping).
#include "Files/Graphics_API/DirectX11/HostSeams.h"

GraphicsPacing& Graphics_Pacing()
{
    static GraphicsPacing pacing;
    return pacing;
}

bool GR_D3D_Init() { return true; }
void Graphics_Shutdown() {}
void Graphics_StartFrame() {}
void Graphics_EndFrame(bool) {}
void Graphics_ApplyWindowSize() {}
void Graphics_Reset() {}
void TextureLoadManager_Update() {}
void VideoPlayer_Update() {}
