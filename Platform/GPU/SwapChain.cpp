// The swap chain: over SDL's Vulkan surface when there is a window to show,
// else one offscreen image that presents by submitting (and, for tests, by
// writing the frame as a PNG file). Its images take the back buffer's
// R8G8B8A8 layout where the surface offers it (the offscreen image always
// does), so a frame of the window's size reaches them by a plain copy.
#include "Platform/GPU/Internal.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {
// Holds the one swap chain of the process, in one of two modes: with a window, surface and
// swapchain are set and each frame acquires an image, draws and presents it; without one, only
// offscreen is set and no acquire takes place. images and renderDone run in parallel, indexed by
// the number vkAcquireNextImageKHR returns. Gpu_SwapChainCreate comes first, Gpu_SwapChainImage
// may be called many times a frame, and Gpu_Present ends the frame.
struct SwapChainState {
    SDL_Window* window = nullptr;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    std::vector<GpuImage*> images;            // wrappers of the swap chain's images
    std::vector<VkSemaphore> renderDone;      // one per image
    std::vector<std::pair<VkSemaphore, uint64_t>> acquireSemaphores;  // with the serial that waited on it
    // Signalled by the latest acquire and not yet handed to a submission. It is borrowed from
    // acquireSemaphores, which keeps ownership.
    VkSemaphore pendingAcquire = VK_NULL_HANDLE;
    // Index of the image held between acquire and present, or -1 when none is held.
    int acquired = -1;
    GpuImage* offscreen = nullptr;
    int width = 0, height = 0;
    bool vsync = true;
};
SwapChainState s_swap;

// The VkImages belong to the swap chain and go with it, so only the views, the wrappers and the
// semaphores are destroyed here. The GPU must no longer be using them, and the swap chain must
// still exist, since the views refer to its images.
void destroyWrappers()
{
    for (GpuImage* image : s_swap.images) {
        vkDestroyImageView(g_Gpu->device, image->view, nullptr);
        delete image;
    }
    s_swap.images.clear();
    for (VkSemaphore s : s_swap.renderDone) vkDestroySemaphore(g_Gpu->device, s, nullptr);
    s_swap.renderDone.clear();
}

// Moves a swap chain image between layouts, after all earlier commands.
void transition(GpuImage* image, VkImageLayout from, VkImageLayout to, VkAccessFlags srcAccess, VkAccessFlags dstAccess,
                VkPipelineStageFlags dstStage)
{
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.srcAccessMask = srcAccess;
    b.dstAccessMask = dstAccess;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image->image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(Gpu_Cmd(), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, dstStage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// Builds the chain for s_swap.surface and replaces the one before it, if any. Success does not
// prove that a chain exists: a surface with no area returns true early and leaves s_swap as it
// was.
bool createSurfaceChain(int width, int height, bool vsync, std::string* error)
{
    GpuDevice& d = *g_Gpu;
    VkBool32 supported = VK_FALSE;
    vkGetPhysicalDeviceSurfaceSupportKHR(d.physical, d.queueFamily, s_swap.surface, &supported);
    if (!supported) {
        if (error) *error = "vkGetPhysicalDeviceSurfaceSupportKHR: the graphics queue cannot present";
        return false;
    }
    VkSurfaceCapabilitiesKHR caps;
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(d.physical, s_swap.surface, &caps);
    uint32_t n = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(d.physical, s_swap.surface, &n, nullptr);
    std::vector<VkPresentModeKHR> modes(n);
    vkGetPhysicalDeviceSurfacePresentModesKHR(d.physical, s_swap.surface, &n, modes.data());
    // FIFO with vsync; without, IMMEDIATE where offered, else MAILBOX, else FIFO.
    VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
    if (!vsync) {
        if (std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_IMMEDIATE_KHR) != modes.end()) mode = VK_PRESENT_MODE_IMMEDIATE_KHR;
        else if (std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_MAILBOX_KHR) != modes.end()) mode = VK_PRESENT_MODE_MAILBOX_KHR;
    }
    // R8G8B8A8 where the surface offers it in the usual colour space, else
    // B8G8R8A8, which every surface offers.
    vkGetPhysicalDeviceSurfaceFormatsKHR(d.physical, s_swap.surface, &n, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(n);
    vkGetPhysicalDeviceSurfaceFormatsKHR(d.physical, s_swap.surface, &n, formats.data());
    const bool rgba = std::any_of(formats.begin(), formats.end(), [](const VkSurfaceFormatKHR& f) {
        return f.format == VK_FORMAT_R8G8B8A8_UNORM && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    });
    const VkFormat vkFormat = rgba ? VK_FORMAT_R8G8B8A8_UNORM : VK_FORMAT_B8G8R8A8_UNORM;
    VkExtent2D extent = {uint32_t(width), uint32_t(height)};
    // A width of UINT32_MAX means the surface takes its size from the swap chain; otherwise the
    // surface dictates it. A request for 1280x720 on a surface that reports 1920x1080 gives
    // 1920x1080, and s_swap.width and height record that result rather than the request.
    if (caps.currentExtent.width != UINT32_MAX) extent = caps.currentExtent;
    // The upper limit is raised to at least 1 so that a surface reporting a maximum of 0 does not
    // force the result to 0 by itself; a current extent of 0 with a minimum of 0 still comes out
    // as 0 and is caught below.
    extent.width = std::clamp(extent.width, caps.minImageExtent.width, std::max(caps.maxImageExtent.width, 1u));
    extent.height = std::clamp(extent.height, caps.minImageExtent.height, std::max(caps.maxImageExtent.height, 1u));
    if (extent.width == 0 || extent.height == 0) return true;  // minimised: keep what exists
    VkSwapchainCreateInfoKHR ci{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    ci.surface = s_swap.surface;
    ci.minImageCount = std::max(caps.minImageCount, 2u);
    // A maxImageCount of 0 means no upper limit, so it must not be used as one. With a minimum of
    // 1 and a maximum of 0 the request is 2; with both at 1 it is 1.
    if (caps.maxImageCount) ci.minImageCount = std::min(ci.minImageCount, caps.maxImageCount);
    ci.imageFormat = vkFormat;
    ci.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    ci.imageExtent = extent;
    ci.imageArrayLayers = 1;
    ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.preTransform = caps.currentTransform;
    // Opaque is preferred so that the frame's alpha has no effect on the desktop. Otherwise x & -x
    // keeps the lowest supported bit, since exactly one mode may be given: 0b1100 becomes 0b0100.
    ci.compositeAlpha = (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
                                                                                            : VkCompositeAlphaFlagBitsKHR(caps.supportedCompositeAlpha & -caps.supportedCompositeAlpha);
    ci.presentMode = mode;
    ci.clipped = VK_TRUE;
    VkSwapchainKHR old = s_swap.swapchain;
    ci.oldSwapchain = old;
    VkSwapchainKHR chain = VK_NULL_HANDLE;
    const VkResult r = vkCreateSwapchainKHR(d.device, &ci, nullptr, &chain);
    // Passing the old chain as oldSwapchain retires it even when creation fails, so it is
    // destroyed before the result is looked at. The wait comes first because queued work may still
    // use its views and semaphores. After a failure swapchain stays null, and the error return
    // leaves no chain.
    if (old) {
        vkDeviceWaitIdle(d.device);
        destroyWrappers();
        vkDestroySwapchainKHR(d.device, old, nullptr);
        s_swap.swapchain = VK_NULL_HANDLE;
    }
    if (r != VK_SUCCESS) {
        if (error) *error = "vkCreateSwapchainKHR failed (" + std::to_string(int(r)) + ")";
        return false;
    }
    s_swap.swapchain = chain;
    // The driver may create more images than minImageCount asked for, so the count is queried
    // again.
    vkGetSwapchainImagesKHR(d.device, chain, &n, nullptr);
    std::vector<VkImage> images(n);
    vkGetSwapchainImagesKHR(d.device, chain, &n, images.data());
    for (VkImage vkImage : images) {
        GpuImage* image = new GpuImage;
        image->image = vkImage;
        image->owned = false;
        // format and vkFormat must name the same channel order, because the view is made from one
        // and users of the wrapper may read the other.
        image->format = rgba ? GpuFormat::RGBA8 : GpuFormat::BGRA8;
        image->vkFormat = vkFormat;
        image->width = int(extent.width);
        image->height = int(extent.height);
        image->usage = kGpuImageTarget;
        VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
        vi.image = vkImage;
        vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
        vi.format = vkFormat;
        vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCreateImageView(d.device, &vi, nullptr, &image->view);
        s_swap.images.push_back(image);
        // The present waits on this semaphore, and no fence tells when that wait is over.
        // Acquiring the same image again does, which is why there is one for each image and not
        // one for each frame.
        VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
        VkSemaphore sem;
        vkCreateSemaphore(d.device, &si, nullptr, &sem);
        s_swap.renderDone.push_back(sem);
    }
    s_swap.width = int(extent.width);
    s_swap.height = int(extent.height);
    // An index from the old chain means nothing in the new one.
    s_swap.acquired = -1;
    return true;
}

// Expects tightly packed rows of four bytes per pixel in B, G, R, A order. The stride counts
// components, which for this 8-bit format are bytes. Returns false when libpng cannot write the
// file.
bool writePng(const std::string& path, const uint8_t* bgra, int width, int height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = uint32_t(width);
    image.height = uint32_t(height);
    image.format = PNG_FORMAT_BGRA;
    return png_image_write_to_file(&image, path.c_str(), 0, bgra, width * 4, nullptr) != 0;
}

} // namespace

// Needs g_Gpu to be set. The state is overwritten without releasing anything, so an earlier chain
// must have gone through Gpu_SwapChainDestroy. If a step fails after the surface was made, the
// surface stays in s_swap for Gpu_SwapChainDestroy to release. error may be null.
bool Gpu_SwapChainCreate(void* sdlWindow, int width, int height, bool vsync, std::string* error)
{
    GpuDevice& d = *g_Gpu;
    s_swap = SwapChainState{};
    s_swap.window = static_cast<SDL_Window*>(sdlWindow);
    s_swap.vsync = vsync;
    if (s_swap.window) {
        if (!SDL_Vulkan_CreateSurface(s_swap.window, d.instance, &s_swap.surface)) {
            if (error) *error = std::string("SDL_Vulkan_CreateSurface failed: ") + SDL_GetError();
            return false;
        }
        return createSurfaceChain(width, height, vsync, error);
    }
    s_swap.offscreen = GpuImage_Create(GpuFormat::RGBA8, width, height, 1, 1, kGpuImageTarget | kGpuImageSampled);
    if (!s_swap.offscreen) {
        if (error) *error = "the offscreen swap chain image could not be made";
        return false;
    }
    s_swap.width = width;
    s_swap.height = height;
    return true;
}

// Order matters: views go before the swap chain that owns their images, and the swap chain before
// its surface. Resetting the state at the end makes a second call find nothing to release.
void Gpu_SwapChainDestroy()
{
    if (!g_Gpu) return;
    GpuDevice& d = *g_Gpu;
    if (s_swap.offscreen) GpuImage_Release(s_swap.offscreen);
    s_swap.offscreen = nullptr;
    destroyWrappers();
    for (auto& a : s_swap.acquireSemaphores) vkDestroySemaphore(d.device, a.first, nullptr);
    if (s_swap.swapchain) vkDestroySwapchainKHR(d.device, s_swap.swapchain, nullptr);
    if (s_swap.surface) vkDestroySurfaceKHR(d.instance, s_swap.surface, nullptr);
    s_swap = SwapChainState{};
}

// Sizes below 1 are refused with the present chain untouched. With a window, the resulting size
// may differ from the one asked for, so callers should read it back through Gpu_SwapChainWidth and
// Gpu_SwapChainHeight.
bool Gpu_SwapChainResize(int width, int height, bool vsync)
{
    if (!g_Gpu || width < 1 || height < 1) return false;
    Gpu_EndRendering();
    if (!s_swap.surface) {
        if (s_swap.offscreen && s_swap.width == width && s_swap.height == height) return true;
        // The new image is made before the old one is released, so a failure leaves the old one in
        // use.
        GpuImage* image = GpuImage_Create(GpuFormat::RGBA8, width, height, 1, 1, kGpuImageTarget | kGpuImageSampled);
        if (!image) return false;
        if (s_swap.offscreen) GpuImage_Release(s_swap.offscreen);
        s_swap.offscreen = image;
        s_swap.width = width;
        s_swap.height = height;
        s_swap.vsync = vsync;
        return true;
    }
    // The frame recorded so far may use the old images: let it finish first.
    Gpu_Submit(true);
    Gpu_WaitIdle();
    s_swap.vsync = vsync;
    if (s_swap.pendingAcquire) s_swap.pendingAcquire = VK_NULL_HANDLE;
    return createSurfaceChain(width, height, vsync, nullptr);
}

int Gpu_SwapChainWidth() { return s_swap.width; }
int Gpu_SwapChainHeight() { return s_swap.height; }

// Returns the image to draw this frame into, acquiring it on the first call; later calls return
// the same one until Gpu_Present or a rebuilt chain clears acquired. Null means there is no chain
// at present or the acquire failed.
GpuImage* Gpu_SwapChainImage()
{
    if (!g_Gpu) return nullptr;
    if (s_swap.offscreen) return s_swap.offscreen;
    if (!s_swap.swapchain) return nullptr;
    if (s_swap.acquired >= 0) return s_swap.images[size_t(s_swap.acquired)];
    GpuDevice& d = *g_Gpu;
    VkSemaphore sem = VK_NULL_HANDLE;
    // A semaphore may be passed to an acquire only when no earlier wait on it is pending. One
    // whose serial is done is reused and stamped with the current serial; when none is free the
    // list grows by one, so it settles at about the number of frames in flight.
    for (auto& a : s_swap.acquireSemaphores)
        if (Gpu_SerialDone(a.second)) {
            sem = a.first;
            a.second = d.serial;
            break;
        }
    if (!sem) {
        VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
        vkCreateSemaphore(d.device, &si, nullptr, &sem);
        s_swap.acquireSemaphores.emplace_back(sem, d.serial);
    }
    uint32_t index = 0;
    const VkResult r = vkAcquireNextImageKHR(d.device, s_swap.swapchain, UINT64_MAX, sem, VK_NULL_HANDLE, &index);
    // A suboptimal result still acquires the image and signals the semaphore, so it has to be used
    // like a success.
    if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) return nullptr;
    s_swap.acquired = int(index);
    s_swap.pendingAcquire = sem;
    GpuImage* image = s_swap.images[index];
    // Whatever the image held before is dropped: it is drawn whole each frame.
    transition(image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0,
               VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    return image;
}

// Hands the semaphore over once, because each signal can satisfy just one wait. A second call
// before the next acquire returns null.
VkSemaphore Gpu_SwapChainTakeAcquire()
{
    VkSemaphore s = s_swap.pendingAcquire;
    s_swap.pendingAcquire = VK_NULL_HANDLE;
    return s;
}

// Works for the offscreen image only. The buffer must hold width * height * 4 bytes, 3,686,400 for
// 1280x720. The image is RGBA8, so bytes 0 and 2 of each pixel are swapped to give BGRA.
bool Gpu_SwapChainRead(void* bgra)
{
    if (!g_Gpu || !s_swap.offscreen) return false;
    if (!GpuImage_Read(s_swap.offscreen, 0, 0, s_swap.width, s_swap.height, bgra, uint32_t(s_swap.width) * 4)) return false;
    uint8_t* p = static_cast<uint8_t*>(bgra);
    for (size_t i = 0, n = size_t(s_swap.width) * size_t(s_swap.height); i < n; ++i, p += 4) std::swap(p[0], p[2]);
    return true;
}

// A plain copy can neither scale nor resolve samples, hence the checks on size and sample count.
// They run before Gpu_SwapChainImage so that an unsuitable source does not acquire an image.
bool Gpu_SwapChainCopyFrom(GpuImage* source)
{
    if (!g_Gpu || !source || source->samples != 1 || source->width != s_swap.width || source->height != s_swap.height) return false;
    GpuImage* swap = Gpu_SwapChainImage();
    return swap && swap->width == source->width && swap->height == source->height &&
           GpuImage_CopyRegion(swap, 0, 0, source, 0, 0, source->width, source->height);
}

// Ends the frame: submits what was recorded and, with a window, queues the acquired image for
// display. kGpuOutOfDate tells the caller to rebuild the chain through Gpu_SwapChainResize.
int Gpu_Present()
{
    if (!g_Gpu) return kGpuFailed;
    GpuDevice& d = *g_Gpu;
    // The test settings fail one present of the run: as out of date, or
    // with the device lost at its submission.
    const uint64_t present = ++g_GpuTest.presents;
    if (present == g_GpuTest.outOfDateAtPresent) {
        Gpu_Submit(false);
        return kGpuOutOfDate;
    }
    if (present == g_GpuTest.loseAtPresent) d.loseNextSubmission = true;
    if (s_swap.offscreen) {
        const int r = Gpu_Submit(false);
        if (r != kGpuOk) return r;
        if (!g_GpuTest.frameDirectory.empty()) {
            std::vector<uint8_t> pixels(size_t(s_swap.width) * size_t(s_swap.height) * 4);
            if (Gpu_SwapChainRead(pixels.data())) {
                char name[64];
                // The number advances only after a successful read, so a failed read leaves no
                // gap; 0 gives frame-000000.png.
                std::snprintf(name, sizeof name, "/frame-%06llu.png", static_cast<unsigned long long>(g_GpuTest.framesWritten++));
                writePng(g_GpuTest.frameDirectory + name, pixels.data(), s_swap.width, s_swap.height);
            }
        }
        return kGpuOk;
    }
    if (s_swap.acquired < 0) {
        // Nothing was drawn to the window this frame.
        return Gpu_Submit(false);
    }
    const uint32_t index = uint32_t(s_swap.acquired);
    GpuImage* image = s_swap.images[index];
    Gpu_EndRendering();
    // The destination access is 0 because the semaphore signalled by the submission, not this
    // barrier, makes the writes visible to the presentation engine.
    transition(image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ACCESS_MEMORY_WRITE_BIT, 0,
               VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
    // The acquire semaphore keeps the drawing from starting before the image is released by the
    // display, and renderDone keeps the display from reading it before the drawing ends.
    VkResult r = Gpu_SubmitRaw(Gpu_SwapChainTakeAcquire(), s_swap.renderDone[index]);
    s_swap.acquired = -1;
    if (r == VK_ERROR_DEVICE_LOST) return kGpuDeviceLost;
    VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &s_swap.renderDone[index];
    pi.swapchainCount = 1;
    pi.pSwapchains = &s_swap.swapchain;
    pi.pImageIndices = &index;
    // The result is judged only after the collection below, so finished submissions are collected
    // even when the present fails.
    r = vkQueuePresentKHR(d.queue, &pi);
    while (d.inFlight.size() > 3) Gpu_CollectCompleted(true);
    Gpu_CollectCompleted(false);
    if (r == VK_ERROR_DEVICE_LOST) {
        d.lost = true;
        return kGpuDeviceLost;
    }
    // Suboptimal is a success code and the frame was queued, but it is reported as out of date so
    // that the chain gets rebuilt to match the surface.
    if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR || r == VK_ERROR_SURFACE_LOST_KHR) return kGpuOutOfDate;
    return r == VK_SUCCESS ? kGpuOk : kGpuFailed;
}
