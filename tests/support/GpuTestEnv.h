// Test start-up for the graphics device: the loader pinned to the CPU driver
// (lavapipe) and the validation layer on, with synchronization validation;
// every message it gives is counted so a test can fail on any.
#pragma once
#include "Platform/GPU/GpuTestAccess.h"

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
