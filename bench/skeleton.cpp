// 200 instances of one skeleton (40 bones, 30 region attachments, two
// 60-vertex meshes, an IK constraint), each posed at a new frame every frame
// and written into the vertex batch, against, in the same run, draw_sprite_ext
// drawing as many textured triangles as sprite quads (two triangles a quad)
// from one 8 x 8 sprite. Only the game thread's work is timed: posing and
// filling the batch (with the flushes the batch makes as it fills) on one
// side, the built-in's calls on the other; each frame is then presented and
// waited for outside the timing, on the offscreen device (Vulkan; lavapipe
// by default here). Prints the time of a frame on each side and the ratio.
#include "Files/Animation/SkeletonSprite.h"
#include "Files/Graphics/Graphics.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Script/Script.h"
#include "bench/OffscreenDevice.h"
#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1280, kHeight = 720, kInstances = 200, kBones = 40, kRegions = 30, kMeshVertices = 60;

// The atlas: one 64 x 64 page of 8 x 8 regions r0..r29 and two 32 x 8
// strips m0 and m1 for the meshes.
std::string AtlasText()
{
    std::string t = "page.raw\nsize: 64, 64\nformat: RGBA8888\nfilter: Nearest, Nearest\nrepeat: none\n";
    for (int i = 0; i < kRegions; ++i)
        t += "r" + std::to_string(i) + "\n  bounds: " + std::to_string(i % 8 * 8) + ", " + std::to_string(i / 8 * 8) + ", 8, 8\n";
    t += "m0\n  bounds: 0, 32, 32, 8\nm1\n  bounds: 32, 32, 32, 8\n";
    return t;
}

// A tree of bones (each hangs from the one three before it), a region on
// each of the first 30, two meshes of 2 x 30 vertices, an IK constraint
// bending the last two bones towards bone 5, and one 2 s animation turning
// and moving every bone.
std::string SkeletonText()
{
    std::string bones = "{\"name\": \"root\"}", slots, skin, timelines;
    for (int i = 1; i < kBones; ++i) {
        const int parent = i <= 3 ? 0 : i - 3;
        bones += ", {\"name\": \"b" + std::to_string(i) + "\", \"parent\": \"" + (parent ? "b" + std::to_string(parent) : "root") +
                 "\", \"length\": 12, \"x\": 10, \"y\": " + std::to_string(i % 5 - 2) + ", \"rotation\": " + std::to_string(i * 7 % 40 - 20) + "}";
        if (!timelines.empty()) timelines += ", ";
        timelines += "\"b" + std::to_string(i) + "\": {\"rotate\": [{\"time\": 0, \"value\": 0}, {\"time\": 1, \"value\": " +
                     std::to_string(10 + i % 20) + ", \"curve\": [0.25, 0, 0.75, " + std::to_string(10 + i % 20) +
                     "]}, {\"time\": 2, \"value\": 0}], \"translate\": [{\"time\": 0}, {\"time\": 1, \"x\": 3, \"y\": -2}, {\"time\": 2}]}";
    }
    for (int i = 0; i < kRegions + 2; ++i) {
        const std::string slot = "s" + std::to_string(i), name = i < kRegions ? "r" + std::to_string(i) : "m" + std::to_string(i - kRegions);
        if (i) slots += ", ", skin += ", ";
        slots += "{\"name\": \"" + slot + "\", \"bone\": \"b" + std::to_string(i % (kBones - 1) + 1) + "\", \"attachment\": \"" + name + "\"}";
        if (i < kRegions) {
            skin += "\"" + slot + "\": {\"" + name + "\": {\"x\": 4, \"y\": 1, \"rotation\": 15, \"width\": 8, \"height\": 8}}";
            continue;
        }
        std::string uvs, vertices, triangles;
        for (int k = 0; k < kMeshVertices; ++k) {
            const int column = k % (kMeshVertices / 2), row = k / (kMeshVertices / 2);
            if (k) uvs += ", ", vertices += ", ";
            uvs += std::to_string(double(column) / (kMeshVertices / 2 - 1)) + ", " + std::to_string(row);
            vertices += std::to_string(column * 2) + ", " + std::to_string(row * 8 - 4);
        }
        for (int c = 0; c + 1 < kMeshVertices / 2; ++c) {
            const int a = c, b = c + 1, d = c + kMeshVertices / 2, e = d + 1;
            if (c) triangles += ", ";
            triangles += std::to_string(a) + ", " + std::to_string(b) + ", " + std::to_string(d) + ", " + std::to_string(b) + ", " +
                         std::to_string(e) + ", " + std::to_string(d);
        }
        skin += "\"" + slot + "\": {\"" + name + "\": {\"type\": \"mesh\", \"uvs\": [" + uvs + "], \"triangles\": [" + triangles +
                "], \"vertices\": [" + vertices + "], \"hull\": " + std::to_string(kMeshVertices) + ", \"width\": 58, \"height\": 8}}";
    }
    return "{\"skeleton\": {\"spine\": \"4.0.64\"}, \"bones\": [" + bones + "], \"slots\": [" + slots +
           "], \"ik\": [{\"name\": \"reach\", \"bones\": [\"b" + std::to_string(kBones - 4) + "\", \"b" + std::to_string(kBones - 1) +
           "\"], \"target\": \"b5\"}], \"skins\": [{\"name\": \"default\", \"attachments\": {" + skin +
           "}}], \"animations\": {\"run\": {\"bones\": {" + timelines + "}}}}";
}

// A raw page image: "RAW ", width, height, 4 unused bytes, RGBA pixels.
std::vector<uint8_t> RawPage(int size)
{
    std::vector<uint8_t> file(16 + size_t(size) * size * 4, 0xFF);
    std::memcpy(file.data(), "RAW ", 4);
    const uint32_t s = uint32_t(size);
    std::memcpy(&file[4], &s, 4);
    std::memcpy(&file[8], &s, 4);
    for (size_t i = 16; i < file.size(); i += 4) file[i] = uint8_t(i * 7);
    return file;
}

struct Scene {
    std::unique_ptr<CSkeletonSprite> record;
    std::vector<std::unique_ptr<CSkeletonInstance>> instances;
    int64_t trianglesPerSkeleton = 0;
    int32_t sprite = -1;
    BuiltinHandler drawSpriteExt = nullptr;
};

Scene* g_Scene = nullptr;

bool StartScene(std::string* error)
{
    if (g_Scene) return true;
    if (!bench::StartOffscreenDevice(kWidth, kHeight)) {
        *error = Graphics_LastError();
        return false;
    }
    auto scene = std::make_unique<Scene>();
    scene->record = std::make_unique<CSkeletonSprite>();
    const std::string atlas = AtlasText(), json = SkeletonText();
    if (!scene->record->ReadTexts("bench", atlas.data(), atlas.size(), json.data(), json.size())) {
        *error = "the skeleton text was refused";
        return false;
    }
    const std::vector<uint8_t> page = RawPage(64);
    scene->record->SetPageImages({{page.data(), int64_t(page.size())}});
    for (int i = 0; i < kInstances; ++i) scene->instances.push_back(std::make_unique<CSkeletonInstance>(scene->record.get()));
    for (const auto& slot : scene->record->data->slots) {
        const skel::Attachment* a = scene->record->data->defaultSkin->Find(slot.index, slot.attachment);
        if (a) scene->trianglesPerSkeleton += a->type == skel::AttachmentType::Region ? 2 : int64_t(a->triangles.size() / 3);
    }
    // The peer's sprite and the built-in as scripts call it.
    int index = -1;
    if (!Function_FindIndex("draw_sprite_ext", &index)) Sprite_InitDrawFunctions();
    if (!Function_FindIndex("draw_sprite_ext", &index)) {
        *error = "draw_sprite_ext is not registered";
        return false;
    }
    scene->drawSpriteExt = Function_Get(index)->handler;
    scene->sprite = Sprite_CreateNew("s_quad");
    std::vector<uint8_t> px(8 * 8 * 4, 0xC0);
    Sprite_Get(scene->sprite)->CreateFromSurface(px.data(), 8, 8, false, false, 4, 4, true);
    g_Scene = scene.release();
    return true;
}

// Where instance i stands: a grid over the frame.
float X(int i) { return float(40 + i % 20 * 60); }
float Y(int i) { return float(60 + i / 20 * 65); }

// Frames of draw(frame), each timed from its first vertex to the batch's
// last flush, then presented and waited for outside the timing.
template <typename Draw>
void TimeFrames(benchmark::State& state, int64_t triangles, Draw draw)
{
    int64_t frame = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Graphics_StartFrame();
        Graphics_ClearColour(0xFF000000);
        state.ResumeTiming();
        draw(frame);
        Graphics_FlushBatch();
        state.PauseTiming();
        bench::FinishFrame();
        state.ResumeTiming();
        ++frame;
    }
    state.counters["triangles_per_frame"] = double(triangles);
}

void BM_SkeletonPoseAndBatch(benchmark::State& state)
{
    std::string error;
    if (!StartScene(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    Scene& s = *g_Scene;
    TimeFrames(state, s.trianglesPerSkeleton * kInstances, [&](int64_t frame) {
        for (int i = 0; i < kInstances; ++i) {
            CSkeletonInstance& inst = *s.instances[size_t(i)];
            inst.Update(float((frame + i) % 60), 1, 1, 0, nullptr, nullptr);
            s.record->DrawSkeleton(*inst.skeleton, X(i), Y(i), 0xFFFFFF, 1, 0);
        }
    });
}

void BM_DrawSpriteExtQuads(benchmark::State& state)
{
    std::string error;
    if (!StartScene(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    Scene& s = *g_Scene;
    const int64_t quads = s.trianglesPerSkeleton * kInstances / 2;
    RValue args[9] = {RValue_Ref(REFTAG_SPRITE, s.sprite), RValue_Number(0), RValue_Number(0), RValue_Number(0), RValue_Number(1),
                      RValue_Number(1), RValue_Number(0), RValue_Number(0xFFFFFF), RValue_Number(1)};
    TimeFrames(state, quads * 2, [&](int64_t frame) {
        for (int64_t q = 0; q < quads; ++q) {
            const int i = int(q % kInstances);
            RValue result = RValue_Undefined();
            args[2] = RValue_Number(X(i) + float(q / kInstances % 8) * 4);
            args[3] = RValue_Number(Y(i) + float(q / kInstances / 8 % 8) * 4);
            args[6] = RValue_Number(double((frame + q) % 360));
            s.drawSpriteExt(result, nullptr, nullptr, 9, args);
        }
    });
}

BENCHMARK(BM_SkeletonPoseAndBatch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DrawSpriteExtQuads)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.times["BM_SkeletonPoseAndBatch/real_time"];
    const double peer = reporter.times["BM_DrawSpriteExtQuads/real_time"];
    std::printf("peer: draw_sprite_ext drawing the same triangles as 8 x 8 sprite quads\n");
    std::printf("%d skeletons a frame: pose and batch %.3f ms, draw_sprite_ext %.3f ms, ratio skeletons / sprites %.3f (target <= 1.5)\n",
                kInstances, ours, peer, peer > 0 ? ours / peer : 0.0);
    if (Graphics_HasDevice()) Graphics_Shutdown();
    return 0;
}
