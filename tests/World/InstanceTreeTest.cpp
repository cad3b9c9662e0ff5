// Instance trees against a brute-force scan, their split and removal rules,
// and the per-step collision pass.
#include "Files/World/InstanceTree.h"
#include "Files/World/InstanceGeometry.h"
#include "tests/World/PixelMask.h"
#include "tests/World/WorldFixture.h"
#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace instance_tree_test {
namespace {

CInstance* Fake(uintptr_t n) { return reinterpret_cast<CInstance*>(n * 16); }

bool Collect(CInstance* i, void* context)
{
    static_cast<std::set<CInstance*>*>(context)->insert(i);
    return true;
}

std::set<CInstance*> Query(InstanceTree& t, const TreeBox& q)
{
    std::set<CInstance*> out;
    int n = t.Search(q.minX, q.minY, q.maxX, q.maxY, Collect, &out);
    EXPECT_EQ(size_t(n), out.size());   // every leaf entry is one instance
    return out;
}

// Every node but the root holds 2..6 entries, levels fall by one, every
// internal entry's box covers its child; returns the number of leaf entries.
int CheckNode(const TreeNode* n, bool isRoot)
{
    EXPECT_LE(n->count, TREE_NODE_CAPACITY);
    if (!isRoot) {
        EXPECT_GE(n->count, TREE_NODE_MIN_FILL);
    }
    if (n->level == 0) return n->count;
    int leaves = 0;
    for (int i = 0; i < n->count; ++i) {
        const TreeNode* c = n->entries[i].child;
        EXPECT_EQ(c->level, n->level - 1);
        TreeBox cover = InstanceTree::NodeCover(c), box = n->entries[i].box;
        EXPECT_TRUE(box.minX <= cover.minX && box.minY <= cover.minY && box.maxX >= cover.maxX && box.maxY >= cover.maxY);
        leaves += CheckNode(c, false);
    }
    return leaves;
}

TEST(InstanceTrees, EveryQueryMatchesABruteForceScan)
{
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> pos(0, 1000), size(0, 60);
    for (int round = 0; round < 4; ++round) {
        InstanceTree tree;
        std::map<CInstance*, TreeBox> live;
        uintptr_t next = 1;
        auto randomBox = [&] {
            float x = pos(rng), y = pos(rng);
            // Points, lines and boxes, some of them touching exactly.
            float w = (rng() % 5 == 0) ? 0 : std::floor(size(rng));
            float h = (rng() % 5 == 0) ? 0 : std::floor(size(rng));
            return TreeBox{std::floor(x), std::floor(y), std::floor(x) + w, std::floor(y) + h};
        };
        for (int step = 0; step < 3000; ++step) {
            int op = int(rng() % 10);
            if (op < 5 || live.empty()) {
                CInstance* i = Fake(next++);
                TreeBox b = randomBox();
                tree.Insert(b, i);
                live[i] = b;
            } else if (op < 8) {   // move: remove under the old box, insert the new
                auto it = std::next(live.begin(), long(rng() % live.size()));
                ASSERT_FALSE(tree.RemoveEntry(it->second, it->first));
                it->second = randomBox();
                tree.Insert(it->second, it->first);
            } else {
                auto it = std::next(live.begin(), long(rng() % live.size()));
                // Half the removals are steered by a wrong box: not found, then
                // found under the root's cover.
                if (rng() % 2) {
                    // (A leaf root is searched whole whatever the box.)
                    TreeBox wrong{-500, -500, -400, -400};
                    const bool leafRoot = tree.root->level == 0;
                    const bool missed = tree.RemoveEntry(wrong, it->first);
                    EXPECT_EQ(missed, !leafRoot);
                    if (missed) {
                        ASSERT_FALSE(tree.RemoveEntry(tree.RootCover(), it->first));
                    }
                } else {
                    ASSERT_FALSE(tree.RemoveEntry(it->second, it->first));
                }
                live.erase(it);
            }
            if (step % 50 == 0) {
                ASSERT_EQ(CheckNode(tree.root, true), int(live.size()));
                for (int q = 0; q < 20; ++q) {
                    TreeBox qb = randomBox();
                    std::set<CInstance*> expect;
                    for (auto& [i, b] : live)
                        if (TreeBox_Overlaps(b, qb)) expect.insert(i);
                    ASSERT_EQ(Query(tree, qb), expect) << "round " << round << " step " << step;
                }
            }
        }
        // Remove everything: the tree ends as an empty leaf root.
        for (auto& [i, b] : live) ASSERT_FALSE(tree.RemoveEntry(b, i));
        EXPECT_EQ(tree.root->count, 0);
        EXPECT_EQ(tree.root->level, 0);
    }
}

TEST(InstanceTrees, SevenEqualBoxesSplitAsTheQuadraticRuleSays)
{
    InstanceTree tree;
    TreeBox b{0, 0, 10, 10};
    for (uintptr_t i = 0; i < 7; ++i) tree.Insert(b, Fake(i + 1));
    ASSERT_EQ(tree.root->level, 1);
    ASSERT_EQ(tree.root->count, 2);
    auto members = [](const TreeNode* n) {
        std::vector<CInstance*> v;
        for (int i = 0; i < n->count; ++i) v.push_back(n->entries[i].instance);
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(members(tree.root->entries[0].child), (std::vector<CInstance*>{Fake(1), Fake(3), Fake(4), Fake(5), Fake(6)}));
    EXPECT_EQ(members(tree.root->entries[1].child), (std::vector<CInstance*>{Fake(2), Fake(7)}));
}

TEST(InstanceTrees, UnderfullLeafIsDissolvedAndTheRootShrinks)
{
    InstanceTree tree;
    for (uintptr_t i = 0; i < 7; ++i) tree.Insert({float(i), 0, float(i), 0}, Fake(i + 1));
    ASSERT_EQ(tree.root->level, 1);
    // Empty the smaller leaf down to one entry: it is dissolved, its entry
    // reinserted, and the root with one child gives way to that child.
    TreeNode* small = tree.root->entries[0].child->count < tree.root->entries[1].child->count
                          ? tree.root->entries[0].child : tree.root->entries[1].child;
    std::vector<CInstance*> in;
    for (int i = 0; i < small->count; ++i) in.push_back(small->entries[i].instance);
    ASSERT_EQ(in.size(), 2u);
    TreeNode* oldRoot = tree.root;
    ASSERT_FALSE(tree.RemoveEntry({0, 0, 10, 0}, in[0]));
    EXPECT_EQ(tree.root->level, 0);
    EXPECT_EQ(tree.root->count, 6);
    // Both freed nodes are handed out again, the last freed first.
    EXPECT_EQ(tree.AllocNode(), oldRoot);
    EXPECT_EQ(tree.AllocNode(), small);
}

// A cleared tree keeps its first node block and gives back the others; it
// is empty, and filled again it answers like a new tree, its nodes from the
// kept block first.
TEST(InstanceTrees, AClearedTreeKeepsItsFirstBlockAndStartsEmpty)
{
    InstanceTree tree;
    for (uintptr_t i = 0; i < 8000; ++i) tree.Insert({float(i % 100), float(i / 100), float(i % 100) + 1, float(i / 100) + 1}, Fake(i + 1));
    ASSERT_GT(tree.pool.blockCount, 1);
    TreeNode* const firstBlock = tree.pool.blocks[0];
    tree.Clear();
    EXPECT_EQ(tree.pool.blockCount, 1);
    EXPECT_EQ(tree.pool.blocks[0], firstBlock);
    EXPECT_EQ(tree.root, firstBlock);
    EXPECT_EQ(tree.root->level, 0);
    EXPECT_EQ(tree.root->count, 0);
    EXPECT_TRUE(Query(tree, {-1e9f, -1e9f, 1e9f, 1e9f}).empty());
    for (uintptr_t i = 0; i < 40; ++i) tree.Insert({float(i), 0, float(i) + 1, 1}, Fake(i + 1));
    EXPECT_EQ(CheckNode(tree.root, true), 40);
    EXPECT_EQ(Query(tree, {11, 0.5f, 11, 0.5f}), (std::set<CInstance*>{Fake(11), Fake(12)}));
}

TEST(InstanceTrees, LineOverlapRules)
{
    TreeBox box{10, 10, 20, 20};
    struct Case { TreeLine line; bool overlaps; };
    const Case cases[] = {
        {{15, 0, 0, 30}, true},     // vertical, x inside
        {{0, 15, 10, 0}, true},     // ends exactly at min x
        {{21, 15, 5, 0}, false},    // starts at max x + 1
        {{20.5f, 15, 5, 0}, true},  // inside the +1 band
        {{0, 0, 30, 30}, true},     // diagonal through
        {{0, 30, 30, 0}, false},    // below
        {{0, 0, 9, 9}, false},      // stops short
    };
    for (const Case& c : cases) EXPECT_EQ(LineOverlapsBox(c.line, box), c.overlaps) << c.line.x << "," << c.line.y;
}

TEST(InstanceTrees, PointQueryFindsBoxesContainingItEdgesIncluded)
{
    InstanceTree tree;
    tree.Insert({0, 0, 10, 10}, Fake(1));
    tree.Insert({10, 10, 20, 20}, Fake(2));
    tree.Insert({11, 11, 20, 20}, Fake(3));
    EXPECT_EQ(Query(tree, {10, 10, 10, 10}), (std::set<CInstance*>{Fake(1), Fake(2)}));
}

// ---- Collision pass ---------------------------------------------------------

struct Fired { int id, other, subtype; };
// The collision events the dispatcher ran, in order.
std::vector<Fired> FiredEvents()
{
    std::vector<Fired> out;
    for (const RanEvent& e : RanEvents())
        if (e.type == EVENT_COLLISION) out.push_back({e.id, e.other, e.subtype});
    return out;
}
// Every object's sprite is a solid 16 x 16 box (sprite 0). Sprites 1 and 2
// are the same with precise masks, in two frames (an animated mask) and in
// one. All three go into the world's mask table.
void BoxSprites()
{
    const auto solid = [](int, int) { return true; };
    SpriteMask_Set(0, new SpriteMask(PixelMask(16, 16, 0, 0, SPRITE_COLLISION_BOX, solid)));
    auto* animated = new SpriteMask(PixelMask(16, 16, 0, 0, SPRITE_COLLISION_PRECISE, solid));
    animated->frameCount = 2;
    animated->masks.push_back(animated->masks[0]);
    SpriteMask_Set(1, animated);
    SpriteMask_Set(2, new SpriteMask(PixelMask(16, 16, 0, 0, SPRITE_COLLISION_PRECISE, solid)));
}

struct CollisionPass : WorldFixture {
    void SetUp() override
    {
        WorldFixture::SetUp();
        BoxSprites();
        InstanceTree_ResetAll();
    }
    void TearDown() override
    {
        SpriteMask_FreeAll();
        WorldFixture::TearDown();
        InstanceTree_FreeAll();
    }
    CInstance* Place(int object, float x, float y)
    {
        CInstance* i = Instance_CreateAtDepth(x, y, 0, object);
        return i;
    }
    void Finish()
    {
        char error[256];
        ObjectType_FinishLoad(error, sizeof error);
        for (int i = 0; i < ObjectType_Count(); ++i)
            if (CObjectType* t = ObjectType_Find(i)) t->spriteIndex = 0;
        // Both objects of every collision event take part.
        for (int i = 0; i < ObjectType_Count(); ++i)
            if (CObjectType* t = ObjectType_Find(i))
                for (int s = 0; s < t->events.capacity; ++s) {
                    const EventMapSlot& slot = t->events.slots[s];
                    if (int32_t(slot.hash) <= 0 || int(slot.key >> 32) != EVENT_COLLISION) continue;
                    t->flags |= OBJECT_COLLISION_EVENTS;
                    if (CObjectType* o = ObjectType_Find(int(uint32_t(slot.key)))) o->flags |= OBJECT_COLLISION_EVENTS;
                }
    }
};

TEST_F(CollisionPass, OncePerOverlappingPairPerStepAndContactsKeepFiring)
{
    CObjectType* a = Object(0);
    CObjectType* b = Object(1);
    RecordedEvent(a, EVENT_COLLISION, 1);
    RecordedEvent(b, EVENT_COLLISION, 0);
    Finish();
    CInstance* x = Place(0, 0, 0);
    CInstance* y = Place(1, 8, 8);
    CInstance* far = Place(1, 500, 500);
    for (int step = 0; step < 3; ++step) {
        RanEvents().clear();
        Instance_ProcessCollisionEvents();
        const std::vector<Fired> fired = FiredEvents();
        ASSERT_EQ(fired.size(), 2u) << "step " << step;
        // A fires first against B, then B against A.
        std::set<std::pair<int, int>> seen;
        for (const Fired& f : fired) seen.insert({f.id, f.other});
        EXPECT_EQ(seen, (std::set<std::pair<int, int>>{{x->id, y->id}, {y->id, x->id}}));
        EXPECT_EQ(fired[0].subtype, fired[0].id == x->id ? 1 : 0);
    }
    (void)far;
    // Apart: nothing more.
    y->x = 300;
    y->flags |= INSTANCE_BBOX_DIRTY;
    Instance_MarkMoved(y);
    RanEvents().clear();
    Instance_ProcessCollisionEvents();
    EXPECT_TRUE(FiredEvents().empty());
}

TEST_F(CollisionPass, PairsFireInCandidateOrder)
{
    CObjectType* a = Object(0);
    CObjectType* b = Object(1);
    RecordedEvent(a, EVENT_COLLISION, 1);
    RecordedEvent(b, EVENT_COLLISION, 0);
    Finish();
    // Three separate contacts; the candidate list takes new instances at its
    // front, so the last created is processed first.
    CInstance* a1 = Place(0, 0, 0);
    CInstance* b1 = Place(1, 4, 4);
    CInstance* a2 = Place(0, 100, 0);
    CInstance* b2 = Place(1, 104, 4);
    Instance_ProcessCollisionEvents();
    std::vector<int> order;
    for (const Fired& f : FiredEvents()) order.push_back(f.id);
    EXPECT_EQ(order, (std::vector<int>{b2->id, a2->id, b1->id, a1->id}));
}

TEST_F(CollisionPass, ParentCollisionEventsReachChildrenAndDeactivatedPairsStayQuiet)
{
    CObjectType* p = Object(0);
    CObjectType* target = Object(1);   // target base
    Object(2, 1);       // child of the target
    Object(3, 0);       // child of the reacting object
    RecordedEvent(p, EVENT_COLLISION, 1);
    RecordedEvent(target, EVENT_COLLISION, 0);
    Finish();
    CInstance* q = Place(3, 0, 0);
    CInstance* c = Place(2, 5, 5);
    Instance_ProcessCollisionEvents();
    const std::vector<Fired> fired = FiredEvents();
    ASSERT_EQ(fired.size(), 2u);
    // Q reacts to C (object 2) through P's event with object 1.
    EXPECT_TRUE(std::any_of(fired.begin(), fired.end(), [&](const Fired& f) { return f.id == q->id && f.subtype == 2; }));
    RanEvents().clear();
    c->flags |= INSTANCE_DEACTIVATED;
    Instance_ProcessCollisionEvents();
    EXPECT_TRUE(FiredEvents().empty());
    c->flags &= ~uint32_t(INSTANCE_DEACTIVATED);
}

TEST_F(CollisionPass, SolidInstancesAreBackAtTheirPreviousPositionsForTheirEvents)
{
    CObjectType* a = Object(0, -1, OBJECT_VISIBLE | OBJECT_SOLID);
    CObjectType* b = Object(1);
    RecordedEvent(a, EVENT_COLLISION, 1);
    RecordedEvent(b, EVENT_COLLISION, 0);
    Finish();
    CInstance* s = Place(0, 0, 0);
    CInstance* m = Place(1, 30, 0);
    m->xprevious = 30;
    m->x = 10;   // moved into the solid one this step
    m->flags |= INSTANCE_BBOX_DIRTY;
    Instance_MarkMoved(m);
    Instance_ProcessCollisionEvents();
    EXPECT_EQ(FiredEvents().size(), 2u);
    EXPECT_EQ(m->x, 30);
    EXPECT_EQ(s->x, 0);
}

TEST_F(CollisionPass, TreeHoldsOnlyTrackedInstancesAndForgetsRemovedOnes)
{
    CObjectType* a = Object(0);
    Object(1);
    Object(2);   // takes part in nothing
    Event(a, EVENT_COLLISION, 1);
    Finish();
    CInstance* t = Place(0, 0, 0);
    CInstance* u = Place(2, 0, 0);
    Instance_FlushMovedBoxes();
    EXPECT_TRUE(t->flags & INSTANCE_IN_TREE);
    EXPECT_FALSE(u->flags & INSTANCE_IN_TREE);
    std::set<CInstance*> found;
    InstanceTree_Get(0)->Search(-1, -1, 1, 1, Collect, &found);
    EXPECT_EQ(found, std::set<CInstance*>{t});
    Instance_Destroy(t);
    Room_PurgeInstances(false);
    found.clear();
    InstanceTree_Get(0)->Search(-1000, -1000, 1000, 1000, Collect, &found);
    EXPECT_TRUE(found.empty());
}

TEST_F(CollisionPass, AnimatedPreciseMaskStaysACandidate)
{
    CObjectType* a = Object(0);
    Object(1);
    Event(a, EVENT_COLLISION, 1);
    Finish();
    CInstance* still = Place(0, 0, 0);
    CInstance* plain = Place(0, 100, 100);
    // Both precise: the one whose mask has two frames stays a candidate.
    still->spriteIndex = 1;
    plain->spriteIndex = 2;
    for (CInstance* i : {still, plain}) {   // boxes and precision taken again from the new sprites
        i->flags |= INSTANCE_BBOX_DIRTY;
        Instance_MarkMoved(i);
    }
    for (int step = 0; step < 3; ++step) {
        Instance_ProcessCollisionEvents();
        EXPECT_EQ(still->collisionLink.owner, Instance_CollisionList()) << step;
        EXPECT_EQ(plain->collisionLink.owner, nullptr) << step;
    }
    EXPECT_TRUE(plain->flags & INSTANCE_PRECISE);
}

} // namespace
} // namespace instance_tree_test
