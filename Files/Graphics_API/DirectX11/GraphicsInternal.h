// State shared by the files of the graphics device module; other modules use
// Graphics.h only.
#pragma once
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Graphics_API/DirectX11/ShaderProgram.h"
#include "Platform/GPU/GPU.h"

#include <vector>

struct GPUTextureResources {
    GpuImage* texture = nullptr;       // single-sample
    GpuImage* multisampled = nullptr;  // render targets made multisampled
    int levels = 1;
    int generation = 0;
    uint32_t flags = 0;                // bit 0 drawn since resolve, bit 1 multisampled
};

// Vertex formats (VertexFormat.cpp). The built-in layouts are numbered by
// their strides (16, 24, 36); formats made by scripts by 0x1000000 + a
// counter that is never reset.
enum : uint32_t { kVertexFormatScriptBit = 0x1000000 };
// Element types 1..4 (1 to 4 floats), 5 (colour, 4 bytes), 6 (4 unsigned
// bytes); usages 1..14 (VertexUsage).
struct VertexElement {
    int32_t offset, type, usage;
    uint32_t bit;                      // 1 << k for the k-th element, 0 past the 32nd
};
struct VertexFormatInfo {
    uint32_t id = 0;
    int32_t stride = 0;
    uint32_t usageMask = 0;            // 1 << usage over the elements
    uint32_t elementMask = 0;          // bits one complete vertex sets
    std::vector<VertexElement> elements;
    std::vector<VertexElementDesc> inputs;  // for game shaders' input layouts
    GpuInputLayout builtinLayout;      // what the built-in shaders read; count 0: nothing
};
// The record of a script format, or null (the last hit is cached).
const VertexFormatInfo* VertexFormat_Find(uint32_t id);
// Bytes of an element type, 0 outside 1..6.
int32_t VertexType_Size(int32_t type);
// Bytes per vertex of a vertex format: a built-in format's id is its stride;
// a script format's comes from its record (1, with a log line, when unknown).
int32_t VertexFormat_Stride(uint32_t formatId);
void VertexFormat_FreeAll();
// Vertex buffers (VertexBuffer.cpp): what buffer transfers read of one (false
// for no such buffer), and dropping a deleted format from buffers building in it.
struct BufferVertexInfo;
bool VertexBuffer_TransferInfo(int id, BufferVertexInfo* out);
void VertexBuffer_ForgetFormat(const VertexFormatInfo* format);

struct GPUVertexBuffer {
    GPUVertexBuffer* next = nullptr;
    int32_t usage = 0;                 // bit 1: dynamic
    GpuBuffer* buffer = nullptr;
    uint32_t formatId = 0;
    int32_t stride = 0;
    int32_t writeOffset = 0;
    int32_t capacity = 0;
    int64_t lastScene = 0;             // scene number of the last write
    uint64_t lastSerial = 0;           // device submission that last read it
};

// Counters of the state cache (device state objects built) and of the
// vertex batch (what it reserved and drew this frame, its ring of buffers);
// the frame statistics line of the test settings shows them.
struct StateCacheStats {
    uint64_t blendBuilt = 0, depthBuilt = 0, rasterBuilt = 0, samplersBuilt = 0;
};
StateCacheStats& StateManagerM_Stats();

struct VertexBatchStats {
    int64_t reservations = 0, draws = 0, verticesThisFrame = 0, maxVerticesPerFrame = 0, largestBatch = 0, longestSearch = 0;
    int64_t reservedVertices = 0, largestReservation = 0;   // this frame
    int32_t ringBuffers = 0, ringRestarts = 0, ringCreated = 0;
    int32_t capacityBytes = 0;
};
VertexBatchStats& VertexBatch_Stats();

// Device state (Vulkan).
struct DisplayState {
    bool device = false;
    int generation = 0;
    int maxTextureSize = 16384;
    uint32_t msaaMask = 0;
    int multisample = 0;               // the level display_reset asked for; render targets and depth textures are made with it
    bool recentre = false;             // the reset centres the window again
    bool objectsPresent = false;
    bool removedReported = false;
    int swapWidth = 0, swapHeight = 0;
    uint32_t screenFlags = 0;
    bool syncAtCreation = true;
    bool created = false;
    uint32_t flagsAtCreation = 0;
    char lastError[512] = {};
    int32_t windowWidth = 640, windowHeight = 480;   // the window size
};
DisplayState& Display_State();

// Built-in shaders and their layouts.
enum { kShaderColour = 0, kShaderTextured = 1, kShaderUnlit36 = 2, kShaderLit36 = 3 };
GpuShader* BuiltinShader_Vertex(int pair);
// The pixel shader of a built-in pair; plain leaves out the alpha test and
// the fog, for draws with both off.
GpuShader* BuiltinShader_Pixel(int pair, bool plain);
// True when the alpha test and the fog are both off.
bool RenderStateCache_PlainPixels();
const GpuInputLayout* BuiltinShader_Layout(uint32_t formatId);

// The fixed-function state of the next draw, from the state cache.
void StateCache_FillDrawState(GpuDrawState* state);
// The resources of a texture, created when missing (use -1).
GpuImage* GPUTexture_SampleImage(GPUTexture* texture, int use);
GpuImage* GPUTexture_TargetImage(GPUTexture* texture);
GpuImage* GPUTexture_DepthImage(GPUTexture* texture);
void Textures_ReleaseAll();
GpuImage* Textures_Fallback();

int64_t Graphics_Now();
// The first present since the device started (null device included): the
// window-state block's frames-shown counter goes up by one.
void Frame_CountFirstPresent();
void Graphics_Log(bool diagnostic, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Game shader programs (ProgramDraw.cpp).
// A program's device objects go, before the program's own (its `device` is set).
class CShaderProgram;
void ProgramDraw_Release(CShaderProgram* program);
bool ProgramDraw_Active();
bool ProgramDraw_Bind(uint32_t formatId, GpuShader** vertexShader, GpuShader** pixelShader, const GpuInputLayout** layout);
void ProgramDraw_Forget();
int ProgramDraw_BaseStage();

// Texture-table slots of render targets (Services.cpp); -1 without a device.
// A new target carries kTextureNeedsClear until it is first bound or filled.
enum : uint32_t { kTextureNeedsClear = 0x800 };
// A texture the global texture scale may not shrink (a page's flag in the
// file): its image decodes at full size.
enum : uint32_t { kTextureNoScale = 0x02 };
// The record of a page slot with nothing loaded: it has a size (announced,
// or what was loaded last) but no image, and never gets device objects.
enum : uint32_t { kTextureUnloadedPage = 0x1000 };
// Makes the borrower sample the lender (null: itself again). Stages bound to
// the borrower are unbound and waiting vertices drawn first when that changes.
void GPUTexture_Lend(GPUTexture* borrower, GPUTexture* lender);
int Texture_CreateRenderTarget(int width, int height, bool depth, int format);
// The device can draw into and sample textures of the format.
bool GPUTexture_TargetFormatSupported(int format);

// Surfaces (Surfaces.cpp): a record per live surface, by id.
struct CSurface {
    int32_t id;
    int32_t colour;     // texture index of the colour target
    int32_t depth;      // texture index of the depth buffer, -1 none
    int32_t width, height;
};
bool Surface_IsFormatValid(int32_t format);
const char* Surface_FormatName(int32_t format);
bool Surface_FormatIsSupported(int32_t format);
CSurface* Surface_Find(int32_t id);
bool Surface_Exists(int32_t id);
// A new surface's id, or -1 when its textures cannot be made.
int32_t Surface_Create(int32_t width, int32_t height, int32_t format);
// New, cleared targets of the given size for an existing surface, in its
// format and with a depth buffer when it had one. A surface on the surface
// stack raises and is refused; so is a size the device cannot make, which
// leaves the surface as it was.
bool Surface_Resize(int32_t id, int32_t width, int32_t height);
// The id is a current target or saved in the surface stack.
bool Surface_IsTargeted(int32_t id);
// Releases the textures (resetting the target once when it is current) and
// drops the record.
void Surface_Free(int32_t id);
void Surface_SetDepthBuffers(bool on);
bool Surface_DepthBuffers();
int32_t Surface_GetWidth(int32_t id);
int32_t Surface_GetHeight(int32_t id);
GPUTexture* Surface_ColourTexture(int32_t id);
int32_t Surface_GetFormat(int32_t id);
int32_t Surface_GetTarget(int32_t stage);
int32_t Surface_GetTargetDepth();
bool Surface_SetTarget(int32_t stage, int32_t colourId, int32_t depthId);
bool Surface_ResetTarget();
// Finishes nothing: drops the GIFs still open and the buffers they write.
void Surface_DropGifs();

// The gpu_* built-ins (GpuStateBuiltins.cpp) and the draw_light_* built-ins
// (LightBuiltins.cpp), registered by Matrix_InitFunctions.
void GpuState_AddFunctions();
void Light_AddFunctions();
// The light uniforms of a game's shaders, from the script-side light record
// (not the built-in shaders' table): per light 0..7 the direction and the
// position with range, each with w scaled by the light's switch, and the
// colour; 32 floats each.
void Light_ShaderUniforms(float direction[32], float posRange[32], float colour[32]);

// The camera drawing falls back on when no view camera is current:
// camera_set_default's, else the manager's own (made on first use, kept).
CCamera* CameraManager_Fallback();
