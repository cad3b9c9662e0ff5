// The collision built-ins' tilemap tests as the layer code registers them:
// a 4 x 3 map of 8-pixel tiles at (-16, 4) over a tile set whose image 1 is
// solid only in its top-left quarter and image 2 wholly. Points, rectangles,
// ellipses, lines and a placed instance against it, by cell and by mask,
// with mirrored, flipped and turned tiles, empty cells (index 0 with flags,
// a zero frame entry, an index past the tile count), the map's edges and
// negative coordinates.
#include "LayerFixture.h"
#include "Files/World/InstanceBuiltins.h"
#include "Files/World/InstanceBuiltinsCommon.h"
#include "Files/World/CollisionQueries.h"
#include "Files/World/InstanceGeometry.h"
#include "Files/World/InstanceTree.h"
#include "tests/World/WorldMasks.h"
#include "Files/StdLib/DataStructures.h"
#include "Platform/MemoryManager.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <random>

namespace tilemap_collision_test {
namespace {

constexpr int kPrecise = 5, kBoxImage = 6, kFourByFour = 9;

struct TilemapCollisionTest : LayerFixture {
    static inline WorldMasks sprites;
    CLayerTilemapElement* map = nullptr;

    // The tile set image: 4 images of 8 x 8 in a row; image 1's top-left
    // 4 x 4 and all of image 2 solid.
    static SpriteMask TileImage(int mode)
    {
        SpriteMask m;
        m.width = 32;
        m.height = 8;
        m.right = 31;
        m.bottom = 7;
        m.collisionMode = mode;
        m.frameCount = 1;
        std::vector<uint8_t> bits(32 * 8, 0);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 32; ++x) bits[size_t(y * 32 + x)] = (x >= 8 && x < 12 && y < 4) || (x >= 16 && x < 24);
        m.masks = {bits};
        return m;
    }

    void SetUp() override
    {
        LayerFixture::SetUp();
        sprites.clear();
        sprites[kPrecise] = TileImage(SPRITE_COLLISION_PRECISE);
        sprites[kBoxImage] = TileImage(SPRITE_COLLISION_BOX);
        SpriteMask& own = sprites[kFourByFour];
        own.width = own.height = 4;
        own.right = own.bottom = 3;
        own.frameCount = 1;
        own.masks = {std::vector<uint8_t>(16, 1)};
        LoadTileSets({BackgroundWriter_TileSet("ts_quarters", 8, 4, kPrecise, {0, 1, 2, 0})});

        // Row 0: tile 1 plain, mirrored, flipped, turned. Row 1: empty,
        // tile 2, index 0 with every flag, tile 3 (frame entry 0). Row 2:
        // tile 2, then empty, then an index past the tile count.
        CLayer* layer = Layer_Create(&room, 0, "tiles", LAYER_TYPE_ROOM);
        layer->x = -20;
        layer->y = 4;
        map = static_cast<CLayerTilemapElement*>(ElementPool_Take(LAYER_ELEMENT_TILEMAP));
        map->x = 4;
        map->tileSet = 0;
        map->width = 4;
        map->height = 3;
        const uint32_t cells[12] = {1, 1 | TILE_MIRROR, 1 | TILE_FLIP, 1 | TILE_ROTATE, 0, 2, 0x70000000, 3, 2, 0, 0, 5};
        map->cells = static_cast<uint32_t*>(MemMgr_Alloc(sizeof cells));
        std::memcpy(map->cells, cells, sizeof cells);
        Layers_AddElement(&room, layer, map, false);
    }
    void TearDown() override
    {
        LayerFixture::TearDown();
        sprites.clear();
    }

    // With a box-mode image every shown tile is its whole cell: the answers
    // of a brute force over the rectangles of the cells that show a tile.
    struct Cell {
        double l, t, r, b;
    };
    static std::vector<Cell> ShownCells()
    {
        std::vector<Cell> shown;
        for (const auto& [c, r] : {std::pair{0, 0}, {1, 0}, {2, 0}, {3, 0}, {1, 1}, {0, 2}})
            shown.push_back({-16.0 + 8 * c, 4.0 + 8 * r, -8.0 + 8 * c, 12.0 + 8 * r});
        return shown;
    }
    static bool CellsHoldPoint(double x, double y)
    {
        for (const Cell& c : ShownCells())
            if (c.l <= x && x < c.r && c.t <= y && y < c.b) return true;
        return false;
    }
    // The closed rectangle against the half-open cells.
    static bool CellsMeetRectangle(double x1, double y1, double x2, double y2)
    {
        const double l = std::min(x1, x2), r = std::max(x1, x2), t = std::min(y1, y2), b = std::max(y1, y2);
        for (const Cell& c : ShownCells())
            if (l < c.r && c.l <= r && t < c.b && c.t <= b) return true;
        return false;
    }
    // A box [x, x + w) x [y, y + h) and a cell share a pixel centre.
    static bool CellsMeetBox(double x, double y, double w, double h)
    {
        auto centre = [](double lo, double hi) { return std::ceil(lo - 0.5) + 0.5 < hi; };
        for (const Cell& c : ShownCells())
            if (centre(std::max(x, c.l), std::min(x + w, c.r)) && centre(std::max(y, c.t), std::min(y + h, c.b)))
                return true;
        return false;
    }
};

TEST_F(TilemapCollisionTest, PositionIsTheElementsOwnWithoutItsLayersOffsets)
{
    float x = 0, y = 0;
    ASSERT_TRUE(Tilemap_Position(map->id, &x, &y));
    // The element's own position, without its layer's offsets.
    EXPECT_EQ(x, 4);
    EXPECT_EQ(y, 0);
    EXPECT_FALSE(Tilemap_Position(map->id + 1, &x, &y));
}

TEST_F(TilemapCollisionTest, PointsFollowTheTurnedTileOrTheWholeCell)
{
    // Cell (c, r) spans x from -16 + 8c, y from 4 + 8r.
    const struct { float x, y; bool precise, box; } cases[] = {
        {-14, 6, true, true},     // plain tile, its solid quarter
        {-10, 6, false, true},    // plain tile, the empty top right
        {-16, 4, true, true},     // the map's top-left corner is in column 0
        {-2, 6, true, true},      // mirrored: the quarter shows top right
        {-6, 6, false, true},
        {2, 10, true, true},      // flipped: bottom left
        {2, 6, false, true},
        {14, 6, true, true},      // turned clockwise: top right
        {10, 6, false, true},
        {10, 10, false, true},
        {-4, 14, true, true},     // tile 2: solid all over
        {-12, 14, false, false},  // empty cell
        {4, 14, false, false},    // index 0 with mirror, flip and turn
        {12, 14, false, false},   // a zero in the frame table
        {12, 22, false, false},   // an index past the tile count
        {-16.5f, 6, false, false},  // left of the map
        {16, 6, false, false},    // its right edge
        {-10, 28, false, false},  // below it
        {-10, 3.9f, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        map->collisionMask = -1;
        EXPECT_EQ(Tilemap_CollidePoint(c.x, c.y, map->id), c.precise);
        // A box-mode image (through the sprite override) takes whole cells.
        map->collisionMask = kBoxImage;
        EXPECT_EQ(Tilemap_CollidePoint(c.x, c.y, map->id), c.box);
    }
}

TEST_F(TilemapCollisionTest, RectanglesEllipsesAndLines)
{
    enum Shape { RECT, ELLIPSE, LINE };
    const struct { Shape shape; float x1, y1, x2, y2; bool precise, loose; } cases[] = {
        {RECT, -11.5f, 8.5f, -9, 11, false, true},    // the plain tile's empty quarter
        {RECT, -9, 11, -11.5f, 8.5f, false, true},    // corners either way
        {RECT, -14, 5, -13, 6, true, true},           // its solid quarter
        {RECT, -20, 0, -16, 4, false, true},          // touching the map's corner: the cell is in the range
        {RECT, -40, -40, -30, -30, false, false},     // left of and above the map
        {RECT, 1, 13, 15, 19, false, false},          // only empty cells
        {RECT, 100, 100, 200, 200, false, false},
        {RECT, -1000, -1000, 1000, 1000, true, true},
        {ELLIPSE, -11.5f, 8.5f, -8.5f, 11.5f, false, true},
        {ELLIPSE, -15.5f, 4.5f, -12.5f, 7.5f, true, true},
        {ELLIPSE, 1, 13, 15, 19, false, false},
        {LINE, -100, 12, 100, 12, true, true},         // across tile 2
        {LINE, 1, 12, 15, 12, false, false},           // across the empty cells only
        {LINE, -20, 10, -9, 10, false, true},          // the plain tile's lower half
        {LINE, -9, 10, -20, 10, false, true},
        {LINE, -14, 0, -14, 9, true, true},            // down through its solid quarter
        {LINE, -10, 0, -10, 11.5f, false, true},       // down its empty quarters
        {LINE, -13, 5, -13, 5, true, true},            // a point
        {LINE, -30, -30, -20, -20, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.shape << ": " << c.x1 << ", " << c.y1 << ", " << c.x2 << ", " << c.y2);
        auto test = c.shape == RECT ? Tilemap_CollideRectangle : c.shape == ELLIPSE ? Tilemap_CollideEllipse : Tilemap_CollideLine;
        EXPECT_EQ(test(c.x1, c.y1, c.x2, c.y2, true, map->id), c.precise);
        EXPECT_EQ(test(c.x1, c.y1, c.x2, c.y2, false, map->id), c.loose);
        map->collisionMask = kBoxImage;
        EXPECT_EQ(test(c.x1, c.y1, c.x2, c.y2, true, map->id), c.loose);
        map->collisionMask = -1;
    }
}

TEST_F(TilemapCollisionTest, APlacedInstanceMeetsTilesByMaskOrByCell)
{
    CInstance* inst = Make(0, 50, 50);
    Instance_SetSprite(inst, kFourByFour);
    Instance_RefreshBox(inst);
    const float left = inst->bboxLeft;
    const struct { float x, y; bool precise, box; } cases[] = {
        {-16, 4, true, true},     // on the plain tile's solid quarter
        {-12, 8, false, true},    // its empty quarter
        {-20, 4, false, false},   // touching the map's left edge only
        {-19.4f, 4, true, true},
        {8, 12, false, false},    // on the zero frame entry's cell
        {-40, -40, false, false},
        {12, 4, true, true},      // the turned tile's solid top right
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        map->collisionMask = -1;
        EXPECT_EQ(Tilemap_InstancePlace(inst, c.x, c.y, map->id), c.precise);
        map->collisionMask = kBoxImage;
        EXPECT_EQ(Tilemap_InstancePlace(inst, c.x, c.y, map->id), c.box);
        // The instance is back where it stood, its box too.
        EXPECT_EQ(inst->x, 50);
        EXPECT_EQ(inst->bboxLeft, left);
    }
}

// With a box-mode image, points, rectangles and a placed instance against
// seeded shapes match the brute force over the shown cells.
TEST_F(TilemapCollisionTest, WholeCellsMatchABruteForceOverTheCellRectangles)
{
    map->collisionMask = kBoxImage;
    CInstance* inst = Make(0, 50, 50);
    Instance_SetSprite(inst, kFourByFour);
    std::mt19937 rng(26);
    auto U = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    int hits = 0;
    for (int n = 0; n < 1000; ++n) {
        const float x1 = U(-30, 30), y1 = U(-10, 40), x2 = x1 + U(-12, 12), y2 = y1 + U(-12, 12);
        const bool rect = CellsMeetRectangle(x1, y1, x2, y2);
        hits += rect;
        SCOPED_TRACE(testing::Message() << x1 << ", " << y1 << ", " << x2 << ", " << y2);
        ASSERT_EQ(Tilemap_CollidePoint(x1, y1, map->id), CellsHoldPoint(x1, y1));
        ASSERT_EQ(Tilemap_CollideRectangle(x1, y1, x2, y2, true, map->id), rect);
        ASSERT_EQ(Tilemap_CollideRectangle(x1, y1, x2, y2, false, map->id), rect);
        // The instance's 4 x 4 box placed at (x1, y1).
        ASSERT_EQ(Tilemap_InstancePlace(inst, x1, y1, map->id), CellsMeetBox(x1, y1, 4, 4));
    }
    EXPECT_GT(hits, 200);
    EXPECT_LT(hits, 800);
}

// The instance built-ins registered, called through their handlers, with
// instances kept in the collision trees.
struct TilemapQueries : TilemapCollisionTest {
    void SetUp() override
    {
        TilemapCollisionTest::SetUp();
        Function_ClearAll();
        Instance_InitFunctions();
        InstanceTree_ResetAll();
        listId = g_Ds.lists.Add(new CDsList());
        list = g_Ds.lists.Get(listId);
    }
    void TearDown() override
    {
        DsList_Destroy(listId);
        // The instances go before the trees they sit in.
        while (room.activeFirst) Room_DeleteInstance(&room, room.activeFirst);
        while (room.inactiveFirst) Room_DeleteInstance(&room, room.inactiveFirst);
        InstanceTree_FreeAll();
        Function_ClearAll();
        TilemapCollisionTest::TearDown();
    }
    static RValue Call(const char* name, std::vector<RValue> args, CInstance* self)
    {
        int index = -1;
        EXPECT_TRUE(Function_FindIndex(name, &index)) << name;
        RValue result = RValue_Undefined();
        if (index >= 0) g_Functions[index].handler(result, self, nullptr, int(args.size()), args.data());
        return result;
    }
    // -1 for the tilemap, an instance's id, or -4 for noone.
    int Key(const RValue& v) const
    {
        if (v.Kind() == VALUE_REF && RValue_RefTag(&v) == REFTAG_TILEMAP) return RValue_RefIndex(&v) == map->id ? -1 : -2;
        return v.Kind() == VALUE_REF && RValue_RefTag(&v) == REFTAG_INSTANCE ? RValue_RefIndex(&v) : -3;
    }
    std::vector<int> Listed() const
    {
        std::vector<int> keys;
        for (int k = 0; k < list->count; ++k) keys.push_back(Key(*list->At(k)));
        return keys;
    }
    int listId = -1;
    CDsList* list = nullptr;
};

// The collision built-ins aimed at the tilemap, or at an array of the
// tilemap, an object and an instance id, among some 300 instances: each
// _list form gives the brute force's collection (the map when its own test
// meets the shape, then every live instance of the object whose exact test
// does, then the instance), the plain form a member of it in that order.
// Where the map's image is in box mode its test is the brute force over
// the shown cells.
TEST_F(TilemapQueries, BuiltinsAimedAtTheTilemapOrAMixedArrayMatchABruteForce)
{
    Object(1, 0);
    Object(2, 1);
    ASSERT_TRUE(ObjectType_FinishLoad());
    std::mt19937 rng(2026);
    auto U = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    auto I = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<CInstance*> all;
    for (int n = 0; n < 300; ++n) {
        CInstance* i = Make(I(0, 2), U(-40, 40), U(-20, 50));
        Instance_SetSprite(i, I(0, 2) ? kFourByFour : kPrecise);
        const int gone = I(0, 19);
        if (gone == 0) i->flags |= INSTANCE_DESTROYED;
        if (gone == 1) i->flags |= INSTANCE_DEACTIVATED;
        all.push_back(i);
    }
    Instance_FlushMovedBoxes();
    const RValue tilemap = RValue_Ref(REFTAG_TILEMAP, map->id);
    enum Query { POINT, RECT, CIRCLE, ELLIPSE, LINE, POSITION, PLACE, QUERIES };
    const char* const names[QUERIES][2] = {
        {"collision_point", "collision_point_list"},       {"collision_rectangle", "collision_rectangle_list"},
        {"collision_circle", "collision_circle_list"},     {"collision_ellipse", "collision_ellipse_list"},
        {"collision_line", "collision_line_list"},         {"instance_position", "instance_position_list"},
        {"instance_place", "instance_place_list"},
    };
    int mapHits = 0, instanceHits = 0;
    for (int q = 0; q < 1400; ++q) {
        const Query kind = Query(q % QUERIES);
        const bool boxMode = I(0, 1), prec = I(0, 1), mixed = I(0, 1);
        map->collisionMask = boxMode ? kBoxImage : -1;
        const float x1 = U(-30, 30), y1 = U(-10, 40), x2 = x1 + U(-14, 14), y2 = y1 + U(-14, 14), r = U(0, 10);
        CInstance* self = all[size_t(I(0, 299))];
        if (kind == PLACE && (self->flags & INSTANCE_SKIP_MASK)) continue;
        CInstance* picked = all[size_t(I(0, 299))];
        // The brute force: the map's test and the exact test of one instance.
        bool onMap = false;
        std::function<bool(CInstance*)> meets;
        switch (kind) {
        case POINT:
            onMap = Tilemap_CollidePoint(x1, y1, map->id);
            meets = [&](CInstance* i) { return Instance_CollisionPoint(i, x1, y1, prec); };
            break;
        case RECT:
            onMap = Tilemap_CollideRectangle(x1, y1, x2, y2, prec, map->id);
            meets = [&](CInstance* i) { return Instance_CollisionRectangle(i, x1, y1, x2, y2, prec); };
            break;
        case CIRCLE:
            onMap = Tilemap_CollideEllipse(x1 - r, y1 - r, x1 + r, y1 + r, prec, map->id);
            meets = [&](CInstance* i) { return Instance_CollisionEllipse(i, x1 - r, y1 - r, x1 + r, y1 + r, prec); };
            break;
        case ELLIPSE:
            onMap = Tilemap_CollideEllipse(x1, y1, x2, y2, prec, map->id);
            meets = [&](CInstance* i) { return Instance_CollisionEllipse(i, x1, y1, x2, y2, prec); };
            break;
        case LINE:
            onMap = Tilemap_CollideLine(x1, y1, x2, y2, prec, map->id);
            meets = [&](CInstance* i) { return Instance_CollisionLine(i, x1, y1, x2, y2, prec); };
            break;
        case POSITION:
            onMap = Tilemap_CollidePoint(x1, y1, map->id);
            meets = [&](CInstance* i) { return Instance_CollisionPoint(i, x1, y1, true); };
            break;
        default: {
            onMap = Tilemap_InstancePlace(self, x1, y1, map->id);
            meets = [&](CInstance* i) {
                if (i == self) return false;
                const float ox = self->x, oy = self->y;
                Instance_SetPosition(self, x1, y1);
                const bool met = Instance_CollidesWithInstance(i, self, true);
                Instance_SetPosition(self, ox, oy);
                Instance_RefreshBox(self);
                return met;
            };
        }
        }
        if (boxMode && kind == POINT) { ASSERT_EQ(onMap, CellsHoldPoint(x1, y1)); }
        if (boxMode && kind == RECT) { ASSERT_EQ(onMap, CellsMeetRectangle(x1, y1, x2, y2)); }
        std::vector<int> expected;   // in gathering order
        if (onMap) expected.push_back(-1);
        std::vector<int> ofObject;
        if (mixed) {
            for (CInstance* i : all)
                if (!(i->flags & INSTANCE_SKIP_MASK) && Collision_MatchesTarget(i, 1) && meets(i))
                    ofObject.push_back(i->id);
            expected.insert(expected.end(), ofObject.begin(), ofObject.end());
            if (!(picked->flags & INSTANCE_SKIP_MASK) && meets(picked)) expected.push_back(picked->id);
        }
        mapHits += onMap;
        instanceHits += int(expected.size()) - onMap;

        RValue target = tilemap;
        if (mixed) {
            RValue_InitArray(&target);
            const RValue object = RValue_Number(1), id = RValue_Number(picked->id);
            for (const RValue* v : {&tilemap, &object, &id}) Array_Push(target.arr, v);
        }
        std::vector<RValue> args;
        const RValue X1 = RValue_Number(x1), Y1 = RValue_Number(y1), X2 = RValue_Number(x2), Y2 = RValue_Number(y2);
        switch (kind) {
        case POINT: args = {X1, Y1, target, RValue_Bool(prec), RValue_Bool(false)}; break;
        case CIRCLE: args = {X1, Y1, RValue_Number(r), target, RValue_Bool(prec), RValue_Bool(false)}; break;
        case POSITION:
        case PLACE: args = {X1, Y1, target}; break;
        default: args = {X1, Y1, X2, Y2, target, RValue_Bool(prec), RValue_Bool(false)};
        }
        CInstance* caller = kind == PLACE ? self : nullptr;
        SCOPED_TRACE(testing::Message() << "query " << q << " " << names[kind][0] << (mixed ? " array" : " tilemap")
                                        << (boxMode ? " box" : " precise"));
        const int plain = Key(Call(names[kind][0], args, caller));
        if (expected.empty()) {
            EXPECT_EQ(plain, -4);
        } else if (onMap || ofObject.empty()) {
            EXPECT_EQ(plain, expected[0]);
        } else {
            EXPECT_TRUE(std::count(ofObject.begin(), ofObject.end(), plain)) << plain;
        }
        list->Clear();
        args.push_back(RValue_Number(listId));
        if (kind != POSITION && kind != PLACE) args.push_back(RValue_Bool(false));
        const RValue added = Call(names[kind][1], args, caller);
        EXPECT_EQ(added.real, double(expected.size()));
        const std::vector<int> listed = Listed();
        EXPECT_EQ(std::multiset<int>(listed.begin(), listed.end()), std::multiset<int>(expected.begin(), expected.end()));
        // Ordered: by the squared distance, in single precision, of each
        // hit's x, y (the map's own position) from the rectangle's or
        // ellipse's centre, the circle's centre or the line's first point.
        const float refX = kind == RECT || kind == ELLIPSE ? (x1 + x2) / 2 : x1;
        const float refY = kind == RECT || kind == ELLIPSE ? (y1 + y2) / 2 : y1;
        auto distance = [&](int id) {
            float hx = 0, hy = 0;
            if (id == -1) {
                Tilemap_Position(map->id, &hx, &hy);
            } else {
                const CInstance* i = Instance_Find(id);
                hx = i->x;
                hy = i->y;
            }
            const float dx = hx - refX, dy = hy - refY;
            return dx * dx + dy * dy;
        };
        std::vector<int> sorted = expected;
        std::stable_sort(sorted.begin(), sorted.end(), [&](int a, int b) { return distance(a) < distance(b); });
        list->Clear();
        if (kind == POSITION || kind == PLACE) args.push_back(RValue_Bool(true));
        else args.back() = RValue_Bool(true);
        Call(names[kind][1], args, caller);
        EXPECT_EQ(Listed(), sorted);
        // place_meeting agrees with instance_place.
        if (kind == PLACE) {
            EXPECT_EQ(Call("place_meeting", {X1, Y1, target}, self).real, expected.empty() ? 0 : 1);
        }
        if (mixed) ValueFree(&target);
    }
    EXPECT_GT(mapHits, 150);
    EXPECT_GT(instanceHits, 500);
}

// instance_place_list appends to what the list holds, returns the number it
// added, orders by (inst.x - x)^2 + (inst.y - y)^2 in single precision with
// ties kept in gathering order, and lists an instance met through two array
// elements twice.
TEST_F(TilemapQueries, InstancePlaceListAppendsOrdersInSinglePrecisionAndRepeats)
{
    Object(1, 0);
    ASSERT_TRUE(ObjectType_FinishLoad());
    CInstance* self = Make(0, 200, 200);
    // Self's 4 x 4 box placed at (100, 100) covers [100, 104) x [100, 104).
    // d1 and d2 are 3 to the right; d2 lies 2^-17 lower, which squares to
    // the same single-precision key 9. c's key is 10.25; far meets nothing.
    CInstance* d1 = Make(1, 103, 100);
    CInstance* d2 = Make(1, 103, 100 + 1.0f / 131072);
    CInstance* c = Make(1, 102.5f, 102);
    CInstance* far = Make(1, 300, 300);
    for (CInstance* i : {self, d1, d2, c, far}) Instance_SetSprite(i, kFourByFour);
    ASSERT_NE(d2->y, 100.0f);
    Instance_FlushMovedBoxes();
    const RValue kept = RValue_Number(42);
    list->Add(&kept);
    RValue target = RValue_Undefined();
    RValue_InitArray(&target);
    const RValue first = RValue_Number(d2->id), second = RValue_Number(d1->id), object = RValue_Number(1);
    for (const RValue* v : {&first, &second, &object}) Array_Push(target.arr, v);
    const RValue at = RValue_Number(100), id = RValue_Number(listId);
    EXPECT_EQ(Call("instance_place_list", {at, at, target, id, RValue_Bool(true)}, self).real, 5);
    std::vector<int> listed = Listed();
    ASSERT_EQ(listed.size(), 6u);
    EXPECT_EQ(list->At(0)->real, 42);
    EXPECT_EQ(listed[1], d2->id);
    EXPECT_EQ(listed[2], d1->id);
    EXPECT_EQ(std::multiset<int>(listed.begin() + 3, listed.begin() + 5), (std::multiset<int>{d1->id, d2->id}));
    EXPECT_EQ(listed[5], c->id);
    // A second call appends again; the position and box of self are as before.
    EXPECT_EQ(Call("instance_place_list", {at, at, object, id, RValue_Bool(false)}, self).real, 3);
    EXPECT_EQ(list->count, 9);
    EXPECT_EQ(list->At(0)->real, 42);
    EXPECT_EQ(self->x, 200);
    EXPECT_EQ(self->y, 200);
    EXPECT_EQ(self->bboxLeft, 200);
    ValueFree(&target);
}

TEST_F(TilemapCollisionTest, AMissingTileSetRaisesAndOtherGapsAnswerNo)
{
    map->tileSet = 3;
    EXPECT_NE(RaisedBy([&] { Tilemap_CollideRectangle(0, 0, 1, 1, false, map->id); })
                  .find("Tilemap_CollisionRect() - could not find tileset for this map"),
              std::string::npos);
    EXPECT_NE(RaisedBy([&] { Tilemap_CollideLine(0, 0, 1, 1, false, map->id); })
                  .find("Tilemap_CollisionLine() - could not find tileset for this map"),
              std::string::npos);
    EXPECT_NE(RaisedBy([&] { Tilemap_CollidePoint(0, 0, map->id); }).find("Tilemap_PointPlace() - could not find tileset for this map"),
              std::string::npos);
    map->tileSet = 0;
    // No such element, another kind, a missing image, an unset grid, no room.
    EXPECT_FALSE(Tilemap_CollidePoint(-14, 6, map->id + 1));
    map->kind = LAYER_ELEMENT_TILEMAP | LAYER_ELEMENT_PENDING_REMOVAL;
    EXPECT_FALSE(Tilemap_CollidePoint(-14, 6, map->id));
    map->kind = LAYER_ELEMENT_TILEMAP;
    map->collisionMask = 77;
    EXPECT_FALSE(Tilemap_CollidePoint(-14, 6, map->id));
    map->collisionMask = -1;
    EXPECT_FALSE(Tilemap_CollideRectangle(std::nanf(""), 0, 10, 10, false, map->id));
    Room_Current = nullptr;
    EXPECT_FALSE(Tilemap_CollidePoint(-14, 6, map->id));
    Room_Current = &room;
    EXPECT_TRUE(Tilemap_CollidePoint(-14, 6, map->id));
}

} // namespace
} // namespace tilemap_collision_test
