// Particle systems on the layers of fixture rooms: the hand-over at a room
// change (a persistent system to a new layer of its old layer's name, or
// to a dynamic layer at its depth; a destroyed system's element kept by the
// room with no system; handle-list systems remembering their layer after
// an earlier one went), a clear that replaces the element, and the legacy
// effects of layers and depths beside effect_clear, rain and snow; the
// system built-ins placing systems and refusing unknown layers and assets.
#include "Files/Particles/Particles.h"
#include "tests/Layers/LayerFixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace particle_layer_room_test {
namespace {

struct ParticleLayerRoom : LayerFixture {
    void SetUp() override
    {
        LayerFixture::SetUp();
        Particles_Module().init(RuntimeSettings{.headless = true});
        Function_ClearAll();
        Particle_InitFunctions();
        room.width = 400;
        room.height = 300;
    }
    void TearDown() override
    {
        ParticleSystems_DestroyAll();
        Particles_Module().shutdown();
        Function_ClearAll();
        LayerFixture::TearDown();
    }
    // The layer holding a system's element in the current room, or null.
    static CLayer* LayerOf(int32_t handle)
    {
        const ParticleSystem* s = ParticleSystem_Get(handle);
        CLayer* layer = nullptr;
        if (!s || s->elementId == -1 || !Layers_FindElement(Room_Current, s->elementId, &layer)) return nullptr;
        return layer;
    }
    // A system on the layer with that id (-1: the dynamic layer at depth 0).
    static int32_t OnLayer(int32_t layerId, bool persistent, int32_t handle = -1)
    {
        CLayerParticleElement* e = ParticleElement_CreateOnLayer(layerId);
        return e ? ParticleSystem_Create(layerId, persistent, e, handle) : -1;
    }
    // The particle elements of a layer, head first.
    static std::vector<CLayerParticleElement*> ParticleElements(const CLayer* layer)
    {
        std::vector<CLayerParticleElement*> out;
        for (CLayerElement* e = layer ? layer->head : nullptr; e; e = e->next)
            if (e->Kind() == LAYER_ELEMENT_PARTICLES) out.push_back(static_cast<CLayerParticleElement*>(e));
        return out;
    }
};

TEST_F(ParticleLayerRoom, RoomChangeCarriesPersistentSystemsAndDropsTheOthers)
{
    CLayer* effects = Layer_Create(&room, 100, "Effects", LAYER_TYPE_ROOM);
    CLayer* designed = Layer_Create(&room, 200, "Designed", LAYER_TYPE_ROOM);
    ASSERT_TRUE(effects && designed);
    const int32_t a = OnLayer(effects->id, true);
    const int32_t dyn = OnLayer(-1, true);
    ParticleSystem_SetDepth(dyn, 300);
    ParticleSystems_ApplyDepthChanges();
    ASSERT_NE(LayerOf(dyn), nullptr);
    EXPECT_TRUE(LayerOf(dyn)->dynamic);
    // Two systems of the handle list: the first is destroyed at room end,
    // the second moves down one place and must still find its layer name.
    const int32_t gone = OnLayer(designed->id, false, 0x800010);
    const int32_t listed = OnLayer(effects->id, true, 0x800020);
    ASSERT_EQ(std::vector<int32_t>({gone, listed}), std::vector<int32_t>({0x800010, 0x800020}));
    const int32_t goneElement = ParticleSystem_Get(gone)->elementId;
    const int32_t type = ParticleType_Create();
    ParticleSystem_CreateParticlesColour(a, 5, 5, type, 0xFF, 3);

    ParticleSystems_DetachFromRoom();
    EXPECT_EQ(ParticleSystem_Get(gone), nullptr);
    CLayer* keptOn = nullptr;
    CLayerElement* kept = Layers_FindElement(&room, goneElement, &keptOn);
    ASSERT_NE(kept, nullptr) << "the room keeps its own element";
    EXPECT_EQ(keptOn, designed);
    EXPECT_EQ(static_cast<CLayerParticleElement*>(kept)->systemHandle, -1);
    for (int32_t h : {a, dyn, listed}) EXPECT_EQ(ParticleSystem_Get(h)->elementId, -1) << h;
    EXPECT_TRUE(ParticleElements(effects).empty());
    EXPECT_EQ(Layers_FindLayerAtDepth(&room, 300, true), nullptr) << "the emptied dynamic layer goes";

    // The next room has no layer of that name.
    CRoom next{};
    next.width = 400;
    next.height = 300;
    Room_Current = &next;
    CLayer* other = Layer_Create(&next, 50, "Other", LAYER_TYPE_ROOM);
    ASSERT_NE(other, nullptr);
    ParticleSystems_AttachToRoom();
    CLayer* made = LayerOf(a);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->name, "Effects");
    EXPECT_EQ(made->depth, 100);
    EXPECT_FALSE(made->dynamic);
    EXPECT_EQ(LayerOf(listed), made) << "the handle-list system finds the same name";
    ASSERT_NE(LayerOf(dyn), nullptr);
    EXPECT_TRUE(LayerOf(dyn)->dynamic);
    EXPECT_EQ(LayerOf(dyn)->depth, 300);
    EXPECT_EQ(ParticleSystem_CountParticles(a), 3) << "the particles come along";

    ParticleSystems_DestroyAll();
    Layers_ClearLayers(&next);
    delete next.layers;
    next.layers = nullptr;
    Room_Current = &room;
}

TEST_F(ParticleLayerRoom, ClearWithReplacementMovesTheElementToDepthZero)
{
    CLayer* deep = Layer_Create(&room, 100, "Deep", LAYER_TYPE_ROOM);
    CLayer* zero = Layer_Create(&room, 0, "Zero", LAYER_TYPE_ROOM);
    const int32_t onDeep = OnLayer(deep->id, true), onZero = OnLayer(zero->id, true);
    const int32_t zeroElement = ParticleSystem_Get(onZero)->elementId;
    ParticleSystem_Get(onDeep)->depth = 100;
    ParticleSystem_Get(onDeep)->angle = 45;
    ParticleSystem_Clear(onDeep, true);
    ParticleSystem_Clear(onZero, true);
    ASSERT_NE(LayerOf(onDeep), nullptr);
    EXPECT_TRUE(LayerOf(onDeep)->dynamic);
    EXPECT_EQ(LayerOf(onDeep)->depth, 0);
    EXPECT_TRUE(ParticleElements(deep).empty());
    EXPECT_EQ(ParticleSystem_Get(onDeep)->depth, 0);
    EXPECT_EQ(ParticleSystem_Get(onDeep)->angle, 0);
    EXPECT_EQ(LayerOf(onZero), zero) << "a layer at depth 0 keeps it";
    EXPECT_EQ(ParticleSystem_Get(onZero)->elementId, zeroElement);
}

TEST_F(ParticleLayerRoom, LayerEffectsShareASystemAndOutliveEffectClear)
{
    CLayer* effects = Layer_Create(&room, 100, "Effects", LAYER_TYPE_ROOM);
    auto effect = [](const char* name, std::vector<RValue> lead, double kind, double size) {
        lead.insert(lead.end(), {RValue_Number(kind), RValue_Number(50), RValue_Number(60), RValue_Number(size), RValue_Number(255)});
        RValue r = LayerCall(name, lead);
        ValueFree(&r);
    };
    // The first effect makes the below and the above system (0 and 1).
    effect("effect_create_below", {}, 1, 1);
    // Rain and snow fall over the room: 9 drops and 7 flakes when large.
    effect("effect_create_above", {}, 10, 2);
    effect("effect_create_above", {}, 11, 2);
    RValue name = RValue_Undefined();
    RValue_SetString(&name, "effects");   // found ignoring case
    effect("effect_create_layer", {name}, 1, 1);
    ValueFree(&name);
    effect("effect_create_layer", {RValue_Number(effects->id)}, 6, 1);
    effect("effect_create_depth", {RValue_Number(250)}, 1, 1);
    const std::vector<CLayerParticleElement*> onLayer = ParticleElements(effects);
    ASSERT_EQ(onLayer.size(), 1u) << "two effects on one layer share its system";
    const int32_t layerSystem = onLayer[0]->systemHandle;
    EXPECT_EQ(ParticleSystem_CountParticles(layerSystem), 2);
    const std::vector<CLayerParticleElement*> atDepth = ParticleElements(Layers_FindLayerAtDepth(&room, 250, true));
    ASSERT_EQ(atDepth.size(), 1u);
    EXPECT_EQ(ParticleSystem_CountParticles(atDepth[0]->systemHandle), 1);
    EXPECT_EQ(ParticleSystem_CountParticles(0), 1);
    EXPECT_EQ(ParticleSystem_CountParticles(1), 16);
    const ParticleEmitter* above = ParticleSystem_Get(1)->emitters[0];
    for (int i = 0; i < above->count; ++i) {
        const Particle& p = above->particles[size_t(i)];
        EXPECT_GE(p.x, i < 9 ? 0 : -60) << i;
        EXPECT_LT(p.x, 400 * 1.2 - (i < 9 ? 0 : 60)) << i;
        EXPECT_GE(p.y, -30) << i;
        EXPECT_LT(p.y, -10) << i;
    }

    RValue r = LayerCall("effect_clear", {});
    ValueFree(&r);
    EXPECT_EQ(ParticleSystem_CountParticles(0) + ParticleSystem_CountParticles(1), 0);
    EXPECT_EQ(ParticleSystem_CountParticles(layerSystem), 2) << "effect_clear leaves layer effects";
    EXPECT_EQ(ParticleSystem_CountParticles(atDepth[0]->systemHandle), 1);
}

TEST_F(ParticleLayerRoom, SystemBuiltinsPlaceTheirSystems)
{
    CLayer* zero = Layer_Create(&room, 0, "Designed", LAYER_TYPE_ROOM);
    CLayer* effects = Layer_Create(&room, 100, "effects", LAYER_TYPE_ROOM);
    auto text = [](const char* t) {
        RValue v = RValue_Undefined();
        RValue_SetString(&v, t);
        return v;
    };
    // Without arguments: the dynamic layer at depth 0, made beside the
    // room's own layer of that depth; its id comes back as a number.
    RValue ps = LayerCall("part_system_create", {});
    const int32_t h = RValue_RefIndex(&ps);
    ASSERT_NE(LayerOf(h), nullptr);
    EXPECT_TRUE(LayerOf(h)->dynamic);
    EXPECT_NE(LayerOf(h), zero);
    EXPECT_EQ(LayerOf(h)->depth, 0);
    RValue layerId = LayerCall("part_system_get_layer", {ps});
    EXPECT_EQ(layerId.Kind(), VALUE_NUMBER);
    EXPECT_EQ(layerId.real, LayerOf(h)->id);
    // A layer name found ignoring case.
    RValue name = text("Effects");
    RValue onEffects = LayerCall("part_system_create_layer", {name});
    EXPECT_EQ(LayerOf(RValue_RefIndex(&onEffects)), effects);
    EXPECT_TRUE(ParticleSystem_Get(RValue_RefIndex(&onEffects))->destroyAtRoomEnd) << "not persistent unless asked";

    ParticleSystemAsset* asset = ParticleSystemAsset_Create();
    const int32_t deleted = asset->index;
    ParticleSystemAsset_Delete(deleted);
    RValue missing = text("nope");
    struct Case {
        std::vector<RValue> args;
        std::string error;
    } cases[] = {
        {{missing}, "part_system_create_layer invalid argument 1 layer name (nope) does not exist"},
        {{name, RValue_Bool(true), RValue_Ref(REFTAG_PARTICLE_SYSTEM_RESOURCE, deleted)},
         "part_system_create_layer argument 3 invalid reference to (particle_system_resource) - requested " + std::to_string(deleted)},
        {{RValue_Number(effects->id + 1000)}, "part_system_create_layer invalid argument 1 layer ID (" + std::to_string(effects->id + 1000) +
                                                  ") does not exist"},
    };
    const int32_t systemsBefore = ParticleSystems_IndexTableLength();
    for (Case& c : cases) {
        const std::string error = RaisedBy([&] {
            RValue r = LayerCall("part_system_create_layer", c.args);
            ValueFree(&r);
        });
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    EXPECT_EQ(ParticleSystems_IndexTableLength(), systemsBefore) << "a refused call makes no system";
    ValueFree(&name);
    ValueFree(&missing);
}

} // namespace
} // namespace particle_layer_room_test
