// The module list. The order is the ladder's: a module comes after every
// module it calls, so walking upwards starts each after what it uses and
// walking downwards releases each before what it uses.
#include "Files/Host/Main/Modules.h"

#include "Files/Animation/Animation.h"
#include "Files/Audio/Audio.h"
#include "Files/Debug/DebugTools.h"
#include "Files/Extensions/Misc.h"
#include "Files/GameData/GameData.h"
#include "Files/Graphics/Graphics.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/Host/Main/Startup.h"
#include "Files/Host/TimeSource/TimeSource.h"
#include "Files/IO/Files.h"
#include "Files/Input/Input.h"
#include "Files/Layers/Layers.h"
#include "Files/Network/Network.h"
#include "Files/Particles/Particles.h"
#include "Files/Physics/Physics.h"
#include "Files/Script/Script.h"
#include "Files/Sequences/Sequences.h"
#include "Files/StdLib/StdLib.h"
#include "Files/UI/UI.h"
#include "Files/World/World.h"
#include "multiplayer/Multiplayer.h"

#include <cassert>

namespace {
typedef const ModuleRecord& (*RecordOf)();

// Within rung 5 the loader comes before the world although it fills the
// world's tables: rooms, instances and object types point into the game
// file's strings and code, so the file has to outlive them (its shutdown,
// walked downwards, runs after the world's). Time sources come before the
// world for the game's end: call_later sources made by the rooms' end
// events are dropped with the rest.
const RecordOf kModules[] = {
    Host_Module,
    Script_Module,
    TimeSource_Module,
    StdLib_Module,
    IO_Module,
    GameData_Module,
    World_Module,
    // The rooms' layer structure, which the world calls and the drawing reads.
    LayerStructure_Module,
    // The device code's registrations come before everything that draws.
    GraphicsDevice_Module,
    // Downloads fill sprites: the network stops after the graphics modules.
    Network_Module,
    GraphicsBuiltins_Module,
    Surface_Module,
    Vertex_Module,
    Font_Module,
    Input_Module,
    // Before sequences, whose audio tracks play through it.
    Audio_Module,
    Layers_Module,
    // Before sequences, whose particle tracks play its systems.
    Particles_Module,
    Sequences_Module,
    Physics_Module,
    UI_Module,
    // Registers the sprites' skeleton table before the game file's sprites
    // are read.
    Animation_Module,
    DebugOverlay_Module,
    DebugTools_Module,
    // A rollback game ends before the rooms end.
    Multiplayer_Module,
    // Its finalisers run first at the game's end, before the rooms end.
    Extensions_Module,
    // The host entry registers what it gives every module below it.
    HostEntry_Module,
};
constexpr int kModuleCount = int(sizeof kModules / sizeof kModules[0]);

struct ModulesState {
    bool started[kModuleCount] = {};
};
ModulesState s_state;
} // namespace

int Modules_Count() { return kModuleCount; }

const ModuleRecord& Modules_Get(int index)
{
    assert(index >= 0 && index < kModuleCount);
    return kModules[index]();
}

bool Modules_IsStarted(int index) { return index >= 0 && index < kModuleCount && s_state.started[index]; }

void Modules_Init(ModuleRung first, ModuleRung last, const RuntimeSettings& settings)
{
    for (int i = 0; i < kModuleCount; ++i) {
        const ModuleRecord& m = kModules[i]();
        // The list is in ladder order: a module starts after every one it uses.
        assert(i == 0 || kModules[i - 1]().rung <= m.rung);
        if (m.rung < first || m.rung > last || s_state.started[i]) continue;
        if (m.init) m.init(settings);
        s_state.started[i] = true;
    }
}

void Modules_GameStart()
{
    for (int i = 0; i < kModuleCount; ++i) {
        const ModuleRecord& m = kModules[i]();
        if (s_state.started[i] && m.gameStart) m.gameStart();
    }
}

void Modules_FrameTick()
{
    for (int i = 0; i < kModuleCount; ++i) {
        const ModuleRecord& m = kModules[i]();
        if (s_state.started[i] && m.frameTick) m.frameTick();
    }
}

void Modules_GameEnd()
{
    for (int i = kModuleCount - 1; i >= 0; --i) {
        const ModuleRecord& m = kModules[i]();
        if (s_state.started[i] && m.gameEnd) m.gameEnd();
    }
}

void Modules_Shutdown()
{
    // Every module counts as stopped from here: a script exception out of one
    // shutdown abandons the walk, and the next pass starts them all afresh.
    const ModulesState was = s_state;
    s_state = ModulesState{};
    for (int i = kModuleCount - 1; i >= 0; --i) {
        const ModuleRecord& m = kModules[i]();
        if (was.started[i] && m.shutdown) m.shutdown();
    }
}
