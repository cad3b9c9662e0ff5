// The "FPS" tool window: per-frame durations of the frame's timing sections
// as scrolling lines, the frame rate and batch counters in its title, and a
// timeline of the current frame's sections painted in its title bar.
#include "Files/Debug/Overlay.h"
#include "Files/Debug/OverlayPlot.h"

#include "Files/Graphics_API/DirectX11/Graphics.h"

#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {
// The span of the title-bar timeline: a fifteenth of a second.
constexpr float kTimelineSpan = 66666.664f;

// A ring of plot points: appended until full, then the oldest overwritten.
struct ScrollingBuffer {
    static constexpr int kMaxSize = 2000;
    int offset = 0;
    std::vector<ImVec2> data;
    ScrollingBuffer() { data.reserve(kMaxSize); }
    void AddPoint(float x, float y)
    {
        // Until the ring is full, offset stays 0 and data is in time order. Once it holds 2000
        // points, offset names the oldest: the next point replaces data[0] and offset becomes 1,
        // so a reader must start at offset and wrap.
        if (int(data.size()) < kMaxSize) {
            data.push_back(ImVec2(x, y));
        } else {
            data[offset] = ImVec2(x, y);
            offset = (offset + 1) % kMaxSize;
        }
    }
};

// The title's rate as a whole number; an infinite or huge rate (a frame of
// 0 microseconds) stays at the int's top.
int wholeRate(float rate)
{
    // Only NaN differs from itself. It and the bounds below are caught first because converting a
    // float outside int's range is undefined.
    if (!(rate == rate)) return 0;
    if (rate >= 2147483647.0f) return 2147483647;
    if (rate <= -2147483648.0f) return -2147483647 - 1;
    return int(rate);
}

class FpsWindow final : public OverlayWindow {
public:
    FpsWindow() : OverlayWindow("FPS", 0x2) {}
    void Draw() override;

private:
    std::vector<ScrollingBuffer> buffers;
    // Top of the plot's y axis in seconds; it only grows while the window object lives.
    double yMaximum = 0;
    float totalTime = 0;
    float history = 10.0f;
    bool stacked = false;
    int skipCount = 5;
};

void FpsWindow::Draw()
{
    OverlayState& s = Overlay_State();
    // The first five calls draw nothing and record no points.
    if (skipCount > 0) {
        --skipCount;
        return;
    }
    const int n = s.sectionCount;
    // A changed section count discards the history of every line, since the buffers are matched to
    // sections by index alone.
    if (buffers.empty() || int(buffers.size()) != n) buffers.assign(size_t(n), ScrollingBuffer());
    totalTime += ImGui::GetIO().DeltaTime;
    // Section 0 is plotted by itself as FrameTime and stays out of the running sum below. Times
    // are microseconds, stored as seconds.
    if (n > 0) buffers[0].AddPoint(totalTime, float(double(s.sections[0].end - s.sections[0].start) / 1000000.0));
    double sum = 0;
    for (int i = 1; i < n; ++i) {
        sum += double(s.sections[i].end - s.sections[i].start) / 1000000.0;
        // Each point holds the sum up to its section, so the lines lie on top of one another:
        // sections of 2, 3 and 1 ms give 0.002, 0.005 and 0.006.
        buffers[size_t(i)].AddPoint(totalTime, float(sum));
    }
    // The axis top is the sum rounded up to a power of ten: 0.004 s gives 0.01, 0.016 s gives 0.1.
    // Zero has no logarithm, and sums from 1/30 s up leave the scale alone.
    if (sum < 1.0 / 30.0 && sum > 0) {
        const double c = double(std::pow(10.0f, std::ceil(std::log10(float(sum)))));
        if (c > yMaximum) yMaximum = c;
    }
    GPUTexture* back = Graphics_BackBuffer();
    ImGui::SetNextWindowSize(ImVec2(0.8f * float(back ? back->width : 640) / (s.scale > 0 ? s.scale : 1.0f), -1), ImGuiCond_FirstUseEver);
    char title[256];
    // ImGui takes the window's identity from the part after ###, so the changing counters don't
    // make it a new window each frame.
    std::snprintf(title, sizeof title, "FPS - tswaps=%d, vbatches=%d, %dfps###%s", s.textureSwaps, s.vertexBatches, wholeRate(s.frameRate),
                  name.c_str());
    const bool expanded = ImGui::Begin(title, &open, 0);

    // The timeline of this frame's sections, over the title bar.
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The window's own clip rectangle would cut off drawing in the title bar.
    draw->PushClipRectFullScreen();
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    const float tw = ImGui::CalcTextSize(title).x;
    // Rounds up to a multiple of 75 beyond the text, so the timeline doesn't shift with every
    // digit: 201 gives 225, 225 gives 300.
    const int F = ((int(tw + 0.99999f) + 75) / 75) * 75;
    const int left = int(pos.x + float(F));
    const float top = pos.y + ImGui::GetStyle().FramePadding.y;
    const float bottom = top + float(int(ImGui::GetTextLineHeight()));
    const int W = int(size.x - 75.0f - float(F));
    if (W > 0) {
        for (int i = 1; i < n; ++i) {
            const OverlaySection& sec = s.sections[i];
            const float x0 = float(left) + float(sec.start - s.frameStart) / kTimelineSpan * float(W);
            const float x1 = float(left) + float(sec.end - s.frameStart) / kTimelineSpan * float(W);
            draw->AddRectFilled(ImVec2(x0, top), ImVec2(x1, bottom), sec.colour);
        }
        // Marks every quarter of the span, a sixtieth of a second each.
        for (int j = 0; j <= 4; ++j) {
            const float x = float(left + j * (W / 4));
            draw->AddLine(ImVec2(x, top), ImVec2(x, bottom), 0xFFFFFFFFu, 1.0f);
        }
    }
    draw->PopClipRect();

    if (expanded) {
        ImGui::BeginGroup();
        ImGui::Checkbox("Stacked", &stacked);
        ImGui::SameLine();
        ImGui::Text("       ");
        ImGui::SameLine();
        ImGui::SliderFloat("History", &history, 1.0f, 30.0f, "%.1f s");
        ImGui::EndGroup();
        const ImU32 bg = ImGui::ColorConvertFloat4ToU32(ImVec4(0.2f, 0.2f, 0.2f, s.alpha));
        if (OverlayPlot::BeginPlot("##Scrolling", ImVec2(-1, 200), bg, bg)) {
            OverlayPlot::SetupAxisLimits(totalTime - history, totalTime, 0, yMaximum);
            if (stacked)
                for (int i = 1; i < n; ++i) {
                    // Never empty here: this call has already added a point to each buffer, so
                    // data[0] exists.
                    const ScrollingBuffer& b = buffers[size_t(i)];
                    OverlayPlot::PlotLine(s.sections[i].name, s.sections[i].colour, &b.data[0].x, &b.data[0].y, int(b.data.size()), b.offset,
                                          int(sizeof(ImVec2)));
                }
            if (n > 0) {
                const ScrollingBuffer& b = buffers[0];
                OverlayPlot::PlotLine("FrameTime", 0xFFFFFFFFu, &b.data[0].x, &b.data[0].y, int(b.data.size()), b.offset, int(sizeof(ImVec2)));
            }
            OverlayPlot::EndPlot();
        }
    }
    StoreCollapsed();
    // ImGui needs End even when Begin returned false.
    ImGui::End();
}
} // namespace

std::unique_ptr<OverlayWindow> Overlay_MakeFpsWindow() { return std::make_unique<FpsWindow>(); }
