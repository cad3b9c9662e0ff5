// The debug overlay's own declarations: its state record, the tool-window
// base class, the frame's timing sections and the two back-ends (input from
// the engine's input state, drawing through the engine's batch). Main thread
// only, except the log hook, which takes the log window's lock.
#pragma once
#include "Files/Debug/DebugTools.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ImDrawData;
struct ImGuiContext;
struct GPUTexture;

constexpr uint32_t kOverlayShown = 0x40000000u;
constexpr int kOverlaySectionLimit = 1024;
constexpr int kOverlayOpenDepth = 20;

// One timing section of the frame: microseconds from the clock, a colour
// with red in the low byte, a name that outlives the frame.
struct OverlaySection {
    int64_t start = 0, end = 0;
    uint32_t colour = 0;
    const char* name = nullptr;
};

// A tool window. The masks in the state record are the record of which
// windows are open and collapsed; a window copies its bit in before it
// draws and back after.
class OverlayWindow {
public:
    OverlayWindow(const char* name, uint32_t bit) : name(name), bit(bit) {}
    virtual ~OverlayWindow() = default;
    void SyncOpen();
    virtual void PreDraw();
    virtual void Draw() = 0;
    virtual void PostDraw() {}
    // Between Begin and End: the current window's collapsed state into the mask.
    void StoreCollapsed();
    void StoreOpen();

    std::string name;
    bool open = false;
    uint32_t bit;
};

struct OverlayRenderer {
    int32_t vertexBufferSize = 5000;
    int32_t indexBufferSize = 10000;
    GPUTexture* fontTexture = nullptr;
};

struct OverlayState {
    uint32_t windowMask = 0x40000002u;
    uint32_t collapsedMask = 0;
    float scale = 1.0f;
    float alpha = 0.8f;
    bool gamepadInput = true;
    int32_t gamepadSlot = -1;

    ImGuiContext* context = nullptr;
    std::vector<std::unique_ptr<OverlayWindow>> windows;   // in menu order
    bool updateDone = false;
    int32_t frameBegun = 0;
    float frameRate = 0.0f;
    int64_t frameStart = 0;
    int32_t textureSwaps = 0, vertexBatches = 0;
    // Seconds of the frame's elapsed real time, for ImGui's time step.
    int64_t lastUpdate = -1;

    OverlaySection sections[kOverlaySectionLimit];
    int32_t sectionCount = 0;
    OverlaySection* openSections[kOverlayOpenDepth] = {};
    int32_t openDepth = 0;

    OverlayRenderer renderer;
    // Saved around the overlay's drawing.
    int32_t savedCull = 0, savedZTest = 0, savedLighting = 0, savedFog = 0;
    float savedView[16] = {}, savedProjection[16] = {};
    int32_t savedViewport[4] = {};
};
OverlayState& Overlay_State();

// The frame (OverlayFrame.cpp).
void DebugOverlay_Update();
// Draws a shown overlay when the game's Draw events are drawn.
void DebugOverlay_Render(bool drawEvents);
// A typed character (UTF-16 unit) for ImGui, once its context exists.
void DebugOverlay_Character(uint32_t c);
float DebugOverlay_FrameRate();
// Bit 0: ImGui wants the mouse, bit 1: the keyboard; 0 while hidden.
uint32_t DebugOverlay_Capture();
// The window mask as a whole (audio_debug's views).
void DebugOverlay_SetViews(uint32_t views);
void DebugOverlay_BeginTiming(uint32_t colour, const char* name);
void DebugOverlay_EndTiming();
// Frames per second of a "Total" section: 1,000,000 / its microseconds, as
// a float (infinity for 0).
float DebugOverlay_RateOf(const OverlaySection& total);

// The back-ends (OverlayBackends.cpp).
void DebugOverlay_PlatformInit();
void DebugOverlay_PlatformNewFrame();
int DebugOverlay_KeyFromVirtualKey(int vk);
void DebugOverlay_CreateFontTexture();
void DebugOverlay_RenderDrawData(ImDrawData* data);
void DebugOverlay_BeginDraw();
void DebugOverlay_EndDraw();

// The tool windows.
std::unique_ptr<OverlayWindow> Overlay_MakeFpsWindow();
std::unique_ptr<OverlayWindow> Overlay_MakeMemoryWindow();
std::unique_ptr<OverlayWindow> Overlay_MakeAudioWindow();
std::unique_ptr<OverlayWindow> Overlay_MakeTexturesWindow();
std::unique_ptr<OverlayWindow> Overlay_MakeTextureGroupWindow();
// texturegroup_set_mode's debug switch, when one waits: on opens the
// overlay with its Texture Groups window, off closes that window.
void Overlay_TakeTextureDebugRequest(uint32_t* windowMask);
// The game's debug views (OverlayViews.cpp).
std::unique_ptr<OverlayWindow> Overlay_MakeDebugViewWindow();
