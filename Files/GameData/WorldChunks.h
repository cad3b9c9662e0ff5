// Readers of the chunks that fill the world's tables: OBJT (object types),
// TMLN (timelines) and ROOM (room templates), and the preparation that hands
// the world the room order and the game-end scripts.
#pragma once
#include <cstddef>
#include <cstdint>

bool Objects_LoadChunk(const uint8_t* body, uint32_t length, uint8_t* image, size_t size);
void Objects_Reset();
// True when the OBJT chunk holds an object type of that index (the hidden
// object the loader adds after them is none of the game's).
bool Objects_Declared(int32_t index);
bool Timelines_LoadChunk(const uint8_t* body, uint32_t length, uint8_t* image, size_t size);
void Timelines_Reset();
bool Rooms_LoadChunk(const uint8_t* body, uint32_t length, uint8_t* image, size_t size);
void Rooms_Reset();

// After the chunk walk: the room order names rooms of the ROOM chunk and the
// rooms' instances name object types of the OBJT chunk. False (with the load
// error naming the chunk and offset) when one does not.
bool WorldChunks_CheckReferences();
// After the chunk pass: room order and game-end scripts to the world.
void WorldChunks_Prepare();
// Before any script runs: instance ids handed out start above the header's
// last id and above every id the rooms place.
void WorldChunks_StartIdCounter();

// The code index of an action list {u32 count, u32 action offsets...} at a
// file offset: the s32 at byte 32 of the first action, -1 for none. False
// when the list or its first action lies outside the image.
bool Actions_FirstCode(uint32_t listOffset, int32_t* codeIndex);
