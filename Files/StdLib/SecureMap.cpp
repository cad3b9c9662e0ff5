// Secure map files: ds_map_secure_save / _load and their buffer forms.
#include "Files/StdLib/SecureMap.h"

#include "Files/Host/Host.h"
#include "Files/IO/Files.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/DataStructures.h"
#include "Files/StdLib/Digest.h"
#include "Files/StdLib/DsBuiltinsCommon.h"
#include "Files/StdLib/Json.h"
#include "Platform/MemoryManager.h"
#include "Platform/OS/OS.h"

#include <json-c/json.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Five rounds of 8 digits from each of two hashes: 5 * (8 + 8) = 80. The loop in
// DsMapSecure_MakePrefix must keep to this length.
constexpr size_t kPrefixLength = 80;

// Shared by saving and loading. A text saved under one key is compared with a prefix made from the
// key set at loading time.
SecureMapKey s_key;

std::string Sha1Hex(const std::string& bytes)
{
    CDigest digest(CDigest::SHA1);
    digest.Update(bytes.data(), bytes.size());
    digest.Update("", 1);   // the terminating zero is part of the message
    char hex[41];
    // A failed digest still gives 40 digits, so the prefix keeps its fixed length.
    return digest.FinalHex(hex) ? std::string(hex, 40) : std::string(40, '0');
}

std::string MachinePrefix() { return DsMapSecure_MakePrefix(Platform_GetMachineGuid()); }

// The stored text of a map: the prefix and the base64 of its JSON text with
// the zero after it.
std::string StoredText(CDsMap* map)
{
    // Stays in place when the map gives no JSON node or text, so the stored body is still a JSON
    // object.
    std::string json = "{ }";
    {
        DsLockGuard lock;
        if (json_object* node = DsMap_ToJson(map)) {
            // The text belongs to the node, so it is copied before the node is released.
            if (const char* text = json_object_to_json_string_ext(node, JSON_C_TO_STRING_SPACED)) json = text;
            json_object_put(node);
        }
    }
    const size_t bytes = json.size() + 1;
    // Base64 turns each started group of 3 bytes into 4 digits. For "{ }" with its zero, 4 bytes
    // make 2 groups: 8 digits plus one byte for the terminator.
    std::vector<char> encoded(4 * ((bytes + 2) / 3) + 1);
    const int n = base64_encode(json.c_str(), bytes, encoded.data(), encoded.size());
    return MachinePrefix() + std::string(encoded.data(), n > 0 ? size_t(n) : 0);
}

void SetMapRef(RValue& result, int id)
{
    ValueFree(&result);
    result = RValue_Ref(REFTAG_DS_MAP, id);
}

} // namespace

void SecureMap_SetKey(const SecureMapKey& key) { s_key = key; }

std::string DsMapSecure_MakePrefix(const std::string& machineId)
{
    const std::string m = machineId.empty() ? std::string("NOT SUPPORTED") : machineId;
    const size_t length = m.size();
    // The position is widened before it is negated, so the lowest int does not overflow; the
    // remainder keeps it inside the identifier.
    const size_t at = size_t(s_key.position < 0 ? -int64_t(s_key.position) : s_key.position) % length;
    // The byte found there chooses a second place. For "abc" and position -4, 4 % 3 is 1, 'b' is
    // 98, and 98 % 3 gives 2.
    const size_t p = uint8_t(m[at]) % length;
    const uint8_t mix = (p & 1) ? s_key.oddMix : s_key.evenMix;
    char piece[8];
    // Continuing with p = 2 and an evenMix of 1: 'c' is 99, 99 ^ 1 is 98, the piece is "098", and
    // the first hash is taken over "ab098c".
    std::snprintf(piece, sizeof piece, "%03d", uint8_t(m[p]) ^ mix);
    const std::string a = Sha1Hex(m.substr(0, p) + piece + m.substr(p));
    const std::string b = Sha1Hex(piece);
    std::string prefix;
    prefix.reserve(kPrefixLength);
    for (size_t word = 0; word < 5; ++word) prefix += a.substr(word * 8, 8) + b.substr(word * 8, 8);
    return prefix;
}

int SecureMap_Load(const char* data, size_t size)
{
    // The size is tested first, so the comparison reads only bytes that are there.
    if (size < kPrefixLength || std::memcmp(data, MachinePrefix().data(), kPrefixLength) != 0) return -1;
    // The body up to its first zero, as the decoder reads a text.
    const std::string body(data + kPrefixLength, strnlen(data + kPrefixLength, size - kPrefixLength));
    if (body.size() > size_t(0x7FFFFFFF) / 4 * 3) return -1;   // beyond what the decoder's sizes count
    const int decodedSize = base64_decoded_size(body.c_str());
    if (decodedSize <= 0) return -1;
    // The vector starts zeroed, and the extra byte ends the text for the parser.
    std::vector<uint8_t> json(size_t(decodedSize) + 1);
    base64_decode(body.c_str(), json.size(), json.data(), true);
    json_object* root = Json_ParseText(reinterpret_cast<const char*>(json.data()), nullptr);
    int id = -1;
    // An array, number or string at the top level leaves the id at -1.
    if (root && json_object_get_type(root) == json_type_object) id = DsMap_CreateFromJson(root);
    if (root) json_object_put(root);
    return id;
}

void F_DsMapSecureSave(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    CDsMap* map = DsArg(args, 0, REFTAG_DS_MAP, g_Ds.maps);
    if (!map) return;
    const char* name = Arg_GetString(args, 1);
    const std::string text = StoredText(map);
    // Written beside the file and renamed over it: a failed write leaves the old file.
    const bool written = FileSystem_WriteAll(name, text.data(), text.size());
    if (!written) DebugConsole.Output("ds_map_secure_save: unable to write \"%s\"\n", name);
    DsSetNumber(result, written ? 0 : -1);
}

void F_DsMapSecureSaveBuffer(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    CDsMap* map = DsArg(args, 0, REFTAG_DS_MAP, g_Ds.maps);
    if (!map) return;
    const int id = Arg_GetInt32(args, 1);
    CBuffer* buffer = Buffer_Get(id);
    if (!buffer) {
        Error_Raise("Illegal Buffer Index %d", id);
        return;
    }
    RValue text = RValue_Undefined();
    // The text holds only hexadecimal and base64 digits, so passing it as a zero-terminated string
    // loses nothing.
    RValue_SetString(&text, StoredText(map).c_str());
    const int answer = buffer->Write(BUFFER_TEXT, &text);
    ValueFree(&text);
    DsSetNumber(result, answer);
}

void F_DsMapSecureLoad(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // The failure answer is set first, so each early return below leaves a map reference of -1.
    SetMapRef(result, -1);
    char path[kFilePathCapacity];
    if (FileSystem_ResolveSavePath(path, Arg_GetString(args, 0), sizeof path) != 0) return;
    uint32_t size = 0;
    char* data = FileSystem_ReadAll(path, &size);
    if (!data) return;
    const int id = SecureMap_Load(data, size);
    // The loader works on its own copy of the body, so the file's bytes can go as soon as it
    // returns.
    MemMgr_Free(data);
    SetMapRef(result, id);
}

void F_DsMapSecureLoadBuffer(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    SetMapRef(result, -1);
    const int id = Arg_GetRefIndex(args, 0, REFTAG_BUFFER, true);
    CBuffer* buffer = id >= 0 ? Buffer_Get(id) : nullptr;
    if (!buffer) return;
    const int start = buffer->Position();
    // A position at or past the end gives 0 bytes, which the loader refuses as shorter than the
    // prefix.
    const int available = buffer->Size() > start ? buffer->Size() - start : 0;
    std::vector<char> bytes(size_t(available) + 1, 0);
    const int read = buffer->ReadBytes(bytes.data(), available);
    SetMapRef(result, SecureMap_Load(bytes.data(), size_t(read > 0 ? read : 0)));
}
