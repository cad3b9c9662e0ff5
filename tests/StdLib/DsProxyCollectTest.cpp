// A data structure keeps what it holds alive through real collections, and
// lets go of it when the structure goes.
#include "../Script/GCFixture.h"
#include "Files/StdLib/DataStructures.h"

#include <memory>

namespace ds_proxy_collect_test {
namespace {

using DsCollect = GCTest;

RValue ObjectValue(CScriptObject* o)
{
    RValue v = RValue_Undefined();
    v.kind = VALUE_OBJECT;
    v.obj = o;
    return v;
}

TEST_F(DsCollect, StructsInAMapOrAListSurviveFullCollectionsWhileTheStructureExists)
{
    auto map = std::make_unique<CDsMap>();
    auto list = std::make_unique<CDsList>();
    CScriptObject* inMap = Make();
    CScriptObject* inList = Make();
    Link(inMap, "inner", Make());   // and what they hold in turn
    WeakRef* wm = Watch(inMap);
    WeakRef* wl = Watch(inList);
    RValue key = RValue_Number(1);
    RValue mv = ObjectValue(inMap), lv = ObjectValue(inList);
    ASSERT_TRUE(map->Add(&key, &mv));
    list->Add(&lv);
    ASSERT_NE(map->proxy, nullptr);
    EXPECT_TRUE(GCRoots_Contains(map->proxy));

    for (int i = 0; i < 3; ++i) GC_CollectFull();
    ASSERT_EQ(wm->m_target, inMap);
    ASSERT_EQ(wl->m_target, inList);
    DsMapEntry* e = map->Find(&key);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value.obj, inMap);
    const RValue* inner = inMap->FindMember("inner");
    ASSERT_NE(inner, nullptr);
    EXPECT_NE(inner->obj, nullptr);

    // Destroying the structures takes their proxies out of the root set.
    CScriptObject* proxy = map->proxy;
    map.reset();
    list.reset();
    EXPECT_FALSE(GCRoots_Contains(proxy));
    for (int i = 0; i < 2; ++i) GC_CollectFull();
    EXPECT_EQ(wm->m_target, nullptr);
    EXPECT_EQ(wl->m_target, nullptr);
}

} // namespace
} // namespace ds_proxy_collect_test
