// A small world with the interpreter set up around it: the built-in variable
// table, the variable names and the world's variable hooks, and a global
// object. The fixtures that run assembled programs against a world build on
// this; everything is released after each test.
#pragma once
#include "Files/Script/Script.h"
#include "WorldFixture.h"
#include "Files/World/BuiltinVariables.h"
#include "Files/World/VariableTargets.h"
#include "Files/Script/Code.h"
#include "Files/Script/Error.h"
#include "Files/Script/Functions.h"
#include "Files/Script/Interpreter.h"
#include "Files/Script/ScriptLookup.h"
#include "Files/Script/VarNames.h"
#include "tests/support/Assembler.h"
#include <memory>
#include <vector>

struct ScriptWorld : WorldFixture {
    CScriptObject* global = nullptr;
    std::vector<std::unique_ptr<LoadedProgram>> loaded;

    void SetUp() override
    {
        WorldFixture::SetUp();
        Script_Module().init(RuntimeSettings{.headless = true});
        g_Errors.suppressed = false;
        g_Errors.raised = false;
        g_Errors.aborting = false;
        g_Arrays.ownerToken = 0;
        BuiltinVariables_Init();
        VarNames_Init(0, 64);
        Interpreter_InitFunctions();
        VariableTargets_InitWorldHooks();
        global = CScriptObject::Alloc(16);
        global->m_className = "global";
        g_GlobalInstance = global;
        g_Arrays.indexError = {false, 0, 0};
    }
    void TearDown() override
    {
        Script_Clear();
        loaded.clear();
        Code_SetStrings(nullptr, nullptr, 0);
        Interpreter_Shutdown();
        g_GlobalInstance = nullptr;
        VariableAccess_SetWorldHooks(nullptr);
        WorldFixture::TearDown();
        Function_ClearAll();
        if (g_Errors.last) { StringRelease(g_Errors.last); g_Errors.last = nullptr; }
        g_Errors.occurred = false;
        VarNames_FreeBuiltins();
        VarNames_Free();
    }
};
