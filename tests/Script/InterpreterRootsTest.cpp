// Objects the interpreter keeps outside the object graph (static structs,
// the root struct prototype, the method prototype, the unhandled-exception
// handler) survive full collections, and what they hold survives with them.
#include "GCFixture.h"
#include "Files/Script/Code.h"
#include "Files/Script/Exception.h"
#include "Files/Script/ObjectBuiltins.h"
#include "Files/Script/Property.h"
#include "Files/Script/VMInternal.h"

namespace interpreter_roots_test {
namespace {

// exception_unhandled_handler(value), through the built-in table; returns
// the object of the handler it replaced, as the game gets it back (null for
// none).
const CScriptObject* SetUnhandledHandler(const RValue* value)
{
    int index = -1;
    if (!Function_FindIndex("exception_unhandled_handler", &index)) Exception_InitFunctions();
    if (!Function_FindIndex("exception_unhandled_handler", &index)) {
        ADD_FAILURE() << "no exception_unhandled_handler";
        return nullptr;
    }
    RValue arg = *value;
    RValue result = RValue_Undefined();
    Function_Get(index)->handler(result, nullptr, nullptr, 1, &arg);
    const CScriptObject* previous = result.kind == VALUE_OBJECT ? result.obj : nullptr;
    ValueFree(&result);
    return previous;
}

using InterpreterRoots = GCTest;

void CollectSeveralTimes()
{
    for (int i = 0; i < 3; ++i) GC_CollectFull();
}

TEST_F(InterpreterRoots, StaticStructsAndWhatTheyHoldSurviveFullCollections)
{
    static const uint8_t kExit[] = {0, 0, 0, 0};
    CCodeEntry code(7, "f_static", kExit, sizeof kExit, 0, 0, 0, true);
    struct Maker { const char* name; CScriptObject* (*make)(CCodeEntry*); };
    const Maker makers[] = {
        {"MethodPrototype_Create", [](CCodeEntry*) { return MethodPrototype_Create(); }},
        {"StaticStruct_Create", [](CCodeEntry* c) { return StaticStruct_Create(c, true); }},
    };
    for (const Maker& m : makers) {
        CScriptObject* statics = m.make(&code);
        ASSERT_NE(statics, nullptr) << m.name;
        CScriptObject* held = Make();
        Link(statics, "held", held);   // a struct held only by the static
        WeakRef* ws = Watch(statics);
        WeakRef* wh = Watch(held);
        CollectSeveralTimes();
        EXPECT_EQ(ws->m_target, statics) << m.name;
        EXPECT_EQ(wh->m_target, held) << m.name;
        // Still usable: the member reads back.
        const RValue* v = statics->FindMember("held");
        ASSERT_NE(v, nullptr) << m.name;
        EXPECT_EQ(v->obj, held) << m.name;
        EXPECT_NE(statics->m_prototype, nullptr) << m.name;
    }
    code.statics = nullptr;
}

TEST_F(InterpreterRoots, SharedPrototypesSurviveFullCollections)
{
    // Prototypes count as roots only while instances do, that is while no
    // world roots are registered; these must not depend on it. A world that
    // keeps no instances:
    static const GCWorldRoots noInstances = {[] {}};
    GC_SetWorldRoots(&noInstances);
    struct Restore { ~Restore() { GC_SetWorldRoots(nullptr); } } restore;
    CScriptObject* structProto = StructPrototype_Create();
    CScriptObject* methodProto = Method_GetPrototype();
    WeakRef* ws = Watch(structProto);
    WeakRef* wm = Watch(methodProto);
    CollectSeveralTimes();
    EXPECT_EQ(ws->m_target, structProto);
    EXPECT_EQ(wm->m_target, methodProto);
    // The same objects are handed out again, not fresh ones.
    EXPECT_EQ(StructPrototype_Create(), structProto);
    EXPECT_EQ(Method_GetPrototype(), methodProto);
    EXPECT_NE(structProto->FindMember("toString"), nullptr);
}

TEST_F(InterpreterRoots, UnhandledHandlerIsKeptWhileSetAndLetGoWhenReplaced)
{
    CScriptMethod* handler = Function_CreateNative([](RValue&, CInstance*, CInstance*, int, RValue*) {}, 0);
    WeakRef* w = Watch(handler);
    RValue arg = RValue_Undefined();
    arg.kind = VALUE_OBJECT;
    arg.obj = handler;
    SetUnhandledHandler(&arg);
    CollectSeveralTimes();
    ASSERT_EQ(w->m_target, handler);

    // The handler in force is the one set: replacing it gives it back.
    RValue none = RValue_Undefined();
    EXPECT_EQ(SetUnhandledHandler(&none), handler);
    CollectSeveralTimes();
    EXPECT_EQ(w->m_target, nullptr);
}

} // namespace
} // namespace interpreter_roots_test
