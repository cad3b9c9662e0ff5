// The graphics device: a small API of our own over Vulkan 1.3.
//
// One device per process, driven from the main thread. Work is recorded into
// a command buffer and submitted at Gpu_Submit (the end of a scene) or when a
// read-back needs the results; every submission gets a serial number and a
// fence. Memory the GPU may still read (ring buffers, uniform slices, staging
// blocks, released images) is reused or destroyed only after the fence of the
// last submission that used it has signalled.
//
// Direct3D's conventions hold at this interface: viewports are given top-left
// with y down and clip space y up (the viewport is flipped), depth 0..1, pixel
// centres at .5, clockwise front faces, one-pixel points and Bresenham lines
// where the device offers them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Pixel formats the runtime uses.
enum class GpuFormat : uint8_t {
    Unknown,
    RGBA8,    // R8G8B8A8_UNORM
    BGRA8,    // B8G8R8A8_UNORM (swap chain)
    R16F,
    R32F,
    A4R4G4B4, // 16-bit, alpha in bits 12-15, red 8-11, green 4-7, blue 0-3
    R8,
    RG8,
    RGBA16F,
    RGBA32F,
    BC1,
    BC2,
    BC3,
    BC7,
    Depth,    // depth-stencil (24-bit depth with stencil when the device has it)
};
uint32_t GpuFormat_BytesPerPixel(GpuFormat format);  // block formats: bytes per 4x4 block
bool GpuFormat_IsBlock(GpuFormat format);

// Results of submissions and presents.
enum GpuResult : int { kGpuOk = 0, kGpuDeviceLost = 1, kGpuOutOfDate = 2, kGpuFailed = 3 };

struct GpuInitDesc {
    void* sdlWindow = nullptr;  // SDL_Window made with SDL_WINDOW_VULKAN; null: offscreen swap chain
    int width = 1, height = 1;
    bool vsync = true;
};

struct GpuDeviceInfo {
    bool hardware = false;      // false: a CPU device (lavapipe)
    std::string name;
    int maxTextureSize = 0;
    uint32_t msaaMask = 0;      // bit n set: n samples usable for colour and depth
    bool bresenhamLines = false;
    bool a4r4g4b4 = false;
    // The adapter as a display adapter's description gives it: PCI vendor
    // and device ids, and its memory. Device-local heaps count as dedicated
    // video memory on a discrete or virtual GPU and as shared system memory
    // on an integrated or CPU device (whose "local" memory is the machine's
    // RAM); heaps that are not device-local are shared system memory.
    // Vulkan has no memory set aside from system RAM for the GPU alone:
    // dedicated system memory stays 0.
    uint32_t vendorId = 0, deviceId = 0;
    uint64_t dedicatedVideoMemory = 0, dedicatedSystemMemory = 0, sharedSystemMemory = 0;
};

// Brings up instance, device and the swap chain. On failure returns false and
// error names what Vulkan said.
bool Gpu_Init(const GpuInitDesc& desc, std::string* error);
void Gpu_Shutdown();
const GpuDeviceInfo& Gpu_Info();
// The VkDevice as a pointer (null while there is no device), for extensions
// that draw with it.
void* Gpu_NativeDevice();
// Counters tests and the debug overlay read.
struct GpuStats {
    uint64_t pipelinesCreated = 0;
    uint64_t draws = 0;
    uint64_t submissions = 0;
    uint64_t imagesAlive = 0;
};
GpuStats& Gpu_Stats();

// ---- submissions -----------------------------------------------------------
// Serial of the submission being recorded; work recorded now completes with it.
uint64_t Gpu_CurrentSerial();
// True when every submission up to and including serial has finished.
bool Gpu_SerialDone(uint64_t serial);
// Ends recording, submits, and starts the next submission. wait: also wait
// for it to finish. Returns kGpuDeviceLost when the device was lost.
int Gpu_Submit(bool wait);
// Waits until the device is idle and retires what it finished.
void Gpu_WaitIdle();

// ---- buffers ---------------------------------------------------------------
struct GpuBuffer;
// Vertex buffer. dynamic: host-visible and mapped for its whole life.
GpuBuffer* GpuBuffer_Create(uint64_t size, bool dynamic);
void* GpuBuffer_Mapped(GpuBuffer* buffer);  // null for static buffers
// Destroyed once the GPU no longer reads it.
void GpuBuffer_Release(GpuBuffer* buffer);

// ---- images ----------------------------------------------------------------
enum : uint32_t { kGpuImageSampled = 1, kGpuImageTarget = 2, kGpuImageDepth = 4 };
struct GpuImage;
// A 2-D image; every level starts zeroed. Null when the device refuses.
GpuImage* GpuImage_Create(GpuFormat format, int width, int height, int levels, int samples, uint32_t usage);
void GpuImage_Release(GpuImage* image);
GpuFormat GpuImage_Format(const GpuImage* image);
// Copies rows of pixels (block rows for block formats) into one level.
void GpuImage_Upload(GpuImage* image, int level, int x, int y, int width, int height, const void* data, uint32_t rowPitch);
// Reads a rectangle of level 0 into out (rows of rowPitch bytes); submits and
// waits. False when the rectangle is outside or the device failed.
bool GpuImage_Read(GpuImage* image, int x, int y, int width, int height, void* out, uint32_t rowPitch);
// Resolves a multisampled image into a single-sample one of the same size.
void GpuImage_Resolve(GpuImage* source, GpuImage* destination);
// Copies a rectangle between two images of one format and sample count;
// false (nothing recorded) when they differ or the rectangle is outside.
bool GpuImage_CopyRegion(GpuImage* destination, int dx, int dy, GpuImage* source, int sx, int sy, int width, int height);
bool Gpu_SamplesSupported(GpuFormat format, int samples);
// The device draws into and samples images of the format.
bool Gpu_TargetFormatSupported(GpuFormat format);
// Depth images read back as 32-bit floats (else 24-bit depth in the low bits).
bool Gpu_DepthIsFloat();

// ---- samplers --------------------------------------------------------------
struct GpuSamplerDesc {
    uint8_t magLinear = 0, minLinear = 0, mipLinear = 0, anisotropic = 0;
    uint8_t clampU = 0, clampV = 0;
    uint8_t maxAniso = 1;
    float minLod = 0.0f, maxLod = 16.0f, lodBias = 0.0f;
};
// Samplers are cached by description and live as long as the device.
struct GpuSampler;
GpuSampler* GpuSampler_Get(const GpuSamplerDesc& desc);

// ---- shaders ---------------------------------------------------------------
// The shared binding map of every shader, set 0: vertex-stage constant
// buffers b0..b5 at bindings 0..5, pixel-stage b0..b5 at 6..11, textures
// t0..t7 at 12..19, samplers s0..s7 at 20..27.
enum : uint32_t {
    kGpuConstantSlots = 6,
    kGpuBindingVertexConstants = 0,
    kGpuBindingPixelConstants = 6,
    kGpuBindingTextures = 12,
    kGpuBindingSamplers = 20,
    kGpuBindingCount = 28,
};
struct GpuShader;
struct GpuShaderDesc {
    const uint32_t* spirv = nullptr;
    size_t words = 0;
    int stage = 0;                     // 0 vertex, 1 pixel
    const char* entry = "main";
    uint32_t constantMask = 0;         // bit n: reads constant buffer b<n>
    uint32_t textureMask = 0;          // bit n: reads texture t<n>
    uint32_t samplerMask = 0;          // bit n: reads sampler s<n>
};
GpuShader* GpuShader_Create(const GpuShaderDesc& desc);
void GpuShader_Release(GpuShader* shader);

// ---- fixed-function state ----------------------------------------------------
// Attribute formats of vertex elements.
enum class GpuAttrFormat : uint8_t { Float1, Float2, Float3, Float4, UByte4Norm, UByte4, Short2, Short4, Short2Norm, Short4Norm, Half2, Half4 };
struct GpuVertexAttribute {
    uint8_t location;
    GpuAttrFormat format;
    uint16_t offset;
};
struct GpuInputLayout {
    uint32_t stride = 0;
    uint32_t count = 0;
    GpuVertexAttribute attributes[16] = {};
};

// Values in the Direct3D 11 numbering (blend factors 1 ZERO .. 17 INV_SRC1_ALPHA,
// blend ops 1 ADD .. 5 MAX, comparisons 1 NEVER .. 8 ALWAYS, stencil ops 1
// KEEP .. 8 DECR, cull 1 NONE 2 FRONT 3 BACK, fill 2 WIREFRAME 3 SOLID).
struct GpuBlendState {
    uint8_t enable = 0, srcColor = 2, dstColor = 1, colorOp = 1, srcAlpha = 2, dstAlpha = 1, alphaOp = 1, writeMask = 0xF;
};
struct GpuDepthState {
    uint8_t depthEnable = 0, depthWrite = 0, depthFunc = 8, stencilEnable = 0;
    uint8_t readMask = 0xFF, writeMask = 0xFF, failOp = 1, depthFailOp = 1, passOp = 1, stencilFunc = 8;
};
struct GpuRasterState {
    uint8_t fill = 3, cull = 1;
};
// Primitive topologies: 1 point list, 2 line list, 3 line strip, 4 triangle
// list, 5 triangle strip.
struct GpuDrawState {
    GpuShader* vertexShader = nullptr;
    GpuShader* pixelShader = nullptr;
    const GpuInputLayout* layout = nullptr;
    GpuBlendState blend;
    GpuDepthState depth;
    GpuRasterState raster;
    uint8_t topology = 4;
    uint8_t stencilRef = 0;
};

// ---- drawing -----------------------------------------------------------------
// Colour targets (up to 4) and a depth target; all null: the swap chain image.
void Gpu_SetTargets(GpuImage* const* colour, int colourCount, GpuImage* depth);
// Viewport in target pixels, top-left origin; width or height at or below 0
// draws nothing.
void Gpu_SetViewport(float x, float y, float width, float height, float minDepth, float maxDepth);
void Gpu_SetScissor(int x, int y, int width, int height);
// Copies size bytes now: a later change does not reach draws made before it.
void Gpu_SetConstants(int stage, int slot, const void* data, uint32_t size);
void Gpu_SetTexture(int slot, GpuImage* image);
void Gpu_SetSampler(int slot, GpuSampler* sampler);
// Clears the whole of the current targets. flags: 1 colour, 2 depth, 4 stencil.
void Gpu_Clear(uint32_t flags, const float rgba[4], float depth, uint8_t stencil);
void Gpu_Draw(const GpuDrawState& state, GpuBuffer* vertices, uint64_t offset, uint32_t count);
// Draws quads as a triangle list through one shared index buffer: quad k is
// vertices 4k .. 4k + 3 from offset, split into the triangles (0, 1, 2) and
// (2, 3, 0). The state's topology must be the triangle list.
void Gpu_DrawQuads(const GpuDrawState& state, GpuBuffer* vertices, uint64_t offset, uint32_t quads);

// ---- swap chain --------------------------------------------------------------
// Builds the swap chain again at a new size or vsync setting.
bool Gpu_SwapChainResize(int width, int height, bool vsync);
int Gpu_SwapChainWidth();
int Gpu_SwapChainHeight();
// Submits the frame and shows the swap chain image. kGpuOutOfDate: the swap
// chain must be rebuilt; kGpuDeviceLost: the device must be.
int Gpu_Present();
// Reads the whole offscreen swap chain image (B8G8R8A8 rows); false for a
// surface swap chain.
bool Gpu_SwapChainRead(void* bgra);
// Copies a whole single-sampled image of the swap chain's size and format
// into the swap chain image; false (nothing recorded) when they differ.
bool Gpu_SwapChainCopyFrom(GpuImage* source);
