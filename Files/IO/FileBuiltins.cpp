// Whole-file handles, the binary and text open-file tables, the file
// built-ins, the directory search, and the File group's registration.
//
// A file is read whole when opened and written whole when closed; every name
// passes the save-area gate, so a refused name opens like a missing file.
#include "Files/Host/Host.h"
#include "Files/IO/BufferBuiltins.h"
#include "Files/IO/Files.h"
#include "Files/Script/Script.h"
#include "Platform/MemoryManager.h"
#include "Platform/OS/OS.h"
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {
// Script handlers use a small number to pick a row in one of two fixed tables and work on the
// in-memory buffer that row holds; edits reach the disk only when File_Close saves that buffer.
// The open handlers mark a row as taken only once its handle exists, so an early return leaves it
// free, and the close handlers release it for reuse. Existence tests, deletes, copies and searches
// bypass the tables and go straight to the file system. File_InitFunctions resets both tables and
// registers the handlers, so it has to run before a script opens anything.
constexpr int kFileRows = 32;   // row 0 is never used

// While inUse is true, handle is non-null: the open handler sets the handle first, and a failed
// rewrite clears inUse again. The byte handlers rely on this and use the handle without a null
// test.
struct BinaryRow {
    bool inUse = false;
    char* name = nullptr;
    // The script's own mode argument: the byte reader accepts 0 and 2, the byte writer 1 and 2.
    int32_t mode = 0;
    FileHandle* handle = nullptr;
};
// A non-zero state goes with a non-null handle. The name outlives the close and is freed when the
// row is next opened.
struct TextRow {
    int32_t state = 0;   // 0 free, 1 reading, 2 writing
    char* name = nullptr;
    FileHandle* handle = nullptr;
};
BinaryRow s_binary[kFileRows];
TextRow s_text[kFileRows];

// The one directory search of the process. Names are gathered in full by the first call, so files
// made or removed later don't change what the following calls return.
struct FindList {
    // Index of the name returned last; the next call steps it before reading.
    int32_t cursor = 0;
    std::vector<std::string> names;
    // Stays false when nothing matched, so a following file_find_next gives an empty string.
    bool active = false;
} s_find;

FileParameterSource s_parameters;

// Needed before opening for writing, since the target folder may not exist yet. A bare file name
// has no folder part and creates nothing.
void CreateParentOf(const char* path)
{
    const std::string d = File_GetDirectory(path, false);
    if (!d.empty()) Directory_CreateRecursive(d.c_str());
}

// Wraps a block of bytes, or nothing, in a handle with no write-back. Callers hand the block over:
// they neither free it nor touch it afterwards. With null bytes the buffer starts empty and grows
// as it is written.
FileHandle* NewHandle(uint8_t* bytes, uint32_t length)
{
    FileHandle* h = new FileHandle;
    h->buffer = new CBuffer(0, BUFFER_KIND_GROW, 1);
    if (bytes) {
        h->buffer->InitFromMemory(bytes, (int)length, BUFFER_KIND_GROW, 1, true);
        // File_Close saves exactly m_used bytes, so without this a file opened and closed
        // unchanged would not be written back at its full length.
        h->buffer->m_used = length;
    }
    return h;
}
} // namespace

// Reading and writing are decided separately from the mode letters, so the two halves below
// combine: "rb" only reads, "wb+" starts empty without looking at the old bytes, and "rw" loads
// the file if there is one and starts empty otherwise. Null means an empty path, a missing file in
// a read-only mode, or a write the save-area gate refused.
FileHandle* File_Open(const char* path, const char* mode)
{
    if (!path || !*path || !mode) return nullptr;
    const bool text = std::strchr(mode, 't') != nullptr;
    const bool reads = std::strchr(mode, 'r') || std::strchr(mode, 'a');
    const bool writes = std::strchr(mode, 'w') || std::strchr(mode, 'a') || std::strchr(mode, '+');
    FileHandle* h = nullptr;
    if (reads) {
        // The save area first, so a write-back never copies the game's own
        // file over the player's.
        char resolved[kFilePathCapacity];
        uint32_t length = 0;
        char* bytes = nullptr;
        if (FileSystem_ResolveSavePath(resolved, path, sizeof resolved) == 0 && resolved[0] && FileSystem_Exists(resolved))
            bytes = FileSystem_ReadAll(resolved, &length);
        // The program folder is tried only when the save area gave no bytes.
        if (!bytes && FileSystem_FullPath(resolved, path, sizeof resolved) == 0 && resolved[0] && FileSystem_Exists(resolved))
            bytes = FileSystem_ReadAll(resolved, &length);
        // A file over the buffer limit is released here and counts as not read, so a read-only
        // open of it returns null.
        if (bytes && length > (uint32_t)kBufferMaxSize) {
            MemMgr_Free(bytes);
            bytes = nullptr;
        }
        if (bytes) {
            h = NewHandle((uint8_t*)bytes, length);
            h->text = text;
            const uint8_t* d = h->buffer->Data();
            // Only the position moves past the mark; the three bytes stay in the buffer. The
            // length test comes first so that a shorter file is not read beyond its end.
            if (text && length > 2 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF) h->buffer->Seek(BUFFER_SEEK_START, 3);
        }
    }
    if (writes) {
        char resolved[kFilePathCapacity];
        // The resolved path serves only as a test here; the handle keeps the path as it was passed
        // in.
        if (FileSystem_ResolveSavePath(resolved, path, sizeof resolved) != 0 || !resolved[0]) {
            // The handle has writeBack still at 0, so closing it frees the bytes without saving
            // anything.
            if (h) File_Close(h);
            return nullptr;
        }
        // Append continues after the existing bytes. In "rw" the position stays at 0, so the first
        // write replaces the first byte.
        if (h && std::strchr(mode, 'a')) h->buffer->Seek(BUFFER_SEEK_END, 0);
        // Either the mode doesn't read or no file was found; both begin with an empty buffer.
        if (!h) {
            h = NewHandle(nullptr, 0);
            h->text = text;
        }
        h->writeBackPath = MemoryManager_StrDup(path);
        h->writeBack = 1;
    }
    return h;
}

// Also the only place a handle is released, so the pointer is dead afterwards and callers must
// clear their copy. The result is about the save, not the close: a handle opened only for reading
// gives false even though nothing went wrong. Null is accepted, which the append path uses when
// one of its two opens failed.
bool File_Close(FileHandle* handle)
{
    if (!handle) return false;
    bool ok = false;
    if (handle->writeBack == 1 && handle->writeBackPath)
        ok = handle->buffer->Save(handle->writeBackPath, 0, (int)handle->buffer->m_used);
    MemMgr_Free(handle->writeBackPath);
    delete handle->buffer;
    delete handle;
    return ok;
}

// The converted text is built first and then written in one call. For example "a\nb" is three
// bytes and goes out as four, "a\r\nb", while a string that already holds "\r\n" passes unchanged.
// Null or empty text writes nothing and returns 0.
int File_WriteString(FileHandle* handle, const char* text)
{
    if (!handle || !text || !*text) return 0;
    std::string out;
    for (size_t i = 0; text[i]; ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return handle->buffer->WriteBytes(out.data(), 1, (int)out.size());
}

// The two pointers are copied, so the caller's structure may go away after the call, but the
// functions must stay callable. Null restores the empty source, which reports no parameters.
void File_SetParameterSource(const FileParameterSource* source) { s_parameters = source ? *source : FileParameterSource{}; }

// ---------------------------------------------------------------------------
namespace {
// Finds the lowest free row but doesn't reserve it; the caller does that by setting inUse once its
// open has worked. With rows 1 to 31 all taken it raises the error and returns -1.
int FreeBinaryRow()
{
    for (int i = 1; i < kFileRows; ++i)
        if (!s_binary[i].inUse) return i;
    Error_Raise("Cannot open another file (maximum exceeded).");
    return -1;
}

// Same search as for binary rows, with state 0 meaning free; the caller claims the row by setting
// state.
int FreeTextRow()
{
    for (int i = 1; i < kFileRows; ++i)
        if (s_text[i].state == 0) return i;
    Error_Raise("Cannot open another file (maximum exceeded).");
    return -1;
}

// Turns the script's number into a row, or raises the caller's message and returns null. The range
// is checked before the table is indexed, and callers must return at once on null.
BinaryRow* OpenBinary(const RValue* args, const char* error)
{
    const int id = Arg_GetInt32(args, 0);
    if (id < 1 || id >= kFileRows || !s_binary[id].inUse) {
        Error_Raise("%s", error);
        return nullptr;
    }
    return &s_binary[id];
}

// The state must match exactly, so a file open for writing is refused by the reading handlers and
// the other way round. That keeps the two sets of handlers from sharing one buffer position.
TextRow* OpenText(const RValue* args, int state)
{
    const int id = Arg_GetInt32(args, 0);
    if (id < 1 || id >= kFileRows || s_text[id].state != state) {
        Error_Raise(state == 1 ? "File is not opened for reading." : "File not opened for writing.");
        return nullptr;
    }
    return &s_text[id];
}

// The old string is freed before the new one is copied, so name must not point into the slot being
// replaced.
void SetName(char*& slot, const char* name)
{
    MemMgr_Free(slot);
    slot = MemoryManager_StrDup(name);
}

// Callback for the directory search; user is the vector of names. It is called for two folders in
// turn, so a name present in both is kept once, at the place where it was first found. The
// comparison is exact, including case.
void AddUnique(void* user, const char* name)
{
    auto* names = static_cast<std::vector<std::string>*>(user);
    if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) return;
    for (const std::string& n : *names)
        if (n == name) return;
    names->emplace_back(name);
}
} // namespace

// Mode 0 reads, 1 starts an empty file, and other values load the existing bytes and allow changes
// from position 0. The result is set to -1 first, so the early returns report failure without
// further work.
IO_HANDLER(F_FileBinOpen)
{
    result = RValue_Number(-1);
    const char* name = Arg_GetString(args, 0);
    const int mode = Arg_GetInt32(args, 1);
    const int id = FreeBinaryRow();
    if (id < 0) return;
    BinaryRow& row = s_binary[id];
    // The close, rewrite and shutdown paths leave a free row with a null handle; this covers a
    // leftover one so that it is not lost when the row is filled.
    if (row.handle) {
        File_Close(row.handle);
        row.handle = nullptr;
    }
    char path[kFilePathCapacity];
    // A name found nowhere still needs a path when it is about to be created, and that path lies
    // in the save area. File_Open then rejects an empty path.
    if (!File_LookupRead(name, path, sizeof path)) FileSystem_ResolveSavePath(path, name, sizeof path);
    SetName(row.name, path);
    if (mode != 0) CreateParentOf(path);
    FileHandle* h = File_Open(path, mode == 0 ? "rb" : mode == 1 ? "wb" : "rw");
    if (!h) {
        DebugConsole.Output("Error opening binary file %s\n", name ? name : "");
        return;
    }
    row.handle = h;
    // Kept because the handle itself doesn't record which byte operations are allowed.
    row.mode = mode;
    row.inUse = true;
    result = RValue_Number(id);
}

// Closes the row and reopens the same name with an empty buffer, so later writes replace the file.
// Closing first saves pending changes and frees the old handle. The mode becomes 1, so after a
// rewrite bytes can be written but no longer read.
IO_HANDLER(F_FileBinRewrite)
{
    BinaryRow* row = OpenBinary(args, "Trying to rewrite unopened file.");
    if (!row) return;
    File_Close(row->handle);
    row->handle = File_Open(row->name, "wb+");
    row->mode = 1;
    // Releases the row, since an in-use row without a handle would be dereferenced by the other
    // handlers.
    if (!row->handle) row->inUse = false;
}

// Gives 1 only when a write-back succeeded, so closing a file opened with mode 0 gives 0.
IO_HANDLER(F_FileBinClose)
{
    result = RValue_Number(0);
    BinaryRow* row = OpenBinary(args, "Trying to close unopened file.");
    if (!row) return;
    result = RValue_Number(File_Close(row->handle) ? 1 : 0);
    row->handle = nullptr;
    row->inUse = false;
    MemMgr_Free(row->name);
    row->name = nullptr;
}

IO_HANDLER(F_FileBinPosition)
{
    if (BinaryRow* row = OpenBinary(args, "File is not opened.")) result = RValue_Number(row->handle->buffer->Position());
}

// The size is found by seeking to the end, so the position is saved and put back; otherwise the
// next read or write would happen at the end of the file.
IO_HANDLER(F_FileBinSize)
{
    BinaryRow* row = OpenBinary(args, "File is not opened.");
    if (!row) return;
    CBuffer* b = row->handle->buffer;
    const int saved = b->Position();
    result = RValue_Number(b->Seek(BUFFER_SEEK_END, 0));
    b->Seek(BUFFER_SEEK_START, saved);
}

IO_HANDLER(F_FileBinSeek)
{
    BinaryRow* row = OpenBinary(args, "File is not opened.");
    if (row) row->handle->buffer->Seek(BUFFER_SEEK_START, Arg_GetInt32(args, 1));
}

IO_HANDLER(F_FileBinReadByte)
{
    result = RValue_Number(0);
    BinaryRow* row = OpenBinary(args, "File is not opened.");
    if (!row) return;
    uint8_t byte = 0;
    // The mode is tested first, so a row opened only for writing raises the error without moving
    // its position. Reading at the end of the file raises the same error, and the result stays 0.
    if ((row->mode != 0 && row->mode != 2) || row->handle->buffer->ReadBytes(&byte, 1) != 1) {
        Error_Raise("Error reading byte.");
        return;
    }
    result = RValue_Number(byte);
}

IO_HANDLER(F_FileBinWriteByte)
{
    BinaryRow* row = OpenBinary(args, "File is not opened.");
    if (!row) return;
    // Only the low eight bits are kept: 257 is written as 1 and -1 as 255.
    const uint8_t byte = (uint8_t)Arg_GetInt32(args, 1);
    // In mode 0 the byte is dropped without an error.
    if (row->mode == 1 || row->mode == 2) row->handle->buffer->WriteBytes(&byte, 1, 1);
}

// Gives a string the same handle as a text file, so the reading handlers work on it unchanged.
// There is no write-back, so closing it touches no file and returns 0.
IO_HANDLER(F_FileTextOpenFromString)
{
    result = RValue_Number(-1);
    const int id = FreeTextRow();
    if (id < 0) return;
    if ((args[0].kind & VALUE_KIND_MASK) != VALUE_STRING) {
        DebugConsole.Output("ERROR!!! :: wrong type for filename\n");
        return;
    }
    const char* text = RValue_StringText(&args[0]);
    const size_t n = text ? std::strlen(text) : 0;
    // One byte more than the text, for the closing zero, which is not counted in the length given
    // to the handle. The text is copied because the row may outlive the script's string.
    uint8_t* bytes = (uint8_t*)MemMgr_AllocNoClear(n + 1);
    if (!bytes) return;
    if (n) std::memcpy(bytes, text, n);
    bytes[n] = 0;
    TextRow& row = s_text[id];
    if (row.handle) File_Close(row.handle);
    row.handle = NewHandle(bytes, (uint32_t)n);
    row.handle->text = true;
    // Only a label for the row; it is not used as a path.
    SetName(row.name, "FileFromString");
    row.state = 1;
    result = RValue_Number(id);
}

IO_HANDLER(F_FileTextOpenRead)
{
    result = RValue_Number(-1);
    const char* name = Arg_GetString(args, 0);
    const int id = FreeTextRow();
    if (id < 0) return;
    TextRow& row = s_text[id];
    // The name from the row's previous use is dropped before the lookup, so a failed open doesn't
    // leave it behind.
    MemMgr_Free(row.name);
    row.name = nullptr;
    char path[kFilePathCapacity];
    if (!File_LookupRead(name, path, sizeof path)) {
        DebugConsole.Output("ERROR!!! :: Failed to open file: %s\n", name ? name : "");
        return;
    }
    SetName(row.name, path);
    FileHandle* h = File_Open(path, "rt");
    if (!h) {
        DebugConsole.Output("ERROR!!! :: Failed to open file: %s\n", path);
        return;
    }
    row.handle = h;
    row.state = 1;
    result = RValue_Number(id);
}

namespace {
// Shared by the write and append built-ins. The target is always the resolved save-area path, and
// row.state is set last, so a failure on the way leaves the row free.
void OpenTextForWriting(RValue& result, const char* name, bool append)
{
    result = RValue_Number(-1);
    const int id = FreeTextRow();
    if (id < 0) return;
    TextRow& row = s_text[id];
    char path[kFilePathCapacity];
    if (FileSystem_ResolveSavePath(path, name, sizeof path) != 0 || !path[0]) {
        DebugConsole.Output("ERROR!!! :: Failed to open file: %s\n", name ? name : "");
        return;
    }
    // Runs only when the save area has no such file yet but the full-path check finds one;
    // otherwise the append below would start from an empty file.
    if (append && !FileSystem_Exists(path) && FileSystem_ExistsFullPath(name)) {
        // The game's own copy becomes the player's before it is appended to.
        FileHandle* from = File_Open(name, "rb");
        CreateParentOf(path);
        // Opened empty; the copied bytes reach the disk when this handle is closed.
        FileHandle* to = File_Open(path, "wb");
        if (from && to) to->buffer->WriteBytes(from->buffer->Data(), 1, (int)from->buffer->m_used);
        File_Close(from);
        // Must come before the append open below, which reads the file just saved here.
        File_Close(to);
    }
    CreateParentOf(path);
    // "a+" loads the existing bytes and moves to their end, "w" starts empty. In both cases the
    // file is saved when the row is closed.
    FileHandle* h = File_Open(path, append ? "a+" : "w");
    if (!h) {
        DebugConsole.Output("ERROR!!! :: Failed to open file: %s\n", path);
        return;
    }
    SetName(row.name, path);
    row.handle = h;
    row.state = 2;
    result = RValue_Number(id);
}
} // namespace

IO_HANDLER(F_FileTextOpenWrite) { OpenTextForWriting(result, Arg_GetString(args, 0), false); }
IO_HANDLER(F_FileTextOpenAppend) { OpenTextForWriting(result, Arg_GetString(args, 0), true); }

// Serves rows open for reading and for writing, so it checks only the range. Closing a row that is
// already free raises nothing and gives 0.
IO_HANDLER(F_FileTextClose)
{
    result = RValue_Number(0);
    const int id = Arg_GetInt32(args, 0);
    if (id < 1 || id >= kFileRows) {
        Error_Raise("Trying to close text file that has not been opened.");
        return;
    }
    TextRow& row = s_text[id];
    if (row.handle) result = RValue_Number(File_Close(row.handle) ? 1 : 0);
    row.handle = nullptr;
    row.state = 0;
}

// Collects bytes up to the line end or the end of the file and leaves the line end unread, for
// file_text_readln to consume. With "ab\r\ncd" the first call returns "ab" and stops at position
// 2; a second call there returns an empty string, while file_text_readln moves on to position 4,
// where "cd" follows.
IO_HANDLER(F_FileTextReadString)
{
    TextRow* row = OpenText(args, 1);
    if (!row) { IO_SetString(result, ""); return; }
    CBuffer* b = row->handle->buffer;
    std::string out;
    for (;;) {
        int byte;
        if (b->m_position < b->m_size) byte = b->m_data[b->m_position++];
        else {
            b->Seek(BUFFER_SEEK_RELATIVE, 1);
            // 0xFF marks the end of the data and is kept out of the result. A byte of that value
            // in the file is left out too; valid UTF-8 doesn't contain it.
            byte = 0xFF;
        }
        const bool lineEnd = byte == '\n' || byte == '\r';
        if (!lineEnd && byte != 0xFF) out += (char)byte;
        if (b->m_position < b->m_size && !lineEnd) continue;
        // The line end was already consumed by the read above, so step back over it.
        if (lineEnd) b->Seek(BUFFER_SEEK_START, b->Position() - 1);
        break;
    }
    IO_SetString(result, out.c_str());
}

// Returns the rest of the line with its line end and moves past it. Only a line feed stops the
// loop, so the carriage return of a CR LF pair is part of the result. At the end of the file the
// string is empty.
IO_HANDLER(F_FileTextReadln)
{
    TextRow* row = OpenText(args, 1);
    if (!row) { IO_SetString(result, ""); return; }
    CBuffer* b = row->handle->buffer;
    std::string out;
    while (b->m_position < b->m_size) {
        const char c = (char)b->m_data[b->m_position++];
        out += c;
        if (c == '\n') break;
    }
    IO_SetString(result, out.c_str());
}

// Skips white space, line ends included, then parses one number. From the start of " \r\n12.5 x"
// it skips three bytes, returns 12.5 and leaves the position at 7, on the space.
IO_HANDLER(F_FileTextReadReal)
{
    result = RValue_Number(0);
    TextRow* row = OpenText(args, 1);
    if (!row) return;
    CBuffer* b = row->handle->buffer;
    while (b->m_position < b->m_size && std::isspace(b->m_data[b->m_position])) ++b->m_position;
    if (b->m_position >= b->m_size) return;
    // A bounded copy: the parse never reads past the file's bytes.
    const size_t left = b->m_size - b->m_position;
    // The string adds the closing zero that strtod needs, as the file's bytes need not have one.
    // At most 512 bytes are looked at for one number.
    const std::string copy((const char*)b->m_data + b->m_position, left < 512 ? left : 512);
    char* end = nullptr;
    const double v = std::strtod(copy.c_str(), &end);
    // Moves only over what was parsed. If no number is there, end equals the start of the copy, so
    // the position stays on that text and the result is 0.
    b->m_position += (uint32_t)(end - copy.c_str());
    result = RValue_Number(v);
}

IO_HANDLER(F_FileTextEof)
{
    TextRow* row = OpenText(args, 1);
    if (row) result = RValue_Number(row->handle->buffer->m_position >= row->handle->buffer->m_size ? 1 : 0);
}

// Tests the byte at the position without consuming it. True at exactly the places where
// file_text_read_string would return an empty string for a line end, and also at the end of the
// file.
IO_HANDLER(F_FileTextEoln)
{
    TextRow* row = OpenText(args, 1);
    if (!row) return;
    CBuffer* b = row->handle->buffer;
    const bool end = b->m_position >= b->m_size || b->m_data[b->m_position] == '\r' || b->m_data[b->m_position] == '\n';
    result = RValue_Number(end ? 1 : 0);
}

IO_HANDLER(F_FileTextWriteString)
{
    TextRow* row = OpenText(args, 2);
    if (row) File_WriteString(row->handle, Arg_GetString(args, 1));
}

IO_HANDLER(F_FileTextWriteReal)
{
    TextRow* row = OpenText(args, 2);
    if (!row) return;
    char text[64];
    // The trailing space keeps consecutive numbers apart for file_text_read_real. %g keeps six
    // significant digits: 3.14159265 is written as "3.14159 " and 1234567 as "1.23457e+06 ".
    std::snprintf(text, sizeof text, "%g ", Arg_GetReal(args, 1));
    File_WriteString(row->handle, text);
}

IO_HANDLER(F_FileTextWriteln)
{
    TextRow* row = OpenText(args, 2);
    // File_WriteString turns this into CR LF.
    if (row) File_WriteString(row->handle, "\n");
}

// Either location is enough, so the order of the two checks doesn't affect the answer.
IO_HANDLER(F_FileExists)
{
    const char* name = Arg_GetString(args, 0);
    char path[kFilePathCapacity];
    bool exists = FileSystem_FullPath(path, name, sizeof path) == 0 && path[0] && FileSystem_Exists(path);
    if (!exists) exists = FileSystem_ResolveSavePath(path, name, sizeof path) == 0 && path[0] && FileSystem_Exists(path);
    result = RValue_Number(exists ? 1 : 0);
}

IO_HANDLER(F_FileDelete)
{
    const char* name = Arg_GetString(args, 0);
    char path[kFilePathCapacity];
    // The order matters: path may be read only after the gate has returned 0. A file that exists
    // only in the program folder gives false.
    result = RValue_Bool(FileSystem_ResolveSavePath(path, name, sizeof path) == 0 && path[0] && FileSystem_Exists(path) && FileSystem_Delete(name));
}

// Both names are resolved into the save area, so a file that exists only in the program folder
// can't be renamed.
IO_HANDLER(F_FileRename)
{
    const char* from = Arg_GetString(args, 0);
    const char* to = Arg_GetString(args, 1);
    char a[kFilePathCapacity], b[kFilePathCapacity];
    result = RValue_Bool(FileSystem_ResolveSavePath(a, from, sizeof a) == 0 && a[0] && FileSystem_Exists(a) &&
                         FileSystem_ResolveSavePath(b, to, sizeof b) == 0 && b[0] && File_Rename(a, b) == 0);
}

// Gives 0 on success and -1 otherwise. The source may come from either location, the destination
// only from the save area, and the source is read completely before the destination is opened.
IO_HANDLER(F_FileCopy)
{
    result = RValue_Number(-1);
    const char* source = Arg_GetString(args, 0);
    const char* destination = Arg_GetString(args, 1);
    char from[kFilePathCapacity], to[kFilePathCapacity];
    File_LookupRead(source, from, sizeof from);
    if (FileSystem_ResolveSavePath(to, destination, sizeof to) != 0 || !to[0]) {
        DebugConsole.Output("Unable to open destination file %s\n", destination ? destination : "");
        return;
    }
    CreateParentOf(to);
    // Copying a file onto itself would truncate it before reading.
    struct stat a, b;
    // Device and inode are compared because two different paths can name one file. When the
    // destination doesn't exist yet, the second stat fails and the copy goes on.
    if (from[0] && stat(from, &a) == 0 && stat(to, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) return;
    uint32_t length = 0;
    char* bytes = from[0] ? FileSystem_ReadAll(from, &length) : nullptr;
    if (!bytes) {
        DebugConsole.Output("Unable to open source file %s\n", source ? source : "");
        return;
    }
    FILE* out = FileSystem_OpenUtf8(to, "wb");
    if (!out) {
        MemMgr_Free(bytes);
        DebugConsole.Output("Unable to open destination file %s\n", destination ? destination : "");
        return;
    }
    const bool ok = length == 0 || std::fwrite(bytes, 1, length, out) == length;
    // Closing flushes what is still buffered, so a full disk may show up only here. It is kept
    // apart from the write result so that the file is closed even after a failed write.
    const bool closed = std::fclose(out) == 0;
    MemMgr_Free(bytes);
    if (ok && closed) result = RValue_Number(0);
}

// Starts a new search, dropping the previous one, and returns the first name. The save area is
// searched before the program folder, so its names come first.
IO_HANDLER(F_FileFindFirst)
{
    const char* mask = Arg_GetString(args, 0);
    const int attributes = Arg_GetInt32(args, 1);
    s_find = FindList{};
    std::string m = mask ? mask : "";
    std::string folder = File_GetDirectory(m.c_str(), false);
    const std::string pattern = m.substr(File_GetDirectory(m.c_str(), true).size());
    // A mask without a folder searches the top of both locations.
    if (folder.empty()) folder = ".";
    char path[kFilePathCapacity];
    if (FileSystem_ResolveSavePath(path, folder.c_str(), sizeof path) == 0 && path[0])
        Platform_FindFiles(path, pattern.c_str(), attributes, AddUnique, &s_find.names);
    if (FileSystem_FullPath(path, folder.c_str(), sizeof path) == 0 && path[0])
        Platform_FindFiles(path, pattern.c_str(), attributes, AddUnique, &s_find.names);
    if (s_find.names.empty()) { IO_SetString(result, ""); return; }
    s_find.active = true;
    IO_SetString(result, s_find.names[0].c_str());
}

IO_HANDLER(F_FileFindNext)
{
    // The inactive test comes first, so the cursor moves only during a search. It starts at 0, the
    // name already returned, so the first call here gives the second name.
    if (!s_find.active || ++s_find.cursor >= (int)s_find.names.size()) { IO_SetString(result, ""); return; }
    IO_SetString(result, s_find.names[(size_t)s_find.cursor].c_str());
}

IO_HANDLER(F_FileFindClose) { s_find = FindList{}; }

IO_HANDLER(F_FileAttributes)
{
    const char* name = Arg_GetString(args, 0);
    char path[kFilePathCapacity];
    uint32_t a = 0;
    if (FileSystem_ResolveSavePath(path, name, sizeof path) == 0 && path[0]) a = Platform_FileAttributes(path);
    // Zero counts as not found in the save area, so the program folder is asked next.
    if (!a && FileSystem_FullPath(path, name, sizeof path) == 0 && path[0]) a = Platform_FileAttributes(path);
    // Only bits the script asked for are returned, and none outside 0x37: attributes 0x21 with an
    // argument of 0x20 give 32.
    result = RValue_Number((double)((a & 0x37) & (uint32_t)Arg_GetInt32(args, 1)));
}

IO_HANDLER(F_ParameterCount) { result = RValue_Number(s_parameters.count ? s_parameters.count() : 0); }

IO_HANDLER(F_ParameterString)
{
    const int n = Arg_GetInt32(args, 0);
    const int count = s_parameters.count ? s_parameters.count() : 0;
    // The parameter function is called only for an index below the reported count; other indexes
    // give an empty string.
    const char* text = (n >= 0 && n < count && s_parameters.parameter) ? s_parameters.parameter(n) : nullptr;
    IO_SetString(result, text ? text : "");
}

IO_HANDLER(F_EnvironmentGetVariable)
{
    const char* name = Arg_GetString(args, 0);
    const char* value = name ? std::getenv(name) : nullptr;
    IO_SetString(result, value ? value : "");
}

// The last argument matches how many values the handlers defined here read from args, so the two
// must change together.
void File_InitFunctions()
{
    // Plain assignment neither closes handles nor frees names, so this belongs before the first
    // open.
    for (int i = 0; i < kFileRows; ++i) {
        s_binary[i] = BinaryRow{};
        s_text[i] = TextRow{};
    }
    Function_Add("file_bin_open", F_FileBinOpen, 2);
    Function_Add("file_bin_rewrite", F_FileBinRewrite, 1);
    Function_Add("file_bin_close", F_FileBinClose, 1);
    Function_Add("file_bin_position", F_FileBinPosition, 1);
    Function_Add("file_bin_size", F_FileBinSize, 1);
    Function_Add("file_bin_seek", F_FileBinSeek, 2);
    Function_Add("file_bin_read_byte", F_FileBinReadByte, 1);
    Function_Add("file_bin_write_byte", F_FileBinWriteByte, 2);
    Function_Add("file_text_open_from_string", F_FileTextOpenFromString, 1);
    Function_Add("file_text_open_read", F_FileTextOpenRead, 1);
    Function_Add("file_text_open_write", F_FileTextOpenWrite, 1);
    Function_Add("file_text_open_append", F_FileTextOpenAppend, 1);
    Function_Add("file_text_close", F_FileTextClose, 1);
    Function_Add("file_text_read_string", F_FileTextReadString, 1);
    Function_Add("file_text_read_real", F_FileTextReadReal, 1);
    Function_Add("file_text_readln", F_FileTextReadln, 1);
    Function_Add("file_text_eof", F_FileTextEof, 1);
    Function_Add("file_text_eoln", F_FileTextEoln, 1);
    Function_Add("file_text_write_string", F_FileTextWriteString, 2);
    Function_Add("file_text_write_real", F_FileTextWriteReal, 2);
    Function_Add("file_text_writeln", F_FileTextWriteln, 1);
    Function_Add("file_exists", F_FileExists, 1);
    Function_Add("file_delete", F_FileDelete, 1);
    Function_Add("file_rename", F_FileRename, 2);
    Function_Add("file_copy", F_FileCopy, 2);
    Function_Add("directory_exists", F_DirectoryExists, 1);
    Function_Add("directory_create", F_DirectoryCreate, 1);
    Function_Add("directory_destroy", F_DirectoryDestroy, 1);
    Function_Add("file_find_first", F_FileFindFirst, 2);
    Function_Add("file_find_next", F_FileFindNext, 0);
    Function_Add("file_find_close", F_FileFindClose, 0);
    Function_Add("file_attributes", F_FileAttributes, 2);
    Function_Add("filename_name", F_FilenameName, 1);
    Function_Add("filename_path", F_FilenamePath, 1);
    Function_Add("filename_dir", F_FilenameDir, 1);
    Function_Add("filename_drive", F_FilenameDrive, 1);
    Function_Add("filename_ext", F_FilenameExt, 1);
    Function_Add("filename_change_ext", F_FilenameChangeExt, 2);
    Function_Add("parameter_count", F_ParameterCount, 0);
    Function_Add("parameter_string", F_ParameterString, 1);
    Function_Add("environment_get_variable", F_EnvironmentGetVariable, 1);
    Function_Add("ini_open_from_string", F_IniOpenFromString, 1);
    Function_Add("ini_open", F_IniOpen, 1);
    Function_Add("ini_close", F_IniClose, 0);
    Function_Add("ini_read_string", F_IniReadString, 3);
    Function_Add("ini_read_real", F_IniReadReal, 3);
    Function_Add("ini_write_string", F_IniWriteString, 3);
    Function_Add("ini_write_real", F_IniWriteReal, 3);
    Function_Add("ini_key_exists", F_IniKeyExists, 2);
    Function_Add("ini_section_exists", F_IniSectionExists, 1);
    Function_Add("ini_key_delete", F_IniKeyDelete, 2);
    Function_Add("ini_section_delete", F_IniSectionDelete, 1);
    // The http_* and json_* built-ins of this group belong to the network and
    // standard-library modules.
    File_InitZipFunctions();
    Function_Add("load_csv", F_LoadCsv, 1);
}

// Saves changes that scripts left in open binary files, since they exist only in memory until
// File_Close.
void File_CloseAll()
{
    for (int i = 0; i < kFileRows; ++i) {
        if (s_binary[i].handle) File_Close(s_binary[i].handle);
        s_binary[i].handle = nullptr;
        s_binary[i].inUse = false;
        // Names are freed for free rows as well, because a failed open leaves its name behind.
        MemMgr_Free(s_binary[i].name);
        s_binary[i].name = nullptr;
    }
    AsyncEvents_ClearHead();
}
