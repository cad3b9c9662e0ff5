// The overlay's two ImGui back-ends. Input comes from the engine's own frame
// input (so recorded input plays back into the overlay too): the mouse in
// window pixels, the key-down flags indexed by virtual key, and a gamepad's
// buttons and left stick as navigation inputs. Drawing goes
// through the engine's vertex batch in its 24-byte vertex format, with the
// engine's render states, matrices and scissor.
#include "Files/Debug/Overlay.h"

#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/Input/Input.h"

#include <imgui.h>

#include <cstring>

namespace {
// The batch's vertex: u, v, colour (red in the low byte), x, y, z.
struct OverlayVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};
static_assert(sizeof(OverlayVertex) == 24);

constexpr int kTriangleList = 4;
constexpr uint32_t kFormat24 = 24;
// GPU textures hold RGBA8 unorm pixels in this format.
constexpr int kFormatRgba8 = 6;

uint8_t s_platformByte = 0;

void backBufferSize(int* w, int* h)
{
    GPUTexture* back = Graphics_BackBuffer();
    *w = back ? back->width : 0;
    *h = back ? back->height : 0;
}

void saveStates()
{
    OverlayState& s = Overlay_State();
    s.savedCull = RenderStateManager::GetRenderState(kCullMode);
    s.savedZTest = RenderStateManager::GetRenderState(kZEnable);
    s.savedLighting = RenderStateManager::GetRenderState(kLighting);
    s.savedFog = RenderStateManager::GetRenderState(kFog);
}

void restoreStates()
{
    OverlayState& s = Overlay_State();
    RenderStateManager::SetRenderState(kCullMode, s.savedCull);
    RenderStateManager::SetRenderState(kZEnable, s.savedZTest);
    RenderStateManager::SetRenderState(kLighting, s.savedLighting);
    RenderStateManager::SetRenderState(kFog, s.savedFog);
    RenderStateManager::SetRenderState(kBlendEnable, 1);
}

// Screen space over the whole back buffer: pixel (0, 0) at the top left.
void setupRenderState()
{
    OverlayState& s = Overlay_State();
    int W = 0, H = 0;
    backBufferSize(&W, &H);
    std::memcpy(s.savedView, Graphics_GetMatrix(kMatrixView).m, sizeof s.savedView);
    std::memcpy(s.savedProjection, Graphics_GetMatrix(kMatrixProjection).m, sizeof s.savedProjection);
    Graphics_GetViewport(s.savedViewport);
    if (Graphics_HasDevice() && W > 0 && H > 0) {
        Graphics_FlushBatch();
        Matrix view, projection, world;
        Matrix_Identity(&view);
        view.m[12] = -float(W / 2) - 1.0f / float(W);
        view.m[13] = -float(H / 2) + 1.0f / float(H);
        view.m[14] = 16000.0f;
        Matrix_Ortho(&projection, float(W), -float(H), 1.0f, 32000.0f);
        Matrix_Identity(&world);
        Graphics_SetViewport(0, 0, W, H);
        Graphics_SetMatrix(kMatrixWorld, world.m);
        Graphics_SetMatrix(kMatrixView, view.m);
        Graphics_SetMatrix(kMatrixProjection, projection.m);
    }
    RenderStateManager::SetRenderState(kCullMode, 0);
    RenderStateManager::SetRenderState(kZEnable, 0);
    RenderStateManager::SetRenderState(kLighting, 0);
    RenderStateManager::SetRenderState(kFog, 0);
    RenderStateManager::SetRenderState(kBlendEnable, 1);
}

// The gamepad's buttons that drive ImGui's navigation, by their index in
// the standard slots (0-3) and in the others: face buttons activate,
// cancel, open the menu layer and start text input; the shoulders move the
// focus between windows and the triggers tweak values slower or faster.
struct PadNavButton {
    int nav;
    int standard, other;
};
constexpr PadNavButton kPadNavButtons[] = {
    {ImGuiNavInput_Activate, 12, 0},   {ImGuiNavInput_Cancel, 13, 1},     {ImGuiNavInput_Menu, 14, 2},
    {ImGuiNavInput_Input, 15, 3},      {ImGuiNavInput_DpadLeft, 2, 14},   {ImGuiNavInput_DpadRight, 3, 15},
    {ImGuiNavInput_DpadUp, 0, 12},     {ImGuiNavInput_DpadDown, 1, 13},   {ImGuiNavInput_FocusPrev, 8, 4},
    {ImGuiNavInput_FocusNext, 9, 5},   {ImGuiNavInput_TweakSlow, 10, 6},  {ImGuiNavInput_TweakFast, 11, 7},
};

// A stick's value with the middle tenth each way counted as rest.
float stickValue(const CGamepad& pad, int axis)
{
    const float v = pad.AxisValue(axis);
    return v >= -0.1f && v <= 0.1f ? 0.0f : v;
}

// The pad that drives navigation: the first connected one in slot order,
// in the chosen slot unless any will do (-1); null when none.
const CGamepad* navigationPad(int* slot)
{
    const OverlayState& s = Overlay_State();
    if (!s.gamepadInput || !Gamepad_Present()) return nullptr;
    for (int i = 0; i < Gamepad_Count(); ++i) {
        const CGamepad* pad = Gamepad_Get(i);
        if (pad && pad->connected && (s.gamepadSlot == -1 || s.gamepadSlot == i)) {
            *slot = i;
            return pad;
        }
    }
    return nullptr;
}

// The gamepad step of the platform frame: buttons and the left stick as
// digital navigation inputs.
void feedGamepad(ImGuiIO& io)
{
    int slot = 0;
    const CGamepad* pad = navigationPad(&slot);
    if (!pad) {
        io.BackendFlags &= ~ImGuiBackendFlags_HasGamepad;
        return;
    }
    const bool standard = slot < kStandardPads;
    for (const PadNavButton& b : kPadNavButtons) io.NavInputs[b.nav] = pad->ButtonDown(standard ? b.standard : b.other) ? 1.0f : 0.0f;
    // The vertical axis reads down as positive: the standard slots keep up
    // positive, hence their inverted read.
    const float x = stickValue(*pad, 0), y = stickValue(*pad, standard ? 0x8001 : 1);
    io.NavInputs[ImGuiNavInput_LStickLeft] = x < 0 ? 1.0f : 0.0f;
    io.NavInputs[ImGuiNavInput_LStickRight] = x > 0 ? 1.0f : 0.0f;
    io.NavInputs[ImGuiNavInput_LStickUp] = y < 0 ? 1.0f : 0.0f;
    io.NavInputs[ImGuiNavInput_LStickDown] = y > 0 ? 1.0f : 0.0f;
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
}

void restoreMatrices()
{
    OverlayState& s = Overlay_State();
    if (!Graphics_HasDevice()) return;
    Graphics_FlushBatch();
    Graphics_SetMatrix(kMatrixView, s.savedView);
    Graphics_SetMatrix(kMatrixProjection, s.savedProjection);
    const int* v = s.savedViewport;
    if (v[2] > 0 && v[3] > 0) Graphics_SetViewport(v[0], v[1], v[2], v[3]);
}
} // namespace

int DebugOverlay_KeyFromVirtualKey(int vk)
{
    switch (vk) {
    case 0x09: return ImGuiKey_Tab;
    case 0x25: return ImGuiKey_LeftArrow;
    case 0x27: return ImGuiKey_RightArrow;
    case 0x26: return ImGuiKey_UpArrow;
    case 0x28: return ImGuiKey_DownArrow;
    case 0x21: return ImGuiKey_PageUp;
    case 0x22: return ImGuiKey_PageDown;
    case 0x24: return ImGuiKey_Home;
    case 0x23: return ImGuiKey_End;
    case 0x2D: return ImGuiKey_Insert;
    case 0x2E: return ImGuiKey_Delete;
    case 0x08: return ImGuiKey_Backspace;
    case 0x20: return ImGuiKey_Space;
    case 0x0D: return ImGuiKey_Enter;
    case 0x1B: return ImGuiKey_Escape;
    case 'A': return ImGuiKey_A;
    case 'C': return ImGuiKey_C;
    case 'V': return ImGuiKey_V;
    case 'X': return ImGuiKey_X;
    case 'Y': return ImGuiKey_Y;
    case 'Z': return ImGuiKey_Z;
    default: return -1;
    }
}

void DebugOverlay_PlatformInit()
{
    ImGuiIO& io = ImGui::GetIO();
    s_platformByte = 0;
    io.BackendPlatformUserData = &s_platformByte;
    io.BackendPlatformName = "imgui_impl_TW";
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    io.BackendRendererUserData = &Overlay_State().renderer;
    io.BackendRendererName = "imgui_impl_tw_gfx";
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    // ImGui's own named keys read the virtual-key flags.
    for (int vk = 0; vk < 256; ++vk) {
        const int key = DebugOverlay_KeyFromVirtualKey(vk);
        if (key >= 0) io.KeyMap[key] = vk;
    }
}

void DebugOverlay_PlatformNewFrame()
{
    OverlayState& s = Overlay_State();
    ImGuiIO& io = ImGui::GetIO();
    const float scale = s.scale > 0 ? s.scale : 1.0f;
    int W = 0, H = 0;
    backBufferSize(&W, &H);
    io.DisplaySize = ImVec2(float(W) / scale, float(H) / scale);
    const int64_t now = Timing_Now();
    const int64_t elapsed = s.lastUpdate < 0 ? 16666 : now - s.lastUpdate;
    s.lastUpdate = now;
    // ImGui asks for a positive time step.
    io.DeltaTime = elapsed > 0 ? float(elapsed) / 1000000.0f : 1e-6f;

    const InputState& in = Input_Frame();
    io.MousePos = ImVec2(float(in.mouseX) / scale, float(in.mouseY) / scale);
    for (int b = 0; b < 3; ++b) io.MouseDown[b] = in.buttonDown[0][b] != 0 || in.buttonPressed[0][b] != 0;
    io.MouseWheel = in.wheelAmount;
    io.MouseWheelH = in.wheelAmountHorizontal;
    // A key pressed and let go within one frame still counts as down in it.
    for (int vk = 0; vk < 256; ++vk) io.KeysDown[vk] = in.keyDown[vk] != 0 || in.keyPressed[vk] != 0;
    io.KeyCtrl = in.keyDown[0x11] != 0;
    io.KeyShift = in.keyDown[0x10] != 0;
    io.KeyAlt = in.keyDown[0x12] != 0;
    io.KeySuper = in.keyDown[0x5B] != 0 || in.keyDown[0x5C] != 0;
    feedGamepad(io);
}

void DebugOverlay_CreateFontTexture()
{
    OverlayState& s = Overlay_State();
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    GPUTexture* texture = nullptr;
    if (Graphics_HasDevice() && pixels && width > 0 && height > 0)
        texture = GPUTexture_CreateFromPixels(pixels, int64_t(width) * height * 4, width, height, nullptr, kFormatRgba8, 0);
    s.renderer.fontTexture = texture;
    io.Fonts->SetTexID(texture);
}

void DebugOverlay_RenderDrawData(ImDrawData* data)
{
    if (!data) return;
    const ImVec2 scale = data->FramebufferScale;
    if (int(data->DisplaySize.x * scale.x) == 0 || int(data->DisplaySize.y * scale.y) == 0) return;
    if (!Graphics_HasDevice()) return;
    GpuState_Push();
    saveStates();
    setupRenderState();
    for (int n = 0; n < data->CmdListsCount; ++n) {
        const ImDrawList* list = data->CmdLists[n];
        for (int c = 0; c < list->CmdBuffer.Size; ++c) {
            const ImDrawCmd& cmd = list->CmdBuffer[c];
            if (cmd.UserCallback) {
                if (cmd.UserCallback == ImDrawCallback_ResetRenderState) setupRenderState();
                else cmd.UserCallback(list, &cmd);
                continue;
            }
            const float x1 = (cmd.ClipRect.x - data->DisplayPos.x) * scale.x, y1 = (cmd.ClipRect.y - data->DisplayPos.y) * scale.y;
            const float x2 = (cmd.ClipRect.z - data->DisplayPos.x) * scale.x, y2 = (cmd.ClipRect.w - data->DisplayPos.y) * scale.y;
            if (x1 >= x2 || y1 >= y2) continue;
            Graphics_FlushBatch();
            const int left = int(x1), top = int(y1);
            Graphics_SetScissor(left, top, int(x2 - x1), int(y2 - y1));
            const int count = int(cmd.ElemCount);
            // Indices past the list's buffers are not drawn.
            if (count <= 0 || int64_t(cmd.IdxOffset) + count > list->IdxBuffer.Size) continue;
            auto* out = static_cast<OverlayVertex*>(Graphics_AllocVerts(kTriangleList, static_cast<GPUTexture*>(cmd.TextureId), kFormat24, count));
            if (!out) continue;
            for (int k = 0; k < count; ++k) {
                const uint32_t index = cmd.VtxOffset + list->IdxBuffer[int(cmd.IdxOffset) + k];
                const ImDrawVert& v = index < uint32_t(list->VtxBuffer.Size) ? list->VtxBuffer[int(index)] : list->VtxBuffer[0];
                out[k] = {v.uv.x, v.uv.y, v.col, v.pos.x * scale.x, v.pos.y * scale.y, 0.0f};
            }
        }
    }
    restoreStates();
    restoreMatrices();
    GpuState_Pop(false);
    Graphics_FlushBatch();
    int W = 0, H = 0;
    backBufferSize(&W, &H);
    Graphics_SetScissor(0, 0, W, H);
}

void DebugOverlay_BeginDraw()
{
    GpuState_Push();
    saveStates();
    setupRenderState();
}

void DebugOverlay_EndDraw()
{
    restoreStates();
    restoreMatrices();
    GpuState_Pop(false);
}
