// Room drawing's camera duty: with views enabled, each visible view's camera
// is brought up to date and applied with the view's port; otherwise the
// whole room is shown through the default view. Layers and Draw events are
// drawn by the layer code, which does not exist yet.
#include "Files/Layers/HostSeams.h"
#include "Files/Graphics_API/DirectX11/Cameras.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/World/Room.h"

void Layers_DrawRoom()
{
    CRoom* room = Room_Current;
    if (!room || !Graphics_HasDevice()) return;
    if (room->viewsEnabled) {
        for (int v = 0; v < 8; ++v)
            if (room->views[v].visible) {
                Cameras_DrawView(v);
                Cameras_EndView(v);
            }
        CameraManager::Drawing() = nullptr;
        return;
    }
    int port[4];
    Graphics_GetViewport(port);
    Graphics_SetViewArea(0, 0, float(room->width), float(room->height), 0);
}
