// The graphics device module: device and swap chain, frames and pacing, the
// render-state manager and cache, views and matrices, the vertex batch, GPU
// textures and render targets, the built-in shaders, primitive drawing and
// in-memory bitmaps. Everything here runs on the main thread.
#pragma once
#include "Files/Host/Host.h"

// The module's public header: other modules include this one, and through it
// what they use of the module's own headers below.
#include "Files/Graphics_API/DirectX11/Cameras.h"
#include "Files/Graphics_API/DirectX11/ApplicationSurface.h"
#include "Files/Graphics_API/DirectX11/Effects.h"
#include "Files/Graphics_API/DirectX11/ShaderProgram.h"
#include "Files/Graphics_API/DirectX11/ShaderSelect.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// ---- what the host registers ------------------------------------------------
// The window-state block the host owns (its layout is the host's; graphics
// reads and writes the fields named here through pointers).
struct GraphicsHost {
    void* window = nullptr;                 // the main window's handle
    void* (*nativeWindow)(void* window) = nullptr;  // its SDL window, or null offscreen
    bool offscreen = true;
    int32_t* sharedWidth = nullptr;         // SharedWindowState width and height
    int32_t* sharedHeight = nullptr;
    uint8_t* focus = nullptr;
    uint8_t* fullscreenWanted = nullptr;
    uint8_t* fullscreenActive = nullptr;
    uint8_t* windowedFullscreen = nullptr;
    int32_t* framesShown = nullptr;
    bool* activationDebug = nullptr;        // debug_event("DebugActivation")
    void (*getClientSize)(void* window, int* width, int* height) = nullptr;
    void (*setClientSize)(void* window, int width, int height) = nullptr;
    void (*showWindow)(void* window) = nullptr;
    // Puts the window in the middle of its display, keeping its size.
    void (*centreWindow)(void* window) = nullptr;
    void (*processMessages)() = nullptr;
    int (*messageBox)(const char* text) = nullptr;
    // The runtime error of freeing a current target (the script engine's).
    void (*raise)(const char* text) = nullptr;
    // The GUI-to-window scale and offset: window x - W / 2 = GUI x * sx + ox,
    // and y likewise, W and H the back buffer's size. The host knows the GUI
    // size and the letterbox; unset, the GUI is the back buffer's own size
    // (sx = sy = 1, ox = -W / 2, oy = -H / 2).
    void (*guiToWindow)(int width, int height, float* sx, float* sy, float* ox, float* oy) = nullptr;
    // The x and y offsets display_set_gui_maximise was given, each
    // 2147483648 while not given (display_set_gui_size and each load of the
    // game file take them back). UI layers laid out for the GUI move by them.
    void (*guiOffsets)(float* x, float* y) = nullptr;
    int32_t gameWidth = 640, gameHeight = 480; // the game's window size (header)
    uint32_t screenFlags = 0;               // the game's screen flags (header)
    bool interpolate = false;               // linear texture filtering option
    bool fresh = true;                      // not started by a game change
};
void Graphics_SetHost(const GraphicsHost& host);
GraphicsHost& Graphics_Host();

// ---- device choice ------------------------------------------------------------
// A device is a table of operations chosen at start-up: the Vulkan device,
// the null device of -headless (frames run, nothing is drawn), or no device
// (its start-up fails, as on a machine without one).
struct GraphicsDeviceOps {
    const char* name;
    bool (*init)();
    void (*shutdown)();
    bool (*startFrame)();
    bool (*endFrame)(bool present);
    void (*applyWindowSize)();
    void (*reset)();
};
const GraphicsDeviceOps* Graphics_VulkanDevice();
const GraphicsDeviceOps* Graphics_NullDevice();
void Graphics_SelectDevice(const GraphicsDeviceOps* ops);
const GraphicsDeviceOps* Graphics_SelectedDevice();

// Pacing settings owned by the device code and read by the frame loop.
struct GraphicsPacing {
    int32_t timingMethod = 1;          // 0..3 (display_set_timing_method)
    uint8_t pacingWait = 1;            // cleared by the live-wallpaper link
    uint8_t verticalSync = 1;
    float refreshRate = 60.0f;
    uint8_t vblankWaitUnavailable = 1; // no output to wait on: the sleep paces frames
    int32_t presentSyncInterval = 0;
};
GraphicsPacing& Graphics_Pacing();

// Start-up, frames, reset and shutdown through the chosen device.
bool GR_D3D_Init();
void Graphics_Shutdown();
bool Graphics_StartFrame();
// Ends the scene; presents when asked, else only the frame wait runs.
bool Graphics_EndFrame(bool present);
void Graphics_ApplyWindowSize();
void Graphics_Reset();
// The video player's frame step: the volume, the playback clock, and the
// end of a closed video ("video_end"). Nothing without a player.
void VideoPlayer_Update();
// Opens a video file (or address) and starts it; refused, with a log line,
// while another video is open. A file that cannot be played logs why and
// leaves no player.
void VideoPlayer_Open(const char* path);
// The frame due now as width x height RGBA pixels, rows packed: 1 a new
// frame was written, 2 the frame shown stays, 0 none can be given.
int32_t VideoPlayer_ReadFrame(uint8_t* pixels, int width, int height);
// Closes the video and forgets the player (graphics shutdown).
void VideoPlayer_Release();
// video_open ... video_get_volume.
void Video_InitFunctions();
// What a video's sound asks of the audio layer: a play queue of 16-bit
// samples fed from the player's own buffers, and its voice. The audio
// module registers the table when it starts and takes it back when it
// stops; without one, videos play silently.
struct VideoSoundOps {
    // A queue without finished-buffer events; -1 when refused (reported).
    int32_t (*queueCreate)(int32_t rate, int32_t channels);
    // The blocks still queued on it; 16 when audio is off.
    int32_t (*queuedBlocks)(int32_t queue);
    // Queues the first length bytes of a buffer.
    void (*queueBuffer)(int32_t queue, int32_t buffer, int32_t length);
    void (*queueFree)(int32_t queue);
    // Starts the queue at priority 100 with the gain; the voice or -1.
    int32_t (*play)(int32_t queue, double gain);
    bool (*isPlaying)(int32_t voice);
    void (*setGain)(int32_t voice, double gain);
    void (*stop)(int32_t voice);
};
void VideoPlayer_SetSoundOps(const VideoSoundOps* ops);
// The last start-up failure's text (what Vulkan said), empty when none.
const char* Graphics_LastError();

// ---- device state (Vulkan) ------------------------------------------------------
bool Graphics_HasDevice();
// ReportHResult's form with a VkResult-style code; call text, file and line.
void ReportHResult(int32_t result, const char* call, const char* file, int line);
void Graphics_CreateDeviceObjects();
void Graphics_ReleaseDeviceObjects();
// Runs as the device's objects are released (the device shut down or made
// anew): what modules above made on the device, and hold beyond a frame, goes
// here. A hook added twice runs once.
void Graphics_AddDeviceReleaseHook(void (*hook)());
void Graphics_RecreateDevice();
bool Graphics_CreateSwapChain(int width, int height, uint32_t screenFlags);
int Graphics_DeviceGeneration();
int Graphics_MaxTextureSize();

// ---- frames ------------------------------------------------------------------------
void Graphics_BeginScene();
void Graphics_EndScene();
bool Flip();
void Graphics_Composite();
void Graphics_Present();
// Acts on a present or submit result: 1 device lost, 2 out of date.
void HandleDeviceLost(int result);
bool Graphics_WaitFrame();
bool Graphics_WaitFrameSynced();
bool Graphics_WaitForVBlank(int count);
int64_t Graphics_SceneNumber();
// The pacing state tests drive with their own clock.
struct GraphicsFrameState {
    int32_t targetFrameRate = 60;
    bool paceSwitch = true;
    int64_t vblankReference = -1;
    int32_t resetRequest = 0;
    float compositionRate = 60.0f;
    bool vblankTimingFailed = false;
    int64_t lastFrameTime = -1, frameStart = 0, drift = 0;
    double fraction = 0.0;
    int32_t frameWaits = 0;
    int64_t presentWait = 0;
    int32_t syncOverridden = 4094;
    int32_t slowWaits = 0, ringWrite = 0, ringRead = 0;
    int64_t (*now)() = nullptr;                 // null: Timing_Now
    void (*sleep)(int64_t us) = nullptr;        // null: Timing_Sleep (precise)
};
GraphicsFrameState& Graphics_FrameState();

// ---- start-up, reset, clear ----------------------------------------------------------
void GraphicsResetM();
// Flushes the batch, then clears what flags name (1 colour, 2 depth, 4
// stencil) within the viewport; nothing without a device or flags.
void Graphics_Clear(uint32_t colour, float depth, int32_t stencil, uint32_t flags);
int32_t Surface_FormatBytesPerPixel(int32_t format);
// A surface format's name ("surface_rgba8unorm" ...; "surface_unknown").
const char* Surface_FormatName(int32_t format);
// The window size the next reset applies (-1, -1: none pending).
void Graphics_SetPendingSize(int32_t width, int32_t height);

// ---- render-state manager --------------------------------------------------------------
// Render-state ids (the GPU state built-ins' names map to them).
enum : int {
    kZEnable = 1, kZWrite = 4, kAlphaTest = 5, kSrcBlend = 6, kDestBlend = 7, kCullMode = 8, kZFunc = 9,
    kAlphaRef = 10, kAlphaFunc = 11, kBlendEnable = 12, kFog = 13, kFogColour = 15, kFogStart = 17, kFogEnd = 18,
    kLighting = 21, kColourWrite = 24, kStencilEnable = 25, kStencilFail = 26, kStencilZFail = 27, kStencilPass = 28,
    kStencilFunc = 29, kStencilRef = 30, kStencilReadMask = 31, kStencilWriteMask = 32, kSepAlpha = 33,
    kSrcBlendAlpha = 34, kDestBlendAlpha = 35, kBlendOp = 36, kBlendOpAlpha = 37,
};
// Sampler-state ids.
enum : int {
    kMagFilter = 0, kMinFilter = 1, kAddressU = 2, kAddressV = 3, kMipFilter = 4, kMinMip = 5, kMaxMip = 6,
    kMipBias = 7, kMaxAniso = 8, kMipEnable = 9,
};

class RenderStateManager {
public:
    static void SetRenderState(int id, int32_t value);
    static void SetSamplerState(int stage, int state, int32_t value);
    static int32_t GetRenderState(int id);
    static int32_t GetSamplerState(int stage, int state);
    // The render state as the last GpuState_Push saved it; 0, with a
    // console line, while nothing is pushed.
    static int32_t PeekPrevState(int id);
    static void Flush();
    static void ResetDefaults();
    static void SetTexFilterAll(bool linear);
    static void ForgetTexture(struct GPUTexture* texture);
    static void MarkAllDirty();
    static uint64_t Pending();          // summary dirty mask
    // Records the stage's texture (what the GPU state stack saves) and binds
    // it through Graphics_SetTexture.
    static void BindStageTexture(int stage, struct GPUTexture* texture, bool forced);
};
void GpuState_Push();
void GpuState_Pop(bool rebindTextures);
float RenderState_AsFloat(int32_t bits);
// The built-ins of the GPU state, the matrices and the lights ("3D..");
// they also make the draw colour opaque white and the bottom of the matrix
// stack the identity.
void Matrix_InitFunctions();

// ---- render-state cache ----------------------------------------------------------------
void RenderStateCache_Apply(int id, int32_t value);
void StateManagerM_CreateStates(bool builtin);
void StateManagerM_ReleaseStates();
int StateManagerM_CreateSamplers();
void StateManagerM_UpdateLights();
void RenderStateCache_MarkDirty(uint32_t groups);
bool RenderStateCache_Lighting();
void RenderStateCache_SetSampler(int stage, int state, int32_t value);
// The whole cache, saved and restored around composites and partial clears.
struct RenderStateCacheSnapshot {
    int32_t values[38];
    bool lighting;
};
RenderStateCacheSnapshot RenderStateCache_Save();
void RenderStateCache_Restore(const RenderStateCacheSnapshot& snapshot);
void RenderStateCache_Prime();
// Uploads the built-in shaders' blocks (groups 0x1, 0x1000, 0x2000, 0x4000).

// ---- views and matrices ---------------------------------------------------------------
enum { kMatrixView = 0, kMatrixProjection = 1, kMatrixWorld = 2, kMatrixWorldView = 3, kMatrixWorldViewProjection = 4 };
void Graphics_SetMatrix(int index, const float* m);
const Matrix& Graphics_GetMatrix(int index);
void Graphics_SetViewportScissor(int x, int y, int width, int height);
void Graphics_SetScissor(int x, int y, int width, int height);
// The scissor rectangle last set, as x, y, width, height.
void Graphics_GetScissor(int out[4]);
void Graphics_SetViewport(int x, int y, int width, int height);
void Graphics_SetDefaultView(int width, int height);
void Graphics_SetViewArea(float x, float y, float width, float height, float angle);
void Graphics_SetCullRect(float x, float y, float width, float height, float angle);
// The view area and the cull rectangle drawn from it, leaving the device's
// matrices alone (a camera that made its own view).
void Graphics_StoreViewArea(float x, float y, float width, float height, float angle);
// The cull rectangle as it is, and set exactly: left, top, right, bottom.
void Graphics_GetCullRect(float out[4]);
void Graphics_SetCullBounds(float left, float top, float right, float bottom);
void Graphics_GetViewport(int out[4]);
// The view rectangle and angle in force (the surface stack saves them).
void Graphics_GetViewArea(float out[5]);
void Graphics_GetAppliedViewport(int out[4]);
void Graphics_CalcViewBounds(const Matrix* view, const Matrix* projection, const Matrix* inverseView, const Matrix* inverseViewProjection);
const float* Graphics_GetViewFrustum();
void Frustum_FromMatrix(const Matrix* m, float planes[24]);
// False when the sphere lies wholly outside one of the view's six planes.
// With transform the centre is first taken through the world matrix and the
// radius scaled by its longest axis.
bool Frustum_SphereVisible(float x, float y, float z, float radius, bool transform = false);
// ---- the GUI pass's view -------------------------------------------------------------------
// (The GUI's place in the window comes from the host table's guiToWindow.)
// The GUI pass's projection: viewport and scissor over the back buffer, an
// orthographic projection with y down, and what Render_UpdateViewBounds sets.
// Without a device only the transforms and the cull rectangle change.
void Render_SetDefaultProjection();
// The GUI-to-window transform becomes the device's view, the window-to-GUI
// transform is kept (Render_WindowToGui) and the cull rectangle becomes the
// GUI rectangle the window shows.
void Render_UpdateViewBounds();
struct ViewBounds {
    int32_t left, top, right, bottom;
};
// The GUI rectangle the window shows, with the two transforms (GUI to window,
// window pixels to GUI) written where asked (null: not wanted); the device
// and the cull rectangle are left alone. Returns rect.
ViewBounds* Render_GetViewBounds(ViewBounds* rect, Matrix* guiToWindow, Matrix* windowToGui);
// Maps window pixels to GUI coordinates, as last kept by Render_UpdateViewBounds.
const Matrix& Render_WindowToGui();
// On while the room drawing runs its GUI passes: a change of the GUI size
// then takes effect at once, and emptying the surface stack brings the GUI
// projection back.
void Render_SetDrawingGui(bool on);
bool Render_DrawingGui();

// Whether sprite draws test their bounding sphere against the view (on at
// start; gpu_set_sprite_cull switches it).
bool Graphics_SpriteCullEnabled();
void Graphics_SetSpriteCull(bool enabled);

// ---- vertex batch -------------------------------------------------------------------------
struct GPUTexture;
void* Graphics_AllocVerts(int primitiveType, GPUTexture* texture, uint32_t formatId, int count);
// Reserves quads of a triangle list: four vertices each, corners in order
// around the quad, drawn as the triangles (0, 1, 2) and (2, 3, 0). They batch
// with triangle-list reservations of the same texture and format; a quad
// returned through Graphics_ReturnVerts counts four vertices.
void* Graphics_AllocQuads(GPUTexture* texture, uint32_t formatId, int quads);
// The vertices reserved since the last flush, with their primitive type,
// texture and format (what the next flush draws); 0 when none wait.
int VertexBatch_Pending(const void** vertices, int* primitiveType, GPUTexture** texture, uint32_t* formatId);
// Hands back the last count vertices of the latest reservation, unwritten.
void Graphics_ReturnVerts(int count);
void Graphics_FlushBatch();
// Batches flushed since start. A vertex added to the batch while this is n
// is drawn by flush n + 1 or, when the add itself flushes first, n + 2: once
// the serial is past n + 1 nothing added at n still waits.
int64_t Graphics_BatchSerial();
struct GPUVertexBuffer;
void Graphics_DrawPrimitives(int primitiveType, int count, uint32_t byteOffset, uint32_t formatId, GPUVertexBuffer* buffer);
GPUVertexBuffer* GPUVertexBuffer_New(uint32_t formatId, int count, int usage);
bool GPUVertexBuffer_Create(GPUVertexBuffer* record, uint32_t formatId, int count, int usage);
void GPUVertexBuffer_Delete(GPUVertexBuffer* record);
// Copies bytes of vertex data to the start of a buffer made with usage bit 1
// (dynamic, mapped). False, copying nothing, for no buffer or one the device
// did not make, a static buffer, a byte count outside 0..its capacity, or a
// buffer a recorded or unfinished draw may still read.
bool GPUVertexBuffer_Upload(GPUVertexBuffer* record, const void* data, int64_t bytes);
void GPUVertexBuffer_FreeAll();
void VertexBatch_ForgetTexture(GPUTexture* texture);
// True while reserved vertices wait to be drawn with this texture.
bool VertexBatch_Uses(const GPUTexture* texture);
void VertexBatch_EndFrame();
// The vertex batch's counts for the frame in hand, as the frame statistics
// line shows them; they start again from 0 when a scene ends.
struct VertexBatchCounts {
    int64_t reservations = 0;          // Graphics_AllocVerts calls
    int64_t reservedVertices = 0;      // the vertices they asked for
    int64_t largestReservation = 0;
    int64_t batches = 0;               // batches drawn (Graphics_CountBatch adds one)
    int64_t vertices = 0;              // vertices drawn from the batch
};
VertexBatchCounts Graphics_BatchCounts();
// A draw from a vertex buffer of the caller's own, instead of the batch,
// counts as one batch of the frame.
void Graphics_CountBatch();

// ---- GPU textures and render targets ------------------------------------------------------
struct GPUTextureResources;
struct GPUTexture {
    int32_t format = 6;
    int32_t width = 0, height = 0;
    int32_t mipLimit = 0;
    int32_t textureIndex = -1;
    int32_t sampleCount = 1;
    uint32_t flags = 0;
    GPUTextureResources* resources = nullptr;
    uint8_t* pixels = nullptr;
    const uint8_t* image = nullptr;    // encoded image the resources are made from (not owned)
    int64_t imageLength = 0;
    // A page not loaded yet samples another slot's texture in its place (a
    // placeholder lent by the texture-load manager); not owned. `borrowers`
    // counts the textures sampling this one so.
    GPUTexture* lent = nullptr;
    int32_t borrowers = 0;
    GPUTexture* next = nullptr;
};
struct GPUTextureInfo {
    int32_t width, height, bitsPerPixel, mipLevels, format;
};
GPUTexture* GPUTexture_Create(int width, int height, int mipLimit, uint32_t creationFlags, int format);
// A texture that keeps an encoded image (PNG, JPEG, GIF, the own format, raw,
// DDS): only the header is read now; the image is decoded when the texture is
// first prepared. Null for bytes that are no image. The bytes must outlive
// the texture (the game file). Without scalingAllowed the global texture
// scale does not shrink a PNG.
GPUTexture* GPUTexture_CreateFromImage(const uint8_t* bytes, int64_t length, bool scalingAllowed);
GPUTexture* GPUTexture_CreateFromPixels(const void* pixels, int64_t byteCount, int width, int height, GPUTextureInfo* info, int format, uint32_t creationFlags);
bool Graphics_CopySurface(GPUTexture* texture, int width, int height, const void* pixels, int64_t byteCount, int format);
void SetupD3DTexture(GPUTexture* texture, int use, const void* pixels, int width, int height);
bool GPUTexture_Validate(GPUTexture* texture, bool resolve, int use);
void GPUTexture_Flush(GPUTexture* texture);
// Releases the device resources of every texture but the back buffer's and
// those on the render-target stack; each is re-created on its next use.
void GPUTexture_FlushAll();
// False (with the runtime error raised through the error hook) when the
// texture is a colour target of the stack.
bool GPUTexture_Free(GPUTexture* texture);
void Graphics_SetTexture(int stage, GPUTexture* texture, bool forced);
void Graphics_UnbindTextures();
bool RenderTargets_Push();
bool RenderTargets_Pop();
bool RenderTargets_Set(int slot, GPUTexture* colour, GPUTexture* depth);
int RenderTargets_Top();
GPUTexture* RenderTargets_Colour(int level, int slot);
void Graphics_ApplyRenderTargets();
uint8_t* GPUTexture_ReadPixels(GPUTexture* texture, int x, int y, int width, int height);
float* GPUTexture_ReadDepthPixels(GPUTexture* texture);
// Depth values (floats, clamped to 0..1, rows packed) into a depth texture.
bool GPUTexture_WriteDepthPixels(const void* depths, GPUTexture* texture);
void GPUTexture_WritePixels(const void* pixels, GPUTexture* texture, int width, int height);
// Uploads a region of 32-bit pixels (rowPitch bytes a row) without flushing
// the batch: the copy is ordered after every draw already flushed, so a
// caller that overwrites texels a waiting quad samples flushes first.
void GPUTexture_UpdateRegion(GPUTexture* texture, int x, int y, int width, int height, const void* pixels, uint32_t rowPitch);
void GPUTexture_CopyRect(GPUTexture* destination, int x, int y, GPUTexture* source, int sx, int sy, int width, int height);
void Graphics_CreateBackBuffer();
void Graphics_CreateFallbackTexture();
GPUTexture* Graphics_BackBuffer();
int Texture_DXGIFormat(int format);
// display_reset: asks the frame loop for a device reset that applies the
// multisample level (kept only when some bit of it is a level the device
// supports, else 0) and the vsync switch.
void Graphics_RequestReset(int32_t multisample, bool vsync);
// Asks the pending reset to centre the window again once the swap chain has
// its size (window_center while a reset waits).
void Graphics_RequestRecentre();

// ---- built-in shaders -----------------------------------------------------------------------
void Graphics_CreateBuiltinShaders();
void Graphics_ReleaseBuiltinShaders();


// ---- primitives ---------------------------------------------------------------------------
// The draw colour keeps the draw alpha in its top byte. The shape builders
// take colours whose low 24 bits count and give every vertex the draw alpha;
// positions are moved by the primitive offset.
struct DrawState {
    uint32_t colour = 0xFFFFFFFF;   // draw colour, alpha in the top byte
    uint8_t alpha = 255;
    float depth = 0.0f;
    bool cornerIds = false;         // shader_enable_corner_id
};
DrawState& Draw_State();
// While corner ids are on, corner k of a quad's four colours (top-left,
// top-right, bottom-right, bottom-left) carries k in the lowest bit of red
// (k & 1) and of blue (k >> 1), for shaders that tell the corners apart.
inline void Draw_MarkCorners(uint32_t colours[4])
{
    if (!Draw_State().cornerIds) return;
    for (uint32_t k = 0; k < 4; ++k) colours[k] = (colours[k] & ~0x10001u) | (k & 1) | (k >> 1) << 16;
}
void Draw_SetPrimitiveOffset(float x, float y);
// An alpha of 0..1 as a byte: truncated, clamped, NaN as 0.
int Draw_AlphaByte(float alpha);
// A colour's RGB with that alpha byte on top.
uint32_t Draw_ColourWithAlpha(uint32_t colour, float alpha);
void Draw_SetColour(uint32_t colour);
void Draw_SetAlpha(int alpha);
void Draw_Point(float x, float y, uint32_t colour);
void Draw_Line(float x1, float y1, float x2, float y2);
void Draw_LineColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2);
// A line strip through count points (x, y pairs) in the draw colour, without
// the primitive offset.
void Draw_LineStrip(const float* xy, int count);
// Registers how the asset code draws paths and planning grids.
void Draw_RegisterAssetHooks();
// A line as two triangles `width` wide; nothing for a zero-length line.
void Draw_LineWidth(float x1, float y1, float x2, float y2, float width, uint32_t c1, uint32_t c2);
void Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline);
void Draw_TriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2, uint32_t c3, bool outline);
void Draw_Rectangle(float x1, float y1, float x2, float y2, uint32_t tl, uint32_t tr, uint32_t br, uint32_t bl, bool outline);
void Draw_Ellipse(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge, bool outline);
void Draw_SetCirclePrecision(int sides);
int Draw_GetCirclePrecision();
void Draw_RoundRect(float x1, float y1, float x2, float y2, float cw, float ch, bool outline);
void Draw_RoundRectColour(float x1, float y1, float x2, float y2, float cw, float ch, uint32_t centre, uint32_t edge, bool outline);
// amount 0..100 of the bar filled from the side `direction` names (0 left,
// 1 right, 2 top, 3 bottom), coloured between minColour and maxColour.
void Draw_HealthBar(float x1, float y1, float x2, float y2, float amount, uint32_t back, uint32_t minColour, uint32_t maxColour,
                    int direction, bool showBack, bool showBorder);
// Flush, then clear colour (opaque), depth and stencil.
void Graphics_ClearColour(uint32_t colour);
void Graphics_ClearColourAlpha(uint32_t colour, float alpha);
// Result of Graphics_GetPixelExt: a number, or four numbers for float formats.
struct PixelResult {
    bool isArray = false;
    double number = 0.0;
    double values[4] = {0, 0, 0, 0};
};
PixelResult Graphics_GetPixelExt(int x, int y);
PixelResult Graphics_PixelFromBytes(int format, const uint8_t* bytes);
struct RValue;
// The pixel as a script value: the colour (alpha in the top byte only when
// withAlpha), or an array of 4 (3 without alpha) numbers for float formats.
void PixelResult_ToValue(RValue& result, const PixelResult& pixel, bool withAlpha);
// One vertex of the 24-byte format of textured drawing (format id 24).
struct TexturedVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};
static_assert(sizeof(TexturedVertex) == 24, "textured vertices are 24 bytes");
// A textured quad of four corners (x, y) with texture coordinates and colours.
void Draw_TexturedQuad(GPUTexture* texture, const float* xy, const float* uv, const uint32_t* colours);
GPUTexture* Graphics_WhiteTexture();
// Whole textures of the texture table drawn as quads (false, nothing drawn,
// for a slot without a texture). Colours take their low 24 bits and the
// alpha (0..1) on top; angles are radians, anticlockwise on screen, about
// the anchor (x, y).
// The four corner colours of a quad: the colour (-1 white) with the alpha.
void Draw_GetQuadColours(int64_t colour, float alpha, uint32_t out[4]);
// At (x, y) at its own size, white with the draw alpha.
bool Draw_Texture(int index, float x, float y);
// Its origin at (x, y), scaled and turned.
bool Draw_TextureExt(int index, float xOrigin, float yOrigin, float x, float y, float xScale, float yScale, float angle, uint32_t colour,
                     float alpha);
// The part (left, top, width, height) in texels, its top left at (x, y).
bool Draw_TexturePart(int index, float left, float top, float width, float height, float x, float y, float xScale, float yScale, float angle,
                      uint32_t colour, float alpha);
// The same with a colour per corner (top-left, top-right, bottom-right, bottom-left).
bool Draw_TextureGeneral(int index, float left, float top, float width, float height, float x, float y, float xScale, float yScale, float angle,
                         uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
// Copies on a grid of whole-pixel steps through (x, y), repeated across the
// region in the directions asked for; false when a step is below a pixel.
bool Draw_TextureTiled(int index, float xOrigin, float yOrigin, float x, float y, float xScale, float yScale, bool tileH, bool tileV, float left,
                       float top, float regionWidth, float regionHeight, uint32_t colour, float alpha);
// Primitives built vertex by vertex (kinds 1 points, 2 lines, 3 line strip,
// 4 triangles, 5 triangle strip, 6 fan). A begin empties the buffer and
// names the texture (a texture-table index, -1 none); with a map the
// vertices' texture coordinates 0..1 cover that rectangle of the texture
// instead of all of it. At most 1001 vertices are kept; later ones are
// dropped. The end draws the whole primitives the vertices make, with the
// texture the index names then, and leaves the buffer as it is.
struct PrimitiveTextureMap {
    float x, y, width, height;            // the rectangle, in texels
    float textureWidth, textureHeight;    // the texture's size in texels
};
void Draw_PrimitiveBegin(int kind, int textureIndex, const PrimitiveTextureMap* map);
// One vertex at (x, y) and the drawing depth, without the primitive offset.
void Draw_PrimitiveVertex(float x, float y, float u, float v, uint32_t colour);
int Draw_PrimitiveVertexCount();
void Draw_PrimitiveEnd();

// ---- the least the sprite and texture code need ------------------------------------------
// Texture-table slots (no page loading here). With creation flag 0x80 the
// bytes are texels in the format as they are (block formats included),
// copied up to one level's size; otherwise pixels of the format, copied row
// by row. A format the device lacks fails when the texture is first
// prepared, as any texture creation does.
int Texture_CreateFromData(int width, int height, const void* pixels, int64_t byteCount, int format, uint32_t flags = 0);
// A slot for a page of the game file's TXTR chunk: its encoded image, or
// null for a page kept outside the file (nothing to draw until it is
// loaded). flags bit 0 lets the global texture scale shrink the page; a
// mip-map limit other than 0 makes it mip-mapped with that many levels. With
// a device the page is decoded and uploaded at once. -1 when the data is no
// image.
// A page kept outside the file takes the size its entry announces
// (width x height) until it is loaded.
int Texture_CreateFromTXTR(const uint8_t* data, int64_t length, uint32_t flags, int32_t mipLimit, int32_t width = 0, int32_t height = 0);
// The texture a slot is drawn with. A page not loaded is first handed to the
// residency hook (which may start loading it and lend it a placeholder):
// the slot's own record comes back when it is loaded or borrows a
// placeholder (it keeps its own size; drawing samples the placeholder), else
// null.
GPUTexture* Texture_Get(int index);
// The slot's own record whatever its state (null: out of range or free).
GPUTexture* Texture_GetSlot(int index);
// What the texture table asks of the graphics module above it, registered
// at its start-up (null puts back none):
// - residency: Texture_Get asks it about a page slot (its index); the load
//   manager's starts the page's load and lends a placeholder. Unset: pages
//   load only when asked.
// - entryIndex: the texture index a texture-page entry's handle names
//   (sprite_get_texture, font_get_texture and their like hand such handles
//   out), -1 when it names none.
// - groups: the texture groups and their load manager, as the debug
//   overlay's texture windows show and drive them (below).
struct TextureGroupOps;
struct TextureHooks {
    void    (*residency)(int index) = nullptr;
    int32_t (*entryIndex)(int64_t handle) = nullptr;
    const TextureGroupOps* groups = nullptr;
};
void Texture_SetHooks(const TextureHooks* hooks);
// The texture groups seen from outside the graphics module: every read and
// every change goes through the load manager's own functions. Null until
// the graphics module has started.
struct TextureGroupOps {
    // The manager's settings: pages load when drawn (automatic loading),
    // loads run on job workers (asynchronous); the default sprite lent to
    // pages not loaded (-1 none).
    bool (*autoLoad)();
    void (*setAutoLoad)(bool on);
    bool (*asyncLoad)();
    void (*setAsyncLoad)(bool on);
    int32_t (*defaultSprite)();
    // The group table's slots; a slot not in use has no name (false).
    int32_t (*count)();
    bool (*name)(int32_t group, const char** name);
    // -1 no group, 0 unloaded, 1 loading, 2 loaded, 3 fetched.
    int32_t (*status)(int32_t group);
    bool (*load)(int32_t group, bool fetch);
    bool (*unload)(int32_t group);
    // The group listing a texture (-1 none) and the texture's place in it.
    int32_t (*groupOfTexture)(int32_t texture, int32_t* indexInGroup);
    // texturegroup_set_mode's debug switch since the last call: 1 on, 0
    // off, -1 not used; the call forgets it.
    int32_t (*takeDebugRequest)();
};
const TextureGroupOps* Texture_GroupOps();
// Lends the lender slot's own texture to a page slot not loaded, to be
// sampled in its place; a lender of -1 (or one with no texture of its own)
// ends the lending. False when nothing is lent afterwards.
bool Texture_Borrow(int index, int lender);
// The mip-map setting texture-creating paths follow: stage 0's "mipenable"
// sampler state (0 off, 1 on, 2 only textures marked for mip-maps).
int32_t Texture_MipEnabled();
// Frees a slot; a slot made for a page of the game file stays in use,
// unloaded (its texture has no image until the page is loaded again).
void Texture_Free(int index);
// Frees any slot, a page's included (the pages are read again).
void Texture_Discard(int index);
// Whether the slot holds a texture with an image of its own (a page
// loaded, or any texture made from pixels or for drawing into).
bool Texture_PageLoaded(int index);
// Whether the global texture scale may shrink the slot's image (a page's
// flag in the file, kept while it is not loaded); false for no slot.
bool Texture_ScalingAllowed(int index);
// A page slot's texture made anew from an encoded image, decoded when first
// prepared; the bytes must outlive the texture. False (the slot as it was)
// for bytes that are no image or a slot that is no page.
bool Texture_LoadPage(int index, const uint8_t* data, int64_t length);
void Texture_FreeAll();
int Texture_Count();
// Texture values of scripts: a texture index, or the handle of a texture-page
// entry (TextureHooks::entryIndex). The index a value names, -1 for none.
int32_t Texture_IndexOfValue(int64_t value);
// Script vertex formats and vertex buffers: the vertex_format_* built-ins,
// the 27 vertex-buffer built-ins (validating handlers), and the switch that
// binds the builder and submit names to their fast handlers instead
// (kvl_release_mode). Vertex_Module frees buffers and formats at shutdown.
void VertexFormat_InitFunctions();
void Vertex_InitFunctions();
void Vertex_SetFastHandlers(bool fast);
const ModuleRecord& Vertex_Module();
// The light table read by the lit shader: a directional light's vector is
// its unit direction, a point light's its position; range is what the last
// point light defined in the slot gave.
struct LightEntry {
    bool enabled = false;
    int32_t type = 0;          // 0 directional, 1 point
    float x = 0, y = 0, z = 0, range = 0;
    uint32_t colour = 0;
};
LightEntry* Light_Table();      // 8 entries
// The ambient colour word (0xFF000000 at start), alpha as given.
uint32_t& Light_Ambient();
// Every light undefined and off, the ambient colour as at start.
void Light_Reset();
// The light block the built-in shaders read (528 bytes): the ambient colour
// (alpha 1), then the directional entries 0..7 and the point entries 0..7,
// each {x, y, z, range, red, green, blue, alpha}. An enabled light fills
// the entry of its kind; every other entry is {0, 1, 0, 1, 0, 0, 0, 0}.
constexpr int kLightBlockFloats = 132;
void Light_BuildBlock(float block[kLightBlockFloats]);
// Surfaces: every surface is released with the device (scripts see them vanish).
void Surface_FreeAll();
// The surfaces that exist, the application surface among them.
int32_t Surface_Count();
// Each surface in the map's order: its id and its colour texture's index.
std::vector<std::pair<int32_t, int32_t>> Surface_List();
// The vertex buffers in use, the highest index in use (-1 when none) and the
// slots of their table.
void VertexBuffer_Figures(int32_t* count, int32_t* maxIndex, int32_t* allocated);
// The region (x, y, width, height) of a surface's colour as RGBA rows (parts
// outside the surface transparent black); null for a missing surface, a
// format of other than 4 bytes a pixel or a failed read. Freed with std::free.
uint8_t* GR_Surface_Screenshot_Part(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height);
// The surface built-ins ("Graphic..") and the animated-GIF built-ins that
// record surfaces ("Misc..").
void Surface_InitFunctions();
void Surface_InitGifFunctions();
// Surfaces drawn by id through the whole-texture quads; nothing for a
// missing surface. Angles in degrees. Stretched draws nothing for a size
// (its own or the one asked) of 0 or less; Surface_DrawPart raises "Trying to use
// non-existing surface." for a missing surface and answers false.
void Surface_DrawStretched(int32_t id, float x, float y, float width, float height, uint32_t colour, float alpha);
bool Surface_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y, float xScale, float yScale,
                      uint32_t colour, float alpha);
void Surface_DrawTiled(int32_t id, float x, float y, float xScale, float yScale, float left, float top, float width, float height,
                       uint32_t colour, float alpha);
// The record that gives buffers their access to surfaces.
const ModuleRecord& Surface_Module();
// The device code's record: its start registers the rooms' camera hooks, the
// asset drawers and the shader chunk reader. The device itself starts
// before the frame modules (once the window exists) and goes after every
// module.
const ModuleRecord& GraphicsDevice_Module();

// ---- in-memory bitmaps ---------------------------------------------------------------------
// An image in a block laid out like a BMP file without its two-byte
// signature: a 52-byte header (pixel offset at byte 8, header size 40 at 12,
// width at 16, height at 20, planes at 24, bits per pixel at 26, compression
// at 28), then height rows of stride bytes. Formats: 1 (1 bit), 2 (4 bits),
// 3 (8 bits), 4 (15 bits), 5 (16 bits), 6 (24 bits), 7 and anything else 32
// bits per pixel; rows of formats 1 and 2 are rounded up to whole bytes.
class CBitmap {
public:
    static constexpr int32_t kPixelOffset = 52;
    CBitmap() = default;
    CBitmap(const CBitmap&) = delete;
    CBitmap& operator=(const CBitmap&) = delete;
    ~CBitmap();
    // Each set counts a change; a size or format that differs from the
    // block's drops the block (the next lock makes one for the new rows).
    void SetWidth(int32_t width);
    void SetHeight(int32_t height);
    void SetFormat(int32_t format);
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    int32_t GetFormat() const { return m_format; }
    // The pixel base, with the stride and the address of `row` (null outside
    // the rows) given out. The first lock makes a zeroed block of
    // stride x height + 52 bytes with the whole header filled; null when
    // that size is negative or does not fit the header's 32-bit size fields.
    uint8_t* Lock(int32_t row, uint8_t** rowPixels, int64_t* stride);
    void Unlock() {}
    // Becomes a copy of other: its size and format, and its block whole with
    // size and format read from the block's header; no block when other has
    // none or its header describes rows beyond its block. Counts a change.
    void CopyFrom(const CBitmap& other);
    // Frees the block; counts a change.
    void FreePixels();
    // Adopts a block of `size` bytes: pixels at its stored offset, width and
    // height from its header, format 7 (stride 4 x width). False, taking
    // nothing, when the header's offset, size or rows do not fit the block.
    bool Attach(uint8_t* block, int64_t size);
    // -1 when made, then one more for every set, copy and free.
    int32_t ChangeCount() const { return m_changes; }
    const uint8_t* Block() const { return m_block; }
    int64_t BlockSize() const { return m_blockSize; }

private:
    void recomputeStride();
    void setLayout(int32_t* field, int32_t value);
    void dropBlock();
    uint8_t* m_block = nullptr;
    uint8_t* m_pixels = nullptr;
    int64_t m_blockSize = 0;
    int32_t m_format = 7;
    int32_t m_width = 0, m_height = 0;
    int64_t m_stride = 0;
    int32_t m_changes = -1;
};
// A new empty bitmap: format 7, 0 x 0, no block, change count -1.
CBitmap* Bitmap_Create();

// A source of images with frames; each frame is handed out as a new bitmap
// the caller deletes.
class CImageFrames {
public:
    virtual ~CImageFrames();
    virtual bool IsAnimated() const = 0;
    virtual int32_t FrameCount() const = 0;
    virtual CBitmap* GetFrame(int32_t index) const = 0;
};
// The base step of every image source's destruction.
void Bitmap_DestroyBase(CImageFrames* frames);

// One image (32 bits per pixel, rows of 4 x width bytes) as a source of one
// frame; no frames when it was given no pixels or a size that does not fit
// 32 bits.
class CSingleImage : public CImageFrames {
public:
    CSingleImage(const uint8_t* rgba, int32_t width, int32_t height);
    CSingleImage(const CSingleImage&) = delete;
    CSingleImage& operator=(const CSingleImage&) = delete;
    ~CSingleImage() override;
    bool IsAnimated() const override { return false; }
    int32_t FrameCount() const override { return m_frameCount; }
    CBitmap* GetFrame(int32_t index) const override;

private:
    friend CBitmap* Bitmap_GetFrame(const CSingleImage* image, int32_t index);
    uint8_t* m_block = nullptr;
    int32_t m_frameCount = 0;
};
// Frame `index` of the image as a new bitmap holding a copy of its block;
// null for an index outside 0 .. frame count - 1.
CBitmap* Bitmap_GetFrame(const CSingleImage* image, int32_t index);
