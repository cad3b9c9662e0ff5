// What the host's start-up needs from the game-data loader.
#pragma once

// Reads the chosen game file whole (with "options.ini" beside it and the
// debug file when present). False when the file cannot be read.
bool VantorLoadGame(const char* gameFileName);
// Strings, code list, variables, header, extensions; then the built-ins.
bool Game_PreLoad();
// Walks the game file's chunks. False when the file is not a game file.
bool Game_LoadChunks();
// Scripts, timelines, objects, rooms, sequences made ready to run.
bool PrepareGame();
// The game's window size from the header (640 x 480 until a header is read).
void Game_GetWindowSize(int* width, int* height);
// Drops the loaded game file (end of a start-up pass).
void GameData_Release();
