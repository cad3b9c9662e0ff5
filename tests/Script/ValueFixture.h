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
        Script_Module().init(RuntimeSettings{.headless = true});
        // The variable-name map exists: errors are thrown as script exceptions.
        Variable_GetOrAddSlot("__test__");
    }
    // Every object, cell, scratch chunk and table goes with the script
    // engine's shutdown, which also puts its state back to its start.
    void TearDown() override { Script_Module().shutdown(); }
    // Runs f and returns the message of the script exception it throws ("" when none).
    template <class F> static std::string Thrown(F&& f)
    {
        try { f(); } catch (const QVKVLException& e) { return e.Message() ? e.Message() : "<no message>"; }
        return "";
    }
    static RValue Str(const char* text) { RValue v; v.flags = 0; RValue_InitString(&v, text); return v; }
};
