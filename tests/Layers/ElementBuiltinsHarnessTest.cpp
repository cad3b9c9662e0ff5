// Every element built-in of every family, as the function table holds it,
// against the ids it must refuse: an absent id, an element of another kind
// and an element of its own kind queued for removal. Whatever the call,
// every element record (and a background's settings) stays as it was, byte
// for byte; a getter gives one default for all three ids; and a call with one
// argument fewer than the built-in takes raises its count message without
// reading past what it was given.
#include "LayerFixture.h"
#include "Files/Layers/LayerBuiltins.h"
#include "tests/support/ValueText.h"
#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace element_builtins_harness_test {
namespace {

struct Family {
    const char* prefix;
    uint32_t kind;
};
const Family kFamilies[] = {
    {"layer_background_", LAYER_ELEMENT_BACKGROUND}, {"layer_sprite_", LAYER_ELEMENT_SPRITE},
    {"layer_tilemap_", LAYER_ELEMENT_TILEMAP},       {"layer_particle_", LAYER_ELEMENT_PARTICLES},
    {"layer_tile_", LAYER_ELEMENT_TILE},             {"layer_sequence_", LAYER_ELEMENT_SEQUENCE},
    {"layer_text_", LAYER_ELEMENT_TEXT},
};

// Built-ins of a family that name a layer, not an element.
bool NamesALayer(const std::string& name)
{
    for (const char* suffix : {"_get_id", "_exists", "_create", "_destroy"})
        if (name.size() > std::strlen(suffix) && name.compare(name.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
            return true;
    return false;
}

size_t RecordSize(uint32_t kind)
{
    switch (kind) {
    case LAYER_ELEMENT_BACKGROUND: return sizeof(CLayerBackgroundElement);
    case LAYER_ELEMENT_SPRITE: return sizeof(CLayerSpriteElement);
    case LAYER_ELEMENT_TILEMAP: return sizeof(CLayerTilemapElement);
    case LAYER_ELEMENT_PARTICLES: return sizeof(CLayerParticleElement);
    case LAYER_ELEMENT_TILE: return sizeof(CLayerTileElement);
    case LAYER_ELEMENT_SEQUENCE: return sizeof(CLayerSequenceElement);
    case LAYER_ELEMENT_TEXT: return sizeof(CLayerTextElement);
    default: return sizeof(CLayerElement);
    }
}

struct ElementBuiltinsHarnessTest : LayerFixture {
    CLayer* layer = nullptr;
    std::map<uint32_t, CLayerElement*> live, queued;   // one of each kind
    bool showDialogs = true;

    CLayerElement* Make(uint32_t kind)
    {
        CLayerElement* e = ElementPool_Take(kind);
        if (kind == LAYER_ELEMENT_BACKGROUND) {
            auto* b = static_cast<CLayerBackgroundElement*>(e);
            b->settings = new BackgroundSettings();
            b->settings->colour = 0xFFFFFFFF;
        }
        Layers_AddElement(&room, layer, e, false);
        return e;
    }

    void SetUp() override
    {
        LayerFixture::SetUp();
        // The raised texts are read from the output; no dialog waits on each.
        showDialogs = g_Errors.showDialogs;
        g_Errors.showDialogs = false;
        Function_ClearAll();
        Layer_InitFunctions();
        layer = Layer_Create(&room, 0, "assets", LAYER_TYPE_ROOM);
        for (const Family& f : kFamilies) {
            live[f.kind] = Make(f.kind);
            queued[f.kind] = Make(f.kind);
            Layer_QueueRemoval(queued[f.kind]);
        }
    }
    void TearDown() override
    {
        Function_ClearAll();
        g_Errors.showDialogs = showDialogs;
        LayerFixture::TearDown();
    }

    // Every record's bytes, and a background's settings.
    std::vector<uint8_t> Snapshot()
    {
        std::vector<uint8_t> bytes;
        for (auto* table : {&live, &queued})
            for (auto& [kind, e] : *table) {
                const auto* p = reinterpret_cast<const uint8_t*>(e);
                bytes.insert(bytes.end(), p, p + RecordSize(kind));
                if (kind == LAYER_ELEMENT_BACKGROUND) {
                    const auto* s = reinterpret_cast<const uint8_t*>(static_cast<CLayerBackgroundElement*>(e)->settings);
                    bytes.insert(bytes.end(), s, s + sizeof(BackgroundSettings));
                }
            }
        return bytes;
    }

    // Calls a built-in with the element id first and 7 for every other
    // argument: its result as text and what it raised or wrote.
    std::pair<std::string, std::string> Call(const BuiltinFunction& f, int32_t id, int argc)
    {
        std::vector<RValue> args(size_t(std::max(argc, 0)), RValue_Number(7));
        if (argc > 0) args[0] = RValue_Number(id);
        RValue result = RValue_Undefined();
        const std::string said = RaisedBy([&] { result = LayerCall(f.name, args); });
        std::string text = ValueText_WithKind(result);
        ValueRelease(&result);
        return {text, said};
    }
};

TEST_F(ElementBuiltinsHarnessTest, RefusedIdsChangeNothingAndGettersAgreeOnTheirDefault)
{
    const std::vector<uint8_t> before = Snapshot();
    int checked = 0;
    for (const Family& family : kFamilies) {
        const int32_t absent = 999999;
        const int32_t otherKind = live[family.kind == LAYER_ELEMENT_TILE ? LAYER_ELEMENT_SPRITE : LAYER_ELEMENT_TILE]->id;
        const int32_t pending = queued[family.kind]->id;
        for (int32_t i = 0; i < g_FunctionCount; ++i) {
            const BuiltinFunction& f = g_Functions[i];
            if (!f.name || std::strncmp(f.name, family.prefix, std::strlen(family.prefix)) != 0 || NamesALayer(f.name) || f.argc < 1)
                continue;
            // layer_tile_* is not a prefix of another family's names, but
            // layer_tilemap_* starts with layer_tile: keep each to its own.
            if (family.kind == LAYER_ELEMENT_TILE && std::strncmp(f.name, "layer_tilemap_", 14) == 0) continue;
            SCOPED_TRACE(f.name);
            const auto a = Call(f, absent, f.argc), o = Call(f, otherKind, f.argc), q = Call(f, pending, f.argc);
            EXPECT_EQ(a.first, o.first) << "another kind's id";
            EXPECT_EQ(a.first, q.first) << "a queued id";
            for (const auto* r : {&a, &o, &q}) EXPECT_EQ(r->second.find("wrong number of arguments"), std::string::npos) << r->second;
            EXPECT_EQ(Snapshot(), before);
            ++checked;
        }
    }
    // Every family was found in the table.
    EXPECT_GT(checked, int(std::size(kFamilies)));
}

TEST_F(ElementBuiltinsHarnessTest, OneArgumentTooFewRaisesTheCountMessageForEveryElementBuiltin)
{
    const std::vector<uint8_t> before = Snapshot();
    for (const Family& family : kFamilies) {
        for (int32_t i = 0; i < g_FunctionCount; ++i) {
            const BuiltinFunction& f = g_Functions[i];
            if (!f.name || std::strncmp(f.name, family.prefix, std::strlen(family.prefix)) != 0 || f.argc < 1) continue;
            if (family.kind == LAYER_ELEMENT_TILE && std::strncmp(f.name, "layer_tilemap_", 14) == 0) continue;
            // Registered with two, it takes one (the tile alone) as well.
            if (std::strcmp(f.name, "layer_tile_exists") == 0) continue;
            SCOPED_TRACE(f.name);
            // The live element of the family's own kind: a handler that
            // skipped its count test would reach the arguments it lacks.
            const auto r = Call(f, live[family.kind]->id, f.argc - 1);
            EXPECT_NE(r.second.find("wrong number of arguments"), std::string::npos) << r.second;
            EXPECT_EQ(Snapshot(), before);
        }
    }
}

// The defaults that differ from the family rule's -1 for an element of
// another kind.
TEST_F(ElementBuiltinsHarnessTest, GettersGiveTheirOwnDefaultsForAnotherKind)
{
    const int32_t background = live[LAYER_ELEMENT_BACKGROUND]->id, sprite = live[LAYER_ELEMENT_SPRITE]->id;
    const struct {
        const char* name;
        int32_t id;
        const char* expected;
    } rows[] = {
        {"layer_sprite_get_xscale", background, "number:1"},
        {"layer_sprite_get_sprite", background, "number:-1"},
        {"layer_tile_get_blend", sprite, "number:0"},
        {"layer_text_get_blend", sprite, "number:16777215"},
        {"layer_sequence_get_headdir", sprite, "number:1"},
    };
    for (const auto& row : rows) {
        int index = -1;
        ASSERT_TRUE(Function_FindIndex(row.name, &index)) << row.name;
        EXPECT_EQ(Call(g_Functions[index], row.id, g_Functions[index].argc).first, row.expected) << row.name;
    }
}

} // namespace
} // namespace element_builtins_harness_test
