// A small world whose rollback state the tests and the fuzz target share:
// three managed objects and a plain one, and a room of managed instances
// holding numbers, texts, a struct shared by two variables, a struct that
// holds itself, arrays, a method, references and a path. The fuzz target's
// seeds are the states of this world.
#pragma once
#include "Files/Script/Script.h"
#include "Files/World/World.h"
#include "Files/World/WorldState.h"
#include "tests/support/WorldTeardown.h"
#include <string>

struct RollbackSampleWorld {
    CRoom room{};

    static void Nothing(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Undefined(); }

    // The script engine, the object table and an empty current room.
    void Start()
    {
        Script_Module().init(RuntimeSettings{.headless = true});
        // With the variable names in place errors are thrown as script exceptions.
        Variable_GetOrAddSlot("__sample__");
        Function_Add("nothing", Nothing, 0);
        ObjectTable_Init();
        for (int i = 0; i < 4; ++i) {
            auto* t = new CObjectType(i);
            t->flags = OBJECT_VISIBLE | (i < 3 ? uint32_t(OBJECT_MANAGED) : 0u);
            t->SetName(("obj" + std::to_string(i)).c_str());
            ObjectTable_Insert(i, t);
        }
        Room_Current = &room;
        Instance_IdCounter = 100000;
    }
    void Stop()
    {
        WorldTeardown_EmptyRoom(room);
        Instance_ForgetPrototype();
        Script_Module().shutdown();
    }

    static RValue Obj(CScriptObject* o) { RValue v; v.obj = o; v.flags = 0; v.kind = VALUE_OBJECT; return v; }
    static void Set(CScriptObject* o, const char* name, RValue v) { o->SetMember(name, &v, 0); ValueFree(&v); }

    // The sample instances; variant changes one number so that two states differ.
    void Populate(int variant = 0)
    {
        CInstance* a = Room_AddNewInstance(&room, 10, 20, 0);
        CInstance* b = Room_AddNewInstance(&room, 30, 40, 1);
        CInstance* c = Room_AddNewInstance(&room, 50, 60, 2);
        for (CInstance* i : {a, b, c}) i->flags |= INSTANCE_CREATED;
        CScriptObject* shared = Struct_New();
        CScriptObject* loop = Struct_New();
        RValue hp = RValue_Number(variant ? 9 : 10);
        shared->SetMember("hp", &hp, 0);
        RValue lv = Obj(loop);
        loop->SetMember("me", &lv, 0);
        RValue text = RValue_Undefined();
        RValue_InitString(&text, "name");
        Set(a, "name", text);
        Set(a, "enemy", Obj(shared));
        Set(c, "enemy", Obj(shared));
        Set(a, "loop", Obj(loop));
        RValue path = RValue_Undefined();
        Array_CreateNumbers(&path, 4, 1.0, 2.0, 3.0, 4.0);
        Set(a, "path", path);
        RValue method = RValue_Undefined();
        int nothing = -1;
        Function_FindIndex("nothing", &nothing);
        const RValue fn = RValue_Number(nothing);
        Method_MakeBound(&method, shared, &fn);
        Set(c, "method", method);
        Set(c, "toA", RValue_Ref(REFTAG_INSTANCE, a->id));
        Set(c, "objA", Obj(a));
        Set(c, "self", Obj(c));
        Set(c, "count", RValue_Int32(3));
        Set(c, "big", RValue_Int64(1LL << 40));
        Set(c, "flag", RValue_Bool(true));
        c->SetPathIndex(0);
        c->SetPathPosition(0.25f);
        c->alarm[2] = 7;
    }
};

// An array holding an array ... levels deep around the number 0: the
// nesting limit's fixture.
inline RValue RollbackSample_NestedArrays(int levels)
{
    RValue outer = RValue_Number(0);
    for (int i = 0; i < levels; ++i) {
        RValue a = RValue_Undefined();
        RValue_InitArray(&a);
        Array_Push(a.arr, &outer);
        ValueFree(&outer);
        outer = a;
    }
    return outer;
}
