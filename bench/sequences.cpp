// Sequences driving instances: 1,000 sequence elements on a room layer, each
// playing a sequence of 8 instance tracks (position, rotation, scale and a
// blend colour, each a linear parameter track over 60 frames), so 8,000
// instances are driven every frame. The program runs the game for real
// (start-up, room, elements instantiated) and, from inside its first frame,
// times the frame's sequence step: every element's head advanced, its tracks
// evaluated and its instances written. Peer, same run: the same values
// interpolated and written into 8,000 plain structs. Prints microseconds per
// frame and the ratio ours / peer.
#include "Files/Sequences/Sequences.h"
#include "bench/GameRun.h"
#include "bench/RatioReporter.h"
#include "tests/support/GameWriterRooms.h"
#include "tests/support/SequenceWriter.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kElements = 1000, kTracks = 8;
constexpr float kLength = 60;

WriterKeyframe Key(float position, std::vector<WriterChannel> data)
{
    WriterKeyframe k;
    k.position = position;
    k.length = 1;
    k.data = std::move(data);
    return k;
}
WriterChannel Real(int32_t channel, float value)
{
    WriterChannel c;
    c.channel = channel;
    c.value = value;
    return c;
}
WriterTrack Parameter(const std::string& kind, const std::string& name, int32_t id, std::vector<WriterKeyframe> keys)
{
    WriterTrack t = SequenceWriter_Track(kind, name);
    t.subType = id;
    t.interpolation = 1;
    t.keys = std::move(keys);
    return t;
}

// Element e stands at (ElementX(e), ElementY(e)); track t moves from
// (10 t, 0) to (10 t + 100, 50), turns from 0 to 360, grows from 1 to 2 and
// fades from white to red over frames 0 to 59.
float ElementX(int e) { return float(e % 40 * 30); }
float ElementY(int e) { return float(e / 40 * 30); }

std::string WriteGame(const std::string& dir)
{
    CGameWriter writer;
    WriterSequence s;
    s.name = "seq_bench";
    s.loopmode = 1;
    s.playbackSpeed = 1;
    s.playbackSpeedType = 1;
    s.length = kLength;
    CWorldWriter world;
    for (int t = 0; t < kTracks; ++t) {
        WriterObject o;
        o.name = "o_" + std::to_string(t);
        world.objects.push_back(o);
        WriterTrack track = SequenceWriter_Track("InstanceTrack", "instance" + std::to_string(t));
        WriterChannel object;
        object.index = t;
        WriterKeyframe key = Key(0, {object});
        key.length = kLength;
        track.keys = {key};
        WriterChannel white, red;
        red.colour = 0xFF0000FF;
        track.children = {
            Parameter("RealTrack", "position", 14,
                      {Key(0, {Real(0, 10.0f * t), Real(1, 0)}), Key(kLength - 1, {Real(0, 10.0f * t + 100), Real(1, 50)})}),
            Parameter("RealTrack", "rotation", 8, {Key(0, {Real(0, 0)}), Key(kLength - 1, {Real(0, 360)})}),
            Parameter("RealTrack", "scale", 15, {Key(0, {Real(0, 1), Real(1, 1)}), Key(kLength - 1, {Real(0, 2), Real(1, 2)})}),
            Parameter("ColourTrack", "blend_multiply", 10, {Key(0, {white}), Key(kLength - 1, {red})}),
        };
        s.tracks.push_back(track);
    }
    SequenceWriter_Write(writer, {s});
    WriterRoom room;
    room.name = "r_bench";
    room.width = room.height = 1280;
    room.speed = 60;
    WriterLayer layer = WriterLayer_Make("Seqs", 1, 3, 0);
    for (int e = 0; e < kElements; ++e) {
        WriterLayerSequence element;
        element.name = "sq_" + std::to_string(e);
        element.x = int32_t(ElementX(e));
        element.y = int32_t(ElementY(e));
        layer.sequences.push_back(element);
    }
    room.layers = {layer};
    world.rooms = {room};
    writer.header.roomOrder = {0};
    writer.header.lastInstanceId = 100000;
    world.WriteTo(writer);
    const std::vector<uint8_t> bytes = writer.Build();
    const std::string path = dir + "/sequences.win";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

void BM_Ours(benchmark::State& state)
{
    if (!Room_Current) {
        state.SkipWithError("no room");
        return;
    }
    for (auto _ : state) Sequences_FrameStep();
}

// ---- the peer: plain structs --------------------------------------------------

struct Driven {
    float x, y, angle, xscale, yscale, alpha;
    uint32_t blend;
    bool visible;
};

std::vector<Driven> s_driven(size_t(kElements) * kTracks);
float s_head = 0;

void BM_PlainStructs(benchmark::State& state)
{
    for (auto _ : state) {
        s_head += 1;
        if (s_head >= kLength) s_head -= kLength;
        const float g = std::min(s_head / (kLength - 1), 1.0f);
        for (int e = 0; e < kElements; ++e) {
            const float ex = ElementX(e), ey = ElementY(e);
            for (int t = 0; t < kTracks; ++t) {
                Driven& d = s_driven[size_t(e) * kTracks + size_t(t)];
                d.x = ex + 10.0f * t + 100 * g;
                d.y = ey + 50 * g;
                d.angle = 360 * g;
                d.xscale = d.yscale = 1 + g;
                const uint32_t gb = uint32_t(255 * (1 - g)) & 0xFF;
                d.blend = gb << 16 | gb << 8 | 0xFF;
                d.alpha = 1;
                d.visible = true;
            }
        }
        benchmark::DoNotOptimize(s_driven.data());
    }
}

BENCHMARK(BM_Ours)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PlainStructs)->Unit(benchmark::kMicrosecond)->UseRealTime();

size_t s_made = 0;

// Before the benchmarks: one step makes the instances.
void MakeInstances()
{
    Sequences_FrameStep();
    for (int i = 0; i < kElements; ++i)
        if (const SequenceInstance* s = SequenceInstance_Get(i)) s_made += s->trackInstances.size();
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    if (!bench::RunBenchmarksInGame("sequences", WriteGame, &reporter, MakeInstances)) return 1;

    const double ours = reporter.times["BM_Ours/real_time"], peer = reporter.times["BM_PlainStructs/real_time"];
    std::printf("sequences: %d elements of %d instance tracks, %zu instances driven\n", kElements, kTracks, s_made);
    std::printf("instance tracks, us per frame: ours %.1f, plain structs %.1f, ratio ours / plain structs %.2f (target <= 3.0)\n", ours,
                peer, peer > 0 ? ours / peer : 0.0);
    benchmark::Shutdown();
    return 0;
}
