// Frees what a test's loaded game file left in the script engine: the file,
// the interpreter, the global object, the objects, the functions and the
// variable names, in that order.
#pragma once
#include "Files/GameData/GameData.h"
#include "Files/Script/Functions.h"
#include "Files/Script/Interpreter.h"
#include "Files/Script/Object.h"
#include "Files/Script/Value.h"
#include "Files/Script/VarNames.h"

inline void ScriptTeardown_GameAndEngine()
{
    GameFile_Release();
    Interpreter_Shutdown();
    g_GlobalInstance = nullptr;
    Object_ShutdownAll();
    Function_ClearAll();
    VarNames_Free();
}
