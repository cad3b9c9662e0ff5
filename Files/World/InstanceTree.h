// Instance trees: one R-tree (quadratic split, nodes of 6 entries, at least 2
// below the root) per collision space over the bounding boxes of tracked
// instances, and the per-step collision pass that walks them: the moved list
// is flushed into the trees, every collision candidate searches its tree and
// the pairs whose objects have a Collision event fire it on both instances.
#pragma once
#include <cstdint>

class CInstance;

struct TreeBox { float minX, minY, maxX, maxY; };
// The line held as start (x, y) and dx >= 0, dy.
struct TreeLine { float x, y, dx, dy; };

struct TreeNode;
struct TreeEntry {
    TreeBox    box;
    TreeNode*  child;      // internal nodes
    CInstance* instance;   // leaves
};
constexpr int TREE_NODE_CAPACITY = 6;
constexpr int TREE_NODE_MIN_FILL = 2;
struct TreeNode {
    int32_t   count;
    int32_t   level;       // 0 leaf, -1 fresh from the pool
    TreeEntry entries[TREE_NODE_CAPACITY];
};

// Nodes come from blocks of 1024 and go back to a free list; the pool is
// freed whole with its tree, and all but its first block when it is cleared.
struct TreeNodePool {
    int32_t    nodesPerBlock = 1024;
    int32_t    blockCount = 0;
    TreeNode** blocks = nullptr;
    int32_t    usedInNewest = 0;
    TreeNode*  freeList = nullptr;
    void AddBlock();
};

typedef bool (*TreeCallback)(CInstance* instance, void* context);   // false stops

class InstanceTree {
public:
    InstanceTree();
    virtual ~InstanceTree();
    InstanceTree(const InstanceTree&) = delete;
    InstanceTree& operator=(const InstanceTree&) = delete;

    // Both walks hand every leaf entry that meets the box (line) to the
    // callback; the searching flag is cleared again when a callback's script
    // error unwinds out of the walk.
    int  Search(float minX, float minY, float maxX, float maxY, TreeCallback callback, void* context);
    int  SearchLine(const TreeLine& line, TreeCallback callback, void* context);
    void Insert(const TreeBox& box, CInstance* instance) { TreeEntry e{box, nullptr, instance}; InsertEntry(e, 0); }
    // False when the instance was found and removed (the box steers the descent).
    bool RemoveEntry(const TreeBox& box, CInstance* instance);
    TreeBox RootCover() const { return NodeCover(root); }
    // Empties the tree as a new one starts, keeping the pool's first block
    // (a room change rebuilds the trees; the block would only be handed back
    // and taken again).
    void Clear();

    bool         searching = false;
    TreeNodePool pool;
    TreeNode*    root = nullptr;

    // Exposed for the structural tests.
    TreeNode* AllocNode();
    void      FreeNode(TreeNode* node);
    void      InsertEntry(const TreeEntry& entry, int level);
    static TreeBox NodeCover(const TreeNode* node);
    static int     PickBranch(const TreeBox& box, const TreeNode* node);

private:
    bool InsertAtLevel(const TreeEntry& entry, TreeNode* node, int level, TreeNode** sibling);
    TreeNode* SplitNode(TreeNode* node, const TreeEntry& extra);
    struct Reinsert { Reinsert* next; TreeNode* node; };
    bool RemoveFromNode(const TreeBox& box, CInstance* instance, TreeNode* node, Reinsert** list);
};

bool    TreeBox_Overlaps(const TreeBox& a, const TreeBox& b);
TreeBox TreeBox_Union(const TreeBox& a, const TreeBox& b);
float   TreeBox_Area(const TreeBox& b);
bool    LineOverlapsBox(const TreeLine& line, const TreeBox& box);

// ---- The three trees and instance membership --------------------------

int           Instance_CollisionSpace(const CInstance* instance);
InstanceTree* InstanceTree_Get(int space);
void          InstanceTree_ResetAll();
void          InstanceTree_RebuildAll(bool clearTracking);
void          InstanceTree_Update(CInstance* instance, float left, float top, float right, float bottom);
// InstanceTree_Remove (instance) is declared with the instance record.
void          InstanceTree_FreeAll();
// Puts an instance that is not yet in a tree into the tree of its space, its
// box recomputed first when stale (a query starts tracking its target).
void          InstanceTree_Track(CInstance* instance);

// Recomputes an instance's bounding box from its mask sprite
// (Instance_ComputeBox), then updates its tree when asked.
void Instance_ComputeBoundingBox(CInstance* instance, bool updateTree);
// Whether two instances meet: the precise test of their shapes and masks
// (Instance_CollidesWithInstance); destroyed ones meet nothing.
bool Instance_CollidesWith(CInstance* a, CInstance* b);

// ---- Moved instances and the collision pass ---------------------------

void Instance_FlushMovedBoxes();
void Instance_ProcessCollisionEvents();
void CollisionPass_Free();   // the pair array (shutdown)
