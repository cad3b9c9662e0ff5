// The OS module's registration and the handlers it owns: what the game runs
// on (platform, version, language, adapter, machine id, focus, network),
// the mobile-only queries that answer fixed values here, kvl_release_mode,
// the shared answers of other platforms' names and the six OS variables.
#include "Files/Extensions/ExtensionsInternal.h"

#include "Files/GameData/GameData.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/Input/Input.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include "Files/World/World.h"
#include "Platform/GPU/GPU.h"
#include "Platform/Net/NetInterfaces.h"
#include "Platform/OS/OS.h"
#include "Platform/Window/Window.h"

#include <iterator>
#include <string>

namespace {

struct OSState {
    bool (*pauseEventActive)() = nullptr;
    bool wallpaperMode = false;
};
OSState s_os;

// The platform code games branch on: this runtime answers as the Windows
// build does (its key codes, paths and dialogs).
constexpr double kOsTypeWindows = 0;
// The machine identifier is cut to this many bytes in os_get_info.
constexpr size_t kUdidLimit = 2047;

// ---- OS and device information ---------------------------------------------

void F_GetTimer(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Number(double(Timing_Now())); }

void F_OsGetConfig(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    const char* name = g_GameHeader.gameName;
    RValue_SetString(&result, name && *name ? name : "Default");
}

void F_OsGetLanguage(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    RValue_SetString(&result, Platform_GetUserLocale().language);
}

void F_OsGetRegion(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    RValue_SetString(&result, Platform_GetUserLocale().region);
}

// A new map of the adapter, the device pointers, the machine id and the
// word size; the caller owns it. There is no Direct3D device, context or
// swap chain: their keys hold null pointers.
void F_OsGetInfo(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    DsLockGuard lock;
    const GpuDeviceInfo& gpu = Gpu_Info();
    const DsMapPair adapter[] = {
        {"video_adapter_description", 0, gpu.name.c_str()},
        {"video_adapter_vendorid", double(gpu.vendorId), nullptr},
        {"video_adapter_deviceid", double(gpu.deviceId), nullptr},
        {"video_adapter_subsysid", 0, nullptr},
        {"video_adapter_revision", 0, nullptr},
        {"video_adapter_dedicatedvideomemory", double(gpu.dedicatedVideoMemory), nullptr},
        {"video_adapter_dedicatedsystemmemory", double(gpu.dedicatedSystemMemory), nullptr},
        {"video_adapter_sharedsystemmemory", double(gpu.sharedSystemMemory), nullptr},
    };
    const int id = DsMap_CreateFromPairList(int(std::size(adapter)), adapter);
    CDsMap* map = DsMap_Get(id);
    if (!map) {
        Error_OutOfMemory(sizeof(CDsMap));
        return;
    }
    const RValue none = RValue_Ptr(nullptr);
    for (const char* key : {"video_d3d11_device", "video_d3d11_context", "video_d3d11_swapchain"}) {
        RValue k = RValue_Undefined();
        RValue_InitString(&k, key);
        map->Add(&k, &none);
        ValueRelease(&k);
    }
    std::string udid = Platform_GetMachineGuid();
    if (udid.size() > kUdidLimit) udid.resize(kUdidLimit);
    map->AddNumberOrString("udid", 0, udid.c_str());
    map->AddNumberOrString("is64bit", 1, nullptr);
    result = RValue_Ref(REFTAG_DS_MAP, id);
}

void F_DisplayGetDpi(RValue& result, bool down)
{
    int x = 96, y = 96;
    Window_DisplayDpi(&x, &y);
    result = RValue_Number(down ? y : x);
}
void F_DisplayGetDpiX(RValue& result, CInstance*, CInstance*, int, RValue*) { F_DisplayGetDpi(result, false); }
void F_DisplayGetDpiY(RValue& result, CInstance*, CInstance*, int, RValue*) { F_DisplayGetDpi(result, true); }

void F_OsIsPaused(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Number(s_os.pauseEventActive && s_os.pauseEventActive() ? 1 : 0);
}

void F_WindowHasFocus(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Number(Window_HasInputFocus(static_cast<WindowHandle>(Graphics_Host().window)) ? 1 : 0);
}

// os_is_network_connected([attempt_connection]): modes 0 to 3 behave alike.
void F_OsIsNetworkConnected(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const int32_t mode = argc < 1 ? 1 : Arg_GetInt32(args, 0);
    result = RValue_Bool(false);
    if (mode < 0 || mode > 3) {
        Error_Raise("os_is_network_connected called with unsupported attempt_connection parameter (%d)\n", mode);
        return;
    }
    result = RValue_Bool(Net_AnyInterfaceConnected());
}

// Mobile-only settings: read as the other platforms read them, nothing changes.
void F_OsPowersaveEnable(RValue&, CInstance*, CInstance*, int, RValue* args) { (void)Arg_GetBool(args, 0); }

void F_OsLockOrientation(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    (void)Arg_GetInt32(args, 0);
    result = RValue_Number(0);
}

void F_OsSetOrientationLock(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    (void)Arg_GetBool(args, 1);
    (void)Arg_GetBool(args, 0);
    result = RValue_Number(0);
}

// kvl_release_mode(on): from 0.5 up the grid and vertex-builder names run
// their unchecked handlers and the grid searches stop warning about mixed
// cells; below it the checked handlers and the warnings come back.
void F_KvlReleaseMode(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    if (s_os.wallpaperMode) return;
    const bool checked = Arg_GetReal(args, 0) < 0.5;
    DsGrid_SetStrictMode(checked);
    Vertex_SetFastHandlers(!checked);
}

void F_ExtensionStubfuncString(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_SetString(&result, ""); }

// ---- the six OS variables ------------------------------------------------------

bool GV_OsType(CInstance*, int, RValue* out) { *out = RValue_Number(kOsTypeWindows); return true; }
bool GV_OsDevice(CInstance*, int, RValue* out) { *out = RValue_Number(-1); return true; }
bool GV_OsVersion(CInstance*, int, RValue* out) { *out = RValue_Number(Platform_GetOSVersion()); return true; }
bool GV_OsBrowser(CInstance*, int, RValue* out) { *out = RValue_Number(-1); return true; }
bool GV_BrowserSize(RValue* out, bool height)
{
    int32_t w = 0, h = 0;
    Extensions_BackBufferSize(&w, &h);
    *out = RValue_Number(height ? h : w);
    return true;
}
bool GV_BrowserWidth(CInstance*, int, RValue* out) { return GV_BrowserSize(out, false); }
bool GV_BrowserHeight(CInstance*, int, RValue* out) { return GV_BrowserSize(out, true); }

} // namespace

// ---- the shared answers of other platforms' names ------------------------------

void F_StubReturnZero(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Number(0); }
void F_StubReturnMinusOne(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Number(-1); }

void F_Win8Unsupported(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    DebugConsole.Output("Windows8 functionality not supported\n");
    result = RValue_Number(0);
}

void F_UwpUnsupported(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    DebugConsole.Output("Windows UWP functionality not supported\n");
    result = RValue_Number(0);
}

void F_IapDeprecated(RValue&, CInstance*, CInstance*, int, RValue*)
{
    const char* name = g_CurrentFunction && g_CurrentFunction->name ? g_CurrentFunction->name : "iap function";
    ReleaseConsole.Output("%s is deprecated: in-app purchases go through the store extension of the target platform "
                          "(see the manual's section on in-app purchases)\n",
                          name);
}

// ---- registration ----------------------------------------------------------------

void OS_InitFunctions(const OSHostBuiltins& host)
{
    s_os.pauseEventActive = host.pauseEventActive;
    s_os.wallpaperMode = host.wallpaperMode;
    Function_AddTable(PlatformNames_InAppPurchase().rows, PlatformNames_InAppPurchase().count);
    VirtualKeys_InitFunctions();
    UrlBuiltins_InitFunctions(host.wallpaperMode);
    static const BuiltinFunction kQueries[] = {
        {"get_timer", F_GetTimer, 0},
        {"os_get_config", F_OsGetConfig, 0},
        {"os_get_info", F_OsGetInfo, 0},
        {"os_get_language", F_OsGetLanguage, 0},
        {"os_get_region", F_OsGetRegion, 0},
        // The permission is not read: nothing needs asking here.
        {"os_request_permission", F_StubReturnZero, 1},
        {"os_check_permission", F_StubReturnZero, 1},
        {"code_is_compiled", F_StubReturnZero, 0},
        {"display_get_dpi_x", F_DisplayGetDpiX, 0},
        {"display_get_dpi_y", F_DisplayGetDpiY, 0},
    };
    Function_AddTable(kQueries);
    Function_AddTable(host.guiSize.data(), int(host.guiSize.size()));
    // The on-screen keypad never opens here.
    Function_Add("Pellu_IsKeypadOpen", F_StubReturnZero, 0);
    InputDevice_InitFunctions();
    Function_AddTable(host.deviceMouse.data(), int(host.deviceMouse.size()));
    DeviceMouseGui_InitFunctions();
    // No tilt sensor and no on-screen keypad: fixed answers.
    static const BuiltinFunction kDevice[] = {
        {"device_get_tilt_x", F_StubReturnZero, 0},
        {"device_get_tilt_y", F_StubReturnZero, 0},
        {"device_get_tilt_z", F_StubReturnZero, 0},
        {"device_is_keypad_open", F_StubReturnZero, 0},
        {"os_is_paused", F_OsIsPaused, 0},
        {"window_has_focus", F_WindowHasFocus, 0},
    };
    Function_AddTable(kDevice);
    DigestBuiltins_InitFunctions();
    static const BuiltinFunction kSettings[] = {
        {"os_is_network_connected", F_OsIsNetworkConnected, 0},
        {"os_powersave_enable", Builtin_Padded<F_OsPowersaveEnable, 1>, 1},
        {"os_lock_orientation", Builtin_Padded<F_OsLockOrientation, 1>, 1},
        {"os_set_orientation_lock", Builtin_Padded<F_OsSetOrientationLock, 2>, 2},
        {"kvl_release_mode", Builtin_Padded<F_KvlReleaseMode, 1>, 1},
    };
    Function_AddTable(kSettings);
    AppSurface_InitFunctions();
    Function_Add("extension_stubfunc_string", F_ExtensionStubfuncString, 0);
    InputRecorder_InitFunctions();
    Video_InitFunctions();
    Function_AddTable(PlatformNames_Zero().rows, PlatformNames_Zero().count);
    Function_AddTable(PlatformNames_MinusOne().rows, PlatformNames_MinusOne().count);
}

void PlatformStubs_InitFunctions() { Function_AddTable(PlatformNames_Tablet().rows, PlatformNames_Tablet().count); }

void BuiltinVariables_InitOS()
{
    VarNames_AddBuiltin("os_type", GV_OsType, nullptr);
    VarNames_AddBuiltin("os_device", GV_OsDevice, nullptr);
    VarNames_AddBuiltin("os_version", GV_OsVersion, nullptr);
    VarNames_AddBuiltin("os_browser", GV_OsBrowser, nullptr);
    VarNames_AddBuiltin("browser_width", GV_BrowserWidth, nullptr);
    VarNames_AddBuiltin("browser_height", GV_BrowserHeight, nullptr);
}
