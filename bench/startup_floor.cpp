// The floor of bench/startup, a process of its own linked with SDL2 and the
// Vulkan loader only: "--device" makes an SDL2 window plus a Vulkan instance
// and a device and destroys them; "--exit" ends at once. Exit code 0 when
// all of it worked. It takes the scheduling vantor takes at its start (the
// round-robin real-time class where the system allows it), so that on a
// busy host both wait for the processor alike.
#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>
#include <vulkan/vulkan.h>

#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <vector>

namespace {
// An SDL2 window plus a Vulkan instance and a device on the first physical
// device, made and destroyed; 0 when all of it worked. As vantor does it: on
// a display the window is a Vulkan window and the instance has the
// extensions SDL names for it; SDL's offscreen driver makes no Vulkan
// windows, so there the window is a plain one and the instance has none.
int FloorDevice()
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 2;
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool offscreen = driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
    SDL_Window* window = SDL_CreateWindow("floor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640, 480,
                                          SDL_WINDOW_HIDDEN | (offscreen ? 0 : SDL_WINDOW_VULKAN));
    if (!window) return 3;
    unsigned extensionCount = 0;
    if (!offscreen && !SDL_Vulkan_GetInstanceExtensions(window, &extensionCount, nullptr)) return 7;
    std::vector<const char*> extensions(extensionCount);
    if (!offscreen) SDL_Vulkan_GetInstanceExtensions(window, &extensionCount, extensions.data());
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ici.pApplicationInfo = &app;
    ici.enabledExtensionCount = extensionCount;
    ici.ppEnabledExtensionNames = extensions.data();
    VkInstance instance = VK_NULL_HANDLE;
    if (vkCreateInstance(&ici, nullptr, &instance) != VK_SUCCESS) return 4;
    uint32_t count = 1;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    vkEnumeratePhysicalDevices(instance, &count, &physical);
    if (!physical) return 5;
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo qci{};
    qci.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    qci.queueFamilyIndex = 0;
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    VkDeviceCreateInfo dci{};
    dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    VkDevice device = VK_NULL_HANDLE;
    if (vkCreateDevice(physical, &dci, nullptr, &device) != VK_SUCCESS) return 6;
    vkDestroyDevice(device, nullptr);
    vkDestroyInstance(instance, nullptr);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR) + 4;
    pthread_setschedparam(pthread_self(), SCHED_RR, &param);
    if (argc == 2 && std::strcmp(argv[1], "--device") == 0) return FloorDevice();
    if (argc == 2 && std::strcmp(argv[1], "--exit") == 0) return 0;
    return 1;
}
