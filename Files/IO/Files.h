// Files for scripts and native modules: the read lookup, asynchronous buffer
// saves and loads, whole-file handles, paths and directories, INI files, CSV,
// zip archives and the high-score table. Every name from a script passes the
// save-area gate (FileSystem_ResolveSavePath): writes land in the save area, reads
// look there first and then in the game's folder.
#pragma once
#include "Files/Host/Host.h"
#include "Files/IO/Buffer.h"
#include <cstddef>
#include <cstdint>

// The module's public header: other modules include this one, and through it
// what they use of the module's own headers below.
#include "Files/IO/Buffer.h"
#include "Files/IO/Image.h"
#include "Files/IO/MemoryStream.h"

// The read lookup: the save-area path when a file of that name exists there,
// else the program-folder path when one exists there. False when neither.
bool File_LookupRead(const char* name, char* out, size_t outSize);

// ---------------------------------------------------------------------------
// Asynchronous buffer saves and loads.
struct BufferFileEntry {
    BufferFileEntry* next = nullptr;
    int32_t bufferId = -1;
    char* name = nullptr;
    uint8_t* bytes = nullptr;   // saves: a copy of the region
    int64_t size = 0;           // saves: its length; loads: bytes to take (-1 all)
    int32_t offset = 0;         // saves: region start; loads: destination offset
    void* user = nullptr;
};

struct BufferAsyncRequest : AsyncRequest {
    BufferFileEntry* files = nullptr;
    char* group = nullptr;
    bool save = false;
    int32_t status = 1;         // 0 once any file failed
    int32_t error = 0;
    bool noFolder = false;      // empty group name: names used as they are
};

// A save request of one buffer region (the bytes copied now). Request id or -1.
int BufferAsync_Queue(int bufferId, const char* name, int offset, int size, AsyncCompleteFunc complete, void* user,
                      bool groupCapable, const char* group);
// A load request into one buffer (its reference count raised). Request id or -1.
int BufferAsync_QueueLoad(int bufferId, const char* name, int offset, int size, AsyncCompleteFunc complete,
                          void* user, bool groupCapable, const char* group);
// Turns a file list into one request; the request owns the list.
int BufferAsync_QueueGroup(bool save, BufferFileEntry* list, const char* group, bool fromGroupEnd,
                           AsyncCompleteFunc complete, void* user, bool clearLists);
// The default completion: event 72 {"id", "status", "error"}.
int BufferAsync_Complete(AsyncRequest* request, void* userData, int* mapId);
// True while a script's buffer group is open.
bool BufferAsync_GroupOpen();

// ---------------------------------------------------------------------------
// Paths and directories ('\' and '/' both separate).
#include <string>
// The bytes before the last separator (with it when asked); empty when there
// is none, or when the part before it is empty and it was not asked for.
std::string File_GetDirectory(const char* path, bool withSeparator);
// From the last '.' to the end, or empty.
std::string File_GetExtension(const char* name);
bool Directory_Exists(const char* path);
bool Directory_CreateSingle(const char* path);
bool Directory_CreateRecursive(const char* path);
// Removes the tree without following symbolic links; read-only entries go too.
bool Directory_DeleteRecursive(const char* path);
void Directory_Destroy(const char* path);
// 0 on success; an existing destination is refused.
int File_Rename(const char* oldPath, const char* newPath);
// The run's temporary directory (under $TMPDIR, else the system's), made at
// start-up, allowed for reading and writing, removed at shutdown.
void TempDirectory_Create(const char* gameName);
const char* TempDirectory_Get();
void TempDirectory_Remove();

// ---------------------------------------------------------------------------
// Whole-file handles: the file held in a grow buffer, written back at close.
struct FileHandle {
    CBuffer* buffer = nullptr;
    bool text = false;
    char* writeBackPath = nullptr;
    int32_t writeBack = 0;
};
// Mode letters: 't' text (skips a UTF-8 mark), 'r'/'a' read the file, 'w',
// 'a' or '+' write it back at close, 'a' starts at the end.
FileHandle* File_Open(const char* path, const char* mode);
// Writes back when asked; true when that write succeeded. Frees the handle.
bool File_Close(FileHandle* handle);
// Line feeds not preceded by a carriage return become CR LF; bytes written.
int File_WriteString(FileHandle* handle, const char* text);

// The File group of built-ins (files, paths, INI, zip, CSV, parameters).
void File_InitFunctions();
// Shutdown: closes (and writes) the binary files still open.
void File_CloseAll();
// The command line's kept arguments (parameter_count, parameter_string),
// registered by the host entry; unset or null: none.
struct FileParameterSource {
    int32_t     (*count)() = nullptr;
    const char* (*parameter)(int32_t n) = nullptr;
};
void File_SetParameterSource(const FileParameterSource* source);

// ---------------------------------------------------------------------------
// INI files: sections of keys with text values, in the order they first
// appeared. The parser is lenient (never an error, first of a repeated key
// wins); the writer gives one canonical layout (quoted values, CR LF).
#include <map>
#include <vector>
struct IniKey {
    std::string name, value;
    int32_t order = 0;
};
struct IniSection {
    std::string name;
    int32_t keyCounter = 0;
    int32_t order = 0;
    std::map<std::string, IniKey> keys;
};
class CIniFile {
public:
    // Reads the file (preload: now; else at Parse) from the program folder
    // only, or the save area first then the program folder.
    CIniFile(const char* name, bool preload, bool programFolderOnly);
    // An unnamed INI over a copy of the text.
    CIniFile(const char* text, size_t length);
    bool Parse();
    const IniSection* FindSection(const char* name) const;
    // The sections in the order they first appeared.
    std::vector<const IniSection*> SectionsInOrder() const;
    const IniKey* FindKey(const char* section, const char* key) const;
    bool WriteString(const char* section, const char* key, const char* value);
    bool DeleteKey(const char* section, const char* key);
    bool DeleteSection(const char* section);
    // The canonical text; written to the file first when dirty and named.
    std::string Serialise();
    const std::string& Name() const { return m_name; }

private:
    bool IsBlank() const;
    void SkipBlanks();
    bool ParseSection(IniSection* out);
    bool ParseKey(IniKey* out);
    void ParseText();

    std::string m_name;
    bool m_named = false;
    bool m_hasText = false;
    std::string m_text;
    int64_t m_position = 0;
    int32_t m_line = 0;
    bool m_dirty = false;
    int32_t m_sectionCounter = 0;
    std::map<std::string, IniSection> m_sections;
};

// ---------------------------------------------------------------------------
// CSV: records of fields (quotes, doubled quotes, line ends inside quotes);
// empty lines make no record.
std::vector<std::vector<std::string>> Csv_Parse(const char* text, size_t length);
// The file as a new ds_grid of strings (read lookup); its index or -1.
int Csv_Load(const char* name);

// ---------------------------------------------------------------------------
const ModuleRecord& IO_Module();
// Zip archives.
// True (after logging the suspicious-entry line) for an entry that would
// leave the destination: a ".." component, an absolute or drive name, a
// symbolic link.
bool Zip_EntryIsSuspicious(const std::string& destination, const char* name, bool symlink);
// Creates the entry's folders below the destination, refusing symbolic links
// on the way; the file's path.
bool Zip_PrepareTarget(const std::string& destination, const char* name, std::string* path);
// Extracts into the save-area folder; the archive's entry count, 0 when it
// cannot be opened.
int Zip_Unzip(const char* zipPath, const char* destinationFolder);
// Starts the asynchronous extraction; its request id (event 72 at the end).
int Zip_UnzipAsync(const char* zipPath, const char* destinationFolder);

// ---------------------------------------------------------------------------
// The high-score table ("hiscore.dat" in the save area).
void Highscore_Clear();                 // ten "<nobody>" places of 0
void Highscore_Reset();                 // cleared, not loaded, unchanged (start-up)
void Highscore_Load();
void Highscore_Save();                  // only when changed
// The file's bytes into the table (checked entry by entry).
void Highscore_Parse(const uint8_t* bytes, size_t length);
int32_t Highscore_Score(int place);     // 0 outside 1..10
const char* Highscore_Name(int place);  // "" outside 1..10 or without a name
// highscore_* and draw_highscore (with the interaction built-ins).
void Highscore_InitFunctions();
// The text drawing draw_highscore uses, in the current font, colour, alpha
// and alignment: set by the fonts module while it is started (without it the
// table is read but not drawn).
struct HighscoreTextOps {
    void (*draw)(float x, float y, const char* text);   // default separation, no wrapping
    int32_t (*width)(const char* text);
};
void Highscore_SetTextOps(const HighscoreTextOps* ops);
