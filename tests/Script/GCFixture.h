// Shared set-up of the collector tests: a running game (finalisers answer),
// a global object as the fixed root, the free thread off unless a test turns
// it on, and helpers that build small object graphs.
#pragma once
#include "Files/Script/Script.h"
#include "ValueFixture.h"
#include "Files/Script/FreeThread.h"
#include "Files/Script/GC.h"
#include "Files/Script/Interpreter.h"
#include "Files/Script/Method.h"
#include "Files/Script/Roots.h"
#include "Files/Script/WeakRef.h"

class GCTest : public ValueTest {
protected:
    void SetUp() override
    {
        ValueTest::SetUp();
        // A method prototype left by an earlier test would point at freed memory.
        Interpreter_Shutdown();
        Script_Module().init(RuntimeSettings{.headless = false});
        GC_SetFrameHooks(&kRunningGame);
        // Dead objects are freed on this thread, when the collector says so.
        g_GC.freeThreadRequested = false;
        // Made as the game-file loader makes it: the first object, before the
        // root set exists.
        global = CScriptObject::Alloc(0, VALUE_UNSET, OBJKIND_STRUCT);
        global->m_flags |= OBJFLAG_EXTENSIBLE;
        global->m_className = "global";
        g_GlobalInstance = global;
    }
    void TearDown() override
    {
        // The engine shuts down as at the process end: the game no longer runs.
        GC_SetFrameHooks(nullptr);
        ValueTest::TearDown();
    }
    // The host's frame facts as the tests need them: the game runs
    // (finalisers answer), no frame clock, no rate override.
    static constexpr GCFrameHooks kRunningGame{
        .frameStart = nullptr, .frameRate = nullptr, .rateOverride = nullptr, .gameRunning = [] { return true; }};
    // A struct in generation `gen`.
    static CScriptObject* Make(int gen = 0)
    {
        const int32_t saved = g_GC.allocGeneration;
        g_GC.allocGeneration = gen;
        CScriptObject* o = Struct_New();
        g_GC.allocGeneration = saved;
        return o;
    }
    // A rooted weak reference that tells whether target has died.
    static WeakRef* Watch(CScriptObject* target)
    {
        WeakRef* w = WeakRef_Create(target);
        GCRoots_Add(w);
        return w;
    }
    static void Link(CScriptObject* owner, const char* name, CScriptObject* child)
    {
        owner->SetMemberObject(name, child, 0);
    }
    static void Unlink(CScriptObject* owner, const char* name)
    {
        RValue u = RValue_Undefined();
        owner->SetMember(name, &u, 0);
    }
    static bool InProgress()
    {
        const int32_t s = GC_GetStatus().state;
        return s != GCSTATE_IDLE && s != GCSTATE_RESTART;
    }
    // Runs per-frame steps until the collection in progress finishes.
    static int FinishIncremental(int limit = 100000)
    {
        int steps = 0;
        do { GC_Collect(-1); ++steps; } while (InProgress() && steps < limit);
        return steps;
    }

    CScriptObject* global = nullptr;
};
