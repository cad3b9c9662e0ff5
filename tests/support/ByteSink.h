// An image writer's output collected in memory: pass
// ImageSink{ByteSink::Write, &sink} and read sink.bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct ByteSink {
    std::vector<uint8_t> bytes;
    static bool Write(void* c, const void* d, size_t n)
    {
        auto* self = static_cast<ByteSink*>(c);
        self->bytes.insert(self->bytes.end(), static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + n);
        return true;
    }
};
