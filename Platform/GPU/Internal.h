// State shared by the Vulkan files of the device; nothing outside Platform/GPU
// includes this.
#pragma once
#include "Platform/GPU/GPU.h"

#include <vulkan/vulkan.h>

// Vulkan structures are written as {sType} with the rest zeroed, on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <cstring>
#include <deque>
#include <functional>
#include <unordered_map>
#include <vector>

struct GpuBuffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* mapped = nullptr;
    uint64_t size = 0;
    uint64_t lastUse = 0;
};

struct GpuImage {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;  // null for swap chain images
    VkImageView view = VK_NULL_HANDLE;       // all levels, colour or depth aspects
    VkImageView sampleView = VK_NULL_HANDLE; // depth only: the depth aspect for sampling
    GpuFormat format = GpuFormat::Unknown;
    VkFormat vkFormat = VK_FORMAT_UNDEFINED;
    int width = 0, height = 0, levels = 1, samples = 1;
    uint32_t usage = 0;
    uint64_t lastUse = 0;
    bool owned = true;
};

struct GpuSampler {
    VkSampler sampler = VK_NULL_HANDLE;
};

struct GpuShader {
    VkShaderModule module = VK_NULL_HANDLE;
    uint32_t id = 0;
    int stage = 0;
    std::string entry;
    uint32_t constantMask = 0, textureMask = 0, samplerMask = 0;
};

// A host-visible block handed out in slices (uniform data, upload staging).
struct GpuStreamChunk {
    GpuBuffer* buffer = nullptr;
    uint64_t offset = 0;
};
struct GpuStream {
    VkBufferUsageFlags usage = 0;
    uint64_t chunkSize = 0;
    std::vector<GpuStreamChunk> chunks;
    int current = -1;
};
struct GpuSlice {
    GpuBuffer* buffer;
    uint64_t offset;
    uint8_t* ptr;
};

struct GpuSubmission {
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    uint64_t serial = 0;
};

struct GpuPipelineKey {
    uint32_t vs, ps;
    GpuInputLayout layout;
    GpuBlendState blend[4];
    GpuDepthState depth;
    GpuRasterState raster;
    uint8_t topology;
    uint8_t samples;
    uint8_t colourCount;
    uint8_t pad;
    VkFormat colour[4];
    VkFormat depthFormat;
};

// A slice of the uniform stream bound to a constant slot (no owner: unset).
struct GpuBoundConstants {
    GpuBuffer* owner = nullptr;
    uint64_t offset = 0;
    uint32_t size = 0;
};

struct GpuDevice {
    VkInstance instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    uint32_t queueFamily = 0;
    VkPhysicalDeviceProperties props{};
    VkPhysicalDeviceMemoryProperties memProps{};
    VkCommandPool pool = VK_NULL_HANDLE;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    PFN_vkCmdPushDescriptorSetKHR pushDescriptors = nullptr;
    VkFormat depthFormat = VK_FORMAT_UNDEFINED;
    bool bresenham = false;
    GpuDeviceInfo info;
    GpuStats stats;

    // Submissions: the one being recorded and those in flight, oldest first.
    GpuSubmission recording;
    std::deque<GpuSubmission> inFlight;
    std::vector<GpuSubmission> spare;
    uint64_t serial = 1;        // serial of the recording submission
    uint64_t completed = 0;     // every serial up to this one has finished
    bool lost = false;
    // Destroyers waiting for a serial to complete.
    std::deque<std::pair<uint64_t, std::function<void()>>> releases;

    GpuStream uniforms, staging;
    GpuBuffer* quadIndices = nullptr;   // Gpu_DrawQuads' shared indices, made at its first use

    // Drawing state.
    GpuImage* targets[4] = {};
    int targetCount = 0;
    GpuImage* depthTarget = nullptr;
    // What the open rendering writes: the targets, or the swap chain image.
    // Setting other targets leaves it open until something is drawn to them,
    // so a switch away and back with nothing drawn between costs no pass.
    GpuImage* active[4] = {};
    int activeCount = 0;
    GpuImage* activeDepth = nullptr;
    bool rendering = false;
    bool barrierPending = false;
    VkViewport viewport{};
    bool viewportEmpty = true;
    VkRect2D scissor{};
    bool scissorEmpty = false;
    GpuBoundConstants constants[2][kGpuConstantSlots];
    GpuImage* textures[8] = {};
    GpuSampler* samplers[8] = {};
    GpuImage* blank = nullptr;      // what an unbound texture slot reads: zeros
    GpuSampler* defaultSampler = nullptr;
    VkPipeline boundPipeline = VK_NULL_HANDLE;
    uint32_t nextShaderId = 1;

    std::unordered_map<std::string, VkPipeline> pipelines;
    std::unordered_map<std::string, GpuSampler*> samplerCache;

    bool loseNextSubmission = false;  // the next submission reports the device lost
};

extern GpuDevice* g_Gpu;

// Test settings of a run (docs/test-switches.md), read from the environment
// by each Gpu_Init; the counts run on across device losses.
struct GpuTestSettings {
    std::string frameDirectory;     // VANTOR_TEST_FRAME_DIR
    uint64_t framesWritten = 0;
    bool validation = false;        // VANTOR_TEST_VALIDATION
    bool holdCompletion = false;    // VANTOR_TEST_HOLD_COMPLETION
    uint64_t loseAtPresent = 0;     // VANTOR_TEST_DEVICE_LOST (0: never)
    uint64_t outOfDateAtPresent = 0; // VANTOR_TEST_OUT_OF_DATE (0: never)
    uint64_t presents = 0;          // presents asked for since the process started
};
extern GpuTestSettings g_GpuTest;

// Device.cpp
VkCommandBuffer Gpu_Cmd();
GpuBuffer* Gpu_MakeBuffer(uint64_t size, VkBufferUsageFlags usage, bool hostVisible);
void Gpu_DeferRelease(std::function<void()> destroy);
void Gpu_CollectCompleted(bool wait);
GpuSlice Gpu_StreamAlloc(GpuStream& stream, uint64_t size, uint64_t align);
void Gpu_StreamFree(GpuStream& stream);
// Submits the recording command buffer and starts the next one.
VkResult Gpu_SubmitRaw(VkSemaphore wait, VkSemaphore signal);
VkFormat Gpu_VkFormat(GpuFormat format);
// Draw.cpp
void Gpu_EndRendering();
void Gpu_FullBarrier();
void Gpu_DrawShutdown();
// SwapChain.cpp
bool Gpu_SwapChainCreate(void* sdlWindow, int width, int height, bool vsync, std::string* error);
void Gpu_SwapChainDestroy();
GpuImage* Gpu_SwapChainImage();
// The acquire semaphore the next submission must wait on (null when none).
VkSemaphore Gpu_SwapChainTakeAcquire();
