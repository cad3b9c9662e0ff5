// Test start-up for the graphics device: the loader pinned to the CPU driver
// (lavapipe) and the validation layer on, with synchronization validation;
// the device writes each message it gives to standard error as a line
// starting "Vulkan validation: " (docs/test-switches.md).
#pragma once

#include <cstdlib>
#include <dlfcn.h>

inline void GpuTest_Prepare()
{
    setenv("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    // Kept loaded past vkDestroyInstance, so the leak checker can name it.
    static void* const keep = dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
    (void)keep;
    setenv("VANTOR_TEST_VALIDATION", "1", 1);
}
