// The text and file digest built-ins and the base64 text built-ins:
// base64_encode, base64_decode, md5_string_utf8, md5_string_unicode,
// md5_file, sha1_string_utf8, sha1_string_unicode and sha1_file.
#include "Files/StdLib/DigestBuiltins.h"

#include "Files/Host/Host.h"
#include "Files/IO/Files.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/Digest.h"
#include "Files/StdLib/StringBuiltins.h"
#include "Files/StdLib/Utf8.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const char* ArgText(RValue* args)
{
    const char* t = Arg_GetString(args, 0);
    return t ? t : "";
}

void SetDigest(RValue& result, CDigest& digest)
{
    char hex[41];
    if (!digest.FinalHex(hex)) hex[0] = 0;
    StringBuiltins_SetResultText(result, hex);
}

void DigestUtf8(RValue& result, RValue* args, CDigest::Kind kind)
{
    const char* text = ArgText(args);
    CDigest digest(kind);
    digest.Update(text, std::strlen(text));
    SetDigest(result, digest);
}

// The text as 16-bit units, low byte first: a code point above U+FFFF gives
// its low 16 bits and then the bits above them (not a surrogate pair).
void DigestUnicode(RValue& result, RValue* args, CDigest::Kind kind)
{
    const char* p = ArgText(args);
    std::vector<uint8_t> units;
    units.reserve(2 * std::strlen(p));
    auto put = [&](uint32_t u) {
        units.push_back((uint8_t)(u & 0xFF));
        units.push_back((uint8_t)((u >> 8) & 0xFF));
    };
    for (uint32_t c; (c = Utf8_DecodeNext(p)) != 0;) {
        put(c & 0xFFFF);
        if (c >= 0x10000) put(c >> 16);
    }
    CDigest digest(kind);
    digest.Update(units.data(), units.size());
    SetDigest(result, digest);
}

// The save-area file wins over the game folder's; a missing file gives "".
void DigestFile(RValue& result, RValue* args, CDigest::Kind kind)
{
    char path[kFilePathCapacity];
    FILE* f = File_LookupRead(ArgText(args), path, sizeof path) ? FileSystem_OpenUtf8(path, "rb") : nullptr;
    if (!f) {
        StringBuiltins_SetResultBytes(result, "", 0);
        return;
    }
    CDigest digest(kind);
    std::vector<char> chunk(64 * 1024);
    for (size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0;) digest.Update(chunk.data(), n);
    std::fclose(f);
    SetDigest(result, digest);
}

void F_Md5StringUtf8(RValue& result, CInstance*, CInstance*, int, RValue* args) { DigestUtf8(result, args, CDigest::MD5); }
void F_Sha1StringUtf8(RValue& result, CInstance*, CInstance*, int, RValue* args) { DigestUtf8(result, args, CDigest::SHA1); }
void F_Md5StringUnicode(RValue& result, CInstance*, CInstance*, int, RValue* args) { DigestUnicode(result, args, CDigest::MD5); }
void F_Sha1StringUnicode(RValue& result, CInstance*, CInstance*, int, RValue* args) { DigestUnicode(result, args, CDigest::SHA1); }
void F_Md5File(RValue& result, CInstance*, CInstance*, int, RValue* args) { DigestFile(result, args, CDigest::MD5); }
void F_Sha1File(RValue& result, CInstance*, CInstance*, int, RValue* args) { DigestFile(result, args, CDigest::SHA1); }

// A block of the given size, or null after reporting the failure.
char* AllocBlock(uint64_t size)
{
    char* block = size <= TEXT_MAX_BYTES ? (char*)MemMgr_Alloc((size_t)size) : nullptr;
    if (!block) Error_OutOfMemory((unsigned long long)size);
    return block;
}

void F_Base64Encode(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const char* text = ArgText(args);
    const uint64_t n = std::strlen(text);
    const uint64_t size = 4 * ((n + 2) / 3) + 1;   // in 64 bits: no int overflow for large texts
    char* block = AllocBlock(size);
    if (!block) return;
    const int written = base64_encode(text, (size_t)n, block, (size_t)size);
    StringBuiltins_SetResultBytes(result, block, written > 0 ? (size_t)written : 0);
    MemMgr_Free(block);
}

// The decoded bytes up to the first zero byte among them.
void F_Base64Decode(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const char* text = ArgText(args);
    const uint64_t size = 3 * (uint64_t)std::strlen(text) / 4 + 4;
    char* block = AllocBlock(size);
    if (!block) return;
    base64_decode(text, (size_t)size, reinterpret_cast<uint8_t*>(block), true);
    StringBuiltins_SetResultText(result, block);
    MemMgr_Free(block);
}

} // namespace

void DigestBuiltins_InitFunctions()
{
    Function_Add("base64_encode", F_Base64Encode, 1);
    Function_Add("base64_decode", F_Base64Decode, 1);
    Function_Add("md5_string_unicode", F_Md5StringUnicode, 1);
    Function_Add("md5_string_utf8", F_Md5StringUtf8, 1);
    Function_Add("md5_file", F_Md5File, 1);
    Function_Add("sha1_string_unicode", F_Sha1StringUnicode, 1);
    Function_Add("sha1_string_utf8", F_Sha1StringUtf8, 1);
    Function_Add("sha1_file", F_Sha1File, 1);
}
