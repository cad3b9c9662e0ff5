// MD5 and SHA-1 digests and base64 text (over libcrypto).
#pragma once
#include <cstddef>
#include <cstdint>

// An incremental digest; Final writes lowercase hex (MD5: 32 digits, SHA-1:
// 40) and a NUL into out (at least 41 bytes).
class CDigest {
public:
    enum Kind { MD5, SHA1 };
    explicit CDigest(Kind kind);
    ~CDigest();
    CDigest(const CDigest&) = delete;
    CDigest& operator=(const CDigest&) = delete;
    void Update(const void* data, size_t length);
    bool FinalHex(char* out);
    // The raw digest (16 or 20 bytes); its length, 0 on failure.
    int Final(uint8_t* out);

private:
    void* m_ctx;
};

// Standard alphabet, '=' padding, no line breaks: writes the text and a NUL
// into dst when 4 * ceil(length / 3) + 1 bytes fit; the text length, or -1
// (after raising the encoder's error) when it does not fit.
int base64_encode(const void* src, size_t length, char* dst, size_t dstSize);
// Bytes that base64_decode will produce for the text; <= 0 for nothing
// (-3 for the empty text).
int base64_decoded_size(const char* text);
// Decodes up to the first '=' or character outside the alphabet; bytes that
// do not fit are dropped; with terminate a zero byte follows (kept in dstSize).
// Bytes written (without the zero).
int base64_decode(const char* text, size_t dstSize, uint8_t* dst, bool terminate);
