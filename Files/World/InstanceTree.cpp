/*
 * Keeps instance bounding boxes in three R-trees, one per collision space, and runs the collision
 * events found through them. Tree nodes come from a block pool; inserting splits full nodes, and
 * removing takes underfull ones apart and inserts their entries again. An instance's
 * INSTANCE_IN_TREE flag must agree with the tree, because updating and removing rely on it. In a
 * collision pass the moved list is flushed first so that the boxes are current, then the
 * candidates search their tree and collect pairs, and last the pairs are tested again and their
 * events run.
 */
#include "Files/World/InstanceTree.h"
#include "Files/World/EventDispatch.h"
#include "Files/World/Instance.h"
#include "Files/World/InstanceGeometry.h"
#include "Files/World/ObjectType.h"
#include "Files/World/Room.h"
#include "Files/Script/Script.h"
#include "Platform/MemoryManager.h"
#include "Files/World/WorldState.h"
#include <algorithm>
#include <cstring>

// ---- Boxes -------------------------------------------------------------

bool TreeBox_Overlaps(const TreeBox& a, const TreeBox& b)
{
    // Closed boxes: touching edges overlap.
    return !(a.minX > b.maxX || b.minX > a.maxX || a.minY > b.maxY || b.minY > a.maxY);
}

// There is no notion of an empty box: a union with {0, 0, 0, 0} stretches the result to the
// origin.
TreeBox TreeBox_Union(const TreeBox& a, const TreeBox& b)
{
    return {std::min(a.minX, b.minX), std::min(a.minY, b.minY), std::max(a.maxX, b.maxX), std::max(a.maxY, b.maxY)};
}

float TreeBox_Area(const TreeBox& b) { return (b.maxX - b.minX) * (b.maxY - b.minY); }

// Clips the line to the box's x range, then compares the y values left at both ends. line.x is
// taken as the left end, so dx must not be negative. Example: a line from (0,0) with dx 10 and dy
// 10 against x 4..6, y 7..9 is cut to (4,4)-(6,6), which lies wholly below 7, so the answer is
// false.
bool LineOverlapsBox(const TreeLine& line, const TreeBox& box)
{
    float sx = line.x, sy = line.y;
    float x1 = line.x + line.dx, y1 = line.y + line.dy;
    // The +1 on the max sides belongs to these rejection tests only.
    if (sx >= box.maxX + 1 || box.minX > x1) return false;
    if (std::min(sy, y1) >= box.maxY + 1 || box.minY > std::max(sy, y1)) return false;
    if (box.minX > sx) {
        float ny = (x1 != sx) ? sy + (box.minX - sx) * (y1 - sy) / (x1 - sx) : sy;
        sx = box.minX;
        sy = ny;
    }
    if (x1 > box.maxX) {
        // A vertical line with x between maxX and maxX + 1 passes the rejection test and gets here
        // with x1 equal to sx; the check avoids a division by zero.
        if (x1 != sx) y1 = y1 + (box.maxX - x1) * (y1 - sy) / (x1 - sx);
        x1 = box.maxX;
    }
    if (box.minY > sy && box.minY > y1) return false;
    if (sy >= box.maxY + 1 && y1 >= box.maxY + 1) return false;
    return true;
}

// ---- Node pool ---------------------------------------------------------

static void* Tree_Alloc(size_t bytes)
{
    void* p = MemMgr_AllocNoClear(bytes);
    if (!p) {
        MemoryManager_DumpUsage(nullptr, nullptr, false);
        Error_OutOfMemory((unsigned long long)bytes);
    }
    return p;
}

// Growing the table moves only the block pointers. The nodes stay where they are, so pointers
// between tree nodes remain valid.
void TreeNodePool::AddBlock()
{
    auto** grown = static_cast<TreeNode**>(MemMgr_Realloc(blocks, uint64_t(blockCount + 1) * sizeof(TreeNode*)));
    if (!grown) {
        MemoryManager_DumpUsage(nullptr, nullptr, false);
        Error_OutOfMemory((unsigned long long)(uint64_t(blockCount + 1) * sizeof(TreeNode*)));
        return;
    }
    blocks = grown;
    // Not cleared: a node is set up when it is handed out, and a block's pages
    // are touched only as its nodes are, so a tree of a few nodes costs a page.
    blocks[blockCount] = static_cast<TreeNode*>(Tree_Alloc(size_t(nodesPerBlock) * sizeof(TreeNode)));
    blockCount += 1;
    // Slots left in the previous block can no longer be handed out, so AllocNode calls this only
    // once the newest block is full.
    usedInNewest = 0;
}

InstanceTree::InstanceTree()
{
    pool.AddBlock();
    root = AllocNode();
    root->level = 0;
}

InstanceTree::~InstanceTree()
{
    // The nodes live inside the blocks, so freeing the blocks releases the whole tree without
    // walking it.
    for (int i = 0; i < pool.blockCount; ++i) MemMgr_Free(pool.blocks[i]);
    MemMgr_Free(pool.blocks);
    pool = TreeNodePool{};
    root = nullptr;
}

// Empties the tree but keeps the first block for reuse. Instance flags are not touched, so a
// caller that goes on using the instances has to reset INSTANCE_IN_TREE, as
// InstanceTree_RebuildAll does.
void InstanceTree::Clear()
{
    for (int i = 1; i < pool.blockCount; ++i) MemMgr_Free(pool.blocks[i]);
    pool.blockCount = 1;
    pool.usedInNewest = 0;
    // The list may point into blocks just freed, so it has to be dropped before AllocNode looks at
    // it.
    pool.freeList = nullptr;
    searching = false;
    root = AllocNode();
    root->level = 0;
}

// Takes a freed node first, then the next slot of the newest block. The caller must set the level;
// the entries hold leftover data beyond count.
TreeNode* InstanceTree::AllocNode()
{
    TreeNode* n;
    if (pool.freeList) {
        n = pool.freeList;
        // A free node keeps the pointer to the next free one in its first bytes. It is read before
        // the fields below are set, as they may share those bytes.
        std::memcpy(&pool.freeList, n, sizeof(TreeNode*));
    } else {
        if (pool.usedInNewest >= pool.nodesPerBlock) pool.AddBlock();
        n = &pool.blocks[pool.blockCount - 1][pool.usedInNewest++];
    }
    n->count = 0;
    n->level = -1;
    return n;
}

// Overwrites the start of the node, so whatever is still needed from it must be read before the
// call.
void InstanceTree::FreeNode(TreeNode* node)
{
    std::memcpy(node, &pool.freeList, sizeof(TreeNode*));
    pool.freeList = node;
}

TreeBox InstanceTree::NodeCover(const TreeNode* node)
{
    if (!node || node->count == 0) return {0, 0, 0, 0};
    // Starts from a real entry, not from an empty box, which would pull the origin into the cover.
    TreeBox c = node->entries[0].box;
    for (int i = 1; i < node->count; ++i) c = TreeBox_Union(c, node->entries[i].box);
    return c;
}

// ---- Search ------------------------------------------------------------

namespace {
// The descent of both searches: every leaf entry whose box meets the shape
// goes to the callback, which stops the walk by returning false.
template <class Meets>
bool WalkNode(const TreeNode* node, const Meets& meets, int* count, TreeCallback callback, void* context)
{
    if (node->level > 0) {
        for (int i = 0; i < node->count; ++i)
            if (meets(node->entries[i].box))
                if (!WalkNode(node->entries[i].child, meets, count, callback, context)) return false;
    } else {
        for (int i = 0; i < node->count; ++i) {
            if (!meets(node->entries[i].box)) continue;
            *count += 1;
            // The entry that stops the walk has already been counted. Without a callback the walk
            // just counts.
            if (callback && !callback(node->entries[i].instance, context)) return false;
        }
    }
    return true;
}

// Sets a tree's searching flag for one walk and puts it back on every exit.
struct SearchingFlag {
    bool& flag;
    // Keeping the earlier value lets a callback search the same tree: the inner search ends with
    // the flag still set for the outer one.
    bool  was;
    explicit SearchingFlag(bool& f) : flag(f), was(f) { flag = true; }
    ~SearchingFlag() { flag = was; }
};
} // namespace

// Returns the number of boxes met, touching ones included. The minimums must not exceed the
// maximums. While the search runs, InstanceTree_Update leaves this tree alone, so a box changed by
// a callback does not shift entries under the walk.
int InstanceTree::Search(float minX, float minY, float maxX, float maxY, TreeCallback callback, void* context)
{
    const TreeBox box{minX, minY, maxX, maxY};
    int count = 0;
    SearchingFlag guard(searching);
    WalkNode(root, [&box](const TreeBox& b) { return TreeBox_Overlaps(b, box); }, &count, callback, context);
    return count;
}

int InstanceTree::SearchLine(const TreeLine& line, TreeCallback callback, void* context)
{
    int count = 0;
    SearchingFlag guard(searching);
    WalkNode(root, [&line](const TreeBox& b) { return LineOverlapsBox(line, b); }, &count, callback, context);
    return count;
}

// ---- Insertion ---------------------------------------------------------

int InstanceTree::PickBranch(const TreeBox& box, const TreeNode* node)
{
    int best = 0;
    float bestIncrease = 0, bestArea = 0;
    for (int i = 0; i < node->count; ++i) {
        float area = TreeBox_Area(node->entries[i].box);
        float increase = TreeBox_Area(TreeBox_Union(node->entries[i].box, box)) - area;
        // The branch that grows least wins, then the smaller one, then the earlier one. Example: a
        // box inside both a 10 by 10 and a 4 by 4 branch enlarges neither, so area 16 beats area
        // 100.
        if (i == 0 || increase < bestIncrease || (increase == bestIncrease && area < bestArea)) {
            best = i;
            bestIncrease = increase;
            bestArea = area;
        }
    }
    return best;
}

// Splits a full node plus one extra entry by the quadratic R-tree method: pick two seeds, then
// hand out the rest by how strongly each prefers one group. The node keeps group 0 and the
// returned sibling holds group 1. The caller must link the sibling and recompute the node's cover.
TreeNode* InstanceTree::SplitNode(TreeNode* node, const TreeEntry& extra)
{
    constexpr int total = TREE_NODE_CAPACITY + 1;
    // A group stops growing here so that the other can still reach the minimum fill. With a
    // capacity of 8 and a minimum of 4, for instance, 9 entries give a limit of 5, leaving 4.
    constexpr int limit = total - TREE_NODE_MIN_FILL;
    TreeEntry buffer[total];
    // The entries are copied out because the node itself is refilled below.
    for (int i = 0; i < TREE_NODE_CAPACITY; ++i) buffer[i] = node->entries[i];
    buffer[TREE_NODE_CAPACITY] = extra;

    int group[total];
    float area[total];
    for (int i = 0; i < total; ++i) {
        group[i] = -1;
        area[i] = TreeBox_Area(buffer[i].box);
    }
    // Seeds: the pair that would waste the most area together; the earliest
    // pair wins ties.
    int seedA = 0, seedB = 1;
    float worst = 0;
    bool first = true;
    for (int a = 0; a < total - 1; ++a)
        for (int b = a + 1; b < total; ++b) {
            // Two 1 by 1 boxes at x 0..1 and 9..10 on the same row waste 10 - 1 - 1 = 8. Two
            // identical ones give 1 - 1 - 1 = -1; since waste can be negative, the first pair is
            // taken by a flag and not by comparing with 0.
            float waste = TreeBox_Area(TreeBox_Union(buffer[a].box, buffer[b].box)) - area[a] - area[b];
            if (first || waste > worst) { worst = waste; seedA = a; seedB = b; first = false; }
        }
    TreeBox cover[2] = {buffer[seedA].box, buffer[seedB].box};
    float coverArea[2] = {area[seedA], area[seedB]};
    int count[2] = {1, 1};
    group[seedA] = 0;
    group[seedB] = 1;

    while (count[0] + count[1] < total && count[0] < limit && count[1] < limit) {
        int chosen = -1, chosenGroup = 0;
        float best = -1;
        for (int i = 0; i < total; ++i) {
            if (group[i] >= 0) continue;
            float g0 = TreeBox_Area(TreeBox_Union(buffer[i].box, cover[0])) - coverArea[0];
            float g1 = TreeBox_Area(TreeBox_Union(buffer[i].box, cover[1])) - coverArea[1];
            // The entry with the largest difference goes first, as a wrong group would cost it
            // most. Growths of 2 and 7 give a difference of 5 in favour of group 0.
            float diff = g1 - g0;
            int g = 0;
            if (diff < 0) { g = 1; diff = -diff; }
            // On equal differences, the entry whose preferred group has fewer members is taken.
            if (diff > best || (diff == best && chosen >= 0 && count[g] < count[chosenGroup])) {
                best = diff;
                chosen = i;
                chosenGroup = g;
            }
        }
        // Nothing is chosen when the differences are NaN, as infinite boxes can cause; the entries
        // left over are then placed below.
        if (chosen < 0) break;
        group[chosen] = chosenGroup;
        cover[chosenGroup] = TreeBox_Union(cover[chosenGroup], buffer[chosen].box);
        coverArea[chosenGroup] = TreeBox_Area(cover[chosenGroup]);
        count[chosenGroup] += 1;
    }
    // If group 0 is at its limit the leftovers go to group 1, otherwise to group 0.
    const int rest = count[0] >= limit ? 1 : 0;
    for (int i = 0; i < total; ++i)
        if (group[i] < 0) group[i] = rest;

    TreeNode* sibling = AllocNode();
    sibling->level = node->level;
    node->count = 0;
    for (int i = 0; i < total; ++i) {
        TreeNode* to = group[i] == 0 ? node : sibling;
        to->entries[to->count++] = buffer[i];
    }
    return sibling;
}

// Descends to the node of the given level and adds the entry there: level 0 for instances, higher
// for branches put back after a removal. True means this node was split, and the caller has to
// link the sibling.
bool InstanceTree::InsertAtLevel(const TreeEntry& entry, TreeNode* node, int level, TreeNode** sibling)
{
    if (node->level > level) {
        int i = PickBranch(entry.box, node);
        TreeNode* childSibling = nullptr;
        if (!InsertAtLevel(entry, node->entries[i].child, level, &childSibling)) {
            node->entries[i].box = TreeBox_Union(node->entries[i].box, entry.box);
            return false;
        }
        // The child has given entries to its sibling, so its cover may have shrunk and is
        // recomputed; without a split, widening the old cover is enough.
        node->entries[i].box = NodeCover(node->entries[i].child);
        TreeEntry up{NodeCover(childSibling), childSibling, nullptr};
        if (node->count < TREE_NODE_CAPACITY) {
            node->entries[node->count++] = up;
            return false;
        }
        *sibling = SplitNode(node, up);
        return true;
    }
    if (node->level == level) {
        if (node->count < TREE_NODE_CAPACITY) {
            node->entries[node->count++] = entry;
            return false;
        }
        *sibling = SplitNode(node, entry);
        return true;
    }
    return false;
}

// When the root splits, a new root is put above both halves. The tree grows at the top, which
// keeps its leaves at one depth.
void InstanceTree::InsertEntry(const TreeEntry& entry, int level)
{
    TreeNode* sibling = nullptr;
    if (!InsertAtLevel(entry, root, level, &sibling)) return;
    TreeNode* newRoot = AllocNode();
    newRoot->level = root->level + 1;
    newRoot->entries[0] = {NodeCover(root), root, nullptr};
    newRoot->entries[1] = {NodeCover(sibling), sibling, nullptr};
    newRoot->count = 2;
    root = newRoot;
}

// ---- Removal -----------------------------------------------------------

bool InstanceTree::RemoveFromNode(const TreeBox& box, CInstance* instance, TreeNode* node, Reinsert** list)
{
    // A leaf matches by instance pointer; the box only steers the descent towards the right leaf.
    if (node->level == 0) {
        for (int i = 0; i < node->count; ++i)
            if (node->entries[i].instance == instance) {
                // The last entry fills the gap, so the order of entries in a node is not kept.
                node->entries[i] = node->entries[--node->count];
                return true;
            }
        return false;
    }
    for (int i = 0; i < node->count; ++i) {
        if (!TreeBox_Overlaps(node->entries[i].box, box)) continue;
        TreeNode* child = node->entries[i].child;
        // Branches may overlap, so a miss in one child goes on to the next.
        if (!RemoveFromNode(box, instance, child, list)) continue;
        if (child->count >= TREE_NODE_MIN_FILL) {
            node->entries[i].box = NodeCover(child);
        } else {
            // An underfull child is detached with its entries still inside and queued, and
            // RemoveEntry inserts them again once the descent is over.
            auto* r = static_cast<Reinsert*>(Tree_Alloc(sizeof(Reinsert)));
            r->next = *list;
            r->node = child;
            *list = r;
            node->entries[i] = node->entries[--node->count];
        }
        return true;
    }
    return false;
}

// Returns true when the instance was not found, false when it was removed.
bool InstanceTree::RemoveEntry(const TreeBox& box, CInstance* instance)
{
    Reinsert* list = nullptr;
    if (!RemoveFromNode(box, instance, root, &list)) return true;
    while (list) {
        Reinsert* r = list;
        list = r->next;
        // Entries go back at the level of their old node, so subtrees keep their height. The node
        // is freed afterwards because its entries are read here and an insertion may take nodes
        // from the free list.
        for (int i = 0; i < r->node->count; ++i) InsertEntry(r->node->entries[i], r->node->level);
        FreeNode(r->node);
        MemMgr_Free(r);
    }
    // A root with one branch is replaced by that branch. This waits until the entries are back,
    // since they need a tree at least as tall as their level.
    if (root->count == 1 && root->level > 0) {
        TreeNode* old = root;
        root = root->entries[0].child;
        FreeNode(old);
    }
    return false;
}

// ---- The three trees ---------------------------------------------------

static InstanceTree* s_trees[3];


int Instance_CollisionSpace(const CInstance* inst)
{
    if (inst->flags & INSTANCE_UI_SPACE2) return 2;
    if (inst->flags & INSTANCE_UI_SPACE1) return 1;
    return 0;
}

// Creates the tree on first use; a number outside 0..2 selects space 0.
InstanceTree* InstanceTree_Get(int space)
{
    if (space < 0 || space > 2) space = 0;
    if (!s_trees[space]) s_trees[space] = new InstanceTree();
    return s_trees[space];
}

// Orders the edges, because the overlap test needs each minimum to be no greater than its maximum.
static TreeBox Instance_TreeBox(const CInstance* inst)
{
    return {std::min(inst->bboxLeft, inst->bboxRight), std::min(inst->bboxTop, inst->bboxBottom),
            std::max(inst->bboxLeft, inst->bboxRight), std::max(inst->bboxTop, inst->bboxBottom)};
}

void Instance_ComputeBoundingBox(CInstance* inst, bool updateTree)
{
    // The old edges are saved because the tree still files the instance under them. ComputeBox is
    // told not to update the tree, as that is done here with those edges.
    float l = inst->bboxLeft, t = inst->bboxTop, r = inst->bboxRight, b = inst->bboxBottom;
    Instance_ComputeBox(inst, false);
    inst->flags &= ~uint32_t(INSTANCE_BBOX_DIRTY);
    if (updateTree) InstanceTree_Update(inst, l, t, r, b);
}

bool Instance_CollidesWith(CInstance* a, CInstance* b)
{
    if (a == b) return false;
    if ((a->flags | b->flags) & (INSTANCE_DESTROYED | INSTANCE_DELAYED_DESTROY)) return false;
    return Instance_CollidesWithInstance(a, b, false);
}

// RemoveEntry returns true on a miss, which happens when the given box no longer leads to the
// stored entry. The second try then uses the root's cover.
static void Tree_RemoveInstance(InstanceTree* tree, const TreeBox& box, CInstance* inst)
{
    if (tree->RemoveEntry(box, inst)) tree->RemoveEntry(tree->RootCover(), inst);
}

// Files an instance under its current box; the arguments are the edges it was filed under before.
// One that is destroyed or deactivated is not added, though one already in the tree can still be
// moved.
void InstanceTree_Update(CInstance* inst, float left, float top, float right, float bottom)
{
    if (!(inst->flags & INSTANCE_IN_TREE) && (inst->flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_DELAYED_DESTROY)))
        return;
    CObjectType* type = inst->objectType;
    if (!type) return;
    InstanceTree* tree = InstanceTree_Get(Instance_CollisionSpace(inst));
    if (tree->searching) return;
    // Unless everything is to be kept, an instance is filed only when it is solid or its object
    // has or receives collision events.
    if (!g_WorldState.keepAllInTree && !(type->flags & (OBJECT_COLLISION_EVENTS | OBJECT_COLLISION_TARGET)) &&
        !(inst->flags & INSTANCE_SOLID))
        return;
    if ((inst->flags & INSTANCE_MANAGED) && g_WorldState.rollbackRunning) return;
    if (inst->flags & INSTANCE_IN_TREE) {
        TreeBox old{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
        Tree_RemoveInstance(tree, old, inst);
    }
    tree->Insert(Instance_TreeBox(inst), inst);
    inst->flags |= INSTANCE_IN_TREE;
}

// Also takes the instance off the moved and collision lists, so that neither still points to it.
void InstanceTree_Remove(CInstance* inst)
{
    if (inst->flags & INSTANCE_IN_TREE) {
        InstanceTree* tree = InstanceTree_Get(Instance_CollisionSpace(inst));
        Tree_RemoveInstance(tree, Instance_TreeBox(inst), inst);
        inst->flags &= ~uint32_t(INSTANCE_IN_TREE);
    }
    if (inst->movedLink.owner) InstanceLink_Unlink(&inst->movedLink);
    if (inst->collisionLink.owner) InstanceLink_Unlink(&inst->collisionLink);
}

// The list is circular and is empty when the head points to itself; each unlink brings the next
// link to the front.
static void Links_Empty(InstanceLink* head)
{
    while (head->next != head) InstanceLink_Unlink(head->next);
}

void InstanceTree_ResetAll()
{
    for (InstanceTree*& t : s_trees) {
        if (t) t->Clear();
        else t = new InstanceTree();
    }
    Links_Empty(Instance_MovedList());
    Links_Empty(Instance_CollisionList());
}

// The tree pointers are set to null, so InstanceTree_Get can create new trees afterwards.
void InstanceTree_FreeAll()
{
    for (InstanceTree*& t : s_trees) {
        delete t;
        t = nullptr;
    }
    Links_Empty(Instance_MovedList());
    Links_Empty(Instance_CollisionList());
}

// Files an instance without the object and solid tests that InstanceTree_Update makes. An
// out-of-date box is computed first, as it becomes the entry's box.
void InstanceTree_Track(CInstance* inst)
{
    if (inst->flags & INSTANCE_IN_TREE) return;
    if (inst->flags & INSTANCE_BBOX_DIRTY) Instance_ComputeBoundingBox(inst, false);
    InstanceTree_Get(Instance_CollisionSpace(inst))->Insert(Instance_TreeBox(inst), inst);
    inst->flags |= INSTANCE_IN_TREE;
}

void InstanceTree_RebuildAll(bool clearTracking)
{
    for (InstanceTree*& t : s_trees) {
        if (t) t->Clear();
        else t = new InstanceTree();
    }
    CRoom* room = Room_Current;
    if (!room) return;
    if (clearTracking)
        for (int i = 0; i < ObjectType_Count(); ++i)
            if (CObjectType* t = ObjectType_Find(i)) t->flags &= ~uint32_t(OBJECT_COLLISION_TARGET);
    for (CInstance* inst = room->activeFirst; inst; inst = inst->roomNext) {
        // The trees are already empty, so the flag must be cleared before the box is computed;
        // otherwise the update would look for an entry that is gone.
        inst->flags = (inst->flags & ~uint32_t(INSTANCE_IN_TREE)) | INSTANCE_BBOX_DIRTY;
        Instance_MarkMoved(inst);
        if (!(inst->flags & g_WorldState.treeSkipMask) && inst->objectType)
            Instance_ComputeBoundingBox(inst, true);
    }
    for (CInstance* inst = room->inactiveFirst; inst; inst = inst->roomNext) inst->flags &= ~uint32_t(INSTANCE_IN_TREE);
}

// ---- Moved list and the collision pass --------------------------------


void Instance_FlushMovedBoxes()
{
    InstanceLink* head = Instance_MovedList();
    while (head->next != head) {
        // Starting from the front each time also covers links added meanwhile. Skipped instances
        // leave the list too, just without a new box.
        InstanceLink* link = head->next;
        CInstance* inst = link->self;
        InstanceLink_Unlink(link);
        if (inst && !(inst->flags & INSTANCE_SKIP_MASK)) Instance_ComputeBoundingBox(inst, true);
    }
}

namespace {
struct PairArray {
    CInstance** items = nullptr;   // candidate, found, candidate, found ...
    int count = 0, capacity = 0;   // in pairs
    void Add(CInstance* a, CInstance* b)
    {
        if (count == capacity) {
            // The first growth gives max(0, 32) * 2 = 64 pairs, room for 128 pointers; the next
            // gives 128 pairs.
            int grown = std::max(capacity, 32) * 2;
            auto* p = static_cast<CInstance**>(MemMgr_Realloc(items, uint64_t(grown) * 2 * sizeof(CInstance*)));
            if (!p) {
                MemoryManager_DumpUsage(nullptr, nullptr, false);
                Error_OutOfMemory((unsigned long long)(uint64_t(grown) * 2 * sizeof(CInstance*)));
                return;
            }
            items = p;
            capacity = grown;
        }
        items[2 * count] = a;
        items[2 * count + 1] = b;
        count += 1;
    }
};
// Kept between passes, so a later pass reuses the memory and only resets the count.
PairArray s_pairs;

bool HasCollisionEvent(const CObjectType* t, int other)
{
    return EventMap_Find(&t->events, Event_Key(EVENT_COLLISION, other)) >= 0;
}

// Records a pair when either object has a collision event for the other. It returns true
// throughout, so the search covers every hit.
bool CollectPair(CInstance* found, void* context)
{
    auto* c = static_cast<CInstance*>(context);
    // A stamp of this pass means the found instance has already searched and met this one. If A is
    // handled before B, A records the pair and B then skips A, so the events do not run twice.
    if (found == c || found->collisionStamp == g_WorldState.collisionPass) return true;
    if (!found->objectType) return true;
    if (HasCollisionEvent(c->objectType, found->objectIndex) || HasCollisionEvent(found->objectType, c->objectIndex))
        s_pairs.Add(c, found);
    return true;
}

void MoveTo(CInstance* inst, float x, float y)
{
    // An unchanged position must not mark the box out of date or the instance as moved.
    if (inst->x == x && inst->y == y) return;
    inst->x = x;
    inst->y = y;
    inst->flags |= INSTANCE_BBOX_DIRTY;
    Instance_MarkMoved(inst);
}

void PutBack(CInstance* inst)
{
    MoveTo(inst, inst->xprevious, inst->yprevious);
    // The path position goes back with the instance, otherwise the two would no longer agree.
    if (inst->pathState && inst->pathState->pathIndex >= 0) inst->pathState->pathPosition = inst->pathState->pathPositionPrevious;
}

void HandlePair(CInstance* a, CInstance* b)
{
    // The pair was found by boxes alone, and earlier events may have moved or destroyed either
    // instance, so the real test is made now.
    if (!Instance_CollidesWith(a, b)) return;
    if ((a->flags | b->flags) & INSTANCE_DEACTIVATED) return;
    Instance_MarkForCollision(b);
    const bool solid = (a->flags | b->flags) & INSTANCE_SOLID;
    // Both are put back before the events, so the handlers see the positions from before the
    // contact.
    if (solid) {
        PutBack(a);
        PutBack(b);
    }
    Instance_PerformEvent(a, b, EVENT_COLLISION, b->objectIndex);
    Instance_PerformEvent(b, a, EVENT_COLLISION, a->objectIndex);
    // The solid flags are read again because the events may have changed them. Example: an
    // instance put back to x 10 whose event sets hspeed to -2 moves to 8; if the two still
    // collide, both return to their previous positions.
    if (Room_WholePixelCollisions && ((a->flags | b->flags) & INSTANCE_SOLID)) {
        MoveTo(a, a->x + a->hspeed, a->y + a->vspeed);
        MoveTo(b, b->x + b->hspeed, b->y + b->vspeed);
        if (Instance_CollidesWith(a, b)) {
            PutBack(a);
            PutBack(b);
        }
    }
}
}

void Instance_ProcessCollisionEvents()
{
    s_pairs.count = 0;
    // The searches below use the stored boxes, so pending moves must reach the trees first.
    Instance_FlushMovedBoxes();
    InstanceLink* head = Instance_CollisionList();
    InstanceLink requeue;
    InstanceLink_Init(&requeue);
    requeue.self = nullptr;
    while (head->next != head) {
        InstanceLink* link = head->next;
        CInstance* c = link->self;
        InstanceLink_Unlink(link);
        if (!c || (c->flags & INSTANCE_SKIP_MASK) || !c->objectType) continue;
        TreeBox box = Instance_TreeBox(c);
        InstanceTree_Get(Instance_CollisionSpace(c))->Search(box.minX, box.minY, box.maxX, box.maxY, CollectPair, c);
        // A precise mask with several frames can change shape without a move, so such an instance
        // stays a candidate for the next pass.
        const SpriteMask* mask = (c->flags & INSTANCE_PRECISE) ? Instance_MaskSprite(c) : nullptr;
        if (mask && mask->frameCount > 1) {
            // Kept in processing order: appended at the tail of the local list.
            link->next = &requeue;
            link->prev = requeue.prev;
            requeue.prev->next = link;
            requeue.prev = link;
            link->owner = &requeue;
        }
        c->collisionStamp = g_WorldState.collisionPass;
    }
    // Makes the stamps of this pass out of date, so that the next pass considers these instances
    // again.
    g_WorldState.collisionPass += 1;
    // Back on the candidate list in processing order: each goes to the front,
    // so walk the local list from its tail.
    while (requeue.prev != &requeue) {
        InstanceLink* link = requeue.prev;
        CInstance* c = link->self;
        // The local list must be empty before the function returns, because its head is on the
        // stack.
        InstanceLink_Unlink(link);
        Instance_MarkForCollision(c);
    }
    // Events may create, move or destroy instances; the pairs stay valid
    // because destroyed instances are only purged in the draw phase.
    for (int i = 0; i < s_pairs.count; ++i) HandlePair(s_pairs.items[2 * i], s_pairs.items[2 * i + 1]);
}

// The array is reset to empty after the release, so a later pass can allocate it afresh.
void CollisionPass_Free()
{
    MemMgr_Free(s_pairs.items);
    s_pairs = PairArray{};
}
