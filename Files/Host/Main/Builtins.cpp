// Every module registers its built-ins under one group label of the start-up
// log. The order fixes the built-ins' table indices for the run; modules that
// are not built yet register nothing in their group.
#include "Files/Host/Main/Builtins.h"

#include "Files/Animation/Animation.h"
#include "Files/Audio/Audio.h"
#include "Files/Debug/DebugTools.h"
#include "Files/Extensions/Misc.h"
#include "Files/Graphics/Graphics.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/GameData/GameData.h"
#include "Files/Host/Host.h"
#include "Files/Host/Main/CommandLine.h"
#include "Files/Host/Main/CrashHandling.h"
#include "Files/Host/Main/Startup.h"
#include "Files/Host/TimeSource/TimeSource.h"
#include "Files/Host/Main/GameFlow.h"
#include "Files/Host/Main/MainLoop.h"
#include "Files/Host/Main/WindowCoords.h"
#include "Files/IO/Files.h"
#include "Files/Layers/Layers.h"
#include "Files/Network/Network.h"
#include "Files/Particles/Particles.h"
#include "Files/Physics/Physics.h"
#include "Files/Sequences/Sequences.h"
#include "Files/Input/Input.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include "Files/World/World.h"
#include "multiplayer/Multiplayer.h"

namespace {
void group(const char* label) { StartupLog->Output("%s", label); }
} // namespace

void Builtins_RegisterAll()
{
    group("Game..");
    // The instance built-ins come first; the host's game control joins them.
    GameFlow_HandOverGameControl();
    Instance_InitFunctions();
    // Then the script engine's own built-ins (exception hooks, method).
    Interpreter_InitFunctions();
    group("Math..");
    Math_InitFunctions();
    group("Graphic..");
    GraphicsBuiltins_InitFunctions();
    TextureGroup_InitAddFunctions();
    Sprite_InitDrawFunctions();
    MainLoop_InitFunctions();
    Font_InitFunctions();
    Camera_InitFunctions();
    Surface_InitFunctions();
    WindowCoords_InitFunctions();
    Skeleton_InitFunctions();
    DbgRef_InitFunctions();
    DebugView_InitFunctions();
    group("File..");
    File_InitFunctions();
    Http_InitFunctions(CommandLine_Switches().wallpaperMode);
    Json_InitFunctions();
    group("Resource..");
    // The asset built-ins, run after run in their fixed order: sprites,
    // fonts, scripts, paths, timelines, objects, rooms, lookups and tags.
    // Animation curves and sequences, then the effect built-ins, stand
    // before the tags.
    Sprite_InitAssetFunctions(SPRITE_RUN_QUERIES);
    Font_InitAssetFunctions(FONT_RUN_CACHE_SIZE);
    Sprite_InitAssetFunctions(SPRITE_RUN_CHANGES);
    TextureGroup_InitFunctions(TEXTURE_RUN_SPRITES);
    Sprite_InitAssetFunctions(SPRITE_RUN_SPEEDS);
    TextureGroup_InitFunctions(TEXTURE_RUN_GROUPS);
    Font_InitAssetFunctions(FONT_RUN_FONTS);
    Timeline_InitScriptFunctions();
    Path_InitFunctions();
    Timeline_InitFunctions();
    Objects_InitFunctions();
    Rooms_InitFunctions();
    Asset_InitFunctions();
    Sequences_InitFunctions();
    Fx_InitFunctions();
    Tags_InitFunctions();
    group("Interaction..");
    // Dialogs, keyboard and mouse; the high-score built-ins among them.
    Interaction_InitFunctions();
    group("3D..");
    Matrix_InitFunctions();
    VertexFormat_InitFunctions();
    Vertex_InitFunctions();
    group("Particle..");
    Particle_InitFunctions();
    group("Misc..");
    Misc_InitFunctions(Startup_Settings());
    Sprite_InitFunctions();
    Texture_InitFunctions();
    group("Time..");
    TimeSource_InitFunctions();
    group("DS..");
    DS_InitFunctions();
    // ds_grid_to_mp_grid keeps its place above; its body is the planners'.
    MotionPlanning_InitDsFunctions();
    group("Sound..");
    Sound_InitFunctions(CommandLine_Switches().wallpaperMode);
    group("Physics..");
    Physics_InitFunctions();
    group("Gamepad..");
    Gamepad_InitFunctions();
    group("Buffers..");
    Buffers_InitFunctions();
    group("Networking..");
    Network_SetTrace(CommandLine_Switches().networkTrace);
    Networking_InitFunctions(CommandLine_Switches().wallpaperMode);
    group("Shaders..");
    Shader_InitFunctions();
    group("Pellu..");
    // The GUI size, the device pointers and the pause flag are the host's;
    // their names join the OS order in their places.
    OSHostBuiltins os;
    os.guiSize = WindowCoords_GuiSizeRows();
    os.deviceMouse = WindowCoords_DeviceMouseRows();
    os.pauseEventActive = MainLoop_PauseEventActive;
    os.wallpaperMode = CommandLine_Switches().wallpaperMode;
    OS_InitFunctions(os);
    PlatformStubs_InitFunctions();
    Layer_InitFunctions();
    group("Multiplayer..");
    Rollback_InitFunctions();
    CrashHandling_InitFunctions();
    // The live wallpaper's two built-ins belong to no group.
    LiveWallpaper_InitFunctions(CommandLine_Switches().wallpaperMode);
    StartupLog->Output("Fini\n");
}
