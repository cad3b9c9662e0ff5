// The application-surface built-ins (switching the surface and its copy onto
// the window on and off, where the picture lands in the window) and the
// pointer's window position in GUI coordinates.
#include "Files/Extensions/ExtensionsInternal.h"

#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Input/Input.h"
#include "Files/Script/Script.h"

#include <cmath>

namespace {

bool argOn(const RValue* args) { return Arg_GetReal(args, 0) > 0.5; }

void F_ApplicationSurfaceDrawEnable(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    AppSurface_State().drawEnabled = argOn(args);
}

void F_ApplicationSurfaceIsDrawEnabled(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Number(AppSurface_State().drawEnabled ? 1 : 0);
}

// Only the flag changes now; the next room drawing makes or frees the
// surface. The size it has while enabled is kept for when it comes back.
void F_ApplicationSurfaceEnable(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    ApplicationSurface& a = AppSurface_State();
    if (a.enabled) {
        a.savedWidth = a.width;
        a.savedHeight = a.height;
    }
    a.enabled = argOn(args);
}

void F_ApplicationSurfaceIsEnabled(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Number(AppSurface_State().enabled ? 1 : 0);
}

// [x1, y1, x2, y2] of the picture in the back buffer: bars on two sides when
// the game keeps its aspect ratio and the surface is in use.
void F_ApplicationGetPosition(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    int32_t bw = 0, bh = 0;
    Extensions_BackBufferSize(&bw, &bh);
    const ApplicationSurface& a = AppSurface_State();
    int32_t box[4];
    AppSurface_Letterbox(bw, bh, a.width, a.height, AppSurface_KeepAspect() && a.active, box);
    Array_CreateNumbers(&result, 4, double(box[0]), double(box[1]), double(box[2]), double(box[3]));
}

// The device's window position through the window-to-GUI transform the
// last GUI projection kept, in single precision, rounded down; a device
// outside 0..9 leaves the result as it is.
template <bool Y>
void F_DeviceMouseToGui(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int device = Arg_GetInt32(args, 0);
    if (device < 0 || device >= kInputDevices) return;
    const InputState& f = Input_Frame();
    const float rx = float(f.deviceX[device]), ry = float(f.deviceY[device]);
    const float* m = Render_WindowToGui().m;
    const float v = Y ? rx * m[1] + ry * m[5] + m[13] : rx * m[0] + ry * m[4] + m[12];
    result = RValue_Number(std::floor(v));
}

} // namespace

void Extensions_BackBufferSize(int32_t* width, int32_t* height)
{
    if (const GPUTexture* b = Graphics_BackBuffer()) {
        *width = b->width;
        *height = b->height;
        return;
    }
    const GraphicsHost& host = Graphics_Host();
    *width = host.sharedWidth ? *host.sharedWidth : 0;
    *height = host.sharedHeight ? *host.sharedHeight : 0;
}

void AppSurface_InitFunctions()
{
    static const BuiltinFunction kBuiltins[] = {
        {"application_surface_draw_enable", Builtin_Padded<F_ApplicationSurfaceDrawEnable, 1>, 1},
        {"application_surface_is_draw_enabled", F_ApplicationSurfaceIsDrawEnabled, 0},
        {"application_get_position", F_ApplicationGetPosition, 0},
        {"application_surface_enable", Builtin_Padded<F_ApplicationSurfaceEnable, 1>, 1},
        {"application_surface_is_enabled", F_ApplicationSurfaceIsEnabled, 0},
    };
    Function_AddTable(kBuiltins);
}

void DeviceMouseGui_InitFunctions()
{
    static const BuiltinFunction kBuiltins[] = {
        {"device_mouse_x_to_gui", Builtin_Padded<F_DeviceMouseToGui<false>, 1>, 1},
        {"device_mouse_y_to_gui", Builtin_Padded<F_DeviceMouseToGui<true>, 1>, 1},
    };
    Function_AddTable(kBuiltins);
}
