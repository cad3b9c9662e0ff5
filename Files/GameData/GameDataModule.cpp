// The start-up's view of the loader and the loader's module record.
#include "Files/GameData/GameData.h"
#include "Files/GameData/Backgrounds.h"
#include "Files/GameData/MotionPlanning.h"
#include "Files/GameData/Paths.h"
#include "Platform/MemoryManager.h"

bool VantorLoadGame(const char* gameFileName)
{
    g_GameLoadSettings.gameName = gameFileName;
    return VantorLoadGame();
}

bool Game_LoadChunks() { return Game_LoadChunks(g_GameFile.image, g_GameFile.size); }

void Game_GetWindowSize(int* width, int* height)
{
    bool known = g_GameHeader.record && g_GameHeader.bytecodeVersion >= 8;
    if (width) *width = known ? g_GameHeader.windowWidth : 640;
    if (height) *height = known ? g_GameHeader.windowHeight : 480;
}

void GameData_Release()
{
    Backgrounds_Reset();
    MPGrid_FreeAll();
    Path_FreeAll();
    EffectDefinitionMap_Destroy();
    GameFile_Release();
    MemMgr_Free(g_DebugFile.image);
    g_DebugFile = DebugFileTables();
}

namespace {
// FEDS fills the layer-effect definitions by name; instances follow the
// paths of the path table (path_start); the motion planners join the
// instance built-ins.
void gameDataInit(const RuntimeSettings&)
{
    EffectDefinitions_RegisterChunkReader();
    Path_BindHooks();
    MotionPlanning_Bind();
}
} // namespace

const ModuleRecord& GameData_Module()
{
    static const ModuleRecord record{"GameData", kRungGame, gameDataInit, nullptr, nullptr, nullptr, GameData_Release};
    return record;
}
