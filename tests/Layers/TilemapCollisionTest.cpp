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
#include "Files/World/InstanceGeometry.h"
#include "Platform/MemoryManager.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <map>
#include <random>

namespace {

constexpr int kPrecise = 5, kBoxImage = 6, kFourByFour = 9;

struct TilemapCollisionTest : LayerFixture {
    static inline std::map<int, SpriteMask> sprites;
    CLayerTilemapElement* map = nullptr;
    const TilemapCollisionHooks* hooks = nullptr;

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
        InstanceGeometry_SetSpriteLookup([](int i) -> const SpriteMask* {
            auto it = sprites.find(i);
            return it == sprites.end() ? nullptr : &it->second;
        });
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
        CRoom_AddElement(&room, layer, map, false);
        hooks = &InstanceBuiltins_Tilemaps();
    }
    void TearDown() override
    {
        LayerFixture::TearDown();
        InstanceGeometry_SetSpriteLookup(nullptr);
    }
};

TEST_F(TilemapCollisionTest, TheLayerCodeRegistersItsTests)
{
    ASSERT_NE(hooks->point, nullptr);
    ASSERT_NE(hooks->rectangle, nullptr);
    ASSERT_NE(hooks->ellipse, nullptr);
    ASSERT_NE(hooks->line, nullptr);
    ASSERT_NE(hooks->instancePlace, nullptr);
    float x = 0, y = 0;
    ASSERT_TRUE(hooks->position(map->id, &x, &y));
    // The element's own position, without its layer's offsets.
    EXPECT_EQ(x, 4);
    EXPECT_EQ(y, 0);
    EXPECT_FALSE(hooks->position(map->id + 1, &x, &y));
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
        EXPECT_EQ(hooks->point(c.x, c.y, map->id), c.precise);
        // A box-mode image (through the sprite override) takes whole cells.
        map->collisionMask = kBoxImage;
        EXPECT_EQ(hooks->point(c.x, c.y, map->id), c.box);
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
        auto test = c.shape == RECT ? hooks->rectangle : c.shape == ELLIPSE ? hooks->ellipse : hooks->line;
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
        EXPECT_EQ(hooks->instancePlace(inst, c.x, c.y, map->id), c.precise);
        map->collisionMask = kBoxImage;
        EXPECT_EQ(hooks->instancePlace(inst, c.x, c.y, map->id), c.box);
        // The instance is back where it stood, its box too.
        EXPECT_EQ(inst->x, 50);
        EXPECT_EQ(inst->bboxLeft, left);
    }
}

// With a box-mode image every shown tile is its whole cell: points,
// rectangles and a placed instance against seeded shapes match a brute force
// over the rectangles of the cells that show a tile.
TEST_F(TilemapCollisionTest, WholeCellsMatchABruteForceOverTheCellRectangles)
{
    map->collisionMask = kBoxImage;
    struct Cell { double l, t, r, b; };
    std::vector<Cell> shown;
    for (const auto& [c, r] : {std::pair{0, 0}, {1, 0}, {2, 0}, {3, 0}, {1, 1}, {0, 2}})
        shown.push_back({-16.0 + 8 * c, 4.0 + 8 * r, -8.0 + 8 * c, 12.0 + 8 * r});
    CInstance* inst = Make(0, 50, 50);
    Instance_SetSprite(inst, kFourByFour);
    std::mt19937 rng(26);
    auto U = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    int hits = 0;
    for (int n = 0; n < 1000; ++n) {
        const float x1 = U(-30, 30), y1 = U(-10, 40), x2 = x1 + U(-12, 12), y2 = y1 + U(-12, 12);
        const double l = std::min(x1, x2), r = std::max(x1, x2), t = std::min(y1, y2), b = std::max(y1, y2);
        bool point = false, rect = false, place = false;
        for (const Cell& c : shown) {
            point |= c.l <= x1 && x1 < c.r && c.t <= y1 && y1 < c.b;
            // The closed rectangle against the half-open cell.
            rect |= l < c.r && c.l <= r && t < c.b && c.t <= b;
            // The instance's 4 x 4 box placed at (x1, y1) and the cell share
            // a pixel centre.
            auto centre = [](double lo, double hi) { return std::ceil(lo - 0.5) + 0.5 < hi; };
            place |= centre(std::max<double>(x1, c.l), std::min<double>(x1 + 4, c.r)) &&
                     centre(std::max<double>(y1, c.t), std::min<double>(y1 + 4, c.b));
        }
        hits += rect;
        SCOPED_TRACE(testing::Message() << x1 << ", " << y1 << ", " << x2 << ", " << y2);
        ASSERT_EQ(hooks->point(x1, y1, map->id), point);
        ASSERT_EQ(hooks->rectangle(x1, y1, x2, y2, true, map->id), rect);
        ASSERT_EQ(hooks->rectangle(x1, y1, x2, y2, false, map->id), rect);
        ASSERT_EQ(hooks->instancePlace(inst, x1, y1, map->id), place);
    }
    EXPECT_GT(hits, 200);
    EXPECT_LT(hits, 800);
}

TEST_F(TilemapCollisionTest, AMissingTileSetRaisesAndOtherGapsAnswerNo)
{
    map->tileSet = 3;
    EXPECT_NE(RaisedBy([&] { hooks->rectangle(0, 0, 1, 1, false, map->id); })
                  .find("Tilemap_CollisionRect() - could not find tileset for this map"),
              std::string::npos);
    EXPECT_NE(RaisedBy([&] { hooks->line(0, 0, 1, 1, false, map->id); })
                  .find("Tilemap_CollisionLine() - could not find tileset for this map"),
              std::string::npos);
    EXPECT_NE(RaisedBy([&] { hooks->point(0, 0, map->id); }).find("Tilemap_PointPlace() - could not find tileset for this map"),
              std::string::npos);
    map->tileSet = 0;
    // No such element, another kind, a missing image, an unset grid, no room.
    EXPECT_FALSE(hooks->point(-14, 6, map->id + 1));
    map->kind = LAYER_ELEMENT_TILEMAP | LAYER_ELEMENT_PENDING_REMOVAL;
    EXPECT_FALSE(hooks->point(-14, 6, map->id));
    map->kind = LAYER_ELEMENT_TILEMAP;
    map->collisionMask = 77;
    EXPECT_FALSE(hooks->point(-14, 6, map->id));
    map->collisionMask = -1;
    EXPECT_FALSE(hooks->rectangle(std::nanf(""), 0, 10, 10, false, map->id));
    Room_Current = nullptr;
    EXPECT_FALSE(hooks->point(-14, 6, map->id));
    Room_Current = &room;
    EXPECT_TRUE(hooks->point(-14, 6, map->id));
}

} // namespace
