// Files and the save-area sandbox.
//
// Scripts name files freely; the runtime writes only inside the game's save
// area (<application-data folder>/<save-folder name>/) and reads outside it
// only from the game's folder or from allow-listed places.
// FileSystem_ResolveSavePath is the gate for writing (and the first try for
// reading); FileSystem_FullPath is the gate for reading from the game's folder.
// Names are UTF-8; '\' and '/' both separate folders.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Capacity the runtime's callers give for resolved paths.
constexpr size_t kFilePathCapacity = 2048;

// Out receives the resolved path (empty on refusal). 0, or -1 when the name
// is refused or empty. Refusals print
// "Error! not allowing file operation with filename '%s'.\n".
int FileSystem_ResolveSavePath(char* out, const char* name, size_t outSize = kFilePathCapacity);
// Read-side resolution: out is empty when reading there is not allowed.
// 0, or -1 for a null path.
int FileSystem_FullPath(char* out, const char* path, size_t outSize = kFilePathCapacity);
// The path as the system would open it: made absolute against the working
// folder, "." and ".." taken out, every symbolic link on the way followed.
// False when the links loop or the path does not fit.
bool FileSystem_PhysicalPath(char* out, const char* path, size_t outSize = kFilePathCapacity);

// Allow-lists: newest entry first; an exact entry matches the same path, a
// prefix entry the path itself and everything below it.
struct PathListEntry {
    PathListEntry* next;
    char* path;
    bool prefix;
};
extern PathListEntry* g_ReadAllowList;
extern PathListEntry* g_WriteAllowList;
bool PathList_Contains(PathListEntry* list, const char* path);
// Prepends an entry to the list; returns the previous head.
PathListEntry* PathList_Add(PathListEntry*& list, const char* path, bool prefix);

// The save-area prefix with its trailing separator; empty until the game's
// save-folder name is known or when no application-data folder exists.
const char* SavePrePend_Get();
// Settings the game-data loader hands over from the game header and options.
void SaveArea_SetFolderName(const char* name);   // header's save-folder name
void SaveArea_SetUseRoaming(bool roaming);       // header flag 0x2000: roaming data folder
void SaveArea_SetSandbox(bool on);               // off only by the game's options
void SaveArea_SetWallpaperMode(bool on);         // keeps the sandbox on
bool SaveArea_SandboxOn();
// Empties the cached prefix and the save-folder name (relaunch).
void SaveArea_Reset();

// Folder of the loaded game file, with trailing separator (null when unset).
void FileSystem_SetProgramDirectory(const char* directory);
// The game file given at start-up; FileSystem_GameDirectory is its folder.
void FileSystem_SetGameFile(const char* path);
const char* FileSystem_GameDirectory();
const char* FileSystem_ExecutableFile();

bool FileSystem_Exists(const char* path);
bool FileSystem_ExistsFullPath(const char* path);
// The whole file plus a terminating 0 byte (caller frees with MemMgr_Free),
// or null when it does not open or is larger than 4 GiB.
char* FileSystem_ReadAll(const char* path, uint32_t* outSize);
bool FileSystem_WriteAll(const char* name, const void* data, size_t size);
bool FileSystem_Delete(const char* name);
FILE* FileSystem_OpenUtf8(const char* name, const char* mode);
// Creates a folder and its missing parents; true when it exists afterwards.
bool FileSystem_CreateDirectories(const char* path);

