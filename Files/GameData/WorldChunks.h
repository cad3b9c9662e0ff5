// Readers of the chunks that fill the world's tables: OBJT (object types),
// TMLN (timelines) and ROOM (room templates), and the preparation that hands
// the world the room order and the game-end scripts.
#pragma once
#include <cstddef>
#include <cstdint>

bool Objects_LoadChunk(const uint8_t* body, uint32_t length, uint8_t* image, size_t size);
void Objects_Reset();
bool Timelines_LoadChunk(const uint8_t* body, uint32_t length, uint8_t* image, size_t size);
void Timelines_Reset();
bool Rooms_LoadChunk(const uint8_t* body, uint32_t length, uint8_t* image, size_t size);
void Rooms_Reset();

// Registers these readers and BGND's with the chunk pass (done once by default;
// tests that replaced a reader call it again).
void GameData_RegisterWorldReaders();
// After the chunk pass: room order and game-end scripts to the world.
void WorldChunks_Prepare();
// Before any script runs: instance ids handed out start above the header's
// last id and above every id the rooms place.
void WorldChunks_StartIdCounter();

// The code index of an action list {u32 count, u32 action offsets...} at a
// file offset: the s32 at byte 32 of the first action, -1 for none. False
// when the list or its first action lies outside the image.
bool Actions_FirstCode(uint32_t listOffset, int32_t* codeIndex);
