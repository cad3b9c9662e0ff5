// The game file's sound chunks, read by the chunk pass before the library
// starts (not at all under "-noaudio"): SOND registers the sound assets,
// AGRP the audio groups and AUDO hands the default group's sound data to
// the library. Every offset and string is checked against the image.
#include "Files/Audio/AudioInternal.h"

#include "Files/GameData/GameData.h"
#include "Files/Host/Host.h"

#include <cstring>

namespace {
constexpr uint32_t kEntrySize = 40;

uint32_t read32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
float readFloat(const uint8_t* p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

// The count and the offset table of a list chunk; false (the load fails)
// when the table does not fit the body.
bool listHead(const char* tag, const uint8_t* body, uint32_t length, uint8_t* image, uint32_t* count)
{
    const uint64_t at = uint64_t(body - image);
    if (length < 4) return GameFile_Fail(tag, at, "the chunk holds no count");
    *count = read32(body);
    if (4 + uint64_t(*count) * 4 > length) return GameFile_Fail(tag, at, "%u entries do not fit the chunk", *count);
    return true;
}

// A string reference: 0 gives the fallback, a reference outside the image fails.
bool stringAt(const char* tag, uint64_t at, uint32_t offset, const char* fallback, const char** out)
{
    if (offset == 0) {
        *out = fallback;
        return true;
    }
    *out = GameFile_String(offset);
    if (!*out) return GameFile_Fail(tag, at, "string offset 0x%x names no string", offset);
    return true;
}
} // namespace

bool Audio_ReadSoundChunk(const uint8_t* body, uint32_t length, uint8_t* image, size_t)
{
    uint32_t count = 0;
    if (!listHead("SOND", body, length, image, &count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t slotAt = uint64_t(body - image) + 4 + uint64_t(i) * 4;
        const uint32_t offset = read32(body + 4 + i * 4);
        AudioSoundDescription d{"unused", nullptr, 104, 1.0f, -1, -1, -1.0f};
        char path[1024];
        std::memset(path, 0, sizeof path);
        if (offset != 0) {
            if (!GameFile_InImage(offset, kEntrySize)) return GameFile_Fail("SOND", slotAt, "entry %u at 0x%x lies outside the file", i, offset);
            const uint8_t* e = image + offset;
            const char* name = nullptr;
            const char* file = nullptr;
            if (!stringAt("SOND", offset, read32(e), "", &name)) return false;
            if (!stringAt("SOND", offset + 12, read32(e + 12), nullptr, &file)) return false;
            d.name = name;
            d.type = int32_t(read32(e + 4));
            // Codes 1 to 100 are streamed from their file.
            if (d.type >= 1 && d.type <= 100 && file) {
                FileSystem_FullPath(path, file, sizeof path);
                d.streamPath = path;
            }
            d.gain = readFloat(e + 20);
            d.groupId = int32_t(read32(e + 28));
            d.groupIndex = int32_t(read32(e + 32));
            d.duration = readFloat(e + 36);
        }
        int32_t index = -1;
        Audio_CheckResult(QVAL_AudioAssetCreate(&d, &index));
    }
    return true;
}

bool Audio_ReadGroupChunk(const uint8_t* body, uint32_t length, uint8_t* image, size_t)
{
    uint32_t count = 0;
    if (!listHead("AGRP", body, length, image, &count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t slotAt = uint64_t(body - image) + 4 + uint64_t(i) * 4;
        const uint32_t offset = read32(body + 4 + i * 4);
        const char* name = "unused";
        const char* file = "unused.dat";
        if (offset != 0) {
            if (!GameFile_InImage(offset, 8)) return GameFile_Fail("AGRP", slotAt, "entry %u at 0x%x lies outside the file", i, offset);
            if (!stringAt("AGRP", offset, read32(image + offset), "", &name)) return false;
            if (!stringAt("AGRP", offset + 4, read32(image + offset + 4), "", &file)) return false;
        }
        int32_t id = -1;
        Audio_CheckResult(QVAL_GroupCreate(name, file, &id));
    }
    return true;
}

// Each entry: a u32 length and that many bytes (a WAV image or Ogg data);
// the library checks the length against what the image holds from there.
bool Audio_ReadDataChunk(const uint8_t* body, uint32_t length, uint8_t* image, size_t imageSize)
{
    uint32_t count = 0;
    if (!listHead("AUDO", body, length, image, &count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t slotAt = uint64_t(body - image) + 4 + uint64_t(i) * 4;
        const uint32_t offset = read32(body + 4 + i * 4);
        const uint8_t* data = nullptr;
        uint64_t available = 0;
        if (offset != 0) {
            if (!GameFile_InImage(offset, 4) || !GameFile_InImage(offset, 4 + uint64_t(read32(image + offset))))
                return GameFile_Fail("AUDO", slotAt, "entry %u at 0x%x lies outside the file", i, offset);
            data = image + offset;
            available = imageSize - offset;
        }
        Audio_CheckResult(QVAL_AudioSetData(0, int32_t(i), data, available));
    }
    return true;
}

void Audio_RegisterChunkReaders()
{
    GameData_SetChunkReader("SOND", ChunkHandlers{Audio_ReadSoundChunk, nullptr});
    GameData_SetChunkReader("AGRP", ChunkHandlers{Audio_ReadGroupChunk, nullptr});
    GameData_SetChunkReader("AUDO", ChunkHandlers{Audio_ReadDataChunk, nullptr});
}
