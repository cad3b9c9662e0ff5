// Room layers built from a writer-made ROOM chunk, read in place by the room
// reader: every file layer kind gives its records, packed cells unpack (both
// run kinds), a live copy owns its cells, and damaged layer bytes refuse the
// room naming ROOM and the offset.
#include "LayerFixture.h"
#include "Files/GameData/GameData.h"
#include "Files/GameData/WorldChunks.h"
#include "Files/Layers/LayerBuiltins.h"
#include "Files/IO/Buffer.h"
#include "Files/Script/Serialise.h"
#include "tests/support/FuzzSeeds.h"
#include "tests/support/GameWriterRooms.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <tuple>

namespace layer_build_test {
namespace {

struct BuildFixture : LayerFixture {
    std::vector<uint8_t> image;

    void TearDown() override
    {
        RoomTable_Free();
        GameFile_SetImage(nullptr, 0, false);
        GameFile_ClearError();
        LayerFixture::TearDown();
    }

    // Writes one room with these layers and runs the room reader over it.
    bool Load(const std::vector<WriterLayer>& layers)
    {
        CGameWriter writer;
        CWorldWriter world;
        WriterRoom r;
        r.name = "r_layers";
        r.layers = layers;
        world.rooms = {r};
        writer.header.roomOrder = {0};
        world.WriteTo(writer);
        image = writer.Build();
        GameFile_ClearError();
        GameFile_SetImage(image.data(), image.size(), false);
        for (size_t at = 8; at + 8 <= image.size();) {
            uint32_t length;
            std::memcpy(&length, &image[at + 4], 4);
            if (std::memcmp(&image[at], "ROOM", 4) == 0) return Rooms_LoadChunk(&image[at + 8], length, image.data(), image.size());
            at += 8 + length;
        }
        return false;
    }
    CRoom* Asset() { return RoomTable_Get(0); }
};

std::vector<WriterLayer> EveryKind();

WriterLayer Tiles(int32_t tileSet, int32_t w, int32_t h, std::vector<uint8_t> packed)
{
    WriterLayer l;
    l.name = "Tiles_1";
    l.id = 4;
    l.kind = 4;
    l.depth = 300;
    l.tileSet = tileSet;
    l.width = w;
    l.height = h;
    l.packedCells = std::move(packed);
    return l;
}

// A layer of every file kind: background, instances, assets of every
// record kind with effect parameters, two tile layers (one without a tile
// set), an effect layer.
std::vector<WriterLayer> EveryKind()
{
    WriterLayer bg;
    bg.name = "Background";
    bg.id = 1;
    bg.kind = 1;
    bg.depth = 400;
    bg.background.sprite = 3;
    bg.background.stretch = true;
    bg.background.colour = 0x80FF0000;
    WriterLayer inst;
    inst.name = "Instances";
    inst.id = 2;
    inst.kind = 2;
    inst.depth = 100;
    inst.instances = {100001, 100002};
    WriterLayer assets;
    assets.name = "Assets";
    assets.id = 3;
    assets.kind = 3;
    assets.depth = 200;
    assets.tiles = {WriterLegacyTile{}};
    assets.sprites = {WriterLayerSprite{"spr_a", 2, 10, 20, 1, 1, 0xFF00FF00, 1, 0, 1.5f, 0}};
    assets.sequences = {WriterLayerSequence{"Sequence", 0, 5, 6}};
    assets.particles = {WriterLayerParticles{"ps", 1, 0, 7, 8}};
    assets.texts = {WriterLayerText{"txt", "hello", 1, 2, 0}};
    assets.effect = "_filter_tint";
    assets.params = {{1, "g_TintCol", "#FF00FF00"}, {0, "g_Amount", "0.5"}, {2, "g_Tex", "noise.png"}, {2, "g_Name", "abc"}};
    WriterLayer fx;
    fx.name = "Effect";
    fx.id = 6;
    fx.kind = 6;
    fx.effect = "_filter_blur";
    fx.params = {{0, "g_Radius", "2"}};
    // Cells 7, 7, 7, then 1, 2: both run kinds.
    std::vector<uint8_t> packed = {0x82, 7, 0, 0, 0, 0x02, 1, 0, 0, 0, 2, 0, 0, 0, 0x80, 0, 0, 0, 0x10};
    return {bg, inst, assets, Tiles(0, 3, 2, packed), Tiles(-1, 2, 2, {}), fx};
}

// Every kind with layer ids of their own (a saved room refuses a second
// layer of one id): the tiles layer without a tile set, which shares id 4,
// is left out.
std::vector<WriterLayer> EveryKindUniqueIds()
{
    std::vector<WriterLayer> layers = EveryKind();
    layers.erase(layers.begin() + 4);
    return layers;
}

TEST_F(BuildFixture, EveryFileKindGivesItsRecords)
{
    ASSERT_TRUE(Load(EveryKind())) << GameFile_LastError();
    CRoom* room = Asset();
    RoomLayerState* s = Layers_OfRoom(room);
    ASSERT_EQ(s->count, 6);
    // By depth: effect (0), instances, assets, tiles, empty tiles, background.
    std::vector<int> ids;
    for (CLayer* l = s->first; l; l = l->next) ids.push_back(l->id);
    EXPECT_EQ(ids, (std::vector<int>{6, 2, 3, 4, 4, 1}));
    // Ids made at run time follow the highest file id.
    EXPECT_EQ(Layer_NextId(), 7);

    CLayer* b = RoomFindLayer(room, 1);
    ASSERT_EQ(b->elementCount, 1);
    auto* be = static_cast<CLayerBackgroundElement*>(b->head);
    EXPECT_EQ(be->settings->spriteIndex, 3);
    EXPECT_TRUE(be->settings->stretch);
    EXPECT_EQ(be->settings->colour, 0xFF0000u);
    EXPECT_NEAR(be->settings->alpha, 128 / 255.0, 1e-6);
    EXPECT_STREQ(be->name, "Background");

    CLayer* in = RoomFindLayer(room, 2);
    EXPECT_EQ(in->elementCount, 2);
    EXPECT_NE(s->instanceMap.Find(100001), nullptr);
    EXPECT_EQ(static_cast<CLayerInstanceElement*>(s->instanceMap.Find(100002))->instance, nullptr);

    CLayer* a = RoomFindLayer(room, 3);
    std::vector<uint32_t> kinds;
    for (CLayerElement* e = a->head; e; e = e->next) kinds.push_back(e->Kind());
    // Inserted in record order, each at the head: newest first.
    EXPECT_EQ(kinds, (std::vector<uint32_t>{9, 6, 8, 4, 7}));
    auto* text = static_cast<CLayerTextElement*>(a->head);
    EXPECT_STREQ(text->text, "hello");
    EXPECT_TRUE(Layers_InGameFile(text->text));
    auto* sprite = static_cast<CLayerSpriteElement*>(a->head->next->next->next);
    EXPECT_EQ(sprite->spriteIndex, 2);
    EXPECT_EQ(sprite->headPosition, 1.5f);
    EXPECT_EQ(sprite->colour, 0x00FF00u);
    EXPECT_STREQ(a->head->next->next->name, "Sequence");
    // Texture parameters are dropped; one entry per name; colours as floats.
    LayerEffectParams* p = a->effectParams;
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->effectName, "_filter_tint");
    EXPECT_TRUE(p->affectsSingleLayer);
    ASSERT_EQ(p->count, 3);
    EXPECT_STREQ(p->entries[0].name, "g_TintCol");
    ASSERT_EQ(p->entries[0].count, 4);
    const float* tint = static_cast<float*>(p->entries[0].values);
    EXPECT_EQ(std::vector<float>(tint, tint + 4), (std::vector<float>{0, 1, 0, 1}));
    EXPECT_EQ(static_cast<float*>(p->entries[1].values)[0], 0.5f);
    EXPECT_EQ(p->entries[2].type, 4);
    EXPECT_STREQ(static_cast<char**>(p->entries[2].values)[0], "abc");
    EXPECT_FALSE(RoomFindLayer(room, 6)->effectParams->affectsSingleLayer);

    // Tile set -1 makes no tilemap; the other one's cells stay packed in the
    // file until a live copy unpacks them.
    int tilemaps = 0;
    CLayerTilemapElement* tm = nullptr;
    for (CLayer* l = s->first; l; l = l->next)
        if (l->id == 4 && l->head) {
            ++tilemaps;
            tm = static_cast<CLayerTilemapElement*>(l->head);
        }
    ASSERT_EQ(tilemaps, 1);
    EXPECT_TRUE(Layers_InGameFile(tm->cells));
    CRoom live{};
    CopyRoomLayers(&live, room);
    CLayerTilemapElement* copy = nullptr;
    for (CLayer* l = live.layers->first; l; l = l->next)
        if (l->head && l->head->Kind() == LAYER_ELEMENT_TILEMAP) copy = static_cast<CLayerTilemapElement*>(l->head);
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(Layers_InGameFile(copy->cells));
    EXPECT_EQ(std::vector<uint32_t>(copy->cells, copy->cells + 6), (std::vector<uint32_t>{7, 7, 7, 1, 2, 0x10000000}));
    EXPECT_EQ(copy->id, tm->id);   // a copy shares the asset's element ids
    // The copy keeps the file order of the asset's elements.
    CLayer* copiedAssets = RoomFindLayer(&live, 3);
    std::vector<uint32_t> copiedKinds;
    for (CLayerElement* e = copiedAssets->head; e; e = e->next) copiedKinds.push_back(e->Kind());
    EXPECT_EQ(copiedKinds, (std::vector<uint32_t>{7, 4, 8, 6, 9}));
    Layers_ClearLayers(&live);
    delete live.layers;
}

TEST_F(BuildFixture, UnpackingIsBoundedByItsInput)
{
    const std::vector<uint8_t> packed = WriterLayers_Pack({5, 5, 5, 5, 1, 2, 3, 9, 9});
    uint32_t cells[9] = {};
    EXPECT_TRUE(Tilemap_UnpackCells(packed.data(), packed.size(), cells, 9));
    EXPECT_EQ(std::vector<uint32_t>(cells, cells + 9), (std::vector<uint32_t>{5, 5, 5, 5, 1, 2, 3, 9, 9}));
    // A stream cut short leaves the rest empty; a zero run and a run past
    // the count write nothing beyond it.
    uint32_t few[4] = {1, 1, 1, 1};
    const uint8_t cut[] = {0x83, 4, 0, 0};
    EXPECT_FALSE(Tilemap_UnpackCells(cut, sizeof cut, few, 4));
    EXPECT_EQ(std::vector<uint32_t>(few, few + 4), (std::vector<uint32_t>{0, 0, 0, 0}));
    const uint8_t zero[] = {0x00, 0x00, 0x81, 3, 0, 0, 0};
    uint32_t two[3] = {};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Tilemap_UnpackCells(zero, sizeof zero, two, 1));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("size mismatch got 2 expected 1 - sz=-1"), std::string::npos);
    EXPECT_EQ(two[0], 3u);
    EXPECT_EQ(two[1], 0u);
}

// Cell built-ins aimed at a room asset through the target room unpack the
// tilemap's cells into its own buffer first: the asset shows the change, the
// game file's bytes stay as they were.
TEST_F(BuildFixture, CellBuiltinsThroughTheTargetRoomLeaveTheFileAlone)
{
    ASSERT_TRUE(Load({Tiles(0, 3, 2, WriterLayers_Pack({7, 7, 7, 1, 2, 3}))})) << GameFile_LastError();
    const std::vector<uint8_t> before = image;
    CLayer* layer = RoomFindLayer(Asset(), 4);
    ASSERT_NE(layer, nullptr);
    ASSERT_NE(layer->head, nullptr);
    const RValue tm = RValue_Number(layer->head->id);
    auto* t = static_cast<CLayerTilemapElement*>(layer->head);
    ASSERT_TRUE(Layers_InGameFile(t->cells));
    Function_ClearAll();
    Layer_InitFunctions();
    LayerCall("layer_set_target_room", {RValue_Number(0)});
    const RValue set = LayerCall("tilemap_set", {tm, RValue_Number(5), RValue_Number(1), RValue_Number(0)});
    EXPECT_EQ(set.real, 1);
    EXPECT_FALSE(Layers_InGameFile(t->cells));
    EXPECT_EQ(std::vector<uint32_t>(t->cells, t->cells + 6), (std::vector<uint32_t>{7, 5, 7, 1, 2, 3}));
    LayerCall("tilemap_set_width", {tm, RValue_Number(2)});
    LayerCall("tilemap_clear", {tm, RValue_Number(4)});
    EXPECT_EQ(LayerCall("tilemap_get", {tm, RValue_Number(1), RValue_Number(1)}).real, 4);
    EXPECT_EQ(image, before);
    LayerCall("layer_reset_target_room", {});
    Function_ClearAll();
}

TEST_F(BuildFixture, DamagedLayerBytesRefuseTheRoom)
{
    auto raw = [](std::initializer_list<uint32_t> words) {
        std::vector<uint8_t> out;
        for (uint32_t w : words)
            for (int b = 0; b < 4; ++b) out.push_back(uint8_t(w >> (8 * b)));
        return out;
    };
    auto layer = [&](int kind, std::vector<uint8_t> data) {
        WriterLayer l;
        l.name = "bad";
        l.kind = kind;
        l.rawData = std::move(data);
        return l;
    };
    struct Case { const char* what; WriterLayer layer; const char* message; };
    // A million cells: whatever bytes follow in the file run out first.
    std::vector<uint8_t> shortRun = raw({0, 1000, 1000});
    std::vector<uint8_t> overshoot = raw({0, 2, 1});
    for (uint8_t v : {0x84, 1, 0, 0, 0}) overshoot.push_back(v);
    const std::vector<Case> cases = {
        {"instance count past the file", layer(2, raw({0x10000000})), "instance list of 268435456 ids does not fit"},
        {"asset list offset past the file", layer(3, raw({0x7FFFFFF0, 0, 0, 0, 0})), "legacy tile list lies outside the file"},
        {"negative tilemap width", layer(4, raw({0, uint32_t(-3), 2})), "tilemap of -3 x 2 cells is out of range"},
        {"huge tilemap", layer(4, raw({0, 100000, 100000})), "tilemap of 100000 x 100000 cells is out of range"},
        {"short run", layer(4, shortRun), "tilemap cells end after"},
        {"overshooting run", layer(4, overshoot), "tilemap runs make 5 cells for 2"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Load({c.layer})) << c.what;
        const std::string error = GameFile_LastError();
        EXPECT_NE(error.find("Error: ROOM chunk at offset 0x"), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        RoomTable_Free();
    }
}

// The game-file fuzz target's seed with room layers of every kind; written
// where VANTOR_SEED_DIR names (regenerating the corpus).
TEST_F(BuildFixture, SeedGameWithLayersLoads)
{
    ASSERT_TRUE(Load(EveryKind())) << GameFile_LastError();
    if (const char* dir = std::getenv("VANTOR_SEED_DIR")) {
        std::ofstream out(std::string(dir) + "/layers_v17.win", std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    }
    EXPECT_EQ(Layers_OfRoom(Asset())->count, 6);
}

// Seeds of the two layer fuzz targets, from the writer's rooms: for
// fuzz/room_layers the game image whose first four bytes are the room's
// layer list offset (as the room reader hands it on), whole and cut short;
// for fuzz/layer_save the layer section a live copy of the room writes.
TEST_F(BuildFixture, LayerFuzzSeedsMatchTheWriters)
{
    // A 12 x 9 map of mirrored, flipped and turned cells beside every kind.
    std::vector<uint32_t> cells;
    for (uint32_t i = 0; i < 108; ++i) cells.push_back(i % 5 == 0 ? 0 : (i % 7) | (i % 3) << 28);
    std::vector<WriterLayer> layers = EveryKindUniqueIds();
    layers.push_back(WriterLayers_Tilemap("Map", 9, 0, 12, 9, cells));
    ASSERT_TRUE(Load(layers)) << GameFile_LastError();
    // The room entry's layer list offset (entry byte 92).
    uint64_t list = 0;
    for (size_t at = 8; at + 8 <= image.size();) {
        uint32_t length, entry;
        std::memcpy(&length, &image[at + 4], 4);
        if (std::memcmp(&image[at], "ROOM", 4) == 0) {
            std::memcpy(&entry, &image[at + 12], 4);
            uint32_t offset;
            std::memcpy(&offset, &image[entry + 92], 4);
            list = offset;
            break;
        }
        at += 8 + length;
    }
    ASSERT_NE(list, 0u);
    std::vector<uint8_t> whole = image;
    std::memcpy(whole.data(), &list, 4);
    std::vector<uint8_t> cut(whole.begin(), whole.end() - long(whole.size() - list) / 2);
    CRoom* live = CRoom_New();
    CopyRoomLayers(live, Asset());
    CBuffer section(64, BUFFER_KIND_GROW, 1);
    Layers_WriteState(live, &section);
    CRoom_Delete(live);
    FuzzSeeds_CheckOrWrite("room_layers", {{"every_kind", whole}, {"cut_short", cut}});
    FuzzSeeds_CheckOrWrite("layer_save", {{"every_kind", std::vector<uint8_t>(section.Data(), section.Data() + section.Used())}});
}

// A live room's layer section through a buffer, read back into a room that
// is not current: tilemap cells and name, tile fields and sprite fields come
// back (the sprite at image 0), sequence, particle and text elements do not,
// and nothing is instantiated.
TEST_F(BuildFixture, TheSavedLayerSectionRoundTripsCellsAndTiles)
{
    std::vector<uint32_t> cells;
    for (uint32_t i = 0; i < 12; ++i) cells.push_back(i | (i % 3) << 28);
    std::vector<WriterLayer> layers = EveryKindUniqueIds();
    layers.push_back(WriterLayers_Tilemap("Map", 9, 0, 4, 3, cells));
    ASSERT_TRUE(Load(layers)) << GameFile_LastError();
    CRoom* live = CRoom_New();
    CopyRoomLayers(live, Asset());
    CBuffer buffer(64, BUFFER_KIND_GROW, 1);
    Layers_WriteState(live, &buffer);
    buffer.Seek(BUFFER_SEEK_START, 0);
    CRoom* read = CRoom_New();
    SaveReader in(&buffer);
    ASSERT_TRUE(Layers_ReadState(read, in));
    EXPECT_EQ(buffer.BytesLeft(), 0);
    auto only = [](CLayer* l, uint32_t kind) {
        CLayerElement* found = nullptr;
        for (CLayerElement* e = l ? l->head : nullptr; e; e = e->next) {
            EXPECT_FALSE(e->instantiated) << "kind " << e->Kind();
            if (e->Kind() == kind) found = e;
        }
        return found;
    };
    auto* map = static_cast<CLayerTilemapElement*>(only(RoomFindLayer(read, 9), LAYER_ELEMENT_TILEMAP));
    ASSERT_NE(map, nullptr);
    EXPECT_STREQ(map->name, "Map");
    ASSERT_EQ(map->width * map->height, 12);
    EXPECT_EQ(std::vector<uint32_t>(map->cells, map->cells + 12), cells);
    CLayer* assets = RoomFindLayer(read, 3);
    ASSERT_NE(assets, nullptr);
    EXPECT_EQ(assets->elementCount, 2);   // the tile and the sprite
    auto* tile = static_cast<CLayerTileElement*>(only(assets, LAYER_ELEMENT_TILE));
    auto* liveTile = static_cast<CLayerTileElement*>(only(RoomFindLayer(live, 3), LAYER_ELEMENT_TILE));
    ASSERT_TRUE(tile && liveTile);
    EXPECT_EQ(std::make_tuple(tile->tileVisible, tile->spriteIndex, tile->x, tile->y, tile->width, tile->height, tile->colour,
                              tile->alpha, tile->sourceLeft, tile->sourceTop),
              std::make_tuple(liveTile->tileVisible, liveTile->spriteIndex, liveTile->x, liveTile->y, liveTile->width,
                              liveTile->height, liveTile->colour, liveTile->alpha, liveTile->sourceLeft, liveTile->sourceTop));
    auto* sprite = static_cast<CLayerSpriteElement*>(only(assets, LAYER_ELEMENT_SPRITE));
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->spriteIndex, 2);
    EXPECT_EQ(sprite->colour, 0x00FF00u);
    EXPECT_EQ(sprite->imageIndex, 0.0f);
    EXPECT_EQ(static_cast<CLayerSpriteElement*>(only(RoomFindLayer(live, 3), LAYER_ELEMENT_SPRITE))->imageIndex, 1.5f);
    CRoom_Delete(read);
    CRoom_Delete(live);
    Layers_FreeCarryOver();
}

} // namespace
} // namespace layer_build_test
