// The "Memory" tool window: the memory manager's bytes in use and free
// pooled bytes, graphed over the frames the window draws, and the script
// collector's figures of its last collection with buttons that ask for a
// collection and switch the collector on or off.
#include "Files/Debug/Overlay.h"
#include "Files/Debug/OverlayPlot.h"

#include "Files/Script/Script.h"
#include "Platform/MemoryManager.h"

#include <imgui.h>

#include <algorithm>
#include <vector>

namespace {
// Each Draw samples the memory manager and the script collector, appends one value to each of four
// histories, then shows the newest figures as text rows above two graphs. All four histories are
// fed before any ImGui call, so they keep equal lengths while a header is folded or the window is
// collapsed. The horizontal axis counts draws, not game frames, so a closed window adds no samples
// and leaves no gap.
constexpr size_t kSamples = 1000;
constexpr double kMegabyte = 1024.0 * 1024.0;

// Appends a value, first dropping the oldest once capacity − 1 are held, so
// at most 999 remain.
template <typename T>
void addSample(std::vector<T>& samples, T value)
{
    // Erasing at the front keeps index 0 the oldest sample, so graph can plot in plain index order
    // with offset 0.
    if (samples.size() >= kSamples - 1) samples.erase(samples.begin());
    samples.push_back(value);
}

// Fills both cells of a two-column line; the second NextColumn wraps to the next line, so
// Columns(2) must be active. 1572864 bytes prints as "1572864 (0x00180000) bytes 1.50MB".
void row(const char* label, int64_t bytes)
{
    ImGui::TextUnformatted(label);
    ImGui::NextColumn();
    ImGui::Text("%lld (0x%08llx) bytes %.2fMB", static_cast<long long>(bytes), static_cast<unsigned long long>(bytes), double(bytes) / kMegabyte);
    ImGui::NextColumn();
}

template <typename... Args>
void figure(const char* label, const char* format, Args... values)
{
    ImGui::TextUnformatted(label);
    ImGui::NextColumn();
    // The values reach a printf-style call unchecked against the format, so each must match its
    // conversion exactly; hence the casts in Draw.
    ImGui::Text(format, values...);
    ImGui::NextColumn();
}

// One graph of two lines over the frames drawn, the last 1,000 of them.
void graph(const char* id, const char* first, const std::vector<float>& a, const char* second, const std::vector<float>& b, int frameCounter)
{
    const ImU32 bg = ImGui::ColorConvertFloat4ToU32(ImVec4(0.2f, 0.2f, 0.2f, Overlay_State().alpha));
    if (!OverlayPlot::BeginPlot(id, ImVec2(-1, 200), bg, bg)) return;
    // At frameCounter 1500 the axis runs from 500 to 1500; below 1000 it stays at 0 to 1000 and
    // the lines grow rightwards.
    const int x0 = std::max(0, frameCounter - int(kSamples));
    float top = 0;
    for (float v : a) top = std::max(top, v);
    for (float v : b) top = std::max(top, v);
    // Both lines share one scale with a tenth of headroom: a peak of 200 gives a limit of 220.
    // All-zero data takes 1.0, so the range is not empty.
    OverlayPlot::SetupAxisLimits(x0, x0 + double(kSamples), 0, top > 0 ? double(top) * 1.1 : 1.0);
    std::vector<float> xs(std::max(a.size(), b.size()));
    for (size_t i = 0; i < xs.size(); ++i) xs[i] = float(x0 + int(i));
    auto line = [&](const char* label, ImU32 colour, const std::vector<float>& ys) {
        // x and y read from two arrays with the same stride.
        if (!ys.empty()) OverlayPlot::PlotLine(label, colour, xs.data(), ys.data(), int(ys.size()), 0, int(sizeof(float)));
    };
    line(first, 0xFFFFB040u, a);
    line(second, 0xFF40B0FFu, b);
    OverlayPlot::EndPlot();
}

class MemoryWindow final : public OverlayWindow {
public:
    MemoryWindow() : OverlayWindow("Memory", 0x200)
    {
        allocSamples.reserve(kSamples);
        freeSamples.reserve(kSamples);
        touchedSamples.reserve(kSamples);
        collectedSamples.reserve(kSamples);
    }
    void Draw() override;

private:
    std::vector<float> allocSamples, freeSamples;
    std::vector<float> touchedSamples, collectedSamples;
    int frameCounter = 0;
};

void MemoryWindow::Draw()
{
    int64_t used = 0, freeBytes = 0, peak = 0;
    MemoryManager_GetStats(&used, &freeBytes, &peak);
    addSample(allocSamples, float(double(used) / kMegabyte));
    addSample(freeSamples, float(double(freeBytes) / kMegabyte));

    const GCStatus status = GC_GetStatus();
    const int generation = status.lastCollectedGeneration;
    // The generation indexes g_GCGenerations, so it must be in 0 to 4 and a collection must have
    // run; otherwise the figures read 0.
    const bool valid = generation >= 0 && generation <= 4 && status.collectionCount > 0;
    const GCGeneration* stats = valid ? &g_GCGenerations[generation] : nullptr;
    const int touched = stats ? stats->marked : 0;
    const int collected = stats ? stats->freed : 0;
    addSample(touchedSamples, float(touched));
    addSample(collectedSamples, float(collected));

    ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Once);
    if (ImGui::Begin("Memory", &open, 0)) {
        ImGui::Columns(1);
        if (ImGui::CollapsingHeader("Memory##header", ImGuiTreeNodeFlags_DefaultOpen)) {
            ImGui::Columns(2);
            row("Allocated memory", used);
            row("Free memory", freeBytes);
            // Back to one column, so that the graph's width of -1 takes the whole window and not
            // one cell.
            ImGui::Columns(1);
            graph("Memory Graph", "alloc", allocSamples, "free", freeSamples, frameCounter);
        }
        if (ImGui::CollapsingHeader("Garbage Collector##header", ImGuiTreeNodeFlags_DefaultOpen)) {
            if (ImGui::Button("Force Collection")) GC_RequestCollect();
            ImGui::SameLine();
            if (ImGui::Button("Toggle GC")) {
                // Through gc_enable, as a script would switch it.
                int index = -1;
                if (Function_FindIndex("gc_enable", &index))
                    if (const BuiltinFunction* f = Function_Get(index)) {
                        RValue result = RValue_Undefined();
                        // Passing the opposite of the current flag makes one button serve both
                        // directions.
                        RValue arg = RValue_Bool(!g_GC.enabled);
                        f->handler(result, nullptr, nullptr, 1, &arg);
                    }
            }
            ImGui::Columns(2);
            figure("GC Enabled", "%s", g_GC.enabled ? "true" : "false");
            figure("Objects Touched", "%d", touched);
            figure("Objects Collected", "%d", collected);
            figure("Traversal Time", "%lld", static_cast<long long>(stats ? stats->time : 0));
            figure("Collection Time", "%d", int(status.lastCallTime));
            figure("GC Frame", "%d", status.collectionCount);
            figure("Generation Collected", "%d", generation);
            ImGui::Columns(1);
            graph("GC graph", "touched", touchedSamples, "collected", collectedSamples, frameCounter);
        }
    }
    // Stands outside the if because Begin returns false for a collapsed window, the very case to
    // record, and before End because it asks about the current window.
    StoreCollapsed();
    ImGui::End();
    ++frameCounter;
}
} // namespace

std::unique_ptr<OverlayWindow> Overlay_MakeMemoryWindow() { return std::make_unique<MemoryWindow>(); }
