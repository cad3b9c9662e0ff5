// Instance and device bring-up, submissions and their fences, deferred
// release, host-visible streams, buffers, images, samplers and shaders.
#include "Platform/GPU/Internal.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <malloc.h>

// Null before Gpu_Init, after a failed one and after Gpu_Shutdown. Most public entry points test
// it first; the helpers in the unnamed namespaces use it unchecked and may only run while a device
// exists.
GpuDevice* g_Gpu = nullptr;
// Lives outside the device, so it outlasts a shutdown; each Gpu_Init reads it again from the
// environment.
GpuTestSettings g_GpuTest;

namespace {
// Results without a case here come out as plain "VkResult"; fail() prints the number beside the
// name, so they can still be told apart.
const char* resultName(VkResult r)
{
    switch (r) {
    case VK_SUCCESS: return "VK_SUCCESS";
    case VK_NOT_READY: return "VK_NOT_READY";
    case VK_TIMEOUT: return "VK_TIMEOUT";
    case VK_INCOMPLETE: return "VK_INCOMPLETE";
    case VK_SUBOPTIMAL_KHR: return "VK_SUBOPTIMAL_KHR";
    case VK_ERROR_OUT_OF_HOST_MEMORY: return "VK_ERROR_OUT_OF_HOST_MEMORY";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_INITIALIZATION_FAILED: return "VK_ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_DEVICE_LOST: return "VK_ERROR_DEVICE_LOST";
    case VK_ERROR_LAYER_NOT_PRESENT: return "VK_ERROR_LAYER_NOT_PRESENT";
    case VK_ERROR_EXTENSION_NOT_PRESENT: return "VK_ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_FEATURE_NOT_PRESENT: return "VK_ERROR_FEATURE_NOT_PRESENT";
    case VK_ERROR_INCOMPATIBLE_DRIVER: return "VK_ERROR_INCOMPATIBLE_DRIVER";
    case VK_ERROR_SURFACE_LOST_KHR: return "VK_ERROR_SURFACE_LOST_KHR";
    case VK_ERROR_OUT_OF_DATE_KHR: return "VK_ERROR_OUT_OF_DATE_KHR";
    case VK_ERROR_NATIVE_WINDOW_IN_USE_KHR: return "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR";
    default: return "VkResult";
    }
}

// Returning VK_FALSE lets the Vulkan call that triggered the message carry on; VK_TRUE would make
// the layer abort it.
VKAPI_ATTR VkBool32 VKAPI_CALL onValidation(VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT,
                                            const VkDebugUtilsMessengerCallbackDataEXT* data, void*)
{
    if (severity & (VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT))
        std::fprintf(stderr, "Vulkan validation: %s\n", data && data->pMessage ? data->pMessage : "");
    return VK_FALSE;
}

bool isOne(const char* setting) { return setting && std::strcmp(setting, "1") == 0; }

// A count above 0 in decimal; 0 when the setting is absent or not one.
uint64_t positiveCount(const char* setting)
{
    if (!setting || !*setting) return 0;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(setting, &end, 10);
    // The whole text must be digits: "12" gives 12, while "12x" leaves `end` on the x and gives 0.
    // The minus test is needed because strtoull accepts "-1" and wraps it to the largest value.
    return *end == '\0' && setting[0] != '-' ? uint64_t(n) : 0;
}

void readTestSettings()
{
    GpuTestSettings& t = g_GpuTest;
    const char* dir = std::getenv("VANTOR_TEST_FRAME_DIR");
    t.frameDirectory = dir ? dir : "";
    t.validation = isOne(std::getenv("VANTOR_TEST_VALIDATION"));
    t.holdCompletion = isOne(std::getenv("VANTOR_TEST_HOLD_COMPLETION"));
    t.loseAtPresent = positiveCount(std::getenv("VANTOR_TEST_DEVICE_LOST"));
    t.outOfDateAtPresent = positiveCount(std::getenv("VANTOR_TEST_OUT_OF_DATE"));
}

bool hasExtension(const std::vector<VkExtensionProperties>& list, const char* name)
{
    for (const VkExtensionProperties& e : list)
        if (std::strcmp(e.extensionName, name) == 0) return true;
    return false;
}

// Writes a text such as "vkCreateDevice failed: VK_ERROR_DEVICE_LOST (-4)". Callers that want no
// text may pass a null `error`; anything beyond 255 characters is cut.
void fail(std::string* error, const char* what, VkResult r)
{
    if (error) {
        char text[256];
        std::snprintf(text, sizeof text, "%s failed: %s (%d)", what, resultName(r), int(r));
        *error = text;
    }
}

// The GPU must be done with the command buffer, and the pool must still exist. Clearing the record
// afterwards makes a second call on it do nothing.
void destroySubmission(GpuSubmission& s)
{
    if (s.fence) vkDestroyFence(g_Gpu->device, s.fence, nullptr);
    if (s.cmd) vkFreeCommandBuffers(g_Gpu->device, g_Gpu->pool, 1, &s.cmd);
    s = GpuSubmission{};
}

// Opens the next command buffer and makes it the current recording, taking a retired submission
// from the spare list before allocating a new one. False means no command buffer could be
// allocated, and `d.recording` is then left as it was.
bool beginRecording()
{
    GpuDevice& d = *g_Gpu;
    GpuSubmission s;
    if (!d.spare.empty()) {
        s = d.spare.back();
        d.spare.pop_back();
        // A spare comes back with its old commands and a signalled fence. Both have to be reset:
        // vkQueueSubmit demands an unsignalled fence, and a fence still signalled would report the
        // new work as finished at once.
        vkResetCommandBuffer(s.cmd, 0);
        vkResetFences(d.device, 1, &s.fence);
    } else {
        VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        ai.commandPool = d.pool;
        ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        ai.commandBufferCount = 1;
        if (vkAllocateCommandBuffers(d.device, &ai, &s.cmd) != VK_SUCCESS) return false;
        VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        vkCreateFence(d.device, &fi, nullptr, &s.fence);
    }
    // The serial ties resources to this recording: whatever it uses stores the same number in
    // `lastUse`, and once `completed` reaches it the GPU has finished with them.
    s.serial = d.serial;
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(s.cmd, &bi);
    d.recording = s;
    // A new command buffer starts with no pipeline bound, so the remembered one must be forgotten
    // or the next draw could skip its bind.
    d.boundPipeline = VK_NULL_HANDLE;
    return true;
}

// Memory for a resource's requirements, of a type with the wanted
// properties; device-local is a preference, any type the resource accepts
// will do. VK_NULL_HANDLE when none can be had.
VkDeviceMemory allocateMemory(const VkMemoryRequirements& req, VkMemoryPropertyFlags want)
{
    const VkPhysicalDeviceMemoryProperties& m = g_Gpu->memProps;
    uint32_t type = UINT32_MAX;
    // Bit i of `memoryTypeBits` says whether type i is acceptable: 0b1010 admits types 1 and 3.
    // The first admitted type that has all the wanted properties is taken.
    for (uint32_t i = 0; i < m.memoryTypeCount && type == UINT32_MAX; ++i)
        if ((req.memoryTypeBits & (1u << i)) && (m.memoryTypes[i].propertyFlags & want) == want) type = i;
    // Only the plain device-local request falls back to any admitted type. A host-visible request
    // must fail instead, since its caller goes on to map the memory.
    if (want == VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT)
        for (uint32_t i = 0; i < m.memoryTypeCount && type == UINT32_MAX; ++i)
            if (req.memoryTypeBits & (1u << i)) type = i;
    VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = type;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    if (type == UINT32_MAX || vkAllocateMemory(g_Gpu->device, &ai, nullptr, &memory) != VK_SUCCESS) return VK_NULL_HANDLE;
    return memory;
}

// Frees at once, so the GPU must have finished with the buffer; GpuBuffer_Release is the path that
// checks this and defers when needed.
void destroyBuffer(GpuBuffer* b)
{
    if (!b) return;
    if (b->mapped) vkUnmapMemory(g_Gpu->device, b->memory);
    vkDestroyBuffer(g_Gpu->device, b->buffer, nullptr);
    vkFreeMemory(g_Gpu->device, b->memory, nullptr);
    delete b;
}

} // namespace

// Creates a buffer with a memory allocation of its own. Host-visible buffers are mapped here and
// stay mapped until they are destroyed; their memory is coherent, so CPU writes need no flush. On
// failure everything made so far is undone and null returned.
GpuBuffer* Gpu_MakeBuffer(uint64_t size, VkBufferUsageFlags usage, bool hostVisible)
{
    GpuDevice& d = *g_Gpu;
    VkBufferCreateInfo ci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    // Vulkan rejects buffers of size 0, so at least 4 bytes are created, while `b->size` keeps the
    // size that was asked for.
    ci.size = std::max<uint64_t>(size, 4);
    ci.usage = usage;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    GpuBuffer* b = new GpuBuffer;
    b->size = size;
    if (vkCreateBuffer(d.device, &ci, nullptr, &b->buffer) != VK_SUCCESS) {
        delete b;
        return nullptr;
    }
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(d.device, b->buffer, &req);
    b->memory = allocateMemory(req, hostVisible ? (VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)
                                                : VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (!b->memory) {
        vkDestroyBuffer(d.device, b->buffer, nullptr);
        delete b;
        return nullptr;
    }
    vkBindBufferMemory(d.device, b->buffer, b->memory, 0);
    if (hostVisible && vkMapMemory(d.device, b->memory, 0, VK_WHOLE_SIZE, 0, &b->mapped) != VK_SUCCESS) {
        vkDestroyBuffer(d.device, b->buffer, nullptr);
        vkFreeMemory(d.device, b->memory, nullptr);
        delete b;
        return nullptr;
    }
    return b;
}

namespace {

// Destroys at once, views before the image they look into. An image that is not `owned` loses only
// its views and its record; the VkImage and its memory are left to whoever owns them.
void destroyImage(GpuImage* image)
{
    if (image->sampleView) vkDestroyImageView(g_Gpu->device, image->sampleView, nullptr);
    if (image->view) vkDestroyImageView(g_Gpu->device, image->view, nullptr);
    if (image->owned) {
        vkDestroyImage(g_Gpu->device, image->image, nullptr);
        vkFreeMemory(g_Gpu->device, image->memory, nullptr);
    }
    // Gpu_Stats hands the counters out for writing, so the count is tested first to keep it from
    // going below zero.
    if (g_Gpu->stats.imagesAlive) --g_Gpu->stats.imagesAlive;
    delete image;
}

// Names the parts an image really has. VK_FORMAT_D32_SFLOAT, the last choice for depth at
// start-up, has no stencil, and a view, barrier or clear naming a stencil aspect there would be
// invalid.
VkImageAspectFlags aspectsOf(const GpuImage* image)
{
    if (image->format != GpuFormat::Depth) return VK_IMAGE_ASPECT_COLOR_BIT;
    VkImageAspectFlags a = VK_IMAGE_ASPECT_DEPTH_BIT;
    if (image->vkFormat == VK_FORMAT_D24_UNORM_S8_UINT || image->vkFormat == VK_FORMAT_D32_SFLOAT_S8_UINT) a |= VK_IMAGE_ASPECT_STENCIL_BIT;
    return a;
}
} // namespace

// ---- formats -----------------------------------------------------------------
VkFormat Gpu_VkFormat(GpuFormat f)
{
    switch (f) {
    case GpuFormat::RGBA8: return VK_FORMAT_R8G8B8A8_UNORM;
    case GpuFormat::BGRA8: return VK_FORMAT_B8G8R8A8_UNORM;
    case GpuFormat::R16F: return VK_FORMAT_R16_SFLOAT;
    case GpuFormat::R32F: return VK_FORMAT_R32_SFLOAT;
    case GpuFormat::A4R4G4B4: return VK_FORMAT_A4R4G4B4_UNORM_PACK16;
    case GpuFormat::R8: return VK_FORMAT_R8_UNORM;
    case GpuFormat::RG8: return VK_FORMAT_R8G8_UNORM;
    case GpuFormat::RGBA16F: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case GpuFormat::RGBA32F: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case GpuFormat::BC1: return VK_FORMAT_BC1_RGBA_UNORM_BLOCK;
    case GpuFormat::BC2: return VK_FORMAT_BC2_UNORM_BLOCK;
    case GpuFormat::BC3: return VK_FORMAT_BC3_UNORM_BLOCK;
    case GpuFormat::BC7: return VK_FORMAT_BC7_UNORM_BLOCK;
    // Depth is whatever format the device was found to support at start-up; before a device exists
    // the 24-bit format with stencil is assumed.
    case GpuFormat::Depth: return g_Gpu ? g_Gpu->depthFormat : VK_FORMAT_D24_UNORM_S8_UINT;
    default: return VK_FORMAT_UNDEFINED;
    }
}

// For block formats the number is bytes per 4x4 block, not per pixel: an 8x8 BC1 image is 2 x 2
// blocks of 8 bytes, 32 in all. Depth counts 4, the size of one depth value in a buffer copy for
// both the 24-bit and the 32-bit float formats.
uint32_t GpuFormat_BytesPerPixel(GpuFormat f)
{
    switch (f) {
    case GpuFormat::RGBA8: case GpuFormat::BGRA8: case GpuFormat::R32F: case GpuFormat::Depth: return 4;
    case GpuFormat::R16F: case GpuFormat::A4R4G4B4: case GpuFormat::RG8: return 2;
    case GpuFormat::R8: return 1;
    case GpuFormat::RGBA16F: return 8;
    case GpuFormat::RGBA32F: return 16;
    case GpuFormat::BC1: return 8;
    case GpuFormat::BC2: case GpuFormat::BC3: case GpuFormat::BC7: return 16;
    default: return 1;
    }
}

bool GpuFormat_IsBlock(GpuFormat f)
{
    return f == GpuFormat::BC1 || f == GpuFormat::BC2 || f == GpuFormat::BC3 || f == GpuFormat::BC7;
}

// ---- bring-up ----------------------------------------------------------------
bool Gpu_Init(const GpuInitDesc& desc, std::string* error)
{
    // A second init replaces the running device. Every failure below calls Gpu_Shutdown, which
    // copes with a half-built device, so after a false return `g_Gpu` is null again and init can
    // be retried.
    if (g_Gpu) Gpu_Shutdown();
#if defined(VANTOR_SANITIZED)
    // The loader unloads the CPU driver at vkDestroyInstance, and the leak
    // checker then cannot name the driver's own allocations; kept resident,
    // real leaks keep readable traces.
    static void* const s_keepDriver = dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
    (void)s_keepDriver;
#endif
    g_Gpu = new GpuDevice;
    GpuDevice& d = *g_Gpu;
    readTestSettings();
    const bool validation = g_GpuTest.validation;

    std::vector<const char*> extensions;
    SDL_Window* window = static_cast<SDL_Window*>(desc.sdlWindow);
    if (window) {
        unsigned n = 0;
        // Asked twice: first for the number of extensions, then for their names once the list has
        // room for them.
        if (!SDL_Vulkan_GetInstanceExtensions(window, &n, nullptr)) {
            if (error) *error = std::string("SDL_Vulkan_GetInstanceExtensions failed: ") + SDL_GetError();
            Gpu_Shutdown();
            return false;
        }
        extensions.resize(n);
        SDL_Vulkan_GetInstanceExtensions(window, &n, extensions.data());
    }
    // Listing the instance extensions loads every installed driver, and the
    // loader lets them go again before the instance loads them once more:
    // only a validating run, which wants the messenger, asks.
    bool debugUtils = false;
    if (validation) {
        uint32_t available = 0;
        vkEnumerateInstanceExtensionProperties(nullptr, &available, nullptr);
        std::vector<VkExtensionProperties> instanceExtensions(available);
        vkEnumerateInstanceExtensionProperties(nullptr, &available, instanceExtensions.data());
        debugUtils = hasExtension(instanceExtensions, VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    }
    if (debugUtils) extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);

    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "Vantor";
    app.pEngineName = "Vantor";
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    ici.pApplicationInfo = &app;
    ici.enabledExtensionCount = uint32_t(extensions.size());
    ici.ppEnabledExtensionNames = extensions.data();
    // Requested without checking that it is installed: if it is missing, vkCreateInstance fails
    // with VK_ERROR_LAYER_NOT_PRESENT and a validating run ends here.
    const char* layer = "VK_LAYER_KHRONOS_validation";
    VkValidationFeatureEnableEXT enables[] = {VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
    VkValidationFeaturesEXT features{VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT};
    VkDebugUtilsMessengerCreateInfoEXT mci{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    mci.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    // Performance hints are left out: every image stays in the general layout
    // on purpose, which the layer would otherwise mention at each copy.
    mci.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
    mci.pfnUserCallback = onValidation;
    if (validation) {
        ici.enabledLayerCount = 1;
        ici.ppEnabledLayerNames = &layer;
        features.enabledValidationFeatureCount = 1;
        features.pEnabledValidationFeatures = enables;
        // Chained behind the instance's create info, the messenger settings also cover messages
        // raised inside vkCreateInstance and vkDestroyInstance, when the messenger object created
        // below does not exist.
        features.pNext = debugUtils ? &mci : nullptr;
        ici.pNext = &features;
    }
    VkResult r = vkCreateInstance(&ici, nullptr, &d.instance);
    if (r != VK_SUCCESS) {
        fail(error, "vkCreateInstance", r);
        Gpu_Shutdown();
        return false;
    }
    if (debugUtils) {
        // The loader does not export extension functions for direct linking, so this one is looked
        // up through the instance.
        auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(vkGetInstanceProcAddr(d.instance, "vkCreateDebugUtilsMessengerEXT"));
        if (create) create(d.instance, &mci, nullptr, &d.messenger);
    }

    // A GPU first, then a CPU device; each must have Vulkan 1.3, a graphics
    // queue and push descriptors.
    uint32_t count = 0;
    r = vkEnumeratePhysicalDevices(d.instance, &count, nullptr);
    if (r != VK_SUCCESS || count == 0) {
        // Success with zero devices is a failure here too; another code is put in its place so the
        // text does not end in "VK_SUCCESS".
        fail(error, "vkEnumeratePhysicalDevices (no Vulkan device)", r == VK_SUCCESS ? VK_ERROR_INITIALIZATION_FAILED : r);
        Gpu_Shutdown();
        return false;
    }
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(d.instance, &count, devices.data());
    int best = -1, bestScore = -1;
    uint32_t bestFamily = 0;
    for (uint32_t i = 0; i < count; ++i) {
        VkPhysicalDeviceProperties p;
        vkGetPhysicalDeviceProperties(devices[i], &p);
        // Devices missing a requirement are skipped before scoring, so a fast GPU without push
        // descriptors loses to a CPU device that has them.
        if (p.apiVersion < VK_API_VERSION_1_3) continue;
        uint32_t ec = 0;
        vkEnumerateDeviceExtensionProperties(devices[i], nullptr, &ec, nullptr);
        std::vector<VkExtensionProperties> ext(ec);
        vkEnumerateDeviceExtensionProperties(devices[i], nullptr, &ec, ext.data());
        if (!hasExtension(ext, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME)) continue;
        if (window && !hasExtension(ext, VK_KHR_SWAPCHAIN_EXTENSION_NAME)) continue;
        uint32_t qc = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(devices[i], &qc, nullptr);
        std::vector<VkQueueFamilyProperties> qs(qc);
        vkGetPhysicalDeviceQueueFamilyProperties(devices[i], &qc, qs.data());
        int family = -1;
        for (uint32_t q = 0; q < qc; ++q)
            if (qs[q].queueFlags & VK_QUEUE_GRAPHICS_BIT) { family = int(q); break; }
        if (family < 0) continue;
        // Device types not named here, virtual GPUs among them, score 2: above a CPU device, below
        // an integrated GPU.
        const int score = p.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU   ? 4
                          : p.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU ? 3
                          : p.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU            ? 1
                                                                                   : 2;
        // Strictly greater, so the device listed first wins a tie: scores 3, 4, 4 select the
        // second device.
        if (score > bestScore) {
            best = int(i);
            bestScore = score;
            bestFamily = uint32_t(family);
        }
    }
    if (best < 0) {
        fail(error, "Vulkan device selection (no device with Vulkan 1.3, a graphics queue and push descriptors)", VK_ERROR_INCOMPATIBLE_DRIVER);
        Gpu_Shutdown();
        return false;
    }
    d.physical = devices[size_t(best)];
    d.queueFamily = bestFamily;
    vkGetPhysicalDeviceProperties(d.physical, &d.props);
    vkGetPhysicalDeviceMemoryProperties(d.physical, &d.memProps);
    d.info.hardware = d.props.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU;
    // A CPU device rasterises in this process, its per-draw vertex and bin
    // buffers taken from the process heap. With the allocator's default
    // thresholds the large ones go back to the kernel when freed and are
    // faulted in again, zeroed, at the next draw: about 3,000 page faults a
    // frame for 20,000 glyph quads, a third of the driver's queue thread.
    // Blocks up to 4 MB come from the heap and up to 64 MB freed at its top
    // is kept.
    if (!d.info.hardware) {
        mallopt(M_MMAP_THRESHOLD, 4 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
    }
    d.info.name = d.props.deviceName;
    d.info.vendorId = d.props.vendorID;
    d.info.deviceId = d.props.deviceID;
    // An integrated GPU marks its heaps device-local although they are ordinary system memory, so
    // only discrete and virtual GPUs count local heaps as dedicated. A discrete card with an 8 GB
    // local and a 16 GB host heap gives 8 dedicated and 16 shared; an integrated one with a single
    // 16 GB local heap gives 0 and 16.
    const bool ownMemory = d.props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ||
                           d.props.deviceType == VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU;
    for (uint32_t h = 0; h < d.memProps.memoryHeapCount; ++h) {
        const VkMemoryHeap& heap = d.memProps.memoryHeaps[h];
        const bool local = (heap.flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0;
        (local && ownMemory ? d.info.dedicatedVideoMemory : d.info.sharedSystemMemory) += heap.size;
    }
    // Capped at 16384 even where the hardware allows more; GpuImage_Create refuses a larger width
    // or height.
    d.info.maxTextureSize = int(std::min<uint32_t>(d.props.limits.maxImageDimension2D, 16384));

    uint32_t ec = 0;
    vkEnumerateDeviceExtensionProperties(d.physical, nullptr, &ec, nullptr);
    std::vector<VkExtensionProperties> ext(ec);
    vkEnumerateDeviceExtensionProperties(d.physical, nullptr, &ec, ext.data());
    std::vector<const char*> deviceExtensions = {VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME};
    if (window) deviceExtensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);

    VkPhysicalDeviceLineRasterizationFeaturesEXT lineFeatures{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_FEATURES_EXT};
    VkPhysicalDeviceVulkan13Features f13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    f2.pNext = &f13;
    const bool lineExt = hasExtension(ext, VK_EXT_LINE_RASTERIZATION_EXTENSION_NAME);
    // The line structure joins the query only when the device has the extension it belongs to.
    if (lineExt) f13.pNext = &lineFeatures;
    vkGetPhysicalDeviceFeatures2(d.physical, &f2);
    if (!f13.dynamicRendering) {
        fail(error, "Vulkan device selection (no dynamic rendering)", VK_ERROR_FEATURE_NOT_PRESENT);
        Gpu_Shutdown();
        return false;
    }
    // A fresh structure rather than the queried one: passing `f13` on would enable every 1.3
    // feature the device has instead of the one needed.
    VkPhysicalDeviceVulkan13Features want13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    want13.dynamicRendering = VK_TRUE;
    VkPhysicalDeviceLineRasterizationFeaturesEXT wantLines{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_FEATURES_EXT};
    if (lineExt && lineFeatures.bresenhamLines) {
        wantLines.bresenhamLines = VK_TRUE;
        want13.pNext = &wantLines;
        deviceExtensions.push_back(VK_EXT_LINE_RASTERIZATION_EXTENSION_NAME);
        d.bresenham = true;
    }
    d.info.bresenhamLines = d.bresenham;
    VkPhysicalDeviceFeatures2 want{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    want.pNext = &want13;
    // Each optional feature is copied from the query, so it is on exactly where the device has it;
    // asking for an absent one would make vkCreateDevice fail.
    want.features.fillModeNonSolid = f2.features.fillModeNonSolid;
    want.features.samplerAnisotropy = f2.features.samplerAnisotropy;
    want.features.textureCompressionBC = f2.features.textureCompressionBC;
    want.features.independentBlend = f2.features.independentBlend;

    const float priority = 1.0f;
    VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    qci.queueFamilyIndex = d.queueFamily;
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    dci.pNext = &want;
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    dci.enabledExtensionCount = uint32_t(deviceExtensions.size());
    dci.ppEnabledExtensionNames = deviceExtensions.data();
    r = vkCreateDevice(d.physical, &dci, nullptr, &d.device);
    if (r != VK_SUCCESS) {
        fail(error, "vkCreateDevice", r);
        Gpu_Shutdown();
        return false;
    }
    vkGetDeviceQueue(d.device, d.queueFamily, 0, &d.queue);
    // Push descriptors come from an extension, so the command is fetched from the device. The
    // descriptor set layout below is created for this way of binding.
    d.pushDescriptors = reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(vkGetDeviceProcAddr(d.device, "vkCmdPushDescriptorSetKHR"));

    // Depth: 24-bit with stencil where offered, else 32-bit float with stencil.
    for (VkFormat f : {VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_D32_SFLOAT}) {
        VkFormatProperties fp;
        vkGetPhysicalDeviceFormatProperties(d.physical, f, &fp);
        // The first format usable as a depth attachment wins. The last candidate has no stencil,
        // which aspectsOf accounts for.
        if (fp.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) {
            d.depthFormat = f;
            break;
        }
    }
    {
        VkFormatProperties fp;
        vkGetPhysicalDeviceFormatProperties(d.physical, VK_FORMAT_A4R4G4B4_UNORM_PACK16, &fp);
        d.info.a4r4g4b4 = (fp.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) != 0;
    }
    // A sample count is useful only if colour and depth both support it, hence the AND. Each count
    // is its own bit: colour 1|2|4|8 with depth 1|4 leaves 1|4, and the loop puts 4 into
    // `msaaMask`, as a count of 1 is not multisampling.
    const VkSampleCountFlags both = d.props.limits.framebufferColorSampleCounts & d.props.limits.framebufferDepthSampleCounts;
    for (int s : {2, 4, 8, 16})
        if (both & VkSampleCountFlags(s)) d.info.msaaMask |= uint32_t(s);

    VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Without this flag beginRecording could not reset a single spare command buffer; only the
    // whole pool could be reset.
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pci.queueFamilyIndex = d.queueFamily;
    vkCreateCommandPool(d.device, &pci, nullptr, &d.pool);

    // One set layout for every shader (see the binding map in GPU.h).
    VkDescriptorSetLayoutBinding bindings[kGpuBindingCount];
    // Binding numbers run in three blocks: uniform buffers first, then sampled images from
    // `kGpuBindingTextures`, then samplers from `kGpuBindingSamplers`. The comparisons depend on
    // the two constants keeping that order.
    for (uint32_t i = 0; i < kGpuBindingCount; ++i) {
        bindings[i] = VkDescriptorSetLayoutBinding{};
        bindings[i].binding = i;
        bindings[i].descriptorCount = 1;
        bindings[i].stageFlags = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
        bindings[i].descriptorType = i < kGpuBindingTextures   ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER
                                     : i < kGpuBindingSamplers ? VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE
                                                               : VK_DESCRIPTOR_TYPE_SAMPLER;
    }
    VkDescriptorSetLayoutCreateInfo sci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    // Descriptors are pushed into the command buffer at draw time, so no descriptor pool or set is
    // allocated anywhere in the bring-up.
    sci.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
    sci.bindingCount = kGpuBindingCount;
    sci.pBindings = bindings;
    vkCreateDescriptorSetLayout(d.device, &sci, nullptr, &d.setLayout);
    VkPipelineLayoutCreateInfo lci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    lci.setLayoutCount = 1;
    lci.pSetLayouts = &d.setLayout;
    vkCreatePipelineLayout(d.device, &lci, nullptr, &d.pipelineLayout);

    d.uniforms.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    // Chunks are 1 MiB for uniforms and 4 MiB for staging. These are minimum sizes, not limits:
    // Gpu_StreamAlloc makes a bigger chunk for a request that needs one.
    d.uniforms.chunkSize = 1u << 20;
    // Staging goes both ways: GpuImage_Upload copies out of it, GpuImage_Read copies into it.
    d.staging.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    d.staging.chunkSize = 4u << 20;

    // Must come before the first image: GpuImage_Create records a layout change and a clear into
    // the open command buffer.
    if (!beginRecording()) {
        fail(error, "vkAllocateCommandBuffers", VK_ERROR_OUT_OF_HOST_MEMORY);
        Gpu_Shutdown();
        return false;
    }
    d.blank = GpuImage_Create(GpuFormat::RGBA8, 1, 1, 1, 1, kGpuImageSampled);
    d.defaultSampler = GpuSampler_Get(GpuSamplerDesc{});
    if (!Gpu_SwapChainCreate(desc.sdlWindow, std::max(desc.width, 1), std::max(desc.height, 1), desc.vsync, error)) {
        Gpu_Shutdown();
        return false;
    }
    return true;
}

// Tears down in reverse order of dependence: GPU idle first, then the swap chain, resources,
// pipelines and samplers, the command pool, the device and last the instance. It also serves
// failed inits, so each stage tests what exists; without a device only the messenger and instance
// are left to destroy.
void Gpu_Shutdown()
{
    if (!g_Gpu) return;
    GpuDevice& d = *g_Gpu;
    if (d.device) {
        // The open recording is closed but not submitted, so work recorded since the last submit
        // is dropped.
        if (d.recording.cmd) {
            Gpu_EndRendering();
            vkEndCommandBuffer(d.recording.cmd);
        }
        vkDeviceWaitIdle(d.device);
        Gpu_SwapChainDestroy();
        Gpu_DrawShutdown();
        if (d.blank) GpuImage_Release(d.blank);
        d.blank = nullptr;
        // The GPU is idle and the open recording will not run, so the current serial counts as
        // finished too.
        d.completed = d.serial;
        Gpu_CollectCompleted(false);
        // Runs the destroyers still queued. Retiring submissions in the call above sets
        // `completed` back to their serials: with 5 in flight and 7 being recorded it ends at 5,
        // and a release stamped 7 is still waiting here.
        for (auto& r : d.releases) r.second();
        d.releases.clear();
        destroyBuffer(d.quadIndices);
        d.quadIndices = nullptr;
        Gpu_StreamFree(d.uniforms);
        Gpu_StreamFree(d.staging);
        for (auto& p : d.pipelines) vkDestroyPipeline(d.device, p.second, nullptr);
        for (auto& s : d.samplerCache) {
            vkDestroySampler(d.device, s.second->sampler, nullptr);
            delete s.second;
        }
        // Usually empty by now, but held completion stops the collection above from retiring
        // anything. The command buffers must be freed before their pool is destroyed.
        for (GpuSubmission& s : d.inFlight) destroySubmission(s);
        for (GpuSubmission& s : d.spare) destroySubmission(s);
        destroySubmission(d.recording);
        if (d.pipelineLayout) vkDestroyPipelineLayout(d.device, d.pipelineLayout, nullptr);
        if (d.setLayout) vkDestroyDescriptorSetLayout(d.device, d.setLayout, nullptr);
        if (d.pool) vkDestroyCommandPool(d.device, d.pool, nullptr);
        vkDestroyDevice(d.device, nullptr);
    }
    if (d.messenger) {
        auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(vkGetInstanceProcAddr(d.instance, "vkDestroyDebugUtilsMessengerEXT"));
        if (destroy) destroy(d.instance, d.messenger, nullptr);
    }
    if (d.instance) vkDestroyInstance(d.instance, nullptr);
    delete g_Gpu;
    g_Gpu = nullptr;
}

// The reference points into the device record and is dead after Gpu_Shutdown, so callers should
// not keep it across a restart. Without a device, a default record is returned.
const GpuDeviceInfo& Gpu_Info()
{
    static const GpuDeviceInfo none;
    return g_Gpu ? g_Gpu->info : none;
}

void* Gpu_NativeDevice() { return g_Gpu ? static_cast<void*>(g_Gpu->device) : nullptr; }
GpuStats& Gpu_Stats()
{
    // Writes made without a device land in this shared record and remain there; they are not
    // carried into the next device's counters.
    static GpuStats none;
    return g_Gpu ? g_Gpu->stats : none;
}

// ---- submissions -------------------------------------------------------------
VkCommandBuffer Gpu_Cmd() { return g_Gpu->recording.cmd; }
// The serial of the recording still being filled, not of the last one submitted. 0 without a
// device.
uint64_t Gpu_CurrentSerial() { return g_Gpu ? g_Gpu->serial : 0; }

// Compares with the known progress first and polls the fences only if that is not enough. Polling
// goes through Gpu_CollectCompleted, so a call can also run deferred destroyers. Without a device
// there is nothing to wait for and the answer is true.
bool Gpu_SerialDone(uint64_t serial)
{
    if (!g_Gpu) return true;
    if (serial <= g_Gpu->completed) return true;
    Gpu_CollectCompleted(false);
    return serial <= g_Gpu->completed;
}

// Stamped with the serial being recorded, the latest that can use the resource. Serials only grow,
// so the queue stays sorted, and Gpu_CollectCompleted may stop at the first entry that is not due.
void Gpu_DeferRelease(std::function<void()> destroy)
{
    g_Gpu->releases.emplace_back(g_Gpu->serial, std::move(destroy));
}

// Retires finished submissions in order (waiting for the oldest when asked)
// and runs the destroyers whose serial has completed.
void Gpu_CollectCompleted(bool wait)
{
    GpuDevice& d = *g_Gpu;
    while (!d.inFlight.empty()) {
        GpuSubmission& s = d.inFlight.front();
        // The test setting makes submissions look unfinished to every poll; only a real wait gets
        // past it.
        if (!wait && g_GpuTest.holdCompletion) break;
        VkResult r = wait ? vkWaitForFences(d.device, 1, &s.fence, VK_TRUE, UINT64_MAX) : vkGetFenceStatus(d.device, s.fence);
        // On a lost device the fence may never signal, so the submission is retired all the same;
        // otherwise the loops that wait for progress would not end. Any other result, such as
        // VK_NOT_READY, stops here, which keeps retirement in submission order.
        if (r == VK_ERROR_DEVICE_LOST) d.lost = true;
        if (r != VK_SUCCESS && r != VK_ERROR_DEVICE_LOST) break;
        d.completed = s.serial;
        // `s` refers to the front element, so it has to be copied to the spare list before the pop
        // destroys it.
        d.spare.push_back(s);
        d.inFlight.pop_front();
        // Only the oldest submission is waited for. With 5, 6 and 7 in flight, a wait blocks on 5,
        // then polls 6 and stops there if it is still running.
        wait = false;
    }
    while (!d.releases.empty() && d.releases.front().first <= d.completed) {
        // Moved out and popped before it runs, so the queue is consistent if the destroyer itself
        // queues a release or triggers another collection.
        auto destroy = std::move(d.releases.front().second);
        d.releases.pop_front();
        destroy();
    }
}

// Closes the current recording, submits it and opens the next one, without retiring anything;
// callers collect afterwards. Either semaphore may be null. Code holding the old Gpu_Cmd() must
// fetch it again after this.
VkResult Gpu_SubmitRaw(VkSemaphore wait, VkSemaphore signal)
{
    GpuDevice& d = *g_Gpu;
    Gpu_EndRendering();
    vkEndCommandBuffer(d.recording.cmd);
    // The whole submission waits for the semaphore, not just its colour output, as transfers and
    // barriers may touch the acquired image first.
    const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si.waitSemaphoreCount = wait ? 1 : 0;
    si.pWaitSemaphores = &wait;
    si.pWaitDstStageMask = &stage;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &d.recording.cmd;
    si.signalSemaphoreCount = signal ? 1 : 0;
    si.pSignalSemaphores = &signal;
    VkResult r = vkQueueSubmit(d.queue, 1, &si, d.recording.fence);
    ++d.stats.submissions;
    d.inFlight.push_back(d.recording);
    d.recording = GpuSubmission{};
    // The serial moves on before beginRecording stamps it: if 7 was just submitted, the new
    // recording is 8. Reversed, two submissions would share a number and resources of the second
    // could be freed when the first ends.
    ++d.serial;
    beginRecording();
    // The test hook changes only the reported result; the commands have really been submitted.
    if (d.loseNextSubmission) {
        d.loseNextSubmission = false;
        r = VK_ERROR_DEVICE_LOST;
    }
    if (r == VK_ERROR_DEVICE_LOST) d.lost = true;
    return r;
}

// Submits the open recording. With `wait` it returns once that submission has been retired;
// otherwise it only limits how far the GPU lags and collects what is done. Once lost, a device
// keeps returning `kGpuDeviceLost`.
int Gpu_Submit(bool wait)
{
    if (!g_Gpu) return kGpuFailed;
    GpuDevice& d = *g_Gpu;
    // Read before submitting, since Gpu_SubmitRaw advances the serial.
    const uint64_t submitted = d.serial;
    Gpu_SubmitRaw(Gpu_SwapChainTakeAcquire(), VK_NULL_HANDLE);
    if (wait && !d.lost) {
        while (d.completed < submitted && !d.inFlight.empty()) Gpu_CollectCompleted(true);
    } else {
        // At most three submissions run ahead of the CPU.
        while (d.inFlight.size() > 3) Gpu_CollectCompleted(true);
        Gpu_CollectCompleted(false);
    }
    return d.lost ? kGpuDeviceLost : kGpuOk;
}

// Covers submitted work only: commands in the open recording are neither submitted nor waited for.
void Gpu_WaitIdle()
{
    if (!g_Gpu) return;
    vkDeviceWaitIdle(g_Gpu->device);
    // The CPU has waited: every submission is retired (waiting on each fence
    // in turn), held completion or not.
    for (size_t left = g_Gpu->inFlight.size(); left > 0; left = g_Gpu->inFlight.size()) {
        Gpu_CollectCompleted(true);
        // Nothing was retired, so the fence gave an unexpected error; stopping here avoids looping
        // forever.
        if (g_Gpu->inFlight.size() == left) break;
    }
}

// ---- streams -------------------------------------------------------------------
GpuSlice Gpu_StreamAlloc(GpuStream& s, uint64_t size, uint64_t align)
{
    // Hands out short-lived pieces of mapped memory by moving an offset forward through the
    // current chunk. Pieces are not freed one by one: a chunk is reused as a whole when the last
    // submission that took from it has finished. A piece is therefore meant for the recording in
    // which it was allocated. `align` must not be 0.
    GpuDevice& d = *g_Gpu;
    auto fits = [&](GpuStreamChunk& c) {
        // Rounds up to the next multiple, for any alignment and not just powers of two: offset 100
        // with align 16 gives 115 / 16 = 7, so 112. UINT64_MAX stands for "does not fit".
        const uint64_t at = (c.offset + align - 1) / align * align;
        return at + size <= c.buffer->size ? at : UINT64_MAX;
    };
    if (s.current >= 0) {
        GpuStreamChunk& c = s.chunks[size_t(s.current)];
        const uint64_t at = fits(c);
        if (at != UINT64_MAX) {
            c.offset = at + size;
            // Renewing the serial on every allocation keeps the chunk from being restarted while
            // the GPU may still read an earlier piece of it.
            c.buffer->lastUse = d.serial;
            return GpuSlice{c.buffer, at, static_cast<uint8_t*>(c.buffer->mapped) + at};
        }
    }
    // Restart a chunk whose last user has finished, else make a new one.
    for (size_t i = 0; i < s.chunks.size(); ++i) {
        GpuStreamChunk& c = s.chunks[i];
        // The current chunk is passed over because it has just proved too full; the others need
        // the size and a finished last use.
        if (int(i) == s.current || c.buffer->size < size || !Gpu_SerialDone(c.buffer->lastUse)) continue;
        // The piece begins at offset 0, which satisfies any alignment, so the next free byte is
        // simply `size`.
        c.offset = size;
        c.buffer->lastUse = d.serial;
        s.current = int(i);
        return GpuSlice{c.buffer, 0, static_cast<uint8_t*>(c.buffer->mapped)};
    }
    GpuStreamChunk c;
    c.buffer = Gpu_MakeBuffer(std::max(s.chunkSize, size), s.usage, true);
    // Callers have to test `buffer` for null; the stream itself is unchanged by a failed
    // allocation.
    if (!c.buffer) return GpuSlice{nullptr, 0, nullptr};
    c.offset = size;
    c.buffer->lastUse = d.serial;
    s.chunks.push_back(c);
    s.current = int(s.chunks.size() - 1);
    return GpuSlice{c.buffer, 0, static_cast<uint8_t*>(c.buffer->mapped)};
}

// Destroys the chunks without checking their serials, so the GPU must be idle, as it is in
// Gpu_Shutdown.
void Gpu_StreamFree(GpuStream& s)
{
    for (GpuStreamChunk& c : s.chunks) destroyBuffer(c.buffer);
    s.chunks.clear();
    s.current = -1;
}

// ---- buffers -------------------------------------------------------------------
GpuBuffer* GpuBuffer_Create(uint64_t size, bool dynamic)
{
    // A dynamic buffer is host-visible and written through GpuBuffer_Mapped. Any other is
    // device-local with no mapping, so GpuBuffer_Mapped returns null for it and its contents must
    // arrive by a transfer.
    if (!g_Gpu || size == 0) return nullptr;
    return Gpu_MakeBuffer(size, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, dynamic);
}
void* GpuBuffer_Mapped(GpuBuffer* b) { return b ? b->mapped : nullptr; }

void GpuBuffer_Release(GpuBuffer* b)
{
    if (!b) return;
    if (!g_Gpu) return;
    // Destroyed at once if its last use has finished. Otherwise the release is stamped with the
    // current serial, not `lastUse`: a buffer last used in 5 and released during 8 goes when 8
    // completes. Either way the caller must not touch it again.
    if (Gpu_SerialDone(b->lastUse)) {
        destroyBuffer(b);
        return;
    }
    Gpu_DeferRelease([b] { destroyBuffer(b); });
}

// ---- images --------------------------------------------------------------------
bool Gpu_DepthIsFloat() { return g_Gpu && g_Gpu->depthFormat != VK_FORMAT_D24_UNORM_S8_UINT; }

bool Gpu_SamplesSupported(GpuFormat format, int samples)
{
    // One sample is always fine, and without a device there is nothing to ask, so both answer
    // true.
    if (!g_Gpu || samples <= 1) return true;
    // A count is one bit of the mask; 3 or 6 are no sample counts at all.
    if ((samples & (samples - 1)) != 0) return false;
    VkImageFormatProperties p;
    const VkImageUsageFlags usage = format == GpuFormat::Depth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    // The query fails when the format cannot be used for this kind of attachment at all, which
    // counts as unsupported.
    if (vkGetPhysicalDeviceImageFormatProperties(g_Gpu->physical, Gpu_VkFormat(format), VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, usage, 0, &p) != VK_SUCCESS)
        return false;
    return (p.sampleCounts & VkSampleCountFlags(samples)) != 0;
}

// The format must work both as a colour target and as a sampled texture, since a target's contents
// are read back by later draws. Depth formats offer no colour attachment and so return false.
bool Gpu_TargetFormatSupported(GpuFormat format)
{
    if (!g_Gpu || Gpu_VkFormat(format) == VK_FORMAT_UNDEFINED) return false;
    VkFormatProperties fp;
    vkGetPhysicalDeviceFormatProperties(g_Gpu->physical, Gpu_VkFormat(format), &fp);
    const VkFormatFeatureFlags needed = VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
    return (fp.optimalTilingFeatures & needed) == needed;
}

// Creates the image, its memory and its views, then records the change to the general layout and
// the first clear into the open command buffer. This ends any rendering in progress. Null means a
// bad size, an unknown format or a failed allocation. `samples` must be a count that
// Gpu_SamplesSupported accepts, as it is passed on as a flag bit.
GpuImage* GpuImage_Create(GpuFormat format, int width, int height, int levels, int samples, uint32_t usage)
{
    if (!g_Gpu || width <= 0 || height <= 0) return nullptr;
    GpuDevice& d = *g_Gpu;
    const VkFormat vkFormat = Gpu_VkFormat(format);
    if (vkFormat == VK_FORMAT_UNDEFINED) return nullptr;
    if (width > d.info.maxTextureSize || height > d.info.maxTextureSize) return nullptr;
    VkImageCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = vkFormat;
    ci.extent = {uint32_t(width), uint32_t(height), 1};
    ci.mipLevels = uint32_t(std::max(levels, 1));
    ci.arrayLayers = 1;
    ci.samples = VkSampleCountFlagBits(std::max(samples, 1));
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Transfers are allowed both ways on every image, for the first clear as well as uploads,
    // reads, copies and resolves.
    ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    // Multisampled images cannot be sampled directly; GpuImage_Resolve first turns them into a
    // single-sampled one.
    if (samples <= 1) ci.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if (usage & kGpuImageTarget) ci.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (format == GpuFormat::Depth) ci.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    GpuImage* image = new GpuImage;
    image->format = format;
    image->vkFormat = vkFormat;
    image->width = width;
    image->height = height;
    image->levels = int(ci.mipLevels);
    image->samples = int(ci.samples);
    image->usage = usage;
    if (vkCreateImage(d.device, &ci, nullptr, &image->image) != VK_SUCCESS) {
        delete image;
        return nullptr;
    }
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(d.device, image->image, &req);
    image->memory = allocateMemory(req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (!image->memory) {
        vkDestroyImage(d.device, image->image, nullptr);
        delete image;
        return nullptr;
    }
    vkBindImageMemory(d.device, image->image, image->memory, 0);
    const VkImageAspectFlags aspects = aspectsOf(image);
    VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = image->image;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = vkFormat;
    vi.subresourceRange = {aspects, 0, ci.mipLevels, 0, 1};
    vkCreateImageView(d.device, &vi, nullptr, &image->view);
    // A view that shaders sample may name depth or stencil but not both, while the attachment view
    // covers both. A single-sampled depth image therefore gets a second, depth-only view.
    if (format == GpuFormat::Depth && samples <= 1) {
        vi.subresourceRange.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
        vkCreateImageView(d.device, &vi, nullptr, &image->sampleView);
    }
    ++d.stats.imagesAlive;

    // Every image lives in the general layout; it starts zeroed.
    Gpu_EndRendering();
    // Earlier commands in this recording are finished off first; barriers and clears of this kind
    // are not allowed inside a rendering pass.
    Gpu_FullBarrier();
    VkCommandBuffer cmd = Gpu_Cmd();
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.srcAccessMask = 0;
    b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    // Coming from the undefined layout, the old contents of the memory are discarded, so there is
    // no earlier access to wait for.
    b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image->image;
    b.subresourceRange = vi.subresourceRange;
    // Put back, because the depth branch above narrowed the range to depth alone; without this the
    // stencil part would keep the undefined layout and miss the clear.
    b.subresourceRange.aspectMask = aspects;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr, 1, &b);
    // Vulkan cannot clear block-compressed images this way, so their texels are undefined until
    // uploaded. Depth is cleared to 1.0, the far end of the range, with stencil 0; colour to zero
    // in all channels.
    if (!GpuFormat_IsBlock(format)) {
        if (format == GpuFormat::Depth) {
            VkClearDepthStencilValue z{1.0f, 0};
            vkCmdClearDepthStencilImage(cmd, image->image, VK_IMAGE_LAYOUT_GENERAL, &z, 1, &b.subresourceRange);
        } else {
            VkClearColorValue zero{};
            vkCmdClearColorImage(cmd, image->image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &b.subresourceRange);
        }
    }
    image->lastUse = d.serial;
    d.barrierPending = true;
    return image;
}

// Detaches the image from everything the device still points at, then destroys it at once or after
// the GPU is done. The caller's pointer is dead in both cases.
void GpuImage_Release(GpuImage* image)
{
    if (!image || !g_Gpu) return;
    GpuDevice& d = *g_Gpu;
    for (int i = 0; i < 8; ++i)
        if (d.textures[i] == image) d.textures[i] = nullptr;
    // Targets chosen for drawing and attachments of the rendering now open are tracked apart, and
    // an image can be in either set without the other.
    bool isTarget = d.depthTarget == image, isActive = d.activeDepth == image;
    for (int i = 0; i < d.targetCount; ++i) isTarget |= d.targets[i] == image;
    for (int i = 0; i < d.activeCount; ++i) isActive |= d.active[i] == image;
    // Rendering ends before the image goes, as an open pass still writes to its attachments. If
    // the image was a chosen target, all targets are dropped, not just this one, and the caller
    // has to set new ones.
    if (isTarget || isActive) Gpu_EndRendering();
    if (isTarget) Gpu_SetTargets(nullptr, 0, nullptr);
    // An image used in the open recording must wait even if nothing is in flight: commands naming
    // it have yet to be submitted.
    if (Gpu_SerialDone(image->lastUse) && image->lastUse < d.serial) {
        destroyImage(image);
        return;
    }
    Gpu_DeferRelease([image] { destroyImage(image); });
}

GpuFormat GpuImage_Format(const GpuImage* image) { return image ? image->format : GpuFormat::Unknown; }

// Copies a rectangle into one mip level through the staging stream. The data is taken during the
// call, so the caller may free it on return. Bad arguments or a failed staging allocation leave
// the image unchanged, without any report.
void GpuImage_Upload(GpuImage* image, int level, int x, int y, int width, int height, const void* data, uint32_t rowPitch)
{
    if (!g_Gpu || !image || !data || level < 0 || level >= image->levels) return;
    // Each level halves the size, rounded down but never below 1: a 20 x 4 image at level 3 is 2 x
    // 1.
    const int lw = std::max(image->width >> level, 1), lh = std::max(image->height >> level, 1);
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > lw || y + height > lh) return;
    const bool block = GpuFormat_IsBlock(image->format);
    const uint32_t bpp = GpuFormat_BytesPerPixel(image->format);
    // Block images count in rows of 4x4 blocks, partial ones rounded up. A 10 x 10 BC1 rectangle
    // has (10 + 3) / 4 = 3 block rows of 3 * 8 = 24 bytes, 72 in all.
    const uint32_t rows = block ? uint32_t(height + 3) / 4 : uint32_t(height);
    const uint32_t rowBytes = block ? uint32_t(width + 3) / 4 * bpp : uint32_t(width) * bpp;
    const uint64_t size = uint64_t(rowBytes) * rows;
    // A buffer copy must start at a multiple of the texel or block size; 16 is the largest of
    // these, so it suits every format.
    GpuSlice s = Gpu_StreamAlloc(g_Gpu->staging, size, 16);
    if (!s.buffer) return;
    // The source may pad its rows, while staging rows are packed tightly, which is what the copy's
    // row length of 0 means. For block formats `rowPitch` is the distance between block rows.
    for (uint32_t r = 0; r < rows; ++r)
        std::memcpy(s.ptr + uint64_t(r) * rowBytes, static_cast<const uint8_t*>(data) + uint64_t(r) * rowPitch, rowBytes);
    Gpu_EndRendering();
    Gpu_FullBarrier();
    VkBufferImageCopy copy{};
    copy.bufferOffset = s.offset;
    // A buffer copy may name only one aspect, so a depth image receives depth values and its
    // stencil is left alone.
    copy.imageSubresource = {aspectsOf(image) & VK_IMAGE_ASPECT_COLOR_BIT ? VkImageAspectFlags(VK_IMAGE_ASPECT_COLOR_BIT) : VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT),
                             uint32_t(level), 0, 1};
    copy.imageOffset = {x, y, 0};
    // Block images take whole blocks, even where the level is smaller.
    copy.imageExtent = {block ? std::min(uint32_t(width + 3) & ~3u, uint32_t(lw - x)) : uint32_t(width),
                        block ? std::min(uint32_t(height + 3) & ~3u, uint32_t(lh - y)) : uint32_t(height), 1};
    vkCmdCopyBufferToImage(Gpu_Cmd(), s.buffer->buffer, image->image, VK_IMAGE_LAYOUT_GENERAL, 1, &copy);
    image->lastUse = g_Gpu->serial;
    g_Gpu->barrierPending = true;
}

// Reads back a rectangle of the top level. It submits everything recorded so far and blocks until
// the GPU has finished, so it is costly in the middle of a frame. Multisampled images must be
// resolved first; block formats are refused.
bool GpuImage_Read(GpuImage* image, int x, int y, int width, int height, void* out, uint32_t rowPitch)
{
    if (!g_Gpu || !image || !out || image->samples > 1 || GpuFormat_IsBlock(image->format)) return false;
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > image->width || y + height > image->height) return false;
    GpuDevice& d = *g_Gpu;
    const uint32_t bpp = GpuFormat_BytesPerPixel(image->format);
    const uint64_t rowBytes = uint64_t(width) * bpp;
    GpuSlice s = Gpu_StreamAlloc(d.staging, rowBytes * uint64_t(height), 16);
    if (!s.buffer) return false;
    Gpu_EndRendering();
    Gpu_FullBarrier();
    VkBufferImageCopy copy{};
    copy.bufferOffset = s.offset;
    copy.imageSubresource = {image->format == GpuFormat::Depth ? VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT) : VkImageAspectFlags(VK_IMAGE_ASPECT_COLOR_BIT), 0, 0, 1};
    copy.imageOffset = {x, y, 0};
    copy.imageExtent = {uint32_t(width), uint32_t(height), 1};
    vkCmdCopyImageToBuffer(Gpu_Cmd(), image->image, VK_IMAGE_LAYOUT_GENERAL, s.buffer->buffer, 1, &copy);
    // Waiting on the fence does not by itself make the copied bytes visible to the CPU; this
    // barrier to the host stage does.
    VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    mb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(Gpu_Cmd(), VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &mb, 0, nullptr, 0, nullptr);
    image->lastUse = d.serial;
    // After a lost device the staging bytes may never have been written, so `out` is left
    // untouched.
    if (Gpu_Submit(true) != kGpuOk) return false;
    // `s.ptr` is still good after the submit, since its chunk can only be reused by a later stream
    // allocation. `out` needs room for `height` rows spaced `rowPitch` apart.
    for (int r = 0; r < height; ++r)
        std::memcpy(static_cast<uint8_t*>(out) + uint64_t(r) * rowPitch, s.ptr + uint64_t(r) * rowBytes, rowBytes);
    return true;
}

// Averages a multisampled colour image into a single-sampled one of the same format. Rows and
// columns beyond the smaller of the two sizes are left as they were; a single-sampled source is
// ignored.
void GpuImage_Resolve(GpuImage* source, GpuImage* destination)
{
    if (!g_Gpu || !source || !destination || source->samples <= 1) return;
    Gpu_EndRendering();
    Gpu_FullBarrier();
    VkImageResolve r{};
    r.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.extent = {uint32_t(std::min(source->width, destination->width)), uint32_t(std::min(source->height, destination->height)), 1};
    vkCmdResolveImage(Gpu_Cmd(), source->image, VK_IMAGE_LAYOUT_GENERAL, destination->image, VK_IMAGE_LAYOUT_GENERAL, 1, &r);
    source->lastUse = destination->lastUse = g_Gpu->serial;
    g_Gpu->barrierPending = true;
}

// Copies texels of the top level unchanged, so format and sample count must match; unlike an
// upload, a rectangle partly outside either image is refused with false. If both images are the
// same one, the caller has to keep the rectangles apart, as Vulkan does not define overlapping
// copies.
bool GpuImage_CopyRegion(GpuImage* dst, int dx, int dy, GpuImage* src, int sx, int sy, int width, int height)
{
    if (!g_Gpu || !dst || !src || dst->format != src->format || dst->samples != src->samples) return false;
    if (sx < 0 || sy < 0 || dx < 0 || dy < 0 || width <= 0 || height <= 0) return false;
    if (sx + width > src->width || sy + height > src->height || dx + width > dst->width || dy + height > dst->height) return false;
    Gpu_EndRendering();
    Gpu_FullBarrier();
    VkImageCopy c{};
    // All aspects are copied, so depth images carry their stencil along.
    c.srcSubresource = {aspectsOf(src), 0, 0, 1};
    c.dstSubresource = {aspectsOf(dst), 0, 0, 1};
    c.srcOffset = {sx, sy, 0};
    c.dstOffset = {dx, dy, 0};
    c.extent = {uint32_t(width), uint32_t(height), 1};
    vkCmdCopyImage(Gpu_Cmd(), src->image, VK_IMAGE_LAYOUT_GENERAL, dst->image, VK_IMAGE_LAYOUT_GENERAL, 1, &c);
    src->lastUse = dst->lastUse = g_Gpu->serial;
    g_Gpu->barrierPending = true;
    return true;
}

// ---- samplers ------------------------------------------------------------------
GpuSampler* GpuSampler_Get(const GpuSamplerDesc& desc)
{
    // Returns one shared sampler per description. The cache owns it until Gpu_Shutdown, so callers
    // must not delete it.
    if (!g_Gpu) return nullptr;
    GpuDevice& d = *g_Gpu;
    // The key is the raw bytes of the description. Equal settings with different bytes, such as a
    // bias of 0.0 and -0.0, merely get two equal samplers.
    std::string key(reinterpret_cast<const char*>(&desc), sizeof desc);
    auto it = d.samplerCache.find(key);
    if (it != d.samplerCache.end()) return it->second;
    VkSamplerCreateInfo ci{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    // Anisotropy counts only above 1, and it then forces linear filtering throughout, overriding
    // the three filter settings.
    const bool aniso = desc.anisotropic && desc.maxAniso > 1;
    ci.magFilter = desc.magLinear || aniso ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    ci.minFilter = desc.minLinear || aniso ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    ci.mipmapMode = desc.mipLinear || aniso ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    ci.addressModeU = desc.clampU ? VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE : VK_SAMPLER_ADDRESS_MODE_REPEAT;
    ci.addressModeV = desc.clampV ? VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE : VK_SAMPLER_ADDRESS_MODE_REPEAT;
    ci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    // Vulkan rejects values beyond the device's limits, so bias and anisotropy are cut to them: 16
    // on a device that allows 8 becomes 8.
    ci.mipLodBias = std::clamp(desc.lodBias, -d.props.limits.maxSamplerLodBias, d.props.limits.maxSamplerLodBias);
    ci.anisotropyEnable = aniso ? VK_TRUE : VK_FALSE;
    ci.maxAnisotropy = std::min(float(desc.maxAniso), d.props.limits.maxSamplerAnisotropy);
    ci.minLod = std::max(desc.minLod, 0.0f);
    // Vulkan requires `maxLod` to be no lower than `minLod`: a request of 2 to 0 becomes 2 to 2.
    ci.maxLod = std::max(desc.maxLod, ci.minLod);
    ci.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    GpuSampler* s = new GpuSampler;
    if (vkCreateSampler(d.device, &ci, nullptr, &s->sampler) != VK_SUCCESS) {
        delete s;
        return nullptr;
    }
    d.samplerCache.emplace(key, s);
    return s;
}

// ---- shaders ---------------------------------------------------------------------
GpuShader* GpuShader_Create(const GpuShaderDesc& desc)
{
    if (!g_Gpu || !desc.spirv || desc.words == 0) return nullptr;
    VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // Vulkan takes the size in bytes while the description counts 32-bit words: 100 words are 400
    // bytes.
    ci.codeSize = desc.words * 4;
    ci.pCode = desc.spirv;
    GpuShader* s = new GpuShader;
    if (vkCreateShaderModule(g_Gpu->device, &ci, nullptr, &s->module) != VK_SUCCESS) {
        delete s;
        return nullptr;
    }
    // Ids count up while the device lives, so a new shader does not take the id of a released one
    // even if it lands at the same address.
    s->id = g_Gpu->nextShaderId++;
    s->stage = desc.stage;
    s->entry = desc.entry ? desc.entry : "main";
    s->constantMask = desc.constantMask;
    s->textureMask = desc.textureMask;
    s->samplerMask = desc.samplerMask;
    return s;
}

// Unlike buffers and images this never defers: submitted commands refer to pipelines, not to the
// module.
void GpuShader_Release(GpuShader* s)
{
    if (!s || !g_Gpu) return;
    // Pipelines made from it stay cached; the module itself is not needed by them.
    vkDestroyShaderModule(g_Gpu->device, s->module, nullptr);
    delete s;
}
