// One rollback frame of a room of 1,000 managed instances, each with eight
// variables (four numbers, a text, a struct held by two of them and a
// 4-element array): the session's saved-state ring saves the frame (the
// state writer and the Fletcher-32 checksum) and loads it back (the restore
// in place), as a rollback does every frame it goes back. The peer in the
// same run is what a game would otherwise use to go back a frame: the saved
// game written into a buffer and loaded from it (SavedGame_Save, then
// SavedGame_QueueLoadBuffer and SavedGame_PerformQueuedLoad). The floor is a
// memcpy of the same state bytes there and back. The game is written by the
// test writer and started in this process as the program starts it (no
// window, no audio); its instances get their variables from their own
// Create event.
#include "Files/Host/Main/SavedGame.h"
#include "Files/IO/Buffer.h"
#include "Files/Script/GC.h"
#include "Files/World/Instance.h"
#include "Files/World/Room.h"
#include "bench/RatioReporter.h"
#include "multiplayer/RollbackGame.h"
#include "multiplayer/lib/sync.h"
#include "tests/support/Assembler.h"
#include "tests/support/GameWriterAssembly.h"
#include "tests/support/GameWriterRooms.h"
#include "tests/support/KvlText.h"
#include "tests/support/SavedGameInProcess.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kInstances = 1000;

int AddCode(CGameWriter& writer, const std::string& source, bool asScripts)
{
    AssemblerOptions options = GameWriter_AssemblerOptions();
    const AssembledModule module = Assembler_Assemble(source.c_str(), &options);
    if (!module.ok) {
        std::fprintf(stderr, "%s\n", module.error.c_str());
        std::abort();
    }
    return GameWriter_AddModule(writer, module, asScripts);
}

std::string Op(const std::string& op, const std::string& operand = "") { return KvlText_Op(op, operand); }

std::vector<uint8_t> RoomImage()
{
    CGameWriter writer;
    // Scripts: 0 the initialiser, 1 the constructor Held (v).
    writer.AddGlobalInit(AddCode(writer, ".code kvl_Script_init\n" + Op("exit.i") + KvlText_HeldConstructor(), true));
    const std::string create = ".code enemy_create\n" + KvlText_SetInt("self.$hp$", 10) +
                               KvlText_SetInt("self.$pace$", 3) + KvlText_SetInt("self.$armour$", 2) +
                               KvlText_SetInt("self.$kills$", 0) +
                               KvlText_PushText("enemy") + Op("pop.v.v", "self.$name$") +
                               KvlText_New(100001, KvlText_PushInt(5)) + Op("pop.v.v", "self.$target$") +
                               Op("push.v", "self.$target$") + Op("pop.v.v", "self.$last_target$") +
                               KvlText_Call("array_create", {KvlText_PushInt(4), KvlText_PushInt(1)}) +
                               Op("pop.v.v", "self.$path$") + Op("exit.i");
    const int code = AddCode(writer, create, false);
    CWorldWriter world;
    WriterObject enemy;
    enemy.name = "o_enemy";
    enemy.managed = true;
    enemy.events = {{EVENT_CREATE, 0, code}};
    world.objects = {enemy};
    WriterRoom room;
    room.name = "r_room";
    room.width = 1024;
    room.height = 1024;
    std::vector<WriterPlace> places;
    for (int i = 0; i < kInstances; ++i) places.push_back({0, 16 + (i % 40) * 24, 16 + (i / 40) * 24});
    const int next = WriterRoom_Place(room, places);
    WriterLayer layer = WriterLayer_Make("Instances", 1, 2, 0);
    for (const WriterInstance& i : room.instances) layer.instances.push_back(i.id);
    room.layers = {layer};
    world.rooms = {room};
    writer.header.roomOrder = {0};
    writer.header.lastInstanceId = next + 10;
    world.WriteTo(writer);
    return writer.Build();
}

std::vector<uint8_t> g_Image;
SavedFrameRing g_Ring;

int ManagedCount()
{
    int n = 0;
    for (CInstance* i = Room_Current->activeFirst; i; i = i->roomNext)
        if (i->flags & INSTANCE_MANAGED) ++n;
    return n;
}

// What a restore or a load left behind is collected between the timed
// frames (a game's frame collects it too), outside the time of both sides.
void Collect(benchmark::State& state)
{
    state.PauseTiming();
    GC_Collect(4);
    state.ResumeTiming();
}

void BM_RollbackFrame(benchmark::State& state)
{
    int k = 0;
    for (auto _ : state) {
        g_Ring.SaveCurrentFrame();
        g_Ring.LoadFrame(g_Ring.frameCount);
        if (++k % 64 == 0) Collect(state);
    }
    state.counters["state bytes"] = g_Ring.LastSaved().state_size;
}

// A game going back a frame this way: a new buffer, game_save_buffer into
// it, game_load_buffer from it (carried out as the next step does), the
// buffer freed.
void BM_SavedGame(benchmark::State& state)
{
    int k = 0, bytes = 0;
    for (auto _ : state) {
        int id = -1;
        CBuffer* b = Buffer_Create(1024, BUFFER_KIND_GROW, 1, &id);
        SavedGame_Save(id);
        bytes = b->Used();
        const bool loaded = SavedGame_QueueLoadBuffer(id) && SavedGame_PerformQueuedLoad();
        Buffer_Free(id);
        if (!loaded) {
            state.SkipWithError("the saved game did not load");
            break;
        }
        if (++k % 64 == 0) Collect(state);
    }
    state.counters["save bytes"] = bytes;
}

void BM_Memcpy(benchmark::State& state)
{
    const SavedFrame& saved = g_Ring.LastSaved();
    std::vector<uint8_t> copy((size_t)saved.state_size), back((size_t)saved.state_size);
    for (auto _ : state) {
        std::memcpy(copy.data(), saved.state, copy.size());
        benchmark::ClobberMemory();
        std::memcpy(back.data(), copy.data(), back.size());
        benchmark::DoNotOptimize(back.data());
    }
}

BENCHMARK(BM_RollbackFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SavedGame)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    g_Image = RoomImage();
    if (!SavedGame_StartInProcess(g_Image) || !Room_Current || ManagedCount() != kInstances) {
        std::fprintf(stderr, "the game did not start a room of %d managed instances\n", kInstances);
        return 1;
    }
    // Started headless, the game has its collector off.
    g_GC.enabled = true;
    SavedFrameRingConfig config;
    config.callbacks = Rollback_Callbacks();
    g_Ring.Init(config);
    // The restore must give the state back byte for byte.
    g_Ring.SaveCurrentFrame();
    const std::vector<uint8_t> first(g_Ring.LastSaved().state, g_Ring.LastSaved().state + g_Ring.LastSaved().state_size);
    g_Ring.LoadFrame(g_Ring.frameCount);
    g_Ring.SaveCurrentFrame();
    const SavedFrame& again = g_Ring.LastSaved();
    if (first.size() != (size_t)again.state_size || std::memcmp(first.data(), again.state, first.size()) != 0 ||
        ManagedCount() != kInstances) {
        std::fprintf(stderr, "a saved and restored frame does not save the same bytes again\n");
        return 1;
    }
    std::printf("%d managed instances, rollback state %zu bytes, %d in the instance section\n", kInstances, first.size(),
                Rollback_Game().sectionBytes);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.times["BM_RollbackFrame/real_time"], peer = reporter.times["BM_SavedGame/real_time"],
                 floor = reporter.times["BM_Memcpy/real_time"];
    if (ours > 0 && peer > 0)
        std::printf("\nframes per second: rollback %.0f, saved game %.0f: ratio %.2f (target 1.0 or more: %s)\n",
                    1e6 / ours, 1e6 / peer, peer / ours, peer / ours >= 1.0 ? "met" : "not met");
    if (ours > 0 && floor > 0)
        std::printf("frames per second: memcpy of the state bytes %.0f: ratio of the rollback to it %.4f (the floor)\n",
                    1e6 / floor, floor / ours);
    SavedGame_StopInProcess();
    return 0;
}
