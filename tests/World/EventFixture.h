// A world with assembled event code: object types whose events run small
// programs, a "trace" built-in that records "<instance id>:<text>" for each
// call, and the interpreter set up around them.
#pragma once
#include "ScriptWorldFixture.h"
#include "Files/World/BuiltinVariables.h"
#include "Files/World/EventDispatch.h"
#include "Files/World/VariableTargets.h"
#include "Files/World/World.h"
#include "Files/Script/Args.h"
#include "Files/Script/Code.h"
#include "Files/Script/Error.h"
#include "Files/Script/Exception.h"
#include "Files/Script/Functions.h"
#include "Files/Script/Interpreter.h"
#include "Files/Script/PushPop.h"
#include "Files/Script/ScriptLookup.h"
#include "Files/Script/VarNames.h"
#include "tests/support/Assembler.h"
#include <memory>
#include <string>
#include <vector>

// The one trace shared by the built-ins and the tests. As a static inside an inline function it is
// a single object across all translation units, built on first use. EventWorld clears it before
// and after each test.
inline std::vector<std::string>& Trace()
{
    static std::vector<std::string> t;
    return t;
}

inline void F_Trace(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    (void)other;
    CInstance* inst = Instance_From(reinterpret_cast<CScriptObject*>(self));
    std::string who = inst ? std::to_string(inst->id) : std::string("?");
    // argc is checked before args[0] is read, and the text pointer before a string is built from
    // it. A missing, non-string or null argument records an empty text, and the call still leaves
    // an entry.
    std::string text = argc > 0 && args[0].Kind() == VALUE_STRING && RValue_StringText(&args[0]) ? RValue_StringText(&args[0]) : "";
    Trace().push_back(who + ":" + text);
    result = RValue_Undefined();
}

// destroy(id): flags the instance destroyed (removal waits for the purge).
inline void F_Destroy(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // An id that matches no instance is ignored.
    if (argc > 0)
        if (CInstance* inst = Instance_Find(Arg_GetInt32(args, 0))) inst->flags |= INSTANCE_DESTROYED;
    result = RValue_Undefined();
}

struct EventWorld : ScriptWorld {

    void SetUp() override
    {
        ScriptWorld::SetUp();
        // The hooks are copied, changed in one field and written back, so the other hooks keep
        // their values. TearDown does the same to remove this one.
        VariableWorldHooks hooks = VariableAccess_WorldHooks();
        hooks.withTargets = World_WithTargets;
        VariableAccess_SetWorldHooks(&hooks);
        Function_Add("trace", F_Trace, 1);
        Function_Add("destroy", F_Destroy, 1);
        Trace().clear();
        // Creation stamps are compared with this counter, so each test starts it from the same
        // value.
        Instance_EventPassCounter = 0;
        Room_SetPending(ROOM_PENDING_NONE);
    }
    void TearDown() override
    {
        Room_SetPending(ROOM_PENDING_NONE);
        VariableWorldHooks hooks = VariableAccess_WorldHooks();
        hooks.withTargets = nullptr;
        VariableAccess_SetWorldHooks(&hooks);
        // The lists built during the test are released before the base class takes the world down.
        WithList_Free();
        ObjectEventLists_Free();
        ScriptWorld::TearDown();
        Trace().clear();
    }

    // The fixture owns the program through loaded, and the returned pointer is only borrowed. An
    // assembly error is reported as a test failure and gives null.
    LoadedProgram* Load(const std::string& text)
    {
        AssembledModule m = Assembler_Assemble(text);
        EXPECT_TRUE(m.ok) << m.error;
        if (!m.ok) return nullptr;
        loaded.push_back(Assembler_Load(m));
        return loaded.back().get();
    }
    // An event whose code traces text (and then runs extra assembly).
    CEvent* TraceEvent(CObjectType* t, int type, int subtype, const std::string& text, const std::string& extra = "")
    {
        // The counter runs on across tests, so each traced event gets a code name of its own: ev1,
        // ev2 and so on.
        static int n = 0;
        std::string name = "ev" + std::to_string(++n);
        // The text is pasted between quotes unescaped, so it must not contain a quote itself.
        LoadedProgram* p = Load(".code " + name + "\n    push.s \"" + text + "\"\n    conv.s.v\n    call.i trace(1)\n    popz.v\n" + extra
                                + "    exit.i\n");
        CEvent* e = Event(t, type, subtype);
        e->code = p ? p->Find(name) : nullptr;
        return e;
    }
    std::string Joined() const
    {
        std::string s;
        for (auto& t : Trace()) s += (s.empty() ? "" : " ") + t;
        return s;
    }
};
