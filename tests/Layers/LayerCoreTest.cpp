// The layer records' map, pools, list orders and operations: the id map
// against std::unordered_map, pool refills, the order of layers and
// elements, depth changes through the deferred step, merging, destroying a
// layer with instances, and instance creation on layers.
#include "LayerFixture.h"
#include "Files/Layers/LayerState.h"
#include "Files/Script/Error.h"
#include <gtest/gtest.h>
#include <random>
#include <unordered_map>

namespace layer_core_test {
namespace {

TEST(EngineHashMapTest, AgreesWithUnorderedMapUnderSeededOperations)
{
    EngineHashMap<int> map;
    map.Init();
    std::unordered_map<int32_t, int*> peer;
    std::vector<int> values(64);
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int32_t> key(0, 5000), op(0, 9), pick(0, 63);
    for (int i = 0; i < 100000; ++i) {
        const int32_t k = key(rng);
        const int o = op(rng);
        if (o < 5) {
            int* v = &values[size_t(pick(rng))];
            map.Insert(k, v);
            peer[k] = v;
        } else if (o < 8) {
            map.Remove(k);
            peer.erase(k);
        } else {
            auto it = peer.find(k);
            ASSERT_EQ(map.Find(k), it == peer.end() ? nullptr : it->second) << "operation " << i;
        }
        ASSERT_EQ(map.Count(), int32_t(peer.size())) << "operation " << i;
    }
    for (auto& [k, v] : peer) EXPECT_EQ(map.Find(k), v);
    // Each removal leaves the other keys reachable behind the shifted run.
    std::vector<int32_t> left;
    for (auto& [k, v] : peer) left.push_back(k);
    while (!left.empty()) {
        map.Remove(left.back());
        EXPECT_EQ(map.Find(left.back()), nullptr);
        left.pop_back();
        for (int32_t k : left) ASSERT_EQ(map.Find(k), peer[k]);
    }
    EXPECT_EQ(map.Count(), 0);
}

// The two keys whose hash is 0 (the hash is masked to 31 bits) are entries
// like any other: found, counted, first in bucket order, and removed.
TEST(EngineHashMapTest, KeysWhoseHashIsZeroAreKept)
{
    int a = 0, b = 1, c = 2;
    for (const int32_t zero : {int32_t(1903481007), int32_t(-244002641)}) {
        SCOPED_TRACE(zero);
        ASSERT_EQ(EngineHashMap<int>::Hash(zero), 0);
        EngineHashMap<int> map;
        map.Init();
        // Its home is bucket 0, and nothing that comes later takes it there.
        map.Insert(zero, &a);
        map.Insert(7, &b);
        map.Insert(8, &c);
        EXPECT_EQ(map.Count(), 3);
        EXPECT_EQ(map.Find(zero), &a);
        EXPECT_EQ(map.First(), &a);
        map.Remove(zero);
        EXPECT_EQ(map.Find(zero), nullptr);
        EXPECT_EQ(map.Count(), 2);
        EXPECT_EQ(map.Find(7), &b);
        EXPECT_EQ(map.Find(8), &c);
    }
}

TEST(EngineHashMapTest, GrowsAtTheSixthOfEightAndAfterLongProbes)
{
    int v = 0;
    EngineHashMap<int> map;
    map.Init();
    for (int32_t k = 0; k < 5; ++k) map.Insert(k, &v);
    EXPECT_EQ(map.Size(), 8);
    map.Insert(5, &v);
    EXPECT_EQ(map.Size(), 16);
    // An existing key is replaced, the count kept; an absent key's removal
    // changes nothing.
    int w = 1;
    map.Insert(3, &w);
    EXPECT_EQ(map.Count(), 6);
    EXPECT_EQ(map.Find(3), &w);
    map.Remove(99);
    EXPECT_EQ(map.Count(), 6);

    // 18 keys with one home slot in 64 buckets make a probe of 17 steps;
    // the map grows once that run is long and more than 40 % are used.
    EngineHashMap<int> crowded;
    crowded.Init(64);
    std::vector<int32_t> same, other;
    for (int32_t k = 0; same.size() < 18 || other.size() < 8; ++k) {
        if ((EngineHashMap<int>::Hash(k) & 63) == 0) {
            if (same.size() < 18) same.push_back(k);
        } else if ((EngineHashMap<int>::Hash(k) & 63) > 40 && other.size() < 8) {
            other.push_back(k);
        }
    }
    for (int32_t k : same) crowded.Insert(k, &v);
    for (int32_t k : other) crowded.Insert(k, &v);
    EXPECT_EQ(crowded.Count(), 26);
    EXPECT_EQ(crowded.Size(), 64);
    crowded.Insert(100000, &v);
    EXPECT_EQ(crowded.Size(), 128);
    for (int32_t k : same) EXPECT_EQ(crowded.Find(k), &v);
}

TEST_F(LayerFixture, PoolsAreLastInFirstOutAndRefillByDoublingBatches)
{
    CLayerElement* a = ElementPool_Take(LAYER_ELEMENT_SPRITE);
    ElementPool_Return(a);
    EXPECT_EQ(ElementPool_Take(LAYER_ELEMENT_SPRITE), a);
    ElementPool_Return(a);

    // Read straight from the pools' state.
    auto LayerPool_FreeCount = [](uint32_t kind) { return int32_t(g_Layers.elementPools[kind].size()); };
    auto LayerPool_Batch = [](uint32_t kind) { return g_Layers.batch[kind]; };
    std::vector<CLayerElement*> taken;
    EXPECT_EQ(LayerPool_FreeCount(LAYER_ELEMENT_TILE), 1024);
    for (int i = 0; i < 1024; ++i) taken.push_back(ElementPool_Take(LAYER_ELEMENT_TILE));
    EXPECT_EQ(LayerPool_FreeCount(LAYER_ELEMENT_TILE), 0);
    taken.push_back(ElementPool_Take(LAYER_ELEMENT_TILE));
    EXPECT_EQ(LayerPool_FreeCount(LAYER_ELEMENT_TILE), 1023);
    EXPECT_EQ(LayerPool_Batch(LAYER_ELEMENT_TILE), 2048);
    for (int i = 0; i < 1024; ++i) taken.push_back(ElementPool_Take(LAYER_ELEMENT_TILE));
    EXPECT_EQ(LayerPool_FreeCount(LAYER_ELEMENT_TILE), 2047);
    for (CLayerElement* e : taken) {
        auto* t = static_cast<CLayerTileElement*>(e);
        t->x = 5;
        ElementPool_Return(e);
    }
    // Returned records come back with their defaults.
    EXPECT_EQ(static_cast<CLayerTileElement*>(ElementPool_Take(LAYER_ELEMENT_TILE))->x, 0.0f);
}

TEST_F(LayerFixture, LayersRunByTypeThenDepthAndIdsFollowTheFileIds)
{
    Layer_NoteFileId(12);
    CLayer* a = Layer_Create(&room, 100, "a", LAYER_TYPE_ROOM);
    EXPECT_EQ(a->id, 13);
    CLayer* b = Layer_Create(&room, 50, "b", LAYER_TYPE_ROOM);
    CLayer* c = Layer_Create(&room, 100, "c", LAYER_TYPE_ROOM);
    CLayer* g = Layer_Create(&room, 300, "g", LAYER_TYPE_VIEW);
    CLayer* h = Layer_Create(&room, 10, "h", LAYER_TYPE_GUI);
    // Other types first, each group by rising depth, equal depths in
    // creation order.
    EXPECT_EQ(Order(), (std::vector<int>{h->id, g->id, b->id, a->id, c->id}));
    EXPECT_EQ(RoomFindLayerByName(&room, "C"), c);
    EXPECT_EQ(RoomFindLayerByName(&room, "G"), g);
    EXPECT_EQ(RoomFindLayer(&room, b->id), b);
    // The dynamic-layer search walks from the first layer and stops at the
    // first deeper one: the type 4 layer at 10 ends a search for 5.
    CLayer* d5 = Layers_CreateDynamicLayer(&room, 5);
    EXPECT_EQ(Layers_FindLayerAtDepth(&room, 5, true), nullptr);
    (void)d5;
}

TEST_F(LayerFixture, ElementsKeepTheirOrderRules)
{
    CLayer* l = Layer_Create(&room, 0, "l", LAYER_TYPE_ROOM);
    auto sprite = [&] { return Layers_AddElement(&room, l, ElementPool_Take(LAYER_ELEMENT_SPRITE), false); };
    const int s1 = sprite();
    CInstance* i1 = Instance_CreateOnLayer(0, 0, l, 0);
    const int s2 = sprite();
    CInstance* i2 = Instance_CreateOnLayer(0, 0, l, 0);
    auto elementOf = [&](CInstance* inst) { return Layers_OfRoom(&room)->instanceMap.Find(inst->id)->id; };
    // Active instances, then other elements newest first.
    EXPECT_EQ(Elements(l), (std::vector<int>{elementOf(i2), elementOf(i1), s2, s1}));
    // A deactivated instance goes to the tail and new elements go before it.
    i2->flags |= INSTANCE_DEACTIVATED;
    ActivationSet_Add(i2);
    Room_ApplyActivation();
    EXPECT_EQ(Elements(l), (std::vector<int>{elementOf(i1), s2, s1, elementOf(i2)}));
    const int s3 = sprite();
    EXPECT_EQ(Elements(l), (std::vector<int>{elementOf(i1), s3, s2, s1, elementOf(i2)}));
    EXPECT_EQ(s1, 0);   // the first element id of a run

    // Other layer types fall by order key, equal keys in insertion order.
    CLayer* gui = Layer_Create(&room, 0, "gui", LAYER_TYPE_GUI);
    std::vector<int> ids;
    for (int key : {1, 5, 1, 3}) {
        CLayerElement* e = ElementPool_Take(LAYER_ELEMENT_SPRITE);
        e->orderKey = key;
        ids.push_back(Layers_AddElement(&room, gui, e, false));
    }
    EXPECT_EQ(Elements(gui), (std::vector<int>{ids[1], ids[3], ids[0], ids[2]}));
    CInstance* onGui = Instance_CreateOnLayer(0, 0, gui, 0);
    EXPECT_EQ(onGui->flags & INSTANCE_LAYER_STATE_MASK, uint32_t(INSTANCE_LAYER_STATE_MASK));
    EXPECT_EQ(i1->flags & INSTANCE_LAYER_STATE_MASK, uint32_t(INSTANCE_ON_LAYER));
}

// Two broken states of the instance records are reported on the console and
// change nothing: an instance whose element is still placed is added again,
// and an instance is taken off a layer it is not on.
TEST_F(LayerFixture, InconsistentInstanceRecordsAreReportedAndLeftAsTheyAre)
{
    CLayer* a = Layer_Create(&room, 0, "a", LAYER_TYPE_ROOM);
    CLayer* b = Layer_Create(&room, 10, "b", LAYER_TYPE_ROOM);
    CInstance* inst = Instance_CreateOnLayer(0, 0, a, 0);
    ASSERT_EQ(a->elementCount, 1);

    inst->flags &= ~uint32_t(INSTANCE_ON_LAYER);
    testing::internal::CaptureStdout();
    Layers_AddInstanceToLayer(&room, b, inst, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Attempting to add instance " + std::to_string(inst->id) + " multiple times to a layer\n"), std::string::npos)
        << out;
    EXPECT_EQ(a->elementCount, 1);
    EXPECT_EQ(b->elementCount, 0);
    EXPECT_EQ(inst->layer, a->id);

    inst->flags |= INSTANCE_ON_LAYER;
    testing::internal::CaptureStdout();
    Layers_RemoveInstanceFromLayer(&room, b, inst);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Layer system integrity compromised, instance " + std::to_string(inst->id) + " not on layer " +
                       std::to_string(b->id) + "\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(a->elementCount, 1);
    EXPECT_NE(inst->flags & INSTANCE_ON_LAYER, 0u);
}

TEST_F(LayerFixture, DepthChangesMoveTheLayerOrTheInstance)
{
    struct Case { float to; bool layerMoves; };
    for (const Case c : {Case{110, true}, Case{130, false}, Case{85, true}, Case{70, false}}) {
        CInstance* inst = AtDepth(100);
        CLayer* before = RoomFindLayer(&room, inst->layer);
        ASSERT_NE(before, nullptr);
        ASSERT_TRUE(before->dynamic);
        const int oldId = before->id;
        inst->depth = c.to;
        Layer_QueueDepthChange(inst);
        Layers_DeferredStep();
        CLayer* after = RoomFindLayer(&room, inst->layer);
        ASSERT_NE(after, nullptr) << c.to;
        EXPECT_EQ(after->depth, int(c.to));
        EXPECT_EQ(inst->depth, c.to);
        if (c.layerMoves) {
            EXPECT_EQ(after->id, oldId) << c.to;
        } else {
            EXPECT_NE(after->id, oldId) << c.to;
            EXPECT_EQ(RoomFindLayer(&room, oldId), nullptr) << "the emptied dynamic layer is dropped";
        }
        Room_DeleteInstance(&room, inst);
        EXPECT_EQ(RoomFindLayer(&room, after->id), nullptr);
    }
    EXPECT_EQ(Layers_OfRoom(&room)->count, 0);
}

TEST_F(LayerFixture, MovingOntoAnotherDynamicLayerMerges)
{
    CInstance* a = AtDepth(100);
    CInstance* b = AtDepth(120);
    CLayer* la = RoomFindLayer(&room, a->layer);
    CLayer* lb = RoomFindLayer(&room, b->layer);
    Layers_AddElement(&room, lb, ElementPool_Take(LAYER_ELEMENT_SPRITE), false);
    Layers_SetLayerDepth(&room, la, 120, true);
    EXPECT_EQ(Layers_OfRoom(&room)->count, 1);
    EXPECT_EQ(lb->elementCount, 3);
    EXPECT_EQ(a->layer, lb->id);
    EXPECT_EQ(lb->head->Kind(), uint32_t(LAYER_ELEMENT_INSTANCE));
    EXPECT_EQ(lb->tail->Kind(), uint32_t(LAYER_ELEMENT_SPRITE));
    // Without merging the layer only moves; dynamic layers order by depth.
    CInstance* c = AtDepth(50);
    CLayer* lc = RoomFindLayer(&room, c->layer);
    Layers_SetLayerDepth(&room, lc, 200, false);
    EXPECT_EQ(Order(), (std::vector<int>{lb->id, lc->id}));
}

TEST_F(LayerFixture, DestroyingALayerDestroysItsInstancesOnce)
{
    CLayer* l = Layer_Create(&room, 0, "doomed", LAYER_TYPE_ROOM);
    CInstance* a = Instance_CreateOnLayer(0, 0, l, 0);
    CInstance* b = Instance_CreateOnLayer(0, 0, l, 0);
    Layers_AddElement(&room, l, ElementPool_Take(LAYER_ELEMENT_TILEMAP), false);
    RanEvents().clear();
    Layers_DestroyLayer(&room, l->id);
    EXPECT_EQ(Layers_OfRoom(&room)->count, 0);
    const std::string destroy = ":" + std::to_string(EVENT_DESTROY);
    const std::vector<std::string> events = LayerEvents();
    EXPECT_EQ(std::count(events.begin(), events.end(), std::to_string(a->id) + destroy), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), std::to_string(b->id) + destroy), 1);
    EXPECT_TRUE(a->flags & INSTANCE_DESTROYED);
    EXPECT_EQ(a->layer, -1);
    EXPECT_FALSE(a->flags & INSTANCE_ON_LAYER);
}

TEST_F(LayerFixture, InstancesJoinOneLayerOnly)
{
    CLayer* l = Layer_Create(&room, 40, "l", LAYER_TYPE_ROOM);
    CInstance* inst = Instance_CreateOnLayer(3, 4, l, 0);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->depth, 40.0f);
    EXPECT_EQ(Instance_CreateOnLayer(0, 0, nullptr, 0), nullptr);
    Layers_AddInstanceToLayer(&room, l, inst, 0);   // already on a layer: nothing
    EXPECT_EQ(l->elementCount, 1);
    // An element found in the instance map that already has its instance.
    inst->flags &= ~uint32_t(INSTANCE_ON_LAYER);
    testing::internal::CaptureStdout();
    Layers_AddInstanceToLayer(&room, l, inst, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Attempting to add instance " + std::to_string(inst->id) + " multiple times to a layer"), std::string::npos) << out;
    inst->flags |= INSTANCE_ON_LAYER;
    // Removing the last element of a layer that is not dynamic keeps it.
    Layers_RemoveInstanceFromLayer(&room, l, inst);
    EXPECT_EQ(RoomFindLayer(&room, l->id), l);
    EXPECT_EQ(inst->layer, -1);
}

TEST_F(LayerFixture, InstanceCreateLayerRunsEventsOrRefusesAnUnknownLayer)
{
    CLayer* l = Layer_Create(&room, 7, "named", LAYER_TYPE_ROOM);
    RanEvents().clear();
    CInstance* inst = Instance_CreateLayer(0, 1, 2, l->id);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(LayerEvents(), (std::vector<std::string>{std::to_string(inst->id) + ":" + std::to_string(EVENT_PRECREATE),
                                                        std::to_string(inst->id) + ":" + std::to_string(EVENT_CREATE)}));
    EXPECT_TRUE(inst->flags & INSTANCE_CREATED);
    EXPECT_EQ(inst->layer, l->id);
    const std::string error = RaisedBy([] { EXPECT_EQ(Instance_CreateLayer(0, 0, 0, 999), nullptr); });
    EXPECT_NE(error.find("instance_create_layer :: specified layer (999) does not exist"), std::string::npos) << error;
}

TEST_F(LayerFixture, RemovingAnUnknownKindIsAnError)
{
    CLayer* l = Layer_Create(&room, 0, "l", LAYER_TYPE_ROOM);
    CLayerElement* e = ElementPool_Take(LAYER_ELEMENT_SPRITE);
    Layers_AddElement(&room, l, e, false);
    e->kind = 12;
    const std::string error = RaisedBy([&] { LayerElement_Remove(&room, l, e, false, true); });
    EXPECT_NE(error.find("Trying to remove layer element of unknown type: 12"), std::string::npos) << error;
    e->kind = LAYER_ELEMENT_SPRITE;
    LayerElement_Remove(&room, l, e, false, true);
    EXPECT_EQ(l->elementCount, 0);
}

TEST_F(LayerFixture, QueuedRemovalsWaitForTheDeferredStep)
{
    CInstance* inst = AtDepth(30);
    CLayer* l = RoomFindLayer(&room, inst->layer);
    const int id = Layers_AddElement(&room, l, ElementPool_Take(LAYER_ELEMENT_SPRITE), false);
    CLayerElement* e = Layers_FindElement(&room, id, nullptr);
    Layer_QueueRemoval(e);
    Layer_QueueRemoval(e);
    EXPECT_EQ(Layers_FindElement(&room, id, nullptr), e);
    Layers_DeferredStep();
    EXPECT_EQ(Layers_FindElement(&room, id, nullptr), nullptr);
    EXPECT_EQ(l->elementCount, 1);
}

} // namespace
} // namespace layer_core_test
