// Saved games: the whole game state written into a buffer (and a file), and
// loaded back at the start of the next step. A load first reads every
// section into records of its own; only a save that reads through replaces
// the running game, so a damaged one changes nothing.
#pragma once
#include "Files/Script/Script.h"

// Writes the saved game at the buffer's position; false for a buffer id
// that names no buffer. Raises the physics error for a room with a physics
// world (the save stops there).
bool SavedGame_Save(int bufferId);
// Queues the buffer's saved game for the next step: false (with a warning)
// while a file load is pending or for an id that names no buffer.
bool SavedGame_QueueLoadBuffer(int bufferId);
// Reads a saved file (the save area first, then the game's folder) into a
// buffer of its own and queues it.
void SavedGame_Load(const char* name);
// Carries out the queued load; false when nothing was queued or the save
// was refused (the running game is then unchanged).
bool SavedGame_PerformQueuedLoad();
// Forgets a queued load and frees its buffer (game end).
void SavedGame_ClearQueuedLoad();

// game_save, game_load, game_save_buffer, game_load_buffer.
void F_GameSave(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GameLoad(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GameSaveBuffer(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GameLoadBuffer(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
