// Line plots on ImGui draw lists (see OverlayPlot.h).
#include "Files/Debug/OverlayPlot.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace OverlayPlot {
namespace {
// Draws data as line segments straight onto the current ImGui window's draw list. One static
// record holds the plot area, axis limits and legend, so only one plot can be open at a time.
// BeginPlot sets the area, SetupAxisLimits must come before the lines because points become pixels
// at once, and EndPlot draws the legend, then undoes the clip and the ID. Limits outlast a plot:
// one that sets none takes those of the plot before.
struct PlotRecord {
    ImVec2 min, max;             // the plot area in screen pixels
    double xMin = 0, xMax = 1, yMin = 0, yMax = 1;
    // The label is copied: callers may format it into a buffer of their own.
    struct Entry {
        std::string label;
        ImU32 colour;
    };
    std::vector<Entry> legend;
    bool active = false;
};
PlotRecord s_plot;

ImVec2 toScreen(double x, double y)
{
    const PlotRecord& p = s_plot;
    // An empty range maps to 0 instead of dividing by zero.
    const double xs = p.xMax > p.xMin ? (x - p.xMin) / (p.xMax - p.xMin) : 0.0;
    const double ys = p.yMax > p.yMin ? (y - p.yMin) / (p.yMax - p.yMin) : 0.0;
    // Screen y grows downwards, so y is measured up from the bottom edge: with limits 0 to 220 and
    // an area from 100 to 288, the value 110 lands at 194.
    return ImVec2(float(p.min.x + xs * (p.max.x - p.min.x)), float(p.max.y - ys * (p.max.y - p.min.y)));
}
} // namespace

bool BeginPlot(const char* id, ImVec2 size, ImU32 frameBg, ImU32 plotBg)
{
    ImGui::PushID(id);
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    if (size.x <= 0) size.x = avail.x;
    if (size.y <= 0) size.y = 200;
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // Reserves the space even when the plot is then skipped, so the layout does not jump while
    // scrolling.
    ImGui::Dummy(size);
    if (!ImGui::IsItemVisible()) {
        // The ID is popped here because the caller must not call EndPlot after false.
        ImGui::PopID();
        return false;
    }
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(pos, ImVec2(pos.x + size.x, pos.y + size.y), frameBg);
    const float pad = 6.0f;
    s_plot.min = ImVec2(pos.x + pad, pos.y + pad);
    s_plot.max = ImVec2(pos.x + size.x - pad, pos.y + size.y - pad);
    draw->AddRectFilled(s_plot.min, s_plot.max, plotBg);
    s_plot.legend.clear();
    s_plot.active = true;
    draw->PushClipRect(s_plot.min, s_plot.max, true);
    return true;
}

void SetupAxisLimits(double xMin, double xMax, double yMin, double yMax)
{
    s_plot.xMin = xMin;
    s_plot.xMax = xMax;
    s_plot.yMin = yMin;
    s_plot.yMax = yMax;
}

void PlotLine(const char* label, ImU32 colour, const float* xs, const float* ys, int count, int offset, int stride)
{
    if (!s_plot.active || count <= 0) return;
    s_plot.legend.push_back({label, colour});
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const auto* base = reinterpret_cast<const uint8_t*>(xs);
    const auto* yBase = reinterpret_cast<const uint8_t*>(ys);
    ImVec2 previous;
    for (int i = 0; i < count; ++i) {
        // Wraps round a ring: offset 3 with count 5 visits 3, 4, 0, 1, 2, oldest to newest.
        const int at = (offset + i) % count;
        float x = 0, y = 0;
        // Copying bytes lets the stride be any size, without relying on float alignment.
        std::memcpy(&x, base + size_t(at) * size_t(stride), sizeof x);
        std::memcpy(&y, yBase + size_t(at) * size_t(stride), sizeof y);
        const ImVec2 p = toScreen(x, y);
        if (i > 0) draw->AddLine(previous, p, colour, 1.0f);
        previous = p;
    }
}

void PlotLineG(const char* label, ImU32 colour, ImPlotPoint (*getter)(int index, void* state), void* state, int count)
{
    if (!s_plot.active || count <= 0) return;
    s_plot.legend.push_back({label, colour});
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImVec2 previous;
    for (int i = 0; i < count; ++i) {
        const ImPlotPoint point = getter(i, state);
        const ImVec2 p = toScreen(point.x, point.y);
        if (i > 0) draw->AddLine(previous, p, colour, 1.0f);
        previous = p;
    }
}

void EndPlot()
{
    if (!s_plot.active) return;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The legend: one row per line, its colour's square and its name.
    const float h = ImGui::GetTextLineHeight();
    float y = s_plot.min.y + 2;
    for (const auto& e : s_plot.legend) {
        const float w = ImGui::CalcTextSize(e.label.c_str()).x;
        // Leaves room for the square and the text, so every label ends 6 pixels inside the right
        // edge.
        const float x = s_plot.max.x - w - h - 6;
        draw->AddRectFilled(ImVec2(x, y + 2), ImVec2(x + h - 4, y + h - 2), e.colour);
        draw->AddText(ImVec2(x + h, y), 0xFFFFFFFFu, e.label.c_str());
        y += h;
    }
    draw->PopClipRect();
    s_plot.active = false;
    ImGui::PopID();
}
} // namespace OverlayPlot
