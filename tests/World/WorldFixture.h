// A small world for the tests: object types with parents, a current room and
// helpers to make instances. Everything is torn down after each test.
#pragma once
#include "Files/World/Instance.h"
#include "Files/World/InstanceIterator.h"
#include "Files/World/ObjectType.h"
#include "Files/World/Room.h"
#include "Files/World/EventDispatch.h"
#include "Files/Script/Error.h"
#include "tests/support/NativeCode.h"
#include "tests/support/WorldTeardown.h"
#include "Files/World/WorldState.h"
#include <gtest/gtest.h>
#include <vector>

// What a recorded event saw when the dispatcher ran it.
struct RanEvent {
    int id, other, type, subtype;
    bool operator==(const RanEvent&) const = default;
};
inline std::vector<RanEvent>& RanEvents()
{
    static std::vector<RanEvent> log;
    return log;
}
inline void RecordEventRun(CInstance* self, CInstance* other, RValue*, int, RValue**)
{
    RanEvents().push_back({self ? self->id : -1, other ? other->id : -1, Event_Current.type, Event_Current.number});
}

struct WorldFixture : ::testing::Test {
    CRoom room{};
    std::vector<CEvent*> looseEvents;

    void SetUp() override
    {
        Script_SetMainThread();
        Error_Init();
        ObjectTable_Init();
        Room_Current = &room;
        Instance_IdCounter = 100000;
        RanEvents().clear();
    }
    void TearDown() override
    {
        WorldTeardown_EmptyRoom(room);
        Object_ShutdownAll();
        Instance_ForgetPrototype();
    }
    CObjectType* Object(int index, int parent = -1, uint32_t flags = OBJECT_VISIBLE)
    {
        auto* t = new CObjectType(index);
        t->parentIndex = parent;
        t->flags = flags;
        t->SetName(("obj" + std::to_string(index)).c_str());
        ObjectTable_Insert(index, t);
        return t;
    }
    CEvent* Event(CObjectType* t, int type, int subtype)
    {
        auto* e = new CEvent{nullptr, t->objectIndex};
        t->AddEvent(type, subtype, e);
        return e;
    }
    // An event whose code notes each run in RanEvents().
    CEvent* RecordedEvent(CObjectType* t, int type, int subtype)
    {
        CEvent* e = Event(t, type, subtype);
        e->code = NativeCode<RecordEventRun>();
        return e;
    }
    CInstance* Make(int objectIndex, float x = 0, float y = 0)
    {
        return Room_AddNewInstance(&room, x, y, objectIndex);
    }
};

// Collects what an iteration yields, skipping flagged candidates as the
// consumers do.
inline std::vector<CScriptObject*> Walk(int target, CScriptObject* self = nullptr, CScriptObject* other = nullptr,
                                        bool includeInactive = false, bool skipFlagged = true)
{
    std::vector<CScriptObject*> out;
    InstanceIterator it;
    InstanceIterator_Init(&it, target, self, other, includeInactive);
    for (int guard = 0; guard < 10000; ++guard) {
        CScriptObject* c = InstanceIterator_Current(&it);
        if (!c) break;
        CInstance* inst = Instance_From(c);
        if (!skipFlagged || !inst || !(inst->flags & INSTANCE_SKIP_MASK)) out.push_back(c);
        InstanceIterator_Advance(&it);
    }
    return out;
}
