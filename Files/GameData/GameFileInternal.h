// Private to the loader's .cpp files: checked little-endian access to the
// image, the error record, the bytecode ranges that patching may touch and the
// registered hooks.
#pragma once
#include "Files/GameData/GameData.h"
#include "Platform/Bytes.h"
#include <cstring>

// A chunk body seen by its reader: bounds-checked word access relative to the
// body, so a count or offset that runs past the chunk is caught where it is read.
struct ChunkView {
    const char* tag;            // four letters, for messages
    const uint8_t* body;
    uint32_t length;
    uint64_t fileOffset() const { return (uint64_t)(body - g_GameFile.image); }
    bool has(uint64_t at, uint64_t bytes) const { return at <= length && bytes <= length - at; }
};

// The script-table index of a script index i, its function index 100000 + i,
// or 200000 + i.
int GameScripts_TableIndex(int index);

// Records the first load error: "Error: <tag> chunk at offset 0x%x: <text>",
// also printed on the release console. Returns false for use in returns.
bool GameFile_Fail(const char* tag, uint64_t fileOffset, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// A fatal load error (unresolvable function name): message, then the exit hook.
void GameFile_Fatal(const char* text);

// The four letters of a tag as printable text (non-printable bytes as '?').
void GameFile_TagText(uint32_t tag, char out[5]);
inline uint32_t MakeTag(const char* t) { return Rd32(reinterpret_cast<const uint8_t*>(t)); }

// Bytecode ranges (file offsets [start, end)) collected from the CODE list:
// reference patching writes only inside them.
void CodeRanges_Clear();
void CodeRanges_Add(uint64_t start, uint64_t end);
void CodeRanges_Finish();
bool CodeRanges_Contains(uint64_t start, uint64_t bytes);
uint64_t CodeRanges_TotalBytes();

// Validates the CODE list (pre-pass), once the header's version is known.
bool GameCode_ValidateList(const ChunkView& chunk);
bool Strings_Validate(const ChunkView& chunk);
// Hands the script engine the code records, the string table and the debug
// file's tables (aligned copies of the lists, pointers into the images).
void GameCode_InstallFileView();
void GameCode_RemoveFileView();
bool Header_PreRead(const ChunkView& chunk);
void Header_Free();   // header texts, room order and the language table
// File offset of the header's first room-order entry.
uint64_t Header_RoomOrderAt();

CodeNameResolvers Resolvers_WithDefaults(const CodeNameResolvers& resolvers);
// The preparation operations with the script engine's own for those unset.
PrepareHooks Prepare_WithDefaults(const PrepareHooks& hooks);
