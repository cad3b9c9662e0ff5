// Shared set-up of the value-layer tests: the calling thread is the main
// thread, the value layer is initialised, and every object, cell, scratch
// chunk and table is freed afterwards so the leak checker sees every miss.
#pragma once
#include "Files/Script/Script.h"
#include "Files/Script/Args.h"
#include "Files/Script/Convert.h"
#include "Files/Script/Error.h"
#include "Files/Script/Functions.h"
#include "Files/Script/Object.h"
#include "Files/Script/Value.h"
#include "Files/Script/VarNames.h"
#include "Platform/MemoryManager.h"
#include <gtest/gtest.h>

class ValueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Script_SetMainThread();
        Error_Init();
        // The variable-name map exists: errors are thrown as script exceptions.
        Variable_GetOrAddSlot("__test__");
        g_ErrorsSuppressed = false;
        g_ErrorRaised = false;
        g_ErrorAborting = false;
        Script_Module().init(RuntimeSettings{.headless = true});
        g_CopyOnWriteArrays = true;
        g_CurrentOwnerToken = 0;
        g_ArrayIndexError = {false, 0, 0};
    }
    void TearDown() override
    {
        Object_ShutdownAll();
        ScratchArena_FreeAll();
        Function_ClearAll();
        if (g_ErrorLast) { StringRelease(g_ErrorLast); g_ErrorLast = nullptr; }
        VarNames_Free();
        g_ErrorsSuppressed = false;
        g_ErrorAborting = false;
        g_ErrorOccurred = false;
        g_CurrentOwnerToken = 0;
        g_CopyOnWriteArrays = true;
    }
    // Runs f and returns the message of the script exception it throws ("" when none).
    template <class F> static std::string Thrown(F&& f)
    {
        try { f(); } catch (const QVKVLException& e) { return e.Message() ? e.Message() : "<no message>"; }
        return "";
    }
    static RValue Str(const char* text) { RValue v; v.flags = 0; RValue_InitString(&v, text); return v; }
};
