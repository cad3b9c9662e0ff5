// The debug overlay's frame: its state, the tool-window list, the ImGui
// frame started at the frame's update and drawn at its end, the frame's
// timing sections and the frame rate fps_real reports, the main menu bar,
// and the built-ins that show and hide the overlay.
#include "Files/Debug/Overlay.h"
#include "Files/Debug/OverlayConsole.h"
#include "Files/Debug/OverlayFonts.h"
#include "Files/Debug/OverlayViews.h"

#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"

#include <imgui.h>
#include <imgui_freetype.h>

#include <cmath>

namespace {
OverlayState s_overlay;

// The runtime's own version, as the menu bar shows it.
constexpr int kRuntimeVersion[4] = {2024, 1400, 0, 1};

void createContexts()
{
    OverlayState& s = s_overlay;
    ImGuiContext* previous = ImGui::GetCurrentContext();
    s.context = ImGui::CreateContext();
    if (previous) ImGui::SetCurrentContext(previous);
    ImGui::SetCurrentContext(s.context);
    ImGui::StyleColorsDark();
    // Fonts a game adds are read by FreeType, not by stb_truetype.
    ImGui::GetIO().Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    DebugOverlay_PlatformInit();
}

void createWindows()
{
    OverlayState& s = s_overlay;
    s.windows.push_back(Overlay_MakeFpsWindow());
    s.windows.push_back(Overlay_MakeLogWindow());
    s.windows.push_back(Overlay_MakeAudioWindow());
    s.windows.push_back(Overlay_MakeMemoryWindow());
    s.windows.push_back(Overlay_MakeTextureGroupWindow());
    s.windows.push_back(Overlay_MakeTexturesWindow());
    s.windows.push_back(Overlay_MakeDebugViewWindow());
}

// The contexts, the tool windows and the font texture are made on first
// use, when the overlay is first shown: a game that never shows it makes
// none of them. Then an ImGui frame is started when none is pending.
void beginFrame()
{
    OverlayState& s = s_overlay;
    if (s.windows.empty()) {
        if (!s.context) createContexts();
        createWindows();
    }
    if (s.frameBegun != 0) return;
    ImGui::SetCurrentContext(s.context);
    // The atlas is locked while a frame is open: fonts merge only here.
    DebugOverlay_ProcessFontRequests();
    DebugOverlay_PlatformNewFrame();
    if (!s.renderer.fontTexture) DebugOverlay_CreateFontTexture();
    ImGui::NewFrame();
    ++s.frameBegun;
}

void menuBar()
{
    OverlayState& s = s_overlay;
    if (!ImGui::BeginMainMenuBar()) return;
    if (ImGui::BeginMenu("Debug")) {
        for (auto& w : s.windows)
            if (ImGui::MenuItem(w->name.c_str(), nullptr, w->open)) w->open = !w->open;
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Views")) {
        DebugView_Menu();
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("System")) {
        if (ImGui::BeginMenu("Scale")) {
            static const float kScales[] = {0.5f, 1.0f, 2.0f, 3.0f, 4.0f};
            static const char* const kNames[] = {"x0.5", "x1", "x2", "x3", "x4"};
            for (int i = 0; i < 5; ++i) {
                const bool ticked = i == 0 ? s.scale <= 0.5f : s.scale == kScales[i];
                if (ImGui::MenuItem(kNames[i], nullptr, ticked)) s.scale = kScales[i];
            }
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Alpha")) {
            if (ImGui::MenuItem("0.5", nullptr, s.alpha <= 0.5f)) s.alpha = 0.5f;
            if (ImGui::MenuItem("0.8", nullptr, s.alpha == 0.8f)) s.alpha = 0.8f;
            if (ImGui::MenuItem("1.0", nullptr, s.alpha == 1.0f)) s.alpha = 1.0f;
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }
    ImGui::SameLine(ImGui::GetWindowWidth() - 400.0f);
    ImGui::Text("Tarnwick v%d.%d.%d.%d", kRuntimeVersion[0], kRuntimeVersion[1], kRuntimeVersion[2], kRuntimeVersion[3]);
    ImGui::EndMainMenuBar();
}
} // namespace

OverlayState& Overlay_State() { return s_overlay; }

void OverlayWindow::SyncOpen()
{
    if (bit) open = (bit & s_overlay.windowMask & ~kOverlayShown) != 0;
}

void OverlayWindow::PreDraw()
{
    ImGui::SetNextWindowCollapsed((s_overlay.collapsedMask & bit) != 0, ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(s_overlay.alpha);
}

void OverlayWindow::StoreCollapsed()
{
    if (ImGui::IsWindowCollapsed()) s_overlay.collapsedMask |= bit;
    else s_overlay.collapsedMask &= ~bit;
}

void OverlayWindow::StoreOpen()
{
    if (!bit) return;
    if (open) s_overlay.windowMask |= bit;
    else s_overlay.windowMask &= ~bit;
}

float DebugOverlay_RateOf(const OverlaySection& total)
{
    // A frame of 0 microseconds gives infinity, as the float division does.
    return 1000000.0f / float(total.end - total.start);
}

void DebugOverlay_Update()
{
    OverlayState& s = s_overlay;
    s.sectionCount = 0;
    s.openDepth = 0;
    s.updateDone = true;
    s.frameStart = Timing_Now();
    s.textureSwaps = s.vertexBatches = 0;
    // The Log window's text is kept from the first frame, so it holds the
    // game's log once the window is first opened.
    OverlayConsole_InstallLogHook();
    // Once made, the contexts start a frame whenever none is pending, shown
    // or not; before that only a shown overlay makes them.
    if ((s.windowMask & kOverlayShown) || s.context) beginFrame();
    DebugOverlay_BeginTiming(0xFF000080u, "Total");
}

void DebugOverlay_BeginTiming(uint32_t colour, const char* name)
{
    OverlayState& s = s_overlay;
    if (!s.updateDone) DebugOverlay_Update();
    if (s.sectionCount >= kOverlaySectionLimit) return;
    OverlaySection& section = s.sections[s.sectionCount++];
    // Callers keep within the open depth; past it the section is recorded
    // but not closed, rather than written past the stack.
    if (s.openDepth < kOverlayOpenDepth) s.openSections[s.openDepth++] = &section;
    section.start = Timing_Now();
    section.end = section.start;
    section.colour = colour;
    section.name = name;
}

void DebugOverlay_EndTiming()
{
    OverlayState& s = s_overlay;
    if (s.openDepth <= 0) return;
    s.openSections[--s.openDepth]->end = Timing_Now();
}

void DebugOverlay_Render(bool drawEvents)
{
    OverlayState& s = s_overlay;
    if (!s.updateDone) DebugOverlay_Update();
    if (s.openDepth > 0) s.openSections[s.openDepth - 1]->end = Timing_Now();
    s.openDepth = 0;
    const float rate = DebugOverlay_RateOf(s.sections[0]);
    Overlay_TakeTextureDebugRequest(&s.windowMask);
    if ((s.windowMask & kOverlayShown) && drawEvents) {
        // Shown since this frame's update: the first use starts its frame now.
        beginFrame();
        ImGui::SetCurrentContext(s.context);
        ImGui::GetIO().DisplayFramebufferScale = ImVec2(s.scale, s.scale);
        for (auto& w : s.windows) w->SyncOpen();
        menuBar();
        for (auto& w : s.windows) {
            if (!w->open) continue;
            w->PreDraw();
            w->Draw();
            w->PostDraw();
        }
        ImGui::Render();
        DebugOverlay_RenderDrawData(ImGui::GetDrawData());
        s.frameBegun = 0;
        for (auto& w : s.windows) w->StoreOpen();
    }
    DebugOverlay_BeginDraw();
    DebugOverlay_EndDraw();
    s.frameRate = rate;
    s.updateDone = false;
}

namespace {
bool given(int argc, const RValue* args, int i) { return argc > i && (args[i].kind & 0xFFFFFF) != VALUE_UNDEFINED; }

// A real clamped to lo .. hi as a float; NaN takes the low end.
float clamped(double v, float lo, float hi)
{
    if (!(v >= lo)) return lo;
    return v >= hi ? hi : float(v);
}

void F_ShowDebugOverlay(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    OverlayState& s = s_overlay;
    result = RValue_Undefined();
    if (given(argc, args, 0)) {
        if (Arg_GetBool(args, 0)) {
            s.collapsedMask |= 0x40000002u;
            s.windowMask |= 0x40000002u;
        } else {
            s.windowMask &= ~kOverlayShown;
        }
    }
    if (given(argc, args, 1)) {
        if (Arg_GetBool(args, 1)) s.collapsedMask |= 0x40000002u;
        else s.collapsedMask &= ~0x2u;
    }
    if (given(argc, args, 2)) s.scale = clamped(Arg_GetReal(args, 2), 0.5f, 4.0f);
    if (given(argc, args, 3)) s.alpha = clamped(Arg_GetReal(args, 3), 0.0f, 1.0f);
    s.gamepadInput = given(argc, args, 4) ? Arg_GetBool(args, 4) : true;
    s.gamepadSlot = given(argc, args, 5) ? Arg_GetInt32(args, 5) : -1;
}

void F_ShowDebugLog(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    OverlayState& s = s_overlay;
    result = RValue_Undefined();
    if (Arg_GetBool(args, 0)) s.windowMask |= 0x40000004u;
    else s.windowMask &= ~0x40000004u;
}

void F_IsDebugOverlayOpen(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Bool((s_overlay.windowMask & kOverlayShown) != 0);
}

} // namespace

void DebugOverlay_Character(uint32_t c)
{
    if (!s_overlay.context) return;
    ImGui::SetCurrentContext(s_overlay.context);
    ImGui::GetIO().AddInputCharacterUTF16(ImWchar16(c));
}

float DebugOverlay_FrameRate() { return s_overlay.frameRate; }

uint32_t DebugOverlay_Capture()
{
    if (!s_overlay.context || !(s_overlay.windowMask & kOverlayShown)) return 0;
    ImGui::SetCurrentContext(s_overlay.context);
    const ImGuiIO& io = ImGui::GetIO();
    return (io.WantCaptureMouse ? 1u : 0u) | (io.WantCaptureKeyboard ? 2u : 0u);
}

void DebugOverlay_SetViews(uint32_t views) { s_overlay.windowMask = views; }

namespace {
void overlayInit(const RuntimeSettings& settings)
{
    s_overlay.windowMask = settings.debugOverlayWindows;
    if (settings.debugOverlayCollapsed) s_overlay.collapsedMask = settings.debugOverlayCollapsed;
}
} // namespace

void DebugOverlay_InitFunctions()
{
    static const BuiltinFunction kOverlay[] = {
        {"show_debug_overlay", F_ShowDebugOverlay, -1},
        {"is_debug_overlay_open", F_IsDebugOverlayOpen, 0},
        {"show_debug_log", F_ShowDebugLog, 1},
    };
    Function_AddTable(kOverlay);
}

const ModuleRecord& DebugOverlay_Module()
{
    static const ModuleRecord record{"DebugOverlay", kRungFrame, overlayInit, nullptr, nullptr, nullptr, nullptr};
    return record;
}
