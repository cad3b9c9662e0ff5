// Digests through libcrypto's EVP interface; base64 blocks through its
// block encoder and decoder, with the lenient stop rules of our callers.
#include "Files/StdLib/Digest.h"
#include "Files/Script/Script.h"
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <openssl/evp.h>

// Any kind other than MD5 selects SHA-1. If the context cannot be created or initialised, m_ctx
// stays null, Update then does nothing and Final returns 0.
CDigest::CDigest(Kind kind)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx && EVP_DigestInit_ex(ctx, kind == MD5 ? EVP_md5() : EVP_sha1(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        ctx = nullptr;
    }
    m_ctx = ctx;
}

// EVP_MD_CTX_free accepts null, so a failed constructor needs no test here.
CDigest::~CDigest() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_ctx)); }

void CDigest::Update(const void* data, size_t length)
{
    if (m_ctx && length) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_ctx), data, length);
}

// Returns the digest length, 16 for MD5 or 20 for SHA-1, and 0 on failure. out must have room for
// it, and the finished context takes no more data.
int CDigest::Final(uint8_t* out)
{
    unsigned int n = 0;
    if (!m_ctx || EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_ctx), out, &n) != 1) return 0;
    return (int)n;
}

bool CDigest::FinalHex(char* out)
{
    uint8_t digest[EVP_MAX_MD_SIZE];
    const int n = Final(digest);
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < n; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 15];
    }
    // The caller's buffer needs two characters per byte plus this terminator: 33 for MD5, 41 for
    // SHA-1. A failed digest leaves an empty string.
    out[2 * n] = 0;
    return n > 0;
}

int base64_encode(const void* src, size_t length, char* dst, size_t dstSize)
{
    // Each started group of 3 bytes takes 4 characters: 4 bytes need 8, so the buffer must hold at
    // least 9 with the terminator.
    const size_t need = 4 * ((length + 2) / 3);
    if (dstSize < need + 1) {
        Error_Raise("base64_encode:: error too small a buffer passed in to base64_encode, encoded size %d, buffer size %d\n",
                    (int)need, (int)dstSize);
        return -1;
    }
    // The block encoder takes an int length: feed it in whole groups.
    const uint8_t* in = static_cast<const uint8_t*>(src);
    size_t done = 0, written = 0;
    // A multiple of 3, so padding can appear only after the last block; its 2^30 output characters
    // still fit the int that EVP_EncodeBlock returns.
    const size_t chunk = (size_t)3 << 28;
    while (done < length) {
        const size_t n = length - done < chunk ? length - done : chunk;
        written += (size_t)EVP_EncodeBlock(reinterpret_cast<unsigned char*>(dst + written), in + done, (int)n);
        done += n;
    }
    // Needed for empty input, where the loop never runs.
    dst[written] = 0;
    return (int)written;
}

namespace {
// '=' and the terminating zero are not in the set, so both end a scan.
bool IsBase64Char(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}
}

int base64_decoded_size(const char* text)
{
    const size_t length = std::strlen(text);
    const size_t rounded = (length + 3) & ~(size_t)3;
    int64_t n = 3 * ((int64_t)rounded / 4 - 1);
    // Earlier groups count 3 bytes each; the last adds one for each valid character after its
    // first. "TWE=" gives 0 + 2 = 2.
    for (size_t i = rounded >= 3 ? rounded - 3 : 0; i < length && IsBase64Char((unsigned char)text[i]); ++i) ++n;
    return n > 0x7FFFFFFF ? 0x7FFFFFFF : (int)n;
}

int base64_decode(const char* text, size_t dstSize, uint8_t* dst, bool terminate)
{
    size_t valid = 0;
    while (IsBase64Char((unsigned char)text[valid])) ++valid;
    // Keeps one byte back for the terminator.
    const size_t room = terminate ? (dstSize ? dstSize - 1 : 0) : dstSize;
    size_t out = 0;
    // Whole groups that fit go through the library in large blocks; the last
    // groups, short or not fitting whole, one at a time below.
    size_t at = 0;
    // Limited by input and by room, because EVP_DecodeBlock writes three bytes per group.
    const size_t whole = std::min(valid / 4, room / 3);
    // 2^26 groups are 2^28 characters, which fits the library's int length.
    constexpr size_t kBlockGroups = size_t(1) << 26;
    while (at / 4 < whole) {
        const size_t groups = std::min(whole - at / 4, kBlockGroups);
        EVP_DecodeBlock(dst + out, reinterpret_cast<const unsigned char*>(text + at), int(groups * 4));
        at += groups * 4;
        out += groups * 3;
    }
    unsigned char group[4];
    unsigned char bytes[3];
    for (; at < valid && out < room; at += 4) {
        const size_t k = valid - at < 4 ? valid - at : 4;
        std::memcpy(group, text + at, k);
        for (size_t i = k; i < 4; ++i) group[i] = 'A';   // missing characters count as zero bits
        // Decoded into a local buffer, so a partly fitting group cannot overrun dst.
        EVP_DecodeBlock(bytes, group, 4);
        // Two characters carry one full byte, three carry two, and a lone one carries none.
        const size_t produced = k == 4 ? 3 : (k ? k - 1 : 0);
        for (size_t i = 0; i < produced && out < room; ++i) dst[out++] = bytes[i];
    }
    if (terminate && dstSize) dst[out] = 0;
    return (int)out;
}
