// What the files of the Misc and OS modules share among themselves.
#pragma once
#include "Files/Extensions/Misc.h"

// The registration runs of the module's own built-ins, each in its place of
// the Misc or OS order.
void DebugOutput_InitFunctions();          // show_debug_message, show_debug_message_ext
void DebugEvent_InitFunctions();           // debug_event
void AppSurface_InitFunctions();           // the five application_* names
void DeviceMouseGui_InitFunctions();       // device_mouse_x_to_gui, device_mouse_y_to_gui
// cloud_file_save, cloud_string_save, cloud_synchronise, the url_* names
// and shop_leave_rating; url_* refused in a live wallpaper.
void UrlBuiltins_InitFunctions(bool wallpaperMode);

// The window's back buffer in pixels: the graphics device's, else the
// client size the window reports (no device yet).
void Extensions_BackBufferSize(int32_t* width, int32_t* height);

// The shared answers of the names of other platforms' features: none reads
// its arguments.
void F_StubReturnZero(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StubReturnMinusOne(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Win8Unsupported(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_UwpUnsupported(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IapDeprecated(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Their names in registration order (PlatformNames.cpp): the in-app
// purchase names, those answering 0, those answering -1, and the tablet
// and store-app names of PlatformStubs_InitFunctions.
struct PlatformNameTable {
    const BuiltinFunction* rows;
    int                    count;
};
PlatformNameTable PlatformNames_InAppPurchase();
PlatformNameTable PlatformNames_Zero();
PlatformNameTable PlatformNames_MinusOne();
PlatformNameTable PlatformNames_Tablet();
