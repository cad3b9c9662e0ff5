// Line plots for the overlay's windows, drawn with ImGui's draw lists: a
// framed plot area with fixed axis limits, lines over rings of points, and
// a legend of the lines' names in the top-right corner.
#pragma once
#include <imgui.h>

#include <cstdint>

namespace OverlayPlot {
struct ImPlotPoint {
    double x, y;
};
// Starts a plot of the size (-1: the available width) with the frame and
// plot background colours; false when it is clipped away (no EndPlot then).
bool BeginPlot(const char* id, ImVec2 size, ImU32 frameBg, ImU32 plotBg);
void SetupAxisLimits(double xMin, double xMax, double yMin, double yMax);
// count points of (x, y) floats starting at bytes stride apart, the first
// drawn point at index offset (a ring's oldest); ys may be null with xs
// the y values and the x values xStart, xStart + 1 ...
void PlotLine(const char* label, ImU32 colour, const float* xs, const float* ys, int count, int offset, int stride);
// count points from a getter (index, state) -> (x, y), as ImPlot's
// PlotLineG takes them.
void PlotLineG(const char* label, ImU32 colour, ImPlotPoint (*getter)(int index, void* state), void* state, int count);
void EndPlot();
} // namespace OverlayPlot
