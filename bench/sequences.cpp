// Sequences, two cases in one room of a game run for real (start-up, room,
// elements instantiated), timed from inside its first frame after one step
// has made every element's nodes and instances.
//
// Graphic tracks: 1,000 sequence elements, each playing a sequence of 8
// graphic tracks whose position, rotation, scale and colour parameter
// tracks hold 16 linear keyframes; the elements start at different heads
// and every step moves every head, so every node is evaluated again. Peer,
// same run: the same keyframes in arrays, bisection and linear
// interpolation per channel, a glm::mat4 per track composed and multiplied
// by the element's. The outputs are compared once (matrices, colours). Also
// timed: a draw pass over the unchanged elements against the update pass.
//
// Instance tracks: 1,000 sequence elements, each playing a sequence of 8
// instance tracks with the same parameter tracks, so 8,000 instances are
// driven every frame: every element's head advanced, its tracks evaluated
// and its instances' position, angle, scales, blend and alpha written.
// Peer, same run: the graphic case's peer, each track's matrix then taken
// apart into position, angle and scales and written with the blend colour
// and alpha into 8,000 plain structs. The outputs are compared once.
//
// Each case's update pass steps its own elements as the frame step does.
// Prints microseconds per frame and the ratios ours / peer.
#include "Files/Sequences/Sequences.h"
#include "Files/World/Instance.h"
#include "bench/GameRun.h"
#include "bench/RatioReporter.h"
#include "tests/support/GameWriterRooms.h"
#include "tests/support/SequenceWriter.h"
#include "tests/support/SpriteWriter.h"

#include <benchmark/benchmark.h>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kElements = 1000, kTracks = 8;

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

// Element e stands at (ElementX(e), ElementY(e)).
float ElementX(int e) { return float(e % 40 * 30); }
float ElementY(int e) { return float(e / 40 * 30); }

// ---- The graphic-track case -------------------------------------------------------

constexpr int kGraphicKeys = 16;
constexpr float kGraphicLength = 64, kKeyStep = 4;

// Keyframe k of track t: position, rotation, scale and a colour word
// (alpha in the top byte, red in the low one).
float KeyX(int t, int k) { return float(10 * t + 5 * k + (k % 3) * 7); }
float KeyY(int t, int k) { return float((k * 13 + t * 5) % 50); }
float KeyAngle(int t, int k) { return 22.5f * float(k) + float(t); }
float KeyScaleX(int t, int k) { return 1.0f + 0.125f * float((k + t) % 5); }
float KeyScaleY(int t, int k) { return 2.0f - 0.125f * float((k + 2 * t) % 7); }
uint32_t KeyColour(int t, int k)
{
    const uint32_t r = uint32_t(k * 16 + t * 8) & 0xFF, g = 255 - uint32_t(k * 16), b = uint32_t(k * 37) & 0xFF, a = 255 - uint32_t(k * 8);
    return a << 24 | b << 16 | g << 8 | r;
}
// Element e starts at this head.
float GraphicStartHead(int e) { return float(e * 7 % int(kGraphicLength)); }

WriterSequence GraphicSequence()
{
    WriterSequence s;
    s.name = "seq_graphic";
    s.loopmode = 1;
    s.playbackSpeed = 1;
    s.playbackSpeedType = 1;
    s.length = kGraphicLength;
    for (int t = 0; t < kTracks; ++t) {
        WriterTrack track = SequenceWriter_Track("GraphicTrack", "graphic" + std::to_string(t));
        WriterChannel sprite;
        sprite.index = 0;
        WriterKeyframe key = Key(0, {sprite});
        key.length = kGraphicLength;
        track.keys = {key};
        std::vector<WriterKeyframe> position, rotation, scale, colour;
        for (int k = 0; k < kGraphicKeys; ++k) {
            const float at = kKeyStep * float(k);
            position.push_back(Key(at, {Real(0, KeyX(t, k)), Real(1, KeyY(t, k))}));
            rotation.push_back(Key(at, {Real(0, KeyAngle(t, k))}));
            scale.push_back(Key(at, {Real(0, KeyScaleX(t, k)), Real(1, KeyScaleY(t, k))}));
            WriterChannel c;
            c.colour = KeyColour(t, k);
            colour.push_back(Key(at, {c}));
        }
        track.children = {
            Parameter("RealTrack", "position", 14, position),
            Parameter("RealTrack", "rotation", 8, rotation),
            Parameter("RealTrack", "scale", 15, scale),
            Parameter("ColourTrack", "blend_multiply", 10, colour),
        };
        s.tracks.push_back(track);
    }
    return s;
}

// The graphic sequence with instance tracks in place of the graphic ones:
// track t drives an instance of object t.
WriterSequence InstanceSequence()
{
    WriterSequence s = GraphicSequence();
    s.name = "seq_instances";
    for (int t = 0; t < kTracks; ++t) {
        WriterTrack& track = s.tracks[size_t(t)];
        WriterTrack instances = SequenceWriter_Track("InstanceTrack", "instance" + std::to_string(t));
        WriterChannel object;
        object.index = t;
        instances.keys = {Key(0, {object})};
        instances.keys[0].length = kGraphicLength;
        instances.children = track.children;
        track = instances;
    }
    return s;
}

std::string WriteGame(const std::string& dir)
{
    CGameWriter writer;
    CWorldWriter world;
    for (int t = 0; t < kTracks; ++t) {
        WriterObject o;
        o.name = "o_" + std::to_string(t);
        world.objects.push_back(o);
    }
    SequenceWriter_Write(writer, {InstanceSequence(), GraphicSequence()});
    SpriteWriter_Write(writer, {SpriteWriter_SolidBox("s_box", 16, 0)});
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
        element.headPosition = GraphicStartHead(e);
        layer.sequences.push_back(element);
    }
    WriterLayer graphicLayer = WriterLayer_Make("Graphics", 2, 3, 0);
    for (int e = 0; e < kElements; ++e) {
        WriterLayerSequence element;
        element.name = "gr_" + std::to_string(e);
        element.sequence = 1;
        element.x = int32_t(ElementX(e));
        element.y = int32_t(ElementY(e));
        element.headPosition = GraphicStartHead(e);
        graphicLayer.sequences.push_back(element);
    }
    room.layers = {layer, graphicLayer};
    world.rooms = {room};
    writer.header.roomOrder = {0};
    world.WriteTo(writer);
    const std::vector<uint8_t> bytes = writer.Build();
    const std::string path = dir + "/sequences.win";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// The room's sequence elements of each case, in the order the frame step
// takes them.
std::vector<CLayerSequenceElement*> s_instanceElements, s_graphicElements;

void BM_InstanceTracks(benchmark::State& state)
{
    if (s_instanceElements.size() != size_t(kElements)) {
        state.SkipWithError("no elements");
        return;
    }
    for (auto _ : state)
        for (CLayerSequenceElement* e : s_instanceElements) SequenceElement_Evaluate(e, false);
}

// ---- Graphic tracks: ours and the glm peer ---------------------------------------------

void BM_GraphicTracks(benchmark::State& state)
{
    if (s_graphicElements.size() != size_t(kElements)) {
        state.SkipWithError("no elements");
        return;
    }
    for (auto _ : state)
        for (CLayerSequenceElement* e : s_graphicElements) SequenceElement_Evaluate(e, false);
}

// A draw pass over elements nothing changed: each is looked at and left.
void BM_GraphicDrawPass(benchmark::State& state)
{
    for (auto _ : state)
        for (CLayerSequenceElement* e : s_graphicElements) SequenceElement_Evaluate(e, true);
}

// One channel's keyframes as the peer holds them.
struct Channel {
    float at[kGraphicKeys], value[kGraphicKeys];
    // Bisection for the last keyframe at or before the head, then linear
    // interpolation to the next; held before the first and after the last.
    float Sample(float head) const
    {
        if (head < at[0]) return value[0];
        if (head > at[kGraphicKeys - 1]) return value[kGraphicKeys - 1];
        int lo = 0, hi = kGraphicKeys;
        while (hi - lo > 1) {
            const int mid = (lo + hi) / 2;
            if (head < at[mid]) hi = mid;
            else lo = mid;
        }
        if (lo + 1 >= kGraphicKeys) return value[lo];
        const float g = (head - at[lo]) / (at[lo + 1] - at[lo]);
        return (1 - g) * value[lo] + g * value[lo + 1];
    }
};
struct PeerTrack {
    Channel x, y, angle, xscale, yscale, colour[4];   // colour rows: alpha, red, green, blue
};
struct PeerOut {
    glm::mat4 world;
    float colour[4];   // red, green, blue, alpha
};

std::vector<PeerTrack> s_peerTracks(kTracks);
std::vector<glm::mat4> s_peerElements(kElements);
std::vector<float> s_peerHeads(kElements);
std::vector<PeerOut> s_peerOut(size_t(kElements) * kTracks);

void PeerSetUp()
{
    for (int t = 0; t < kTracks; ++t) {
        PeerTrack& p = s_peerTracks[size_t(t)];
        for (int k = 0; k < kGraphicKeys; ++k) {
            const float at = kKeyStep * float(k);
            for (Channel* c : {&p.x, &p.y, &p.angle, &p.xscale, &p.yscale, &p.colour[0], &p.colour[1], &p.colour[2], &p.colour[3]})
                c->at[k] = at;
            p.x.value[k] = KeyX(t, k);
            p.y.value[k] = KeyY(t, k);
            p.angle.value[k] = KeyAngle(t, k);
            p.xscale.value[k] = KeyScaleX(t, k);
            p.yscale.value[k] = KeyScaleY(t, k);
            const uint32_t word = KeyColour(t, k);
            const int shifts[4] = {24, 0, 8, 16};
            for (int r = 0; r < 4; ++r) p.colour[r].value[k] = float((word >> shifts[r]) & 0xFF) / 255.0f;
        }
    }
    for (int e = 0; e < kElements; ++e) {
        s_peerElements[size_t(e)] = glm::translate(glm::mat4(1.0f), glm::vec3(ElementX(e), ElementY(e), 0.0f));
        s_peerHeads[size_t(e)] = GraphicStartHead(e);
    }
}

// One track of one element at a head: the world matrix and the colour.
inline void PeerTrackAt(const PeerTrack& p, const glm::mat4& element, float head, PeerOut& out)
{
    glm::mat4 m = glm::translate(element, glm::vec3(p.x.Sample(head), p.y.Sample(head), 0.0f));
    m = glm::rotate(m, glm::radians(-p.angle.Sample(head)), glm::vec3(0.0f, 0.0f, 1.0f));
    out.world = glm::scale(m, glm::vec3(p.xscale.Sample(head), p.yscale.Sample(head), 1.0f));
    float bytes[4];
    for (int r = 0; r < 4; ++r) {
        int32_t byte = int32_t(p.colour[r].Sample(head) * 255.0f);
        if (byte < 0 || byte > 255) byte = 255;
        bytes[r] = float(byte) / 255.0f;
    }
    out.colour[0] = bytes[1];
    out.colour[1] = bytes[2];
    out.colour[2] = bytes[3];
    out.colour[3] = bytes[0];
}

// One frame of the peer at the heads it holds.
void PeerFrame()
{
    for (int e = 0; e < kElements; ++e) {
        const float head = s_peerHeads[size_t(e)];
        const glm::mat4& element = s_peerElements[size_t(e)];
        for (int t = 0; t < kTracks; ++t) PeerTrackAt(s_peerTracks[size_t(t)], element, head, s_peerOut[size_t(e) * kTracks + size_t(t)]);
    }
}

// Times a peer's frames: every head moves one frame on, wrapping at the
// sequence's end, then the frame is computed into its outputs.
template <typename Out>
void PeerFrames(benchmark::State& state, std::vector<float>& heads, void (*frame)(), std::vector<Out>& outputs)
{
    for (auto _ : state) {
        for (float& h : heads) {
            h += 1;
            if (h >= kGraphicLength) h -= kGraphicLength;
        }
        frame();
        benchmark::DoNotOptimize(outputs.data());
    }
}

void BM_GlmPeer(benchmark::State& state) { PeerFrames(state, s_peerHeads, PeerFrame, s_peerOut); }

// ---- Instance tracks: the peer writing plain structs -----------------------------------

// What driving writes into an instance.
struct Driven {
    float x, y, angle, xscale, yscale, alpha;
    uint32_t blend;
};

std::vector<Driven> s_driven(size_t(kElements) * kTracks);
std::vector<float> s_drivenHeads(kElements);

// One frame of the instance peer: each track's matrix and colour as the
// graphic peer makes them, the matrix taken apart (angle from its first
// column, scales from the lengths of its first two columns, position from
// its translation) and written with the blend colour and alpha.
void DrivenFrame()
{
    for (int e = 0; e < kElements; ++e) {
        const float head = s_drivenHeads[size_t(e)];
        const glm::mat4& element = s_peerElements[size_t(e)];
        for (int t = 0; t < kTracks; ++t) {
            PeerOut out;
            PeerTrackAt(s_peerTracks[size_t(t)], element, head, out);
            const float* m = &out.world[0][0];
            Driven& d = s_driven[size_t(e) * kTracks + size_t(t)];
            d.x = m[12];
            d.y = m[13];
            d.angle = -std::atan2(m[1], m[0]) * 57.295776f;
            d.xscale = std::sqrt(m[0] * m[0] + m[1] * m[1]);
            d.yscale = std::sqrt(m[4] * m[4] + m[5] * m[5]);
            uint32_t blend = 0;
            for (int c = 0; c < 3; ++c) blend |= (uint32_t(out.colour[c] * 255.0f) & 0xFF) << (8 * c);
            d.blend = blend;
            d.alpha = out.colour[3];
        }
    }
}

void BM_InstancePeer(benchmark::State& state) { PeerFrames(state, s_drivenHeads, DrivenFrame, s_driven); }

// Ours against the peer at the heads ours stands at: the largest matrix
// difference (relative to the entry's size, at least 1) and the colours
// that differ.
double s_largestDifference = -1;
size_t s_coloursDiffering = 0, s_compared = 0;

void Compare()
{
    for (int e = 0; e < kElements; ++e) {
        const SequenceInstance* si = SequenceInstance_Get(s_graphicElements[size_t(e)]->sequenceInstanceId);
        if (!si) continue;
        s_peerHeads[size_t(e)] = si->play.headPosition;
    }
    PeerFrame();
    s_largestDifference = 0;
    for (int e = 0; e < kElements; ++e) {
        CLayerSequenceElement* element = s_graphicElements[size_t(e)];
        const SequenceInstance* si = SequenceInstance_Get(element->sequenceInstanceId);
        const SequenceEvalNode* node = si ? si->activeTracks.get() : nullptr;
        float root[16];
        SeqMatrix_Identity(root);
        EvalNode_ComposeMatrix(root, element->x, element->y, element->xScale, element->yScale, element->angle, 0, 0);
        for (; node; node = node->nextSibling.get()) {
            // Nodes follow the track list, which holds the tracks in the
            // reverse of the stored order: the name tells the track.
            const int t = node->track ? std::atoi(node->track->name.c_str() + 7) : -1;
            if (t < 0 || t >= kTracks) continue;
            const PeerOut& out = s_peerOut[size_t(e) * kTracks + size_t(t)];
            float world[16];
            SeqMatrix_Multiply(world, node->matrix, root);
            const float* peer = &out.world[0][0];
            for (int i = 0; i < 16; ++i)
                s_largestDifference =
                    std::max(s_largestDifference, double(std::fabs(world[i] - peer[i])) / std::max(1.0, double(std::fabs(peer[i]))));
            for (int c = 0; c < 4; ++c)
                if (node->colourMultiply[c] != out.colour[c]) ++s_coloursDiffering;
            ++s_compared;
        }
    }
}

BENCHMARK(BM_GraphicTracks)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GlmPeer)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GraphicDrawPass)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_InstanceTracks)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_InstancePeer)->Unit(benchmark::kMicrosecond)->UseRealTime();

size_t s_made = 0;

// Our driven instances against the instance peer at the heads ours stands
// at: the largest difference of position and scales (relative, at least 1)
// and of angles (degrees, modulo 360), and the blend and alpha values that
// differ by more than one step of their byte.
double s_drivenDifference = -1, s_angleDifference = -1;
size_t s_blendsDiffering = 0, s_drivenCompared = 0;

void CompareDriven()
{
    for (int e = 0; e < kElements; ++e)
        if (const SequenceInstance* si = SequenceInstance_Get(s_instanceElements[size_t(e)]->sequenceInstanceId))
            s_drivenHeads[size_t(e)] = si->play.headPosition;
    DrivenFrame();
    s_drivenDifference = s_angleDifference = 0;
    auto relative = [](double a, double b) { return std::fabs(a - b) / std::max(1.0, std::fabs(b)); };
    for (int e = 0; e < kElements; ++e) {
        const SequenceInstance* si = SequenceInstance_Get(s_instanceElements[size_t(e)]->sequenceInstanceId);
        for (const SequenceEvalNode* node = si ? si->activeTracks.get() : nullptr; node; node = node->nextSibling.get()) {
            const int t = node->track ? std::atoi(node->track->name.c_str() + 8) : -1;
            const CInstance* inst = node->instanceID >= 0 ? Instance_Find(node->instanceID) : nullptr;
            if (t < 0 || t >= kTracks || !inst) continue;
            const Driven& d = s_driven[size_t(e) * kTracks + size_t(t)];
            for (const auto& [ours, peer] : {std::pair{inst->x, d.x}, std::pair{inst->y, d.y}, std::pair{inst->imageXScale, d.xscale},
                                             std::pair{inst->imageYScale, d.yscale}})
                s_drivenDifference = std::max(s_drivenDifference, relative(ours, peer));
            const double turn = std::fmod(std::fabs(double(inst->imageAngle) - d.angle), 360.0);
            s_angleDifference = std::max(s_angleDifference, std::min(turn, 360.0 - turn));
            for (int c = 0; c < 3; ++c)
                if (std::abs(int((inst->imageBlend >> (8 * c)) & 0xFF) - int((d.blend >> (8 * c)) & 0xFF)) > 1) ++s_blendsDiffering;
            if (std::fabs(inst->imageAlpha - d.alpha) > 1.0f / 255) ++s_blendsDiffering;
            ++s_drivenCompared;
        }
    }
}

// Before the benchmarks: the elements of each case are found, one step
// makes the instances and nodes, and the outputs of both cases are
// compared with their peers'.
void Prepare()
{
    CRoom* room = Room_Current;
    if (room && room->layers)
        for (int32_t id : room->layers->sequenceElements) {
            CLayerElement* e = Layers_FindElement(room, id, nullptr);
            if (!e || e->Kind() != LAYER_ELEMENT_SEQUENCE) continue;
            auto* element = static_cast<CLayerSequenceElement*>(e);
            const SequenceInstance* si = SequenceInstance_Get(element->sequenceInstanceId);
            if (si && si->play.sequenceIndex == 0) s_instanceElements.push_back(element);
            else if (si && si->play.sequenceIndex == 1) s_graphicElements.push_back(element);
        }
    Sequences_FrameStep();
    for (CLayerSequenceElement* e : s_instanceElements)
        if (const SequenceInstance* s = SequenceInstance_Get(e->sequenceInstanceId)) s_made += size_t(s->trackInstances.Count());
    PeerSetUp();
    Compare();
    for (int e = 0; e < kElements; ++e) s_drivenHeads[size_t(e)] = GraphicStartHead(e);
    CompareDriven();
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    if (!bench::RunBenchmarksInGame("sequences", WriteGame, &reporter, Prepare)) return 1;

    auto time = [&](const char* name) {
        const auto found = reporter.times.find(std::string(name) + "/real_time");
        return found == reporter.times.end() ? 0.0 : found->second;
    };
    const double graphic = time("BM_GraphicTracks"), glmPeer = time("BM_GlmPeer"), draw = time("BM_GraphicDrawPass");
    if (graphic > 0 || glmPeer > 0) {
        std::printf("graphic tracks: %d elements of %d graphic tracks, 16 linear keyframes per parameter track\n", kElements, kTracks);
        if (s_largestDifference >= 0)
            std::printf("outputs: %zu tracks compared, largest matrix difference %.2g (relative, target <= 1e-4), %zu colour values differ "
                        "(target 0)\n",
                        s_compared, s_largestDifference, s_coloursDiffering);
        std::printf("graphic tracks, us per frame: ours %.1f, glm peer %.1f, ratio ours / glm peer %.2f (target <= 3.0)\n", graphic, glmPeer,
                    glmPeer > 0 ? graphic / glmPeer : 0.0);
        std::printf("draw pass over unchanged elements %.1f us, ratio draw pass / update pass %.4f (target <= 0.02)\n", draw,
                    graphic > 0 ? draw / graphic : 0.0);
    }
    const double ours = time("BM_InstanceTracks"), peer = time("BM_InstancePeer");
    if (ours > 0 || peer > 0) {
        std::printf("instance tracks: %d elements of %d instance tracks, %zu instances driven\n", kElements, kTracks, s_made);
        if (s_drivenDifference >= 0)
            std::printf("outputs: %zu instances compared, largest position or scale difference %.2g (relative, target <= 1e-4), largest "
                        "angle difference %.2g degrees, %zu blend or alpha values differ by more than a step (target 0)\n",
                        s_drivenCompared, s_drivenDifference, s_angleDifference, s_blendsDiffering);
        std::printf("instance tracks, us per frame: ours %.1f, peer %.1f, ratio ours / peer %.2f (target <= 3.0)\n", ours, peer,
                    peer > 0 ? ours / peer : 0.0);
    }
    benchmark::Shutdown();
    return 0;
}
