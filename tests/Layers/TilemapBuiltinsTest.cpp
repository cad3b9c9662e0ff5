// The tilemap, tile value, cell and tile element built-ins through the
// function table on a room with a tilemap of 16-pixel tiles at x 10 on a
// layer offset by 6: tile values against a bit model over seeded numbers,
// cells by cell and by position, creating and resizing, the collision mask
// sprite, and the tile elements' fields and defaults.
#include "LayerFixture.h"
#include "Files/Graphics/Sprite.h"
#include "Files/Layers/LayerBuiltins.h"
#include "Files/Script/Value.h"
#include "tests/support/ValueText.h"
#include <gtest/gtest.h>
#include <cmath>
#include <random>

namespace tilemap_builtins_test {
namespace {

RValue N(double d) { return RValue_Number(d); }

// Each test gets the same start: a map of 3 by 2 cells on the layer "tiles", reached through the
// built-ins by its ref in tm. Strings passed as arguments belong to the fixture, results belong to
// Do and Value, which release them once they are turned into text.
struct TilemapBuiltinsTest : LayerFixture {
    RValue tm = RValue_Undefined();
    // The table in Rows writes these two as the plain numbers 0 and 1, so SetUp has to create them
    // first and in this order.
    int32_t ownSprite = -1, otherSprite = -1;
    std::vector<RValue> texts;   // released at the end

    // The returned value is not the caller's to release. Its entry in texts is released once in
    // TearDown, so the same string can sit in a table row and be handed to several calls.
    RValue S(const char* text)
    {
        RValue v = RValue_Undefined();
        RValue_SetString(&v, text);
        texts.push_back(v);
        return v;
    }

    void SetUp() override
    {
        LayerFixture::SetUp();
        // The sprites come before the tile set, which takes ownSprite's index. Their widths differ
        // on purpose of the mask rows: 64 by 16 is accepted as a collision mask for this tile set,
        // 32 by 16 is refused.
        ownSprite = Sprite_CreateNew("s_set");
        Sprite_Get(ownSprite)->width = 64;
        Sprite_Get(ownSprite)->height = 16;
        otherSprite = Sprite_CreateNew("s_other");
        Sprite_Get(otherSprite)->width = 32;
        Sprite_Get(otherSprite)->height = 16;
        LoadTileSets({BackgroundWriter_TileSet("ts_16", 16, 4, ownSprite, {0, 1, 2, 3})});
        // LayerCall finds a built-in by name, so the table must be filled before the first call
        // below. Clearing it first leaves only what Layer_InitFunctions registers.
        Function_ClearAll();
        Layer_InitFunctions();
        CLayer* l = Layer_Create(&room, 0, "tiles", LAYER_TYPE_ROOM);
        l->x = 6;
        // The arguments are layer, x, y, tile set, width and height in cells. With the layer's 6
        // the map covers x 16 to 64 and y 0 to 32, the bounds the pixel rows probe. It is the
        // room's first element, which is why Rows expects "ref tilemap 0".
        tm = LayerCall("layer_tilemap_create", {S("tiles"), N(10), N(0), N(0), N(3), N(2)});
    }
    void TearDown() override
    {
        for (RValue& v : texts) ValueRelease(&v);
        Function_ClearAll();
        LayerFixture::TearDown();
        // Rows counts on its sprites being 0 and 1, so those of an earlier test in the same
        // process must be gone by then.
        Sprites_FreeAll();
    }
    // "kind:text" of a call's result, and what it raised or warned.
    std::string Do(const char* name, std::vector<RValue> args, std::string* said = nullptr)
    {
        // Starting as undefined gives the text and the release below a valid value even if the
        // call ends by raising before r is assigned.
        RValue r = RValue_Undefined();
        const std::string text = RaisedBy([&] { r = LayerCall(name, std::move(args)); });
        if (said) *said = text;
        std::string out = ValueText_WithKind(r);
        ValueRelease(&r);
        return out;
    }
    // The same without capturing what it says (for long runs).
    static std::string Value(const char* name, std::vector<RValue> args)
    {
        RValue r = LayerCall(name, std::move(args));
        std::string out = ValueText_WithKind(r);
        ValueRelease(&r);
        return out;
    }
    // Looks the element up again on each call and gives null when the id is not in the room. The
    // cast checks no kind, so tm must still name a tilemap. Cells lie row by row: cell (x, y) is
    // cells[y * width + x].
    CLayerTilemapElement* Map() { return static_cast<CLayerTilemapElement*>(Layers_FindElement(&room, RValue_RefIndex(&tm), nullptr)); }
};

TEST_F(TilemapBuiltinsTest, TileValuesAgreeWithABitModel)
{
    // The fixed seed gives the same numbers in every run, so a failure can be repeated. Plain
    // modulo and masks are used below because the standard distributions may give different
    // numbers in different libraries.
    std::mt19937_64 rng(7);
    // A direct cast from double to uint32_t is undefined for negative or too large values. Every
    // number drawn below fits in 64 bits, so this way is defined: -1 becomes 0xFFFFFFFF, and 5.75
    // becomes 5.
    auto model = [](double v) { return uint32_t(int64_t(v)); };   // through 64 bits, the low 32 kept
    for (int i = 0; i < 10000; ++i) {
        double v;
        switch (i % 4) {
        case 0: v = double(int64_t(rng() % 0x200000000ull) - 0x100000000ll); break;   // negatives and past 2^32
        case 1: v = double(rng() % 0x100000000ull); break;                            // at and above 2^31
        case 2: v = double(rng() & 0x7FFFFFFF) + 0.75; break;
        default: v = double(int32_t(rng())); break;
        }
        // Indices run to 20 bits, one more than the 19 that tile_get_index reads, so about half of
        // them set bit 19. Setting does not mask the index: 0x80000 put into 0 gives 524288, from
        // which tile_get_index then reads 0.
        const double index = double(rng() % 0x100000);
        const uint32_t b = model(v);
        SCOPED_TRACE(testing::Message() << std::fixed << v);
        auto num = [](double d) { return ValueText_WithKind(RValue_Number(d)); };
        // The mask clears the low 19 bits and keeps the flags above them. Setters answer as signed
        // 32-bit numbers, so a value with bit 31 set comes back negative: index 5 put into -1 is
        // 0xFFF80005, or -524283.
        EXPECT_EQ(Value("tile_set_empty", {N(v)}), num(int32_t(b & 0xFFF80000)));
        EXPECT_EQ(Value("tile_set_index", {N(v), N(index)}), num(int32_t((b & 0xFFF80000) | uint32_t(index))));
        // Mirror, flip and rotate are bits 28, 29 and 30. The switch counts as on only above one
        // half: 0.51 sets the bit here, while 0.5 clears it on the next line.
        EXPECT_EQ(Value("tile_set_flip", {N(v), N(0.51)}), num(int32_t(b | 0x20000000)));
        EXPECT_EQ(Value("tile_set_mirror", {N(v), N(0.5)}), num(int32_t(b & ~0x10000000u)));
        EXPECT_EQ(Value("tile_set_rotate", {N(v), N(1)}), num(int32_t(b | 0x40000000)));
        // Only the index bits decide emptiness, so a value with nothing but flags, such as
        // 0x70000000, is still empty.
        EXPECT_EQ(Value("tile_get_empty", {N(v)}), num((b & 0x7FFFF) == 0));
        EXPECT_EQ(Value("tile_get_index", {N(v)}), num(b & 0x7FFFF));
        EXPECT_EQ(Value("tile_get_flip", {N(v)}), num((b >> 29) & 1));
        EXPECT_EQ(Value("tile_get_mirror", {N(v)}), num((b >> 28) & 1));
        EXPECT_EQ(Value("tile_get_rotate", {N(v)}), num((b >> 30) & 1));
    }
}

// The rows run in order on one map, and later ones read what earlier ones wrote or switched, as
// when the tile set is taken off, 99 is stored and the tile set is put back. Moving or adding a
// row can change the results after it.
TEST_F(TilemapBuiltinsTest, Rows)
{
    CLayerTilemapElement* t = Map();
    ASSERT_NE(t, nullptr);
    t->cells[1] = 0x80000002;   // bit 31 with tile 2
    // Some rows sit just beside a limit. Tile 0x80004 is refused because its index bits are 4, one
    // past the last tile. Pixel 63.999996 lies 47.999996 into the map, so in column 2; rounded up
    // to column 3 it would land in cells[3], which is (0, 1), and the row reading that cell as 0
    // would fail.
    const struct { const char* name; std::vector<RValue> args; const char* result; const char* said; } rows[] = {
        // Tile values.
        {"tile_set_index", {N(0), N(5)}, "number:5", ""},
        {"tile_set_index", {N(0), N(0x80000)}, "number:524288", ""},
        {"tile_get_index", {N(524288)}, "number:0", ""},
        {"tile_set_index", {N(-1), N(5)}, "number:-524283", ""},
        {"tile_set_flip", {N(0x20000000), N(0.5)}, "number:0", ""},
        {"tile_set_mirror", {N(2147483648.0), N(0)}, "number:-2147483648", ""},
        {"tile_get_empty", {N(0x70000000)}, "number:1", ""},
        {"tile_get_flip", {N(1), N(2)}, "number:-1", "tilemap_tile_get_flip() - wrong number of arguments"},
        {"tile_set_empty", {}, "number:-1", "tile_set_empty() - wrong number of arguments"},
        // Cells: the valid-cell bound, bit 31 unsigned, the tile count under
        // the masks.
        {"tilemap_get", {tm, N(1), N(0)}, "number:2147483650", ""},
        {"tilemap_get", {tm, N(3), N(0)}, "number:-1", ""},
        {"tilemap_set", {tm, N(3), N(3), N(0)}, "bool:0", ""},
        {"tilemap_set", {tm, N(3), N(2), N(1)}, "bool:1", ""},
        {"tilemap_get", {tm, N(2), N(1)}, "number:3", ""},
        {"tilemap_set", {tm, N(4), N(0), N(0)}, "bool:0", "tilemap_set() - tile index outside tile set size"},
        {"tilemap_set", {tm, N(0x80004), N(0), N(0)}, "bool:0", "tilemap_set() - tile index outside tile set size"},
        {"tilemap_set", {tm, N(4), N(0)}, "bool:0", "tilemap_set() - wrong number of arguments"},
        {"tilemap_set", {N(999), N(1), N(0), N(0)}, "bool:0", "tilemap_set() - couldn't find specified tilemap"},
        // Without a tile set any value is taken.
        {"tilemap_tileset", {tm, N(-1)}, "number:-1", ""},
        {"tilemap_set", {tm, N(99), N(1), N(1)}, "bool:1", ""},
        {"tilemap_get", {tm, N(1), N(1)}, "number:99", ""},
        {"tilemap_tileset", {tm, N(0)}, "number:-1", ""},
        // At pixel: the map's left is 16, its right 64.
        {"tilemap_get_cell_x_at_pixel", {tm, N(16), N(4)}, "number:0", ""},
        {"tilemap_get_cell_x_at_pixel", {tm, N(31.9), N(4)}, "number:0", ""},
        {"tilemap_get_cell_x_at_pixel", {tm, N(32), N(4)}, "number:1", ""},
        {"tilemap_get_cell_x_at_pixel", {tm, N(15.9), N(4)}, "number:-1", ""},
        {"tilemap_get_cell_y_at_pixel", {tm, N(20), N(31)}, "number:1", ""},
        {"tilemap_get_cell_y_at_pixel", {tm, N(20), N(32)}, "number:-1", ""},
        {"tilemap_get_at_pixel", {tm, N(33), N(2)}, "number:2147483650", ""},
        {"tilemap_set_at_pixel", {tm, N(1), N(63.999996), N(0)}, "bool:1", ""},
        {"tilemap_get", {tm, N(2), N(0)}, "number:1", ""},
        {"tilemap_get", {tm, N(0), N(1)}, "number:0", ""},
        {"tilemap_set_at_pixel", {tm, N(9), N(20), N(0)}, "bool:0", "tilemap_set_at_pixel() - tile index outside tile set count"},
        // Properties and masks.
        {"tilemap_get_tile_width", {tm}, "number:16", ""},
        {"tilemap_get_tileset", {tm}, "ref:ref tileset 0", ""},
        {"tilemap_set_mask", {tm, N(-1)}, "number:-1", ""},
        {"tilemap_get_mask", {tm}, "number:4294967295", ""},
        {"tilemap_get_mask", {N(999)}, "number:-1", "tilemap_get_mask() - couldn't find specified tilemap"},
        {"tilemap_set_global_mask", {N(-1)}, "number:-1", ""},
        {"tilemap_get_global_mask", {}, "number:4294967295", ""},
        {"tilemap_get_frame", {N(999)}, "number:-1", "tilemap_get_frame() - couldn't find specified tilemap"},
        {"layer_tilemap_get_id", {S("tiles")}, "ref:ref tilemap 0", ""},
        {"layer_tilemap_get_id", {S("none")}, "ref:ref tilemap -1", "layer_tilemap_get_id() - specified tilemap not found"},
        {"layer_tilemap_exists", {S("tiles"), tm}, "number:1", ""},
        {"layer_tilemap_exists", {S("none"), tm}, "number:0", "layer_tilemap_exists() - specified tilemap not found"},
        {"layer_tilemap_create", {S("none"), N(0), N(0), N(0), N(1), N(1)}, "ref:ref tilemap -1",
         "layer_tilemap_create() - could not find specified layer in current room"},
        // The collision mask sprite.
        {"layer_tilemap_get_colmask", {tm}, "ref:ref sprite 0", ""},
        {"layer_tilemap_set_colmask", {tm, N(1)}, "number:-1",
         "layer_tilemap_set_colmask size mismatch, expecting 64 by 16 and received 32 by 16"},
        {"layer_tilemap_set_colmask", {tm, N(0)}, "number:0", ""},
        {"layer_tilemap_set_colmask", {tm}, "number:-1", "layer_tilemap_set_colmask() - wrong number of arguments"},
        // Tile elements: quoted count messages, defaults for another kind.
        {"layer_tile_x", {tm}, "number:-1", "\"layer_tile_x\"() - wrong number of arguments"},
        {"layer_tile_get_xscale", {tm}, "number:1", ""},
        {"layer_tile_get_blend", {tm}, "number:0", ""},
        {"layer_tile_get_region", {tm}, "number:-1", ""},
        {"layer_tile_exists", {tm}, "number:1", ""},
        {"layer_tile_exists", {S("tiles"), tm}, "number:0", ""},
        {"layer_tile_exists", {}, "number:0", "layer_tile_exists() - takes one or two parameters"},
        {"layer_tile_create", {S("none"), N(0), N(0), N(0), N(0), N(0), N(1), N(1)}, "number:-1",
         "layer_tile_create() - could not find specified layer in current room"},
    };
    for (const auto& row : rows) {
        std::string said;
        std::vector<RValue> args = row.args;
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Do(row.name, args, &said), row.result);
        // A given message only has to appear somewhere in what was said, but an empty one demands
        // silence, so an unexpected warning fails the row too.
        if (*row.said) EXPECT_NE(said.find(row.said), std::string::npos) << said;
        else EXPECT_EQ(said, "");
    }
}

TEST_F(TilemapBuiltinsTest, CreatingAndResizingKeepTheCellsTheyShare)
{
    CLayerTilemapElement* t = Map();
    // The cells hold 1 to 6, all different, so a cell that ends up in the wrong place shows.
    for (uint32_t i = 0; i < 6; ++i) t->cells[i] = i + 1;
    // 3 x 2 to 4 x 2: the rows keep their cells, the new column is empty.
    Do("tilemap_set_width", {tm, N(4)});
    t = Map();
    ASSERT_EQ(t->width, 4);
    // Widening moves the second row: its first cell, 4, goes from index 3 to index 4, and each row
    // gains a 0 at its end. A plain copy of the six old cells would put 4 in the new column.
    const uint32_t wide[8] = {1, 2, 3, 0, 4, 5, 6, 0};
    EXPECT_TRUE(std::equal(wide, wide + 8, t->cells));
    Do("tilemap_set_height", {tm, N(1)});
    EXPECT_EQ(t->height, 1);
    EXPECT_TRUE(std::equal(wide, wide + 4, t->cells));
    // Sizes below 2 become 1; the same size changes nothing.
    Do("tilemap_set_width", {tm, N(0)});
    EXPECT_EQ(t->width, 1);
    EXPECT_EQ(t->cells[0], 1u);
    // Comparing the pointer shows that setting the same width leaves the cell array itself in
    // place, not just equal contents.
    uint32_t* kept = t->cells;
    Do("tilemap_set_width", {tm, N(1)});
    EXPECT_EQ(t->cells, kept);
    std::string said;
    Do("tilemap_set_width", {tm}, &said);
    EXPECT_NE(said.find("tilemap_set_width() - wrong number of arguments"), std::string::npos);
    // Empty and negative grids have no cells; their cells are not reached.
    for (const auto& size : {std::pair<double, double>{0, 10}, {-3, 5}, {5, -1}}) {
        const RValue made = LayerCall("layer_tilemap_create", {S("tiles"), N(0), N(0), N(0), N(size.first), N(size.second)});
        auto* e = static_cast<CLayerTilemapElement*>(Layers_FindElement(&room, RValue_RefIndex(&made), nullptr));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->cells, nullptr);
        // A negative width reads back as 0, but 5 by -1 still reports a width of 5 although it has
        // no cells. The width alone therefore does not tell whether cells may be read.
        EXPECT_EQ(Do("tilemap_get_width", {made}), "number:" + std::to_string(std::max(0, int(size.first))));
        EXPECT_EQ(Do("tilemap_get", {made, N(0), N(0)}, &said), "number:-1");
        EXPECT_NE(said.find("tilemap_get() - tilemap element corrupted"), std::string::npos);
        EXPECT_EQ(Do("tilemap_set", {made, N(1), N(0), N(0)}, &said), "bool:0");
        EXPECT_NE(said.find("tilemap_set() - tilemap is 0 by 0, not setting anything"), std::string::npos);
    }
    // tilemap_clear writes every cell and answers -1.
    EXPECT_EQ(Do("tilemap_clear", {tm, N(3)}), "number:-1");
    EXPECT_EQ(Do("tilemap_get", {tm, N(0), N(0)}), "number:3");
}

TEST_F(TilemapBuiltinsTest, TileElementsKeepTheirFields)
{
    // The result text starts with "number:", seven characters, and the rest is the new element's
    // id. The arguments after the sprite are the region: left 16, top 32, width 8, height 4.
    const RValue tile = N(std::stod(Do("layer_tile_create", {S("tiles"), N(5), N(6), N(ownSprite), N(16), N(32), N(8), N(4)})
                                        .substr(7)));
    EXPECT_EQ(Do("layer_tile_get_blend", {tile}), "number:4294967295");
    EXPECT_EQ(Do("layer_tile_get_alpha", {tile}), "number:1");
    EXPECT_EQ(Do("layer_tile_get_visible", {tile}), "number:1");
    EXPECT_EQ(Do("layer_tile_get_x", {tile}), "number:5");
    EXPECT_EQ(Do("layer_tile_get_region", {tile}), "array:[ 16,32,8,4 ]");
    Do("layer_tile_visible", {tile, N(0)});
    EXPECT_EQ(Do("layer_tile_get_visible", {tile}), "number:0");
    // Visibility takes 0.25 as on, unlike the flip and mirror switches of tile values, where even
    // 0.5 is off.
    Do("layer_tile_visible", {tile, N(0.25)});
    EXPECT_EQ(Do("layer_tile_get_visible", {tile}), "number:1");
    Do("layer_tile_region", {tile, N(1), N(2), N(3), N(4)});
    Do("layer_tile_blend", {tile, N(-1)});
    EXPECT_EQ(Do("layer_tile_get_region", {tile}), "array:[ 1,2,3,4 ]");
    EXPECT_EQ(Do("layer_tile_get_blend", {tile}), "number:4294967295");
    EXPECT_EQ(Do("layer_tile_exists", {S("tiles"), tile}), "number:1");
    // Destroyed in the current room: queued, so setters pass it by while
    // the one-argument exists still finds it.
    Do("layer_tile_destroy", {tile});
    Do("layer_tile_x", {tile, N(99)});
    // The getter no longer reaches the queued element and answers its default 0, neither the old 5
    // nor the 99 just passed.
    EXPECT_EQ(Do("layer_tile_get_x", {tile}), "number:0");
    EXPECT_EQ(Do("layer_tile_exists", {tile}), "number:1");
    // This step carries out the queued removals; only after it does the one-argument exists stop
    // finding the id.
    Layers_DeferredStep();
    EXPECT_EQ(Do("layer_tile_exists", {tile}), "number:0");
}

} // namespace
} // namespace tilemap_builtins_test
