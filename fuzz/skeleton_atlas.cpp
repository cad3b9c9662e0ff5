// The atlas text reader over arbitrary bytes: every region that reads is
// looked up by name and its texture coordinates must stay inside [0, 1];
// pages then change size (to zero too) and the regions are mapped again.
#include "Files/Animation/SkeletonModel.h"
#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    skel::Atlas atlas;
    std::string error;
    if (!skel::Atlas_Read(reinterpret_cast<const char*>(data), size, &atlas, &error)) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    auto check = [&] {
        for (const auto& r : atlas.regions) {
            if (atlas.FindRegion(r.name) == nullptr) __builtin_trap();
            if (r.page < 0 || size_t(r.page) >= atlas.pages.size()) __builtin_trap();
            for (float v : {r.u, r.v, r.u2, r.v2})
                if (!(v >= 0 && v <= 1)) __builtin_trap();
        }
    };
    check();
    for (size_t i = 0; i < atlas.pages.size(); ++i) {
        atlas.SetPageSize(int32_t(i), 0, 0);
        check();
        atlas.SetPageSize(int32_t(i), 4, 4);
        check();
    }
    return 0;
}
