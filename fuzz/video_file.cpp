// Fuzz target of the video player: the bytes as a video file (an in-memory
// file, so nothing touches the disk) opened, its first frames read at two
// sizes, then closed. A sound table that takes every block stands in for
// the audio layer, so a clip's sound is decoded and converted too.
#include "Files/Graphics_API/DirectX11/Graphics.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {
int32_t queueCreate(int32_t, int32_t) { return 1; }
int32_t queuedBlocks(int32_t) { return 0; }
void queueBuffer(int32_t, int32_t, int32_t) {}
void queueFree(int32_t) {}
int32_t play(int32_t, double) { return 7; }
bool isPlaying(int32_t) { return false; }
void setGain(int32_t, double) {}
void stop(int32_t) {}
const VideoSoundOps kSound{queueCreate, queuedBlocks, queueBuffer, queueFree, play, isPlaying, setGain, stop};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VideoPlayer_SetSoundOps(&kSound);
    const int fd = memfd_create("video", MFD_CLOEXEC);
    if (fd < 0) return 0;
    size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fd, data + written, size - written);
        if (n <= 0) break;
        written += size_t(n);
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    VideoPlayer_Open(path);
    std::vector<uint8_t> pixels(64 * 48 * 4);
    for (int i = 0; i < 4; ++i) VideoPlayer_ReadFrame(pixels.data(), i & 1 ? 7 : 64, i & 1 ? 5 : 48);
    VideoPlayer_Release();
    close(fd);
    return 0;
}
