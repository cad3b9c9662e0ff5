// Fuzz target of the base64 decoder. The first two bytes give the size of
// the destination (allocated exactly, so a write past it is caught), the
// third the terminate flag (bit 0); the rest is the text, read up to its
// first NUL. decoded_size never promises fewer bytes than the decoder
// writes into a large enough buffer, the decoder never writes past the
// buffer, and bytes encoded and decoded again are the same bytes.
#include "Files/StdLib/Digest.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > (1u << 16)) return 0;
    const size_t dstSize = size_t(data[0]) | size_t(data[1]) << 8;
    const bool terminate = data[2] & 1;
    const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
    const char* t = text.c_str();

    // Exactly dstSize bytes: the sanitizer sees any write beyond them.
    std::unique_ptr<uint8_t[]> dst(new uint8_t[dstSize ? dstSize : 1]);
    const int written = base64_decode(t, dstSize, dst.get(), terminate);
    if (written < 0 || size_t(written) > dstSize) std::abort();
    if (terminate && dstSize == 0 && written != 0) std::abort();

    const int promised = base64_decoded_size(t);
    std::vector<uint8_t> roomy(std::strlen(t) + 4);
    const int all = base64_decode(t, roomy.size(), roomy.data(), false);
    if (all > 0 && promised < all) std::abort();

    // The decoded bytes round-trip through the encoder.
    std::vector<char> encoded(4 * ((size_t(all) + 2) / 3) + 1);
    const int n = base64_encode(roomy.data(), size_t(all), encoded.data(), encoded.size());
    if (n < 0) std::abort();
    std::vector<uint8_t> back(size_t(all) + 4);
    if (base64_decode(encoded.data(), back.size(), back.data(), false) != all) std::abort();
    if (all > 0 && std::memcmp(back.data(), roomy.data(), size_t(all)) != 0) std::abort();
    return 0;
}
