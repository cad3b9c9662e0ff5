// The save area as a sandboxed game named "MyGame" whose program folder is
// prog sees it (roaming off), for tests of the save area and the file
// built-ins.
#pragma once
#include "Files/Host/FileSystem.h"

#include <string>

inline void SaveAreaSandbox_Enter(const std::string& prog)
{
    SaveArea_Reset();
    SaveArea_SetUseRoaming(false);
    SaveArea_SetSandbox(true);
    FileSystem_SetProgramDirectory((prog + "/").c_str());
    FileSystem_SetGameFile((prog + "/game.win").c_str());
    SaveArea_SetFolderName("MyGame");
}
